/*
 * Exercises extraction through the window: from the dialog, from a direct call and from a batch
 * that quits at its end. A test typically builds an archive in the fixture's temporary folder,
 * installs a DialogAnswerer whose callback records what a dialog says and returns the response to
 * give, starts the work, and turns the main loop until the window is idle or destroyed. It then
 * compares the tree on disk with a list in which folders end in "/". The answerer has to exist
 * before the main loop runs, since nothing else responds to the dialogs. The suite runs on a
 * private session bus.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <gtk/gtk.h>
#include <unistd.h>
#include "om-init.h"
#include "om-window-private.h"
#include "om-window.h"
#include "test-support.h"
#include "window-test-support.h"

namespace {

using om_test::OutputCapture;
using om_test::sorted;
using om_test::Strings;
using om_test::TarEntry;
using om_test::uri_of;

/* Answers of the replace question. */
constexpr int REPLACE_ALL = 100;
constexpr int REPLACE = 101;
constexpr int SKIP = 102;
constexpr int REPLACE_NOTHING = 103;

/* The file manager's bus interface, answering ShowItems and noting what it was asked to show. */
class FakeFileManager {
public:
	// Takes its own reference to the connection, publishes the object, then requests the name, and
	// returns once the name is owned. The object comes before the name, so a caller that sees the
	// name finds ShowItems there.
	explicit FakeFileManager (GDBusConnection *bus)
	{
		static const char xml[] =
			"<node><interface name='org.freedesktop.FileManager1'>"
			"<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
			"</interface></node>";
		g_autoptr (GDBusNodeInfo) info = g_dbus_node_info_new_for_xml (xml, nullptr);
		static const GDBusInterfaceVTable vtable = {
			+[] (GDBusConnection *, const char *, const char *, const char *, const char *,
			     GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
				// "^a&s" allocates the array but borrows the strings from the parameters. Hence
				// g_autofree frees the array alone, and push_back copies each string before the
				// message goes away. The second argument is skipped by passing null for it.
				g_autofree const char **uris = nullptr;
				g_variant_get (parameters, "(^a&s&s)", &uris, nullptr);
				for (const char **uri = uris; *uri != nullptr; uri++)
					static_cast<FakeFileManager *> (data)->shown.push_back (*uri);
				// A null value is the empty result; without this the caller would wait for a reply
				// until it timed out.
				g_dbus_method_invocation_return_value (invocation, nullptr);
			},
			nullptr, nullptr, { nullptr },
		};
		connection = G_DBUS_CONNECTION (g_object_ref (bus));
		// Both registrations pass this as their data, so the object must stay at its address until
		// the destructor has withdrawn them.
		registration = g_dbus_connection_register_object (connection, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this, nullptr, nullptr);
		owner = g_bus_own_name_on_connection (connection, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
						      +[] (GDBusConnection *, const char *, gpointer data) { static_cast<FakeFileManager *> (data)->owned = true; },
						      nullptr, this, nullptr);
		// The callback that sets owned is dispatched by the main loop, so the loop has to turn
		// here.
		om_test::run_main_loop_until ([this] { return owned; });
	}

	~FakeFileManager ()
	{
		// Undoes the constructor in reverse: the name, the object, then the reference to the
		// connection that both need.
		g_bus_unown_name (owner);
		g_dbus_connection_unregister_object (connection, registration);
		g_object_unref (connection);
	}

	// The URIs of the ShowItems calls in order of arrival; later calls append to earlier ones.
	Strings shown;

private:
	GDBusConnection *connection = nullptr;
	guint registration = 0;
	guint owner = 0;
	bool owned = false;
};

// Fixture of the suite: the private bus and the application last for the whole suite, while
// settings and ForceDirectoryCreation are put back around each test. Its helpers build batches,
// run them to their end and drive the extract dialog.
class WindowExtractTest : public om_test::WindowFixture {
protected:
	static void
	SetUpTestSuite ()
	{
		/* A bus of the suite's own, where the file manager is a fake. */
		bus = om_test::start_private_session_bus ();
		// The bus has to be running by now, so that a session bus connection opened from here on
		// reaches it and not the user's.
		set_up_window_suite ("org.tenvo.Ombrix.Test.WindowExtract");
	}

	static void
	TearDownTestSuite ()
	{
		/* As at the end of a run: the application lets go of its actions,
		 * which hold it, and so of the connection that the bus waits for. */
		g_signal_emit_by_name (application, "shutdown");
		// The window suite goes before the bus, because g_test_dbus_down waits for the session
		// connection to be released.
		tear_down_window_suite ();
		g_test_dbus_down (bus);
		g_clear_object (&bus);
	}

	void
	SetUp () override
	{
		// The base fixture is set up first, and the extract settings then go back to their
		// defaults, because the dialog stores what a test chose in it.
		WindowFixture::SetUp ();
		reset_settings ({ "org.tenvo.Ombrix.Dialogs.Extract" });
		ForceDirectoryCreation = FALSE;
	}

	void
	TearDown () override
	{
		// ForceDirectoryCreation is a global that outlives the test, so a test that sets it must
		// not pass it on.
		ForceDirectoryCreation = FALSE;
		WindowFixture::TearDown ();
	}

	/* A batch window, held by the test, that extracts archive to
	 * destination (or beside it, with here) and then quits; not started. */
	OmWindow *
	new_extract_batch (const std::string &archive, GFile *destination, bool here, gboolean ask_to_open, om_test::BatchRun *run)
	{
		// The added reference belongs to the caller, who drops it with g_autoptr. It keeps the
		// window object valid after the batch has destroyed the widget.
		OmWindow *window = OM_WINDOW (g_object_ref (track (om_window_new ())));
		// The watch is in place before an action is queued, so run sees the batch from its start.
		// The caller must keep run alive as long as the window can still report to it.
		om_test::watch_batch (window, run);
		om_window_batch_new (window, "Extract archive");
		g_autoptr (GFile) file = g_file_new_for_path (archive.c_str ());
		// With here set, destination is not used. Without it, a null destination makes the batch
		// ask for the folder in a dialog.
		if (here)
			om_window_batch__extract_here (window, file, ask_to_open);
		else
			om_window_batch__extract (window, file, destination, ask_to_open);
		// Quit is queued last: it is what destroys the window, and callers wait for run.destroyed
		// to know that the batch is over.
		om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
		return window;
	}

	/* What a batch run by run_extract_batch did. */
	struct BatchOutcome {
		// The error the batch reported when it was ready; empty when it succeeded.
		std::string error;
		Strings     questions;  /* each answered with Replace All */
		// The output captured from before the window was made until it was destroyed; tests search
		// it for "LISTING_CONTENT [START]" to learn whether the archive was listed.
		std::string trace;
	};

