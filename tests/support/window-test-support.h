/* Helpers for the tests of the main window and its dialogs under Xvfb: a
 * fixture with an application of its own, archives made with tar, the
 * rows of the list, the batch signals, and finding and answering dialogs. */
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <gtk/gtk.h>
#include "om-window.h"
#include "test-support.h"

namespace om_test {

struct TarEntry {
	std::string path;  /* relative; the parent folders are made as needed */
	std::string contents;
	std::string mtime = "2021-06-01 12:00";
};

/* A temporary folder of the process's own for the window's work folders,
 * named in TMPDIR, so that what is left behind can be seen; removed at the
 * end.  Made at start-up, before GLib reads the variable:
 *   auto temp_folder = static_cast<PrivateTempFolder *> (
 *     ::testing::AddGlobalTestEnvironment (new PrivateTempFolder ("name"))); */
class PrivateTempFolder : public ::testing::Environment {
public:
	explicit PrivateTempFolder (const char *name);
	void TearDown () override;

	const std::string &path () const { return path_; }
	/* The work folders, named ".om-*", in folder. */
	static Strings work_folders (const std::string &folder);
	/* Those left in this folder. */
	Strings leftovers () const { return work_folders (path_); }

private:
	std::string path_;
};

/* Windows of an application of their own, the registry filled, and the
 * user's data and configuration folders in a private home. */
class WindowFixture : public OmTest {
protected:
	static void set_up_window_suite (const char *application_id);
	static void tear_down_window_suite ();

	/* Windows save their sort order, list mode and sidebar: every test starts
	 * from the defaults of these schemas. */
	void reset_settings (std::initializer_list<const char *> schema_ids);
	void SetUp () override;
	/* Destroys the windows and dialogs left, and checks that every tracked
	 * window has been finalized. */
	void TearDown () override;

	/* Counts the window among the live ones until it is finalized. */
	static OmWindow *track (GtkWidget *widget);
	OmWindow *new_window ();
	OmWindow *open_archive (const std::string &path);
	static void wait_until_idle (OmWindow *window);

	/* An archive made by tar in the test folder. */
	std::string make_tar (const std::string &name, const std::vector<TarEntry> &entries);
	/* A zip holding inner.txt ("inner") under the password "right", for which
	 * the password "wrong" is told wrong at once. */
	std::string make_secret_zip ();

	static Strings column_values (OmWindow *window, int column);
	static Strings names (OmWindow *window);
	/* Selects exactly the list rows of these names. */
	static void select_rows (OmWindow *window, const Strings &wanted);
	/* Selects the folder of that path ("/dir/sub") in the sidebar, showing it. */
	static void select_sidebar_folder (OmWindow *window, const char *path);
	static bool action_enabled (OmWindow *window, const char *name);

public:
	/* The visible message dialog, if any. */
	static GtkWidget *find_message_dialog ();
	static std::string dialog_text (GtkWidget *dialog, const char *property = "text");

protected:
	static GtkApplication *application;
	static std::string home_dir;
	static int live_windows;
};

/* What a batch window reported. */
struct BatchRun {
	Strings     loaded;        /* "name ok" or "name failed" */
	int         ready = 0;
	std::string ready_error;   /* message of the error "ready" carried */
	bool        destroyed = false;
};

void watch_batch (OmWindow *window, BatchRun *run);

/* Delivered like a key typed in the window, once its list has been laid out. */
void press_key (OmWindow *window, guint keyval, GdkModifierType state);

/* Answers the dialogs shown while it lives, also those run in a nested main
 * loop: answer gets each dialog once it is mapped and returns the response,
 * or GTK_RESPONSE_NONE to leave the dialog open. */
class DialogAnswerer {
public:
	explicit DialogAnswerer (std::function<int (GtkDialog *)> answer);
	~DialogAnswerer ();
	DialogAnswerer (const DialogAnswerer &) = delete;
	DialogAnswerer &operator= (const DialogAnswerer &) = delete;

	/* "primary text -> response" for every message dialog answered, in order. */
	const Strings &answered () const { return answered_; }
	/* How many dialogs that are not message dialogs were mapped, also those
	 * hidden again before they could be answered. */
	int other_dialogs_mapped () const { return other_dialogs_mapped_; }

private:
	static gboolean map_hook (GSignalInvocationHint *hint, guint n_values, const GValue *values, gpointer data);
	static gboolean answer_cb (gpointer data);

	std::function<int (GtkDialog *)> answer_;
	Strings answered_;
	int other_dialogs_mapped_ = 0;
	std::vector<GtkDialog *> pending_;
	guint signal_id_ = 0;
	gulong hook_id_ = 0;
	guint idle_id_ = 0;
};

/* The visible toplevel dialog of that type (with that title), the last one
 * made when there are several. */
GtkWidget *find_dialog (GType type, const char *title = nullptr);

/* An answer for DialogAnswerer: types password into every password dialog
 * and counts them in asked; other dialogs stay open. */
std::function<int (GtkDialog *)> type_password (const char *password, int *asked);

/* Fills in a new-archive dialog: the folder, the name (NULL keeps the one
 * shown) and the type of that extension (".tar"); false when the folder
 * cannot be chosen. */
bool fill_new_archive_dialog (GtkWidget *dialog, GFile *folder, const char *name, const char *extension);

/* The first widget at or below root for which match holds, internal
 * children included. */
GtkWidget *find_widget (GtkWidget *root, const std::function<bool (GtkWidget *)> &match);
/* A widget of a builder-made tree by its id, searched below root. */
GtkWidget *find_widget_by_name (GtkWidget *root, const char *name);
/* The first widget of that type at or below root. */
GtkWidget *find_widget_of_type (GtkWidget *root, GType type);

/* Everything the process writes to its standard output and error, into a
 * file, while it lives or until finish. */
class OutputCapture {
public:
	explicit OutputCapture (const std::string &path);
	~OutputCapture ();
	OutputCapture (const OutputCapture &) = delete;
	OutputCapture &operator= (const OutputCapture &) = delete;

	std::string finish ();

private:
	void restore ();

	std::string path_;
	int saved_out_ = -1;
	int saved_err_ = -1;
};

} // namespace om_test
