#include "om-command-lrzip.h"

#include <cstring>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"
#include "om-command-description.h"

constexpr char SIZE_PREFIX[] = "Decompressed file size:";
constexpr char EXTENSION[] = ".lrz";

struct _OmCommandLrzip {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandLrzip, om_command_lrzip, OM_TYPE_COMMAND)

static const char *const kMimeTypes[] = { "application/x-lrzip", nullptr };

/* The name of the one file an existing archive holds. */
static char *
get_entry_name (OmCommand *comm)
{
	char *name = g_strdup (_g_path_get_basename (comm->filename));
	if (g_str_has_suffix (name, EXTENSION))
		name[strlen (name) - strlen (EXTENSION)] = '\0';
	return name;
}

/* "  Decompressed file size:           8893".  Versions differ in the
 * indentation and in the output they write it to: both are read, and the
 * one entry is added once. */
static void
list__process_line (char     *line,
		    gpointer  data)
{
	auto command = OM_COMMAND (data);
	auto archive = OM_ARCHIVE (data);
	g_return_if_fail (line != nullptr);

	const char *text = _g_str_eat_spaces (line);
	if (!g_str_has_prefix (text, SIZE_PREFIX) || archive->files->len > 0)
		return;
	const char *size = _g_str_get_last_field (text, 4);
	if (size == nullptr)
		return;

	FileData *fdata = file_data_new ();
	fdata->size = (goffset) g_ascii_strtoull (size, nullptr, 10);
	GStatBuf buf;
	fdata->modified = (g_stat (command->filename, &buf) == 0) ? buf.st_mtime : time (nullptr);

	g_autofree char *name = get_entry_name (command);
	add_listed_file (archive, fdata, name, FALSE);
}

/* One compressed file.  The output of adding is the work copy of an
 * existing archive when its content is being replaced, hence "-f". */
static constexpr OmCommandDescription kDescription = {
	.programs = { "lrzip" },
	.packages = "lrzip",
	.mime_types = kMimeTypes,
	.capabilities = OM_ARCHIVE_CAN_DO_NOTHING,
	.features = {
		.add_can_store_folders = false,
		.extract_can_avoid_overwrite = true,
	},
	.list = { "-i", "{archive}" },
	.list_out_line = list__process_line,
	.list_err_line = list__process_line,
	.add = { "{level}", "-f", "-o{archive}", "{names}" },
	.extract = { "-d", "-O", "{dest}", "{overwrite}", "{archive}" },
	.overwrite = "-f",
	.levels = { "-l", "-g", "-b", "-z" },
	.end_of_options = "--",
};

static decltype (OmCommandClass::add) description_add = nullptr;

/* The archive holds one file: lrzip would replace it with a second one,
 * and refuses two at once with a message of its own. */
static void
om_command_lrzip_add (OmCommand  *comm,
		      const char *from_file,
		      GList      *file_list,
		      const char *base_dir,
		      gboolean    update,
		      gboolean    follow_links)
{
	if (file_list == nullptr)
		return;
	g_autofree char *entry_name = comm->creating_archive ? nullptr : get_entry_name (comm);
	if (om_command_refuse_second_file (comm, file_list, entry_name))
		return;
	description_add (comm, from_file, file_list, base_dir, update, follow_links);
}

static void
om_command_lrzip_class_init (OmCommandLrzipClass *klass)
{
	auto command_class = OM_COMMAND_CLASS (klass);
	om_command_class_set_description (command_class, &kDescription);
	description_add = command_class->add;
	command_class->add = om_command_lrzip_add;
}

static void
om_command_lrzip_init (OmCommandLrzip *)
{
}
