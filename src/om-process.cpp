#include "om-process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <csignal>
#include <cstring>
#include <glib-unix.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "glib-utils.h"

namespace {

/* How often the end of a command is looked for where the kernel cannot
 * tell it (no process file descriptors). */
constexpr guint kCheckInterval = 20; /* ms */
constexpr gsize kReadSize = 65536;
/* How long the output of a command may gather between two reads: enough
 * for a program that writes line by line to fill more than a line, far
 * too little for a pipe to fill. */
constexpr guint kReadPause = 1; /* ms */
/* Bytes read from one stream in one go, so that a chatty command cannot
 * keep the main loop (and a cancellation) waiting. */
constexpr gsize kReadBudget = 1 << 20;
constexpr std::string_view kSecretMask = "********";


struct ExitCodeError {
	int         code;
	OmErrorType type;
	int         status;
};

/* Any other non-zero code is a command error with the code as status. */
constexpr std::array<ExitCodeError, 2> kExitCodeErrors = {{
	{ 0, OM_ERROR_NONE, 0 },
	{ 255, OM_ERROR_COMMAND_NOT_FOUND, 0 },
}};

struct CommandArg {
	char *value;
	int   secret_offset; /* where the secret starts in value, -1 for none */
};

struct OmCommandInfo {
	GArray       *args; /* CommandArg, program first */
	char         *dir;
	guint         sticky : 1;
	guint         ignore_error : 1;
	guint         closed : 1;
	guint64       warning_statuses; /* bit n: exit code n is a warning */
	char         *input;  /* written to the standard input, a secret; NULL: none */
	ContinueFunc  continue_func;
	gpointer      continue_data;
	ProcFunc      begin_func;
	gpointer      begin_data;
	ProcFunc      end_func;
	gpointer      end_data;
};

struct ExecuteData {
	GCancellable        *cancellable;
	GAsyncReadyCallback  callback;
	gpointer             user_data;
	GTask               *task;
	gulong               cancel_id;
	OmError             *error;       /* of the current command */
	int                  error_command; /* index of the command that failed first, -1 for none */
	OmError             *first_error; /* of the command that failed first */
	GList               *first_error_stdout;
	GList               *first_error_stderr;
};

/* The commands running now, of every runner (main thread only). */
std::set<GPid> running_children;

/* The signals a command's keeper waits for: its command's end, the death
 * of the program, and those sent to the whole group, which are the
 * command's to act on. */
sigset_t
keeper_signals ()
{
	sigset_t signals;
	sigemptyset (&signals);
	for (const int signum : { SIGCHLD, SIGUSR1, SIGTERM, SIGINT, SIGHUP, SIGQUIT })
		sigaddset (&signals, signum);
	return signals;
}

/* Ends the keeper the way its command ended. */
[[noreturn]] void
end_like (int wait_status)
{
	if (WIFSIGNALED (wait_status)) {
		const int signum = WTERMSIG (wait_status);
		const struct rlimit no_core = { 0, 0 };
		setrlimit (RLIMIT_CORE, &no_core);
		signal (signum, SIG_DFL);
		sigset_t only;
		sigemptyset (&only);
		sigaddset (&only, signum);
		sigprocmask (SIG_UNBLOCK, &only, nullptr);
		raise (signum);
		_exit (128 + signum);
	}
	_exit (WIFEXITED (wait_status) ? WEXITSTATUS (wait_status) : 127);
}

/* The first process of a command's group stays as the parent of the
 * command.  The parent-death signal reaches a direct child only, so when
 * the program dies, however it dies, this keeper ends the whole group:
 * what the command started itself (the programs of a pipeline, the
 * compressor that tar runs) goes with it. */
[[noreturn]] void
keep_group (pid_t   command,
	    pid_t   program)
{
	/* No descriptor of the program stays open in here. */
	if (close_range (0, ~0U, 0) != 0) {
		for (long fd = sysconf (_SC_OPEN_MAX) - 1; fd >= 0; fd--)
			close ((int) fd);
	}

	const sigset_t signals = keeper_signals ();
	for (;;) {
		int wait_status = 0;
		if (waitpid (command, &wait_status, WNOHANG) == command)
			end_like (wait_status);
		if (getppid () != program) {
			kill (0, SIGKILL);
			_exit (127);
		}
		siginfo_t info;
		sigwaitinfo (&signals, &info);
	}
}

/* In the child, before the program starts. */
void
child_setup (gpointer parent_pid)
{
	const pid_t program = GPOINTER_TO_INT (parent_pid);

	/* Its own group, so that the whole tree can be stopped at once. */
	setsid ();
	/* The keeper must see its command end, whatever the program did with
	 * the signal. */
	signal (SIGCHLD, SIG_DFL);
	const sigset_t signals = keeper_signals ();
	sigset_t old_mask;
	sigprocmask (SIG_BLOCK, &signals, &old_mask);
	prctl (PR_SET_PDEATHSIG, SIGUSR1);
	if (getppid () != program)
		_exit (127);

	const pid_t keeper = getpid ();
	const pid_t command = fork ();
	if (command > 0)
		keep_group (command, program);

	/* The command itself (or, without a keeper, the only child). */
	prctl (PR_SET_PDEATHSIG, SIGKILL);
	if (getppid () != ((command == 0) ? keeper : program))
		_exit (127);
	sigprocmask (SIG_SETMASK, &old_mask, nullptr);
}

/* The standard input of a command that is given a text: a socket rather
 * than a pipe, so that a program which ends without reading it cannot
 * kill this one with SIGPIPE.  The text is written at once (it is small:
 * a password and a newline, perhaps twice) and the stream ended, so the
 * program never waits for more. */
class InputSocket {
public:
	InputSocket () = default;
	~InputSocket ()
	{
		for (int fd : fds_) {
			if (fd >= 0)
				close (fd);
		}
	}
	InputSocket (const InputSocket &) = delete;
	InputSocket &operator= (const InputSocket &) = delete;

