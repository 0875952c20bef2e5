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
#include "rar-utils.h"

constexpr char RAR_PROGRAM[] = "rar";
constexpr char UNRAR_PROGRAM[] = "unrar";
constexpr char PACKAGES[] = "rar,unrar";

static const char *rar_mime_type[] = { "application/x-cbr", "application/x-rar", nullptr };

/* By OmCompression: very fast, fast, normal, maximum. */
constexpr std::array<const char *, 4> level_switches = { "-m1", "-m2", "-m3", "-m5" };
static_assert (level_switches.size () == OM_COMPRESSION_MAXIMUM + 1);

constexpr char NO_PASSWORD_QUERY[] = "-p-";
constexpr char PASSWORD_SWITCH[] = "-p";
constexpr char HEADER_PASSWORD_SWITCH[] = "-hp";
/* No percentages: the progress comes from one line per file. */
constexpr char NO_PERCENTAGE_SWITCH[] = "-Idp";
constexpr char LIST_FILE_PREFIX[] = "@";
constexpr char LIST_FILE_NAME[] = "file-list";

/* Messages of a failed command.  The older programs add "(password
 * incorrect ?)" to a failed checksum, the newer ones say "The specified
 * password is incorrect.", "Incorrect password for <name>" or "Corrupt file
 * or wrong password.". */
constexpr std::array<std::string_view, 4> password_messages = {
	"password incorrect",
	"password is incorrect",
	"wrong password",
	"Incorrect password",
};
/* The newer programs' exit status for a wrong password. */
constexpr int BAD_PASSWORD_STATUS = 11;
/* "Cannot find volume <path>" */
constexpr std::string_view MISSING_VOLUME_MESSAGE = "Cannot find volume";
/* Only warnings: the archive was written or read all the same. */
constexpr int WARNING_STATUS = 1;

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

static gboolean
have_rar (void)
{
	return _g_program_is_in_path (RAR_PROGRAM);
}

/* Errors */

enum class Message {
	NONE,
	WRONG_PASSWORD,
	MISSING_VOLUME,
};

struct FoundMessage {
	Message     message = Message::NONE;
	std::string volume;  /* base name of the missing volume */
};

static FoundMessage
read_message_line (std::string_view line)
{
	FoundMessage found;
	for (std::string_view message : password_messages) {
		if (line.find (message) != std::string_view::npos) {
			found.message = Message::WRONG_PASSWORD;
			return found;
		}
	}
	if (line.starts_with (MISSING_VOLUME_MESSAGE)) {
		std::string_view volume = line.substr (MISSING_VOLUME_MESSAGE.size ());
		if (volume.starts_with (' '))
			volume.remove_prefix (1);
		const std::string path (volume);
		g_autofree char *name = g_path_get_basename (path.c_str ());
		found.message = Message::MISSING_VOLUME;
		found.volume = path.empty () ? path : name;
	}
	return found;
}

/* The message nearest to the end of the command's output, error output
 * first.  newest_first: the lines are in the runner's order while a
 * command runs, else in output order. */
static FoundMessage
find_message (OmProcess *process,
	      bool       newest_first)
{
	for (GList *lines : { process->err.raw, process->out.raw }) {
		GList *scan = newest_first ? lines : g_list_last (lines);
		for (; scan != nullptr; scan = newest_first ? scan->next : scan->prev) {
			FoundMessage found = read_message_line (static_cast<const char *> (scan->data));
			if (found.message != Message::NONE)
				return found;
		}
	}
	return {};
}

/* A failure of the program itself: only these carry its messages and exit
 * statuses.  A spawn failure, a stop or a crash keeps its error. */
static bool
is_program_failure (const OmError *error)
{
	return error->type == OM_ERROR_COMMAND_ERROR || error->type == OM_ERROR_COMMAND_NOT_FOUND;
}

static void
refine_error (OmProcess *process,
	      OmError   *error,
	      bool       newest_first,
	      bool       accept_warnings)
{
	if (!is_program_failure (error))
		return;

	const FoundMessage found = find_message (process, newest_first);
	if (found.message == Message::WRONG_PASSWORD
	    || (error->type == OM_ERROR_COMMAND_ERROR && error->status == BAD_PASSWORD_STATUS))
	{
		om_error_set (error, OM_ERROR_ASK_PASSWORD, error->status, nullptr);
		om_error_take_gerror (error, g_error_new_literal (OM_ERROR, OM_ERROR_ASK_PASSWORD, ""));
	}
	else if (found.message == Message::MISSING_VOLUME) {
		om_error_set (error, OM_ERROR_MISSING_VOLUME, error->status, nullptr);
		om_error_take_gerror (error, g_error_new (OM_ERROR, OM_ERROR_MISSING_VOLUME,
							  _("Could not find the volume: %s"), found.volume.c_str ()));
	}
	else if (accept_warnings && error->type == OM_ERROR_COMMAND_ERROR && error->status == WARNING_STATUS) {
		om_error_set (error, OM_ERROR_NONE, 0, nullptr);
	}
}

