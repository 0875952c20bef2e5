/* Extraction from the window: the checked extraction (password first, a
 * missing destination, the replace questions), extract-here with its guard
 * against archives that spill many items into a folder, and what the window
 * remembers of the last extraction. */

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include "dlg-ask-password.h"
#include "file-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-archive-libarchive.h"
#include "om-init.h"
#include "om-window-private.h"

/* Answers of the replace question. */
enum {
	RESPONSE_REPLACE_ALL = 100,
	RESPONSE_REPLACE = 101,
	RESPONSE_SKIP = 102,
	RESPONSE_REPLACE_NOTHING = 103
};

static constexpr auto QUESTION_FLAGS = static_cast<GtkDialogFlags> (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);

static constexpr char OVERWRITE_QUERY_ATTRIBUTES[] = G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME;

/* What the end of an extraction needs. */
typedef struct {
	OmWindow *window;                   /* owned */
	gboolean  ask_to_open_destination;
	GList    *files_first_level;        /* GFile, owned */
	GFile    *destination;              /* owned */
	GList    *left_out;                 /* refusals of entries left out before the extraction, owned */
	GFile    *work_folder;              /* owned; extract-here's, whose content is put in place at the end */
	gboolean  own_folder_made;          /* extract-here made the destination, a folder of the archive's own name */
} ExtractCompletion;

static void
extract_completion_free (ExtractCompletion *completion)
{
	g_object_unref (completion->window);
	_g_object_list_unref (completion->files_first_level);
	g_clear_object (&completion->destination);
	_g_string_list_free (completion->left_out);
	g_clear_object (&completion->work_folder);
	g_free (completion);
}

G_DEFINE_AUTOPTR_CLEANUP_FUNC (ExtractCompletion, extract_completion_free)

/* The top-level name of an archive path: the first component, ignoring "./"
 * components, which do not make a level of their own.  Empty for the root. */
static std::string_view
first_level (const char *path)
{
	std::string_view rest ((path != nullptr) ? path : "");
	while (true) {
		while (rest.starts_with ('/'))
			rest.remove_prefix (1);
		if (rest == ".")
			return {};
		if (!rest.starts_with ("./"))
			break;
		rest.remove_prefix (2);
	}
	return rest.substr (0, rest.find ('/'));
}

/* The one top-level name that a series of paths shares, if they share one. */
struct CommonFirstLevel {
	std::string_view name;  /* empty while no path had one */

	/* FALSE once the path has a top-level name different from the others'. */
	bool
	add (const char *path)
	{
		const std::string_view level = first_level (path);
		if (name.empty ())
			name = level;
		return level.empty () || (level == name);
	}
};

/* The request of the current action, or NULL when the current action is
 * no longer an extraction (the window forgot it meanwhile). */
static ExtractData *
current_extract_data (OmWindow *window)
{
	OmBatchAction *current = &window->priv->current_action;
	return (current->type == OM_BATCH_ACTION_EXTRACT) ? static_cast<ExtractData *> (current->data) : nullptr;
}

static gboolean
archive_is_encrypted (OmWindow *window,
		      GList    *file_list)
{
	OmArchive *archive = window->archive;

	if (file_list == nullptr) {
		for (guint i = 0; i < archive->files->len; i++)
			if (static_cast<FileData *> (g_ptr_array_index (archive->files, i))->encrypted)
				return TRUE;
		return FALSE;
	}

	for (GList *scan = file_list; scan != nullptr; scan = scan->next) {
		auto fdata = static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, scan->data));
		g_return_val_if_fail (fdata != NULL, FALSE);
		if (fdata->encrypted)
			return TRUE;
	}
	return FALSE;
}

static gboolean
_archive_extraction_generates_a_tarbomb (OmArchive *archive)
{
	CommonFirstLevel common;
	for (guint i = 0; i < archive->files->len; i++)
		if (!common.add (static_cast<FileData *> (g_ptr_array_index (archive->files, i))->full_path))
			return TRUE;
	return FALSE;
}

static GFile *
_get_destination_to_avoid_tarbomb (GFile *file)
{
	g_autoptr (GFile) folder = g_file_get_parent (file);
	g_autofree char *basename = g_file_get_basename (file);
	const char *extension = get_archive_filename_extension (basename);

	g_autofree char *name = nullptr;
	if ((extension != nullptr) && (extension > basename))
		name = g_strndup (basename, extension - basename);
	else
		name = g_strconcat (basename, "_FILES", nullptr);
	return g_file_get_child (folder, name);
}

/* The single item that the extraction puts at the top of the destination,
 * in a list, or an empty list when it puts several there. */
static GList *
get_files_first_level (OmWindow    *window,
		       ExtractData *edata)
{
	OmArchive *archive = window->archive;
	g_autoptr (GList) all_paths = nullptr;
	GList *paths = edata->file_list;
	if (paths == nullptr) {
		for (guint i = 0; i < archive->files->len; i++)
			all_paths = g_list_prepend (all_paths, static_cast<FileData *> (g_ptr_array_index (archive->files, i))->original_path);
		paths = all_paths;
	}

	CommonFirstLevel common;
	for (GList *scan = paths; scan != nullptr; scan = scan->next)
		if (!common.add (_g_path_get_relative_basename_safe (static_cast<char *> (scan->data), edata->base_dir, edata->junk_paths)))
			return nullptr;
	if (common.name.empty ())
		return nullptr;

	const std::string name (common.name);
	return g_list_prepend (nullptr, _g_file_append_path (edata->destination, name.c_str (), nullptr));
}

