/* The RAR backend.  rar and unrar cannot be installed here: fake programs
 * of those names, first on the PATH, record their arguments and print the
 * captured output of the real programs (tests/fixtures/rar), so that the
 * whole command flow runs: the listing parser, the extraction into the
 * destination, the password question and the modifications. */
#include "om-command-rar.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>
#include <glib/gstdio.h>
#include "file-utils.h"
#include "om-init.h"
#include "backend-test-support.h"

using om_test::list_tree;
using om_test::read_file;
using om_test::write_file;

namespace {

constexpr const char kMimeType[] = "application/x-rar";
constexpr const char kPassword[] = "s3cr3t-Pa55";

std::string
fixture (const std::string &name)
{
	const char *source_dir = g_getenv ("OMBRIX_TEST_SOURCE_DIR");
	return std::string (source_dir != nullptr ? source_dir : ".") + "/fixtures/rar/" + name;
}

/* The private folder of the fake programs, first on the PATH for the whole
 * test program, before anything looks a program up. */
class FakeBinEnvironment : public ::testing::Environment {
public:
	void SetUp () override
	{
		g_autofree char *dir = g_dir_make_tmp ("ombrix-rar-bin-XXXXXX", nullptr);
		ASSERT_NE (dir, nullptr);
		ASSERT_EQ (g_chmod (dir, 0700), 0);
		path () = dir;
		const char *old_path = g_getenv ("PATH");
		g_setenv ("PATH", (path () + ":" + (old_path != nullptr ? old_path : "/usr/bin:/bin")).c_str (), TRUE);
	}

	void TearDown () override
	{
		om_test::run_program ({ "rm", "-rf", path () });
	}

	static std::string &path ()
	{
		static std::string folder;
		return folder;
	}
};

[[maybe_unused]] const ::testing::Environment *const fake_bin_environment =
	::testing::AddGlobalTestEnvironment (new FakeBinEnvironment);

void
forget_program_lookups ()
{
	if (ProgramsCache != nullptr)
		g_hash_table_remove_all (ProgramsCache);
}

/* A program in the fake folder for the scope: it appends "== <name>" and
 * its arguments, one a line, to log, then runs script (sh), where $last is
 * the last argument and $archive the one after "--". */
class FakeProgram {
public:
	FakeProgram (const std::string &name,
		     const std::string &log,
		     const std::string &script)
		: path_ (FakeBinEnvironment::path () + "/" + name)
	{
		write_file (path_,
			    "#!/bin/sh\n"
			    "{ printf '== %s\\n' \"${0##*/}\"; for arg in \"$@\"; do printf '%s\\n' \"$arg\"; done; } >> '" + log + "'\n"
			    "for last in \"$@\"; do :; done\n"
			    "archive=; prev=; for arg in \"$@\"; do [ \"$prev\" = -- ] && [ -z \"$archive\" ] && archive=\"$arg\"; prev=\"$arg\"; done\n"
			    + script);
		g_chmod (path_.c_str (), 0755);
		forget_program_lookups ();
	}
	~FakeProgram ()
	{
		g_remove (path_.c_str ());
		forget_program_lookups ();
	}
	FakeProgram (const FakeProgram &) = delete;
	FakeProgram &operator= (const FakeProgram &) = delete;

private:
	std::string path_;
};

/* One run of a fake program: its name, then its arguments. */
using Call = std::vector<std::string>;

bool
contains (const Call &call, const std::string &arg)
{
	return std::find (call.begin (), call.end (), arg) != call.end ();
}

std::string
joined (const Call &call)
{
	std::string text;
	for (const auto &arg : call)
		text += "[" + arg + "] ";
	return text;
}

class CommandRarTest : public BackendTest {
protected:
	void SetUp () override
	{
		log = tmp / "calls.log";
		archive_path = tmp / "sample.rar";
		write_file (archive_path, "original archive bytes\n");
	}

	static OmArchive *new_backend (const std::string &path,
				       const char        *mime_type = kMimeType)
	{
		return BackendTest::new_backend (path, mime_type, OM_TYPE_COMMAND_RAR);
	}

	/* The runs of the fake programs, in order. */
	std::vector<Call> calls () const
	{
		std::vector<Call> result;
		if (!om_test::exists (log))
			return result;
		g_auto (GStrv) lines = g_strsplit (read_file (log).c_str (), "\n", -1);
		for (char **line = lines; *line != nullptr; line++) {
			const std::string text (*line);
			if (text.starts_with ("== "))
				result.push_back ({ text.substr (3) });
			else if (!result.empty () && *(line + 1) != nullptr)
				result.back ().push_back (text);
		}
		return result;
	}

	/* The only run of the named program. */
	Call only_call (const std::string &program) const
	{
		std::vector<Call> found;
		for (auto &call : calls ())
			if (call.front () == program)
				found.push_back (call);
		EXPECT_EQ (found.size (), 1u) << program << " ran " << found.size () << " times";
		return found.empty () ? Call {} : found.front ();
	}

