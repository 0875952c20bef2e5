/* The window's operations on its archive besides extraction: adding,
 * deleting, testing, renaming, creating a new archive, saving under another
 * name or type, and re-writing with a password. */

#include <glib/gi18n.h>
#include <memory>
#include <string.h>
#include "file-utils.h"
#include "gio-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-new-archive-dialog.h"
#include "om-window-private.h"

/* The window handlers of the archive object's signals. */
static const struct {
	// A row added here reaches the new archives of both saving under another name and encryption,
	// since both connect through connect_archive_signals.
	const char *signal;
	GCallback   handler;
} archive_signals[] = {
	{ "progress", G_CALLBACK (_om_window_archive_progress_cb) },
	{ "message", G_CALLBACK (_om_window_archive_message_cb) },
	{ "start", G_CALLBACK (_om_window_archive_start_cb) },
	{ "stoppable", G_CALLBACK (_om_window_archive_stoppable_cb) },
	{ "working-archive", G_CALLBACK (_om_window_archive_working_archive_cb) },
};

static void
connect_archive_signals (OmWindow  *window,
			 OmArchive *archive)
{
	// The window is the user data of each handler, which lets release_new_archive find and
	// disconnect them together. No reference is taken on it.
	for (const auto &row : archive_signals)
		g_signal_connect (archive, row.signal, row.handler, window);
}

static void
release_new_archive (OmArchive **archive,
		     OmWindow   *window)
{
	if (*archive == nullptr)
		return;
	// Disconnected before the reference is dropped: a running operation may keep the archive
	// object alive, and its signals would then reach a window that may be gone.
	g_signal_handlers_disconnect_by_data (*archive, window);
	g_clear_object (archive);
}

static void
remove_temp_folder (GFile *folder)
{
	// Null when the folder could not be created, a case the requests keep until
	// extract_everything_for_rewrite reports it.
	if (folder == nullptr)
		return;
	g_autoptr (GError) error = nullptr;
	// A folder that is already gone counts as removed. Other failures are logged, not shown,
	// because this runs while a request is being freed.
	if (!_g_file_remove_directory (folder, nullptr, &error) && !g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
		g_warning ("%s", error->message);
}

/* Passwords are wiped before their memory is given back. */
static void
free_password (char *password)
{
	if (password == nullptr)
		return;
	// Unlike a memset just before g_free, explicit_bzero is not dropped by the optimizer. It
	// clears this copy; others, such as the window's own password, are not touched.
	explicit_bzero (password, strlen (password));
	g_free (password);
}

/* An error about to be shown names no password, whatever the archiver wrote. */
static void
mask_password (GError     *error,
	       const char *password)
{
	// The test for an empty password matters: strstr finds an empty string in any text, so the
	// substitution would be asked to replace nothing. With the password "tulip", the message "bad
	// key tulip" becomes "bad key ********".
	if ((error == nullptr) || (password == nullptr) || (*password == '\0') || (strstr (error->message, password) == nullptr))
		return;
	// The new text is built before the old one is freed because the substitution reads the old
	// one. The error then owns the new string and frees it with g_free.
	char *masked = _g_str_substitute (error->message, password, "********");
	g_free (error->message);
	error->message = masked;
}

void
_om_window_mask_password (GError     *error,
			  const char *password)
{
	mask_password (error, password);
}

/* Requests */

RenameData *
rename_data_new (const char *path_to_rename,
		 const char *old_name,
		 const char *new_name,
		 const char *current_dir,
		 gboolean    is_dir,
		 gboolean    dir_in_archive,
		 const char *original_path)
{
	// g_strdup returns null for null, so an optional string such as original_path, unset for a
	// rename from the sidebar, stays null.
	auto rdata = g_new0 (RenameData, 1);
	rdata->path_to_rename = g_strdup (path_to_rename);
	rdata->old_name = g_strdup (old_name);
	rdata->new_name = g_strdup (new_name);
	rdata->current_dir = g_strdup (current_dir);
	rdata->is_dir = is_dir;
	rdata->dir_in_archive = dir_in_archive;
	rdata->original_path = g_strdup (original_path);
	return rdata;
}

void
rename_data_free (RenameData *rdata)
{
	g_return_if_fail (rdata != NULL);

	g_free (rdata->path_to_rename);
	g_free (rdata->old_name);
	g_free (rdata->new_name);
	g_free (rdata->current_dir);
	g_free (rdata->original_path);
	g_free (rdata);
}

void
convert_data_free (ConvertData *cdata)
{
	g_return_if_fail (cdata != NULL);

	// The archive goes first, so its handlers are disconnected before the files it worked on are
	// removed.
	release_new_archive (&cdata->new_archive, cdata->window);
	g_clear_object (&cdata->file);
	g_free (cdata->mime_type);
	free_password (cdata->password);
	remove_temp_folder (cdata->temp_extraction_dir);
	g_clear_object (&cdata->temp_extraction_dir);
	// save_as_add_ready_cb clears this field once it has tried the commit, so a finished archive
	// is not discarded here. A file still set belongs to a conversion that did not get that far.
	_g_file_discard_staged_file (cdata->staged_file);
	g_clear_object (&cdata->staged_file);
	g_free (cdata);
}

void
encrypt_data_free (EncryptData *edata)
{
	g_return_if_fail (edata != NULL);

	release_new_archive (&edata->new_archive, edata->window);
	// Covers both places for the new file: a staged file beside the archive whose commit was not
	// reached, and a file in a work folder, which stays set after it has been copied back.
	_g_file_discard_staged_file (edata->temp_new_file);
	g_clear_object (&edata->temp_new_file);
	remove_temp_folder (edata->temp_extraction_dir);
	g_clear_object (&edata->temp_extraction_dir);
	free_password (edata->password);
	g_free (edata);
}

/* The request of the operation in progress, when it is of that type. */
static gpointer
current_request (OmWindow          *window,
		 OmBatchActionType  type)
{
	// Callbacks carry the window and look the request up here, because the current action may be
	// replaced, and its data freed, while an operation runs. A null result tells them that their
	// request is gone.
	const OmBatchAction &current = window->priv->current_action;
	return (current.type == type) ? current.data : nullptr;
}

/* Completions */

/* The end of an operation whose completion is entirely the bracket's. */
template <OmAction action>
static void
operation_ready_cb (GObject      *source_object,
		    GAsyncResult *result,
		    gpointer      user_data)
{
	// Takes over the reference passed as user data. That argument is taken by the window, so the
	// action comes as a template argument, giving one callback each for deleting, testing and
	// renaming.
	g_autoptr (OmWindow) window = OM_WINDOW (user_data);
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);

	if (!window->priv->disposed)
		_archive_operation_completed (window, action, error);
}

