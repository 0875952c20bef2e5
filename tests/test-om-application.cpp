/*
 * Tests the ombrix application in two ways: as a launched program whose output and exit status are
 * captured, and as an application object run inside the test process. The process-only tests take
 * the display and the session bus away, which leaves the launched process to answer by itself. The
 * fixture starts a private bus and runs a primary instance in the test's own main loop, so waiting
 * for a launched process also serves the command line it forwards. A class-wide "command-line"
 * handler reaches the running test through a static pointer, counts what was handled and lets the
 * test inspect the windows at once. The menu tests reuse this under another application id and
 * compare actions, settings and dialogs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <vector>
#include "om-application.h"
#include "om-application-service.h"
#include "om-enum-types.h"
#include "om-init.h"
#include "om-window.h"
#include "test-support.h"
#include "window-test-support.h"

namespace {

// The exit status stays -1 when the process could not be started, did not end in time or was
// killed by a signal. It therefore matches none of the statuses 0, 1 and 2 that the tests expect.
struct Launch {
	int exit_status = -1;
	std::string out;
	std::string err;
};

const char *
ombrix_program ()
{
	const char *program = g_getenv ("OMBRIX_PROGRAM");
	// A non-fatal check, because the fatal ASSERT macros can only be used in functions that return
	// void.
	EXPECT_NE (program, nullptr) << "OMBRIX_PROGRAM is not set";
	return program;
}

GSubprocess *
spawn_ombrix (GSubprocessLauncher *launcher, const std::vector<std::string> &args)
{
	// The array borrows the character data of args, so args must stay unchanged until the spawn
	// call has returned.
	std::vector<const char *> argv = { ombrix_program () };
	for (const auto &arg : args)
		argv.push_back (arg.c_str ());
	// The spawn function takes no count; the null pointer ends the list.
	argv.push_back (nullptr);

#if defined (__SANITIZE_ADDRESS__)
	/* The application code is leak-checked in the test process; in the
	 * program, the toolkit's caches alone would be reported. */
	const std::string asan_options = std::string (g_getenv ("ASAN_OPTIONS") != nullptr ? g_getenv ("ASAN_OPTIONS") : "") + ":detect_leaks=0";
	// The setting is appended because the sanitizer lets a later option override an earlier one:
	// "verbosity=1" becomes "verbosity=1:detect_leaks=0". With the variable unset, the leading
	// colon is just an empty entry.
	g_subprocess_launcher_setenv (launcher, "ASAN_OPTIONS", asan_options.c_str (), TRUE);
#endif
	g_autoptr (GError) error = nullptr;
	GSubprocess *process = g_subprocess_launcher_spawnv (launcher, argv.data (), &error);
	// The streamed text is evaluated only when the check fails, so error is not dereferenced after
	// a successful spawn, where it is null.
	EXPECT_NE (process, nullptr) << error->message;
	return process;
}

Launch
finish_launch (GSubprocess *process, GAsyncResult *result)
{
	Launch launch;
	g_autofree char *out = nullptr;
	g_autofree char *err = nullptr;
	g_autoptr (GError) error = nullptr;
	// Completes the communicate call begun by the caller. On failure the default Launch is
	// returned with its status of -1, so the caller's own status check fails too.
	if (!g_subprocess_communicate_utf8_finish (process, result, &out, &err, &error)) {
		ADD_FAILURE () << error->message;
		return launch;
	}
	launch.out = out != nullptr ? out : "";
	launch.err = err != nullptr ? err : "";
	// The exit status may be asked for only after a normal exit; death by a signal is reported as
	// -1 instead.
	launch.exit_status = g_subprocess_get_if_exited (process) ? g_subprocess_get_exit_status (process) : -1;
	return launch;
}

/* Runs the program with neither display nor session bus: what it answers
 * then is answered without contacting an instance. */
Launch
run_alone (const std::vector<std::string> &args)
{
	g_autoptr (GSubprocessLauncher) launcher = g_subprocess_launcher_new (
		(GSubprocessFlags) (G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
	// G_DEBUG goes too, since it can make GLib abort on a warning and so change the exit status
	// under test.
	for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "G_DEBUG" })
		g_subprocess_launcher_unsetenv (launcher, name);
	/* Where an autolaunched bus would be looked for. */
	g_subprocess_launcher_setenv (launcher, "XDG_RUNTIME_DIR", "/nonexistent", TRUE);

	g_autoptr (GSubprocess) process = spawn_ombrix (launcher, args);
	if (process == nullptr)
		return {};
	// The waiter receives the callback's result, so it has to live until wait has returned; the
	// process is finished in the same statement for that reason.
	om_test::AsyncWaiter waiter;
	g_subprocess_communicate_utf8_async (process, nullptr, nullptr, om_test::AsyncWaiter::callback, &waiter);
	return finish_launch (process, waiter.wait ());
}

/* Handled in the launching process */

