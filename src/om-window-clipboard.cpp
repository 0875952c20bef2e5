/* Copy, cut and paste of archive entries, within a window and between
 * windows: the offer on the program's own clipboard selection, and the paste
 * that extracts the entries from their archive and adds them to this one. */

#include <cstring>
#include <string>
#include <string_view>
#include <glib/gi18n.h>
#include "dlg-ask-password.h"
#include "file-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-window-private.h"

// The name of the target that window copies offer and pastes ask for. Offering, checking paste
// sensitivity and reading all compare against this same string, so a change here affects the three
// together.
static constexpr char CLIPBOARD_TARGET[] = "application/ombrix-uri-list";
/* On X11 the entries go to a selection of their own, so that copying them
 * leaves the desktop clipboard alone. */
static constexpr char SPECIAL_CLIPBOARD[] = "_OMBRIX_SPECIAL_CLIPBOARD";
static constexpr int MAX_DESTINATION_LENGTH = 1024;

// The single target, with no flags and the info number 1. clipboard_get_cb ignores that number and
// compares the target atom instead.
static const GtkTargetEntry clipboard_targets[] = {
	{ const_cast<char *> (CLIPBOARD_TARGET), 0, 1 },
};

// Handlers that paste_open_ready_cb connects to a source archive, so that its progress and
// messages appear in the pasting window. Each is connected with the window as user data, which is
// what lets release_source_archive disconnect them all by data.
static const struct {
	const char *signal;
	GCallback   handler;
} archive_signals[] = {
	{ "progress", G_CALLBACK (_om_window_archive_progress_cb) },
	{ "message", G_CALLBACK (_om_window_archive_message_cb) },
	{ "start", G_CALLBACK (_om_window_archive_start_cb) },
	{ "stoppable", G_CALLBACK (_om_window_archive_stoppable_cb) },
	{ "working-archive", G_CALLBACK (_om_window_archive_working_archive_cb) },
};

// Claiming, dropping, watching and reading the offer must all go through this function, or they
// would act on different selections. The display type is compared by name, so no X11 type macro is
// needed. On other displays the ordinary desktop clipboard is used, and copying entries there does
// replace its contents.
static GtkClipboard *
window_clipboard (OmWindow *window)
{
	GdkDisplay *display = gtk_widget_get_display (GTK_WIDGET (window));
	const bool x11 = g_str_equal (G_OBJECT_TYPE_NAME (display), "GdkX11Display");
	return gtk_clipboard_get_for_display (display, x11 ? gdk_atom_intern_static_string (SPECIAL_CLIPBOARD) : GDK_SELECTION_CLIPBOARD);
}

/* The offer */

static void
clipboard_get_cb (GtkClipboard     *,
		  GtkSelectionData *selection_data,
		  guint             ,
		  gpointer          owner)
{
	// The owner given to gtk_clipboard_set_with_owner comes back here, so one callback serves any
	// window.
	OmWindow *window = OM_WINDOW (owner);
	OmClipboardData *data = window->priv->copy_data;

	if ((data == nullptr) || (gtk_selection_data_get_target (selection_data) != gdk_atom_intern_static_string (CLIPBOARD_TARGET)))
		return;

	// The file is filled in again at each request rather than at copy time, so the offer names the
	// file the window's archive has now. With no archive open it stays null, and paths_are_valid
	// turns such a record down when it is pasted.
	g_clear_object (&data->file);
	if (window->archive != nullptr)
		data->file = G_FILE (g_object_ref (om_archive_get_file (window->archive)));
	/* Kept for this process only: the text never carries it. */
	om_clipboard_data_set_password (data, window->priv->password);

	// The text is passed with its explicit length and in units of 8 bits, the format
	// read_clipboard insists on. GTK copies the bytes, so the local buffer can be freed on return.
	gsize length = 0;
	g_autofree char *text = om_clipboard_data_to_text (data, &length);
	gtk_selection_data_set (selection_data,
				gtk_selection_data_get_target (selection_data),
				8,
				reinterpret_cast<const guchar *> (text),
				static_cast<int> (length));
}

// GTK calls this when the offer is replaced or cleared. The pointer is reset along with the
// reference, so later code sees a null copy_data and not a stale record.
static void
clipboard_clear_cb (GtkClipboard *,
		    gpointer      owner)
{
	OmWindowPrivate *priv = OM_WINDOW (owner)->priv;
	g_clear_pointer (&priv->copy_data, om_clipboard_data_unref);
}

