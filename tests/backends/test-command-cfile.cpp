/* The single-file compressor backend against the real compressors: every
 * one of them lists, extracts and creates; gzip's stored names, damaged
 * files and failed changes. */
#include "om-command-cfile.h"
#include "om-command-lrzip.h"

#include <algorithm>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include "om-init.h"
#include "backend-test-support.h"

using om_test::list_tree;
using om_test::read_file;
using om_test::run_ok;
using om_test::write_file;
using Strings = std::vector<std::string>;

namespace {

// Runs one table of compressor descriptions through the backend and through the command-line
// programs, and compares the results byte for byte. A row holds a MIME type, a suffix and command
// templates; substitute fills the templates in, compress makes an input with the program and
// decompress gives the reference for what the backend wrote. Tests work under the temporary folder
// tmp, mostly with one case-N folder per row, so that a stray file shows up in a tree listing.
// Some tests pick rows by index, so the order of the table matters. One missing program makes
// SetUp skip the test.
struct Compressor {
	const char *mime_type;
	// SetUp looks this name up, and the listing test also uses it as the seed text, so each row
	// compresses different content there.
	const char *program;
	// Starts with the dot, because it is appended as it stands: note.txt becomes note.txt.gz.
	const char *suffix;
	/* "FILE" stands for the file, replaced by FILE + suffix. */
	Strings     compress;
	/* "ARCHIVE" stands for the compressed file, replaced by its name
	 * without the suffix, "OUT". */
	Strings     decompress;
	bool        stores_size;  /* the listing shows the uncompressed size */
};

// Tests refer to rows by position: 0 is gzip, 1 is bzip2 and 8 is xz, so a new row goes at the end
// or those indexes change with it. lz4 and zstd keep their input by default, hence --rm. lz4 also
// gets its output name spelled out in both directions.
const Compressor compressors[] = {
	{ "application/x-gzip", "gzip", ".gz", { "gzip", "FILE" }, { "gzip", "-d", "ARCHIVE" }, true },
	{ "application/x-bzip", "bzip2", ".bz2", { "bzip2", "FILE" }, { "bzip2", "-d", "ARCHIVE" }, false },
	{ "application/x-compress", "compress", ".Z", { "compress", "-f", "FILE" }, { "uncompress", "ARCHIVE" }, false },
	{ "application/x-lz4", "lz4", ".lz4", { "lz4", "-q", "--rm", "FILE", "FILE.lz4" }, { "lz4", "-q", "-d", "ARCHIVE", "OUT" }, false },
	{ "application/x-lzip", "lzip", ".lz", { "lzip", "FILE" }, { "lzip", "-d", "ARCHIVE" }, false },
	{ "application/x-lzma", "lzma", ".lzma", { "lzma", "FILE" }, { "lzma", "-d", "ARCHIVE" }, false },
	{ "application/x-lzop", "lzop", ".lzo", { "lzop", "-U", "FILE" }, { "lzop", "-d", "-U", "ARCHIVE" }, false },
	{ "application/x-rzip", "rzip", ".rz", { "rzip", "FILE" }, { "rzip", "-d", "ARCHIVE" }, false },
	{ "application/x-xz", "xz", ".xz", { "xz", "FILE" }, { "xz", "-d", "ARCHIVE" }, false },
	{ "application/zstd", "zstd", ".zst", { "zstd", "-q", "--rm", "FILE" }, { "zstd", "-q", "-d", "--rm", "ARCHIVE" }, false },
};

// Replaces whole arguments equal to name, never a part of one. The vector comes in by value, so
// the shared table keeps its placeholders for the next test.
Strings
substitute (Strings argv, const std::string &name, const std::string &value)
{
	std::replace (argv.begin (), argv.end (), name, value);
	// "FILE.lz4" is one argument and does not equal "FILE", so the replacement above passes it by.
	// With the value note.txt it becomes note.txt.lz4 here.
	for (auto &arg : argv)
		if (arg == name + ".lz4")
			arg = value + ".lz4";
	return argv;
}

/* Compressible text with some binary bytes, a few blocks long. */
std::string
sample_content (const std::string &seed)
{
	std::string content;
	// The size is checked before a line is added, so the text ends slightly above 200000 bytes.
	// The number jumps about (i = 1 gives 919, i = 2 gives 838), and the byte after the newline
	// runs through 0 to 255, so zero bytes occur and the content must be compared by length, not
	// as a C string.
	for (int i = 0; content.size () < 200000; i++)
		content += seed + " line " + std::to_string (i * 7919 % 1000) + "\n" + std::string (1, static_cast<char> (i % 256));
	return content;
}

/* Incompressible bytes: a cut through them lands inside the data. */
std::string
noise (gsize size)
{
	// The fixed seed gives the same bytes in each run, so a failure at a certain cut can be
	// repeated.
	g_autoptr (GRand) rand = g_rand_new_with_seed (4711);
	std::string bytes (size, '\0');
	// The upper bound of g_rand_int_range is exclusive: the values are 0 to 255.
	for (auto &c : bytes)
		c = static_cast<char> (g_rand_int_range (rand, 0, 256));
	return bytes;
}

// The helpers here hide those of BackendTest and bind them to the cfile type and to full
// extraction. A test that needs another backend type has to call BackendTest::new_backend by its
// full name.
class CommandCFileTest : public BackendTest {
protected:
	static OmArchive *new_backend (const std::string &path, const char *mime_type)
	{
		return BackendTest::new_backend (path, mime_type, OM_TYPE_COMMAND_CFILE);
	}