TEST (OmApplicationLocal, VersionIsPrintedWithoutAnInstance)
{
	// The last case puts an unknown option before --version and a file after it: neither may keep
	// the version from being printed.
	const std::vector<std::vector<std::string>> command_lines = {
		{ "--version" },
		{ "-v" },
		{ "--no-such-option", "--version", "archive.zip" },
	};
	for (const auto &args : command_lines) {
		const Launch launch = run_alone (args);
		EXPECT_EQ (launch.exit_status, 0) << args[0] << "\n" << launch.err;
		// The pattern starts at the first character and ends at the newline of the first line, so
		// a warning before the version or a second line of text fails the test.
		EXPECT_TRUE (g_regex_match_simple ("^ombrix " PACKAGE_VERSION ", [^\n]+\n$", launch.out.c_str (), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
			<< "output of " << args[0] << ": " << launch.out;
	}
}

TEST (OmApplicationLocal, BadOptionsFailWithoutAnInstance)
{
	for (const char *option : { "--add-to", "--extract-to", "--default-dir" }) {
		const Launch launch = run_alone ({ option });
		// Status 2 means a usage error and is distinct from 1, which the help text gives to an
		// action that failed or was stopped.
		EXPECT_EQ (launch.exit_status, 2) << option;
		/* A usage message as command-line programs give one, not a logged critical. */
		EXPECT_EQ (launch.err.rfind (std::string ("ombrix: Missing argument for ") + option + "\n", 0), 0u) << option << ": " << launch.err;
		EXPECT_NE (launch.err.find ("“ombrix --help”"), std::string::npos) << option << ": " << launch.err;
		EXPECT_EQ (launch.err.find ("CRITICAL"), std::string::npos) << option << ": " << launch.err;
		EXPECT_EQ (launch.out, "") << option;
	}
}

/* In a batch, what reads as an unknown option would be a file left out
 * without a word: a usage error, before anything runs.  Elsewhere unknown
 * options are ignored as before. */
TEST (OmApplicationLocal, UnknownOptionsInABatchAreUsageErrors)
{
	// The unknown word stands after a file, before one, and with a space inside. "-x y" has to be
	// reported whole, not cut at the space or reduced to one letter.
	const std::vector<std::vector<std::string>> command_lines = {
		{ "--add-to=new.tar.gz", "ok.txt", "-missing" },
		{ "--add-to=new.tar.gz", "-x y", "ok.txt" },
		{ "--extract-to=out", "a.zip", "-zz" },
		{ "--extract-here", "--no-such-option", "a.zip" },
	};
	for (const auto &args : command_lines) {
		const Launch launch = run_alone (args);
		// Picks the word that the message must name. For "ok.txt", "-missing" the second word has
		// no dash, so args[2] is taken; for "-x y", "ok.txt" it is args[1].
		const std::string &unknown = (args[1] == "--no-such-option") ? args[1] : args[1].starts_with ('-') ? args[1] : args[2];
		EXPECT_EQ (launch.exit_status, 2) << args[0] << " " << unknown << "\n" << launch.err;
		// Searching backwards from position 0 can match only at position 0, so this tests for a
		// prefix: nothing may be printed before the message.
		EXPECT_EQ (launch.err.rfind ("ombrix: Unknown option " + unknown + "\n", 0), 0u) << launch.err;
		EXPECT_NE (launch.err.find ("go after “--”"), std::string::npos) << launch.err;
	}
}

TEST (OmApplicationLocal, HelpDescribesTheOptions)
{
	const Launch launch = run_alone ({ "--help" });
	EXPECT_EQ (launch.exit_status, 0);
	// The phrases are looked up one by one, so the layout and order of the help text may change
	// without breaking the test.
	for (const char *text : { "— Create and modify an archive",
				  "-h, --extract-here",
				  "Extract the contents of the archives in the archive folder and quit the program",
				  "--add-to=ARCHIVE",
				  "--default-dir=FOLDER",
				  "Exit status:",
				  "1  an action failed or was stopped" })
		EXPECT_NE (launch.out.find (text), std::string::npos) << text << " missing in:\n" << launch.out;
}

/* Installed data */

TEST (OmApplicationData, SchemaEnumerationsMatchTheRegisteredOnes)
{
	struct EnumKey {
		const char *schema;
		const char *key;
		GType       type;
	};
	const EnumKey keys[] = {
		{ "org.tenvo.Ombrix.Listing", "list-mode", OM_TYPE_WINDOW_LIST_MODE },
		{ "org.tenvo.Ombrix.Listing", "sort-type", GTK_TYPE_SORT_TYPE },
		{ "org.tenvo.Ombrix.General", "compression-level", OM_TYPE_COMPRESSION },
	};
	for (const auto &key : keys) {
		g_autoptr (GSettings) settings = g_settings_new (key.schema);
		g_autoptr (GEnumClass) enum_class = static_cast<GEnumClass *> (g_type_class_ref (key.type));
		// Goes from the registered type to the schema: a number is stored and read back as text.
		// GTK_SORT_ASCENDING, for example, is stored as 0 and has to come back as "ascending". A
		// value missing from the schema or a nick spelled differently fails here.
		for (guint i = 0; i < enum_class->n_values; i++) {
			const GEnumValue &value = enum_class->values[i];
			EXPECT_TRUE (g_settings_set_enum (settings, key.key, value.value)) << key.key << " " << value.value_nick;
			g_autofree char *nick = g_settings_get_string (settings, key.key);
			EXPECT_STREQ (nick, value.value_nick) << key.key << " = " << value.value;
		}
	}
}

TEST (OmApplicationData, DesktopEntryNamesEveryReadableType)
{
	/* The entry as installed: its list is made from the registry at build time. */
	g_autofree char *path = g_build_filename (g_getenv ("OMBRIX_BUILD_DATA_DIR"), "org.tenvo.Ombrix.desktop", nullptr);
	g_autoptr (GKeyFile) desktop = g_key_file_new ();
	g_autoptr (GError) error = nullptr;
	ASSERT_TRUE (g_key_file_load_from_file (desktop, path, G_KEY_FILE_NONE, &error)) << error->message;
	// The list is split at its semicolons, and the order of the entries is kept for the comparison
	// at the end.
	g_auto (GStrv) listed = g_key_file_get_string_list (desktop, "Desktop Entry", "MimeType", nullptr, &error);
	ASSERT_NE (listed, nullptr) << error->message;

	/* Every known type that some backend reads once its programs are installed. */
	initialize_data ();
	// Built in the order of mime_type_desc, whose end is marked by an entry with a null type.
	std::vector<std::string> readable;
	for (int i = 0; mime_type_desc[i].mime_type != nullptr; i++)
		for (guint j = 0; j < Registered_Archives->len; j++)
			if (om_registered_archive_get_potential_capabilities (static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, j)),
									     mime_type_desc[i].mime_type) & OM_ARCHIVE_CAN_READ) {
				readable.emplace_back (mime_type_desc[i].mime_type);
				// One backend that can read the type is enough. Without the break, a type read by
				// two backends would be listed twice and the comparison would fail.
				break;
			}
	// Guards the comparison below: two lists that are both empty or nearly so would otherwise
	// agree.
	EXPECT_GT (readable.size (), 40u);
	// Compares whole vectors, so a different order or a duplicate in the desktop entry fails as
	// well as a missing type.
	EXPECT_EQ (std::vector<std::string> (listed, listed + g_strv_length (listed)), readable);
}

/* The primary instance runs in the test process, on a private session bus;
 * the launches are real processes of the program on the same bus. */
