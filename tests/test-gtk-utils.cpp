/*
 * Checks the GTK helper functions, the icon cache, the opened-file record and the multi-row drag
 * support against real widgets on a display. One fixture initialises GTK for the suite and skips a
 * test when no display is open; a second one builds on it and adds a shown window with a list for
 * the drag tests. Input goes in as synthesized GDK events, emitted signals or dialog responses,
 * and the results are read back from widget properties, the tree selection and a call log kept by
 * a test model. Effects that arrive later are awaited by running the main loop until a condition
 * holds. Toplevel windows, log handlers and environment variables are shared by the whole process,
 * so tests undo what they set up there: a dialog left open could be found by a later search for
 * the same text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include "gtk-utils.h"
#include "lumo-icon-cache.h"
#include "open-file.h"
#include "test-support.h"
#include "window-test-support.h"
#include "zebtreemultidnd.h"

namespace {

/* A list store that offers its rows for dragging and logs the calls it gets. */
struct TestDragStore {
	// Must stay the first member: GObject casts between the store and its parent types by using
	// the same address.
	GtkListStore parent_instance;
	// The answer of row_draggable. It starts as TRUE, and a test sets it to FALSE to have a drag
	// refused.
	gboolean     allow_drag;
	// Owned by the store: created in its init function, appended to by log_call and freed in
	// finalize.
	GString     *calls;
};

struct TestDragStoreClass {
	// The parent's class structure comes first here too, so that the inherited virtual methods are
	// found at the offsets where GTK looks for them.
	GtkListStoreClass parent_class;
};

GType test_drag_store_get_type (void);
// Declared ahead because the type macro below passes this function on before its definition is
// reached.
void test_drag_store_drag_source_init (ZebTreeMultiDragSourceInterface *iface);

// Generates test_drag_store_get_type and the parent class pointer that finalize chains up through.
// Deriving from GtkListStore gives a complete tree model, so that a tree view can show the store
// while the drag code finds the extra interface on the same object.
G_DEFINE_TYPE_WITH_CODE (TestDragStore, test_drag_store, GTK_TYPE_LIST_STORE,
			 G_IMPLEMENT_INTERFACE (ZEB_TYPE_TREE_MULTI_DRAG_SOURCE, test_drag_store_drag_source_init))

TestDragStore *
TEST_DRAG_STORE (gpointer object)
{
	return G_TYPE_CHECK_INSTANCE_CAST (object, test_drag_store_get_type (), TestDragStore);
}

void
test_drag_store_init (TestDragStore *self)
{
	GType types[] = { G_TYPE_STRING };
	// A list store needs its column types before the first row is inserted. The one string column
	// holds the row's name.
	gtk_list_store_set_column_types (GTK_LIST_STORE (self), 1, types);
	self->allow_drag = TRUE;
	// A null start value gives an empty string, so calls_of returns "" for a store that was never
	// asked anything.
	self->calls = g_string_new (nullptr);
}

void
test_drag_store_class_init (TestDragStoreClass *klass)
{
	// The unary plus turns the lambda, which captures nothing, into the plain function pointer
	// that the class slot takes.
	G_OBJECT_CLASS (klass)->finalize = +[] (GObject *object) {
		g_string_free (TEST_DRAG_STORE (object)->calls, TRUE);
		// Chaining up comes last: the parent's finalize releases the list store's own data, which
		// would leak if it were left out.
		G_OBJECT_CLASS (test_drag_store_parent_class)->finalize (object);
	};
}

/* "name:0,2;" for a call with the rows 0 and 2. */
void
log_call (ZebTreeMultiDragSource *source,
	  const char             *name,
	  GList                  *path_list)
{
	GString *calls = TEST_DRAG_STORE (source)->calls;
	g_string_append_printf (calls, "%s:", name);
	for (GList *scan = path_list; scan != nullptr; scan = scan->next) {
		// The list holds row references instead of paths, so each one is resolved to the row's
		// present path. The path and its text are new allocations, freed at the end of each round.
		g_autoptr (GtkTreePath) path = gtk_tree_row_reference_get_path (static_cast<GtkTreeRowReference *> (scan->data));
		g_autofree char *text = gtk_tree_path_to_string (path);
		// The comma goes before an entry unless it is the head of the list, so the rows 1, 3 and 4
		// give "1,3,4". An empty list would give just "name:;".
		g_string_append_printf (calls, "%s%s", (scan != path_list) ? "," : "", text);
	}
	g_string_append (calls, ";");
}

// Both callbacks write to the same log, so one string shows which of them ran, in what order and
// with which rows.
void
test_drag_store_drag_source_init (ZebTreeMultiDragSourceInterface *iface)
{
	iface->row_draggable = +[] (ZebTreeMultiDragSource *source, GList *path_list) -> gboolean {
		// Logged before the answer is given, so a refused drag leaves its entry too.
		log_call (source, "draggable", path_list);
		return TEST_DRAG_STORE (source)->allow_drag;
	};
	iface->drag_data_get = +[] (ZebTreeMultiDragSource *source, GdkDragContext *, GtkSelectionData *selection_data, GList *path_list) -> gboolean {
		log_call (source, "data", path_list);
		// A length of -1 means the text ends at its null byte. The text is converted for the
		// target of the selection data, so the call succeeds only for a text target.
		return gtk_selection_data_set_text (selection_data, "rows", -1);
	};
}

std::string
calls_of (GtkTreeModel *model)
{
	// Returns a copy, so a string taken earlier does not change when the store logs more calls.
	return TEST_DRAG_STORE (model)->calls->str;
}

/* Widgets */

/* The visible toplevel of that type whose title or message text is text. */
GtkWidget *
find_toplevel (GType       type,
	       const char *text)
{
	// The list is new but holds no references to the windows. Only the list is freed, and the
	// returned window is borrowed from GTK.
	GList *toplevels = gtk_window_list_toplevels ();
	GtkWidget *found = nullptr;
	for (GList *scan = toplevels; (scan != nullptr) && (found == nullptr); scan = scan->next) {
		GtkWidget *window = GTK_WIDGET (scan->data);
		// The check accepts derived types as well: a search for GTK_TYPE_DIALOG also considers
		// message dialogs.
		if (!G_TYPE_CHECK_INSTANCE_TYPE (window, type) || !gtk_widget_get_visible (window))
			continue;
		g_autofree char *message = nullptr;
		// Only message dialogs have this property; for other windows message stays null and the
		// title alone decides.
		if (GTK_IS_MESSAGE_DIALOG (window))
			g_object_get (window, "text", &message, nullptr);
		// g_strcmp0 accepts null, so a window without a title simply does not match a given text.
		if (g_strcmp0 (gtk_window_get_title (GTK_WINDOW (window)), text) == 0 || g_strcmp0 (message, text) == 0)
			found = window;
	}
	g_list_free (toplevels);
	return found;
}

/* The expander with the whole texts of a message dialog, if it has one. */
GtkWidget *
message_details (GtkWidget *dialog)
{
	// Found by its widget name and not by its type, because the command output of an error dialog
	// sits in an expander as well. The name has to agree with the one the dialog code sets.
	return om_test::find_widget (dialog, [] (GtkWidget *widget) { return g_strcmp0 (gtk_widget_get_name (widget), "message_details") == 0; });
}

std::string
secondary_text_of (GtkWidget *dialog)
{
	g_autofree char *text = nullptr;
	g_object_get (dialog, "secondary-text", &text, nullptr);
	// An unset text becomes "(none)", which keeps it apart from an empty one and lets the case
	// tables compare plain strings.
	return (text != nullptr) ? text : "(none)";
}

/* Counts the warnings of the program's log domain while it lives. */
class WarningCounter {
public:
	WarningCounter ()
	{
		// The handler gets the address of count_, so the counter must stay where it was
		// constructed for as long as the handler is installed. It takes the place of the default
		// handler for these messages.
		handler_ = g_log_set_handler ("Ombrix", G_LOG_LEVEL_WARNING, +[] (const char *, GLogLevelFlags, const char *, gpointer data) {
			(*static_cast<int *> (data))++;
		}, &count_);
	}
	// Without the removal a later warning would write through a pointer to an object that is gone.
	~WarningCounter () { g_log_remove_handler ("Ombrix", handler_); }
	// A copy would hold the same handler id and remove it a second time, while its own count would
	// never rise.
	WarningCounter (const WarningCounter &) = delete;
	WarningCounter &operator= (const WarningCounter &) = delete;

	int count () const { return count_; }

private:
	guint handler_ = 0;
	int count_ = 0;
};

} // namespace

/* Every test here drives real widgets on a display (Xvfb under the test runner). */
class GtkTest : public OmTest {
protected:
	// gtk_init_check returns FALSE where gtk_init would end the process, so a missing display
	// leads to skipped tests instead of an aborted run.
	static void SetUpTestSuite () { gtk_init_check (nullptr, nullptr); }

	void SetUp () override
	{
		// A skip here keeps the test body from running, but it returns from this function alone. A
		// derived SetUp has to ask IsSkipped before it goes on.
		if (gdk_display_get_default () == nullptr)
			GTEST_SKIP () << "no display: run the tests under xvfb-run";
	}
};

/* -- Dialogs -- */

