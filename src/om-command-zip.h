/* The backend for zip archives and the zip-based formats, driving "zip" for
 * writing and "unzip" for listing, extracting and testing. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

#define OM_TYPE_COMMAND_ZIP (om_command_zip_get_type ())
G_DECLARE_DERIVABLE_TYPE (OmCommandZip, om_command_zip, OM, COMMAND_ZIP, OmCommand)

struct _OmCommandZipClass {
	OmCommandClass __parent_class;
};

G_END_DECLS
