/* The read-only backends for cpio, rpm, Debian packages, ISO and SquashFS
 * images and lrzip, against the real programs on archives made at test
 * time; the cpio listing parser also on lines the tools cannot be made to
 * print here. */
#include "om-command-cpio.h"
#include "om-command-dpkg.h"
#include "om-command-iso.h"
#include "om-command-lrzip.h"
#include "om-command-rpm.h"
#include "om-command-unsquashfs.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include "listing-utils.h"
#include "package-writer.h"
#include "backend-test-support.h"

using om_test::CpioEntry;
using om_test::list_tree;
using om_test::make_dirs;
using om_test::read_file;
using om_test::run_ok;
using om_test::write_file;

namespace {

// Shared ground for the fixtures below. A test builds an archive in tmp, opens it with new_backend
// and calls list, which fills archive->files; entries and stored_path read that array, so they
// mean nothing before a listing. The extracted tree is then read back from the disk and compared.
class ListingBackendTest : public BackendTest {
protected:
	// Puts the type first and hands the arguments on in the base class's order. The callers hold
	// the result in a g_autoptr, so the archive is released at the end of their scope.
	static OmArchive *new_backend (GType type, const std::string &path, const char *mime_type)
	{
		return BackendTest::new_backend (path, mime_type, type);
	}

	/* "full path size", "... -> target" for links, sorted. */
	static std::vector<std::string> entries (OmArchive *archive)
	{
		// Sorting compares the finished lines byte by byte, so expected lists must stand in that
		// order: capitals come before small letters ("/My Dir/ 0" before "/a.txt 6") and a folder
		// comes before what it holds.
		std::vector<std::string> result;
		for (guint i = 0; i < archive->files->len; i++) {
			auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
			std::string line = std::string (fdata->full_path) + " " + std::to_string (fdata->size);
			if (fdata->link != nullptr)
				line += std::string (" -> ") + fdata->link;
			result.push_back (line);
		}
		std::sort (result.begin (), result.end ());
		return result;
	}

	/* The stored paths, to name entries for extraction. */
	static std::string stored_path (OmArchive *archive, const std::string &full_path)
	{
		// A linear search for the exact path, in which folders end in a slash. A missing entry
		// marks the test as failed but still returns the path asked for, so the caller carries on.
		for (guint i = 0; i < archive->files->len; i++) {
			auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
			if (full_path == fdata->full_path)
				return fdata->original_path;
		}
		ADD_FAILURE () << "no entry " << full_path;
		return full_path;
	}

	/* A small tree: blanks in names, a folder inside a folder, a link. */
	std::string make_tree (const std::string &name = "tree")
	{
		// The sizes expected by the tests come from here: "alpha\n" is 6 bytes, "hello there\n" is
		// 12, and the link's target is 29 characters long. The target is relative, so it also
		// resolves inside an extracted copy.
		const std::string root = tmp / name;
		make_dirs (root + "/My Dir/sub");
		write_file (root + "/a.txt", "alpha\n");
		write_file (root + "/My Dir/sub/long file name.txt", "hello there\n");
		g_assert (symlink ("My Dir/sub/long file name.txt", (root + "/lnk").c_str ()) == 0);
		return root;
	}

	// What list_tree gives for a full extraction of make_tree: folders end in a slash and links
	// show their target. The order is not bytewise, so both sides go through sorted before they
	// are compared.
	const std::vector<std::string> tree_listing = {
		"a.txt", "lnk -> My Dir/sub/long file name.txt", "My Dir/", "My Dir/sub/", "My Dir/sub/long file name.txt",
	};

	// Works on its own copy, so constant lists such as tree_listing can be passed in.
	static std::vector<std::string> sorted (std::vector<std::string> items)
	{
		std::sort (items.begin (), items.end ());
		return items;
	}

