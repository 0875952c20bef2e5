/* State shared by the sources of the main window and the functions they call
 * on one another; not for use outside the window. */
#pragma once

#include <gtk/gtk.h>
#include "lumo-icon-cache.h"
#include "om-clipboard-data.h"
#include "om-window.h"

G_BEGIN_DECLS

/* Responses of the confirmation dialogs. */
enum {
	DIALOG_RESPONSE_NONE = 1,
	DIALOG_RESPONSE_OPEN_ARCHIVE,
	DIALOG_RESPONSE_OPEN_DESTINATION_FOLDER
};

struct _OmWindowPrivate {
	GtkWidget        *layout;
	GtkWidget        *contents;
	GtkWidget        *list_view;
	OmListModel      *list_store;            /* owned */
	GtkWidget        *list_scrolled_window;
	GtkWidget        *tree_view;
	GtkTreeStore     *tree_store;            /* owned */
	GtkWidget        *headerbar;
	GtkWidget        *location_bar;
	GtkWidget        *location_entry;
	GtkWidget        *location_label;
	GtkWidget        *filter_bar;
	GtkWidget        *filter_entry;
	GtkWidget        *paned;
	GtkWidget        *sidepane;
	GtkTreePath      *list_hover_path;
	GtkTreeViewColumn *filename_column;
	GtkTreeViewColumn *view_columns[OM_WINDOW_N_SORT_METHODS];  /* indexed by OmWindowSortMethod */
	unsigned          listed_fields;          /* OmListedField bits: what the archive's listing gives */
	GtkWindowGroup   *window_group;
	GtkAccelGroup    *accel_group;
	GHashTable       *named_dialogs;         /* interned name -> dialog */

	gboolean          filter_mode;
	int               current_view_length;
	GtkWidget        *status_label;
	GtkWidget        *column_menu;            /* the list header's menu, or NULL */
	int               shown_items;            /* rows of the list */
	goffset           shown_size;             /* their summed sizes */
	OmAction          action;
	gboolean          archive_present;
	gboolean          archive_new;
	gboolean          reload_archive;
	gboolean          archive_unlisted;      /* a batch works on it without listing it first */
	GFile            *archive_file;
	GFile            *open_default_dir;
	GFile            *add_default_dir;
	GFile            *extract_default_dir;
	gboolean          freeze_default_dir;
	gboolean          destroy_with_error_dialog;
	gboolean          destroy_with_confirmation_dialog;
	OmBatchAction     current_action;
	gboolean          give_focus_to_the_list;
	gboolean          single_click;
	GtkTreePath      *path_clicked;
	char             *last_location;
	gboolean          view_sidebar;
	OmWindowListMode  list_mode;
	OmWindowListMode  last_list_mode;
	GList            *history;               /* char *, newest first */
	GList            *history_current;
	char             *password;
	char             *second_password;
	gboolean          encrypt_header;
	OmCompression     compression;
	guint             volume_size;
	guint             activity_timeout_handle;
	int               activity_ref;
	gboolean          stoppable;
	gboolean          closing;
	gboolean          disposed;
	gboolean          notify;
	gboolean          populating_file_list;
	GFile            *saving_file;
	GtkWidget        *file_popup_menu;
	GtkWidget        *folder_popup_menu;
	GtkWidget        *sidebar_folder_popup_menu;

	GtkWidget        *progress_dialog;
	GtkWidget        *pd_action;
	GtkWidget        *pd_message;
	GtkWidget        *pd_progress_bar;
	GtkWidget        *pd_progress_box;
	gboolean          progress_pulse;
	guint             progress_timeout;
	guint             hide_progress_timeout;
	GFile            *pd_last_archive;
	GFile            *working_archive;
	double            pd_last_fraction;
	char             *pd_last_message;
	gboolean          use_progress_dialog;
	char             *custom_action_message;
	guint             confirmation_dialogs;  /* shown and not yet closed */

	gboolean          batch_mode;
	GList            *batch_action_list;     /* OmBatchAction *, owned */
	GList            *batch_action;
	char             *batch_title;
	GError           *batch_error;           /* the first failure or stop of the batch */
	gboolean          force_directory_creation;
	GCancellable     *cancellable;

	GSettings        *settings_listing;      /* each may be NULL when its schema is missing */
	GSettings        *settings_ui;
	GSettings        *settings_general;
	GSettings        *settings_dialogs;
	GSettings        *settings_filorama;
	gulong            theme_changed_handler_id;

