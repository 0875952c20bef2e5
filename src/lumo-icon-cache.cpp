/*
 * Draws icons as pixbufs of one size and keeps them in a hash table, so that a repeated request
 * costs a lookup. A miss is drawn from the theme, or from the fallback icon if that fails, and
 * then stored.
 */
#include "lumo-icon-cache.h"

#include "gtk-utils.h"

LumoIconCache *
lumo_icon_cache_new (GtkIconTheme *icon_theme,
		     int           icon_size)
{
	g_return_val_if_fail (icon_theme != nullptr, nullptr);

	LumoIconCache *icon_cache = g_new0 (LumoIconCache, 1);
	icon_cache->icon_theme = icon_theme;
	icon_cache->icon_size = icon_size;
	// Keys are compared by content, so two GIcon objects for the same icon share an entry. The
	// table owns a reference to both key and value.
	icon_cache->cache = g_hash_table_new_full (g_icon_hash,
						   reinterpret_cast<GEqualFunc> (g_icon_equal),
						   g_object_unref,
						   g_object_unref);

	return icon_cache;
}

LumoIconCache *
lumo_icon_cache_new_for_widget (GtkWidget   *widget,
				GtkIconSize  icon_size)
{
	g_return_val_if_fail (widget != nullptr, nullptr);

	return lumo_icon_cache_new (gtk_icon_theme_get_for_screen (gtk_widget_get_screen (widget)),
				    _gtk_widget_lookup_for_size (widget, icon_size));
}

void
lumo_icon_cache_set_fallback (LumoIconCache *icon_cache,
			      GIcon         *icon)
{
	// Pixbufs already cached keep an earlier fallback's drawing until lumo_icon_cache_clear is
	// called.
	g_set_object (&icon_cache->fallback_icon, icon);
}

GdkPixbuf *
lumo_icon_cache_get_pixbuf (LumoIconCache *icon_cache,
			    GIcon         *icon)
{
	// A NULL icon bypasses the table and gets the fallback, drawn anew on each call.
	if (icon != nullptr) {
		auto cached = static_cast<GdkPixbuf *> (g_hash_table_lookup (icon_cache->cache, icon));
		if (cached != nullptr)
			return GDK_PIXBUF (g_object_ref (cached));
	}

	GdkPixbuf *pixbuf = nullptr;
	if (icon != nullptr)
		pixbuf = _g_icon_get_pixbuf (icon, icon_cache->icon_size, icon_cache->icon_theme);
	if ((pixbuf == nullptr) && (icon_cache->fallback_icon != nullptr))
		pixbuf = _g_icon_get_pixbuf (icon_cache->fallback_icon, icon_cache->icon_size, icon_cache->icon_theme);

	/* Stored under the requested icon, even when the fallback drew it. */
	if ((pixbuf != nullptr) && (icon != nullptr))
		g_hash_table_insert (icon_cache->cache, g_object_ref (icon), g_object_ref (pixbuf));

	// The caller gets the reference made by the drawing; the table has its own. A failure is not
	// stored, so the next call tries again.
	return pixbuf;
}

void
lumo_icon_cache_clear (LumoIconCache *icon_cache)
{
	g_hash_table_remove_all (icon_cache->cache);
}

void
lumo_icon_cache_free (LumoIconCache *icon_cache)
{
	if (icon_cache == nullptr)
		return;
	g_hash_table_unref (icon_cache->cache);
	g_clear_object (&icon_cache->fallback_icon);
	g_free (icon_cache);
}
