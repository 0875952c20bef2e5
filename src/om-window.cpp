/*
 * Runs the archive window: builds it, enables its actions to fit its state, opens, lists and
 * closes an archive, and chooses what follows when an operation ends. An operation is opened by
 * _archive_operation_started, which raises a busy counter and shows progress, and closed by
 * _archive_operation_completed, which lowers the counter, handles the error and continues or stops
 * the batch queue. Opening chains two operations: the end of the load normally starts the listing,
 * and the end of the listing shows the content. The flags archive_present and archive_new, set and
 * cleared along this path, decide which actions are possible. Asynchronous calls keep a reference
 * to the window, since it can be destroyed while they run.
 */
#include "om-window.h"

#include <array>
#include <glib/gi18n.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-enum-types.h"
#include "om-init.h"
#include "om-window-actions-callbacks.h"
#include "om-window-private.h"

// These values index om_window_signals, so LAST_SIGNAL has to stay at the end to give the array
// its size.
enum {
	ARCHIVE_LOADED,
	PROGRESS,
	READY,
	LAST_SIGNAL
};

static guint om_window_signals[LAST_SIGNAL] = { 0 };

// Also defines om_window_parent_class, which the overridden methods below chain up to, and the
// accessor that om_window_init uses to find the private data.
G_DEFINE_TYPE_WITH_PRIVATE (OmWindow, om_window, GTK_TYPE_APPLICATION_WINDOW)

/* Trace names of the operations, indexed by OmAction. */
static constexpr std::array<const char *, OM_ACTION_ENCRYPTING_ARCHIVE + 1> action_names = {
	"NONE",
	"CREATING_NEW_ARCHIVE",
	"LOADING_ARCHIVE",
	"LISTING_CONTENT",
	"DELETING_FILES",
	"TESTING_ARCHIVE",
	"GETTING_FILE_LIST",
	"COPYING_FILES_FROM_REMOTE",
	"ADDING_FILES",
	"EXTRACTING_FILES",
	"COPYING_FILES_TO_REMOTE",
	"CREATING_ARCHIVE",
	"SAVING_REMOTE_ARCHIVE",
	"RENAMING_FILES",
	"PASTING_FILES",
	"UPDATING_FILES",
	"ENCRYPTING_ARCHIVE",
};

/* What the end of an operation does besides reporting its error. */
enum class Completion {
	CREATED,    /* show the new, empty archive */
	LOADED,     /* list the content */
	LISTED,     /* show the content */
	MODIFIED,   /* the archive file changed: reload it */
	TESTED,     /* show the result; the queue waits */
	// Reading files out leaves the archive as it was, so nothing is reloaded and only the queue
	// moves on.
	EXTRACTED,
	CHANGED,    /* entries changed: reload */
	OTHER,      /* the queue stops */
};

// Maps an action to what its end does. An action without a row, such as OM_ACTION_PASTING_FILES,
// is treated as OTHER by completion_for_action.
static constexpr struct {
	OmAction   action;
	Completion completion;
} completion_table[] = {
	{ OM_ACTION_CREATING_NEW_ARCHIVE, Completion::CREATED },
	{ OM_ACTION_CREATING_ARCHIVE, Completion::CREATED },
	{ OM_ACTION_LOADING_ARCHIVE, Completion::LOADED },
	{ OM_ACTION_LISTING_CONTENT, Completion::LISTED },
	{ OM_ACTION_DELETING_FILES, Completion::MODIFIED },
	{ OM_ACTION_ADDING_FILES, Completion::MODIFIED },
	{ OM_ACTION_TESTING_ARCHIVE, Completion::TESTED },
	{ OM_ACTION_EXTRACTING_FILES, Completion::EXTRACTED },
	{ OM_ACTION_RENAMING_FILES, Completion::CHANGED },
	{ OM_ACTION_UPDATING_FILES, Completion::CHANGED },
};

/* Conditions of the action sensitivity. */
enum : unsigned {
	// Needs both an archive object and archive_present, which is still false while a first load or
	// listing runs.
	COND_PRESENT = 1 << 0,
	COND_NOT_NEW = 1 << 1,
	COND_IDLE = 1 << 2,
	// Holds while an operation runs too, provided that operation can be stopped.
	COND_IDLE_OR_STOPPABLE = 1 << 3,
	COND_ONE_SELECTED = 1 << 4,
	// At least one of the selected rows is a folder; the others may be files.
	COND_DIR_SELECTED = 1 << 5,
	COND_WRITABLE = 1 << 6,       /* not read-only */
	COND_MANY_FILES = 1 << 7,     /* can store many files */
	COND_CAN_TEST = 1 << 8,
	COND_CAN_PASSWORD = 1 << 9,
	COND_SOME_SELECTED = 1 << 10,
	// Also holds when nothing is selected, so a rule that needs a file has to add
	// COND_SOME_SELECTED or COND_ONE_SELECTED.
	COND_NO_DIR_SELECTED = 1 << 11,
	COND_FOLDER_MODE = 1 << 12,   /* the list shows one folder */
};

static constexpr unsigned COND_VIEWABLE = COND_PRESENT | COND_NOT_NEW | COND_IDLE;
// COND_NOT_NEW is left out on purpose of this mask: files can be added to an archive that was just
// created. Rules that need existing content, such as "delete", add it themselves.
static constexpr unsigned COND_EDITABLE = COND_PRESENT | COND_WRITABLE | COND_IDLE | COND_MANY_FILES;

// Every name here must also be in action_entries, because om_window_enable_action logs a critical
// message for a name it cannot find. An action without a row is not touched by
// om_window_update_sensitivity's loop.
static constexpr struct {
	const char *action_name;
	unsigned    conditions;  /* all of them */
} sensitivity_table[] = {
	{ "add-files", COND_EDITABLE },
	{ "close", COND_IDLE_OR_STOPPABLE },
	{ "delete", COND_EDITABLE | COND_NOT_NEW },
	{ "edit-copy", COND_EDITABLE | COND_SOME_SELECTED | COND_FOLDER_MODE },
	{ "edit-cut", COND_EDITABLE | COND_SOME_SELECTED | COND_FOLDER_MODE },
	{ "edit-password", COND_PRESENT | COND_IDLE | COND_CAN_PASSWORD },
	{ "extract-files", COND_VIEWABLE },
	{ "find", COND_PRESENT },
	{ "open-folder", COND_VIEWABLE | COND_ONE_SELECTED | COND_DIR_SELECTED },
	{ "open-with", COND_VIEWABLE | COND_SOME_SELECTED | COND_NO_DIR_SELECTED },
	{ "rename", COND_EDITABLE | COND_ONE_SELECTED },
	{ "save-as", COND_PRESENT | COND_MANY_FILES | COND_IDLE },
	/* The sidebar copies its own selected folder. */
	{ "sidebar-edit-copy", COND_EDITABLE | COND_FOLDER_MODE },
	{ "sidebar-edit-cut", COND_EDITABLE | COND_FOLDER_MODE },
	{ "sidebar-extract-files", COND_VIEWABLE },
	{ "test-archive", COND_PRESENT | COND_IDLE | COND_CAN_TEST },
	{ "view-properties", COND_VIEWABLE },
	{ "view-selection", COND_VIEWABLE | COND_ONE_SELECTED | COND_NO_DIR_SELECTED },
};

// The fields are name, activate handler, parameter type, initial state and change-state handler.
// The state is GVariant text, so "false" makes "find" and "view-sidebar" boolean toggles:
// activating one goes to toggle_action_activated, and the last handler does the work when the
// state changes.
static const GActionEntry action_entries[] = {
	{ "add-files", om_window_activate_add_files },
	{ "close", om_window_activate_close },
	{ "delete", om_window_activate_delete },
	{ "deselect-all", om_window_activate_deselect_all },
	{ "edit-copy", om_window_activate_edit_copy },
	{ "edit-cut", om_window_activate_edit_cut },
	{ "edit-password", om_window_activate_edit_password },
	{ "edit-paste", om_window_activate_edit_paste },
	{ "extract-files", om_window_activate_extract_files },
	{ "find", toggle_action_activated, nullptr, "false", om_window_activate_find },
	{ "go-back", om_window_activate_go_back },
	{ "go-forward", om_window_activate_go_forward },
	{ "go-home", om_window_activate_go_home },
	{ "open-folder", om_window_activate_open_folder },
	{ "open-with", om_window_activate_open_with },
	{ "reload", om_window_activate_reload },
	{ "rename", om_window_activate_rename },
	{ "save-as", om_window_activate_save_as },
	{ "select-all", om_window_activate_select_all },
	{ "sidebar-delete", om_window_activate_sidebar_delete },
	{ "sidebar-edit-copy", om_window_activate_sidebar_edit_copy },
	{ "sidebar-edit-cut", om_window_activate_sidebar_edit_cut },
	{ "sidebar-edit-paste", om_window_activate_sidebar_edit_paste },
	{ "sidebar-extract-files", om_window_activate_sidebar_extract_files },
	{ "sidebar-open-folder", om_window_activate_sidebar_open_folder },
	{ "sidebar-rename", om_window_activate_sidebar_rename },
	{ "stop", om_window_activate_stop },
	{ "test-archive", om_window_activate_test_archive },
	{ "view-properties", om_window_activate_view_properties },
	{ "view-selection", om_window_activate_view_selection },
	{ "view-sidebar", toggle_action_activated, nullptr, "false", om_window_activate_view_sidebar },
};

