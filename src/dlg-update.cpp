/*
 * Offers to write changed files back into the archive, through one of two dialogs that share a
 * single DialogData. dlg_update builds both and returns the record as an opaque pointer;
 * dlg_update_add_file then adds a file, and refresh presents the dialog that suits the number of
 * files. Both dialogs answer to response_cb, which passes the ticked files to the window. Whether
 * an update starts, the user cancels, a dialog is destroyed or the window calls
 * dlg_update_destroy, the end is dialog_data_destroy, after which the pointer is invalid.
 */
#include "dlg-update.h"

#include <initializer_list>
#include <glib/gi18n.h>
#include "glib-utils.h"
#include "gtk-utils.h"

/* Response of "_Update". */
static constexpr int RESPONSE_UPDATE = 1;

// Column numbers of list_model, in the order of the types given to gtk_list_store_new; a new
// column needs a change in both places.
enum {
	UPDATE_COLUMN_TICK,
	UPDATE_COLUMN_NAME,
	UPDATE_COLUMN_FILE,
	UPDATE_N_COLUMNS
};

// The record behind the pointer that dlg_update returns. It owns the builder, the model and the
// links of file_list, but not the OpenFile records the links point to.
typedef struct {
	OmWindow     *window;   /* owned */
	GtkBuilder   *builder;
	GtkWidget    *update_file_dialog;
	GtkWidget    *update_files_dialog;
	GtkWidget    *update_files_primary_text_label;
	GtkWidget    *update_files_secondary_text_label;
	GtkWidget    *update_files_treeview;
	GList        *file_list;  /* OpenFile *, the window's */
	GtkListStore *list_model;
	// Set once dialog_data_destroy has begun, to turn away nested calls.
	gboolean      destroying;
} DialogData;

/* Both dialogs go together; the window forgets the record. */
static void
dialog_data_destroy (DialogData *data)
{
	// Guards against calls that arrive while the teardown below is still running, not against
	// calls after it, when the record is already freed.
	if (data->destroying)
		return;
	data->destroying = TRUE;

	for (GtkWidget *dialog : { data->update_file_dialog, data->update_files_dialog }) {
		// Disconnected first, or destroying the dialog would call dialog_destroy_cb with this same
		// record. If one dialog's own destruction led here, destroying it again does nothing and
		// the other one still goes.
		g_signal_handlers_disconnect_by_data (dialog, data);
		gtk_widget_destroy (dialog);
	}
	// Called before the reference to the window is dropped, so that the window is still valid
	// here.
	om_window_update_dialog_closed (data->window);
	g_object_unref (data->window);
	g_object_unref (data->builder);
	g_object_unref (data->list_model);
	// Frees the links only, since the files belong to the window.
	g_list_free (data->file_list);
	g_free (data);
}

// Collects the ticked files in the order of the rows, prepending and then reversing so that the
// list is not walked for each file. The caller frees the list but not its elements: the model
// holds them as plain pointers, and reading one takes no copy or reference.
static GList *
ticked_files (DialogData *data)
{
	GList *files = nullptr;
	GtkTreeModel *model = GTK_TREE_MODEL (data->list_model);
	GtkTreeIter iter;
	for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
		gboolean ticked = FALSE;
		OpenFile *file = nullptr;
		gtk_tree_model_get (model, &iter, UPDATE_COLUMN_TICK, &ticked, UPDATE_COLUMN_FILE, &file, -1);
		if (ticked)
			files = g_list_prepend (files, file);
	}
	return g_list_reverse (files);
}

// Allows "_Update" in the list dialog only while at least one row is ticked, so it must run after
// each change to the ticks.
static void
update_sensitivity (DialogData *data)
{
	GList *ticked = ticked_files (data);
	gtk_dialog_set_response_sensitive (GTK_DIALOG (data->update_files_dialog), RESPONSE_UPDATE, ticked != nullptr);
	g_list_free (ticked);
}

// Serves both dialogs. The one for a single file shows no ticks, yet ticked_files finds its file,
// because refresh fills the model in that case too and ticks the row.
static void
response_cb (GtkDialog  *,
	     int         response_id,
	     DialogData *data)
{
	if (response_id == RESPONSE_UPDATE) {
		GList *files = ticked_files (data);
		const gboolean started = om_window_update_files (data->window, files);
		g_list_free (files);
		/* Busy: the offer stays. */
		if (!started)
			return;
	}
	dialog_data_destroy (data);
}

// The renderer only reports the click; the tick changes on screen because the model's value is
// flipped here. The path can be used on list_model directly, as the view shows that model without
// a sorting or filtering model in between.
static void
row_toggled_cb (GtkCellRendererToggle *,
		char                  *path,
		DialogData            *data)
{
	GtkTreeModel *model = GTK_TREE_MODEL (data->list_model);
	GtkTreeIter iter;
	if (!gtk_tree_model_get_iter_from_string (model, &iter, path))
		return;
	gboolean ticked = FALSE;
	gtk_tree_model_get (model, &iter, UPDATE_COLUMN_TICK, &ticked, -1);
	gtk_list_store_set (data->list_model, &iter, UPDATE_COLUMN_TICK, !ticked, -1);
	update_sensitivity (data);
}