	GtkWindow        *load_error_parent_window;  /* not owned */
	gboolean          showing_error_dialog;
	LumoIconCache    *list_icon_cache;
	LumoIconCache    *tree_icon_cache;
	GFile            *last_extraction_destination;
	GList            *last_extraction_files_first_level;  /* GFile */

	/* Entries opened in other applications */
	GList            *open_files;            /* OpenFile *, owned */
	gpointer          update_dialog;         /* the update dialog's record, or NULL */

	/* Clipboard and drag and drop */
	OmClipboardData  *clipboard_data;        /* the paste in progress */
	OmClipboardData  *copy_data;             /* what this window offers on the clipboard */
	OmArchive        *copy_from_archive;     /* the source archive of a paste */
	GFile            *drag_destination_folder;
	char             *drag_base_dir;
	GError           *drag_error;
	GList            *drag_file_list;        /* char *, archive paths */
	gboolean          dnd_extract_is_running;
	gboolean          dnd_extract_finished_with_error;
};

/* Fields of an entry that only some listings give; their columns are
 * offered for archives whose listing has them. */
typedef enum {
	OM_LISTED_PACKED_SIZE = 1 << 0,
	OM_LISTED_PERMISSIONS = 1 << 1,
	OM_LISTED_METHOD      = 1 << 2
} OmListedField;

/* Settings: every read and write tolerates a missing schema or key. */

gboolean      _om_settings_has_key                    (GSettings     *settings,
                                                       const char    *key);
gboolean      _om_settings_get_boolean                (GSettings     *settings,
                                                       const char    *key,
                                                       gboolean       fallback);
int           _om_settings_get_int                    (GSettings     *settings,
                                                       const char    *key,
                                                       int            fallback);
int           _om_settings_get_enum                   (GSettings     *settings,
                                                       const char    *key,
                                                       int            fallback);
void          _om_settings_set_boolean                (GSettings     *settings,
                                                       const char    *key,
                                                       gboolean       value);
void          _om_settings_set_int                    (GSettings     *settings,
                                                       const char    *key,
                                                       int            value);
void          _om_settings_set_enum                   (GSettings     *settings,
                                                       const char    *key,
                                                       int            value);

/* Core (om-window.cpp) */

const char *  _om_action_get_name                     (OmAction       action);
void          _om_window_emit_progress                (OmWindow      *window);
void          _om_window_emit_ready                   (OmWindow      *window,
                                                       GError        *error);
void          _archive_operation_started              (OmWindow      *window,
                                                       OmAction       action);
void          _archive_operation_completed            (OmWindow      *window,
                                                       OmAction       action,
                                                       GError        *error);
void          _archive_operation_cancelled            (OmWindow      *window,
                                                       OmAction       action);
void          _om_window_start_activity_mode          (OmWindow      *window);
void          _om_window_stop_activity_mode           (OmWindow      *window);
void          _om_window_set_archive                  (OmWindow      *window,
                                                       OmArchive     *archive);
void          om_window_add_to_recent_list            (OmWindow      *window,
                                                       GFile         *file);
void          om_window_remove_from_recent_list       (OmWindow      *window,
                                                       GFile         *file);
void          om_window_archive_list                  (OmWindow      *window);

/* Browsing (om-window-browse.cpp) */

void          _om_window_build_browser                (OmWindow      *window);
void          _om_window_connect_browser_settings     (OmWindow      *window);
void          _om_window_apply_sort_settings          (OmWindow      *window);
void          _om_window_save_sort_settings           (OmWindow      *window);
void          _om_window_refresh_icons                (OmWindow      *window);
void          om_window_update_file_list              (OmWindow      *window,
                                                       gboolean       update_view);
/* Drops the list's rows, which point into the archive's entries. */
void          _om_window_empty_file_list              (OmWindow      *window);
void          om_window_update_dir_tree               (OmWindow      *window);
/* Selects the sidebar row of the folder path (expanded to and scrolled to);
 * FALSE when the sidebar has no such folder. */
gboolean      _om_window_select_tree_row              (OmWindow      *window,
                                                       const char    *path);
void          om_window_update_current_location       (OmWindow      *window);
void          om_window_update_columns_visibility     (OmWindow      *window);
void          om_window_update_history                (OmWindow      *window);
void          om_window_history_clear                 (OmWindow      *window);
void          om_window_history_add                   (OmWindow      *window,
                                                       const char    *path);