	BatchOutcome
	run_extract_batch (const std::string &archive, GFile *destination, bool here)
	{
		// Runs one batch from creation to destruction and gathers what it reported. The locals are
		// declared so that the window reference goes first, then run, the capture and the
		// answerer.
		BatchOutcome outcome;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			// GTK_RESPONSE_NONE leaves a dialog unanswered, here one that is not a message dialog,
			// such as the batch's progress.
			if (!GTK_IS_MESSAGE_DIALOG (dialog))
				return GTK_RESPONSE_NONE;
			// An error dialog would be recorded here too, so it shows up as an unexpected entry
			// when a test compares the questions.
			outcome.questions.push_back (dialog_text (GTK_WIDGET (dialog)));
			return REPLACE_ALL;
		});
		OutputCapture capture (tmp / "trace.txt");
		om_test::BatchRun run;
		g_autoptr (OmWindow) window = new_extract_batch (archive, destination, here, FALSE, &run);
		om_window_batch_start (window);
		om_test::run_main_loop_until ([&] { return run.destroyed; });
		// Finished only after the window is gone, so that the trace covers the whole batch.
		outcome.trace = capture.finish ();
		outcome.error = run.ready_error;
		return outcome;
	}

	/* Runs the main loop until the window has no extraction left to do. */
	static void
	wait_for_the_request_to_end (OmWindow *window)
	{
		// Both conditions must hold: no current action and no activity still counted. An idle
		// window meets them at once, so the extraction has to be started before this is called. A
		// message dialog may still be open afterwards, which is why several callers then wait for
		// that as well.
		om_test::run_main_loop_until ([window] {
			return (window->priv->current_action.type == OM_BATCH_ACTION_NONE) && (window->priv->activity_ref == 0);
		});
	}

	static void
	select_rows (OmWindow *window, const Strings &row_names)
	{
		// Adds rows to the selection without clearing it, so a caller that wants exactly these
		// rows unselects the others first. A name that is not in the list is passed over silently.
		GtkTreeView *view = GTK_TREE_VIEW (window->priv->list_view);
		GtkTreeModel *model = gtk_tree_view_get_model (view);
		GtkTreeIter iter;
		for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
			// gtk_tree_model_get hands out a copy of the string, freed at the end of each turn.
			g_autofree char *name = nullptr;
			gtk_tree_model_get (model, &iter, COLUMN_NAME, &name, -1);
			if (std::find (row_names.begin (), row_names.end (), name) != row_names.end ())
				gtk_tree_selection_select_iter (gtk_tree_view_get_selection (view), &iter);
		}
	}

	static GtkWidget *
	option (GtkDialog *chooser, const char *id)
	{
		// The extract options live in the chooser's extra widget, not among its own children, so
		// the search starts there.
		return om_test::find_widget_by_name (gtk_file_chooser_get_extra_widget (GTK_FILE_CHOOSER (chooser)), id);
	}

	/* Shows the folder in the chooser, which the chooser then extracts to. */
	static void
	choose_folder (GtkDialog *chooser, const std::string &path)
	{
		g_autoptr (GFile) folder = g_file_new_for_path (path.c_str ());
		EXPECT_TRUE (gtk_file_chooser_set_current_folder_file (GTK_FILE_CHOOSER (chooser), folder, nullptr));
		/* The chooser takes the folder once it has looked at it. */
		om_test::run_main_loop_until ([&] {
			// Each poll gets a new reference, dropped when the lambda returns. The file is null
			// while the chooser has none to offer.
			g_autoptr (GFile) current = gtk_file_chooser_get_file (GTK_FILE_CHOOSER (chooser));
			return (current != nullptr) && g_file_equal (current, folder);
		});
	}

	static bool
	is_active (GtkDialog *chooser, const char *id)
	{
		return gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (option (chooser, id)));
	}

	static std::string
	replaced_file (GtkDialog *question)
	{
		/* "Replace file “NAME”?" */
		const std::string text = dialog_text (GTK_WIDGET (question));
		// The quotes are three bytes each in UTF-8, and find counts bytes. For "Replace file
		// “a.txt”?" start is 13 and end is 21, so the name begins at 16 and is 21 - 13 - 3 = 5
		// bytes long: "a.txt". A text without quotes comes back whole, so an unexpected dialog is
		// visible in the comparison.
		const auto start = text.find ("“");
		const auto end = text.find ("”");
		return (start == std::string::npos || end == std::string::npos) ? text : text.substr (start + 3, end - start - 3);
	}

	/* The usual archive: files at several levels, names in several cases. */
	std::string
	make_mixed_tar ()
	{
		// The five base names differ, so extracting without folders loses none of them. "B.BAK"
		// and "x.O" are in capitals to show that the lower-case patterns match them too.
		return make_tar ("mixed.tar", { { "top.txt", "top" },
						{ "dir/a.o", "object" },
						{ "dir/keep.c", "source" },
						{ "dir/sub/B.BAK", "backup" },
						{ "other/x.O", "other object" } });
	}

	// Returns a new object that the caller releases, here with g_autoptr.
	static GSettings *
	extract_settings ()
	{
		return g_settings_new ("org.tenvo.Ombrix.Dialogs.Extract");
	}

	static GTestDBus *bus;
};

GTestDBus *WindowExtractTest::bus = nullptr;

/* The extract dialog */

struct DialogCase {
	const char *description;
	const char *location;       /* shown in the window when the dialog opens */
	// When empty, the test also expects the button for selected files to be insensitive.
	Strings     selection;      /* rows selected there */
	// The widget's name, as option looks it up.
	const char *what;           /* the radio button to use */
	// Typed into the entry in every case, also when it is empty.
	const char *pattern;
	bool        keep_structure;
	// The expected tree in the destination, in free order since the test sorts it.
	Strings     extracted;
	const char *shown;          /* the single top-level item "_Show the Files" selects, "" for none */
};

// One window serves all cases, so each case first sets the location and the selection, and at its
// end resets the setting the dialog stored.
TEST_F (WindowExtractTest, TheDialogExtractsAllTheSelectionOrAPattern)
{
	OmWindow *empty = new_window ();
	for (const char *action : { "extract-files", "sidebar-extract-files" })
		EXPECT_FALSE (action_enabled (empty, action)) << action << " without an archive";
	OmWindow *window = open_archive (make_mixed_tar ());
	for (const char *action : { "extract-files", "sidebar-extract-files" })
		EXPECT_TRUE (action_enabled (window, action)) << action;

	// Paths come out relative to the folder shown: "sub" selected in "/dir/" gives "sub/B.BAK",
	// not "dir/sub/B.BAK". An item to show is expected only where the result has a single
	// top-level item: the whole archive has "dir", "other" and "top.txt", hence "", while the
	// selection "sub" gives just "sub".
	const DialogCase cases[] = {
		{ "everything, with its folders", "/", {}, "all_files_radiobutton", "", true,
		  { "dir/", "dir/a.o", "dir/keep.c", "dir/sub/", "dir/sub/B.BAK", "other/", "other/x.O", "top.txt" }, "" },
		{ "everything, without folders", "/", {}, "all_files_radiobutton", "", false,
		  { "B.BAK", "a.o", "keep.c", "top.txt", "x.O" }, "" },
		{ "a selection inside a folder, relative to it", "/dir/", { "sub", "a.o" }, "selected_files_radiobutton", "", true,
		  { "a.o", "sub/", "sub/B.BAK" }, "" },
		/* What was extracted counts, not the whole archive. */
		{ "one folder selected inside a folder", "/dir/", { "sub" }, "selected_files_radiobutton", "", true,
		  { "sub/", "sub/B.BAK" }, "sub" },
		{ "a selected folder at the top", "/", { "dir" }, "selected_files_radiobutton", "", true,
		  { "dir/", "dir/a.o", "dir/keep.c", "dir/sub/", "dir/sub/B.BAK" }, "dir" },
		{ "a pattern list, in any folder and any case", "/", {}, "file_pattern_radiobutton", "*.o; *.bak", true,
		  { "dir/", "dir/a.o", "dir/sub/", "dir/sub/B.BAK", "other/", "other/x.O" }, "" },
		{ "a pattern list, without folders", "/", {}, "file_pattern_radiobutton", "*.o; *.bak", false,
		  { "B.BAK", "a.o", "x.O" }, "" },
		{ "a pattern that matches nothing", "/", {}, "file_pattern_radiobutton", "*.none", true, {}, "" },
	};

	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		const std::string destination = tmp / ("out-" + std::to_string (n++));
		om_test::make_dirs (destination);
		// The location comes before the selection, because the rows to select are those of the
		// folder shown.
		om_window_go_to_location (window, c.location, FALSE);
		gtk_tree_selection_unselect_all (gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view)));
		select_rows (window, c.selection);

		bool chooser_answered = false;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			// The confirmation is closed; another message dialog is left open, which keeps the
			// condition of the wait below from becoming true.
			if (!GTK_IS_FILE_CHOOSER (dialog))
				return (dialog_text (GTK_WIDGET (dialog)) == "Extraction completed successfully") ? GTK_RESPONSE_CLOSE : GTK_RESPONSE_NONE;

			chooser_answered = true;
			EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (dialog)), "Extract");
			// With rows selected the dialog starts on the selection, otherwise on all files.
			EXPECT_EQ (gtk_widget_get_sensitive (option (dialog, "selected_files_radiobutton")), !c.selection.empty ());
			EXPECT_TRUE (is_active (dialog, c.selection.empty () ? "all_files_radiobutton" : "selected_files_radiobutton"));
			EXPECT_TRUE (is_active (dialog, "keep_structure_checkbutton")) << "the setting's default";

			choose_folder (dialog, destination);
			/* Typing a pattern chooses the pattern by itself. */
			gtk_entry_set_text (GTK_ENTRY (option (dialog, "file_pattern_entry")), c.pattern);
			// Set after the entry, whose text can move the choice to the pattern. In the pattern
			// cases the button is already active and this changes nothing.
			gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (option (dialog, c.what)), TRUE);
			EXPECT_TRUE (is_active (dialog, c.what));
			gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (option (dialog, "keep_structure_checkbutton")), c.keep_structure);
			return GTK_RESPONSE_OK;
		});

		// Opens the dialog by its shortcut, Ctrl+E, so the key binding is tested along with it.
		om_test::press_key (window, GDK_KEY_e, GDK_CONTROL_MASK);
		// The window is idle before the dialog opens as well as after the extraction, so without
		// chooser_answered the wait could end before anything had happened.
		om_test::run_main_loop_until ([&] {
			return chooser_answered && (window->priv->current_action.type == OM_BATCH_ACTION_NONE)
				&& (window->priv->activity_ref == 0) && (find_message_dialog () == nullptr);
		});

		EXPECT_EQ (om_test::list_tree (destination), sorted (c.extracted));
		const bool extracted = !c.extracted.empty ();
		// The list for "Show the Files" is checked only after an extraction. In the fourth case it
		// must be the one path "out-3/sub" under the test folder; with several top-level items it
		// must be empty.
		if (extracted) {
			Strings shown;
			for (GList *scan = window->priv->last_extraction_files_first_level; scan != nullptr; scan = scan->next) {
				g_autofree char *path = g_file_get_path (G_FILE (scan->data));
				shown.push_back (path);
			}
			EXPECT_EQ (shown, *c.shown ? Strings { destination + "/" + c.shown } : Strings {});
		}
		// The counts expect the confirmation among the answered dialogs but not the chooser: one
		// after an extraction, none where the pattern matched nothing.
		EXPECT_EQ (answerer.answered ().size (), extracted ? 1u : 0u) << "a confirmation after an extraction only";
		g_autoptr (GSettings) settings = extract_settings ();
		EXPECT_EQ ((bool) g_settings_get_boolean (settings, "recreate-folders"), c.keep_structure);
		// The next case expects the default again when its dialog opens, and SetUp resets the
		// settings only once for the whole test.
		g_settings_reset (settings, "recreate-folders");
	}
	// out-0 belongs to the first case, which extracted everything with its folders.
	EXPECT_EQ (om_test::read_file (tmp / "out-0/dir/sub/B.BAK"), "backup");
}

