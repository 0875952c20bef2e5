/* The zip backend against the real zip and unzip, and its listing parser
 * against captured unzip output. */
#include "om-command-zip.h"

#include <sys/stat.h>
#include <algorithm>
#include <ctime>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include "test-support.h"
#include "zip-test-support.h"

using om_test::list_tree;
using om_test::read_file;
using om_test::set_mtime;
using om_test::run_ok;
using om_test::write_file;

namespace {

// Tests the zip backend in two ways: a fake unzip prints chosen listings to exercise the parser,
// and the real programs work on archives made below tmp. An existing archive is listed before it
// is extracted, changed or tested. Results are checked from outside the backend, by the tree on
// disk, by zip_names or by a separate unzip run. A second fixture covers passwords, both through
// the archive object and by calling the backend's class slots directly.
class CommandZipTest : public ZipBackendTest {};

/* The listing parser, on captured "unzip -ZTs" output. */

struct ListedEntry {
	// Written as in the listing, with the final slash of a folder and without a leading one.
	std::string path;
	goffset     size;
	bool        dir;
	bool        encrypted;
};

// An upper-case first letter in the field after the size marks an encrypted entry, as in "TX" and
// "BX"; "tx", "bx" and "b-" are open. The last entry has "?" where the others show the file type,
// so only the final slash of its name tells that it is a folder.
constexpr const char kListingFixture[] =
	"Archive:  fixture.zip\n"
	"Zip file size: 1234 bytes, number of entries: 8\n"
	"-rw-r--r--  3.0 unx       12 tx defN 20240102.030405 plain.txt\n"
	"-rw-r--r--  3.0 unx      345 TX defN 20240102.030405 locked.txt\n"
	"-rw-r--r--  3.0 unx        7 BX stor 20240102.030405 locked.bin\n"
	"-rw-r--r--  3.0 unx        7 bx stor 20240102.030405 open.bin\n"
	"drwxr-xr-x  3.0 unx        0 bx stor 20240102.030405 docs/\n"
	"-rw-r--r--  3.0 unx       99 tx defN 20240102.030405 docs/my  file with blanks.txt\n"
	"lrwxrwxrwx  3.0 unx        9 bx stor 20240102.030405 docs/link\n"
	"?rw-------  2.0 unx        3 b- stor 20240102.030405 made elsewhere/\n"
	"8 files, 473 bytes uncompressed, 400 bytes compressed:  15.4%\n";

TEST_F (CommandZipTest, ListingParserReadsCapturedOutput)
{
	FakeProgram fake (tmp, "unzip", kListingFixture);
	// An empty file is enough, as the listing comes from the fake.
	write_file (tmp / "fixture.zip", "");
	g_autoptr (OmArchive) archive = new_backend (tmp / "fixture.zip");
	ASSERT_NO_ERROR (list (archive));

	// "made elsewhere/" is a folder and still keeps its size of 3. The link is expected as an
	// ordinary entry of 9 bytes, not as a folder.
	const std::vector<ListedEntry> expected = {
		{ "docs/", 0, true, false },
		{ "docs/link", 9, false, false },
		{ "docs/my  file with blanks.txt", 99, false, false },
		{ "locked.bin", 7, false, true },
		{ "locked.txt", 345, false, true },
		{ "made elsewhere/", 3, true, false },
		{ "open.bin", 7, false, false },
		{ "plain.txt", 12, false, false },
	};
	// The lookups below would not notice an extra entry; the count does.
	ASSERT_EQ (archive->files->len, expected.size ());

	struct tm tm = {};
	// struct tm counts years from 1900 and months from 0, so 20240102.030405 becomes 124, 0, 2, 3,
	// 4, 5.
	tm.tm_year = 2024 - 1900;
	tm.tm_mon = 0;
	tm.tm_mday = 2;
	tm.tm_hour = 3;
	tm.tm_min = 4;
	tm.tm_sec = 5;
	// The listing gives local time without a zone; -1 lets mktime work out whether summer time
	// applies on that date.
	tm.tm_isdst = -1;
	const time_t modified = mktime (&tm);

	for (const auto &entry : expected) {
		// The table is keyed by the path as listed, "docs/" with its slash, while full_path has a
		// "/" put in front.
		auto fdata = static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, entry.path.c_str ()));
		ASSERT_NE (fdata, nullptr) << entry.path;
		EXPECT_EQ (fdata->size, entry.size) << entry.path;
		EXPECT_EQ (fdata->dir != FALSE, entry.dir) << entry.path;
		EXPECT_EQ (fdata->encrypted != FALSE, entry.encrypted) << entry.path;
		EXPECT_EQ (fdata->modified, modified) << entry.path;
		EXPECT_EQ (std::string (fdata->full_path), "/" + entry.path) << entry.path;
	}
	// Needs no null check: the loop has already asserted that both this entry and "docs/" exist.
	auto blanks = static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, "docs/my  file with blanks.txt"));
	// Both blanks between "my" and "file" must survive, so the name cannot be rebuilt from fields
	// split at blanks.
	EXPECT_STREQ (blanks->name, "my  file with blanks.txt");
	auto docs = static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, "docs/"));
	// The name of a folder loses the final slash that its key and full_path keep.
	EXPECT_STREQ (docs->name, "docs");
}

