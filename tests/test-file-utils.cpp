/*
 * Runs the file helpers against real files, in a temporary folder reached through tmp or, in a few
 * tests, in the user's own folders. The early tests cover queries, folder creation and removal,
 * and the choice of free names. The middle ones follow work items, whose names carry the id of the
 * process that made them, and staged files, which are requested for a destination, written in a
 * work folder and then either committed or discarded. The last ones cover program lookup with its
 * process-wide cache, and the saving of key files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <glib/gstdio.h>

#include "file-utils.h"
#include "test-support.h"

namespace {

using Names = std::vector<std::string>;

// Keeps the permission, set-id and sticky bits and drops the file type. A failed stat gives -1,
// which no real mode equals, so a missing file fails the comparison.
int
mode_of (const std::string &path)
{
	struct stat st;
	return (g_stat (path.c_str (), &st) == 0) ? (int) (st.st_mode & 07777) : -1;
}

/* A file of a file system that reports readability and nothing else about access. */
struct ReadOnlyInfoFile {
	// Has to be the first member, since GObject casts between the instance and its parent type.
	GObject parent_instance;
};

struct ReadOnlyInfoFileClass {
	GObjectClass parent_class;
};

GType read_only_info_file_get_type (void);
// Declared ahead because the type macro below refers to it before its body appears.
void read_only_info_file_iface_init (GFileIface *iface);

G_DEFINE_TYPE_WITH_CODE (ReadOnlyInfoFile, read_only_info_file, G_TYPE_OBJECT,
			 G_IMPLEMENT_INTERFACE (G_TYPE_FILE, read_only_info_file_iface_init))

void read_only_info_file_class_init (ReadOnlyInfoFileClass *) {}
void read_only_info_file_init (ReadOnlyInfoFile *) {}

void
read_only_info_file_iface_init (GFileIface *iface)
{
	// Fills in query_info alone, so an instance is only fit for helpers that need nothing else
	// from the interface. The write and execute attributes are left absent, which differs from
	// being reported as FALSE. The unary plus turns the captureless lambda into a plain function
	// pointer.
	iface->query_info = +[] (GFile *, const char *, GFileQueryInfoFlags, GCancellable *, GError **) -> GFileInfo * {
		GFileInfo *info = g_file_info_new ();
		g_file_info_set_attribute_boolean (info, G_FILE_ATTRIBUTE_ACCESS_CAN_READ, TRUE);
		return info;
	};
}

/* -- Queries -- */

TEST_F (OmTest, KindAndAttributeQueries)
{
	om_test::write_file (tmp / "file.txt", "12345");
	om_test::make_dirs (tmp / "dir");
	// The target is relative and resolves against the folder that holds the link.
	ASSERT_EQ (symlink ("dir", (tmp / "link-to-dir").c_str ()), 0);

	struct Case {
		const char *name;
		bool        is_file;
		bool        is_dir;
	};
	constexpr Case cases[] = {
		{ "file.txt", true, false },
		{ "dir", false, true },
		{ "link-to-dir", false, true },  /* links are followed */
		{ "missing", false, false },
	};
	for (const auto &c : cases) {
		g_autoptr (GFile) file = tmp.file (c.name);
		EXPECT_EQ (_g_file_query_is_file (file), c.is_file) << c.name;
		EXPECT_EQ (_g_file_query_is_dir (file), c.is_dir) << c.name;
	}

	g_autoptr (GFile) file = tmp.file ("file.txt");
	g_autoptr (GFile) missing = tmp.file ("missing");
	EXPECT_EQ (_g_file_get_file_size (file), 5);
	// A missing file and a null argument both report 0, so a caller can't tell them from an empty
	// file by the size.
	EXPECT_EQ (_g_file_get_file_size (missing), 0);
	EXPECT_EQ (_g_file_get_file_size (nullptr), 0);
	struct stat st;
	ASSERT_EQ (g_stat ((tmp / "file.txt").c_str (), &st), 0);
	EXPECT_EQ (_g_file_get_file_mtime (file), st.st_mtime);
	EXPECT_EQ (_g_file_get_file_mtime (missing), 0);
	EXPECT_EQ (_g_file_get_file_ctime (nullptr), 0);
	EXPECT_GT (_g_file_get_free_space (file), 0u);
	EXPECT_EQ (_g_file_get_free_space (missing), 0u);
}

TEST_F (OmTest, MimeTypeIsInterned)
{
	om_test::write_file (tmp / "notes.txt", "plain text\n");
	g_autoptr (GFile) file = tmp.file ("notes.txt");
	const char *by_content = _g_file_get_mime_type (file, FALSE);
	const char *again = _g_file_get_mime_type (file, FALSE);
	EXPECT_STREQ (by_content, "text/plain");
	// Compares addresses: repeated calls return the same interned string, which the caller must
	// not free.
	EXPECT_EQ (by_content, again);
	EXPECT_STREQ (_g_file_get_mime_type (file, TRUE), "text/plain");
	g_autoptr (GFile) missing = tmp.file ("missing");
	EXPECT_EQ (_g_file_get_mime_type (missing, FALSE), nullptr);
}

