#include "om-command-arj.h"

#include <array>
#include <cstring>
#include <ctime>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"

struct _OmCommandArj {
	OmCommand  __parent;
	gboolean   list_started;
	int        line_no;       /* line of the current entry's block, 1 = the name */
	FileData  *fdata;         /* begun by the name line, completed by the next */
	GRegex    *filename_line_regex;
};

G_DEFINE_FINAL_TYPE (OmCommandArj, om_command_arj, OM_TYPE_COMMAND)

namespace {

constexpr const char *kProgram = "arj";
constexpr const char *kPackages = "arj";

constexpr const char *arj_mime_types[] = { "application/x-arj", nullptr };

/* Every command ends its switches with "-": the archive and the names that
 * follow are never read as switches.  "-i": no progress indicator, "-y":
 * yes to every question. */
constexpr std::array<const char *, 3> common_switches = { "-i", "-y", "-" };

/* By OmCompression: very fast, fast, normal, maximum. */
constexpr std::array<const char *, 4> level_switches = { "-m3", "-m2", "-m1", "-m1" };
static_assert (level_switches.size () == OM_COMPRESSION_MAXIMUM + 1);

/* Without a password, extraction passes one that cannot be right, so that
 * an encrypted entry fails with the password status instead of being
 * skipped with a warning. */
constexpr const char *kPasswordSwitch = "-g";
constexpr const char *kNoPasswordSwitch = "-g/";

/* Exit statuses: 1 is a warning, 3 a CRC error, which is what a wrong
 * password gives. */
constexpr int kWarningStatus = 1;
constexpr int kPasswordStatus = 3;

/* The verbose listing: a dashed line around the entries, each entry a
 * name line ("001) path") and a detail line. */
constexpr std::string_view kFrameLine = "--------";
constexpr const char *kFilenameLinePattern = "[0-9]+\\) ";
constexpr int kNameField = 2;
constexpr int kDetailFields = 10;
constexpr int kHostField = 1;
constexpr int kSizeField = 2;
constexpr int kDateField = 5;
constexpr int kTimeField = 6;
/* Where the garbled (encrypted) mark "11" is: in the attributes for DOS
 * and Windows hosts, in the last column for the others. */
constexpr int kDosEncryptedField = 7;
constexpr int kOtherEncryptedField = 9;
constexpr std::array<const char *, 2> dos_hosts = { "MS-DOS", "WIN32" };
constexpr const char *kEncryptedMark = "11";
constexpr int kYearPivot = 75;

void
list__begin (gpointer data)
{
	auto self = OM_COMMAND_ARJ (data);
	self->list_started = FALSE;
	self->line_no = 0;
	g_clear_pointer (&self->fdata, file_data_free);
}

void
parse_detail_line (OmCommandArj *self,
		   const char   *line)
{
	g_autoptr (FileData) fdata = g_steal_pointer (&self->fdata);
	g_auto (GStrv) fields = _g_str_split_line (line, kDetailFields);
	if (fdata == nullptr || fields[kTimeField] == nullptr)
		return;

	fdata->size = g_ascii_strtoull (fields[kSizeField], nullptr, 10);

	int date[3] = {};
	int time_of_day[3] = {};
	if (_g_str_scan_numbers (fields[kDateField], '-', date, 3) == 3) {
		_g_str_scan_numbers (fields[kTimeField], ':', time_of_day, 3);
		fdata->modified = _g_mktime_local (_g_year_from_two_digits (date[0], kYearPivot), date[1], date[2],
						time_of_day[0], time_of_day[1], time_of_day[2], -1);
	}

	bool dos_host = false;
	for (const char *host : dos_hosts)
		dos_host = dos_host || g_str_equal (fields[kHostField], host);
	const char *mark = fields[dos_host ? kDosEncryptedField : kOtherEncryptedField];
	fdata->encrypted = (mark != nullptr) && (g_ascii_strcasecmp (mark, kEncryptedMark) == 0);

	g_autofree char *path = g_strdup (fdata->original_path);
	add_listed_file (OM_ARCHIVE (self), g_steal_pointer (&fdata), path, FALSE);
}

void
list__process_line (char     *line,
		    gpointer  data)
{
	auto self = OM_COMMAND_ARJ (data);
	if (line == nullptr)
		return;

	if (!self->list_started) {
		if (std::string_view (line).starts_with (kFrameLine)) {
			self->list_started = TRUE;
			self->line_no = 1;
		}
		return;
	}
	if (std::string_view (line).starts_with (kFrameLine)) {
		self->list_started = FALSE;
		g_clear_pointer (&self->fdata, file_data_free);
		return;
	}

	if (g_regex_match (self->filename_line_regex, line, (GRegexMatchFlags) 0, nullptr)) {
		self->line_no = 1;
		g_clear_pointer (&self->fdata, file_data_free);
		const char *name = _g_str_get_last_field (line, kNameField);
		if (name != nullptr) {
			/* Only the path for now: the detail line completes the entry. */
			self->fdata = file_data_new ();
			file_data_set_path (self->fdata, name, FALSE);
		}
	}
	else if (self->line_no == 2) {
		parse_detail_line (self, line);
	}
	self->line_no++;
}

void
add_password_arg (OmCommand *command,
		  gboolean   placeholder)
{
	const char *password = OM_ARCHIVE (command)->password;
	if (password != nullptr && *password != '\0')
		om_process_add_secret_arg (command->process, kPasswordSwitch, password);
	else if (placeholder)
		om_process_add_arg (command->process, kNoPasswordSwitch);
}

void
add_common_switches (OmProcess *process)
{
	for (const char *name : common_switches)
		om_process_add_arg (process, name);
}

/* Only the program's own failures: a program that did not start keeps its
 * error whatever the status says. */
void
refine_error (OmError *error)
{
	if (error == nullptr || error->type != OM_ERROR_COMMAND_ERROR)
		return;
	if (error->status == 0 || error->status == kWarningStatus) {
		om_error_set (error, OM_ERROR_NONE, 0, nullptr);
	}
	else if (error->status == kPasswordStatus) {
		error->type = OM_ERROR_ASK_PASSWORD;
		om_error_take_gerror (error, g_error_new_literal (OM_ERROR, OM_ERROR_ASK_PASSWORD, ""));
	}
}

/* Right after each command that changes or extracts: a warning must not
 * skip the commands queued after it (the move of the changed copy, the
 * moves out of the extraction folder) while the whole is reported as a
 * success. */
gboolean
arj__continue (OmError  **error,
	       gpointer)
{
	if (*error != nullptr) {
		refine_error (*error);
		if ((*error)->type == OM_ERROR_NONE)
			om_clear_error (error);
	}
	return TRUE;
}

void
begin_command (OmCommand *command)
{
	om_process_begin_command (command->process, kProgram);
	om_process_set_continue_func (command->process, arj__continue, command);
}

} // namespace