/* Odd lines: none crashes the parser, none loses a character of a name. */
TEST_F (CommandZipTest, OddListingLines)
{
	// Ends with the single blank that separates the time from the name; whatever is appended,
	// blanks included, is the name.
	const std::string entry = "-rw-r--r--  3.0 unx       12 tx defN 20240102.030405 ";
	// Long enough to show a line buffer of fixed size cutting the name.
	const std::string long_name (100000, 'n');
	struct Case {
		const char *what;
		std::string line;
		std::vector<std::string> entries;
	};
	// "no name" drops the separating blank, so the line ends after the time and gives no entry.
	// One blank more and the name is " ". A short time or an unreadable size does not cost the
	// entry, but a line with too few fields does.
	const Case cases[] = {
		{ "empty", "", {} },
		{ "blanks only", "      ", {} },
		{ "no name", entry.substr (0, entry.size () - 1), {} },
		{ "a blank for a name", entry + " ", { " " } },
		{ "blanks at both ends", entry + "  two  ", { "  two  " } },
		{ "an arrow", entry + "a -> b", { "a -> b" } },
		{ "not text", entry + "caf\xe9\xff", { "caf\xe9\xff" } },
		{ "very long", entry + long_name, { long_name } },
		{ "missing fields", "-rw-r--r--  3.0 unx 12", {} },
		{ "a short time", "-rw-r--r--  3.0 unx 12 tx defN 2024 x", { "x" } },
		{ "no size", "-rw-r--r--  3.0 unx ? tx defN 20240102.030405 q", { "q" } },
	};
	write_file (tmp / "odd.zip", "");
	for (const auto &c : cases) {
		SCOPED_TRACE (c.what);
		FakeScript unzip (tmp, "unzip", FakeScript::printing (tmp, c.line + "\n"));
		g_autoptr (OmArchive) archive = new_backend (tmp / "odd.zip");
		// Even a line that yields nothing must leave the listing a success.
		ASSERT_NO_ERROR (list (archive));
		EXPECT_EQ (entries (archive), c.entries);
	}
}

TEST_F (CommandZipTest, EmptyZipfileEndsTheListing)
{
	// The last line is a well-formed entry placed after "Empty zipfile."; it must be ignored, so
	// the count stays 0.
	FakeProgram fake (tmp, "unzip",
			  "Archive:  empty.zip\n"
			  "Zip file size: 22 bytes, number of entries: 0\n"
			  "Empty zipfile.\n"
			  "-rw-r--r--  3.0 unx       12 tx defN 20240102.030405 not-an-entry.txt\n");
	write_file (tmp / "empty.zip", "");
	g_autoptr (OmArchive) archive = new_backend (tmp / "empty.zip");
	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (archive->files->len, 0u);
}

/* The real programs */

TEST_F (CommandZipTest, ListsARealArchive)
{
	make_sample_zip ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.zip");
	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (entries (archive), sample_entries ());
	auto fdata = static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, "docs/notes with blanks.txt"));
	ASSERT_NE (fdata, nullptr);
	// Six bytes: "notes" and a newline.
	EXPECT_EQ (fdata->size, 6);
	EXPECT_FALSE (fdata->encrypted);
}