/* One add.  The first add to a new archive writes a staged file beside the
 * archive's file, which it replaces only once complete: a file the user
 * chose to replace stays until then, and no half-written archive ever
 * carries the name. */
struct AddRequest {
	OmWindow *window;      /* owned */
	GFile    *destination; /* the archive's file while a staged file is written */
	// Null when the archive is written directly to its own file.
	GFile    *staged_file;

	~AddRequest ()
	{
		// add_request_finish clears staged_file after its commit or discard, so nothing placed
		// under the final name is touched here.
		_g_file_discard_staged_file (staged_file);
		g_clear_object (&staged_file);
		g_clear_object (&destination);
		g_object_unref (window);
	}
};

/* Without a place for a staged file (a remote folder) a file being
 * replaced goes first: a new archive must not take in its entries. */
static void
delete_unstageable_destination (GFile *destination)
{
	g_autoptr (GError) error = nullptr;
	// Usually there is no file to replace, so a missing one is not worth a warning. Another
	// failure is logged and the caller goes on.
	if (!g_file_delete (destination, nullptr, &error) && !g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
		g_warning ("%s", error->message);
}

/* Points the archive object at file; its type stays. */
static void
retarget_archive (OmArchive *archive,
		  GFile     *file)
{
	const char *mime_type = archive->mime_type;
	g_object_set (archive, "file", file, "mime-type", mime_type, nullptr);
}

static AddRequest *
add_request_new (OmWindow *window)
{
	// Made even when nothing is staged, because add_ready_cb takes its window from it.
	auto request = new AddRequest { OM_WINDOW (g_object_ref (window)), nullptr, nullptr };
	/* The archive refuses the request and says why: nothing to prepare. */
	if (window->archive->read_only)
		return request;
	// Staging applies to a new archive alone; later adds work on the existing file.
	GFile *destination = om_archive_get_file (window->archive);
	if (window->priv->archive_new && (destination != nullptr))
		request->staged_file = _g_file_new_staged_file (destination);
	if (request->staged_file != nullptr) {
		// The reference is taken before the archive is pointed elsewhere, since destination is
		// borrowed from the archive and might not survive the change.
		request->destination = G_FILE (g_object_ref (destination));
		// From here until add_request_finish the archive object names the staged file as its own,
		// so code that needs the final name has to take it from the request.
		retarget_archive (window->archive, request->staged_file);
	}
	else if (window->priv->archive_new && (destination != nullptr))
		delete_unstageable_destination (destination);
	return request;
}

/* The archive object is the window's again; on success the staged file
 * takes its place. */
static void
add_request_finish (AddRequest  *request,
		    OmArchive   *archive,
		    GError     **error)
{
	if (request->staged_file == nullptr)
		return;
	// Done on failure as well, and before the commit, so the archive object does not stay on a
	// staged file that is about to be moved or discarded.
	retarget_archive (archive, request->destination);
	g_autoptr (GFile) placed = nullptr;
	// A failed commit is stored in the caller's error, so the user sees it in the same way as a
	// failed add.
	if (*error == nullptr)
		_g_file_commit_staged_file (request->staged_file, request->destination, &placed, error);
	else
		_g_file_discard_staged_file (request->staged_file);
	g_clear_object (&request->staged_file);

	/* A set of volumes is opened at its first part. */
	if ((placed != nullptr) && !g_file_equal (placed, request->destination))
		om_archive_set_multi_volume (archive, placed);
}

static void
add_ready_cb (GObject      *source_object,
	      GAsyncResult *result,
	      gpointer      user_data)
{
	// Owns the request through each return below, and with it the reference that keeps window and
	// priv valid.
	std::unique_ptr<AddRequest> request (static_cast<AddRequest *> (user_data));
	OmWindow *window = request->window;
	OmWindowPrivate *priv = window->priv;
	// Read before the completion, which may run further queued actions and change the window's
	// state.
	const gboolean notify = priv->notify;
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);
	// Runs before the test for a disposed window: the staged file has to be placed or discarded
	// even when nobody is left to tell.
	add_request_finish (request.get (), OM_ARCHIVE (source_object), &error);

	if (priv->disposed)
		return;
	_archive_operation_completed (window, OM_ACTION_ADDING_FILES, error);
	/* The queue may have ended with the window. */
	if ((error != nullptr) || !notify || priv->disposed)
		return;

	// Sampled before the confirmation dialog appears and can take the focus. If the progress
	// dialog did not have it, the user may be working elsewhere and gets a notification as well.
	const gboolean progress_focused = (priv->progress_dialog != nullptr)
					  && gtk_window_has_toplevel_focus (GTK_WINDOW (priv->progress_dialog));
	priv->destroy_with_confirmation_dialog = TRUE;
	om_window_show_confirmation_dialog_with_open_archive (window);
	if (!progress_focused)
		_om_window_notify_creation_complete (window);
}

/* Properties read by the deletion and renaming of the backends. */
static void
set_write_properties (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	// These have to be set before each such call: om_archive_remove takes only the compression as
	// an argument, and om_archive_rename takes none of the four.
	g_object_set (window->archive,
		      "compression", priv->compression,
		      "encrypt-header", priv->encrypt_header,
		      "password", priv->password,
		      "volume-size", priv->volume_size,
		      nullptr);
}

/* Adding */

void
om_window_archive_add_files (OmWindow *window,
			     GList    *file_list,
			     GFile    *base_dir,
			     gboolean  update)
{
	g_return_if_fail (window->archive != NULL);

	OmWindowPrivate *priv = window->priv;
	_archive_operation_started (window, OM_ACTION_ADDING_FILES);
	// Has to come before the add, because it may point the archive at a staged file. add_ready_cb
	// frees the request.
	AddRequest *request = add_request_new (window);
	om_archive_add_files (window->archive,
			      file_list,
			      base_dir,
			      om_window_get_current_location (window),
			      update,
			      FALSE,
			      priv->password,
			      priv->encrypt_header,
			      priv->compression,
			      priv->volume_size,
			      priv->cancellable,
			      add_ready_cb,
			      request);
}

