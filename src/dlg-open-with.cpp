/*
 * Lets the user pick the application for a list of files and passes both to the window.
 * dlg_open_with shows the chooser and returns; the answer comes to app_chooser_response_cb, which
 * closes it, and the destroy signal frees the data. open_with_cb starts one step earlier, from the
 * entries selected in the window.
 */
#include "dlg-open-with.h"

#include "glib-utils.h"

typedef struct {
	OmWindow *window;     /* owned */
	GList    *file_list;  /* GFile, owned */
} OpenData;

static void
open_data_free (OpenData *data)
{
	g_object_unref (data->window);
	_g_object_list_unref (data->file_list);
	g_free (data);
}

static void
app_chooser_response_cb (GtkDialog *dialog,
			 int        response_id,
			 OpenData  *data)
{
	switch (response_id) {
	case GTK_RESPONSE_OK: {
		g_autoptr (GAppInfo) app = gtk_app_chooser_get_app_info (GTK_APP_CHOOSER (dialog));
		// OK without an application closes the chooser and opens nothing.
		if (app != nullptr)
			om_window_open_files_with_application (data->window, data->file_list, app);
		break;
	}
	case GTK_RESPONSE_CANCEL:
	case GTK_RESPONSE_DELETE_EVENT:
		break;
	// Other responses keep the chooser open.
	default:
		return;
	}
	gtk_widget_destroy (GTK_WIDGET (dialog));
}

void
dlg_open_with (OmWindow *window,
	       GList    *file_list)
{
	g_return_if_fail (window != NULL);
	g_return_if_fail (file_list != NULL);

	auto data = g_new0 (OpenData, 1);
	// The chooser outlives this call, so its data holds references of its own.
	data->window = OM_WINDOW (g_object_ref (window));
	data->file_list = _g_object_list_ref (file_list);

	GtkWidget *dialog = gtk_app_chooser_dialog_new (GTK_WINDOW (window), static_cast<GtkDialogFlags> (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), G_FILE (file_list->data));
	g_signal_connect (dialog, "response", G_CALLBACK (app_chooser_response_cb), data);
	g_signal_connect_swapped (dialog, "destroy", G_CALLBACK (open_data_free), data);
	gtk_widget_show (dialog);
}

void
open_with_cb (GtkWidget *,
	      gpointer   window)
{
	GList *list = om_window_get_file_list_selection (OM_WINDOW (window), FALSE, nullptr);
	if (list != nullptr)
		om_window_open_files (OM_WINDOW (window), list, TRUE);
	_g_string_list_free (list);
}