TEST_F (WindowExtractTest, DoNotOverwriteNewerFilesKeepsTheNewerOnesOnly)
{
	/* The entries date from 2021. */
	OmWindow *window = open_archive (make_tar ("dated.tar", { { "newer.txt", "archive" }, { "older.txt", "archive" } }));
	const std::string destination = tmp / "out";
	om_test::make_dirs (destination);
	om_test::write_file (destination + "/newer.txt", "mine");
	om_test::write_file (destination + "/older.txt", "mine");
	// The two dates lie on either side of the entries' 2021: the file of 2030 is newer and must
	// stay, the file of 2000 is older and must be replaced.
	om_test::run_ok ({ "touch", "-d", "2030-01-01", destination + "/newer.txt" });
	om_test::run_ok ({ "touch", "-d", "2000-01-01", destination + "/older.txt" });

	bool chooser_answered = false;
	om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
		if (GTK_IS_FILE_CHOOSER (dialog)) {
			chooser_answered = true;
			choose_folder (dialog, destination);
			gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (option (dialog, "keep_newer_checkbutton")), TRUE);
			return GTK_RESPONSE_OK;
		}
		// A replace question would get Replace All, so "newer.txt" can stay as it was only because
		// the option left it out.
		return (dialog_text (GTK_WIDGET (dialog)) == "Extraction completed successfully") ? GTK_RESPONSE_CLOSE : REPLACE_ALL;
	});
	g_action_group_activate_action (G_ACTION_GROUP (window), "extract-files", nullptr);
	om_test::run_main_loop_until ([&] {
		return chooser_answered && (window->priv->current_action.type == OM_BATCH_ACTION_NONE)
			&& (window->priv->activity_ref == 0) && (find_message_dialog () == nullptr);
	});

	EXPECT_EQ (om_test::read_file (destination + "/newer.txt"), "mine");
	EXPECT_EQ (om_test::read_file (destination + "/older.txt"), "archive");
	g_autoptr (GSettings) settings = extract_settings ();
	// The choice made in the dialog is stored, not just applied to this extraction.
	EXPECT_TRUE (g_settings_get_boolean (settings, "skip-newer"));
}

TEST_F (WindowExtractTest, ABatchThatAsksForTheDestinationGoesOnWithTheAnswer)
{
	const std::string archive = make_tar ("asked.tar", { { "a.txt", "a" }, { "dir/b.txt", "b" } });

	for (const int answer : { GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT }) {
		SCOPED_TRACE (answer);
		// The response ids are negative, so the folders are "out-5" for OK, "out-6" for Cancel and
		// "out-4" for a closed dialog.
		const std::string destination = tmp / ("out" + std::to_string (answer));
		om_test::make_dirs (destination);
		bool asked = false;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			if (!GTK_IS_FILE_CHOOSER (dialog))
				return GTK_RESPONSE_NONE;
			asked = true;
			// The folder is chosen before a refusal too, so that an empty folder afterwards shows
			// that the refusal counted and not a missing choice.
			choose_folder (dialog, destination);
			return answer;
		});

		om_test::BatchRun run;
		// A null destination, with here off, is what makes the batch open the chooser.
		g_autoptr (OmWindow) window = new_extract_batch (archive, nullptr, false, FALSE, &run);
		om_window_batch_start (window);
		om_test::run_main_loop_until ([&] { return run.destroyed; });

		EXPECT_TRUE (asked);
		EXPECT_EQ (run.ready, 1) << "the batch ends either way";
		const Strings extracted = (answer == GTK_RESPONSE_OK) ? Strings { "a.txt", "dir/", "dir/b.txt" } : Strings {};
		EXPECT_EQ (om_test::list_tree (destination), extracted);
	}
}

/* The replace questions */

struct ReplaceCase {
	const char      *description;
	bool             every_file_exists;  /* else d.txt is new */
	// When the answers run out, a further question is answered with Cancel.
	std::vector<int> answers;            /* in the order of the questions */
	// Base names, as the question shows them: "dir/e.txt" is asked about as "e.txt".
	Strings          asked;
	Strings          replaced;           /* files holding the archive's content afterwards */
	// Looked at only when "d.txt" was not there before.
	bool             new_file_extracted;
	bool             not_performed;      /* "Extraction not performed" is shown */
};