void
om_window_archive_add_with_filter (OmWindow   *window,
				   GList      *file_list,
				   GFile      *base_dir,
				   const char *include_files,
				   const char *exclude_files,
				   const char *exclude_folders,
				   const char *dest_dir,
				   gboolean    update,
				   gboolean    follow_links)
{
	g_return_if_fail (window->archive != NULL);

	OmWindowPrivate *priv = window->priv;
	_archive_operation_started (window, OM_ACTION_ADDING_FILES);
	AddRequest *request = add_request_new (window);
	// A null dest_dir stands for the folder shown in the window, which is where the other two ways
	// of adding put their files.
	om_archive_add_files_with_filter (window->archive,
					  file_list,
					  base_dir,
					  include_files,
					  exclude_files,
					  exclude_folders,
					  (dest_dir != nullptr) ? dest_dir : om_window_get_current_location (window),
					  update,
					  follow_links,
					  priv->password,
					  priv->encrypt_header,
					  priv->compression,
					  priv->volume_size,
					  priv->cancellable,
					  add_ready_cb,
					  request);
}

void
om_window_archive_add_dropped_items (OmWindow *window,
				     GList    *file_list)
{
	g_return_if_fail (window->archive != NULL);

	OmWindowPrivate *priv = window->priv;
	_archive_operation_started (window, OM_ACTION_ADDING_FILES);
	// Dropped items bring no base folder or update flag, but they share the staging and completion
	// of the other adds.
	AddRequest *request = add_request_new (window);
	om_archive_add_dropped_items (window->archive,
				      file_list,
				      om_window_get_current_location (window),
				      priv->password,
				      priv->encrypt_header,
				      priv->compression,
				      priv->volume_size,
				      priv->cancellable,
				      add_ready_cb,
				      request);
}

gboolean
_om_window_batch_adds_unlisted (OmWindow *window)
{
	// Looks ahead in the queue without running anything. The order of the tests matters: the
	// archive is asked last, once both it and a following add are known to exist.
	OmBatchAction *next = _om_window_batch_get_next_action (window);
	return (next != nullptr)
	       && (next->type == OM_BATCH_ACTION_ADD)
	       && (window->archive != nullptr)
	       && om_archive_adds_without_listing (window->archive, window->priv->password, window->priv->volume_size);
}

/* Deleting and testing */

void
om_window_archive_remove (OmWindow *window,
			  GList    *file_list)
{
	g_return_if_fail (window->archive != NULL);

	/* Copied first: the list may be the data of the current action. */
	GList *paths = _g_string_list_dup (file_list);
	// The action now owns paths, so they are not freed in this function; they stay valid for the
	// calls below as long as the action is not replaced.
	om_window_set_current_action (window, OM_BATCH_ACTION_REMOVE, paths, (GFreeFunc) _g_string_list_free);
	_archive_operation_started (window, OM_ACTION_DELETING_FILES);
	set_write_properties (window);
	// Takes the entries off the window's clipboard list first, so that it does not keep paths that
	// are about to disappear. Renaming does the same.
	_om_window_clipboard_remove_file_list (window, paths);
	om_archive_remove (window->archive,
			   paths,
			   window->priv->compression,
			   window->priv->cancellable,
			   operation_ready_cb<OM_ACTION_DELETING_FILES>,
			   g_object_ref (window));
}

void
om_window_archive_test (OmWindow *window)
{
	g_return_if_fail (window->archive != NULL);

	_archive_operation_started (window, OM_ACTION_TESTING_ARCHIVE);
	// A test needs no data to be repeated, hence neither data nor a free function.
	om_window_set_current_action (window, OM_BATCH_ACTION_TEST, nullptr, nullptr);
	om_archive_test (window->archive,
			 window->priv->password,
			 window->priv->cancellable,
			 operation_ready_cb<OM_ACTION_TESTING_ARCHIVE>,
			 g_object_ref (window));
}

/* Renaming */

static constexpr char invalid_name_characters[] = "/\\*";

static gboolean
valid_name (const char  *new_name,
	    const char  *old_name,
	    char       **reason)
{
	// Leading ASCII blanks are skipped for the checks alone: "   " counts as void, and "  notes"
	// counts as the same name as "notes". new_name itself is not changed. On FALSE, reason holds a
	// new string that the caller frees; on TRUE it is left as it was.
	const char *name = new_name;
	while (g_ascii_isspace (*name))
		name++;

	if (*name == '\0') {
		*reason = g_strdup (_("New name is void, please type a name."));
		return FALSE;
	}
	if (g_strcmp0 (name, old_name) == 0) {
		*reason = g_strdup (_("New name is the same as old one, please type another name."));
		return FALSE;
	}
	// A slash separates folders in a path, so "a/b" would name an entry in another folder instead
	// of giving this one a new name.
	if (_g_strchrs (name, invalid_name_characters)) {
		g_autofree char *display_name = g_filename_display_name (name);
		*reason = g_strdup_printf (_("Name “%s” is not valid because it contains at least one of the following characters: %s, please type another name."),
					   display_name,
					   invalid_name_characters);
		return FALSE;
	}
	return TRUE;
}

static gboolean
name_is_present (OmWindow    *window,
		 const char  *current_dir,
		 const char  *new_name,
		 char       **reason)
{
	// g_build_filename puts exactly one separator at the joint, so "/docs" and "/docs/" both give
	// "/docs/new".
	g_autofree char *new_path = g_build_filename (current_dir, new_name, nullptr);
	const size_t length = strlen (new_path);
	GPtrArray *files = window->archive->files;

	for (guint i = 0; i < files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (files, i));
		// Equality over the full length also proves that full_path has at least that many
		// characters, which makes the read at index length below valid.
		if (strncmp (fdata->full_path, new_path, length) != 0)
			continue;
		// The character after the match tells the cases apart. For "/docs/new", the entry
		// "/docs/new" ends there and is a file, "/docs/new/a.txt" goes on with a slash and proves
		// a folder, and "/docs/newer" goes on with "e" and is no conflict.
		const char next = fdata->full_path[length];
		if ((next != '\0') && (next != '/'))
			continue;

		g_autofree char *display_name = g_filename_display_name (new_name);
		const char *format = (next == '/') ? _("A folder named “%s” already exists.\n\n%s") : _("A file named “%s” already exists.\n\n%s");
		*reason = g_strdup_printf (format, display_name, _("Please use a different name."));
		return TRUE;
	}
	return FALSE;
}

