/*
 * Drives real archive windows through adding, deleting, renaming, saving under another name,
 * encrypting, testing and extracting, then compares what lies on disk with the expected names and
 * bytes. The usual path is to make an archive in the temporary folder, open a window on it, start
 * an operation, wait until the window is idle and only then look at the archive. Questions raised
 * on the way go to a DialogAnswerer, a callback that returns the response for a dialog, or
 * GTK_RESPONSE_NONE to leave it to the test. It has to exist before the operation starts. Dialog
 * settings and option sets outlast a window, so they are cleared before a test begins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include "dlg-add.h"
#include "dlg-delete.h"
#include "dlg-prop.h"
#include "glib-utils.h"
#include "om-archive-libarchive.h"
#include "om-file-selector-dialog.h"
#include "om-new-archive-dialog.h"
#include "om-window-private.h"
#include "om-window.h"
#include "test-support.h"
#include "window-test-support.h"

namespace {

using om_test::archive_files;
using om_test::archive_listing;
using om_test::archive_member;
using om_test::find_dialog;
using om_test::PrivateTempFolder;
using om_test::sorted;
using om_test::Strings;
using om_test::TarEntry;

/* The work folders of the window go to the system temporary folder. */
om_test::PrivateTempFolder *temp_folder = static_cast<om_test::PrivateTempFolder *> (
	::testing::AddGlobalTestEnvironment (new om_test::PrivateTempFolder ("ombrix-operations")));

// Returns null when the id is unknown, after recording a failure that names it. EXPECT is used
// because gtest's ASSERT macros return without a value and so do not compile in a function that
// returns something.
GtkWidget *
widget (GtkWidget *dialog, const char *id)
{
	GtkWidget *found = om_test::find_widget_by_name (dialog, id);
	EXPECT_NE (found, nullptr) << id;
	return found;
}

// The text GTK returns belongs to the entry, so it is copied into a string that stays valid after
// the entry changes or its dialog is destroyed.
std::string
entry_text (GtkWidget *dialog, const char *id)
{
	return gtk_entry_get_text (GTK_ENTRY (widget (dialog, id)));
}

// Works for check buttons because GtkCheckButton derives from GtkToggleButton.
bool
is_active (GtkWidget *dialog, const char *id)
{
	return gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (widget (dialog, id)));
}

/* "primary | secondary" of a message dialog. */
std::string
message_of (GtkDialog *dialog)
{
	// The separator is added even when the secondary text is empty. That is why expected texts
	// such as "“batch.tar.gz” created successfully | " end with a bar and a space.
	return om_test::WindowFixture::dialog_text (GTK_WIDGET (dialog)) + " | "
	       + om_test::WindowFixture::dialog_text (GTK_WIDGET (dialog), "secondary-text");
}

// Adds sample archives and dialog drivers to the window fixture. Expected lists throughout the
// tests are written against the exact contents made here, so a change to a sample archive has to
// be carried into the delete, rename, save and properties tests.
class WindowOperationsTest : public om_test::WindowFixture {
protected:
	// gtest runs this once before the first test of the class and TearDownTestSuite once after the
	// last, so what is set up here is shared by the tests. State that must start fresh belongs in
	// SetUp.
	static void
	SetUpTestSuite ()
	{
		set_up_window_suite ("org.tenvo.Ombrix.Test.Operations");
	}

	static void
	TearDownTestSuite ()
	{
		tear_down_window_suite ();
	}

	void
	SetUp () override
	{
		// The base fixture is set up first. The settings of the two dialogs are reset next,
		// because the add dialog stores its patterns even when cancelled: without the reset,
		// "*.txt" left by one test would show up where another expects the default "*".
		WindowFixture::SetUp ();
		reset_settings ({ "org.tenvo.Ombrix.Dialogs.Add", "org.tenvo.Ombrix.Dialogs.New" });
		// With -f a folder that does not exist yet is no error. Removing the folder itself, and
		// not just its files, also means that the test of option sets sees the access rights given
		// when saving creates it.
		om_test::run_program ({ "rm", "-rf", options_folder () });
	}

	static std::string
	options_folder ()
	{
		// Has to be the folder the add dialog saves to, because the tests look here for saved sets
		// and also place a handwritten one here for the dialog to load.
		return std::string (g_get_user_config_dir ()) + "/ombrix/options";
	}

	/* Folders with entries of their own, files at several levels, and a
	 * folder only implied by the path of its file. */
	std::string
	make_tree_tar (const std::string &name)
	{
		// The source folder carries the archive's name, so two trees made in one test do not share
		// files. The contents add up to 20 bytes in 7 files (1 + 1 + 4 + 5 + 3 + 5 + 1), the
		// numbers the properties test expects.
		const std::string source = tmp / ("tree-" + name);
		om_test::write_file (source + "/dir/a.txt", "a");
		om_test::write_file (source + "/dir/sub/b.txt", "b");
		om_test::write_file (source + "/dir/keep.md", "keep");
		om_test::write_file (source + "/other.txt", "other");
		om_test::write_file (source + "/top.txt", "top");
		om_test::write_file (source + "/notes.doc", "notes");
		om_test::write_file (source + "/implied/x.txt", "x");
		const std::string archive = tmp / name;
		// Naming "dir" makes tar store entries for "dir/" and "dir/sub/" along with their files.
		// Naming "implied/x.txt" by its path stores the file alone, which leaves the archive
		// without an entry for "implied/".
		om_test::run_ok ({ "tar", "-cf", archive, "-C", source, "dir", "other.txt", "top.txt", "notes.doc", "implied/x.txt" });
		return archive;
	}

	std::string
	make_zip (const std::string &name)
	{
		// The name may contain a folder, as in "real/secret.zip". The source then goes below
		// "zip-real", but zip does not create the folder of the archive itself, so the caller has
		// to make "real" beforehand.
		const std::string source = tmp / ("zip-" + name);
		om_test::write_file (source + "/doc/readme.txt", "read me");
		om_test::write_file (source + "/data.bin", std::string (4096, 'z'));
		const std::string archive = tmp / name;
		// Run inside the source folder so that the entries get relative names. Recursing into
		// "doc" stores the folder and its file, and the window therefore shows two rows at the
		// top: "doc" and "data.bin".
		om_test::run_ok ({ "zip", "-qr", archive, "doc", "data.bin" }, source);
		return archive;
	}

	static void
	select_row (OmWindow *window, const char *name)
	{
		// Rows exist only for the folder the window is showing, so a file deeper down needs a
		// change of location first. The count afterwards turns a mistyped name into a clear
		// failure, where the operation would otherwise run with nothing selected.
		select_rows (window, { name });
		if (gtk_tree_selection_count_selected_rows (gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view))) != 1)
			ADD_FAILURE () << "no row " << name;
	}

	/* Runs the rename question, typing each answer in turn and then
	 * cancelling; returns the messages of the refusals. */
	static Strings
	rename_answering (OmWindow *window, gboolean from_sidebar, const Strings &answers, Strings *proposed = nullptr)
	{
		Strings refusals;
		// Index of the next answer. It is captured by reference and survives from one question to
		// the next, since the answerer is called anew for each dialog.
		size_t next = 0;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			// A message dialog here is a refusal of the name just typed. Closing it lets the
			// rename question come back, and the next answer is tried.
			if (GTK_IS_MESSAGE_DIALOG (dialog)) {
				refusals.push_back (message_of (dialog));
				return GTK_RESPONSE_CLOSE;
			}
			GtkWidget *entry = om_test::find_widget_by_name (GTK_WIDGET (dialog), "value_entry");
			if (entry == nullptr)
				return GTK_RESPONSE_NONE;
			// Read before the entry is overwritten below, so this is the name the question itself
			// proposed and not the one typed by the test.
			if (proposed != nullptr)
				proposed->push_back (gtk_entry_get_text (GTK_ENTRY (entry)));
			// Once the answers have run out the question is cancelled, which ends the rename. When
			// all N answers are refused the question therefore appears N + 1 times: seven bad
			// names give eight proposals. An accepted answer ends it earlier.
			if (next >= answers.size ())
				return GTK_RESPONSE_CANCEL;
			gtk_entry_set_text (GTK_ENTRY (entry), answers[next++].c_str ());
			return GTK_RESPONSE_YES;
		});
		// The answerer above is already in place at this point, as the question may appear during
		// this call. It stays alive until the window is idle, so a refusal that comes later is
		// still collected.
		om_window_rename_selection (window, from_sidebar);
		wait_until_idle (window);
		return refusals;
	}

	/* The add dialog of the window, once its folder is listed. */
	static GtkWidget *
	open_add_dialog (OmWindow *window)
	{
		// The dialog is left open for the test to fill in and answer. If it does not appear, the
		// failure is recorded and null returned without waiting, and callers stop on that with
		// their own ASSERT.
		dlg_add (window);
		GtkWidget *dialog = find_dialog (OM_TYPE_FILE_SELECTOR_DIALOG, "Add Files");
		EXPECT_NE (dialog, nullptr);
		if (dialog != nullptr)
			om_test::run_main_loop_until ([dialog] {
				// Every poll receives a reference of its own to the folder, and g_autoptr releases
				// it when the lambda returns. The wait ends as soon as the dialog has a current
				// folder.
				g_autoptr (GFile) folder = om_file_selector_dialog_get_current_folder (OM_FILE_SELECTOR_DIALOG (dialog));
				return folder != nullptr;
			});
		return dialog;
	}

	/* Ticks files of one folder and waits until the selector shows them ticked. */
	void
	tick (GtkWidget *dialog, const Strings &paths)
	{
		// The paths are relative to the temporary folder. The list and its file references belong
		// to this method and are released once the dialog has been given them.
		GList *files = tmp.files (paths);
		om_file_selector_dialog_set_selected_files (OM_FILE_SELECTOR_DIALOG (dialog), files);
		_g_object_list_unref (files);
		// The ticks may appear only after the folder has been read, so the main loop has to run.
		// The number of files is compared and not their names, which suits the callers because
		// they start with nothing ticked.
		om_test::run_main_loop_until ([&] { return ticked (dialog).size () == paths.size (); });
	}

	Strings
	ticked (GtkWidget *dialog)
	{
		Strings paths;
		GList *files = om_file_selector_dialog_get_selected_files (OM_FILE_SELECTOR_DIALOG (dialog));
		for (GList *scan = files; scan != nullptr; scan = scan->next) {
			g_autofree char *path = g_file_get_path (G_FILE (scan->data));
			// Cuts the temporary folder and the slash after it from the path. With a folder
			// "/tmp/T" of 6 characters, "/tmp/T/state/a.txt" is cut at 7 and gives "state/a.txt".
			// It holds only for files below the temporary folder.
			paths.push_back (std::string (path).substr (tmp.path ().size () + 1));
		}
		_g_object_list_unref (files);
		return paths;
	}

	static void
	activate_option_action (GtkWidget *dialog, const char *name)
	{
		// The option actions sit in a group that the dialog carries under the prefix "add", so
		// they are activated by their bare names, such as "save-options". ASSERT is possible
		// because this method returns nothing, but it leaves just this helper and the calling test
		// goes on.
		GActionGroup *actions = gtk_widget_get_action_group (dialog, "add");
		ASSERT_NE (actions, nullptr);
		g_action_group_activate_action (actions, name, nullptr);
	}
};

/* Sensitivity and accelerators */