TEST_F (CommandZipTest, EmptyRealArchiveListsNothing)
{
	/* The end-of-central-directory record alone. */
	write_file (tmp / "empty.zip", std::string ("PK\x05\x06", 4) + std::string (18, '\0'));
	// Four signature bytes and eighteen zero bytes make 22, the smallest zip there can be. Here
	// the real unzip reports the empty archive, not a fake.
	g_autoptr (OmArchive) archive = new_backend (tmp / "empty.zip");
	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (archive->files->len, 0u);
}

/* A zip cut before its central directory: unzip's reason is the error, in
 * the listing and in the test. */
TEST_F (CommandZipTest, CutArchiveSaysItsCentralDirectoryIsMissing)
{
	make_sample_zip ();
	const std::string bytes = read_file (tmp / "sample.zip");
	// The central directory stands at the end of a zip, so the first half has lost it.
	write_file (tmp / "sample.zip", bytes.substr (0, bytes.size () / 2));
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.zip");
	g_autoptr (GError) listed = list (archive);
	ASSERT_NE (listed, nullptr) << "a cut archive was listed";
	EXPECT_STREQ (listed->message, "End-of-central-directory signature not found.");
	// The test runs on the same object after the failed listing and must find the reason for
	// itself.
	g_autoptr (GError) tested = test (archive);
	ASSERT_NE (tested, nullptr) << "a cut archive passed the test";
	EXPECT_STREQ (tested->message, "End-of-central-directory signature not found.");
}

TEST_F (CommandZipTest, MissingProgramIsAnError)
{
	make_sample_zip ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.zip");
	om_test::make_dirs (tmp / "no-programs");
	// PATH is narrowed only now, because making the sample needs the real programs.
	ScopedPath path (tmp / "no-programs");
	g_autoptr (GError) error = list (archive);
	EXPECT_NE (error, nullptr) << "a listing without unzip reported success";
}

TEST_F (CommandZipTest, ExtractsEverything)
{
	make_sample_zip ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.zip");
	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (extract (archive, {}, tmp / "out", {}));
	// The sample holds the whole of src, so the two trees must be equal, empty folders and links
	// included if there are any.
	EXPECT_EQ (list_tree (tmp / "out"), list_tree (tmp / "src"));
}

/* Names with the characters unzip and zip read as wildcards: the unescaped
 * pattern "a[1]*.txt" would also match "a1x.txt". */
TEST_F (CommandZipTest, ExtractsSelectedNamesLiterally)
{
	make_sample_zip ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.zip");
	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (extract (archive, { "a[1]*.txt", "b!^-\\x?.txt", "docs/notes with blanks.txt" }, tmp / "out", {}));
	// "docs/" is there because the third name needs its parent folder. "a1x.txt" must be missing.
	EXPECT_EQ (list_tree (tmp / "out"),
		   (std::vector<std::string> { "a[1]*.txt", "b!^-\\x?.txt", "docs/", "docs/notes with blanks.txt" }));
}

TEST_F (CommandZipTest, ExtractsWithJunkPaths)
{
	make_sample_zip ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.zip");
	ASSERT_NO_ERROR (list (archive));
	ExtractOptions options;
	options.junk_paths = true;
	// "docs/sub/deep.txt" must land as "deep.txt", with no folder made for it.
	ASSERT_NO_ERROR (extract (archive, { "docs/sub/deep.txt", "a1x.txt" }, tmp / "out", options));
	EXPECT_EQ (list_tree (tmp / "out"), (std::vector<std::string> { "a1x.txt", "deep.txt" }));
}

TEST_F (CommandZipTest, OverwriteAndSkipOlderDecideOverExistingFiles)
{
	make_sample_zip ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.zip");
	ASSERT_NO_ERROR (list (archive));
	// The last argument is the archived content of a1x.txt, by which the shared helper can tell
	// the archive's file from one already on disk.
	expect_overwrite_rules (archive, "a1x.txt", "a1x\n");
}

/* A self-extracting archive: unzip warns about the bytes before the zip
 * data and exits with 1, which must not stop the extraction half-way. */
TEST_F (CommandZipTest, ExtractsDespiteWarnings)
{
	make_sample_zip ();
	// The 4096 bytes in front make the offsets stored in the zip too small by that amount, which
	// is what unzip warns about.
	write_file (tmp / "sfx.exe", std::string (4096, 'M') + read_file (tmp / "sample.zip"));
	g_autoptr (OmArchive) archive = new_backend (tmp / "sfx.exe", "application/x-ms-dos-executable");
	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (entries (archive), sample_entries ());
	ASSERT_NO_ERROR (extract (archive, {}, tmp / "out", {}));
	EXPECT_EQ (list_tree (tmp / "out"), list_tree (tmp / "src"));
}

