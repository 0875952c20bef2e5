#include "om-signals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <glib-unix.h>
#include <sys/wait.h>
#include <unistd.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "om-process.h"

namespace {

constexpr std::array<int, 3> kTerminationSignals = { SIGTERM, SIGINT, SIGHUP };

/* The children that no command of ours started: the library engine's
 * filter programs (lrzip, lzop, ...), which the library runs itself.  They
 * would go on with the work for as long as it takes. */
void
stop_other_children (void)
{
	GDir *tasks = g_dir_open ("/proc/self/task", 0, nullptr);
	if (tasks == nullptr)
		return;
	while (const char *task = g_dir_read_name (tasks)) {
		g_autofree char *path = g_strdup_printf ("/proc/self/task/%s/children", task);
		g_autofree char *children = nullptr;
		if (!g_file_get_contents (path, &children, nullptr, nullptr))
			continue;
		g_auto (GStrv) pids = g_strsplit (g_strstrip (children), " ", -1);
		for (char **pid = pids; *pid != nullptr; pid++) {
			const pid_t child = (pid_t) g_ascii_strtoll (*pid, nullptr, 10);
			if (child <= 0)
				continue;
			kill (child, SIGKILL);
			while ((waitpid (child, nullptr, 0) < 0) && (errno == EINTR))
				;
		}
	}
	g_dir_close (tasks);
}

gboolean
termination_signal_cb (gpointer user_data)
{
	const int signum = GPOINTER_TO_INT (user_data);
	debug (DEBUG_INFO, "signal %d: stopping\n", signum);

	om_process_kill_all ();
	stop_other_children ();
	_g_partial_files_remove ();
	_g_temp_work_remove_own ();

	/* End the way the signal means, so that the caller sees why. */
	signal (signum, SIG_DFL);
	raise (signum);
	_exit (128 + signum);
	return G_SOURCE_REMOVE;
}

} // namespace

void
om_signals_init (void)
{
	_g_temp_work_remove_leftovers ();
	for (const int signum : kTerminationSignals)
		g_unix_signal_add (signum, termination_signal_cb, GINT_TO_POINTER (signum));
}
