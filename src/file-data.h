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
	char     *list_name;
	char     *sort_key;
	gboolean  free_original_path;
} FileData;

#define FILE_DATA_TYPE (file_data_get_type ())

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
int        file_data_compare_by_path     (gconstpointer a,
                                          gconstpointer b);
int        find_path_in_file_data_array  (GPtrArray  *array,
                                          const char *path);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (FileData, file_data_free)

G_END_DECLS