// Declared apart from its definition because GCC does not accept the attribute after the parameter
// list of a definition. It lets the compiler check the arguments against the format.
static char *
big_bold_markup (const char *format,
		 ...) G_GNUC_PRINTF (1, 2);

/* The arguments are escaped for markup. */
static char *
big_bold_markup (const char *format,
		 ...)
{
	va_list args;
	va_start (args, format);
	g_autofree char *text = g_markup_vprintf_escaped (format, args);
	va_end (args);
	return g_strdup_printf ("<big><b>%s</b></big>", text);
}

// Fills the model anew from file_list with each row ticked, then picks the dialog by the number of
// files. When a second file joins the first, the single-file dialog is hidden and the list dialog
// takes its place.
static void
refresh (DialogData *data)
{
	gtk_list_store_clear (data->list_model);
	for (GList *scan = data->file_list; scan != nullptr; scan = scan->next) {
		auto file = static_cast<OpenFile *> (scan->data);
		g_autofree char *name = _g_file_get_display_basename (file->extracted_file);
		GtkTreeIter iter;
		gtk_list_store_append (data->list_model, &iter);
		gtk_list_store_set (data->list_model, &iter, UPDATE_COLUMN_TICK, TRUE, UPDATE_COLUMN_NAME, name, UPDATE_COLUMN_FILE, file, -1);
	}

	// Counted from file_list and not from the ticks, so clearing a tick does not bring back the
	// dialog for one file.
	const guint n_files = g_list_length (data->file_list);
	GFile *archive_file = om_window_get_archive_file (data->window);
	g_autofree char *archive_name = (archive_file != nullptr) ? _g_file_get_display_basename (archive_file) : g_strdup ("");

	if (n_files == 1) {
		auto file = static_cast<OpenFile *> (data->file_list->data);
		g_autofree char *file_name = _g_file_get_display_basename (file->extracted_file);
		g_autofree char *markup = big_bold_markup (_("Update the file “%s” in the archive “%s”?"), file_name, archive_name);
		gtk_message_dialog_set_markup (GTK_MESSAGE_DIALOG (data->update_file_dialog), markup);
		g_object_set (data->update_file_dialog,
			      "secondary-text", _("The file has been modified with an external application. If you don’t update the file in the archive, all of your changes will be lost."),
			      nullptr);
		_gtk_message_dialog_fit_texts (GTK_MESSAGE_DIALOG (data->update_file_dialog));
		gtk_widget_hide (data->update_files_dialog);
		gtk_window_present (GTK_WINDOW (data->update_file_dialog));
	}
	else if (n_files > 1) {
		g_autofree char *markup = big_bold_markup (_("Update the files in the archive “%s”?"), archive_name);
		gtk_label_set_markup (GTK_LABEL (data->update_files_primary_text_label), markup);
		// ngettext picks the plural form by n_files; the cast gives "%d" the int it expects from
		// the unsigned count.
		g_autofree char *secondary = g_strdup_printf (ngettext ("%d file has been modified with an external application. If you don’t update the file in the archive, all of your changes will be lost.",
									"%d files have been modified with an external application. If you don’t update the files in the archive, all of your changes will be lost.",
									n_files),
							      (int) n_files);
		gtk_label_set_text (GTK_LABEL (data->update_files_secondary_text_label), secondary);
		// Needed after the rebuild, which sets ticks without going through row_toggled_cb.
		update_sensitivity (data);
		gtk_widget_hide (data->update_file_dialog);
		gtk_window_present (GTK_WINDOW (data->update_files_dialog));
	}
	else {
		gtk_widget_hide (data->update_file_dialog);
		gtk_widget_hide (data->update_files_dialog);
	}
}

// Reached when a dialog is destroyed from outside, for instance along with its parent window. The
// other dialog and the record then go too.
static void
dialog_destroy_cb (GtkWidget  *,
		   DialogData *data)
{
	dialog_data_destroy (data);
}

