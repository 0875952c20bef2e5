/*
 * Shows a list of archive entries as a flat GTK tree model that can be sorted and dragged, without
 * copying the entries. The rows are borrowed FileData pointers, and a cell's text or icon is made
 * when a view asks for it, so the entries must outlive their stay in the model.
 * om_list_model_set_entries empties the model, takes the new pointers, sorts them and then
 * announces the rows; a later change of sort column reorders the same rows and reports the
 * permutation. Iterators hold a row number and the model's stamp, which changes on clearing and
 * reordering, so that older iterators are refused.
 */
#include "om-list-model.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <sys/stat.h>
#include <string>
#include <unordered_map>
#include <vector>
#include <glib/gi18n.h>
#include "glib-utils.h"
#include "om-window.h"
#include "work-shares.h"
#include "zebtreemultidnd.h"

struct _OmListModel {
	GObject                 parent;
	GPtrArray              *rows;            /* FileData *, not owned, in view order */
	// Copied into the iterators handed out, which are valid only while the two match. It starts at
	// 1 or more, since set_iter marks a failed iterator with 0.
	int                     stamp;
	// An id outside the range tested by is_sorted means that the rows keep the order in which they
	// were given.
	int                     sort_column_id;
	GtkSortType             sort_order;
	char                   *location;        /* display form, without trailing "/" */
	LumoIconCache          *icon_cache;      /* not owned */
	// Filled on demand and kept until finalize, so the strings lent out by description_of_type
	// stay valid as long as the model.
	GHashTable             *descriptions;    /* content type -> its description */
};

static void om_list_model_tree_model_init (GtkTreeModelIface *iface);
static void om_list_model_sortable_init (GtkTreeSortableIface *iface);
static void om_list_model_multi_drag_source_init (ZebTreeMultiDragSourceInterface *iface);

G_DEFINE_TYPE_WITH_CODE (OmListModel, om_list_model, G_TYPE_OBJECT,
			 G_IMPLEMENT_INTERFACE (GTK_TYPE_TREE_MODEL, om_list_model_tree_model_init)
			 G_IMPLEMENT_INTERFACE (GTK_TYPE_TREE_SORTABLE, om_list_model_sortable_init)
			 G_IMPLEMENT_INTERFACE (ZEB_TYPE_TREE_MULTI_DRAG_SOURCE, om_list_model_multi_drag_source_init))

/* Column values */

static const char *
entry_content_type (FileData *fdata)
{
	// The icon, the Type column and the sort by type all go through this fallback, so they agree
	// on entries without a content type.
	return (fdata->content_type != nullptr) ? fdata->content_type : "text/plain";
}

// Asks GIO once per content type and keeps the answer. The table owns both the copied key and the
// text; callers borrow the result and must not free it.
static const char *
description_of_type (OmListModel *self,
		     const char  *content_type)
{
	auto description = static_cast<const char *> (g_hash_table_lookup (self->descriptions, content_type));
	if (description == nullptr) {
		char *text = g_content_type_get_description (content_type);
		g_hash_table_insert (self->descriptions, g_strdup (content_type), text);
		description = text;
	}
	return description;
}

static const char *
type_description (OmListModel *self,
		  FileData    *fdata)
{
	return file_data_is_dir (fdata) ? _("Folder") : description_of_type (self, entry_content_type (fdata));
}

// Does no range check: row must be from 0 to n_rows - 1. Row numbers from outside go through
// iter_row, set_iter or om_list_model_get_entry first.
static FileData *
row_entry (OmListModel *self,
	   int          row)
{
	return static_cast<FileData *> (g_ptr_array_index (self->rows, row));
}

static int
n_rows (OmListModel *self)
{
	return static_cast<int> (self->rows->len);
}

static GdkPixbuf *
entry_icon (OmListModel *self,
	    FileData    *fdata)
{
	if (self->icon_cache == nullptr)
		return nullptr;
	g_autoptr (GIcon) icon = nullptr;
	// Tested before the folder case, so a link gets the link icon whatever else the entry is.
	if (fdata->link != nullptr)
		icon = g_themed_icon_new ("emblem-symbolic-link");
	else if (file_data_is_dir (fdata))
		icon = g_content_type_get_icon ("folder");
	else
		icon = g_content_type_get_icon (entry_content_type (fdata));
	return lumo_icon_cache_get_pixbuf (self->icon_cache, icon);
}

