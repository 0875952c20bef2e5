/* The bar above the entry list holding the navigation buttons and the
 * location entry. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define OM_TYPE_LOCATION_BAR (om_location_bar_get_type ())

G_DECLARE_FINAL_TYPE (OmLocationBar, om_location_bar, OM, LOCATION_BAR, GtkBox)

GtkWidget * om_location_bar_new (void);

G_END_DECLS