TEST_F (WindowOperationsTest, OperationsAreOfferedByWhatTheArchiveCanDo)
{
	OmWindow *tar_window = open_archive (make_tree_tar ("tree.tar"));
	OmWindow *zip_window = open_archive (make_zip ("data.zip"));
	OmWindow *empty_window = new_window ();
	// A row is selected in the tar window alone. This is what makes "rename" available there and
	// not in the zip window, while "delete" is available in both because its dialog can also
	// remove all files.
	select_row (tar_window, "top.txt");

	// Expected state by action. Tar has no passwords, so "edit-password" is off for it and on for
	// zip, and "test-archive" differs in the same way. The third window holds no archive, and all
	// the listed actions must be off there.
	const struct {
		const char *action;
		bool        tar;
		bool        zip;
	} cases[] = {
		{ "add-files", true, true },
		{ "delete", true, true },
		{ "edit-password", false, true },
		{ "rename", true, false },  /* nothing selected in the zip window */
		{ "save-as", true, true },
		{ "test-archive", false, true },
		{ "view-properties", true, true },
	};
	for (const auto &c : cases) {
		EXPECT_EQ (action_enabled (tar_window, c.action), c.tar) << c.action << " for tar";
		EXPECT_EQ (action_enabled (zip_window, c.action), c.zip) << c.action << " for zip";
		EXPECT_FALSE (action_enabled (empty_window, c.action)) << c.action << " without archive";
	}

	for (const char *accel : { "F2", "<Alt>Return" }) {
		// The key starts at 0, which is also what the parser leaves for an accelerator it cannot
		// read. The array returned by the query belongs to the accelerator group and is ignored
		// here, as the count alone is of interest.
		guint key = 0;
		GdkModifierType modifiers;
		gtk_accelerator_parse (accel, &key, &modifiers);
		guint n_entries = 0;
		gtk_accel_group_query (tar_window->priv->accel_group, key, modifiers, &n_entries);
		EXPECT_GE (n_entries, 1u) << accel << " is a window accelerator";
	}
}

/* Adding */

TEST_F (WindowOperationsTest, AddingFollowsTheNamePatterns)
{
	// "given.o" is expected in all rows, even where "*.txt" is the include pattern, because it is
	// named directly. In the second row "src/skip/d.txt" matches "*.txt" and still stays out with
	// its folder. In the last, "d.*" removes "src/skip/d.txt" but leaves "src/skip/e.o" beside it,
	// and "sub" takes away "src/sub/c.txt".
	const struct {
		const char *name;
		const char *include_files;
		const char *exclude_files;
		const char *exclude_folders;
		Strings     added;
	} cases[] = {
		{ "everything", "*", nullptr, nullptr, { "given.o", "src/a.txt", "src/b.o", "src/skip/d.txt", "src/skip/e.o", "src/sub/c.txt" } },
		{ "included names, a folder left out", "*.txt", nullptr, "skip", { "given.o", "src/a.txt", "src/sub/c.txt" } },
		{ "excluded names in every folder", "*", "*.o", nullptr, { "given.o", "src/a.txt", "src/skip/d.txt", "src/sub/c.txt" } },
		{ "several patterns", "*.txt; *.o", "d.*", "sub", { "given.o", "src/a.txt", "src/b.o", "src/skip/e.o" } },
	};
	for (const char *path : { "src/a.txt", "src/b.o", "src/sub/c.txt", "src/skip/d.txt", "src/skip/e.o", "given.o" })
		om_test::write_file (tmp / path, path);

	for (const auto &c : cases) {
		// The case name becomes part of the file name, so each case adds to an archive of its own
		// that holds "base.txt" alone at first.
		const std::string archive = make_tar (std::string ("add-") + c.name + ".tar", { { "base.txt", "base" } });
		OmWindow *window = open_archive (archive);
		/* The patterns sort what the folders hold; a file given by name is added as it is. */
		GList *files = tmp.files ({ "src", "given.o" });
		// Entry names are made relative to this folder, so the files arrive as "src/a.txt" and
		// "given.o".
		g_autoptr (GFile) base_dir = tmp.file ();
		om_window_archive_add_with_filter (window, files, base_dir, c.include_files, c.exclude_files, c.exclude_folders, nullptr, FALSE, FALSE);
		_g_object_list_unref (files);
		wait_until_idle (window);

		// Adding must keep what was there, so the entry the archive started with belongs to the
		// expected result too.
		Strings expected = c.added;
		expected.push_back ("base.txt");
		EXPECT_EQ (archive_files (archive), sorted (expected)) << c.name;
		// The rows are of the top folder only, with folders before files: "src" comes ahead of
		// "base.txt" although it sorts after it.
		const Strings listed = names (window);
		EXPECT_EQ (listed, (Strings { "src", "base.txt", "given.o" })) << c.name << ": the window lists the archive again";
		gtk_widget_destroy (GTK_WIDGET (window));
	}
}

TEST_F (WindowOperationsTest, AddingOnlyIfNewerKeepsNewerEntries)
{
	// The archived entry is dated 2030, between the two dates given to the file on disk. Without
	// update the file of 2020 replaces the newer entry. With update the file of 2020 is passed
	// over and the file of 2035 is taken.
	const struct {
		const char *name;
		bool        update;
		const char *disk_time;
		const char *expected;
	} cases[] = {
		{ "replace", false, "2020-01-01 00:00", "disk" },
		{ "update, the entry is newer", true, "2020-01-01 00:00", "archived" },
		{ "update, the file is newer", true, "2035-01-01 00:00", "disk" },
	};
	for (const auto &c : cases) {
		const std::string archive = make_tar (std::string ("update-") + c.name + ".tar", { { "x.txt", "archived", "2030-01-01 00:00" } });
		om_test::write_file (tmp / "disk/x.txt", "disk");
		// Writing a file gives it the current time, so the date has to be set after the write, and
		// again for each case.
		om_test::run_ok ({ "touch", "-d", c.disk_time, tmp / "disk/x.txt" });

		OmWindow *window = open_archive (archive);
		GList *files = tmp.files ({ "disk/x.txt" });
		// With "disk" as the base the file is stored as "x.txt" and meets the existing entry. With
		// the folder above as base it would become "disk/x.txt", a second entry, and no dates
		// would be compared.
		g_autoptr (GFile) base_dir = tmp.file ("disk");
		om_window_archive_add_files (window, files, base_dir, c.update);
		_g_object_list_unref (files);
		wait_until_idle (window);

		EXPECT_EQ (archive_files (archive), (Strings { "x.txt" })) << c.name;
		EXPECT_EQ (archive_member (archive, "x.txt"), c.expected) << c.name;
		gtk_widget_destroy (GTK_WIDGET (window));
	}
}

TEST_F (WindowOperationsTest, ABatchAddsToANewArchiveAndWaitsForTheConfirmationWhenNotifying)
{
	om_test::write_file (tmp / "batch/a.txt", "a");
	om_test::write_file (tmp / "batch/folder/b.txt", "b");
	OmWindow *window = new_window ();
	om_test::BatchRun run;
	// Watching begins before the batch is started, so neither the end of the batch nor the
	// destruction of the window can be missed. The window destroys itself here, so the test
	// follows it through this record.
	om_test::watch_batch (window, &run);

	Strings messages;
	om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
		if (!GTK_IS_MESSAGE_DIALOG (dialog))
			return GTK_RESPONSE_NONE;
		messages.push_back (message_of (dialog));
		/* The queue has run out; the hidden window waits for this answer. */
		EXPECT_FALSE (run.destroyed);
		EXPECT_FALSE (gtk_widget_get_visible (GTK_WIDGET (window)));
		return GTK_RESPONSE_CLOSE;
	});
	// Notification makes the finished batch show a message and wait for its answer before the
	// window goes away. The answerer checks exactly that moment: the window is hidden but not yet
	// destroyed.
	om_window_set_notify (window, TRUE);
	om_window_batch_new (window, "Compress");
	g_autoptr (GFile) archive = tmp.file ("batch.tar.gz");
	GList *files = tmp.files ({ "batch/a.txt", "batch/folder" });
	// The archive does not exist yet and is created by the batch. The two sources lie in "batch",
	// and the expected listing shows that entries are named from there: "a.txt" and
	// "folder/b.txt", not "batch/a.txt".
	om_window_batch__add_files (window, archive, files);
	_g_object_list_unref (files);
	om_window_batch_start (window);
	om_test::run_main_loop_until ([&] { return run.destroyed; });

	// Comparing the whole list also proves that the message came just once, as does the count of
	// ready signals in the next check.
	EXPECT_EQ (messages, (Strings { "“batch.tar.gz” created successfully | " }));
	EXPECT_EQ (run.ready, 1);
	EXPECT_EQ (archive_listing (tmp / "batch.tar.gz"), (Strings { "a.txt", "folder/", "folder/b.txt" }));
}

/* zip appends to an existing zip: its entries keep their bytes, nothing is
 * read first, and a failure leaves the archive as it was. */
TEST_F (WindowOperationsTest, ABatchAddsToAZipWithoutListingItFirst)
{
	SKIP_UNLESS_PROGRAM ("zip");
	SKIP_UNLESS_PROGRAM ("7z");
	om_test::write_file (tmp / "new/added.txt", "added");
	om_test::write_file (tmp / "aes/secret.txt", "top secret");
	// Run inside "aes" so that the entry is called "secret.txt". This archive shows that adding to
	// a zip works without knowing the password of the entries already in it.
	om_test::run_ok ({ "7z", "a", "-tzip", "-mem=AES256", "-pPw-5e1", tmp / "aes.zip", "secret.txt" }, tmp / "aes");
	// Begins with the signature of a zip entry, so it looks like a zip at its start, but no
	// central directory follows and zip cannot add to it.
	om_test::write_file (tmp / "broken.zip", "PK\003\004 not really a zip");
	make_zip ("plain.zip");

	/* The offset of the central directory, after the entries. */
	auto entries_size = [] (const std::string &zip) {
		// A zip without a comment ends in a record of 22 bytes, and bytes 16 to 19 of it hold the
		// offset of the central directory, lowest byte first. The bytes 2C 01 00 00 give 0x2C + (1
		// << 8) = 300. The casts to guint8 keep a byte above 127 from turning negative. The string
		// must have at least 22 bytes.
		const auto end = zip.substr (zip.size () - 22);
		return (size_t) (guint8) end[16] | (size_t) (guint8) end[17] << 8 | (size_t) (guint8) end[18] << 16 | (size_t) (guint8) end[19] << 24;
	};
	const struct {
		const char *name;
		Strings     entries;  /* empty: the add fails */
	} cases[] = {
		{ "plain.zip", { "added.txt", "data.bin", "doc/readme.txt" } },
		{ "aes.zip", { "added.txt", "secret.txt" } },
		{ "broken.zip", {} },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.name);
		const std::string archive = tmp / c.name;
		// Taken before the batch touches the file. It serves twice: as the exact content expected
		// after a failure, and as the source of the entry bytes that a success has to preserve.
		const std::string original = om_test::read_file (archive);
		OmWindow *window = new_window ();
		om_test::BatchRun run;
		om_test::watch_batch (window, &run);
		om_window_use_progress_dialog (window, FALSE);
		om_window_batch_new (window, "Compress");
		g_autoptr (GFile) file = tmp.file (c.name);
		GList *files = tmp.files ({ "new/added.txt" });
		om_window_batch__add_files (window, file, files);
		_g_object_list_unref (files);
		// The quit action at the end of the queue destroys the window, and that is what the wait
		// below looks for. It is reached in the failing case as well.
		om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
		// The capture has to be running before the batch starts, because the trace tells which
		// actions the window began. A listing started at any time before the window is destroyed
		// would be found in it.
		om_test::OutputCapture capture (tmp / "trace.txt");
		om_window_batch_start (window);
		om_test::run_main_loop_until ([&] { return run.destroyed; });
		const std::string trace = capture.finish ();

		EXPECT_EQ (trace.find ("LISTING_CONTENT [START]"), std::string::npos) << trace;
		EXPECT_EQ (PrivateTempFolder::work_folders (tmp.path ()), Strings {});
		// An empty list marks the case that must fail. It leaves the loop here, so the offset
		// calculation further down is not applied to a file that lacks the closing record.
		if (c.entries.empty ()) {
			EXPECT_NE (run.ready_error, "");
			EXPECT_EQ (om_test::read_file (archive), original) << "the archive is left as it was";
			continue;
		}
		EXPECT_EQ (run.ready_error, "");
		EXPECT_EQ (sorted (archive_files (archive)), c.entries);
		const std::string changed = om_test::read_file (archive);
		// The new entry follows the old ones, so the changed file must begin with the same bytes
		// up to where the old central directory started. The length is taken from the original on
		// both sides, as the directory of the changed file lies further back.
		EXPECT_EQ (changed.substr (0, entries_size (original)), original.substr (0, entries_size (original))) << "the entries were copied, not kept";
	}
	// Reads the old entry with its old password after the addition, which shows that it is intact
	// and not just listed.
	EXPECT_EQ (om_test::run_ok ({ "7z", "x", "-so", "-pPw-5e1", tmp / "aes.zip", "secret.txt" }), "top secret");
}

