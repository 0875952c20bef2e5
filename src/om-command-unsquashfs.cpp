#include "om-command-unsquashfs.h"

#include <cstring>
#include <string_view>
#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"

constexpr char UNSQUASHFS[] = "unsquashfs";
constexpr std::string_view ROOT_NAME = "squashfs-root";
constexpr std::string_view LINK_SEPARATOR = " -> ";
/* The first character of a mode string, and the others. */
constexpr char FILE_TYPES[] = "-dlbcps";
constexpr char PERMISSION_CHARS[] = "rwxsStT-";
constexpr size_t MODE_LENGTH = 10;

struct UnsquashfsData {
	OmCommand *command;
	gboolean   read_header;  /* the header of the output has ended */
};

/* The listing state lives as long as the backend: the runner may run the
 * listing command again (with another character set), and its line
 * callback must then still find it. */
struct _OmCommandUnsquashfs {
	OmCommand      __parent;
	UnsquashfsData listing;
};

G_DEFINE_FINAL_TYPE (OmCommandUnsquashfs, om_command_unsquashfs, OM_TYPE_COMMAND)

static const char *unsquashfs_mime_types[] = {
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
	auto listing = static_cast<UnsquashfsData *> (data);
	g_return_if_fail (line != nullptr);

	if (!listing->read_header) {
		if (*line == '\0' || begins_with_mode (line))
			listing->read_header = TRUE;
		if (*line == '\0')
			return;
	}
	if (!listing->read_header || !begins_with_mode (line))
		return;

	g_auto (GStrv) fields = _g_str_split_line (line, 5);
	const char *rest = _g_str_get_last_field (line, 6);
	if (fields[4] == nullptr || rest == nullptr)
		return;

	FileData *fdata = file_data_new ();
	fdata->size = (goffset) g_ascii_strtoull (fields[2], nullptr, 10);
	fdata->modified = mktime_from_date_and_time (fields[3], fields[4]);

	std::string_view name = rest;
	std::string_view target;
	if (line[0] == 'l')
		split_link_name (rest, LINK_SEPARATOR, name, target);
	if (!target.empty ())
		fdata->link = g_strndup (target.data (), target.size ());

	/* The image's root is the folder unsquashfs would create. */
	if (name == ROOT_NAME)
		name = "/";
	else if (name.starts_with (ROOT_NAME) && name[ROOT_NAME.size ()] == '/')
		name.remove_prefix (ROOT_NAME.size ());

	add_listed_file (OM_ARCHIVE (listing->command), fdata, name, line[0] == 'd');
}

/* Every run of the command reads its header anew. */
static void
list__begin (gpointer data)
{
	static_cast<UnsquashfsData *> (data)->read_header = FALSE;
}

static gboolean
om_command_unsquashfs_list (OmCommand *command)
{
	UnsquashfsData *listing = &OM_COMMAND_UNSQUASHFS (command)->listing;
	listing->command = command;
	listing->read_header = FALSE;

	om_process_set_out_line_func (command->process, process_data_line, listing);
	om_process_begin_command (command->process, UNSQUASHFS);
	om_process_set_begin_func (command->process, list__begin, listing);
	om_process_add_arg (command->process, "-lls");
	om_process_add_arg (command->process, command->filename);
	om_process_end_command (command->process);
	return TRUE;
}

static void
om_command_unsquashfs_extract (OmCommand  *command,
			       const char *,
			       GList      *file_list,
			       const char *dest_dir,
			       gboolean    overwrite,
			       gboolean    ,
			       gboolean    )
{
	om_process_begin_command (command->process, UNSQUASHFS);
	om_process_add_arg (command->process, "-dest");
	om_process_add_arg (command->process, (dest_dir != nullptr) ? dest_dir : ".");
	if (overwrite)
		om_process_add_arg (command->process, "-force");
	om_process_add_arg (command->process, command->filename);
	om_process_add_args (command->process, file_list);
	om_process_end_command (command->process);
}

static const char **
om_command_unsquashfs_get_mime_types (OmArchive *)
{
	return unsquashfs_mime_types;
}

static OmArchiveCap
om_command_unsquashfs_get_capabilities (OmArchive  *,
					const char *,
					gboolean    check_command)
{
	auto capabilities = (int) OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (_g_program_is_available (UNSQUASHFS, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_unsquashfs_get_packages (OmArchive  *,
				    const char *)
{
	return "unsquashfs";
}

static void
om_command_unsquashfs_class_init (OmCommandUnsquashfsClass *klass)
{
	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_unsquashfs_get_mime_types;
	archive_class->get_capabilities = om_command_unsquashfs_get_capabilities;
	archive_class->get_packages = om_command_unsquashfs_get_packages;

	auto command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_unsquashfs_list;
	command_class->extract = om_command_unsquashfs_extract;
}

static void
om_command_unsquashfs_init (OmCommandUnsquashfs *self)
{
	auto archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = FALSE;
	archive->propAddCanReplace = FALSE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = FALSE;
	archive->propPassword = FALSE;
	archive->propTest = FALSE;
}
