/* A GTK module that bench/run-program-bench loads into the installed
 * program (GTK_MODULES=/path/libombrix-window-probe.so) to learn from
 * outside when the main window shows a folder and when the program is idle
 * again.  The program itself knows nothing of it.
 *
 * Read from the environment:
 *
 *   OMBRIX_PROBE_REPORT       file that receives the report (required)
 *   OMBRIX_PROBE_ROOT_ROWS    rows of the file list once the archive's root
 *                             folder is shown (required)
 *   OMBRIX_PROBE_FOLDER_ROWS  if set, the first row of the root is then
 *                             activated, as a double click does, and the
 *                             folder it enters is shown once the list holds
 *                             this many rows
 *   OMBRIX_PROBE_LIMIT_S      longest wait for idleness (default 600)
 *
 * "Shown" is the end of the first drawing of the file list (the GtkTreeView
 * that the window's UI file calls list_view) that holds the expected number
 * of rows.  "Idle" is the start of the first 100 ms in which the process
 * used less than 10 ms of processor time, counted from when the main loop
 * first ran an idle source of low priority after the showing: the tree
 * view's own row validation and anything else queued at a higher priority
 * has run by then, and worker threads still busy show up in the processor
 * time.  The report is one line, times in microseconds:
 *
 *   root-shown T root-idle D root-busy-cpu C [enter-shown D enter-idle D enter-busy-cpu C]
 *
 * where root-shown is g_get_monotonic_time () (CLOCK_MONOTONIC, which the
 * script compares with its own clock at the start of the process),
 * enter-shown counts from the activation, the idle times count from the
 * showing and the busy times are the processor time of the whole process
 * from the showing to idleness (-1 when the limit was reached first).  Then
 * the process ends at once with status 0: what comes after is not measured,
 * and a window with a million rows takes long to tear down.
 */

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <gtk/gtk.h>

