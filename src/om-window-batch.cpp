/* The batch queue: actions run one after the other, each started when the
 * previous operation completed; and the current action that a dialog which
 * interrupted an operation restarts. */

#include <array>
#include <glib/gi18n.h>
#include "dlg-batch-add.h"
#include "dlg-extract.h"
#include "file-utils.h"
#include "glib-utils.h"
#include "om-window-private.h"

/* Trace lines, indexed by OmBatchActionType. */
static constexpr std::array<const char *, OM_BATCH_ACTIONS> trace_texts = {
	nullptr,
	"[BATCH] LOAD\n",
	"[BATCH] OPEN\n",
	"[BATCH] ADD\n",
	"[BATCH] REMOVE\n",
	"[BATCH] EXTRACT\n",
	"[BATCH] EXTRACT HERE\n",
	"[BATCH] EXTRACT ASK OPTIONS\n",
	"[BATCH] RENAME\n",
	"[BATCH] PASTE\n",
	"[BATCH] OPEN FILES\n",
	"[BATCH] SAVE_AS\n",
	"[BATCH] TEST\n",
	"[BATCH] ENCRYPT\n",
	"[BATCH] CLOSE\n",
	"[BATCH] QUIT\n",
};

/* Extraction requests */

ExtractData *
extract_data_new (OmWindow    *window,
		  GList       *file_list,
		  GFile       *destination,
		  const char  *base_dir,
		  gboolean     skip_older,
		  OmOverwrite  overwrite,
		  gboolean     junk_paths,
		  gboolean     ask_to_open_destination,
		  gboolean     avoid_tarbombs)
{
	// g_new0 leaves the fields that are not set here at zero, among them left_out, so
	// extract_data_free can run on a record that no extraction has touched.
	auto edata = g_new0 (ExtractData, 1);
	// The record holds a reference to the window, while the window's queue holds the record. This
	// cycle lasts until the action is freed, which runs extract_data_free.
	edata->window = OM_WINDOW (g_object_ref (window));
	// The record gets a file list and a base_dir of its own and shares the destination by
	// reference, so the caller still frees what it passed in.
	edata->file_list = _g_string_list_dup (file_list);
	edata->destination = (destination != nullptr) ? G_FILE (g_object_ref (destination)) : nullptr;
	edata->base_dir = g_strdup (base_dir);
	edata->skip_older = skip_older;
	edata->overwrite = overwrite;
	edata->junk_paths = junk_paths;
	edata->ask_to_open_destination = ask_to_open_destination;
	edata->avoid_tarbombs = avoid_tarbombs;
	return edata;
}

void
extract_data_free (ExtractData *edata)
{
	g_return_if_fail (edata != NULL);

	g_object_unref (edata->window);
	_g_string_list_free (edata->file_list);
	_g_string_list_free (edata->left_out);
	g_clear_object (&edata->destination);
	g_free (edata->base_dir);
	g_free (edata);
}

/* Actions */

static void
om_batch_action_release_data (OmBatchAction *action)
{
	// Data without a free_func is dropped but not freed. Both fields are cleared afterwards, so a
	// second release of the same action does nothing.
	if ((action->data != nullptr) && (action->free_func != nullptr))
		action->free_func (action->data);
	action->data = nullptr;
	action->free_func = nullptr;
}

static void
om_batch_action_free (OmBatchAction *action)
{
	om_batch_action_release_data (action);
	g_free (action);
}

static OmBatchAction *
om_batch_action_new (OmBatchActionType type,
		     gpointer          data,
		     GFreeFunc         free_func)
{
	auto action = g_new0 (OmBatchAction, 1);
	action->type = type;
	action->data = data;
	action->free_func = free_func;
	return action;
}

void
om_window_set_current_action (OmWindow          *window,
			      OmBatchActionType  action_type,
			      gpointer           data,
			      GFreeFunc          free_func)
{
	OmBatchAction *current = &window->priv->current_action;
	// The old data is freed before the new data is stored, so data must not depend on the action
	// that is being replaced. The OPEN_FILES case of om_window_exec_batch_action takes a reference
	// of its own for this reason.
	om_window_reset_current_action (window);
	current->type = action_type;
	current->data = data;
	current->free_func = free_func;
}

