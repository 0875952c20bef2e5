#include "om-command-cpio.h"

#include <string>
#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"

constexpr char CPIO_PROGRAM[] = "/bin/cpio";
constexpr char LIST_COMMAND[] = "/bin/cpio -itv < ";
/* Never a name outside the current folder, whatever the archive holds. */
constexpr char EXTRACT_COMMAND[] = "cpio -idu --no-absolute-filenames ";

struct _OmCommandCpio {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandCpio, om_command_cpio, OM_TYPE_COMMAND)

static const char *cpio_mime_types[] = { "application/x-cpio", nullptr };

static gboolean
om_command_cpio_list (OmCommand *command)
{
	om_process_set_out_line_func (command->process, cpio_list__process_line, command);
	const std::string script = std::string (LIST_COMMAND) + command->e_filename;
	add_shell_command (command->process, script.c_str (), nullptr);
	return TRUE;
}

static void
om_command_cpio_extract (OmCommand  *command,
			 const char *,
			 GList      *file_list,
			 const char *dest_dir,
			 gboolean    ,
			 gboolean    ,
			 gboolean    )
{
	std::string script = EXTRACT_COMMAND;
	for (GList *scan = file_list; scan; scan = scan->next) {
		auto path = static_cast<const char *> (scan->data);
		if (path[0] == '/')
			path++;
		g_autofree char *quoted = cpio_quote_member_name (path);
		script += quoted;
		script += ' ';
	}
	script += " < ";
	script += command->e_filename;

	add_shell_command (command->process, script.c_str (), dest_dir);
}

static const char **
om_command_cpio_get_mime_types (OmArchive *)
{
	return cpio_mime_types;
}

static OmArchiveCap
om_command_cpio_get_capabilities (OmArchive  *,
				  const char *,
				  gboolean    check_command)
{
	auto capabilities = (int) OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (_g_program_is_available (CPIO_PROGRAM, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_cpio_get_packages (OmArchive  *,
			      const char *)
{
	return "cpio";
}

static void
om_command_cpio_class_init (OmCommandCpioClass *klass)
{
	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_cpio_get_mime_types;
	archive_class->get_capabilities = om_command_cpio_get_capabilities;
	archive_class->get_packages = om_command_cpio_get_packages;

	auto command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_cpio_list;
	command_class->extract = om_command_cpio_extract;
}

static void
om_command_cpio_init (OmCommandCpio *self)
{
	auto archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = FALSE;
	archive->propAddCanReplace = FALSE;
	archive->propAddCanStoreFolders = FALSE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = FALSE;
	archive->propPassword = FALSE;
	archive->propTest = FALSE;
}
