#include "om-command.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include "file-utils.h"
#include "gio-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

/* A third of a 256 KiB argument space: room is left for the rest of the
 * command line and the environment. */
constexpr gsize MAX_CHUNK_LEN = 87381;
/* More names than this go to a list file when the program accepts one. */
constexpr guint MAX_NAMES_ON_COMMAND_LINE = 10;
constexpr char LIST_FILE_NAME[] = "file-list";
/* The programs of the base's own steps around the archiver's commands. */
constexpr std::array<std::string_view, 3> kOwnStepPrograms = { "cp", "mv", "rm" };

struct _OmCommandPrivate {
	GFile    *local_copy;
	gboolean  is_remote;
	GFile    *temp_dir;
	GFile    *temp_extraction_dir;
	gboolean  remote_extraction;
	/* While a modification is being built: the private folder beside the
	 * archive that holds the copy the commands change. */
	char     *work_dir;
	/* An add sequence was queued on that copy, so it exists when the next
	 * one runs. */
	gboolean  work_copy_written;
	/* A set of volumes written in a work folder: it replaces the archive's
	 * file once the whole modification succeeded, or goes with the folder.
	 * The set's name in that folder, the file it stands for, and the
	 * archive's file before the set renamed it. */
	GFile    *staged_volumes;
	GFile    *volumes_destination;
	GFile    *file_before_volumes;
	/* The entries left out of the extraction being run, stored name ->
	 * reason: those the program said it left out (see
	 * om_command_leave_out_entry) and those the check keeps out. */
	GHashTable *left_out_entries;
};

enum {
	PROP_0,
	PROP_PROCESS,
	PROP_FILENAME
};

G_DEFINE_TYPE_WITH_PRIVATE (OmCommand, om_command, OM_TYPE_ARCHIVE)

/* Owning and non-owning lists of strings. */

struct StringListDeleter {
	void operator() (GList *list) const { g_list_free_full (list, g_free); }
};
using StringList = std::unique_ptr<GList, StringListDeleter>;

struct ShallowListDeleter {
	void operator() (GList *list) const { g_list_free (list); }
};
using ShallowList = std::unique_ptr<GList, ShallowListDeleter>;

struct ObjectDeleter {
	void operator() (gpointer object) const { g_object_unref (object); }
};
using FilePtr = std::unique_ptr<GFile, ObjectDeleter>;

struct WriteOptions {
	const char    *password;
	gboolean       encrypt_header;
	OmCompression  compression;
	guint          volume_size;
};

/* What the extraction check needs, kept by the operation until it ends. */
struct ExtractionCheck {
	std::string work_dir;                /* private folder inside the destination */
	std::set<std::string> items;         /* relative to work_dir, each moved into the destination */
	std::string destination;
	gboolean overwrite = FALSE;
	/* The entries that are not folders: their stored name, and where below
	 * work_dir the program must have written them. */
	std::vector<std::pair<std::string, std::string>> entries;
	/* The command's table of entries left out. */
	GHashTable *left_out_entries = nullptr;
};

/* What a task carries while its commands run. */
struct Operation {
	/* After the runner's outcome was decided; takes the error. NULL for
	 * operations that do not go through process_ready_cb. */
	void (*done) (GTask *task, GError *error);
	std::unique_ptr<ExtractionCheck> check;
	/* add_files with a remote base folder: the request, while the files are copied */
	StringList names;
	std::string dest_dir;
	gboolean update = FALSE;
	gboolean follow_links = FALSE;
	std::string password;
	WriteOptions options = {};
};

static void
operation_free (gpointer data)
{
	std::unique_ptr<Operation> owned (static_cast<Operation *> (data));
}

static GTask *
operation_new (OmCommand           *self,
	       gpointer             source_tag,
	       void               (*done) (GTask *, GError *),
	       GCancellable        *cancellable,
	       GAsyncReadyCallback  callback,
	       gpointer             user_data)
{
	GTask *task = g_task_new (self, cancellable, callback, user_data);
	g_task_set_source_tag (task, source_tag);
	auto op = std::make_unique<Operation> ();
	op->done = done;
	g_task_set_task_data (task, op.release (), operation_free);
	return task;
}

static Operation *
operation_get (GTask *task)
{
	return static_cast<Operation *> (g_task_get_task_data (task));
}

/* Takes the task reference and the error. */
static void
operation_return (GTask  *task,
		  GError *error)
{
	if (error != nullptr)
		g_task_return_error (task, error);
	else
		g_task_return_boolean (task, TRUE);
	g_object_unref (task);
}

/* Small helpers */

static std::string
path_join (std::string_view folder,
	   std::string_view name)
{
	while (!name.empty () && name.front () == '/')
		name.remove_prefix (1);
	if (folder.empty ())
		return std::string (name);
	std::string result (folder);
	if (result.empty () || result.back () != '/')
		result += '/';
	result += name;
	return result;
}

/* A stored path as the programs write it below their destination: without
 * leading "/" and "./" components. */
static std::string_view
relative_stored_path (std::string_view path)
{
	for (;;) {
		if (path.starts_with ('/'))
			path.remove_prefix (1);
		else if (path.starts_with ("./"))
			path.remove_prefix (2);
		else if (path == ".")
			path = {};
		else
			return path;
	}
}

static std::string_view
first_component (std::string_view path)
{
	const auto separator = path.find ('/');
	return (separator == std::string_view::npos) ? path : path.substr (0, separator);
}

static std::string_view
last_component (std::string_view path)
{
	while (path.ends_with ('/'))
		path.remove_suffix (1);
	const auto separator = path.rfind ('/');
	return (separator == std::string_view::npos) ? path : path.substr (separator + 1);
}

static void
queue_remove_folder (OmCommand  *self,
		     const char *folder)
{
	/* An archive's folders may be read-only, and then rm could not empty
	 * them (chmod follows no link it meets on the way). */
	om_process_begin_command (self->process, "chmod");
	om_process_set_working_dir (self->process, g_get_tmp_dir ());
	om_process_set_sticky (self->process, TRUE);
	om_process_set_ignore_error (self->process, TRUE);
	for (const char *arg : { "-R", "u+rwx", "--", folder })
		om_process_add_arg (self->process, arg);
	om_process_end_command (self->process);

	om_process_begin_command (self->process, "rm");
	om_process_set_working_dir (self->process, g_get_tmp_dir ());
	om_process_set_sticky (self->process, TRUE);
	om_process_add_arg (self->process, "-rf");
	om_process_add_arg (self->process, folder);
	om_process_end_command (self->process);
}

static void
remove_folder_now (const char *folder)
{
	if (folder == nullptr)
		return;
	g_autoptr (GFile) file = g_file_new_for_path (folder);
	g_autoptr (GError) error = nullptr;
	if (!_g_file_remove_directory (file, nullptr, &error))
		g_warning ("%s", error->message);
}

/* parent_folder: where it was to be made, NULL for the usual places. */
static GError *
temp_folder_error (const char *parent_folder)
{
	const int saved_errno = errno;
	if (parent_folder == nullptr)
		return g_error_new_literal (G_IO_ERROR, G_IO_ERROR_FAILED, _("Could not create a temporary folder"));
	return g_error_new (G_IO_ERROR, g_io_error_from_errno (saved_errno),
			    _("Could not create a temporary folder in “%s”: %s"),
			    parent_folder, g_strerror (saved_errno));
}

static void
set_filename (OmCommand  *self,
	      const char *path)
{
	g_free (self->filename);
	if (g_path_is_absolute (path)) {
		self->filename = g_strdup (path);
	}
	else {
		g_autofree char *current_dir = g_get_current_dir ();
		self->filename = g_build_filename (current_dir, path, nullptr);
	}
	g_free (self->e_filename);
	self->e_filename = g_shell_quote (self->filename);

	debug (DEBUG_INFO, "filename : %s\n", self->filename);
	debug (DEBUG_INFO, "e_filename : %s\n", self->e_filename);

	om_archive_working_archive (OM_ARCHIVE (self), self->filename);
}

static void
set_filename_file (OmCommand *self,
		   GFile     *file)
{
	g_autofree char *path = g_file_get_path (file);
	if (path != nullptr)
		set_filename (self, path);
}

/* Chunks of names whose lengths (plus extra per name) stay below the limit;
 * a chunk always takes its first name. */
static std::vector<ShallowList>
split_in_chunks (GList *names,
		 gsize  extra_per_name)
{
	std::vector<ShallowList> chunks;
	GList *chunk = nullptr;
	gsize chunk_len = 0;
	for (GList *scan = names; scan; scan = scan->next) {
		const gsize len = strlen (static_cast<char *> (scan->data)) + extra_per_name;
		if (chunk != nullptr && chunk_len + len >= MAX_CHUNK_LEN) {
			chunks.emplace_back (g_list_reverse (chunk));
			chunk = nullptr;
			chunk_len = 0;
		}
		chunk = g_list_prepend (chunk, scan->data);
		chunk_len += len;
	}
	if (chunk != nullptr)
		chunks.emplace_back (g_list_reverse (chunk));
	return chunks;
}

/* Writes the names, one a line, into a "file-list" in a new work folder.
 * A newline inside a name is written as backslash and "n", so that such a
 * name can never be read as two. */
static char *
save_list_to_temp_file (GList  *names,
			char  **list_dir,
			GError **error)
{
	g_autofree char *folder = _g_path_get_temp_work_dir (nullptr);
	if (folder == nullptr) {
		g_propagate_error (error, temp_folder_error (nullptr));
		return nullptr;
	}

	std::string text;
	for (GList *scan = names; scan; scan = scan->next) {
		for (const char *c = static_cast<char *> (scan->data); *c != '\0'; c++) {
			if (*c == '\n')
				text += "\\n";
			else
				text += *c;
		}
		text += '\n';
	}

	g_autofree char *list_file = g_build_filename (folder, LIST_FILE_NAME, nullptr);
	if (!g_file_set_contents (list_file, text.data (), (gssize) text.size (), error)) {
		remove_folder_now (folder);
		return nullptr;
	}

	*list_dir = static_cast<char *> (g_steal_pointer (&folder));
	return static_cast<char *> (g_steal_pointer (&list_file));
}

/* Whether the program would read the name from its list file as another. */
static bool
changed_by_list_file (const OmCommandDescription *description,
		      const char                 *name)
{
	if (strchr (name, '\n') != nullptr)
		return true;
	if (description == nullptr)
		return false;
	if (description->list_file_is_utf8 && !g_utf8_validate (name, -1, nullptr))
		return true;
	const size_t length = strlen (name);
	return description->list_file_trims_lines
	       && (length > 0)
	       && (g_ascii_isspace (name[0]) || g_ascii_isspace (name[length - 1]) || ((name[0] == '"') && (name[length - 1] == '"')));
}

/* More than ten names go to a list file when the program reads one, and
 * when the file carries every name as it is: no line break, and neither
 * what the program reads otherwise there (see changed_by_list_file). */
static bool
use_list_file (OmCommand *self,
	       GList     *names)
{
	if (!OM_ARCHIVE (self)->propListFromFile)
		return false;
	const OmCommandDescription *description = om_command_get_description (self);
	if (g_list_length (names) <= MAX_NAMES_ON_COMMAND_LINE
	    && (description == nullptr || !om_command_names_need_list_file (description, names)))
		return false;
	for (GList *scan = names; scan; scan = scan->next)
		if (changed_by_list_file (description, static_cast<const char *> (scan->data)))
			return false;
	return true;
}

/* Before anything is queued: a name the program cannot take literally
 * refuses the operation. */