	/* A failure of the program, with its message in the output the window shows. */
	static void expect_program_error (OmArchive *archive, const GError *error, const std::string &message)
	{
		// A fatal assertion leaves only this helper; the calling test goes on after it.
		ASSERT_NE (error, nullptr);
		std::string output;
		// The message is looked for in the program's output lines rather than in the GError, so
		// this covers the output that the backend keeps after a failed command. The whole output
		// is printed if the text is absent.
		for (GList *scan = om_command_get_last_output (OM_COMMAND (archive)); scan; scan = scan->next)
			output += std::string (static_cast<const char *> (scan->data)) + "\n";
		EXPECT_NE (output.find (message), std::string::npos) << output;
	}

	/* Everything but the destination stays as it was. */
	void expect_only_in_temp (const std::vector<std::string> &top_items)
	{
		// Looks at the top level of tmp only, hidden names included. A file written through
		// "../escape.txt" from tmp/dest would land here as "escape.txt" and make the lists differ.
		// Callers must name everything they created themselves, the archive included.
		std::vector<std::string> top;
		g_autoptr (GDir) dir = g_dir_open (tmp.path ().c_str (), 0, nullptr);
		const char *name;
		while ((name = g_dir_read_name (dir)) != nullptr)
			top.emplace_back (name);
		EXPECT_EQ (sorted (top), sorted (top_items));
	}
};

/* cpio */

class CpioTest : public ListingBackendTest {
protected:
	std::string make_cpio (const std::string &root)
	{
		// The archive lies beside root, not in it, so find does not pick it up. -mindepth 1 leaves
		// out the root folder itself, and sorting in the C locale puts each folder before its
		// contents, since a folder's path is a prefix of theirs.
		const std::string archive = tmp / "archive.cpio";
		run_ok ({ "sh", "-c", "find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet > " + archive }, root);
		return archive;
	}
};

TEST_F (CpioTest, ListsAndExtractsWhatWasPut)
{
	// Comes before the archive is made, because make_cpio runs cpio too and would fail where it is
	// not installed.
	SKIP_UNLESS_PROGRAM ("cpio");
	const std::string archive_path = make_cpio (make_tree ());
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_CPIO, archive_path, "application/x-cpio");

	ASSERT_NO_ERROR (list (archive));
	// The link has size 29 because the newc format stores a link's target as its data, and the
	// target is 29 characters long.
	EXPECT_EQ (entries (archive), (std::vector<std::string> {
		"/My Dir/ 0", "/My Dir/sub/ 0", "/My Dir/sub/long file name.txt 12", "/a.txt 6",
		"/lnk 29 -> My Dir/sub/long file name.txt" }));

	const std::string dest = tmp / "dest";
	// An empty list of names asks for the whole archive.
	ASSERT_NO_ERROR (extract (archive, {}, dest));
	EXPECT_EQ (sorted (list_tree (dest)), sorted (tree_listing));
	EXPECT_EQ (read_file (dest + "/My Dir/sub/long file name.txt"), "hello there\n");
}

/* Names are patterns to cpio: a selected "[a].txt" must not extract "a.txt"
 * in its place, nor "*" everything. */
TEST_F (CpioTest, ExtractsOnlyTheSelectedNames)
{
	SKIP_UNLESS_PROGRAM ("cpio");
	const std::string root = tmp / "tree";
	make_dirs (root);
	// Each file holds its own name, so the content read back later shows which entry was really
	// extracted.
	for (const char *name : { "a.txt", "[a].txt", "*", "it's $HOME.txt" })
		write_file (root + "/" + name, name);
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_CPIO, make_cpio (root), "application/x-cpio");
	ASSERT_NO_ERROR (list (archive));

	const std::string dest = tmp / "dest";
	// "a.txt" is the one name left out. It would turn up in dest if "[a].txt" or "*" were matched
	// as a pattern, while the last name would change if a shell expanded $HOME or read the quote.
	ASSERT_NO_ERROR (extract (archive, { "[a].txt", "*", "it's $HOME.txt" }, dest));
	EXPECT_EQ (sorted (list_tree (dest)), sorted ({ "*", "[a].txt", "it's $HOME.txt" }));
	EXPECT_EQ (read_file (dest + "/[a].txt"), "[a].txt");
}

/* Names that climb out, absolute names and a link that the archive
 * brings and then writes through: nothing appears outside the destination. */
