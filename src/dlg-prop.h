/* The dialog that shows facts about the archive of a window. */
#pragma once

#include <gtk/gtk.h>
#include "om-window.h"

G_BEGIN_DECLS

void dlg_prop (OmWindow *window);

G_END_DECLS
