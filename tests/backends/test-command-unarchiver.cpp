/* The unarchiver backend against the real lsar and unar, on zip and 7z
 * archives made by the usual tools: the JSON listing, extraction compared
 * with the reference tool, passwords, damaged and hostile archives. */
#include "om-command-unarchiver.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utime.h>
#include <vector>
#include "backend-test-support.h"

using om_test::list_tree;
using om_test::read_file;
using om_test::run_ok;
using om_test::write_file;
using Strings = std::vector<std::string>;

namespace {

// Builds archives with the usual tools, or fakes the output of lsar, and drives the backend over
// them through the fixture's list and extract helpers. What the backend read is checked with
// entries and find, and what it wrote with list_tree and read_file. The archives, fakes and
// destinations sit below tmp, and extraction comes after a listing on the same archive object. A
// null error means success, so the failure tests first assert that an error exists and then look
// at its kind or text.
constexpr char ZIP[] = "application/zip";
constexpr char SEVEN_ZIP[] = "application/x-7z-compressed";
constexpr char PASSWORD[] = "s3cr3t-w0rd";

/* A time zone far from UTC for the scope. */
class TimeZone {
public:
	// The old value is copied into a string because the pointer from g_getenv may not survive the
	// g_setenv below.
	explicit TimeZone (const char *zone)
		: saved_ (g_getenv ("TZ") != nullptr ? g_getenv ("TZ") : ""), had_ (g_getenv ("TZ") != nullptr)
	{
		g_setenv ("TZ", zone, TRUE);
		// The C library reads TZ again here; without this call, some time functions could go on
		// using the old zone.
		tzset ();
	}
	~TimeZone ()
	{
		// A variable that was unset is unset again rather than set to "", since an empty TZ means
		// UTC and not the system's zone.
		if (had_)
			g_setenv ("TZ", saved_.c_str (), TRUE);
		else
			g_unsetenv ("TZ");
		tzset ();
	}
	TimeZone (const TimeZone &) = delete;
	TimeZone &operator= (const TimeZone &) = delete;

private:
	std::string saved_;
	// Tells an unset TZ from an empty one; saved_ is "" in both cases.
	bool had_;
};

class CommandUnarchiverTest : public BackendTest {
protected:
	void SetUp () override
	{
		// GTEST_SKIP returns from SetUp, so the first missing program ends the loop and the test
		// body does not run.
		for (const char *program : { "lsar", "unar", "zip", "unzip", "7z", "python3" })
			if (!om_test::program_available (program))
				GTEST_SKIP () << program << " is not installed";
	}

	/* The backend does not look at the type: it reads what lsar reads. */
	static OmArchive *new_backend (const std::string &path, const char *mime_type = ZIP)
	{
		return BackendTest::new_backend (path, mime_type, OM_TYPE_COMMAND_UNARCHIVER);
	}

	// An empty names list extracts the whole archive. The caller owns the returned error, and null
	// means success.
	static GError *extract (OmArchive         *archive,
				const Strings     &names,
				const std::string &destination,
				const char        *password = nullptr)
	{
		ExtractOptions options;
		options.password = password;
		return BackendTest::extract (archive, names, destination, options);
	}

	/* Names that unar reads as patterns, blanks, an empty folder. */
	void make_source_tree ()
	{
		// Five bytes, the size the listing test expects for this file.
		write_file (tmp / "src/a.txt", "alpha");
		write_file (tmp / "src/d/b [1].txt", "bracket");
		// Read as a pattern, "a*" would also match its neighbour "ab", so extracting the one must
		// not bring the other.
		write_file (tmp / "src/d/a*", "star");
		write_file (tmp / "src/d/ab", "ab");
		om_test::make_dirs (tmp / "src/e");
		/* 2001-09-09 01:46:40 UTC */
		struct utimbuf times = { 1000000000, 1000000000 };
		// The time is an even number of seconds, so it also fits the two-second steps of a zip's
		// DOS time field. ASSERT_EQ needs a function that returns void, which is why the helper
		// returns nothing.
		ASSERT_EQ (utime ((tmp / "src/a.txt").c_str (), &times), 0);
	}

	std::string make_zip ()
	{
		make_source_tree ();
		// zip runs inside src, so the members are named "a.txt" and "d/ab" without a "src/"
		// prefix. With -r it also records folders, which is how the empty "e" gets an entry.
		run_ok ({ "zip", "-q", "-r", tmp / "plain.zip", "." }, tmp / "src");
		return tmp / "plain.zip";
	}