/* The single item at the top of a destination that was empty before the
 * extraction, in a list, or an empty list. */
static GList *
get_extracted_first_level (GFile *destination)
{
	g_autoptr (GFileEnumerator) children = g_file_enumerate_children (destination, G_FILE_ATTRIBUTE_STANDARD_NAME,
									  G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
	if (children == nullptr)
		return nullptr;
	GFile *first = nullptr;
	GFile *second = nullptr;
	if (!g_file_enumerator_iterate (children, nullptr, &first, nullptr, nullptr) || (first == nullptr))
		return nullptr;
	g_autoptr (GFile) only = G_FILE (g_object_ref (first));
	if (!g_file_enumerator_iterate (children, nullptr, &second, nullptr, nullptr) || (second != nullptr))
		return nullptr;
	return g_list_prepend (nullptr, g_steal_pointer (&only));
}

/* Shows why nothing was extracted and ends a running batch.  The request
 * is gone afterwards. */
static void
extraction_not_performed (OmWindow   *window,
			  GtkWidget  *dialog,
			  const char *details)
{
	g_autoptr (OmWindow) alive = OM_WINDOW (g_object_ref (window));
	om_window_dnd_extraction_finished (window, TRUE);
	om_window_show_error_dialog (window, GTK_DIALOG (dialog), nullptr, details);
	/* Without a progress dialog a batch window ends with the error itself. */
	if (!window->priv->disposed)
		om_window_batch_stop (window);
}

static GtkWindow *
error_dialog_parent (OmWindow *window)
{
	return window->priv->batch_mode ? nullptr : GTK_WINDOW (window);
}

/* The user kept every file in the way: nothing is left to extract. */
static void
every_file_kept (OmWindow *window)
{
	const char *reason = _("Every file was skipped.");
	GtkWidget *dialog = _gtk_message_dialog_new (error_dialog_parent (window),
						     static_cast<GtkDialogFlags> (0),
						     _("Extraction not performed"),
						     reason,
						     _("_Close"), GTK_RESPONSE_OK,
						     nullptr);
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	extraction_not_performed (window, dialog, reason);
}

/* Ends the request as the Cancel answer to a question does: the user knows,
 * nothing is shown, and a running batch stops. */
static void
extraction_cancelled (OmWindow *window)
{
	om_window_dnd_extraction_finished (window, TRUE);
	om_window_batch_stop (window);
}

/* The entries refused before the extraction, told as the engines tell
 * the ones they refuse. */
static GError *
left_out_error (GList *refusal_list)
{
	std::vector<std::string> refusals;
	for (GList *scan = refusal_list; scan != nullptr; scan = scan->next)
		refusals.emplace_back (static_cast<char *> (scan->data));
	return om_error_new_entries_left_out (refusals);
}

/* Ends the request with the reason it cannot be done. */
static void
extraction_impossible (OmWindow   *window,
		       const char *reason)
{
	GtkWidget *dialog = _gtk_error_dialog_new (error_dialog_parent (window),
						   static_cast<GtkDialogFlags> (0),
						   nullptr,
						   _("Extraction not performed"),
						   "%s", reason);
	extraction_not_performed (window, dialog, reason);
}

/* A batch that shows no dialogs has nobody to answer a question. */
static gboolean
nobody_answers (OmWindow *window)
{
	return window->priv->batch_mode && !window->priv->use_progress_dialog;
}

/* Runs a modal question over the window; it goes with the window. */
static int
run_question (OmWindow  *window,
	      GtkWidget *dialog,
	      int        default_response)
{
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), default_response);
	if (window->priv->batch_mode && (window->priv->batch_title != nullptr))
		gtk_window_set_title (GTK_WINDOW (dialog), window->priv->batch_title);
	close_progress_dialog (window, TRUE);
	const int response = gtk_dialog_run (GTK_DIALOG (dialog));
	/* A window destroyed meanwhile has destroyed its dialogs. */
	if (response != GTK_RESPONSE_NONE)
		gtk_widget_destroy (dialog);
	return response;
}

/* Extract-here in one read: the extraction goes into a private work folder
 * beside the archive, and what it holds is put in place at the end. */

/* Names for a move that replaces nothing: "name", then "name (2)", ... */
static constexpr int MAX_ALTERNATIVE_NAMES = 100;

/* Moves something to folder/name, or to the first alternative name free
 * when move (path) tries it; the new place, or nullptr and errno. */
template <typename Move>
static GFile *
move_to_free_name (GFile      *folder,
		   const char *name,
		   Move        move)
{
	for (int n = 1; n <= MAX_ALTERNATIVE_NAMES; n++) {
		g_autofree char *alternative = (n == 1) ? g_strdup (name) : g_strdup_printf ("%s (%d)", name, n);
		g_autoptr (GFile) target = g_file_get_child (folder, alternative);
		if (move (g_file_peek_path (target)))
			return G_FILE (g_steal_pointer (&target));
		/* Taken: by a file, or by a folder that something went into meanwhile. */
		if ((errno != EEXIST) && (errno != ENOTEMPTY))
			return nullptr;
	}
	return nullptr;
}