// Shared body of copy and cut. Nothing is read from or removed from the archive here: only the
// paths, the base folder and the operation are recorded, and a cut takes effect when the paste
// reaches its removal step.
static void
om_window_copy_or_cut_selection (OmWindow      *window,
				 OmClipboardOp  op,
				 gboolean       from_sidebar)
{
	g_return_if_fail (window != NULL);

	char *base_dir = nullptr;
	GList *files = om_window_get_selection (window, from_sidebar, &base_dir);
	// An empty selection leaves an earlier offer in place. The base folder may have been set even
	// so, and is freed here.
	if (files == nullptr) {
		g_free (base_dir);
		return;
	}

	OmClipboardData *data = om_clipboard_data_new ();
	// The record takes over the list and the base folder, so neither is freed separately from here
	// on; dropping the last reference releases them.
	data->files = files;
	data->op = op;
	data->base_dir = base_dir;

	/* Claiming the selection clears the previous offer, this window's too. */
	if (gtk_clipboard_set_with_owner (window_clipboard (window),
					  clipboard_targets,
					  G_N_ELEMENTS (clipboard_targets),
					  clipboard_get_cb,
					  clipboard_clear_cb,
					  G_OBJECT (window)))
	{
		// The new record is stored only after the claim, because the claim can run
		// clipboard_clear_cb, which would release whatever copy_data holds at that moment. The old
		// record is released here for the case where that callback did not run, as when this
		// window already owned the selection.
		g_clear_pointer (&window->priv->copy_data, om_clipboard_data_unref);
		window->priv->copy_data = data;
	}
	else
		om_clipboard_data_unref (data);

	// Reached whether or not the claim succeeded, since the attempt may have changed what can be
	// pasted.
	om_window_update_sensitivity (window);
}

void
om_window_copy_selection (OmWindow *window,
			  gboolean  from_sidebar)
{
	om_window_copy_or_cut_selection (window, OM_CLIPBOARD_OP_COPY, from_sidebar);
}

void
om_window_cut_selection (OmWindow *window,
			 gboolean  from_sidebar)
{
	om_window_copy_or_cut_selection (window, OM_CLIPBOARD_OP_CUT, from_sidebar);
}

// Withdraws this window's offer and its record. The owner test keeps it from clearing an offer
// that another window or program has made since.
static void
drop_offer (OmWindow *window)
{
	GtkClipboard *clipboard = window_clipboard (window);
	if (gtk_clipboard_get_owner (clipboard) == G_OBJECT (window))
		gtk_clipboard_clear (clipboard);
	// Clearing the clipboard normally releases the record through clipboard_clear_cb already, and
	// then this does nothing. It matters when the window no longer owns the selection but still
	// holds a record.
	g_clear_pointer (&window->priv->copy_data, om_clipboard_data_unref);
}

void
_om_window_clipboard_remove_file_list (OmWindow *window,
				       GList    *file_list)
{
	// This is the record the window offers to others, not clipboard_data, which belongs to a paste
	// in progress.
	OmClipboardData *data = window->priv->copy_data;
	if (data == nullptr)
		return;

	// A null list stands for all entries, so the whole offer goes.
	if (file_list == nullptr) {
		drop_offer (window);
		return;
	}

	// For each name the first equal path is unlinked, and names not on offer are skipped. With "a"
	// and "b" on offer, removing "b" and "c" leaves "a".
	for (GList *scan = file_list; scan != nullptr; scan = scan->next) {
		GList *link = g_list_find_custom (data->files, scan->data, (GCompareFunc) strcmp);
		if (link == nullptr)
			continue;
		// The string is freed first because g_list_delete_link releases only the list node. The
		// returned head must be stored, as the first node may be the one removed.
		g_free (link->data);
		data->files = g_list_delete_link (data->files, link);
	}
	// An offer without entries would still advertise the target and keep paste enabled elsewhere,
	// so it is withdrawn.
	if (data->files == nullptr)
		drop_offer (window);
}

/* Paste sensitivity */

static gboolean
paste_possible_here (OmWindow *window)
{
	// Conditions on this window alone, whatever the clipboard holds. They are cheap to test, so
	// they are checked before the clipboard is asked and again when its answer arrives. A running
	// activity (activity_ref above 0) rules a paste out.
	OmWindowPrivate *priv = window->priv;
	return (window->archive != nullptr)
	       && priv->archive_present
	       && !window->archive->read_only
	       && (priv->activity_ref == 0)
	       && om_archive_is_capable_of (window->archive, OM_ARCHIVE_CAN_STORE_MANY_FILES)
	       && (priv->list_mode == OM_WINDOW_LIST_MODE_AS_DIR)
	       && !priv->closing
	       && !priv->disposed;
}

static void
set_paste_enabled (OmWindow *window,
		   gboolean  enabled)
{
	// The two actions are kept in step. A name that is missing from the window's action map gives
	// null, which the type check skips.
	for (const char *name : { "edit-paste", "sidebar-edit-paste" }) {
		GAction *action = g_action_map_lookup_action (G_ACTION_MAP (window), name);
		if (G_IS_SIMPLE_ACTION (action))
			g_simple_action_set_enabled (G_SIMPLE_ACTION (action), enabled);
	}
}

