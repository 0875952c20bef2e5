#include "om-command-cpio.h"

#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

struct _OmCommandCpio {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandCpio, om_command_cpio, OM_TYPE_COMMAND)

static const char *const kMimeTypes[] = { "application/x-cpio", nullptr };

/* cpio reads names as shell patterns, where a backslash makes the next
 * character literal, and a ":" in the archive's name as a remote host
 * unless told otherwise; it never writes outside the current folder,
 * whatever the archive holds. */
static constexpr OmCommandDescription kDescription = {
	.programs = { "cpio" },
	.packages = "cpio",
	.mime_types = kMimeTypes,
	.features = {
		.add_can_store_folders = false,
	},
	.list = { "-itv", "--force-local", "--file={archive}" },
	.list_out_line = cpio_list__process_line,
	.extract = { "-idu", "--no-absolute-filenames", "--force-local", "--file={archive}", "{names}" },
	.end_of_options = "--",
	.special_chars = CPIO_PATTERN_CHARS,
	.special_escape = '\\',
};

static void
om_command_cpio_class_init (OmCommandCpioClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_cpio_init (OmCommandCpio *)
{
}
