/* Asynchronous file work over GIO, driven from the main loop: folder walks,
 * file-list queries, sequential copies, buffer loading, and folder creation
 * that remembers what it created. */
#pragma once

#include <glib.h>
#include <gio/gio.h>

/* C linkage holds from here to G_END_DECLS, so a C++ source that includes the header uses the same
   symbol names as a C one. Overloads and templates cannot go in between, and the callbacks are
   plain function pointers: state reaches them through user_data, not through captures. */
G_BEGIN_DECLS

/* A file with its information; both owned. */

typedef struct {
	/* Names a location and holds no open handle, so the file can change or vanish on disk while
	   the record lives. */
	GFile     *file;
	/* A snapshot that does not follow later changes on disk. It holds only the attributes that
	   were put into it, so reading another one gives no useful value. */
	GFileInfo *info;
} FileInfo;

/* FileInfo is one letter short of GIO's GFileInfo, which is only its second member. Mixing them up
   inside a GList compiles, because list elements are untyped pointers. */
FileInfo *  file_info_new       (GFile     *file,
                                 GFileInfo *info);
/* Takes the record and not its members, since the record owns both objects. A caller that wants to
   keep the file or the information longer needs its own reference before this call. */
void        file_info_free      (FileInfo  *file_info);
/* For lists whose elements are FileInfo records: g_list_free() would drop only the links and leave
   the records behind. The list handed to an InfoReadyCallback must not be passed here, because the
   query frees it. */
void        file_info_list_free (GList     *list);

/* Name filter built from a user pattern text ("*.txt; *.md"). */

typedef struct {
	/* Several holders can share one filter, so each gives up its share with file_filter_unref()
	   instead of freeing the struct. */
	int      ref_count;
	char    *pattern;   /* NULL: every name matches */
	/* No length is stored beside it, so the array has to mark its own end, as the NULL-ended
	   arrays of _g_regexp_split_from_patterns() do. */
	GRegex **regexps;
} FileFilter;

/* NULL with error set when the pattern cannot be used. */
FileFilter * file_filter_new     (const char *pattern,
                                  GError    **error);
void         file_filter_unref   (FileFilter *filter);
/* The sense is opposite to that of FilterMatchCallback, where TRUE leaves the item out: a callback
   built on this call to keep the matching names has to negate the result. */
gboolean     file_filter_matches (FileFilter *filter,
                                  GFile      *file);
gboolean     file_filter_empty   (FileFilter *filter);

/* Separate bits, to be combined with "|": recursive without hidden files is 1 | 8 = 9. In C++ the
   combination is an int and needs a cast back to FileListFlags. */
typedef enum {
	/* Has no bit set, so testing for it with "&" never succeeds; compare with "==" instead. */
	FILE_LIST_DEFAULT = 0,
	FILE_LIST_RECURSIVE = 1 << 0,
	/* Worded the other way round from the follow_links argument of g_directory_foreach_child():
	   there TRUE asks for following links, here the set bit turns it off. */
	FILE_LIST_NO_FOLLOW_LINKS = 1 << 1,
	FILE_LIST_NO_BACKUP_FILES = 1 << 2,
	FILE_LIST_NO_HIDDEN_FILES = 1 << 3
} FileListFlags;

/* Alternatives with the values 0, 1 and 2, not bits to combine. A StartDirCallback answers with
   one of them for the directory it was given. */
typedef enum {
	DIR_OP_CONTINUE,
	DIR_OP_SKIP,
	DIR_OP_STOP
} DirOp;

/* TRUE leaves the item out. */
typedef gboolean (*FilterMatchCallback)  (GFile     *file,
                                          GFileInfo *info,
                                          gpointer   user_data);
/* The one callback of the walk with a return value, and so the one that can steer it. The error
   argument lets it say why, in the usual GError manner. */
typedef DirOp    (*StartDirCallback)     (GFile     *directory,
                                          GFileInfo *info,
                                          GError   **error,
                                          gpointer   user_data);
/* Returns nothing, so it cannot end the walk by its result; the GCancellable given to the walk is
   the way to do that from here. */
typedef void     (*ForEachChildCallback) (GFile     *file,
                                          GFileInfo *info,
                                          gpointer   user_data);
/* The error comes as a plain pointer and not as GError **: the callback is told about a failure
   and cannot report one of its own. */
typedef void     (*ForEachDoneCallback)  (GError    *error,
                                          gpointer   user_data);
/* The list (of FileInfo) belongs to the query and is freed after the call. */
typedef void     (*InfoReadyCallback)    (GList     *files,
                                          GError    *error,
                                          gpointer   user_data);
/* GIO's GFileProgressCallback with the file counts and the two files put in front, so it cannot be
   handed to g_file_copy() directly. The counts are goffset like the byte amounts, and printing
   them needs G_GOFFSET_FORMAT. */