static gboolean
names_are_literal (OmCommand          *self,
		   GList              *names,
		   OmCommandOperation  operation,
		   bool                in_list_file,
		   GError            **error)
{
	const OmCommandDescription *description = om_command_get_description (self);
	return description == nullptr || om_command_names_are_literal (description, names, operation, in_list_file, error);
}

/* Wrappers of the slots */

void
om_command_add (OmCommand  *self,
		const char *from_file,
		GList      *file_list,
		GFile      *base_dir,
		gboolean    update,
		gboolean    follow_links)
{
	om_process_set_out_line_func (self->process, nullptr, nullptr);
	om_process_set_err_line_func (self->process, nullptr, nullptr);
	auto slot = OM_COMMAND_GET_CLASS (self)->add;
	if (slot == nullptr)
		return;
	g_autofree char *base_dir_path = (base_dir != nullptr) ? g_file_get_path (base_dir) : nullptr;
	slot (self, from_file, file_list, base_dir_path, update, follow_links);
}

void
om_command_delete (OmCommand  *self,
		   const char *from_file,
		   GList      *file_list)
{
	om_process_set_out_line_func (self->process, nullptr, nullptr);
	om_process_set_err_line_func (self->process, nullptr, nullptr);
	auto slot = OM_COMMAND_GET_CLASS (self)->delete_files;
	if (slot != nullptr)
		slot (self, from_file, file_list);
}

void
om_command_extract (OmCommand  *self,
		    const char *from_file,
		    GList      *file_list,
		    GFile      *destination,
		    gboolean    overwrite,
		    gboolean    skip_older,
		    gboolean    junk_paths)
{
	om_process_set_out_line_func (self->process, nullptr, nullptr);
	om_process_set_err_line_func (self->process, nullptr, nullptr);
	g_autofree char *destination_path = g_file_get_path (destination);
	g_return_if_fail (destination_path != NULL);
	auto slot = OM_COMMAND_GET_CLASS (self)->extract;
	if (slot != nullptr)
		slot (self, from_file, file_list, destination_path, overwrite, skip_older, junk_paths);
}

void
om_command_test (OmCommand *self)
{
	om_process_set_out_line_func (self->process, nullptr, nullptr);
	om_process_set_err_line_func (self->process, nullptr, nullptr);
	auto slot = OM_COMMAND_GET_CLASS (self)->test;
	if (slot != nullptr)
		slot (self);
}

void
om_command_leave_out_entry (OmCommand  *self,
			    const char *stored_name,
			    const char *reason)
{
	g_hash_table_replace (self->priv->left_out_entries, g_strdup (stored_name), g_strdup (reason));
}

void
om_command_report_processed (OmArchive  *archive,
			     const char *message_format,
			     const char *name)
{
	if (om_archive_progress_get_total_files (archive) >= 2) {
		om_archive_progress (archive, om_archive_progress_inc_completed_files (archive, 1));
		return;
	}
	if (message_format == nullptr) {
		om_archive_message (archive, name);
		return;
	}
	g_autofree char *message = g_strdup_printf (message_format, name);
	om_archive_message (archive, message);
}

gboolean
om_command_refuse_second_file (OmCommand  *self,
			       GList      *file_list,
			       const char *entry_name)
{
	const char *path = static_cast<const char *> (file_list->data);
	const char *second = (file_list->next != nullptr) ? static_cast<const char *> (file_list->next->data) : nullptr;
	if (second == nullptr && entry_name != nullptr && strcmp (_g_path_get_basename (path), entry_name) != 0)
		second = path;
	if (second == nullptr)
		return FALSE;
	const char *first = (entry_name != nullptr) ? entry_name : _g_path_get_basename (path);
	om_process_refuse (self->process,
			   g_error_new (OM_ERROR, OM_ERROR_GENERIC,
					_("This archive holds a single compressed file: “%s” cannot be added beside “%s”."),
					_g_path_get_basename (second), first));
	return TRUE;
}

gboolean
om_command_refuse_control_characters (OmCommand  *self,
				      GList      *names,
				      const char *program)
{
	for (GList *scan = names; scan; scan = scan->next) {
		auto name = static_cast<const char *> (scan->data);
		const char *c = name;
		while (*c != '\0' && (guchar) *c >= 0x20 && *c != 0x7f)
			c++;
		if (*c == '\0')
			continue;
		g_autofree char *shown = g_strescape (name, nullptr);
		om_process_refuse (self->process,
				   g_error_new (OM_ERROR, OM_ERROR_GENERIC,
						_("%s cannot take the name “%s” as it is: it holds a control character."),
						program, shown));
		return TRUE;
	}
	return FALSE;
}

const char *
om_command_get_password_program (OmCommand *self)
{
	auto slot = OM_COMMAND_GET_CLASS (self)->get_password_program;
	return (slot != nullptr) ? slot (self) : nullptr;
}

void
om_command_uncompress (OmCommand *self)
{
	OM_COMMAND_GET_CLASS (self)->uncompress (self);
}

void
om_command_recompress (OmCommand *self)
{
	OM_COMMAND_GET_CLASS (self)->recompress (self);
}

/* Whether the failure is that of a copy, move or removal of the base's own
 * flows rather than of the archiver: the backend's judgement of its
 * program's statuses does not apply, and the error carries what the failed
 * command said. */
static bool
failed_in_own_step (OmCommand *self,
		    OmError   *outcome)
{
	const int index = om_process_get_error_command (self->process);
	if (outcome->type == OM_ERROR_NONE || index < 0)
		return false;
	const std::string_view program = om_process_get_program (self->process, index);
	if (std::find (kOwnStepPrograms.begin (), kOwnStepPrograms.end (), program) == kOwnStepPrograms.end ())
		return false;

	if (outcome->gerror == nullptr || outcome->gerror->message[0] == '\0') {
		std::string said;
		for (GList *scan = om_command_get_last_output (self); scan; scan = scan->next) {
			if (!said.empty ())
				said += '\n';
			said += static_cast<char *> (scan->data);
		}
		om_error_take_gerror (outcome, g_error_new (OM_ERROR, outcome->type, _("“%s” failed: %s"),
							    std::string (program).c_str (), said.c_str ()));
	}
	return true;
}