static void
clipboard_targets_received_cb (GtkClipboard *,
			       GdkAtom      *atoms,
			       int           n_atoms,
			       gpointer      user_data)
{
	// Takes over the reference added by _om_window_update_paste_sensitivity, so the window
	// outlives the request and is released on every way out. It may have been closed or disposed
	// in the meantime, hence the test that follows.
	g_autoptr (OmWindow) window = OM_WINDOW (user_data);
	if (window->priv->disposed || window->priv->closing)
		return;

	// Stays false when the clipboard offers nothing: with a count of zero or less the loop does
	// not run.
	gboolean offered = FALSE;
	// Atoms are interned, so equal names give equal atoms and a plain comparison is enough.
	const GdkAtom target = gdk_atom_intern_static_string (CLIPBOARD_TARGET);
	for (int i = 0; i < n_atoms; i++)
		if (atoms[i] == target)
			offered = TRUE;
	/* The window may have changed while the answer was on its way. */
	set_paste_enabled (window, offered && paste_possible_here (window));
}

/* The targets are asked for without waiting: a nested main loop here would
 * run other handlers in the middle of every sensitivity update. */
void
_om_window_update_paste_sensitivity (OmWindow *window)
{
	if (window->priv->closing || window->priv->disposed)
		return;
	// The answer would not matter here, so paste is switched off at once without asking the
	// clipboard.
	if (!paste_possible_here (window)) {
		set_paste_enabled (window, FALSE);
		return;
	}
	// The added reference belongs to the callback, which releases it. Until the answer comes the
	// actions keep their present state.
	gtk_clipboard_request_targets (window_clipboard (window), clipboard_targets_received_cb, g_object_ref (window));
}

static void
clipboard_owner_changed_cb (GtkClipboard *,
			    GdkEvent     *,
			    OmWindow     *window)
{
	_om_window_update_paste_sensitivity (window);
}

void
_om_window_connect_clipboard (OmWindow *window)
{
	g_signal_connect (window_clipboard (window), "owner-change", G_CALLBACK (clipboard_owner_changed_cb), window);
}

void
_om_window_disconnect_clipboard (OmWindow *window)
{
	// Matches on both function and window, so the handlers of other windows on the same shared
	// clipboard object stay connected.
	g_signal_handlers_disconnect_by_func (window_clipboard (window), (gpointer) clipboard_owner_changed_cb, window);
}

/* Pasting */

GFile *
om_window_get_archive_file_for_paste (OmWindow *window)
{
	// The record of the paste under way, or of one waiting for a password. The returned file is
	// borrowed from that record, and the caller gets no reference of its own.
	OmClipboardData *data = window->priv->clipboard_data;
	return (data != nullptr) ? data->file : nullptr;
}

static void
release_source_archive (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (priv->copy_from_archive == nullptr)
		return;
	// The handlers carry the window as plain data without a reference. They are disconnected
	// before the archive is let go, since another holder could keep the archive alive and it would
	// go on signalling to this window.
	g_signal_handlers_disconnect_by_data (priv->copy_from_archive, window);
	g_clear_object (&priv->copy_from_archive);
}

// Lets go of everything the window holds for copy and paste: its offer, the record of the current
// paste and the source archive. Each part copes with being empty, so calling it again does no
// harm.
void
_om_window_free_clipboard_data (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	drop_offer (window);
	g_clear_pointer (&priv->clipboard_data, om_clipboard_data_unref);
	release_source_archive (window);
}

/* A stored path: relative, and no ".." that would leave the folder it is
 * placed in. */
static bool
is_safe_relative_path (std::string_view path)
{
	if (path.empty () || (path.front () == '/'))
		return false;
	// Goes through the path one component at a time and refuses only a component that is exactly
	// "..". So "a/../b" fails, while "a..b/c" passes. A trailing slash leaves an empty rest, which
	// ends the loop.
	while (!path.empty ()) {
		const auto end = path.find ('/');
		const std::string_view component = path.substr (0, end);
		if (component == "..")
			return false;
		if (end == std::string_view::npos)
			break;
		path.remove_prefix (end + 1);
	}
	return true;
}

/* An archive folder as "/a/b/": ".", ".." and repeated separators resolved,
 * so that it cannot climb above the archive's root. */
static char *
normalized_folder (const char *folder)
{
	// A null or empty folder means the root. For example "/a/./b/../c" becomes "/a/c/", and
	// "/../x" becomes "/x/".
	g_autofree char *canonical = g_canonicalize_filename (((folder != nullptr) && (*folder != '\0')) ? folder : "/", "/");
	// The root already ends in a slash and gets no second one. The other functions count on
	// exactly one at the end when they cut or compare prefixes.
	return g_str_has_suffix (canonical, "/") ? g_strdup (canonical) : g_strconcat (canonical, "/", nullptr);
}

/* The paths of a record that came from another client are trusted only when
 * each lies below the base folder and stays there. */
