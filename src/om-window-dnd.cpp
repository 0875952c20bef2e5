/* Drag and drop: files dropped onto the window are added, opened or made
 * into a new archive; entries dragged out of the list or the folder tree are
 * extracted where a file manager tells, through the X Direct Save protocol;
 * entries dragged between windows of the program are copied between their
 * archives. */

#include <cstring>
#include <unistd.h>
#include <glib/gi18n.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-new-archive-dialog.h"
#include "om-window-private.h"

namespace {

// Name of both a drag target and a window property. drag_begin_cb writes the property on the
// source window, the drop target overwrites it, drag_data_get reads it back and drag_end_cb
// deletes it.
constexpr char XDS_ATOM[] = "XdndDirectSave0";
constexpr char XDS_TYPE[] = "text/plain";
constexpr char OMBRIX_TARGET[] = "XdndOmbrix0";
constexpr char XDS_FALLBACK_NAME[] = "xds.txt";
// Upper bound, in bytes, for one read of the property; a longer value would come back cut off at
// this length.
constexpr gulong MAX_XDS_VALUE_LENGTH = 4096;
// Also the longest delay, roughly, between the end of an extraction and the answer to the drop
// target, because extract_and_wait polls at this pace.
constexpr guint DND_EXTRACT_CHECK_INTERVAL = 500;  /* ms */

/* Answers of the add-or-open question. */
enum {
	// Zero and above, so these answers cannot collide with GTK's own response ids, which are
	// negative. Cancel, or a window gone meanwhile, therefore lands in the default branch of
	// ask_to_add_or_open.
	RESPONSE_ADD = 0,
	RESPONSE_OPEN = 1
};

// The strings must stay equal to the constants above, since the callbacks tell targets apart by
// atom name through target_is. The info numbers in the last column are ignored by the callbacks
// here. The casts are needed because GtkTargetEntry holds a non-const char pointer.
const GtkTargetEntry drop_targets[] = {
	{ const_cast<char *> ("XdndOmbrix0"), 0, 0 },
	{ const_cast<char *> ("text/uri-list"), 0, 1 },
};

const GtkTargetEntry folder_tree_targets[] = {
	{ const_cast<char *> ("XdndOmbrix0"), 0, 0 },
	{ const_cast<char *> ("XdndDirectSave0"), 0, 2 },
};

gboolean
window_is_busy (OmWindow *window)
{
	// A counter, not a flag: the window is free again when it is back at zero. Starting a drag,
	// serving its data and accepting a drop each test it.
	return window->priv->activity_ref > 0;
}

/* The drag started in this window's list or tree. */
gboolean
drag_comes_from_window (OmWindow       *window,
			GdkDragContext *context)
{
	// GTK returns NULL here for a drag that began in another process, so such a drag counts as
	// foreign, as does one from another window's list or tree.
	GtkWidget *source = gtk_drag_get_source_widget (context);
	return (source != nullptr) && ((source == window->priv->list_view) || (source == window->priv->tree_view));
}

/* The window shows an archive that can receive dropped or pasted entries. */
gboolean
archive_takes_files (OmWindow *window)
{
	// The order matters: the archive pointer is tested before its fields are read. An archive that
	// is read-only or cannot store many files gives FALSE, and dropped files then go to the open
	// or create branch of drop_uri_list.
	return window->priv->archive_present
	       && (window->archive != nullptr)
	       && !window->archive->read_only
	       && om_archive_is_capable_of (window->archive, OM_ARCHIVE_CAN_STORE_MANY_FILES);
}

gboolean
target_is (GtkSelectionData *selection_data,
	   const char       *name)
{
	// gdk_atom_name returns a new string, hence the automatic free.
	g_autofree char *target = gdk_atom_name (gtk_selection_data_get_target (selection_data));
	return g_strcmp0 (target, name) == 0;
}

/* X Direct Save */

gboolean
filorama_xds_dnd_is_valid_xds_context (GdkDragContext *context)
{
	g_return_val_if_fail (context != NULL, FALSE);

	// Two conditions must hold: the drag offers the direct save target, and the property can be
	// read from the source window. drag_data_get relies on this check before it asks for the
	// property's value.
	const GdkAtom xds_atom = gdk_atom_intern_static_string (XDS_ATOM);
	gboolean offered = FALSE;
	for (GList *scan = gdk_drag_context_list_targets (context); scan != nullptr; scan = scan->next)
		if (GDK_POINTER_TO_ATOM (scan->data) == xds_atom)
			offered = TRUE;
	if (!offered)
		return FALSE;

	GdkWindow *source = gdk_drag_context_get_source_window (context);
	if (source == nullptr)
		return FALSE;
	GdkAtom actual_type;
	int actual_format = 0;
	int length = 0;
	guchar *data = nullptr;
	const gboolean readable = gdk_property_get (source,
						    xds_atom,
						    gdk_atom_intern_static_string (XDS_TYPE),
						    0,
						    MAX_XDS_VALUE_LENGTH,
						    FALSE,
						    &actual_type,
						    &actual_format,
						    &length,
						    &data);
	// Only the success of the read counts here. The value is fetched again by get_xds_atom_value,
	// so this copy is dropped at once.
	g_free (data);
	return readable;
}

/* The file the drop target asked for, or NULL. */
char *
get_xds_atom_value (GdkDragContext *context)
{
	g_return_val_if_fail (context != NULL, nullptr);
	GdkWindow *source = gdk_drag_context_get_source_window (context);
	g_return_val_if_fail (source != NULL, nullptr);

	GdkAtom actual_type;
	int actual_format = 0;
	int length = 0;
	guchar *data = nullptr;
	if (!gdk_property_get (source,
			       gdk_atom_intern_static_string (XDS_ATOM),
			       gdk_atom_intern_static_string (XDS_TYPE),
			       0,
			       MAX_XDS_VALUE_LENGTH,
			       FALSE,
			       &actual_type,
			       &actual_format,
			       &length,
			       &data))
		return nullptr;

	// The property carries a length and no promise of a closing zero byte; drag_begin_cb, for one,
	// writes strlen bytes without it. g_strndup copies that many bytes and adds the terminator. An
	// empty property gives NULL, like an unreadable one. The caller frees the result.
	char *value = ((data != nullptr) && (length > 0)) ? g_strndup (reinterpret_cast<char *> (data), length) : nullptr;
	g_free (data);
	return value;
}

/* The name column of the first selected row of the view. */
char *
first_selected_name (GtkTreeView *view,
		     int          name_column)
{
	// The selection fills in the model without handing over a reference, so it is not released
	// here, while the row paths are owned and freed below. With no row selected the name stays
	// NULL. Otherwise it is a copy that the caller frees.
	GtkTreeModel *model = nullptr;
	GList *rows = gtk_tree_selection_get_selected_rows (gtk_tree_view_get_selection (view), &model);
	char *name = nullptr;
	GtkTreeIter iter;
	if ((rows != nullptr) && gtk_tree_model_get_iter (model, &iter, static_cast<GtkTreePath *> (rows->data)))
		gtk_tree_model_get (model, &iter, name_column, &name, -1);
	g_list_free_full (rows, (GDestroyNotify) gtk_tree_path_free);
	return name;
}

// Prepares both kinds of drag source, list and tree. It drops what an earlier drag left behind and
// then proposes a file name to the drop target through the window property. On a busy window it
// leaves before both steps, so no name is proposed.
void
drag_begin_cb (GtkWidget      *widget,
	       GdkDragContext *context,
	       OmWindow       *window)
{
	OmWindowPrivate *priv = window->priv;

	debug (DEBUG_INFO, "::DragBegin -->\n");
	if (window_is_busy (window))
		return;

	g_clear_pointer (&priv->path_clicked, gtk_tree_path_free);
	g_clear_object (&priv->drag_destination_folder);
	g_clear_pointer (&priv->drag_base_dir, g_free);

	// The same handler serves two views whose models keep the name in different columns. With
	// several rows selected just the first one is proposed, which is enough because the extraction
	// later uses the folder the target picks, not the file name.
	const int name_column = (widget == priv->list_view) ? static_cast<int> (COLUMN_NAME) : static_cast<int> (TREE_COLUMN_NAME);
	g_autofree char *name = first_selected_name (GTK_TREE_VIEW (widget), name_column);
	const char *proposed = (name != nullptr) ? name : XDS_FALLBACK_NAME;

	GdkWindow *source = gdk_drag_context_get_source_window (context);
	if (source == nullptr)
		return;
	gdk_property_change (source,
			     gdk_atom_intern_static_string (XDS_ATOM),
			     gdk_atom_intern_static_string (XDS_TYPE),
			     8,
			     GDK_PROP_MODE_REPLACE,
			     reinterpret_cast<const guchar *> (proposed),
			     static_cast<int> (strlen (proposed)));
}

void
drag_end_cb (GtkWidget      *,
	     GdkDragContext *context,
	     OmWindow       *window)
{
	OmWindowPrivate *priv = window->priv;

	debug (DEBUG_INFO, "::DragEnd -->\n");

	GdkWindow *source = gdk_drag_context_get_source_window (context);
	if (source != nullptr)
		gdk_property_delete (source, gdk_atom_intern_static_string (XDS_ATOM));

	// The permission error was stored by drag_data_get during the drag and is shown here, once the
	// drag is over. A destination folder that is set means this drag got as far as preparing an
	// extraction, since drag_begin_cb had cleared it; the file list is then no longer needed.
	if (priv->drag_error != nullptr) {
		/* Taken first: the window may go while the dialog is up. */
		g_autoptr (GError) error = g_steal_pointer (&priv->drag_error);
		_gtk_error_dialog_run (GTK_WINDOW (window), _("Extraction not performed"), "%s", error->message);
	}
	else if (priv->drag_destination_folder != nullptr)
		g_clear_pointer (&priv->drag_file_list, _g_string_list_free);

	debug (DEBUG_INFO, "::DragEnd <--\n");
}

// Lives on the stack of extract_and_wait. That is enough because the loop there is quit by the
// timer callback, which removes itself in the same call, so the timer cannot fire after the
// function has returned.
struct ExtractionWait {
	OmWindow  *window;
	GMainLoop *loop;
};

gboolean
extraction_wait_cb (gpointer user_data)
{
	auto wait = static_cast<ExtractionWait *> (user_data);
	// The end is noticed by polling the flag that om_window_dnd_extraction_finished clears. An
	// extraction that ends after 620 ms is seen at the second tick, at about 1000 ms, and the loop
	// then stops.
	if (wait->window->priv->dnd_extract_is_running)
		return G_SOURCE_CONTINUE;
	g_main_loop_quit (wait->loop);
	return G_SOURCE_REMOVE;
}

/* Extracts the dragged entries and returns when the extraction has ended,
 * one way or the other: the file manager waits for the answer meanwhile. */
void
extract_and_wait (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	// Both flags are set before the extraction starts, because it may report its end from within
	// the call. Setting them afterwards would overwrite that report and leave the loop below
	// waiting for an end that had already come.
	priv->dnd_extract_is_running = TRUE;
	priv->dnd_extract_finished_with_error = FALSE;
	om_window_archive_extract (window,
				   priv->drag_file_list,
				   priv->drag_destination_folder,
				   priv->drag_base_dir,
				   FALSE,
				   OM_OVERWRITE_ASK,
				   FALSE,
				   FALSE);
	/* A refusal may have ended the request already. */
	if (priv->dnd_extract_is_running) {
		// The nested loop keeps the window responsive and lets the extraction progress, but it
		// also lets other handlers run, including the one that disposes of the window. The caller
		// must hold a reference to the window across this call.
		g_autoptr (GMainLoop) loop = g_main_loop_new (nullptr, FALSE);
		ExtractionWait wait = { window, loop };
		g_timeout_add (DND_EXTRACT_CHECK_INTERVAL, extraction_wait_cb, &wait);
		g_main_loop_run (loop);
	}
	priv->dnd_extract_is_running = FALSE;
}

/* Puts the entries the drag carries into selection_data: the exchange text
 * for another window of the program, or, for a file manager, the answer of
 * the extraction into the folder it asked for.  path_list: the dragged rows
 * of the list, NULL for the tree. */
gboolean
drag_data_get (OmWindow         *window,
	       GdkDragContext   *context,
	       GtkSelectionData *selection_data,
	       GList            *path_list,
	       gboolean          from_sidebar)
{
	OmWindowPrivate *priv = window->priv;

	if (!from_sidebar)
		g_clear_pointer (&priv->path_clicked, gtk_tree_path_free);
	/* The busy counter guards against overlapping operations, for the tree as well. */
	if (window_is_busy (window) || (window->archive == nullptr))
		return FALSE;

	g_autofree char *base_dir = nullptr;
	// The automatic cleanup frees the list cells but not the strings in them. Each path that gets
	// past the next check must therefore give the strings away or free them itself, as the
	// exchange branch and the g_list_free_full call after it do.
	g_autoptr (GList) selection = om_window_get_selection (window, from_sidebar, &base_dir);
	if (from_sidebar && (selection == nullptr))
		return FALSE;

	if (target_is (selection_data, OMBRIX_TARGET)) {
		g_autoptr (OmClipboardData) data = om_clipboard_data_new ();
		// The exchange data takes its own reference to the archive file and takes over the folder
		// and the name list, whose pointers are emptied by the steal. Its cleanup releases them
		// when this block returns, after the text has been handed to GTK, which copies it.
		data->file = G_FILE (g_object_ref (om_archive_get_file (window->archive)));
		data->op = OM_CLIPBOARD_OP_COPY;
		data->base_dir = g_steal_pointer (&base_dir);
		data->files = g_steal_pointer (&selection);
		gsize length = 0;
		g_autofree char *text = om_clipboard_data_to_text (data, &length);
		gtk_selection_data_set (selection_data, gtk_selection_data_get_target (selection_data), 8, reinterpret_cast<guchar *> (text), static_cast<int> (length));
		return TRUE;
	}
	// The direct save path does not use these names. It builds a separate file list further down,
	// while base_dir is kept for the extraction.
	g_list_free_full (g_steal_pointer (&selection), g_free);

	if (!filorama_xds_dnd_is_valid_xds_context (context))
		return FALSE;

	// By now the target has replaced the proposed name with the full location it wants. If it asks
	// for notes.txt in /tmp, the parent is /tmp and the entries are extracted there under their
	// own names. A location without a parent is refused.
	g_autofree char *uri = get_xds_atom_value (context);
	g_return_val_if_fail (uri != NULL, FALSE);
	g_autoptr (GFile) file = g_file_new_for_uri (uri);
	g_autoptr (GFile) folder = g_file_get_parent (file);
	if (folder == nullptr)
		return FALSE;

	/* The extraction runs the main loop: keep the window meanwhile. */
	g_autoptr (OmWindow) alive = OM_WINDOW (g_object_ref (window));

	// An error left from an earlier request would otherwise make this one fail, since its presence
	// decides the outcome below.
	g_clear_error (&priv->drag_error);
	if (!_g_file_check_permissions (folder, R_OK | W_OK)) {
		g_autofree char *name = _g_file_get_display_basename (folder);
		priv->drag_error = g_error_new (OM_ERROR, OM_ERROR_NONE, _("You don’t have the right permissions to extract archives in the folder “%s”"), name);
	}

	gboolean failed = (priv->drag_error != nullptr);
	if (!failed) {
		// The request is kept in the window and not in local variables, as extract_and_wait,
		// drag_end_cb and _om_window_free_dnd_data work on these fields. g_set_object adds a
		// reference of its own; base_dir is moved, so its local pointer is NULL afterwards.
		g_set_object (&priv->drag_destination_folder, folder);
		g_free (priv->drag_base_dir);
		priv->drag_base_dir = g_steal_pointer (&base_dir);
		_g_string_list_free (priv->drag_file_list);
		priv->drag_file_list = from_sidebar
			? om_window_get_folder_tree_selection (window, TRUE, nullptr)
			: om_window_get_file_list_from_path_list (window, path_list, nullptr);
		/* Rows gone since the drag began leave nothing to extract; an
		 * empty request would mean every entry of the archive. */
		if (priv->drag_file_list != nullptr) {
			extract_and_wait (window);
			failed = priv->dnd_extract_finished_with_error;
		}
		else
			failed = TRUE;
	}

	// One byte answers the target as the protocol defines it: S for success, E for an error. A
	// refused folder, an empty file list and a failed extraction all give E, and the function
	// still returns TRUE because an answer was delivered.
	const guchar answer = failed ? 'E' : 'S';
	gtk_selection_data_set (selection_data, gtk_selection_data_get_target (selection_data), 8, &answer, 1);
	priv->dnd_extract_finished_with_error = FALSE;
	return TRUE;
}

void
folder_tree_drag_data_get_cb (GtkWidget        *,
			      GdkDragContext   *context,
			      GtkSelectionData *selection_data,
			      guint             ,
			      guint             ,
			      OmWindow         *window)
{
	debug (DEBUG_INFO, "::DragDataGet -->\n");
	// The tree has no row list to pass, so NULL goes in its place and the TRUE makes drag_data_get
	// read the selection of the folder tree.
	drag_data_get (window, context, selection_data, nullptr, TRUE);
	debug (DEBUG_INFO, "::DragDataGet <--\n");
}

gboolean
drag_motion_cb (GtkWidget      *,
		GdkDragContext *context,
		int             ,
		int             ,
		guint           time,
		OmWindow       *window)
{
	// FALSE leaves foreign drags to the default handling requested in _om_window_build_dnd. For a
	// drag from this window's own views an action of zero tells the source that a drop here is not
	// accepted.
	if (!drag_comes_from_window (window, context))
		return FALSE;
	gdk_drag_status (context, static_cast<GdkDragAction> (0), time);
	return TRUE;
}

/* Drops */

int
run_question (OmWindow  *window,
	      GtkWidget *dialog,
	      int        default_response)
{
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), default_response);
	const int response = gtk_dialog_run (GTK_DIALOG (dialog));
	/* A window destroyed meanwhile has destroyed its dialogs. */
	if (response != GTK_RESPONSE_NONE)
		gtk_widget_destroy (dialog);
	// Reads the window after the dialog has run, so the caller must keep a reference;
	// drop_uri_list does so for both questions. A disposed window turns whatever was answered into
	// GTK_RESPONSE_NONE, and the callers then do nothing.
	return (window->priv->disposed) ? GTK_RESPONSE_NONE : response;
}

