/*
 * Asks for an archive's password and lets the interrupted action go on, or ends it on cancel. The
 * two public entry points share one builder and differ in the PasswordType, which selects the
 * archive named in the title, the earlier password shown and the setter that receives the answer.
 * The response handler stores the password before it resumes the action, and it holds its own
 * window reference because destroying the dialog frees the DialogData. A separate helper adds a
 * note to a box when the archive's program exposes the password.
 */
#include "dlg-ask-password.h"

#include <glib/gi18n.h>
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-command.h"

namespace {

/* Which password is asked for. */
enum PasswordType {
	PASSWORD_OWN_ARCHIVE = 0,
	PASSWORD_SECOND_ARCHIVE = 1,  /* of the archive a paste reads from */
};

/* Freed with the dialog. */
struct DialogData {
	GtkBuilder   *builder;
	OmWindow     *window;  /* referenced */
	PasswordType  pwd_type;
	GtkWidget    *dialog;
	GtkWidget  *password_entry;
};

void
dialog_data_free (DialogData *data)
{
	g_object_unref (data->builder);
	// May drop the last reference to the window, which is why dialog_response_cb takes one of its
	// own first.
	g_object_unref (data->window);
	g_free (data);
}

void
dialog_response_cb (GtkDialog  *dialog,
		    int         response_id,
		    DialogData *data)
{
	// Keeps the window valid to the end of this function, past the release in dialog_data_free and
	// past the window's own destruction below.
	g_autoptr (OmWindow) window = OM_WINDOW (g_object_ref (data->window));
	/* Destroying the dialog frees data. */
	const PasswordType pwd_type = data->pwd_type;

	if (response_id == GTK_RESPONSE_OK) {
		g_autofree char *password = _gtk_entry_get_locale_text (GTK_ENTRY (data->password_entry));
		if (pwd_type == PASSWORD_SECOND_ARCHIVE)
			om_window_set_password_for_second_archive (window, password);
		else
			om_window_set_password (window, password);
		// From here on data is gone, so only the local window and pwd_type may be used. The
		// password is already stored, ready for the action that goes on below.
		gtk_widget_destroy (GTK_WIDGET (dialog));
		if (om_window_is_batch_mode (window))
			om_window_batch_resume (window);
		else
			om_window_restart_current_action (window);
		return;
	}

	// Reached by Cancel and by closing the dialog in any other way.
	gtk_widget_destroy (GTK_WIDGET (dialog));
	/* The refused password would be tried again by the next paste. */
	if (pwd_type == PASSWORD_SECOND_ARCHIVE)
		om_window_set_password_for_second_archive (window, nullptr);
	om_window_dnd_extraction_finished (window, TRUE);
	/* A hidden batch window ends with its batch, and a window made to open
	 * an archive that it never showed goes with that open. */
	if (om_window_is_batch_mode (window) || !gtk_widget_get_visible (GTK_WIDGET (window)))
		gtk_widget_destroy (GTK_WIDGET (window));
	else
		om_window_reset_current_action (window);
}

void
ask_password (OmWindow     *window,
	      PasswordType  pwd_type)
{
	DialogData *data = g_new0 (DialogData, 1);
	data->builder = _gtk_builder_new_from_resource ("ask-password.ui");
	data->window = OM_WINDOW (g_object_ref (window));
	data->pwd_type = pwd_type;
	data->password_entry = _gtk_builder_get_widget (data->builder, "password_entry");
	data->dialog = GTK_WIDGET (g_object_new (GTK_TYPE_DIALOG,
						 "title", C_("Window title", "Password Required"),
						 "transient-for", window,
						 "modal", TRUE,
						 "destroy-with-parent", TRUE,
						 "use-header-bar", _gtk_settings_get_dialogs_use_header (),
						 nullptr));
	GtkDialog *dialog = GTK_DIALOG (data->dialog);
	gtk_container_add (GTK_CONTAINER (gtk_dialog_get_content_area (dialog)), _gtk_builder_get_widget (data->builder, "password_vbox"));
	gtk_dialog_add_button (dialog, _("_Cancel"), GTK_RESPONSE_CANCEL);
	GtkWidget *ok_button = gtk_dialog_add_button (dialog, _("_OK"), GTK_RESPONSE_OK);
	gtk_style_context_add_class (gtk_widget_get_style_context (ok_button), GTK_STYLE_CLASS_SUGGESTED_ACTION);
	gtk_dialog_set_default_response (dialog, GTK_RESPONSE_OK);

	const bool second = (pwd_type == PASSWORD_SECOND_ARCHIVE);
	// Name and earlier password must come from the same archive, so both follow the same flag.
	GFile *archive_file = second ? om_window_get_archive_file_for_paste (window) : om_window_get_archive_file (window);
	const char *refused_password = second ? om_window_get_password_for_second_archive (window) : om_window_get_password (window);
	// Without a file the title is still built, with nothing between the quotes.
	g_autofree char *archive_name = (archive_file != nullptr) ? _g_file_get_display_basename (archive_file) : g_strdup ("");
	g_autofree char *title = g_strdup_printf (_("Password required for “%s”"), archive_name);
	gtk_label_set_text (GTK_LABEL (_gtk_builder_get_widget (data->builder, "title_label")), title);
	_gtk_entry_use_as_password_entry (GTK_ENTRY (data->password_entry));

	/* A password already set is the one that was refused. */
	if (refused_password != nullptr) {
		GtkWidget *info_bar = gtk_info_bar_new ();
		gtk_info_bar_set_message_type (GTK_INFO_BAR (info_bar), GTK_MESSAGE_ERROR);
		GtkWidget *label = gtk_label_new (_("Wrong password."));
		gtk_label_set_xalign (GTK_LABEL (label), 0.0);
		gtk_container_add (GTK_CONTAINER (gtk_info_bar_get_content_area (GTK_INFO_BAR (info_bar))), label);
		gtk_widget_show_all (info_bar);
		gtk_container_add (GTK_CONTAINER (_gtk_builder_get_widget (data->builder, "error_box")), info_bar);
		/* The archive's own, never the other archive's password. */
		_gtk_entry_set_locale_text (GTK_ENTRY (data->password_entry), refused_password);
	}

	// Left out for a paste: window->archive is the window's own archive, and its program says
	// nothing about the one being read from.
	if (!second)
		dlg_password_add_visibility_note (GTK_BOX (_gtk_builder_get_widget (data->builder, "password_vbox")), window->archive);

	// Connected once data is complete; from now on it belongs to the dialog.
	g_signal_connect_swapped (data->dialog, "destroy", G_CALLBACK (dialog_data_free), data);
	g_signal_connect (data->dialog, "response", G_CALLBACK (dialog_response_cb), data);

	gtk_widget_grab_focus (data->password_entry);
	if (!gtk_widget_get_realized (GTK_WIDGET (window))) {
		/* A hidden batch window: the dialog stands on its own. */
		gtk_window_set_transient_for (GTK_WINDOW (data->dialog), nullptr);
		// With no parent on screen there is nothing to block, and the batch title replaces
		// "Password Required" to tell which job is asking.
		gtk_window_set_modal (GTK_WINDOW (data->dialog), FALSE);
		gtk_window_set_title (GTK_WINDOW (data->dialog), om_window_batch_get_title (window));
	}
	gtk_widget_show (data->dialog);
}

} // namespace

