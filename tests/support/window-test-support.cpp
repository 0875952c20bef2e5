/*
 * Drives the program's windows and dialogs as a user would and keeps what they write in temporary
 * folders. A suite redirects the home variables, registers an application and fills the registry;
 * a test then opens windows, waits until they are idle and reads their rows. Tracked windows raise
 * one shared counter and a weak reference lowers it, so it must be back at zero after the test.
 * Dialogs are caught by a signal hook and answered later from the main loop, so that code blocked
 * in a modal run can go on.
 */
#include "window-test-support.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <glib/gstdio.h>
#include "glib-utils.h"
#include "om-init.h"
#include "om-window-private.h"

namespace om_test {

PrivateTempFolder::PrivateTempFolder (const char *name)
{
	g_autofree char *path = g_strdup_printf ("/tmp/%s-XXXXXX", name);
	// g_mkdtemp writes the real name over the XXXXXX in place, so path names the new folder from
	// here on. On failure path_ stays empty and TMPDIR keeps its value; TearDown takes the empty
	// path_ as nothing to remove.
	if (g_mkdtemp (path) != nullptr) {
		path_ = path;
		g_setenv ("TMPDIR", path, TRUE);
	}
}

void
PrivateTempFolder::TearDown ()
{
	if (!path_.empty ())
		run_program ({ "rm", "-rf", path_ });
}

Strings
PrivateTempFolder::work_folders (const std::string &folder)
{
	Strings found;
	g_autoptr (GDir) dir = g_dir_open (folder.c_str (), 0, nullptr);
	// A folder that cannot be opened gives a null dir and therefore an empty result, the same as a
	// folder without matching entries.
	for (const char *name; (dir != nullptr) && ((name = g_dir_read_name (dir)) != nullptr);)
		if (g_str_has_prefix (name, ".om-"))
			found.push_back (name);
	return found;
}

GtkApplication *WindowFixture::application = nullptr;
std::string WindowFixture::home_dir;
int WindowFixture::live_windows = 0;

void
WindowFixture::set_up_window_suite (const char *application_id)
{
	/* Keep the recent files, the window geometry and whatever a test extracts
	 * to the default folder out of the user's folders. */
	g_autofree char *home = g_dir_make_tmp ("ombrix-window-home-XXXXXX", nullptr);
	home_dir = home;
	for (const char *variable : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
		g_setenv (variable, home, TRUE);

	/* No accessibility bridge: it keeps its allocations to the end. */
	g_setenv ("NO_AT_BRIDGE", "1", TRUE);
	application = gtk_application_new (application_id, G_APPLICATION_NON_UNIQUE);
	g_autoptr (GError) error = nullptr;
	// A failed assertion returns from this function at once, so the registry is not filled without
	// a registered application. The message is read only on failure, when error is set.
	ASSERT_TRUE (g_application_register (G_APPLICATION (application), nullptr, &error)) << error->message;
	initialize_data ();
}

void
WindowFixture::tear_down_window_suite ()
{
	g_clear_object (&application);
	run_program ({ "rm", "-rf", home_dir });
}

void
WindowFixture::reset_settings (std::initializer_list<const char *> schema_ids)
{
	for (const char *schema_id : schema_ids) {
		g_autoptr (GSettings) settings = _g_settings_new_if_schema_installed (schema_id);
		// A schema that is not installed is skipped, so the tests also run where the settings were
		// never installed.
		if (settings == nullptr)
			continue;
		g_autoptr (GSettingsSchema) schema = nullptr;
		g_object_get (settings, "settings-schema", &schema, nullptr);
		g_auto (GStrv) keys = g_settings_schema_list_keys (schema);
		for (char **key = keys; *key != nullptr; key++)
			g_settings_reset (settings, *key);
	}
}

void
WindowFixture::SetUp ()
{
	reset_settings ({ "org.tenvo.Ombrix.Listing", "org.tenvo.Ombrix.UI" });
}

void
WindowFixture::TearDown ()
{
	GList *toplevels = gtk_window_list_toplevels ();
	for (GList *scan = toplevels; scan != nullptr; scan = scan->next)
		if (OM_IS_WINDOW (scan->data) || GTK_IS_DIALOG (scan->data))
			gtk_widget_destroy (GTK_WIDGET (scan->data));
	g_list_free (toplevels);
	// Runs what is already due without blocking, so that references released by pending sources
	// are gone before the count is checked.
	while (g_main_context_iteration (nullptr, FALSE))
		;
	EXPECT_EQ (live_windows, 0) << "every window is finalized once destroyed";
}

OmWindow *
WindowFixture::track (GtkWidget *widget)
{
	live_windows++;
	// The weak reference does not keep the window alive; its callback lowers the count when the
	// object is disposed. A window that bypasses track is not counted at all.
	g_object_weak_ref (G_OBJECT (widget), +[] (gpointer, GObject *) { live_windows--; }, nullptr);
	return OM_WINDOW (widget);
}

OmWindow *
WindowFixture::new_window ()
{
	OmWindow *window = track (om_window_new ());
	gtk_widget_show (GTK_WIDGET (window));
	return window;
}

OmWindow *
WindowFixture::open_archive (const std::string &path)
{
	OmWindow *window = new_window ();
	g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
	// The window is given as its own parent and must come back as the result: the archive is
	// loaded into this window and not into another one.
	EXPECT_EQ (om_window_archive_open (window, file, GTK_WINDOW (window)), window);
	wait_until_idle (window);
	EXPECT_TRUE (om_window_archive_is_present (window)) << path;
	return window;
}

void
WindowFixture::wait_until_idle (OmWindow *window)
{
	run_main_loop_until ([window] { return window->priv->activity_ref == 0; });
}

// Writes the entries below "src-" plus the name and packs them with -C, so the stored names are
// relative. For "a.tar" with the entry "dir/x", the file is src-a.tar/dir/x and its member is
// "dir/x"; no member is made for "dir" itself, as tar is given the files alone.
std::string
WindowFixture::make_tar (const std::string &name, const std::vector<TarEntry> &entries)
{
	const std::string source = tmp / ("src-" + name);
	Strings top_level;
	for (const auto &entry : entries) {
		const std::string path = source + "/" + entry.path;
		g_autofree char *folder = g_path_get_dirname (path.c_str ());
		make_dirs (folder);
		write_file (path, entry.contents);
		run_ok ({ "touch", "-d", entry.mtime, path });
		top_level.push_back (entry.path);
	}
	const std::string archive = tmp / name;
	Strings argv = { "tar", "-cf", archive, "-C", source };
	argv.insert (argv.end (), top_level.begin (), top_level.end ());
	run_ok (argv);
	return archive;
}

std::string
WindowFixture::make_secret_zip ()
{
	const std::string source = tmp / "secret-source";
	write_file (source + "/inner.txt", "inner");
	const std::string archive = tmp / "secret.zip";
	/* Zip's encryption checks one byte of the key: one wrong password in
	 * 256 passes the check and fails later as damaged data.  The archive
	 * is made again until the reference tool refuses "wrong" as a password. */
	for (int attempt = 0; attempt < 16; attempt++) {
		// Zip adds to an archive that already exists, so the old one is deleted first. A new run
		// draws a new random encryption header, which gives "wrong" another chance to be refused;
		// after 16 attempts the last archive is returned as it is.
		g_remove (archive.c_str ());
		run_ok ({ "zip", "-q", "-P", "right", archive, "inner.txt" }, source);
		if (run_program ({ "bsdtar", "--passphrase", "wrong", "-xOf", archive }).err.find ("Incorrect passphrase") != std::string::npos)
			break;
	}
	return archive;
}

// Fits string columns only, since the value is read into a char pointer. A null value becomes an
// empty string, so the result keeps one element per row and indexes match row numbers.
Strings
WindowFixture::column_values (OmWindow *window, int column)
{
	Strings values;
	GtkTreeModel *model = GTK_TREE_MODEL (om_window_get_list_store (window));
	GtkTreeIter iter;
	for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
		g_autofree char *value = nullptr;
		gtk_tree_model_get (model, &iter, column, &value, -1);
		values.push_back (value != nullptr ? value : "");
	}
	return values;
}

void
WindowFixture::select_rows (OmWindow *window, const Strings &wanted)
{
	GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view));
	gtk_tree_selection_unselect_all (selection);
	// The iterators handed to the selection must belong to the model the view shows, so the model
	// is taken from the view and not from the window's list store.
	GtkTreeModel *model = gtk_tree_view_get_model (GTK_TREE_VIEW (window->priv->list_view));
	GtkTreeIter iter;
	for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
		g_autofree char *name = nullptr;
		gtk_tree_model_get (model, &iter, COLUMN_NAME, &name, -1);
		if (std::find (wanted.begin (), wanted.end (), name) != wanted.end ())
			gtk_tree_selection_select_iter (selection, &iter);
	}
}

