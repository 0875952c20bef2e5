#include "om-command-cfile.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <memory>
#include <string>
#include "file-utils.h"
#include "glib-utils.h"
#include "om-command-description.h"

/* A command line with placeholders, program first, ended by nullptr. */
using CommandTemplate = std::array<const char *, 7>;

constexpr char ARG_IN[] = "%in";          /* the file to compress, in the work folder */
constexpr char ARG_OUT[] = "%out";        /* the compressed result */
constexpr char ARG_WORK[] = "%work";      /* the compressed copy in the work folder */
constexpr char ARG_UNCOMP[] = "%uncomp";  /* what decompressing it gives */

struct CFileType {
	OmCommandType    type;
	const char      *writer;                 /* writing needs it */
	std::array<const char *, 2> readers;     /* reading needs one of them */
	const char      *suffix;                 /* that the compressor appends */
	CommandTemplate  compress;
	CommandTemplate  decompress;
	CommandTemplate  fallback_decompress;    /* when decompress[0] is not on the PATH */
};

constexpr std::array<CFileType, 10> cfile_types = {{
	{ { "application/x-gzip", "gzip" }, "gzip", { "gzip" }, ".gz",
	  { "gzip", "--", ARG_IN },
	  { "gzip", "-f", "-d", "-n", ARG_WORK }, {} },
	{ { "application/x-bzip", "bzip2" }, "bzip2", { "bzip2" }, ".bz2",
	  { "bzip2", "--", ARG_IN },
	  { "bzip2", "-f", "-d", ARG_WORK }, {} },
	{ { "application/x-compress", "ncompress" }, "compress", { "gzip", "uncompress" }, ".Z",
	  { "compress", "-f", ARG_IN },
	  { "gzip", "-d", "-n", "-f", ARG_WORK },
	  { "uncompress", "-f", ARG_WORK } },
	{ { "application/x-lz4", "lz4" }, "lz4", { "lz4" }, ".lz4",
	  { "lz4", "-f", "-z", ARG_IN, ARG_OUT },
	  { "lz4", "-f", "-d", ARG_WORK, ARG_UNCOMP }, {} },
	{ { "application/x-lzip", "lzip" }, "lzip", { "lzip" }, ".lz",
	  { "lzip", "--", ARG_IN },
	  { "lzip", "-f", "-d", ARG_WORK }, {} },
	{ { "application/x-lzma", "lzma" }, "lzma", { "lzma" }, ".lzma",
	  { "lzma", "--", ARG_IN },
	  { "lzma", "-f", "-d", ARG_WORK }, {} },
	{ { "application/x-lzop", "lzop" }, "lzop", { "lzop" }, ".lzo",
	  { "lzop", "-fU", "--no-stdin", "--", ARG_IN },
	  { "lzop", "-d", "-fU", "--no-stdin", ARG_WORK }, {} },
	{ { "application/x-rzip", "rzip" }, "rzip", { "rzip" }, ".rz",
	  { "rzip", ARG_IN },
	  { "rzip", "-f", "-d", ARG_WORK }, {} },
	{ { "application/x-xz", "xz" }, "xz", { "xz" }, ".xz",
	  { "xz", "-T0", "--", ARG_IN },
	  { "xz", "-f", "-d", ARG_WORK }, {} },
	{ { "application/zstd", "zstd" }, "zstd", { "zstd" }, ".zst",
	  { "zstd", "-q", "-T0", "--rm", "--", ARG_IN },
	  { "zstd", "-q", "-f", "-d", "--rm", ARG_WORK }, {} },
}};

constexpr OmCommandTypeTable kTypes = om_command_type_table (cfile_types);

constexpr char GZIP_MIME_TYPE[] = "application/x-gzip";
constexpr char GZIP_PROGRAM[] = "gzip";
/* Exit status 2 of gzip is a warning, for example trailing garbage after
 * the compressed data. */
constexpr int GZIP_WARNING_STATUS = 2;

/* The working name in the work folder: fixed and with the suffix the
 * decompressor expects, so that it works whatever the archive is called
 * (no extension, a name beginning with "-", ...). */
constexpr char WORK_NAME[] = "archive";

/* The gzip header: magic, method, flags, mtime, extra flags, system; then,
 * when the flags say so, the stored name ended by a zero byte. */
