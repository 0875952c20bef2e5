/*
 * Asks for a destination folder and for what to extract, then has the window extract it. Both
 * entry points fetch a selection and give it to dlg_extract__common, which shows the chooser and
 * returns. The OK response leads through extract_clicked, which makes sure the folder exists,
 * perhaps after a question, to extract_to, which checks access, saves the options, gathers the
 * entries and starts the work. Problems with the folder or the pattern are shown over the chooser,
 * which stays open. DialogData is freed by the chooser's destroy signal, so code that closes the
 * chooser must not use it afterwards.
 */
#include "dlg-extract.h"

#include <unistd.h>
#include <glib/gi18n.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-init.h"

/* The chooser goes with the window, and its messages go with the chooser:
 * no handler here ever runs for a destroyed window. */
typedef struct {
	OmWindow   *window;                  /* not referenced */
	GSettings  *settings;
	// Given away by extract_to when the selection is extracted, and NULL from then on.
	GList      *selected_files;          /* archive paths */
	char       *base_dir_for_selection;
	GtkWidget  *dialog;
	GtkBuilder *builder;
} DialogData;

static void
dialog_data_free (DialogData *data)
{
	g_object_unref (data->settings);
	_g_string_list_free (data->selected_files);
	g_free (data->base_dir_for_selection);
	g_object_unref (data->builder);
	g_free (data);
}

static GtkWidget *
get_widget (DialogData *data,
	    const char *id)
{
	return _gtk_builder_get_widget (data->builder, id);
}

static gboolean
is_active (DialogData *data,
	   const char *id)
{
	return gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (get_widget (data, id)));
}

/* Closes the chooser; a batch that asked for it ends. */
static void
close_without_extracting (DialogData *data)
{
	// Closing the chooser frees data, so the window is kept in a local for the batch check.
	OmWindow *window = data->window;
	_gtk_file_chooser_dialog_destroy (data->dialog);
	if (om_window_is_batch_mode (window))
		om_window_batch_stop (window);
}

/* Shows a modal message over the chooser. */
static void
show_message (DialogData *data,
	      GtkWidget  *message,
	      GCallback   response_cb)
{
	gtk_window_set_transient_for (GTK_WINDOW (message), GTK_WINDOW (data->dialog));
	gtk_window_set_modal (GTK_WINDOW (message), TRUE);
	gtk_window_set_destroy_with_parent (GTK_WINDOW (message), TRUE);
	// The handler may use data because the message is destroyed with the chooser and cannot
	// outlast it.
	g_signal_connect (message, "response", response_cb, data);
	gtk_widget_show (message);
}

/* An error that leaves the chooser open for another choice. */
static void
show_error (DialogData *data,
	    const char *secondary_text)
{
	GtkWidget *message = _gtk_error_dialog_new (nullptr,
						    static_cast<GtkDialogFlags> (0),
						    nullptr,
						    _("Extraction not performed"),
						    "%s", secondary_text);
	show_message (data, message, G_CALLBACK (+[] (GtkDialog *message, int, DialogData *) {
		gtk_widget_destroy (GTK_WIDGET (message));
	}));
}

/* The user said no to making the folder: the chooser stays for another
 * choice, and a batch stops as at any other declined question. */
static void
extraction_declined (DialogData *data)
{
	if (om_window_is_batch_mode (data->window))
		close_without_extracting (data);
}

/* FALSE when the folder could not be made; the error is shown. */
static gboolean
create_destination (DialogData *data,
		    GFile      *destination)
{
	g_autoptr (GError) error = nullptr;
	if (_g_file_make_directory_tree (destination, 0755, &error))
		return TRUE;

	g_autofree char *details = g_strdup_printf (_("Could not create the destination folder: %s."), error->message);
	show_error (data, details);
	return FALSE;
}