static bool
paths_are_valid (OmClipboardData *data)
{
	// A record without a source file, base folder or entries cannot be pasted, and the code that
	// follows uses all three without further null checks.
	if ((data->file == nullptr) || (data->base_dir == nullptr) || (data->files == nullptr))
		return false;
	// The base folder must begin and end with a slash. The root "/" is accepted as it is, because
	// the rest after its slash is empty and is_safe_relative_path refuses an empty path.
	if (!g_str_has_prefix (data->base_dir, "/") || !g_str_has_suffix (data->base_dir, "/")
	    || ((data->base_dir[1] != '\0') && !is_safe_relative_path (data->base_dir + 1)))
		return false;

	const char *base = data->base_dir + 1;  /* stored paths lack the leading "/" */
	// With base folder "/docs/" the compared prefix is "docs/": "docs/a.txt" passes, "other/a.txt"
	// lacks the prefix, and "docs/" alone has nothing after it. The prefix check comes first, so
	// reading the character at the base's length stays within the string.
	for (GList *scan = data->files; scan != nullptr; scan = scan->next) {
		auto path = static_cast<const char *> (scan->data);
		if (!g_str_has_prefix (path, base) || !is_safe_relative_path (path) || (path[strlen (base)] == '\0'))
			return false;
	}
	return true;
}

/* The password of the source archive when a window of this application
 * shows it. */
static const char *
password_from_other_windows (OmWindow *window,
			     GFile    *file)
{
	GtkApplication *application = gtk_window_get_application (GTK_WINDOW (window));
	if ((application == nullptr) || (file == nullptr))
		return nullptr;
	// All windows are searched, the pasting one included. A window that shows the file but has no
	// password does not end the search. The result is borrowed from the window that holds it.
	for (GList *scan = gtk_application_get_windows (application); scan != nullptr; scan = scan->next) {
		if (!OM_IS_WINDOW (scan->data))
			continue;
		OmWindow *other = OM_WINDOW (scan->data);
		GFile *other_file = om_window_get_archive_file (other);
		if ((other_file != nullptr) && g_file_equal (other_file, file) && (om_window_get_password (other) != nullptr))
			return om_window_get_password (other);
	}
	return nullptr;
}

/* The archive path of a pasted entry: the destination folder with what
 * follows the base folder, without the leading "/". */
static std::string
destination_path (OmClipboardData *data,
		  const char      *path)
{
	// With current_dir "/x/", base_dir "/docs/" and path "docs/sub/a.txt", the result starts as
	// "x/", five characters of the path are skipped, and "x/sub/a.txt" comes out. The lengths hold
	// only after paths_are_valid and normalized_folder have run on the record.
	std::string result (data->current_dir + 1);
	result += path + strlen (data->base_dir) - 1;
	return result;
}

enum class Move {
	ELSEWHERE,
	SAME_PLACE,   /* nothing to do */
	INTO_ITSELF,  /* the removal would take the pasted copy along */
};

/* For a cut within one archive: whether the entries would land where they
 * are, or inside a folder that is being moved. */
static Move
check_move_within_archive (OmClipboardData *data)
{
	// A plain string comparison is enough because current_dir was normalized before this call, and
	// paths_are_valid has checked the slashes at both ends of base_dir.
	if (g_str_equal (data->current_dir, data->base_dir))
		return Move::SAME_PLACE;

	/* Without the leading "/", with a trailing one. */
	const std::string destination (data->current_dir + 1);
	// The length of the base folder as it appears in stored paths, without the leading slash. For
	// "/docs/" it is 5, so in "docs/sub/a.txt" the search for a slash starts at "sub" and finds
	// the one that ends the folder "docs/sub/".
	const size_t base_length = strlen (data->base_dir) - 1;
	for (GList *scan = data->files; scan != nullptr; scan = scan->next) {
		const std::string_view path (static_cast<const char *> (scan->data));
		const auto slash = path.find ('/', base_length);
		if (slash == std::string_view::npos)
			continue;  /* a file of the base folder itself */
		/* The selected folder this entry belongs to, with its "/". */
		const std::string_view folder = path.substr (0, slash + 1);
		// Both sides end in a slash, so whole folder names are compared: moving "docs/sub/" into
		// "docs/sub/deep/" is caught, while "docs/subway/" is a different folder.
		if (destination.starts_with (folder))
			return Move::INTO_ITSELF;
	}
	return Move::ELSEWHERE;
}