	/* A compressed file holds one entry: everything is extracted. */
	static GError *extract (OmArchive *archive, const std::string &destination)
	{
		return BackendTest::extract (archive, {}, destination);
	}

	// ASSERT macros cannot be used in a function that returns a value, so a wrong count is
	// recorded with EXPECT and nullptr is returned; callers must check it before they read the
	// entry. The pointer is borrowed from archive->files and must not be freed.
	static FileData *only_entry (OmArchive *archive)
	{
		EXPECT_EQ (archive->files->len, 1u);
		return (archive->files->len == 1) ? static_cast<FileData *> (g_ptr_array_index (archive->files, 0)) : nullptr;
	}

	/* Compresses folder/name with the real tool; returns the compressed file. */
	static std::string compress (const Compressor &compressor, const std::string &folder, const std::string &name)
	{
		// The tool runs inside folder on the bare name and writes its result beside the input,
		// which is what the returned path relies on.
		run_ok (substitute (compressor.compress, "FILE", name), folder);
		return folder + "/" + name + compressor.suffix;
	}

	/* What the real tool makes of archive, decompressed in a folder of its own. */
	std::string decompress (const Compressor &compressor, const std::string &archive, const std::string &folder)
	{
		om_test::make_dirs (folder);
		// Works on a copy, since most of these tools delete the compressed file once it is
		// unpacked. The copy keeps the suffix because the tools derive the output name,
		// folder/copy, by cutting it off.
		const std::string copy = folder + "/copy" + compressor.suffix;
		write_file (copy, read_file (archive));
		// Only the lz4 row has an "OUT" argument; for the other rows the outer substitution
		// changes nothing.
		run_ok (substitute (substitute (compressor.decompress, "ARCHIVE", copy), "OUT", folder + "/copy"), folder);
		return read_file (folder + "/copy");
	}

