/*
 * Shows one folder at a time as a list of tickable rows and hands back the ticked files.
 * Navigation from the sidebar, the rows, the up button, the location entry or the public setters
 * goes through load_folder, which cancels the running listing and starts a new one. The children
 * are collected asynchronously, with a mount attempt when the location is not mounted, and are put
 * in the list store in one go at the end. The store is the sole record of what is ticked, and the
 * OK button follows it. Window size, sidebar width and the hidden-files choice are kept in the
 * settings when available.
 */
#include "om-file-selector-dialog.h"

#include <initializer_list>
#include <glib/gi18n.h>
#include "gio-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "lumo-icon-cache.h"

namespace {

constexpr char FILE_ATTRIBUTES[] =
	G_FILE_ATTRIBUTE_STANDARD_TYPE ","
	G_FILE_ATTRIBUTE_STANDARD_NAME ","
	G_FILE_ATTRIBUTE_STANDARD_SIZE ","
	G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME ","
	G_FILE_ATTRIBUTE_STANDARD_ICON ","
	G_FILE_ATTRIBUTE_STANDARD_IS_HIDDEN ","
	G_FILE_ATTRIBUTE_TIME_MODIFIED ","
	G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC;

/* One listing; the dialog's current_operation points to the newest. */
struct LoadData {
	// This reference keeps the dialog alive until the listing's last callback, which still reads
	// current_operation and the widgets.
	OmFileSelectorDialog *dialog;           /* referenced */
	GFile                *folder;
	GCancellable         *cancellable;
	GList                *files;            /* FileInfo, in enumeration order once done */
	GHashTable           *files_to_select;  /* GFile set */
};

template <typename T>
int
compare_values (T a,
		T b)
{
	// Yields -1, 0 or 1. Subtracting instead could overflow, or lose the high bits of a 64-bit
	// size when narrowed to int.
	return (a > b) - (a < b);
}

} // namespace

struct _OmFileSelectorDialog {
	GtkDialog      __parent;
	GtkBuilder    *builder;
	// Borrowed: the container holds the reference.
	GtkWidget     *extra_widget;
	// The folder last listed with success. It is set in show_listing and not when a load starts,
	// so after a failed load it still names the previous folder.
	GFile         *current_folder;
	// Not owned. load_data_free resets it when the listing it points to ends.
	LoadData      *current_operation;
	// Exists between realize and unrealize, NULL otherwise.
	LumoIconCache *icon_cache;
	// May be NULL, in which case sizes come from the font and nothing is saved.
	GSettings     *settings;
	gboolean       show_hidden;
};

G_DEFINE_TYPE (OmFileSelectorDialog, om_file_selector_dialog, GTK_TYPE_DIALOG)

static GtkWidget *
get_widget (OmFileSelectorDialog *self,
	    const char           *id)
{
	return _gtk_builder_get_widget (self->builder, id);
}

static GtkListStore *
get_list_store (OmFileSelectorDialog *self)
{
	return GTK_LIST_STORE (get_widget (self, "files_liststore"));
}

/* The dialog font's size in pixels. */
static int
get_font_size (GtkWidget *widget)
{
	GtkStyleContext *style_context = gtk_widget_get_style_context (widget);
	PangoFontDescription *font = nullptr;
	gtk_style_context_get (style_context, gtk_style_context_get_state (style_context), GTK_STYLE_PROPERTY_FONT, &font, nullptr);
	// Pango counts 1024 units to a point, and adding 512 rounds to the nearest point: 11264 units
	// give 11.
	const int font_size = (pango_font_description_get_size (font) + 512) / 1024;
	pango_font_description_free (font);

	GdkScreen *screen = gtk_widget_get_screen (widget);
	double resolution = (screen != nullptr) ? gdk_screen_get_resolution (screen) : -1.0;
	// A negative value means that the screen has no resolution set.
	if (resolution < 0.0)
		resolution = 96.0;

	// A point is 1/72 inch: 11 points at 96 dpi make 14.67, cut to 14 pixels.
	return static_cast<int> (font_size * resolution / 72.0);
}