TEST_F (GtkTest, MessageDialogIsLiteralAndModalOnesJoinTheParentsGroup)
{
	GtkWidget *parent = gtk_window_new (GTK_WINDOW_TOPLEVEL);
	// The parent gets a group of its own because gtk_window_get_group returns a shared default
	// group for windows in none, and that would prove nothing about the dialog.
	g_autoptr (GtkWindowGroup) group = gtk_window_group_new ();
	gtk_window_group_add_window (group, GTK_WINDOW (parent));

	// The texts contain "%s" and "%d" on purpose: treated as formats they would read arguments
	// that were not passed. Label and response pairs follow, ended by nullptr. GTK's predefined
	// responses are negative, so 3 cannot clash with them.
	GtkWidget *dialog = _gtk_message_dialog_new (GTK_WINDOW (parent), GTK_DIALOG_MODAL,
						     "100%s done", "50%d left",
						     "_Skip", 3,
						     "_Replace", GTK_RESPONSE_YES,
						     nullptr);
	g_autofree char *text = nullptr;
	GtkMessageType type;
	g_object_get (dialog, "text", &text, "message-type", &type, nullptr);
	EXPECT_STREQ (text, "100%s done") << "the message is not a format";
	EXPECT_EQ (secondary_text_of (dialog), "50%d left");
	EXPECT_EQ (type, GTK_MESSAGE_OTHER);
	GtkWidget *skip = gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), 3);
	ASSERT_NE (skip, nullptr);
	EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (skip)), "_Skip");
	EXPECT_NE (gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_YES), nullptr);
	EXPECT_EQ (gtk_window_get_group (GTK_WINDOW (dialog)), group) << "a modal dialog blocks its parent's group";
	gtk_widget_destroy (dialog);

	// The first nullptr is the missing secondary text, the second ends an empty list of buttons.
	dialog = _gtk_message_dialog_new (GTK_WINDOW (parent), GTK_DIALOG_DESTROY_WITH_PARENT, "plain", nullptr, nullptr);
	EXPECT_EQ (secondary_text_of (dialog), "(none)");
	EXPECT_EQ (gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE), nullptr) << "no standard buttons";
	gtk_widget_destroy (dialog);
	gtk_widget_destroy (parent);
}

TEST_F (GtkTest, ErrorDialogShowsOutputOnlyWithoutSecondaryText)
{
	struct Case {
		const char *name;
		std::vector<const char *> lines;
		// When this is nullptr the dialog is made without a secondary text; otherwise "tar" fills
		// in its "%s".
		const char *secondary_format;
		const char *secondary_text;
		const char *output;  /* nullptr: no output box */
	};
	const Case cases[] = {
		{ "output and secondary text", { "line 1", "line 2" }, "%s failed", "tar failed", nullptr },
		{ "output only", { "line 1", "line 2" }, nullptr, "(none)", "line 1\nline 2\n" },
		{ "line in another encoding", { "caf\xe9" }, nullptr, "(none)", "caf\xef\xbf\xbd\n" },
		{ "neither", {}, nullptr, "(none)", nullptr },
	};
	for (const auto &c : cases) {
		// The nodes point at the strings of the case table, so g_list_free releases the nodes
		// alone. They are gone before the checks, which means the dialog has to take the lines
		// over while it is being made.
		GList *lines = nullptr;
		for (auto line : c.lines)
			lines = g_list_append (lines, const_cast<char *> (line));

		// Two separate calls are needed because the arguments after the format are variadic:
		// without a format there is nothing to pass "tar" to.
		GtkWidget *dialog = c.secondary_format != nullptr
			? _gtk_error_dialog_new (nullptr, GTK_DIALOG_MODAL, lines, "An error occurred.", c.secondary_format, "tar")
			: _gtk_error_dialog_new (nullptr, GTK_DIALOG_MODAL, lines, "An error occurred.", nullptr);
		g_list_free (lines);

		EXPECT_EQ (secondary_text_of (dialog), c.secondary_text) << c.name;
		EXPECT_NE (gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE), nullptr) << c.name;

		GtkWidget *message_area = gtk_message_dialog_get_message_area (GTK_MESSAGE_DIALOG (dialog));
		// The first case passes two lines and still expects no text view, because a secondary text
		// takes precedence over the output.
		GtkWidget *text_view = om_test::find_widget_of_type (message_area, GTK_TYPE_TEXT_VIEW);
		if (c.output == nullptr)
			EXPECT_EQ (text_view, nullptr) << c.name;
		else {
			ASSERT_NE (text_view, nullptr) << c.name;
			GtkTextBuffer *buffer = gtk_text_view_get_buffer (GTK_TEXT_VIEW (text_view));
			GtkTextIter start, end;
			gtk_text_buffer_get_bounds (buffer, &start, &end);
			g_autofree char *output = gtk_text_buffer_get_text (buffer, &start, &end, FALSE);
			// Each line ends with a newline in the buffer. The single byte 0xe9 is not valid
			// UTF-8, which a text buffer requires, so it is expected as the replacement character:
			// "caf\xe9" becomes "caf\xef\xbf\xbd" and a newline.
			EXPECT_STREQ (output, c.output) << c.name;
			// The start iterator is still valid here, as nothing has changed the buffer since it
			// was set. The tag is looked up by its name in the buffer's own table.
			EXPECT_TRUE (gtk_text_iter_has_tag (&start, gtk_text_tag_table_lookup (gtk_text_buffer_get_tag_table (buffer), "monospace"))) << c.name;

			/* Folded away under the message: the message tells the cause. */
			GtkWidget *expander = gtk_widget_get_ancestor (text_view, GTK_TYPE_EXPANDER);
			ASSERT_NE (expander, nullptr) << c.name;
			EXPECT_STREQ (gtk_expander_get_label (GTK_EXPANDER (expander)), "C_ommand Line Output:") << c.name;
			EXPECT_FALSE (gtk_expander_get_expanded (GTK_EXPANDER (expander))) << c.name;
		}
		gtk_widget_destroy (dialog);
	}
}

/* Messages naming very long paths, or many long names, keep every dialog
 * made here within the screen, its buttons in reach, shown in a real window;
 * the whole text is under "Details". */
