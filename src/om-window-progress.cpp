/* Progress, errors and notifications: the progress dialog and the handlers
 * of the archive's signals that feed it, error reports, confirmations, the
 * desktop notification, showing a folder and the last command output. */

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>
#include <unistd.h>
#include <glib/gi18n.h>
#include <libnotify/notify.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-command.h"
#include "dlg-ask-password.h"
#include "dlg-package-installer.h"
#include "om-window-private.h"

// Turns what an archive operation reports into what the user sees. Signal handlers store the
// message, fraction and stoppable state in the window's private data, and the one progress dialog,
// made on first need and then hidden and reused, draws from there. When an operation fails, the
// error handler either hands over to a dialog that repeats the operation or picks the best cause
// out of the archiver's two output streams and shows it. In a batch, closing the error or
// confirmation dialogs decides whether the queue goes on or the window is destroyed. The progress
// dialog's fields are set and cleared together, so its presence is tested before its widgets are
// used.
static constexpr guint SHOW_PROGRESS_DELAY = 1000;
// Both delays are in milliseconds. An operation that ends within the first second shows no dialog
// at all, and a dialog already on screen stays half a second longer so that a following operation
// can take it over without flicker.
static constexpr guint HIDE_PROGRESS_DELAY = 500;

/* Action lines of the progress dialog, indexed by OmAction; "%s" is the
 * archive.  Pasting uses the window's own text. */
static constexpr std::array<const char *, OM_ACTION_ENCRYPTING_ARCHIVE + 1> action_texts = {
	nullptr,
	N_("Creating “%s”"),
	N_("Loading “%s”"),
	N_("Reading “%s”"),
	N_("Deleting the files from “%s”"),
	N_("Testing “%s”"),
	N_("Getting the file list"),
	N_("Copying the files to add to “%s”"),
	N_("Adding the files to “%s”"),
	N_("Extracting the files from “%s”"),
	N_("Copying the extracted files to the destination"),
	N_("Creating “%s”"),
	N_("Saving “%s”"),
	N_("Renaming the files in “%s”"),
	nullptr,
	N_("Updating the files in “%s”"),
	N_("Saving “%s”"),
};

/* Primary texts of the error dialog, indexed by OmAction. */
static constexpr std::array<const char *, OM_ACTION_ENCRYPTING_ARCHIVE + 1> error_texts = {
	N_("An error occurred."),
	N_("Could not create the archive"),
	N_("Could not open “%s”"),
	N_("An error occurred while loading the archive."),
	N_("An error occurred while deleting files from the archive."),
	N_("An error occurred while testing the archive."),
	N_("An error occurred while adding files to the archive."),
	N_("An error occurred while adding files to the archive."),
	N_("An error occurred while adding files to the archive."),
	N_("An error occurred while extracting files."),
	N_("An error occurred while extracting files."),
	N_("An error occurred."),
	N_("An error occurred while saving the archive."),
	N_("An error occurred while renaming the files."),
	N_("An error occurred."),
	N_("An error occurred while updating the files."),
	N_("An error occurred while saving the archive."),
};

// Builds a new string from the table entry at the action's index, so the table must keep the order
// of OmAction. The result is NULL for an action out of range, for one without an entry, and for
// pasting while no custom text is set. For example, the entry “Reading “%s”” with a file shown as
// a.zip gives “Reading “a.zip””.
static char *
action_text (OmWindow *window,
	     OmAction  action,
	     GFile    *file)
{
	if (action == OM_ACTION_PASTING_FILES)
		return g_strdup (window->priv->custom_action_message);
	if ((action < 0) || (static_cast<size_t> (action) >= action_texts.size ()) || (action_texts[action] == nullptr))
		return nullptr;

	const char *format = _(action_texts[action]);
	// The untranslated text decides whether a name is needed, so a translation has to keep the
	// same placeholder. Texts without one are copied as they are and never used as a format.
	if (strstr (action_texts[action], "%s") == nullptr)
		return g_strdup (format);
	// A missing file gives an empty name rather than NULL, which must not reach the format.
	g_autofree char *name = (file != nullptr) ? _g_file_get_display_basename (file) : g_strdup ("");
	return g_strdup_printf (format, name);
}

/* The progress dialog */

static void
update_action_line (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (priv->progress_dialog == nullptr)
		return;

	// The file being saved comes first, then the one the archive reports as its working archive,
	// and the window's own archive is used only when both are unset.
	GFile *file = (priv->saving_file != nullptr) ? priv->saving_file
		: (priv->working_archive != nullptr) ? priv->working_archive
		: priv->archive_file;
	// The comparison is by pointer, not by path. It is reliable because pd_last_archive holds a
	// reference: the old object cannot be freed and its address reused while it is still being
	// compared.
	if (file != priv->pd_last_archive) {
		g_clear_object (&priv->pd_last_archive);
		if (file != nullptr)
			priv->pd_last_archive = G_FILE (g_object_ref (file));
	}

	g_autofree char *text = action_text (window, priv->action, priv->pd_last_archive);
	// The escaping variant of printf is needed because an archive name may hold "&" or "<", which
	// would break the markup. A NULL text leaves the line empty.
	g_autofree char *markup = g_markup_printf_escaped ("<span weight=\"bold\" size=\"larger\">%s</span>", (text != nullptr) ? text : "");
	gtk_label_set_markup (GTK_LABEL (priv->pd_action), markup);
}

// Handles the Cancel button only. Closing the dialog through the window manager goes to the
// delete-event handler, so its response id is ignored here. While the operation cannot be stopped
// the button does nothing and the dialog stays.
static void
progress_dialog_response_cb (GtkDialog *,
			     int        response_id,
			     OmWindow  *window)
{
	OmWindowPrivate *priv = window->priv;
	if ((response_id != GTK_RESPONSE_CANCEL) || !priv->stoppable)
		return;
	om_window_stop (window);
	// The stopped operation has no result to offer, so the file being saved is forgotten and the
	// action line falls back to the other archives.
	g_clear_object (&priv->saving_file);
	close_progress_dialog (window, TRUE);
}

// Unlike Cancel, closing always hides the dialog, even when the operation cannot be stopped and
// goes on in the background.
static gboolean
progress_dialog_delete_event_cb (GtkWidget *,
				 GdkEvent  *,
				 OmWindow  *window)
{
	if (window->priv->stoppable)
		om_window_stop (window);
	close_progress_dialog (window, TRUE);
	// TRUE keeps GTK from destroying the dialog, to which the private data still points; it is
	// only hidden and can be presented again.
	return TRUE;
}

