#include "om-command-tar.h"

#include <array>
#include <cstring>
#include <ctime>
#include <glib/gi18n.h>
#include <optional>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "om-command-description.h"

/* A command line with placeholders, program first, ended by nullptr. */
using CommandTemplate = std::array<const char *, 9>;

constexpr char ARG_LEVEL[] = "%level";    /* the compression level option */
constexpr char ARG_WORK[] = "%work";      /* the compressed archive in the work folder */
constexpr char ARG_UNCOMP[] = "%uncomp";  /* the plain tar it becomes */
constexpr char ARG_NEW[] = "%new";        /* the compressed result */
constexpr char ARG_ORIGINAL[] = "%orig";  /* the archive itself, only read */
constexpr char ARG_7Z[] = "%7z";          /* the 7-Zip program found on the PATH */

/* Levels by OmCompression: very fast, fast, normal, maximum. */
using LevelOptions = std::array<const char *, 4>;
constexpr LevelOptions DIGIT_LEVELS = { "-1", "-3", "-6", "-9" };
/* zstd's default (3) is its balanced point; 19 is the strongest level that
 * needs no extra memory to read back. */
constexpr LevelOptions ZSTD_LEVELS = { "-1", "-2", "-3", "-19" };

struct TarType {
	OmCommandType    type;
	/* Capabilities: every program of read_write gives reading and
	 * writing; read_only alone gives reading. */
	std::array<const char *, 2> read_write;
	const char      *read_only;
	/* tar writes a new archive of this type itself */
	bool             direct_creation;
	const char      *tar_option;         /* how tar reads and writes the type; NULL: through a plain copy */
	const char      *fallback_tar_option; /* when uncompress[0] is not on the PATH */
	const char      *extension;          /* of the compressed tar after the ".tar" */
	CommandTemplate  uncompress;
	CommandTemplate  fallback_uncompress;
	CommandTemplate  recompress;
	LevelOptions     levels;
	bool             gzip_steps;         /* exit status 2 of gzip is a warning */
	bool             remove_input;       /* the program leaves its input behind */
	/* Where tar cannot read through a filter (no tar_option): the plain
	 * tar is made from the archive (left as it is) into ARG_UNCOMP, or
	 * written on the standard output when to_standard_output. */
	CommandTemplate  plain_copy;
	bool             to_standard_output;
};