constexpr auto QUESTION_FLAGS = static_cast<GtkDialogFlags> (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);

void
ask_to_add_or_open (OmWindow *window,
		    GList    *files)
{
	GtkWidget *dialog = _gtk_message_dialog_new (GTK_WINDOW (window),
						     QUESTION_FLAGS,
						     _("Do you want to add this file to the current archive or open it as a new archive?"),
						     nullptr,
						     _("_Cancel"), GTK_RESPONSE_CANCEL,
						     _("_Add"), RESPONSE_ADD,
						     _("_Open"), RESPONSE_OPEN,
						     nullptr);
	switch (run_question (window, dialog, RESPONSE_ADD)) {
	case RESPONSE_ADD:
		om_window_archive_add_dropped_items (window, files);
		break;
	case RESPONSE_OPEN:
		// The first item is enough, since drop_uri_list asks this question for a single dropped
		// file.
		om_window_archive_open (window, G_FILE (files->data), GTK_WINDOW (window));
		break;
	default:
		break;
	}
}

/* The new archive gets the files through the ADD queued here, run when the
 * new-archive dialog has created it. */
void
ask_to_create_archive (OmWindow *window,
		       GList    *files)
{
	GtkWidget *question = _gtk_message_dialog_new (GTK_WINDOW (window),
						       QUESTION_FLAGS,
						       _("Do you want to create a new archive with these files?"),
						       nullptr,
						       _("_Cancel"), GTK_RESPONSE_CANCEL,
						       _("Create _Archive"), GTK_RESPONSE_YES,
						       nullptr);
	if (run_question (window, question, GTK_RESPONSE_YES) != GTK_RESPONSE_YES)
		return;

	// Older queued actions are cleared first so that the ADD stands alone in the queue. It gets
	// its own references to the files, because drop_uri_list releases the list as soon as this
	// function returns, while the dialog is still open.
	om_window_free_batch_data (window);
	om_window_batch_append_action (window, OM_BATCH_ACTION_ADD, _g_object_list_ref (files), (GFreeFunc) _g_object_list_unref);

	GFile *first = G_FILE (files->data);
	g_autoptr (GFile) first_parent = g_file_get_parent (first);
	if (first_parent != nullptr)
		om_window_set_open_default_dir (window, first_parent);
	// A single file lends its own name: notes.txt suggests notes.txt. Several files suggest the
	// folder of the first one: two files from /home/docs suggest docs. If the first of several has
	// no parent, no name is suggested.
	g_autofree char *default_name = nullptr;
	if (files->next == nullptr)
		default_name = g_file_get_basename (first);
	else if (first_parent != nullptr)
		default_name = g_file_get_basename (first_parent);

	GtkWidget *dialog = om_new_archive_dialog_new (_("New Archive"),
						       GTK_WINDOW (window),
						       OM_NEW_ARCHIVE_ACTION_SAVE_AS,
						       om_window_get_open_default_dir (window),
						       default_name,
						       nullptr);
	/* Naming the archive after a dropped file must not replace that file. */
	om_new_archive_dialog_set_files_to_add (OM_NEW_ARCHIVE_DIALOG (dialog), files);
	// Unlike the questions, this dialog is shown without a nested loop, so the function returns
	// while it is open and the rest happens in the handlers connected here.
	gtk_window_set_modal (GTK_WINDOW (dialog), TRUE);
	_om_window_connect_new_archive_dialog (window, dialog);
	gtk_window_present (GTK_WINDOW (dialog));
}