/* Capabilities */

static const char **
om_command_arj_get_mime_types (OmArchive *)
{
	return const_cast<const char **> (arj_mime_types);
}

static OmArchiveCap
om_command_arj_get_capabilities (OmArchive  *,
				 const char *,
				 gboolean    check_command)
{
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_ENCRYPT;
	if (_g_program_is_available (kProgram, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_arj_get_packages (OmArchive  *,
			     const char *)
{
	return kPackages;
}

/* Commands */

static gboolean
om_command_arj_list (OmCommand *command)
{
	OmProcess *process = command->process;
	om_process_set_out_line_func (process, list__process_line, command);
	om_process_begin_command (process, kProgram);
	om_process_set_begin_func (process, list__begin, command);
	om_process_add_arg (process, "v");
	om_process_add_arg (process, "-y");
	om_process_add_arg (process, "-");
	om_process_add_arg (process, command->filename);
	om_process_end_command (process);
	return TRUE;
}

static void
om_command_arj_add (OmCommand  *command,
		    const char *,
		    GList      *file_list,
		    const char *base_dir,
		    gboolean    update,
		    gboolean    )
{
	OmProcess *process = command->process;
	begin_command (command);
	if (base_dir != nullptr)
		om_process_set_working_dir (process, base_dir);
	om_process_add_arg (process, "a");
	if (update)
		om_process_add_arg (process, "-u");
	add_password_arg (command, FALSE);

	int compression = OM_ARCHIVE (command)->compression;
	if (compression < 0 || compression > OM_COMPRESSION_MAXIMUM)
		compression = OM_COMPRESSION_NORMAL;
	om_process_add_arg (process, level_switches[compression]);

	add_common_switches (process);
	om_process_add_arg (process, command->filename);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

static void
om_command_arj_delete (OmCommand  *command,
		       const char *,
		       GList      *file_list)
{
	OmProcess *process = command->process;
	begin_command (command);
	om_process_add_arg (process, "d");
	add_common_switches (process);
	om_process_add_arg (process, command->filename);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

static void
om_command_arj_extract (OmCommand  *command,
			const char *,
			GList      *file_list,
			const char *dest_dir,
			gboolean    overwrite,
			gboolean    skip_older,
			gboolean    junk_paths)
{
	OmProcess *process = command->process;
	begin_command (command);
	om_process_add_arg (process, junk_paths ? "e" : "x");
	if (dest_dir != nullptr)
		om_process_add_arg_concat (process, "-ht/", dest_dir, nullptr);
	if (!overwrite)
		om_process_add_arg (process, "-n");
	if (skip_older)
		om_process_add_arg (process, "-u");
	add_password_arg (command, TRUE);
	add_common_switches (process);
	om_process_add_arg (process, command->filename);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

static void
om_command_arj_test (OmCommand *command)
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	om_process_add_arg (process, "t");
	add_password_arg (command, FALSE);
	add_common_switches (process);
	om_process_add_arg (process, command->filename);
	om_process_end_command (process);
}

static void
om_command_arj_handle_error (OmCommand *,
			     OmError   *error)
{
	refine_error (error);
}

/* The class */

static void
om_command_arj_finalize (GObject *object)
{
	auto self = OM_COMMAND_ARJ (object);
	g_clear_pointer (&self->fdata, file_data_free);
	g_clear_pointer (&self->filename_line_regex, g_regex_unref);
	G_OBJECT_CLASS (om_command_arj_parent_class)->finalize (object);
}

static void
om_command_arj_class_init (OmCommandArjClass *klass)
{
	G_OBJECT_CLASS (klass)->finalize = om_command_arj_finalize;

	OmArchiveClass *archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_arj_get_mime_types;
	archive_class->get_capabilities = om_command_arj_get_capabilities;
	archive_class->get_packages = om_command_arj_get_packages;

	OmCommandClass *command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_arj_list;
	command_class->add = om_command_arj_add;
	command_class->delete_files = om_command_arj_delete;
	command_class->extract = om_command_arj_extract;
	command_class->test = om_command_arj_test;
	command_class->handle_error = om_command_arj_handle_error;
}

static void
om_command_arj_init (OmCommandArj *self)
{
	OmArchive *archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = TRUE;
	archive->propAddCanReplace = TRUE;
	archive->propAddCanStoreFolders = FALSE;
	archive->propAddCanStoreLinks = FALSE;
	archive->propExtractCanAvoidOverwrite = TRUE;
	archive->propExtractCanSkipOlder = TRUE;
	archive->propExtractCanJunkPaths = TRUE;
	archive->propPassword = TRUE;
	archive->propTest = TRUE;
	archive->propCanDeleteAllFiles = FALSE;

	self->filename_line_regex = g_regex_new (kFilenameLinePattern, G_REGEX_OPTIMIZE, (GRegexMatchFlags) 0, nullptr);
}