namespace {

constexpr guint QUIET_WINDOW_MS = 100;
constexpr gint64 QUIET_CPU_US = 10000;

enum class Stage { WAIT_ROOT, SETTLE_ROOT, WAIT_FOLDER, SETTLE_FOLDER, DONE };

struct Probe {
	std::string  report_path;
	int          root_rows = 0;
	int          folder_rows = -1;
	gint64       limit_us = 600 * G_USEC_PER_SEC;
	Stage        stage = Stage::WAIT_ROOT;
	GtkTreeView *list_view = nullptr;
	gint64       shown_at = 0;
	gint64       shown_cpu = 0;
	gint64       window_at = 0;   /* start of the current quiet window */
	gint64       window_cpu = 0;
	gint64       enter_started = 0;
	std::string  report;
};

Probe probe;

gint64
process_cpu_us ()
{
	timespec now = {};
	clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
	return (gint64) now.tv_sec * G_USEC_PER_SEC + now.tv_nsec / 1000;
}

int
list_rows ()
{
	GtkTreeModel *model = gtk_tree_view_get_model (probe.list_view);
	return (model != nullptr) ? gtk_tree_model_iter_n_children (model, nullptr) : 0;
}

void
finish ()
{
	probe.stage = Stage::DONE;
	FILE *stream = fopen (probe.report_path.c_str (), "w");
	if (stream != nullptr) {
		fprintf (stream, "%s\n", probe.report.c_str ());
		fclose (stream);
	}
	_exit ((stream != nullptr) ? 0 : 3);
}

void
enter_first_row ()
{
	probe.stage = Stage::WAIT_FOLDER;
	g_autoptr (GtkTreePath) first = gtk_tree_path_new_first ();
	probe.enter_started = g_get_monotonic_time ();
	gtk_tree_view_row_activated (probe.list_view, first, gtk_tree_view_get_column (probe.list_view, 0));
}

void
settled (gint64 idle_at,
	 gint64 busy_cpu)
{
	const char *prefix = (probe.stage == Stage::SETTLE_ROOT) ? "root" : "enter";
	probe.report += " " + std::string (prefix) + "-idle " + std::to_string (idle_at - probe.shown_at)
		+ " " + prefix + "-busy-cpu " + std::to_string (busy_cpu);
	if ((probe.stage == Stage::SETTLE_ROOT) && (probe.folder_rows >= 0))
		enter_first_row ();
	else
		finish ();
}

gboolean
quiet_window_cb (gpointer)
{
	const gint64 now = g_get_monotonic_time ();
	const gint64 cpu = process_cpu_us ();
	if (cpu - probe.window_cpu < QUIET_CPU_US) {
		settled (probe.window_at, probe.window_cpu - probe.shown_cpu);
		return G_SOURCE_REMOVE;
	}
	if (now - probe.shown_at > probe.limit_us) {
		settled (now, -1);
		return G_SOURCE_REMOVE;
	}
	probe.window_at = now;
	probe.window_cpu = cpu;
	return G_SOURCE_CONTINUE;
}

gboolean
main_loop_idle_cb (gpointer)
{
	probe.window_at = g_get_monotonic_time ();
	probe.window_cpu = process_cpu_us ();
	g_timeout_add_full (G_PRIORITY_LOW, QUIET_WINDOW_MS, quiet_window_cb, nullptr, nullptr);
	return G_SOURCE_REMOVE;
}

void
shown (const char *what,
       gint64      value)
{
	probe.shown_at = g_get_monotonic_time ();
	probe.shown_cpu = process_cpu_us ();
	if (!probe.report.empty ())
		probe.report += " ";
	probe.report += std::string (what) + " " + std::to_string (value);
	g_idle_add_full (G_PRIORITY_LOW, main_loop_idle_cb, nullptr, nullptr);
}

gboolean
list_drawn_cb (GtkWidget *,
	       cairo_t   *,
	       gpointer)
{
	if ((probe.stage == Stage::WAIT_ROOT) && (list_rows () == probe.root_rows)) {
		probe.stage = Stage::SETTLE_ROOT;
		shown ("root-shown", g_get_monotonic_time ());
	}
	else if ((probe.stage == Stage::WAIT_FOLDER) && (list_rows () == probe.folder_rows)) {
		probe.stage = Stage::SETTLE_FOLDER;
		shown ("enter-shown", g_get_monotonic_time () - probe.enter_started);
	}
	return FALSE;
}

gboolean
widget_realized_hook (GSignalInvocationHint *,
		      guint                  n_values,
		      const GValue          *values,
		      gpointer)
{
	auto widget = static_cast<GObject *> ((n_values > 0) ? g_value_get_object (&values[0]) : nullptr);
	if ((probe.list_view == nullptr) && GTK_IS_TREE_VIEW (widget)
	    && (g_strcmp0 (gtk_buildable_get_name (GTK_BUILDABLE (widget)), "list_view") == 0)) {
		probe.list_view = GTK_TREE_VIEW (widget);
		g_signal_connect_after (widget, "draw", G_CALLBACK (list_drawn_cb), nullptr);
		return FALSE;
	}
	return TRUE;
}

int
env_int (const char *name,
	 int         fallback)
{
	const char *value = g_getenv (name);
	return (value != nullptr) ? atoi (value) : fallback;
}

} // namespace

extern "C" G_MODULE_EXPORT void
gtk_module_init (gint *,
		 gchar ***)
{
	const char *report = g_getenv ("OMBRIX_PROBE_REPORT");
	if (report == nullptr) {
		g_printerr ("window-probe: OMBRIX_PROBE_REPORT is not set; nothing is probed\n");
		return;
	}
	probe.report_path = report;
	probe.root_rows = env_int ("OMBRIX_PROBE_ROOT_ROWS", 0);
	probe.folder_rows = env_int ("OMBRIX_PROBE_FOLDER_ROWS", -1);
	probe.limit_us = env_int ("OMBRIX_PROBE_LIMIT_S", 600) * G_USEC_PER_SEC;
	g_type_class_ref (GTK_TYPE_WIDGET);
	g_signal_add_emission_hook (g_signal_lookup ("realize", GTK_TYPE_WIDGET), 0, widget_realized_hook, nullptr, nullptr);
}