constexpr std::array<TarType, 13> tar_types = {{
	{ { "application/x-compressed-tar", "tar,gzip" }, { "gzip" }, nullptr, true,
	  "-z", nullptr, ".gz",
	  { "gzip", "-f", "-d", ARG_WORK }, {},
	  { "gzip", ARG_LEVEL, "-f", ARG_UNCOMP }, DIGIT_LEVELS, true, false, {}, false },
	{ { "application/x-bzip-compressed-tar", "tar,bzip2" }, { "bzip2" }, nullptr, true,
	  "--use-compress-program=bzip2", nullptr, ".bz2",
	  { "bzip2", "-f", "-d", ARG_WORK }, {},
	  { "bzip2", ARG_LEVEL, "-f", ARG_UNCOMP }, DIGIT_LEVELS, false, false, {}, false },
	{ { "application/x-tar", "tar" }, {}, nullptr, true,
	  nullptr, nullptr, nullptr, {}, {}, {}, {}, false, false, {}, false },
	/* Whatever the tar inside is called, it is written to the plain tar. */
	{ { "application/x-7z-compressed-tar", "tar,p7zip" }, { ARG_7Z }, nullptr, false,
	  nullptr, nullptr, ".7z",
	  { ARG_7Z, "e", "-so", "-bd", "-y", "--", ARG_WORK }, {},
	  { ARG_7Z, ARG_LEVEL, "a", "-bd", "-y", "-l", ARG_NEW, ARG_UNCOMP }, { "-mx=1", "-mx=5", "-mx=5", "-mx=7" },
	  false, true, { ARG_7Z, "e", "-so", "-bd", "-y", "--", ARG_ORIGINAL }, true },
	{ { "application/x-lrzip-compressed-tar", "tar,lrzip" }, { "lrzip" }, nullptr, true,
	  "--use-compress-program=lrzip", nullptr, ".lrz",
	  { "lrzip", "-q", "-f", "-d", ARG_WORK }, {},
	  /* lrzip keeps its input and is told the output name. */
	  { "lrzip", ARG_LEVEL, "-q", "-f", "-o", ARG_NEW, ARG_UNCOMP }, { "-l", "-g", "-b", "-z" }, false, false, {}, false },
	{ { "application/x-lz4-compressed-tar", "tar,lz4" }, { "lz4" }, nullptr, true,
	  "--use-compress-program=lz4", nullptr, ".lz4",
	  { "lz4", "-f", "-d", ARG_WORK, ARG_UNCOMP }, {},
	  { "lz4", ARG_LEVEL, "-f", "-z", ARG_UNCOMP, ARG_NEW }, DIGIT_LEVELS, false, false, {}, false },
	{ { "application/x-lzip-compressed-tar", "tar,lzip" }, { "lzip" }, nullptr, true,
	  "--use-compress-program=lzip", nullptr, ".lz",
	  { "lzip", "-f", "-d", ARG_WORK }, {},
	  { "lzip", ARG_LEVEL, "-f", ARG_UNCOMP }, DIGIT_LEVELS, false, false, {}, false },
	{ { "application/x-lzma-compressed-tar", "tar,lzma" }, { "lzma" }, nullptr, true,
	  "--use-compress-program=lzma", nullptr, ".lzma",
	  { "lzma", "-f", "-d", ARG_WORK }, {},
	  { "lzma", ARG_LEVEL, "-f", ARG_UNCOMP }, DIGIT_LEVELS, false, false, {}, false },
	{ { "application/x-lzop-compressed-tar", "tar,lzop" }, { "lzop" }, nullptr, true,
	  "--use-compress-program=lzop", nullptr, ".lzo",
	  { "lzop", "-dfU", "--no-stdin", ARG_WORK }, {},
	  { "lzop", ARG_LEVEL, "-fU", "--no-stdin", ARG_UNCOMP }, DIGIT_LEVELS, false, false, {}, false },
	{ { "application/x-rzip-compressed-tar", "tar,rzip" }, { "rzip" }, nullptr, false,
	  nullptr, nullptr, ".rz",
	  { "rzip", "-df", ARG_WORK }, {},
	  { "rzip", ARG_LEVEL, "-f", ARG_UNCOMP }, { "-L1", "-L3", "-L6", "-L9" }, false, false,
	  { "rzip", "-d", "-k", "-o", ARG_UNCOMP, "--", ARG_ORIGINAL }, false },
	{ { "application/x-tarz", "tar,gzip,ncompress" }, { "compress", "uncompress" }, "gzip", true,
	  "-z", "-Z", ".Z",
	  { "gzip", "-f", "-d", ARG_WORK }, { "uncompress", "-f", ARG_WORK },
	  { "compress", "-f", ARG_UNCOMP }, {}, true, false, {}, false },
	{ { "application/x-xz-compressed-tar", "tar,xz" }, { "xz" }, nullptr, true,
	  "--use-compress-program=xz -T0", nullptr, ".xz",
	  { "xz", "-f", "-d", ARG_WORK }, {},
	  { "xz", ARG_LEVEL, "-T0", "-f", ARG_UNCOMP }, DIGIT_LEVELS, false, false, {}, false },
	{ { "application/x-zstd-compressed-tar", "tar,zstd" }, { "zstd" }, nullptr, true,
	  "--use-compress-program=zstd -T0", nullptr, ".zst",
	  { "zstd", "-q", "-f", "-d", "--rm", ARG_WORK }, {},
	  { "zstd", ARG_LEVEL, "-T0", "-q", "-f", "--rm", ARG_UNCOMP }, ZSTD_LEVELS, false, false, {}, false },
}};

constexpr OmCommandTypeTable kTypes = om_command_type_table (tar_types);

constexpr std::array<const char *, 3> seven_zip_programs = { "7za", "7zr", "7z" };

constexpr char DATE_TIME_PATTERN[] = "%n%n%n%n-%n%n-%n%n %n%n:%n%n";
/* The working names inside the work folder: fixed, so that every
 * decompressor leaves a predictable name whatever the archive is called. */
constexpr char WORK_NAME[] = "archive.tar";
/* Of gzip: a warning, for example trailing garbage. */
constexpr int GZIP_WARNING_STATUS = 2;

struct _OmCommandTar {
	OmCommand  __parent;
	char      *uncomp_filename;
	gboolean   name_modified;
	char      *compress_command;
	char      *plain_copy;  /* read in place of the archive, in a work folder of its own */
};

