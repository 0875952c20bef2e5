/* The extract dialog: a folder chooser with a panel saying what to extract
 * and how; it hands its answer to the window. */
#pragma once

#include <gtk/gtk.h>
#include "om-window.h"

G_BEGIN_DECLS

/* widget is not used and may be NULL. */
void dlg_extract                     (GtkWidget *widget,
                                      OmWindow  *window);
void dlg_extract_folder_from_sidebar (GtkWidget *widget,
                                      OmWindow  *window);

G_END_DECLS
