/*
 * Lets a tree view drag all its selected rows at once by handling button presses before the view's
 * own class handler. A press on a selected row is recorded in data attached to the view, and held
 * back if acting on it would reduce the selection. Moving past the drag threshold then drops the
 * held presses, asks the model for permission and ties the row references to a new drag context;
 * releasing the button first replays the presses to the view instead. When the data is requested,
 * the references are taken from that context and handed to the model.
 */
#include "zebtreemultidnd.h"

#include <cmath>

G_DEFINE_INTERFACE (ZebTreeMultiDragSource, zeb_tree_multi_drag_source, GTK_TYPE_TREE_MODEL)

static void
zeb_tree_multi_drag_source_default_init (ZebTreeMultiDragSourceInterface *)
{
}

namespace {

constexpr char DRAG_STATE_KEY[] = "ZebTreeMultiDndString";
// Set on the drag context, not on the view, so the rows belong to one drag and are freed with it.
constexpr char PATH_LIST_KEY[] = "zeb-tree-view-multi-source-row";
constexpr int ICON_STACK_MAX = 3;
constexpr int ICON_STACK_OFFSET = 5;

// The last number of each entry reaches drag_data_get_cb as its info argument, which is ignored
// there; a source can tell the targets apart by the selection data it receives.
const GtkTargetEntry drag_targets[] = {
	{ const_cast<char *> ("XdndDirectSave0"), 0, 0 },
	{ const_cast<char *> ("XdndOmbrix0"), 0, 1 },
};

/* Per view, created at the first press. */
struct DragState {
	// Kept because the drag begins in a motion event, which does not say which button started it.
	guint     pressed_button;
	int       x;                      /* press position, bin window coordinates */
	int       y;
	// Zero while not connected; connected only while a press is pending.
	gulong    motion_notify_handler;
	// Zero until the first armed press, then connected for good, because data is requested after
	// the drag check is over.
	gulong    drag_data_get_handler;
	// Owned. The addresses matter as well: button_press_event_cb knows a replayed press by finding
	// its pointer here.
	GSList   *event_list;             /* copies of held-back presses */
	gboolean  pending_event;          /* a press on a selected row: drag or click? */
	// Cleared before a press is handled, so a release that arrives during the handling can be
	// noticed.
	gboolean  button_released;
};

void
drag_state_free (gpointer data)
{
	auto state = static_cast<DragState *> (data);
	g_slist_free_full (state->event_list, reinterpret_cast<GDestroyNotify> (gdk_event_free));
	g_free (state);
}

DragState *
get_drag_state (GtkWidget *widget)
{
	return static_cast<DragState *> (g_object_get_data (G_OBJECT (widget), DRAG_STATE_KEY));
}

void
path_list_free (gpointer data)
{
	g_list_free_full (static_cast<GList *> (data), reinterpret_cast<GDestroyNotify> (gtk_tree_row_reference_free));
}

// Returns the view to its idle state, on release as well as at the start of a drag. It frees the
// held presses, so a replay has to be finished before this is called. The press position and
// button stay, because the drag is set up from them afterwards.
void
stop_drag_check (GtkWidget *widget,
		 DragState *state)
{
	g_slist_free_full (state->event_list, reinterpret_cast<GDestroyNotify> (gdk_event_free));
	state->event_list = nullptr;
	state->pending_event = FALSE;
	if (state->motion_notify_handler != 0) {
		g_signal_handler_disconnect (widget, state->motion_notify_handler);
		state->motion_notify_handler = 0;
	}
}

/* The clip extents rounded outward; empty when they do not fit in int. */
GdkRectangle
surface_extents (cairo_surface_t *surface)
{
	cairo_t *cr = cairo_create (surface);
	double x1, y1, x2, y2;
	cairo_clip_extents (cr, &x1, &y1, &x2, &y2);
	cairo_destroy (cr);

	// Rounding comes before the subtraction so that partly covered pixels count: a span from 0.4
	// to 10.2 becomes start 0 and width 11. From here on x2 and y2 hold the width and height.
	x1 = std::floor (x1);
	y1 = std::floor (y1);
	x2 = std::ceil (x2) - x1;
	y2 = std::ceil (y2) - y1;
	// Checked while still double, since converting a value outside the range of int is undefined.
	if ((x1 < G_MININT) || (x1 > G_MAXINT) || (y1 < G_MININT) || (y1 > G_MAXINT)
	    || (x2 > G_MAXINT) || (y2 > G_MAXINT))
		return GdkRectangle { 0, 0, 0, 0 };

	return GdkRectangle { (int) x1, (int) y1, (int) x2, (int) y2 };
}

/* Row references of the selected rows, in view order. */
GList *
get_selected_rows (GtkTreeView *tree_view)
{
	GtkTreeModel *model;
	// Paths are only positions and go stale when rows are inserted or removed. The row references
	// made from them follow their rows, so the list stays usable while the drag lasts.
	GList *paths = gtk_tree_selection_get_selected_rows (gtk_tree_view_get_selection (tree_view), &model);
	GList *path_list = nullptr;
	for (GList *scan = paths; scan != nullptr; scan = scan->next)
		path_list = g_list_prepend (path_list, gtk_tree_row_reference_new (model, static_cast<GtkTreePath *> (scan->data)));
	g_list_free_full (paths, reinterpret_cast<GDestroyNotify> (gtk_tree_path_free));

	// Prepending and reversing once avoids walking the list for each append.
	return g_list_reverse (path_list);
}

void
set_drag_icon (GtkTreeView    *tree_view,
	       GdkDragContext *context,
	       DragState      *state,
	       int             n_rows)
{
	g_autoptr (GtkTreePath) path = nullptr;
	int cell_y;
	cairo_surface_t *icon = nullptr;
	// cell_y is the press height within the row, which becomes the vertical hot spot below.
	if (gtk_tree_view_get_path_at_pos (tree_view, state->x, state->y, &path, nullptr, nullptr, &cell_y))
		icon = zeb_tree_multi_drag_create_row_icon (tree_view, path, n_rows);
	if (icon == nullptr) {
		gtk_drag_set_icon_default (context);
		return;
	}

	/* The hot spot is the press point inside the row image, whose first
	 * column starts at the left edge of the bin window; the + 1 is for the
	 * image's border. */
	double scale_x, scale_y;
	cairo_surface_get_device_scale (icon, &scale_x, &scale_y);
	// Device offsets are in device pixels, hence the scale factors. At scale 2, a press at x = 30
	// gives -(30 + 1) * 2 = -62.
	cairo_surface_set_device_offset (icon, -(state->x + 1) * scale_x, -(cell_y + 1) * scale_y);
	gtk_drag_set_icon_surface (context, icon);
	// Releases the reference that came from creating the icon.
	cairo_surface_destroy (icon);
}

gboolean
motion_notify_event_cb (GtkWidget      *widget,
			GdkEventMotion *event,
			gpointer)
{
	DragState *state = get_drag_state (widget);
	if ((state == nullptr) || !state->pending_event)
		return FALSE;

	// Returning TRUE keeps the movement from the view, which could otherwise act on it while the
	// press is still undecided.
	if (!gtk_drag_check_threshold (widget, state->x, state->y, (int) event->x, (int) event->y))
		return TRUE;

	// Done before the checks below, so a refused drag also ends the gesture: the held presses are
	// gone, and the later release replays nothing.
	stop_drag_check (widget, state);

	GtkTreeView *tree_view = GTK_TREE_VIEW (widget);
	GList *path_list = get_selected_rows (tree_view);
	if (path_list == nullptr)
		return TRUE;

	GtkTreeModel *model = gtk_tree_view_get_model (tree_view);
	// A model without the interface simply cannot be dragged from. On this and the following early
	// return the list still belongs to this function and has to be freed here.
	if (!ZEB_IS_TREE_MULTI_DRAG_SOURCE (model)
	    || !zeb_tree_multi_drag_source_row_draggable (ZEB_TREE_MULTI_DRAG_SOURCE (model), path_list))
	{
		path_list_free (path_list);
		return TRUE;
	}

	g_autoptr (GtkTargetList) targets = gtk_target_list_new (drag_targets, G_N_ELEMENTS (drag_targets));
	int x, y;
	// The press was recorded in bin window coordinates, but the drag start is expected in widget
	// coordinates; the two differ, for instance, by the height of visible column headers.
	gtk_tree_view_convert_bin_window_to_widget_coords (tree_view, state->x, state->y, &x, &y);
	GdkDragContext *context = gtk_drag_begin_with_coordinates (widget,
								   targets,
								   GDK_ACTION_COPY,
								   (int) state->pressed_button,
								   reinterpret_cast<GdkEvent *> (event),
								   x, y);
	if (context == nullptr) {
		path_list_free (path_list);
		return TRUE;
	}

	const int n_rows = (int) g_list_length (path_list);
	// The context owns the list from here on, and path_list_free runs when the context is
	// destroyed.
	g_object_set_data_full (G_OBJECT (context), PATH_LIST_KEY, path_list, path_list_free);
	set_drag_icon (tree_view, context, state, n_rows);

	return TRUE;
}

void
drag_data_get_cb (GtkWidget        *widget,
		  GdkDragContext   *context,
		  GtkSelectionData *selection_data,
		  guint             ,
		  guint             ,
		  gpointer)
{
	GtkTreeModel *model = gtk_tree_view_get_model (GTK_TREE_VIEW (widget));
	if (!ZEB_IS_TREE_MULTI_DRAG_SOURCE (model))
		return;

	// Borrowed from the context and not freed here. Null when the drag was not started by
	// motion_notify_event_cb.
	auto path_list = static_cast<GList *> (g_object_get_data (G_OBJECT (context), PATH_LIST_KEY));
	if (path_list == nullptr)
		return;

	zeb_tree_multi_drag_source_drag_data_get (ZEB_TREE_MULTI_DRAG_SOURCE (model), context, selection_data, path_list);
}

gboolean
button_press_event_cb (GtkWidget      *widget,
		       GdkEventButton *event,
		       gpointer)
{
	GtkTreeView *tree_view = GTK_TREE_VIEW (widget);

	// Presses in other windows of the view, such as the column headers, have coordinates that do
	// not fit the rows. Button 3 is left to the normal handling.
	if ((event->window != gtk_tree_view_get_bin_window (tree_view)) || (event->button == 3))
		return FALSE;

	DragState *state = get_drag_state (widget);
	if (state == nullptr) {
		state = g_new0 (DragState, 1);
		g_object_set_data_full (G_OBJECT (widget), DRAG_STATE_KEY, state, drag_state_free);
	}

	/* A held-back press being replayed goes to the view. */
	if (g_slist_find (state->event_list, event) != nullptr)
		return FALSE;

	// Further presses during an undecided one are queued behind it, so that the view gets them in
	// their original order. This includes the double-press event that follows the second press of
	// a double click.
	if (state->pending_event) {
		state->event_list = g_slist_append (state->event_list, gdk_event_copy (reinterpret_cast<GdkEvent *> (event)));
		return TRUE;
	}

	if ((event->type == GDK_2BUTTON_PRESS) || (event->type == GDK_3BUTTON_PRESS))
		return FALSE;

	g_autoptr (GtkTreePath) path = nullptr;
	if (!gtk_tree_view_get_path_at_pos (tree_view, (int) event->x, (int) event->y, &path, nullptr, nullptr, nullptr))
		return FALSE;

	/* A plain press on a selected row would select that row alone: wait
	 * for the release to tell a click from the start of a drag. */
	GtkTreeSelection *selection = gtk_tree_view_get_selection (tree_view);
	// With Shift or Control held, the press is meant to alter the selection, so it takes effect at
	// once. A row not yet selected must be selected first to be part of the drag.
	const gboolean handle_now = ((event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK)) != 0)
				    || !gtk_tree_selection_path_is_selected (selection, path)
				    || (event->button != 1);
	state->button_released = FALSE;
	// Calling the class handler directly updates the selection before it is examined below;
	// returning FALSE would run it only after this function.
	if (handle_now)
		GTK_WIDGET_GET_CLASS (widget)->button_press_event (widget, event);

