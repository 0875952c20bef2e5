/* Sets or changes the password of the archive open in a window. */
#pragma once

#include <gtk/gtk.h>
#include "om-window.h"

G_BEGIN_DECLS

/* widget is not used. */
void dlg_password (GtkWidget *widget,
                   OmWindow  *window);

G_END_DECLS
