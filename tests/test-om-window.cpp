/*
 * Runs real archive windows inside the test process and checks what a user would meet: rows,
 * folder tree, title, menus, keys, dialogs, batches and progress. Most tests pack small files with
 * a command-line archiver in a temporary folder, open the result through the fixture, act through
 * public calls, actions or key presses, then read the widgets, often through `window->priv`.
 * Loading, filtering and drawing finish in the main loop, so a test has to run that loop until a
 * condition holds before it checks the outcome. Suite setup and teardown are shared by the tests,
 * while each test builds its own archives and windows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include "glib-utils.h"
#include "om-window-private.h"
#include "om-window.h"
#include "test-support.h"
#include "window-test-support.h"

namespace {

using om_test::BatchRun;
using om_test::press_key;
using om_test::Strings;
using om_test::TarEntry;
using om_test::watch_batch;

// Expected sizes go through the same GLib formatter that the wanted texts are written in, so the
// tests hold under any locale. The returned string is built before `text` is freed at the end of
// the scope.
std::string
display_size (goffset size)
{
	g_autofree char *text = g_format_size (size);
	return text;
}

// Adds to the common window fixture what these tests share: the suite setup, one standard archive
// and a reader for the folder tree. `tmp`, `open_archive`, `names`, `column_values` and `track`
// come from the base class.
class WindowTest : public om_test::WindowFixture {
protected:
	// Google Test calls this once before the first test of the suite, not before each test.
	// Whatever it prepares is shared, so a test that changes lasting state has to put it back.
	static void
	SetUpTestSuite ()
	{
		set_up_window_suite ("org.tenvo.Ombrix.Test.Window");
	}

	// Runs once, after the last test of the suite.
	static void
	TearDownTestSuite ()
	{
		tear_down_window_suite ();
	}

	/* The usual fixture: folders with real entries, files at several levels. */
	std::string
	make_browse_tar ()
	{
		// The byte counts matter to several tests: dir holds 3 + 5 = 8, other holds 1 and top.txt
		// holds 7, 16 in all. Changing a text here changes the sums expected for folder rows and
		// for the status bar.
		const std::string source = tmp / "src-browse";
		om_test::make_dirs (source + "/dir/sub");
		om_test::make_dirs (source + "/other");
		om_test::write_file (source + "/dir/a.txt", "aaa");
		om_test::write_file (source + "/dir/sub/b.txt", "bbbbb");
		om_test::write_file (source + "/other/c.txt", "c");
		om_test::write_file (source + "/top.txt", "ttttttt");
		const std::string archive = tmp / "browse.tar";
		// With `-C` the members are stored relative to the source folder, so the archive's root
		// shows dir, other and top.txt. Naming the folders makes tar store entries for them as
		// well as for their files.
		om_test::run_ok ({ "tar", "-cf", archive, "-C", source, "dir", "other", "top.txt" });
		return archive;
	}

	// Lists the paths held by the sidebar's tree. The walk goes depth first and meets a parent
	// before its children, so the result has a fixed order, such as /, /dir, /dir/sub, /other.
	static Strings
	tree_paths (OmWindow *window)
	{
		Strings paths;
		// The leading plus turns the lambda into the plain function pointer that GTK takes. Such a
		// lambda can capture nothing, so the result vector travels through the data pointer.
		gtk_tree_model_foreach (GTK_TREE_MODEL (window->priv->tree_store), +[] (GtkTreeModel *model, GtkTreePath *, GtkTreeIter *iter, gpointer data) -> gboolean {
			g_autofree char *path = nullptr;
			// The model hands out a newly allocated copy of the string, which is freed after each
			// row. The vector keeps its own copy.
			gtk_tree_model_get (model, iter, TREE_COLUMN_PATH, &path, -1);
			static_cast<Strings *> (data)->push_back (path);
			// FALSE lets the walk go on; TRUE would end it after the first row.
			return FALSE;
		}, &paths);
		return paths;
	}
};

/* Opening and browsing */

TEST_F (WindowTest, OpeningAnArchiveFillsListTreeAndTitle)
{
	OmWindow *window = open_archive (make_browse_tar ());

	EXPECT_EQ (names (window), (Strings { "dir", "other", "top.txt" }));
	// Row 0 is dir. Its size takes in the file in dir/sub too: 3 for a.txt and 5 for b.txt.
	EXPECT_EQ (column_values (window, COLUMN_SIZE)[0], display_size (3 + 5)) << "a folder row sums its content";
	EXPECT_EQ (tree_paths (window), (Strings { "/", "/dir", "/dir/sub", "/other" }));
	EXPECT_STREQ (om_window_get_current_location (window), "/");
	/* Writable: the name and an empty second part. */
	EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), "browse.tar ");
	EXPECT_TRUE (action_enabled (window, "find"));
	EXPECT_TRUE (action_enabled (window, "go-home"));
	EXPECT_FALSE (action_enabled (window, "go-back"));
}

TEST_F (WindowTest, ASecondArchiveOpensInANewWindow)
{
	OmWindow *first = open_archive (make_browse_tar ());
	const std::string second_path = make_tar ("second.tar", { { "x.txt", "x" } });

	g_autoptr (GFile) file = g_file_new_for_path (second_path.c_str ());
	// The call returns the window that the archive was opened in. The first window already shows
	// an archive, so a different one has to come back, and it must be tracked here because the
	// fixture did not create it.
	OmWindow *second = om_window_archive_open (first, file, GTK_WINDOW (first));
	ASSERT_NE (second, first);
	track (GTK_WIDGET (second));
	wait_until_idle (second);

	EXPECT_EQ (names (second), (Strings { "x.txt" }));
	EXPECT_TRUE (gtk_widget_get_visible (GTK_WIDGET (second))) << "shown once listed";
	// Opening the second archive must leave the first window's listing as it was.
	EXPECT_EQ (names (first), (Strings { "dir", "other", "top.txt" }));
}

TEST_F (WindowTest, FolderNavigationAndHistory)
{
	OmWindow *window = open_archive (make_browse_tar ());

	// The path is given without its last slash on purpose: the location entry is expected to show
	// the normalized form "/dir/".
	om_window_go_to_location (window, "/dir", FALSE);
	EXPECT_EQ (names (window), (Strings { "sub", "a.txt" }));
	EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (window->priv->location_entry)), "/dir/");
	om_window_go_to_location (window, "/dir/sub/", FALSE);
	EXPECT_EQ (names (window), (Strings { "b.txt" }));
	om_window_go_to_location (window, "/other/", FALSE);

	// The places visited so far are /, /dir/, /dir/sub/ and /other/. One step back gives
	// /dir/sub/, one forward gives /other/ again, and another back leaves the window in the middle
	// of its history.
	om_window_go_back (window);
	EXPECT_STREQ (om_window_get_current_location (window), "/dir/sub/");
	EXPECT_TRUE (action_enabled (window, "go-forward"));
	om_window_go_forward (window);
	EXPECT_STREQ (om_window_get_current_location (window), "/other/");
	om_window_go_back (window);

	/* Somewhere new from the middle of the history forgets what lay ahead. */
	EXPECT_STREQ (om_window_get_current_location (window), "/dir/sub/");
	// There is no such folder, so the window falls back to the nearest parent that exists. That is
	// /dir/sub/, where it already is, so the location stays the same.
	om_window_go_to_location (window, "/dir/sub/b.txt-is-not-a-folder/", FALSE);
	EXPECT_STREQ (om_window_get_current_location (window), "/dir/sub/");
	om_window_go_up_one_level (window);
	EXPECT_STREQ (om_window_get_current_location (window), "/dir/");
	// Going to /other/ from /dir/ starts a new branch: nothing is ahead any more, and one step
	// back returns to /dir/.
	om_window_go_to_location (window, "/other/", FALSE);
	EXPECT_FALSE (action_enabled (window, "go-forward"));
	om_window_go_back (window);
	EXPECT_STREQ (om_window_get_current_location (window), "/dir/");

	g_action_group_activate_action (G_ACTION_GROUP (window), "go-home", nullptr);
	EXPECT_STREQ (om_window_get_current_location (window), "/");
}

TEST_F (WindowTest, AMissingFolderFallsBackToItsNearestExistingParent)
{
	OmWindow *window = open_archive (make_browse_tar ());

	om_window_go_to_location (window, "/dir/sub/", FALSE);
	// Neither /dir/none/deeper/ nor /dir/none/ exists, so the search upwards stops at /dir/.
	om_window_go_to_location (window, "/dir/none/deeper/", FALSE);

	EXPECT_STREQ (om_window_get_current_location (window), "/dir/");
	EXPECT_EQ (names (window), (Strings { "sub", "a.txt" }));
	EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (window->priv->location_entry)), "/dir/");
	// The history has to hold the folder that was really shown, not the one asked for. If the
	// missing path were kept, a later step back or forward would aim at a folder that the archive
	// does not have.
	for (GList *scan = window->priv->history; scan != nullptr; scan = scan->next)
		EXPECT_TRUE (om_window_dir_exists_in_archive (window, static_cast<char *> (scan->data))) << static_cast<char *> (scan->data);
}