	/* The items beside the archive: no work folder may stay. */
	std::vector<std::string> archive_folder () const
	{
		std::vector<std::string> items;
		g_autoptr (GDir) dir = g_dir_open (tmp.path ().c_str (), 0, nullptr);
		for (const char *name; (name = g_dir_read_name (dir)) != nullptr;)
			if (std::string (name) != "calls.log")
				items.emplace_back (name);
		std::sort (items.begin (), items.end ());
		return items;
	}

	/* The fake rar and unrar print the fixture for "v". */
	static std::string listing_script (const std::string &fixture_name)
	{
		return "case \"$1\" in v) cat '" + fixture (fixture_name) + "' ;; esac\n";
	}

	std::string log;
	std::string archive_path;
};

/* Listing */

struct ExpectedEntry {
	const char *path;
	goffset     size;
	bool        dir;
	bool        encrypted;
	bool        link;
	time_t      modified;
};

struct ListingCase {
	const char                 *fixture;
	std::vector<ExpectedEntry>  entries;
	bool                        multi_volume;
};

TEST_F (CommandRarTest, ListingParserReadsEveryFormat)
{
	const std::vector<ListingCase> cases = {
		{ "rar4-listing.txt", {
			{ "docs", 0, true, false, false, local_time (2010, 2, 1, 13, 47) },
			{ "docs/link", 8, false, false, true, local_time (2010, 2, 1, 13, 48) },
			{ "docs/read me.txt", 12, false, false, false, local_time (2010, 2, 1, 13, 45) },
			{ "docs/secret.txt", 10, false, true, false, local_time (2010, 2, 1, 13, 46) },
			{ "win", 0, true, false, false, local_time (2011, 3, 2, 8, 5) },
		  }, false },
		{ "rar5-listing.txt", {
			{ "docs", 0, true, false, false, local_time (2016, 8, 20, 13, 47) },
			{ "docs/link", 8, false, false, true, local_time (2016, 8, 20, 13, 48) },
			{ "docs/read me.txt", 12, false, false, false, local_time (2016, 8, 20, 13, 45) },
			{ "docs/secret.txt", 10, false, true, false, local_time (2016, 8, 20, 13, 46) },
			{ "win", 0, true, true, false, local_time (2017, 9, 21, 8, 5) },
		  }, false },
		/* Before 5.30 the dates are day-month-year. */
		{ "rar5-21-listing.txt", {
			{ "docs/read me.txt", 12, false, false, false, local_time (2016, 8, 20, 13, 45) },
		  }, false },
		{ "rar5-encrypted.txt", {
			{ "plan.txt", 12, false, true, false, local_time (2018, 1, 2, 3, 4) },
			{ "private", 0, true, true, false, local_time (2018, 1, 2, 3, 5) },
		  }, false },
		/* A file that spans volumes is listed once, from its first piece. */
		{ "rar4-volumes.txt", {
			{ "big.bin", 250000, false, false, false, local_time (2012, 2, 1, 10, 1) },
			{ "small.txt", 5, false, false, false, local_time (2012, 2, 1, 10, 0) },
		  }, true },
		{ "rar5-volumes.txt", {
			{ "big.bin", 250000, false, false, false, local_time (2021, 6, 20, 10, 1) },
			{ "small.txt", 5, false, false, false, local_time (2021, 6, 20, 10, 0) },
		  }, true },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE (c.fixture);
		g_remove (log.c_str ());
		FakeProgram rar ("rar", log, listing_script (c.fixture));
		g_autoptr (OmArchive) archive = new_backend (archive_path);
		ASSERT_NO_ERROR (list (archive));

		std::vector<std::string> expected_paths;
		for (const auto &e : c.entries)
			expected_paths.emplace_back (e.path);
		EXPECT_EQ (entries (archive), expected_paths);
		EXPECT_EQ (archive->multi_volume, c.multi_volume);

		for (const auto &e : c.entries) {
			SCOPED_TRACE (e.path);
			FileData *fdata = find (archive, e.path);
			ASSERT_NE (fdata, nullptr);
			EXPECT_EQ (fdata->size, e.size);
			EXPECT_EQ ((bool) fdata->dir, e.dir);
			EXPECT_EQ ((bool) fdata->encrypted, e.encrypted);
			EXPECT_EQ (fdata->link != nullptr, e.link);
			EXPECT_EQ (fdata->modified, e.modified);
		}

		EXPECT_EQ (only_call ("rar"), (Call { "rar", "v", "-c-", "-v", "-p-", "--", archive_path }));
	}
}

/* Output that ends early or is not a listing at all adds no entry with an
 * empty or invented name, and never crashes. */
TEST_F (CommandRarTest, BadListingsNeverCrash)
{
	struct BadCase {
		const char               *what;
		std::string               output;
		std::vector<std::string>  entries;
	};
	const std::string rar5 = "RAR 5.40 x\n----------- ---------\n";
	const std::string rar4 = "UNRAR 3.93 x\n-------------------------------\n";
	const std::vector<BadCase> cases = {
		{ "nothing", "", {} },
		{ "no version line", "--------\n a.txt\n 1 1 100% 01-02-10 13:45 -rw-r--r-- 0 m0 2.0\n--------\n", { "a.txt" } },
		{ "a broken version line", "RAR x.y\nUNRAR\n--------\n a.txt\n 1 1 100% 01-02-10 13:45 -rw-r--r-- 0 m0 2.0\n", { "a.txt" } },
		{ "rar5 entry cut in its fields", rar5 + " -rw-r--r--  12  10  83%\n", {} },
		{ "rar5 entry without a name", rar5 + " -rw-r--r--  12  10  83%  2016-08-20 13:45  1A2B3C4D\n", {} },
		{ "rar5 entry cut after the attributes", rar5 + "*\n* \n \n\n", {} },
		{ "rar5 entry with a blank name", rar5 + " -rw-r--r--  12  10  83%  2016-08-20 13:45  1A2B3C4D     \n", {} },
		{ "rar5 unreadable numbers", rar5 + " -rw-r--r--  x  y  z  a-b-c d:e  1A2B3C4D  odd.txt\n", { "odd.txt" } },
		{ "rar4 name line without details", rar4 + " lonely.txt\n", {} },
		{ "rar4 empty name line", rar4 + "\n 1 1 100% 01-02-10 13:45 -rw-r--r-- 0 m0 2.0\n", {} },
		/* Out of step, the parser starts over at the next line. */
		{ "rar4 details missing in the middle", rar4 + " lost.txt\n kept.txt\n 1 1 100% 01-02-10 13:45 -rw-r--r-- 0 m0 2.0\n", { "kept.txt" } },
		{ "rar4 short details, then in step again",
		  rar4 + " a.txt\n 1 1\n b.txt\n 2 2 100% 01-02-10 13:45 -rw-r--r-- 0 m0 2.0\n", { "b.txt" } },
		{ "a folder named slash", rar5 + " drwxr-xr-x 0 0 0% 2016-08-20 13:45 0 /\n", {} },
		{ "dashes only", "--------\n--------\n--------\n", {} },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE (c.what);
		write_file (tmp / "bad-output.txt", c.output);
		FakeProgram rar ("rar", log, "cat '" + (tmp / "bad-output.txt") + "'\n");
		g_autoptr (OmArchive) archive = new_backend (archive_path);
		ASSERT_NO_ERROR (list (archive));
		EXPECT_EQ (entries (archive), c.entries);
		for (guint i = 0; i < archive->files->len; i++) {
			auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
			EXPECT_NE (*fdata->name, '\0') << fdata->full_path;
		}
	}
}

/* Without rar, unrar lists, extracts and tests; rar alone writes. */
TEST_F (CommandRarTest, UnrarReadsWhenRarIsMissing)
{
	FakeProgram unrar ("unrar", log, listing_script ("rar4-listing.txt"));
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (archive->files->len, 5u);
	EXPECT_EQ (calls ().front ().front (), "unrar");
	ASSERT_NO_ERROR (test (archive));
	EXPECT_EQ (calls ().back (), (Call { "unrar", "t", "-p-", "-Idp", "--", archive_path }));

	const OmArchiveCaps caps = om_archive_get_capabilities (archive, kMimeType, TRUE);
	EXPECT_TRUE (caps & OM_ARCHIVE_CAN_READ);
	EXPECT_FALSE (caps & OM_ARCHIVE_CAN_WRITE);
}

TEST_F (CommandRarTest, CapabilitiesFollowTheProgramsFound)
{
	constexpr OmArchiveCaps always = OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_ENCRYPT | OM_ARCHIVE_CAN_ENCRYPT_HEADER;
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	forget_program_lookups ();
	EXPECT_EQ (om_archive_get_capabilities (archive, kMimeType, TRUE), always);
	EXPECT_EQ (om_archive_get_capabilities (archive, kMimeType, FALSE),
		   always | OM_ARCHIVE_CAN_READ_WRITE | OM_ARCHIVE_CAN_CREATE_VOLUMES);
	{
		FakeProgram unrar ("unrar", log, "");
		EXPECT_EQ (om_archive_get_capabilities (archive, "application/x-cbr", TRUE), always | OM_ARCHIVE_CAN_READ);
	}
	FakeProgram rar ("rar", log, listing_script ("rar4-volumes.txt"));
	EXPECT_EQ (om_archive_get_capabilities (archive, kMimeType, TRUE),
		   always | OM_ARCHIVE_CAN_READ_WRITE | OM_ARCHIVE_CAN_CREATE_VOLUMES);

	/* A listed set of volumes cannot be changed. */
	ASSERT_NO_ERROR (list (archive));
	EXPECT_TRUE (archive->multi_volume);
	EXPECT_FALSE (om_archive_is_capable_of (archive, OM_ARCHIVE_CAN_WRITE));
	EXPECT_TRUE (om_archive_is_capable_of (archive, OM_ARCHIVE_CAN_READ));
}

/* The registry picks this backend where a RAR archive must be written. */
TEST_F (CommandRarTest, RegistryChoosesItToWriteRar)
{
	FakeProgram rar ("rar", log, "");
	initialize_data ();
	for (const char *mime_type : { "application/x-rar", "application/x-cbr" }) {
		SCOPED_TRACE (mime_type);
		EXPECT_EQ (get_archive_type_from_mime_type (mime_type, OM_ARCHIVE_CAN_READ_WRITE), OM_TYPE_COMMAND_RAR);
	}
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	EXPECT_STREQ (om_archive_get_packages (archive, kMimeType), "rar,unrar");
}

/* Opened at a later volume, the set is listed from its first. */
TEST_F (CommandRarTest, SetIsListedFromItsFirstVolume)
{
	/* Archive headers with the volume flag; only the first carries the
	 * first-volume flag. */
	constexpr char kFirst[] = "Rar!\x1a\x07\x00\x5a\x6e\x73\x11\x01\x0d\x00\x00\x00\x00\x00\x00\x00";
	constexpr char kOther[] = "Rar!\x1a\x07\x00\x19\x7a\x73\x11\x00\x0d\x00\x00\x00\x00\x00\x00\x00";
	write_file (tmp / "set.part01.rar", std::string (kFirst, sizeof (kFirst) - 1));
	write_file (tmp / "set.part02.rar", std::string (kOther, sizeof (kOther) - 1));
	write_file (tmp / "set.part03.rar", std::string (kOther, sizeof (kOther) - 1));

	FakeProgram rar ("rar", log, listing_script ("rar4-volumes.txt") + "case \"$1\" in x) echo small > \"${last}small.txt\" ;; esac\n");
	g_autoptr (OmArchive) archive = new_backend (tmp / "set.part03.rar");
	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (only_call ("rar").back (), tmp / "set.part01.rar");
	g_autofree char *basename = g_file_get_basename (om_archive_get_file (archive));
	EXPECT_STREQ (basename, "set.part01.rar");
	EXPECT_TRUE (archive->multi_volume);

	/* Extracting and testing start from the first volume too. */
	ASSERT_NO_ERROR (extract (archive, { "small.txt" }, tmp / "out"));
	ASSERT_NO_ERROR (test (archive));
	for (const auto &call : calls ())
		EXPECT_TRUE (contains (call, tmp / "set.part01.rar")) << joined (call);
}

/* Errors and passwords */

struct FailureCase {
	const char  *what;
	std::string  script;
	int          expected_code;   /* -1: success */
	const char  *expected_text;   /* in the message, or NULL */
};

/* Through the listing (refined when the list ends) and the test (refined
 * as each command ends), as both reach the window. */
TEST_F (CommandRarTest, FailedOutputIsRecognised)
{
	const std::vector<FailureCase> cases = {
		{ "new wrong password", "cat '" + fixture ("wrong-password.txt") + "' >&2; exit 11\n", OM_ERROR_ASK_PASSWORD, nullptr },
		{ "old wrong password", "echo 'Encrypted file:  CRC failed in a.txt (password incorrect ?)' >&2; exit 3\n", OM_ERROR_ASK_PASSWORD, nullptr },
		{ "checksum of an encrypted file", "echo 'Checksum error in the encrypted file a.txt. Corrupt file or wrong password.' >&2; exit 3\n", OM_ERROR_ASK_PASSWORD, nullptr },
		{ "bad password status alone", "exit 11\n", OM_ERROR_ASK_PASSWORD, nullptr },
		{ "missing volume", "cat '" + fixture ("missing-volume.txt") + "' >&2; exit 10\n", OM_ERROR_MISSING_VOLUME, "Could not find the volume: set.part2.rar" },
		{ "warnings only", "echo 'WARNING: odd header' >&2; exit 1\n", -1, nullptr },
		{ "fatal error", "echo 'ERROR: unknown format' >&2; exit 2\n", OM_ERROR_COMMAND_ERROR, nullptr },
		/* 255 is what the runner calls a missing command. */
		{ "exit status 255", "exit 255\n", OM_ERROR_COMMAND_NOT_FOUND, nullptr },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE (c.what);
		FakeProgram rar ("rar", log, c.script);
		g_autoptr (OmArchive) archive = new_backend (archive_path);
		for (bool testing : { false, true }) {
			SCOPED_TRACE (testing ? "test" : "list");
			g_autoptr (GError) error = testing ? test (archive) : list (archive);
			if (c.expected_code < 0) {
				EXPECT_EQ (error, nullptr) << error->message;
				continue;
			}
			ASSERT_NE (error, nullptr);
			EXPECT_TRUE (g_error_matches (error, OM_ERROR, c.expected_code)) << error->domain << " " << error->code << " " << error->message;
			if (c.expected_text != nullptr) {
				EXPECT_STREQ (error->message, c.expected_text);
			}
		}
	}
}

/* A missing program is an error, never an empty archive. */
TEST_F (CommandRarTest, MissingProgramIsAnError)
{
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	forget_program_lookups ();
	g_autoptr (GError) error = list (archive);
	ASSERT_NE (error, nullptr);
	g_autoptr (GError) test_error = test (archive);
	ASSERT_NE (test_error, nullptr);
}

/* The fake asks for the password the way rar does: without the right one
 * it says the password is incorrect; with it, it lists and extracts. */
TEST_F (CommandRarTest, PasswordIsAskedForAndNeverShown)
{
	const std::string script =
		"case \" $* \" in\n"
		"  *\" -hp" + std::string (kPassword) + " \"*|*\" -p" + kPassword + " \"*) ;;\n"
		"  *) cat '" + fixture ("wrong-password.txt") + "' >&2; exit 11 ;;\n"
		"esac\n"
		"case \"$1\" in\n"
		"  v) cat '" + fixture ("rar5-encrypted.txt") + "' ;;\n"
		"  x) echo 'Extracting from " + archive_path + "'; echo plans > \"$last/plan.txt\" ;;\n"
		"esac\n";
	FakeProgram rar ("rar", log, script);
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	PrintCapture echo;

	for (const char *password : { (const char *) nullptr, "wrong" }) {
		SCOPED_TRACE (password != nullptr ? password : "no password");
		g_autoptr (GError) error = list (archive, password);
		ASSERT_NE (error, nullptr);
		EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << error->message;
	}
	EXPECT_TRUE (contains (calls ().front (), "-p-")) << "the listing could wait for a password: " << joined (calls ().front ());

	ASSERT_NO_ERROR (list (archive, kPassword));
	EXPECT_EQ (entries (archive), (std::vector<std::string> { "plan.txt", "private" }));
	EXPECT_TRUE (contains (calls ().back (), std::string ("-p") + kPassword)) << joined (calls ().back ());

	/* Listed with a password: the headers are encrypted, "-hp" it is from
	 * now on. */
	EXPECT_TRUE (archive->encrypt_header);
	ASSERT_NO_ERROR (list (archive, kPassword));
	EXPECT_TRUE (contains (calls ().back (), std::string ("-hp") + kPassword)) << joined (calls ().back ());

	ExtractOptions wrong;
	wrong.password = "wrong";
	g_autoptr (GError) extract_error = extract (archive, { "plan.txt" }, tmp / "out-wrong", wrong);
	ASSERT_NE (extract_error, nullptr);
	EXPECT_TRUE (g_error_matches (extract_error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << extract_error->message;
	EXPECT_EQ (list_tree (tmp / "out-wrong"), std::vector<std::string> {});

	ExtractOptions right;
	right.password = kPassword;
	ASSERT_NO_ERROR (extract (archive, { "plan.txt" }, tmp / "out", right));
	EXPECT_EQ (read_file (tmp / "out/plan.txt"), "plans\n");

	EXPECT_NE (echo.text ().find (" -hp********"), std::string::npos) << "the commands were not echoed:\n" << echo.text ();
	EXPECT_EQ (echo.text ().find (kPassword), std::string::npos) << "the password was shown:\n" << echo.text ();
}

/* Extracting */

/* The program writes into a private folder inside the destination; what it
 * wrote is moved into place and the folder removed. */
TEST_F (CommandRarTest, ExtractsIntoTheDestination)
{
	const std::string script =
		listing_script ("rar5-listing.txt") +
		"case \"$1\" in x)\n"
		"  case \"$last\" in */) ;; *) echo 'not a destination' >&2; exit 2 ;; esac\n"
		"  mkdir -p \"${last}docs\" && echo hello > \"${last}docs/read me.txt\" ;;\n"
		"esac\n";
	FakeProgram rar ("rar", log, script);
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	ASSERT_NO_ERROR (list (archive));

	const std::string dest = tmp / "dest folder";
	om_test::make_dirs (dest);
	write_file (dest + "/keep.txt", "mine");
	ASSERT_NO_ERROR (extract (archive, { "docs/read me.txt" }, dest));
	EXPECT_EQ (list_tree (dest), (std::vector<std::string> { "docs/", "docs/read me.txt", "keep.txt" }));
	EXPECT_EQ (read_file (dest + "/docs/read me.txt"), "hello\n");

	const Call call = calls ().back ();
	ASSERT_GE (call.size (), 10u) << joined (call);
	EXPECT_EQ (Call (call.begin (), call.begin () + 9),
		   (Call { "rar", "x", "-kb", "-o+", "-p-", "-Idp", "--", archive_path, "docs/read me.txt" })) << joined (call);
	/* The private folder, with the slash that makes it the destination. */
	EXPECT_TRUE (call.back ().starts_with (dest + "/.om-")) << call.back ();
	EXPECT_TRUE (call.back ().ends_with ("/")) << call.back ();
}

TEST_F (CommandRarTest, ExtractionOptionsReachTheProgram)
{
	FakeProgram rar ("rar", log, listing_script ("rar5-listing.txt") + "case \"$1\" in x) echo hello > \"${last}read me.txt\" ;; esac\n");
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	ASSERT_NO_ERROR (list (archive));
	ExtractOptions options;
	options.junk_paths = true;
	ASSERT_NO_ERROR (extract (archive, { "docs/read me.txt" }, tmp / "out", options));
	EXPECT_TRUE (contains (calls ().back (), "-ep")) << joined (calls ().back ());
	EXPECT_EQ (list_tree (tmp / "out"), std::vector<std::string> { "read me.txt" });
}

/* An entry that climbs out of the destination is refused before anything
 * runs; a link the program wrote that leads outside is not moved there. */
TEST_F (CommandRarTest, HostileEntriesNeverLeaveTheDestination)
{
	write_file (tmp / "hostile.txt",
		    "RAR 5.40 x\n----------- ---------\n"
		    " -rw-r--r--  5  5 100%  2016-08-20 13:45  0  ../escaped.txt\n"
		    " lrwxrwxrwx  4  4 100%  2016-08-20 13:45  0  up\n"
		    "----------- ---------\n");
	const std::string script =
		"case \"$1\" in\n"
		"  v) cat '" + (tmp / "hostile.txt") + "' ;;\n"
		"  x) ln -s ../.. \"${last}up\" ;;\n"
		"esac\n";
	FakeProgram rar ("rar", log, script);
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	ASSERT_NO_ERROR (list (archive));
	const std::string dest = tmp / "box/dest";
	om_test::make_dirs (dest);

	g_autoptr (GError) climbing = extract (archive, { "../escaped.txt" }, dest);
	ASSERT_NE (climbing, nullptr);
	const std::vector<Call> runs = calls ();
	EXPECT_FALSE (std::any_of (runs.begin (), runs.end (), [] (const Call &call) { return contains (call, "x"); }))
		<< "the program ran";

	g_autoptr (GError) linking = extract (archive, { "up" }, dest);
	ASSERT_NE (linking, nullptr);
	EXPECT_EQ (list_tree (dest), std::vector<std::string> {});
}

/* rar reads a name beginning with "@" as a list of names to open. */
TEST_F (CommandRarTest, NamesLikeListFilesGoThroughAListFile)
{
	const std::string script =
		"case \"$1\" in a)\n"
		"  case \"$last\" in @/*) cp \"${last#@}\" '" + (tmp / "seen-list") + "' ;; esac\n"
		"  echo changed >> \"$archive\" ;;\n"
		"esac\n";
	FakeProgram rar ("rar", log, script);
	write_file (tmp / "src/@names.txt", "/etc/passwd\n");
	write_file (tmp / "src/plain.txt", "plain");
	g_autoptr (OmArchive) archive = new_backend (archive_path);

	ASSERT_NO_ERROR (add (archive, { "@names.txt", "plain.txt" }, tmp / "src"));
	const Call call = only_call ("rar");
	EXPECT_FALSE (contains (call, "@names.txt")) << joined (call);
	ASSERT_TRUE (call.back ().starts_with ("@/")) << joined (call);
	EXPECT_EQ (read_file (tmp / "seen-list"), "@names.txt\nplain.txt\n");
	EXPECT_FALSE (om_test::exists (call.back ().substr (1))) << "the list file was left behind";
}

/* rar reads "*" and "?" in every name as wildcards: deleting "a*" would
 * delete "ab" too.  Such names are refused before rar runs. */
TEST_F (CommandRarTest, NamesRarWouldReadAsPatternsAreRefused)
{
	FakeProgram rar ("rar", log, "echo changed >> \"$archive\"\n");
	write_file (tmp / "src/a*", "star");
	write_file (tmp / "src/what?", "question");
	write_file (tmp / "src/line\nbreak", "break");
	const std::string before = read_file (archive_path);
	g_autoptr (OmArchive) archive = new_backend (archive_path);

	for (const char *name : { "a*", "what?" }) {
		SCOPED_TRACE (name);
		auto expect_refused = [name] (GError *error, const char *operation) {
			ASSERT_NE (error, nullptr) << operation;
			EXPECT_NE (std::string (error->message).find (std::string ("“") + name + "” as a pattern"), std::string::npos)
				<< operation << ": " << error->message;
		};
		g_autoptr (GError) delete_error = remove_entries (archive, { name, "plain.txt" });
		expect_refused (delete_error, "delete");
		g_autoptr (GError) extract_error = extract (archive, { name }, tmp / "out", {});
		expect_refused (extract_error, "extract");
		g_autoptr (GError) add_error = add (archive, { name }, tmp / "src");
		expect_refused (add_error, "add");
	}
	EXPECT_TRUE (calls ().empty ()) << "rar ran " << calls ().size () << " times";
	EXPECT_EQ (read_file (archive_path), before);
	EXPECT_FALSE (om_test::exists (tmp / "out/ab"));

	/* A line break is a name's own as an argument, not in a list file. */
	ASSERT_NO_ERROR (add (archive, { "line\nbreak" }, tmp / "src"));
	/* The log writes one argument a line. */
	const Call call = only_call ("rar");
	ASSERT_GE (call.size (), 2u);
	EXPECT_EQ (Call (call.end () - 2, call.end ()), (Call { "line", "break" })) << joined (call);
}

/* Modifying */

struct AddCase {
	const char         *what;
	AddOptions          options;
	std::vector<std::string> expected;  /* the switches between the command and "--" */
};

TEST_F (CommandRarTest, AddSwitchesFollowTheOptions)
{
	FakeProgram rar ("rar", log, "echo written >> \"$archive\"\n");
	write_file (tmp / "src/a.txt", "a");
	const std::vector<AddCase> cases = {
		{ "defaults", {}, { "-ol", "-m3", "-Idp" } },
		{ "update, fastest", { true, nullptr, false, OM_COMPRESSION_VERY_FAST, 0 }, { "-ol", "-m1", "-Idp" } },
		{ "fast", { false, nullptr, false, OM_COMPRESSION_FAST, 0 }, { "-ol", "-m2", "-Idp" } },
		{ "password, maximum", { false, kPassword, false, OM_COMPRESSION_MAXIMUM, 0 },
		  { "-ol", "-m5", std::string ("-p") + kPassword, "-Idp" } },
		{ "encrypted header, volumes", { false, kPassword, true, OM_COMPRESSION_NORMAL, 1048576 },
		  { "-ol", "-m3", std::string ("-hp") + kPassword, "-v1048576b", "-Idp" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.what);
		g_remove (log.c_str ());
		g_remove ((tmp / "new.rar").c_str ());
		g_autoptr (OmArchive) archive = new_backend (tmp / "new.rar");
		PrintCapture echo;
		ASSERT_NO_ERROR (add (archive, { "a.txt" }, tmp / "src", c.options));
		const Call call = only_call ("rar");
		ASSERT_GE (call.size (), 4u);
		EXPECT_EQ (call[1], c.options.update ? "u" : "a");
		const auto dashes = std::find (call.begin (), call.end (), "--");
		EXPECT_EQ (Call (call.begin () + 2, dashes), c.expected) << joined (call);
		ASSERT_LT (dashes + 2, call.end ());
		EXPECT_EQ (*(dashes + 2), "a.txt");
		EXPECT_EQ (echo.text ().find (kPassword), std::string::npos) << echo.text ();
	}
}

/* The changed copy replaces the archive only once rar succeeded (a warning
 * counts as success); otherwise the archive stays byte for byte, and no
 * work folder is left beside it. */
TEST_F (CommandRarTest, FailedModificationsLeaveTheArchiveAlone)
{
	const std::string original = read_file (archive_path);
	struct Case {
		const char  *what;
		std::string  rar_script;
		const char  *mv_script;  /* a failing mv, or NULL for the real one */
		bool         succeeds;
	};
	const std::string change = "case \"$1\" in d) echo changed >> \"$archive\" ;; esac\n";
	const std::vector<Case> cases = {
		{ "success", change, nullptr, true },
		{ "warning", change + "echo 'WARNING: odd' >&2; exit 1\n", nullptr, true },
		{ "failure after a change", change + "echo 'ERROR: disk full' >&2; exit 2\n", nullptr, false },
		{ "wrong password", change + "cat '" + fixture ("wrong-password.txt") + "' >&2; exit 11\n", nullptr, false },
		{ "the final move fails", change, "exit 1\n", false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.what);
		write_file (archive_path, original);
		const std::string rar_script = "case \"$1\" in v) cat '" + fixture ("rar5-listing.txt") + "'; exit 0 ;; esac\n" + c.rar_script;
		FakeProgram rar ("rar", log, rar_script);
		g_autoptr (OmArchive) archive = new_backend (archive_path);
		ASSERT_NO_ERROR (list (archive));
		g_remove (log.c_str ());

		std::unique_ptr<FakeProgram> mv;
		if (c.mv_script != nullptr)
			mv = std::make_unique<FakeProgram> ("mv", log, c.mv_script);
		g_autoptr (GError) error = remove_entries (archive, { "docs/link" });
		mv.reset ();

		const Call call = calls ().front ();
		ASSERT_GE (call.size (), 5u);
		EXPECT_EQ (call[1], "d");
		EXPECT_NE (call[3], archive_path) << "rar changed the archive itself";
		EXPECT_EQ (call.back (), "docs/link");
		if (c.succeeds) {
			EXPECT_EQ (error, nullptr) << error->message;
			EXPECT_EQ (read_file (archive_path), original + "changed\n");
		}
		else {
			EXPECT_NE (error, nullptr) << "a failure was reported as success";
			EXPECT_EQ (read_file (archive_path), original);
		}
		EXPECT_EQ (archive_folder (), std::vector<std::string> { "sample.rar" });
	}
}

/* A wrong password while changing the archive asks for it again. */
TEST_F (CommandRarTest, ModificationWithWrongPasswordAsksForIt)
{
	FakeProgram rar ("rar", log, "cat '" + fixture ("wrong-password.txt") + "' >&2; exit 11\n");
	write_file (tmp / "src/a.txt", "a");
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	AddOptions options;
	options.password = "wrong";
	g_autoptr (GError) error = add (archive, { "a.txt" }, tmp / "src", options);
	ASSERT_NE (error, nullptr);
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << error->message;
}

TEST_F (CommandRarTest, ManyNamesGoThroughAListFile)
{
	FakeProgram rar ("rar", log, "cp \"${last#@}\" '" + (tmp / "seen-list") + "'; echo written > \"$archive\"\n");
	std::vector<std::string> names;
	for (int i = 0; i < 11; i++) {
		names.push_back ("f" + std::to_string (i) + ".txt");
		write_file (tmp / ("src/" + names.back ()), "x");
	}
	g_autoptr (OmArchive) archive = new_backend (tmp / "new.rar");
	ASSERT_NO_ERROR (add (archive, names, tmp / "src"));
	const Call call = only_call ("rar");
	ASSERT_TRUE (call.back ().starts_with ("@/")) << joined (call);
	g_autofree char *list_dir = g_path_get_dirname (call.back ().c_str () + 1);
	EXPECT_FALSE (om_test::exists (list_dir)) << "the list folder was left behind";
	std::string expected;
	for (const auto &name : names)
		expected += name + "\n";
	EXPECT_EQ (read_file (tmp / "seen-list"), expected);
}

/* rar names the volumes after the archive: the set's first becomes the
 * archive's file.  They are written in a work folder first: the volume
 * being written is announced by its name. */
TEST_F (CommandRarTest, CreatingVolumesOpensTheFirst)
{
	const std::string script =
		"case \"$1\" in a)\n"
		"  base=\"${archive%.rar}\"\n"
		"  for n in 01 02 03; do echo \"Creating archive $base.part$n.rar\"; echo v > \"$base.part$n.rar\"; done\n"
		"  echo 'Adding    big.bin     OK' ;;\n"
		"esac\n";
	FakeProgram rar ("rar", log, script);
	write_file (tmp / "src/big.bin", "big");
	g_autoptr (OmArchive) archive = new_backend (tmp / "set.rar");
	AddOptions options;
	options.volume_size = 100000;

	std::vector<std::string> working;
	g_signal_connect (archive, "working-archive", G_CALLBACK (+[] (OmArchive *, const char *uri, gpointer data) {
		g_autofree char *name = g_path_get_basename (uri);
		static_cast<std::vector<std::string> *> (data)->emplace_back (name);
	}), &working);
	ASSERT_NO_ERROR (add (archive, { "big.bin" }, tmp / "src", options));

	EXPECT_TRUE (contains (only_call ("rar"), "-v100000b"));
	g_autofree char *basename = g_file_get_basename (om_archive_get_file (archive));
	EXPECT_STREQ (basename, "set.part01.rar");
	EXPECT_TRUE (archive->multi_volume);
	EXPECT_NE (std::find (working.begin (), working.end (), "set.part02.rar"), working.end ())
		<< "the volume being written was not announced";
	for (const char *volume : { "set.part01.rar", "set.part02.rar", "set.part03.rar" })
		EXPECT_TRUE (om_test::exists (tmp / volume)) << volume;
}

/* A new set where an older set of its name lies, numbered with another
 * width: once the new one is complete it is the only set there; a write
 * that fails after its volumes leaves the older set as it was and nothing
 * of the new one. */
TEST_F (CommandRarTest, ANewSetReplacesTheOlderSetOfItsName)
{
	write_file (tmp / "src/big.bin", "big");
	const std::vector<std::string> old_set = { "set.part1.rar", "set.part2.rar", "set.part3.rar", "set.part4.rar" };
	for (const bool fails : { false, true }) {
		const std::string script =
			"case \"$1\" in a)\n"
			"  base=\"${archive%.rar}\"\n"
			"  for n in 01 02; do echo \"Creating archive $base.part$n.rar\"; echo new > \"$base.part$n.rar\"; done\n"
			+ std::string (fails ? "  exit 2 ;;\n" : "  echo 'Adding    big.bin     OK' ;;\n") +
			"esac\n";
		FakeProgram rar ("rar", log, script);
		const std::string folder = tmp / (fails ? "failing" : "replacing");
		for (const auto &name : old_set)
			write_file (folder + "/" + name, "old");

		g_autoptr (OmArchive) archive = new_backend (folder + "/set.rar");
		AddOptions options;
		options.volume_size = 100000;
		g_autoptr (GError) error = add (archive, { "big.bin" }, tmp / "src", options);

		g_autofree char *path = g_file_get_path (om_archive_get_file (archive));
		if (fails) {
			EXPECT_NE (error, nullptr);
			EXPECT_EQ (list_tree (folder), old_set);
			for (const auto &name : old_set)
				EXPECT_EQ (read_file (folder + "/" + name), "old") << name;
			EXPECT_EQ (path, folder + "/set.rar");
			EXPECT_FALSE (archive->multi_volume);
			continue;
		}
		ASSERT_EQ (error, nullptr) << error->message;
		EXPECT_EQ (list_tree (folder), (std::vector<std::string> { "set.part01.rar", "set.part02.rar" }));
		EXPECT_EQ (path, folder + "/set.part01.rar");
		EXPECT_TRUE (archive->multi_volume);
	}
}

} // namespace