TEST_F (GtkTest, MessagesNamingVeryLongPathsKeepTheDialogOnTheScreen)
{
	// A name without blanks offers no ordinary place to break a line, while the one below, 40 000
	// bytes long, can break at each level.
	std::string deep;  /* the 20 000 bytes of a path 10 000 levels deep */
	std::string blanks;  /* one that wraps at every level */
	for (int level = 0; level < 10000; level++) {
		deep += "d/";
		blanks += "d d/";
	}
	const std::string too_long = "Could not create “" + deep + "f.txt”: File name too long";
	std::string left_out = "Some entries were not extracted:";
	// Twenty lines, each with the first 2000 bytes of the path and a number that tells it from the
	// others, make a text of more than 40 000 bytes.
	for (int i = 0; i < 20; i++)
		left_out += "\n" + deep.substr (0, 2000) + std::to_string (i) + ": its name leads out of the destination folder";

	struct Case {
		const char *description;
		// A function and not a finished dialog, so that each dialog is created when its turn
		// comes. The lambdas refer to the strings above, which outlive the table.
		std::function<GtkWidget * ()> make;
		std::string whole;  /* the text that must be whole somewhere */
	};
	const Case cases[] = {
		{ "the cause of an error", [&] { return _gtk_error_dialog_new (nullptr, GTK_DIALOG_MODAL, nullptr, "An error occurred while extracting files.", "%s", too_long.c_str ()); }, too_long },
		{ "an error's headline", [&] { return _gtk_error_dialog_new (nullptr, GTK_DIALOG_MODAL, nullptr, too_long.c_str (), nullptr); }, too_long },
		{ "a name with blanks", [&] { return _gtk_error_dialog_new (nullptr, GTK_DIALOG_MODAL, nullptr, "Extraction not performed", "%s", blanks.c_str ()); }, blanks },
		{ "many long names", [&] { return _gtk_error_dialog_new (nullptr, GTK_DIALOG_MODAL, nullptr, "An error occurred while extracting files.", "%s", left_out.c_str ()); }, left_out },
		{ "a question naming the file and its folder", [&] {
			const std::string question = "Replace file “" + deep + "f.txt”?";
			// The temporary string built for the second text lives until the end of the whole
			// call, so its c_str stays valid for as long as the function runs.
			return _gtk_message_dialog_new (nullptr, GTK_DIALOG_MODAL, question.c_str (), ("Another file with the same name already exists in “" + deep + "”.").c_str (),
							"_Skip", 1, "_Replace All", 2, "_Replace", GTK_RESPONSE_YES, nullptr);
		}, "Another file with the same name already exists in “" + deep + "”." },
		{ "a cause given after the output", [&] {
			GList *output = g_list_append (nullptr, (gpointer) "tar: d/d/d: Cannot open: File name too long");
			// The flags are cast because C++ does not convert the integer 0 to an enumeration by
			// itself.
			GtkWidget *dialog = _gtk_error_dialog_new (nullptr, static_cast<GtkDialogFlags> (0), output, "An error occurred while extracting files.", nullptr);
			g_list_free (output);
			gtk_message_dialog_format_secondary_text (GTK_MESSAGE_DIALOG (dialog), "%s", too_long.c_str ());
			// The secondary text was replaced after the dialog was made, so the texts have to be
			// fitted again. The order matters: fitting first would work on the old text and leave
			// the long one as it is.
			_gtk_message_dialog_fit_texts (GTK_MESSAGE_DIALOG (dialog));
			return dialog;
		}, too_long },
	};

	GdkRectangle screen;
	// The work area leaves out panels and docks, so the limits below are measured against the
	// space a window can really use.
	gdk_monitor_get_workarea (gdk_display_get_primary_monitor (gdk_display_get_default ()), &screen);
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		GtkWidget *dialog = c.make ();
		gtk_widget_show (dialog);
		// A widget that has not been laid out yet reports a height of 1. Waiting for more than
		// that makes sure the sizes read below come from a real layout.
		ASSERT_TRUE (om_test::run_main_loop_until ([dialog] {
			return gtk_widget_get_mapped (dialog) && gtk_widget_get_allocated_height (dialog) > 1;
		}, 30000));

		/* Half the screen leaves room for the details and the window's frame. */
		const int width = gdk_window_get_width (gtk_widget_get_window (dialog));
		const int height = gdk_window_get_height (gtk_widget_get_window (dialog));
		EXPECT_LE (width, screen.width / 2) << width << "×" << height << " on " << screen.width << "×" << screen.height;
		EXPECT_LE (height, screen.height / 2) << width << "×" << height << " on " << screen.width << "×" << screen.height;
		int buttons = 0;
		// The responses used by the dialogs above: Close for the errors, and 1, 2 and Yes for the
		// question. A dialog has some of them, so missing ones are passed over and the rest
		// counted; a dialog without buttons then fails instead of passing unchecked.
		for (const int response : { (int) GTK_RESPONSE_CLOSE, 1, 2, (int) GTK_RESPONSE_YES }) {
			GtkWidget *button = gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), response);
			if (button == nullptr)
				continue;
			buttons++;
			int x = 0, y = 0;
			// Translates the button's top left corner into the dialog's coordinates, so it can be
			// compared with the height read above.
			ASSERT_TRUE (gtk_widget_translate_coordinates (button, dialog, 0, 0, &x, &y));
			EXPECT_TRUE (x >= 0 && y >= 0 && y + gtk_widget_get_allocated_height (button) <= height) << "a button in reach at " << x << "," << y;
		}
		EXPECT_GT (buttons, 0);

		/* The message keeps the start of the long text and its end, the
		 * cause; the details have it whole. */
		g_autofree char *text = nullptr;
		g_autofree char *secondary = nullptr;
		g_object_get (dialog, "text", &text, "secondary-text", &secondary, nullptr);
		// The long text may be in the headline or in the secondary text, depending on the case, so
		// both are searched together.
		const std::string message = std::string (text) + "\n" + (secondary != nullptr ? secondary : "");
		// The first 60 and the last 40 bytes are compared. In these texts both cuts fall on plain
		// ASCII letters or slashes, so no multi-byte quotation mark is split: "Could not create
		// “", for example, takes 20 bytes, and byte 60 is well inside the path.
		EXPECT_NE (message.find (c.whole.substr (0, 60)), std::string::npos) << message.substr (0, 200);
		EXPECT_NE (message.find (c.whole.substr (c.whole.size () - 40)), std::string::npos) << message.substr (message.size () - 200);
		GtkWidget *details = message_details (dialog);
		ASSERT_NE (details, nullptr);
		// Opened before its text is read, so that text filled in at the moment of opening counts
		// as well.
		gtk_expander_set_expanded (GTK_EXPANDER (details), TRUE);
		// Two steps down: the child of the expander is a container with one child, and that child
		// is the text view. Another widget in between would break this lookup.
		GtkWidget *view = gtk_bin_get_child (GTK_BIN (gtk_bin_get_child (GTK_BIN (details))));
		GtkTextIter start, end;
		gtk_text_buffer_get_bounds (gtk_text_view_get_buffer (GTK_TEXT_VIEW (view)), &start, &end);
		g_autofree char *shown = gtk_text_buffer_get_text (gtk_text_view_get_buffer (GTK_TEXT_VIEW (view)), &start, &end, FALSE);
		EXPECT_NE (std::string (shown).find (c.whole), std::string::npos) << "the whole text is under Details, once opened";

		/* Opened, the details scroll within the same bounds. */
		GtkRequisition natural;
		// Asking for the preferred size gives the result at once, without waiting for the window
		// to be resized. The height may now reach three quarters of the screen: on a work area
		// 1080 pixels high that is 810, against 540 while the details are closed.
		gtk_widget_get_preferred_size (dialog, nullptr, &natural);
		EXPECT_LE (natural.width, screen.width / 2);
		EXPECT_LE (natural.height, screen.height * 3 / 4);
		gtk_widget_destroy (dialog);
	}

	/* A short message is left as it is. */
	GtkWidget *dialog = _gtk_error_dialog_new (nullptr, GTK_DIALOG_MODAL, nullptr, "Could not create “a/b.txt”", "%s", "File name too long");
	EXPECT_EQ (message_details (dialog), nullptr);
	gtk_widget_destroy (dialog);
}

/* The labels of the other dialogs that show a name of the user's or of an
 * archive's stay within a part of the screen, however long the name: a
 * file's name (up to 255 bytes) or an entry's path (any length). */
TEST_F (GtkTest, LabelsNamingFilesInDialogsStayNarrowAndShort)
{
	// 250 letters and ".tar" make 254 bytes, just within the 255 that common file systems allow
	// for a name. The path below is 20 005 bytes long.
	std::string file_name;
	for (int i = 0; i < 250; i++)
		file_name += static_cast<char> ('a' + i % 26);
	file_name += ".tar";
	std::string path;
	for (int level = 0; level < 10000; level++)
		path += "d/";
	path += "f.txt";

	struct Case {
		const char *ui;
		const char *label;
		std::string text;
		// Set for texts with tags, which go through the markup parser. The file name needs no
		// escaping there, as it holds only letters and a dot.
		bool markup;
	};
	const Case cases[] = {
		{ "ask-password.ui", "title_label", "Password required for “" + file_name + "”", false },
		{ "password.ui", "title_label", "Enter a password for “" + file_name + "”", false },
		{ "delete.ui", "d_selected_files_label", path, false },
		{ "progress-dialog.ui", "action_label", "<span weight=\"bold\" size=\"larger\">Extracting files from “" + file_name + "”</span>", true },
		{ "progress-dialog.ui", "message_label", "Extracting “" + path + "”", false },
		{ "update.ui", "update_files_primary_text_label", "<big><b>Update the files in the archive “" + file_name + "”?</b></big>", true },
		{ "properties.ui", "p_name_label", file_name, false },
		{ "properties.ui", "p_path_label", path, false },
	};
	GdkRectangle screen;
	gdk_monitor_get_workarea (gdk_display_get_primary_monitor (gdk_display_get_default ()), &screen);
	for (const auto &c : cases) {
		SCOPED_TRACE (std::string (c.ui) + " " + c.label);
		// A new builder for each case, so two labels from the same file do not influence each
		// other. It is kept until the end of the round, while its label is being measured.
		g_autoptr (GtkBuilder) builder = _gtk_builder_new_from_resource (c.ui);
		GtkWidget *label = _gtk_builder_get_widget (builder, c.label);
		ASSERT_TRUE (GTK_IS_LABEL (label));
		if (c.markup)
			gtk_label_set_markup (GTK_LABEL (label), c.text.c_str ());
		else
			gtk_label_set_text (GTK_LABEL (label), c.text.c_str ());
		int minimum = 0, natural = 0;
		// The label is measured without being shown. Width comes first because the height of a
		// wrapping label depends on the width it is given.
		gtk_widget_get_preferred_width (label, &minimum, &natural);
		EXPECT_LE (natural, screen.width / 2) << "its natural width";
		int height = 0;
		gtk_widget_get_preferred_height_for_width (label, natural, nullptr, &height);
		EXPECT_LE (height, screen.height / 4) << "its height at that width";
	}
}

TEST_F (GtkTest, ErrorDialogRunShowsAndAnyResponseDestroys)
{
	// The call returns while the dialog is still open, so the test can look it up by its text and
	// answer it afterwards. The format gives "reason: 7".
	_gtk_error_dialog_run (nullptr, "Extraction not performed", "%s: %d", "reason", 7);

	GtkWidget *dialog = find_toplevel (GTK_TYPE_MESSAGE_DIALOG, "Extraction not performed");
	ASSERT_NE (dialog, nullptr);
	EXPECT_TRUE (gtk_window_get_modal (GTK_WINDOW (dialog)));
	EXPECT_EQ (secondary_text_of (dialog), "reason: 7");
	EXPECT_NE (gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL), nullptr);

	// GObject sets the variable to null when the dialog goes away, so the check after the response
	// tells a destroyed dialog from one that is merely hidden.
	g_object_add_weak_pointer (G_OBJECT (dialog), reinterpret_cast<gpointer *> (&dialog));
	// The response a dialog gets when its window is closed, and not that of its button, to show
	// that the dialog does not wait for one particular answer.
	gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_DELETE_EVENT);
	EXPECT_EQ (dialog, nullptr);
}

