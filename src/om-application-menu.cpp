/*
 * Defines the application-wide actions and keeps two of them, the sidebar and the list mode, in
 * step with the settings. One of the two initialize functions adds the actions, installs
 * accelerators or a menu bar, and then calls link_settings, which needs the actions to exist. A
 * user's change goes from the action to the settings; a change in the settings comes back through
 * "changed" signals that update the action's state. The open action shows a dialog that stays
 * until an archive has loaded or the user closes it.
 */
#include "om-application-menu.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-application.h"
#include "om-enum-types.h"
#include "om-init.h"
#include "om-window.h"
#include "om-window-actions-callbacks.h"

/* The application's window list is ordered by focus, so its first window is
 * the one an application action applies to. */
static OmWindow *
get_current_window (gpointer application)
{
	// NULL when there is no window or the active one is of another type, so callers must allow for
	// it.
	GtkWindow *window = gtk_application_get_active_window (GTK_APPLICATION (application));
	return OM_IS_WINDOW (window) ? OM_WINDOW (window) : nullptr;
}

static GSettings *
get_settings (gpointer    application,
	      const char *schema)
{
	// The callers here do not unref the result, and link_settings leaves handlers connected to it,
	// so the object has to live on after the call.
	return om_application_get_settings (GTK_APPLICATION (application), schema);
}

static GSimpleAction *
lookup_action (gpointer    application,
	       const char *name)
{
	// The name must be one that add_actions has registered, because the callers use the result
	// without a check.
	return G_SIMPLE_ACTION (g_action_map_lookup_action (G_ACTION_MAP (application), name));
}

/* The sidebar shows folders, so it has a meaning only while browsing them. */
static void
update_sensitivity (gpointer application)
{
	// Reads the action's state, not the setting, so the state must be up to date before this is
	// called.
	g_autoptr (GVariant) list_mode = g_action_get_state (G_ACTION (lookup_action (application, "list-mode")));
	g_simple_action_set_enabled (lookup_action (application, "view-sidebar"),
				     g_strcmp0 (g_variant_get_string (list_mode, nullptr), "as-dir") == 0);
}

/* Open */

static void
open_dialog_archive_loaded_cb (OmWindow *target,
			       gboolean  success,
			       gpointer  user_data)
{
	GtkWidget *dialog = GTK_WIDGET (user_data);

	if (success) {
		// A failed attempt leaves its handler connected, and another choice for the same window
		// adds a second one. Removing all of them at the first success keeps the dialog from being
		// destroyed twice.
		g_signal_handlers_disconnect_by_data (target, dialog);
		_gtk_file_chooser_dialog_destroy (dialog);
		return;
	}

	/* A window made for this archive alone goes away with its error; the
	 * dialog stays for another choice. */
	if (target != g_object_get_data (G_OBJECT (dialog), "om_window"))
		om_window_destroy_with_error_dialog (target);
}

static void
open_dialog_response_cb (GtkDialog *dialog,
			 int        response,
			 gpointer)
{
	if (response == GTK_RESPONSE_CANCEL || response == GTK_RESPONSE_DELETE_EVENT) {
		_gtk_file_chooser_dialog_destroy (GTK_WIDGET (dialog));
		return;
	}

	// With an archive chosen, the dialog is not closed here: it waits for "archive-loaded", so
	// that after a failure the user can choose again.
	auto window = static_cast<OmWindow *> (g_object_get_data (G_OBJECT (dialog), "om_window"));
	g_autoptr (GFile) file = gtk_file_chooser_get_file (GTK_FILE_CHOOSER (dialog));
	if (window == nullptr || file == nullptr)
		return;

	// A window that already shows an archive is left alone and a new one is made; an empty window
	// is used itself.
	OmWindow *target = om_window_archive_is_present (window) ? OM_WINDOW (om_window_new ()) : window;
	/* Tied to the dialog: a dialog closed before the archive has loaded
	 * must not be called back. */
	g_signal_connect_object (target, "archive-loaded", G_CALLBACK (open_dialog_archive_loaded_cb), dialog, G_CONNECT_DEFAULT);
	// Started after the handler is connected, so that a result reported during this call is not
	// missed.
	om_window_archive_open (target, file, GTK_WINDOW (dialog));
}