void
dlg_ask_password (OmWindow *window)
{
	ask_password (window, PASSWORD_OWN_ARCHIVE);
}

void
dlg_ask_password_for_second_archive (OmWindow *window)
{
	ask_password (window, PASSWORD_SECOND_ARCHIVE);
}

// Adds nothing unless the archive is handled by a command and that command names a program, so
// callers can pass a NULL archive or one of another backend.
void
dlg_password_add_visibility_note (GtkBox    *box,
				  OmArchive *archive)
{
	if (archive == nullptr || !OM_IS_COMMAND (archive))
		return;
	const char *program = om_command_get_password_program (OM_COMMAND (archive));
	if (program == nullptr)
		return;

	g_autofree char *text = g_strdup_printf (_("Other users of this computer can see this password while %s runs."), program);
	GtkWidget *label = gtk_label_new (text);
	gtk_widget_set_name (label, "password_visibility_label");
	gtk_label_set_line_wrap (GTK_LABEL (label), TRUE);
	// Together with wrapping, this keeps the long sentence from stretching the dialog to the width
	// of a single line.
	gtk_label_set_max_width_chars (GTK_LABEL (label), 50);
	gtk_label_set_xalign (GTK_LABEL (label), 0.0);
	gtk_style_context_add_class (gtk_widget_get_style_context (label), GTK_STYLE_CLASS_DIM_LABEL);
	gtk_widget_show (label);
	// Packed from the end, the note comes after the widgets packed from the start of the box.
	gtk_box_pack_end (box, label, FALSE, FALSE, 0);
}