namespace {

// Yes and Cancel are sent as responses. Close asks the window itself to close, so the dialog is
// ended by a delete event instead of a button's response.
enum class Answer { Yes, Cancel, Close };

struct RequestCase {
	const char *name;
	const char *default_value;
	// The entry's limit in characters. With 4, the typed text "/abcdef" is cut to "/abc".
	int         max_length;
	const char *typed;     /* nullptr: leave the entry as it is */
	Answer      answer;
	const char *expected;  /* nullptr: no answer */
};

/* Answers the request dialog from inside its modal loop. */
struct RequestAnswer {
	// Points into the case table, which has to outlive the run of the dialog.
	const RequestCase *request;
	// Taken before anything is typed, so it shows what the dialog itself put into the entry.
	std::string        entry_text_seen;
	bool               entry_had_focus = false;
	int                default_response = 0;
	// Set as the last step. It stays false when no dialog was found, and then the other fields
	// hold nothing but their defaults.
	bool               answered = false;
};

// Runs as an idle callback: the caller is blocked inside the dialog's own main loop, so the dialog
// can only be inspected and answered from a source which that loop dispatches. It removes itself
// after one call.
gboolean
answer_request_dialog (gpointer data)
{
	auto answer = static_cast<RequestAnswer *> (data);
	GtkWidget *dialog = find_toplevel (GTK_TYPE_DIALOG, "Paste Selection");
	if (dialog == nullptr) {
		// ADD_FAILURE and not an ASSERT, because fatal assertions return without a value and this
		// function has to return one.
		ADD_FAILURE () << answer->request->name << ": no request dialog";
		return G_SOURCE_REMOVE;
	}

	GtkWidget *entry = om_test::find_widget_of_type (dialog, GTK_TYPE_ENTRY);
	answer->entry_text_seen = gtk_entry_get_text (GTK_ENTRY (entry));
	// This is the window's own focus widget, which is known even when no window manager has made
	// the window active.
	answer->entry_had_focus = gtk_window_get_focus (GTK_WINDOW (dialog)) == entry;
	GtkWidget *yes = gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_YES);
	// Records Yes when its button is the default one, and 0 in any other case.
	answer->default_response = gtk_widget_has_default (yes) ? GTK_RESPONSE_YES : 0;

	if (answer->request->typed != nullptr)
		gtk_entry_set_text (GTK_ENTRY (entry), answer->request->typed);
	switch (answer->request->answer) {
	case Answer::Yes:
		gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_YES);
		break;
	case Answer::Cancel:
		gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
		break;
	case Answer::Close:
		// This takes the same way as the close button of a window frame: the dialog receives a
		// delete event.
		gtk_window_close (GTK_WINDOW (dialog));
		break;
	}
	answer->answered = true;

	return G_SOURCE_REMOVE;
}

} // namespace

TEST_F (GtkTest, RequestDialogReturnsTheTextOnlyOnYes)
{
	const RequestCase cases[] = {
		{ "yes with the default", "/docs/", 1024, nullptr, Answer::Yes, "/docs/" },
		{ "yes with typed text", "/docs/", 1024, "/other/", Answer::Yes, "/other/" },
		{ "yes with empty text", "/docs/", 1024, "", Answer::Yes, "" },
		{ "typed text cut at the maximum length", "", 4, "/abcdef", Answer::Yes, "/abc" },
		{ "cancel", "/docs/", 1024, "/other/", Answer::Cancel, nullptr },
		{ "window closed", "/docs/", 1024, nullptr, Answer::Close, nullptr },
	};
	GtkWidget *parent = gtk_window_new (GTK_WINDOW_TOPLEVEL);

	for (const auto &c : cases) {
		// Only the first member is given; the others keep the defaults from their declarations.
		RequestAnswer answer { &c };
		// Has to be queued before the dialog is run, since that call does not return until the
		// dialog has been answered.
		g_idle_add (answer_request_dialog, &answer);
		// The returned text belongs to the caller and is freed at the end of each round; it is
		// null for an answer other than Yes.
		g_autofree char *result = _gtk_request_dialog_run (GTK_WINDOW (parent),
								   static_cast<GtkDialogFlags> (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
								   "Paste Selection", "_Destination folder:",
								   c.default_value, c.max_length, "_Cancel", "_Paste");
		// Fatal, since the values compared below mean nothing if the callback never got to the
		// dialog.
		ASSERT_TRUE (answer.answered) << c.name;
		EXPECT_EQ (answer.entry_text_seen, c.default_value) << c.name;
		EXPECT_TRUE (answer.entry_had_focus) << c.name;
		EXPECT_EQ (answer.default_response, GTK_RESPONSE_YES) << c.name;
		if (c.expected == nullptr)
			EXPECT_EQ (result, nullptr) << c.name;
		else {
			ASSERT_NE (result, nullptr) << c.name;
			EXPECT_STREQ (result, c.expected) << c.name;
		}
		EXPECT_EQ (find_toplevel (GTK_TYPE_DIALOG, "Paste Selection"), nullptr) << c.name << ": the dialog is destroyed";
	}
	gtk_widget_destroy (parent);
}

TEST_F (GtkTest, BuilderLoadsFromTheBundleAndWarnsOnMissingFiles)
{
	g_autoptr (GtkBuilder) builder = _gtk_builder_new_from_resource ("request-dialog.ui");
	GtkWidget *label = _gtk_builder_get_widget (builder, "message_label");
	ASSERT_NE (label, nullptr);
	// The label's mnemonic has to lead to the entry. The connection is part of the interface file,
	// so this also shows that the file was parsed as a whole.
	EXPECT_EQ (gtk_label_get_mnemonic_widget (GTK_LABEL (label)), _gtk_builder_get_widget (builder, "value_entry"));

	// Created after the successful load, so it counts just the warnings of the load that fails.
	WarningCounter warnings;
	// A missing file still yields a builder, but an empty one, so callers get an object they can
	// query and release.
	g_autoptr (GtkBuilder) empty = _gtk_builder_new_from_resource ("no-such-file.ui");
	ASSERT_NE (empty, nullptr);
	// The list itself belongs to the caller, the objects in it do not. In GLib an empty list is a
	// null pointer.
	g_autoptr (GSList) objects = gtk_builder_get_objects (empty);
	EXPECT_EQ (objects, nullptr);
	EXPECT_EQ (warnings.count (), 1);
}

/* -- Entries -- */

TEST_F (GtkTest, PasswordEntryTogglesVisibilityFromItsIcon)
{
	// A new widget has a floating reference, and no container takes it over here. Sinking it makes
	// the test the owner, and the unref at the end releases the entry.
	GtkWidget *entry = g_object_ref_sink (gtk_entry_new ());
	_gtk_entry_use_as_password_entry (GTK_ENTRY (entry));

	EXPECT_FALSE (gtk_entry_get_visibility (GTK_ENTRY (entry)));
	EXPECT_STREQ (gtk_entry_get_icon_name (GTK_ENTRY (entry), GTK_ENTRY_ICON_SECONDARY), "security-medium-symbolic");
	g_autofree char *tooltip = gtk_entry_get_icon_tooltip_text (GTK_ENTRY (entry), GTK_ENTRY_ICON_SECONDARY);
	EXPECT_STREQ (tooltip, "Change password visibility");

	// The signal needs an event argument, but the icon that was pressed is passed separately, so
	// the event carries no position.
	GdkEvent *click = gdk_event_new (GDK_BUTTON_PRESS);
	g_signal_emit_by_name (entry, "icon-press", GTK_ENTRY_ICON_SECONDARY, click);
	EXPECT_TRUE (gtk_entry_get_visibility (GTK_ENTRY (entry)));
	g_signal_emit_by_name (entry, "icon-press", GTK_ENTRY_ICON_PRIMARY, click);
	EXPECT_TRUE (gtk_entry_get_visibility (GTK_ENTRY (entry))) << "only the secondary icon toggles";
	g_signal_emit_by_name (entry, "icon-press", GTK_ENTRY_ICON_SECONDARY, click);
	EXPECT_FALSE (gtk_entry_get_visibility (GTK_ENTRY (entry)));
	gdk_event_free (click);
	g_object_unref (entry);
}

TEST_F (GtkTest, EntryLocaleText)
{
	GtkWidget *entry = g_object_ref_sink (gtk_entry_new ());

	// The same two bytes are expected in the entry and on the way back, which supposes a UTF-8
	// locale for the test run.
	_gtk_entry_set_locale_text (GTK_ENTRY (entry), "caf\xc3\xa9");
	EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (entry)), "caf\xc3\xa9");
	g_autofree char *text = _gtk_entry_get_locale_text (GTK_ENTRY (entry));
	EXPECT_STREQ (text, "caf\xc3\xa9");

	_gtk_entry_set_locale_text (GTK_ENTRY (entry), nullptr);
	EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (entry)), "caf\xc3\xa9") << "NULL changes nothing";
	// In contrast to null, which keeps the old text, bytes that cannot be converted clear the
	// entry: a lone 0xe9 is an incomplete sequence in UTF-8.
	_gtk_entry_set_locale_text (GTK_ENTRY (entry), "caf\xe9");
	EXPECT_STREQ (gtk_entry_get_text (GTK_ENTRY (entry)), "") << "text the locale cannot convert";

	// A null selection counts as nothing selected.
	EXPECT_EQ (_gtk_tree_selection_count_selected (nullptr), 0);
	g_object_unref (entry);
}

