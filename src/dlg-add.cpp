/*
 * Runs the dialog that picks files and patterns for adding to a window's archive. The widgets hold
 * the live state; get_options copies them into an AddOptions and set_options writes one back. The
 * last state, the saved sets and the reset all pass through that pair, while the compression level
 * goes straight between its combo box and the window. dlg_add builds the dialog and fills it
 * before connecting the signals. A response first saves the last state, then either starts the add
 * or closes the dialog, and the "destroy" signal frees the shared DialogData, so nothing may use
 * it after the dialog is destroyed.
 */
#include "dlg-add.h"

#include <glib/gi18n.h>
#include <string.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-archive-libarchive.h"
#include "om-command-7z.h"
#include "om-command-arj.h"
#include "om-command-lrzip.h"
#include "om-command-rar.h"
#include "om-command-tar.h"
#include "om-command-zip.h"
#include "om-file-selector-dialog.h"

/* Saved option sets: one key file per set, named as the user typed it. */
static constexpr char options_folder[] = "ombrix/options";
// Saving and loading both use this group name, so changing it would make the sets already on disk
// load as if they were empty.
static constexpr char options_group[] = "Options";
// GTK's own response ids are negative, so a positive number cannot clash with them.
static constexpr int LOAD_OPTIONS_RESPONSE_DELETE = 10;

/* Columns of the list of option sets. */
enum {
	// The order must match the columns of the "aod_model" store in the UI resource. The file name
	// locates the set on disk; the display name is text for people and may not convert back to the
	// same bytes.
	OPTIONS_COLUMN_FILE_NAME,
	OPTIONS_COLUMN_DISPLAY_NAME
};

// Allocated by dlg_add and freed by dialog_data_free on the dialog's "destroy" signal. The
// settings are NULL when their schema is not installed, so each use checks them first.
typedef struct {
	OmWindow   *window;
	GSettings  *settings;
	GtkWidget  *dialog;
	GtkBuilder *builder;
	char       *last_options;  /* display name of the set loaded or saved last */
} DialogData;

// Lives as long as the list dialog. It owns its builder but only borrows data, which belongs to
// the add dialog.
typedef struct {
	DialogData   *data;
	GtkBuilder   *builder;
	GtkWidget    *dialog;
	GtkWidget    *aod_treeview;
	GtkListStore *aod_model;
} LoadOptionsData;

/* The state shown by the dialog. */
typedef struct {
	// Owned by this struct, and NULL when no folder is known.
	GFile    *folder;
	GList    *files;  /* GFile */
	char     *include_files;
	char     *exclude_files;
	char     *exclude_folders;
	gboolean  update;
	// The opposite of the "follow links" check button: get_options and set_options both negate it.
	gboolean  no_symlinks;
} AddOptions;

// Releases what the struct holds and resets the pointers, so clearing it twice does no harm.
static void
add_options_clear (AddOptions *options)
{
	g_clear_object (&options->folder);
	_g_object_list_unref (options->files);
	options->files = nullptr;
	g_clear_pointer (&options->include_files, g_free);
	g_clear_pointer (&options->exclude_files, g_free);
	g_clear_pointer (&options->exclude_folders, g_free);
}

// Lets g_auto clear an AddOptions on each way out of a scope. Such a variable must start as {}, or
// an early return would release garbage pointers.
G_DEFINE_AUTO_CLEANUP_CLEAR_FUNC (AddOptions, add_options_clear)

static GtkWidget *
get_widget (DialogData *data,
	    const char *id)
{
	return _gtk_builder_get_widget (data->builder, id);
}

static OmFileSelectorDialog *
get_selector (DialogData *data)
{
	return OM_FILE_SELECTOR_DIALOG (data->dialog);
}

// The caller owns the result. Callers take NULL as a reason to stop without changing anything.
static GFile *
get_options_dir (void)
{
	return _g_file_new_user_config_subdir (options_folder, TRUE);
}