constexpr gsize GZIP_HEADER_SIZE = 10;
constexpr guchar GZIP_MAGIC[] = { 0x1f, 0x8b };
constexpr gsize GZIP_FLAGS_OFFSET = 3;
constexpr guchar GZIP_FLAG_EXTRA = 4;
constexpr guchar GZIP_FLAG_NAME = 8;
/* Longer than any file name: a header without the zero byte is not read
 * to its end. */
constexpr gsize MAX_STORED_NAME = 4096;

struct _OmCommandCFile {
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmCommandCFile, om_command_cfile, OM_TYPE_COMMAND)

static const CFileType *
find_type (const char *mime_type)
{
	return reinterpret_cast<const CFileType *> (om_command_type_table_find (kTypes, mime_type));
}

static bool
program_in_path (const char *program)
{
	g_autofree char *path = g_find_program_in_path (program);
	return path != nullptr;
}

/* Names */

/* The last component of name when it can be a file of its own in the
 * destination: never a path, never "." or "..". */
static char *
usable_name (const char *name)
{
	if (name == nullptr)
		return nullptr;
	const char *base = _g_path_get_basename (name);
	if (base == nullptr || *base == '\0' || strcmp (base, ".") == 0 || strcmp (base, "..") == 0)
		return nullptr;
	return g_strdup (base);
}

struct FileCloser {
	void operator() (FILE *file) const { fclose (file); }
};

/* The name gzip stored in the header of archive, when it stored one and
 * no extra field comes before it; only its last component. */
static char *
get_uncompressed_name_from_archive (OmCommand  *comm,
				    const char *archive)
{
	if (!_g_mime_type_matches (OM_ARCHIVE (comm)->mime_type, GZIP_MIME_TYPE))
		return nullptr;

	std::unique_ptr<FILE, FileCloser> file (g_fopen (archive, "rb"));
	if (file == nullptr)
		return nullptr;

	guchar header[GZIP_HEADER_SIZE];
	if (fread (header, 1, sizeof header, file.get ()) != sizeof header
	    || memcmp (header, GZIP_MAGIC, sizeof GZIP_MAGIC) != 0)
	{
		return nullptr;
	}
	const guchar flags = header[GZIP_FLAGS_OFFSET];
	if ((flags & GZIP_FLAG_NAME) == 0 || (flags & GZIP_FLAG_EXTRA) != 0)
		return nullptr;

	std::string name;
	for (;;) {
		const int c = getc (file.get ());
		if (c == EOF || name.size () >= MAX_STORED_NAME)
			return nullptr;
		if (c == '\0')
			break;
		name += static_cast<char> (c);
	}
	return usable_name (name.c_str ());
}

/* The name of the one entry: the stored gzip name, else the archive's name
 * without its last extension; NULL when neither makes a file name. */
static char *
get_entry_name (OmCommand *comm)
{
	char *name = get_uncompressed_name_from_archive (comm, comm->filename);
	if (name != nullptr)
		return name;
	g_autofree char *without_extension = _g_path_remove_first_extension (comm->filename);
	return usable_name (without_extension);
}

/* Commands */

/* A step that could not be prepared fails the operation before anything
 * runs, so that the following ones cannot report a success. */
static void
queue_failure (OmCommand  *comm,
	       const char *message)
{
	om_process_refuse (comm->process, g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, message));
}

/* A new private folder inside parent_folder, or a queued failure. */
static char *
make_work_dir (OmCommand  *comm,
	       const char *parent_folder)
{
	char *work_dir = _g_path_get_temp_work_dir (parent_folder);
	if (work_dir == nullptr)
		queue_failure (comm, _("Could not create a temporary folder"));
	return work_dir;
}

static void
queue_copy (OmCommand  *comm,
	    const char *working_dir,
	    const char *source,
	    const char *destination)
{
	om_process_begin_command (comm->process, "cp");
	if (working_dir != nullptr)
		om_process_set_working_dir (comm->process, working_dir);
	om_process_add_arg (comm->process, "-f");
	om_process_add_arg (comm->process, "--");
	om_process_add_arg (comm->process, source);
	om_process_add_arg (comm->process, destination);
	om_process_end_command (comm->process);
}

static void
queue_remove_work_dir (OmCommand  *comm,
		       const char *work_dir)
{
	om_process_begin_command (comm->process, "rm");
	om_process_set_working_dir (comm->process, g_get_tmp_dir ());
	om_process_set_sticky (comm->process, TRUE);
	om_process_add_arg (comm->process, "-rf");
	om_process_add_arg (comm->process, "--");
	om_process_add_arg (comm->process, work_dir);
	om_process_end_command (comm->process);
}