gboolean
om_command_handle_process_error (OmCommand     *self,
				 GAsyncResult  *result,
				 GError       **error)
{
	self->process->restart = FALSE;

	OmError *process_error = nullptr;
	if (om_process_execute_finish (self->process, result, &process_error))
		process_error = om_error_new (OM_ERROR_NONE, 0, nullptr);
	g_autoptr (OmError) outcome = process_error;

	if (g_error_matches (outcome->gerror, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
		outcome->type = OM_ERROR_STOPPED;
		om_error_take_gerror (outcome, g_error_new_literal (OM_ERROR, OM_ERROR_STOPPED, ""));
	}

	if (outcome->type != OM_ERROR_STOPPED && !failed_in_own_step (self, outcome))
		OM_COMMAND_GET_CLASS (self)->handle_error (self, outcome);

	if (self->process->restart) {
		om_process_restart (self->process);
		return FALSE;
	}

	if (error != nullptr && outcome->type != OM_ERROR_NONE && outcome->gerror != nullptr)
		*error = g_error_copy (outcome->gerror);

	return TRUE;
}

GList *
om_command_get_last_output (OmCommand *self)
{
	return (self->process->err.raw != nullptr) ? self->process->err.raw : self->process->out.raw;
}

GList *
om_command_get_other_output (OmCommand *self)
{
	return (self->process->err.raw != nullptr) ? self->process->out.raw : nullptr;
}

/* Running the command list */

static void
process_ready_cb (GObject      *,
		  GAsyncResult *result,
		  gpointer      user_data)
{
	auto task = G_TASK (user_data);
	auto self = OM_COMMAND (g_task_get_source_object (task));

	GError *error = nullptr;
	if (!om_command_handle_process_error (self, result, &error))
		return;  /* restarted: the same task completes after the next run */

	operation_get (task)->done (task, error);
}

/* Takes the task reference. */
static void
execute_commands (OmCommand *self,
		  GTask     *task)
{
	om_process_execute (self->process, g_task_get_cancellable (task), process_ready_cb, task);
}

static gboolean
writes_volumes (OmCommand *self,
		guint      volume_size)
{
	return volume_size > 0 && om_archive_is_capable_of (OM_ARCHIVE (self), OM_ARCHIVE_CAN_CREATE_VOLUMES);
}

/* Temporary copy of a modified archive.  A modification changes a copy in
 * a private folder beside the archive; only the last command, after every
 * other step succeeded, moves it over the archive, so a failed or cancelled
 * modification leaves the archive as it was. */

/* Through a symbolic link the file it names is changed; the link stays. */
static char *
work_copy_target_path (OmCommand *self)
{
	g_autoptr (GFile) target = _g_file_resolve_links (self->priv->local_copy);
	return g_file_get_path (target);
}

static gboolean
work_copy_begin (OmCommand  *self,
		 GError    **error)
{
	auto priv = self->priv;
	g_autofree char *archive_path = work_copy_target_path (self);
	g_autofree char *folder = _g_path_remove_level (archive_path);

	priv->work_dir = _g_path_get_temp_work_dir (folder);
	if (priv->work_dir == nullptr) {
		g_propagate_error (error, temp_folder_error (folder));
		return FALSE;
	}
	priv->work_copy_written = FALSE;

	g_autofree char *copy_path = g_build_filename (priv->work_dir, _g_path_get_basename (archive_path), nullptr);
	if (g_file_query_exists (priv->local_copy, nullptr)) {
		om_process_begin_command (self->process, "cp");
		om_process_add_arg (self->process, "-f");
		om_process_add_arg (self->process, archive_path);
		om_process_add_arg (self->process, copy_path);
		om_process_end_command (self->process);
	}
	set_filename (self, copy_path);
	return TRUE;
}

static void
work_copy_commit (OmCommand *self)
{
	auto priv = self->priv;
	g_autofree char *archive_path = work_copy_target_path (self);

	/* The archiver makes as many volumes as it takes: they are all moved
	 * into place at the end (finish_staged_volumes). */
	if (writes_volumes (self, OM_ARCHIVE (self)->volume_size)) {
		priv->staged_volumes = g_file_new_for_path (self->filename);
		priv->volumes_destination = g_file_new_for_path (archive_path);
		priv->file_before_volumes = G_FILE (g_object_ref (om_archive_get_file (OM_ARCHIVE (self))));
		g_clear_pointer (&priv->work_dir, g_free);
		set_filename_file (self, priv->local_copy);
		return;
	}

	/* The archivers write a new file: it takes the old one's rights. */
	if (g_file_test (archive_path, G_FILE_TEST_EXISTS)) {
		om_process_begin_command (self->process, "chmod");
		om_process_add_arg_concat (self->process, "--reference=", archive_path, nullptr);
		om_process_add_arg (self->process, "--");
		om_process_add_arg (self->process, self->filename);
		om_process_end_command (self->process);
	}
	om_process_begin_command (self->process, "mv");
	om_process_add_arg (self->process, "-f");
	om_process_add_arg (self->process, "--");
	om_process_add_arg (self->process, self->filename);
	om_process_add_arg (self->process, archive_path);
	om_process_end_command (self->process);
	queue_remove_folder (self, priv->work_dir);

	g_clear_pointer (&priv->work_dir, g_free);
	set_filename_file (self, priv->local_copy);
}

/* The build failed before anything ran. */
static void
work_copy_abandon (OmCommand *self)
{
	auto priv = self->priv;
	remove_folder_now (priv->work_dir);
	g_clear_pointer (&priv->work_dir, g_free);
	set_filename_file (self, priv->local_copy);
}

/* Deleting */

static gboolean
queue_delete (OmCommand  *self,
	      GList      *file_list,
	      GError    **error)
{
	auto archive = OM_ARCHIVE (self);

	StringList all_names;
	if (file_list == nullptr) {
		GList *names = nullptr;
		for (guint i = 0; i < archive->files->len; i++) {
			auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
			names = g_list_prepend (names, g_strdup (fdata->original_path));
		}
		all_names.reset (g_list_reverse (names));
		file_list = all_names.get ();
	}

	/* Naming a folder deletes its content: name the folder alone. */
	ShallowList names;
	if (!archive->propCanDeleteNonEmptyFolders) {
		std::vector<std::string_view> folders;
		for (GList *scan = file_list; scan; scan = scan->next) {
			std::string_view name (static_cast<char *> (scan->data));
			if (name.ends_with ('/'))
				folders.push_back (name);
		}
		GList *kept = nullptr;
		for (GList *scan = file_list; scan; scan = scan->next) {
			std::string_view name (static_cast<char *> (scan->data));
			const bool inside_folder = std::any_of (folders.begin (), folders.end (), [&] (std::string_view folder) {
				return name.size () > folder.size () && name.starts_with (folder);
			});
			if (!inside_folder)
				kept = g_list_prepend (kept, scan->data);
		}
		names.reset (g_list_reverse (kept));
	}
	else {
		names.reset (g_list_copy (file_list));
	}

	om_archive_progress_set_total_files (archive, (int) g_list_length (names.get ()));

	const bool in_list_file = use_list_file (self, names.get ());
	if (!names_are_literal (self, names.get (), OM_COMMAND_REMOVE, in_list_file, error))
		return FALSE;
	if (in_list_file) {
		g_autofree char *list_dir = nullptr;
		g_autofree char *list_file = save_list_to_temp_file (names.get (), &list_dir, error);
		if (list_file == nullptr)
			return FALSE;
		om_command_delete (self, list_file, names.get ());
		queue_remove_folder (self, list_dir);
	}
	else {
		for (auto &chunk : split_in_chunks (names.get (), 0))
			om_command_delete (self, nullptr, chunk.get ());
	}
	return TRUE;
}

/* uncompress, delete, recompress; on a copy of its own unless a copy is
 * already being modified. */
static gboolean
queue_remove_sequence (OmCommand      *self,
		       GList          *file_list,
		       OmCompression   compression,
		       GError        **error)
{
	auto priv = self->priv;

	om_archive_set_stoppable (OM_ARCHIVE (self), TRUE);
	self->creating_archive = FALSE;
	g_object_set (self, "compression", compression, nullptr);

	const bool own_copy = priv->work_dir == nullptr;
	if (own_copy && !work_copy_begin (self, error))
		return FALSE;

	om_command_uncompress (self);
	if (!queue_delete (self, file_list, error)) {
		if (own_copy)
			work_copy_abandon (self);
		return FALSE;
	}
	om_command_recompress (self);

	if (own_copy)
		work_copy_commit (self);
	return TRUE;
}

/* Adding */

/* A program that cannot store symbolic links leaves one out, or fails on
 * it with no more than a warning (arj: "Can't find"), and so drops it
 * without a word.  The first link among names refuses the adding before
 * anything runs, unless links are followed and this one leads to a file:
 * these programs then read the file through it. */
static gboolean
links_can_be_stored (OmCommand   *self,
		     GList       *names,
		     const char  *base_dir,
		     gboolean     follow_links,
		     GError     **error)
{
	if (OM_ARCHIVE (self)->propAddCanStoreLinks)
		return TRUE;
	for (GList *scan = names; scan; scan = scan->next) {
		auto name = static_cast<const char *> (scan->data);
		const std::string path = path_join (base_dir, name);
		GStatBuf buf;
		if (g_lstat (path.c_str (), &buf) != 0 || !S_ISLNK (buf.st_mode))
			continue;
		if (follow_links && g_stat (path.c_str (), &buf) == 0 && S_ISREG (buf.st_mode))
			continue;
		g_propagate_error (error, om_error_new_link_not_storable (name));
		return FALSE;
	}
	return TRUE;
}

/* A program that stores the last component of a name only (ar) would
 * flatten a file inside a folder, and two files of one name in different
 * folders would become one member: a name inside a folder refuses the
 * adding before anything runs. */
static gboolean
paths_can_be_stored (OmCommand   *self,
		     GList       *names,
		     const char  *dest_dir,
		     GError     **error)
{
	const OmCommandDescription *description = om_command_get_description (self);
	if ((description == nullptr) || description->features.add_can_store_paths)
		return TRUE;
	const std::string folder (relative_stored_path (dest_dir != nullptr ? dest_dir : ""));
	for (GList *scan = names; scan; scan = scan->next) {
		const std::string name = path_join (folder, static_cast<const char *> (scan->data));
		if (name.find ('/') == std::string::npos)
			continue;
		g_autofree char *display_name = g_filename_display_name (name.c_str ());
		g_propagate_error (error, om_error_new_folder_not_storable (display_name));
		return FALSE;
	}
	return TRUE;
}

/* Queues the adding of file_list (paths relative to base_dir) under
 * dest_dir.  FALSE with no error when there is nothing to add. */
static gboolean
queue_add_sequence (OmCommand           *self,
		    GList               *file_list,
		    GFile               *base_dir,
		    const char          *dest_dir,
		    gboolean             update,
		    gboolean             follow_links,
		    const WriteOptions  &options,
		    GError             **error)
{
	auto archive = OM_ARCHIVE (self);
	auto priv = self->priv;

	if (file_list == nullptr)
		return FALSE;
	g_autofree char *base_dir_path = g_file_get_path (base_dir);
	if (!links_can_be_stored (self, file_list, base_dir_path, follow_links, error)
	    || !paths_can_be_stored (self, file_list, dest_dir, error))
		return FALSE;

	const bool in_work_copy = priv->work_dir != nullptr;
	if (!in_work_copy)
		set_filename_file (self, priv->local_copy);
	g_object_set (self,
		      "password", options.password,
		      "encrypt-header", options.encrypt_header,
		      "compression", options.compression,
		      "volume-size", options.volume_size,
		      nullptr);
	om_archive_set_stoppable (archive, TRUE);

	StringList names (_g_string_list_dup (file_list));

	/* Entries under dest_dir: add through a link named dest_dir that
	 * points to the base folder. */
	g_autofree char *link_dir = nullptr;
	if (dest_dir != nullptr && *dest_dir != '\0' && strcmp (dest_dir, "/") != 0) {
		link_dir = _g_path_get_temp_work_dir (nullptr);
		if (link_dir == nullptr) {
			g_propagate_error (error, temp_folder_error (nullptr));
			return FALSE;
		}

		std::string relative_dest (relative_stored_path (dest_dir));
		while (relative_dest.ends_with ('/'))
			relative_dest.pop_back ();
		const std::string link_path = path_join (link_dir, relative_dest);
		g_autofree char *link_parent = _g_path_remove_level (link_path.c_str ());

		debug (DEBUG_INFO, "base_dir: %s\n", base_dir_path);
		debug (DEBUG_INFO, "dest_dir: %s\n", dest_dir);
		debug (DEBUG_INFO, "mkdir %s\n", link_parent);
		g_mkdir_with_parents (link_parent, 0700);
		debug (DEBUG_INFO, "symlink %s --> %s\n", link_path.c_str (), base_dir_path);
		if (symlink (base_dir_path, link_path.c_str ()) != 0)
			g_warning ("Could not create the link %s: %s", link_path.c_str (), g_strerror (errno));

		for (GList *scan = names.get (); scan; scan = scan->next) {
			char *name = static_cast<char *> (scan->data);
			scan->data = g_strconcat (relative_dest.c_str (), "/", name, nullptr);
			g_free (name);
		}
		g_free (base_dir_path);
		base_dir_path = g_strdup (link_dir);
		if (!archive->propAddCanFollowDirectoryLinksWithoutDereferencing)
			follow_links = TRUE;
	}

	const bool delete_before_add = (!update && !archive->propAddCanReplace)
				       || (update && !archive->propAddCanUpdate);

	/* Keep what must be added; note what must be deleted first. */
	GList *kept = nullptr;
	GList *to_delete = nullptr;
	for (GList *scan = names.get (); scan; scan = scan->next) {
		auto name = static_cast<char *> (scan->data);
		const int index = find_path_in_file_data_array (archive->files, name);
		auto fdata = (index >= 0) ? static_cast<FileData *> (g_ptr_array_index (archive->files, index)) : nullptr;

		if (update && !archive->propAddCanUpdate && fdata != nullptr) {
			g_autofree char *path = g_build_filename (base_dir_path, name, nullptr);
			g_autoptr (GFile) file = g_file_new_for_path (path);
			if (_g_file_get_file_mtime (file) <= fdata->modified)
				continue;
		}

		if (fdata != nullptr && delete_before_add) {
			/* Deleting a folder entry takes its content along: a folder
			 * that is already stored is left as it is. */
			if (fdata->dir)
				continue;
			to_delete = g_list_prepend (to_delete, scan->data);
		}
		kept = g_list_prepend (kept, scan->data);
	}
	ShallowList add_names (g_list_reverse (kept));
	ShallowList delete_names (g_list_reverse (to_delete));

	if (add_names == nullptr) {
		debug (DEBUG_INFO, "nothing to update.\n");
		remove_folder_now (link_dir);
		return FALSE;
	}

	self->creating_archive = !g_file_query_exists (priv->local_copy, nullptr)
				 && !(in_work_copy && priv->work_copy_written);

	/* The archiver writes a set of volumes in one run, as a new archive:
	 * it cannot add to an archive, nor to what an earlier run wrote. */
	std::vector<ShallowList> chunks;
	const bool in_list_file = use_list_file (self, add_names.get ());
	if (!in_list_file)
		chunks = split_in_chunks (add_names.get (), 0);
	if (writes_volumes (self, options.volume_size) && (!self->creating_archive || (chunks.size () > 1))) {
		g_set_error_literal (error, OM_ERROR, OM_ERROR_GENERIC, _("Volumes can only be made when the archive is created."));
		remove_folder_now (link_dir);
		return FALSE;
	}

	const bool own_copy = !in_work_copy;
	if (own_copy && !work_copy_begin (self, error)) {
		remove_folder_now (link_dir);
		return FALSE;
	}

	om_command_uncompress (self);

	gboolean built = TRUE;
	if (delete_names != nullptr) {
		built = queue_delete (self, delete_names.get (), error);
		om_process_set_ignore_error (self->process, TRUE);
	}

	om_archive_progress_set_total_files (archive, (int) g_list_length (add_names.get ()));

	g_autoptr (GFile) add_base_dir = g_file_new_for_path (base_dir_path);
	if (built && !names_are_literal (self, add_names.get (), OM_COMMAND_ADD, in_list_file, error))
		built = FALSE;
	if (built && in_list_file) {
		g_autofree char *list_dir = nullptr;
		g_autofree char *list_file = save_list_to_temp_file (add_names.get (), &list_dir, error);
		if (list_file != nullptr) {
			om_command_add (self, list_file, add_names.get (), add_base_dir, update, follow_links);
			queue_remove_folder (self, list_dir);
		}
		else {
			built = FALSE;
		}
	}
	else if (built) {
		for (auto &chunk : chunks)
			om_command_add (self, nullptr, chunk.get (), add_base_dir, update, follow_links);
	}

	if (!built) {
		if (own_copy)
			work_copy_abandon (self);
		remove_folder_now (link_dir);
		return FALSE;
	}

	om_command_recompress (self);
	if (in_work_copy)
		priv->work_copy_written = TRUE;
	if (own_copy)
		work_copy_commit (self);
	if (link_dir != nullptr)
		queue_remove_folder (self, link_dir);

	return TRUE;
}

/* Extracting */

/* Whether the target of a link stays inside the destination, read from a
 * folder depth levels below it.  Leading ".." may climb as far as the
 * destination; a ".." after a name could climb through another link and is
 * refused, as are absolute targets. */
static bool
link_target_stays_inside (std::string_view target,
			  int              depth)
{
	if (target.empty () || target.front () == '/')
		return false;

	bool descending = false;
	while (!target.empty ()) {
		const auto separator = target.find ('/');
		const std::string_view component = target.substr (0, separator);
		if (component == "..") {
			if (descending || --depth < 0)
				return false;
		}
		else if (!component.empty () && component != ".") {
			descending = true;
		}
		if (separator == std::string_view::npos)
			break;
		target.remove_prefix (separator + 1);
	}
	return true;
}

struct HardLinkedFile {
	nlink_t     links;     /* the link count of the file */
	nlink_t     seen = 0;  /* names found in the work folder */
	std::vector<std::string> moved_names;
};

/* Why an item of the work folder stays out of the destination. */
constexpr char LINK_LEADING_OUT[] = N_("it is a link that leads outside the destination folder");
constexpr char HARD_LINK_LEADING_OUT[] = N_("it is a hard link to a file out of the destination folder");
constexpr char DEVICE_FILE[] = N_("it is a device file");

struct CheckState {
	const ExtractionCheck *check;
	std::map<std::pair<dev_t, ino_t>, HardLinkedFile> hard_links;
	/* Below the work folder, with the reason. */
	std::vector<std::pair<std::string, const char *>> unsafe_items;
};

/* Walks relative_path below the work folder without following links.
 * depth: levels of the item's parent below the destination once moved, -1
 * outside the moved items. */
static void
check_extracted_tree (CheckState        &state,
		      const std::string &relative_path,
		      int                depth)
{
	const std::string path = path_join (state.check->work_dir, relative_path);
	GStatBuf buf;
	if (g_lstat (path.c_str (), &buf) != 0)
		return;

	if (S_ISLNK (buf.st_mode)) {
		if (depth >= 0) {
			g_autofree char *target = g_file_read_link (path.c_str (), nullptr);
			if (target == nullptr || !link_target_stays_inside (target, depth))
				state.unsafe_items.emplace_back (relative_path, LINK_LEADING_OUT);
		}
		return;
	}

	if (!S_ISDIR (buf.st_mode)) {
		if (depth >= 0 && (S_ISCHR (buf.st_mode) || S_ISBLK (buf.st_mode))) {
			state.unsafe_items.emplace_back (relative_path, DEVICE_FILE);
			return;
		}
		/* Set-id bits are never extracted, as the library engine never
		 * extracts them: whoever made the archive chose them. */
		if ((buf.st_mode & (S_ISUID | S_ISGID)) != 0)
			g_chmod (path.c_str (), buf.st_mode & 01777);
		if (buf.st_nlink > 1) {
			auto &file = state.hard_links.try_emplace ({ buf.st_dev, buf.st_ino }, HardLinkedFile { buf.st_nlink }).first->second;
			file.seen++;
			if (depth >= 0)
				file.moved_names.push_back (relative_path);
		}
		return;
	}

	/* Every folder is read, also where the archive made it unreadable; its
	 * mode comes back after. */
	const mode_t mode = buf.st_mode & 07777;
	const bool opened = (mode & S_IRWXU) != S_IRWXU && g_chmod (path.c_str (), mode | S_IRWXU) == 0;
	g_autoptr (GDir) dir = g_dir_open (path.c_str (), 0, nullptr);
	for (const char *name; dir != nullptr && (name = g_dir_read_name (dir)) != nullptr;) {
		const std::string child = relative_path.empty () ? std::string (name) : relative_path + "/" + name;
		int child_depth = (depth >= 0) ? depth + 1 : -1;
		if (child_depth < 0 && state.check->items.contains (child))
			child_depth = 0;
		check_extracted_tree (state, child, child_depth);
	}
	if (opened)
		g_chmod (path.c_str (), mode);
}

/* Removes an item of the private work folder that is not a folder, also
 * from a folder the archive made read-only; false when it stays. */
static bool
remove_work_item (const std::string &path)
{
	if (g_unlink (path.c_str ()) == 0 || errno == ENOENT)
		return true;
	if (errno != EACCES)
		return false;
	g_autofree char *folder = g_path_get_dirname (path.c_str ());
	GStatBuf buf;
	if (g_lstat (folder, &buf) != 0 || g_chmod (folder, (buf.st_mode & 07777) | S_IRWXU) != 0)
		return false;
	const bool removed = g_unlink (path.c_str ()) == 0;
	g_chmod (folder, buf.st_mode & 07777);
	return removed;
}

/* A step of its own after the program: nothing it left in the work folder
 * may lead outside the destination once moved there, neither a symbolic
 * link nor a hard link to a file outside the work folder, and no device
 * file may be moved there at all.  Such an item is removed from the work
 * folder and its entry left out (with the reason in the check's table of
 * left-out entries); one that is no entry is named in refusals.  An item
 * that cannot be removed is named in kept. */
static void
leave_out_unsafe_items (ExtractionCheck          &check,
			std::vector<std::string> &refusals,
			std::string              &kept)
{
	CheckState state { &check, {}, {} };
	check_extracted_tree (state, "", -1);
	for (const auto &entry : state.hard_links) {
		const HardLinkedFile &file = entry.second;
		if (file.seen < file.links)
			for (const std::string &name : file.moved_names)
				state.unsafe_items.emplace_back (name, HARD_LINK_LEADING_OUT);
	}

	for (const auto &[relative_path, reason] : state.unsafe_items) {
		if (!remove_work_item (path_join (check.work_dir, relative_path)) && kept.empty ())
			kept = relative_path;
		const auto entry = std::find_if (check.entries.begin (), check.entries.end (),
						 [&] (const auto &stored_and_written) { return stored_and_written.second == relative_path; });
		if (entry != check.entries.end ())
			g_hash_table_replace (check.left_out_entries, g_strdup (entry->first.c_str ()), g_strdup (_(reason)));
		else
			refusals.push_back (om_error_refusal (relative_path.c_str (), _(reason)));
	}
}

/* The entries a selection covers: the named ones and everything inside a
 * named folder; every entry for a NULL selection. */
class Selection {
public:
	explicit Selection (GList *names)
		: all_ (names == nullptr)
	{
		for (GList *scan = names; scan; scan = scan->next)
			names_.insert (trimmed (static_cast<char *> (scan->data)));
	}

	bool covers (std::string_view relative_path) const
	{
		if (all_)
			return true;
		for (;;) {
			if (names_.contains (std::string (relative_path)))
				return true;
			const auto separator = relative_path.rfind ('/');
			if (separator == std::string_view::npos)
				return false;
			relative_path = relative_path.substr (0, separator);
		}
	}

	static std::string trimmed (std::string_view stored_path)
	{
		std::string_view path = relative_stored_path (stored_path);
		while (path.ends_with ('/'))
			path.remove_suffix (1);
		return std::string (path);
	}

private:
	bool all_;
	std::set<std::string> names_;
};

/* Refuses, before any program runs, entries whose name climbs out with ".."
 * or passes through a symbolic link of the archive itself. */
static gboolean
check_selected_names (OmArchive  *archive,
		      GList      *names,
		      GError    **error)
{
	std::set<std::string> links;
	for (guint i = 0; i < archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
		if (fdata->link != nullptr && !fdata->dir)
			links.insert (Selection::trimmed (fdata->original_path));
	}

	const Selection selection (names);
	for (guint i = 0; i < archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
		const std::string path = Selection::trimmed (fdata->original_path);
		if (!selection.covers (path))
			continue;

		bool escapes = has_parent_component (path);
		for (auto separator = path.find ('/'); !escapes && separator != std::string::npos; separator = path.find ('/', separator + 1))
			escapes = links.contains (path.substr (0, separator));

		if (escapes) {
			g_set_error (error, OM_ERROR, OM_ERROR_GENERIC,
				     _("Extraction stopped: “%s” leads outside the destination folder."),
				     fdata->original_path);
			return FALSE;
		}
	}
	return TRUE;
}

static FileData *
find_entry (OmArchive  *archive,
	    const char *stored_path)
{
	return static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, stored_path));
}

