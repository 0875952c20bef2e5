/* The archive object that works by running external archiver programs.
 * Backends supply the program-specific commands through the class slots;
 * the flows here add temporary copies, chunking, list files and clean-up. */
#pragma once

#include <gio/gio.h>
#include "om-archive.h"
#include "om-process.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND            (om_command_get_type ())
#define OM_COMMAND(obj)            (G_TYPE_CHECK_INSTANCE_CAST ((obj), OM_TYPE_COMMAND, OmCommand))
#define OM_COMMAND_CLASS(klass)    (G_TYPE_CHECK_CLASS_CAST ((klass), OM_TYPE_COMMAND, OmCommandClass))
#define OM_IS_COMMAND(obj)         (G_TYPE_CHECK_INSTANCE_TYPE ((obj), OM_TYPE_COMMAND))
#define OM_IS_COMMAND_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), OM_TYPE_COMMAND))
#define OM_COMMAND_GET_CLASS(obj)  (G_TYPE_INSTANCE_GET_CLASS ((obj), OM_TYPE_COMMAND, OmCommandClass))

typedef struct _OmCommand         OmCommand;
typedef struct _OmCommandClass    OmCommandClass;
typedef struct _OmCommandPrivate  OmCommandPrivate;

struct _OmCommand {
	OmArchive  __parent;
	OmCommandPrivate *priv;

	OmProcess *process;           /* referenced */
	char      *filename;          /* absolute local path the commands work on now */
	char      *e_filename;        /* filename quoted for sh -c */
	gboolean   creating_archive;  /* the archive does not exist yet */
};

/* In every slot, file_list is a list of strings: paths relative to base_dir
 * for add, stored paths (original_path) for delete and extract.  When
 * from_file is not NULL, the names are in that list file (one per line,
 * verbatim) and file_list is informational only. */
struct _OmCommandClass {
	OmArchiveClass __parent_class;

	/* virtual functions */

	/* Queues the listing and sets a line callback that calls
	 * om_archive_add_file; FALSE when the listing was filled without a
	 * program. */
	gboolean (*list)          (OmCommand  *self);
	void     (*add)           (OmCommand  *self,
	                           const char *from_file,
	                           GList      *file_list,
	                           const char *base_dir,
	                           gboolean    update,
	                           gboolean    follow_links);
	/* The "delete" operation (a C++ keyword, hence the name). */
	void     (*delete_files)  (OmCommand  *self,
	                           const char *from_file,
	                           GList      *file_list);
	/* file_list and from_file both NULL: every entry. */
	void     (*extract)       (OmCommand  *self,
	                           const char *from_file,
	                           GList      *file_list,
	                           const char *dest_dir,
	                           gboolean    overwrite,
	                           gboolean    skip_older,
	                           gboolean    junk_paths);
	void     (*test)          (OmCommand  *self);
	/* Around every change of an existing archive: make self->filename a
	 * plain archive the program can modify, and compress it again. */
	void     (*uncompress)    (OmCommand  *self);
	void     (*recompress)    (OmCommand  *self);
	/* Refines the outcome of an execution that was not cancelled (type
	 * OM_ERROR_NONE after success): change its type or GError, clear it,
	 * or set self->process->restart to run the whole list again. */
	void     (*handle_error)  (OmCommand  *self,
	                           OmError    *error);
	/* The program that takes the archive's password on its command line,
	 * where every local user can read it, because it has no other way;
	 * NULL (the default) when no program of the backend does. */
	const char * (*get_password_program) (OmCommand *self);
};

GType      om_command_get_type             (void);

/* Each of these first clears the runner's line callbacks (except
 * uncompress and recompress), so a slot sets its own afterwards. */

void       om_command_add                  (OmCommand     *self,
                                            const char    *from_file,
                                            GList         *file_list,
                                            GFile         *base_dir,
                                            gboolean       update,
                                            gboolean       follow_links);
void       om_command_delete               (OmCommand     *self,
                                            const char    *from_file,
                                            GList         *file_list);
void       om_command_extract              (OmCommand     *self,
                                            const char    *from_file,
                                            GList         *file_list,
                                            GFile         *destination,
                                            gboolean       overwrite,
                                            gboolean       skip_older,
                                            gboolean       junk_paths);
void       om_command_test                 (OmCommand     *self);
/* For a program that lists a control character of a name otherwise than
 * as itself: when a name of names holds one, refuses the command list
 * being built (see om_process_refuse) with a message naming program, and
 * returns TRUE. */
gboolean   om_command_refuse_control_characters (OmCommand  *self,
                                                 GList      *names,
                                                 const char *program);

/* A program reported one processed name: with fewer than two files to do,
 * the name is the operation's message (message_format with "%s" for it,
 * or the name alone when NULL), else one more file is completed. */
void       om_command_report_processed     (OmArchive  *archive,
                                            const char *message_format,
                                            const char *name);

/* For a backend's judgement of an extraction command: the program left out
 * the entry stored_name (as listed) for reason (translated), though it
 * wrote the rest.  The extraction names the entry among those not
 * extracted, and removes whatever the program wrote in its place. */
void       om_command_leave_out_entry      (OmCommand  *self,
                                            const char *stored_name,
                                            const char *reason);

/* For an archive that holds one file (entry_name, NULL while it is being
 * created): when file_list names a second file, or a file of another name,
 * refuses the command list being built (see om_process_refuse) and
 * returns TRUE.  A new version of the one file is not a second file. */
gboolean   om_command_refuse_second_file   (OmCommand  *self,
                                            GList      *file_list,
                                            const char *entry_name);

/* See the get_password_program slot. */
const char *
           om_command_get_password_program (OmCommand     *self);
void       om_command_uncompress           (OmCommand     *self);
void       om_command_recompress           (OmCommand     *self);

/* Decides on the outcome of the runner's execution: TRUE when the caller
 * should complete (error set on failure), FALSE when the command list was
 * restarted and the caller must wait for the next completion. */
gboolean   om_command_handle_process_error (OmCommand     *self,
                                            GAsyncResult  *result,
                                            GError       **error);

/* The standard-error lines of the last command run when there are any, else
 * its standard-output lines; owned by the runner. */
GList *    om_command_get_last_output      (OmCommand     *self);
/* The standard-output lines of the last command run when its last output is
 * its standard error, else NULL; owned by the runner. */
GList *    om_command_get_other_output     (OmCommand     *self);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OmCommand, g_object_unref)

G_END_DECLS
