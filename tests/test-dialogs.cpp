/*
 * Runs the file selector, the new-archive dialog, the password dialogs and the batch-add dialog on
 * a real display and checks what the user would see and what the program gets back. One
 * environment prepares the display, application and registry for the whole run; without a display
 * the tests skip themselves. Fixtures build a dialog, set its widgets by their ids and then read
 * the result. Messages that would block are answered by a hook from the main loop, and the
 * teardown destroys the dialogs and windows left open, as later lookups go through the toplevels
 * of the process.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include "dlg-ask-password.h"
#include "dlg-batch-add.h"
#include "dlg-password.h"
#include "glib-utils.h"
#include "om-command-rar.h"
#include "om-command-unarchiver.h"
#include "om-file-selector-dialog.h"
#include "om-init.h"
#include "om-new-archive-dialog.h"
#include "om-window-private.h"
#include "om-window.h"
#include "test-support.h"
#include "window-test-support.h"

namespace {

using Strings = std::vector<std::string>;

/* A widget of the dialog by its id in the UI definition. */
GtkWidget *
widget_by_id (GtkWidget  *dialog,
	      const char *id)
{
	// A missing id is reported without ending the test, and the caller gets null.
	GtkWidget *widget = om_test::find_widget_by_name (dialog, id);
	EXPECT_NE (widget, nullptr) << "no widget " << id;
	return widget;
}

std::string
message_property (GtkWidget  *dialog,
		  const char *name)
{
	// g_object_get returns a copy that is freed here; a property that is not set comes back as an
	// empty string, so texts can be compared without a null check.
	g_autofree char *text = nullptr;
	g_object_get (dialog, name, &text, nullptr);
	return (text != nullptr) ? text : "";
}

/* Answers every message dialog shown while it lives, in order, from the main
 * loop (also from the nested loop of a modal run), and records its texts. */
class MessageAnswerer {
public:
	struct Message {
		std::string text;
		std::string secondary_text;
	};

	// The responses are used up one per message, in the order shown. A message beyond the last
	// one, or any message when none are given, is answered with GTK_RESPONSE_CLOSE.
	explicit MessageAnswerer (std::deque<int> responses = {})
		: responses_ (std::move (responses))
	{
		// The hook is called for "show" on widgets of every class and has this object as its data.
		// It therefore has to be removed in the destructor, and the object must keep its address.
		hook_id_ = g_signal_add_emission_hook (g_signal_lookup ("show", GTK_TYPE_WIDGET), 0, on_show, this, nullptr);
	}
	~MessageAnswerer () { g_signal_remove_emission_hook (g_signal_lookup ("show", GTK_TYPE_WIDGET), hook_id_); }
	MessageAnswerer (const MessageAnswerer &) = delete;
	MessageAnswerer &operator= (const MessageAnswerer &) = delete;

	const std::vector<Message> &messages () const { return messages_; }
	std::string
	texts () const
	{
		// Used in failure output: one line per message, the primary and the secondary text with a
		// slash between them.
		std::string result;
		for (const auto &message : messages_)
			result += message.text + " / " + message.secondary_text + "\n";
		return result;
	}

private:
	// What travels from the hook to the idle callback. It does not point to the answerer, so an
	// answer still pending is delivered even after the answerer has gone.
	struct Answer {
		GtkDialog *dialog;
		int        response;
	};

	static gboolean
	on_show (GSignalInvocationHint *, guint, const GValue *params, gpointer data)
	{
		auto self = static_cast<MessageAnswerer *> (data);
		GObject *widget = G_OBJECT (g_value_get_object (&params[0]));
		// TRUE in both returns keeps the hook installed; FALSE would end it with the first widget
		// shown.
		if (!GTK_IS_MESSAGE_DIALOG (widget))
			return TRUE;

		// The texts are copied while the dialog is being shown, because after the response it may
		// no longer exist.
		self->messages_.push_back ({ message_property (GTK_WIDGET (widget), "text"),
					     message_property (GTK_WIDGET (widget), "secondary-text") });
		int response = GTK_RESPONSE_CLOSE;
		if (!self->responses_.empty ()) {
			response = self->responses_.front ();
			self->responses_.pop_front ();
		}
		// The reference keeps the dialog valid until the idle callback has run. The destroy
		// notification below releases it together with the memory, also if the source is removed
		// without having run.
		Answer *answer = g_new (Answer, 1);
		*answer = { GTK_DIALOG (g_object_ref (widget)), response };
		g_idle_add_full (G_PRIORITY_DEFAULT_IDLE, +[] (gpointer data) -> gboolean {
			auto answer = static_cast<Answer *> (data);
			gtk_dialog_response (answer->dialog, answer->response);
			return G_SOURCE_REMOVE;
		}, answer, +[] (gpointer data) {
			auto answer = static_cast<Answer *> (data);
			g_object_unref (answer->dialog);
			g_free (answer);
		});
		return TRUE;
	}

	std::deque<int>      responses_;
	std::vector<Message> messages_;
	gulong               hook_id_ = 0;
};

/* One display, application and registry for the whole program. */
class DialogEnvironment : public ::testing::Environment {
public:
	// The folders are redirected before GTK starts, so nothing reads the user's own. Without a
	// display the function returns with application_ still null; the tests then skip, and TearDown
	// copes with the null pointer.
	void
	SetUp () override
	{
		/* Keep bookmarks, recent files and settings out of the user's folders. */
		g_autofree char *home = g_dir_make_tmp ("ombrix-dialogs-home-XXXXXX", nullptr);
		home_dir_ = home;
		for (const char *variable : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
			g_setenv (variable, home, TRUE);
		if (!gtk_init_check (nullptr, nullptr))
			return;
		application_ = gtk_application_new ("org.tenvo.Ombrix.Test.Dialogs", G_APPLICATION_NON_UNIQUE);
		g_autoptr (GError) error = nullptr;
		ASSERT_TRUE (g_application_register (G_APPLICATION (application_), nullptr, &error)) << error->message;
		initialize_data ();
	}

	void
	TearDown () override
	{
		g_clear_object (&application_);
		om_test::run_program ({ "rm", "-rf", home_dir_ });
	}

private:
	std::string     home_dir_;
	GtkApplication *application_ = nullptr;
};

// Registered while static objects are set up, which is before the tests run. The framework takes
// ownership of the environment and deletes it, hence the release.
[[maybe_unused]] ::testing::Environment *const dialog_environment =
	::testing::AddGlobalTestEnvironment (std::make_unique<DialogEnvironment> ().release ());

/* Every test here drives real dialogs on a display (Xvfb under the test runner). */
class DialogTest : public OmTest {
protected:
	void
	SetUp () override
	{
		// The skip returns from this function only. A derived SetUp goes on after calling it and
		// must ask IsSkipped before it touches GTK.
		if (gdk_display_get_default () == nullptr)
			GTEST_SKIP () << "no display: run the tests under xvfb-run";
	}

	// The lookups of dialogs go through the toplevels of the whole process, so one left open by a
	// test could be mistaken for a dialog of the next. The loop afterwards runs what is already
	// due without waiting for more.
	void
	TearDown () override
	{
		GList *toplevels = gtk_window_list_toplevels ();
		for (GList *scan = toplevels; scan != nullptr; scan = scan->next)
			if (GTK_IS_DIALOG (scan->data) || OM_IS_WINDOW (scan->data))
				gtk_widget_destroy (GTK_WIDGET (scan->data));
		g_list_free (toplevels);
		while (g_main_context_iteration (nullptr, FALSE))
			;
	}
};

/* -- File selector -- */

class FileSelectorTest : public DialogTest {
protected:
	void
	SetUp () override
	{
		DialogTest::SetUp ();
		// Without this check the dialog would be built although the base class found no display.
		if (IsSkipped ())
			return;
		dialog = om_file_selector_dialog_new ("Add Files", nullptr);
		// The test adds the answer buttons itself; ok_sensitive later finds the second one by its
		// response.
		gtk_dialog_add_button (GTK_DIALOG (dialog), "_Cancel", GTK_RESPONSE_CANCEL);
		gtk_dialog_add_button (GTK_DIALOG (dialog), "_Add", GTK_RESPONSE_OK);
		gtk_widget_show (dialog);
		// The model is fetched once and reused by the helpers and by the sorting test, so they all
		// look at the same rows.
		store = GTK_TREE_MODEL (gtk_tree_view_get_model (GTK_TREE_VIEW (widget_by_id (dialog, "files_treeview"))));
	}

	OmFileSelectorDialog *selector () const { return OM_FILE_SELECTOR_DIALOG (dialog); }

	void
	list_folder (const std::string &path)
	{
		g_autoptr (GFile) folder = g_file_new_for_path (path.c_str ());
		om_file_selector_dialog_set_current_folder (selector (), folder);
		wait_for_folder (path);
	}

	/* The listing of path has been shown. */
	void
	wait_for_folder (const std::string &path)
	{
		// Waits for both the right folder and at least one row, since the folder may be set before
		// its rows arrive. An empty folder never meets the condition, so the tests list folders
		// that have visible content.
		om_test::run_main_loop_until ([this, &path] {
			g_autoptr (GFile) current = om_file_selector_dialog_get_current_folder (selector ());
			g_autofree char *current_path = (current != nullptr) ? g_file_get_path (current) : nullptr;
			return (current_path != nullptr) && (path == current_path) && (gtk_tree_model_iter_n_children (store, nullptr) > 0);
		});
	}

	Strings
	column (int column_id) const
	{
		Strings values;
		GtkTreeIter iter;
		// Works for the columns that hold text. The rows come in the order the model shows them,
		// so the result also checks the sorting.
		if (gtk_tree_model_get_iter_first (store, &iter)) {
			do {
				g_autofree char *value = nullptr;
				gtk_tree_model_get (store, &iter, column_id, &value, -1);
				values.push_back (value);
			}
			while (gtk_tree_model_iter_next (store, &iter));
		}
		return values;
	}

	Strings names () const { return column (FILE_LIST_COLUMN_NAME); }

