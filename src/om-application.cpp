#include "om-application.h"

#include <cstdlib>
#include <glib/gi18n.h>
#include <libnotify/notify.h>
#include "glib-utils.h"
#include "om-application-menu.h"
#include "om-application-service.h"
#include "om-init.h"
#include "om-window.h"

struct _OmApplication {
	GtkApplication  parent_instance;
	GDBusNodeInfo  *introspection_data;  /* of the session-bus service */
	guint           owner_id;            /* of its bus name, 0 when never requested */
	GSettings      *listing_settings;
	GSettings      *ui_settings;
};

G_DEFINE_TYPE (OmApplication, om_application, GTK_TYPE_APPLICATION)

/* Command-line options.  Names stay in the file-name encoding: a name that
 * is not valid text in the locale still names a file. */

static char     **remaining_args;
static char      *arg_add_to;
static gboolean   arg_add;
static char      *arg_extract_to;
static gboolean   arg_extract;
static gboolean   arg_extract_here;
static char      *arg_default_dir;
static gboolean   arg_force;
static gboolean   arg_notify;
static gboolean   arg_service;
static gboolean   arg_version;

static constexpr GOptionEntry options[] = {
	{ "add-to", 'a', 0, G_OPTION_ARG_FILENAME, &arg_add_to,
	  N_("Add files to the specified archive and quit the program"),
	  N_("ARCHIVE") },

	{ "add", 'd', 0, G_OPTION_ARG_NONE, &arg_add,
	  N_("Add files asking the name of the archive and quit the program"),
	  nullptr },

	{ "extract-to", 'e', 0, G_OPTION_ARG_FILENAME, &arg_extract_to,
	  N_("Extract archives to the specified folder and quit the program"),
	  N_("FOLDER") },

	{ "extract", 'f', 0, G_OPTION_ARG_NONE, &arg_extract,
	  N_("Extract archives asking the destination folder and quit the program"),
	  nullptr },

	{ "extract-here", 'h', 0, G_OPTION_ARG_NONE, &arg_extract_here,
	  N_("Extract the contents of the archives in the archive folder and quit the program"),
	  nullptr },

	{ "default-dir", '\0', 0, G_OPTION_ARG_FILENAME, &arg_default_dir,
	  N_("Default folder to use for the “--add” and “--extract” commands"),
	  N_("FOLDER") },

	{ "force", '\0', 0, G_OPTION_ARG_NONE, &arg_force,
	  N_("Create destination folder without asking confirmation"),
	  nullptr },

	{ "notify", '\0', 0, G_OPTION_ARG_NONE, &arg_notify,
	  N_("Use the notification system to notify the operation completion"),
	  nullptr },

	{ "service", '\0', 0, G_OPTION_ARG_NONE, &arg_service,
	  N_("Start as a service"),
	  nullptr },

	{ "version", 'v', 0, G_OPTION_ARG_NONE, &arg_version,
	  N_("Show version"),
	  nullptr },

	{ G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &remaining_args,
	  nullptr,
	  nullptr },

	/* G_OPTION_ENTRY_NULL, which C++ rejects for its plain 0 in the enum field. */
	{}
};

/* The primary instance serves every later launch of the session: each command
 * line starts from the defaults, so that no option of one launch (--force,
 * --notify and --service included) carries over into the next. */
static void
reset_options (void)
{
	g_clear_pointer (&remaining_args, g_strfreev);
	g_clear_pointer (&arg_add_to, g_free);
	g_clear_pointer (&arg_extract_to, g_free);
	g_clear_pointer (&arg_default_dir, g_free);
	arg_add = FALSE;
	arg_extract = FALSE;
	arg_extract_here = FALSE;
	arg_force = FALSE;
	arg_notify = FALSE;
	arg_service = FALSE;
	arg_version = FALSE;
}

/* The launching process parses with the toolkit's options and --help; the
 * primary instance must neither print help nor exit for a forwarded line. */
static GOptionContext *
om_option_context_new (gboolean launching_process)
{
	GOptionContext *context = g_option_context_new (N_("— Create and modify an archive"));
	g_option_context_set_translation_domain (context, GETTEXT_PACKAGE);
	g_option_context_add_main_entries (context, options, GETTEXT_PACKAGE);
	g_option_context_set_ignore_unknown_options (context, TRUE);
	if (launching_process)
		/* No display yet: --version and bad options are answered without one. */
		g_option_context_add_group (context, gtk_get_option_group (FALSE));
	else
		g_option_context_set_help_enabled (context, FALSE);
	return context;
}