// The action names must match action_entries. Further shortcuts come from the menu model in
// om_window_build_header_bar.
static constexpr OmAccelerator accelerators[] = {
	{ "close", "<Control>w" },
	{ "deselect-all", "<Shift><Control>a" },
	{ "edit-copy", "<Control>c" },
	{ "extract-files", "<Control>e" },
	{ "find", "<Control>f" },
	{ "reload", "<Control>r" },
	{ "rename", "F2" },
	{ "select-all", "<control>a" },
	{ "view-properties", "<alt>Return" },
	{ "view-sidebar", "F9" },
};

/* Grid rows of the areas, indexed by OmWindowArea. */
static constexpr std::array<int, OM_WINDOW_AREA_STATUSBAR + 1> area_rows = { 0, 1, 2, 4, 3, 5 };

/* Settings */

gboolean
_om_settings_has_key (GSettings  *settings,
		      const char *key)
{
	// A null object, the result when a schema is not installed, counts as having no key. The
	// getters below then return their fallback and the setters do nothing.
	if (settings == nullptr)
		return FALSE;
	g_autoptr (GSettingsSchema) schema = nullptr;
	// This hands out a new reference to the schema, which g_autoptr drops on return.
	g_object_get (settings, "settings-schema", &schema, nullptr);
	// GSettings aborts the program when asked for a key that its schema lacks, so this test has to
	// come before any read or write of a key that might be missing.
	return (schema != nullptr) && g_settings_schema_has_key (schema, key);
}

// The fallback is used only when the object or the key is missing; a key that exists gives its
// stored or schema default value.
gboolean
_om_settings_get_boolean (GSettings  *settings,
			  const char *key,
			  gboolean    fallback)
{
	return _om_settings_has_key (settings, key) ? g_settings_get_boolean (settings, key) : fallback;
}

int
_om_settings_get_int (GSettings  *settings,
		      const char *key,
		      int         fallback)
{
	return _om_settings_has_key (settings, key) ? g_settings_get_int (settings, key) : fallback;
}

int
_om_settings_get_enum (GSettings  *settings,
		       const char *key,
		       int         fallback)
{
	return _om_settings_has_key (settings, key) ? g_settings_get_enum (settings, key) : fallback;
}

// Without the key the value is dropped silently, so callers need not check whether the schemas are
// installed.
void
_om_settings_set_boolean (GSettings  *settings,
			  const char *key,
			  gboolean    value)
{
	if (_om_settings_has_key (settings, key))
		g_settings_set_boolean (settings, key, value);
}

void
_om_settings_set_int (GSettings  *settings,
		      const char *key,
		      int         value)
{
	if (_om_settings_has_key (settings, key))
		g_settings_set_int (settings, key, value);
}

void
_om_settings_set_enum (GSettings  *settings,
		       const char *key,
		       int         value)
{
	if (_om_settings_has_key (settings, key))
		g_settings_set_enum (settings, key, value);
}

const char *
_om_action_get_name (OmAction action)
{
	// Values outside the table give "?" instead of reading past the array. The strings are static
	// and must not be freed.
	return (action >= 0 && static_cast<size_t> (action) < action_names.size ()) ? action_names[action] : "?";
}

/* Object life */

static void
om_window_dispose (GObject *object)
{
	// gtk_widget_destroy gets here while others may still hold references, and dispose can run
	// more than once. The disposed flag lets the teardown happen a single time.
	OmWindow *window = OM_WINDOW (object);
	OmWindowPrivate *priv = window->priv;

	if (!priv->disposed) {
		// Set before the rest, so that a callback or signal handler reached during the teardown
		// already sees it.
		priv->disposed = TRUE;
		/* Running operations still hold the window; their ends see the flag. */
		g_cancellable_cancel (priv->cancellable);
		// The timers have the window as their data; one left running would fire on freed memory.
		g_clear_handle_id (&priv->activity_timeout_handle, g_source_remove);
		g_clear_handle_id (&priv->progress_timeout, g_source_remove);
		g_clear_handle_id (&priv->hide_progress_timeout, g_source_remove);
		if (priv->theme_changed_handler_id != 0) {
			// The default icon theme outlives the window, so its handler does not go away by
			// itself.
			g_signal_handler_disconnect (gtk_icon_theme_get_default (), priv->theme_changed_handler_id);
			priv->theme_changed_handler_id = 0;
		}
		// Matching by data removes every handler that was connected with this window as its data,
		// whichever function connected it.
		for (GSettings *settings : { priv->settings_listing, priv->settings_ui, priv->settings_general, priv->settings_filorama })
			if (settings != nullptr)
				g_signal_handlers_disconnect_by_data (settings, window);
		_om_window_destroy_progress_dialog (window);
		/* The rows point into the archive's entries. */
		_om_window_empty_file_list (window);
		_om_window_set_archive (window, nullptr);
		/* Queued extraction records hold the window. */
		om_window_free_batch_data (window);
		_om_window_free_dnd_data (window);
		/* The clipboard would ask a window that is gone for its offer. */
		_om_window_free_clipboard_data (window);
	}

	// Chained up on each run, also when the block above was skipped, because the parent class does
	// its own bookkeeping for repeated calls.
	G_OBJECT_CLASS (om_window_parent_class)->dispose (object);
}

// Frees what dispose leaves in place. A window destroyed during an operation keeps these fields
// valid until that operation's callback drops the last reference.
static void
om_window_finalize (GObject *object)
{
	OmWindow *window = OM_WINDOW (object);
	OmWindowPrivate *priv = window->priv;

	_om_window_free_open_files (window);
	om_window_history_clear (window);
	g_clear_object (&priv->open_default_dir);
	g_clear_object (&priv->add_default_dir);
	g_clear_object (&priv->extract_default_dir);
	g_clear_object (&priv->archive_file);
	g_clear_object (&priv->last_extraction_destination);
	_g_object_list_unref (priv->last_extraction_files_first_level);
	g_free (priv->password);
	g_free (priv->second_password);
	g_free (priv->custom_action_message);
	g_clear_object (&priv->list_store);
	g_clear_object (&priv->tree_store);
	g_clear_object (&priv->saving_file);
	g_clear_pointer (&priv->list_hover_path, gtk_tree_path_free);
	g_clear_pointer (&priv->path_clicked, gtk_tree_path_free);
	g_free (priv->batch_title);
	g_clear_error (&priv->batch_error);
	g_clear_object (&priv->pd_last_archive);
	g_clear_object (&priv->working_archive);
	g_free (priv->pd_last_message);

	// Has to come before settings_listing is released. It stores last_list_mode, which can differ
	// from the list_mode in use.
	_om_settings_set_enum (priv->settings_listing, "list-mode", priv->last_list_mode);
	g_clear_object (&priv->settings_listing);
	g_clear_object (&priv->settings_ui);
	g_clear_object (&priv->settings_general);
	g_clear_object (&priv->settings_dialogs);
	g_clear_object (&priv->settings_filorama);

	g_clear_object (&priv->cancellable);
	// The table owns neither its names nor its dialogs, so this frees the table alone.
	g_hash_table_unref (priv->named_dialogs);
	g_clear_object (&priv->window_group);
	g_clear_object (&priv->accel_group);

	G_OBJECT_CLASS (om_window_parent_class)->finalize (object);
}