	Strings
	selected_names () const
	{
		Strings result;
		// The list and the references in it belong to the caller, so both are released after the
		// names are taken.
		GList *files = om_file_selector_dialog_get_selected_files (selector ());
		for (GList *scan = files; scan != nullptr; scan = scan->next) {
			g_autofree char *name = g_file_get_basename (G_FILE (scan->data));
			result.push_back (name);
		}
		_g_object_list_unref (files);
		return result;
	}

	void
	toggle (const std::string &name)
	{
		// Finds the row by its name, then emits the signal a click on its tick box would cause.
		// The rows form a flat list, so the row number is also the tree path: the third row is
		// "2".
		const Strings rows = names ();
		for (size_t i = 0; i < rows.size (); i++) {
			if (rows[i] == name) {
				GtkTreeViewColumn *name_column = gtk_tree_view_get_column (GTK_TREE_VIEW (widget_by_id (dialog, "files_treeview")), 0);
				GList *cells = gtk_cell_layout_get_cells (GTK_CELL_LAYOUT (name_column));
				EXPECT_TRUE (GTK_IS_CELL_RENDERER_TOGGLE (cells->data)) << "the tick box comes first";
				g_signal_emit_by_name (cells->data, "toggled", std::to_string (i).c_str ());
				// Frees the list alone; the cell renderers belong to the column.
				g_list_free (cells);
				return;
			}
		}
		ADD_FAILURE () << "no row " << name;
	}

	bool
	ok_sensitive () const
	{
		return gtk_widget_get_sensitive (gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK));
	}

	GtkWidget *
	menu_item (const char *id) const
	{
		// This list belongs to GTK and must not be freed. The menu is not inside the dialog's
		// widget tree, so its items are looked up from the menu itself.
		GList *menus = gtk_menu_get_for_attach_widget (widget_by_id (dialog, "files_treeview"));
		EXPECT_NE (menus, nullptr) << "the pop-up menu is attached to the list";
		return (menus != nullptr) ? widget_by_id (GTK_WIDGET (menus->data), id) : nullptr;
	}

	void
	make_sample_folder ()
	{
		// The two visible files are 3 and 10 bytes long and are written in the reverse of their
		// name order, so the expected listing does not follow from the order of creation.
		om_test::make_dirs (tmp / "docs/sub");
		om_test::write_file (tmp / "docs/b.txt", "bbb");
		om_test::write_file (tmp / "docs/a.txt", "aaaaaaaaaa");
		om_test::write_file (tmp / "docs/.hidden", "h");
	}

	GtkWidget    *dialog = nullptr;
	GtkTreeModel *store = nullptr;
};

TEST_F (FileSelectorTest, ListsTicksAndShowsHiddenFilesKeepingTheTicks)
{
	make_sample_folder ();
	list_folder (tmp / "docs");

	EXPECT_EQ (names (), (Strings { "sub", "a.txt", "b.txt" })) << "folders first, hidden files left out";
	// The folder has an empty size text; the other two are the lengths of the strings written by
	// make_sample_folder.
	EXPECT_EQ (column (FILE_LIST_COLUMN_SIZE), (Strings { "", "10 bytes", "3 bytes" }));
	EXPECT_EQ (gtk_entry_get_text (GTK_ENTRY (widget_by_id (dialog, "location_entry"))), tmp / "docs");
	EXPECT_FALSE (ok_sensitive ()) << "nothing ticked";

	toggle ("b.txt");
	EXPECT_TRUE (ok_sensitive ());
	EXPECT_EQ (selected_names (), (Strings { "b.txt" }));

	// Changing the item starts a new listing. It is complete at four rows, the three shown before
	// plus the hidden file.
	gtk_check_menu_item_set_active (GTK_CHECK_MENU_ITEM (menu_item ("show_hidden_files_menuitem")), TRUE);
	om_test::run_main_loop_until ([this] { return names ().size () == 4; });
	EXPECT_EQ (names (), (Strings { "sub", ".hidden", "a.txt", "b.txt" }));
	EXPECT_EQ (selected_names (), (Strings { "b.txt" })) << "the tick survives the new listing";
	EXPECT_TRUE (ok_sensitive ());

	// The ticks now cover the folder and the hidden file too, and taking them all away must
	// disable the OK button again.
	gtk_menu_item_activate (GTK_MENU_ITEM (menu_item ("select_all_menuitem")));
	EXPECT_EQ (selected_names (), (Strings { "sub", ".hidden", "a.txt", "b.txt" }));
	gtk_menu_item_activate (GTK_MENU_ITEM (menu_item ("unselect_all_menuitem")));
	EXPECT_EQ (selected_names (), Strings {});
	EXPECT_FALSE (ok_sensitive ());

	toggle ("a.txt");
	toggle ("a.txt");
	EXPECT_FALSE (ok_sensitive ()) << "a tick taken back";

	// Hiding unmaps the dialog, and that is when it stores its settings. Where the schema is not
	// installed this part is left out.
	gtk_widget_hide (dialog);
	g_autoptr (GSettings) settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.FileSelector");
	if (settings != nullptr) {
		EXPECT_TRUE (g_settings_get_boolean (settings, "show-hidden")) << "stored when unmapped";
		int width, height;
		g_settings_get (settings, "window-size", "(ii)", &width, &height);
		EXPECT_GT (width, 0);
		EXPECT_GT (height, 0);
		// Put back to the defaults, because the settings outlive this dialog and hidden files
		// would otherwise show up in the tests that follow.
		g_settings_reset (settings, "show-hidden");
		g_settings_reset (settings, "window-size");
		g_settings_reset (settings, "sidebar-size");
	}
}

// The files are chosen so that the orders differ: by name big, mid, small; by size small, mid, big
// with 1, 10 and 100 bytes; by time big, mid, small from the 1st to the 3rd of January.
TEST_F (FileSelectorTest, SortsFoldersFirstInEitherDirection)
{
	const struct {
		const char *file;
		int size;
		const char *mtime;
	} files[] = {
		{ "small", 1, "2020-01-03 10:00" },
		{ "big", 100, "2020-01-01 10:00" },
		{ "mid", 10, "2020-01-02 10:00" },
	};
	for (const auto &f : files) {
		om_test::write_file (tmp / ("list/" + std::string (f.file)), std::string (f.size, 'x'));
		om_test::run_ok ({ "touch", "-d", f.mtime, tmp / ("list/" + std::string (f.file)) });
	}
	om_test::make_dirs (tmp / "list/zdir");
	om_test::make_dirs (tmp / "list/adir");
	// The folder that is first by name gets the later time, so sorting by time has to turn the two
	// round: zdir comes first when ascending. By size the folders keep their name order in both
	// directions.
	om_test::run_ok ({ "touch", "-d", "2020-01-05 10:00", tmp / "list/adir" });
	om_test::run_ok ({ "touch", "-d", "2020-01-04 10:00", tmp / "list/zdir" });
	list_folder (tmp / "list");

	const struct {
		int column;
		GtkSortType order;
		Strings expected;
	} cases[] = {
		{ FILE_LIST_COLUMN_NAME, GTK_SORT_ASCENDING, { "adir", "zdir", "big", "mid", "small" } },
		{ FILE_LIST_COLUMN_NAME, GTK_SORT_DESCENDING, { "zdir", "adir", "small", "mid", "big" } },
		{ FILE_LIST_COLUMN_SIZE, GTK_SORT_ASCENDING, { "adir", "zdir", "small", "mid", "big" } },
		{ FILE_LIST_COLUMN_SIZE, GTK_SORT_DESCENDING, { "adir", "zdir", "big", "mid", "small" } },
		{ FILE_LIST_COLUMN_MODIFIED, GTK_SORT_ASCENDING, { "zdir", "adir", "big", "mid", "small" } },
		{ FILE_LIST_COLUMN_MODIFIED, GTK_SORT_DESCENDING, { "adir", "zdir", "small", "mid", "big" } },
	};
	for (const auto &c : cases) {
		// The model sorts at once when the column is set, so the names can be read without running
		// the main loop.
		gtk_tree_sortable_set_sort_column_id (GTK_TREE_SORTABLE (store), c.column, c.order);
		EXPECT_EQ (names (), c.expected) << "column " << c.column << ", order " << c.order;
	}

	/* The order of the rows is the order of the selection. */
	gtk_menu_item_activate (GTK_MENU_ITEM (menu_item ("select_all_menuitem")));
	// The order left by the last case above, by time and descending.
	EXPECT_EQ (selected_names (), (Strings { "adir", "zdir", "small", "mid", "big" }));
}

TEST_F (FileSelectorTest, ShowsTheTimeForTodayAndTheDateBefore)
{
	om_test::write_file (tmp / "times/today", "t");
	om_test::write_file (tmp / "times/old", "o");
	// This file gets a date long past, while the other keeps the time at which it was just
	// written.
	om_test::run_ok ({ "touch", "-d", "2001-02-03 04:05:06", tmp / "times/old" });
	list_folder (tmp / "times");

	// Builds the expected text from the file's real modification time in the local zone. The
	// formats %x and %X follow the locale, so a fixed string would hold on some systems only.
	auto expected_text = [this] (const char *name, const char *format) {
		GStatBuf buf;
		EXPECT_EQ (g_stat ((tmp / ("times/" + std::string (name))).c_str (), &buf), 0);
		g_autoptr (GDateTime) time = g_date_time_new_from_unix_local (buf.st_mtime);
		g_autofree char *text = g_date_time_format (time, format);
		return std::string (text);
	};
	EXPECT_EQ (names (), (Strings { "old", "today" }));
	EXPECT_EQ (column (FILE_LIST_COLUMN_MODIFIED), (Strings { expected_text ("old", "%x"), expected_text ("today", "%X") }));
}

TEST_F (FileSelectorTest, SelectedFilesComeFromTheFolderOfTheFirst)
{
	for (const char *path : { "one/a", "one/b", "one/c", "two/d" })
		om_test::write_file (tmp / path, path);
	GList *files = nullptr;
	// The first file is in "one", so that folder is shown and "two/d" is dropped.
	for (const char *path : { "one/c", "two/d", "one/a" })
		files = g_list_append (files, tmp.file (path));

	om_file_selector_dialog_set_selected_files (selector (), files);
	wait_for_folder (tmp / "one");
	_g_object_list_unref (files);

	EXPECT_EQ (names (), (Strings { "a", "b", "c" }));
	// In the order of the rows and not in the order given, which was c before a; b is listed but
	// not ticked.
	EXPECT_EQ (selected_names (), (Strings { "a", "c" }));
	EXPECT_TRUE (ok_sensitive ());
}

