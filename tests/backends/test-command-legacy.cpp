/* The backends of the older archivers: arj, ar and lha against the real
 * programs, and the listing parsers of arj, zoo, unalz, lha, unace and
 * unstuff against captured output, odd and broken lines included. */
#include <cstdint>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include "om-command-ace.h"
#include "om-command-alz.h"
#include "om-command-ar.h"
#include "om-command-arj.h"
#include "om-command-lha.h"
#include "om-command-unstuff.h"
#include "om-command-zoo.h"
#include "glib-utils.h"
#include "backend-test-support.h"

using om_test::list_tree;
using om_test::read_file;
using om_test::run_ok;
using om_test::write_file;

namespace {

// Checks listing, extraction, adding and deleting for the older archive formats in two ways. Where
// the real program is installed, a fixture makes a small archive and the results are compared with
// its content or with what the program itself extracts; otherwise the test is skipped. Where the
// program's output, exit status or command line matters, a fake program takes its name and has to
// be in place before the backend runs. Listings pass through listed_entries, which turns them into
// sorted Entry values that can be compared as a whole.
int
this_year ()
{
	const time_t now = time (nullptr);
	struct tm tm = {};
	localtime_r (&now, &tm);
	return tm.tm_year + 1900;
}

// OMBRIX_TEST_SOURCE_DIR must be set in the environment: g_getenv gives null otherwise, and a
// std::string cannot be made from null.
std::string
fixture (const std::string &name)
{
	return read_file (std::string (g_getenv ("OMBRIX_TEST_SOURCE_DIR")) + "/fixtures/" + name);
}

// A copy of the listing fields under test, independent of the archive that it came from. An empty
// link means that the entry is not a link.
struct Entry {
	std::string path;
	goffset     size;
	bool        dir;
	bool        encrypted;
	time_t      modified;
	std::string link = {};

	// Compares all the fields, so a wrong time or flag fails a test just as a wrong path does.
	bool operator== (const Entry &) const = default;
};

// Lets a failed comparison print entries in words. It has to stay in the namespace of Entry, where
// the test library finds it by argument-dependent lookup.
std::ostream &
operator<< (std::ostream &out, const Entry &entry)
{
	return out << "{" << entry.path << ", size " << entry.size << (entry.dir ? ", folder" : "")
		   << (entry.encrypted ? ", encrypted" : "") << ", " << entry.modified
		   << (entry.link.empty () ? "" : ", link to " + entry.link) << "}";
}

// Copies the listing and sorts it by path, so expected lists must be written in that order too. It
// is byte order: "docs/sub" comes before "docs\sub\..." because the slash has the lower code.
std::vector<Entry>
listed_entries (OmArchive *archive)
{
	std::vector<Entry> entries;
	for (guint i = 0; i < archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
		// The comparisons with FALSE turn GLib's int-sized booleans into real ones, and a null
		// link becomes an empty string, since std::string does not take null.
		entries.push_back ({ fdata->original_path, fdata->size, fdata->dir != FALSE, fdata->encrypted != FALSE, fdata->modified,
				     fdata->link != nullptr ? fdata->link : "" });
	}
	std::sort (entries.begin (), entries.end (), [] (const Entry &a, const Entry &b) { return a.path < b.path; });
	return entries;
}

/* The non-empty lines of a program's output. */
std::vector<std::string>
split_lines (const std::string &text)
{
	std::istringstream in (text);
	std::vector<std::string> lines;
	for (std::string line; std::getline (in, line);)
		if (!line.empty ())
			lines.push_back (line);
	return lines;
}

// For output whose order is not part of the check.
std::vector<std::string>
sorted_lines (const std::string &text)
{
	auto lines = split_lines (text);
	std::sort (lines.begin (), lines.end ());
	return lines;
}

class ListingTest : public BackendTest {
protected:
	static OmArchive *backend (const std::string &path, GType type, const char *mime_type)
	{
		return new_backend (path, mime_type, type);
	}