static void
create_progress_dialog (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	GtkWidget *dialog = GTK_WIDGET (g_object_new (GTK_TYPE_DIALOG, "use-header-bar", _gtk_settings_get_dialogs_use_header (), nullptr));
	/* Questions of a batch have its title too: the role tells this one apart. */
	gtk_window_set_role (GTK_WINDOW (dialog), "progress");
	// In a batch the dialog stands alone, with the batch's title and no parent, because the main
	// window is not on screen. Otherwise it is modal to the window and is destroyed along with it.
	if (priv->batch_mode) {
		if (priv->batch_title != nullptr)
			gtk_window_set_title (GTK_WINDOW (dialog), priv->batch_title);
	}
	else {
		gtk_window_set_title (GTK_WINDOW (dialog), g_get_application_name ());
		gtk_window_set_transient_for (GTK_WINDOW (dialog), GTK_WINDOW (window));
		gtk_window_set_modal (GTK_WINDOW (dialog), TRUE);
		gtk_window_set_destroy_with_parent (GTK_WINDOW (dialog), TRUE);
	}

	GtkBuilder *builder = _gtk_builder_new_from_resource ("progress-dialog.ui");
	// The builder is tied to the dialog, so the widgets fetched from it below stay valid for as
	// long as the dialog does, and both go away together.
	g_object_set_data_full (G_OBJECT (dialog), "builder", builder, g_object_unref);
	GtkWidget *content = _gtk_builder_get_widget (builder, "progress_dialog_content");
	if (content != nullptr)
		gtk_container_add (GTK_CONTAINER (gtk_dialog_get_content_area (GTK_DIALOG (dialog))), content);
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	_gtk_dialog_add_to_window_group (GTK_DIALOG (dialog));

	GtkWidget *cancel_button = gtk_dialog_add_button (GTK_DIALOG (dialog), _("_Cancel"), GTK_RESPONSE_CANCEL);
	GtkWidget *header_bar = gtk_dialog_get_header_bar (GTK_DIALOG (dialog));
	// There is a header bar only when the desktop settings ask for one; otherwise this is NULL and
	// the button sits in the ordinary action area.
	if (header_bar != nullptr)
		gtk_container_child_set (GTK_CONTAINER (header_bar), cancel_button, "pack-type", GTK_PACK_END, nullptr);

	priv->progress_dialog = dialog;
	priv->pd_action = _gtk_builder_get_widget (builder, "action_label");
	priv->pd_progress_bar = _gtk_builder_get_widget (builder, "progress_progressbar");
	priv->pd_message = _gtk_builder_get_widget (builder, "message_label");
	priv->pd_progress_box = _gtk_builder_get_widget (builder, "progress_box");
	// The remembered archive may date from an earlier dialog, so it is set anew before the action
	// line is first drawn.
	g_clear_object (&priv->pd_last_archive);
	if (priv->archive_file != nullptr)
		priv->pd_last_archive = G_FILE (g_object_ref (priv->archive_file));
	update_action_line (window);

	// The handlers receive the bare window pointer and do not keep the window alive, so the dialog
	// must not outlive the window.
	g_signal_connect (dialog, "response", G_CALLBACK (progress_dialog_response_cb), window);
	g_signal_connect (dialog, "delete-event", G_CALLBACK (progress_dialog_delete_event_cb), window);
}

// Runs either as the delayed timeout or directly from open_progress_dialog(). When the window is
// set not to use a progress dialog, the dialog exists but is never presented here.
static gboolean
display_progress_dialog (gpointer user_data)
{
	OmWindow *window = OM_WINDOW (user_data);
	OmWindowPrivate *priv = window->priv;

	// The source ends with this call, so its id is cleared at once; a stale id would make
	// open_progress_dialog() believe a timer is still pending and close_progress_dialog() remove a
	// source that is gone.
	priv->progress_timeout = 0;
	if (priv->use_progress_dialog && (priv->progress_dialog != nullptr)) {
		if (!priv->batch_mode)
			gtk_window_present (GTK_WINDOW (window));
		gtk_window_present (GTK_WINDOW (priv->progress_dialog));
		// The message handler frees pd_last_message before it copies its argument, so it must be
		// given a copy and not the field itself. The call brings the label up to date with a
		// message that arrived before the dialog was visible.
		g_autofree char *message = g_strdup (priv->pd_last_message);
		_om_window_archive_message_cb (nullptr, message, window);
	}
	return G_SOURCE_REMOVE;
}

void
open_progress_dialog (OmWindow *window,
		      gboolean  open_now)
{
	OmWindowPrivate *priv = window->priv;

	// A hide still pending from the previous operation is cancelled first. If one operation ends
	// and the next begins 200 ms later, the dialog simply stays up; without this it would vanish
	// 300 ms into the new operation.
	g_clear_handle_id (&priv->hide_progress_timeout, g_source_remove);
	if (open_now)
		g_clear_handle_id (&priv->progress_timeout, g_source_remove);
	// Nothing is left to do when a delayed showing is already counting down or the dialog is
	// visible. Repeated calls therefore do not restart the delay. With open_now the pending timer
	// was removed just above, so only visibility counts.
	if ((priv->progress_timeout != 0) || ((priv->progress_dialog != nullptr) && gtk_widget_get_visible (priv->progress_dialog)))
		return;

	if (priv->progress_dialog == nullptr)
		create_progress_dialog (window);
	if (open_now)
		display_progress_dialog (window);
	else
		priv->progress_timeout = g_timeout_add (SHOW_PROGRESS_DELAY, display_progress_dialog, window);
}

// Ends the delayed hiding. The dialog is kept for the next operation, and its id is reset so that
// a later close can schedule a new timer.
static gboolean
hide_progress_dialog_cb (gpointer user_data)
{
	OmWindowPrivate *priv = OM_WINDOW (user_data)->priv;
	priv->hide_progress_timeout = 0;
	if (priv->progress_dialog != nullptr)
		gtk_widget_hide (priv->progress_dialog);
	return G_SOURCE_REMOVE;
}

void
close_progress_dialog (OmWindow *window,
		       gboolean  close_now)
{
	OmWindowPrivate *priv = window->priv;

	// Cancelling the delayed showing comes before the test for a dialog, and is what keeps short
	// operations from flashing a dialog after they have finished.
	g_clear_handle_id (&priv->progress_timeout, g_source_remove);
	if (priv->progress_dialog == nullptr)
		return;

	if (close_now) {
		g_clear_handle_id (&priv->hide_progress_timeout, g_source_remove);
		gtk_widget_hide (priv->progress_dialog);
	}
	else if (priv->hide_progress_timeout == 0)
		priv->hide_progress_timeout = g_timeout_add (HIDE_PROGRESS_DELAY, hide_progress_dialog_cb, window);
}