gboolean      om_window_dir_exists_in_archive         (OmWindow      *window,
                                                       const char    *dir);
gboolean      _om_window_key_press_cb                 (GtkWidget     *widget,
                                                       GdkEventKey   *event,
                                                       gpointer       user_data);

/* Progress, errors and notifications (om-window-progress.cpp) */

void          open_progress_dialog                    (OmWindow      *window,
                                                       gboolean       open_now);
void          close_progress_dialog                   (OmWindow      *window,
                                                       gboolean       close_now);
void          _om_window_destroy_progress_dialog      (OmWindow      *window);
void          _om_window_pulse_progress               (OmWindow      *window);
void          _om_window_reset_progress               (OmWindow      *window);
void          _om_window_set_completed_message        (OmWindow      *window);
gboolean      _om_window_archive_start_cb             (OmArchive     *archive,
                                                       OmAction       action,
                                                       OmWindow      *window);
gboolean      _om_window_archive_progress_cb          (OmArchive     *archive,
                                                       double         fraction,
                                                       OmWindow      *window);
gboolean      _om_window_archive_message_cb           (OmArchive     *archive,
                                                       const char    *msg,
                                                       OmWindow      *window);
gboolean      _om_window_archive_stoppable_cb         (OmArchive     *archive,
                                                       gboolean       stoppable,
                                                       OmWindow      *window);
gboolean      _om_window_archive_working_archive_cb   (OmArchive     *archive,
                                                       const char    *uri,
                                                       OmWindow      *window);
void          _handle_archive_operation_error         (OmWindow      *window,
                                                       OmArchive     *archive,
                                                       OmAction       action,
                                                       GError        *error,
                                                       gboolean      *continue_batch,
                                                       gboolean      *opens_dialog);
/* The line of an archiver's output that tells why it failed, without the
 * "ERROR: " mark; NULL when no line says so.  other_output is the stream
 * output does not show (it may be NULL): a known cause found there comes
 * before a line of output that only calls itself an error, and a line of
 * output that only warns comes last.  *n_errors (when wanted) receives the
 * number of lines of output that report an error. */
char *        _om_window_error_cause_from_output      (GList         *output,
                                                       GList         *other_output,
                                                       int           *n_errors);
void          om_window_show_error_dialog             (OmWindow      *window,
                                                       GtkDialog     *dialog,
                                                       GtkWindow     *dialog_parent,
                                                       const char    *details);
void          om_window_show_test_result              (OmWindow      *window);
void          om_window_show_confirmation_dialog_with_open_destination (OmWindow *window);
void          om_window_show_confirmation_dialog_with_open_archive     (OmWindow *window);
void          _om_window_notify_creation_complete     (OmWindow      *window);
void          open_folder                             (GtkWindow     *parent,
                                                       GFile         *folder,
                                                       GList         *files);
void          show_folder                             (GtkWindow     *parent,
                                                       GFile         *folder);

/* Batch queue (om-window-batch.cpp) */

void          om_window_batch_exec_next_action        (OmWindow      *window);
void          om_window_free_batch_data               (OmWindow      *window);
/* Keeps the first failure of a running batch, which "ready" then reports. */
void          _om_window_batch_record_error           (OmWindow      *window,
                                                       OmErrorType    type,
                                                       const char    *cause);
/* After a failure whose dialog has closed: a batch of several archives
 * goes on with the next one.  FALSE when there is none. */
gboolean      _om_window_batch_go_on_with_next_archive (OmWindow     *window);
/* For a batch of several archives, the archive an error is about; NULL
 * when the batch has only one. */
char *        _om_window_batch_get_archive_name       (OmWindow      *window);

/* Operations (om-window-operations.cpp); their requests are kept as the
 * current action, so that a password dialog can restart them. */

typedef struct {
	char     *path_to_rename;  /* a file's stored path, or a folder without trailing "/" */
	char     *old_name;
	char     *new_name;
	char     *current_dir;
	gboolean  is_dir;
	gboolean  dir_in_archive;  /* the folder is an entry of its own */
	char     *original_path;
} RenameData;

/* Freeing a conversion or encryption request removes its temporary folders. */
typedef struct {
	OmWindow  *window;          /* not owned */
	OmArchive *new_archive;
	GFile     *file;
	char      *mime_type;
	char      *password;
	gboolean   encrypt_header;
	guint      volume_size;
	GFile     *temp_extraction_dir;
	GFile     *staged_file;     /* the new archive until it is complete, NULL when written in place */
} ConvertData;

