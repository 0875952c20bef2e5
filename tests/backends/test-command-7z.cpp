/* The 7-Zip backend against the real 7z, and its listing parser against
 * the captured output of every 7-Zip program installed here. */
#include "om-command-7z.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include "backend-test-support.h"

using ::testing::HasSubstr;
using om_test::list_tree;
using om_test::read_file;
using om_test::set_mtime;
using om_test::run_ok;
using om_test::write_file;

namespace {

// The type new_backend assumes when a test names none.
constexpr const char kMimeType[] = "application/x-7z-compressed";

class Command7zTest : public BackendTest {
protected:
	// Hides the base class's function and fixes the backend type, so a test of a zip or a disk
	// image runs through 7-Zip whatever the registry would choose. The callers hold the result in
	// a g_autoptr, which drops the reference at the end of the scope.
	static OmArchive *new_backend (const std::string &path,
				       const char        *mime_type = kMimeType)
	{
		return BackendTest::new_backend (path, mime_type, OM_TYPE_COMMAND_7Z);
	}

	/* What the real 7z finds in the archive, sorted. */
	static std::vector<std::string> sevenz_names (const std::string &path, const char *password = nullptr)
	{
		// "-slt" prints one field a line, and "-ba" leaves out the banner and the archive's own
		// record. Without "-ba" that record's "Path = " line would add the archive itself to the
		// names.
		std::vector<std::string> argv = { "7z", "l", "-slt", "-ba" };
		if (password != nullptr)
			argv.push_back (std::string ("-p") + password);
		argv.push_back (path);
		std::istringstream out (run_ok (argv));
		std::vector<std::string> names;
		for (std::string line; std::getline (out, line);)
			if (line.starts_with ("Path = "))
				names.push_back (line.substr (7));
		// Sorted by bytes, so that the result can be compared with a written-out list whatever
		// order the archive keeps: "@at" comes before "a*", and "a*" before "ab".
		std::sort (names.begin (), names.end ());
		return names;
	}

	// Extracts to standard output with the real program, which gives a check that does not depend
	// on the backend. 7z reads the name as a pattern here, so a name such as "a*" would bring the
	// content of "ab" along; callers pass plain names.
	static std::string sevenz_read (const std::string &path, const std::string &name, const char *password = nullptr)
	{
		std::vector<std::string> argv = { "7z", "e", "-so" };
		if (password != nullptr)
			argv.push_back (std::string ("-p") + password);
		argv.insert (argv.end (), { path, name });
		return run_ok (argv);
	}

	/* Names that 7z reads as wildcards or as list files, blanks and a
	 * symbolic link. */
	void make_source_tree ()
	{
		write_file (tmp / "src/plain.txt", "plain\n");
		write_file (tmp / "src/a*", "star\n");
		write_file (tmp / "src/ab", "ab\n");
		write_file (tmp / "src/@at", "at\n");
		write_file (tmp / "src/docs/notes with blanks.txt", "notes\n");
		write_file (tmp / "src/docs/sub/deep.txt", "deep\n");
		// The target is relative to the link's own folder, so the link stays valid wherever the
		// tree is extracted. ASSERT_EQ can only stand in a function that returns void, and it
		// leaves this helper, not the test that called it.
		ASSERT_EQ (symlink ("plain.txt", (tmp / "src/link").c_str ()), 0);
	}

	// Packs the source tree with the real 7z. It runs inside "src" and names ".", so the entries
	// carry no "src/" in front, and the archive lies outside the folder being packed. "-snl"
	// stores the link as a link; without it 7z would store the content of plain.txt under the name
	// "link".
	void make_sample ()
	{
		make_source_tree ();
		run_ok ({ "7z", "a", "-snl", tmp / "sample.7z", "." }, tmp / "src");
	}