/* The destination is an existing folder. */
static void
extract_to (DialogData *data,
	    GFile      *destination)
{
	// Tested before anything is saved, so a refused folder does not become the default for the
	// next extraction.
	if (!_g_file_check_permissions (destination, R_OK | W_OK)) {
		g_autofree char *name = _g_file_get_display_basename (destination);
		g_autofree char *details = g_strdup_printf (_("You don’t have the right permissions to extract archives in the folder “%s”"), name);
		show_error (data, details);
		return;
	}

	OmWindow *window = data->window;
	om_window_set_extract_default_dir (window, destination);

	const gboolean skip_older = is_active (data, "keep_newer_checkbutton");
	// The check box and the setting say to keep the folders while the window takes the opposite:
	// ticked gives junk_paths FALSE and stores recreate-folders TRUE.
	const gboolean junk_paths = !is_active (data, "keep_structure_checkbutton");
	g_settings_set_boolean (data->settings, "skip-newer", skip_older);
	g_settings_set_boolean (data->settings, "recreate-folders", !junk_paths);

	// Stays NULL for the choice of all files: the window takes no list as the whole archive.
	GList *file_list = nullptr;
	g_autofree char *base_dir = nullptr;
	if (is_active (data, "selected_files_radiobutton")) {
		// Taken out of data, since closing the chooser below would free them before the extraction
		// uses them.
		file_list = g_steal_pointer (&data->selected_files);
		base_dir = g_steal_pointer (&data->base_dir_for_selection);
	}
	else if (is_active (data, "file_pattern_radiobutton")) {
		g_autoptr (GError) error = nullptr;
		file_list = om_window_get_file_list_pattern (window, gtk_entry_get_text (GTK_ENTRY (get_widget (data, "file_pattern_entry"))), &error);
		// The chooser stays open so that the pattern can be corrected; the default folder and the
		// two check boxes are already saved by then.
		if (error != nullptr) {
			show_error (data, error->message);
			return;
		}
		// An empty match is the same NULL as all files, so going on would extract the whole
		// archive. It ends like a cancel instead.
		if (file_list == nullptr) {
			close_without_extracting (data);
			return;
		}
	}

	g_autoptr (GFile) folder = G_FILE (g_object_ref (destination));
	// From here data is gone; the locals hold all that the extraction needs.
	_gtk_file_chooser_dialog_destroy (data->dialog);
	om_window_extract_archive_and_continue (window, file_list, folder, base_dir, skip_older, OM_OVERWRITE_ASK, junk_paths);
	_g_string_list_free (file_list);
}

static void
create_question_response_cb (GtkDialog  *question,
			     int         response_id,
			     DialogData *data)
{
	// The question owns the folder, so a reference is taken before the question is destroyed.
	g_autoptr (GFile) destination = G_FILE (g_object_ref (g_object_get_data (G_OBJECT (question), "destination")));
	gtk_widget_destroy (GTK_WIDGET (question));

	// Closing the question without a button gives a different response and counts as no.
	if (response_id != GTK_RESPONSE_YES)
		extraction_declined (data);
	else if (create_destination (data, destination))
		extract_to (data, destination);
}

static void
extract_clicked (DialogData *data)
{
	g_autoptr (GFile) destination = gtk_file_chooser_get_file (GTK_FILE_CHOOSER (data->dialog));
	// Without a chosen folder the click is ignored and the chooser stays.
	if (destination == nullptr)
		return;

	if (_g_file_query_is_dir (destination)) {
		extract_to (data, destination);
		return;
	}

	// The window can ask for missing folders to be made without a question.
	if (om_window_get_force_directory_creation (data->window)) {
		if (create_destination (data, destination))
			extract_to (data, destination);
		return;
	}

	g_autofree char *name = _g_file_get_display_basename (destination);
	g_autofree char *message = g_strdup_printf (_("Destination folder “%s” does not exist.\n\nDo you want to create it?"), name);
	GtkWidget *question = _gtk_message_dialog_new (nullptr,
						       static_cast<GtkDialogFlags> (0),
						       message,
						       nullptr,
						       _("_Cancel"), GTK_RESPONSE_CANCEL,
						       _("Create _Folder"), GTK_RESPONSE_YES,
						       nullptr);
	gtk_dialog_set_default_response (GTK_DIALOG (question), GTK_RESPONSE_YES);
	// The question takes over the reference and drops it when destroyed. destination is NULL
	// afterwards, so the name had to be read earlier.
	g_object_set_data_full (G_OBJECT (question), "destination", g_steal_pointer (&destination), g_object_unref);
	show_message (data, question, G_CALLBACK (create_question_response_cb));
}

