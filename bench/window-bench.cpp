/* Opens an archive in a main window and browses it, for
 * bench/run-window-bench to time against the reference listing.
 *
 *   window-bench ARCHIVE
 *
 * Runs on the display and session bus it is given (the script starts a
 * private Xvfb and bus), with an application of its own that never forwards
 * to a running program.  The window is shown first, as the program does,
 * then, with g_get_monotonic_time:
 *
 *   - from om_window_archive_open until "archive-loaded" (loaded), until the
 *     listing has completed and the list holds the root folder (root-filled),
 *     and until the list has drawn itself with it (root-drawn);
 *   - entering the folder that holds the most files directly, with
 *     om_window_go_to_location, until the list holds that folder
 *     (enter-filled) and has drawn it (enter-drawn);
 *   - going back to the root, with om_window_go_back, the same
 *     (back-filled, back-drawn).
 *
 * On success it prints one line to standard output, the times in
 * microseconds, then the counts, with the folder last:
 *
 *   window-times-us loaded N root-filled N root-drawn N enter-filled N
 *   enter-drawn N back-filled N back-drawn N entries N root-rows N
 *   folder-rows N folder PATH
 *
 * (all on one line).  A failure is reported on standard error with exit
 * status 1.
 */

#include <clocale>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <gtk/gtk.h>
#include "om-init.h"
#include "om-window-private.h"
#include "om-window.h"

namespace {

/* Generous: the listing of a large archive on a busy machine. */
constexpr guint STEP_TIME_LIMIT_S = 300;

struct Bench {
	OmWindow *window;
	gboolean  loaded;
	gboolean  load_success;
	gint64    loaded_at;
	guint     draws;       /* of the entry list */
	gint64    drawn_at;    /* end of the last one */
};

/* Runs the main loop until done, or fails after the time limit. */
bool
run_until (const char                  *what,
	   const std::function<bool ()> &done)
{
	gboolean timed_out = FALSE;
	const guint timeout_id = g_timeout_add_seconds (STEP_TIME_LIMIT_S, +[] (gpointer data) -> gboolean {
		*static_cast<gboolean *> (data) = TRUE;
		return G_SOURCE_REMOVE;
	}, &timed_out);

	while (!done () && !timed_out)
		g_main_context_iteration (nullptr, TRUE);

	if (timed_out) {
		g_printerr ("window-bench: no %s after %u s\n", what, STEP_TIME_LIMIT_S);
		return false;
	}
	g_source_remove (timeout_id);
	return true;
}

/* The time at which the entry list has next drawn itself. */
bool
wait_for_draw (Bench      *bench,
	       const char *what,
	       gint64     *drawn_at)
{
	const guint draws = bench->draws;
	if (!run_until (what, [bench, draws] { return bench->draws > draws; }))
		return false;
	*drawn_at = bench->drawn_at;
	return true;
}

/* Nothing left to do: no pending events, no progress dialog about to be
 * shown or hidden, no operation running. */
bool
settle (Bench *bench)
{
	OmWindowPrivate *priv = bench->window->priv;
	if (!run_until ("quiet window", [priv] {
		return (priv->activity_ref == 0) && (priv->progress_timeout == 0) && (priv->hide_progress_timeout == 0);
	}))
		return false;
	while (g_main_context_iteration (nullptr, FALSE))
		;
	return true;
}

int
n_rows (OmWindow *window)
{
	return gtk_tree_model_iter_n_children (GTK_TREE_MODEL (om_window_get_list_store (window)), nullptr);
}

/* The folder below the root, with trailing "/", that holds the most files
 * directly; the first in archive order on a tie. */
std::string
busiest_folder (OmArchive *archive)
{
	std::unordered_map<std::string, int> n_files;
	std::string best;
	int best_count = 0;
	for (guint i = 0; i < archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
		if (file_data_is_dir (fdata))
			continue;
		std::string folder = fdata->path;
		if (!folder.ends_with ('/'))
			folder += '/';
		if (folder == "/")
			continue;
		const int count = ++n_files[folder];
		if (count > best_count) {
			best = folder;
			best_count = count;
		}
	}
	return best;
}

} // namespace

