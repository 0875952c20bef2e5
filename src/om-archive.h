/* The abstract archive: one archive file, its listing and its asynchronous
 * operations.  The command backends and the library engine subclass it. */
#pragma once

#include <gio/gio.h>
#include "file-data.h"
#include "om-error.h"
#include "typedefs.h"

/* Defines a GObject base class that holds one archive's listing and settings, and sends work to
   engines through a table of virtual slots. A caller opens or creates the object, starts an
   operation through a public wrapper and completes it in its callback with the shared finish call;
   opening has its own. While it works, an engine fills the listing, moves the progress counters
   and reports through functions that mirror the signals. The source tag on each task tells the
   finish call which operation ended, so wrapper, slot and tag have to agree. */
G_BEGIN_DECLS

#define OM_TYPE_ARCHIVE            (om_archive_get_type ())
#define OM_ARCHIVE(obj)            (G_TYPE_CHECK_INSTANCE_CAST ((obj), OM_TYPE_ARCHIVE, OmArchive))
#define OM_ARCHIVE_CLASS(klass)    (G_TYPE_CHECK_CLASS_CAST ((klass), OM_TYPE_ARCHIVE, OmArchiveClass))
#define OM_IS_ARCHIVE(obj)         (G_TYPE_CHECK_INSTANCE_TYPE ((obj), OM_TYPE_ARCHIVE))
#define OM_IS_ARCHIVE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), OM_TYPE_ARCHIVE))
#define OM_ARCHIVE_GET_CLASS(obj)  (G_TYPE_INSTANCE_GET_CLASS ((obj), OM_TYPE_ARCHIVE, OmArchiveClass))

typedef struct _OmArchive         OmArchive;
/* The class structure is one table per type, shared by the instances of that type. State that
   belongs to a single archive therefore goes in the instance or its private part, not here. */
typedef struct _OmArchiveClass    OmArchiveClass;
/* Declared without a body, so code that includes this header can carry the pointer but cannot look
   inside. Fields can be added to the private part without changing the size or layout that
   subclasses embed. */
typedef struct _OmArchivePrivate  OmArchivePrivate;

/* A subclass embeds this structure as its own first member, which is what makes the OM_ARCHIVE
   cast valid. Adding or moving a field shifts what follows it, so every subclass has to be rebuilt
   together with the base. */
struct _OmArchive {
	GObject  __parent;
	OmArchivePrivate *priv;

	/* An interned string lives as long as the process and is unique for its text. It must not be
	   freed, and two interned types can be compared by pointer; a string from elsewhere still
	   needs a text comparison. */
	const char *mime_type;         /* interned */
	/* During a listing the entries stand in the order in which the engine added them. They are
	   sorted when the list operation is finished, so code that relies on the order has to run
	   after that. */
	GPtrArray  *files;             /* FileData, owned */
	/* The table borrows its entries from the files array. An entry freed through the array must
	   not be looked up here afterwards, and entries added during a listing cannot be counted on
	   here until the finish call has rebuilt the table. */
	GHashTable *files_hash;        /* original_path -> FileData, not owning */
	int         n_regular_files;
	/* The slots that list, add, extract, test, paste, drop and update are given a password as an
	   argument. The remove_files and rename slots are not, so an engine that needs one there has
	   to take it from state kept in the object. */
	char       *password;
	/* Matters for writing: the slots that add, paste, drop or update take such a flag as an
	   argument, while list, extract_files and test_integrity take a password without it. */
	gboolean    encrypt_header;
	OmCompression compression;
	gboolean    multi_volume;
	/* A guint has 32 bits on the usual platforms, so the largest value is 4294967295. The
	   volume_size arguments have the same type, and a wider number is cut down before it reaches
	   an engine: 4294967296 would arrive as 0. */
	guint       volume_size;
	gboolean    read_only;
	/* Signed, unlike the gsize totals of the progress counters. Check for a negative value before
	   passing it on as a byte total, because -1 converted to gsize becomes the largest gsize and
	   the progress would hardly move. */
	gssize      files_to_add_size;

