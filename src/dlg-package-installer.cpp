/*
 * Offers to install the programs that an archive type needs and has PackageKit do it if the user
 * agrees. The first bytes and the name of the file give its type and backend, the backend names
 * its packages, a question follows, and the names then go over the session bus. One InstallerData
 * passes from callback to callback, and the step that ends the request frees it. Reading, asking
 * and installing are asynchronous, so the window may be destroyed meanwhile: it stays referenced,
 * and window_destroyed tells the later steps not to report to it. On success the window resumes
 * its batch or repeats its action.
 */
#include "dlg-package-installer.h"

#include <array>
#include <cstring>
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include "gio-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-archive.h"
#include "om-error.h"
#include "om-init.h"

namespace {

/* Enough for every magic number the detection knows. */
constexpr gsize SNIFF_BUFFER_SIZE = 32;

// A key file: in this group the key is a backend's package name and the value is the
// distribution's.
constexpr char PACKAGE_MATCH_FILE[] = "packages.match";
constexpr char PACKAGE_MATCH_GROUP[] = "Package Matches";

constexpr char PACKAGEKIT_NAME[] = "org.freedesktop.PackageKit";
constexpr char PACKAGEKIT_PATH[] = "/org/freedesktop/PackageKit";
constexpr char PACKAGEKIT_INTERFACE[] = "org.freedesktop.PackageKit.Modify";
constexpr char PACKAGEKIT_METHOD[] = "InstallPackageNames";
constexpr char PACKAGEKIT_OPTIONS[] = "hide-confirm-search,hide-finished,hide-warning";
/* Part of the message of the error the installer returns when its user
 * cancelled. */
constexpr char PACKAGEKIT_CANCELLED[] = "org.freedesktop.Packagekit.Modify.Cancelled";

/* One request, from the call to its end. */
struct InstallerData {
	OmWindow     *window;       /* referenced */
	OmAction      action;
	GCancellable *cancellable;  /* referenced, may be NULL */
	const char   *packages;     /* owned by the backend class */
	GtkWidget    *question;     /* while it is shown */
	// 0 once disconnected, so that clearing it again does nothing.
	gulong        window_destroy_id;
	bool          window_destroyed;
};

void
installer_data_free (InstallerData *idata)
{
	// Disconnected while the reference still keeps the window alive; otherwise a later destroy
	// would call window_destroyed_cb with freed data.
	g_clear_signal_handler (&idata->window_destroy_id, idata->window);
	g_object_unref (idata->window);
	g_clear_object (&idata->cancellable);
	g_free (idata);
}

void
set_watch_cursor (OmWindow *window,
		  bool      busy)
{
	GdkWindow *gdk_window = gtk_widget_get_window (GTK_WIDGET (window));
	if (gdk_window == nullptr)
		return;
	// A NULL cursor gives the window its parent's cursor back.
	g_autoptr (GdkCursor) cursor = busy ? gdk_cursor_new_for_display (gdk_window_get_display (gdk_window), GDK_WATCH) : nullptr;
	gdk_window_set_cursor (gdk_window, cursor);
}

/* The window's X11 id, 0 when it has no native X11 window (hidden, or on
 * another display server). */
guint32
get_native_window_id (OmWindow *window)
{
#ifdef GDK_WINDOWING_X11
	GdkWindow *gdk_window = gtk_widget_get_window (GTK_WIDGET (window));
	if ((gdk_window != nullptr) && GDK_IS_X11_WINDOW (gdk_window))
		return static_cast<guint32> (gdk_x11_window_get_xid (gdk_window));
#endif
	return 0;
}

// Ends the request and frees idata, so a caller must return without using it again. On success the
// capabilities are refreshed before the batch resumes or the action is repeated, so that the new
// programs count by then.
void
package_installer_terminated (InstallerData *idata,
			      OmErrorType    error_type,
			      const char    *error_message)
{
	OmWindow *window = idata->window;

	/* Programs may have been installed even for a window that is gone. */
	if (error_type == OM_ERROR_NONE)
		update_registered_archives_capabilities ();

	/* A destroyed window has nothing left to report to or to repeat. */
	if (!idata->window_destroyed) {
		set_watch_cursor (window, false);
		if (error_type != OM_ERROR_NONE)
			om_window_batch_stop_with_error (window, idata->action, error_type, (error_message != nullptr) ? error_message : "");
		else if (om_window_is_batch_mode (window))
			om_window_batch_resume (window);
		else
			om_window_restart_current_action (window);
	}

	installer_data_free (idata);
}

void
package_installer_failed (InstallerData *idata,
			  const GError  *error)
{
	g_autofree char *message = g_strdup_printf ("%s\n%s", _("There was an internal error trying to search for applications:"), error->message);
	package_installer_terminated (idata, OM_ERROR_GENERIC, message);
}

/* Where the package-name file is read from. */
char *
get_package_match_file_path ()
{
	const char *folder = g_getenv ("OMBRIX_DATADIR");
	if ((folder == nullptr) || (*folder == '\0'))
		folder = OM_DATADIR;
	return g_build_filename (folder, PACKAGE_MATCH_FILE, nullptr);
}

/* The comma-separated names of the backend as this distribution names them:
 * one name for each, the backend's own where the file has no other. */
GStrv
get_distribution_package_names (const char *packages)
{
	g_autoptr (GKeyFile) key_file = g_key_file_new ();
	g_autofree char *path = get_package_match_file_path ();
	// A missing or unreadable file is no failure: the backend's names are then used as they are.
	const bool have_matches = g_key_file_load_from_file (key_file, path, G_KEY_FILE_NONE, nullptr);

	g_auto (GStrv) names = g_strsplit (packages, ",", -1);
	g_autoptr (GStrvBuilder) builder = g_strv_builder_new ();
	// With packages “one,two” and a file holding “one=uno”, “one” finds “uno” and “two” finds
	// nothing, so the result is “uno”, “two”. The order is kept.
	for (char **name = names; *name != nullptr; name++) {
		g_autofree char *match = have_matches ? g_key_file_get_string (key_file, PACKAGE_MATCH_GROUP, *name, nullptr) : nullptr;
		if (match != nullptr)
			g_strstrip (match);
		// A value of blanks is empty once stripped and falls back to the backend's name. The
		// builder copies the string, so match can be freed at the end of the round.
		g_strv_builder_add (builder, ((match != nullptr) && (*match != '\0')) ? match : *name);
	}
	return g_strv_builder_end (builder);
}

void
install_packages_ready_cb (GObject      *source_object,
			   GAsyncResult *result,
			   gpointer      user_data)
{
	auto idata = static_cast<InstallerData *> (user_data);
	g_autoptr (GError) error = nullptr;
	g_autoptr (GVariant) values = g_dbus_proxy_call_finish (G_DBUS_PROXY (source_object), result, &error);

	// A reply means success. Cancelling shows up in two ways: as G_IO_ERROR_CANCELLED when idata's
	// cancellable was triggered, and as a remote error when the user cancelled in the installer.
	// GDBus puts the name of an unregistered remote error in its message, hence the search in the
	// text.
	if (values != nullptr)
		package_installer_terminated (idata, OM_ERROR_NONE, nullptr);
	else if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
		 || (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_DBUS_ERROR)
		     && (strstr (error->message, PACKAGEKIT_CANCELLED) != nullptr)))
	{
		package_installer_terminated (idata, OM_ERROR_STOPPED, nullptr);
	}
	else
		package_installer_failed (idata, error);
}

