/*
 * Exercises the list model through the interfaces GTK itself uses: tree model, sortable, selection
 * and row reference. A Folder builds and owns the entries, om_list_model_set_entries hands them to
 * the model with a location, and the tests read rows back as entry pointers or as formatted text.
 * Pointers are compared across sorting because an entry's row number changes while its address
 * does not. One test sorts 100001 rows with a view attached, the other checks the columns of one
 * file and one implied folder. Both run only after the fixture has initialized GTK, which needs a
 * display.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>
#include <gtk/gtk.h>
#include "file-data.h"
#include "glib-utils.h"
#include "om-list-model.h"
#include "om-window.h"
#include "test-support.h"

namespace {

/* The entries of one folder, as the window names them for the list. */
class Folder {
public:
	// The array owns its entries: dropping its last reference runs file_data_free on them, so a
	// pointer returned by add must not be used after that.
	Folder () : entries (g_ptr_array_new_with_free_func ((GDestroyNotify) file_data_free)) {}
	~Folder () { g_ptr_array_unref (entries); }

	// A trailing slash decides what the entry is: "docs/deeper/" passes TRUE to
	// file_data_set_path, "docs/note.txt" passes FALSE. The returned entry stays owned by the
	// array; tests use it to fill in further fields before the model gets the entries.
	FileData *
	add (const std::string &path, goffset size, time_t modified, const char *content_type)
	{
		FileData *fdata = file_data_new ();
		file_data_set_path (fdata, path.c_str (), g_str_has_suffix (path.c_str (), "/"));
		fdata->size = size;
		fdata->modified = modified;
		fdata->content_type = g_strdup (content_type);
		file_data_set_list_name (fdata, fdata->name);
		g_ptr_array_add (entries, fdata);
		return fdata;
	}

	GPtrArray *entries;
};

std::vector<FileData *>
rows (OmListModel *model)
{
	std::vector<FileData *> result;
	for (int row = 0; row < om_list_model_get_n_rows (model); row++)
		result.push_back (om_list_model_get_entry (model, row));
	return result;
}

// A missing row and a NULL value give their own markers, so an expected "" matches only a string
// that is really there and empty.
std::string
text (GtkTreeModel *model, int row, int column)
{
	GtkTreeIter iter;
	if (!gtk_tree_model_iter_nth_child (model, &iter, nullptr, row))
		return "(no row)";
	g_autofree char *value = nullptr;
	gtk_tree_model_get (model, &iter, column, &value, -1);
	return (value != nullptr) ? value : "(null)";
}

class ListModelTest : public ::testing::Test {
protected:
	// gtk_init_check returns FALSE without a display, where gtk_init would end the whole program.
	static void SetUpTestSuite () { ASSERT_TRUE (gtk_init_check (nullptr, nullptr)) << "needs a display"; }
};

} // namespace