static void
remove_tmp_dir (OmClipboardData *data)
{
	// The folder is forgotten after the first removal, so the steps of a paste can each call this
	// without checking whether an earlier one did.
	if (data->tmp_dir == nullptr)
		return;
	g_autoptr (GError) error = nullptr;
	// No cancellable is passed, so a stopped paste still cleans up after itself. A folder that is
	// already gone is not worth a warning, and other failures are logged without failing the
	// paste.
	if (!_g_file_remove_directory (data->tmp_dir, nullptr, &error) && !g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
		g_warning ("%s", error->message);
	g_clear_object (&data->tmp_dir);
}

/* One step of a paste waiting for its archive operation. */
struct PasteStep {
	// Both members are references of the step's own. They keep the window and the record alive
	// while an operation runs, even if the window is closed or its clipboard_data is replaced
	// meanwhile.
	OmWindow        *window;
	OmClipboardData *data;
};

// Every asynchronous call gets a fresh step, because the callback that starts it frees its own on
// return.
static PasteStep *
paste_step_new (OmWindow        *window,
		OmClipboardData *data)
{
	auto step = g_new0 (PasteStep, 1);
	step->window = OM_WINDOW (g_object_ref (window));
	step->data = om_clipboard_data_ref (data);
	return step;
}

static void
paste_step_free (PasteStep *step)
{
	g_object_unref (step->window);
	om_clipboard_data_unref (step->data);
	g_free (step);
}

// Lets the callbacks hold their step in a g_autoptr, so that early returns release it too.
G_DEFINE_AUTOPTR_CLEANUP_FUNC (PasteStep, paste_step_free)

/* Other windows that show the archive the entries were moved out of: their
 * offer loses the moved entries and their list is read again. */
static void
update_windows_of_moved_entries (OmWindow        *window,
				 OmClipboardData *data)
{
	GtkApplication *application = gtk_window_get_application (GTK_WINDOW (window));
	if (application == nullptr)
		return;
	for (GList *scan = gtk_application_get_windows (application); scan != nullptr; scan = scan->next) {
		if (!OM_IS_WINDOW (scan->data))
			continue;
		OmWindow *other = OM_WINDOW (scan->data);
		GFile *other_file = om_window_get_archive_file (other);
		// Windows are matched by the file they show, since each has an archive object of its own.
		if ((other_file == nullptr) || !g_file_equal (other_file, data->file))
			continue;
		_om_window_clipboard_remove_file_list (other, data->files);
		// The pasting window is left out here. The end of the paste reloads it when its archive
		// was written.
		if (other != window)
			om_window_archive_reload (other);
	}
}

/* The end of a paste. failed_archive is the archive whose operation gave
 * the error; target_changed tells whether this window's archive was written. */
static void
paste_from_archive_operation_completed (OmWindow        *window,
					OmClipboardData *data,
					GError          *error,
					OmArchive       *failed_archive,
					gboolean         target_changed)
{
	OmWindowPrivate *priv = window->priv;

	// Comes before the test for a disposed window, because the work folder has to go even when
	// there is no window left to update.
	remove_tmp_dir (data);
	if (priv->disposed)
		return;

	debug (DEBUG_INFO, "%s [DONE] (OM::Window)\n", _om_action_get_name (OM_ACTION_PASTING_FILES));
	_om_window_stop_activity_mode (window);
	close_progress_dialog (window, FALSE);

	if (error == nullptr) {
		if (data->op == OM_CLIPBOARD_OP_CUT)
			update_windows_of_moved_entries (window, data);
		// The window may hold a different record by now, and only the one of this paste is
		// dropped. The data argument stays valid, since the caller holds its own reference.
		if (priv->clipboard_data == data)
			g_clear_pointer (&priv->clipboard_data, om_clipboard_data_unref);
		om_window_set_password_for_second_archive (window, nullptr);
		priv->archive_new = FALSE;
		if (target_changed)
			om_window_archive_reload (window);
		return;
	}

	/* The dialog stores the source's password and pastes again. */
	const gboolean source_error = (failed_archive == nullptr) || (failed_archive == priv->copy_from_archive);
	if (source_error && g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) {
		close_progress_dialog (window, TRUE);
		dlg_ask_password_for_second_archive (window);
		// Returns with clipboard_data still set, because the paste is to be run again from that
		// record once the password is known.
		return;
	}

	_om_window_mask_password (error, data->password);
	_om_window_mask_password (error, priv->password);
	gboolean opens_dialog = FALSE;
	_handle_archive_operation_error (window, failed_archive, OM_ACTION_PASTING_FILES, error, nullptr, &opens_dialog);
	// Handling the error may have led to the window's disposal, so its state is checked again
	// before it is touched.
	if (priv->disposed)
		return;
	/* Asking for this archive's own password pastes again afterwards. */
	if (!opens_dialog) {
		// No further attempt will follow, so the source's password and the record are dropped. If
		// a dialog was opened both stay, as the repeated paste needs them.
		om_window_set_password_for_second_archive (window, nullptr);
		if (priv->clipboard_data == data)
			g_clear_pointer (&priv->clipboard_data, om_clipboard_data_unref);
	}
	if (target_changed)
		om_window_archive_reload (window);
}

static void
paste_remove_ready_cb (GObject      *source_object,
		       GAsyncResult *result,
		       gpointer      user_data)
{
	g_autoptr (PasteStep) step = static_cast<PasteStep *> (user_data);
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);
	// target_changed is true even if the removal failed: the entries were added to this archive in
	// the step before, so its list has to be read again either way.
	paste_from_archive_operation_completed (step->window, step->data, error, OM_ARCHIVE (source_object), TRUE);
}