static void
update_default_size (OmFileSelectorDialog *self)
{
	int width = 0;
	int height = 0;
	if (self->settings != nullptr)
		g_settings_get (self->settings, "window-size", "(ii)", &width, &height);

	// Without a usable stored size, the window scales with the font: 14 pixels give 840 by 630. An
	// extra widget adds its own height here only, since a stored size is used as it is.
	if ((width <= 0) || (height <= 0)) {
		const int font_size = get_font_size (GTK_WIDGET (self));
		width = 60 * font_size;
		height = 45 * font_size;
		if ((self->extra_widget != nullptr) && gtk_widget_get_visible (self->extra_widget)) {
			int extra_height = 0;
			gtk_widget_get_preferred_height (get_widget (self, "extra_widget_container"), &extra_height, nullptr);
			height += gtk_box_get_spacing (GTK_BOX (get_widget (self, "content"))) + extra_height;
		}
	}

	gtk_window_set_default_size (GTK_WINDOW (self), width, height);
}

// OK needs at least one ticked row. The scan stops at the first one found, and an empty list
// leaves the button insensitive. Call this after every change to the ticks or to the rows.
static void
update_sensitivity (OmFileSelectorDialog *self)
{
	GtkTreeModel *model = GTK_TREE_MODEL (get_list_store (self));
	gboolean any_selected = FALSE;
	GtkTreeIter iter;

	if (gtk_tree_model_get_iter_first (model, &iter)) {
		do
			gtk_tree_model_get (model, &iter, FILE_LIST_COLUMN_IS_SELECTED, &any_selected, -1);
		while (!any_selected && gtk_tree_model_iter_next (model, &iter));
	}
	gtk_dialog_set_response_sensitive (GTK_DIALOG (self), GTK_RESPONSE_OK, any_selected);
}

static void
set_all_selected (OmFileSelectorDialog *self,
		  gboolean              selected)
{
	GtkListStore *store = get_list_store (self);
	GtkTreeIter iter;

	if (gtk_tree_model_get_iter_first (GTK_TREE_MODEL (store), &iter)) {
		do
			gtk_list_store_set (store, &iter, FILE_LIST_COLUMN_IS_SELECTED, selected, -1);
		while (gtk_tree_model_iter_next (GTK_TREE_MODEL (store), &iter));
	}
	// Once after the loop is enough, as the button depends on the final state alone.
	update_sensitivity (self);
}

/* Folders come first in either direction; the toolkit reverses the result
 * for a descending order, so mixed pairs are negated in advance. */
static int
files_list_compare (GtkTreeModel *model,
		    GtkTreeIter  *a,
		    GtkTreeIter  *b,
		    gpointer      user_data)
{
	// The column comes from the registration in init, so one function serves the three sortable
	// columns.
	const int column = GPOINTER_TO_INT (user_data);
	gboolean a_is_folder, b_is_folder;
	g_autofree char *a_key = nullptr;
	g_autofree char *b_key = nullptr;
	gint64 a_size, b_size;
	glong a_time, b_time;

	gtk_tree_model_get (model, a,
			    FILE_LIST_COLUMN_IS_FOLDER, &a_is_folder,
			    FILE_LIST_COLUMN_NAME_ORDER, &a_key,
			    FILE_LIST_COLUMN_SIZE_ORDER, &a_size,
			    FILE_LIST_COLUMN_MODIFIED_ORDER, &a_time,
			    -1);
	gtk_tree_model_get (model, b,
			    FILE_LIST_COLUMN_IS_FOLDER, &b_is_folder,
			    FILE_LIST_COLUMN_NAME_ORDER, &b_key,
			    FILE_LIST_COLUMN_SIZE_ORDER, &b_size,
			    FILE_LIST_COLUMN_MODIFIED_ORDER, &b_time,
			    -1);

	int sort_column_id;
	GtkSortType order;
	gtk_tree_sortable_get_sort_column_id (GTK_TREE_SORTABLE (model), &sort_column_id, &order);
	const int direction = (order == GTK_SORT_DESCENDING) ? -1 : 1;

	// Descending, a folder against a file gives -1 * -1 = 1, which the toolkit turns back into -1:
	// the folder stays on top.
	if (a_is_folder != b_is_folder)
		return (a_is_folder ? -1 : 1) * direction;

	// Reduced to -1, 0 or 1, because only the sign of a string comparison has a meaning. The keys
	// are collation keys, so comparing their bytes gives the locale's order.
	const int by_name = compare_values (g_strcmp0 (a_key, b_key), 0);
	switch (column) {
	case FILE_LIST_COLUMN_SIZE:
		/* Folders have no size: keep them in name order. */
		return a_is_folder ? by_name * direction : compare_values (a_size, b_size);
	// Two folders are ordered by time like two files, and follow the chosen direction.
	case FILE_LIST_COLUMN_MODIFIED:
		return compare_values (a_time, b_time);
	default:
		return by_name;
	}
}

