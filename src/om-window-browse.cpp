/* Browsing: the entry list, the folder tree, the location bar, the history,
 * the find bar, and keyboard and mouse on list and tree. */

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <string_view>
#include <vector>
#include <glib/gi18n.h>
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-list-model.h"
#include "om-location-bar.h"
#include "om-window-private.h"
#include "work-shares.h"
#include "zebtreemultidnd.h"

/* The name column takes the width the others leave, but no less than this. */
static constexpr int NAME_COLUMN_MIN_WIDTH = 160;
/* Room for the sort arrow and the cell's padding around the widest text. */
static constexpr int COLUMN_EXTRA_WIDTH = 28;
/* A column of long paths or type names stops growing here; the text is ellipsized. */
static constexpr int COLUMN_MAX_WIDTH = 320;
static constexpr guint BACK_BUTTON = 8;
static constexpr guint FORWARD_BUTTON = 9;

static char *
path_with_separator (const char *path)
{
	// A path that already ends in "/" is copied as it is, so "/" stays "/" and "/a" becomes "/a/".
	// The caller frees the result in both cases.
	return g_str_has_suffix (path, "/") ? g_strdup (path) : g_strconcat (path, "/", nullptr);
}

static gboolean
archive_is_shown (OmWindow *window)
{
	// An archive object alone is not enough: archive_present has to be set too. The list, the
	// tree, the location bar and the status bar use this one test, so they agree on when to be
	// empty.
	return (window->archive != nullptr) && window->priv->archive_present;
}

/* History */

void
om_window_history_clear (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	g_list_free_full (priv->history, g_free);
	priv->history = nullptr;
	priv->history_current = nullptr;
	// last_location is forgotten with the history; otherwise om_window_go_to_location could take
	// the next request for the place already on show and skip the update.
	g_clear_pointer (&priv->last_location, g_free);
}

void
om_window_history_add (OmWindow   *window,
		       const char *path)
{
	OmWindowPrivate *priv = window->priv;

	// The list is kept newest first, so next leads to older entries and prev to newer ones. With
	// /a/b/, /a/, / and /a/b/ current, going to /a/ finds it among the older entries and just
	// moves the current pointer, so /a/b/ can still be reached with "forward".
	if (priv->history_current != nullptr) {
		if (g_strcmp0 (static_cast<char *> (priv->history_current->data), path) == 0)
			return;
		for (GList *scan = priv->history_current->next; scan != nullptr; scan = scan->next)
			if (g_strcmp0 (static_cast<char *> (scan->data), path) == 0) {
				priv->history_current = scan;
				return;
			}
		/* Going somewhere new forgets the forward entries. */
		while (priv->history != priv->history_current) {
			g_free (priv->history->data);
			priv->history = g_list_delete_link (priv->history, priv->history);
		}
	}

	// After the loop above the current entry is the head, so prepending puts the new one directly
	// in front of it. With /c/, /b/, / and /b/ current, going to /d/ frees /c/ and leaves /d/,
	// /b/, /.
	priv->history = g_list_prepend (priv->history, g_strdup (path));
	priv->history_current = priv->history;
}

static void
history_pop (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (priv->history == nullptr)
		return;

	// This compares node pointers before the head is freed. If the current entry lies further
	// back, the removed head was a "forward" entry and the current one stays.
	const gboolean was_current = (priv->history == priv->history_current);
	g_free (priv->history->data);
	priv->history = g_list_delete_link (priv->history, priv->history);
	if (was_current)
		priv->history_current = priv->history;
}

void
om_window_update_history (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	GList *scan = priv->history;
	while (scan != nullptr) {
		// The next node is fetched first, because the link may be deleted in this round.
		GList *next = scan->next;
		if (!om_window_dir_exists_in_archive (window, static_cast<char *> (scan->data))) {
			if (scan == priv->history_current)
				priv->history_current = nullptr;
			g_free (scan->data);
			priv->history = g_list_delete_link (priv->history, scan);
		}
		scan = next;
	}
	// When the current entry was one of those removed, the newest entry that is left takes its
	// place. If none is left both pointers are NULL, and om_window_get_current_location starts
	// again from "/".
	if (priv->history_current == nullptr)
		priv->history_current = priv->history;
}

const char *
om_window_get_current_location (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	// An empty history is filled with "/" here, so a caller gets a location even before the first
	// move. The string belongs to the history: it must be copied before a call that can remove
	// entries.
	if (priv->history == nullptr)
		om_window_history_add (window, "/");
	return static_cast<const char *> (priv->history_current->data);
}

gboolean
om_window_dir_exists_in_archive (OmWindow   *window,
				 const char *dir)
{
	if (dir == nullptr)
		return FALSE;
	// The root exists even without an archive. The fallback loop in om_window_update_file_list
	// depends on this to come to an end.
	if ((*dir == '\0') || g_str_equal (dir, "/"))
		return TRUE;
	if (window->archive == nullptr)
		return FALSE;

	const size_t dir_length = strlen (dir);
	for (guint i = 0; i < window->archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (window->archive->files, i));
		if (g_str_has_prefix (fdata->full_path, dir))
			return TRUE;
		/* A folder entry stored without its trailing separator. */
		if (fdata->dir
		    && !g_str_has_suffix (fdata->full_path, "/")
		    && (dir_length > 0)
		    && (strncmp (dir, fdata->full_path, dir_length - 1) == 0))
			return TRUE;
	}
	return FALSE;
}

/* List names */

static GRegex *
make_filter (OmWindow *window)
{
	const char *text = gtk_entry_get_text (GTK_ENTRY (window->priv->filter_entry));
	if ((text == nullptr) || (*text == '\0'))
		return nullptr;

	// Escaping makes the typed text match literally: "a.b" becomes the pattern ".*a\.b.*" and does
	// not match "axb". An empty entry gives NULL, which passes_filter takes as "no filter".
	g_autofree char *escaped = g_regex_escape_string (text, -1);
	g_autofree char *pattern = g_strdup_printf (".*%s.*", escaped);
	return g_regex_new (pattern, static_cast<GRegexCompileFlags> (G_REGEX_CASELESS | G_REGEX_OPTIMIZE), G_REGEX_MATCH_NOTEMPTY, nullptr);
}

static gboolean
passes_filter (GRegex   *filter,
	       FileData *fdata)
{
	if (filter == nullptr)
		return TRUE;
	// While a filter is set, folder entries are left out along with entries that have no name; the
	// search lists files.
	if (fdata->dir || (fdata->name == nullptr))
		return FALSE;
	return g_regex_match (filter, fdata->name, G_REGEX_MATCH_NOTEMPTY, nullptr);
}

/* The summed size of the entries below folder (with trailing "/"); they
 * are contiguous in the array, which is sorted by full path. */
static goffset
folder_content_size (GPtrArray  *files,
		     const char *folder)
{
	auto begin = reinterpret_cast<FileData **> (files->pdata);
	auto end = begin + files->len;
	// The trailing "/" is what keeps the range whole. In strcmp order "/a-x" comes before "/a/"
	// and "/a0" after everything that starts with "/a/", so the binary search finds the first
	// entry of the folder and the scan can stop at the first one that does not match. Without the
	// "/", "/a-x" and "/a0" would be counted too.
	auto first = std::lower_bound (begin, end, folder, [] (FileData *fdata, const char *prefix) {
		return strcmp (fdata->full_path, prefix) < 0;
	});

	goffset size = 0;
	for (auto scan = first; (scan != end) && g_str_has_prefix ((*scan)->full_path, folder); ++scan)
		size += (*scan)->size;
	return size;
}

/* The naming pass reads each entry's record and then its path. */
static void
fetch_ahead (GPtrArray *entries,
	     guint      i)
{
	// The record is fetched at the full distance and its path at half of it, because the path's
	// address has to be read from the record. This is a matter of speed and does not change the
	// result.
	if (i + FILE_DATA_FETCH_AHEAD < entries->len)
		file_data_fetch (static_cast<FileData *> (g_ptr_array_index (entries, i + FILE_DATA_FETCH_AHEAD)));
	if (i + FILE_DATA_FETCH_AHEAD / 2 < entries->len)
		__builtin_prefetch (static_cast<FileData *> (g_ptr_array_index (entries, i + FILE_DATA_FETCH_AHEAD / 2))->full_path);
}

/* The optional columns that the entry's listing can fill. */
static unsigned
fields_listed (FileData *fdata)
{
	// A negative packed size, a zero mode and a zero method stand for "not given by the listing".
	// One entry with a value is enough to let its column be shown.
	return ((fdata->packed_size >= 0) ? OM_LISTED_PACKED_SIZE : 0)
		| ((fdata->mode != 0) ? OM_LISTED_PERMISSIONS : 0)
		| ((fdata->method != 0) ? OM_LISTED_METHOD : 0);
}

namespace {

/* Entries at least per naming thread. */
constexpr guint ENTRIES_PER_NAMING_SHARE = 5000;

/* What the naming of one share of the entries gives, in their order. */
struct NamingShare {
	// The pointers belong to the archive; a share just puts them in order.
	std::vector<FileData *>                    named;    /* the rows */
	std::vector<std::pair<size_t, std::string>> folders;  /* positions in named of folder rows, their names */
	unsigned                                   listed_fields = 0;
};

} // namespace

/* Names the entries for the folder on show (the whole archive in the flat
 * list) and gives those that are named, in their order, and what the
 * listing of all of them gives (OmListedField bits).  The entries are
 * named on several threads, each its share; a folder row is named once all
 * are done, since several shares can meet the same folder. */