void
install_packages (InstallerData *idata)
{
	g_autoptr (GError) error = nullptr;
	// Getting the bus and the proxy blocks; the installation itself does not.
	g_autoptr (GDBusConnection) connection = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);
	if (connection == nullptr) {
		package_installer_failed (idata, error);
		return;
	}

	// Set back in package_installer_terminated, which the failures below reach too.
	set_watch_cursor (idata->window, true);

	g_autoptr (GDBusProxy) proxy = g_dbus_proxy_new_sync (connection,
							      G_DBUS_PROXY_FLAGS_NONE,
							      nullptr,
							      PACKAGEKIT_NAME,
							      PACKAGEKIT_PATH,
							      PACKAGEKIT_INTERFACE,
							      nullptr,
							      &error);
	if (proxy == nullptr) {
		package_installer_failed (idata, error);
		return;
	}

	/* The names travel as a string array over the bus, never through a shell. */
	g_auto (GStrv) names = get_distribution_package_names (idata->packages);
	// In the signature, u is the window id, ^as the string array and s the options. g_variant_new
	// copies the strings, so names can go when this function returns. G_MAXINT32 as the timeout
	// sets no limit, since the installer may wait long for its user. idata now belongs to the
	// callback.
	g_dbus_proxy_call (proxy,
			   PACKAGEKIT_METHOD,
			   g_variant_new ("(u^ass)", get_native_window_id (idata->window), names, PACKAGEKIT_OPTIONS),
			   G_DBUS_CALL_FLAGS_NONE,
			   G_MAXINT32,
			   idata->cancellable,
			   install_packages_ready_cb,
			   idata);
}