// Each case fills a fresh destination with "old" files, extracts everything over it and checks
// three things: which questions came, which files now read "new", and whether the window said that
// nothing was done.
TEST_F (WindowExtractTest, TheReplaceQuestionsWithEachAnswer)
{
	const std::string archive = make_tar ("replace.tar", { { "a.txt", "new" },
							       { "b.txt", "new" },
							       { "c.txt", "new" },
							       { "d.txt", "new" },
							       { "dir/e.txt", "new" } });
	OmWindow *window = open_archive (archive);
	const Strings existing = { "a.txt", "b.txt", "c.txt", "dir/e.txt" };
	const Strings everything = { "a.txt", "b.txt", "c.txt", "dir/e.txt" };

	// At "Replace All at the second", "a.txt" is skipped and stays "old"; the answer for "b.txt"
	// then settles "c.txt" and "e.txt" without a question, and "d.txt" is extracted as new. At
	// "Cancel after a replace" even "a.txt" stays "old": the answers are collected before a file
	// is written, and a cancel drops them all.
	const ReplaceCase cases[] = {
		/* The folder "dir" exists as well and is never asked about. */
		{ "_Replace each", false, { REPLACE, REPLACE, REPLACE, REPLACE }, { "a.txt", "b.txt", "c.txt", "e.txt" }, everything, true, false },
		{ "_Skip each", false, { SKIP, SKIP, SKIP, SKIP }, { "a.txt", "b.txt", "c.txt", "e.txt" }, {}, true, false },
		{ "Replace _All at the second", false, { SKIP, REPLACE_ALL }, { "a.txt", "b.txt" }, { "b.txt", "c.txt", "dir/e.txt" }, true, false },
		{ "Replace _Nothing at the first", false, { REPLACE_NOTHING }, { "a.txt" }, {}, true, false },
		{ "_Cancel after a replace", false, { REPLACE, GTK_RESPONSE_CANCEL }, { "a.txt", "b.txt" }, {}, false, false },
		{ "closing the question", false, { GTK_RESPONSE_DELETE_EVENT }, { "a.txt" }, {}, false, false },
		{ "every file skipped", true, { SKIP, SKIP, SKIP, SKIP, SKIP }, { "a.txt", "b.txt", "c.txt", "d.txt", "e.txt" }, {}, false, true },
	};

	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		const std::string destination = tmp / ("out-" + std::to_string (n++));
		for (const auto &name : existing)
			om_test::write_file (destination + "/" + name, "old");
		if (c.every_file_exists)
			om_test::write_file (destination + "/d.txt", "old");

		Strings asked;
		size_t next_answer = 0;
		bool not_performed = false;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			// This message is not a question, so it is sorted out before the name is read from the
			// text.
			if (dialog_text (GTK_WIDGET (dialog)) == "Extraction not performed") {
				not_performed = true;
				return GTK_RESPONSE_OK;
			}
			asked.push_back (replaced_file (dialog));
			// The name alone does not tell the folder, so the second text must: "dir" below the
			// destination for "e.txt", the destination itself for the others.
			EXPECT_EQ (dialog_text (GTK_WIDGET (dialog), "secondary-text"), "Another file with the same name already exists in “" + (asked.back () == "e.txt" ? destination + "/dir" : destination) + "”.");
			// The bounds check keeps an unexpected question from reading past the answers; Cancel
			// ends the extraction and the comparison of the questions then fails.
			return (next_answer < c.answers.size ()) ? c.answers[next_answer++] : GTK_RESPONSE_CANCEL;
		});

		g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
		// A null file list extracts the whole archive, and OM_OVERWRITE_ASK turns on the
		// questions.
		om_window_archive_extract (window, nullptr, folder, nullptr, FALSE, OM_OVERWRITE_ASK, FALSE, FALSE);
		wait_for_the_request_to_end (window);
		// "Extraction not performed" can still be open when the request has ended; its answer sets
		// not_performed, so it has to be gone before the checks.
		om_test::run_main_loop_until ([&] { return find_message_dialog () == nullptr; });

		EXPECT_EQ (asked, c.asked);
		for (const auto &name : everything) {
			const bool replaced = std::find (c.replaced.begin (), c.replaced.end (), name) != c.replaced.end ();
			EXPECT_EQ (om_test::read_file (destination + "/" + name), replaced ? "new" : "old") << name;
		}
		// Where "d.txt" existed from the start, its presence would say nothing about the
		// extraction.
		if (!c.every_file_exists) {
			EXPECT_EQ (om_test::exists (destination + "/d.txt"), c.new_file_extracted);
		}
		EXPECT_EQ (not_performed, c.not_performed);
	}
}

/* A folder that only the path of an entry implies ("x" of "x/f.txt" in an
 * archive without folder entries), or a folder entry, where the destination
 * holds a file or a link of that name: asked about like a file the archive
 * replaces, and replaced (never followed) or kept as answered. */
TEST_F (WindowExtractTest, AFileInTheWayOfAFolderIsAskedAboutAndReplacedAsAnswered)
{
	om_test::write_file (tmp / "implied-src/x/f.txt", "new");
	om_test::write_file (tmp / "implied-src/z/g.txt", "new");
	om_test::write_file (tmp / "implied-src/y.txt", "new");
	// Naming the files and not their folders leaves "x" and "z" without entries of their own. For
	// zip, -D leaves folder entries out, while "folders.zip" names the folders explicitly to get
	// them.
	om_test::run_ok ({ "tar", "-cf", tmp / "implied.tar", "x/f.txt", "z/g.txt", "y.txt" }, tmp / "implied-src");
	om_test::run_ok ({ "zip", "-qD", tmp / "implied.zip", "x/f.txt", "z/g.txt", "y.txt" }, tmp / "implied-src");
	om_test::run_ok ({ "zip", "-q", tmp / "folders.zip", "x/", "x/f.txt", "z/", "z/g.txt", "y.txt" }, tmp / "implied-src");
	om_test::run_ok ({ "arj", "a", "-y", tmp / "implied.arj", "x/f.txt", "z/g.txt", "y.txt" }, tmp / "implied-src");

	const char *archives[] = {
		"implied.tar",  /* the library engine */
		"implied.zip",  /* extracted by the library engine */
		"folders.zip",  /* the same, with a folder entry "x/" */
		"implied.arj",  /* a command */
	};
	/* The answer is about "x"; a file "z" in the way of the second folder is
	 * skipped when asked about. */
	const struct {
		const char *description;
		bool        link;  /* a link to a folder, else a file */
		int         answer;
	} cases[] = {
		{ "a file, skipped", false, SKIP },
		{ "a file, replaced", false, REPLACE },
		{ "a file, nothing replaced", false, REPLACE_NOTHING },
		{ "a file, all replaced", false, REPLACE_ALL },
		{ "a link to a folder, skipped", true, SKIP },
		{ "a link to a folder, replaced", true, REPLACE },
		{ "a link to a folder, all replaced", true, REPLACE_ALL },
	};

	// The counter runs on across the archives: 4 archives by 7 cases use the numbers 0 to 27, so
	// no two cases share a folder.
	int n = 0;
	for (const auto &a : archives) {
		OmWindow *window = open_archive (tmp / a);
		for (const auto &c : cases) {
			SCOPED_TRACE (std::string (a) + " (" + G_OBJECT_TYPE_NAME (window->archive) + "), " + c.description);
			const std::string destination = tmp / ("implied-" + std::to_string (n));
			// Carries the same number as the destination, hence the increment only here. It starts
			// empty, so a file written through the link would show up in it.
			const std::string linked = tmp / ("linked-" + std::to_string (n++));
			om_test::make_dirs (destination);
			om_test::make_dirs (linked);
			if (c.link)
				ASSERT_EQ (symlink (linked.c_str (), (destination + "/x").c_str ()), 0);
			else
				om_test::write_file (destination + "/x", "old");
			// A second obstacle shows whether the answer about "x" also settles what comes after
			// it.
			om_test::write_file (destination + "/z", "old");

			Strings asked;
			Strings errors;
			om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
				// Errors are collected apart from the questions, since the test expects none at
				// all.
				if (dialog_text (GTK_WIDGET (dialog)) == "An error occurred while extracting files.") {
					errors.push_back (dialog_text (GTK_WIDGET (dialog), "secondary-text"));
					return GTK_RESPONSE_OK;
				}
				asked.push_back (replaced_file (dialog));
				EXPECT_EQ (dialog_text (GTK_WIDGET (dialog), "secondary-text"), "Another file with the same name already exists in “" + destination + "”.");
				// The first question, about "x", gets the answer of the case, the second, about
				// "z", is skipped, and a third is cancelled.
				return (asked.size () == 1) ? c.answer : (asked.size () == 2) ? SKIP : GTK_RESPONSE_CANCEL;
			});
			g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
			om_window_archive_extract (window, nullptr, folder, nullptr, FALSE, OM_OVERWRITE_ASK, FALSE, FALSE);
			wait_for_the_request_to_end (window);
			om_test::run_main_loop_until ([&] { return find_message_dialog () == nullptr; });

			// Replace All and Replace Nothing answer for the rest too, so "z" is asked about only
			// after a plain Replace or Skip.
			const bool settles_all = (c.answer == REPLACE_ALL) || (c.answer == REPLACE_NOTHING);
			const Strings expected_questions = settles_all ? Strings { "x" } : Strings { "x", "z" };
			EXPECT_EQ (asked, expected_questions);
			EXPECT_EQ (errors, Strings {});
			// Only Replace All reaches "z": the file gives way to a folder holding "g.txt". After
			// the other answers it is still the old file.
			if (c.answer == REPLACE_ALL) {
				EXPECT_EQ (om_test::read_file (destination + "/z/g.txt"), "new");
			}
			else {
				EXPECT_EQ (om_test::read_file (destination + "/z"), "old") << "replaced only where the user said so";
			}
			if ((c.answer == REPLACE) || (c.answer == REPLACE_ALL)) {
				// G_FILE_TEST_IS_DIR follows links and would accept a link to a folder, so the
				// second test is needed to show that a real folder took its place.
				EXPECT_TRUE (g_file_test ((destination + "/x").c_str (), G_FILE_TEST_IS_DIR) && !g_file_test ((destination + "/x").c_str (), G_FILE_TEST_IS_SYMLINK));
				EXPECT_EQ (om_test::read_file (destination + "/x/f.txt"), "new");
			}
			else if (c.link) {
				EXPECT_TRUE (g_file_test ((destination + "/x").c_str (), G_FILE_TEST_IS_SYMLINK));
			}
			else {
				EXPECT_EQ (om_test::read_file (destination + "/x"), "old");
			}
			EXPECT_EQ (om_test::list_tree (linked), Strings {}) << "nothing is written through the link";
			// "y.txt" has nothing in its way, so it is extracted whatever the answer about the
			// others was.
			EXPECT_EQ (om_test::read_file (destination + "/y.txt"), "new");
		}
	}
}

