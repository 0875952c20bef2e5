/* The main window: one archive per window, browsed like a folder tree, and
 * the controller of every operation started on it, interactively or from a
 * batch queue. */
#pragma once

#include <gtk/gtk.h>
#include "om-archive.h"
#include "om-list-model.h"
#include "typedefs.h"

/* Declares a GTK application window that holds one archive and starts the work done on it, such as
   opening, browsing, adding, extracting, removing and encrypting. A caller makes a window, creates
   or opens an archive in it, and goes on with the window that om_window_archive_open returned,
   which can be a different one. The selection functions turn rows into lists of archive paths, and
   such lists feed the extract, remove and open functions. Operations can also be queued as
   OmBatchAction records, each carrying its data and the function that releases it. Write settings
   such as password and compression live on the window, so they have to be set before the write
   starts. */
G_BEGIN_DECLS

/* Columns of the entry list model. */
enum {
	/* A borrowed pointer: code that reads it from a row must not free it, and must not keep it
	   once the archive that owns it may have dropped or rebuilt its entries. */
	COLUMN_FILE_DATA,  /* FileData*, owned by the archive */
	COLUMN_ICON,
	COLUMN_NAME,
	COLUMN_EMBLEM,
	COLUMN_SIZE,
	COLUMN_TYPE,
	COLUMN_TIME,
	/* Has the value 7 and ends the columns that do not depend on the archive; the optional ones
	   run from COLUMN_PACKED_SIZE, 8, to COLUMN_METHOD, 11. An optional column added above this
	   point would break that split. */
	COLUMN_PATH,
	/* Shown when the archive lists them: */
	COLUMN_PACKED_SIZE,
	COLUMN_RATIO,
	COLUMN_PERMISSIONS,
	COLUMN_METHOD,
	/* Not a column but the count of them, 12 here, so it has to stay last. A column inserted
	   earlier shifts the value of those after it, and whatever lists the columns by position, such
	   as the types given to the model, must change in the same order. */
	NUMBER_OF_COLUMNS
};

/* Columns of the folder tree model. */
enum {
	/* A folder /docs/img is stored as "/docs/img", while the root keeps its only slash. Joining a
	   child name therefore differs: "/docs" needs a "/" before "a.txt", but "/" does not, or the
	   result would be "//a.txt". */
	TREE_COLUMN_PATH,  /* without trailing "/", "/" for the root */
	TREE_COLUMN_ICON,
	TREE_COLUMN_NAME,
	TREE_COLUMN_WEIGHT,
	/* The count of tree columns, 4, and so the last item. These constants start at 0 like those of
	   the entry list, and C lets the two sets be mixed without complaint: TREE_COLUMN_NAME and
	   COLUMN_NAME are both 2, but TREE_COLUMN_PATH is 0 where COLUMN_PATH is 7. */
	TREE_NUMBER_OF_COLUMNS
};

/* Names the part of the window for a widget passed to om_window_attach. The values run from 0 to 5
   in the order listed and there is no count item at the end, so a loop over the areas would have
   to stop at OM_WINDOW_AREA_STATUSBAR. */
typedef enum {
	OM_WINDOW_AREA_MENUBAR,
	OM_WINDOW_AREA_TOOLBAR,
	OM_WINDOW_AREA_LOCATIONBAR,
	OM_WINDOW_AREA_CONTENTS,
	OM_WINDOW_AREA_FILTERBAR,
	OM_WINDOW_AREA_STATUSBAR
} OmWindowArea;

/* Used both for the steps of a batch and for the single operation that
   om_window_set_current_action records. A new kind of action therefore has to be handled where
   batch steps are run and, if a dialog can interrupt it, where the current action is restarted. */
typedef enum {
	/* Has the value 0, so a zero-filled OmBatchAction reads as no action with no data to release. */
	OM_BATCH_ACTION_NONE,
	OM_BATCH_ACTION_LOAD,
	OM_BATCH_ACTION_OPEN,
	OM_BATCH_ACTION_ADD,
	OM_BATCH_ACTION_REMOVE,
	OM_BATCH_ACTION_EXTRACT,
	OM_BATCH_ACTION_EXTRACT_HERE,
	OM_BATCH_ACTION_EXTRACT_ASK_OPTIONS,
	OM_BATCH_ACTION_RENAME,
	OM_BATCH_ACTION_PASTE,
	OM_BATCH_ACTION_OPEN_FILES,
	OM_BATCH_ACTION_SAVE_AS,
	OM_BATCH_ACTION_TEST,
	OM_BATCH_ACTION_ENCRYPT,
	OM_BATCH_ACTION_CLOSE,
	OM_BATCH_ACTION_QUIT,
	/* The number of values before it, 16 with OM_BATCH_ACTION_NONE included. It is a bound and not
	   an action, so it must stay last and must not be queued. */
	OM_BATCH_ACTIONS
} OmBatchActionType;