	bool open (GError **error)
	{
		if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_.data ()) == 0)
			return true;
		const int saved_errno = errno;
		g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved_errno),
			     "%s", g_strerror (saved_errno));
		return false;
	}

	/* -1 when not open: the child then reads /dev/null. */
	int child_end () const { return fds_[1]; }

	void write (const char *text)
	{
		close (fds_[1]);
		fds_[1] = -1;
		std::string_view rest (text);
		while (!rest.empty ()) {
			const ssize_t written = send (fds_[0], rest.data (), rest.size (), MSG_NOSIGNAL | MSG_DONTWAIT);
			if (written < 0 && errno == EINTR)
				continue;
			if (written <= 0)
				break;
			rest.remove_prefix ((gsize) written);
		}
		shutdown (fds_[0], SHUT_WR);
	}

private:
	std::array<int, 2> fds_ = { -1, -1 };
};

} // namespace

struct _OmProcessPrivate {
	GPtrArray   *comm; /* OmCommandInfo */
	int          n_comm;
	int          current_comm;
	GPid         command_pid;
	int          command_pidfd; /* readable once the command has ended, -1 for none */
	gboolean     running;
	gboolean     stopping;
	int          current_command;
	gboolean     use_standard_locale;
	gboolean     sticky_only;
	GError      *refusal; /* the list cannot run: why */
	ExecuteData *exec_data;
};

enum {
	STICKY_ONLY,
	LAST_SIGNAL
};

static guint om_process_signals[LAST_SIGNAL] = { 0 };

G_DEFINE_TYPE_WITH_PRIVATE (OmProcess, om_process, G_TYPE_OBJECT)

/* -- Commands -- */

static void
command_arg_clear (gpointer data)
{
	g_free (static_cast<CommandArg *> (data)->value);
}

static OmCommandInfo *
command_info_new (const char *program)
{
	OmCommandInfo *info = g_new0 (OmCommandInfo, 1);
	info->args = g_array_new (FALSE, FALSE, sizeof (CommandArg));
	g_array_set_clear_func (info->args, command_arg_clear);
	CommandArg arg = { g_strdup (program), -1 };
	g_array_append_val (info->args, arg);
	return info;
}

static void
command_info_free (gpointer data)
{
	OmCommandInfo *info = static_cast<OmCommandInfo *> (data);
	g_array_unref (info->args);
	g_free (info->dir);
	if (info->input != nullptr)
		explicit_bzero (info->input, strlen (info->input));
	g_free (info->input);
	g_free (info);
}

static OmCommandInfo *
command_at (OmProcess *process,
	    int        index)
{
	return static_cast<OmCommandInfo *> (g_ptr_array_index (process->priv->comm, index));
}

/* The command being described. */
static OmCommandInfo *
current_info (OmProcess *process)
{
	return command_at (process, process->priv->current_comm);
}

static void
append_arg (OmProcess  *process,
	    char       *value,
	    int         secret_offset)
{
	CommandArg arg = { value, secret_offset };
	g_array_append_val (current_info (process)->args, arg);
}

/* prefix + secret, remembering where the secret starts. */
static CommandArg
secret_arg_new (const char *prefix,
		const char *secret)
{
	const char *shown = (prefix != nullptr) ? prefix : "";
	return { g_strconcat (shown, secret, nullptr), (int) strlen (shown) };
}

/* The text that echoes and traces may show for an argument. */
static std::string
arg_to_display (const CommandArg &arg)
{
	if (arg.secret_offset < 0)
		return arg.value;
	return std::string (arg.value, arg.secret_offset).append (kSecretMask);
}

static void
mask_text (std::string      &text,
	   std::string_view  secret)
{
	for (auto pos = text.find (secret); pos != std::string::npos; pos = text.find (secret, pos + kSecretMask.size ()))
		text.replace (pos, secret.size (), kSecretMask);
}

/* Replaces every secret of the command list found in text by the mask. */
static std::string
mask_secrets (OmProcess  *process,
	      const char *text)
{
	std::string result = text;
	for (guint i = 0; i < process->priv->comm->len; i++) {
		GArray *args = command_at (process, (int) i)->args;
		for (guint j = 0; j < args->len; j++) {
			const CommandArg &arg = g_array_index (args, CommandArg, j);
			if (arg.secret_offset < 0)
				continue;
			const std::string_view secret = arg.value + arg.secret_offset;
			if (secret.empty ())
				continue;
			mask_text (result, secret);
		}
		const char *input = command_at (process, (int) i)->input;
		if (input == nullptr)
			continue;
		g_auto (GStrv) input_lines = g_strsplit (input, "\n", -1);
		for (char **line = input_lines; *line != nullptr; line++) {
			if (**line != '\0')
				mask_text (result, *line);
		}
	}
	return result;
}

/* -- Channels -- */

/* The length of the line terminator at text (0 for none, -1 when the bytes
 * so far may begin one that the rest of the stream would complete), by the
 * rules of GIOChannel's line reading without a set terminator. */
static gssize
line_terminator_length (std::string_view text,
			bool             at_end)
{
	constexpr std::string_view kParagraphSeparator = "\xe2\x80\xa9";
	switch (text[0]) {
	case '\n':
	case '\0':
		return 1;
	case '\r':
		if (text.size () > 1)
			return (text[1] == '\n') ? 2 : 1;
		return at_end ? 1 : -1;
	case '\xe2':
		if (text.starts_with (kParagraphSeparator))
			return 3;
		return (!at_end && kParagraphSeparator.starts_with (text)) ? -1 : 0;
	default:
		return 0;
	}
}

/* Hands every complete line of the pending bytes to the channel's
 * callback, and at the end of the stream what is left as the last line.
 * The consumed bytes leave the buffer once, not line by line. */