static char *
format_modification_time (GDateTime *modified)
{
	g_autoptr (GDateTime) local_time = g_date_time_to_local (modified);
	g_autoptr (GDateTime) now = g_date_time_new_now_local ();
	int year, month, day;
	int today_year, today_month, today_day;
	g_date_time_get_ymd (local_time, &year, &month, &day);
	g_date_time_get_ymd (now, &today_year, &today_month, &today_day);

	// Both dates are in local time, so "today" is the user's calendar day and not the last 24
	// hours: at 00:10, a file changed at 23:50 shows its date, not its time.
	const bool today = (year == today_year) && (month == today_month) && (day == today_day);
	return g_date_time_format (local_time, today ? "%X" : "%x");
}

static void
add_row (OmFileSelectorDialog *self,
	 FileInfo             *file_info,
	 gboolean              selected)
{
	GFileInfo *info = file_info->info;
	const gboolean is_folder = g_file_info_get_file_type (info) == G_FILE_TYPE_DIRECTORY;
	const goffset size = g_file_info_get_size (info);
	const char *display_name = g_file_info_get_display_name (info);

	g_autoptr (GdkPixbuf) icon = nullptr;
	// Outside the realized state there is no cache, and the row is added without an icon.
	if (self->icon_cache != nullptr)
		icon = lumo_icon_cache_get_pixbuf (self->icon_cache, g_file_info_get_icon (info));
	g_autofree char *size_text = is_folder ? g_strdup ("") : g_format_size (size);
	g_autoptr (GDateTime) modified = g_file_info_get_modification_date_time (info);
	// A file without a modification time gets an empty text, and 0 as its sort value, so it sorts
	// as if changed at the epoch.
	g_autofree char *modified_text = (modified != nullptr) ? format_modification_time (modified) : g_strdup ("");
	// The filename variant of the key orders digits by value, so "file2" comes before "file10".
	g_autofree char *name_key = g_utf8_collate_key_for_filename (display_name, -1);

	GtkListStore *store = get_list_store (self);
	GtkTreeIter iter;
	gtk_list_store_append (store, &iter);
	// The call is variadic, so each value must be passed with exactly the type its column expects;
	// the casts on size and time ensure it.
	gtk_list_store_set (store, &iter,
			    FILE_LIST_COLUMN_ICON, icon,
			    FILE_LIST_COLUMN_NAME, display_name,
			    FILE_LIST_COLUMN_SIZE, size_text,
			    FILE_LIST_COLUMN_MODIFIED, modified_text,
			    FILE_LIST_COLUMN_FILE, file_info->file,
			    FILE_LIST_COLUMN_NAME_ORDER, name_key,
			    FILE_LIST_COLUMN_SIZE_ORDER, static_cast<gint64> (size),
			    FILE_LIST_COLUMN_MODIFIED_ORDER, static_cast<glong> ((modified != nullptr) ? g_date_time_to_unix (modified) : 0),
			    FILE_LIST_COLUMN_IS_FOLDER, is_folder,
			    FILE_LIST_COLUMN_IS_SELECTED, selected,
			    -1);
}

/* -- Listing -- */

static LoadData *
load_data_new (OmFileSelectorDialog *self,
	       GFile                *folder,
	       GList                *files_to_select)
{
	// Takes references to the folder and to each file, so the caller may release its own as soon
	// as this returns. A NULL list gives an empty set, and a file named twice is kept once.
	LoadData *load_data = g_new0 (LoadData, 1);
	load_data->dialog = OM_FILE_SELECTOR_DIALOG (g_object_ref (self));
	load_data->folder = G_FILE (g_object_ref (folder));
	load_data->cancellable = g_cancellable_new ();
	load_data->files_to_select = g_hash_table_new_full (g_file_hash, (GEqualFunc) g_file_equal, g_object_unref, nullptr);
	for (GList *scan = files_to_select; scan != nullptr; scan = scan->next)
		g_hash_table_add (load_data->files_to_select, g_object_ref (scan->data));

	return load_data;
}

static void
load_data_free (LoadData *load_data)
{
	// A superseded listing must leave the pointer alone, since it already belongs to a newer one.
	// The test comes before the unref because that may be the dialog's last reference.
	if (load_data->dialog->current_operation == load_data)
		load_data->dialog->current_operation = nullptr;
	g_object_unref (load_data->dialog);
	g_object_unref (load_data->folder);
	g_object_unref (load_data->cancellable);
	file_info_list_free (load_data->files);
	g_hash_table_unref (load_data->files_to_select);
	g_free (load_data);
}

