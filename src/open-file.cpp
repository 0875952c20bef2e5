/*
 * Creates, duplicates and frees the boxed record, so GLib can copy and release it through the type
 * registered below. Each record holds its own references to both GFile objects, so a copy stays
 * valid after its source is freed.
 */
#include "open-file.h"

#include "file-utils.h"

G_DEFINE_BOXED_TYPE (OpenFile, open_file, open_file_copy, open_file_free)

OpenFile *
open_file_new (const char *,
	       GFile      *extracted_file,
	       GFile      *temp_dir)
{
	if (!g_file_query_exists (extracted_file, nullptr))
		return nullptr;

	// Zero-filling leaves monitor null, which open_file_free accepts.
	OpenFile *file = g_new0 (OpenFile, 1);
	file->extracted_file = G_FILE (g_object_ref (extracted_file));
	file->temp_dir = G_FILE (g_object_ref (temp_dir));
	file->last_modified = _g_file_get_file_mtime (extracted_file);

	return file;
}

OpenFile *
open_file_copy (OpenFile *src)
{
	OpenFile *file = g_new0 (OpenFile, 1);
	file->extracted_file = G_FILE (g_object_ref (src->extracted_file));
	file->temp_dir = G_FILE (g_object_ref (src->temp_dir));
	// Copied, not read from disk again, so both records compare against the same time.
	file->last_modified = src->last_modified;

	return file;
}

void
open_file_free (OpenFile *file)
{
	if (file == nullptr)
		return;
	/* Whoever else holds the monitor must not report changes of a freed record. */
	if (file->monitor != nullptr) {
		g_file_monitor_cancel (file->monitor);
		g_object_unref (file->monitor);
	}
	g_object_unref (file->extracted_file);
	g_object_unref (file->temp_dir);
	g_free (file);
}