static GPtrArray *
om_window_compute_list_names (OmWindow  *window,
			      GPtrArray *entries,
			      unsigned  *listed_fields)
{
	OmWindowPrivate *priv = window->priv;
	// The location is copied into a string of its own, so the threads read it without touching the
	// history. It ends in "/", which lets the prefix test below tell "/a/" from "/ab/".
	const std::string location = om_window_get_current_location (window);
	const gboolean flat = (priv->list_mode == OM_WINDOW_LIST_MODE_FLAT);
	g_autoptr (GRegex) filter = make_filter (window);
	GPtrArray *files = window->archive->files;
	// Each share writes to its own element, so the threads need no lock.
	std::vector<NamingShare> shares (work_shares_for (entries->len, ENTRIES_PER_NAMING_SHARE));

	run_in_shares (entries->len, shares.size (), [&] (guint share, guint first, guint end) {
		NamingShare &out = shares[share];
		std::unordered_set<std::string_view> folders_met;
		for (guint i = first; i < end; i++) {
			fetch_ahead (entries, i);
			auto fdata = static_cast<FileData *> (g_ptr_array_index (entries, i));
			const char *own_name = nullptr;
			// The fields are gathered before the filter is applied, so that a search does not make
			// columns come and go.
			out.listed_fields |= fields_listed (fdata);
			fdata->list_dir = FALSE;

			if (!passes_filter (filter, fdata))
				;
			else if (flat) {
				own_name = fdata->name;
				// In the flat list the files of a folder have rows of their own. A size on the
				// folder's row as well would count them twice in the total of the status bar.
				if (fdata->dir)
					fdata->dir_size = 0;
			}
			else if ((strncmp (fdata->full_path, location.c_str (), location.size ()) == 0)
				 && (fdata->full_path[location.size ()] != '\0')) {  /* inside, not the location itself */
				// At "/a/", the entry "/a/b/c.txt" leaves "b/c.txt" and stands for the folder "b",
				// while "/a/d.txt" leaves "d.txt" and is a row itself. The set lets the first
				// entry of a folder within this share give the row; the others get no list name.
				const std::string_view rest (fdata->full_path + location.size ());
				const auto separator = rest.find ('/');
				if ((separator == std::string_view::npos) && !fdata->dir)
					own_name = fdata->name;  /* the rest of the path, as the name was made */
				else if (const std::string_view folder_name = rest.substr (0, separator);
					 !folder_name.empty () && folders_met.insert (folder_name).second) {
					// Something after the separator means that the entry lies deeper and just
					// stands in for the folder: "b/c.txt" sets list_dir, "b/" does not. In the
					// sorted array an entry "/a/b/" comes before what it contains, so the folder's
					// own entry is preferred when there is one.
					fdata->list_dir = (separator != std::string_view::npos) && (separator + 1 < rest.size ());
					fdata->dir_size = folder_content_size (files, (location + std::string (folder_name) + "/").c_str ());
					// The position is taken before the push below, so it is the index that the
					// entry gets in named. The merge after the threads finds the folder rows by
					// these positions.
					out.folders.emplace_back (out.named.size (), folder_name);
					out.named.push_back (fdata);
					// The list name of a folder row is set after the threads are done, so the
					// naming at the end of the loop is skipped here.
					continue;
				}
			}
			if (own_name != nullptr)
				out.named.push_back (fdata);
			// A NULL name is stored too: it clears the name that the entry may still have from a
			// folder shown before.
			file_data_set_list_name (fdata, own_name);
		}
	});

	/* The first share that met a folder gives its row. */
	GPtrArray *named = g_ptr_array_new ();
	// Folder rows are collected for one call that names them together. A folder met by two shares
	// is in the list twice, the second time with NULL, so that the duplicate loses its old name.
	g_autoptr (GPtrArray) folder_rows = g_ptr_array_new ();
	std::vector<const char *> folder_row_names;
	std::unordered_set<std::string_view> folders_met;
	*listed_fields = 0;
	for (const NamingShare &share : shares) {
		*listed_fields |= share.listed_fields;
		// The folders of a share are in ascending order of position, so one iterator that moves
		// along with k finds them without a search.
		auto folder = share.folders.begin ();
		for (size_t k = 0; k < share.named.size (); k++) {
			FileData *fdata = share.named[k];
			if ((folder != share.folders.end ()) && (folder->first == k)) {
				const bool first = folders_met.insert (folder->second).second;
				g_ptr_array_add (folder_rows, fdata);
				folder_row_names.push_back (first ? folder->second.c_str () : nullptr);
				++folder;
				if (!first) {
					fdata->list_dir = FALSE;
					continue;
				}
			}
			g_ptr_array_add (named, fdata);
		}
	}
	// The names point into the strings of shares, so this call has to come before shares goes out
	// of scope.
	file_data_set_list_names (folder_rows, folder_row_names.data ());
	return named;
}

/* Column widths.  A list may hold a million rows: the widths come from the
 * longest text of each column among a few rows that stand for all (the
 * largest sizes, one row per type, the longest location) and from every
 * form a time can take, never from every row. */

namespace {

// Pairs the view's column with the model's column, as the two are numbered separately. The name
// column is missing because it takes the remaining width.
constexpr struct {
	OmWindowSortMethod view_column;
	int                model_column;
} fitted_columns[] = {
	{ OM_WINDOW_SORT_BY_SIZE, COLUMN_SIZE },
	{ OM_WINDOW_SORT_BY_PACKED_SIZE, COLUMN_PACKED_SIZE },
	{ OM_WINDOW_SORT_BY_RATIO, COLUMN_RATIO },
	{ OM_WINDOW_SORT_BY_TYPE, COLUMN_TYPE },
	{ OM_WINDOW_SORT_BY_TIME, COLUMN_TIME },
	{ OM_WINDOW_SORT_BY_PERMISSIONS, COLUMN_PERMISSIONS },
	{ OM_WINDOW_SORT_BY_METHOD, COLUMN_METHOD },
	{ OM_WINDOW_SORT_BY_PATH, COLUMN_PATH },
};

struct LongestTexts {
	std::string text[NUMBER_OF_COLUMNS];
	glong       length[NUMBER_OF_COLUMNS] = {};

	void
	offer (int column, const char *value)
	{
		// Length is counted in characters, not bytes, so accented or non-Latin text is not
		// overrated. It is an estimate of the width; one text per column is measured in pixels
		// later. On a tie the first text stays.
		const glong n = g_utf8_strlen (value, -1);
		if (n > length[column]) {
			length[column] = n;
			text[column] = value;
		}
	}

	void
	offer_row (GtkTreeModel *model, int row, int column)
	{
		GtkTreeIter iter;
		// A row of -1 means that no row qualified, for example when no packed size is known, and
		// leaves the text as it was.
		if ((row < 0) || !gtk_tree_model_iter_nth_child (model, &iter, nullptr, row))
			return;
		g_autofree char *value = nullptr;
		gtk_tree_model_get (model, &iter, column, &value, -1);
		offer (column, value != nullptr ? value : "");
	}
};

/* Sizes of a thousand bytes and more are shown with one decimal and a unit,
 * smaller ones in bytes. */
constexpr goffset BYTES_SHOWN_AS_UNITS = 1000;

/* The row with the largest value seen so far among the rows offered; the
 * first of them on a tie. */
template <typename T>
struct Largest {
	int row = -1;
	T   value = 0;

	void
	offer (int candidate, T candidate_value)
	{
		// The test for a negative row lets the first candidate in even if its value is 0; after
		// that a strictly larger value is needed, which keeps the first row on a tie.
		if ((row < 0) || (candidate_value > value)) {
			row = candidate;
			value = candidate_value;
		}
	}

	/* other comes from rows after these. */
	void
	merge (const Largest &other)
	{
		// A tally that saw no candidate has row -1 and is skipped, so its initial 0 is not taken
		// for a value. Since other holds later rows, a tie keeps the earlier row, just as in a
		// single pass.
		if (other.row >= 0)
			offer (other.row, other.value);
	}
};

/* Sizes in bytes, when shown at all. */
bool
in_bytes (goffset size)
{
	// Byte sizes are tracked separately because a larger size can have a shorter text: 999 written
	// out in bytes can be wider than 1000 shown with a decimal and a unit. The row with the
	// largest size alone would miss that.
	return (size >= 0) && (size < BYTES_SHOWN_AS_UNITS);
}

/* What the rows of a range give: the rows that stand for all of them. */
struct RowTally {
	goffset                                   total_size = 0;
	// Each of these members records a row number and not a text. The texts are made once the
	// ranges are merged, for the few rows that remain.
	Largest<goffset>                          largest;
	Largest<goffset>                          largest_in_bytes;
	Largest<goffset>                          largest_packed;
	Largest<goffset>                          largest_packed_in_bytes;
	Largest<double>                           highest_ratio;
	Largest<size_t>                           longest_location;
	int                                       implied_folder = -1;  /* the last */
	std::unordered_map<std::string_view, int> row_of_type;          /* the first of each */
	std::unordered_map<GQuark, int>           row_of_method;

	void
	offer (int row, FileData *fdata)
	{
		const gboolean dir = file_data_is_dir (fdata);
		// A folder row shows the size of its content, while the size field belongs to the entry
		// that stands for it, which may be a file inside the folder.
		const goffset size = dir ? fdata->dir_size : fdata->size;
		total_size += size;
		largest.offer (row, size);
		if (in_bytes (size))
			largest_in_bytes.offer (row, size);
		if (!dir && (fdata->packed_size >= 0)) {
			largest_packed.offer (row, fdata->packed_size);
			if (in_bytes (fdata->packed_size))
				largest_packed_in_bytes.offer (row, fdata->packed_size);
			// An empty file has no ratio; the test also keeps the division from a zero divisor.
			if (fdata->size > 0)
				highest_ratio.offer (row, static_cast<double> (fdata->packed_size) / fdata->size);
		}
		if (fdata->method != 0)
			row_of_method.try_emplace (fdata->method, row);
		if (fdata->list_dir)
			implied_folder = row;
		else
			longest_location.offer (row, strlen (fdata->path));
		row_of_type.try_emplace (dir ? std::string_view () : std::string_view (fdata->content_type != nullptr ? fdata->content_type : ""), row);
	}

	/* other comes from rows after these. */
	void
	merge (const RowTally &other)
	{
		total_size += other.total_size;
		largest.merge (other.largest);
		largest_in_bytes.merge (other.largest_in_bytes);
		largest_packed.merge (other.largest_packed);
		largest_packed_in_bytes.merge (other.largest_packed_in_bytes);
		highest_ratio.merge (other.highest_ratio);
		longest_location.merge (other.longest_location);
		if (other.implied_folder >= 0)
			implied_folder = other.implied_folder;
		// insert leaves existing keys alone, so the row from the earlier range stays for a type or
		// method that both ranges have.
		row_of_type.insert (other.row_of_type.begin (), other.row_of_type.end ());
		row_of_method.insert (other.row_of_method.begin (), other.row_of_method.end ());
	}
};

/* Rows at least per thread of the survey. */
constexpr guint ROWS_PER_SURVEY_SHARE = 10000;

/* One pass over the rows, each read once: the total of the sizes shown, and
 * the widths of the columns. */
struct RowSurvey {
	goffset      total_size = 0;
	LongestTexts longest;
};

RowSurvey
survey_rows (OmListModel *model)
{
	const guint n_rows = om_list_model_get_n_rows (model);
	// tallies[0] is read below even when the list has no rows, so at least one share is needed
	// here.
	std::vector<RowTally> tallies (work_shares_for (n_rows, ROWS_PER_SURVEY_SHARE));
	run_in_shares (n_rows, tallies.size (), [model, &tallies] (guint share, guint first, guint end) {
		for (guint row = first; row < end; row++) {
			// The prefetch stays within the share's own range: the rows behind its end are read by
			// another thread.
			if (row + FILE_DATA_FETCH_AHEAD < end)
				file_data_fetch (om_list_model_get_entry (model, row + FILE_DATA_FETCH_AHEAD));
			tallies[share].offer (row, om_list_model_get_entry (model, row));
		}
	});
	// The shares cover the rows in order, so merging them from front to back keeps the "earlier
	// row wins" rule of the tallies.
	RowTally &all = tallies[0];
	for (size_t i = 1; i < tallies.size (); i++)
		all.merge (tallies[i]);

	RowSurvey survey;
	survey.total_size = all.total_size;
	LongestTexts &longest = survey.longest;
	GtkTreeModel *tree_model = GTK_TREE_MODEL (model);
	longest.offer_row (tree_model, all.largest.row, COLUMN_SIZE);
	longest.offer_row (tree_model, all.largest_in_bytes.row, COLUMN_SIZE);
	longest.offer_row (tree_model, all.largest_packed.row, COLUMN_PACKED_SIZE);
	longest.offer_row (tree_model, all.largest_packed_in_bytes.row, COLUMN_PACKED_SIZE);
	longest.offer_row (tree_model, all.highest_ratio.row, COLUMN_RATIO);
	// Permission strings have the same ten characters for each entry, so one sample stands for the
	// column.
	longest.offer (COLUMN_PERMISSIONS, "drwxr-xr-x");
	for (const auto &type : all.row_of_type)
		longest.offer_row (tree_model, type.second, COLUMN_TYPE);
	for (const auto &method : all.row_of_method)
		longest.offer_row (tree_model, method.second, COLUMN_METHOD);
	/* Implied folders show the location on show, every other row its own. */
	longest.offer_row (tree_model, all.longest_location.row, COLUMN_PATH);
	longest.offer_row (tree_model, all.implied_folder, COLUMN_PATH);
	if (all.longest_location.row >= 0)  /* some row is dated */
		for (int month = 1; month <= 12; month++) {
			// Late on the 28th gives two-digit days, hours and minutes, and February has a 28th
			// too. The month varies because its name can differ in length.
			g_autoptr (GDateTime) late_in_month = g_date_time_new_local (2000, month, 28, 23, 59, 0);
			g_autofree char *text = _g_time_to_string (g_date_time_to_unix (late_in_month));
			longest.offer (COLUMN_TIME, text);
		}
	return survey;
}

} // namespace

