#include "om-command-ar.h"

#include <array>
#include <ctime>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"

struct _OmCommandAr {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandAr, om_command_ar, OM_TYPE_COMMAND)

namespace {

constexpr const char *kProgram = "ar";
constexpr const char *kPackages = "binutils";

constexpr const char *ar_mime_types[] = {
	"application/vnd.debian.binary-package",
	"application/x-ar",
	"application/x-deb",
	nullptr
};

/* Debian packages are read only: their members must stay in order. */
constexpr const char *kWritableMimeType = "application/x-ar";

/* "rw-r--r-- 0/0   1234 Jan  1 00:00 1970 name": found by the date. */
constexpr const char *kDatePattern = "%c%c%c %a%n %n%n:%n%n %n%n%n%n";
constexpr int kNameFieldFromDate = 5;
constexpr std::array<std::string_view, 2> link_separators = { " -> ", " link to " };

/* The fields from the date on, the fifth being the name up to the end of
 * the line. */
const char *
ar_get_last_field (const char *line,
		   int         start,
		   int         last_field)
{
	return _g_str_get_last_field (line + start, last_field);
}

void
process_line (char     *line,
	      gpointer  data)
{
	if (line == nullptr)
		return;
	const int date_index = _g_line_get_index_from_pattern (line, kDatePattern);
	if (date_index < 0)
		return;
	const char *name_field = ar_get_last_field (line, date_index, kNameFieldFromDate);
	if (name_field == nullptr)
		return;

	g_autofree char *size = _g_line_get_prev_field (line, date_index, 1);
	g_autofree char *month_name = _g_line_get_next_field (line, date_index, 1);
	g_autofree char *day = _g_line_get_next_field (line, date_index, 2);
	g_autofree char *time_of_day = _g_line_get_next_field (line, date_index, 3);
	g_autofree char *year = _g_line_get_next_field (line, date_index, 4);

	FileData *fdata = file_data_new ();
	fdata->size = g_ascii_strtoull (size, nullptr, 10);
	int hms[3] = {};
	_g_str_scan_numbers (time_of_day, ':', hms, 3);
	fdata->modified = _g_mktime_local ((int) g_ascii_strtoll (year, nullptr, 10), month_from_name (month_name) + 1,
					(int) g_ascii_strtoll (day, nullptr, 10), hms[0], hms[1], hms[2], -1);

	std::string_view name (name_field);
	std::string_view target;
	for (const auto separator : link_separators) {
		split_link_name (name_field, separator, name, target);
		if (!target.empty ())
			break;
	}
	if (!target.empty ())
		fdata->link = g_strndup (target.data (), target.size ());
	add_listed_file (OM_ARCHIVE (data), fdata, name, FALSE);
}

} // namespace

/* Capabilities */

static const char **
om_command_ar_get_mime_types (OmArchive *)
{
	return const_cast<const char **> (ar_mime_types);
}

static OmArchiveCap
om_command_ar_get_capabilities (OmArchive  *,
				const char *mime_type,
				gboolean    check_command)
{
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (!_g_program_is_available (kProgram, check_command) || mime_type == nullptr)
		return (OmArchiveCap) capabilities;

	bool listed = false;
	for (const char *const *type = ar_mime_types; *type != nullptr; type++)
		listed = listed || _g_mime_type_matches (mime_type, *type);
	if (listed)
		capabilities |= OM_ARCHIVE_CAN_READ;
	if (_g_mime_type_matches (mime_type, kWritableMimeType))
		capabilities |= OM_ARCHIVE_CAN_WRITE;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_ar_get_packages (OmArchive  *,
			    const char *)
{
	return kPackages;
}

/* Commands */

static gboolean
om_command_ar_list (OmCommand *command)
{
	OmProcess *process = command->process;
	om_process_set_out_line_func (process, process_line, command);
	om_process_begin_command (process, kProgram);
	om_process_add_arg (process, "tv");
	om_process_add_arg (process, command->filename);
	om_process_end_command (process);
	return TRUE;
}

static void
om_command_ar_add (OmCommand  *command,
		   const char *,
		   GList      *file_list,
		   const char *base_dir,
		   gboolean    update,
		   gboolean    )
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	om_process_add_arg (process, update ? "ru" : "r");
	if (base_dir != nullptr)
		om_process_set_working_dir (process, base_dir);
	om_process_add_arg (process, command->filename);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

static void
om_command_ar_delete (OmCommand  *command,
		      const char *,
		      GList      *file_list)
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	om_process_add_arg (process, "d");
	om_process_add_arg (process, command->filename);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

static void
om_command_ar_extract (OmCommand  *command,
		       const char *,
		       GList      *file_list,
		       const char *dest_dir,
		       gboolean    ,
		       gboolean    ,
		       gboolean    )
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	if (dest_dir != nullptr)
		om_process_set_working_dir (process, dest_dir);
	om_process_add_arg (process, "x");
	om_process_add_arg (process, command->filename);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

/* Exit statuses are reported as they are. */
static void
om_command_ar_handle_error (OmCommand *,
			    OmError   *)
{
}

/* The class */

static void
om_command_ar_class_init (OmCommandArClass *klass)
{
	OmArchiveClass *archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_ar_get_mime_types;
	archive_class->get_capabilities = om_command_ar_get_capabilities;
	archive_class->get_packages = om_command_ar_get_packages;

	OmCommandClass *command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_ar_list;
	command_class->add = om_command_ar_add;
	command_class->delete_files = om_command_ar_delete;
	command_class->extract = om_command_ar_extract;
	command_class->handle_error = om_command_ar_handle_error;
}

static void
om_command_ar_init (OmCommandAr *self)
{
	OmArchive *archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = TRUE;
	archive->propAddCanReplace = TRUE;
	archive->propAddCanStoreFolders = FALSE;
	archive->propAddCanStoreLinks = FALSE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = FALSE;
	archive->propPassword = FALSE;
	archive->propTest = FALSE;
}