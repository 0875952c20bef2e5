#include "om-command-arj.h"

#include <array>
#include <cstring>
#include <ctime>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

struct _OmCommandArj {
	OmCommand  __parent;
	gboolean   list_started;
	int        line_no;       /* line of the current entry's block, 1 = the name */
	FileData  *fdata;         /* begun by the name line, completed by the next */
	GRegex    *filename_line_regex;
};

G_DEFINE_FINAL_TYPE (OmCommandArj, om_command_arj, OM_TYPE_COMMAND)

namespace {

constexpr const char *kMimeTypes[] = { "application/x-arj", nullptr };

/* The verbose listing: a dashed line around the entries, each entry a
 * name line ("001) path") and a detail line. */
constexpr std::string_view kFrameLine = "--------";
constexpr const char *kFilenameLinePattern = "^[0-9]+\\) ";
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

	g_autoptr (GMatchInfo) match = nullptr;
	if (g_regex_match (self->filename_line_regex, line, (GRegexMatchFlags) 0, &match)) {
		self->line_no = 1;
		g_clear_pointer (&self->fdata, file_data_free);
		int name_start = 0;
		g_match_info_fetch_pos (match, 0, nullptr, &name_start);
		const char *name = line + name_start;
		if (*name != '\0') {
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

/* "-i": no progress indicator, "-y": yes to every question.  Extraction
 * runs in the destination and names no target folder: arj aborts on a path
 * longer than its buffer, and a target folder before a stored path makes
 * one of two 255-byte components.  arj expands
 * wildcards in every name it is given, whatever the operation; "--" ends
 * its switches (a lone "-" does not protect a name such as "-d", which
 * would delete the added files from the disk). */
constexpr OmCommandDescription kDescription = {
	.programs = { "arj" },
	.packages = "arj",
	.mime_types = kMimeTypes,
	.capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_ENCRYPT,
	.features = {
		.add_can_update = true,
		.add_can_replace = true,
		.add_can_store_folders = false,
		.extract_can_avoid_overwrite = true,
		.extract_can_skip_older = true,
		.extract_can_junk_paths = true,
		.password = true,
		.can_delete_all_files = false,
	},
	.list = { "v", "-y", "{archive}" },
	.list_out_line = list__process_line,
	.list_begin = list__begin,
	.add_unread_file_line = "Can't find ",
	.add = { "a", "-g{password}", "{level}", "-i", "-y", "{archive}", "{names}" },
	.update = { "a", "-u", "-g{password}", "{level}", "-i", "-y", "{archive}", "{names}" },
	.remove = { "d", "-i", "-y", "{archive}", "{names}" },
	.extract = { "x", "{overwrite}", "{skip-older}", "-g{password}", "-i", "-y", "{archive}", "{names}" },
	.extract_junk_paths = { "e", "{overwrite}", "{skip-older}", "-g{password}", "-i", "-y", "{archive}", "{names}" },
	.test = { "t", "-g{password}", "-i", "-y", "{archive}" },
	.no_password = "-g/",
	/* "-g?" reads the password from the standard input: once to read,
	 * twice to write ("Re-enter password to verify").  arj spins on an
	 * input that ends before it has read them, so one more is given. */
	.password_input = { .value = "?", .reading_times = 2, .writing_times = 3 },
	.no_overwrite = "-n",
	.skip_older = "-u",
	.levels = { "-m3", "-m2", "-m1", "-m1" },
	.end_of_options = "--",
	/* It expands wildcards, reads "\\" as a separator, and lists a line
	 * break as the end of the name. */
	.special_chars = "*?[\\\n",
	/* 1 is a warning; 3, a CRC error, is what a wrong password gives to an
	 * encrypted entry, and damage to any other. */
	.statuses = { { 1, OM_ERROR_NONE }, { .status = 3, .type = OM_ERROR_ASK_PASSWORD, .with_encrypted_entries = true } },
};

} // namespace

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

	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_arj_init (OmCommandArj *self)
{
	self->filename_line_regex = g_regex_new (kFilenameLinePattern, G_REGEX_OPTIMIZE, (GRegexMatchFlags) 0, nullptr);
}