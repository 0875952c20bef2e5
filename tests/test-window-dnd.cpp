/*
 * Tests dragging archive entries out of a window, dropping files onto one, and dragging between
 * two windows. A drag is really begun on a widget, but the release is simulated: the tests set the
 * save address on the drag's source window, then ask the source for its data or hand data to the
 * receiving window by signal. The selection data for this goes through a clipboard of its own.
 * Results are read from the answer letter ("S" for success, "E" for failure), the extracted files,
 * the archives and the dialogs shown. The drag object has to be alive while data is asked for or
 * delivered, and some effects, such as the error explanation, appear only after it has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include "glib-utils.h"
#include "om-new-archive-dialog.h"
#include "om-window-private.h"
#include "om-window.h"
#include "test-support.h"
#include "window-test-support.h"
#include "zebtreemultidnd.h"

namespace {

using om_test::archive_files;
using om_test::sorted;
using om_test::Strings;
using om_test::TarEntry;
using om_test::uri_of;

// The same name serves twice: as a target that the receiver asks for, and as the property on the
// drag's source window that holds the file name.
constexpr char XDS[] = "XdndDirectSave0";
constexpr char OMBRIX[] = "XdndOmbrix0";
constexpr char URI_LIST[] = "text/uri-list";

/* Iterates the main loop until done() holds or for at most timeout_ms. */
bool
iterate_until (const std::function<bool ()> &done, guint timeout_ms)
{
	// Set by the timeout through its address, so the timeout source must be gone before this
	// function returns.
	bool timed_out = false;
	const guint timeout_id = g_timeout_add (timeout_ms, +[] (gpointer data) -> gboolean {
		*static_cast<bool *> (data) = true;
		return G_SOURCE_REMOVE;
	}, &timed_out);
	// Each iteration may block until something happens; the timeout is what wakes the loop at the
	// latest.
	while (!done () && !timed_out)
		g_main_context_iteration (nullptr, TRUE);
	// A timeout that has fired has already removed itself, and removing it a second time would
	// make GLib complain.
	if (!timed_out)
		g_source_remove (timeout_id);
	// If the condition comes true in the very iteration in which the time runs out, the result is
	// still false.
	return !timed_out;
}

/* A selection holding data for one target, read back through the display
 * server as a drag or a drop would get it. */
GtkSelectionData *
selection_data (const char *target, const std::string &data)
{
	// GTK has no public constructor for selection data, so a clipboard with a private name is
	// filled and read back. Each call replaces the contents of the one before.
	GtkClipboard *clipboard = gtk_clipboard_get (gdk_atom_intern_static_string ("OMBRIX_DND_TEST"));
	const GtkTargetEntry entry = { const_cast<char *> (target), 0, 0 };
	// The clipboard takes over the string allocated below; the last callback deletes it when the
	// contents are replaced or cleared.
	gtk_clipboard_set_with_data (clipboard, &entry, 1,
				     +[] (GtkClipboard *, GtkSelectionData *selection, guint, gpointer owned) {
					     auto text = static_cast<std::string *> (owned);
					     gtk_selection_data_set (selection, gtk_selection_data_get_target (selection), 8,
								     reinterpret_cast<const guchar *> (text->data ()), static_cast<int> (text->size ()));
				     },
				     +[] (GtkClipboard *, gpointer owned) { delete static_cast<std::string *> (owned); },
				     new std::string (data));
	// Waits in the main loop, where the callback above supplies the data. The caller frees the
	// result with gtk_selection_data_free.
	GtkSelectionData *selection = gtk_clipboard_wait_for_contents (clipboard, gdk_atom_intern (target, FALSE));
	EXPECT_NE (selection, nullptr) << target;
	return selection;
}

std::string
selection_text (GtkSelectionData *selection)
{
	// The length is negative when there is no valid data; that and empty data both give an empty
	// string.
	const int length = gtk_selection_data_get_length (selection);
	if (length <= 0)
		return {};
	return std::string (reinterpret_cast<const char *> (gtk_selection_data_get_data (selection)), length);
}

/* A real drag begun on a widget, cancelled at the end; the source's
 * drag-end handlers have run when it is gone. */
