/* RAR archives, through "rar" (every operation) and "unrar" (listing,
 * extracting and testing when "rar" is missing). */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_RAR (om_command_rar_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandRar, om_command_rar, OM, COMMAND_RAR, OmCommand)

G_END_DECLS