TEST_F (WindowTest, AFolderImpliedByDeeperPathsIsShownWithItsSummedSize)
{
	/* Only the file is stored: no folder entries. */
	OmWindow *window = open_archive (make_tar ("implied.tar", { { "dir/sub/file", "0123456789a" }, { "dir/sub/more", "xy" } }));

	// One row stands for both files: 11 bytes in file and 2 in more make 13. The time is empty
	// because no stored entry gives the folder one.
	EXPECT_EQ (names (window), (Strings { "dir" }));
	EXPECT_EQ (column_values (window, COLUMN_SIZE), (Strings { display_size (13) }));
	EXPECT_EQ (column_values (window, COLUMN_TIME), (Strings { "" }));
	EXPECT_EQ (column_values (window, COLUMN_TYPE), (Strings { "Folder" }));
	EXPECT_EQ (tree_paths (window), (Strings { "/", "/dir", "/dir/sub" }));

	// The list has a single row here, so selecting all selects just that folder, and the action
	// then opens it.
	gtk_tree_selection_select_all (gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view)));
	g_action_group_activate_action (G_ACTION_GROUP (window), "open-folder", nullptr);
	EXPECT_STREQ (om_window_get_current_location (window), "/dir/");
	EXPECT_EQ (names (window), (Strings { "sub" }));

	gtk_tree_selection_select_all (gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view)));
	// The window is now in /dir/ with sub selected. With TRUE the selection is expanded to what
	// lies below, here dir/sub/file and dir/sub/more, hence a length of 2.
	g_autoptr (GList) selection = om_window_get_file_list_selection (window, TRUE, nullptr);
	EXPECT_EQ (g_list_length (selection), 2u) << "a selected folder stands for everything below it";
	// The automatic cleanup of a GList frees the links but not the strings. Stealing the pointer
	// hands the whole list to `g_list_free_full` and leaves the variable null, so nothing is freed
	// twice.
	g_list_free_full (g_steal_pointer (&selection), g_free);
}

TEST_F (WindowTest, FlatModeListsEveryEntryWithItsLocation)
{
	OmWindow *window = open_archive (make_browse_tar ());

	om_window_set_list_mode (window, OM_WINDOW_LIST_MODE_FLAT);
	Strings rows;
	const Strings row_names = names (window);
	const Strings row_paths = column_values (window, COLUMN_PATH);
	// Joining each name with its location checks both columns in one comparison, and a failure
	// prints readable rows. The expected order has the three folders first and then the files,
	// each group by name whatever the folder it lies in.
	for (size_t i = 0; i < row_names.size (); i++)
		rows.push_back (row_names[i] + " in " + row_paths[i]);
	EXPECT_EQ (rows, (Strings { "dir in /", "other in /", "sub in /dir", "a.txt in /dir", "b.txt in /dir/sub", "c.txt in /other", "top.txt in /" }));
	EXPECT_TRUE (gtk_tree_view_column_get_visible (window->priv->view_columns[OM_WINDOW_SORT_BY_PATH]));
	EXPECT_FALSE (gtk_widget_get_visible (window->priv->location_bar));
	EXPECT_FALSE (gtk_widget_get_visible (window->priv->sidepane));

	// Back in folder mode the location bar returns and the rows are those of the root again.
	om_window_set_list_mode (window, OM_WINDOW_LIST_MODE_AS_DIR);
	EXPECT_EQ (names (window), (Strings { "dir", "other", "top.txt" }));
	EXPECT_TRUE (gtk_widget_get_visible (window->priv->location_bar));
}

TEST_F (WindowTest, TheFindBarFiltersFilesByNameInAnyCase)
{
	OmWindow *window = open_archive (make_browse_tar ());
	om_window_go_to_location (window, "/dir/", FALSE);

	om_window_change_action_state (window, "find", TRUE);
	// Upper case against names in lower case shows that case is ignored. The filter is set while
	// /dir/ is open, yet c.txt from /other and top.txt from the root are expected as well.
	gtk_entry_set_text (GTK_ENTRY (window->priv->filter_entry), "TXT");
	const Strings expected = { "a.txt", "b.txt", "c.txt", "top.txt" };
	// The new rows may appear only after the main loop has run. The wait's own result is not used:
	// the check that follows compares again and prints the rows if they never matched.
	om_test::run_main_loop_until ([&] { return names (window) == expected; });
	EXPECT_EQ (names (window), expected) << "files only, from every folder";
	EXPECT_TRUE (gtk_tree_view_column_get_visible (window->priv->view_columns[OM_WINDOW_SORT_BY_PATH]));

	// Closing the find bar has to restore the state before the search: folder mode, the same
	// folder, and no location column.
	om_window_change_action_state (window, "find", FALSE);
	EXPECT_EQ (window->priv->list_mode, OM_WINDOW_LIST_MODE_AS_DIR);
	EXPECT_STREQ (om_window_get_current_location (window), "/dir/");
	EXPECT_EQ (names (window), (Strings { "sub", "a.txt" }));
	EXPECT_FALSE (gtk_tree_view_column_get_visible (window->priv->view_columns[OM_WINDOW_SORT_BY_PATH]));
}

// One sort setting with the rows it should give. Folders and files are kept apart because the
// folders are expected in the first rows in either direction.
struct SortCase {
	OmWindowSortMethod method;
	GtkSortType        order;
	Strings            folders;          /* in the order shown */
	Strings            files;            /* empty: only the reversal of the ascending order is checked */
};

TEST_F (WindowTest, EverySortOrderListsFoldersFirst)
{
	/* Folder sizes: alpha 7, zeta 3; file sizes and times all differ. */
	OmWindow *window = open_archive (make_tar ("sort.tar", {
		{ "alpha/in", "1234567" },
		{ "zeta/in", "123" },
		{ "beta.txt", "1234567890", "2021-01-01" },
		{ "delta.txt", "12345", "2020-01-01" },
		{ "gamma.png", std::string (1000, 'g'), "2022-01-01" },
	}));

	// The two folders are implied by their files, so they have no time and they share one type.
	// Sorting by time or type therefore cannot tell them apart, and alpha stays before zeta in
	// both directions, while by name or size they swap.
	const SortCase cases[] = {
		{ OM_WINDOW_SORT_BY_NAME, GTK_SORT_ASCENDING, { "alpha", "zeta" }, { "beta.txt", "delta.txt", "gamma.png" } },
		{ OM_WINDOW_SORT_BY_NAME, GTK_SORT_DESCENDING, { "zeta", "alpha" }, { "gamma.png", "delta.txt", "beta.txt" } },
		{ OM_WINDOW_SORT_BY_SIZE, GTK_SORT_ASCENDING, { "zeta", "alpha" }, { "delta.txt", "beta.txt", "gamma.png" } },
		{ OM_WINDOW_SORT_BY_SIZE, GTK_SORT_DESCENDING, { "alpha", "zeta" }, { "gamma.png", "beta.txt", "delta.txt" } },
		{ OM_WINDOW_SORT_BY_TIME, GTK_SORT_ASCENDING, { "alpha", "zeta" }, { "delta.txt", "beta.txt", "gamma.png" } },
		{ OM_WINDOW_SORT_BY_TIME, GTK_SORT_DESCENDING, { "alpha", "zeta" }, { "gamma.png", "beta.txt", "delta.txt" } },
		{ OM_WINDOW_SORT_BY_TYPE, GTK_SORT_ASCENDING, { "alpha", "zeta" }, {} },
		{ OM_WINDOW_SORT_BY_TYPE, GTK_SORT_DESCENDING, { "alpha", "zeta" }, {} },
	};

	GtkTreeSortable *sortable = GTK_TREE_SORTABLE (om_window_get_list_store (window));
	Strings ascending_files;
	// The cases share one window and run in order. The ascending case for the type has to come
	// before the descending one, because it fills `ascending_files` for the comparison.
	for (const auto &c : cases) {
		// The sort methods double as the sort column ids of the list store, which is why the enum
		// value can be passed straight on.
		gtk_tree_sortable_set_sort_column_id (sortable, c.method, c.order);
		const Strings rows = names (window);
		// The split into two folders and three files below moves iterators by 2, so the test stops
		// here if the number of rows is not as planned.
		ASSERT_EQ (rows.size (), 5u);
		const Strings folders (rows.begin (), rows.begin () + 2);
		const Strings files (rows.begin () + 2, rows.end ());
		EXPECT_EQ (folders, c.folders) << "method " << c.method << " order " << c.order;
		if (!c.files.empty ())
			EXPECT_EQ (files, c.files) << "method " << c.method << " order " << c.order;
		else if (c.order == GTK_SORT_ASCENDING)
			ascending_files = files;
		else
			EXPECT_EQ (files, Strings (ascending_files.rbegin (), ascending_files.rend ())) << "type, descending";
	}

	/* By location there is no folder rule: all rows here lie in "/". */
	gtk_tree_sortable_set_sort_column_id (sortable, OM_WINDOW_SORT_BY_PATH, GTK_SORT_ASCENDING);
	EXPECT_EQ (names (window), (Strings { "alpha", "beta.txt", "delta.txt", "gamma.png", "zeta" }));
}