static void
paste_clipboard_ready_cb (GObject      *source_object,
			  GAsyncResult *result,
			  gpointer      user_data)
{
	g_autoptr (PasteStep) step = static_cast<PasteStep *> (user_data);
	OmWindow *window = step->window;
	OmWindowPrivate *priv = window->priv;
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);

	/* Entries leave their archive only once they are safe in this one. */
	if ((error != nullptr) || priv->disposed || (step->data->op != OM_CLIPBOARD_OP_CUT) || (priv->copy_from_archive == nullptr)) {
		// A copy ends here, as does a failed paste. The target counts as changed only if the
		// operation gave no error.
		paste_from_archive_operation_completed (window, step->data, error, OM_ARCHIVE (source_object), error == nullptr);
		return;
	}

	// The entries are in the target archive now, so the extracted files are not needed during the
	// removal. The later call at the end of the paste finds nothing left to do.
	remove_tmp_dir (step->data);
	om_archive_action_started (priv->copy_from_archive, OM_ACTION_DELETING_FILES);
	om_archive_remove (priv->copy_from_archive,
			   step->data->files,
			   priv->compression,
			   priv->cancellable,
			   paste_remove_ready_cb,
			   paste_step_new (window, step->data));
}

static void
paste_extract_ready_cb (GObject      *source_object,
			GAsyncResult *result,
			gpointer      user_data)
{
	g_autoptr (PasteStep) step = static_cast<PasteStep *> (user_data);
	OmWindow *window = step->window;
	OmWindowPrivate *priv = window->priv;
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);

	// The window's archive may have gone away while the entries were being extracted. That is
	// turned into a stopped operation, so the paste ends through the common path instead of using
	// a null archive.
	if ((error == nullptr) && (window->archive == nullptr))
		error = g_error_new_literal (OM_ERROR, OM_ERROR_STOPPED, "");
	if ((error != nullptr) || priv->disposed) {
		paste_from_archive_operation_completed (window, step->data, error, OM_ARCHIVE (source_object), FALSE);
		return;
	}

	// Second half of the paste: the extracted files in tmp_dir are added to this window's archive
	// under current_dir, with this window's own password and compression settings. The source's
	// password served the extraction only.
	OmClipboardData *data = step->data;
	om_archive_paste_clipboard (window->archive,
				    data->file,
				    priv->password,
				    priv->encrypt_header,
				    priv->compression,
				    priv->volume_size,
				    data->op,
				    data->base_dir,
				    data->files,
				    data->tmp_dir,
				    data->current_dir,
				    priv->cancellable,
				    paste_clipboard_ready_cb,
				    paste_step_new (window, data));
}

/* The first copied path the source archive does not hold, or NULL. */
static const char *
missing_entry (OmArchive       *archive,
	       OmClipboardData *data)
{
	// The table borrows its keys from the archive's file list, which must stay unchanged while the
	// table is in use. Hashing the stored paths once spares a walk through the whole archive for
	// each copied entry.
	g_autoptr (GHashTable) stored = g_hash_table_new (g_str_hash, g_str_equal);
	for (guint i = 0; i < archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
		if (fdata->original_path != nullptr)
			g_hash_table_add (stored, fdata->original_path);
	}
	for (GList *scan = data->files; scan != nullptr; scan = scan->next)
		if (!g_hash_table_contains (stored, scan->data))
			return static_cast<const char *> (scan->data);
	return nullptr;
}

static void
paste_list_ready_cb (GObject      *source_object,
		     GAsyncResult *result,
		     gpointer      user_data)
{
	g_autoptr (PasteStep) step = static_cast<PasteStep *> (user_data);
	OmWindow *window = step->window;
	OmArchive *source = OM_ARCHIVE (source_object);
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (source, result, &error);

	/* Entries gone since they were copied would make the paste a success
	 * that added nothing. */
	const char *missing = (error == nullptr) ? missing_entry (source, step->data) : nullptr;
	if (missing != nullptr) {
		// File names need not be valid UTF-8, so the path is converted before it goes into a
		// message for the user.
		g_autofree char *name = g_filename_display_name (missing);
		error = g_error_new (OM_ERROR, OM_ERROR_GENERIC, _("“%s” is no longer in the archive."), name);
	}
	if ((error != nullptr) || window->priv->disposed) {
		paste_from_archive_operation_completed (window, step->data, error, source, FALSE);
		return;
	}

	// The source is extracted into the work folder first. The target archive is not touched until
	// paste_extract_ready_cb has seen this succeed.
	om_archive_action_started (source, OM_ACTION_EXTRACTING_FILES);
	om_archive_extract (source,
			    step->data->files,
			    step->data->tmp_dir,
			    nullptr,
			    FALSE,
			    TRUE,
			    FALSE,
			    step->data->password,
			    window->priv->cancellable,
			    paste_extract_ready_cb,
			    paste_step_new (window, step->data));
}