	// What make_sample stores, sorted by bytes and with the folders as entries of their own. A
	// change to make_source_tree has to be repeated here, since the tests compare whole lists.
	static std::vector<std::string> sample_entries ()
	{
		return { "@at", "a*", "ab", "docs", "docs/notes with blanks.txt", "docs/sub", "docs/sub/deep.txt", "link", "plain.txt" };
	}
};

/* The listing parser, on captured "l -slt" output. */

/* The same archive listed by each program: only the banners differ. */
constexpr const char kBanner7z[] =
	"\n"
	"7-Zip [64] 26.02 : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25\n"
	"p7zip Version 16.02 (locale=C.UTF-8,Utf16=on,HugeFiles=on,64 bits,15 CPUs AMD EPYC (A00F11)  (LP))\n";
// These banners carry two version numbers, 26.02 and 16.02. Both lie past 4.55, so whichever the
// parser takes, it has to wait for the dashes before it reads entries.
constexpr const char kBanner7za[] =
	"\n"
	"7-Zip (a) [64] 26.02 : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25\n"
	"p7zip Version 16.02 (locale=C.UTF-8,Utf16=on,HugeFiles=on,64 bits,15 CPUs AMD EPYC (A00F11)  (LP))\n";
constexpr const char kBanner7zr[] =
	"\n"
	"7-Zip (a) [64] 26.02 : Igor Pavlov : Public domain : 2026-06-25\n"
	"p7zip Version 16.02 (locale=C.UTF-8,Utf16=on,HugeFiles=on,64 bits,15 CPUs AMD EPYC (A00F11)  (LP))\n";
// This banner has no "p7zip Version" line, so a parser that looked for the version there alone
// would find none.
constexpr const char kBanner7zz[] =
	"\n"
	"7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25\n"
	" 64-bit locale=C.UTF-8 Threads:15 OPEN_MAX:20000\n";

/* The archive's own record comes before the dashes and is no entry. */
constexpr const char kListing7z[] =
	"\n"
	"Scanning the drive for archives:\n"
	"1 file, 296 bytes (1 KiB)\n"
	"\n"
	"Listing archive: fx.7z\n"
	"\n"
	"--\n"
	"Path = fx.7z\n"
	"Type = 7z\n"
	"Physical Size = 296\n"
	"Headers Size = 255\n"
	"Method = LZMA2:12 7zAES\n"
	"Solid = +\n"
	"Blocks = 2\n"
	"\n"
	"----------\n"
	"Path = docs\n"
	"Size = 0\n"
	"Packed Size = 0\n"
	"Modified = 2024-01-02 03:04:05.0000000\n"
	"Attributes = D drwxr-xr-x\n"
	"CRC = \n"
	"Encrypted = -\n"
	"Method = \n"
	"Block = \n"
	"\n"
	"Path = docs/notes with blanks.txt\n"
	"Size = 6\n"
	"Packed Size = 25\n"
	"Modified = 2024-01-02 03:04:05.0000000\n"
	"Attributes = A -rw-r--r--\n"
	"CRC = D6D8D23E\n"
	"Encrypted = -\n"
	"Method = LZMA2:12\n"
	"Block = 0\n"
	"\n"
	"Path = link\n"
	"Size = 9\n"
	"Packed Size = \n"
	"Modified = 2024-01-02 03:04:05.0000000\n"
	"Attributes = A lrwxrwxrwx\n"
	"CRC = 164DEC3A\n"
	"Encrypted = -\n"
	"Method = LZMA2:12\n"
	"Block = 0\n"
	"\n"
	"Path = plain.txt\n"
	"Size = 6\n"
	"Packed Size = \n"
	"Modified = 2024-01-02 03:04:05.0000000\n"
	"Attributes = A -rw-r--r--\n"
	"CRC = 363A3020\n"
	"Encrypted = -\n"
	"Method = LZMA2:12\n"
	"Block = 0\n"
	"\n"
	"Path = locked.txt\n"
	"Size = 7\n"
	"Packed Size = 16\n"
	"Modified = 2024-01-02 03:04:05.0000000\n"
	"Attributes = A -rw-r--r--\n"
	"CRC = E2EBB28C\n"
	"Encrypted = +\n"
	"Method = LZMA2:12 7zAES:19\n"
	"Block = 1\n"
	"\n";

/* A zip archive listed by 7z: a "Folder" line, and the encryption method. */
constexpr const char kListingZip[] =
	"Listing archive: fx.zip\n"
	"\n"
	"--\n"
	"Path = fx.zip\n"
	"Type = zip\n"
	"Physical Size = 420\n"
	"\n"
	"----------\n"
	"Path = docs\n"
	"Folder = +\n"
	"Size = 0\n"
	"Packed Size = 0\n"
	"Modified = 2024-01-02 03:04:05.0000000\n"
	"Created = \n"
	"Accessed = \n"
	"Attributes = D drwxr-xr-x\n"
	"Encrypted = -\n"
	"Comment = \n"
	"CRC = \n"
	"Method = Store\n"
	"Characteristics = NTFS\n"
	"Host OS = Unix\n"
	"Version = 20\n"
	"Volume Index = 0\n"
	"Offset = 0\n"
	"\n"
	"Path = docs/notes with blanks.txt\n"
	"Folder = -\n"
	"Size = 6\n"
	"Packed Size = 6\n"
	"Modified = 2024-01-02 03:04:05.0000000\n"
	"Created = \n"
	"Accessed = \n"
	"Attributes =  -rw-r--r--\n"
	"Encrypted = -\n"
	"Comment = \n"
	"CRC = D6D8D23E\n"
	"Method = Store\n"
	"Characteristics = NTFS\n"
	"Host OS = Unix\n"
	"Version = 10\n"
	"Volume Index = 0\n"
	"Offset = 35\n"
	"\n"
	"Path = locked.txt\n"
	"Folder = -\n"
	"Size = 7\n"
	"Packed Size = 27\n"
	"Modified = 2024-01-02 03:04:05.0000000\n"
	"Created = \n"
	"Accessed = \n"
	"Attributes =  -rw-r--r--\n"
	"Encrypted = +\n"
	"Comment = \n"
	"CRC = \n"
	"Method = AES-128 Store\n"
	"Characteristics = NTFS WzAES : Encrypt\n"
	"Host OS = Unix\n"
	"Version = 51\n"
	"Volume Index = 0\n"
	"Offset = 97\n"
	"\n"
	"Path = plain.txt\n"
	"Folder = -\n"
	"Size = 6\n"
	"Packed Size = 6\n"
	"Modified = 2024-01-02 03:04:05.0000000\n"
	"Created = \n"
	"Accessed = \n"
	"Attributes =  -rw-r--r--\n"
	"Encrypted = -\n"
	"Comment = \n"
	"CRC = 363A3020\n"
	"Method = Store\n"
	"Characteristics = NTFS\n"
	"Host OS = Unix\n"
	"Version = 10\n"
	"Volume Index = 0\n"
	"Offset = 175\n"
	"\n";

/* Versions before 4.55 start the entries after "Listing archive:", with
 * DOS attributes only and the encryption in the method. */
constexpr const char kListingOldStyle[] =
	"\n"
	"7-Zip 4.43 beta  Copyright (c) 1999-2006 Igor Pavlov  2006-09-15\n"
	"p7zip Version 4.43 (locale=C,Utf16=off,HugeFiles=on,1 CPU)\n"
	"\n"
	"Listing archive: fx.7z\n"
	"\n"
	"Path = docs\n"
	"Folder = +\n"
	"Size = 0\n"
	"Packed Size = 0\n"
	"Modified = 2024-01-02 03:04:05\n"
	"Attributes = D....\n"
	"CRC = \n"
	"Method = \n"
	"Block = \n"
	"\n"
	"Path = docs/notes with blanks.txt\n"
	"Folder = -\n"
	"Size = 6\n"
	"Packed Size = 25\n"
	"Modified = 2024-01-02 03:04:05\n"
	"Attributes = ....A\n"
	"CRC = D6D8D23E\n"
	"Method = LZMA\n"
	"Block = 0\n"
	"\n"
	"Path = locked.txt\n"
	"Folder = -\n"
	"Size = 7\n"
	"Packed Size = 16\n"
	"Modified = 2024-01-02 03:04:05\n"
	"Attributes = ....A\n"
	"CRC = E2EBB28C\n"
	"Method = LZMA 7zAES\n"
	"Block = 1\n"
	"\n"
	"Path = plain.txt\n"
	"Folder = -\n"
	"Size = 6\n"
	"Packed Size = 6\n"
	"Modified = 2024-01-02 03:04:05\n"
	"Attributes = ....A\n"
	"CRC = 363A3020\n"
	"Method = LZMA\n"
	"Block = 0\n"
	"\n";

// What the parser should make of one record. The fields not held here, such as the packed size and
// the mode, differ between archivers and are checked separately.
struct ExpectedEntry {
	std::string path;
	// The path inside the archive, with a slash in front and, for a folder, one at the end: "docs"
	// becomes "/docs/" and "plain.txt" becomes "/plain.txt".
	std::string full_path;
	std::string name;
	goffset     size;
	// The listings mark a folder in different ways: the 7z one by the "D" in its attributes alone,
	// the zip and the old one by "Folder = +" as well.
	bool        dir;
	// Taken from "Encrypted = +" in the newer listings. The old one has no such line, so there the
	// "7zAES" in the method of locked.txt has to be enough.
	bool        encrypted;
	// Whether a link target is set at all. The listing names no target, so the "l" at the start of
	// "lrwxrwxrwx" is the sign of a link and the target's text is not compared.
	bool        link;
};

// The entries that the three captured listings share. The zip and the old listing hold just these
// four, while the 7z listing has a link besides. Their order does not matter, because each is
// looked up by its path.
const std::vector<ExpectedEntry> kCommonEntries = {
	{ "docs", "/docs/", "docs", 0, true, false, false },
	{ "docs/notes with blanks.txt", "/docs/notes with blanks.txt", "notes with blanks.txt", 6, false, false, false },
	{ "locked.txt", "/locked.txt", "locked.txt", 7, false, true, false },
	{ "plain.txt", "/plain.txt", "plain.txt", 6, false, false, false },
};

// Takes its argument by value, so the shared list stays unchanged. The size of the link is the
// length of its target: "plain.txt" has 9 characters.
std::vector<ExpectedEntry>
with_link (std::vector<ExpectedEntry> entries)
{
	entries.push_back ({ "link", "/link", "link", 9, false, false, true });
	return entries;
}

TEST_F (Command7zTest, ListingParserReadsTheOutputOfEveryProgram)
{
	struct Fixture {
		const char                 *what;
		std::string                 output;
		std::vector<ExpectedEntry>  expected;
	};
	// Four programs share one listing under different banners, so a failure in just one of these
	// rows points to its banner. The last two rows change the listing itself.
	const Fixture fixtures[] = {
		{ "7z", std::string (kBanner7z) + kListing7z, with_link (kCommonEntries) },
		{ "7za", std::string (kBanner7za) + kListing7z, with_link (kCommonEntries) },
		{ "7zr", std::string (kBanner7zr) + kListing7z, with_link (kCommonEntries) },
		{ "7zz", std::string (kBanner7zz) + kListing7z, with_link (kCommonEntries) },
		{ "zip through 7z", std::string (kBanner7z) + kListingZip, kCommonEntries },
		{ "p7zip 4.43", kListingOldStyle, kCommonEntries },
	};
	// The listing prints local time without a zone, so the expected value is built from local time
	// too and the test holds in any time zone. The seven zeros after the seconds in the newer
	// listings must not disturb the reading.
	const time_t modified = local_time (2024, 1, 2, 3, 4, 5);

	for (const auto &fixture : fixtures) {
		SCOPED_TRACE (fixture.what);
		// The file is empty because the fake program prints a fixed text and never reads it; it
		// merely has to exist.
		write_file (tmp / "fx.7z", "");
		// The fake program has to be in place before the archive is listed. It is declared ahead
		// of the archive, so it also goes away after it.
		FakeScript fake (tmp, "7z", FakeScript::printing (tmp, fixture.output));
		g_autoptr (OmArchive) archive = new_backend (tmp / "fx.7z");
		ASSERT_NO_ERROR (list (archive));
		// The count is checked before the entries: a parser that took the archive's own record for
		// an entry would find one more, 6 instead of 5 for the 7z listing, while each lookup below
		// still succeeded.
		ASSERT_EQ (archive->files->len, fixture.expected.size ());
		EXPECT_FALSE (archive->multi_volume);

		for (const auto &entry : fixture.expected) {
			FileData *fdata = find (archive, entry.path.c_str ());
			ASSERT_NE (fdata, nullptr) << entry.path;
			EXPECT_EQ (fdata->full_path, entry.full_path);
			EXPECT_EQ (fdata->name, entry.name);
			EXPECT_EQ (fdata->size, entry.size) << entry.path;
			// A gboolean is an int, so it is turned into a real bool before the comparison; any
			// value other than 0 then counts as true.
			EXPECT_EQ (fdata->dir != FALSE, entry.dir) << entry.path;
			EXPECT_EQ (fdata->encrypted != FALSE, entry.encrypted) << entry.path;
			EXPECT_EQ (fdata->link != nullptr, entry.link) << entry.path;
			EXPECT_EQ (fdata->modified, modified) << entry.path;
		}
	}

	/* What only some archivers list: packed sizes (not in a solid archive,
	 * where they are those of whole blocks), methods and Unix modes. */
	for (const bool solid : { true, false }) {
		SCOPED_TRACE (solid ? "solid" : "not solid");
		std::string listing = kListing7z;
		// The text replaced and its replacement are both 9 characters long, so just the sign
		// changes and the two rounds differ in nothing else.
		if (!solid)
			listing.replace (listing.find ("Solid = +"), 9, "Solid = -");
		write_file (tmp / "fx.7z", "");
		FakeScript fake (tmp, "7z", FakeScript::printing (tmp, std::string (kBanner7z) + listing));
		g_autoptr (OmArchive) archive = new_backend (tmp / "fx.7z");
		ASSERT_NO_ERROR (list (archive));
		FileData *notes = find (archive, "docs/notes with blanks.txt");
		FileData *plain = find (archive, "plain.txt");
		ASSERT_NE (notes, nullptr);
		ASSERT_NE (plain, nullptr);
		// Block 0 holds the notes, the link and plain.txt together, and 7z prints the block's 25
		// bytes at the first of them. In a solid archive that number is not the size of one file,
		// so it is dropped and -1 stands for unknown.
		EXPECT_EQ (notes->packed_size, solid ? -1 : 25);
		EXPECT_EQ (plain->packed_size, -1) << "none listed";
		EXPECT_STREQ (file_data_get_method (notes), "LZMA2:12");
		// The mode joins the file type and the rights: "-rw-r--r--" gives S_IFREG with 0644, and
		// "drwxr-xr-x" gives S_IFDIR with 0755. The letter in front, "A" or "D", is the DOS
		// attribute and no part of it.
		EXPECT_EQ (notes->mode, static_cast<guint32> (S_IFREG | 0644));
		EXPECT_EQ (find (archive, "docs")->mode, static_cast<guint32> (S_IFDIR | 0755));
		EXPECT_EQ (file_data_get_method (find (archive, "docs")), nullptr) << "an empty method is none";
	}
}

/* The version decides where the entries start: a record between
 * "Listing archive:" and the dashes is an entry only for old versions. */
TEST_F (Command7zTest, OldVersionsStartTheEntriesEarlier)
{
	struct Case {
		const char *version;
		bool        old_style;
	};
	// 4.55 is the limit itself and already counts as new. 9.20 and 16.02 guard against comparing
	// versions as text, where "16.02" would sort before "4.55".
	const Case cases[] = {
		{ "4.43", true },
		{ "4.55", false },
		{ "9.20", false },
		{ "16.02", false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.version);
		write_file (tmp / "x.7z", "");
		// The same output for each version, with one record on either side of the dashes, so the
		// version number alone decides the result. The two blanks after "Version" have to be
		// passed over before the number is read.
		FakeScript fake (tmp, "7z", FakeScript::printing (tmp,
			std::string ("p7zip Version  ") + c.version + " (locale=C,Utf16=off,HugeFiles=on,1 CPU)\n"
			"\n"
			"Listing archive: x.7z\n"
			"\n"
			"Path = early.txt\n"
			"Size = 1\n"
			"\n"
			"----------\n"
			"Path = late.txt\n"
			"Size = 2\n"
			"\n"));
		g_autoptr (OmArchive) archive = new_backend (tmp / "x.7z");
		ASSERT_NO_ERROR (list (archive));
		// For 4.43 both records count and the line of dashes must not end or spoil the list; from
		// 4.55 on the first record belongs to the archive.
		const std::vector<std::string> expected = c.old_style ? std::vector<std::string> { "early.txt", "late.txt" }
								      : std::vector<std::string> { "late.txt" };
		EXPECT_EQ (entries (archive), expected);
	}
}

/* Old versions say "Multivolume = +"; newer ones open a set of ".001"
 * volumes as "Type = Split". */
TEST_F (Command7zTest, AListedSetOfVolumesIsReadOnly)
{
	for (const char *header : { "Multivolume = +", "Type = Split" }) {
		SCOPED_TRACE (header);
		write_file (tmp / "x.7z", "");
		FakeScript fake (tmp, "7z", FakeScript::printing (tmp,
			std::string ("Listing archive: x.7z\n\n--\nPath = x.7z\n") + header + "\n\n"
			"----------\n"
			"Path = a.txt\n"
			"Size = 2\n"
			"\n"));
		g_autoptr (OmArchive) archive = new_backend (tmp / "x.7z");
		// Checked before the listing as well, so that the change to read-only is known to come
		// from the header line and not from opening the file.
		EXPECT_FALSE (archive->read_only);
		ASSERT_NO_ERROR (list (archive));
		EXPECT_TRUE (archive->multi_volume);
		EXPECT_TRUE (archive->read_only);
		// The capability has to follow the read-only mark: the type itself can be written, as the
		// table of capabilities below shows, but this archive cannot.
		EXPECT_FALSE (om_archive_is_capable_of (archive, OM_ARCHIVE_CAN_WRITE));
	}
}

/* Capabilities and packages */

TEST_F (Command7zTest, CapabilitiesByType)
{
	// What the backend answers for one type. The packages are one comma-separated text, and null
	// means that it offers none for the type.
	struct Case {
		const char    *mime_type;
		OmArchiveCaps  potential;
		const char    *packages;
	};
	// The capabilities are bits joined with "|", each set built on the one before: reading
	// includes holding many files, and writing with encryption includes reading.
	constexpr OmArchiveCaps many = OM_ARCHIVE_CAN_STORE_MANY_FILES;
	constexpr OmArchiveCaps read = many | OM_ARCHIVE_CAN_READ;
	constexpr OmArchiveCaps write_encrypt = read | OM_ARCHIVE_CAN_WRITE | OM_ARCHIVE_CAN_ENCRYPT;
	const Case cases[] = {
		{ "application/x-7z-compressed", (OmArchiveCaps) (write_encrypt | OM_ARCHIVE_CAN_ENCRYPT_HEADER | OM_ARCHIVE_CAN_CREATE_VOLUMES), "p7zip" },
		{ "application/zip", write_encrypt, "p7zip,p7zip-full" },
		{ "application/x-cbz", write_encrypt, "p7zip" },
		{ "application/x-ms-dos-executable", write_encrypt, "p7zip" },
		{ "application/vnd.ms-cab-compressed", read, "p7zip,p7zip-full" },
		{ "application/x-cd-image", read, "p7zip" },
		/* The RAR backend reads it once its programs are installed. */
		{ "application/x-rar", many, "p7zip,p7zip-rar" },
		/* The tar backend's type. */
		{ "application/x-7z-compressed-tar", many, nullptr },
	};
	// One archive serves for the whole table, since the type is an argument of each question and
	// the archive's own type plays no part.
	g_autoptr (OmArchive) archive = new_backend (tmp / "x.7z");
	for (const auto &c : cases) {
		SCOPED_TRACE (c.mime_type);
		// FALSE asks what would be possible with the programs installed, so this part gives the
		// same answers on a machine without 7z and comes before the skip. The casts make a failure
		// print plain numbers.
		EXPECT_EQ ((int) om_archive_get_capabilities (archive, c.mime_type, FALSE), (int) c.potential);
		EXPECT_STREQ (om_archive_get_packages (archive, c.mime_type), c.packages);
	}

	/* Here: no rar, no unrar, and 7z without the old RAR codec file. */
	SKIP_UNLESS_PROGRAM ("7z");
	// TRUE asks what the installed programs allow now. For RAR that leaves the bit for many files
	// alone, the same as its potential.
	EXPECT_EQ ((int) om_archive_get_capabilities (archive, "application/x-rar", TRUE), (int) many);
	EXPECT_EQ ((int) om_archive_get_capabilities (archive, "application/x-ms-wim", TRUE), (int) read);
}

/* The real programs */

TEST_F (Command7zTest, ListsARealArchive)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_sample ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.7z");
	ASSERT_NO_ERROR (list (archive));
	// Compares the complete list, so a name with a star, an "@" in front or blanks has to come
	// through unchanged, and no extra entry may appear.
	EXPECT_EQ (entries (archive), sample_entries ());
	EXPECT_STREQ (find (archive, "docs/sub")->full_path, "/docs/sub/");
	EXPECT_TRUE (find (archive, "docs/sub")->dir);
	EXPECT_NE (find (archive, "link")->link, nullptr);
	// "notes" and its newline make 6 bytes; the blanks in the name must not shift the fields that
	// are read after it.
	EXPECT_EQ (find (archive, "docs/notes with blanks.txt")->size, 6);
}

