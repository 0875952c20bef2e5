/* The application chooser for entries extracted to be opened. */
#pragma once

#include <gtk/gtk.h>
#include "om-window.h"

G_BEGIN_DECLS

/* file_list: GFile, the extracted copies; the chooser is for the first. */
void dlg_open_with (OmWindow  *window,
                    GList     *file_list);
/* Opens the list selection with an application the user chooses; widget is
 * not used. */
void open_with_cb  (GtkWidget *widget,
                    gpointer   window);

G_END_DECLS