static void
show_open_dialog (OmWindow *window)
{
	// Shown without waiting for an answer; open_dialog_response_cb handles it later.
	GtkWidget *dialog = gtk_file_chooser_dialog_new (C_("Window title", "Open"),
							 GTK_WINDOW (window),
							 GTK_FILE_CHOOSER_ACTION_OPEN,
							 _("_Cancel"), GTK_RESPONSE_CANCEL,
							 _("_Open"), GTK_RESPONSE_OK,
							 nullptr);
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	// Lets the user choose files on remote locations too, which is why the choice is read as a
	// GFile and not as a path.
	gtk_file_chooser_set_local_only (GTK_FILE_CHOOSER (dialog), FALSE);
	gtk_file_chooser_set_current_folder_file (GTK_FILE_CHOOSER (dialog), om_window_get_open_default_dir (window), nullptr);
	_gtk_dialog_add_to_window_group (GTK_DIALOG (dialog));
	gtk_window_set_modal (GTK_WINDOW (dialog), TRUE);

	GtkFileFilter *archives = gtk_file_filter_new ();
	gtk_file_filter_set_name (archives, _("All archives"));
	// open_type holds indexes into mime_type_desc and ends with -1.
	for (int i = 0; open_type[i] != -1; i++)
		gtk_file_filter_add_mime_type (archives, mime_type_desc[open_type[i]].mime_type);
	gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (dialog), archives);
	gtk_file_chooser_set_filter (GTK_FILE_CHOOSER (dialog), archives);

	GtkFileFilter *all_files = gtk_file_filter_new ();
	gtk_file_filter_set_name (all_files, _("All files"));
	gtk_file_filter_add_pattern (all_files, "*");
	gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (dialog), all_files);

	// Stored without a reference. The response handler reads it back, and the load handler
	// compares it with the target to tell a window made for the archive from the one that opened
	// the dialog.
	g_object_set_data (G_OBJECT (dialog), "om_window", window);
	g_signal_connect (dialog, "response", G_CALLBACK (open_dialog_response_cb), nullptr);
	gtk_widget_show (dialog);
}

/* Actions */

static void
activate_new (GSimpleAction *action, GVariant *parameter, gpointer application)
{
	OmWindow *window = get_current_window (application);
	// The window takes the place of the application as the callback's data.
	if (window != nullptr)
		om_window_activate_new (action, parameter, window);
}

static void
activate_open (GSimpleAction *, GVariant *, gpointer application)
{
	OmWindow *window = get_current_window (application);
	if (window != nullptr)
		show_open_dialog (window);
}

static void
change_view_sidebar_state (GSimpleAction *action, GVariant *value, gpointer application)
{
	// With a change-state handler of its own, GSimpleAction does not store the new state, so it is
	// done here. Writing the setting calls update_view_sidebar_state, which sets the state
	// directly and does not come back here, so there is no loop.
	g_simple_action_set_state (action, value);
	g_settings_set_boolean (get_settings (application, "org.tenvo.Ombrix.UI"), "view-sidebar", g_variant_get_boolean (value));
}

static void
activate_list_mode (GSimpleAction *action, GVariant *parameter, gpointer application)
{
	/* The parameter may come from another process over the bus. */
	GEnumValue *mode = _g_enum_type_get_value_by_nick (OM_TYPE_WINDOW_LIST_MODE, g_variant_get_string (parameter, nullptr));
	// An unknown name leaves both the state and the settings as they were.
	if (mode == nullptr)
		return;

	g_simple_action_set_state (action, parameter);
	GSettings *settings = get_settings (application, "org.tenvo.Ombrix.Listing");
	g_settings_set_enum (settings, "list-mode", mode->value);
	// Paths are shown in the flat list, where entries of different folders stand together, and
	// hidden in the other modes.
	g_settings_set_boolean (settings, "show-path", mode->value == OM_WINDOW_LIST_MODE_FLAT);
	update_sensitivity (application);
}

static void
activate_help (GSimpleAction *, GVariant *, gpointer application)
{
	// Without a current window the dialog is given NULL as its parent.
	_gtk_show_help_dialog (GTK_WINDOW (get_current_window (application)), nullptr);
}

static void
activate_about (GSimpleAction *, GVariant *, gpointer application)
{
	static const char *authors[] = { "The Cofferon authors", nullptr };
	static const char *documenters[] = { "The Cofferon authors", nullptr };

	gtk_show_about_dialog (GTK_WINDOW (get_current_window (application)),
			       "version", PACKAGE_VERSION,
			       "copyright", _("Copyright © The Cofferon authors"),
			       "comments", _("Create and modify archives"),
			       "authors", authors,
			       "documenters", documenters,
			       "translator-credits", _("translator-credits"),
			       "logo-icon-name", "org.tenvo.Cofferon",
			       "license-type", GTK_LICENSE_GPL_2_0,
			       "wrap-license", TRUE,
			       nullptr);
}

/* Each window closes as its close button would: a busy window stays, and
 * the application ends with its last window. */