void
om_window_reset_current_action (OmWindow *window)
{
	// The current action is a member of the window's private data, not an allocation: its contents
	// are released and the type is set to NONE, which makes a later restart return at once.
	OmBatchAction *current = &window->priv->current_action;
	om_batch_action_release_data (current);
	current->type = OM_BATCH_ACTION_NONE;
}

void
om_window_free_batch_data (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	// batch_action points to a node of this list, so it has to be cleared together with it.
	// batch_mode, batch_error and batch_title are left as they are.
	g_list_free_full (priv->batch_action_list, (GDestroyNotify) om_batch_action_free);
	priv->batch_action_list = nullptr;
	priv->batch_action = nullptr;
	om_window_reset_current_action (window);
}

void
_om_window_batch_record_error (OmWindow    *window,
			       OmErrorType  type,
			       const char  *cause)
{
	OmWindowPrivate *priv = window->priv;
	// The first error of a batch is the one that is kept. When an extraction fails and the batch
	// is then stopped, the later "stopped" error does not cover the real cause.
	if (priv->batch_mode && (priv->batch_error == nullptr))
		priv->batch_error = g_error_new_literal (OM_ERROR, type, cause);
}

static void om_window_batch_exec_current_action (OmWindow *window);

static gboolean
is_load_action (GList *node)
{
	return static_cast<OmBatchAction *> (node->data)->type == OM_BATCH_ACTION_LOAD;
}

/* The queue's node that loads the archive after the current one. */
static GList *
next_archive_node (OmWindow *window)
{
	// The search starts after the current node. A batch that has not started, or that has run past
	// its last action, has no current node and gives NULL.
	GList *current = window->priv->batch_action;
	for (GList *scan = (current != nullptr) ? current->next : nullptr; scan != nullptr; scan = scan->next)
		if (is_load_action (scan))
			return scan;
	return nullptr;
}

/* One failed archive does not keep the others of the batch from being
 * extracted; the batch still fails in the end. */
gboolean
_om_window_batch_go_on_with_next_archive (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	// With LOAD a, EXTRACT, CLOSE, LOAD b, EXTRACT, CLOSE, a failure in the first EXTRACT makes
	// the second LOAD the next node. The jump passes over the first CLOSE, so the archive is
	// closed here instead. FALSE means that nothing was done and the caller still has to end the
	// batch.
	GList *next = priv->batch_mode ? next_archive_node (window) : nullptr;
	if (next == nullptr)
		return FALSE;
	om_window_archive_close (window);
	priv->batch_action = next;
	om_window_batch_exec_current_action (window);
	return TRUE;
}

char *
_om_window_batch_get_archive_name (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (!priv->batch_mode || (priv->archive_file == nullptr))
		return nullptr;
	// The name is given when the queue holds two or more LOAD actions, where a message has to tell
	// the archives apart. With one archive the result is NULL. The caller frees the name.
	int archives = 0;
	for (GList *scan = priv->batch_action_list; scan != nullptr; scan = scan->next)
		archives += is_load_action (scan) ? 1 : 0;
	return (archives > 1) ? g_file_get_parse_name (priv->archive_file) : nullptr;
}

/* A batch that ends early says which of its archives it never tried. */
static void
print_archives_left (OmWindow *window)
{
	// The scan goes on through the EXTRACT and CLOSE actions that lie between two LOADs. It reads
	// the queue and the current node, so both must still be there when a batch is stopped.
	for (GList *scan = next_archive_node (window); scan != nullptr; scan = scan->next) {
		if (!is_load_action (scan))
			continue;
		g_autofree char *name = g_file_get_parse_name (G_FILE (static_cast<OmBatchAction *> (scan->data)->data));
		g_autofree char *sentence = g_strdup_printf (_("“%s” was not extracted."), name);
		g_printerr ("%s: %s\n", g_get_prgname (), sentence);
	}
}

static void
batch_quit (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	/* A confirmation dialog still acts on this window: quit when it closes. */
	if (priv->confirmation_dialogs > 0) {
		priv->destroy_with_confirmation_dialog = TRUE;
		return;
	}
	// "ready" is emitted while the window still exists: exclusive_batch_ended, when connected,
	// reads the window's data and starts the next batch that waits for the same archive.
	_om_window_emit_ready (window, nullptr);
	_om_window_destroy_progress_dialog (window);
	gtk_widget_destroy (GTK_WIDGET (window));
}

