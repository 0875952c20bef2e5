#include "om-command-rar.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <glib/gi18n.h>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "om-command-description.h"
#include "rar-utils.h"

static const char *rar_mime_type[] = { "application/x-cbr", "application/x-rar", nullptr };

/* The verbose listing: a header with the program's version, then the
 * entries between two dashed lines; a set of volumes repeats this per
 * volume after a "Volume " line. */
constexpr std::array<std::string_view, 2> version_prefixes = { "RAR ", "UNRAR " };
constexpr std::array<const char *, 2> version_formats = { "RAR %d.%d", "UNRAR %d.%d" };
constexpr std::string_view DASHES = "--------";
constexpr std::string_view VOLUME_PREFIX = "Volume ";
/* The ratio of the later pieces of a file that spans volumes. */
constexpr std::array<std::string_view, 2> continued_ratios = { "<->", "<--" };
constexpr char ENCRYPTED_MARK = '*';

/* Where the detail fields are, counted from 0 after the leading blanks. */
struct DetailColumns {
	int size;
	int ratio;
	int date;
	int time;
	int attributes;
	/* The field count the columns need. */
	int n_fields;
	/* Where a Windows-style attribute field marks a folder with "D". */
	gsize folder_mark;
};

/* One line per entry, the name last (field 8 counted from 1). */
constexpr DetailColumns rar5_columns = { 1, 3, 4, 5, 0, 6, 3 };
constexpr int RAR5_NAME_FIELD = 8;
/* A name line, then a line of details. */
constexpr DetailColumns rar4_columns = { 0, 2, 3, 4, 5, 6, 1 };

struct ProgressLines {
	std::string_view working_archive;  /* names the volume being read or written */
	std::string_view file;             /* one line per file */
};

constexpr ProgressLines add_lines = { "Creating archive ", "Adding    " };
constexpr ProgressLines delete_lines = { "Deleting from ", "Deleting " };
constexpr ProgressLines extract_lines = { "Extracting from ", "Extracting  " };

/* The second volume "rar" writes: its first is the set's file. */
constexpr char SECOND_VOLUME_PATTERN[] = "^.*\\.part(0)*2\\.rar$";
/* From the end of "name.part2.rar": the volume number. */
constexpr gsize VOLUME_NUMBER_FROM_END = 5;

struct _OmCommandRar {
	OmCommand  __parent;
	gboolean   list_started;
	gboolean   rar4_odd_line;
	gboolean   rar5;
	gboolean   rar5_30;
	FileData  *fdata;
};

G_DEFINE_FINAL_TYPE (OmCommandRar, om_command_rar, OM_TYPE_COMMAND)

/* Listing */

/* "dd-mm-yy" before 5.30, "yyyy-mm-dd" from 5.30 on; "hh:mm".  What is
 * missing counts as 0. */
static time_t
mktime_from_fields (const char *date,
		    const char *time,
		    gboolean    year_first)
{
	int first = 0;
	int month = 0;
	int last = 0;
	sscanf (date, "%d-%d-%d", &first, &month, &last);
	struct tm tm = {};
	if (year_first) {
		tm.tm_year = first - 1900;
		tm.tm_mday = last;
	}
	else {
		tm.tm_year = last + 100;
		tm.tm_mday = first;
	}
	tm.tm_mon = month - 1;
	sscanf (time, "%d:%d", &tm.tm_hour, &tm.tm_min);
	tm.tm_isdst = -1;
	return mktime (&tm);
}

/* "* -rw-r--r--", "*   ..A....": an encrypted entry whose attributes hold
 * a blank; every field comes one place later. */
static bool
attribute_field_with_space (const char *line)
{
	return line[0] != '\0' && line[0] != ' ' && line[1] == ' ';
}