/* Stored paths of the folder's entry and of every entry below it. */
static GList *
entries_at_or_below (OmWindow   *window,
		     const char *folder)
{
	// The slash keeps neighbours out: "/docs/" matches "/docs/a.txt" but not "/docs2/a.txt". The
	// folder must therefore come without a trailing slash; its own entry is matched by equality.
	g_autofree char *prefix = g_strconcat (folder, "/", nullptr);
	GPtrArray *files = window->archive->files;
	GList *list = nullptr;

	for (guint i = 0; i < files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (files, i));
		// Matching uses full_path, but the list collects original_path, the name under which the
		// archive stores the entry.
		if (g_str_has_prefix (fdata->full_path, prefix) || g_str_equal (fdata->full_path, folder))
			list = g_list_prepend (list, g_strdup (fdata->original_path));
	}
	return g_list_reverse (list);
}

void
rename_selection (OmWindow   *window,
		  const char *path_to_rename,
		  const char *old_name,
		  const char *new_name,
		  const char *current_dir,
		  gboolean    is_dir,
		  gboolean    dir_in_archive,
		  const char *original_path)
{
	g_return_if_fail (window->archive != NULL);

	/* The arguments may belong to the current action, which this replaces. */
	RenameData *rdata = rename_data_new (path_to_rename, old_name, new_name, current_dir, is_dir, dir_in_archive, original_path);
	// From here on rdata is used instead of the parameters, which may have been freed along with
	// the previous action.
	om_window_set_current_action (window, OM_BATCH_ACTION_RENAME, rdata, (GFreeFunc) rename_data_free);
	_archive_operation_started (window, OM_ACTION_RENAMING_FILES);
	set_write_properties (window);

	// path_to_rename means different things: for a folder it is the full path to search below, for
	// a file it is already the stored path and makes a list of one.
	GList *paths = rdata->is_dir ? entries_at_or_below (window, rdata->path_to_rename) : g_list_append (nullptr, g_strdup (rdata->path_to_rename));
	_om_window_clipboard_remove_file_list (window, paths);
	om_archive_rename (window->archive,
			   paths,
			   rdata->old_name,
			   rdata->new_name,
			   rdata->current_dir,
			   rdata->is_dir,
			   rdata->dir_in_archive,
			   rdata->original_path,
			   window->priv->cancellable,
			   operation_ready_cb<OM_ACTION_RENAMING_FILES>,
			   g_object_ref (window));
	// Freed here, unlike in om_window_archive_remove, because the current action owns rdata and
	// not this list.
	_g_string_list_free (paths);
}

static void
run_and_destroy (GtkWidget *dialog)
{
	// Runs a nested main loop until the user answers, so a caller has to test the window again
	// before it goes on using it.
	gtk_dialog_run (GTK_DIALOG (dialog));
	gtk_widget_destroy (dialog);
}