static void
om_window_realize (GtkWidget *widget)
{
	OmWindow *window = OM_WINDOW (widget);
	OmWindowPrivate *priv = window->priv;

	// The parent goes first, as it creates the GDK window that a realized widget must have.
	GTK_WIDGET_CLASS (om_window_parent_class)->realize (widget);

	g_autoptr (GIcon) fallback = g_content_type_get_icon ("text/plain");
	priv->list_icon_cache = lumo_icon_cache_new_for_widget (widget, GTK_ICON_SIZE_LARGE_TOOLBAR);
	lumo_icon_cache_set_fallback (priv->list_icon_cache, fallback);
	// The model only borrows the cache; the window owns it and frees it in om_window_unrealize.
	om_list_model_set_icon_cache (priv->list_store, priv->list_icon_cache);
	priv->tree_icon_cache = lumo_icon_cache_new_for_widget (widget, GTK_ICON_SIZE_MENU);
	lumo_icon_cache_set_fallback (priv->tree_icon_cache, fallback);

	_om_window_connect_clipboard (window);
	// Sorting is set before the list is filled below, so the rows go in under the saved order.
	_om_window_apply_sort_settings (window);
	om_window_update_dir_tree (window);
	om_window_update_file_list (window, TRUE);
}

static void
om_window_unrealize (GtkWidget *widget)
{
	OmWindowPrivate *priv = OM_WINDOW (widget)->priv;

	// The model has to let go of the cache before it is freed, or the next icon lookup would use
	// freed memory.
	om_list_model_set_icon_cache (priv->list_store, nullptr);
	g_clear_pointer (&priv->list_icon_cache, lumo_icon_cache_free);
	g_clear_pointer (&priv->tree_icon_cache, lumo_icon_cache_free);
	_om_window_disconnect_clipboard (OM_WINDOW (widget));

	// The parent comes last here, the reverse of om_window_realize, so the steps above still run
	// on a realized widget.
	GTK_WIDGET_CLASS (om_window_parent_class)->unrealize (widget);
}

static void
om_window_unmap (GtkWidget *widget)
{
	// Unmapping happens only to a window that was mapped, so a batch window that was never shown
	// does not overwrite the saved sorting.
	_om_window_save_sort_settings (OM_WINDOW (widget));
	GTK_WIDGET_CLASS (om_window_parent_class)->unmap (widget);
}

static void
om_window_class_init (OmWindowClass *klass)
{
	GObjectClass *object_class = G_OBJECT_CLASS (klass);
	object_class->dispose = om_window_dispose;
	object_class->finalize = om_window_finalize;

	GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);
	widget_class->realize = om_window_realize;
	widget_class->unrealize = om_window_unrealize;
	widget_class->unmap = om_window_unmap;

	// The argument is TRUE when the content was listed, or when a batch went on without needing a
	// listing, and FALSE when the open or the first listing failed. A reload does not emit it.
	om_window_signals[ARCHIVE_LOADED] =
		g_signal_new ("archive-loaded",
			      G_TYPE_FROM_CLASS (klass),
			      G_SIGNAL_RUN_LAST,
			      G_STRUCT_OFFSET (OmWindowClass, archive_loaded),
			      nullptr, nullptr,
			      g_cclosure_marshal_VOID__BOOLEAN,
			      G_TYPE_NONE, 1,
			      G_TYPE_BOOLEAN);
	// Carries the fraction and the message. With no marshaller given, GLib falls back to its
	// generic one, which handles the two arguments.
	om_window_signals[PROGRESS] =
		g_signal_new ("progress",
			      G_TYPE_FROM_CLASS (klass),
			      G_SIGNAL_RUN_LAST,
			      G_STRUCT_OFFSET (OmWindowClass, progress),
			      nullptr, nullptr,
			      nullptr,
			      G_TYPE_NONE, 2,
			      G_TYPE_DOUBLE,
			      G_TYPE_STRING);
	// The argument is a GError or null for success. It is passed as a plain pointer and not
	// copied, so a handler that wants it after the emission has to copy it.
	om_window_signals[READY] =
		g_signal_new ("ready",
			      G_TYPE_FROM_CLASS (klass),
			      G_SIGNAL_RUN_LAST,
			      G_STRUCT_OFFSET (OmWindowClass, ready),
			      nullptr, nullptr,
			      g_cclosure_marshal_VOID__POINTER,
			      G_TYPE_NONE, 1,
			      G_TYPE_POINTER);
}

// Sets up only what needs neither settings nor child widgets; om_window_construct does the rest
// once the object exists.
static void
om_window_init (OmWindow *window)
{
	OmWindowPrivate *priv = static_cast<OmWindowPrivate *> (om_window_get_instance_private (window));
	window->priv = priv;
	window->archive = nullptr;

	priv->use_progress_dialog = TRUE;
	priv->compression = OM_COMPRESSION_NORMAL;
	priv->cancellable = g_cancellable_new ();
	// With a group of its own, a modal dialog of this window blocks this window and not the other
	// archive windows of the same process.
	priv->window_group = gtk_window_group_new ();
	gtk_window_group_add_window (priv->window_group, GTK_WINDOW (window));
	priv->accel_group = gtk_accel_group_new ();
	gtk_window_add_accel_group (GTK_WINDOW (window), priv->accel_group);
	// No destroy functions are given: the names are interned strings, and a dialog takes itself
	// out through named_dialog_destroy_cb.
	priv->named_dialogs = g_hash_table_new (g_str_hash, g_str_equal);
}

/* Signals */

void
_om_window_emit_progress (OmWindow *window)
{
	// Listeners receive the stored values, so pd_last_fraction and pd_last_message have to be
	// updated before this call.
	g_signal_emit (window, om_window_signals[PROGRESS], 0, window->priv->pd_last_fraction, window->priv->pd_last_message);
}

/* A batch that failed or was stopped says so, whichever way it ends. */
void
_om_window_emit_ready (OmWindow *window,
		       GError   *error)
{
	// The caller's own error wins; batch_error is the fallback. Listeners get null, meaning
	// success, only if both are null.
	g_signal_emit (window, om_window_signals[READY], 0, (error != nullptr) ? error : window->priv->batch_error);
}

/* Construction */

static gboolean
window_delete_event_cb (GtkWidget *widget,
			GdkEvent  *,
			gpointer   )
{
	// Returning TRUE below keeps GTK from destroying the window itself. om_window_close decides,
	// and it ignores the request while an operation is running.
	om_window_close (OM_WINDOW (widget));
	return TRUE;
}

static void
window_show_cb (GtkWidget *widget,
		gpointer   )
{
	OmWindow *window = OM_WINDOW (widget);

	om_window_update_current_location (window);
	om_window_set_folders_visibility (window, _om_settings_get_boolean (window->priv->settings_ui, "view-sidebar", TRUE));
	// Done on each show, so a window that is hidden and shown again starts with the filter bar
	// closed.
	gtk_widget_hide (window->priv->filter_bar);
}

static void
theme_changed_cb (GtkIconTheme *,
		  OmWindow     *window)
{
	_om_window_refresh_icons (window);
}

static constexpr char GEARS_MENU_KEY[] = "om-gears-menu";

static void
gears_button_map_cb (GtkWidget *button,
		     gpointer   )
{
	// Stealing takes over the reference without running the stored g_object_unref, and g_autoptr
	// drops it at the end. The first map therefore gets the menu, while later maps find null and
	// change nothing.
	g_autoptr (GMenuModel) menu = static_cast<GMenuModel *> (g_object_steal_data (G_OBJECT (button), GEARS_MENU_KEY));
	if (menu != nullptr)
		gtk_menu_button_set_menu_model (GTK_MENU_BUTTON (button), menu);
}

static void
om_window_build_header_bar (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	priv->headerbar = gtk_header_bar_new ();
	gtk_header_bar_set_show_close_button (GTK_HEADER_BAR (priv->headerbar), TRUE);
	gtk_widget_show (priv->headerbar);
	gtk_window_set_titlebar (GTK_WINDOW (window), priv->headerbar);

	gtk_header_bar_pack_start (GTK_HEADER_BAR (priv->headerbar),
				   _gtk_header_bar_create_text_button (C_("Action", "Extract"), nullptr, "win.extract-files"));
	gtk_header_bar_pack_start (GTK_HEADER_BAR (priv->headerbar),
				   _gtk_header_bar_create_image_button ("list-add-symbolic", C_("Action", "Add Files"), "win.add-files"));

	g_autoptr (GtkBuilder) builder = _gtk_builder_new_from_resource ("gears-menu.ui");
	// The builder owns this object and goes away on return, which is why a reference of its own is
	// stored on the button.
	GMenuModel *menu = G_MENU_MODEL (gtk_builder_get_object (builder, "menu"));
	GtkWidget *menu_button = _gtk_menu_button_new_for_header_bar ();
	if (menu != nullptr) {
		/* The toolkit's popover for a menu model stays allocated after its
		 * window (some 12 KB): the hidden windows of batches, one for every
		 * call of the bus service, never build it. */
		g_object_set_data_full (G_OBJECT (menu_button), GEARS_MENU_KEY, g_object_ref (menu), g_object_unref);
		g_signal_connect (menu_button, "map", G_CALLBACK (gears_button_map_cb), nullptr);
		// The shortcuts are read straight from the model, so they work before the menu itself has
		// been built.
		_gtk_window_add_accelerators_from_menu (GTK_WINDOW (window), menu);
	}
	gtk_header_bar_pack_end (GTK_HEADER_BAR (priv->headerbar), menu_button);

	// Widgets packed at the end are placed from the outer edge inwards, so this toggle sits on the
	// inner side of the menu button.
	gtk_header_bar_pack_end (GTK_HEADER_BAR (priv->headerbar),
				 _gtk_header_bar_create_image_toggle_button ("edit-find-symbolic",
									     _("Find files by name"),
									     "win.find"));
}

