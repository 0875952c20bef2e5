/* The model of the main window's entry list: a list store whose rows can be
 * dragged several at a time. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define OM_TYPE_LIST_MODEL (om_list_model_get_type ())

G_DECLARE_FINAL_TYPE (OmListModel, om_list_model, OM, LIST_MODEL, GtkListStore)

/* n_columns column types follow. */
GtkListStore * om_list_model_new (int n_columns,
                                  ...);

G_END_DECLS