/* A member "a" that is a link out of the destination, alone or followed by
 * "a/x": nothing may be written outside, no link leading out is left
 * behind, and the extraction is not reported as done. */
TEST_F (CommandZipTest, HostileLinksNeverLeadOutOfTheDestination)
{
	om_test::make_dirs (tmp / "outside");
	// Seen from dest/inner, ".." is dest and "../../outside" is the outside folder; the third
	// names that folder by its absolute path.
	const std::string targets[] = { "..", "../../outside", tmp / "outside" };
	for (const auto &target : targets) {
		for (const bool member_below : { true, false }) {
			SCOPED_TRACE ("link target " + target + (member_below ? ", then a/x" : ", alone"));
			const std::string crafted = tmp / "crafted";
			const std::string zip_path = tmp / "evil.zip";
			// zip adds to an archive that exists, so the one from the previous round has to go
			// first.
			g_remove (zip_path.c_str ());
			run_ok ({ "rm", "-rf", crafted });
			om_test::make_dirs (crafted);
			ASSERT_EQ (symlink (target.c_str (), (crafted + "/a").c_str ()), 0);
			// -y stores the link itself; without it zip would follow the link.
			run_ok ({ "zip", "-q", "-y", zip_path, "a" }, crafted);
			// The name "a" has to be free before it can become a real folder holding x. The link
			// is already in the archive, and later zip runs add to it, so the archive ends up with
			// both "a" as a link and "a/x".
			g_remove ((crafted + "/a").c_str ());
			write_file (crafted + "/a/x", "evil\n");
			write_file (crafted + "/b", "fine\n");
			// A harmless member, so that even the link alone comes with a file that could be
			// extracted.
			run_ok ({ "zip", "-q", zip_path, "b" }, crafted);
			if (member_below)
				run_ok ({ "zip", "-q", zip_path, "a/x" }, crafted);

			const std::string dest = tmp / "dest/inner";
			run_ok ({ "rm", "-rf", tmp / "dest" });
			om_test::make_dirs (dest);

			g_autoptr (OmArchive) archive = new_backend (zip_path);
			ASSERT_NO_ERROR (list (archive));
			g_autoptr (GError) error = extract (archive, {}, dest, {});
			EXPECT_NE (error, nullptr) << "a hostile archive was reported as extracted";

			EXPECT_EQ (list_tree (tmp / "outside"), std::vector<std::string> {});
			// With the target "..", writing a/x through the link would put the file here, one
			// level above the destination.
			EXPECT_FALSE (om_test::exists (tmp / "dest/x"));
			// list_tree shows a link as "name -> target", so an arrow means that a link was left
			// behind.
			for (const auto &item : list_tree (tmp / "dest"))
				EXPECT_EQ (item.find (" -> "), std::string::npos) << item << " was left in the destination";
		}
	}
}

TEST_F (CommandZipTest, AddsToANewArchiveMoreThanTenNames)
{
	std::vector<std::string> names;
	for (int i = 0; i < 12; i++) {
		// Twelve names, file-0.txt to file-11.txt, all in one add call.
		names.push_back ("file-" + std::to_string (i) + ".txt");
		write_file (tmp / ("many/" + names.back ()), "content " + std::to_string (i) + "\n");
	}
	g_autoptr (OmArchive) archive = new_backend (tmp / "new.zip");
	// No listing comes first, because new.zip does not exist until this call makes it.
	ASSERT_NO_ERROR (add (archive, names, tmp / "many"));

	// Sorted as text, file-10.txt comes before file-2.txt, so the order in which the names were
	// made does not serve for the comparison.
	std::sort (names.begin (), names.end ());
	EXPECT_EQ (zip_names (tmp / "new.zip"), names);
	run_ok ({ "unzip", "-q", "-d", tmp / "check", tmp / "new.zip" });
	EXPECT_EQ (read_file (tmp / "check/file-11.txt"), "content 11\n");
}

