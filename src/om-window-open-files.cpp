/* Entries opened in other applications: they are extracted into a private
 * temporary folder, the application is launched on the copies, and the
 * copies are watched so that changes can be written back into the archive. */

#include <glib/gi18n.h>
#include "dlg-open-with.h"
#include "dlg-update.h"
#include "file-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-init.h"
#include "om-window-private.h"
#include "open-file.h"

// Opens archive entries in other applications: the entries are extracted into a temporary folder,
// the copies are launched, and their changes lead back into the archive. om_window_open_files
// builds a reference-counted request and starts the extraction; its callback completes the
// operation and, if something was extracted, watches the copies and launches them or shows the
// application dialog. A changed copy is looked up in the window's open_files list and added to its
// update dialog, and om_window_update_files later sends the chosen copies to the archive. The
// folder and the list of copies belong to a CommandData in the global CommandList, so they outlast
// the request.
struct _OpenFilesData {
	int          ref_count;
	OmWindow    *window;           /* owned */
	GList       *file_list;        /* char *, archive paths, owned */
	gboolean     ask_application;
	CommandData *cdata;            /* the registry's: it removes temp_dir at the end */
};

/* Requests */

OpenFilesData *
open_files_data_new (OmWindow *window,
		     GList    *file_list,
		     gboolean  ask_application)
{
	// Made before anything is allocated, so a failure needs no cleanup; the caller turns the null
	// result into an error dialog.
	g_autoptr (GFile) temp_dir = _g_file_get_temp_work_dir (nullptr);
	if (temp_dir == nullptr)
		return nullptr;

	auto odata = g_new0 (OpenFilesData, 1);
	odata->ref_count = 1;
	odata->window = OM_WINDOW (g_object_ref (window));
	odata->file_list = _g_string_list_dup (file_list);
	odata->ask_application = ask_application;

	odata->cdata = g_new0 (CommandData, 1);
	// Borrowed, unlike odata->window: the registry entry outlives the request and must not keep
	// the window alive.
	odata->cdata->window = window;
	odata->cdata->temp_dir = G_FILE (g_steal_pointer (&temp_dir));
	for (GList *scan = odata->file_list; scan != nullptr; scan = scan->next) {
		// An entry "docs/a.txt" becomes docs/a.txt below temp_dir, while "../a.txt" resolves to a
		// path beside the folder and is dropped by the prefix test. A file is not its own prefix
		// either, so a name that resolves to the folder itself is dropped too.
		GFile *copy = _g_file_append_path (odata->cdata->temp_dir, static_cast<char *> (scan->data), nullptr);
		/* A stored name with ".." components must not lead to a file of
		 * the user's outside the folder: it is neither launched nor watched. */
		if (!g_file_has_prefix (copy, odata->cdata->temp_dir)) {
			g_object_unref (copy);
			continue;
		}
		// Prepending reverses the order: entries a, b, c give the copies c, b, a, and the head of
		// this list is the one that picks the application.
		odata->cdata->file_list = g_list_prepend (odata->cdata->file_list, copy);
	}
	CommandList = g_list_prepend (CommandList, odata->cdata);

	return odata;
}

OpenFilesData *
open_files_data_ref (OpenFilesData *odata)
{
	g_return_val_if_fail (odata != NULL, nullptr);
	// The count is a plain int without atomic operations, so references have to be taken and
	// dropped on one thread.
	odata->ref_count++;
	return odata;
}

void
open_files_data_unref (OpenFilesData *odata)
{
	g_return_if_fail (odata != NULL);
	// The count is 1 on creation and 2 once the extraction callback has its own reference. If the
	// current action is replaced meanwhile it falls to 1, and the callback's release frees the
	// request.
	if (--odata->ref_count > 0)
		return;
	// cdata is left alone: the registry owns it, and a launched application may still be reading
	// the copies.
	_g_string_list_free (odata->file_list);
	g_object_unref (odata->window);
	g_free (odata);
}

