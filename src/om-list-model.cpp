#include "om-list-model.h"

#include <vector>
#include "om-window.h"
#include "zebtreemultidnd.h"

struct _OmListModel {
	GtkListStore __parent;
};

static void om_list_model_multi_drag_source_init (ZebTreeMultiDragSourceInterface *iface);

G_DEFINE_TYPE_WITH_CODE (OmListModel, om_list_model, GTK_TYPE_LIST_STORE,
			 G_IMPLEMENT_INTERFACE (ZEB_TYPE_TREE_MULTI_DRAG_SOURCE, om_list_model_multi_drag_source_init))

static gboolean
om_list_model_multi_row_draggable (ZebTreeMultiDragSource *drag_source,
				   GList                  *path_list)
{
	g_return_val_if_fail (g_object_get_data (G_OBJECT (drag_source), "OmWindow") != nullptr, FALSE);

	GtkTreeModel *model = GTK_TREE_MODEL (drag_source);
	for (GList *scan = path_list; scan != nullptr; scan = scan->next) {
		g_autoptr (GtkTreePath) path = gtk_tree_row_reference_get_path (static_cast<GtkTreeRowReference *> (scan->data));
		GtkTreeIter iter;
		if (path == nullptr || !gtk_tree_model_get_iter (model, &iter, path))
			continue;
		FileData *fdata = nullptr;
		gtk_tree_model_get (model, &iter, COLUMN_FILE_DATA, &fdata, -1);
		if (fdata != nullptr)
			return TRUE;
	}
	return FALSE;
}

static gboolean
om_list_model_multi_drag_data_get (ZebTreeMultiDragSource *drag_source,
				   GdkDragContext         *context,
				   GtkSelectionData       *selection_data,
				   GList                  *path_list)
{
	auto window = static_cast<OmWindow *> (g_object_get_data (G_OBJECT (drag_source), "OmWindow"));
	g_return_val_if_fail (window != nullptr, FALSE);
	return om_window_file_list_drag_data_get (window, context, selection_data, path_list);
}

static gboolean
om_list_model_multi_drag_data_delete (ZebTreeMultiDragSource *,
				      GList                  *)
{
	return TRUE;
}

static void
om_list_model_multi_drag_source_init (ZebTreeMultiDragSourceInterface *iface)
{
	iface->row_draggable = om_list_model_multi_row_draggable;
	iface->drag_data_get = om_list_model_multi_drag_data_get;
	iface->drag_data_delete = om_list_model_multi_drag_data_delete;
}

static void
om_list_model_class_init (OmListModelClass *)
{
}

static void
om_list_model_init (OmListModel *)
{
}

GtkListStore *
om_list_model_new (int n_columns,
		   ...)
{
	g_return_val_if_fail (n_columns > 0, nullptr);

	std::vector<GType> types (n_columns);
	va_list args;
	va_start (args, n_columns);
	for (auto &type : types)
		type = va_arg (args, GType);
	va_end (args);

	GtkListStore *store = GTK_LIST_STORE (g_object_new (OM_TYPE_LIST_MODEL, nullptr));
	gtk_list_store_set_column_types (store, n_columns, types.data ());
	return store;
}