TEST_F (Command7zTest, ExtractsEverything)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_sample ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.7z");
	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (extract (archive, {}, tmp / "out"));
	// list_tree marks folders with a slash and links with their target, so this compares names,
	// kinds and link targets, but no contents. The next line reads one file from the deepest
	// folder for that.
	EXPECT_EQ (list_tree (tmp / "out"), list_tree (tmp / "src"));
	EXPECT_EQ (read_file (tmp / "out/docs/sub/deep.txt"), "deep\n");
}

/* "a*" would also match "ab", "@at" would read as a list file. */
TEST_F (Command7zTest, ExtractsSelectedNamesLiterally)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_sample ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.7z");
	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (extract (archive, { "a*", "@at", "docs/notes with blanks.txt" }, tmp / "out"));
	// "ab" must be missing although the star would match it. "docs/" appears without being named,
	// because the file below it needs its folder, while "docs/sub" stays out.
	EXPECT_EQ (list_tree (tmp / "out"),
		   (std::vector<std::string> { "@at", "a*", "docs/", "docs/notes with blanks.txt" }));
	EXPECT_EQ (read_file (tmp / "out/@at"), "at\n");
}

TEST_F (Command7zTest, ExtractsWithJunkPaths)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_sample ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.7z");
	ASSERT_NO_ERROR (list (archive));
	// Without their folders both files land side by side, although one is stored two levels deep.
	// No empty "docs" may be left behind, which the complete list shows.
	ExtractOptions options;
	options.junk_paths = true;
	ASSERT_NO_ERROR (extract (archive, { "docs/sub/deep.txt", "plain.txt" }, tmp / "out", options));
	EXPECT_EQ (list_tree (tmp / "out"), (std::vector<std::string> { "deep.txt", "plain.txt" }));
}

TEST_F (Command7zTest, OverwriteAndSkipOlderDecideOverExistingFiles)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_sample ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.7z");
	ASSERT_NO_ERROR (list (archive));
	expect_overwrite_rules (archive, "ab", "ab\n");
}

/* One file: its name as the message; more: the fraction, file by file. */
TEST_F (Command7zTest, ReportsProgressPerFile)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_sample ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.7z");
	ASSERT_NO_ERROR (list (archive));

	std::vector<std::string> messages;
	std::vector<double> fractions;
	// The plus sign turns the lambda into a plain function pointer, which the G_CALLBACK cast
	// needs. Such a lambda cannot capture, so the vector comes in through the data pointer.
	g_signal_connect (archive, "message", G_CALLBACK (+[] (OmArchive *, const char *message, gpointer data) {
		static_cast<std::vector<std::string> *> (data)->push_back (message);
	}), &messages);
	g_signal_connect (archive, "progress", G_CALLBACK (+[] (OmArchive *, double fraction, gpointer data) {
		static_cast<std::vector<double> *> (data)->push_back (fraction);
	}), &fractions);

	ASSERT_NO_ERROR (extract (archive, { "plain.txt" }, tmp / "one"));
	// The message is searched for among those received, because the extraction may announce other
	// steps before or after the file.
	EXPECT_NE (std::find (messages.begin (), messages.end (), "Extracting “plain.txt”"), messages.end ());

	// Drops what the first extraction reported. Its last fraction would otherwise stand before the
	// small first ones of this run, and the sorted check would fail.
	fractions.clear ();
	ASSERT_NO_ERROR (extract (archive, {}, tmp / "all"));
	ASSERT_FALSE (fractions.empty ());
	// Equal neighbours pass as sorted, so a repeated fraction is allowed and a step back is not.
	// The last value has to lie above one half but need not reach 1.0.
	EXPECT_TRUE (std::is_sorted (fractions.begin (), fractions.end ()));
	EXPECT_GT (fractions.back (), 0.5);
	EXPECT_LE (fractions.back (), 1.0);
}

/* Archives stored with links that lead out of the destination, alone or
 * with a member below them: nothing is written outside, no such link is
 * left behind, nor the private folder, and no success is reported. */
