#include "om-command-dpkg.h"

#include <cstring>
#include <string>
#include <string_view>
#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

constexpr char DPKG_DEB[] = "dpkg-deb";
/* The control files, listed by "-I", are extracted by "-e" into this folder. */
constexpr char CONTROL_FOLDER[] = "DEBIAN";
constexpr char CONTROL_SIZE_UNIT[] = "bytes,";
constexpr char EXECUTABLE_MARK[] = "*";

struct _OmCommandDpkg {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandDpkg, om_command_dpkg, OM_TYPE_COMMAND)

static const char *const kMimeTypes[] = {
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

	std::string_view name;
	FileData *fdata = parse_long_listing_line (line, name);
	if (fdata == nullptr)
		return;

	add_listed_file (OM_ARCHIVE (data), fdata, name, line[0] == 'd');
}

/* Both listings, the control files' and the contents', have their own
 * commands; so do the extractions of each. */
static constexpr OmCommandDescription kDescription = {
	.programs = { DPKG_DEB },
	.packages = "dpkg",
	.mime_types = kMimeTypes,
	.list = { "-I", "{archive}" },
	.list_out_line = process_data_line,
	.extract = { "-x", "{archive}", "{dest}" },
};

static constexpr OmCommandTemplate kContentsListing = { "-c", "{archive}" };
static constexpr OmCommandTemplate kControlExtraction = { "-e", "{archive}" };

static gboolean
om_command_dpkg_list (OmCommand *command)
{
	om_process_set_out_line_func (command->process, process_data_line, command);
	OmCommandValues values;
	for (OmCommandTemplate args : { kDescription.list, kContentsListing })
		om_command_queue_template (command, &kDescription, args, values, nullptr);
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
	OmCommandValues values;
	values.operation = OM_COMMAND_EXTRACT;
	values.dest_dir = dest_dir;
	values.working_dir = dest_dir;
	if (file_list == nullptr)
		om_command_queue_template (command, &kDescription, kDescription.extract, values, nullptr);
	else {
		extract_named_contents (command, file_list, dest_dir);
	}

	bool control_files = file_list == nullptr;
	for (GList *scan = file_list; scan && !control_files; scan = scan->next)
		control_files = is_control_file (static_cast<const char *> (scan->data));
	if (!control_files)
		return;

	om_command_queue_template (command, &kDescription, kControlExtraction, values, nullptr);
}

static void
om_command_dpkg_class_init (OmCommandDpkgClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
	OM_COMMAND_CLASS (klass)->list = om_command_dpkg_list;
	OM_COMMAND_CLASS (klass)->extract = om_command_dpkg_extract;
}

static void
om_command_dpkg_init (OmCommandDpkg *)
{
}
