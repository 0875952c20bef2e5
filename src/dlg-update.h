/* The dialogs that offer to write files opened from the archive and changed
 * in another application back into the archive: one for a single file, one
 * with a list to tick for several. */
#pragma once

#include <gtk/gtk.h>
#include "om-window.h"
#include "open-file.h"

G_BEGIN_DECLS

/* The record lives while its dialog does; both dialogs start hidden. */
gpointer dlg_update          (OmWindow *window);
/* Lists file unless its extracted copy is listed already; file stays the
 * window's. */
void     dlg_update_add_file (gpointer  dialog,
                              OpenFile *file);
/* Closes the dialog without updating; the record is gone afterwards. */
void     dlg_update_destroy  (gpointer  dialog);

G_END_DECLS
