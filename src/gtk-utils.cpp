/*
 * Builds message, error and input dialogs, header-bar buttons, window accelerators, help launches
 * and icons on top of GTK 3. A message dialog gets its texts first and is then passed to
 * _gtk_message_dialog_fit_texts, which cuts long labels and puts the full text under an expander;
 * the full texts travel as data attached to the label and the expander, so a later call can find
 * them again. Menu accelerators are collected recursively into one accelerator group, whose
 * closures look the action up in the window when the key is pressed. Help runs as a chain of
 * asynchronous launches that hand a single HelpRequest from callback to callback. As with GTK
 * itself, the functions belong in the main thread.
 */
#include "gtk-utils.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <string>
#include <glib/gi18n.h>
#include <vector>

/* Generated C header. */
G_BEGIN_DECLS
#include "om-resources.h"
G_END_DECLS

namespace {

// Ends with a slash because _gtk_builder_new_from_resource appends the file name directly. It has
// to agree with the prefix under which the resource bundle registers its files.
constexpr char UI_RESOURCE_FOLDER[] = "/org/tenvo/Ombrix/ui/";

/* NULL when there is no format. */
char *
format_text_valist (const char *format,
		    va_list     args)
{
	// The NULL is passed on: set_secondary_text then leaves the secondary label alone, and
	// _gtk_error_dialog_new takes it as the sign to show command output instead.
	if (format == nullptr)
		return nullptr;
	return g_strdup_vprintf (format, args);
}

/* A message that names very long paths, or many of them, would make a
 * dialog larger than the screen, its buttons out of reach.  Such a text
 * shows a few lines of each paragraph, cut in the middle so that the start
 * of a name and the cause after it stay in sight; it scrolls beyond a
 * height, and it is whole, to read and to copy, under "Details". */
constexpr glong MESSAGE_LONG_LENGTH = 400;  /* characters */
constexpr int MESSAGE_LINES_PER_PARAGRAPH = 3;
// shorten_paragraphs keeps half of this from each end, 250 characters and 250.
constexpr glong MESSAGE_PARAGRAPH_LENGTH = 500;  /* characters laid out of one paragraph */
// Compared with paragraphs times MESSAGE_LINES_PER_PARAGRAPH: five paragraphs may take 15 lines
// and still do not scroll, six may take 18 and do.
constexpr int MESSAGE_MAX_LINES = 15;        /* before a text scrolls */
constexpr int MESSAGE_MAX_HEIGHT = 300;      /* pixels */
constexpr char MESSAGE_DETAILS_NAME[] = "message_details";

/* Lines of text in a frame that scrolls, for an expander below a message. */
GtkWidget *
scrolled_text_view (GtkTextBuffer *buffer,
		    GtkWrapMode    wrap_mode)
{
	// The view takes its own reference to the buffer, so a caller may drop its reference once this
	// function has returned.
	GtkWidget *text_view = gtk_text_view_new_with_buffer (buffer);
	gtk_text_view_set_editable (GTK_TEXT_VIEW (text_view), FALSE);
	gtk_text_view_set_cursor_visible (GTK_TEXT_VIEW (text_view), FALSE);
	gtk_text_view_set_wrap_mode (GTK_TEXT_VIEW (text_view), wrap_mode);

	GtkWidget *scrolled = gtk_scrolled_window_new (nullptr, nullptr);
	gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
	gtk_scrolled_window_set_shadow_type (GTK_SCROLLED_WINDOW (scrolled), GTK_SHADOW_ETCHED_IN);
	// A scrolled window asks for very little room by itself; without a minimum size the opened
	// expander would show hardly a line.
	gtk_widget_set_size_request (scrolled, 450, 200);
	// A text view scrolls natively, so GTK puts no viewport around it. fill_message_details relies
	// on this when it reaches the view as the direct child of the scrolled window.
	gtk_container_add (GTK_CONTAINER (scrolled), text_view);
	return scrolled;
}

GtkWidget *
add_message_expander (GtkMessageDialog *dialog,
		      const char       *mnemonic,
		      GtkWidget        *content)
{
	GtkWidget *expander = gtk_expander_new_with_mnemonic (mnemonic);
	// Lets the dialog grow when the expander opens and shrink back when it closes.
	gtk_expander_set_resize_toplevel (GTK_EXPANDER (expander), TRUE);
	gtk_container_add (GTK_CONTAINER (expander), content);
	// The dialogs are shown with gtk_widget_show, which does not reach down to children, so the
	// expander and its content have to be made visible here.
	gtk_widget_show_all (expander);
	// Packing at the end keeps the expander below the labels, also when fit_long_label packs a
	// scrolled label at the start again.
	gtk_box_pack_end (GTK_BOX (gtk_message_dialog_get_message_area (dialog)), expander, TRUE, TRUE, 0);
	return expander;
}

/* The primary and the secondary label, wherever fit_long_label put them. */
std::vector<GtkLabel *>
message_labels (GtkMessageDialog *dialog)
{
	std::vector<GtkLabel *> labels;
	// The autoptr frees the list nodes only; the widgets still belong to the message area, and so
	// do the labels returned.
	g_autoptr (GList) children = gtk_container_get_children (GTK_CONTAINER (gtk_message_dialog_get_message_area (dialog)));
	for (GList *scan = children; scan != nullptr; scan = scan->next) {
		GtkWidget *child = GTK_WIDGET (scan->data);
		// A label cannot scroll by itself, so GTK wraps it in a viewport: the way down is scrolled
		// window, viewport, label. Expanders in the same area are no labels and fall through.
		if (GTK_IS_SCROLLED_WINDOW (child))
			child = gtk_bin_get_child (GTK_BIN (gtk_bin_get_child (GTK_BIN (child))));
		if (GTK_IS_LABEL (child))
			labels.push_back (GTK_LABEL (child));
	}
	return labels;
}

/* A label cut by fit_long_label keeps what it was given and what it shows. */
constexpr char LABEL_WHOLE_TEXT_KEY[] = "om-label-whole-text";
constexpr char LABEL_SHOWN_TEXT_KEY[] = "om-label-shown-text";

/* The text the label was given, also after fit_long_label cut it. */
std::string
whole_text_of (GtkLabel *label)
{
	const char *text = gtk_label_get_text (label);
	// The saved whole text counts only while the label still shows the shortened text saved with
	// it. If a caller has set a new text since, the two differ and the new text is returned. A
	// label never cut has no saved text; g_strcmp0 takes NULL as different from any string, even
	// an empty one.
	auto shown = static_cast<const char *> (g_object_get_data (G_OBJECT (label), LABEL_SHOWN_TEXT_KEY));
	if (g_strcmp0 (shown, text) == 0)
		return static_cast<const char *> (g_object_get_data (G_OBJECT (label), LABEL_WHOLE_TEXT_KEY));
	return text;
}

/* Every paragraph longer than a label shows of it, cut in the middle: laying
 * out tens of thousands of characters, several times while the dialog is
 * measured, would slow its showing to a crawl. */
std::string
shorten_paragraphs (const std::string &text)
{
	std::string shown;
	// Empty paragraphs come back as empty strings, so blank lines survive the splitting and
	// rejoining. An empty text gives no paragraphs and an empty result.
	g_auto (GStrv) paragraphs = g_strsplit (text.c_str (), "\n", -1);
	for (char **paragraph = paragraphs; *paragraph != nullptr; paragraph++) {
		if (paragraph != paragraphs)
			shown += '\n';
		// Counted in characters, not bytes, since a cut at a byte offset could fall inside a
		// multi-byte character and leave invalid UTF-8.
		const glong length = g_utf8_strlen (*paragraph, -1);
		if (length <= MESSAGE_PARAGRAPH_LENGTH) {
			shown += *paragraph;
			continue;
		}
		// A paragraph of 1200 characters keeps characters 0 to 249 and 950 to 1199 with an
		// ellipsis between them, 501 in all.
		g_autofree char *head = g_utf8_substring (*paragraph, 0, MESSAGE_PARAGRAPH_LENGTH / 2);
		g_autofree char *tail = g_utf8_substring (*paragraph, length - MESSAGE_PARAGRAPH_LENGTH / 2, length);
		shown.append (head).append ("…").append (tail);
	}
	return shown;
}

/* A text of many paragraphs, which the lines of each do not bound. */
bool
has_many_paragraphs (const std::string &text)
{
	// A text with n line breaks has n + 1 paragraphs, so five breaks make six paragraphs, 18
	// lines, which is over the limit of 15.
	const auto paragraphs = std::count (text.begin (), text.end (), '\n') + 1;
	return paragraphs * MESSAGE_LINES_PER_PARAGRAPH > MESSAGE_MAX_LINES;
}

// May run again on the same label after its text has changed: the cut and the saved texts are
// renewed, but a label that already scrolls is not wrapped a second time.
void
fit_long_label (GtkLabel          *label,
		const std::string &whole)
{
	// The line limit applies to each paragraph and works together with ellipsizing, which is why a
	// text of many paragraphs needs the scrolling below as well.
	gtk_label_set_lines (label, MESSAGE_LINES_PER_PARAGRAPH);
	gtk_label_set_ellipsize (label, PANGO_ELLIPSIZE_MIDDLE);
	/* Markup is left whole; names in markup are file names, of a bounded length. */
	if (!gtk_label_get_use_markup (label)) {
		const std::string shown = shorten_paragraphs (whole);
		gtk_label_set_text (label, shown.c_str ());
		// Both copies are saved together, because whole_text_of trusts this one only while the
		// other matches the label. Setting a key again frees its former value.
		g_object_set_data_full (G_OBJECT (label), LABEL_WHOLE_TEXT_KEY, g_strdup (whole.c_str ()), g_free);
		g_object_set_data_full (G_OBJECT (label), LABEL_SHOWN_TEXT_KEY, g_strdup (shown.c_str ()), g_free);
	}

	GtkWidget *box = gtk_widget_get_parent (GTK_WIDGET (label));
	// A label wrapped by an earlier call has a viewport as its parent, not a box, and stops here.
	if (!GTK_IS_BOX (box) || !has_many_paragraphs (whole))
		return;  /* scrolls already, or needs not */
	// Read before the label is removed, since the position is a property of its place in the box.
	// The scrolled window then takes that place, which keeps the primary text above the secondary
	// one.
	int position = 0;
	gtk_container_child_get (GTK_CONTAINER (box), GTK_WIDGET (label), "position", &position, nullptr);
	GtkWidget *scrolled = gtk_scrolled_window_new (nullptr, nullptr);
	// With no horizontal scrolling the label is held to the width available and wraps, instead of
	// running on sideways.
	gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
	gtk_scrolled_window_set_propagate_natural_width (GTK_SCROLLED_WINDOW (scrolled), TRUE);
	// A scrolled window normally ignores its child's natural size. With this it is as high as the
	// text needs, up to MESSAGE_MAX_HEIGHT, and scrolls only beyond that.
	gtk_scrolled_window_set_propagate_natural_height (GTK_SCROLLED_WINDOW (scrolled), TRUE);
	gtk_scrolled_window_set_max_content_height (GTK_SCROLLED_WINDOW (scrolled), MESSAGE_MAX_HEIGHT);
	// Removing the label drops the box's reference, which may be the last one. This one keeps the
	// label alive until the scrolled window holds it.
	g_object_ref (label);
	gtk_container_remove (GTK_CONTAINER (box), GTK_WIDGET (label));
	gtk_container_add (GTK_CONTAINER (scrolled), GTK_WIDGET (label));
	g_object_unref (label);
	gtk_widget_show (scrolled);
	gtk_box_pack_start (GTK_BOX (box), scrolled, FALSE, FALSE, 0);
	gtk_box_reorder_child (GTK_BOX (box), scrolled, position);
}

/* The expander of the whole texts, NULL when there is none. */
GtkWidget *
message_details (GtkMessageDialog *dialog)
{
	// The expander is recognised by its widget name, so that the one made by
	// _gtk_message_dialog_add_output, which lives in the same area, is not taken for it.
	g_autoptr (GList) children = gtk_container_get_children (GTK_CONTAINER (gtk_message_dialog_get_message_area (dialog)));
	for (GList *scan = children; scan != nullptr; scan = scan->next)
		if (g_strcmp0 (gtk_widget_get_name (GTK_WIDGET (scan->data)), MESSAGE_DETAILS_NAME) == 0)
			return GTK_WIDGET (scan->data);
	return nullptr;
}

/* The whole texts go into the view when the details are first opened:
 * wrapping tens of thousands of characters would slow every showing. */
constexpr char MESSAGE_DETAILS_TEXT_KEY[] = "om-message-details-text";

// Called both when the expander opens or closes and when its text is replaced: a closed one stays
// untouched until opened, an open one is refreshed at once.
void
fill_message_details (GtkWidget *details)
{
	if (!gtk_expander_get_expanded (GTK_EXPANDER (details)))
		return;
	// The first child of the expander is the scrolled window, whose child is the text view, as
	// built by scrolled_text_view.
	GtkWidget *view = gtk_bin_get_child (GTK_BIN (gtk_bin_get_child (GTK_BIN (details))));
	auto text = static_cast<const char *> (g_object_get_data (G_OBJECT (details), MESSAGE_DETAILS_TEXT_KEY));
	gtk_text_buffer_set_text (gtk_text_view_get_buffer (GTK_TEXT_VIEW (view)), (text != nullptr) ? text : "", -1);
}

/* The whole texts under "Details", made or brought up to date. */
void
set_message_details (GtkMessageDialog *dialog,
		     const std::string &text)
{
	GtkWidget *details = message_details (dialog);
	if (details == nullptr) {
		g_autoptr (GtkTextBuffer) buffer = gtk_text_buffer_new (nullptr);
		details = add_message_expander (dialog, _("_Details"), scrolled_text_view (buffer, GTK_WRAP_WORD_CHAR));
		gtk_widget_set_name (details, MESSAGE_DETAILS_NAME);
		// The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs;
		// this works only as long as the lambda captures nothing.
		g_signal_connect (details, "notify::expanded", G_CALLBACK (+[] (GtkWidget *expander, GParamSpec *, gpointer) {
			fill_message_details (expander);
		}), nullptr);
	}
	// Must be stored before fill_message_details, which reads the text from here. The copy is
	// freed with the expander or when a new text replaces it.
	g_object_set_data_full (G_OBJECT (details), MESSAGE_DETAILS_TEXT_KEY, g_strdup (text.c_str ()), g_free);
	fill_message_details (details);
	// _gtk_message_dialog_fit_texts hides the expander when the texts are short, so one being used
	// again may be hidden.
	gtk_widget_show (details);
}

void
set_secondary_text (GtkWidget  *dialog,
		    const char *text)
{
	// The "%s" keeps percent signs in the text, such as those in file names, from being read as
	// conversions.
	if (text != nullptr)
		gtk_message_dialog_format_secondary_text (GTK_MESSAGE_DIALOG (dialog), "%s", text);
	// Also needed without a secondary text, since the primary one alone can be too long.
	_gtk_message_dialog_fit_texts (GTK_MESSAGE_DIALOG (dialog));
}

// Shared last step of the header-bar constructors. The button comes back with its floating
// reference, which the container it is added to takes over.
GtkWidget *
header_bar_button_setup (GtkWidget  *button,
			 const char *tooltip,
			 const char *action_name,
			 const char *style_class,
			 const char *other_style_class)
{
	GtkStyleContext *context = gtk_widget_get_style_context (button);
	gtk_style_context_add_class (context, style_class);
	if (other_style_class != nullptr)
		gtk_style_context_remove_class (context, other_style_class);
	// Without this the button would be stretched to the full height of the bar.
	gtk_widget_set_valign (button, GTK_ALIGN_CENTER);
	// From here on the action drives the button: a click activates it, and the button is
	// insensitive while the action is missing or disabled.
	if (action_name != nullptr)
		gtk_actionable_set_action_name (GTK_ACTIONABLE (button), action_name);
	if (tooltip != nullptr)
		gtk_widget_set_tooltip_text (button, tooltip);
	gtk_widget_show_all (button);

	return button;
}

/* One accelerator of a window: the action and its target. */
struct AccelAction {
	// Owned copy without the "win." prefix, as the window's action map knows the action.
	char     *action_name;
	// Owned reference, or NULL for an action activated without a parameter.
	GVariant *target;
};

// The action is looked up by name at each key press, so it may be added to the window, or
// replaced, after the accelerator was connected. FALSE tells GTK that the key was not handled.
gboolean
accel_action_activate_cb (GtkAccelGroup   *,
			  GObject         *acceleratable,
			  guint            ,
			  GdkModifierType  ,
			  gpointer         user_data)
{
	auto accel_action = static_cast<AccelAction *> (user_data);

	if (!G_IS_ACTION_MAP (acceleratable))
		return FALSE;
	GAction *action = g_action_map_lookup_action (G_ACTION_MAP (acceleratable), accel_action->action_name);
	if (action == nullptr)
		return FALSE;
	g_action_activate (action, accel_action->target);

	return TRUE;
}

// Runs when the closure made in _gtk_window_add_accelerator_for_action is finalized, which ties
// the life of the data to that of the accelerator.
void
accel_action_free (gpointer  data,
		   GClosure *)
{
	auto accel_action = static_cast<AccelAction *> (data);
	g_free (accel_action->action_name);
	if (accel_action->target != nullptr)
		g_variant_unref (accel_action->target);
	g_free (accel_action);
}

// Handles the items of one level first, then calls itself for the models linked from them, that is
// sections and submenus, with the same group.
void
add_accelerators_from_menu (GtkWindow     *window,
			    GtkAccelGroup *accel_group,
			    GMenuModel    *model)
{
	const int n_items = g_menu_model_get_n_items (model);

	for (int i = 0; i < n_items; i++) {
		g_autofree char *action = nullptr;
		g_autofree char *accel = nullptr;
		// An item counts only if it has both an action and an accelerator, each stored as a
		// string. The autofree variables start as NULL, so a failed first lookup leaves nothing to
		// free.
		if (g_menu_model_get_item_attribute (model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action)
		    && g_menu_model_get_item_attribute (model, i, "accel", "s", &accel))
		{
			// NULL when the item has no target; otherwise a reference that is dropped after the
			// call, as the callee takes its own.
			g_autoptr (GVariant) target = g_menu_model_get_item_attribute_value (model, i, G_MENU_ATTRIBUTE_TARGET, nullptr);
			_gtk_window_add_accelerator_for_action (window, accel_group, action, accel, target);
		}
	}

	for (int i = 0; i < n_items; i++) {
		g_autoptr (GMenuLinkIter) links = g_menu_model_iterate_item_links (model, i);
		GMenuModel *link_model;
		while (g_menu_link_iter_get_next (links, nullptr, &link_model)) {
			add_accelerators_from_menu (window, accel_group, link_model);
			// The iterator hands over a reference with each linked model.
			g_object_unref (link_model);
		}
	}
}

/* A window list or a title bar shows the program's name rather than nothing. */
void
set_default_title (GtkWidget *dialog)
{
	// GLib returns NULL when neither an application name nor a program name was set.
	const char *name = g_get_application_name ();
	gtk_window_set_title (GTK_WINDOW (dialog), (name != nullptr) ? name : "");
}

} // namespace

