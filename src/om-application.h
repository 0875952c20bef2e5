/* The program's single application object: one primary instance per desktop
 * session, to which every later launch forwards its command line. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define OM_TYPE_APPLICATION (om_application_get_type ())
G_DECLARE_FINAL_TYPE (OmApplication, om_application, OM, APPLICATION, GtkApplication)

GtkApplication * om_application_new          (void);
/* Owned by the application; NULL for a schema other than
 * "org.tenvo.Ombrix.Listing" and "org.tenvo.Ombrix.UI". */
GSettings *      om_application_get_settings (GtkApplication *app,
                                              const char     *schema);
/* The exit status of the batches of the process's own command line: 0 when
 * every action succeeded, 1 when one failed or was stopped.  A forwarded
 * launch gets the status of its own batch. */
int              om_application_get_exit_status (GtkApplication *app);

G_END_DECLS