/* The whole text of the first text view inside root. */
static std::string
text_view_text (GtkWidget *root)
{
	// Stands in for a missing text view with a readable text, so the failed comparison in the test
	// shows what went wrong. The returned text is copied into the std::string before g_autofree
	// releases the original.
	GtkWidget *view = om_test::find_widget_of_type (root, GTK_TYPE_TEXT_VIEW);
	if (view == nullptr)
		return "(no text view)";
	GtkTextBuffer *buffer = gtk_text_view_get_buffer (GTK_TEXT_VIEW (view));
	GtkTextIter start, end;
	gtk_text_buffer_get_bounds (buffer, &start, &end);
	g_autofree char *text = gtk_text_buffer_get_text (buffer, &start, &end, FALSE);
	return text;
}

/* An addition to a zip is zip's work, not that of the engine that read the
 * archive: when zip fails (a full disk, said on its standard output), the
 * error dialog and the last output show what zip said. */
TEST_F (WindowOperationsTest, AFailedAddToAZipShowsWhatZipSaid)
{
	SKIP_UNLESS_PROGRAM ("zip");
	const std::string archive = make_zip ("full.zip");
	const std::string original = om_test::read_file (archive);
	om_test::write_file (tmp / "new/added.txt", "added");
	om_test::write_file (tmp / "bin/zip", "#!/bin/sh\n"
			     "echo '  adding: added.txt'\n"
			     "echo 'zip I/O error: No space left on device'\n"
			     "echo 'zip error: Output file write failure (write error on zip file)'\n"
			     "exit 14\n");
	// Without the right to execute, the search through PATH would pass over this script and find
	// the real zip.
	ASSERT_EQ (g_chmod ((tmp / "bin/zip").c_str (), 0755), 0);
	// Copied into a string because the pointer from g_getenv may no longer be valid once g_setenv
	// has changed the variable.
	const std::string saved_path = g_getenv ("PATH");
	// The script's folder goes in front, so its "zip" is found first. The old path stays behind
	// it, because other programs are still needed from there.
	g_setenv ("PATH", (tmp / "bin" + ":" + saved_path).c_str (), TRUE);

	OmWindow *window = open_archive (archive);
	GList *files = tmp.files ({ "new/added.txt" });
	g_autoptr (GFile) base = tmp.file ("new");
	om_window_archive_add_files (window, files, base, FALSE);
	_g_object_list_unref (files);
	om_test::run_main_loop_until ([] { return find_message_dialog () != nullptr; });
	g_setenv ("PATH", saved_path.c_str (), TRUE);

	GtkWidget *dialog = find_message_dialog ();
	ASSERT_NE (dialog, nullptr);
	// The main text says which operation failed, and the secondary text is the reason drawn from
	// zip's first error line, without its "zip I/O error: " part. The complete output is in the
	// details checked next.
	EXPECT_EQ (message_of (GTK_DIALOG (dialog)), "An error occurred while adding files to the archive. | No space left on device");
	const std::string details = text_view_text (dialog);
	EXPECT_NE (details.find ("zip I/O error: No space left on device"), std::string::npos) << details;
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
	wait_until_idle (window);

	// Asked for after the error has been dismissed, so the output of the failed command must
	// outlast its dialog.
	om_window_view_last_output (window, nullptr);
	GtkWidget *last_output = find_dialog (GTK_TYPE_DIALOG, "Last Output");
	ASSERT_NE (last_output, nullptr);
	const std::string output = text_view_text (last_output);
	EXPECT_NE (output.find ("zip error: Output file write failure"), std::string::npos) << output;
	gtk_widget_destroy (last_output);

	EXPECT_EQ (om_test::read_file (archive), original) << "the archive is left as it was";
	EXPECT_EQ (PrivateTempFolder::work_folders (tmp.path ()), Strings {});
}

TEST_F (WindowOperationsTest, AddDialogAddsTheTickedFilesWithBlankPatternsFilteringNothing)
{
	// "pick/unticked.txt" lies beside the others and is not ticked, so its absence from the
	// archive proves that the ticks decide and not the folder. "pick/two.o" is there for the blank
	// include pattern to let through.
	for (const char *path : { "pick/one.txt", "pick/two.o", "pick/folder/three.txt", "pick/unticked.txt" })
		om_test::write_file (tmp / path, path);
	const std::string archive = make_tar ("dialog.tar", { { "base.txt", "base" } });
	OmWindow *window = open_archive (archive);

	GtkWidget *dialog = open_add_dialog (window);
	ASSERT_NE (dialog, nullptr);
	EXPECT_TRUE (gtk_window_get_modal (GTK_WINDOW (dialog)));
	EXPECT_EQ (entry_text (dialog, "include_files_entry"), "*") << "nothing stored: every file";
	GtkWidget *follow_links = widget (dialog, "follow_links_checkbutton");
	EXPECT_TRUE (gtk_widget_get_sensitive (follow_links)) << "tar stores links";
	EXPECT_FALSE (gtk_toggle_button_get_inconsistent (GTK_TOGGLE_BUTTON (follow_links)));

	tick (dialog, { "pick/folder", "pick/one.txt", "pick/two.o" });
	// Blanks taken as a real pattern would match none of the files, and nothing would be added.
	// They must count as no pattern at all, in the two exclude fields as well.
	gtk_entry_set_text (GTK_ENTRY (widget (dialog, "include_files_entry")), "   ");
	gtk_entry_set_text (GTK_ENTRY (widget (dialog, "exclude_files_entry")), "  ");
	gtk_entry_set_text (GTK_ENTRY (widget (dialog, "exclude_folders_entry")), " ");
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	wait_until_idle (window);

	EXPECT_EQ (find_dialog (OM_TYPE_FILE_SELECTOR_DIALOG, "Add Files"), nullptr) << "the dialog closes";
	// The names start from "pick", the folder the files were ticked in. The ticked folder brings
	// its content along as "folder/three.txt".
	EXPECT_EQ (archive_files (archive), (Strings { "base.txt", "folder/three.txt", "one.txt", "two.o" }));

	/* The next add starts in the same folder with nothing ticked. */
	g_autoptr (GSettings) settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Dialogs.Add");
	// The settings object is null when the schema is not installed, and this check is then passed
	// over. The dialog opened after it is still tested.
	if (settings != nullptr) {
		g_auto (GStrv) selected = g_settings_get_strv (settings, "selected-files");
		EXPECT_EQ (g_strv_length (selected), 0u) << "what was added is not ticked again";
	}
	dialog = open_add_dialog (window);
	ASSERT_NE (dialog, nullptr);
	EXPECT_FALSE (gtk_widget_get_visible (widget (dialog, "compression_box"))) << "the writer of plain tar takes no level";
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
}

TEST_F (WindowOperationsTest, AddDialogSetsTheCompressionLevelOfTheArchive)
{
	SKIP_UNLESS_PROGRAM ("7z");
	om_test::write_file (tmp / "level/data.txt", std::string (20000, 'd'));
	const std::string archive = tmp / "level.7z";
	om_test::run_ok ({ "7z", "a", "-bd", archive, tmp / "level/data.txt" });
	OmWindow *window = open_archive (archive);
	// A known starting level, so that the dialog can be seen to show the level of the window and a
	// later change can be told apart from it.
	om_window_set_compression (window, OM_COMPRESSION_NORMAL);

	GtkWidget *dialog = open_add_dialog (window);
	ASSERT_NE (dialog, nullptr);
	// Whether a level is offered depends on the backend that writes the archive. The open dialog
	// is cancelled first, so skipping does not leave it on the screen.
	if (!gtk_widget_get_visible (widget (dialog, "compression_box"))) {
		gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
		GTEST_SKIP () << "7z archives are written by a backend that takes no level here";
	}
	GtkComboBox *levels = GTK_COMBO_BOX (widget (dialog, "compression_combobox"));
	// The position in the list is compared with the enum value directly, so the rows must stay in
	// the order of the compression levels. Setting the active row below relies on the same order.
	EXPECT_EQ (gtk_combo_box_get_active (levels), OM_COMPRESSION_NORMAL);
	gtk_combo_box_set_active (levels, OM_COMPRESSION_MAXIMUM);
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
	EXPECT_EQ (om_window_get_compression (window), OM_COMPRESSION_NORMAL) << "cancelled: nothing changes";

	dialog = open_add_dialog (window);
	ASSERT_NE (dialog, nullptr);
	// The first dialog was cancelled, so this one has to be filled in from the start. A file is
	// ticked to give the OK response something to add.
	tick (dialog, { "level/data.txt" });
	gtk_combo_box_set_active (GTK_COMBO_BOX (widget (dialog, "compression_combobox")), OM_COMPRESSION_MAXIMUM);
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	wait_until_idle (window);
	EXPECT_EQ (om_window_get_compression (window), OM_COMPRESSION_MAXIMUM) << "kept for this archive";
}

TEST_F (WindowOperationsTest, AddDialogOffersTheLevelWhereTheLibraryEngineWritesOne)
{
	om_test::write_file (tmp / "level/data.txt", std::string (20000, 'd'));
	// One archive with the options bsdtar needs to make it, and whether the dialog should offer a
	// level for it.
	struct LevelCase {
		const char              *name;
		std::vector<std::string> bsdtar_options;  /* that make the archive */
		bool                     offered;
	};
	// Gzip and xz compress and can take a level. The cpio archive is made without compression, so
	// there is nothing for a level to act on and the box must stay hidden.
	const LevelCase cases[] = {
		{ "level.tar.gz", { "-cz" }, true },
		{ "level.tar.xz", { "-cJ" }, true },
		{ "level.cpio", { "-c", "--format=cpio" }, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.name);
		const std::string archive = tmp / c.name;
		// For the first row the command becomes "bsdtar -cz -f <archive> -C <folder> data.txt".
		// The -C option makes the entry "data.txt", without the folder.
		std::vector<std::string> command = { "bsdtar" };
		command.insert (command.end (), c.bsdtar_options.begin (), c.bsdtar_options.end ());
		command.insert (command.end (), { "-f", archive, "-C", tmp / "level", "data.txt" });
		om_test::run_ok (command);
		OmWindow *window = open_archive (archive);
		// A guard on the meaning of the test: if another backend had opened the archive, the
		// visibility of the box would tell nothing about the library engine.
		ASSERT_TRUE (OM_IS_ARCHIVE_LIBARCHIVE (window->archive)) << "written by the library engine";
		om_window_set_compression (window, OM_COMPRESSION_NORMAL);

		GtkWidget *dialog = open_add_dialog (window);
		ASSERT_NE (dialog, nullptr);
		EXPECT_EQ (gtk_widget_get_visible (widget (dialog, "compression_box")), c.offered);
		if (!c.offered) {
			gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
			continue;
		}
		tick (dialog, { "level/data.txt" });
		gtk_combo_box_set_active (GTK_COMBO_BOX (widget (dialog, "compression_combobox")), OM_COMPRESSION_MAXIMUM);
		gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
		wait_until_idle (window);
		EXPECT_EQ (om_window_get_compression (window), OM_COMPRESSION_MAXIMUM);
		if (g_str_has_suffix (c.name, ".gz")) {
			/* The gzip header says which level wrote it: 2 for the maximum. */
			g_autofree char *bytes = nullptr;
			gsize length = 0;
			ASSERT_TRUE (g_file_get_contents (archive.c_str (), &bytes, &length, nullptr));
			// Byte 8 is the ninth byte, so the file must be longer than 8 bytes before it is read.
			ASSERT_GT (length, 8u);
			EXPECT_EQ (bytes[8], 2) << "rewritten at the maximum level";
		}
	}
}