TEST_F (OmTest, CheckPermissions)
{
	om_test::write_file (tmp / "data", "x");
	// Modes are set explicitly, so the umask of the test run has no say in them.
	ASSERT_EQ (g_chmod ((tmp / "data").c_str (), 0644), 0);
	om_test::write_file (tmp / "tool", "#!/bin/sh\n");
	ASSERT_EQ (g_chmod ((tmp / "tool").c_str (), 0755), 0);
	g_autoptr (GFile) data = tmp.file ("data");
	g_autoptr (GFile) tool = tmp.file ("tool");
	g_autoptr (GFile) missing = tmp.file ("missing");

	// The mask adds up 4 for read, 2 for write and 1 for execute.
	EXPECT_TRUE (_g_file_check_permissions (data, 4 | 2));
	EXPECT_FALSE (_g_file_check_permissions (data, 1));
	// Every requested right has to be granted: read is there, but the missing execute right fails
	// the whole request.
	EXPECT_FALSE (_g_file_check_permissions (data, 4 | 1));
	EXPECT_TRUE (_g_file_check_permissions (tool, 4 | 2 | 1));
	EXPECT_FALSE (_g_file_check_permissions (missing, 4));

	/* A right the file system does not report counts as granted. */
	g_autoptr (GFile) sparse = G_FILE (g_object_new (read_only_info_file_get_type (), nullptr));
	EXPECT_TRUE (_g_file_check_permissions (sparse, 4 | 2 | 1));
}

TEST_F (OmTest, FolderContentQueries)
{
	om_test::make_dirs (tmp / "empty");
	om_test::write_file (tmp / "hidden-only/.dot", "x");
	om_test::write_file (tmp / "two/a", "a");
	om_test::write_file (tmp / "two/b", "b");
	om_test::write_file (tmp / "plain", "p");

	struct Case {
		const char *folder;
		bool        is_empty;
		bool        one_object;
		const char *unique;
	};
	// A path that can't be listed answers like an empty folder, so is_empty being true doesn't
	// prove that the folder exists. Hidden files count as content.
	constexpr Case cases[] = {
		{ "missing", true, false, nullptr },
		{ "plain", true, false, nullptr },   /* cannot be listed */
		{ "empty", true, false, nullptr },
		{ "hidden-only", false, true, ".dot" },
		{ "two", false, false, nullptr },
	};
	for (const auto &c : cases) {
		g_autoptr (GFile) folder = tmp.file (c.folder);
		EXPECT_EQ (_g_file_query_dir_is_empty (folder), c.is_empty) << c.folder;
		EXPECT_EQ (_g_file_dir_contains_one_object (folder), c.one_object) << c.folder;
		g_autoptr (GFile) unique = _g_file_get_dir_content_if_unique (folder);
		// No unique child gives a null name, and EXPECT_STREQ treats two nulls as equal, so one
		// check serves all rows.
		g_autofree char *unique_name = (unique != nullptr) ? g_file_get_basename (unique) : nullptr;
		EXPECT_STREQ (unique_name, c.unique) << c.folder;
		EXPECT_TRUE (G_IS_FILE (folder)) << "the argument stays usable";
	}
}

/* -- Folders -- */

TEST_F (OmTest, MakeDirectoryTree)
{
	om_test::make_dirs (tmp / "existing");
	// Differs from the 0700 requested below, so a mode wrongly applied to an existing parent would
	// show.
	ASSERT_EQ (g_chmod ((tmp / "existing").c_str (), 0755), 0);
	g_autoptr (GFile) nested = tmp.file ("existing/a/b");
	g_autoptr (GError) error = nullptr;
	ASSERT_TRUE (_g_file_make_directory_tree (nested, 0700, &error)) << error->message;
	// The requested mode goes to each folder the call creates, the intermediate one included.
	EXPECT_EQ (mode_of (tmp / "existing/a"), 0700);
	EXPECT_EQ (mode_of (tmp / "existing/a/b"), 0700);
	EXPECT_EQ (mode_of (tmp / "existing"), 0755) << "folders that were there keep their mode";

	EXPECT_TRUE (_g_file_make_directory_tree (nested, 0700, nullptr)) << "an existing folder is a success";
	EXPECT_TRUE (_g_file_make_directory_tree (nullptr, 0700, nullptr));

	om_test::write_file (tmp / "plain", "x");
	// The first path exists but is no folder, and the second would need a folder below a plain
	// file. Neither may pass as "already there".
	for (const char *blocked : { "plain", "plain/sub" }) {
		g_autoptr (GFile) file = tmp.file (blocked);
		g_autoptr (GError) blocked_error = nullptr;
		EXPECT_FALSE (_g_file_make_directory_tree (file, 0700, &blocked_error)) << blocked;
		EXPECT_NE (blocked_error, nullptr) << blocked;
	}
}