/* Why a new archive cannot be made in folder; NULL when it can be tried. */
static GError *
new_archive_folder_error (GFile *folder)
{
	// A file without a parent has no folder to look at, so the attempt to make the archive
	// decides.
	if (folder == nullptr)
		return nullptr;
	g_autoptr (GError) error = nullptr;
	g_autoptr (GFileInfo) info = g_file_query_info (folder, G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, &error);
	g_autofree char *name = g_file_get_parse_name (folder);
	// This test comes before the one for a NULL info, because a missing folder meets both and
	// deserves the clearer message. Other failures pass on the text that GIO gave.
	if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
		return g_error_new (OM_ERROR, OM_ERROR_GENERIC, _("The folder “%s” does not exist."), name);
	if (info == nullptr)
		return g_error_new (OM_ERROR, OM_ERROR_GENERIC, "%s", error->message);
	if (g_file_info_get_file_type (info) != G_FILE_TYPE_DIRECTORY)
		return g_error_new (OM_ERROR, OM_ERROR_GENERIC, _("“%s” is not a folder."), name);
	return nullptr;
}

static gboolean
is_extraction (const OmBatchAction *action)
{
	return (action != nullptr)
	       && ((action->type == OM_BATCH_ACTION_EXTRACT) || (action->type == OM_BATCH_ACTION_EXTRACT_HERE) || (action->type == OM_BATCH_ACTION_EXTRACT_ASK_OPTIONS));
}

/* Opens the batch's archive, or makes it when it is not there.  An
 * archive to extract is never made: opening says why it cannot be read,
 * as for anything that is there but cannot be looked at. */
static void
batch_load (OmWindow *window,
	    GFile    *file)
{
	g_autoptr (GError) query_error = nullptr;
	g_autoptr (GFileInfo) info = g_file_query_info (file, G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, &query_error);
	// For /tmp/note.txt/a.zip, where note.txt is a plain file, GIO can report "not a directory"
	// instead of "not found". Both count as missing, so that new_archive_folder_error can then say
	// that note.txt is not a folder. Other failures, such as a denied permission, are left to the
	// opening to report.
	const gboolean missing = (info == nullptr)
		&& (g_error_matches (query_error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) || g_error_matches (query_error, G_IO_ERROR, G_IO_ERROR_NOT_DIRECTORY));
	if (!missing || is_extraction (_om_window_batch_get_next_action (window))) {
		om_window_archive_open (window, file, GTK_WINDOW (window));
		return;
	}

	g_autoptr (GFile) folder = g_file_get_parent (file);
	g_autoptr (GError) error = new_archive_folder_error (folder);
	// A folder error skips the creation. On success error stays NULL, and the call below reports
	// either outcome in the way a finished operation is reported.
	if ((error == nullptr) && !om_window_archive_new (window, file, nullptr))
		error = g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, _("Archive type not supported."));
	_archive_operation_completed (window, OM_ACTION_CREATING_NEW_ARCHIVE, error);
}