/* free_func releases data; it is called only when both are set. */
typedef struct {
	/* Also tells what data points to, since the pointer itself has no type. Anything that reads
	   data has to test this field before it casts. */
	OmBatchActionType type;
	/* What an action stores here is an agreement between the code that queues it and the code that
	   runs it, which the compiler cannot check. Changing the type for one action means changing
	   its append, replace and set-current calls together with the code that reads it. */
	gpointer          data;
	/* Leave this NULL when the data belongs to someone else or is no heap block. With a function
	   set, ownership has passed to the record, and a caller that also freed the data would release
	   it twice. */
	GFreeFunc         free_func;
} OmBatchAction;

/* Expands to a function call, so it is no compile-time constant and cannot be used as a case label
   or a static initializer. */
#define OM_TYPE_WINDOW            (om_window_get_type ())
/* When GLib's cast checks are on, a wrong type only logs a warning and the pointer still comes
   back; NULL passes through silently. Use OM_IS_WINDOW where the answer has to decide something. */
#define OM_WINDOW(obj)            (G_TYPE_CHECK_INSTANCE_CAST ((obj), OM_TYPE_WINDOW, OmWindow))
#define OM_WINDOW_CLASS(klass)    (G_TYPE_CHECK_CLASS_CAST ((klass), OM_TYPE_WINDOW, OmWindowClass))
/* Gives FALSE for NULL as well as for an object of another type, so it serves as a full
   precondition test for a window argument. */
#define OM_IS_WINDOW(obj)         (G_TYPE_CHECK_INSTANCE_TYPE ((obj), OM_TYPE_WINDOW))
#define OM_IS_WINDOW_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), OM_TYPE_WINDOW))
/* Reads the class pointer out of the instance, so obj must not be NULL. The result is the class of
   the object's real type, which for a subclass is not OmWindow's own class structure. */
#define OM_WINDOW_GET_CLASS(obj)  (G_TYPE_INSTANCE_GET_CLASS ((obj), OM_TYPE_WINDOW, OmWindowClass))

typedef struct _OmWindow        OmWindow;
typedef struct _OmWindowClass   OmWindowClass;
typedef struct _OmWindowPrivate OmWindowPrivate;

struct _OmWindow {
	/* Has to be the first member: GObject treats a pointer to the window as a pointer to its
	   parent types, which works only while both begin at the same address. */
	GtkApplicationWindow __parent;
	OmWindowPrivate *priv;
	/* Code that reads this field directly must allow for NULL, and must not release the archive,
	   since the window does that. */
	OmArchive       *archive;  /* owned, NULL while no archive is set */
};

struct _OmWindowClass {
	/* First for the same reason as in the instance structure. The members after it are default
	   handlers: a signal registered with the offset of such a member calls it on each emission,
	   and a member left NULL is skipped. */
	GtkApplicationWindowClass __parent_class;

	/* signals */

	void (*archive_loaded) (OmWindow   *window,
	                        gboolean    success);
	/* The C arguments have to match the parameter types given when the signal is registered, in
	   number and order. GObject passes them through generic values, so a mismatch shows up at run
	   time and not when compiling. */
	void (*progress)       (OmWindow   *window,
	                        double      fraction,
	                        const char *msg);
	void (*ready)          (OmWindow   *window,
	                        GError     *error);
};

