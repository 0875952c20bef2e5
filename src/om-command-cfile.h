/* A file compressed by a single-file compressor (gzip, bzip2, xz, ...) shown
 * as an archive that holds one entry: the uncompressed file. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_CFILE (om_command_cfile_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandCFile, om_command_cfile, OM, COMMAND_CFILE, OmCommand)

G_END_DECLS