static GdkPixbuf *
entry_emblem (OmListModel *self,
	      FileData    *fdata)
{
	// A null pixbuf leaves the cell empty, which is how entries that are not encrypted appear.
	if (!fdata->encrypted || (self->icon_cache == nullptr))
		return nullptr;
	/* The padlock of the default theme first; older themes name it otherwise. */
	static const char *const lock_names[] = { "changes-prevent-symbolic", "emblem-readonly", "emblem-nowrite", nullptr };
	// The cast only satisfies GIO's signature; the names are not modified. The -1 says that the
	// list ends with a null pointer.
	g_autoptr (GIcon) icon = g_themed_icon_new_from_names (const_cast<char **> (lock_names), -1);
	return lumo_icon_cache_get_pixbuf (self->icon_cache, icon);
}

// Both the Size column and the sort by size use this, so the order always matches the numbers
// shown.
static goffset
shown_size (FileData *fdata)
{
	return file_data_is_dir (fdata) ? fdata->dir_size : fdata->size;
}

/* The packed size in thousandths of the size, or -1 when not known. */
static gint64
packed_share (FileData *fdata)
{
	// A negative packed size means unknown, and the test of the size also prevents a division by
	// zero for empty files.
	if ((fdata->packed_size < 0) || file_data_is_dir (fdata) || (fdata->size <= 0))
		return -1;
	// Multiplying first keeps the digits that integer division would drop: 2 packed bytes of 3
	// give 2000 / 3 = 666. A file that grew by packing gives more than 1000.
	return fdata->packed_size * 1000 / fdata->size;
}

static char *
ratio_text (FileData *fdata)
{
	// The thousandths are rounded to whole percents: 666 becomes (666 + 5) / 10 = 67, shown as
	// 67%.
	const gint64 share = packed_share (fdata);
	if (share < 0)
		return g_strdup ("");
	/* Translators: a percentage (the packed size as a share of the size). */
	return g_strdup_printf (_("%d%%"), static_cast<int> ((share + 5) / 10));
}

/* As the first field of "ls -l" shows them. */
static char *
permissions_text (FileData *fdata)
{
	// A mode of 0 is taken as "no permissions recorded" and shown as an empty cell, not as a row
	// of dashes.
	if (fdata->mode == 0)
		return g_strdup ("");
	const guint32 mode = fdata->mode;
	char text[11];
	// A mode that carries permission bits but no file type ends up as '-', like a regular file.
	text[0] = S_ISDIR (mode) ? 'd' : S_ISLNK (mode) ? 'l' : S_ISCHR (mode) ? 'c' : S_ISBLK (mode) ? 'b' : S_ISFIFO (mode) ? 'p' : S_ISSOCK (mode) ? 's' : '-';
	// In the same order as the letters of "rwxrwxrwx" below, so that one index serves both.
	static constexpr guint32 bits[9] = { S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH };
	for (int i = 0; i < 9; i++)
		text[1 + i] = (mode & bits[i]) ? "rwxrwxrwx"[i] : '-';
	// The three special bits have no column of their own and replace the execute letter, in lower
	// case when execute is set too and in upper case when not: 04755 gives "rwsr-xr-x", 04644
	// gives "rwSr--r--". This must come after the loop, which would overwrite them.
	if (mode & S_ISUID)
		text[3] = (mode & S_IXUSR) ? 's' : 'S';
	if (mode & S_ISGID)
		text[6] = (mode & S_IXGRP) ? 's' : 'S';
	if (mode & S_ISVTX)
		text[9] = (mode & S_IXOTH) ? 't' : 'T';
	text[10] = '\0';
	return g_strdup (text);
}

/* The folder that holds the entry, as the Location column shows it. */
static char *
entry_location (OmListModel *self,
		FileData    *fdata)
{
	// Copied because the caller takes ownership of the result in both cases.
	if (fdata->list_dir)
		return g_strdup (self->location);
	// The path is in the file name encoding, which need not be UTF-8, while GTK expects UTF-8
	// text.
	return g_filename_display_name (fdata->path);
}