// Used when the dialog must really go, not just hide. Both timers are removed first because their
// callbacks work on the window, and the child pointers are cleared because destroying the dialog
// invalidates them too. Calling it twice is harmless: the second call returns at once.
void
_om_window_destroy_progress_dialog (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (priv->progress_dialog == nullptr)
		return;
	g_clear_handle_id (&priv->progress_timeout, g_source_remove);
	g_clear_handle_id (&priv->hide_progress_timeout, g_source_remove);
	gtk_widget_destroy (priv->progress_dialog);
	priv->progress_dialog = nullptr;
	priv->pd_action = nullptr;
	priv->pd_message = nullptr;
	priv->pd_progress_bar = nullptr;
	priv->pd_progress_box = nullptr;
}

void
_om_window_pulse_progress (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	// The bar moves only while the archive's last report was a negative fraction, which means that
	// the progress is unknown.
	if (priv->progress_pulse && (priv->progress_dialog != nullptr))
		gtk_progress_bar_pulse (GTK_PROGRESS_BAR (priv->pd_progress_bar));
}

void
_om_window_reset_progress (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (priv->progress_dialog != nullptr)
		gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (priv->pd_progress_bar), 0.0);
}

void
_om_window_set_completed_message (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (priv->progress_dialog != nullptr)
		gtk_label_set_text (GTK_LABEL (priv->pd_message), _("Operation completed"));
}

/* Archive signals */

gboolean
_om_window_archive_start_cb (OmArchive *archive,
			     OmAction   action,
			     OmWindow  *window)
{
	// The text goes out as an ordinary message. An action without a text gives NULL, which hides
	// the message label until something more is known.
	g_autofree char *text = action_text (window, action, om_archive_get_file (archive));
	_om_window_archive_message_cb (archive, text, window);
	return TRUE;
}

gboolean
_om_window_archive_message_cb (OmArchive  *,
			       const char *msg,
			       OmWindow   *window)
{
	OmWindowPrivate *priv = window->priv;

	// The message is remembered even while there is no dialog, so that a dialog opened later can
	// start with it.
	g_free (priv->pd_last_message);
	priv->pd_last_message = g_strdup (msg);
	if (priv->progress_dialog == nullptr)
		return TRUE;

	// Leading white space is skipped, and a message with nothing else in it hides the label
	// instead of showing an empty line.
	const char *text = msg;
	while ((text != nullptr) && g_ascii_isspace (*text))
		text++;

	if ((text == nullptr) || (*text == '\0'))
		gtk_widget_hide (priv->pd_message);
	else {
		// Archivers print in the locale's encoding or echo raw file names. Text that is not UTF-8
		// is converted from the locale, and if that fails the label keeps its previous text, since
		// GTK accepts only valid UTF-8.
		g_autofree char *utf8 = g_utf8_validate (text, -1, nullptr) ? g_strdup (text) : g_locale_to_utf8 (text, -1, nullptr, nullptr, nullptr);
		if ((utf8 == nullptr) || !g_utf8_validate (utf8, -1, nullptr))
			return TRUE;
		gtk_label_set_text (GTK_LABEL (priv->pd_message), utf8);
		gtk_widget_show (priv->pd_message);
		// The trimmed and converted text replaces the raw one stored above, and its ownership
		// moves to the private data.
		g_free (priv->pd_last_message);
		priv->pd_last_message = g_steal_pointer (&utf8);
		_om_window_emit_progress (window);
	}
	update_action_line (window);
	return TRUE;
}

gboolean
_om_window_archive_progress_cb (OmArchive *archive,
				double     fraction,
				OmWindow  *window)
{
	OmWindowPrivate *priv = window->priv;

	// A negative fraction switches to pulsing and leaves the bar and the last known fraction
	// unchanged; any later value from 0 up switches back.
	priv->progress_pulse = (fraction < 0.0);
	if (priv->progress_pulse)
		return TRUE;

	fraction = CLAMP (fraction, 0.0, 1.0);
	if (priv->progress_dialog != nullptr)
		gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (priv->pd_progress_bar), fraction);

	// Counting is possible only when the archive knows its total and the action works file by
	// file. Other actions keep the message they already have.
	const gboolean counts_files = (archive != nullptr) && (om_archive_progress_get_total_files (archive) > 0);
	const gboolean file_operation = (priv->action == OM_ACTION_DELETING_FILES)
		|| (priv->action == OM_ACTION_ADDING_FILES)
		|| (priv->action == OM_ACTION_EXTRACTING_FILES)
		|| (priv->action == OM_ACTION_UPDATING_FILES);
	if (counts_files && file_operation) {
		const int remaining = om_archive_progress_get_total_files (archive) - om_archive_progress_get_completed_files (archive);
		// With 10 files in total and 7 completed the message says that 3 items remain. At 10
		// completed, or if the count overshoots, it asks to wait instead of showing zero or a
		// negative number.
		g_autofree char *message = (remaining < 1)
			? g_strdup (_("Please wait…"))
			/* The count takes in folders as well. */
			: g_strdup_printf (ngettext ("%'d item remaining", "%'d items remaining", remaining), remaining);
		om_archive_message (archive, message);
	}

	if (priv->progress_dialog != nullptr)
		gtk_widget_set_visible (priv->pd_progress_box, fraction != 1.0);
	priv->pd_last_fraction = fraction;
	_om_window_emit_progress (window);
	return TRUE;
}

gboolean
_om_window_archive_stoppable_cb (OmArchive *,
				 gboolean   stoppable,
				 OmWindow  *window)
{
	// Both ways of leaving the progress dialog consult this flag before they stop the operation.
	window->priv->stoppable = stoppable;
	return TRUE;
}

gboolean
_om_window_archive_working_archive_cb (OmArchive  *,
				       const char *uri,
				       OmWindow   *window)
{
	OmWindowPrivate *priv = window->priv;
	// A NULL URI ends the special case, and the action line names the window's archive again
	// unless a file is being saved.
	g_clear_object (&priv->working_archive);
	if (uri != nullptr)
		priv->working_archive = g_file_new_for_uri (uri);
	update_action_line (window);
	return TRUE;
}

/* Errors */

