/* The archive service on the session bus, called as a file manager calls
 * it: the application runs in the test process on a private bus, under a
 * test application id; the calls go through a connection of their own. */

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <glib/gstdio.h>
#include "om-application.h"
#include "om-error.h"
#include "om-init.h"
#include "om-new-archive-dialog.h"
#include "om-window.h"
#include "test-support.h"
#include "window-test-support.h"

namespace {

using om_test::Strings;
using om_test::uri_of;

// The bus name and the interface name are the same string, and the object path is its slash form.
// The calls, the Progress subscription and the name watches below share these constants.
constexpr char SERVICE_NAME[] = "org.tenvo.Cofferon1";
constexpr char SERVICE_PATH[] = "/org/tenvo/Cofferon1";
constexpr char SERVICE_INTERFACE[] = "org.tenvo.Cofferon1";
/* Long enough for any batch here; a call that takes longer hangs. */
constexpr guint REPLY_LIMIT_MS = 60000;

/* An "as" argument of the given strings. */
GVariant *
string_array (const Strings &strings)
{
	// The pointers are borrowed from the strings, which must outlive the call below;
	// g_variant_new_strv copies the text. The length is passed explicitly, so no closing null is
	// needed and an empty list gives an empty "as". The result is floating and is taken over by
	// the tuple it is put into with "@as".
	std::vector<const char *> array;
	for (const auto &string : strings)
		array.push_back (string.c_str ());
	return g_variant_new_strv (array.data (), array.size ());
}

/* The answer to one call, once it has come. */
struct Reply {
	// Set last, after value or error is filled in, so a waiter that sees it true can read both. It
	// stays false when the wait runs out.
	bool done = false;
	GVariant *value = nullptr;
	GError *error = nullptr;

	// Frees whichever of the two the call produced. A copied Reply would free them a second time,
	// which is why records are handed around by shared_ptr.
	~Reply ()
	{
		g_clear_pointer (&value, g_variant_unref);
		g_clear_error (&error);
	}

	// The text without the "GDBus.Error:<name>: " prefix, or "" when there is no error. The prefix
	// is stripped from a copy because g_dbus_error_get_remote_error, which tests call on the same
	// error, reads the name out of that prefix.
	std::string message () const
	{
		if (error == nullptr)
			return "";
		g_autoptr (GError) copy = g_error_copy (error);
		g_dbus_error_strip_remote_error (copy);
		return copy->message;
	}
};

using Progress = std::vector<std::pair<double, std::string>>;

// The bus, the application and the client connection are made once and shared by the tests of the
// suite, so the state is static. Client and application live in one thread: a call can be answered
// only while the test runs the main loop, which wait(), call() and settle() do.
class ServiceTest : public OmTest {
public:
	static void
	SetUpTestSuite ()
	{
		// Without a display nothing is set up and client stays null, which SetUp turns into a skip
		// and TearDownTestSuite into nothing to undo.
		if (!gtk_init_check (nullptr, nullptr))
			return;
		// A throw-away home, set before the bus and the application start, so that both, and the
		// programs started later, inherit it instead of the user's own folders.
		g_autofree char *home = g_dir_make_tmp ("ombrix-service-home-XXXXXX", nullptr);
		home_dir = home;
		for (const char *variable : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
			g_setenv (variable, home, TRUE);
		g_setenv ("NO_AT_BRIDGE", "1", TRUE);

		// Has to come before the application registers, because registering connects to the
		// session bus and has to find the private one.
		bus = om_test::start_private_session_bus ();

		/* The primary instance, started up as by a launch: registering runs
		 * its start-up, which registers the service. */
		application = GTK_APPLICATION (g_object_new (OM_TYPE_APPLICATION,
							     "application-id", "org.tenvo.Ombrix.ServiceTest",
							     "flags", G_APPLICATION_HANDLES_COMMAND_LINE,
							     nullptr));
		// Counts main windows only; other windows are passed over. The weak reference takes the
		// count down again without keeping the window alive. The lambdas capture nothing, since
		// they have to become plain C callbacks, and so they work on the static counter.
		g_signal_connect (application, "window-added", G_CALLBACK (+[] (GtkApplication *, GtkWindow *window) {
			if (!OM_IS_WINDOW (window))
				return;
			live_windows++;
			g_object_weak_ref (G_OBJECT (window), +[] (gpointer, GObject *) { live_windows--; }, nullptr);
		}), nullptr);
		g_autoptr (GError) error = nullptr;
		ASSERT_TRUE (g_application_register (G_APPLICATION (application), nullptr, &error)) << error->message;

		// A second connection with a unique name of its own, so the calls travel through the bus
		// daemon as those of another program would. The message bus flag makes it introduce itself
		// to the daemon; without that it gets no name and the daemon routes nothing for it.
		client = g_dbus_connection_new_for_address_sync (g_test_dbus_get_bus_address (bus),
								 static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
												    | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
								 nullptr, nullptr, &error);
		ASSERT_NE (client, nullptr) << error->message;
		// Collects each Progress signal in the shared list, from the main loop. "&s" only borrows
		// the text from the signal's parameters, and emplace_back copies it into a std::string
		// before they are released.
		progress_subscription = g_dbus_connection_signal_subscribe (client, SERVICE_NAME, SERVICE_INTERFACE, "Progress", SERVICE_PATH, nullptr,
									    G_DBUS_SIGNAL_FLAGS_NONE,
									    +[] (GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *parameters, gpointer) {
			double fraction = 0;
			const char *details = nullptr;
			g_variant_get (parameters, "(d&s)", &fraction, &details);
			progress.emplace_back (fraction, details);
		}, nullptr, nullptr);

		// A call sent before the service name is owned would fail as having no receiver, so the
		// suite waits until the client itself sees an owner. The time limit is 30 seconds.
		bool owned = false;
		const guint watch = g_bus_watch_name_on_connection (client, SERVICE_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
								   +[] (GDBusConnection *, const char *, const char *, gpointer data) { *static_cast<bool *> (data) = true; },
								   nullptr, &owned, nullptr);
		om_test::run_main_loop_until ([&owned] { return owned; }, 30000);
		// The watch holds the address of the local flag, so it has to end before this function
		// returns.
		g_bus_unwatch_name (watch);
	}

	static void
	TearDownTestSuite ()
	{
		// Taken down in the reverse order of the set-up. The checks for null let this run after a
		// set-up that stopped early.
		if (client != nullptr) {
			g_dbus_connection_signal_unsubscribe (client, progress_subscription);
			g_dbus_connection_close_sync (client, nullptr, nullptr);
			g_clear_object (&client);
		}
		if (application != nullptr) {
			/* Its end as a primary instance: the start-up hold runs out and
			 * the application shuts down, letting go of the bus. */
			const char *argv[] = { "ombrix", "--service", nullptr };
			// The application was only registered until now; this runs its main loop until it
			// quits. The count of 2 leaves out the closing null.
			EXPECT_EQ (g_application_run (G_APPLICATION (application), 2, const_cast<char **> (argv)), 0);
			g_clear_object (&application);
		}
		if (bus != nullptr) {
			// Stopping the test bus waits for the process's shared session connection to go away,
			// so the application, which uses that connection, has to be released first.
			g_test_dbus_down (bus);
			g_clear_object (&bus);
		}
		if (!home_dir.empty ())
			om_test::run_program ({ "rm", "-rf", home_dir });
	}

protected:
	void
	SetUp () override
	{
		if (client == nullptr)
			GTEST_SKIP () << "no display";
		// The list belongs to the whole suite; without this a test would also see the signals of
		// the one before it.
		progress.clear ();
	}

	void
	TearDown () override
	{
		// Main windows and dialogs left over, for instance by a failed assertion, are destroyed
		// here. main_windows() and visible_dialogs() look at the whole process and would count
		// them in the next test.
		GList *toplevels = gtk_window_list_toplevels ();
		for (GList *scan = toplevels; scan != nullptr; scan = scan->next)
			if (OM_IS_WINDOW (scan->data) || GTK_IS_DIALOG (scan->data))
				gtk_widget_destroy (GTK_WIDGET (scan->data));
		g_list_free (toplevels);
		// Part of a window's end may still be queued in the main loop, so it is run before the
		// count is checked.
		settle ();
		EXPECT_EQ (live_windows, 0) << "every call's window is finalized";
	}

	/* The reply lands in the record when it comes. */
	static std::shared_ptr<Reply>
	start_call (const char *method, GVariant *parameters)
	{
		// The call must be asynchronous: the service answers from this same thread, and a
		// synchronous call would block the loop that has to serve it. The callback gets a
		// shared_ptr of its own on the heap, so a reply that comes after the test has given up
		// still finds a live record. G_MAXINT switches off the D-Bus time limit; wait() sets the
		// limit instead.
		auto reply = std::make_shared<Reply> ();
		g_dbus_connection_call (client, SERVICE_NAME, SERVICE_PATH, SERVICE_INTERFACE, method, parameters,
					nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
					+[] (GObject *source, GAsyncResult *result, gpointer data) {
			std::unique_ptr<std::shared_ptr<Reply>> reply (static_cast<std::shared_ptr<Reply> *> (data));
			(*reply)->value = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &(*reply)->error);
			(*reply)->done = true;
		}, new std::shared_ptr<Reply> (reply));
		return reply;
	}