static void
om_window_build_popup_menus (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	g_autoptr (GtkBuilder) builder = _gtk_builder_new_from_resource ("menus.ui");
	const struct {
		const char  *id;
		GtkWidget  **menu;
	} popups[] = {
		{ "file-popup", &priv->file_popup_menu },
		{ "folder-popup", &priv->folder_popup_menu },
		{ "sidebar-popup", &priv->sidebar_folder_popup_menu },
	};
	for (const auto &popup : popups) {
		// The builder gives null for an id that the resource does not have. The loop then skips it
		// and the menu field stays null.
		GMenuModel *model = G_MENU_MODEL (gtk_builder_get_object (builder, popup.id));
		if (model == nullptr)
			continue;
		*popup.menu = gtk_menu_new_from_model (model);
		// Attaching lets the menu items find the window's "win." actions, and it ties the life of
		// the menu to the window.
		gtk_menu_attach_to_widget (GTK_MENU (*popup.menu), GTK_WIDGET (window), nullptr);
	}
}

static void
listing_settings_changed_cb (GSettings  *settings,
			     const char *key,
			     OmWindow   *window)
{
	// The list mode changes which rows are shown, so it needs its own path. The other keys
	// connected in om_window_construct only show or hide columns.
	if (g_str_equal (key, "list-mode"))
		om_window_set_list_mode (window, static_cast<OmWindowListMode> (g_settings_get_enum (settings, key)));
	else
		om_window_update_columns_visibility (window);
}

static void
ui_view_sidebar_changed_cb (GSettings  *settings,
			    const char *key,
			    OmWindow   *window)
{
	om_window_set_folders_visibility (window, g_settings_get_boolean (settings, key));
}

// Completes a window after om_window_init. The order matters: the settings come first because the
// widgets read them, then the browser, the actions and the bars, then a first update, and the
// settings handlers at the end.
static void
om_window_construct (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	// Each of these can be null when its schema is not installed. That is why the code below reads
	// through the _om_settings helpers and tests for null before connecting handlers.
	priv->settings_listing = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Listing");
	priv->settings_ui = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.UI");
	priv->settings_general = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.General");
	priv->settings_dialogs = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Dialogs");
	priv->settings_filorama = _g_settings_new_if_schema_installed ("org.tenvo.filorama.preferences");

	priv->layout = gtk_grid_new ();
	gtk_container_add (GTK_CONTAINER (window), priv->layout);
	gtk_widget_show (priv->layout);
	gtk_window_set_title (GTK_WINDOW (window), _("Cofferon"));

	g_signal_connect (window, "delete-event", G_CALLBACK (window_delete_event_cb), nullptr);
	g_signal_connect (window, "show", G_CALLBACK (window_show_cb), nullptr);
	// The id is kept so that dispose can disconnect from the shared theme object.
	priv->theme_changed_handler_id = g_signal_connect (gtk_icon_theme_get_default (), "changed", G_CALLBACK (theme_changed_cb), window);

	gtk_window_set_default_size (GTK_WINDOW (window),
				     _om_settings_get_int (priv->settings_ui, "window-width", 860),
				     _om_settings_get_int (priv->settings_ui, "window-height", 560));
	g_signal_connect (window, "key-press-event", G_CALLBACK (_om_window_key_press_cb), window);

	priv->list_mode = static_cast<OmWindowListMode> (_om_settings_get_enum (priv->settings_listing, "list-mode", OM_WINDOW_LIST_MODE_AS_DIR));
	priv->last_list_mode = priv->list_mode;
	// A flat list mixes files of many folders, so the path column is switched on for it and off
	// otherwise. The settings handlers are not connected yet, so this write does not call back
	// into a half-built window.
	_om_settings_set_boolean (priv->settings_listing, "show-path", priv->list_mode == OM_WINDOW_LIST_MODE_FLAT);

	priv->action = OM_ACTION_NONE;
	priv->open_default_dir = G_FILE (g_object_ref (_g_file_get_home ()));
	priv->extract_default_dir = G_FILE (g_object_ref (_g_file_get_home ()));
	// Replaces the default from om_window_init with the user's choice, if the schema has the key.
	priv->compression = static_cast<OmCompression> (_om_settings_get_enum (priv->settings_general, "compression-level", OM_COMPRESSION_NORMAL));
	priv->encrypt_header = _om_settings_get_boolean (priv->settings_general, "encrypt-header", FALSE);
	// Assumed until an archive's "stoppable" signal reports otherwise.
	priv->stoppable = TRUE;
	priv->current_action.type = OM_BATCH_ACTION_NONE;
	priv->view_sidebar = _om_settings_get_boolean (priv->settings_ui, "view-sidebar", TRUE);

	// Creates the list view and the other browser widgets that the update calls and the final
	// focus grab below rely on.
	_om_window_build_browser (window);
	_om_window_build_dnd (window);

	// Has to run before om_window_update_sensitivity, which looks up each action of
	// sensitivity_table by name.
	g_action_map_add_action_entries (G_ACTION_MAP (window), action_entries, G_N_ELEMENTS (action_entries), window);
	for (const auto &accelerator : accelerators)
		_gtk_window_add_accelerator_for_action (GTK_WINDOW (window), priv->accel_group, accelerator.action_name, accelerator.accelerator, nullptr);
	om_window_build_header_bar (window);
	om_window_build_popup_menus (window);

	om_window_update_title (window);
	om_window_update_sensitivity (window);
	om_window_update_current_location (window);
	om_window_update_columns_visibility (window);

	if (priv->settings_ui != nullptr)
		g_signal_connect (priv->settings_ui, "changed::view-sidebar", G_CALLBACK (ui_view_sidebar_changed_cb), window);
	// A missing schema leaves the listing at its defaults, with nothing to watch. The detail after
	// "changed::" limits each connection to one key.
	if (priv->settings_listing != nullptr)
		for (const char *signal : { "changed::show-type", "changed::show-size", "changed::show-time", "changed::show-path", "changed::list-mode",
					    "changed::show-packed-size", "changed::show-ratio", "changed::show-permissions", "changed::show-method" })
			g_signal_connect (priv->settings_listing, signal, G_CALLBACK (listing_settings_changed_cb), window);
	_om_window_connect_browser_settings (window);

	gtk_widget_grab_focus (priv->list_view);
}

// Windows have to be created here, since g_object_new alone would leave them without settings,
// actions and widgets. GTK owns a toplevel window until it is destroyed, so the returned pointer
// is borrowed and the caller must not unref it.
GtkWidget *
om_window_new (void)
{
	OmWindow *window = OM_WINDOW (g_object_new (OM_TYPE_WINDOW, "application", g_application_get_default (), nullptr));
	om_window_construct (window);
	return GTK_WIDGET (window);
}

/* Layout */

void
om_window_attach (OmWindow     *window,
		  GtkWidget    *child,
		  OmWindowArea  area)
{
	g_return_if_fail (window != nullptr);
	g_return_if_fail (child != nullptr);

	// Checked because the area indexes area_rows. The child is not attached in that case.
	if (area < 0 || static_cast<size_t> (area) >= area_rows.size ()) {
		g_critical ("%s: area not recognized!", G_STRFUNC);
		return;
	}

	OmWindowPrivate *priv = window->priv;
	if (area == OM_WINDOW_AREA_CONTENTS) {
		// The contents area holds one widget, so a new one replaces and destroys the old one.
		// Other areas get no such treatment, and a second child would land in the same grid cell.
		if (priv->contents != nullptr)
			gtk_widget_destroy (priv->contents);
		priv->contents = child;
		// Only the contents take the spare height; the bars around them keep their natural one.
		gtk_widget_set_vexpand (child, TRUE);
	}
	gtk_widget_set_hexpand (child, TRUE);
	// The row comes from area_rows and not from the enum order: area 3 goes to row 4 and area 4 to
	// row 3, while the others keep their own number.
	gtk_grid_attach (GTK_GRID (priv->layout), child, 0, area_rows[area], 1, 1);
}

