/* The package installer: the question, the names that reach PackageKit and
 * how its answer ends the interrupted operation.  A fake PackageKit owns its
 * name on a private session bus; its "installation" puts a program into a
 * folder that is the whole PATH while a test hides the archivers. */

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include "dlg-package-installer.h"
#include "om-init.h"
#include "om-window-private.h"
#include "om-window.h"
#include "test-support.h"
#include "window-test-support.h"

namespace {

using om_test::Strings;

// The well-known name that the fake owns and the path it serves; the calls it gets are those a
// client sends to this pair.
constexpr char PACKAGEKIT_NAME[] = "org.freedesktop.PackageKit";
constexpr char PACKAGEKIT_PATH[] = "/org/freedesktop/PackageKit";
// GDBus checks an incoming call against this description before it hands it on, so method_call can
// unpack a (uass) tuple without checking the types itself. The method has no out argument, which
// is why a null value is a complete reply.
constexpr char PACKAGEKIT_INTRODUCTION[] =
	"<node>"
	"  <interface name='org.freedesktop.PackageKit.Modify'>"
	"    <method name='InstallPackageNames'>"
	"      <arg type='u' name='xid' direction='in'/>"
	"      <arg type='as' name='packages' direction='in'/>"
	"      <arg type='s' name='interaction' direction='in'/>"
	"    </method>"
	"  </interface>"
	"</node>";

/* Every program that reads arj archives: arj itself, 7-Zip and the unarchiver. */
const Strings ARJ_PROGRAMS = { "arj", "7z", "7za", "7zr", "lsar", "unar" };

// The main text of the question. The answering function compares the whole text with it: a
// reworded question would be closed like any other message instead of being answered "yes".
constexpr char QUESTION[] = "Could not open this file type";
// The part before the error's own words. The newline belongs to it, so its length is the offset at
// which the reported error starts.
constexpr char INTERNAL_ERROR[] = "There was an internal error trying to search for applications:\n";

// What the fake does with the next calls. INSTALLED first runs the function given to set_answer,
// if there is one, and then replies; the two refusals reply with different D-Bus error names.
enum class Answer {
	INSTALLED,
	CANCELLED_BY_USER,
	FAILED,
	NEVER,        /* the call is held until the test lets it go */
};

/* Stands for PackageKit on a connection of its own: records every call and
 * answers as told. */
class FakePackageKit {
public:
	// One request as it arrived. The strings are copies, since those in the message last no longer
	// than its parameters; the packages keep the order in which they were sent.
	struct Call {
		guint32     xid = 0;
		Strings     packages;
		std::string options;
	};

	/* Served from a thread of its own, as another process would: the
	 * program blocks its main loop while it makes its proxy. */
	void
	start (const char *address)
	{
		// Address, context and loop are set before the thread exists, so the thread can read them
		// without the lock.
		address_ = address;
		context_ = g_main_context_new ();
		loop_ = g_main_loop_new (context_, FALSE);
		// The context becomes the thread's default before connect () registers the object, because
		// GDBus runs the method handler in the context that was the default at registration. With
		// the order reversed, the calls would go to the main context, which stands still while the
		// program waits. The object and the connection are taken down by the same thread once the
		// loop ends.
		thread_ = g_thread_new ("fake-packagekit", +[] (gpointer data) -> gpointer {
			auto self = static_cast<FakePackageKit *> (data);
			g_main_context_push_thread_default (self->context_);
			self->connect ();
			g_main_loop_run (self->loop_);
			g_dbus_connection_unregister_object (self->connection_, self->registration_);
			g_dbus_connection_close_sync (self->connection_, nullptr, nullptr);
			g_main_context_pop_thread_default (self->context_);
			return nullptr;
		}, this);
		// Waits for connect () to have run. Reading ready_ under the lock also makes connection_,
		// written before it in the other thread, visible here.
		om_test::run_main_loop_until ([this] { g_autoptr (GMutexLocker) locker = g_mutex_locker_new (&mutex_); return ready_; });
		ASSERT_NE (connection_, nullptr);
		own (true);
	}

	// The held call is answered while its connection is still open, then the loop is stopped and
	// the thread joined. Only after the join are the shared objects released, as the thread uses
	// them until its last step. A second call finds no thread and does nothing.
	void
	stop ()
	{
		if (thread_ == nullptr)
			return;
		let_go ();
		g_main_loop_quit (loop_);
		g_thread_join (g_steal_pointer (&thread_));
		g_clear_object (&connection_);
		g_clear_pointer (&node_, g_dbus_node_info_unref);
		g_clear_pointer (&loop_, g_main_loop_unref);
		g_clear_pointer (&context_, g_main_context_unref);
	}

