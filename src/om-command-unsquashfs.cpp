#include "om-command-unsquashfs.h"

#include <cstring>
#include <string_view>
#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

constexpr std::string_view ROOT_NAME = "squashfs-root";
/* The first character of a mode string, and the others. */
constexpr char FILE_TYPES[] = "-dlbcps";
constexpr char PERMISSION_CHARS[] = "rwxsStT-";
constexpr size_t MODE_LENGTH = 10;

struct _OmCommandUnsquashfs {
	OmCommand __parent;
	gboolean  read_header;  /* the header of the listing has ended */
};

G_DEFINE_FINAL_TYPE (OmCommandUnsquashfs, om_command_unsquashfs, OM_TYPE_COMMAND)

static const char *const kMimeTypes[] = {
	"application/vnd.squashfs",
	"application/vnd.snap",
	nullptr
};

static bool
begins_with_mode (std::string_view line)
{
	if (line.size () <= MODE_LENGTH || line[MODE_LENGTH] != ' ' || strchr (FILE_TYPES, line[0]) == nullptr)
		return false;
	for (size_t i = 1; i < MODE_LENGTH; i++) {
		if (strchr (PERMISSION_CHARS, line[i]) == nullptr)
			return false;
	}
	return true;
}

/* "drwxr-xr-x root/root   24 2024-01-02 03:04 squashfs-root/d".  Some
 * versions print a header ended by an empty line first, others none: the
 * first entry line ends the header as well. */
static void
process_data_line (char     *line,
		   gpointer  data)
{
	auto listing = OM_COMMAND_UNSQUASHFS (data);
	g_return_if_fail (line != nullptr);

	if (!listing->read_header) {
		if (*line == '\0' || begins_with_mode (line))
			listing->read_header = TRUE;
		if (*line == '\0')
			return;
	}
	if (!listing->read_header || !begins_with_mode (line))
		return;

	std::string_view name;
	FileData *fdata = parse_long_listing_line (line, name);
	if (fdata == nullptr)
		return;

	/* The image's root is the folder unsquashfs would create. */
	if (name == ROOT_NAME)
		name = "/";
	else if (name.starts_with (ROOT_NAME) && name[ROOT_NAME.size ()] == '/')
		name.remove_prefix (ROOT_NAME.size ());

	add_listed_file (OM_ARCHIVE (listing), fdata, name, line[0] == 'd');
}

/* Every run of the command reads its header anew. */
static void
list__begin (gpointer data)
{
	OM_COMMAND_UNSQUASHFS (data)->read_header = FALSE;
}

/* unsquashfs reads its switches before the image only, and matches the
 * names to extract as shell patterns, where a backslash makes the next
 * character literal. */
static constexpr OmCommandDescription kDescription = {
	.programs = { "unsquashfs" },
	.packages = "unsquashfs",
	.mime_types = kMimeTypes,
	.list = { "-lls", "{archive}" },
	.list_out_line = process_data_line,
	.list_begin = list__begin,
	.extract = { "-dest", "{dest}", "{overwrite}", "{archive}", "{names}" },
	.overwrite = "-force",
	.no_switches_after_archive = true,
	.special_chars = "*?[\\",
	.special_escape = '\\',
};

static void
om_command_unsquashfs_class_init (OmCommandUnsquashfsClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_unsquashfs_init (OmCommandUnsquashfs *)
{
}