TEST_F (WindowOperationsTest, AddDialogRefusesAFolderItCannotRead)
{
	// File modes do not stop the superuser, so the refusal tested here could not happen.
	if (geteuid () == 0)
		GTEST_SKIP () << "the superuser reads every folder";
	om_test::write_file (tmp / "locked/file.txt", "x");
	const std::string archive = make_tar ("locked.tar", { { "base.txt", "base" } });
	OmWindow *window = open_archive (archive);
	GtkWidget *dialog = open_add_dialog (window);
	ASSERT_NE (dialog, nullptr);
	tick (dialog, { "locked/file.txt" });
	// Mode 0300 allows entering and writing but not listing. It is set after the ticking, because
	// the selector needs to read the folder to show the file as ticked.
	g_chmod ((tmp / "locked").c_str (), 0300);

	Strings messages;
	om_test::DialogAnswerer answerer ([&] (GtkDialog *shown) -> int {
		if (!GTK_IS_MESSAGE_DIALOG (shown))
			return GTK_RESPONSE_NONE;
		messages.push_back (message_of (shown));
		return GTK_RESPONSE_CLOSE;
	});
	// The refusal is shown and answered within this call. The messages are read right afterwards
	// without running the main loop, and the mode is changed back on the next line.
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	// Restored before the first ASSERT, so that a failing test does not leave behind a folder that
	// cannot be listed and therefore not cleared away.
	g_chmod ((tmp / "locked").c_str (), 0700);

	ASSERT_EQ (messages.size (), 1u);
	EXPECT_EQ (messages[0], "Could not add the files to the archive | You don’t have the right permissions to read files from folder “" + tmp / "locked" + "”");
	EXPECT_NE (find_dialog (OM_TYPE_FILE_SELECTOR_DIALOG, "Add Files"), nullptr) << "the dialog stays open";
	EXPECT_EQ (archive_files (archive), (Strings { "base.txt" }));
}

TEST_F (WindowOperationsTest, AddDialogRemembersItsStateEvenWhenCancelled)
{
	for (const char *path : { "state/a.txt", "state/b.txt", "state/c.txt" })
		om_test::write_file (tmp / path, path);
	OmWindow *window = open_archive (make_tar ("state.tar", { { "base.txt", "base" } }));

	GtkWidget *dialog = open_add_dialog (window);
	ASSERT_NE (dialog, nullptr);
	// The first and third file are ticked and the second is left out, so restoring the whole
	// folder or just the first file would be noticed. The values set below likewise differ from
	// the defaults.
	tick (dialog, { "state/a.txt", "state/c.txt" });
	gtk_entry_set_text (GTK_ENTRY (widget (dialog, "include_files_entry")), "*.txt");
	gtk_entry_set_text (GTK_ENTRY (widget (dialog, "exclude_files_entry")), "*.bak");
	gtk_entry_set_text (GTK_ENTRY (widget (dialog, "exclude_folders_entry")), "tmp");
	gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (widget (dialog, "update_checkbutton")), TRUE);
	gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (widget (dialog, "follow_links_checkbutton")), TRUE);
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
	EXPECT_EQ (find_dialog (OM_TYPE_FILE_SELECTOR_DIALOG, "Add Files"), nullptr);

	dialog = open_add_dialog (window);
	ASSERT_NE (dialog, nullptr);
	// The remembered ticks return after the folder has been read again, so they are waited for.
	// The names are compared afterwards, as the count alone would not tell which files came back.
	om_test::run_main_loop_until ([&] { return ticked (dialog).size () == 2; });
	EXPECT_EQ (ticked (dialog), (Strings { "state/a.txt", "state/c.txt" }));
	EXPECT_EQ (entry_text (dialog, "include_files_entry"), "*.txt");
	EXPECT_EQ (entry_text (dialog, "exclude_files_entry"), "*.bak");
	EXPECT_EQ (entry_text (dialog, "exclude_folders_entry"), "tmp");
	EXPECT_TRUE (is_active (dialog, "update_checkbutton"));
	EXPECT_TRUE (is_active (dialog, "follow_links_checkbutton"));
}

TEST_F (WindowOperationsTest, OptionSetsAreSavedLoadedResetAndDeleted)
{
	for (const char *path : { "set/a.txt", "set/b.txt", "set/c.txt" })
		om_test::write_file (tmp / path, path);
	OmWindow *window = open_archive (make_tar ("sets.tar", { { "base.txt", "base" } }));
	GtkWidget *dialog = open_add_dialog (window);
	ASSERT_NE (dialog, nullptr);
	tick (dialog, { "set/b.txt", "set/c.txt" });
	gtk_entry_set_text (GTK_ENTRY (widget (dialog, "include_files_entry")), "*.txt");
	gtk_entry_set_text (GTK_ENTRY (widget (dialog, "exclude_files_entry")), "c.*");
	gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (widget (dialog, "update_checkbutton")), TRUE);
	// Set explicitly because the saved form is the reverse of the button: links not followed are
	// stored as "no_symlinks" being true.
	gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (widget (dialog, "follow_links_checkbutton")), FALSE);

	/* Saving asks for the name; the next save proposes the same one. */
	Strings proposed;
	// The answerer lives only as long as this call, so the question for the name has to be
	// answered while the action is being activated. The proposed name is noted before it is
	// overwritten.
	auto save_as = [&] (const char *name) {
		om_test::DialogAnswerer answerer ([&] (GtkDialog *shown) -> int {
			GtkWidget *entry = om_test::find_widget_by_name (GTK_WIDGET (shown), "value_entry");
			if (entry == nullptr)
				return GTK_RESPONSE_NONE;
			proposed.push_back (gtk_entry_get_text (GTK_ENTRY (entry)));
			gtk_entry_set_text (GTK_ENTRY (entry), name);
			return GTK_RESPONSE_YES;
		});
		activate_option_action (dialog, "save-options");
	};
	save_as ("My set");

	const std::string set_file = options_folder () + "/My set";
	ASSERT_TRUE (om_test::exists (set_file));
	// Reads the set with GLib's own key file parser, independently of the dialog. The two ticked
	// files are stored as a list under "files", and "include_files" keeps the text of the entry
	// unchanged.
	g_autoptr (GKeyFile) key_file = g_key_file_new ();
	ASSERT_TRUE (g_key_file_load_from_file (key_file, set_file.c_str (), G_KEY_FILE_NONE, nullptr));
	g_autofree char *include = g_key_file_get_string (key_file, "Options", "include_files", nullptr);
	EXPECT_STREQ (include, "*.txt");
	g_auto (GStrv) files = g_key_file_get_string_list (key_file, "Options", "files", nullptr, nullptr);
	ASSERT_NE (files, nullptr);
	EXPECT_EQ (g_strv_length (files), 2u);
	EXPECT_TRUE (g_key_file_get_boolean (key_file, "Options", "update", nullptr));
	EXPECT_TRUE (g_key_file_get_boolean (key_file, "Options", "no_symlinks", nullptr));
	GStatBuf folder_stat;
	ASSERT_EQ (g_stat (options_folder ().c_str (), &folder_stat), 0);
	// The mask drops the file type bits and leaves the access rights. The folder must be open to
	// its owner alone.
	EXPECT_EQ (folder_stat.st_mode & 0777, 0700u);

	/* A name that would leave the options folder is refused. */
	Strings refusals;
	{
		// Answers the name question and the refusal that follows it. It sits in a block of its own
		// so that it is gone before the later actions bring their own answerers.
		om_test::DialogAnswerer answerer ([&] (GtkDialog *shown) -> int {
			if (GTK_IS_MESSAGE_DIALOG (shown)) {
				refusals.push_back (message_of (shown));
				return GTK_RESPONSE_CLOSE;
			}
			GtkWidget *entry = om_test::find_widget_by_name (GTK_WIDGET (shown), "value_entry");
			if (entry == nullptr)
				return GTK_RESPONSE_NONE;
			gtk_entry_set_text (GTK_ENTRY (entry), "../escaped");
			return GTK_RESPONSE_YES;
		});
		activate_option_action (dialog, "save-options");
		om_test::run_main_loop_until ([&] { return !refusals.empty (); });
	}
	EXPECT_EQ (refusals, (Strings { "Could not save the options | “../escaped” is not a valid name for a set of options." }));
	// From ".../ombrix/options", the name "../escaped" would lead to ".../ombrix/escaped", so that
	// is the place where a file must not appear.
	EXPECT_FALSE (om_test::exists (std::string (g_get_user_config_dir ()) + "/ombrix/escaped"));

	activate_option_action (dialog, "reset-options");
	// Clearing the ticks may take a turn of the main loop. The include pattern goes back to "*"
	// and not to an empty text, unlike the exclude pattern.
	om_test::run_main_loop_until ([&] { return ticked (dialog).empty (); });
	EXPECT_EQ (entry_text (dialog, "include_files_entry"), "*");
	EXPECT_EQ (entry_text (dialog, "exclude_files_entry"), "");
	EXPECT_FALSE (is_active (dialog, "update_checkbutton"));
	EXPECT_FALSE (is_active (dialog, "follow_links_checkbutton"));

	/* A set written by hand in the older form ticks its one file. */
	g_autofree char *single_uri = g_filename_to_uri ((tmp / "set/a.txt").c_str (), nullptr, nullptr);
	om_test::write_file (options_folder () + "/Old set",
			     std::string ("# written by hand\n[Options]\nfilename=") + single_uri + "\ninclude_files=\nupdate=false\nno_symlinks=true\n");

	/* Loading lists the sets sorted; applying without a row does nothing. */
	auto load = [&] (const char *row_name, int response, Strings *listed) {
		bool answered = false;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *shown) -> int {
			GtkWidget *tree_view = om_test::find_widget_by_name (GTK_WIDGET (shown), "aod_treeview");
			if (tree_view == nullptr)
				return GTK_RESPONSE_NONE;
			GtkTreeModel *model = gtk_tree_view_get_model (GTK_TREE_VIEW (tree_view));
			GtkTreeIter iter;
			for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
				g_autofree char *name = nullptr;
				gtk_tree_model_get (model, &iter, 0, &name, -1);
				if (listed != nullptr)
					listed->push_back (name);
				if (g_strcmp0 (name, row_name) == 0)
					gtk_tree_selection_select_iter (gtk_tree_view_get_selection (GTK_TREE_VIEW (tree_view)), &iter);
			}
			answered = true;
			return response;
		});
		activate_option_action (dialog, "load-options");
		om_test::run_main_loop_until ([&] { return answered; });
	};
	Strings listed;
	load ("My set", GTK_RESPONSE_OK, &listed);
	EXPECT_EQ (listed, (Strings { "My set", "Old set" }));
	EXPECT_EQ (find_dialog (GTK_TYPE_DIALOG, "Load Options"), nullptr) << "applying closes the list";
	om_test::run_main_loop_until ([&] { return ticked (dialog).size () == 2; });
	EXPECT_EQ (ticked (dialog), (Strings { "set/b.txt", "set/c.txt" }));
	EXPECT_EQ (entry_text (dialog, "include_files_entry"), "*.txt");
	EXPECT_EQ (entry_text (dialog, "exclude_files_entry"), "c.*");
	EXPECT_TRUE (is_active (dialog, "update_checkbutton"));

	// Earlier saves have left their proposals in this list, so it is emptied for the exact
	// comparison below.
	proposed.clear ();
	save_as ("My set");
	EXPECT_EQ (proposed, (Strings { "My set" })) << "the set loaded last is proposed";

	load ("Old set", GTK_RESPONSE_OK, nullptr);
	// Waits for the exact file, since the two ticks of the previous set may still be showing when
	// loading begins.
	om_test::run_main_loop_until ([&] { return ticked (dialog) == Strings { "set/a.txt" }; });
	EXPECT_EQ (entry_text (dialog, "include_files_entry"), "*") << "an empty include pattern takes every file";

	/* Deleting keeps the list open; applying with no row selected does nothing. */
	load ("Old set", 10, nullptr);
	// Response 10 removes the selected set, as the next check of its file shows. The list then
	// stays open with no row selected, which is the state needed to try OK without a selection.
	GtkWidget *list_dialog = find_dialog (GTK_TYPE_DIALOG, "Load Options");
	ASSERT_NE (list_dialog, nullptr) << "deleting keeps the list open";
	EXPECT_FALSE (om_test::exists (options_folder () + "/Old set"));
	gtk_dialog_response (GTK_DIALOG (list_dialog), GTK_RESPONSE_OK);
	// Compared with the dialog found before and not just with null, so a list that had closed and
	// opened again would not pass.
	EXPECT_EQ (find_dialog (GTK_TYPE_DIALOG, "Load Options"), list_dialog) << "nothing selected: nothing applied";
	gtk_dialog_response (GTK_DIALOG (list_dialog), GTK_RESPONSE_CANCEL);
	EXPECT_EQ (find_dialog (GTK_TYPE_DIALOG, "Load Options"), nullptr);
	EXPECT_TRUE (om_test::exists (set_file));
}

