/* ARJ archives, read and written through arj. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_ARJ (om_command_arj_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandArj, om_command_arj, OM, COMMAND_ARJ, OmCommand)

G_END_DECLS
