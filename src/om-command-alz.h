/* ALZip archives, read through unalz. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_ALZ (om_command_alz_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandAlz, om_command_alz, OM, COMMAND_ALZ, OmCommand)

G_END_DECLS