	// The file name with blanks is there for the listing parsers, which must not end a name at the
	// first blank. The files are 11 and 19 bytes long.
	void make_source_tree ()
	{
		write_file (tmp / "src/a.txt", "first file\n");
		write_file (tmp / "src/docs/notes with blanks.txt", "notes, with blanks\n");
	}
};

/* Captured listings */

struct ParserCase {
	// Becomes part of the test's name, so it must be unique within the table.
	const char         *name;
	// A function and not a GType value, so that the type is fetched in the test body and not while
	// the table is being built.
	GType             (*get_type) ();
	const char         *mime_type;
	// The name that the fake program takes; it has to be the one the backend runs.
	const char         *program;
	const char         *fixture;
	std::vector<Entry>  expected;
};

std::vector<ParserCase>
parser_cases ()
{
	// Needed for lha, which prints a time in place of the year for some entries; the expected date
	// of docs/old name.txt then falls in the current year.
	const int year = this_year ();
	return {
		/* An entry from a Unix host is encrypted by its last column, one
		 * from DOS by its attributes; an entry without its detail line or
		 * with a short one is left out. */
		{ "arj", om_command_arj_get_type, "application/x-arj", "arj", "arj/list.txt", {
			{ "docs/secret file.txt", 42, false, true, local_time (1999, 1, 2, 3, 4, 5) },
			{ "dos.txt", 10, false, true, local_time (2023, 11, 14, 10, 0, 0) },
			{ "readme.txt", 1234, false, false, local_time (2023, 11, 14, 10, 0, 0) },
		} },
		/* The comment marker, the summary line, a short line and a month
		 * that does not exist. */
		{ "zoo", om_command_zoo_get_type, "application/x-zoo", "zoo", "zoo/list.txt", {
			{ "big.bin", 200000, false, false, local_time (2024, 2, 29, 8, 0, 0) },
			{ "docs/notes with blanks.txt", 10, false, false, local_time (1998, 8, 3, 23, 59, 1) },
			{ "readme.txt", 1234, false, false, local_time (2004, 1, 12, 12, 34, 56) },
		} },
		/* Folders in backslashes, the encrypted mark, a truncated line. */
		{ "alz", om_command_alz_get_type, "application/x-alz", "unalz", "alz/list.txt", {
			{ "docs/sub", 0, true, false, local_time (2021, 12, 1, 8, 5, 0, 0) },
			{ "docs\\sub\\secret file.txt", 42, false, true, local_time (2021, 12, 1, 8, 5, 0, 0) },
			{ "readme.txt", 1234, false, false, local_time (2009, 4, 15, 15, 37, 0, 0) },
		} },
		/* Brackets of every kind in place of the permissions, a time in
		 * place of the year, a short line and an unclosed bracket; a link
		 * and a file whose name looks like one. */
		{ "lha", om_command_lha_get_type, "application/x-lha", "lha", "lha/list.txt", {
			{ "a -> b", 3, false, false, local_time (2021, 12, 1, 0, 0, 0) },
			{ "docs/", 0, true, false, local_time (2021, 12, 1, 0, 0, 0) },
			{ "docs/link", 0, false, false, local_time (2021, 12, 1, 0, 0, 0), "old name.txt" },
			{ "docs/old name.txt", 42, false, false, local_time (year, 3, 3, 10, 20, 0) },
			{ "generic.txt", 77, false, false, local_time (1999, 7, 4, 0, 0, 0) },
			{ "readme.txt", 1234, false, false, local_time (2009, 1, 15, 0, 0, 0) },
			{ "unix-host.txt", 6, false, false, local_time (2023, 11, 14, 0, 0, 0) },
		} },
		{ "ace-public", om_command_ace_get_type, "application/x-ace", "unace", "ace/public.txt", {
			{ "docs/read me.txt", 12, false, false, local_time (1999, 1, 1, 23, 15, 0) },
			{ "unace.exe", 63472, false, false, local_time (2002, 9, 17, 0, 32, 0) },
		} },
		{ "ace-nonfree", om_command_ace_get_type, "application/x-ace", "unace", "ace/nonfree.txt", {
			{ "docs/read me.txt", 12, false, false, local_time (1999, 1, 1, 23, 15, 0) },
			{ "unace.exe", 63472, false, false, local_time (2002, 9, 17, 0, 32, 0) },
		} },
	};
}

class ParsedListing : public ListingTest, public ::testing::WithParamInterface<ParserCase> {};

TEST_P (ParsedListing, GivesTheEntriesOfTheCapturedOutput)
{
	const ParserCase &c = GetParam ();
	// Set up before the backend is used and kept until the end of the test, so that the listing
	// below reads the captured text whether or not the real program is installed.
	FakeProgram program (tmp, c.program, fixture (c.fixture));
	write_file (tmp / "sample", "not read by the fake program");
	g_autoptr (OmArchive) archive = backend (tmp / "sample", c.get_type (), c.mime_type);
	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (listed_entries (archive), c.expected);
}

INSTANTIATE_TEST_SUITE_P (Formats, ParsedListing, ::testing::ValuesIn (parser_cases ()),
			  [] (const auto &info) {
				  // Test names may hold letters, digits and underscores only, so "ace-public"
				  // becomes "ace_public".
				  std::string name = info.param.name;
				  std::replace (name.begin (), name.end (), '-', '_');
				  return name;
			  });

/* The StuffIt listing extracts to learn the names: the files it wrote go
 * at once, their folder with the archive object. */
TEST_F (ListingTest, UnstuffListsFromTheTraceAndRemovesWhatItExtracted)
{
	// The script finds the target folder in the -d= argument and notes it down for the checks
	// below. It then writes two files there and prints the trace with @DIR@ replaced by that
	// folder, as the real paths are not known beforehand.
	FakeScript program (tmp, "unstuff",
			    "for arg; do case \"$arg\" in -d=*) dir=\"${arg#-d=}\";; esac; done\n"
			    "echo \"$dir\" > '" + tmp / "target" + "'\n"
			    "mkdir -p \"$dir/Folder\" && echo data > \"$dir/Folder/Read Me.txt\" && echo top > \"$dir/top.txt\"\n"
			    "sed \"s|@DIR@|$dir|\" '" + tmp / "trace.txt" + "'\n");
	// May follow the script's creation, because the script reads it only when it runs.
	write_file (tmp / "trace.txt", fixture ("unstuff/trace.txt"));
	write_file (tmp / "sample.sit", "not read by the fake program");

	g_autoptr (OmArchive) archive = backend (tmp / "sample.sit", OM_TYPE_COMMAND_UNSTUFF, "application/x-stuffit");
	ASSERT_NO_ERROR (list (archive));
	const std::vector<Entry> entries = listed_entries (archive);
	ASSERT_EQ (entries.size (), 2u);
	EXPECT_EQ (entries[0].path, "/Folder/Read Me.txt");
	// The script writes 5 bytes to this file and 4 to the other, so 1536 and 7 can only come from
	// the trace.
	EXPECT_EQ (entries[0].size, 1536);
	EXPECT_EQ (entries[1].path, "/top.txt");
	EXPECT_EQ (entries[1].size, 7);

	std::string target = read_file (tmp / "target");
	// Drops the newline that echo added, which would otherwise be part of the path.
	target.pop_back ();
	// The files are gone after the listing, but their folder is still there.
	EXPECT_EQ (list_tree (target), std::vector<std::string> { "Folder/" });
	// Releases the archive early, so the check below sees what its disposal removes. The variable
	// becomes null, and the automatic cleanup has nothing left to release.
	g_clear_object (&archive);
	EXPECT_FALSE (om_test::exists (target)) << target;
}

/* Exit status 1 only warns: the files still reach the destination.  The
 * program extracts everything whatever was selected; only the selection
 * leaves the private folder. */
TEST_F (ListingTest, UnstuffWarningStillExtracts)
{
	// The trace is printed for the listing as well as for each extraction, and the script always
	// writes both files, whatever names it is given.
	FakeScript program (tmp, "unstuff",
			    "for arg; do case \"$arg\" in -d=*) dir=\"${arg#-d=}\";; esac; done\n"
			    "for name in one two; do echo $name > \"$dir/$name.txt\"; echo \"fileEvent - $dir/$name.txt, fork = data\"; done\n"
			    "exit 1\n");
	write_file (tmp / "sample.sit", "not read by the fake program");
	g_autoptr (OmArchive) archive = backend (tmp / "sample.sit", OM_TYPE_COMMAND_UNSTUFF, "application/x-stuffit");
	ASSERT_NO_ERROR (list (archive));
	ASSERT_EQ (archive->files->len, 2u);
	// An empty selection stands for everything.
	ASSERT_NO_ERROR (extract (archive, {}, tmp / "out", {}));
	EXPECT_EQ (list_tree (tmp / "out"), (std::vector<std::string> { "one.txt", "two.txt" }));
	// Selected by the path as listed, with the leading slash. The script still writes one.txt,
	// which must not reach the destination.
	ASSERT_NO_ERROR (extract (archive, { "/two.txt" }, tmp / "selected", {}));
	EXPECT_EQ (list_tree (tmp / "selected"), std::vector<std::string> { "two.txt" });
	EXPECT_EQ (read_file (tmp / "selected/two.txt"), "two\n");
}

/* An invalid password reported while extracting asks for another one, and
 * the password given never shows in the echo of the command. */
TEST_F (ListingTest, AlzInvalidPasswordAsksForOne)
{
	// Listing works, but each other call prints the password error and ends with status 0, since
	// the last command is an echo. The error must therefore be found in the output, not in the
	// exit status.
	FakeScript program (tmp, "unalz",
			    "if [ \"$1\" = -l ]; then cat '" + tmp / "list.txt" + "'; exit 0; fi\n"
			    "echo 'err code(28) (invalid password)'\necho 'done..'\n");
	write_file (tmp / "list.txt", fixture ("alz/list.txt"));
	write_file (tmp / "sample.alz", "not read by the fake program");
	g_autoptr (OmArchive) archive = backend (tmp / "sample.alz", OM_TYPE_COMMAND_ALZ, "application/x-alz");
	ASSERT_NO_ERROR (list (archive));

	// Made before the extraction so that the echoed command is caught.
	PrintCapture echo;
	ExtractOptions options;
	options.password = "hunter2-alz";
	g_autoptr (GError) error = extract (archive, { "readme.txt" }, tmp / "out", options);
	ASSERT_NE (error, nullptr);
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << error->message;
	// Shows that the command was captured at all; without this, the missing password in the next
	// check would prove nothing.
	EXPECT_NE (echo.text ().find ("unalz"), std::string::npos);
	EXPECT_EQ (echo.text ().find ("hunter2-alz"), std::string::npos) << echo.text ();
}

/* arj */

class ArjTest : public ListingTest {
protected:
	void SetUp () override
	{
		if (!om_test::program_available ("arj"))
			GTEST_SKIP () << "arj is not installed";
		make_source_tree ();
		// Run inside src so that the stored names are relative to it.
		run_ok ({ "arj", "a", "-i", "-y", "-", tmp / "sample.arj", "a.txt", "docs/notes with blanks.txt" }, tmp / "src");
	}