/* A folder is never replaced by a file: when the window asks about what
 * is in the way, the file's entry is left out and told, and the rest is
 * extracted; with nothing left to extract the extraction is not
 * performed, saying why. */
TEST_F (WindowExtractTest, AFileWhoseNameIsAFolderIsLeftOutAndTold)
{
	// "y.txt" is a file in the archives and will be a folder in the destination; "x/f.txt" is the
	// rest that can still be extracted.
	om_test::write_file (tmp / "src/x/f.txt", "new");
	om_test::write_file (tmp / "src/y.txt", "new");
	om_test::run_ok ({ "tar", "-cf", tmp / "both.tar", "x/f.txt", "y.txt" }, tmp / "src");
	om_test::run_ok ({ "tar", "-cf", tmp / "alone.tar", "y.txt" }, tmp / "src");
	om_test::run_ok ({ "arj", "a", "-y", tmp / "both.arj", "x/f.txt", "y.txt" }, tmp / "src");

	const struct {
		const char  *archive;
		OmOverwrite  overwrite;
		// False where "y.txt" is the only entry, so that leaving it out leaves nothing to do.
		bool         rest_extracted;
	} cases[] = {
		{ "both.tar", OM_OVERWRITE_ASK, true },  /* the library engine */
		{ "both.arj", OM_OVERWRITE_ASK, true },  /* a command */
		{ "alone.tar", OM_OVERWRITE_ASK, false },
	};
	int n = 0;
	for (const auto &c : cases) {
		OmWindow *window = open_archive (tmp / c.archive);
		SCOPED_TRACE (std::string (c.archive) + " (" + G_OBJECT_TYPE_NAME (window->archive) + "), overwrite " + std::to_string (c.overwrite));
		const std::string destination = tmp / ("dest-" + std::to_string (n++));
		// Makes "y.txt" a folder with a file inside, whose content shows afterwards that the
		// folder was left as it was.
		om_test::write_file (destination + "/y.txt/mine", "mine");

		Strings seen;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			// Both texts are kept, since the reason is looked for in the combined string and a
			// failure prints it whole.
			seen.push_back (dialog_text (GTK_WIDGET (dialog)) + " | " + dialog_text (GTK_WIDGET (dialog), "secondary-text"));
			return GTK_RESPONSE_OK;
		});
		g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
		om_window_archive_extract (window, nullptr, folder, nullptr, FALSE, c.overwrite, FALSE, FALSE);
		wait_for_the_request_to_end (window);
		om_test::run_main_loop_until ([&] { return find_message_dialog () == nullptr; });

		// Exactly one dialog: a replace question besides the message would make two, silence would
		// make none.
		ASSERT_EQ (seen.size (), 1u) << "asked, or not told";
		EXPECT_NE (seen[0].find ("“y.txt”: a folder of that name is in the way"), std::string::npos) << seen[0];
		EXPECT_EQ (om_test::read_file (destination + "/y.txt/mine"), "mine");
		if (c.rest_extracted) {
			EXPECT_EQ (om_test::read_file (destination + "/x/f.txt"), "new");
		}
		// With the rest extracted the tree is "x/", "x/f.txt", "y.txt/" and "y.txt/mine", four
		// items; otherwise just the last two.
		EXPECT_EQ (om_test::list_tree (destination).size (), c.rest_extracted ? 4u : 2u);
	}
}

/* Nothing to replace: no question, everything extracted. */
TEST_F (WindowExtractTest, ADestinationWithoutTheArchivesFilesAsksNothing)
{
	OmWindow *window = open_archive (make_tar ("fresh.tar", { { "a.txt", "new" }, { "dir/sub/b.txt", "new" } }));
	const struct {
		const char *description;
		// "dir2/a.txt" shares its base name with an entry but not its path, so it is no conflict.
		// The folders "dir/" and "dir/sub/" are used as they are, without a question.
		Strings     existing;  /* "NAME/" is a folder */
	} cases[] = {
		{ "an empty folder", {} },
		{ "unrelated files", { "other.txt", "dir2/a.txt" } },
		{ "the archive's folders only", { "dir/", "dir/sub/" } },
	};

	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		const std::string destination = tmp / ("fresh-" + std::to_string (n++));
		om_test::make_dirs (destination);
		for (const auto &name : c.existing) {
			if (name.ends_with ('/'))
				om_test::make_dirs (destination + "/" + name);
			else
				om_test::write_file (destination + "/" + name, "old");
		}

		Strings dialogs;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			dialogs.push_back (dialog_text (GTK_WIDGET (dialog)));
			// Should a dialog appear, Cancel closes it, and the comparison below reports its text.
			return GTK_RESPONSE_CANCEL;
		});
		g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
		om_window_archive_extract (window, nullptr, folder, nullptr, FALSE, OM_OVERWRITE_ASK, FALSE, FALSE);
		wait_for_the_request_to_end (window);

		EXPECT_EQ (dialogs, Strings {});
		EXPECT_EQ (om_test::read_file (destination + "/a.txt"), "new");
		EXPECT_EQ (om_test::read_file (destination + "/dir/sub/b.txt"), "new");
	}
}

/* A batch that extracts every entry of a tar into a folder that holds
 * nothing to ask about reads the archive once, in the extraction; where a
 * file may be replaced, it lists the archive first and asks. */
