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

/* A command line with placeholders, program first, ended by nullptr. */
using CommandTemplate = std::array<const char *, 9>;

constexpr char ARG_LEVEL[] = "%level";    /* the compression level option */
constexpr char ARG_WORK[] = "%work";      /* the compressed archive in the work folder */
constexpr char ARG_UNCOMP[] = "%uncomp";  /* the plain tar it becomes */
constexpr char ARG_NEW[] = "%new";        /* the compressed result */
constexpr char ARG_7Z[] = "%7z";          /* the 7-Zip program found on the PATH */

/* Levels by OmCompression: very fast, fast, normal, maximum. */
using LevelOptions = std::array<const char *, 4>;
constexpr LevelOptions DIGIT_LEVELS = { "-1", "-3", "-6", "-9" };
/* zstd's default (3) is its balanced point; 19 is the strongest level that
 * needs no extra memory to read back. */
constexpr LevelOptions ZSTD_LEVELS = { "-1", "-2", "-3", "-19" };

struct TarType {
	const char      *mime_type;
	const char      *packages;
	/* Capabilities: every program of read_write gives reading and
	 * writing; read_only alone gives reading; write_only types are
	 * written through a program that tar cannot read through. */
	std::array<const char *, 2> read_write;
	const char      *read_only;
	bool             write_only;
	/* tar writes a new archive of this type itself */
	bool             direct_creation;
	const char      *tar_option;         /* how tar reads and writes the type */
	const char      *fallback_tar_option; /* when uncompress[0] is not on the PATH */
	const char      *extension;          /* of the compressed tar after the ".tar" */
	CommandTemplate  uncompress;
	CommandTemplate  fallback_uncompress;
	CommandTemplate  recompress;
	LevelOptions     levels;
	bool             gzip_steps;         /* exit status 2 of gzip is a warning */
	bool             remove_input;       /* the program leaves its input behind */
};

