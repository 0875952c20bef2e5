/*
 * Draws a horizontal box with toolbar styling and a background and frame of its own. The init
 * function gives each bar its style classes and a small style sheet, and the draw function reads
 * them back through the widget's style context, painting the bar first and the children on top.
 */
#include "om-location-bar.h"

struct _OmLocationBar {
	GtkBox __parent;
};

G_DEFINE_TYPE (OmLocationBar, om_location_bar, GTK_TYPE_BOX)

static gboolean
om_location_bar_draw (GtkWidget *widget,
		      cairo_t   *cr)
{
	GtkStyleContext *style_context = gtk_widget_get_style_context (widget);
	const guint border_width = gtk_container_get_border_width (GTK_CONTAINER (widget));
	// The border stays outside the frame on both sides: 200 allocated pixels with a border width
	// of 5 leave 190, starting at 5.
	const double width = gtk_widget_get_allocated_width (widget) - 2.0 * border_width;
	const double height = gtk_widget_get_allocated_height (widget) - 2.0 * border_width;

	gtk_render_background (style_context, cr, border_width, border_width, width, height);
	gtk_render_frame (style_context, cr, border_width, border_width, width, height);

	return GTK_WIDGET_CLASS (om_location_bar_parent_class)->draw (widget, cr);
}

static void
om_location_bar_class_init (OmLocationBarClass *klass)
{
	GTK_WIDGET_CLASS (klass)->draw = om_location_bar_draw;
}

static void
om_location_bar_init (OmLocationBar *self)
{
	gtk_orientable_set_orientation (GTK_ORIENTABLE (self), GTK_ORIENTATION_HORIZONTAL);
	gtk_box_set_spacing (GTK_BOX (self), 6);

	GtkStyleContext *style_context = gtk_widget_get_style_context (GTK_WIDGET (self));
	gtk_style_context_add_class (style_context, GTK_STYLE_CLASS_TOOLBAR);
	gtk_style_context_add_class (style_context, GTK_STYLE_CLASS_PRIMARY_TOOLBAR);
	// The selector in the style sheet below matches this class, so the two names must change
	// together.
	gtk_style_context_add_class (style_context, "location-bar");

	/* The bar's own style, gone with it: one added to the screen for every
	 * bar would stay for the life of the process. */
	g_autoptr (GtkCssProvider) css_provider = gtk_css_provider_new ();
	gtk_css_provider_load_from_data (css_provider, ".location-bar {\n\tborder-width: 0 0 1px 0;\n}", -1, nullptr);
	// The context takes its own reference, so the provider survives the release of the local one.
	gtk_style_context_add_provider (style_context, GTK_STYLE_PROVIDER (css_provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget *
om_location_bar_new (void)
{
	return GTK_WIDGET (g_object_new (OM_TYPE_LOCATION_BAR, nullptr));
}
