#include "file-data.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <gio/gio.h>
#include <string_view>

#include "glib-utils.h"
#include "work-shares.h"

G_DEFINE_BOXED_TYPE (FileData, file_data, file_data_copy, file_data_free)

FileData *
file_data_new (void)
{
	FileData *fdata = g_new0 (FileData, 1);
	fdata->packed_size = -1;
	return fdata;
}

/* The entry's path inside the archive for a stored path: "/" first, without
 * the "./" that archivers put before the names of a tree stored as ".", and
 * with a trailing "/" for a folder. */
static char *
full_path_from_stored_path (const char *stored_path,
			    gboolean    dir)
{
	std::string_view inside (stored_path);
	while (inside.starts_with ("./"))
		inside.remove_prefix (2);
	const bool absolute = inside.starts_with ('/');
	const bool add_slash = dir && !inside.empty () && !inside.ends_with ('/');
	return g_strdup_printf ("%s%.*s%s", absolute ? "" : "/", (int) inside.size (), inside.data (), add_slash ? "/" : "");
}

/* Fills the path fields from the path as the archive stores it;
 * original_path keeps the stored text, sharing full_path's storage when the
 * two agree. */
void
file_data_set_path (FileData   *fdata,
		    const char *stored_path,
		    gboolean    dir)
{
	g_autofree char *stored = g_strdup (stored_path);  /* may be fdata's own original_path */

	if ((fdata->list_name != nullptr) && (fdata->list_name == fdata->name))
		fdata->list_name = g_strdup (fdata->list_name);  /* the name goes */

	if (fdata->free_original_path)
		g_free (fdata->original_path);
	g_free (fdata->full_path);
	g_free (fdata->name);
	g_free (fdata->path);

	fdata->full_path = full_path_from_stored_path (stored, dir);
	const char *shared = fdata->full_path + ((stored[0] == '/') ? 0 : 1);
	fdata->free_original_path = strcmp (shared, stored) != 0;
	fdata->original_path = fdata->free_original_path ? g_steal_pointer (&stored) : const_cast<char *> (shared);

	fdata->dir = dir;
	fdata->name = dir ? _g_path_get_dir_name (fdata->full_path) : g_strdup (_g_path_get_basename (fdata->full_path));
	fdata->path = _g_path_remove_level (fdata->full_path);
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
	if (fdata->list_name != fdata->name)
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
	fdata->packed_size = src->packed_size;
	fdata->mode = src->mode;
	fdata->method = src->method;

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

/* A list name is often the entry's name itself. */
static bool
names_differ (const char *a,
	      const char *b)
{
	return (a != b) && (g_strcmp0 (a, b) != 0);
}

/* The window names every entry again for each folder it shows: an
 * unchanged name keeps its sort key, and a name that is the entry's own
 * costs no copy. */
static void
take_list_name (FileData   *fdata,
		const char *value,
		char       *sort_key)
{
	g_autofree char *key = sort_key;
	g_autofree char *copy = ((value != nullptr) && names_differ (value, fdata->name)) ? g_strdup (value) : nullptr;
	if (fdata->list_name != fdata->name)
		g_free (fdata->list_name);
	fdata->list_name = (copy != nullptr) ? g_steal_pointer (&copy) : ((value != nullptr) ? fdata->name : nullptr);

	g_free (fdata->sort_key);
	fdata->sort_key = g_steal_pointer (&key);
}

/* The key comes in the buffer it was built in, four or five times its
 * length: kept by every entry of a folder of a million files, a copy of
 * its own size saves a hundred megabytes. */
static char *
sort_key_for (const char *value)
{
	if (value == nullptr)
		return nullptr;
	g_autofree char *key = g_utf8_collate_key_for_filename (value, -1);
	return g_strdup (key);
}

void
file_data_set_list_name (FileData   *fdata,
			 const char *value)
{
	if (names_differ (value, fdata->list_name))
		take_list_name (fdata, value, sort_key_for (value));
}

/* Each thread names at least this many entries. */
static constexpr guint ENTRIES_PER_THREAD = 5000;

void
file_data_set_list_names (GPtrArray         *entries,
			  const char *const *values)
{
	/* Collation keys cost most of the naming of a large folder: each
	 * thread names the entries of its share, keys and all. */
	run_in_shares (entries->len, work_shares_for (entries->len, ENTRIES_PER_THREAD), [entries, values] (guint, guint first, guint end) {
		for (guint i = first; i < end; i++) {
			if (i + FILE_DATA_FETCH_AHEAD < end) {
				file_data_fetch (static_cast<FileData *> (g_ptr_array_index (entries, i + FILE_DATA_FETCH_AHEAD)));
				__builtin_prefetch (values[i + FILE_DATA_FETCH_AHEAD]);
			}
			file_data_set_list_name (static_cast<FileData *> (g_ptr_array_index (entries, i)), values[i]);
		}
	});
}

void
file_data_set_mode_from_text (FileData   *fdata,
			      const char *text)
{
	static constexpr struct {
		char    type;
		guint32 bits;
	} types[] = {
		{ '-', S_IFREG }, { 'd', S_IFDIR }, { 'l', S_IFLNK }, { 'c', S_IFCHR },
		{ 'b', S_IFBLK }, { 'p', S_IFIFO }, { 's', S_IFSOCK }, { 'h', S_IFREG },
	};
	/* Each position with the letter that sets it; s, S, t and T carry the
	 * set-id and sticky bits in the execute positions. */
	static constexpr guint32 read_write_execute[9] = {
		S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH,
	};
	static constexpr guint32 special[3] = { S_ISUID, S_ISGID, S_ISVTX };

	if ((text == nullptr) || (strnlen (text, 10) < 10))
		return;
	const auto type = std::find_if (std::begin (types), std::end (types), [text] (const auto &t) { return t.type == text[0]; });
	if (type == std::end (types))
		return;

	guint32 mode = type->bits;
	for (int i = 0; i < 9; i++) {
		const char c = text[1 + i];
		const char expected = "rwxrwxrwx"[i];
		const bool execute = (i % 3) == 2;
		if (c == expected)
			mode |= read_write_execute[i];
		else if (execute && ((c == 's') || (c == 't')))
			mode |= read_write_execute[i] | special[i / 3];
		else if (execute && ((c == 'S') || (c == 'T')))
			mode |= special[i / 3];
		else if (c != '-')
			return;
	}
	fdata->mode = mode;
}

void
file_data_set_method (FileData   *fdata,
		      const char *method)
{
	fdata->method = ((method != nullptr) && (*method != '\0')) ? g_quark_from_string (method) : 0;
}

const char *
file_data_get_method (FileData *fdata)
{
	return (fdata->method != 0) ? g_quark_to_string (fdata->method) : nullptr;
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
 * stored path and then checks the stored path itself. */
static int
find_full_path (GPtrArray  *array,
		const char *original_path,
		gboolean    dir)
{
	g_autofree char *full_path = full_path_from_stored_path (original_path, dir);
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

	const int index = find_full_path (array, path, FALSE);
	if (index >= 0 || g_str_has_suffix (path, "/"))
		return index;

	/* A folder entry asked for without its trailing separator.  Names such
	 * as "dir.txt" sort between "dir" and "dir/", hence a second search. */
	g_autofree char *folder_path = g_strconcat (path, "/", nullptr);
	return find_full_path (array, folder_path, TRUE);
}