TEST_F (WindowTest, NavigationKeys)
{
	OmWindow *window = open_archive (make_browse_tar ());
	om_window_go_to_location (window, "/dir/", FALSE);
	om_window_go_to_location (window, "/dir/sub/", FALSE);

	// Each step starts where the one before ended, so the order matters. From /, /dir/, /dir/sub/
	// BackSpace goes up to /dir/ without adding a visit: Alt+Left then reaches /, and Alt+Right
	// twice gives /dir/ and /dir/sub/ again. Right without Alt must not navigate, and Alt+Up at
	// the root has nowhere to go.
	const struct {
		guint           keyval;
		GdkModifierType state;
		const char     *location;
	} keys[] = {
		{ GDK_KEY_BackSpace, static_cast<GdkModifierType> (0), "/dir/" },
		{ GDK_KEY_Left, GDK_MOD1_MASK, "/" },
		{ GDK_KEY_KP_Right, GDK_MOD1_MASK, "/dir/" },
		{ GDK_KEY_Right, GDK_MOD1_MASK, "/dir/sub/" },
		{ GDK_KEY_Home, GDK_MOD1_MASK, "/" },
		{ GDK_KEY_Right, static_cast<GdkModifierType> (0), "/" },
		{ GDK_KEY_Up, GDK_MOD1_MASK, "/" },
	};
	for (const auto &key : keys) {
		press_key (window, key.keyval, key.state);
		EXPECT_STREQ (om_window_get_current_location (window), key.location) << gdk_keyval_name (key.keyval);
	}

	// Escape has a meaning only while the find bar is open, so the bar is opened through its
	// action first.
	om_window_change_action_state (window, "find", TRUE);
	press_key (window, GDK_KEY_Escape, static_cast<GdkModifierType> (0));
	EXPECT_FALSE (window->priv->filter_mode) << "Escape closes the find bar";
}

TEST_F (WindowTest, DeleteKeysOpenTheDeleteDialogNamingTheSelection)
{
	OmWindow *window = open_archive (make_browse_tar ());
	// The dialog names at most two of the selected entries and counts the rest: with three rows
	// selected, two are named and the text ends in "1 other item".
	const struct {
		guint   keyval;
		Strings selected;
		const char *named;
	} cases[] = {
		{ GDK_KEY_Delete, { "top.txt" }, "“top.txt”" },
		{ GDK_KEY_KP_Delete, { "dir", "top.txt" }, "“dir” and “top.txt”" },
		{ GDK_KEY_Delete, { "dir", "other", "top.txt" }, "“dir”, “other” and 1 other item" },
	};
	for (const auto &c : cases) {
		select_rows (window, c.selected);
		press_key (window, c.keyval, static_cast<GdkModifierType> (0));
		GtkWidget *dialog = om_test::find_dialog (GTK_TYPE_DIALOG, "Delete");
		// A missing dialog ends the test here, before the null pointer is used to look up the
		// label.
		ASSERT_NE (dialog, nullptr) << gdk_keyval_name (c.keyval);
		GtkWidget *label = om_test::find_widget_by_name (dialog, "d_selected_files_label");
		ASSERT_NE (label, nullptr);
		EXPECT_STREQ (gtk_label_get_text (GTK_LABEL (label)), c.named);
		// Cancelling keeps the entries in the archive, so the next case can select them again. The
		// dialog is expected to be gone as soon as the response returns, without a run of the main
		// loop.
		gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
		EXPECT_EQ (om_test::find_dialog (GTK_TYPE_DIALOG, "Delete"), nullptr);
	}

	/* Typing in the location entry keeps Delete for the text. */
	gtk_widget_grab_focus (window->priv->location_entry);
	// dir, other and top.txt are still selected from the last case, so Delete would have something
	// to act on. With the focus in the entry the key belongs to the text, and no dialog may
	// appear.
	press_key (window, GDK_KEY_Delete, static_cast<GdkModifierType> (0));
	EXPECT_EQ (om_test::find_dialog (GTK_TYPE_DIALOG, "Delete"), nullptr);
}

TEST_F (WindowTest, ShiftF10OpensTheFileMenuAndCtrlLTheLocation)
{
	OmWindow *window = open_archive (make_browse_tar ());
	select_rows (window, { "dir" });
	// Puts the focus in the list, so the menu is asked for from there and not from the location
	// entry or the sidebar.
	gtk_widget_grab_focus (window->priv->list_view);

	press_key (window, GDK_KEY_F10, GDK_SHIFT_MASK);
	EXPECT_TRUE (gtk_widget_get_visible (window->priv->file_popup_menu)) << "the file menu, also on a folder";
	EXPECT_FALSE (gtk_widget_get_visible (window->priv->folder_popup_menu));
	// An open GTK menu grabs the input, so it is closed before the next key is sent.
	gtk_menu_popdown (GTK_MENU (window->priv->file_popup_menu));

	press_key (window, GDK_KEY_l, GDK_CONTROL_MASK);
	EXPECT_EQ (gtk_window_get_focus (GTK_WINDOW (window)), window->priv->location_entry);
}

TEST_F (WindowTest, SelectionAndSidebarShortcuts)
{
	OmWindow *window = open_archive (make_browse_tar ());

	// The root has three rows, so Ctrl+A gives a count of 3, and adding Shift clears the selection
	// again.
	press_key (window, GDK_KEY_a, GDK_CONTROL_MASK);
	EXPECT_EQ (om_window_get_n_selected_files (window), 3);
	press_key (window, GDK_KEY_a, static_cast<GdkModifierType> (GDK_SHIFT_MASK | GDK_CONTROL_MASK));
	EXPECT_EQ (om_window_get_n_selected_files (window), 0);

	EXPECT_TRUE (gtk_widget_get_visible (window->priv->sidepane));
	press_key (window, GDK_KEY_F9, static_cast<GdkModifierType> (0));
	// The pane may still be visible just after the key press, so the loop runs until it is hidden
	// before the action's state is read.
	om_test::run_main_loop_until ([window] { return !gtk_widget_get_visible (window->priv->sidepane); });
	g_autoptr (GVariant) state = g_action_group_get_action_state (G_ACTION_GROUP (window), "view-sidebar");
	EXPECT_FALSE (g_variant_get_boolean (state));
	// Without an installed schema this gives null and the check of the setting is skipped. The
	// checks on the window itself do not depend on it.
	g_autoptr (GSettings) settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.UI");
	if (settings != nullptr) {
		EXPECT_FALSE (g_settings_get_boolean (settings, "view-sidebar")) << "the setting follows";
	}
}

// Measures a text with the widget's own font and Pango settings, so the result can be compared
// with what the view draws. It is the bare text without cell padding, hence a lower bound for a
// column's width.
static int
pixel_width (GtkWidget *widget, const std::string &text)
{
	g_autoptr (PangoLayout) layout = gtk_widget_create_pango_layout (widget, text.c_str ());
	int width = 0;
	pango_layout_get_pixel_size (layout, &width, nullptr);
	return width;
}

TEST_F (WindowTest, TheDefaultSizeShowsEveryColumnWithItsWholeText)
{
	OmWindow *window = open_archive (make_tar ("columns.tar", {
		{ "a-rather-long-file-name-for-the-list.txt", "text" },
		{ "picture.png", std::string (4000, 'p') },
	}));
	GtkWidget *view = window->priv->list_view;
	/* Laid out with the widths that the filling chose. */
	GtkTreeViewColumn *time_column = window->priv->view_columns[OM_WINDOW_SORT_BY_TIME];
	// The fixed width is what was asked for, the other is what the layout really gave. Until the
	// two agree, the offsets and widths read below could be those of an earlier layout.
	om_test::run_main_loop_until ([&] { return gtk_tree_view_column_get_width (time_column) == gtk_tree_view_column_get_fixed_width (time_column); });

	const int view_width = gtk_widget_get_allocated_width (view);
	int right_edge = 0;
	for (GtkTreeViewColumn *column : { window->priv->view_columns[OM_WINDOW_SORT_BY_NAME], window->priv->view_columns[OM_WINDOW_SORT_BY_SIZE],
					   window->priv->view_columns[OM_WINDOW_SORT_BY_TYPE], window->priv->view_columns[OM_WINDOW_SORT_BY_TIME] }) {
		ASSERT_TRUE (gtk_tree_view_column_get_visible (column));
		// The right edge of a column is its offset plus its width. Taking the largest makes the
		// check independent of the order in which the columns stand.
		right_edge = MAX (right_edge, gtk_tree_view_column_get_x_offset (column) + gtk_tree_view_column_get_width (column));
	}
	EXPECT_LE (right_edge, view_width) << "no column beyond the right edge";

	// The name column is left out of this table: it is not checked against its texts but takes the
	// remaining width, which the last check covers.
	const struct {
		OmWindowSortMethod column;
		int                model_column;
	} fitted[] = {
		{ OM_WINDOW_SORT_BY_SIZE, COLUMN_SIZE },
		{ OM_WINDOW_SORT_BY_TYPE, COLUMN_TYPE },
		{ OM_WINDOW_SORT_BY_TIME, COLUMN_TIME },
	};
	int others = 0;
	for (const auto &f : fitted) {
		const int width = gtk_tree_view_column_get_width (window->priv->view_columns[f.column]);
		for (const auto &text : column_values (window, f.model_column))
			EXPECT_GE (width, pixel_width (view, text)) << "“" << text << "” fits";
		// Adds up the three fitted columns. In a view 800 pixels wide with 300 taken by them, the
		// name column has to be at least 800 - 300 - 2 = 498 wide; the 2 is slack.
		others += width;
	}
	EXPECT_GE (gtk_tree_view_column_get_width (window->priv->filename_column), view_width - others - 2)
		<< "the name takes the width the others leave";
}