TEST_F (Command7zTest, HostileLinksNeverLeadOutOfTheDestination)
{
	SKIP_UNLESS_PROGRAM ("7z");
	om_test::make_dirs (tmp / "outside");
	// Seen from "dest/inner", the first target leads to "dest" and the second to "outside" beside
	// it; the third names "outside" by its absolute path. The folders checked at the end follow
	// from this layout.
	const std::string targets[] = { "..", "../../outside", tmp / "outside" };
	for (const auto &target : targets) {
		for (const bool member_below : { true, false }) {
			SCOPED_TRACE ("link target " + target + (member_below ? ", then a/x" : ", alone"));
			const std::string crafted = tmp / "crafted";
			const std::string archive_path = tmp / "evil.7z";
			// "7z a" adds to an archive that exists, so the one from the round before would keep
			// its old link. The crafted folder is removed for a similar reason: symlink fails on a
			// name that is taken.
			g_remove (archive_path.c_str ());
			run_ok ({ "rm", "-rf", crafted, tmp / "dest" });
			om_test::make_dirs (crafted + "/links");
			ASSERT_EQ (symlink (target.c_str (), (crafted + "/links/a").c_str ()), 0);
			write_file (crafted + "/links/b", "fine\n");
			run_ok ({ "7z", "a", "-snl", archive_path, "a", "b" }, crafted + "/links");
			if (member_below) {
				// In this second folder "a" is a real directory, so 7z stores "a/x" without
				// following anything. The archive then holds both a link "a" and a file below "a",
				// which no single folder on disk could give.
				write_file (crafted + "/members/a/x", "evil\n");
				run_ok ({ "7z", "a", archive_path, "a/x" }, crafted + "/members");
			}

			// One level deeper than "dest", so that a link to ".." leads to a place inside the
			// temporary folder where a stray "x" can be found.
			const std::string dest = tmp / "dest/inner";
			om_test::make_dirs (dest);
			g_autoptr (OmArchive) archive = new_backend (archive_path);
			// Reading the names has to succeed even here; the refusal belongs to the extraction.
			ASSERT_NO_ERROR (list (archive));
			g_autoptr (GError) error = extract (archive, {}, dest);
			EXPECT_NE (error, nullptr) << "a hostile archive was reported as extracted";

			// Two of the targets would put "x" in this folder, and the check after it covers the
			// target "..".
			EXPECT_EQ (list_tree (tmp / "outside"), std::vector<std::string> {});
			EXPECT_FALSE (om_test::exists (tmp / "dest/x"));
			// Walks "dest" and not just "inner", so a link or a private working folder left beside
			// the destination is found as well.
			for (const auto &item : list_tree (tmp / "dest")) {
				EXPECT_EQ (item.find (" -> "), std::string::npos) << item << " was left in the destination";
				EXPECT_EQ (item.find (".om-"), std::string::npos) << item << " was left in the destination";
			}
		}
	}
}

/* 7-Zip will not make a link whose target climbs with "..", even one that
 * stays inside (it writes an empty file instead and fails); an absolute
 * target it rewrites into the destination's path, which would lead out
 * once moved.  Such links stay out by name, with the reason, and every
 * other entry is extracted, for each type the program reads links of and
 * with a password. */
TEST_F (Command7zTest, LinksTheProgramRefusesAreLeftOutAndTheRestExtracted)
{
	SKIP_UNLESS_PROGRAM ("7z");
	write_file (tmp / "src/plain", "plain\n");
	write_file (tmp / "src/t/real/f", "f\n");
	om_test::make_dirs (tmp / "src/t/d");
	// "t/ok" stays below its own folder and is kept. "t/up" and "t/d/top" climb but end inside the
	// tree, at "plain" and at "t". "t/abs" names a path outside it. This gives one link that is
	// made and three that are not, for two different reasons.
	for (const auto &[target, link] : { std::pair { "real/f", "t/ok" }, std::pair { "../plain", "t/up" },
					     std::pair { "..", "t/d/top" }, std::pair { "/etc/hostname", "t/abs" } })
		ASSERT_EQ (symlink (target, (tmp / (std::string ("src/") + link)).c_str ()), 0);
	const std::string refused_climbing = "the archiver refused to make this link";
	const std::string leading_out = "it is a link that leads outside the destination folder";

	// One archive and one selection from it. Rows with the same archive name share the file that
	// the first of them makes, so their commands have to be the same.
	struct Case {
		const char *what;
		const char *archive;
		const char *mime_type;
		std::vector<std::string> make;  /* run in the source folder, "ARCHIVE" for the archive */
		const char *password;
		std::vector<std::string> names;  /* to extract; none: every entry */
		bool junk_paths;
		// The complete tree below the destination, as list_tree prints it: a slash after folders,
		// an arrow after links.
		std::vector<std::string> extracted;
		std::vector<std::string> refusals;
	};
	// "t/d/" stays although its one member is refused: the folder is an entry of its own and was
	// not refused.
	const std::vector<std::string> everything_kept = { "plain", "t/", "t/d/", "t/ok -> real/f", "t/real/", "t/real/f" };
	// Each refusal has the entry's name in curly quotes, then the reason. The absolute link gets
	// the reason about leaving the destination, the two climbing ones that the archiver refused.
	const std::vector<std::string> every_refusal = { "“t/abs”: " + leading_out, "“t/d/top”: " + refused_climbing,
							 "“t/up”: " + refused_climbing };
	const std::vector<std::string> make_7z = { "7z", "a", "-snl", "ARCHIVE", "plain", "t" };
	const Case cases[] = {
		{ "7z, every entry", "links.7z", kMimeType, make_7z, nullptr, {}, false, everything_kept, every_refusal },
		{ "zip, every entry", "links.zip", "application/zip", { "7z", "a", "-snl", "-tzip", "ARCHIVE", "plain", "t" },
		  nullptr, {}, false, everything_kept, every_refusal },
		{ "disk image, every entry", "links.iso", "application/x-cd-image", { "genisoimage", "-quiet", "-R", "-o", "ARCHIVE", "." },
		  nullptr, {}, false, everything_kept, every_refusal },
		{ "7z with a password", "locked.7z", kMimeType, { "7z", "a", "-snl", "-psecret", "ARCHIVE", "plain", "t" },
		  "secret", {}, false, everything_kept, every_refusal },
		{ "7z with encrypted headers", "hidden.7z", kMimeType, { "7z", "a", "-snl", "-psecret", "-mhe=on", "ARCHIVE", "plain", "t" },
		  "secret", {}, false, everything_kept, every_refusal },
		{ "the link and a file", "links.7z", kMimeType, make_7z, nullptr, { "t/up", "plain" }, false,
		  { "plain", "t/" }, { "“t/up”: " + refused_climbing } },
		{ "a folder holding a link", "links.7z", kMimeType, make_7z, nullptr, { "t/d" }, false,
		  { "t/", "t/d/" }, { "“t/d/top”: " + refused_climbing } },
		{ "without folders", "links.7z", kMimeType, make_7z, nullptr, { "t/up", "t/real/f" }, true,
		  { "f" }, { "“t/up”: " + refused_climbing } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.what);
		const std::string path = tmp / c.archive;
		// Passes over the row and not the whole test: where genisoimage is missing, the rows that
		// 7z makes still run.
		if (!om_test::program_available (c.make.front ().c_str ()))
			continue;
		// Four rows use "links.7z". Making it again would only update the archive, so it is made
		// by the first of them.
		if (!om_test::exists (path)) {
			std::vector<std::string> argv = c.make;
			// Exchanges arguments that equal "ARCHIVE" as a whole. The path is absolute because
			// the command runs in the source folder.
			std::replace (argv.begin (), argv.end (), std::string ("ARCHIVE"), path);
			run_ok (argv, tmp / "src");
		}
		g_autoptr (OmArchive) archive = new_backend (path, c.mime_type);
		// With encrypted headers the names cannot be read without the password, so it is already
		// needed here and not just for the extraction.
		ASSERT_NO_ERROR (list (archive, c.password));
		// A folder for each row, named after it, so that no row finds the files of an earlier one.
		const std::string dest = tmp / (std::string ("out/") + c.what);
		ExtractOptions options;
		options.password = c.password;
		options.junk_paths = c.junk_paths;

		g_autoptr (GError) error = extract (archive, c.names, dest, options);

		ASSERT_NE (error, nullptr);
		// A code of its own tells the caller that the rest did arrive, unlike the other failures,
		// after which nothing is put in place.
		EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ENTRIES_LEFT_OUT)) << error->message;
		for (const auto &refusal : c.refusals)
			EXPECT_THAT (error->message, HasSubstr (refusal));
		// One line break for each refusal: three for a whole archive, one for a single link. A
		// refusal given twice, or one for an entry that was not asked for, would change the count.
		EXPECT_EQ (std::count (error->message, error->message + strlen (error->message), '\n'), (long) c.refusals.size ())
			<< error->message;
		EXPECT_EQ (list_tree (dest), c.extracted) << "no stand-in for a refused link, nothing left out that was not refused";
		EXPECT_EQ (read_file (tmp / "src/plain"), "plain\n");
	}
}

/* A refusal among other failures does not hide them: the extraction fails
 * as any other, and nothing goes into place. */
TEST_F (Command7zTest, ARefusedLinkDoesNotHideAnotherFailure)
{
	SKIP_UNLESS_PROGRAM ("7z");
	// Random bytes stored without compression ("-mx=0") fill nearly the whole archive, so it is
	// known which part of the file the damage below will hit.
	write_file (tmp / "src/big", om_test::random_bytes (7, 200000));
	om_test::make_dirs (tmp / "src/t");
	ASSERT_EQ (symlink ("../big", (tmp / "src/t/up").c_str ()), 0);
	const std::string path = tmp / "damaged.7z";
	run_ok ({ "7z", "a", "-snl", "-mx=0", path, "big", "t" }, tmp / "src");
	// Opened and listed while the file is still whole, so the failure has to come from the
	// extraction.
	g_autoptr (OmArchive) archive = new_backend (path);
	ASSERT_NO_ERROR (list (archive));
	std::string bytes = read_file (path);
	// Inverts 100 bytes, which surely changes each of them. They lie behind the 32-byte start
	// header and far before the index at the end, so the names stay readable and the checksum of
	// "big" fails.
	for (gsize i = 1000; i < 1100; i++)
		bytes[i] = static_cast<char> (~bytes[i]);
	write_file (path, bytes);

	g_autoptr (GError) error = extract (archive, {}, tmp / "out");

	ASSERT_NE (error, nullptr);
	// The archive also holds a link that 7z refuses, so this code would be the wrong answer: it
	// would claim that everything else was extracted while "big" is damaged.
	EXPECT_FALSE (g_error_matches (error, OM_ERROR, OM_ERROR_ENTRIES_LEFT_OUT)) << error->message;
	EXPECT_EQ (list_tree (tmp / "out"), std::vector<std::string> {});
}