static void
show_listing (LoadData *load_data)
{
	OmFileSelectorDialog *self = load_data->dialog;
	GtkTreeSortable *sortable = GTK_TREE_SORTABLE (get_list_store (self));

	int sort_column_id;
	GtkSortType order;
	gtk_tree_sortable_get_sort_column_id (sortable, &sort_column_id, &order);
	// Sorting is switched off while the rows are added, so that the store sorts them once at the
	// end instead of placing each as it arrives. The user's column and direction are restored
	// after the loop.
	gtk_tree_sortable_set_sort_column_id (sortable, GTK_TREE_SORTABLE_UNSORTED_SORT_COLUMN_ID, GTK_SORT_ASCENDING);

	gtk_list_store_clear (get_list_store (self));
	for (GList *scan = load_data->files; scan != nullptr; scan = scan->next) {
		auto file_info = static_cast<FileInfo *> (scan->data);
		if (!self->show_hidden && g_file_info_get_is_hidden (file_info->info))
			continue;
		// Ticks are matched by GFile equality, so files asked for that are not in this folder have
		// no effect.
		add_row (self, file_info, g_hash_table_contains (load_data->files_to_select, file_info->file));
	}
	gtk_tree_sortable_set_sort_column_id (sortable, sort_column_id, order);

	g_set_object (&self->current_folder, load_data->folder);
	g_autofree char *parse_name = g_file_get_parse_name (load_data->folder);
	gtk_entry_set_text (GTK_ENTRY (get_widget (self, "location_entry")), parse_name);
	gtk_places_sidebar_set_location (GTK_PLACES_SIDEBAR (get_widget (self, "places_sidebar")), load_data->folder);
	update_sensitivity (self);
}

static void enumerate_folder (LoadData *load_data);

static void
show_load_error (LoadData     *load_data,
		 const GError *error)
{
	// A cancelled load was replaced by a newer one or ended by the dialog being unmapped, so there
	// is nothing to tell the user.
	if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
		_gtk_error_dialog_run (GTK_WINDOW (load_data->dialog), _("Could not load the location"), "%s", error->message);
}

static void
mount_volume_ready_cb (GObject      *source_object,
		       GAsyncResult *result,
		       gpointer      user_data)
{
	auto load_data = static_cast<LoadData *> (user_data);
	g_autoptr (GError) error = nullptr;

	// "Already mounted" counts as success, for instance when something else mounted the volume in
	// the meantime.
	if (!g_file_mount_enclosing_volume_finish (G_FILE (source_object), result, &error)
	    && !g_error_matches (error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED))
	{
		show_load_error (load_data, error);
		load_data_free (load_data);
		return;
	}
	// The same load data is used again, so the folder, the files to tick and the cancellable carry
	// over to the second attempt.
	enumerate_folder (load_data);
}

static void
enumerate_done_cb (GError   *error,
		   gpointer  user_data)
{
	auto load_data = static_cast<LoadData *> (user_data);

	/* A newer listing took over after this one had already ended. */
	if (load_data->dialog->current_operation != load_data) {
		load_data_free (load_data);
		return;
	}

	if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_MOUNTED)) {
		// The second enumeration starts from nothing; entries kept from this one could appear
		// twice.
		file_info_list_free (load_data->files);
		load_data->files = nullptr;
		g_autoptr (GMountOperation) operation = gtk_mount_operation_new (GTK_WINDOW (load_data->dialog));
		g_file_mount_enclosing_volume (load_data->folder,
					       G_MOUNT_MOUNT_NONE,
					       operation,
					       load_data->cancellable,
					       mount_volume_ready_cb,
					       load_data);
		// The load data now belongs to mount_volume_ready_cb, which frees it or passes it back to
		// the enumeration, so it must not be freed here.
		return;
	}

	if (error != nullptr)
		show_load_error (load_data, error);
	else {
		// Entries were prepended, which costs the same for each however long the list is; one
		// reversal restores their order.
		load_data->files = g_list_reverse (load_data->files);
		show_listing (load_data);
	}
	load_data_free (load_data);
}

