#include "om-command-zip.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <glib/gi18n.h>
#include "file-utils.h"
#include "glib-utils.h"

struct _OmCommandZipPrivate {
	gboolean is_empty;  /* the listing reported an empty zip file */
};
typedef struct _OmCommandZipPrivate OmCommandZipPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (OmCommandZip, om_command_zip, OM_TYPE_COMMAND)

namespace {

constexpr const char *kZipProgram = "zip";
constexpr const char *kUnzipProgram = "unzip";
constexpr const char *kPackages = "zip,unzip";

constexpr const char *zip_mime_type[] = {
	"application/epub+zip",
	"application/x-cbz",
	"application/x-chrome-extension",
	"application/x-ear",
	"application/x-ms-dos-executable",
	"application/x-war",
	"application/zip",
	nullptr
};

/* Self-extracting archives are read, never written. */
constexpr const char *kReadOnlyMimeType = "application/x-ms-dos-executable";

/* By OmCompression. */
constexpr const char *compression_level_switches[] = { "-1", "-3", "-6", "-9" };
static_assert (G_N_ELEMENTS (compression_level_switches) == OM_COMPRESSION_MAXIMUM + 1);

/* The characters zip -d and unzip read as wildcards in entry names. */
constexpr char kWildcardChars[] = "[]*?!^-\\";

/* unzip exit statuses for a wrong password (82) and for a missing one it
 * could not ask for (5). */
constexpr int password_exit_statuses[] = { 82, 5 };
constexpr const char *kWrongPasswordMessage = "incorrect password";

/* The listing of "unzip -ZTs". */
constexpr std::string_view kEmptyZipfile = "Empty zipfile.";
constexpr std::string_view kEntryTypes = "?d-l";
constexpr int kListingFields = 7;
constexpr int kSizeField = 3;
constexpr int kAttributesField = 4;
constexpr int kTimeField = 6;
constexpr std::string_view kEncryptedMarks = "BT";

OmCommandZipPrivate *
get_private (OmCommandZip *self)
{
	return static_cast<OmCommandZipPrivate *> (om_command_zip_get_instance_private (self));
}

/* "YYYYMMDD.HHMMSS", local time. */
time_t
mktime_from_string (std::string_view datetime)
{
	auto number = [datetime] (gsize pos, gsize length) {
		if (pos >= datetime.size ())
			return 0;
		const std::string part (datetime.substr (pos, length));
		return atoi (part.c_str ());
	};
	return _g_mktime_local (number (0, 4), number (4, 2), number (6, 2), number (9, 2), number (11, 2), number (13, 2), -1);
}

/* After n blank-separated fields and the one blank that follows them:
 * the name, with blanks of its own at either end.  NULL when the line is
 * shorter. */
const char *
name_after_fields (const char *line,
		   int         n)
{
	const char *scan = line;
	for (int field = 0; field < n; field++) {
		while (*scan == ' ')
			scan++;
		if (*scan == '\0')
			return nullptr;
		while (*scan != ' ' && *scan != '\0')
			scan++;
	}
	return (*scan == ' ') ? scan + 1 : nullptr;
}

void
list__begin (gpointer data)
{
	get_private (OM_COMMAND_ZIP (data))->is_empty = FALSE;
}

void
list__process_line (char     *line,
		    gpointer  data)
{
	auto self = OM_COMMAND_ZIP (data);
	OmCommandZipPrivate *priv = get_private (self);

	if ((line == nullptr) || (*line == '\0') || priv->is_empty)
		return;
	if (line == kEmptyZipfile) {
		priv->is_empty = TRUE;
		return;
	}
	/* Links are listed as entries too, without their target. */
	if (kEntryTypes.find (line[0]) == std::string_view::npos)
		return;

	g_auto (GStrv) fields = _g_str_split_line (line, kListingFields);
	const char *name = name_after_fields (line, kListingFields);
	if ((fields[kTimeField] == nullptr) || (name == nullptr) || (*name == '\0'))
		return;

	FileData *fdata = file_data_new ();
	fdata->size = g_ascii_strtoull (fields[kSizeField], nullptr, 10);
	fdata->encrypted = kEncryptedMarks.find (fields[kAttributesField][0]) != std::string_view::npos;
	fdata->modified = mktime_from_string (fields[kTimeField]);

	/* Archives made elsewhere may mark folders by the name alone. */
	file_data_set_path (fdata, name, (line[0] == 'd') || g_str_has_suffix (name, "/"));

	if (*fdata->name == '\0') {
		file_data_free (fdata);
		return;
	}
	om_archive_add_file (OM_ARCHIVE (self), fdata);
}

void
process_line__common (char     *line,
		      gpointer  data)
{
	auto archive = OM_ARCHIVE (data);
	if (om_archive_progress_get_total_files (archive) < 2)
		om_archive_message (archive, line);
	else
		om_archive_progress (archive, om_archive_progress_inc_completed_files (archive, 1));
}

/* zip takes a password only as "-P <password>" and unzip only so or from
 * the terminal: either way other users could read it.  Encrypted archives
 * go through the library engine or 7-Zip; here an operation with a
 * password is refused before anything runs. */
bool
refuse_password (OmCommand *command)
{
	const char *password = OM_ARCHIVE (command)->password;
	if ((password == nullptr) || (*password == '\0'))
		return false;
	om_process_refuse (command->process,
			   g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC,
						_("The zip programs can take a password only where other users of this computer can read it; "
						  "this archive cannot be opened with a password through them.")));
	return true;
}

