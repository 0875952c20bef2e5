/*
 * Takes a launch from its command line to windows and an exit status. The launching process parses
 * the arguments first, to answer bad options and the version by itself; otherwise GApplication
 * hands the full arguments to the primary instance, which parses them again and opens windows.
 * Adding or extracting runs in a batch window that holds the command-line object until the batch
 * ends, and so keeps a forwarded launch waiting for its status. A launch handled in its own
 * process cannot get the status that way, so the application object keeps it. Startup has to run
 * before windows are made, and happens in the primary instance alone.
 */
#include "om-application.h"

#include <array>
#include <glib/gi18n.h>
#include <libnotify/notify.h>
#include "glib-utils.h"
#include "om-application-menu.h"
#include "om-application-service.h"
#include "om-error.h"
#include "om-init.h"
#include "om-window.h"

// The settings exist from init on, in whatever process creates the object. The two service fields
// are filled at startup, so they stay zero in a process that only forwards its arguments or prints
// the version.
struct _OmApplication {
	GtkApplication  parent_instance;
	GDBusNodeInfo  *introspection_data;  /* of the session-bus service */
	guint           owner_id;            /* of its bus name, 0 when never requested */
	GSettings      *listing_settings;
	GSettings      *ui_settings;
	int             exit_status;         /* the worst of the batches this process launched itself */
};

G_DEFINE_TYPE (OmApplication, om_application, GTK_TYPE_APPLICATION)

/* Exit statuses of a launch. */
enum : int {
	// The values rise with severity, because launch_batch_finish keeps the larger of two with MAX.
	EXIT_STATUS_SUCCESS = 0,  /* every action of its batch succeeded */
	EXIT_STATUS_FAILURE = 1,  /* an action failed or was stopped */
	EXIT_STATUS_USAGE = 2,    /* bad options */
};

/* The options of one launch.  Each command line is parsed into a record of
 * its own, and what its batch needs later (--force, --notify) goes to the
 * batch's window: a later launch changes nothing of an earlier batch.
 * Names stay in the file-name encoding: a name that is not valid text in
 * the locale still names a file. */
struct LaunchOptions {
	// Stays null when no file is named, which handle_options checks before it calls the functions
	// that loop over the names without a test of their own.
	char     **remaining_args = nullptr;
	char      *arg_add_to = nullptr;
	gboolean   arg_add = FALSE;
	char      *arg_extract_to = nullptr;
	gboolean   arg_extract = FALSE;
	gboolean   arg_extract_here = FALSE;
	char      *arg_default_dir = nullptr;
	gboolean   arg_force = FALSE;
	gboolean   arg_notify = FALSE;
	gboolean   arg_service = FALSE;
	gboolean   arg_version = FALSE;

	LaunchOptions () = default;
	// The option parser writes into the fields by address and the destructor frees the strings, so
	// a copy would free the same strings twice.
	LaunchOptions (const LaunchOptions &) = delete;
	LaunchOptions &operator= (const LaunchOptions &) = delete;
	~LaunchOptions ()
	{
		g_strfreev (remaining_args);
		g_free (arg_add_to);
		g_free (arg_extract_to);
		g_free (arg_default_dir);
	}

	bool adding () const { return (arg_add_to != nullptr) || arg_add; }
	bool extracting () const { return (arg_extract_to != nullptr) || arg_extract || arg_extract_here; }
};