	// Checked again because the handler may have changed the answer: a Control press on a selected
	// row can deselect it, and then no drag is prepared.
	if (gtk_tree_selection_path_is_selected (selection, path) && !state->button_released) {
		state->pressed_button = event->button;
		state->x = (int) event->x;
		state->y = (int) event->y;
		state->pending_event = TRUE;
		if (!handle_now)
			state->event_list = g_slist_append (state->event_list, gdk_event_copy (reinterpret_cast<GdkEvent *> (event)));
		// The zero checks prevent a second connection, which would run the callback twice per
		// event.
		if (state->motion_notify_handler == 0)
			state->motion_notify_handler = g_signal_connect (widget, "motion-notify-event", G_CALLBACK (motion_notify_event_cb), nullptr);
		if (state->drag_data_get_handler == 0)
			state->drag_data_get_handler = g_signal_connect (widget, "drag-data-get", G_CALLBACK (drag_data_get_cb), nullptr);
	}

	// TRUE in both cases: the press has either been handled above already, or must not reach the
	// view before the release.
	return TRUE;
}

gboolean
button_release_event_cb (GtkWidget      *widget,
			 GdkEventButton *,
			 gpointer)
{
	DragState *state = get_drag_state (widget);
	if (state == nullptr)
		return FALSE;

	// Set before the replay, and read by button_press_event_cb if this runs while a press is still
	// being handled there.
	state->button_released = TRUE;
	/* A click without movement: let the view see the presses it missed. */
	for (GSList *scan = state->event_list; scan != nullptr; scan = scan->next)
		gtk_propagate_event (widget, static_cast<GdkEvent *> (scan->data));
	// Must follow the loop, as the replayed events are recognised by their presence in the list.
	// The FALSE below then lets the view handle the release after the presses.
	stop_drag_check (widget, state);

	return FALSE;
}

} // namespace

