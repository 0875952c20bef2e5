/*
 * Runs the gio-utils functions against real files, folders and links in a temporary folder: name
 * filters, folder walks, file-list queries, copies, buffer loading and folder creation. Most
 * asynchronous tests hand a recorder struct to the call as user data; the callbacks append what
 * they are given, the main loop runs until the recorder's done flag is set, and the test then
 * compares the record. Nothing resets that flag, so every operation needs a fresh recorder. Errors
 * passed to a callback are copied, because the test reads them after the callback has returned.
 * Folders are enumerated in no fixed order, so names are sorted before they are compared, except
 * where order itself is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <glib/gstdio.h>

#include "gio-utils.h"
#include "test-support.h"

namespace {

using Names = std::vector<std::string>;
using om_test::sorted;

// Names in the expectations are relative to the test's root. GIO gives no relative path when both
// files are the same, so the root itself becomes ".". A file outside the root would also come out
// as ".".
std::string
relative_name (GFile *root,
	       GFile *file)
{
	g_autofree char *relative = g_file_get_relative_path (root, file);
	return (relative != nullptr) ? relative : ".";
}

// The target is stored as given and resolved from the folder that holds the link: "real" placed at
// d/zlink leads to d/real. A failed ASSERT in a helper leaves only the helper, so the calling test
// is marked as failed but goes on.
void
make_link (const std::string &target,
	   const std::string &path)
{
	ASSERT_EQ (symlink (target.c_str (), path.c_str ()), 0) << path;
}

/* -- Filters -- */

struct FilterCase {
	// NULL stands for no pattern, which accepts every name.
	const char *pattern;
	const char *name;
	bool        matches;
};

constexpr FilterCase filter_cases[] = {
	{ nullptr, "anything.bin", true },
	{ "*", "anything.bin", true },
	{ "*.txt; *.md", "notes.txt", true },
	{ "*.txt; *.md", "README.MD", true },    /* case ignored */
	{ "*.txt; *.md", "my.txt.bak", false },  /* whole names */
	{ "*.txt; *.md", "image.png", false },
	{ "*.txt; *.md", "notes_txt", false },   /* the dot is literal */
};

TEST (FileFilter, MatchesBaseNames)
{
	for (const auto &c : filter_cases) {
		FileFilter *filter = file_filter_new (c.pattern, nullptr);
		ASSERT_NE (filter, nullptr);
		// The file need not exist, as creating a GFile does no I/O. The parent folder ends in
		// ".txt" on purpose: a filter that looked at the folder name as well as the base name
		// could accept image.png for "*.txt".
		g_autoptr (GFile) file = g_file_new_for_path ((std::string ("/some/folder.txt/") + c.name).c_str ());
		EXPECT_EQ (file_filter_matches (filter, file), c.matches)
			<< "pattern " << (c.pattern ? c.pattern : "NULL") << ", name " << c.name;
		// The filter is a plain pointer with no automatic cleanup, so each round has to drop its
		// own reference.
		file_filter_unref (filter);
	}
}

TEST (FileFilter, StarAndNullAreEmpty)
{
	FileFilter *star = file_filter_new ("*", nullptr);
	// "*" is stored as no pattern at all, so it counts as empty just as NULL does.
	EXPECT_EQ (star->pattern, nullptr);
	EXPECT_TRUE (file_filter_empty (star));
	FileFilter *some = file_filter_new ("*.c", nullptr);
	EXPECT_FALSE (file_filter_empty (some));

	// Takes a second reference by hand. The first unref below must only lower the count, which is
	// why the pattern can still be read after it; the second unref gives up the last reference.
	some->ref_count++;
	file_filter_unref (some);
	EXPECT_STREQ (some->pattern, "*.c");
	file_filter_unref (some);
	file_filter_unref (star);
	// Unref has to accept NULL, so callers can release a filter they never set.
	file_filter_unref (nullptr);
}

/* -- Folder walk -- */

struct Walk {
	// Borrowed from the caller of run; the callbacks use it to shorten names.
	GFile                 *root = nullptr;
	Names                  started;
	Names                  children;
	// Runs parallel to children: the type at index i belongs to the name at index i, so both must
	// be appended together.
	std::vector<GFileType> child_types;
	std::string            skip;      /* folder answered with DIR_OP_SKIP */
	std::string            stop;      /* folder answered with DIR_OP_STOP and an error */
	bool                   done = false;
	GError                *error = nullptr;

	// Owns the copied error. The struct has no copy handling of its own, so copying a Walk that
	// holds an error would free it twice.
	~Walk () { g_clear_error (&error); }