class OmApplicationTest : public OmTest {
public:
	static void SetUpTestSuite ()
	{
		// Unlike gtk_init, this returns when there is no display instead of ending the process,
		// which leaves SetUp the chance to skip the tests.
		gtk_init_check (nullptr, nullptr);
		bus = om_test::start_private_session_bus ();

		/* A look at the instance right after each command line, before its
		 * main loop runs again. */
		static bool overridden = false;
		// A derived fixture inherits this function, so it runs once per suite and starts a new bus
		// for each. The handler belongs to the class, which outlives the suites, and GObject
		// refuses a second override for the same type with a warning.
		if (!overridden) {
			/* Overriding works on a class that exists already. */
			g_type_class_unref (g_type_class_ref (OM_TYPE_APPLICATION));
			// The plus sign turns the lambda into a plain function pointer, as G_CALLBACK needs;
			// this works because the lambda captures nothing and finds its test through current.
			g_signal_override_class_handler ("command-line", OM_TYPE_APPLICATION, G_CALLBACK (+[] (GApplication *application, GApplicationCommandLine *command_line) {
				int status = 0;
				// Runs the application's own handling first and stores its result, which is passed
				// on unchanged below, so the launched process still gets its real status.
				g_signal_chain_from_overridden_handler (application, command_line, &status);
				if (current != nullptr) {
					// Counted after the handling, so a test that waits for the count knows that
					// the command line has already had its immediate effect.
					current->handled_command_lines++;
					if (current->after_command_line)
						current->after_command_line ();
				}
				return status;
			}));
		}
		overridden = true;
	}

	static void TearDownTestSuite ()
	{
		// Stops the daemon and waits for the process-wide bus connection to be finalized, so that
		// the next suite does not pick up a connection to a dead bus. A leaked reference to the
		// connection would show here.
		g_test_dbus_down (bus);
		g_clear_object (&bus);
	}

	void SetUp () override
	{
		if (gdk_display_get_default () == nullptr)
			GTEST_SKIP () << "no display";
	}

	/* Runs body in the main loop of a primary instance that the test
	 * process starts with "ombrix --service" (the program's own id by
	 * default); the instance ends when body has returned. */
	void run_primary (const std::function<void ()> &body, const char *application_id = "org.tenvo.Ombrix")
	{
		g_autoptr (GtkApplication) application = GTK_APPLICATION (g_object_new (OM_TYPE_APPLICATION,
			"application-id", application_id,
			"flags", G_APPLICATION_HANDLES_COMMAND_LINE,
			nullptr));
		// Both pointers are set before the application runs, because the handler can be called as
		// soon as the first command line is processed. The reference itself stays with the local
		// variable.
		app = application;
		current = this;

		// Holds references to locals of this function, which is fine because g_application_run
		// below does not return until the idle callback has dropped the hold.
		struct Run {
			const std::function<void ()> &body;
			OmApplicationTest *test;
		} run { body, this };
		// Keeps the application alive without a window. The matching release is the last step of
		// the idle callback.
		g_application_hold (G_APPLICATION (app));
		// An idle source is dispatched from the running main loop, so body starts after the
		// application has registered and can iterate the loop itself while it waits.
		g_idle_add (+[] (gpointer data) {
			auto run = static_cast<Run *> (data);
			// A remote instance would forward its work to the other process, and the checks of
			// body would then look at an application that does nothing.
			if (g_application_get_is_remote (G_APPLICATION (run->test->app)))
				ADD_FAILURE () << "another instance owns the name";
			else {
				// Takes the primary's own "--service" start out of the count, so that body counts
				// just the launches it makes.
				run->test->handled_command_lines = 0;
				// A failed ASSERT inside body returns from body alone; the cleanup below still
				// runs and the main loop still ends.
				run->body ();
			}
			// An open window keeps a GtkApplication running, so whatever body left behind has to
			// go before the hold is released.
			run->test->destroy_windows ();
			/* Started for the service alone, it would wait for calls. */
			om_application_end_service_wait (G_APPLICATION (run->test->app));
			g_application_release (G_APPLICATION (run->test->app));
			return G_SOURCE_REMOVE;
		}, &run);

		const char *argv[] = { "ombrix", "--service", nullptr };
		// The count of 2 leaves out the null pointer that ends argv.
		EXPECT_EQ (g_application_run (G_APPLICATION (app), 2, const_cast<char **> (argv)), 0);
		current = nullptr;
		app = nullptr;
	}

	/* A second process of the program, running. */
	struct Running {
		GSubprocess          *process = nullptr;
		// The pending callback keeps the address of this member, so the object must stay in place
		// until the process has ended. That is why copying is deleted and the object is handed
		// around in a unique_ptr.
		om_test::AsyncWaiter  ended;

		Running () = default;
		Running (const Running &) = delete;
		Running &operator= (const Running &) = delete;
		// Gives up the reference but does not stop the process; finish does that when it has to.
		~Running () { g_clear_object (&process); }
	};