/* -- Header-bar buttons -- */

TEST_F (GtkTest, HeaderBarButtons)
{
	struct Case {
		const char *name;
		GtkWidget  *button;
		GType       type;
		const char *style;
		// The class that the other kind of button has and this one must lack; nullptr leaves the
		// check out.
		const char *not_style;
		// nullptr means that no tooltip is expected; EXPECT_STREQ treats two null pointers as
		// equal.
		const char *tooltip;
	};
	const Case cases[] = {
		{ "text", _gtk_header_bar_create_text_button ("Extract", nullptr, "win.extract-files"), GTK_TYPE_BUTTON, "text-button", "image-button", nullptr },
		{ "image", _gtk_header_bar_create_image_button ("list-add-symbolic", "Add Files", "win.add-files"), GTK_TYPE_BUTTON, "image-button", "text-button", "Add Files" },
		{ "toggle", _gtk_header_bar_create_image_toggle_button ("edit-find-symbolic", "Find files by name", "win.find"), GTK_TYPE_TOGGLE_BUTTON, "image-button", "text-button", "Find files by name" },
		{ "menu", _gtk_menu_button_new_for_header_bar (), GTK_TYPE_MENU_BUTTON, "image-button", nullptr, nullptr },
	};
	for (const auto &c : cases) {
		// The buttons were made floating while the table was filled. Each is taken over here and
		// released at the end of its round.
		g_object_ref_sink (c.button);
		// The check also accepts derived types, so a toggle button would pass as GTK_TYPE_BUTTON;
		// its own row asks for the narrower type.
		EXPECT_TRUE (G_TYPE_CHECK_INSTANCE_TYPE (c.button, c.type)) << c.name;
		GtkStyleContext *style = gtk_widget_get_style_context (c.button);
		EXPECT_TRUE (gtk_style_context_has_class (style, c.style)) << c.name;
		if (c.not_style != nullptr) {
			EXPECT_FALSE (gtk_style_context_has_class (style, c.not_style)) << c.name;
		}
		EXPECT_EQ (gtk_widget_get_valign (c.button), GTK_ALIGN_CENTER) << c.name;
		EXPECT_TRUE (gtk_widget_get_visible (c.button)) << c.name;
		g_autofree char *tooltip = gtk_widget_get_tooltip_text (c.button);
		EXPECT_STREQ (tooltip, c.tooltip) << c.name;
		g_object_unref (c.button);
	}

	g_autoptr (GtkWidget) image_button = g_object_ref_sink (_gtk_header_bar_create_image_toggle_button ("edit-find-symbolic", nullptr, "win.find"));
	EXPECT_STREQ (gtk_actionable_get_action_name (GTK_ACTIONABLE (image_button)), "win.find");
	// The image has to be the direct child of the button, as a button is a container for a single
	// widget.
	GtkWidget *image = gtk_bin_get_child (GTK_BIN (image_button));
	ASSERT_TRUE (GTK_IS_IMAGE (image));
	// The name remains the property of the image and must not be freed.
	const char *icon_name;
	GtkIconSize size;
	gtk_image_get_icon_name (GTK_IMAGE (image), &icon_name, &size);
	EXPECT_STREQ (icon_name, "edit-find-symbolic");
	EXPECT_EQ (size, GTK_ICON_SIZE_MENU);
}

/* -- Accelerators -- */

namespace {

/* Sends a real key press for the accelerator to the window. */
void
press_accelerator (GtkWidget  *window,
		   const char *accel)
{
	guint keyval;
	GdkModifierType mods;
	// Splits the text into a key and its modifiers: "<Control>k" gives the key k and the Control
	// mask.
	gtk_accelerator_parse (accel, &keyval, &mods);
	GdkKeymapKey *keys;
	int n_keys;
	// GTK resolves a window's shortcuts from the hardware keycode, the state and the group, so the
	// key value alone is not enough and a keycode that produces it has to be looked up. A failure
	// here ends this helper, not the test that called it.
	ASSERT_TRUE (gdk_keymap_get_entries_for_keyval (gdk_keymap_get_for_display (gdk_display_get_default ()), keyval, &keys, &n_keys)) << accel;

	GdkEvent *event = gdk_event_new (GDK_KEY_PRESS);
	// The event needs a reference of its own, because gdk_event_free releases the one to its
	// window.
	event->key.window = GDK_WINDOW (g_object_ref (gtk_widget_get_window (window)));
	event->key.send_event = TRUE;
	event->key.time = GDK_CURRENT_TIME;
	event->key.state = mods;
	event->key.keyval = keyval;
	// The first key that produces the value is taken. Keycode and group have to come from the same
	// entry, since together they name the symbol.
	event->key.hardware_keycode = (guint16) keys[0].keycode;
	event->key.group = (guint8) keys[0].group;
	g_free (keys);
	gdk_event_set_device (event, gdk_seat_get_keyboard (gdk_display_get_default_seat (gdk_display_get_default ())));
	// Hands the event straight to GTK instead of the display's queue, so it has been handled when
	// the call returns and its effects can be checked at once.
	gtk_main_do_event (event);
	gdk_event_free (event);
}

} // namespace

TEST_F (GtkTest, MenuAcceleratorsActivateWindowActions)
{
	// The menu has accelerators at two levels, in a section and in a submenu, so the search has to
	// go down into both. It also holds an application action and an item without an accelerator.
	// The target attribute is the parameter that the action receives.
	g_autoptr (GtkBuilder) builder = gtk_builder_new_from_string (R"(
<interface>
  <menu id="menu">
    <section>
      <item>
        <attribute name="label">Zoom</attribute>
        <attribute name="action">win.zoom</attribute>
        <attribute name="accel">&lt;Control&gt;k</attribute>
      </item>
      <item>
        <attribute name="label">Quit</attribute>
        <attribute name="action">app.quit</attribute>
        <attribute name="accel">&lt;Control&gt;q</attribute>
      </item>
    </section>
    <submenu>
      <attribute name="label">Sort</attribute>
      <item>
        <attribute name="label">By size</attribute>
        <attribute name="action">win.sort</attribute>
        <attribute name="target">size</attribute>
        <attribute name="accel">&lt;Control&gt;2</attribute>
      </item>
      <item>
        <attribute name="label">No accelerator</attribute>
        <attribute name="action">win.sort</attribute>
        <attribute name="target">none</attribute>
      </item>
    </submenu>
  </menu>
</interface>)", -1);

	// An application window is an action map and provides its actions under the "win" prefix, so
	// "win.zoom" finds the entry "zoom" below.
	GtkWidget *window = GTK_WIDGET (g_object_new (GTK_TYPE_APPLICATION_WINDOW, nullptr));
	std::vector<std::string> activations;
	const GActionEntry entries[] = {
		{ "zoom", +[] (GSimpleAction *, GVariant *, gpointer data) {
			static_cast<std::vector<std::string> *> (data)->push_back ("zoom");
		  }, nullptr, nullptr, nullptr, {} },
		{ "sort", +[] (GSimpleAction *, GVariant *parameter, gpointer data) {
			// The parameter is the menu item's target, so the item "By size" adds "sort size". The
			// "s" below declares a string parameter, without which the action could not take that
			// target.
			static_cast<std::vector<std::string> *> (data)->push_back (std::string ("sort ") + g_variant_get_string (parameter, nullptr));
		  }, "s", nullptr, nullptr, {} },
	};
	g_action_map_add_action_entries (G_ACTION_MAP (window), entries, G_N_ELEMENTS (entries), &activations);

	_gtk_window_add_accelerators_from_menu (GTK_WINDOW (window), G_MENU_MODEL (gtk_builder_get_object (builder, "menu")));
	// The window must be shown before keys are sent, since press_accelerator puts its GDK window
	// into the event.
	gtk_widget_show (window);

	press_accelerator (window, "<Control>k");
	press_accelerator (window, "<Control>2");
	// Sent as well although it belongs to an application action: it must add nothing, so the list
	// below has exactly two entries.
	press_accelerator (window, "<Control>q");
	EXPECT_EQ (activations, (std::vector<std::string> { "zoom", "sort size" }));

	// GTK keeps this list for the window, so it is not freed here.
	GSList *groups = gtk_accel_groups_from_object (G_OBJECT (window));
	ASSERT_EQ (g_slist_length (groups), 1u);
	guint n_entries = 0;
	gtk_accel_group_query (GTK_ACCEL_GROUP (groups->data), GDK_KEY_q, GDK_CONTROL_MASK, &n_entries);
	EXPECT_EQ (n_entries, 0u) << "application actions are left to the application";
	gtk_widget_destroy (window);

	// A non-unique application does not try to own its name on the session bus. It is never run,
	// just asked about its accelerators.
	g_autoptr (GtkApplication) app = gtk_application_new ("org.tenvo.Ombrix.Test", G_APPLICATION_NON_UNIQUE);
	// Two accelerators set beforehand show that the new one replaces them: the count below has to
	// be 1, not 3.
	const char *old_accels[] = { "<Control>x", "<Alt>x", nullptr };
	gtk_application_set_accels_for_action (app, "app.quit", old_accels);
	const OmAccelerator accelerators[] = { { "app.quit", "<Control>q" }, { "app.help", "F1" } };
	_gtk_application_add_accelerators (app, accelerators, G_N_ELEMENTS (accelerators));
	g_auto (GStrv) quit_accels = gtk_application_get_accels_for_action (app, "app.quit");
	g_auto (GStrv) help_accels = gtk_application_get_accels_for_action (app, "app.help");
	EXPECT_EQ (g_strv_length (quit_accels), 1u);
	// GTK writes the modifier in its own form when it names an accelerator, so "<Control>q" comes
	// back as "<Primary>q".
	EXPECT_STREQ (quit_accels[0], "<Primary>q");
	EXPECT_STREQ (help_accels[0], "F1");
}