TEST_F (WindowTest, AFolderOfManyFilesIsAskedOnlyForTheRowsItShows)
{
	constexpr int n_files = 3000;
	const std::string source = tmp / "src-many";
	om_test::make_dirs (source + "/many");
	// The files are empty, so the folder's total size is 0 however many there are. The status text
	// at the end of the test relies on this.
	for (int i = 0; i < n_files; i++)
		om_test::write_file (source + "/many/file-" + std::to_string (i) + ".txt", "");
	const std::string archive = tmp / "many.tar";
	om_test::run_ok ({ "tar", "-cf", archive, "-C", source, "many" });
	OmWindow *window = open_archive (archive);

	GtkTreeView *view = GTK_TREE_VIEW (window->priv->list_view);
	// In this mode GTK takes one height for all rows instead of measuring each. It needs columns
	// with fixed sizing, which is why the loop below checks every column of the window.
	EXPECT_TRUE (gtk_tree_view_get_fixed_height_mode (view)) << "rows are not measured one by one";
	for (GtkTreeViewColumn *column : window->priv->view_columns)
		EXPECT_EQ (gtk_tree_view_column_get_sizing (column), GTK_TREE_VIEW_COLUMN_FIXED) << gtk_tree_view_column_get_title (column);

	/* Every cell the view measures or draws passes through the cell function. */
	GtkTreeViewColumn *size_column = window->priv->view_columns[OM_WINDOW_SORT_BY_SIZE];
	// The returned list belongs to the caller, but the renderers in it do not. It is freed once
	// the first renderer has been used.
	GList *cells = gtk_cell_layout_get_cells (GTK_CELL_LAYOUT (size_column));
	int asked = 0;
	// Replaces the column's own cell function with one that just counts. This is done before the
	// big folder is opened, so the work of showing the 3000 rows is counted from the start.
	gtk_tree_view_column_set_cell_data_func (size_column, GTK_CELL_RENDERER (cells->data),
						 +[] (GtkTreeViewColumn *, GtkCellRenderer *, GtkTreeModel *, GtkTreeIter *, gpointer data) {
							 ++*static_cast<int *> (data);
						 }, &asked, nullptr);
	g_list_free (cells);

	om_window_go_to_location (window, "/many/", FALSE);
	ASSERT_EQ (om_list_model_get_n_rows (om_window_get_list_store (window)), n_files);
	gboolean drawn = FALSE;
	// Connected after the default handler, so the flag is set once the view has drawn itself.
	// Returning FALSE lets the drawing of the widget go on as usual.
	const gulong handler = g_signal_connect_after (view, "draw", G_CALLBACK (+[] (GtkWidget *, cairo_t *, gboolean *drawn) -> gboolean {
		*drawn = TRUE;
		return FALSE;
	}), &drawn);
	om_test::run_main_loop_until ([&] { return drawn; });
	wait_until_idle (window);
	// The handler writes to a local variable, so it is removed as soon as the first drawing has
	// been seen.
	g_signal_handler_disconnect (view, handler);
	/* The toolkit's own work, such as measuring rows, outranks this. */
	gboolean toolkit_idle = FALSE;
	// A source of low priority is run when nothing more urgent is ready, so its flag shows that
	// the view's pending row work has been done. It removes itself after one call.
	g_idle_add_full (G_PRIORITY_LOW, +[] (gpointer data) -> gboolean {
		*static_cast<gboolean *> (data) = TRUE;
		return G_SOURCE_REMOVE;
	}, &toolkit_idle, nullptr);
	om_test::run_main_loop_until ([&] { return toolkit_idle; });
	// Both bounds are needed: zero calls would mean that the counter was never reached and the
	// test proved nothing, while 3000 / 10 = 300 is far below one call per row.
	EXPECT_GT (asked, 0) << "the rows on show were drawn";
	EXPECT_LT (asked, n_files / 10) << "only the rows on show (and a few more) were asked for";
	// The apostrophe in the format groups the digits as the locale does, for example "3,000 items"
	// in English.
	g_autofree char *count = g_strdup_printf ("%'d items (%s)", n_files, display_size (0).c_str ());
	EXPECT_EQ (std::string (gtk_label_get_text (GTK_LABEL (window->priv->status_label))), count);
}

/* Large folders are named on several threads, each a share of the entries:
 * a folder whose entries two shares meet is still one row, with the size of
 * all of them, whether an entry stands for it or not. */
TEST_F (WindowTest, AFolderMetByTwoNamingThreadsIsOneRow)
{
	constexpr int n_files = 6000;  /* per folder: the second folder's entries cross into a second share */
	const std::string source = tmp / "src-shares";
	om_test::make_dirs (source + "/alpha");
	om_test::make_dirs (source + "/beta/inner");
	std::string members;
	// The members alternate between alpha and beta/inner, so the entries of both folders are
	// spread over the whole list. Wherever the list is cut into shares, both folders can lie on
	// either side.
	for (int i = 0; i < n_files; i++) {
		const std::string number = std::to_string (i);
		om_test::write_file (source + "/alpha/a-" + number + ".txt", "a");
		om_test::write_file (source + "/beta/inner/b-" + number + ".txt", "bb");
		members += "alpha/a-" + number + ".txt\nbeta/inner/b-" + number + ".txt\n";
	}
	om_test::write_file (source + "/top.txt", "ttt");
	// The entry for beta comes after all its files, so the folder is first met through their
	// paths. Without `--no-recursion` in the tar call, naming it would also pack its 6000 files a
	// second time.
	members += "beta/\ntop.txt\n";
	om_test::write_file (tmp / "members", members);
	const std::string archive = tmp / "shares.tar";
	/* Only beta has an entry of its own; alpha and beta/inner are implied. */
	om_test::run_ok ({ "tar", "-cf", archive, "-C", source, "--no-recursion", "-T", tmp / "members" });
	OmWindow *window = open_archive (archive);

	EXPECT_EQ (names (window), (Strings { "alpha", "beta", "top.txt" }));
	// alpha has 6000 files of 1 byte, beta 6000 of 2 bytes in its subfolder, and top.txt has 3
	// bytes. The status bar adds them to 6000 + 12000 + 3 = 18003.
	EXPECT_EQ (column_values (window, COLUMN_SIZE),
		   (Strings { display_size (n_files), display_size (2 * n_files), display_size (3) }));
	EXPECT_EQ (std::string (gtk_label_get_text (GTK_LABEL (window->priv->status_label))),
		   "3 items (" + display_size (3 * n_files + 3) + ")");

	om_window_go_to_location (window, "/beta/", FALSE);
	EXPECT_EQ (names (window), (Strings { "inner" }));
	EXPECT_EQ (column_values (window, COLUMN_SIZE), (Strings { display_size (2 * n_files) }));
	om_window_go_to_location (window, "/beta/inner/", FALSE);
	EXPECT_EQ (om_list_model_get_n_rows (om_window_get_list_store (window)), n_files);
	om_window_go_to_location (window, "/", FALSE);
	// Going back to the root from a list of 6000 rows checks that the old rows are all dropped.
	EXPECT_EQ (names (window), (Strings { "alpha", "beta", "top.txt" })) << "the files of beta/inner are no rows any more";
}

/* The header's menu for a right click on a column: item labels in order,
 * with the items. */
static std::vector<std::pair<std::string, GtkCheckMenuItem *>>
header_menu (OmWindow *window)
{
	GtkWidget *header = gtk_tree_view_column_get_button (window->priv->view_columns[OM_WINDOW_SORT_BY_TYPE]);
	// The event needs the header button's GDK window, which exists once the button has been
	// realized.
	om_test::run_main_loop_until ([header] { return gtk_widget_get_realized (header); });
	GdkEvent *event = gdk_event_new (GDK_BUTTON_PRESS);
	// Freeing the event also drops a reference to its window, so the event has to be given one of
	// its own.
	event->button.window = GDK_WINDOW (g_object_ref (gtk_widget_get_window (header)));
	event->button.button = GDK_BUTTON_SECONDARY;
	// A real click comes with a pointer device. The made-up event gets the one of the default
	// seat, so code that asks the event for its device finds one.
	gdk_event_set_device (event, gdk_seat_get_pointer (gdk_display_get_default_seat (gdk_display_get_default ())));
	gtk_widget_event (header, event);
	gdk_event_free (event);

	std::vector<std::pair<std::string, GtkCheckMenuItem *>> items;
	// Read after the event has been sent, because the click is what is expected to bring up the
	// menu.
	GtkWidget *menu = window->priv->column_menu;
	EXPECT_NE (menu, nullptr);
	// Google Test's fatal checks need a function that returns nothing. This one returns a value,
	// so it records the failure above and leaves with an empty list.
	if (menu == nullptr)
		return items;
	EXPECT_TRUE (gtk_widget_get_visible (menu));
	GList *children = gtk_container_get_children (GTK_CONTAINER (menu));
	// The labels are copied into strings, but the item pointers stay owned by the menu and must
	// not be used once it has been destroyed.
	for (GList *scan = children; scan != nullptr; scan = scan->next)
		items.emplace_back (gtk_menu_item_get_label (GTK_MENU_ITEM (scan->data)), GTK_CHECK_MENU_ITEM (scan->data));
	g_list_free (children);
	return items;
}