	/* Starts a second process of the program in cwd (the test folder by default). */
	std::unique_ptr<Running> start_launch (const std::vector<std::string> &args, const std::string &cwd = {})
	{
		auto running = std::make_unique<Running> ();
		g_autoptr (GSubprocessLauncher) launcher = g_subprocess_launcher_new (
			(GSubprocessFlags) (G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
		// The working directory is what relative file names on the command line refer to, so tests
		// can pass plain names such as "a.tar.gz".
		g_subprocess_launcher_set_cwd (launcher, cwd.empty () ? tmp.path ().c_str () : cwd.c_str ());
		running->process = spawn_ombrix (launcher, args);
		// Reading starts at once, so the output is drained whenever the main loop runs and the
		// process does not block on a full pipe while the test is busy with other launches.
		if (running->process != nullptr)
			g_subprocess_communicate_utf8_async (running->process, nullptr, nullptr, om_test::AsyncWaiter::callback, &running->ended);
		return running;
	}

	/* Waits, iterating the primary's main loop, for the end of the process. */
	static Launch finish (Running &running)
	{
		if (running.process == nullptr)
			return {};
		// The primary lives in this same process. A blocking wait would stop it from answering the
		// launched process, and neither side would get any further.
		GAsyncResult *result = running.ended.wait ();
		if (result == nullptr) {
			/* A batch waiting for an answer, say; it must not catch the next launch. */
			g_subprocess_force_exit (running.process);
			// Waits for the callback that follows the forced exit; otherwise it could arrive after
			// the Running object that it writes to has been destroyed.
			running.ended.wait ();
			return {};
		}
		return finish_launch (running.process, result);
	}

	/* Runs a second process of the program and waits for its end;
	 * expected_status -1 accepts any exit status. */
	Launch launch (const std::vector<std::string> &args, const std::string &cwd = {}, int expected_status = 0)
	{
		auto running = start_launch (args, cwd);
		const Launch launched = finish (*running);
		if (expected_status >= 0) {
			EXPECT_EQ (launched.exit_status, expected_status) << launched.err;
		}
		return launched;
	}

	std::vector<OmWindow *> windows () const
	{
		// Leaves out dialogs that the application also lists. GTK orders its list by recent focus,
		// so tests with several windows compare sets or counts rather than positions.
		std::vector<OmWindow *> list;
		for (GList *scan = gtk_application_get_windows (app); scan != nullptr; scan = scan->next)
			if (OM_IS_WINDOW (scan->data))
				list.push_back (OM_WINDOW (scan->data));
		return list;
	}

	void destroy_windows ()
	{
		// Destroying a window removes it from the application's list, so the loop walks a copy.
		GList *list = g_list_copy (gtk_application_get_windows (app));
		for (GList *scan = list; scan != nullptr; scan = scan->next)
			gtk_widget_destroy (GTK_WIDGET (scan->data));
		g_list_free (list);
	}

	// The two placeholders cannot be mistaken for a result, since the paths they are compared with
	// are absolute.
	static std::string path_of (GFile *file)
	{
		if (file == nullptr)
			return "(none)";
		g_autofree char *path = g_file_get_path (file);
		return path != nullptr ? path : "(no path)";
	}

	std::string make_archive (const std::string &name)
	{
		om_test::write_file (tmp / "content/readme.txt", "read me\n");
		// With -C the member is stored as "readme.txt" without its folder. A name such as
		// "elsewhere/b.tar.gz" needs its folder to exist already, because tar does not create it.
		om_test::run_ok ({ "tar", "-czf", tmp / name, "-C", tmp / "content", "readme.txt" });
		return tmp / name;
	}

	static GTestDBus *bus;
	static OmApplicationTest *current;
	GtkApplication *app = nullptr;
	int handled_command_lines = 0;
	std::function<void ()> after_command_line;
};

GTestDBus *OmApplicationTest::bus = nullptr;
OmApplicationTest *OmApplicationTest::current = nullptr;

/* What one command line leaves in the primary instance right after it has
 * been handled. */
struct WindowState {
	bool visible;
	bool batch;
	std::string title;        /* of the batch */
	std::string archive;      /* the file it opens first */
	std::string default_dir;  /* for extracting */

	// One tuple of all five fields serves both operators, so ordering and equality agree, as
	// comparing and searching multisets of states requires.
	auto key () const { return std::tie (visible, batch, title, archive, default_dir); }
	bool operator< (const WindowState &other) const { return key () < other.key (); }
	bool operator== (const WindowState &other) const { return key () == other.key (); }
};

// Lets the test framework print a state readably when two multisets differ.
std::ostream &
operator<< (std::ostream &out, const WindowState &state)
{
	return out << "{" << (state.visible ? "shown" : "hidden") << ", " << (state.batch ? "batch" : "interactive")
		   << ", \"" << state.title << "\", " << state.archive << ", " << state.default_dir << "}";
}

TEST_F (OmApplicationTest, CommandLinesMakeWindowsAndBatches)
{
	const std::string a = make_archive ("a.tar.gz");
	const std::string b = make_archive ("b.tar.gz");
	const std::string home = g_get_home_dir ();
	/* Not a temporary folder, which a window would not keep as its default. */
	const std::string folder = "/usr";

	struct Case {
		std::vector<std::string> args;
		// A multiset, because the order of the windows is not part of the expectation while their
		// number is: two equal windows count as two.
		std::multiset<WindowState> windows;
	};
	// The rows also fix which option wins. With --add-to and --extract-here together, one hidden
	// "Compress" batch on new.zip is expected and no extraction. Two plain archives give two
	// visible windows, but two archives to extract give a single batch that opens the first one.
	// "(none)" stands for --add, which names no archive yet.
	const Case cases[] = {
		{ {}, { { true, false, "", "(none)", home } } },
		{ { "--no-such-option" }, { { true, false, "", "(none)", home } } },
		{ { "--service" }, {} },
		{ { "a.tar.gz", "b.tar.gz" }, { { true, false, "", a, home }, { true, false, "", b, home } } },
		{ { "--add-to", "new.zip", "--extract-here", "a.tar.gz", "b.tar.gz" }, { { false, true, "Compress", tmp / "new.zip", home } } },
		{ { "--add", "--default-dir", folder, "a.tar.gz" }, { { false, true, "Compress", "(none)", folder } } },
		{ { "--extract-here", "--extract-to", "out", "a.tar.gz" }, { { false, true, "Extract archive", a, home } } },
		{ { "--extract", "--default-dir", folder, "a.tar.gz", "b.tar.gz" }, { { false, true, "Extract archive", a, folder } } },
	};

	run_primary ([&] {
		std::multiset<WindowState> seen;
		// Called from inside the command-line handler, before the main loop goes on, so a batch is
		// seen as it was set up and not after it has made progress.
		after_command_line = [&] {
			for (OmWindow *window : windows ()) {
				const char *title = om_window_batch_get_title (window);
				// The casts are needed because gboolean is an int, and brace initialization does
				// not allow narrowing it to bool.
				seen.insert ({ (bool) gtk_widget_get_visible (GTK_WIDGET (window)),
					       (bool) om_window_is_batch_mode (window),
					       title != nullptr ? title : "",
					       path_of (om_window_get_archive_file (window)),
					       path_of (om_window_get_extract_default_dir (window)) });
			}
		};

		for (const auto &c : cases) {
			seen.clear ();
			/* A batch ends when its window goes, and its launch with it. */
			auto running = start_launch (c.args);
			// Waits for the handler and not for the process: the launch of a batch lasts as long
			// as its batch, which might first ask a question that nobody answers here.
			ASSERT_TRUE (om_test::run_main_loop_until ([&] { return handled_command_lines > 0; }));
			destroy_windows ();
			// The status is not checked, since a batch whose window was destroyed did not run to
			// its end.
			finish (*running);
			handled_command_lines = 0;
			std::string command_line;
			for (const auto &arg : c.args)
				command_line += arg + " ";
			EXPECT_EQ (seen, c.windows) << "ombrix " << command_line;
			// Removes whatever was opened while finish iterated the main loop, so the next case
			// starts without windows.
			destroy_windows ();
		}
		// The hook refers to the local set, so it is dropped before that set goes out of scope.
		after_command_line = nullptr;
	});
}

TEST_F (OmApplicationTest, OptionsDoNotCarryOverToTheNextLaunch)
{
	run_primary ([&] {
		launch ({ "--service", "--force", "--notify" });
		EXPECT_TRUE (windows ().empty ()) << "--service opened a window";
		// The flag can be read directly because the primary that handled --force runs in this very
		// process.
		EXPECT_FALSE (ForceDirectoryCreation) << "--force belongs to a batch, not to the process";

		launch ({});
		EXPECT_EQ (windows ().size (), 1u) << "--service of the previous launch is still in force";
		// Shows that both launches reached the primary instead of running on their own.
		EXPECT_EQ (handled_command_lines, 2);
	});
}

/* Each launch's batch keeps its own options and reports to its own launch,
 * while other launches come and go in the same primary instance. */
TEST_F (OmApplicationTest, ABatchKeepsItsOptionsAndItsExitStatus)
{
	SKIP_UNLESS_PROGRAM ("zip");
	om_test::write_file (tmp / "secret/secret.txt", "secret\n");
	om_test::run_ok ({ "zip", "-q", "-P", "pass", tmp / "locked.zip", "secret.txt" }, tmp / "secret");
	make_archive ("a.tar.gz");
	om_test::make_dirs (tmp / "existing");
	// 262144 repeated bytes plus "end" make 262147 bytes. Deflate shrinks data by a factor of
	// about 1032 at best, so the compressed file is still longer than 250 bytes and keeping 200 of
	// them is sure to cut it.
	om_test::write_file (tmp / "noise/noise.bin", std::string (256 * 1024, 'n') + "end");
	om_test::run_ok ({ "tar", "-czf", tmp / "whole.tar.gz", "-C", tmp / "noise", "noise.bin" });
	const std::string whole = om_test::read_file (tmp / "whole.tar.gz");
	om_test::write_file (tmp / "damaged.tar.gz", whole.substr (0, 200));

	run_primary ([&] {
		/* Message dialogs are closed; the password question waits for the test. */
		om_test::Strings messages;
		GtkWidget *password_dialog = nullptr;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) {
			// Checked before the message-dialog case, so that a password question is left open
			// whatever kind of dialog it is. Returning GTK_RESPONSE_NONE leaves the answer to the
			// test, which uses the stored pointer later.
			if (om_test::find_widget_by_name (GTK_WIDGET (dialog), "password_entry") != nullptr) {
				password_dialog = GTK_WIDGET (dialog);
				return (int) GTK_RESPONSE_NONE;
			}
			if (GTK_IS_MESSAGE_DIALOG (dialog)) {
				messages.push_back (om_test::WindowFixture::dialog_text (GTK_WIDGET (dialog)));
				return (int) GTK_RESPONSE_CLOSE;
			}
			return (int) GTK_RESPONSE_NONE;
		});

		/* The first batch waits for its password while later launches run. */
		auto first = start_launch ({ "--force", "--extract-to", "new/folder", "locked.zip" });
		ASSERT_TRUE (om_test::run_main_loop_until ([&] { return password_dialog != nullptr; }));

		// The destination exists, so this launch needs no --force and raises no question. It has
		// to finish while the first batch is still waiting for its password.
		launch ({ "--extract-to", "existing", "a.tar.gz" }, {}, 0);
		EXPECT_TRUE (om_test::exists (tmp / "existing/readme.txt"));
		// The failure must reach the process that asked for it, as status 1 and as text on its
		// error output, and leave the waiting batch alone.
		const Launch failed = launch ({ "--extract-to", "existing", "damaged.tar.gz" }, {}, 1);
		EXPECT_NE (failed.err.find ("Truncated"), std::string::npos) << "the forwarded launch hears why: " << failed.err;

		GtkWidget *entry = om_test::find_widget_by_name (password_dialog, "password_entry");
		gtk_entry_set_text (GTK_ENTRY (entry), "pass");
		// Lets the first batch go on. If the two launches in between had reset its --force, it
		// would now ask about the missing new/folder instead of creating it.
		gtk_dialog_response (GTK_DIALOG (password_dialog), GTK_RESPONSE_OK);
		const Launch extracted = finish (*first);
		EXPECT_EQ (extracted.exit_status, 0) << extracted.err;
		EXPECT_EQ (om_test::read_file (tmp / "new/folder/secret.txt"), "secret\n") << "made without asking: --force is still the first batch's";
		EXPECT_EQ (messages, om_test::Strings { "An error occurred while loading the archive." }) << "only the damaged archive's error";

		/* Declined: stopped, and said so. */
		auto declined = start_launch ({ "--extract-to", "existing", "locked.zip" });
		// Still points to the first batch's dialog, which would satisfy the wait below at once.
		// Clearing it after start_launch is early enough, because the main loop has not run since
		// then.
		password_dialog = nullptr;
		ASSERT_TRUE (om_test::run_main_loop_until ([&] { return password_dialog != nullptr; }));
		gtk_dialog_response (GTK_DIALOG (password_dialog), GTK_RESPONSE_CANCEL);
		const Launch stopped = finish (*declined);
		EXPECT_EQ (stopped.exit_status, 1) << stopped.err;
		EXPECT_NE (stopped.err.find ("The operation was stopped."), std::string::npos) << stopped.err;
	});
}