static void
error_dialog_response_cb (GtkDialog *dialog,
			  int        ,
			  OmWindow  *window)
{
	OmWindowPrivate *priv = window->priv;

	// Any response closes the error dialog. Outside a batch that is all. In a batch it decides the
	// fate of the window: the queue goes on with another archive, or "ready" is emitted and the
	// window destroyed.
	priv->showing_error_dialog = FALSE;
	gtk_widget_destroy (GTK_WIDGET (dialog));
	if (!priv->destroy_with_error_dialog)
		return;
	if (_om_window_batch_go_on_with_next_archive (window)) {
		// The flag is cleared so that only a new failure, whose own dialog sets it again, can end
		// the window.
		priv->destroy_with_error_dialog = FALSE;
		return;
	}
	if (priv->batch_mode)
		_om_window_emit_ready (window, nullptr);
	gtk_widget_destroy (GTK_WIDGET (window));
}

/* A batch runs without a window of its own: whoever started it from a
 * terminal also reads why it failed there, and which archive failed when
 * the batch has several. */
static void
print_batch_error (OmWindow   *window,
		   GtkDialog  *dialog,
		   const char *details)
{
	g_autofree char *text = nullptr;
	// The primary text is read back from the dialog itself, so this must run while the dialog
	// still exists. Other kinds of dialogs leave the text empty.
	if (GTK_IS_MESSAGE_DIALOG (dialog))
		g_object_get (dialog, "text", &text, nullptr);
	g_autofree char *archive = _om_window_batch_get_archive_name (window);
	// With several archives a line begins with the program and the archive, such as "ombrix:
	// a.zip: …"; with a single one the program name alone is enough.
	g_autofree char *prefix = (archive != nullptr) ? g_strdup_printf ("%s: %s", g_get_prgname (), archive) : g_strdup (g_get_prgname ());
	if ((details != nullptr) && (*details != '\0'))
		g_printerr ("%s: %s\n%s\n", prefix, (text != nullptr) ? text : "", details);
	else
		g_printerr ("%s: %s\n", prefix, (text != nullptr) ? text : "");
}

void
om_window_show_error_dialog (OmWindow   *window,
			     GtkDialog  *dialog,
			     GtkWindow  *dialog_parent,
			     const char *details)
{
	OmWindowPrivate *priv = window->priv;

	// The failure is recorded before anything is shown, because one of the paths below destroys
	// the window. Empty details are replaced so that the record has a text.
	_om_window_batch_record_error (window, OM_ERROR_GENERIC,
				       ((details != nullptr) && (*details != '\0')) ? details : _("Command exited abnormally."));
	if (priv->batch_mode && !priv->use_progress_dialog) {
		/* Nobody watches this window: the error goes to whoever started the batch. */
		gtk_widget_destroy (GTK_WIDGET (dialog));
		_om_window_emit_ready (window, nullptr);
		gtk_widget_destroy (GTK_WIDGET (window));
		return;
	}

	close_progress_dialog (window, TRUE);
	if (priv->batch_mode) {
		// Set before the dialog is shown, because the response handler reads it to tell a batch
		// from a window that should survive the error.
		priv->destroy_with_error_dialog = TRUE;
		print_batch_error (window, dialog, details);
	}
	// Connecting through the object variant drops the handler if the window is finalized first, so
	// it is never called with a dead window.
	g_signal_connect_object (dialog, "response", G_CALLBACK (error_dialog_response_cb), window, G_CONNECT_DEFAULT);
	if (dialog_parent != nullptr)
		gtk_window_set_modal (GTK_WINDOW (dialog), TRUE);
	gtk_widget_show (GTK_WIDGET (dialog));
	priv->showing_error_dialog = TRUE;
}

/* How archivers mark the line that gives the cause, most telling first:
 * the line after 7-Zip's summary heading, then known causes, then any line
 * that calls itself an error. */
namespace {

constexpr const char *ERROR_SUMMARY_HEADING = "ERRORS:";

constexpr const char *error_marks[] = { "ERROR: ", "Error: ", "error: ", "E: " };

/* A failed run that reports no error may still have warned why (zip's
 * "zip warning: could not open for reading: unread.txt"). */
constexpr const char *warning_marks[] = { "WARNING: ", "Warning: ", "warning: " };

/* A full disk as each archiver says it: "No space left on device" (most),
 * "Disk full?" (arj), "write error (disk full?)" (unzip). */
constexpr const char *known_causes[] = {
	"no space left on device",
	"disk full",
	"unexpected end",
	"unexpected eof",
	"wrong password",
	"incorrect password",
	"data error",
	"crc failed",
	"crc error",
	"bad crc",
	"checksum error",
	"corrupt",
	"truncated",
	"permission denied",
	"cannot open",
	"can not open",
	"not a valid",
	"invalid",
};

/* The text after one of the marks, or NULL; *at_start tells whether the
 * mark begins the line (a line of its own for one error). */
const char *
after_mark (const char                   *line,
	    std::span<const char *const>  marks,
	    bool                         *at_start)
{
	// Marks are tried in the order of the list, not by their place in the line. "tar: error: no
	// such file" yields "no such file" with at_start false; "ERROR: no such file" yields the same
	// text with at_start true. The result points into the line and lives no longer than it.
	for (const char *mark : marks) {
		const char *found = strstr (line, mark);
		if (found != nullptr) {
			*at_start = (found == line);
			return found + strlen (mark);
		}
	}
	return nullptr;
}

bool
tells_known_cause (const char *line)
{
	// The line is lowercased before the search, so the entries of known_causes must be written in
	// lowercase to match.
	g_autofree char *folded = g_utf8_strdown (line, -1);
	for (const char *cause : known_causes)
		if (strstr (folded, cause) != nullptr)
			return true;
	return false;
}

bool
is_blank (const char *line)
{
	return _g_utf8_all_spaces (line);
}

} // namespace

