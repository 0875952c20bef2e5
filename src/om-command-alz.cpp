#include "om-command-alz.h"

#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"

struct _OmCommandAlz {
	OmCommand __parent;
	gboolean  extract_none;      /* nothing has been extracted yet */
	gboolean  invalid_password;  /* the program reported an invalid password */
	gboolean  done_without_files;/* the program ended before extracting anything */
	gboolean  list_started;      /* inside the dashed frame of the listing */
};

G_DEFINE_FINAL_TYPE (OmCommandAlz, om_command_alz, OM_TYPE_COMMAND)

namespace {

constexpr const char *kProgram = "unalz";
constexpr const char *kPackages = "unalz";

constexpr const char *alz_mime_types[] = { "application/x-alz", nullptr };

/* The code page of the names follows the first locale variable that
 * names one. */
constexpr std::array<const char *, 3> locale_variables = { "LC_CTYPE", "LC_ALL", "LANG" };
struct CodePage {
	std::array<const char *, 2> markers;
	const char *argument;
};
constexpr std::array<CodePage, 2> code_pages = {{
	{ { "UTF-8", "utf-8" }, "-utf8" },
	{ { "euc", "EUC" }, "-euc-kr" },
}};
constexpr const char *kDefaultCodePage = "-cp949";

/* The listing: date, time, attributes, size, stored size and name inside
 * a frame of dashes.  Folders end with "\", encrypted files with "*". */
constexpr std::string_view kFrameLine = "-----";
constexpr int kListingFields = 5;
constexpr int kDateField = 0;
constexpr int kTimeField = 1;
constexpr int kSizeField = 3;
constexpr int kNameField = 6;
constexpr char kFolderMark = '\\';
constexpr char kEncryptedMark = '*';

/* What the extraction prints. */
constexpr std::string_view kInvalidPassword = "err code(28) (invalid password)";
constexpr std::string_view kExtracting = "unalziiiing :";
constexpr std::string_view kDone = "done..";

void
list__begin (gpointer data)
{
	auto self = OM_COMMAND_ALZ (data);
	self->list_started = FALSE;
	self->invalid_password = FALSE;
}

void
process_line (char     *line,
	      gpointer  data)
{
	auto self = OM_COMMAND_ALZ (data);
	if (line == nullptr)
		return;
	if (std::string_view (line).starts_with (kFrameLine)) {
		self->list_started = !self->list_started;
		return;
	}
	if (!self->list_started)
		return;

	g_auto (GStrv) fields = _g_str_split_line (line, kListingFields);
	const char *name_field = _g_str_get_last_field (line, kNameField);
	if (fields[kListingFields - 1] == nullptr || name_field == nullptr)
		return;

	int date[3] = {};
	int time_of_day[2] = {};
	FileData *fdata = file_data_new ();
	if (_g_str_scan_numbers (fields[kDateField], '/', date, 3) == 3) {
		_g_str_scan_numbers (fields[kTimeField], ':', time_of_day, 2);
		fdata->modified = _g_mktime_local (2000 + date[2], date[0], date[1], time_of_day[0], time_of_day[1], 0, 0);
	}
	fdata->size = g_ascii_strtoull (fields[kSizeField], nullptr, 10);

	std::string name (name_field);
	bool dir = false;
	if (!name.empty () && name.back () == kFolderMark) {
		dir = true;
		name.pop_back ();
		for (char &c : name)
			if (c == kFolderMark)
				c = '/';
	}
	else if (!name.empty () && name.back () == kEncryptedMark) {
		fdata->encrypted = TRUE;
		name.pop_back ();
	}
	add_listed_file (OM_ARCHIVE (self), fdata, name, dir);
}

void
extract__begin (gpointer data)
{
	auto self = OM_COMMAND_ALZ (data);
	self->extract_none = TRUE;
	self->invalid_password = FALSE;
	self->done_without_files = FALSE;
}

void
process_extract_line (char     *line,
		      gpointer  data)
{
	auto self = OM_COMMAND_ALZ (data);
	if (line == nullptr)
		return;
	const std::string_view text (line);
	if (text.starts_with (kInvalidPassword))
		self->invalid_password = TRUE;
	if (self->extract_none) {
		if (text.starts_with (kExtracting))
			self->extract_none = FALSE;
		else if (text.starts_with (kDone))
			self->done_without_files = TRUE;
	}
}

/* The program is left to end by itself rather than stopped: a stop would
 * reach the caller as a cancellation and the password question would be
 * lost.  Its verdict is read here, right after it. */
gboolean
extract__continue (OmError  **error,
		   gpointer   data)
{
	auto self = OM_COMMAND_ALZ (data);
	if (!self->invalid_password && !self->done_without_files)
		return TRUE;
	g_autoptr (GError) gerror = g_error_new_literal (OM_ERROR, OM_ERROR_ASK_PASSWORD, "");
	if (*error == nullptr)
		*error = om_error_new (OM_ERROR_ASK_PASSWORD, 0, gerror);
	else
		om_error_set (*error, OM_ERROR_ASK_PASSWORD, (*error)->status, gerror);
	return TRUE;
}

void
add_codepage_arg (OmProcess *process)
{
	for (const char *variable : locale_variables) {
		const char *value = g_getenv (variable);
		if (value == nullptr)
			continue;
		for (const auto &code_page : code_pages) {
			for (const char *marker : code_page.markers) {
				if (strstr (value, marker) != nullptr) {
					om_process_add_arg (process, code_page.argument);
					return;
				}
			}
		}
	}
	om_process_add_arg (process, kDefaultCodePage);
}

void
add_password_arg (OmProcess  *process,
		  const char *password,
		  gboolean    disable_query)
{
	if (password != nullptr) {
		om_process_add_arg (process, "-pwd");
		om_process_add_secret_arg (process, nullptr, password);
	}
	else if (disable_query) {
		om_process_add_arg (process, "-pwd");
		om_process_add_arg (process, "");
	}
}

} // namespace