/* -- Help and icons -- */

TEST_F (GtkTest, HelpWithoutViewerExplainsTheFailure)
{
	// With either of them installed the help could really open, and the error dialog expected
	// below would not appear.
	g_autoptr (GAppInfo) viewer = g_app_info_get_default_for_uri_scheme ("help");
	g_autoptr (GAppInfo) browser = g_app_info_get_default_for_type ("text/html", FALSE);
	if ((viewer != nullptr) || (browser != nullptr))
		GTEST_SKIP () << "a help viewer or a web browser is installed";

	/* Without the manual's HTML pages, and with them but nothing to show them. */
	om_test::write_file (tmp / "installed/help/index.html", "<html></html>");
	const struct {
		std::string data_dir;
		// When given, it has to be matched exactly, including the full path of the manual's page.
		std::string secondary;  /* empty: the system's own words */
	} cases[] = {
		{ tmp / "bare", "" },
		{ tmp / "installed", "Neither a help viewer nor a web browser is installed. The manual is the file “" + (tmp / "installed/help/index.html") + "”." },
	};
	for (const auto &c : cases) {
		// Points the program's data folder at the test's own tree: "bare" has no manual,
		// "installed" has the page written above. The TRUE replaces the value of the previous
		// round.
		g_setenv ("OMBRIX_DATADIR", c.data_dir.c_str (), TRUE);
		GtkWidget *parent = gtk_window_new (GTK_WINDOW_TOPLEVEL);
		gtk_widget_show (parent);
		_gtk_show_help_dialog (GTK_WINDOW (parent), "archive-open");

		GtkWidget *dialog = nullptr;
		// The failure may be reported later than the call itself, so the loop runs until the
		// dialog turns up. If it never does, the pointer stays null and the assertion below stops
		// the test.
		om_test::run_main_loop_until ([&dialog] {
			dialog = find_toplevel (GTK_TYPE_MESSAGE_DIALOG, "Could not display help");
			return dialog != nullptr;
		}, 30000);
		ASSERT_NE (dialog, nullptr) << c.data_dir;
		EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (dialog)), GTK_WINDOW (parent));
		// The system's wording varies, so it is only checked that there is an explanation at all.
		if (c.secondary.empty ())
			EXPECT_NE (secondary_text_of (dialog), "(none)");
		else
			EXPECT_EQ (secondary_text_of (dialog), c.secondary);
		EXPECT_FALSE (gtk_window_get_resizable (GTK_WINDOW (dialog)));
		EXPECT_TRUE (gtk_window_get_destroy_with_parent (GTK_WINDOW (dialog)));
		EXPECT_NE (gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK), nullptr);

		g_object_add_weak_pointer (G_OBJECT (dialog), reinterpret_cast<gpointer *> (&dialog));
		gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
		EXPECT_EQ (dialog, nullptr);
		gtk_widget_destroy (parent);
	}
	// The variable belongs to the whole process and would otherwise redirect the data folder for
	// later tests too.
	g_unsetenv ("OMBRIX_DATADIR");
}

TEST_F (GtkTest, NamedIconSizes)
{
	struct Case {
		GtkIconSize size;
		int         pixels;
	};
	// The last size is one past the largest built-in one, so the toolkit has no pixel size for it.
	// The lookup is then expected to give 16, the same as the menu size, instead of failing.
	constexpr Case cases[] = {
		{ GTK_ICON_SIZE_MENU, 16 },
		{ GTK_ICON_SIZE_LARGE_TOOLBAR, 24 },
		{ GTK_ICON_SIZE_DIALOG, 48 },
		{ static_cast<GtkIconSize> (GTK_ICON_SIZE_DIALOG + 1), 16 },  /* unknown to the toolkit */
	};
	GtkWidget *widget = g_object_ref_sink (gtk_label_new (nullptr));
	for (const auto &c : cases)
		EXPECT_EQ (_gtk_widget_lookup_for_size (widget, c.size), c.pixels) << "size " << c.size;

	// The cache takes both settings from the widget: 48 pixels for the dialog size, and the icon
	// theme of the widget's screen, compared here as the same object.
	g_autoptr (LumoIconCache) cache = lumo_icon_cache_new_for_widget (widget, GTK_ICON_SIZE_DIALOG);
	EXPECT_EQ (cache->icon_size, 48);
	EXPECT_EQ (cache->icon_theme, gtk_icon_theme_get_for_screen (gtk_widget_get_screen (widget)));
	g_object_unref (widget);
}