// Initializes value itself, so it must arrive unset, and the types chosen here must match
// om_list_model_get_column_type. Fresh strings are handed over with take_string; borrowed ones,
// such as type descriptions, are copied with set_string.
static void
set_column_value (OmListModel *self,
		  FileData    *fdata,
		  int          column,
		  GValue      *value)
{
	switch (column) {
	case COLUMN_FILE_DATA:
		g_value_init (value, G_TYPE_POINTER);
		g_value_set_pointer (value, fdata);
		return;
	case COLUMN_ICON:
	case COLUMN_EMBLEM:
		g_value_init (value, GDK_TYPE_PIXBUF);
		g_value_take_object (value, (column == COLUMN_ICON) ? entry_icon (self, fdata) : entry_emblem (self, fdata));
		return;
	default:
		break;
	}

	// The columns that are not text have returned by now; the rest share this type.
	g_value_init (value, G_TYPE_STRING);
	switch (column) {
	case COLUMN_NAME:
		g_value_take_string (value, g_filename_display_name (fdata->list_name));
		break;
	case COLUMN_SIZE:
		g_value_take_string (value, g_format_size (shown_size (fdata)));
		break;
	case COLUMN_TYPE:
		g_value_set_string (value, type_description (self, fdata));
		break;
	case COLUMN_TIME:
		/* A folder that no entry of its own stands for has no time. */
		g_value_take_string (value, fdata->list_dir ? g_strdup ("") : _g_time_to_string (fdata->modified));
		break;
	case COLUMN_PATH:
		g_value_take_string (value, entry_location (self, fdata));
		break;
	case COLUMN_PACKED_SIZE:
		g_value_take_string (value, ((fdata->packed_size >= 0) && !file_data_is_dir (fdata)) ? g_format_size (fdata->packed_size) : g_strdup (""));
		break;
	case COLUMN_RATIO:
		g_value_take_string (value, ratio_text (fdata));
		break;
	case COLUMN_PERMISSIONS:
		g_value_take_string (value, permissions_text (fdata));
		break;
	case COLUMN_METHOD:
		g_value_set_string (value, (fdata->method != 0) ? file_data_get_method (fdata) : "");
		break;
	default:
		g_return_if_reached ();
	}
}

/* Sorting: folders before files in both orders, except by location. */