struct Placeholder {
	const char *name;
	const char *value;
};

static void
queue_template (OmCommand                  *comm,
		const CommandTemplate      &command,
		const char                 *working_dir,
		std::array<Placeholder, 2>  values)
{
	OmProcess *process = comm->process;
	om_process_begin_command (process, command[0]);
	om_process_set_working_dir (process, working_dir);
	if (strcmp (command[0], GZIP_PROGRAM) == 0)
		om_process_add_warning_status (process, GZIP_WARNING_STATUS);
	for (gsize i = 1; i < command.size () && command[i] != nullptr; i++) {
		const char *arg = command[i];
		for (const auto &value : values) {
			if (strcmp (arg, value.name) == 0)
				arg = value.value;
		}
		om_process_add_arg (process, arg);
	}
	om_process_end_command (process);
}

/* Listing */

static void
add_entry (OmCommand  *comm,
	   const char *name,
	   goffset     size)
{
	g_autoptr (GFile) file = g_file_new_for_path (comm->filename);
	FileData *fdata = file_data_new ();
	file_data_set_path (fdata, name, FALSE);
	fdata->size = size;
	fdata->modified = _g_file_get_file_mtime (file);
	om_archive_add_file (OM_ARCHIVE (comm), fdata);
}

static goffset
compressed_size (OmCommand *comm)
{
	g_autoptr (GFile) file = g_file_new_for_path (comm->filename);
	return _g_file_get_file_size (file);
}

/* The one line of "gzip -l -q": compressed size, uncompressed size, ratio
 * and name. */
static void
list__process_line (char     *line,
		    gpointer  data)
{
	auto comm = OM_COMMAND (data);
	if (OM_ARCHIVE (comm)->files->len > 0)
		return;

	g_auto (GStrv) fields = _g_str_split_line (line, 2);
	if (fields == nullptr || fields[0] == nullptr || fields[1] == nullptr)
		return;

	goffset size = 0;
	if (strcmp (fields[1], "-1") != 0)
		size = (goffset) g_ascii_strtoull (fields[1], nullptr, 10);
	if (size == 0)
		size = compressed_size (comm);

	g_autofree char *name = get_entry_name (comm);
	if (name != nullptr)
		add_entry (comm, name, size);
}

static gboolean
om_command_cfile_list (OmCommand *comm)
{
	if (_g_mime_type_matches (OM_ARCHIVE (comm)->mime_type, GZIP_MIME_TYPE)) {
		om_process_set_out_line_func (comm->process, list__process_line, comm);
		om_process_begin_command (comm->process, GZIP_PROGRAM);
		om_process_add_arg (comm->process, "-l");
		om_process_add_arg (comm->process, "-q");
		om_process_add_arg (comm->process, "--");
		om_process_add_arg (comm->process, comm->filename);
		om_process_end_command (comm->process);
		return TRUE;
	}

	/* The other formats do not record the size: the compressed one is
	 * shown. */
	g_autofree char *name = get_entry_name (comm);
	if (name != nullptr)
		add_entry (comm, name, compressed_size (comm));
	return FALSE;
}

/* Adding, extracting */

/* The archive holds one file: the first one given replaces its content.
 * The copy keeps the file's name, which gzip and lzop store. */
static void
om_command_cfile_add (OmCommand  *comm,
		      const char *,
		      GList      *file_list,
		      const char *base_dir,
		      gboolean    ,
		      gboolean    )
{
	if (file_list == nullptr)
		return;

	/* One file only: a second one would replace the first. */
	const char *path = static_cast<const char *> (file_list->data);
	g_autofree char *entry_name = comm->creating_archive ? nullptr : get_entry_name (comm);
	if (om_command_refuse_second_file (comm, file_list, entry_name))
		return;

	const char *mime_type = OM_ARCHIVE (comm)->mime_type;
	const CFileType *type = find_type (mime_type);
	if (type == nullptr) {
		g_warning ("Unhandled mime type: '%s'", mime_type);
		return;
	}

	/* Beside the archive being written, on the same file system. */
	g_autofree char *archive_folder = _g_path_remove_level (comm->filename);
	g_autofree char *work_dir = make_work_dir (comm, archive_folder);
	if (work_dir == nullptr)
		return;

	const char *base_name = _g_path_get_basename (path);
	g_autofree char *copy = g_build_filename (work_dir, base_name, nullptr);
	queue_copy (comm, base_dir, path, copy);

	/* Not every compressor knows "--". */
	g_autofree char *input = (base_name[0] == '-') ? g_strconcat ("./", base_name, nullptr) : g_strdup (base_name);
	g_autofree char *result = g_strconcat (input, type->suffix, nullptr);
	queue_template (comm, type->compress, work_dir, {{ { ARG_IN, input }, { ARG_OUT, result } }});

	queue_copy (comm, work_dir, result, comm->filename);
	queue_remove_work_dir (comm, work_dir);
}