static void
parse_name_field (OmCommandRar *self,
		  const char   *line)
{
	g_clear_pointer (&self->fdata, file_data_free);

	std::string name;
	if (self->rar5) {
		const char *field = _g_str_get_last_field (line, RAR5_NAME_FIELD + (attribute_field_with_space (line) ? 1 : 0));
		if (field != nullptr)
			name = field;
		while (name.ends_with (' '))
			name.pop_back ();
	}
	else if (*line != '\0') {
		name = line + 1;
	}

	FileData *fdata = file_data_new ();
	fdata->encrypted = line[0] == ENCRYPTED_MARK;
	if (!name.empty ())
		file_data_set_path (fdata, name.c_str (), FALSE);
	self->fdata = fdata;
}

static bool
attributes_name_a_folder (std::string_view     attributes,
			  const DetailColumns &columns)
{
	if (attributes.starts_with (ENCRYPTED_MARK))
		attributes.remove_prefix (1);
	return attributes.starts_with ('d')
	       || (attributes.size () > columns.folder_mark && attributes[columns.folder_mark] == 'D');
}

/* Completes the entry of the last name line from a detail line; FALSE
 * when the line has too few fields to be one. */
static gboolean
parse_detail_line (OmCommandRar *self,
		   const char   *line)
{
	const int offset = attribute_field_with_space (line) ? 1 : 0;
	const DetailColumns &columns = self->rar5 ? rar5_columns : rar4_columns;
	const int column_offset = self->rar5 ? offset : 0;
	const int n_fields = columns.n_fields + offset;

	g_auto (GStrv) fields = _g_str_split_line (line, n_fields);
	int n_found = 0;
	while (n_found < n_fields && fields[n_found] != nullptr)
		n_found++;
	if (n_found < columns.n_fields + column_offset)
		return FALSE;

	g_autoptr (FileData) fdata = g_steal_pointer (&self->fdata);
	const std::string_view ratio (fields[columns.ratio + column_offset]);
	for (std::string_view continued : continued_ratios) {
		if (ratio == continued)
			return TRUE;
	}
	if (fdata == nullptr || fdata->original_path == nullptr)
		return TRUE;

	const std::string_view attributes (fields[columns.attributes + column_offset]);
	fdata->size = (goffset) g_ascii_strtoull (fields[columns.size + column_offset], nullptr, 10);
	fdata->modified = mktime_from_fields (fields[columns.date + column_offset],
					      fields[columns.time + column_offset],
					      self->rar5_30);

	if (attributes_name_a_folder (attributes, columns)) {
		file_data_set_path (fdata, fdata->original_path, TRUE);
	}
	else if (attributes.starts_with ('l')) {
		/* The listing does not give the target: the link is named
		 * after itself, so that the extraction knows an entry below
		 * it would pass through it. */
		fdata->link = g_strdup (fdata->name);
	}
	if (*fdata->name == '\0')
		return TRUE;

	om_archive_add_file (OM_ARCHIVE (self), g_steal_pointer (&fdata));
	return TRUE;
}

static void
read_version (OmCommandRar *self,
	      const char   *line)
{
	for (const char *format : version_formats) {
		int major = 0;
		int minor = 0;
		if (sscanf (line, format, &major, &minor) == 2) {
			self->rar5 = major > 4;
			self->rar5_30 = (major == 5 && minor > 29) || major > 5;
			return;
		}
	}
}

static void
process_line (char     *line,
	      gpointer  data)
{
	auto self = OM_COMMAND_RAR (data);
	const std::string_view text (line);

	if (!self->list_started) {
		for (std::string_view prefix : version_prefixes) {
			if (text.starts_with (prefix))
				read_version (self, line);
		}
		if (text.starts_with (DASHES)) {
			self->list_started = TRUE;
			if (!self->rar5)
				self->rar4_odd_line = TRUE;
		}
		else if (text.starts_with (VOLUME_PREFIX)) {
			OM_ARCHIVE (self)->multi_volume = TRUE;
		}
		return;
	}

	if (text.starts_with (DASHES)) {
		self->list_started = FALSE;
		g_clear_pointer (&self->fdata, file_data_free);
		return;
	}

	if (self->rar5 || self->rar4_odd_line)
		parse_name_field (self, line);

	if (self->rar5 || !self->rar4_odd_line) {
		if (!parse_detail_line (self, line)) {
			/* Out of step: start over from this line as a name. */
			self->rar4_odd_line = TRUE;
			if (self->rar5)
				g_clear_pointer (&self->fdata, file_data_free);
			else
				parse_name_field (self, line);
		}
	}

	if (!self->rar5)
		self->rar4_odd_line = !self->rar4_odd_line;
}