TEST_F (FileSelectorTest, NavigatesIntoFoldersUpAndThroughThePlaces)
{
	make_sample_folder ();
	om_test::write_file (tmp / "docs/sub/inner.txt", "i");
	om_test::write_file (tmp / "elsewhere/x", "x");
	list_folder (tmp / "docs");

	GtkTreeView *tree_view = GTK_TREE_VIEW (widget_by_id (dialog, "files_treeview"));
	// Row 1 is a.txt and row 0 is the folder "sub", because folders come first.
	g_autoptr (GtkTreePath) file_row = gtk_tree_path_new_from_string ("1");
	gtk_tree_view_row_activated (tree_view, file_row, gtk_tree_view_get_column (tree_view, 0));
	// Gives a listing started by mistake the chance to run before the names are compared.
	while (g_main_context_iteration (nullptr, FALSE))
		;
	EXPECT_EQ (names (), (Strings { "sub", "a.txt", "b.txt" })) << "activating a file does nothing";

	g_autoptr (GtkTreePath) folder_row = gtk_tree_path_new_from_string ("0");
	gtk_tree_view_row_activated (tree_view, folder_row, gtk_tree_view_get_column (tree_view, 0));
	wait_for_folder (tmp / "docs/sub");
	EXPECT_EQ (names (), (Strings { "inner.txt" }));

	gtk_button_clicked (GTK_BUTTON (widget_by_id (dialog, "go_up_button")));
	wait_for_folder (tmp / "docs");
	EXPECT_EQ (names (), (Strings { "sub", "a.txt", "b.txt" }));

	g_autoptr (GFile) place = tmp.file ("elsewhere");
	// Emits the sidebar's own signal, as a click on a place would, so no real bookmark is needed.
	g_signal_emit_by_name (widget_by_id (dialog, "places_sidebar"), "open-location", place, 0);
	wait_for_folder (tmp / "elsewhere");
	EXPECT_EQ (names (), (Strings { "x" }));
}

TEST_F (FileSelectorTest, ATypedLocationShowsTheFolderOrTicksTheFile)
{
	make_sample_folder ();
	om_test::write_file (tmp / "elsewhere/x", "x");
	list_folder (tmp / "elsewhere");
	GtkWidget *entry = widget_by_id (dialog, "location_entry");
	EXPECT_TRUE (gtk_editable_get_editable (GTK_EDITABLE (entry)));

	/* "/" typed in the list starts a location, as in the toolkit's choosers. */
	gtk_widget_grab_focus (widget_by_id (dialog, "files_treeview"));
	GdkEvent *event = gdk_event_new (GDK_KEY_PRESS);
	// The event needs a reference of its own to the window, since gdk_event_free gives one up.
	event->key.window = GDK_WINDOW (g_object_ref (gtk_widget_get_window (dialog)));
	event->key.keyval = GDK_KEY_slash;
	gtk_widget_event (dialog, event);
	gdk_event_free (event);
	EXPECT_EQ (gtk_window_get_focus (GTK_WINDOW (dialog)), entry);
	EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (entry)), "/");

	// An absolute path to a folder lists it and ticks nothing, unlike the path to a file further
	// down.
	gtk_entry_set_text (GTK_ENTRY (entry), (tmp / "docs").c_str ());
	g_signal_emit_by_name (entry, "activate");
	wait_for_folder (tmp / "docs");
	EXPECT_EQ (names (), (Strings { "sub", "a.txt", "b.txt" }));
	EXPECT_EQ (selected_names (), Strings {});

	// Taken from docs this leads to elsewhere/x: the folder "elsewhere" is listed and x is ticked.
	gtk_entry_set_text (GTK_ENTRY (entry), "../elsewhere/x");  /* from the folder shown */
	g_signal_emit_by_name (entry, "activate");
	wait_for_folder (tmp / "elsewhere");
	EXPECT_EQ (selected_names (), (Strings { "x" })) << "a typed file comes up ticked";

	gtk_entry_set_text (GTK_ENTRY (entry), (tmp / "nowhere").c_str ());
	g_signal_emit_by_name (entry, "activate");
	// Checked right after the activation, without running the main loop, so a location that does
	// not exist has to be noticed at once and not by a failed listing.
	EXPECT_STREQ (gtk_entry_get_icon_name (GTK_ENTRY (entry), GTK_ENTRY_ICON_SECONDARY), "dialog-warning-symbolic");
	EXPECT_EQ (names (), (Strings { "x" })) << "the folder stays";
}

TEST_F (FileSelectorTest, RightClickOpensTheMenu)
{
	make_sample_folder ();
	list_folder (tmp / "docs");

	GtkWidget *tree_view = widget_by_id (dialog, "files_treeview");
	GdkEvent *event = gdk_event_new (GDK_BUTTON_PRESS);
	// The tree view takes clicks on its rows from the bin window, and the coordinates below count
	// from that window's corner. The reference is the one gdk_event_free drops.
	event->button.window = GDK_WINDOW (g_object_ref (gtk_tree_view_get_bin_window (GTK_TREE_VIEW (tree_view))));
	event->button.button = 3;
	event->button.x = 10;
	event->button.y = 5;
	gdk_event_set_device (event, gdk_seat_get_pointer (gdk_display_get_default_seat (gdk_display_get_default ())));
	gboolean handled = FALSE;
	// The handler's return value lands in handled; TRUE stops the tree view's own treatment of the
	// click.
	g_signal_emit_by_name (tree_view, "button-press-event", event, &handled);
	gdk_event_free (event);

	EXPECT_TRUE (handled) << "the click is consumed";
	GList *menus = gtk_menu_get_for_attach_widget (tree_view);
	ASSERT_NE (menus, nullptr);
	GtkWidget *menu = GTK_WIDGET (menus->data);
	EXPECT_TRUE (gtk_widget_get_visible (menu));
	// Closed again so that an open menu does not hold on to the pointer while the dialog is torn
	// down.
	gtk_menu_popdown (GTK_MENU (menu));
	EXPECT_EQ (selected_names (), Strings {}) << "the click ticks nothing";
}

TEST_F (FileSelectorTest, AFolderThatCannotBeReadIsReportedAndLeavesTheListEmpty)
{
	make_sample_folder ();
	list_folder (tmp / "docs");

	// Created before the folder is set, so that its hook is in place by the time the message
	// appears.
	MessageAnswerer answerer;
	g_autoptr (GFile) missing = tmp.file ("missing");
	om_file_selector_dialog_set_current_folder (selector (), missing);
	// Waits for the message and not for the folder: list_folder would wait for rows, and here none
	// will come.
	om_test::run_main_loop_until ([&answerer] { return !answerer.messages ().empty (); });

	ASSERT_EQ (answerer.messages ().size (), 1u);
	EXPECT_EQ (answerer.messages ()[0].text, "Could not load the location");
	// Looks for a part of the text, as the whole of it also depends on the path and on the error
	// reported by the system.
	EXPECT_NE (answerer.messages ()[0].secondary_text.find ("No such file"), std::string::npos) << answerer.texts ();
	EXPECT_EQ (names (), Strings {});
	EXPECT_FALSE (ok_sensitive ());
}

TEST_F (FileSelectorTest, ANewListingSupersedesThePendingOne)
{
	make_sample_folder ();
	om_test::write_file (tmp / "other/only", "o");
	g_autoptr (GFile) first = tmp.file ("docs");
	g_autoptr (GFile) second = tmp.file ("other");

	// Both calls are made before the main loop runs, so the first listing is still under way when
	// the second replaces it.
	om_file_selector_dialog_set_current_folder (selector (), first);
	om_file_selector_dialog_set_current_folder (selector (), second);
	wait_for_folder (tmp / "other");
	// A late result of the first listing would be delivered here and add the files of "docs" to
	// the single name expected.
	while (g_main_context_iteration (nullptr, FALSE))
		;
	EXPECT_EQ (names (), (Strings { "only" }));
}

TEST_F (FileSelectorTest, ExtraWidgetIsHostedAndReplaced)
{
	GtkWidget *container = widget_by_id (dialog, "extra_widget_container");
	GtkWidget *first = gtk_label_new ("first");
	GtkWidget *second = gtk_label_new ("second");
	// GObject sets the variable to null when the label is disposed, which is how the test sees
	// that replacing it really let it go.
	g_object_add_weak_pointer (G_OBJECT (first), reinterpret_cast<gpointer *> (&first));

	om_file_selector_dialog_set_extra_widget (selector (), first);
	EXPECT_EQ (gtk_widget_get_parent (first), container);
	om_file_selector_dialog_set_extra_widget (selector (), second);
	EXPECT_EQ (first, nullptr) << "the previous widget is removed";
	EXPECT_EQ (om_file_selector_dialog_get_extra_widget (selector ()), second);
	// Null takes the widget out without putting another in its place.
	om_file_selector_dialog_set_extra_widget (selector (), nullptr);
	EXPECT_EQ (om_file_selector_dialog_get_extra_widget (selector ()), nullptr);
}

/* -- New-archive dialog -- */

class NewArchiveTest : public DialogTest {
protected:
	GtkWidget *
	new_dialog (OmNewArchiveAction action,
		    const char        *default_name,
		    GFile             *original_file = nullptr)
	{
		// Dialogs start in the test's own folder. The original file is left out unless a test is
		// about saving an existing archive under another name.
		g_autoptr (GFile) folder = tmp.file ();
		GtkWidget *dialog = om_new_archive_dialog_new ("New Archive", nullptr, action, folder, default_name, original_file);
		gtk_widget_show (dialog);
		return dialog;
	}