// Runs for a new listing and again after a successful mount. enumerate_done_cb takes over
// load_data, so callers must not touch it once the enumeration has been started.
static void
enumerate_folder (LoadData *load_data)
{
	g_directory_foreach_child (load_data->folder,
				   FALSE,
				   TRUE,
				   FILE_ATTRIBUTES,
				   load_data->cancellable,
				   nullptr,
				   +[] (GFile *file, GFileInfo *info, gpointer user_data) {
					   auto load_data = static_cast<LoadData *> (user_data);
					   load_data->files = g_list_prepend (load_data->files, file_info_new (file, info));
				   },
				   enumerate_done_cb,
				   load_data);
}

// The single entry point for changing folder. It returns at once, and the rows appear when the
// enumeration ends.
static void
load_folder (OmFileSelectorDialog *self,
	     GFile                *folder,
	     GList                *files_to_select)
{
	// Cancelled but not freed: the old listing's own callback still runs and releases its data.
	if (self->current_operation != nullptr)
		g_cancellable_cancel (self->current_operation->cancellable);
	// Emptying the list now, with the button updated, prevents OK from accepting ticks of the
	// folder being left. A caller that wants to keep the ticks must read them before this call.
	gtk_list_store_clear (get_list_store (self));
	update_sensitivity (self);

	// Replacing the pointer is also how the older listing's callback learns that its result is no
	// longer wanted.
	self->current_operation = load_data_new (self, folder, files_to_select);
	enumerate_folder (self->current_operation);
}

/* A path typed in the location entry: a folder is shown, a file is shown in
 * its folder and ticked.  "~" stands for the home folder, as in the
 * toolkit's own choosers. */
static void
go_to_typed_location (OmFileSelectorDialog *self)
{
	GtkEntry *entry = GTK_ENTRY (get_widget (self, "location_entry"));
	const char *text = gtk_entry_get_text (entry);
	if (_g_utf8_all_spaces (text))
		return;
	// Skipping one character keeps the slash, so "~/a" becomes the home path followed by "/a". A
	// name such as "~x" is not expanded and counts as relative.
	g_autofree char *expanded = (g_str_has_prefix (text, "~/") || (g_strcmp0 (text, "~") == 0))
		? g_strconcat (g_get_home_dir (), text + 1, nullptr)
		: g_strdup (text);
	// A relative name is resolved against the folder on show. Absolute paths and URIs are parsed
	// as they are, as is everything while no folder has been shown.
	g_autoptr (GFile) typed = ((expanded[0] != '/') && !g_uri_peek_scheme (expanded) && (self->current_folder != nullptr))
		? g_file_resolve_relative_path (self->current_folder, expanded)
		: g_file_parse_name (expanded);

	// This query is synchronous, and a failed query is reported as an unknown type. The list is
	// left as it was in that case.
	switch (g_file_query_file_type (typed, G_FILE_QUERY_INFO_NONE, nullptr)) {
	case G_FILE_TYPE_DIRECTORY:
		// Removes the warning icon that an earlier failed attempt may have left.
		gtk_entry_set_icon_from_icon_name (entry, GTK_ENTRY_ICON_SECONDARY, nullptr);
		load_folder (self, typed, nullptr);
		break;
	case G_FILE_TYPE_UNKNOWN: {
		gtk_entry_set_icon_from_icon_name (entry, GTK_ENTRY_ICON_SECONDARY, "dialog-warning-symbolic");
		gtk_entry_set_icon_tooltip_text (entry, GTK_ENTRY_ICON_SECONDARY, _("No such file or folder"));
		break;
	}
	default: {
		gtk_entry_set_icon_from_icon_name (entry, GTK_ENTRY_ICON_SECONDARY, nullptr);
		g_autoptr (GFile) parent = g_file_get_parent (typed);
		// The list only borrows typed. load_folder takes its own references, so freeing the nodes
		// is enough.
		GList *files = g_list_prepend (nullptr, typed);
		load_folder (self, (parent != nullptr) ? parent : typed, files);
		g_list_free (files);
		break;
	}
	}
}

/* "/" or "~" typed anywhere but in an entry starts a location. */
static gboolean
key_press_cb (GtkWidget            *,
	      GdkEventKey          *event,
	      OmFileSelectorDialog *self)
{
	GtkWidget *focus = gtk_window_get_focus (GTK_WINDOW (self));
	// While an entry has the focus the key is ordinary text and must reach it.
	if (GTK_IS_ENTRY (focus) || ((event->keyval != GDK_KEY_slash) && (event->keyval != GDK_KEY_asciitilde)))
		return FALSE;
	GtkWidget *entry = get_widget (self, "location_entry");
	gtk_widget_grab_focus (entry);
	gtk_entry_set_text (GTK_ENTRY (entry), (event->keyval == GDK_KEY_slash) ? "/" : "~");
	// Focusing an entry can select its text; placing the cursor at the end makes the next key
	// continue the path instead of replacing it.
	gtk_editable_set_position (GTK_EDITABLE (entry), -1);
	// Handled: otherwise the key would go on to the focused widget as well.
	return TRUE;
}