TEST_F (OmApplicationTest, SecondLaunchOpensItsArchiveInThePrimaryInstance)
{
	make_archive ("a.tar.gz");
	om_test::make_dirs (tmp / "elsewhere");
	make_archive ("elsewhere/b.tar.gz");

	run_primary ([&] {
		/* Relative names are resolved in the folder of the launch, not of the primary. */
		launch ({ "b.tar.gz" }, tmp / "elsewhere");
		launch ({ "a.tar.gz" });
		ASSERT_EQ (handled_command_lines, 2);

		const std::set<std::string> expected = { tmp / "a.tar.gz", tmp / "elsewhere/b.tar.gz" };
		std::set<std::string> opened;
		// Archives are loaded asynchronously, so the set is rebuilt at each check until both have
		// arrived. A name resolved in the wrong folder would give another path and the wait would
		// fail.
		ASSERT_TRUE (om_test::run_main_loop_until ([&] {
			opened.clear ();
			for (OmWindow *window : windows ())
				if (om_window_archive_is_present (window))
					opened.insert (path_of (om_window_get_archive_file (window)));
			return opened == expected;
		}));
		// The set would hide a second window on the same archive; the count does not.
		EXPECT_EQ (windows ().size (), 2u) << "one window per archive";
		for (OmWindow *window : windows ())
			EXPECT_TRUE (gtk_widget_get_visible (GTK_WIDGET (window)));
	});
}

