/* SquashFS and snap images, through unsquashfs. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_UNSQUASHFS (om_command_unsquashfs_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandUnsquashfs, om_command_unsquashfs, OM, COMMAND_UNSQUASHFS, OmCommand)

G_END_DECLS
