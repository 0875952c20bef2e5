/*
 * Exercises the FileData record and the OmError wrapper, mostly for who owns which string. In a
 * FileData, original_path may point into full_path and list_name may be the same pointer as name,
 * so the tests compare addresses as well as text and then replace, copy or free the record.
 * Further tests cover list names with their sort keys, mode parsing, lookup in an array that has
 * to be sorted first, and the copying and clearing of errors.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <string>
#include <vector>

#include "file-data.h"
#include "glib-utils.h"
#include "om-error.h"

namespace {

/* Builds a record the way the backend parsers do. */
FileData *
make_entry (const char *stored_path)
{
	// Fields are filled in dependency order: name and path are derived from full_path, and the
	// choice of name also needs dir.
	FileData *fdata = file_data_new ();
	if (stored_path[0] == '/') {
		fdata->full_path = g_strdup (stored_path);
		// An absolute stored path is already the full path, so both fields hold the same pointer
		// and the string has one owner.
		fdata->original_path = fdata->full_path;
	}
	else {
		// "a/b.txt" becomes "/a/b.txt", and original_path points at its second character. It stays
		// valid only as long as full_path does.
		fdata->full_path = g_strconcat ("/", stored_path, nullptr);
		fdata->original_path = fdata->full_path + 1;
	}
	// The trailing slash of the stored path is the only thing here that marks a folder.
	fdata->dir = g_str_has_suffix (stored_path, "/");
	fdata->name = fdata->dir ? _g_path_get_dir_name (fdata->full_path) : g_strdup (_g_path_get_basename (fdata->full_path));
	fdata->path = _g_path_remove_level (fdata->full_path);
	file_data_update_content_type (fdata);
	return fdata;
}

} // namespace

TEST (FileData, RelativeStoredPathSharesFullPathStorage)
{
	g_autoptr (FileData) fdata = make_entry ("a/b.txt");
	EXPECT_STREQ (fdata->full_path, "/a/b.txt");
	EXPECT_STREQ (fdata->original_path, "a/b.txt");
	EXPECT_EQ (fdata->original_path, fdata->full_path + 1);
	// FALSE says that original_path is borrowed from full_path and must not be freed by itself.
	EXPECT_FALSE (fdata->free_original_path);
	EXPECT_STREQ (fdata->name, "b.txt");
	EXPECT_STREQ (fdata->path, "/a");
}

TEST (FileData, FolderEntry)
{
	g_autoptr (FileData) fdata = make_entry ("dir/");
	EXPECT_STREQ (fdata->full_path, "/dir/");
	EXPECT_STREQ (fdata->name, "dir");
	EXPECT_STREQ (fdata->path, "/");
	EXPECT_STREQ (fdata->content_type, "folder");
	EXPECT_TRUE (file_data_is_dir (fdata));
}

TEST (FileData, ModeFromTheFirstFieldOfALongListing)
{
	// Lowercase s and t stand for the special bit plus execute, uppercase S and T for the special
	// bit alone, so "-rwsr-sr-t" ends in 0755 and "-rwSr-Sr-T" in 0644. Text that is too short, or
	// has an unknown type or permission letter, must leave the mode of the new record at 0.
	const struct {
		const char *text;
		guint32     mode;  /* 0: left as it was */
	} cases[] = {
		{ "-rw-r--r--", S_IFREG | 0644 },
		{ "drwxr-x---", S_IFDIR | 0750 },
		{ "lrwxrwxrwx", S_IFLNK | 0777 },
		{ "-rwsr-sr-t", S_IFREG | S_ISUID | S_ISGID | S_ISVTX | 0755 },
		{ "-rwSr-Sr-T", S_IFREG | S_ISUID | S_ISGID | S_ISVTX | 0644 },
		{ "crw-rw----", S_IFCHR | 0660 },
		{ "-rw-r--r", 0 },
		{ "?rw-r--r--", 0 },
		{ "-rw-r-zr--", 0 },
		{ "", 0 },
	};
	for (const auto &c : cases) {
		g_autoptr (FileData) fdata = make_entry ("a.txt");
		file_data_set_mode_from_text (fdata, c.text);
		EXPECT_EQ (fdata->mode, c.mode) << "“" << c.text << "”";
	}
}

TEST (FileData, AListNameEqualToTheNameSharesItAndKeepsItsKeyWhileUnchanged)
{
	g_autoptr (FileData) fdata = make_entry ("dir/file10.txt");
	file_data_set_list_name (fdata, "file10.txt");
	// Compares addresses: an equal list name is not duplicated but points at name.
	EXPECT_EQ (fdata->list_name, fdata->name);
	const char *key = fdata->sort_key;
	ASSERT_NE (key, nullptr);
	file_data_set_list_name (fdata, "file10.txt");
	EXPECT_EQ (fdata->sort_key, key) << "an unchanged name keeps its key";

	g_autoptr (FileData) copy = file_data_copy (fdata);
	EXPECT_STREQ (copy->list_name, "file10.txt");
	// The copy must not point into the source record, or freeing one would leave the other with a
	// dangling list name.
	EXPECT_NE (copy->list_name, fdata->list_name);

	// This replaces name, the very string list_name was sharing, so the list name needs storage of
	// its own before the old name goes.
	file_data_set_path (fdata, "dir/renamed.txt", FALSE);
	EXPECT_STREQ (fdata->list_name, "file10.txt") << "the list name outlives the old name";
	file_data_set_list_name (fdata, "other");
	EXPECT_STREQ (fdata->list_name, "other");
	// A null list name drops the sort key along with it.
	file_data_set_list_name (fdata, nullptr);
	EXPECT_EQ (fdata->list_name, nullptr);
	EXPECT_EQ (fdata->sort_key, nullptr);
}