	static Strings
	offered_extensions (GtkWidget *dialog)
	{
		// Column 0 of the model holds the extension and column 1 the label. The separator is a row
		// with an empty extension; it stays in the result so that positions agree with the row
		// numbers of the combo box.
		GtkTreeModel *model = gtk_combo_box_get_model (GTK_COMBO_BOX (widget_by_id (dialog, "extension_comboboxtext")));
		Strings extensions;
		GtkTreeIter iter;
		if (gtk_tree_model_get_iter_first (model, &iter)) {
			do {
				g_autofree char *text = nullptr;
				gtk_tree_model_get (model, &iter, 0, &text, -1);
				extensions.push_back (text);
			}
			while (gtk_tree_model_iter_next (model, &iter));
		}
		return extensions;
	}

	/* The names shown for the types, in order. */
	static Strings
	type_labels (GtkWidget *dialog)
	{
		GtkTreeModel *model = gtk_combo_box_get_model (GTK_COMBO_BOX (widget_by_id (dialog, "extension_comboboxtext")));
		Strings labels;
		GtkTreeIter iter;
		for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
			g_autofree char *text = nullptr;
			gtk_tree_model_get (model, &iter, 1, &text, -1);
			labels.push_back ((text != nullptr) ? text : "");
		}
		return labels;
	}

	static Strings
	registry_extensions (const int *types)
	{
		Strings extensions;
		// The lists of types end with -1, and their values are indexes into mime_type_desc.
		for (int i = 0; types[i] != -1; i++)
			extensions.push_back (mime_type_desc[types[i]].default_ext);
		return extensions;
	}

	static bool
	choose_extension (GtkWidget  *dialog,
			  const char *extension)
	{
		// The position in the list is used as the row number, which works because the separator is
		// counted in both. The result is false, with the type unchanged, when the extension is not
		// offered.
		const Strings extensions = offered_extensions (dialog);
		for (size_t i = 0; i < extensions.size (); i++) {
			if (extensions[i] == extension) {
				gtk_combo_box_set_active (GTK_COMBO_BOX (widget_by_id (dialog, "extension_comboboxtext")), static_cast<int> (i));
				return true;
			}
		}
		return false;
	}

	/* The first offered type with (or without) all these capabilities. */
	static const char *
	extension_with (GtkWidget     *dialog,
			OmArchiveCaps  caps,
			bool           with)
	{
		// With "with" false, a type matches as soon as one of the capabilities is missing: asked
		// for two of them, a type that has just one counts as being without.
		for (const auto &ext : offered_extensions (dialog)) {
			for (int i = 0; mime_type_desc[i].mime_type != nullptr; i++) {
				if ((ext == mime_type_desc[i].default_ext)
				    && (((mime_type_desc[i].capabilities & caps) == caps) == with))
				{
					// Returns the string of the static table and not ext, which is gone when this
					// function ends.
					return mime_type_desc[i].default_ext;
				}
			}
		}
		return nullptr;
	}

	static OmNewArchiveDialog *as_new (GtkWidget *dialog) { return OM_NEW_ARCHIVE_DIALOG (dialog); }

	static void
	set_text (GtkWidget  *dialog,
		  const char *id,
		  const char *text)
	{
		gtk_entry_set_text (GTK_ENTRY (widget_by_id (dialog, id)), text);
	}

	static void
	set_active (GtkWidget  *dialog,
		    const char *id,
		    gboolean    active)
	{
		gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (widget_by_id (dialog, id)), active);
	}
};

TEST_F (NewArchiveTest, SaveAsStartsOnTheTypeOfTheArchiveItConverts)
{
	g_autoptr (GSettings) settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Dialogs.New");
	const struct {
		const char *original;
		const char *expected;
	} cases[] = {
		{ "photos.zip", ".zip" },
		{ "backup.tar.xz", ".tar.xz" },
		{ "unknown.qqq", ".tar.gz" },  /* the stored default */
	};
	// The stored type is set again for every case, because a dialog stores the type it ends on.
	// Otherwise "unknown.qqq" would start on the ".tar.xz" of the case before it instead of the
	// default.
	for (const auto &c : cases) {
		/* Each dialog stores the type it ends on. */
		if (settings != nullptr)
			g_settings_set_string (settings, "default-extension", ".tar.gz");
		g_autoptr (GFile) original = tmp.file (c.original);
		GtkWidget *dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_SAVE_AS, c.original, original);
		const int active = gtk_combo_box_get_active (GTK_COMBO_BOX (widget_by_id (dialog, "extension_comboboxtext")));
		// No active row is reported as -1, which must not reach the index in the next check.
		ASSERT_GE (active, 0) << c.original;
		EXPECT_EQ (offered_extensions (dialog)[active], c.expected) << c.original;
		gtk_widget_destroy (dialog);
	}
	if (settings != nullptr)
		g_settings_reset (settings, "default-extension");
}

TEST_F (NewArchiveTest, OffersTheCommonTypesFirstThenTheOthersSortedByExtension)
{
	const struct {
		OmNewArchiveAction action;
		const int *types;
		const char *ok_label;
	} cases[] = {
		{ OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, create_type, "C_reate" },
		{ OM_NEW_ARCHIVE_ACTION_NEW_SINGLE_FILE, single_file_save_type, "C_reate" },
		{ OM_NEW_ARCHIVE_ACTION_SAVE_AS, save_type, "_Save" },
	};
	for (const auto &c : cases) {
		// Read before the dialog is made and compared again afterwards: the dialog has to sort a
		// copy, since the list is shared by the whole program.
		const Strings registry_order = registry_extensions (c.types);
		const Strings common_order = { ".tar.gz", ".zip", ".7z", ".tar.xz", ".tar.bz2", ".tar" };
		Strings common;
		// Goes through the preferred order and keeps what the registry offers, so a common type
		// that cannot be written here leaves no gap.
		for (const auto &ext : common_order)
			if (std::find (registry_order.begin (), registry_order.end (), ext) != registry_order.end ())
				common.push_back (ext);
		Strings others;
		for (const auto &ext : registry_order)
			if (std::find (common_order.begin (), common_order.end (), ext) == common_order.end ())
				others.push_back (ext);
		std::stable_sort (others.begin (), others.end ());
		Strings expected = common;
		// A separator is expected only between two groups; with one of them empty there is nothing
		// to divide.
		if (!common.empty () && !others.empty ())
			expected.push_back ("");  /* the separator */
		expected.insert (expected.end (), others.begin (), others.end ());
		ASSERT_FALSE (registry_order.empty ());

		GtkWidget *dialog = new_dialog (c.action, "data");
		EXPECT_EQ (offered_extensions (dialog), expected) << "action " << c.action;
		const Strings labels = type_labels (dialog);
		for (size_t i = 0; (i < labels.size ()) && (i < expected.size ()); i++) {
			if (expected[i].empty ())
				continue;
			// A label has to end in its extension, as in " (.zip)", and must not start with a
			// blank, which would mean that the name before the extension is empty.
			EXPECT_TRUE (g_str_has_suffix (labels[i].c_str (), (" (" + expected[i] + ")").c_str ()) && (labels[i][0] != ' '))
				<< "a name with its extension: " << labels[i];
		}
		if (!common.empty ()) {
			EXPECT_EQ (labels[0], "Tar compressed with gzip (.tar.gz)");
		}
		EXPECT_EQ (registry_extensions (c.types), registry_order) << "the registry's own list keeps its order";
		GtkWidget *ok = gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
		ASSERT_NE (ok, nullptr);
		EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (ok)), c.ok_label);
		EXPECT_NE (gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL), nullptr);
		EXPECT_FALSE (gtk_window_get_resizable (GTK_WINDOW (dialog)));
		EXPECT_FALSE (gtk_expander_get_expanded (GTK_EXPANDER (widget_by_id (dialog, "other_options_expander"))));
		gtk_widget_destroy (dialog);
	}
}

// The cases cover a double extension, a short form and capitals, which are cut off, and three
// names that stay whole: a text file, a numbered part and a version number whose dot starts no
// archive extension.
TEST_F (NewArchiveTest, DefaultNameLosesOnlyAnArchiveExtension)
{
	const struct {
		const char *default_name;
		const char *shown;
	} cases[] = {
		{ "photos.tar.gz", "photos" },
		{ "photos.tgz", "photos" },
		{ "Photos.ZIP", "Photos" },
		{ "notes.txt", "notes.txt" },
		{ "archive.zip.001", "archive.zip.001" },
		{ "release-1.2", "release-1.2" },
	};
	for (const auto &c : cases) {
		GtkWidget *dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, c.default_name);
		GtkWidget *entry = widget_by_id (dialog, "filename_entry");
		EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (entry)), c.shown) << c.default_name;
		// The name is what the user most likely changes, so the entry has the focus from the
		// start.
		EXPECT_EQ (gtk_window_get_focus (GTK_WINDOW (dialog)), entry) << c.default_name;
		gtk_widget_destroy (dialog);
	}

	// Without a default name the entry is empty. The button has to follow the text as it is typed,
	// and blanks do not count as a name.
	GtkWidget *dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, nullptr);
	GtkWidget *ok = gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	EXPECT_FALSE (gtk_widget_get_sensitive (ok)) << "no name";
	set_text (dialog, "filename_entry", "  ");
	EXPECT_FALSE (gtk_widget_get_sensitive (ok)) << "blanks only";
	set_text (dialog, "filename_entry", "x");
	EXPECT_TRUE (gtk_widget_get_sensitive (ok));
}