namespace {

// The ranks are looked up by current row number, so the row array must not change during a sort.
// That is why sorted_order sorts row numbers and apply_order moves the entries afterwards.
struct SortKeys {
	std::vector<int> type_rank;  /* by row before sorting; filled when sorting by type */
};

/* The order of the type descriptions, folded to ignore case, as a rank per
 * row: the comparison then costs no text. */
std::vector<int>
type_ranks (OmListModel *self)
{
	// Collects the distinct types first, so that describing and folding happen once per type and
	// not once per row.
	std::unordered_map<std::string, int> rank_of_type;
	for (int i = 0; i < n_rows (self); i++)
		if (!file_data_is_dir (row_entry (self, i)))
			rank_of_type.emplace (entry_content_type (row_entry (self, i)), 0);

	std::vector<std::pair<std::string, std::string>> folded;  /* folded description, type */
	for (const auto &entry : rank_of_type) {
		g_autofree char *text = g_utf8_casefold (description_of_type (self, entry.first.c_str ()), -1);
		folded.emplace_back (text, entry.first);
	}
	std::sort (folded.begin (), folded.end ());
	for (size_t i = 0, rank = 0; i < folded.size (); i++) {
		// Types whose folded descriptions are equal share a rank and so mix in the list: "PNG
		// image", "png image" and "ZIP archive" get 0, 0 and 1.
		if ((i > 0) && (folded[i].first != folded[i - 1].first))
			rank++;
		rank_of_type[folded[i].second] = static_cast<int> (rank);
	}

	// Folders keep rank 0, which is never read: compare_rows settles pairs with a folder before it
	// looks at ranks.
	std::vector<int> ranks (n_rows (self), 0);
	for (int i = 0; i < n_rows (self); i++)
		if (!file_data_is_dir (row_entry (self, i)))
			ranks[i] = rank_of_type[entry_content_type (row_entry (self, i))];
	return ranks;
}

int
compare_sort_keys (FileData *a,
		   FileData *b)
{
	// g_strcmp0 accepts null keys and puts them first.
	return g_strcmp0 (a->sort_key, b->sort_key);
}

template <typename T>
int
compare_values (T a,
		T b)
{
	// Gives -1, 0 or 1. Subtracting the values instead could overflow or lose bits when 64-bit
	// sizes or times are cut to int.
	return (a > b) - (a < b);
}

// Lends the stored string instead of building display text as entry_location does, since a sort
// calls this for many pairs.
const char *
location_bytes (OmListModel *self,
		FileData    *fdata)
{
	return fdata->list_dir ? self->location : fdata->path;
}

/* Negative when row a comes first in the model's order. */
int
compare_rows (OmListModel    *self,
	      const SortKeys &keys,
	      int             a,
	      int             b)
{
	FileData *x = row_entry (self, a);
	FileData *y = row_entry (self, b);
	const int order = (self->sort_order == GTK_SORT_DESCENDING) ? -1 : 1;

	// Handled before the folder test, so folders and files mix when sorted by location. Entries in
	// the same location follow their sort keys.
	if (self->sort_column_id == OM_WINDOW_SORT_BY_PATH) {
		const int result = g_strcmp0 (location_bytes (self, x), location_bytes (self, y));
		return order * ((result != 0) ? result : compare_sort_keys (x, y));
	}

	const gboolean x_dir = file_data_is_dir (x);
	const gboolean y_dir = file_data_is_dir (y);
	// Not multiplied by order, which keeps folders on top in a descending sort too.
	if (x_dir != y_dir)
		return x_dir ? -1 : 1;

	int result = 0;
	switch (self->sort_column_id) {
	case OM_WINDOW_SORT_BY_SIZE:
		// Equal sizes compare as equal, without the sort key as tie-break; the stable sort then
		// leaves such rows in the order they had.
		return order * compare_values (shown_size (x), shown_size (y));
	case OM_WINDOW_SORT_BY_PACKED_SIZE:
		result = compare_values (x->packed_size, y->packed_size);
		break;
	case OM_WINDOW_SORT_BY_RATIO:
		// Unknown shares are -1 and come before known ones in ascending order. Folders all have
		// -1, so among themselves they fall through to the sort keys.
		result = compare_values (packed_share (x), packed_share (y));
		break;
	case OM_WINDOW_SORT_BY_PERMISSIONS:
		// The mask drops the file type bits, leaving the permissions and the setuid, setgid and
		// sticky bits.
		result = compare_values (x->mode & 07777, y->mode & 07777);
		break;
	case OM_WINDOW_SORT_BY_METHOD:
		result = g_strcmp0 (file_data_get_method (x), file_data_get_method (y));
		break;
	case OM_WINDOW_SORT_BY_TYPE:
		// Folders all have the same type, so they stay in ascending sort key order even when the
		// files are sorted descending.
		if (x_dir)
			return compare_sort_keys (x, y);
		if (keys.type_rank[a] != keys.type_rank[b])
			return order * compare_values (keys.type_rank[a], keys.type_rank[b]);
		return order * compare_sort_keys (x, y);
	case OM_WINDOW_SORT_BY_TIME:
		// As with the type, the time is not compared between folders, and the sort direction does
		// not affect them.
		if (x_dir)
			return compare_sort_keys (x, y);
		return order * compare_values (x->modified, y->modified);
	// Sorting by name ends here: result stays 0 and the sort keys below decide.
	default:
		break;
	}
	return order * ((result != 0) ? result : compare_sort_keys (x, y));
}

gboolean
is_sorted (OmListModel *self)
{
	return (self->sort_column_id >= OM_WINDOW_SORT_BY_NAME) && (self->sort_column_id < OM_WINDOW_N_SORT_METHODS);
}

/* Rows at least per thread of the order check. */
constexpr guint ROWS_PER_CHECK_SHARE = 10000;

template <typename Before>
bool
rows_in_order (OmListModel *self,
	       Before       before)
{
	// Shared by the threads, so that the first pair found out of order stops the other shares
	// early. Relaxed loads are enough, as no other data depends on the flag.
	std::atomic<bool> in_order = true;
	run_in_shares (self->rows->len, work_shares_for (self->rows->len, ROWS_PER_CHECK_SHARE), [&] (guint, guint first, guint end) {
		// Row 0 has no predecessor. The first row of a later share is compared with the last row
		// of the share before it, so no pair is missed at the borders. Threads run this at once,
		// so before must only read.
		for (guint row = MAX (first, 1u); (row < end) && in_order.load (std::memory_order_relaxed); row++) {
			if (row + FILE_DATA_FETCH_AHEAD < end)
				file_data_fetch (row_entry (self, row + FILE_DATA_FETCH_AHEAD));
			// Only a strictly smaller row counts as out of order; equal neighbours do not force a
			// sort.
			if (before (row, row - 1))
				in_order = false;
		}
	});
	return in_order;
}

/* The rows' previous positions in their new order (stable); none when
 * the rows are in order already. */
std::vector<int>
sorted_order (OmListModel *self)
{
	// An empty result tells the callers to leave the rows alone, here because no sort applies.
	if (!is_sorted (self))
		return {};

	SortKeys keys;
	// Needed before the first comparison, which the order check below already makes.
	if (self->sort_column_id == OM_WINDOW_SORT_BY_TYPE)
		keys.type_rank = type_ranks (self);
	auto before = [self, &keys] (int a, int b) {
		return compare_rows (self, keys, a, b) < 0;
	};
	/* Entries come in path order, which is often the order by name already. */
	if (rows_in_order (self, before))
		return {};
	// Ends up as order[new position] = old position, the form GTK wants for rows-reordered. Rows
	// C, A, B sorted by name give 1, 2, 0.
	std::vector<int> order (n_rows (self));
	std::iota (order.begin (), order.end (), 0);
	std::stable_sort (order.begin (), order.end (), before);
	return order;
}

void
apply_order (OmListModel            *self,
	     const std::vector<int> &order)
{
	// Built beside the old array, which is read until the loop ends. Neither array has a free
	// function, so dropping the old one leaves the entries alone.
	GPtrArray *sorted = g_ptr_array_sized_new (self->rows->len);
	for (int row : order)
		g_ptr_array_add (sorted, row_entry (self, row));
	g_ptr_array_unref (self->rows);
	self->rows = sorted;
}

} // namespace

