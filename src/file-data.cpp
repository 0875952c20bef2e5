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

/* The array is sorted by full_path, so the search runs on that form of the
 * stored path ("/" added to a relative one) and then checks the stored path. */
static int
find_full_path (GPtrArray  *array,
		const char *full_path,
		const char *original_path)
{
	int left = 0;
	int right = (int) array->len;

	while (left < right) {
		const int middle = left + (right - left) / 2;
		auto fdata = static_cast<FileData *> (g_ptr_array_index (array, middle));
		const int cmp = strcmp (full_path, fdata->full_path);
		if (cmp == 0)
			return (strcmp (original_path, fdata->original_path) == 0) ? middle : -1;
		if (cmp < 0)
			right = middle;
		else
			left = middle + 1;
	}

	return -1;
}

int
find_path_in_file_data_array (GPtrArray  *array,
			      const char *path)
{
	if (path == nullptr || array == nullptr)
		return -1;

	const char *slash = (path[0] == '/') ? "" : "/";
	g_autofree char *full_path = g_strconcat (slash, path, nullptr);
	const int index = find_full_path (array, full_path, path);
	if (index >= 0 || g_str_has_suffix (path, "/"))
		return index;

	/* A folder entry asked for without its trailing separator.  Names such
	 * as "dir.txt" sort between "dir" and "dir/", hence a second search. */
	g_autofree char *folder_full_path = g_strconcat (full_path, "/", nullptr);
	g_autofree char *folder_path = g_strconcat (path, "/", nullptr);
	return find_full_path (array, folder_full_path, folder_path);
}
