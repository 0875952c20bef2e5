/*
 * Turns the text lines of archiver listings into FileData entries. A line callback passes its line
 * to cpio_parse_line, which reads the leading fields, finds the name with text_after_fields, cuts
 * off a link target and sets size, date and path; the entry then goes to the archive.
 * parse_long_listing_line does the same for another layout but leaves the path to its caller, who
 * can finish with add_listed_file. String views handed back here point into the caller's text, so
 * they must not outlive it.
 */
#include "listing-utils.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include "glib-utils.h"

// The index is the month as struct tm counts it, so the order matters.
constexpr std::array<std::string_view, 12> month_names = {
	"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"
};

/* Which verbose cpio lines carry a target, and how it is written.  Only
 * link lines are split: a regular file may well be called "a -> b". */
struct LinkSeparator {
	char             type;
	std::string_view separator;
};

constexpr std::array<LinkSeparator, 2> cpio_link_separators = {{
	{ 'l', " -> " },
	{ 'h', " link to " },
}};

constexpr std::string_view kLongListingLinkSeparator = " -> ";

char *
get_private_program_path (const char *name)
{
	const char *folder = g_getenv ("OMBRIX_PRIVEXECDIR");
	// An empty variable counts as unset.
	if (folder == nullptr || *folder == '\0')
		folder = OM_PRIVEXECDIR;
	return g_build_filename (folder, name, nullptr);
}

std::string_view
next_token (std::string_view &text)
{
	const auto start = text.find_first_not_of (' ');
	if (start == std::string_view::npos) {
		text = {};
		return {};
	}
	text.remove_prefix (start);
	const std::string_view token = text.substr (0, text.find (' '));
	// The blank that ended the token stays in text: "ab  cd" gives "ab" and leaves "  cd", whose
	// blanks the next call skips.
	text.remove_prefix (token.size ());
	return token;
}

const char *
text_after_fields (const char *line,
		   int         n_fields)
{
	const char *p = line;
	for (int i = 0; i < n_fields; i++) {
		while (*p == ' ')
			p++;
		if (*p == '\0')
			return nullptr;
		while (*p != ' ' && *p != '\0')
			p++;
	}
	// Just one blank is skipped, since a name may begin with blanks itself: after one field, "x
	// name" gives " name".
	if (*p != ' ' || p[1] == '\0')
		return nullptr;
	return p + 1;
}

bool
has_parent_component (std::string_view path)
{
	while (!path.empty ()) {
		const auto separator = path.find ('/');
		// Whole components are compared: "a/../b" matches, "a..b/c" does not.
		if (path.substr (0, separator) == "..")
			return true;
		if (separator == std::string_view::npos)
			break;
		path.remove_prefix (separator + 1);
	}
	return false;
}

void
add_shell_command (OmProcess  *process,
		   const char *script,
		   const char *working_dir)
{
	om_process_begin_command (process, "sh");
	if (working_dir != nullptr)
		om_process_set_working_dir (process, working_dir);
	om_process_add_arg (process, "-c");
	// The script is one argument that the shell interprets, so names inside it must already be
	// quoted.
	om_process_add_arg (process, script);
	om_process_end_command (process);
}

int
month_from_name (std::string_view name)
{
	// Three characters are compared below, so a shorter view must not get there. Longer names
	// match by their start: "January" gives 0.
	if (name.size () < 3)
		return -1;
	for (size_t i = 0; i < month_names.size (); i++) {
		if (g_ascii_strncasecmp (name.data (), month_names[i].data (), 3) == 0)
			return (int) i;
	}
	return -1;
}

time_t
mktime_from_date_and_time (const char *date,
			   const char *time_of_day)
{
	if (date == nullptr)
		return (time_t) -1;

	g_auto (GStrv) date_fields = g_strsplit (date, "-", 3);
	if (g_strv_length (date_fields) != 3)
		return (time_t) -1;

	struct tm tm = {};
	// struct tm counts years from 1900 and months from 0: "2024-01-02" becomes 124, 0 and 2.
	tm.tm_year = atoi (date_fields[0]) - 1900;
	tm.tm_mon = atoi (date_fields[1]) - 1;
	tm.tm_mday = atoi (date_fields[2]);
	if (time_of_day != nullptr) {
		g_auto (GStrv) time_fields = g_strsplit (time_of_day, ":", 3);
		if (time_fields[0] != nullptr) {
			tm.tm_hour = atoi (time_fields[0]);
			if (time_fields[1] != nullptr)
				tm.tm_min = atoi (time_fields[1]);
		}
	}
	tm.tm_isdst = 0;
	return mktime (&tm);
}

void
split_link_name (std::string_view  text,
		 std::string_view  separator,
		 std::string_view &name,
		 std::string_view &target)
{
	const auto at = text.find (separator);
	if (at == std::string_view::npos) {
		name = text;
		target = {};
		return;
	}
	// The first separator decides: "a -> b -> c" gives the name "a" and the target "b -> c".
	name = text.substr (0, at);
	target = text.substr (at + separator.size ());
}

