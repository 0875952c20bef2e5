#include <clocale>
#include <glib/gi18n.h>
#include "om-application.h"

int
main (int argc, char **argv)
{
	setlocale (LC_ALL, "");
	bindtextdomain (GETTEXT_PACKAGE, OM_LOCALEDIR);
	bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");
	textdomain (GETTEXT_PACKAGE);

	g_autoptr (GtkApplication) application = om_application_new ();
	return g_application_run (G_APPLICATION (application), argc, argv);
}