TEST_F (CpioTest, HostileArchiveWritesNothingOutside)
{
	SKIP_UNLESS_PROGRAM ("cpio");
	make_dirs (tmp / "outside");
	// The first archive climbs by name, the second writes through a link to an absolute path, the
	// third through a relative one: dir/up points to "../..", which from dest/dir is tmp, so
	// dir/up/escape.txt would become tmp/escape.txt.
	const std::vector<std::vector<CpioEntry>> archives = {
		{ { "../escape.txt", om_test::CPIO_FILE, "bad\n" }, { "ok.txt", om_test::CPIO_FILE, "ok\n" } },
		{ { "lnk", om_test::CPIO_LINK, tmp / "outside" }, { "lnk/through.txt", om_test::CPIO_FILE, "bad\n" } },
		{ { "dir", om_test::CPIO_FOLDER, {} }, { "dir/up", om_test::CPIO_LINK, "../.." },
		  { "dir/up/escape.txt", om_test::CPIO_FILE, "bad\n" } },
	};
	for (size_t i = 0; i < archives.size (); i++) {
		SCOPED_TRACE (i);
		// Each round overwrites the same archive file, so the list of names expected in tmp is the
		// same for all three.
		const std::string archive_path = tmp / "hostile.cpio";
		write_file (archive_path, om_test::newc_archive (archives[i]));
		g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_CPIO, archive_path, "application/x-cpio");
		// Listing such an archive must work; the refusal belongs to extraction.
		ASSERT_NO_ERROR (list (archive));

		const std::string dest = tmp / "dest";
		// The folder exists beforehand, so it can be read and counted in tmp even when extraction
		// is refused before writing anything.
		make_dirs (dest);
		g_autoptr (GError) error = extract (archive, {}, dest);
		ASSERT_NE (error, nullptr);
		EXPECT_NE (std::string (error->message).find ("leads outside the destination folder"), std::string::npos) << error->message;
		EXPECT_EQ (list_tree (tmp / "outside"), std::vector<std::string> {});
		// Harmless entries such as "ok.txt" and "dir" must be absent as well: one bad entry
		// refuses the whole extraction, not just itself.
		EXPECT_EQ (list_tree (dest), std::vector<std::string> {});
		expect_only_in_temp ({ "outside", "dest", "hostile.cpio" });
	}
}

TEST_F (CpioTest, DamagedArchiveGivesAnError)
{
	SKIP_UNLESS_PROGRAM ("cpio");
	const std::string good = read_file (make_cpio (make_tree ()));
	const std::string archive_path = tmp / "damaged.cpio";
	// The cut falls inside the second entry's header. The first entry, the folder "My Dir", takes
	// a 110-byte header and its name, padded to 120 bytes, and has no data; the next header would
	// run from 120 to 230, but the file ends at 200.
	write_file (archive_path, good.substr (0, 200));
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_CPIO, archive_path, "application/x-cpio");

	g_autoptr (GError) error = list (archive);
	expect_program_error (archive, error, "premature end of file");
}