	/* What unzip makes of archive. */
	Strings reference_tree (const std::string &archive, const std::string &folder)
	{
		run_ok ({ "unzip", "-q", archive, "-d", folder });
		return list_tree (folder);
	}
};

TEST_F (CommandUnarchiverTest, TheJsonListingGivesNamesSizesFoldersAndTimes)
{
	const std::string archive_path = make_zip ();
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	{
		/* The dates carry their offset; the local zone must not shift them. */
		TimeZone zone ("Asia/Tokyo");
		ASSERT_NO_ERROR (list (archive));
	}

	// Folders are listed without a final slash here, while list_tree writes them as "d/".
	EXPECT_EQ (entries (archive), (Strings { "a.txt", "d", "d/a*", "d/ab", "d/b [1].txt", "e" }));
	FileData *file = find (archive, "a.txt");
	ASSERT_NE (file, nullptr);
	EXPECT_EQ (file->size, 5);
	// Taking the UTC digits for Tokyo time, nine hours ahead, would give a value 32400 seconds too
	// small.
	EXPECT_EQ (file->modified, 1000000000);
	EXPECT_FALSE (file->dir);
	EXPECT_FALSE (file->encrypted);
	EXPECT_STREQ (file->full_path, "/a.txt");
	FileData *folder = find (archive, "d");
	ASSERT_NE (folder, nullptr);
	EXPECT_TRUE (folder->dir);
	EXPECT_STREQ (folder->name, "d");
	FileData *bracket = find (archive, "d/b [1].txt");
	ASSERT_NE (bracket, nullptr);
	EXPECT_STREQ (bracket->name, "b [1].txt");
	// path is the parent folder with a leading slash and no final one; name is the last component
	// alone.
	EXPECT_STREQ (bracket->path, "/d");
}

TEST_F (CommandUnarchiverTest, ExtractionMatchesTheReferenceToolAndNamesAreNotPatterns)
{
	const std::string archive_path = make_zip ();
	g_autoptr (OmArchive) archive = new_backend (archive_path);
	ASSERT_NO_ERROR (list (archive));

	ASSERT_NO_ERROR (extract (archive, {}, tmp / "all"));
	// The trees compare names only, so the next line also reads the content of one file.
	EXPECT_EQ (list_tree (tmp / "all"), reference_tree (archive_path, tmp / "reference"));
	EXPECT_EQ (read_file (tmp / "all/d/b [1].txt"), "bracket");

	struct Case {
		const char *name;
		Strings     expected;
	};
	// "d/" is expected as the parent made for the selected file. In the second case a "d/ab" in
	// the result would mean the name had been used as a pattern.
	const Case cases[] = {
		{ "d/b [1].txt", { "d/", "d/b [1].txt" } },
		{ "d/a*", { "d/", "d/a*" } },
	};
	int n = 0;
	for (const auto &test_case : cases) {
		SCOPED_TRACE (test_case.name);
		// Each case gets its own numbered folder, because files left by the one before would show
		// up in list_tree.
		const std::string destination = tmp / ("selected-" + std::to_string (n++));
		ASSERT_NO_ERROR (extract (archive, { test_case.name }, destination));
		EXPECT_EQ (list_tree (destination), test_case.expected);
	}
}

TEST_F (CommandUnarchiverTest, PasswordsAreAskedForAndNeverShown)
{
	make_source_tree ();
	run_ok ({ "zip", "-q", "-P", PASSWORD, tmp / "locked.zip", "a.txt" }, tmp / "src");
	// -mhe=on encrypts the header with the names, which -p alone leaves readable.
	run_ok ({ "7z", "a", "-bd", "-y", std::string ("-p") + PASSWORD, "-mhe=on", tmp / "locked.7z", "a.txt", "d" }, tmp / "src");
	// Starts after the archives are made, so that the text checked at the end comes from the
	// backend's work.
	PrintCapture echo;

	/* The 7z names are encrypted too: listing needs the password. */
	{
		g_autoptr (OmArchive) archive = new_backend (tmp / "locked.7z", SEVEN_ZIP);
		// The cast gives both elements the type const char *, without which the list has no common
		// type. Both failures and the later success use one archive object, so a refused password
		// must not spoil the next attempt.
		for (const char *password : { (const char *) nullptr, "wrong" }) {
			SCOPED_TRACE (password != nullptr ? password : "no password");
			g_autoptr (GError) error = list (archive, password);
			ASSERT_NE (error, nullptr) << "no empty listing reported as a success";
			EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << error->message;
		}
		ASSERT_NO_ERROR (list (archive, PASSWORD));
		// "e" is absent because only a.txt and d were packed.
		EXPECT_EQ (entries (archive), (Strings { "a.txt", "d", "d/a*", "d/ab", "d/b [1].txt" }));
		ASSERT_NO_ERROR (extract (archive, { "a.txt" }, tmp / "from-7z", PASSWORD));
		EXPECT_EQ (read_file (tmp / "from-7z/a.txt"), "alpha");
	}

	/* The zip names are readable, the data is not. */
	{
		g_autoptr (OmArchive) archive = new_backend (tmp / "locked.zip");
		ASSERT_NO_ERROR (list (archive));
		FileData *file = find (archive, "a.txt");
		ASSERT_NE (file, nullptr);
		EXPECT_TRUE (file->encrypted);

		g_autoptr (GError) error = extract (archive, {}, tmp / "wrong", "wrong");
		ASSERT_NE (error, nullptr);
		EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << error->message;
		EXPECT_EQ (list_tree (tmp / "wrong"), Strings {}) << "nothing of a failed extraction stays";

		ASSERT_NO_ERROR (extract (archive, {}, tmp / "right", PASSWORD));
		EXPECT_EQ (read_file (tmp / "right/a.txt"), "alpha");
	}

	// Shows that the capture did catch a command with a password option; without this the search
	// for the password below could pass on empty text.
	EXPECT_NE (echo.text ().find ("-password="), std::string::npos) << "the commands were echoed";
	EXPECT_EQ (echo.text ().find (PASSWORD), std::string::npos) << echo.text ();
}

/* Documents lsar might print, through a fake lsar: what cannot be read
 * is an error, never an empty archive; odd members never crash or lose
 * the entries around them. */
TEST_F (CommandUnarchiverTest, EveryDocumentIsReadOrRefused)
{
	struct Case {
		const char *what;
		std::string document;
		bool        readable;
		Strings     entries;
	};
	// Leaves the array and the object open: the cases close them with "]}", except the one that is
	// cut short.
	const std::string head = "{\"lsarFormatVersion\":2,\"lsarContents\":[";
	// In "odd members" the numeric name, the empty object, the bare string and the empty name give
	// no entry. A bad size or date costs only that value: " lead " is still listed. The newline
	// and the " -> " stay in their names.
	const Case cases[] = {
		{ "empty output", "", false, {} },
		{ "not JSON", "Couldn't open archive.\n", false, {} },
		{ "cut short", head + "{\"XADFileName\":\"a\"", false, {} },
		{ "another version", "{\"lsarFormatVersion\":3,\"lsarContents\":[]}", false, {} },
		{ "no version", "{\"lsarContents\":[]}", false, {} },
		{ "an array", "[1,2]", false, {} },
		{ "no contents", "{\"lsarFormatVersion\":2}", false, {} },
		{ "empty archive", head + "]}", true, {} },
		{ "odd members", head + "{\"XADFileName\":\"a\\nb\"},{\"XADFileName\":7},{},\"text\","
		  "{\"XADFileName\":\" lead \",\"XADFileSize\":\"big\",\"XADLastModificationDate\":\"never\"},"
		  "{\"XADFileName\":\"\"},{\"XADFileName\":\"d -> e\",\"XADIsDirectory\":1}]}",
		  true, { " lead ", "a\nb", "d -> e" } },
	};
	const std::string archive_path = tmp / "any.rar";
	// The file only has to exist, since the fake prints the listing whatever the archive holds.
	write_file (archive_path, "Rar!");
	for (const auto &c : cases) {
		SCOPED_TRACE (c.what);
		FakeScript lsar (tmp, "lsar", FakeScript::printing (tmp, c.document));
		g_autoptr (OmArchive) archive = new_backend (archive_path, "application/x-rar");
		g_autoptr (GError) error = list (archive);
		if (!c.readable) {
			ASSERT_NE (error, nullptr) << "an unreadable listing gave an empty archive";
			EXPECT_NE (std::string (error->message).find ("The listing of the archive could not be read"), std::string::npos)
				<< error->message;
			continue;
		}
		// g_steal_pointer leaves the variable null, so the g_autoptr no longer owns the error.
		ASSERT_NO_ERROR (g_steal_pointer (&error));
		EXPECT_EQ (entries (archive), c.entries);
	}
}

TEST_F (CommandUnarchiverTest, ADamagedArchiveFailsWithAnError)
{
	/* Incompressible: the cut lands inside the data. */
	g_autoptr (GRand) rand = g_rand_new_with_seed (4711);
	// The fixed seed gives the same bytes on every run. The upper bound 256 is exclusive, so each
	// byte value can occur.
	std::string noise (200000, '\0');
	for (auto &c : noise)
		c = static_cast<char> (g_rand_int_range (rand, 0, 256));
	write_file (tmp / "src/noise.bin", noise);
	run_ok ({ "zip", "-q", tmp / "whole.zip", "noise.bin" }, tmp / "src");
	run_ok ({ "7z", "a", "-bd", "-y", tmp / "whole.7z", "noise.bin" }, tmp / "src");
	for (const char *name : { "whole.zip", "whole.7z" }) {
		const std::string whole = read_file (tmp / name);
		// Zip keeps its central directory and 7z its header at the end, so the first half holds
		// neither.
		write_file (tmp / (std::string ("truncated-") + name), whole.substr (0, whole.size () / 2));
	}
	write_file (tmp / "junk.rar", "this is not an archive\n");

	for (const char *name : { "truncated-whole.zip", "truncated-whole.7z", "junk.rar" }) {
		SCOPED_TRACE (name);
		// All three are opened with the default zip type, including the 7z and the junk.
		g_autoptr (OmArchive) archive = new_backend (tmp / name);
		g_autoptr (GError) error = list (archive);
		// The damage may show in the listing or only in the extraction. Either way error is set by
		// the end, and a failed extraction must leave no files.
		if (error == nullptr) {
			/* lsar may list what it finds before the cut. */
			error = extract (archive, {}, tmp / (std::string (name) + ".out"));
			EXPECT_EQ (list_tree (tmp / (std::string (name) + ".out")), Strings {});
		}
		ASSERT_NE (error, nullptr) << "a damaged archive is not reported as read";
		// A timeout would mean that a command hung instead of reporting the damage.
		EXPECT_FALSE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) << error->message;
		EXPECT_FALSE (g_error_matches (error, OM_ERROR, OM_ERROR_ASK_PASSWORD)) << "no password is asked for";
	}
}