/* Right after each rar or unrar command: a warning must not skip the
 * commands queued after it (the move of the changed copy into place among
 * them), and testing, whose outcome the base does not refine, must ask for
 * a password too. */
static gboolean
rar_continue_func (OmError  **error,
		   gpointer   data)
{
	if (*error == nullptr)
		return TRUE;
	refine_error (OM_COMMAND (data)->process, *error, true, true);
	if ((*error)->type == OM_ERROR_NONE)
		om_clear_error (error);
	return TRUE;
}

/* The rar commands were refined as they ended.  An exit status of 1 here
 * comes from another command (cp, mv) and is a real failure. */
static void
om_command_rar_handle_error (OmCommand *command,
			     OmError   *error)
{
	if (error->type != OM_ERROR_NONE)
		refine_error (command->process, error, false, false);
}

/* Command lines */

/* Untranslated messages, to be matched. */
static void
begin_command (OmCommand  *command,
	       const char *program)
{
	om_process_use_standard_locale (command->process, TRUE);
	om_process_begin_command (command->process, program);
	om_process_set_continue_func (command->process, rar_continue_func, command);
}

static const char *
reading_program (void)
{
	return have_rar () ? RAR_PROGRAM : UNRAR_PROGRAM;
}

/* Masked in the echo of the command. */
static void
add_password_arg (OmCommand *command,
		  gboolean   disable_query)
{
	auto archive = OM_ARCHIVE (command);
	if (archive->password != nullptr && *archive->password != '\0')
		om_process_add_secret_arg (command->process,
					   archive->encrypt_header ? HEADER_PASSWORD_SWITCH : PASSWORD_SWITCH,
					   archive->password);
	else if (disable_query)
		om_process_add_arg (command->process, NO_PASSWORD_QUERY);
}

static bool
reads_as_list_file (const char *name)
{
	return g_str_has_prefix (name, LIST_FILE_PREFIX);
}

/* rar reads these in every name as wildcards and has no switch to take
 * them literally. */
constexpr char PATTERN_CHARACTERS[] = "*?";

/* Refuses the operation before anything runs when a name would reach the
 * program as something else than itself: a pattern, or, in a list file,
 * two lines. */
static bool
refuse_unliteral_names (OmCommand  *command,
			GList      *file_list,
			const char *from_file)
{
	for (GList *scan = file_list; scan; scan = scan->next) {
		auto name = static_cast<const char *> (scan->data);
		const bool pattern = strpbrk (name, PATTERN_CHARACTERS) != nullptr;
		const bool broken_line = strchr (name, '\n') != nullptr && (from_file != nullptr || reads_as_list_file (name));
		if (!pattern && !broken_line)
			continue;
		g_autofree char *shown = g_strescape (name, nullptr);
		om_process_refuse (command->process,
				   g_error_new (OM_ERROR, OM_ERROR_GENERIC,
						pattern ? _("rar would read the name “%s” as a pattern that matches other names too; it cannot be handled through rar.")
							: _("rar cannot take the name “%s”: it holds a line break."),
						shown));
		return true;
	}
	return false;
}

/* Writes the names into a list file of a new private folder; NULL on
 * failure. */
static char *
write_list_file (GList  *file_list,
		 char  **list_dir)
{
	*list_dir = _g_path_get_temp_work_dir (nullptr);
	if (*list_dir == nullptr)
		return nullptr;

	std::string contents;
	for (GList *scan = file_list; scan; scan = scan->next) {
		for (const char *c = static_cast<const char *> (scan->data); *c != '\0'; c++) {
			if (*c == '\n')
				contents += "\\n";
			else
				contents += *c;
		}
		contents += '\n';
	}

	g_autofree char *path = g_build_filename (*list_dir, LIST_FILE_NAME, nullptr);
	g_autoptr (GError) error = nullptr;
	if (!g_file_set_contents (path, contents.data (), (gssize) contents.size (), &error)) {
		g_warning ("Could not write the list of names: %s", error->message);
		g_autofree char *folder = g_steal_pointer (list_dir);
		g_autoptr (GFile) file = g_file_new_for_path (folder);
		_g_file_remove_directory (file, nullptr, nullptr);
		return nullptr;
	}
	return g_steal_pointer (&path);
}

