/*
 * Drives real windows through copy, cut and paste of archive entries and compares the archives on
 * disk, the rows shown and the private window state afterwards. A typical test makes small
 * archives, opens them, selects rows, activates a copy or cut, waits until the paste action
 * becomes enabled, and pastes while an answerer replies to the dialogs. That wait matters, because
 * the paste action follows the clipboard with a delay. Windows exchange their offers through a
 * named clipboard of the display, so one test also reads its text and another feeds crafted text
 * straight to the paste function. Several tests finish by checking that the temporary folder holds
 * no leftovers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include "glib-utils.h"
#include "om-clipboard-data.h"
#include "om-window-private.h"
#include "om-window.h"
#include "test-support.h"
#include "window-test-support.h"

namespace {

using om_test::archive_files;
using om_test::archive_member;
using om_test::Strings;
using om_test::TarEntry;

/* The work folders of a paste go to the system temporary folder. */
om_test::PrivateTempFolder *temp_folder = static_cast<om_test::PrivateTempFolder *> (
	::testing::AddGlobalTestEnvironment (new om_test::PrivateTempFolder ("ombrix-clipboard")));

// Builds a GLib list of copied strings. The caller owns both the list and the strings and releases
// them with _g_string_list_free, as the deletion test does.
GList *
string_list (const Strings &items)
{
	GList *list = nullptr;
	for (const auto &item : items)
		list = g_list_append (list, g_strdup (item.c_str ()));
	return list;
}

/* What the dialogs of a paste showed. */
struct PasteDialogs {
	Strings requests;        /* "title: initial text" of the destination question */
	Strings passwords;       /* "title [wrong]" of the password questions */
	Strings errors;          /* "primary | secondary" of the message dialogs */
};

// Gives the tests window helpers on top of the shared fixture. The helpers read the private window
// state directly, so a change to fields such as clipboard_data, copy_data or activity_ref has to
// be followed here.
class WindowClipboardTest : public om_test::WindowFixture {
protected:
	static void
	SetUpTestSuite ()
	{
		set_up_window_suite ("org.tenvo.Ombrix.Test.Clipboard");
	}

	static void
	TearDownTestSuite ()
	{
		tear_down_window_suite ();
	}

	void
	SetUp () override
	{
		WindowFixture::SetUp ();
		// The listing settings are reset before each test, since one of the tests switches the
		// list mode.
		reset_settings ({ "org.tenvo.Ombrix.Listing" });
	}

	// Makes the usual source archive: two files at the top and a folder with a nested one.
	// Selecting "dir" therefore stands for two files, dir/a.txt and dir/sub/b.txt.
	std::string
	make_source (const std::string &name)
	{
		return make_tar (name, { { "dir/a.txt", "a" }, { "dir/sub/b.txt", "b" }, { "top.txt", "top" }, { "other.txt", "other" } });
	}