void
om_window_rename_selection (OmWindow *window,
			    gboolean  from_sidebar)
{
	g_return_if_fail (window != NULL);
	if (window->archive == nullptr)
		return;

	g_autofree char *path_to_rename = nullptr;
	g_autofree char *parent_dir = nullptr;
	g_autofree char *old_name = nullptr;
	g_autofree char *original_path = nullptr;
	// These defaults fit the sidebar, where a selection is a folder and no entry of the file list
	// is at hand; the other branch sets them from the selected item.
	gboolean is_dir = TRUE;
	gboolean dir_in_archive = FALSE;

	if (from_sidebar) {
		path_to_rename = om_window_get_selected_folder_in_tree_view (window);
		// The root has no name that could be changed.
		if ((path_to_rename == nullptr) || g_str_equal (path_to_rename, "/"))
			return;
		parent_dir = _g_path_remove_level (path_to_rename);
		old_name = g_strdup (_g_path_get_basename (path_to_rename));
	}
	else {
		g_autoptr (FileData) selected = om_window_get_selected_item_from_file_list (window);
		if (selected == nullptr)
			return;
		is_dir = file_data_is_dir (selected);
		// True for a folder with an entry of its own. If an archive holds nothing but
		// "docs/a.txt", the folder "docs" is implied by that path and the value is FALSE.
		dir_in_archive = selected->dir && !selected->list_dir;
		original_path = g_strdup (selected->original_path);
		if (is_dir && !dir_in_archive) {
			/* Only implied by the paths of its entries. */
			parent_dir = g_strdup (om_window_get_current_location (window));
			old_name = g_strdup (selected->list_name);
			path_to_rename = g_build_filename (parent_dir, old_name, nullptr);
		}
		else {
			// A folder's path loses its trailing separator, which entries_at_or_below and the
			// basename logic rely on; a file is passed on by its stored path.
			path_to_rename = is_dir ? _g_path_remove_ending_separator (selected->full_path) : g_strdup (selected->original_path);
			parent_dir = _g_path_remove_level (is_dir ? path_to_rename : selected->full_path);
			old_name = g_strdup (selected->name);
		}
	}

	/* The questions run nested main loops, during which the window may go. */
	g_autoptr (OmWindow) hold = OM_WINDOW (g_object_ref (window));
	const char *failure = is_dir ? _("Could not rename the folder") : _("Could not rename the file");
	// GTK needs UTF-8 and stored names need not be valid UTF-8, so the dialog gets this version
	// while old_name keeps the raw bytes for the comparison.
	g_autofree char *utf8_old_name = g_filename_display_name (old_name);

	// A refused name leads to a message and a new question. The loop ends with an accepted name, a
	// cancelled dialog, or the end of the window.
	while (!window->priv->disposed) {
		g_autofree char *answer = _gtk_request_dialog_run (GTK_WINDOW (window),
								   static_cast<GtkDialogFlags> (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
								   _("Rename"),
								   is_dir ? _("_New folder name:") : _("_New file name:"),
								   utf8_old_name,
								   1024,
								   _("_Cancel"),
								   _("_Rename"));
		// The archive is tested again because the dialog's main loop may have let it be closed.
		if ((answer == nullptr) || window->priv->disposed || (window->archive == nullptr))
			return;

		// Converts the answer to the encoding used for file names. If that fails, the UTF-8 bytes
		// are used as typed.
		g_autofree char *new_name = g_filename_from_utf8 (answer, -1, nullptr, nullptr, nullptr);
		if (new_name == nullptr)
			new_name = g_strdup (answer);

		g_autofree char *reason = nullptr;
		if (!valid_name (new_name, old_name, &reason)) {
			run_and_destroy (_gtk_error_dialog_new (GTK_WINDOW (window),
								GTK_DIALOG_DESTROY_WITH_PARENT,
								nullptr,
								failure,
								"%s",
								reason));
			continue;
		}
		// reason is still null at this point, since valid_name sets it only when it refuses, so
		// nothing is overwritten.
		if (name_is_present (window, parent_dir, new_name, &reason)) {
			run_and_destroy (_gtk_message_dialog_new (GTK_WINDOW (window),
								  GTK_DIALOG_MODAL,
								  failure,
								  reason,
								  _("_Close"), GTK_RESPONSE_CANCEL,
								  nullptr));
			continue;
		}

		// rename_selection copies the strings, so the automatic frees at the end of this scope do
		// not affect the operation.
		rename_selection (window, path_to_rename, old_name, new_name, parent_dir, is_dir, dir_in_archive, original_path);
		return;
	}
}

/* New archive */

static void
new_archive_dialog_response_cb (GtkDialog *dialog,
				int        response_id,
				OmWindow  *window)
{
	OmWindowPrivate *priv = window->priv;

	// The cancellation is reported after the dialog is gone, so that the operation is not left
	// pending.
	if (response_id != GTK_RESPONSE_OK) {
		gtk_widget_destroy (GTK_WIDGET (dialog));
		_archive_operation_cancelled (window, OM_ACTION_CREATING_NEW_ARCHIVE);
		return;
	}

	const char *mime_type = nullptr;
	g_autoptr (GFile) file = om_new_archive_dialog_get_file (OM_NEW_ARCHIVE_DIALOG (dialog), &mime_type);
	// Without a file the dialog stays open and the user can try again.
	if (file == nullptr)
		return;

	// A window that already shows an archive keeps it, and the new one gets its own window. In
	// batch mode the queue belongs to this window, so the archive is created here.
	const gboolean new_window = priv->archive_present && !priv->batch_mode;
	OmWindow *target = new_window ? OM_WINDOW (om_window_new ()) : window;
	// The password, header encryption and volume size go to the target before the creation, which
	// may continue straight into a pending add that reads them.
	om_window_set_password (target, om_new_archive_dialog_get_password (OM_NEW_ARCHIVE_DIALOG (dialog)));
	om_window_set_encrypt_header (target, om_new_archive_dialog_get_encrypt_header (OM_NEW_ARCHIVE_DIALOG (dialog)));
	om_window_set_volume_size (target, om_new_archive_dialog_get_volume_size (OM_NEW_ARCHIVE_DIALOG (dialog)));

	// The dialog is the parent for errors and is closed only on success, so after a failure the
	// user can correct the choice.
	if (om_window_create_archive_and_continue (target, file, mime_type, GTK_WINDOW (dialog))) {
		gtk_widget_destroy (GTK_WIDGET (dialog));
		/* Files dropped onto this window go into the new archive. */
		if (new_window)
			_om_window_hand_over_dropped_files (window, target);
		return;
	}
	/* The error dialog answers to the window made for the archive: the
	 * window goes when that dialog is closed. */
	if (new_window) {
		// Without an error dialog nothing depends on the extra window, and it is destroyed at
		// once.
		if (target->priv->showing_error_dialog)
			om_window_destroy_with_error_dialog (target);
		else
			gtk_widget_destroy (GTK_WIDGET (target));
	}
}

void
_om_window_connect_new_archive_dialog (OmWindow  *window,
				       GtkWidget *dialog)
{
	// g_signal_connect_object drops the connection when the window is finalized, so a late
	// response cannot reach a freed window.
	g_signal_connect_object (dialog, "response", G_CALLBACK (new_archive_dialog_response_cb), window, G_CONNECT_DEFAULT);
}

void
om_window_action_new_archive (OmWindow *window)
{
	g_return_if_fail (window != NULL);

	// A dialog that is already open is presented again; the name has to match the one given to
	// om_window_set_dialog below.
	if (om_window_present_dialog_if_created (window, "new_archive"))
		return;

	OmWindowPrivate *priv = window->priv;
	GtkWidget *dialog = om_new_archive_dialog_new (_("New Archive"),
						       GTK_WINDOW (window),
						       OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES,
						       om_window_get_open_default_dir (window),
						       nullptr,
						       nullptr);
	// Modal when the window has no archive to work on or runs a batch. Otherwise the user can go
	// on using the current archive while the dialog is open.
	gtk_window_set_modal (GTK_WINDOW (dialog), !priv->archive_present || priv->batch_mode);
	g_signal_connect_object (dialog, "response", G_CALLBACK (new_archive_dialog_response_cb), window, G_CONNECT_DEFAULT);
	om_window_set_dialog (window, "new_archive", dialog);
	gtk_window_present (GTK_WINDOW (dialog));
}

/* Save as */

static void
save_as_dialog_response_cb (GtkDialog *dialog,
			    int        response_id,
			    OmWindow  *window)
{
	if (response_id != GTK_RESPONSE_OK) {
		gtk_widget_destroy (GTK_WIDGET (dialog));
		_archive_operation_cancelled (window, OM_ACTION_CREATING_ARCHIVE);
		return;
	}

	OmNewArchiveDialog *new_archive_dialog = OM_NEW_ARCHIVE_DIALOG (dialog);
	const char *mime_type = nullptr;
	g_autoptr (GFile) file = om_new_archive_dialog_get_file (new_archive_dialog, &mime_type);
	if (file == nullptr)
		return;

	const guint volume_size = om_new_archive_dialog_get_volume_size (new_archive_dialog);
	g_autoptr (GSettings) settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Dialogs.New");
	// The setting is a signed int, so a larger size is cut to G_MAXINT: 3000000000 is stored as
	// 2147483647. The archive itself gets the full value.
	_om_settings_set_int (settings, "volume-size", static_cast<int> (MIN (volume_size, static_cast<guint> (G_MAXINT))));

	// Called before the dialog is destroyed because the password and the type may belong to it;
	// om_window_archive_save_as makes its own copies.
	om_window_archive_save_as (window,
				   file,
				   mime_type,
				   om_new_archive_dialog_get_password (new_archive_dialog),
				   om_new_archive_dialog_get_encrypt_header (new_archive_dialog),
				   volume_size);
	gtk_widget_destroy (GTK_WIDGET (dialog));
}

void
om_window_action_save_as (OmWindow *window)
{
	g_return_if_fail (window != NULL);

	OmWindowPrivate *priv = window->priv;
	g_autofree char *default_name = nullptr;
	// The name offered is that of the current file. It stays null for a window without a file or
	// when the query fails, and the dialog then gets no suggestion.
	if (priv->archive_file != nullptr) {
		g_autoptr (GFileInfo) info = g_file_query_info (priv->archive_file, G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
		if (info != nullptr)
			default_name = g_strdup (g_file_info_get_display_name (info));
	}

	GtkWidget *dialog = om_new_archive_dialog_new (_("Save"),
						       GTK_WINDOW (window),
						       OM_NEW_ARCHIVE_ACTION_SAVE_AS,
						       om_window_get_open_default_dir (window),
						       default_name,
						       priv->archive_file);
	gtk_window_set_modal (GTK_WINDOW (dialog), TRUE);
	g_signal_connect_object (dialog, "response", G_CALLBACK (save_as_dialog_response_cb), window, G_CONNECT_DEFAULT);
	gtk_window_present (GTK_WINDOW (dialog));
}

static void
show_type_not_supported (OmWindow *window,
			 GFile    *file)
{
	g_autofree char *name = _g_file_get_display_basename (file);
	g_autofree char *message = g_strdup_printf (_("Could not save the archive “%s”"), name);
	run_and_destroy (_gtk_error_dialog_new (GTK_WINDOW (window),
						GTK_DIALOG_DESTROY_WITH_PARENT,
						nullptr,
						message,
						"%s",
						_("Archive type not supported.")));
}

static GError *
temp_folder_error (void)
{
	return g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, _("Could not create a temporary folder."));
}

/* The end of the extracting part of a conversion or an encryption: the
 * error is the current archive's. */
static void
rewrite_failed (OmWindow   *window,
		OmAction    action,
		const char *new_password,
		GError     *error)
{
	OmWindowPrivate *priv = window->priv;

	debug (DEBUG_INFO, "%s [DONE] (OM::Window)\n", _om_action_get_name (action));
	_om_window_stop_activity_mode (window);
	// An encryption keeps its progress dialog until the error handler has told whether it opens a
	// dialog of its own.
	if (action != OM_ACTION_ENCRYPTING_ARCHIVE)
		close_progress_dialog (window, FALSE);

	// Both passwords can turn up in the archiver's message: the one for the new archive and the
	// one that opens the current archive.
	mask_password (error, new_password);
	mask_password (error, priv->password);
	gboolean opens_dialog = FALSE;
	_handle_archive_operation_error (window, window->archive, action, error, nullptr, &opens_dialog);
	// When the handler has opened a dialog, the queue is not stopped here and the progress dialog
	// of an encryption stays.
	if (opens_dialog || priv->disposed)
		return;

	if (action == OM_ACTION_ENCRYPTING_ARCHIVE)
		close_progress_dialog (window, FALSE);
	else
		g_clear_object (&priv->saving_file);
	// Actions queued after this one may count on its result, so they are not run after a failure.
	om_window_batch_stop (window);
}

/* The first step of a conversion or an encryption: every entry into the
 * request's own temporary folder, with the window's password; a missing
 * folder fails the request as failed_action. */
static void
extract_everything_for_rewrite (OmWindow            *window,
				GFile               *folder,
				OmAction             failed_action,
				GAsyncReadyCallback  callback)
{
	OmWindowPrivate *priv = window->priv;

	// Reported here, not where the folder is made: by now the activity has started and the request
	// is the current action, so the usual failure path can undo both.
	if (folder == nullptr) {
		g_autoptr (GError) error = temp_folder_error ();
		rewrite_failed (window, failed_action, nullptr, error);
		return;
	}

	om_archive_action_started (window->archive, OM_ACTION_EXTRACTING_FILES);
	// The null list asks for all entries. The callback owns the window reference passed at the
	// end.
	om_archive_extract (window->archive,
			    nullptr,
			    folder,
			    nullptr,
			    FALSE,
			    TRUE,
			    FALSE,
			    priv->password,
			    priv->cancellable,
			    callback,
			    g_object_ref (window));
}

/* The end of the writing part, TRUE on success; an error is the new
 * archive's, reported as error_action. */
static gboolean
rewrite_finished (OmWindow   *window,
		  OmAction    action,
		  OmArchive  *new_archive,
		  const char *new_password,
		  OmAction    error_action,
		  GError     *error)
{
	OmWindowPrivate *priv = window->priv;

	debug (DEBUG_INFO, "%s [DONE] (OM::Window)\n", _om_action_get_name (action));
	_om_window_stop_activity_mode (window);
	close_progress_dialog (window, FALSE);
	if (error == nullptr)
		return TRUE;

	/* The parent kept from the last open may be gone by now. */
	if ((error_action == OM_ACTION_CREATING_NEW_ARCHIVE) && !priv->batch_mode)
		priv->load_error_parent_window = GTK_WINDOW (window);
	// Nothing complete was saved, so there is no file left to open afterwards.
	if (action == OM_ACTION_CREATING_ARCHIVE)
		g_clear_object (&priv->saving_file);
	mask_password (error, new_password);
	mask_password (error, priv->password);
	// The handler may end the window, hence the test before the batch is stopped.
	_handle_archive_operation_error (window, new_archive, error_action, error, nullptr, nullptr);
	if (!priv->disposed)
		om_window_batch_stop (window);
	return FALSE;
}

static void
save_as_add_ready_cb (GObject      *source_object,
		      GAsyncResult *result,
		      gpointer      user_data)
{
	g_autoptr (OmWindow) window = OM_WINDOW (user_data);
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);

	if (window->priv->disposed)
		return;
	auto cdata = static_cast<ConvertData *> (current_request (window, OM_BATCH_ACTION_SAVE_AS));
	// Without a staged file the archive was written straight to cdata->file and there is nothing
	// to place.
	if ((error == nullptr) && (cdata != nullptr) && (cdata->staged_file != nullptr)) {
		g_autoptr (GFile) placed = nullptr;
		// A failed commit fills error, and rewrite_finished below then reports it like a failure
		// of the writing itself.
		_g_file_commit_staged_file (cdata->staged_file, cdata->file, &placed, &error);
		// Cleared after the attempt, whatever its result, so that convert_data_free does not
		// handle the file a second time.
		g_clear_object (&cdata->staged_file);
		/* The archive to open is a set's first part. */
		if (placed != nullptr)
			g_set_object (&window->priv->saving_file, placed);
	}
	if (!rewrite_finished (window, OM_ACTION_CREATING_ARCHIVE, OM_ARCHIVE (source_object), (cdata != nullptr) ? cdata->password : nullptr, OM_ACTION_ADDING_FILES, error))
		return;
	// Shown before the queue goes on, as the next action may replace the request or end the
	// window.
	om_window_show_confirmation_dialog_with_open_archive (window);
	om_window_batch_exec_next_action (window);
}