/* Capabilities */

static const char **
om_command_alz_get_mime_types (OmArchive *)
{
	return const_cast<const char **> (alz_mime_types);
}

static OmArchiveCap
om_command_alz_get_capabilities (OmArchive  *,
				 const char *,
				 gboolean    check_command)
{
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (_g_program_is_available (kProgram, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_alz_get_packages (OmArchive  *,
			     const char *)
{
	return kPackages;
}

/* Commands */

static gboolean
om_command_alz_list (OmCommand *command)
{
	OmProcess *process = command->process;
	om_process_set_out_line_func (process, process_line, command);
	om_process_begin_command (process, kProgram);
	om_process_set_begin_func (process, list__begin, command);
	om_process_add_arg (process, "-l");
	add_codepage_arg (process);
	om_process_add_arg (process, command->filename);
	om_process_end_command (process);
	om_process_use_standard_locale (process, TRUE);
	return TRUE;
}

static void
om_command_alz_extract (OmCommand  *command,
			const char *,
			GList      *file_list,
			const char *dest_dir,
			gboolean    ,
			gboolean    ,
			gboolean    )
{
	OmProcess *process = command->process;
	om_process_set_out_line_func (process, process_extract_line, command);
	om_process_begin_command (process, kProgram);
	om_process_set_begin_func (process, extract__begin, command);
	om_process_set_continue_func (process, extract__continue, command);
	if (dest_dir != nullptr) {
		om_process_add_arg (process, "-d");
		om_process_add_arg (process, dest_dir);
	}
	add_codepage_arg (process);
	add_password_arg (process, OM_ARCHIVE (command)->password, TRUE);
	om_process_add_arg (process, command->filename);
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

/* The class */

static void
om_command_alz_class_init (OmCommandAlzClass *klass)
{
	OmArchiveClass *archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_alz_get_mime_types;
	archive_class->get_capabilities = om_command_alz_get_capabilities;
	archive_class->get_packages = om_command_alz_get_packages;

	OmCommandClass *command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_alz_list;
	command_class->extract = om_command_alz_extract;
}

static void
om_command_alz_init (OmCommandAlz *self)
{
	OmArchive *archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = TRUE;
	archive->propAddCanReplace = TRUE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = FALSE;
	archive->propPassword = TRUE;
	archive->propTest = FALSE;
}