TEST_F (Command7zTest, CreatesAndAddsToAnArchive)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_source_tree ();
	// No file of this name exists yet, so the first addition creates the archive, without a
	// listing before it.
	g_autoptr (OmArchive) archive = new_backend (tmp / "new.7z");
	ASSERT_NO_ERROR (add (archive, { "plain.txt", "docs" }, tmp / "src"));
	EXPECT_EQ (sevenz_names (tmp / "new.7z"),
		   (std::vector<std::string> { "docs", "docs/notes with blanks.txt", "docs/sub", "docs/sub/deep.txt", "plain.txt" }));

	// The archive is listed again after the change, so the second addition starts from its present
	// entries.
	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (add (archive, { "@at", "a*", "link" }, tmp / "src"));
	auto expected = sample_entries ();
	// "ab" lies in the source folder but was not named. Its absence shows that the star was taken
	// literally.
	std::erase (expected, "ab");
	EXPECT_EQ (sevenz_names (tmp / "new.7z"), expected) << "\"a*\" added \"ab\" too, or \"@at\" was lost";
	ASSERT_NO_ERROR (list (archive));
	EXPECT_NE (find (archive, "link")->link, nullptr) << "the link was not stored as a link";
}

TEST_F (Command7zTest, ChangingAnArchiveThroughALinkKeepsTheLinkAndTheRights)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_source_tree ();
	om_test::make_dirs (tmp / "real");
	om_test::run_ok ({ "7z", "a", "-bd", tmp / "real/kept.7z", "plain.txt" }, tmp / "src");
	// Set with chmod, which the umask does not reduce. Under the usual umask of 022 a newly
	// written file would get 0644, so 0664 shows that the rights were carried over.
	ASSERT_EQ (chmod ((tmp / "real/kept.7z").c_str (), 0664), 0);
	// The target is relative, so it has to be resolved from the link's folder and not from the
	// current one.
	ASSERT_EQ (symlink ("real/kept.7z", (tmp / "link.7z").c_str ()), 0);

	g_autoptr (OmArchive) archive = new_backend (tmp / "link.7z");
	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (add (archive, { "docs" }, tmp / "src"));

	EXPECT_TRUE (g_file_test ((tmp / "link.7z").c_str (), G_FILE_TEST_IS_SYMLINK)) << "the link was replaced";
	struct stat st;
	ASSERT_EQ (stat ((tmp / "real/kept.7z").c_str (), &st), 0);
	// The mask drops the file type from the mode and keeps the rights with the set-id and sticky
	// bits.
	EXPECT_EQ (st.st_mode & 07777, 0664u);
	// The real file behind the link holds both the old entry and the new ones, so the change went
	// through the link and not to a copy beside it.
	EXPECT_EQ (sevenz_names (tmp / "real/kept.7z"),
		   (std::vector<std::string> { "docs", "docs/notes with blanks.txt", "docs/sub", "docs/sub/deep.txt", "plain.txt" }));
}

TEST_F (Command7zTest, UpdateReplacesOnlyNewerFiles)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_sample ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.7z");
	ASSERT_NO_ERROR (list (archive));
	// The times below are counted from the one stored in the archive and not from the clock. An
	// hour in either direction is far more than the rounding of any stored time.
	const time_t archived = find (archive, "plain.txt")->modified;

	write_file (tmp / "src/plain.txt", "changed\n");
	set_mtime (tmp / "src/plain.txt", archived + 3600);
	// The older file gets a different text, so that a wrong replacement shows in the content read
	// at the end.
	write_file (tmp / "src/ab", "older\n");
	set_mtime (tmp / "src/ab", archived - 3600);
	AddOptions options;
	options.update = true;
	ASSERT_NO_ERROR (add (archive, { "plain.txt", "ab" }, tmp / "src", options));
	EXPECT_EQ (sevenz_read (tmp / "sample.7z", "plain.txt"), "changed\n");
	EXPECT_EQ (sevenz_read (tmp / "sample.7z", "ab"), "ab\n");
}

/* Twelve files in "many", odd ones first, each holding its name and a
 * newline; "many/ab" beside them, which "a*" would match. */
std::vector<std::string>
write_many_names (const om_test::TempDir &tmp, std::vector<std::string> names)
{
	// Fills the list up to twelve, two more than fit on the command line. With four odd names this
	// adds "file-0.txt" to "file-7.txt", with three it goes on to "file-8.txt".
	for (int i = 0; names.size () < 12; i++)
		names.push_back ("file-" + std::to_string (i) + ".txt");
	for (const auto &name : names)
		write_file (tmp / ("many/" + name), name + "\n");
	// Not among the names returned. A caller that finds "ab" in its archive knows that "a*" was
	// read as a pattern.
	write_file (tmp / "many/ab", "not named\n");
	return names;
}

/* More than ten names go through a list file, read as literally as names
 * on the command line. */
TEST_F (Command7zTest, AddsManyNamesThroughAListFile)
{
	SKIP_UNLESS_PROGRAM ("7z");
	std::vector<std::string> names = write_many_names (tmp, { "@at", "a*", "with blank", "été.txt" });

	g_autoptr (OmArchive) archive = new_backend (tmp / "many.7z");
	// Collects the commands that the backend echoes, which is the one place where the use of a
	// list file shows; the finished archive would look the same either way.
	PrintCapture echo;
	ASSERT_NO_ERROR (add (archive, names, tmp / "many"));
	EXPECT_NE (echo.text ().find ("-i@"), std::string::npos) << "no list file was used:\n" << echo.text ();

	// Strings compare as unsigned bytes, so "été.txt", which starts with the byte 0xC3, sorts
	// behind the ASCII names here just as it does in sevenz_names.
	std::sort (names.begin (), names.end ());
	EXPECT_EQ (sevenz_names (tmp / "many.7z"), names);
	EXPECT_EQ (sevenz_read (tmp / "many.7z", "été.txt"), "été.txt\n");
}

/* Names that a list file would change (7z reads it as UTF-8 text and
 * trims the blanks at both ends of a line and the quotes around it): with
 * one of them every name goes on the command line, each comes back as it
 * went in, and the name the list file would have made is never touched. */
TEST_F (Command7zTest, ManyNamesWithOneThatAListFileWouldChange)
{
	SKIP_UNLESS_PROGRAM ("7z");
	// The first name is not valid UTF-8, so there is no other file it would turn into. The other
	// two each have a neighbour with the changed name, which would be taken in their place.
	const struct {
		const char *odd;
		const char *changed;  /* what the list file would make of it, a file beside */
	} cases[] = {
		{ "caf\xe9", nullptr },
		{ " both ends ", "both ends" },
		{ "\"quoted\"", "quoted" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.odd);
		// Each round starts from nothing. An archive left from the round before would be added to,
		// and its entries would show up in the comparison.
		om_test::run_ok ({ "rm", "-rf", tmp / "many", tmp / "out", tmp / "many.7z" });
		// The names the test asks for later. The list stored in the archive may hold one more, the
		// neighbour with the changed name, which makes 13 instead of 12.
		std::vector<std::string> names = write_many_names (tmp, { c.odd, "@at", "a*" });
		std::vector<std::string> stored = names;
		if (c.changed != nullptr) {
			write_file (tmp / (std::string ("many/") + c.changed), "not named\n");
			stored.push_back (c.changed);
		}
		std::sort (stored.begin (), stored.end ());

		g_autoptr (OmArchive) archive = new_backend (tmp / "many.7z");
		ASSERT_NO_ERROR (add (archive, stored, tmp / "many"));
		ASSERT_NO_ERROR (list (archive));
		// The neighbour is stored beside the odd name, so both " both ends " and "both ends" have
		// to be there as two entries, and "ab" must not.
		EXPECT_EQ (entries (archive), stored);

		// Asks for the twelve names without the neighbour, which is now in the archive and would
		// come out if the blanks or quotes were lost on the way.
		ASSERT_NO_ERROR (extract (archive, names, tmp / "out"));
		for (const auto &name : names)
			EXPECT_EQ (read_file (tmp / ("out/" + name)), name + "\n") << name;
		EXPECT_FALSE (om_test::exists (tmp / "out/ab"));
		if (c.changed != nullptr) {
			EXPECT_FALSE (om_test::exists (tmp / (std::string ("out/") + c.changed))) << "extracted without being named";
		}

		// Deleting is the third operation that passes names to 7z. What may be left is the
		// neighbour, or nothing in the first round.
		ASSERT_NO_ERROR (remove_entries (archive, names));
		ASSERT_NO_ERROR (list (archive));
		EXPECT_EQ (entries (archive), (c.changed != nullptr) ? std::vector<std::string> { c.changed } : std::vector<std::string> {})
			<< "deleting removed what was not named, or left what was";
	}
}

/* Odd lines of the "-slt" listing: none crashes, no name loses a byte. */
TEST_F (Command7zTest, OddListingLines)
{
	// Ends with the line of dashes, so each row's text stands where the entries begin.
	const std::string head = std::string (kBanner7z) + "--\nPath = fx.7z\nType = 7z\n\n----------\n";
	struct Case {
		const char               *what;
		std::string               records;
		std::vector<std::string>  entries;
	};
	// Longer than the 64 KiB that a Linux pipe holds by default, so the line cannot arrive in one
	// piece and has to be put together from several reads.
	const std::string long_name (100000, 'n');
	// An empty line completes a record, which is why "Path = last" without one gives no entry. The
	// value starts right after the first " = " and goes to the end of the line: "Path =  two  "
	// gives " two  ", and "Path = a = b -> c" keeps its second separator. A record without a path,
	// or with an empty one, is dropped, while unreadable numbers or dates leave the entry in
	// place.
	const Case cases[] = {
		{ "nothing after the dashes", "", {} },
		{ "empty lines", "\n\n\n", {} },
		{ "blanks only", "   \n\n", {} },
		{ "no path", "Size = 3\nFolder = -\n\n", {} },
		{ "empty path", "Path = \n\n", {} },
		{ "blanks at both ends", "Path =  two  \n\n", { " two  " } },
		{ "separators in the name", "Path = a = b -> c\n\n", { "a = b -> c" } },
		{ "not text", "Path = caf\xe9\xff\n\n", { "caf\xe9\xff" } },
		{ "very long", "Path = " + long_name + "\n\n", { long_name } },
		{ "odd values", "Path = v\nSize = lots\nModified = never\nAttributes = \nFolder = ?\n\n", { "v" } },
		{ "no empty line at the end", "Path = last\n", {} },
		{ "a line without a separator", "Path = p\nno separator here\n\n", { "p" } },
	};
	write_file (tmp / "fx.7z", "");
	for (const auto &c : cases) {
		SCOPED_TRACE (c.what);
		FakeScript fake (tmp, "7z", FakeScript::printing (tmp, head + c.records));
		g_autoptr (OmArchive) archive = new_backend (tmp / "fx.7z");
		ASSERT_NO_ERROR (list (archive));
		EXPECT_EQ (entries (archive), c.entries);
	}
}