/* Actions */

static GSimpleAction *
lookup_simple_action (OmWindow   *window,
		      const char *action_name)
{
	// The action belongs to the window's map, so the result is borrowed. An unknown name gives
	// null, which the callers report.
	return G_SIMPLE_ACTION (g_action_map_lookup_action (G_ACTION_MAP (window), action_name));
}

void
om_window_enable_action (OmWindow   *window,
			 const char *action_name,
			 gboolean    enabled)
{
	GSimpleAction *action = lookup_simple_action (window, action_name);
	g_return_if_fail (action != NULL);
	g_simple_action_set_enabled (action, enabled);
}

// Stores the state without running the action's change-state handler. Use it to make a toggle show
// what has already happened.
void
om_window_set_action_state (OmWindow   *window,
			    const char *action_name,
			    gboolean    active)
{
	GSimpleAction *action = lookup_simple_action (window, action_name);
	g_return_if_fail (action != NULL);
	g_simple_action_set_state (action, g_variant_new_boolean (active));
}

// Goes through the action's change-state handler, so unlike om_window_set_action_state it also
// makes the change take effect.
void
om_window_change_action_state (OmWindow   *window,
			       const char *action_name,
			       gboolean    value)
{
	GSimpleAction *action = lookup_simple_action (window, action_name);
	g_return_if_fail (action != NULL);

	g_autoptr (GVariant) old_state = g_action_get_state (G_ACTION (action));
	// Skipping an equal value keeps the handler from running again for a state that the action
	// already has.
	if ((old_state == nullptr) || (g_variant_get_boolean (old_state) != value))
		g_action_change_state (G_ACTION (action), g_variant_new_boolean (value));
}

void
om_window_update_title (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	g_autofree char *title = nullptr;

	// The file alone is not enough: om_window_archive_open sets archive_file before the load, and
	// until the listing succeeds the title stays the default one.
	if (priv->archive_present && priv->archive_file != nullptr) {
		g_autofree char *name = _g_file_get_display_basename (priv->archive_file);
		const gboolean read_only = (window->archive != nullptr) && window->archive->read_only;
		title = g_strdup_printf ("%s %s", name, read_only ? _("[read only]") : "");
	}
	else
		title = g_strdup (_("Cofferon"));

	gtk_window_set_title (GTK_WINDOW (window), title);
	if (priv->headerbar != nullptr)
		gtk_header_bar_set_title (GTK_HEADER_BAR (priv->headerbar), title);
}

void
om_window_update_sensitivity (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	// A batch window leaves its actions as they are, which also saves walking the selection after
	// each step.
	if (priv->batch_mode)
		return;

	// Pasting has no row in sensitivity_table, so its state is worked out separately.
	_om_window_update_paste_sensitivity (window);

	const gboolean present = (window->archive != nullptr) && priv->archive_present;
	gboolean dir_selected = FALSE;
	int n_selected = 0;
	// Without an archive the selection is not read, so the counts stay at zero and no selection
	// condition except COND_NO_DIR_SELECTED can hold.
	if (present) {
		GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (priv->list_view));
		GtkTreeModel *model = nullptr;
		GList *rows = gtk_tree_selection_get_selected_rows (selection, &model);
		for (GList *scan = rows; scan != nullptr; scan = scan->next) {
			GtkTreeIter iter;
			FileData *fdata = nullptr;
			// Leaves fdata null when the path no longer leads to a row. Such a row still counts as
			// selected but not as a folder.
			if (gtk_tree_model_get_iter (model, &iter, static_cast<GtkTreePath *> (scan->data)))
				gtk_tree_model_get (model, &iter, COLUMN_FILE_DATA, &fdata, -1);
			if ((fdata != nullptr) && file_data_is_dir (fdata))
				dir_selected = TRUE;
			n_selected++;
		}
		g_list_free_full (rows, (GDestroyNotify) gtk_tree_path_free);
	}

	// The counter is zero only when no operation is running, nested ones included.
	const gboolean idle = (priv->activity_ref == 0);
	unsigned satisfied = 0;
	if (present)
		satisfied |= COND_PRESENT;
	if (!priv->archive_new)
		satisfied |= COND_NOT_NEW;
	if (idle)
		satisfied |= COND_IDLE;
	if (idle || priv->stoppable)
		satisfied |= COND_IDLE_OR_STOPPABLE;
	if (n_selected == 1)
		satisfied |= COND_ONE_SELECTED;
	if (dir_selected)
		satisfied |= COND_DIR_SELECTED;
	else
		satisfied |= COND_NO_DIR_SELECTED;
	if (n_selected >= 1)
		satisfied |= COND_SOME_SELECTED;
	// Testing present first also guarantees that window->archive is not null in this and the next
	// three conditions.
	if (present && !window->archive->read_only)
		satisfied |= COND_WRITABLE;
	if (present && om_archive_is_capable_of (window->archive, OM_ARCHIVE_CAN_STORE_MANY_FILES))
		satisfied |= COND_MANY_FILES;
	if (present && window->archive->propTest)
		satisfied |= COND_CAN_TEST;
	if (present && window->archive->propPassword)
		satisfied |= COND_CAN_PASSWORD;
	if (priv->list_mode == OM_WINDOW_LIST_MODE_AS_DIR)
		satisfied |= COND_FOLDER_MODE;

	// An action is enabled when its whole mask is satisfied. For "rename" the mask is 1 + 4 + 16 +
	// 64 + 128 = 213. While an operation runs, the idle bit 4 is missing, so the AND gives at most
	// 209, which differs from 213, and the action is disabled.
	for (const auto &rule : sensitivity_table)
		om_window_enable_action (window, rule.action_name, (rule.conditions & satisfied) == rule.conditions);
}

/* Busy counter */

static gboolean
activity_pulse_cb (gpointer user_data)
{
	_om_window_pulse_progress (OM_WINDOW (user_data));
	return G_SOURCE_CONTINUE;
}

void
_om_window_start_activity_mode (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	// Operations can nest, so only the step from 0 to 1 starts the timer and updates the actions.
	// Two starts need two stops before the window is idle again.
	if (priv->activity_ref++ > 0)
		return;
	// Fires ten times a second for as long as the counter is above zero.
	priv->activity_timeout_handle = g_timeout_add (100, activity_pulse_cb, window);
	om_window_update_sensitivity (window);
}

void
_om_window_stop_activity_mode (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	// A stop without a start is accepted. om_window_create_archive_and_continue depends on this,
	// as it reports completion without having started an operation.
	if (priv->activity_ref == 0)
		return;
	// Reached for each nested stop, not only the last one. A window that is not on screen gets no
	// message.
	if (gtk_widget_get_mapped (GTK_WIDGET (window)))
		_om_window_set_completed_message (window);
	if (--priv->activity_ref > 0)
		return;
	g_clear_handle_id (&priv->activity_timeout_handle, g_source_remove);
	_om_window_reset_progress (window);
	// Has to follow the decrement, because COND_IDLE reads the counter.
	om_window_update_sensitivity (window);
}

// Only asks for the stop. The operation ends later in its own callback, and the window stays busy
// until then. Nothing happens when the window is idle or the operation cannot be stopped.
void
om_window_stop (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (priv->stoppable && (priv->activity_ref > 0))
		g_cancellable_cancel (priv->cancellable);
}

/* Archive object */

void
_om_window_set_archive (OmWindow  *window,
			OmArchive *archive)
{
	window->priv->archive_unlisted = FALSE;
	// A running operation can keep the old archive alive, so its handlers are removed before the
	// reference is dropped. Otherwise its signals would still change this window.
	if (window->archive != nullptr) {
		g_signal_handlers_disconnect_by_data (window->archive, window);
		g_clear_object (&window->archive);
	}
	if (archive == nullptr)
		return;

	// The window takes a reference of its own, so the caller keeps and releases the one it has.
	// The caller needs that reference if it passes the archive already in use, because the old one
	// was released above.
	window->archive = OM_ARCHIVE (g_object_ref (archive));
	g_signal_connect (archive, "progress", G_CALLBACK (_om_window_archive_progress_cb), window);
	g_signal_connect (archive, "message", G_CALLBACK (_om_window_archive_message_cb), window);
	g_signal_connect (archive, "start", G_CALLBACK (_om_window_archive_start_cb), window);
	g_signal_connect (archive, "stoppable", G_CALLBACK (_om_window_archive_stoppable_cb), window);
	g_signal_connect (archive, "working-archive", G_CALLBACK (_om_window_archive_working_archive_cb), window);
}