/* One extraction request. */
typedef struct {
	/* The reference keeps the object's memory valid while the request is pending, even if the user
	   closes the window meanwhile. It does not keep the window open, so a request that finishes
	   late may meet a window already destroyed. */
	OmWindow    *window;       /* owned reference */
	/* An empty GList is also NULL, so a selection without entries would ask for the whole archive.
	   The difference has to be settled before the request is built. */
	GList       *file_list;    /* archive paths, NULL for every entry */
	GFile       *destination;
	char        *base_dir;
	gboolean     skip_older;
	OmOverwrite  overwrite;
	/* Drops the folder part of the paths, so entries can collide: docs/a.txt and img/a.txt both
	   become a.txt in the destination. The overwrite choice then matters even when the destination
	   was empty at the start. */
	gboolean     junk_paths;
	gboolean     ask_to_open_destination;
	/* A tarbomb spills several top-level items straight into the destination. An archive with
	   a.txt and b.txt at its top is one, while an archive whose entries all lie under proj/ is
	   not. The flag can be given to extract_data_new, but om_window_archive_extract has no
	   parameter for it. */
	gboolean     avoid_tarbombs;
	/* A result and not an option, which is why extract_data_new takes no parameter for it. The
	   entries named here never reach the extraction, so its success alone does not mean that
	   everything asked for was written. */
	GList       *left_out;     /* refusals (“name”: reason) of entries left out before the extraction */
	/* Must stay FALSE when the destination was already there. Otherwise a folder holding the
	   user's earlier files could not be told from one that exists only because of this extraction. */
	gboolean     destination_made;  /* by this request */
} ExtractData;

/* The first call registers the type with GObject and later calls return the same value, so it can
   be called at any time without separate setup. */
GType         om_window_get_type                      (void);
GtkWidget *   om_window_new                           (void);

/* Archive life cycle */

gboolean      om_window_archive_new                   (OmWindow      *window,
                                                       GFile         *file,
                                                       const char    *mime_type);
gboolean      om_window_create_archive_and_continue   (OmWindow      *window,
                                                       GFile         *file,
                                                       const char    *mime_type,
                                                       GtkWindow     *error_dialog_parent);
/* Returns the window used: a new hidden one when window already shows an archive. */
OmWindow *    om_window_archive_open                  (OmWindow      *window,
                                                       GFile         *file,
                                                       GtkWindow     *parent);
/* Entry data belongs to the archive and may not outlive a reload. Carry path strings across this
   call rather than FileData pointers taken from the list model. */
void          om_window_archive_reload                (OmWindow      *window);
void          om_window_archive_close                 (OmWindow      *window);
GFile *       om_window_get_archive_file              (OmWindow      *window);
gboolean      om_window_archive_is_present            (OmWindow      *window);
void          om_window_close                         (OmWindow      *window);
void          om_window_stop                          (OmWindow      *window);

/* Settings of the archive being written */

void          om_window_set_password                  (OmWindow      *window,
                                                       const char    *password);
/* The string stays the property of the window. Do not free it, and copy it with g_strdup if it is
   needed after another call to om_window_set_password. */
const char *  om_window_get_password                  (OmWindow      *window);
/* Stored apart from the password of the window's own archive, so setting one leaves the other as
   it was when an operation involves two archives with different passwords. */
void          om_window_set_password_for_second_archive (OmWindow    *window,
                                                       const char    *password);
const char *  om_window_get_password_for_second_archive (OmWindow    *window);
/* Encrypting the header covers the entry names too, so even listing the archive then asks for the
   password. With only the contents encrypted, names and sizes stay readable. */
void          om_window_set_encrypt_header            (OmWindow      *window,
                                                       gboolean       value);
gboolean      om_window_get_encrypt_header            (OmWindow      *window);
void          om_window_set_compression               (OmWindow      *window,
                                                       OmCompression  compression);
OmCompression om_window_get_compression               (OmWindow      *window);
/* The value is a guint, which ends at 4294967295. A larger number wraps on conversion, so
   4294967296 would arrive as 0; check the range before a wider value is passed. */
void          om_window_set_volume_size               (OmWindow      *window,
                                                       guint          volume_size);
guint         om_window_get_volume_size               (OmWindow      *window);
void          om_window_set_notify                    (OmWindow      *window,
                                                       gboolean       notify);
void          om_window_use_progress_dialog           (OmWindow      *window,
                                                       gboolean       value);
/* --force of the batch: a missing destination is created without asking. */
void          om_window_set_force_directory_creation  (OmWindow      *window,
                                                       gboolean       force);
gboolean      om_window_get_force_directory_creation  (OmWindow      *window);
void          om_window_destroy_with_error_dialog     (OmWindow      *window);

/* Default folders: a temporary folder counts as unset */

void          om_window_set_open_default_dir          (OmWindow      *window,
                                                       GFile         *default_dir);