	static bool
	wait (const std::shared_ptr<Reply> &reply)
	{
		// Runs the loop that serves both ends of the call. False means that no reply came within
		// REPLY_LIMIT_MS, 60 seconds.
		return om_test::run_main_loop_until ([&reply] { return reply->done; }, REPLY_LIMIT_MS);
	}

	static std::shared_ptr<Reply>
	call (const char *method, GVariant *parameters)
	{
		// On a timeout the test is marked as failed but goes on with a record whose value and
		// error are both null. Callers can still look at it, as g_error_matches and message()
		// accept a null error.
		auto reply = start_call (method, parameters);
		EXPECT_TRUE (wait (reply)) << method << " got no reply";
		return reply;
	}

	/* Lets whatever the reply set going (a window closing, a dialog) happen. */
	static void
	settle ()
	{
		// The inner loop handles what is ready now and never blocks, so a timeout that is not yet
		// due is not waited for. The 20 rounds give work that becomes ready just after one pass
		// another chance.
		for (int i = 0; i < 20; i++)
			while (g_main_context_iteration (nullptr, FALSE))
				;
	}

	static std::vector<GtkWidget *>
	visible_dialogs ()
	{
		// The pointers are not owned and hold only until the dialogs are destroyed. Only the list
		// itself is freed below.
		std::vector<GtkWidget *> dialogs;
		GList *toplevels = gtk_window_list_toplevels ();
		for (GList *scan = toplevels; scan != nullptr; scan = scan->next)
			if (GTK_IS_DIALOG (scan->data) && gtk_widget_get_visible (GTK_WIDGET (scan->data)))
				dialogs.push_back (GTK_WIDGET (scan->data));
		g_list_free (toplevels);
		return dialogs;
	}

	static int
	main_windows ()
	{
		// Asks the application for its windows, so one it has already let go of is not counted
		// here even if it is not yet finalized; live_windows covers that. The list belongs to the
		// application and must not be freed.
		int n = 0;
		for (GList *scan = gtk_application_get_windows (application); scan != nullptr; scan = scan->next)
			n += OM_IS_WINDOW (scan->data) ? 1 : 0;
		return n;
	}

	/* A tar made by tar: "readme.txt" and "docs/guide.txt" at its top. */
	std::string
	make_tar (const std::string &path)
	{
		// -C makes the entry names relative to the source folder. With two items at the top,
		// ExtractHere puts them into a new folder: "archive.tar" gives "archive/readme.txt", which
		// several tests look for. Repeated calls write the same source files again.
		const std::string source = tmp / "tar-source";
		om_test::write_file (source + "/readme.txt", "read me\n");
		om_test::write_file (source + "/docs/guide.txt", "the guide\n");
		om_test::run_ok ({ "tar", "-cf", path, "-C", source, "readme.txt", "docs" });
		return path;
	}

	/* Half of a gzip-compressed tar whose listing reaches the cut. */
	std::string
	make_damaged_archive (const std::string &path)
	{
		// Noise hardly compresses, so the 256 KiB stay about that size in the .tar.gz, and the cut
		// at half falls inside the data of noise.bin. The entry's header is intact, but a reader
		// that goes on to the next header runs out of data.
		const std::string noise = om_test::random_bytes (4711, 256 * 1024);
		om_test::write_file (tmp / "noise/noise.bin", noise);
		om_test::run_ok ({ "tar", "-czf", tmp / "whole.tar.gz", "-C", tmp / "noise", "noise.bin" });
		const std::string whole = om_test::read_file (tmp / "whole.tar.gz");
		om_test::write_file (path, whole.substr (0, whole.size () / 2));
		return path;
	}

	static Strings
	bsdtar_list (const std::string &archive)
	{
		// The names in an archive, sorted, because the order inside depends on the archiver. The
		// newline at the end of the output leaves an empty last piece, which is skipped.
		Strings names;
		g_auto (GStrv) lines = g_strsplit (om_test::run_ok ({ "bsdtar", "-tf", archive }).c_str (), "\n", -1);
		for (char **line = lines; *line != nullptr; line++)
			if (**line != '\0') {
				std::string name = *line;
				// A folder is listed as "folder/" and compared as "folder". The size check keeps a
				// name that is only "/" from becoming empty.
				if (name.size () > 1 && name.back () == '/')
					name.pop_back ();
				names.push_back (name);
			}
		std::sort (names.begin (), names.end ());
		return names;
	}