static void
set_archive_file (OmWindow *window,
		  GFile    *file)
{
	OmWindowPrivate *priv = window->priv;
	// Without this test, passing the current file would release it before taking the new
	// reference. A null file simply clears the field.
	if (file == priv->archive_file)
		return;
	g_clear_object (&priv->archive_file);
	if (file != nullptr)
		priv->archive_file = G_FILE (g_object_ref (file));
}

/* Recent files */

void
om_window_add_to_recent_list (OmWindow *window,
			      GFile    *file)
{
	// A file in a temporary folder will soon be gone, and an entry for it would lead nowhere.
	if (_g_file_is_temp_dir (file))
		return;

	g_autofree char *uri = g_file_get_uri (file);
	GtkRecentManager *manager = gtk_recent_manager_get_default ();
	// The full form records the type and the program. Without a known type the plain call leaves
	// it to the manager to find them out.
	if ((window->archive != nullptr) && (window->archive->mime_type != nullptr)) {
		g_autofree char *mime_type = g_content_type_get_mime_type (window->archive->mime_type);
		// Zeroed first, so the optional fields that are not set below are null.
		GtkRecentData recent_data = {};
		// The casts only satisfy the C structure; the manager reads the strings during the call
		// and does not change them.
		recent_data.mime_type = (mime_type != nullptr) ? mime_type : const_cast<char *> (window->archive->mime_type);
		recent_data.app_name = const_cast<char *> ("Ombrix");
		recent_data.app_exec = const_cast<char *> ("ombrix");
		gtk_recent_manager_add_full (manager, uri, &recent_data);
	}
	else
		gtk_recent_manager_add_item (manager, uri);
}

void
om_window_remove_from_recent_list (OmWindow *,
				   GFile    *file)
{
	if (file == nullptr)
		return;
	g_autofree char *uri = g_file_get_uri (file);
	// The error is ignored, as a file that is not in the list is an ordinary case here.
	gtk_recent_manager_remove_item (gtk_recent_manager_get_default (), uri, nullptr);
}

/* Archive life cycle */

gboolean
om_window_archive_new (OmWindow   *window,
		       GFile      *file,
		       const char *mime_type)
{
	g_return_val_if_fail (window != nullptr, FALSE);

	// Created before anything is closed, so an unsupported type returns FALSE and leaves the
	// current archive open.
	g_autoptr (OmArchive) archive = om_archive_create (file, mime_type);
	if (archive == nullptr)
		return FALSE;

	om_window_archive_close (window);
	_om_window_set_archive (window, archive);
	set_archive_file (window, file);
	window->priv->archive_present = TRUE;
	// Present and new together mean an archive that nothing has been written to. Files can be
	// added, but extracting or listing has to wait until a successful change clears archive_new.
	window->priv->archive_new = TRUE;

	return TRUE;
}

gboolean
om_window_create_archive_and_continue (OmWindow   *window,
				       GFile      *file,
				       const char *mime_type,
				       GtkWindow  *error_dialog_parent)
{
	if (!om_window_archive_new (window, file, mime_type)) {
		// Has to be set before the completion call, which may show the error dialog.
		window->priv->load_error_parent_window = error_dialog_parent;
		g_autoptr (GError) error = g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, _("Archive type not supported."));
		// A failure ends through the same function as a success, so that the batch queue hears of
		// it either way.
		_archive_operation_completed (window, OM_ACTION_CREATING_NEW_ARCHIVE, error);
		return FALSE;
	}

	if (!window->priv->batch_mode)
		gtk_window_present (GTK_WINDOW (window));
	_archive_operation_completed (window, OM_ACTION_CREATING_NEW_ARCHIVE, nullptr);
	return TRUE;
}

static void
archive_open_ready_cb (GObject      *source_object,
		       GAsyncResult *result,
		       gpointer      user_data)
{
	// Takes over the reference that om_window_archive_open made for this callback and drops it on
	// every return path.
	g_autoptr (OmWindow) window = OM_WINDOW (user_data);
	g_autoptr (GError) error = nullptr;
	g_autoptr (OmArchive) archive = om_archive_open_finish (G_FILE (source_object), result, &error);

	// A destroyed window has released its archive and widgets, so the result is thrown away.
	if (window->priv->disposed)
		return;

	// The window takes its own reference, and g_autoptr releases the one returned by the finish
	// call. A null archive just clears the old one.
	_om_window_set_archive (window, archive);
	/* A file that opens is loaded once its content is listed too. */
	if (error != nullptr)
		g_signal_emit (window, om_window_signals[ARCHIVE_LOADED], 0, FALSE);
	_archive_operation_completed (window, OM_ACTION_LOADING_ARCHIVE, error);
}

// Returns the window that does the loading, which is a new one when current_window already shows
// an archive. The caller has to go on with the returned window. The result of the load arrives
// later through archive_open_ready_cb.
OmWindow *
om_window_archive_open (OmWindow  *current_window,
			GFile     *file,
			GtkWindow *parent)
{
	g_return_val_if_fail (current_window != nullptr, nullptr);
	g_return_val_if_fail (file != nullptr, nullptr);

	OmWindow *window = current_window;
	if (current_window->priv->archive_present)
		window = OM_WINDOW (om_window_new ());

	OmWindowPrivate *priv = window->priv;
	om_window_archive_close (window);
	set_archive_file (window, file);
	priv->give_focus_to_the_list = TRUE;
	priv->load_error_parent_window = parent;

	_archive_operation_started (window, OM_ACTION_LOADING_ARCHIVE);
	// The action holds its own reference to the file, with the function that releases it.
	om_window_set_current_action (window, OM_BATCH_ACTION_LOAD, g_object_ref (file), g_object_unref);
	// The extra window reference keeps the window valid until archive_open_ready_cb releases it.
	om_archive_open (file, priv->cancellable, archive_open_ready_cb, g_object_ref (window));

	return window;
}

static void
archive_list_ready_cb (GObject      *source_object,
		       GAsyncResult *result,
		       gpointer      user_data)
{
	// Owns the reference made in om_window_archive_list, as in archive_open_ready_cb.
	g_autoptr (OmWindow) window = OM_WINDOW (user_data);
	g_autoptr (GError) error = nullptr;
	om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);

	if (window->priv->disposed)
		return;
	_archive_operation_completed (window, OM_ACTION_LISTING_CONTENT, error);
}

void
om_window_archive_list (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	if (!om_archive_is_capable_of (window->archive, OM_ARCHIVE_CAN_READ)) {
		/* Written by a backend that cannot read it: find one that can. */
		g_autoptr (GFile) file = G_FILE (g_object_ref (priv->archive_file));
		om_window_archive_close (window);
		// om_window_archive_close returns early if the archive was never listed, so the object is
		// dropped explicitly.
		_om_window_set_archive (window, nullptr);
		// archive_present is false by now, so the open reuses this window instead of creating
		// another one.
		om_window_archive_open (window, file, nullptr);
		return;
	}

	/* The listing frees the entries that the rows point at. */
	_om_window_empty_file_list (window);
	priv->archive_unlisted = FALSE;
	_archive_operation_started (window, OM_ACTION_LISTING_CONTENT);
	// Passes the stored password, or null when there is none. The window reference is released in
	// archive_list_ready_cb.
	om_archive_list (window->archive, priv->password, priv->cancellable, archive_list_ready_cb, g_object_ref (window));
}

void
om_window_archive_reload (OmWindow *window)
{
	g_return_if_fail (window != nullptr);

	OmWindowPrivate *priv = window->priv;
	// A new archive has no content to read yet, and a listing during another operation would clash
	// with it.
	if ((priv->activity_ref > 0) || priv->archive_new || (window->archive == nullptr))
		return;
	om_window_archive_list (window);
}