/* Deleting */

TEST_F (WindowOperationsTest, DeleteDialogRemovesAllTheSelectionOrTheMatches)
{
	// A row with a pattern has no radio button to press: typing in the pattern entry has to choose
	// that option by itself. "matches in every folder" also selects "top.txt" beforehand, so it
	// shows that the typed pattern wins over a selection and reaches files in folders the window
	// is not showing.
	const struct {
		const char *name;
		const char *selected;   /* row selected before, or nullptr */
		const char *radio;      /* what the user chooses */
		const char *pattern;    /* typed, or nullptr */
		Strings     remaining;
	} cases[] = {
		{ "all files", nullptr, "d_all_files_radio", nullptr, {} },
		{ "the selection", "top.txt", "d_selected_files_radio", nullptr,
		  { "dir/a.txt", "dir/keep.md", "dir/sub/b.txt", "implied/x.txt", "notes.doc", "other.txt" } },
		{ "a selected folder with its content", "dir", "d_selected_files_radio", nullptr,
		  { "implied/x.txt", "notes.doc", "other.txt", "top.txt" } },
		{ "matches in every folder", "top.txt", nullptr, "*.txt; *.doc", { "dir/keep.md" } },
		{ "no match", nullptr, nullptr, "*.zip", { "dir/a.txt", "dir/keep.md", "dir/sub/b.txt", "implied/x.txt", "notes.doc", "other.txt", "top.txt" } },
	};
	for (const auto &c : cases) {
		const std::string archive = make_tree_tar (std::string ("delete-") + c.name + ".tar");
		OmWindow *window = open_archive (archive);
		if (c.selected != nullptr)
			select_row (window, c.selected);

		bool selection_offered = false;
		bool answered = false;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			// Other dialogs that may come up during the operation are left alone. Only the one
			// titled "Delete" has the buttons used below.
			if (g_strcmp0 (gtk_window_get_title (GTK_WINDOW (dialog)), "Delete") != 0)
				return GTK_RESPONSE_NONE;
			GtkWidget *selected_radio = widget (GTK_WIDGET (dialog), "d_selected_files_radio");
			// Read before the answer is entered, because pressing a radio button or typing a
			// pattern changes which one is active.
			selection_offered = gtk_widget_get_sensitive (selected_radio) && gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (selected_radio));
			if (c.pattern != nullptr)
				gtk_entry_set_text (GTK_ENTRY (widget (GTK_WIDGET (dialog), "d_files_entry")), c.pattern);
			else
				gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (widget (GTK_WIDGET (dialog), c.radio)), TRUE);
			answered = true;
			return GTK_RESPONSE_OK;
		});
		dlg_delete (nullptr, window);
		// The window can be idle before the question has been answered, so waiting for idleness
		// alone might end too early. The answer is awaited first and the work it starts after
		// that.
		om_test::run_main_loop_until ([&] { return answered; });
		wait_until_idle (window);

		EXPECT_EQ (selection_offered, c.selected != nullptr) << c.name << ": the selection is offered exactly when there is one";
		EXPECT_EQ (archive_files (archive), c.remaining) << c.name;
		EXPECT_EQ (find_dialog (GTK_TYPE_DIALOG, "Delete"), nullptr) << c.name;
		gtk_widget_destroy (GTK_WIDGET (window));
	}
}

TEST_F (WindowOperationsTest, DeletingFromTheSidebarRemovesTheFolder)
{
	const std::string archive = make_tree_tar ("sidebar-delete.tar");
	OmWindow *window = open_archive (archive);
	select_sidebar_folder (window, "/dir/sub");

	bool answered = false;
	// The dialog is accepted without touching its buttons, so the test depends on the sidebar
	// action opening it with the selection chosen.
	om_test::DialogAnswerer answerer ([&] (GtkDialog *) -> int {
		answered = true;
		return GTK_RESPONSE_OK;  /* "_Selected files" is chosen already */
	});
	g_action_group_activate_action (G_ACTION_GROUP (window), "sidebar-delete", nullptr);
	om_test::run_main_loop_until ([&] { return answered; });
	wait_until_idle (window);

	// The full listing is used here because it includes folder entries: "dir/sub/" must be gone
	// along with its file, while "dir/" stays.
	EXPECT_EQ (archive_listing (archive), (Strings { "dir/", "dir/a.txt", "dir/keep.md", "implied/x.txt", "notes.doc", "other.txt", "top.txt" }));
}

/* Renaming */

TEST_F (WindowOperationsTest, RenameRefusesBadNamesAndAsksAgain)
{
	const std::string archive = make_tree_tar ("refusals.tar");
	const std::string before = om_test::read_file (archive);
	OmWindow *window = open_archive (archive);
	select_row (window, "top.txt");

	Strings proposed;
	// Each answer meets a rule of its own. Blanks alone count as an empty name, and "  top.txt"
	// equals the old name once its leading blanks are dropped. "x*y" and "a/b" hold forbidden
	// characters, and the last two are taken by a folder and a file.
	const Strings refusals = rename_answering (window, FALSE, { "   ", "top.txt", "  top.txt", "x*y", "a/b", "dir", "other.txt" }, &proposed);

	const std::string file_failure = "Could not rename the file | ";
	const std::string invalid = "is not valid because it contains at least one of the following characters: /\\*, please type another name.";
	EXPECT_EQ (refusals, (Strings {
		file_failure + "New name is void, please type a name.",
		file_failure + "New name is the same as old one, please type another name.",
		file_failure + "New name is the same as old one, please type another name.",
		file_failure + "Name “x*y” " + invalid,
		file_failure + "Name “a/b” " + invalid,
		file_failure + "A folder named “dir” already exists.\n\nPlease use a different name.",
		file_failure + "A file named “other.txt” already exists.\n\nPlease use a different name.",
	}));
	// Seven refused answers and the final cancelled question make eight proposals. A refused name
	// must not stay in the entry for the next question.
	EXPECT_EQ (proposed, Strings (8, "top.txt")) << "each question starts from the old name";
	EXPECT_EQ (om_test::read_file (archive), before) << "nothing was renamed";

	// The first part of the message depends on what is being renamed, the second on what already
	// has the name, so a folder meeting a file gives a different mix from those above.
	select_row (window, "dir");
	EXPECT_EQ (rename_answering (window, FALSE, { "other.txt" })[0], "Could not rename the folder | A file named “other.txt” already exists.\n\nPlease use a different name.");
}

TEST_F (WindowOperationsTest, RenamesFilesFoldersAndImpliedFolders)
{
	const std::string archive = make_tree_tar ("rename.tar");
	OmWindow *window = open_archive (archive);

	// The cases run on one archive and build on each other. "/renamed/sub" in the last exists only
	// because the third renamed "dir", and "kept.md" comes from the second. Changing or moving a
	// case means following the file lists of those after it.
	const struct {
		const char *name;
		const char *location;  /* shown in the list, nullptr for the sidebar */
		const char *item;      /* row, or sidebar folder */
		const char *new_name;
		Strings     files;
	} cases[] = {
		{ "a file, to the name of a file in another folder", "/", "top.txt", "a.txt",
		  { "a.txt", "dir/a.txt", "dir/keep.md", "dir/sub/b.txt", "implied/x.txt", "notes.doc", "other.txt" } },
		{ "a file in a folder", "/dir/", "keep.md", "kept.md",
		  { "a.txt", "dir/a.txt", "dir/kept.md", "dir/sub/b.txt", "implied/x.txt", "notes.doc", "other.txt" } },
		{ "a folder of its own", "/", "dir", "renamed",
		  { "a.txt", "implied/x.txt", "notes.doc", "other.txt", "renamed/a.txt", "renamed/kept.md", "renamed/sub/b.txt" } },
		{ "an implied folder", "/", "implied", "moved",
		  { "a.txt", "moved/x.txt", "notes.doc", "other.txt", "renamed/a.txt", "renamed/kept.md", "renamed/sub/b.txt" } },
		{ "a folder from the sidebar", nullptr, "/renamed/sub", "deeper",
		  { "a.txt", "moved/x.txt", "notes.doc", "other.txt", "renamed/a.txt", "renamed/deeper/b.txt", "renamed/kept.md" } },
	};
	for (const auto &c : cases) {
		if (c.location != nullptr) {
			// The row can be selected only while its folder is shown, so the location is changed
			// first. A sidebar folder is chosen by its full path and needs no such step.
			om_window_go_to_location (window, c.location, TRUE);
			select_row (window, c.item);
		}
		else
			select_sidebar_folder (window, c.item);
		const Strings refusals = rename_answering (window, c.location == nullptr, { c.new_name });
		EXPECT_TRUE (refusals.empty ()) << c.name << ": " << (refusals.empty () ? "" : refusals[0]);
		EXPECT_EQ (archive_files (archive), c.files) << c.name;
	}
	// The cases leave the window in the location of the last one, while the final check compares
	// the rows of the top folder.
	om_window_go_to_location (window, "/", TRUE);
	EXPECT_EQ (om_test::run_ok ({ "bsdtar", "-tf", archive }).find ("implied/"), std::string::npos) << "no folder entry was made for the implied folder";
	EXPECT_EQ (names (window), (Strings { "moved", "renamed", "a.txt", "notes.doc", "other.txt" })) << "the window lists the archive again";
}

/* Saving under another name and type */

TEST_F (WindowOperationsTest, SaveAsConvertsThroughATemporaryFolder)
{
	const std::string archive = make_tree_tar ("convert.tar");
	const std::string before = om_test::read_file (archive);
	OmWindow *window = open_archive (archive);

	Strings messages;
	om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
		if (!GTK_IS_MESSAGE_DIALOG (dialog))
			return GTK_RESPONSE_NONE;
		messages.push_back (message_of (dialog));
		return GTK_RESPONSE_CLOSE;
	});

	g_autoptr (GFile) zip = tmp.file ("converted.zip");
	// The type is given explicitly, and the 0 at the end means one file without volumes. The
	// archive is unpacked and packed again, since tar and zip cannot be turned into each other
	// entry by entry.
	om_window_archive_save_as (window, zip, "application/zip", nullptr, FALSE, 0);
	wait_until_idle (window);
	// The confirmation may follow after the window has become idle, so it is waited for
	// separately.
	om_test::run_main_loop_until ([&] { return !messages.empty (); });

	EXPECT_EQ (messages, (Strings { "“converted.zip” created successfully | " }));
	// The output has one name per line. It is searched and not compared as a whole, because the
	// order and the folder entries that the zip writer adds do not matter here.
	const std::string listing = om_test::run_ok ({ "unzip", "-Z1", tmp / "converted.zip" });
	for (const char *path : { "dir/a.txt", "dir/sub/b.txt", "implied/x.txt", "top.txt" })
		EXPECT_NE (listing.find (path), std::string::npos) << path << " in\n" << listing;
	EXPECT_EQ (om_test::run_ok ({ "unzip", "-p", tmp / "converted.zip", "dir/sub/b.txt" }), "b");
	EXPECT_EQ (om_test::read_file (archive), before) << "the original is left as it was";
	// Saving under another name does not switch the window to the copy: the title still names the
	// tar archive.
	EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), "convert.tar ");
	EXPECT_TRUE (PrivateTempFolder::work_folders (temp_folder->path ()).empty ()) << "the extraction folder is removed";

	/* A type that no backend writes. */
	messages.clear ();
	// Neither a type nor a known extension is given. The refusal comes at once, as the message is
	// read straight after the call with no waiting, and no empty file is left under the name.
	g_autoptr (GFile) unknown = tmp.file ("converted.unknown");
	om_window_archive_save_as (window, unknown, nullptr, nullptr, FALSE, 0);
	EXPECT_EQ (messages, (Strings { "Could not save the archive “converted.unknown” | Archive type not supported." }));
	EXPECT_FALSE (om_test::exists (tmp / "converted.unknown"));
	EXPECT_EQ (om_test::read_file (archive), before);
}