TEST_F (Command7zTest, CompressionLevelSwitchesByType)
{
	SKIP_UNLESS_PROGRAM ("7z");
	// The two texts are searched for in the echoed command: one has to be there, the other, where
	// given, must not. The blanks around " -mx=9 " make it match a whole switch.
	struct Case {
		const char    *archive;
		const char    *mime_type;
		OmCompression  compression;
		const char    *expected;
		const char    *unexpected;
	};
	const Case cases[] = {
		{ "max.7z", kMimeType, OM_COMPRESSION_MAXIMUM, " -mx=9 -m0=lzma2 ", nullptr },
		{ "max.zip", "application/zip", OM_COMPRESSION_MAXIMUM, " -mx=9 ", "-m0=lzma2" },
		{ "fast.7z", kMimeType, OM_COMPRESSION_VERY_FAST, " -mx=1 ", "-m0=lzma2" },
		{ "normal.zip", "application/zip", OM_COMPRESSION_NORMAL, " -tzip ", "-m0=lzma2" },
		/* zip's normal level costs about what zip itself costs. */
		{ "quick.zip", "application/zip", OM_COMPRESSION_NORMAL, " -mx=3 -mmt=on ", "-mx=7" },
	};
	write_file (tmp / "src/text.txt", std::string (10000, 'x'));
	for (const auto &c : cases) {
		SCOPED_TRACE (c.archive);
		g_autoptr (OmArchive) archive = new_backend (tmp / c.archive, c.mime_type);
		AddOptions options;
		options.compression = c.compression;
		// A new capture for each row, so the switches of an earlier command cannot satisfy the
		// search.
		PrintCapture echo;
		ASSERT_NO_ERROR (add (archive, { "text.txt" }, tmp / "src", options));
		EXPECT_NE (echo.text ().find (c.expected), std::string::npos) << echo.text ();
		if (c.unexpected != nullptr) {
			EXPECT_EQ (echo.text ().find (c.unexpected), std::string::npos) << echo.text ();
		}
		// The switches have to give a readable archive as well, so the content is read back with
		// the real program.
		EXPECT_EQ (sevenz_read (tmp / c.archive, "text.txt"), std::string (10000, 'x'));
	}
	// The name ending alone would not prove the format, so 7z is asked what it finds in the file.
	EXPECT_NE (run_ok ({ "7z", "l", "-slt", tmp / "max.zip" }).find ("Type = zip"), std::string::npos);
}

TEST_F (Command7zTest, DeletesNamesLiterally)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_sample ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.7z");
	ASSERT_NO_ERROR (list (archive));
	// Deleting "docs" takes the folder and the three entries below it, while "a*" takes just the
	// file of that name: "ab" stays.
	ASSERT_NO_ERROR (remove_entries (archive, { "a*", "@at", "docs" }));
	EXPECT_EQ (sevenz_names (tmp / "sample.7z"), (std::vector<std::string> { "ab", "link", "plain.txt" }));
}

TEST_F (Command7zTest, RenamesAFile)
{
	SKIP_UNLESS_PROGRAM ("7z");
	make_sample ();
	g_autoptr (OmArchive) archive = new_backend (tmp / "sample.7z");
	ASSERT_NO_ERROR (list (archive));

	// The list and the waiter are locals that the running operation uses, so both have to live
	// until finish has returned.
	Names names ({ "docs/notes with blanks.txt" });
	om_test::AsyncWaiter waiter;
	// The folder is given separately from the names, so the old and the new name are both relative
	// to "/docs/".
	om_archive_rename (archive, names.get (), "notes with blanks.txt", "renamed.txt", "/docs/", FALSE, FALSE, nullptr,
			   nullptr, om_test::AsyncWaiter::callback, &waiter);
	ASSERT_NO_ERROR (finish (archive, waiter));

	auto expected = sample_entries ();
	std::replace (expected.begin (), expected.end (), std::string ("docs/notes with blanks.txt"), std::string ("docs/renamed.txt"));
	std::sort (expected.begin (), expected.end ());
	EXPECT_EQ (sevenz_names (tmp / "sample.7z"), expected);
	// Reading the content under the new name shows that the file itself was renamed, not just its
	// line in the listing.
	EXPECT_EQ (sevenz_read (tmp / "sample.7z", "docs/renamed.txt"), "notes\n");
}

TEST_F (Command7zTest, TestsIntegrity)
{
	SKIP_UNLESS_PROGRAM ("7z");
	std::string text;
	// Makes numbers that jump about, 0, 919, 838 and so on, and repeat after 1000 lines. The text
	// compresses, yet leaves enough packed data to damage.
	for (int i = 0; i < 5000; i++)
		text += "line " + std::to_string (i * 7919 % 1000) + "\n";
	write_file (tmp / "src/big.txt", text);
	run_ok ({ "7z", "a", tmp / "big.7z", "big.txt" }, tmp / "src");
	g_autoptr (OmArchive) archive = new_backend (tmp / "big.7z");
	ASSERT_NO_ERROR (list (archive));
	ASSERT_NO_ERROR (test (archive));

	std::string bytes = read_file (tmp / "big.7z");
	// A third of the way into the file lies packed data, while the index is at the end, so the
	// archive still opens and the test itself has to find the damage. Flipping bits with XOR
	// surely changes the byte.
	bytes[bytes.size () / 3] ^= 0x55;
	write_file (tmp / "big.7z", bytes);
	g_autoptr (GError) error = test (archive);
	EXPECT_NE (error, nullptr) << "a damaged archive passed the test";
}

/* Exit status 1 only warns: the move of the written copy into place, queued
 * after the program, must still run. */
TEST_F (Command7zTest, WarningsDoNotStopTheCommandList)
{
	write_file (tmp / "src/a.txt", "a\n");
	// The script skips its arguments up to "--"; "$2" is then the archive it was told to write. It
	// puts a fixed text there and ends with status 1, as 7z does after a warning.
	FakeScript fake (tmp, "7z",
			 "while [ \"$1\" != \"--\" ]; do shift; done\n"
			 "echo 'WARNING: something' >&2\n"
			 "echo written > \"$2\"\n"
			 "exit 1\n");
	g_autoptr (OmArchive) archive = new_backend (tmp / "warned.7z");
	ASSERT_NO_ERROR (add (archive, { "a.txt" }, tmp / "src"));
	// The text has to be found under the final name, which is where the queued move puts it.
	EXPECT_EQ (read_file (tmp / "warned.7z"), "written\n");
}

/* A file 7-Zip cannot open is only a warning to it: the adding fails by
 * the file's name all the same, and an archive that was there stays as it
 * was, whatever 7-Zip writes (7z, and zip through it). */
TEST_F (Command7zTest, AFileSevenZipCannotReadFailsTheAdd)
{
	// Looked up before the wrapper is set up; afterwards the search could find the wrapper, which
	// would then start itself again.
	g_autofree char *real_7z = g_find_program_in_path ("7z");
	// Deletes the file just before 7z starts, when the backend has already accepted it as one to
	// add. "exec" hands over to the real program, so its exit status reaches the backend
	// unchanged.
	FakeScript wrapper (tmp, "7z", "rm -f '" + (tmp / "more/gone.txt") + "'\nexec '" + real_7z + "' \"$@\"\n");
	write_file (tmp / "more/here.txt", "here\n");
	write_file (tmp / "more/old.txt", "old\n");
	for (const auto &[mime_type, extension] : { std::pair { kMimeType, ".7z" }, std::pair { "application/zip", ".zip" } }) {
		for (const bool existing : { false, true }) {
			SCOPED_TRACE (std::string (mime_type) + (existing ? ", existing archive" : ", new archive"));
			const std::string archive_path = tmp / ((existing ? "existing" : "new") + std::string (extension));
			g_autoptr (OmArchive) archive = new_backend (archive_path, mime_type);
			if (existing) {
				// This run passes through the wrapper too, but "gone.txt" is not wanted yet, so
				// its removal does no harm.
				ASSERT_NO_ERROR (add (archive, { "old.txt" }, tmp / "more"));
				ASSERT_NO_ERROR (list (archive));
			}
			const std::string before = existing ? read_file (archive_path) : "";
			// Written anew in each round and after the preparing steps, because each run of 7z
			// deletes it.
			write_file (tmp / "more/gone.txt", "gone\n");
			g_autoptr (GError) error = add (archive, { "here.txt", "gone.txt" }, tmp / "more");
			ASSERT_NE (error, nullptr) << "a file left out was reported as added";
			// The message has to name the file that is missing from the archive, not just report a
			// failure.
			EXPECT_NE (std::string (error->message).find ("“gone.txt”"), std::string::npos) << error->message;
			if (existing)
				EXPECT_EQ (read_file (archive_path), before);
			else
				EXPECT_FALSE (om_test::exists (archive_path));
			g_remove (archive_path.c_str ());
		}
	}
}

/* Passwords */

class Command7zPasswordTest : public Command7zTest {
protected:
	// The echoed commands are searched for this text, so it has to be one that would not turn up
	// in a path or a switch by chance.
	static constexpr const char *kPassword = "s3cret-Pw";

