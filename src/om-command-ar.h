/* ar archives and Debian packages, through ar. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_AR (om_command_ar_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandAr, om_command_ar, OM, COMMAND_AR, OmCommand)

G_END_DECLS