static gboolean
parse_options (GOptionContext  *context,
	       char          ***argv)
{
	reset_options ();
	g_autoptr (GError) error = nullptr;
	if (g_option_context_parse_strv (context, argv, &error))
		return TRUE;
	g_critical ("Failed to parse arguments: %s", error->message);
	reset_options ();
	return FALSE;
}

/* Windows for the command line */

static OmWindow *
batch_window_new (GFile *default_dir)
{
	OmWindow *window = OM_WINDOW (om_window_new ());
	if (default_dir != nullptr)
		om_window_set_default_dir (window, default_dir, TRUE);
	om_window_set_notify (window, arg_notify);
	return window;
}

static GFile *
file_for_option (GApplicationCommandLine *command_line,
		 const char              *arg)
{
	return (arg != nullptr) ? g_application_command_line_create_file_for_arg (command_line, arg) : nullptr;
}

static void
add_files (GApplicationCommandLine *command_line,
	   GFile                   *archive,
	   GFile                   *default_dir)
{
	OmWindow *window = batch_window_new (default_dir);

	GList *file_list = nullptr;
	for (char **name = remaining_args; *name != nullptr; name++)
		file_list = g_list_prepend (file_list, g_application_command_line_create_file_for_arg (command_line, *name));
	file_list = g_list_reverse (file_list);

	om_window_batch_new (window, _("Compress"));
	om_window_batch__add_files (window, archive, file_list);
	if (! arg_notify)
		om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
	om_window_batch_start (window);

	_g_object_list_unref (file_list);
}

static void
extract_archives (GApplicationCommandLine *command_line,
		  GFile                   *destination,
		  GFile                   *default_dir)
{
	OmWindow *window = batch_window_new (default_dir);

	om_window_batch_new (window, C_("Window title", "Extract archive"));
	for (char **name = remaining_args; *name != nullptr; name++) {
		g_autoptr (GFile) archive = g_application_command_line_create_file_for_arg (command_line, *name);
		const gboolean last_archive = (name[1] == nullptr);
		const gboolean ask_to_open_destination = arg_notify && last_archive;

		if (arg_extract_here)
			om_window_batch__extract_here (window, archive, ask_to_open_destination);
		else
			om_window_batch__extract (window, archive, destination, ask_to_open_destination);
	}
	if (! arg_notify)
		om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
	om_window_batch_start (window);
}

static void
open_archives (GApplicationCommandLine *command_line)
{
	for (char **name = remaining_args; *name != nullptr; name++) {
		g_autoptr (GFile) file = g_application_command_line_create_file_for_arg (command_line, *name);
		GtkWidget *window = om_window_new ();
		gtk_widget_show (window);
		om_window_archive_open (OM_WINDOW (window), file, GTK_WINDOW (window));
	}
}

static void
handle_options (GApplicationCommandLine *command_line)
{
	if (remaining_args == nullptr) {
		if (! arg_service)
			gtk_widget_show (om_window_new ());
		return;
	}

	g_autoptr (GFile) extraction_destination = file_for_option (command_line, arg_extract_to);
	g_autoptr (GFile) add_to_archive = file_for_option (command_line, arg_add_to);
	g_autoptr (GFile) default_dir = file_for_option (command_line, arg_default_dir);

	if (add_to_archive != nullptr || arg_add)
		add_files (command_line, add_to_archive, default_dir);
	else if (extraction_destination != nullptr || arg_extract || arg_extract_here)
		extract_archives (command_line, extraction_destination, default_dir);
	else
		open_archives (command_line);
}

/* Application */

static void
om_application_finalize (GObject *object)
{
	OmApplication *self = OM_APPLICATION (object);

	g_clear_pointer (&self->introspection_data, g_dbus_node_info_unref);
	if (self->owner_id != 0)
		g_bus_unown_name (self->owner_id);
	g_clear_object (&self->listing_settings);
	g_clear_object (&self->ui_settings);
	release_data ();
	if (notify_is_initted ())
		notify_uninit ();

	G_OBJECT_CLASS (om_application_parent_class)->finalize (object);
}