	// A skip in SetUp keeps the test body from running, so the tests of this class need no check
	// of their own.
	void SetUp () override
	{
		if (!om_test::program_available ("7z"))
			GTEST_SKIP () << "7z is not installed";
		make_source_tree ();
	}
};

/* 7z says "Wrong password?" for 7z archives and "Wrong password :" for
 * zip; without a password it asks on its input, which is empty. */
TEST_F (Command7zPasswordTest, RightPasswordWorksWrongOneAsksAgain)
{
	// Stands outside the loop and so collects the commands for both archives; they are searched
	// once at the end.
	PrintCapture echo;
	for (const auto &[archive_name, mime_type] : { std::pair { "locked.7z", kMimeType }, std::pair { "locked.zip", "application/zip" } }) {
		SCOPED_TRACE (archive_name);
		const std::string path = tmp / archive_name;
		g_autoptr (OmArchive) archive = new_backend (path, mime_type);
		AddOptions options;
		options.password = kPassword;
		ASSERT_NO_ERROR (add (archive, { "plain.txt", "docs" }, tmp / "src", options));
		// The real 7z opens the file with the password, so the backend passed on just these
		// characters, without a newline or quotes.
		EXPECT_EQ (sevenz_read (path, "plain.txt", kPassword), "plain\n");
		// Needed beside the check above: on an archive that was not encrypted 7z would ignore the
		// password, and any password would seem right.
		EXPECT_NE (om_test::run_program ({ "7z", "t", "-pwrong", path }).exit_status, 0) << "not encrypted";

		// Listed without a password, which works because the contents are encrypted here but the
		// names are not.
		ASSERT_NO_ERROR (list (archive));
		EXPECT_TRUE (find (archive, "plain.txt")->encrypted);

		// The cast gives both values the same type, which the list needs. Null stands for no
		// password at all, a different path through 7z than a wrong one.
		for (const char *password : { (const char *) nullptr, "wrong" }) {
			SCOPED_TRACE (password != nullptr ? password : "no password");
			const std::string dest = path + (password != nullptr ? ".out-wrong" : ".out-none");
			ExtractOptions extract_options;
			extract_options.password = password;
			g_autoptr (GError) error = extract (archive, {}, dest, extract_options);
			ASSERT_NE (error, nullptr);
			// Both cases have to end in this code, since it tells the caller to ask for a password
			// and try again.
			EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << error->message;
			// 7z can create files before it notices that the password is wrong, so an error alone
			// does not prove that the destination stayed empty.
			EXPECT_EQ (list_tree (dest), std::vector<std::string> {}) << "files landed without the password";

			g_autoptr (GError) test_error = test (archive, password);
			ASSERT_NE (test_error, nullptr);
			EXPECT_TRUE (g_error_matches (test_error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << test_error->message;
		}

		ExtractOptions right;
		right.password = kPassword;
		ASSERT_NO_ERROR (extract (archive, { "docs/sub/deep.txt" }, path + ".out", right));
		EXPECT_EQ (read_file (path + ".out/docs/sub/deep.txt"), "deep\n");
		ASSERT_NO_ERROR (test (archive, kPassword));
	}

	// The password goes to 7z through its standard input, and the echo shows that it did, with the
	// text itself masked.
	EXPECT_NE (echo.text ().find ("\t[standard input: ********]\n"), std::string::npos)
		<< "the commands were not echoed:\n" << echo.text ();
	// Looks for the masked form of the switch, because a password given as an argument would be
	// hidden in the echo and yet be visible in the process list.
	EXPECT_EQ (echo.text ().find (" -p********"), std::string::npos) << "a password on a command line:\n" << echo.text ();
	/* New encrypted zips use the strong method. */
	EXPECT_NE (run_ok ({ "7z", "l", "-slt", "-p" + std::string (kPassword), tmp / "locked.zip" }).find ("Method = AES-256"),
		   std::string::npos);
	EXPECT_EQ (echo.text ().find (kPassword), std::string::npos) << "the password was shown:\n" << echo.text ();
}

TEST_F (Command7zPasswordTest, EncryptedHeaderHidesTheListing)
{
	g_autoptr (OmArchive) archive = new_backend (tmp / "hidden.7z");
	AddOptions options;
	options.password = kPassword;
	options.encrypt_header = true;
	ASSERT_NO_ERROR (add (archive, { "plain.txt" }, tmp / "src", options));
	// "l" reads nothing but the index, so a failure here means that the names themselves are
	// encrypted.
	EXPECT_NE (om_test::run_program ({ "7z", "l", "-pwrong", tmp / "hidden.7z" }).exit_status, 0)
		<< "the names can be read without the password";

	// A new object that has not seen the password, so the listing has to cope with the file alone.
	g_autoptr (OmArchive) reopened = new_backend (tmp / "hidden.7z");
	for (const char *password : { (const char *) nullptr, "wrong" }) {
		SCOPED_TRACE (password != nullptr ? password : "no password");
		g_autoptr (GError) error = list (reopened, password);
		ASSERT_NE (error, nullptr);
		EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << error->message;
	}
	// The same object, after two failed attempts: a wrong password must not leave it unusable.
	ASSERT_NO_ERROR (list (reopened, kPassword));
	EXPECT_EQ (entries (reopened), std::vector<std::string> { "plain.txt" });
	// Found out by the listing, since nothing told this object about the option.
	EXPECT_TRUE (reopened->encrypt_header);

	/* Adding more keeps the header encrypted. */
	ASSERT_NO_ERROR (add (reopened, { "ab" }, tmp / "src", options));
	// The password is needed even to list. A header written in the clear would pass this check, so
	// the line below tries a wrong password as well.
	EXPECT_EQ (sevenz_names (tmp / "hidden.7z", kPassword), (std::vector<std::string> { "ab", "plain.txt" }));
	EXPECT_NE (om_test::run_program ({ "7z", "l", "-pwrong", tmp / "hidden.7z" }).exit_status, 0);
}

/* Volumes */

class Command7zVolumeTest : public Command7zTest {
protected:
	void SetUp () override
	{
		if (!om_test::program_available ("7z"))
			GTEST_SKIP () << "7z is not installed";
		/* Random bytes, so that they do not compress below a volume. */
		std::string data (250000, '\0');
		// The bytes differ from run to run, so the tests compare with the kept payload and never
		// with fixed values.
		for (auto &byte : data)
			byte = (char) g_random_int_range (0, 256);
		payload = data;
		write_file (tmp / "src/big.bin", payload);
	}

	// What "src/big.bin" holds. At 100000 bytes a volume, its 250000 bytes make three volumes: two
	// full ones and a third with the rest and the index.
	std::string payload;
};

TEST_F (Command7zVolumeTest, CreatesVolumesAndOpensTheFirst)
{
	g_autoptr (OmArchive) archive = new_backend (tmp / "set.7z");
	AddOptions options;
	options.volume_size = 100000;
	PrintCapture echo;
	ASSERT_NO_ERROR (add (archive, { "big.bin" }, tmp / "src", options));
	// The "b" after the number means bytes. The blanks on both sides make sure that nothing
	// follows it.
	EXPECT_NE (echo.text ().find (" -v100000b "), std::string::npos) << echo.text ();

	// The archive was opened as "set.7z", a file that never comes to exist. After the write it has
	// to point to the first volume, which is what a later listing can open.
	g_autofree char *basename = g_file_get_basename (om_archive_get_file (archive));
	EXPECT_STREQ (basename, "set.7z.001");
	EXPECT_TRUE (archive->multi_volume);
	for (const char *volume : { "set.7z.001", "set.7z.002", "set.7z.003" })
		EXPECT_TRUE (om_test::exists (tmp / volume)) << volume;
	EXPECT_FALSE (om_test::exists (tmp / "set.7z"));

	// A new object knows nothing of the write, so it has to learn from the listing that the file
	// is one of a set and cannot be changed.
	g_autoptr (OmArchive) reopened = new_backend (tmp / "set.7z.001");
	ASSERT_NO_ERROR (list (reopened));
	EXPECT_EQ (entries (reopened), std::vector<std::string> { "big.bin" });
	EXPECT_TRUE (reopened->multi_volume);
	EXPECT_TRUE (reopened->read_only);
	ASSERT_NO_ERROR (extract (reopened, {}, tmp / "out"));
	// Compared inside EXPECT_TRUE, so that a failure prints one line and not 250000 random bytes
	// twice.
	EXPECT_TRUE (read_file (tmp / "out/big.bin") == payload) << "the joined file differs";
}

/* 7-Zip writes its volumes, then fails: none of them stays, nothing of the
 * work either, and the archive keeps its name. */
TEST_F (Command7zVolumeTest, AFailedWriteOfVolumesLeavesNothing)
{
	g_autofree char *real_7z = g_find_program_in_path ("7z");
	// Runs the real program first and passes on a real failure. For the command "a" it then ends
	// with status 2 although the volumes are complete, which is the case where finished files
	// would be left lying about. Other commands keep their result.
	FakeScript failing (tmp, "7z", std::string ("'") + real_7z + "' \"$@\" || exit $?\n"
					"case \"$1\" in a) exit 2;; esac\n");
	om_test::make_dirs (tmp / "out");
	g_autoptr (OmArchive) archive = new_backend (tmp / "out/set.7z");
	AddOptions options;
	options.volume_size = 100000;
	g_autoptr (GError) error = add (archive, { "big.bin" }, tmp / "src", options);
	ASSERT_NE (error, nullptr);

	EXPECT_EQ (list_tree (tmp / "out"), std::vector<std::string> {});
	// The name may change to "set.7z.001" only once the set is in place; after a failure it would
	// point to a file that does not exist.
	g_autofree char *basename = g_file_get_basename (om_archive_get_file (archive));
	EXPECT_STREQ (basename, "set.7z");
	EXPECT_FALSE (archive->multi_volume);
}

/* A new set written where an older, larger set of its name lies: once it
 * is complete it is the only set there, and the archive is its first part
 * in that folder; a write that fails leaves the older set byte for byte. */
TEST_F (Command7zVolumeTest, ANewSetReplacesTheOlderSetOfItsName)
{
	g_autofree char *real_7z = g_find_program_in_path ("7z");
	// 450000 bytes at 100000 a volume give five parts, two more than the new set has. Those two
	// are what a plain overwriting would leave behind.
	const std::vector<std::string> old_set = { "set.7z.001", "set.7z.002", "set.7z.003", "set.7z.004", "set.7z.005" };
	write_file (tmp / "old/old.bin", om_test::random_bytes (7, 450000));
	for (const bool fails : { false, true }) {
		const std::string folder = tmp / (fails ? "failing" : "replacing");
		// Made before the failing script is set up, which would turn this command into a failure
		// too.
		run_ok ({ "7z", "a", "-v100000b", folder + "/set.7z", "old.bin" }, tmp / "old");
		ASSERT_EQ (list_tree (folder), old_set);
		std::vector<std::string> old_bytes;
		for (const auto &name : old_set)
			old_bytes.push_back (read_file (folder + "/" + name));
		// Optional, so that the script exists in the second round alone and is removed at the end
		// of it.
		std::optional<FakeScript> failing;
		if (fails)
			failing.emplace (tmp, "7z", std::string ("'") + real_7z + "' \"$@\" || exit $?\n"
							"case \"$1\" in a) exit 2;; esac\n");

		// No file has this name; the folder holds the numbered parts alone, and the backend has to
		// notice them from the name.
		g_autoptr (OmArchive) archive = new_backend (folder + "/set.7z");
		AddOptions options;
		options.volume_size = 100000;
		// The error is not asserted yet, since one round expects it and the other does not.
		g_autoptr (GError) error = add (archive, { "big.bin" }, tmp / "src", options);

		g_autofree char *path = g_file_get_path (om_archive_get_file (archive));
		if (fails) {
			ASSERT_NE (error, nullptr);
			EXPECT_EQ (list_tree (folder), old_set);
			for (size_t i = 0; i < old_set.size (); i++)
				EXPECT_TRUE (read_file (folder + "/" + old_set[i]) == old_bytes[i]) << old_set[i] << " changed";
			EXPECT_EQ (path, folder + "/set.7z") << "the archive keeps its file";
			EXPECT_FALSE (archive->multi_volume);
			continue;
		}
		ASSERT_EQ (error, nullptr) << error->message;
		// Parts 004 and 005 of the older set have to be gone. Left in place, they would look like
		// a continuation of the new one.
		EXPECT_EQ (list_tree (folder), (std::vector<std::string> { "set.7z.001", "set.7z.002", "set.7z.003" }));
		EXPECT_EQ (path, folder + "/set.7z.001");
		g_autoptr (OmArchive) reopened = new_backend (folder + "/set.7z.001");
		ASSERT_NO_ERROR (list (reopened));
		EXPECT_EQ (entries (reopened), std::vector<std::string> { "big.bin" });
		// Reads the packed data through the three parts, which a mixture of old and new volumes
		// would not survive.
		ASSERT_NO_ERROR (test (reopened));
		ASSERT_NO_ERROR (extract (reopened, {}, tmp / "out"));
		EXPECT_TRUE (read_file (tmp / "out/big.bin") == payload) << "the joined file differs";
	}
}

/* 7-Zip writes a set of volumes in one run, as a new archive: adding to an
 * archive, or files of several folders (a run each), is refused with the
 * reason before anything runs, and nothing changes on disk. */
TEST_F (Command7zVolumeTest, VolumesAreMadeInOneRunOfANewArchive)
{
	// A folder besides "src", so that the second half can offer files from two places.
	write_file (tmp / "other/small.txt", "small");
	write_file (tmp / "existing/old.txt", "old");
	run_ok ({ "7z", "a", tmp / "existing/old.7z", "old.txt" }, tmp / "existing");
	// The complete file is kept, because the list of names alone would not show a changed archive.
	const std::string before = read_file (tmp / "existing/old.7z");
	om_test::make_dirs (tmp / "new");
	AddOptions options;
	options.volume_size = 100000;

	// The archive is not listed before the addition, so the refusal has to come from the file
	// being there.
	g_autoptr (OmArchive) existing = new_backend (tmp / "existing/old.7z");
	g_autoptr (GError) error = add (existing, { "big.bin" }, tmp / "src", options);
	ASSERT_NE (error, nullptr);
	EXPECT_STREQ (error->message, "Volumes can only be made when the archive is created.");
	EXPECT_EQ (list_tree (tmp / "existing"), (std::vector<std::string> { "old.7z", "old.txt" }));
	EXPECT_TRUE (read_file (tmp / "existing/old.7z") == before);

	g_autoptr (OmArchive) created = new_backend (tmp / "new/set.7z");
	// Two files from different folders, which the ordinary add helper, with its one base folder,
	// cannot express.
	GList *items = nullptr;
	items = g_list_append (items, g_file_new_for_path ((tmp / "src/big.bin").c_str ()));
	items = g_list_append (items, g_file_new_for_path ((tmp / "other/small.txt").c_str ()));
	om_test::AsyncWaiter waiter;
	om_archive_add_dropped_items (created, items, "/", nullptr, FALSE, OM_COMPRESSION_NORMAL, options.volume_size,
				      nullptr, om_test::AsyncWaiter::callback, &waiter);
	// Freed while the operation may still be running, so the call has to have taken what it needs
	// from the list by then.
	g_list_free_full (items, g_object_unref);
	g_autoptr (GError) dropped_error = finish (created, waiter);
	ASSERT_NE (dropped_error, nullptr);
	EXPECT_STREQ (dropped_error->message, "Volumes can only be made of files from one folder.");
	// The folder was made empty for this check: neither a first volume nor a working file may
	// remain.
	EXPECT_EQ (list_tree (tmp / "new"), std::vector<std::string> {});
}

TEST_F (Command7zVolumeTest, MissingVolumeIsNamed)
{
	run_ok ({ "7z", "a", "-v100000b", tmp / "set.7z", "big.bin" }, tmp / "src");
	// Removes the last of the three volumes. 7z writes the index at the end, so without this part
	// it cannot read even the names.
	ASSERT_EQ (g_remove ((tmp / "set.7z.003").c_str ()), 0);
	g_autoptr (OmArchive) archive = new_backend (tmp / "set.7z.001");
	g_autoptr (GError) error = list (archive);
	ASSERT_NE (error, nullptr);
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_MISSING_VOLUME)) << error->message;
	// The name has to be worked out from those present, as the missing file cannot be found on
	// disk.
	EXPECT_NE (std::string (error->message).find ("set.7z.003"), std::string::npos) << error->message;
}