static void
channel_take_lines (OmChannelData *channel,
		    bool           at_end)
{
	GByteArray *pending = channel->pending;
	const std::string_view bytes (reinterpret_cast<const char *> (pending->data), pending->len);
	gsize consumed = 0;
	gsize scan = 0;
	while (scan < bytes.size ()) {
		const char c = bytes[scan];
		if (c != '\n' && c != '\r' && c != '\0' && c != '\xe2') {
			scan++;
			continue;
		}
		const gssize terminator = line_terminator_length (bytes.substr (scan), at_end);
		if (terminator < 0)
			break;
		if (terminator == 0) {
			scan++;
			continue;
		}
		char *line = g_strndup (bytes.data () + consumed, scan - consumed);
		channel->raw = g_list_prepend (channel->raw, line);
		if (channel->line_func != nullptr)
			channel->line_func (line, channel->line_data);
		scan += (gsize) terminator;
		consumed = scan;
	}
	if (at_end && consumed < bytes.size ()) {
		char *line = g_strndup (bytes.data () + consumed, bytes.size () - consumed);
		channel->raw = g_list_prepend (channel->raw, line);
		if (channel->line_func != nullptr)
			channel->line_func (line, channel->line_data);
		consumed = bytes.size ();
	}
	g_byte_array_remove_range (pending, 0, (guint) consumed);
}

static void
channel_close (OmChannelData *channel)
{
	if (channel->watch != nullptr) {
		g_source_destroy (channel->watch);
		g_clear_pointer (&channel->watch, g_source_unref);
	}
	if (channel->fd >= 0) {
		close (channel->fd);
		channel->fd = -1;
	}
}

static void
channel_reset (OmChannelData *channel)
{
	channel_close (channel);
	g_byte_array_set_size (channel->pending, 0);
	g_list_free_full (channel->raw, g_free);
	channel->raw = nullptr;
	channel->status = G_IO_STATUS_NORMAL;
	g_clear_error (&channel->error);
}

/* Hands the lines available now (up to about budget bytes) to the channel's
 * callback; the lines are the program's bytes, so that names in them reach
 * it again as they were, whatever their encoding.  At the end of the stream
 * the channel closes; a stream that fails is closed too, so that the child
 * cannot block on it, and its error stays in the channel. */
static void
channel_read_lines (OmChannelData *channel,
		    gsize          budget)
{
	gsize total = 0;
	while (channel->fd >= 0 && total < budget) {
		const guint old_length = channel->pending->len;
		g_byte_array_set_size (channel->pending, old_length + kReadSize);
		const ssize_t n = read (channel->fd, channel->pending->data + old_length, kReadSize);
		const int saved_errno = errno;
		g_byte_array_set_size (channel->pending, old_length + (guint) MAX (n, 0));
		if (n < 0 && saved_errno == EINTR)
			continue;
		if (n < 0 && (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK))
			break;
		if (n < 0) {
			channel->status = G_IO_STATUS_ERROR;
			g_set_error_literal (&channel->error, G_IO_ERROR, g_io_error_from_errno (saved_errno), g_strerror (saved_errno));
			channel_close (channel);
			break;
		}
		if (n == 0) {
			channel->status = G_IO_STATUS_EOF;
			channel_take_lines (channel, true);
			channel_close (channel);
			break;
		}
		channel_take_lines (channel, false);
		total += (gsize) n;
	}
}

static void channel_watch (OmChannelData *channel,
			   GMainContext  *context);

/* Reads what the stream holds, then lets more gather for a moment: a
 * program that writes its lines one by one would wake this one for each. */
static gboolean
channel_readable_cb (int,
		     GIOCondition,
		     gpointer      data)
{
	auto channel = static_cast<OmChannelData *> (data);
	channel_read_lines (channel, kReadBudget);
	if (channel->fd < 0)
		return G_SOURCE_REMOVE;

	GMainContext *context = g_source_get_context (channel->watch);
	g_source_unref (channel->watch);
	channel->watch = g_timeout_source_new (kReadPause);
	g_source_set_callback (channel->watch, +[] (gpointer data) -> gboolean {
		auto channel = static_cast<OmChannelData *> (data);
		GMainContext *context = g_source_get_context (channel->watch);
		g_source_unref (channel->watch);
		channel_watch (channel, context);
		return G_SOURCE_REMOVE;
	}, channel, nullptr);
	g_source_attach (channel->watch, context);
	return G_SOURCE_REMOVE;
}

static void
channel_watch (OmChannelData *channel,
	       GMainContext  *context)
{
	channel->watch = g_unix_fd_source_new (channel->fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR));
	g_source_set_callback (channel->watch, G_SOURCE_FUNC (channel_readable_cb), channel, nullptr);
	g_source_attach (channel->watch, context);
}

/* Reads the stream as its data come, from the context of the command list. */
static void
channel_open (OmChannelData *channel,
	      int            fd,
	      GMainContext  *context)
{
	channel->fd = fd;
	g_unix_set_fd_nonblocking (fd, TRUE, nullptr);
	channel_watch (channel, context);
}

static GList *
string_list_copy_in_order (GList *reversed)
{
	return g_list_reverse (g_list_copy_deep (reversed, (GCopyFunc) (void (*) (void)) g_strdup, nullptr));
}

/* -- Execution state -- */

static void
execute_data_free (ExecuteData *exec_data)
{
	if (exec_data == nullptr)
		return;
	if (exec_data->cancel_id != 0)
		g_signal_handler_disconnect (exec_data->cancellable, exec_data->cancel_id);
	g_clear_object (&exec_data->cancellable);
	g_clear_object (&exec_data->task);
	om_clear_error (&exec_data->error);
	om_clear_error (&exec_data->first_error);
	g_list_free_full (exec_data->first_error_stdout, g_free);
	g_list_free_full (exec_data->first_error_stderr, g_free);
	g_free (exec_data);
}