	// Replaces the selection of the list with the rows of these names. Only rows of the folder now
	// shown can be found, so names are given without a path.
	static void
	select_rows (OmWindow *window, const Strings &row_names)
	{
		GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view));
		gtk_tree_selection_unselect_all (selection);
		GtkTreeModel *model = gtk_tree_view_get_model (GTK_TREE_VIEW (window->priv->list_view));
		size_t found = 0;
		GtkTreeIter iter;
		for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
			g_autofree char *row_name = nullptr;
			gtk_tree_model_get (model, &iter, COLUMN_NAME, &row_name, -1);
			if (std::find (row_names.begin (), row_names.end (), row_name) != row_names.end ()) {
				gtk_tree_selection_select_iter (selection, &iter);
				found++;
			}
		}
		// Catches a misspelt or missing row, which would otherwise leave a test running with a
		// smaller selection. A name given twice would also fail here, as it matches one row but
		// counts as two names.
		EXPECT_EQ (found, row_names.size ()) << "rows to select";
	}

	// Activates a window action that must be enabled at this moment. A failed assertion leaves
	// only this helper; the calling test goes on.
	static void
	activate (OmWindow *window, const char *action)
	{
		ASSERT_TRUE (action_enabled (window, action)) << action;
		g_action_group_activate_action (G_ACTION_GROUP (window), action, nullptr);
	}

	/* The paste action follows the clipboard without waiting for it. */
	static bool
	wait_for_paste_enabled (OmWindow *window, bool enabled)
	{
		// Gives the state up to ten seconds to arrive and reports whether it did, so callers can
		// assert on the result for either direction.
		return om_test::run_main_loop_until ([&] { return action_enabled (window, "edit-paste") == enabled; }, 10000);
	}

	static void
	wait_until_pasted (OmWindow *window)
	{
		// Both conditions are needed: the window must have let go of the clipboard data, and no
		// activity may be counted any more. One alone could hold while the other part of the paste
		// is still under way.
		om_test::run_main_loop_until ([window] {
			return (window->priv->clipboard_data == nullptr) && (window->priv->activity_ref == 0);
		});
		wait_until_idle (window);
	}

	/* Pastes through the destination question, typing destination, and
	 * answers the password questions with passwords in turn. */
	static PasteDialogs
	paste (OmWindow *window, const char *destination, std::deque<std::string> passwords = {})
	{
		// Filled by the answerer through a reference. It is declared before the answerer and so
		// outlives it.
		PasteDialogs seen;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			// Message dialogs are recognised first by their type; the two questions are then told
			// apart by the name of their entry widget. The text is recorded before the answer
			// closes the dialog.
			if (GTK_IS_MESSAGE_DIALOG (dialog)) {
				seen.errors.push_back (dialog_text (GTK_WIDGET (dialog)) + " | " + dialog_text (GTK_WIDGET (dialog), "secondary-text"));
				return GTK_RESPONSE_CLOSE;
			}
			GtkWidget *content = gtk_dialog_get_content_area (dialog);
			if (GtkWidget *entry = om_test::find_widget_by_name (content, "value_entry")) {
				// Records the text found in the entry before it is overwritten, so that a test can
				// check what the question proposed.
				seen.requests.push_back (std::string (gtk_window_get_title (GTK_WINDOW (dialog))) + ": " + gtk_entry_get_text (GTK_ENTRY (entry)));
				gtk_entry_set_text (GTK_ENTRY (entry), destination);
				return GTK_RESPONSE_YES;
			}
			if (GtkWidget *entry = om_test::find_widget_by_name (content, "password_entry")) {
				GtkWidget *title = om_test::find_widget_by_name (content, "title_label");
				GtkWidget *error_box = om_test::find_widget_by_name (content, "error_box");
				g_autoptr (GList) bars = gtk_container_get_children (GTK_CONTAINER (error_box));
				// The marker is added whenever the error box has a child; the wording of the
				// message itself is not read.
				seen.passwords.push_back (std::string (gtk_label_get_text (GTK_LABEL (title))) + ((bars != nullptr) ? " [Wrong password.]" : ""));
				// With no password left the question is cancelled, so an unexpected question ends
				// the paste instead of being asked again and again.
				if (passwords.empty ())
					return GTK_RESPONSE_CANCEL;
				gtk_entry_set_text (GTK_ENTRY (entry), passwords.front ().c_str ());
				passwords.pop_front ();
				return GTK_RESPONSE_OK;
			}
			return GTK_RESPONSE_NONE;  /* the progress dialog */
		});
		// Whether the action is enabled is not checked here; the callers have waited for that
		// beforehand.
		g_action_group_activate_action (G_ACTION_GROUP (window), "edit-paste", nullptr);
		wait_until_pasted (window);
		/* An error dialog is answered once it is mapped. */
		om_test::run_main_loop_until ([] { return find_message_dialog () == nullptr; }, 10000);
		return seen;
	}

	// Shared by the zip, the window and the searches through the clipboard text and the printed
	// output, so that they all speak of the same string.
	static constexpr char password[] = "Sesame-4711";

	/* A zip whose entry needs the password, made by the real tool. */
	std::string
	make_locked_zip ()
	{
		om_test::write_file (tmp / "zip-src/secret.txt", "secret");
		// The tool runs inside zip-src, so the entry is stored as plain "secret.txt" without a
		// folder in front.
		om_test::run_ok ({ "zip", "-q", "-P", password, tmp / "locked.zip", "secret.txt" }, tmp / "zip-src");
		return tmp / "locked.zip";
	}

	/* The text the clipboard offers to every client of the display. */
	static std::string
	clipboard_text (OmWindow *window)
	{
		// The offer lives on a clipboard with a name of its own, not on the one used for ordinary
		// text. The clipboard and target names here must match what the windows use.
		GtkClipboard *clipboard = gtk_clipboard_get_for_display (gtk_widget_get_display (GTK_WIDGET (window)),
									 gdk_atom_intern_static_string ("_OMBRIX_SPECIAL_CLIPBOARD"));
		// Runs the main loop while it waits, which lets a window of this same process answer the
		// request.
		g_autoptr (GtkSelectionData) data = gtk_clipboard_wait_for_contents (clipboard, gdk_atom_intern_static_string ("application/ombrix-uri-list"));
		// A negative length means that the contents could not be fetched. That case and a missing
		// offer both give an empty string.
		if ((data == nullptr) || (gtk_selection_data_get_length (data) < 0))
			return {};
		return std::string (reinterpret_cast<const char *> (gtk_selection_data_get_data (data)), gtk_selection_data_get_length (data));
	}
};