class Drag {
public:
	explicit Drag (GtkWidget *source) : source_ (source)
	{
		const GtkTargetEntry targets[] = {
			{ const_cast<char *> (XDS), 0, 0 },
			{ const_cast<char *> (OMBRIX), 0, 1 },
		};
		g_autoptr (GtkTargetList) list = gtk_target_list_new (targets, G_N_ELEMENTS (targets));
		// The handler keeps the address of ended_, so a Drag must not be copied or moved while it
		// is connected.
		end_handler_ = g_signal_connect (source, "drag-end", G_CALLBACK (+[] (GtkWidget *, GdkDragContext *, gpointer ended) {
			*static_cast<bool *> (ended) = true;
		}), &ended_);
		// A drag can only start from a widget that is on the screen, so a window just opened gets
		// time to appear.
		om_test::run_main_loop_until ([source] { return gtk_widget_get_mapped (source); }, 10000);
		// Begins a drag with button 1, without an event and without known coordinates. It can
		// fail, so users of the class check context() before going on.
		context_ = gtk_drag_begin_with_coordinates (source, list, GDK_ACTION_COPY, 1, nullptr, -1, -1);
		EXPECT_NE (context_, nullptr) << "a drag begins";
		// A reference of its own keeps the context usable until end() has finished with it.
		if (context_ != nullptr)
			g_object_ref (context_);
	}

	// Calling end() earlier by hand is fine: it clears the context, and the second call returns at
	// once.
	~Drag () { end (); }

	GdkDragContext *context () const { return context_; }

	/* What the drag's source window says under XdndDirectSave0. */
	std::string
	xds_value () const
	{
		GdkAtom type;
		int format = 0, length = 0;
		guchar *data = nullptr;
		// Reads at most 4096 bytes and leaves the property in place, so the value can be asked for
		// repeatedly.
		if (!gdk_property_get (gdk_drag_context_get_source_window (context_), gdk_atom_intern_static_string (XDS),
				       gdk_atom_intern_static_string ("text/plain"), 0, 4096, FALSE, &type, &format, &length, &data))
			return "(none)";
		// The length is given explicitly rather than relying on a terminating zero.
		std::string value (reinterpret_cast<char *> (data), length);
		g_free (data);
		return value;
	}

	/* What a file manager does when the pointer is released over a folder. */
	void
	set_xds_destination (const std::string &path) const
	{
		const std::string uri = uri_of (path);
		// Replaces the bare name proposed by the source with a full address, which the source
		// reads when it is asked for the data.
		gdk_property_change (gdk_drag_context_get_source_window (context_), gdk_atom_intern_static_string (XDS),
				     gdk_atom_intern_static_string ("text/plain"), 8, GDK_PROP_MODE_REPLACE,
				     reinterpret_cast<const guchar *> (uri.c_str ()), static_cast<int> (uri.size ()));
	}

	void
	end ()
	{
		if (context_ == nullptr)
			return;
		gtk_drag_cancel (context_);
		// The handlers of the source run from the main loop after the cancel. Code that follows
		// may depend on what they did, such as showing the error of a failed extraction.
		om_test::run_main_loop_until ([this] { return ended_; }, 10000);
		g_signal_handler_disconnect (source_, end_handler_);
		g_clear_object (&context_);
	}

private:
	GtkWidget *source_;
	GdkDragContext *context_ = nullptr;
	gulong end_handler_ = 0;
	bool ended_ = false;
};

// Adds the drag and drop helpers to the window fixture. Some of them hand over ownership:
// selected_row_references gives a list to free, and drag_over gives a reference to release.
class WindowDndTest : public om_test::WindowFixture {
protected:
	static void
	SetUpTestSuite ()
	{
		set_up_window_suite ("org.tenvo.Ombrix.Test.Dnd");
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
		// The settings of the new-archive dialog are reset before each test, so choices made in
		// one test do not carry over to the next.
		reset_settings ({ "org.tenvo.Ombrix.Dialogs.New" });
	}

	std::string
	make_tree_tar (const std::string &name)
	{
		return make_tar (name, { { "dir/a.txt", "a" }, { "dir/sub/b.txt", "b" }, { "top.txt", "top" } });
	}

	static void
	go_to (OmWindow *window, const char *location)
	{
		om_window_go_to_location (window, location, TRUE);
		// Waiting here makes sure that the rows of the new folder are listed before a test selects
		// them by name.
		wait_until_idle (window);
	}