/* The list of the one folder whose content becomes the new archive. */
static void
add_folder_content (OmWindow            *window,
		    OmArchive           *new_archive,
		    GFile               *folder,
		    const char          *password,
		    gboolean             encrypt_header,
		    guint                volume_size,
		    GAsyncReadyCallback  callback)
{
	OmWindowPrivate *priv = window->priv;
	// The folder is also the base, so names are stored relative to it: docs/a.txt below the
	// temporary folder becomes docs/a.txt in the archive. The list borrows the folder, which is
	// why only its cells are freed afterwards.
	GList *file_list = g_list_append (nullptr, folder);
	om_archive_add_files (new_archive,
			      file_list,
			      folder,
			      nullptr,
			      FALSE,
			      FALSE,
			      password,
			      encrypt_header,
			      priv->compression,
			      volume_size,
			      priv->cancellable,
			      callback,
			      g_object_ref (window));
	g_list_free (file_list);
}

static void
save_as_extract_ready_cb (GObject      *source_object,
			  GAsyncResult *result,
			  gpointer      user_data)
{
	g_autoptr (OmWindow) window = OM_WINDOW (user_data);
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);

	if (window->priv->disposed)
		return;
	auto cdata = static_cast<ConvertData *> (current_request (window, OM_BATCH_ACTION_SAVE_AS));
	// The extraction worked but the request was replaced meanwhile, so there is no target to write
	// to. This is treated as a stopped operation with an empty message.
	if ((error == nullptr) && (cdata == nullptr))
		error = g_error_new_literal (OM_ERROR, OM_ERROR_STOPPED, "");
	if (error != nullptr) {
		rewrite_failed (window, OM_ACTION_EXTRACTING_FILES, (cdata != nullptr) ? cdata->password : nullptr, error);
		return;
	}

	add_folder_content (window,
			    cdata->new_archive,
			    cdata->temp_extraction_dir,
			    cdata->password,
			    cdata->encrypt_header,
			    cdata->volume_size,
			    save_as_add_ready_cb);
}