constexpr std::array<TarType, 13> tar_types = {{
	{ "application/x-compressed-tar", "tar,gzip", { "gzip" }, nullptr, false, true,
	  "-z", nullptr, ".gz",
	  { "gzip", "-f", "-d", ARG_WORK }, {},
	  { "gzip", ARG_LEVEL, "-f", ARG_UNCOMP }, DIGIT_LEVELS, true, false },
	{ "application/x-bzip-compressed-tar", "tar,bzip2", { "bzip2" }, nullptr, false, true,
	  "--use-compress-program=bzip2", nullptr, ".bz2",
	  { "bzip2", "-f", "-d", ARG_WORK }, {},
	  { "bzip2", ARG_LEVEL, "-f", ARG_UNCOMP }, DIGIT_LEVELS, false, false },
	{ "application/x-tar", "tar", {}, nullptr, false, true,
	  nullptr, nullptr, nullptr, {}, {}, {}, {}, false, false },
	{ "application/x-7z-compressed-tar", "tar,p7zip", { ARG_7Z }, nullptr, true, false,
	  "--use-compress-program=%s", nullptr, ".7z",
	  { ARG_7Z, "e", "-bd", "-y", ARG_WORK }, {},
	  { ARG_7Z, ARG_LEVEL, "a", "-bd", "-y", "-l", ARG_NEW, ARG_UNCOMP }, { "-mx=1", "-mx=5", "-mx=5", "-mx=7" },
	  false, true },
	{ "application/x-lrzip-compressed-tar", "tar,lrzip", { "lrzip" }, nullptr, false, true,
	  "--use-compress-program=lrzip", nullptr, ".lrz",
	  { "lrzip", "-q", "-f", "-d", ARG_WORK }, {},
	  /* lrzip keeps its input and is told the output name. */
	  { "lrzip", ARG_LEVEL, "-q", "-f", "-o", ARG_NEW, ARG_UNCOMP }, { "-l", "-g", "-b", "-z" }, false, false },
	{ "application/x-lz4-compressed-tar", "tar,lz4", { "lz4" }, nullptr, false, true,
	  "--use-compress-program=lz4", nullptr, ".lz4",
	  { "lz4", "-f", "-d", ARG_WORK, ARG_UNCOMP }, {},
	  { "lz4", ARG_LEVEL, "-f", "-z", ARG_UNCOMP, ARG_NEW }, DIGIT_LEVELS, false, false },
	{ "application/x-lzip-compressed-tar", "tar,lzip", { "lzip" }, nullptr, false, true,
	  "--use-compress-program=lzip", nullptr, ".lz",
	  { "lzip", "-f", "-d", ARG_WORK }, {},
	  { "lzip", ARG_LEVEL, "-f", ARG_UNCOMP }, DIGIT_LEVELS, false, false },
	{ "application/x-lzma-compressed-tar", "tar,lzma", { "lzma" }, nullptr, false, true,
	  "--use-compress-program=lzma", nullptr, ".lzma",
	  { "lzma", "-f", "-d", ARG_WORK }, {},
	  { "lzma", ARG_LEVEL, "-f", ARG_UNCOMP }, DIGIT_LEVELS, false, false },
	{ "application/x-lzop-compressed-tar", "tar,lzop", { "lzop" }, nullptr, false, true,
	  "--use-compress-program=lzop", nullptr, ".lzo",
	  { "lzop", "-dfU", "--no-stdin", ARG_WORK }, {},
	  { "lzop", ARG_LEVEL, "-fU", "--no-stdin", ARG_UNCOMP }, DIGIT_LEVELS, false, false },
	{ "application/x-rzip-compressed-tar", "tar,rzip", { "rzip" }, nullptr, true, false,
	  nullptr, nullptr, ".rz",
	  { "rzip", "-df", ARG_WORK }, {},
	  { "rzip", ARG_LEVEL, "-f", ARG_UNCOMP }, { "-L1", "-L3", "-L6", "-L9" }, false, false },
	{ "application/x-tarz", "tar,gzip,ncompress", { "compress", "uncompress" }, "gzip", false, true,
	  "-z", "-Z", ".Z",
	  { "gzip", "-f", "-d", ARG_WORK }, { "uncompress", "-f", ARG_WORK },
	  { "compress", "-f", ARG_UNCOMP }, {}, true, false },
	{ "application/x-xz-compressed-tar", "tar,xz", { "xz" }, nullptr, false, true,
	  "--use-compress-program=xz -T0", nullptr, ".xz",
	  { "xz", "-f", "-d", ARG_WORK }, {},
	  { "xz", ARG_LEVEL, "-T0", "-f", ARG_UNCOMP }, DIGIT_LEVELS, false, false },
	{ "application/x-zstd-compressed-tar", "tar,zstd", { "zstd" }, nullptr, false, true,
	  "--use-compress-program=zstd -T0", nullptr, ".zst",
	  { "zstd", "-q", "-f", "-d", "--rm", ARG_WORK }, {},
	  { "zstd", ARG_LEVEL, "-T0", "-q", "-f", "--rm", ARG_UNCOMP }, ZSTD_LEVELS, false, false },
}};

/* gtar first: where both exist, tar may not be GNU tar. */
constexpr std::array<const char *, 2> tar_programs = { "gtar", "tar" };
constexpr std::array<const char *, 3> seven_zip_programs = { "7za", "7zr", "7z" };

constexpr char DATE_TIME_PATTERN[] = "%n%n%n%n-%n%n-%n%n %n%n:%n%n";
/* The working names inside the work folder: fixed, so that every
 * decompressor leaves a predictable name whatever the archive is called. */
constexpr char WORK_NAME[] = "archive.tar";

struct _OmCommandTar {
	OmCommand  __parent;
	char      *uncomp_filename;
	gboolean   name_modified;
	char      *compress_command;
};

G_DEFINE_FINAL_TYPE (OmCommandTar, om_command_tar, OM_TYPE_COMMAND)