/* Lines as GNU cpio prints them for entries this test cannot make. */
TEST (CpioListingTest, ParsesDevicesDatesAndNames)
{
	struct Case {
		const char *line;
		const char *full_path;
		goffset     size;
		const char *link;
		int         year;  /* 0: the current one */
		// Counted from 0, as in tm_mon: February is 1, December 11.
		int         month;
		int         day;
	};
	// Devices print two numbers where other entries have a size, so their size is 0 and the name
	// must still be found. An arrow splits the name only on a line whose mode starts with "l", and
	// then at the first one: "l -> t -> u" is "l" pointing to "t -> u". A leading "./" is dropped,
	// a folder gains a final slash and a backslash stays as it is.
	const Case cases[] = {
		{ "crw-r--r--   1 root     root       1,   3 Feb  3  2001 dev/null", "/dev/null", 0, nullptr, 2001, 1, 3 },
		{ "brw-rw----   1 root     disk       8,   0 Mar 14 10:20 dev/sda", "/dev/sda", 0, nullptr, 0, 2, 14 },
		{ "-rw-r--r--   1 root     root         42 Dec 31 23:59 now.txt", "/now.txt", 42, nullptr, 0, 11, 31 },
		{ "-rw-r--r--   1 root     root          7 Jan  1  1999 a -> b", "/a -> b", 7, nullptr, 1999, 0, 1 },
		{ "-rw-r--r--   1 root     root          7 Jan  1  1999 back\\slash", "/back\\slash", 7, nullptr, 1999, 0, 1 },
		{ "lrwxrwxrwx   1 root     root          5 Jan  1  1999 ./l -> t -> u", "/l", 5, "t -> u", 1999, 0, 1 },
		{ "drwxr-xr-x   2 root     root          0 Jan  1  1999 ./usr", "/usr/", 0, nullptr, 1999, 0, 1 },
	};
	// A line with a time of day carries no year, and the parser is expected to fill in the current
	// one, even for a date later in the year such as Dec 31.
	time_t now = time (nullptr);
	struct tm now_tm;
	localtime_r (&now, &now_tm);

	for (const auto &c : cases) {
		SCOPED_TRACE (c.line);
		g_autoptr (FileData) fdata = cpio_parse_line (c.line, false);
		ASSERT_NE (fdata, nullptr);
		EXPECT_STREQ (fdata->full_path, c.full_path);
		EXPECT_EQ (fdata->size, c.size);
		// EXPECT_STREQ takes two null pointers as equal, so this also checks that entries which
		// are not links have no target.
		EXPECT_STREQ (fdata->link, c.link);
		struct tm tm;
		// The fields are compared in local time, so the expected dates hold in whatever time zone
		// the test runs.
		localtime_r (&fdata->modified, &tm);
		EXPECT_EQ (tm.tm_year + 1900, (c.year != 0) ? c.year : now_tm.tm_year + 1900);
		EXPECT_EQ (tm.tm_mon, c.month);
		EXPECT_EQ (tm.tm_mday, c.day);
	}

	// An empty line, the closing block count and a message of the program are not entries and give
	// null instead of a half-filled FileData.
	for (const char *line : { "", "2 blocks", "cpio: premature end of archive" })
		EXPECT_EQ (cpio_parse_line (line, false), nullptr) << line;
}

/* The helpers the listing backends share */

/* Only a whole ".." component climbs: names that merely hold dots stay. */
TEST (ListingUtilsTest, ParentComponentIsAWholeComponent)
{
	// The true cases put ".." alone, first, in the middle, last and after a leading slash. Among
	// the false ones, "" and "a//b" hold empty components, and "a/..b/c" has one that only begins
	// with two dots.
	const struct {
		const char *path;
		bool        climbs;
	} cases[] = {
		{ "..", true }, { "../a", true }, { "a/../b", true }, { "a/..", true }, { "/../a", true },
		{ "", false }, { "a", false }, { "..a", false }, { "a..", false }, { "a/...", false },
		{ "a/..b/c", false }, { "./a", false }, { "a//b", false },
	};
	for (const auto &c : cases)
		EXPECT_EQ (has_parent_component (c.path), c.climbs) << "\"" << c.path << "\"";
}

/* Runs of blanks separate tokens; at the end the token and the rest are empty. */
TEST (ListingUtilsTest, NextTokenSkipsBlanksAndEndsEmpty)
{
	// Each call cuts the token off the front of the view it is given. Blanks before a token are
	// dropped only by the call that takes it, so after "Dec" the rest still starts with two blanks
	// and a file name in it keeps its inner ones.
	std::string_view rest ("  12  Dec  name with  blanks");
	EXPECT_EQ (next_token (rest), "12");
	EXPECT_EQ (next_token (rest), "Dec");
	EXPECT_EQ (rest, "  name with  blanks");
	EXPECT_EQ (next_token (rest), "name");

	std::string_view blanks ("   ");
	EXPECT_EQ (next_token (blanks), "");
	EXPECT_TRUE (blanks.empty ());
}

/* rpm: through pakdrain, from the build tree */