	/* A gzip file of content whose header stores stored_name, after an
	 * extra field when with_extra. */
	std::string gzip_with_name (const std::string &content, const std::string &stored_name, bool with_extra, const std::string &archive)
	{
		write_file (tmp / "nameless", content);
		// With -n the header holds no name, so it is exactly the ten fixed bytes and the fields
		// can be inserted behind them. -f overwrites the nameless.gz that an earlier call left in
		// the same folder.
		run_ok ({ "gzip", "-f", "-n", "nameless" }, tmp.path ());
		std::string bytes = read_file (tmp / "nameless.gz");
		std::string fields;
		// The literal is split because "\x00ab" would be read as one long hex escape. The explicit
		// length of 6 keeps the zero bytes, at which a C string would end.
		if (with_extra)
			fields += std::string ("\x04\x00" "ab\x00\x00", 6);  /* length 4, one empty subfield */
		fields += stored_name + std::string (1, '\0');
		// Byte 3 of a gzip header is the flags byte: 0x08 announces a stored name and 0x04 an
		// extra field. Without its bit, the inserted field would be read as compressed data.
		bytes[3] = static_cast<char> (bytes[3] | 0x08 | (with_extra ? 0x04 : 0));
		// Offset 10 is the end of the fixed header. The format wants the extra field first and
		// then the zero-terminated name, which is the order in which fields was built.
		bytes.insert (10, fields);
		write_file (archive, bytes);
		return archive;
	}