void
om_window_archive_save_as (OmWindow   *window,
			   GFile      *file,
			   const char *mime_type,
			   const char *password,
			   gboolean    encrypt_header,
			   guint       volume_size)
{
	g_return_if_fail (window != NULL);
	g_return_if_fail (file != NULL);
	g_return_if_fail (window->archive != NULL);

	OmWindowPrivate *priv = window->priv;
	/* A file being replaced stays until the new archive is complete. */
	g_autoptr (GFile) staged_file = _g_file_new_staged_file (file);
	g_autoptr (OmArchive) new_archive = om_archive_create ((staged_file != nullptr) ? staged_file : file, mime_type);
	if (new_archive == nullptr) {
		// The type is tested before any state of the window changes, so leaving here needs no more
		// than dropping the staged file.
		_g_file_discard_staged_file (staged_file);
		show_type_not_supported (window, file);
		return;
	}
	// Comes after the type was accepted: an unsupported type must not cost the user the file that
	// was to be replaced.
	if (staged_file == nullptr)
		delete_unstageable_destination (file);

	/* Everything is copied before the current action, which may hold the
	 * arguments, is replaced. */
	auto cdata = g_new0 (ConvertData, 1);
	// Borrowed: the window's current action owns this request, and a reference back to the window
	// would keep both alive.
	cdata->window = window;
	cdata->new_archive = OM_ARCHIVE (g_steal_pointer (&new_archive));
	cdata->file = G_FILE (g_object_ref (file));
	cdata->mime_type = g_strdup (mime_type);
	cdata->password = g_strdup (password);
	cdata->encrypt_header = encrypt_header;
	cdata->volume_size = volume_size;
	// May be null; extract_everything_for_rewrite reports that once the request is in place.
	cdata->temp_extraction_dir = _g_file_get_temp_work_dir (nullptr);
	cdata->staged_file = G_FILE (g_steal_pointer (&staged_file));

	_archive_operation_started (window, OM_ACTION_CREATING_ARCHIVE);
	om_window_set_current_action (window, OM_BATCH_ACTION_SAVE_AS, cdata, (GFreeFunc) convert_data_free);
	connect_archive_signals (window, cdata->new_archive);
	g_clear_object (&priv->saving_file);
	// Remembers which archive to open after the save; it is replaced by the first part of a set on
	// success and cleared on failure.
	priv->saving_file = G_FILE (g_object_ref (cdata->file));

	extract_everything_for_rewrite (window, cdata->temp_extraction_dir, OM_ACTION_EXTRACTING_FILES, save_as_extract_ready_cb);
}

/* Encryption */

static void
encrypt_copy_progress_cb (goffset,
			  goffset,
			  GFile *,
			  GFile *,
			  goffset  current_num_bytes,
			  goffset  total_num_bytes,
			  gpointer user_data)
{
	// Borrowed: the reference held for encrypt_copy_done_cb keeps the window alive for as long as
	// the copy reports progress.
	auto window = OM_WINDOW (user_data);
	auto edata = static_cast<EncryptData *> (current_request (window, OM_BATCH_ACTION_ENCRYPT));
	// An empty file would mean a division by zero. Otherwise the share is computed in floating
	// point: 5 MB of 20 MB gives 0.25, where an integer division would give 0.
	if ((edata != nullptr) && (total_num_bytes > 0))
		om_archive_progress (edata->new_archive, static_cast<double> (current_num_bytes) / static_cast<double> (total_num_bytes));
}

static void
encrypt_copy_done_cb (GError   *error,
		      gpointer  user_data)
{
	// Consumes one window reference, whether it is called by g_copy_file_async or directly after a
	// commit. The error remains the caller's.
	g_autoptr (OmWindow) window = OM_WINDOW (user_data);
	if (window->priv->disposed)
		return;

	auto edata = static_cast<EncryptData *> (current_request (window, OM_BATCH_ACTION_ENCRYPT));
	// The request was replaced during the copy, so the activity is ended without touching the
	// window's password.
	if (edata == nullptr) {
		_om_window_stop_activity_mode (window);
		return;
	}
	if (!rewrite_finished (window, OM_ACTION_ENCRYPTING_ARCHIVE, edata->new_archive, edata->password, OM_ACTION_CREATING_NEW_ARCHIVE, error))
		return;
	// Set only after the new file is in place, so the window's password matches what is on disk.
	// It is read from the request before the next action can replace and free it.
	om_window_set_password (window, edata->password);
	om_window_set_encrypt_header (window, edata->encrypt_header);
	// Has to be set before the queue goes on, because the entries in memory still describe the
	// file that was replaced.
	window->priv->reload_archive = TRUE;
	om_window_batch_exec_next_action (window);
}