/* zip stores a control character of a name, but unzip lists it as "^J"
 * and extracts the name without it: such a name cannot make the trip. */
bool
refuse_unlisted_names (OmCommand *command,
		       GList     *file_list)
{
	return om_command_refuse_control_characters (command, file_list, "zip");
}

void
add_escaped_paths (OmProcess *process,
		   GList     *file_list)
{
	for (GList *scan = file_list; scan != nullptr; scan = scan->next) {
		g_autofree char *escaped = _g_str_escape (static_cast<const char *> (scan->data), kWildcardChars);
		om_process_add_arg (process, escaped);
	}
}

bool
lines_report_wrong_password (GList *lines)
{
	for (GList *scan = g_list_last (lines); scan != nullptr; scan = scan->prev)
		if (strstr (static_cast<const char *> (scan->data), kWrongPasswordMessage) != nullptr)
			return true;
	return false;
}

bool
output_reports_wrong_password (OmProcess *process)
{
	return lines_report_wrong_password (process->err.raw) || lines_report_wrong_password (process->out.raw);
}

/* A missing or wrong password asks for one. */
void
refine_error (OmProcess *process,
	      OmError   *error)
{
	if (error->type != OM_ERROR_COMMAND_ERROR)
		return;

	bool ask_password = output_reports_wrong_password (process);
	for (const int status : password_exit_statuses)
		ask_password = ask_password || (error->status == status);
	if (ask_password) {
		error->type = OM_ERROR_ASK_PASSWORD;
		om_error_take_gerror (error, g_error_new_literal (OM_ERROR, OM_ERROR_ASK_PASSWORD, ""));
	}
}

/* Right after each zip and unzip command, as the status belongs to that
 * command alone: exit status 1 only warns (a self-extracting archive, a
 * stripped "../"), so it does not skip the commands after it; a cp or mv
 * of the base that fails with 1 still fails.  Testing, whose outcome is
 * not refined later, asks for a password here too. */
gboolean
zip__continue (OmError  **error,
	       gpointer   data)
{
	if (*error == nullptr)
		return TRUE;
	if ((*error)->type == OM_ERROR_COMMAND_ERROR && (*error)->status == 1)
		om_clear_error (error);
	else
		refine_error (OM_COMMAND (data)->process, *error);
	return TRUE;
}

void
begin_command (OmCommand  *command,
	       const char *program)
{
	om_process_begin_command (command->process, program);
	om_process_set_continue_func (command->process, zip__continue, command);
}

} // namespace

/* Capabilities */

static const char **
om_command_zip_get_mime_types (OmArchive *)
{
	return const_cast<const char **> (zip_mime_type);
}