TEST_F (WindowExtractTest, ABatchReadsATarOnceUnlessItHasSomethingToAsk)
{
	om_test::write_file (tmp / "src/a.txt", "new");
	om_test::write_file (tmp / "src/dir/sub/b.txt", "new");
	om_test::run_ok ({ "tar", "-czf", tmp / "once.tar.gz", "a.txt", "dir" }, tmp / "src");
	const struct {
		const char *description;
		const char *destination;
		bool        made;       /* the folder is there before the batch */
		Strings     existing;
		// Whether the trace must show a listing. A folder that holds only unrelated files is
		// listed as well, although no question follows: what counts is that it is not empty.
		bool        listed;
		Strings     questions;
	} cases[] = {
		{ "a new folder", "new/deeper", false, {}, false, {} },
		{ "an empty folder", "empty", true, {}, false, {} },
		{ "a folder of unrelated files", "unrelated", true, { "other.txt" }, true, {} },
		{ "a folder holding one of the files", "conflict", true, { "a.txt" }, true, { "Replace file “a.txt”?" } },
	};

	// Lets "new/deeper" be made without the question about a missing folder, which would otherwise
	// be recorded. TearDown sets it back.
	ForceDirectoryCreation = TRUE;
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		const std::string destination = tmp / c.destination;
		if (c.made)
			om_test::make_dirs (destination);
		for (const auto &name : c.existing)
			om_test::write_file (destination + "/" + name, "old");

		g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
		const BatchOutcome outcome = run_extract_batch (tmp / "once.tar.gz", folder, false);

		EXPECT_EQ (outcome.error, "");
		EXPECT_EQ (outcome.trace.find ("LISTING_CONTENT [START]") != std::string::npos, c.listed) << outcome.trace;
		EXPECT_EQ (outcome.questions, c.questions);
		// Holds for the conflict too, because run_extract_batch answers the question with Replace
		// All.
		EXPECT_EQ (om_test::read_file (destination + "/a.txt"), "new");
		EXPECT_EQ (om_test::read_file (destination + "/dir/sub/b.txt"), "new");
	}
}

/* Extract-here reads a tar once when neither place it may fill is taken
 * (the first top-level item's, the archive's own folder); otherwise it
 * lists first and asks about real conflicts.  Either way the result is
 * the same: a single item beside the archive, several in a folder of
 * their own, and nothing of the work left behind. */
TEST_F (WindowExtractTest, ExtractHereReadsATarOnceUnlessItHasSomethingToAsk)
{
	om_test::write_file (tmp / "src/top/a.txt", "new");
	om_test::write_file (tmp / "src/b.txt", "new");
	const struct {
		const char *description;
		// A single "." stores the tree from its root, which counts as several items.
		Strings     members;   /* given to tar, in src */
		Strings     existing;  /* beside the archive */
		bool        listed;
		Strings     questions;
		Strings     result;    /* beside the archive, the archive aside */
	} cases[] = {
		{ "one folder", { "top" }, {}, false, {}, { "top/", "top/a.txt" } },
		{ "one file", { "b.txt" }, {}, false, {}, { "b.txt" } },
		{ "several items", { "top", "b.txt" }, {}, false, {}, { "several/", "several/b.txt", "several/top/", "several/top/a.txt" } },
		{ "a tree stored from its root", { "." }, {}, false, {}, { "several/", "several/b.txt", "several/top/", "several/top/a.txt" } },
		{ "one folder, there already", { "top" }, { "top/a.txt" }, true, { "Replace file “a.txt”?" }, { "top/", "top/a.txt" } },
		{ "several items, their folder there", { "b.txt", "top" }, { "several/b.txt" }, true, { "Replace file “b.txt”?" },
		  { "several/", "several/b.txt", "several/top/", "several/top/a.txt" } },
		{ "unrelated files beside", { "top" }, { "other.txt" }, false, {}, { "other.txt", "top/", "top/a.txt" } },
	};

	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		const std::string folder = tmp / ("here-" + std::to_string (n++));
		// The archive's name decides the name of its own folder: several items in "several.tar.gz"
		// go to "several/". In the cases with one item the archive is "one.tar.gz", and no folder
		// "one" may appear.
		const bool several = (c.members.size () > 1) || (c.members[0] == ".");
		const std::string archive = folder + (several ? "/several.tar.gz" : "/one.tar.gz");
		om_test::make_dirs (folder);
		Strings command = { "tar", "-czf", archive };
		command.insert (command.end (), c.members.begin (), c.members.end ());
		om_test::run_ok (command, tmp / "src");
		for (const auto &name : c.existing)
			om_test::write_file (folder + "/" + name, "old");

		const BatchOutcome outcome = run_extract_batch (archive, nullptr, true);

		EXPECT_EQ (outcome.error, "");
		EXPECT_EQ (outcome.trace.find ("LISTING_CONTENT [START]") != std::string::npos, c.listed) << outcome.trace;
		EXPECT_EQ (outcome.questions, c.questions);
		Strings tree = om_test::list_tree (folder);
		// The archive lies in the folder it is extracted to, so it is taken out before the
		// comparison.
		std::erase (tree, several ? "several.tar.gz" : "one.tar.gz");
		EXPECT_EQ (tree, c.result) << "nothing but the result is left";
		// "other.txt" is the one file the archive does not hold; the remaining files must have the
		// archive's content, also where an old file was replaced.
		for (const auto &item : c.result)
			if (!item.ends_with ('/') && (item != "other.txt")) {
				EXPECT_EQ (om_test::read_file (folder + "/" + item), "new") << item;
			}
		// Where the archive was listed first, the test itself had made "several", so the mode is
		// checked only for a folder that the extraction made.
		if (several && !c.listed) {
			struct stat info;
			ASSERT_EQ (stat ((folder + "/several").c_str (), &info), 0);
			// The mask can be read only by setting it, so it is put back at once. With a mask of
			// 022 the expected mode is 0755, with 077 it is 0700.
			const mode_t mask = umask (0);
			umask (mask);
			EXPECT_EQ (info.st_mode & 0777, 0755 & ~mask) << "the folder has the mode of a new folder";
		}
	}
}

/* An extract-here read once that does not complete (an entry refused, a
 * damaged archive) may leave one item of several: what came out goes in
 * the archive's own folder, never beside the archive. */
TEST_F (WindowExtractTest, AnIncompleteExtractHereKeepsItsResultInAFolderOfItsOwn)
{
	om_test::make_dirs (tmp / "incomplete-src");
	// A named pipe is the entry that the extraction refuses.
	om_test::run_ok ({ "mkfifo", tmp / "incomplete-src/pipe" });
	om_test::write_file (tmp / "incomplete-src/b.txt", "new");
	/* Random bytes stay as large compressed: the cut falls inside the first file. */
	std::string noise (1 << 20, '\0');
	// A fixed seed gives the same bytes on every run, and unsigned arithmetic wraps without harm.
	// From seed 1 the first step gives 1103527590; shifted right by 16 that is 16838, whose low
	// byte, 0xC6, is the first byte.
	std::generate (noise.begin (), noise.end (), [seed = 1u] () mutable { seed = seed * 1103515245u + 12345u; return char (seed >> 16); });
	om_test::write_file (tmp / "incomplete-src/top/noise", noise);

	const struct {
		const char *description;
		Strings     members;
		bool        cut;
		Strings     result;    /* beside the archive, the archive aside */
	} cases[] = {
		{ "a refused first entry", { "pipe", "b.txt" }, false, { "b.txt", "several/", "several/b.txt" } },
		{ "a damaged archive", { "top", "b.txt" }, true, { "b.txt", "several/", "several/top/" } },
	};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		const std::string folder = tmp / ("incomplete-" + std::to_string (n++));
		const std::string archive = folder + "/several.tar.gz";
		om_test::make_dirs (folder);
		Strings command = { "tar", "-czf", archive };
		command.insert (command.end (), c.members.begin (), c.members.end ());
		om_test::run_ok (command, tmp / "incomplete-src");
		if (c.cut) {
			const std::string whole = om_test::read_file (archive);
			// Half of an archive of about 1 MiB ends well inside "top/noise", which tar stores
			// before "b.txt".
			om_test::write_file (archive, std::string_view (whole).substr (0, whole.size () / 2));
		}
		// Takes the place that a lone extracted "b.txt" would fill; its content is compared at the
		// end.
		om_test::write_file (folder + "/b.txt", "the user's");

		const BatchOutcome outcome = run_extract_batch (archive, nullptr, true);

		EXPECT_NE (outcome.error, "");
		EXPECT_EQ (outcome.trace.find ("LISTING_CONTENT [START]"), std::string::npos) << "read once";
		Strings tree = om_test::list_tree (folder);
		std::erase (tree, "several.tar.gz");
		EXPECT_EQ (tree, c.result);
		EXPECT_EQ (om_test::read_file (folder + "/b.txt"), "the user's");
	}
}

/* A destination that does not exist */