static void
om_window_exec_batch_action (OmWindow      *window,
			     OmBatchAction *action)
{
	if (action->type == OM_BATCH_ACTION_NONE)
		return;
	// The range test protects the index into trace_texts; a type outside the range prints nothing
	// and ends in the default case.
	if ((action->type > OM_BATCH_ACTION_NONE) && (action->type < OM_BATCH_ACTIONS))
		debug (DEBUG_INFO, "%s", trace_texts[action->type]);

	switch (action->type) {
	case OM_BATCH_ACTION_LOAD:
		batch_load (window, G_FILE (action->data));
		return;

	case OM_BATCH_ACTION_EXTRACT:
		_om_window_archive_extract_from_record (window, static_cast<ExtractData *> (action->data));
		return;

	case OM_BATCH_ACTION_EXTRACT_HERE: {
		auto edata = static_cast<ExtractData *> (action->data);
		om_window_archive_extract_here (window, edata->skip_older, edata->overwrite, edata->junk_paths);
		return;
	}

	case OM_BATCH_ACTION_EXTRACT_ASK_OPTIONS:
		dlg_extract (nullptr, window);
		return;

	case OM_BATCH_ACTION_CLOSE:
		// This case moves the queue on by itself, right after closing; the cases that start an
		// operation return and leave that to its completion.
		om_window_archive_close (window);
		om_window_batch_exec_next_action (window);
		return;

	case OM_BATCH_ACTION_QUIT:
		batch_quit (window);
		return;

	case OM_BATCH_ACTION_OPEN:
		dlg_batch_add_files (window, static_cast<GList *> (action->data));
		return;

	case OM_BATCH_ACTION_ADD:
		om_window_archive_add_dropped_items (window, static_cast<GList *> (action->data));
		return;

	case OM_BATCH_ACTION_REMOVE:
		om_window_archive_remove (window, static_cast<GList *> (action->data));
		return;

	case OM_BATCH_ACTION_RENAME: {
		auto rdata = static_cast<RenameData *> (action->data);
		rename_selection (window, rdata->path_to_rename, rdata->old_name, rdata->new_name, rdata->current_dir,
				  rdata->is_dir, rdata->dir_in_archive, rdata->original_path);
		return;
	}

	case OM_BATCH_ACTION_SAVE_AS: {
		auto cdata = static_cast<ConvertData *> (action->data);
		om_window_archive_save_as (window, cdata->file, cdata->mime_type, cdata->password, cdata->encrypt_header, cdata->volume_size);
		return;
	}

	case OM_BATCH_ACTION_TEST:
		om_window_archive_test (window);
		return;

	case OM_BATCH_ACTION_ENCRYPT: {
		auto edata = static_cast<EncryptData *> (action->data);
		om_window_archive_encrypt (window, edata->password, edata->encrypt_header);
		return;
	}

	case OM_BATCH_ACTION_OPEN_FILES: {
		/* Opening replaces the current action, which may be this request. */
		auto odata = open_files_data_ref (static_cast<OpenFilesData *> (action->data));
		om_window_open_files (window, open_files_data_get_file_list (odata), open_files_data_get_ask_application (odata));
		open_files_data_unref (odata);
		return;
	}

	case OM_BATCH_ACTION_PASTE:
		_om_window_paste_from_clipboard_data (window, static_cast<OmClipboardData *> (action->data));
		return;

	default:
		break;
	}
}

static void
om_window_batch_exec_current_action (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	if (priv->batch_action != nullptr) {
		om_window_exec_batch_action (window, static_cast<OmBatchAction *> (priv->batch_action->data));
		return;
	}

	// Without a current node the batch is over, so its data is freed. A pending reload runs after
	// that, with its flag cleared first, so that coming back here does not start the same reload
	// again.
	om_window_free_batch_data (window);
	if (priv->reload_archive) {
		priv->reload_archive = FALSE;
		om_window_archive_reload (window);
	}
}

void
om_window_batch_exec_next_action (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	// A NULL current node stands for "not started", so the head is next. It is also NULL after the
	// last node, but om_window_batch_exec_current_action then empties the queue, so a further call
	// finds no head and does not run the batch again.
	priv->batch_action = (priv->batch_action != nullptr) ? priv->batch_action->next : priv->batch_action_list;
	om_window_batch_exec_current_action (window);
}

/* Queue */

void
om_window_batch_new (OmWindow   *window,
		     const char *title)
{
	OmWindowPrivate *priv = window->priv;
	om_window_free_batch_data (window);
	g_free (priv->batch_title);
	priv->batch_title = g_strdup (title);
}

void
om_window_batch_append_action (OmWindow          *window,
			       OmBatchActionType  action,
			       gpointer           data,
			       GFreeFunc          free_func)
{
	// From here on the queue owns data and frees it through free_func when the action is freed or
	// replaced. Appending does not start anything.
	g_return_if_fail (window != NULL);
	window->priv->batch_action_list = g_list_append (window->priv->batch_action_list, om_batch_action_new (action, data, free_func));
}

void
om_window_batch_replace_current_action (OmWindow          *window,
					OmBatchActionType  action,
					gpointer           data,
					GFreeFunc          free_func)
{
	// The action is exchanged inside its node, so batch_action and the order of the queue stay
	// valid. The old data is freed first and must not be shared with the new action unreferenced.
	// The new action does not run until om_window_batch_resume is called.
	g_return_if_fail (window->priv->batch_action != NULL);

	GList *node = window->priv->batch_action;
	om_batch_action_free (static_cast<OmBatchAction *> (node->data));
	node->data = om_batch_action_new (action, data, free_func);
}