	/* Takes or gives up the name; done once the bus has replied, so the
	 * program's next call finds the bus in that state. */
	void
	own (bool owned)
	{
		// The call is synchronous and goes out on the fake's own connection, since a name belongs
		// to the connection that asks for it. RequestName takes the name and flags, "(su)",
		// ReleaseName the name alone, "(s)". The error's message is read only when the assertion
		// fails, so a null error does no harm on success.
		g_autoptr (GError) error = nullptr;
		g_autoptr (GVariant) reply = g_dbus_connection_call_sync (connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
									  owned ? "RequestName" : "ReleaseName",
									  owned ? g_variant_new ("(su)", PACKAGEKIT_NAME, 0u) : g_variant_new ("(s)", PACKAGEKIT_NAME),
									  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
		ASSERT_NE (reply, nullptr) << error->message;
	}

	// Brings the fake back to its initial state between tests and between the cases of one test.
	// let_go () comes before the lock is taken: it locks the same mutex, and a GMutex locked twice
	// by one thread blocks it.
	void
	reset ()
	{
		let_go ();
		g_autoptr (GMutexLocker) locker = g_mutex_locker_new (&mutex_);
		answer_ = Answer::INSTALLED;
		install_ = nullptr;
		calls_.clear ();
	}

	// The function given here runs in the service's thread, before the reply is sent, so the
	// program learns of the success only once the installed file is there. It runs with mutex_
	// held and must not call calls (), holding () or another method that takes the lock. Left out,
	// it clears the one set before.
	void
	set_answer (Answer answer, std::function<void ()> install = nullptr)
	{
		g_autoptr (GMutexLocker) locker = g_mutex_locker_new (&mutex_);
		answer_ = answer;
		install_ = std::move (install);
	}

	// Returns a copy, as the service's thread may append a call while the test still looks at the
	// result.
	std::vector<Call>
	calls ()
	{
		g_autoptr (GMutexLocker) locker = g_mutex_locker_new (&mutex_);
		return calls_;
	}

	// True from the arrival of a call under Answer::NEVER until let_go () answers it; a test waits
	// for it to know that the request is under way.
	bool
	holding ()
	{
		g_autoptr (GMutexLocker) locker = g_mutex_locker_new (&mutex_);
		return held_ != nullptr;
	}

	/* Answers a held call, the program's side having gone. */
	void
	let_go ()
	{
		g_autoptr (GMutexLocker) locker = g_mutex_locker_new (&mutex_);
		// Replying uses up the invocation's reference, hence the pointer is stolen: held_ is null
		// afterwards and a further call does nothing.
		if (held_ != nullptr)
			g_dbus_method_invocation_return_value (g_steal_pointer (&held_), nullptr);
	}

private:
	static void
	method_call (GDBusConnection *,
		     const char *,
		     const char *,
		     const char *,
		     const char *,
		     GVariant              *parameters,
		     GDBusMethodInvocation *invocation,
		     gpointer               data)
	{
		auto self = static_cast<FakePackageKit *> (data);
		Call call;
		// The format "^a&s" allocates only the array and borrows its strings from the parameters,
		// so g_autofree frees the array alone. The options are borrowed in the same way and must
		// not be freed.
		g_autofree const char **packages = nullptr;
		const char *options = nullptr;
		g_variant_get (parameters, "(u^a&s&s)", &call.xid, &packages, &options);
		for (const char **name = packages; *name != nullptr; name++)
			call.packages.push_back (*name);
		call.options = options;

		// The lock is held until the end, so the recorded call and the answer chosen for it belong
		// together even if the test sets another answer meanwhile.
		g_autoptr (GMutexLocker) locker = g_mutex_locker_new (&self->mutex_);
		// Recorded before any answer goes out: a test that has seen the operation end can rely on
		// finding the call.
		self->calls_.push_back (call);
		switch (self->answer_) {
		case Answer::INSTALLED:
			if (self->install_)
				self->install_ ();
			g_dbus_method_invocation_return_value (invocation, nullptr);
			break;
		case Answer::CANCELLED_BY_USER:
			// The error name is written "Packagekit", unlike the interface's "PackageKit". The
			// client gets the name as it stands here, and the expected text for a failure contains
			// the same spelling.
			g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.Packagekit.Modify.Cancelled", "Aborted by the user");
			break;
		case Answer::FAILED:
			g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.Packagekit.Modify.Failed", "No package provides it");
			break;
		case Answer::NEVER:
			// The reference to the invocation is kept instead of being used up by a reply, so the
			// caller goes on waiting. There is room for one held call.
			self->held_ = invocation;
			break;
		}
	}

	/* In the service's thread. */
	void
	connect ()
	{
		g_autoptr (GError) error = nullptr;
		// A connection to a bus needs both flags: one makes this side authenticate as the client,
		// the other greets the bus and obtains a unique name, without which no other name could be
		// requested. Being separate from the shared session connection, it makes the fake a
		// different peer from the program.
		connection_ = g_dbus_connection_new_for_address_sync (address_.c_str (),
								      static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
													 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
								      nullptr, nullptr, &error);
		if (connection_ != nullptr)
			node_ = g_dbus_node_info_new_for_xml (PACKAGEKIT_INTRODUCTION, &error);
		// Each step runs only if the one before succeeded, so error is set at most once and still
		// null when it is passed on.
		if (node_ != nullptr) {
			static const GDBusInterfaceVTable vtable = { method_call, nullptr, nullptr, { nullptr } };
			registration_ = g_dbus_connection_register_object (connection_, PACKAGEKIT_PATH, node_->interfaces[0], &vtable, this, nullptr, &error);
		}
		if (error != nullptr)
			g_printerr ("fake PackageKit: %s\n", error->message);
		{
			g_autoptr (GMutexLocker) locker = g_mutex_locker_new (&mutex_);
			// Set after a failure too, as start () would otherwise go on waiting; its assertion on
			// connection_ then reports that there is no connection.
			ready_ = true;
		}
		// Null stands for the default main context, the test's own. If start () sleeps in it, it
		// wakes up and looks at ready_ again.
		g_main_context_wakeup (nullptr);
	}

	std::string address_;
	GMainContext *context_ = nullptr;
	GMainLoop *loop_ = nullptr;
	GThread *thread_ = nullptr;
	// Guards ready_, answer_, install_, calls_ and held_, which the test's thread and the
	// service's both use. The connection, node and registration are written before ready_ is set
	// and need no lock after that. A zeroed GMutex is ready for use only in static storage, which
	// the suite's single static object provides.
	GMutex mutex_ {};
	bool ready_ = false;
	Answer answer_ = Answer::INSTALLED;
	std::function<void ()> install_;
	std::vector<Call> calls_;
	GDBusMethodInvocation *held_ = nullptr;
	GDBusConnection *connection_ = nullptr;
	GDBusNodeInfo *node_ = nullptr;
	guint registration_ = 0;
};

/* For its scope the PATH is one folder of the test holding every program of
 * the PATH but the hidden ones: the registry sees none of those until one is
 * put there. */
class HiddenPrograms {
public:
	// Fills the folder with links, then switches the PATH to it. A hidden name is skipped in every
	// folder of the old PATH, and only a full match counts: hiding "7z" leaves "7zip" alone. The
	// registry is refreshed last, since it must look at the new PATH.
	HiddenPrograms (const std::string &bin, const Strings &hidden)
		: bin_ (bin), saved_path_ (g_getenv ("PATH") != nullptr ? g_getenv ("PATH") : "")
	{
		om_test::make_dirs (bin_);
		g_auto (GStrv) folders = g_strsplit (saved_path_.c_str (), ":", -1);
		for (char **folder = folders; *folder != nullptr; folder++) {
			// A PATH entry that is missing or cannot be read gives a null dir, and the loop below
			// passes over it.
			g_autoptr (GDir) dir = g_dir_open (*folder, 0, nullptr);
			for (const char *name; (dir != nullptr) && ((name = g_dir_read_name (dir)) != nullptr);) {
				if (std::find (hidden.begin (), hidden.end (), name) != hidden.end ())
					continue;
				g_autofree char *target = g_build_filename (*folder, name, nullptr);
				const std::string link = bin_ + "/" + name;
				// The folders are visited in PATH order and an existing link is kept, so the first
				// program of a name wins, as in a normal search. With "foo" in both /usr/local/bin
				// and /usr/bin, in that order, the link leads to /usr/local/bin/foo.
				if (g_file_test (target, G_FILE_TEST_IS_EXECUTABLE) && !g_file_test (link.c_str (), G_FILE_TEST_EXISTS))
					(void) symlink (target, link.c_str ());
			}
		}
		g_setenv ("PATH", bin_.c_str (), TRUE);
		update_registered_archives_capabilities ();
	}