// The entries hold the addresses of the fields of o, so o must stay in place until parsing is
// done. The size counts ten named options, the remaining file names and the empty entry that ends
// the table: a new option needs a larger size and must stand before that last entry.
static std::array<GOptionEntry, 12>
option_entries (LaunchOptions &o)
{
	return { {
		{ "add-to", 'a', 0, G_OPTION_ARG_FILENAME, &o.arg_add_to,
		  N_("Add files to the specified archive and quit the program"),
		  N_("ARCHIVE") },

		{ "add", 'd', 0, G_OPTION_ARG_NONE, &o.arg_add,
		  N_("Add files asking the name of the archive and quit the program"),
		  nullptr },

		{ "extract-to", 'e', 0, G_OPTION_ARG_FILENAME, &o.arg_extract_to,
		  N_("Extract archives to the specified folder and quit the program"),
		  N_("FOLDER") },

		{ "extract", 'f', 0, G_OPTION_ARG_NONE, &o.arg_extract,
		  N_("Extract archives asking the destination folder and quit the program"),
		  nullptr },

		{ "extract-here", 'h', 0, G_OPTION_ARG_NONE, &o.arg_extract_here,
		  N_("Extract the contents of the archives in the archive folder and quit the program"),
		  nullptr },

		{ "default-dir", '\0', 0, G_OPTION_ARG_FILENAME, &o.arg_default_dir,
		  N_("Default folder to use for the “--add” and “--extract” commands"),
		  N_("FOLDER") },

		{ "force", '\0', 0, G_OPTION_ARG_NONE, &o.arg_force,
		  N_("Create destination folder without asking confirmation"),
		  nullptr },

		{ "notify", '\0', 0, G_OPTION_ARG_NONE, &o.arg_notify,
		  N_("Use the notification system to notify the operation completion"),
		  nullptr },

		{ "service", '\0', 0, G_OPTION_ARG_NONE, &o.arg_service,
		  N_("Start as a service"),
		  nullptr },

		{ "version", 'v', 0, G_OPTION_ARG_NONE, &o.arg_version,
		  N_("Show version"),
		  nullptr },

		{ G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &o.remaining_args,
		  nullptr,
		  nullptr },

		/* G_OPTION_ENTRY_NULL, which C++ rejects for its plain 0 in the enum field. */
		{},
	} };
}

/* Parses argv into options; FALSE for bad options, with the reason in
 * error.  The launching process parses with the toolkit's options and
 * --help; the primary instance must neither print help nor exit for a
 * forwarded line. */
static gboolean
parse_options (char          ***argv,
	       gboolean         launching_process,
	       LaunchOptions   &options,
	       GError         **error)
{
	const auto entries = option_entries (options);
	g_autoptr (GOptionContext) context = g_option_context_new (N_("— Create and modify an archive"));
	g_option_context_set_translation_domain (context, GETTEXT_PACKAGE);
	g_option_context_add_main_entries (context, entries.data (), GETTEXT_PACKAGE);
	// The primary instance does not know the toolkit's options, which are still in a forwarded
	// line; without this it would reject a launch that the launching process had accepted. The
	// price is that a mistyped option also passes the parser, hence the loop below.
	g_option_context_set_ignore_unknown_options (context, TRUE);
	if (launching_process) {
		g_option_context_set_description (context, _("Exit status:\n"
							     "  0  every action of the batch succeeded\n"
							     "  1  an action failed or was stopped\n"
							     "  2  bad usage"));
		/* No display yet: --version and bad options are answered without one. */
		g_option_context_add_group (context, gtk_get_option_group (FALSE));
	}
	else
		g_option_context_set_help_enabled (context, FALSE);

	// The strv variant frees the strings it takes out of argv, so argv must be an owned copy. What
	// it does not recognise stays in the array.
	if (! g_option_context_parse_strv (context, argv, error))
		return FALSE;

	/* Every option is known where the toolkit's are: what is left that
	 * reads as one would be a file the batch leaves out without a word. */
	if (launching_process && (options.adding () || options.extracting ())) {
		// File names, also those given after “--”, have moved to remaining_args by now. With “-a
		// x.zip --forse a.txt”, a.txt is a remaining name and “--forse” is still in argv, so the
		// launch fails instead of compressing with a setting ignored.
		for (char **arg = *argv + 1; *arg != nullptr; arg++) {
			if ((*arg)[0] == '-' && (*arg)[1] != '\0') {
				// The argument is in the file-name encoding, while an error message must be UTF-8.
				// The message text comes from GLib's own catalogue, hence its domain.
				g_autofree char *display_name = g_filename_display_name (*arg);
				g_set_error (error, G_OPTION_ERROR, G_OPTION_ERROR_UNKNOWN_OPTION,
					     g_dgettext ("glib20", "Unknown option %s"), display_name);
				return FALSE;
			}
		}
	}
	return TRUE;
}

/* A usage error, as command-line programs report one. */
static char *
usage_error_text (const GError *error)
{
	return g_strdup_printf ("%s: %s\n%s\n", g_get_prgname (), error->message,
				_("Names that begin with “-” go after “--”; “ombrix --help” lists the options."));
}