void
om_window_archive_close (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	// True also while a first load or listing is under way. Callers that must drop the archive at
	// that point call _om_window_set_archive themselves.
	if (!priv->archive_new && !priv->archive_present)
		return;

	_om_window_free_open_files (window);
	_om_window_clipboard_remove_file_list (window, nullptr);
	// The password belongs to the archive being closed and must not be tried on the next one.
	om_window_set_password (window, nullptr);
	priv->volume_size = 0;
	om_window_history_clear (window);
	_om_window_set_archive (window, nullptr);
	// Both flags are cleared before the updates below, which read them. archive_file keeps its
	// value, and the title ignores it once archive_present is false.
	priv->archive_new = FALSE;
	priv->archive_present = FALSE;

	om_window_update_title (window);
	om_window_update_sensitivity (window);
	om_window_update_file_list (window, FALSE);
	om_window_update_dir_tree (window);
	om_window_update_current_location (window);
}

GFile *
om_window_get_archive_file (OmWindow *window)
{
	// The reference stays with the window; a caller that keeps the file longer has to take its
	// own. It may be null.
	return window->priv->archive_file;
}

gboolean
om_window_archive_is_present (OmWindow *window)
{
	return window->priv->archive_present;
}

/* The operation bracket */

void
_archive_operation_started (OmWindow *window,
			    OmAction  action)
{
	OmWindowPrivate *priv = window->priv;

	priv->action = action;
	// Raises the counter before the dialog opens, so the actions are already disabled when it
	// appears. The matching decrement is in _archive_operation_completed.
	_om_window_start_activity_mode (window);
	debug (DEBUG_INFO, "%s [START] (OM::Window)\n", _om_action_get_name (action));

	// A batch has no window of its own to show progress in, and an extraction with saving_file set
	// also asks for the dialog at once. In other cases open_progress_dialog gets FALSE.
	const gboolean open_now = priv->batch_mode || ((action == OM_ACTION_EXTRACTING_FILES) && (priv->saving_file != nullptr));
	open_progress_dialog (window, open_now);
	// The archive's signal callbacks are called by hand with a null archive, so that the new
	// operation does not start with the fraction and text of the last one.
	_om_window_archive_progress_cb (nullptr, -1.0, window);
	_om_window_archive_message_cb (nullptr, _("Please wait…"), window);
}

static void
om_window_archive_listed (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	g_autoptr (GFile) parent = (priv->archive_file != nullptr) ? g_file_get_parent (priv->archive_file) : nullptr;
	// A file without a parent counts as temporary too, so parent is not null wherever temporary is
	// false.
	const gboolean temporary = (parent == nullptr) || _g_file_is_temp_dir (parent);

	// True only for the first listing. A reload skips this block and so keeps the history and the
	// default folders.
	if (!priv->archive_present) {
		priv->archive_present = TRUE;
		om_window_history_clear (window);
		om_window_history_add (window, "/");
		if (!temporary) {
			om_window_set_open_default_dir (window, parent);
			om_window_set_add_default_dir (window, parent);
			// A caller that fixed the folder with om_window_set_default_dir keeps its extraction
			// folder; the open and add folders still follow the archive.
			if (!priv->freeze_default_dir)
				om_window_set_extract_default_dir (window, parent);
		}
		priv->archive_new = FALSE;
	}
	if (!temporary)
		om_window_add_to_recent_list (window, priv->archive_file);

	om_window_update_history (window);
	om_window_update_title (window);
	// The location is read after the history was updated, so a reload stays in the current folder
	// and does not jump back to the root.
	om_window_go_to_location (window, om_window_get_current_location (window), TRUE);
	om_window_update_dir_tree (window);

	if (!priv->batch_mode)
		gtk_window_present (GTK_WINDOW (window));
}

static Completion
completion_for_action (OmAction action)
{
	for (const auto &row : completion_table)
		if (row.action == action)
			return row.completion;
	return Completion::OTHER;
}

// Ends an operation: lowers the counter, lets the error handler decide, closes the progress
// dialog, brings the window up to date and moves the queue. The error still belongs to the caller.
// LOADED, TESTED and some error paths return early and leave the queue alone.
void
_archive_operation_completed (OmWindow *window,
			      OmAction  action,
			      GError   *error)
{
	OmWindowPrivate *priv = window->priv;

	debug (DEBUG_INFO, "%s [DONE] (OM::Window)\n", _om_action_get_name (action));
	// Done first, so the window is idle when a dialog, a reload or the next batch action follows.
	_om_window_stop_activity_mode (window);

	gboolean continue_batch = FALSE;
	gboolean opens_dialog = FALSE;
	_handle_archive_operation_error (window, window->archive, action, error, &continue_batch, &opens_dialog);
	/* A batch without progress dialog ends with its error. */
	if (opens_dialog || priv->disposed)
		return;

	/* A window that never showed an archive (one made to open another
	 * archive) has nothing to show: it goes with its error, and the
	 * application can end. */
	if ((error != nullptr)
	    && ((action == OM_ACTION_LOADING_ARCHIVE) || (action == OM_ACTION_LISTING_CONTENT))
	    && !priv->batch_mode
	    && !gtk_widget_get_visible (GTK_WIDGET (window)))
	{
		if (!priv->showing_error_dialog) {
			// Nothing may follow this but the return, since the window is torn down here.
			// Asynchronous callers still hold their reference, so the memory stays valid until
			// they are done.
			gtk_widget_destroy (GTK_WIDGET (window));
			return;
		}
		// The error dialog is still open, so the window waits and goes together with it.
		priv->destroy_with_error_dialog = TRUE;
	}

	// A stop by the user arrives as an error as well but must not be treated like a failure.
	// Without an error this is FALSE.
	const gboolean cancelled = g_error_matches (error, OM_ERROR, OM_ERROR_STOPPED);
	close_progress_dialog (window, FALSE);

	switch (completion_for_action (action)) {
	case Completion::CREATED:
		if (!cancelled) {
			om_window_history_clear (window);
			om_window_go_to_location (window, "/", TRUE);
			om_window_update_dir_tree (window);
			om_window_update_title (window);
			om_window_update_sensitivity (window);
		}
		break;

	case Completion::LOADED:
		if (error != nullptr) {
			om_window_remove_from_recent_list (window, priv->archive_file);
			om_window_archive_close (window);
			break;
		}
		if (!_om_window_batch_extracts_unlisted (window) && !_om_window_batch_adds_unlisted (window)) {
			/* The listing's end continues the queue. */
			om_window_archive_list (window);
			return;
		}
		/* What follows needs no listing: an extraction reads the archive
		 * in its stead, an addition does not read it. */
		priv->archive_unlisted = TRUE;
		// Goes on as if the listing had ended without error: the archive becomes present and the
		// queue can continue.
		[[fallthrough]];

	case Completion::LISTED: {
		if (window->archive != nullptr)
			set_archive_file (window, om_archive_get_file (window->archive));
		priv->reload_archive = FALSE;
		// Read here because om_window_archive_listed sets archive_present and
		// om_window_archive_close clears it; afterwards a first listing could not be told from a
		// reload.
		const gboolean first_listing = !priv->archive_present;
		if (error != nullptr) {
			om_window_remove_from_recent_list (window, priv->archive_file);
			om_window_archive_close (window);
			/* A first listing has nothing to close yet: an unreadable archive must not stay to be reloaded. */
			_om_window_set_archive (window, nullptr);
			// The close above returns early on a first listing without clearing the password, so
			// it is cleared here.
			om_window_set_password (window, nullptr);
		}
		else
			om_window_archive_listed (window);
		if (first_listing)
			g_signal_emit (window, om_window_signals[ARCHIVE_LOADED], 0, error == nullptr);
		// A handler of the signal may have destroyed the window, and the queue must not run on it
		// then.
		if (priv->disposed)
			return;
		break;
	}

	case Completion::MODIFIED:
		if (window->archive != nullptr)
			set_archive_file (window, om_archive_get_file (window->archive));
		// Remembers the file just written in saving_file, replacing the earlier one, for use after
		// the operation.
		if (priv->notify) {
			g_clear_object (&priv->saving_file);
			priv->saving_file = (priv->archive_file != nullptr) ? G_FILE (g_object_ref (priv->archive_file)) : nullptr;
		}
		if (error == nullptr) {
			priv->archive_new = FALSE;
			om_window_add_to_recent_list (window, priv->archive_file);
		}
		// Only marks the archive for reloading. A failure marks it as well, since the file may
		// have changed before the error; a stop by the user does not.
		if (!priv->batch_mode && !cancelled)
			priv->reload_archive = TRUE;
		break;

	case Completion::TESTED:
		if (error == nullptr)
			om_window_show_test_result (window);
		/* The queue neither continues nor stops. */
		return;

	case Completion::EXTRACTED:
		break;

	case Completion::CHANGED:
		if (!priv->batch_mode && !cancelled)
			priv->reload_archive = TRUE;
		break;

	case Completion::OTHER:
		// Overrides the error handler's decision, so the queue stops even after a success.
		continue_batch = FALSE;
		break;
	}

	if (continue_batch)
		om_window_batch_exec_next_action (window);
	else
		om_window_batch_stop (window);
}