G_DEFINE_FINAL_TYPE (OmCommandTar, om_command_tar, OM_TYPE_COMMAND)

static const TarType *
find_tar_type (const char *mime_type)
{
	return reinterpret_cast<const TarType *> (om_command_type_table_find (kTypes, mime_type));
}

static bool
is_plain_tar (const TarType *type)
{
	return type == nullptr || type->extension == nullptr;
}

static const char *
find_program (const char *name,
	      bool        check_command)
{
	if (strcmp (name, ARG_7Z) == 0) {
		for (const char *program : seven_zip_programs) {
			if (_g_program_is_available (program, check_command))
				return program;
		}
		return nullptr;
	}
	return _g_program_is_available (name, check_command) ? name : nullptr;
}

static bool
program_in_path (const char *program)
{
	g_autofree char *path = g_find_program_in_path (program);
	return path != nullptr;
}

/* The one found on the PATH; the usual name when none is, so that the
 * command fails with a clear message. */
static const char *
seven_zip_program (OmCommandTar *self)
{
	return (self->compress_command != nullptr) ? self->compress_command : seven_zip_programs[0];
}

static bool
can_create_directly (OmCommandTar *self)
{
	const TarType *type = find_tar_type (OM_ARCHIVE (self)->mime_type);
	return OM_COMMAND (self)->creating_archive && (type == nullptr || type->direct_creation);
}

/* How tar reads and writes the type through a filter: "" for none. */
static const char *
compression_option (OmCommandTar *self)
{
	const TarType *type = find_tar_type (OM_ARCHIVE (self)->mime_type);
	if (type == nullptr || type->tar_option == nullptr)
		return "";
	if (type->fallback_tar_option != nullptr && !program_in_path (type->uncompress[0]))
		return type->fallback_tar_option;
	return type->tar_option;
}

/* Listing */

static time_t
mktime_from_string (const char *date_s,
		    const char *time_s)
{
	struct tm tm = {};
	tm.tm_isdst = -1;

	g_auto (GStrv) fields = g_strsplit (date_s, "-", 3);
	if (fields[0] != nullptr) {
		tm.tm_year = atoi (fields[0]) - 1900;
		if (fields[1] != nullptr) {
			tm.tm_mon = atoi (fields[1]) - 1;
			if (fields[2] != nullptr)
				tm.tm_mday = atoi (fields[2]);
		}
	}

	g_auto (GStrv) time_fields = g_strsplit (time_s, ":", 3);
	if (time_fields[0] != nullptr) {
		tm.tm_hour = atoi (time_fields[0]);
		if (time_fields[1] != nullptr) {
			tm.tm_min = atoi (time_fields[1]);
			if (time_fields[2] != nullptr)
				tm.tm_sec = atoi (time_fields[2]);
		}
	}

	return mktime (&tm);
}

/* "YYYY-MM-DD HH:MM" and the one blank tar puts before the name. */
constexpr gsize DATE_TIME_LENGTH = 16;

struct LinkSeparator {
	char             type;       /* first character of the line */
	std::string_view separator;  /* between the name and the target */
};

/* Only link lines carry a target: a regular file may well be called
 * "a -> b". */
constexpr std::array<LinkSeparator, 2> link_separators = {{
	{ 'l', " -> " },
	{ 'h', " link to " },
}};

static std::string
unescape (std::string_view text)
{
	const std::string raw (text);
	g_autofree char *unescaped = g_strcompress (raw.c_str ());
	return unescaped;
}

/* A name as "--quoting-style=c" prints it: in double quotes, with C
 * escapes for quotes, backslashes, control characters and the bytes that
 * are not text.  Moves text past the closing quote; nothing when text
 * does not start with a complete quoted name. */
static std::optional<std::string>
read_quoted_name (std::string_view &text)
{
	if (!text.starts_with ('"'))
		return std::nullopt;
	for (gsize i = 1; i < text.size (); i++) {
		if (text[i] == '\\') {
			i++;
			continue;
		}
		if (text[i] == '"') {
			std::string name = unescape (text.substr (1, i - 1));
			text.remove_prefix (i + 1);
			return name;
		}
	}
	return std::nullopt;
}

struct NameAndLink {
	std::string name;
	std::string link;
};