static void
resort (OmListModel *self)
{
	if (n_rows (self) < 2)
		return;
	std::vector<int> order = sorted_order (self);
	if (order.empty ())
		return;
	apply_order (self, order);
	// Older iterators hold row numbers that now belong to other entries. The stamp changes before
	// the signal, so that iterators made by its handlers are valid.
	self->stamp++;
	// An empty path with a null iterator stands for the root, meaning that the top-level rows were
	// reordered.
	g_autoptr (GtkTreePath) path = gtk_tree_path_new ();
	gtk_tree_model_rows_reordered (GTK_TREE_MODEL (self), path, nullptr, order.data ());
}

/* Rows */

/* Every row's deletion is told, also to nobody: the signal's own handler
 * invalidates the row references. */
void
om_list_model_clear (OmListModel *self)
{
	g_return_if_fail (OM_IS_LIST_MODEL (self));

	// Removes from the end, so no other row changes position. The array shrinks before the signal,
	// as GTK requires, and its new length is the number of the removed row: three rows report 2,
	// 1, 0.
	while (self->rows->len > 0) {
		g_ptr_array_set_size (self->rows, self->rows->len - 1);
		g_autoptr (GtkTreePath) path = gtk_tree_path_new_from_indices (n_rows (self), -1);
		gtk_tree_model_row_deleted (GTK_TREE_MODEL (self), path);
	}
	self->stamp++;
}