GList *
open_files_data_get_file_list (OpenFilesData *odata)
{
	return odata->file_list;
}

gboolean
open_files_data_get_ask_application (OpenFilesData *odata)
{
	return odata->ask_application;
}

/* Launching */

static gboolean
launch_uris (OmWindow *window,
	     GAppInfo *app,
	     GList    *uris)
{
	GtkWidget *widget = GTK_WIDGET (window);
	g_autoptr (GdkAppLaunchContext) context = gdk_display_get_app_launch_context (gtk_widget_get_display (widget));
	gdk_app_launch_context_set_screen (context, gtk_widget_get_screen (widget));
	// 0 is GDK_CURRENT_TIME; no event time is handed down to this function.
	gdk_app_launch_context_set_timestamp (context, 0);

	g_autoptr (GError) error = nullptr;
	// A failure is shown to the user here, so callers have nothing left to report.
	if (!g_app_info_launch_uris (app, uris, G_APP_LAUNCH_CONTEXT (context), &error)) {
		_gtk_error_dialog_run (GTK_WINDOW (window), _("Could not perform the operation"), "%s", error->message);
		return FALSE;
	}
	return TRUE;
}

void
om_window_open_files_with_application (OmWindow *window,
				       GList    *file_list,
				       GAppInfo *app)
{
	g_return_if_fail (window != NULL);
	g_return_if_fail (app != NULL);

	if (window->priv->activity_ref > 0)
		return;

	GList *uris = nullptr;
	for (GList *scan = file_list; scan != nullptr; scan = scan->next)
		uris = g_list_prepend (uris, g_file_get_uri (G_FILE (scan->data)));
	// Prepending and then reversing keeps the caller's order without walking the list for each
	// append.
	uris = g_list_reverse (uris);
	launch_uris (window, app, uris);
	g_list_free_full (uris, g_free);
}

/* Watching */

static void
open_file_changed_cb (GFileMonitor      *,
		      GFile             *file,
		      GFile             *,
		      GFileMonitorEvent  event_type,
		      gpointer           user_data)
{
	// CREATED counts as a change because some editors save by writing a new file under the old
	// name instead of modifying it in place.
	if ((event_type != G_FILE_MONITOR_EVENT_CHANGED) && (event_type != G_FILE_MONITOR_EVENT_CREATED))
		return;

	OmWindow *window = OM_WINDOW (user_data);
	OmWindowPrivate *priv = window->priv;
	if (priv->disposed)
		return;

	OpenFile *ofile = nullptr;
	for (GList *scan = priv->open_files; (scan != nullptr) && (ofile == nullptr); scan = scan->next) {
		auto candidate = static_cast<OpenFile *> (scan->data);
		if (_g_file_cmp_uris (candidate->extracted_file, file) == 0)
			ofile = candidate;
	}
	g_return_if_fail (ofile != NULL);

	// One dialog collects the changed files. It is made at the first change and made anew after
	// om_window_update_dialog_closed has cleared the pointer.
	if (priv->update_dialog == nullptr)
		priv->update_dialog = dlg_update (window);
	dlg_update_add_file (priv->update_dialog, ofile);
}

static void
om_window_monitor_open_file (OmWindow *window,
			     OpenFile *ofile)
{
	// Recorded before the monitor is tried, so that _om_window_free_open_files releases the record
	// even when monitoring fails.
	window->priv->open_files = g_list_prepend (window->priv->open_files, ofile);

	g_autoptr (GError) error = nullptr;
	ofile->monitor = g_file_monitor_file (ofile->extracted_file, G_FILE_MONITOR_NONE, nullptr, &error);
	if (ofile->monitor == nullptr) {
		g_warning ("%s", error->message);
		return;
	}
	// The window is passed without a reference, so the handler has to be disconnected before the
	// window goes; _om_window_free_open_files does that.
	g_signal_connect (ofile->monitor, "changed", G_CALLBACK (open_file_changed_cb), window);
}