struct MissingDestinationCase {
	const char *description;
	// The value given to ForceDirectoryCreation for the case.
	bool        force;
	bool        batch;
	int         answer;         /* to "Create _Folder?", GTK_RESPONSE_NONE when none is expected */
	const char *destination;    /* inside the test folder */
	bool        extracted;
	const char *failure;        /* the start of the failure's secondary text, "" for no failure shown */
};

TEST_F (WindowExtractTest, AMissingDestinationIsCreatedOnRequest)
{
	const std::string archive = make_tar ("small.tar", { { "a.txt", "a" }, { "dir/b.txt", "b" } });
	// A file where a parent folder is needed: "plain-file/sub" cannot be made below it.
	om_test::write_file (tmp / "plain-file", "not a folder");

	const MissingDestinationCase cases[] = {
		{ "created with its parents after a yes", false, false, GTK_RESPONSE_YES, "new/deeper", true, "" },
		/* A no is the user's own choice: nothing more is shown. */
		{ "declined", false, false, GTK_RESPONSE_CANCEL, "declined", false, "" },
		{ "declined in a batch, which stops", false, true, GTK_RESPONSE_CANCEL, "declined-batch", false, "" },
		{ "--force creates it without a question", true, false, GTK_RESPONSE_NONE, "forced/deeper", true, "" },
		{ "--force in a batch", true, true, GTK_RESPONSE_NONE, "forced-batch", true, "" },
		{ "a folder that cannot be made", true, false, GTK_RESPONSE_NONE, "plain-file/sub", false,
		  "Could not create the destination folder: Error creating directory " },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		ForceDirectoryCreation = c.force;
		const std::string destination = tmp / c.destination;
		g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());

		Strings questions;
		// A marker, so that a failure shown with an empty text differs from no failure at all.
		std::string failure = "(none)";
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			/* The progress dialog of a batch is left alone. */
			if (!GTK_IS_MESSAGE_DIALOG (dialog))
				return GTK_RESPONSE_NONE;
			const std::string text = dialog_text (GTK_WIDGET (dialog));
			if (text == "Extraction not performed") {
				failure = dialog_text (GTK_WIDGET (dialog), "secondary-text");
				EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (dialog)) == nullptr, c.batch) << "a batch error has no parent";
				return GTK_RESPONSE_OK;
			}
			questions.push_back (text);
			// Where no question is expected, one that comes is cancelled and still recorded, so
			// the comparison reports it.
			return (c.answer != GTK_RESPONSE_NONE) ? c.answer : GTK_RESPONSE_CANCEL;
		});

		om_test::BatchRun run;
		// Declared after run, so the window reference is dropped while run still exists.
		g_autoptr (OmWindow) window = nullptr;
		if (c.batch) {
			window = new_extract_batch (archive, folder, false, FALSE, &run);
			om_window_batch_start (window);
			om_test::run_main_loop_until ([&] { return run.destroyed; });
			EXPECT_EQ (run.ready, 1);
			// Refusing the folder stops the batch with this error, yet it still becomes ready and
			// goes on to quit.
			if (c.answer == GTK_RESPONSE_CANCEL) {
				EXPECT_EQ (run.ready_error, "The operation was stopped.");
			}
		}
		else {
			// The added reference matches the one that new_extract_batch returns, so g_autoptr can
			// release either kind of window.
			window = OM_WINDOW (g_object_ref (open_archive (archive)));
			om_window_archive_extract (window, nullptr, folder, nullptr, FALSE, OM_OVERWRITE_ASK, FALSE, FALSE);
			wait_for_the_request_to_end (window);
			om_test::run_main_loop_until ([&] { return find_message_dialog () == nullptr; });
			// No quit is queued for this window, so the test destroys it itself; the reference is
			// released at the end of the turn.
			gtk_widget_destroy (GTK_WIDGET (window));
		}

		// The question names the last part of the path alone: for "new/deeper" it asks about
		// "deeper".
		g_autofree char *name = g_path_get_basename (destination.c_str ());
		const Strings expected_questions = (c.answer == GTK_RESPONSE_NONE) ? Strings {}
			: Strings { std::string ("Destination folder “") + name + "” does not exist.\n\nDo you want to create it?" };
		EXPECT_EQ (questions, expected_questions);
		EXPECT_EQ (om_test::exists (destination + "/dir/b.txt"), c.extracted);
		// Checked apart from the content, so that a refusal or a failure does not leave an empty
		// folder behind.
		EXPECT_EQ (om_test::exists (destination), c.extracted);
		if (*c.failure == '\0') {
			EXPECT_EQ (failure, "(none)");
		}
		else {
			// rfind from position 0 can match only at the start, so 0 means that the text begins
			// with the expected words; what follows them is left open.
			EXPECT_EQ (failure.rfind (c.failure, 0), 0u) << failure;
		}
	}
}

/* Extract here */

struct ExtractHereCase {
	const char *description;
	const char *archive;
	Strings     command;   /* makes the archive, named by "ARCHIVE", inside the folder "src" */
	// Empty when the content lands directly beside the archive.
	const char *folder;    /* where the content lands, relative to the archive's folder */
};

/* Runs a batch to its end; an error dialog fails the test. */
void
run_batch_to_its_end (OmWindow *window, om_test::BatchRun *run)
{
	om_window_batch_start (window);
	// No answerer is at work here, so a message dialog would hold the batch up for good; its
	// appearance ends the wait too. After the failure is noted the dialog is closed, but the
	// window may not be destroyed yet.
	om_test::run_main_loop_until ([&] { return run->destroyed || (om_test::WindowFixture::find_message_dialog () != nullptr); });
	if (GtkWidget *dialog = om_test::WindowFixture::find_message_dialog ()) {
		ADD_FAILURE () << om_test::WindowFixture::dialog_text (dialog) << ": " << om_test::WindowFixture::dialog_text (dialog, "secondary-text");
		gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
	}
}

TEST_F (WindowExtractTest, ExtractHereMakesAFolderOnlyForSeveralTopLevelItems)
{
	SKIP_UNLESS_PROGRAM ("bsdtar");
	// The folder takes the archive's name without its extension: "a.tar.gz" gives "a" and
	// "dots.tar.xz" gives "dots". "backup.dat" has none that is known, so "_FILES" is added to the
	// whole name, which keeps the folder from clashing with the archive.
	const ExtractHereCase cases[] = {
		{ "one top folder: beside the archive", "project.tar", { "tar", "-cf", "ARCHIVE", "project" }, "" },
		{ "two top items: a folder named after the archive", "a.tar.gz", { "tar", "-czf", "ARCHIVE", "one.txt", "two" }, "a" },
		{ "no known extension: a folder with _FILES", "backup.dat", { "bsdtar", "--format", "newc", "-cf", "ARCHIVE", "one.txt", "two" }, "backup.dat_FILES" },
		{ "names starting with ./ count as several items", "dots.tar.xz", { "tar", "-cJf", "ARCHIVE", "." }, "dots" },
	};

	om_test::write_file (tmp / "src/one.txt", "1");
	om_test::write_file (tmp / "src/two/three.txt", "3");
	om_test::write_file (tmp / "src-project/project/a.txt", "a");
	om_test::write_file (tmp / "src-project/project/sub/b.txt", "b");

	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		const bool one_top_folder = std::string (c.folder).empty ();
		const std::string folder = tmp / ("case-" + std::to_string (n++));
		const std::string archive = folder + "/" + c.archive;
		om_test::make_dirs (folder);
		Strings command = c.command;
		// Puts the real path in place of the word; the command runs in the source folder, so the
		// path has to be complete.
		std::replace (command.begin (), command.end (), std::string ("ARCHIVE"), archive);
		om_test::run_ok (command, tmp / (one_top_folder ? "src-project" : "src"));

		om_test::BatchRun run;
		g_autoptr (OmWindow) window = new_extract_batch (archive, nullptr, true, FALSE, &run);
		run_batch_to_its_end (window, &run);

		const std::string prefix = one_top_folder ? "" : std::string (c.folder) + "/";
		// For "a.tar.gz" the prefix is "a/", giving "a/", "a/one.txt", "a/two/" and
		// "a/two/three.txt". The archive itself is added next, since it stays where it was.
		Strings expected = one_top_folder
			? Strings { "project/", "project/a.txt", "project/sub/", "project/sub/b.txt" }
			: Strings { prefix, prefix + "one.txt", prefix + "two/", prefix + "two/three.txt" };
		expected.push_back (c.archive);
		EXPECT_EQ (om_test::list_tree (folder), sorted (expected));
	}
}

