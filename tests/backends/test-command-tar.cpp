/* The tar backend against GNU tar and the real compressors, on archives
 * made at test time; the listing parser also against captured output. */

#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <memory>
#include <tuple>
#include <sys/stat.h>
#include "om-command-tar.h"
#include "test-support.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using om_test::set_mtime;

namespace {

// Drives a tar-backed OmArchive object through the om_archive_* calls and checks the result with
// separate programs, chiefly bsdtar, and by reading files back. The TarTest helpers turn each
// asynchronous call into a blocking one that returns "" on success or an error text, so a test is
// a chain of list, extract, add, remove and rename on one archive object. Names are read from
// archive->files, which reflects the last listing, so a test lists again after a change before it
// reads them. Tables of compressions, extraction cases and listing lines feed the parameterized
// suites. Tests that replace PATH, which the whole process shares, must put it back.
struct ObjectDeleter {
	void operator() (gpointer object) const { g_object_unref (object); }
};
using ArchivePtr = std::unique_ptr<OmArchive, ObjectDeleter>;

/* One way of compressing a tar: the shell snippet turns "$1" (a plain tar)
 * into "$2". */
struct Compression {
	// Becomes the last part of the test name, so it must be unique within its table and hold only
	// letters, digits and underscores.
	const char *name;
	// Handed to the archive object at construction. The extensionless_gzip row depends on it,
	// since the file name there says nothing about the format.
	const char *mime_type;
	// Appended to a base name, so "archive" with ".tar.gz" gives "archive.tar.gz". It may be
	// empty.
	const char *extension;
	// The program whose absence skips the row in the parameterized suites.
	const char *program;
	// Run as sh -c with one extra argument before the two paths, so that the paths land in $1 and
	// $2.
	const char *convert;
	// Null in the rows of read_write_compressions, so only the suite over plain_copy_compressions
	// can pass it to sh.
	const char *make = nullptr;  /* the other way round, where convert is not */
};

// Row positions matter: tests take gzip at 1, lz4 at 7, lzop at 11 and xz at 12. A row inserted
// above one of these silently gives those tests another compressor, except where the name is
// asserted, so new rows belong at the end.
constexpr Compression read_write_compressions[] = {
	{ "plain", "application/x-tar", ".tar", "tar", "cp \"$1\" \"$2\"" },
	{ "gzip", "application/x-compressed-tar", ".tar.gz", "gzip", "gzip -c \"$1\" > \"$2\"" },
	{ "gzip_short_name", "application/x-compressed-tar", ".tgz", "gzip", "gzip -c \"$1\" > \"$2\"" },
	{ "bzip2", "application/x-bzip-compressed-tar", ".tar.bz2", "bzip2", "bzip2 -c \"$1\" > \"$2\"" },
	{ "bzip2_tbz", "application/x-bzip-compressed-tar", ".tbz", "bzip2", "bzip2 -c \"$1\" > \"$2\"" },
	{ "compress", "application/x-tarz", ".tar.Z", "compress", "compress -c \"$1\" > \"$2\"" },
	{ "lrzip", "application/x-lrzip-compressed-tar", ".tar.lrz", "lrzip", "lrzip -q -f -o \"$2\" \"$1\"" },
	{ "lz4", "application/x-lz4-compressed-tar", ".tar.lz4", "lz4", "lz4 -q -c \"$1\" > \"$2\"" },
	{ "lzip", "application/x-lzip-compressed-tar", ".tar.lz", "lzip", "lzip -c \"$1\" > \"$2\"" },
	{ "lzma", "application/x-lzma-compressed-tar", ".tar.lzma", "lzma", "lzma -c \"$1\" > \"$2\"" },
	{ "lzma_tzma", "application/x-lzma-compressed-tar", ".tzma", "lzma", "lzma -c \"$1\" > \"$2\"" },
	{ "lzop", "application/x-lzop-compressed-tar", ".tar.lzo", "lzop", "lzop -c \"$1\" > \"$2\"" },
	{ "xz", "application/x-xz-compressed-tar", ".tar.xz", "xz", "xz -c \"$1\" > \"$2\"" },
	{ "xz_txz", "application/x-xz-compressed-tar", ".txz", "xz", "xz -c \"$1\" > \"$2\"" },
	{ "zstd", "application/x-zstd-compressed-tar", ".tar.zst", "zstd", "zstd -q -c \"$1\" > \"$2\"" },
	{ "zstd_tzst", "application/x-zstd-compressed-tar", ".tzst", "zstd", "zstd -q -c \"$1\" > \"$2\"" },
	{ "extensionless_gzip", "application/x-compressed-tar", "", "gzip", "gzip -c \"$1\" > \"$2\"" },
};

/* Types tar reads and writes through a plain copy, which their programs
 * make: the snippet turns "$1" back into a plain tar "$2". */
constexpr Compression plain_copy_compressions[] = {
	{ "seven_zip", "application/x-7z-compressed-tar", ".tar.7z", "7za", "7za e -so \"$1\" > \"$2\"",
	  "7za a -bd -y -- \"$2\" \"$1\" > /dev/null" },
	{ "rzip", "application/x-rzip-compressed-tar", ".tar.rz", "rzip", "rzip -d -k -o \"$2\" \"$1\"",
	  "rzip -k -o \"$2\" \"$1\"" },
};

// Never returns an empty string, because wait_operation uses "" for success and a failure with
// nothing to say would otherwise pass.
std::string
error_text (GError *error)
{
	// An operation can report failure and leave the error unset; reading the message would then
	// crash the test run.
	if (error == nullptr)
		return "failed without an error";
	// A stopped operation arrives this way, with a code and an empty message;
	// StoppedModificationLeavesArchiveUntouched compares with this exact text.
	if (*error->message == '\0')
		return "error code " + std::to_string (error->code);
	return error->message;
}

/* "" when the operation succeeded, else its error message. */
std::string
wait_operation (OmArchive               *archive,
		om_test::AsyncWaiter    &waiter)
{
	g_autoptr (GError) error = nullptr;
	// The wait is an argument of the call, so finish runs only once the asynchronous result has
	// been delivered.
	if (om_archive_operation_finish (archive, waiter.wait (), &error))
		return "";
	return error_text (error);
}

// Frees the strings along with the nodes, so a list may hold only strings from g_strdup and the
// like, never borrowed pointers.
struct StringListDeleter {
	void operator() (GList *list) const { g_list_free_full (list, g_free); }
};
using StringList = std::unique_ptr<GList, StringListDeleter>;

// An empty vector gives a null pointer, which is GLib's empty list. The extraction helper relies
// on this: {} reaches the archive as a null list and stands for everything.
StringList
string_list (const std::vector<std::string> &names)
{
	GList *list = nullptr;
	// Walking backwards and prepending keeps the order of names without searching for the list's
	// tail at every step.
	for (auto it = names.rbegin (); it != names.rend (); ++it)
		list = g_list_prepend (list, g_strdup (it->c_str ()));
	return StringList (list);
}

// Sorted output makes comparisons independent of the order of members in the archive, which
// changes when an entry is replaced. A name that itself holds a newline would come out as two
// items.
std::vector<std::string>
lines (const std::string &text)
{
	std::vector<std::string> result;
	g_auto (GStrv) split = g_strsplit (text.c_str (), "\n", -1);
	// Output that ends in a newline yields an empty last piece: "a\nb\n" splits into "a", "b" and
	// "". Dropping empty pieces keeps it out of the result.
	for (char **scan = split; *scan != nullptr; scan++) {
		if (**scan != '\0')
			result.emplace_back (*scan);
	}
	std::sort (result.begin (), result.end ());
	return result;
}

/* What tells the format: the tar magic of a plain tar, else the first
 * bytes, which the compressors do not vary with the level. */
std::string
format_signature (const std::string &path)
{
	const std::string data = om_test::read_file (path);
	// The magic takes bytes 257 to 261, so the size is tested first; compare throws when its start
	// lies beyond the end, as it would for a small compressed file.
	if (data.size () > 262 && data.compare (257, 5, "ustar") == 0)
		return "ustar";
	// Three bytes stop short of gzip's fourth, a flag byte that differs when the original name is
	// stored. A file shorter than three bytes gives what it has.
	return data.substr (0, 3);
}

class TarTest : public OmTest {
protected:
	/* The tree most archives below are made from. */
	void make_source_tree ()
	{
		// source_entries and several expected lists spell out this tree, so a file added here has
		// to be added there and to the tar command lines as well.
		om_test::write_file (tmp / "src/a.txt", "alpha\n");
		om_test::write_file (tmp / "src/dir/b.txt", "beta\n");
		om_test::write_file (tmp / "src/dir/sub/c.txt", "gamma\n");
		// Two blanks in a row show up a listing parser that splits on blanks and joins the pieces
		// again with one.
		om_test::write_file (tmp / "src/name with  blanks.txt", "blanks\n");
		om_test::write_file (tmp / "src/docs/x/y.txt", "y\n");
		om_test::write_file (tmp / "src/docs/z.txt", "z\n");
		// The target is stored as text and resolved from src, so the link stays valid wherever the
		// tree is extracted. A failed ASSERT here leaves only this helper, and the calling test
		// goes on.
		ASSERT_EQ (symlink ("a.txt", (tmp / "src/link").c_str ()), 0);
	}