static std::string
below_base_dir (std::string_view relative_path,
		const std::string &base)
{
	if (!base.empty () && relative_path.size () > base.size ()
	    && relative_path.starts_with (base) && relative_path[base.size ()] == '/')
	{
		relative_path.remove_prefix (base.size () + 1);
	}
	return std::string (relative_path);
}

/* The names that the options let through: present in the listing, not a
 * folder whose content is named too, and not kept back by skip_older or
 * overwrite because of what the destination already holds. */
static ShallowList
filter_names (OmArchive         *archive,
	      GList             *names,
	      const char        *destination,
	      const std::string &base,
	      gboolean           skip_older,
	      gboolean           overwrite,
	      gboolean           junk_paths)
{
	std::set<std::string_view> listed;
	for (GList *scan = names; scan; scan = scan->next)
		listed.insert (static_cast<char *> (scan->data));

	GList *kept = nullptr;
	for (GList *scan = names; scan; scan = scan->next) {
		auto name = static_cast<char *> (scan->data);
		FileData *fdata = find_entry (archive, name);
		if (fdata == nullptr)
			continue;

		if (!archive->propCanExtractNonEmptyFolders && fdata->dir) {
			std::string prefix (name);
			if (!prefix.ends_with ('/'))
				prefix += '/';
			auto next = listed.upper_bound (prefix);
			if (next != listed.end () && next->starts_with (prefix))
				continue;
		}

		const std::string relative = Selection::trimmed (name);
		const std::string target = path_join (destination, junk_paths ? std::string (last_component (relative)) : below_base_dir (relative, base));
		GStatBuf buf;
		const bool target_exists = g_lstat (target.c_str (), &buf) == 0;
		if (target_exists && skip_older && buf.st_mtime > fdata->modified)
			continue;
		if (target_exists && !overwrite)
			continue;

		kept = g_list_prepend (kept, name);
	}
	return ShallowList (g_list_reverse (kept));
}

/* A named folder extracts its content: drop what the list names inside one. */
static ShallowList
drop_names_inside_folders (GList *names)
{
	std::vector<std::string_view> sorted;
	for (GList *scan = names; scan; scan = scan->next)
		sorted.emplace_back (static_cast<char *> (scan->data));
	std::sort (sorted.begin (), sorted.end ());

	GList *kept = nullptr;
	std::string_view folder;
	for (std::string_view name : sorted) {
		if (!folder.empty () && name.size () > folder.size () && name.starts_with (folder))
			continue;
		if (name.ends_with ('/'))
			folder = name;
		kept = g_list_prepend (kept, (gpointer) name.data ());
	}
	return ShallowList (g_list_reverse (kept));
}

/* What goes from the work folder into the destination, relative to the
 * work folder; each item lands in the destination under its last name. */