	/* Selects the rows of the list with these names. */
	static void
	select_rows (OmWindow *window, const Strings &wanted)
	{
		// Starts from an empty selection and searches only the folder now shown, so go_to has to
		// come first for entries deeper in the archive.
		GtkTreeView *view = GTK_TREE_VIEW (window->priv->list_view);
		GtkTreeSelection *selection = gtk_tree_view_get_selection (view);
		gtk_tree_selection_unselect_all (selection);
		GtkTreeModel *model = gtk_tree_view_get_model (view);
		GtkTreeIter iter;
		int selected = 0;
		for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
			g_autofree char *name = nullptr;
			gtk_tree_model_get (model, &iter, COLUMN_NAME, &name, -1);
			if (std::find (wanted.begin (), wanted.end (), name) != wanted.end ()) {
				gtk_tree_selection_select_iter (selection, &iter);
				selected++;
			}
		}
		EXPECT_EQ (selected, static_cast<int> (wanted.size ())) << "rows found";
	}

	static GList *
	selected_row_references (OmWindow *window)
	{
		// References are used instead of paths because they follow their row when the list changes
		// and become invalid when the row goes away. One test relies on the latter.
		GtkTreeModel *model = nullptr;
		GList *rows = gtk_tree_selection_get_selected_rows (gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view)), &model);
		GList *references = nullptr;
		for (GList *scan = rows; scan != nullptr; scan = scan->next)
			references = g_list_append (references, gtk_tree_row_reference_new (model, static_cast<GtkTreePath *> (scan->data)));
		// The references do not depend on these paths, so the paths can be freed here.
		g_list_free_full (rows, (GDestroyNotify) gtk_tree_path_free);
		return references;
	}

	static void
	free_row_references (GList *references)
	{
		g_list_free_full (references, (GDestroyNotify) gtk_tree_row_reference_free);
	}

	/* Asks the list for the data of a drag of the given rows, as the
	 * multi-row drag support does; "(refused)" when none is given. */
	static std::string
	list_drag_data (OmWindow *window, const Drag &drag, GList *rows, const char *target)
	{
		// Starts with empty data of the right target, which the source then fills in.
		GtkSelectionData *selection = selection_data (target, "");
		if (selection == nullptr)
			return "(no selection)";
		// A false result means that the source gave no data at all. This is kept apart from the
		// answer "E", which is data that reports a failure.
		const gboolean given = zeb_tree_multi_drag_source_drag_data_get (ZEB_TREE_MULTI_DRAG_SOURCE (window->priv->list_store),
										 drag.context (), selection, rows);
		const std::string text = given ? selection_text (selection) : "(refused)";
		gtk_selection_data_free (selection);
		return text;
	}

	/* Drags the selected rows of the list into folder (where a file named
	 * after the first row is asked for); the letter of the answer. */
	static std::string
	drag_out (OmWindow *window, const std::string &folder)
	{
		Drag drag (window->priv->list_view);
		if (drag.context () == nullptr)
			return "(no drag)";
		// The source proposes a name and the receiver puts its folder in front: for a proposal
		// "a.txt" and the folder /x the address is that of /x/a.txt.
		drag.set_xds_destination (folder + "/" + drag.xds_value ());
		GList *rows = selected_row_references (window);
		const std::string answer = list_drag_data (window, drag, rows, XDS);
		free_row_references (rows);
		// The drag ends while this returns, after the answer has been taken. A message that the
		// window keeps for the end of the drag is therefore visible to the caller.
		return answer;
	}

	/* Drops data onto the paned view of window, from a real drag begun on
	 * source: the pointer is moved over the view, so that the window
	 * receives the drag as any drop target does, and then the data
	 * arrives. */
	static void
	drop (OmWindow *window, GtkWidget *source, const char *target, const std::string &data)
	{
		// Lives until the end of the function, so the drag is still going on, with its source
		// known, while the data is handled.
		Drag drag (source);
		ASSERT_NE (drag.context (), nullptr);
		GdkDragContext *received = drag_over (window);
		ASSERT_NE (received, nullptr) << "the window sees the drag";
		GtkSelectionData *selection = selection_data (target, data);
		if (selection != nullptr) {
			// Stands in for the release of the button, which is not simulated. The position 10, 10
			// lies anywhere in the view, and the data has been prepared above.
			g_signal_emit_by_name (window->priv->paned, "drag-data-received", received, 10, 10, selection, 0u, GDK_CURRENT_TIME);
			gtk_selection_data_free (selection);
		}
		g_object_unref (received);
		wait_until_idle (window);
	}

	/* Moves the pointer of a drag over the paned view of window; the
	 * receiving side of the drag, or NULL. */
	static GdkDragContext *
	drag_over (OmWindow *window)
	{
		GtkWidget *paned = window->priv->paned;
		// The position of the view is only meaningful once it is on the screen.
		om_test::run_main_loop_until ([paned] { return gtk_widget_get_mapped (paned); }, 10000);

		struct Seen { GtkWidget *paned; GdkDragContext *context; } seen = { paned, nullptr };
		const guint signal_id = g_signal_lookup ("drag-motion", GTK_TYPE_WIDGET);
		// A hook sees the signal for all widgets, unlike a handler on one of them, so the view is
		// picked out by the first value. The local variable is passed by address, hence the
		// removal of the hook before returning.
		const gulong hook = g_signal_add_emission_hook (signal_id, 0,
			+[] (GSignalInvocationHint *, guint, const GValue *values, gpointer data) -> gboolean {
				auto seen = static_cast<Seen *> (data);
				// Only the first context is kept, with a reference added; later motions change
				// nothing and leak nothing.
				if ((g_value_get_object (&values[0]) == seen->paned) && (seen->context == nullptr))
					seen->context = GDK_DRAG_CONTEXT (g_value_dup_object (&values[1]));
				return TRUE;
			}, &seen, nullptr);

		int x = 0, y = 0;
		// The pointer is moved in screen coordinates, so the origin of the window is added to the
		// centre of the view. With an origin of 100, an offset of 0 and a width of 600, x becomes
		// 400.
		gdk_window_get_origin (gtk_widget_get_window (paned), &x, &y);
		GtkAllocation allocation;
		gtk_widget_get_allocation (paned, &allocation);
		x += allocation.x + allocation.width / 2;
		y += allocation.y + allocation.height / 2;
		GdkDisplay *display = gtk_widget_get_display (paned);
		GdkDevice *pointer = gdk_seat_get_pointer (gdk_display_get_default_seat (display));
		/* Windows of other test programs on the same display may cover
		 * this one meanwhile: raise it again until it sees the pointer. */
		for (int attempt = 0; (attempt < 40) && (seen.context == nullptr); attempt++) {
			gdk_window_raise (gtk_widget_get_window (GTK_WIDGET (window)));
			// A pointer already at the centre would cause no motion, so it is first put 5 pixels
			// to the left on even attempts and to the right on odd ones, then back to the centre.
			gdk_device_warp (pointer, gtk_widget_get_screen (paned), x - 5 + (attempt % 2) * 10, y);
			gdk_device_warp (pointer, gtk_widget_get_screen (paned), x, y);
			gdk_display_flush (display);
			// With 40 attempts of 250 ms the search gives up after about ten seconds.
			iterate_until ([&seen] { return seen.context != nullptr; }, 250);
		}
		EXPECT_NE (seen.context, nullptr) << "the pointer reached the window";
		g_signal_remove_emission_hook (signal_id, hook);
		// The caller owns the reference and has to release it.
		return seen.context;
	}

	std::string
	uri_list (const Strings &paths)
	{
		// Each path is taken below the test's folder, turned into an address and ended by CR LF.
		// No paths give an empty string, which one test uses as an unusable drop.
		std::string list;
		for (const auto &path : paths)
			list += uri_of (tmp / path) + "\r\n";
		return list;
	}

	/* A source of drops outside the program's windows. */
	GtkWidget *
	outside_source ()
	{
		// Made at the first call and reused afterwards, so repeated calls in one test give the
		// same widget.
		if (outside_ == nullptr) {
			outside_ = gtk_window_new (GTK_WINDOW_TOPLEVEL);
			gtk_container_add (GTK_CONTAINER (outside_), gtk_label_new ("files"));
			gtk_widget_show_all (outside_);
		}
		return outside_;
	}

	void
	TearDown () override
	{
		// The extra window is destroyed before the shared fixture takes down its own things.
		g_clear_pointer (&outside_, gtk_widget_destroy);
		WindowFixture::TearDown ();
	}

	/* A window with an archive that the test did not make itself, tracked. */
	static OmWindow *
	window_made_by_the_program (std::initializer_list<OmWindow *> known)
	{
		// Windows without an archive are passed over, so an empty window left out of the known
		// ones does not count. If several fit, the last in the list is returned.
		OmWindow *found = nullptr;
		for (GList *scan = gtk_application_get_windows (application); scan != nullptr; scan = scan->next)
			if (OM_IS_WINDOW (scan->data)
			    && (std::find (known.begin (), known.end (), scan->data) == known.end ())
			    && (OM_WINDOW (scan->data)->priv->archive_file != nullptr))
				found = OM_WINDOW (scan->data);
		if (found != nullptr) {
			// The window was not opened through the fixture, so it is handed over here to be
			// looked after like the others.
			track (GTK_WIDGET (found));
			wait_until_idle (found);
		}
		return found;
	}

	static GtkWidget *
	find_new_archive_dialog ()
	{
		GtkWidget *found = nullptr;
		// The list belongs to the caller but the windows in it do not, so only the list itself is
		// freed.
		GList *toplevels = gtk_window_list_toplevels ();
		for (GList *scan = toplevels; scan != nullptr; scan = scan->next)
			if (OM_IS_NEW_ARCHIVE_DIALOG (scan->data) && gtk_widget_get_visible (GTK_WIDGET (scan->data)))
				found = GTK_WIDGET (scan->data);
		g_list_free (toplevels);
		return found;
	}

	/* Names the archive in the new-archive dialog, as a tar in folder, and accepts. */
	static void
	accept_new_archive (GtkWidget *dialog, GFile *folder, const char *name)
	{
		ASSERT_TRUE (om_test::fill_new_archive_dialog (dialog, folder, name, ".tar"));
		gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	}

	// Null until outside_source is first called, and cleared again in TearDown.
	GtkWidget *outside_ = nullptr;
};