/* Options and names do not matter: there is one entry. */
static void
om_command_cfile_extract (OmCommand  *comm,
			  const char *,
			  GList      *,
			  const char *dest_dir,
			  gboolean    ,
			  gboolean    ,
			  gboolean    )
{
	const char *mime_type = OM_ARCHIVE (comm)->mime_type;
	const CFileType *type = find_type (mime_type);
	g_autofree char *entry_name = get_entry_name (comm);
	if (type == nullptr || entry_name == nullptr || dest_dir == nullptr)
		return;

	/* Inside the destination, on its file system. */
	g_autofree char *work_dir = make_work_dir (comm, dest_dir);
	if (work_dir == nullptr)
		return;

	g_autofree char *work_name = g_strconcat (WORK_NAME, type->suffix, nullptr);
	g_autofree char *working_copy = g_build_filename (work_dir, work_name, nullptr);
	g_autofree char *uncompressed = g_build_filename (work_dir, WORK_NAME, nullptr);
	queue_copy (comm, nullptr, comm->filename, working_copy);

	const bool fallback = type->fallback_decompress[0] != nullptr && !program_in_path (type->decompress[0]);
	queue_template (comm, fallback ? type->fallback_decompress : type->decompress, work_dir,
			{{ { ARG_WORK, working_copy }, { ARG_UNCOMP, uncompressed } }});

	g_autofree char *destination = g_build_filename (dest_dir, entry_name, nullptr);
	queue_copy (comm, nullptr, uncompressed, destination);
	queue_remove_work_dir (comm, work_dir);
}

/* Nothing is removed from a single compressed file; renaming replaces its
 * content instead. */
static void
om_command_cfile_delete (OmCommand  *,
			 const char *,
			 GList      *)
{
}

/* OmArchive slots: by the type's programs */

/* Never OM_ARCHIVE_CAN_STORE_MANY_FILES. */
static OmArchiveCap
om_command_cfile_get_capabilities (OmArchive  *,
				   const char *mime_type,
				   gboolean    check_command)
{
	const CFileType *type = find_type (mime_type);
	if (type == nullptr)
		return OM_ARCHIVE_CAN_DO_NOTHING;

	int capabilities = OM_ARCHIVE_CAN_DO_NOTHING;
	if (_g_program_is_available (type->writer, check_command))
		capabilities |= OM_ARCHIVE_CAN_WRITE;
	for (const char *reader : type->readers) {
		if (reader != nullptr && _g_program_is_available (reader, check_command))
			capabilities |= OM_ARCHIVE_CAN_READ;
	}
	return (OmArchiveCap) capabilities;
}

/* The types and what the archive object may ask; the commands are the
 * type's own steps.  The first of the programs lists the gzip type. */
constexpr OmCommandDescription kDescription = {
	.programs = { GZIP_PROGRAM },
	.types = kTypes,
	.capabilities = OM_ARCHIVE_CAN_DO_NOTHING,
	.features = {
		.add_can_update = true,
		.add_can_replace = true,
		.add_can_store_folders = false,
	},
};

/* GObject */

static void
om_command_cfile_class_init (OmCommandCFileClass *klass)
{
	auto command_class = OM_COMMAND_CLASS (klass);
	om_command_class_set_description (command_class, &kDescription);
	command_class->list = om_command_cfile_list;
	command_class->add = om_command_cfile_add;
	command_class->delete_files = om_command_cfile_delete;
	command_class->extract = om_command_cfile_extract;

	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_capabilities = om_command_cfile_get_capabilities;
}

static void
om_command_cfile_init (OmCommandCFile *)
{
}
