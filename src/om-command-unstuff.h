/* StuffIt archives, read through unstuff. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_UNSTUFF (om_command_unstuff_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandUnstuff, om_command_unstuff, OM, COMMAND_UNSTUFF, OmCommand)

G_END_DECLS