static GFile *
move_without_replacing (GFile      *source,
			GFile      *folder,
			const char *name)
{
	return move_to_free_name (folder, name, [source] (const char *path) {
		return renameat2 (AT_FDCWD, g_file_peek_path (source), AT_FDCWD, path, RENAME_NOREPLACE) == 0;
	});
}

/* The work folder takes the mode that a new folder gets. */
static GFile *
move_folder_without_replacing (GFile      *work_folder,
			       GFile      *folder,
			       const char *name)
{
	const char *work_path = g_file_peek_path (work_folder);
	return move_to_free_name (folder, name, [work_path] (const char *path) {
		/* Made first to take the name and learn the mode; the rename replaces it while it is empty. */
		if (g_mkdir (path, 0755) != 0)
			return false;
		GStatBuf info;
		if ((g_stat (path, &info) == 0) && (g_chmod (work_path, info.st_mode & 07777) == 0) && (g_rename (work_path, path) == 0))
			return true;
		const int saved = errno;
		g_rmdir (path);
		errno = saved;
		return false;
	});
}

static gboolean
folder_is_empty (GFile        *folder,
		 GCancellable *cancellable)
{
	g_autoptr (GFileEnumerator) children = g_file_enumerate_children (folder, G_FILE_ATTRIBUTE_STANDARD_NAME, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancellable, nullptr);
	if (children == nullptr)
		return FALSE;
	g_autoptr (GFileInfo) first = g_file_enumerator_next_file (children, cancellable, nullptr);
	return first == nullptr;
}

/* The only item of a folder; nullptr when it holds none or several. */
static GFile *
only_child (GFile *folder)
{
	g_autoptr (GList) items = get_extracted_first_level (folder);
	return (items != nullptr) ? G_FILE (items->data) : nullptr;
}

/* Puts a single item beside the archive and several in a folder of their
 * own, as extract-here does, replacing nothing (what is there was checked
 * before; a name taken since gets an alternative).  Whatever the
 * extraction left there, even after a failure, goes in place; the work
 * folder goes.  An extraction that did not complete (stopped, failed,
 * entries refused) may have left a single item of several: its result
 * goes in the archive's own folder.  Sets the completion's destination
 * and first level. */
static void
put_extraction_in_place (ExtractCompletion *completion,
			 GFile             *archive_file,
			 gboolean           complete,
			 GError           **error)
{
	GFile *work_folder = completion->work_folder;
	g_autoptr (GFile) parent = g_file_get_parent (work_folder);
	const gboolean empty = folder_is_empty (work_folder, nullptr);
	g_autoptr (GFile) single = (complete && !empty) ? only_child (work_folder) : nullptr;
	g_autoptr (GFile) placed = nullptr;
	if (single != nullptr) {
		g_autofree char *name = g_file_get_basename (single);
		placed = move_without_replacing (single, parent, name);
		if (placed != nullptr) {
			g_set_object (&completion->destination, parent);
			completion->files_first_level = g_list_prepend (nullptr, g_object_ref (placed));
		}
	}
	else {
		g_autoptr (GFile) own_folder = _get_destination_to_avoid_tarbomb (archive_file);
		g_autofree char *name = g_file_get_basename (own_folder);
		placed = empty ? nullptr : move_folder_without_replacing (work_folder, parent, name);
		/* Where the result is, or would have been: the place a failure's message names. */
		GFile *destination = (placed != nullptr) ? placed : (complete && empty) ? parent : own_folder;
		g_set_object (&completion->destination, destination);
	}
	if ((placed == nullptr) && !empty) {
		const int saved = errno;
		g_autofree char *name = g_file_get_parse_name (parent);
		g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved), _("Could not put the extracted files in “%s”: %s"), name, g_strerror (saved));
	}
	if (g_file_query_exists (work_folder, nullptr))
		_g_file_remove_directory (work_folder, nullptr, nullptr);
}

/* An engine's message names the files of the work folder, which is gone
 * when the message is read: it names them in place, the folder that took
 * (or would have taken) the work folder's content, where the user looks. */
static void
name_work_folder_as (GError *error,
		     GFile  *work_folder,
		     GFile  *place)
{
	g_autofree char *work_name = g_filename_display_name (g_file_peek_path (work_folder));
	g_autofree char *place_name = g_filename_display_name (g_file_peek_path (place));
	GString *message = g_string_new (error->message);
	g_string_replace (message, work_name, place_name, 0);
	g_free (error->message);
	error->message = g_string_free (message, FALSE);
}

/* The extraction itself */