	// Restores the PATH before it refreshes the registry, so later tests see the archivers again.
	// The folder and what was installed in it stay behind.
	~HiddenPrograms ()
	{
		g_setenv ("PATH", saved_path_.c_str (), TRUE);
		update_registered_archives_capabilities ();
	}

	// A copy would restore the PATH at its own end, while the original still counts on the hidden
	// programs.
	HiddenPrograms (const HiddenPrograms &) = delete;
	HiddenPrograms &operator= (const HiddenPrograms &) = delete;

	/* A program of that name that runs the real one. */
	void
	install (const std::string &name, const std::string &real_program) const
	{
		// The name has to be one of the hidden ones, as for others the path may already be a link
		// to the system's program. The real program must be given by its full path, found before
		// the hiding, and without a single quote, which would end the quoting in the script.
		const std::string path = bin_ + "/" + name;
		om_test::write_file (path, "#!/bin/sh\nexec '" + real_program + "' \"$@\"\n");
		ASSERT_EQ (g_chmod (path.c_str (), 0755), 0);
	}

private:
	std::string bin_;
	std::string saved_path_;
};

// GDK_BLANK_CURSOR stands here for "no cursor set", the state of a window that is not busy; a
// window not yet realized gives the same value.
GdkCursorType
cursor_type (OmWindow *window)
{
	GdkWindow *gdk_window = gtk_widget_get_window (GTK_WIDGET (window));
	GdkCursor *cursor = (gdk_window != nullptr) ? gdk_window_get_cursor (gdk_window) : nullptr;
	return (cursor != nullptr) ? gdk_cursor_get_cursor_type (cursor) : GDK_BLANK_CURSOR;
}

class PackageInstallerTest : public om_test::WindowFixture {
protected:
	static void
	SetUpTestSuite ()
	{
		// The bus comes first because the application keeps its session connection to the end and
		// the fake needs the bus's address to connect.
		bus = om_test::start_private_session_bus ();

		set_up_window_suite ("org.tenvo.Ombrix.Test.PackageInstaller");
		packagekit.start (g_test_dbus_get_bus_address (bus));
	}