GFile *       om_window_get_open_default_dir          (OmWindow      *window);
void          om_window_set_add_default_dir           (OmWindow      *window,
                                                       GFile         *default_dir);
/* May be NULL. */
GFile *       om_window_get_add_default_dir           (OmWindow      *window);
void          om_window_set_extract_default_dir       (OmWindow      *window,
                                                       GFile         *default_dir);
GFile *       om_window_get_extract_default_dir       (OmWindow      *window);
void          om_window_set_default_dir               (OmWindow      *window,
                                                       GFile         *default_dir,
                                                       gboolean       freeze);

/* Dialogs that exist at most once per window */

void          om_window_set_dialog                    (OmWindow      *window,
                                                       const char    *dialog_name,
                                                       GtkWidget     *dialog);
/* Call this before building the dialog. TRUE means that the one registered under dialog_name was
   brought up, so no new one is needed; after FALSE the caller creates the dialog and registers it
   with om_window_set_dialog, using the same name both times. */
gboolean      om_window_present_dialog_if_created     (OmWindow      *window,
                                                       const char    *dialog_name);

/* Actions and layout */

void          om_window_enable_action                 (OmWindow      *window,
                                                       const char    *action_name,
                                                       gboolean       enabled);
void          om_window_set_action_state              (OmWindow      *window,
                                                       const char    *action_name,
                                                       gboolean       active);
void          om_window_change_action_state           (OmWindow      *window,
                                                       const char    *action_name,
                                                       gboolean       value);
void          om_window_attach                        (OmWindow      *window,
                                                       GtkWidget     *child,
                                                       OmWindowArea   area);
void          om_window_update_title                  (OmWindow      *window);
void          om_window_update_sensitivity            (OmWindow      *window);

/* Browsing */

const char *  om_window_get_current_location          (OmWindow      *window);
void          om_window_go_to_location                (OmWindow      *window,
                                                       const char    *path,
                                                       gboolean       force_update);
void          om_window_go_back                       (OmWindow      *window);
void          om_window_go_forward                    (OmWindow      *window);
void          om_window_go_up_one_level               (OmWindow      *window);
void          om_window_current_folder_activated      (OmWindow      *window,
                                                       gboolean       from_sidebar);
void          om_window_set_list_mode                 (OmWindow      *window,
                                                       OmWindowListMode list_mode);
void          om_window_set_folders_visibility        (OmWindow      *window,
                                                       gboolean       value);
void          om_window_find                          (OmWindow      *window,
                                                       gboolean       active);
/* Read its rows with the COLUMN_ constants, not the TREE_COLUMN_ ones. To remember a row while the
   model changes, use a GtkTreeRowReference, as a plain GtkTreePath goes stale when rows move; once
   the row itself is removed, the reference yields a NULL path, which has to be handled. */
OmListModel * om_window_get_list_store                (OmWindow      *window);

/* Selections: new lists of new strings holding original_path values */

GList *       om_window_get_file_list_selection       (OmWindow      *window,
                                                       gboolean       recursive,
                                                       gboolean      *has_dirs);
/* Release the result with g_list_free_full and g_free, because the strings are new as well as the
   list. Test for an empty result before handing it to om_window_archive_remove, which takes NULL
   as a request to remove every entry. */
GList *       om_window_get_folder_tree_selection     (OmWindow      *window,
                                                       gboolean       recursive,
                                                       gboolean      *has_dirs);
/* path_list: GtkTreeRowReference items. */
GList *       om_window_get_file_list_from_path_list  (OmWindow      *window,
                                                       GList         *path_list,
                                                       gboolean      *has_dirs);
/* NULL with error set when the pattern cannot be used. */
GList *       om_window_get_file_list_pattern         (OmWindow      *window,
                                                       const char    *pattern,
                                                       GError       **error);
/* For this kind of list NULL is the normal empty value and no sign of failure. With
   om_window_get_file_list_pattern only the error argument tells a pattern that matched nothing
   from one that could not be used. */
GList *       om_window_get_file_list                 (OmWindow      *window);
/* With from_sidebar the folder tree supplies the selection, otherwise the entry list does. The two
   can differ at the same moment, so a command has to pass on which one it was invoked from. */
GList *       om_window_get_selection                 (OmWindow      *window,
                                                       gboolean       from_sidebar,
                                                       char         **return_base_dir);
/* The names of the selected rows (or of the sidebar folder) as shown, in
 * view order; a list of new strings. */