namespace {

/* The lines that tell a cause in one stream of an archiver's output. */
struct CauseLines {
	// The pointers below refer to the text held in this vector. The vector must not grow once they
	// are set, and a copy of the struct would still point into the original.
	std::vector<std::string> lines;
	const char *summary = nullptr;
	const char *known = nullptr;
	const char *marked = nullptr;
	const char *warned = nullptr;
	int errors = 0;
};

// Works in two passes. The first converts and stores all lines; the second looks for causes and
// keeps pointers into them. Merging the passes would let the growing vector move its strings and
// leave those pointers dangling. For each kind of cause the first match wins.
void
read_cause_lines (GList      *output,
		  CauseLines &found)
{
	for (GList *scan = output; scan != nullptr; scan = scan->next) {
		auto raw = static_cast<const char *> (scan->data);
		// Conversion from the locale is tried first; if it fails the bad bytes are replaced, so
		// that no line is lost and the later searches see valid UTF-8.
		g_autofree char *line = g_locale_to_utf8 (raw, -1, nullptr, nullptr, nullptr);
		if (line == nullptr)
			line = g_utf8_make_valid (raw, -1);
		found.lines.emplace_back (g_strstrip (line));
	}

	const auto &lines = found.lines;
	for (size_t i = 0; i < lines.size (); i++) {
		const char *line = lines[i].c_str ();
		// The cause is on the line after the heading, so a heading on the last line or before a
		// blank one gives nothing and a later heading may still supply it.
		if ((lines[i] == ERROR_SUMMARY_HEADING) && (i + 1 < lines.size ()) && !is_blank (lines[i + 1].c_str ()))
			found.summary = (found.summary != nullptr) ? found.summary : lines[i + 1].c_str ();
		bool at_start = false;
		const char *rest = after_mark (line, error_marks, &at_start);
		// Only a line that begins with a mark counts as an error. A mark further in, as in "tar:
		// error: …", still provides a cause but does not raise the count.
		if (at_start)
			found.errors++;
		// A known cause is searched for in the text without its mark, and that shortened text is
		// kept. "ERROR: Wrong password : a.txt" gives "Wrong password : a.txt".
		const char *text = (rest != nullptr) ? rest : line;
		if ((found.known == nullptr) && tells_known_cause (text))
			found.known = text;
		if ((found.marked == nullptr) && (rest != nullptr) && !is_blank (rest))
			found.marked = rest;
		bool warning_at_start = false;
		const char *warning = after_mark (line, warning_marks, &warning_at_start);
		if ((found.warned == nullptr) && (warning != nullptr) && !is_blank (warning))
			found.warned = warning;
	}
}

} // namespace

/* The command backend that did the archive's last operation, whose output
 * tells how it went: the archive's own, or the engine it handed the work to
 * (an addition to a zip goes through zip); NULL when no program did it. */
static OmCommand *
last_command (OmArchive *archive)
{
	// A worker that is not a command, or no archive at all, gives NULL, and callers then have no
	// output to show.
	OmArchive *worker = (archive != nullptr) ? om_archive_get_worker (archive) : nullptr;
	return OM_IS_COMMAND (worker) ? OM_COMMAND (worker) : nullptr;
}

char *
_om_window_error_cause_from_output (GList *output,
				    GList *other_output,
				    int   *n_errors)
{
	CauseLines shown;
	read_cause_lines (output, shown);
	/* An archiver may say why on the stream it uses for its progress
	 * (zip's "zip I/O error: No space left on device"), while the other
	 * one holds only its warnings: a known cause there is worth more. */
	CauseLines other;
	read_cause_lines (other_output, other);
	if (n_errors != nullptr)
		*n_errors = shown.errors;

	// If output holds only "zip warning: could not open for reading: unread.txt" and other_output
	// holds "zip I/O error: No space left on device", neither of the first two choices applies and
	// the result is "No space left on device". Marked lines and warnings of the other stream are
	// not used.
	const char *cause = (shown.summary != nullptr) ? shown.summary
		: (shown.known != nullptr) ? shown.known
		: (other.summary != nullptr) ? other.summary
		: (other.known != nullptr) ? other.known
		: (shown.marked != nullptr) ? shown.marked
		: shown.warned;
	// The text is copied because the chosen pointer refers to strings that are freed with the two
	// local structs on return. The caller frees the copy.
	return (cause != nullptr) ? g_strdup (cause) : nullptr;
}

// Reports through its two optional results what the caller should do next: continue_batch is TRUE
// only without an error, and opens_dialog is TRUE only when the password or installer dialog takes
// over. The ordinary error dialog leaves both FALSE. With no error nothing else happens.
void
_handle_archive_operation_error (OmWindow  *window,
				 OmArchive *archive,
				 OmAction   action,
				 GError    *error,
				 gboolean  *continue_batch,
				 gboolean  *opens_dialog)
{
	OmWindowPrivate *priv = window->priv;

	if (continue_batch != nullptr)
		*continue_batch = (error == nullptr);
	if (opens_dialog != nullptr)
		*opens_dialog = FALSE;
	if (error == nullptr)
		return;

	if (g_error_matches (error, OM_ERROR, OM_ERROR_STOPPED)) {
		// A cancellable stays cancelled until it is reset, and the next operation that used it
		// would fail at once. A stop is recorded for the batch but opens no error dialog, since
		// the user asked for it.
		g_cancellable_reset (priv->cancellable);
		_om_window_batch_record_error (window, OM_ERROR_STOPPED, _("The operation was stopped."));
		return;
	}

	/* The dialog stores the password and repeats the operation. */
	if (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) {
		close_progress_dialog (window, TRUE);
		dlg_ask_password (window);
		if (opens_dialog != nullptr)
			*opens_dialog = TRUE;
		return;
	}

	/* The installer offers the missing programs and then repeats the
	 * operation.  A batch without progress dialog asks nobody: its error
	 * goes out with "ready" like any other. */
	if (g_error_matches (error, OM_ERROR, OM_ERROR_UNSUPPORTED_FORMAT)
	    && (priv->archive_file != nullptr)
	    && (!priv->batch_mode || priv->use_progress_dialog))
	{
		close_progress_dialog (window, TRUE);
		dlg_package_installer (window, priv->archive_file, action, priv->cancellable);
		if (opens_dialog != nullptr)
			*opens_dialog = TRUE;
		return;
	}

	GtkWindow *dialog_parent;
	if (priv->batch_mode) {
		dialog_parent = nullptr;
		// A batch has no window on screen to attach to, so its error dialogs get no parent, even
		// for a failed loading.
		priv->load_error_parent_window = nullptr;
	}
	else {
		dialog_parent = GTK_WINDOW (window);
		if (priv->load_error_parent_window == nullptr)
			priv->load_error_parent_window = GTK_WINDOW (window);
	}
	/* The first listing belongs to the loading: a window made for the archive
	 * is not shown yet, and the open dialog waits for the outcome. */
	const gboolean loading = (action == OM_ACTION_CREATING_NEW_ARCHIVE)
		|| (action == OM_ACTION_LOADING_ARCHIVE)
		|| ((action == OM_ACTION_LISTING_CONTENT) && !priv->archive_present);
	// A loading error belongs to the window that asked for the archive, which may be another one
	// than this window.
	if (loading)
		dialog_parent = priv->load_error_parent_window;

	// An action outside the table uses the general text at OM_ACTION_NONE instead of reading past
	// the array.
	const size_t text_index = ((action >= 0) && (static_cast<size_t> (action) < error_texts.size ())) ? action : OM_ACTION_NONE;
	g_autofree char *primary = nullptr;
	// This is the only entry of error_texts with a placeholder, so it alone is formatted with the
	// archive's name.
	if (action == OM_ACTION_LOADING_ARCHIVE) {
		g_autofree char *name = (priv->archive_file != nullptr) ? _g_file_get_display_basename (priv->archive_file) : g_strdup ("");
		primary = g_strdup_printf (_(error_texts[text_index]), name);
	}
	else
		primary = g_strdup (_(error_texts[text_index]));

	// From here on details is a borrowed pointer that moves from the error's message to a fixed
	// text, to the cause or to the validated copy. It must not be freed itself; the owners are the
	// autofree variables.
	const char *details = error->message;
	if (error->domain == OM_ERROR) {
		if (error->code == OM_ERROR_EXITED_ABNORMALLY)
			details = _("Command exited abnormally.");
		else if (error->code == OM_ERROR_COMMAND_NOT_FOUND)
			details = _("Command not found.");
	}

	GList *output = nullptr;
	GList *other_output = nullptr;
	OmCommand *command = last_command (archive);
	// For a generic error the command's output is left out altogether, so neither a cause nor an
	// error count is derived from it. Both lists belong to the command.
	if (!g_error_matches (error, OM_ERROR, OM_ERROR_GENERIC) && (command != nullptr)) {
		output = om_command_get_last_output (command);
		other_output = om_command_get_other_output (command);
	}

	/* The archiver's own words say more than its exit status. */
	int n_errors = 0;
	g_autofree char *cause = _om_window_error_cause_from_output (output, other_output, &n_errors);
	// The cause replaces the details only when they are empty or merely say that the command
	// exited abnormally. A more specific message from the backend is kept.
	if ((cause != nullptr) && ((details == nullptr) || (*details == '\0') || g_error_matches (error, OM_ERROR, OM_ERROR_EXITED_ABNORMALLY)))
		details = cause;
	/* A backend's message may quote an archiver's line holding a name's raw
	 * bytes: shown and printed, it must be text. */
	g_autofree char *valid_details = (details != nullptr) ? g_utf8_make_valid (details, -1) : nullptr;
	details = valid_details;
	// A failed test gets a headline with the number of reported errors, for example “3 errors
	// found”. With no countable line the table's text stays.
	if ((action == OM_ACTION_TESTING_ARCHIVE) && (n_errors > 0)) {
		g_free (primary);
		primary = g_strdup_printf (ngettext ("%d error found", "%d errors found", n_errors), n_errors);
	}

	/* The details in the message, the whole output folded away below them. */
	GtkWidget *dialog = _gtk_error_dialog_new (dialog_parent, static_cast<GtkDialogFlags> (0), output, primary, nullptr);
	if ((details != nullptr) && (*details != '\0') && GTK_IS_MESSAGE_DIALOG (dialog)) {
		gtk_message_dialog_format_secondary_text (GTK_MESSAGE_DIALOG (dialog), "%s", details);
		_gtk_message_dialog_fit_texts (GTK_MESSAGE_DIALOG (dialog));
	}
	om_window_show_error_dialog (window, GTK_DIALOG (dialog), dialog_parent, details);
}