void
WindowFixture::select_sidebar_folder (OmWindow *window, const char *path)
{
	if (!_om_window_select_tree_row (window, path))
		ADD_FAILURE () << "no sidebar folder " << path;
}

Strings
WindowFixture::names (OmWindow *window)
{
	return column_values (window, COLUMN_NAME);
}

bool
WindowFixture::action_enabled (OmWindow *window, const char *name)
{
	return g_action_get_enabled (g_action_map_lookup_action (G_ACTION_MAP (window), name));
}

GtkWidget *
WindowFixture::find_message_dialog ()
{
	return find_dialog (GTK_TYPE_MESSAGE_DIALOG);
}

std::string
WindowFixture::dialog_text (GtkWidget *dialog, const char *property)
{
	g_autofree char *text = nullptr;
	g_object_get (dialog, property, &text, nullptr);
	return text != nullptr ? text : "";
}

// The three handlers write straight into run, which is borrowed: it has to outlive the window,
// because even "destroy" still writes to it. "ready" is counted and not just flagged, so a second
// emission shows up in a test.
void
watch_batch (OmWindow *window, BatchRun *run)
{
	g_signal_connect (window, "archive-loaded", G_CALLBACK (+[] (OmWindow *window, gboolean success, gpointer data) {
		g_autofree char *name = g_file_get_basename (om_window_get_archive_file (window));
		static_cast<BatchRun *> (data)->loaded.push_back (std::string (name) + (success ? " ok" : " failed"));
	}), run);
	g_signal_connect (window, "ready", G_CALLBACK (+[] (OmWindow *, GError *error, gpointer data) {
		auto run = static_cast<BatchRun *> (data);
		run->ready++;
		if (error != nullptr)
			run->ready_error = error->message;
	}), run);
	g_signal_connect (window, "destroy", G_CALLBACK (+[] (GtkWidget *, gpointer data) {
		static_cast<BatchRun *> (data)->destroyed = true;
	}), run);
}

