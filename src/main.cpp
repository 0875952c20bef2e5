#include <clocale>
#include <glib/gi18n.h>
#include "om-application.h"
#include "om-signals.h"

/* The message catalogues; OMBRIX_LOCALEDIR points elsewhere, for a build tree
 * or a package unpacked outside the root folder. */
static const char *
locale_dir ()
{
	const char *folder = g_getenv ("OMBRIX_LOCALEDIR");
	return (folder != nullptr && *folder != '\0') ? folder : OM_LOCALEDIR;
}

int
main (int argc, char **argv)
{
	/* mktime, with which the library converts zip times and the command
	 * backends their listings' dates, reads the time zone file again on
	 * every call while TZ is unset. */
	g_setenv ("TZ", ":/etc/localtime", FALSE);
	setlocale (LC_ALL, "");
	bindtextdomain (GETTEXT_PACKAGE, locale_dir ());
	bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");
	textdomain (GETTEXT_PACKAGE);

	om_signals_init ();
	g_autoptr (GtkApplication) application = om_application_new ();
	const int status = g_application_run (G_APPLICATION (application), argc, argv);
	/* The batches end after their command line has been handled. */
	return (status != 0) ? status : om_application_get_exit_status (application);
}