TEST_F (WindowExtractTest, AQueuedQuitWaitsForTheConfirmationAndShowTheFilesSelectsTheTopFolder)
{
	g_autoptr (GDBusConnection) session_bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
	// Owns the file manager's name before the batch starts, so the request to show the files
	// arrives here.
	FakeFileManager file_manager (session_bus);
	const std::string archive = make_tar ("project.tar", { { "project/a.txt", "a" }, { "project/sub/b.txt", "b" } });

	/* As the session-bus service queues it: the last extraction offers to show its files, then quit. */
	om_test::BatchRun run;
	g_autoptr (OmWindow) window = new_extract_batch (archive, nullptr, true, TRUE, &run);
	om_window_batch_start (window);

	om_test::run_main_loop_until ([] { return find_message_dialog () != nullptr; });
	GtkWidget *dialog = find_message_dialog ();
	ASSERT_NE (dialog, nullptr);
	EXPECT_EQ (dialog_text (dialog), "Extraction completed successfully");
	EXPECT_FALSE (run.destroyed) << "the quit waits for the dialog";
	EXPECT_EQ (run.ready, 0);
	EXPECT_TRUE (om_test::exists (tmp / "project/sub/b.txt"));

	// The response is handled before this call returns: the batch moves on to the quit and the
	// window is gone, so the next checks need no wait.
	gtk_dialog_response (GTK_DIALOG (dialog), DIALOG_RESPONSE_OPEN_DESTINATION_FOLDER);
	EXPECT_TRUE (run.destroyed);
	EXPECT_EQ (run.ready, 1);
	// The request travels over the bus and is dispatched by the main loop, so unlike the quit it
	// has to be waited for.
	om_test::run_main_loop_until ([&] { return !file_manager.shown.empty (); });
	// One URI, that of the top folder, and not one for each file in it.
	EXPECT_EQ (file_manager.shown, (Strings { uri_of (tmp / "project") }));
}

/* Passwords */

TEST_F (WindowExtractTest, AnEncryptedArchiveAsksForThePasswordFirstAndNeverShowsIt)
{
	SKIP_UNLESS_PROGRAM ("zip");
	constexpr char password[] = "Sesame-4711";
	om_test::write_file (tmp / "src/secret.txt", "secret contents");
	om_test::write_file (tmp / "src/plain.txt", "plain contents");
	om_test::run_ok ({ "zip", "-q", "-P", password, tmp / "locked.zip", "secret.txt", "plain.txt" }, tmp / "src");

	// Started before the archive is opened, so that the output of opening it is searched for the
	// password as well.
	OutputCapture capture (tmp / "output.txt");
	OmWindow *window = open_archive (tmp / "locked.zip");
	const std::string destination = tmp / "out";
	om_test::make_dirs (destination);

	int asked = 0;
	om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
		// The password dialog is recognized by its entry; a dialog without one is left alone.
		GtkWidget *entry = om_test::find_widget_by_name (gtk_dialog_get_content_area (dialog), "password_entry");
		if (entry == nullptr)
			return GTK_RESPONSE_NONE;
		asked++;
		gtk_entry_set_text (GTK_ENTRY (entry), password);
		return GTK_RESPONSE_OK;
	});
	g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
	om_window_archive_extract (window, nullptr, folder, nullptr, FALSE, OM_OVERWRITE_ASK, FALSE, FALSE);
	wait_for_the_request_to_end (window);
	EXPECT_EQ (asked, 1) << "the password comes first";
	EXPECT_EQ (om_test::read_file (destination + "/secret.txt"), "secret contents");

	/* Known now: a subset asks nothing. */
	const std::string again = tmp / "again";
	om_test::make_dirs (again);
	g_autoptr (GFile) again_folder = g_file_new_for_path (again.c_str ());
	// The list and its strings are the test's own and are freed as soon as the call returns,
	// before the wait for the extraction to end.
	GList *subset = g_list_prepend (nullptr, g_strdup ("secret.txt"));
	om_window_archive_extract (window, subset, again_folder, nullptr, FALSE, OM_OVERWRITE_ASK, FALSE, FALSE);
	g_list_free_full (subset, g_free);
	wait_for_the_request_to_end (window);
	// Still one: the second extraction used the password entered for the first.
	EXPECT_EQ (asked, 1);
	EXPECT_EQ (om_test::list_tree (again), (Strings { "secret.txt" }));

	const std::string output = capture.finish ();
	// Guards the next check, which an empty capture would pass without proving anything.
	EXPECT_NE (output.find ("EXTRACTING_FILES [DONE]"), std::string::npos) << "the trace was captured";
	EXPECT_EQ (output.find (password), std::string::npos) << output;
}

} // namespace

/* An entry whose path no file system takes (10 000 levels, 20 000 bytes):
 * the error names it, and its dialog still fits the screen with its button
 * in reach. */
TEST_F (WindowExtractTest, AnErrorNamingAVeryLongPathFitsTheScreen)
{
	const std::string archive = tmp / "deep.tar";
	// The path is 10 000 times "d/" plus "f.txt", 20 005 bytes. The GNU format can hold a name of
	// that length, and the size of 1 matches the single byte of data.
	om_test::run_ok ({ "python3", "-c",
			   "import io, sys, tarfile\n"
			   "with tarfile.open (sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as tar:\n"
			   "    entry = tarfile.TarInfo ('d/' * 10000 + 'f.txt')\n"
			   "    entry.size = 1\n"
			   "    tar.addfile (entry, io.BytesIO (b'x'))\n",
			   archive });
	OmWindow *window = open_archive (archive);
	om_test::make_dirs (tmp / "out");

	GdkRectangle screen;
	// The limit is half the work area in each direction, so it follows the screen the test runs
	// on.
	gdk_monitor_get_workarea (gdk_display_get_primary_monitor (gdk_display_get_default ()), &screen);
	int errors = 0;
	om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
		if (!GTK_IS_MESSAGE_DIALOG (dialog))
			return GTK_RESPONSE_NONE;
		errors++;
		const int width = gdk_window_get_width (gtk_widget_get_window (GTK_WIDGET (dialog)));
		const int height = gdk_window_get_height (gtk_widget_get_window (GTK_WIDGET (dialog)));
		EXPECT_LE (width, screen.width / 2) << width << "×" << height;
		EXPECT_LE (height, screen.height / 2) << width << "×" << height;
		GtkWidget *close = gtk_dialog_get_widget_for_response (dialog, GTK_RESPONSE_CLOSE);
		int x = 0, y = 0;
		// Converts the button's top left corner to the dialog's coordinates; adding its height
		// gives the lower edge, which must not lie below the dialog's own.
		EXPECT_TRUE (close != nullptr && gtk_widget_translate_coordinates (close, GTK_WIDGET (dialog), 0, 0, &x, &y)
			     && y + gtk_widget_get_allocated_height (close) <= height) << "the button in reach";
		// Only the start of the path is looked for, which leaves the message free to shorten the
		// rest.
		EXPECT_NE (dialog_text (GTK_WIDGET (dialog), "secondary-text").find ("/out/d/d/d/"), std::string::npos) << "the message names the entry";
		return GTK_RESPONSE_CLOSE;
	});
	g_autoptr (GFile) folder = g_file_new_for_path ((tmp / "out").c_str ());
	om_window_archive_extract (window, nullptr, folder, nullptr, FALSE, OM_OVERWRITE_ASK, FALSE, FALSE);
	wait_for_the_request_to_end (window);
	om_test::run_main_loop_until ([&] { return find_message_dialog () == nullptr; });
	EXPECT_EQ (errors, 1) << "the failure is shown";
}