static void
om_application_startup (GApplication *application)
{
	G_APPLICATION_CLASS (om_application_parent_class)->startup (application);

	g_set_application_name (_("Cofferon"));
	gtk_window_set_default_icon_name ("ombrix");

	if (! notify_init (g_get_application_name ()))
		g_warning ("Cannot initialize notification system.");

	OmApplication *self = OM_APPLICATION (application);
	om_application_register_service (application, &self->introspection_data, &self->owner_id);

	initialize_data ();

	gboolean shell_shows_menubar = FALSE;
	g_object_get (gtk_settings_get_default (), "gtk-shell-shows-menubar", &shell_shows_menubar, nullptr);
	if (shell_shows_menubar)
		initialize_app_menubar (application);
	else
		initialize_app_menu (application);
}

static void
om_application_activate (GApplication *application)
{
	for (GList *scan = gtk_application_get_windows (GTK_APPLICATION (application)); scan != nullptr; scan = scan->next) {
		auto window = static_cast<GtkWidget *> (scan->data);
		if (OM_IS_WINDOW (window) && ! om_window_is_batch_mode (OM_WINDOW (window)))
			gtk_widget_show (window);
	}
	gdk_notify_startup_complete ();
}

static int
om_application_command_line (GApplication            *application,
			     GApplicationCommandLine *command_line)
{
	g_auto (GStrv) argv = g_application_command_line_get_arguments (command_line, nullptr);
	g_autoptr (GOptionContext) context = om_option_context_new (FALSE);
	if (! parse_options (context, &argv))
		return EXIT_FAILURE;

	/* Read by the windows when they extract, after this line has been
	 * handled; so it holds until the next launch sets it again. */
	ForceDirectoryCreation = arg_force;

	handle_options (command_line);
	if (! arg_service)
		om_application_end_service_wait (application);

	gdk_notify_startup_complete ();
	reset_options ();
	return EXIT_SUCCESS;
}

static gboolean
om_application_local_command_line (GApplication   *,
				   char         ***arguments,
				   int            *exit_status)
{
	g_auto (GStrv) argv = g_strdupv (*arguments);
	*exit_status = EXIT_SUCCESS;

	g_autoptr (GOptionContext) context = om_option_context_new (TRUE);
	if (! parse_options (context, &argv)) {
		*exit_status = EXIT_FAILURE;
		return TRUE;
	}

	const gboolean version = arg_version;
	reset_options ();
	if (version) {
		g_print ("ombrix " PACKAGE_VERSION ", %s\n",
			 _("Copyright © The Cofferon authors. Free software under the GNU GPL, version 2 or later."));
		return TRUE;
	}

	return FALSE;
}

static void
om_application_class_init (OmApplicationClass *klass)
{
	GObjectClass *object_class = G_OBJECT_CLASS (klass);
	object_class->finalize = om_application_finalize;

	GApplicationClass *application_class = G_APPLICATION_CLASS (klass);
	application_class->startup = om_application_startup;
	application_class->activate = om_application_activate;
	application_class->command_line = om_application_command_line;
	application_class->local_command_line = om_application_local_command_line;
}

static void
om_application_init (OmApplication *self)
{
	self->listing_settings = g_settings_new ("org.tenvo.Ombrix.Listing");
	self->ui_settings = g_settings_new ("org.tenvo.Ombrix.UI");
}

GtkApplication *
om_application_new (void)
{
	return GTK_APPLICATION (g_object_new (OM_TYPE_APPLICATION,
					      "application-id", "org.tenvo.Ombrix",
					      "flags", G_APPLICATION_HANDLES_COMMAND_LINE,
					      nullptr));
}

GSettings *
om_application_get_settings (GtkApplication *app,
			     const char     *schema)
{
	g_return_val_if_fail (OM_IS_APPLICATION (app), nullptr);

	OmApplication *self = OM_APPLICATION (app);
	if (g_strcmp0 (schema, "org.tenvo.Ombrix.Listing") == 0)
		return self->listing_settings;
	if (g_strcmp0 (schema, "org.tenvo.Ombrix.UI") == 0)
		return self->ui_settings;
	return nullptr;
}