static void
list__begin (gpointer data)
{
	auto self = OM_COMMAND_RAR (data);
	g_clear_pointer (&self->fdata, file_data_free);
	self->list_started = FALSE;
	self->rar4_odd_line = FALSE;
	self->rar5 = FALSE;
	self->rar5_30 = FALSE;
}

/* Progress */

static void
emit_working_archive (OmArchive        *archive,
		      std::string_view  path)
{
	const std::string local_path (path);
	g_autoptr (GFile) file = g_file_new_for_path (local_path.c_str ());
	g_autofree char *uri = g_file_get_uri (file);
	om_archive_working_archive (archive, uri);
}

static void
parse_progress_line (OmArchive              *archive,
		     const ProgressLines    &lines,
		     std::string_view        line)
{
	if (line.starts_with (lines.file) && om_archive_progress_get_total_files (archive) > 0)
		om_archive_progress (archive, om_archive_progress_inc_completed_files (archive, 1));
}

static void
process_line__add (char     *line,
		   gpointer  data)
{
	auto command = OM_COMMAND (data);
	auto archive = OM_ARCHIVE (data);
	const std::string_view text (line);

	if (!text.starts_with (add_lines.working_archive)) {
		parse_progress_line (archive, add_lines, text);
		return;
	}

	const std::string path (text.substr (add_lines.working_archive.size ()));
	g_autoptr (GFile) volume = g_file_new_for_path (path.c_str ());
	g_autofree char *uri = g_file_get_uri (volume);

	if (archive->volume_size > 0
	    && path.size () > VOLUME_NUMBER_FROM_END
	    && g_regex_match_simple (SECOND_VOLUME_PATTERN, uri, G_REGEX_CASELESS, (GRegexMatchFlags) 0))
	{
		std::string first_path (path);
		first_path[first_path.size () - VOLUME_NUMBER_FROM_END] = '1';
		g_autofree char *first_name = g_path_get_basename (first_path.c_str ());
		g_autoptr (GFile) parent = g_file_get_parent (om_archive_get_file (archive));
		g_autoptr (GFile) first_volume = (parent != nullptr) ? g_file_get_child (parent, first_name)
								    : g_file_new_for_path (first_path.c_str ());
		om_archive_set_multi_volume (archive, first_volume);
		/* The name the completion gives the archive. */
		g_autoptr (GFile) local_first_volume = g_file_new_for_path (first_path.c_str ());
		g_object_set (command, "filename", local_first_volume, nullptr);
	}

	om_archive_working_archive (archive, uri);
}

static void
process_line__delete (char     *line,
		      gpointer  data)
{
	auto archive = OM_ARCHIVE (data);
	const std::string_view text (line);
	if (text.starts_with (delete_lines.working_archive))
		emit_working_archive (archive, text.substr (delete_lines.working_archive.size ()));
	else
		parse_progress_line (archive, delete_lines, text);
}

static void
process_line__extract (char     *line,
		       gpointer  data)
{
	auto archive = OM_ARCHIVE (data);
	const std::string_view text (line);
	if (text.starts_with (extract_lines.working_archive))
		emit_working_archive (archive, text.substr (extract_lines.working_archive.size ()));
	else
		parse_progress_line (archive, extract_lines, text);
}

/* The description */

