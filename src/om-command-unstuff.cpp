#include "om-command-unstuff.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <glib/gstdio.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

struct _OmCommandUnstuff {
	OmCommand  __parent;
	char      *target_dir;      /* where the listing extracts, relative to the working folder */
	char      *target_dir_abs;  /* the same folder as an absolute path, for its removal */
	FileData  *fdata;           /* the entry last reported, owned by the archive */
};

G_DEFINE_FINAL_TYPE (OmCommandUnstuff, om_command_unstuff, OM_TYPE_COMMAND)

namespace {

constexpr const char *kMimeTypes[] = { "application/x-stuffit", nullptr };

/* The trace: "fileEvent" lines name each file as it is written, with the
 * folder given to -d, up to a comma; "progressEvent - N" give its size. */
constexpr const char *kFileEvent = "fileEvent";
constexpr const char *kProgressEvent = "progressEvent - ";
constexpr char kPathEnd = ',';

/* The program reads its paths relative to the working folder, which is not
 * known here (commands run in work folders of their own): climb further
 * than any working folder is deep, since ".." of the root is the root. */
constexpr int kClimbToRoot = 64;

char *
get_relative_path (const char *path)
{
	std::string relative;
	for (int i = 0; i < kClimbToRoot; i++)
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

/* The program reads its paths relative to the working folder. */
gboolean
value_of (OmCommand             *self,
	  std::string_view       placeholder,
	  const OmCommandValues &values,
	  std::string           &value)
{
	const char *path = nullptr;
	if (placeholder == "{relative-archive}")
		path = self->filename;
	else if (placeholder == "{relative-dest}")
		path = values.dest_dir;
	else if (placeholder == "{relative-target}")
		path = OM_COMMAND_UNSTUFF (self)->target_dir_abs;
	if (path == nullptr)
		return FALSE;
	g_autofree char *relative = get_relative_path (path);
	value = relative;
	return TRUE;
}

/* The listing extracts everything into a folder of its own and reads the
 * trace; so does the extraction, into its destination.  "unstaff" is the
 * name the package installer asks for. */
constexpr OmCommandDescription kDescription = {
	.programs = { "unstuff" },
	.packages = "unstaff",
	.mime_types = kMimeTypes,
	.features = {
		.password = true,
	},
	.list = { "--trace", "-d={relative-target}", "{relative-archive}" },
	.list_out_line = process_line,
	.list_begin = list__begin,
	.extract = { "-d={relative-dest}", "--trace", "{relative-archive}" },
	.statuses = { { 1, OM_ERROR_NONE } },
	.value_of = value_of,
};

} // namespace

/* Each listing extracts into a folder of its own. */
static gboolean
om_command_unstuff_list (OmCommand *command)
{
	auto self = OM_COMMAND_UNSTUFF (command);
	remove_target_dir (self);
	self->target_dir_abs = _g_path_get_temp_work_dir (nullptr);
	if (self->target_dir_abs == nullptr)
		return FALSE;
	self->target_dir = get_relative_path (self->target_dir_abs);

	om_process_set_out_line_func (command->process, process_line, command);
	OmCommandValues values;
	values.begin = list__begin;
	values.begin_data = command;
	return om_command_queue_template (command, &kDescription, kDescription.list, values, nullptr);
}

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
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
	OM_COMMAND_CLASS (klass)->list = om_command_unstuff_list;
}

static void
om_command_unstuff_init (OmCommandUnstuff *)
{
}