static std::set<std::string>
compute_moved_items (OmArchive         *archive,
		     GList             *names,
		     const std::string &base,
		     gboolean           junk_paths)
{
	const Selection selection (names);
	std::set<std::string> items;
	for (guint i = 0; i < archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
		const std::string path = Selection::trimmed (fdata->original_path);
		if (path.empty () || !selection.covers (path))
			continue;

		if (junk_paths) {
			if (!fdata->dir)
				items.emplace (archive->propExtractCanJunkPaths ? last_component (path) : std::string_view (path));
		}
		else if (!base.empty ()) {
			if (path.size () > base.size () && path.starts_with (base) && path[base.size ()] == '/')
				items.insert (base + "/" + std::string (first_component (std::string_view (path).substr (base.size () + 1))));
		}
		else {
			items.emplace (first_component (path));
		}
	}
	return items;
}

/* The selected entries that are not folders, with the place below the work
 * folder the program writes them at. */
static std::vector<std::pair<std::string, std::string>>
find_extracted_entries (OmArchive *archive,
			GList     *names,
			gboolean   junk_paths)
{
	const Selection selection (names);
	std::vector<std::pair<std::string, std::string>> found;
	for (guint i = 0; i < archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
		if (fdata->dir || fdata->original_path == nullptr)
			continue;
		const std::string path = Selection::trimmed (fdata->original_path);
		if (path.empty () || !selection.covers (path))
			continue;
		const bool junked = junk_paths && archive->propExtractCanJunkPaths;
		found.emplace_back (fdata->original_path, junked ? std::string (last_component (path)) : path);
	}
	return found;
}

/* Runs the program on names (NULL for everything) into folder. */
static gboolean
queue_program_extraction (OmCommand   *self,
			  GList       *names,
			  const char  *folder,
			  gboolean     junk_paths,
			  GError     **error)
{
	g_autoptr (GFile) destination = g_file_new_for_path (folder);

	/* The folder is new and empty: overwriting and age only matter in the
	 * real destination, where the moves take care of them. */
	if (names == nullptr) {
		om_command_extract (self, nullptr, nullptr, destination, TRUE, FALSE, junk_paths);
	}
	else if (!names_are_literal (self, names, OM_COMMAND_EXTRACT, use_list_file (self, names), error)) {
		return FALSE;
	}
	else if (use_list_file (self, names)) {
		g_autofree char *list_dir = nullptr;
		g_autofree char *list_file = save_list_to_temp_file (names, &list_dir, error);
		if (list_file == nullptr)
			return FALSE;
		om_command_extract (self, list_file, names, destination, TRUE, FALSE, junk_paths);
		queue_remove_folder (self, list_dir);
	}
	else {
		for (auto &chunk : split_in_chunks (names, 0))
			om_command_extract (self, nullptr, chunk.get (), destination, TRUE, FALSE, junk_paths);
	}
	return TRUE;
}

/* How the items go into the destination, and what had to stay out. */
struct Placement {
	gboolean overwrite;
	/* The sources that stayed out, with the reason (marked with N_). */
	std::vector<std::pair<std::string, const char *>> blocked;
};

/* Moves source to target without ever following a link at target or in
 * the target's path: folders that exist on both sides are merged, and a
 * file or link in the way is replaced (with overwrite) or kept.  A link in
 * the way is replaced as a link, never written through.  What cannot go in
 * without destroying what the caller kept stays out and is noted, and the
 * rest still goes in: a folder is never replaced by a file, and a file or
 * link that is kept leaves out the folder that would replace it. */
static gboolean
move_into_place (const std::string &source,
		 const std::string &target,
		 Placement         &placement,
		 GError           **error)
{
	GStatBuf source_buf, target_buf;
	if (g_lstat (source.c_str (), &source_buf) != 0)
		return TRUE;  /* the program did not write it */
	const bool target_exists = g_lstat (target.c_str (), &target_buf) == 0;
	const bool target_is_dir = target_exists && S_ISDIR (target_buf.st_mode);
	const bool source_is_dir = S_ISDIR (source_buf.st_mode);
	/* A folder the archive made read-only cannot be moved, nor emptied,
	 * by a user who is not root: it gets its mode back once in place. */
	const mode_t source_mode = source_buf.st_mode & 07777;
	const bool opened = source_is_dir && (source_mode & S_IRWXU) != S_IRWXU
			    && g_chmod (source.c_str (), source_mode | S_IRWXU) == 0;

	auto fail = [&] (int saved_errno) -> gboolean {
		g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved_errno),
			     _("Could not move “%s” into place: %s"), target.c_str (), g_strerror (saved_errno));
		return FALSE;
	};

	auto merge_children = [&] () -> gboolean {
		g_autoptr (GDir) dir = g_dir_open (source.c_str (), 0, nullptr);
		const char *name;
		while (dir != nullptr && (name = g_dir_read_name (dir)) != nullptr)
			if (!move_into_place (path_join (source, name), path_join (target, name), placement, error))
				return FALSE;
		return TRUE;
	};

	if (target_is_dir && source_is_dir)
		return merge_children ();
	if (target_is_dir) {
		if (placement.overwrite)
			placement.blocked.emplace_back (source, N_("a folder of that name is in the way"));
		return TRUE;
	}
	if (target_exists && !placement.overwrite) {
		if (source_is_dir)
			placement.blocked.emplace_back (source, N_("a file or a link of that name is in the way"));
		return TRUE;
	}
	/* rename() replaces a file or a link in one step; a folder cannot
	 * replace them that way. */
	if (target_exists && source_is_dir && g_unlink (target.c_str ()) != 0)
		return fail (errno);

	if (g_rename (source.c_str (), target.c_str ()) == 0) {
		if (opened)
			g_chmod (target.c_str (), source_mode);
		return TRUE;
	}
	if (errno != EXDEV)
		return fail (errno);

	/* Another file system is mounted in the destination. */
	if (source_is_dir) {
		if (g_mkdir (target.c_str (), source_mode | S_IRWXU) != 0 && errno != EEXIST)
			return fail (errno);
		if (!merge_children ())
			return FALSE;
		if (opened)
			g_chmod (target.c_str (), source_mode);
		return TRUE;
	}
	if (target_exists && g_unlink (target.c_str ()) != 0)
		return fail (errno);
	g_autoptr (GFile) source_file = g_file_new_for_path (source.c_str ());
	g_autoptr (GFile) target_file = g_file_new_for_path (target.c_str ());
	return g_file_copy (source_file, target_file,
			    (GFileCopyFlags) (G_FILE_COPY_NOFOLLOW_SYMLINKS | G_FILE_COPY_ALL_METADATA),
			    nullptr, nullptr, nullptr, error);
}

/* What stayed out of the destination, named as the library engine names
 * it: each entry written at a blocked place or below it, or the place
 * itself (its path in the archive) for an empty folder. */
static void
add_blocked_refusals (const ExtractionCheck    &check,
		      const Placement          &placement,
		      std::vector<std::string> &refusals)
{
	for (const auto &[source, reason] : placement.blocked) {
		const std::string relative = source.substr (check.work_dir.size () + 1);
		bool named = false;
		for (const auto &[stored_name, written] : check.entries) {
			const bool below = written.size () > relative.size () && written.starts_with (relative)
					   && written[relative.size ()] == '/';
			if (written != relative && !below)
				continue;
			refusals.push_back (om_error_refusal (stored_name.c_str (), below ? _("a file or a link is in the way of its folder") : _(reason)));
			named = true;
		}
		if (!named)
			refusals.push_back (om_error_refusal (relative.c_str (), _(reason)));
	}
}

/* The outcome of a step of the command list: type, with gerror. */
static void
set_step_error (OmError   **error,
		OmErrorType type,
		GError     *gerror)
{
	if (*error == nullptr)
		*error = om_error_new (type, 0, gerror);
	else
		om_error_set (*error, type, 0, gerror);
}

/* The step after the program: what it wrote is checked, then moved into
 * the destination, each item under its last name. */
static gboolean
place_extracted_items_func (OmError  **error,
			    gpointer   user_data)
{
	if (*error != nullptr && (*error)->type != OM_ERROR_NONE)
		return TRUE;

	auto check = static_cast<ExtractionCheck *> (user_data);
	std::vector<std::string> refusals;
	std::string kept;
	leave_out_unsafe_items (*check, refusals, kept);

	/* A program that says it left an entry out may still write something
	 * in its place (7-Zip an empty file for a link it refuses): it goes.
	 * One that leaves an entry out may also say nothing of it (ar writes
	 * a name with folders, or an absolute one, under its last component
	 * only, in another place). */
	for (const auto &[stored_name, written] : check->entries) {
		const std::string path = path_join (check->work_dir, written);
		GStatBuf buf;
		const bool found = g_lstat (path.c_str (), &buf) == 0;
		auto reason = static_cast<const char *> (g_hash_table_lookup (check->left_out_entries, stored_name.c_str ()));
		if (reason != nullptr) {
			if (found && !S_ISDIR (buf.st_mode) && !remove_work_item (path) && kept.empty ())
				kept = written;
			refusals.push_back (om_error_refusal (stored_name.c_str (), reason));
		}
		else if (!found) {
			refusals.push_back (om_error_refusal (stored_name.c_str (), g_path_is_absolute (stored_name.c_str ())
							      ? _("its name leads out of the destination folder")
							      : _("the archiver did not extract it")));
		}
	}

	/* What must stay out and cannot is never moved in: nothing is. */
	if (!kept.empty ()) {
		g_autoptr (GError) gerror = g_error_new (OM_ERROR, OM_ERROR_GENERIC,
							 _("Extraction stopped: “%s” could not be kept out of the destination folder."),
							 kept.c_str ());
		set_step_error (error, OM_ERROR_GENERIC, gerror);
		return TRUE;
	}

	Placement placement { check->overwrite, {} };
	for (const std::string &item : check->items) {
		g_autoptr (GError) gerror = nullptr;
		if (move_into_place (path_join (check->work_dir, item), path_join (check->destination, last_component (item)),
				     placement, &gerror))
		{
			continue;
		}
		set_step_error (error, OM_ERROR_GENERIC, gerror);
		return TRUE;
	}
	add_blocked_refusals (*check, placement, refusals);

	if (!refusals.empty ()) {
		g_autoptr (GError) left_out = om_error_new_entries_left_out (refusals);
		set_step_error (error, OM_ERROR_ENTRIES_LEFT_OUT, left_out);
	}
	return TRUE;
}

/* The program always writes into a new private folder inside the
 * destination, where no link of an earlier extraction or of the user can
 * redirect it; what it wrote is checked and only then moved into place.
 * This also gives the options the program lacks: a base folder to strip,
 * junk paths, no overwriting and skipping older files. */
