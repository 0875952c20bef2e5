/* Offers to install the distribution packages that provide the programs for
 * an archive type that no installed program handles, asks PackageKit on the
 * session bus to install them, and then repeats the interrupted operation.
 *
 * The names the backends give are mapped through the key file
 * "packages.match" of the data folder.  OMBRIX_DATADIR names another folder
 * to read it from: the tests use files of their own. */
#pragma once

#include <gio/gio.h>
#include "om-window.h"

G_BEGIN_DECLS

/* Ends through the window: the action is restarted (or the batch resumed)
 * after an installation, or completed with the error that stopped it. */
void dlg_package_installer (OmWindow     *window,
                            GFile        *file,
                            OmAction      action,
                            GCancellable *cancellable);

G_END_DECLS