TEST_F (WindowTest, TheListHeaderSwitchesColumnsOnAndOff)
{
	OmWindow *window = open_archive (make_browse_tar ());
	g_autoptr (GSettings) settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Listing");
	GtkTreeViewColumn *type_column = window->priv->view_columns[OM_WINDOW_SORT_BY_TYPE];
	GtkTreeViewColumn *permissions_column = window->priv->view_columns[OM_WINDOW_SORT_BY_PERMISSIONS];

	/* The library engine lists the entries' modes, not their packed sizes or methods. */
	auto items = header_menu (window);
	Strings labels;
	for (const auto &item : items) {
		labels.push_back (item.first);
		EXPECT_EQ (gtk_check_menu_item_get_active (item.second), item.first != "Permissions") << item.first << " on by default";
	}
	EXPECT_EQ (labels, (Strings { "Size", "Type", "Modified", "Permissions" }));
	// The clicks below use items 1 and 3, Type and Permissions, so their number is made sure of
	// first.
	ASSERT_EQ (items.size (), 4u);
	EXPECT_FALSE (gtk_tree_view_column_get_visible (permissions_column));

	gtk_check_menu_item_set_active (items[1].second, FALSE);
	gtk_check_menu_item_set_active (items[3].second, TRUE);
	gtk_menu_popdown (GTK_MENU (window->priv->column_menu));
	EXPECT_FALSE (gtk_tree_view_column_get_visible (type_column));
	EXPECT_TRUE (gtk_tree_view_column_get_visible (permissions_column));
	// In /dir/ the first row is the folder sub and the second the file a.txt, so the two patterns
	// differ in their first letter: "d" for a folder and "-" for a file.
	om_window_go_to_location (window, "/dir/", FALSE);
	const Strings permissions = column_values (window, COLUMN_PERMISSIONS);
	ASSERT_EQ (permissions.size (), 2u);
	// The pattern fixes the form of the text and not its bits, because the modes of newly made
	// files depend on the user's umask. "drwxr-xr-x" fits, and so does "drwx------".
	EXPECT_TRUE (g_regex_match_simple ("^d[r-][w-][x-]([r-][w-][x-]){2}$", permissions[0].c_str (), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT)) << permissions[0];
	EXPECT_TRUE (g_regex_match_simple ("^-[r-][w-][x-]([r-][w-][x-]){2}$", permissions[1].c_str (), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT)) << permissions[1];
	if (settings != nullptr) {
		EXPECT_FALSE (g_settings_get_boolean (settings, "show-type")) << "remembered";
		EXPECT_TRUE (g_settings_get_boolean (settings, "show-permissions")) << "remembered";
	}

	/* A listing with packed sizes and methods offers their columns too. */
	for (guint i = 0; i < window->archive->files->len; i++) {
		// Changes the loaded entries in place to stand in for another kind of listing. The packed
		// size is half the size, 3 for the 7 bytes of top.txt as the division drops the remainder.
		auto fdata = static_cast<FileData *> (g_ptr_array_index (window->archive->files, i));
		fdata->packed_size = fdata->size / 2;
		file_data_set_method (fdata, "Deflate");
	}
	// The window has to go through the entries again to notice the new values. The menu built
	// afterwards then offers Packed Size, Ratio and Method at their places among the others.
	om_window_update_file_list (window, TRUE);
	labels.clear ();
	for (const auto &item : header_menu (window))
		labels.push_back (item.first);
	EXPECT_EQ (labels, (Strings { "Size", "Packed Size", "Ratio", "Type", "Modified", "Permissions", "Method" }));
	gtk_menu_popdown (GTK_MENU (window->priv->column_menu));
	EXPECT_FALSE (gtk_tree_view_column_get_visible (window->priv->view_columns[OM_WINDOW_SORT_BY_METHOD])) << "off until switched on";
	if (settings != nullptr) {
		// The opposite direction to the clicks above: here the setting changes first and the
		// column has to follow.
		g_settings_set_boolean (settings, "show-method", TRUE);
		EXPECT_TRUE (gtk_tree_view_column_get_visible (window->priv->view_columns[OM_WINDOW_SORT_BY_METHOD])) << "follows the setting";
		// The settings outlive this window, so the three keys are put back to their defaults for
		// windows opened later.
		for (const char *key : { "show-type", "show-permissions", "show-method" })
			g_settings_reset (settings, key);
	}
}

TEST_F (WindowTest, TheStatusBarCountsTheFolderAndTheSelection)
{
	OmWindow *window = open_archive (make_browse_tar ());
	// Reads the label anew at each call, since its text changes with the selection, the folder and
	// the closing of the archive.
	auto status = [window] { return std::string (gtk_label_get_text (GTK_LABEL (window->priv->status_label))); };

	EXPECT_EQ (status (), "3 items (" + display_size (3 + 5 + 1 + 7) + ")");
	select_rows (window, { "dir", "top.txt" });
	// The total stays at 16 while the selected part counts dir with all its content: 3 + 5 for dir
	// and 7 for top.txt, 15 in all.
	EXPECT_EQ (status (), "3 items (" + display_size (16) + "), 2 selected (" + display_size (3 + 5 + 7) + ")");
	om_window_go_to_location (window, "/dir/sub/", FALSE);
	EXPECT_EQ (status (), "1 item (" + display_size (5) + ")");
	om_window_archive_close (window);
	EXPECT_EQ (status (), "");
}

TEST_F (WindowTest, EncryptedEntriesCarryALockThatTheThemeHas)
{
	const std::string source = tmp / "src-lock";
	om_test::write_file (source + "/secret.txt", "secret");
	om_test::write_file (source + "/open.txt", "open");
	const std::string archive = tmp / "lock.zip";
	// Two runs of zip on one archive: the first creates it with an encrypted secret.txt, the
	// second adds open.txt without a password. Changing to the source folder keeps the folder's
	// path out of the stored names.
	om_test::run_ok ({ "sh", "-c", "cd '" + source + "' && zip -q -P password '" + archive + "' secret.txt && zip -q '" + archive + "' open.txt" });
	OmWindow *window = open_archive (archive);

	GtkTreeModel *model = GTK_TREE_MODEL (window->priv->list_store);
	GtkTreeIter iter;
	// Keyed by name, so the check does not depend on the order of the rows.
	std::map<std::string, bool> emblems;
	for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
		g_autofree char *name = nullptr;
		g_autoptr (GdkPixbuf) emblem = nullptr;
		// Both values are handed over to the caller, the name as a copy and the picture as a new
		// reference, so both are released after each row. A row without a lock leaves the picture
		// null.
		gtk_tree_model_get (model, &iter, COLUMN_NAME, &name, COLUMN_EMBLEM, &emblem, -1);
		emblems[name] = (emblem != nullptr);
	}
	EXPECT_EQ (emblems, (std::map<std::string, bool> { { "open.txt", false }, { "secret.txt", true } }));
}

/* Failures */

TEST_F (WindowTest, AFileThatCannotBeReadShowsAnErrorAndLeavesTheRecentList)
{
	const struct {
		const char *name;
		const char *primary;
		const char *secondary;  /* NULL: the backend's own words */
	} cases[] = {
		{ "garbage.xyz", "Could not open “garbage.xyz”", "Archive type not supported." },
		/* Taken for tar by its name, refused by the reader. */
		{ "damaged.tar", "An error occurred while loading the archive.", nullptr },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE (c.name);
		const std::string path = tmp / c.name;
		// 64 bytes of value 1 are no valid archive under either name. The two cases fail at
		// different points: one for its type, the other when it is read.
		om_test::write_file (path, std::string (64, '\x01'));
		g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
		g_autofree char *uri = g_file_get_uri (file);
		GtkRecentManager *recent = gtk_recent_manager_get_default ();
		// The file is put on the recent list first. Otherwise its absence after the failure would
		// prove nothing.
		ASSERT_TRUE (gtk_recent_manager_add_item (recent, uri));

		OmWindow *window = new_window ();
		om_window_archive_open (window, file, GTK_WINDOW (window));
		// The error may come up at once or after some work in the loop, and the wait covers both.
		om_test::run_main_loop_until ([] { return find_message_dialog () != nullptr; });

		GtkWidget *dialog = find_message_dialog ();
		ASSERT_NE (dialog, nullptr);
		EXPECT_EQ (dialog_text (dialog), c.primary);
		if (c.secondary != nullptr)
			EXPECT_EQ (dialog_text (dialog, "secondary-text"), c.secondary);
		else
			EXPECT_NE (dialog_text (dialog, "secondary-text"), "");
		EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (dialog)), GTK_WINDOW (window));
		EXPECT_FALSE (gtk_recent_manager_has_item (recent, uri));
		EXPECT_FALSE (om_window_archive_is_present (window));
		EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), "Cofferon");

		gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
		EXPECT_EQ (find_message_dialog (), nullptr);
		// After a failed load there is no archive, so reloading must not start an operation. One
		// that had begun would leave the activity counter above zero.
		g_action_group_activate_action (G_ACTION_GROUP (window), "reload", nullptr);
		EXPECT_EQ (window->priv->activity_ref, 0) << "nothing left to reload";
		gtk_widget_destroy (GTK_WIDGET (window));
	}
}

