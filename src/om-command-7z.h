/* 7z archives, and the other formats the 7-Zip programs read or write. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_7Z (om_command_7z_get_type ())

G_DECLARE_FINAL_TYPE (OmCommand7z, om_command_7z, OM, COMMAND_7Z, OmCommand)

G_END_DECLS
