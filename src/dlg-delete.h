/* The dialog that chooses which entries to delete from the archive: all of
 * them, the selection, or those whose names match patterns. */
#pragma once

#include <gtk/gtk.h>
#include "om-window.h"

G_BEGIN_DECLS

/* widget is not used. */
void dlg_delete              (GtkWidget *widget,
                              gpointer   window);
void dlg_delete_from_sidebar (GtkWidget *widget,
                              gpointer   window);

G_END_DECLS