// The caller frees the array. An empty list gives an array holding just the terminator, not NULL,
// so g_strv_length can be used on it directly.
static char **
file_list_to_uris (GList *files)
{
	g_autoptr (GStrvBuilder) builder = g_strv_builder_new ();
	for (GList *scan = files; scan != nullptr; scan = scan->next) {
		g_autofree char *uri = g_file_get_uri (G_FILE (scan->data));
		g_strv_builder_add (builder, uri);
	}
	return g_strv_builder_end (builder);
}

// A NULL array gives an empty list. Prepending and reversing once keeps the order without walking
// the list for each item.
static GList *
file_list_from_uris (char **uris)
{
	GList *files = nullptr;
	for (char **scan = uris; (scan != nullptr) && (*scan != nullptr); scan++)
		files = g_list_prepend (files, g_file_new_for_uri (*scan));
	return g_list_reverse (files);
}

/* Widgets */

static void
set_options (DialogData       *data,
	     const AddOptions &options)
{
	// The fallbacks go into a local variable, not into options, whose owner would otherwise
	// release a folder it did not put there. The order is the given folder, the window's default
	// for adding, then the home folder.
	GFile *folder = options.folder;
	if (folder == nullptr)
		folder = om_window_get_add_default_dir (data->window);
	if (folder == nullptr)
		folder = _g_file_get_home ();

	// With files to select, the folder worked out above is not used; the selector gets the files
	// alone.
	if (options.files != nullptr)
		om_file_selector_dialog_set_selected_files (get_selector (data), options.files);
	else
		om_file_selector_dialog_set_current_folder (get_selector (data), folder);

	const char *include_files = options.include_files;
	// An empty include pattern is shown as "*". After a reset, for example, the entry reads "*",
	// and that is also what the next save stores.
	gtk_entry_set_text (GTK_ENTRY (get_widget (data, "include_files_entry")),
			    ((include_files == nullptr) || (*include_files == '\0')) ? "*" : include_files);
	// NULL leaves the entry as it is, while an empty string clears it. This is why reset_options
	// has to pass empty strings for the two exclude patterns.
	if (options.exclude_files != nullptr)
		gtk_entry_set_text (GTK_ENTRY (get_widget (data, "exclude_files_entry")), options.exclude_files);
	if (options.exclude_folders != nullptr)
		gtk_entry_set_text (GTK_ENTRY (get_widget (data, "exclude_folders_entry")), options.exclude_folders);
	gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (get_widget (data, "update_checkbutton")), options.update);

	GtkWidget *follow_links = get_widget (data, "follow_links_checkbutton");
	OmArchive *archive = data->window->archive;
	// Without an archive, or with one that cannot store links, there is no choice to offer: the
	// button is greyed out and drawn as undecided.
	const gboolean can_store_links = (archive != nullptr) && archive->propAddCanStoreLinks;
	gtk_widget_set_sensitive (follow_links, can_store_links);
	// The inconsistent state only changes how the button is drawn. Its active flag, which
	// get_options reads, stays as it was.
	gtk_toggle_button_set_inconsistent (GTK_TOGGLE_BUTTON (follow_links), !can_store_links);
	if (can_store_links)
		gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (follow_links), !options.no_symlinks);
}

/* The command backends whose programs take a compression level; the others
 * write with their own default. */
static constexpr GType (*compression_level_backends[]) (void) = {
	om_command_7z_get_type,
	om_command_arj_get_type,
	om_command_lrzip_get_type,
	om_command_rar_get_type,
	om_command_tar_get_type,
	om_command_zip_get_type,
};

// Tells whether a level would have any effect. Plain tar is ruled out first: a tar command backend
// is in the table above and would otherwise answer TRUE even where nothing is compressed.
static gboolean
archive_takes_compression_level (OmArchive *archive)
{
	if ((archive == nullptr) || (g_strcmp0 (archive->mime_type, "application/x-tar") == 0))
		return FALSE;
	// One libarchive backend handles many formats, so the answer depends on the MIME type and not
	// on the class.
	if (OM_IS_ARCHIVE_LIBARCHIVE (archive))
		return om_archive_libarchive_writes_compression_level (archive->mime_type);
	// The table holds functions because GTypes are registered at run time and are no constants.
	// g_type_is_a also accepts classes derived from the listed ones.
	for (auto backend_type : compression_level_backends)
		if (g_type_is_a (G_OBJECT_TYPE (archive), backend_type ()))
			return TRUE;
	return FALSE;
}