/* Between windows */

TEST_F (WindowClipboardTest, CopyInOneWindowPastesIntoTheChosenFolderOfAnother)
{
	const std::string source = make_source ("source.tar");
	const std::string target = make_tar ("target.tar", { { "docs/x.txt", "x" } });
	// The bytes are kept, not just the list of names, so that even a rewrite of the source with
	// equal contents would be noticed.
	const std::string source_before = om_test::read_file (source);
	OmWindow *source_window = open_archive (source);
	OmWindow *target_window = open_archive (target);

	EXPECT_FALSE (action_enabled (target_window, "edit-paste")) << "nothing offered yet";
	select_rows (source_window, { "dir", "top.txt" });
	activate (source_window, "edit-copy");
	ASSERT_TRUE (wait_for_paste_enabled (target_window, true));

	/* A relative answer is below the current folder. */
	const PasteDialogs seen = paste (target_window, "docs");
	// The question is opened once and proposes the current folder of the target window, which is
	// the top.
	EXPECT_EQ (seen.requests, Strings ({ "Paste Selection: /" }));
	// The streamed part is evaluated only when the check fails, so errors[0] is read only if there
	// is an error. The same holds for the other checks written this way.
	EXPECT_TRUE (seen.errors.empty ()) << seen.errors[0];

	// The folder "dir" brings everything below it and keeps its own name, so dir/sub/b.txt becomes
	// docs/dir/sub/b.txt. The file other.txt was not selected and must be missing.
	EXPECT_EQ (archive_files (target), Strings ({ "docs/dir/a.txt", "docs/dir/sub/b.txt", "docs/top.txt", "docs/x.txt" }));
	EXPECT_EQ (archive_member (target, "docs/dir/sub/b.txt"), "b");
	EXPECT_EQ (om_test::read_file (source), source_before) << "a copy leaves its source alone";
	// The pasted files all lie below docs, so the top of the target still shows a single row.
	EXPECT_EQ (names (target_window), Strings ({ "docs" })) << "the target is listed again";
	EXPECT_NE (source_window->priv->copy_data, nullptr) << "a copy can be pasted again";
	EXPECT_TRUE (temp_folder->leftovers ().empty ()) << temp_folder->leftovers ()[0];
}

TEST_F (WindowClipboardTest, CutThenPasteMovesTheEntriesAndEndsTheOffer)
{
	const std::string source = make_source ("cut-source.tar");
	const std::string target = make_tar ("cut-target.tar", { { "x.txt", "x" } });
	OmWindow *source_window = open_archive (source);
	OmWindow *target_window = open_archive (target);

	select_rows (source_window, { "dir" });
	activate (source_window, "edit-cut");
	ASSERT_TRUE (wait_for_paste_enabled (target_window, true));
	const PasteDialogs seen = paste (target_window, "/");
	EXPECT_TRUE (seen.errors.empty ()) << seen.errors[0];
	// The cut also changes the source archive and the rows of its window, so that window has to
	// become idle as well before either is looked at.
	wait_until_idle (source_window);

	EXPECT_EQ (archive_files (target), Strings ({ "dir/a.txt", "dir/sub/b.txt", "x.txt" }));
	EXPECT_EQ (archive_files (source), Strings ({ "other.txt", "top.txt" }));
	EXPECT_EQ (names (source_window), Strings ({ "other.txt", "top.txt" })) << "the source window shows what is left";
	EXPECT_EQ (source_window->priv->copy_data, nullptr) << "moved entries are no longer offered";
	// Once the moved entries are no longer offered, the other window has to notice it and disable
	// its paste action.
	EXPECT_TRUE (wait_for_paste_enabled (target_window, false));
	EXPECT_TRUE (temp_folder->leftovers ().empty ()) << temp_folder->leftovers ()[0];
}

