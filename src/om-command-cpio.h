/* cpio archives, listed and extracted by cpio through sh. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_CPIO (om_command_cpio_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandCpio, om_command_cpio, OM, COMMAND_CPIO, OmCommand)

G_END_DECLS
