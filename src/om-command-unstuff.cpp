#include "om-command-unstuff.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <glib/gstdio.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"

struct _OmCommandUnstuff {
	OmCommand  __parent;
	char      *target_dir;      /* where the listing extracts, relative to the working folder */
	char      *target_dir_abs;  /* the same folder as an absolute path, for its removal */
	FileData  *fdata;           /* the entry last reported, owned by the archive */
};

G_DEFINE_FINAL_TYPE (OmCommandUnstuff, om_command_unstuff, OM_TYPE_COMMAND)

namespace {

constexpr const char *kProgram = "unstuff";
/* The name the package installer asks for. */
constexpr const char *kPackages = "unstaff";

constexpr const char *unstuff_mime_types[] = { "application/x-stuffit", nullptr };

/* The trace: "fileEvent" lines name each file as it is written, with the
 * folder given to -d, up to a comma; "progressEvent - N" give its size. */
constexpr const char *kFileEvent = "fileEvent";
constexpr const char *kProgressEvent = "progressEvent - ";
constexpr char kPathEnd = ',';
constexpr int kWarningStatus = 1;

/* The program reads its paths relative to the working folder: climb to the
 * root once for every "/" in it. */
char *
get_relative_path (const char *path)
{
	g_autofree char *cwd = g_get_current_dir ();
	std::string relative;
	for (const char *p = cwd; *p != '\0'; p++)
		if (*p == '/')
			relative += "../";
	relative += path;
	return g_strdup (relative.c_str ());
}

void
remove_target_dir (OmCommandUnstuff *self)
{
	if (self->target_dir_abs != nullptr) {
		g_autoptr (GFile) folder = g_file_new_for_path (self->target_dir_abs);
		_g_file_remove_directory (folder, nullptr, nullptr);
	}
	g_clear_pointer (&self->target_dir, g_free);
	g_clear_pointer (&self->target_dir_abs, g_free);
}

void
list__begin (gpointer data)
{
	OM_COMMAND_UNSTUFF (data)->fdata = nullptr;
}

void
process_line (char     *line,
	      gpointer  data)
{
	auto self = OM_COMMAND_UNSTUFF (data);
	if (line == nullptr || self->target_dir == nullptr)
		return;

	if (const char *progress = strstr (line, kProgressEvent); progress != nullptr) {
		const char *number = progress + strlen (kProgressEvent);
		if (self->fdata != nullptr && g_ascii_isdigit (*number))
			self->fdata->size = g_ascii_strtoull (number, nullptr, 10);
		return;
	}
	if (strstr (line, kFileEvent) == nullptr)
		return;

	const char *dir = self->target_dir + 1;
	const char *at = strstr (line, dir);
	if (at == nullptr)
		return;
	std::string_view path (at + strlen (dir));
	path = path.substr (0, path.find (kPathEnd));
	if (path.empty ())
		return;

	/* The file was written only to be listed; one that names a folder
	 * above the target is not removed, nor followed. */
	if (!has_parent_component (path)) {
		g_autofree char *extracted = g_build_filename (self->target_dir_abs, std::string (path).c_str (), nullptr);
		GStatBuf buf;
		if (g_lstat (extracted, &buf) == 0 && !S_ISDIR (buf.st_mode))
			g_unlink (extracted);
	}

	FileData *fdata = file_data_new ();
	fdata->size = 0;
	fdata->modified = time (nullptr);
	self->fdata = fdata;
	add_listed_file (OM_ARCHIVE (self), fdata, path, FALSE);
	/* Dropped without a name. */
	if (OM_ARCHIVE (self)->files->len == 0
	    || g_ptr_array_index (OM_ARCHIVE (self)->files, OM_ARCHIVE (self)->files->len - 1) != fdata)
	{
		self->fdata = nullptr;
	}
}

/* Exit status 1 only warns.  Right after the command, so that the moves
 * out of the extraction folder still run. */
gboolean
unstuff__continue (OmError  **error,
		   gpointer)
{
	if (*error != nullptr && (*error)->type == OM_ERROR_COMMAND_ERROR && (*error)->status <= kWarningStatus)
		om_clear_error (error);
	return TRUE;
}

} // namespace