/* Within one archive; a cut must never lose the entries it moves. */
TEST_F (WindowClipboardTest, PastingWithinOneArchive)
{
	// Each case lists the complete contents expected afterwards. The third one cuts top.txt and
	// pastes it where it already is: the file must survive, and no error is shown. The last one
	// must be refused, since /dir/sub lies inside the folder being moved.
	const struct {
		const char  *name;
		const char  *action;
		Strings      rows;
		const char  *destination;
		Strings      files;
		const char  *error;  /* secondary text of the error, or nullptr */
	} cases[] = {
		{ "copy into another folder", "edit-copy", { "top.txt" }, "/dir/sub", { "dir/a.txt", "dir/sub/b.txt", "dir/sub/top.txt", "other.txt", "top.txt" }, nullptr },
		{ "cut into another folder", "edit-cut", { "top.txt", "other.txt" }, "/dir/", { "dir/a.txt", "dir/other.txt", "dir/sub/b.txt", "dir/top.txt" }, nullptr },
		{ "cut into the folder it is in", "edit-cut", { "top.txt" }, "/", { "dir/a.txt", "dir/sub/b.txt", "other.txt", "top.txt" }, nullptr },
		{ "cut of a folder into itself", "edit-cut", { "dir" }, "/dir/sub", { "dir/a.txt", "dir/sub/b.txt", "other.txt", "top.txt" }, "A folder cannot be moved into itself." },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.name);
		// The case name becomes the file name, so the cases do not share an archive.
		const std::string archive = make_source (std::string (c.name) + ".tar");
		const std::string before = om_test::read_file (archive);
		OmWindow *window = open_archive (archive);
		select_rows (window, c.rows);
		activate (window, c.action);
		ASSERT_TRUE (wait_for_paste_enabled (window, true));

		const PasteDialogs seen = paste (window, c.destination);
		EXPECT_EQ (archive_files (archive), c.files);
		if (c.error != nullptr) {
			EXPECT_EQ (seen.errors, Strings ({ std::string ("An error occurred. | ") + c.error }));
			// Comparing bytes is stricter than comparing the file list above: an archive written
			// anew with the same files could differ here.
			EXPECT_EQ (om_test::read_file (archive), before) << "a refused paste changes nothing";
		}
		else
			EXPECT_TRUE (seen.errors.empty ()) << seen.errors[0];
		// The window of a case is closed before the next case opens its own.
		gtk_widget_destroy (GTK_WIDGET (window));
	}
	EXPECT_TRUE (temp_folder->leftovers ().empty ()) << temp_folder->leftovers ()[0];
}

/* A paste that fails leaves both archives as they were, also for a cut. */
TEST_F (WindowClipboardTest, AFailedPasteChangesNeitherArchive)
{
	const std::string source = make_source ("fail-source.tar");
	const std::string target = make_tar ("fail-target.tar", { { "x.txt", "x" } });
	OmWindow *source_window = open_archive (source);
	OmWindow *target_window = open_archive (target);
	select_rows (source_window, { "top.txt" });
	activate (source_window, "edit-cut");
	ASSERT_TRUE (wait_for_paste_enabled (target_window, true));

	/* The target became unreadable after it was listed. */
	om_test::write_file (target, "no longer an archive");
	const std::string source_before = om_test::read_file (source);
	const PasteDialogs seen = paste (target_window, "/");

	// Must be an assertion that stops the test, because the next line reads the first element.
	ASSERT_EQ (seen.errors.size (), 1u);
	// Only the primary text is checked; the secondary text is left open.
	EXPECT_TRUE (g_str_has_prefix (seen.errors[0].c_str (), "An error occurred.")) << seen.errors[0];
	EXPECT_EQ (om_test::read_file (target), "no longer an archive");
	EXPECT_EQ (om_test::read_file (source), source_before) << "cut entries stay in their archive";
	EXPECT_EQ (target_window->priv->copy_from_archive != nullptr, true);
	EXPECT_TRUE (temp_folder->leftovers ().empty ()) << temp_folder->leftovers ()[0];
}