static bool
has_error (const OmError *error)
{
	return (error != nullptr) && (error->type != OM_ERROR_NONE);
}

/* The first failure of a command is the one it reports. */
static void
set_command_error (OmProcess   *process,
		   OmErrorType  type,
		   int          status,
		   GError      *gerror)
{
	ExecuteData *exec_data = process->priv->exec_data;
	if (has_error (exec_data->error))
		return;
	om_clear_error (&exec_data->error);
	exec_data->error = om_error_new (type, status, gerror);
}

static void
check_read_errors (OmProcess *process)
{
	for (OmChannelData *channel : { &process->out, &process->err })
		if (channel->status == G_IO_STATUS_ERROR)
			set_command_error (process, OM_ERROR_IO_CHANNEL, 0, channel->error);
}

static void
print_error_block (OmProcess *process,
		   OmError   *error)
{
	g_autoptr (GString) text = g_string_new ("** ERROR **\n");
	if ((error->gerror != nullptr) && (error->gerror->message[0] != '\0'))
		g_string_append_printf (text, "%s\n", mask_secrets (process, error->gerror->message).c_str ());
	for (GList *scan = g_list_last (process->err.raw); scan != nullptr; scan = scan->prev)
		g_string_append_printf (text, "%s\n", mask_secrets (process, static_cast<char *> (scan->data)).c_str ());
	g_print ("%s", text->str);
}

static void
execute_complete (OmProcess *process)
{
	OmProcessPrivate *priv = process->priv;
	ExecuteData *exec_data = priv->exec_data;

	if (exec_data->cancel_id != 0) {
		g_signal_handler_disconnect (exec_data->cancellable, exec_data->cancel_id);
		exec_data->cancel_id = 0;
	}

	OmError *result = priv->sticky_only && (exec_data->first_error != nullptr) ? exec_data->first_error : exec_data->error;
	GTask *task = g_steal_pointer (&exec_data->task);
	g_task_set_task_data (task,
			      has_error (result) ? om_error_copy (result) : om_error_new (OM_ERROR_NONE, 0, nullptr),
			      (GDestroyNotify) om_error_free);

	g_autoptr (GSource) idle = g_idle_source_new ();
	g_source_set_callback (idle, +[] (gpointer data) -> gboolean {
		g_task_return_boolean (G_TASK (data), TRUE);
		return G_SOURCE_REMOVE;
	}, task, g_object_unref);
	g_source_attach (idle, g_task_get_context (task));
}

static void
execute_end (OmProcess *process)
{
	OmProcessPrivate *priv = process->priv;
	ExecuteData *exec_data = priv->exec_data;

	priv->current_command = -1;
	priv->use_standard_locale = FALSE;
	process->out.raw = g_list_reverse (process->out.raw);
	process->err.raw = g_list_reverse (process->err.raw);
	priv->running = FALSE;
	priv->stopping = FALSE;

	/* The clean-up commands' output is of no interest. */
	if (priv->sticky_only && (exec_data->first_error != nullptr)) {
		g_list_free_full (process->out.raw, g_free);
		g_list_free_full (process->err.raw, g_free);
		process->out.raw = g_steal_pointer (&exec_data->first_error_stdout);
		process->err.raw = g_steal_pointer (&exec_data->first_error_stderr);
	}

	execute_complete (process);
}

/* -- Running the list -- */

static gboolean check_child (gpointer user_data);

/* Looks at the command as soon as it ends: its process file descriptor
 * becomes readable then.  Without one, it is looked at now and then. */
static void
watch_child_exit (OmProcess    *process,
		  GMainContext *context)
{
	OmProcessPrivate *priv = process->priv;
	priv->command_pidfd = (int) syscall (SYS_pidfd_open, priv->command_pid, 0);
	g_autoptr (GSource) source = nullptr;
	if (priv->command_pidfd >= 0) {
		source = g_unix_fd_source_new (priv->command_pidfd, G_IO_IN);
		g_source_set_callback (source, G_SOURCE_FUNC (+[] (int, GIOCondition, gpointer data) -> gboolean {
			return check_child (data);
		}), process, nullptr);
	}
	else {
		source = g_timeout_source_new (kCheckInterval);
		g_source_set_callback (source, check_child, process, nullptr);
	}
	g_source_attach (source, context);
}

static char **
command_environment (gboolean standard_locale)
{
	if (!standard_locale)
		return nullptr;

	char **env = g_get_environ ();
	/* LC_ALL would override LC_MESSAGES: spread its value over the
	 * other categories through LANG instead. */
	const char *all = g_environ_getenv (env, "LC_ALL");
	if ((all != nullptr) && (all[0] != '\0')) {
		g_autofree char *value = g_strdup (all);
		g_autoptr (GStrvBuilder) builder = g_strv_builder_new ();
		for (char **scan = env; *scan != nullptr; scan++)
			if (!g_str_has_prefix (*scan, "LC_"))
				g_strv_builder_add (builder, *scan);
		g_strfreev (env);
		env = g_strv_builder_end (builder);
		env = g_environ_setenv (env, "LANG", value, TRUE);
	}
	return g_environ_setenv (env, "LC_MESSAGES", "C", TRUE);
}

static void
echo_command (OmProcess     *process,
	      OmCommandInfo *info)
{
	g_autoptr (GString) text = g_string_new (nullptr);
	if (process->priv->use_standard_locale)
		g_string_append (text, "\tLC_MESSAGES=C\n");
	if (info->dir != nullptr)
		g_string_append_printf (text, "\tcd %s\n", info->dir);
	if (info->ignore_error)
		g_string_append (text, "\t[ignore error]\n");
	if (info->input != nullptr)
		g_string_append_printf (text, "\t[standard input: %s]\n", kSecretMask.data ());
	g_string_append_c (text, '\t');
	for (guint i = 0; i < info->args->len; i++)
		g_string_append_printf (text, "%s ", arg_to_display (g_array_index (info->args, CommandArg, i)).c_str ());
	g_string_append_c (text, '\n');
	g_print ("%s", text->str);
}