GList *       om_window_get_selected_names            (OmWindow      *window,
                                                       gboolean       from_sidebar);
/* Needs no list to be built and freed, so it suits callers that only have to know whether
   something is selected. */
int           om_window_get_n_selected_files          (OmWindow      *window);
FileData *    om_window_get_selected_item_from_file_list (OmWindow   *window);
char *        om_window_get_selected_folder_in_tree_view (OmWindow   *window);
void          om_window_select_all                    (OmWindow      *window);
void          om_window_unselect_all                  (OmWindow      *window);

/* Progress and output */

void          om_window_view_last_output              (OmWindow      *window,
                                                       const char    *title);
void          om_window_view_extraction_destination_folder (OmWindow *window);

/* Batch queue */

void          om_window_batch_new                     (OmWindow      *window,
                                                       const char    *title);
/* When free_func is given, the batch takes over data, and the caller must neither free it nor rely
   on it afterwards. Pass a copy or an added reference if the caller still needs the object. */
void          om_window_batch_append_action           (OmWindow      *window,
                                                       OmBatchActionType action,
                                                       gpointer       data,
                                                       GFreeFunc      free_func);
/* The new action brings its own data and free_func under the same ownership rule as an appended
   one. Since the replaced action's data may be released, do not pass that same pointer in again
   with a free_func. */
void          om_window_batch_replace_current_action  (OmWindow      *window,
                                                       OmBatchActionType action,
                                                       gpointer       data,
                                                       GFreeFunc      free_func);
/* Does not take part in the waiting of om_window_batch_start_exclusive, so a batch started here
   neither waits for others nor holds them back. Use the exclusive form for a batch that changes an
   archive. */
void          om_window_batch_start                   (OmWindow      *window);
/* Starts the batch once every earlier batch started this way on the same
 * archive has ended: batches that change one archive run one at a time. */
void          om_window_batch_start_exclusive         (OmWindow      *window,
                                                       GFile         *archive);
/* A batch that paused, for instance to ask the user something, has to reach either this call or
   one of the stop calls. If it was started exclusively and never ends, later batches on the same
   archive never get their turn. */
void          om_window_batch_resume                  (OmWindow      *window);
void          om_window_batch_stop                    (OmWindow      *window);
void          om_window_batch_stop_with_error         (OmWindow      *window,
                                                       OmAction       action,
                                                       OmErrorType    error_type,
                                                       const char    *error_message);
gboolean      om_window_is_batch_mode                 (OmWindow      *window);
OmBatchActionType om_window_batch_get_current_action_type (OmWindow  *window);
const char *  om_window_batch_get_title               (OmWindow      *window);
/* Names its archive because the window need not have it loaded when the batch is put together.
   om_window_archive_extract_here has no such parameter and works on the archive the window already
   holds. */
void          om_window_batch__extract_here           (OmWindow      *window,
                                                       GFile         *archive,
                                                       gboolean       ask_to_open_destination);
void          om_window_batch__extract                (OmWindow      *window,
                                                       GFile         *archive,
                                                       GFile         *destination,
                                                       gboolean       ask_to_open_destination);
/* archive NULL: the user is asked for the new archive's name and type. */
void          om_window_batch__add_files              (OmWindow      *window,
                                                       GFile         *archive,
                                                       GList         *file_list);

/* The operation that a password or package dialog restarts */

void          om_window_set_current_action            (OmWindow      *window,
                                                       OmBatchActionType action,
                                                       gpointer       data,
                                                       GFreeFunc      free_func);
void          om_window_reset_current_action          (OmWindow      *window);
/* Starts the recorded action again with the data given to om_window_set_current_action, so that
   data must stay valid until it is reset or replaced. For an extraction that stopped for a
   password, the dialog first stores the password on the window, then calls this, and the same
   request runs again. */
void          om_window_restart_current_action        (OmWindow      *window);

/* Extraction requests */

ExtractData * extract_data_new                        (OmWindow      *window,
                                                       GList         *file_list,
                                                       GFile         *destination,
                                                       const char    *base_dir,
                                                       gboolean       skip_older,
                                                       OmOverwrite    overwrite,
                                                       gboolean       junk_paths,
                                                       gboolean       ask_to_open_destination,
                                                       gboolean       avoid_tarbombs);
/* Can be the free_func of a queued request, but needs a cast to GFreeFunc because its parameter is
   not a gpointer. It also gives up the request's reference to the window, so a caller that goes on
   using the window should hold one of its own. */