void
om_list_model_set_entries (OmListModel *self,
			   GPtrArray   *entries,
			   const char  *location)
{
	g_return_if_fail (OM_IS_LIST_MODEL (self));

	// Comes before the location changes. Handlers of the deletions may still ask for remaining
	// rows, so the previous entries must be alive until this returns.
	om_list_model_clear (self);
	g_free (self->location);
	// A null location stands for the root folder.
	g_autofree char *folder = _g_path_remove_ending_separator (location != nullptr ? location : "/");
	self->location = g_filename_display_name (folder);

	for (guint i = 0; i < entries->len; i++) {
		if (i + FILE_DATA_FETCH_AHEAD < entries->len)
			file_data_fetch (static_cast<FileData *> (g_ptr_array_index (entries, i + FILE_DATA_FETCH_AHEAD)));
		auto fdata = static_cast<FileData *> (g_ptr_array_index (entries, i));
		// Entries without a list name get no row, so row numbers need not match positions in
		// entries.
		if (fdata->list_name != nullptr)
			g_ptr_array_add (self->rows, fdata);
	}
	// Sorted before any row is announced, so the rows are reported in their final places and no
	// reorder signal is needed. Clearing has already changed the stamp.
	const std::vector<int> order = sorted_order (self);
	if (!order.empty ())
		apply_order (self, order);

	/* Rows inserted into an empty model move no row reference: without a
	 * handler there is nobody to tell. */
	if (!g_signal_has_handler_pending (self, g_signal_lookup ("row-inserted", GTK_TYPE_TREE_MODEL), 0, FALSE))
		return;
	for (int i = 0; i < n_rows (self); i++) {
		g_autoptr (GtkTreePath) path = gtk_tree_path_new_from_indices (i, -1);
		// Built by hand in the form set_iter gives: the current stamp and the row number.
		GtkTreeIter iter = { self->stamp, GINT_TO_POINTER (i), nullptr, nullptr };
		gtk_tree_model_row_inserted (GTK_TREE_MODEL (self), path, &iter);
	}
}

int
om_list_model_get_n_rows (OmListModel *self)
{
	g_return_val_if_fail (OM_IS_LIST_MODEL (self), 0);
	return n_rows (self);
}

FileData *
om_list_model_get_entry (OmListModel *self,
			 int          row)
{
	g_return_val_if_fail (OM_IS_LIST_MODEL (self), nullptr);
	// Unlike row_entry this accepts any number and answers null outside the list. The entry
	// returned is still not owned by the caller.
	if ((row < 0) || (row >= n_rows (self)))
		return nullptr;
	return row_entry (self, row);
}

void
om_list_model_set_icon_cache (OmListModel   *self,
			      LumoIconCache *cache)
{
	g_return_if_fail (OM_IS_LIST_MODEL (self));
	// Takes no reference: the cache must stay alive while it is set here. Null turns icons and
	// emblems off. No signal is sent, so a view shows the change only when it asks for the cells
	// again.
	self->icon_cache = cache;
}

/* GtkTreeModel: an iter holds its row's position. */

static int
iter_row (OmListModel *self,
	  GtkTreeIter *iter)
{
	// An iterator from before a clear or reorder logs a critical message and gives -1, which the
	// callers turn into a failure.
	g_return_val_if_fail (iter->stamp == self->stamp, -1);
	const int row = GPOINTER_TO_INT (iter->user_data);
	return (row < n_rows (self)) ? row : -1;
}

// The tree model methods that hand out an iterator all end here, so this is the one range check
// for them. Callers pass -1 to say that there is no such row.
static gboolean
set_iter (OmListModel *self,
	  GtkTreeIter *iter,
	  int          row)
{
	if ((row < 0) || (row >= n_rows (self))) {
		iter->stamp = 0;
		return FALSE;
	}
	iter->stamp = self->stamp;
	iter->user_data = GINT_TO_POINTER (row);
	return TRUE;
}

static GtkTreeModelFlags
om_list_model_get_flags (GtkTreeModel *)
{
	// Iterators are not declared persistent, because clearing and reordering invalidate them.
	return GTK_TREE_MODEL_LIST_ONLY;
}

static int
om_list_model_get_n_columns (GtkTreeModel *)
{
	return NUMBER_OF_COLUMNS;
}

static GType
om_list_model_get_column_type (GtkTreeModel *,
			       int           column)
{
	switch (column) {
	case COLUMN_FILE_DATA:
		return G_TYPE_POINTER;
	case COLUMN_ICON:
	case COLUMN_EMBLEM:
		return GDK_TYPE_PIXBUF;
	default:
		g_return_val_if_fail ((column >= 0) && (column < NUMBER_OF_COLUMNS), G_TYPE_INVALID);
		return G_TYPE_STRING;
	}
}

static gboolean
om_list_model_get_iter (GtkTreeModel *model,
			GtkTreeIter  *iter,
			GtkTreePath  *path)
{
	// Rows exist only at the top level, so deeper paths and the empty path match nothing. The
	// check also makes reading the first index below valid.
	if (gtk_tree_path_get_depth (path) != 1)
		return FALSE;
	return set_iter (OM_LIST_MODEL (model), iter, gtk_tree_path_get_indices (path)[0]);
}