/* The program alone, as its own primary instance, on archives made by tar;
 * what it extracts is compared with what bsdtar extracts. */
TEST_F (OmApplicationTest, BatchOptionsRunToTheEnd)
{
	SKIP_UNLESS_PROGRAM ("bsdtar");
	om_test::write_file (tmp / "content/x.txt", "x\n");
	om_test::write_file (tmp / "content/d/y.txt", "y\n");
	// Two items at the top level, x.txt and d, are what makes --extract-here create a folder,
	// named "a" after a.tar.gz.
	om_test::run_ok ({ "tar", "-czf", tmp / "a.tar.gz", "-C", tmp / "content", "x.txt", "d" });
	om_test::make_dirs (tmp / "reference");
	om_test::run_ok ({ "bsdtar", "-xf", tmp / "a.tar.gz", "-C", tmp / "reference" });
	const std::vector<std::string> extracted = om_test::list_tree (tmp / "reference");

	/* --extract-here wins over --extract-to; several items go into a folder named after the archive. */
	launch ({ "--extract-here", "--extract-to", "unused", "a.tar.gz" });
	EXPECT_EQ (om_test::list_tree (tmp / "a"), extracted);
	EXPECT_FALSE (om_test::exists (tmp / "unused"));

	/* A name that is not valid text in the locale still names the archive. */
	const std::string latin1 = "caf\xe9";
	// The byte 0xe9 opens a three-byte sequence in UTF-8, and the dot after it cannot continue
	// one, so the name is invalid there. It has to survive the trip through the command line byte
	// for byte.
	om_test::run_ok ({ "cp", tmp / "a.tar.gz", tmp / (latin1 + ".tar.gz") });
	launch ({ "--extract-here", latin1 + ".tar.gz" });
	EXPECT_EQ (om_test::list_tree (tmp / latin1), extracted);

	/* --force creates the missing destination without asking. */
	launch ({ "--force", "--extract-to", "out/new", "a.tar.gz" });
	EXPECT_EQ (om_test::list_tree (tmp / "out/new"), extracted);

	/* --add-to wins over --extract-here: both files go into the new archive. */
	om_test::write_file (tmp / "one.txt", "1\n");
	om_test::write_file (tmp / "two.txt", "2\n");
	launch ({ "--add-to", "new.tar.gz", "--extract-here", "one.txt", "two.txt" });
	// Fatal, because the unpacking below needs the archive.
	ASSERT_TRUE (om_test::exists (tmp / "new.tar.gz"));
	om_test::make_dirs (tmp / "added");
	om_test::run_ok ({ "bsdtar", "-xf", tmp / "new.tar.gz", "-C", tmp / "added" });
	EXPECT_EQ (om_test::list_tree (tmp / "added"), (std::vector<std::string> { "one.txt", "two.txt" }));
	// Had --extract-here won, a folder named after one.txt would be the likely trace.
	EXPECT_FALSE (om_test::exists (tmp / "one")) << "something was extracted";
}

/* Application actions, on an instance of their own */

class OmApplicationMenuTest : public OmApplicationTest {
public:
	void SetUp () override
	{
		// A skip in the base function returns from that function alone, so the lines below still
		// run; they need no display.
		OmApplicationTest::SetUp ();
		/* The memory backend keeps values between the tests of a program. */
		for (auto [schema, key] : { std::pair { "org.tenvo.Ombrix.Listing", "list-mode" },
					    std::pair { "org.tenvo.Ombrix.Listing", "show-path" },
					    std::pair { "org.tenvo.Ombrix.UI", "view-sidebar" } }) {
			g_autoptr (GSettings) settings = g_settings_new (schema);
			g_settings_reset (settings, key);
		}
		// These objects are the test's own view of the settings, apart from those of the
		// application, so a change made through them reaches the application as one made
		// elsewhere.
		listing = g_settings_new ("org.tenvo.Ombrix.Listing");
		ui = g_settings_new ("org.tenvo.Ombrix.UI");
	}

	void TearDown () override
	{
		g_clear_object (&listing);
		g_clear_object (&ui);
	}

	void run (const std::function<void ()> &body)
	{
		// The separate id gives this instance its own bus name, apart from the one that launched
		// processes of the program look for.
		run_primary (body, "org.tenvo.Ombrix.MenuTest");
	}

	// Handles boolean and string states, and needs an action that has a state. The text is copied
	// into the result before the variant is released.
	std::string state_of (const char *action)
	{
		g_autoptr (GVariant) state = g_action_group_get_action_state (G_ACTION_GROUP (app), action);
		if (g_variant_is_of_type (state, G_VARIANT_TYPE_BOOLEAN))
			return g_variant_get_boolean (state) ? "true" : "false";
		return g_variant_get_string (state, nullptr);
	}

	bool enabled (const char *action)
	{
		return g_action_group_get_action_enabled (G_ACTION_GROUP (app), action);
	}

	void activate (const char *action, GVariant *parameter = nullptr)
	{
		// A floating variant, such as the one g_variant_new_string returns, is taken over by the
		// call, so callers do not release it.
		g_action_group_activate_action (G_ACTION_GROUP (app), action, parameter);
	}

	GSettings *listing = nullptr;
	GSettings *ui = nullptr;
};