static int
text_width (GtkWidget  *widget,
	    const char *text)
{
	g_autoptr (PangoLayout) layout = gtk_widget_create_pango_layout (widget, text);
	int width = 0;
	pango_layout_get_pixel_size (layout, &width, nullptr);
	return width;
}

static void
fit_columns (OmWindow           *window,
	     const LongestTexts &longest)
{
	OmWindowPrivate *priv = window->priv;
	for (const auto &fitted : fitted_columns) {
		GtkTreeViewColumn *column = priv->view_columns[fitted.view_column];
		const int title = text_width (priv->list_view, gtk_tree_view_column_get_title (column));
		const int content = text_width (priv->list_view, longest.text[fitted.model_column].c_str ());
		// A title of 60 pixels over content of 40 gives 60 + 28 = 88; content of 400 gives 428,
		// which is cut to 320. The title is included so that a column with short values still
		// shows its heading.
		gtk_tree_view_column_set_fixed_width (column, MIN (MAX (title, content) + COLUMN_EXTRA_WIDTH, COLUMN_MAX_WIDTH));
	}
}

/* The status bar */

static FileData *
row_file_data (GtkTreeModel *model,
	       GtkTreeIter  *iter)
{
	FileData *fdata = nullptr;
	// The callers do not free the result: the entry belongs to the archive. Whoever needs it
	// beyond the next change of the rows has to copy it, as
	// om_window_get_selected_item_from_file_list does.
	gtk_tree_model_get (model, iter, COLUMN_FILE_DATA, &fdata, -1);
	return fdata;
}

/* Calls use with the entry of each row of tree_paths (GtkTreePath) that still
 * holds one. */
template <typename Use>
static void
for_each_row_entry (GtkTreeModel *model,
		    GList        *tree_paths,
		    Use         &&use)
{
	for (GList *scan = tree_paths; scan != nullptr; scan = scan->next) {
		GtkTreeIter iter;
		if (!gtk_tree_model_get_iter (model, &iter, static_cast<GtkTreePath *> (scan->data)))
			continue;
		FileData *fdata = row_file_data (model, &iter);
		if (fdata != nullptr)
			use (fdata);
	}
}

static void
update_status (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	// _om_window_build_browser connects the selection handler before it fetches the label, so a
	// call can come while there is none.
	if (priv->status_label == nullptr)
		return;
	if (!archive_is_shown (window)) {
		gtk_label_set_text (GTK_LABEL (priv->status_label), "");
		return;
	}

	// The totals were computed when the rows were filled in. The selection is summed here, so a
	// change of the selection costs the selected rows and not the whole list.
	g_autofree char *size = g_format_size (priv->shown_size);
	g_autofree char *shown = g_strdup_printf (ngettext ("%'d item (%s)", "%'d items (%s)", priv->shown_items), priv->shown_items, size);

	GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (priv->list_view));
	GtkTreeModel *model = nullptr;
	GList *rows = gtk_tree_selection_get_selected_rows (selection, &model);
	int n_selected = 0;
	goffset selected_size = 0;
	for_each_row_entry (model, rows, [&] (FileData *fdata) {
		n_selected++;
		// As in the survey of the rows, a folder counts with its content, so selecting the whole
		// list gives the same size as the total.
		selected_size += file_data_is_dir (fdata) ? fdata->dir_size : fdata->size;
	});
	g_list_free_full (rows, (GDestroyNotify) gtk_tree_path_free);

	if (n_selected == 0) {
		gtk_label_set_text (GTK_LABEL (priv->status_label), shown);
		return;
	}
	g_autofree char *selected_size_text = g_format_size (selected_size);
	g_autofree char *selected = g_strdup_printf (ngettext ("%'d selected (%s)", "%'d selected (%s)", n_selected), n_selected, selected_size_text);
	/* Translators: the items of the folder, then the selected ones. */
	g_autofree char *text = g_strdup_printf (_("%s, %s"), shown, selected);
	gtk_label_set_text (GTK_LABEL (priv->status_label), text);
}

/* The model */

/* The view follows a change of the rows one row at a time while it watches
 * the model; detached, it takes the new rows in one pass when it gets the
 * model back. */
static void
replace_rows (OmWindow   *window,
	      GPtrArray  *entries,
	      const char *location)
{
	OmWindowPrivate *priv = window->priv;
	GtkTreeView *view = (priv->list_view != nullptr) ? GTK_TREE_VIEW (priv->list_view) : nullptr;
	const gboolean attached = (view != nullptr) && (gtk_tree_view_get_model (view) != nullptr);

	// The hover path is a row position. After the change the same position could belong to another
	// entry, which would then be underlined.
	g_clear_pointer (&priv->list_hover_path, gtk_tree_path_free);
	if (attached)
		gtk_tree_view_set_model (view, nullptr);
	if (entries != nullptr)
		om_list_model_set_entries (priv->list_store, entries, location);
	else
		om_list_model_clear (priv->list_store);
	if (attached)
		gtk_tree_view_set_model (view, GTK_TREE_MODEL (priv->list_store));
}

void
_om_window_empty_file_list (OmWindow *window)
{
	replace_rows (window, nullptr, nullptr);
}

static void
om_window_populate_file_list (OmWindow  *window,
			      GPtrArray *candidates)
{
	OmWindowPrivate *priv = window->priv;

	// _om_window_refresh_icons returns while this flag is set; otherwise it could start a second
	// fill in the middle of this one.
	priv->populating_file_list = TRUE;
	replace_rows (window, candidates, om_window_get_current_location (window));
	// The count and the survey come after replace_rows, because they read the new rows from the
	// model.
	priv->shown_items = om_list_model_get_n_rows (priv->list_store);
	const RowSurvey survey = survey_rows (priv->list_store);
	priv->shown_size = survey.total_size;
	priv->populating_file_list = FALSE;
	fit_columns (window, survey.longest);
	update_status (window);
}

void
om_window_update_file_list (OmWindow *window,
			    gboolean  update_view)
{
	OmWindowPrivate *priv = window->priv;

	/* The rows point into the archive's entries: never keep them without it. */
	if (!archive_is_shown (window) || priv->archive_new) {
		_om_window_empty_file_list (window);
		priv->listed_fields = 0;
		priv->shown_items = 0;
		priv->shown_size = 0;
		update_status (window);
	}

	// An unrealized window gets no rows, but the block above has already run, so rows of an
	// archive that is gone do not stay behind even then.
	if (!gtk_widget_get_realized (GTK_WIDGET (window)))
		return;

	if (gtk_widget_get_realized (priv->list_view))
		gtk_adjustment_set_value (gtk_scrollable_get_vadjustment (GTK_SCROLLABLE (priv->list_view)), 0);

	if (!archive_is_shown (window) || priv->archive_new) {
		priv->current_view_length = 0;
		// A new archive has no entries yet: the list is shown empty and usable. Without an archive
		// it is hidden.
		const gboolean show = archive_is_shown (window) && priv->archive_new;
		gtk_widget_set_sensitive (priv->list_view, show);
		gtk_widget_set_visible (priv->list_scrolled_window, show);
		return;
	}

	gtk_widget_set_sensitive (priv->list_view, TRUE);
	gtk_widget_show (priv->list_scrolled_window);
	if (priv->give_focus_to_the_list) {
		gtk_widget_grab_focus (priv->list_view);
		priv->give_focus_to_the_list = FALSE;
	}

	// Activity mode is started after the early returns and stopped at the end. A return added in
	// between would have to stop it too.
	_om_window_start_activity_mode (window);

	if (priv->list_mode == OM_WINDOW_LIST_MODE_AS_DIR) {
		/* Fall back to the nearest folder that still exists. */
		while (!om_window_dir_exists_in_archive (window, om_window_get_current_location (window))) {
			// The parent is computed into a string of its own before history_pop frees the entry
			// it came from. If /a/b/ and /a/ are gone, the loop goes from /a/b/ to /a/ to /, where
			// it stops.
			g_autofree char *parent = _g_path_remove_level (om_window_get_current_location (window));
			g_autofree char *location = path_with_separator (parent != nullptr && *parent != '\0' ? parent : "/");
			history_pop (window);
			om_window_history_add (window, location);
			g_free (priv->last_location);
			// Keeping last_location in step makes a later om_window_go_to_location to this folder
			// a no-op instead of a second update.
			priv->last_location = g_strdup (location);
		}
	}
	unsigned fields = 0;
	g_autoptr (GPtrArray) candidates = om_window_compute_list_names (window, window->archive->files, &fields);
	// The visibility of the columns is worked out again just when the set of listed fields has
	// changed. This happens before the rows are filled in and the columns fitted.
	if (fields != priv->listed_fields) {
		priv->listed_fields = fields;
		om_window_update_columns_visibility (window);
	}

	priv->current_view_length = candidates->len;
	// Without update_view the entries still get their list names and the count is renewed, but the
	// rows on show stay.
	if (update_view)
		om_window_populate_file_list (window, candidates);

	_om_window_stop_activity_mode (window);
}

