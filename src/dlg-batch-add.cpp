/*
 * Asks where and how to make the new archive for a batch that adds files, then lets the batch go
 * on. dlg_batch_add_files works out a folder and a name to propose and shows the dialog without
 * waiting for it. The answer arrives later in dialog_response_cb, which passes the dialog's
 * settings to the window before it starts the creation, or stops the batch.
 */
#include "dlg-batch-add.h"

#include <glib/gi18n.h>
#include "glib-utils.h"
#include "om-new-archive-dialog.h"

// A query that fails, as for a folder that does not exist, counts as no access.
static gboolean
folder_is_readable_and_writable (GFile *folder)
{
	g_autoptr (GFileInfo) info = g_file_query_info (folder,
							G_FILE_ATTRIBUTE_ACCESS_CAN_READ "," G_FILE_ATTRIBUTE_ACCESS_CAN_WRITE,
							G_FILE_QUERY_INFO_NONE,
							nullptr,
							nullptr);
	return (info != nullptr)
		&& g_file_info_get_attribute_boolean (info, G_FILE_ATTRIBUTE_ACCESS_CAN_READ)
		&& g_file_info_get_attribute_boolean (info, G_FILE_ATTRIBUTE_ACCESS_CAN_WRITE);
}

static void
dialog_response_cb (GtkDialog *dialog,
		    int        response_id,
		    OmWindow  *window)
{
	if (response_id != GTK_RESPONSE_OK) {
		gtk_widget_destroy (GTK_WIDGET (dialog));
		om_window_batch_stop (window);
		return;
	}

	OmNewArchiveDialog *new_archive_dialog = OM_NEW_ARCHIVE_DIALOG (dialog);
	const char *mime_type = nullptr;
	g_autoptr (GFile) file = om_new_archive_dialog_get_file (new_archive_dialog, &mime_type);
	// Without a file the dialog stays open and the batch keeps waiting for another response.
	if (file == nullptr)
		return;

	om_window_set_password (window, om_new_archive_dialog_get_password (new_archive_dialog));
	om_window_set_encrypt_header (window, om_new_archive_dialog_get_encrypt_header (new_archive_dialog));
	om_window_set_volume_size (window, om_new_archive_dialog_get_volume_size (new_archive_dialog));
	om_window_create_archive_and_continue (window, file, mime_type, nullptr);
	gtk_widget_destroy (GTK_WIDGET (dialog));
}

void
dlg_batch_add_files (OmWindow *window,
		     GList    *files)
{
	g_return_if_fail (files != nullptr);

	GFile *first_file = G_FILE (files->data);
	g_autoptr (GFile) folder = static_cast<GFile *> (_g_object_ref (om_window_get_add_default_dir (window)));
	if (folder == nullptr)
		folder = g_file_get_parent (first_file);
	if (folder == nullptr)
		folder = G_FILE (g_object_ref (_g_file_get_home ()));

	const gboolean single_file = files->next == nullptr;
	// The name is settled before the folder may be swapped for the home folder: two files with the
	// unwritable folder “photos” are proposed as “photos” in the home folder.
	g_autofree char *default_name = _g_file_get_display_basename (single_file ? first_file : folder);
	if (!folder_is_readable_and_writable (folder))
		g_set_object (&folder, _g_file_get_home ());

	GtkWidget *dialog = om_new_archive_dialog_new (_("Compress"),
						       nullptr,
						       single_file ? OM_NEW_ARCHIVE_ACTION_NEW_SINGLE_FILE : OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES,
						       folder,
						       default_name,
						       nullptr);
	om_new_archive_dialog_set_files_to_add (OM_NEW_ARCHIVE_DIALOG (dialog), files);
	// The handler owns a reference to the window, dropped with the connection, so the window is
	// still valid when the answer comes.
	g_signal_connect_data (dialog,
			       "response",
			       G_CALLBACK (dialog_response_cb),
			       g_object_ref (window),
			       +[] (gpointer data, GClosure *) { g_object_unref (data); },
			       static_cast<GConnectFlags> (0));
	gtk_window_present (GTK_WINDOW (dialog));
}
