/* Single files compressed with lrzip. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_LRZIP (om_command_lrzip_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandLrzip, om_command_lrzip, OM, COMMAND_LRZIP, OmCommand)

G_END_DECLS