TEST_F (WindowOperationsTest, SaveAsDialogRefusesTheSameNameAndCancelsCleanly)
{
	const std::string archive = make_tree_tar ("same.tar");
	OmWindow *window = open_archive (archive);

	Strings refusals;
	om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
		if (GTK_IS_MESSAGE_DIALOG (dialog)) {
			refusals.push_back (message_of (dialog));
			// The refusal is dismissed here, while the save dialog itself gets GTK_RESPONSE_NONE
			// and stays under the control of the test.
			return GTK_RESPONSE_OK;
		}
		return GTK_RESPONSE_NONE;
	});
	om_window_action_save_as (window);
	GtkWidget *dialog = find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "Save");
	ASSERT_NE (dialog, nullptr);
	EXPECT_TRUE (gtk_window_get_modal (GTK_WINDOW (dialog)));
	EXPECT_EQ (entry_text (dialog, "filename_entry"), "same") << "the archive's name without its extension";

	g_autoptr (GFile) folder = tmp.file ();
	// With null for the name, "same" stays in the entry. Together with the folder and ".tar" it
	// gives the very archive that is open, which must be refused and not written over while it is
	// being read.
	ASSERT_TRUE (om_test::fill_new_archive_dialog (dialog, folder, nullptr, ".tar"));
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	EXPECT_EQ (refusals, (Strings { "Could not create the archive | New name is the same as old one, please type another name." }));
	EXPECT_EQ (find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "Save"), dialog) << "the dialog stays open";

	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
	EXPECT_EQ (find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "Save"), nullptr);
	EXPECT_TRUE (om_window_archive_is_present (window)) << "cancelling leaves the archive shown";
	// The activity count must be back at zero. A count left over from the cancelled dialog would
	// keep the window looking busy.
	EXPECT_EQ (window->priv->activity_ref, 0);
}

/* New archive */

TEST_F (WindowOperationsTest, NewArchiveDialogRefusesAnEmptyNameAndCreatesInANewWindow)
{
	OmWindow *window = open_archive (make_tree_tar ("shown.tar"));

	Strings refusals;
	om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
		if (GTK_IS_MESSAGE_DIALOG (dialog)) {
			refusals.push_back (message_of (dialog));
			return GTK_RESPONSE_OK;
		}
		return GTK_RESPONSE_NONE;
	});
	om_window_action_new_archive (window);
	GtkWidget *dialog = find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "New Archive");
	ASSERT_NE (dialog, nullptr);
	// The dialog does not block the window because the new archive will get a window of its own. A
	// second request must find the open dialog and not make another.
	EXPECT_FALSE (gtk_window_get_modal (GTK_WINDOW (dialog))) << "the window shows an archive";
	om_window_action_new_archive (window);
	EXPECT_EQ (find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "New Archive"), dialog) << "one dialog per window";

	gtk_entry_set_text (GTK_ENTRY (widget (dialog, "filename_entry")), "");
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	// The refusal is collected within the response, and the dialog must still be there afterwards
	// for the valid name tried next.
	EXPECT_EQ (refusals, (Strings { "Could not create the archive | You have to specify an archive name." }));
	ASSERT_EQ (find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "New Archive"), dialog);

	g_autoptr (GFile) folder = tmp.file ();
	ASSERT_TRUE (gtk_file_chooser_select_file (GTK_FILE_CHOOSER (widget (dialog, "parent_filechooserbutton")), folder, nullptr));
	gtk_entry_set_text (GTK_ENTRY (widget (dialog, "filename_entry")), "fresh");
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	EXPECT_EQ (find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "New Archive"), nullptr);

	OmWindow *created = nullptr;
	// Searches the windows of the application for one other than the first. If there were several,
	// the last one found would be taken.
	for (GList *scan = gtk_application_get_windows (application); scan != nullptr; scan = scan->next)
		if (OM_IS_WINDOW (scan->data) && (scan->data != window))
			created = OM_WINDOW (scan->data);
	ASSERT_NE (created, nullptr) << "a window of its own for the new archive";
	// Hands the window to the fixture, which did not open it itself and would otherwise not know
	// of it.
	track (GTK_WIDGET (created));
	EXPECT_TRUE (created->priv->archive_new);
	g_autofree char *created_name = g_file_get_basename (om_window_get_archive_file (created));
	// The extension depends on the type the dialog proposes, so only the part before it is fixed.
	EXPECT_TRUE (g_str_has_prefix (created_name, "fresh.")) << created_name;
	EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), "shown.tar ") << "the first window keeps its archive";
}

/* Replacing files */

int
mode_of (const std::string &path)
{
	// Follows links, so a link gives the rights of its target. The mask keeps the special bits as
	// well as the nine access bits, and -1 for a missing file cannot equal a real mode.
	struct stat st;
	return (g_stat (path.c_str (), &st) == 0) ? (int) (st.st_mode & 07777) : -1;
}

bool
is_link (const std::string &path)
{
	// This test looks at the link itself and not at its target. It becomes false if a write puts
	// an ordinary file in the link's place.
	return g_file_test (path.c_str (), G_FILE_TEST_IS_SYMLINK);
}

/* An archive of the user's that the window will write over, reached
 * through a symbolic link and with rights of its own. */
struct ReplacedFile {
	std::string link;     /* what the window is given */
	std::string real;     /* what the link names */
	std::string before;   /* its bytes */
};

/* Every window write that replaces a whole file: a new archive over an
 * existing one, Save As over an existing one.  The file stays as it was
 * until the new archive is complete, which then takes its place in one
 * step; the link and the rights stay, and nothing of the work is left. */
TEST_F (WindowOperationsTest, ReplacingAFileKeepsItUntilTheNewArchiveIsComplete)
{
	// Both ways of writing are tried once with success and once with a failure after the work has
	// begun, since the promise that the old file is kept matters in the second case.
	enum class Write { NEW_ARCHIVE, SAVE_AS };
	const struct {
		const char *name;
		Write       write;
		bool        fails;
	} cases[] = {
		{ "new archive", Write::NEW_ARCHIVE, false },
		{ "new archive, a file to add is missing", Write::NEW_ARCHIVE, true },
		{ "save as", Write::SAVE_AS, false },
		{ "save as, the source is damaged", Write::SAVE_AS, true },
	};
	om_test::DialogAnswerer answerer ([] (GtkDialog *dialog) -> int {
		return GTK_IS_MESSAGE_DIALOG (dialog) ? GTK_RESPONSE_CLOSE : GTK_RESPONSE_NONE;
	});
	int n = 0;
	for (const auto &c : cases) {
		const std::string folder = tmp / ("case" + std::to_string (++n));
		om_test::write_file (folder + "/old/old.txt", "old entry");
		ReplacedFile replaced { folder + "/link.tar.gz", folder + "/real/archive.tar.gz", "" };
		om_test::make_dirs (folder + "/real");
		om_test::run_ok ({ "tar", "-czf", replaced.real, "-C", folder + "/old", "old.txt" });
		// Rights that a new file would not get under the common umask of 022, which gives 0644.
		// Finding 0664 afterwards shows that they were carried over.
		ASSERT_EQ (chmod (replaced.real.c_str (), 0664), 0);
		// The target is relative and is resolved from the folder of the link, so it leads to
		// "real/archive.tar.gz" beside it.
		ASSERT_EQ (symlink ("real/archive.tar.gz", replaced.link.c_str ()), 0);
		replaced.before = om_test::read_file (replaced.real);
		g_autoptr (GFile) destination = g_file_new_for_path (replaced.link.c_str ());

		if (c.write == Write::NEW_ARCHIVE) {
			om_test::write_file (folder + "/new/new.txt", "new entry");
			OmWindow *window = new_window ();
			ASSERT_TRUE (om_window_archive_new (window, destination, "application/x-compressed-tar")) << c.name;
			// In the failing case the file does not exist, so the old archive must survive an
			// addition that cannot be completed.
			GList *files = tmp.files ({ "case" + std::to_string (n) + (c.fails ? "/new/missing.txt" : "/new/new.txt") });
			g_autoptr (GFile) base = g_file_new_for_path ((folder + "/new").c_str ());
			om_window_archive_add_files (window, files, base, FALSE);
			_g_object_list_unref (files);
			wait_until_idle (window);
		}
		else {
			const std::string source = make_tree_tar ("source" + std::to_string (n) + ".tar");
			OmWindow *window = open_archive (source);
			if (c.fails) {
				// Cut after opening, so the window has already listed the whole archive and the
				// damage shows only when it is unpacked. Tar works in blocks of 512 bytes: 2000 is
				// three whole blocks (1536) and 464 bytes of the fourth.
				ASSERT_EQ (truncate (source.c_str (), 2000), 0);
			}
			om_window_archive_save_as (window, destination, "application/x-compressed-tar", nullptr, FALSE, 0);
			wait_until_idle (window);
		}

		EXPECT_TRUE (is_link (replaced.link)) << c.name << ": the link stays";
		EXPECT_EQ (mode_of (replaced.real), 0664) << c.name;
		if (c.fails)
			EXPECT_EQ (om_test::read_file (replaced.real), replaced.before) << c.name << ": the old file is kept";
		else if (c.write == Write::NEW_ARCHIVE)
			EXPECT_EQ (archive_listing (replaced.real), (Strings { "new.txt" })) << c.name << ": nothing of the old archive";
		else
			EXPECT_EQ (archive_files (replaced.real), (Strings { "dir/a.txt", "dir/keep.md", "dir/sub/b.txt", "implied/x.txt", "notes.doc", "other.txt", "top.txt" })) << c.name;
		// Work folders could be left beside the link or beside the file it names, so both places
		// are searched.
		EXPECT_EQ (PrivateTempFolder::work_folders (folder), Strings {}) << c.name;
		EXPECT_EQ (PrivateTempFolder::work_folders (folder + "/real"), Strings {}) << c.name;
	}
}

/* Volumes */

/* The window made for the archive the confirmation opens. */
OmWindow *
window_other_than (GtkApplication *application, const std::vector<OmWindow *> &known)
{
	// Gives the first archive window that is not in the known list, or null when there is none
	// yet, so it can be polled until the new window appears.
	for (GList *scan = gtk_application_get_windows (application); scan != nullptr; scan = scan->next)
		if (OM_IS_WINDOW (scan->data) && (std::find (known.begin (), known.end (), scan->data) == known.end ()))
			return OM_WINDOW (scan->data);
	return nullptr;
}

/* Every window write that makes a set of volumes where an older, larger
 * set or an archive of that name lies: the new set is all that is left of
 * the name, and the window and its messages go on with the set's first
 * part, which the operations that follow read. */