static void
archive_extract_ready_cb (GObject      *source_object,
			  GAsyncResult *result,
			  gpointer      user_data)
{
	g_autoptr (ExtractCompletion) completion = static_cast<ExtractCompletion *> (user_data);
	OmWindow *window = completion->window;
	OmWindowPrivate *priv = window->priv;
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);
	if (completion->work_folder != nullptr) {
		g_autoptr (GError) place_error = nullptr;
		put_extraction_in_place (completion, om_archive_get_file (OM_ARCHIVE (source_object)), error == nullptr, &place_error);
		if (error == nullptr)
			error = g_steal_pointer (&place_error);
		else
			name_work_folder_as (error, completion->work_folder, completion->destination);
	}
	/* A failure leaves no empty folder the user did not ask for; a
	 * password asked for repeats the request into it. */
	else if (completion->own_folder_made && (error != nullptr) && !g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)
		 && folder_is_empty (completion->destination, nullptr))
	{
		g_file_delete (completion->destination, nullptr, nullptr);
	}
	if ((error == nullptr) && (completion->left_out != nullptr))
		error = left_out_error (completion->left_out);

	if (priv->disposed)
		return;

	const gboolean batch_mode = priv->batch_mode;
	const gboolean ask_to_open_destination = completion->ask_to_open_destination;

	g_clear_object (&priv->last_extraction_destination);
	GFile *destination = (completion->work_folder != nullptr) ? completion->destination : om_archive_get_last_extraction_destination (OM_ARCHIVE (source_object));
	if (destination != nullptr)
		priv->last_extraction_destination = G_FILE (g_object_ref (destination));
	if (ask_to_open_destination) {
		_g_object_list_unref (priv->last_extraction_files_first_level);
		priv->last_extraction_files_first_level = (priv->archive_unlisted && (completion->work_folder == nullptr))
			? get_extracted_first_level (completion->destination)
			: g_steal_pointer (&completion->files_first_level);
	}

	/* Shown before the queue goes on, so that a queued quit waits for it. */
	if ((error == nullptr) && ask_to_open_destination) {
		priv->destroy_with_confirmation_dialog = batch_mode;
		om_window_show_confirmation_dialog_with_open_destination (window);
	}

	_archive_operation_completed (window, OM_ACTION_EXTRACTING_FILES, error);
	/* The password dialog ends or repeats the request itself. */
	if (!g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD))
		om_window_dnd_extraction_finished (window, error != nullptr);

	if ((error == nullptr) && !ask_to_open_destination && !batch_mode && !priv->disposed) {
		if ((priv->progress_dialog == nullptr) || !gtk_window_has_toplevel_focus (GTK_WINDOW (priv->progress_dialog)))
			gtk_window_present (GTK_WINDOW (window));
	}
}

static void
_om_window_archive_extract_from_edata (OmWindow    *window,
				       ExtractData *edata)
{
	OmWindowPrivate *priv = window->priv;

	auto completion = g_new0 (ExtractCompletion, 1);
	completion->window = OM_WINDOW (g_object_ref (window));
	completion->ask_to_open_destination = edata->ask_to_open_destination;
	completion->left_out = _g_string_list_dup (edata->left_out);
	completion->destination = G_FILE (g_object_ref (edata->destination));
	if (priv->archive_unlisted && edata->avoid_tarbombs)
		completion->work_folder = G_FILE (g_object_ref (edata->destination));
	completion->own_folder_made = edata->avoid_tarbombs && edata->destination_made;
	if (edata->ask_to_open_destination && !priv->archive_unlisted)
		completion->files_first_level = get_files_first_level (window, edata);

	/* The archive object counts the bytes to extract itself. */
	_archive_operation_started (window, OM_ACTION_EXTRACTING_FILES);
	om_archive_extract (window->archive,
			    edata->file_list,
			    edata->destination,
			    edata->base_dir,
			    edata->skip_older,
			    edata->overwrite == OM_OVERWRITE_YES,
			    edata->junk_paths,
			    priv->password,
			    priv->cancellable,
			    archive_extract_ready_cb,
			    completion);
}

/* The replace questions */

/* An entry of the request whose target is already on disk, or a folder
 * that the path of entries implies, where something that is not a folder
 * is in the way. */
struct ExistingTarget {
	GList *node;  /* of edata->file_list, nullptr for an implied folder; only touched on the main thread while the request is current */
	GFile *file;  /* owned */
	GFileInfo *info;  /* owned */
	std::string relative;
};

/* What the check of the destination looks at, and what it finds. */
struct DestinationCheck {
	GFile *destination = nullptr;  /* owned */
	std::vector<std::pair<GList *, std::string>> targets;  /* node and relative path, in request order */
	std::vector<ExistingTarget> existing;
	bool empty = false;  /* the destination holds nothing */

	DestinationCheck () = default;
	DestinationCheck (const DestinationCheck &) = delete;
	DestinationCheck &operator= (const DestinationCheck &) = delete;

	~DestinationCheck ()
	{
		g_clear_object (&destination);
		for (const auto &target : existing) {
			g_object_unref (target.file);
			g_object_unref (target.info);
		}
	}
};

/* The state of the replace questions. */
struct OverwriteData {
	OmWindow *window;  /* owned */
	ExtractData *edata;  /* the current action's; its list and mode change in place */
	gboolean extract_all;
	DestinationCheck check;  /* the worker's data while it runs */
	size_t next_existing = 0;
	std::vector<std::string> kept;  /* relative paths of things kept in the way of a folder: nothing is extracted below them */

	~OverwriteData ()
	{
		g_object_unref (window);
	}
};

/* Notes an entry the request leaves out, and why, for the end. */
static void
leave_out (ExtractData *edata,
	   const char  *path,
	   const char  *reason)
{
	edata->left_out = g_list_append (edata->left_out, g_strdup (om_error_refusal (path, reason).c_str ()));
}

/* Removes an entry from the request. */
static void
overwrite_data_drop (OverwriteData *odata,
		     GList         *node)
{
	g_free (node->data);
	odata->edata->file_list = g_list_delete_link (odata->edata->file_list, node);
	odata->extract_all = FALSE;
}

