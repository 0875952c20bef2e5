/* Debian packages, through dpkg-deb. */
#pragma once

#include "om-command.h"

/* Declares a final OmCommand subclass whose instance struct is defined in the .cpp. */
G_BEGIN_DECLS

#define OM_TYPE_COMMAND_DPKG (om_command_dpkg_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandDpkg, om_command_dpkg, OM, COMMAND_DPKG, OmCommand)

G_END_DECLS