TEST_F (NewArchiveTest, ControlsFollowTheCapabilitiesOfTheChosenType)
{
	GtkWidget *dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, "data");
	// The types are picked by what they can do and not by a fixed extension, as the offer depends
	// on the registry.
	const char *plain = extension_with (dialog, OM_ARCHIVE_CAN_ENCRYPT, false);
	const char *encrypting = extension_with (dialog, OM_ARCHIVE_CAN_ENCRYPT, true);
	ASSERT_NE (plain, nullptr);
	ASSERT_NE (encrypting, nullptr);

	ASSERT_TRUE (choose_extension (dialog, encrypting));
	EXPECT_TRUE (gtk_widget_get_sensitive (widget_by_id (dialog, "password_entry")));
	EXPECT_TRUE (gtk_widget_get_sensitive (widget_by_id (dialog, "password_label")));
	EXPECT_FALSE (gtk_entry_get_visibility (GTK_ENTRY (widget_by_id (dialog, "password_entry")))) << "a password entry";
	set_text (dialog, "password_entry", "secret");
	EXPECT_STREQ (om_new_archive_dialog_get_password (as_new (dialog)), "secret");

	// The password typed above is still in the entry; the getter must look at the type chosen now
	// and return null.
	ASSERT_TRUE (choose_extension (dialog, plain));
	EXPECT_FALSE (gtk_widget_get_sensitive (widget_by_id (dialog, "password_entry")));
	EXPECT_FALSE (gtk_widget_get_sensitive (widget_by_id (dialog, "password_label")));
	EXPECT_FALSE (gtk_widget_get_sensitive (widget_by_id (dialog, "encrypt_header_checkbutton")));
	EXPECT_TRUE (gtk_toggle_button_get_inconsistent (GTK_TOGGLE_BUTTON (widget_by_id (dialog, "encrypt_header_checkbutton"))));
	EXPECT_EQ (om_new_archive_dialog_get_password (as_new (dialog)), nullptr) << "typed before, but the type cannot encrypt";
	// A check button can be set from code even while it is insensitive, so the getter cannot rely
	// on the tick alone.
	set_active (dialog, "encrypt_header_checkbutton", TRUE);
	EXPECT_FALSE (om_new_archive_dialog_get_encrypt_header (as_new (dialog)));

	// All three capabilities are needed together, as the rest of the test uses the password, the
	// header box and the volumes with one type.
	const char *full = extension_with (dialog, OM_ARCHIVE_CAN_ENCRYPT | OM_ARCHIVE_CAN_ENCRYPT_HEADER | OM_ARCHIVE_CAN_CREATE_VOLUMES, true);
	if (full == nullptr)
		GTEST_SKIP () << "no type here encrypts headers and makes volumes";
	ASSERT_TRUE (choose_extension (dialog, full));
	EXPECT_TRUE (gtk_widget_get_sensitive (widget_by_id (dialog, "encrypt_header_checkbutton")));
	EXPECT_FALSE (gtk_toggle_button_get_inconsistent (GTK_TOGGLE_BUTTON (widget_by_id (dialog, "encrypt_header_checkbutton"))));
	EXPECT_TRUE (gtk_widget_get_sensitive (widget_by_id (dialog, "volume_box")));

	// The header is encrypted only with both a tick and a password: the last case has the tick but
	// an empty password and yields FALSE.
	const struct {
		const char *password;
		gboolean ticked;
		gboolean expected;
	} header_cases[] = {
		{ "secret", TRUE, TRUE },
		{ "secret", FALSE, FALSE },
		{ "", TRUE, FALSE },
	};
	for (const auto &c : header_cases) {
		set_text (dialog, "password_entry", c.password);
		set_active (dialog, "encrypt_header_checkbutton", c.ticked);
		EXPECT_EQ (om_new_archive_dialog_get_encrypt_header (as_new (dialog)), c.expected)
			<< "password \"" << c.password << "\", ticked " << c.ticked;
	}

	GtkWidget *spin = widget_by_id (dialog, "volume_spinbutton");
	set_active (dialog, "volume_checkbutton", FALSE);
	EXPECT_FALSE (gtk_widget_get_sensitive (spin));
	// The size can be set while the box is unticked, and the getter still has to return 0, which
	// stands for a single file.
	gtk_spin_button_set_value (GTK_SPIN_BUTTON (spin), 10.0);
	EXPECT_EQ (om_new_archive_dialog_get_volume_size (as_new (dialog)), 0u) << "unticked";
	set_active (dialog, "volume_checkbutton", TRUE);
	EXPECT_TRUE (gtk_widget_get_sensitive (spin));
	// The entry counts in units of 1048576 bytes, so 10 gives 10485760 and 1.5 below gives
	// 1572864.
	EXPECT_EQ (om_new_archive_dialog_get_volume_size (as_new (dialog)), 10u * 1048576u);
	gtk_spin_button_set_value (GTK_SPIN_BUTTON (spin), 1.5);
	EXPECT_EQ (om_new_archive_dialog_get_volume_size (as_new (dialog)), 1572864u);
	// 100000 times 1048576 is 104857600000, more than the 4294967295 that fits a guint, so the
	// result is held at that maximum.
	gtk_spin_button_set_value (GTK_SPIN_BUTTON (spin), 100000.0);
	EXPECT_EQ (om_new_archive_dialog_get_volume_size (as_new (dialog)), G_MAXUINT) << "too large for the window: the largest volume, not a wrapped one";

	// The volume box is still ticked from before, yet a type without volumes must give 0.
	ASSERT_TRUE (choose_extension (dialog, plain));
	EXPECT_FALSE (gtk_widget_get_sensitive (widget_by_id (dialog, "volume_box")));
	EXPECT_EQ (om_new_archive_dialog_get_volume_size (as_new (dialog)), 0u) << "the type cannot make volumes";
}

TEST_F (NewArchiveTest, RefusesInOrderWithTheReasons)
{
	om_test::write_file (tmp / "input.txt", "data");
	om_test::write_file (tmp / "old.tar.gz", "old");

	struct Case {
		const char *name;
		const char *typed_name;
		const char *secondary_text;
		bool needs_unprivileged_user = false;
	};
	const Case cases[] = {
		{ "empty name", "", "You have to specify an archive name." },
		{ "blank name", "   ", "You have to specify an archive name." },
		{ "name with a separator", "../escape", "The name “../escape” is not valid because it contains “/”." },
		{ "same as the original", "old", "New name is the same as old one, please type another name." },
		{ "one of the files to add", "input.txt", "You can’t add an archive to itself." },
	};
	// Typing "old" with the type ".tar.gz" gives the very name of this original, so the choice is
	// refused.
	g_autoptr (GFile) original = tmp.file ("old.tar.gz");
	// Never written to disk: the comparison is by location, and "input.txt" plus ".tar.gz" is
	// exactly this name.
	g_autoptr (GFile) input = tmp.file ("input.txt.tar.gz");
	for (const auto &c : cases) {
		GtkWidget *dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_SAVE_AS, nullptr, original);
		ASSERT_TRUE (choose_extension (dialog, ".tar.gz"));
		// The list borrows input, so only its nodes are freed after the call and the file stays
		// with the test.
		GList *files = g_list_append (nullptr, input);
		om_new_archive_dialog_set_files_to_add (as_new (dialog), files);
		g_list_free (files);
		set_text (dialog, "filename_entry", c.typed_name);

		// Made anew for each case, so the count of messages starts at zero. It has no responses
		// and closes the error message from within the call that shows it.
		MessageAnswerer answerer;
		const char *mime_type = nullptr;
		g_autoptr (GFile) file = om_new_archive_dialog_get_file (as_new (dialog), &mime_type);
		EXPECT_EQ (file, nullptr) << c.name;
		ASSERT_EQ (answerer.messages ().size (), 1u) << c.name << "\n" << answerer.texts ();
		EXPECT_EQ (answerer.messages ()[0].text, "Could not create the archive") << c.name;
		EXPECT_EQ (answerer.messages ()[0].secondary_text, c.secondary_text) << c.name;
		EXPECT_TRUE (gtk_widget_get_visible (dialog)) << c.name << ": the dialog stays open";
		gtk_widget_destroy (dialog);
	}
	// None of the refused attempts may have touched the original.
	EXPECT_EQ (om_test::read_file (tmp / "old.tar.gz"), "old");
}

TEST_F (NewArchiveTest, RefusesAFolderWithoutWriteAccess)
{
	// Permission bits do not stop root, so the refusal cannot be brought about for that user.
	if (geteuid () == 0)
		GTEST_SKIP () << "root may write anywhere";
	om_test::make_dirs (tmp / "locked");
	g_autoptr (GFile) folder = tmp.file ("locked");
	GtkWidget *dialog = om_new_archive_dialog_new ("New Archive", nullptr, OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, folder, "data", nullptr);
	// Taken away after the dialog was made: mode 0500 leaves reading and entering but no writing,
	// so the folder is a valid choice that fails when the file is asked for.
	g_chmod ((tmp / "locked").c_str (), 0500);

	MessageAnswerer answerer;
	g_autoptr (GFile) file = om_new_archive_dialog_get_file (as_new (dialog), nullptr);
	EXPECT_EQ (file, nullptr);
	ASSERT_EQ (answerer.messages ().size (), 1u) << answerer.texts ();
	EXPECT_EQ (answerer.messages ()[0].secondary_text, "You don’t have permission to create an archive in this folder");
}

TEST_F (NewArchiveTest, AFolderGoneAfterItWasChosenIsReported)
{
	om_test::make_dirs (tmp / "gone");
	g_autoptr (GFile) folder = tmp.file ("gone");
	GtkWidget *dialog = om_new_archive_dialog_new ("New Archive", nullptr, OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, folder, "data", nullptr);
	// The folder is empty, so rmdir is enough. The dialog still holds it as its choice and finds
	// out when the file is asked for.
	g_rmdir ((tmp / "gone").c_str ());

	MessageAnswerer answerer;
	g_autoptr (GFile) file = om_new_archive_dialog_get_file (as_new (dialog), nullptr);
	EXPECT_EQ (file, nullptr);
	ASSERT_EQ (answerer.messages ().size (), 1u) << answerer.texts ();
	EXPECT_EQ (answerer.messages ()[0].text, "Could not create the archive");
	EXPECT_NE (answerer.messages ()[0].secondary_text.find ("No such file"), std::string::npos) << answerer.texts ();
}

