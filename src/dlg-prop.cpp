/*
 * Shows the name, folder, type, date, sizes and file count of a window's archive in a modal
 * dialog. dlg_prop reads every value once, while it builds the dialog from properties.ui, so later
 * changes to the archive do not reach an open dialog. Its DialogData only keeps the builder alive
 * for set_label and the other lookups, and goes with the dialog's "destroy" signal.
 */
#include "dlg-prop.h"

#include <glib/gi18n.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"

typedef struct {
	GtkBuilder *builder;
	GtkWidget  *dialog;
} DialogData;

static void
dialog_data_free (DialogData *data)
{
	g_object_unref (data->builder);
	g_free (data);
}

static void
set_label (DialogData *data,
	   const char *id,
	   const char *text)
{
	gtk_label_set_text (GTK_LABEL (_gtk_builder_get_widget (data->builder, id)), text);
}

// Adds up the uncompressed sizes of the listed entries; without an archive the sum is 0, which
// describe_saving turns into "None".
static goffset
content_size (OmWindow *window)
{
	if (!om_window_archive_is_present (window) || (window->archive == nullptr))
		return 0;
	goffset size = 0;
	GPtrArray *files = window->archive->files;
	for (guint i = 0; i < files->len; i++)
		size += static_cast<FileData *> (g_ptr_array_index (files, i))->size;
	return size;
}

/* The space the archive saves, as a share of its content: "91%"; "None"
 * when the archive takes as much room as its content or more. */
static char *
describe_saving (goffset content_size,
		 goffset archive_size)
{
	// The first test also keeps the division below from a zero divisor. The share is rounded down:
	// 1000 bytes of content in a 90 byte archive give 910 * 100 / 1000 = 91, and in a 999 byte
	// archive 0, shown as "0%" and not as "None".
	if ((content_size <= 0) || (archive_size >= content_size))
		return g_strdup (C_("Space saved", "None"));
	const int percent = static_cast<int> ((content_size - archive_size) * 100 / content_size);
	/* Translators: the share of space an archive saves, as in "91%". */
	return g_strdup_printf (_("%d%%"), percent);
}

void
dlg_prop (OmWindow *window)
{
	g_return_if_fail (window != NULL);

	GFile *file = om_window_get_archive_file (window);
	// Leaves before anything is allocated, so there is nothing to release here.
	if ((file == nullptr) || (window->archive == nullptr))
		return;

	auto data = g_new0 (DialogData, 1);
	data->builder = _gtk_builder_new_from_resource ("properties.ui");

	g_autofree char *name = _g_file_get_display_basename (file);
	g_autofree char *title = g_strdup_printf (_("%s Properties"), name);
	data->dialog = GTK_WIDGET (g_object_new (GTK_TYPE_DIALOG,
						 "title", title,
						 "transient-for", window,
						 "modal", TRUE,
						 "destroy-with-parent", TRUE,
						 "use-header-bar", _gtk_settings_get_dialogs_use_header (),
						 nullptr));
	gtk_container_add (GTK_CONTAINER (gtk_dialog_get_content_area (GTK_DIALOG (data->dialog))),
			   _gtk_builder_get_widget (data->builder, "content"));

	set_label (data, "p_name_label", name);

	g_autoptr (GFile) parent = g_file_get_parent (file);
	// A file at the root of its file system has no parent; the label then keeps the text it has in
	// properties.ui.
	if (parent != nullptr) {
		g_autofree char *uri = g_file_get_uri (parent);
		g_autofree char *parse_name = g_file_get_parse_name (parent);
		// Escaped, since a URI or folder name may hold characters such as "&" that would break the
		// markup.
		g_autofree char *markup = g_markup_printf_escaped ("<a href=\"%s\">%s</a>", uri, parse_name);
		gtk_label_set_markup (GTK_LABEL (_gtk_builder_get_widget (data->builder, "p_path_label")), markup);
	}

	/* The type as the desktop names it; its MIME type for whoever asks. */
	const char *mime_type = (window->archive->mime_type != nullptr) ? window->archive->mime_type : "";
	g_autofree char *description = (*mime_type != '\0') ? g_content_type_get_description (mime_type) : g_strdup ("");
	set_label (data, "p_mime_type_label", description);
	gtk_widget_set_tooltip_text (_gtk_builder_get_widget (data->builder, "p_mime_type_label"), mime_type);

	g_autofree char *modified = _g_time_to_string (_g_file_get_file_mtime (file));
	set_label (data, "p_date_label", modified);

	const goffset archive_size = _g_file_get_file_size (file);
	g_autofree char *archive_size_text = g_format_size (archive_size);
	set_label (data, "p_size_label", archive_size_text);

	const goffset uncompressed_size = content_size (window);
	g_autofree char *uncompressed_size_text = g_format_size (uncompressed_size);
	set_label (data, "p_uncomp_size_label", uncompressed_size_text);

	g_autofree char *saving_text = describe_saving (uncompressed_size, archive_size);
	set_label (data, "p_cratio_label", saving_text);

	g_autofree char *files_text = g_strdup_printf ("%d", window->archive->n_regular_files);
	set_label (data, "p_files_label", files_text);

	// A dialog with a header bar has a close button there; without the bar it gets one of its own.
	if (gtk_dialog_get_header_bar (GTK_DIALOG (data->dialog)) == nullptr)
		gtk_dialog_add_button (GTK_DIALOG (data->dialog), _("_Close"), GTK_RESPONSE_CLOSE);

	g_signal_connect_swapped (data->dialog, "destroy", G_CALLBACK (dialog_data_free), data);
	// gtk_widget_destroy takes the dialog as its first argument and ignores the rest, so every
	// response closes the dialog, and that in turn runs dialog_data_free.
	g_signal_connect (data->dialog, "response", G_CALLBACK (gtk_widget_destroy), nullptr);
	gtk_widget_show (data->dialog);
}