/* Passwords */

TEST_F (WindowClipboardTest, TheClipboardTextNeverCarriesThePasswordButThePasteKnowsIt)
{
	const std::string source = make_locked_zip ();
	const std::string target = make_tar ("plain.tar", { { "x.txt", "x" } });
	OmWindow *source_window = open_archive (source);
	// The password is known to the source window alone; the target window is not given it.
	om_window_set_password (source_window, password);
	OmWindow *target_window = open_archive (target);

	select_rows (source_window, { "secret.txt" });
	activate (source_window, "edit-copy");
	const std::string text = clipboard_text (source_window);
	g_autofree char *uri = g_filename_to_uri (source.c_str (), nullptr, nullptr);
	// The text has the address of the archive, an empty line, the operation, the base folder and
	// then one line for each entry, each ended by CR LF. The second line is empty although the
	// window has a password.
	EXPECT_EQ (text, std::string (uri) + "\r\n\r\ncopy\r\n/\r\nsecret.txt\r\n");
	EXPECT_EQ (text.find (password), std::string::npos);

	ASSERT_TRUE (wait_for_paste_enabled (target_window, true));
	// The capture covers the paste itself, so that a password printed on the way, for example as
	// part of a command, would be found below.
	om_test::OutputCapture output (tmp / "output.txt");
	const PasteDialogs seen = paste (target_window, "/");
	const std::string printed = output.finish ();

	EXPECT_TRUE (seen.passwords.empty ()) << "the source window knows the password: " << seen.passwords[0];
	EXPECT_TRUE (seen.errors.empty ()) << seen.errors[0];
	EXPECT_EQ (archive_member (target, "secret.txt"), "secret");
	EXPECT_EQ (printed.find (password), std::string::npos) << printed;
}

TEST_F (WindowClipboardTest, AnUnknownPasswordIsAskedForTheSourceArchive)
{
	const std::string source = make_locked_zip ();
	const std::string target = make_tar ("plain.tar", { { "x.txt", "x" } });
	OmWindow *source_window = open_archive (source);
	OmWindow *target_window = open_archive (target);
	// The target has a password of its own that does not open the source. It must be neither used
	// up nor replaced by the paste.
	om_window_set_password (target_window, "target-only");

	select_rows (source_window, { "secret.txt" });
	activate (source_window, "edit-copy");
	ASSERT_TRUE (wait_for_paste_enabled (target_window, true));
	// The first answer is wrong and leads to a second question with the error shown; the second
	// answer fits and the paste goes on.
	const PasteDialogs seen = paste (target_window, "/", { "wrong-one", password });

	// Both questions name the source archive, not the target. The first has no error, so the
	// password of the target is not reported as a wrong attempt.
	EXPECT_EQ (seen.passwords, Strings ({ "Password required for “locked.zip”", "Password required for “locked.zip” [Wrong password.]" }));
	EXPECT_TRUE (seen.errors.empty ()) << seen.errors[0];
	EXPECT_EQ (archive_member (target, "secret.txt"), "secret");
	EXPECT_EQ (om_window_get_password_for_second_archive (target_window), nullptr) << "forgotten after the paste";
	EXPECT_STREQ (om_window_get_password (target_window), "target-only") << "the target's own password is kept";
}