TEST_F (GtkTest, IconCacheFallsBackAndRemembers)
{
	/* A theme of its own: one unthemed icon in a private folder. */
	g_autoptr (GdkPixbuf) image = gdk_pixbuf_new (GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
	// Opaque red, written as red, green, blue and alpha. A new pixbuf has undefined contents until
	// it is filled.
	gdk_pixbuf_fill (image, 0xff0000ff);
	const std::string icon_path = tmp / "om-test-present.png";
	// The file name without its ending is the icon's name, so the theme finds this file as
	// "om-test-present".
	ASSERT_TRUE (gdk_pixbuf_save (image, icon_path.c_str (), "png", nullptr, nullptr));
	om_test::write_file (tmp / "hicolor/index.theme", "[Icon Theme]\nName=Hicolor\nDirectories=\n");
	g_autoptr (GtkIconTheme) theme = gtk_icon_theme_new ();
	const char *search_path[] = { tmp.path ().c_str () };
	// Replaces the default search path, so icons installed on the system cannot make a lookup
	// succeed by chance.
	gtk_icon_theme_set_search_path (theme, search_path, 1);

	g_autoptr (GIcon) present = g_themed_icon_new ("om-test-present");
	g_autoptr (GIcon) missing = g_themed_icon_new ("om-test-missing");
	g_autoptr (GIcon) other_missing = g_themed_icon_new ("om-test-other-missing");

	LumoIconCache *cache = lumo_icon_cache_new (theme, 16);
	// Without a fallback, an icon that the theme lacks gives a null pixbuf.
	g_autoptr (GdkPixbuf) no_fallback = lumo_icon_cache_get_pixbuf (cache, missing);
	EXPECT_EQ (no_fallback, nullptr);

	lumo_icon_cache_set_fallback (cache, present);
	// The same icon gave null a moment ago. It now gets the fallback, so the earlier failure must
	// not stick in the cache.
	g_autoptr (GdkPixbuf) shown = lumo_icon_cache_get_pixbuf (cache, missing);
	ASSERT_NE (shown, nullptr) << "a missing icon is shown with the fallback";
	EXPECT_EQ (gdk_pixbuf_get_width (shown), 16);
	g_autoptr (GdkPixbuf) null_icon = lumo_icon_cache_get_pixbuf (cache, nullptr);
	EXPECT_NE (null_icon, nullptr) << "no icon at all gets the fallback too";

	/* Without the file the theme can no longer draw the fallback. */
	ASSERT_EQ (g_unlink (icon_path.c_str ()), 0);
	// Setting the path again, even to the same folder, makes the theme forget what it had loaded
	// and notice that the file is gone.
	gtk_icon_theme_set_search_path (theme, search_path, 1);
	// This icon has not been asked for before, so nothing is remembered for it. The null shows
	// that the fallback can no longer be drawn, and therefore that the next pixbuf can only come
	// from the cache.
	g_autoptr (GdkPixbuf) other = lumo_icon_cache_get_pixbuf (cache, other_missing);
	EXPECT_EQ (other, nullptr);
	g_autoptr (GdkPixbuf) again = lumo_icon_cache_get_pixbuf (cache, missing);
	EXPECT_EQ (again, shown) << "the second request is answered from the cache";

	lumo_icon_cache_clear (cache);
	// Once the cache is cleared, the icon that was just answered from memory has to be looked up
	// again, and fails like the other one.
	g_autoptr (GdkPixbuf) after_clear = lumo_icon_cache_get_pixbuf (cache, missing);
	EXPECT_EQ (after_clear, nullptr);

	lumo_icon_cache_free (cache);
	// Freeing null has to be harmless.
	lumo_icon_cache_free (nullptr);
}

/* -- Opened files -- */

TEST_F (GtkTest, OpenFileRecordsTheExtractedCopy)
{
	om_test::write_file (tmp / "copy.txt", "text");
	g_autoptr (GFile) copy = tmp.file ("copy.txt");
	g_autoptr (GFile) temp_dir = tmp.file ();
	// A fixed time makes the recorded value predictable. Without it the file would have the moment
	// of its creation, which the test could not name.
	ASSERT_TRUE (g_file_set_attribute_uint64 (copy, G_FILE_ATTRIBUTE_TIME_MODIFIED, 1000000000, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));

	g_autoptr (GFile) missing = tmp.file ("missing.txt");
	// No record is made for a file that does not exist, so callers have to expect null.
	EXPECT_EQ (open_file_new ("/missing.txt", missing, temp_dir), nullptr);

	OpenFile *file = open_file_new ("/docs/copy.txt", copy, temp_dir);
	ASSERT_NE (file, nullptr);
	EXPECT_TRUE (g_file_equal (file->extracted_file, copy));
	EXPECT_TRUE (g_file_equal (file->temp_dir, temp_dir));
	EXPECT_EQ (file->last_modified, 1000000000);
	EXPECT_EQ (file->monitor, nullptr);

	GFileMonitor *monitor = g_file_monitor_file (copy, G_FILE_MONITOR_NONE, nullptr, nullptr);
	ASSERT_NE (monitor, nullptr);
	// The record gets a reference of its own, which open_file_free gives up. The test keeps the
	// first one so that it can still ask the monitor after the record is gone.
	file->monitor = G_FILE_MONITOR (g_object_ref (monitor));

	// Goes through the copy function registered for the boxed type, the way GLib copies such a
	// value when it stores it in a GValue.
	auto copied = static_cast<OpenFile *> (g_boxed_copy (OPEN_FILE_TYPE, file));
	EXPECT_STREQ (g_type_name (OPEN_FILE_TYPE), "OpenFile");
	EXPECT_TRUE (g_file_equal (copied->extracted_file, copy));
	EXPECT_TRUE (g_file_equal (copied->temp_dir, temp_dir));
	EXPECT_EQ (copied->last_modified, 1000000000);
	EXPECT_EQ (copied->monitor, nullptr) << "the copy is not watched";

	open_file_free (file);
	// Dropping the reference would not be enough, since the test still holds another: the record
	// has to cancel the monitor explicitly.
	EXPECT_TRUE (g_file_monitor_is_cancelled (monitor)) << "a freed record's monitor reports nothing more";
	g_object_unref (monitor);
	// The copy is released after the original, which shows that it does not depend on it.
	g_boxed_free (OPEN_FILE_TYPE, copied);
	open_file_free (nullptr);
}

/* -- Multi-row drag -- */

namespace {

GdkDevice *
pointer_device ()
{
	return gdk_seat_get_pointer (gdk_display_get_default_seat (gdk_display_get_default ()));
}

} // namespace

/* A shown window with a five-row list whose model is a drag source. */
class MultiDragTest : public GtkTest {
protected:
	void SetUp () override
	{
		GtkTest::SetUp ();
		// The parent's skip has returned from its own SetUp only. Leaving here keeps the pointers
		// null, which TearDown allows for.
		if (IsSkipped ())
			return;

		// The fixture keeps this first reference, and the view takes one of its own. That is why
		// the log can still be read through model and why TearDown has to clear it.
		model = GTK_TREE_MODEL (g_object_new (test_drag_store_get_type (), nullptr));
		for (int i = 0; i < 5; i++) {
			g_autofree char *name = g_strdup_printf ("row %d", i);
			// Position -1 appends the row. Column 0 gets the name, and the last -1 ends the list
			// of columns and values.
			gtk_list_store_insert_with_values (GTK_LIST_STORE (model), nullptr, -1, 0, name, -1);
		}
		view = GTK_TREE_VIEW (gtk_tree_view_new_with_model (model));
		gtk_tree_view_insert_column_with_attributes (view, -1, "Name", gtk_cell_renderer_text_new (), "text", 0, nullptr);
		gtk_tree_selection_set_mode (gtk_tree_view_get_selection (view), GTK_SELECTION_MULTIPLE);
		zeb_tree_multi_drag_add_drag_support (view);

		window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
		gtk_window_set_default_size (GTK_WINDOW (window), 300, 300);
		gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (view));
		gtk_widget_show_all (window);
		// A tree view works out its row heights in idle time. Until the last row has one, events
		// aimed with row_area would miss their rows.
		om_test::run_main_loop_until ([this] {
			return gtk_widget_get_mapped (GTK_WIDGET (view)) && row_area (4).height > 0;
		}, 10000);

		/* What a window manager would do: the view only toggles rows while it has the focus. */
		gtk_widget_grab_focus (GTK_WIDGET (view));
		GdkEvent *focus = gdk_event_new (GDK_FOCUS_CHANGE);
		focus->focus_change.window = GDK_WINDOW (g_object_ref (gtk_widget_get_window (window)));
		focus->focus_change.send_event = TRUE;
		focus->focus_change.in = TRUE;
		gdk_event_set_device (focus, gdk_seat_get_keyboard (gdk_display_get_default_seat (gdk_display_get_default ())));
		gtk_main_do_event (focus);
		gdk_event_free (focus);
		// Fatal in SetUp, so a test body does not run with a view that would ignore the clicks.
		ASSERT_TRUE (gtk_widget_has_focus (GTK_WIDGET (view)));
	}

	void TearDown () override
	{
		// The window is null after a skipped SetUp. Destroying it also destroys the view inside,
		// so the model's reference is dropped after that.
		if (window != nullptr)
			gtk_widget_destroy (window);
		g_clear_object (&model);
	}

	GdkRectangle row_area (int row)
	{
		g_autoptr (GtkTreePath) path = gtk_tree_path_new_from_indices (row, -1);
		GdkRectangle area;
		// Without a column just the vertical position and the height are filled in. They are
		// relative to the view's bin window, the same window that send puts into its events.
		gtk_tree_view_get_background_area (view, path, nullptr, &area);
		return area;
	}

	void select (std::initializer_list<int> rows)
	{
		// Replaces the selection directly, without events, so the click and drag handling under
		// test is not involved.
		GtkTreeSelection *selection = gtk_tree_view_get_selection (view);
		gtk_tree_selection_unselect_all (selection);
		for (int row : rows) {
			g_autoptr (GtkTreePath) path = gtk_tree_path_new_from_indices (row, -1);
			gtk_tree_selection_select_path (selection, path);
		}
	}

	std::vector<int> selected_rows ()
	{
		std::vector<int> rows;
		GList *paths = gtk_tree_selection_get_selected_rows (gtk_tree_view_get_selection (view), nullptr);
		// The list is flat, so the first index of a path is the row number. GTK returns the paths
		// in the order of the rows, which lets tests compare with an ascending list.
		for (GList *scan = paths; scan != nullptr; scan = scan->next)
			rows.push_back (gtk_tree_path_get_indices (static_cast<GtkTreePath *> (scan->data))[0]);
		g_list_free_full (paths, reinterpret_cast<GDestroyNotify> (gtk_tree_path_free));
		return rows;
	}

	/* Sends a synthesized pointer event over a row, dx pixels right of the press point. */
	void send (GdkEventType type, int row, guint state = 0, int dx = 0)
	{
		const GdkRectangle area = row_area (row);
		GdkWindow *bin_window = gtk_tree_view_get_bin_window (view);
		GdkEvent *event = gdk_event_new (type);
		// The press point is 20 pixels from the left edge of the rows: an offset of 2 gives 22,
		// one of 60 gives 80. Vertically the event is at the middle of the row.
		const double x = 20 + dx;
		const double y = area.y + area.height / 2;
		int root_x, root_y;
		// The root position is derived from the same point, so both pairs of coordinates in the
		// event agree.
		gdk_window_get_root_coords (bin_window, (int) x, (int) y, &root_x, &root_y);
		// Motion and button events are different members of the event union, so their fields have
		// to be filled in separately.
		if (type == GDK_MOTION_NOTIFY) {
			event->motion.window = GDK_WINDOW (g_object_ref (bin_window));
			event->motion.send_event = TRUE;
			event->motion.time = GDK_CURRENT_TIME;
			event->motion.x = x;
			event->motion.y = y;
			event->motion.x_root = root_x;
			event->motion.y_root = root_y;
			// The mask tells GTK that the first button is held down during the motion; without it
			// the movement would not look like a drag.
			event->motion.state = state | GDK_BUTTON1_MASK;
		}
		else {
			event->button.window = GDK_WINDOW (g_object_ref (bin_window));
			event->button.send_event = TRUE;
			event->button.time = GDK_CURRENT_TIME;
			event->button.x = x;
			event->button.y = y;
			event->button.x_root = root_x;
			event->button.y_root = root_y;
			event->button.state = state;
			event->button.button = 1;
		}
		gdk_event_set_device (event, pointer_device ());
		gdk_event_set_source_device (event, pointer_device ());
		gtk_main_do_event (event);
		gdk_event_free (event);
	}

	void click (int row, guint state = 0)
	{
		// The release carries the same modifiers as the press, as if the key were held down for
		// the whole click.
		send (GDK_BUTTON_PRESS, row, state);
		send (GDK_BUTTON_RELEASE, row, state);
	}

	/* Presses on a row and moves well past the drag threshold; returns the
	 * context of the drag that began, or nullptr. */
	GdkDragContext *drag_from (int row)
	{
		GdkDragContext *context = nullptr;
		const gulong handler = g_signal_connect (view, "drag-begin", G_CALLBACK (+[] (GtkWidget *, GdkDragContext *context, gpointer data) {
			// Takes a reference, so the context remains valid after the signal. The caller passes
			// it on to end_drag, which releases it.
			g_set_object (static_cast<GdkDragContext **> (data), context);
		}), &context);
		send (GDK_BUTTON_PRESS, row);
		// GTK's default drag threshold is 8 pixels: 2 stay below it, and the 60 that follow are
		// well beyond it.
		send (GDK_MOTION_NOTIFY, row, 0, 2);
		EXPECT_EQ (context, nullptr) << "no drag within the threshold";
		send (GDK_MOTION_NOTIFY, row, 0, 60);
		// The handler writes to a local variable and must not outlive this function.
		g_signal_handler_disconnect (view, handler);
		return context;
	}

	void end_drag (GdkDragContext *context)
	{
		bool ended = false;
		const gulong handler = g_signal_connect (view, "drag-end", G_CALLBACK (+[] (GtkWidget *, GdkDragContext *, gpointer data) {
			*static_cast<bool *> (data) = true;
		}), &ended);
		// The end of a cancelled drag may be reported later, so the loop runs until the signal has
		// come. A drag still in progress would disturb the clicks that follow.
		gtk_drag_cancel (context);
		om_test::run_main_loop_until ([&ended] { return ended; }, 10000);
		g_signal_handler_disconnect (view, handler);
		// Releases the reference that drag_from took.
		g_object_unref (context);
	}

	GtkTreeModel *model = nullptr;
	GtkTreeView *view = nullptr;
	GtkWidget *window = nullptr;
};