/* FALSE when the window or the request went away meanwhile. */
static gboolean
overwrite_data_is_current (OverwriteData *odata)
{
	return !odata->window->priv->disposed && (current_extract_data (odata->window) == odata->edata);
}

static bool
path_is_below (std::string_view path,
	       std::string_view folder)
{
	return (path.size () > folder.size ()) && path.starts_with (folder) && (path[folder.size ()] == '/');
}

/* TRUE when the relative path lies below something kept in the way. */
static bool
overwrite_data_is_below_kept (OverwriteData   *odata,
			      std::string_view relative)
{
	return std::any_of (odata->kept.begin (), odata->kept.end (), [relative] (const std::string &kept) { return path_is_below (relative, kept); });
}

/* The user keeps what is in the way: its entry, if any, and every entry
 * below it are left out. */
static void
overwrite_data_keep (OverwriteData        *odata,
		     const ExistingTarget &target)
{
	if (target.node != nullptr)
		overwrite_data_drop (odata, target.node);
	odata->kept.push_back (target.relative);
	odata->extract_all = FALSE;
}

/* Leaves out the entries below what was kept. */
static void
overwrite_data_drop_below_kept (OverwriteData *odata)
{
	if (odata->kept.empty ())
		return;
	ExtractData *edata = odata->edata;
	for (GList *scan = edata->file_list; scan != nullptr;) {
		GList *next = scan->next;
		const char *relative = _g_path_get_relative_basename_safe (static_cast<char *> (scan->data), edata->base_dir, edata->junk_paths);
		if ((relative != nullptr) && overwrite_data_is_below_kept (odata, relative))
			overwrite_data_drop (odata, scan);
		scan = next;
	}
}

/* Takes odata. */
static void
overwrite_questions_finished (OverwriteData *odata_owned)
{
	std::unique_ptr<OverwriteData> odata (odata_owned);
	OmWindow *window = odata->window;
	ExtractData *edata = odata->edata;

	overwrite_data_drop_below_kept (odata.get ());

	/* Every entry refused; an archive without entries extracts nothing. */
	if ((edata->file_list == nullptr) && !odata->extract_all) {
		if (edata->left_out != nullptr) {
			g_autoptr (GError) error = left_out_error (edata->left_out);
			extraction_impossible (window, error->message);
		}
		else
			every_file_kept (window);
		return;
	}
	if (odata->extract_all)
		g_clear_pointer (&edata->file_list, _g_string_list_free);
	/* Without a listing the targets are unknown: files that came meanwhile are kept. */
	const gboolean unknown_targets = window->priv->archive_unlisted && !odata->check.empty;
	edata->overwrite = unknown_targets ? OM_OVERWRITE_NO : OM_OVERWRITE_YES;
	_om_window_archive_extract_from_edata (window, edata);
}

/* Answers the question about an existing file; FALSE when the user cancelled. */
static gboolean
ask_to_replace (OverwriteData        *odata,
		const ExistingTarget &target)
{
	OmWindow *window = odata->window;
	g_autoptr (GFile) folder = g_file_get_parent (target.file);
	g_autofree char *folder_name = g_file_get_parse_name (folder);
	g_autofree char *secondary = g_strdup_printf (_("Another file with the same name already exists in “%s”."), folder_name);
	if (nobody_answers (window)) {
		g_autofree char *reason = g_strdup_printf ("%s: %s", g_file_info_get_display_name (target.info), secondary);
		extraction_impossible (window, reason);
		return FALSE;
	}
	g_autofree char *message = g_strdup_printf (_("Replace file “%s”?"), g_file_info_get_display_name (target.info));
	GtkWidget *dialog = _gtk_message_dialog_new (GTK_WINDOW (window), QUESTION_FLAGS, message, secondary,
						     _("_Cancel"), GTK_RESPONSE_CANCEL,
						     _("Replace _All"), RESPONSE_REPLACE_ALL,
						     _("Replace _Nothing"), RESPONSE_REPLACE_NOTHING,
						     _("_Skip"), RESPONSE_SKIP,
						     _("_Replace"), RESPONSE_REPLACE,
						     nullptr);
	const int response = run_question (window, dialog, RESPONSE_REPLACE);
	if (!overwrite_data_is_current (odata))
		return FALSE;

	switch (response) {
	case RESPONSE_REPLACE:
		return TRUE;
	case RESPONSE_SKIP:
		overwrite_data_keep (odata, target);
		return TRUE;
	case RESPONSE_REPLACE_ALL:
		odata->edata->overwrite = OM_OVERWRITE_YES;
		return TRUE;
	case RESPONSE_REPLACE_NOTHING:
		overwrite_data_keep (odata, target);
		odata->edata->overwrite = OM_OVERWRITE_NO;
		return TRUE;
	default:
		extraction_cancelled (window);
		return FALSE;
	}
}

static bool
entry_is_folder (OmWindow   *window,
		 const char *path)
{
	auto fdata = static_cast<FileData *> (g_hash_table_lookup (window->archive->files_hash, path));
	return (fdata == nullptr) || fdata->dir;
}

/* Takes odata.  Goes through the existing targets in the order of the
 * request until an answer settles the rest. */