/* The level belongs to the window's archive, not to the saved option sets. */
static void
show_compression_level (DialogData *data)
{
	const gboolean shown = archive_takes_compression_level (data->window->archive);
	// add_files reads this visibility again to decide whether the level in the combo box counts.
	gtk_widget_set_visible (get_widget (data, "compression_box"), shown);
	// The row index is used as the OmCompression value, here and in add_files, so the rows must
	// stay in the order of that enum.
	gtk_combo_box_set_active (GTK_COMBO_BOX (get_widget (data, "compression_combobox")), om_window_get_compression (data->window));
}

// Overwrites the fields without releasing them, so options must be empty on entry. The three
// patterns are never NULL afterwards, but the folder can be.
static void
get_options (DialogData *data,
	     AddOptions *options)
{
	options->folder = om_file_selector_dialog_get_current_folder (get_selector (data));
	options->files = om_file_selector_dialog_get_selected_files (get_selector (data));
	options->include_files = g_strdup (gtk_entry_get_text (GTK_ENTRY (get_widget (data, "include_files_entry"))));
	options->exclude_files = g_strdup (gtk_entry_get_text (GTK_ENTRY (get_widget (data, "exclude_files_entry"))));
	options->exclude_folders = g_strdup (gtk_entry_get_text (GTK_ENTRY (get_widget (data, "exclude_folders_entry"))));
	options->update = gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (get_widget (data, "update_checkbutton")));
	// The button says "follow" and the field says "do not follow": an active button gives FALSE
	// here.
	options->no_symlinks = !gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (get_widget (data, "follow_links_checkbutton")));
}

/* The last state, kept in the settings */

static void
load_last_state (DialogData *data)
{
	// Without settings the zeroed struct goes to set_options as it is: the fallback folder, "*" to
	// include, update off and, where the archive can store links, "follow links" on.
	g_auto (AddOptions) options = {};
	if (data->settings != nullptr) {
		g_autofree char *uri = g_settings_get_string (data->settings, "current-folder");
		// An empty string stands for no saved folder. The field then stays NULL and set_options
		// picks a fallback.
		if (*uri != '\0')
			options.folder = g_file_new_for_uri (uri);
		g_auto (GStrv) uris = g_settings_get_strv (data->settings, "selected-files");
		options.files = file_list_from_uris (uris);
		options.include_files = g_settings_get_string (data->settings, "include-files");
		options.exclude_files = g_settings_get_string (data->settings, "exclude-files");
		options.exclude_folders = g_settings_get_string (data->settings, "exclude-folders");
		options.update = g_settings_get_boolean (data->settings, "update");
		options.no_symlinks = g_settings_get_boolean (data->settings, "no-symlinks");
	}
	set_options (data, options);
}

// Called for each response, so cancelling the dialog keeps what was entered too.
static void
save_last_state (DialogData *data)
{
	g_auto (AddOptions) options = {};
	get_options (data, &options);
	// Without a folder nothing at all is written, and the earlier state stays whole instead of
	// being partly replaced.
	if ((data->settings == nullptr) || (options.folder == nullptr))
		return;

	g_autofree char *uri = g_file_get_uri (options.folder);
	g_auto (GStrv) uris = file_list_to_uris (options.files);
	g_settings_set_string (data->settings, "current-folder", uri);
	g_settings_set_strv (data->settings, "selected-files", uris);
	g_settings_set_string (data->settings, "include-files", options.include_files);
	g_settings_set_string (data->settings, "exclude-files", options.exclude_files);
	g_settings_set_string (data->settings, "exclude-folders", options.exclude_folders);
	g_settings_set_boolean (data->settings, "update", options.update);
	g_settings_set_boolean (data->settings, "no-symlinks", options.no_symlinks);
}

/* Option sets */