/* The batch of one command line: the launch waits for its end and gets its
 * exit status, also when it was forwarded from another process. */
typedef struct {
	// GApplication answers a forwarded launch when the last reference to this object goes, so
	// holding it is what makes the other process wait.
	GApplicationCommandLine *command_line;  /* NULL once answered */
	// Borrowed: launch_batch_free does not release it.
	OmApplication           *application;
} LaunchBatch;

static void
launch_batch_free (LaunchBatch *batch)
{
	g_clear_object (&batch->command_line);
	g_free (batch);
}

static void
launch_batch_finish (LaunchBatch *batch,
		     GError      *error)
{
	// Taking the pointer makes the first end count. After a success, “ready” reports status 0;
	// when the window is destroyed later, batch_destroy_cb arrives with a stop error, finds null
	// here and changes nothing. The reference is dropped on return, so the status has to be set
	// before that.
	g_autoptr (GApplicationCommandLine) command_line = g_steal_pointer (&batch->command_line);
	if (command_line == nullptr)
		return;

	/* The window has written why on the primary instance's standard error;
	 * a stop has no dialog, and a forwarded launch has a terminal of its own. */
	if ((error != nullptr)
	    && (g_error_matches (error, OM_ERROR, OM_ERROR_STOPPED) || g_application_command_line_get_is_remote (command_line)))
	{
		g_application_command_line_printerr (command_line, "%s: %s\n", g_get_prgname (), error->message);
	}

	const int status = (error == nullptr) ? EXIT_STATUS_SUCCESS : EXIT_STATUS_FAILURE;
	g_application_command_line_set_exit_status (command_line, status);
	// For a launch of this very process, GApplication has already taken the status that the
	// command-line handler returned, before the batch ended. The result is therefore kept in the
	// application, where batches ending with 0, 1 and 0 leave 1.
	if (!g_application_command_line_get_is_remote (command_line))
		batch->application->exit_status = MAX (batch->application->exit_status, status);
}

static void
batch_ready_cb (OmWindow    *,
		GError      *error,
		LaunchBatch *batch)
{
	launch_batch_finish (batch, error);
}

/* Gone without "ready": a password question was cancelled, say. */
static void
batch_destroy_cb (OmWindow    *,
		  LaunchBatch *batch)
{
	g_autoptr (GError) error = g_error_new_literal (OM_ERROR, OM_ERROR_STOPPED, _("The operation was stopped."));
	launch_batch_finish (batch, error);
}

/* Windows for the command line */

static OmWindow *
batch_window_new (OmApplication           *application,
		  GApplicationCommandLine *command_line,
		  const LaunchOptions     &options,
		  GFile                   *default_dir)
{
	// The options are gone once the command line has been handled, while the batch may still run,
	// so the window is given its values now. The callers start the batch after this returns, with
	// both signal handlers in place, so that even an early end is reported.
	OmWindow *window = OM_WINDOW (om_window_new ());
	if (default_dir != nullptr)
		om_window_set_default_dir (window, default_dir, TRUE);
	om_window_set_notify (window, options.arg_notify);
	om_window_set_force_directory_creation (window, options.arg_force);

	auto batch = g_new0 (LaunchBatch, 1);
	batch->command_line = G_APPLICATION_COMMAND_LINE (g_object_ref (command_line));
	batch->application = application;
	// The window owns the record, which therefore lives as long as the signal handlers that use
	// it.
	g_object_set_data_full (G_OBJECT (window), "om-launch-batch", batch, (GDestroyNotify) launch_batch_free);
	g_signal_connect (window, "ready", G_CALLBACK (batch_ready_cb), batch);
	g_signal_connect (window, "destroy", G_CALLBACK (batch_destroy_cb), batch);
	return window;
}

static GFile *
file_for_option (GApplicationCommandLine *command_line,
		 const char              *arg)
{
	// Relative names are resolved against the folder of the launching process, not that of the
	// primary instance: “a.zip” typed in /tmp means /tmp/a.zip wherever the primary was started. A
	// null result tells the callers that the option was not given.
	return (arg != nullptr) ? g_application_command_line_create_file_for_arg (command_line, arg) : nullptr;
}