	void SetUp () override
	{
		// The tests loop over the whole table, so one missing program skips them even if the
		// others are installed. GTEST_SKIP returns from SetUp, and the test body is then not run.
		for (const auto &compressor : compressors)
			if (!om_test::program_available (compressor.program))
				GTEST_SKIP () << compressor.program << " is not installed";
	}
};

TEST_F (CommandCFileTest, EveryCompressorListsAndExtractsLikeTheRealTool)
{
	int n = 0;
	for (const auto &compressor : compressors) {
		SCOPED_TRACE (compressor.mime_type);
		const std::string folder = tmp / ("case-" + std::to_string (n++));
		const std::string content = sample_content (compressor.program);
		write_file (folder + "/note.txt", content);
		const std::string archive_path = compress (compressor, folder, "note.txt");

		g_autoptr (OmArchive) archive = new_backend (archive_path, compressor.mime_type);
		ASSERT_NO_ERROR (list (archive));
		FileData *entry = only_entry (archive);
		ASSERT_NE (entry, nullptr);
		EXPECT_STREQ (entry->original_path, "note.txt");
		EXPECT_STREQ (entry->full_path, "/note.txt");
		EXPECT_STREQ (entry->name, "note.txt");
		EXPECT_FALSE (entry->dir);
		// Only the gzip row expects the size of the content. For the others the entry carries the
		// size of the compressed file itself.
		EXPECT_EQ (entry->size, compressor.stores_size ? (goffset) content.size () : (goffset) read_file (archive_path).size ());

		const std::string destination = folder + "/to";
		ASSERT_NO_ERROR (extract (archive, destination));
		EXPECT_EQ (list_tree (destination), Strings { "note.txt" }) << "nothing else is left behind";
		// The two checks differ in what they catch: this one compares with the program's own
		// output, the next with the bytes that were put in.
		EXPECT_EQ (read_file (destination + "/note.txt"), decompress (compressor, archive_path, folder + "/reference"));
		EXPECT_EQ (read_file (destination + "/note.txt"), content);
	}
}

TEST_F (CommandCFileTest, EveryCompressorCreatesFromOneFile)
{
	write_file (tmp / "src/data.bin", sample_content ("data"));
	int n = 0;
	for (const auto &compressor : compressors) {
		SCOPED_TRACE (compressor.mime_type);
		const std::string folder = tmp / ("case-" + std::to_string (n++));
		om_test::make_dirs (folder);
		const std::string archive_path = folder + "/made" + compressor.suffix;

		g_autoptr (OmArchive) archive = new_backend (archive_path, compressor.mime_type);
		ASSERT_NO_ERROR (add (archive, { "data.bin" }, tmp / "src"));

		// The reference goes to a folder beside the case folder, not into it; otherwise the tree
		// listing that follows would find more than the archive.
		EXPECT_EQ (decompress (compressor, archive_path, folder + "-reference"), read_file (tmp / "src/data.bin"));
		EXPECT_EQ (list_tree (folder), Strings { "made" + std::string (compressor.suffix) })
			<< "no work folder is left beside the archive";
		EXPECT_EQ (read_file (tmp / "src/data.bin"), sample_content ("data")) << "the source stays";
	}

	/* gzip keeps the file's name in the archive. */
	g_autoptr (OmArchive) archive = new_backend (tmp / "case-0/made.gz", "application/x-gzip");
	// case-0 belongs to gzip because gzip is the first row of the table.
	ASSERT_NO_ERROR (list (archive));
	FileData *entry = only_entry (archive);
	ASSERT_NE (entry, nullptr);
	// The archive is called made.gz, so this name can come only from the gzip header.
	EXPECT_STREQ (entry->name, "data.bin");
}

/* A second file would replace the first: it is refused, whether it comes
 * with the first or later, and nothing is written. */
TEST_F (CommandCFileTest, ASecondFileIsRefused)
{
	write_file (tmp / "src/old.txt", "old content");
	write_file (tmp / "src/new.txt", "new content");
	// One format that stores a name and one that does not: the refusal must not depend on a name
	// found in the file.
	for (const auto &compressor : { compressors[0], compressors[1] }) {
		SCOPED_TRACE (compressor.mime_type);
		const std::string created = tmp / ("two" + std::string (compressor.suffix));
		g_autoptr (OmArchive) fresh = new_backend (created, compressor.mime_type);
		g_autoptr (GError) create_error = add (fresh, { "old.txt", "new.txt" }, tmp / "src");
		ASSERT_NE (create_error, nullptr);
		EXPECT_NE (std::string (create_error->message).find ("“new.txt” cannot be added beside “old.txt”"), std::string::npos)
			<< create_error->message;
		EXPECT_FALSE (om_test::exists (created));
	}

	// gzip removes old.txt after compressing it, which is why the tree at the end holds new.txt
	// and old.txt.gz but no old.txt.
	const std::string archive_path = compress (compressors[0], tmp / "src", "old.txt");
	const std::string before = read_file (archive_path);
	g_autoptr (OmArchive) archive = new_backend (archive_path, "application/x-gzip");
	ASSERT_NO_ERROR (list (archive));
	g_autoptr (GError) error = add (archive, { "new.txt" }, tmp / "src");
	ASSERT_NE (error, nullptr);
	EXPECT_NE (std::string (error->message).find ("“new.txt” cannot be added beside “old.txt”"), std::string::npos)
		<< error->message;
	EXPECT_EQ (read_file (archive_path), before);
	EXPECT_EQ (list_tree (tmp / "src"), (Strings { "new.txt", "old.txt.gz" })) << "no work folder is left";
}

TEST_F (CommandCFileTest, AddingTheFileAgainReplacesItAndAFailureLeavesTheArchiveAsItWas)
{
	write_file (tmp / "src/old.txt", "old content");
	const std::string archive_path = compress (compressors[0], tmp / "src", "old.txt");
	const std::string before = read_file (archive_path);
	// compress has removed the source, so it is written again, now with content that differs from
	// what the archive holds.
	write_file (tmp / "src/old.txt", "new content");

	g_autoptr (OmArchive) archive = new_backend (archive_path, "application/x-gzip");
	ASSERT_NO_ERROR (list (archive));
	{
		/* A compressor that fails halfway, after writing some output. */
		const std::string saved_path = g_getenv ("PATH");
		// The script takes its second argument as the file to compress, leaves a broken result
		// under the expected name and exits with 1.
		write_file (tmp / "fake-bin/gzip", "#!/bin/sh\necho partial > \"$2.gz\"\nexit 1\n");
		g_chmod ((tmp / "fake-bin/gzip").c_str (), 0755);
		// The folder comes first in PATH, so the name gzip finds the script before the real
		// program.
		g_setenv ("PATH", (tmp / "fake-bin" + ":" + saved_path).c_str (), TRUE);
		g_autoptr (GError) error = add (archive, { "old.txt" }, tmp / "src");
		// PATH is restored before the assertion: a failing ASSERT leaves the function at once, and
		// later tests would then run the fake gzip.
		g_setenv ("PATH", saved_path.c_str (), TRUE);
		ASSERT_NE (error, nullptr) << "the failure of the compressor is reported";
	}
	EXPECT_EQ (read_file (archive_path), before);
	EXPECT_EQ (list_tree (tmp / "src"), (Strings { "old.txt", "old.txt.gz" })) << "no work folder is left";

	// The same archive object is used again, so a failed change must also leave the object usable.
	ASSERT_NO_ERROR (add (archive, { "old.txt" }, tmp / "src"));
	EXPECT_EQ (decompress (compressors[0], archive_path, tmp / "reference"), "new content");
}

/* The name a gzip header stores is the entry's name, and only its last
 * component ever reaches the destination. */
TEST_F (CommandCFileTest, TheStoredGzipNameNamesTheEntryButNeverAPath)
{
	struct Case {
		const char *stored_name;
		bool        extra_field;
		const char *entry_name;
	};
	// A name is cut to its last component. For ".." and "folder/" that leaves nothing usable, and
	// the entry falls back to the archive's name without .gz, "renamed". The same fallback is
	// expected when an extra field stands before the name.
	const Case cases[] = {
		{ "original name.txt", false, "original name.txt" },
		{ "../../escape.txt", false, "escape.txt" },
		{ "/tmp/absolute.txt", false, "absolute.txt" },
		{ "..", false, "renamed" },
		{ "folder/", false, "renamed" },
		{ "hidden by the extra field.txt", true, "renamed" },
	};
	int n = 0;
	for (const auto &test_case : cases) {
		SCOPED_TRACE (test_case.stored_name);
		const std::string folder = tmp / ("case-" + std::to_string (n++));
		om_test::make_dirs (folder + "/to");
		const std::string archive_path = gzip_with_name ("the content", test_case.stored_name, test_case.extra_field, folder + "/renamed.gz");

		g_autoptr (OmArchive) archive = new_backend (archive_path, "application/x-gzip");
		ASSERT_NO_ERROR (list (archive));
		FileData *entry = only_entry (archive);
		ASSERT_NE (entry, nullptr);
		EXPECT_STREQ (entry->original_path, test_case.entry_name);
		// "the content" has 11 bytes; gzip reports the uncompressed size.
		EXPECT_EQ (entry->size, 11);

		ASSERT_NO_ERROR (extract (archive, folder + "/to"));
		// Lists the whole case folder, not just "to", so a file written one level too high is
		// noticed as well.
		EXPECT_EQ (list_tree (folder), (Strings { "renamed.gz", "to/", "to/" + std::string (test_case.entry_name) }));
		EXPECT_EQ (read_file (folder + "/to/" + test_case.entry_name), "the content");
	}
	// From case-1/to, "../../escape.txt" leads to tmp itself, and the absolute name leads to /tmp.
	// Both places are checked for both names, so a file of that name left in /tmp by something
	// else fails the test too.
	for (const char *outside : { "escape.txt", "absolute.txt" })
		EXPECT_FALSE (om_test::exists (tmp / outside) || om_test::exists (std::string ("/tmp/") + outside)) << outside;
}

/* The decompressors insist on their suffix: the archive's own name must
 * not matter. */
TEST_F (CommandCFileTest, AFileWithoutTheUsualExtensionExtracts)
{
	const std::string content = sample_content ("plain");
	write_file (tmp / "gzip/inner.txt", content);
	// compress runs while the argument list is being built, so the file exists by the time mv
	// starts. The gzip header still says inner.txt, which becomes the entry's name.
	run_ok ({ "mv", compress (compressors[0], tmp / "gzip", "inner.txt"), tmp / "gzip/noext" });
	write_file (tmp / "xz/blob", content);
	// xz stores no name, so the entry is named after the archive. The leading dash covers a name
	// that a command could mistake for an option; mv itself gets a full path.
	run_ok ({ "mv", compress (compressors[8], tmp / "xz", "blob"), tmp / "xz/-blob" });

	struct Case {
		std::string archive;
		const char *mime_type;
		const char *entry_name;
	};
	for (const Case &test_case : { Case { tmp / "gzip/noext", "application/x-gzip", "inner.txt" },
				       Case { tmp / "xz/-blob", "application/x-xz", "-blob" } })
	{
		SCOPED_TRACE (test_case.archive);
		g_autoptr (OmArchive) archive = new_backend (test_case.archive, test_case.mime_type);
		ASSERT_NO_ERROR (list (archive));
		FileData *entry = only_entry (archive);
		ASSERT_NE (entry, nullptr);
		EXPECT_STREQ (entry->name, test_case.entry_name);
		const std::string destination = test_case.archive + ".out";
		ASSERT_NO_ERROR (extract (archive, destination));
		EXPECT_EQ (read_file (destination + "/" + test_case.entry_name), content);
	}
}

TEST_F (CommandCFileTest, ATruncatedFileFailsToExtractAndLeavesNothing)
{
	const std::string content = noise (300000);
	int n = 0;
	for (const auto &compressor : compressors) {
		/* The compress format has no end marker: a cut is not seen. */
		if (g_str_equal (compressor.program, "compress"))
			continue;
		SCOPED_TRACE (compressor.mime_type);
		const std::string folder = tmp / ("case-" + std::to_string (n++));
		write_file (folder + "/noise.bin", content);
		const std::string archive_path = compress (compressor, folder, "noise.bin");
		const std::string whole = read_file (archive_path);
		// Keeps the first half. Noise hardly shrinks, so the cut falls far from both the header
		// and the end of the data.
		write_file (archive_path, whole.substr (0, whole.size () / 2));

		g_autoptr (OmArchive) archive = new_backend (archive_path, compressor.mime_type);
		g_autoptr (GError) list_error = list (archive);
		// Some formats notice the cut while listing, which is as good as failing later. A timeout
		// does not count: the damage has to be reported, not waited out.
		if (list_error != nullptr) {
			EXPECT_NE (list_error->code, G_IO_ERROR_TIMED_OUT) << list_error->message;
			continue;
		}
		const std::string destination = folder + "/to";
		g_autoptr (GError) error = extract (archive, destination);
		ASSERT_NE (error, nullptr) << "a truncated file is not reported as extracted";
		EXPECT_NE (error->code, G_IO_ERROR_TIMED_OUT) << error->message;
		EXPECT_EQ (list_tree (destination), Strings {}) << "no partial file, no work folder";
	}
}

/* The registry sends every single compressed file here, and the archive
 * object opens and extracts it. */
TEST_F (CommandCFileTest, TheArchiveObjectOpensSingleCompressedFilesWithThisBackend)
{
	initialize_data ();
	int n = 0;
	for (const auto &compressor : compressors) {
		SCOPED_TRACE (compressor.mime_type);
		const std::string folder = tmp / ("case-" + std::to_string (n++));
		write_file (folder + "/note.txt", "a note\n");
		g_autoptr (GFile) file = g_file_new_for_path (compress (compressor, folder, "note.txt").c_str ());

		// The callback receives the address of the waiter, so the waiter has to live until wait
		// has returned.
		om_test::AsyncWaiter waiter;
		om_archive_open (file, nullptr, om_test::AsyncWaiter::callback, &waiter);
		GAsyncResult *result = waiter.wait ();
		ASSERT_NE (result, nullptr);
		g_autoptr (GError) error = nullptr;
		g_autoptr (OmArchive) archive = om_archive_open_finish (file, result, &error);
		// The message is evaluated only if the assertion fails, that is when error has been set.
		ASSERT_NE (archive, nullptr) << error->message;
		EXPECT_EQ (G_OBJECT_TYPE (archive), OM_TYPE_COMMAND_CFILE);
		EXPECT_STREQ (archive->mime_type, compressor.mime_type);

		ASSERT_NO_ERROR (list (archive));
		ASSERT_NE (only_entry (archive), nullptr);
		ASSERT_NO_ERROR (extract (archive, folder + "/to"));
		EXPECT_EQ (read_file (folder + "/to/note.txt"), "a note\n");
	}

	/* A compressed tar stays a tar, even where the content type has a
	 * name of its own that the registry does not know (.tar.lzo). */
	write_file (tmp / "tar/inside.txt", "inside");
	// The first pair is spelled out to give the list its element type; the others convert to it.
	for (const auto &[name, option] : { std::pair { "a.tar.gz", "-z" }, { "a.tar.xz", "-J" }, { "a.tar.lzo", "--lzop" },
					    { "a.tar.lz", "--lzip" }, { "a.tar.lzma", "--lzma" }, { "a.tar.bz2", "-j" } })
	{
		SCOPED_TRACE (name);
		run_ok ({ "tar", option, "-cf", tmp / name, "inside.txt" }, tmp / "tar");
		g_autoptr (GFile) file = tmp.file (name);
		om_test::AsyncWaiter waiter;
		om_archive_open (file, nullptr, om_test::AsyncWaiter::callback, &waiter);
		GAsyncResult *result = waiter.wait ();
		ASSERT_NE (result, nullptr);
		g_autoptr (GError) error = nullptr;
		g_autoptr (OmArchive) archive = om_archive_open_finish (file, result, &error);
		ASSERT_NE (archive, nullptr) << error->message;
		EXPECT_NE (G_OBJECT_TYPE (archive), OM_TYPE_COMMAND_CFILE) << archive->mime_type;
		EXPECT_TRUE (g_str_has_suffix (archive->mime_type, "-compressed-tar")) << archive->mime_type;
	}
}

/* lrzip's own backend refuses a second file the same way: lrzip would
 * replace the one it holds. */
TEST_F (CommandCFileTest, LrzipRefusesASecondFile)
{
	SKIP_UNLESS_PROGRAM ("lrzip");
	write_file (tmp / "src/old.txt", "old content");
	write_file (tmp / "src/new.txt", "new content");
	// The qualified call is needed because the fixture's own new_backend would make a cfile
	// archive.
	g_autoptr (OmArchive) fresh = BackendTest::new_backend (tmp / "two.lrz", "application/x-lrzip", om_command_lrzip_get_type ());
	g_autoptr (GError) create_error = add (fresh, { "old.txt", "new.txt" }, tmp / "src");
	ASSERT_NE (create_error, nullptr);
	EXPECT_NE (std::string (create_error->message).find ("“new.txt” cannot be added beside “old.txt”"), std::string::npos)
		<< create_error->message;

	const std::string archive_path = tmp / "old.lrz";
	g_autoptr (OmArchive) made = BackendTest::new_backend (archive_path, "application/x-lrzip", om_command_lrzip_get_type ());
	ASSERT_NO_ERROR (add (made, { "old.txt" }, tmp / "src"));
	const std::string before = read_file (archive_path);
	g_autoptr (OmArchive) archive = BackendTest::new_backend (archive_path, "application/x-lrzip", om_command_lrzip_get_type ());
	ASSERT_NO_ERROR (list (archive));
	g_autoptr (GError) error = add (archive, { "new.txt" }, tmp / "src");
	ASSERT_NE (error, nullptr);
	// Here the existing entry is called “old”, not “old.txt”: after listing, its name comes from
	// the archive old.lrz.
	EXPECT_NE (std::string (error->message).find ("“new.txt” cannot be added beside “old”"), std::string::npos)
		<< error->message;
	EXPECT_EQ (read_file (archive_path), before);
}

} // namespace