int
main (int    argc,
      char **argv)
{
	setlocale (LC_ALL, "");

	if (argc != 2) {
		g_printerr ("usage: window-bench ARCHIVE\n");
		return 2;
	}

	g_autoptr (GtkApplication) application = gtk_application_new ("org.tenvo.Ombrix.Bench.Window", G_APPLICATION_NON_UNIQUE);
	g_autoptr (GError) error = nullptr;
	if (!g_application_register (G_APPLICATION (application), nullptr, &error)) {
		g_printerr ("window-bench: %s\n", error->message);
		return 1;
	}
	initialize_data ();

	Bench bench = {};
	bench.window = OM_WINDOW (om_window_new ());
	OmWindow *window = bench.window;
	OmWindowPrivate *priv = window->priv;
	g_signal_connect_after (priv->list_view, "draw", G_CALLBACK (+[] (GtkWidget *, cairo_t *, gpointer data) -> gboolean {
		auto bench = static_cast<Bench *> (data);
		bench->draws++;
		bench->drawn_at = g_get_monotonic_time ();
		return FALSE;
	}), &bench);
	g_signal_connect (window, "archive-loaded", G_CALLBACK (+[] (OmWindow *, gboolean success, gpointer data) {
		auto bench = static_cast<Bench *> (data);
		bench->loaded = TRUE;
		bench->load_success = success;
		bench->loaded_at = g_get_monotonic_time ();
	}), &bench);

	/* As the program does with a file on its command line. */
	gtk_widget_show (GTK_WIDGET (window));
	if (!run_until ("mapped window", [window] { return gtk_widget_get_mapped (GTK_WIDGET (window)); }) || !settle (&bench))
		return 1;

	g_autoptr (GFile) file = g_file_new_for_commandline_arg (argv[1]);
	const gint64 open_started = g_get_monotonic_time ();
	om_window_archive_open (window, file, GTK_WINDOW (window));
	if (!run_until ("listing", [&bench, priv] {
		return (bench.loaded && !bench.load_success) || (priv->archive_present && (priv->activity_ref == 0));
	}))
		return 1;
	const gint64 root_filled = g_get_monotonic_time ();
	if (!priv->archive_present) {
		g_printerr ("window-bench: %s could not be opened or listed\n", argv[1]);
		return 1;
	}
	const int root_rows = n_rows (window);
	gint64 root_drawn = 0;
	if (!wait_for_draw (&bench, "drawing of the root folder", &root_drawn) || !settle (&bench))
		return 1;

	const std::string folder = busiest_folder (window->archive);
	if (folder.empty () || (root_rows == 0)) {
		g_printerr ("window-bench: %s shows nothing to browse\n", argv[1]);
		return 1;
	}

	const gint64 enter_started = g_get_monotonic_time ();
	om_window_go_to_location (window, folder.c_str (), FALSE);
	const gint64 enter_filled = g_get_monotonic_time ();
	const int folder_rows = n_rows (window);
	gint64 enter_drawn = 0;
	if (!wait_for_draw (&bench, "drawing of the folder", &enter_drawn) || !settle (&bench))
		return 1;
	if (folder != om_window_get_current_location (window)) {
		g_printerr ("window-bench: went to %s instead of %s\n", om_window_get_current_location (window), folder.c_str ());
		return 1;
	}

	const gint64 back_started = g_get_monotonic_time ();
	om_window_go_back (window);
	const gint64 back_filled = g_get_monotonic_time ();
	gint64 back_drawn = 0;
	if (!wait_for_draw (&bench, "drawing of the root folder again", &back_drawn))
		return 1;
	if ((g_strcmp0 (om_window_get_current_location (window), "/") != 0) || (n_rows (window) != root_rows)) {
		g_printerr ("window-bench: going back did not show the root folder again\n");
		return 1;
	}

	g_print ("window-times-us loaded %" G_GINT64_FORMAT " root-filled %" G_GINT64_FORMAT " root-drawn %" G_GINT64_FORMAT
		 " enter-filled %" G_GINT64_FORMAT " enter-drawn %" G_GINT64_FORMAT
		 " back-filled %" G_GINT64_FORMAT " back-drawn %" G_GINT64_FORMAT
		 " entries %u root-rows %d folder-rows %d folder %s\n",
		 bench.loaded_at - open_started, root_filled - open_started, root_drawn - open_started,
		 enter_filled - enter_started, enter_drawn - enter_started,
		 back_filled - back_started, back_drawn - back_started,
		 window->archive->files->len, root_rows, folder_rows, folder.c_str ());

	gtk_widget_destroy (GTK_WIDGET (window));
	while (g_main_context_iteration (nullptr, FALSE))
		;
	return 0;
}