static void
load_options (DialogData *data,
	      const char *file_name)
{
	g_autoptr (GFile) options_dir = get_options_dir ();
	if (options_dir == nullptr)
		return;
	// file_name is the name on disk from the list, not the display name, so it is used without
	// conversion.
	g_autoptr (GFile) file = g_file_get_child (options_dir, file_name);
	g_autofree char *path = g_file_get_path (file);
	g_autoptr (GKeyFile) key_file = g_key_file_new ();
	g_autoptr (GError) error = nullptr;
	// A file that cannot be parsed leaves the widgets and the last set's name untouched.
	if (!g_key_file_load_from_file (key_file, path, G_KEY_FILE_KEEP_COMMENTS, &error)) {
		g_warning ("Could not load options file: %s\n", error->message);
		return;
	}

	g_auto (AddOptions) options = {};
	// Missing keys are not errors here and below: strings come back as NULL and booleans as FALSE,
	// so a set without "update" loads with it off.
	g_autofree char *base_dir = g_key_file_get_string (key_file, options_group, "base_dir", nullptr);
	if ((base_dir != nullptr) && (*base_dir != '\0'))
		options.folder = g_file_new_for_uri (base_dir);
	g_auto (GStrv) uris = g_key_file_get_string_list (key_file, options_group, "files", nullptr, nullptr);
	if (uris == nullptr) {
		/* The older form: a single file. */
		g_autofree char *filename = g_key_file_get_string (key_file, options_group, "filename", nullptr);
		if (filename != nullptr)
			options.files = g_list_append (nullptr, g_file_new_for_uri (filename));
	}
	else
		options.files = file_list_from_uris (uris);
	options.include_files = g_key_file_get_string (key_file, options_group, "include_files", nullptr);
	options.exclude_files = g_key_file_get_string (key_file, options_group, "exclude_files", nullptr);
	options.exclude_folders = g_key_file_get_string (key_file, options_group, "exclude_folders", nullptr);
	options.update = g_key_file_get_boolean (key_file, options_group, "update", nullptr);
	options.no_symlinks = g_key_file_get_boolean (key_file, options_group, "no_symlinks", nullptr);
	set_options (data, options);

	// Kept so that save_options can offer this name again, which makes changing a loaded set and
	// saving it back one step.
	g_free (data->last_options);
	data->last_options = g_filename_display_name (file_name);
}

/* NULL for a name that is not a single file name: a set never lands
 * outside the options folder. */
static GFile *
options_file_for_name (GFile      *options_dir,
		       const char *name)
{
	// A slash would lead into another folder, and "." and ".." name folders themselves: "a/b"
	// gives NULL, "photos" a child of the options folder. The call below also returns NULL for a
	// name that cannot be converted to a file name, so callers have one case to handle.
	if ((*name == '\0') || (strchr (name, '/') != nullptr) || g_str_equal (name, ".") || g_str_equal (name, ".."))
		return nullptr;
	return g_file_get_child_for_display_name (options_dir, name, nullptr);
}

