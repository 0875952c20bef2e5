/* The dialog that adds files and folders from the disk to the archive of a
 * window, with name patterns and saved option sets. */
#pragma once

#include <gtk/gtk.h>
#include "om-window.h"

G_BEGIN_DECLS

void dlg_add (OmWindow *window);

G_END_DECLS