void
_archive_operation_cancelled (OmWindow *window,
			      OmAction  action)
{
	// The STOPPED code sends the completion down its cancelled path. The text is empty and the
	// error is freed after the call.
	g_autoptr (GError) error = g_error_new_literal (OM_ERROR, OM_ERROR_STOPPED, "");
	_archive_operation_completed (window, action, error);
}

/* Settings of the archive being written */

/* An empty password is no password. */
static void
replace_password (char       **stored,
		  const char  *password)
{
	// Passing the stored pointer back, for example the result of om_window_get_password, would
	// otherwise copy from memory that was just freed.
	if (password == *stored)
		return;
	g_free (*stored);
	*stored = ((password != nullptr) && (*password != '\0')) ? g_strdup (password) : nullptr;
}

void
om_window_set_password (OmWindow   *window,
			const char *password)
{
	replace_password (&window->priv->password, password);
}

const char *
om_window_get_password (OmWindow *window)
{
	// Null when no password is set. The string belongs to the window and is valid only until the
	// password is changed.
	return window->priv->password;
}

// Kept apart from the main password, so that work with a second archive does not replace the one
// of the archive shown.
void
om_window_set_password_for_second_archive (OmWindow   *window,
					   const char *password)
{
	replace_password (&window->priv->second_password, password);
}

const char *
om_window_get_password_for_second_archive (OmWindow *window)
{
	return window->priv->second_password;
}

void
om_window_set_encrypt_header (OmWindow *window,
			      gboolean  value)
{
	// Applies to this window only; the "encrypt-header" setting, which gave the initial value, is
	// not written back.
	window->priv->encrypt_header = value;
}

gboolean
om_window_get_encrypt_header (OmWindow *window)
{
	return window->priv->encrypt_header;
}

void
om_window_set_compression (OmWindow      *window,
			   OmCompression  compression)
{
	window->priv->compression = compression;
}

OmCompression
om_window_get_compression (OmWindow *window)
{
	return window->priv->compression;
}

void
om_window_set_volume_size (OmWindow *window,
			   guint     volume_size)
{
	// Closing the archive resets this to 0.
	window->priv->volume_size = volume_size;
}

guint
om_window_get_volume_size (OmWindow *window)
{
	return window->priv->volume_size;
}

void
om_window_set_notify (OmWindow *window,
		      gboolean  notify)
{
	window->priv->notify = notify;
}

void
om_window_set_force_directory_creation (OmWindow *window,
					gboolean  force)
{
	window->priv->force_directory_creation = force;
}

gboolean
om_window_get_force_directory_creation (OmWindow *window)
{
	// Either flag is enough: setting the window's own one to FALSE does not switch off the global
	// ForceDirectoryCreation.
	return window->priv->force_directory_creation || ForceDirectoryCreation;
}

void
om_window_use_progress_dialog (OmWindow *window,
			       gboolean  value)
{
	window->priv->use_progress_dialog = value;
}

void
om_window_destroy_with_error_dialog (OmWindow *window)
{
	// _archive_operation_completed sets the same flag for a window that was never shown and fails
	// to open its archive.
	window->priv->destroy_with_error_dialog = TRUE;
}

/* Default folders */

static void
set_default_dir (GFile **field,
		 GFile  *folder)
{
	// The old folder is released before the new one is looked at, so the caller needs its own
	// reference to folder. A temporary folder leaves the field null.
	g_clear_object (field);
	if (!_g_file_is_temp_dir (folder))
		*field = G_FILE (g_object_ref (folder));
}

void
om_window_set_open_default_dir (OmWindow *window,
				GFile    *default_dir)
{
	g_return_if_fail (default_dir != nullptr);
	set_default_dir (&window->priv->open_default_dir, default_dir);
}

GFile *
om_window_get_open_default_dir (OmWindow *window)
{
	// Falls back to the home folder, so the result can be used directly. It is borrowed in both
	// cases.
	return (window->priv->open_default_dir != nullptr) ? window->priv->open_default_dir : _g_file_get_home ();
}

void
om_window_set_add_default_dir (OmWindow *window,
			       GFile    *default_dir)
{
	g_return_if_fail (default_dir != nullptr);
	set_default_dir (&window->priv->add_default_dir, default_dir);
}

GFile *
om_window_get_add_default_dir (OmWindow *window)
{
	// Unlike the open and extraction folders this has no fallback: it is null until a folder is
	// set, and again after a temporary one was given.
	return window->priv->add_default_dir;
}

void
om_window_set_extract_default_dir (OmWindow *window,
				   GFile    *default_dir)
{
	g_return_if_fail (default_dir != nullptr);
	set_default_dir (&window->priv->extract_default_dir, default_dir);
}

GFile *
om_window_get_extract_default_dir (OmWindow *window)
{
	return (window->priv->extract_default_dir != nullptr) ? window->priv->extract_default_dir : _g_file_get_home ();
}

void
om_window_set_default_dir (OmWindow *window,
			   GFile    *default_dir,
			   gboolean  freeze)
{
	g_return_if_fail (default_dir != nullptr);

	// With freeze the first listing leaves the extraction folder as it is set here.
	window->priv->freeze_default_dir = freeze;
	om_window_set_open_default_dir (window, default_dir);
	om_window_set_add_default_dir (window, default_dir);
	om_window_set_extract_default_dir (window, default_dir);
}

/* Named dialogs */

static void
named_dialog_destroy_cb (GtkWidget *dialog,
			 OmWindow  *window)
{
	const char *name = static_cast<const char *> (g_object_get_data (G_OBJECT (dialog), "om_dialog_name"));
	// A newer dialog may have taken the same name in the meantime, so the entry is removed only if
	// it still points at the dialog being destroyed.
	if ((name != nullptr) && (g_hash_table_lookup (window->priv->named_dialogs, name) == dialog))
		g_hash_table_remove (window->priv->named_dialogs, name);
}

void
om_window_set_dialog (OmWindow   *window,
		      const char *dialog_name,
		      GtkWidget  *dialog)
{
	// Interned strings live as long as the program, so the table and the dialog can share the
	// pointer without copying or freeing it.
	const char *name = g_intern_string (dialog_name);
	g_object_set_data (G_OBJECT (dialog), "om_dialog_name", const_cast<char *> (name));
	g_hash_table_insert (window->priv->named_dialogs, const_cast<char *> (name), dialog);
	// The connection ends with the window, so a dialog that outlives it does not call back into
	// freed memory.
	g_signal_connect_object (dialog, "destroy", G_CALLBACK (named_dialog_destroy_cb), window, G_CONNECT_DEFAULT);
}

gboolean
om_window_present_dialog_if_created (OmWindow   *window,
				     const char *dialog_name)
{
	// A dialog leaves the table when it is destroyed, so a pointer found here is still a live one.
	// FALSE tells the caller to create the dialog.
	GtkWidget *dialog = static_cast<GtkWidget *> (g_hash_table_lookup (window->priv->named_dialogs, dialog_name));
	if (dialog == nullptr)
		return FALSE;
	gtk_window_present (GTK_WINDOW (dialog));
	return TRUE;
}

/* Closing */

void
om_window_close (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	// A request during an operation is ignored and not kept for later. The closing flag stops a
	// second request from destroying the window twice.
	if ((priv->activity_ref > 0) || priv->closing)
		return;
	priv->closing = TRUE;

	// A window that was never realized, such as a hidden batch window, has no size worth saving
	// and keeps the stored one.
	if (gtk_widget_get_realized (GTK_WIDGET (window))) {
		int width = 0, height = 0;
		gtk_window_get_size (GTK_WINDOW (window), &width, &height);
		_om_settings_set_int (priv->settings_ui, "window-width", width);
		_om_settings_set_int (priv->settings_ui, "window-height", height);

		const int sidebar_width = gtk_paned_get_position (GTK_PANED (priv->paned));
		// A position of 0 would bring the sidebar back without any width next time, so it is not
		// saved.
		if (sidebar_width > 0)
			_om_settings_set_int (priv->settings_ui, "sidebar-width", sidebar_width);
	}

	// Runs dispose at once; the memory goes with the last reference, which can be later.
	gtk_widget_destroy (GTK_WIDGET (window));
}