static void
save_options (DialogData *data)
{
	g_autoptr (GFile) options_dir = get_options_dir ();
	if (options_dir == nullptr)
		return;

	g_autofree char *name = _gtk_request_dialog_run (GTK_WINDOW (data->dialog),
							 GTK_DIALOG_MODAL,
							 C_("Window title", "Save Options"),
							 _("_Options Name:"),
							 (data->last_options != nullptr) ? data->last_options : "",
							 1024,
							 _("_Cancel"),
							 _("_Save"));
	// No name means that the request was cancelled, and neither the window nor the disk has been
	// touched yet.
	if (name == nullptr)
		return;

	// The name is checked before the window's default folder is changed, so a refused name has no
	// side effects.
	g_autoptr (GFile) file = options_file_for_name (options_dir, name);
	if (file == nullptr) {
		_gtk_error_dialog_run (GTK_WINDOW (data->dialog),
				       _("Could not save the options"),
				       _("“%s” is not a valid name for a set of options."),
				       name);
		return;
	}

	g_auto (AddOptions) options = {};
	get_options (data, &options);
	// The saved folder also becomes the window's default, which set_options falls back to when a
	// state has no folder of its own.
	if (options.folder != nullptr)
		om_window_set_add_default_dir (data->window, options.folder);

	g_autoptr (GKeyFile) key_file = g_key_file_new ();
	// A missing folder is written as an empty string, which load_options reads back as no folder.
	g_autofree char *base_dir = (options.folder != nullptr) ? g_file_get_uri (options.folder) : g_strdup ("");
	g_auto (GStrv) uris = file_list_to_uris (options.files);
	g_key_file_set_string (key_file, options_group, "base_dir", base_dir);
	// Written even when nothing is selected. load_options takes a missing "files" key for the
	// older form and looks for "filename" instead.
	g_key_file_set_string_list (key_file, options_group, "files", uris, g_strv_length (uris));
	g_key_file_set_string (key_file, options_group, "include_files", options.include_files);
	g_key_file_set_string (key_file, options_group, "exclude_files", options.exclude_files);
	g_key_file_set_string (key_file, options_group, "exclude_folders", options.exclude_folders);
	g_key_file_set_boolean (key_file, options_group, "update", options.update);
	g_key_file_set_boolean (key_file, options_group, "no_symlinks", options.no_symlinks);
	_g_key_file_save (key_file, file);

	g_free (data->last_options);
	// Ownership moves to data. Without the steal, g_autofree would free the name on return and
	// leave last_options dangling.
	data->last_options = g_steal_pointer (&name);
}

static void
reset_options (DialogData *data)
{
	g_auto (AddOptions) options = {};
	// The folder in view is kept. The file list stays empty, so set_options takes its folder
	// branch.
	options.folder = om_file_selector_dialog_get_current_folder (get_selector (data));
	options.include_files = g_strdup ("");
	options.exclude_files = g_strdup ("");
	options.exclude_folders = g_strdup ("");
	options.update = FALSE;
	// Unlike the state without settings, where the zeroed field turns "follow links" on, a reset
	// turns it off.
	options.no_symlinks = TRUE;
	set_options (data, options);
}

/* The list of option sets */

static void
load_options_data_free (LoadOptionsData *ldata)
{
	g_object_unref (ldata->builder);
	g_free (ldata);
}

// Lists each entry of the options folder without opening it; a file that is no valid set shows up
// here and is only refused by load_options.
static void
fill_options_list (LoadOptionsData *ldata)
{
	g_autoptr (GFile) options_dir = get_options_dir ();
	if (options_dir == nullptr)
		return;

	g_autoptr (GError) error = nullptr;
	g_autoptr (GFileEnumerator) enumerator = g_file_enumerate_children (options_dir,
									    G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME,
									    G_FILE_QUERY_INFO_NONE,
									    nullptr,
									    &error);
	if (enumerator == nullptr) {
		g_warning ("Failed to enumerate children: %s", error->message);
		return;
	}

	while (true) {
		g_autoptr (GFileInfo) info = g_file_enumerator_next_file (enumerator, nullptr, &error);
		// NULL means either the end of the folder or a failure, and only the error tells them
		// apart. Rows read before a failure stay in the list.
		if (info == nullptr) {
			if (error != nullptr)
				g_warning ("Failed to get info while enumerating: %s", error->message);
			break;
		}
		GtkTreeIter iter;
		gtk_list_store_append (ldata->aod_model, &iter);
		// The store copies both strings, so info can be released at the end of each round.
		gtk_list_store_set (ldata->aod_model, &iter,
				    OPTIONS_COLUMN_FILE_NAME, g_file_info_get_name (info),
				    OPTIONS_COLUMN_DISPLAY_NAME, g_file_info_get_display_name (info),
				    -1);
	}

	// The loop may have left an error set, and GLib requires an empty one before the next call.
	g_clear_error (&error);
	if (!g_file_enumerator_close (enumerator, nullptr, &error))
		g_warning ("Failed to get info after enumeration: %s", error->message);
}

// On TRUE the caller must free file_name. On FALSE it is not written, so callers start it as
// nullptr for g_autofree.
static gboolean
get_selected_option_set (LoadOptionsData  *ldata,
			 GtkTreeIter      *iter,
			 char            **file_name)
{
	GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (ldata->aod_treeview));
	if (!gtk_tree_selection_get_selected (selection, nullptr, iter))
		return FALSE;
	gtk_tree_model_get (GTK_TREE_MODEL (ldata->aod_model), iter, OPTIONS_COLUMN_FILE_NAME, file_name, -1);
	return TRUE;
}