/* Delivered like a key typed in the window; the list must have been laid out. */
void
press_key (OmWindow *window, guint keyval, GdkModifierType state)
{
	om_test::run_main_loop_until ([window] { return gtk_widget_get_realized (window->priv->list_view); });
	GdkEvent *event = gdk_event_new (GDK_KEY_PRESS);
	// gdk_event_free drops a reference to the event's window, so the event gets one of its own
	// here.
	event->key.window = GDK_WINDOW (g_object_ref (gtk_widget_get_window (GTK_WIDGET (window))));
	event->key.keyval = keyval;
	event->key.state = state;
	event->key.time = GDK_CURRENT_TIME;
	/* Accelerators are matched by key code. */
	GdkKeymapKey *codes = nullptr;
	int n_codes = 0;
	// The first key that produces keyval is used. Without any such key the code stays 0, and codes
	// may then be null, which g_free accepts.
	if (gdk_keymap_get_entries_for_keyval (gdk_keymap_get_for_display (gdk_display_get_default ()), keyval, &codes, &n_codes) && (n_codes > 0)) {
		event->key.hardware_keycode = codes[0].keycode;
		event->key.group = codes[0].group;
	}
	g_free (codes);
	gdk_event_set_device (event, gdk_seat_get_keyboard (gdk_display_get_default_seat (gdk_display_get_default ())));
	gtk_widget_event (GTK_WIDGET (window), event);
	gdk_event_free (event);
}

