#include "om-command-7z.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <glib/gi18n.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "file-utils.h"
#include "glib-utils.h"
#include "om-command-description.h"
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

/* The switches that depend on the archive's type. */
constexpr char ZIP_FORMAT_SWITCH[] = "-tzip";
constexpr char ZIP_ENCRYPTION_SWITCH[] = "-mem=AES256";
constexpr char SFX_SWITCH[] = "-sfx";
constexpr char ENCRYPT_HEADER_SWITCH[] = "-mhe=on";

/* By OmCompression: very fast, fast, normal, maximum. */
constexpr std::array<const char *, 4> level_switches = { "-mx=1", "-mx=5", "-mx=7", "-mx=9" };
/* The program deflates zip entries in two ways: quickly at levels 1 to 4,
 * at about the cost of zip's own default, and by searching for the best
 * matches from 5 on, at three to twenty times that for a few per cent.
 * Normal is the quick way. */
constexpr std::array<const char *, 4> zip_level_switches = { "-mx=1", "-mx=3", "-mx=3", "-mx=9" };
/* Follows the maximum level where the format is not zip. */
constexpr char MAXIMUM_METHOD_SWITCH[] = "-m0=lzma2";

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
	gboolean   solid;      /* packed sizes are those of whole blocks */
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

/* Errors */

/* The lines of the command's error output, then those of its output. */
static std::vector<std::string_view>
output_lines (OmProcess *process)
{
	std::vector<std::string_view> lines;
	for (GList *channel : { process->err.raw, process->out.raw })
		for (GList *scan = channel; scan; scan = scan->next)
			lines.emplace_back (static_cast<const char *> (scan->data));
	return lines;
}

/* Whether a line of the command's output contains text. */
static bool
has_output_line (OmProcess        *process,
		 std::string_view  text)
{
	const auto lines = output_lines (process);
	return std::any_of (lines.begin (), lines.end (),
			    [&] (std::string_view line) { return line.find (text) != std::string_view::npos; });
}

/* A set of ".001" volumes that ends too early: the program only says the
 * archive ended; the volume missing is the first number after those that
 * are there. */