/* Dragging entries out to a file manager */

TEST_F (WindowDndTest, DraggingRowsOutExtractsThemBelowTheCurrentFolderAndAnswersS)
{
	OmWindow *window = open_archive (make_tree_tar ("out.tar"));
	go_to (window, "/dir/");
	select_rows (window, { "sub", "a.txt" });
	const std::string folder = tmp / "desktop";
	om_test::make_dirs (folder);

	{
		Drag drag (window->priv->list_view);
		ASSERT_NE (drag.context (), nullptr);
		const std::string proposed = drag.xds_value ();
		// Which of the two rows comes first depends on the sorting of the list, so the test
		// accepts both.
		EXPECT_TRUE (proposed == "a.txt" || proposed == "sub") << "the name of the first selected row: " << proposed;
		drag.set_xds_destination (folder + "/" + proposed);
		GList *rows = selected_row_references (window);
		EXPECT_EQ (list_drag_data (window, drag, rows, XDS), "S");
		free_row_references (rows);
		// Ended by hand to check that the context is cleared; the destructor that follows then has
		// nothing to do.
		drag.end ();
		EXPECT_EQ (drag.context (), nullptr);
	}
	// The archive stores dir/sub/b.txt, but the drag began in /dir/, so the file arrives as
	// sub/b.txt without the leading folder.
	EXPECT_EQ (om_test::list_tree (folder), (Strings { "a.txt", "sub/", "sub/b.txt" })) << "paths relative to /dir/";
	EXPECT_EQ (om_test::read_file (folder + "/sub/b.txt"), "b");
	EXPECT_EQ (find_message_dialog (), nullptr);

	/* The folder tree drags its selected folder, relative to its parent. */
	const std::string from_tree = tmp / "from-tree";
	om_test::make_dirs (from_tree);
	select_sidebar_folder (window, "/dir/sub");
	wait_until_idle (window);
	{
		Drag drag (window->priv->tree_view);
		ASSERT_NE (drag.context (), nullptr);
		EXPECT_EQ (drag.xds_value (), "sub");
		drag.set_xds_destination (from_tree + "/sub");
		GtkSelectionData *selection = selection_data (XDS, "");
		ASSERT_NE (selection, nullptr);
		// The folder tree answers through the ordinary signal of the widget, not through the
		// multi-row interface of the list, so the signal is emitted directly.
		g_signal_emit_by_name (window->priv->tree_view, "drag-data-get", drag.context (), selection, 2u, GDK_CURRENT_TIME);
		EXPECT_EQ (selection_text (selection), "S");
		gtk_selection_data_free (selection);
	}
	EXPECT_EQ (om_test::list_tree (from_tree), (Strings { "sub/", "sub/b.txt" }));
}