static gboolean
queue_extraction (OmCommand   *self,
		  GList       *file_list,
		  const char  *destination,
		  const char  *base_dir,
		  gboolean     skip_older,
		  gboolean     overwrite,
		  gboolean     junk_paths,
		  const char  *password,
		  Operation   *op,
		  GError     **error)
{
	auto archive = OM_ARCHIVE (self);

	om_archive_set_stoppable (archive, TRUE);
	set_filename_file (self, self->priv->local_copy);
	g_object_set (self, "password", password, nullptr);

	const bool use_base_dir = base_dir != nullptr && *base_dir != '\0' && strcmp (base_dir, "/") != 0;
	const std::string base = use_base_dir ? Selection::trimmed (base_dir) : std::string ();
	const bool all_options_supported = !use_base_dir && overwrite && !skip_older
					   && (!junk_paths || archive->propExtractCanJunkPaths);

	StringList all_names;
	if (file_list == nullptr && (!all_options_supported || !archive->propCanExtractAll)) {
		GList *names = nullptr;
		for (guint i = 0; i < archive->files->len; i++)
			names = g_list_prepend (names, g_strdup (static_cast<FileData *> (g_ptr_array_index (archive->files, i))->original_path));
		all_names.reset (g_list_reverse (names));
		file_list = all_names.get ();
	}
	om_archive_progress_set_total_files (archive, (int) ((file_list == nullptr) ? archive->files->len : g_list_length (file_list)));

	ShallowList names;
	if (!all_options_supported)
		names = filter_names (archive, file_list, destination, base, skip_older, overwrite, junk_paths);
	else if (file_list != nullptr && !archive->propCanExtractNonEmptyFolders)
		names = drop_names_inside_folders (file_list);
	else
		names.reset (g_list_copy (file_list));

	const bool extract_all = file_list == nullptr;
	if (!extract_all && names == nullptr) {
		debug (DEBUG_INFO, "All files got filtered, nothing to do.\n");
		return TRUE;
	}

	if (!check_selected_names (archive, names.get (), error))
		return FALSE;

	g_autoptr (GFile) destination_file = g_file_new_for_path (destination);
	if (!_g_file_make_directory_tree (destination_file, 0755, error))
		return FALSE;
	g_autofree char *work_dir = _g_path_get_temp_work_dir (destination);
	if (work_dir == nullptr) {
		g_propagate_error (error, temp_folder_error (destination));
		return FALSE;
	}

	auto check = std::make_unique<ExtractionCheck> ();
	check->work_dir = work_dir;
	check->items = compute_moved_items (archive, names.get (), base, junk_paths);
	check->entries = find_extracted_entries (archive, names.get (), junk_paths);
	check->destination = destination;
	check->overwrite = overwrite;
	g_hash_table_remove_all (self->priv->left_out_entries);
	check->left_out_entries = self->priv->left_out_entries;

	if (!queue_program_extraction (self, names.get (), work_dir, junk_paths, error)) {
		remove_folder_now (work_dir);
		return FALSE;
	}

	om_process_begin_command (self->process, "true");
	om_process_set_continue_func (self->process, place_extracted_items_func, check.get ());
	om_process_end_command (self->process);

	queue_remove_folder (self, work_dir);

	op->check = std::move (check);
	return TRUE;
}

/* Completions */

static void
copy_progress_cb (goffset  ,
		  goffset  ,
		  GFile   *,
		  GFile   *,
		  goffset  current_num_bytes,
		  goffset  total_num_bytes,
		  gpointer user_data)
{
	if (total_num_bytes > 0)
		om_archive_progress (OM_ARCHIVE (user_data), (double) current_num_bytes / total_num_bytes);
}

static void
copy_done_cb (GError   *error,
	      gpointer  user_data)
{
	operation_return (G_TASK (user_data), (error != nullptr) ? g_error_copy (error) : nullptr);
}

/* A set of volumes replaces the archive's file when everything worked;
 * otherwise nothing of it stays and the archive keeps its name. */
static void
finish_staged_volumes (OmCommand  *self,
		       GError    **error)
{
	auto priv = self->priv;
	if (priv->staged_volumes == nullptr)
		return;

	g_autoptr (GFile) staged = static_cast<GFile *> (g_steal_pointer (&priv->staged_volumes));
	g_autoptr (GFile) destination = static_cast<GFile *> (g_steal_pointer (&priv->volumes_destination));
	g_autoptr (GFile) file_before = static_cast<GFile *> (g_steal_pointer (&priv->file_before_volumes));
	g_autoptr (GFile) placed = nullptr;
	if (*error == nullptr)
		_g_file_commit_staged_file (staged, destination, &placed, error);
	else
		_g_file_discard_staged_file (staged);

	/* The archiver named the set's first part in the work folder: the
	 * archive is that part in its place now, or its file again. */
	auto archive = OM_ARCHIVE (self);
	if (*error == nullptr) {
		if (!g_file_equal (placed, destination))
			om_archive_set_multi_volume (archive, placed);
	}
	else if (archive->multi_volume) {
		om_archive_set_multi_volume (archive, file_before);
		archive->multi_volume = FALSE;
	}
}

static void
modification_done (GTask  *task,
		   GError *error)
{
	auto self = OM_COMMAND (g_task_get_source_object (task));
	auto archive = OM_ARCHIVE (self);
	auto priv = self->priv;

	finish_staged_volumes (self, &error);
	if (g_task_get_source_tag (task) == (gpointer) om_archive_add_files) {
		if (priv->temp_dir != nullptr) {
			g_autofree char *path = g_file_get_path (priv->temp_dir);
			remove_folder_now (path);
			g_clear_object (&priv->temp_dir);
		}
	}

	GFile *file = om_archive_get_file (archive);
	if (error != nullptr || g_file_has_uri_scheme (file, "file")) {
		operation_return (task, error);
		return;
	}

	om_archive_action_started (archive, OM_ACTION_SAVING_REMOTE_ARCHIVE);
	g_copy_file_async (priv->local_copy, file, G_FILE_COPY_OVERWRITE, G_PRIORITY_DEFAULT,
			   g_task_get_cancellable (task), copy_progress_cb, self, copy_done_cb, task);
}

static void
list_done (GTask  *task,
	   GError *error)
{
	auto archive = OM_ARCHIVE (g_task_get_source_object (task));

	if (error == nullptr) {
		if (archive->multi_volume)
			om_archive_change_name (archive, OM_COMMAND (archive)->filename);
		archive->encrypt_header = archive->password != nullptr && *archive->password != '\0';

		/* The capabilities do not know about permissions: an archive
		 * that cannot be written stays read-only. */
		const gboolean writable = _g_file_check_permissions (om_archive_get_file (archive), 2);
		om_archive_update_capabilities (archive);
		archive->read_only = archive->read_only || !writable;
	}
	operation_return (task, error);
}

static void
extraction_done (GTask  *task,
		 GError *error)
{
	auto self = OM_COMMAND (g_task_get_source_object (task));
	auto archive = OM_ARCHIVE (self);
	auto priv = self->priv;

	if (!priv->remote_extraction) {
		operation_return (task, error);
		return;
	}

	g_autofree char *temp_path = g_file_get_path (priv->temp_extraction_dir);
	if (error != nullptr) {
		remove_folder_now (temp_path);
		g_clear_object (&priv->temp_extraction_dir);
		operation_return (task, error);
		return;
	}

	om_archive_action_started (archive, OM_ACTION_COPYING_FILES_TO_REMOTE);
	g_directory_copy_async (priv->temp_extraction_dir,
				om_archive_get_last_extraction_destination (archive),
				G_FILE_COPY_OVERWRITE, G_PRIORITY_DEFAULT, g_task_get_cancellable (task),
				+[] (goffset current_file, goffset total_files, GFile *, GFile *, goffset, goffset, gpointer user_data) {
					om_archive_progress (OM_ARCHIVE (user_data), (double) current_file / (total_files + 1));
				},
				self,
				+[] (GError *copy_error, gpointer user_data) {
					auto copy_task = G_TASK (user_data);
					auto command = OM_COMMAND (g_task_get_source_object (copy_task));
					g_autofree char *path = g_file_get_path (command->priv->temp_extraction_dir);
					remove_folder_now (path);
					g_clear_object (&command->priv->temp_extraction_dir);
					operation_return (copy_task, (copy_error != nullptr) ? g_error_copy (copy_error) : nullptr);
				},
				task);
}

/* The OmArchive slots */

static void
om_command_open (OmArchive           *archive,
		 GCancellable        *cancellable,
		 GAsyncReadyCallback  callback,
		 gpointer             user_data)
{
	auto self = OM_COMMAND (archive);
	auto priv = self->priv;
	GTask *task = operation_new (self, (gpointer) om_archive_open, nullptr, cancellable, callback, user_data);

	if (!priv->is_remote) {
		if (!g_file_query_exists (priv->local_copy, cancellable))
			operation_return (task, g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, _("Archive not found")));
		else
			operation_return (task, nullptr);
		return;
	}

	om_archive_action_started (archive, OM_ACTION_LOADING_ARCHIVE);
	g_copy_file_async (om_archive_get_file (archive), priv->local_copy, G_FILE_COPY_OVERWRITE,
			   G_PRIORITY_DEFAULT, cancellable, copy_progress_cb, self, copy_done_cb, task);
}

static void
reset_listing (gpointer data)
{
	auto archive = OM_ARCHIVE (data);
	g_hash_table_remove_all (archive->files_hash);
	g_ptr_array_set_size (archive->files, 0);
	archive->n_regular_files = 0;
}

static void
om_command_list (OmArchive           *archive,
		 const char          *password,
		 GCancellable        *cancellable,
		 GAsyncReadyCallback  callback,
		 gpointer             user_data)
{
	auto self = OM_COMMAND (archive);
	GTask *task = operation_new (self, (gpointer) om_archive_list, list_done, cancellable, callback, user_data);

	om_process_set_out_line_func (self->process, nullptr, nullptr);
	om_process_set_err_line_func (self->process, nullptr, nullptr);
	om_process_use_standard_locale (self->process, TRUE);
	archive->multi_volume = FALSE;
	set_filename_file (self, self->priv->local_copy);
	g_object_set (self, "password", password, nullptr);
	om_process_clear (self->process);

	/* Every run of the list starts from an empty listing: a re-run asked
	 * for by the backend
	 * would otherwise add the entries of the first run again. */
	om_process_begin_command (self->process, "true");
	om_process_set_begin_func (self->process, reset_listing, archive);
	om_process_end_command (self->process);

	if (OM_COMMAND_GET_CLASS (self)->list (self))
		execute_commands (self, task);
	else
		list_done (task, nullptr);
}

static void
add_local_files (GTask *task,
		 GFile *base_dir)
{
	auto self = OM_COMMAND (g_task_get_source_object (task));
	Operation *op = operation_get (task);

	set_filename_file (self, self->priv->local_copy);
	om_process_clear (self->process);

	GError *error = nullptr;
	if (queue_add_sequence (self, op->names.get (), base_dir, op->dest_dir.c_str (), op->update,
				op->follow_links, op->options, &error))
	{
		execute_commands (self, task);
	}
	else {
		modification_done (task, error);
	}
}