TEST_F (WindowClipboardTest, CancellingThePasswordQuestionPastesNothing)
{
	const std::string source = make_locked_zip ();
	const std::string target = make_tar ("plain.tar", { { "x.txt", "x" } });
	const std::string target_before = om_test::read_file (target);
	OmWindow *source_window = open_archive (source);
	OmWindow *target_window = open_archive (target);

	select_rows (source_window, { "secret.txt" });
	activate (source_window, "edit-cut");
	ASSERT_TRUE (wait_for_paste_enabled (target_window, true));
	PasteDialogs seen;
	{
		// Accepts the proposed destination unchanged and cancels the password question; other
		// dialogs are left alone.
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
			GtkWidget *content = gtk_dialog_get_content_area (dialog);
			if (om_test::find_widget_by_name (content, "value_entry") != nullptr)
				return GTK_RESPONSE_YES;
			if (om_test::find_widget_by_name (content, "password_entry") != nullptr) {
				seen.passwords.push_back ("asked");
				return GTK_RESPONSE_CANCEL;
			}
			return GTK_RESPONSE_NONE;
		});
		g_action_group_activate_action (G_ACTION_GROUP (target_window), "edit-paste", nullptr);
		// The activity count alone is not enough, since it may be zero before the paste has begun.
		// Waiting for the question first makes sure that the paste got that far.
		om_test::run_main_loop_until ([&] { return !seen.passwords.empty () && (target_window->priv->activity_ref == 0); });
		wait_until_idle (target_window);
	}
	EXPECT_EQ (seen.passwords.size (), 1u);
	EXPECT_EQ (om_test::read_file (target), target_before);
	// The entries were cut, yet they must stay in the source, because nothing arrived in the
	// target.
	EXPECT_EQ (archive_files (source), Strings ({ "secret.txt" }));
	EXPECT_TRUE (temp_folder->leftovers ().empty ()) << temp_folder->leftovers ()[0];
}

/* The offer and the paste action */

TEST_F (WindowClipboardTest, DeletingTheCopiedEntriesEndsTheOffer)
{
	const std::string archive = make_source ("delete.tar");
	OmWindow *window = open_archive (archive);
	OmWindow *other = open_archive (make_tar ("other.tar", { { "x.txt", "x" } }));
	select_rows (window, { "top.txt", "other.txt" });
	activate (window, "edit-copy");
	ASSERT_TRUE (wait_for_paste_enabled (other, true));

	// The list stays with the caller and is freed right after the call, before the removal has
	// been waited for.
	GList *first = string_list ({ "top.txt" });
	om_window_archive_remove (window, first);
	_g_string_list_free (first);
	wait_until_idle (window);
	ASSERT_NE (window->priv->copy_data, nullptr) << "one copied entry is left";
	// Two entries were copied and one has been deleted, so the offer shrinks from two to one
	// instead of ending.
	EXPECT_EQ (g_list_length (window->priv->copy_data->files), 1u);
	EXPECT_TRUE (action_enabled (other, "edit-paste"));

	GList *last = string_list ({ "other.txt" });
	om_window_archive_remove (window, last);
	_g_string_list_free (last);
	wait_until_idle (window);
	EXPECT_EQ (window->priv->copy_data, nullptr);
	EXPECT_TRUE (wait_for_paste_enabled (other, false)) << "nothing is offered any more";
	EXPECT_EQ (clipboard_text (other), "");
}

TEST_F (WindowClipboardTest, CopyAndPasteNeedAWritableArchiveShownByFolder)
{
	OmWindow *window = open_archive (make_source ("modes.tar"));
	OmWindow *target = open_archive (make_tar ("modes-target.tar", { { "x.txt", "x" } }));
	EXPECT_FALSE (action_enabled (window, "edit-copy")) << "nothing selected";
	select_rows (window, { "top.txt" });
	activate (window, "edit-copy");
	ASSERT_TRUE (wait_for_paste_enabled (target, true));

	// The offer itself still stands, so the paste action is disabled by the list mode alone.
	// Switching back enables it again without a new copy.
	om_window_set_list_mode (target, OM_WINDOW_LIST_MODE_FLAT);
	EXPECT_TRUE (wait_for_paste_enabled (target, false)) << "flat mode";
	EXPECT_FALSE (action_enabled (target, "edit-copy"));
	EXPECT_FALSE (action_enabled (target, "sidebar-edit-cut"));
	om_window_set_list_mode (target, OM_WINDOW_LIST_MODE_AS_DIR);
	EXPECT_TRUE (wait_for_paste_enabled (target, true)) << "folder mode again";

	ASSERT_TRUE (om_test::program_available ("dpkg-deb"));
	om_test::write_file (tmp / "pkg/DEBIAN/control", "Package: tiny\nVersion: 1.0\nArchitecture: all\nMaintainer: Someone <someone@example.org>\nDescription: tiny\n");
	om_test::write_file (tmp / "pkg/usr/share/tiny/readme", "readme");
	// The option records root as the owner of the files, so the package can be built by an
	// ordinary user.
	om_test::run_ok ({ "dpkg-deb", "--build", "--root-owner-group", tmp / "pkg", tmp / "tiny.deb" });
	OmWindow *read_only = open_archive (tmp / "tiny.deb");
	ASSERT_TRUE (read_only->archive->read_only);
	// The first window still offers its entry here, so it is the read-only archive that keeps
	// paste disabled.
	EXPECT_TRUE (wait_for_paste_enabled (read_only, false));
	EXPECT_FALSE (action_enabled (read_only, "sidebar-edit-paste"));
}

