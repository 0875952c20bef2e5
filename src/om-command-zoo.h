/* Zoo archives, through zoo. */
#pragma once

#include "om-command.h"

/* Declares a final subclass of OmCommand; its instance struct stays in the .cpp. */
G_BEGIN_DECLS

#define OM_TYPE_COMMAND_ZOO (om_command_zoo_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandZoo, om_command_zoo, OM, COMMAND_ZOO, OmCommand)

G_END_DECLS