	/* What arj itself extracts from the archive. */
	std::vector<std::string> arj_tree (const std::string &archive_path)
	{
		// The folder has a fixed name because the tests read files from it after the call.
		const std::string out = tmp / "arj-check";
		// Without this, files from an earlier call would still be listed, and a deleted entry
		// would seem to be in the archive.
		run_program ({ "rm", "-rf", out });
		om_test::make_dirs (out);
		run_ok ({ "arj", "x", "-i", "-y", "-", archive_path }, out);
		return list_tree (out);
	}

	static om_test::ProcessResult run_program (const std::vector<std::string> &argv)
	{
		return om_test::run_program (argv);
	}
};

TEST_F (ArjTest, ListsAndExtractsWhatWasPutIn)
{
	g_autoptr (OmArchive) archive = backend (tmp / "sample.arj", OM_TYPE_COMMAND_ARJ, "application/x-arj");
	ASSERT_NO_ERROR (list (archive));
	const std::vector<Entry> entries = listed_entries (archive);
	ASSERT_EQ (entries.size (), 2u);
	EXPECT_EQ (entries[0].path, "a.txt");
	EXPECT_EQ (entries[0].size, 11);
	EXPECT_EQ (entries[1].path, "docs/notes with blanks.txt");
	EXPECT_FALSE (entries[1].encrypted);

	ASSERT_NO_ERROR (extract (archive, {}, tmp / "out", {}));
	// Compared with the source tree, so missing and surplus files both fail.
	EXPECT_EQ (list_tree (tmp / "out"), list_tree (tmp / "src"));
	EXPECT_EQ (read_file (tmp / "out/docs/notes with blanks.txt"), "notes, with blanks\n");

	ExtractOptions junk;
	// With junk_paths the folder docs is dropped and the file lands directly in the destination.
	junk.junk_paths = true;
	ASSERT_NO_ERROR (extract (archive, { "docs/notes with blanks.txt" }, tmp / "flat", junk));
	EXPECT_EQ (list_tree (tmp / "flat"), std::vector<std::string> { "notes with blanks.txt" });
}

TEST_F (ArjTest, AddsReplacesAndDeletes)
{
	g_autoptr (OmArchive) archive = backend (tmp / "sample.arj", OM_TYPE_COMMAND_ARJ, "application/x-arj");
	ASSERT_NO_ERROR (list (archive));

	write_file (tmp / "more/a.txt", "replaced\n");
	write_file (tmp / "more/new file.txt", "new\n");
	ASSERT_NO_ERROR (add (archive, { "a.txt", "new file.txt" }, tmp / "more"));
	// a.txt appears once: adding it again replaces the entry.
	EXPECT_EQ (arj_tree (tmp / "sample.arj"), (std::vector<std::string> { "a.txt", "docs/", "docs/notes with blanks.txt", "new file.txt" }));
	// Reads what arj_tree has just extracted, so it has to come before the next arj_tree call.
	EXPECT_EQ (read_file (tmp / "arj-check/a.txt"), "replaced\n");

	// The add has changed the archive, so it is listed again before entries are removed.
	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (remove_entries (archive, { "a.txt", "docs/notes with blanks.txt" }));
	// With its last file deleted, docs/ is gone as well.
	EXPECT_EQ (arj_tree (tmp / "sample.arj"), std::vector<std::string> { "new file.txt" });
}

/* A password set by another arj opens the archive here, one set here opens
 * it in arj, and none shows in the echo of the commands. */
TEST_F (ArjTest, PasswordsAreArjsOwnAndNeverShown)
{
	run_ok ({ "arj", "a", "-gsecret-one", "-i", "-y", "-", tmp / "locked.arj", "a.txt" }, tmp / "src");
	g_autoptr (OmArchive) archive = backend (tmp / "locked.arj", OM_TYPE_COMMAND_ARJ, "application/x-arj");
	ASSERT_NO_ERROR (list (archive));
	ASSERT_EQ (listed_entries (archive).size (), 1u);
	EXPECT_TRUE (listed_entries (archive)[0].encrypted);

	// No password is given, so the extraction has to ask for one and not merely fail.
	g_autoptr (GError) error = extract (archive, {}, tmp / "none", {});
	ASSERT_NE (error, nullptr);
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << error->message;

	PrintCapture echo;
	ExtractOptions options;
	options.password = "secret-one";
	ASSERT_NO_ERROR (extract (archive, {}, tmp / "out", options));
	EXPECT_EQ (read_file (tmp / "out/a.txt"), "first file\n");

	// A second password in the same archive: the new entry is locked with this one, while a.txt
	// keeps its own.
	AddOptions add_options;
	add_options.password = "secret-two";
	ASSERT_NO_ERROR (add (archive, { "docs/notes with blanks.txt" }, tmp / "src", add_options));
	om_test::make_dirs (tmp / "check");
	// Names the one entry that was added, since a.txt would not open with this password.
	run_ok ({ "arj", "x", "-gsecret-two", "-i", "-y", "-", tmp / "locked.arj", "docs/notes with blanks.txt" }, tmp / "check");
	EXPECT_EQ (read_file (tmp / "check/docs/notes with blanks.txt"), "notes, with blanks\n");

	EXPECT_NE (echo.text ().find ("arj"), std::string::npos);
	// Both passwords start with "secret-", so one search covers the two commands.
	EXPECT_EQ (echo.text ().find ("secret-"), std::string::npos) << echo.text ();
}

/* A CRC error is what a wrong password gives to an encrypted entry; in an
 * archive without one it is damage, and no password is asked for. */
TEST_F (ArjTest, ADamagedEntryIsNotAWrongPassword)
{
	// A long run of one letter is easy to find again in the archive's bytes.
	write_file (tmp / "src/long.txt", std::string (4000, 'x') + "\n");
	// -m0 stores the file without compression, so its bytes appear in the archive as they are.
	run_ok ({ "arj", "a", "-m0", "-i", "-y", "-", tmp / "damaged.arj", "long.txt" }, tmp / "src");
	std::string bytes = read_file (tmp / "damaged.arj");
	// Changes one byte in the middle of the stored data. The headers stay intact and listing still
	// works, but the checksum no longer fits.
	bytes[bytes.find (std::string (4000, 'x')) + 2000] = 'y';
	write_file (tmp / "damaged.arj", bytes);

	g_autoptr (OmArchive) archive = backend (tmp / "damaged.arj", OM_TYPE_COMMAND_ARJ, "application/x-arj");
	ASSERT_NO_ERROR (list (archive));
	g_autoptr (GError) error = extract (archive, {}, tmp / "out", {});
	ASSERT_NE (error, nullptr) << "a damaged entry was extracted as sound";
	EXPECT_FALSE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << "damage taken for a wrong password";
	EXPECT_FALSE (om_test::exists (tmp / "out/long.txt"));
}

/* arj runs through a wrapper that ends with the given status after doing
 * the work: a warning keeps the change, a failure leaves the archive as it
 * was. */
TEST_F (ArjTest, ExitStatusOfAChange)
{
	// Looked up before the wrapper exists; afterwards the name would lead to the wrapper, which
	// would then call itself.
	g_autofree char *real_arj = g_find_program_in_path ("arj");
	for (const int status : { 1, 2 }) {
		SCOPED_TRACE (status);
		const std::string before = read_file (tmp / "sample.arj");
		// If the real arj fails, its status is passed on. Only the command "a" ends with the
		// chosen status, so listing and the check by arj_tree still succeed through the wrapper.
		FakeScript wrapper (tmp, "arj", std::string ("'") + real_arj + "' \"$@\" || exit\n"
				    "[ \"$1\" = a ] && exit " + std::to_string (status) + "\nexit 0\n");
		g_autoptr (OmArchive) archive = backend (tmp / "sample.arj", OM_TYPE_COMMAND_ARJ, "application/x-arj");
		ASSERT_NO_ERROR (list (archive));

		write_file (tmp / "more/added.txt", "added\n");
		g_autoptr (GError) error = add (archive, { "added.txt" }, tmp / "more");
		if (status == 1) {
			// The message is evaluated only when the expectation fails, so a null error is not
			// dereferenced.
			EXPECT_EQ (error, nullptr) << error->message;
			const auto tree = arj_tree (tmp / "sample.arj");
			EXPECT_NE (std::find (tree.begin (), tree.end (), "added.txt"), tree.end ());
		}
		else {
			EXPECT_NE (error, nullptr);
			// arj did its work before the wrapper returned 2, so equal bytes show that its result
			// was not kept.
			EXPECT_EQ (read_file (tmp / "sample.arj"), before);
		}
		run_ok ({ "rm", "-rf", tmp / "fake-bin" });
	}
}

/* A file that is gone when arj runs ("Can't find", only a warning status
 * for arj) fails the add by its name, for a new and an existing archive;
 * an existing archive stays as it was.  The file goes just before arj
 * runs, through a wrapper. */
TEST_F (ArjTest, AFileArjCannotFindFailsTheAdd)
{
	g_autofree char *real_arj = g_find_program_in_path ("arj");
	// Deletes the file at each run, whatever the command, and then hands over to the real arj.
	FakeScript wrapper (tmp, "arj", "rm -f '" + (tmp / "more/gone.txt") + "'\nexec '" + real_arj + "' \"$@\"\n");
	write_file (tmp / "more/here.txt", "here\n");
	// new.arj does not exist yet, while sample.arj was made by SetUp; this covers both ways of
	// adding.
	for (const char *archive_name : { "new.arj", "sample.arj" }) {
		SCOPED_TRACE (archive_name);
		const std::string archive_path = tmp / archive_name;
		// Empty text marks the archive that did not exist; the checks at the end of the loop
		// choose by it.
		const std::string before = om_test::exists (archive_path) ? read_file (archive_path) : "";
		g_autoptr (OmArchive) archive = backend (archive_path, OM_TYPE_COMMAND_ARJ, "application/x-arj");
		if (!before.empty ())
			ASSERT_NO_ERROR (list (archive));
		// Written after the listing and anew in each round, because the listing itself runs the
		// wrapper, which deletes the file.
		write_file (tmp / "more/gone.txt", "gone\n");
		g_autoptr (GError) error = add (archive, { "here.txt", "gone.txt" }, tmp / "more");
		ASSERT_NE (error, nullptr) << "a file left out was reported as added";
		// The error has to name the file that was left out, not just report a failure.
		EXPECT_NE (std::string (error->message).find ("“gone.txt”"), std::string::npos) << error->message;
		if (before.empty ())
			EXPECT_FALSE (om_test::exists (archive_path));
		else
			EXPECT_EQ (read_file (archive_path), before);
	}
}

/* Bad input and a missing program end with an error, never with an empty
 * listing reported as a success. */
TEST_F (ArjTest, DamagedArchiveOrMissingProgramFails)
{
	write_file (tmp / "junk.arj", "this is not an arj archive\n");
	const std::string whole = read_file (tmp / "sample.arj");
	write_file (tmp / "truncated.arj", whole.substr (0, whole.size () / 2));
	for (const char *name : { "junk.arj", "truncated.arj" }) {
		g_autoptr (OmArchive) archive = backend (tmp / name, OM_TYPE_COMMAND_ARJ, "application/x-arj");
		g_autoptr (GError) error = list (archive);
		EXPECT_NE (error, nullptr) << name;
	}

	om_test::make_dirs (tmp / "empty-bin");
	// PATH now leads to an empty folder, so arj cannot be found; the archive itself is sound, and
	// the error comes from the missing program.
	ScopedPath no_programs (tmp / "empty-bin");
	g_autoptr (OmArchive) archive = backend (tmp / "sample.arj", OM_TYPE_COMMAND_ARJ, "application/x-arj");
	g_autoptr (GError) error = list (archive);
	EXPECT_NE (error, nullptr);
}

/* ar */

class ArTest : public ListingTest {
protected:
	void SetUp () override
	{
		if (!om_test::program_available ("ar"))
			GTEST_SKIP () << "ar is not installed";
		write_file (tmp / "src/a.txt", "first member\n");
		write_file (tmp / "src/b file.txt", "second member, with a blank\n");
		// U stores the files' real times. An ar that defaults to reproducible archives would store
		// zeros, and the time check in the first test would fail.
		run_ok ({ "ar", "rcU", tmp / "sample.a", "a.txt", "b file.txt" }, tmp / "src");
	}
};

TEST_F (ArTest, ListsExtractsAddsAndDeletes)
{
	g_autoptr (OmArchive) archive = backend (tmp / "sample.a", OM_TYPE_COMMAND_AR, "application/x-ar");
	ASSERT_NO_ERROR (list (archive));
	const std::vector<Entry> entries = listed_entries (archive);
	ASSERT_EQ (entries.size (), 2u);
	EXPECT_EQ (entries[0].path, "a.txt");
	// "first member" and its newline make 13 bytes; the second member has 28.
	EXPECT_EQ (entries[0].size, 13);
	EXPECT_EQ (entries[1].path, "b file.txt");
	EXPECT_EQ (entries[1].size, 28);
	GStatBuf buf;
	ASSERT_EQ (g_stat ((tmp / "src/a.txt").c_str (), &buf), 0);
	/* ar shows minutes: the seconds are lost. */
	EXPECT_EQ (entries[0].modified, buf.st_mtime - buf.st_mtime % 60);

	ASSERT_NO_ERROR (extract (archive, {}, tmp / "out", {}));
	EXPECT_EQ (list_tree (tmp / "out"), list_tree (tmp / "src"));
	EXPECT_EQ (read_file (tmp / "out/b file.txt"), "second member, with a blank\n");

	write_file (tmp / "more/c.txt", "third\n");
	ASSERT_NO_ERROR (add (archive, { "c.txt" }, tmp / "more"));
	// Sorted, so the place where ar puts the new member does not matter.
	EXPECT_EQ (sorted_lines (run_ok ({ "ar", "t", tmp / "sample.a" })), (std::vector<std::string> { "a.txt", "b file.txt", "c.txt" }));

	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (remove_entries (archive, { "b file.txt" }));
	EXPECT_EQ (sorted_lines (run_ok ({ "ar", "t", tmp / "sample.a" })), (std::vector<std::string> { "a.txt", "c.txt" }));
}

TEST_F (ArTest, DamagedArchiveFails)
{
	write_file (tmp / "junk.a", "this is not an ar archive\n");
	g_autoptr (OmArchive) archive = backend (tmp / "junk.a", OM_TYPE_COMMAND_AR, "application/x-ar");
	g_autoptr (GError) error = list (archive);
	ASSERT_NE (error, nullptr);
	/* The window shows the program's own words. */
	std::string output;
	// The list is only read here and not freed. Its strings are joined without a separator, so the
	// phrase looked for has to lie within one of them.
	for (GList *scan = om_command_get_last_output (OM_COMMAND (archive)); scan; scan = scan->next)
		output += static_cast<char *> (scan->data);
	EXPECT_NE (output.find ("file format not recognized"), std::string::npos) << output;
}

TEST_F (ArTest, WritesPlainArchivesOnly)
{
	g_autoptr (OmArchive) archive = backend (tmp / "sample.a", OM_TYPE_COMMAND_AR, "application/x-ar");
	// Taken straight from the class, so the answers are the backend's own. The last argument TRUE
	// lets the installed programs count.
	auto get_capabilities = OM_ARCHIVE_GET_CLASS (archive)->get_capabilities;
	EXPECT_EQ (get_capabilities (archive, "application/x-ar", TRUE), OM_ARCHIVE_CAN_READ_WRITE | OM_ARCHIVE_CAN_STORE_MANY_FILES);
	// Debian packages are ar archives, but they are offered for reading only.
	for (const char *type : { "application/x-deb", "application/vnd.debian.binary-package" })
		EXPECT_EQ (get_capabilities (archive, type, TRUE), OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_STORE_MANY_FILES) << type;
	// For a type that is not its own, the backend offers neither reading nor writing.
	EXPECT_EQ (get_capabilities (archive, "application/zip", TRUE), OM_ARCHIVE_CAN_STORE_MANY_FILES);
}

/* lha */

void
append_le (std::string &out, uint32_t value, int bytes)
{
	// Lowest byte first: 0x1234 in two bytes gives 34 12. Higher bytes that do not fit are
	// dropped.
	for (int i = 0; i < bytes; i++)
		out += static_cast<char> ((value >> (8 * i)) & 0xff);
}

// The checksum lha uses: CRC-16 with the reflected polynomial 0xA001, starting from 0. The bytes
// are taken as unsigned, because a negative char would set the high half of crc as well.
uint16_t
crc16 (const std::string &data)
{
	uint16_t crc = 0;
	for (unsigned char byte : data) {
		crc ^= byte;
		for (int bit = 0; bit < 8; bit++)
			crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
	}
	return crc;
}

struct LhaMember {
	std::string folder;  /* "" or "sub/" */
	std::string name;    /* "" for a folder */
	std::string data;
	std::string link_target = {};  /* a symbolic link when not empty */
};

/* An archive of stored members with level-2 headers and Unix permissions,
 * which lha can list and extract. */
std::string
lha_archive (const std::vector<LhaMember> &members, uint32_t mtime)
{
	std::string out;
	for (const auto &member : members) {
		// A member without a name is a folder, and one with a target is a link. Neither should be
		// given data, since the method chosen below for them stands for an entry without any.
		const bool folder = member.name.empty ();
		const bool link = !member.link_target.empty ();
		std::string extended;
		auto add_header = [&] (char type, const std::string &body) {
			// The length counts itself (2 bytes) and the type byte, hence the 3. The name a.txt
			// gives 8: two length bytes, the type and five letters.
			append_le (extended, 3 + body.size (), 2);
			extended += type;
			extended += body;
		};
		// lha keeps a link as "name|target" in the name header.
		if (!folder)
			add_header ('\x01', link ? member.name + "|" + member.link_target : member.name);
		if (!member.folder.empty ()) {
			std::string dir = member.folder;
			// Path separators are stored as the byte 0xff in the folder header.
			std::replace (dir.begin (), dir.end (), '/', '\xff');
			add_header ('\x02', dir);
		}
		std::string mode;
		// Octal Unix modes: the leading digits mark a folder, a link or a regular file, the last
		// three are the permissions.
		append_le (mode, folder ? 040755 : link ? 0120777 : 0100644, 2);
		add_header ('\x50', mode);
		// A length of zero ends the chain of extended headers.
		append_le (extended, 0, 2);

		// "-lh0-" means stored without compression, "-lhd-" an entry without data.
		std::string header = (folder || link) ? "-lhd-" : "-lh0-";
		// Packed size first, then original size. They are equal because nothing is compressed.
		append_le (header, member.data.size (), 4);
		append_le (header, member.data.size (), 4);
		append_le (header, mtime, 4);
		header += '\x20';
		// The header level. It decides how the rest is read: in level 2 the time is in Unix
		// seconds and names sit in extended headers.
		header += '\x02';
		append_le (header, crc16 (member.data), 2);
		header += 'U';
		header += extended;
		// The total counts its own two bytes. For a.txt the fixed part is 22 bytes and the
		// extended headers 8 + 5 + 2 = 15, so 39 is written.
		append_le (out, header.size () + 2, 2);
		out += header + member.data;
	}
	// A zero byte where the next header would start marks the end of the archive.
	return out + '\0';
}

class LhaTest : public ListingTest {
protected:
	void SetUp () override
	{
		if (!om_test::program_available ("lha"))
			GTEST_SKIP () << "lha is not installed";
		// Built by lha_archive and not by lha, because the installed program may be one that
		// cannot write.
		write_file (tmp / "sample.lzh", lha_archive ({
			{ "", "a.txt", "first member\n" },
			{ "docs/", "", "" },
			{ "docs/", "notes with blanks.txt", "notes, with blanks\n" },
		}, (uint32_t) local_time (2021, 6, 1, 12, 0, 0)));
	}
};

TEST_F (LhaTest, ListsAndExtractsWhatWasPutIn)
{
	g_autoptr (OmArchive) archive = backend (tmp / "sample.lzh", OM_TYPE_COMMAND_LHA, "application/x-lha");
	ASSERT_NO_ERROR (list (archive));
	// The members are stamped 12:00, but midnight is expected: for older files the listing shows
	// the day and no time.
	EXPECT_EQ (listed_entries (archive), (std::vector<Entry> {
		{ "a.txt", 13, false, false, local_time (2021, 6, 1, 0, 0, 0) },
		{ "docs/", 0, true, false, local_time (2021, 6, 1, 0, 0, 0) },
		{ "docs/notes with blanks.txt", 19, false, false, local_time (2021, 6, 1, 0, 0, 0) },
	}));

	ASSERT_NO_ERROR (extract (archive, {}, tmp / "out", {}));
	EXPECT_EQ (list_tree (tmp / "out"), (std::vector<std::string> { "a.txt", "docs/", "docs/notes with blanks.txt" }));
	EXPECT_EQ (read_file (tmp / "out/docs/notes with blanks.txt"), "notes, with blanks\n");
}

/* A link is listed as a link, not under a name with its target. */
TEST_F (LhaTest, LinksAreListedAndExtractedAsLinks)
{
	// The link's name contains a blank and its target is a file in the same folder, so a parser
	// that splits in the wrong place gives a wrong name or target.
	write_file (tmp / "links.lzh", lha_archive ({
		{ "", "a.txt", "first member\n" },
		{ "docs/", "", "" },
		{ "docs/", "to b", "", "b.txt" },
		{ "docs/", "b.txt", "second member\n" },
	}, (uint32_t) local_time (2021, 6, 1, 12, 0, 0)));
	g_autoptr (OmArchive) archive = backend (tmp / "links.lzh", OM_TYPE_COMMAND_LHA, "application/x-lha");
	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (listed_entries (archive), (std::vector<Entry> {
		{ "a.txt", 13, false, false, local_time (2021, 6, 1, 0, 0, 0) },
		{ "docs/", 0, true, false, local_time (2021, 6, 1, 0, 0, 0) },
		{ "docs/b.txt", 14, false, false, local_time (2021, 6, 1, 0, 0, 0) },
		{ "docs/to b", 0, false, false, local_time (2021, 6, 1, 0, 0, 0), "b.txt" },
	}));

	ASSERT_NO_ERROR (extract (archive, { "docs/to b" }, tmp / "out", {}));
	// Reads the link's own text without following it; its target was not selected for extraction
	// and need not exist.
	g_autofree char *target = g_file_read_link ((tmp / "out/docs/to b").c_str (), nullptr);
	EXPECT_STREQ (target, "b.txt");
}

TEST_F (LhaTest, DamagedMemberFailsToExtract)
{
	std::string data = read_file (tmp / "sample.lzh");
	// Changes one letter of the stored data. The header is untouched, so the listing succeeds and
	// only the checksum test at extraction can notice.
	data[data.find ("first member")] = 'F';
	write_file (tmp / "damaged.lzh", data);
	g_autoptr (OmArchive) archive = backend (tmp / "damaged.lzh", OM_TYPE_COMMAND_LHA, "application/x-lha");
	ASSERT_NO_ERROR (list (archive));
	g_autoptr (GError) error = extract (archive, { "a.txt" }, tmp / "out", {});
	EXPECT_NE (error, nullptr);
	EXPECT_FALSE (om_test::exists (tmp / "out/a.txt"));
}

/* The lha installed here only reads: it must not be offered for writing,
 * although one that writes would be. */
TEST_F (LhaTest, WritesOnlyWithAnLhaThatWrites)
{
	g_autoptr (OmArchive) archive = backend (tmp / "sample.lzh", OM_TYPE_COMMAND_LHA, "application/x-lha");
	auto get_capabilities = OM_ARCHIVE_GET_CLASS (archive)->get_capabilities;
	// With FALSE the installed program does not count: writing is offered as something that lha
	// can do in general.
	EXPECT_TRUE (get_capabilities (archive, "application/x-lha", FALSE) & OM_ARCHIVE_CAN_WRITE);

	g_autofree char *lha = g_find_program_in_path ("lha");
	// lha is often a link to another program, so the link is followed to see which one really
	// runs.
	g_autofree char *real_lha = realpath (lha, nullptr);
	if (g_str_has_prefix (_g_path_get_basename (real_lha), "lhasa")) {
		EXPECT_EQ (get_capabilities (archive, "application/x-lha", TRUE), OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_STORE_MANY_FILES);
	}

	// Any lha that does not turn out to be the reading one counts as a writer. Where a reader is
	// installed, the answer has to change here, so it must not be remembered from the earlier
	// call.
	FakeScript writer (tmp, "lha", "exit 0\n");
	EXPECT_TRUE (get_capabilities (archive, "application/x-lha", TRUE) & OM_ARCHIVE_CAN_WRITE);
}

/* Adding and deleting through an lha that writes: the command lines. */
TEST_F (LhaTest, AddAndDeleteCommands)
{
	// Looked up before the recorder takes the name, so that the recorder can hand the listing on
	// to the real program.
	g_autofree char *real_lha = g_find_program_in_path ("lha");
	// Logs the folder and arguments of each run. Only "lq", the listing, reaches the real lha;
	// adding and deleting do nothing and succeed, so a program that cannot write is enough for
	// this test.
	FakeScript recorder (tmp, "lha",
			     "echo \"$PWD|$*\" >> '" + tmp / "lha.log" + "'\n"
			     "case \"$1\" in lq) exec '" + real_lha + "' \"$@\";; esac\n");
	g_autoptr (OmArchive) archive = backend (tmp / "sample.lzh", OM_TYPE_COMMAND_LHA, "application/x-lha");
	ASSERT_NO_ERROR (list (archive));
	write_file (tmp / "more/new.txt", "new\n");
	ASSERT_NO_ERROR (add (archive, { "new.txt" }, tmp / "more"));
	ASSERT_NO_ERROR (remove_entries (archive, { "a.txt" }));

	/* One line per run, "folder|arguments", in the order of the runs. */
	const auto lines = split_lines (read_file (tmp / "lha.log"));
	// One run each for listing, adding and deleting: neither change lists the archive again on its
	// own.
	ASSERT_EQ (lines.size (), 3u);
	g_autofree char *current_dir = g_get_current_dir ();
	EXPECT_EQ (lines[0], std::string (current_dir) + "|lq " + tmp / "sample.lzh");
	// The add runs in the folder of the source files, so that the stored name is relative. For the
	// archive only the end of the path is compared, as the command need not be given the original
	// location.
	EXPECT_TRUE (g_str_has_prefix (lines[1].c_str (), (tmp / "more|a ").c_str ())) << lines[1];
	EXPECT_TRUE (g_str_has_suffix (lines[1].c_str (), "/sample.lzh new.txt")) << lines[1];
	EXPECT_NE (lines[2].find ("|d "), std::string::npos) << lines[2];
	EXPECT_TRUE (g_str_has_suffix (lines[2].c_str (), "/sample.lzh a.txt")) << lines[2];
}

/* ace: unace only extracts, and nothing here writes ace archives. */
TEST_F (ListingTest, AceDamagedArchiveFails)
{
	SKIP_UNLESS_PROGRAM ("unace");
	write_file (tmp / "junk.ace", "this is not an ace archive\n");
	g_autoptr (OmArchive) archive = backend (tmp / "junk.ace", OM_TYPE_COMMAND_ACE, "application/x-ace");
	g_autoptr (GError) error = list (archive);
	EXPECT_NE (error, nullptr);
	// A failed listing must not leave half-read entries behind.
	EXPECT_EQ (archive->files->len, 0u);
}

} // namespace