/* -- Class -- */

static void
om_file_selector_dialog_finalize (GObject *object)
{
	OmFileSelectorDialog *self = OM_FILE_SELECTOR_DIALOG (object);

	/* A menu is a toplevel of its own: the builder's reference does not end it. */
	gtk_widget_destroy (get_widget (self, "file_list_context_menu"));
	// Released after the menu is destroyed, because get_widget looks the menu up in the builder.
	// No listing can be running here, since each holds a reference to the dialog.
	g_object_unref (self->builder);
	g_clear_object (&self->current_folder);
	g_clear_object (&self->settings);

	G_OBJECT_CLASS (om_file_selector_dialog_parent_class)->finalize (object);
}

static void
om_file_selector_dialog_realize (GtkWidget *widget)
{
	OmFileSelectorDialog *self = OM_FILE_SELECTOR_DIALOG (widget);

	GTK_WIDGET_CLASS (om_file_selector_dialog_parent_class)->realize (widget);

	self->icon_cache = lumo_icon_cache_new_for_widget (widget, GTK_ICON_SIZE_MENU);
	g_autoptr (GIcon) fallback_icon = g_content_type_get_icon ("text/plain");
	lumo_icon_cache_set_fallback (self->icon_cache, fallback_icon);

	// Repeats the call made in init, since an extra widget may have been added and the style or
	// screen may have changed since then.
	update_default_size (self);

	int sidebar_size = (self->settings != nullptr) ? g_settings_get_int (self->settings, "sidebar-size") : 0;
	// Twelve font sizes wide by default: 168 pixels with a 14 pixel font.
	if (sidebar_size < 1)
		sidebar_size = 12 * get_font_size (widget);
	gtk_paned_set_position (GTK_PANED (get_widget (self, "main_paned")), sidebar_size);
}

static void
om_file_selector_dialog_unrealize (GtkWidget *widget)
{
	OmFileSelectorDialog *self = OM_FILE_SELECTOR_DIALOG (widget);

	lumo_icon_cache_free (self->icon_cache);
	// Makes add_row skip icons if a listing ends later, and a new realize creates a fresh cache.
	self->icon_cache = nullptr;

	GTK_WIDGET_CLASS (om_file_selector_dialog_parent_class)->unrealize (widget);
}

static void
om_file_selector_dialog_unmap (GtkWidget *widget)
{
	OmFileSelectorDialog *self = OM_FILE_SELECTOR_DIALOG (widget);

	// The size and the pane position are read before the parent class unmaps the window, while
	// they are still those the user saw.
	if (self->settings != nullptr) {
		int width, height;
		gtk_window_get_size (GTK_WINDOW (self), &width, &height);
		g_settings_set (self->settings, "window-size", "(ii)", width, height);
		g_settings_set_boolean (self->settings, "show-hidden", self->show_hidden);
		g_settings_set_int (self->settings, "sidebar-size", gtk_paned_get_position (GTK_PANED (get_widget (self, "main_paned"))));
	}
	// The listing ends through its callback, which drops its reference to the dialog.
	if (self->current_operation != nullptr)
		g_cancellable_cancel (self->current_operation->cancellable);

	GTK_WIDGET_CLASS (om_file_selector_dialog_parent_class)->unmap (widget);
}

static void
om_file_selector_dialog_class_init (OmFileSelectorDialogClass *klass)
{
	G_OBJECT_CLASS (klass)->finalize = om_file_selector_dialog_finalize;

	GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);
	widget_class->realize = om_file_selector_dialog_realize;
	widget_class->unrealize = om_file_selector_dialog_unrealize;
	widget_class->unmap = om_file_selector_dialog_unmap;
}