FileData *
parse_long_listing_line (const char       *line,
			 std::string_view &name)
{
	g_auto (GStrv) fields = _g_str_split_line (line, 5);
	const char *rest = text_after_fields (line, 5);
	if (fields[4] == nullptr || rest == nullptr)
		return nullptr;

	// Allocated after the checks, so that the early return has nothing to free. The fields are
	// mode, owner, size, date and time.
	FileData *fdata = file_data_new ();
	fdata->size = (goffset) g_ascii_strtoull (fields[2], nullptr, 10);
	fdata->modified = mktime_from_date_and_time (fields[3], fields[4]);

	name = rest;
	std::string_view target;
	if (line[0] == 'l')
		split_link_name (rest, kLongListingLinkSeparator, name, target);
	if (!target.empty ())
		fdata->link = g_strndup (target.data (), target.size ());
	return fdata;
}

void
add_listed_file (OmArchive        *archive,
		 FileData         *fdata,
		 std::string_view  stored_path,
		 gboolean          dir)
{
	// A view need not end with a zero byte, so the path is copied into a C string first.
	g_autofree char *path = g_strndup (stored_path.data (), stored_path.size ());
	file_data_set_path (fdata, path, dir);
	if (fdata->name == nullptr || *fdata->name == '\0')
		file_data_free (fdata);
	else
		om_archive_add_file (archive, fdata);
}

FileData *
cpio_parse_line (const char *line,
		 bool        rpm)
{
	g_return_val_if_fail (line != nullptr, nullptr);

	/* A device has its major and minor numbers where others have the size. */
	const bool device = line[0] == 'c' || line[0] == 'b';
	// In "-rw-r--r-- 1 root root 4 Jan 2 2024 name" the month is field 5; in "crw-rw---- 1 root
	// root 8, 0 Jan 2 2024 name" it is field 6, and so on for the fields after it.
	const int offset = device ? 1 : 0;
	g_auto (GStrv) fields = _g_str_split_line (line, 8 + offset);
	const char *rest = text_after_fields (line, 8 + offset);
	if (fields[7 + offset] == nullptr || rest == nullptr)
		return nullptr;

	FileData *fdata = file_data_new ();
	if (!device)
		fdata->size = (goffset) g_ascii_strtoull (fields[4], nullptr, 10);

	struct tm tm = {};
	// Lets mktime find out whether daylight saving time applied on that date.
	tm.tm_isdst = -1;
	const int month = month_from_name (fields[5 + offset]);
	tm.tm_mon = (month >= 0 || !rpm) ? month : 0;
	tm.tm_mday = atoi (fields[6 + offset]);
	if (tm.tm_mday == 0 && rpm)
		tm.tm_mday = 1;
	g_auto (GStrv) time_fields = g_strsplit (fields[7 + offset], ":", -1);
	// The last date field is either a time, as "03:04", which is taken to be in the current year,
	// or a year, as "2024", which leaves the time at midnight.
	if (g_strv_length (time_fields) == 2) {
		time_t now = time (nullptr);
		struct tm now_tm;
		localtime_r (&now, &now_tm);
		tm.tm_year = now_tm.tm_year;
		tm.tm_hour = atoi (time_fields[0]);
		tm.tm_min = atoi (time_fields[1]);
	}
	else {
		const int year = atoi (fields[7 + offset]);
		tm.tm_year = ((year == 0 && rpm) ? 1970 : year) - 1900;
	}
	fdata->modified = mktime (&tm);

	/* GNU cpio prints names as they are stored, without escapes. */
	std::string_view name = rest;
	std::string_view target;
	for (const auto &link : cpio_link_separators) {
		if (line[0] == link.type)
			split_link_name (rest, link.separator, name, target);
	}
	if (!target.empty ())
		fdata->link = g_strndup (target.data (), target.size ());

	g_autofree char *path = g_strndup (name.data (), name.size ());
	// The first letter of the mode tells the kind of entry; "d" is a folder.
	file_data_set_path (fdata, path, line[0] == 'd');
	if (fdata->name == nullptr || *fdata->name == '\0') {
		file_data_free (fdata);
		return nullptr;
	}
	return fdata;
}

static void
list__process_line (char     *line,
		    gpointer  data,
		    bool      rpm)
{
	// A line that gives no entry is skipped without an error, so other output among the listing
	// does no harm.
	FileData *fdata = cpio_parse_line (line, rpm);
	if (fdata != nullptr)
		om_archive_add_file (OM_ARCHIVE (data), fdata);
}

void
cpio_list__process_line (char     *line,
			 gpointer  data)
{
	list__process_line (line, data, false);
}

void
rpm_list__process_line (char     *line,
			gpointer  data)
{
	list__process_line (line, data, true);
}