	static void
	TearDownTestSuite ()
	{
		packagekit.stop ();
		tear_down_window_suite ();
		/* The application, never run, keeps its session bus to the end: the
		 * bus is stopped without waiting for that connection to go, and the
		 * object that would wait for it on disposal is kept. */
		g_autoptr (GDBusConnection) session = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
		// The shared session connection ends the process by default when its bus goes away.
		// Without this, stopping the bus below would kill the test program.
		if (session != nullptr)
			g_dbus_connection_set_exit_on_close (session, FALSE);
		g_test_dbus_stop (bus);
	}

	void
	SetUp () override
	{
		WindowFixture::SetUp ();
		packagekit.reset ();
		/* No package-name file unless a test writes one. */
		g_setenv ("OMBRIX_DATADIR", (tmp / "data").c_str (), TRUE);
	}

	void
	TearDown () override
	{
		// The windows go first, so the late answer to a held call finds no window left to act on.
		WindowFixture::TearDown ();
		packagekit.let_go ();
	}

	// Needs the real arj, so it has to be called before HiddenPrograms takes it off the PATH. It
	// runs inside the source folder so that the archive stores plain "f.txt".
	std::string
	make_arj ()
	{
		const std::string source = tmp / "src-arj";
		om_test::make_dirs (source);
		om_test::write_file (source + "/f.txt", "installed at last");
		om_test::run_ok ({ "arj", "a", tmp / "a.arj", "f.txt" }, source);
		return tmp / "a.arj";
	}

	/* Every message dialog gets its answer: the question "yes" unless told
	 * otherwise, the others are closed. */
	static std::function<int (GtkDialog *)>
	answering (Strings &messages, int question_response = GTK_RESPONSE_YES)
	{
		// Keeps a reference to messages, which must therefore outlive the answerer; the tests
		// declare it first. Each entry is "main text | secondary text", and the tests split it at
		// the first " | ", skipping three characters. A dialog of another kind gets
		// GTK_RESPONSE_NONE, which leaves it open.
		return [&messages, question_response] (GtkDialog *dialog) -> int {
			if (!GTK_IS_MESSAGE_DIALOG (dialog))
				return GTK_RESPONSE_NONE;
			const std::string text = dialog_text (GTK_WIDGET (dialog));
			messages.push_back (text + " | " + dialog_text (GTK_WIDGET (dialog), "secondary-text"));
			return (text == QUESTION) ? question_response : GTK_RESPONSE_CLOSE;
		};
	}

	/* A batch that loads the archive and quits, as the command line makes it. */
	static OmWindow *
	start_load_batch (OmWindow *window, const std::string &archive, bool progress_dialog)
	{
		// Decides whether the batch may ask the user: without the progress dialog a missing
		// program is reported through the batch's error and no question appears.
		om_window_use_progress_dialog (window, progress_dialog);
		om_window_batch_new (window, "Extract archive");
		om_window_batch_append_action (window, OM_BATCH_ACTION_LOAD, g_file_new_for_path (archive.c_str ()), g_object_unref);
		om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
		om_window_batch_start (window);
		return window;
	}