static void
connect_signals (OmFileSelectorDialog *self)
{
	g_signal_connect (get_widget (self, "is_selected_cellrenderertoggle"), "toggled",
			  G_CALLBACK (+[] (GtkCellRendererToggle *, char *path, OmFileSelectorDialog *self) {
		GtkListStore *store = get_list_store (self);
		GtkTreeIter iter;
		// A path that no longer matches a row is ignored.
		if (!gtk_tree_model_get_iter_from_string (GTK_TREE_MODEL (store), &iter, path))
			return;
		gboolean selected;
		gtk_tree_model_get (GTK_TREE_MODEL (store), &iter, FILE_LIST_COLUMN_IS_SELECTED, &selected, -1);
		// The renderer just reports the click; the tick changes because the store does.
		gtk_list_store_set (store, &iter, FILE_LIST_COLUMN_IS_SELECTED, !selected, -1);
		update_sensitivity (self);
	}), self);

	g_signal_connect (get_widget (self, "files_treeview"), "row-activated",
			  G_CALLBACK (+[] (GtkTreeView *tree_view, GtkTreePath *path, GtkTreeViewColumn *, OmFileSelectorDialog *self) {
		GtkTreeModel *model = gtk_tree_view_get_model (tree_view);
		GtkTreeIter iter;
		if (!gtk_tree_model_get_iter (model, &iter, path))
			return;
		gboolean is_folder;
		g_autoptr (GFile) file = nullptr;
		// The model returns a new reference to the file, released at the end of the handler.
		// Activating a row that is not a folder does nothing.
		gtk_tree_model_get (model, &iter, FILE_LIST_COLUMN_IS_FOLDER, &is_folder, FILE_LIST_COLUMN_FILE, &file, -1);
		if (is_folder)
			load_folder (self, file, nullptr);
	}), self);

	g_signal_connect (get_widget (self, "files_treeview"), "button-press-event",
			  G_CALLBACK (+[] (GtkWidget *, GdkEventButton *event, OmFileSelectorDialog *self) -> gboolean {
		// Other buttons and double clicks pass through, so that the tree view can select and
		// activate rows.
		if ((event->type != GDK_BUTTON_PRESS) || (event->button != 3))
			return FALSE;
		gtk_menu_popup_at_pointer (GTK_MENU (get_widget (self, "file_list_context_menu")), reinterpret_cast<GdkEvent *> (event));
		return TRUE;
	}), self);

	// Swapped, because go_to_typed_location takes the dialog as its first argument.
	g_signal_connect_swapped (get_widget (self, "location_entry"), "activate", G_CALLBACK (go_to_typed_location), self);
	g_signal_connect (self, "key-press-event", G_CALLBACK (key_press_cb), self);

	g_signal_connect (get_widget (self, "go_up_button"), "clicked",
			  G_CALLBACK (+[] (GtkButton *, OmFileSelectorDialog *self) {
		if (self->current_folder == nullptr)
			return;
		g_autoptr (GFile) parent = g_file_get_parent (self->current_folder);
		// A root has no parent, so the button has no effect there.
		if (parent != nullptr)
			load_folder (self, parent, nullptr);
	}), self);

	g_signal_connect (get_widget (self, "places_sidebar"), "open-location",
			  G_CALLBACK (+[] (GtkPlacesSidebar *, GFile *location, GtkPlacesOpenFlags, OmFileSelectorDialog *self) {
		load_folder (self, location, nullptr);
	}), self);

	g_signal_connect (get_widget (self, "select_all_menuitem"), "activate",
			  G_CALLBACK (+[] (GtkMenuItem *, OmFileSelectorDialog *self) {
		set_all_selected (self, TRUE);
	}), self);

	g_signal_connect (get_widget (self, "unselect_all_menuitem"), "activate",
			  G_CALLBACK (+[] (GtkMenuItem *, OmFileSelectorDialog *self) {
		set_all_selected (self, FALSE);
	}), self);

	g_signal_connect (get_widget (self, "show_hidden_files_menuitem"), "toggled",
			  G_CALLBACK (+[] (GtkCheckMenuItem *item, OmFileSelectorDialog *self) {
		self->show_hidden = gtk_check_menu_item_get_active (item);
		// With no folder on show the choice is just stored, and show_listing applies it to the
		// next listing.
		if (self->current_folder == nullptr)
			return;
		// The ticks are read first because load_folder empties the store. The list holds a
		// reference to each file, released once the new listing has taken its own.
		GList *selected = om_file_selector_dialog_get_selected_files (self);
		load_folder (self, self->current_folder, selected);
		_g_object_list_unref (selected);
	}), self);
}

