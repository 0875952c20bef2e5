/* Runs one archive operation through the archive object, as the window does,
 * for bench/run-archive-bench to time against the reference programs.
 *
 *   ombrix-bench [--backend NAME] list ARCHIVE
 *   ombrix-bench [--backend NAME] extract ARCHIVE DEST
 *   ombrix-bench [--backend NAME] add ARCHIVE FILE
 *
 * The archive is opened with om_archive_open, which lets the registry
 * choose the backend, unless --backend names one (libarchive, tar, zip,
 * 7z): then that class is created directly for the MIME type of the name.
 *
 * On success the result goes to standard output, and the time of the
 * operation alone, from its call to its finish, to standard error as the
 * line "operation-time-us N" (microseconds of the monotonic clock).
 */

#include <clocale>
#include <cstdio>
#include <string_view>
#include "om-archive.h"
#include "om-archive-libarchive.h"
#include "om-command-7z.h"
#include "om-command-tar.h"
#include "om-command-zip.h"
#include "om-init.h"

namespace {

struct Backend {
	std::string_view   name;
	GType            (*get_type) (void);
};

constexpr Backend backends[] = {
	{ "libarchive", om_archive_libarchive_get_type },
	{ "tar",        om_command_tar_get_type },
	{ "zip",        om_command_zip_get_type },
	{ "7z",         om_command_7z_get_type },
};

struct Operation {
	std::string_view  name;
	int               n_args;        /* after the operation's name */
	OmArchiveCaps     needed;
	const char       *counted;       /* what the printed count counts */
};

constexpr Operation operations[] = {
	{ "list",    1, OM_ARCHIVE_CAN_READ,  "entries" },
	{ "extract", 2, OM_ARCHIVE_CAN_READ,  "entries extracted" },
	{ "add",     2, OM_ARCHIVE_CAN_WRITE, "files added" },
};

constexpr char USAGE[] = "[--backend libarchive|tar|zip|7z] list ARCHIVE | extract ARCHIVE DEST | add ARCHIVE FILE";

struct Run {
	const Operation  *operation;
	GFile            *argument;  /* DEST or FILE */
	GList            *arguments; /* the same as a list: adding may read it after we return */
	GMainLoop        *loop;
	OmArchive        *archive;
	GError           *error;
	gint64            started;
	gint64            elapsed;   /* of the operation itself */
};

void
finish (Run    *run,
	GError *error)
{
	run->error = error;
	g_main_loop_quit (run->loop);
}

void
operation_ready (GObject      *source,
		 GAsyncResult *result,
		 gpointer      user_data)
{
	auto run = static_cast<Run *> (user_data);
	GError *error = nullptr;

	om_archive_operation_finish (OM_ARCHIVE (source), result, &error);
	run->elapsed = g_get_monotonic_time () - run->started;
	finish (run, error);
}

void
start_operation (Run *run)
{
	OmArchive *archive = run->archive;

	if (run->operation->needed == OM_ARCHIVE_CAN_WRITE && archive->read_only) {
		/* The add wrapper would refuse without calling back. */
		finish (run, g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, "the archive cannot be modified"));
		return;
	}

	run->started = g_get_monotonic_time ();
	if (run->operation->name == "list") {
		om_archive_list (archive, nullptr, nullptr, operation_ready, run);
	}
	else if (run->operation->name == "extract") {
		om_archive_extract (archive, nullptr, run->argument, nullptr,
				    FALSE, TRUE, FALSE, nullptr, nullptr,
				    operation_ready, run);
	}
	else {
		g_autoptr (GFile) base_dir = g_file_get_parent (run->argument);
		om_archive_add_files (archive, run->arguments, base_dir, nullptr,
				      FALSE, FALSE, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0, nullptr,
				      operation_ready, run);
	}
}

void
listing_ready (GObject      *source,
	       GAsyncResult *result,
	       gpointer      user_data)
{
	auto run = static_cast<Run *> (user_data);
	GError *error = nullptr;

	if (om_archive_operation_finish (OM_ARCHIVE (source), result, &error))
		start_operation (run);
	else
		finish (run, error);
}

/* The command backends extract, add and check links from the listing, so
 * the window always lists first; so do we, outside the measured time. */
void
archive_ready (Run *run)
{
	if (OM_IS_COMMAND (run->archive) && run->operation->name != "list")
		om_archive_list (run->archive, nullptr, nullptr, listing_ready, run);
	else
		start_operation (run);
}