TEST_F (CommandZipTest, AddsAndUpdatesAnExistingArchive)
{
	make_sample_zip ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.zip");
	ASSERT_NO_ERROR (list (archive));

	/* Into a folder of the archive, from an unrelated folder. */
	write_file (tmp / "more/extra [x].txt", "extra\n");
	AddOptions into_folder;
	// The path starts at the root of the archive. The entry becomes "docs/new/extra [x].txt", and
	// no separate entry for the folder is expected.
	into_folder.dest_dir = "/docs/new";
	ASSERT_NO_ERROR (add (archive, { "extra [x].txt" }, tmp / "more", into_folder));
	// Reads the archive again so that entries and files_hash reflect the addition.
	ASSERT_NO_ERROR (list (archive));
	auto expected = sample_entries ();
	expected.push_back ("docs/new/extra [x].txt");
	std::sort (expected.begin (), expected.end ());
	EXPECT_EQ (entries (archive), expected);

	/* Update: only the newer file replaces its entry. */
	const time_t archived = static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, "plain.txt"))->modified;
	write_file (tmp / "src/plain.txt", "changed\n");
	// The time is set after the write, which would otherwise reset it. An hour either way is far
	// more than the two-second steps of zip times.
	set_mtime (tmp / "src/plain.txt", archived + 3600);
	write_file (tmp / "src/a1x.txt", "older\n");
	set_mtime (tmp / "src/a1x.txt", archived - 3600);
	AddOptions options;
	options.update = true;
	ASSERT_NO_ERROR (add (archive, { "plain.txt", "a1x.txt" }, tmp / "src", options));
	run_ok ({ "unzip", "-q", "-d", tmp / "check", tmp / "sample.zip" });
	EXPECT_EQ (read_file (tmp / "check/plain.txt"), "changed\n");
	// The file on disk now says "older", but its time is before the archived one, so the entry
	// must keep its first content.
	EXPECT_EQ (read_file (tmp / "check/a1x.txt"), "a1x\n");
}

TEST_F (CommandZipTest, DeletesNamesLiterally)
{
	make_sample_zip ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.zip");
	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (remove_entries (archive, { "a[1]*.txt", "b!^-\\x?.txt" }));

	auto expected = sample_entries ();
	// "a1x.txt" stays in the expected names; deleting by pattern would remove it too and show up
	// here.
	std::erase (expected, "a[1]*.txt");
	std::erase (expected, "b!^-\\x?.txt");
	EXPECT_EQ (zip_names (tmp / "sample.zip"), expected);
}

TEST_F (CommandZipTest, RenamesAFile)
{
	make_sample_zip ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.zip");
	ASSERT_NO_ERROR (list (archive));

	// names and waiter are in use until the operation ends, so both must live until finish has
	// returned.
	Names names ({ "docs/notes with blanks.txt" });
	om_test::AsyncWaiter waiter;
	// The old and new names are relative to the folder "/docs/", while the selected entry is given
	// by its full path in the archive.
	om_archive_rename (archive, names.get (), "notes with blanks.txt", "renamed.txt", "/docs/", FALSE, FALSE, nullptr,
			   nullptr, om_test::AsyncWaiter::callback, &waiter);
	ASSERT_NO_ERROR (finish (archive, waiter));

	auto expected = sample_entries ();
	std::replace (expected.begin (), expected.end (), std::string ("docs/notes with blanks.txt"), std::string ("docs/renamed.txt"));
	// The new name sorts elsewhere than the old one did, so the replaced list has to be put in
	// order again.
	std::sort (expected.begin (), expected.end ());
	EXPECT_EQ (zip_names (tmp / "sample.zip"), expected);
	run_ok ({ "unzip", "-q", "-d", tmp / "check", tmp / "sample.zip" });
	EXPECT_EQ (read_file (tmp / "check/docs/renamed.txt"), "notes\n");
}

TEST_F (CommandZipTest, TestsIntegrity)
{
	// The numbers run 0, 919, 838 and so on, repeating only after 1000 lines. That leaves enough
	// compressed data for the middle of the file to fall inside it, away from the headers.
	std::string text;
	for (int i = 0; i < 2000; i++)
		text += "line " + std::to_string (i * 7919 % 1000) + "\n";
	write_file (tmp / "src/big.txt", text);
	run_ok ({ "zip", "-q", tmp / "big.zip", "big.txt" }, tmp / "src");
	g_autoptr (OmArchive) archive = new_backend (tmp / "big.zip");
	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (test (archive));

	/* A byte in the middle of the compressed data. */
	std::string bytes = read_file (tmp / "big.zip");
	// XOR with a value other than zero is sure to change the byte, whatever it was.
	bytes[bytes.size () / 2] ^= 0x55;
	write_file (tmp / "big.zip", bytes);
	// The same object tests the changed file without a new listing, so the answer has to come from
	// the file and not from an earlier result.
	g_autoptr (GError) error = test (archive);
	EXPECT_NE (error, nullptr) << "a damaged archive passed the test";
}