static void
activate_quit (GSimpleAction *, GVariant *, gpointer application)
{
	// A window that closes leaves the application's own list, so the loop walks a copy of it.
	GList *windows = g_list_copy (gtk_application_get_windows (GTK_APPLICATION (application)));
	for (GList *scan = windows; scan != nullptr; scan = scan->next) {
		if (OM_IS_WINDOW (scan->data))
			om_window_close (OM_WINDOW (scan->data));
	}
	g_list_free (windows);
}

// The quoted states are GVariant text and hold until link_settings reads the settings.
// "view-sidebar" takes no parameter and flips a boolean; "list-mode" takes a string of the same
// type as its state, which lets menu items act as a radio group.
static constexpr GActionEntry app_entries[] = {
	{ "new", activate_new, nullptr, nullptr, nullptr, {} },
	{ "open", activate_open, nullptr, nullptr, nullptr, {} },
	{ "view-sidebar", toggle_action_activated, nullptr, "true", change_view_sidebar_state, {} },
	{ "list-mode", activate_list_mode, "s", "'as-dir'", nullptr, {} },
	{ "help", activate_help, nullptr, nullptr, nullptr, {} },
	{ "about", activate_about, nullptr, nullptr, nullptr, {} },
	{ "quit", activate_quit, nullptr, nullptr, nullptr, {} },
};

// "app." is the prefix under which GTK finds the actions of the application.
static constexpr OmAccelerator app_accelerators[] = {
	{ "app.new", "<Control>n" },
	{ "app.open", "<Control>o" },
	{ "app.help", "F1" },
	{ "app.quit", "<Control>q" },
};

/* Settings */

static void
update_view_sidebar_state (gpointer application)
{
	// Setting the state directly does not call change_view_sidebar_state, so a value read from the
	// settings is not written back.
	g_simple_action_set_state (lookup_action (application, "view-sidebar"),
				   g_variant_new_boolean (g_settings_get_boolean (get_settings (application, "org.tenvo.Ombrix.UI"), "view-sidebar")));
}

static void
update_list_mode_state (gpointer application)
{
	// The setting holds a number and the action the matching nick, such as "as-dir". A number
	// without a nick leaves the state alone.
	GEnumValue *mode = _g_enum_type_get_value (OM_TYPE_WINDOW_LIST_MODE,
						   g_settings_get_enum (get_settings (application, "org.tenvo.Ombrix.Listing"), "list-mode"));
	if (mode != nullptr)
		g_simple_action_set_state (lookup_action (application, "list-mode"), g_variant_new_string (mode->value_nick));
}

/* The actions follow the settings, whichever window or program changes them. */
static void
link_settings (GApplication *application)
{
	// The states are loaded first, since "changed" reports later changes only. update_sensitivity
	// comes last because it reads the "list-mode" state set just before it.
	update_view_sidebar_state (application);
	update_list_mode_state (application);
	update_sensitivity (application);

	// The swapped connection passes the application as the first argument, so the lambda needs no
	// others. The plus sign turns it into the plain function pointer that G_CALLBACK can cast.
	g_signal_connect_swapped (get_settings (application, "org.tenvo.Ombrix.UI"),
				  "changed::view-sidebar",
				  G_CALLBACK (+[] (gpointer app) {
					  update_view_sidebar_state (app);
					  update_sensitivity (app);
				  }),
				  application);
	g_signal_connect_swapped (get_settings (application, "org.tenvo.Ombrix.Listing"),
				  "changed::list-mode",
				  G_CALLBACK (+[] (gpointer app) {
					  // The state must change before the sensitivity, which is worked out from it.
					  update_list_mode_state (app);
					  update_sensitivity (app);
				  }),
				  application);
}

static void
add_actions (GApplication *application)
{
	// The last argument becomes the user data of every handler in app_entries, which is how they
	// get the application.
	g_action_map_add_action_entries (G_ACTION_MAP (application), app_entries, G_N_ELEMENTS (app_entries), application);
}

void
initialize_app_menu (GApplication *application)
{
	// The actions must come first: link_settings looks them up by name.
	add_actions (application);
	_gtk_application_add_accelerators (GTK_APPLICATION (application), app_accelerators, G_N_ELEMENTS (app_accelerators));
	link_settings (application);
}

void
initialize_app_menubar (GApplication *application)
{
	add_actions (application);

	g_autoptr (GtkBuilder) builder = _gtk_builder_new_from_resource ("app-menubar.ui");
	// The builder owns the menu model and is freed at the end of this function; the application
	// keeps its own reference to the menu.
	gtk_application_set_menubar (GTK_APPLICATION (application), G_MENU_MODEL (gtk_builder_get_object (builder, "app-menubar")));

	link_settings (application);
}
