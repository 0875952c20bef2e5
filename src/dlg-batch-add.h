/* The question for the new archive when a batch adds files without naming one. */
#pragma once

#include <gtk/gtk.h>
#include "om-window.h"

G_BEGIN_DECLS

/* files: GFile, not empty.  OK creates the archive and resumes the batch;
 * any other answer stops it. */
void dlg_batch_add_files (OmWindow *window,
                          GList    *files);

G_END_DECLS
