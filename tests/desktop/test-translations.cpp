#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>
#include <glib/gi18n.h>
#include "window-test-support.h"

/* The program speaks German when asked to: its command-line help, and the
 * menus of its window, from the catalogues of the build tree. */

namespace {

using Strings = std::vector<std::string>;

void
collect_labels (GMenuModel *model, Strings &labels)
{
	for (int i = 0; i < g_menu_model_get_n_items (model); i++) {
		g_autofree char *label = nullptr;
		if (g_menu_model_get_item_attribute (model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label))
			labels.emplace_back (label);
		g_autoptr (GMenuLinkIter) links = g_menu_model_iterate_item_links (model, i);
		while (g_menu_link_iter_next (links)) {
			g_autoptr (GMenuModel) linked = g_menu_link_iter_get_value (links);
			collect_labels (linked, labels);
		}
	}
}

GtkWidget *
find_menu_button (GtkWidget *widget)
{
	if (GTK_IS_MENU_BUTTON (widget) && gtk_menu_button_get_menu_model (GTK_MENU_BUTTON (widget)) != nullptr)
		return widget;
	GtkWidget *found = nullptr;
	if (GTK_IS_CONTAINER (widget)) {
		g_autoptr (GList) children = gtk_container_get_children (GTK_CONTAINER (widget));
		for (GList *child = children; child != nullptr && found == nullptr; child = child->next)
			found = find_menu_button (GTK_WIDGET (child->data));
	}
	return found;
}

class GermanTest : public om_test::WindowFixture {
protected:
	static void
	SetUpTestSuite ()
	{
		const char *locale_dir = g_getenv ("OMBRIX_LOCALEDIR");
		ASSERT_NE (locale_dir, nullptr) << "OMBRIX_LOCALEDIR is not set";
		g_setenv ("LANGUAGE", "de", TRUE);
		setlocale (LC_ALL, "");
		bindtextdomain (GETTEXT_PACKAGE, locale_dir);
		bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");
		textdomain (GETTEXT_PACKAGE);
		set_up_window_suite ("org.tenvo.Ombrix.GermanTest");
	}

	static void
	TearDownTestSuite ()
	{
		tear_down_window_suite ();
	}
};

TEST_F (GermanTest, HelpIsGerman)
{
	const auto result = om_test::run_program ({ g_getenv ("OMBRIX_PROGRAM"), "--help" });
	EXPECT_EQ (result.exit_status, 0) << result.err;
	EXPECT_NE (result.out.find ("Version anzeigen"), std::string::npos) << result.out;
	EXPECT_NE (result.out.find ("Dateien zum angegebenen Archiv hinzufügen und das Programm beenden"), std::string::npos) << result.out;
	EXPECT_EQ (result.out.find ("Show version"), std::string::npos) << result.out;
}

TEST_F (GermanTest, WindowMenuIsGerman)
{
	OmWindow *window = new_window ();
	GtkWidget *titlebar = gtk_window_get_titlebar (GTK_WINDOW (window));
	GtkWidget *button = find_menu_button (titlebar != nullptr ? titlebar : GTK_WIDGET (window));
	if (button == nullptr)
		button = find_menu_button (GTK_WIDGET (window));
	ASSERT_NE (button, nullptr) << "the window has a menu button";

	Strings labels;
	collect_labels (gtk_menu_button_get_menu_model (GTK_MENU_BUTTON (button)), labels);
	EXPECT_NE (std::find (labels.begin (), labels.end (), "_Neues Archiv…"), labels.end ())
		<< "labels: " << testing::PrintToString (labels);
	EXPECT_EQ (std::find (labels.begin (), labels.end (), "_New Archive…"), labels.end ());
}

} // namespace