TEST_F (WindowDndTest, AFailedDragOutAnswersEAndExtractsNothing)
{
	OmWindow *window = open_archive (make_tree_tar ("refused.tar"));
	go_to (window, "/dir/");

	/* No write permission: nothing is tried, and the drag's end explains it. */
	const std::string locked = tmp / "locked";
	om_test::make_dirs (locked);
	ASSERT_EQ (g_chmod (locked.c_str (), 0555), 0);
	select_rows (window, { "a.txt" });
	{
		// A process running as root would ignore the missing write permission, so the access is
		// dropped for the length of this block.
		om_test::UnprivilegedAccess unprivileged;
		EXPECT_EQ (drag_out (window, locked), "E");
	}
	EXPECT_TRUE (om_test::list_tree (locked).empty ());
	GtkWidget *explanation = find_message_dialog ();
	ASSERT_NE (explanation, nullptr) << "shown after the drag";
	EXPECT_EQ (dialog_text (explanation), "Extraction not performed");
	EXPECT_EQ (dialog_text (explanation, "secondary-text"), "You don’t have the right permissions to extract archives in the folder “locked”");
	gtk_widget_destroy (explanation);
	// The stored error is cleared once it has been shown, so a later drag does not bring it up
	// again.
	EXPECT_EQ (window->priv->drag_error, nullptr);

	/* Cancelling the replace question ends the wait. */
	const std::string taken = tmp / "taken";
	om_test::write_file (taken + "/a.txt", "mine");
	{
		om_test::DialogAnswerer answerer ([] (GtkDialog *dialog) {
			// Only the replace question is cancelled. Other dialogs, such as one showing progress,
			// are left to run their course.
			return (dialog_text (GTK_WIDGET (dialog)) == "Replace file “a.txt”?") ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_NONE;
		});
		EXPECT_EQ (drag_out (window, taken), "E");
		// Comparing the whole list shows that the question came once and that nothing else was
		// answered.
		EXPECT_EQ (answerer.answered (), (Strings { "Replace file “a.txt”? -> " + std::to_string (GTK_RESPONSE_CANCEL) }));
	}
	EXPECT_EQ (om_test::read_file (taken + "/a.txt"), "mine");
	EXPECT_EQ (om_test::list_tree (taken), (Strings { "a.txt" }));
	EXPECT_EQ (window->priv->activity_ref, 0);

	/* Rows that went away since the drag began leave nothing to extract:
	 * not the whole archive. */
	const std::string gone = tmp / "gone";
	om_test::make_dirs (gone);
	{
		Drag drag (window->priv->list_view);
		ASSERT_NE (drag.context (), nullptr);
		drag.set_xds_destination (gone + "/a.txt");
		// The references are taken while /dir/ is shown. Going to the top replaces those rows, so
		// the source receives references that no longer lead to an entry.
		GList *rows = selected_row_references (window);
		go_to (window, "/");
		EXPECT_EQ (list_drag_data (window, drag, rows, XDS), "E");
		free_row_references (rows);
	}
	EXPECT_TRUE (om_test::list_tree (gone).empty ()) << om_test::list_tree (gone).size () << " items extracted";
}

