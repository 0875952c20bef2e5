#include "om-command-lrzip.h"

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

	g_autofree char *name = g_strdup (_g_path_get_basename (command->filename));
	if (g_str_has_suffix (name, EXTENSION))
		name[strlen (name) - strlen (EXTENSION)] = '\0';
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

static void
om_command_lrzip_class_init (OmCommandLrzipClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_lrzip_init (OmCommandLrzip *)
{
}