	/* A tar of the source tree, compressed into name by the real program. */
	std::string make_archive (const Compression &compression,
				  const std::string &name = "archive")
	{
		// tar does not create the folder of its output file. Keeping the plain tar in a folder of
		// its own also leaves only the finished archive beside the test's other files.
		om_test::make_dirs (tmp / "made");
		const std::string plain = tmp / "made/plain.tar";
		// Members are named one by one rather than as ".", which would store "./a.txt" and no
		// longer match source_entries. Folders bring their contents along.
		om_test::run_ok ({ "tar", "-cf", plain, "-C", tmp / "src",
				   "a.txt", "dir", "name with  blanks.txt", "docs", "link" });
		const std::string path = tmp / (name + compression.extension);
		// The lone "sh" fills $0; without it the plain tar's path would be taken for $0 and the
		// output path for $1.
		om_test::run_ok ({ "sh", "-c", compression.convert, "sh", plain, path });
		return path;
	}

	// The path need not exist yet: the tests that create archives open one first and let add
	// produce the file. The returned pointer owns the object and unrefs it at the end of the
	// scope.
	ArchivePtr open_archive (const std::string &path,
				 const char        *mime_type)
	{
		g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
		return ArchivePtr (OM_ARCHIVE (g_object_new (OM_TYPE_COMMAND_TAR,
							     "file", file,
							     "mime-type", mime_type,
							     nullptr)));
	}