TEST_F (ListModelTest, AFolderOfAHundredThousandFilesSortsByEveryColumnAndKeepsItsSelection)
{
	constexpr int n_files = 100000;
	const char *types[] = { "text/plain", "image/png", "application/pdf" };
	Folder folder;
	FileData *sub = folder.add ("big/sub/", 0, 0, "folder");
	sub->dir_size = 7;
	for (gint64 i = 0; i < n_files; i++) {
		g_autofree char *name = g_strdup_printf ("big/f%06d.x", static_cast<int> (i));
		// Neither multiplier shares a factor with its modulus, so the sizes are all different, and
		// so are the times, and neither follows the names: file 13 gets size 102947 % 100003 =
		// 2944. The largest time product, 99999 * 104729, does not fit 32 bits, hence the gint64
		// counter.
		folder.add (name, (i * 7919) % 100003, 1600000000 + (i * 104729) % n_files, types[i % 3]);
	}

	g_autoptr (OmListModel) model = om_list_model_new ();
	GtkWidget *view = gtk_tree_view_new_with_model (GTK_TREE_MODEL (model));
	// A new widget has a floating reference. Sinking it makes the test the owner until the
	// g_object_unref at the end.
	g_object_ref_sink (view);
	om_list_model_set_entries (model, folder.entries, "/big/");
	ASSERT_EQ (gtk_tree_model_iter_n_children (GTK_TREE_MODEL (model), nullptr), n_files + 1) << "rows told to the view";

	GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (view));
	gtk_tree_selection_set_mode (selection, GTK_SELECTION_MULTIPLE);
	// Remembered as entries, since rows 10 and 77777 hold other files after the first sort.
	std::vector<FileData *> chosen = { om_list_model_get_entry (model, 10), om_list_model_get_entry (model, 77777) };
	for (int row : { 10, 77777 }) {
		g_autoptr (GtkTreePath) path = gtk_tree_path_new_from_indices (row, -1);
		gtk_tree_selection_select_path (selection, path);
	}
	g_autoptr (GtkTreePath) referenced_path = gtk_tree_path_new_from_indices (500, -1);
	GtkTreeRowReference *reference = gtk_tree_row_reference_new (GTK_TREE_MODEL (model), referenced_path);
	FileData *referenced = om_list_model_get_entry (model, 500);

	GtkTreeSortable *sortable = GTK_TREE_SORTABLE (model);
	for (int column : { OM_WINDOW_SORT_BY_SIZE, OM_WINDOW_SORT_BY_TYPE, OM_WINDOW_SORT_BY_TIME, OM_WINDOW_SORT_BY_PATH, OM_WINDOW_SORT_BY_NAME })
		for (GtkSortType order : { GTK_SORT_DESCENDING, GTK_SORT_ASCENDING }) {
			SCOPED_TRACE (testing::Message () << "sort column " << column << (order == GTK_SORT_DESCENDING ? " descending" : " ascending"));
			gtk_tree_sortable_set_sort_column_id (sortable, column, order);
			const std::vector<FileData *> sorted = rows (model);
			ASSERT_EQ (sorted.size (), static_cast<size_t> (n_files + 1));
			// Sorting by path is exempt: there the folder need not come first.
			if (column != OM_WINDOW_SORT_BY_PATH) {
				EXPECT_EQ (sorted.front (), sub) << "the folder first";
			}
			// Negating both sides lets one ascending comparison serve both orders: sizes 9 then 4,
			// descending, are checked as -9 <= -4.
			const int sign = (order == GTK_SORT_DESCENDING) ? -1 : 1;
			// Starts at 2 so that the first pair is rows 1 and 2, which leaves the folder in row 0
			// out of the comparison.
			for (size_t i = 2; i < sorted.size (); i++) {
				FileData *a = sorted[i - 1];
				FileData *b = sorted[i];
				if (column == OM_WINDOW_SORT_BY_SIZE) {
					ASSERT_LE (sign * a->size, sign * b->size) << "row " << i;
				}
				else if (column == OM_WINDOW_SORT_BY_TIME) {
					ASSERT_LE (sign * a->modified, sign * b->modified) << "row " << i;
				}
				else if (column == OM_WINDOW_SORT_BY_NAME) {
					// Strictly less, unlike size and time: two equal sort keys would fail here.
					ASSERT_LT (sign * strcmp (a->sort_key, b->sort_key), 0) << "row " << i;
				}
			}

			std::vector<FileData *> selected;
			GList *paths = gtk_tree_selection_get_selected_rows (selection, nullptr);
			for (GList *scan = paths; scan != nullptr; scan = scan->next)
				selected.push_back (om_list_model_get_entry (model, gtk_tree_path_get_indices (static_cast<GtkTreePath *> (scan->data))[0]));
			g_list_free_full (paths, (GDestroyNotify) gtk_tree_path_free);
			// Selected rows arrive in row order, which differs with each sort, so both sides are
			// put in pointer order before comparing.
			std::sort (selected.begin (), selected.end ());
			std::vector<FileData *> expected = chosen;
			std::sort (expected.begin (), expected.end ());
			EXPECT_EQ (selected, expected) << "the same entries stay selected";

			g_autoptr (GtkTreePath) moved = gtk_tree_row_reference_get_path (reference);
			ASSERT_NE (moved, nullptr);
			EXPECT_EQ (om_list_model_get_entry (model, gtk_tree_path_get_indices (moved)[0]), referenced) << "a row reference follows its entry";
		}

	/* The types sort by their descriptions, not by their names. */
	gtk_tree_sortable_set_sort_column_id (sortable, OM_WINDOW_SORT_BY_TYPE, GTK_SORT_ASCENDING);
	// Descriptions come from the system's MIME database and its translations, so the expected
	// order is computed here instead of written down.
	g_autofree char *pdf = g_content_type_get_description ("application/pdf");
	g_autofree char *png = g_content_type_get_description ("image/png");
	g_autofree char *plain = g_content_type_get_description ("text/plain");
	std::vector<std::string> descriptions = { pdf, png, plain };
	std::sort (descriptions.begin (), descriptions.end (), [] (const std::string &a, const std::string &b) {
		g_autofree char *fa = g_utf8_casefold (a.c_str (), -1);
		g_autofree char *fb = g_utf8_casefold (b.c_str (), -1);
		return strcmp (fa, fb) < 0;
	});
	GtkTreeModel *tree_model = GTK_TREE_MODEL (model);
	EXPECT_EQ (text (tree_model, 0, COLUMN_TYPE), "Folder");
	EXPECT_EQ (text (tree_model, 1, COLUMN_TYPE), descriptions[0]);
	// With the folder in row 0, the files fill rows 1 to n_files, so this is the last row and
	// holds the greatest description.
	EXPECT_EQ (text (tree_model, n_files, COLUMN_TYPE), descriptions[2]);

	om_list_model_clear (model);
	EXPECT_EQ (gtk_tree_model_iter_n_children (tree_model, nullptr), 0);
	EXPECT_FALSE (gtk_tree_row_reference_valid (reference)) << "cleared rows are gone for their references";
	gtk_tree_row_reference_free (reference);
	g_object_unref (view);
}

