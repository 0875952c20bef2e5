/* Blocking helpers on local files: queries, permissions, folder trees,
 * alternative names, private temporary work folders, key files and the
 * cached lookup of programs in PATH. */
#pragma once

#include <glib.h>
#include <gio/gio.h>
#include <sys/types.h>
#include <time.h>

G_BEGIN_DECLS

/* Program name (owned) -> static "1" (found in PATH) or "0". */
extern GHashTable *ProgramsCache;

/* Queries: a failure logs a warning and gives the neutral value. */

gboolean      _g_file_query_is_file               (GFile        *file);
gboolean      _g_file_query_is_dir                (GFile        *file);
goffset       _g_file_get_file_size               (GFile        *file);
time_t        _g_file_get_file_mtime              (GFile        *file);
time_t        _g_file_get_file_ctime              (GFile        *file);
/* Interned; never free it. */
const char *  _g_file_get_mime_type               (GFile        *file,
                                                   gboolean      fast_file_type);
guint64       _g_file_get_free_space              (GFile        *file);
/* mode: 4 read, 2 write, 1 execute. */
gboolean      _g_file_check_permissions           (GFile        *file,
                                                   int           mode);
/* FALSE when file cannot be written, with the reason the system gives
 * ("Read-only file system", "Permission denied") in error. */
gboolean      _g_file_query_writable              (GFile        *file,
                                                   GError      **error);
gboolean      _g_file_query_dir_is_empty          (GFile        *file);
gboolean      _g_file_dir_contains_one_object     (GFile        *file);
GFile *       _g_file_get_dir_content_if_unique   (GFile        *file);

/* Folders */

gboolean      _g_file_make_directory_tree         (GFile        *dir,
                                                   mode_t        mode,
                                                   GError      **error);
/* Never follows symbolic links: a link is removed, not its target. */
gboolean      _g_file_remove_directory            (GFile        *directory,
                                                   GCancellable *cancellable,
                                                   GError      **error);
GFile *       _g_file_new_user_config_subdir      (const char   *child_name,
                                                   gboolean      create_child);
/* The file that file names once every symbolic link is followed (the
 * file itself when it is no link); the last one may not exist. */
GFile *       _g_file_resolve_links               (GFile        *file);
GFile *       _g_file_create_alternative          (GFile        *folder,
                                                   const char   *name);
GFile *       _g_file_create_alternative_for_file (GFile        *file);

/* Temporary work folders (mode 0700) and work files.  Their names, hidden,
 * carry the id of the process that made them (".om-<pid>-XXXXXX"), so that
 * what a process left when it died can be told from what a running one
 * still uses.  A parent folder of NULL means the usual place. */

char *        _g_path_get_temp_work_dir           (const char   *parent_folder);
GFile *       _g_file_get_temp_work_dir           (GFile        *parent_folder);
/* A name for a work file in folder, not yet created.  Any thread. */
GFile *       _g_file_get_temp_work_file          (GFile        *folder,
                                                   const char   *suffix);
/* A new archive is written as a staged file in a work folder beside the
 * file that destination names (links followed), so that the destination
 * changes only when the new file is complete.  NULL when no work folder
 * can be made there (a remote destination, a folder without rights). */
GFile *       _g_file_new_staged_file             (GFile        *destination);
/* Moves the staged file, and the volumes beside it (every file of its work
 * folder), over the destination in one rename each; an existing
 * destination keeps its permissions and every symbolic link on the way.
 * A set of volumes written in the staged file's stead replaces the
 * destination and every part of an older set of that name: once the new
 * set is in place, what it did not overwrite of them is removed.  placed
 * (may be NULL) gets the file that stands for the archive now: the
 * destination, or the first part of the set.  The work folder is removed. */
gboolean      _g_file_commit_staged_file          (GFile        *staged,
                                                   GFile        *destination,
                                                   GFile       **placed,
                                                   GError      **error);
/* The first part of a set of volumes named after file ("name.001",
 * "stem.part1.rar", ...) in its folder, or NULL when there is none. */
GFile *       _g_file_find_volume_set             (GFile        *file);
/* Removes the staged file's work folder with everything in it. */
void          _g_file_discard_staged_file         (GFile        *staged);
/* Removes every work folder and file of this process. */
void          _g_temp_work_remove_own             (void);
/* A file the calling thread writes under its final name, in the folder
 * open as folder_fd, until _g_partial_file_end: if the process is stopped
 * meanwhile, _g_partial_files_remove takes it away. */
void          _g_partial_file_begin               (int           folder_fd,
						   const char   *name);
void          _g_partial_file_end                 (void);
/* Removes the files that threads of this process had begun and not ended. */
void          _g_partial_files_remove             (void);
/* Removes what processes that no longer exist left in the usual places. */
void          _g_temp_work_remove_leftovers       (void);
gboolean      _g_file_is_temp_work_dir            (GFile        *file);
gboolean      _g_file_is_temp_dir                 (GFile        *file);

/* Programs (main thread only: the cache is not locked) */

gboolean      _g_program_is_in_path               (const char   *name);
gboolean      _g_program_is_available             (const char   *name,
                                                   gboolean      check);

/* Key files */

void          _g_key_file_save                    (GKeyFile     *key_file,
                                                   GFile        *file);

G_END_DECLS