	// Refreshes archive->files, which entries and the loops over FileData read. It passes no
	// password; the password test makes its own call for that.
	std::string list (OmArchive *archive)
	{
		// The callback receives the address of this local, so the function has to wait for the
		// result before it returns.
		om_test::AsyncWaiter waiter;
		om_archive_list (archive, nullptr, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return wait_operation (archive, waiter);
	}

	// Copies the names into strings, so a result stays usable after the archive is listed again.
	static std::vector<std::string> entries (OmArchive *archive)
	{
		std::vector<std::string> names;
		// original_path is the name as stored, such as "dir/b.txt", whereas full_path begins with
		// a slash. The stored form is the one that compares with what the reference tool prints.
		for (guint i = 0; i < archive->files->len; i++)
			names.emplace_back (static_cast<FileData *> (g_ptr_array_index (archive->files, i))->original_path);
		std::sort (names.begin (), names.end ());
		return names;
	}

	// names are stored paths, and an empty vector asks for the whole archive. With base_dir
	// "/docs/" the member docs/x/y.txt lands at x/y.txt below the destination. Overwriting is on
	// unless a test turns it off.
	std::string extract (OmArchive                      *archive,
			     const std::vector<std::string> &names,
			     const std::string              &destination,
			     const char                     *base_dir = nullptr,
			     bool                            skip_older = false,
			     bool                            overwrite = true,
			     bool                            junk_paths = false)
	{
		StringList list = string_list (names);
		g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
		om_test::AsyncWaiter waiter;
		om_archive_extract (archive, list.get (), folder, base_dir, skip_older, overwrite, junk_paths,
				    nullptr, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return wait_operation (archive, waiter);
	}

	/* Adds the named files and folders (relative to base). */
	std::string add (OmArchive                      *archive,
			 const std::string              &base,
			 const std::vector<std::string> &names,
			 const char                     *dest_dir = nullptr,
			 bool                            update = false,
			 GCancellable                   *cancellable = nullptr)
	{
		g_autoptr (GFile) base_dir = g_file_new_for_path (base.c_str ());
		GList *files = nullptr;
		// Each name is resolved against base to a GFile. Built from the back for the same reason
		// as in string_list.
		for (auto it = names.rbegin (); it != names.rend (); ++it)
			files = g_list_prepend (files, g_file_resolve_relative_path (base_dir, it->c_str ()));
		om_test::AsyncWaiter waiter;
		om_archive_add_files (archive, files, base_dir, dest_dir, update, FALSE, nullptr, FALSE,
				      OM_COMPRESSION_NORMAL, 0, cancellable, om_test::AsyncWaiter::callback, &waiter);
		// The list is released before the wait, so the call has to be done with it by the time it
		// returns. The extraction and removal helpers keep theirs until the operation ends.
		g_list_free_full (files, g_object_unref);
		return wait_operation (archive, waiter);
	}

	// names are stored paths, folders with their trailing slash. To delete a folder the callers
	// pass its contents too, not just "dir/".
	std::string remove (OmArchive                      *archive,
			    const std::vector<std::string> &names)
	{
		StringList list = string_list (names);
		om_test::AsyncWaiter waiter;
		om_archive_remove (archive, list.get (), OM_COMPRESSION_NORMAL, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return wait_operation (archive, waiter);
	}

	// old_name and new_name are bare names inside current_dir, while names holds full stored
	// paths: "docs/z.txt" goes with "z.txt" and "/docs/". For a folder, names lists the folder and
	// everything below it.
	std::string rename (OmArchive                      *archive,
			    const std::vector<std::string> &names,
			    const char                     *old_name,
			    const char                     *new_name,
			    const char                     *current_dir,
			    bool                            is_dir,
			    const char                     *original_path = nullptr)
	{
		StringList list = string_list (names);
		om_test::AsyncWaiter waiter;
		// The flag before original_path is derived from it, so the two arguments cannot disagree.
		om_archive_rename (archive, list.get (), old_name, new_name, current_dir, is_dir,
				   original_path != nullptr, original_path, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return wait_operation (archive, waiter);
	}

	/* What the reference tool reads from an archive (plain or compressed). */
	std::vector<std::string> reference_list (const std::string &path)
	{
		// bsdtar recognises the compression from the data, so one call serves every type it is
		// used for. Being a separate implementation, it does not repeat a mistake that GNU tar
		// would make both when writing and when reading.
		return lines (om_test::run_ok ({ "bsdtar", "-tf", path }));
	}

	/* Names exactly as stored, backslashes included. */
	std::vector<std::string> literal_list (const std::string &path)
	{
		// By default GNU tar escapes what it lists, so back\slash would be printed as back\\slash
		// and would not compare with the real name.
		return lines (om_test::run_ok ({ "tar", "--quoting-style=literal", "-tf", path }));
	}

	std::string reference_contents (const std::string &path,
					const std::string &member)
	{
		// The O option sends the member to standard output, so nothing has to be extracted and
		// removed again.
		return om_test::run_ok ({ "bsdtar", "-xOf", path, member });
	}

	/* Nothing private is left beside the archive. */
	void expect_no_work_folders (const std::string &folder)
	{
		// list_tree gives relative paths of the whole tree, so a leftover is found at any depth
		// and under any name that contains the marker.
		for (const auto &item : om_test::list_tree (folder))
			EXPECT_THAT (item, Not (HasSubstr (".om-"))) << "left behind in " << folder;
	}
};

// Kept in byte order, because entries and lines sort that way and the comparisons are for
// equality. The symbolic link appears without its target here, whereas list_tree shows it as "link
// -> a.txt".
const std::vector<std::string> source_entries = {
	"a.txt", "dir/", "dir/b.txt", "dir/sub/", "dir/sub/c.txt", "docs/", "docs/x/",
	"docs/x/y.txt", "docs/z.txt", "link", "name with  blanks.txt",
};

/* Every compression tar can read and write: list, extract, add, delete,
 * and the archive keeps its format. */

class TarCompressionTest : public TarTest,
			   public ::testing::WithParamInterface<Compression> {
};

// One archive object goes through the whole sequence, so each step also checks that the state left
// by the one before is usable. The additions and removals are verified on the file itself, not
// through the object's own listing.
TEST_P (TarCompressionTest, ListExtractAddDelete)
{
	const Compression &compression = GetParam ();
	SKIP_UNLESS_PROGRAM (compression.program);
	make_source_tree ();
	const std::string path = make_archive (compression);
	// Taken before any change, as the value the rebuilt archive is held against after the add and
	// again after the removal.
	const std::string magic = format_signature (path);
	ArchivePtr archive = open_archive (path, compression.mime_type);

	ASSERT_EQ (list (archive.get ()), "");
	EXPECT_EQ (entries (archive.get ()), source_entries);
	// The fixed list and bsdtar's reading must both match: the first catches a wrong archive, the
	// second a disagreement between the two readers.
	EXPECT_EQ (entries (archive.get ()), reference_list (path));

	// The destination does not exist at this point, so the extraction has to create it. bsdtar is
	// given an existing folder, since its -C does not make one.
	ASSERT_EQ (extract (archive.get (), {}, tmp / "out"), "");
	om_test::make_dirs (tmp / "reference");
	om_test::run_ok ({ "bsdtar", "-xf", path, "-C", tmp / "reference" });
	// Trees compare names and link targets only; the contents of one deep file are checked
	// separately below.
	EXPECT_EQ (om_test::list_tree (tmp / "out"), om_test::list_tree (tmp / "reference"));
	EXPECT_EQ (om_test::read_file (tmp / "out/dir/sub/c.txt"), "gamma\n");

	om_test::write_file (tmp / "more/new.txt", "new\n");
	ASSERT_EQ (add (archive.get (), tmp / "more", { "new.txt" }), "");
	EXPECT_EQ (format_signature (path), magic) << "the archive changed its format";
	EXPECT_THAT (reference_list (path), Contains ("new.txt"));
	EXPECT_EQ (reference_contents (path, "new.txt"), "new\n");

	// Brings new.txt into the object's listing before entries are removed.
	ASSERT_EQ (list (archive.get ()), "");
	ASSERT_EQ (remove (archive.get (), { "dir/", "dir/b.txt", "dir/sub/", "dir/sub/c.txt", "a.txt" }), "");
	EXPECT_EQ (format_signature (path), magic);
	// The 11 entries of the source tree less the 5 removed, plus new.txt, leave these 7.
	EXPECT_THAT (reference_list (path), ElementsAre ("docs/", "docs/x/", "docs/x/y.txt", "docs/z.txt",
							  "link", "name with  blanks.txt", "new.txt"));
	expect_no_work_folders (tmp.path ());
}

INSTANTIATE_TEST_SUITE_P (Compressions, TarCompressionTest, ::testing::ValuesIn (read_write_compressions),
			  [] (const auto &info) { return std::string (info.param.name); });

/* Types tar reads and writes through a plain copy: new archives come out
 * in the right format. */

class TarPlainCopyTest : public TarTest,
			 public ::testing::WithParamInterface<Compression> {
};

// The archive is never listed, as its file does not exist until the add. bsdtar gets the result
// only after the type's own program has turned it back into a plain tar.
TEST_P (TarPlainCopyTest, CreatesArchive)
{
	const Compression &compression = GetParam ();
	SKIP_UNLESS_PROGRAM (compression.program);
	make_source_tree ();
	const std::string path = tmp / (std::string ("new") + compression.extension);
	ArchivePtr archive = open_archive (path, compression.mime_type);

	ASSERT_EQ (add (archive.get (), tmp / "src", { "a.txt", "dir" }), "");
	// Here convert takes the finished archive as its input, the reverse of its use in
	// make_archive.
	om_test::run_ok ({ "sh", "-c", compression.convert, "sh", path, tmp / "plain.tar" });
	EXPECT_THAT (reference_list (tmp / "plain.tar"), ElementsAre ("a.txt", "dir/", "dir/b.txt", "dir/sub/", "dir/sub/c.txt"));
	expect_no_work_folders (tmp.path ());
}

/* One made by the real program, with a tar inside that is not called
 * as ours are: listed, extracted and changed, and nothing of it is lost. */
TEST_P (TarPlainCopyTest, ListsExtractsAndChangesAnArchiveMadeElsewhere)
{
	const Compression &compression = GetParam ();
	SKIP_UNLESS_PROGRAM (compression.program);
	make_source_tree ();
	om_test::make_dirs (tmp / "made");
	const std::string plain = tmp / "made/theirs.tar";
	om_test::run_ok ({ "tar", "-cf", plain, "-C", tmp / "src", "a.txt", "dir", "name with  blanks.txt", "docs", "link" });
	const std::string path = tmp / (std::string ("archive") + compression.extension);
	om_test::run_ok ({ "sh", "-c", compression.make, "sh", plain, path });
	// Reads what the file holds at the moment of the call. It is used after the add and after the
	// removal, so the copy from the earlier call is deleted first; a program that refuses to write
	// over an existing file would otherwise fail the second time.
	auto stored = [&] {
		om_test::run_ok ({ "rm", "-f", tmp / "check.tar" });
		om_test::run_ok ({ "sh", "-c", compression.convert, "sh", path, tmp / "check.tar" });
		return reference_list (tmp / "check.tar");
	};

	ArchivePtr archive = open_archive (path, compression.mime_type);
	ASSERT_EQ (list (archive.get ()), "");
	EXPECT_EQ (entries (archive.get ()), source_entries);
	ASSERT_EQ (extract (archive.get (), {}, tmp / "out"), "");
	// Everything in src was archived, so the source tree itself serves as the reference, link
	// target included.
	EXPECT_EQ (om_test::list_tree (tmp / "out"), om_test::list_tree (tmp / "src"));
	EXPECT_EQ (om_test::read_file (tmp / "out/dir/sub/c.txt"), "gamma\n");

	om_test::write_file (tmp / "more/new.txt", "new\n");
	ASSERT_EQ (add (archive.get (), tmp / "more", { "new.txt" }), "");
	// One expected list is carried through both changes, so an entry lost by the add would also
	// show up here. It is sorted again because stored returns sorted names.
	std::vector<std::string> expected = source_entries;
	expected.push_back ("new.txt");
	std::sort (expected.begin (), expected.end ());
	EXPECT_EQ (stored (), expected);

	ASSERT_EQ (list (archive.get ()), "");
	ASSERT_EQ (remove (archive.get (), { "a.txt" }), "");
	// The name has to be present: erasing at the end iterator is undefined. It is, since the list
	// started as a copy of source_entries.
	expected.erase (std::find (expected.begin (), expected.end (), "a.txt"));
	EXPECT_EQ (stored (), expected);
	expect_no_work_folders (tmp.path ());
}

INSTANTIATE_TEST_SUITE_P (Compressions, TarPlainCopyTest, ::testing::ValuesIn (plain_copy_compressions),
			  [] (const auto &info) { return std::string (info.param.name); });

// Copied from its table by position and used wherever a test needs just one compressed type.
constexpr Compression gzip = read_write_compressions[1];

/* Extraction with the options tar lacks, made up by the base. */

struct ExtractCase {
	const char *name;
	// Stored paths to extract; empty means the whole archive.
	std::vector<std::string> names;
	// Archive folder with a slash at both ends, cut from the extracted paths; null keeps them
	// whole.
	const char *base_dir;
	bool skip_older;
	bool overwrite;
	// Drops all folders from the extracted paths, so dir/sub/c.txt becomes c.txt.
	bool junk_paths;
	/* already in the destination: path, contents, age (seconds; negative is older) */
	std::vector<std::tuple<std::string, std::string, int>> existing;
	// The complete destination afterwards, in the order of list_tree and with the files that were
	// there before, so an unexpected extra file fails the case too.
	std::vector<std::string> expected_tree;
	// Only the files whose contents tell the outcome apart; the rest are checked by name.
	std::vector<std::pair<std::string, std::string>> expected_contents;
};

const ExtractCase extract_cases[] = {
	{ "selected_file", { "dir/b.txt" }, nullptr, false, true, false, {},
	  { "dir/", "dir/b.txt" }, { { "dir/b.txt", "beta\n" } } },
	{ "selected_folder", { "dir/", "dir/b.txt", "dir/sub/", "dir/sub/c.txt" }, nullptr, false, true, false, {},
	  { "dir/", "dir/b.txt", "dir/sub/", "dir/sub/c.txt" }, {} },
	{ "base_dir_merges_into_existing_folder", { "docs/x/", "docs/x/y.txt", "docs/z.txt" }, "/docs/", false, true, false,
	  { { "x/old.txt", "old\n", 0 } },
	  { "x/", "x/old.txt", "x/y.txt", "z.txt" }, { { "x/y.txt", "y\n" }, { "x/old.txt", "old\n" } } },
	{ "junk_paths", { "dir/b.txt", "dir/sub/c.txt" }, nullptr, false, true, true, {},
	  { "b.txt", "c.txt" }, { { "c.txt", "gamma\n" } } },
	{ "no_overwrite", { "a.txt", "dir/", "dir/b.txt" }, nullptr, false, false, false,
	  { { "a.txt", "mine\n", 0 } },
	  { "a.txt", "dir/", "dir/b.txt" }, { { "a.txt", "mine\n" }, { "dir/b.txt", "beta\n" } } },
	{ "skip_older", { "a.txt", "dir/", "dir/b.txt" }, nullptr, true, true, false,
	  { { "a.txt", "newer\n", 3600 }, { "dir/b.txt", "older\n", -3600 } },
	  { "a.txt", "dir/", "dir/b.txt" }, { { "a.txt", "newer\n" }, { "dir/b.txt", "beta\n" } } },
	{ "everything_without_overwrite", {}, nullptr, false, false, false,
	  { { "dir/b.txt", "mine\n", 0 } },
	  { "a.txt", "dir/", "dir/b.txt", "dir/sub/", "dir/sub/c.txt", "docs/", "docs/x/", "docs/x/y.txt",
	    "docs/z.txt", "link -> a.txt", "name with  blanks.txt" },
	  { { "dir/b.txt", "mine\n" }, { "dir/sub/c.txt", "gamma\n" } } },
};

class TarExtractTest : public TarTest,
		       public ::testing::WithParamInterface<ExtractCase> {
};

TEST_P (TarExtractTest, Options)
{
	const ExtractCase &test_case = GetParam ();
	make_source_tree ();
	ArchivePtr archive = open_archive (make_archive (gzip), gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");

	const std::string destination = tmp / "out";
	om_test::make_dirs (destination);
	// Read after the archive was made, so no archived file is newer than this, and the hour used
	// in the cases is far larger than the time the test takes.
	const time_t now = time (nullptr);
	for (const auto &[path, contents, age] : test_case.existing) {
		om_test::write_file (destination + "/" + path, contents);
		// Set after writing, since writing stamps the file with the current time.
		set_mtime (destination + "/" + path, now + age);
	}
	/* The archived files are as old as the test. */
	ASSERT_EQ (extract (archive.get (), test_case.names, destination, test_case.base_dir,
			    test_case.skip_older, test_case.overwrite, test_case.junk_paths), "");

	EXPECT_EQ (om_test::list_tree (destination), test_case.expected_tree);
	// The path is printed on a mismatch, as one case may check several files.
	for (const auto &[path, contents] : test_case.expected_contents)
		EXPECT_EQ (om_test::read_file (destination + "/" + path), contents) << path;
}

INSTANTIATE_TEST_SUITE_P (Cases, TarExtractTest, ::testing::ValuesIn (extract_cases),
			  [] (const auto &info) { return std::string (info.param.name); });

// Follows one file's time and mode from disk through the listing to the extracted copy. The route
// is the harder one in which content is merged into a folder that already exists.
TEST_F (TarTest, ExtractionPreservesTimesAndModes)
{
	make_source_tree ();
	set_mtime (tmp / "src/dir/sub/c.txt", 1000000000);
	// The execute bits are not given to newly written files, so a match at the end cannot come
	// from default permissions.
	g_chmod ((tmp / "src/dir/sub/c.txt").c_str (), 0750);
	ArchivePtr archive = open_archive (make_archive (gzip), gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");
	guint32 listed_mode = 0;
	for (guint i = 0; i < archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
		// full_path has a leading slash, unlike the stored name. If the entry is missing,
		// listed_mode stays 0 and the check after the loop fails.
		if (g_str_equal (fdata->full_path, "/dir/sub/c.txt"))
			listed_mode = fdata->mode;
	}
	// The listed mode carries the file type as well, 0100750 in octal, whereas the check on the
	// extracted file masks the type away with 0777.
	EXPECT_EQ (listed_mode, static_cast<guint32> (S_IFREG | 0750)) << "the listing's mode";

	/* dir exists: its content is merged into it rather than moved. */
	om_test::make_dirs (tmp / "out/dir");
	ASSERT_EQ (extract (archive.get (), {}, tmp / "out"), "");

	GStatBuf buf;
	ASSERT_EQ (g_stat ((tmp / "out/dir/sub/c.txt").c_str (), &buf), 0);
	EXPECT_EQ (buf.st_mtime, 1000000000);
	EXPECT_EQ (buf.st_mode & 0777, 0750u);
}

/* Hostile archives: a member that is a link leading out, then a member
 * written through it.  GNU tar alone protects only within one run into an
 * empty folder; links already in the destination it follows. */

class TarHostileTest : public TarTest {
protected:
	// Makes two source trees because a and b are links in the first and real folders in the
	// second, which one tree cannot hold. A fatal failure here keeps the test body from running.
	void SetUp () override
	{
		outside = tmp / "outside";
		om_test::make_dirs (outside);
		om_test::make_dirs (tmp / "s1");
		// Seen from dest/inner this link resolves to dest, which is why expect_nothing_outside
		// looks there for "file".
		ASSERT_EQ (symlink ("..", (tmp / "s1/a").c_str ()), 0);
		ASSERT_EQ (symlink (outside.c_str (), (tmp / "s1/b").c_str ()), 0);
		om_test::write_file (tmp / "s2/a/file", "pwned\n");
		om_test::write_file (tmp / "s2/b/file2", "pwned\n");
		archive_path = tmp / "evil.tar";
		om_test::run_ok ({ "tar", "-cf", archive_path, "-C", tmp / "s1", "a", "b" });
		// Appending in a second run puts the links ahead of the members that pass through them.
		// tar can append only to an uncompressed archive, hence the plain type.
		om_test::run_ok ({ "tar", "-rf", archive_path, "-C", tmp / "s2", "a/file", "b/file2" });
		archive = open_archive (archive_path, "application/x-tar");
		ASSERT_EQ (list (archive.get ()), "");
		// One level further down than needed for extraction alone, so that ".." leads to a folder
		// of this test and a stray file would be found there.
		destination = tmp / "dest/inner";
		om_test::make_dirs (destination);
	}

	// Covers both links: what passes through b would land in outside, what passes through a would
	// land directly in dest.
	void expect_nothing_outside ()
	{
		EXPECT_THAT (om_test::list_tree (outside), IsEmpty ());
		EXPECT_FALSE (om_test::exists (tmp / "dest/file"));
		EXPECT_FALSE (om_test::exists (tmp / "dest/file2"));
	}

	std::string outside;
	std::string archive_path;
	std::string destination;
	ArchivePtr archive;
};

// The refusal concerns the extraction as a whole: the destination stays empty, without even the
// two links, which come first in the archive.
TEST_F (TarHostileTest, ExtractAllRefusesMembersThroughArchivedLinks)
{
	EXPECT_THAT (extract (archive.get (), {}, destination), HasSubstr ("leads outside the destination folder"));
	expect_nothing_outside ();
	EXPECT_THAT (om_test::list_tree (destination), IsEmpty ());
}

// Only b/file2 is asked for, so the archived link b is not part of the request; the link that
// matters is the one already in the destination. The message has to name the entry.
TEST_F (TarHostileTest, SelectedMemberThroughArchivedLinkIsRefused)
{
	/* As if an earlier extraction had left the links behind. */
	ASSERT_EQ (symlink (outside.c_str (), (destination + "/b").c_str ()), 0);
	EXPECT_THAT (extract (archive.get (), { "b/file2" }, destination), HasSubstr ("“b/file2” leads outside"));
	expect_nothing_outside ();
}

// With the links as the only members there is no file whose path could be refused, so the error
// has to come from where the links themselves point. One is relative and one absolute, and neither
// may remain.
TEST_F (TarHostileTest, LinkLeadingOutIsNotPutInPlace)
{
	/* Only the links: nothing passes through them, but once in place they
	 * would lead later writes out. */
	const std::string links_path = tmp / "links.tar";
	om_test::run_ok ({ "tar", "-cf", links_path, "-C", tmp / "s1", "a", "b" });
	ArchivePtr links = open_archive (links_path, "application/x-tar");
	ASSERT_EQ (list (links.get ()), "");

	EXPECT_THAT (extract (links.get (), {}, destination), HasSubstr ("leads outside the destination folder"));
	EXPECT_THAT (om_test::list_tree (destination), IsEmpty ());
}

/* A hard link extracted without its target: the failure says which entry
 * and why. */
TEST_F (TarTest, HardLinkWithoutItsTargetSaysWhichEntryAndWhy)
{
	om_test::write_file (tmp / "src/target.txt", "shared\n");
	ASSERT_EQ (link ((tmp / "src/target.txt").c_str (), (tmp / "src/hard.txt").c_str ()), 0);
	const std::string path = tmp / "links.tar";
	// The order of names matters: tar stores the first as a file and the second as a link to it.
	// The other way round target.txt would be the link and hard.txt would extract alone without
	// trouble.
	om_test::run_ok ({ "tar", "-cf", path, "-C", tmp / "src", "target.txt", "hard.txt" });
	ArchivePtr archive = open_archive (path, "application/x-tar");
	ASSERT_EQ (list (archive.get ()), "");

	// The destination has no target.txt, neither from before nor from this request, so the link
	// has nothing to attach to.
	const std::string message = extract (archive.get (), { "hard.txt" }, tmp / "out");
	EXPECT_THAT (message, HasSubstr ("“hard.txt”"));
	EXPECT_THAT (message, HasSubstr ("hard link to “target.txt”"));
}

TEST_F (TarTest, LinkInTheDestinationIsNotFollowed)
{
	/* An innocent archive whose folder name is a link in the destination. */
	om_test::write_file (tmp / "src/b/file2", "data\n");
	const std::string path = tmp / "plain.tar";
	om_test::run_ok ({ "tar", "-cf", path, "-C", tmp / "src", "b" });
	ArchivePtr archive = open_archive (path, "application/x-tar");
	ASSERT_EQ (list (archive.get ()), "");

	om_test::make_dirs (tmp / "outside");
	om_test::make_dirs (tmp / "dest");
	ASSERT_EQ (symlink ((tmp / "outside").c_str (), (tmp / "dest/b").c_str ()), 0);
	// The outcome is left unchecked, so the test accepts a refusal as well as a success, provided
	// that nothing is written through the link. Overwriting is off here.
	extract (archive.get (), { "b/file2" }, tmp / "dest", nullptr, false, false);
	EXPECT_THAT (om_test::list_tree (tmp / "outside"), IsEmpty ());
	expect_no_work_folders (tmp / "dest");
}

TEST_F (TarTest, LinksInsideTheDestinationAreExtracted)
{
	om_test::write_file (tmp / "src/lib/real.so", "so\n");
	ASSERT_EQ (symlink ("real.so", (tmp / "src/lib/alias.so").c_str ()), 0);
	om_test::make_dirs (tmp / "src/bin");
	// Climbs one level but ends at lib/real.so inside the extracted tree. This is the counterpart
	// of the link to "..": it is the resolved place that decides, not the presence of dots.
	ASSERT_EQ (symlink ("../lib/real.so", (tmp / "src/bin/tool").c_str ()), 0);
	const std::string path = tmp / "links.tar";
	om_test::run_ok ({ "tar", "-cf", path, "-C", tmp / "src", "lib", "bin" });
	ArchivePtr archive = open_archive (path, "application/x-tar");
	ASSERT_EQ (list (archive.get ()), "");

	ASSERT_EQ (extract (archive.get (), {}, tmp / "out"), "");
	// Targets must come out as stored, neither made absolute nor shortened.
	EXPECT_EQ (om_test::list_tree (tmp / "out"),
		   (std::vector<std::string> { "bin/", "bin/tool -> ../lib/real.so", "lib/", "lib/alias.so -> real.so", "lib/real.so" }));
}

/* Adding */

TEST_F (TarTest, CreatesCompressedArchive)
{
	make_source_tree ();
	const std::string path = tmp / "new.tar.gz";
	ArchivePtr archive = open_archive (path, gzip.mime_type);

	ASSERT_EQ (add (archive.get (), tmp / "src", { "a.txt", "dir" }), "");
	// The two bytes that open every gzip file; a plain tar left under this name would fail here.
	EXPECT_EQ (om_test::read_file (path).substr (0, 2), "\x1f\x8b");
	EXPECT_THAT (reference_list (path), ElementsAre ("a.txt", "dir/", "dir/b.txt", "dir/sub/", "dir/sub/c.txt"));
	expect_no_work_folders (tmp.path ());
}

// Runs both ways of adding on the same entry. Plain adding replaces whatever is stored, while
// updating compares times file by file within a single request.
TEST_F (TarTest, AddReplacesAndUpdates)
{
	make_source_tree ();
	ArchivePtr archive = open_archive (make_archive (gzip), gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");

	/* Replacing: the entry is there once, with the new contents. */
	om_test::write_file (tmp / "src/a.txt", "alpha 2\n");
	ASSERT_EQ (add (archive.get (), tmp / "src", { "a.txt" }), "");
	EXPECT_EQ (reference_contents (tmp / "archive.tar.gz", "a.txt"), "alpha 2\n");
	ASSERT_EQ (list (archive.get ()), "");
	// Equality with the full list also rules out a second a.txt, which a mere append to the tar
	// would leave.
	EXPECT_EQ (entries (archive.get ()), source_entries);

	/* Updating: only what is newer than the archived entry. */
	const time_t now = time (nullptr);
	om_test::write_file (tmp / "src/a.txt", "alpha 3\n");
	set_mtime (tmp / "src/a.txt", now + 3600);
	om_test::write_file (tmp / "src/dir/b.txt", "beta 2\n");
	// A year back, so older than the archived copy although its contents changed: after the update
	// the archive must still hold "beta", not "beta 2".
	set_mtime (tmp / "src/dir/b.txt", now - 3600 * 24 * 365);
	ASSERT_EQ (add (archive.get (), tmp / "src", { "a.txt", "dir/b.txt" }, nullptr, true), "");
	EXPECT_EQ (reference_contents (tmp / "archive.tar.gz", "a.txt"), "alpha 3\n");
	EXPECT_EQ (reference_contents (tmp / "archive.tar.gz", "dir/b.txt"), "beta\n");
}

// The folder is newer than its archived entry while most of its content is older. Replacing the
// folder's entry must not drop the files that the update passes over.
TEST_F (TarTest, UpdatingAFolderKeepsItsUnchangedContent)
{
	make_source_tree ();
	ArchivePtr archive = open_archive (make_archive (gzip), gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");

	const time_t long_ago = time (nullptr) - 3600 * 24 * 365;
	set_mtime (tmp / "src/dir/b.txt", long_ago);
	set_mtime (tmp / "src/dir/sub/c.txt", long_ago);
	set_mtime (tmp / "src/dir/sub", long_ago);
	om_test::write_file (tmp / "src/dir/new.txt", "new\n");
	// Done last, because creating new.txt in the folder resets the folder's own time.
	set_mtime (tmp / "src/dir", time (nullptr) + 3600);

	ASSERT_EQ (add (archive.get (), tmp / "src", { "dir" }, nullptr, true), "");
	const auto stored = reference_list (tmp / "archive.tar.gz");
	EXPECT_THAT (stored, Contains ("dir/b.txt"));
	EXPECT_THAT (stored, Contains ("dir/sub/c.txt"));
	EXPECT_THAT (stored, Contains ("dir/new.txt"));
}

TEST_F (TarTest, UpdateWithNothingNewerLeavesArchiveAlone)
{
	make_source_tree ();
	const std::string path = make_archive (gzip);
	ArchivePtr archive = open_archive (path, gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");
	const std::string before = om_test::read_file (path);

	set_mtime (tmp / "src/a.txt", time (nullptr) - 3600 * 24);
	ASSERT_EQ (add (archive.get (), tmp / "src", { "a.txt" }, nullptr, true), "");
	// Compared byte for byte, so even an archive rebuilt with the same entries could fail the
	// test.
	EXPECT_EQ (om_test::read_file (path), before);
}

TEST_F (TarTest, AddUnderDestinationFolder)
{
	make_source_tree ();
	ArchivePtr archive = open_archive (make_archive (gzip), gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");

	om_test::write_file (tmp / "elsewhere/f.txt", "f\n");
	// The destination has a leading slash and no trailing one, and the stored path has neither
	// oddity: "/docs/new" with f.txt becomes docs/new/f.txt. The folder docs/new is not in the
	// archive beforehand.
	ASSERT_EQ (add (archive.get (), tmp / "elsewhere", { "f.txt" }, "/docs/new"), "");
	EXPECT_EQ (reference_contents (tmp / "archive.tar.gz", "docs/new/f.txt"), "f\n");
	expect_no_work_folders (tmp.path ());
}

// Sends one set of names through add, list, extract and remove, as each hands names to tar. In
// back\nslash the two characters are a backslash and an n, not a newline.
TEST_F (TarTest, ManyNamesGoThroughTheListFileVerbatim)
{
	/* Names that tar would read as options or escapes from a list file. */
	const std::vector<std::string> odd_names = {
		"--checkpoint=1", "--checkpoint-action=exec=touch PWNED", "-C", "back\\slash", "back\\nslash",
		"x -> y", "two  blanks", "plain1", "plain2", "plain3", "plain4", "plain5",
	};
	// Each file contains its own name.
	for (const auto &name : odd_names)
		om_test::write_file (tmp / ("many/" + name), name);
	const std::string path = tmp / "many.tar";
	ArchivePtr archive = open_archive (path, "application/x-tar");

	ASSERT_EQ (add (archive.get (), tmp / "many", odd_names), "");
	std::vector<std::string> expected = odd_names;
	std::sort (expected.begin (), expected.end ());
	// Uses the literal listing, because the default one would show the backslashes doubled.
	EXPECT_EQ (literal_list (path), expected);
	EXPECT_FALSE (om_test::exists (tmp / "many/PWNED"));

	ASSERT_EQ (list (archive.get ()), "");
	EXPECT_EQ (entries (archive.get ()), expected);

	/* Deleting and extracting all of them take the same road. */
	ASSERT_EQ (extract (archive.get (), odd_names, tmp / "out"), "");
	EXPECT_EQ (om_test::list_tree (tmp / "out"), expected);
	// All but the last name are removed, so that an archive with exactly plain5 remains to be
	// compared.
	ASSERT_EQ (remove (archive.get (), std::vector<std::string> (odd_names.begin (), odd_names.end () - 1)), "");
	EXPECT_THAT (literal_list (path), ElementsAre ("plain5"));
}

/* Names with blanks at their ends, arrows, newlines and bytes that are
 * not text, through the real tar: listed as stored, extracted whole. */
TEST_F (TarTest, OddNamesAreListedAndExtractedAsStored)
{
	// The 240-letter name exceeds the 100 bytes of a tar header's name field, yet fits the usual
	// limit of 255 for a file name. The bytes ff and fe are not valid UTF-8, so these names have
	// to be handled as bytes rather than text.
	const std::vector<std::string> odd_names = {
		" ", " lead.txt", "trail.txt ", "a -> b", "h link to g", "new\nline", "bad\xff\xfe",
		"q\"uote", "back\\slash", std::string (240, 'n'),
	};
	// Contents derived from the name expose two files that were swapped, which a comparison of
	// names alone would miss.
	for (const auto &name : odd_names)
		om_test::write_file (tmp / ("odd/" + name), "<" + name + ">");
	// Name and target both contain an arrow, so splitting the listing line at the first or the
	// last one gives a wrong pair.
	ASSERT_EQ (symlink ("x -> y", (tmp / "odd/l -> k").c_str ()), 0);
	std::vector<std::string> expected = odd_names;
	expected.emplace_back ("l -> k");
	std::sort (expected.begin (), expected.end ());

	const Compression lz4 = read_write_compressions[7];
	// Guards the numeric index above against a reordered table.
	ASSERT_STREQ (lz4.name, "lz4");
	om_test::make_dirs (tmp / "made");
	// The double dash ends the options, so the names after it are taken as members whatever they
	// begin with.
	std::vector<std::string> tar_args = { "tar", "-cf", tmp / "made/plain.tar", "-C", tmp / "odd", "--" };
	tar_args.insert (tar_args.end (), expected.begin (), expected.end ());
	om_test::run_ok (tar_args);
	const std::string path = tmp / "odd.tar.lz4";
	om_test::run_ok ({ "sh", "-c", lz4.convert, "sh", tmp / "made/plain.tar", path });

	ArchivePtr archive = open_archive (path, lz4.mime_type);
	ASSERT_EQ (list (archive.get ()), "");
	EXPECT_EQ (entries (archive.get ()), expected);
	for (guint i = 0; i < archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
		if (strcmp (fdata->original_path, "l -> k") == 0) {
			EXPECT_STREQ (fdata->link, "x -> y");
		}
	}

	ASSERT_EQ (extract (archive.get (), {}, tmp / "all"), "");
	std::vector<std::string> tree = odd_names;
	// list_tree joins a link's name and target with an arrow of its own: "l -> k" and "x -> y"
	// become this one string.
	tree.emplace_back ("l -> k -> x -> y");
	std::sort (tree.begin (), tree.end ());
	EXPECT_EQ (om_test::list_tree (tmp / "all"), tree);
	ASSERT_EQ (extract (archive.get (), odd_names, tmp / "some"), "");
	for (const auto &name : odd_names)
		EXPECT_EQ (om_test::read_file (tmp / ("some/" + name)), "<" + name + ">") << name;
}

/* Deleting, renaming, pasting */

TEST_F (TarTest, RenameFileAndFolder)
{
	make_source_tree ();
	const std::string path = make_archive (gzip);
	ArchivePtr archive = open_archive (path, gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");

	ASSERT_EQ (rename (archive.get (), { "docs/z.txt" }, "z.txt", "zed.txt", "/docs/", false), "");
	ASSERT_EQ (list (archive.get ()), "");
	EXPECT_THAT (entries (archive.get ()), Contains ("docs/zed.txt"));
	EXPECT_THAT (entries (archive.get ()), Not (Contains ("docs/z.txt")));

	// The folder has an entry of its own in the archive, so its stored path goes along as
	// original_path, with the trailing slash.
	ASSERT_EQ (rename (archive.get (), { "dir/", "dir/b.txt", "dir/sub/", "dir/sub/c.txt" }, "dir", "folder", "/", true, "dir/"), "");
	EXPECT_THAT (reference_list (path), ElementsAre ("a.txt", "docs/", "docs/x/", "docs/x/y.txt", "docs/zed.txt",
							  "folder/", "folder/b.txt", "folder/sub/", "folder/sub/c.txt",
							  "link", "name with  blanks.txt"));
	EXPECT_EQ (reference_contents (path, "folder/sub/c.txt"), "gamma\n");
	expect_no_work_folders (tmp.path ());
}

TEST_F (TarTest, PasteKeepsThePathBelowTheCopiedFolder)
{
	make_source_tree ();
	const std::string path = make_archive (gzip);
	ArchivePtr archive = open_archive (path, gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");

	/* As the window leaves them: extracted with their stored paths. */
	om_test::write_file (tmp / "clip/src/one.txt", "one\n");
	om_test::write_file (tmp / "clip/src/sub/two.txt", "two\n");
	// Paths are given from the archive's root with a leading slash, and each exists below clip
	// under the same path.
	StringList files = string_list ({ "/src/one.txt", "/src/sub/", "/src/sub/two.txt" });
	g_autoptr (GFile) clip = tmp.file ("clip");
	om_test::AsyncWaiter waiter;
	// The source folder /src/ is cut off and /docs/ put in its place, so /src/sub/two.txt is
	// stored as docs/sub/two.txt. The list has to live until the wait is over. The casts only
	// remove const from the literals.
	om_archive_paste_clipboard (archive.get (), clip, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0,
				    OM_CLIPBOARD_OP_COPY, (char *) "/src/", files.get (), clip, (char *) "/docs/",
				    nullptr, om_test::AsyncWaiter::callback, &waiter);
	ASSERT_EQ (wait_operation (archive.get (), waiter), "");

	const auto stored = reference_list (path);
	EXPECT_THAT (stored, Contains ("docs/one.txt"));
	EXPECT_THAT (stored, Contains ("docs/sub/"));
	EXPECT_EQ (reference_contents (path, "docs/sub/two.txt"), "two\n");
	// The temporary folder goes away with the paste, although the operation is a copy.
	EXPECT_FALSE (om_test::exists (tmp / "clip"));
}

/* A modification that fails or is stopped leaves the archive as it was. */

TEST_F (TarTest, FailedModificationLeavesArchiveUntouched)
{
	make_source_tree ();
	const std::string good = make_archive (gzip);
	/* Cut short: gzip fails on it halfway. */
	const std::string data = om_test::read_file (good);
	const std::string path = tmp / "cut.tar.gz";
	om_test::write_file (path, data.substr (0, data.size () / 2));
	// Not listed first, since reading the cut archive would already fail; the changes are tried on
	// an object that has no entries yet.
	ArchivePtr archive = open_archive (path, gzip.mime_type);

	om_test::write_file (tmp / "more/new.txt", "new\n");
	// Any error text will do here. What counts is the file, compared with the cut data after each
	// of the two attempts.
	EXPECT_NE (add (archive.get (), tmp / "more", { "new.txt" }), "");
	EXPECT_EQ (om_test::read_file (path), data.substr (0, data.size () / 2));
	EXPECT_NE (remove (archive.get (), { "a.txt" }), "");
	EXPECT_EQ (om_test::read_file (path), data.substr (0, data.size () / 2));
	expect_no_work_folders (tmp.path ());
}

TEST_F (TarTest, MissingCompressorIsAnError)
{
	make_source_tree ();
	const Compression &xz = read_write_compressions[12];
	const std::string path = make_archive (xz);
	const std::string before = om_test::read_file (path);
	ArchivePtr archive = open_archive (path, xz.mime_type);
	// Listed while xz can still be found; PATH is replaced only afterwards.
	ASSERT_EQ (list (archive.get ()), "");

	/* Everything the flow needs but xz. */
	om_test::make_dirs (tmp / "bin");
	// Links in one folder let PATH consist of that folder alone, so xz is missing even if it is
	// installed beside tar.
	for (const char *program : { "tar", "cp", "mv", "rm", "true", "sh" }) {
		g_autofree char *target = g_find_program_in_path (program);
		ASSERT_EQ (symlink (target, (tmp / "bin/" + std::string (program)).c_str ()), 0);
	}
	// Copied into a string, because the pointer from g_getenv may stop being valid once the
	// variable is set.
	const std::string old_path = g_getenv ("PATH");
	g_setenv ("PATH", (tmp / "bin").c_str (), TRUE);
	om_test::write_file (tmp / "more/new.txt", "new\n");
	// The result is kept and checked after PATH is back, so a failed check cannot leave later
	// tests without their programs.
	const std::string result = add (archive.get (), tmp / "more", { "new.txt" });
	g_setenv ("PATH", old_path.c_str (), TRUE);

	// The message has to name the missing program, not just report that something failed.
	EXPECT_THAT (result, HasSubstr ("xz"));
	EXPECT_EQ (om_test::read_file (path), before);
	expect_no_work_folders (tmp.path ());
}

/* A compressor that tar runs fails on a cut archive: tar only says
 * "Child returned status N", the compressor's own line says why. */
TEST_F (TarTest, FailedCompressorIsQuotedNotItsStatus)
{
	make_source_tree ();
	// The pairs refer to the table rows rather than copying them. Each comes with words from that
	// compressor's own complaint.
	const std::pair<const Compression &, const char *> cases[] = {
		{ read_write_compressions[7], "Unfinished stream" },  /* lz4 */
		{ read_write_compressions[11], "lzop: " },
	};
	for (const auto &[compression, words] : cases) {
		const std::string path = make_archive (compression);
		const std::string data = om_test::read_file (path);
		// The archive is cut in place, so its header is still recognised and the failure comes
		// only while decompressing.
		om_test::write_file (path, data.substr (0, data.size () / 2));
		ArchivePtr archive = open_archive (path, compression.mime_type);

		const std::string message = list (archive.get ());
		EXPECT_THAT (message, HasSubstr (words)) << compression.name;
		EXPECT_THAT (message, Not (HasSubstr ("Child returned status"))) << compression.name;
	}
}

TEST_F (TarTest, GzipWarningIsNotAFailure)
{
	make_source_tree ();
	const std::string path = make_archive (gzip);
	// gzip unpacks the valid part, ignores the extra bytes and exits with status 2, which means a
	// warning; status 1 would be an error.
	om_test::write_file (path, om_test::read_file (path) + "trailing garbage");
	ArchivePtr archive = open_archive (path, gzip.mime_type);

	om_test::write_file (tmp / "more/new.txt", "new\n");
	// The add has to decompress the archive first, so it succeeds only if that warning status is
	// accepted.
	ASSERT_EQ (add (archive.get (), tmp / "more", { "new.txt" }), "");
	EXPECT_EQ (reference_contents (path, "new.txt"), "new\n");
}

TEST_F (TarTest, TestingIsNotOffered)
{
	make_source_tree ();
	ArchivePtr archive = open_archive (make_archive (gzip), gzip.mime_type);
	// The flag and the call are checked separately: a caller that ignores the flag still gets an
	// ordinary error through finish, not a crash or an endless wait.
	EXPECT_FALSE (archive->propTest);
	om_test::AsyncWaiter waiter;
	om_archive_test (archive.get (), nullptr, nullptr, om_test::AsyncWaiter::callback, &waiter);
	EXPECT_EQ (wait_operation (archive.get (), waiter), "Operation not supported.");
}

TEST_F (TarTest, StoppedModificationLeavesArchiveUntouched)
{
	make_source_tree ();
	const std::string path = make_archive (gzip);
	const std::string before = om_test::read_file (path);
	ArchivePtr archive = open_archive (path, gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");

	/* Stop as soon as the archive is being decompressed. */
	g_autoptr (GCancellable) cancellable = g_cancellable_new ();
	// The plus sign turns the lambda, which captures nothing, into a plain function pointer that
	// G_CALLBACK can cast.
	const gulong handler = g_signal_connect (archive.get (), "message", G_CALLBACK (+[] (OmArchive *, const char *msg, gpointer data) {
		// The text is compared exactly. If the message is reworded the cancellation never happens,
		// the add succeeds and the test fails further down.
		if (g_strcmp0 (msg, "Decompressing archive") == 0)
			g_cancellable_cancel (G_CANCELLABLE (data));
	}), cancellable);

	om_test::write_file (tmp / "more/new.txt", "new\n");
	EXPECT_EQ (add (archive.get (), tmp / "more", { "new.txt" }, nullptr, false, cancellable), "error code " + std::to_string (OM_ERROR_STOPPED));
	// The cancellable is declared after the archive and so destroyed before it; without this the
	// handler would keep a pointer to a freed object.
	g_signal_handler_disconnect (archive.get (), handler);
	EXPECT_EQ (om_test::read_file (path), before);
	expect_no_work_folders (tmp.path ());
}

TEST_F (TarTest, ModifyingAReadOnlyArchiveIsRefusedAfterListing)
{
	make_source_tree ();
	const std::string path = make_archive (gzip);
	g_chmod (path.c_str (), 0444);
	// Some users, root above all, may write regardless of the mode, and then the archive would not
	// count as read-only.
	if (access (path.c_str (), W_OK) == 0)
		GTEST_SKIP () << "running with rights that ignore file permissions";
	ArchivePtr archive = open_archive (path, gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");
	// The flag is known only after a listing, so it is read at the end rather than right after
	// opening.
	EXPECT_TRUE (archive->read_only);
}

/* Progress: per file line with several files, a message naming a single one. */

TEST_F (TarTest, ExtractionProgress)
{
	make_source_tree ();
	ArchivePtr archive = open_archive (make_archive (gzip), gzip.mime_type);
	ASSERT_EQ (list (archive.get ()), "");

	// Both vectors are handed to the signal handlers by address and so have to outlive the
	// extractions below.
	std::vector<std::string> messages;
	std::vector<double> fractions;
	g_signal_connect (archive.get (), "message", G_CALLBACK (+[] (OmArchive *, const char *msg, gpointer data) {
		static_cast<std::vector<std::string> *> (data)->emplace_back (msg);
	}), &messages);
	g_signal_connect (archive.get (), "progress", G_CALLBACK (+[] (OmArchive *, double fraction, gpointer data) {
		static_cast<std::vector<double> *> (data)->push_back (fraction);
	}), &fractions);

	ASSERT_EQ (extract (archive.get (), { "docs/z.txt" }, tmp / "one"), "");
	EXPECT_THAT (messages, Contains ("Extracting “z.txt”"));

	// The messages of the first extraction are dropped, so the check for none concerns the second
	// one alone.
	messages.clear ();
	fractions.clear ();
	ASSERT_EQ (extract (archive.get (), { "a.txt", "dir/b.txt", "docs/z.txt" }, tmp / "three"), "");
	EXPECT_THAT (messages, IsEmpty ());
	// The expected values fit (n + 0.5) / (files + 1). With three files the first gives 1.5 / 4 =
	// 0.375 and the third 3.5 / 4 = 0.875, so the bar does not reach 1 while files are still being
	// extracted.
	EXPECT_THAT (fractions, Contains (::testing::DoubleNear (1.5 / 4, 1e-9)));
	EXPECT_THAT (fractions, Contains (::testing::DoubleNear (3.5 / 4, 1e-9)));
}

/* The listing parser, on lines as GNU tar writes them: a fake tar on the
 * PATH prints them. */

struct ListingCase {
	const char *name;
	// Without its newline, which the test appends.
	const char *line;
	const char *original_path;  /* nullptr: the line yields no entry */
	// Null when the entry must have no link at all, which is not the same as an empty target.
	const char *link;
	bool dir;
	// For a device the line has "8,1" in this place, and the number before the comma is what is
	// expected.
	goffset size;
	const char *date;           /* local time, "%Y-%m-%d %H:%M" */
};

// Has to stand before listing_cases, as does long_line: the table keeps pointers into both
// strings, and objects in one source file are initialised in order of appearance.
const std::string long_name (100000, 'n');
const std::string long_line = "-rw-r--r-- u/g 7 2021-01-01 00:00 \"" + long_name + "\"";

// Owners may contain blanks, so the size is the number just before the date, 77 after "domain
// users", not a column counted from the left. The first date ends the header: a name that begins
// with a date keeps it. Only the type letter makes a link: "x -> y" is one name on a "-" line, but
// a name and a target on an "l" line. Quoted names are unescaped, so \303\251 becomes the bytes c3
// a9, while a quote that is never closed stays part of the name.
const ListingCase listing_cases[] = {
	{ "plain_file", "-rw-r--r-- root/root      1234 2021-03-04 05:06 a/b.txt",
	  "a/b.txt", nullptr, false, 1234, "2021-03-04 05:06" },
	{ "folder", "drwxr-xr-x user/group        0 2020-12-31 23:59 a/sub/",
	  "a/sub/", nullptr, true, 0, "2020-12-31 23:59" },
	{ "blanks_in_name", "-rw-r--r-- u/g 5 2021-01-01 00:00 my  file .txt",
	  "my  file .txt", nullptr, false, 5, "2021-01-01 00:00" },
	{ "owner_with_blanks", "-rw-r--r-- John Doe/domain users 77 2021-01-01 00:00 f",
	  "f", nullptr, false, 77, "2021-01-01 00:00" },
	{ "octal_escapes", "-rw-r--r-- u/g 1 2021-01-01 00:00 caf\\303\\251\\\\x\\ty",
	  "caf\xc3\xa9\\x\ty", nullptr, false, 1, "2021-01-01 00:00" },
	{ "symbolic_link", "lrwxrwxrwx u/g 0 2021-01-01 00:00 lib/libx.so -> libx.so.1",
	  "lib/libx.so", "libx.so.1", false, 0, "2021-01-01 00:00" },
	{ "hard_link", "hrw-r--r-- u/g 0 2021-01-01 00:00 copy of a link to a/b.txt",
	  "copy of a", "a/b.txt", false, 0, "2021-01-01 00:00" },
	{ "arrow_in_regular_name", "-rw-r--r-- u/g 3 2021-01-01 00:00 x -> y",
	  "x -> y", nullptr, false, 3, "2021-01-01 00:00" },
	{ "absolute_name", "-rw-r--r-- u/g 3 2021-01-01 00:00 /etc/motd",
	  "/etc/motd", nullptr, false, 3, "2021-01-01 00:00" },
	{ "date_like_name", "-rw-r--r-- u/g 9 2019-02-03 04:05 2018-01-01 10:00 notes",
	  "2018-01-01 10:00 notes", nullptr, false, 9, "2019-02-03 04:05" },
	{ "device", "brw-rw---- root/disk 8,1 2021-01-01 00:00 dev/sda1",
	  "dev/sda1", nullptr, false, 8, "2021-01-01 00:00" },
	{ "message_line", "tar: Removing leading `/' from member names", nullptr, nullptr, false, 0, nullptr },
	{ "root_folder", "drwxr-xr-x u/g 0 2021-01-01 00:00 /", nullptr, nullptr, true, 0, nullptr },
	/* Unquoted names: blanks at their start are theirs too. */
	{ "leading_blank", "-rw-r--r-- u/g 1 2021-01-01 00:00  lead.txt",
	  " lead.txt", nullptr, false, 1, "2021-01-01 00:00" },
	{ "blank_name", "-rw-r--r-- u/g 1 2021-01-01 00:00  ", " ", nullptr, false, 1, "2021-01-01 00:00" },
	{ "trailing_blanks", "-rw-r--r-- u/g 1 2021-01-01 00:00 t.txt  ",
	  "t.txt  ", nullptr, false, 1, "2021-01-01 00:00" },
	/* As the listing asks for them: quoted, with C escapes. */
	{ "quoted_leading_blank", "-rw-r--r-- u/g 1 2021-01-01 00:00 \" lead.txt\"",
	  " lead.txt", nullptr, false, 1, "2021-01-01 00:00" },
	{ "quoted_blank", "-rw-r--r-- u/g 1 2021-01-01 00:00 \" \"", " ", nullptr, false, 1, "2021-01-01 00:00" },
	{ "quoted_arrows", "lrwxrwxrwx u/g 0 2021-01-01 00:00 \"l -> k\" -> \"x -> y\"",
	  "l -> k", "x -> y", false, 0, "2021-01-01 00:00" },
	{ "quoted_hard_link", "hrw-r--r-- u/g 0 2021-01-01 00:00 \"h link to g\" link to \" lead\"",
	  "h link to g", " lead", false, 0, "2021-01-01 00:00" },
	{ "quoted_escapes", "-rw-r--r-- u/g 2 2021-01-01 00:00 \"q\\\"uote\\nline\\377\\\\\"",
	  "q\"uote\nline\377\\", nullptr, false, 2, "2021-01-01 00:00" },
	{ "quoted_unterminated", "-rw-r--r-- u/g 2 2021-01-01 00:00 \"open",
	  "\"open", nullptr, false, 2, "2021-01-01 00:00" },
	{ "very_long_name", long_line.c_str (), long_name.c_str (), nullptr, false, 7, "2021-01-01 00:00" },
	/* Lines no entry comes from. */
	{ "empty", "", nullptr, nullptr, false, 0, nullptr },
	{ "blanks_only", "     ", nullptr, nullptr, false, 0, nullptr },
	{ "no_name", "-rw-r--r-- u/g 1 2021-01-01 00:00", nullptr, nullptr, false, 0, nullptr },
	{ "no_blank_before_name", "-rw-r--r-- u/g 1 2021-01-01 00:00x", nullptr, nullptr, false, 0, nullptr },
	{ "date_alone", "2021-01-01 00:00 x", "x", nullptr, false, 0, "2021-01-01 00:00" },
	{ "link_without_target", "lrwxrwxrwx u/g 0 2021-01-01 00:00 \"l\" -> ",
	  "l", nullptr, false, 0, "2021-01-01 00:00" },
};

class TarListingTest : public TarTest,
		       public ::testing::WithParamInterface<ListingCase> {
protected:
	void SetUp () override
	{
		// Copied, as the variable is changed below and TearDown needs the former value.
		old_path = g_getenv ("PATH");
		// The script ignores its arguments and prints the file named by the variable, so one
		// script serves every case.
		om_test::write_file (tmp / "bin/tar", "#!/bin/sh\ncat \"$OMBRIX_FAKE_TAR_OUTPUT\"\n");
		g_chmod ((tmp / "bin/tar").c_str (), 0755);
		// The new folder comes first so that its tar is found before the real one. The old path
		// stays behind it, because the script needs cat.
		g_setenv ("PATH", (tmp / "bin:" + old_path).c_str (), TRUE);
	}

	// Runs after a skipped or failed test as well, so the fake tar cannot reach the tests that
	// follow.
	void TearDown () override
	{
		g_setenv ("PATH", old_path.c_str (), TRUE);
		g_unsetenv ("OMBRIX_FAKE_TAR_OUTPUT");
	}

	std::string old_path;
};

TEST_P (TarListingTest, Line)
{
	// The backend may prefer a program of this name, and the prepared line would then never be
	// printed.
	if (om_test::program_available ("gtar"))
		GTEST_SKIP () << "gtar would be run instead of the fake tar";
	const ListingCase &test_case = GetParam ();
	om_test::write_file (tmp / "output", std::string (test_case.line) + "\n");
	g_setenv ("OMBRIX_FAKE_TAR_OUTPUT", (tmp / "output").c_str (), TRUE);
	// An empty file is enough, as the fake tar prints its line without reading the archive.
	om_test::write_file (tmp / "x.tar", "");
	ArchivePtr archive = open_archive (tmp / "x.tar", "application/x-tar");

	ASSERT_EQ (list (archive.get ()), "");
	// A line that gives no entry still has to leave the listing successful; the return keeps the
	// checks below from indexing an empty array.
	if (test_case.original_path == nullptr) {
		EXPECT_EQ (archive->files->len, 0u);
		return;
	}
	ASSERT_EQ (archive->files->len, 1u);
	auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, 0));
	EXPECT_STREQ (fdata->original_path, test_case.original_path);
	// Two null pointers count as equal here, which covers the rows without a link.
	EXPECT_STREQ (fdata->link, test_case.link);
	EXPECT_EQ (fdata->dir, test_case.dir);
	EXPECT_EQ (fdata->size, test_case.size);
	char date[32];
	struct tm tm;
	// Converted back to local time, the zone in which tar prints, so the result does not depend on
	// where the test runs.
	strftime (date, sizeof date, "%Y-%m-%d %H:%M", localtime_r (&fdata->modified, &tm));
	EXPECT_STREQ (date, test_case.date);
	// The full path begins with a slash even when the stored name does not.
	EXPECT_EQ (fdata->full_path[0], '/');
}

INSTANTIATE_TEST_SUITE_P (Cases, TarListingTest, ::testing::ValuesIn (listing_cases),
			  [] (const auto &info) { return std::string (info.param.name); });

/* No password in any output: tar takes none, but the archive may carry one. */

TEST_F (TarTest, PasswordAppearsInNoOutput)
{
	make_source_tree ();
	ArchivePtr archive = open_archive (make_archive (gzip), gzip.mime_type);
	constexpr char secret[] = "s3cr3t-Pa55";

	::testing::internal::CaptureStdout ();
	::testing::internal::CaptureStderr ();
	om_test::AsyncWaiter listed;
	// Called directly because the list helper passes no password. The later operations run on the
	// same object, so they would show a password kept from here.
	om_archive_list (archive.get (), secret, nullptr, om_test::AsyncWaiter::callback, &listed);
	// Results are stored and compared only after the capture has ended, so that a failed check is
	// reported to the terminal and not into the captured text.
	const std::string list_result = wait_operation (archive.get (), listed);
	const std::string extract_result = extract (archive.get (), { "a.txt" }, tmp / "out");
	om_test::write_file (tmp / "more/new.txt", "new\n");
	const std::string add_result = add (archive.get (), tmp / "more", { "new.txt" });
	// Pushes out what stdio still buffers, so the captured text is complete.
	fflush (stdout);
	const std::string out = ::testing::internal::GetCapturedStdout ();
	const std::string err = ::testing::internal::GetCapturedStderr ();

	EXPECT_EQ (list_result, "");
	EXPECT_EQ (extract_result, "");
	EXPECT_EQ (add_result, "");
	// Shows that something was really captured; with empty output the check for the missing
	// password would prove nothing.
	EXPECT_THAT (out, HasSubstr ("tar"));
	EXPECT_THAT (out, Not (HasSubstr (secret)));
	EXPECT_THAT (err, Not (HasSubstr (secret)));
}

/* Capabilities and packages by type */

TEST_F (TarTest, CapabilitiesAndPackages)
{
	// The file does not exist and is not needed: the type is an argument of each query below,
	// whatever type the object was opened with.
	ArchivePtr archive = open_archive (tmp / "x.tar", "application/x-tar");
	const struct {
		const char *mime_type;
		// Leaves out the flag for storing many files, which is expected for every row and added in
		// the comparison. For zip, with 0 here, that flag alone remains.
		OmArchiveCaps potential;
		const char *packages;
	} cases[] = {
		{ "application/x-tar", OM_ARCHIVE_CAN_READ_WRITE, "tar" },
		{ "application/x-compressed-tar", OM_ARCHIVE_CAN_READ_WRITE, "tar,gzip" },
		{ "application/x-tarz", OM_ARCHIVE_CAN_READ_WRITE, "tar,gzip,ncompress" },
		{ "application/x-7z-compressed-tar", OM_ARCHIVE_CAN_READ_WRITE, "tar,p7zip" },
		{ "application/x-rzip-compressed-tar", OM_ARCHIVE_CAN_READ_WRITE, "tar,rzip" },
		{ "application/zip", 0, nullptr },
	};
	for (const auto &c : cases) {
		const auto caps = (OmArchiveCaps) om_archive_get_capabilities (archive.get (), c.mime_type, FALSE);
		EXPECT_EQ (caps, (OmArchiveCaps) (c.potential | OM_ARCHIVE_CAN_STORE_MANY_FILES)) << c.mime_type;
		// Null for a type the backend does not handle, which the comparison accepts only if both
		// sides are null.
		EXPECT_STREQ (om_archive_get_packages (archive.get (), c.mime_type), c.packages) << c.mime_type;
	}
	// Matches the tables at the top: 11 different types in read_write_compressions, where several
	// rows share one, and 2 in plain_copy_compressions. A newly supported type needs a row there
	// and a new number here.
	EXPECT_EQ (g_strv_length ((char **) om_archive_get_supported_types (archive.get ())), 13u);
}

}  // namespace