TEST_F (WindowDndTest, CancellingThePasswordDuringADragOutAnswersE)
{
	SKIP_UNLESS_PROGRAM ("zip");
	om_test::write_file (tmp / "plain/secret.txt", "hidden");
	// Zipping from inside the folder stores the entry as plain "secret.txt", which is also the
	// name of the row.
	om_test::run_ok ({ "zip", "-q", "-P", "pw", tmp / "locked.zip", "secret.txt" }, tmp / "plain");
	OmWindow *window = open_archive (tmp / "locked.zip");
	select_rows (window, { "secret.txt" });
	const std::string folder = tmp / "out";
	om_test::make_dirs (folder);

	int asked = 0;
	// The password question is recognised by its entry; other dialogs get no answer, so the
	// extraction can go on until it needs the password.
	om_test::DialogAnswerer answerer ([&asked] (GtkDialog *dialog) -> int {
		if (om_test::find_widget_by_name (GTK_WIDGET (dialog), "password_entry") == nullptr)
			return GTK_RESPONSE_NONE;
		asked++;
		return GTK_RESPONSE_CANCEL;
	});
	EXPECT_EQ (drag_out (window, folder), "E");
	// Cancelling must end the extraction; a second question would raise this count.
	EXPECT_EQ (asked, 1);
	EXPECT_TRUE (om_test::list_tree (folder).empty ());
}

/* Dropping files onto the window */

TEST_F (WindowDndTest, DroppedFilesAreAddedToTheCurrentFolderOfAWritableArchive)
{
	const std::string archive = make_tree_tar ("target.tar");
	OmWindow *window = open_archive (archive);
	go_to (window, "/dir/");
	om_test::write_file (tmp / "new/one.txt", "1");
	om_test::write_file (tmp / "new/folder/two.txt", "2");

	drop (window, outside_source (), URI_LIST, uri_list ({ "new/one.txt", "new/folder" }));
	// Dropped items keep their own names but not the folder they came from: new/folder/two.txt on
	// disk becomes dir/folder/two.txt in the archive.
	EXPECT_EQ (archive_files (archive), (Strings { "dir/a.txt", "dir/folder/two.txt", "dir/one.txt", "dir/sub/b.txt", "top.txt" }));
	EXPECT_EQ (find_message_dialog (), nullptr) << "no question for files";

	/* Nothing usable in the drop. */
	{
		Strings messages;
		om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) {
			messages.push_back (dialog_text (GTK_WIDGET (dialog)));
			return static_cast<int> (GTK_RESPONSE_CLOSE);
		});
		drop (window, outside_source (), URI_LIST, "");
		// The dialog may be answered only after drop() has returned, so the check waits for the
		// message first.
		om_test::run_main_loop_until ([&] { return !messages.empty (); }, 10000);
		EXPECT_EQ (messages, (Strings { "Could not perform the operation" }));
	}
}

