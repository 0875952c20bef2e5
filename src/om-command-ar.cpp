#include "om-command-ar.h"

#include <array>
#include <ctime>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

struct _OmCommandAr {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandAr, om_command_ar, OM_TYPE_COMMAND)

namespace {

constexpr const char *kMimeTypes[] = {
	"application/vnd.debian.binary-package",
	"application/x-ar",
	"application/x-deb",
	nullptr
};

/* Debian packages are read only: their members must stay in order. */
constexpr const char *kWritableMimeTypes[] = { "application/x-ar", nullptr };

/* "rw-r--r-- 0/0   1234 Jan  1 00:00 1970 name": found by the date. */
constexpr const char *kDatePattern = "%c%c%c %a%n %n%n:%n%n %n%n%n%n";
constexpr int kFieldsBeforeName = 4;  /* from the date: month, day, time, year */

void
process_line (char     *line,
	      gpointer  data)
{
	if (line == nullptr)
		return;
	const int date_index = _g_line_get_index_from_pattern (line, kDatePattern);
	if (date_index < 0)
		return;
	const char *name_field = text_after_fields (line + date_index, kFieldsBeforeName);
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

	/* ar stores no links: " -> " is part of a name. */
	add_listed_file (OM_ARCHIVE (data), fdata, name_field, FALSE);
}

/* ar stores the last component of a name only; it matches names exactly. */
constexpr OmCommandDescription kDescription = {
	.programs = { "ar" },
	.packages = "binutils",
	.mime_types = kMimeTypes,
	.writable_mime_types = kWritableMimeTypes,
	.features = {
		.add_can_update = true,
		.add_can_replace = true,
		.add_can_store_folders = false,
		.add_can_store_paths = false,
	},
	.list = { "tv", "{archive}" },
	.list_out_line = process_line,
	.add = { "r", "{archive}", "{names}" },
	.update = { "ru", "{archive}", "{names}" },
	.remove = { "d", "{archive}", "{names}" },
	.extract = { "x", "{archive}", "{names}" },
	.end_of_options = "--",
	.response_file_prefix = '@',
	/* A line break would end the name in the table of long names. */
	.special_chars = "\n",
};

} // namespace

static void
om_command_ar_class_init (OmCommandArClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_ar_init (OmCommandAr *)
{
}