static void
om_file_selector_dialog_init (OmFileSelectorDialog *self)
{
	// Comes first: every get_widget call below looks into this builder.
	self->builder = _gtk_builder_new_from_resource ("file-selector.ui");
	self->settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.FileSelector");
	self->show_hidden = (self->settings != nullptr) && g_settings_get_boolean (self->settings, "show-hidden");

	gtk_container_set_border_width (GTK_CONTAINER (self), 5);
	gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (self))), get_widget (self, "content"), TRUE, TRUE, 0);

	GtkTreeSortable *sortable = GTK_TREE_SORTABLE (get_list_store (self));
	// The column number serves both as sort id and as user data, which is how files_list_compare
	// knows what to compare.
	for (int column : { FILE_LIST_COLUMN_NAME, FILE_LIST_COLUMN_SIZE, FILE_LIST_COLUMN_MODIFIED })
		gtk_tree_sortable_set_sort_func (sortable, column, files_list_compare, GINT_TO_POINTER (column), nullptr);
	gtk_tree_sortable_set_sort_column_id (sortable, FILE_LIST_COLUMN_NAME, GTK_SORT_ASCENDING);

	GtkWidget *tree_view = get_widget (self, "files_treeview");
	gtk_menu_attach_to_widget (GTK_MENU (get_widget (self, "file_list_context_menu")), tree_view, nullptr);
	// Set before the signals are connected, so that the "toggled" handler does not run during
	// construction.
	gtk_check_menu_item_set_active (GTK_CHECK_MENU_ITEM (get_widget (self, "show_hidden_files_menuitem")), self->show_hidden);
	connect_signals (self);

	update_default_size (self);
	gtk_widget_grab_focus (tree_view);
}

/* -- Public -- */

GtkWidget *
om_file_selector_dialog_new (const char *title,
			     GtkWindow  *parent)
{
	// "use-header-bar" can be set at construction only, hence the property list instead of setter
	// calls.
	return GTK_WIDGET (g_object_new (OM_TYPE_FILE_SELECTOR_DIALOG,
					 "title", title,
					 "transient-for", parent,
					 "use-header-bar", _gtk_settings_get_dialogs_use_header (),
					 nullptr));
}

void
om_file_selector_dialog_set_extra_widget (OmFileSelectorDialog *self,
					  GtkWidget            *extra_widget)
{
	GtkContainer *container = GTK_CONTAINER (get_widget (self, "extra_widget_container"));

	// The container drops its reference here, so a caller that wants to use the old widget again
	// must hold one of its own. NULL leaves the container empty.
	if (self->extra_widget != nullptr)
		gtk_container_remove (container, self->extra_widget);
	self->extra_widget = extra_widget;
	if (extra_widget != nullptr)
		gtk_container_add (container, extra_widget);
}

GtkWidget *
om_file_selector_dialog_get_extra_widget (OmFileSelectorDialog *self)
{
	return self->extra_widget;
}

void
om_file_selector_dialog_set_current_folder (OmFileSelectorDialog *self,
					    GFile                *folder)
{
	g_return_if_fail (folder != nullptr);
	// Loading is asynchronous, so the current folder stays the previous one until the listing has
	// succeeded.
	load_folder (self, folder, nullptr);
}

GFile *
om_file_selector_dialog_get_current_folder (OmFileSelectorDialog *self)
{
	return static_cast<GFile *> (_g_object_ref (self->current_folder));
}

void
om_file_selector_dialog_set_selected_files (OmFileSelectorDialog *self,
					    GList                *files)
{
	if (files == nullptr)
		return;

	// The first file decides the folder. With /a/x and /b/y the dialog shows /a and ticks x; y
	// matches no row.
	g_autoptr (GFile) folder = g_file_get_parent (G_FILE (files->data));
	if (folder != nullptr)
		load_folder (self, folder, files);
}

// The caller owns the list and a reference to each file in it. The files come in the order in
// which the rows are sorted, and the result is NULL when nothing is ticked or a listing is still
// running.
GList *
om_file_selector_dialog_get_selected_files (OmFileSelectorDialog *self)
{
	GtkTreeModel *model = GTK_TREE_MODEL (get_list_store (self));
	GList *files = nullptr;
	GtkTreeIter iter;

	if (gtk_tree_model_get_iter_first (model, &iter)) {
		do {
			gboolean selected;
			GFile *file;
			gtk_tree_model_get (model, &iter, FILE_LIST_COLUMN_IS_SELECTED, &selected, FILE_LIST_COLUMN_FILE, &file, -1);
			// Reading the column gave a new reference: a ticked file passes it to the list, any
			// other must drop it here.
			if (selected)
				files = g_list_prepend (files, file);
			else
				g_object_unref (file);
		}
		while (gtk_tree_model_iter_next (model, &iter));
	}

	return g_list_reverse (files);
}