TEST_F (OmApplicationMenuTest, ListModeWritesTheSettingsAndGuardsTheSidebar)
{
	struct Step {
		const char *target;
		const char *mode;
		bool        show_path;
		bool        sidebar_enabled;
	};
	// The steps build on each other: the second expects exactly what the first left behind, and
	// the third proves that the sidebar action is enabled again after having been disabled.
	const Step steps[] = {
		{ "flat", "flat", true, false },
		{ "no-such-mode", "flat", true, false },  /* ignored */
		{ "as-dir", "as-dir", false, true },
	};
	run ([&] {
		EXPECT_EQ (state_of ("list-mode"), "as-dir");
		EXPECT_TRUE (enabled ("view-sidebar"));
		for (const auto &step : steps) {
			activate ("list-mode", g_variant_new_string (step.target));
			g_autofree char *mode = g_settings_get_string (listing, "list-mode");
			// The stored setting and the action's state are compared separately, since one could
			// change without the other.
			EXPECT_STREQ (mode, step.mode) << step.target;
			EXPECT_EQ (state_of ("list-mode"), step.mode) << step.target;
			EXPECT_EQ ((bool) g_settings_get_boolean (listing, "show-path"), step.show_path) << step.target;
			EXPECT_EQ (enabled ("view-sidebar"), step.sidebar_enabled) << step.target;
		}
	});
}

TEST_F (OmApplicationMenuTest, ActionsFollowSettingsChangedElsewhere)
{
	run ([&] {
		g_settings_set_string (listing, "list-mode", "flat");
		EXPECT_TRUE (om_test::run_main_loop_until ([this] { return state_of ("list-mode") == "flat"; }));
		// Checked without a wait of its own: the sidebar action has to be updated together with
		// the list mode, not at some later turn of the main loop.
		EXPECT_FALSE (enabled ("view-sidebar"));

		g_settings_set_boolean (ui, "view-sidebar", FALSE);
		EXPECT_TRUE (om_test::run_main_loop_until ([this] { return state_of ("view-sidebar") == "false"; }));

		g_settings_set_string (listing, "list-mode", "as-dir");
		EXPECT_TRUE (om_test::run_main_loop_until ([this] { return state_of ("list-mode") == "as-dir"; }));
		EXPECT_TRUE (enabled ("view-sidebar"));
	});
}

TEST_F (OmApplicationMenuTest, SidebarToggleWritesTheSetting)
{
	run ([&] {
		// No parameter is passed, so the action flips its state. SetUp has reset the key, and its
		// default is true, hence false first and then true.
		activate ("view-sidebar");
		EXPECT_FALSE (g_settings_get_boolean (ui, "view-sidebar"));
		EXPECT_EQ (state_of ("view-sidebar"), "false");

		activate ("view-sidebar");
		EXPECT_TRUE (g_settings_get_boolean (ui, "view-sidebar"));
		EXPECT_EQ (state_of ("view-sidebar"), "true");
	});
}

template <typename Type>
Type *
find_toplevel (GType type)
{
	Type *found = nullptr;
	GList *toplevels = gtk_window_list_toplevels ();
	// Hidden windows are passed over, so a dialog that was created but not shown does not count.
	// With several matches the last one in the list is returned; the pointer is borrowed.
	for (GList *scan = toplevels; scan != nullptr; scan = scan->next)
		if (G_TYPE_CHECK_INSTANCE_TYPE (scan->data, type) && gtk_widget_get_visible (GTK_WIDGET (scan->data)))
			found = reinterpret_cast<Type *> (scan->data);
	g_list_free (toplevels);
	return found;
}

/* Shows the open dialog over the window and answers it with path. */
GtkWidget *
choose_in_open_dialog (GtkApplication *app, GtkWidget *window, const std::string &path)
{
	g_action_group_activate_action (G_ACTION_GROUP (app), "open", nullptr);
	// Looked for right after the activation, without running the main loop, so the action has to
	// show its dialog before it returns.
	auto dialog = find_toplevel<GtkWidget> (GTK_TYPE_FILE_CHOOSER_DIALOG);
	if (dialog == nullptr) {
		ADD_FAILURE () << "no open dialog";
		return nullptr;
	}
	EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (dialog)), GTK_WINDOW (window));
	GtkFileFilter *filter = gtk_file_chooser_get_filter (GTK_FILE_CHOOSER (dialog));
	// Comparing with a null string is allowed here and counts as a difference, so a dialog without
	// a filter fails the check without crashing it.
	EXPECT_STREQ (filter != nullptr ? gtk_file_filter_get_name (filter) : nullptr, "All archives");

	g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
	gtk_file_chooser_set_file (GTK_FILE_CHOOSER (dialog), file, nullptr);
	/* The chooser selects the file once it has read its folder. */
	om_test::run_main_loop_until ([&] {
		// The getter returns a new reference, or null until something is selected. Answering
		// before the file is selected would confirm the dialog without a choice.
		g_autoptr (GFile) chosen = gtk_file_chooser_get_file (GTK_FILE_CHOOSER (dialog));
		return chosen != nullptr && g_file_equal (chosen, file);
	});
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	// The dialog may be destroyed once the main loop runs again, so callers attach a weak pointer
	// to it before they wait for anything.
	return dialog;
}

TEST_F (OmApplicationMenuTest, OpenDialogOpensTheChosenArchive)
{
	const std::string archive = make_archive ("a.tar.gz");
	run ([&] {
		GtkWidget *window = om_window_new ();
		gtk_widget_show (window);

		GtkWidget *dialog = choose_in_open_dialog (app, window, archive);
		ASSERT_NE (dialog, nullptr);
		// GObject sets the variable to null when the dialog is disposed of, which is what the last
		// wait looks for.
		g_object_add_weak_pointer (G_OBJECT (dialog), reinterpret_cast<gpointer *> (&dialog));
		EXPECT_TRUE (om_test::run_main_loop_until ([&] { return om_window_archive_is_present (OM_WINDOW (window)); }));
		EXPECT_EQ (path_of (om_window_get_archive_file (OM_WINDOW (window))), archive);
		EXPECT_TRUE (om_test::run_main_loop_until ([&] { return dialog == nullptr; })) << "the dialog stays after a successful open";
	});
}

