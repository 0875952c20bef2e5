/* ISO 9660 images, through isoinfo and the private isoinfo.sh script. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_ISO (om_command_iso_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandIso, om_command_iso, OM, COMMAND_ISO, OmCommand)

G_END_DECLS