void
om_window_batch_start (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	// A second start would jump back to the first action. With an empty queue the window is not
	// hidden and no "ready" follows.
	if (priv->batch_mode || (priv->batch_action_list == nullptr))
		return;

	if ((priv->progress_dialog != nullptr) && (priv->batch_title != nullptr))
		gtk_window_set_title (GTK_WINDOW (priv->progress_dialog), priv->batch_title);
	priv->batch_mode = TRUE;
	priv->batch_action = priv->batch_action_list;
	gtk_widget_hide (GTK_WIDGET (window));
	om_window_batch_exec_current_action (window);
}

/* Batches that change an archive, by the archive's URI: the head of each
 * queue runs, the others wait for it.  The windows are not referenced; each
 * leaves its queue when its batch ends or when it goes. */
static GHashTable *archive_batches;  /* char * -> GQueue of OmWindow * */

static constexpr char EXCLUSIVE_ARCHIVE_KEY[] = "om-batch-exclusive-archive";

static void
exclusive_batch_ended (OmWindow *window)
{
	// Both "ready" and "destroy" can arrive for one window. Stealing the URI makes the first of
	// them do the work, and a later one finds NULL and returns.
	g_autofree char *uri = static_cast<char *> (g_object_steal_data (G_OBJECT (window), EXCLUSIVE_ARCHIVE_KEY));
	if (uri == nullptr)
		return;
	g_signal_handlers_disconnect_by_func (window, (gpointer) exclusive_batch_ended, nullptr);

	auto queue = static_cast<GQueue *> (g_hash_table_lookup (archive_batches, uri));
	// This is read before the window leaves the queue. With A, B and C queued, the end of A makes
	// B the head and starts it. If B's window goes while A still runs, B just gives up its place
	// and A is not started again.
	const gboolean was_running = (g_queue_peek_head (queue) == window);
	g_queue_remove (queue, window);
	if (g_queue_is_empty (queue))
		g_hash_table_remove (archive_batches, uri);
	else if (was_running)
		om_window_batch_start (static_cast<OmWindow *> (g_queue_peek_head (queue)));
}

void
om_window_batch_start_exclusive (OmWindow *window,
				 GFile    *archive)
{
	// The window's actions must be queued before this call: om_window_batch_start ignores an empty
	// queue, so the windows behind this one would go on waiting until it is destroyed.
	g_return_if_fail (archive != NULL);

	if (archive_batches == nullptr)
		archive_batches = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, (GDestroyNotify) g_queue_free);
	char *uri = g_file_get_uri (archive);
	auto queue = static_cast<GQueue *> (g_hash_table_lookup (archive_batches, uri));
	if (queue == nullptr) {
		queue = g_queue_new ();
		// The table and the window each own a copy of the URI, because the table's key goes with
		// the queue and the window's copy goes when its batch ends.
		g_hash_table_insert (archive_batches, g_strdup (uri), queue);
	}
	g_queue_push_tail (queue, window);
	g_object_set_data_full (G_OBJECT (window), EXCLUSIVE_ARCHIVE_KEY, uri, g_free);
	g_signal_connect (window, "ready", G_CALLBACK (exclusive_batch_ended), nullptr);
	g_signal_connect (window, "destroy", G_CALLBACK (exclusive_batch_ended), nullptr);

	if (g_queue_peek_head (queue) == window)
		om_window_batch_start (window);
}

void
om_window_batch_resume (OmWindow *window)
{
	// Runs the current action again without moving on, for instance after
	// om_window_batch_replace_current_action.
	om_window_batch_exec_current_action (window);
}

void
om_window_batch_stop (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	if (!priv->batch_mode) {
		om_window_free_batch_data (window);
		priv->reload_archive = FALSE;
		return;
	}
	/* Stopped before its end: a dialog was declined or an operation stopped. */
	_om_window_batch_record_error (window, OM_ERROR_STOPPED, _("The operation was stopped."));
	// While an error dialog is on show the window is kept, and "ready" is not emitted from here.
	if (priv->showing_error_dialog)
		return;
	_om_window_emit_ready (window, nullptr);
	print_archives_left (window);
	gtk_widget_destroy (GTK_WIDGET (window));
}