class RpmTest : public ListingBackendTest {
protected:
	// Packs the entries as newc, compresses them with gzip, which replaces payload.cpio by
	// payload.cpio.gz, and wraps the result as a package. The compressed file is removed once it
	// has been read, so that only the package stays in tmp for expect_only_in_temp.
	std::string make_rpm (const std::string &name, const std::vector<CpioEntry> &payload)
	{
		const std::string cpio = tmp / "payload.cpio";
		write_file (cpio, om_test::newc_archive (payload));
		run_ok ({ "gzip", "-f", cpio });
		const std::string path = tmp / name;
		write_file (path, om_test::rpm_package (read_file (cpio + ".gz")));
		g_unlink ((cpio + ".gz").c_str ());
		return path;
	}

	// Folders stand before their contents. The brackets in "[b].txt" would be a pattern to cpio,
	// and the link's target has 10 characters, which is the size listed for it.
	const std::vector<CpioEntry> payload = {
		{ "./usr", om_test::CPIO_FOLDER, {} },
		{ "./usr/share", om_test::CPIO_FOLDER, {} },
		{ "./usr/share/a file.txt", om_test::CPIO_FILE, "hello\n" },
		{ "./usr/share/[b].txt", om_test::CPIO_FILE, "bee\n" },
		{ "./usr/share/lnk", om_test::CPIO_LINK, "a file.txt" },
	};
};

/* The package's name is one a shell would split and expand. */
TEST_F (RpmTest, ListsAndExtractsThePayload)
{
	SKIP_UNLESS_PROGRAM ("cpio");
	const std::string package = make_rpm ("my $HOME `pkg` it's.rpm", payload);
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_RPM, package, "application/x-rpm");

	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (entries (archive), (std::vector<std::string> {
		"/usr/ 0", "/usr/share/ 0", "/usr/share/[b].txt 4", "/usr/share/a file.txt 6", "/usr/share/lnk 10 -> a file.txt" }));

	const std::string all = tmp / "all";
	ASSERT_NO_ERROR (extract (archive, {}, all));
	EXPECT_EQ (sorted (list_tree (all)), sorted ({ "usr/", "usr/share/", "usr/share/[b].txt", "usr/share/a file.txt",
						       "usr/share/lnk -> a file.txt" }));

	const std::string one = tmp / "one";
	// The entry is named by its stored path, since full_path is a normalised form that may differ
	// from it. The parent folders are created along with the one file.
	ASSERT_NO_ERROR (extract (archive, { stored_path (archive, "/usr/share/[b].txt") }, one));
	EXPECT_EQ (list_tree (one), (std::vector<std::string> { "usr/", "usr/share/", "usr/share/[b].txt" }));
	EXPECT_EQ (read_file (one + "/usr/share/[b].txt"), "bee\n");
}

TEST_F (RpmTest, HostilePayloadWritesNothingOutside)
{
	SKIP_UNLESS_PROGRAM ("cpio");
	make_dirs (tmp / "outside");
	// Four ways out in one payload: a link to a folder outside, a file written through it, a name
	// that climbs and an absolute name. The backend must refuse to extract them but still be able
	// to list them.
	const std::string package = make_rpm ("hostile.rpm", {
		{ "./lnk", om_test::CPIO_LINK, tmp / "outside" },
		{ "./lnk/through.txt", om_test::CPIO_FILE, "bad\n" },
		{ "../escape.txt", om_test::CPIO_FILE, "bad\n" },
		{ tmp / "outside/absolute.txt", om_test::CPIO_FILE, "bad\n" },
	});
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_RPM, package, "application/x-rpm");
	ASSERT_NO_ERROR (list (archive));

	const std::string dest = tmp / "dest";
	make_dirs (dest);
	g_autoptr (GError) error = extract (archive, {}, dest);
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (list_tree (tmp / "outside"), std::vector<std::string> {});
	expect_only_in_temp ({ "outside", "dest", "hostile.rpm" });

	/* Even when only the absolute name is asked for. */
	g_clear_error (&error);
	// Only the result on the disk is checked here, not whether an error is reported.
	error = extract (archive, { stored_path (archive, tmp / "outside/absolute.txt") }, dest);
	EXPECT_EQ (list_tree (tmp / "outside"), std::vector<std::string> {});
}

