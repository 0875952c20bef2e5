#include "om-command-rpm.h"

#include <string>
#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"

constexpr char CPIO_PROGRAM[] = "/bin/cpio";
constexpr char HELPER[] = "pakdrain";
constexpr char LIST_ARGS[] = " -itv";
/* Handed on to cpio: never a name outside the current folder. */
constexpr char EXTRACT_ARGS[] = " -idu --no-absolute-filenames ";

struct _OmCommandRpm {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandRpm, om_command_rpm, OM_TYPE_COMMAND)

static const char *rpm_mime_types[] = { "application/x-rpm", nullptr };

/* The helper's path, quoted: the private folder may lie below a folder
 * with blanks in its name. */
static std::string
helper_command (OmCommand *command)
{
	g_autofree char *helper = get_private_program_path (HELPER);
	g_autofree char *quoted = g_shell_quote (helper);
	return std::string (quoted) + " " + command->e_filename;
}

static gboolean
om_command_rpm_list (OmCommand *command)
{
	const std::string script = helper_command (command) + LIST_ARGS;

	om_process_set_out_line_func (command->process, rpm_list__process_line, command);
	add_shell_command (command->process, script.c_str (), nullptr);
	return TRUE;
}

static void
om_command_rpm_extract (OmCommand  *command,
			const char *,
			GList      *file_list,
			const char *dest_dir,
			gboolean    ,
			gboolean    ,
			gboolean    )
{
	std::string script = helper_command (command) + EXTRACT_ARGS;
	for (GList *scan = file_list; scan; scan = scan->next) {
		g_autofree char *quoted = cpio_quote_member_name (static_cast<const char *> (scan->data));
		script += quoted;
		script += ' ';
	}

	add_shell_command (command->process, script.c_str (), dest_dir);
}

static const char **
om_command_rpm_get_mime_types (OmArchive *)
{
	return rpm_mime_types;
}

static OmArchiveCap
om_command_rpm_get_capabilities (OmArchive  *,
				 const char *,
				 gboolean    check_command)
{
	auto capabilities = (int) OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (_g_program_is_available (CPIO_PROGRAM, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_rpm_get_packages (OmArchive  *,
			     const char *)
{
	return "cpio,rpm";
}

static void
om_command_rpm_class_init (OmCommandRpmClass *klass)
{
	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_rpm_get_mime_types;
	archive_class->get_capabilities = om_command_rpm_get_capabilities;
	archive_class->get_packages = om_command_rpm_get_packages;

	auto command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_rpm_list;
	command_class->extract = om_command_rpm_extract;
}

static void
om_command_rpm_init (OmCommandRpm *self)
{
	auto archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = FALSE;
	archive->propAddCanReplace = FALSE;
	archive->propAddCanStoreLinks = FALSE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = FALSE;
	archive->propPassword = FALSE;
	archive->propTest = FALSE;
}