/* Confirmations */

static void
confirmation_dialog_closed (OmWindow  *window,
			    GtkWidget *dialog)
{
	OmWindowPrivate *priv = window->priv;

	gtk_widget_destroy (dialog);
	// The dialog is taken off the count before the test below, so the last one to close sees zero.
	// With two dialogs open, closing the first leaves 1 and the batch waits.
	priv->confirmation_dialogs--;
	/* The batch ends with its last dialog, once its queue has reached its
	 * end: an earlier archive's dialog closed meanwhile ends nothing. */
	const OmBatchActionType pending = om_window_batch_get_current_action_type (window);
	if (priv->batch_mode
	    && priv->destroy_with_confirmation_dialog
	    && (priv->confirmation_dialogs == 0)
	    && ((pending == OM_BATCH_ACTION_NONE) || (pending == OM_BATCH_ACTION_QUIT)))
	{
		// Quitting is done by making it the current action and running it, so it takes the same
		// path as a quit queued in the batch.
		om_window_set_current_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
		om_window_restart_current_action (window);
	}
}

static void
confirmation_dialog_response_cb (GtkDialog *dialog,
				 int        response_id,
				 OmWindow  *window)
{
	OmWindowPrivate *priv = window->priv;

	switch (response_id) {
	case DIALOG_RESPONSE_OPEN_ARCHIVE: {
		// The reference is taken out of the private data, so the field is empty afterwards and the
		// file is released when this block ends. The archive opens in a new window, which stays
		// when this one goes away with the batch.
		g_autoptr (GFile) file = g_steal_pointer (&priv->saving_file);
		if (file != nullptr) {
			GtkWidget *new_window = om_window_new ();
			gtk_widget_show (new_window);
			om_window_archive_open (OM_WINDOW (new_window), file, GTK_WINDOW (new_window));
		}
		break;
	}

	case DIALOG_RESPONSE_OPEN_DESTINATION_FOLDER:
		g_clear_object (&priv->saving_file);
		om_window_view_extraction_destination_folder (window);
		break;

	case GTK_RESPONSE_CLOSE:
	case GTK_RESPONSE_DELETE_EVENT:
		g_clear_object (&priv->saving_file);
		break;

	// Any other response leaves the dialog open and counted.
	default:
		return;
	}
	confirmation_dialog_closed (window, GTK_WIDGET (dialog));
}