gboolean
zeb_tree_multi_drag_source_row_draggable (ZebTreeMultiDragSource *drag_source,
					  GList                  *path_list)
{
	g_return_val_if_fail (ZEB_IS_TREE_MULTI_DRAG_SOURCE (drag_source), FALSE);
	g_return_val_if_fail (path_list != nullptr, FALSE);

	/* A source that cannot tell refuses every drag. */
	auto iface = ZEB_TREE_MULTI_DRAG_SOURCE_GET_IFACE (drag_source);
	if (iface->row_draggable == nullptr)
		return FALSE;

	return iface->row_draggable (drag_source, path_list);
}

// Unlike row_draggable, this method is mandatory: a source that lacks it causes a logged critical
// and FALSE, not a quiet refusal.
gboolean
zeb_tree_multi_drag_source_drag_data_get (ZebTreeMultiDragSource *drag_source,
					  GdkDragContext         *context,
					  GtkSelectionData       *selection_data,
					  GList                  *path_list)
{
	g_return_val_if_fail (ZEB_IS_TREE_MULTI_DRAG_SOURCE (drag_source), FALSE);
	g_return_val_if_fail (ZEB_TREE_MULTI_DRAG_SOURCE_GET_IFACE (drag_source)->drag_data_get != nullptr, FALSE);
	g_return_val_if_fail (path_list != nullptr, FALSE);
	g_return_val_if_fail (selection_data != nullptr, FALSE);

	return ZEB_TREE_MULTI_DRAG_SOURCE_GET_IFACE (drag_source)->drag_data_get (drag_source, context, selection_data, path_list);
}

