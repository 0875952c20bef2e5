/* LHA archives, through lha. */
#pragma once

#include "om-command.h"

/* Declares a final OmCommand subclass, which cannot be derived from; its instance struct stays
   opaque here. */
G_BEGIN_DECLS

#define OM_TYPE_COMMAND_LHA (om_command_lha_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandLha, om_command_lha, OM, COMMAND_LHA, OmCommand)

G_END_DECLS