	// Starts a walk and waits for its end. The callbacks get a bare pointer to this object, so
	// waiting here also keeps it alive while they may still be called.
	void
	run (GFile *directory,
	     bool   recursive,
	     bool   follow_links)
	{
		root = directory;
		// The lambdas capture nothing and the unary plus turns them into plain function pointers,
		// as a C interface needs; their state comes in through the last argument. The first is
		// asked before a folder is entered, the second gets each child, the third ends the walk.
		g_directory_foreach_child (directory, recursive, follow_links, nullptr, nullptr,
			+[] (GFile *dir, GFileInfo *, GError **error, gpointer data) -> DirOp {
				auto self = static_cast<Walk *> (data);
				const std::string name = relative_name (self->root, dir);
				self->started.push_back (name);
				if (name == self->stop) {
					// The error set here is what the walk passes on to the final callback, as the
					// test of DIR_OP_STOP checks.
					g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, "stopped here");
					return DIR_OP_STOP;
				}
				return (name == self->skip) ? DIR_OP_SKIP : DIR_OP_CONTINUE;
			},
			+[] (GFile *file, GFileInfo *info, gpointer data) {
				auto self = static_cast<Walk *> (data);
				self->children.push_back (relative_name (self->root, file));
				self->child_types.push_back (g_file_info_get_file_type (info));
			},
			+[] (GError *error, gpointer data) {
				auto self = static_cast<Walk *> (data);
				self->error = (error != nullptr) ? g_error_copy (error) : nullptr;
				self->done = true;
			},
			this);
		// A callback that ran inside the starting call would reach a caller that has not finished
		// its own setup, so even an immediate failure has to arrive through the main loop.
		EXPECT_FALSE (done) << "the walk must not end before the main loop runs";
		om_test::run_main_loop_until ([this] { return done; });
	}
};

// Gives each walk test the same tree: one file at the top, folders a and b with a file each, and
// a/deep one level further down, which tells breadth-first from depth-first order.
class DirectoryWalk : public OmTest {
protected:
	void
	SetUp () override
	{
		om_test::write_file (tmp / "top.txt", "t");
		om_test::write_file (tmp / "a/one.txt", "1");
		om_test::write_file (tmp / "a/deep/two.txt", "2");
		om_test::write_file (tmp / "b/three.txt", "3");
	}
};

TEST_F (DirectoryWalk, RecursiveIsBreadthFirstAndReportsFolders)
{
	g_autoptr (GFile) root = tmp.file ();
	Walk walk;
	walk.run (root, true, true);
	EXPECT_EQ (walk.error, nullptr);

	ASSERT_EQ (walk.started.size (), 4u);
	EXPECT_EQ (walk.started[0], ".");
	// a and b are on the same level and may be listed either way round, so the pair is sorted
	// first.
	EXPECT_EQ (sorted ({ walk.started[1], walk.started[2] }), (Names { "a", "b" }));
	// Depth-first order could enter a/deep before b; breadth-first order has to leave it until
	// both folders above it are done.
	EXPECT_EQ (walk.started[3], "a/deep");
	EXPECT_EQ (sorted (walk.children),
		   (Names { "a", "a/deep", "a/deep/two.txt", "a/one.txt", "b", "b/three.txt", "top.txt" }));
}

TEST_F (DirectoryWalk, NotRecursiveListsOnlyTheFolder)
{
	g_autoptr (GFile) root = tmp.file ();
	Walk walk;
	walk.run (root, false, true);
	EXPECT_EQ (walk.started, (Names { "." }));
	EXPECT_EQ (sorted (walk.children), (Names { "a", "b", "top.txt" }));
}

// A skipped folder is still reported as a child of its parent and still gets its start callback,
// but nothing inside it is listed. Thus "a" is in both lists while a/one.txt and a/deep are in
// neither.
TEST_F (DirectoryWalk, SkipLeavesTheFolderOutAndGoesOn)
{
	g_autoptr (GFile) root = tmp.file ();
	Walk walk;
	walk.skip = "a";
	walk.run (root, true, true);
	EXPECT_EQ (walk.error, nullptr);
	EXPECT_EQ (sorted (walk.started), (Names { ".", "a", "b" }));
	EXPECT_EQ (sorted (walk.children), (Names { "a", "b", "b/three.txt", "top.txt" }));
}

TEST_F (DirectoryWalk, StopEndsWithTheCallbacksError)
{
	g_autoptr (GFile) root = tmp.file ();
	Walk walk;
	// Stops at the root itself, the first folder asked about, so no child can have been reported
	// yet.
	walk.stop = ".";
	walk.run (root, true, true);
	ASSERT_NE (walk.error, nullptr);
	EXPECT_STREQ (walk.error->message, "stopped here");
	EXPECT_TRUE (walk.children.empty ());
}