/* Starts the current command; FALSE when it did not start, with the reason
 * as the command's error. */
static bool
start_command (OmProcess *process)
{
	OmProcessPrivate *priv = process->priv;
	ExecuteData *exec_data = priv->exec_data;
	OmCommandInfo *info = command_at (process, priv->current_command);

	om_clear_error (&exec_data->error);
	channel_reset (&process->out);
	channel_reset (&process->err);

	debug (DEBUG_INFO, "%d/%d) ", priv->current_command, priv->n_comm);
	echo_command (process, info);

	if (info->begin_func != nullptr)
		info->begin_func (info->begin_data);

	/* Cancelled from the begin function. */
	if (priv->stopping && !info->sticky)
		return false;

	std::vector<char *> argv;
	for (guint i = 0; i < info->args->len; i++)
		argv.push_back (g_array_index (info->args, CommandArg, i).value);
	argv.push_back (nullptr);

	g_auto (GStrv) env = command_environment (priv->use_standard_locale);
	InputSocket input;
	int out_fd = -1;
	int err_fd = -1;
	g_autoptr (GError) error = nullptr;
	if ((info->input != nullptr && !input.open (&error))
	    || !g_spawn_async_with_pipes_and_fds (info->dir,
						  argv.data (),
						  env,
						  (GSpawnFlags) (G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_LEAVE_DESCRIPTORS_OPEN),
						  child_setup,
						  GINT_TO_POINTER (getpid ()),
						  input.child_end (),
						  -1,
						  -1,
						  nullptr,
						  nullptr,
						  0,
						  &priv->command_pid,
						  nullptr,
						  &out_fd,
						  &err_fd,
						  &error))
	{
		priv->command_pid = 0;
		set_command_error (process, OM_ERROR_SPAWN, 0, error);
		return false;
	}
	running_children.insert (priv->command_pid);
	if (info->input != nullptr)
		input.write (info->input);

	GMainContext *context = g_task_get_context (exec_data->task);
	channel_open (&process->out, out_fd, context);
	channel_open (&process->err, err_fd, context);
	watch_child_exit (process, context);
	return true;
}

/* After a command: moves to the next command to run, switching to sticky-only
 * mode on a failure.  FALSE when there is none. */
static bool
advance (OmProcess *process)
{
	OmProcessPrivate *priv = process->priv;
	ExecuteData *exec_data = priv->exec_data;

	if (has_error (exec_data->error)) {
		priv->sticky_only = TRUE;
		if (exec_data->first_error == nullptr) {
			exec_data->error_command = priv->current_command;
			exec_data->first_error = om_error_copy (exec_data->error);
			exec_data->first_error_stdout = string_list_copy_in_order (process->out.raw);
			exec_data->first_error_stderr = string_list_copy_in_order (process->err.raw);
			if (!priv->stopping)
				g_signal_emit (process, om_process_signals[STICKY_ONLY], 0);
		}
		print_error_block (process, exec_data->error);
	}

	for (int i = priv->current_command + 1; i <= priv->n_comm; i++) {
		OmCommandInfo *info = command_at (process, i);
		if (!priv->sticky_only || info->sticky) {
			priv->current_command = i;
			return true;
		}
	}
	return false;
}

static void
run_commands (OmProcess *process)
{
	do {
		if (start_command (process))
			return;
	} while (advance (process));
	execute_end (process);
}

static void
start_current_execution (OmProcess *process)
{
	OmProcessPrivate *priv = process->priv;
	ExecuteData *exec_data = priv->exec_data;

	om_clear_error (&exec_data->error);
	om_clear_error (&exec_data->first_error);
	exec_data->error_command = -1;
	g_list_free_full (g_steal_pointer (&exec_data->first_error_stdout), g_free);
	g_list_free_full (g_steal_pointer (&exec_data->first_error_stderr), g_free);
	channel_reset (&process->out);
	channel_reset (&process->err);
	priv->sticky_only = FALSE;
	priv->stopping = FALSE;
	priv->current_command = 0;

	if (priv->refusal != nullptr) {
		/* As if a command before the first had failed: only the
		 * clean-up runs. */
		priv->running = TRUE;
		priv->current_command = -1;
		set_command_error (process, OM_ERROR_GENERIC, 0, priv->refusal);
		if (advance (process))
			run_commands (process);
		else
			execute_end (process);
		return;
	}
	if (priv->n_comm < 0) {
		execute_end (process);
		return;
	}
	priv->running = TRUE;
	run_commands (process);
}

/* A warning status of the command itself counts as success. */
static void
judge_exit_status (OmProcess     *process,
		   OmCommandInfo *info,
		   int            wait_status)
{
	if (!WIFEXITED (wait_status)) {
		set_command_error (process, OM_ERROR_EXITED_ABNORMALLY, 255, nullptr);
		return;
	}
	const int code = WEXITSTATUS (wait_status);
	if (code < 64 && (info->warning_statuses & (G_GUINT64_CONSTANT (1) << code)) != 0) {
		debug (DEBUG_INFO, "[exit status %d is a warning]\n", code);
		return;
	}
	for (const auto &entry : kExitCodeErrors) {
		if (entry.code == code) {
			if (entry.type != OM_ERROR_NONE)
				set_command_error (process, entry.type, entry.status, nullptr);
			return;
		}
	}
	set_command_error (process, OM_ERROR_COMMAND_ERROR, code, nullptr);
}