/* Dialogs */

DialogAnswerer::DialogAnswerer (std::function<int (GtkDialog *)> answer)
	: answer_ (std::move (answer))
{
	// An emission hook on "map" sees the signal for widgets of every class, so dialogs need not be
	// known beforehand. The object's address is the hook's data, which is why it must not be
	// copied or moved.
	signal_id_ = g_signal_lookup ("map", GTK_TYPE_WIDGET);
	hook_id_ = g_signal_add_emission_hook (signal_id_, 0, map_hook, this, nullptr);
}

DialogAnswerer::~DialogAnswerer ()
{
	// The hook goes first so that no new dialog is queued. A nonzero idle_id_ means the idle
	// source has not run yet; removing it keeps answer_cb from using a dead object, and the
	// references it would have dropped are dropped here.
	g_signal_remove_emission_hook (signal_id_, hook_id_);
	if (idle_id_ != 0)
		g_source_remove (idle_id_);
	for (GtkDialog *dialog : pending_)
		g_object_unref (dialog);
}

gboolean
DialogAnswerer::map_hook (GSignalInvocationHint *, guint n_values, const GValue *values, gpointer data)
{
	auto self = static_cast<DialogAnswerer *> (data);
	auto widget = static_cast<GObject *> ((n_values > 0) ? g_value_get_object (&values[0]) : nullptr);
	if (GTK_IS_DIALOG (widget)) {
		if (!GTK_IS_MESSAGE_DIALOG (widget))
			self->other_dialogs_mapped_++;
		// The reference keeps the dialog valid until answer_cb or the destructor releases it, even
		// if it is destroyed in between.
		self->pending_.push_back (GTK_DIALOG (g_object_ref (widget)));
		/* Answered from the main loop, as a user would, also inside gtk_dialog_run. */
		if (self->idle_id_ == 0)
			self->idle_id_ = g_idle_add (answer_cb, self);
	}
	// TRUE keeps the hook installed; FALSE would remove it after the first widget mapped.
	return TRUE;
}

gboolean
DialogAnswerer::answer_cb (gpointer data)
{
	auto self = static_cast<DialogAnswerer *> (data);
	// Cleared, and the queue swapped out, before any answer is given: a response can bring up
	// another dialog, which must be able to schedule a new idle call and join pending_ without
	// disturbing the loop below.
	self->idle_id_ = 0;
	std::vector<GtkDialog *> dialogs;
	dialogs.swap (self->pending_);
	for (GtkDialog *dialog : dialogs) {
		if (!gtk_widget_in_destruction (GTK_WIDGET (dialog)) && gtk_widget_get_visible (GTK_WIDGET (dialog))) {
			const int response = self->answer_ (dialog);
			if (response != GTK_RESPONSE_NONE) {
				// The text is read before the response is sent, since the response may destroy the
				// dialog.
				if (GTK_IS_MESSAGE_DIALOG (dialog))
					self->answered_.push_back (WindowFixture::dialog_text (GTK_WIDGET (dialog)) + " -> " + std::to_string (response));
				gtk_dialog_response (dialog, response);
			}
		}
		g_object_unref (dialog);
	}
	return G_SOURCE_REMOVE;
}

std::function<int (GtkDialog *)>
type_password (const char *password, int *asked)
{
	return [password, asked] (GtkDialog *dialog) {
		GtkWidget *entry = find_widget_by_name (GTK_WIDGET (dialog), "password_entry");
		if (entry == nullptr)
			return (int) GTK_RESPONSE_NONE;
		(*asked)++;
		gtk_entry_set_text (GTK_ENTRY (entry), password);
		return (int) GTK_RESPONSE_OK;
	};
}

