/*
 * Runs unace on ACE archives and turns its printed listing into file entries. One constant
 * description holds the command lines and the listing hooks, and class init hands it to the parent
 * class. For a listing, the begin hook clears the state kept in the object, then the line hook
 * moves from banner to column header to rows. The banner has to come before the header, because it
 * decides which header and which column separator are expected.
 */
#include "om-command-ace.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

/* Which variant of the program prints the listing. */
typedef enum {
	OM_ACE_COMMAND_UNKNOWN = 0,
	OM_ACE_COMMAND_PUBLIC,
	OM_ACE_COMMAND_NONFREE
} OmAceCommand;

// The parent instance has to stay the first member, since GObject casts rely on it.
struct _OmCommandAce {
	OmCommand    __parent;
	gboolean     list_started;  /* the column header has been seen */
	OmAceCommand command_type;
};

G_DEFINE_FINAL_TYPE (OmCommandAce, om_command_ace, OM_TYPE_COMMAND)

namespace {

constexpr const char *kMimeTypes[] = { "application/x-ace", nullptr };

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
	// Both values outlive a listing. Left set, they would make the next banner and header be
	// parsed as rows.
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
		// The header line itself is consumed here. With no banner seen, the blank-separated layout
		// is expected.
		self->list_started = text.starts_with (public_output ? kPublicHeader : kNonFreeHeader);
		return;
	}

	// The limit of 6 leaves later bars in the last field, so a file called "a|b" keeps its full
	// name.
	g_auto (GStrv) fields = public_output ? g_strsplit (line, "|", kPublicFields) : _g_str_split_line (line, kMinFields);
	if (g_strv_length (fields) < kMinFields)
		return;

	const char *name;
	if (public_output) {
		// A row with exactly five fields passes the check above, and index 5 is then the
		// terminating NULL. A non-empty field makes the one-character skip below stay within the
		// string.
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
	// Day comes first: "14.09.03" scans to 14, 9, 3 and is passed on in reverse. Returning before
	// the entry is allocated leaves nothing to free.
	if (_g_str_scan_numbers (date_field, '.', date, 3) != 3)
		return;
	_g_str_scan_numbers (time_field, ':', time_of_day, 2);

	FileData *fdata = file_data_new ();
	fdata->modified = _g_mktime_local (_g_year_from_two_digits (date[2], kYearPivot), date[1], date[0],
					   time_of_day[0], time_of_day[1], 0, -1);
	fdata->size = g_ascii_strtoull (size_field, nullptr, 10);
	add_listed_file (OM_ARCHIVE (self), fdata, name, FALSE);
}

/* unace only reads.  "-y": yes to every question.  It knows no end of its
 * switches and matches names with wildcards. */
constexpr OmCommandDescription kDescription = {
	.programs = { "unace" },
	.packages = "unace",
	.mime_types = kMimeTypes,
	.features = {
		.add_can_update = true,
		.add_can_replace = true,
		.extract_can_junk_paths = true,
	},
	.list = { "v", "-y", "{archive}" },
	.list_out_line = process_line,
	.list_begin = list__begin,
	.extract = { "x", "-y", "{archive}", "{names}" },
	.extract_junk_paths = { "e", "-y", "{archive}", "{names}" },
	.test = { "t", "-y", "{archive}" },
	.special_chars = "*?",
};

} // namespace

static void
om_command_ace_class_init (OmCommandAceClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_ace_init (OmCommandAce *)
{
}
