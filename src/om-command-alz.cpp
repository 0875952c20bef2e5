#include "om-command-alz.h"

#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

struct _OmCommandAlz {
	OmCommand __parent;
	gboolean  extract_none;      /* nothing has been extracted yet */
	gboolean  invalid_password;  /* the program reported an invalid password */
	gboolean  done_without_files;/* the program ended before extracting anything */
	gboolean  list_started;      /* inside the dashed frame of the listing */
};

G_DEFINE_FINAL_TYPE (OmCommandAlz, om_command_alz, OM_TYPE_COMMAND)

namespace {

constexpr const char *kMimeTypes[] = { "application/x-alz", nullptr };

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
constexpr int kFieldsBeforeName = 5;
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
	const char *name_field = text_after_fields (line, kFieldsBeforeName);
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

const char *
code_page_switch (void)
{
	for (const char *variable : locale_variables) {
		const char *value = g_getenv (variable);
		if (value == nullptr)
			continue;
		for (const auto &code_page : code_pages)
			for (const char *marker : code_page.markers)
				if (strstr (value, marker) != nullptr)
					return code_page.argument;
	}
	return kDefaultCodePage;
}

gboolean
value_of (OmCommand             *,
	  std::string_view       placeholder,
	  const OmCommandValues &,
	  std::string           &value)
{
	if (placeholder != "{code-page}")
		return FALSE;
	value = code_page_switch ();
	return TRUE;
}

/* An empty password after "-pwd" keeps unalz from asking for one. */
constexpr OmCommandDescription kDescription = {
	.programs = { "unalz" },
	.packages = "unalz",
	.mime_types = kMimeTypes,
	.features = {
		.add_can_update = true,
		.add_can_replace = true,
		.password = true,
	},
	.list = { "-l", "{code-page}", "{archive}" },
	.list_out_line = process_line,
	.list_begin = list__begin,
	.extract = { "-d", "{dest}", "{code-page}", "-pwd", "{password}", "{archive}", "{names}" },
	.no_password = "",
	.value_of = value_of,
};

} // namespace

/* The program's verdict on the password is in what it prints. */
static void
om_command_alz_extract (OmCommand  *command,
			const char *,
			GList      *file_list,
			const char *dest_dir,
			gboolean    ,
			gboolean    ,
			gboolean    )
{
	om_process_set_out_line_func (command->process, process_extract_line, command);
	OmCommandValues values = om_command_extraction_values (file_list, nullptr, dest_dir, TRUE, FALSE);
	values.begin = extract__begin;
	values.begin_data = command;
	values.continue_func = extract__continue;
	values.continue_data = command;
	om_command_queue_template (command, &kDescription, kDescription.extract, values, nullptr);
}

static void
om_command_alz_class_init (OmCommandAlzClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
	OM_COMMAND_CLASS (klass)->extract = om_command_alz_extract;
}

static void
om_command_alz_init (OmCommandAlz *)
{
}