GtkWidget *
find_dialog (GType type, const char *title)
{
	GtkWidget *found = nullptr;
	GList *toplevels = gtk_window_list_toplevels ();
	// The loop runs on after a match, so a later match replaces an earlier one.
	for (GList *scan = toplevels; scan != nullptr; scan = scan->next)
		if (G_TYPE_CHECK_INSTANCE_TYPE (scan->data, type)
		    && gtk_widget_get_visible (GTK_WIDGET (scan->data))
		    && ((title == nullptr) || (g_strcmp0 (gtk_window_get_title (GTK_WINDOW (scan->data)), title) == 0)))
			found = GTK_WIDGET (scan->data);
	g_list_free (toplevels);
	return found;
}

GtkWidget *
find_widget (GtkWidget *root, const std::function<bool (GtkWidget *)> &match)
{
	if ((root == nullptr) || match (root))
		return root;
	if (!GTK_IS_CONTAINER (root))
		return nullptr;
	struct Search {
		const std::function<bool (GtkWidget *)> &match;
		GtkWidget *found;
	} search = { match, nullptr };
	// gtk_container_forall cannot be stopped early. Once found is set the remaining children are
	// passed over, which makes the result the first match in depth-first order.
	gtk_container_forall (GTK_CONTAINER (root), +[] (GtkWidget *child, gpointer data) {
		auto search = static_cast<Search *> (data);
		if (search->found == nullptr)
			search->found = find_widget (child, search->match);
	}, &search);
	return search.found;
}

GtkWidget *
find_widget_by_name (GtkWidget *root, const char *name)
{
	return find_widget (root, [name] (GtkWidget *widget) {
		return GTK_IS_BUILDABLE (widget) && (g_strcmp0 (gtk_buildable_get_name (GTK_BUILDABLE (widget)), name) == 0);
	});
}

GtkWidget *
find_widget_of_type (GtkWidget *root, GType type)
{
	return find_widget (root, [type] (GtkWidget *widget) { return G_TYPE_CHECK_INSTANCE_TYPE (widget, type); });
}

/* Output */

OutputCapture::OutputCapture (const std::string &path)
	: path_ (path)
{
	// Text still in the buffers belongs to the time before the capture and is flushed to the old
	// destination first.
	fflush (stdout);
	fflush (stderr);
	const int fd = open (path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	saved_out_ = dup (STDOUT_FILENO);
	saved_err_ = dup (STDERR_FILENO);
	// Both descriptors share one open file and thus one write position, so output and error text
	// follow each other and do not overwrite. fd itself can then be closed.
	dup2 (fd, STDOUT_FILENO);
	dup2 (fd, STDERR_FILENO);
	close (fd);
}

OutputCapture::~OutputCapture ()
{
	restore ();
}

std::string
OutputCapture::finish ()
{
	restore ();
	return read_file (path_);
}

void
OutputCapture::restore ()
{
	// A negative descriptor means the streams are already back, so the destructor does nothing
	// after finish.
	if (saved_out_ < 0)
		return;
	fflush (stdout);
	fflush (stderr);
	dup2 (saved_out_, STDOUT_FILENO);
	dup2 (saved_err_, STDERR_FILENO);
	close (saved_out_);
	close (saved_err_);
	saved_out_ = saved_err_ = -1;
}

bool
fill_new_archive_dialog (GtkWidget *dialog, GFile *folder, const char *name, const char *extension)
{
	if (!gtk_file_chooser_select_file (GTK_FILE_CHOOSER (find_widget_by_name (dialog, "parent_filechooserbutton")), folder, nullptr))
		return false;
	if (name != nullptr)
		gtk_entry_set_text (GTK_ENTRY (find_widget_by_name (dialog, "filename_entry")), name);
	GtkComboBox *types = GTK_COMBO_BOX (find_widget_by_name (dialog, "extension_comboboxtext"));
	GtkTreeModel *model = gtk_combo_box_get_model (types);
	GtkTreeIter iter;
	for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
		g_autofree char *shown = nullptr;
		gtk_tree_model_get (model, &iter, 0, &shown, -1);
		// Column 0 holds the extension. One that is not offered leaves the current type chosen,
		// and the result is still true.
		if (g_strcmp0 (shown, extension) == 0)
			gtk_combo_box_set_active_iter (types, &iter);
	}
	return true;
}

} // namespace om_test