TEST_F (OmTest, RemoveDirectoryNeverFollowsLinks)
{
	om_test::write_file (tmp / "target/keep.txt", "keep");
	om_test::write_file (tmp / "work/a.txt", "a");
	om_test::write_file (tmp / "work/sub/deep/b.txt", "b");
	om_test::make_dirs (tmp / "work/empty");
	// One link to a folder lies deep in the tree, one to a file lies near its top, and a third
	// lies outside for the direct case. Following the first would empty target.
	ASSERT_EQ (symlink ((tmp / "target").c_str (), (tmp / "work/sub/to-target").c_str ()), 0);
	ASSERT_EQ (symlink ("../target/keep.txt", (tmp / "work/to-file").c_str ()), 0);
	ASSERT_EQ (symlink ((tmp / "target").c_str (), (tmp / "link-to-target").c_str ()), 0);

	g_autoptr (GFile) work = tmp.file ("work");
	g_autoptr (GError) error = nullptr;
	ASSERT_TRUE (_g_file_remove_directory (work, nullptr, &error)) << error->message;
	EXPECT_FALSE (om_test::exists (tmp / "work"));
	// keep.txt is the witness: it survives only if the links were deleted as links.
	EXPECT_EQ (om_test::list_tree (tmp / "target"), (Names { "keep.txt" }));

	/* A link given directly goes, its target stays. */
	g_autoptr (GFile) link = tmp.file ("link-to-target");
	EXPECT_TRUE (_g_file_remove_directory (link, nullptr, nullptr));
	EXPECT_FALSE (om_test::exists (tmp / "link-to-target"));
	EXPECT_EQ (om_test::list_tree (tmp / "target"), (Names { "keep.txt" }));

	EXPECT_TRUE (_g_file_remove_directory (nullptr, nullptr, nullptr));
	g_autoptr (GError) missing_error = nullptr;
	// The folder went in the first call. A missing path is an error, while a null file just above
	// counts as success.
	EXPECT_FALSE (_g_file_remove_directory (work, nullptr, &missing_error));
	EXPECT_TRUE (g_error_matches (missing_error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
}

TEST_F (OmTest, RemoveDirectoryStopsWhenCancelled)
{
	om_test::write_file (tmp / "work/sub/a.txt", "a");
	g_autoptr (GCancellable) cancellable = g_cancellable_new ();
	// Cancelled before the call starts, so the whole tree must still be there afterwards.
	g_cancellable_cancel (cancellable);
	g_autoptr (GFile) work = tmp.file ("work");
	g_autoptr (GError) error = nullptr;
	EXPECT_FALSE (_g_file_remove_directory (work, cancellable, &error));
	EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
	EXPECT_EQ (om_test::list_tree (tmp / "work"), (Names { "sub/", "sub/a.txt" }));
}

TEST_F (OmTest, RemoveDirectoryStopsAtTheFirstFailure)
{
	if (geteuid () == 0)
		GTEST_SKIP () << "the super-user may delete in read-only folders";
	om_test::write_file (tmp / "work/locked/inside.txt", "x");
	// Mode 0500 allows listing the folder but not deleting from it, so the failure comes at
	// inside.txt, below the folder that was asked for.
	ASSERT_EQ (g_chmod ((tmp / "work/locked").c_str (), 0500), 0);
	g_autoptr (GFile) work = tmp.file ("work");
	g_autoptr (GError) error = nullptr;
	EXPECT_FALSE (_g_file_remove_directory (work, nullptr, &error));
	EXPECT_NE (error, nullptr);
	EXPECT_TRUE (om_test::exists (tmp / "work/locked/inside.txt"));
}

TEST_F (OmTest, CreateAlternative)
{
	om_test::write_file (tmp / "a", "1");
	om_test::write_file (tmp / "a (2)", "2");
	g_autoptr (GFile) folder = tmp.file ();

	struct Case {
		const char *name;
		const char *expected;
	};
	// Numbering starts at 2 and goes up to the first free name, so "a" passes over the taken "a
	// (2)" to "a (3)". A number already in the name is not counted on: "a (2)" gets a suffix of
	// its own. A free name comes back unchanged.
	constexpr Case cases[] = {
		{ "a", "a (3)" },
		{ "a (2)", "a (2) (2)" },
		{ "new", "new" },
	};
	for (const auto &c : cases) {
		g_autoptr (GFile) alternative = _g_file_create_alternative (folder, c.name);
		g_autofree char *name = g_file_get_basename (alternative);
		EXPECT_STREQ (name, c.expected) << c.name;
	}

	g_autoptr (GFile) existing = tmp.file ("a");
	// Takes the folder and the name from the file itself and must agree with the first row above.
	g_autoptr (GFile) alternative = _g_file_create_alternative_for_file (existing);
	g_autoptr (GFile) expected = tmp.file ("a (3)");
	EXPECT_TRUE (g_file_equal (alternative, expected));
}

TEST (FileUtils, UserConfigSubdirIsInsideTheConfigFolder)
{
	g_autoptr (GFile) file = _g_file_new_user_config_subdir ("ombrix/options", FALSE);
	g_autofree char *expected = g_build_filename (g_get_user_config_dir (), "ombrix", "options", nullptr);
	EXPECT_STREQ (g_file_peek_path (file), expected);
}

/* -- Temporary work folders -- */

TEST_F (OmTest, TempWorkDirInAGivenParent)
{
	g_autofree char *path = _g_path_get_temp_work_dir (tmp.path ().c_str ());
	ASSERT_NE (path, nullptr);
	g_autofree char *parent = g_path_get_dirname (path);
	g_autofree char *name = g_path_get_basename (path);
	EXPECT_EQ (parent, tmp.path ());
	// The process id in the name is what lets a later run tell abandoned work items from those in
	// use.
	const std::string own_prefix = ".om-" + std::to_string (getpid ()) + "-";
	EXPECT_TRUE (g_str_has_prefix (name, own_prefix.c_str ())) << name;
	// Six generated characters follow the prefix: for process 1234 the name is 9 + 6 = 15
	// characters long.
	EXPECT_EQ (strlen (name), own_prefix.size () + strlen ("XXXXXX"));
	// Nobody but the owner may enter the folder.
	EXPECT_EQ (mode_of (path), 0700);

	g_autoptr (GFile) parent_file = tmp.file ();
	g_autoptr (GFile) second = _g_file_get_temp_work_dir (parent_file);
	ASSERT_NE (second, nullptr);
	EXPECT_STRNE (g_file_peek_path (second), path) << "every call makes a new folder";

	// A missing parent is not created; the result is null.
	g_autofree char *nowhere = _g_path_get_temp_work_dir ((tmp / "missing").c_str ());
	EXPECT_EQ (nowhere, nullptr);
}

/* A process id that no process has any more. */
pid_t
dead_process ()
{
	// The child leaves through _exit, which skips the exit handlers and buffered output it
	// inherited from the test program.
	const pid_t pid = fork ();
	if (pid == 0)
		_exit (0);
	// Reaps the child. Until then it would remain as a zombie and its id would still count as in
	// use.
	waitpid (pid, nullptr, 0);
	return pid;
}

TEST_F (OmTest, WorkItemsOfDeadProcessesGoWhenTheirFolderIsUsedAgain)
{
	const std::string dead = ".om-" + std::to_string (dead_process ()) + "-";
	// The parent process serves as a live owner other than this process.
	const std::string alive = ".om-" + std::to_string (getppid ()) + "-";
	om_test::write_file (tmp / (dead + "Ab12Cd/copy.zip"), "partial");
	// Abandoned items can be plain files as well as folders.
	om_test::write_file (tmp / (dead + "0123456789abcdef.a.tar"), "partial");
	om_test::write_file (tmp / (alive + "Ef34Gh/copy.zip"), "in use");
	om_test::write_file (tmp / ".om-Ij56Kl/old", "no process id: nobody can tell whose");
	om_test::write_file (tmp / ".om-12x-Mn78Op", "not a process id");
	om_test::write_file (tmp / "user.txt", "the user's");

	// Asking for a new work folder is what triggers the clean-up of its parent; no separate call
	// is made.
	g_autofree char *work_dir = _g_path_get_temp_work_dir (tmp.path ().c_str ());
	ASSERT_NE (work_dir, nullptr);
	g_autofree char *work_name = g_path_get_basename (work_dir);
	const Names expected = { ".om-12x-Mn78Op", ".om-Ij56Kl/", ".om-Ij56Kl/old", alive + "Ef34Gh/", alive + "Ef34Gh/copy.zip",
				 std::string (work_name) + "/", "user.txt" };
	Names found = om_test::list_tree (tmp.path ());
	// Both lists are sorted because the place of the new folder depends on process ids and
	// generated characters, which can't be written down beforehand.
	std::sort (found.begin (), found.end ());
	Names sorted_expected = expected;
	std::sort (sorted_expected.begin (), sorted_expected.end ());
	EXPECT_EQ (found, sorted_expected);
}

TEST_F (OmTest, RemovingOwnWorkItemsLeavesEveryOtherFile)
{
	const std::string alive = ".om-" + std::to_string (getppid ()) + "-";
	om_test::write_file (tmp / (alive + "Ef34Gh"), "another process's");
	om_test::write_file (tmp / "user.txt", "the user's");
	g_autofree char *work_dir = _g_path_get_temp_work_dir (tmp.path ().c_str ());
	ASSERT_NE (work_dir, nullptr);
	// Gives the folder content, so removing it has to be recursive.
	om_test::write_file (std::string (work_dir) + "/inside", "work");
	g_autoptr (GFile) folder = tmp.file ();
	// A second kind of work item: a single file placed directly in the folder, not a folder of its
	// own.
	g_autoptr (GFile) work_file = _g_file_get_temp_work_file (folder, "archive.tar");
	om_test::write_file (g_file_peek_path (work_file), "half written");

	// Takes no arguments, so it has to know by itself what this process made. The parent process's
	// item has the same kind of name and must stay.
	_g_temp_work_remove_own ();
	Names found = om_test::list_tree (tmp.path ());
	std::sort (found.begin (), found.end ());
	EXPECT_EQ (found, (Names { alive + "Ef34Gh", "user.txt" }));
}

TEST_F (OmTest, StagedFileReplacesWhatTheLinkNamesWithItsMode)
{
	om_test::write_file (tmp / "real/archive.zip", "old");
	// 0664 is not what a new file gets under the common umask of 022, so finding it after the
	// commit shows that the mode was carried over.
	ASSERT_EQ (chmod ((tmp / "real/archive.zip").c_str (), 0664), 0);
	ASSERT_EQ (symlink ("real/archive.zip", (tmp / "link.zip").c_str ()), 0);
	g_autoptr (GFile) link = tmp.file ("link.zip");

	g_autoptr (GFile) staged = _g_file_new_staged_file (link);
	ASSERT_NE (staged, nullptr);
	// The staged file lies in a work folder, and that folder lies beside the destination. This is
	// why the grandparent is compared.
	g_autoptr (GFile) staged_parent = g_file_get_parent (staged);
	g_autoptr (GFile) staged_grandparent = g_file_get_parent (staged_parent);
	g_autoptr (GFile) real_folder = tmp.file ("real");
	EXPECT_TRUE (g_file_equal (staged_grandparent, real_folder)) << "beside the file the link names, on its disk";
	EXPECT_TRUE (om_test::exists (tmp / "real/archive.zip")) << "the old file stays until the new one is complete";

	om_test::write_file (g_file_peek_path (staged), "new");
	// A volume is named by adding to the staged path. The commit has to find it there, though only
	// the staged file is passed in.
	om_test::write_file (std::string (g_file_peek_path (staged)) + ".001", "volume");
	g_autoptr (GError) error = nullptr;
	ASSERT_TRUE (_g_file_commit_staged_file (staged, link, nullptr, &error)) << error->message;

	// The listing covers everything: the link is still a link, the volume has moved along, and no
	// work folder is left behind.
	EXPECT_EQ (om_test::list_tree (tmp.path ()),
		   (Names { "link.zip -> real/archive.zip", "real/", "real/archive.zip", "real/archive.zip.001" }));
	EXPECT_EQ (om_test::read_file (tmp / "real/archive.zip"), "new");
	EXPECT_EQ (mode_of (tmp / "real/archive.zip"), 0664);
}

/* A set of volumes written in the staged file's stead takes the place of
 * the file of that name and of every older set of that name, whatever the
 * count or the width of its numbers; the rest of the folder stays. */
TEST_F (OmTest, StagedVolumesReplaceTheOlderSetOfTheirName)
{
	// In the row about what stays, x.7z.002 goes but x.7z.003 is a folder, so the old run ends
	// there and x.7z.004 is kept, as are names with other endings. In the last row a single file
	// is written, and the numbered volumes beside it are left alone. The after lists must be in
	// the order list_tree returns, because they are compared without sorting.
	const struct {
		const char *name;
		const char *archive;
		Names       before;   /* in the folder, each holding "old" */
		Names       written;  /* in the work folder, each holding "new" */
		Names       after;
		const char *placed;
	} cases[] = {
		{ "a larger set", "x.7z",
		  { "x.7z.001", "x.7z.002", "x.7z.003", "x.7z.004", "x.7z.005" },
		  { "x.7z.001", "x.7z.002", "x.7z.003" },
		  { "x.7z.001", "x.7z.002", "x.7z.003" }, "x.7z.001" },
		{ "a single file of the name", "x.7z",
		  { "x.7z" },
		  { "x.7z.001", "x.7z.002" },
		  { "x.7z.001", "x.7z.002" }, "x.7z.001" },
		{ "sets numbered otherwise", "x.7z",
		  { "x.7z.1", "x.7z.2", "x.7z.0001" },
		  { "x.7z.001" },
		  { "x.7z.001" }, "x.7z.001" },
		{ "a rar set of other widths", "x.rar",
		  { "x.part01.rar", "x.part02.rar", "x.part03.rar", "x.part1.rar" },
		  { "x.part1.rar", "x.part2.rar" },
		  { "x.part1.rar", "x.part2.rar" }, "x.part1.rar" },
		{ "a rar set of the old naming", "x.rar",
		  { "x.rar", "x.r00", "x.r01" },
		  { "x.part1.rar", "x.part2.rar" },
		  { "x.part1.rar", "x.part2.rar" }, "x.part1.rar" },
		{ "what is not a part of the set stays", "x.7z",
		  { "x.7z.001", "x.7z.002", "x.7z.004", "x.7z.txt", "x.7z.002.bak", "y.7z.003", "x.zip.003", "x.7z.003/" },
		  { "x.7z.001" },
		  { "x.7z.001", "x.7z.002.bak", "x.7z.003/", "x.7z.004", "x.7z.txt", "x.zip.003", "y.7z.003" }, "x.7z.001" },
		{ "a single file replaces only its name", "x.7z",
		  { "x.7z", "x.7z.001", "x.7z.002" },
		  { "x.7z" },
		  { "x.7z", "x.7z.001", "x.7z.002" }, "x.7z" },
	};
	int n = 0;
	for (const auto &c : cases) {
		// Each case gets its own folder, so one result can't spill into the next.
		const std::string folder = tmp / ("case" + std::to_string (++n));
		om_test::make_dirs (folder);
		for (const auto &name : c.before) {
			// A trailing slash in the table asks for a folder instead of a file.
			if (name.ends_with ('/'))
				om_test::make_dirs (folder + "/" + name);
			else
				om_test::write_file (folder + "/" + name, "old");
		}
		g_autoptr (GFile) destination = g_file_new_build_filename (folder.c_str (), c.archive, nullptr);
		g_autoptr (GFile) staged = _g_file_new_staged_file (destination);
		ASSERT_NE (staged, nullptr) << c.name;
		// Volumes are written beside the staged path, and the staged file itself is created only
		// in the row whose written list names it.
		g_autofree char *work_dir = g_path_get_dirname (g_file_peek_path (staged));
		for (const auto &name : c.written)
			om_test::write_file (std::string (work_dir) + "/" + name, "new");

		g_autoptr (GFile) placed = nullptr;
		g_autoptr (GError) error = nullptr;
		ASSERT_TRUE (_g_file_commit_staged_file (staged, destination, &placed, &error)) << c.name << ": " << error->message;

		// Comparing the whole folder also shows that the work folder is gone.
		EXPECT_EQ (om_test::list_tree (folder), c.after) << c.name;
		for (const auto &name : c.written)
			EXPECT_EQ (om_test::read_file (folder + "/" + name), "new") << c.name << ": " << name;
		// For a set, the reported file is the first volume, since no file bears the plain archive
		// name.
		g_autofree char *placed_name = g_file_get_basename (placed);
		EXPECT_STREQ (placed_name, c.placed) << c.name;
	}
}

/* A link names one file: a single file replaces the file it names, a set
 * goes beside the link; the link and the files it does not name stay. */
TEST_F (OmTest, StagedFilesWrittenThroughALink)
{
	const struct {
		const char *name;
		Names       written;
		Names       here;         /* beside the link, besides the link itself */
		const char *real_content;  /* of the file the link names */
		const char *placed;
	} cases[] = {
		{ "a single file", { "x.7z" }, {}, "new", "x.7z" },
		{ "a set of volumes", { "x.7z.001", "x.7z.002" }, { "x.7z.001", "x.7z.002" }, "old", "x.7z.001" },
	};
	int n = 0;
	for (const auto &c : cases) {
		const std::string here = tmp / ("here" + std::to_string (++n));
		// Uses n as the line above left it, so both folders of a case carry the same number.
		const std::string there = tmp / ("there" + std::to_string (n));
		om_test::make_dirs (here);
		om_test::make_dirs (there);
		om_test::write_file (there + "/real.7z", "old");
		// The file the link names has another name and another folder, so a result put in the
		// wrong place can't go unnoticed.
		ASSERT_EQ (symlink ((there + "/real.7z").c_str (), (here + "/x.7z").c_str ()), 0);
		g_autoptr (GFile) destination = g_file_new_build_filename (here.c_str (), "x.7z", nullptr);
		g_autoptr (GFile) staged = _g_file_new_staged_file (destination);
		ASSERT_NE (staged, nullptr) << c.name;
		g_autofree char *work_dir = g_path_get_dirname (g_file_peek_path (staged));
		g_autofree char *staged_name = g_file_get_basename (staged);
		// Keeps only what follows "x.7z" and adds it to the real staged name: "x.7z" adds nothing,
		// "x.7z.001" adds ".001". The staged name is read from the result because, with a link
		// involved, it need not be x.7z.
		for (const auto &name : c.written)
			om_test::write_file (std::string (work_dir) + "/" + staged_name + name.substr (strlen ("x.7z")), "new");

		g_autoptr (GFile) placed = nullptr;
		g_autoptr (GError) error = nullptr;
		ASSERT_TRUE (_g_file_commit_staged_file (staged, destination, &placed, &error)) << c.name << ": " << error->message;

		Names expected_here (c.here);
		// The link goes first because the space after "x.7z" orders before the '.' of the volume
		// names.
		expected_here.insert (expected_here.begin (), "x.7z -> " + there + "/real.7z");
		EXPECT_EQ (om_test::list_tree (here), expected_here) << c.name;
		// Neither volumes nor a work folder may remain beside the file the link names.
		EXPECT_EQ (om_test::list_tree (there), (Names { "real.7z" })) << c.name;
		EXPECT_EQ (om_test::read_file (there + "/real.7z"), c.real_content) << c.name;
		for (const auto &name : c.here)
			EXPECT_EQ (om_test::read_file (here + "/" + name), "new") << c.name << ": " << name;
		// Compares the full path: even when the content went into real.7z, the reported file is
		// the link the caller asked for.
		g_autofree char *placed_path = g_file_get_path (placed);
		EXPECT_EQ (std::string (placed_path), here + "/" + c.placed) << c.name;
	}
}

TEST_F (OmTest, DiscardedStagedFileLeavesTheDestinationAlone)
{
	om_test::write_file (tmp / "archive.7z", "old");
	g_autoptr (GFile) destination = tmp.file ("archive.7z");
	g_autoptr (GFile) staged = _g_file_new_staged_file (destination);
	ASSERT_NE (staged, nullptr);
	om_test::write_file (g_file_peek_path (staged), "partial");
	// Takes the work folder away along with the partial file, as the listing below shows.
	_g_file_discard_staged_file (staged);
	EXPECT_EQ (om_test::list_tree (tmp.path ()), (Names { "archive.7z" }));
	EXPECT_EQ (om_test::read_file (tmp / "archive.7z"), "old");
}

TEST (FileUtils, TempWorkDirInADefaultParent)
{
	g_autofree char *path = _g_path_get_temp_work_dir (nullptr);
	ASSERT_NE (path, nullptr);
	g_autoptr (GFile) work_dir = g_file_new_for_path (path);
	g_autofree char *parent = g_path_get_dirname (path);
	// Which default is picked depends on the machine, so any of the three is accepted.
	const bool known_parent = g_str_equal (parent, g_get_user_cache_dir ())
		|| g_str_equal (parent, g_get_home_dir ())
		|| g_str_equal (parent, g_get_tmp_dir ());
	EXPECT_TRUE (known_parent) << parent;
	EXPECT_EQ (mode_of (path), 0700);
	EXPECT_TRUE (_g_file_is_temp_work_dir (work_dir));
	EXPECT_TRUE (_g_file_is_temp_dir (work_dir));

	g_autoptr (GFile) inside = g_file_get_child (work_dir, "file");
	// Anything below a work folder counts as part of it, even if it doesn't exist.
	EXPECT_TRUE (_g_file_is_temp_work_dir (inside));
	// This folder was made outside the test's own temporary folder, so the test has to remove it
	// itself.
	EXPECT_TRUE (_g_file_remove_directory (work_dir, nullptr, nullptr));
}

TEST (FileUtils, TempFolderRecognition)
{
	struct Case {
		std::string path;
		bool        work_dir;
		bool        temp;
	};
	const std::string home = g_get_home_dir ();
	const std::string tmp = g_get_tmp_dir ();
	// A work folder is recognised directly below the home folder by the prefix ".om-", with or
	// without a process id, but not deeper down as in documents. The last row begins with the text
	// of the temporary path without lying inside it, so comparing bare strings would give the
	// wrong answer.
	const Case cases[] = {
		{ home + "/.om-abcdef", true, true },
		{ home + "/.om-abcdef/x/y", true, true },
		{ home + "/.omx-abcdef", false, false },
		{ home + "/documents/.om-abcdef", false, false },
		{ tmp, false, true },
		{ tmp + "/something", false, true },
		{ tmp + "-not-inside", false, false },
	};
	for (const auto &c : cases) {
		g_autoptr (GFile) file = g_file_new_for_path (c.path.c_str ());
		EXPECT_EQ (_g_file_is_temp_work_dir (file), c.work_dir) << c.path;
		EXPECT_EQ (_g_file_is_temp_dir (file), c.temp) << c.path;
	}

	/* Without a local path it cannot be offered as a folder of the user's. */
	g_autoptr (GFile) remote = g_file_new_for_uri ("unknownscheme://host/archive.zip");
	EXPECT_FALSE (_g_file_is_temp_work_dir (remote));
	// Counts as temporary although it has no local path, while the work folder check above says
	// no.
	EXPECT_TRUE (_g_file_is_temp_dir (remote));
}

/* -- Programs -- */

class ProgramLookup : public OmTest {
protected:
	// Narrows PATH to the test folder, so that lookups depend only on the programs the test writes
	// and not on what the machine has installed.
	void
	SetUp () override
	{
		// Copied into a std::string, since the pointer from g_getenv may not outlive the g_setenv
		// call that follows.
		saved_path = g_getenv ("PATH");
		g_setenv ("PATH", tmp.path ().c_str (), TRUE);
		om_test::write_file (tmp / "fakearchiver", "#!/bin/sh\nexit 0\n");
		// The lookup accepts only executable files, so the mode matters as much as the name.
		g_chmod ((tmp / "fakearchiver").c_str (), 0755);
	}

	void
	TearDown () override
	{
		g_setenv ("PATH", saved_path.c_str (), TRUE);
		// The cache is shared by the whole process and would otherwise carry these answers into
		// later tests.
		g_hash_table_remove_all (ProgramsCache);
	}

	std::string saved_path;
};

TEST_F (ProgramLookup, AnswersAreCachedUntilTheCacheIsEmptied)
{
	EXPECT_TRUE (_g_program_is_in_path ("fakearchiver"));
	EXPECT_FALSE (_g_program_is_in_path ("fakemissing"));
	ASSERT_NE (ProgramsCache, nullptr);
	// Answers are stored as the strings "1" and "0". A failed lookup is remembered too, so a null
	// from the table means "not asked yet".
	EXPECT_STREQ (static_cast<const char *> (g_hash_table_lookup (ProgramsCache, "fakearchiver")), "1");
	EXPECT_STREQ (static_cast<const char *> (g_hash_table_lookup (ProgramsCache, "fakemissing")), "0");

	/* Installing or removing a program is not seen until the cache is emptied. */
	ASSERT_EQ (g_unlink ((tmp / "fakearchiver").c_str ()), 0);
	om_test::write_file (tmp / "fakemissing", "#!/bin/sh\n");
	g_chmod ((tmp / "fakemissing").c_str (), 0755);
	// The files have changed places, yet both answers are still those from the first lookup.
	EXPECT_TRUE (_g_program_is_in_path ("fakearchiver"));
	EXPECT_FALSE (_g_program_is_in_path ("fakemissing"));

	// With the cache empty, the next two calls search PATH again and the answers swap.
	g_hash_table_remove_all (ProgramsCache);
	EXPECT_FALSE (_g_program_is_in_path ("fakearchiver"));
	EXPECT_TRUE (_g_program_is_in_path ("fakemissing"));
}

TEST_F (ProgramLookup, AvailabilityWithoutCheckIgnoresInstallation)
{
	// With FALSE the answer is yes without any search; only TRUE makes it depend on PATH.
	EXPECT_TRUE (_g_program_is_available ("fakemissing", FALSE));
	EXPECT_FALSE (_g_program_is_available ("fakemissing", TRUE));
	EXPECT_TRUE (_g_program_is_available ("fakearchiver", TRUE));
}

/* -- Key files -- */

TEST_F (OmTest, KeyFileSaveReplacesTheContent)
{
	// The old text is longer than the new, so a save that wrote over it without truncating would
	// leave a tail behind.
	om_test::write_file (tmp / "options", "old content that is longer than the new one\n");
	g_autoptr (GKeyFile) key_file = g_key_file_new ();
	g_key_file_set_string (key_file, "Options", "include", "*.txt");
	g_autoptr (GFile) file = tmp.file ("options");
	_g_key_file_save (key_file, file);

	g_autoptr (GKeyFile) loaded = g_key_file_new ();
	// The old line is not valid key file syntax, so a leftover piece of it could make this load
	// fail.
	ASSERT_TRUE (g_key_file_load_from_file (loaded, (tmp / "options").c_str (), G_KEY_FILE_NONE, nullptr));
	g_autofree char *value = g_key_file_get_string (loaded, "Options", "include", nullptr);
	EXPECT_STREQ (value, "*.txt");

	/* A failure is only logged. */
	g_autoptr (GFile) unwritable = tmp.file ("missing/options");
	// The parent folder is missing. The function returns nothing, so a caller can't learn of the
	// failure from it, and the folder is not created.
	_g_key_file_save (key_file, unwritable);
	EXPECT_FALSE (om_test::exists (tmp / "missing/options"));
}

} // namespace