	// Set by SetUpTestSuite and null when there is no display. The callbacks without captures
	// reach progress and live_windows because these are static.
	static GTestDBus *bus;
	static GtkApplication *application;
	static GDBusConnection *client;
	static guint progress_subscription;
	static Progress progress;
	static std::string home_dir;
	static int live_windows;
};

GTestDBus *ServiceTest::bus = nullptr;
GtkApplication *ServiceTest::application = nullptr;
GDBusConnection *ServiceTest::client = nullptr;
guint ServiceTest::progress_subscription = 0;
Progress ServiceTest::progress;
std::string ServiceTest::home_dir;
int ServiceTest::live_windows = 0;

/* Supported types */

TEST_F (ServiceTest, SupportedTypesAreTheRegistryListsInOrder)
{
	// Pairs each action name with the program's own list behind it, so the test follows the
	// registry and does not repeat its types. The lists hold indexes into mime_type_desc and end
	// with -1.
	const std::pair<const char *, const int *> cases[] = {
		{ "create", save_type },
		{ "create_single_file", single_file_save_type },
		{ "extract", open_type },
	};
	for (const auto &[action, list] : cases) {
		SCOPED_TRACE (action);
		std::vector<std::pair<std::string, std::string>> expected;
		for (int i = 0; list[i] != -1; i++)
			expected.emplace_back (mime_type_desc[list[i]].mime_type, mime_type_desc[list[i]].default_ext);
		// With an empty list the comparison at the end would also pass for a service that answers
		// nothing.
		ASSERT_FALSE (expected.empty ());

		auto reply = call ("GetSupportedTypes", g_variant_new ("(s)", action));
		ASSERT_NE (reply->value, nullptr) << reply->message ();
		// The shape is checked first because the unpacking below relies on it: a tuple with one
		// array of string dictionaries.
		ASSERT_STREQ (g_variant_get_type_string (reply->value), "(aa{ss})");

		std::vector<std::pair<std::string, std::string>> listed;
		g_autoptr (GVariant) types = g_variant_get_child_value (reply->value, 0);
		for (gsize i = 0; i < g_variant_n_children (types); i++) {
			g_autoptr (GVariant) type = g_variant_get_child_value (types, i);
			// The whole set of keys is compared, so an additional key fails the test as much as a
			// missing one.
			std::set<std::string> keys;
			GVariantIter iter;
			const char *key = nullptr;
			const char *value = nullptr;
			g_variant_iter_init (&iter, type);
			while (g_variant_iter_next (&iter, "{&s&s}", &key, &value))
				keys.insert (key);
			EXPECT_EQ (keys, (std::set<std::string> { "mime-type", "default-extension" })) << "type " << i;
			// A key that is not there leaves its pointer null and is listed as "", which then
			// shows up as a difference. The borrowed strings are copied into the list before type
			// is released at the end of the round.
			const char *mime_type = nullptr;
			const char *extension = nullptr;
			g_variant_lookup (type, "mime-type", "&s", &mime_type);
			g_variant_lookup (type, "default-extension", "&s", &extension);
			listed.emplace_back (mime_type != nullptr ? mime_type : "", extension != nullptr ? extension : "");
		}
		// Vectors compare element by element, so the order counts too.
		EXPECT_EQ (listed, expected);
	}
}

TEST_F (ServiceTest, UnknownActionIsAnInvalidArgument)
{
	// An unknown word, nothing at all, and a known action in the wrong case: "Create" shows that
	// the names are matched exactly.
	for (const char *action : { "x", "", "Create" }) {
		auto reply = call ("GetSupportedTypes", g_variant_new ("(s)", action));
		EXPECT_EQ (reply->value, nullptr) << action;
		EXPECT_TRUE (g_error_matches (reply->error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) << action << ": " << reply->message ();
		// The whole text is compared, including the list of valid values, so a new action has to
		// be added here as well.
		EXPECT_EQ (reply->message (), std::string ("Invalid action '") + action + "', valid values are: create, create_single_file, extract");
	}
}

/* Extracting */

TEST_F (ServiceTest, ExtractionsAnswerWhenTheFilesAreThere)
{
	/* Blanks and shell syntax in names are only names. */
	const std::string folder = tmp / "in $(touch pwned); `touch pwned2`";
	om_test::make_dirs (folder);
	const std::string archive = make_tar (folder + "/two items.tar");
	const std::string destination = tmp / "chosen destination";
	om_test::make_dirs (destination);
	const Strings extracted = { "docs/", "docs/guide.txt", "readme.txt" };

	// The parameters are floating variants made when the table is built. The call takes them over,
	// so each row can be used for one call only.
	struct Case {
		const char *method;
		GVariant *parameters;
		std::string extracted_into;
	};
	const Case cases[] = {
		/* Two items at the top: a folder of its own, named after the archive. */
		{ "ExtractHere", g_variant_new ("(sb)", uri_of (archive).c_str (), FALSE), folder + "/two items" },
		{ "Extract", g_variant_new ("(ssb)", uri_of (archive).c_str (), uri_of (destination).c_str (), FALSE), destination },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.method);
		// Cleared for each method, or the signals of ExtractHere would satisfy the progress check
		// for Extract.
		progress.clear ();
		auto reply = start_call (c.method, c.parameters);
		ASSERT_TRUE (wait (reply));
		EXPECT_EQ (reply->error, nullptr) << reply->message ();
		// Looked at before settle(), straight after the reply: files that were written only later
		// would be missing here.
		EXPECT_EQ (om_test::list_tree (c.extracted_into), extracted) << "all there when the reply comes";
		EXPECT_EQ (om_test::read_file (c.extracted_into + "/docs/guide.txt"), "the guide\n");

		// Gives the call's window time to close before the windows are counted.
		settle ();
		EXPECT_FALSE (progress.empty ()) << "progress is broadcast while the call runs";
		for (const auto &[fraction, details] : progress)
			EXPECT_TRUE (fraction >= 0.0 && fraction <= 1.0) << fraction << " " << details;
		EXPECT_EQ (main_windows (), 0) << "the call's window is gone";
		EXPECT_TRUE (visible_dialogs ().empty ()) << "nothing was shown";
	}
	// A shell that had expanded the folder's name would have run touch in its working directory.
	// The temporary folder, the archive's folder and the test's own working directory are
	// therefore looked at.
	EXPECT_FALSE (om_test::exists (tmp / "pwned") || om_test::exists (folder + "/pwned") || om_test::exists ("pwned2"));
}

TEST_F (ServiceTest, ExtractWithoutDestinationLetsTheUserChoose)
{
	/* A window keeps no folder below the temporary folder as its default,
	 * and the checkout may well be there: this one is elsewhere. */
	g_autofree char *here = g_strdup ("/var/tmp/ombrix-service-test-XXXXXX");
	// g_mkdtemp replaces the X characters in place, so from here on the variable holds the real
	// path of the new folder.
	if (g_mkdtemp (here) == nullptr)
		GTEST_SKIP () << "no folder outside the temporary folder can be made";
	const std::string archive = make_tar (std::string (here) + "/archive.tar");

	std::string chooser_folder;
	om_test::DialogAnswerer answerer ([&chooser_folder] (GtkDialog *dialog) {
		if (!GTK_IS_FILE_CHOOSER (dialog))
			return (int) GTK_RESPONSE_NONE;
		// The folder has to be read while the chooser is still open; it is kept in chooser_folder
		// and compared after the reply. No folder is recorded as "", which cannot equal the
		// expected path.
		g_autofree char *folder = gtk_file_chooser_get_current_folder (GTK_FILE_CHOOSER (dialog));
		chooser_folder = folder != nullptr ? folder : "";
		return (int) GTK_RESPONSE_CANCEL;
	});
	// The empty destination is what makes the service ask. FALSE turns off only the progress
	// dialog, not this question.
	auto reply = call ("Extract", g_variant_new ("(ssb)", uri_of (archive).c_str (), "", FALSE));

	EXPECT_EQ (chooser_folder, here) << "the folder chooser starts beside the archive";
	// A choice declined by the user is reported as STOPPED, so a caller can tell it from a
	// failure, which is GENERIC.
	EXPECT_TRUE (g_error_matches (reply->error, OM_ERROR, OM_ERROR_STOPPED)) << "declined, nothing extracted: " << reply->message ();
	EXPECT_EQ (om_test::list_tree (here), Strings { "archive.tar" });
	// This folder lies outside tmp, so the test has to remove it itself.
	om_test::run_program ({ "rm", "-rf", here });
}

/* The calls of a caller that shows no dialogs: every one is answered, with
 * the program's own error name and a message that says why, and nothing is
 * shown or left waiting. */
TEST_F (ServiceTest, CallsWithoutDialogsFailWithTheirCause)
{
	const std::string damaged = make_damaged_archive (tmp / "damaged.tar.gz");
	const std::string archive = make_tar (tmp / "archive.tar");
	om_test::write_file (tmp / "regular.txt", "a file\n");
	om_test::write_file (tmp / "zero.tar.gz", "");
	// Stays empty when zip is not installed, and the loop below then passes over that row.
	std::string damaged_zip;
	if (om_test::program_available ("zip")) {
		om_test::write_file (tmp / "zip-source/big.bin", std::string (200000, 'z') + "tail");
		om_test::run_ok ({ "zip", "-q", "-X", tmp / "whole.zip", "big.bin" }, tmp / "zip-source");
		const std::string whole = om_test::read_file (tmp / "whole.zip");
		damaged_zip = tmp / "damaged.zip";
		// A zip file keeps its table of contents at the end, so the first half has none.
		om_test::write_file (damaged_zip, whole.substr (0, whole.size () / 2));
	}
	// The same name as an entry of archive.tar, so extracting into this folder would have to
	// replace the file.
	om_test::write_file (tmp / "existing/readme.txt", "mine\n");

	struct Case {
		const char *description;
		const char *method;
		std::string archive;
		std::string destination;  /* for Extract */
		std::string cause;        /* a part of the message */
	};
	const std::vector<Case> cases = {
		{ "a damaged archive, here", "ExtractHere", damaged, "", "" },
		{ "a damaged archive", "Extract", damaged, tmp.path (), "" },
		{ "a damaged zip", "Extract", damaged_zip, tmp.path (), "" },
		{ "into a missing folder", "Extract", archive, tmp / "missing/folder", "does not exist" },
		{ "into a regular file", "Extract", archive, tmp / "regular.txt", "is not a folder" },
		{ "of a missing archive", "Extract", tmp / "missing.tar.gz", tmp.path (), "does not exist" },
		/* The archive is what cannot be reached, not its folder. */
		{ "of an archive nothing here can reach", "Extract", "http://example.invalid/x.zip", tmp.path (),
		  "The archive “http://example.invalid/x.zip” cannot be reached" },
		{ "of a missing archive, here", "ExtractHere", tmp / "missing.zip", "", "does not exist" },
		{ "of an empty file", "ExtractHere", tmp / "zero.tar.gz", "", "is empty" },
		{ "over a file of the user's", "Extract", archive, tmp / "existing", "already exists" },
	};

	// Shared by all rows and never set back: after the first dialog each later row fails too. The
	// answer closes the dialog, so the call is not left waiting for a user.
	bool dialog_seen = false;
	om_test::DialogAnswerer answerer ([&dialog_seen] (GtkDialog *) {
		dialog_seen = true;
		return (int) GTK_RESPONSE_CLOSE;
	});
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		if (c.archive.empty ())
			continue;
		// A row with "://" is already a URI and is passed on as it is; the other rows hold local
		// paths, which are converted.
		const std::string archive_uri = (c.archive.find ("://") != std::string::npos) ? c.archive : uri_of (c.archive);
		// Extract takes archive, destination and the dialog flag, "(ssb)"; ExtractHere has no
		// destination, "(sb)". A variant of the wrong shape would be turned down before the
		// archive is looked at.
		GVariant *parameters = (g_str_equal (c.method, "Extract"))
			? g_variant_new ("(ssb)", archive_uri.c_str (), uri_of (c.destination).c_str (), FALSE)
			: g_variant_new ("(sb)", archive_uri.c_str (), FALSE);
		auto reply = call (c.method, parameters);
		EXPECT_EQ (reply->value, nullptr);
		EXPECT_TRUE (g_error_matches (reply->error, OM_ERROR, OM_ERROR_GENERIC)) << reply->message ();
		// The D-Bus name of the error as sent, which is what callers outside this program see. It
		// is null when the call did not fail, and EXPECT_STREQ then reports a difference.
		g_autofree char *name = (reply->error != nullptr) ? g_dbus_error_get_remote_error (reply->error) : nullptr;
		EXPECT_STREQ (name, "org.tenvo.Cofferon1.Error.Generic");
		EXPECT_FALSE (reply->message ().empty ()) << "the failure text travels with the error";
		// An empty cause is found at position 0, so for the damaged archives only the check that
		// there is some text has an effect.
		EXPECT_NE (reply->message ().find (c.cause), std::string::npos) << reply->message ();
		// A dialog could also come up just after the reply, so pending work runs before the check.
		settle ();
		EXPECT_FALSE (dialog_seen) << "no dialog for a caller that asked for none";
		EXPECT_EQ (main_windows (), 0);
	}
	EXPECT_EQ (om_test::read_file (tmp / "existing/readme.txt"), "mine\n") << "nothing replaced without asking";
	EXPECT_FALSE (om_test::exists (tmp / "missing")) << "no folder made without asking";
}