static void
ask_about_existing_targets (OverwriteData *odata_owned)
{
	std::unique_ptr<OverwriteData> odata (odata_owned);
	ExtractData *edata = odata->edata;
	const auto &existing = odata->check.existing;

	while (((edata->overwrite == OM_OVERWRITE_ASK) || (edata->overwrite == OM_OVERWRITE_NO)) && (odata->next_existing < existing.size ())) {
		const ExistingTarget &target = existing[odata->next_existing++];
		const GFileType type = g_file_info_get_file_type (target.info);
		/* Left out with what was kept, in the end. */
		if (overwrite_data_is_below_kept (odata.get (), target.relative))
			continue;
		/* A folder is never replaced: the files inside it are asked about
		 * one by one, and a file of its name is left out and told. */
		if ((type == G_FILE_TYPE_DIRECTORY) && (target.node != nullptr)) {
			if (!entry_is_folder (odata->window, static_cast<char *> (target.node->data)))
				leave_out (edata, static_cast<char *> (target.node->data), _("a folder of that name is in the way"));
			overwrite_data_drop (odata.get (), target.node);
		}
		else if ((edata->overwrite == OM_OVERWRITE_NO) || ((type == G_FILE_TYPE_UNKNOWN) && (target.node != nullptr)))
			overwrite_data_keep (odata.get (), target);
		else if (!ask_to_replace (odata.get (), target))
			return;
	}
	overwrite_questions_finished (odata.release ());
}

/* In a worker: finds the targets that exist, and the folders implied by
 * their paths where something else is in the way, all in one pass.  An
 * empty destination holds none of them. */
static void
check_destination_thread (GTask        *task,
			  gpointer      /* source_object */,
			  gpointer      task_data,
			  GCancellable *cancellable)
{
	auto check = static_cast<DestinationCheck *> (task_data);
	check->empty = folder_is_empty (check->destination, cancellable);
	if (check->empty) {
		if (!g_task_return_error_if_cancelled (task))
			g_task_return_boolean (task, TRUE);
		return;
	}

	std::unordered_set<std::string> target_paths;
	for (const auto &target : check->targets) {
		std::string_view path (target.second);
		while (path.ends_with ('/'))
			path.remove_suffix (1);
		target_paths.emplace (path);
	}
	/* Whether a parent path may be descended into: a folder, not a link. */
	std::unordered_map<std::string, bool> is_folder;
	for (const auto &[node, relative] : check->targets) {
		if (g_task_return_error_if_cancelled (task))
			return;
		/* The parents, top down; below anything that is not a folder nothing is looked at. */
		bool reachable = true;
		for (size_t separator = relative.find ('/'); reachable && (separator != std::string::npos) && (separator + 1 < relative.size ()); separator = relative.find ('/', separator + 1)) {
			std::string parent = relative.substr (0, separator);
			if (parent.empty ())
				continue;
			if (auto known = is_folder.find (parent); known != is_folder.end ()) {
				reachable = known->second;
				continue;
			}
			GFile *file = _g_file_append_path (check->destination, parent.c_str (), nullptr);
			GFileInfo *info = g_file_query_info (file, OVERWRITE_QUERY_ATTRIBUTES, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancellable, nullptr);
			reachable = (info != nullptr) && (g_file_info_get_file_type (info) == G_FILE_TYPE_DIRECTORY);
			is_folder.emplace (parent, reachable);
			/* A parent that is an entry of its own is asked about as that entry. */
			if ((info != nullptr) && !reachable && !target_paths.contains (parent)) {
				check->existing.push_back ({ nullptr, file, info, parent });
				continue;
			}
			g_clear_object (&info);
			g_object_unref (file);
		}
		if (!reachable)
			continue;
		/* Without its final "/", which would follow a link. */
		std::string_view path (relative);
		while (path.ends_with ('/'))
			path.remove_suffix (1);
		GFile *file = _g_file_append_path (check->destination, std::string (path).c_str (), nullptr);
		GFileInfo *info = g_file_query_info (file, OVERWRITE_QUERY_ATTRIBUTES, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancellable, nullptr);
		if (info != nullptr)
			check->existing.push_back ({ node, file, info, std::string (path) });
		else
			g_object_unref (file);
	}
	if (!g_task_return_error_if_cancelled (task))
		g_task_return_boolean (task, TRUE);
}

static void
check_destination_ready_cb (GObject      * /* source_object */,
			    GAsyncResult *result,
			    gpointer      user_data)
{
	std::unique_ptr<OverwriteData> odata (static_cast<OverwriteData *> (user_data));
	g_autoptr (GError) error = nullptr;
	const gboolean checked = g_task_propagate_boolean (G_TASK (result), &error);

	if (!overwrite_data_is_current (odata.get ()))
		return;
	if (!checked) {
		extraction_cancelled (odata->window);
		return;
	}
	ask_about_existing_targets (odata.release ());
}

static void
start_overwrite_questions (OmWindow    *window,
			   ExtractData *edata)
{
	auto odata = std::make_unique<OverwriteData> (OM_WINDOW (g_object_ref (window)), edata);
	odata->check.destination = G_FILE (g_object_ref (edata->destination));
	odata->extract_all = (edata->file_list == nullptr) || (g_list_length (edata->file_list) == window->archive->files->len);
	if (edata->file_list == nullptr)
		edata->file_list = om_window_get_file_list (window);

	for (GList *scan = edata->file_list; scan != nullptr;) {
		GList *next = scan->next;
		const char *relative = _g_path_get_relative_basename_safe (static_cast<char *> (scan->data), edata->base_dir, edata->junk_paths);
		if (relative == nullptr) {
			leave_out (edata, static_cast<char *> (scan->data), _("its name leads out of the destination folder"));
			overwrite_data_drop (odata.get (), scan);
		}
		else
			odata->check.targets.emplace_back (scan, relative);
		scan = next;
	}

	/* The worker fills odata's check; odata goes to the callback, after the worker has returned. */
	DestinationCheck *check = &odata->check;
	g_autoptr (GTask) task = g_task_new (nullptr, window->priv->cancellable, check_destination_ready_cb, odata.release ());
	g_task_set_task_data (task, check, nullptr);
	g_task_run_in_thread (task, check_destination_thread);
}