	/* What the backend can do beyond its MIME capabilities. */
	guint propAddCanReplace : 1;
	/* One bit keeps just the lowest bit of what is assigned: storing 2 leaves 0. Assign TRUE,
	   FALSE or a comparison such as (flags & mask) != 0, not the masked value itself. The fields
	   are unsigned because a signed one-bit field could read back as -1. GObject clears new
	   instances, so a flag that an engine does not set stays 0. */
	guint propAddCanUpdate : 1;
	guint propAddCanStoreFolders : 1;
	guint propAddCanStoreLinks : 1;
	guint propAddCanFollowDirectoryLinksWithoutDereferencing : 1;
	/* This flag and the next two pair with the overwrite, skip_older and junk_paths arguments of
	   extract_files. Set one when the engine honours that argument by itself; a flag set wrongly
	   lets a request through that the engine will not carry out. */
	guint propExtractCanAvoidOverwrite : 1;
	guint propExtractCanSkipOlder : 1;
	guint propExtractCanJunkPaths : 1;
	guint propPassword : 1;
	guint propTest : 1;
	guint propCanExtractAll : 1;
	guint propCanDeleteNonEmptyFolders : 1;
	guint propCanDeleteAllFiles : 1;
	guint propCanExtractNonEmptyFolders : 1;
	guint propListFromFile : 1;
	/* Extracting every entry needs no listing first: the engine finds the
	 * entries as it extracts (and counts the progress itself). */
	guint propExtractWithoutListing : 1;
};

/* Contract of the asynchronous slots (open ... update_open_files):
 *
 * - complete through a GTask whose source object is the archive and whose
 *   source tag is the public wrapper that reached the slot, e.g.
 *       task = g_task_new (archive, cancellable, callback, user_data);
 *       g_task_set_source_tag (task, (gpointer) om_archive_list);
 *   (om_archive_add_files for add_files, om_archive_extract for
 *   extract_files, om_archive_remove for remove_files, om_archive_test for
 *   test_integrity, om_archive_add_dropped_items for add_dropped_files, ...);
 * - return success with g_task_return_boolean (task, TRUE) and failure with
 *   g_task_return_error; a cancelled operation may return
 *   G_IO_ERROR_CANCELLED, om_archive_operation_finish turns it into
 *   OM_ERROR_STOPPED;
 * - complete in the main context (g_task_run_in_thread does this; a return
 *   made during the slot call itself is deferred by GTask to an idle);
 * - the lists, files and strings passed to a slot belong to the caller and
 *   live only for the call: copy or reference what the operation keeps;
 * - list fills archive->files with om_archive_add_file only; the finish call
 *   of a result tagged om_archive_list sorts the array and rebuilds
 *   files_hash.
 * The open slot follows the same rules with the tag om_archive_open. */
struct _OmArchiveClass {
	/* Has to stay the first member, so that a pointer to this table is also a valid GObjectClass
	   pointer. A subclass's class_init uses that to install its own finalize and must chain up to
	   the parent's, or what the base instance owns is leaked. */
	GObjectClass __parent_class;

	/* signals */

	void          (*start)               (OmArchive           *archive,
	                                      OmAction             action);
	/* The signal members hold the default handlers of the class. GObject runs handlers in the
	   thread that emits the signal, so a handler that touches widgets relies on the emission being
	   made in the main thread. */
	void          (*progress)            (OmArchive           *archive,
	                                      double               fraction);
	void          (*message)             (OmArchive           *archive,
	                                      const char          *msg);
	void          (*stoppable)           (OmArchive           *archive,
	                                      gboolean             value);
	void          (*working_archive)     (OmArchive           *archive,
	                                      const char          *archive_name);

	/* virtual functions */