void
drop_uri_list (OmWindow         *window,
	       GtkSelectionData *selection_data)
{
	g_auto (GStrv) uris = gtk_selection_data_get_uris (selection_data);
	GList *uri_list = nullptr;
	// The list borrows its strings from the array, which is why only the cells are freed
	// afterwards. Prepending and then reversing keeps the order of the drop without walking the
	// list for each item, and the first file matters later for the suggested name.
	for (char **scan = uris; (scan != nullptr) && (*scan != nullptr); scan++)
		uri_list = g_list_prepend (uri_list, *scan);
	uri_list = g_list_reverse (uri_list);
	GList *files = _g_file_list_new_from_uri_list (uri_list);
	g_list_free (uri_list);

	if (files == nullptr) {
		_gtk_error_dialog_run (GTK_WINDOW (window), _("Could not perform the operation"), nullptr);
		return;
	}

	// The questions run the main loop, during which the window may be destroyed; the reference
	// keeps its memory valid until the function ends.
	g_autoptr (OmWindow) alive = OM_WINDOW (g_object_ref (window));
	// The number of files and the state of the window choose the outcome. One archive file dropped
	// on a window that takes files raises the add-or-open question, and on another window it is
	// opened. Two archive files on such another window lead to the offer to create a new archive.
	const gboolean one_archive = (files->next == nullptr) && _g_file_is_archive (G_FILE (files->data));
	if (archive_takes_files (window)) {
		if (one_archive)
			ask_to_add_or_open (window, files);
		else
			om_window_archive_add_dropped_items (window, files);
	}
	else if (one_archive)
		om_window_archive_open (window, G_FILE (files->data), GTK_WINDOW (window));
	else
		ask_to_create_archive (window, files);
	_g_object_list_unref (files);
}

