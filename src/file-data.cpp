#include "file-data.h"

#include <cstring>
#include <gio/gio.h>

G_DEFINE_BOXED_TYPE (FileData, file_data, file_data_copy, file_data_free)

FileData *
file_data_new (void)
{
	return g_new0 (FileData, 1);
}

void
file_data_free (FileData *fdata)
{
	if (fdata == nullptr)
		return;
	if (fdata->free_original_path)
		g_free (fdata->original_path);
	g_free (fdata->full_path);
	g_free (fdata->name);
	g_free (fdata->path);
	g_free (fdata->content_type);
	g_free (fdata->link);
	g_free (fdata->list_name);
	g_free (fdata->sort_key);
	g_free (fdata);
}

FileData *
file_data_copy (FileData *src)
{
	FileData *fdata = file_data_new ();

	fdata->original_path = g_strdup (src->original_path);
	fdata->free_original_path = TRUE;
	fdata->full_path = g_strdup (src->full_path);
	fdata->link = g_strdup (src->link);
	fdata->size = src->size;
	fdata->modified = src->modified;
	fdata->name = g_strdup (src->name);
	fdata->path = g_strdup (src->path);
	fdata->encrypted = src->encrypted;
	fdata->dir = src->dir;
	fdata->dir_size = src->dir_size;
	fdata->content_type = g_strdup (src->content_type);
	fdata->list_dir = src->list_dir;
	fdata->list_name = g_strdup (src->list_name);
	fdata->sort_key = g_strdup (src->sort_key);

	return fdata;
}

void
file_data_update_content_type (FileData *fdata)
{
	g_free (fdata->content_type);
	if (fdata->dir)
		fdata->content_type = g_strdup ("folder");
	else
		fdata->content_type = g_content_type_guess (fdata->full_path, nullptr, 0, nullptr);
}

gboolean
file_data_is_dir (FileData *fdata)
{
	return fdata->dir || fdata->list_dir;
}

void
file_data_set_list_name (FileData   *fdata,
			 const char *value)
{
	g_free (fdata->list_name);
	fdata->list_name = g_strdup (value);

	g_free (fdata->sort_key);
	fdata->sort_key = (value != nullptr) ? g_utf8_collate_key_for_filename (value, -1) : nullptr;
}

int
file_data_compare_by_path (gconstpointer a,
			   gconstpointer b)
{
	auto data_a = *static_cast<FileData * const *> (a);
	auto data_b = *static_cast<FileData * const *> (b);

	return strcmp (data_a->full_path, data_b->full_path);
}

int
find_path_in_file_data_array (GPtrArray  *array,
			      const char *path)
{
	if (path == nullptr || array == nullptr)
		return -1;

	const size_t path_len = strlen (path);
	int left = 0;
	int right = (int) array->len;

	while (left < right) {
		const int middle = left + (right - left) / 2;
		auto fdata = static_cast<FileData *> (g_ptr_array_index (array, middle));
		const char *candidate = fdata->original_path;

		const int cmp = strcmp (path, candidate);
		if (cmp == 0)
			return middle;

		/* A folder entry asked for without its trailing separator. */
		if (strncmp (path, candidate, path_len) == 0
		    && candidate[path_len] == '/'
		    && candidate[path_len + 1] == '\0')
		{
			return middle;
		}

		if (cmp < 0)
			right = middle;
		else
			left = middle + 1;
	}

	return -1;
}