/* The name part of a listing line, after the blank that follows the
 * time: quoted names are read exactly; an unquoted one (an older tar, or
 * another quoting style) is split at the first separator. */
static NameAndLink
read_name_and_link (std::string_view  text,
		    char              type)
{
	std::string_view separator;
	for (const auto &link : link_separators) {
		if (link.type == type)
			separator = link.separator;
	}

	std::string_view rest = text;
	if (auto name = read_quoted_name (rest)) {
		NameAndLink result { std::move (*name), {} };
		if (!separator.empty () && rest.starts_with (separator)) {
			rest.remove_prefix (separator.size ());
			if (auto link = read_quoted_name (rest))
				result.link = std::move (*link);
		}
		return result;
	}

	if (!separator.empty ()) {
		const auto at = text.find (separator);
		if (at != std::string_view::npos)
			return { unescape (text.substr (0, at)), unescape (text.substr (at + separator.size ())) };
	}
	return { unescape (text), {} };
}

/* One line of "tar -tv": mode, owner, size, date, time and the name,
 * which may hold or begin with blanks of its own. */
static void
process_line (char     *line,
	      gpointer  data)
{
	g_return_if_fail (line != NULL);

	const int date_index = _g_line_get_index_from_pattern (line, DATE_TIME_PATTERN);
	if (date_index < 0)
		return;

	const std::string_view text (line);
	std::string_view name_part = text.substr ((gsize) date_index + DATE_TIME_LENGTH);
	if (!name_part.starts_with (' '))
		return;
	name_part.remove_prefix (1);

	const NameAndLink entry = read_name_and_link (name_part, line[0]);
	if (entry.name.empty ())
		return;

	FileData *fdata = file_data_new ();

	g_autofree char *size_field = _g_line_get_prev_field (line, date_index, 1);
	fdata->size = (size_field != nullptr) ? (goffset) g_ascii_strtoull (size_field, nullptr, 10) : 0;

	g_autofree char *date_field = _g_line_get_next_field (line, date_index, 1);
	g_autofree char *time_field = _g_line_get_next_field (line, date_index, 2);
	fdata->modified = mktime_from_string (date_field, time_field);

	if (!entry.link.empty ())
		fdata->link = g_strdup (entry.link.c_str ());
	file_data_set_mode_from_text (fdata, line);

	file_data_set_path (fdata, entry.name.c_str (), line[0] == 'd');

	if (fdata->name == nullptr || *fdata->name == '\0')
		file_data_free (fdata);
	else
		om_archive_add_file (OM_ARCHIVE (data), fdata);
}

/* Progress of add, delete and extract: one line per name. */
static void
process_line__generic (char       *line,
		       gpointer    data,
		       const char *message_format)
{
	auto archive = OM_ARCHIVE (data);
	if (line == nullptr || g_str_has_suffix (line, "/"))
		return;

	om_command_report_processed (archive, message_format, _g_path_get_basename (line));
}

static void
process_line__add (char     *line,
		   gpointer  data)
{
	process_line__generic (line, data, _("Adding “%s”"));
}

static void
process_line__delete (char     *line,
		      gpointer  data)
{
	process_line__generic (line, data, _("Removing “%s”"));
}

static void
process_line__extract (char     *line,
		       gpointer  data)
{
	process_line__generic (line, data, _("Extracting “%s”"));
}

static void
begin_with_message (gpointer    data,
		    const char *message)
{
	om_archive_progress (OM_ARCHIVE (data), -1.0);
	om_archive_message (OM_ARCHIVE (data), message);
}

static void
begin_func__delete (gpointer data)
{
	begin_with_message (data, _("Deleting files from archive"));
}

static void
begin_func__uncompress (gpointer data)
{
	begin_with_message (data, _("Decompressing archive"));
}

static void
begin_func__recompress (gpointer data)
{
	begin_with_message (data, _("Recompressing archive"));
}

/* The compression steps */

/* Begins the command of a compression step.  One that writes the plain tar
 * on its standard output runs through sh, which sends it there: the paths
 * are arguments of the script, never part of it. */