void
drag_data_received_cb (GtkWidget        *,
		       GdkDragContext   *context,
		       int               ,
		       int               ,
		       GtkSelectionData *selection_data,
		       guint             ,
		       guint             time,
		       OmWindow         *window)
{
	debug (DEBUG_INFO, "::DragDataReceived -->\n");

	// Determined before the checks because entries from another window need a writable archive
	// here, while plain files can still be opened or put into a new one. A negative length means
	// that the data could not be fetched.
	const gboolean ombrix_data = target_is (selection_data, OMBRIX_TARGET);
	if (drag_comes_from_window (window, context)
	    || (gtk_selection_data_get_length (selection_data) < 0)
	    || (gtk_selection_data_get_format (selection_data) != 8)
	    || window_is_busy (window)
	    /* Entries of another archive need one that takes them. */
	    || (ombrix_data && !archive_takes_files (window)))
	{
		gtk_drag_finish (context, FALSE, FALSE, time);
		debug (DEBUG_INFO, "::DragDataReceived <--\n");
		return;
	}
	// The source gets its answer before the paste or the questions start, so it need not wait for
	// the user. The second flag is FALSE because entries are copied and the source must not delete
	// them.
	gtk_drag_finish (context, TRUE, FALSE, time);

	if (ombrix_data) {
		const auto text = reinterpret_cast<const char *> (gtk_selection_data_get_data (selection_data));
		g_autoptr (OmClipboardData) data = om_clipboard_data_new_from_text (text, gtk_selection_data_get_length (selection_data));
		if (data != nullptr) {
			g_free (data->current_dir);
			// The destination is the folder this window shows now, so a location carried in the
			// text is replaced. The old string is freed first, as the structure owns it.
			data->current_dir = g_strdup (om_window_get_current_location (window));
			_om_window_paste_from_clipboard_data (window, data);
		}
	}
	else
		drop_uri_list (window, selection_data);

	debug (DEBUG_INFO, "::DragDataReceived <--\n");
}

} // namespace

