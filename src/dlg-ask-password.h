/* Asks for the password of an archive after an operation failed for the lack
 * of it (or for a wrong one), then repeats the operation. */
#pragma once

#include "om-window.h"

G_BEGIN_DECLS

void dlg_ask_password                    (OmWindow *window);
/* For the archive that a paste reads its entries from. */
void dlg_ask_password_for_second_archive (OmWindow *window);

G_END_DECLS