void
archive_opened (GObject      *source,
		GAsyncResult *result,
		gpointer      user_data)
{
	auto run = static_cast<Run *> (user_data);
	GError *error = nullptr;

	run->archive = om_archive_open_finish (G_FILE (source), result, &error);
	if (run->archive == nullptr)
		finish (run, error);
	else
		archive_ready (run);
}

/* An archive object of the named backend for the type of the file name. */
OmArchive *
create_with_backend (GFile            *file,
		     const Backend    &backend,
		     const Operation  &operation,
		     GError          **error)
{
	const char *mime_type = _g_mime_type_get_from_filename (file);
	if (mime_type == nullptr) {
		g_set_error (error, OM_ERROR, OM_ERROR_UNSUPPORTED_FORMAT,
			     "no archive type for the name %s", g_file_peek_path (file));
		return nullptr;
	}

	auto archive = OM_ARCHIVE (g_object_new (backend.get_type (), "file", file, "mime-type", mime_type, nullptr));
	if (!om_archive_is_capable_of (archive, operation.needed)) {
		g_set_error (error, OM_ERROR, OM_ERROR_UNSUPPORTED_FORMAT,
			     "the %.*s backend cannot %.*s %s here", (int) backend.name.size (), backend.name.data (),
			     (int) operation.name.size (), operation.name.data (), mime_type);
		g_object_unref (archive);
		return nullptr;
	}
	return archive;
}

template <typename T, size_t N>
const T *
find_by_name (const T (&table)[N],
	      std::string_view name)
{
	for (const T &row : table) {
		if (row.name == name)
			return &row;
	}
	return nullptr;
}

} // namespace

int
main (int    argc,
      char **argv)
{
	/* As the program does: the process runner reads the commands' output
	 * in the locale's character set. */
	setlocale (LC_ALL, "");

	g_autofree char *backend_name = nullptr;
	const GOptionEntry entries[] = {
		{ "backend", 0, 0, G_OPTION_ARG_STRING, &backend_name, "Use this backend, not the registry's choice", "NAME" },
		{}  /* G_OPTION_ENTRY_NULL: C++ rejects its plain 0 for the enum field */
	};
	g_autoptr (GOptionContext) context = g_option_context_new (USAGE);
	g_option_context_add_main_entries (context, entries, nullptr);
	g_autoptr (GError) error = nullptr;
	if (!g_option_context_parse (context, &argc, &argv, &error)) {
		g_printerr ("ombrix-bench: %s\n", error->message);
		return 2;
	}

	const Operation *operation = (argc > 1) ? find_by_name (operations, argv[1]) : nullptr;
	const Backend *backend = (backend_name != nullptr) ? find_by_name (backends, backend_name) : nullptr;
	if (operation == nullptr || argc != operation->n_args + 2 || (backend_name != nullptr && backend == nullptr)) {
		g_printerr ("usage: ombrix-bench %s\n", USAGE);
		return 2;
	}

	initialize_data ();

	g_autoptr (GFile) file = g_file_new_for_commandline_arg (argv[2]);
	g_autoptr (GFile) argument = (argc > 3) ? g_file_new_for_commandline_arg (argv[3]) : nullptr;
	g_autoptr (GList) arguments = (argument != nullptr) ? g_list_prepend (nullptr, argument) : nullptr;
	g_autoptr (GMainLoop) loop = g_main_loop_new (nullptr, FALSE);
	Run run = { operation, argument, arguments, loop, nullptr, nullptr, 0, 0 };

	if (backend == nullptr) {
		om_archive_open (file, nullptr, archive_opened, &run);
		g_main_loop_run (loop);
	}
	else if ((run.archive = create_with_backend (file, *backend, *operation, &run.error)) != nullptr) {
		archive_ready (&run);
		g_main_loop_run (loop);
	}

	g_autoptr (OmArchive) archive = run.archive;
	error = run.error;
	if (error != nullptr) {
		g_printerr ("ombrix-bench: %s\n", error->message);
		return 1;
	}

	const int count = (operation->name == "list") ? (int) archive->files->len
						       : om_archive_progress_get_completed_files (archive);
	g_print ("%d %s\n", count, operation->counted);
	g_printerr ("operation-time-us %" G_GINT64_FORMAT "\n", run.elapsed);

	return 0;
}