/* -- Dialogs -- */

void
_gtk_message_dialog_add_output (GtkMessageDialog *dialog,
				GList            *row_output)
{
	GtkTextBuffer *buffer = gtk_text_buffer_new (nullptr);
	gtk_text_buffer_create_tag (buffer, "monospace", "family", "monospace", nullptr);

	GtkTextIter iter;
	gtk_text_buffer_get_iter_at_offset (buffer, &iter, 0);
	// The insertions move iter to the end of the new text, so the lines follow each other without
	// a new lookup.
	for (GList *scan = row_output; scan != nullptr; scan = scan->next) {
		auto line = static_cast<const char *> (scan->data);
		g_autofree char *utf8_line = g_locale_to_utf8 (line, -1, nullptr, nullptr, nullptr);
		/* A line the locale cannot convert is shown with its bad bytes replaced. */
		if (utf8_line == nullptr)
			utf8_line = g_utf8_make_valid (line, -1);
		gtk_text_buffer_insert_with_tags_by_name (buffer, &iter, utf8_line, -1, "monospace", nullptr);
		gtk_text_buffer_insert (buffer, &iter, "\n", 1);
	}

	/* The output is there for whoever wants it; the message says what went wrong. */
	add_message_expander (dialog, _("C_ommand Line Output:"), scrolled_text_view (buffer, GTK_WRAP_NONE));
	// The text view holds the buffer from here on.
	g_object_unref (buffer);
}