void
_om_window_apply_sort_settings (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	const int method = _om_settings_get_enum (priv->settings_listing, "sort-method", OM_WINDOW_SORT_BY_NAME);
	const int order = _om_settings_get_enum (priv->settings_listing, "sort-type", GTK_SORT_ASCENDING);
	// The stored sort method is used directly as the model's sort column id, and
	// _om_window_save_sort_settings writes that id back. Renumbering either one would change the
	// meaning of saved settings.
	gtk_tree_sortable_set_sort_column_id (GTK_TREE_SORTABLE (priv->list_store), method, static_cast<GtkSortType> (order));
}

void
_om_window_save_sort_settings (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	int column = 0;
	GtkSortType order = GTK_SORT_ASCENDING;
	// GTK uses negative ids for "default order" and "unsorted". They are no sort method, so the
	// saved one is kept.
	if (!gtk_tree_sortable_get_sort_column_id (GTK_TREE_SORTABLE (priv->list_store), &column, &order) || (column < 0))
		return;
	_om_settings_set_enum (priv->settings_listing, "sort-method", column);
	_om_settings_set_enum (priv->settings_listing, "sort-type", order);
}

/* Folder tree */

gboolean
_om_window_select_tree_row (OmWindow   *window,
			    const char *path)
{
	GtkTreeModel *model = GTK_TREE_MODEL (window->priv->tree_store);
	struct Search {
		const char  *path;
		GtkTreePath *found;
	} search = { path, nullptr };

	// The walk visits the rows until the callback returns TRUE. Paths are compared exactly, and
	// folder rows are stored without a trailing "/", so path has to come in that form; the root
	// row is "/".
	gtk_tree_model_foreach (model, +[] (GtkTreeModel *model, GtkTreePath *tree_path, GtkTreeIter *iter, gpointer data) -> gboolean {
		auto search = static_cast<Search *> (data);
		g_autofree char *row_path = nullptr;
		gtk_tree_model_get (model, iter, TREE_COLUMN_PATH, &row_path, -1);
		if (g_strcmp0 (row_path, search->path) != 0)
			return FALSE;
		search->found = gtk_tree_path_copy (tree_path);
		return TRUE;
	}, &search);

	if (search.found == nullptr)
		return FALSE;

	GtkTreeView *tree_view = GTK_TREE_VIEW (window->priv->tree_view);
	gtk_tree_view_expand_to_path (tree_view, search.found);
	// Selecting the row makes tree_selection_changed_cb call om_window_go_to_location. That call
	// normally ends at once, because the folder is already the last location.
	gtk_tree_selection_select_path (gtk_tree_view_get_selection (tree_view), search.found);
	if (gtk_widget_get_realized (window->priv->tree_view))
		gtk_tree_view_scroll_to_cell (tree_view, search.found, nullptr, FALSE, 0, 0);
	gtk_tree_path_free (search.found);
	return TRUE;
}

void
om_window_update_dir_tree (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	if (!gtk_widget_get_realized (GTK_WIDGET (window)))
		return;

	// Clearing the store first also removes the selection; tree_selection_changed_cb finds no
	// folder then and does not navigate.
	gtk_tree_store_clear (priv->tree_store);
	if (!priv->view_sidebar || !archive_is_shown (window) || (priv->list_mode == OM_WINDOW_LIST_MODE_FLAT)) {
		gtk_widget_set_sensitive (priv->tree_view, FALSE);
		gtk_widget_hide (priv->sidepane);
		return;
	}

	gtk_widget_set_sensitive (priv->tree_view, TRUE);
	gtk_widget_show (priv->sidepane);
	if (gtk_widget_get_realized (priv->tree_view))
		gtk_tree_view_scroll_to_point (GTK_TREE_VIEW (priv->tree_view), 0, 0);

	g_autoptr (GRegex) filter = make_filter (window);
	// The table owns its keys, and the vector of folders below borrows them, so it has to live
	// until the rows are inserted.
	g_autoptr (GHashTable) collected = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
	GPtrArray *files = window->archive->files;
	for (guint i = 0; i < files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (files, i));
		if (!passes_filter (filter, fdata))
			continue;
		g_autofree char *folder = fdata->dir ? _g_path_remove_ending_separator (fdata->full_path) : _g_path_remove_level (fdata->full_path);
		// The walk goes up towards the root and stops at a folder that is already known, since its
		// ancestors were added with it. After "/a/b/c.txt" has added "/a/b" and "/a", the entry
		// "/a/b/d.txt" adds nothing, so large archives do not repeat the climb for each file.
		while ((folder != nullptr) && (*folder != '\0') && !g_str_equal (folder, "/") && !g_hash_table_contains (collected, folder)) {
			g_hash_table_add (collected, g_strdup (folder));
			char *parent = _g_path_remove_level (folder);
			g_free (folder);
			folder = parent;
		}
	}

	std::vector<const char *> folders;
	g_hash_table_foreach (collected, +[] (gpointer key, gpointer, gpointer data) {
		static_cast<std::vector<const char *> *> (data)->push_back (static_cast<const char *> (key));
	}, &folders);
	// In strcmp order a path comes before the longer paths that start with it, so "/a" is inserted
	// before "/a/b" and a parent's row exists when its child looks it up.
	std::sort (folders.begin (), folders.end (), [] (const char *a, const char *b) { return strcmp (a, b) < 0; });

	g_autoptr (GIcon) archive_icon = g_content_type_get_icon ("application/x-archive");
	g_autoptr (GIcon) folder_icon = g_content_type_get_icon ("folder");
	g_autoptr (GdkPixbuf) archive_pixbuf = lumo_icon_cache_get_pixbuf (priv->tree_icon_cache, archive_icon);
	g_autoptr (GdkPixbuf) folder_pixbuf = lumo_icon_cache_get_pixbuf (priv->tree_icon_cache, folder_icon);
	g_autofree char *archive_name = _g_file_get_display_basename (om_archive_get_file (window->archive));

	// Iterators of a GtkTreeStore stay valid while rows are added, so they can be kept here as the
	// parents of later rows.
	std::map<std::string, GtkTreeIter> rows;
	GtkTreeIter root;
	gtk_tree_store_insert_with_values (priv->tree_store, &root, nullptr, -1,
					   TREE_COLUMN_ICON, archive_pixbuf,
					   TREE_COLUMN_NAME, archive_name,
					   TREE_COLUMN_PATH, "/",
					   TREE_COLUMN_WEIGHT, PANGO_WEIGHT_BOLD,
					   -1);
	rows["/"] = root;

	for (const char *folder : folders) {
		g_autofree char *parent_path = _g_path_remove_level (folder);
		const auto parent = rows.find (parent_path);
		g_autofree char *name = g_filename_display_name (_g_path_get_basename (folder));
		GtkTreeIter iter;
		// A folder whose parent has no row in the map, such as one on the top level whose parent
		// path is not written "/", is put below the root row.
		gtk_tree_store_insert_with_values (priv->tree_store, &iter, (parent != rows.end ()) ? &parent->second : &root, -1,
						   TREE_COLUMN_ICON, folder_pixbuf,
						   TREE_COLUMN_NAME, name,
						   TREE_COLUMN_PATH, folder,
						   TREE_COLUMN_WEIGHT, PANGO_WEIGHT_NORMAL,
						   -1);
		rows[folder] = iter;
	}

	// The rebuilt tree has no selection, so the row of the current location is selected again.
	om_window_update_current_location (window);
}

void
_om_window_refresh_icons (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	// While the rows are being filled in the request is dropped, not postponed.
	if (priv->populating_file_list)
		return;
	if (priv->list_icon_cache != nullptr)
		lumo_icon_cache_clear (priv->list_icon_cache);
	if (priv->tree_icon_cache != nullptr)
		lumo_icon_cache_clear (priv->tree_icon_cache);
	om_window_update_file_list (window, TRUE);
	om_window_update_dir_tree (window);
}

/* Location */

void
om_window_update_current_location (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	const gboolean present = archive_is_shown (window);

	gtk_widget_set_visible (priv->location_bar, present && (priv->list_mode == OM_WINDOW_LIST_MODE_AS_DIR));
	// The flat list has no location. This return also matters for the search, which uses the flat
	// mode: going on would set "find" to FALSE below and end the search with the first typed
	// letter.
	if (priv->list_mode == OM_WINDOW_LIST_MODE_FLAT)
		return;

	const char *location = present ? om_window_get_current_location (window) : "";
	gtk_entry_set_text (GTK_ENTRY (priv->location_entry), location);

	// An older entry is the next one in the list, a newer one the previous, as the history is kept
	// newest first.
	om_window_enable_action (window, "go-back", present && (priv->history_current != nullptr) && (priv->history_current->next != nullptr));
	om_window_enable_action (window, "go-forward", present && (priv->history_current != nullptr) && (priv->history_current->prev != nullptr));
	om_window_enable_action (window, "go-home", present);
	gtk_widget_set_sensitive (priv->location_entry, present);
	gtk_widget_set_sensitive (priv->location_label, present);
	gtk_widget_set_sensitive (priv->filter_entry, present);

	// When this ends a search, om_window_find comes back to this function. It has cleared
	// filter_mode by then, so the nested request for FALSE returns early and the calls do not go
	// round in circles.
	om_window_change_action_state (window, "find", FALSE);

	if (present) {
		// The tree stores folders without the trailing "/" that a location has, so it is removed
		// before the search for the row.
		g_autofree char *folder = _g_path_remove_ending_separator (location);
		_om_window_select_tree_row (window, folder);
	}
}

void
om_window_go_to_location (OmWindow   *window,
			  const char *path,
			  gboolean    force_update)
{
	g_return_if_fail (path != NULL);

	OmWindowPrivate *priv = window->priv;
	// Forgetting the last location makes the comparison below fail, which is how a location
	// already on show is updated again.
	if (force_update)
		g_clear_pointer (&priv->last_location, g_free);

	// path may be a history entry, as in om_window_go_back. The copy is used from here on, so
	// changes to the history cannot affect it. Adding the "/" also makes "/a" and "/a/" the same
	// place.
	g_autofree char *location = path_with_separator (path);
	if (g_strcmp0 (location, priv->last_location) == 0)
		return;

	g_free (priv->last_location);
	// This is stored before the updates because they select the folder's row in the tree, which
	// calls this function again. The nested call then finds the same location and returns.
	priv->last_location = g_strdup (location);
	om_window_history_add (window, location);
	// If the folder does not exist, for example after a typing error in the location entry, this
	// step falls back to an existing parent. The location bar is updated afterwards and so shows
	// the folder that was really opened.
	om_window_update_file_list (window, TRUE);
	om_window_update_current_location (window);
}

void
om_window_go_back (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if ((priv->history_current == nullptr) || (priv->history_current->next == nullptr))
		return;
	// The pointer is moved first, so om_window_history_add finds the location as the current entry
	// and leaves the list alone. That is what keeps the newer entries for "forward".
	priv->history_current = priv->history_current->next;
	om_window_go_to_location (window, static_cast<char *> (priv->history_current->data), FALSE);
}