static void
show_confirmation_dialog (OmWindow   *window,
			  const char *message,
			  const char *action_label,
			  int         action_response)
{
	// A modal question must not appear behind a progress dialog that is waiting for its delayed
	// hiding, so that one is hidden at once.
	close_progress_dialog (window, TRUE);

	GtkWidget *dialog = _gtk_message_dialog_new (GTK_WINDOW (window),
						     static_cast<GtkDialogFlags> (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
						     message,
						     nullptr,
						     _("_Close"), GTK_RESPONSE_CLOSE,
						     action_label, action_response,
						     nullptr);
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
	g_signal_connect_object (dialog, "response", G_CALLBACK (confirmation_dialog_response_cb), window, G_CONNECT_DEFAULT);
	/* The response handler has closed it already. */
	g_signal_connect (dialog, "delete-event", G_CALLBACK (gtk_true), nullptr);
	// Each increment is matched by the decrement in confirmation_dialog_closed(); a batch could
	// not end if the two got out of step.
	window->priv->confirmation_dialogs++;
	gtk_window_present (GTK_WINDOW (dialog));
}

void
om_window_show_confirmation_dialog_with_open_destination (OmWindow *window)
{
	show_confirmation_dialog (window,
				  _("Extraction completed successfully"),
				  _("_Show the Files"),
				  DIALOG_RESPONSE_OPEN_DESTINATION_FOLDER);
}

void
om_window_show_confirmation_dialog_with_open_archive (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	g_autofree char *name = (priv->saving_file != nullptr) ? _g_file_get_display_basename (priv->saving_file) : g_strdup ("");
	g_autofree char *message = g_strdup_printf (_("“%s” created successfully"), name);
	show_confirmation_dialog (window, message, _("_Open the Archive"), DIALOG_RESPONSE_OPEN_ARCHIVE);
}

/* Desktop notification */

static void
notification_open_cb (NotifyNotification *,
		      char               *,
		      gpointer            user_data)
{
	// The window that made the archive may be gone when the action is clicked, so a new one is
	// opened and only the file passed with the action is used.
	GtkWidget *window = om_window_new ();
	gtk_widget_show (window);
	om_window_archive_open (OM_WINDOW (window), G_FILE (user_data), GTK_WINDOW (window));
}

void
_om_window_notify_creation_complete (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	// Without a created file or an initialized libnotify there is nothing to announce, and the
	// call does nothing.
	if ((priv->saving_file == nullptr) || !notify_is_initted ())
		return;

	g_autofree char *name = _g_file_get_display_basename (priv->saving_file);
	g_autofree char *body = g_strdup_printf (_("“%s” created successfully"), name);
	NotifyNotification *notification = notify_notification_new (priv->batch_title, body, "ombrix");
	notify_notification_set_hint_string (notification, "desktop-entry", "ombrix");

	GList *caps = notify_get_server_caps ();
	// Not every notification server supports buttons, so the action is added only when the server
	// lists that capability. The action holds its own reference to the file, released by the
	// destroy function.
	if (g_list_find_custom (caps, "actions", (GCompareFunc) g_strcmp0) != nullptr)
		notify_notification_add_action (notification,
						"document-open-symbolic",
						C_("Action", "Open"),
						notification_open_cb,
						g_object_ref (priv->saving_file),
						g_object_unref);
	g_list_free_full (caps, g_free);

	/* The notification lives until the server closes it, so that its action can run. */
	g_signal_connect (notification, "closed", G_CALLBACK (g_object_unref), nullptr);
	// A notification that could not be shown will not be closed by the server either, so its
	// reference is dropped here instead of in the "closed" handler.
	if (!notify_notification_show (notification, nullptr))
		g_object_unref (notification);
}

/* Showing a folder */

typedef struct {
	// Holds one reference to each object, so both outlive the asynchronous call. The window may be
	// NULL.
	GtkWindow *window;
	GFile     *folder;
} OpenFolderData;

static void
open_folder_data_free (OpenFolderData *data)
{
	g_clear_object (&data->window);
	g_clear_object (&data->folder);
	g_free (data);
}

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OpenFolderData, open_folder_data_free)

static void
show_items_ready_cb (GObject      *source_object,
		     GAsyncResult *result,
		     gpointer      user_data)
{
	// Takes ownership of the data, which is freed on every way out. If the file manager cannot do
	// the call, the folder is opened in the plain way, so the user sees it either way.
	g_autoptr (OpenFolderData) data = static_cast<OpenFolderData *> (user_data);
	g_autoptr (GError) error = nullptr;
	g_autoptr (GVariant) value = g_dbus_proxy_call_finish (G_DBUS_PROXY (source_object), result, &error);
	if (value == nullptr)
		show_folder (data->window, data->folder);
}