TEST (FileData, NamingManyEntriesAtOnceGivesTheKeysOfOneByOne)
{
	/* Enough entries for the keys to be made on several threads. */
	constexpr int n = 70000;
	g_autoptr (GPtrArray) entries = g_ptr_array_new_with_free_func ((GDestroyNotify) file_data_free);
	std::vector<std::string> names;
	for (int i = 0; i < n; i++) {
		// Numbers count down from 70000 to 1, so the entries are not already in name order.
		names.push_back ("Name " + std::to_string (n - i) + ".txt");
		g_ptr_array_add (entries, make_entry (("d/" + names.back ()).c_str ()));
	}
	// The pointers are taken in a second loop, once names has stopped growing: a reallocation
	// could move the characters of short strings. The null test comes first, so entry 10, which
	// meets both conditions, gets null, while entry 5 gets "renamed".
	std::vector<const char *> values;
	for (int i = 0; i < n; i++)
		values.push_back ((i % 7 == 3) ? nullptr : (i % 5 == 0) ? "renamed" : names[i].c_str ());
	// Entry 1 already has a list name and key when the bulk call runs, which must replace them
	// with those of "Name 69999.txt".
	file_data_set_list_name (static_cast<FileData *> (g_ptr_array_index (entries, 1)), "unchanged?");

	file_data_set_list_names (entries, values.data ());
	for (int i = 0; i < n; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (entries, i));
		// A fresh record named through the single setter serves as the reference for the bulk
		// result, null entries included.
		g_autoptr (FileData) alone = make_entry (("d/" + names[i]).c_str ());
		file_data_set_list_name (alone, values[i]);
		ASSERT_STREQ (fdata->list_name, alone->list_name) << i;
		ASSERT_STREQ (fdata->sort_key, alone->sort_key) << i;
	}
}

TEST (FileData, CopyOwnsItsOriginalPath)
{
	g_autoptr (FileData) fdata = make_entry ("a/b.txt");
	fdata->size = 42;
	fdata->list_dir = TRUE;
	g_autoptr (FileData) copy = file_data_copy (fdata);
	EXPECT_TRUE (copy->free_original_path);
	// Unlike the source, the copy holds original_path as a separate string, which is why its
	// free_original_path is TRUE.
	EXPECT_NE (copy->original_path, copy->full_path + 1);
	EXPECT_STREQ (copy->original_path, "a/b.txt");
	EXPECT_EQ (copy->size, 42);
	EXPECT_TRUE (copy->list_dir);

	/* The boxed type uses the same copy and free. */
	gpointer boxed = g_boxed_copy (FILE_DATA_TYPE, fdata);
	EXPECT_STREQ (static_cast<FileData *> (boxed)->full_path, "/a/b.txt");
	g_boxed_free (FILE_DATA_TYPE, boxed);
	EXPECT_STREQ (g_type_name (FILE_DATA_TYPE), "FileData");
}

TEST (FileData, ListNameAndSortKey)
{
	g_autoptr (FileData) fdata = make_entry ("x");
	file_data_set_list_name (fdata, "x");
	ASSERT_NE (fdata->sort_key, nullptr);
	file_data_set_list_name (fdata, nullptr);
	EXPECT_EQ (fdata->list_name, nullptr);
	EXPECT_EQ (fdata->sort_key, nullptr);
	file_data_free (nullptr);
}

TEST (FileData, FindPathInSortedArray)
{
	g_autoptr (GPtrArray) files = g_ptr_array_new_with_free_func ((GDestroyNotify) file_data_free);
	// "dir-x" and "dir.txt" are there because '-' and '.' order just before '/', which puts near
	// matches close to "dir/" when "dir" is looked up.
	for (const char *path : { "b.txt", "dir/", "dir/inner.txt", "dir.txt", "dir-x", "a/x", "/abs/file", "z" })
		g_ptr_array_add (files, make_entry (path));
	// The lookup below relies on this order.
	g_ptr_array_sort (files, file_data_compare_by_path);

	// A folder is found with or without its trailing slash, but a mere prefix such as "di" is no
	// match.
	const struct { const char *path; const char *expected; } cases[] = {
		{ "dir", "dir/" },
		{ "dir/", "dir/" },
		{ "dir/inner.txt", "dir/inner.txt" },
		{ "a/x", "a/x" },
		{ "/abs/file", "/abs/file" },
		{ "z", "z" },
		{ "b.txt", "b.txt" },
		{ "missing", nullptr },
		{ "di", nullptr },
	};
	for (const auto &c : cases) {
		const int index = find_path_in_file_data_array (files, c.path);
		if (c.expected == nullptr)
			EXPECT_EQ (index, -1) << c.path;
		else {
			ASSERT_GE (index, 0) << c.path;
			EXPECT_STREQ (static_cast<FileData *> (g_ptr_array_index (files, index))->original_path, c.expected) << c.path;
		}
	}
	EXPECT_EQ (find_path_in_file_data_array (files, nullptr), -1);

	g_autoptr (GPtrArray) empty = g_ptr_array_new ();
	EXPECT_EQ (find_path_in_file_data_array (empty, "dir"), -1);
}