TEST_F (NewArchiveTest, AnExistingFileIsReplacedOnlyWhenTheUserAgrees)
{
	// Closing the question's window gives GTK_RESPONSE_DELETE_EVENT and has to count as a no, like
	// the cancel button.
	const struct {
		const char *name;
		int answer;
		bool accepted;
	} cases[] = {
		{ "cancel", GTK_RESPONSE_CANCEL, false },
		{ "window closed", GTK_RESPONSE_DELETE_EVENT, false },
		{ "replace", GTK_RESPONSE_OK, true },
	};
	for (const auto &c : cases) {
		// Written again for each case, so that the question comes up whatever the case before did.
		om_test::write_file (tmp / "data.zip", "previous");
		GtkWidget *dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, "data");
		ASSERT_TRUE (choose_extension (dialog, ".zip"));

		MessageAnswerer answerer ({ c.answer });
		const char *mime_type = nullptr;
		g_autoptr (GFile) file = om_new_archive_dialog_get_file (as_new (dialog), &mime_type);
		ASSERT_EQ (answerer.messages ().size (), 1u) << c.name << "\n" << answerer.texts ();
		EXPECT_EQ (answerer.messages ()[0].text, "A file named “data.zip” already exists.  Do you want to replace it?") << c.name;
		// The question names the folder by its last part alone, and here that is the test's own
		// temporary folder.
		g_autofree char *folder_name = g_path_get_basename (tmp.path ().c_str ());
		EXPECT_EQ (answerer.messages ()[0].secondary_text,
			   "The file already exists in “" + std::string (folder_name) + "”.  Replacing it will overwrite its contents.") << c.name;
		if (c.accepted) {
			ASSERT_NE (file, nullptr) << c.name;
			g_autofree char *path = g_file_get_path (file);
			EXPECT_EQ (path, tmp / "data.zip") << c.name;
			EXPECT_STREQ (mime_type, "application/zip") << c.name;
			EXPECT_EQ (om_test::read_file (tmp / "data.zip"), "previous") << c.name << ": kept until the new archive takes its place";
		}
		else {
			EXPECT_EQ (file, nullptr) << c.name;
			EXPECT_EQ (om_test::read_file (tmp / "data.zip"), "previous") << c.name;
		}
		gtk_widget_destroy (dialog);
	}
}

/* With volumes chosen, a set of volumes of the new name stands in the
 * name's way: it is the archive being saved, or it is replaced only when
 * the user agrees.  Without volumes it is not in the way. */
TEST_F (NewArchiveTest, ASetOfVolumesOfTheNameCountsWhenVolumesAreChosen)
{
	// Opened just to learn which offered type can be written in volumes, then destroyed so that
	// the cases start without another dialog.
	GtkWidget *probe = new_dialog (OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, "set");
	const char *extension = extension_with (probe, OM_ARCHIVE_CAN_CREATE_VOLUMES, true);
	gtk_widget_destroy (probe);
	if (extension == nullptr)
		GTEST_SKIP () << "no type is written in volumes here";
	const std::string name = std::string ("set") + extension;
	// With ".7z" as the type, for example, these would be set.7z.001 and set.7z.002, while set.7z
	// itself does not exist.
	for (const char *number : { ".001", ".002" })
		om_test::write_file (tmp / (name + number), "part");
	g_autoptr (GFile) first_part = tmp.file (name + ".001");
	const struct {
		const char *name;
		GFile      *original;
		gboolean    volumes;
		Strings     messages;
		bool        accepted;
	} cases[] = {
		{ "saving the set itself", first_part, TRUE, { "Could not create the archive | New name is the same as old one, please type another name." }, false },
		{ "another archive's set", nullptr, TRUE, { "A file named “" + name + ".001” already exists.  Do you want to replace it?" }, true },
		{ "without volumes", nullptr, FALSE, {}, true },
	};
	for (const auto &c : cases) {
		// With an original the dialog is opened for saving under another name, because only then
		// is there an old name to compare with.
		GtkWidget *dialog = new_dialog (c.original != nullptr ? OM_NEW_ARCHIVE_ACTION_SAVE_AS : OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, "set", c.original);
		ASSERT_TRUE (choose_extension (dialog, extension));
		set_text (dialog, "filename_entry", "set");
		set_active (dialog, "volume_checkbutton", c.volumes);

		// The same response serves both kinds of message: it agrees to the replacement and closes
		// the error.
		MessageAnswerer answerer ({ GTK_RESPONSE_OK });
		g_autoptr (GFile) file = om_new_archive_dialog_get_file (as_new (dialog), nullptr);
		Strings texts;
		// An error is recorded with its reason, a question by its primary text alone, to match the
		// messages in the table.
		for (const auto &message : answerer.messages ())
			texts.push_back (message.text.starts_with ("Could not") ? message.text + " | " + message.secondary_text : message.text);
		EXPECT_EQ (texts, c.messages) << c.name;
		EXPECT_EQ (file != nullptr, c.accepted) << c.name;
		gtk_widget_destroy (dialog);
	}
	EXPECT_EQ (om_test::read_file (tmp / (name + ".001")), "part") << "kept until a new set takes its place";
}

TEST_F (NewArchiveTest, AReplacementThatCannotDeleteIsReported)
{
	/* A folder with content in the way cannot be deleted as a file. */
	om_test::write_file (tmp / "data.zip/inside", "x");
	GtkWidget *dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, "data");
	ASSERT_TRUE (choose_extension (dialog, ".zip"));

	// One response for two messages: it agrees to the replacement, and the error that follows gets
	// the default answer.
	MessageAnswerer answerer ({ GTK_RESPONSE_OK });
	g_autoptr (GFile) file = om_new_archive_dialog_get_file (as_new (dialog), nullptr);
	EXPECT_EQ (file, nullptr);
	ASSERT_EQ (answerer.messages ().size (), 2u) << answerer.texts ();
	EXPECT_EQ (answerer.messages ()[1].text, "Could not delete the old archive.");
	EXPECT_FALSE (answerer.messages ()[1].secondary_text.empty ());
	EXPECT_TRUE (om_test::exists (tmp / "data.zip/inside"));
}

TEST_F (NewArchiveTest, AValidChoiceYieldsTheFileAndType)
{
	GtkWidget *dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, "report");
	ASSERT_TRUE (choose_extension (dialog, ".tar.xz"));
	om_test::make_dirs (tmp / "chosen");
	g_autoptr (GFile) chosen = tmp.file ("chosen");
	// Picked after the dialog was made, so it has to win over the folder given at the start. The
	// result below is then the chosen folder, the name and the extension put together.
	ASSERT_TRUE (gtk_file_chooser_select_file (GTK_FILE_CHOOSER (widget_by_id (dialog, "parent_filechooserbutton")), chosen, nullptr));

	MessageAnswerer answerer;
	const char *mime_type = nullptr;
	g_autoptr (GFile) file = om_new_archive_dialog_get_file (as_new (dialog), &mime_type);
	ASSERT_NE (file, nullptr) << answerer.texts ();
	EXPECT_TRUE (answerer.messages ().empty ());
	g_autofree char *path = g_file_get_path (file);
	EXPECT_EQ (path, tmp / "chosen/report.tar.xz") << "the folder chosen by the user";
	EXPECT_STREQ (mime_type, "application/x-xz-compressed-tar");
}

TEST_F (NewArchiveTest, RemembersTheChoicesWhenUnmapped)
{
	g_autoptr (GSettings) settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Dialogs.New");
	if (settings == nullptr)
		GTEST_SKIP () << "settings schemas are not installed";

	GtkWidget *dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, "data");
	ASSERT_TRUE (choose_extension (dialog, ".7z"));
	set_active (dialog, "encrypt_header_checkbutton", TRUE);
	gtk_spin_button_set_value (GTK_SPIN_BUTTON (widget_by_id (dialog, "volume_spinbutton")), 2.5);
	// Hiding unmaps the dialog, and that stores the choices; they are read back from the settings
	// once the dialog is gone.
	gtk_widget_hide (dialog);
	gtk_widget_destroy (dialog);

	g_autofree char *extension = g_settings_get_string (settings, "default-extension");
	EXPECT_STREQ (extension, ".7z");
	EXPECT_TRUE (g_settings_get_boolean (settings, "encrypt-header"));
	// 2.5 times 1048576, so the size is stored in bytes while the dialog shows the larger unit.
	EXPECT_EQ (g_settings_get_int (settings, "volume-size"), 2621440);

	// A second dialog has to start from what the first one stored, with the bytes turned back into
	// 2.5.
	dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, "data");
	EXPECT_EQ (offered_extensions (dialog)[gtk_combo_box_get_active (GTK_COMBO_BOX (widget_by_id (dialog, "extension_comboboxtext")))], ".7z");
	EXPECT_TRUE (gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (widget_by_id (dialog, "encrypt_header_checkbutton"))));
	EXPECT_DOUBLE_EQ (gtk_spin_button_get_value (GTK_SPIN_BUTTON (widget_by_id (dialog, "volume_spinbutton"))), 2.5);
	gtk_widget_destroy (dialog);

	// Two ways of having nothing usable: an extension that no type has, and a size that was never
	// stored.
	g_settings_set_string (settings, "default-extension", ".none");
	g_settings_reset (settings, "volume-size");
	dialog = new_dialog (OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES, "data");
	EXPECT_EQ (gtk_combo_box_get_active (GTK_COMBO_BOX (widget_by_id (dialog, "extension_comboboxtext"))), 0) << "an unknown extension: the first type";
	EXPECT_DOUBLE_EQ (gtk_spin_button_get_value (GTK_SPIN_BUTTON (widget_by_id (dialog, "volume_spinbutton"))), 10.0) << "nothing stored: 10 MB";
	gtk_widget_destroy (dialog);

	// The settings are shared with later dialogs, which expect the defaults.
	for (const char *key : { "default-extension", "encrypt-header", "volume-size" })
		g_settings_reset (settings, key);
}

/* -- Dialogs that act on a window -- */

class WindowDialogTest : public DialogTest {
protected:
	OmWindow *
	new_window (bool shown = true)
	{
		// A window that is not shown stands for a batch run without a main window.
		GtkWidget *window = om_window_new ();
		if (shown)
			gtk_widget_show (window);
		return OM_WINDOW (window);
	}

	static void
	wait_until_idle (OmWindow *window)
	{
		// The window counts its running activities; at zero, loading or saving has ended and its
		// result can be checked.
		om_test::run_main_loop_until ([window] { return window->priv->activity_ref == 0; });
	}

	OmWindow *
	window_with_archive (const std::string &name)
	{
		// The archive is a plain tar with one file, whatever its name suggests.
		om_test::write_file (tmp / "src/file.txt", "content");
		om_test::run_ok ({ "tar", "-cf", tmp / name, "-C", tmp / "src", "file.txt" });
		OmWindow *window = new_window ();
		g_autoptr (GFile) file = tmp.file (name);
		EXPECT_EQ (om_window_archive_open (window, file, GTK_WINDOW (window)), window);
		wait_until_idle (window);
		return window;
	}

