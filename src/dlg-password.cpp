/*
 * Asks for a password in a modal dialog and hands it to the window together with the choice to
 * encrypt the file list. dlg_password builds the dialog around the widgets of password.ui, fills
 * in the window's present settings and returns without waiting for an answer. The answer comes
 * later to dialog_response_cb, so a DialogData carries the builder and a window reference until
 * the dialog's "destroy" signal releases them.
 */
#include "dlg-password.h"

#include <glib/gi18n.h>
#include "glib-utils.h"
#include "dlg-ask-password.h"
#include "gtk-utils.h"

namespace {

/* Freed with the dialog. */
struct DialogData {
	GtkBuilder *builder;
	OmWindow   *window;  /* referenced */
	GtkWidget  *dialog;
};

GtkWidget *
get_widget (DialogData *data,
	    const char *id)
{
	return _gtk_builder_get_widget (data->builder, id);
}

void
dialog_data_free (DialogData *data)
{
	g_object_unref (data->builder);
	g_object_unref (data->window);
	g_free (data);
}

void
dialog_response_cb (GtkDialog  *dialog,
		    int         response_id,
		    DialogData *data)
{
	// Cancel, Escape and closing the dialog bring other response ids: they skip this block and
	// leave the window's settings alone.
	if (response_id == GTK_RESPONSE_OK) {
		g_autofree char *password = _gtk_entry_get_locale_text (GTK_ENTRY (get_widget (data, "password_entry")));
		/* A type that cannot encrypt its file list keeps the box inconsistent, whatever it held. */
		GtkWidget *encrypt_header_button = get_widget (data, "encrypt_header_checkbutton");
		const gboolean encrypt_header = gtk_widget_get_sensitive (encrypt_header_button)
			&& gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (encrypt_header_button));
		om_window_archive_encrypt (data->window, password, encrypt_header);
	}
	// This emits "destroy", which runs dialog_data_free: data must not be used after this line.
	gtk_widget_destroy (GTK_WIDGET (dialog));
}

} // namespace

void
dlg_password (GtkWidget *,
	      OmWindow  *window)
{
	DialogData *data = g_new0 (DialogData, 1);
	data->builder = _gtk_builder_new_from_resource ("password.ui");
	// The dialog outlives this call, so it holds its own reference, dropped in dialog_data_free.
	data->window = OM_WINDOW (g_object_ref (window));
	data->dialog = GTK_WIDGET (g_object_new (GTK_TYPE_DIALOG,
						 "title", C_("Window title", "Password"),
						 "transient-for", window,
						 "modal", TRUE,
						 "destroy-with-parent", TRUE,
						 "use-header-bar", _gtk_settings_get_dialogs_use_header (),
						 nullptr));
	GtkDialog *dialog = GTK_DIALOG (data->dialog);
	gtk_container_add (GTK_CONTAINER (gtk_dialog_get_content_area (dialog)), get_widget (data, "password_vbox"));
	gtk_dialog_add_button (dialog, _("_Cancel"), GTK_RESPONSE_CANCEL);
	GtkWidget *save_button = gtk_dialog_add_button (dialog, _("_Save"), GTK_RESPONSE_OK);
	gtk_style_context_add_class (gtk_widget_get_style_context (save_button), GTK_STYLE_CLASS_SUGGESTED_ACTION);
	gtk_dialog_set_default_response (dialog, GTK_RESPONSE_OK);

	GFile *archive_file = om_window_get_archive_file (window);
	g_autofree char *archive_name = (archive_file != nullptr) ? _g_file_get_display_basename (archive_file) : g_strdup ("");
	g_autofree char *title = g_strdup_printf (_("Enter a password for “%s”"), archive_name);
	gtk_label_set_text (GTK_LABEL (get_widget (data, "title_label")), title);

	GtkEntry *password_entry = GTK_ENTRY (get_widget (data, "password_entry"));
	_gtk_entry_use_as_password_entry (password_entry);
	_gtk_entry_set_locale_text (password_entry, om_window_get_password (window));

	GtkToggleButton *encrypt_header_button = GTK_TOGGLE_BUTTON (get_widget (data, "encrypt_header_checkbutton"));
	gtk_toggle_button_set_active (encrypt_header_button, om_window_get_encrypt_header (window));
	// Insensitive is what dialog_response_cb tests: it then passes FALSE even if the box was set
	// active just above. Inconsistent only changes how the box looks.
	if ((window->archive == nullptr) || !om_archive_is_capable_of (window->archive, OM_ARCHIVE_CAN_ENCRYPT_HEADER)) {
		gtk_toggle_button_set_inconsistent (encrypt_header_button, TRUE);
		gtk_widget_set_sensitive (GTK_WIDGET (encrypt_header_button), FALSE);
	}

	dlg_password_add_visibility_note (GTK_BOX (get_widget (data, "password_vbox")), window->archive);

	// Swapped, because dialog_data_free takes the record as its first argument, where a plain
	// connection would pass the dialog.
	g_signal_connect_swapped (data->dialog, "destroy", G_CALLBACK (dialog_data_free), data);
	g_signal_connect (data->dialog, "response", G_CALLBACK (dialog_response_cb), data);

	gtk_widget_grab_focus (GTK_WIDGET (password_entry));
	gtk_widget_show (data->dialog);
}
