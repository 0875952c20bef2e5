/* Dragging several rows of a tree view at once.  The view's model implements
 * ZebTreeMultiDragSource; the view gets the press, release and motion
 * handling from zeb_tree_multi_drag_add_drag_support. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define ZEB_TYPE_TREE_MULTI_DRAG_SOURCE (zeb_tree_multi_drag_source_get_type ())

G_DECLARE_INTERFACE (ZebTreeMultiDragSource, zeb_tree_multi_drag_source, ZEB, TREE_MULTI_DRAG_SOURCE, GtkTreeModel)

/* path_list: GtkTreeRowReference items, in selection order. */
struct _ZebTreeMultiDragSourceInterface {
	GTypeInterface g_iface;

	gboolean (*row_draggable)    (ZebTreeMultiDragSource *drag_source,
	                              GList                  *path_list);
	gboolean (*drag_data_get)    (ZebTreeMultiDragSource *drag_source,
	                              GdkDragContext         *context,
	                              GtkSelectionData       *selection_data,
	                              GList                  *path_list);
	gboolean (*drag_data_delete) (ZebTreeMultiDragSource *drag_source,
	                              GList                  *path_list);
};

gboolean          zeb_tree_multi_drag_source_row_draggable    (ZebTreeMultiDragSource *drag_source,
                                                               GList                  *path_list);
gboolean          zeb_tree_multi_drag_source_drag_data_get    (ZebTreeMultiDragSource *drag_source,
                                                               GdkDragContext         *context,
                                                               GtkSelectionData       *selection_data,
                                                               GList                  *path_list);
gboolean          zeb_tree_multi_drag_source_drag_data_delete (ZebTreeMultiDragSource *drag_source,
                                                               GList                  *path_list);

void              zeb_tree_multi_drag_add_drag_support        (GtkTreeView            *tree_view);
/* The drag image of the row at path, stacked up to three times, 5 pixels
 * apart, when n_rows are dragged; NULL when the view cannot draw the row. */
cairo_surface_t * zeb_tree_multi_drag_create_row_icon         (GtkTreeView            *tree_view,
                                                               GtkTreePath            *path,
                                                               int                     n_rows);

G_END_DECLS