static void
apply_selected_option_set (LoadOptionsData *ldata)
{
	GtkTreeIter iter;
	g_autofree char *file_name = nullptr;
	// With no row selected the dialog stays open.
	if (!get_selected_option_set (ldata, &iter, &file_name))
		return;
	load_options (ldata->data, file_name);
	// This must come last: destroying the dialog frees ldata through its "destroy" handler.
	gtk_widget_destroy (ldata->dialog);
}

static void
delete_selected_option_set (LoadOptionsData *ldata)
{
	GtkTreeIter iter;
	g_autofree char *file_name = nullptr;
	if (!get_selected_option_set (ldata, &iter, &file_name))
		return;
	// file_name is a copy taken from the row, so it outlives the removal and can still locate the
	// file. The dialog stays open for further deletions.
	gtk_list_store_remove (ldata->aod_model, &iter);

	g_autoptr (GFile) options_dir = get_options_dir ();
	if (options_dir == nullptr)
		return;
	g_autoptr (GFile) file = g_file_get_child (options_dir, file_name);
	g_autoptr (GError) error = nullptr;
	if (!g_file_delete (file, nullptr, &error))
		g_warning ("could not delete the options: %s", error->message);
}

static void
show_load_options_dialog (DialogData *data)
{
	auto ldata = g_new0 (LoadOptionsData, 1);
	// Borrowed from the add dialog. "destroy-with-parent" below makes this dialog go with it, so
	// the pointer is not used after its owner is gone.
	ldata->data = data;
	ldata->builder = _gtk_builder_new_from_resource ("add-options.ui");
	ldata->aod_treeview = _gtk_builder_get_widget (ldata->builder, "aod_treeview");
	ldata->aod_model = GTK_LIST_STORE (gtk_builder_get_object (ldata->builder, "aod_model"));
	ldata->dialog = GTK_WIDGET (g_object_new (GTK_TYPE_DIALOG,
						  "title", C_("Window title", "Load Options"),
						  "transient-for", data->dialog,
						  "modal", TRUE,
						  "destroy-with-parent", TRUE,
						  "use-header-bar", _gtk_settings_get_dialogs_use_header (),
						  nullptr));
	_gtk_dialog_add_to_window_group (GTK_DIALOG (ldata->dialog));
	gtk_container_add (GTK_CONTAINER (gtk_dialog_get_content_area (GTK_DIALOG (ldata->dialog))),
			   _gtk_builder_get_widget (ldata->builder, "add_options_dialog"));

	GtkDialog *dialog = GTK_DIALOG (ldata->dialog);
	gtk_dialog_add_button (dialog, _("_Cancel"), GTK_RESPONSE_CANCEL);
	gtk_style_context_add_class (gtk_widget_get_style_context (gtk_dialog_add_button (dialog, _("_Apply"), GTK_RESPONSE_OK)),
				     GTK_STYLE_CLASS_SUGGESTED_ACTION);
	gtk_style_context_add_class (gtk_widget_get_style_context (gtk_dialog_add_button (dialog, _("_Delete"), LOAD_OPTIONS_RESPONSE_DELETE)),
				     GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);

	fill_options_list (ldata);
	// Sorting is turned on after filling, so the rows are sorted once and not at each insertion.
	gtk_tree_sortable_set_sort_column_id (GTK_TREE_SORTABLE (ldata->aod_model), OPTIONS_COLUMN_FILE_NAME, GTK_SORT_ASCENDING);

	g_signal_connect_swapped (ldata->dialog, "destroy", G_CALLBACK (load_options_data_free), ldata);
	// The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
	g_signal_connect (ldata->dialog, "response", G_CALLBACK (+[] (GtkDialog *, int response_id, LoadOptionsData *ldata) {
		switch (response_id) {
		case GTK_RESPONSE_OK:
			apply_selected_option_set (ldata);
			break;
		case LOAD_OPTIONS_RESPONSE_DELETE:
			delete_selected_option_set (ldata);
			break;
		// Covers the Cancel button and closing the window by other means.
		default:
			gtk_widget_destroy (ldata->dialog);
			break;
		}
	}), ldata);
	// The swapped connection passes ldata first, so a double click runs the same function as
	// Apply; the extra signal arguments are ignored.
	g_signal_connect_swapped (ldata->aod_treeview, "row-activated", G_CALLBACK (apply_selected_option_set), ldata);

	gtk_widget_show (ldata->dialog);
}

