/* RAR archives and comic books read with the programs "lsar", which lists
 * an archive as a JSON document, and "unar", which extracts. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_UNARCHIVER (om_command_unarchiver_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandUnarchiver, om_command_unarchiver, OM, COMMAND_UNARCHIVER, OmCommand)

G_END_DECLS
