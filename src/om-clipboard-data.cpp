/*
 * Keeps a reference-counted record of archive entries to paste, and converts it to exchange text
 * and back. The writer and the reader agree only by line position, four fixed lines and then the
 * paths, so a change to one needs the same change in the other. The temporary and current folders
 * are not part of the text, so a record read back has them unset.
 */
#include "om-clipboard-data.h"

static constexpr const char *LINE_END = "\r\n";

OmClipboardData *
om_clipboard_data_new (void)
{
	// Zeroed memory lets the final unref release a record whose fields were never filled in.
	OmClipboardData *data = g_new0 (OmClipboardData, 1);
	data->refs = 1;
	data->op = OM_CLIPBOARD_OP_COPY;
	return data;
}

OmClipboardData *
om_clipboard_data_ref (OmClipboardData *data)
{
	g_return_val_if_fail (data != nullptr, nullptr);
	data->refs++;
	return data;
}

void
om_clipboard_data_unref (OmClipboardData *data)
{
	if (data == nullptr)
		return;
	// A plain decrement, not an atomic one: threads sharing a record need their own locking.
	if (--data->refs > 0)
		return;

	g_clear_object (&data->file);
	g_free (data->password);
	g_free (data->base_dir);
	g_list_free_full (data->files, g_free);
	g_clear_object (&data->tmp_dir);
	g_free (data->current_dir);
	g_free (data);
}

void
om_clipboard_data_set_password (OmClipboardData *data,
				const char      *password)
{
	g_return_if_fail (data != nullptr);
	// Passing the record's own string would otherwise free it before it is duplicated.
	if (data->password == password)
		return;
	g_free (data->password);
	data->password = g_strdup (password);
}

char *
om_clipboard_data_to_text (OmClipboardData *data,
			   gsize           *length)
{
	g_return_val_if_fail (data != nullptr, nullptr);

	GString *text = g_string_new (nullptr);
	g_autofree char *uri = (data->file != nullptr) ? g_file_get_uri (data->file) : g_strdup ("");
	g_string_append (text, uri);
	g_string_append (text, LINE_END);
	g_string_append (text, LINE_END);  /* the password stays in this process */
	g_string_append (text, (data->op == OM_CLIPBOARD_OP_COPY) ? "copy" : "cut");
	g_string_append (text, LINE_END);
	// An unset base folder still takes up its line, and is read back as "" rather than NULL.
	g_string_append (text, (data->base_dir != nullptr) ? data->base_dir : "");
	g_string_append (text, LINE_END);
	for (GList *scan = data->files; scan != nullptr; scan = scan->next) {
		g_string_append (text, static_cast<const char *> (scan->data));
		g_string_append (text, LINE_END);
	}

	if (length != nullptr)
		*length = text->len;
	// The caller frees the returned string; the length leaves out its terminating NUL.
	return g_string_free (text, FALSE);
}

OmClipboardData *
om_clipboard_data_new_from_text (const char *text,
				 gsize       length)
{
	if (text == nullptr)
		return nullptr;

	g_autofree char *copy = g_strndup (text, length);
	g_auto (GStrv) lines = g_strsplit (copy, LINE_END, -1);
	guint n_lines = g_strv_length (lines);
	// "u\r\n\r\ncopy\r\n\r\n" splits into five strings, the last one empty; dropping just that one
	// leaves four, so an empty base folder still counts.
	if ((n_lines > 0) && (lines[n_lines - 1][0] == '\0'))
		n_lines--;  /* the end of the last line */
	if (n_lines < 4)
		return nullptr;

	OmClipboardData *data = om_clipboard_data_new ();
	data->file = g_file_new_for_uri (lines[0]);
	if (lines[1][0] != '\0')
		data->password = g_strdup (lines[1]);
	data->op = g_str_equal (lines[2], "copy") ? OM_CLIPBOARD_OP_COPY : OM_CLIPBOARD_OP_CUT;
	data->base_dir = g_strdup (lines[3]);
	// Runs to the NULL terminator, not to n_lines, so the empty-string test also skips the
	// trailing piece.
	for (int i = 4; lines[i] != nullptr; i++)
		if (lines[i][0] != '\0')
			data->files = g_list_prepend (data->files, g_strdup (lines[i]));
	data->files = g_list_reverse (data->files);

	return data;
}