	/* The visible dialog holding a widget of that id. */
	static GtkWidget *
	find_dialog_with (const char *id)
	{
		GList *toplevels = gtk_window_list_toplevels ();
		GtkWidget *found = nullptr;
		// Stops at the first match. The search is by a widget's id, because the dialog functions
		// called by these tests do not return the dialog.
		for (GList *scan = toplevels; (scan != nullptr) && (found == nullptr); scan = scan->next) {
			GtkWidget *window = GTK_WIDGET (scan->data);
			if (GTK_IS_DIALOG (window) && gtk_widget_get_visible (window)
			    && om_test::find_widget_by_name (window, id) != nullptr)
			{
				found = window;
			}
		}
		g_list_free (toplevels);
		return found;
	}

	static std::string
	label_text (GtkWidget *dialog, const char *id)
	{
		return gtk_label_get_text (GTK_LABEL (widget_by_id (dialog, id)));
	}

	/* The texts of the labels inside the error box. */
	static Strings
	error_texts (GtkWidget *dialog)
	{
		Strings texts;
		// A std::function, since the lambda calls itself for the children of a container.
		std::function<void (GtkWidget *)> collect = [&] (GtkWidget *widget) {
			// An information bar of another kind is left out with everything in it, so the texts
			// collected are those of errors.
			if (GTK_IS_INFO_BAR (widget) && gtk_info_bar_get_message_type (GTK_INFO_BAR (widget)) != GTK_MESSAGE_ERROR)
				return;
			if (GTK_IS_LABEL (widget) && gtk_widget_get_visible (widget))
				texts.push_back (gtk_label_get_text (GTK_LABEL (widget)));
			if (GTK_IS_CONTAINER (widget)) {
				GList *children = gtk_container_get_children (GTK_CONTAINER (widget));
				for (GList *scan = children; scan != nullptr; scan = scan->next)
					collect (GTK_WIDGET (scan->data));
				g_list_free (children);
			}
		};
		collect (widget_by_id (dialog, "error_box"));
		return texts;
	}
};

TEST_F (WindowDialogTest, AskPasswordFirstTimeAndAfterAWrongPassword)
{
	OmWindow *window = window_with_archive ("secret.tar");

	// Returns while the dialog is still open, so the test can look for it and answer it by hand.
	dlg_ask_password (window);
	GtkWidget *dialog = find_dialog_with ("password_entry");
	ASSERT_NE (dialog, nullptr);
	EXPECT_EQ (label_text (dialog, "title_label"), "Password required for “secret.tar”");
	EXPECT_EQ (error_texts (dialog), Strings {}) << "the first request shows no error";
	GtkWidget *entry = widget_by_id (dialog, "password_entry");
	EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (entry)), "");
	EXPECT_FALSE (gtk_entry_get_visibility (GTK_ENTRY (entry)));
	EXPECT_TRUE (gtk_window_get_modal (GTK_WINDOW (dialog)));
	EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (dialog)), GTK_WINDOW (window));
	EXPECT_EQ (gtk_window_get_focus (GTK_WINDOW (dialog)), entry);
	GtkWidget *ok = gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	ASSERT_NE (ok, nullptr);
	EXPECT_TRUE (gtk_widget_has_default (ok));
	EXPECT_TRUE (gtk_style_context_has_class (gtk_widget_get_style_context (ok), GTK_STYLE_CLASS_SUGGESTED_ACTION));

	// Letters beyond ASCII have to reach the window unchanged.
	gtk_entry_set_text (GTK_ENTRY (entry), "pässwörd");
	// Set to null by GObject when the dialog is destroyed. The response handlers run inside the
	// call below, so the check can follow directly.
	g_object_add_weak_pointer (G_OBJECT (dialog), reinterpret_cast<gpointer *> (&dialog));
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	EXPECT_EQ (dialog, nullptr) << "destroyed after the answer";
	EXPECT_STREQ (om_window_get_password (window), "pässwörd");
	wait_until_idle (window);

	// No program has refused the password, as the archive is a plain tar: the request is simply
	// made again after a password was stored in the window, and that is shown as a wrong one.
	dlg_ask_password (window);
	dialog = find_dialog_with ("password_entry");
	ASSERT_NE (dialog, nullptr);
	EXPECT_EQ (error_texts (dialog), (Strings { "Wrong password." }));
	EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (widget_by_id (dialog, "password_entry"))), "pässwörd")
		<< "the entry holds the refused password";
}

TEST_F (WindowDialogTest, AskPasswordOkRestartsTheInterruptedAction)
{
	/* A window without an archive loads into itself. */
	OmWindow *window = new_window ();
	om_test::write_file (tmp / "src/file.txt", "content");
	om_test::run_ok ({ "tar", "-cf", tmp / "second.tar", "-C", tmp / "src", "file.txt" });
	g_autoptr (GFile) second = tmp.file ("second.tar");
	// The action is handed a reference of its own along with the function to release it, so second
	// stays valid for the comparison at the end.
	om_window_set_current_action (window, OM_BATCH_ACTION_LOAD, g_object_ref (second), g_object_unref);

	dlg_ask_password (window);
	GtkWidget *dialog = find_dialog_with ("password_entry");
	ASSERT_NE (dialog, nullptr);
	gtk_entry_set_text (GTK_ENTRY (widget_by_id (dialog, "password_entry")), "pw");
	// The answer has to start the stored load by itself; the test does not open the archive
	// anywhere.
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	wait_until_idle (window);

	ASSERT_NE (om_window_get_archive_file (window), nullptr);
	EXPECT_TRUE (g_file_equal (om_window_get_archive_file (window), second)) << "the load ran again";
}

TEST_F (WindowDialogTest, AskPasswordCancelForgetsTheActionOrEndsTheBatch)
{
	OmWindow *window = window_with_archive ("archive.tar");
	g_autoptr (GFile) file = tmp.file ("archive.tar");
	om_window_set_current_action (window, OM_BATCH_ACTION_LOAD, g_object_ref (file), g_object_unref);
	dlg_ask_password (window);
	GtkWidget *dialog = find_dialog_with ("password_entry");
	ASSERT_NE (dialog, nullptr);
	// The window is an ordinary one and stays open; only the stored action is cleared, so that it
	// cannot run later.
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
	EXPECT_EQ (window->priv->current_action.type, OM_BATCH_ACTION_NONE);
	EXPECT_EQ (find_dialog_with ("password_entry"), nullptr);

	/* A hidden batch window, as for a command-line extraction. */
	OmWindow *batch_window = new_window (false);
	om_window_batch_new (batch_window, "Extract archive");
	// Set by hand, as no batch is started here. It makes the cancelled request end the window too.
	batch_window->priv->batch_mode = TRUE;
	g_object_add_weak_pointer (G_OBJECT (batch_window), reinterpret_cast<gpointer *> (&batch_window));
	dlg_ask_password (batch_window);
	// Looked up by its title, which the dialog takes from the batch because there is no visible
	// window to tell what it belongs to.
	dialog = om_test::find_dialog (GTK_TYPE_DIALOG, "Extract archive");
	ASSERT_NE (dialog, nullptr) << "the dialog carries the batch's title";
	EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (dialog)), nullptr);
	// GTK closes the window from the main loop and not within this call, so the pending events
	// have to run before the result is checked.
	gtk_window_close (GTK_WINDOW (dialog));
	while (g_main_context_iteration (nullptr, FALSE))
		;
	EXPECT_EQ (batch_window, nullptr) << "cancelling ends the batch with its window";
}

TEST_F (WindowDialogTest, BatchAddProposesTheNameAndTheTypeList)
{
	om_test::write_file (tmp / "notes.txt", "n");
	om_test::write_file (tmp / "project/a.txt", "a");
	om_test::write_file (tmp / "project/b.txt", "b");

	// A single file proposes its own full name and the types for one file. Several files propose
	// the name of the folder they are in, here "project", and the types for many; in both cases
	// the archive goes next to the files.
	const struct {
		const char *name;
		Strings files;
		const int *types;
		const char *proposed;
		std::string folder;
	} cases[] = {
		{ "one file", { "notes.txt" }, single_file_save_type, "notes.txt", tmp.path () },
		{ "several files", { "project/a.txt", "project/b.txt" }, create_type, "project", tmp / "project" },
	};
	for (const auto &c : cases) {
		OmWindow *window = new_window ();
		GList *files = nullptr;
		for (const auto &path : c.files)
			files = g_list_append (files, tmp.file (path));
		dlg_batch_add_files (window, files);
		_g_object_list_unref (files);

		GtkWidget *dialog = om_test::find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "Compress");
		ASSERT_NE (dialog, nullptr) << c.name;
		EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (dialog)), nullptr) << c.name;
		EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (widget_by_id (dialog, "filename_entry"))), c.proposed) << c.name;
		g_autoptr (GFile) folder = gtk_file_chooser_get_file (GTK_FILE_CHOOSER (widget_by_id (dialog, "parent_filechooserbutton")));
		g_autofree char *folder_path = g_file_get_path (folder);
		EXPECT_EQ (folder_path, c.folder) << c.name;

		GtkTreeModel *model = gtk_combo_box_get_model (GTK_COMBO_BOX (widget_by_id (dialog, "extension_comboboxtext")));
		int n_types = 0;
		// The list ends with -1, so this counts its types.
		while (c.types[n_types] != -1)
			n_types++;
		int n_offered = 0;
		int n_separators = 0;
		GtkTreeIter iter;
		// Rows with an empty extension are separators and are counted apart, so that the number of
		// real types can match the registry's list exactly.
		for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
			g_autofree char *ext = nullptr;
			gtk_tree_model_get (model, &iter, 0, &ext, -1);
			(*ext != '\0' ? n_offered : n_separators)++;
		}
		EXPECT_EQ (n_offered, n_types) << c.name;
		EXPECT_LE (n_separators, 1) << c.name;
		gtk_widget_destroy (dialog);
		gtk_widget_destroy (GTK_WIDGET (window));
	}
}

