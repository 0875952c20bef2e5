#include "om-command-iso.h"

#include <cstring>
#include <string>
#include <string_view>
#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

constexpr std::string_view FOLDER_LINE_PREFIX = "Directory listing of ";
constexpr std::string_view NAME_START = "  ";
constexpr std::string_view LINK_ARROW = " -> ";

struct _OmCommandIso {
	OmCommand  __parent;
	char      *cur_path;  /* the folder whose listing is being read */
};

G_DEFINE_FINAL_TYPE (OmCommandIso, om_command_iso, OM_TYPE_COMMAND)

static const char *const kMimeTypes[] = { "application/x-cd-image", nullptr };

/* "Directory listing of /My Dir/" names the folder of the lines below it;
 * "-rw-r--r--   1    0    0      6 Dec 20 2024 [     36 00]  name " is one
 * of its files, and "lrwxrwxrwx ... [     36 00]  name -> target" (Rock
 * Ridge) one of its symbolic links. */
static void
list__process_line (char     *line,
		    gpointer  data)
{
	auto self = OM_COMMAND_ISO (data);
	g_return_if_fail (line != nullptr);

	if (g_str_has_prefix (line, FOLDER_LINE_PREFIX.data ())) {
		g_free (self->cur_path);
		self->cur_path = g_strdup (line + FOLDER_LINE_PREFIX.size ());
		return;
	}
	const bool link = line[0] == 'l';
	if (line[0] != '-' && !link)
		return;

	g_auto (GStrv) fields = _g_str_split_line (line, 8);
	const char *rest = _g_str_get_last_field (line, 9);
	if (fields[7] == nullptr || rest == nullptr)
		return;
	const char *bracket = strchr (rest, ']');
	if (bracket == nullptr)
		return;
	/* The name stands between two blanks and one. */
	std::string_view name_view (bracket + 1);
	if (!name_view.starts_with (NAME_START))
		return;
	name_view.remove_prefix (NAME_START.size ());
	if (name_view.ends_with (' '))
		name_view.remove_suffix (1);
	std::string_view target;
	if (link) {
		const auto arrow = name_view.find (LINK_ARROW);
		if (arrow == std::string_view::npos)
			return;
		target = name_view.substr (arrow + LINK_ARROW.size ());
		name_view = name_view.substr (0, arrow);
	}
	const std::string name (name_view);
	if (name.empty () || name == "." || name == "..")
		return;

	FileData *fdata = file_data_new ();
	fdata->size = (goffset) g_ascii_strtoull (fields[4], nullptr, 10);
	if (link)
		fdata->link = g_strndup (target.data (), target.size ());
	struct tm tm = {};
	tm.tm_mon = month_from_name (fields[5]);
	tm.tm_mday = atoi (fields[6]);
	tm.tm_year = atoi (fields[7]) - 1900;
	tm.tm_isdst = -1;
	fdata->modified = mktime (&tm);

	const char *folder = (self->cur_path != nullptr) ? self->cur_path : "/";
	g_autofree char *path = g_strconcat ((folder[0] == '/') ? "" : "/", folder,
					     g_str_has_suffix (folder, "/") ? "" : "/", name.c_str (), nullptr);
	add_listed_file (OM_ARCHIVE (self), fdata, path, FALSE);
}

static void
list__begin (gpointer data)
{
	auto self = OM_COMMAND_ISO (data);
	g_clear_pointer (&self->cur_path, g_free);
}

/* The file's own name, for the script to write it under. */
static gboolean
value_of (OmCommand             *,
	  std::string_view       placeholder,
	  const OmCommandValues &values,
	  std::string           &value)
{
	if (placeholder != "{basename}" || values.names == nullptr)
		return FALSE;
	value = _g_path_get_basename (static_cast<const char *> (values.names->data));
	return TRUE;
}

/* The script picks the names isoinfo reads (Rock Ridge, Joliet or plain)
 * and extracts one file by its path, which isoinfo takes literally. */
static constexpr OmCommandDescription kDescription = {
	.programs = { "isoinfo" },
	.helper_script = "isoinfo.sh",
	.packages = "genisoimage",
	.mime_types = kMimeTypes,
	.features = {
		.can_extract_all = false,
	},
	.list = { "-i", "{archive}", "-l" },
	.list_out_line = list__process_line,
	.list_begin = list__begin,
	.extract = { "-i", "{archive}", "-x", "{names}", "{basename}" },
	.no_switches_after_archive = true,
	.value_of = value_of,
};

/* One command per file, each run in the file's own folder.  isoinfo
 * extracts no link: the link is made from the listing, and checked with
 * the rest. */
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

		auto fdata = static_cast<FileData *> (g_hash_table_lookup (OM_ARCHIVE (command)->files_hash, path));
		if (fdata != nullptr && fdata->link != nullptr) {
			om_process_begin_command (command->process, "ln");
			om_process_set_working_dir (command->process, target_dir);
			for (const char *arg : { "-s", "--", (const char *) fdata->link, _g_path_get_basename (path) })
				om_process_add_arg (command->process, arg);
			om_process_end_command (command->process);
			continue;
		}

		GList single = { scan->data, nullptr, nullptr };
		OmCommandValues values;
		values.operation = OM_COMMAND_EXTRACT;
		values.names = &single;
		values.working_dir = target_dir;
		om_command_queue_template (command, &kDescription, kDescription.extract, values, nullptr);
	}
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

	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
	OM_COMMAND_CLASS (klass)->extract = om_command_iso_extract;
}

static void
om_command_iso_init (OmCommandIso *)
{
}
