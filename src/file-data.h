/* One entry of an archive's listing. */
#pragma once

#include <glib-object.h>
#include <time.h>

G_BEGIN_DECLS

typedef struct {
	char     *original_path;  /* as stored; points into full_path unless free_original_path */
	char     *full_path;      /* always begins with "/" */
	char     *link;
	goffset   size;
	time_t    modified;
	char     *name;
	char     *path;
	gboolean  encrypted;
	gboolean  dir;
	goffset   dir_size;
	char     *content_type;
	gboolean  list_dir;
	guint32   mode;           /* type and permission bits as in st_mode; 0 when not listed */
	char     *list_name;      /* may be name itself */
	char     *sort_key;
	gboolean  free_original_path;
	GQuark    method;         /* compression method as listed; 0 when not listed */
	goffset   packed_size;    /* what the entry takes in the archive; -1 when not listed */
} FileData;

#define FILE_DATA_TYPE (file_data_get_type ())

/* Passes over the entries of a large folder wait mostly for memory: the
 * records lie all over the heap, in the order they were listed.  Asking
 * for each record this many entries before its turn hides most of that. */
#define FILE_DATA_FETCH_AHEAD 16

static inline void
file_data_fetch (const FileData *fdata)
{
	if (fdata == NULL)
		return;
	__builtin_prefetch (fdata);
	__builtin_prefetch ((const char *) fdata + sizeof (FileData) - 1);
}

GType      file_data_get_type            (void);
FileData * file_data_new                 (void);
void       file_data_set_path            (FileData   *fdata,
                                          const char *stored_path,
                                          gboolean    dir);
FileData * file_data_copy                (FileData   *fdata);
void       file_data_free                (FileData   *fdata);
void       file_data_update_content_type (FileData   *fdata);
gboolean   file_data_is_dir              (FileData   *fdata);
void       file_data_set_list_name       (FileData   *fdata,
                                          const char *value);
/* The same for every entry of the array (FileData *, each once) with the
 * name of the same index (NULL for none), on several threads. */
void       file_data_set_list_names      (GPtrArray         *entries,
                                          const char *const *values);
/* The type and permissions of the first field of "ls -l" ("drwxr-xr-x",
 * "-rw-r--r--"); the mode is left as it was for any other text. */
void       file_data_set_mode_from_text  (FileData   *fdata,
                                          const char *text);
void       file_data_set_method          (FileData   *fdata,
                                          const char *method);
/* NULL when not listed. */
const char *file_data_get_method         (FileData   *fdata);
int        file_data_compare_by_path     (gconstpointer a,
                                          gconstpointer b);
int        find_path_in_file_data_array  (GPtrArray  *array,
                                          const char *path);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (FileData, file_data_free)

G_END_DECLS