/* Passwords */

/* Encrypted zip work goes to the library engine, which takes the password
 * in-process: zip and unzip could take it only on their command line (or
 * from a terminal), where other users read it. */
class CommandZipPasswordTest : public ZipBackendTest {
protected:
	static constexpr const char *kPassword = "s3cret-Pw";

	void SetUp () override
	{
		// locked.zip does not exist yet; the add below creates it with two encrypted entries.
		make_source_tree ();
		g_autoptr (OmArchive) archive = new_backend (tmp / "locked.zip");
		AddOptions options;
		options.password = kPassword;
		testing::internal::CaptureStdout ();
		testing::internal::CaptureStderr ();
		g_autoptr (GError) error = add (archive, { "plain.txt", "docs/sub/deep.txt" }, tmp / "src", options);
		// Both captures end before anything is asserted, so a failure message is printed normally
		// and no capture is left open.
		const std::string output = testing::internal::GetCapturedStdout () + testing::internal::GetCapturedStderr ();
		ASSERT_NO_ERROR (error);
		EXPECT_EQ (output.find (kPassword), std::string::npos) << "the password was shown:\n" << output;
	}

	/* The backend's own slots, without the archive object that hands
	 * encrypted work to another engine. */
	static GError *extract_with_backend (OmArchive *archive, const std::string &destination, const char *password)
	{
		g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
		om_test::AsyncWaiter waiter;
		// The null file list stands for the whole archive. waiter is a local that the callback
		// writes to, so finish has to run before the function returns.
		OM_ARCHIVE_GET_CLASS (archive)->extract_files (archive, nullptr, folder, nullptr, FALSE, FALSE, FALSE, password,
							       nullptr, om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	static GError *test_with_backend (OmArchive *archive, const char *password)
	{
		om_test::AsyncWaiter waiter;
		OM_ARCHIVE_GET_CLASS (archive)->test_integrity (archive, password, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	static GError *add_with_backend (OmArchive *archive, const std::string &base_dir, const char *name, const char *password)
	{
		g_autoptr (GFile) base = g_file_new_for_path (base_dir.c_str ());
		GList *files = g_list_prepend (nullptr, g_file_get_child (base, name));
		om_test::AsyncWaiter waiter;
		OM_ARCHIVE_GET_CLASS (archive)->add_files (archive, files, base, nullptr, FALSE, FALSE, password, FALSE,
							   OM_COMPRESSION_NORMAL, 0, nullptr, om_test::AsyncWaiter::callback, &waiter);
		// The list is freed once the call returns and before finish waits, so the slot must itself
		// hold on to whatever it needs later.
		g_list_free_full (files, g_object_unref);
		return finish (archive, waiter);
	}
};

TEST_F (CommandZipPasswordTest, EntriesAreEncrypted)
{
	// 7z names the cipher of each entry, which tells AES from the older zip encryption that the
	// listing flag would also accept.
	EXPECT_NE (run_ok ({ "7z", "l", "-slt", tmp / "locked.zip" }).find ("Method = AES-256"), std::string::npos);
	g_autoptr (OmArchive) archive = new_backend (tmp / "locked.zip");
	// Works without a password, since zip encryption covers the data and leaves the names
	// readable.
	ASSERT_NO_ERROR (list (archive));
	auto fdata = static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, "plain.txt"));
	ASSERT_NE (fdata, nullptr);
	EXPECT_TRUE (fdata->encrypted);
	EXPECT_FALSE (om_archive_is_capable_of (archive, OM_ARCHIVE_CAN_ENCRYPT))
		<< "the zip programs would need the password on their command line";
}

TEST_F (CommandZipPasswordTest, MissingOrWrongPasswordAsksForOne)
{
	g_autoptr (OmArchive) archive = new_backend (tmp / "locked.zip");
	ASSERT_NO_ERROR (list (archive));
	for (const char *password : { (const char *) nullptr, "wrong" }) {
		SCOPED_TRACE (password != nullptr ? password : "no password");
		// A folder for each round, so that files from one cannot be mistaken for files of the
		// other.
		const std::string dest = tmp / (password != nullptr ? "out-wrong" : "out-none");
		ExtractOptions options;
		options.password = password;
		g_autoptr (GError) error = extract (archive, {}, dest, options);
		ASSERT_NE (error, nullptr);
		EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << error->message;
		// Asking for a password is not enough: no file may be there, not even an empty one.
		EXPECT_EQ (list_tree (dest), std::vector<std::string> {}) << "files landed without the password";

		g_autoptr (GError) test_error = test (archive, password);
		ASSERT_NE (test_error, nullptr);
		EXPECT_TRUE (g_error_matches (test_error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << test_error->message;
	}
}

/* One member with the password and one with another. */
TEST_F (CommandZipPasswordTest, PartlyWrongPasswordAsksForOne)
{
	write_file (tmp / "other/open.txt", "open\n");
	// zip adds to the archive made in SetUp, so two members open with kPassword and open.txt only
	// with "another".
	run_ok ({ "zip", "-q", "-P", "another", tmp / "locked.zip", "open.txt" }, tmp / "other");
	g_autoptr (OmArchive) archive = new_backend (tmp / "locked.zip");
	ASSERT_NO_ERROR (list (archive));
	ExtractOptions options;
	options.password = kPassword;
	// The password opens some of the members, and the result must still be a request for a
	// password, not a success.
	g_autoptr (GError) error = extract (archive, {}, tmp / "out", options);
	ASSERT_NE (error, nullptr);
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << error->message;
}

TEST_F (CommandZipPasswordTest, RightPasswordExtractsWithoutZipPrograms)
{
	g_autoptr (OmArchive) archive = new_backend (tmp / "locked.zip");
	ASSERT_NO_ERROR (list (archive));
	// Starts after the listing, which runs unzip and would put it in the text.
	PrintCapture echo;
	ExtractOptions options;
	options.password = kPassword;
	ASSERT_NO_ERROR (extract (archive, {}, tmp / "out", options));
	EXPECT_EQ (read_file (tmp / "out/plain.txt"), "plain\n");
	EXPECT_EQ (read_file (tmp / "out/docs/sub/deep.txt"), "deep\n");
	ASSERT_NO_ERROR (test (archive, kPassword));
	// The tab and the blank pick out the program as a word of an echoed command; the "zip" in a
	// path such as locked.zip does not match.
	for (const char *program : { "\tzip ", "\tunzip " })
		EXPECT_EQ (echo.text ().find (program), std::string::npos) << "ran:\n" << echo.text ();
}

/* The backend itself, given a password, refuses every operation before a
 * program runs. */
TEST_F (CommandZipPasswordTest, BackendRefusesPasswordsBeforeAnythingRuns)
{
	g_autoptr (OmArchive) archive = new_backend (tmp / "locked.zip");
	ASSERT_NO_ERROR (list (archive));
	// The whole archive is kept, so that even a change that leaves it readable is noticed.
	const std::string before = read_file (tmp / "locked.zip");
	PrintCapture echo;

	// Only looks at the error; the g_autoptr at each call keeps ownership.
	auto expect_refused = [] (GError *error, const char *operation) {
		ASSERT_NE (error, nullptr) << operation;
		// Looks for the reason in the message, so that a failure from some other cause does not
		// count as a refusal.
		EXPECT_NE (std::string (error->message).find ("other users"), std::string::npos) << operation << ": " << error->message;
	};
	g_autoptr (GError) extract_error = extract_with_backend (archive, tmp / "out", kPassword);
	expect_refused (extract_error, "extract");
	g_autoptr (GError) test_error = test_with_backend (archive, kPassword);
	expect_refused (test_error, "test");
	g_autoptr (GError) add_error = add_with_backend (archive, tmp / "src", "a1x.txt", kPassword);
	expect_refused (add_error, "add");

	EXPECT_EQ (list_tree (tmp / "out"), std::vector<std::string> {});
	// Compared inside EXPECT_TRUE so that a failure does not print the binary content of both
	// archives.
	EXPECT_TRUE (read_file (tmp / "locked.zip") == before) << "the archive changed";
	for (const char *program : { "\tzip ", "\tunzip " })
		EXPECT_EQ (echo.text ().find (program), std::string::npos) << "ran:\n" << echo.text ();
}

} // namespace