// Call it again whenever a text of the dialog has changed: it works from the whole texts, not from
// what a cut label shows, and brings the expander up to date.
void
_gtk_message_dialog_fit_texts (GtkMessageDialog *dialog)
{
	std::string whole;
	std::vector<std::pair<GtkLabel *, std::string>> texts;
	for (GtkLabel *label : message_labels (dialog)) {
		// A copy is needed, because fit_long_label replaces the saved text it was read from.
		std::string text = whole_text_of (label);
		if (gtk_widget_get_visible (GTK_WIDGET (label)) && !text.empty ())
			whole.append (whole.empty () ? "" : "\n\n").append (text);
		texts.emplace_back (label, std::move (text));
	}
	// The limit applies to the joined texts. With 150 and 240 characters plus the blank line the
	// total is 392, and nothing changes. With 150 and 300 it is 452: only the second label, over
	// 200, is cut, and the expander shows both texts whole.
	if (g_utf8_strlen (whole.c_str (), -1) <= MESSAGE_LONG_LENGTH) {
		// An earlier, longer message may have left an expander whose text no longer applies.
		if (GtkWidget *details = message_details (dialog))
			gtk_widget_hide (details);
		return;
	}
	for (const auto &[label, text] : texts)
		if (g_utf8_strlen (text.c_str (), -1) > MESSAGE_LONG_LENGTH / 2)
			fit_long_label (label, text);
	set_message_details (dialog, whole);
}