TEST_F (WindowDndTest, ADroppedArchiveIsOpenedOrAddedAsTheUserSays)
{
	const std::string dropped = make_tar ("dropped.tar", { { "inside.txt", "in" } });

	/* An empty window opens it. */
	OmWindow *empty = new_window ();
	// With no archive to add to there is nothing to ask, so the dropped archive is shown in this
	// same window.
	drop (empty, outside_source (), URI_LIST, uri_list ({ "dropped.tar" }));
	ASSERT_TRUE (om_window_archive_is_present (empty));
	EXPECT_EQ (names (empty), (Strings { "inside.txt" }));

	/* A writable archive asks. */
	const std::string archive = make_tree_tar ("shown.tar");
	OmWindow *window = open_archive (archive);
	const std::string question = "Do you want to add this file to the current archive or open it as a new archive?";
	// The three answers are tried in turn on the same window. Cancelling and opening must leave
	// its archive alone, which is why the list below holds dropped.tar a single time.
	for (const int response : { static_cast<int> (GTK_RESPONSE_CANCEL), 0 /* _Add */, 1 /* _Open */ }) {
		om_test::DialogAnswerer answerer ([response] (GtkDialog *) { return response; });
		drop (window, outside_source (), URI_LIST, uri_list ({ "dropped.tar" }));
		EXPECT_EQ (answerer.answered (), (Strings { question + " -> " + std::to_string (response) }));
	}
	EXPECT_EQ (archive_files (archive), (Strings { "dir/a.txt", "dir/sub/b.txt", "dropped.tar", "top.txt" })) << "added once";
	OmWindow *opened = window_made_by_the_program ({ window, empty });
	ASSERT_NE (opened, nullptr) << "_Open uses a window of its own";
	EXPECT_EQ (names (opened), (Strings { "inside.txt" }));
	// The first window still shows its own archive after the other was opened. The title is
	// compared exactly, including the blank at its end.
	EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), "shown.tar ");
}

TEST_F (WindowDndTest, SeveralFilesDroppedOnAnEmptyWindowMakeANewArchive)
{
	om_test::write_file (tmp / "pack/one.txt", "1");
	om_test::write_file (tmp / "pack/two.txt", "2");
	OmWindow *window = new_window ();

	Strings questions;
	om_test::DialogAnswerer answerer ([&] (GtkDialog *dialog) -> int {
		// The new-archive dialog is no message dialog, so it stays open for the test to inspect
		// and fill in itself.
		if (!GTK_IS_MESSAGE_DIALOG (dialog))
			return GTK_RESPONSE_NONE;
		questions.push_back (dialog_text (GTK_WIDGET (dialog)));
		return GTK_RESPONSE_YES;
	});
	drop (window, outside_source (), URI_LIST, uri_list ({ "pack/one.txt", "pack/two.txt" }));
	EXPECT_EQ (questions, (Strings { "Do you want to create a new archive with these files?" }));
	GtkWidget *dialog = find_new_archive_dialog ();
	ASSERT_NE (dialog, nullptr);
	EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (dialog)), "New Archive");
	EXPECT_TRUE (gtk_window_get_modal (GTK_WINDOW (dialog)));
	EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (om_test::find_widget_by_name (dialog, "filename_entry"))), "pack")
		<< "named after the files' folder";

	g_autoptr (GFile) folder = tmp.file ();
	accept_new_archive (dialog, folder, "pack");
	wait_until_idle (window);
	EXPECT_EQ (find_new_archive_dialog (), nullptr);
	// The files are stored by their bare names, without the folder pack in front.
	EXPECT_EQ (archive_files (tmp / "pack.tar"), (Strings { "one.txt", "two.txt" }));
	// The window queues its work while the archive is being made; an empty queue shows that the
	// work has been carried out or dropped.
	EXPECT_EQ (window->priv->batch_action_list, nullptr);
	// The rows may appear later than the archive on disk, so they get up to 30 seconds.
	om_test::run_main_loop_until ([window] { return names (window).size () == 2; }, 30000);
	EXPECT_EQ (names (window), (Strings { "one.txt", "two.txt" }));
}

TEST_F (WindowDndTest, FilesDroppedOnAReadOnlyArchiveGoToTheNewArchiveWindow)
{
	SKIP_UNLESS_PROGRAM ("dpkg-deb");
	om_test::write_file (tmp / "pkg/DEBIAN/control",
			     "Package: dropped\nVersion: 1.0\nArchitecture: all\nMaintainer: Nobody <nobody@example.org>\nDescription: test\n");
	om_test::write_file (tmp / "pkg/usr/share/doc/dropped/README", "readme");
	om_test::run_ok ({ "dpkg-deb", "--root-owner-group", "-Zgzip", "--build", tmp / "pkg", tmp / "package.deb" });
	OmWindow *window = open_archive (tmp / "package.deb");
	ASSERT_TRUE (window->archive->read_only);
	// Kept to prove at the end that the package was not touched by the drop.
	const std::string before = om_test::read_file (tmp / "package.deb");
	om_test::write_file (tmp / "more/x.txt", "x");
	om_test::write_file (tmp / "more/y.txt", "y");

	om_test::DialogAnswerer answerer ([] (GtkDialog *dialog) {
		return GTK_IS_MESSAGE_DIALOG (dialog) ? static_cast<int> (GTK_RESPONSE_YES) : static_cast<int> (GTK_RESPONSE_NONE);
	});
	drop (window, outside_source (), URI_LIST, uri_list ({ "more/x.txt", "more/y.txt" }));
	GtkWidget *dialog = find_new_archive_dialog ();
	ASSERT_NE (dialog, nullptr);
	g_autoptr (GFile) folder = tmp.file ();
	accept_new_archive (dialog, folder, "more");

	// The receiving window already shows the package, so the new archive is expected in another
	// one; the known window is left out of the search.
	OmWindow *created = window_made_by_the_program ({ window });
	ASSERT_NE (created, nullptr) << "the new archive has a window of its own";
	EXPECT_EQ (archive_files (tmp / "more.tar"), (Strings { "x.txt", "y.txt" })) << "the files went to the new archive";
	EXPECT_EQ (window->priv->batch_action_list, nullptr) << "nothing stays queued in the receiving window";
	EXPECT_EQ (om_test::read_file (tmp / "package.deb"), before);
}