/* The text comes from any client of the display: paths that would leave
 * the base folder or the work folder paste nothing. */
TEST_F (WindowClipboardTest, UnsafeClipboardTextPastesNothing)
{
	const std::string archive = make_tar ("safe.tar", { { "x.txt", "x" } });
	const std::string before = om_test::read_file (archive);
	OmWindow *window = open_archive (archive);
	g_autofree char *uri = g_filename_to_uri (archive.c_str (), nullptr, nullptr);

	// Each text follows the layout of a real offer and breaks it in one respect. In the first
	// case, for example, the base folder is /dir/ but the entry x.txt does not lie below it.
	const struct {
		const char *name;
		std::string text;
	} cases[] = {
		{ "a path outside the base folder", std::string (uri) + "\r\n\r\ncopy\r\n/dir/\r\nx.txt\r\n" },
		{ "a path that climbs", std::string (uri) + "\r\n\r\ncopy\r\n/\r\n../../escaped/x.txt\r\n" },
		{ "a base folder that climbs", std::string (uri) + "\r\n\r\ncopy\r\n/../\r\n../x.txt\r\n" },
		{ "an absolute path", std::string (uri) + "\r\n\r\ncopy\r\n/\r\n/etc/passwd\r\n" },
		{ "fewer than four lines", std::string (uri) + "\r\n\r\ncopy\r\n" },
	};
	for (const auto &c : cases) {
		g_autoptr (OmClipboardData) data = om_clipboard_data_new_from_text (c.text.data (), c.text.size ());
		// Text may be refused while it is parsed or later by the paste; the test accepts both.
		if (data == nullptr)
			continue;
		// The destination question is bypassed by calling the paste function directly, so the
		// folder it would have set is filled in by hand.
		data->current_dir = g_strdup ("/");
		_om_window_paste_from_clipboard_data (window, data);
		// Checked before the main loop runs again: a refusal must happen at once, without any
		// activity having been started.
		EXPECT_EQ (window->priv->activity_ref, 0) << c.name;
		wait_until_idle (window);
		EXPECT_EQ (om_test::read_file (archive), before) << c.name;
	}
	EXPECT_TRUE (temp_folder->leftovers ().empty ()) << temp_folder->leftovers ()[0];
	// From a work folder directly in the temporary folder, ../../escaped would lead to a place
	// beside the temporary folder, which is where this looks.
	EXPECT_FALSE (om_test::exists (std::string (g_get_tmp_dir ()) + "/../escaped"));

	/* A destination that climbs stays inside the archive. */
	const std::string text = std::string (uri) + "\r\n\r\ncopy\r\n/\r\nx.txt\r\n";
	g_autoptr (OmClipboardData) data = om_clipboard_data_new_from_text (text.data (), text.size ());
	// The climbing parts cannot go above the top of the archive and the "." part is dropped, so
	// the destination comes down to /up/. The archive is source and target at once, and x.txt
	// stays because this is a copy.
	data->current_dir = g_strdup ("/../../up/./");
	_om_window_paste_from_clipboard_data (window, data);
	wait_until_pasted (window);
	EXPECT_EQ (archive_files (archive), Strings ({ "up/x.txt", "x.txt" }));
	EXPECT_FALSE (om_test::exists (std::string (g_get_tmp_dir ()) + "/../up"));
}

} // namespace