// The variable arguments continue the first button as pairs of a text and an int response, ended
// by a null pointer in place of a text. A null first text gives a dialog without buttons.
GtkWidget *
_gtk_message_dialog_new (GtkWindow      *parent,
			 GtkDialogFlags  flags,
			 const char     *message,
			 const char     *secondary_message,
			 const char     *first_button_text,
			 ...)
{
	GtkWidget *dialog = gtk_message_dialog_new (parent, flags, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", message);
	set_default_title (dialog);
	set_secondary_text (dialog, secondary_message);
	if ((flags & GTK_DIALOG_MODAL) != 0)
		_gtk_dialog_add_to_window_group (GTK_DIALOG (dialog));

	va_list args;
	va_start (args, first_button_text);
	for (const char *text = first_button_text; text != nullptr; text = va_arg (args, const char *)) {
		const int response = va_arg (args, int);
		gtk_dialog_add_button (GTK_DIALOG (dialog), text, response);
	}
	va_end (args);

	return dialog;
}

// A secondary text takes precedence: row_output is shown only when no format was given. The caller
// has to show the dialog and to connect its response.
GtkWidget *
_gtk_error_dialog_new (GtkWindow      *parent,
		       GtkDialogFlags  flags,
		       GList          *row_output,
		       const char     *primary_text,
		       const char     *secondary_text_format,
		       ...)
{
	GtkWidget *dialog = gtk_message_dialog_new (parent, flags, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", primary_text);
	set_default_title (dialog);
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
	if ((flags & GTK_DIALOG_MODAL) != 0)
		_gtk_dialog_add_to_window_group (GTK_DIALOG (dialog));

	va_list args;
	va_start (args, secondary_text_format);
	g_autofree char *secondary_text = format_text_valist (secondary_text_format, args);
	va_end (args);

	set_secondary_text (dialog, secondary_text);
	if ((secondary_text == nullptr) && (row_output != nullptr))
		_gtk_message_dialog_add_output (GTK_MESSAGE_DIALOG (dialog), row_output);

	return dialog;
}

// Returns at once, without waiting for an answer; the dialog destroys itself on the response.
// Freeing the formatted text on return does no harm, as the label has its own copy.
void
_gtk_error_dialog_run (GtkWindow  *parent,
		       const char *main_message,
		       const char *format,
		       ...)
{
	va_list args;
	va_start (args, format);
	g_autofree char *secondary_text = format_text_valist (format, args);
	va_end (args);

	GtkWidget *dialog = _gtk_message_dialog_new (parent,
						     GTK_DIALOG_MODAL,
						     main_message,
						     secondary_text,
						     _("_Close"), GTK_RESPONSE_CANCEL,
						     nullptr);
	g_signal_connect (dialog, "response", G_CALLBACK (gtk_widget_destroy), nullptr);
	gtk_widget_show (dialog);
}

// Blocks in a nested main loop until the dialog is answered. Returns a new string to be freed with
// g_free, or NULL when the answer was anything but the yes button; confirming an empty entry gives
// an empty string, not NULL.
char *
_gtk_request_dialog_run (GtkWindow      *parent,
			 GtkDialogFlags  flags,
			 const char     *title,
			 const char     *message,
			 const char     *default_value,
			 int             max_length,
			 const char     *no_button_text,
			 const char     *yes_button_text)
{
	g_autoptr (GtkBuilder) builder = _gtk_builder_new_from_resource ("request-dialog.ui");

	GtkWidget *dialog = GTK_WIDGET (g_object_new (GTK_TYPE_DIALOG,
						      "transient-for", parent,
						      "modal", (flags & GTK_DIALOG_MODAL) != 0,
						      "destroy-with-parent", (flags & GTK_DIALOG_DESTROY_WITH_PARENT) != 0,
						      "use-header-bar", _gtk_settings_get_dialogs_use_header (),
						      "title", title,
						      nullptr));
	// The content area takes its own reference to the box, so its widgets outlive the builder,
	// which is released on return.
	gtk_container_add (GTK_CONTAINER (gtk_dialog_get_content_area (GTK_DIALOG (dialog))),
			   _gtk_builder_get_widget (builder, "request_box"));

	gtk_label_set_text_with_mnemonic (GTK_LABEL (_gtk_builder_get_widget (builder, "message_label")), message);

	GtkEntry *entry = GTK_ENTRY (_gtk_builder_get_widget (builder, "value_entry"));
	// Zero means no limit to GTK.
	gtk_entry_set_max_length (entry, max_length);
	gtk_entry_set_text (entry, (default_value != nullptr) ? default_value : "");

	GtkWidget *button = gtk_dialog_add_button (GTK_DIALOG (dialog), no_button_text, GTK_RESPONSE_CANCEL);
	gtk_widget_set_can_default (button, TRUE);
	button = gtk_dialog_add_button (GTK_DIALOG (dialog), yes_button_text, GTK_RESPONSE_YES);
	gtk_widget_set_can_default (button, TRUE);
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_YES);
	gtk_widget_grab_focus (GTK_WIDGET (entry));

	char *result = nullptr;
	// Copied before the dialog is destroyed, because the text belongs to the entry.
	if (gtk_dialog_run (GTK_DIALOG (dialog)) == GTK_RESPONSE_YES)
		result = g_strdup (gtk_entry_get_text (entry));
	gtk_widget_destroy (dialog);

	return result;
}

/* Joining the parent's group makes the modal dialog block that window, and
 * only the windows of its group. */
void
_gtk_dialog_add_to_window_group (GtkDialog *dialog)
{
	g_return_if_fail (dialog != nullptr);

	GtkWindow *parent = gtk_window_get_transient_for (GTK_WINDOW (dialog));
	// gtk_window_get_group returns the default group for a window that has none, so the check
	// keeps the dialog from being added to that one explicitly.
	if ((parent != nullptr) && gtk_window_has_group (parent))
		gtk_window_group_add_window (gtk_window_get_group (parent), GTK_WINDOW (dialog));
}

gboolean
_gtk_settings_get_dialogs_use_header (void)
{
	gboolean use_header = FALSE;
	g_object_get (gtk_settings_get_default (), "gtk-dialogs-use-header", &use_header, nullptr);
	return use_header;
}

/* -- UI definitions -- */

GtkBuilder *
_gtk_builder_new_from_resource (const char *name)
{
	/* Using the bundle keeps its object file, whose constructor registers
	 * the resources, in every program linked with the static library. */
	g_return_val_if_fail (om_get_resource () != nullptr, nullptr);

	GtkBuilder *builder = gtk_builder_new ();
	// Has to come before loading, since translatable strings are translated while the definition
	// is parsed.
	gtk_builder_set_translation_domain (builder, GETTEXT_PACKAGE);

	g_autofree char *resource_path = g_strconcat (UI_RESOURCE_FOLDER, name, nullptr);
	g_autoptr (GError) error = nullptr;
	// A failure is only logged: the caller still gets a builder, but lookups of the objects it
	// expected return NULL.
	if (!gtk_builder_add_from_resource (builder, resource_path, &error))
		g_warning ("%s", error->message);

	return builder;
}

// The object belongs to the builder, so a caller that keeps it beyond the builder's life must add
// it to a container or take a reference. An unknown id gives NULL.
GtkWidget *
_gtk_builder_get_widget (GtkBuilder *builder,
			 const char *id)
{
	/* Not a checked cast: ids of adjustments or models are asked for too. */
	return reinterpret_cast<GtkWidget *> (gtk_builder_get_object (builder, id));
}

/* -- Entries and lists -- */

void
_gtk_entry_use_as_password_entry (GtkEntry *entry)
{
	gtk_entry_set_visibility (entry, FALSE);
	gtk_entry_set_icon_from_icon_name (entry, GTK_ENTRY_ICON_SECONDARY, "security-medium-symbolic");
	gtk_entry_set_icon_activatable (entry, GTK_ENTRY_ICON_SECONDARY, TRUE);
	gtk_entry_set_icon_tooltip_text (entry, GTK_ENTRY_ICON_SECONDARY, _("Change password visibility"));

	g_signal_connect (entry, "icon-press", G_CALLBACK (+[] (GtkEntry             *entry,
							       GtkEntryIconPosition  icon_pos,
							       GdkEvent             *,
							       gpointer) {
		// An entry can have two icons, and the signal is emitted for either one.
		if (icon_pos == GTK_ENTRY_ICON_SECONDARY)
			gtk_entry_set_visibility (entry, !gtk_entry_get_visibility (entry));
	}), nullptr);
}

void
_gtk_entry_set_locale_text (GtkEntry   *entry,
			    const char *text)
{
	// NULL leaves the entry as it is, whereas a text that cannot be converted from the locale's
	// encoding empties it.
	if (text == nullptr)
		return;

	g_autofree char *utf8_text = g_locale_to_utf8 (text, -1, nullptr, nullptr, nullptr);
	gtk_entry_set_text (entry, (utf8_text != nullptr) ? utf8_text : "");
}

char *
_gtk_entry_get_locale_text (GtkEntry *entry)
{
	// The caller frees the result. It is NULL when the entry holds characters that the locale's
	// encoding cannot express.
	return g_locale_from_utf8 (gtk_entry_get_text (entry), -1, nullptr, nullptr, nullptr);
}

int
_gtk_tree_selection_count_selected (GtkTreeSelection *selection)
{
	return (selection != nullptr) ? gtk_tree_selection_count_selected_rows (selection) : 0;
}

/* -- Header-bar buttons -- */

GtkWidget *
_gtk_header_bar_create_text_button (const char *label,
				    const char *tooltip,
				    const char *action_name)
{
	g_return_val_if_fail (label != nullptr, nullptr);
	g_return_val_if_fail (action_name != nullptr, nullptr);

	return header_bar_button_setup (gtk_button_new_with_label (label), tooltip, action_name, "text-button", "image-button");
}

GtkWidget *
_gtk_header_bar_create_image_button (const char *icon_name,
				     const char *tooltip,
				     const char *action_name)
{
	g_return_val_if_fail (icon_name != nullptr, nullptr);
	g_return_val_if_fail (action_name != nullptr, nullptr);

	return header_bar_button_setup (gtk_button_new_from_icon_name (icon_name, GTK_ICON_SIZE_MENU),
					tooltip, action_name, "image-button", "text-button");
}

GtkWidget *
_gtk_header_bar_create_image_toggle_button (const char *icon_name,
					    const char *tooltip,
					    const char *action_name)
{
	g_return_val_if_fail (icon_name != nullptr, nullptr);
	g_return_val_if_fail (action_name != nullptr, nullptr);

	// GTK has no toggle-button constructor that takes an icon name, so the image is added by hand;
	// header_bar_button_setup shows it along with the button.
	GtkWidget *button = gtk_toggle_button_new ();
	gtk_container_add (GTK_CONTAINER (button), gtk_image_new_from_icon_name (icon_name, GTK_ICON_SIZE_MENU));

	return header_bar_button_setup (button, tooltip, action_name, "image-button", "text-button");
}

GtkWidget *
_gtk_menu_button_new_for_header_bar (void)
{
	return header_bar_button_setup (gtk_menu_button_new (), nullptr, nullptr, "image-button", nullptr);
}

/* -- Accelerators -- */

void
_gtk_application_add_accelerators (GtkApplication      *app,
				   const OmAccelerator *accelerators,
				   int                  n_accelerators)
{
	for (int i = 0; i < n_accelerators; i++) {
		// GTK expects a NULL-terminated list here and replaces the accelerators the action had, so
		// of two entries for one action the last one wins.
		const char *accels[] = { accelerators[i].accelerator, nullptr };
		gtk_application_set_accels_for_action (app, accelerators[i].action_name, accels);
	}
}

void
_gtk_window_add_accelerators_from_menu (GtkWindow  *window,
					GMenuModel *menu_model)
{
	g_autoptr (GtkAccelGroup) accel_group = gtk_accel_group_new ();
	add_accelerators_from_menu (window, accel_group, menu_model);
	// The window takes its own reference to the group, and the local one is dropped on return.
	gtk_window_add_accel_group (window, accel_group);
}

void
_gtk_window_add_accelerator_for_action (GtkWindow     *window,
					GtkAccelGroup *accel_group,
					const char    *action_name,
					const char    *accel,
					GVariant      *target)
{
	// GtkApplicationWindow implements GActionMap and a plain GtkWindow does not, so a window of
	// the latter kind is refused.
	g_return_if_fail (G_IS_ACTION_MAP (window));
	g_return_if_fail (action_name != nullptr);
	g_return_if_fail (accel != nullptr);

	// Actions of the application are not in the window's action map, where the callback would look
	// for them.
	if (g_str_has_prefix (action_name, "app."))
		return;
	// The map holds bare names: "win.close" is looked up as "close".
	if (g_str_has_prefix (action_name, "win."))
		action_name += strlen ("win.");

	guint key;
	GdkModifierType mods;
	gtk_accelerator_parse (accel, &key, &mods);
	// gtk_accelerator_parse reports a string it cannot read by setting the key to zero.
	if (key == 0) {
		g_warning ("Invalid accelerator “%s” for the action “%s”", accel, action_name);
		return;
	}

	AccelAction *accel_action = g_new0 (AccelAction, 1);
	accel_action->action_name = g_strdup (action_name);
	// Works for a floating variant, which it takes over, and for an ordinary one, to which it adds
	// a reference; accel_action_free drops it in both cases.
	accel_action->target = (target != nullptr) ? g_variant_ref_sink (target) : nullptr;

	GClosure *closure = g_cclosure_new (G_CALLBACK (accel_action_activate_cb), accel_action, accel_action_free);
	// The group takes over the floating closure, and with it accel_action.
	gtk_accel_group_connect (accel_group, key, mods, GTK_ACCEL_VISIBLE, closure);
}

/* -- Help and icons -- */

/* The viewer is started through the application launcher rather than
 * gtk_show_uri_on_window, which on X11 only logs a failure once the window
 * handle is exported: the user would never learn that help is missing. */
namespace {

/* One request for help: the help viewer first, then the manual's HTML pages
 * with whatever shows web pages. */
struct HelpRequest {
	GtkWindow *parent;   /* referenced, or NULL */
	char      *section;  /* or NULL */
	GError    *error;    /* the help viewer's failure */
};

void
help_request_free (HelpRequest *request)
{
	g_clear_object (&request->parent);
	g_free (request->section);
	g_clear_error (&request->error);
	g_free (request);
}

// Makes g_autoptr (HelpRequest) available, through which the two callbacks below free the request
// on each way out.
G_DEFINE_AUTOPTR_CLEANUP_FUNC (HelpRequest, help_request_free)

GAppLaunchContext *
help_launch_context (GtkWindow *parent)
{
	GdkDisplay *display = (parent != nullptr) ? gtk_widget_get_display (GTK_WIDGET (parent)) : gdk_display_get_default ();
	GdkAppLaunchContext *context = gdk_display_get_app_launch_context (display);
	if (parent != nullptr)
		gdk_app_launch_context_set_screen (context, gtk_widget_get_screen (GTK_WIDGET (parent)));
	// The time of the user's event lets the window manager judge whether the started program may
	// take the focus.
	gdk_app_launch_context_set_timestamp (context, gtk_get_current_event_time ());
	return G_APP_LAUNCH_CONTEXT (context);
}

/* The HTML page of the section, or of the manual's start; NULL when the
 * pages are not installed. */
GFile *
help_html_page (const char *section)
{
	const char *data_dir = g_getenv ("OMBRIX_DATADIR");
	g_autofree char *folder = g_build_filename ((data_dir != nullptr) ? data_dir : OM_DATADIR, "help", nullptr);
	// The section's own page is tried first, then the start page. With no section the first round
	// is skipped; with one whose page does not exist, "index.html" still gives the reader
	// something.
	for (const char *page : { section, "index" }) {
		if (page == nullptr)
			continue;
		g_autofree char *name = g_strconcat (page, ".html", nullptr);
		g_autofree char *path = g_build_filename (folder, name, nullptr);
		if (g_file_test (path, G_FILE_TEST_IS_REGULAR))
			return g_file_new_for_path (path);
	}
	return nullptr;
}

// request->error must be set, as its message becomes the secondary text. The request stays with
// the caller, which may free it on return because the dialog copies its texts.
void
show_help_failure (HelpRequest *request)
{
	GtkWindow *parent = request->parent;
	if ((parent != nullptr) && gtk_widget_in_destruction (GTK_WIDGET (parent)))
		parent = nullptr;
	GtkWidget *dialog = _gtk_message_dialog_new (parent,
						     GTK_DIALOG_DESTROY_WITH_PARENT,
						     _("Could not display help"),
						     request->error->message,
						     _("_Close"), GTK_RESPONSE_OK,
						     nullptr);
	gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
	gtk_window_set_resizable (GTK_WINDOW (dialog), FALSE);
	g_signal_connect (dialog, "response", G_CALLBACK (gtk_widget_destroy), nullptr);
	gtk_widget_show (dialog);
}

void
html_help_launched_cb (GObject      *,
		       GAsyncResult *result,
		       gpointer      user_data)
{
	// Takes over the request that help_viewer_launched_cb gave up.
	g_autoptr (HelpRequest) request = static_cast<HelpRequest *> (user_data);
	if (g_app_info_launch_default_for_uri_finish (result, nullptr))
		return;
	/* Nothing here shows the pages: at least say where they are. */
	g_autoptr (GFile) page = help_html_page (request->section);
	g_autofree char *path = (page != nullptr) ? g_file_get_path (page) : nullptr;
	// The viewer's failure has to be freed before the pointer is overwritten with an error that
	// covers both attempts.
	g_clear_error (&request->error);
	request->error = g_error_new (G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
				      _("Neither a help viewer nor a web browser is installed. The manual is the file “%s”."),
				      (path != nullptr) ? path : "");
	show_help_failure (request);
}

void
help_viewer_launched_cb (GObject      *,
			 GAsyncResult *result,
			 gpointer      user_data)
{
	g_autoptr (HelpRequest) request = static_cast<HelpRequest *> (user_data);
	// The failure is stored in the request, because it is the one to show if there are no HTML
	// pages to turn to.
	if (g_app_info_launch_default_for_uri_finish (result, &request->error))
		return;

	g_autoptr (GFile) page = help_html_page (request->section);
	if (page == nullptr) {
		show_help_failure (request);
		return;
	}
	g_autofree char *uri = g_file_get_uri (page);
	g_autoptr (GAppLaunchContext) context = help_launch_context (request->parent);
	// Stealing the pointer hands the request to the next callback; otherwise the autoptr would
	// free it here while the launch is still under way.
	g_app_info_launch_default_for_uri_async (uri, context, nullptr, html_help_launched_cb, g_steal_pointer (&request));
}

} // namespace

void
_gtk_show_help_dialog (GtkWindow  *parent,
		       const char *section)
{
	// g_strconcat stops at its first NULL, so without a section the result is just "help:ombrix",
	// while a section "x" gives "help:ombrix?x".
	g_autofree char *uri = g_strconcat ("help:ombrix", (section != nullptr) ? "?" : nullptr, section, nullptr);
	auto request = g_new0 (HelpRequest, 1);
	// The launch ends after this function has returned and the window may be closed by then, so
	// the request holds a reference to it.
	request->parent = (parent != nullptr) ? GTK_WINDOW (g_object_ref (parent)) : nullptr;
	request->section = g_strdup (section);
	g_autoptr (GAppLaunchContext) context = help_launch_context (parent);
	g_app_info_launch_default_for_uri_async (uri, context, nullptr, help_viewer_launched_cb, request);
}

// The caller owns the pixbuf returned. NULL stands for no icon, an icon the theme does not have,
// or one that failed to load; the last case is also printed.
GdkPixbuf *
_g_icon_get_pixbuf (GIcon        *icon,
		    int           size,
		    GtkIconTheme *theme)
{
	if (icon == nullptr)
		return nullptr;

	g_autoptr (GtkIconInfo) icon_info = gtk_icon_theme_lookup_by_gicon (theme, icon, size, GTK_ICON_LOOKUP_USE_BUILTIN);
	if (icon_info == nullptr)
		return nullptr;

	g_autoptr (GError) error = nullptr;
	GdkPixbuf *pixbuf = gtk_icon_info_load_icon (icon_info, &error);
	if (error != nullptr)
		g_print ("%s\n", error->message);

	return pixbuf;
}

/* Named sizes no longer depend on the widget's settings. */
int
_gtk_widget_lookup_for_size (GtkWidget   *,
			     GtkIconSize  icon_size)
{
	int width, height;
	// An unregistered size falls back to 16 pixels, and for a size that is not square the larger
	// side is used.
	if (!gtk_icon_size_lookup (icon_size, &width, &height))
		return 16;
	return MAX (width, height);
}

/* File chooser dialogs */

namespace {

/* Far longer than a cancelled query of a local folder takes, even on a busy machine. */
constexpr guint kPathBarGraceSeconds = 60;

void
collect_path_bars (GtkWidget *widget,
		   gpointer   data)
{
	// GtkPathBar is private to GTK and has no type macro, so it is found by its registered name.
	// The lookup happens once, on the first call.
	static const GType path_bar_type = g_type_from_name ("GtkPathBar");
	if ((path_bar_type != 0) && G_TYPE_CHECK_INSTANCE_TYPE (widget, path_bar_type))
		static_cast<std::vector<GtkWidget *> *> (data)->push_back (widget);
	else if (GTK_IS_CONTAINER (widget))
		gtk_container_forall (GTK_CONTAINER (widget), collect_path_bars, data);
}

} // namespace

// Use this in place of gtk_widget_destroy for a file chooser dialog: it keeps the path bars in
// memory for a while after the dialog is gone, so that a query still ending can refer to them.
void
_gtk_file_chooser_dialog_destroy (GtkWidget *dialog)
{
	std::vector<GtkWidget *> path_bars;
	// Collected before the dialog is destroyed, since destroying it takes the widget tree apart.
	collect_path_bars (dialog, &path_bars);
	for (GtkWidget *path_bar : path_bars)
		g_timeout_add_seconds_full (G_PRIORITY_LOW, kPathBarGraceSeconds, +[] (gpointer) -> gboolean { return G_SOURCE_REMOVE; },
					    g_object_ref (path_bar), g_object_unref);
	gtk_widget_destroy (dialog);
}