static void
dialog_response_cb (GtkDialog  *,
		    int         response_id,
		    DialogData *data)
{
	switch (response_id) {
	case GTK_RESPONSE_OK:
		extract_clicked (data);
		break;
	case GTK_RESPONSE_CANCEL:
	case GTK_RESPONSE_DELETE_EVENT:
		close_without_extracting (data);
		break;
	default:
		break;
	}
}

/* Takes selected_files and base_dir_for_selection. */
static void
dlg_extract__common (OmWindow *window,
		     GList    *selected_files,
		     char     *base_dir_for_selection)
{
	auto data = g_new0 (DialogData, 1);
	data->window = window;
	data->settings = g_settings_new ("org.tenvo.Ombrix.Dialogs.Extract");
	data->selected_files = selected_files;
	data->base_dir_for_selection = base_dir_for_selection;

	data->dialog = gtk_file_chooser_dialog_new (C_("Window title", "Extract"),
						    GTK_WINDOW (window),
						    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
						    _("_Cancel"), GTK_RESPONSE_CANCEL,
						    _("_Extract"), GTK_RESPONSE_OK,
						    nullptr);
	gtk_window_set_default_size (GTK_WINDOW (data->dialog), 530, 510);
	gtk_window_set_destroy_with_parent (GTK_WINDOW (data->dialog), TRUE);
	GtkFileChooser *chooser = GTK_FILE_CHOOSER (data->dialog);
	gtk_file_chooser_set_select_multiple (chooser, FALSE);
	// Folders that GIO reaches over the network may be chosen too.
	gtk_file_chooser_set_local_only (chooser, FALSE);
	gtk_file_chooser_set_create_folders (chooser, TRUE);
	gtk_dialog_set_default_response (GTK_DIALOG (data->dialog), GTK_RESPONSE_OK);

	// The builder is kept in data because get_widget looks the options up by id until the answer
	// is handled.
	data->builder = _gtk_builder_new_from_resource ("extract-dialog-options.ui");
	gtk_file_chooser_set_extra_widget (chooser, get_widget (data, "extra_widget"));
	gtk_file_chooser_set_current_folder_file (chooser, om_window_get_extract_default_dir (window), nullptr);

	if (data->selected_files != nullptr)
		gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (get_widget (data, "selected_files_radiobutton")), TRUE);
	else {
		// Without a selection this choice cannot be picked, so extract_to does not get an empty
		// one that would mean all files.
		gtk_widget_set_sensitive (get_widget (data, "selected_files_radiobutton"), FALSE);
		gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (get_widget (data, "all_files_radiobutton")), TRUE);
	}
	// One option under three names: this check box, the skip-newer setting and the skip_older
	// argument hold the same value.
	gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (get_widget (data, "keep_newer_checkbutton")), g_settings_get_boolean (data->settings, "skip-newer"));
	gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (get_widget (data, "keep_structure_checkbutton")), g_settings_get_boolean (data->settings, "recreate-folders"));

	g_signal_connect (get_widget (data, "file_pattern_entry"), "changed", G_CALLBACK (+[] (GtkEditable *, DialogData *data) {
		GtkWidget *radio = get_widget (data, "file_pattern_radiobutton");
		if (!gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (radio)))
			gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (radio), TRUE);
	}), data);
	g_signal_connect (data->dialog, "response", G_CALLBACK (dialog_response_cb), data);
	// Covers extracting, cancelling and the destruction of the window alike; data is freed nowhere
	// else.
	g_signal_connect_swapped (data->dialog, "destroy", G_CALLBACK (dialog_data_free), data);

	gtk_window_set_modal (GTK_WINDOW (data->dialog), TRUE);
	gtk_widget_show (data->dialog);
}

void
dlg_extract (GtkWidget *,
	     OmWindow  *window)
{
	char *base_dir = nullptr;
	// The list and the base folder pass to dlg_extract__common, so they are not freed here.
	GList *selected_files = om_window_get_selection (window, FALSE, &base_dir);
	dlg_extract__common (window, selected_files, base_dir);
}

void
dlg_extract_folder_from_sidebar (GtkWidget *,
				 OmWindow  *window)
{
	char *base_dir = nullptr;
	GList *selected_files = om_window_get_selection (window, TRUE, &base_dir);
	dlg_extract__common (window, selected_files, base_dir);
}