TEST_F (RpmTest, DamagedPackageGivesTheHelpersMessage)
{
	SKIP_UNLESS_PROGRAM ("cpio");
	const std::string package = tmp / "damaged.rpm";
	// An rpm file starts with a 96-byte lead, followed by the signature header, whose fixed part
	// is 16 bytes. Cut at 110, the file holds just 14 of those, so reading stops within that
	// header.
	write_file (package, read_file (make_rpm ("good.rpm", payload)).substr (0, 110));
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_RPM, package, "application/x-rpm");

	g_autoptr (GError) error = list (archive);
	expect_program_error (archive, error, "pakdrain: " + package + ": the signature header is truncated");
}

/* Debian packages */

class DpkgTest : public ListingBackendTest {};

TEST_F (DpkgTest, ListsControlFilesAndContents)
{
	SKIP_UNLESS_PROGRAM ("dpkg-deb");
	const std::string root = tmp / "pkg";
	make_dirs (root + "/DEBIAN");
	make_dirs (root + "/usr/share/doc/t");
	make_dirs (root + "/usr/bin");
	// This text is 82 bytes long and the script below 18; both numbers are expected in the
	// listing, so they must change together with the contents.
	write_file (root + "/DEBIAN/control", "Package: t\nVersion: 1.0\nArchitecture: all\nMaintainer: A <a@b.c>\nDescription: test\n");
	write_file (root + "/DEBIAN/postinst", "#!/bin/sh\necho hi\n");
	// dpkg-deb refuses to build a package whose maintainer scripts are not executable.
	g_chmod ((root + "/DEBIAN/postinst").c_str (), 0755);
	write_file (root + "/usr/share/doc/t/read me", "doc\n");
	// The target holds ".." but stays inside the package: from usr/bin it leads to usr/share.
	// Extraction must accept such a link, unlike those that leave the destination.
	g_assert (symlink ("../share/doc/t/read me", (root + "/usr/bin/lnk").c_str ()) == 0);
	const std::string package = tmp / "t.deb";
	// The files are recorded as owned by root, without the test having to run as root.
	run_ok ({ "dpkg-deb", "--root-owner-group", "-b", root, package });

	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_DPKG, package, "application/vnd.debian.binary-package");
	ASSERT_NO_ERROR (list (archive));
	// The control files appear under /DEBIAN/ without an entry for that folder itself. The link
	// has size 0 here, not the length of its target as in a cpio archive.
	EXPECT_EQ (entries (archive), (std::vector<std::string> {
		"/DEBIAN/control 82", "/DEBIAN/postinst 18",
		"/usr/ 0", "/usr/bin/ 0", "/usr/bin/lnk 0 -> ../share/doc/t/read me", "/usr/share/ 0",
		"/usr/share/doc/ 0", "/usr/share/doc/t/ 0", "/usr/share/doc/t/read me 4" }));

	const std::string dest = tmp / "dest";
	ASSERT_NO_ERROR (extract (archive, {}, dest));
	// The extracted tree must equal the one the package was built from, control files included, so
	// DEBIAN and usr end up side by side.
	EXPECT_EQ (list_tree (dest), list_tree (root));
	EXPECT_EQ (read_file (dest + "/DEBIAN/postinst"), "#!/bin/sh\necho hi\n");

	const std::string one = tmp / "one";
	ASSERT_NO_ERROR (extract (archive, { stored_path (archive, "/usr/share/doc/t/read me") }, one));
	EXPECT_EQ (list_tree (one), (std::vector<std::string> { "usr/", "usr/share/", "usr/share/doc/", "usr/share/doc/t/",
								"usr/share/doc/t/read me" }));
}

TEST_F (DpkgTest, DamagedPackageGivesAnError)
{
	SKIP_UNLESS_PROGRAM ("dpkg-deb");
	const std::string package = tmp / "damaged.deb";
	// A valid ar archive as far as it goes: its one member, the 4-byte format version, is
	// complete, but the control and data members that must follow are not there.
	write_file (package, "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n");
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_DPKG, package, "application/x-deb");
	g_autoptr (GError) error = list (archive);
	expect_program_error (archive, error, "unexpected end of file");
}

/* ISO images */

class IsoTest : public ListingBackendTest {};

/* Joliet names cannot hold a link; Rock Ridge ones can, and the link is
 * made from the listing (isoinfo extracts none). */