TEST_F (WindowDialogTest, BatchAddCreatesTheArchiveWithTheOptionsOrStops)
{
	om_test::write_file (tmp / "project/a.txt", "a");
	om_test::write_file (tmp / "project/b.txt", "b");
	GList *files = nullptr;
	for (const char *path : { "project/a.txt", "project/b.txt" })
		files = g_list_append (files, tmp.file (path));

	OmWindow *window = new_window ();
	dlg_batch_add_files (window, files);
	GtkWidget *dialog = om_test::find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "Compress");
	ASSERT_NE (dialog, nullptr);
	GtkComboBoxText *types = GTK_COMBO_BOX_TEXT (widget_by_id (dialog, "extension_comboboxtext"));
	GtkTreeModel *model = gtk_combo_box_get_model (GTK_COMBO_BOX (types));
	GtkTreeIter iter;
	bool found = false;
	// The test on found ends the loop once the row has been made active.
	for (bool valid = gtk_tree_model_get_iter_first (model, &iter); valid && !found; valid = gtk_tree_model_iter_next (model, &iter)) {
		g_autofree char *ext = nullptr;
		gtk_tree_model_get (model, &iter, 0, &ext, -1);
		if (g_strcmp0 (ext, ".zip") == 0) {
			gtk_combo_box_set_active_iter (GTK_COMBO_BOX (types), &iter);
			found = true;
		}
	}
	ASSERT_TRUE (found) << "zip is offered";
	gtk_entry_set_text (GTK_ENTRY (widget_by_id (dialog, "password_entry")), "zip secret");

	/* A refusal keeps the dialog open. */
	gtk_entry_set_text (GTK_ENTRY (widget_by_id (dialog, "filename_entry")), "a.txt");
	om_test::write_file (tmp / "project/a.txt.zip", "in the way");
	{
		// The block limits the answerer to this one refusal: it declines to replace a.txt.zip,
		// which was just put in the way.
		MessageAnswerer answerer ({ GTK_RESPONSE_CANCEL });
		gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
		ASSERT_EQ (answerer.messages ().size (), 1u) << answerer.texts ();
	}
	// The very same dialog is still there, with the type and the password set above.
	EXPECT_EQ (om_test::find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "Compress"), dialog);

	gtk_entry_set_text (GTK_ENTRY (widget_by_id (dialog, "filename_entry")), "bundle");
	g_object_add_weak_pointer (G_OBJECT (dialog), reinterpret_cast<gpointer *> (&dialog));
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	EXPECT_EQ (dialog, nullptr) << "closed after a valid answer";
	// The dialog closes first and the archive is written afterwards, so the window has to become
	// idle before its file is checked.
	wait_until_idle (window);
	EXPECT_STREQ (om_window_get_password (window), "zip secret");
	EXPECT_FALSE (om_window_get_encrypt_header (window));
	// The volume box was never ticked, so the archive is a single file.
	EXPECT_EQ (om_window_get_volume_size (window), 0u);
	ASSERT_NE (om_window_get_archive_file (window), nullptr);
	g_autofree char *path = g_file_get_path (om_window_get_archive_file (window));
	EXPECT_EQ (path, tmp / "project/bundle.zip");

	/* Any other answer stops the batch: a batch window goes with it. */
	OmWindow *batch_window = new_window (false);
	om_window_batch_new (batch_window, "Compress");
	batch_window->priv->batch_mode = TRUE;
	g_object_add_weak_pointer (G_OBJECT (batch_window), reinterpret_cast<gpointer *> (&batch_window));
	// The list is used a second time here, which is why it is released only at the end of the
	// test.
	dlg_batch_add_files (batch_window, files);
	dialog = om_test::find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "Compress");
	ASSERT_NE (dialog, nullptr);
	// Closing takes effect in the main loop, so the loop below has to run before the dialog and
	// its window are gone.
	gtk_window_close (GTK_WINDOW (dialog));
	while (g_main_context_iteration (nullptr, FALSE))
		;
	EXPECT_EQ (om_test::find_dialog (OM_TYPE_NEW_ARCHIVE_DIALOG, "Compress"), nullptr);
	EXPECT_EQ (batch_window, nullptr);
	_g_object_list_unref (files);
}

TEST_F (WindowDialogTest, PasswordDialogOffersTheHeaderOnlyWhereTheTypeEncryptsIt)
{
	OmWindow *window = window_with_archive ("plain.tar");
	ASSERT_NE (window->archive, nullptr);
	ASSERT_FALSE (om_archive_is_capable_of (window->archive, OM_ARCHIVE_CAN_ENCRYPT_HEADER));
	om_window_set_password (window, "old pässword");
	// Set although a tar cannot encrypt its list of files: the dialog has to go by the type and
	// show the box as undecided, not ticked.
	om_window_set_encrypt_header (window, TRUE);

	dlg_password (nullptr, window);
	GtkWidget *dialog = find_dialog_with ("encrypt_header_checkbutton");
	ASSERT_NE (dialog, nullptr);
	EXPECT_EQ (label_text (dialog, "title_label"), "Enter a password for “plain.tar”");
	EXPECT_TRUE (gtk_window_get_modal (GTK_WINDOW (dialog)));
	GtkWidget *entry = widget_by_id (dialog, "password_entry");
	EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (entry)), "old pässword");
	EXPECT_FALSE (gtk_entry_get_visibility (GTK_ENTRY (entry)));
	EXPECT_EQ (gtk_window_get_focus (GTK_WINDOW (dialog)), entry);
	GtkWidget *header = widget_by_id (dialog, "encrypt_header_checkbutton");
	EXPECT_FALSE (gtk_widget_get_sensitive (header)) << "tar cannot encrypt its file list";
	EXPECT_TRUE (gtk_toggle_button_get_inconsistent (GTK_TOGGLE_BUTTON (header)));
	GtkWidget *save = gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	ASSERT_NE (save, nullptr);
	EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (save)), "_Save");
	EXPECT_TRUE (gtk_widget_has_default (save));

	g_object_add_weak_pointer (G_OBJECT (dialog), reinterpret_cast<gpointer *> (&dialog));
	// Cancelling has to destroy the dialog within this call and leave the old password in the
	// window.
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
	EXPECT_EQ (dialog, nullptr);
	EXPECT_STREQ (om_window_get_password (window), "old pässword") << "cancel changes nothing";
}

/* Where the only program of a format takes the password on its command
 * line, the password dialogs say that others can read it. */
TEST_F (WindowDialogTest, PasswordNoteNamesTheProgramThatShowsThePassword)
{
	// Builds an archive object of the given type directly and returns the text of the note added
	// for it, or an empty string when none is added. The file need not exist, as nothing opens it.
	auto note = [] (GType type) {
		g_autoptr (GFile) file = g_file_new_for_path ("/nowhere/a.rar");
		g_autoptr (OmArchive) archive = OM_ARCHIVE (g_object_new (type, "file", file, "mime-type", "application/x-rar", nullptr));
		GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
		// A new widget has a floating reference. Taking it over makes the test the owner, so the
		// unref at the end destroys the box with the note in it.
		g_object_ref_sink (box);
		dlg_password_add_visibility_note (GTK_BOX (box), archive);
		GList *children = gtk_container_get_children (GTK_CONTAINER (box));
		std::string text = (children != nullptr) ? gtk_label_get_text (GTK_LABEL (children->data)) : "";
		g_list_free (children);
		g_object_unref (box);
		return text;
	};
	// The note names the program in use: rar where it is installed, otherwise unrar.
	const std::string rar_program = om_test::program_available ("rar") ? "rar" : "unrar";
	EXPECT_EQ (note (OM_TYPE_COMMAND_RAR), "Other users of this computer can see this password while " + rar_program + " runs.");
	EXPECT_EQ (note (OM_TYPE_COMMAND_UNARCHIVER), "Other users of this computer can see this password while unar runs.");

	/* Programs that read it otherwise, and the library engine, need no note. */
	OmWindow *window = window_with_archive ("secret.tar");
	dlg_ask_password (window);
	GtkWidget *dialog = find_dialog_with ("password_entry");
	ASSERT_NE (dialog, nullptr);
	// The note is found by its widget name; null means that it was not added for a plain tar.
	EXPECT_EQ (om_test::find_widget (dialog, [] (GtkWidget *w) {
		return g_strcmp0 (gtk_widget_get_name (w), "password_visibility_label") == 0;
	}), nullptr);
}

TEST_F (WindowDialogTest, PasswordDialogSaveEncryptsTheArchive)
{
	SKIP_UNLESS_PROGRAM ("zip");
	SKIP_UNLESS_PROGRAM ("7z");
	om_test::write_file (tmp / "src/file.txt", "content");
	// Made without a password, so any encryption found at the end comes from the dialog.
	om_test::run_ok ({ "zip", "-q", tmp / "data.zip", "file.txt" }, tmp / "src");
	OmWindow *window = new_window ();
	g_autoptr (GFile) file = tmp.file ("data.zip");
	om_window_archive_open (window, file, GTK_WINDOW (window));
	wait_until_idle (window);
	ASSERT_TRUE (om_window_archive_is_present (window));

	dlg_password (nullptr, window);
	// Looked up by the box for the header, which this dialog has along with its password entry.
	GtkWidget *dialog = find_dialog_with ("encrypt_header_checkbutton");
	ASSERT_NE (dialog, nullptr);
	gtk_entry_set_text (GTK_ENTRY (widget_by_id (dialog, "password_entry")), "zip pw");
	// Saving starts the encryption of the existing archive in the window, so the test waits before
	// it looks at the file.
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	wait_until_idle (window);

	/* 7z reads the AES entries that unzip does not know. */
	EXPECT_NE (om_test::run_program ({ "7z", "t", "-pwrong", tmp / "data.zip" }).exit_status, 0) << "encrypted";
	// The password holds a blank but is passed within one argument. Together with the failure of
	// the wrong password this shows that the entries are encrypted with exactly what was typed.
	EXPECT_EQ (om_test::run_program ({ "7z", "t", "-pzip pw", tmp / "data.zip" }).exit_status, 0) << "with the password typed";
}

} // namespace