typedef void     (*CopyProgressCallback) (goffset    current_file,
                                          goffset    total_files,
                                          GFile     *source,
                                          GFile     *destination,
                                          goffset    current_num_bytes,
                                          goffset    total_num_bytes,
                                          gpointer   user_data);
/* Same signature as ForEachDoneCallback, so one function can end both a walk and a copy. */
typedef void     (*CopyDoneCallback)     (GError    *error,
                                          gpointer   user_data);

/* Folder walk */

void      g_directory_foreach_child           (GFile                *directory,
                                               gboolean              recursive,
                                               gboolean              follow_links,
                                               const char           *attributes,
                                               GCancellable         *cancellable,
                                               StartDirCallback      start_dir_func,
                                               ForEachChildCallback  for_each_file_func,
                                               ForEachDoneCallback   done_func,
                                               gpointer              user_data);

/* File-list query */

void      _g_file_list_query_info_async       (GList                *file_list,
                                               FileListFlags         flags,
                                               const char           *attributes,
                                               GCancellable         *cancellable,
                                               FilterMatchCallback   directory_filter_func,
                                               FilterMatchCallback   file_filter_func,
                                               InfoReadyCallback     ready_callback,
                                               gpointer              user_data);

/* Copies */

void      g_copy_files_async                  (GList                *sources,
                                               GList                *destinations,
                                               GFileCopyFlags        flags,
                                               int                   io_priority,
                                               GCancellable         *cancellable,
                                               CopyProgressCallback  progress_callback,
                                               gpointer              progress_callback_data,
                                               CopyDoneCallback      callback,
                                               gpointer              user_data);
/* One pair in place of the two lists; the other parameters equal those of g_copy_files_async(), so
   the same callbacks fit both. */
void      g_copy_file_async                   (GFile                *source,
                                               GFile                *destination,
                                               GFileCopyFlags        flags,
                                               int                   io_priority,
                                               GCancellable         *cancellable,
                                               CopyProgressCallback  progress_callback,
                                               gpointer              progress_callback_data,
                                               CopyDoneCallback      callback,
                                               gpointer              user_data);
/* The elements are URI strings, not GFile objects, and the compiler cannot tell the two kinds of
   GList apart. Sources and destinations are separate lists, so an entry has only its position to
   link it to its partner. */
void      g_copy_uris_async                   (GList                *source_uris,
                                               GList                *destination_uris,
                                               GFileCopyFlags        flags,
                                               int                   io_priority,
                                               GCancellable         *cancellable,
                                               CopyProgressCallback  progress_callback,
                                               gpointer              progress_callback_data,
                                               CopyDoneCallback      callback,
                                               gpointer              user_data);
void      g_copy_uri_async                    (const char           *source_uri,
                                               const char           *destination_uri,
                                               GFileCopyFlags        flags,
                                               int                   io_priority,
                                               GCancellable         *cancellable,
                                               CopyProgressCallback  progress_callback,
                                               gpointer              progress_callback_data,
                                               CopyDoneCallback      callback,
                                               gpointer              user_data);
/* Takes the same arguments as g_copy_file_async(), and a GFile does not show by its type whether
   it is a folder, so the caller has to pick the right one. Progress and completion have separate
   user data; both must stay valid until the copy has ended. */
void      g_directory_copy_async              (GFile                *source,
                                               GFile                *destination,
                                               GFileCopyFlags        flags,
                                               int                   io_priority,
                                               GCancellable         *cancellable,
                                               CopyProgressCallback  progress_callback,
                                               gpointer              progress_callback_data,
                                               CopyDoneCallback      callback,
                                               gpointer              user_data);

/* Reading */

/* Blocking: reads at most size bytes from the start of the file. */
gboolean  g_load_file_in_buffer               (GFile                *file,
                                               void                 *buffer,
                                               gsize                 size,
                                               GError              **error);
/* requested_size 0 reads the whole file. */
void      _g_file_load_buffer_async           (GFile                *file,
                                               gsize                 requested_size,
                                               GCancellable         *cancellable,
                                               GAsyncReadyCallback   callback,
                                               gpointer              user_data);
/* The buffer is NUL-terminated (not counted), NULL for an empty file; free with g_free. */
gboolean  _g_file_load_buffer_finish          (GFile                *file,
                                               GAsyncResult         *result,
                                               char                **buffer,
                                               gsize                *buffer_size,
                                               GError              **error);

/* Folders */

/* Blocking and free of main-loop use: safe in worker threads.  Every folder it
 * creates is added to created_folders (GFile keys, referenced), when given. */
gboolean  _g_file_make_directory_with_parents (GFile                *file,
                                               GHashTable           *created_folders,
                                               GCancellable         *cancellable,
                                               GError              **error);

G_END_DECLS
