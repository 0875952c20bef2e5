#include "om-command-dpkg.h"

#include <cstring>
#include <string>
#include <string_view>
#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"

constexpr char DPKG_DEB[] = "dpkg-deb";
/* The control files, listed by "-I", are extracted by "-e" into this folder. */
constexpr char CONTROL_FOLDER[] = "DEBIAN";
constexpr char CONTROL_SIZE_UNIT[] = "bytes,";
constexpr char EXECUTABLE_MARK[] = "*";
constexpr std::string_view LINK_SEPARATOR = " -> ";

struct _OmCommandDpkg {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandDpkg, om_command_dpkg, OM_TYPE_COMMAND)

static const char *dpkg_mime_types[] = {
	"application/vnd.debian.binary-package",
	"application/x-deb",
	nullptr
};

/* " 82 bytes,     5 lines      control", or with "*" and the interpreter
 * for an executable: " 18 bytes,  2 lines   *  postinst   #!/bin/sh". */
static void
process_metadata_line (char     *line,
		       gpointer  data)
{
	g_auto (GStrv) fields = _g_str_split_line (line, 6);
	if (fields[1] == nullptr || strcmp (fields[1], CONTROL_SIZE_UNIT) != 0 || fields[4] == nullptr)
		return;

	std::string_view name;
	if (strcmp (fields[4], EXECUTABLE_MARK) == 0) {
		/* The name alone: what follows it is the interpreter. */
		const char *rest = _g_str_get_last_field (line, 6);
		if (rest == nullptr)
			return;
		name = rest;
		name = name.substr (0, name.find (' '));
	}
	else {
		name = _g_str_get_last_field (line, 5);
	}
	while (!name.empty () && name.back () == ' ')
		name.remove_suffix (1);
	if (name.empty ())
		return;

	FileData *fdata = file_data_new ();
	fdata->size = (goffset) g_ascii_strtoull (fields[0], nullptr, 10);
	const std::string stored = std::string (CONTROL_FOLDER) + "/" + std::string (name);
	add_listed_file (OM_ARCHIVE (data), fdata, stored, FALSE);
}

/* "-rw-r--r-- root/root  4 2024-01-02 03:04 ./usr/share/doc/t/read me". */
static void
process_data_line (char     *line,
		   gpointer  data)
{
	g_return_if_fail (line != nullptr);

	if (line[0] == ' ') {
		process_metadata_line (line, data);
		return;
	}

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

	add_listed_file (OM_ARCHIVE (data), fdata, name, line[0] == 'd');
}

static gboolean
om_command_dpkg_list (OmCommand *command)
{
	om_process_set_out_line_func (command->process, process_data_line, command);

	for (const char *option : { "-I", "-c" }) {
		om_process_begin_command (command->process, DPKG_DEB);
		om_process_add_arg (command->process, option);
		om_process_add_arg (command->process, command->filename);
		om_process_end_command (command->process);
	}
	return TRUE;
}

static bool
is_control_file (const char *path)
{
	return g_str_has_prefix (path, CONTROL_FOLDER) && path[strlen (CONTROL_FOLDER)] == '/';
}

/* Only the named contents: dpkg-deb alone extracts everything, and the
 * rest would land beside them, over the files of the destination.  The
 * names are those of the package's tar member list, read literally. */
static void
extract_named_contents (OmCommand  *command,
			GList      *file_list,
			const char *dest_dir)
{
	std::string script = std::string (DPKG_DEB) + " --fsys-tarfile " + command->e_filename
			     + " | tar -xf - --no-wildcards --no-same-owner -- ";
	bool any = false;
	for (GList *scan = file_list; scan; scan = scan->next) {
		auto path = static_cast<const char *> (scan->data);
		if (is_control_file (path))
			continue;
		g_autofree char *quoted = g_shell_quote (path);
		script += quoted;
		script += ' ';
		any = true;
	}
	if (!any)
		return;

	add_shell_command (command->process, script.c_str (), dest_dir);
}

static void
om_command_dpkg_extract (OmCommand  *command,
			 const char *,
			 GList      *file_list,
			 const char *dest_dir,
			 gboolean    ,
			 gboolean    ,
			 gboolean    )
{
	if (file_list == nullptr) {
		om_process_begin_command (command->process, DPKG_DEB);
		om_process_add_arg (command->process, "-x");
		om_process_add_arg (command->process, command->filename);
		om_process_add_arg (command->process, (dest_dir != nullptr) ? dest_dir : ".");
		om_process_end_command (command->process);
	}
	else {
		extract_named_contents (command, file_list, dest_dir);
	}

	bool control_files = file_list == nullptr;
	for (GList *scan = file_list; scan && !control_files; scan = scan->next)
		control_files = is_control_file (static_cast<const char *> (scan->data));
	if (!control_files)
		return;

	om_process_begin_command (command->process, DPKG_DEB);
	if (dest_dir != nullptr)
		om_process_set_working_dir (command->process, dest_dir);
	om_process_add_arg (command->process, "-e");
	om_process_add_arg (command->process, command->filename);
	om_process_end_command (command->process);
}

static const char **
om_command_dpkg_get_mime_types (OmArchive *)
{
	return dpkg_mime_types;
}

static OmArchiveCap
om_command_dpkg_get_capabilities (OmArchive  *,
				  const char *,
				  gboolean    check_command)
{
	auto capabilities = (int) OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (_g_program_is_available (DPKG_DEB, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_dpkg_get_packages (OmArchive  *,
			      const char *)
{
	return "dpkg";
}

static void
om_command_dpkg_class_init (OmCommandDpkgClass *klass)
{
	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_dpkg_get_mime_types;
	archive_class->get_capabilities = om_command_dpkg_get_capabilities;
	archive_class->get_packages = om_command_dpkg_get_packages;

	auto command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_dpkg_list;
	command_class->extract = om_command_dpkg_extract;
}

static void
om_command_dpkg_init (OmCommandDpkg *self)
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