void
om_window_go_forward (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if ((priv->history_current == nullptr) || (priv->history_current->prev == nullptr))
		return;
	priv->history_current = priv->history_current->prev;
	om_window_go_to_location (window, static_cast<char *> (priv->history_current->data), FALSE);
}

void
om_window_go_up_one_level (OmWindow *window)
{
	g_autofree char *parent = _g_path_remove_level (om_window_get_current_location (window));
	// At the root the parent is empty or NULL and "/" is used, which equals the last location, so
	// nothing happens.
	om_window_go_to_location (window, (parent != nullptr && *parent != '\0') ? parent : "/", FALSE);
}

void
om_window_current_folder_activated (OmWindow *window,
				    gboolean  from_sidebar)
{
	if (from_sidebar) {
		g_autofree char *folder = om_window_get_selected_folder_in_tree_view (window);
		if (folder != nullptr)
			om_window_go_to_location (window, folder, FALSE);
		return;
	}

	if (window->priv->list_mode != OM_WINDOW_LIST_MODE_AS_DIR)
		return;
	// This is a copy of the entry, freed at the end of the function, so it does not matter that
	// going to the new location replaces the rows.
	g_autoptr (FileData) fdata = om_window_get_selected_item_from_file_list (window);
	if ((fdata == nullptr) || !file_data_is_dir (fdata) || (fdata->list_name == nullptr))
		return;
	// The path is built from the location and the row's name, not from the entry's own path: a row
	// can stand for a folder through a file that lies deeper inside it.
	g_autofree char *location = g_strconcat (om_window_get_current_location (window), fdata->list_name, "/", nullptr);
	om_window_go_to_location (window, location, FALSE);
}

/* Modes */

/* The columns a user may switch on and off from the list's header, and the
 * field of the listing that each needs. */
namespace {

// Packed size and ratio need the same field, so they become available together.
constexpr struct {
	OmWindowSortMethod column;
	const char        *key;
	unsigned           needs;  /* OmListedField, 0 for none */
} optional_columns[] = {
	{ OM_WINDOW_SORT_BY_SIZE, "show-size", 0 },
	{ OM_WINDOW_SORT_BY_PACKED_SIZE, "show-packed-size", OM_LISTED_PACKED_SIZE },
	{ OM_WINDOW_SORT_BY_RATIO, "show-ratio", OM_LISTED_PACKED_SIZE },
	{ OM_WINDOW_SORT_BY_TYPE, "show-type", 0 },
	{ OM_WINDOW_SORT_BY_TIME, "show-time", 0 },
	{ OM_WINDOW_SORT_BY_PERMISSIONS, "show-permissions", OM_LISTED_PERMISSIONS },
	{ OM_WINDOW_SORT_BY_METHOD, "show-method", OM_LISTED_METHOD },
};

} // namespace

void
om_window_update_columns_visibility (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	GSettings *settings = priv->settings_listing;

	// needs & ~listed_fields leaves the needed fields that the listing lacks. A column that needs
	// the method while just permissions are listed keeps a bit and is hidden, whatever the setting
	// says. Columns that need a field default to off, the others to on.
	for (const auto &optional : optional_columns)
		gtk_tree_view_column_set_visible (priv->view_columns[optional.column],
						  ((optional.needs & ~priv->listed_fields) == 0)
						  && _om_settings_get_boolean (settings, optional.key, optional.needs == 0));

	// A search shows files from the whole archive, so the path is shown regardless of the setting;
	// otherwise files of the same name could not be told apart.
	gtk_tree_view_column_set_visible (priv->view_columns[OM_WINDOW_SORT_BY_PATH],
					  priv->filter_mode || _om_settings_get_boolean (settings, "show-path", priv->list_mode == OM_WINDOW_LIST_MODE_FLAT));
}

static GtkWidget *
build_column_menu (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	GtkWidget *menu = gtk_menu_new ();
	for (const auto &optional : optional_columns) {
		if ((optional.needs & ~priv->listed_fields) != 0)
			continue;
		GtkWidget *item = gtk_check_menu_item_new_with_label (gtk_tree_view_column_get_title (priv->view_columns[optional.column]));
		// The state is set before "toggled" is connected, so building the menu does not write to
		// the settings.
		gtk_check_menu_item_set_active (GTK_CHECK_MENU_ITEM (item), gtk_tree_view_column_get_visible (priv->view_columns[optional.column]));
		// The key is a string constant from the table, so the item stores the bare pointer without
		// a function to free it.
		g_object_set_data (G_OBJECT (item), "om-setting-key", const_cast<char *> (optional.key));
		g_signal_connect (item, "toggled", G_CALLBACK (+[] (GtkCheckMenuItem *item, OmWindow *window) {
			auto key = static_cast<const char *> (g_object_get_data (G_OBJECT (item), "om-setting-key"));
			/* The window follows the setting, as it does for a change from elsewhere. */
			_om_settings_set_boolean (window->priv->settings_listing, key, gtk_check_menu_item_get_active (item));
			om_window_update_columns_visibility (window);
		}), window);
		gtk_menu_shell_append (GTK_MENU_SHELL (menu), item);
	}
	gtk_widget_show_all (menu);
	return menu;
}

static gboolean
column_header_button_press_cb (GtkWidget      *,
			       GdkEventButton *event,
			       OmWindow       *window)
{
	if ((event->type != GDK_BUTTON_PRESS) || (event->button != GDK_BUTTON_SECONDARY))
		return FALSE;
	OmWindowPrivate *priv = window->priv;
	// The menu is built anew for each click, because the columns on offer and their check marks
	// can have changed since the last one.
	if (priv->column_menu != nullptr)
		gtk_widget_destroy (priv->column_menu);
	priv->column_menu = build_column_menu (window);
	gtk_menu_attach_to_widget (GTK_MENU (priv->column_menu), priv->list_view, nullptr);
	gtk_menu_popup_at_pointer (GTK_MENU (priv->column_menu), reinterpret_cast<GdkEvent *> (event));
	return TRUE;
}

void
om_window_set_list_mode (OmWindow         *window,
			 OmWindowListMode  list_mode)
{
	OmWindowPrivate *priv = window->priv;
	if (list_mode == priv->list_mode)
		return;

	priv->list_mode = list_mode;
	// The search switches list_mode without touching last_list_mode, and om_window_find takes the
	// user's choice back from here.
	priv->last_list_mode = list_mode;
	if (list_mode == OM_WINDOW_LIST_MODE_FLAT) {
		// The flat list shows the whole archive, so places visited in folder mode mean nothing
		// there. The history starts again with "/" as its single entry.
		om_window_history_clear (window);
		om_window_history_add (window, "/");
	}
	_om_settings_set_enum (priv->settings_listing, "list-mode", list_mode);
	// The settings are written before the columns are updated, because
	// om_window_update_columns_visibility reads "show-path" from them.
	_om_settings_set_boolean (priv->settings_listing, "show-path", list_mode == OM_WINDOW_LIST_MODE_FLAT);

	om_window_update_columns_visibility (window);
	om_window_update_file_list (window, TRUE);
	om_window_update_dir_tree (window);
	om_window_update_current_location (window);
	/* Copy, cut and paste work in folder mode only. */
	om_window_update_sensitivity (window);
}

void
om_window_set_folders_visibility (OmWindow *window,
				  gboolean  value)
{
	window->priv->view_sidebar = value;
	// The tree is not kept up to date while it is hidden, so it is filled again when it is
	// switched on.
	om_window_update_dir_tree (window);
	om_window_set_action_state (window, "view-sidebar", value);
}

/* Find bar */

void
om_window_find (OmWindow *window,
		gboolean  active)
{
	OmWindowPrivate *priv = window->priv;

	// Opening the bar does not change the list. The switch to the flat list comes with the first
	// typed text, in filter_entry_search_changed_cb.
	if (active) {
		priv->filter_mode = TRUE;
		gtk_search_bar_set_search_mode (GTK_SEARCH_BAR (priv->filter_bar), TRUE);
		gtk_widget_show (priv->filter_bar);
		gtk_widget_hide (priv->location_bar);
		return;
	}

	if (!priv->filter_mode)
		return;
	/* Leaving search mode empties the entry: its change must not count. */
	priv->filter_mode = FALSE;
	// This triggers filter_bar_search_mode_cb, which does nothing because filter_mode is already
	// FALSE.
	gtk_search_bar_set_search_mode (GTK_SEARCH_BAR (priv->filter_bar), FALSE);
	priv->list_mode = priv->last_list_mode;
	// The entry has to be empty before the updates below, since make_filter reads it; a remaining
	// text would filter the normal list.
	gtk_entry_set_text (GTK_ENTRY (priv->filter_entry), "");
	gtk_widget_hide (priv->filter_bar);
	_om_window_empty_file_list (window);
	om_window_update_columns_visibility (window);
	om_window_update_file_list (window, TRUE);
	om_window_update_dir_tree (window);
	om_window_update_current_location (window);
	om_window_go_to_location (window, gtk_entry_get_text (GTK_ENTRY (priv->location_entry)), FALSE);
}

static void
filter_entry_search_changed_cb (GtkSearchEntry *,
				OmWindow       *window)
{
	OmWindowPrivate *priv = window->priv;
	// GtkSearchEntry emits this signal after a short delay, so it can still arrive when the search
	// has ended. Without the test it would bring the flat list back.
	if (!priv->filter_mode)
		return;

	gtk_widget_show (priv->filter_bar);
	// The mode is set directly and not through om_window_set_list_mode, which would save it in the
	// settings and clear the history.
	priv->list_mode = OM_WINDOW_LIST_MODE_FLAT;
	_om_window_empty_file_list (window);
	gtk_tree_view_column_set_visible (priv->view_columns[OM_WINDOW_SORT_BY_PATH], TRUE);
	om_window_update_file_list (window, TRUE);
	om_window_update_dir_tree (window);
	om_window_update_current_location (window);
}

static void
filter_bar_search_mode_cb (GObject    *,
			   GParamSpec *,
			   OmWindow   *window)
{
	/* The bar leaves search mode by itself on Escape in its entry. */
	if (!gtk_search_bar_get_search_mode (GTK_SEARCH_BAR (window->priv->filter_bar)) && window->priv->filter_mode)
		om_window_change_action_state (window, "find", FALSE);
}

/* Selections */

