#include "om-command-7z.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <glib/gi18n.h>
#include <optional>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "rar-utils.h"

/* In order of preference; the capability columns below follow it. */
constexpr std::array<const char *, 3> seven_zip_programs = { "7z", "7za", "7zr" };
constexpr gsize WITH_7Z = 0;

constexpr OmArchiveCaps READ = OM_ARCHIVE_CAN_READ;
constexpr OmArchiveCaps READ_WRITE = OM_ARCHIVE_CAN_READ_WRITE;
constexpr OmArchiveCaps VOLUMES = OM_ARCHIVE_CAN_CREATE_VOLUMES;
constexpr OmArchiveCaps ENCRYPT = OM_ARCHIVE_CAN_ENCRYPT;
constexpr OmArchiveCaps ENCRYPT_HEADER = OM_ARCHIVE_CAN_ENCRYPT_HEADER;

struct SevenZipType {
	const char *mime_type;
	/* What the best program on the PATH does with it: 7z, 7za, 7zr. */
	std::array<OmArchiveCaps, 3> capabilities;
	const char *packages;
	bool        zip;       /* written as zip: "-tzip", AES for passwords, no LZMA2 */
	bool        sfx;       /* written as a self-extracting executable */
	bool        rar;       /* read by the RAR backend when it can */
};