/* The command has ended: decide what runs next. */
static void
command_ended (OmProcess *process,
	       int        wait_status)
{
	OmProcessPrivate *priv = process->priv;
	ExecuteData *exec_data = priv->exec_data;
	OmCommandInfo *info = command_at (process, priv->current_command);

	/* Output written just before the exit is part of the command's result. */
	channel_read_lines (&process->out, G_MAXSIZE);
	channel_read_lines (&process->err, G_MAXSIZE);
	channel_close (&process->out);
	channel_close (&process->err);
	check_read_errors (process);

	/* A stop is never ignored. */
	if (info->ignore_error && has_error (exec_data->error) && (exec_data->error->type != OM_ERROR_STOPPED)) {
		print_error_block (process, exec_data->error);
		debug (DEBUG_INFO, "[error ignored]\n");
		om_clear_error (&exec_data->error);
	}

	judge_exit_status (process, info, wait_status);

	if (info->end_func != nullptr)
		info->end_func (info->end_data);

	gboolean go_on = TRUE;
	if (info->continue_func != nullptr)
		go_on = info->continue_func (&exec_data->error, info->continue_data);

	if (go_on && advance (process))
		run_commands (process);
	else
		execute_end (process);
}

static gboolean
check_child (gpointer user_data)
{
	OmProcess *process = OM_PROCESS (user_data);
	OmProcessPrivate *priv = process->priv;

	channel_read_lines (&process->out, kReadBudget);
	channel_read_lines (&process->err, kReadBudget);
	check_read_errors (process);

	int wait_status = 0;
	const pid_t pid = waitpid (priv->command_pid, &wait_status, WNOHANG);
	if ((pid == 0) || ((pid < 0) && (errno == EINTR)))
		return G_SOURCE_CONTINUE;
	/* Reaped by somebody else: the outcome is unknown. */
	if (pid < 0)
		wait_status = W_EXITCODE (0, SIGKILL);

	running_children.erase (priv->command_pid);
	g_spawn_close_pid (priv->command_pid);
	priv->command_pid = 0;
	if (priv->command_pidfd >= 0) {
		close (priv->command_pidfd);
		priv->command_pidfd = -1;
	}
	command_ended (process, wait_status);
	return G_SOURCE_REMOVE;
}

/* Without reaping it, which the next check of the child does. */
static bool
child_has_exited (GPid pid)
{
	if (pid == 0)
		return false;
	siginfo_t info = {};
	return waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

/* Whether a command that is not a clean-up comes after the current one. */
static bool
work_follows (OmProcess *process)
{
	OmProcessPrivate *priv = process->priv;
	for (int i = priv->current_command + 1; i <= priv->n_comm; i++) {
		if (!command_at (process, i)->sticky)
			return true;
	}
	return false;
}

static void
cancelled_cb (GCancellable *,
	      gpointer      user_data)
{
	OmProcess *process = OM_PROCESS (user_data);
	OmProcessPrivate *priv = process->priv;
	ExecuteData *exec_data = priv->exec_data;

	if (!priv->running || priv->stopping)
		return;

	/* Too late: the last command that does the work has already done it
	 * (only its exit has not been seen yet), and its outcome stands. */
	if (child_has_exited (priv->command_pid) && !work_follows (process))
		return;

	priv->stopping = TRUE;
	om_clear_error (&exec_data->error);
	exec_data->error = om_error_new (OM_ERROR_STOPPED, 0, nullptr);

	/* A clean-up command finishes its work. */
	OmCommandInfo *info = command_at (process, priv->current_command);
	if (info->sticky) {
		priv->sticky_only = TRUE;
		return;
	}

	/* Without a child the cancellation came from one of the command's
	 * callbacks, and the code that called it sees the error. */
	if (priv->command_pid != 0)
		kill (-priv->command_pid, SIGTERM);
}

/* -- GObject -- */

static void
om_process_finalize (GObject *object)
{
	OmProcess *process = OM_PROCESS (object);

	execute_data_free (process->priv->exec_data);
	g_ptr_array_unref (process->priv->comm);
	g_clear_error (&process->priv->refusal);
	for (OmChannelData *channel : { &process->out, &process->err }) {
		channel_reset (channel);
		g_byte_array_unref (channel->pending);
	}

	G_OBJECT_CLASS (om_process_parent_class)->finalize (object);
}

static void
om_process_class_init (OmProcessClass *klass)
{
	GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
	gobject_class->finalize = om_process_finalize;

	om_process_signals[STICKY_ONLY] =
		g_signal_new ("sticky_only",
			      G_TYPE_FROM_CLASS (klass),
			      G_SIGNAL_RUN_LAST,
			      G_STRUCT_OFFSET (OmProcessClass, sticky_only),
			      nullptr, nullptr,
			      g_cclosure_marshal_VOID__VOID,
			      G_TYPE_NONE,
			      0);
}

static void
om_process_init (OmProcess *process)
{
	process->priv = static_cast<OmProcessPrivate *> (om_process_get_instance_private (process));
	process->priv->comm = g_ptr_array_new_with_free_func (command_info_free);
	process->priv->n_comm = -1;
	process->priv->current_comm = -1;
	process->priv->current_command = -1;
	process->priv->command_pidfd = -1;
	for (OmChannelData *channel : { &process->out, &process->err }) {
		channel->fd = -1;
		channel->pending = g_byte_array_new ();
		channel->status = G_IO_STATUS_NORMAL;
	}
}

OmProcess *
om_process_new (void)
{
	return OM_PROCESS (g_object_new (OM_TYPE_PROCESS, nullptr));
}

/* -- Building the list -- */

void
om_process_clear (OmProcess *process)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (! process->priv->running);

	g_ptr_array_set_size (process->priv->comm, 0);
	process->priv->n_comm = -1;
	process->priv->current_comm = -1;
	g_clear_error (&process->priv->refusal);
}