// The archive is null when only --add was given. The quit action must be appended after the files
// and before the start; with --notify it is left out, so the batch does not end by quitting.
static void
add_files (OmApplication           *application,
	   GApplicationCommandLine *command_line,
	   const LaunchOptions     &options,
	   GFile                   *archive,
	   GFile                   *default_dir)
{
	OmWindow *window = batch_window_new (application, command_line, options, default_dir);

	GList *file_list = nullptr;
	// Prepending and reversing once keeps the order of the command line without walking the list
	// for each name.
	for (char **name = options.remaining_args; *name != nullptr; name++)
		file_list = g_list_prepend (file_list, g_application_command_line_create_file_for_arg (command_line, *name));
	file_list = g_list_reverse (file_list);

	om_window_batch_new (window, _("Compress"));
	om_window_batch__add_files (window, archive, file_list);
	if (! options.arg_notify)
		om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
	// The exclusive start needs the archive, which is known here only when the command line named
	// it.
	if (archive != nullptr)
		om_window_batch_start_exclusive (window, archive);
	else
		om_window_batch_start (window);

	_g_object_list_unref (file_list);
}

static void
extract_archives (OmApplication           *application,
		  GApplicationCommandLine *command_line,
		  const LaunchOptions     &options,
		  GFile                   *destination,
		  GFile                   *default_dir)
{
	// One window and one batch take all the archives, so the launch gets a single status for them
	// together.
	OmWindow *window = batch_window_new (application, command_line, options, default_dir);

	om_window_batch_new (window, C_("Window title", "Extract archive"));
	for (char **name = options.remaining_args; *name != nullptr; name++) {
		g_autoptr (GFile) archive = g_application_command_line_create_file_for_arg (command_line, *name);
		// The array ends with a null, so name[1] can be read even at the last name. For “--notify
		// a.zip b.zip”, a.zip gets FALSE and b.zip TRUE: the question comes at most once per
		// launch.
		const gboolean last_archive = (name[1] == nullptr);
		const gboolean ask_to_open_destination = options.arg_notify && last_archive;

		// Extracting in place wins over a named folder: with both -h and -e /tmp, /tmp is not
		// used. Otherwise a null destination stands for --extract without a folder.
		if (options.arg_extract_here)
			om_window_batch__extract_here (window, archive, ask_to_open_destination);
		else
			om_window_batch__extract (window, archive, destination, ask_to_open_destination);
	}
	if (! options.arg_notify)
		om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
	om_window_batch_start (window);
}

static void
open_archives (GApplicationCommandLine *command_line,
	       const LaunchOptions     &options)
{
	// These windows get no launch batch: nothing keeps the command line, so the launch returns
	// with success without waiting for the archives to open.
	for (char **name = options.remaining_args; *name != nullptr; name++) {
		g_autoptr (GFile) file = g_application_command_line_create_file_for_arg (command_line, *name);
		GtkWidget *window = om_window_new ();
		gtk_widget_show (window);
		om_window_archive_open (OM_WINDOW (window), file, GTK_WINDOW (window));
	}
}

/* The exit status known at once: a batch sets the final one at its end. */
static int
handle_options (OmApplication           *application,
		GApplicationCommandLine *command_line,
		const LaunchOptions     &options)
{
	if (options.remaining_args == nullptr) {
		/* A batch without files would end at once and report a success. */
		if (options.adding () || options.extracting ()) {
			g_application_command_line_printerr (command_line, "%s: %s\n", g_get_prgname (),
							     options.adding () ? _("No files to add were given.") : _("No archives to extract were given."));
			return EXIT_STATUS_USAGE;
		}
		// A start for the service alone must show nothing; any other launch without files gets an
		// empty window.
		if (! options.arg_service)
			gtk_widget_show (om_window_new ());
		return EXIT_STATUS_SUCCESS;
	}

	g_autoptr (GFile) extraction_destination = file_for_option (command_line, options.arg_extract_to);
	g_autoptr (GFile) add_to_archive = file_for_option (command_line, options.arg_add_to);
	g_autoptr (GFile) default_dir = file_for_option (command_line, options.arg_default_dir);

	// Adding is tested first, so a line with both -a and -h adds the files and extracts nothing.
	// The default folder has no effect when archives are merely opened.
	if (options.adding ())
		add_files (application, command_line, options, add_to_archive, default_dir);
	else if (options.extracting ())
		extract_archives (application, command_line, options, extraction_destination, default_dir);
	else
		open_archives (command_line, options);
	return EXIT_STATUS_SUCCESS;
}