static void
monitor_extracted_files (OpenFilesData *odata)
{
	for (GList *scan = odata->cdata->file_list; scan != nullptr; scan = scan->next) {
		OpenFile *ofile = open_file_new (nullptr, G_FILE (scan->data), odata->cdata->temp_dir);
		if (ofile != nullptr)
			om_window_monitor_open_file (odata->window, ofile);
	}
}

void
_om_window_free_open_files (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	/* The update dialog lists these records: it cannot outlive them. */
	if (priv->update_dialog != nullptr)
		dlg_update_destroy (g_steal_pointer (&priv->update_dialog));

	for (GList *scan = priv->open_files; scan != nullptr; scan = scan->next) {
		auto ofile = static_cast<OpenFile *> (scan->data);
		// The monitor is null when it could not be created.
		if (ofile->monitor != nullptr)
			g_signal_handlers_disconnect_by_data (ofile->monitor, window);
		open_file_free (ofile);
	}
	g_list_free (priv->open_files);
	priv->open_files = nullptr;
}

/* Opening */

/* The first copy decides the application; further copies go with it when
 * the same application is the default for their type. */
static GList *
uris_for_application (GAppInfo   *app,
		      GList      *copies,
		      const char *first_mime_type)
{
	// The list must not be empty, as its head is read without a test;
	// om_window_open_extracted_files checks that first.
	GList *uris = g_list_prepend (nullptr, g_file_get_uri (G_FILE (copies->data)));
	if (!g_app_info_supports_files (app))
		return uris;

	for (GList *scan = copies->next; scan != nullptr; scan = scan->next) {
		const char *mime_type = _g_file_get_mime_type (G_FILE (scan->data), FALSE);
		if (mime_type == nullptr)
			continue;
		// If the first copy is image/png, another image/png goes along without a lookup; an
		// image/jpeg goes along only if its default application equals app.
		gboolean same = (g_strcmp0 (mime_type, first_mime_type) == 0);
		if (!same) {
			g_autoptr (GAppInfo) other = g_app_info_get_default_for_type (mime_type, FALSE);
			same = (other != nullptr) && g_app_info_equal (other, app);
		}
		if (same)
			uris = g_list_prepend (uris, g_file_get_uri (G_FILE (scan->data)));
	}
	return g_list_reverse (uris);
}

static gboolean
om_window_open_extracted_files (OpenFilesData *odata)
{
	GList *file_list = odata->cdata->file_list;
	g_return_val_if_fail (file_list != NULL, FALSE);

	OmWindow *window = odata->window;
	// Watching starts before the launch so that an early save is not missed. Copies from a
	// read-only archive are not watched, since om_window_update_files would refuse them.
	if ((window->archive != nullptr) && !window->archive->read_only)
		monitor_extracted_files (odata);

	if (!odata->ask_application) {
		const char *mime_type = _g_file_get_mime_type (G_FILE (file_list->data), FALSE);
		g_autoptr (GAppInfo) app = (mime_type != nullptr) ? g_app_info_get_default_for_type (mime_type, FALSE) : nullptr;
		if (app != nullptr) {
			GList *uris = uris_for_application (app, file_list, mime_type);
			const gboolean launched = launch_uris (window, app, uris);
			g_list_free_full (uris, g_free);
			return launched;
		}
	}

	// Reached when the user is to choose, or when the type of the first copy or its default
	// application is unknown. The result is FALSE here although nothing failed.
	dlg_open_with (window, file_list);
	return FALSE;
}

static void
open_files_extract_ready_cb (GObject      *source_object,
			     GAsyncResult *result,
			     gpointer      user_data)
{
	/* The reference taken at the start: the current action may be replaced meanwhile. */
	auto odata = static_cast<OpenFilesData *> (user_data);
	OmWindow *window = odata->window;
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);

	if (!window->priv->disposed) {
		_archive_operation_completed (window, OM_ACTION_EXTRACTING_FILES, error);
		/* Nothing to launch when every requested name pointed outside the
		 * folder; the entries that were extracted are opened even when others
		 * were refused (the error names those). */
		const bool extracted = (error == nullptr) || g_error_matches (error, OM_ERROR, OM_ERROR_ENTRIES_LEFT_OUT);
		if (extracted && !window->priv->disposed && (odata->cdata->file_list != nullptr))
			om_window_open_extracted_files (odata);
	}
	// Dropped on each path, including a disposed window; odata->window may lose its last reference
	// here.
	open_files_data_unref (odata);
}