/* Finishes one step of the encryption: the request to go on with, or NULL
 * when the window is gone or the step failed (the failure is reported). */
static EncryptData *
encrypt_step_finish (OmWindow     *window,
		     GObject      *source_object,
		     GAsyncResult *result)
{
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);

	if (window->priv->disposed)
		return nullptr;
	auto edata = static_cast<EncryptData *> (current_request (window, OM_BATCH_ACTION_ENCRYPT));
	// A step that succeeded for a request that no longer exists counts as stopped.
	if ((error == nullptr) && (edata == nullptr))
		error = g_error_new_literal (OM_ERROR, OM_ERROR_STOPPED, "");
	if (error != nullptr) {
		rewrite_failed (window, OM_ACTION_ENCRYPTING_ARCHIVE, (edata != nullptr) ? edata->password : nullptr, error);
		return nullptr;
	}
	// Borrowed from the current action, so it must not be kept beyond the callback.
	return edata;
}

static void
encrypt_add_ready_cb (GObject      *source_object,
		      GAsyncResult *result,
		      gpointer      user_data)
{
	g_autoptr (OmWindow) window = OM_WINDOW (user_data);
	EncryptData *edata = encrypt_step_finish (window, source_object, result);
	if (edata == nullptr)
		return;

	/* The archive is replaced only once the new one is complete. */
	om_archive_action_started (window->archive, OM_ACTION_SAVING_REMOTE_ARCHIVE);
	if (edata->staged_beside) {
		g_autoptr (GError) error = nullptr;
		// No placed file is asked for: the encrypted archive is written with a volume size of 0,
		// so there is no first part to look up.
		_g_file_commit_staged_file (edata->temp_new_file, window->priv->archive_file, nullptr, &error);
		g_clear_object (&edata->temp_new_file);
		// Called directly because the commit is synchronous. The extra reference is needed, since
		// the callee drops one and this function still holds its own.
		encrypt_copy_done_cb (error, g_object_ref (window));
		return;
	}
	// Used when no file could be staged beside the archive. temp_new_file stays set during the
	// copy and is removed when the request is freed.
	g_copy_file_async (edata->temp_new_file,
			   window->priv->archive_file,
			   G_FILE_COPY_OVERWRITE,
			   G_PRIORITY_DEFAULT,
			   window->priv->cancellable,
			   encrypt_copy_progress_cb,
			   window,
			   encrypt_copy_done_cb,
			   g_object_ref (window));
}

static void
encrypt_extract_ready_cb (GObject      *source_object,
			  GAsyncResult *result,
			  gpointer      user_data)
{
	g_autoptr (OmWindow) window = OM_WINDOW (user_data);
	EncryptData *edata = encrypt_step_finish (window, source_object, result);
	if (edata == nullptr)
		return;

	om_archive_action_started (window->archive, OM_ACTION_ENCRYPTING_ARCHIVE);
	// The password and header setting come from the request, not from the window, which still has
	// the old ones needed to read the current archive.
	add_folder_content (window,
			    edata->new_archive,
			    edata->temp_extraction_dir,
			    edata->password,
			    edata->encrypt_header,
			    0,
			    encrypt_add_ready_cb);
}

void
om_window_archive_encrypt (OmWindow   *window,
			   const char *password,
			   gboolean    encrypt_header)
{
	g_return_if_fail (window != NULL);
	g_return_if_fail (window->archive != NULL);
	g_return_if_fail (window->priv->archive_file != NULL);

	OmWindowPrivate *priv = window->priv;

	/* Beside the file the archive's name leads to, so that one rename puts
	 * the new archive in place; elsewhere it is copied back. */
	g_autoptr (GFile) new_file = _g_file_is_local (priv->archive_file) ? _g_file_new_staged_file (priv->archive_file) : nullptr;
	// Recorded before new_file is handed over; it decides later between a commit in place and an
	// asynchronous copy.
	const gboolean staged_beside = (new_file != nullptr);
	// Taken for a remote archive and for a local folder in which no staged file can be made.
	if (new_file == nullptr) {
		g_autoptr (GFile) work_dir = _g_file_get_temp_work_dir (nullptr);
		if (work_dir == nullptr) {
			g_autoptr (GError) error = temp_folder_error ();
			// No activity has started yet, so the error is reported directly and not through
			// rewrite_failed, which would stop one.
			_handle_archive_operation_error (window, window->archive, OM_ACTION_ENCRYPTING_ARCHIVE, error, nullptr, nullptr);
			return;
		}
		g_autofree char *basename = g_file_get_basename (priv->archive_file);
		new_file = g_file_get_child (work_dir, basename);
	}

	g_autoptr (OmArchive) new_archive = om_archive_create (new_file, window->archive->mime_type);
	if (new_archive == nullptr) {
		show_type_not_supported (window, new_file);
		_g_file_discard_staged_file (new_file);
		return;
	}

	auto edata = g_new0 (EncryptData, 1);
	// Borrowed, as the window's current action will own the request.
	edata->window = window;
	edata->password = g_strdup (password);
	edata->encrypt_header = encrypt_header;
	edata->temp_new_file = G_FILE (g_steal_pointer (&new_file));
	edata->staged_beside = staged_beside;
	edata->new_archive = OM_ARCHIVE (g_steal_pointer (&new_archive));
	edata->temp_extraction_dir = _g_file_get_temp_work_dir (nullptr);
	// Connected before the work starts, so that progress and messages of the new archive reach
	// this window; encrypt_data_free disconnects them.
	connect_archive_signals (window, edata->new_archive);

	_archive_operation_started (window, OM_ACTION_ENCRYPTING_ARCHIVE);
	// The action owns edata from here. A missing temporary folder is therefore cleaned up through
	// encrypt_data_free like any other failure.
	om_window_set_current_action (window, OM_BATCH_ACTION_ENCRYPT, edata, (GFreeFunc) encrypt_data_free);

	extract_everything_for_rewrite (window, edata->temp_extraction_dir, OM_ACTION_ENCRYPTING_ARCHIVE, encrypt_extract_ready_cb);
}
