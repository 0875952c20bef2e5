#include "om-command-iso.h"

#include <cstring>
#include <string>
#include <string_view>
#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"

constexpr char ISOINFO[] = "isoinfo";
constexpr char SCRIPT[] = "isoinfo.sh";
constexpr std::string_view FOLDER_LINE_PREFIX = "Directory listing of ";

struct _OmCommandIso {
	OmCommand  __parent;
	char      *cur_path;  /* the folder whose listing is being read */
	gboolean   joliet;
};

G_DEFINE_FINAL_TYPE (OmCommandIso, om_command_iso, OM_TYPE_COMMAND)

static const char *iso_mime_types[] = { "application/x-cd-image", nullptr };

static void
begin_command_with_script (OmCommand *command)
{
	g_autofree char *script = get_private_program_path (SCRIPT);
	om_process_begin_command (command->process, "sh");
	om_process_add_arg (command->process, script);
	om_process_add_arg (command->process, "-i");
	om_process_add_arg (command->process, command->filename);
}

/* "Directory listing of /My Dir/" names the folder of the lines below it;
 * "-rw-r--r--   1    0    0      6 Dec 20 2024 [     36 00]  name " is one
 * of its files. */
static void
list__process_line (char     *line,
		    gpointer  data)
{
	auto self = OM_COMMAND_ISO (data);
	g_return_if_fail (line != nullptr);

	if (line[0] == 'D') {
		const char *folder = _g_str_get_last_field (line, 4);
		if (g_str_has_prefix (line, FOLDER_LINE_PREFIX.data ()) && folder != nullptr) {
			g_free (self->cur_path);
			self->cur_path = g_strdup (folder);
		}
		return;
	}
	if (line[0] != '-')
		return;

	g_auto (GStrv) fields = _g_str_split_line (line, 8);
	const char *rest = _g_str_get_last_field (line, 9);
	if (fields[7] == nullptr || rest == nullptr)
		return;
	const char *bracket = strchr (rest, ']');
	if (bracket == nullptr)
		return;
	g_autofree char *name = g_strdup (bracket + 1);
	g_strstrip (name);
	if (*name == '\0' || strcmp (name, ".") == 0 || strcmp (name, "..") == 0)
		return;

	FileData *fdata = file_data_new ();
	fdata->size = (goffset) g_ascii_strtoull (fields[4], nullptr, 10);
	struct tm tm = {};
	tm.tm_mon = month_from_name (fields[5]);
	tm.tm_mday = atoi (fields[6]);
	tm.tm_year = atoi (fields[7]) - 1900;
	tm.tm_isdst = -1;
	fdata->modified = mktime (&tm);

	const char *folder = (self->cur_path != nullptr) ? self->cur_path : "/";
	g_autofree char *path = g_strconcat ((folder[0] == '/') ? "" : "/", folder,
					     g_str_has_suffix (folder, "/") ? "" : "/", name, nullptr);
	add_listed_file (OM_ARCHIVE (self), fdata, path, FALSE);
}

static void
list__begin (gpointer data)
{
	auto self = OM_COMMAND_ISO (data);
	g_clear_pointer (&self->cur_path, g_free);
}

static gboolean
om_command_iso_list (OmCommand *command)
{
	om_process_set_out_line_func (command->process, list__process_line, command);
	begin_command_with_script (command);
	om_process_set_begin_func (command->process, list__begin, command);
	om_process_add_arg (command->process, "-l");
	om_process_end_command (command->process);
	return TRUE;
}

/* One command per file, each run in the file's own folder. */
static void
om_command_iso_extract (OmCommand  *command,
			const char *,
			GList      *file_list,
			const char *dest_dir,
			gboolean    ,
			gboolean    ,
			gboolean    )
{
	for (GList *scan = file_list; scan; scan = scan->next) {
		auto path = static_cast<const char *> (scan->data);
		g_autofree char *folder = _g_path_remove_level (path);
		g_autofree char *target_dir = (folder == nullptr || *folder == '\0' || strcmp (folder, "/") == 0)
			? g_strdup (dest_dir)
			: g_build_filename (dest_dir, folder, nullptr);

		g_autoptr (GFile) target = g_file_new_for_path (target_dir);
		g_autoptr (GError) error = nullptr;
		if (!_g_file_make_directory_tree (target, 0700, &error))
			g_warning ("Could not create the folder %s: %s", target_dir, error->message);

		begin_command_with_script (command);
		om_process_set_working_dir (command->process, target_dir);
		om_process_add_arg (command->process, "-x");
		om_process_add_arg (command->process, path);
		om_process_add_arg (command->process, _g_path_get_basename (path));
		om_process_end_command (command->process);
	}
}

static const char **
om_command_iso_get_mime_types (OmArchive *)
{
	return iso_mime_types;
}

static OmArchiveCap
om_command_iso_get_capabilities (OmArchive  *,
				 const char *,
				 gboolean    check_command)
{
	auto capabilities = (int) OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (_g_program_is_available (ISOINFO, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_iso_get_packages (OmArchive  *,
			     const char *)
{
	return "genisoimage";
}

static void
om_command_iso_finalize (GObject *object)
{
	auto self = OM_COMMAND_ISO (object);
	g_free (self->cur_path);
	G_OBJECT_CLASS (om_command_iso_parent_class)->finalize (object);
}

static void
om_command_iso_class_init (OmCommandIsoClass *klass)
{
	G_OBJECT_CLASS (klass)->finalize = om_command_iso_finalize;

	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_iso_get_mime_types;
	archive_class->get_capabilities = om_command_iso_get_capabilities;
	archive_class->get_packages = om_command_iso_get_packages;

	auto command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_iso_list;
	command_class->extract = om_command_iso_extract;
}

static void
om_command_iso_init (OmCommandIso *self)
{
	auto archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = FALSE;
	archive->propAddCanReplace = FALSE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = FALSE;
	archive->propPassword = FALSE;
	archive->propTest = FALSE;
	archive->propCanExtractAll = FALSE;
	self->joliet = TRUE;
}