/* rar and unrar read a password from the terminal only, which the
 * program's children do not have: it goes on the command line.  "-p-"
 * keeps a reader from waiting for one; "-Idp": no percentages, the
 * progress comes from one line per file.  The last argument of an
 * extraction is the destination only when it ends with a slash; otherwise
 * it would be one more name to extract.  The older programs add "(password
 * incorrect ?)" to a failed checksum, the newer ones say "The specified
 * password is incorrect.", "Incorrect password for <name>" or "Corrupt
 * file or wrong password.", and exit with 11. */
constexpr OmCommandDescription kDescription = {
	.programs = { "rar" },
	.readers = { "rar", "unrar" },
	.packages = "rar,unrar",
	.mime_types = rar_mime_type,
	.capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_ENCRYPT | OM_ARCHIVE_CAN_ENCRYPT_HEADER,
	.write_capabilities = OM_ARCHIVE_CAN_CREATE_VOLUMES,
	.volumes_are_read_only = true,
	.features = {
		.add_can_update = true,
		.add_can_replace = true,
		.add_can_store_links = true,
		.extract_can_avoid_overwrite = true,
		.extract_can_skip_older = true,
		.extract_can_junk_paths = true,
		.password = true,
		.can_delete_all_files = false,
	},
	.standard_locale = true,
	.list = { "v", "-c-", "-v", "-p{password}", "--", "{archive}" },
	.list_out_line = process_line,
	.list_begin = list__begin,
	.add_out_line = process_line__add,
	.remove_out_line = process_line__delete,
	.extract_out_line = process_line__extract,
	/* The file opened may be a later volume of the set. */
	.before_reading = rar_check_multi_volume,
	.add = { "a", "{follow-links}", "{level}", "-p{password}", "-v{volume-bytes}b", "-Idp", "{archive}", "{list-file}", "{names}" },
	.update = { "u", "{follow-links}", "{level}", "-p{password}", "-v{volume-bytes}b", "-Idp", "{archive}", "{list-file}", "{names}" },
	.remove = { "d", "-p{password}", "{archive}", "{list-file}", "{names}" },
	.extract = { "x", "-kb", "{overwrite}", "{skip-older}", "{junk-paths}", "-p{password}", "-Idp",
		     "{archive}", "{list-file}", "{names}", "{dest}/" },
	.test = { "t", "-p{password}", "-Idp", "--", "{archive}" },
	.no_password = "-p-",
	.no_password_operations = OM_COMMAND_READING,
	.header_password = "-hp",
	.overwrite = "-o+",
	.no_overwrite = "-o-",
	.skip_older = "-u",
	.no_follow_links = "-ol",
	.junk_paths = "-ep",
	.levels = { "-m1", "-m2", "-m3", "-m5" },
	.list_file_prefix = "@",
	.end_of_options = "--",
	/* Wildcards in every name, and no switch to take them literally. */
	.special_chars = "*?",
	.special_refusal = N_("rar would read the name “%s” as a pattern that matches other names too; it cannot be handled through rar."),
	/* 1: only warnings, the archive was written or read all the same. */
	.statuses = { { 1, OM_ERROR_NONE }, { 11, OM_ERROR_ASK_PASSWORD } },
	.messages = {
		{ "password incorrect", OM_ERROR_ASK_PASSWORD },
		{ "password is incorrect", OM_ERROR_ASK_PASSWORD },
		{ "wrong password", OM_ERROR_ASK_PASSWORD },
		{ "Incorrect password", OM_ERROR_ASK_PASSWORD },
		{ "Cannot find volume", OM_ERROR_MISSING_VOLUME },
	},
};

/* GObject */

static void
om_command_rar_finalize (GObject *object)
{
	auto self = OM_COMMAND_RAR (object);
	g_clear_pointer (&self->fdata, file_data_free);
	G_OBJECT_CLASS (om_command_rar_parent_class)->finalize (object);
}

static void
om_command_rar_class_init (OmCommandRarClass *klass)
{
	G_OBJECT_CLASS (klass)->finalize = om_command_rar_finalize;

	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_rar_init (OmCommandRar *)
{
}