TEST_F (MultiDragTest, ClickOnOneOfSeveralSelectedRowsSelectsOnlyThatRow)
{
	select ({ 0, 1, 2 });

	// Press and release are sent separately so that the selection can be checked in between.
	send (GDK_BUTTON_PRESS, 1);
	EXPECT_EQ (selected_rows (), (std::vector<int> { 0, 1, 2 })) << "the press waits: it may start a drag";
	send (GDK_BUTTON_RELEASE, 1);
	EXPECT_EQ (selected_rows (), (std::vector<int> { 1 }));
	// A click does not ask the model anything; the drag callbacks are for drags alone.
	EXPECT_EQ (calls_of (model), "");

	click (3);
	EXPECT_EQ (selected_rows (), (std::vector<int> { 3 })) << "a click on an unselected row";
}

TEST_F (MultiDragTest, ShiftAndControlClicksActAtOnce)
{
	struct Case {
		const char       *name;
		// The row from which a Shift click extends the selection.
		int               cursor;
		std::vector<int>  selected;
		guint             state;
		int               row;
		// Expected right after the press and again after the release, so a modified click must not
		// wait the way a plain one does.
		std::vector<int>  after_press;
	};
	const Case cases[] = {
		{ "shift extends from the cursor", 0, { 0 }, GDK_SHIFT_MASK, 3, { 0, 1, 2, 3 } },
		{ "control on a selected row unselects it", 1, { 0, 1, 2 }, GDK_CONTROL_MASK, 1, { 0, 2 } },
		{ "control on an unselected row adds it", 0, { 0, 1 }, GDK_CONTROL_MASK, 4, { 0, 1, 4 } },
	};
	for (const auto &c : cases) {
		g_autoptr (GtkTreePath) cursor = gtk_tree_path_new_from_indices (c.cursor, -1);
		// Setting the cursor selects its row as well, so the cursor comes first and the wanted
		// selection is built afterwards.
		gtk_tree_view_set_cursor (view, cursor, nullptr, FALSE);
		gtk_tree_selection_unselect_all (gtk_tree_view_get_selection (view));
		for (int row : c.selected) {
			g_autoptr (GtkTreePath) path = gtk_tree_path_new_from_indices (row, -1);
			gtk_tree_selection_select_path (gtk_tree_view_get_selection (view), path);
		}

		send (GDK_BUTTON_PRESS, c.row, c.state);
		EXPECT_EQ (selected_rows (), c.after_press) << c.name << ": before the release";
		send (GDK_BUTTON_RELEASE, c.row, c.state);
		EXPECT_EQ (selected_rows (), c.after_press) << c.name << ": after the release";
	}
}

TEST_F (MultiDragTest, DraggingSelectedRowsOffersThemAll)
{
	select ({ 1, 3, 4 });

	GdkDragContext *context = drag_from (3);
	ASSERT_NE (context, nullptr);
	// One entry, and it names the three selected rows although the press was on row 3: the model
	// is asked about the selection, not about the row under the pointer.
	EXPECT_EQ (calls_of (model), "draggable:1,3,4;");
	EXPECT_EQ (selected_rows (), (std::vector<int> { 1, 3, 4 })) << "the drag keeps the selection";

	std::vector<std::string> targets;
	// The list of targets belongs to the context and is not freed. Its order is part of the check.
	for (GList *scan = gdk_drag_context_list_targets (context); scan != nullptr; scan = scan->next) {
		g_autofree char *name = gdk_atom_name (GDK_POINTER_TO_ATOM (scan->data));
		targets.push_back (name);
	}
	EXPECT_EQ (targets, (std::vector<std::string> { "XdndDirectSave0", "XdndOmbrix0" }));
	// The dragged rows travel with the context, stored under this key, so that a later data
	// request can pass them to the model.
	auto path_list = static_cast<GList *> (g_object_get_data (G_OBJECT (context), "zeb-tree-view-multi-source-row"));
	EXPECT_EQ (g_list_length (path_list), 3u);

	/* The data request of the drop target reaches the model with the dragged rows. */
	GtkClipboard *clipboard = gtk_clipboard_get (GDK_SELECTION_PRIMARY);
	// GtkSelectionData has no public constructor, so the test gets one from the clipboard and
	// reuses it. It is requested as UTF8_STRING because the model's answer is text and needs a
	// text target; "placeholder" is then replaced by "rows".
	gtk_clipboard_set_text (clipboard, "placeholder", -1);
	GtkSelectionData *selection_data = gtk_clipboard_wait_for_contents (clipboard, gdk_atom_intern_static_string ("UTF8_STRING"));
	ASSERT_NE (selection_data, nullptr);
	// Emitted by hand, as if a drop target had asked for the data. The arguments are variadic, so
	// the last two must have exactly the unsigned type the signal declares.
	g_signal_emit_by_name (view, "drag-data-get", context, selection_data, 1u, (guint) GDK_CURRENT_TIME);
	EXPECT_EQ (calls_of (model), "draggable:1,3,4;data:1,3,4;");
	g_autofree guchar *text = gtk_selection_data_get_text (selection_data);
	EXPECT_STREQ (reinterpret_cast<char *> (text), "rows");
	gtk_selection_data_free (selection_data);

	end_drag (context);
	// The press that led to the drag had no release sent to the view, so this checks that no
	// waiting state is left behind.
	click (3);
	EXPECT_EQ (selected_rows (), (std::vector<int> { 3 })) << "clicks work again after the drag";
}

TEST_F (MultiDragTest, RefusedDragBeginsNothing)
{
	TEST_DRAG_STORE (model)->allow_drag = FALSE;
	select ({ 0, 2 });

	EXPECT_EQ (drag_from (2), nullptr);
	// The model is asked once, although the pointer moved twice: the motion within the threshold
	// does not reach it.
	EXPECT_EQ (calls_of (model), "draggable:0,2;");
	// After a plain press this release would leave row 2 alone selected. Once the pointer has
	// moved far enough to try a drag, the selection stays, even though the model refused.
	send (GDK_BUTTON_RELEASE, 2);
	EXPECT_EQ (selected_rows (), (std::vector<int> { 0, 2 })) << "a drag attempt is not a click";
}

TEST_F (MultiDragTest, DragIconStacksUpToThreeRowImages)
{
	auto extents = [] (cairo_surface_t *surface) {
		// Cairo has no general call for the size of a surface of unknown type, but the clip area
		// of a new context covers the whole surface and so gives its width and height.
		cairo_t *cr = cairo_create (surface);
		double x1, y1, x2, y2;
		cairo_clip_extents (cr, &x1, &y1, &x2, &y2);
		cairo_destroy (cr);
		return std::pair<int, int> { (int) (x2 - x1), (int) (y2 - y1) };
	};
	g_autoptr (GtkTreePath) path = gtk_tree_path_new_from_indices (2, -1);
	// The icon for one row is the measure for the others, as its size depends on the theme and the
	// font.
	cairo_surface_t *single = zeb_tree_multi_drag_create_row_icon (view, path, 1);
	ASSERT_NE (single, nullptr);
	const auto [width, height] = extents (single);
	EXPECT_GT (width, 0);
	cairo_surface_destroy (single);

	struct Case {
		int n_rows;
		// The number of row images expected in the icon, which stops rising at three.
		int copies;
	};
	constexpr Case cases[] = { { 2, 2 }, { 3, 3 }, { 7, 3 } };
	for (const auto &c : cases) {
		cairo_surface_t *icon = zeb_tree_multi_drag_create_row_icon (view, path, c.n_rows);
		ASSERT_NE (icon, nullptr) << c.n_rows << " rows";
		// Each image after the first adds 5 pixels in both directions: two rows give 5, three give
		// 10, and seven also give 10 because just three images are drawn.
		const int shift = 5 * (c.copies - 1);
		EXPECT_EQ (extents (icon), (std::pair<int, int> { width + shift, height + shift })) << c.n_rows << " rows";
		cairo_surface_destroy (icon);
	}
}