static void
paste_open_ready_cb (GObject      *source_object,
		     GAsyncResult *result,
		     gpointer      user_data)
{
	g_autoptr (PasteStep) step = static_cast<PasteStep *> (user_data);
	OmWindow *window = step->window;
	OmWindowPrivate *priv = window->priv;
	g_autoptr (GError) error = nullptr;
	// The callback's object is the file and not an archive, since the open was started on
	// data->file. The archive returned is released at the end of this function, so the window
	// takes a reference of its own below.
	g_autoptr (OmArchive) source = om_archive_open_finish (G_FILE (source_object), result, &error);

	if ((error != nullptr) || priv->disposed) {
		paste_from_archive_operation_completed (window, step->data, error, nullptr, FALSE);
		return;
	}

	// A repeated paste may find the source of the earlier attempt still held. It is disconnected
	// and released before the new one takes its place.
	release_source_archive (window);
	priv->copy_from_archive = OM_ARCHIVE (g_object_ref (source));
	for (const auto &row : archive_signals)
		g_signal_connect (source, row.signal, row.handler, window);

	om_archive_action_started (source, OM_ACTION_LISTING_CONTENT);
	om_archive_list (source, step->data->password, priv->cancellable, paste_list_ready_cb, paste_step_new (window, step->data));
}

/* The parents of the pasted entries' new places, below the work folder. */
static gboolean
make_destination_folders (OmClipboardData  *data,
			  GError          **error)
{
	// Remembers folders already made, so that a hundred entries in one folder cause one creation
	// and not a hundred. The table owns its keys and frees them.
	g_autoptr (GHashTable) made = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
	for (GList *scan = data->files; scan != nullptr; scan = scan->next) {
		const std::string destination = destination_path (data, static_cast<const char *> (scan->data));
		g_autofree char *parent = g_path_get_dirname (destination.c_str ());
		// The parent is "." for an entry that lands in the archive's root. The work folder itself
		// already serves as that.
		if (g_str_equal (parent, ".") || g_hash_table_contains (made, parent))
			continue;
		// An entry bound for "x/sub/a.txt" needs "x/sub" below the work folder. On failure error
		// is set and the loop stops; folders made so far go when the work folder is removed.
		g_autoptr (GFile) folder = g_file_resolve_relative_path (data->tmp_dir, parent);
		g_autofree char *uri = g_file_get_uri (folder);
		debug (DEBUG_INFO, "mktree %s\n", uri);
		if (!_g_file_make_directory_tree (folder, 0700, error))
			return FALSE;
		// Ownership of the string moves to the table, which leaves parent null so that it is not
		// freed twice.
		g_hash_table_add (made, g_steal_pointer (&parent));
	}
	return TRUE;
}

void
_om_window_paste_from_clipboard_data (OmWindow        *window,
				      OmClipboardData *data)
{
	g_return_if_fail (window != NULL);
	g_return_if_fail (data != NULL);

	OmWindowPrivate *priv = window->priv;
	/* The record may be the current action's, which is replaced below. */
	g_autoptr (OmClipboardData) keep = om_clipboard_data_ref (data);

	if ((window->archive == nullptr) || !paths_are_valid (data)) {
		debug (DEBUG_INFO, "%s", "nothing to paste\n");
		return;
	}
	// Must come before destination_path and check_move_within_archive, which rely on one slash at
	// each end. Normalizing an already normalized folder changes nothing, so a repeated paste can
	// pass through here again.
	g_autofree char *current_dir = normalized_folder (data->current_dir);
	g_free (data->current_dir);
	data->current_dir = g_steal_pointer (&current_dir);

	// A password the user entered for the source comes first, then the one the record already has,
	// and last one found in a window showing the same archive. If none is found, the source may
	// ask for one when it is used.
	if (priv->second_password != nullptr)
		om_clipboard_data_set_password (data, priv->second_password);
	else if (data->password == nullptr)
		om_clipboard_data_set_password (data, password_from_other_windows (window, data->file));

	// A repeated paste passes in the very record the window holds. Releasing and taking it again
	// is skipped then.
	if (priv->clipboard_data != data) {
		g_clear_pointer (&priv->clipboard_data, om_clipboard_data_unref);
		priv->clipboard_data = om_clipboard_data_ref (data);
	}
	// The action gets a reference of its own, with the matching release function, so that the
	// paste can be run again later independently of clipboard_data.
	om_window_set_current_action (window, OM_BATCH_ACTION_PASTE, om_clipboard_data_ref (data), (GFreeFunc) om_clipboard_data_unref);

	g_autofree char *source_name = _g_file_get_display_basename (data->file);
	g_autofree char *target_name = (priv->archive_file != nullptr) ? _g_file_get_display_basename (priv->archive_file) : g_strdup ("");
	g_free (priv->custom_action_message);
	priv->custom_action_message = g_strdup_printf ((data->op == OM_CLIPBOARD_OP_COPY) ? _("Copying the files from “%s” to “%s”") : _("Moving the files from “%s” to “%s”"),
						       source_name,
						       target_name);

	// From here on the window is marked as busy, so later exits must go through
	// paste_from_archive_operation_completed, which ends the activity and closes the progress
	// dialog.
	_archive_operation_started (window, OM_ACTION_PASTING_FILES);
	g_autofree char *loading = g_strdup_printf (_("Loading “%s”"), source_name);
	_om_window_archive_message_cb (nullptr, loading, window);

	g_autoptr (GError) error = nullptr;
	const gboolean same_archive = (priv->archive_file != nullptr) && g_file_equal (priv->archive_file, data->file);
	// Only a cut within one archive needs the check, as its last step deletes the original paths.
	// A copy into the same folder or a subfolder removes nothing.
	if (same_archive && (data->op == OM_CLIPBOARD_OP_CUT)) {
		switch (check_move_within_archive (data)) {
		case Move::SAME_PLACE:
			paste_from_archive_operation_completed (window, data, nullptr, nullptr, FALSE);
			return;
		case Move::INTO_ITSELF:
			// Pasting would put the entries below a folder whose entries are then deleted. The
			// paste is refused before any archive is opened.
			error = g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, _("A folder cannot be moved into itself."));
			paste_from_archive_operation_completed (window, data, error, window->archive, FALSE);
			return;
		case Move::ELSEWHERE:
			break;
		}
	}

	// A record pasted a second time may still have the work folder of its earlier attempt, and
	// that is removed before the pointer is overwritten.
	remove_tmp_dir (data);
	data->tmp_dir = _g_file_get_temp_work_dir (nullptr);
	if (data->tmp_dir == nullptr)
		error = g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, _("Could not create a temporary folder."));
	else
		make_destination_folders (data, &error);
	if (error != nullptr) {
		paste_from_archive_operation_completed (window, data, error, window->archive, FALSE);
		return;
	}

	// Starts the chain of callbacks: open the source, list it, extract the entries, add them to
	// this archive and, for a cut, remove them from the source. An error at any step goes to
	// paste_from_archive_operation_completed.
	om_archive_open (data->file, priv->cancellable, paste_open_ready_cb, paste_step_new (window, data));
}