// Nothing is shown until dlg_update_add_file supplies a file. The caller must drop the returned
// pointer when om_window_update_dialog_closed is called, for the record is freed right after.
gpointer
dlg_update (OmWindow *window)
{
	g_return_val_if_fail (window != NULL, nullptr);

	auto data = g_new0 (DialogData, 1);
	data->window = OM_WINDOW (g_object_ref (window));
	data->builder = _gtk_builder_new_from_resource ("update.ui");
	data->update_files_primary_text_label = _gtk_builder_get_widget (data->builder, "update_files_primary_text_label");
	data->update_files_secondary_text_label = _gtk_builder_get_widget (data->builder, "update_files_secondary_text_label");
	data->update_files_treeview = _gtk_builder_get_widget (data->builder, "update_files_treeview");

	/* For one file. */
	data->update_file_dialog = _gtk_message_dialog_new (GTK_WINDOW (window),
							    GTK_DIALOG_DESTROY_WITH_PARENT,
							    "",
							    nullptr,
							    _("_Cancel"), GTK_RESPONSE_CANCEL,
							    _("_Update"), RESPONSE_UPDATE,
							    nullptr);
	gtk_dialog_set_default_response (GTK_DIALOG (data->update_file_dialog), RESPONSE_UPDATE);

	/* For several. */
	data->update_files_dialog = GTK_WIDGET (g_object_new (GTK_TYPE_DIALOG,
							      "title", _("Update Files"),
							      "transient-for", window,
							      "destroy-with-parent", TRUE,
							      "use-header-bar", _gtk_settings_get_dialogs_use_header (),
							      nullptr));
	GtkWidget *content = _gtk_builder_get_widget (data->builder, "update_files_dialog_content");
	gtk_widget_set_vexpand (content, TRUE);
	// Moves the content from the builder's file into the dialog; the labels and the view looked up
	// above are used through the record later.
	gtk_container_add (GTK_CONTAINER (gtk_dialog_get_content_area (GTK_DIALOG (data->update_files_dialog))), content);
	gtk_dialog_add_button (GTK_DIALOG (data->update_files_dialog), _("_Cancel"), GTK_RESPONSE_CANCEL);
	gtk_dialog_add_button (GTK_DIALOG (data->update_files_dialog), _("_Update"), RESPONSE_UPDATE);
	gtk_dialog_set_default_response (GTK_DIALOG (data->update_files_dialog), RESPONSE_UPDATE);

	// The file column is a bare pointer, so the store neither copies nor frees an OpenFile.
	data->list_model = gtk_list_store_new (UPDATE_N_COLUMNS, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_POINTER);
	// Rows are kept sorted by name, so their order can differ from that of file_list; a file must
	// be found through its column and not by its position.
	gtk_tree_sortable_set_sort_column_id (GTK_TREE_SORTABLE (data->list_model), UPDATE_COLUMN_NAME, GTK_SORT_ASCENDING);
	// The view takes a reference of its own; the one from gtk_list_store_new stays with the record
	// until dialog_data_destroy.
	gtk_tree_view_set_model (GTK_TREE_VIEW (data->update_files_treeview), GTK_TREE_MODEL (data->list_model));

	GtkCellRenderer *toggle = gtk_cell_renderer_toggle_new ();
	g_signal_connect (toggle, "toggled", G_CALLBACK (row_toggled_cb), data);
	// Binds "active" to the tick column, so each row's box is drawn from the model.
	gtk_tree_view_append_column (GTK_TREE_VIEW (data->update_files_treeview),
				     gtk_tree_view_column_new_with_attributes (nullptr, toggle, "active", UPDATE_COLUMN_TICK, nullptr));
	GtkTreeViewColumn *name_column = gtk_tree_view_column_new_with_attributes (nullptr, gtk_cell_renderer_text_new (), "text", UPDATE_COLUMN_NAME, nullptr);
	gtk_tree_view_column_set_expand (name_column, TRUE);
	gtk_tree_view_append_column (GTK_TREE_VIEW (data->update_files_treeview), name_column);

	for (GtkWidget *dialog : { data->update_file_dialog, data->update_files_dialog }) {
		g_signal_connect (dialog, "response", G_CALLBACK (response_cb), data);
		g_signal_connect (dialog, "destroy", G_CALLBACK (dialog_destroy_cb), data);
	}

	return data;
}

// Files are compared by the URI of their extracted copy, not by pointer. A second OpenFile for a
// listed copy leaves the list as it is, but refresh still runs, ticks the rows again and presents
// the dialog. The record stores the pointer as given, so file must stay valid as long as it is
// listed.
void
dlg_update_add_file (gpointer  dialog,
		     OpenFile *file)
{
	g_return_if_fail (dialog != NULL);
	g_return_if_fail (file != NULL);

	auto data = static_cast<DialogData *> (dialog);
	gboolean listed = FALSE;
	for (GList *scan = data->file_list; (scan != nullptr) && !listed; scan = scan->next)
		listed = (_g_file_cmp_uris (static_cast<OpenFile *> (scan->data)->extracted_file, file->extracted_file) == 0);
	if (!listed)
		data->file_list = g_list_append (data->file_list, file);
	refresh (data);
}

// Takes the same way out as a response, so the window gets its om_window_update_dialog_closed call
// here as well.
void
dlg_update_destroy (gpointer dialog)
{
	g_return_if_fail (dialog != NULL);
	dialog_data_destroy (static_cast<DialogData *> (dialog));
}