TEST (OmError, SetCopyAndClear)
{
	g_autoptr (GError) gerror = g_error_new_literal (OM_ERROR, OM_ERROR_COMMAND_ERROR, "boom");
	OmError *error = om_error_new (OM_ERROR_COMMAND_ERROR, 2, gerror);
	// Both the test and the OmError free their own GError at the end, so the two must be distinct.
	EXPECT_NE (error->gerror, gerror) << "the GError is copied, not taken";
	EXPECT_STREQ (error->gerror->message, "boom");

	/* Setting the held GError again keeps it. */
	GError *held = error->gerror;
	// The argument is the error's own GError. Freeing the old one before looking at the new one
	// would leave a dangling pointer.
	om_error_set (error, OM_ERROR_GENERIC, 0, held);
	EXPECT_EQ (error->gerror, held);
	EXPECT_STREQ (error->gerror->message, "boom");
	EXPECT_EQ (error->type, OM_ERROR_GENERIC);

	// Ownership of the new GError passes to the OmError, so the test keeps no pointer to free.
	om_error_take_gerror (error, g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, "other"));
	EXPECT_STREQ (error->gerror->message, "other");

	OmError *copy = om_error_copy (error);
	EXPECT_EQ (copy->type, OM_ERROR_GENERIC);
	EXPECT_STREQ (copy->gerror->message, "other");
	om_error_clear_gerror (copy);
	EXPECT_EQ (copy->gerror, nullptr);
	om_clear_error (&copy);
	EXPECT_EQ (copy, nullptr);

	om_clear_error (&error);
	// The first call set the pointer to null, so the second finds nothing to free. A null address
	// is accepted as well.
	om_clear_error (&error);
	om_clear_error (nullptr);
	EXPECT_EQ (om_error_copy (nullptr), nullptr);
	EXPECT_STREQ (g_quark_to_string (OM_ERROR), "OmError");
	EXPECT_STREQ (g_type_name (OM_TYPE_ERROR), "OmError");
}

TEST (FileData, SetPathFromStoredPath)
{
	// full_path gains a leading slash, loses each leading "./" and, for a folder, ends in a slash.
	// original_path keeps the stored text, so it can share storage only if that text is a tail of
	// full_path: "dir/" is a tail of "/dir/", "dir" is not. The dot of ".hidden" belongs to the
	// name and stays.
	const struct {
		const char *stored;
		gboolean dir;
		const char *full_path;
		const char *name;
		const char *path;
		bool shares_full_path;
	} cases[] = {
		{ "a/b.txt", FALSE, "/a/b.txt", "b.txt", "/a", true },
		{ "/abs/file", FALSE, "/abs/file", "file", "/abs", true },
		{ "dir/", TRUE, "/dir/", "dir", "/", true },
		{ "dir", TRUE, "/dir/", "dir", "/", false },
		{ "./a/b.txt", FALSE, "/a/b.txt", "b.txt", "/a", false },
		{ "././top", FALSE, "/top", "top", "/", false },
		{ "./", TRUE, "/", "", "/", false },
		{ ".hidden", FALSE, "/.hidden", ".hidden", "/", true },
	};
	for (const auto &c : cases) {
		g_autoptr (FileData) fdata = file_data_new ();
		file_data_set_path (fdata, c.stored, c.dir);
		EXPECT_STREQ (fdata->original_path, c.stored) << c.stored;
		EXPECT_STREQ (fdata->full_path, c.full_path) << c.stored;
		EXPECT_STREQ (fdata->name, c.name) << c.stored;
		EXPECT_STREQ (fdata->path, c.path) << c.stored;
		EXPECT_EQ (fdata->dir, c.dir) << c.stored;
		EXPECT_EQ (!fdata->free_original_path, c.shares_full_path) << c.stored;
	}

	/* Setting it again from its own stored path frees what it replaces. */
	g_autoptr (FileData) fdata = file_data_new ();
	file_data_set_path (fdata, "./x", FALSE);
	// The argument is memory the record itself owns, so it has to be used before the old strings
	// are released.
	file_data_set_path (fdata, fdata->original_path, TRUE);
	EXPECT_STREQ (fdata->full_path, "/x/");
	EXPECT_STREQ (fdata->original_path, "./x");
}