TEST_F (WindowOperationsTest, AWrittenSetOfVolumesIsTheArchiveAtItsFirstPart)
{
	SKIP_UNLESS_PROGRAM ("7z");
	enum class Write { NEW_ARCHIVE, COMPRESS_DIALOG, SAVE_AS };
	const struct {
		const char *name;
		Write       write;
		bool        over_a_set;  /* else over a single archive of the name */
		Strings     questions;
	} cases[] = {
		{ "new archive over a larger set", Write::NEW_ARCHIVE, true, {} },
		{ "compress dialog over a larger set", Write::COMPRESS_DIALOG, true,
		  { "A file named “set.7z.001” already exists.  Do you want to replace it?" } },
		{ "save as over an archive of the name", Write::SAVE_AS, false, {} },
	};
	/* 0.1 MB, the least the dialog takes. */
	constexpr guint kVolumeSize = 104857;
	// Random bytes hardly compress, which makes the number of volumes predictable: 250000 / 104857
	// is about 2.4, so three parts. The old set of 600000 bytes has six, and parts 004 to 006
	// would stay behind if only the overwritten names were replaced.
	const std::string payload = om_test::random_bytes (3, 250000);
	om_test::write_file (tmp / "src/big.bin", payload);
	om_test::write_file (tmp / "old/old.bin", om_test::random_bytes (5, 600000));
	const Strings new_set = { "set.7z.001", "set.7z.002", "set.7z.003" };

	int n = 0;
	for (const auto &c : cases) {
		const std::string folder = tmp / ("case" + std::to_string (++n));
		om_test::make_dirs (folder);
		if (c.over_a_set)
			om_test::run_ok ({ "7z", "a", "-v" + std::to_string (kVolumeSize) + "b", folder + "/set.7z", "old.bin" }, tmp / "old");
		else
			om_test::run_ok ({ "7z", "a", folder + "/set.7z", "old.bin" }, tmp / "old");
		// The destination is named "set.7z" although no file of that name exists in the cases over
		// a set, where the first part is "set.7z.001". The window has to work out the real names
		// itself.
		g_autoptr (GFile) destination = g_file_new_for_path ((folder + "/set.7z").c_str ());

		Strings questions, confirmations;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			if (GTK_IS_MESSAGE_DIALOG (dialog)) {
				const std::string text = om_test::WindowFixture::dialog_text (GTK_WIDGET (dialog));
				if (text.find ("already exists") != std::string::npos) {
					questions.push_back (text);
					return GTK_RESPONSE_OK;
				}
				confirmations.push_back (text);
				// Opening the archive is chosen on success, which creates the window examined
				// later. The casts bring values of two different enums to one type for the
				// conditional expression.
				return (text.find ("created successfully") != std::string::npos) ? static_cast<int> (DIALOG_RESPONSE_OPEN_ARCHIVE) : static_cast<int> (GTK_RESPONSE_CLOSE);
			}
			if (!OM_IS_NEW_ARCHIVE_DIALOG (dialog))
				return GTK_RESPONSE_NONE;
			g_autoptr (GFile) parent = g_file_new_for_path (folder.c_str ());
			EXPECT_TRUE (om_test::fill_new_archive_dialog (GTK_WIDGET (dialog), parent, "set", ".7z"));
			gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (widget (GTK_WIDGET (dialog), "volume_checkbutton")), TRUE);
			gtk_spin_button_set_value (GTK_SPIN_BUTTON (widget (GTK_WIDGET (dialog), "volume_spinbutton")), 0.1);
			return GTK_RESPONSE_OK;
		});

		// The windows the case made itself. What matters later is that the window opened by the
		// confirmation is not among them.
		std::vector<OmWindow *> windows;
		GList *files = tmp.files ({ "src/big.bin" });
		g_autoptr (GFile) base = tmp.file ("src");
		if (c.write == Write::NEW_ARCHIVE) {
			OmWindow *window = new_window ();
			windows.push_back (window);
			ASSERT_TRUE (om_window_archive_new (window, destination, "application/x-7z-compressed")) << c.name;
			// Has to precede the addition, since that is when the archive is written and divided.
			om_window_set_volume_size (window, kVolumeSize);
			om_window_archive_add_files (window, files, base, FALSE);
			wait_until_idle (window);
		}
		else if (c.write == Write::COMPRESS_DIALOG) {
			OmWindow *window = new_window ();
			windows.push_back (window);
			om_test::BatchRun run;
			om_test::watch_batch (window, &run);
			om_window_set_notify (window, TRUE);
			om_window_batch_new (window, "Compress");
			// Without an archive the batch asks for one in the new archive dialog, and the
			// answerer fills in the name, the type and the volume size.
			om_window_batch__add_files (window, nullptr, files);
			om_window_batch_start (window);
			om_test::run_main_loop_until ([&] { return run.destroyed; });
		}
		else {
			const std::string source = tmp / ("source" + std::to_string (n));
			om_test::make_dirs (source);
			om_test::run_ok ({ "7z", "a", source + "/source.7z", "big.bin" }, tmp / "src");
			OmWindow *window = open_archive (source + "/source.7z");
			windows.push_back (window);
			om_window_archive_save_as (window, destination, "application/x-7z-compressed", nullptr, FALSE, kVolumeSize);
			wait_until_idle (window);
		}
		_g_object_list_unref (files);

		EXPECT_EQ (om_test::list_tree (folder), new_set) << c.name << ": nothing is left of what had the name";
		EXPECT_EQ (questions, c.questions) << c.name;
		const std::string joined = tmp / ("joined" + std::to_string (n));
		// Naming the first part is enough for 7z, which finds the others by their numbers. This
		// checks the set without relying on the window.
		om_test::run_ok ({ "7z", "x", "-o" + joined, folder + "/set.7z.001" });
		EXPECT_EQ (om_test::list_tree (joined), (Strings { "big.bin" })) << c.name;
		// The contents are compared inside EXPECT_TRUE so that a failure does not print 250000
		// random bytes.
		EXPECT_TRUE (om_test::read_file (joined + "/big.bin") == payload) << c.name;

		/* The window that shows the set: the one that wrote it, or the
		 * one the confirmation opened. */
		OmWindow *shown = windows.front ();
		// A window that created the archive shows the set itself. In the other two cases the
		// confirmation opens it elsewhere, so the window to examine has to be found first.
		if (c.write != Write::NEW_ARCHIVE) {
			om_test::run_main_loop_until ([&] { return !confirmations.empty (); });
			EXPECT_EQ (confirmations, (Strings { "“set.7z.001” created successfully" })) << c.name;
			shown = nullptr;
			om_test::run_main_loop_until ([&] {
				shown = window_other_than (application, windows);
				// Finding the window is not enough: it must have loaded the archive and finished
				// its work before its contents are compared.
				return (shown != nullptr) && om_window_archive_is_present (shown) && (shown->priv->activity_ref == 0);
			});
			ASSERT_NE (shown, nullptr) << c.name << ": the archive is opened";
			track (GTK_WIDGET (shown));
		}
		wait_until_idle (shown);
		g_autofree char *shown_name = g_file_get_basename (om_window_get_archive_file (shown));
		EXPECT_STREQ (shown_name, "set.7z.001") << c.name;
		EXPECT_TRUE (g_str_has_prefix (gtk_window_get_title (GTK_WINDOW (shown)), "set.7z.001 ")) << c.name << ": " << gtk_window_get_title (GTK_WINDOW (shown));
		EXPECT_EQ (names (shown), (Strings { "big.bin" })) << c.name;

		// Testing and then extracting through the window shows that its later operations read the
		// set by the first part and not by the name "set.7z" that was asked for.
		om_window_archive_test (shown);
		wait_until_idle (shown);
		GtkWidget *result = find_dialog (GTK_TYPE_DIALOG, "Test Result");
		ASSERT_NE (result, nullptr) << c.name;
		g_autofree char *verdict = nullptr;
		g_object_get (result, "text", &verdict, nullptr);
		EXPECT_STREQ (verdict, "No errors found") << c.name;
		gtk_widget_destroy (result);

		const std::string out = tmp / ("out" + std::to_string (n));
		om_test::make_dirs (out);
		g_autoptr (GFile) out_file = g_file_new_for_path (out.c_str ());
		om_window_archive_extract (shown, nullptr, out_file, nullptr, FALSE, OM_OVERWRITE_YES, FALSE, FALSE);
		wait_until_idle (shown);
		EXPECT_TRUE (om_test::read_file (out + "/big.bin") == payload) << c.name << ": extracted from the set";
		// Destroying a window takes it out of the application's own list, so a copy is walked. All
		// archive windows are closed here, and the next case can then recognise the one its
		// confirmation opens.
		GList *open_windows = g_list_copy (gtk_application_get_windows (application));
		for (GList *scan = open_windows; scan != nullptr; scan = scan->next)
			if (OM_IS_WINDOW (scan->data))
				gtk_widget_destroy (GTK_WIDGET (scan->data));
		g_list_free (open_windows);
	}
}

TEST_F (WindowOperationsTest, EncryptingThroughALinkRewritesTheFileItNames)
{
	SKIP_UNLESS_PROGRAM ("zip");
	SKIP_UNLESS_PROGRAM ("7z");
	// Needed before make_zip, because zip does not create the folder its archive goes into.
	om_test::make_dirs (tmp / "real");
	const std::string real = make_zip ("real/secret.zip");
	ASSERT_EQ (chmod (real.c_str (), 0664), 0);
	const std::string link = tmp / "link.zip";
	ASSERT_EQ (symlink ("real/secret.zip", link.c_str ()), 0);
	OmWindow *window = open_archive (link);

	om_window_archive_encrypt (window, "Pw-41d0", FALSE);
	wait_until_idle (window);

	EXPECT_TRUE (is_link (link)) << "the link stays";
	EXPECT_EQ (mode_of (real), 0664);
	// The two checks belong together. An archive without encryption would pass the test with
	// either password, so the failure with the wrong one is what proves it.
	EXPECT_EQ (om_test::run_program ({ "7z", "t", "-pPw-41d0", real }).exit_status, 0);
	EXPECT_NE (om_test::run_program ({ "7z", "t", "-pwrong", real }).exit_status, 0) << "the file the link names is encrypted";
	EXPECT_EQ (PrivateTempFolder::work_folders (tmp.path ()), Strings {});
	EXPECT_EQ (PrivateTempFolder::work_folders (tmp / "real"), Strings {});
}

TEST_F (WindowOperationsTest, AFailedOpenInASecondWindowTakesThatWindowAway)
{
	OmWindow *window = open_archive (make_tree_tar ("shown.tar"));
	om_test::write_file (tmp / "broken.zip", "PK\003\004 not really a zip");
	std::vector<std::string> archives = { "broken.zip" };
	// The second archive is added only where 7z is installed, and the damaged zip is tested
	// regardless. With its headers encrypted, the archive cannot even be listed without the
	// password, so opening it has to ask.
	if (om_test::program_available ("7z")) {
		om_test::write_file (tmp / "locked/one.txt", "one");
		om_test::run_ok ({ "7z", "a", "-bd", "-pPw-5e1a", "-mhe=on", tmp / "locked.7z", "one.txt" }, tmp / "locked");
		archives.push_back ("locked.7z");  /* its password question cancelled */
	}

	for (const std::string &name : archives) {
		bool answered = false;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			answered = true;
			// Message dialogs are errors and are closed, while any other dialog is taken for the
			// password question and cancelled. Both ways must end with the second window gone.
			return GTK_IS_MESSAGE_DIALOG (dialog) ? GTK_RESPONSE_CLOSE : GTK_RESPONSE_CANCEL;
		});
		g_autoptr (GFile) file = tmp.file (name);
		OmWindow *second = om_window_archive_open (window, file, GTK_WINDOW (window));
		ASSERT_NE (second, window);
		// GLib sets the pointer to null when the window is finalized, which lets the wait below
		// detect its end without touching a destroyed object.
		g_object_add_weak_pointer (G_OBJECT (second), reinterpret_cast<gpointer *> (&second));
		om_test::run_main_loop_until ([&] { return answered && (second == nullptr); });

		EXPECT_EQ (second, nullptr) << name << ": a hidden window would keep the application alive";
		// If the window is still alive, the weak pointer has to be withdrawn before the local
		// variable it writes to goes out of scope.
		if (second != nullptr)
			g_object_remove_weak_pointer (G_OBJECT (second), reinterpret_cast<gpointer *> (&second));
		EXPECT_EQ (g_list_length (gtk_application_get_windows (application)), 1u) << name;
		EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), "shown.tar ") << name;
	}
}