TEST_F (IsoTest, ListsFilesUnderTheirFoldersAndExtractsEachOne)
{
	SKIP_UNLESS_PROGRAM ("genisoimage");
	SKIP_UNLESS_PROGRAM ("isoinfo");
	const std::string root = make_tree ();
	const std::string image = tmp / "t.iso";
	struct Case {
		const char *names;
		std::vector<std::string> listed;
		std::vector<std::string> extracted;
	};
	// Folders have no entries of their own in either listing, yet they appear on extraction
	// because the files' paths need them. With -J the link is missing from both lists.
	const Case cases[] = {
		{ "-R", { "/My Dir/sub/long file name.txt 12", "/a.txt 6", "/lnk 0 -> My Dir/sub/long file name.txt" },
		  { "My Dir/", "My Dir/sub/", "My Dir/sub/long file name.txt", "a.txt", "lnk -> My Dir/sub/long file name.txt" } },
		{ "-J", { "/My Dir/sub/long file name.txt 12", "/a.txt 6" },
		  { "My Dir/", "My Dir/sub/", "My Dir/sub/long file name.txt", "a.txt" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.names);
		run_ok ({ "genisoimage", "-quiet", c.names, "-o", image, root });
		g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_ISO, image, "application/x-cd-image");

		ASSERT_NO_ERROR (list (archive));
		EXPECT_EQ (entries (archive), c.listed);

		const std::string dest = tmp / "dest";
		ASSERT_NO_ERROR (extract (archive, {}, dest));
		EXPECT_EQ (list_tree (dest), c.extracted);
		EXPECT_EQ (read_file (dest + "/My Dir/sub/long file name.txt"), "hello there\n");
		EXPECT_EQ (read_file (dest + "/a.txt"), "alpha\n");
		// Both rounds use the same two paths. Were dest kept, the link extracted from the -R image
		// would still be there when the -J round compares its tree.
		run_ok ({ "rm", "-rf", dest, image });
	}
}

TEST_F (IsoTest, DamagedImageGivesAnError)
{
	SKIP_UNLESS_PROGRAM ("isoinfo");
	const std::string image = tmp / "damaged.iso";
	// An ISO image has its first volume descriptor at 16 * 2048 = 32768. With 40000 bytes the file
	// covers that whole sector, so it is the descriptor's content that is wrong, not the file's
	// length.
	write_file (image, std::string (40000, 'x'));
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_ISO, image, "application/x-cd-image");
	g_autoptr (GError) error = list (archive);
	expect_program_error (archive, error, "not an ISO 9660 image");
}

/* SquashFS images */

class UnsquashfsTest : public ListingBackendTest {};

TEST_F (UnsquashfsTest, ListsAndExtractsWhatWasPut)
{
	SKIP_UNLESS_PROGRAM ("mksquashfs");
	SKIP_UNLESS_PROGRAM ("unsquashfs");
	const std::string root = make_tree ();
	const std::string image = tmp / "t.sqsh";
	run_ok ({ "mksquashfs", root, image, "-quiet", "-noappend", "-no-progress" });
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_UNSQUASHFS, image, "application/vnd.squashfs");

	ASSERT_NO_ERROR (list (archive));
	/* Folder sizes are those of the image's folder tables. */
	std::vector<std::string> listed;
	// Cuts a folder's line after its final slash, since the size varies with the image: "/My Dir/
	// 43" becomes "/My Dir/". A file's line has no slash followed by a blank and stays whole, size
	// included.
	for (const auto &line : entries (archive))
		listed.push_back ((line.find ("/ ") != std::string::npos) ? line.substr (0, line.find ("/ ") + 1) : line);
	EXPECT_EQ (listed, (std::vector<std::string> {
		"/My Dir/", "/My Dir/sub/", "/My Dir/sub/long file name.txt 12", "/a.txt 6",
		"/lnk 29 -> My Dir/sub/long file name.txt" })) << "the root is not an entry";

	const std::string dest = tmp / "dest";
	ASSERT_NO_ERROR (extract (archive, {}, dest));
	EXPECT_EQ (sorted (list_tree (dest)), sorted (tree_listing));

	const std::string one = tmp / "one";
	ASSERT_NO_ERROR (extract (archive, { stored_path (archive, "/a.txt") }, one));
	EXPECT_EQ (list_tree (one), std::vector<std::string> { "a.txt" });
}