/* The dialog */

static void
dialog_data_free (DialogData *data)
{
	// Drops the reference taken in dlg_add, which kept the window's memory valid while the dialog
	// was open.
	g_object_unref (data->window);
	g_clear_object (&data->settings);
	g_object_unref (data->builder);
	g_free (data->last_options);
	g_free (data);
}

// Each early return leaves the dialog open with its contents, so the user can correct the choice
// and try again.
static void
add_files (DialogData *data)
{
	g_auto (AddOptions) options = {};
	get_options (data, &options);
	if ((options.folder == nullptr) || (data->window->archive == nullptr))
		return;

	if (!_g_file_check_permissions (options.folder, 4 /* read */)) {
		g_autofree char *folder_name = g_file_get_parse_name (options.folder);
		GtkWidget *dialog = _gtk_error_dialog_new (GTK_WINDOW (data->window),
							   GTK_DIALOG_MODAL,
							   nullptr,
							   _("Could not add the files to the archive"),
							   _("You don’t have the right permissions to read files from folder “%s”"),
							   folder_name);
		gtk_dialog_run (GTK_DIALOG (dialog));
		gtk_widget_destroy (dialog);
		return;
	}

	// A hidden box means that the backend takes no level, and the window's setting then stays as
	// it was.
	if (gtk_widget_get_visible (get_widget (data, "compression_box"))) {
		const int level = gtk_combo_box_get_active (GTK_COMBO_BOX (get_widget (data, "compression_combobox")));
		// The combo box gives -1 when no row is active, which is no OmCompression value.
		if (level >= 0)
			om_window_set_compression (data->window, static_cast<OmCompression> (level));
	}
	/* What was added is not ticked again the next time. */
	if (data->settings != nullptr)
		g_settings_set_strv (data->settings, "selected-files", nullptr);

	// Blank patterns get a meaning here: an include pattern of two spaces becomes "*", which
	// matches everything, and a blank exclude pattern becomes NULL. These pointers borrow from
	// options and hold until it is cleared on return.
	const char *include_files = _g_utf8_all_spaces (options.include_files) ? "*" : options.include_files;
	const char *exclude_files = _g_utf8_all_spaces (options.exclude_files) ? nullptr : options.exclude_files;
	const char *exclude_folders = _g_utf8_all_spaces (options.exclude_folders) ? nullptr : options.exclude_folders;
	om_window_archive_add_with_filter (data->window,
					   options.files,
					   options.folder,
					   include_files,
					   exclude_files,
					   exclude_folders,
					   om_window_get_current_location (data->window),
					   options.update,
					   !options.no_symlinks);
	// Frees data, so this stays the last use of it. The options are a separate copy and are
	// cleared afterwards.
	gtk_widget_destroy (data->dialog);
}

static void
response_cb (GtkDialog  *,
	     int         response_id,
	     DialogData *data)
{
	// Saving has to come before adding, because add_files then empties the saved selection. In the
	// opposite order the files just added would be selected again next time.
	save_last_state (data);
	if (response_id == GTK_RESPONSE_OK)
		add_files (data);
	else
		gtk_widget_destroy (data->dialog);
}

// Together with the "add" prefix given in add_options_button, these names form the ones the menu
// must use, such as "add.save-options".
static const GActionEntry option_actions[] = {
	{ "load-options", +[] (GSimpleAction *, GVariant *, gpointer data) { show_load_options_dialog (static_cast<DialogData *> (data)); }, nullptr, nullptr, nullptr, {} },
	{ "save-options", +[] (GSimpleAction *, GVariant *, gpointer data) { save_options (static_cast<DialogData *> (data)); }, nullptr, nullptr, nullptr, {} },
	{ "reset-options", +[] (GSimpleAction *, GVariant *, gpointer data) { reset_options (static_cast<DialogData *> (data)); }, nullptr, nullptr, nullptr, {} },
};

