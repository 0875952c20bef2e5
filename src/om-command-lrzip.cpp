#include "om-command-lrzip.h"

#include <array>
#include <glib/gstdio.h>
#include "glib-utils.h"
#include "file-utils.h"
#include "listing-utils.h"

constexpr char LRZIP[] = "lrzip";
constexpr char SIZE_PREFIX[] = "Decompressed file size:";
constexpr char EXTENSION[] = ".lrz";
/* By OmCompression: very fast, fast, normal, maximum. */
constexpr std::array<const char *, 4> level_switches = { "-l", "-g", "-b", "-z" };

struct _OmCommandLrzip {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandLrzip, om_command_lrzip, OM_TYPE_COMMAND)

static const char *lrzip_mime_types[] = { "application/x-lrzip", nullptr };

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

static gboolean
om_command_lrzip_list (OmCommand *command)
{
	om_process_set_out_line_func (command->process, list__process_line, command);
	om_process_set_err_line_func (command->process, list__process_line, command);
	om_process_begin_command (command->process, LRZIP);
	om_process_add_arg (command->process, "-i");
	om_process_add_arg (command->process, command->filename);
	om_process_end_command (command->process);
	return TRUE;
}

static void
om_command_lrzip_add (OmCommand  *command,
		      const char *,
		      GList      *file_list,
		      const char *base_dir,
		      gboolean    ,
		      gboolean    )
{
	if (file_list == nullptr)
		return;

	om_process_begin_command (command->process, LRZIP);
	if (base_dir != nullptr)
		om_process_set_working_dir (command->process, base_dir);
	om_process_add_arg (command->process, level_switches[OM_ARCHIVE (command)->compression]);
	/* The output is the work copy of an existing archive when its
	 * content is being replaced. */
	om_process_add_arg (command->process, "-f");
	om_process_add_arg (command->process, "-o");
	om_process_add_arg (command->process, command->filename);
	om_process_add_arg (command->process, static_cast<const char *> (file_list->data));
	om_process_end_command (command->process);
}

static void
om_command_lrzip_extract (OmCommand  *command,
			  const char *,
			  GList      *,
			  const char *dest_dir,
			  gboolean    overwrite,
			  gboolean    ,
			  gboolean    )
{
	om_process_begin_command (command->process, LRZIP);
	om_process_add_arg (command->process, "-d");
	if (dest_dir != nullptr) {
		om_process_add_arg (command->process, "-O");
		om_process_add_arg (command->process, dest_dir);
	}
	if (overwrite)
		om_process_add_arg (command->process, "-f");
	om_process_add_arg (command->process, command->filename);
	om_process_end_command (command->process);
}

static const char **
om_command_lrzip_get_mime_types (OmArchive *)
{
	return lrzip_mime_types;
}

static OmArchiveCap
om_command_lrzip_get_capabilities (OmArchive  *,
				   const char *,
				   gboolean    check_command)
{
	if (!_g_program_is_available (LRZIP, check_command))
		return OM_ARCHIVE_CAN_DO_NOTHING;
	return (OmArchiveCap) OM_ARCHIVE_CAN_READ_WRITE;
}

static const char *
om_command_lrzip_get_packages (OmArchive  *,
			       const char *)
{
	return "lrzip";
}

static void
om_command_lrzip_class_init (OmCommandLrzipClass *klass)
{
	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_lrzip_get_mime_types;
	archive_class->get_capabilities = om_command_lrzip_get_capabilities;
	archive_class->get_packages = om_command_lrzip_get_packages;

	auto command_class = OM_COMMAND_CLASS (klass);
	command_class->list = om_command_lrzip_list;
	command_class->add = om_command_lrzip_add;
	command_class->extract = om_command_lrzip_extract;
}

static void
om_command_lrzip_init (OmCommandLrzip *self)
{
	auto archive = OM_ARCHIVE (self);
	archive->propAddCanUpdate = FALSE;
	archive->propAddCanReplace = FALSE;
	archive->propAddCanStoreFolders = FALSE;
	archive->propAddCanStoreLinks = FALSE;
	archive->propExtractCanAvoidOverwrite = TRUE;
	archive->propExtractCanSkipOlder = FALSE;
	archive->propExtractCanJunkPaths = FALSE;
	archive->propPassword = FALSE;
	archive->propTest = FALSE;
}