	static GTestDBus *bus;
	static FakePackageKit packagekit;
};

GTestDBus *PackageInstallerTest::bus = nullptr;
FakePackageKit PackageInstallerTest::packagekit;

/* The names sent */

TEST_F (PackageInstallerTest, EachNameOfTheBackendIsSentAsThePackageFileNamesIt)
{
	const std::string rar = tmp / "a.rar";
	// The length is given because the signature ends in a zero byte: four letters and three bytes
	// make 7. Without it the string would stop before the zero. The two files below need their
	// lengths for the same reason.
	om_test::write_file (rar, std::string ("Rar!\x1a\x07\x00", 7) + std::string (40, 'x'));
	const std::string gz = tmp / "a.gz";
	om_test::write_file (gz, std::string ("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string (40, '\0'));
	const std::string lzh = tmp / "a.lzh";
	om_test::write_file (lzh, std::string ("\x20\x00-lh5-", 7) + std::string (40, '\0'));
	const char *source_dir = g_getenv ("OMBRIX_TEST_SOURCE_DIR");
	ASSERT_NE (source_dir, nullptr);
	const std::string shipped_data = std::string (source_dir) + "/../data";

	const struct {
		const char *description;
		std::string archive;
		// The doubled backslashes put the two-character escapes \t and \s into the file, the
		// key-file notation for a tab and a space. Blanks written this way survive the parsing of
		// the line and reach the program as part of the value.
		const char *matches;     /* the package-name file, NULL for none */
		std::string data_dir;    /* empty: the test's own */
		// Compared as a list, so the order counts as well as the names.
		Strings     sent;
	} cases[] = {
		{ "two names, both mapped", rar, "[Package Matches]\nrar=rar-nonfree\nunrar=unrar-free\n", "", { "rar-nonfree", "unrar-free" } },
		{ "one name mapped, the blanks around its value dropped", rar, "[Package Matches]\nunrar = \\t unrar-free \\s\n", "", { "rar", "unrar-free" } },
		{ "a value of only blanks keeps the backend's name", rar, "[Package Matches]\nrar=   \nunrar=\\s\\t\\s\n", "", { "rar", "unrar" } },
		{ "a file without the group changes nothing", rar, "[Other]\nrar=other\n", "", { "rar", "unrar" } },
		{ "a missing file changes nothing", rar, nullptr, "", { "rar", "unrar" } },
		/* shared-mime-info calls it application/gzip, the registry x-gzip. */
		{ "a type known by a newer name", gz, nullptr, "", { "gzip" } },
		{ "the file shipped for Debian", lzh, nullptr, shipped_data, { "lhasa" } },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		packagekit.reset ();
		const std::string data_dir = c.data_dir.empty () ? tmp / "data" : c.data_dir;
		// Only the test's own folder is wiped and rewritten; the shipped one must never be
		// touched. Without the wipe, the case of the missing file would still read the file of the
		// case before it.
		if (c.data_dir.empty ()) {
			om_test::run_ok ({ "rm", "-rf", data_dir });
			if (c.matches != nullptr) {
				om_test::make_dirs (data_dir);
				om_test::write_file (data_dir + "/packages.match", c.matches);
			}
		}
		g_setenv ("OMBRIX_DATADIR", data_dir.c_str (), TRUE);

		OmWindow *window = new_window ();
		// The window must have its X window by the time of the request, since its id is sent along
		// and compared below.
		om_test::run_main_loop_until ([window] { return gtk_widget_get_mapped (GTK_WIDGET (window)); });
		Strings messages;
		om_test::DialogAnswerer answerer (answering (messages));
		g_autoptr (GFile) file = g_file_new_for_path (c.archive.c_str ());
		dlg_package_installer (window, file, OM_ACTION_LOADING_ARCHIVE, nullptr);
		// Both conditions are needed. The cursor is unset before the request as well, so alone it
		// would end the wait too early; the recorded call alone would end it before the reply has
		// been handled.
		om_test::run_main_loop_until ([&] { return !packagekit.calls ().empty () && (cursor_type (window) == GDK_BLANK_CURSOR); });

		const auto calls = packagekit.calls ();
		ASSERT_EQ (calls.size (), 1u);
		const auto &call = calls[0];
		EXPECT_EQ (call.packages, c.sent);
		EXPECT_EQ (call.options, "hide-confirm-search,hide-finished,hide-warning");
		EXPECT_EQ (call.xid, gdk_x11_window_get_xid (gtk_widget_get_window (GTK_WIDGET (window))));
		ASSERT_EQ (messages.size (), 1u) << "only the question, nothing reported after the installation";
		EXPECT_EQ (messages[0].substr (0, messages[0].find (" | ")), QUESTION);
		gtk_widget_destroy (GTK_WIDGET (window));
	}
}

TEST_F (PackageInstallerTest, TheQuestionNamesTheTypeAndCancelLeavesTheWindowAsAFailedOpenWould)
{
	SKIP_UNLESS_PROGRAM ("arj");
	const std::string archive = make_arj ();
	HiddenPrograms hidden (tmp / "bin", ARJ_PROGRAMS);

	/* Interactive: the window is left without an archive, nothing is reported. */
	{
		Strings messages;
		om_test::DialogAnswerer answerer (answering (messages, GTK_RESPONSE_NO));
		OmWindow *window = new_window ();
		om_window_archive_open (window, tmp.file ("a.arj"), GTK_WINDOW (window));
		om_test::run_main_loop_until ([&] { return !messages.empty (); });
		// The question has been seen at this point but the answer still has to take effect. Going
		// idle and emptying the main loop gives an unwanted second message or request the time to
		// show up.
		wait_until_idle (window);
		while (g_main_context_iteration (nullptr, FALSE))
			;

		EXPECT_EQ (messages, (Strings { std::string (QUESTION) + " | There is no command installed for ARJ archive files.\n"
						"Do you want to search for a command to open this file?" }));
		EXPECT_TRUE (packagekit.calls ().empty ());
		EXPECT_FALSE (om_window_archive_is_present (window));
		EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), "Cofferon");
		EXPECT_EQ (window->priv->current_action.type, OM_BATCH_ACTION_NONE) << "nothing left to repeat";
		gtk_widget_destroy (GTK_WIDGET (window));
	}

	/* A batch ends, as stopped. */
	{
		Strings messages;
		om_test::DialogAnswerer answerer (answering (messages, GTK_RESPONSE_NO));
		// The batch destroys its window by itself; the reference taken here keeps the object valid
		// until the end of the scope.
		g_autoptr (OmWindow) window = OM_WINDOW (g_object_ref (track (om_window_new ())));
		om_test::BatchRun run;
		om_test::watch_batch (window, &run);
		start_load_batch (window, archive, true);
		om_test::run_main_loop_until ([&] { return run.destroyed; });

		EXPECT_EQ (messages.size (), 1u) << "the question alone";
		EXPECT_EQ (run.ready, 1);
		EXPECT_EQ (run.ready_error, "The operation was stopped.");
		EXPECT_TRUE (packagekit.calls ().empty ());
	}
}

/* The installation's end */

TEST_F (PackageInstallerTest, AnInstallationRepeatsTheOperationWithTheProgramJustInstalled)
{
	SKIP_UNLESS_PROGRAM ("arj");
	// Looked up before the hiding, after which the search would find nothing.
	g_autofree char *real_arj = g_find_program_in_path ("arj");
	const std::string archive = make_arj ();

	for (const bool batch : { false, true }) {
		SCOPED_TRACE (batch ? "batch" : "interactive");
		packagekit.reset ();
		// Each pass has its own folder: the first leaves an installed arj in "bin", and a second
		// pass there would open the archive without asking.
		HiddenPrograms hidden (tmp / (batch ? "bin-batch" : "bin"), ARJ_PROGRAMS);
		// The function refers to this pass's objects and stays stored in the fake; the reset at
		// the start of the next pass or test drops it before they could be used again.
		packagekit.set_answer (Answer::INSTALLED, [&hidden, &real_arj] { hidden.install ("arj", real_arj); });
		Strings messages;
		om_test::DialogAnswerer answerer (answering (messages));

		if (!batch) {
			OmWindow *window = new_window ();
			om_window_archive_open (window, tmp.file ("a.arj"), GTK_WINDOW (window));
			// The archive can be present while work on it still goes on, so the wait also asks for
			// an activity count of zero before the file names are read.
			om_test::run_main_loop_until ([&] { return om_window_archive_is_present (window) && (window->priv->activity_ref == 0); }, 60000);
			EXPECT_EQ (names (window), (Strings { "f.txt" }));
			// Shows that the operation was repeated with the backend of the program just
			// installed.
			EXPECT_STREQ (G_OBJECT_TYPE_NAME (window->archive), "OmCommandArj");
			gtk_widget_destroy (GTK_WIDGET (window));
		}
		else {
			g_autoptr (OmWindow) window = OM_WINDOW (g_object_ref (track (om_window_new ())));
			om_test::BatchRun run;
			om_test::watch_batch (window, &run);
			start_load_batch (window, archive, true);
			om_test::run_main_loop_until ([&] { return run.destroyed; }, 60000);
			ASSERT_FALSE (run.loaded.empty ());
			// Only the last load counts, as the repeated operation is the one that has to succeed.
			EXPECT_EQ (run.loaded.back (), "a.arj ok");
			EXPECT_EQ (run.ready, 1);
			EXPECT_EQ (run.ready_error, "");
		}

		const auto calls = packagekit.calls ();
		ASSERT_EQ (calls.size (), 1u);
		EXPECT_EQ (calls[0].packages, (Strings { "arj" }));
		EXPECT_EQ (messages.size (), 1u) << "the question alone";
	}
}

TEST_F (PackageInstallerTest, AnInstallationThatDoesNotHappenEndsTheOperation)
{
	SKIP_UNLESS_PROGRAM ("arj");
	const std::string archive = make_arj ();
	HiddenPrograms hidden (tmp / "bin", ARJ_PROGRAMS);

	// The error has three meanings: null expects no dialog after the question, a text expects
	// exactly that text after the common introduction, and an empty string expects some text whose
	// wording is left to the bus. GDBus builds the given texts as "GDBus.Error:", the error's
	// name, ": " and the message.
	const struct {
		const char *description;
		Answer      answer;
		bool        service;   /* on the bus */
		bool        batch;
		const char *error;     /* the error dialog's details, NULL for none */
	} cases[] = {
		{ "cancelled in the installer", Answer::CANCELLED_BY_USER, true, false, nullptr },
		{ "cancelled in the installer, in a batch", Answer::CANCELLED_BY_USER, true, true, nullptr },
		{ "failed in the installer", Answer::FAILED, true, false,
		  "GDBus.Error:org.freedesktop.Packagekit.Modify.Failed: No package provides it" },
		{ "failed in the installer, in a batch", Answer::FAILED, true, true,
		  "GDBus.Error:org.freedesktop.Packagekit.Modify.Failed: No package provides it" },
		{ "no installer on the bus", Answer::INSTALLED, false, false, "" },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		packagekit.reset ();
		packagekit.set_answer (c.answer);
		if (!c.service)
			packagekit.own (false);
		Strings messages;
		om_test::DialogAnswerer answerer (answering (messages));

		g_autoptr (OmWindow) window = OM_WINDOW (g_object_ref (track (om_window_new ())));
		om_test::BatchRun run;
		om_test::watch_batch (window, &run);
		if (c.batch)
			start_load_batch (window, archive, true);
		else {
			gtk_widget_show (GTK_WIDGET (window));
			om_window_archive_open (window, tmp.file ("a.arj"), GTK_WINDOW (window));
		}
		// One message for the question and a second for the error report, if one is expected.
		const size_t expected_messages = (c.error != nullptr) ? 2 : 1;
		/* An interactive window forgets the operation once it has ended. */
		om_test::run_main_loop_until ([&] {
			return (messages.size () == expected_messages)
			       && (c.batch ? run.destroyed : (window->priv->current_action.type == OM_BATCH_ACTION_NONE));
		});
		// Lets a surplus dialog appear before the messages are counted.
		while (g_main_context_iteration (nullptr, FALSE))
			;

		EXPECT_EQ (packagekit.calls ().size (), c.service ? 1u : 0u);
		ASSERT_EQ (messages.size (), expected_messages) << "the question, and an error only for a failure";
		if (c.error != nullptr) {
			const std::string &report = messages[1];
			EXPECT_EQ (report.substr (0, report.find (" | ")), "Could not open “a.arj”");
			const std::string details = report.substr (report.find (" | ") + 3);
			EXPECT_EQ (details.substr (0, strlen (INTERNAL_ERROR)), INTERNAL_ERROR);
			if (*c.error != '\0')
				EXPECT_EQ (details.substr (strlen (INTERNAL_ERROR)), c.error);
			else
				EXPECT_GT (details.size (), strlen (INTERNAL_ERROR)) << "the bus's own words follow";
		}
		if (c.batch) {
			EXPECT_EQ (run.ready, 1);
			const std::string stopped = "The operation was stopped.";
			if (c.error != nullptr)
				EXPECT_NE (run.ready_error.find (c.error), std::string::npos) << "the batch ends with the failure: " << run.ready_error;
			else
				EXPECT_EQ (run.ready_error, stopped);
		}
		else {
			EXPECT_FALSE (om_window_archive_is_present (window));
			EXPECT_EQ (cursor_type (window), GDK_BLANK_CURSOR);
			gtk_widget_destroy (GTK_WIDGET (window));
		}
		// The fake is shared by the suite, so it takes its name back for whatever runs next.
		if (!c.service)
			packagekit.own (true);
	}
}

TEST_F (PackageInstallerTest, ATypeWithoutPackagesOrAFileThatCannotBeReadIsReported)
{
	om_test::write_file (tmp / "garbage.xyz", std::string (64, '\x01'));
	make_tar ("a.tar", { { "a.txt", "a" } });

	const struct {
		const char *name;
		const char *details;   /* NULL: the system's words */
	} cases[] = {
		{ "garbage.xyz", "Archive type not supported." },
		/* Its backend needs nothing installed. */
		{ "a.tar", "Archive type not supported." },
		{ "missing.arj", nullptr },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE (c.name);
		Strings messages;
		om_test::DialogAnswerer answerer (answering (messages));
		OmWindow *window = new_window ();
		g_autoptr (GFile) file = tmp.file (c.name);
		// Called directly with the extracting action instead of the loading one: the heading
		// checked below speaks of extracting, which shows that it follows the action passed in.
		dlg_package_installer (window, file, OM_ACTION_EXTRACTING_FILES, nullptr);
		om_test::run_main_loop_until ([&] { return !messages.empty (); });

		ASSERT_EQ (messages.size (), 1u);
		const std::string details = messages[0].substr (messages[0].find (" | ") + 3);
		EXPECT_EQ (messages[0].substr (0, messages[0].find (" | ")), "An error occurred while extracting files.");
		if (c.details != nullptr)
			EXPECT_EQ (details, c.details);
		else
			EXPECT_NE (details.find ("No such file"), std::string::npos) << details;
		EXPECT_TRUE (packagekit.calls ().empty ());
		gtk_widget_destroy (GTK_WIDGET (window));
	}
}

TEST_F (PackageInstallerTest, ABatchWithoutProgressDialogAsksNobodyAndReportsTheType)
{
	SKIP_UNLESS_PROGRAM ("arj");
	const std::string archive = make_arj ();
	HiddenPrograms hidden (tmp / "bin", ARJ_PROGRAMS);
	Strings messages;
	// No dialog is expected, but should one appear, it is recorded and closed, and the check at
	// the end names the cause.
	om_test::DialogAnswerer answerer (answering (messages));

	g_autoptr (OmWindow) window = OM_WINDOW (g_object_ref (track (om_window_new ())));
	om_test::BatchRun run;
	om_test::watch_batch (window, &run);
	start_load_batch (window, archive, false);
	om_test::run_main_loop_until ([&] { return run.destroyed; });

	EXPECT_EQ (run.ready, 1);
	EXPECT_EQ (run.ready_error, "Archive type not supported.");
	EXPECT_TRUE (messages.empty ()) << "no dialog for a caller on the bus";
	EXPECT_TRUE (packagekit.calls ().empty ());
}

TEST_F (PackageInstallerTest, AWindowClosedDuringTheRequestIsLetGoWithoutAReport)
{
	SKIP_UNLESS_PROGRAM ("arj");
	make_arj ();
	HiddenPrograms hidden (tmp / "bin", ARJ_PROGRAMS);

	for (const bool while_installing : { false, true }) {
		SCOPED_TRACE (while_installing ? "while installing" : "while asking");
		packagekit.reset ();
		packagekit.set_answer (Answer::NEVER);
		Strings messages;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			if (!GTK_IS_MESSAGE_DIALOG (dialog))
				return GTK_RESPONSE_NONE;
			messages.push_back (dialog_text (GTK_WIDGET (dialog)));
			// While asking, GTK_RESPONSE_NONE leaves the question open, so the window is destroyed
			// underneath it. While installing, "yes" sends the request, which the fake then holds.
			return while_installing ? GTK_RESPONSE_YES : GTK_RESPONSE_NONE;
		});