static void
add_entries_at_or_below (OmWindow    *window,
			 const char  *folder,
			 GList      **list)
{
	// Two forms are compared: "/a/" as a prefix covers what lies inside, and "/a" as a whole
	// covers a folder entry stored without its separator. "/ab" matches neither.
	g_autofree char *prefix = path_with_separator (folder);
	g_autofree char *bare = _g_path_remove_ending_separator (folder);
	GPtrArray *files = window->archive->files;
	for (guint i = 0; i < files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (files, i));
		// The list gets copies of the paths as stored in the archive, which the caller frees.
		// Prepending reverses their order, so callers that care reverse the list afterwards.
		if (g_str_has_prefix (fdata->full_path, prefix) || g_str_equal (fdata->full_path, bare))
			*list = g_list_prepend (*list, g_strdup (fdata->original_path));
	}
}

/* The folder a list row stands for, with trailing "/". */
static char *
row_folder (OmWindow *window,
	    FileData *fdata)
{
	// At "/a/", a row "b" that is backed by "/a/b/c.txt" stands for "/a/b/". The entry's own path
	// would name the file instead.
	if (fdata->list_dir)
		return g_strconcat (om_window_get_current_location (window), fdata->list_name, "/", nullptr);
	return path_with_separator (fdata->full_path);
}

static GList *
file_list_from_rows (OmWindow     *window,
		     GtkTreeModel *model,
		     GList        *tree_paths,
		     gboolean      recursive,
		     gboolean     *has_dirs)
{
	GList *list = nullptr;
	gboolean dirs = FALSE;

	for_each_row_entry (model, tree_paths, [&] (FileData *fdata) {
		if (file_data_is_dir (fdata)) {
			dirs = TRUE;
			// Without recursive a folder adds nothing to the list and just sets the flag, so an
			// empty list with has_dirs set means that folders alone were selected.
			if (recursive) {
				g_autofree char *folder = row_folder (window, fdata);
				add_entries_at_or_below (window, folder, &list);
			}
		}
		else
			list = g_list_prepend (list, g_strdup (fdata->original_path));
	});

	if (has_dirs != nullptr)
		*has_dirs = dirs;
	return list;
}

GList *
om_window_get_file_list_selection (OmWindow *window,
				   gboolean  recursive,
				   gboolean *has_dirs)
{
	// The flag is set before the early return, so it has a defined value even without an archive.
	if (has_dirs != nullptr)
		*has_dirs = FALSE;
	if (window->archive == nullptr)
		return nullptr;

	GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view));
	GtkTreeModel *model = nullptr;
	GList *rows = gtk_tree_selection_get_selected_rows (selection, &model);
	GList *list = file_list_from_rows (window, model, rows, recursive, has_dirs);
	g_list_free_full (rows, (GDestroyNotify) gtk_tree_path_free);
	return list;
}

GList *
om_window_get_file_list_from_path_list (OmWindow *window,
					GList    *path_list,
					gboolean *has_dirs)
{
	if (has_dirs != nullptr)
		*has_dirs = FALSE;
	if (window->archive == nullptr)
		return nullptr;

	GList *tree_paths = nullptr;
	for (GList *scan = path_list; scan != nullptr; scan = scan->next) {
		// A row reference whose row has gone gives no path and is left out. References survive
		// changes of the rows where plain paths would point to the wrong ones.
		GtkTreePath *path = gtk_tree_row_reference_get_path (static_cast<GtkTreeRowReference *> (scan->data));
		if (path != nullptr)
			tree_paths = g_list_prepend (tree_paths, path);
	}
	tree_paths = g_list_reverse (tree_paths);
	// Folders are expanded here without a choice, unlike in om_window_get_file_list_selection.
	GList *list = file_list_from_rows (window, GTK_TREE_MODEL (window->priv->list_store), tree_paths, TRUE, has_dirs);
	g_list_free_full (tree_paths, (GDestroyNotify) gtk_tree_path_free);
	return list;
}

char *
om_window_get_selected_folder_in_tree_view (OmWindow *window)
{
	GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->tree_view));
	GtkTreeModel *model = nullptr;
	GtkTreeIter iter;
	// The result is a copy for the caller to free, or NULL when nothing is selected. Folders come
	// without a trailing "/", the root as "/".
	if (!gtk_tree_selection_get_selected (selection, &model, &iter))
		return nullptr;
	char *path = nullptr;
	gtk_tree_model_get (model, &iter, TREE_COLUMN_PATH, &path, -1);
	return path;
}

GList *
om_window_get_folder_tree_selection (OmWindow *window,
				     gboolean  recursive,
				     gboolean *has_dirs)
{
	g_autofree char *folder = om_window_get_selected_folder_in_tree_view (window);
	if (has_dirs != nullptr)
		*has_dirs = (folder != nullptr);
	// has_dirs is already set at this point, so a non-recursive call can return NULL and still
	// tell that a folder is selected.
	if ((folder == nullptr) || !recursive || (window->archive == nullptr))
		return nullptr;

	GList *list = nullptr;
	add_entries_at_or_below (window, folder, &list);
	return g_list_reverse (list);
}

GList *
om_window_get_file_list_pattern (OmWindow    *window,
				 const char  *pattern,
				 GError     **error)
{
	if (window->archive == nullptr)
		return nullptr;

	GRegex **regexps = _g_regexp_split_from_patterns (pattern, G_REGEX_CASELESS, error);
	// NULL is returned for a pattern that cannot be compiled and also when no name matches; error
	// tells the two apart.
	if (regexps == nullptr && pattern != nullptr)
		return nullptr;
	GList *list = nullptr;
	GPtrArray *files = window->archive->files;
	for (guint i = 0; i < files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (files, i));
		// The pattern is matched against the name alone, without its folder. A name that cannot be
		// converted to UTF-8 is skipped, as GRegex works on UTF-8 by default.
		g_autofree char *utf8_name = g_filename_to_utf8 (fdata->name, -1, nullptr, nullptr, nullptr);
		if ((utf8_name != nullptr) && _g_regexp_matchv (regexps, utf8_name, static_cast<GRegexMatchFlags> (0)))
			list = g_list_prepend (list, g_strdup (fdata->original_path));
	}
	_g_regexp_freev (regexps);
	return g_list_reverse (list);
}

GList *
om_window_get_file_list (OmWindow *window)
{
	if (window->archive == nullptr)
		return nullptr;

	GList *list = nullptr;
	GPtrArray *files = window->archive->files;
	for (guint i = 0; i < files->len; i++)
		list = g_list_prepend (list, g_strdup (static_cast<FileData *> (g_ptr_array_index (files, i))->original_path));
	return g_list_reverse (list);
}

GList *
om_window_get_selection (OmWindow  *window,
			 gboolean   from_sidebar,
			 char     **return_base_dir)
{
	if (!from_sidebar) {
		// The base folder ends in "/" in both branches, and the caller frees it along with the
		// list.
		if (return_base_dir != nullptr)
			*return_base_dir = g_strdup (om_window_get_current_location (window));
		return om_window_get_file_list_selection (window, TRUE, nullptr);
	}

	if (return_base_dir != nullptr) {
		g_autofree char *folder = om_window_get_selected_folder_in_tree_view (window);
		// For a folder picked in the tree the base is its parent: "/a/b" gives "/a/", so the
		// folder's own name stays part of the paths relative to it. The root and an empty
		// selection give "/".
		g_autofree char *parent = (folder != nullptr) ? _g_path_remove_level (folder) : nullptr;
		*return_base_dir = (parent != nullptr && *parent != '\0') ? path_with_separator (parent) : g_strdup ("/");
	}
	return om_window_get_folder_tree_selection (window, TRUE, nullptr);
}

GList *
om_window_get_selected_names (OmWindow *window,
			      gboolean  from_sidebar)
{
	GList *names = nullptr;
	GtkTreeView *view = GTK_TREE_VIEW (from_sidebar ? window->priv->tree_view : window->priv->list_view);
	GtkTreeModel *model = nullptr;
	GList *rows = gtk_tree_selection_get_selected_rows (gtk_tree_view_get_selection (view), &model);
	for (GList *scan = rows; scan != nullptr; scan = scan->next) {
		GtkTreeIter iter;
		char *name = nullptr;
		// The column is chosen by pane because tree and list have different models. The name read
		// from the model is a copy and passes to the list, which the caller frees.
		if (gtk_tree_model_get_iter (model, &iter, static_cast<GtkTreePath *> (scan->data)))
			gtk_tree_model_get (model, &iter, from_sidebar ? static_cast<int> (TREE_COLUMN_NAME) : static_cast<int> (COLUMN_NAME), &name, -1);
		if (name != nullptr)
			names = g_list_prepend (names, name);
	}
	g_list_free_full (rows, (GDestroyNotify) gtk_tree_path_free);
	return g_list_reverse (names);
}

int
om_window_get_n_selected_files (OmWindow *window)
{
	return _gtk_tree_selection_count_selected (gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view)));
}

FileData *
om_window_get_selected_item_from_file_list (OmWindow *window)
{
	GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view));
	// None or several selected rows give NULL. With exactly one, the list below has an element, so
	// reading rows->data needs no further test.
	if (gtk_tree_selection_count_selected_rows (selection) != 1)
		return nullptr;

	GtkTreeModel *model = nullptr;
	GList *rows = gtk_tree_selection_get_selected_rows (selection, &model);
	FileData *copy = nullptr;
	GtkTreeIter iter;
	if (gtk_tree_model_get_iter (model, &iter, static_cast<GtkTreePath *> (rows->data))) {
		FileData *fdata = row_file_data (model, &iter);
		// The caller gets a copy to free, because the entry itself can go away with the archive.
		if (fdata != nullptr)
			copy = file_data_copy (fdata);
	}
	g_list_free_full (rows, (GDestroyNotify) gtk_tree_path_free);
	return copy;
}

void
om_window_select_all (OmWindow *window)
{
	gtk_tree_selection_select_all (gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view)));
}

void
om_window_unselect_all (OmWindow *window)
{
	gtk_tree_selection_unselect_all (gtk_tree_view_get_selection (GTK_TREE_VIEW (window->priv->list_view)));
}

OmListModel *
om_window_get_list_store (OmWindow *window)
{
	return window->priv->list_store;
}

/* Keyboard */

static void
show_list_popup (OmWindow       *window,
		 const GdkEvent *event)
{
	OmWindowPrivate *priv = window->priv;
	g_autoptr (FileData) fdata = om_window_get_selected_item_from_file_list (window);
	// Several selected rows give no single item, so a selection of folders alone still opens the
	// file menu.
	gboolean one_folder = (fdata != nullptr) && file_data_is_dir (fdata);  /* one row selected */
	GtkWidget *menu = one_folder ? priv->folder_popup_menu : priv->file_popup_menu;
	if (menu != nullptr)
		gtk_menu_popup_at_pointer (GTK_MENU (menu), event);
}

/* The menu key and Shift+F10 open the file menu beside the row under the
 * keyboard cursor, or at the list's corner when there is none. */