TEST_F (DirectoryWalk, MissingFolderEndsWithError)
{
	g_autoptr (GFile) missing = tmp.file ("missing");
	Walk walk;
	walk.run (missing, true, true);
	EXPECT_TRUE (g_error_matches (walk.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
	// The folder is found to be missing before the start callback is called for it.
	EXPECT_TRUE (walk.started.empty ());
}

TEST_F (DirectoryWalk, LinkCycleIsEnteredOnce)
{
	make_link ("../a", tmp / "a/deep/up");    /* a/deep/up -> a */
	make_link (".", tmp / "a/self");          /* a/self -> a */
	g_autoptr (GFile) root = tmp.file ();
	Walk walk;
	walk.run (root, true, true);
	EXPECT_EQ (walk.error, nullptr);
	/* "a" is reached by three names but entered once; the names that lead to it
	 * are still reported as children. */
	const auto a_entries = std::count_if (walk.started.begin (), walk.started.end (), [] (const std::string &name) {
		return name == "a" || name == "a/self" || name == "a/deep/up";
	});
	EXPECT_EQ (a_entries, 1);
	// The four entries are ".", "a", "b" and "a/deep".
	EXPECT_EQ (walk.started.size (), 4u);
	EXPECT_NE (std::find (walk.children.begin (), walk.children.end (), "a/deep/up"), walk.children.end ());
}

TEST_F (DirectoryWalk, LinksNotFollowedAreChildrenOnly)
{
	make_link ("a", tmp / "link");
	g_autoptr (GFile) root = tmp.file ();
	Walk walk;
	// With links not followed the walk is still recursive, so "link" stays out of started because
	// of its type and not because of the depth.
	walk.run (root, true, false);
	EXPECT_EQ (std::count (walk.started.begin (), walk.started.end (), "link"), 0);
	const auto it = std::find (walk.children.begin (), walk.children.end (), "link");
	ASSERT_NE (it, walk.children.end ());
	// The distance from the start of children is also the index into child_types. The type must be
	// that of the link itself, not of the folder it points to.
	EXPECT_EQ (walk.child_types[it - walk.children.begin ()], G_FILE_TYPE_SYMBOLIC_LINK);
}

/* -- File-list query -- */

struct Query {
	// Must be set before run, which resolves the items against it. The reference stays with the
	// test.
	GFile  *root = nullptr;
	Names   names;   /* in discovery order */
	bool    done = false;
	GError *error = nullptr;

	~Query () { g_clear_error (&error); }

	// Resolves the items below root, runs one query on them and waits for its end. flags is an int
	// because combining enumerators with | gives an int, which C++ does not turn back into the
	// enum by itself; hence the cast in the call.
	void
	run (const Names         &items,
	     int                  flags,
	     FilterMatchCallback  dir_filter = nullptr,
	     FilterMatchCallback  file_filter = nullptr,
	     GCancellable        *cancellable = nullptr)
	{
		GList *files = nullptr;
		for (const auto &item : items)
			files = g_list_append (files, g_file_resolve_relative_path (root, item.c_str ()));
		_g_file_list_query_info_async (files, (FileListFlags) flags, G_FILE_ATTRIBUTE_STANDARD_SIZE, cancellable,
			dir_filter, file_filter,
			+[] (GList *list, GError *error, gpointer data) {
				auto self = static_cast<Query *> (data);
				for (GList *scan = list; scan != nullptr; scan = scan->next) {
					auto file_info = static_cast<FileInfo *> (scan->data);
					self->names.push_back (relative_name (self->root, file_info->file));
					// The size is the attribute asked for in the call, so each result must carry
					// it, whether it was given directly or found by the walk.
					EXPECT_TRUE (g_file_info_has_attribute (file_info->info, G_FILE_ATTRIBUTE_STANDARD_SIZE));
				}
				self->error = (error != nullptr) ? g_error_copy (error) : nullptr;
				self->done = true;
			},
			this);
		// The list and its references are released while the query is still pending, before the
		// main loop runs. The query therefore has to hold what it needs by itself.
		g_list_free_full (files, g_object_unref);
		om_test::run_main_loop_until ([this] { return done; });
	}
};

// Filter callbacks return TRUE for what is to be left out, the opposite sense of
// file_filter_matches.
gboolean
reject_named_skip (GFile *file, GFileInfo *, gpointer)
{
	g_autofree char *name = g_file_get_basename (file);
	return g_str_equal (name, "skip");
}

gboolean
reject_objects (GFile *file, GFileInfo *, gpointer)
{
	g_autofree char *name = g_file_get_basename (file);
	return g_str_has_suffix (name, ".o");
}

struct QueryCase {
	const char          *what;
	Names                items;
	int                  flags;
	FilterMatchCallback  dir_filter;
	FilterMatchCallback  file_filter;
	Names                expected;
};

// Builds a tree with one entry for each rule: hidden files and folders, a backup file, a folder
// whose name merely ends like a backup, an object file, and a folder with content to be dropped by
// name. Adding a file under dir changes whole_dir and the other lists that walk dir.
class FileListQuery : public OmTest {
protected:
	void
	SetUp () override
	{
		om_test::write_file (tmp / "file.txt", "f");
		om_test::write_file (tmp / ".hidden.txt", "h");
		om_test::write_file (tmp / "dir/visible.txt", "v");
		om_test::write_file (tmp / "dir/.secret", "s");
		om_test::write_file (tmp / "dir/old.txt~", "b");
		om_test::write_file (tmp / "dir/main.o", "o");
		om_test::write_file (tmp / "dir/.cache/c.txt", "c");
		om_test::write_file (tmp / "dir/skip/below/x.txt", "x");
		om_test::write_file (tmp / "dir/keep~/k.txt", "k");
		om_test::write_file (tmp / ".hdir/y.txt", "y");
		make_link ("dir/skip", tmp / "dirlink");
	}
};

TEST_F (FileListQuery, FlagsAndFilters)
{
	const Names whole_dir = { "dir", "dir/.cache", "dir/.cache/c.txt", "dir/.secret", "dir/keep~", "dir/keep~/k.txt",
				  "dir/main.o", "dir/old.txt~", "dir/skip", "dir/skip/below", "dir/skip/below/x.txt",
				  "dir/visible.txt" };
	// The cases set two kinds of items apart. A file given directly is kept whatever the flags and
	// file filter say, as .hidden.txt and dir/main.o show in the first case. What a walk meets is
	// filtered, and that includes a folder given as its starting point: .hdir vanishes once the
	// query is recursive.
	const QueryCase cases[] = {
		{ "items given directly are kept unfiltered", { "file.txt", ".hidden.txt", "dir", "dir/main.o" },
		  FILE_LIST_NO_HIDDEN_FILES, nullptr, reject_objects,
		  { ".hidden.txt", "dir", "dir/main.o", "file.txt" } },
		{ "recursive without filters", { "dir" }, FILE_LIST_RECURSIVE, nullptr, nullptr, whole_dir },
		{ "hidden children and hidden folders with their content", { "file.txt", ".hidden.txt", "dir" },
		  FILE_LIST_RECURSIVE | FILE_LIST_NO_HIDDEN_FILES, nullptr, nullptr,
		  { ".hidden.txt", "dir", "dir/keep~", "dir/keep~/k.txt", "dir/main.o", "dir/old.txt~", "dir/skip",
		    "dir/skip/below", "dir/skip/below/x.txt", "dir/visible.txt", "file.txt" } },
		/* GIO marks only regular files as backups. */
		{ "backup files", { "dir" }, FILE_LIST_RECURSIVE | FILE_LIST_NO_BACKUP_FILES, nullptr, nullptr,
		  { "dir", "dir/.cache", "dir/.cache/c.txt", "dir/.secret", "dir/keep~", "dir/keep~/k.txt", "dir/main.o",
		    "dir/skip", "dir/skip/below", "dir/skip/below/x.txt", "dir/visible.txt" } },
		{ "folder filter drops everything below", { "dir" }, FILE_LIST_RECURSIVE, reject_named_skip, nullptr,
		  { "dir", "dir/.cache", "dir/.cache/c.txt", "dir/.secret", "dir/keep~", "dir/keep~/k.txt", "dir/main.o",
		    "dir/old.txt~", "dir/visible.txt" } },
		{ "file filter applies to walked files only", { "dir" }, FILE_LIST_RECURSIVE, nullptr, reject_objects,
		  { "dir", "dir/.cache", "dir/.cache/c.txt", "dir/.secret", "dir/keep~", "dir/keep~/k.txt", "dir/old.txt~",
		    "dir/skip", "dir/skip/below", "dir/skip/below/x.txt", "dir/visible.txt" } },
		{ "a walked folder given directly follows the folder rules", { ".hdir", "file.txt" },
		  FILE_LIST_RECURSIVE | FILE_LIST_NO_HIDDEN_FILES, nullptr, nullptr, { "file.txt" } },
		{ "a link to a folder is walked when links are followed", { "dirlink" }, FILE_LIST_RECURSIVE, nullptr, nullptr,
		  { "dirlink", "dirlink/below", "dirlink/below/x.txt" } },
		{ "a link to a folder is one item when links are not followed", { "dirlink" },
		  FILE_LIST_RECURSIVE | FILE_LIST_NO_FOLLOW_LINKS, nullptr, nullptr, { "dirlink" } },
		{ "an empty list", {}, FILE_LIST_RECURSIVE, nullptr, nullptr, {} },
	};

	g_autoptr (GFile) root = tmp.file ();
	for (const auto &c : cases) {
		Query query;
		query.root = root;
		query.run (c.items, c.flags, c.dir_filter, c.file_filter);
		// A single test runs all cases, so the description is what tells a failing one from the
		// rest.
		EXPECT_EQ (query.error, nullptr) << c.what;
		EXPECT_EQ (sorted (query.names), c.expected) << c.what;
	}
}

TEST_F (FileListQuery, AnItemThatIsNotThereEndsTheQueryWithItsName)
{
	g_autoptr (GFile) root = tmp.file ();
	// Tries a plain lookup and a recursive query. The cast gives both values the type int, without
	// which the braced list would have no single element type.
	for (int flags : { (int) FILE_LIST_DEFAULT, FILE_LIST_RECURSIVE | FILE_LIST_NO_FOLLOW_LINKS }) {
		Query query;
		query.root = root;
		query.run ({ "file.txt", "missing", "dir" }, flags);
		ASSERT_TRUE (g_error_matches (query.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) << flags;
		// The message has to name the missing item, since the error code alone would not tell the
		// user which of several files it was.
		EXPECT_NE (strstr (query.error->message, "missing"), nullptr) << query.error->message;
	}
}

/* Following links still stores a folder under each of its names; only a
 * folder met again below itself is not entered. */
TEST_F (FileListQuery, FollowedLinksToFoldersKeepEveryPathAndStopCycles)
{
	om_test::write_file (tmp / "d/real/f.txt", "f");
	make_link ("real", tmp / "d/zlink");
	// Leads from d/real back up to d, so following it from d would meet d again below itself.
	make_link ("..", tmp / "d/real/up");

	g_autoptr (GFile) root = tmp.file ();
	Query followed;
	followed.root = root;
	followed.run ({ "d" }, FILE_LIST_RECURSIVE);
	ASSERT_EQ (followed.error, nullptr);
	const Names names = sorted (followed.names);
	for (const char *name : { "d/real", "d/real/f.txt", "d/zlink", "d/zlink/f.txt" })
		EXPECT_NE (std::find (names.begin (), names.end (), name), names.end ()) << name;
	// The bound is loose on purpose: it does not fix how many names are stored around the cycle,
	// only that the walk ends after a few.
	EXPECT_LT (names.size (), 20u) << "the link back up is not walked for ever";

	Query not_followed;
	not_followed.root = root;
	not_followed.run ({ "d" }, FILE_LIST_RECURSIVE | FILE_LIST_NO_FOLLOW_LINKS);
	ASSERT_EQ (not_followed.error, nullptr);
	// Both links are listed as items of their own, and nothing appears below them.
	EXPECT_EQ (sorted (not_followed.names), (Names { "d", "d/real", "d/real/f.txt", "d/real/up", "d/zlink" }));
}

// Given items keep their order, and the content of a folder follows it before the next item. So
// everything found under dir lies between "dir" and ".hidden.txt", and the latter comes last
// although it sorts first.
TEST_F (FileListQuery, DiscoveryOrder)
{
	g_autoptr (GFile) root = tmp.file ();
	Query query;
	query.root = root;
	query.run ({ "file.txt", "dir", ".hidden.txt" }, FILE_LIST_RECURSIVE);
	ASSERT_FALSE (query.names.empty ());
	EXPECT_EQ (query.names.front (), "file.txt");
	EXPECT_EQ (query.names[1], "dir");
	EXPECT_EQ (query.names.back (), ".hidden.txt");
	/* Every folder comes before what it holds. */
	for (size_t i = 0; i < query.names.size (); i++)
		for (size_t j = 0; j < i; j++)
			EXPECT_FALSE (g_str_has_prefix (query.names[j].c_str (), (query.names[i] + "/").c_str ()))
				<< query.names[j] << " came before its folder " << query.names[i];
}

TEST_F (FileListQuery, CancelledQueryReportsCancellation)
{
	g_autoptr (GFile) root = tmp.file ();
	g_autoptr (GCancellable) cancellable = g_cancellable_new ();
	// Cancelled before the start, so the result does not depend on how fast the query runs. The
	// loop covers a lookup of one file and a folder walk.
	g_cancellable_cancel (cancellable);
	for (const Names &items : { Names { "file.txt" }, Names { "dir" } }) {
		Query query;
		query.root = root;
		query.run (items, FILE_LIST_RECURSIVE, nullptr, nullptr, cancellable);
		EXPECT_TRUE (g_error_matches (query.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) << items[0];
		EXPECT_TRUE (query.names.empty ());
	}
}

/* -- Copies -- */

struct Copy {
	bool                 done = false;
	GError              *error = nullptr;
	// Each file number once, in the order of the copy; progress_sources holds the base name that
	// belongs to each number.
	std::vector<goffset> current_files;
	goffset              total_files = 0;
	Names                progress_sources;

	~Copy () { g_clear_error (&error); }

	// Progress can be reported many times for one file as its bytes are copied. Recording only a
	// change of number makes the list independent of file size: reports for 1, 1, 2 are stored as
	// 1, 2.
	static void
	progress (goffset current_file, goffset total, GFile *source, GFile *, goffset, goffset, gpointer data)
	{
		auto self = static_cast<Copy *> (data);
		if (self->current_files.empty () || self->current_files.back () != current_file) {
			self->current_files.push_back (current_file);
			g_autofree char *name = g_file_get_basename (source);
			self->progress_sources.push_back (name);
		}
		self->total_files = total;
	}

	// A static member, so that it can be passed to any of the copy functions together with a
	// pointer to the recorder.
	static void
	finished (GError *error, gpointer data)
	{
		auto self = static_cast<Copy *> (data);
		self->error = (error != nullptr) ? g_error_copy (error) : nullptr;
		self->done = true;
	}

	void wait () { om_test::run_main_loop_until ([this] { return done; }); }

	/* Copies the paths of sources inside tmp to those of destinations and
	 * waits for the end. */
	void
	run (const om_test::TempDir &tmp, const Names &sources, const Names &destinations, GFileCopyFlags flags, bool watch_progress = true)
	{
		GList *source_files = tmp.files (sources);
		GList *destination_files = tmp.files (destinations);
		// Progress and end have a user-data argument each, and both get this recorder.
		g_copy_files_async (source_files, destination_files, flags, G_PRIORITY_DEFAULT, nullptr,
				    watch_progress ? progress : nullptr, this, finished, this);
		// Released before the main loop runs, so the copy must keep its own references to the
		// files.
		g_list_free_full (source_files, g_object_unref);
		g_list_free_full (destination_files, g_object_unref);
		wait ();
	}
};

// A folder in the list is only created: inside.txt is not brought along and dst/folder stays
// empty. It still counts as one item, which makes file.txt number 2 of 2.
TEST_F (OmTest, CopyFilesMakesFoldersInsteadOfCopyingThem)
{
	om_test::write_file (tmp / "src/folder/inside.txt", "inside");
	om_test::write_file (tmp / "src/file.txt", "content");
	om_test::make_dirs (tmp / "dst");

	Copy copy;
	copy.run (tmp, { "src/folder", "src/file.txt" }, { "dst/folder", "dst/file.txt" }, G_FILE_COPY_NONE);

	EXPECT_EQ (copy.error, nullptr);
	EXPECT_EQ (om_test::list_tree (tmp / "dst"), (Names { "file.txt", "folder/" }));
	EXPECT_EQ (om_test::read_file (tmp / "dst/file.txt"), "content");
	EXPECT_EQ (copy.current_files, (std::vector<goffset> { 1, 2 }));
	EXPECT_EQ (copy.total_files, 2);
	EXPECT_EQ (copy.progress_sources, (Names { "folder", "file.txt" }));
}

// The files are copied in list order. b.txt is done before missing.txt fails and stays in place,
// while c.txt is never reached. No progress callback is given here, which has to be allowed.
TEST_F (OmTest, CopyFilesStopsAtTheFirstError)
{
	om_test::write_file (tmp / "b.txt", "b");
	om_test::write_file (tmp / "c.txt", "c");
	om_test::make_dirs (tmp / "dst");

	Copy copy;
	copy.run (tmp, { "b.txt", "missing.txt", "c.txt" }, { "dst/b.txt", "dst/missing.txt", "dst/c.txt" }, G_FILE_COPY_NONE, false);

	EXPECT_TRUE (g_error_matches (copy.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
	EXPECT_EQ (om_test::list_tree (tmp / "dst"), (Names { "b.txt" }));
}

TEST_F (OmTest, CopyFilesEndsWithTheShorterListAndMergesFolders)
{
	om_test::write_file (tmp / "a.txt", "a");
	om_test::write_file (tmp / "b.txt", "b");
	om_test::make_dirs (tmp / "folder");
	om_test::make_dirs (tmp / "dst/folder");

	/* An existing destination folder is a merge, which is not an error. */
	Copy copy;
	// Three sources but two destinations: b.txt has no partner, so it is neither copied nor
	// counted and the total is 2.
	copy.run (tmp, { "folder", "a.txt", "b.txt" }, { "dst/folder", "dst/a.txt" }, G_FILE_COPY_OVERWRITE);

	EXPECT_EQ (copy.error, nullptr);
	EXPECT_EQ (om_test::list_tree (tmp / "dst"), (Names { "a.txt", "folder/" }));
	EXPECT_EQ (copy.total_files, 2);
}

TEST_F (OmTest, CopyUriAndEmptyLists)
{
	om_test::write_file (tmp / "a.txt", "a");
	g_autoptr (GFile) source = tmp.file ("a.txt");
	g_autoptr (GFile) destination = tmp.file ("b.txt");
	g_autofree char *source_uri = g_file_get_uri (source);
	g_autofree char *destination_uri = g_file_get_uri (destination);

	Copy copy;
	g_copy_uri_async (source_uri, destination_uri, G_FILE_COPY_NONE, G_PRIORITY_DEFAULT, nullptr,
			  nullptr, nullptr, Copy::finished, &copy);
	copy.wait ();
	EXPECT_EQ (copy.error, nullptr);
	EXPECT_EQ (om_test::read_file (tmp / "b.txt"), "a");

	Copy nothing;
	// With nothing to copy there is no work to wait for, yet the end must still be reported,
	// without an error and not from within this call.
	g_copy_files_async (nullptr, nullptr, G_FILE_COPY_NONE, G_PRIORITY_DEFAULT, nullptr,
			    nullptr, nullptr, Copy::finished, &nothing);
	EXPECT_FALSE (nothing.done) << "the callback must come from the main loop";
	nothing.wait ();
	EXPECT_EQ (nothing.error, nullptr);
}

TEST_F (OmTest, DirectoryCopyReproducesTheTree)
{
	om_test::write_file (tmp / "outside/big.txt", "not to be copied");
	om_test::write_file (tmp / "src/a.txt", "alpha");
	om_test::write_file (tmp / "src/sub/deeper/b.txt", "beta");
	om_test::make_dirs (tmp / "src/empty");
	make_link ("a.txt", tmp / "src/to-file");
	make_link ("../outside", tmp / "src/sub/to-outside");
	// Its target does not exist, so it can only be copied as a link; an attempt to follow it would
	// end the copy with an error.
	make_link ("nowhere", tmp / "src/dangling");

	g_autoptr (GFile) source = tmp.file ("src");
	g_autoptr (GFile) destination = tmp.file ("dst");
	Copy copy;
	g_directory_copy_async (source, destination, G_FILE_COPY_NONE, G_PRIORITY_DEFAULT, nullptr,
				Copy::progress, &copy, Copy::finished, &copy);
	copy.wait ();

	EXPECT_EQ (copy.error, nullptr);
	EXPECT_EQ (om_test::list_tree (tmp / "dst"), om_test::list_tree (tmp / "src"));
	EXPECT_EQ (om_test::read_file (tmp / "dst/sub/deeper/b.txt"), "beta");
	/* The folders, the regular files and the links, each counted once. */
	EXPECT_EQ (copy.total_files, 9);
	// Numbers start at 1, so the last one equals the total. Nine is made up of four folders (src
	// itself, sub, sub/deeper and empty), two regular files and three links.
	EXPECT_EQ (copy.current_files.back (), 9);
}

TEST_F (OmTest, DirectoryCopyReportsACopyError)
{
	om_test::write_file (tmp / "src/a.txt", "alpha");
	g_autoptr (GFile) source = tmp.file ("src");
	// Neither no nor no/such exists, and the copy is not expected to create missing parents of its
	// destination.
	g_autoptr (GFile) destination = tmp.file ("no/such/parent");
	Copy copy;
	g_directory_copy_async (source, destination, G_FILE_COPY_NONE, G_PRIORITY_DEFAULT, nullptr,
				nullptr, nullptr, Copy::finished, &copy);
	copy.wait ();
	EXPECT_TRUE (g_error_matches (copy.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
}

/* -- Reading -- */

struct LoadCase {
	// For a requested size of 0 the whole file is expected, otherwise the smaller of the two
	// sizes.
	size_t file_size;
	gsize  requested;
	size_t expected;
};

constexpr LoadCase load_cases[] = {
	{ 10000, 0, 10000 },   /* the whole file */
	{ 10000, 32, 32 },
	{ 10, 32, 10 },        /* shorter than asked */
	{ 10000, 5000, 5000 }, /* bigger than one chunk */
	{ 0, 0, 0 },
	{ 0, 32, 0 },
};

TEST_F (OmTest, LoadBuffer)
{
	for (const auto &c : load_cases) {
		std::string contents;
		// A repeating alphabet instead of one letter, so that most pieces read from a wrong offset
		// would differ from the expected text.
		for (size_t i = 0; i < c.file_size; i++)
			contents.push_back ((char) ('a' + (i % 26)));
		const std::string path = tmp / ("data-" + std::to_string (c.file_size));
		om_test::write_file (path, contents);

		g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
		om_test::AsyncWaiter waiter;
		_g_file_load_buffer_async (file, c.requested, nullptr, om_test::AsyncWaiter::callback, &waiter);
		// Both outputs start with values that are wrong for an empty file, so the test notices
		// when the finish call leaves them untouched.
		char *buffer = reinterpret_cast<char *> (0x1);
		gsize size = 1;
		g_autoptr (GError) error = nullptr;
		ASSERT_TRUE (_g_file_load_buffer_finish (file, waiter.wait (), &buffer, &size, &error))
			<< c.file_size << "/" << c.requested;
		// Takes ownership only after the finish call has succeeded. Any earlier, a failed ASSERT
		// would leave the function and free the made-up start address.
		g_autofree char *owned = buffer;
		EXPECT_EQ (size, c.expected) << c.file_size << "/" << c.requested;
		// An empty result is reported as a NULL buffer with size 0, not as an empty string.
		if (c.expected == 0) {
			EXPECT_EQ (buffer, nullptr);
			continue;
		}
		ASSERT_NE (buffer, nullptr);
		EXPECT_EQ (std::string (buffer, size), contents.substr (0, c.expected));
		// One byte past the reported size has to be a terminator, so text can be used as a C
		// string.
		EXPECT_EQ (buffer[size], '\0');
	}
}

TEST_F (OmTest, LoadBufferErrors)
{
	g_autoptr (GFile) missing = tmp.file ("missing");
	om_test::AsyncWaiter waiter;
	_g_file_load_buffer_async (missing, 32, nullptr, om_test::AsyncWaiter::callback, &waiter);
	char *buffer = nullptr;
	gsize size = 0;
	g_autoptr (GError) error = nullptr;
	EXPECT_FALSE (_g_file_load_buffer_finish (missing, waiter.wait (), &buffer, &size, &error));
	EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));

	g_autoptr (GFile) folder = tmp.file ();
	om_test::AsyncWaiter folder_waiter;
	_g_file_load_buffer_async (folder, 0, nullptr, om_test::AsyncWaiter::callback, &folder_waiter);
	// A separate variable, because GLib expects an error pointer to be NULL when it is passed in
	// and the first one is already set.
	g_autoptr (GError) folder_error = nullptr;
	EXPECT_FALSE (_g_file_load_buffer_finish (folder, folder_waiter.wait (), &buffer, &size, &folder_error));
	// Opening or reading a folder as a file has to fail, but the kind of error is left open here.
	EXPECT_NE (folder_error, nullptr);
}

TEST_F (OmTest, LoadFileInBufferReadsTheStart)
{
	om_test::write_file (tmp / "f", "0123456789");
	g_autoptr (GFile) file = tmp.file ("f");
	// The zeroes end the string after the bytes read. A read of 4 bytes has no room for a
	// terminator of its own, and the comparison with "0123" relies on the fifth byte being zero.
	char buffer[32] = {};
	EXPECT_TRUE (g_load_file_in_buffer (file, buffer, 4, nullptr));
	EXPECT_STREQ (buffer, "0123");
	// Asks for 32 bytes of a file that has 10. Reaching the end early counts as success.
	EXPECT_TRUE (g_load_file_in_buffer (file, buffer, sizeof (buffer), nullptr));
	EXPECT_STREQ (buffer, "0123456789");

	g_autoptr (GFile) missing = tmp.file ("missing");
	g_autoptr (GError) error = nullptr;
	EXPECT_FALSE (g_load_file_in_buffer (missing, buffer, sizeof (buffer), &error));
	EXPECT_NE (error, nullptr);
}

/* -- Folder creation -- */

Names
created_names (GHashTable *created, GFile *root)
{
	// The keys are only borrowed from the table. Its iteration order is arbitrary, hence the
	// sorting at the end.
	Names names;
	GHashTableIter iter;
	gpointer key;
	g_hash_table_iter_init (&iter, created);
	while (g_hash_table_iter_next (&iter, &key, nullptr))
		names.push_back (relative_name (root, G_FILE (key)));
	return sorted (names);
}

TEST_F (OmTest, MakeDirectoryWithParentsRecordsWhatItMade)
{
	g_autoptr (GFile) root = tmp.file ();
	// Keys compare by location, so two GFile objects for the same path are one entry. The table
	// unrefs each key when it is destroyed, so every key put in must bring a reference for it.
	g_autoptr (GHashTable) created = g_hash_table_new_full (g_file_hash, (GEqualFunc) g_file_equal, g_object_unref, nullptr);
	om_test::make_dirs (tmp / "exists");

	/* From a worker thread, as the library engine calls it. */
	gboolean success = FALSE;
	std::thread worker ([&] {
		// Released when the lambda ends, while the table is read afterwards; the recorded keys
		// cannot depend on this reference.
		g_autoptr (GFile) nested = tmp.file ("exists/a/b/c");
		success = _g_file_make_directory_with_parents (nested, created, nullptr, nullptr);
	});
	// The join makes it valid to read success and created here without a lock, since the worker
	// has ended by then.
	worker.join ();
	EXPECT_TRUE (success);
	// "exists" was there before the call and is not recorded; the list holds just the folders the
	// call made.
	EXPECT_EQ (created_names (created, root), (Names { "exists/a", "exists/a/b", "exists/a/b/c" }));

	g_autoptr (GFile) sibling = tmp.file ("exists/a/d");
	EXPECT_TRUE (_g_file_make_directory_with_parents (sibling, created, nullptr, nullptr));
	// The parent exists/a is already there this time, so only the last folder is added.
	EXPECT_EQ (created_names (created, root), (Names { "exists/a", "exists/a/b", "exists/a/b/c", "exists/a/d" }));

	g_autoptr (GError) error = nullptr;
	// A folder that already exists is an error when it is the one asked for, though it is fine as
	// a parent.
	EXPECT_FALSE (_g_file_make_directory_with_parents (sibling, created, nullptr, &error));
	EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_EXISTS));

	om_test::write_file (tmp / "plain", "x");
	// "plain" is a regular file, so no folder can be made below it.
	g_autoptr (GFile) under_file = tmp.file ("plain/sub/x");
	g_autoptr (GError) file_error = nullptr;
	EXPECT_FALSE (_g_file_make_directory_with_parents (under_file, created, nullptr, &file_error));
	EXPECT_NE (file_error, nullptr);
	// Still the four folders from the two successful calls: neither failure added an entry.
	EXPECT_EQ (g_hash_table_size (created), 4u);
}

} // namespace