/* The names of the command, after the archive.  The program reads a name
 * that begins with "@" as a list file to open, whatever comes before it:
 * such names are passed in a list file of their own, whose folder is
 * returned to be removed after the command. */
static char *
add_names (OmCommand  *command,
	   const char *from_file,
	   GList      *file_list)
{
	OmProcess *process = command->process;

	if (from_file != nullptr) {
		om_process_add_arg_concat (process, LIST_FILE_PREFIX, from_file, nullptr);
		return nullptr;
	}

	bool needs_list_file = false;
	for (GList *scan = file_list; scan; scan = scan->next)
		needs_list_file = needs_list_file || reads_as_list_file (static_cast<const char *> (scan->data));

	if (needs_list_file) {
		char *list_dir = nullptr;
		g_autofree char *list_file = write_list_file (file_list, &list_dir);
		if (list_file != nullptr) {
			om_process_add_arg_concat (process, LIST_FILE_PREFIX, list_file, nullptr);
			return list_dir;
		}
	}

	for (GList *scan = file_list; scan; scan = scan->next) {
		auto name = static_cast<const char *> (scan->data);
		if (reads_as_list_file (name))
			g_warning ("Name left out, it would be read as a list file: %s", name);
		else
			om_process_add_arg (process, name);
	}
	return nullptr;
}

/* Ends the command; then removes the folder of the names' own list file. */
static void
end_command (OmCommand *command,
	     char      *list_dir)
{
	g_autofree char *folder = list_dir;
	om_process_end_command (command->process);
	if (folder == nullptr)
		return;
	om_process_begin_command (command->process, "rm");
	om_process_set_working_dir (command->process, g_get_tmp_dir ());
	om_process_set_sticky (command->process, TRUE);
	om_process_add_arg (command->process, "-rf");
	om_process_add_arg (command->process, folder);
	om_process_end_command (command->process);
}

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

