#include "om-command-ace.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"

/* Which variant of the program prints the listing. */
typedef enum {
	OM_ACE_COMMAND_UNKNOWN = 0,
	OM_ACE_COMMAND_PUBLIC,
	OM_ACE_COMMAND_NONFREE
} OmAceCommand;

struct _OmCommandAce {
	OmCommand    __parent;
	gboolean     list_started;  /* the column header has been seen */
	OmAceCommand command_type;
};

G_DEFINE_FINAL_TYPE (OmCommandAce, om_command_ace, OM_TYPE_COMMAND)

namespace {

constexpr const char *kProgram = "unace";
constexpr const char *kPackages = "unace";

constexpr const char *ace_mime_types[] = { "application/x-ace", nullptr };

/* The banner names the variant; the public one separates its columns
 * with "|", the other one with blanks and indents its header. */
constexpr std::string_view kBanner = "UNACE";
constexpr const char *kPublicVersion = "public version";
constexpr std::string_view kPublicHeader = "Date";
constexpr std::string_view kNonFreeHeader = "  Date";
constexpr int kMinFields = 5;
constexpr int kPublicFields = 6;
constexpr int kDateField = 0;
constexpr int kTimeField = 1;
constexpr int kSizeField = 3;
constexpr int kNameField = 5;
constexpr int kYearPivot = 76;

void
list__begin (gpointer data)
{
	auto self = OM_COMMAND_ACE (data);
	self->list_started = FALSE;
	self->command_type = OM_ACE_COMMAND_UNKNOWN;
}

void
process_line (char     *line,
	      gpointer  data)
{
	auto self = OM_COMMAND_ACE (data);
	if (line == nullptr)
		return;
	const std::string_view text (line);

	if (self->command_type == OM_ACE_COMMAND_UNKNOWN && text.starts_with (kBanner)) {
		self->command_type = (strstr (line, kPublicVersion) != nullptr) ? OM_ACE_COMMAND_PUBLIC : OM_ACE_COMMAND_NONFREE;
		return;
	}

	const bool public_output = self->command_type == OM_ACE_COMMAND_PUBLIC;
	if (!self->list_started) {
		self->list_started = text.starts_with (public_output ? kPublicHeader : kNonFreeHeader);
		return;
	}

	g_auto (GStrv) fields = public_output ? g_strsplit (line, "|", kPublicFields) : _g_str_split_line (line, kMinFields);
	if (g_strv_length (fields) < kMinFields)
		return;

	const char *name;
	if (public_output) {
		if (fields[kNameField] == nullptr || fields[kNameField][0] == '\0')
			return;
		name = fields[kNameField] + 1;
	}
	else {
		name = _g_str_get_last_field (line, kNameField + 1);
	}
	if (name == nullptr || *name == '\0')
		return;

	/* The summary line has as many columns, but no date. */
	int date[3] = {};
	int time_of_day[2] = {};
	g_autofree char *date_field = g_strstrip (g_strdup (fields[kDateField]));
	g_autofree char *time_field = g_strstrip (g_strdup (fields[kTimeField]));
	g_autofree char *size_field = g_strstrip (g_strdup (fields[kSizeField]));
	if (_g_str_scan_numbers (date_field, '.', date, 3) != 3)
		return;
	_g_str_scan_numbers (time_field, ':', time_of_day, 2);

	FileData *fdata = file_data_new ();
	fdata->modified = _g_mktime_local (_g_year_from_two_digits (date[2], kYearPivot), date[1], date[0],
					   time_of_day[0], time_of_day[1], 0, -1);
	fdata->size = g_ascii_strtoull (size_field, nullptr, 10);
	add_listed_file (OM_ARCHIVE (self), fdata, name, FALSE);
}

} // namespace

/* Capabilities */

static const char **
om_command_ace_get_mime_types (OmArchive *)
{
	return const_cast<const char **> (ace_mime_types);
}

static OmArchiveCap
om_command_ace_get_capabilities (OmArchive  *,
				 const char *,
				 gboolean    check_command)
{
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (_g_program_is_available (kProgram, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_ace_get_packages (OmArchive  *,
			     const char *)
{
	return kPackages;
}

/* Commands */

static gboolean
om_command_ace_list (OmCommand *command)
{
	OmProcess *process = command->process;
	om_process_set_out_line_func (process, process_line, command);
	om_process_begin_command (process, kProgram);
	om_process_set_begin_func (process, list__begin, command);
	om_process_add_arg (process, "v");
	om_process_add_arg (process, "-y");
	om_process_add_arg (process, command->filename);
	om_process_end_command (process);
	return TRUE;
}

static void
om_command_ace_extract (OmCommand  *command,
			const char *,
			GList      *file_list,
			const char *dest_dir,
			gboolean    ,
			gboolean    ,
			gboolean    junk_paths)
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	if (dest_dir != nullptr)
		om_process_set_working_dir (process, dest_dir);
	om_process_add_arg (process, junk_paths ? "e" : "x");
	om_process_add_arg (process, "-y");
	om_process_add_arg (process, command->filename);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

static void
om_command_ace_test (OmCommand *command)
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	om_process_add_arg (process, "t");
	om_process_add_arg (process, "-y");
	om_process_add_arg (process, command->filename);
	om_process_end_command (process);
}

/* Exit statuses are reported as they are. */
static void
om_command_ace_handle_error (OmCommand *,
			     OmError   *)
{
}

/* The class */

static void
om_command_ace_class_init (OmCommandAceClass *klass)
{
	OmArchiveClass *archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_ace_get_mime_types;
	archive_class->get_capabilities = om_command_ace_get_capabilities;
	archive_class->get_packages = om_command_ace_get_packages;

	OmCommandClass *command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_ace_list;
	command_class->extract = om_command_ace_extract;
	command_class->test = om_command_ace_test;
	command_class->handle_error = om_command_ace_handle_error;
}

static void
om_command_ace_init (OmCommandAce *self)
{
	OmArchive *archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = TRUE;
	archive->propAddCanReplace = TRUE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = TRUE;
	archive->propPassword = FALSE;
	archive->propTest = TRUE;
}