static void
show_file_popup_from_keyboard (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	if (priv->file_popup_menu == nullptr)
		return;
	GtkTreeView *view = GTK_TREE_VIEW (priv->list_view);
	GdkRectangle rect = { 0, 0, 1, 1 };
	g_autoptr (GtkTreePath) cursor = nullptr;
	gtk_tree_view_get_cursor (view, &cursor, nullptr);
	if (cursor != nullptr) {
		gtk_tree_view_get_cell_area (view, cursor, priv->filename_column, &rect);
		// The menu is anchored a quarter of the way into the name cell. The cell area is relative
		// to the bin window, so that window is the one passed on below.
		rect.x += rect.width / 4;
	}
	GdkWindow *bin = gtk_tree_view_get_bin_window (view);
	// There is no bin window until the list is realized.
	if (bin == nullptr)
		return;
	gtk_menu_popup_at_rect (GTK_MENU (priv->file_popup_menu), bin, &rect, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

gboolean
_om_window_key_press_cb (GtkWidget   *,
			 GdkEventKey *event,
			 gpointer     user_data)
{
	OmWindow *window = OM_WINDOW (user_data);
	OmWindowPrivate *priv = window->priv;

	/* The window's focus widget, which gets the keys whether or not the
	 * window has the keyboard focus of the display at this moment. */
	if (gtk_widget_is_focus (priv->location_entry))
		return FALSE;

	// Keys typed into the search text belong to the entry: BackSpace would otherwise go up a
	// folder, and Delete would start the "delete" action. Escape is the exception and closes the
	// search.
	if (gtk_widget_is_focus (priv->filter_entry)) {
		if (event->keyval != GDK_KEY_Escape)
			return FALSE;
		om_window_change_action_state (window, "find", FALSE);
		return TRUE;
	}

	// The mask drops lock keys such as Caps Lock and Num Lock, which would otherwise make the
	// exact comparisons below fail. Alt has to be the sole modifier, so Ctrl+Alt+Left is not taken
	// as "back".
	const GdkModifierType modifiers = static_cast<GdkModifierType> (event->state & gtk_accelerator_get_default_mod_mask ());
	const gboolean alt = (modifiers == GDK_MOD1_MASK);

	switch (event->keyval) {
	case GDK_KEY_Escape:
		// Escape asks for a stop and also ends a search in the same press.
		om_window_stop (window);
		if (priv->filter_mode)
			om_window_change_action_state (window, "find", FALSE);
		return TRUE;

	case GDK_KEY_Home:
	case GDK_KEY_KP_Home:
		if (!alt)
			return FALSE;
		om_window_go_to_location (window, "/", FALSE);
		return TRUE;

	case GDK_KEY_Left:
	case GDK_KEY_KP_Left:
		if (!alt)
			return FALSE;
		om_window_go_back (window);
		return TRUE;

	case GDK_KEY_Up:
	case GDK_KEY_KP_Up:
		if (!alt)
			return FALSE;
		om_window_go_up_one_level (window);
		return TRUE;

	case GDK_KEY_BackSpace:
		om_window_go_up_one_level (window);
		return TRUE;

	case GDK_KEY_Right:
	case GDK_KEY_KP_Right:
		if (!alt)
			return FALSE;
		om_window_go_forward (window);
		return TRUE;

	case GDK_KEY_F10:
		if (modifiers != GDK_SHIFT_MASK)
			return FALSE;
		show_file_popup_from_keyboard (window);
		return TRUE;

	case GDK_KEY_Menu:
		show_file_popup_from_keyboard (window);
		return TRUE;

	case GDK_KEY_Delete:
	case GDK_KEY_KP_Delete:
		// Combinations such as Shift+Delete are passed on, so they cannot start a deletion here.
		if (modifiers != 0)
			return FALSE;
		// The key goes through the action, so a disabled "delete" action ignores it.
		g_action_group_activate_action (G_ACTION_GROUP (window), "delete", nullptr);
		return TRUE;

	case GDK_KEY_l:
	case GDK_KEY_L:
		// While the location bar is hidden, as in a search or in the flat list, the key is passed
		// on.
		if ((modifiers != GDK_CONTROL_MASK) || !gtk_widget_is_visible (priv->location_entry))
			return FALSE;
		gtk_widget_grab_focus (priv->location_entry);  /* selects the whole text */
		return TRUE;

	default:
		return FALSE;
	}
}

static gboolean
location_entry_key_press_cb (GtkWidget   *widget,
			     GdkEventKey *event,
			     OmWindow    *window)
{
	if ((event->keyval == GDK_KEY_Return) || (event->keyval == GDK_KEY_KP_Enter) || (event->keyval == GDK_KEY_ISO_Enter))
		om_window_go_to_location (window, gtk_entry_get_text (GTK_ENTRY (widget)), FALSE);
	// The entry still gets the key, including Enter, so its normal handling goes on.
	return FALSE;
}

/* Mouse */

static void
list_row_activated_cb (GtkTreeView       *,
		       GtkTreePath       *path,
		       GtkTreeViewColumn *,
		       OmWindow          *window)
{
	OmWindowPrivate *priv = window->priv;
	GtkTreeIter iter;
	if (!gtk_tree_model_get_iter (GTK_TREE_MODEL (priv->list_store), &iter, path))
		return;
	FileData *fdata = row_file_data (GTK_TREE_MODEL (priv->list_store), &iter);
	if (fdata == nullptr)
		return;
	if (!file_data_is_dir (fdata)) {
		// The list borrows the entry's path, so just its link is freed below and not the string.
		GList *list = g_list_prepend (nullptr, fdata->original_path);
		om_window_open_files (window, list, FALSE);
		g_list_free (list);
		return;
	}
	// In the flat list there are no folders to enter, so activating a folder row does nothing.
	if (priv->list_mode != OM_WINDOW_LIST_MODE_AS_DIR)
		return;
	g_autofree char *location = g_strconcat (om_window_get_current_location (window), fdata->list_name, "/", nullptr);
	om_window_go_to_location (window, location, FALSE);
}

static gboolean
list_button_press_cb (GtkWidget      *widget,
		      GdkEventButton *event,
		      OmWindow       *window)
{
	OmWindowPrivate *priv = window->priv;
	GtkTreeView *view = GTK_TREE_VIEW (widget);

	// Presses on other windows of the view, such as the column headers, do not carry row
	// coordinates.
	if (event->window != gtk_tree_view_get_bin_window (view))
		return FALSE;
	// Each press in the rows forgets the last one, including the extra event GTK sends for a
	// double click. The release that follows a double click then finds no path and does not
	// activate the row once more.
	g_clear_pointer (&priv->path_clicked, gtk_tree_path_free);
	if (event->type != GDK_BUTTON_PRESS)
		return FALSE;

	GtkTreeSelection *selection = gtk_tree_view_get_selection (view);
	GtkTreePath *path = nullptr;
	const gboolean on_row = gtk_tree_view_get_path_at_pos (view, event->x, event->y, &path, nullptr, nullptr, nullptr);
	g_autoptr (GtkTreePath) owned_path = path;

	switch (event->button) {
	case GDK_BUTTON_SECONDARY:
		// A right click on a row that is already selected keeps the whole selection, so the menu
		// can act on several rows. On another row the selection moves there first, and on empty
		// space it is cleared.
		if (!on_row)
			gtk_tree_selection_unselect_all (selection);
		else if (!gtk_tree_selection_path_is_selected (selection, path)) {
			gtk_tree_selection_unselect_all (selection);
			gtk_tree_selection_select_path (selection, path);
		}
		show_list_popup (window, reinterpret_cast<GdkEvent *> (event));
		return TRUE;

	case BACK_BUTTON:
		om_window_go_back (window);
		return TRUE;

	case FORWARD_BUTTON:
		om_window_go_forward (window);
		return TRUE;

	case GDK_BUTTON_PRIMARY:
		if (!on_row)
			gtk_tree_selection_unselect_all (selection);
		else
			priv->path_clicked = gtk_tree_path_copy (path);
		return FALSE;

	default:
		return FALSE;
	}
}

static gboolean
list_button_release_cb (GtkWidget      *widget,
			GdkEventButton *event,
			OmWindow       *window)
{
	OmWindowPrivate *priv = window->priv;
	GtkTreeView *view = GTK_TREE_VIEW (widget);

	if ((event->window != gtk_tree_view_get_bin_window (view)) || (event->button != GDK_BUTTON_PRIMARY))
		return FALSE;

	// The path is taken out of the window, so one press can lead to one activation at most. Shift
	// and Ctrl are left for extending the selection.
	g_autoptr (GtkTreePath) clicked = g_steal_pointer (&priv->path_clicked);
	if ((clicked == nullptr) || !priv->single_click || ((event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK)) != 0))
		return FALSE;

	GtkTreePath *path = nullptr;
	if (!gtk_tree_view_get_path_at_pos (view, event->x, event->y, &path, nullptr, nullptr, nullptr))
		return FALSE;
	g_autoptr (GtkTreePath) owned_path = path;
	// Pressing on one row and releasing on another is not a click.
	if (gtk_tree_path_compare (path, clicked) != 0)
		return FALSE;

	gtk_tree_view_set_cursor (view, path, nullptr, FALSE);
	gtk_tree_view_row_activated (view, path, nullptr);
	return FALSE;
}

static void
redraw_row (GtkTreeView *view,
	    GtkTreePath *path)
{
	GtkTreeModel *model = gtk_tree_view_get_model (view);
	GtkTreeIter iter;
	// Reporting the row as changed makes the view draw it again, which runs name_cell_data_func.
	// The entry itself has not changed. A path that no longer leads to a row is ignored.
	if ((path != nullptr) && gtk_tree_model_get_iter (model, &iter, path))
		gtk_tree_model_row_changed (model, path, &iter);
}

static void
set_hover_path (OmWindow    *window,
		GtkTreePath *path)
{
	OmWindowPrivate *priv = window->priv;
	GtkTreeView *view = GTK_TREE_VIEW (priv->list_view);

	// Motion events come in large numbers, so nothing is drawn while the pointer stays on the same
	// row.
	const gboolean same = (path == nullptr) ? (priv->list_hover_path == nullptr)
		: ((priv->list_hover_path != nullptr) && (gtk_tree_path_compare (path, priv->list_hover_path) == 0));
	if (same)
		return;

	g_autoptr (GtkTreePath) old_path = g_steal_pointer (&priv->list_hover_path);
	// The new path is stored before the rows are drawn, because name_cell_data_func compares with
	// it: the old row loses its underline and the new one gets it.
	priv->list_hover_path = (path != nullptr) ? gtk_tree_path_copy (path) : nullptr;
	redraw_row (view, old_path);
	redraw_row (view, priv->list_hover_path);
}

static gboolean
list_motion_notify_cb (GtkWidget      *widget,
		       GdkEventMotion *event,
		       OmWindow       *window)
{
	GtkTreeView *view = GTK_TREE_VIEW (widget);
	if (!window->priv->single_click || (event->window != gtk_tree_view_get_bin_window (view)))
		return FALSE;

	GtkTreePath *path = nullptr;
	gtk_tree_view_get_path_at_pos (view, event->x, event->y, &path, nullptr, nullptr, nullptr);
	g_autoptr (GtkTreePath) owned_path = path;

	// Outside the rows cursor stays NULL, which gives the window back the cursor of its parent.
	g_autoptr (GdkCursor) cursor = (path != nullptr) ? gdk_cursor_new_from_name (gtk_widget_get_display (widget), "pointer") : nullptr;
	gdk_window_set_cursor (event->window, cursor);
	set_hover_path (window, path);
	return FALSE;
}

static gboolean
list_leave_notify_cb (GtkWidget        *,
		      GdkEventCrossing *,
		      OmWindow         *window)
{
	set_hover_path (window, nullptr);
	return FALSE;
}

static void
name_cell_data_func (GtkTreeViewColumn *,
		     GtkCellRenderer   *renderer,
		     GtkTreeModel      *model,
		     GtkTreeIter       *iter,
		     gpointer           user_data)
{
	OmWindowPrivate *priv = OM_WINDOW (user_data)->priv;
	gboolean hovered = FALSE;
	if (priv->single_click && (priv->list_hover_path != nullptr)) {
		g_autoptr (GtkTreePath) path = gtk_tree_model_get_path (model, iter);
		hovered = (gtk_tree_path_compare (path, priv->list_hover_path) == 0);
	}
	// One renderer draws the cells of all rows, so the underline has to be switched off
	// explicitly; otherwise it would carry over to the rows drawn after the hovered one.
	g_object_set (renderer, "underline", hovered ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE, nullptr);
}

static void
list_selection_changed_cb (GtkTreeSelection *,
			   OmWindow         *window)
{
	om_window_update_sensitivity (window);
	update_status (window);
}

static gboolean
tree_button_press_cb (GtkWidget      *widget,
		      GdkEventButton *event,
		      OmWindow       *window)
{
	GtkTreeView *view = GTK_TREE_VIEW (widget);
	if ((event->window != gtk_tree_view_get_bin_window (view)) || (event->type != GDK_BUTTON_PRESS))
		return FALSE;

	switch (event->button) {
	case GDK_BUTTON_SECONDARY: {
		GtkTreeSelection *selection = gtk_tree_view_get_selection (view);
		GtkTreePath *path = nullptr;
		if (gtk_tree_view_get_path_at_pos (view, event->x, event->y, &path, nullptr, nullptr, nullptr)) {
			gtk_tree_selection_unselect_all (selection);
			// The menu's actions work on the selected folder, so the row is selected first. That
			// also runs tree_selection_changed_cb, so the list moves to this folder as well.
			gtk_tree_selection_select_path (selection, path);
			gtk_tree_path_free (path);
		}
		else
			gtk_tree_selection_unselect_all (selection);
		if (window->priv->sidebar_folder_popup_menu != nullptr)
			gtk_menu_popup_at_pointer (GTK_MENU (window->priv->sidebar_folder_popup_menu), reinterpret_cast<GdkEvent *> (event));
		return TRUE;
	}

	case BACK_BUTTON:
		om_window_go_back (window);
		return TRUE;

	case FORWARD_BUTTON:
		om_window_go_forward (window);
		return TRUE;

	default:
		// A left click is handled by GTK, and its change of the selection leads to the folder.
		return FALSE;
	}
}

static void
tree_selection_changed_cb (GtkTreeSelection *,
			   OmWindow         *window)
{
	g_autofree char *folder = om_window_get_selected_folder_in_tree_view (window);
	// The selection can also change because the window selected the row of the current location.
	// The comparison with the last location ends that case.
	if (folder != nullptr)
		om_window_go_to_location (window, folder, FALSE);
}

/* Click policy */

static void
read_click_policy (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;
	g_autofree char *policy = _om_settings_has_key (priv->settings_filorama, "click-policy")
		? g_settings_get_string (priv->settings_filorama, "click-policy")
		: nullptr;
	// Without the key, or with a value that does not start with "single", rows are activated by a
	// double click.
	priv->single_click = (policy != nullptr) && g_str_has_prefix (policy, "single");
}

static void
click_policy_changed_cb (GSettings  *,
			 const char *,
			 OmWindow   *window)
{
	read_click_policy (window);
	GtkWidget *list_view = window->priv->list_view;
	if (gtk_widget_get_realized (list_view)) {
		// list_motion_notify_cb stops setting the cursor when single click is switched off, so a
		// pointer left over from before has to be removed here.
		gdk_window_set_cursor (gtk_tree_view_get_bin_window (GTK_TREE_VIEW (list_view)), nullptr);
		gdk_display_flush (gtk_widget_get_display (list_view));
	}
}

void
_om_window_connect_browser_settings (OmWindow *window)
{
	if (window->priv->settings_filorama != nullptr)
		g_signal_connect (window->priv->settings_filorama, "changed::click-policy", G_CALLBACK (click_policy_changed_cb), window);
}

/* Construction */

void
_om_window_build_browser (OmWindow *window)
{
	OmWindowPrivate *priv = window->priv;

	// The builder looks up widget types by name, so the location bar's type must be registered
	// before the description is loaded.
	g_type_ensure (OM_TYPE_LOCATION_BAR);
	g_autoptr (GtkBuilder) builder = _gtk_builder_new_from_resource ("main-window.ui");

	/* Entry list */

	priv->list_store = om_list_model_new ();
	// The model keeps a plain pointer to the window and no reference, so the two do not keep each
	// other alive.
	g_object_set_data (G_OBJECT (priv->list_store), "OmWindow", window);

	priv->list_view = _gtk_builder_get_widget (builder, "list_view");
	priv->list_scrolled_window = _gtk_builder_get_widget (builder, "list_scrolled_window");
	gtk_tree_view_set_model (GTK_TREE_VIEW (priv->list_view), GTK_TREE_MODEL (priv->list_store));

	priv->filename_column = GTK_TREE_VIEW_COLUMN (gtk_builder_get_object (builder, "name_column"));
	const char *column_ids[] = { "name_column", "size_column", "type_column", "time_column", "path_column",
				     "packed_size_column", "ratio_column", "permissions_column", "method_column" };
	static_assert (G_N_ELEMENTS (column_ids) == OM_WINDOW_N_SORT_METHODS, "a view column for each sort method");
	// The columns are stored under their sort method, so the ids above have to be in the order of
	// that enumeration. The assertion checks their number but not their order.
	for (size_t i = 0; i < G_N_ELEMENTS (column_ids); i++)
		priv->view_columns[i] = GTK_TREE_VIEW_COLUMN (gtk_builder_get_object (builder, column_ids[i]));
	gtk_tree_view_column_set_fixed_width (priv->filename_column, NAME_COLUMN_MIN_WIDTH);
	gtk_tree_view_column_set_cell_data_func (priv->filename_column,
						 GTK_CELL_RENDERER (gtk_builder_get_object (builder, "name_cell")),
						 name_cell_data_func, window, nullptr);

	// The buttons are connected after the array is filled, and the name column is among them, so
	// its header opens the column menu too.
	for (GtkTreeViewColumn *column : priv->view_columns)
		g_signal_connect (gtk_tree_view_column_get_button (column), "button-press-event", G_CALLBACK (column_header_button_press_cb), window);
	g_signal_connect (gtk_tree_view_get_selection (GTK_TREE_VIEW (priv->list_view)), "changed", G_CALLBACK (list_selection_changed_cb), window);
	g_signal_connect (priv->list_view, "row-activated", G_CALLBACK (list_row_activated_cb), window);
	g_signal_connect (priv->list_view, "button-press-event", G_CALLBACK (list_button_press_cb), window);
	g_signal_connect (priv->list_view, "button-release-event", G_CALLBACK (list_button_release_cb), window);
	g_signal_connect (priv->list_view, "motion-notify-event", G_CALLBACK (list_motion_notify_cb), window);
	g_signal_connect (priv->list_view, "leave-notify-event", G_CALLBACK (list_leave_notify_cb), window);
	zeb_tree_multi_drag_add_drag_support (GTK_TREE_VIEW (priv->list_view));
	read_click_policy (window);

	/* Find bar */

	priv->filter_bar = _gtk_builder_get_widget (builder, "filter_bar");
	priv->filter_entry = _gtk_builder_get_widget (builder, "filter_entry");
	// Connecting the entry lets the search bar handle Escape and empty the text when search mode
	// ends. The two signals below keep the window in step with that.
	gtk_search_bar_connect_entry (GTK_SEARCH_BAR (priv->filter_bar), GTK_ENTRY (priv->filter_entry));
	g_signal_connect (priv->filter_entry, "search-changed", G_CALLBACK (filter_entry_search_changed_cb), window);
	g_signal_connect (priv->filter_bar, "notify::search-mode-enabled", G_CALLBACK (filter_bar_search_mode_cb), window);
	om_window_attach (window, priv->filter_bar, OM_WINDOW_AREA_FILTERBAR);

	/* Folder tree */

	priv->tree_store = gtk_tree_store_new (TREE_NUMBER_OF_COLUMNS, G_TYPE_STRING, GDK_TYPE_PIXBUF, G_TYPE_STRING, PANGO_TYPE_WEIGHT);
	priv->tree_view = _gtk_builder_get_widget (builder, "tree_view");
	gtk_tree_view_set_model (GTK_TREE_VIEW (priv->tree_view), GTK_TREE_MODEL (priv->tree_store));
	g_signal_connect (priv->tree_view, "button-press-event", G_CALLBACK (tree_button_press_cb), window);
	// The handler is connected while the tree is still empty. Later selections, whether by the
	// user or by _om_window_select_tree_row, pass through it.
	g_signal_connect (gtk_tree_view_get_selection (GTK_TREE_VIEW (priv->tree_view)), "changed", G_CALLBACK (tree_selection_changed_cb), window);
	priv->sidepane = _gtk_builder_get_widget (builder, "sidepane");

	/* Paned view */

	priv->paned = _gtk_builder_get_widget (builder, "paned");
	// The second number is the width used when none has been saved.
	gtk_paned_set_position (GTK_PANED (priv->paned), _om_settings_get_int (priv->settings_ui, "sidebar-width", 200));
	om_window_attach (window, priv->paned, OM_WINDOW_AREA_CONTENTS);

	/* Location bar */

	/* Status bar */

	priv->status_label = _gtk_builder_get_widget (builder, "status_label");
	om_window_attach (window, _gtk_builder_get_widget (builder, "status_bar"), OM_WINDOW_AREA_STATUSBAR);

	priv->location_bar = _gtk_builder_get_widget (builder, "location_bar");
	priv->location_entry = _gtk_builder_get_widget (builder, "location_entry");
	priv->location_label = _gtk_builder_get_widget (builder, "location_label");
	g_signal_connect (priv->location_entry, "key-press-event", G_CALLBACK (location_entry_key_press_cb), window);
	om_window_attach (window, priv->location_bar, OM_WINDOW_AREA_LOCATIONBAR);
}
