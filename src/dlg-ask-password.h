/* Asks for the password of an archive after an operation failed for the lack
 * of it (or for a wrong one), then repeats the operation. */
#pragma once

#include "om-window.h"

G_BEGIN_DECLS

void dlg_ask_password                    (OmWindow *window);
/* For the archive that a paste reads its entries from. */
void dlg_ask_password_for_second_archive (OmWindow *window);

/* Appends to box, the content of a password dialog, the warning that other
 * users can read the password while the archive's program runs, when that
 * program can take it on its command line only. */
void dlg_password_add_visibility_note    (GtkBox    *box,
                                          OmArchive *archive);

G_END_DECLS