TEST_F (ServiceTest, WithProgressDialogTheCallWaitsForTheLastDialog)
{
	// The archive has a folder of its own, so its files end up in good/good, apart from those of
	// the damaged one.
	om_test::make_dirs (tmp / "good");
	const std::string good = make_tar (tmp / "good/good.tar");
	const std::string damaged = make_damaged_archive (tmp / "damaged.tar.gz");

	struct Case {
		std::string archive;
		bool succeeds;
	};
	const Case cases[] = {
		{ good, true },
		{ damaged, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.archive);
		// The answerer's lambda reads this by reference, so it is declared first. It is filled in
		// by start_call, which only queues the call; dialogs appear later, while wait() runs the
		// loop, so the lambda does not meet a null pointer.
		std::shared_ptr<Reply> reply;
		Strings closed;  /* the last dialogs, and whether the reply had come */
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) {
			if (!GTK_IS_MESSAGE_DIALOG (dialog))
				return (int) GTK_RESPONSE_NONE;
			// Records the dialog's text together with the state of the call at that moment: "
			// (answered)" is added if the reply had come before the dialog was closed.
			closed.push_back (om_test::WindowFixture::dialog_text (GTK_WIDGET (dialog)) + (reply->done ? " (answered)" : ""));
			return (int) GTK_RESPONSE_CLOSE;
		});
		reply = start_call ("ExtractHere", g_variant_new ("(sb)", uri_of (c.archive).c_str (), TRUE));
		ASSERT_TRUE (wait (reply));

		/* A damaged archive fails at once: its progress dialog may be hidden
		 * again before it could be answered. */
		EXPECT_GE (answerer.other_dialogs_mapped (), 1) << "the progress dialog was shown";
		// An assertion that ends the test, because closed[0] is read below.
		ASSERT_EQ (closed.size (), 1u) << "one dialog at the end";
		if (c.succeeds) {
			// The exact comparison also rules out the " (answered)" suffix, so the reply came
			// after this dialog too.
			EXPECT_EQ (closed[0], "Extraction completed successfully") << "the offer to show the files";
			EXPECT_TRUE (om_test::exists (tmp / "good/good/readme.txt"));
		}
		else
			EXPECT_EQ (closed[0].find ("(answered)"), std::string::npos) << "the call waits for the error dialog: " << closed[0];
		if (c.succeeds)
			EXPECT_EQ (reply->error, nullptr) << reply->message ();
		else
			EXPECT_TRUE (g_error_matches (reply->error, OM_ERROR, OM_ERROR_GENERIC)) << "also after the dialog: " << reply->message ();
		settle ();
		EXPECT_EQ (main_windows (), 0);
	}
}