	const char ** (*get_mime_types)      (OmArchive           *archive);
	/* The MIME type is an argument of its own rather than being read from the archive, so the
	   question can be asked about a type other than the one the archive has now. An override
	   should answer for the argument, not for archive->mime_type. */
	OmArchiveCap  (*get_capabilities)    (OmArchive           *archive,
	                                      const char          *mime_type,
	                                      gboolean             check_command);
	/* The argument belongs to the caller, while the mime_type field promises an interned string.
	   An override that sets the field itself has to store g_intern_string (mime_type), because the
	   bare pointer may dangle once the caller frees its text. */
	void          (*set_mime_type)       (OmArchive           *archive,
	                                      const char          *mime_type);
	/* The const result is not for the caller to free. An override should return a literal, an
	   interned string or text that something else keeps alive; a freshly allocated string would
	   leak. */
	const char *  (*get_packages)        (OmArchive           *archive,
	                                      const char          *mime_type);
	/* No password is passed here, so work that needs one has to wait for the list slot. The
	   archive object already exists at this point and is the source object of the task, whereas
	   the public om_archive_open starts from a GFile. */
	void          (*open)                (OmArchive           *archive,
	                                      GCancellable        *cancellable,
	                                      GAsyncReadyCallback  callback,
	                                      gpointer             user_data);
	/* The tag has a direct effect here: with another tag the finish call does not sort the entries
	   or rebuild files_hash, and lookups by path would miss entries that are present in the array. */
	void          (*list)                (OmArchive           *archive,
	                                      const char          *password,
	                                      GCancellable        *cancellable,
	                                      GAsyncReadyCallback  callback,
	                                      gpointer             user_data);
	/* The work goes on after the slot has returned, so file_list needs a deep copy, base_dir a
	   reference and the strings duplicates, best kept in the task data with a destroy function. A
	   shallow g_list_copy would still share the elements with the caller. */
	void          (*add_files)           (OmArchive           *archive,
	                                      GList               *file_list,
	                                      GFile               *base_dir,
	                                      const char          *dest_dir,
	                                      gboolean             update,
	                                      gboolean             follow_links,
	                                      const char          *password,
	                                      gboolean             encrypt_header,
	                                      OmCompression        compression,
	                                      guint                volume_size,
	                                      GCancellable        *cancellable,
	                                      GAsyncReadyCallback  callback,
	                                      gpointer             user_data);
	/* The base_dir here is a string, while the argument of the same name in add_files is a GFile,
	   so the two are not interchangeable. The destination is the GFile of this slot. */
	void          (*extract_files)       (OmArchive           *archive,
	                                      GList               *file_list,
	                                      GFile               *destination,
	                                      const char          *base_dir,
	                                      gboolean             skip_older,
	                                      gboolean             overwrite,
	                                      gboolean             junk_paths,
	                                      const char          *password,
	                                      GCancellable        *cancellable,
	                                      GAsyncReadyCallback  callback,
	                                      gpointer             user_data);
	/* Compression is passed although nothing is added, which serves an engine that has to write
	   the archive again to drop entries. No volume size or password comes with it. */
	void          (*remove_files)        (OmArchive           *archive,
	                                      GList               *file_list,
	                                      OmCompression        compression,
	                                      GCancellable        *cancellable,
	                                      GAsyncReadyCallback  callback,
	                                      gpointer             user_data);
	void          (*test_integrity)      (OmArchive           *archive,
	                                      const char          *password,
	                                      GCancellable        *cancellable,
	                                      GAsyncReadyCallback  callback,
	                                      gpointer             user_data);
	/* Neither a password nor a compression level is passed, so an engine that rewrites data for a
	   rename has to find both in the archive object. The four strings must be duplicated if they
	   are used after the slot returns. */
	void          (*rename)              (OmArchive           *archive,
	                                      GList               *file_list,
	                                      const char          *old_name,
	                                      const char          *new_name,
	                                      const char          *current_dir,
	                                      gboolean             is_dir,
	                                      gboolean             dir_in_archive,
	                                      const char          *original_path,
	                                      GCancellable        *cancellable,
	                                      GAsyncReadyCallback  callback,
	                                      gpointer             user_data);
	/* The password, base_dir and current_dir arguments lack const, but the rule on ownership
	   covers them as well: an engine must neither free nor change them, and needs copies for work
	   that continues after the call. */
	void          (*paste_clipboard)     (OmArchive           *archive,
	                                      GFile               *file,
	                                      char                *password,
	                                      gboolean             encrypt_header,
	                                      OmCompression        compression,
	                                      guint                volume_size,
	                                      OmClipboardOp        op,
	                                      char                *base_dir,
	                                      GList               *files,
	                                      GFile               *tmp_dir,
	                                      char                *current_dir,
	                                      GCancellable        *cancellable,
	                                      GAsyncReadyCallback  callback,
	                                      gpointer             user_data);
	/* The public wrapper has another name, om_archive_add_dropped_items, and that is the one to
	   use as source tag. Unlike add_files, this slot gets no base_dir, update or follow_links. */
	void          (*add_dropped_files)   (OmArchive           *archive,
	                                      GList               *file_list,
	                                      const char          *dest_dir,
	                                      const char          *password,
	                                      gboolean             encrypt_header,
	                                      OmCompression        compression,
	                                      guint                volume_size,
	                                      GCancellable        *cancellable,
	                                      GAsyncReadyCallback  callback,
	                                      gpointer             user_data);
	/* The tag is om_archive_update_open_files. Two lists are passed, and both need copying when
	   the operation outlives the call; copying file_list alone would leave dir_list dangling. */
	void          (*update_open_files)   (OmArchive           *archive,
	                                      GList               *file_list,
	                                      GList               *dir_list,
	                                      const char          *password,
	                                      gboolean             encrypt_header,
	                                      OmCompression        compression,
	                                      guint                volume_size,
	                                      GCancellable        *cancellable,
	                                      GAsyncReadyCallback  callback,
	                                      gpointer             user_data);
};

