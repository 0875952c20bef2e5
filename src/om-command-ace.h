/* ACE archives, read through unace. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_ACE (om_command_ace_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandAce, om_command_ace, OM, COMMAND_ACE, OmCommand)

G_END_DECLS