constexpr std::array<SevenZipType, 19> sevenz_types = {{
	{ "application/epub+zip", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/x-7z-compressed",
	  { READ_WRITE | VOLUMES | ENCRYPT | ENCRYPT_HEADER, READ_WRITE | VOLUMES, READ_WRITE | VOLUMES },
	  "p7zip", false, false, false },
	{ "application/x-arj", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/vnd.ms-cab-compressed", { READ, READ, 0 }, "p7zip,p7zip-full", false, false, false },
	{ "application/x-cd-image", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/x-chrome-extension", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/x-cbz", { READ_WRITE | ENCRYPT, 0, 0 }, "p7zip", true, false, false },
	{ "application/x-ms-dos-executable", { READ_WRITE | ENCRYPT, 0, 0 }, "p7zip", false, true, false },
	{ "application/x-ms-wim", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/x-rar", { READ, 0, 0 }, "p7zip,p7zip-rar", false, false, true },
	{ "application/zip", { READ_WRITE | ENCRYPT, READ_WRITE, 0 }, "p7zip,p7zip-full", true, false, false },
	/* Disk images and installers, read only. */
	{ "application/x-msi", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/vnd.ms-htmlhelp", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/x-apple-diskimage", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/x-vhd-disk", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/x-vhdx-disk", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/x-vmdk-disk", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/x-qemu-disk", { READ, 0, 0 }, "p7zip", false, false, false },
	{ "application/x-udf-image", { READ, 0, 0 }, "p7zip", false, false, false },
}};

/* Where old 7-Zip packages keep the codec that reads RAR data. */
constexpr char RAR_CODEC[] = "/usr/lib/p7zip/Codecs/Rar29.so";
constexpr std::array<const char *, 2> rar_programs = { "rar", "unrar" };

/* Switches shared by the commands that name entries.  "-spd": names are
 * literal, so that deleting "a*" does not delete "ab" too.  "-bb1": one
 * line per file, for the progress. */
constexpr std::array<const char *, 4> common_switches = { "-bd", "-y", "-spd", "-bb1" };
constexpr char ZIP_FORMAT_SWITCH[] = "-tzip";
constexpr char ZIP_ENCRYPTION_SWITCH[] = "-mem=AES256";
/* Opening an encrypted archive, the new password and, in some versions,
 * its confirmation. */
constexpr int PASSWORD_QUESTIONS_WHEN_WRITING = 3;
constexpr char SFX_SWITCH[] = "-sfx";
constexpr char ENCRYPT_HEADER_SWITCH[] = "-mhe=on";
constexpr char FOLLOW_LINKS_SWITCH[] = "-l";

/* By OmCompression: very fast, fast, normal, maximum. */
constexpr std::array<const char *, 4> level_switches = { "-mx=1", "-mx=5", "-mx=7", "-mx=9" };
/* The program deflates zip entries in two ways: quickly at levels 1 to 4,
 * at about the cost of zip's own default, and by searching for the best
 * matches from 5 on, at three to twenty times that for a few per cent.
 * Normal is the quick way. */
constexpr std::array<const char *, 4> zip_level_switches = { "-mx=1", "-mx=3", "-mx=3", "-mx=9" };
/* Compresses on every core (zip entries in parallel, LZMA2 in blocks). */
constexpr char THREADS_SWITCH[] = "-mmt=on";
/* Follows the maximum level where the format is not zip. */
constexpr char MAXIMUM_METHOD_SWITCH[] = "-m0=lzma2";

/* Messages in the output of a failed command.  "Wrong password?" for 7z
 * archives, "Wrong password : <name>" for zip. */
constexpr std::array<const char *, 2> password_messages = { "Wrong password", "Enter password" };
constexpr char MISSING_VOLUME_MESSAGE[] = "Missing volume : ";
/* A set of ".001" volumes that ends too early. */
constexpr char TRUNCATED_MESSAGE[] = "Unexpected end of archive";
constexpr char FIRST_SPLIT_VOLUME[] = ".001";

/* The listing: versions before 4.55 start the entries after the line
 * naming the archive, later ones after the dashes. */
constexpr std::string_view VERSION_PREFIX = "p7zip Version ";
constexpr std::string_view FIRST_NEW_STYLE_VERSION = "4.55";
constexpr std::string_view OLD_STYLE_START = "Listing archive: ";
constexpr std::string_view START_LINE = "----------";
constexpr std::string_view KEY_SEPARATOR = " = ";

struct KeyValue {
	std::string_view key;
	std::string_view value;
};

/* Header lines of a set of volumes. */
constexpr std::array<KeyValue, 2> multi_volume_headers = {{
	{ "Multivolume", "+" },
	{ "Type", "Split" },
}};

struct ProgressLine {
	std::string_view prefix;
	std::string_view old_prefix;  /* before "-bb1" existed */
	const char      *message;
};

constexpr ProgressLine add_progress = { "+ ", "Compressing  ", N_("Adding “%s”") };
constexpr ProgressLine extract_progress = { "- ", "Extracting  ", N_("Extracting “%s”") };
constexpr std::string_view CREATING_ARCHIVE = "Creating archive";

struct _OmCommand7z {
	OmCommand  __parent;
	gboolean   list_started;
	gboolean   old_style;
	FileData  *fdata;
};

G_DEFINE_FINAL_TYPE (OmCommand7z, om_command_7z, OM_TYPE_COMMAND)

/* Filled from sevenz_types in class_init. */
static const char *sevenz_mime_types[sevenz_types.size () + 1];

static const SevenZipType *
find_type (const char *mime_type)
{
	if (mime_type == nullptr)
		return nullptr;
	for (const auto &type : sevenz_types) {
		if (_g_mime_type_matches (mime_type, type.mime_type))
			return &type;
	}
	return nullptr;
}

static const char *
get_program (void)
{
	for (const char *program : seven_zip_programs) {
		g_autofree char *path = g_find_program_in_path (program);
		if (path != nullptr)
			return program;
	}
	/* The spawn error then names the program. */
	return seven_zip_programs.front ();
}

/* Errors */

/* The first line of the command's output that contains text, or NULL. */
static const char *
find_output_line (OmProcess  *process,
		  const char *text)
{
	for (GList *lines : { process->err.raw, process->out.raw }) {
		for (GList *scan = lines; scan; scan = scan->next) {
			auto line = static_cast<const char *> (scan->data);
			if (strstr (line, text) != nullptr)
				return line;
		}
	}
	return nullptr;
}

/* The volume the output says is missing, as a base name, or NULL. */
static char *
find_missing_volume (OmCommand *command)
{
	const char *line = find_output_line (command->process, MISSING_VOLUME_MESSAGE);
	if (line != nullptr)
		return g_path_get_basename (strstr (line, MISSING_VOLUME_MESSAGE) + strlen (MISSING_VOLUME_MESSAGE));

	if (!g_str_has_suffix (command->filename, FIRST_SPLIT_VOLUME)
	    || find_output_line (command->process, TRUNCATED_MESSAGE) == nullptr)
	{
		return nullptr;
	}

	/* The first number after the volumes that are there. */
	g_autofree char *prefix = g_strndup (command->filename, strlen (command->filename) - strlen (FIRST_SPLIT_VOLUME));
	for (guint n = 2;; n++) {
		g_autofree char *volume = g_strdup_printf ("%s.%03u", prefix, n);
		if (!g_file_test (volume, G_FILE_TEST_EXISTS))
			return g_path_get_basename (volume);
	}
}

/* Right after each 7-Zip command, so that a warning does not skip the
 * commands queued after it (the move of the changed copy into place
 * among them), and so that testing, which the base does not refine, asks
 * for a password too. */
static gboolean
sevenz_continue_func (OmError  **error,
		      gpointer   data)
{
	auto command = OM_COMMAND (data);
	if (*error == nullptr)
		return TRUE;

	/* Exit status 1: warnings only. */
	if ((*error)->type == OM_ERROR_COMMAND_ERROR && (*error)->status == 1) {
		om_clear_error (error);
		return TRUE;
	}

	/* 255 too: the program stops when it cannot read a password. */
	if ((*error)->type != OM_ERROR_COMMAND_ERROR && (*error)->type != OM_ERROR_COMMAND_NOT_FOUND)
		return TRUE;

	for (const char *message : password_messages) {
		if (find_output_line (command->process, message) != nullptr) {
			(*error)->type = OM_ERROR_ASK_PASSWORD;
			om_error_take_gerror (*error, g_error_new_literal (OM_ERROR, OM_ERROR_ASK_PASSWORD, ""));
			return TRUE;
		}
	}

	g_autofree char *volume = find_missing_volume (command);
	if (volume != nullptr) {
		(*error)->type = OM_ERROR_MISSING_VOLUME;
		om_error_take_gerror (*error, g_error_new (OM_ERROR, OM_ERROR_MISSING_VOLUME,
							   _("Could not find the volume: %s"), volume));
	}
	return TRUE;
}

/* Command lines */

/* Untranslated messages, to be matched. */
static void
begin_command (OmCommand *command)
{
	om_process_use_standard_locale (command->process, TRUE);
	om_process_begin_command (command->process, get_program ());
	om_process_set_continue_func (command->process, sevenz_continue_func, command);
}

static void
add_common_switches (OmCommand *command)
{
	for (const char *name : common_switches)
		om_process_add_arg (command->process, name);
}

static bool
has_password (OmArchive *archive)
{
	return archive->password != nullptr && *archive->password != '\0';
}

/* The program asks for the password on its standard input when it needs
 * one and no "-p<password>" is given, which every local user could read
 * in the process list.  Reading asks at most once.  Writing asks when it
 * opens the archive and for the password of the new data: "-p" alone
 * encrypts them. */
static void
add_password_input (OmCommand *command,
		    bool       writing)
{
	auto archive = OM_ARCHIVE (command);
	if (!has_password (archive))
		return;
	if (writing)
		om_process_add_arg (command->process, "-p");
	const int times = writing ? PASSWORD_QUESTIONS_WHEN_WRITING : 1;
	std::string input;
	for (int i = 0; i < times; i++)
		input.append (archive->password).append ("\n");
	om_process_set_input (command->process, input.c_str ());
	explicit_bzero (input.data (), input.size ());
}

static bool
is_include_name (const char *name)
{
	return name[0] == '@';
}

/* The program lists a control character of a name as "_", so such a name
 * could never be found again: it is refused before anything runs. */
static bool
refuse_unlisted_names (OmCommand *command,
		       GList     *file_list)
{
	return om_command_refuse_control_characters (command, file_list, "7-Zip");
}

/* A list file is read as UTF-8 text, one name a line: a name that is not
 * valid UTF-8 goes on the command line instead, where it is taken as it is. */
static const char *
usable_list_file (const char *from_file,
		  GList      *file_list)
{
	for (GList *scan = file_list; from_file != nullptr && scan; scan = scan->next) {
		if (!g_utf8_validate (static_cast<const char *> (scan->data), -1, nullptr))
			return nullptr;
	}
	return from_file;
}

/* The switches that name the entries: the list file, or the names that
 * would read as a list file. */
static void
add_include_switches (OmCommand  *command,
		      const char *from_file,
		      GList      *file_list)
{
	if (from_file != nullptr) {
		om_process_add_arg_concat (command->process, "-i@", from_file, nullptr);
		return;
	}
	for (GList *scan = file_list; scan; scan = scan->next) {
		auto name = static_cast<const char *> (scan->data);
		if (is_include_name (name))
			om_process_add_arg_concat (command->process, "-i!", name, nullptr);
	}
}

/* "--", the archive and the names not already given as switches. */
static void
add_archive_and_names (OmCommand  *command,
		       const char *from_file,
		       GList      *file_list)
{
	om_process_add_arg (command->process, "--");
	om_process_add_arg (command->process, command->filename);
	if (from_file != nullptr)
		return;
	for (GList *scan = file_list; scan; scan = scan->next) {
		auto name = static_cast<const char *> (scan->data);
		if (!is_include_name (name))
			om_process_add_arg (command->process, name);
	}
}

/* Listing */

/* "2024-01-02 03:04:05.0000000", or a part of it: what is missing is 0.
 * The value ends its line. */
static time_t
mktime_from_string (std::string_view value)
{
	std::array<int, 3> date = {};
	std::array<int, 3> time_of_day = {};
	_g_str_scan_numbers (value.data (), '-', date.data (), (int) date.size ());
	const auto blank = value.find (' ');
	if (blank != std::string_view::npos)
		_g_str_scan_numbers (value.data () + blank + 1, ':', time_of_day.data (), (int) time_of_day.size ());
	return _g_mktime_local (date[0], date[1], date[2], time_of_day[0], time_of_day[1], time_of_day[2], -1);
}

/* "D drwxr-xr-x", "A_ -rw-r--r--", " lrwxrwxrwx", "....A": a symbolic
 * link when the Unix mode at the end says so. */
static bool
attributes_name_a_link (std::string_view attributes)
{
	const auto blank = attributes.rfind (' ');
	const std::string_view mode = (blank == std::string_view::npos) ? attributes : attributes.substr (blank + 1);
	return mode.size () == 10 && mode.front () == 'l';
}

using FieldFunc = void (*) (FileData *fdata, std::string_view value);

struct Field {
	std::string_view key;
	FieldFunc        set;
};

constexpr std::array<Field, 7> entry_fields = {{
	{ "Path", +[] (FileData *fdata, std::string_view value) {
		if (fdata->free_original_path)
			g_free (fdata->original_path);
		fdata->original_path = g_strndup (value.data (), value.size ());
		fdata->free_original_path = TRUE;
	} },
	{ "Folder", +[] (FileData *fdata, std::string_view value) {
		fdata->dir = value == "+";
	} },
	{ "Size", +[] (FileData *fdata, std::string_view value) {
		g_autofree char *size = g_strndup (value.data (), value.size ());
		fdata->size = (goffset) g_ascii_strtoull (size, nullptr, 10);
	} },
	{ "Modified", +[] (FileData *fdata, std::string_view value) {
		if (!value.empty ())
			fdata->modified = mktime_from_string (value);
	} },
	{ "Encrypted", +[] (FileData *fdata, std::string_view value) {
		if (value == "+")
			fdata->encrypted = TRUE;
	} },
	{ "Method", +[] (FileData *fdata, std::string_view value) {
		if (value.find ("AES") != std::string_view::npos)
			fdata->encrypted = TRUE;
	} },
	{ "Attributes", +[] (FileData *fdata, std::string_view value) {
		if (value.starts_with ('D'))
			fdata->dir = TRUE;
		/* "Path" opens every record.  The listing does not give the
		 * target: the link is named after itself, so that the
		 * extraction knows an entry below it would pass through it. */
		if (attributes_name_a_link (value) && fdata->original_path != nullptr && fdata->link == nullptr)
			fdata->link = g_strdup (_g_path_get_basename (fdata->original_path));
	} },
}};

/* At the first " = ": names may hold one too. */
static std::optional<KeyValue>
split_key_value (std::string_view line)
{
	const auto separator = line.find (KEY_SEPARATOR);
	if (separator == std::string_view::npos)
		return std::nullopt;
	return KeyValue { line.substr (0, separator), line.substr (separator + KEY_SEPARATOR.size ()) };
}

static void
list__end_record (OmCommand7z *self)
{
	FileData *fdata = self->fdata;
	self->fdata = nullptr;
	if (fdata == nullptr)
		return;

	if (fdata->original_path == nullptr || *fdata->original_path == '\0') {
		file_data_free (fdata);
		return;
	}

	/* The folder flag comes after the path: the slash is added then. */
	file_data_set_path (fdata, fdata->original_path, fdata->dir);
	if (*fdata->name == '\0') {
		file_data_free (fdata);
		return;
	}

	om_archive_add_file (OM_ARCHIVE (self), fdata);
}

static void
list__read_header_line (OmCommand7z      *self,
			std::string_view  line)
{
	if (line.starts_with (VERSION_PREFIX)) {
		std::string_view version = line.substr (VERSION_PREFIX.size ());
		version.remove_prefix (std::min (version.find_first_not_of (' '), version.size ()));
		version = version.substr (0, version.find (' '));
		self->old_style = version < FIRST_NEW_STYLE_VERSION && version.size () > 1 && version[1] == '.';
		return;
	}

	if (self->old_style ? line.starts_with (OLD_STYLE_START) : line == START_LINE) {
		self->list_started = TRUE;
		return;
	}

	const auto header = split_key_value (line);
	for (const auto &multi_volume : multi_volume_headers) {
		if (header && header->key == multi_volume.key && header->value == multi_volume.value)
			OM_ARCHIVE (self)->multi_volume = TRUE;
	}
}

/* The "-slt" listing: a header, then one "key = value" line per field and
 * an empty line after each entry. */
static void
list__process_line (char     *line,
		    gpointer  data)
{
	auto self = OM_COMMAND_7Z (data);
	const std::string_view text (line);

	if (!self->list_started) {
		list__read_header_line (self, text);
		return;
	}

	if (text.empty ()) {
		list__end_record (self);
		return;
	}

	const auto field_line = split_key_value (text);
	if (!field_line)
		return;
	if (self->fdata == nullptr)
		self->fdata = file_data_new ();
	for (const auto &field : entry_fields) {
		if (field.key == field_line->key)
			field.set (self->fdata, field_line->value);
	}
}

static void
list__begin (gpointer data)
{
	auto self = OM_COMMAND_7Z (data);
	g_clear_pointer (&self->fdata, file_data_free);
	self->list_started = FALSE;
	self->old_style = FALSE;
}

static gboolean
om_command_7z_list (OmCommand *command)
{
	rar_check_multi_volume (command);

	om_process_set_out_line_func (command->process, list__process_line, command);
	begin_command (command);
	om_process_set_begin_func (command->process, list__begin, command);
	om_process_add_arg (command->process, "l");
	om_process_add_arg (command->process, "-slt");
	om_process_add_arg (command->process, "-bd");
	om_process_add_arg (command->process, "-y");
	add_password_input (command, false);
	om_process_add_arg (command->process, "--");
	om_process_add_arg (command->process, command->filename);
	om_process_end_command (command->process);

	return TRUE;
}

/* Progress */

static void
parse_progress_line (OmArchive          *archive,
		     const ProgressLine &progress,
		     const char         *line)
{
	const std::string_view text (line);
	const char *name = nullptr;
	if (text.starts_with (progress.prefix))
		name = line + progress.prefix.size ();
	else if (text.starts_with (progress.old_prefix))
		name = line + progress.old_prefix.size ();
	if (name == nullptr)
		return;

	if (om_archive_progress_get_total_files (archive) < 2) {
		g_autofree char *message = g_strdup_printf (_(progress.message), name);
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
	auto command = OM_COMMAND (data);
	auto archive = OM_ARCHIVE (data);

	/* Volumes are named after the archive: the first becomes its file. */
	if (archive->volume_size > 0 && std::string_view (line).starts_with (CREATING_ARCHIVE)) {
		g_autofree char *first_volume = g_strconcat (command->filename, FIRST_SPLIT_VOLUME, nullptr);
		g_autoptr (GFile) volume = g_file_new_for_path (first_volume);
		om_archive_set_multi_volume (archive, volume);
		g_object_set (command, "filename", volume, nullptr);
	}

	if (om_archive_progress_get_total_files (archive) > 0)
		parse_progress_line (archive, add_progress, line);
}

static void
process_line__extract (char     *line,
		       gpointer  data)
{
	auto archive = OM_ARCHIVE (data);
	if (om_archive_progress_get_total_files (archive) > 0)
		parse_progress_line (archive, extract_progress, line);
}

/* Add, delete, extract, test */

static void
om_command_7z_add (OmCommand  *command,
		   const char *from_file,
		   GList      *file_list,
		   const char *base_dir,
		   gboolean    update,
		   gboolean    follow_links)
{
	auto archive = OM_ARCHIVE (command);
	OmProcess *process = command->process;
	const SevenZipType *type = find_type (archive->mime_type);
	const bool zip = type != nullptr && type->zip;

	if (refuse_unlisted_names (command, file_list))
		return;
	from_file = usable_list_file (from_file, file_list);
	om_process_set_out_line_func (process, process_line__add, command);
	begin_command (command);
	if (base_dir != nullptr)
		om_process_set_working_dir (process, base_dir);
	om_process_add_arg (process, update ? "u" : "a");
	if (zip) {
		om_process_add_arg (process, ZIP_FORMAT_SWITCH);
		om_process_add_arg (process, ZIP_ENCRYPTION_SWITCH);
	}
	add_common_switches (command);
	if (follow_links)
		om_process_add_arg (process, FOLLOW_LINKS_SWITCH);
	add_password_input (command, true);
	if (has_password (archive)
	    && archive->encrypt_header
	    && om_archive_is_capable_of (archive, OM_ARCHIVE_CAN_ENCRYPT_HEADER))
	{
		om_process_add_arg (process, ENCRYPT_HEADER_SWITCH);
	}
	om_process_add_arg (process, (zip ? zip_level_switches : level_switches)[archive->compression]);
	if (archive->compression == OM_COMPRESSION_MAXIMUM && !zip)
		om_process_add_arg (process, MAXIMUM_METHOD_SWITCH);
	om_process_add_arg (process, THREADS_SWITCH);
	if (type != nullptr && type->sfx)
		om_process_add_arg (process, SFX_SWITCH);
	if (archive->volume_size > 0)
		om_process_add_arg_printf (process, "-v%ub", archive->volume_size);
	add_include_switches (command, from_file, file_list);
	add_archive_and_names (command, from_file, file_list);
	om_process_end_command (process);
}

static void
om_command_7z_delete (OmCommand  *command,
		      const char *from_file,
		      GList      *file_list)
{
	auto archive = OM_ARCHIVE (command);
	OmProcess *process = command->process;
	const SevenZipType *type = find_type (archive->mime_type);

	if (refuse_unlisted_names (command, file_list))
		return;
	from_file = usable_list_file (from_file, file_list);
	begin_command (command);
	om_process_add_arg (process, "d");
	add_common_switches (command);
	if (type != nullptr && type->sfx)
		om_process_add_arg (process, SFX_SWITCH);
	if (type != nullptr && type->zip)
		om_process_add_arg (process, ZIP_FORMAT_SWITCH);
	add_include_switches (command, from_file, file_list);
	add_password_input (command, true);
	add_archive_and_names (command, from_file, file_list);
	om_process_end_command (process);
}

/* overwrite and skip_older are left to the base: the program always
 * writes into a new folder of its own. */
static void
om_command_7z_extract (OmCommand  *command,
		       const char *from_file,
		       GList      *file_list,
		       const char *dest_dir,
		       gboolean    ,
		       gboolean    ,
		       gboolean    junk_paths)
{
	OmProcess *process = command->process;

	if (refuse_unlisted_names (command, file_list))
		return;
	from_file = usable_list_file (from_file, file_list);
	om_process_set_out_line_func (process, process_line__extract, command);
	begin_command (command);
	om_process_add_arg (process, junk_paths ? "e" : "x");
	add_common_switches (command);
	add_password_input (command, false);
	if (dest_dir != nullptr)
		om_process_add_arg_concat (process, "-o", dest_dir, nullptr);
	add_include_switches (command, from_file, file_list);
	add_archive_and_names (command, from_file, file_list);
	om_process_end_command (process);
}

static void
om_command_7z_test (OmCommand *command)
{
	begin_command (command);
	om_process_add_arg (command->process, "t");
	om_process_add_arg (command->process, "-bd");
	om_process_add_arg (command->process, "-y");
	add_password_input (command, false);
	om_process_add_arg (command->process, "--");
	om_process_add_arg (command->process, command->filename);
	om_process_end_command (command->process);
}

/* OmArchive slots */

static const char **
om_command_7z_get_mime_types (OmArchive *)
{
	return sevenz_mime_types;
}

static OmArchiveCap
om_command_7z_get_capabilities (OmArchive  *archive,
				const char *mime_type,
				gboolean    check_command)
{
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES;

	const SevenZipType *type = find_type (mime_type);
	gsize program = 0;
	while (program < seven_zip_programs.size () && !_g_program_is_available (seven_zip_programs[program], check_command))
		program++;
	if (type == nullptr || program == seven_zip_programs.size ())
		return (OmArchiveCap) capabilities;

	capabilities |= type->capabilities[program];

	if (type->rar && program == WITH_7Z) {
		bool rar_backend = check_command && !g_file_test (RAR_CODEC, G_FILE_TEST_EXISTS);
		for (const char *rar_program : rar_programs)
			rar_backend = rar_backend || _g_program_is_available (rar_program, check_command);
		if (rar_backend)
			capabilities &= ~OM_ARCHIVE_CAN_READ;
	}

	/* A set of volumes cannot be changed. */
	if (archive->files->len > 0 && archive->multi_volume)
		capabilities &= ~OM_ARCHIVE_CAN_WRITE;

	return (OmArchiveCap) capabilities;
}

static const char *
om_command_7z_get_packages (OmArchive  *,
			    const char *mime_type)
{
	const SevenZipType *type = find_type (mime_type);
	return (type != nullptr) ? type->packages : nullptr;
}

/* GObject */

static void
om_command_7z_finalize (GObject *object)
{
	auto self = OM_COMMAND_7Z (object);
	g_clear_pointer (&self->fdata, file_data_free);
	G_OBJECT_CLASS (om_command_7z_parent_class)->finalize (object);
}

static void
om_command_7z_class_init (OmCommand7zClass *klass)
{
	for (gsize i = 0; i < sevenz_types.size (); i++)
		sevenz_mime_types[i] = sevenz_types[i].mime_type;

	G_OBJECT_CLASS (klass)->finalize = om_command_7z_finalize;

	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_7z_get_mime_types;
	archive_class->get_capabilities = om_command_7z_get_capabilities;
	archive_class->get_packages = om_command_7z_get_packages;

	auto command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_7z_list;
	command_class->add = om_command_7z_add;
	command_class->delete_files = om_command_7z_delete;
	command_class->extract = om_command_7z_extract;
	command_class->test = om_command_7z_test;
}

static void
om_command_7z_init (OmCommand7z *self)
{
	auto archive = OM_ARCHIVE (self);

	archive->propAddCanUpdate = TRUE;
	archive->propAddCanReplace = TRUE;
	archive->propAddCanStoreFolders = TRUE;
	archive->propAddCanStoreLinks = TRUE;
	archive->propAddCanFollowDirectoryLinksWithoutDereferencing = FALSE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = TRUE;
	archive->propPassword = TRUE;
	archive->propTest = TRUE;
	archive->propListFromFile = TRUE;
}