void          extract_data_free                       (ExtractData   *edata);

/* Extraction */

void          om_window_archive_extract               (OmWindow      *window,
                                                       GList         *file_list,
                                                       GFile         *destination,
                                                       const char    *base_dir,
                                                       gboolean       skip_older,
                                                       OmOverwrite    overwrite,
                                                       gboolean       junk_paths,
                                                       gboolean       ask_to_open_destination);
/* Beside the archive, in a folder of its own when it holds several top-level items. */
void          om_window_archive_extract_here          (OmWindow      *window,
                                                       gboolean       skip_older,
                                                       OmOverwrite    overwrite,
                                                       gboolean       junk_paths);
/* The extract dialog's answer: extracts now, or goes on with the batch that
 * asked.  The user is always asked before a file is replaced. */
void          om_window_extract_archive_and_continue  (OmWindow      *window,
                                                       GList         *file_list,
                                                       GFile         *destination,
                                                       const char    *base_dir,
                                                       gboolean       skip_older,
                                                       OmOverwrite    overwrite,
                                                       gboolean       junk_paths);

/* Other operations on the archive; writes use the window's password,
 * header encryption, compression and volume size. */

/* file_list: GFile items below base_dir, added to the current location. */
void          om_window_archive_add_files             (OmWindow      *window,
                                                       GList         *file_list,
                                                       GFile         *base_dir,
                                                       gboolean       update);
/* dest_dir NULL: the current location. */
void          om_window_archive_add_with_filter       (OmWindow      *window,
                                                       GList         *file_list,
                                                       GFile         *base_dir,
                                                       const char    *include_files,
                                                       const char    *exclude_files,
                                                       const char    *exclude_folders,
                                                       const char    *dest_dir,
                                                       gboolean       update,
                                                       gboolean       follow_links);
void          om_window_archive_add_dropped_items     (OmWindow      *window,
                                                       GList         *file_list);
/* file_list: archive paths; NULL removes every entry. */
void          om_window_archive_remove                (OmWindow      *window,
                                                       GList         *file_list);
void          om_window_archive_test                  (OmWindow      *window);
void          om_window_rename_selection              (OmWindow      *window,
                                                       gboolean       from_sidebar);
void          om_window_action_new_archive            (OmWindow      *window);
void          om_window_action_save_as                (OmWindow      *window);
/* Takes the password and the header choice as arguments, unlike the add and remove functions,
   which rely on what was stored on the window beforehand. */
void          om_window_archive_encrypt               (OmWindow      *window,
                                                       const char    *password,
                                                       gboolean       encrypt_header);

/* Entries opened in other applications; ignored while busy. */

void          om_window_open_files                    (OmWindow      *window,
                                                       GList         *file_list,
                                                       gboolean       ask_application);
void          om_window_open_files_with_application   (OmWindow      *window,
                                                       GList         *file_list,
                                                       GAppInfo      *app);
/* open_file_list: OpenFile records; FALSE when nothing was started. */
gboolean      om_window_update_files                  (OmWindow      *window,
                                                       GList         *open_file_list);
void          om_window_update_dialog_closed          (OmWindow      *window);

/* Clipboard and drag and drop */

void          om_window_copy_selection                (OmWindow      *window,
                                                       gboolean       from_sidebar);
void          om_window_cut_selection                 (OmWindow      *window,
                                                       gboolean       from_sidebar);
void          om_window_paste_selection               (OmWindow      *window,
                                                       gboolean       from_sidebar);
GFile *       om_window_get_archive_file_for_paste    (OmWindow      *window);
/* Meant for GTK's drag-data-get stage, where selection_data has to be filled before the handler
   returns; the structure belongs to GTK and must not be kept for later. */
gboolean      om_window_file_list_drag_data_get       (OmWindow      *window,
                                                       GdkDragContext *context,
                                                       GtkSelectionData *selection_data,
                                                       GList         *path_list);
void          om_window_dnd_extraction_finished       (OmWindow      *window,
                                                       gboolean       error);

/* Lets g_autoptr(OmWindow) drop one reference at the end of the scope, with NULL skipped. Use it
   only for a reference the code owns: GTK itself keeps the first reference to a toplevel window,
   so the pointer from om_window_new is borrowed and has to be closed or destroyed instead. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (OmWindow, g_object_unref)

G_END_DECLS