/* Destroyed without an answer, with the window: the request just ends. */
void
question_destroyed_cb (GtkWidget     *,
		       InstallerData *idata)
{
	idata->question = nullptr;
	installer_data_free (idata);
}

void
question_response_cb (GtkDialog     *dialog,
		      int            response_id,
		      InstallerData *idata)
{
	// Must come before the destroy below, which would otherwise free idata while it is still
	// needed.
	g_signal_handlers_disconnect_by_func (dialog, (gpointer) question_destroyed_cb, idata);
	idata->question = nullptr;
	gtk_widget_destroy (GTK_WIDGET (dialog));

	if (response_id == GTK_RESPONSE_YES) {
		install_packages (idata);
		return;
	}

	/* Declined: nothing is reported. */
	if (!idata->window_destroyed)
		om_window_batch_stop (idata->window);
	installer_data_free (idata);
}

void
window_destroyed_cb (GtkWidget     *,
		     InstallerData *idata)
{
	// While the file is being read or the installer runs, setting the flag is enough: the pending
	// callback frees idata later.
	idata->window_destroyed = true;
	/* Destroying the window drops its handlers. */
	g_clear_signal_handler (&idata->window_destroy_id, idata->window);
	// Must stay last: destroying the question runs question_destroyed_cb, which frees idata.
	if (idata->question != nullptr)
		gtk_widget_destroy (idata->question);
}

void
ask_to_search (InstallerData *idata,
	       const char    *mime_type)
{
	OmWindow *window = idata->window;
	/* A hidden batch window: the question stands on its own. */
	const bool has_parent = gtk_widget_get_realized (GTK_WIDGET (window));

	g_autofree char *description = g_content_type_get_description (mime_type);
	g_autofree char *secondary = g_strdup_printf (_("There is no command installed for %s files.\nDo you want to search for a command to open this file?"), description);
	GtkWidget *dialog = _gtk_message_dialog_new (has_parent ? GTK_WINDOW (window) : nullptr,
						     has_parent ? static_cast<GtkDialogFlags> (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT) : static_cast<GtkDialogFlags> (0),
						     _("Could not open this file type"),
						     secondary,
						     _("_Cancel"), GTK_RESPONSE_NO,
						     _("_Search Command"), GTK_RESPONSE_YES,
						     nullptr);
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_YES);
	// With no parent to show what the question is about, the batch title says it.
	if (!has_parent)
		gtk_window_set_title (GTK_WINDOW (dialog), om_window_batch_get_title (window));

	idata->question = dialog;
	// From here the question's handlers look after idata; a response removes the destroy handler,
	// so the two do not both free it.
	g_signal_connect (dialog, "destroy", G_CALLBACK (question_destroyed_cb), idata);
	g_signal_connect (dialog, "response", G_CALLBACK (question_response_cb), idata);
	gtk_widget_show (dialog);
}