static void
begin_step (OmCommandTar          *self,
	    const CommandTemplate &command_line,
	    bool                   to_plain_tar,
	    const char            *level,
	    const char            *work_name,
	    const char            *new_name,
	    const char            *plain_name)
{
	OmProcess *process = OM_COMMAND (self)->process;
	auto value_of_arg = [&] (const char *arg) -> const char * {
		if (strcmp (arg, ARG_7Z) == 0)
			return seven_zip_program (self);
		if (strcmp (arg, ARG_LEVEL) == 0)
			return level;
		if (strcmp (arg, ARG_WORK) == 0)
			return work_name;
		if (strcmp (arg, ARG_UNCOMP) == 0)
			return plain_name;
		if (strcmp (arg, ARG_NEW) == 0)
			return new_name;
		if (strcmp (arg, ARG_ORIGINAL) == 0)
			return OM_COMMAND (self)->filename;
		return arg;
	};
	if (to_plain_tar) {
		om_process_begin_command (process, "sh");
		om_process_add_arg (process, "-c");
		om_process_add_arg (process, "plain=$1; shift; exec \"$@\" > \"$plain\"");
		om_process_add_arg (process, "sh");
		om_process_add_arg (process, plain_name);
	}
	for (size_t i = 0; i < command_line.size () && command_line[i] != nullptr; i++) {
		const char *arg = value_of_arg (command_line[i]);
		if (i == 0 && !to_plain_tar)
			om_process_begin_command (process, arg);
		else if (arg != nullptr)
			om_process_add_arg (process, arg);
	}
}

static void
queue_remove_file (OmCommandTar *self,
		   const char   *path)
{
	OmProcess *process = OM_COMMAND (self)->process;
	om_process_begin_command (process, "rm");
	om_process_add_arg (process, "-f");
	om_process_add_arg (process, path);
	om_process_end_command (process);
}

static void
queue_remove_folder (OmCommandTar *self,
		     const char   *folder)
{
	OmProcess *process = OM_COMMAND (self)->process;
	om_process_begin_command (process, "rm");
	om_process_set_working_dir (process, g_get_tmp_dir ());
	om_process_set_sticky (process, TRUE);
	om_process_add_arg (process, "-fr");
	om_process_add_arg (process, folder);
	om_process_end_command (process);
}

/* Reading: where tar cannot read the type through a filter, a plain copy
 * is made first, in a work folder that is removed after the reading. */
static void
begin_reading (OmCommandTar *self)
{
	g_clear_pointer (&self->plain_copy, g_free);
	const TarType *type = find_tar_type (OM_ARCHIVE (self)->mime_type);
	if (type == nullptr || type->plain_copy[0] == nullptr)
		return;

	OmProcess *process = OM_COMMAND (self)->process;
	g_autofree char *work_dir = _g_path_get_temp_work_dir (nullptr);
	if (work_dir == nullptr) {
		om_process_refuse (process, g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, _("Could not create a temporary folder")));
		return;
	}
	self->plain_copy = g_build_filename (work_dir, WORK_NAME, nullptr);
	begin_step (self, type->plain_copy, type->to_standard_output, nullptr, nullptr, nullptr, self->plain_copy);
	om_process_set_begin_func (process, begin_func__uncompress, self);
	om_process_end_command (process);
}

static void
end_reading (OmCommandTar *self)
{
	if (self->plain_copy == nullptr)
		return;
	g_autofree char *work_dir = _g_path_remove_level (self->plain_copy);
	queue_remove_folder (self, work_dir);
	g_clear_pointer (&self->plain_copy, g_free);
}

/* The placeholders of the templates: the tar that is read ("{read}"), the
 * one written to ("{written}": the archive when tar makes it directly,
 * else the plain tar of the work folder), that plain tar ("{plain}"), how
 * tar writes ("{write}") and its filter ("{filter}"). */
static gboolean
value_of (OmCommand             *command,
	  std::string_view       placeholder,
	  const OmCommandValues &values,
	  std::string           &value)
{
	auto self = OM_COMMAND_TAR (command);
	const bool direct = can_create_directly (self);
	const char *text = nullptr;
	if (placeholder == "{read}")
		text = (self->plain_copy != nullptr) ? self->plain_copy : command->filename;
	else if (placeholder == "{written}")
		text = direct ? command->filename : self->uncomp_filename;
	else if (placeholder == "{plain}")
		text = self->uncomp_filename;
	else if (placeholder == "{write}")
		text = (direct || command->creating_archive) ? "-cf" : "-rf";
	else if (placeholder == "{filter}")
		text = ((values.operation == OM_COMMAND_ADD) ? direct : self->plain_copy == nullptr) ? compression_option (self) : "";
	if (text == nullptr || *text == '\0')
		return FALSE;
	value = text;
	return TRUE;
}

