#include "om-command-lha.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

struct _OmCommandLha {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandLha, om_command_lha, OM_TYPE_COMMAND)

namespace {

/* An lha that only reads: it is there, but adding and deleting would fail. */
constexpr std::string_view kReadOnlyProgram = "lhasa";

constexpr const char *kMimeTypes[] = { "application/x-lha", nullptr };

/* The quiet listing: permissions, owner, size, ratio, month, day, time or
 * year, name.  Entries without Unix permissions show the system they come
 * from in brackets ("[MS-DOS]", "[generic]", "[Unix]", "[Mac OS]"...) in
 * place of the first two columns, and entries without an owner leave its
 * column blank. */
constexpr int kTokens = 7;
constexpr int kSizeToken = 2;
constexpr int kMonthToken = 4;
constexpr int kDayToken = 5;
constexpr int kTimeOrYearToken = 6;
constexpr std::string_view kLinkSeparator = " -> ";

int
current_year (void)
{
	const time_t now = time (nullptr);
	struct tm tm = {};
	localtime_r (&now, &tm);
	return tm.tm_year + 1900;
}

void
process_line (char     *line,
	      gpointer  data)
{
	if (line == nullptr)
		return;

	std::string_view rest (line);
	std::array<std::string_view, kTokens> tokens;
	int first = 0;
	if (rest.starts_with ('[')) {
		const auto end = rest.find (']');
		if (end == std::string_view::npos)
			return;
		tokens[0] = tokens[1] = rest.substr (0, end + 1);
		rest.remove_prefix (end + 1);
		first = 2;
	}
	else {
		/* Unix permissions without an owner: the size follows them at once. */
		tokens[0] = next_token (rest);
		std::string_view probe = rest;
		next_token (probe);
		next_token (probe);
		first = (month_from_name (next_token (probe)) >= 0) ? 2 : 1;
		tokens[1] = tokens[0];
	}
	for (int i = first; i < kTokens; i++) {
		tokens[i] = next_token (rest);
		if (tokens[i].empty ())
			return;
	}

	/* The name: what follows the blank after the last column; a link's
	 * line goes on with its target. */
	if (rest.size () < 2)
		return;
	std::string_view name = rest.substr (1);
	std::string_view target;
	if (line[0] == 'l')
		split_link_name (name, kLinkSeparator, name, target);

	const int month = month_from_name (tokens[kMonthToken]);
	int day = 0;
	int numbers[2] = {};
	const int n_numbers = _g_str_scan_numbers (tokens[kTimeOrYearToken].data (), ':', numbers, 2);
	if (month < 0 || _g_str_scan_numbers (tokens[kDayToken].data (), ' ', &day, 1) != 1 || n_numbers == 0)
		return;

	/* A recent entry shows the time of day instead of the year. */
	const bool time_shown = n_numbers == 2;
	FileData *fdata = file_data_new ();
	fdata->size = g_ascii_strtoull (std::string (tokens[kSizeToken]).c_str (), nullptr, 10);
	fdata->modified = _g_mktime_local (time_shown ? current_year () : numbers[0], month + 1, day,
					time_shown ? numbers[0] : 0, time_shown ? numbers[1] : 0, 0, -1);
	if (!target.empty ())
		fdata->link = g_strndup (target.data (), target.size ());
	add_listed_file (OM_ARCHIVE (data), fdata, name, line[0] == 'd');
}

/* lha reads switches only from its command letters; it matches names with
 * "*" and "?". */
constexpr OmCommandDescription kDescription = {
	.programs = { "lha" },
	.packages = "lha",
	.mime_types = kMimeTypes,
	.features = {
		.add_can_update = true,
		.add_can_replace = true,
		.extract_can_junk_paths = true,
		.can_delete_all_files = false,
	},
	.list = { "lq", "{archive}" },
	.list_out_line = process_line,
	.add = { "a", "{archive}", "{names}" },
	.update = { "u", "{archive}", "{names}" },
	.remove = { "d", "{archive}", "{names}" },
	.extract = { "xf", "{archive}", "{names}" },
	.extract_junk_paths = { "xfi", "{archive}", "{names}" },
	.no_switches_after_archive = true,
	.special_chars = "*?",
};

bool
program_can_write (void)
{
	g_autofree char *path = g_find_program_in_path (*kDescription.programs.begin ());
	if (path == nullptr)
		return false;
	g_autofree char *real_path = realpath (path, nullptr);
	return real_path == nullptr || !std::string_view (_g_path_get_basename (real_path)).starts_with (kReadOnlyProgram);
}

} // namespace

/* The lha of lhasa only reads: writing needs another one. */
static OmArchiveCap
om_command_lha_get_capabilities (OmArchive  *,
				 const char *,
				 gboolean    check_command)
{
	int capabilities = kDescription.capabilities;
	if (_g_program_is_available (om_command_description_program (&kDescription), check_command)) {
		capabilities |= OM_ARCHIVE_CAN_READ;
		if (!check_command || program_can_write ())
			capabilities |= OM_ARCHIVE_CAN_WRITE;
	}
	return (OmArchiveCap) capabilities;
}

static void
om_command_lha_class_init (OmCommandLhaClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
	OM_ARCHIVE_CLASS (klass)->get_capabilities = om_command_lha_get_capabilities;
}

static void
om_command_lha_init (OmCommandLha *)
{
}