gboolean
zeb_tree_multi_drag_source_drag_data_delete (ZebTreeMultiDragSource *drag_source,
					     GList                  *path_list)
{
	g_return_val_if_fail (ZEB_IS_TREE_MULTI_DRAG_SOURCE (drag_source), FALSE);
	g_return_val_if_fail (ZEB_TREE_MULTI_DRAG_SOURCE_GET_IFACE (drag_source)->drag_data_delete != nullptr, FALSE);
	g_return_val_if_fail (path_list != nullptr, FALSE);

	return ZEB_TREE_MULTI_DRAG_SOURCE_GET_IFACE (drag_source)->drag_data_delete (drag_source, path_list);
}

// Call it once per view, because a second call would connect both handlers again. The callbacks
// run before the class handlers, which lets them withhold a press by returning TRUE.
void
zeb_tree_multi_drag_add_drag_support (GtkTreeView *tree_view)
{
	g_return_if_fail (GTK_IS_TREE_VIEW (tree_view));

	g_signal_connect (tree_view, "button-press-event", G_CALLBACK (button_press_event_cb), nullptr);
	g_signal_connect (tree_view, "button-release-event", G_CALLBACK (button_release_event_cb), nullptr);
}

// The caller owns the returned surface and must destroy it.
cairo_surface_t *
zeb_tree_multi_drag_create_row_icon (GtkTreeView *tree_view,
				     GtkTreePath *path,
				     int          n_rows)
{
	g_return_val_if_fail (GTK_IS_TREE_VIEW (tree_view), nullptr);
	g_return_val_if_fail (path != nullptr, nullptr);

	cairo_surface_t *row_icon = gtk_tree_view_create_row_drag_icon (tree_view, path);
	if (row_icon == nullptr)
		return nullptr;

	const int copies = CLAMP (n_rows, 1, ICON_STACK_MAX);
	const GdkRectangle extents = surface_extents (row_icon);
	// A single row, or an image whose extents are empty or too large, is returned without
	// stacking.
	if ((copies == 1) || (extents.width == 0) || (extents.height == 0))
		return row_icon;

	// Each copy behind the front one adds 5 pixels: three copies of a 100 by 20 image need 110 by
	// 30.
	const int shift = ICON_STACK_OFFSET * (copies - 1);
	cairo_surface_t *icon = cairo_surface_create_similar (row_icon,
							      CAIRO_CONTENT_COLOR_ALPHA,
							      extents.width + shift,
							      extents.height + shift);
	cairo_t *cr = cairo_create (icon);
	// Painted from back to front, so the front copy lands at 0, 0 and on top. The hot spot
	// computed for a single row therefore fits the stack too. Subtracting the extents' origin
	// moves an image that does not start at 0, 0 into place.
	for (int i = copies - 1; i >= 0; i--) {
		cairo_set_source_surface (cr, row_icon, ICON_STACK_OFFSET * i - extents.x, ICON_STACK_OFFSET * i - extents.y);
		cairo_paint (cr);
	}
	cairo_destroy (cr);
	cairo_surface_destroy (row_icon);

	return icon;
}