/* Capabilities */

static const char **
om_command_unstuff_get_mime_types (OmArchive *)
{
	return const_cast<const char **> (unstuff_mime_types);
}

static OmArchiveCap
om_command_unstuff_get_capabilities (OmArchive  *,
				     const char *,
				     gboolean    check_command)
{
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES;
	if (_g_program_is_available (kProgram, check_command))
		capabilities |= OM_ARCHIVE_CAN_READ;
	return (OmArchiveCap) capabilities;
}

static const char *
om_command_unstuff_get_packages (OmArchive  *,
				 const char *)
{
	return kPackages;
}

/* Commands */

static gboolean
om_command_unstuff_list (OmCommand *command)
{
	auto self = OM_COMMAND_UNSTUFF (command);
	OmProcess *process = command->process;

	/* Each listing extracts into a folder of its own. */
	remove_target_dir (self);
	self->target_dir_abs = _g_path_get_temp_work_dir (nullptr);
	if (self->target_dir_abs == nullptr)
		return FALSE;
	self->target_dir = get_relative_path (self->target_dir_abs);

	om_process_set_out_line_func (process, process_line, command);
	om_process_begin_command (process, kProgram);
	om_process_set_begin_func (process, list__begin, command);
	om_process_set_continue_func (process, unstuff__continue, command);
	om_process_add_arg (process, "--trace");
	om_process_add_arg_printf (process, "-d=%s", self->target_dir);
	g_autofree char *archive = get_relative_path (command->filename);
	om_process_add_arg (process, archive);
	om_process_end_command (process);
	return TRUE;
}

static void
om_command_unstuff_extract (OmCommand  *command,
			    const char *,
			    GList      *,
			    const char *dest_dir,
			    gboolean    ,
			    gboolean    ,
			    gboolean    )
{
	OmProcess *process = command->process;
	om_process_begin_command (process, kProgram);
	om_process_set_continue_func (process, unstuff__continue, command);
	if (dest_dir != nullptr) {
		g_autofree char *relative = get_relative_path (dest_dir);
		om_process_add_arg_printf (process, "-d=%s", relative);
	}
	om_process_add_arg (process, "--trace");
	g_autofree char *archive = get_relative_path (command->filename);
	om_process_add_arg (process, archive);
	om_process_end_command (process);
}

static void
om_command_unstuff_handle_error (OmCommand *,
				 OmError   *error)
{
	if (error->type == OM_ERROR_COMMAND_ERROR && error->status <= kWarningStatus)
		om_error_set (error, OM_ERROR_NONE, 0, nullptr);
}

/* The class */

static void
om_command_unstuff_finalize (GObject *object)
{
	remove_target_dir (OM_COMMAND_UNSTUFF (object));
	G_OBJECT_CLASS (om_command_unstuff_parent_class)->finalize (object);
}

static void
om_command_unstuff_class_init (OmCommandUnstuffClass *klass)
{
	G_OBJECT_CLASS (klass)->finalize = om_command_unstuff_finalize;

	OmArchiveClass *archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_unstuff_get_mime_types;
	archive_class->get_capabilities = om_command_unstuff_get_capabilities;
	archive_class->get_packages = om_command_unstuff_get_packages;

	OmCommandClass *command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_unstuff_list;
	command_class->extract = om_command_unstuff_extract;
	command_class->handle_error = om_command_unstuff_handle_error;
}

static void
om_command_unstuff_init (OmCommandUnstuff *self)
{
	OmArchive *archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = FALSE;
	archive->propAddCanReplace = FALSE;
	archive->propExtractCanAvoidOverwrite = FALSE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = FALSE;
	archive->propPassword = TRUE;
	archive->propTest = FALSE;
}