/* Registers the type on the first call and returns the same GType later. The cast and check macros
   above go through it, so they work even before an instance has been made. */
GType         om_archive_get_type                      (void);

/* Creation */

void          om_archive_open                          (GFile               *file,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
/* Completes om_archive_open and takes the same file that was given there, as the caller has no
   archive object yet. The operations on an existing archive end in om_archive_operation_finish
   instead. */
OmArchive *   om_archive_open_finish                   (GFile               *file,
                                                        GAsyncResult        *result,
                                                        GError             **error);
/* Returns directly, with no callback and no GError, so the returned pointer is the sole sign of
   whether it worked. Check it before use. */
OmArchive *   om_archive_create                        (GFile               *file,
                                                        const char          *mime_type);
/* The registry's name for a guessed content type (interned): newer names of
 * shared-mime-info become the older aliases that the backends register. */
const char *  get_registry_mime_type                   (const char          *content_type);

/* Accessors */

GFile *       om_archive_get_file                      (OmArchive           *archive);
/* The text is interned and must not be freed. It remains readable after the archive is gone,
   though a later change of type makes it out of date. */
const char *  om_archive_get_mime_type                 (OmArchive           *archive);
void          om_archive_set_mime_type                 (OmArchive           *archive,
                                                        const char          *mime_type);
OmArchiveCap  om_archive_get_capabilities              (OmArchive           *archive,
                                                        const char          *mime_type,
                                                        gboolean             check_command);
/* Returns nothing: the outcome is kept in the object for later questions. Call it again when
   something that the capabilities depend on has changed, or later answers may describe the earlier
   state. */
void          om_archive_update_capabilities           (OmArchive           *archive);
/* Takes neither a MIME type nor check_command, so it answers for the archive as it stands. To ask
   about another type, use om_archive_get_capabilities. */
gboolean      om_archive_is_capable_of                 (OmArchive           *archive,
                                                        OmArchiveCaps        requested_capabilities);
/* TRUE when extracting every entry of the archive needs no listing first:
 * its entries cannot be encrypted (nothing to ask before) and its engine
 * finds them as it extracts, so the archive is read once. */
gboolean      om_archive_extracts_without_listing      (OmArchive           *archive);
/* TRUE when adding to the archive with these settings needs no listing
 * first: its adding engine replaces and updates entries by itself. */
gboolean      om_archive_adds_without_listing          (OmArchive           *archive,
                                                        const char          *password,
                                                        guint                volume_size);
/* TRUE when a listed entry is encrypted. */
gboolean      om_archive_has_encrypted_entries         (OmArchive           *archive);
const char ** om_archive_get_supported_types           (OmArchive           *archive);
const char *  om_archive_get_packages                  (OmArchive           *archive,
                                                        const char          *mime_type);
void          om_archive_set_multi_volume              (OmArchive           *archive,
                                                        GFile               *file);
void          om_archive_change_name                   (OmArchive           *archive,
                                                        const char          *filename);
/* Needed most after om_archive_extract_here, which is given no destination and does not return
   one: the folder can be read from the archive here once the operation has ended. */
GFile *       om_archive_get_last_extraction_destination (OmArchive         *archive);
void          om_archive_set_last_extraction_destination (OmArchive         *archive,
                                                        GFile               *folder);
/* The archive object that did the archive's last operation: the archive
 * itself, or the engine it handed the work to (an adding or a reading
 * engine), whose output and state tell how it went.  Owned by the archive,
 * valid until its next operation. */
OmArchive *   om_archive_get_worker                    (OmArchive           *archive);

/* Operations */

void          om_archive_list                          (OmArchive           *archive,
                                                        const char          *password,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
/* The arguments match the add_files slot one for one and in the same order. A parameter added here
   has to be added there and in each engine that overrides the slot, since a mismatched function
   pointer is undefined behaviour in C. */
void          om_archive_add_files                     (OmArchive           *archive,
                                                        GList               *file_list,
                                                        GFile               *base_dir,
                                                        const char          *dest_dir,
                                                        gboolean             update,
                                                        gboolean             follow_links,
                                                        const char          *password,
                                                        gboolean             encrypt_header,
                                                        OmCompression        compression,
                                                        guint                volume_size,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
/* The include and exclude strings have no counterpart in the class table. Engines never see
   patterns, so choosing the files has to be complete before the add_files slot is called with a
   plain list. */
void          om_archive_add_files_with_filter         (OmArchive           *archive,
                                                        GList               *file_list,
                                                        GFile               *source_dir,
                                                        const char          *include_files,
                                                        const char          *exclude_files,
                                                        const char          *exclude_directories,
                                                        const char          *dest_dir,
                                                        gboolean             update,
                                                        gboolean             follow_links,
                                                        const char          *password,
                                                        gboolean             encrypt_header,
                                                        OmCompression        compression,
                                                        guint                volume_size,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
void          om_archive_remove                        (OmArchive           *archive,
                                                        GList               *file_list,
                                                        OmCompression        compression,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
void          om_archive_extract                       (OmArchive           *archive,
                                                        GList               *file_list,
                                                        GFile               *destination,
                                                        const char          *base_dir,
                                                        gboolean             skip_older,
                                                        gboolean             overwrite,
                                                        gboolean             junk_paths,
                                                        const char          *password,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
/* The one operation here whose start returns a value. Test it as well as the asynchronous result:
   the return value is known at once, while the outcome of the extraction comes through the
   callback. */
gboolean      om_archive_extract_here                  (OmArchive           *archive,
                                                        gboolean             skip_older,
                                                        gboolean             overwrite,
                                                        gboolean             junk_path,
                                                        const char          *password,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
/* Takes no file list, so the test concerns the archive as a whole and cannot be limited to some
   entries. */
void          om_archive_test                          (OmArchive           *archive,
                                                        const char          *password,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
void          om_archive_rename                        (OmArchive           *archive,
                                                        GList               *file_list,
                                                        const char          *old_name,
                                                        const char          *new_name,
                                                        const char          *current_dir,
                                                        gboolean             is_dir,
                                                        gboolean             dir_in_archive,
                                                        const char          *original_path,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
void          om_archive_paste_clipboard               (OmArchive           *archive,
                                                        GFile               *file,
                                                        char                *password,
                                                        gboolean             encrypt_header,
                                                        OmCompression        compression,
                                                        guint                volume_size,
                                                        OmClipboardOp        op,
                                                        char                *base_dir,
                                                        GList               *files,
                                                        GFile               *tmp_dir,
                                                        char                *current_dir,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
void          om_archive_add_dropped_items             (OmArchive           *archive,
                                                        GList               *item_list,
                                                        const char          *dest_dir,
                                                        const char          *password,
                                                        gboolean             encrypt_header,
                                                        OmCompression        compression,
                                                        guint                volume_size,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
void          om_archive_update_open_files             (OmArchive           *archive,
                                                        GList               *file_list,
                                                        GList               *dir_list,
                                                        const char          *password,
                                                        gboolean             encrypt_header,
                                                        OmCompression        compression,
                                                        guint                volume_size,
                                                        GCancellable        *cancellable,
                                                        GAsyncReadyCallback  callback,
                                                        gpointer             user_data);
/* Shared by the operations on an open archive, and to be called once per callback, because a GTask
   hands over its result a single time. Call it after a listing even when the outcome is of no
   interest, as the entries are put in order here. For a cancelled operation compare the error with
   OM_ERROR_STOPPED; a test for G_IO_ERROR_CANCELLED would not match. */
gboolean      om_archive_operation_finish              (OmArchive           *archive,
                                                        GAsyncResult        *result,
                                                        GError             **error);

/* For backends, while they work */

void          om_archive_add_file                      (OmArchive           *archive,
                                                        FileData            *file_data);
/* This function and the four after it correspond to the five signals of the class. The promise
   about worker threads further down covers the counters, not these, so a worker should pass such a
   report to the main context first, for example with g_idle_add. */
void          om_archive_action_started                (OmArchive           *archive,
                                                        OmAction             action);
void          om_archive_progress                      (OmArchive           *archive,
                                                        double               fraction);
void          om_archive_message                       (OmArchive           *archive,
                                                        const char          *msg);
void          om_archive_working_archive               (OmArchive           *archive,
                                                        const char          *archive_name);
/* An engine that turns this off for a step that must not be interrupted has to turn it on again on
   every way out, error paths included, or the operation stays marked as not stoppable. */
void          om_archive_set_stoppable                 (OmArchive           *archive,
                                                        gboolean             stoppable);

/* Progress counters: callable from worker threads */

void          om_archive_progress_set_total_files      (OmArchive           *archive,
                                                        int                  total);
int           om_archive_progress_get_total_files      (OmArchive           *archive);
int           om_archive_progress_get_completed_files  (OmArchive           *archive);
/* Takes the number of files just finished, not the sum so far: after 5 files, passing 3 makes 8.
   Returning the fraction with the update spares a worker a second call, between which another
   thread could have moved the counter. */
double        om_archive_progress_inc_completed_files  (OmArchive           *archive,
                                                        int                  new_completed);
/* The type is unsigned, so an unknown size held as -1 must be filtered out by the caller. Set the
   total before counting bytes, since a fraction has no meaning without it. */
void          om_archive_progress_set_total_bytes      (OmArchive           *archive,
                                                        gsize                total);
/* Replaces the count with an absolute position, which suits an engine that knows how far it has
   read. After 700 bytes, passing 900 gives 900; the increment function below would give 1600. */
double        om_archive_progress_set_completed_bytes  (OmArchive           *archive,
                                                        gsize                completed_bytes);
/* Adds a step to the count, which suits a loop that knows the size of the block it has just
   handled. Passing a running total here would count the earlier bytes again. */
double        om_archive_progress_inc_completed_bytes  (OmArchive           *archive,
                                                        gsize                new_completed);
double        om_archive_progress_get_fraction         (OmArchive           *archive);

/* Answers without a callback, so a slow location can hold up the calling thread. There is no
   GError either: with FALSE the caller cannot tell a file of another kind from one that could not
   be read. */
gboolean      _g_file_is_archive                       (GFile               *file);

/* Lets g_autoptr (OmArchive) drop one reference at the end of the scope, skipping NULL. Use it for
   references the code owns, and g_steal_pointer to return one. The result of om_archive_get_worker
   is borrowed, so holding it this way would release a reference that belongs to the archive. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (OmArchive, g_object_unref)

G_END_DECLS