// The Cancel button must already be in the dialog, since its parent is how the action area is
// found.
static void
add_options_button (DialogData *data,
		    GtkWidget  *cancel_button)
{
	g_autoptr (GSimpleActionGroup) actions = g_simple_action_group_new ();
	g_action_map_add_action_entries (G_ACTION_MAP (actions), option_actions, G_N_ELEMENTS (option_actions), data);
	// The widget keeps its own reference to the group, so the local one can go on return.
	gtk_widget_insert_action_group (data->dialog, "add", G_ACTION_GROUP (actions));

	GtkWidget *button = gtk_menu_button_new ();
	gtk_button_set_label (GTK_BUTTON (button), _("_Options"));
	gtk_button_set_use_underline (GTK_BUTTON (button), TRUE);
	gtk_menu_button_set_use_popover (GTK_MENU_BUTTON (button), TRUE);
	gtk_menu_button_set_menu_model (GTK_MENU_BUTTON (button), G_MENU_MODEL (gtk_builder_get_object (data->builder, "options_menu")));
	gtk_widget_show (button);

	// NULL when the dialog was made without a header bar; the button then goes among the ordinary
	// ones.
	GtkWidget *header_bar = gtk_dialog_get_header_bar (GTK_DIALOG (data->dialog));
	if (header_bar != nullptr) {
		gtk_header_bar_pack_end (GTK_HEADER_BAR (header_bar), button);
		return;
	}
	/* At the start of the action area. */
	GtkWidget *action_area = gtk_widget_get_parent (cancel_button);
	gtk_box_pack_start (GTK_BOX (action_area), button, FALSE, TRUE, 0);
	// Secondary children sit at the opposite end of the button box, apart from Cancel and Add.
	gtk_button_box_set_child_secondary (GTK_BUTTON_BOX (action_area), button, TRUE);
}

void
dlg_add (OmWindow *window)
{
	g_return_if_fail (window != NULL);

	// Zeroed memory matters: last_options has to be NULL until a set is loaded or saved.
	auto data = g_new0 (DialogData, 1);
	data->window = OM_WINDOW (g_object_ref (window));
	data->settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Dialogs.Add");
	data->builder = _gtk_builder_new_from_resource ("add-dialog-options.ui");
	data->dialog = om_file_selector_dialog_new (C_("Window title", "Add Files"), GTK_WINDOW (window));
	gtk_window_set_destroy_with_parent (GTK_WINDOW (data->dialog), TRUE);
	om_file_selector_dialog_set_extra_widget (get_selector (data), get_widget (data, "extra_widget"));

	GtkWidget *cancel_button = gtk_dialog_add_button (GTK_DIALOG (data->dialog), _("_Cancel"), GTK_RESPONSE_CANCEL);
	GtkWidget *add_button = gtk_dialog_add_button (GTK_DIALOG (data->dialog), _("_Add"), GTK_RESPONSE_OK);
	gtk_style_context_add_class (gtk_widget_get_style_context (add_button), GTK_STYLE_CLASS_SUGGESTED_ACTION);
	gtk_dialog_set_default_response (GTK_DIALOG (data->dialog), GTK_RESPONSE_OK);
	add_options_button (data, cancel_button);

	// Needs the selector, the builder's widgets and the window to be in place, as set_options uses
	// all three.
	load_last_state (data);
	show_compression_level (data);

	// From here on the dialog owns data, and destroying it in any way frees it once.
	g_signal_connect_swapped (data->dialog, "destroy", G_CALLBACK (dialog_data_free), data);
	g_signal_connect (data->dialog, "response", G_CALLBACK (response_cb), data);
	gtk_window_set_modal (GTK_WINDOW (data->dialog), TRUE);
	gtk_widget_show (data->dialog);
}