TEST_F (ServiceTest, CancelledPasswordQuestionStillAnswersTheCall)
{
	SKIP_UNLESS_PROGRAM ("zip");
	om_test::write_file (tmp / "secret/secret.txt", "secret\n");
	// zip runs inside the secret folder, so the entry is plain "secret.txt" without a folder name.
	om_test::run_ok ({ "zip", "-q", "-P", "pass", tmp / "locked.zip", "secret.txt" }, tmp / "secret");

	bool asked = false;
	// FALSE in the call below means no progress dialog, yet a password can only come from the
	// user, so a question is expected here.
	om_test::DialogAnswerer answerer ([&asked] (GtkDialog *) {
		asked = true;
		return (int) GTK_RESPONSE_CANCEL;
	});
	auto reply = call ("ExtractHere", g_variant_new ("(sb)", uri_of (tmp / "locked.zip").c_str (), FALSE));

	EXPECT_TRUE (asked) << "the password was asked for";
	EXPECT_TRUE (g_error_matches (reply->error, OM_ERROR, OM_ERROR_STOPPED)) << reply->message ();
	EXPECT_FALSE (om_test::exists (tmp / "secret.txt"));
	settle ();
	EXPECT_EQ (main_windows (), 0);
}

TEST_F (ServiceTest, CallsAtOnceGetTheirOwnReplies)
{
	om_test::write_file (tmp / "files/a.txt", "first\n");
	const std::string damaged = make_damaged_archive (tmp / "damaged.tar.gz");
	// Returns without waiting, so the three calls below are all under way before the first wait
	// runs the loop.
	auto add_to = [this] (const char *archive) {
		return start_call ("AddToArchive", g_variant_new ("(s@asb)", uri_of (tmp / archive).c_str (), string_array ({ uri_of (tmp / "files/a.txt") }), FALSE));
	};

	auto first = add_to ("first.tar.gz");
	auto failing = start_call ("ExtractHere", g_variant_new ("(sb)", uri_of (damaged).c_str (), FALSE));
	auto second = add_to ("second.zip");
	// The order of the waits does not matter: each one runs the loop that serves all three calls,
	// and a reply that is already there ends its wait at once.
	ASSERT_TRUE (wait (first));
	ASSERT_TRUE (wait (failing));
	ASSERT_TRUE (wait (second));

	EXPECT_EQ (first->error, nullptr) << first->message ();
	EXPECT_EQ (second->error, nullptr) << second->message ();
	EXPECT_TRUE (g_error_matches (failing->error, OM_ERROR, OM_ERROR_GENERIC)) << "the failure stays with its call";
	EXPECT_EQ (bsdtar_list (tmp / "first.tar.gz"), Strings { "a.txt" });
	EXPECT_EQ (bsdtar_list (tmp / "second.zip"), Strings { "a.txt" });

	settle ();
	// Gathers which archive names occur in the progress texts. Both must occur, so one batch
	// cannot hide the progress of the other; seen is only printed when the check fails.
	std::set<std::string> named;
	std::string seen;
	for (const auto &[fraction, details] : progress) {
		seen += std::to_string (fraction) + " " + details + "\n";
		for (const char *name : { "first.tar.gz", "second.zip" })
			if (details.find (name) != std::string::npos)
				named.insert (name);
	}
	EXPECT_EQ (named, (std::set<std::string> { "first.tar.gz", "second.zip" })) << "the progress of both is broadcast:\n" << seen;
	EXPECT_EQ (main_windows (), 0);
}

/* Adding */

