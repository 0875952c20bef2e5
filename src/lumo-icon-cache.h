/* Pixbufs of icons at one size, looked up once in an icon theme. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct {
	GtkIconTheme *icon_theme;     /* not referenced */
	int           icon_size;      /* pixels */
	GHashTable   *cache;          /* GIcon -> GdkPixbuf, both referenced */
	GIcon        *fallback_icon;  /* referenced, may be NULL */
} LumoIconCache;

LumoIconCache * lumo_icon_cache_new            (GtkIconTheme  *icon_theme,
                                                int            icon_size);
LumoIconCache * lumo_icon_cache_new_for_widget (GtkWidget     *widget,
                                                GtkIconSize    icon_size);
void            lumo_icon_cache_set_fallback   (LumoIconCache *icon_cache,
                                                GIcon         *icon);
/* A new reference, or NULL. */
GdkPixbuf *     lumo_icon_cache_get_pixbuf     (LumoIconCache *icon_cache,
                                                GIcon         *icon);
void            lumo_icon_cache_clear          (LumoIconCache *icon_cache);
void            lumo_icon_cache_free           (LumoIconCache *icon_cache);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (LumoIconCache, lumo_icon_cache_free)

G_END_DECLS