void
om_process_refuse (OmProcess *process,
		   GError    *error)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (error != NULL);

	if (process->priv->refusal == nullptr)
		process->priv->refusal = error;
	else
		g_error_free (error);
}

void
om_process_begin_command (OmProcess  *process,
			  const char *program)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (program != NULL);

	g_ptr_array_add (process->priv->comm, command_info_new (program));
	process->priv->n_comm = (int) process->priv->comm->len - 1;
	process->priv->current_comm = process->priv->n_comm;
}

void
om_process_begin_command_at (OmProcess  *process,
			     const char *program,
			     int         index)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (program != NULL);
	g_return_if_fail (! process->priv->running);
	g_return_if_fail (index >= 0 && index <= process->priv->n_comm);

	command_info_free (g_ptr_array_index (process->priv->comm, index));
	g_ptr_array_index (process->priv->comm, index) = command_info_new (program);
	process->priv->current_comm = index;
}

void
om_process_set_working_dir (OmProcess  *process,
			    const char *dir)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);

	OmCommandInfo *info = current_info (process);
	g_free (info->dir);
	info->dir = g_strdup (dir);
}

void
om_process_set_working_dir_file (OmProcess *process,
				 GFile     *folder)
{
	g_return_if_fail (process != NULL);

	g_autofree char *path = (folder != nullptr) ? g_file_get_path (folder) : nullptr;
	om_process_set_working_dir (process, path);
}

void
om_process_set_sticky (OmProcess *process,
		       gboolean   sticky)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);

	current_info (process)->sticky = sticky ? 1 : 0;
}

void
om_process_set_ignore_error (OmProcess *process,
			     gboolean   ignore_error)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);

	current_info (process)->ignore_error = ignore_error ? 1 : 0;
}

void
om_process_set_input (OmProcess  *process,
		      const char *text)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);

	OmCommandInfo *info = current_info (process);
	if (info->input != nullptr)
		explicit_bzero (info->input, strlen (info->input));
	g_free (info->input);
	info->input = g_strdup (text);
}

void
om_process_add_arg (OmProcess  *process,
		    const char *arg)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);
	g_return_if_fail (arg != NULL);

	append_arg (process, g_strdup (arg), -1);
}

void
om_process_add_arg_concat (OmProcess  *process,
			   const char *arg1,
			   ...)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);
	g_return_if_fail (arg1 != NULL);

	GString *arg = g_string_new (arg1);
	va_list args;
	va_start (args, arg1);
	const char *s;
	while ((s = va_arg (args, const char *)) != nullptr)
		g_string_append (arg, s);
	va_end (args);

	append_arg (process, g_string_free (arg, FALSE), -1);
}

void
om_process_add_arg_printf (OmProcess  *process,
			   const char *format,
			   ...)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);
	g_return_if_fail (format != NULL);

	va_list args;
	va_start (args, format);
	char *arg = g_strdup_vprintf (format, args);
	va_end (args);

	append_arg (process, arg, -1);
}

void
om_process_add_arg_file (OmProcess *process,
			 GFile     *file)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);
	g_return_if_fail (file != NULL);

	char *path = g_file_get_path (file);
	g_return_if_fail (path != NULL);
	append_arg (process, path, -1);
}

void
om_process_add_args (OmProcess *process,
		     GList     *args)
{
	for (GList *scan = args; scan != nullptr; scan = scan->next)
		om_process_add_arg (process, static_cast<const char *> (scan->data));
}

void
om_process_add_secret_arg (OmProcess  *process,
			   const char *prefix,
			   const char *secret)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);

	CommandArg arg = secret_arg_new (prefix, secret);
	g_array_append_val (current_info (process)->args, arg);
}

void
om_process_add_warning_status (OmProcess *process,
			       int        status)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);
	g_return_if_fail (status > 0 && status < 64);

	current_info (process)->warning_statuses |= G_GUINT64_CONSTANT (1) << status;
}

void
om_process_set_begin_func (OmProcess *process,
			   ProcFunc   func,
			   gpointer   func_data)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);

	OmCommandInfo *info = current_info (process);
	info->begin_func = func;
	info->begin_data = func_data;
}

void
om_process_set_end_func (OmProcess *process,
			 ProcFunc   func,
			 gpointer   func_data)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);

	OmCommandInfo *info = current_info (process);
	info->end_func = func;
	info->end_data = func_data;
}

void
om_process_set_continue_func (OmProcess    *process,
			      ContinueFunc  func,
			      gpointer      func_data)
{
	g_return_if_fail (process != NULL);

	if (process->priv->current_comm < 0)
		return;

	OmCommandInfo *info = current_info (process);
	info->continue_func = func;
	info->continue_data = func_data;
}

void
om_process_end_command (OmProcess *process)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->current_comm >= 0);

	current_info (process)->closed = 1;
}

/* Checks the indexes and returns the slot of the argument to replace. */
static CommandArg *
closed_command_arg (OmProcess *process,
		    int        n_comm,
		    int        n_arg)
{
	g_return_val_if_fail (n_comm >= 0 && n_comm <= process->priv->n_comm, nullptr);
	OmCommandInfo *info = command_at (process, n_comm);
	g_return_val_if_fail (info->closed, nullptr);
	g_return_val_if_fail (n_arg >= 0 && n_arg < (int) info->args->len, nullptr);
	return &g_array_index (info->args, CommandArg, n_arg);
}

void
om_process_set_arg_at (OmProcess  *process,
		       int         n_comm,
		       int         n_arg,
		       const char *arg_value)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (arg_value != NULL);

	CommandArg *arg = closed_command_arg (process, n_comm, n_arg);
	if (arg == nullptr)
		return;
	g_free (arg->value);
	*arg = { g_strdup (arg_value), -1 };
}