/* The checked extraction */

/* FALSE when the folder cannot be made; the failure has been reported. */
static gboolean
create_destination (OmWindow    *window,
		    ExtractData *edata)
{
	g_autoptr (GError) error = nullptr;
	if (_g_file_make_directory_tree (edata->destination, 0755, &error)) {
		edata->destination_made = TRUE;
		return TRUE;
	}

	g_autofree char *details = g_strdup_printf (_("Could not create the destination folder: %s."), error->message);
	extraction_impossible (window, details);
	return FALSE;
}

/* Why the window's archive cannot be extracted at all: it is not there
 * (a batch made a new, empty archive of the name) or the file is empty. */
static char *
archive_missing_reason (OmWindow *window)
{
	GFile *file = window->priv->archive_file;
	if (file == nullptr)
		return nullptr;
	g_autofree char *name = g_file_get_parse_name (file);
	g_autoptr (GFileInfo) info = g_file_query_info (file, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
							G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
	if (info == nullptr)
		return g_strdup_printf (_("The archive “%s” does not exist."), name);
	if ((g_file_info_get_file_type (info) == G_FILE_TYPE_REGULAR) && (g_file_info_get_size (info) == 0))
		return g_strdup_printf (_("The file “%s” is empty."), name);
	return nullptr;
}

static int
ask_to_create_destination (OmWindow    *window,
			   ExtractData *edata)
{
	g_autofree char *name = _g_file_get_display_basename (edata->destination);
	g_autofree char *message = g_strdup_printf (_("Destination folder “%s” does not exist.\n\nDo you want to create it?"), name);
	GtkWidget *dialog = _gtk_message_dialog_new (GTK_WINDOW (window), QUESTION_FLAGS, message, nullptr,
						     _("_Cancel"), GTK_RESPONSE_CANCEL,
						     _("Create _Folder"), GTK_RESPONSE_YES,
						     nullptr);
	return run_question (window, dialog, GTK_RESPONSE_YES);
}

static void
_om_window_archive_extract_from_edata_maybe (OmWindow    *window,
					     ExtractData *edata)
{
	OmWindowPrivate *priv = window->priv;

	g_autofree char *missing_reason = archive_missing_reason (window);
	if (missing_reason != nullptr) {
		extraction_impossible (window, missing_reason);
		return;
	}

	if ((priv->password == nullptr) && archive_is_encrypted (window, edata->file_list)) {
		/* The dialog restarts the request once it knows the password. */
		dlg_ask_password (window);
		return;
	}

	if (!_g_file_query_is_dir (edata->destination)) {
		g_autofree char *destination_name = g_file_get_parse_name (edata->destination);
		if (g_file_query_exists (edata->destination, nullptr)) {
			g_autofree char *reason = g_strdup_printf (_("“%s” is not a folder."), destination_name);
			extraction_impossible (window, reason);
			return;
		}

		/* A new folder holds nothing to replace. */
		if (edata->overwrite == OM_OVERWRITE_ASK)
			edata->overwrite = OM_OVERWRITE_YES;

		const gboolean create_without_asking = om_window_get_force_directory_creation (window) || edata->avoid_tarbombs;
		if (!create_without_asking && nobody_answers (window)) {
			g_autofree char *reason = g_strdup_printf (_("The destination folder “%s” does not exist."), destination_name);
			extraction_impossible (window, reason);
			return;
		}
		if (!create_without_asking) {
			g_autoptr (OmWindow) alive = OM_WINDOW (g_object_ref (window));
			const int response = ask_to_create_destination (window, edata);
			if (priv->disposed || (current_extract_data (window) != edata))
				return;
			if (response != GTK_RESPONSE_YES) {
				extraction_cancelled (window);
				return;
			}
		}
		if (!create_destination (window, edata))
			return;
	}

	if (edata->overwrite == OM_OVERWRITE_ASK)
		start_overwrite_questions (window, edata);
	else
		_om_window_archive_extract_from_edata (window, edata);
}

/* Requests */

static gboolean
names_a_first_level (const char *path)
{
	return !first_level (path).empty ();
}

static gboolean
exists_here (GFile *file)
{
	return g_file_query_file_type (file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) != G_FILE_TYPE_UNKNOWN;
}

/* TRUE when neither place that extract-here may fill exists: the one of
 * the archive's first top-level item, which a single item takes, and the
 * folder that several take.  Nothing can then be asked about, whatever the
 * rest of the archive holds, and no listing is needed. */
static gboolean
extract_here_meets_nothing (OmArchive *archive)
{
	g_autofree char *first_path = om_archive_libarchive_read_first_path (archive, names_a_first_level);
	if (first_path == nullptr)
		return FALSE;
	const std::string name (first_level (first_path));
	GFile *archive_file = om_archive_get_file (archive);
	g_autoptr (GFile) parent = g_file_get_parent (archive_file);
	g_autoptr (GFile) single = g_file_get_child (parent, name.c_str ());
	g_autoptr (GFile) own_folder = _get_destination_to_avoid_tarbomb (archive_file);
	return (name != "..") && !exists_here (single) && !exists_here (own_folder);
}

gboolean
_om_window_batch_extracts_unlisted (OmWindow *window)
{
	OmBatchAction *next = _om_window_batch_get_next_action (window);
	if ((next == nullptr) || (window->archive == nullptr) || !om_archive_extracts_without_listing (window->archive))
		return FALSE;
	auto edata = static_cast<ExtractData *> (next->data);
	if (next->type == OM_BATCH_ACTION_EXTRACT_HERE)
		return !edata->skip_older && !edata->junk_paths && extract_here_meets_nothing (window->archive);
	if (next->type != OM_BATCH_ACTION_EXTRACT)
		return FALSE;

	/* Every entry, into a folder that holds nothing to ask about. */
	if ((edata->file_list != nullptr) || (edata->base_dir != nullptr) || edata->junk_paths || edata->skip_older)
		return FALSE;
	if (_g_file_query_is_dir (edata->destination))
		return folder_is_empty (edata->destination, window->priv->cancellable);
	return !g_file_query_exists (edata->destination, nullptr);
}

/* Takes edata. */
static void
extract_request (OmWindow    *window,
		 ExtractData *edata)
{
	g_return_if_fail (window->archive != NULL);

	om_window_set_current_action (window, OM_BATCH_ACTION_EXTRACT, edata, (GFreeFunc) extract_data_free);
	_om_window_archive_extract_from_edata_maybe (window, edata);
}

void
om_window_archive_extract (OmWindow    *window,
			   GList       *file_list,
			   GFile       *destination,
			   const char  *base_dir,
			   gboolean     skip_older,
			   OmOverwrite  overwrite,
			   gboolean     junk_paths,
			   gboolean     ask_to_open_destination)
{
	extract_request (window, extract_data_new (window, file_list, destination, base_dir, skip_older, overwrite, junk_paths, ask_to_open_destination, FALSE));
}

void
_om_window_archive_extract_from_record (OmWindow          *window,
					const ExtractData *record)
{
	extract_request (window, extract_data_new (window,
						   record->file_list,
						   record->destination,
						   record->base_dir,
						   record->skip_older,
						   record->overwrite,
						   record->junk_paths,
						   record->ask_to_open_destination,
						   record->avoid_tarbombs));
}

void
om_window_archive_extract_here (OmWindow    *window,
				gboolean     skip_older,
				OmOverwrite  overwrite,
				gboolean     junk_paths)
{
	g_return_if_fail (window->archive != NULL);

	OmWindowPrivate *priv = window->priv;
	GFile *archive_file = om_archive_get_file (window->archive);
	g_autoptr (GFile) parent = g_file_get_parent (archive_file);
	g_autoptr (GFile) destination = nullptr;
	/* Unlisted: the top-level items are known once extracted; nothing is there to replace. */
	if (priv->archive_unlisted) {
		destination = _g_file_get_temp_work_dir (parent);
		overwrite = OM_OVERWRITE_YES;
		if (destination == nullptr) {
			const int saved = errno;
			g_autofree char *details = g_strdup_printf (_("Could not create the destination folder: %s."), g_strerror (saved));
			extraction_impossible (window, details);
			return;
		}
	}
	else if (_archive_extraction_generates_a_tarbomb (window->archive))
		destination = _get_destination_to_avoid_tarbomb (archive_file);
	else
		destination = G_FILE (g_object_ref (parent));

	gboolean ask_to_open_destination = !priv->batch_mode || priv->notify;
	if (om_window_batch_get_current_action_type (window) == OM_BATCH_ACTION_EXTRACT_HERE) {
		auto queued = static_cast<OmBatchAction *> (priv->batch_action->data);
		ask_to_open_destination = static_cast<ExtractData *> (queued->data)->ask_to_open_destination;
	}

	extract_request (window, extract_data_new (window, nullptr, destination, nullptr, skip_older, overwrite, junk_paths, ask_to_open_destination, TRUE));
}

void
om_window_extract_archive_and_continue (OmWindow    *window,
					GList       *file_list,
					GFile       *destination,
					const char  *base_dir,
					gboolean     skip_older,
					OmOverwrite  ,
					gboolean     junk_paths)
{
	OmWindowPrivate *priv = window->priv;
	const gboolean ask_to_open_destination = !priv->batch_mode || priv->notify;

	/* The user is always asked before a file is replaced. */
	if (om_window_batch_get_current_action_type (window) == OM_BATCH_ACTION_EXTRACT_ASK_OPTIONS) {
		om_window_batch_replace_current_action (window,
							OM_BATCH_ACTION_EXTRACT,
							extract_data_new (window, file_list, destination, base_dir, skip_older, OM_OVERWRITE_ASK, junk_paths, ask_to_open_destination, FALSE),
							(GFreeFunc) extract_data_free);
		om_window_batch_resume (window);
	}
	else
		om_window_archive_extract (window, file_list, destination, base_dir, skip_older, OM_OVERWRITE_ASK, junk_paths, ask_to_open_destination);
}