TEST_F (ServiceTest, AddToArchiveCreatesOrUpdates)
{
	om_test::write_file (tmp / "files/a.txt", "first\n");
	om_test::write_file (tmp / "files/folder/b.txt", "second\n");
	om_test::write_file (tmp / "old/old.txt", "old\n");
	om_test::run_ok ({ "tar", "-czf", tmp / "existing.tar.gz", "-C", tmp / "old", "old.txt" });
	const Strings added = { "a.txt", "folder", "folder/b.txt" };

	struct Case {
		std::string archive;
		// Compared with the first bytes of the file: four for zip, two for gzip. strlen gives the
		// length because neither sequence holds a zero byte.
		const char *magic;  /* the format the name asks for */
		Strings entries;
	};
	const Case cases[] = {
		{ tmp / "new.zip", "PK\x03\x04", added },
		{ tmp / "new.tar.gz", "\x1f\x8b", added },
		{ tmp / "existing.tar.gz", "\x1f\x8b", { "a.txt", "folder", "folder/b.txt", "old.txt" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.archive);
		// Made anew in each round, since the call takes the variant over. The third archive exists
		// beforehand, and its old.txt has to be listed beside the new entries: it is updated, not
		// replaced.
		GVariant *files = string_array ({ uri_of (tmp / "files/a.txt"), uri_of (tmp / "files/folder") });
		auto reply = call ("AddToArchive", g_variant_new ("(s@asb)", uri_of (c.archive).c_str (), files, FALSE));
		EXPECT_EQ (reply->error, nullptr) << reply->message ();
		ASSERT_TRUE (om_test::exists (c.archive));
		EXPECT_EQ (om_test::read_file (c.archive).substr (0, strlen (c.magic)), c.magic);
		EXPECT_EQ (bsdtar_list (c.archive), c.entries);
	}
	settle ();
	EXPECT_EQ (main_windows (), 0);
}

TEST_F (ServiceTest, ConcurrentAddsToOneArchiveAllLand)
{
	// If two calls read the same archive and each wrote back its own version, the later one would
	// drop the other's file. Twenty overlapping calls make such a loss likely to show.
	constexpr int CALLS = 20;
	Strings names;
	for (int i = 0; i < CALLS; i++) {
		names.push_back ("file-" + std::to_string (i) + ".txt");
		om_test::write_file (tmp / ("files/" + names.back ()), "file " + std::to_string (i) + "\n");
	}
	// Sorted as text, where "file-10.txt" comes before "file-2.txt", to match the order
	// bsdtar_list returns.
	std::sort (names.begin (), names.end ());

	for (const char *archive_name : { "many.tar.gz", "many.zip", "many.7z" }) {
		SCOPED_TRACE (archive_name);
		const std::string archive = tmp / archive_name;
		// All calls are started before the first is waited for. The archive does not exist at
		// first, so it is created by one of the calls and has to be updated by the others.
		std::vector<std::shared_ptr<Reply>> replies;
		for (const auto &name : names)
			replies.push_back (start_call ("AddToArchive", g_variant_new ("(s@asb)", uri_of (archive).c_str (),
										 string_array ({ uri_of (tmp / ("files/" + name)) }), FALSE)));
		for (const auto &reply : replies) {
			ASSERT_TRUE (wait (reply));
			EXPECT_EQ (reply->error, nullptr) << reply->message ();
		}
		// Compares complete lists, so a file added twice fails the test as well as one that got
		// lost.
		EXPECT_EQ (bsdtar_list (archive), names) << "every call that succeeded added its file";
		settle ();
		EXPECT_EQ (main_windows (), 0);
	}
}

TEST_F (ServiceTest, CompressProposesTheFolderOfTheFirstFile)
{
	om_test::write_file (tmp / "project/one.txt", "one\n");
	om_test::write_file (tmp / "project/two.txt", "two\n");

	std::string proposed;
	om_test::DialogAnswerer answerer ([&proposed] (GtkDialog *dialog) {
		if (!OM_IS_NEW_ARCHIVE_DIALOG (dialog))
			return (int) GTK_RESPONSE_NONE;
		// Only the folder of the proposed file is of interest, and it is read while the dialog is
		// open. If any step gives null, proposed stays "" and the comparison below fails.
		const char *mime_type = nullptr;
		g_autoptr (GFile) file = om_new_archive_dialog_get_file (OM_NEW_ARCHIVE_DIALOG (dialog), &mime_type);
		g_autoptr (GFile) folder = (file != nullptr) ? g_file_get_parent (file) : nullptr;
		g_autofree char *path = (folder != nullptr) ? g_file_get_path (folder) : nullptr;
		proposed = path != nullptr ? path : "";
		return (int) GTK_RESPONSE_CANCEL;
	});
	GVariant *files = string_array ({ uri_of (tmp / "project/one.txt"), uri_of (tmp / "project/two.txt") });
	// The empty second argument leaves the archive's name open, so the new archive dialog has to
	// ask for it.
	auto reply = call ("Compress", g_variant_new ("(@assb)", files, "", FALSE));

	EXPECT_EQ (proposed, tmp / "project");
	EXPECT_TRUE (g_error_matches (reply->error, OM_ERROR, OM_ERROR_STOPPED)) << "declined, nothing made: " << reply->message ();
	settle ();
	EXPECT_EQ (main_windows (), 0);
}

/* Outside input */

TEST_F (ServiceTest, ArgumentsThatNameNothingAreRefused)
{
	const std::string archive = make_tar (tmp / "archive.tar");
	const std::string missing = uri_of (tmp / "missing.txt");

	struct Case {
		const char *method;
		GVariant *parameters;
		int code;
	};
	// The refused URIs are of three kinds: without a scheme ("archive.tar", "/tmp"), with an
	// escape that is not hexadecimal ("%ZZ"), and with "%00", a zero byte no file name can
	// contain. Empty lists are refused too. One missing file among existing ones is enough for
	// FILE_NOT_FOUND.
	const Case cases[] = {
		{ "ExtractHere", g_variant_new ("(sb)", "", FALSE), G_DBUS_ERROR_INVALID_ARGS },
		{ "ExtractHere", g_variant_new ("(sb)", "archive.tar", FALSE), G_DBUS_ERROR_INVALID_ARGS },
		{ "ExtractHere", g_variant_new ("(sb)", (uri_of (tmp.path ()) + "/archive%ZZ.tar").c_str (), FALSE), G_DBUS_ERROR_INVALID_ARGS },
		{ "ExtractHere", g_variant_new ("(sb)", (uri_of (tmp.path ()) + "/archive%00.tar").c_str (), FALSE), G_DBUS_ERROR_INVALID_ARGS },
		{ "Extract", g_variant_new ("(ssb)", uri_of (archive).c_str (), (uri_of (tmp.path ()) + "/out%zz").c_str (), FALSE), G_DBUS_ERROR_INVALID_ARGS },
		{ "AddToArchive", g_variant_new ("(s@asb)", (uri_of (tmp.path ()) + "/new%00.zip").c_str (), string_array ({ uri_of (archive) }), FALSE), G_DBUS_ERROR_INVALID_ARGS },
		{ "Extract", g_variant_new ("(ssb)", uri_of (archive).c_str (), "/tmp", FALSE), G_DBUS_ERROR_INVALID_ARGS },
		{ "AddToArchive", g_variant_new ("(s@asb)", uri_of (tmp / "new.zip").c_str (), string_array ({}), FALSE), G_DBUS_ERROR_INVALID_ARGS },
		{ "AddToArchive", g_variant_new ("(s@asb)", uri_of (tmp / "new.zip").c_str (), string_array ({ "readme.txt" }), FALSE), G_DBUS_ERROR_INVALID_ARGS },
		{ "Compress", g_variant_new ("(@assb)", string_array ({}), "", FALSE), G_DBUS_ERROR_INVALID_ARGS },
		/* Adding would skip the file and report success without an archive. */
		{ "AddToArchive", g_variant_new ("(s@asb)", uri_of (tmp / "new.zip").c_str (), string_array ({ missing }), FALSE), G_DBUS_ERROR_FILE_NOT_FOUND },
		{ "Compress", g_variant_new ("(@assb)", string_array ({ uri_of (archive), missing }), "", FALSE), G_DBUS_ERROR_FILE_NOT_FOUND },
	};
	for (const auto &c : cases) {
		// Printed before the call, which takes over the floating parameters and may have freed
		// them by the time the reply is there.
		g_autofree char *printed = g_variant_print (c.parameters, FALSE);
		auto reply = call (c.method, c.parameters);
		EXPECT_TRUE (g_error_matches (reply->error, G_DBUS_ERROR, c.code)) << c.method << printed << ": " << reply->message ();
		/* Callers that are not written with GIO read the error's D-Bus name. */
		g_autofree char *name = (reply->error != nullptr) ? g_dbus_error_get_remote_error (reply->error) : nullptr;
		EXPECT_STREQ (name, (c.code == G_DBUS_ERROR_FILE_NOT_FOUND) ? "org.freedesktop.DBus.Error.FileNotFound" : "org.freedesktop.DBus.Error.InvalidArgs") << c.method << printed;
	}
	EXPECT_EQ (main_windows (), 0) << "no batch was started";
	EXPECT_FALSE (om_test::exists (tmp / "new.zip"));
}

/* A start for the service alone */

/* The program started with --service on a bus of its own, and a connection
 * of the test to that bus. */
class ServiceProcess {
public:
	using Environment = std::vector<std::pair<std::string, std::string>>;

	// Starts the daemon, then the program, then the connection. Each step that fails records a
	// test failure and returns, with the later members still null, so a test has to check ready()
	// before it uses the object.
	explicit ServiceProcess (const Environment &environment)
	{
		const char *program = g_getenv ("OMBRIX_PROGRAM");
		if (program == nullptr) {
			ADD_FAILURE () << "OMBRIX_PROGRAM is not set";
			return;
		}
		program_ = program;
		/* The replies' error names map to the program's errors once the domain is known. */
		om_error_quark ();
		g_autoptr (GError) error = nullptr;
		// --nofork keeps the daemon in the process started here, so that daemon_ can stop it. The
		// address goes to standard output, and reading that line also waits until the daemon is
		// up.
		daemon_ = g_subprocess_new (G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
		if (daemon_ == nullptr) {
			ADD_FAILURE () << error->message;
			return;
		}
		g_autoptr (GDataInputStream) daemon_out = g_data_input_stream_new (g_subprocess_get_stdout_pipe (daemon_));
		g_autofree char *address = g_data_input_stream_read_line (daemon_out, nullptr, nullptr, &error);
		if (address == nullptr) {
			ADD_FAILURE () << "dbus-daemon gave no address";
			return;
		}
		address_ = address;

		Environment all = environment;
		all.emplace_back ("DBUS_SESSION_BUS_ADDRESS", address_);
#if defined (__SANITIZE_ADDRESS__)
		// The caller's options are kept and only the leak check is turned off. Leaks reported at
		// exit would change the program's exit status, which a test compares with 0.
		all.emplace_back ("ASAN_OPTIONS", std::string (g_getenv ("ASAN_OPTIONS") != nullptr ? g_getenv ("ASAN_OPTIONS") : "") + ":detect_leaks=0");
#endif
		process_ = spawn ({ "--service" }, all);
		if (process_ == nullptr)
			return;
		// Reads both output pipes all the time, so the program cannot block on a full one, and
		// completes once it has ended. GLib holds the address of ended_ until then, so this object
		// must not move.
		g_subprocess_communicate_utf8_async (process_, nullptr, nullptr, om_test::AsyncWaiter::callback, &ended_);

		connection_ = g_dbus_connection_new_for_address_sync (address_.c_str (),
								      static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
													 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
								      nullptr, nullptr, &error);
		if (connection_ == nullptr)
			ADD_FAILURE () << error->message;
	}

	~ServiceProcess ()
	{
		// The pending read still points to ended_, so the program is stopped and its end waited
		// for before the members go. The daemon is stopped last, after the program and the
		// connection that use it.
		if (process_ != nullptr && !ended_.done ()) {
			g_subprocess_force_exit (process_);
			ended_.wait ();
		}
		g_clear_object (&process_);
		if (connection_ != nullptr)
			g_dbus_connection_close_sync (connection_, nullptr, nullptr);
		g_clear_object (&connection_);
		if (daemon_ != nullptr) {
			g_subprocess_force_exit (daemon_);
			g_subprocess_wait (daemon_, nullptr, nullptr);
		}
		g_clear_object (&daemon_);
	}

	/* The program with args and this bus, started at once. */
	GSubprocess *
	spawn (const Strings &args, const Environment &environment) const
	{
		// Both outputs are piped. The address set after the loop wins over one in the environment
		// argument, so whatever is started here joins this bus.
		g_autoptr (GSubprocessLauncher) launcher = g_subprocess_launcher_new (
			static_cast<GSubprocessFlags> (G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
		for (const auto &[variable, value] : environment)
			g_subprocess_launcher_setenv (launcher, variable.c_str (), value.c_str (), TRUE);
		g_subprocess_launcher_setenv (launcher, "DBUS_SESSION_BUS_ADDRESS", address_.c_str (), TRUE);
		// The pointers are borrowed from program_ and args, and the launcher needs the closing
		// null. The caller owns the returned process; on failure it is null and the test is marked
		// as failed.
		std::vector<const char *> argv = { program_.c_str () };
		for (const auto &arg : args)
			argv.push_back (arg.c_str ());
		argv.push_back (nullptr);
		g_autoptr (GError) error = nullptr;
		GSubprocess *process = g_subprocess_launcher_spawnv (launcher, argv.data (), &error);
		if (process == nullptr)
			ADD_FAILURE () << error->message;
		return process;
	}

	bool ready () const { return connection_ != nullptr && process_ != nullptr; }
	GDBusConnection *connection () const { return connection_; }
	bool ended () const { return ended_.done (); }

	/* Until the program owns the service name, or has ended. */
	bool
	wait_for_name ()
	{
		// Ending on the program's exit as well reports a failed start at once instead of after 30
		// seconds. The result is then false.
		bool owned = false;
		const guint watch = g_bus_watch_name_on_connection (connection_, SERVICE_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
								   +[] (GDBusConnection *, const char *, const char *, gpointer data) { *static_cast<bool *> (data) = true; },
								   nullptr, &owned, nullptr);
		om_test::run_main_loop_until ([&] { return owned || ended (); }, 30000);
		g_bus_unwatch_name (watch);
		return owned;
	}

	/* The reply to a call of the service, waited for. */
	GVariant *
	call (const char *method, GVariant *parameters, GError **error)
	{
		// Runs the main loop until the reply is there. The caller owns the result; on failure it
		// is null and error is set, also when no reply came at all, so tests can print the message
		// in either case.
		om_test::AsyncWaiter answered;
		g_dbus_connection_call (connection_, SERVICE_NAME, SERVICE_PATH, SERVICE_INTERFACE, method, parameters,
					nullptr, G_DBUS_CALL_FLAGS_NONE, REPLY_LIMIT_MS, nullptr, om_test::AsyncWaiter::callback, &answered);
		GAsyncResult *result = answered.wait (REPLY_LIMIT_MS);
		if (result == nullptr) {
			g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "no reply");
			return nullptr;
		}
		return g_dbus_connection_call_finish (connection_, result, error);
	}

	/* The process id of whoever owns the service name now, 0 when nobody. */
	guint32
	name_owner_pid ()
	{
		// This can be synchronous because the bus daemon, a separate process, gives the answer. A
		// name without an owner is an error, which leaves pid null and gives 0.
		g_autoptr (GVariant) pid = g_dbus_connection_call_sync (connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
								       "GetConnectionUnixProcessID", g_variant_new ("(s)", SERVICE_NAME),
								       G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, REPLY_LIMIT_MS, nullptr, nullptr);
		guint32 value = 0;
		if (pid != nullptr)
			g_variant_get (pid, "(u)", &value);
		return value;
	}

	guint32
	pid () const
	{
		// There is no identifier any more once the process has ended; 0 is returned then.
		const char *identifier = g_subprocess_get_identifier (process_);
		return (identifier != nullptr) ? (guint32) g_ascii_strtoull (identifier, nullptr, 10) : 0;
	}

	void terminate () { g_subprocess_send_signal (process_, SIGTERM); }

	/* Until the program ends by itself; the limit only catches one that stays.
	 * Its exit status, -1 when it had to be stopped; its error output. */
	int
	wait_for_end (std::string &err)
	{
		// The program needs about ten seconds to end when idle, so 90 leave ample room on a slow
		// machine.
		const bool finished = om_test::run_main_loop_until ([this] { return ended (); }, 90000);
		if (!finished) {
			g_subprocess_force_exit (process_);
			ended_.wait ();
		}
		g_autofree char *out = nullptr;
		g_autofree char *error_output = nullptr;
		g_subprocess_communicate_utf8_finish (process_, ended_.wait (), &out, &error_output, nullptr);
		err = (error_output != nullptr) ? error_output : "";
		// A program ended by a signal has no exit status either, so it also gives -1.
		if (!finished || !g_subprocess_get_if_exited (process_))
			return -1;
		return g_subprocess_get_exit_status (process_);
	}

private:
	std::string program_;
	std::string address_;
	GSubprocess *daemon_ = nullptr;
	GSubprocess *process_ = nullptr;
	GDBusConnection *connection_ = nullptr;
	om_test::AsyncWaiter ended_;
};

/* Without calls, and after calls that succeed or fail, the service ends by
 * itself once it has waited its idle time for the next call. */
TEST_F (ServiceTest, ServiceOnlyStartServesAndEndsByItself)
{
	const std::string archive = make_tar (tmp / "archive.tar");
	ServiceProcess service ({});
	ASSERT_TRUE (service.ready ());
	ASSERT_TRUE (service.wait_for_name ()) << "the program owns the service name";

	g_autoptr (GError) error = nullptr;
	g_autoptr (GVariant) types = service.call ("GetSupportedTypes", g_variant_new ("(s)", "extract"), &error);
	EXPECT_NE (types, nullptr) << (error != nullptr ? error->message : "");
	// Cleared before each next call, because an error may be stored only in an empty pointer.
	g_clear_error (&error);
	g_autoptr (GVariant) extracted = service.call ("ExtractHere", g_variant_new ("(sb)", uri_of (archive).c_str (), FALSE), &error);
	EXPECT_NE (extracted, nullptr) << (error != nullptr ? error->message : "");
	g_clear_error (&error);
	// The last call fails on purpose: a failed call, too, must let the service go back to its idle
	// wait and then end.
	g_autoptr (GVariant) failed = service.call ("ExtractHere", g_variant_new ("(sb)", uri_of (tmp / "missing.tar").c_str (), FALSE), &error);
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_GENERIC)) << (error != nullptr ? error->message : "no error");
	EXPECT_TRUE (om_test::exists (tmp / "archive/readme.txt"));

	/* About ten seconds after the last call. */
	std::string err;
	EXPECT_EQ (service.wait_for_end (err), 0) << "the service ends when idle: " << err;
}

/* A call that outlasts the service's first wait, and whose end is the end
 * of the last work of the process: the next call still finds the same
 * process.  The first wait is ended by a launch that was not for the
 * service; the first call is held in its archiver until the test lets it
 * go, so no step depends on how long anything takes. */
TEST_F (ServiceTest, AfterEachCallTheServiceWaitsForTheNext)
{
	SKIP_UNLESS_PROGRAM ("tar");
	// The full path is built into the script below. A plain "tar" there would find the script
	// itself again, since its folder comes first in the program's PATH.
	g_autofree char *real_tar = g_find_program_in_path ("tar");
	const std::string gate = tmp / "gate";
	const std::string started = tmp / "started";
	// Stands in for tar. If an argument contains "held.tar", it creates the started file and waits
	// until gate exists; other runs go straight on. Either way the real tar then takes over with
	// the same arguments.
	om_test::write_file (tmp / "bin/tar",
			     "#!/bin/sh\n"
			     "case \"$*\" in *held.tar*)\n"
			     "  : > '" + started + "'\n"
			     "  while [ ! -e '" + gate + "' ]; do sleep 0.05; done ;;\n"
			     "esac\n"
			     "exec '" + std::string (real_tar) + "' \"$@\"\n");
	g_chmod ((tmp / "bin/tar").c_str (), 0755);
	// Made with the test's own PATH, which is not changed, so the script does not hold up these
	// two.
	const std::string held = make_tar (tmp / "held.tar");
	const std::string other = make_tar (tmp / "other.tar");
	om_test::make_dirs (tmp / "out");

	const std::string path = tmp / "bin" + ":" + g_getenv ("PATH");
	// The script's folder comes first in PATH, so a tar started by name is the script. With an
	// idle time of 3600 seconds the service cannot end for lack of calls while the test runs.
	ServiceProcess service ({ { "PATH", path }, { "OMBRIX_BACKEND", "OmCommandTar" }, { "OMBRIX_SERVICE_IDLE_SECONDS", "3600" } });
	ASSERT_TRUE (service.ready ());
	ASSERT_TRUE (service.wait_for_name ());
	const guint32 pid = service.pid ();
	// Shows that the name belongs to the process started here, so that the same comparison at the
	// end means something.
	ASSERT_EQ (service.name_owner_pid (), pid);

	/* The first call, held in its archiver. */
	om_test::AsyncWaiter first;
	// Sent directly and not through service.call, which would wait for a reply that cannot come
	// before the gate file exists.
	g_dbus_connection_call (service.connection (), SERVICE_NAME, SERVICE_PATH, SERVICE_INTERFACE, "ExtractHere",
				g_variant_new ("(sb)", uri_of (held).c_str (), FALSE), nullptr, G_DBUS_CALL_FLAGS_NONE, REPLY_LIMIT_MS, nullptr,
				om_test::AsyncWaiter::callback, &first);
	// The condition below depends on a file, and its creation does not wake the main loop. The
	// timer wakes it every 20 ms so that the condition is looked at again.
	const guint pulse = g_timeout_add (20, +[] (gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
	ASSERT_TRUE (om_test::run_main_loop_until ([&] { return om_test::exists (started) || first.done (); }, REPLY_LIMIT_MS));
	g_source_remove (pulse);
	// If the call had already ended here, nothing would be held and the rest of the test would
	// show nothing.
	ASSERT_FALSE (first.done ()) << "the first call waits for the test";

	/* A launch that is not for the service ends the first wait. */
	g_autoptr (GSubprocess) launch = service.spawn ({ "--extract-to=" + (tmp / "out"), other }, {});
	ASSERT_NE (launch, nullptr);
	om_test::AsyncWaiter launch_ended;
	g_subprocess_wait_async (launch, nullptr, om_test::AsyncWaiter::callback, &launch_ended);
	ASSERT_NE (launch_ended.wait (REPLY_LIMIT_MS), nullptr);
	EXPECT_EQ (g_subprocess_get_exit_status (launch), 0);
	EXPECT_TRUE (om_test::exists (tmp / "out/readme.txt")) << "the launch went to the service's process";
	ASSERT_FALSE (service.ended ()) << "the process does not end while a call runs";

	// Lets the script go on; it looks for this file every 0.05 seconds.
	om_test::write_file (gate, "");
	g_autoptr (GError) error = nullptr;
	g_autoptr (GVariant) done = g_dbus_connection_call_finish (service.connection (), first.wait (REPLY_LIMIT_MS), &error);
	EXPECT_NE (done, nullptr) << (error != nullptr ? error->message : "");
	g_clear_error (&error);
	EXPECT_TRUE (om_test::exists (tmp / "held/readme.txt"));

	/* The next call, as a file manager sends it right after the reply. */
	g_autoptr (GVariant) types = service.call ("GetSupportedTypes", g_variant_new ("(s)", "extract"), &error);
	EXPECT_NE (types, nullptr) << "the next call finds the service: " << (error != nullptr ? error->message : "");
	// An equal process id shows that the call was not answered by a newly started process.
	EXPECT_EQ (service.name_owner_pid (), pid) << "the same process serves it";
	EXPECT_FALSE (service.ended ());

	// With an idle time of an hour the program would not end by itself within the limit, so it is
	// told to. The status is not checked, since an end by this signal counts as -1.
	service.terminate ();
	std::string err;
	service.wait_for_end (err);
}

} // namespace