void
om_process_set_secret_arg_at (OmProcess  *process,
			      int         n_comm,
			      int         n_arg,
			      const char *prefix,
			      const char *secret)
{
	g_return_if_fail (process != NULL);

	CommandArg *arg = closed_command_arg (process, n_comm, n_arg);
	if (arg == nullptr)
		return;
	g_free (arg->value);
	*arg = secret_arg_new (prefix, secret);
}

void
om_process_use_standard_locale (OmProcess *process,
				gboolean   use_stand_locale)
{
	g_return_if_fail (process != NULL);

	process->priv->use_standard_locale = use_stand_locale;
}

void
om_process_set_out_line_func (OmProcess *process,
			      LineFunc   func,
			      gpointer   func_data)
{
	g_return_if_fail (process != NULL);

	process->out.line_func = func;
	process->out.line_data = func_data;
}

void
om_process_set_err_line_func (OmProcess *process,
			      LineFunc   func,
			      gpointer   func_data)
{
	g_return_if_fail (process != NULL);

	process->err.line_func = func;
	process->err.line_data = func_data;
}

/* -- Executing -- */

void
om_process_execute (OmProcess           *process,
		    GCancellable        *cancellable,
		    GAsyncReadyCallback  callback,
		    gpointer             user_data)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (! process->priv->running);

	OmProcessPrivate *priv = process->priv;
	execute_data_free (priv->exec_data);
	ExecuteData *exec_data = g_new0 (ExecuteData, 1);
	priv->exec_data = exec_data;
	exec_data->error_command = -1;
	/* A cancellable of our own lets om_process_cancel() work without one. */
	exec_data->cancellable = (cancellable != nullptr) ? G_CANCELLABLE (g_object_ref (cancellable)) : g_cancellable_new ();
	exec_data->callback = callback;
	exec_data->user_data = user_data;
	exec_data->task = g_task_new (process, exec_data->cancellable, callback, user_data);
	g_task_set_source_tag (exec_data->task, (gpointer) om_process_execute);
	g_task_set_check_cancellable (exec_data->task, FALSE);


	g_autoptr (GError) cancel_error = nullptr;
	if (g_cancellable_set_error_if_cancelled (exec_data->cancellable, &cancel_error)) {
		exec_data->error = om_error_new (OM_ERROR_STOPPED, 0, cancel_error);
		execute_complete (process);
		return;
	}
	exec_data->cancel_id = g_signal_connect (exec_data->cancellable, "cancelled", G_CALLBACK (cancelled_cb), process);

	start_current_execution (process);
}

gboolean
om_process_execute_finish (OmProcess     *process,
			   GAsyncResult  *result,
			   OmError      **error)
{
	g_return_val_if_fail (g_task_is_valid (result, process), FALSE);
	g_return_val_if_fail (g_task_get_source_tag (G_TASK (result)) == (gpointer) om_process_execute, FALSE);

	g_task_propagate_boolean (G_TASK (result), nullptr);
	OmError *exec_error = static_cast<OmError *> (g_task_get_task_data (G_TASK (result)));
	if (!has_error (exec_error))
		return TRUE;

	if (exec_error->gerror == nullptr)
		exec_error->gerror = g_error_new_literal (OM_ERROR, exec_error->type, "");
	if (error != nullptr)
		*error = om_error_copy (exec_error);
	return FALSE;
}

void
om_process_restart (OmProcess *process)
{
	g_return_if_fail (process != NULL);
	g_return_if_fail (process->priv->exec_data != NULL);

	ExecuteData *exec_data = process->priv->exec_data;
	g_autoptr (GCancellable) cancellable = G_CANCELLABLE (g_object_ref (exec_data->cancellable));
	process->restart = TRUE;
	om_process_execute (process, cancellable, exec_data->callback, exec_data->user_data);
}

void
om_process_cancel (OmProcess *process)
{
	g_return_if_fail (process != NULL);

	if (process->priv->running)
		g_cancellable_cancel (process->priv->exec_data->cancellable);
}

void
om_process_kill_all (void)
{
	for (const GPid pid : running_children) {
		kill (-pid, SIGKILL);
		/* Once reaped it writes nothing any more. */
		while ((waitpid (pid, nullptr, 0) < 0) && (errno == EINTR))
			;
	}
	running_children.clear ();
}

int
om_process_get_error_command (OmProcess *process)
{
	g_return_val_if_fail (process != NULL, -1);

	ExecuteData *exec_data = process->priv->exec_data;
	return (exec_data != nullptr) ? exec_data->error_command : -1;
}

const char *
om_process_get_program (OmProcess *process,
			int        index)
{
	g_return_val_if_fail (process != NULL, NULL);
	g_return_val_if_fail (index >= 0 && index <= process->priv->n_comm, NULL);

	return g_array_index (command_at (process, index)->args, CommandArg, 0).value;
}

/* -- Driving parsers without a child -- */

static void
channel_play_lines (OmChannelData *channel,
		    const char    *text,
		    gsize          length)
{
	if (text != nullptr)
		g_byte_array_append (channel->pending, reinterpret_cast<const guint8 *> (text), (guint) length);
	channel_take_lines (channel, true);
}

void
om_process_play_output (OmProcess  *process,
			const char *out_text,
			gsize       out_length,
			const char *err_text,
			gsize       err_length)
{
	g_return_if_fail (OM_IS_PROCESS (process));
	g_return_if_fail (process->priv->comm->len > 0);

	OmCommandInfo *info = command_at (process, (int) process->priv->comm->len - 1);
	channel_reset (&process->out);
	channel_reset (&process->err);
	if (info->begin_func != nullptr)
		info->begin_func (info->begin_data);
	channel_play_lines (&process->out, out_text, out_length);
	channel_play_lines (&process->err, err_text, err_length);
	process->out.raw = g_list_reverse (process->out.raw);
	process->err.raw = g_list_reverse (process->err.raw);
	if (info->end_func != nullptr)
		info->end_func (info->end_data);
}