static gboolean
om_command_rar_list (OmCommand *command)
{
	rar_check_multi_volume (command);

	om_process_set_out_line_func (command->process, process_line, command);
	begin_command (command, reading_program ());
	om_process_set_begin_func (command->process, list__begin, command);
	om_process_add_arg (command->process, "v");
	om_process_add_arg (command->process, "-c-");
	om_process_add_arg (command->process, "-v");
	add_password_arg (command, TRUE);
	om_process_add_arg (command->process, "--");
	om_process_add_arg (command->process, command->filename);
	om_process_end_command (command->process);
	return TRUE;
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

/* Add, delete, extract, test */

static void
om_command_rar_add (OmCommand  *command,
		    const char *from_file,
		    GList      *file_list,
		    const char *base_dir,
		    gboolean    update,
		    gboolean    follow_links)
{
	auto archive = OM_ARCHIVE (command);
	OmProcess *process = command->process;

	if (refuse_unliteral_names (command, file_list, from_file))
		return;
	om_process_set_out_line_func (process, process_line__add, command);
	begin_command (command, RAR_PROGRAM);
	if (base_dir != nullptr)
		om_process_set_working_dir (process, base_dir);
	om_process_add_arg (process, update ? "u" : "a");
	if (!follow_links)
		om_process_add_arg (process, "-ol");

	int compression = archive->compression;
	if (compression < 0 || compression > OM_COMPRESSION_MAXIMUM)
		compression = OM_COMPRESSION_NORMAL;
	om_process_add_arg (process, level_switches[compression]);

	add_password_arg (command, FALSE);
	if (archive->volume_size > 0)
		om_process_add_arg_printf (process, "-v%ub", archive->volume_size);
	om_process_add_arg (process, NO_PERCENTAGE_SWITCH);
	om_process_add_arg (process, "--");
	om_process_add_arg (process, command->filename);
	end_command (command, add_names (command, from_file, file_list));
}

static void
om_command_rar_delete (OmCommand  *command,
		       const char *from_file,
		       GList      *file_list)
{
	OmProcess *process = command->process;

	if (refuse_unliteral_names (command, file_list, from_file))
		return;
	om_process_set_out_line_func (process, process_line__delete, command);
	begin_command (command, RAR_PROGRAM);
	om_process_add_arg (process, "d");
	add_password_arg (command, FALSE);
	om_process_add_arg (process, "--");
	om_process_add_arg (process, command->filename);
	end_command (command, add_names (command, from_file, file_list));
}

static void
om_command_rar_extract (OmCommand  *command,
			const char *from_file,
			GList      *file_list,
			const char *dest_dir,
			gboolean    overwrite,
			gboolean    skip_older,
			gboolean    junk_paths)
{
	OmProcess *process = command->process;

	if (refuse_unliteral_names (command, file_list, from_file))
		return;
	/* The base works on the file that was opened, which may be a later
	 * volume of the set. */
	rar_check_multi_volume (command);

	om_process_set_out_line_func (process, process_line__extract, command);
	begin_command (command, reading_program ());
	/* Where anything would land that the program does not take for the
	 * destination. */
	if (dest_dir != nullptr)
		om_process_set_working_dir (process, dest_dir);
	om_process_add_arg (process, "x");
	om_process_add_arg (process, "-kb");
	om_process_add_arg (process, overwrite ? "-o+" : "-o-");
	if (skip_older)
		om_process_add_arg (process, "-u");
	if (junk_paths)
		om_process_add_arg (process, "-ep");
	add_password_arg (command, TRUE);
	om_process_add_arg (process, NO_PERCENTAGE_SWITCH);
	om_process_add_arg (process, "--");
	om_process_add_arg (process, command->filename);
	char *list_dir = add_names (command, from_file, file_list);
	/* The last argument is the destination only when it ends with a
	 * slash; otherwise it would be one more name to extract. */
	if (dest_dir != nullptr) {
		if (g_str_has_suffix (dest_dir, G_DIR_SEPARATOR_S))
			om_process_add_arg (process, dest_dir);
		else
			om_process_add_arg_concat (process, dest_dir, G_DIR_SEPARATOR_S, nullptr);
	}
	end_command (command, list_dir);
}

static void
om_command_rar_test (OmCommand *command)
{
	rar_check_multi_volume (command);
	begin_command (command, reading_program ());
	om_process_add_arg (command->process, "t");
	add_password_arg (command, TRUE);
	om_process_add_arg (command->process, NO_PERCENTAGE_SWITCH);
	om_process_add_arg (command->process, "--");
	om_process_add_arg (command->process, command->filename);
	om_process_end_command (command->process);
}

/* rar and unrar read a password from the terminal only, which the
 * program's children do not have: it goes on the command line. */
static const char *
om_command_rar_get_password_program (OmCommand *)
{
	return reading_program ();
}

/* OmArchive slots */

static const char **
om_command_rar_get_mime_types (OmArchive *)
{
	return rar_mime_type;
}

static OmArchiveCap
om_command_rar_get_capabilities (OmArchive  *archive,
				 const char *,
				 gboolean    check_command)
{
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_ENCRYPT | OM_ARCHIVE_CAN_ENCRYPT_HEADER;
	if (_g_program_is_available (RAR_PROGRAM, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ_WRITE | OM_ARCHIVE_CAN_CREATE_VOLUMES;
	else if (_g_program_is_available (UNRAR_PROGRAM, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ;

	/* A set of volumes cannot be changed. */
	if (archive->files->len > 0 && archive->multi_volume)
		capabilities &= ~OM_ARCHIVE_CAN_WRITE;

	return (OmArchiveCap) capabilities;
}

static const char *
om_command_rar_get_packages (OmArchive  *,
			     const char *)
{
	return PACKAGES;
}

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

	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_rar_get_mime_types;
	archive_class->get_capabilities = om_command_rar_get_capabilities;
	archive_class->get_packages = om_command_rar_get_packages;

	auto command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_rar_list;
	command_class->add = om_command_rar_add;
	command_class->delete_files = om_command_rar_delete;
	command_class->extract = om_command_rar_extract;
	command_class->test = om_command_rar_test;
	command_class->get_password_program = om_command_rar_get_password_program;
	command_class->handle_error = om_command_rar_handle_error;
}

static void
om_command_rar_init (OmCommandRar *self)
{
	auto archive = OM_ARCHIVE (self);

	archive->propAddCanUpdate = TRUE;
	archive->propAddCanReplace = TRUE;
	archive->propAddCanStoreFolders = TRUE;
	archive->propAddCanStoreLinks = TRUE;
	archive->propExtractCanAvoidOverwrite = TRUE;
	archive->propExtractCanSkipOlder = TRUE;
	archive->propExtractCanJunkPaths = TRUE;
	archive->propPassword = TRUE;
	archive->propTest = TRUE;
	archive->propListFromFile = TRUE;
	archive->propCanDeleteAllFiles = FALSE;
}
