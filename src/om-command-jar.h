/* The backend for Java archives: zip, except that Java source and class
 * files are stored under the folder path of their package. */
#pragma once

#include "om-command-zip.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_JAR (om_command_jar_get_type ())
G_DECLARE_FINAL_TYPE (OmCommandJar, om_command_jar, OM, COMMAND_JAR, OmCommandZip)

G_END_DECLS