/* Encrypting */

TEST_F (WindowOperationsTest, EncryptingRewritesTheArchiveWithThePasswordAndNeverShowsIt)
{
	SKIP_UNLESS_PROGRAM ("zip");
	SKIP_UNLESS_PROGRAM ("7z");
	const std::string archive = make_zip ("secret.zip");
	OmWindow *window = open_archive (archive);
	constexpr char password[] = "Pw-7c2e91";

	// Covers the encryption and the test that follows, as both run commands that need the password
	// and could print it.
	om_test::OutputCapture capture (tmp / "output.txt");
	{
		bool answered = false;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			GtkWidget *entry = om_test::find_widget_by_name (GTK_WIDGET (dialog), "password_entry");
			if (entry == nullptr)
				return GTK_RESPONSE_NONE;
			gtk_entry_set_text (GTK_ENTRY (entry), password);
			answered = true;
			return GTK_RESPONSE_OK;
		});
		g_action_group_activate_action (G_ACTION_GROUP (window), "edit-password", nullptr);
		om_test::run_main_loop_until ([&] { return answered; });
	}
	wait_until_idle (window);
	om_window_archive_test (window);
	wait_until_idle (window);
	const std::string output = capture.finish ();

	EXPECT_EQ (output.find (password), std::string::npos) << "the password appears in the output:\n" << output;
	// Proves that the output was really captured. Without it, the absence of the password above
	// would also hold for an empty text.
	EXPECT_NE (output.find ("ENCRYPTING_ARCHIVE [DONE]"), std::string::npos) << output;
	EXPECT_STREQ (om_window_get_password (window), password);
	EXPECT_TRUE (om_window_archive_is_present (window));
	EXPECT_EQ (names (window), (Strings { "doc", "data.bin" }));

	EXPECT_EQ (om_test::run_program ({ "7z", "t", std::string ("-p") + password, archive }).exit_status, 0);
	EXPECT_NE (om_test::run_program ({ "7z", "t", "-pwrong", archive }).exit_status, 0) << "the entries are encrypted";
	EXPECT_EQ (om_test::run_ok ({ "7z", "x", "-so", std::string ("-p") + password, archive, "doc/readme.txt" }), "read me");
	// Two places are checked because the work is spread over them: the new archive is prepared
	// beside the old one, and the entries are unpacked in the system temporary folder.
	EXPECT_TRUE (PrivateTempFolder::work_folders (tmp.path ()).empty ()) << "the work folder beside the archive is removed";
	EXPECT_TRUE (PrivateTempFolder::work_folders (temp_folder->path ()).empty ()) << "the extraction folder is removed";
}

/* Testing and properties */

TEST_F (WindowOperationsTest, TestingShowsTheResult)
{
	SKIP_UNLESS_PROGRAM ("zip");
	OmWindow *window = open_archive (make_zip ("tested.zip"));

	om_window_archive_test (window);
	wait_until_idle (window);
	GtkWidget *result = find_dialog (GTK_TYPE_DIALOG, "Test Result");
	ASSERT_NE (result, nullptr);
	g_autofree char *verdict = nullptr;
	g_object_get (result, "text", &verdict, nullptr);
	EXPECT_STREQ (verdict, "No errors found") << "the verdict first";
	GtkRequisition natural;
	// Asks for the size the dialog would take by itself, so the result does not depend on how it
	// has been placed on the screen. An unfolded report would push the height over the limit.
	gtk_widget_get_preferred_size (result, nullptr, &natural);
	EXPECT_LT (natural.height, 300) << "sized to the verdict, the report folded away";
	const std::string text = text_view_text (result);
	EXPECT_NE (text.find ("tested.zip"), std::string::npos) << "the archiver's report on the archive:\n" << text;
	EXPECT_EQ (window->priv->current_action.type, OM_BATCH_ACTION_TEST);
}

TEST_F (WindowOperationsTest, PropertiesShowTheArchiveFacts)
{
	// Characters with a meaning in markup. A label that took the path as markup without escaping
	// it would not show this name unchanged.
	om_test::make_dirs (tmp / "a & <b>");
	// Reading the list of files from /dev/null gives a valid tar without entries.
	om_test::run_ok ({ "tar", "-cf", tmp / "a & <b>/empty.tar", "--files-from", "/dev/null" });
	const std::string full = make_tree_tar ("full.tar");

	const struct {
		std::string archive;
		std::string content_size;
		std::string files;
	} cases[] = {
		{ tmp / "a & <b>/empty.tar", "0 bytes", "0" },
		{ full, "20 bytes", "7" },
	};
	for (const auto &c : cases) {
		OmWindow *window = open_archive (c.archive);
		dlg_prop (window);
		g_autofree char *name = g_path_get_basename (c.archive.c_str ());
		GtkWidget *dialog = find_dialog (GTK_TYPE_DIALOG, (std::string (name) + " Properties").c_str ());
		ASSERT_NE (dialog, nullptr) << c.archive;
		auto label = [&] (const char *id) { return std::string (gtk_label_get_text (GTK_LABEL (widget (dialog, id)))); };
		EXPECT_EQ (label ("p_name_label"), name);
		g_autofree char *folder = g_path_get_dirname (c.archive.c_str ());
		EXPECT_EQ (label ("p_path_label"), folder) << "the folder's name, also with markup characters";
		// The expected text comes from the same system database the description is taken from, so
		// the test does not depend on its wording or language.
		g_autofree char *description = g_content_type_get_description ("application/x-tar");
		EXPECT_EQ (label ("p_mime_type_label"), description) << "the type's name, not its MIME type";
		EXPECT_EQ (label ("p_uncomp_size_label"), c.content_size);
		// An archive without content has no size to relate the saving to, so a word stands in
		// place of a percentage.
		if (c.files == "0") {
			EXPECT_EQ (label ("p_cratio_label"), "None") << "nothing inside";
		}
		EXPECT_EQ (label ("p_files_label"), c.files);
		gtk_widget_destroy (dialog);
		gtk_widget_destroy (GTK_WIDGET (window));
	}

	/* 100 KiB of one letter shrink to almost nothing: the saving is a share. */
	om_test::write_file (tmp / "same.txt", std::string (102400, 'a'));
	// An archive of 300 bytes, for example, would save (102400 - 300) / 102400, about 99.7
	// percent, which is shown as 99%.
	om_test::run_ok ({ "tar", "-czf", tmp / "same.tar.gz", "-C", tmp.path (), "same.txt" });
	OmWindow *window = open_archive (tmp / "same.tar.gz");
	dlg_prop (window);
	GtkWidget *dialog = find_dialog (GTK_TYPE_DIALOG, "same.tar.gz Properties");
	ASSERT_NE (dialog, nullptr);
	const std::string saving = gtk_label_get_text (GTK_LABEL (widget (dialog, "p_cratio_label")));
	EXPECT_EQ (saving, "99%") << "(102400 - the archive's few hundred bytes) / 102400, rounded down";
	gtk_widget_destroy (dialog);
}

} // namespace

/* Formats that the command backends handle, opened, changed and extracted
 * through the window. */
TEST_F (WindowOperationsTest, CommandBackendArchivesOpenChangeAndExtract)
{
	const struct {
		const char  *name;
		Strings      make;
	} cases[] = {
		{ "tree.zip", { "zip", "-q", "-r" } },
		{ "tree.7z", { "7z", "a", "-bd" } },
	};
	for (const auto &c : cases) {
		// A missing program passes over its own format and leaves the other to be tested, where
		// skipping would end the whole test.
		if (!om_test::program_available (c.make[0].c_str ()))
			continue;
		const std::string source = tmp / (std::string ("source-") + c.name);
		om_test::write_file (source + "/a/one.txt", "one");
		om_test::write_file (source + "/top.txt", "top");
		const std::string archive = tmp / c.name;
		Strings make = c.make;
		// Completes the command from the table: "zip -q -r <archive> a top.txt". It is run in the
		// source folder, so the entry names are relative.
		make.insert (make.end (), { archive, "a", "top.txt" });
		om_test::run_ok (make, source);

		OmWindow *window = open_archive (archive);
		ASSERT_NE (window->archive, nullptr) << c.name;
		// The type name shows that a command backend opened the archive. With the library backend
		// the rest of the test would pass without exercising the commands.
		EXPECT_TRUE (g_str_has_prefix (G_OBJECT_TYPE_NAME (window->archive), "OmCommand")) << G_OBJECT_TYPE_NAME (window->archive);
		EXPECT_EQ (names (window), (Strings { "a", "top.txt" })) << c.name;

		const std::string added = tmp / (std::string ("added-") + c.name);
		om_test::write_file (added + "/added.txt", "added");
		g_autoptr (GFile) base = g_file_new_for_path (added.c_str ());
		GList *files = g_list_append (nullptr, g_file_get_child (base, "added.txt"));
		om_window_archive_add_files (window, files, base, FALSE);
		wait_until_idle (window);
		_g_object_list_unref (files);
		EXPECT_EQ (archive_files (archive), (Strings { "a/one.txt", "added.txt", "top.txt" })) << c.name;
		EXPECT_EQ (names (window), (Strings { "a", "added.txt", "top.txt" })) << c.name;

		// The list holds a string literal, so only the list itself is freed afterwards and not its
		// data.
		GList *removed = g_list_append (nullptr, (gpointer) "top.txt");
		om_window_archive_remove (window, removed);
		wait_until_idle (window);
		g_list_free (removed);
		EXPECT_EQ (archive_files (archive), (Strings { "a/one.txt", "added.txt" })) << c.name;

		const std::string destination = tmp / (std::string ("out-") + c.name);
		om_test::make_dirs (destination);
		g_autoptr (GFile) destination_file = g_file_new_for_path (destination.c_str ());
		// Null in place of a file list extracts everything. The result must show both earlier
		// changes: "added.txt" is there and "top.txt" is not.
		om_window_archive_extract (window, nullptr, destination_file, nullptr, FALSE, OM_OVERWRITE_YES, FALSE, FALSE);
		wait_until_idle (window);
		EXPECT_EQ (om_test::list_tree (destination), (Strings { "a/", "a/one.txt", "added.txt" })) << c.name;
		EXPECT_EQ (om_test::read_file (destination + "/a/one.txt"), "one") << c.name;
	}
}

/* A wrong password met while extracting asks for the right one and repeats
 * the extraction with it. */
TEST_F (WindowOperationsTest, AWrongPasswordAsksAgainAndRepeatsTheExtraction)
{
	SKIP_UNLESS_PROGRAM ("zip");
	OmWindow *window = open_archive (make_secret_zip ());
	// Set beforehand so that the first attempt runs with it and fails. Without any password the
	// window could ask at the start, and the repetition would not be tested.
	om_window_set_password (window, "wrong");
	int asked = 0;
	om_test::DialogAnswerer answerer (om_test::type_password ("right", &asked));

	const std::string destination = tmp / "secret-out";
	om_test::make_dirs (destination);
	g_autoptr (GFile) destination_file = g_file_new_for_path (destination.c_str ());
	om_window_archive_extract (window, nullptr, destination_file, nullptr, FALSE, OM_OVERWRITE_YES, FALSE, FALSE);
	/* The failed first attempt may make the file for a moment, and the
	 * window is idle before it asks: wait for the repeated extraction. */
	om_test::run_main_loop_until ([&] { return (asked == 1) && om_test::exists (destination + "/inner.txt"); });
	wait_until_idle (window);
	// Checked again after the window has become idle, to show that the right password was asked
	// for once and not a second time by the repeated extraction.
	EXPECT_EQ (asked, 1);
	EXPECT_EQ (om_test::read_file (destination + "/inner.txt"), "inner");
	// The password that worked replaces the wrong one in the window, so later operations can use
	// it.
	EXPECT_STREQ (om_window_get_password (window), "right");
}
