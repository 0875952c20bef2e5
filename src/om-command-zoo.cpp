#include "om-command-zoo.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"

struct _OmCommandZoo {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandZoo, om_command_zoo, OM_TYPE_COMMAND)

namespace {

constexpr const char *kProgram = "zoo";
constexpr const char *kPackages = "zoo";

constexpr const char *zoo_mime_types[] = { "application/x-zoo", nullptr };

/* The quiet listing: size, ratio, stored size, day, month, year, time,
 * an optional comment marker and the name; the summary line has "files"
 * where the month is. */
constexpr char kRuleChar = '-';
constexpr std::string_view kSummaryWord = "file";
constexpr std::string_view kCommentMarker = "C ";
constexpr int kYearPivot = 75;

void
process_zoo_line (char     *line,
		  gpointer  data)
{
	if (line == nullptr || line[0] == kRuleChar)
		return;

	std::string_view rest (line);
	std::array<std::string_view, 7> tokens;
	for (auto &token : tokens) {
		token = next_token (rest);
		if (token.empty ())
			return;
	}
	if (tokens[4].starts_with (kSummaryWord))
		return;

	const int month = month_from_name (tokens[4].substr (0, 3));
	int day = 0, year = 0;
	int time_of_day[3] = {};
	if (month < 0
	    || _g_str_scan_numbers (tokens[3].data (), ' ', &day, 1) != 1
	    || _g_str_scan_numbers (tokens[5].data (), ' ', &year, 1) != 1
	    || _g_str_scan_numbers (tokens[6].data (), ':', time_of_day, 3) < 2)
	{
		return;
	}

	/* The name: after the blank that ends the time, and after the comment
	 * marker when there is one. */
	if (!rest.empty ())
		rest.remove_prefix (1);
	const auto name_start = rest.find_first_not_of (' ');
	if (name_start == std::string_view::npos)
		return;
	rest.remove_prefix (name_start);
	if (rest.starts_with (kCommentMarker)) {
		rest.remove_prefix (kCommentMarker.size ());
		rest.remove_prefix (std::min (rest.find_first_not_of (' '), rest.size ()));
	}
	if (rest.empty ())
		return;

	FileData *fdata = file_data_new ();
	fdata->size = g_ascii_strtoull (std::string (tokens[0]).c_str (), nullptr, 10);
	fdata->modified = _g_mktime_local (_g_year_from_two_digits (year, kYearPivot), month + 1, day,
					time_of_day[0], time_of_day[1], time_of_day[2], -1);
	add_listed_file (OM_ARCHIVE (data), fdata, rest, FALSE);
}

} // namespace

/* Capabilities */

static const char **
om_command_zoo_get_mime_types (OmArchive *)
{
	return const_cast<const char **> (zoo_mime_types);
}

static OmArchiveCap
om_command_zoo_get_capabilities (OmArchive  *,
				 const char *,
				 gboolean    check_command)
{
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (_g_program_is_available (kProgram, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_zoo_get_packages (OmArchive  *,
			     const char *)
{
	return kPackages;
}

/* Commands */

static gboolean
om_command_zoo_list (OmCommand *command)
{
	OmProcess *process = command->process;
	om_process_set_out_line_func (process, process_zoo_line, command);
	om_process_begin_command (process, kProgram);
	om_process_add_arg (process, "lq");
	om_process_add_arg (process, command->filename);
	om_process_end_command (process);
	return TRUE;
}

static void
om_command_zoo_add (OmCommand  *command,
		    const char *,
		    GList      *file_list,
		    const char *base_dir,
		    gboolean    update,
		    gboolean    )
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	if (base_dir != nullptr)
		om_process_set_working_dir (process, base_dir);
	om_process_add_arg (process, update ? "auP" : "aP");
	om_process_add_arg (process, command->filename);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

static void
om_command_zoo_delete (OmCommand  *command,
		       const char *,
		       GList      *file_list)
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	om_process_add_arg (process, "DP");
	om_process_add_arg (process, command->filename);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

static void
om_command_zoo_extract (OmCommand  *command,
			const char *,
			GList      *file_list,
			const char *dest_dir,
			gboolean    overwrite,
			gboolean    ,
			gboolean    )
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	om_process_add_arg (process, overwrite ? "xO" : "x");
	om_process_add_arg (process, command->filename);
	if (dest_dir != nullptr)
		om_process_set_working_dir (process, dest_dir);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

static void
om_command_zoo_test (OmCommand *command)
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	om_process_add_arg (process, "-test");
	om_process_add_arg (process, command->filename);
	om_process_end_command (process);
}

/* The class */

static void
om_command_zoo_class_init (OmCommandZooClass *klass)
{
	OmArchiveClass *archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_zoo_get_mime_types;
	archive_class->get_capabilities = om_command_zoo_get_capabilities;
	archive_class->get_packages = om_command_zoo_get_packages;

	OmCommandClass *command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_zoo_list;
	command_class->add = om_command_zoo_add;
	command_class->delete_files = om_command_zoo_delete;
	command_class->extract = om_command_zoo_extract;
	command_class->test = om_command_zoo_test;
}

static void
om_command_zoo_init (OmCommandZoo *self)
{
	OmArchive *archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = TRUE;
	archive->propAddCanReplace = FALSE;
	archive->propAddCanStoreLinks = FALSE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = FALSE;
	archive->propPassword = FALSE;
	archive->propTest = TRUE;
}