typedef struct {
	OmWindow  *window;          /* not owned */
	char      *password;
	gboolean   encrypt_header;
	GFile     *temp_extraction_dir;
	GFile     *temp_new_file;   /* in a work folder of its own */
	gboolean   staged_beside;   /* that folder is beside the archive: a rename puts it in place */
	OmArchive *new_archive;
} EncryptData;

RenameData *  rename_data_new                         (const char    *path_to_rename,
                                                       const char    *old_name,
                                                       const char    *new_name,
                                                       const char    *current_dir,
                                                       gboolean       is_dir,
                                                       gboolean       dir_in_archive,
                                                       const char    *original_path);
void          rename_data_free                        (RenameData    *rdata);
void          convert_data_free                       (ConvertData   *cdata);
void          encrypt_data_free                       (EncryptData   *edata);
void          rename_selection                        (OmWindow      *window,
                                                       const char    *path_to_rename,
                                                       const char    *old_name,
                                                       const char    *new_name,
                                                       const char    *current_dir,
                                                       gboolean       is_dir,
                                                       gboolean       dir_in_archive,
                                                       const char    *original_path);
/* Replaces the password in the error's message, whatever the archiver wrote. */
void          _om_window_mask_password                (GError        *error,
                                                       const char    *password);
/* Handles the dialog's answer as the new-archive action does. */
void          _om_window_connect_new_archive_dialog   (OmWindow      *window,
                                                       GtkWidget     *dialog);
void          om_window_archive_save_as               (OmWindow      *window,
                                                       GFile         *file,
                                                       const char    *mime_type,
                                                       const char    *password,
                                                       gboolean       encrypt_header,
                                                       guint          volume_size);

/* Opened files (om-window-open-files.cpp) */

/* One request to open entries in other applications; the current action
 * holds a reference. */
typedef struct _OpenFilesData OpenFilesData;

OpenFilesData * open_files_data_new                   (OmWindow      *window,
                                                       GList         *file_list,
                                                       gboolean       ask_application);
OpenFilesData * open_files_data_ref                   (OpenFilesData *odata);
void          open_files_data_unref                   (OpenFilesData *odata);
GList *       open_files_data_get_file_list           (OpenFilesData *odata);
gboolean      open_files_data_get_ask_application     (OpenFilesData *odata);

void          _om_window_free_open_files              (OmWindow      *window);

/* Clipboard (om-window-clipboard.cpp) */

void          _om_window_paste_from_clipboard_data    (OmWindow      *window,
                                                       OmClipboardData *data);
/* Drops the given paths from this window's offer; NULL drops the offer. */
void          _om_window_clipboard_remove_file_list   (OmWindow      *window,
                                                       GList         *file_list);
void          _om_window_update_paste_sensitivity     (OmWindow      *window);
void          _om_window_free_clipboard_data          (OmWindow      *window);
/* The clipboard's owner changes update the paste action while realized. */
void          _om_window_connect_clipboard            (OmWindow      *window);
void          _om_window_disconnect_clipboard         (OmWindow      *window);

/* Drag and drop (om-window-dnd.cpp) */

void          _om_window_build_dnd                    (OmWindow      *window);
void          _om_window_free_dnd_data                (OmWindow      *window);
/* Moves a drop's queued ADD to the window made for the new archive, and runs it. */
void          _om_window_hand_over_dropped_files      (OmWindow      *window,
                                                       OmWindow      *target);

/* Extraction (om-window-extract.cpp) */

/* Runs a recorded request again, keeping its own tarbomb avoidance. */
void          _om_window_archive_extract_from_record  (OmWindow      *window,
                                                       const ExtractData *record);
/* The action that follows the current one in a batch, NULL for none. */
OmBatchAction *_om_window_batch_get_next_action       (OmWindow      *window);
/* TRUE when the batch goes on with an extraction that needs nothing of a
 * listing: the archive is then read once, by the extraction. */
gboolean      _om_window_batch_extracts_unlisted      (OmWindow      *window);
/* TRUE when the batch goes on with an addition that needs nothing of a
 * listing: the archive is then not read at all. */
gboolean      _om_window_batch_adds_unlisted          (OmWindow      *window);

G_END_DECLS