static GtkTreePath *
om_list_model_get_path (GtkTreeModel *model,
			GtkTreeIter  *iter)
{
	const int row = iter_row (OM_LIST_MODEL (model), iter);
	g_return_val_if_fail (row >= 0, nullptr);
	return gtk_tree_path_new_from_indices (row, -1);
}

static void
om_list_model_get_value (GtkTreeModel *model,
			 GtkTreeIter  *iter,
			 int           column,
			 GValue       *value)
{
	OmListModel *self = OM_LIST_MODEL (model);
	const int row = iter_row (self, iter);
	g_return_if_fail (row >= 0);
	set_column_value (self, row_entry (self, row), column, value);
}

static gboolean
om_list_model_iter_next (GtkTreeModel *model,
			 GtkTreeIter  *iter)
{
	OmListModel *self = OM_LIST_MODEL (model);
	const int row = iter_row (self, iter);
	// After the last row, row + 1 equals the row count, so set_iter fails and the walk ends.
	return set_iter (self, iter, (row >= 0) ? row + 1 : -1);
}

static gboolean
om_list_model_iter_previous (GtkTreeModel *model,
			     GtkTreeIter  *iter)
{
	OmListModel *self = OM_LIST_MODEL (model);
	const int row = iter_row (self, iter);
	return set_iter (self, iter, (row > 0) ? row - 1 : -1);
}

static gboolean
om_list_model_iter_children (GtkTreeModel *model,
			     GtkTreeIter  *iter,
			     GtkTreeIter  *parent)
{
	// A null parent asks for the first top-level row, which fails in an empty model. Rows
	// themselves have no children.
	return (parent == nullptr) ? set_iter (OM_LIST_MODEL (model), iter, 0) : set_iter (OM_LIST_MODEL (model), iter, -1);
}

static gboolean
om_list_model_iter_has_child (GtkTreeModel *,
			      GtkTreeIter  *)
{
	return FALSE;
}

static int
om_list_model_iter_n_children (GtkTreeModel *model,
			       GtkTreeIter  *iter)
{
	// A null iterator stands for the root, whose children are the rows.
	return (iter == nullptr) ? n_rows (OM_LIST_MODEL (model)) : 0;
}

static gboolean
om_list_model_iter_nth_child (GtkTreeModel *model,
			      GtkTreeIter  *iter,
			      GtkTreeIter  *parent,
			      int           n)
{
	return set_iter (OM_LIST_MODEL (model), iter, (parent == nullptr) ? n : -1);
}

static gboolean
om_list_model_iter_parent (GtkTreeModel *model,
			   GtkTreeIter  *iter,
			   GtkTreeIter  *)
{
	return set_iter (OM_LIST_MODEL (model), iter, -1);
}

static void
om_list_model_tree_model_init (GtkTreeModelIface *iface)
{
	iface->get_flags = om_list_model_get_flags;
	iface->get_n_columns = om_list_model_get_n_columns;
	iface->get_column_type = om_list_model_get_column_type;
	iface->get_iter = om_list_model_get_iter;
	iface->get_path = om_list_model_get_path;
	iface->get_value = om_list_model_get_value;
	iface->iter_next = om_list_model_iter_next;
	iface->iter_previous = om_list_model_iter_previous;
	iface->iter_children = om_list_model_iter_children;
	iface->iter_has_child = om_list_model_iter_has_child;
	iface->iter_n_children = om_list_model_iter_n_children;
	iface->iter_nth_child = om_list_model_iter_nth_child;
	iface->iter_parent = om_list_model_iter_parent;
}

/* GtkTreeSortable */

static gboolean
om_list_model_get_sort_column_id (GtkTreeSortable *sortable,
				  int             *sort_column_id,
				  GtkSortType     *order)
{
	OmListModel *self = OM_LIST_MODEL (sortable);
	if (sort_column_id != nullptr)
		*sort_column_id = self->sort_column_id;
	if (order != nullptr)
		*order = self->sort_order;
	// The two values are filled in either way; the result says whether the rows are really kept
	// sorted by them.
	return is_sorted (self);
}