/* tar's own words for a link it could not make ("tar: NAME: Cannot hard
 * link to 'TARGET': REASON", in the standard locale) become a message
 * that says which entry and why; another failure without a message says
 * what tar said first. */
constexpr std::string_view kTarPrefix = "tar: ";
constexpr std::string_view kHardLinkFailure = ": Cannot hard link to ";
constexpr std::string_view kFailureStatusLine = "Exiting with failure status";
constexpr std::string_view kChildFailureLine = "Child returned status";

static std::string_view
without_quotes (std::string_view text)
{
	for (std::string_view quote : { "\u2018", "'", "`" })
		if (text.starts_with (quote)) {
			text.remove_prefix (quote.size ());
			break;
		}
	for (std::string_view quote : { "\u2019", "'" })
		if (text.ends_with (quote)) {
			text.remove_suffix (quote.size ());
			break;
		}
	return text;
}

/* tar ran a compressor that failed: tar gives only its status ("Child
 * returned status 68"), the compressor's own lines say why ("Error 68 :
 * Unfinished stream", "lzop: No space left on device: <stdout>"). */
static GError *
compressor_failure (GList *error_lines)
{
	bool child_failed = false;
	std::string words;
	for (GList *scan = error_lines; scan; scan = scan->next) {
		std::string_view line (static_cast<const char *> (scan->data));
		if (line.starts_with (kTarPrefix)) {
			child_failed = child_failed || (line.find (kChildFailureLine) != std::string_view::npos);
			continue;
		}
		g_autofree char *text = g_strstrip (g_strdup (static_cast<const char *> (scan->data)));
		if (*text == '\0')
			continue;
		if (!words.empty ())
			words += ' ';
		words += text;
	}
	if (!child_failed || words.empty ())
		return nullptr;
	return g_error_new_literal (OM_ERROR, OM_ERROR_COMMAND_ERROR, words.c_str ());
}

static GError *
explained_failure (GList *error_lines)
{
	for (GList *scan = error_lines; scan; scan = scan->next) {
		std::string_view line (static_cast<const char *> (scan->data));
		if (!line.starts_with (kTarPrefix))
			continue;
		line.remove_prefix (kTarPrefix.size ());
		const auto at = line.find (kHardLinkFailure);
		if (at == std::string_view::npos)
			continue;
		std::string_view target = line.substr (at + kHardLinkFailure.size ());
		const auto reason = target.rfind (": ");
		if (reason != std::string_view::npos)
			target = target.substr (0, reason);
		const std::string name (line.substr (0, at));
		const std::string link_target (without_quotes (target));
		return g_error_new (OM_ERROR, OM_ERROR_COMMAND_ERROR,
				    _("“%s” was not extracted: it is a hard link to “%s”, which is not among the extracted files."),
				    name.c_str (), link_target.c_str ());
	}
	if (GError *compressor = compressor_failure (error_lines))
		return compressor;
	for (GList *scan = error_lines; scan; scan = scan->next) {
		std::string_view line (static_cast<const char *> (scan->data));
		if (line.starts_with (kTarPrefix) && line.find (kFailureStatusLine) == std::string_view::npos) {
			const std::string text (line.substr (kTarPrefix.size ()));
			return g_error_new_literal (OM_ERROR, OM_ERROR_COMMAND_ERROR, text.c_str ());
		}
	}
	return nullptr;
}

static void
om_command_tar_handle_error (OmCommand *command,
			     OmError   *error)
{
	if (error->type != OM_ERROR_COMMAND_ERROR || (error->gerror != nullptr && *error->gerror->message != '\0'))
		return;
	g_autoptr (GError) explained = explained_failure (command->process->err.raw);
	if (explained != nullptr)
		om_error_set (error, error->type, error->status, explained);
}

/* "--force-local": a name with a colon is a file, not a host.  Names are
 * never patterns nor escapes ("a\\nb" is no line break), and a list file
 * is read verbatim: a name beginning with "-" is no option there.  Names in
 * quotes in the listing: blanks at their ends and " -> " inside them stay
 * what they are.  Exit status 1: some files changed while being read; the
 * archive is complete. */