static void
om_command_add_files (OmArchive           *archive,
		      GList               *file_list,
		      GFile               *base_dir,
		      const char          *dest_dir,
		      gboolean             update,
		      gboolean             follow_links,
		      const char          *password,
		      gboolean             encrypt_header,
		      OmCompression        compression,
		      guint                volume_size,
		      GCancellable        *cancellable,
		      GAsyncReadyCallback  callback,
		      gpointer             user_data)
{
	auto self = OM_COMMAND (archive);
	auto priv = self->priv;
	GTask *task = operation_new (self, (gpointer) om_archive_add_files, modification_done, cancellable, callback, user_data);
	Operation *op = operation_get (task);

	GList *names = nullptr;
	for (GList *scan = file_list; scan; scan = scan->next) {
		char *relative = g_file_get_relative_path (base_dir, G_FILE (scan->data));
		if (relative != nullptr)
			names = g_list_prepend (names, relative);
	}
	op->names.reset (g_list_reverse (names));
	op->dest_dir = (dest_dir != nullptr) ? dest_dir : "";
	op->update = update;
	op->follow_links = follow_links;
	op->password = (password != nullptr) ? password : "";
	op->options = { (password != nullptr) ? op->password.c_str () : nullptr, encrypt_header, compression, volume_size };

	if (g_file_has_uri_scheme (base_dir, "file")) {
		add_local_files (task, base_dir);
		return;
	}

	/* Copy the remote files to a local folder first, each to the same
	 * relative path. */
	if (priv->temp_dir != nullptr) {
		g_autofree char *old_path = g_file_get_path (priv->temp_dir);
		remove_folder_now (old_path);
		g_clear_object (&priv->temp_dir);
	}
	priv->temp_dir = _g_file_get_temp_work_dir (nullptr);
	if (priv->temp_dir == nullptr) {
		modification_done (task, temp_folder_error (nullptr));
		return;
	}

	GList *sources = nullptr;
	GList *destinations = nullptr;
	for (GList *scan = op->names.get (); scan; scan = scan->next) {
		auto name = static_cast<char *> (scan->data);
		g_autoptr (GFile) destination = g_file_resolve_relative_path (priv->temp_dir, name);
		g_autoptr (GFile) parent = g_file_get_parent (destination);
		GError *error = nullptr;
		if (!_g_file_make_directory_tree (parent, 0755, &error)) {
			_g_object_list_unref (sources);
			_g_object_list_unref (destinations);
			modification_done (task, error);
			return;
		}
		sources = g_list_prepend (sources, g_file_resolve_relative_path (base_dir, name));
		destinations = g_list_prepend (destinations, g_object_ref (destination));
	}
	sources = g_list_reverse (sources);
	destinations = g_list_reverse (destinations);

	om_archive_action_started (archive, OM_ACTION_COPYING_FILES_FROM_REMOTE);
	g_copy_files_async (sources, destinations, G_FILE_COPY_OVERWRITE, G_PRIORITY_DEFAULT, cancellable,
			    +[] (goffset current_file, goffset total_files, GFile *, GFile *, goffset, goffset, gpointer user_data) {
				    om_archive_progress (OM_ARCHIVE (user_data), (double) current_file / (total_files + 1));
			    },
			    self,
			    +[] (GError *error, gpointer user_data) {
				    auto copy_task = G_TASK (user_data);
				    if (error != nullptr) {
					    modification_done (copy_task, g_error_copy (error));
					    return;
				    }
				    auto command = OM_COMMAND (g_task_get_source_object (copy_task));
				    add_local_files (copy_task, command->priv->temp_dir);
			    },
			    task);
	_g_object_list_unref (sources);
	_g_object_list_unref (destinations);
}

static void
om_command_extract_files (OmArchive           *archive,
			  GList               *file_list,
			  GFile               *destination,
			  const char          *base_dir,
			  gboolean             skip_older,
			  gboolean             overwrite,
			  gboolean             junk_paths,
			  const char          *password,
			  GCancellable        *cancellable,
			  GAsyncReadyCallback  callback,
			  gpointer             user_data)
{
	auto self = OM_COMMAND (archive);
	auto priv = self->priv;
	GTask *task = operation_new (self, (gpointer) om_archive_extract, extraction_done, cancellable, callback, user_data);

	g_clear_object (&priv->temp_extraction_dir);
	priv->remote_extraction = !g_file_has_uri_scheme (destination, "file");
	if (priv->remote_extraction) {
		priv->temp_extraction_dir = _g_file_get_temp_work_dir (nullptr);
		if (priv->temp_extraction_dir == nullptr) {
			priv->remote_extraction = FALSE;
			operation_return (task, temp_folder_error (nullptr));
			return;
		}
	}

	g_autofree char *destination_path = g_file_get_path (priv->remote_extraction ? priv->temp_extraction_dir : destination);
	om_process_clear (self->process);

	GError *error = nullptr;
	if (queue_extraction (self, file_list, destination_path, base_dir, skip_older, overwrite, junk_paths,
			      password, operation_get (task), &error))
	{
		execute_commands (self, task);
	}
	else {
		extraction_done (task, error);
	}
}

static void
om_command_remove_files (OmArchive           *archive,
			 GList               *file_list,
			 OmCompression        compression,
			 GCancellable        *cancellable,
			 GAsyncReadyCallback  callback,
			 gpointer             user_data)
{
	auto self = OM_COMMAND (archive);
	GTask *task = operation_new (self, (gpointer) om_archive_remove, modification_done, cancellable, callback, user_data);

	set_filename_file (self, self->priv->local_copy);
	om_process_clear (self->process);

	GError *error = nullptr;
	if (queue_remove_sequence (self, file_list, compression, &error))
		execute_commands (self, task);
	else
		modification_done (task, error);
}

static void
test_ready_cb (GObject      *,
	       GAsyncResult *result,
	       gpointer      user_data)
{
	auto task = G_TASK (user_data);
	auto self = OM_COMMAND (g_task_get_source_object (task));

	g_autoptr (OmError) process_error = nullptr;
	GError *error = nullptr;
	if (!om_process_execute_finish (self->process, result, &process_error) && process_error->gerror != nullptr)
		error = g_error_copy (process_error->gerror);
	operation_return (task, error);
}

static void
om_command_test_integrity (OmArchive           *archive,
			   const char          *password,
			   GCancellable        *cancellable,
			   GAsyncReadyCallback  callback,
			   gpointer             user_data)
{
	auto self = OM_COMMAND (archive);
	GTask *task = operation_new (self, (gpointer) om_archive_test, nullptr, cancellable, callback, user_data);

	if (OM_COMMAND_GET_CLASS (self)->test == nullptr) {
		operation_return (task, g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, _("Operation not supported.")));
		return;
	}

	om_archive_set_stoppable (archive, TRUE);
	set_filename_file (self, self->priv->local_copy);
	g_object_set (self, "password", password, nullptr);
	om_archive_progress_set_total_files (archive, 0);
	om_process_clear (self->process);
	om_command_test (self);
	om_process_execute (self->process, cancellable, test_ready_cb, task);
}

static WriteOptions
archive_write_options (OmArchive *archive)
{
	return { archive->password, archive->encrypt_header, archive->compression, archive->volume_size };
}

static void
queue_move (OmCommand         *self,
	    const std::string &source,
	    const std::string &destination)
{
	om_process_begin_command (self->process, "mv");
	om_process_add_arg (self->process, "-f");
	om_process_add_arg (self->process, "--");
	om_process_add_arg (self->process, source.c_str ());
	om_process_add_arg (self->process, destination.c_str ());
	om_process_end_command (self->process);
}

/* The old entries of a rename, with the folder's own entry. */
static gboolean
queue_rename_delete (OmCommand   *self,
		     GList       *file_list,
		     gboolean     is_dir,
		     gboolean     dir_in_archive,
		     const char  *original_path,
		     GError     **error)
{
	ShallowList names (g_list_copy (file_list));
	if (is_dir && dir_in_archive && original_path != nullptr
	    && g_list_find_custom (file_list, original_path, (GCompareFunc) strcmp) == nullptr)
	{
		names.reset (g_list_prepend (names.release (), (gpointer) original_path));
	}
	return queue_remove_sequence (self, names.get (), OM_ARCHIVE (self)->compression, error);
}

static void
om_command_rename (OmArchive           *archive,
		   GList               *file_list,
		   const char          *old_name,
		   const char          *new_name,
		   const char          *current_dir,
		   gboolean             is_dir,
		   gboolean             dir_in_archive,
		   const char          *original_path,
		   GCancellable        *cancellable,
		   GAsyncReadyCallback  callback,
		   gpointer             user_data)
{
	auto self = OM_COMMAND (archive);
	GTask *task = operation_new (self, (gpointer) om_archive_rename, modification_done, cancellable, callback, user_data);

	om_archive_set_stoppable (archive, TRUE);
	set_filename_file (self, self->priv->local_copy);
	g_autofree char *tmp_dir = _g_path_get_temp_work_dir (nullptr);
	if (tmp_dir == nullptr) {
		modification_done (task, temp_folder_error (nullptr));
		return;
	}
	om_process_clear (self->process);

	auto fail = [&] (GError *error) {
		if (self->priv->work_dir != nullptr)
			work_copy_abandon (self);
		remove_folder_now (tmp_dir);
		modification_done (task, error);
	};

	GError *error = nullptr;
	if (!queue_extraction (self, file_list, tmp_dir, nullptr, FALSE, TRUE, FALSE, archive->password, operation_get (task), &error)
	    || !work_copy_begin (self, &error))
	{
		fail (error);
		return;
	}

	/* One copy for the removal and the adding: the archive is replaced
	 * only when both worked. */
	if (archive->propCanDeleteAllFiles
	    && !queue_rename_delete (self, file_list, is_dir, dir_in_archive, original_path, &error))
	{
		fail (error);
		return;
	}

	const std::string current (relative_stored_path (current_dir));
	const std::string current_path = path_join (tmp_dir, current);
	if (is_dir)
		queue_move (self, path_join (current_path, old_name), path_join (current_path, new_name));

	const std::string old_prefix = path_join (current, old_name);
	GList *new_names = nullptr;
	for (GList *scan = file_list; scan; scan = scan->next) {
		std::string_view path (static_cast<char *> (scan->data));
		std::string_view remainder;
		if (path.size () > old_prefix.size () + 1)
			remainder = path.substr (old_prefix.size () + 1);
		std::string new_path = path_join (current, new_name);
		if (!remainder.empty ())
			new_path = path_join (new_path, remainder);
		if (!is_dir)
			queue_move (self, path_join (tmp_dir, path), path_join (tmp_dir, new_path));
		new_names = g_list_prepend (new_names, g_strdup (new_path.c_str ()));
	}
	StringList new_list (g_list_reverse (new_names));

	g_autoptr (GFile) tmp_folder = g_file_new_for_path (tmp_dir);
	if (!queue_add_sequence (self, new_list.get (), tmp_folder, nullptr, FALSE, FALSE, archive_write_options (archive), &error)) {
		fail (error);
		return;
	}

	if (!archive->propCanDeleteAllFiles
	    && !queue_rename_delete (self, file_list, is_dir, dir_in_archive, original_path, &error))
	{
		fail (error);
		return;
	}

	work_copy_commit (self);
	queue_remove_folder (self, tmp_dir);
	execute_commands (self, task);
}

static void
om_command_paste_clipboard (OmArchive           *archive,
			    GFile               *,
			    char                *password,
			    gboolean             encrypt_header,
			    OmCompression        compression,
			    guint                volume_size,
			    OmClipboardOp        ,
			    char                *base_dir,
			    GList               *files,
			    GFile               *tmp_dir,
			    char                *current_dir,
			    GCancellable        *cancellable,
			    GAsyncReadyCallback  callback,
			    gpointer             user_data)
{
	auto self = OM_COMMAND (archive);
	GTask *task = operation_new (self, (gpointer) om_archive_paste_clipboard, modification_done, cancellable, callback, user_data);
	g_autofree char *tmp_path = g_file_get_path (tmp_dir);

	om_process_clear (self->process);

	const std::string current (relative_stored_path (current_dir));
	const std::string base (relative_stored_path (base_dir != nullptr ? base_dir : ""));
	GList *new_names = nullptr;
	for (GList *scan = files; scan; scan = scan->next) {
		const std::string path (relative_stored_path (static_cast<char *> (scan->data)));
		std::string_view below (path);
		if (below.starts_with (base))
			below.remove_prefix (base.size ());
		const std::string new_name = current.empty () ? std::string (relative_stored_path (below)) : path_join (current, below);

		/* The new place needs its folders before anything moves there. */
		const std::string new_path = path_join (tmp_path, new_name);
		g_autofree char *parent = _g_path_remove_level (new_path.c_str ());
		g_mkdir_with_parents (new_name.ends_with ('/') ? new_path.c_str () : parent, 0700);

		if (new_name != path && !path.ends_with ('/')) {
			om_process_begin_command (self->process, "mv");
			om_process_set_working_dir (self->process, tmp_path);
			om_process_set_ignore_error (self->process, TRUE);
			om_process_add_arg (self->process, "-f");
			om_process_add_arg (self->process, "--");
			om_process_add_arg (self->process, path.c_str ());
			om_process_add_arg (self->process, new_name.c_str ());
			om_process_end_command (self->process);
		}
		new_names = g_list_prepend (new_names, g_strdup (new_name.c_str ()));
	}
	StringList new_list (g_list_reverse (new_names));

	GError *error = nullptr;
	const WriteOptions options { password, encrypt_header, compression, volume_size };
	if (!queue_add_sequence (self, new_list.get (), tmp_dir, nullptr, FALSE, FALSE, options, &error)) {
		remove_folder_now (tmp_path);
		modification_done (task, error);
		return;
	}
	queue_remove_folder (self, tmp_path);
	execute_commands (self, task);
}

