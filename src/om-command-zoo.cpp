#include "om-command-zoo.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

struct _OmCommandZoo {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandZoo, om_command_zoo, OM_TYPE_COMMAND)

namespace {

constexpr const char *kMimeTypes[] = { "application/x-zoo", nullptr };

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

/* zoo reads switches only from its command letters and matches names with
 * wildcards; "P" packs the archive after a change. */
constexpr OmCommandDescription kDescription = {
	.programs = { "zoo" },
	.packages = "zoo",
	.mime_types = kMimeTypes,
	.features = {
		.add_can_update = true,
	},
	.list = { "lq", "{archive}" },
	.list_out_line = process_zoo_line,
	.add = { "aP", "{archive}", "{names}" },
	.update = { "auP", "{archive}", "{names}" },
	.remove = { "DP", "{archive}", "{names}" },
	.extract = { "x{overwrite}", "{archive}", "{names}" },
	.test = { "-test", "{archive}" },
	.overwrite = "O",
	.no_switches_after_archive = true,
	.special_chars = "*?[",
};

} // namespace

static void
om_command_zoo_class_init (OmCommandZooClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_zoo_init (OmCommandZoo *)
{
}