TEST_F (UnsquashfsTest, DamagedImageGivesAnError)
{
	SKIP_UNLESS_PROGRAM ("unsquashfs");
	const std::string image = tmp / "damaged.sqsh";
	// The file begins with the SquashFS magic and is longer than the 96-byte superblock, so the
	// program has to reject the other fields, not a missing signature or a short file.
	write_file (image, "hsqs" + std::string (200, '\x01'));
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_UNSQUASHFS, image, "application/vnd.squashfs");
	g_autoptr (GError) error = list (archive);
	expect_program_error (archive, error, "find a valid SQUASHFS superblock");
}

/* lrzip */

class LrzipTest : public ListingBackendTest {
protected:
	// Adds one file, named relative to base_dir, with fast compression to keep the test short; the
	// other options keep their defaults.
	static GError *add (OmArchive *archive, const std::string &base_dir, const std::string &name)
	{
		AddOptions options;
		options.compression = OM_COMPRESSION_FAST;
		return BackendTest::add (archive, { name }, base_dir, options);
	}
};

TEST_F (LrzipTest, ListsExtractsAndWritesTheOneFile)
{
	SKIP_UNLESS_PROGRAM ("lrzip");
	std::string contents;
	// The numbers 0 to 1999, one to a line, make 20 + 270 + 3600 + 5000 = 8890 bytes, which the
	// listing must report as the uncompressed size.
	for (int i = 0; i < 2000; i++)
		contents += std::to_string (i) + "\n";
	write_file (tmp / "notes.txt", contents);
	const std::string compressed = tmp / "notes.txt.lrz";
	run_ok ({ "lrzip", "-q", "-o", compressed, tmp / "notes.txt" });

	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_LRZIP, compressed, "application/x-lrzip");
	ASSERT_NO_ERROR (list (archive));
	// The one entry is called like the archive without its ".lrz".
	EXPECT_EQ (entries (archive), std::vector<std::string> { "/notes.txt " + std::to_string (contents.size ()) });

	const std::string dest = tmp / "dest";
	ASSERT_NO_ERROR (extract (archive, {}, dest));
	EXPECT_EQ (list_tree (dest), std::vector<std::string> { "notes.txt" });
	EXPECT_EQ (read_file (dest + "/notes.txt"), contents);

	/* A new archive, then its content replaced. */
	const std::string created = tmp / "new.txt.lrz";
	// The file does not exist yet when the backend is opened on it; the first add creates it.
	g_autoptr (OmArchive) writer = new_backend (OM_TYPE_COMMAND_LRZIP, created, "application/x-lrzip");
	write_file (tmp / "new.txt", contents);
	ASSERT_NO_ERROR (add (writer, tmp.path (), "new.txt"));
	write_file (tmp / "new.txt", "changed\n");
	ASSERT_NO_ERROR (add (writer, tmp.path (), "new.txt"));
	// Unpacked by lrzip itself rather than by the backend, so a mistake shared by its writing and
	// reading could not hide. Only the second content may come out, with nothing left of the
	// first.
	run_ok ({ "lrzip", "-q", "-d", "-o", tmp / "check.txt", created });
	EXPECT_EQ (read_file (tmp / "check.txt"), "changed\n");
}

TEST_F (LrzipTest, DamagedFileGivesAnError)
{
	SKIP_UNLESS_PROGRAM ("lrzip");
	const std::string compressed = tmp / "damaged.lrz";
	// The file opens with lrzip's four-byte magic, and 100 equal bytes stand where the rest of the
	// header and the data belong.
	write_file (compressed, "LRZI" + std::string (100, '\x07'));
	g_autoptr (OmArchive) archive = new_backend (OM_TYPE_COMMAND_LRZIP, compressed, "application/x-lrzip");
	g_autoptr (GError) error = list (archive);
	expect_program_error (archive, error, "");
}

} // namespace