/* A file cut into ".001" pieces that is no archive lists as that one file,
 * and no password is asked for. */
TEST_F (Command7zVolumeTest, SplitPlainFileListsAsItself)
{
	// Cuts at 0, 100000 and 200000, giving "movie.mkv.001" to "movie.mkv.003". substr stops at the
	// end of the data, so the last piece has the remaining 50000 bytes.
	for (size_t offset = 0, n = 1; offset < payload.size (); offset += 100000, n++) {
		g_autofree char *volume = g_strdup_printf ("%s/movie.mkv.%03zu", tmp.path ().c_str (), n);
		write_file (volume, payload.substr (offset, 100000));
	}
	g_autoptr (OmArchive) archive = new_backend (tmp / "movie.mkv.001");
	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (entries (archive), std::vector<std::string> { "movie.mkv" });
	// The size of the joined file, not that of the first piece, which would be 100000.
	EXPECT_EQ (find (archive, "movie.mkv")->size, (goffset) payload.size ());
	ASSERT_NO_ERROR (extract (archive, {}, tmp / "out"));
	EXPECT_TRUE (read_file (tmp / "out/movie.mkv") == payload) << "the joined file differs";
}

/* A RAR set with no entries, opened at its second volume: the listing runs
 * on the first; without the second, the listing names it. */
TEST_F (Command7zTest, RarSetIsListedFromItsFirstVolume)
{
	SKIP_UNLESS_PROGRAM ("7z");
	constexpr char kFirst[] = "Rar!\x1a\x07\x00\x5a\x6e\x73\x11\x01\x0d\x00\x00\x00\x00\x00\x00\x00\xa1\x5a\x7b\x01\x40\x07\x00";
	constexpr char kSecond[] = "Rar!\x1a\x07\x00\x19\x7a\x73\x11\x00\x0d\x00\x00\x00\x00\x00\x00\x00\xc4\x3d\x7b\x00\x40\x07\x00";
	// The length is given because the data contain zero bytes, at which a string made from the
	// pointer alone would end. One is taken off for the terminator the compiler adds to the
	// literal.
	write_file (tmp / "set.part1.rar", std::string (kFirst, sizeof (kFirst) - 1));
	write_file (tmp / "set.part2.rar", std::string (kSecond, sizeof (kSecond) - 1));

	g_autoptr (OmArchive) archive = new_backend (tmp / "set.part2.rar", "application/x-rar");
	PrintCapture echo;
	ASSERT_NO_ERROR (list (archive));
	g_autofree char *basename = g_file_get_basename (om_archive_get_file (archive));
	// Opened at part 2, the archive has to point to part 1 afterwards, and the echoed command
	// shows that 7z was started on it.
	EXPECT_STREQ (basename, "set.part1.rar");
	EXPECT_TRUE (archive->multi_volume);
	EXPECT_NE (echo.text ().find ("set.part1.rar"), std::string::npos) << echo.text ();

	ASSERT_EQ (g_remove ((tmp / "set.part2.rar").c_str ()), 0);
	// A new object opened at the first volume, so what the earlier one learned about the set
	// cannot help; the name of the missing part has to come from this listing.
	g_autoptr (OmArchive) first = new_backend (tmp / "set.part1.rar", "application/x-rar");
	g_autoptr (GError) error = list (first);
	ASSERT_NE (error, nullptr);
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_MISSING_VOLUME)) << error->message;
	EXPECT_NE (std::string (error->message).find ("set.part2.rar"), std::string::npos) << error->message;
}

} // namespace