/* Batch mode */

struct BatchCase {
	// One queue of actions with the outcome expected from it. The text is printed with a failure
	// to tell which case it was.
	const char *description;
	Strings     queue;              /* file names to load, or "CLOSE" */
	// Also decides how an error is told: with the dialog in use a failure is shown to the user,
	// without it the caller gets the failure through "ready".
	bool        progress_dialog;
	// One item per finished load in the order of the queue, the file name followed by "ok" or
	// "failed".
	Strings     loaded;
	std::string error;              /* expected in "ready" or in the error dialog, empty for none */
};

/* A batch that shows its errors goes on with its next archive once the
 * dialog is closed; one that shows none ends with its first failure, which
 * its caller gets at once.  Either tells its first failure at its end. */
TEST_F (WindowTest, ABatchRunsItsActionsInOrderAndTellsItsFirstFailure)
{
	make_tar ("a.tar", { { "a.txt", "a" } });
	make_tar ("b.tar", { { "b.txt", "b" } });
	make_tar ("c.tar", { { "c.txt", "c" } });
	om_test::write_file (tmp / "bad.xyz", std::string (64, '\x01'));

	// missing.qqq and new.tar.gz are never made, the other names exist in the temporary folder.
	// Neither missing file appears among the loads: the first is refused for its type, the second
	// starts a new archive without loading one.
	const BatchCase cases[] = {
		{ "all succeed", { "a.tar", "CLOSE", "b.tar", "CLOSE" }, true, { "a.tar ok", "b.tar ok" }, "" },
		{ "an unreadable archive, reported through ready", { "a.tar", "CLOSE", "bad.xyz", "CLOSE", "c.tar" }, false,
		  { "a.tar ok", "bad.xyz failed" }, "Archive type not supported." },
		{ "an unreadable archive, reported in a dialog", { "a.tar", "CLOSE", "bad.xyz", "CLOSE", "c.tar" }, true,
		  { "a.tar ok", "bad.xyz failed", "c.tar ok" }, "Archive type not supported." },
		{ "a missing file of unknown type", { "missing.qqq", "c.tar" }, false, {}, "Archive type not supported." },
		{ "a missing file of a known type becomes a new archive", { "new.tar.gz", "CLOSE", "c.tar" }, false, { "c.tar ok" }, "" },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		/* Held: a batch may end, and destroy its window, before the start returns. */
		g_autoptr (OmWindow) window = OM_WINDOW (g_object_ref (track (om_window_new ())));
		BatchRun run;
		// Connected before the start, because a short batch can end inside the start call and its
		// signals would be missed.
		watch_batch (window, &run);
		om_window_use_progress_dialog (window, c.progress_dialog);
		om_window_batch_new (window, "Batch");
		for (const auto &item : c.queue) {
			// Each load action is given a new file object together with the function that releases
			// it, so the test keeps no reference of its own.
			if (item == "CLOSE")
				om_window_batch_append_action (window, OM_BATCH_ACTION_CLOSE, nullptr, nullptr);
			else
				om_window_batch_append_action (window, OM_BATCH_ACTION_LOAD, tmp.file (item), g_object_unref);
		}
		om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
		om_window_batch_start (window);
		EXPECT_TRUE (om_window_is_batch_mode (window));
		EXPECT_FALSE (gtk_widget_get_visible (GTK_WIDGET (window)));

		// There are two ways to stop: the batch has ended, or a dialog is waiting for an answer.
		// Waiting for the end alone would never succeed in the case that shows its error.
		om_test::run_main_loop_until ([&] { return run.destroyed || find_message_dialog () != nullptr; });
		if (!run.destroyed) {
			GtkWidget *dialog = find_message_dialog ();
			EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (dialog)), nullptr) << "a batch error has no parent";
			EXPECT_EQ (dialog_text (dialog, "secondary-text"), c.error);
			EXPECT_EQ (run.ready, 0) << "the batch waits for the dialog";
			gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
			// Closing the dialog lets the queue go on, so c.tar is still loaded before the window
			// is destroyed.
			om_test::run_main_loop_until ([&] { return run.destroyed; });
		}
		/* The end of the batch tells how it went, also after the dialog. */
		EXPECT_EQ (run.ready_error, c.error);
		EXPECT_EQ (run.ready, 1);
		EXPECT_EQ (run.loaded, c.loaded);
	}
}

TEST_F (WindowTest, TheEndOfABatchWaitsForAConfirmationDialog)
{
	g_autoptr (OmWindow) window = OM_WINDOW (g_object_ref (track (om_window_new ())));
	BatchRun run;
	watch_batch (window, &run);
	om_window_batch_new (window, "Batch");
	om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
	// The dialog is opened before the batch starts. The queue holds nothing but the final action,
	// which would otherwise end the batch and destroy the window at once.
	om_window_show_confirmation_dialog_with_open_destination (window);
	GtkWidget *dialog = find_message_dialog ();
	ASSERT_NE (dialog, nullptr);
	EXPECT_EQ (dialog_text (dialog), "Extraction completed successfully");

	om_window_batch_start (window);
	EXPECT_FALSE (run.destroyed) << "the dialog still acts on the window";
	EXPECT_EQ (run.ready, 0);

	// No main loop runs between the answer and the checks: the held-back end of the batch has to
	// happen within the response itself.
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
	EXPECT_TRUE (run.destroyed);
	EXPECT_EQ (run.ready, 1);
	EXPECT_EQ (find_message_dialog (), nullptr);
}

/* With --notify each extraction may offer to show its files: closing the
 * first offer must not end the batch before the next archive. */
TEST_F (WindowTest, ANotifiedBatchExtractsEveryArchive)
{
	make_tar ("a.tar", { { "a.txt", "a" } });
	make_tar ("b.tar", { { "b.txt", "b" } });
	om_test::make_dirs (tmp / "out-a");
	om_test::make_dirs (tmp / "out-b");
	Strings answered;
	// Answers dialogs while the loop runs and notes the text of each message dialog. For other
	// dialogs, such as the progress dialog, it gives no response. The casts give both returns the
	// same plain integer type.
	om_test::DialogAnswerer answerer ([&answered] (GtkDialog *dialog) {
		if (!GTK_IS_MESSAGE_DIALOG (dialog))
			return (int) GTK_RESPONSE_NONE;
		answered.push_back (dialog_text (GTK_WIDGET (dialog)));
		return (int) GTK_RESPONSE_CLOSE;
	});

	g_autoptr (OmWindow) window = OM_WINDOW (g_object_ref (track (om_window_new ())));
	BatchRun run;
	watch_batch (window, &run);
	om_window_set_notify (window, TRUE);
	om_window_batch_new (window, "Extract archive");
	// Queues a.tar for out-a and b.tar for out-b. No closing action is added by hand, yet the
	// window is expected to be destroyed once both are done.
	for (const char *name : { "a", "b" }) {
		g_autoptr (GFile) archive = tmp.file (std::string (name) + ".tar");
		g_autoptr (GFile) destination = tmp.file (std::string ("out-") + name);
		om_window_batch__extract (window, archive, destination, TRUE);
	}
	om_window_batch_start (window);
	ASSERT_TRUE (om_test::run_main_loop_until ([&] { return run.destroyed; }));

	EXPECT_EQ (om_test::read_file (tmp / "out-a/a.txt"), "a");
	EXPECT_EQ (om_test::read_file (tmp / "out-b/b.txt"), "b") << "the second archive was extracted too";
	EXPECT_EQ (answered, (Strings { "Extraction completed successfully", "Extraction completed successfully" }));
	EXPECT_EQ (run.ready, 1);
	EXPECT_EQ (run.ready_error, "");
}

/* A long-running instance (the bus service) makes a hidden window per
 * call: what a window builds goes with it, and a window that is never
 * shown builds no popover for its gears menu (the toolkit keeps some of
 * its memory after the window); one shown has the menu. */