TEST_F (ListModelTest, ColumnsAreTheEntrysFormattedFields)
{
	Folder folder;
	FileData *file = folder.add ("docs/note.txt", 2048, 1600000000, "text/plain");
	// 512 packed bytes of 2048 give the 25% expected in the ratio column.
	file->packed_size = 512;
	// The setuid bit (04000) turns the owner's x into s: 04755 reads as -rwsr-xr-x.
	file->mode = S_IFREG | 04755;
	file_data_set_method (file, "Deflate");
	FileData *implied = folder.add ("docs/deeper/", 0, 0, "folder");
	implied->list_dir = TRUE;
	implied->dir_size = 5;

	g_autoptr (OmListModel) model = om_list_model_new ();
	om_list_model_set_entries (model, folder.entries, "/docs/");
	GtkTreeModel *tree_model = GTK_TREE_MODEL (model);
	// The file was added first, so this order comes from the model. Below, row 0 is the folder and
	// row 1 the file.
	ASSERT_EQ (rows (model), (std::vector<FileData *> { implied, file })) << "the folder first";

	// Expected texts come from the formatting functions, so locale and time zone do not matter.
	g_autofree char *size = g_format_size (2048);
	g_autofree char *time = _g_time_to_string (1600000000);
	g_autofree char *type = g_content_type_get_description ("text/plain");
	g_autofree char *folder_size = g_format_size (5);
	EXPECT_EQ (text (tree_model, 1, COLUMN_NAME), "note.txt");
	EXPECT_EQ (text (tree_model, 1, COLUMN_SIZE), size);
	EXPECT_EQ (text (tree_model, 1, COLUMN_TIME), time);
	EXPECT_EQ (text (tree_model, 1, COLUMN_TYPE), type);
	EXPECT_EQ (text (tree_model, 1, COLUMN_PATH), "/docs");
	g_autofree char *packed = g_format_size (512);
	EXPECT_EQ (text (tree_model, 1, COLUMN_PACKED_SIZE), packed);
	EXPECT_EQ (text (tree_model, 1, COLUMN_RATIO), "25%");
	EXPECT_EQ (text (tree_model, 1, COLUMN_PERMISSIONS), "-rwsr-xr-x");
	EXPECT_EQ (text (tree_model, 1, COLUMN_METHOD), "Deflate");
	for (int column : { COLUMN_PACKED_SIZE, COLUMN_RATIO, COLUMN_PERMISSIONS, COLUMN_METHOD })
		EXPECT_EQ (text (tree_model, 0, column), "") << "not listed for the folder: column " << column;
	EXPECT_EQ (text (tree_model, 0, COLUMN_NAME), "deeper");
	EXPECT_EQ (text (tree_model, 0, COLUMN_SIZE), folder_size) << "a folder shows its content's size";
	EXPECT_EQ (text (tree_model, 0, COLUMN_TIME), "") << "an implied folder has no time";
	EXPECT_EQ (text (tree_model, 0, COLUMN_PATH), "/docs") << "an implied folder lies in the location";

	GtkTreeIter iter;
	ASSERT_TRUE (gtk_tree_model_iter_nth_child (tree_model, &iter, nullptr, 1));
	FileData *pointer = nullptr;
	GdkPixbuf *icon = nullptr;
	gtk_tree_model_get (tree_model, &iter, COLUMN_FILE_DATA, &pointer, COLUMN_ICON, &icon, -1);
	EXPECT_EQ (pointer, file);
	EXPECT_EQ (icon, nullptr) << "no icons without an icon cache";
	// Of two rows the iterator stands on the second, so there is no next one.
	EXPECT_FALSE (gtk_tree_model_iter_next (tree_model, &iter)) << "the last row";
}