TEST_F (WindowDndTest, ADragFromTheWindowsOwnListIsRefused)
{
	const std::string archive = make_tree_tar ("self.tar");
	const std::string before = om_test::read_file (archive);
	OmWindow *window = open_archive (archive);
	om_test::write_file (tmp / "extra.txt", "e");

	/* No action is offered over the window the drag started from. */
	for (GtkWidget *source : { window->priv->list_view, outside_source () }) {
		Drag drag (source);
		ASSERT_NE (drag.context (), nullptr);
		GdkDragContext *received = drag_over (window);
		ASSERT_NE (received, nullptr);
		// The outside window serves as the counterpart: the same movement gives a copy action
		// there, so the missing action for the own list is due to the source and not to a failed
		// drag.
		EXPECT_EQ (gdk_drag_context_get_selected_action (received), (source == outside_source ()) ? GDK_ACTION_COPY : 0);
		g_object_unref (received);
	}
	// The data is delivered even though no action was offered, which shows that the window also
	// refuses at the moment of the drop.
	drop (window, window->priv->list_view, URI_LIST, uri_list ({ "extra.txt" }));
	EXPECT_EQ (window->priv->activity_ref, 0);
	EXPECT_EQ (om_test::read_file (archive), before);
	EXPECT_EQ (find_message_dialog (), nullptr);
}

/* Between windows */

TEST_F (WindowDndTest, RowsDraggedToAnotherWindowAreCopiedIntoItsCurrentFolder)
{
	const std::string source_archive = make_tree_tar ("source.tar");
	const std::string source_before = om_test::read_file (source_archive);
	const std::string target_archive = make_tar ("target.tar", { { "other/x.txt", "x" } });
	OmWindow *source = open_archive (source_archive);
	OmWindow *target = open_archive (target_archive);
	go_to (source, "/dir/");
	select_rows (source, { "a.txt", "sub" });
	go_to (target, "/other/");

	// Kept outside the block because the first drag has to end before drop() begins one of its
	// own.
	std::string text;
	{
		Drag drag (source->priv->list_view);
		ASSERT_NE (drag.context (), nullptr);
		GList *rows = selected_row_references (source);
		text = list_drag_data (source, drag, rows, OMBRIX);
		free_row_references (rows);
	}
	g_auto (GStrv) lines = g_strsplit (text.c_str (), "\r\n", -1);
	// The address, an empty line, the operation, the base folder and the first entry make at least
	// five lines. The test stops here if there are fewer, since the lines are read by position
	// below.
	ASSERT_GE (g_strv_length (lines), 5u) << text;
	EXPECT_EQ (lines[0], uri_of (source_archive));
	EXPECT_STREQ (lines[2], "copy");
	EXPECT_STREQ (lines[3], "/dir/");

	// The text is passed on just as the source window wrote it, so both sides of the exchange have
	// to agree on its layout.
	drop (target, source->priv->list_view, OMBRIX, text);
	wait_until_idle (target);
	// The base folder /dir/ is taken off and the current folder of the target put in front, so
	// dir/sub/b.txt arrives as other/sub/b.txt.
	EXPECT_EQ (archive_files (target_archive), (Strings { "other/a.txt", "other/sub/b.txt", "other/x.txt" }));
	EXPECT_EQ (om_test::run_ok ({ "bsdtar", "-xOf", target_archive, "other/sub/b.txt" }), "b");
	EXPECT_EQ (om_test::read_file (source_archive), source_before) << "a copy leaves the source as it was";

	/* A window without an archive has nowhere to put them. */
	OmWindow *empty = new_window ();
	drop (empty, source->priv->list_view, OMBRIX, text);
	EXPECT_FALSE (om_window_archive_is_present (empty));
	// The refused data must not stay behind in the window, where it would look like a paste still
	// under way.
	EXPECT_EQ (empty->priv->clipboard_data, nullptr);
}

} // namespace