/* Application */

static void
om_application_finalize (GObject *object)
{
	OmApplication *self = OM_APPLICATION (object);

	g_clear_pointer (&self->introspection_data, g_dbus_node_info_unref);
	// Startup may never have run in this process, so the name and the notification library are
	// released only if they were acquired.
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
	// The parent class sets up GTK here, which the icon, the settings and the menus below rely on.
	G_APPLICATION_CLASS (om_application_parent_class)->startup (application);

	g_set_application_name (_("Cofferon"));
	gtk_window_set_default_icon_name ("ombrix");

	// Takes the application name set above. A failure is only logged, and the program goes on
	// without notifications.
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
	// Brings up windows that already exist and creates none. Batch windows are skipped, since they
	// may be hidden on purpose, and the list can also hold windows of other types.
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
	// An owned copy, as parse_options requires. Messages go through the command-line object, so
	// they appear in the terminal of the process that was launched.
	g_auto (GStrv) argv = g_application_command_line_get_arguments (command_line, nullptr);
	LaunchOptions options;
	g_autoptr (GError) error = nullptr;
	if (! parse_options (&argv, FALSE, options, &error)) {
		g_autofree char *text = usage_error_text (error);
		g_application_command_line_printerr (command_line, "%s", text);
		return EXIT_STATUS_USAGE;
	}

	const int status = handle_options (OM_APPLICATION (application), command_line, options);
	// Comes after the windows have been created, as they are what keeps the application alive once
	// the wait is over.
	if (! options.arg_service)
		om_application_end_service_wait (application);

	if (status == EXIT_STATUS_SUCCESS)
		gdk_notify_startup_complete ();
	return status;
}

// Runs in the launching process before it looks for a primary instance. TRUE ends the run with the
// given exit status; FALSE lets GApplication go on to register and pass the arguments to
// om_application_command_line.
static gboolean
om_application_local_command_line (GApplication   *,
				   char         ***arguments,
				   int            *exit_status)
{
	// Parsing removes the options it knows, and the primary instance needs them all, so the
	// original array is left untouched.
	g_auto (GStrv) argv = g_strdupv (*arguments);
	*exit_status = EXIT_STATUS_SUCCESS;

	LaunchOptions options;
	g_autoptr (GError) error = nullptr;
	if (! parse_options (&argv, TRUE, options, &error)) {
		g_autofree char *text = usage_error_text (error);
		g_printerr ("%s", text);
		*exit_status = EXIT_STATUS_USAGE;
		return TRUE;
	}

	if (options.arg_version) {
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
	// GLib aborts the program when a schema is not installed, so both must be present even for a
	// launch that only forwards its arguments.
	self->listing_settings = g_settings_new ("org.tenvo.Ombrix.Listing");
	self->ui_settings = g_settings_new ("org.tenvo.Ombrix.UI");
}

GtkApplication *
om_application_new (void)
{
	// The id decides which process is the primary instance. The flag sends the arguments of later
	// launches to its command-line handler instead of activating it or opening files.
	return GTK_APPLICATION (g_object_new (OM_TYPE_APPLICATION,
					      "application-id", "org.tenvo.Ombrix",
					      "flags", G_APPLICATION_HANDLES_COMMAND_LINE,
					      nullptr));
}

// The result is borrowed: the application releases it when finalized, so a caller that keeps it
// longer must take a reference. A schema other than the two, or a null one, gives null.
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

// Meaningful once the batches have ended. It covers those launched by this process itself; a
// forwarded launch receives its status through its command line and leaves this value alone.
int
om_application_get_exit_status (GtkApplication *app)
{
	g_return_val_if_fail (OM_IS_APPLICATION (app), EXIT_STATUS_FAILURE);
	return OM_APPLICATION (app)->exit_status;
}