void
om_window_batch_stop_with_error (OmWindow    *window,
				 OmAction     action,
				 OmErrorType  error_type,
				 const char  *error_message)
{
	g_autoptr (GError) error = g_error_new_literal (OM_ERROR, error_type, error_message);
	_archive_operation_completed (window, action, error);
}

gboolean
om_window_is_batch_mode (OmWindow *window)
{
	return window->priv->batch_mode;
}

OmBatchActionType
om_window_batch_get_current_action_type (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (!priv->batch_mode || (priv->batch_action == nullptr))
		return OM_BATCH_ACTION_NONE;
	return static_cast<OmBatchAction *> (priv->batch_action->data)->type;
}

OmBatchAction *
_om_window_batch_get_next_action (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (!priv->batch_mode || (priv->batch_action == nullptr) || (priv->batch_action->next == nullptr))
		return nullptr;
	return static_cast<OmBatchAction *> (priv->batch_action->next->data);
}

const char *
om_window_batch_get_title (OmWindow *window)
{
	return window->priv->batch_title;
}

void
om_window_restart_current_action (OmWindow *window)
{
	// This runs the window's own current action and not the queue's node, so the position in the
	// batch does not change.
	om_window_exec_batch_action (window, &window->priv->current_action);
}

/* Queue fillers */

void
om_window_batch__extract_here (OmWindow *window,
			       GFile    *archive,
			       gboolean  ask_to_open_destination)
{
	g_return_if_fail (archive != NULL);

	// The action takes a reference of its own to the archive. Calls for several archives build one
	// queue of LOAD, EXTRACT_HERE, CLOSE groups, the layout in which a failed archive can be
	// skipped by going to the next LOAD.
	om_window_batch_append_action (window, OM_BATCH_ACTION_LOAD, g_object_ref (archive), g_object_unref);
	om_window_batch_append_action (window,
				       OM_BATCH_ACTION_EXTRACT_HERE,
				       extract_data_new (window, nullptr, nullptr, nullptr, FALSE, OM_OVERWRITE_ASK, FALSE, ask_to_open_destination, TRUE),
				       (GFreeFunc) extract_data_free);
	om_window_batch_append_action (window, OM_BATCH_ACTION_CLOSE, nullptr, nullptr);
}

void
om_window_batch__extract (OmWindow *window,
			  GFile    *archive,
			  GFile    *destination,
			  gboolean  ask_to_open_destination)
{
	g_return_if_fail (archive != NULL);

	om_window_batch_append_action (window, OM_BATCH_ACTION_LOAD, g_object_ref (archive), g_object_unref);
	// Without a destination the queue gets the dialog in place of a prepared request, and that
	// action carries no data.
	if (destination != nullptr)
		om_window_batch_append_action (window,
					       OM_BATCH_ACTION_EXTRACT,
					       extract_data_new (window, nullptr, destination, nullptr, FALSE, OM_OVERWRITE_ASK, FALSE, ask_to_open_destination, FALSE),
					       (GFreeFunc) extract_data_free);
	else
		om_window_batch_append_action (window, OM_BATCH_ACTION_EXTRACT_ASK_OPTIONS, nullptr, nullptr);
	om_window_batch_append_action (window, OM_BATCH_ACTION_CLOSE, nullptr, nullptr);
}

void
om_window_batch__add_files (OmWindow *window,
			    GFile    *archive,
			    GList    *file_list)
{
	// OPEN and ADD each get a list with references of its own, since the two actions are freed
	// separately and OPEN may be replaced while ADD still waits.
	if (archive != nullptr)
		om_window_batch_append_action (window, OM_BATCH_ACTION_LOAD, g_object_ref (archive), g_object_unref);
	else
		om_window_batch_append_action (window, OM_BATCH_ACTION_OPEN, _g_object_list_ref (file_list), (GFreeFunc) _g_object_list_unref);
	om_window_batch_append_action (window, OM_BATCH_ACTION_ADD, _g_object_list_ref (file_list), (GFreeFunc) _g_object_list_unref);
	om_window_batch_append_action (window, OM_BATCH_ACTION_CLOSE, nullptr, nullptr);
}