void
_om_window_build_dnd (OmWindow *window)
{
	// The paned widget and both views must exist before this call. The callbacks receive the
	// window as a plain pointer, without a reference.
	OmWindowPrivate *priv = window->priv;

	gtk_drag_dest_set (priv->paned, GTK_DEST_DEFAULT_ALL, drop_targets, G_N_ELEMENTS (drop_targets), GDK_ACTION_COPY);
	g_signal_connect (priv->paned, "drag-data-received", G_CALLBACK (drag_data_received_cb), window);
	g_signal_connect (priv->paned, "drag-motion", G_CALLBACK (drag_motion_cb), window);

	// For the list only the start and the end of a drag are connected here; its data is served
	// through om_window_file_list_drag_data_get. The tree gets its targets and its data handler
	// below.
	g_signal_connect (priv->list_view, "drag-begin", G_CALLBACK (drag_begin_cb), window);
	g_signal_connect (priv->list_view, "drag-end", G_CALLBACK (drag_end_cb), window);

	gtk_drag_source_set (priv->tree_view, GDK_BUTTON1_MASK, folder_tree_targets, G_N_ELEMENTS (folder_tree_targets), GDK_ACTION_COPY);
	g_signal_connect (priv->tree_view, "drag-begin", G_CALLBACK (drag_begin_cb), window);
	g_signal_connect (priv->tree_view, "drag-end", G_CALLBACK (drag_end_cb), window);
	g_signal_connect (priv->tree_view, "drag-data-get", G_CALLBACK (folder_tree_drag_data_get_cb), window);
}

