/* rpm packages: the private helper pakdrain feeds their payload to cpio. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_RPM (om_command_rpm_get_type ())

G_DECLARE_FINAL_TYPE (OmCommandRpm, om_command_rpm, OM, COMMAND_RPM, OmCommand)

G_END_DECLS
