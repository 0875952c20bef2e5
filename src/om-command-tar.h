/* tar archives, plain and compressed, through GNU tar and the compressors. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_TAR (om_command_tar_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandTar, om_command_tar, OM, COMMAND_TAR, OmCommand)

G_END_DECLS