TEST_F (WindowTest, AWindowTakesItsMenusWithIt)
{
	// Finds the menu button among the header bar's direct children, or gives null if there is
	// none. The button stays owned by the window.
	auto gears_button = [] (OmWindow *window) -> GtkMenuButton * {
		GtkMenuButton *found = nullptr;
		GList *children = gtk_container_get_children (GTK_CONTAINER (window->priv->headerbar));
		for (GList *scan = children; scan != nullptr; scan = scan->next)
			if (GTK_IS_MENU_BUTTON (scan->data))
				found = GTK_MENU_BUTTON (scan->data);
		g_list_free (children);
		return found;
	};

	// This window is never shown, as in a call to the service.
	OmWindow *hidden = OM_WINDOW (track (om_window_new ()));
	ASSERT_NE (gears_button (hidden), nullptr);
	EXPECT_EQ (gtk_menu_button_get_popover (gears_button (hidden)), nullptr) << "a hidden window builds no popover";
	std::vector<GObject *> built;
	// A menu that was not built is skipped here, so the count below reports it instead of a weak
	// reference being set on null.
	for (GtkWidget *menu : { hidden->priv->file_popup_menu, hidden->priv->folder_popup_menu, hidden->priv->sidebar_folder_popup_menu })
		if (menu != nullptr)
			built.push_back (G_OBJECT (menu));
	ASSERT_EQ (built.size (), 3u);
	built.push_back (G_OBJECT (hidden->priv->accel_group));
	// Counts the objects that are gone. A weak reference does not keep its object alive, it only
	// calls back when the object goes, so three menus and one accelerator group should bring the
	// count to 4.
	int finalized = 0;
	for (GObject *object : built)
		g_object_weak_ref (object, +[] (gpointer data, GObject *) { (*static_cast<int *> (data))++; }, &finalized);
	gtk_widget_destroy (GTK_WIDGET (hidden));
	om_test::run_main_loop_until ([&] { return finalized == 4; }, 5000);
	EXPECT_EQ (finalized, 4) << "the popup menus and the accelerators are gone with the window";

	OmWindow *shown = new_window ();
	gtk_widget_show (GTK_WIDGET (shown));
	// The button is looked at once it is on screen, since the menu is put in place for shown
	// windows only.
	om_test::run_main_loop_until ([&] { return gtk_widget_get_mapped (GTK_WIDGET (gears_button (shown))); }, 5000);
	EXPECT_NE (gtk_menu_button_get_menu_model (gears_button (shown)), nullptr) << "a shown window has its gears menu";
}

TEST_F (WindowTest, StartingAnEmptyQueueDoesNothing)
{
	OmWindow *window = new_window ();
	om_window_batch_new (window, "Nothing");
	om_window_batch_start (window);
	// With no action queued there is nothing to run, so the window must not be left in batch mode,
	// hidden and waiting for an end that would not come.
	EXPECT_FALSE (om_window_is_batch_mode (window));
	EXPECT_TRUE (gtk_widget_get_visible (GTK_WIDGET (window)));
}

/* Progress */

static GtkWidget *
find_visible_dialog_titled (const char *title)
{
	// Looks through all top-level windows for a dialog with this title that is on screen. The
	// visibility has to be checked because a progress dialog can exist while still hidden.
	GtkWidget *found = nullptr;
	GList *toplevels = gtk_window_list_toplevels ();
	for (GList *scan = toplevels; scan != nullptr; scan = scan->next)
		if (GTK_IS_DIALOG (scan->data)
		    && gtk_widget_get_visible (GTK_WIDGET (scan->data))
		    && (g_strcmp0 (gtk_window_get_title (GTK_WINDOW (scan->data)), title) == 0))
			found = GTK_WIDGET (scan->data);
	// The list itself belongs to the caller, the windows in it do not.
	g_list_free (toplevels);
	return found;
}

TEST_F (WindowTest, TheProgressDialogWaitsForSlowWorkButNotInABatch)
{
	const std::string archive = make_browse_tar ();

	/* A quick interactive open ends before the dialog's delay. */
	OmWindow *window = new_window ();
	g_autoptr (GFile) file = g_file_new_for_path (archive.c_str ());
	om_window_archive_open (window, file, GTK_WINDOW (window));
	// The loop has not run since the open began, so the operation is still going on: the dialog
	// has been made, but its delay has not passed.
	ASSERT_NE (window->priv->progress_dialog, nullptr);
	EXPECT_FALSE (gtk_widget_get_visible (window->priv->progress_dialog));
	// A request to close during an operation must not tear down the window under it.
	om_window_close (window);
	EXPECT_FALSE (window->priv->closing) << "closing waits for the operation";
	wait_until_idle (window);
	EXPECT_FALSE (gtk_widget_get_visible (window->priv->progress_dialog));
	EXPECT_EQ (window->priv->progress_timeout, 0u) << "the delayed showing was cancelled";

	OmWindow *batch = track (om_window_new ());
	BatchRun run;
	watch_batch (batch, &run);
	om_window_batch_new (batch, "Batch title");
	// The queue releases the file when it is done with it, and so does the local variable at the
	// end of the test, so the queue gets a reference of its own.
	om_window_batch_append_action (batch, OM_BATCH_ACTION_LOAD, g_object_ref (file), g_object_unref);
	om_window_batch_append_action (batch, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
	om_window_batch_start (batch);
	// Looked for right after the start and without running the loop, which shows that a batch does
	// not use the delay.
	GtkWidget *dialog = find_visible_dialog_titled ("Batch title");
	ASSERT_NE (dialog, nullptr) << "shown at once";
	EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (dialog)), nullptr);
	om_test::run_main_loop_until ([&] { return run.destroyed; });
	EXPECT_EQ (find_visible_dialog_titled ("Batch title"), nullptr) << "gone with the batch";
}

TEST_F (WindowTest, ProgressReportsFeedTheDialog)
{
	OmWindow *window = open_archive (make_browse_tar ());
	open_progress_dialog (window, TRUE);
	OmWindowPrivate *priv = window->priv;
	// Keeps the last values sent with the signal. The fraction starts at -1, which is no valid
	// progress, so a signal that never came cannot pass for a report of 0.
	struct Report {
		double      fraction = -1;
		std::string message;
	} last;
	g_signal_connect (window, "progress", G_CALLBACK (+[] (OmWindow *, double fraction, const char *message, gpointer data) {
		auto report = static_cast<Report *> (data);
		report->fraction = fraction;
		report->message = message != nullptr ? message : "";
	}), &last);

	// The callbacks are called directly, in place of a running archiver, so each report is exact.
	// Leading blanks are cut from the text for both the label and the signal.
	_om_window_archive_message_cb (window->archive, "  file.txt", window);
	EXPECT_STREQ (gtk_label_get_text (GTK_LABEL (priv->pd_message)), "file.txt");
	EXPECT_TRUE (gtk_widget_get_visible (priv->pd_message));
	EXPECT_EQ (last.message, "file.txt");
	_om_window_archive_message_cb (window->archive, "   ", window);
	EXPECT_FALSE (gtk_widget_get_visible (priv->pd_message)) << "blanks hide the message line";

	// Just under the end the bar still shows, and at exactly 1.0 it goes.
	_om_window_archive_progress_cb (window->archive, 0.999, window);
	EXPECT_TRUE (gtk_widget_get_visible (priv->pd_progress_box));
	EXPECT_EQ (last.fraction, 0.999);
	_om_window_archive_progress_cb (window->archive, 1.0, window);
	EXPECT_FALSE (gtk_widget_get_visible (priv->pd_progress_box)) << "done: bar and message go";
	EXPECT_EQ (last.fraction, 1.0);

	/* A backend that counts files: the remaining ones are told. */
	priv->action = OM_ACTION_EXTRACTING_FILES;
	om_archive_progress_set_total_files (window->archive, 3);
	Strings messages;
	// The first round reports before any file is done. The remaining count then falls 3, 2, 1, 0,
	// and at 0 the text turns into a general request to wait.
	for (int done = 0; done <= 3; done++) {
		if (done > 0)
			om_archive_progress_inc_completed_files (window->archive, 1);
		_om_window_archive_progress_cb (window->archive, 0.5, window);
		messages.push_back (gtk_label_get_text (GTK_LABEL (priv->pd_message)));
	}
	EXPECT_EQ (messages, (Strings { "3 items remaining", "2 items remaining", "1 item remaining", "Please wait…" }));
}