static OmArchiveCap
om_command_zip_get_capabilities (OmArchive  *,
				 const char *mime_type,
				 gboolean    check_command)
{
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (_g_program_is_available (kZipProgram, check_command) && !_g_mime_type_matches (mime_type, kReadOnlyMimeType))
		capabilities |= OM_ARCHIVE_CAN_WRITE;
	if (_g_program_is_available (kUnzipProgram, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_zip_get_packages (OmArchive  *,
			     const char *)
{
	return kPackages;
}

/* Commands */

static gboolean
om_command_zip_list (OmCommand *command)
{
	om_process_set_out_line_func (command->process, list__process_line, command);
	begin_command (command, kUnzipProgram);
	om_process_set_begin_func (command->process, list__begin, command);
	om_process_add_arg (command->process, "-ZTs");
	om_process_add_arg (command->process, "--");
	om_process_add_arg (command->process, command->filename);
	om_process_end_command (command->process);
	return TRUE;
}

static void
om_command_zip_add (OmCommand  *command,
		    const char *,
		    GList      *file_list,
		    const char *base_dir,
		    gboolean    update,
		    gboolean    follow_links)
{
	OmProcess *process = command->process;
	if (refuse_password (command) || refuse_unlisted_names (command, file_list))
		return;
	om_process_set_out_line_func (process, process_line__common, command);
	begin_command (command, kZipProgram);
	if (base_dir != nullptr)
		om_process_set_working_dir (process, base_dir);
	/* Names as they are, never patterns. */
	om_process_add_arg (process, "-nw");
	if (!follow_links)
		om_process_add_arg (process, "-y");
	if (update)
		om_process_add_arg (process, "-u");

	int compression = OM_ARCHIVE (command)->compression;
	if ((compression < 0) || (compression > OM_COMPRESSION_MAXIMUM))
		compression = OM_COMPRESSION_NORMAL;
	om_process_add_arg (process, compression_level_switches[compression]);

	om_process_add_arg (process, command->filename);
	om_process_add_arg (process, "--");
	om_process_add_args (process, file_list);
	om_process_end_command (process);
}

static void
om_command_zip_delete (OmCommand  *command,
		       const char *,
		       GList      *file_list)
{
	OmProcess *process = command->process;
	if (refuse_password (command) || refuse_unlisted_names (command, file_list))
		return;
	om_process_set_out_line_func (process, process_line__common, command);
	begin_command (command, kZipProgram);
	om_process_add_arg (process, "-d");
	om_process_add_arg (process, command->filename);
	om_process_add_arg (process, "--");
	/* Patterns over the entries whatever "-nw" says: escaped. */
	add_escaped_paths (process, file_list);
	om_process_end_command (process);
}

static void
om_command_zip_extract (OmCommand  *command,
			const char *,
			GList      *file_list,
			const char *dest_dir,
			gboolean    overwrite,
			gboolean    skip_older,
			gboolean    junk_paths)
{
	OmProcess *process = command->process;
	if (refuse_password (command) || refuse_unlisted_names (command, file_list))
		return;
	om_process_set_out_line_func (process, process_line__common, command);
	begin_command (command, kUnzipProgram);
	if (dest_dir != nullptr) {
		om_process_add_arg (process, "-d");
		om_process_add_arg (process, dest_dir);
	}
	om_process_add_arg (process, overwrite ? "-o" : "-n");
	if (skip_older)
		om_process_add_arg (process, "-u");
	if (junk_paths)
		om_process_add_arg (process, "-j");
	om_process_add_arg (process, "--");
	om_process_add_arg (process, command->filename);
	add_escaped_paths (process, file_list);
	om_process_end_command (process);
}

static void
om_command_zip_test (OmCommand *command)
{
	if (refuse_password (command))
		return;
	begin_command (command, kUnzipProgram);
	om_process_add_arg (command->process, "-t");
	om_process_add_arg (command->process, "--");
	om_process_add_arg (command->process, command->filename);
	om_process_end_command (command->process);
}

static void
om_command_zip_handle_error (OmCommand *command,
			     OmError   *error)
{
	refine_error (command->process, error);
}

/* The class */

static void
om_command_zip_class_init (OmCommandZipClass *klass)
{
	OmArchiveClass *archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_zip_get_mime_types;
	archive_class->get_capabilities = om_command_zip_get_capabilities;
	archive_class->get_packages = om_command_zip_get_packages;

	OmCommandClass *command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_zip_list;
	command_class->add = om_command_zip_add;
	command_class->delete_files = om_command_zip_delete;
	command_class->extract = om_command_zip_extract;
	command_class->test = om_command_zip_test;
	command_class->handle_error = om_command_zip_handle_error;
}

static void
om_command_zip_init (OmCommandZip *self)
{
	OmArchive *archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = TRUE;
	archive->propAddCanReplace = TRUE;
	archive->propAddCanStoreFolders = TRUE;
	archive->propAddCanStoreLinks = TRUE;
	archive->propExtractCanAvoidOverwrite = TRUE;
	archive->propExtractCanSkipOlder = TRUE;
	archive->propExtractCanJunkPaths = TRUE;
	archive->propPassword = TRUE;
	archive->propTest = TRUE;
}
