#include "om-command-rpm.h"

#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

struct _OmCommandRpm {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandRpm, om_command_rpm, OM_TYPE_COMMAND)

static const char *const kMimeTypes[] = { "application/x-rpm", nullptr };

/* pakdrain streams the payload into cpio, which gets the arguments after
 * the package: patterns of names, as for cpio archives, and never a name
 * outside the current folder. */
static constexpr OmCommandDescription kDescription = {
	.programs = { "cpio" },
	.helper = "pakdrain",
	.packages = "cpio,rpm",
	.mime_types = kMimeTypes,
	.list = { "{archive}", "-itv" },
	.list_out_line = rpm_list__process_line,
	.extract = { "{archive}", "-idu", "--no-absolute-filenames", "--", "{names}" },
	.end_of_options = "--",
	.special_chars = CPIO_PATTERN_CHARS,
	.special_escape = '\\',
};

static void
om_command_rpm_class_init (OmCommandRpmClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_rpm_init (OmCommandRpm *)
{
}