TEST_F (CommandUnarchiverTest, AHostileArchiveWritesNothingOutsideTheDestination)
{
	const std::string outside = tmp / "outside";
	om_test::make_dirs (outside);
	// Python's zipfile stores these names as given, with the leading slash and the "..".
	static const char script[] = R"(
import sys, zipfile
archive, outside, climbing = sys.argv[1], sys.argv[2], sys.argv[3] == 'yes'
with zipfile.ZipFile(archive, 'w') as z:
    z.writestr('ok.txt', 'fine')
    z.writestr(outside + '/absolute.txt', 'absolute')
    if climbing:
        z.writestr('../escape.txt', 'escaped')
        z.writestr('sub/../../escape-too.txt', 'escaped')
)";
	run_ok ({ "python3", "-c", script, tmp / "climbing.zip", outside, "yes" });
	// The absolute name needs an archive of its own, because the climbing names make the whole
	// extraction fail.
	run_ok ({ "python3", "-c", script, tmp / "absolute.zip", outside, "no" });

	{
		g_autoptr (OmArchive) archive = new_backend (tmp / "climbing.zip");
		ASSERT_NO_ERROR (list (archive));
		g_autoptr (GError) error = extract (archive, {}, tmp / "dest/climbing");
		EXPECT_NE (error, nullptr) << "names that climb out stop the extraction";
	}
	{
		g_autoptr (OmArchive) archive = new_backend (tmp / "absolute.zip");
		ASSERT_NO_ERROR (list (archive));
		// An absolute name does not stop the extraction: it has to succeed and deliver ok.txt.
		ASSERT_NO_ERROR (extract (archive, {}, tmp / "dest/absolute"));
		EXPECT_EQ (read_file (tmp / "dest/absolute/ok.txt"), "fine");
	}

	// The absolute member names a file in this folder, so one written to its literal path would
	// appear here.
	EXPECT_EQ (list_tree (outside), Strings {});
	Strings outside_destination;
	for (const auto &item : list_tree (tmp.path ()))
		if (!item.starts_with ("dest/") && !item.starts_with ("src/"))
			outside_destination.push_back (item);
	EXPECT_EQ (outside_destination, (Strings { "absolute.zip", "climbing.zip", "outside/" }));
}

} // namespace