TEST_F (OmApplicationMenuTest, OpenDialogStaysAfterAFileThatDoesNotOpen)
{
	const std::string archive = make_archive ("a.tar.gz");
	/* Refused by type, and taken for tar by its name but refused by the reader. */
	for (const char *name : { "notes.xyz", "damaged.tar" }) {
		SCOPED_TRACE (name);
		// 64 bytes are fewer than the 512 of a single tar header block, so a reader cannot take
		// the file for a valid archive whatever its name says.
		om_test::write_file (tmp / name, std::string (64, '\x01'));
		// Each name gets a primary of its own, so windows and dialogs of the first round cannot be
		// found in the second.
		run ([&] {
			GtkWidget *window = om_window_new ();
			gtk_widget_show (window);
			g_autoptr (GFile) file = g_file_new_for_path (archive.c_str ());
			// Opening only starts here. The wait below matters, because the rest of the test
			// relies on a window that already holds an archive.
			om_window_archive_open (OM_WINDOW (window), file, GTK_WINDOW (window));
			ASSERT_TRUE (om_test::run_main_loop_until ([&] { return om_window_archive_is_present (OM_WINDOW (window)); }));

			/* The window shows an archive: the other file goes to a window of its own. */
			GtkWidget *dialog = choose_in_open_dialog (app, window, tmp / name);
			ASSERT_NE (dialog, nullptr);
			g_object_add_weak_pointer (G_OBJECT (dialog), reinterpret_cast<gpointer *> (&dialog));
			GtkMessageDialog *error = nullptr;
			ASSERT_TRUE (om_test::run_main_loop_until ([&] {
				error = find_toplevel<GtkMessageDialog> (GTK_TYPE_MESSAGE_DIALOG);
				return error != nullptr;
			}));
			EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (error)), GTK_WINDOW (dialog)) << "the error is not shown on the dialog";
			EXPECT_NE (dialog, nullptr) << "the open dialog went away after a failure";
			// The first window and the one made for the refused file; the open dialog and the
			// error are not OmWindow objects and are not counted.
			EXPECT_EQ (windows ().size (), 2u);

			gtk_dialog_response (GTK_DIALOG (error), GTK_RESPONSE_CLOSE);
			EXPECT_TRUE (om_test::run_main_loop_until ([&] { return windows ().size () == 1; })) << "the window made for the file stays";
			EXPECT_EQ (path_of (om_window_get_archive_file (windows ()[0])), archive);
			EXPECT_NE (dialog, nullptr) << "the open dialog went away after a failure";
			// The dialog outlives the failure by design of the test. Destroying it here also
			// clears the weak pointer while the local variable it writes to still exists.
			if (dialog != nullptr)
				gtk_widget_destroy (dialog);
		});
	}
}

/* Every entry the menu bar must name, with its label. */
TEST_F (OmApplicationMenuTest, TheMenuBarNamesEveryWindowCommand)
{
	// Read straight from the resource, so this test needs no running application and checks the
	// definition itself.
	g_autoptr (GtkBuilder) builder = gtk_builder_new_from_resource ("/org/tenvo/Ombrix/ui/app-menubar.ui");
	GMenuModel *menubar = G_MENU_MODEL (gtk_builder_get_object (builder, "app-menubar"));
	ASSERT_NE (menubar, nullptr);
	std::map<std::string, std::string> labels;  /* by action */
	// A std::function, because the lambda has to call itself by name and captures that name by
	// reference.
	std::function<void (GMenuModel *)> walk = [&] (GMenuModel *model) {
		for (int i = 0; i < g_menu_model_get_n_items (model); i++) {
			g_autofree char *action = nullptr;
			g_autofree char *label = nullptr;
			// Entries that carry just a section or a submenu have no action and are left out of
			// the map, but their links are still followed below.
			if (g_menu_model_get_item_attribute (model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action)
			    && g_menu_model_get_item_attribute (model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label))
				labels[action] = label;
			g_autoptr (GMenuLinkIter) links = g_menu_model_iterate_item_links (model, i);
			while (g_menu_link_iter_next (links)) {
				g_autoptr (GMenuModel) linked = g_menu_link_iter_get_value (links);
				walk (linked);
			}
		}
	};
	walk (menubar);

	const std::map<std::string, std::string> expected = {
		{ "win.extract-files", "_Extract Files…" },
		{ "win.close", "_Close" },
		{ "win.edit-cut", "Cu_t" },
		{ "win.edit-copy", "_Copy" },
		{ "win.edit-paste", "_Paste" },
		{ "win.select-all", "_Select All" },
		{ "win.deselect-all", "D_eselect All" },
		{ "win.find", "_Find" },
		{ "win.delete", "_Delete Files…" },
		{ "win.save-as", "Save _As…" },
	};
	// Looking up a missing action adds an empty label, which then differs from the expected one.
	// Further entries in the menu bar are not an error here.
	for (const auto &[action, label] : expected)
		EXPECT_EQ (labels[action], label) << action;
}

bool
menu_has_action (GMenuModel *menu, const char *action)
{
	// Depth first: an item's own action is compared before its section and submenu are searched,
	// and the first match ends the search at every level.
	for (int i = 0; i < g_menu_model_get_n_items (menu); i++) {
		g_autofree char *name = nullptr;
		if (g_menu_model_get_item_attribute (menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &name) && g_strcmp0 (name, action) == 0)
			return true;
		for (const char *link : { G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU }) {
			g_autoptr (GMenuModel) linked = g_menu_model_get_item_link (menu, i, link);
			if (linked != nullptr && menu_has_action (linked, action))
				return true;
		}
	}
	return false;
}

TEST_F (OmApplicationMenuTest, MenuBarForShellsThatShowOne)
{
	GtkSettings *settings = gtk_settings_get_default ();
	// Set before the instance starts, so that it is in force when the application sets up its
	// menus. The settings object is shared by the whole process, so the value is put back at the
	// end, which happens even when a check in the body fails.
	g_object_set (settings, "gtk-shell-shows-menubar", TRUE, nullptr);
	run ([&] {
		GMenuModel *menubar = gtk_application_get_menubar (app);
		ASSERT_NE (menubar, nullptr);
		EXPECT_TRUE (menu_has_action (menubar, "app.open"));
		g_auto (GStrv) accels = gtk_application_get_accels_for_action (app, "app.open");
		EXPECT_EQ (g_strv_length (accels), 1u) << "the menu bar's accelerators are the application's";
		/* Exported menus keep the bus connection beyond the application. */
		gtk_application_set_menubar (app, nullptr);
	});
	g_object_set (settings, "gtk-shell-shows-menubar", FALSE, nullptr);
}

TEST_F (OmApplicationMenuTest, QuitClosesEveryWindow)
{
	run ([&] {
		gtk_widget_show (om_window_new ());
		gtk_widget_show (om_window_new ());
		ASSERT_EQ (windows ().size (), 2u);

		// The windows must be gone when the activation returns, since no main loop turn lies
		// between it and the check. The hold taken by run_primary keeps the application itself
		// alive until the body has ended.
		activate ("quit");
		EXPECT_TRUE (windows ().empty ());
	});
}

} // namespace