static void
om_list_model_set_sort_column_id (GtkTreeSortable *sortable,
				  int              sort_column_id,
				  GtkSortType      order)
{
	OmListModel *self = OM_LIST_MODEL (sortable);
	if ((sort_column_id == self->sort_column_id) && (order == self->sort_order))
		return;
	self->sort_column_id = sort_column_id;
	self->sort_order = order;
	// Handlers of this signal see the new column and direction while the rows are still in the old
	// order; resort then sends its own signal.
	gtk_tree_sortable_sort_column_changed (sortable);
	resort (self);
}

static void
om_list_model_set_sort_func (GtkTreeSortable        *,
			     int                     ,
			     GtkTreeIterCompareFunc  ,
			     gpointer                ,
			     GDestroyNotify          )
{
	g_warning ("The entry list sorts by its own comparisons.");
}

static gboolean
om_list_model_has_default_sort_func (GtkTreeSortable *)
{
	// Makes a click on a column header switch between ascending and descending, without a third,
	// unsorted state.
	return FALSE;
}

static void
om_list_model_sortable_init (GtkTreeSortableIface *iface)
{
	iface->get_sort_column_id = om_list_model_get_sort_column_id;
	iface->set_sort_column_id = om_list_model_set_sort_column_id;
	iface->set_sort_func = om_list_model_set_sort_func;
	iface->has_default_sort_func = om_list_model_has_default_sort_func;
}

/* Dragging rows */

static gboolean
om_list_model_multi_row_draggable (ZebTreeMultiDragSource *drag_source,
				   GList                  *path_list)
{
	// Whoever creates the model must attach its window under this key before rows can be dragged.
	g_return_val_if_fail (g_object_get_data (G_OBJECT (drag_source), "OmWindow") != nullptr, FALSE);

	OmListModel *self = OM_LIST_MODEL (drag_source);
	for (GList *scan = path_list; scan != nullptr; scan = scan->next) {
		// A row reference gives a null path once its row is gone. One row that still exists is
		// enough to allow the drag.
		g_autoptr (GtkTreePath) path = gtk_tree_row_reference_get_path (static_cast<GtkTreeRowReference *> (scan->data));
		if ((path != nullptr) && (om_list_model_get_entry (self, gtk_tree_path_get_indices (path)[0]) != nullptr))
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
	// The model supplies no drag data itself; the window does, and its answer is passed on.
	return om_window_file_list_drag_data_get (window, context, selection_data, path_list);
}

static gboolean
om_list_model_multi_drag_data_delete (ZebTreeMultiDragSource *,
				      GList                  *)
{
	// Reports success without removing rows: they change only through om_list_model_clear and
	// om_list_model_set_entries.
	return TRUE;
}

static void
om_list_model_multi_drag_source_init (ZebTreeMultiDragSourceInterface *iface)
{
	iface->row_draggable = om_list_model_multi_row_draggable;
	iface->drag_data_get = om_list_model_multi_drag_data_get;
	iface->drag_data_delete = om_list_model_multi_drag_data_delete;
}

/* Object */

static void
om_list_model_finalize (GObject *object)
{
	OmListModel *self = OM_LIST_MODEL (object);
	// Frees the array but not the entries. The icon cache is left alone as well, since no
	// reference to it was taken.
	g_ptr_array_unref (self->rows);
	g_free (self->location);
	g_hash_table_unref (self->descriptions);
	G_OBJECT_CLASS (om_list_model_parent_class)->finalize (object);
}

static void
om_list_model_class_init (OmListModelClass *klass)
{
	G_OBJECT_CLASS (klass)->finalize = om_list_model_finalize;
}

static void
om_list_model_init (OmListModel *self)
{
	self->rows = g_ptr_array_new ();
	// A random start makes it unlikely that an iterator of another model is accepted, and the
	// upper limit leaves room for the increments.
	self->stamp = g_random_int_range (1, G_MAXINT / 2);
	self->sort_column_id = OM_WINDOW_SORT_BY_NAME;
	self->sort_order = GTK_SORT_ASCENDING;
	// Never null, so the Location column can be read before the first entries are set.
	self->location = g_strdup ("");
	// The table frees keys and values, matching the copies that description_of_type puts in.
	self->descriptions = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
}

// The caller owns the reference returned.
OmListModel *
om_list_model_new (void)
{
	return OM_LIST_MODEL (g_object_new (OM_TYPE_LIST_MODEL, nullptr));
}