constexpr OmCommandDescription kDescription = {
	/* gtar first: where both exist, tar may not be GNU tar. */
	.programs = { "gtar", "tar" },
	.types = kTypes,
	.features = {
		.add_can_store_links = true,
		.extract_can_skip_older = true,
		.can_delete_non_empty_folders = false,
		.can_extract_non_empty_folders = false,
	},
	.standard_locale = true,
	.list = { "--force-local", "--no-wildcards", "--quoting-style=c", "-tvf", "{read}", "{filter}" },
	.list_out_line = process_line,
	.add_out_line = process_line__add,
	.remove_out_line = process_line__delete,
	.extract_out_line = process_line__extract,
	.remove_begin = begin_func__delete,
	.add = { "--force-local", "--no-recursion", "--no-wildcards", "--no-unquote", "-v", "-p", "{follow-links}", "{write}", "{written}",
		 "{filter}", "--verbatim-files-from", "--files-from={list-file}", "--", "{names}" },
	.remove = { "--force-local", "--no-wildcards", "--no-unquote", "-v", "--delete", "-f", "{plain}",
		    "--verbatim-files-from", "--files-from={list-file}", "--", "{names}" },
	.extract = { "--force-local", "--no-wildcards", "--no-unquote", "-v", "-p", "{overwrite}", "{skip-older}", "-xf", "{read}", "{filter}",
		     "--directory={dest}", "--verbatim-files-from", "--files-from={list-file}", "--", "{names}" },
	.no_overwrite = "-k",
	.skip_older = "--keep-newer-files",
	.follow_links = "-h",
	.end_of_options = "--",
	.statuses = { { 1, OM_ERROR_NONE } },
	.value_of = value_of,
};

/* Listing and extracting go through a plain copy where they need one. */

static gboolean
om_command_tar_list (OmCommand *command)
{
	auto self = OM_COMMAND_TAR (command);
	begin_reading (self);
	OmCommandValues values;
	om_process_set_out_line_func (command->process, kDescription.list_out_line, self);
	om_command_queue_template (command, &kDescription, kDescription.list, values, nullptr);
	end_reading (self);
	return TRUE;
}

static void
om_command_tar_extract (OmCommand  *command,
			const char *from_file,
			GList      *file_list,
			const char *dest_dir,
			gboolean    overwrite,
			gboolean    skip_older,
			gboolean    )
{
	auto self = OM_COMMAND_TAR (command);
	begin_reading (self);
	OmCommandValues values = om_command_extraction_values (file_list, from_file, dest_dir, overwrite, skip_older);
	values.out_line = kDescription.extract_out_line;
	om_command_queue_template (command, &kDescription, kDescription.extract, values, nullptr);
	end_reading (self);
}

/* Uncompress and recompress */

static void
om_command_tar_uncompress (OmCommand *command)
{
	auto self = OM_COMMAND_TAR (command);
	OmProcess *process = command->process;

	if (can_create_directly (self))
		return;

	g_clear_pointer (&self->uncomp_filename, g_free);
	const TarType *type = find_tar_type (OM_ARCHIVE (self)->mime_type);
	self->name_modified = !is_plain_tar (type);
	if (!self->name_modified) {
		self->uncomp_filename = g_strdup (command->filename);
		return;
	}

	g_autofree char *folder = _g_path_remove_level (command->filename);
	g_autofree char *work_dir = _g_path_get_temp_work_dir (folder);
	if (work_dir == nullptr) {
		/* tar then fails on the compressed file itself. */
		g_warning ("Could not create a temporary folder in %s", folder);
		self->name_modified = FALSE;
		self->uncomp_filename = g_strdup (command->filename);
		return;
	}

	self->uncomp_filename = g_build_filename (work_dir, WORK_NAME, nullptr);
	g_autofree char *work_name = g_strconcat (self->uncomp_filename, type->extension, nullptr);
	if (command->creating_archive)
		return;

	om_process_begin_command (process, "mv");
	om_process_add_arg (process, "-f");
	om_process_add_arg (process, "--");
	om_process_add_arg (process, command->filename);
	om_process_add_arg (process, work_name);
	om_process_end_command (process);

	const bool use_fallback = type->fallback_uncompress[0] != nullptr && !program_in_path (type->uncompress[0]);
	begin_step (self, use_fallback ? type->fallback_uncompress : type->uncompress, type->to_standard_output,
		    nullptr, work_name, nullptr, self->uncomp_filename);
	om_process_set_working_dir (process, work_dir);
	om_process_set_begin_func (process, begin_func__uncompress, self);
	if (type->gzip_steps && !use_fallback)
		om_process_add_warning_status (process, GZIP_WARNING_STATUS);
	om_process_end_command (process);

	if (type->remove_input)
		queue_remove_file (self, work_name);
}

