/*
 * Lets the user choose what to remove from the open archive and passes the choice to the window.
 * The two entry points differ in where the selection comes from and meet in show_delete_dialog,
 * which builds a modal dialog and returns at once. The choice is carried out in response_cb. The
 * dialog's destroy signal frees the shared DialogData, so the data lives as long as the dialog.
 */
#include "dlg-delete.h"

#include <glib/gi18n.h>
#include "glib-utils.h"
#include "gtk-utils.h"

typedef struct {
	OmWindow   *window;
	GList      *selected_files;  /* archive paths, owned */
	GtkBuilder *builder;
	GtkWidget  *dialog;
	// These widgets belong to the builder and the dialog; dialog_data_free drops the builder and
	// does not release them one by one.
	GtkWidget  *d_all_files_radio;
	GtkWidget  *d_selected_files_radio;
	GtkWidget  *d_files_radio;
	GtkWidget  *d_files_entry;
} DialogData;

static void
dialog_data_free (DialogData *data)
{
	g_object_unref (data->window);
	_g_string_list_free (data->selected_files);
	g_object_unref (data->builder);
	g_free (data);
}

static gboolean
is_active (GtkWidget *radio)
{
	return gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (radio));
}

// Whatever the response, the dialog is destroyed at the end, which frees data: nothing may use
// data after that.
static void
response_cb (GtkDialog  *,
	     int         response_id,
	     DialogData *data)
{
	if (response_id == GTK_RESPONSE_OK) {
		if (is_active (data->d_selected_files_radio))
			om_window_archive_remove (data->window, data->selected_files);
		else if (is_active (data->d_files_radio)) {
			g_autoptr (GError) error = nullptr;
			// No list stands for the whole archive, as in the last branch below. A pattern that
			// matches nothing gives an empty list, so it must not be passed on, or all entries
			// would be removed.
			GList *matching = om_window_get_file_list_pattern (data->window, gtk_entry_get_text (GTK_ENTRY (data->d_files_entry)), &error);
			if (error != nullptr)
				_gtk_error_dialog_run (GTK_WINDOW (data->window), _("Could not delete the files from the archive"), "%s", error->message);
			else if (matching != nullptr)
				om_window_archive_remove (data->window, matching);
			_g_string_list_free (matching);
		}
		else
			om_window_archive_remove (data->window, nullptr);
	}
	gtk_widget_destroy (data->dialog);
}

/* “a”, “a” and “b”, or “a”, “b” and N other items; names as displayed. */
static char *
describe_names (GList *names)
{
	const guint n = g_list_length (names);
	if (n == 0)
		return g_strdup ("");
	const char *first = static_cast<char *> (names->data);
	if (n == 1)
		return g_strdup_printf (_("“%s”"), first);
	const char *second = static_cast<char *> (names->next->data);
	if (n == 2)
		return g_strdup_printf (_("“%s” and “%s”"), first, second);
	// With five names this shows the first two and “3 other items”; three names need the singular,
	// as n - 2 is then 1.
	return g_strdup_printf (ngettext ("“%s”, “%s” and %u other item", "“%s”, “%s” and %u other items", n - 2), first, second, n - 2);
}

static void
show_delete_dialog (OmWindow *window,
		    gboolean  from_sidebar)
{
	GList *selected_files = om_window_get_selection (window, from_sidebar, nullptr);

	// The selection was fetched before this test, so leaving here has to free it; further down
	// DialogData takes it over.
	if ((window->archive == nullptr) || window->archive->read_only) {
		_g_string_list_free (selected_files);
		return;
	}

	auto data = g_new0 (DialogData, 1);
	data->window = OM_WINDOW (g_object_ref (window));
	data->selected_files = selected_files;
	data->builder = _gtk_builder_new_from_resource ("delete.ui");
	data->d_all_files_radio = _gtk_builder_get_widget (data->builder, "d_all_files_radio");
	data->d_selected_files_radio = _gtk_builder_get_widget (data->builder, "d_selected_files_radio");
	data->d_files_radio = _gtk_builder_get_widget (data->builder, "d_files_radio");
	data->d_files_entry = _gtk_builder_get_widget (data->builder, "d_files_entry");

	data->dialog = GTK_WIDGET (g_object_new (GTK_TYPE_DIALOG,
						 "title", C_("Window title", "Delete"),
						 "transient-for", window,
						 "modal", TRUE,
						 "destroy-with-parent", TRUE,
						 "resizable", FALSE,
						 "use-header-bar", _gtk_settings_get_dialogs_use_header (),
						 nullptr));
	gtk_container_add (GTK_CONTAINER (gtk_dialog_get_content_area (GTK_DIALOG (data->dialog))),
			   _gtk_builder_get_widget (data->builder, "delete_box"));
	gtk_dialog_add_button (GTK_DIALOG (data->dialog), _("_Cancel"), GTK_RESPONSE_CANCEL);
	GtkWidget *delete_button = gtk_dialog_add_button (GTK_DIALOG (data->dialog), _("_Delete"), GTK_RESPONSE_OK);
	gtk_style_context_add_class (gtk_widget_get_style_context (delete_button), GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);

	GtkWidget *selected_files_label = _gtk_builder_get_widget (data->builder, "d_selected_files_label");
	if (selected_files != nullptr) {
		gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (data->d_selected_files_radio), TRUE);
		// These names are for the label alone; what gets removed is selected_files.
		GList *names = om_window_get_selected_names (window, from_sidebar);
		g_autofree char *description = describe_names (names);
		_g_string_list_free (names);
		gtk_label_set_text (GTK_LABEL (selected_files_label), description);
	}
	else {
		gtk_widget_hide (selected_files_label);
		// With nothing selected this choice is disabled, which also keeps an empty selection from
		// being passed on as no list, meaning all files.
		gtk_widget_set_sensitive (data->d_selected_files_radio, FALSE);
		gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (data->d_all_files_radio), TRUE);
	}

	// Runs after an answer and equally when the dialog goes with its parent window.
	g_signal_connect_swapped (data->dialog, "destroy", G_CALLBACK (dialog_data_free), data);
	g_signal_connect (data->dialog, "response", G_CALLBACK (response_cb), data);
	// Typing a pattern picks the pattern choice, so that Delete acts on the text just entered.
	g_signal_connect_swapped (data->d_files_entry, "changed", G_CALLBACK (+[] (DialogData *data) {
		gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (data->d_files_radio), TRUE);
	}), data);

	gtk_widget_show (data->dialog);
}

void
dlg_delete (GtkWidget *,
	    gpointer   window)
{
	show_delete_dialog (OM_WINDOW (window), FALSE);
}

void
dlg_delete_from_sidebar (GtkWidget *,
			 gpointer   window)
{
	show_delete_dialog (OM_WINDOW (window), TRUE);
}