		OmWindow *window = new_window ();
		bool destroyed = false;
		g_signal_connect (window, "destroy", G_CALLBACK (+[] (GtkWidget *, gpointer data) { *static_cast<bool *> (data) = true; }), &destroyed);
		om_window_archive_open (window, tmp.file ("a.arj"), GTK_WINDOW (window));
		if (while_installing) {
			// Waits for the request to reach the fake, so that the window is closed with a call
			// truly pending.
			om_test::run_main_loop_until ([&] { return packagekit.holding (); });
			EXPECT_EQ (cursor_type (window), GDK_WATCH) << "busy while the installer works";
		}
		else
			om_test::run_main_loop_until ([&] { return !messages.empty (); });

		gtk_widget_destroy (GTK_WIDGET (window));
		EXPECT_TRUE (destroyed);
		// A single pass ends as soon as nothing is ready. Several passes also catch events that
		// arrive a little later, such as a cancelled call reporting back.
		for (int i = 0; i < 20; i++)
			while (g_main_context_iteration (nullptr, FALSE))
				;
		EXPECT_EQ (messages, (Strings { QUESTION })) << "nothing reported for a window that is gone";
		EXPECT_EQ (find_message_dialog (), nullptr) << "the question goes with its window";
		/* The fixture checks that the window is finalized. */
	}
}

} // namespace