static void
om_command_tar_recompress (OmCommand *command)
{
	auto self = OM_COMMAND_TAR (command);
	OmProcess *process = command->process;

	if (can_create_directly (self))
		return;

	const TarType *type = find_tar_type (OM_ARCHIVE (self)->mime_type);
	if (!self->name_modified || is_plain_tar (type)) {
		g_clear_pointer (&self->uncomp_filename, g_free);
		return;
	}

	g_autofree char *new_name = g_strconcat (self->uncomp_filename, type->extension, nullptr);
	begin_step (self, type->recompress, false, type->levels[OM_ARCHIVE (self)->compression], nullptr, new_name,
		    self->uncomp_filename);
	om_process_set_begin_func (process, begin_func__recompress, self);
	if (type->gzip_steps)
		om_process_add_warning_status (process, GZIP_WARNING_STATUS);
	om_process_end_command (process);
	if (type->remove_input)
		queue_remove_file (self, self->uncomp_filename);

	om_process_begin_command (process, "mv");
	om_process_add_arg (process, "-f");
	om_process_add_arg (process, "--");
	om_process_add_arg (process, new_name);
	om_process_add_arg (process, command->filename);
	om_process_end_command (process);

	g_autofree char *work_dir = _g_path_remove_level (new_name);
	queue_remove_folder (self, work_dir);

	g_clear_pointer (&self->uncomp_filename, g_free);
}

/* OmArchive slots: by the type's programs */

static OmArchiveCap
om_command_tar_get_capabilities (OmArchive  *,
				 const char *mime_type,
				 gboolean    check_command)
{
	auto capabilities = (int) OM_ARCHIVE_CAN_STORE_MANY_FILES;

	bool have_tar = false;
	for (const char *program : kDescription.programs)
		have_tar = have_tar || _g_program_is_available (program, check_command);
	const TarType *type = find_tar_type (mime_type);
	if (!have_tar || type == nullptr)
		return (OmArchiveCap) capabilities;

	bool all_available = true;
	for (const char *program : type->read_write)
		all_available = all_available && (program == nullptr || find_program (program, check_command) != nullptr);

	if (all_available)
		capabilities |= OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE;
	else if (type->read_only != nullptr && find_program (type->read_only, check_command) != nullptr)
		capabilities |= OM_ARCHIVE_CAN_READ;

	return (OmArchiveCap) capabilities;
}

static void
om_command_tar_set_mime_type (OmArchive  *archive,
			      const char *mime_type)
{
	auto self = OM_COMMAND_TAR (archive);

	OM_ARCHIVE_CLASS (om_command_tar_parent_class)->set_mime_type (archive, mime_type);

	if (_g_mime_type_matches (mime_type, "application/x-7z-compressed-tar")) {
		g_free (self->compress_command);
		self->compress_command = nullptr;
		for (const char *program : seven_zip_programs) {
			if (program_in_path (program)) {
				self->compress_command = g_strdup (program);
				break;
			}
		}
	}
}

/* GObject */

static void
om_command_tar_finalize (GObject *object)
{
	auto self = OM_COMMAND_TAR (object);
	g_free (self->uncomp_filename);
	g_free (self->compress_command);
	g_free (self->plain_copy);
	G_OBJECT_CLASS (om_command_tar_parent_class)->finalize (object);
}

static void
om_command_tar_class_init (OmCommandTarClass *klass)
{
	G_OBJECT_CLASS (klass)->finalize = om_command_tar_finalize;

	auto command_class = OM_COMMAND_CLASS (klass);
	om_command_class_set_description (command_class, &kDescription);
	command_class->list = om_command_tar_list;
	command_class->extract = om_command_tar_extract;
	command_class->uncompress = om_command_tar_uncompress;
	command_class->recompress = om_command_tar_recompress;
	command_class->handle_error = om_command_tar_handle_error;

	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_capabilities = om_command_tar_get_capabilities;
	archive_class->set_mime_type = om_command_tar_set_mime_type;
}

static void
om_command_tar_init (OmCommandTar *)
{
}