void
om_window_open_files (OmWindow *window,
		      GList    *file_list,
		      gboolean  ask_application)
{
	g_return_if_fail (window != NULL);

	OmWindowPrivate *priv = window->priv;
	if ((priv->activity_ref > 0) || (window->archive == nullptr) || (file_list == nullptr))
		return;

	/* Made before the current action is replaced: file_list may be its data. */
	OpenFilesData *odata = open_files_data_new (window, file_list, ask_application);
	if (odata == nullptr) {
		_gtk_error_dialog_run (GTK_WINDOW (window), _("Could not perform the operation"), "%s", _("Could not create a temporary folder."));
		return;
	}
	// The current action takes over the first reference; the callback gets a second one below, so
	// replacing the action cannot free the list and folder in use.
	om_window_set_current_action (window, OM_BATCH_ACTION_OPEN_FILES, odata, (GFreeFunc) open_files_data_unref);

	_archive_operation_started (window, OM_ACTION_EXTRACTING_FILES);
	om_archive_extract (window->archive,
			    odata->file_list,
			    odata->cdata->temp_dir,
			    nullptr,
			    FALSE,
			    TRUE,
			    FALSE,
			    priv->password,
			    priv->cancellable,
			    open_files_extract_ready_cb,
			    open_files_data_ref (odata));
}

/* Writing back */

static void
update_files_ready_cb (GObject      *source_object,
		       GAsyncResult *result,
		       gpointer      user_data)
{
	// Takes over the reference handed to om_archive_update_open_files and drops it on return.
	g_autoptr (OmWindow) window = OM_WINDOW (user_data);
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);

	if (!window->priv->disposed)
		_archive_operation_completed (window, OM_ACTION_UPDATING_FILES, error);
}

gboolean
om_window_update_files (OmWindow *window,
			GList    *open_file_list)
{
	g_return_val_if_fail (window != NULL, FALSE);

	OmWindowPrivate *priv = window->priv;
	if ((priv->activity_ref > 0) || (window->archive == nullptr) || window->archive->read_only || (open_file_list == nullptr))
		return FALSE;

	window->archive->files_to_add_size = 0;

	GList *file_list = nullptr;
	GList *dir_list = nullptr;
	for (GList *scan = open_file_list; scan != nullptr; scan = scan->next) {
		auto ofile = static_cast<OpenFile *> (scan->data);
		// The two lists run in parallel: the n-th folder belongs to the n-th file. Both are built
		// and reversed in the same way to keep the pairs together.
		file_list = g_list_prepend (file_list, g_object_ref (ofile->extracted_file));
		dir_list = g_list_prepend (dir_list, g_object_ref (ofile->temp_dir));
	}
	file_list = g_list_reverse (file_list);
	dir_list = g_list_reverse (dir_list);

	_archive_operation_started (window, OM_ACTION_UPDATING_FILES);
	om_archive_update_open_files (window->archive,
				      file_list,
				      dir_list,
				      priv->password,
				      priv->encrypt_header,
				      priv->compression,
				      priv->volume_size,
				      priv->cancellable,
				      update_files_ready_cb,
				      g_object_ref (window));

	_g_object_list_unref (file_list);
	_g_object_list_unref (dir_list);
	// TRUE means that the update has started; its outcome arrives in update_files_ready_cb.
	return TRUE;
}

void
om_window_update_dialog_closed (OmWindow *window)
{
	// Forgets the dialog without destroying it, so the next change to a watched copy makes a new
	// one.
	window->priv->update_dialog = nullptr;
}