TEST_F (WindowTest, ATestThatFindsDamageStatesTheCountAndTheCause)
{
	const std::string source = tmp / "src-damaged";
	om_test::write_file (source + "/a.txt", "hello\n");
	std::string numbers;
	// Writes the numbers 0 to 19999, one per line, 108890 bytes in all. This makes b.txt far
	// larger than the 6 bytes of a.txt, so that the damage falls on its data.
	for (int i = 0; i < 20000; i++)
		numbers += std::to_string (i) + "\n";
	om_test::write_file (source + "/b.txt", numbers);
	const std::string archive = tmp / "damaged.7z";
	om_test::run_ok ({ "sh", "-c", "cd '" + source + "' && 7z a -bd '" + archive + "' a.txt b.txt >/dev/null" });
	OmWindow *window = open_archive (archive);
	// The listing must have worked before the file is spoiled, or the test would be about opening
	// and not about checking.
	ASSERT_TRUE (om_window_archive_is_present (window));

	/* Spoil the packed data, after the listing has read the headers. */
	std::string bytes = om_test::read_file (archive);
	// Flips all bits of every seventh byte from 60 to 193, 20 bytes in all. Flipping guarantees
	// that each of them changes, and the file keeps its length, so the headers stay where they
	// were.
	for (size_t i = 60; i < 200; i += 7)
		bytes[i] = static_cast<char> (bytes[i] ^ 0xff);
	om_test::write_file (archive, bytes);

	om_window_archive_test (window);
	om_test::run_main_loop_until ([] { return find_message_dialog () != nullptr; });
	GtkWidget *dialog = find_message_dialog ();
	ASSERT_NE (dialog, nullptr);
	EXPECT_EQ (dialog_text (dialog), "1 error found");
	EXPECT_EQ (dialog_text (dialog, "secondary-text"), "Data Error : b.txt") << "the archiver's own line, not its banner";
	GtkWidget *expander = om_test::find_widget_of_type (dialog, GTK_TYPE_EXPANDER);
	ASSERT_NE (expander, nullptr) << "the whole output stays at hand";
	// The full output is there but folded away, so the short cause is what the user sees first.
	EXPECT_FALSE (gtk_expander_get_expanded (GTK_EXPANDER (expander)));
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
}

/* Real outputs: the cause is the archiver's line, not its banner, on
 * whichever stream the archiver wrote it (other: the standard output, when
 * the shown output is the error output). */
TEST_F (WindowTest, TheCauseOfAFailureIsTheArchiversErrorLine)
{
	// Each case gives the lines of the two streams, the cause to be picked and the number of
	// errors. Of two "ERROR:" lines the first gives the cause and both are counted. A line that
	// tells the reason wins over an earlier one that does not, as with tar on a full disk. The
	// count stays 0 for the archivers other than 7z.
	const struct {
		const char *archiver;
		Strings     output;
		Strings     other;
		const char *cause;  /* nullptr: none found */
		int         errors;
	} cases[] = {
		{ "7z, truncated", { "ERROR: t.7z", "t.7z", "Open ERROR: Cannot open the file as [7z] archive", "", "", "ERRORS:", "Unexpected end of archive" },
		  {}, "Unexpected end of archive", 1 },
		{ "7z, damaged data", { "ERROR: Data Error : b.txt" }, {}, "Data Error : b.txt", 1 },
		{ "7z, two damaged files", { "ERROR: Data Error : a.txt", "ERROR: Data Error : b.txt" }, {}, "Data Error : a.txt", 2 },
		{ "7z, wrong password", { "ERROR: Data Error in encrypted file. Wrong password? : a.txt" }, {}, "Data Error in encrypted file. Wrong password? : a.txt", 1 },
		{ "7z, damaged data, a listed name that reads like a cause", { "ERROR: Data Error : b.txt" }, { "- invalid.txt" }, "Data Error : b.txt", 1 },
		{ "tar, truncated", { "tar: Unexpected EOF in archive", "tar: Error is not recoverable: exiting now" }, {}, "tar: Unexpected EOF in archive", 0 },
		{ "zip, disk full", { "  adding: big.bin", "zip I/O error: No space left on device", "zip error: Output file write failure (write error on zip file)" },
		  {}, "No space left on device", 0 },
		{ "zip, disk full, a warning on the error output",
		  { "zip warning: could not open for reading: gone.txt" },
		  { "  adding: big.bin", "zip I/O error: No space left on device", "zip error: Output file write failure (write error on zip file)" },
		  "No space left on device", 0 },
		{ "zip, a file it cannot read", { "\tzip warning: could not open for reading: unread.txt", "\tzip warning: Not all files were readable",
		  "  files/entries read:  1 (4 bytes)  skipped:  1 (0 bytes)" }, {}, "could not open for reading: unread.txt", 0 },
		{ "arj, disk full", { "Extracting big.bin  to o/big.bin   0%   1%", "Error (25): Inappropriate ioctl for device", "", "Can't write file. Disk full?" },
		  {}, "Can't write file. Disk full?", 0 },
		{ "arj, damaged data", { "ARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia.", "", "Processing archive: bad.arj",
					 "Extracting data.txt                    CRC error!", "Extracting small.txt                   OK",
					 "     1 file(s)", "", "Found     1 error(s)!" },
		  {}, "Extracting data.txt                    CRC error!", 0 },
		{ "unzip, disk full", { "", "o/big.bin:  write error (disk full?).  Continue? (y/n/^C) ", "warning:  o/big.bin is probably truncated" },
		  { "Archive:  a.zip", "  inflating: o/big.bin" }, "o/big.bin:  write error (disk full?).  Continue? (y/n/^C)", 0 },
		{ "7z, disk full", { "", "", "System ERROR:", "errno=28 : No space left on device" }, { "Extracting archive: a.7z" },
		  "errno=28 : No space left on device", 0 },
		{ "tar, disk full", { "tar: big.bin: Wrote only 512 of 10240 bytes", "tar: small.txt: Cannot write: No space left on device" }, {},
		  "tar: small.txt: Cannot write: No space left on device", 0 },
		{ "cpio, disk full", { "cpio: write error: No space left on device" }, {}, "No space left on device", 0 },
		{ "ar, disk full", { "ar: big.bin: No space left on device" }, {}, "ar: big.bin: No space left on device", 0 },
		{ "nothing said", { "Everything is Ok" }, {}, nullptr, 0 },
	};
	for (const auto &c : cases) {
		// The list borrows the characters of the strings in the table, which live longer than the
		// call. That is why freeing the links alone is enough afterwards.
		GList *output = nullptr;
		for (const auto &line : c.output)
			output = g_list_append (output, const_cast<char *> (line.c_str ()));
		GList *other = nullptr;
		for (const auto &line : c.other)
			other = g_list_append (other, const_cast<char *> (line.c_str ()));
		// Starts at -1, so a call that never sets the count would not pass for one that found 0
		// errors.
		int errors = -1;
		g_autofree char *cause = _om_window_error_cause_from_output (output, other, &errors);
		g_list_free (output);
		g_list_free (other);
		// This comparison takes two null pointers as equal, which the last case needs, where no
		// cause is found.
		EXPECT_STREQ (cause, c.cause) << c.archiver;
		EXPECT_EQ (errors, c.errors) << c.archiver;
	}
}

} // namespace

namespace {

/* The "win." actions named anywhere in a menu model, submenus and sections included. */
void
collect_window_actions (GMenuModel *model,
			std::vector<std::string> &names)
{
	for (int i = 0; i < g_menu_model_get_n_items (model); i++) {
		g_autofree char *action = nullptr;
		// The prefix is tested only after the lookup has succeeded, since separators, sections and
		// submenus need not have an action. It is cut off because the window's action map knows
		// the bare names: "win.find" is kept as "find".
		if (g_menu_model_get_item_attribute (model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action) && g_str_has_prefix (action, "win."))
			names.emplace_back (action + strlen ("win."));
		// Sections and submenus hang on an item as links to further models. Each linked model is
		// walked the same way and adds to the same list, so the depth of nesting does not matter.
		g_autoptr (GMenuLinkIter) links = g_menu_model_iterate_item_links (model, i);
		while (g_menu_link_iter_next (links)) {
			// The iterator gives a new reference each time, which is dropped after the nested
			// walk.
			g_autoptr (GMenuModel) linked = g_menu_link_iter_get_value (links);
			collect_window_actions (linked, names);
		}
	}
}

TEST_F (WindowTest, EveryMenuEntryNamesAnActionOfTheWindow)
{
	// No archive is opened: the actions have to exist in a new window already, even if some of
	// them are disabled.
	OmWindow *window = new_window ();
	const struct {
		const char *resource;
		const char *menu_id;
	} menus[] = {
		{ "app-menubar.ui", "app-menubar" },
		{ "gears-menu.ui", "menu" },
		{ "menus.ui", "file-popup" },
		{ "menus.ui", "folder-popup" },
		{ "menus.ui", "sidebar-popup" },
	};
	for (const auto &menu : menus) {
		g_autofree char *path = g_strconcat ("/org/tenvo/Ombrix/ui/", menu.resource, nullptr);
		g_autoptr (GtkBuilder) builder = gtk_builder_new_from_resource (path);
		// The model belongs to the builder, so it is used only while the builder of this round is
		// alive. A wrong id gives null, which the next check catches.
		GMenuModel *model = G_MENU_MODEL (gtk_builder_get_object (builder, menu.menu_id));
		ASSERT_NE (model, nullptr) << menu.resource << " " << menu.menu_id;
		std::vector<std::string> names;
		collect_window_actions (model, names);
		// Without this check a menu in which no action was found would pass, as the loop below
		// would have nothing to test.
		EXPECT_FALSE (names.empty ()) << menu.menu_id;
		for (const auto &name : names)
			EXPECT_NE (g_action_map_lookup_action (G_ACTION_MAP (window), name.c_str ()), nullptr)
				<< menu.menu_id << " names win." << name;
	}
}

} // namespace