void
_om_window_free_dnd_data (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	/* A drag still waiting for its extraction ends with the window. */
	om_window_dnd_extraction_finished (window, TRUE);
	g_clear_object (&priv->drag_destination_folder);
	g_clear_pointer (&priv->drag_base_dir, g_free);
	g_clear_error (&priv->drag_error);
	g_clear_pointer (&priv->drag_file_list, _g_string_list_free);
}

/* The queued ADD of a drop onto a window that cannot take the files goes to
 * the window made for the new archive. */
void
_om_window_hand_over_dropped_files (OmWindow *window,
				    OmWindow *target)
{
	OmWindowPrivate *priv = window->priv;

	// Handing over to the same window would clear the very queue that is to be moved. A window in
	// batch mode keeps its own actions, and with an empty queue there is nothing to pass on.
	if ((window == target) || priv->batch_mode || (priv->batch_action_list == nullptr))
		return;

	om_window_free_batch_data (target);
	// The list moves as a whole, so ownership of the queued files passes to the target. The
	// current action is reset because the list has left this window.
	target->priv->batch_action_list = g_steal_pointer (&priv->batch_action_list);
	priv->batch_action = nullptr;
	om_window_batch_exec_next_action (target);
}

gboolean
om_window_file_list_drag_data_get (OmWindow         *window,
				   GdkDragContext   *context,
				   GtkSelectionData *selection_data,
				   GList            *path_list)
{
	g_return_val_if_fail (OM_IS_WINDOW (window), FALSE);

	debug (DEBUG_INFO, "::DragDataGet -->\n");
	const gboolean result = drag_data_get (window, context, selection_data, path_list, FALSE);
	debug (DEBUG_INFO, "::DragDataGet <--\n");
	return result;
}

void
om_window_dnd_extraction_finished (OmWindow *window,
				   gboolean  error)
{
	OmWindowPrivate *priv = window->priv;

	// The first report wins. If an extraction ends well and the window is then freed before the
	// next timer tick, the error reported by _om_window_free_dnd_data is ignored and the result
	// stays a success. Extractions not started by a drag pass through here without effect.
	if (!priv->dnd_extract_is_running)
		return;
	priv->dnd_extract_is_running = FALSE;
	priv->dnd_extract_finished_with_error = error;
}