static gboolean
list__judge (OmError  **error,
	     gpointer   data)
{
	auto command = OM_COMMAND (data);
	if (*error == nullptr || (*error)->type == OM_ERROR_NONE || (*error)->type == OM_ERROR_STOPPED
	    || !g_str_has_suffix (command->filename, FIRST_SPLIT_VOLUME)
	    || !has_output_line (command->process, TRUNCATED_MESSAGE))
	{
		return TRUE;
	}

	g_autofree char *prefix = g_strndup (command->filename, strlen (command->filename) - strlen (FIRST_SPLIT_VOLUME));
	for (guint n = 2;; n++) {
		g_autofree char *volume = g_strdup_printf ("%s.%03u", prefix, n);
		if (!g_file_test (volume, G_FILE_TEST_EXISTS)) {
			g_autofree char *name = g_path_get_basename (volume);
			g_autoptr (GError) gerror = g_error_new (OM_ERROR, OM_ERROR_MISSING_VOLUME,
								 _("Could not find the volume: %s"), name);
			om_error_set (*error, OM_ERROR_MISSING_VOLUME, (*error)->status, gerror);
			return TRUE;
		}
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

constexpr std::array<Field, 8> entry_fields = {{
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
	{ "Packed Size", +[] (FileData *fdata, std::string_view value) {
		/* Empty for the files of a solid block after its first. */
		if (value.empty ())
			return;
		g_autofree char *size = g_strndup (value.data (), value.size ());
		fdata->packed_size = (goffset) g_ascii_strtoull (size, nullptr, 10);
	} },
	{ "Method", +[] (FileData *fdata, std::string_view value) {
		if (value.find ("AES") != std::string_view::npos)
			fdata->encrypted = TRUE;
		g_autofree char *method = g_strndup (value.data (), value.size ());
		file_data_set_method (fdata, method);
	} },
	{ "Attributes", +[] (FileData *fdata, std::string_view value) {
		if (value.starts_with ('D'))
			fdata->dir = TRUE;
		/* "Path" opens every record.  The listing does not give the
		 * target: the link is named after itself, so that the
		 * extraction knows an entry below it would pass through it. */
		if (attributes_name_a_link (value) && fdata->original_path != nullptr && fdata->link == nullptr)
			fdata->link = g_strdup (_g_path_get_basename (fdata->original_path));
		/* "A_ -rw-r--r--": the Unix mode follows the letters when stored. */
		const auto blank = value.rfind (' ');
		if (blank != std::string_view::npos) {
			g_autofree char *mode = g_strndup (value.data () + blank + 1, value.size () - blank - 1);
			file_data_set_mode_from_text (fdata, mode);
		}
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

	if (self->solid)
		fdata->packed_size = -1;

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
	if (header && (header->key == "Solid") && (header->value == "+"))
		self->solid = TRUE;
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
	self->solid = FALSE;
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

	om_command_report_processed (archive, _(progress.message), name);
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

/* 7-Zip does not make a link whose target it calls dangerous, one that
 * climbs with "..", even where it stays inside the destination: it says
 * "ERROR: Dangerous link path was ignored : t/up : ../plain", writes an
 * empty file in its place and fails with status 2, though it wrote the
 * rest.  When such refusals are all that failed, the extraction goes on
 * without those links.  Every line that tells of a failure holds "ERROR"
 * ("ERROR: ...", "ERRORS:", "Open ERROR: ..."), and the summary counts
 * the entries that failed. */
constexpr int FATAL_ERROR_STATUS = 2;
constexpr std::string_view FAILURE_MARK = "ERROR";
constexpr std::string_view REFUSED_LINK_LINE = "ERROR: Dangerous link path was ignored : ";
constexpr std::string_view NAME_SEPARATOR = " : ";
constexpr std::string_view FAILED_ENTRIES_LINE = "Sub items Errors: ";

/* "t/up : ../plain": the listed link the rest of a refusal names (the
 * name and the target may hold the separator too). */
static FileData *
find_refused_link (OmArchive        *archive,
		   std::string_view  named)
{
	for (auto separator = named.find (NAME_SEPARATOR); separator != std::string_view::npos;
	     separator = named.find (NAME_SEPARATOR, separator + 1))
	{
		const std::string name (named.substr (0, separator));
		auto fdata = static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, name.c_str ()));
		if (fdata != nullptr && !fdata->dir)
			return fdata;
	}
	return nullptr;
}

static gboolean
extract__judge (OmError  **error,
		gpointer   data)
{
	auto command = OM_COMMAND (data);
	if (*error == nullptr || (*error)->type != OM_ERROR_COMMAND_ERROR || (*error)->status != FATAL_ERROR_STATUS)
		return TRUE;

	std::vector<FileData *> refused;
	std::vector<std::string_view> failed_counts;
	for (std::string_view line : output_lines (command->process)) {
		if (line.starts_with (FAILED_ENTRIES_LINE))
			failed_counts.push_back (line.substr (FAILED_ENTRIES_LINE.size ()));
		if (line.find (FAILURE_MARK) == std::string_view::npos)
			continue;
		FileData *link = line.starts_with (REFUSED_LINK_LINE)
				 ? find_refused_link (OM_ARCHIVE (command), line.substr (REFUSED_LINK_LINE.size ()))
				 : nullptr;
		if (link == nullptr)
			return TRUE;
		refused.push_back (link);
	}
	const std::string count = std::to_string (refused.size ());
	if (refused.empty () || std::any_of (failed_counts.begin (), failed_counts.end (),
					      [&] (std::string_view failed) { return failed != count; }))
		return TRUE;

	for (FileData *link : refused)
		om_command_leave_out_entry (command, link->original_path, _("the archiver refused to make this link"));
	om_clear_error (error);
	return TRUE;
}

/* The description */

static bool
has_password (OmArchive *archive)
{
	return archive->password != nullptr && *archive->password != '\0';
}

struct TypeSwitch {
	std::string_view placeholder;
	const char *(*value) (OmArchive *archive, const SevenZipType *type);
};

constexpr std::array<TypeSwitch, 6> type_switches = {{
	{ "{zip-format}", +[] (OmArchive *, const SevenZipType *type) -> const char * {
		return (type != nullptr && type->zip) ? ZIP_FORMAT_SWITCH : nullptr;
	} },
	{ "{zip-encryption}", +[] (OmArchive *, const SevenZipType *type) -> const char * {
		return (type != nullptr && type->zip) ? ZIP_ENCRYPTION_SWITCH : nullptr;
	} },
	{ "{sfx}", +[] (OmArchive *, const SevenZipType *type) -> const char * {
		return (type != nullptr && type->sfx) ? SFX_SWITCH : nullptr;
	} },
	{ "{compression}", +[] (OmArchive *archive, const SevenZipType *type) -> const char * {
		const int level = (archive->compression >= 0 && archive->compression <= OM_COMPRESSION_MAXIMUM)
				  ? archive->compression : OM_COMPRESSION_NORMAL;
		return ((type != nullptr && type->zip) ? zip_level_switches : level_switches)[level];
	} },
	{ "{method}", +[] (OmArchive *archive, const SevenZipType *type) -> const char * {
		return (archive->compression == OM_COMPRESSION_MAXIMUM && !(type != nullptr && type->zip))
		       ? MAXIMUM_METHOD_SWITCH : nullptr;
	} },
	{ "{encrypt-header}", +[] (OmArchive *archive, const SevenZipType *) -> const char * {
		return (has_password (archive) && archive->encrypt_header
			&& om_archive_is_capable_of (archive, OM_ARCHIVE_CAN_ENCRYPT_HEADER)) ? ENCRYPT_HEADER_SWITCH : nullptr;
	} },
}};

static gboolean
type_switch_value (OmCommand              *self,
		   std::string_view        placeholder,
		   const OmCommandValues  &,
		   std::string            &value)
{
	auto archive = OM_ARCHIVE (self);
	for (const auto &entry : type_switches) {
		if (entry.placeholder != placeholder)
			continue;
		const char *switch_value = entry.value (archive, find_type (archive->mime_type));
		if (switch_value == nullptr)
			return FALSE;
		value = switch_value;
		return TRUE;
	}
	return FALSE;
}

/* Messages are matched untranslated.  "-spd": names are literal, so that
 * deleting "a*" does not delete "ab" too; after "--" a name that begins
 * with "@" is a name too, not a list file.  "-bb1": one line per file, for
 * the progress.  The program asks for the password on its standard input when
 * it needs one: reading asks at most once, writing when it opens the
 * archive, for the password of the new data ("-p" alone encrypts them)
 * and, in some versions, its confirmation.  It lists a control character
 * of a name as "_", so such a name could never be found again.  Exit
 * status 1: warnings only; 255 with a password message: it stopped where
 * it could not read one.  "Wrong password?" for 7z archives, "Wrong
 * password : <name>" for zip. */
constexpr OmCommandDescription kDescription = {
	.programs = { "7z", "7za", "7zr" },
	.packages = "p7zip",
	.mime_types = sevenz_mime_types,
	.features = {
		.add_can_update = true,
		.add_can_replace = true,
		.add_can_store_links = true,
		.extract_can_junk_paths = true,
		.password = true,
	},
	.standard_locale = true,
	.list = { "l", "-slt", "-bd", "-y", "{password}", "--", "{archive}" },
	.list_out_line = list__process_line,
	.list_begin = list__begin,
	.list_continue = list__judge,
	.add_out_line = process_line__add,
	.extract_out_line = process_line__extract,
	.extract_continue = extract__judge,
	/* The file opened may be a later volume of a RAR set. */
	.before_reading = rar_check_multi_volume,
	/* A file it could not open or read is only a warning (status 1). */
	.add_unread_file_name_end = " : errno=",
	.add = { "a", "{zip-format}", "{zip-encryption}", "-bd", "-y", "-spd", "-bb1", "{follow-links}", "-p{password}",
		 "{encrypt-header}", "{compression}", "{method}", "-mmt=on", "{sfx}", "-v{volume-bytes}b", "-i@{list-file}",
		 "--", "{archive}", "{names}" },
	.update = { "u", "{zip-format}", "{zip-encryption}", "-bd", "-y", "-spd", "-bb1", "{follow-links}", "-p{password}",
		    "{encrypt-header}", "{compression}", "{method}", "-mmt=on", "{sfx}", "-v{volume-bytes}b", "-i@{list-file}",
		    "--", "{archive}", "{names}" },
	.remove = { "d", "-bd", "-y", "-spd", "-bb1", "{sfx}", "{zip-format}", "-i@{list-file}", "-p{password}",
		    "--", "{archive}", "{names}" },
	/* Overwriting and skipping older files are left to the base: the
	 * program always writes into a new folder of its own. */
	.extract = { "x", "-bd", "-y", "-spd", "-bb1", "{password}", "-o{dest}", "-i@{list-file}", "--", "{archive}", "{names}" },
	.extract_junk_paths = { "e", "-bd", "-y", "-spd", "-bb1", "{password}", "-o{dest}", "-i@{list-file}",
				"--", "{archive}", "{names}" },
	.test = { "t", "-bd", "-y", "{password}", "--", "{archive}" },
	.password_input = { .value = "", .reading_times = 1, .writing_times = 3 },
	.follow_links = "-l",
	.list_file_is_utf8 = true,
	.list_file_trims_lines = true,
	.end_of_options = "--",
	.control_character_operations = OM_COMMAND_NAMING,
	.statuses = { { 1, OM_ERROR_NONE } },
	.messages = {
		{ "Wrong password", OM_ERROR_ASK_PASSWORD },
		{ "Enter password", OM_ERROR_ASK_PASSWORD },
		{ "Missing volume : ", OM_ERROR_MISSING_VOLUME },
	},
	.value_of = type_switch_value,
};

/* OmArchive slots */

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

	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
	/* Which of the programs reads or writes which type, and from which
	 * package. */
	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_capabilities = om_command_7z_get_capabilities;
	archive_class->get_packages = om_command_7z_get_packages;
}

static void
om_command_7z_init (OmCommand7z *self)
{
	OM_ARCHIVE (self)->propAddCanFollowDirectoryLinksWithoutDereferencing = FALSE;
}
