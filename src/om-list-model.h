/* The model of the main window's entry list: the entries of the folder on
 * show, in the order of one of the window's sort methods.  It keeps one
 * pointer per row and formats a row's columns only when they are asked for,
 * so that a folder of a million entries costs the view nothing it does not
 * draw.  Its rows can be dragged several at a time. */
#pragma once

#include <gtk/gtk.h>
#include "file-data.h"
#include "lumo-icon-cache.h"

G_BEGIN_DECLS

#define OM_TYPE_LIST_MODEL (om_list_model_get_type ())

G_DECLARE_FINAL_TYPE (OmListModel, om_list_model, OM, LIST_MODEL, GObject)

/* The sort column ids are the window's sort methods (OmWindowSortMethod);
 * the model sorts with its own comparisons and takes no sort functions. */
OmListModel * om_list_model_new            (void);

/* Replaces every row by the entries (FileData *) that have a list name, in
 * the current sort order.  The entries belong to the archive and must
 * outlive the rows.  location is the folder on show, which implied folder
 * rows give as their location.  Rows are announced to the model's views
 * one by one: a view that should not follow a large change is detached
 * from the model first. */
void          om_list_model_set_entries    (OmListModel   *self,
                                            GPtrArray     *entries,
                                            const char    *location);
void          om_list_model_clear          (OmListModel   *self);
int           om_list_model_get_n_rows     (OmListModel   *self);
FileData *    om_list_model_get_entry      (OmListModel   *self,
                                            int            row);
/* Icons come from cache (not owned); none without one. */
void          om_list_model_set_icon_cache (OmListModel   *self,
                                            LumoIconCache *cache);

G_END_DECLS