void
open_folder (GtkWindow *parent,
	     GFile     *folder,
	     GList     *files)
{
	static int sequence = 0;

	if (folder == nullptr)
		return;

	// Only a single file is pointed out in the file manager. No file, or two and more, opens just
	// the folder, as does a missing session bus or proxy.
	if ((files != nullptr) && (files->next == nullptr)) {
		g_autoptr (GDBusConnection) bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
		g_autoptr (GDBusProxy) proxy = (bus == nullptr) ? nullptr
			: g_dbus_proxy_new_sync (bus,
						 static_cast<GDBusProxyFlags> (G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
						 nullptr,
						 "org.freedesktop.FileManager1",
						 "/org/freedesktop/FileManager1",
						 "org.freedesktop.FileManager1",
						 nullptr,
						 nullptr);
		if (proxy != nullptr) {
			g_autofree char *uri = g_file_get_uri (G_FILE (files->data));
			const char *uris[] = { uri, nullptr };
			g_autofree char *startup_id = g_strdup_printf ("%s-%lu-%s-%s-%d_TIME%lu",
								       g_get_prgname (),
								       static_cast<unsigned long> (getpid ()),
								       g_get_host_name (),
								       "org.freedesktop.FileManager1",
								       sequence++,
								       static_cast<unsigned long> (g_get_real_time ()));
			// The data passes to the callback, which frees it. References are needed because this
			// function returns before the answer arrives.
			auto data = g_new0 (OpenFolderData, 1);
			data->window = (parent != nullptr) ? GTK_WINDOW (g_object_ref (parent)) : nullptr;
			data->folder = G_FILE (g_object_ref (folder));
			g_dbus_proxy_call (proxy,
					   "ShowItems",
					   g_variant_new ("(^ass)", uris, startup_id),
					   G_DBUS_CALL_FLAGS_NONE,
					   G_MAXINT,
					   nullptr,
					   show_items_ready_cb,
					   data);
			return;
		}
	}

	show_folder (parent, folder);
}

void
show_folder (GtkWindow *parent,
	     GFile     *folder)
{
	// The folder must not be NULL here; open_folder() returns before calling this when it is.
	g_autofree char *uri = g_file_get_uri (folder);
	g_autoptr (GError) error = nullptr;
	if (gtk_show_uri_on_window (parent, uri, GDK_CURRENT_TIME, &error))
		return;

	g_autofree char *name = _g_file_get_display_basename (folder);
	g_autofree char *message = g_strdup_printf (_("Could not display the folder “%s”"), name);
	_gtk_error_dialog_run (parent, message, "%s", error->message);
}

void
om_window_view_extraction_destination_folder (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	open_folder (GTK_WINDOW (window), priv->last_extraction_destination, priv->last_extraction_files_first_level);
}

/* The verdict of a test that found nothing wrong, then whatever the archiver
 * said about the archive, folded away. */
void
om_window_show_test_result (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	g_autofree char *name = (priv->archive_file != nullptr) ? _g_file_get_display_basename (priv->archive_file) : g_strdup ("");
	g_autofree char *secondary = g_strdup_printf (_("Every entry of “%s” was read back without a fault."), name);
	GtkWidget *dialog = _gtk_message_dialog_new (GTK_WINDOW (window),
						     GTK_DIALOG_DESTROY_WITH_PARENT,
						     _("No errors found"),
						     secondary,
						     _("_Close"), GTK_RESPONSE_CLOSE,
						     nullptr);
	gtk_window_set_title (GTK_WINDOW (dialog), _("Test Result"));
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
	if (OmCommand *command = last_command (window->archive)) {
		GList *output = om_command_get_last_output (command);
		if (output != nullptr)
			_gtk_message_dialog_add_output (GTK_MESSAGE_DIALOG (dialog), output);
	}
	g_signal_connect (dialog, "response", G_CALLBACK (gtk_widget_destroy), nullptr);
	gtk_widget_show (dialog);
}

/* The last output of the archiver */

static GFile *
geometry_file (void)
{
	g_autoptr (GFile) folder = _g_file_new_user_config_subdir ("ombrix", TRUE);
	return (folder != nullptr) ? g_file_get_child (folder, "window-geometry") : nullptr;
}

// The caller gets a key file of its own in every case. It is empty when there is no file yet, no
// path for it or it cannot be read, so callers need no separate handling of a first run.
static GKeyFile *
load_geometry (GFile *file)
{
	GKeyFile *key_file = g_key_file_new ();
	g_autofree char *path = (file != nullptr) ? g_file_get_path (file) : nullptr;
	if (path != nullptr)
		g_key_file_load_from_file (key_file, path, G_KEY_FILE_NONE, nullptr);
	return key_file;
}

static void
save_window_geometry (GtkWidget *widget,
		      gpointer   user_data)
{
	const char *name = static_cast<const char *> (user_data);
	int x = 0, y = 0, width = 0, height = 0;
	gtk_window_get_position (GTK_WINDOW (widget), &x, &y);
	gtk_window_get_size (GTK_WINDOW (widget), &width, &height);

	g_autoptr (GFile) file = geometry_file ();
	if (file == nullptr)
		return;
	// The stored file is loaded again before the four values change, so groups kept under other
	// names survive the rewrite.
	g_autoptr (GKeyFile) key_file = load_geometry (file);
	g_key_file_set_integer (key_file, name, "x", x);
	g_key_file_set_integer (key_file, name, "y", y);
	g_key_file_set_integer (key_file, name, "width", width);
	g_key_file_set_integer (key_file, name, "height", height);
	_g_key_file_save (key_file, file);
}

static void
restore_window_geometry (GtkWidget *widget,
			 gpointer   user_data)
{
	const char *name = static_cast<const char *> (user_data);
	g_autoptr (GFile) file = geometry_file ();
	g_autoptr (GKeyFile) key_file = load_geometry (file);
	// Before anything has been saved under this name, size and position are left to GTK.
	if (!g_key_file_has_group (key_file, name))
		return;

	const int width = g_key_file_get_integer (key_file, name, "width", nullptr);
	const int height = g_key_file_get_integer (key_file, name, "height", nullptr);
	// A missing or unreadable number reads as 0, and GTK requires positive sizes. An entry without
	// a width is thus not resized, though the stored position still applies.
	if ((width > 0) && (height > 0))
		gtk_window_resize (GTK_WINDOW (widget), width, height);
	gtk_window_move (GTK_WINDOW (widget),
			 g_key_file_get_integer (key_file, name, "x", nullptr),
			 g_key_file_get_integer (key_file, name, "y", nullptr));
}

void
om_window_view_last_output (OmWindow   *window,
			    const char *title)
{
	GtkWidget *dialog = GTK_WIDGET (g_object_new (GTK_TYPE_DIALOG,
						      "title", (title != nullptr) ? title : _("Last Output"),
						      "transient-for", window,
						      "destroy-with-parent", TRUE,
						      "resizable", TRUE,
						      "use-header-bar", TRUE,
						      nullptr));
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
	gtk_widget_set_size_request (dialog, 500, 300);

	GtkWidget *vbox = gtk_box_new (GTK_ORIENTATION_VERTICAL, 6);
	gtk_container_set_border_width (GTK_CONTAINER (vbox), 5);
	gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (dialog))), vbox, TRUE, TRUE, 0);

	GtkWidget *scrolled = gtk_scrolled_window_new (nullptr, nullptr);
	gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
	gtk_scrolled_window_set_shadow_type (GTK_SCROLLED_WINDOW (scrolled), GTK_SHADOW_ETCHED_IN);
	gtk_box_pack_start (GTK_BOX (vbox), scrolled, TRUE, TRUE, 0);

	GtkTextBuffer *buffer = gtk_text_buffer_new (nullptr);
	gtk_text_buffer_create_tag (buffer, "monospace", "family", "monospace", nullptr);
	GtkWidget *text_view = gtk_text_view_new_with_buffer (buffer);
	// The text view holds its own reference, so the buffer pointer remains usable below for as
	// long as the view exists.
	g_object_unref (buffer);
	gtk_text_view_set_editable (GTK_TEXT_VIEW (text_view), FALSE);
	gtk_text_view_set_cursor_visible (GTK_TEXT_VIEW (text_view), FALSE);
	gtk_container_add (GTK_CONTAINER (scrolled), text_view);

	if (OmCommand *command = last_command (window->archive)) {
		GtkTextIter iter;
		gtk_text_buffer_get_iter_at_line (buffer, &iter, 0);
		for (GList *scan = om_command_get_last_output (command); scan != nullptr; scan = scan->next) {
			g_autofree char *line = g_locale_to_utf8 (static_cast<const char *> (scan->data), -1, nullptr, nullptr, nullptr);
			// A line that cannot be converted from the locale is left out of the view, whereas the
			// search for an error's cause repairs such lines.
			if (line == nullptr)
				continue;
			// Each insertion moves the iterator to the end of the new text, which is why the lines
			// come out in their original order without looking the position up again.
			gtk_text_buffer_insert_with_tags_by_name (buffer, &iter, line, -1, "monospace", nullptr);
			gtk_text_buffer_insert (buffer, &iter, "\n", 1);
		}
	}

	g_signal_connect (dialog, "response", G_CALLBACK (gtk_widget_destroy), nullptr);
	// "unrealize" handlers run before the dialog loses its GDK window, so position and size can
	// still be read. The string names the group in the geometry file and must be the same for
	// saving and restoring; the cast only fits it to the signal's untyped argument.
	g_signal_connect (dialog, "unrealize", G_CALLBACK (save_window_geometry), const_cast<char *> ("LastOutput"));
	g_signal_connect (dialog, "show", G_CALLBACK (restore_window_geometry), const_cast<char *> ("LastOutput"));
	gtk_widget_show_all (dialog);
}