/* Starts a modification that queues its commands on a work copy of the
 * archive; FALSE when it completed at once. */
static bool
begin_queued_modification (OmCommand *self,
			   GTask     *task)
{
	set_filename_file (self, self->priv->local_copy);
	om_process_clear (self->process);

	GError *error = nullptr;
	if (!work_copy_begin (self, &error)) {
		modification_done (task, error);
		return false;
	}
	return true;
}

/* Runs what was queued, or completes at once when nothing was queued or the
 * queuing failed (takes error). */
static void
finish_queued_modification (OmCommand *self,
			    GTask     *task,
			    bool       queued,
			    GError    *error)
{
	if (error != nullptr || !queued) {
		work_copy_abandon (self);
		modification_done (task, error);
		return;
	}
	work_copy_commit (self);
	execute_commands (self, task);
}

/* Files from several folders: one add sequence per folder, all on one copy
 * of the archive. */
static void
om_command_add_dropped_files (OmArchive           *archive,
			      GList               *file_list,
			      const char          *dest_dir,
			      const char          *password,
			      gboolean             encrypt_header,
			      OmCompression        compression,
			      guint                volume_size,
			      GCancellable        *cancellable,
			      GAsyncReadyCallback  callback,
			      gpointer             user_data)
{
	auto self = OM_COMMAND (archive);
	GTask *task = operation_new (self, (gpointer) om_archive_add_dropped_items, modification_done, cancellable, callback, user_data);
	const WriteOptions options { password, encrypt_header, compression, volume_size };

	if (!begin_queued_modification (self, task))
		return;

	GError *error = nullptr;
	/* The files grouped by folder, in the order the folders first appear. */
	std::vector<std::pair<FilePtr, StringList>> folders;
	for (GList *scan = file_list; scan; scan = scan->next) {
		FilePtr folder (g_file_get_parent (G_FILE (scan->data)));
		auto group = std::find_if (folders.begin (), folders.end (), [&] (const auto &entry) {
			return g_file_equal (entry.first.get (), folder.get ());
		});
		if (group == folders.end ())
			group = folders.insert (folders.end (), { std::move (folder), StringList () });
		group->second.reset (g_list_append (group->second.release (), g_file_get_basename (G_FILE (scan->data))));
	}

	bool queued = false;
	for (auto &[folder, names] : folders) {
		if (queue_add_sequence (self, names.get (), folder.get (), dest_dir, FALSE, FALSE, options, &error))
			queued = true;
		else if (error != nullptr)
			break;
	}

	finish_queued_modification (self, task, queued, error);
}

static void
om_command_update_open_files (OmArchive           *archive,
			      GList               *file_list,
			      GList               *dir_list,
			      const char          *password,
			      gboolean             encrypt_header,
			      OmCompression        compression,
			      guint                volume_size,
			      GCancellable        *cancellable,
			      GAsyncReadyCallback  callback,
			      gpointer             user_data)
{
	auto self = OM_COMMAND (archive);
	GTask *task = operation_new (self, (gpointer) om_archive_update_open_files, modification_done, cancellable, callback, user_data);
	const WriteOptions options { password, encrypt_header, compression, volume_size };

	if (!begin_queued_modification (self, task))
		return;

	bool queued = false;
	for (GList *file = file_list, *dir = dir_list; file && dir; file = file->next, dir = dir->next) {
		g_autofree char *relative = g_file_get_relative_path (G_FILE (dir->data), G_FILE (file->data));
		if (relative == nullptr)
			continue;
		GList single = { relative, nullptr, nullptr };
		g_autoptr (GError) build_error = nullptr;
		if (queue_add_sequence (self, &single, G_FILE (dir->data), "/", FALSE, FALSE, options, &build_error))
			queued = true;
	}

	finish_queued_modification (self, task, queued, nullptr);
}

/* The local copy follows the archive's file. */
static void
archive_file_changed_cb (GObject    *object,
			 GParamSpec *,
			 gpointer    )
{
	auto self = OM_COMMAND (object);
	auto archive = OM_ARCHIVE (object);
	auto priv = self->priv;

	if (archive->multi_volume && priv->is_remote)
		return;

	if (priv->is_remote && priv->local_copy != nullptr) {
		g_autoptr (GError) error = nullptr;
		if (!g_file_delete (priv->local_copy, nullptr, &error)
		    && !g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
		{
			g_warning ("Failed to delete the local copy: %s", error->message);
		}
		g_clear_error (&error);
		g_autoptr (GFile) folder = g_file_get_parent (priv->local_copy);
		if (!g_file_delete (folder, nullptr, &error))
			g_warning ("Failed to delete temp folder: %s", error->message);
	}
	g_clear_object (&priv->local_copy);

	GFile *file = om_archive_get_file (archive);
	if (file == nullptr)
		return;

	priv->is_remote = !g_file_has_uri_scheme (file, "file");
	if (priv->is_remote) {
		g_autoptr (GFile) folder = _g_file_get_temp_work_dir (nullptr);
		g_autofree char *name = g_file_get_basename (file);
		if (folder != nullptr)
			priv->local_copy = g_file_get_child (folder, name);
	}
	else {
		priv->local_copy = G_FILE (g_object_ref (file));
	}

	if (priv->local_copy != nullptr)
		set_filename_file (self, priv->local_copy);
}

static void
process_sticky_only_cb (OmProcess *,
			gpointer   user_data)
{
	om_archive_set_stoppable (OM_ARCHIVE (user_data), FALSE);
}

static void
set_process (OmCommand *self,
	     OmProcess *process)
{
	if (self->process != nullptr) {
		g_signal_handlers_disconnect_by_data (self->process, self);
		g_object_unref (self->process);
	}
	self->process = (process != nullptr) ? OM_PROCESS (g_object_ref (process)) : nullptr;
	if (self->process != nullptr)
		g_signal_connect (self->process, "sticky_only", G_CALLBACK (process_sticky_only_cb), self);
}

/* Default slots */

static void
om_command_base_do_nothing (OmCommand *)
{
}

static void
om_command_base_handle_error (OmCommand *,
			      OmError   *)
{
}

/* GObject */

static void
om_command_set_property (GObject      *object,
			 guint         property_id,
			 const GValue *value,
			 GParamSpec   *pspec)
{
	auto self = OM_COMMAND (object);

	switch (property_id) {
	case PROP_PROCESS:
		set_process (self, OM_PROCESS (g_value_get_object (value)));
		break;
	case PROP_FILENAME:
		if (g_value_get_object (value) != nullptr)
			set_filename_file (self, G_FILE (g_value_get_object (value)));
		break;
	default:
		G_OBJECT_WARN_INVALID_PROPERTY_ID (object, property_id, pspec);
		break;
	}
}

static void
om_command_get_property (GObject    *object,
			 guint       property_id,
			 GValue     *value,
			 GParamSpec *pspec)
{
	auto self = OM_COMMAND (object);

	switch (property_id) {
	case PROP_PROCESS:
		g_value_set_object (value, self->process);
		break;
	case PROP_FILENAME:
		g_value_take_object (value, (self->filename != nullptr) ? g_file_new_for_path (self->filename) : nullptr);
		break;
	default:
		G_OBJECT_WARN_INVALID_PROPERTY_ID (object, property_id, pspec);
		break;
	}
}

static void
om_command_constructed (GObject *object)
{
	G_OBJECT_CLASS (om_command_parent_class)->constructed (object);
	om_command_apply_description (OM_COMMAND (object));
}

static void
om_command_dispose (GObject *object)
{
	set_process (OM_COMMAND (object), nullptr);
	G_OBJECT_CLASS (om_command_parent_class)->dispose (object);
}

static void
om_command_finalize (GObject *object)
{
	auto self = OM_COMMAND (object);
	auto priv = self->priv;

	for (GFile *folder : { priv->temp_dir, priv->temp_extraction_dir }) {
		if (folder == nullptr)
			continue;
		g_autofree char *path = g_file_get_path (folder);
		remove_folder_now (path);
		g_object_unref (folder);
	}
	if (priv->is_remote && priv->local_copy != nullptr) {
		g_autoptr (GFile) folder = g_file_get_parent (priv->local_copy);
		g_autofree char *path = g_file_get_path (folder);
		remove_folder_now (path);
	}
	_g_object_unref (priv->local_copy);
	g_free (priv->work_dir);
	_g_file_discard_staged_file (priv->staged_volumes);
	_g_object_unref (priv->staged_volumes);
	_g_object_unref (priv->volumes_destination);
	_g_object_unref (priv->file_before_volumes);
	g_hash_table_unref (priv->left_out_entries);
	g_free (self->filename);
	g_free (self->e_filename);

	G_OBJECT_CLASS (om_command_parent_class)->finalize (object);
}

static void
om_command_class_init (OmCommandClass *klass)
{
	auto gobject_class = G_OBJECT_CLASS (klass);
	gobject_class->set_property = om_command_set_property;
	gobject_class->get_property = om_command_get_property;
	gobject_class->constructed = om_command_constructed;
	gobject_class->dispose = om_command_dispose;
	gobject_class->finalize = om_command_finalize;

	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->open = om_command_open;
	archive_class->list = om_command_list;
	archive_class->add_files = om_command_add_files;
	archive_class->extract_files = om_command_extract_files;
	archive_class->remove_files = om_command_remove_files;
	archive_class->test_integrity = om_command_test_integrity;
	archive_class->rename = om_command_rename;
	archive_class->paste_clipboard = om_command_paste_clipboard;
	archive_class->add_dropped_files = om_command_add_dropped_files;
	archive_class->update_open_files = om_command_update_open_files;

	klass->uncompress = om_command_base_do_nothing;
	klass->recompress = om_command_base_do_nothing;
	klass->handle_error = om_command_base_handle_error;

	constexpr auto flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
	g_object_class_install_property (gobject_class, PROP_PROCESS,
		g_param_spec_object ("process", "Process", "The process object used by the command",
				     OM_TYPE_PROCESS, flags));
	g_object_class_install_property (gobject_class, PROP_FILENAME,
		g_param_spec_object ("filename", "Filename",
				     "The path of the archive the command will use (can be different from local_copy)",
				     G_TYPE_FILE, flags));
}

static void
om_command_init (OmCommand *self)
{
	self->priv = static_cast<OmCommandPrivate *> (om_command_get_instance_private (self));
	self->priv->left_out_entries = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);

	g_autoptr (OmProcess) process = om_process_new ();
	set_process (self, process);
	g_signal_connect (self, "notify::file", G_CALLBACK (archive_file_changed_cb), nullptr);
}