static const char *tar_mime_types[] = {
	"application/x-compressed-tar",
	"application/x-bzip-compressed-tar",
	"application/x-tar",
	"application/x-7z-compressed-tar",
	"application/x-lrzip-compressed-tar",
	"application/x-lz4-compressed-tar",
	"application/x-lzip-compressed-tar",
	"application/x-lzma-compressed-tar",
	"application/x-lzop-compressed-tar",
	"application/x-rzip-compressed-tar",
	"application/x-tarz",
	"application/x-xz-compressed-tar",
	"application/x-zstd-compressed-tar",
	nullptr
};

static const TarType *
find_tar_type (const char *mime_type)
{
	if (mime_type == nullptr)
		return nullptr;
	for (const auto &type : tar_types) {
		if (_g_mime_type_matches (mime_type, type.mime_type))
			return &type;
	}
	return nullptr;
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

static const char *
get_tar_program (void)
{
	for (const char *program : tar_programs) {
		g_autofree char *path = g_find_program_in_path (program);
		if (path != nullptr)
			return program;
	}
	return tar_programs.back ();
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

static void
add_compression_option (OmCommandTar *self)
{
	const TarType *type = find_tar_type (OM_ARCHIVE (self)->mime_type);
	if (type == nullptr || type->tar_option == nullptr)
		return;

	OmProcess *process = OM_COMMAND (self)->process;
	if (type->fallback_tar_option != nullptr && !program_in_path (type->uncompress[0]))
		om_process_add_arg (process, type->fallback_tar_option);
	else if (strstr (type->tar_option, "%s") != nullptr)
		om_process_add_arg_printf (process, type->tar_option, seven_zip_program (self));
	else
		om_process_add_arg (process, type->tar_option);
}

/* Exit status 1 of tar: some files changed while being read; the archive
 * is complete. */
static gboolean
tar_continue_func (OmError **error,
		   gpointer  )
{
	if (*error != nullptr && (*error)->type == OM_ERROR_COMMAND_ERROR && (*error)->status == 1)
		om_clear_error (error);
	return TRUE;
}

/* Exit status 2 of gzip is a warning (for example trailing garbage). */
static gboolean
gzip_continue_func (OmError **error,
		    gpointer  )
{
	if (*error != nullptr && (*error)->type == OM_ERROR_COMMAND_ERROR && (*error)->status == 2)
		om_clear_error (error);
	return TRUE;
}

static void
begin_tar_command (OmCommandTar *self)
{
	OmProcess *process = OM_COMMAND (self)->process;
	om_process_begin_command (process, get_tar_program ());
	om_process_set_continue_func (process, tar_continue_func, nullptr);
	om_process_add_arg (process, "--force-local");
}

static void
add_names (OmCommandTar *self,
	   const char   *from_file,
	   GList        *file_list)
{
	OmProcess *process = OM_COMMAND (self)->process;
	if (from_file != nullptr) {
		/* Verbatim: a name beginning with "-" must not read as an option. */
		om_process_add_arg (process, "--verbatim-files-from");
		om_process_add_arg (process, "-T");
		om_process_add_arg (process, from_file);
	}
	om_process_add_arg (process, "--");
	if (from_file == nullptr) {
		for (GList *scan = file_list; scan; scan = scan->next)
			om_process_add_arg (process, static_cast<char *> (scan->data));
	}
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

	file_data_set_path (fdata, entry.name.c_str (), line[0] == 'd');

	if (fdata->name == nullptr || *fdata->name == '\0')
		file_data_free (fdata);
	else
		om_archive_add_file (OM_ARCHIVE (data), fdata);
}

static gboolean
om_command_tar_list (OmCommand *command)
{
	auto self = OM_COMMAND_TAR (command);

	om_process_set_out_line_func (command->process, process_line, self);
	begin_tar_command (self);
	om_process_add_arg (command->process, "--no-wildcards");
	/* Names in quotes: blanks at their ends and " -> " inside them stay
	 * what they are. */
	om_process_add_arg (command->process, "--quoting-style=c");
	om_process_add_arg (command->process, "-tvf");
	om_process_add_arg (command->process, command->filename);
	add_compression_option (self);
	om_process_end_command (command->process);

	return TRUE;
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

	if (om_archive_progress_get_total_files (archive) < 2) {
		g_autofree char *message = g_strdup_printf (message_format, _g_path_get_basename (line));
		om_archive_message (archive, message);
	}
	else {
		om_archive_progress (archive, om_archive_progress_inc_completed_files (archive, 1));
	}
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

/* Add, delete, extract */

static void
om_command_tar_add (OmCommand  *command,
		    const char *from_file,
		    GList      *file_list,
		    const char *base_dir,
		    gboolean    ,
		    gboolean    follow_links)
{
	auto self = OM_COMMAND_TAR (command);
	OmProcess *process = command->process;

	om_process_set_out_line_func (process, process_line__add, self);
	begin_tar_command (self);
	om_process_add_arg (process, "--no-recursion");
	om_process_add_arg (process, "--no-wildcards");
	om_process_add_arg (process, "-v");
	om_process_add_arg (process, "-p");
	if (follow_links)
		om_process_add_arg (process, "-h");
	if (base_dir != nullptr) {
		om_process_add_arg (process, "-C");
		om_process_add_arg (process, base_dir);
	}
	if (can_create_directly (self)) {
		om_process_add_arg (process, "-cf");
		om_process_add_arg (process, command->filename);
		add_compression_option (self);
	}
	else {
		om_process_add_arg (process, command->creating_archive ? "-cf" : "-rf");
		om_process_add_arg (process, self->uncomp_filename);
	}
	add_names (self, from_file, file_list);
	om_process_end_command (process);
}

static void
om_command_tar_delete (OmCommand  *command,
		       const char *from_file,
		       GList      *file_list)
{
	auto self = OM_COMMAND_TAR (command);
	OmProcess *process = command->process;

	om_process_set_out_line_func (process, process_line__delete, self);
	begin_tar_command (self);
	om_process_set_begin_func (process, begin_func__delete, self);
	om_process_add_arg (process, "--no-wildcards");
	om_process_add_arg (process, "-v");
	om_process_add_arg (process, "--delete");
	om_process_add_arg (process, "-f");
	om_process_add_arg (process, self->uncomp_filename);
	add_names (self, from_file, file_list);
	om_process_end_command (process);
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
	OmProcess *process = command->process;

	om_process_set_out_line_func (process, process_line__extract, self);
	begin_tar_command (self);
	om_process_add_arg (process, "--no-wildcards");
	om_process_add_arg (process, "-v");
	om_process_add_arg (process, "-p");
	if (!overwrite)
		om_process_add_arg (process, "-k");
	if (skip_older)
		om_process_add_arg (process, "--keep-newer-files");
	om_process_add_arg (process, "-xf");
	om_process_add_arg (process, command->filename);
	add_compression_option (self);
	if (dest_dir != nullptr) {
		om_process_add_arg (process, "-C");
		om_process_add_arg (process, dest_dir);
	}
	add_names (self, from_file, file_list);
	om_process_end_command (process);
}

/* Uncompress and recompress */

static void
queue_template (OmCommandTar          *self,
		const CommandTemplate &command_line,
		const char            *level,
		const char            *work_name,
		const char            *new_name)
{
	OmProcess *process = OM_COMMAND (self)->process;
	for (size_t i = 0; i < command_line.size () && command_line[i] != nullptr; i++) {
		const char *arg = command_line[i];
		if (strcmp (arg, ARG_7Z) == 0)
			arg = seven_zip_program (self);
		else if (strcmp (arg, ARG_LEVEL) == 0)
			arg = level;
		else if (strcmp (arg, ARG_WORK) == 0)
			arg = work_name;
		else if (strcmp (arg, ARG_UNCOMP) == 0)
			arg = self->uncomp_filename;
		else if (strcmp (arg, ARG_NEW) == 0)
			arg = new_name;
		if (i == 0)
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
	queue_template (self, use_fallback ? type->fallback_uncompress : type->uncompress, nullptr, work_name, nullptr);
	om_process_set_working_dir (process, work_dir);
	om_process_set_begin_func (process, begin_func__uncompress, self);
	if (type->gzip_steps && !use_fallback)
		om_process_set_continue_func (process, gzip_continue_func, nullptr);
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
	queue_template (self, type->recompress, type->levels[OM_ARCHIVE (self)->compression], nullptr, new_name);
	om_process_set_begin_func (process, begin_func__recompress, self);
	if (type->gzip_steps)
		om_process_set_continue_func (process, gzip_continue_func, nullptr);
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
	om_process_begin_command (process, "rm");
	om_process_set_working_dir (process, g_get_tmp_dir ());
	om_process_set_sticky (process, TRUE);
	om_process_add_arg (process, "-fr");
	om_process_add_arg (process, work_dir);
	om_process_end_command (process);

	g_clear_pointer (&self->uncomp_filename, g_free);
}

/* OmArchive slots */

static const char **
om_command_tar_get_mime_types (OmArchive *)
{
	return tar_mime_types;
}

static OmArchiveCap
om_command_tar_get_capabilities (OmArchive  *,
				 const char *mime_type,
				 gboolean    check_command)
{
	auto capabilities = (int) OM_ARCHIVE_CAN_STORE_MANY_FILES;

	bool have_tar = false;
	for (const char *program : tar_programs)
		have_tar = have_tar || _g_program_is_available (program, check_command);
	const TarType *type = find_tar_type (mime_type);
	if (!have_tar || type == nullptr)
		return (OmArchiveCap) capabilities;

	bool all_available = true;
	for (const char *program : type->read_write)
		all_available = all_available && (program == nullptr || find_program (program, check_command) != nullptr);

	if (all_available)
		capabilities |= type->write_only ? OM_ARCHIVE_CAN_WRITE : (OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE);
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

static const char *
om_command_tar_get_packages (OmArchive  *,
			     const char *mime_type)
{
	const TarType *type = find_tar_type (mime_type);
	return (type != nullptr) ? type->packages : nullptr;
}

/* GObject */

static void
om_command_tar_finalize (GObject *object)
{
	auto self = OM_COMMAND_TAR (object);
	g_free (self->uncomp_filename);
	g_free (self->compress_command);
	G_OBJECT_CLASS (om_command_tar_parent_class)->finalize (object);
}

static void
om_command_tar_class_init (OmCommandTarClass *klass)
{
	G_OBJECT_CLASS (klass)->finalize = om_command_tar_finalize;

	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_tar_get_mime_types;
	archive_class->get_capabilities = om_command_tar_get_capabilities;
	archive_class->set_mime_type = om_command_tar_set_mime_type;
	archive_class->get_packages = om_command_tar_get_packages;

	auto command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_tar_list;
	command_class->add = om_command_tar_add;
	command_class->delete_files = om_command_tar_delete;
	command_class->extract = om_command_tar_extract;
	command_class->uncompress = om_command_tar_uncompress;
	command_class->recompress = om_command_tar_recompress;
}

static void
om_command_tar_init (OmCommandTar *self)
{
	auto archive = OM_ARCHIVE (self);

	archive->propAddCanReplace = FALSE;
	archive->propAddCanUpdate = FALSE;
	archive->propAddCanStoreFolders = TRUE;
	archive->propAddCanStoreLinks = TRUE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = TRUE;
	archive->propExtractCanJunkPaths = FALSE;
	archive->propPassword = FALSE;
	archive->propTest = FALSE;
	archive->propCanDeleteNonEmptyFolders = FALSE;
	archive->propCanExtractNonEmptyFolders = FALSE;
	archive->propListFromFile = TRUE;
}