/* The type as the registry names it and the backend that would handle it
 * once its programs are installed, trying what the content tells first and
 * then the name, as loading does. */
const char *
find_archive_type (GFile      *file,
		   const char *buffer,
		   gsize       buffer_size,
		   GType      *archive_type)
{
	g_autofree char *uri = g_file_get_uri (file);
	gboolean uncertain = FALSE;
	g_autofree char *content_type = g_content_type_guess (uri, reinterpret_cast<const guchar *> (buffer), buffer_size, &uncertain);

	const std::array<const char *, 3> candidates = {
		uncertain ? nullptr : get_registry_mime_type (content_type),
		(buffer != nullptr) ? _g_mime_type_get_from_content (buffer, buffer_size) : nullptr,
		_g_mime_type_get_from_filename (file),
	};
	for (const char *mime_type : candidates) {
		// For example, an uncertain guess makes the first candidate NULL, which is skipped. If the
		// content then gives a type that no backend can write but one can read, that type and
		// backend are returned and the name is not considered.
		if (mime_type == nullptr)
			continue;
		*archive_type = get_preferred_archive_for_mime_type (mime_type, OM_ARCHIVE_CAN_READ_WRITE);
		if (*archive_type == 0)
			*archive_type = get_preferred_archive_for_mime_type (mime_type, OM_ARCHIVE_CAN_READ);
		if (*archive_type != 0)
			return mime_type;
	}

	*archive_type = 0;
	return nullptr;
}

void
file_buffer_ready_cb (GObject      *source_object,
		      GAsyncResult *result,
		      gpointer      user_data)
{
	auto idata = static_cast<InstallerData *> (user_data);
	GFile *file = G_FILE (source_object);
	g_autofree char *buffer = nullptr;
	gsize buffer_size = 0;
	g_autoptr (GError) error = nullptr;

	if (!_g_file_load_buffer_finish (file, result, &buffer, &buffer_size, &error)) {
		if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
			package_installer_terminated (idata, OM_ERROR_STOPPED, nullptr);
		else
			package_installer_terminated (idata, OM_ERROR_GENERIC, error->message);
		return;
	}

	// 0 leaves packages NULL, and the request then ends as not supported, the same as for a
	// backend that names no packages.
	GType archive_type = 0;
	const char *mime_type = find_archive_type (file, buffer, buffer_size, &archive_type);
	if (archive_type != 0) {
		/* Asked of an instance made for this alone. */
		g_autoptr (OmArchive) archive = OM_ARCHIVE (g_object_new (archive_type, nullptr));
		// The string stays valid after this instance is gone, as it belongs to the class.
		idata->packages = om_archive_get_packages (archive, mime_type);
	}
	if ((idata->packages == nullptr) || (*idata->packages == '\0')) {
		package_installer_terminated (idata, OM_ERROR_GENERIC, _("Archive type not supported."));
		return;
	}

	ask_to_search (idata, mime_type);
}

} // namespace

void
dlg_package_installer (OmWindow     *window,
		       GFile        *file,
		       OmAction      action,
		       GCancellable *cancellable)
{
	g_return_if_fail (window != nullptr);
	g_return_if_fail (file != nullptr);

	auto idata = g_new0 (InstallerData, 1);
	// Keeps the object valid in the callbacks even after the window is destroyed.
	idata->window = OM_WINDOW (g_object_ref (window));
	idata->action = action;
	idata->cancellable = (cancellable != nullptr) ? G_CANCELLABLE (g_object_ref (cancellable)) : nullptr;
	idata->window_destroy_id = g_signal_connect (window, "destroy", G_CALLBACK (window_destroyed_cb), idata);

	// Asks for the first 32 bytes, not the whole archive, and hands idata to the callback.
	_g_file_load_buffer_async (file, SNIFF_BUFFER_SIZE, cancellable, file_buffer_ready_cb, idata);
}
