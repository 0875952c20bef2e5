/* Runs one archive operation through the archive object, as the window does,
 * for bench/run-archive-bench to time against bsdtar.
 *
 *   ombrix-bench list ARCHIVE
 *   ombrix-bench extract ARCHIVE DEST
 *   ombrix-bench add ARCHIVE FILE
 */

#include <cstdio>
#include <string_view>
#include "om-archive.h"
#include "om-init.h"

namespace {

struct Run {
	std::string_view  operation;
	GFile            *argument;  /* DEST or FILE */
	GList            *arguments; /* the same as a list: adding may read it after we return */
	GMainLoop        *loop;
	OmArchive        *archive;
	GError           *error;
};

void
operation_ready (GObject      *source,
		 GAsyncResult *result,
		 gpointer      user_data)
{
	auto run = static_cast<Run *> (user_data);

	om_archive_operation_finish (OM_ARCHIVE (source), result, &run->error);
	g_main_loop_quit (run->loop);
}

void
archive_opened (GObject      *source,
		GAsyncResult *result,
		gpointer      user_data)
{
	auto run = static_cast<Run *> (user_data);

	run->archive = om_archive_open_finish (G_FILE (source), result, &run->error);
	if (run->archive == nullptr) {
		g_main_loop_quit (run->loop);
		return;
	}

	if (run->operation == "list") {
		om_archive_list (run->archive, nullptr, nullptr, operation_ready, run);
	}
	else if (run->operation == "extract") {
		om_archive_extract (run->archive, nullptr, run->argument, nullptr,
				    FALSE, TRUE, FALSE, nullptr, nullptr,
				    operation_ready, run);
	}
	else if (run->archive->read_only) {
		/* The add wrapper would refuse without calling back. */
		run->error = g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, "the archive cannot be modified");
		g_main_loop_quit (run->loop);
	}
	else {
		g_autoptr (GFile) base_dir = g_file_get_parent (run->argument);
		om_archive_add_files (run->archive, run->arguments, base_dir, nullptr,
				      FALSE, FALSE, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0, nullptr,
				      operation_ready, run);
	}
}

} // namespace

int
main (int    argc,
      char **argv)
{
	const std::string_view operation = (argc > 1) ? argv[1] : "";
	const int n_args = (operation == "list") ? 3 : 4;
	if ((operation != "list" && operation != "extract" && operation != "add") || argc != n_args) {
		g_printerr ("usage: ombrix-bench list ARCHIVE\n"
			    "       ombrix-bench extract ARCHIVE DEST\n"
			    "       ombrix-bench add ARCHIVE FILE\n");
		return 2;
	}

	initialize_data ();

	g_autoptr (GFile) file = g_file_new_for_commandline_arg (argv[2]);
	g_autoptr (GFile) argument = (argc > 3) ? g_file_new_for_commandline_arg (argv[3]) : nullptr;
	g_autoptr (GList) arguments = (argument != nullptr) ? g_list_prepend (nullptr, argument) : nullptr;
	g_autoptr (GMainLoop) loop = g_main_loop_new (nullptr, FALSE);
	Run run = { operation, argument, arguments, loop, nullptr, nullptr };

	om_archive_open (file, nullptr, archive_opened, &run);
	g_main_loop_run (loop);

	g_autoptr (OmArchive) archive = run.archive;
	g_autoptr (GError) error = run.error;
	if (error != nullptr) {
		g_printerr ("ombrix-bench: %s\n", error->message);
		return 1;
	}

	if (operation == "list")
		g_print ("%u entries\n", archive->files->len);
	else if (operation == "extract")
		g_print ("%d entries extracted\n", om_archive_progress_get_completed_files (archive));
	else
		g_print ("%d files added\n", om_archive_progress_get_completed_files (archive));

	return 0;
}