/* Reads the offer on the clipboard, as the paste of this window would use it. */
static OmClipboardData *
read_clipboard (OmWindow *window)
{
	// Unlike the sensitivity check, this waits for the answer and runs the main loop meanwhile, so
	// callers must look at the window's state again afterwards.
	g_autoptr (GtkSelectionData) selection_data = gtk_clipboard_wait_for_contents (window_clipboard (window),
										       gdk_atom_intern_static_string (CLIPBOARD_TARGET));
	// Null means no answer, and GTK reports a failed conversion as a negative length. Other
	// formats than 8 are not text and are not parsed.
	if ((selection_data == nullptr)
	    || (gtk_selection_data_get_length (selection_data) < 0)
	    || (gtk_selection_data_get_format (selection_data) != 8))
		return nullptr;

	return om_clipboard_data_new_from_text (reinterpret_cast<const char *> (gtk_selection_data_get_data (selection_data)),
						gtk_selection_data_get_length (selection_data));
}

void
om_window_paste_selection (OmWindow *window,
			   gboolean  )
{
	g_return_if_fail (window != NULL);

	OmWindowPrivate *priv = window->priv;
	if (priv->list_mode != OM_WINDOW_LIST_MODE_AS_DIR)
		return;

	const char *location = om_window_get_current_location (window);
	// File names may be in another encoding, while the dialog needs UTF-8. If the location cannot
	// be converted, the dialog proposes the root instead.
	g_autofree char *utf8_location = g_filename_to_utf8 ((location != nullptr) ? location : "/", -1, nullptr, nullptr, nullptr);
	g_autofree char *answer = _gtk_request_dialog_run (GTK_WINDOW (window),
							   static_cast<GtkDialogFlags> (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
							   _("Paste Selection"),
							   _("_Destination folder:"),
							   (utf8_location != nullptr) ? utf8_location : "/",
							   MAX_DESTINATION_LENGTH,
							   _("_Cancel"),
							   _("_Paste"));
	if (answer == nullptr)
		return;

	// Back to the file name encoding that archive paths use. An answer that cannot be expressed in
	// it ends the paste without further notice.
	g_autofree char *destination = g_filename_from_utf8 (answer, -1, nullptr, nullptr, nullptr);
	if (destination == nullptr)
		return;
	// An answer without a leading slash is taken relative to the folder shown: "sub" typed in
	// "/docs/" gives "/docs/sub". Any ".." in it is resolved later by normalized_folder.
	if (destination[0] != '/') {
		char *joined = g_build_filename ((location != nullptr) ? location : "/", destination, nullptr);
		g_free (destination);
		destination = joined;
	}

	// Read after the dialog and not before, so the paste uses what is on offer when the user
	// confirms.
	g_autoptr (OmClipboardData) data = read_clipboard (window);
	/* The dialog and the clipboard query ran the main loop. */
	if ((data == nullptr) || priv->disposed || priv->closing || (priv->activity_ref > 0))
		return;

	// The destination chosen in this window replaces whatever folder the record came with. The
	// string is handed over to the record, which frees it.
	g_free (data->current_dir);
	data->current_dir = g_steal_pointer (&destination);
	_om_window_paste_from_clipboard_data (window, data);
}
