/* The application's own actions (open, sidebar, list mode, help, about,
 * quit), their accelerators and the menu bar for shells that show one. */
#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

/* The actions and their accelerators. */
void initialize_app_menu    (GApplication *application);
/* The actions and the menu bar, which carries the accelerators. */
void initialize_app_menubar (GApplication *application);

G_END_DECLS
