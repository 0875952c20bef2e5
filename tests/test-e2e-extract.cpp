#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include "program-launch.h"
#include "test-support.h"

/* The program itself, as a user starts it: `ombrix --extract-to` and
 * `--extract-here` on archives made by the usual tools, compared with what
 * the reference tool extracts from the same archives. */

namespace {

using Strings = std::vector<std::string>;

/* Every item below folder, sorted: folders as "path/ mode", files as
 * "path mode contents", symbolic links as "path -> target". */
void
describe_folder (const std::string &folder, const std::string &relative, Strings &items)
{
	g_autoptr (GDir) dir = g_dir_open (folder.c_str (), 0, nullptr);
	if (dir == nullptr)
		return;
	for (const char *name; (name = g_dir_read_name (dir)) != nullptr;) {
		const std::string path = folder + "/" + name;
		const std::string item = relative.empty () ? name : relative + "/" + name;
		struct stat info;
		if (lstat (path.c_str (), &info) != 0)
			continue;
		g_autofree char *mode = g_strdup_printf ("%04o", info.st_mode & 07777);
		if (S_ISLNK (info.st_mode)) {
			g_autofree char *target = g_file_read_link (path.c_str (), nullptr);
			items.push_back (item + " -> " + (target != nullptr ? target : "?"));
		}
		else if (S_ISDIR (info.st_mode)) {
			items.push_back (item + "/ " + mode);
			describe_folder (path, item, items);
		}
		else
			items.push_back (item + " " + mode + " " + om_test::read_file (path));
	}
}

Strings
describe_tree (const std::string &folder)
{
	Strings items;
	describe_folder (folder, {}, items);
	std::sort (items.begin (), items.end ());
	return items;
}

using om_test::Launch;

/* The folder that small_disk_mount turns into a file system of 1 MB for the
 * child alone, and the archive it shows there under its own name. */
char small_disk_folder[4096];
char small_disk_archive[4096];
char small_disk_shown_archive[4096];

/* In the child, before the program: a mount namespace of its own where
 * small_disk_folder is a small empty file system holding only
 * small_disk_archive; exit status 125 when that cannot be made. */
void
small_disk_mount (gpointer)
{
	if ((unshare (CLONE_NEWNS) != 0)
	    || (mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
	    || (mount ("tmpfs", small_disk_folder, "tmpfs", 0, "size=1m") != 0))
		_exit (125);
	const int fd = open (small_disk_shown_archive, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if ((fd < 0) || (close (fd) != 0) || (mount (small_disk_archive, small_disk_shown_archive, nullptr, MS_BIND, nullptr) != 0))
		_exit (125);
}

/* What a failed extract-here says: the batch fails, standard error names
 * the place where the user finds (or would have found) the file, never
 * the private work folder, which is gone by then. */
void
expect_named_in_place (const Launch &launch, const std::string &place, const char *cause)
{
	EXPECT_EQ (launch.exit_status, 1) << launch.err;
	EXPECT_NE (launch.err.find (place), std::string::npos) << "standard error: " << launch.err;
	EXPECT_NE (launch.err.find (cause), std::string::npos) << "standard error: " << launch.err;
	EXPECT_EQ (launch.err.find (".om-"), std::string::npos) << "standard error: " << launch.err;
}

class E2eExtractTest : public OmTest {
protected:
	static void
	SetUpTestSuite ()
	{
		/* The reference tool applies the umask, the program restores the modes: one that keeps them. */
		umask (022);
		om_test::start_program_suite ();
	}

	static void
	TearDownTestSuite ()
	{
		om_test::stop_program_suite ();
	}

	void
	SetUp () override
	{
		if (gdk_display_get_default () == nullptr)
			GTEST_SKIP () << "no display";
		for (const char *program : { "bsdtar", "python3" })
			if (!om_test::program_available (program))
				GTEST_SKIP () << program << " is not installed";
	}

	Launch
	run_ombrix (const Strings &args)
	{
		return om_test::run_ombrix (args, { tmp.path (), tmp / "home" });
	}

	/* What the reference tool extracts from archive. */
	Strings
	reference_tree (const std::string &archive)
	{
		const std::string folder = archive + ".reference";
		om_test::make_dirs (folder);
		om_test::run_ok ({ "bsdtar", "-x", "-f", archive, "-C", folder });
		return describe_tree (folder);
	}

	/* Files of several kinds and modes, a symbolic link, an empty folder and
	 * names with blanks and accents; several items at the top. */
	void
	make_content (const std::string &folder)
	{
		om_test::write_file (folder + "/readme.txt", "read me\n");
		om_test::write_file (folder + "/bin/run.sh", "#!/bin/sh\necho run\n");
		om_test::write_file (folder + "/private/key.pem", "not a real key\n");
		om_test::write_file (folder + "/docs/guide/chapter one.txt", "once upon a time\n");
		om_test::write_file (folder + "/docs/données.txt", "données\n");
		om_test::write_file (folder + "/data.bin", std::string ("\x00\x01\x02\xff binary", 11));
		om_test::make_dirs (folder + "/empty");
		chmod ((folder + "/bin/run.sh").c_str (), 0755);
		chmod ((folder + "/private/key.pem").c_str (), 0600);
		chmod ((folder + "/private").c_str (), 0750);
		symlink ("readme.txt", (folder + "/link-to-readme").c_str ());
	}

	/* The relative names of every item below folder, parents first. */
	static Strings
	names_below (const std::string &folder)
	{
		Strings names;
		for (std::string item : om_test::list_tree (folder)) {
			const auto arrow = item.find (" -> ");
			if (arrow != std::string::npos)
				item.resize (arrow);
			if (!item.empty () && (item.back () == '/'))
				item.pop_back ();
			names.push_back (item);
		}
		return names;
	}

};

struct ArchiveMaker {
	const char *name;     /* of the archive; the part before the extension names extract-here's folder */
	const char *program;  /* needed to make it */
	Strings     command;  /* run in the content folder, "ARCHIVE" stands for the archive */
};

TEST_F (E2eExtractTest, ExtractionsMatchTheReferenceTool)
{
	const ArchiveMaker makers[] = {
		{ "gnu-plain.tar", "tar", { "tar", "-cf", "ARCHIVE", "." } },
		{ "gnu-gzip.tar.gz", "gzip", { "tar", "-czf", "ARCHIVE", "." } },
		{ "gnu-bzip2.tar.bz2", "bzip2", { "tar", "-cjf", "ARCHIVE", "." } },
		{ "gnu-xz.tar.xz", "xz", { "tar", "-cJf", "ARCHIVE", "." } },
		{ "gnu-lzip.tar.lz", "lzip", { "tar", "--lzip", "-cf", "ARCHIVE", "." } },
		{ "gnu-lzma.tar.lzma", "lzma", { "tar", "--lzma", "-cf", "ARCHIVE", "." } },
		{ "gnu-lzop.tar.lzo", "lzop", { "tar", "--lzop", "-cf", "ARCHIVE", "." } },
		{ "gnu-compress.tar.Z", "compress", { "tar", "-Z", "-cf", "ARCHIVE", "." } },
		{ "gnu-lz4.tar.lz4", "lz4", { "tar", "-I", "lz4", "-cf", "ARCHIVE", "." } },
		{ "gnu-lrzip.tar.lrz", "lrzip", { "tar", "-I", "lrzip -q", "-cf", "ARCHIVE", "." } },
		{ "bsdtar-pax.tar.gz", "bsdtar", { "bsdtar", "--format", "pax", "-czf", "ARCHIVE", "." } },
		{ "info-zip.zip", "zip", { "zip", "-q", "-r", "-y", "ARCHIVE", "." } },
		{ "seven-zip.7z", "7z", { "7z", "a", "-bd", "-snl", "ARCHIVE", "." } },
		{ "gnu-cpio.cpio", "cpio", {} },
	};

	const std::string content = tmp / "content";
	make_content (content);

	Strings extract_here_args = { "--extract-here" };
	std::vector<std::pair<std::string, Strings>> extracted_here;  /* folder expected, reference */
	int n = 0;
	for (const auto &maker : makers) {
		SCOPED_TRACE (maker.name);
		if (!om_test::program_available (maker.program)) {
			ADD_FAILURE () << maker.program << " is not installed";
			continue;
		}
		const std::string folder = tmp / ("archive-" + std::to_string (n++));
		const std::string archive = folder + "/" + maker.name;
		om_test::make_dirs (folder);
		if (maker.command.empty ()) {
			/* cpio reads the names on its standard input. */
			Strings names = names_below (content);
			std::string list;
			for (const auto &name : names)
				list += name + "\n";
			om_test::write_file (tmp / "cpio-names", list);
			g_autoptr (GSubprocessLauncher) launcher = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDERR_SILENCE);
			g_subprocess_launcher_set_cwd (launcher, content.c_str ());
			g_subprocess_launcher_set_stdin_file_path (launcher, (tmp / "cpio-names").c_str ());
			g_subprocess_launcher_set_stdout_file_path (launcher, archive.c_str ());
			g_autoptr (GSubprocess) cpio = g_subprocess_launcher_spawn (launcher, nullptr, "cpio", "-o", "-H", "newc", nullptr);
			ASSERT_NE (cpio, nullptr);
			ASSERT_TRUE (g_subprocess_wait_check (cpio, nullptr, nullptr));
		}
		else {
			Strings command = maker.command;
			std::replace (command.begin (), command.end (), std::string ("ARCHIVE"), archive);
			om_test::run_ok (command, content);
		}
		const Strings reference = reference_tree (archive);
		ASSERT_FALSE (reference.empty ());

		const std::string destination = folder + "/to";
		om_test::make_dirs (destination);
		const Launch launch = run_ombrix ({ "--extract-to", destination, archive });
		EXPECT_EQ (launch.exit_status, 0) << launch.err;
		EXPECT_EQ (launch.dialogs_closed, 0) << "no error dialog";
		EXPECT_EQ (describe_tree (destination), reference) << "--extract-to";

		g_autofree char *stem = g_strndup (maker.name, strchr (maker.name, '.') - maker.name);
		extracted_here.emplace_back (folder + "/" + stem, reference);
		extract_here_args.push_back (archive);
	}

	/* All archives in one batch, each beside itself. */
	const Launch launch = run_ombrix (extract_here_args);
	EXPECT_EQ (launch.exit_status, 0) << launch.err;
	EXPECT_EQ (launch.dialogs_closed, 0) << "no error dialog";
	for (const auto &[folder, reference] : extracted_here)
		EXPECT_EQ (describe_tree (folder), reference) << "--extract-here into " << folder;
}

/* A zip that the library engine reads only in part goes to 7-Zip: "trail\"
 * (a folder to the library) comes out whole.  A zip whose listing only
 * 7-Zip could make (a name flagged UTF-8 in its local header alone, which
 * the library cannot give in a C locale) is extracted by 7-Zip too, which
 * tells what it finds wrong with it. */
TEST_F (E2eExtractTest, AZipTheLibraryCannotReadIsExtractedBy7Zip)
{
	SKIP_UNLESS_PROGRAM ("zip");
	SKIP_UNLESS_PROGRAM ("7z");
	auto made_by_zip = [this] (const std::string &name, const Strings &entries, Strings *expected) {
		Strings command = { "zip", "-q", tmp / name, "--" };
		for (const auto &entry : entries) {
			om_test::write_file (tmp / ("src-" + name) + "/" + entry, "content of " + entry);
			command.push_back (entry);
			expected->push_back (entry + ": content of " + entry);
		}
		om_test::run_ok (command, tmp / ("src-" + name));
		return tmp / name;
	};
	auto extracted = [] (const std::string &folder) {
		Strings found;
		for (const auto &name : om_test::list_tree (folder))
			found.push_back (name + ": " + om_test::read_file (folder + "/" + name));
		return found;
	};

	Strings expected;
	const std::string odd = made_by_zip ("odd.zip", { "\\", "keep.txt", "lat\xe9n", "trail\\" }, &expected);
	om_test::make_dirs (tmp / "to");
	const Launch launch = run_ombrix ({ "--extract-to", tmp / "to", odd });
	EXPECT_EQ (launch.exit_status, 0) << launch.err;
	EXPECT_EQ (extracted (tmp / "to"), expected);

	Strings unused;
	const std::string nameless = made_by_zip ("nameless.zip", { "caf\u00e9", "keep.txt" }, &unused);
	om_test::write_file (nameless, om_test::flagged_utf8 (om_test::read_file (nameless), "caf\u00e9", false));
	om_test::make_dirs (tmp / "to-nameless");
	om_test::LaunchOptions options { tmp.path (), tmp / "home" };
	options.env.emplace_back ("LC_ALL", "C");
	const Launch by_7zip = om_test::run_ombrix ({ "--extract-to", tmp / "to-nameless", nameless }, options);
	EXPECT_EQ (by_7zip.exit_status, 1) << by_7zip.err;
	EXPECT_NE (by_7zip.err.find ("Headers Error"), std::string::npos) << "7-Zip's verdict, as the listing was 7-Zip's: " << by_7zip.err;
	EXPECT_EQ (by_7zip.err.find ("cannot be read"), std::string::npos) << "not the library's: " << by_7zip.err;
}

/* An archive that fails keeps none of the others from being extracted:
 * each failure is told with the archive's name, and the batch fails. */
TEST_F (E2eExtractTest, ABatchGoesOnAfterAnArchiveThatFails)
{
	SKIP_UNLESS_PROGRAM ("zip");
	/* Much more than the first block, so that reading reaches the cut. */
	const std::string noise = om_test::random_bytes (4711, 256 * 1024);
	om_test::write_file (tmp / "src/noise.bin", noise);
	om_test::write_file (tmp / "src/second.txt", "second");
	om_test::write_file (tmp / "src/third.txt", "third");
	om_test::run_ok ({ "tar", "-czf", tmp / "whole.tar.gz", "-C", tmp / "src", "noise.bin" });
	om_test::run_ok ({ "tar", "-czf", tmp / "second.tar.gz", "-C", tmp / "src", "second.txt" });
	om_test::run_ok ({ "zip", "-q", tmp / "third.zip", "third.txt" }, tmp / "src");
	const std::string whole = om_test::read_file (tmp / "whole.tar.gz");
	om_test::write_file (tmp / "damaged.tar.gz", whole.substr (0, whole.size () / 2));

	struct Case {
		const char *description;
		Strings     args;     /* "OUT" stands for the destination */
		const char *failed;   /* the archive named on standard error */
		const char *cause;
		int         errors;   /* dialogs shown */
	};
	const Case cases[] = {
		{ "a damaged archive first", { "--extract-to", "OUT", "damaged.tar.gz", "second.tar.gz", "third.zip" },
		  "damaged.tar.gz", "An error occurred while extracting files.", 1 },
		{ "a missing archive in the middle", { "--extract-to", "OUT", "second.tar.gz", "missing.arj", "third.zip" },
		  "missing.arj", "does not exist", 1 },
		{ "two failures", { "--extract-to", "OUT", "missing.7z", "second.tar.gz", "damaged.tar.gz", "third.zip" },
		  "missing.7z", "does not exist", 2 },
	};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		const std::string out = tmp / ("out-" + std::to_string (n++));
		om_test::make_dirs (out);
		Strings args = c.args;
		std::replace (args.begin (), args.end (), std::string ("OUT"), out);

		const Launch launch = run_ombrix (args);

		EXPECT_EQ (launch.exit_status, 1) << launch.err;
		EXPECT_EQ (launch.dialogs_closed, c.errors) << "each error was shown";
		const std::string named = "ombrix: " + tmp / c.failed + ": ";
		EXPECT_NE (launch.err.find (named), std::string::npos) << "the failed archive is named: " << launch.err;
		EXPECT_NE (launch.err.find (c.cause), std::string::npos) << launch.err;
		EXPECT_EQ (om_test::read_file (out + "/second.txt"), "second") << "the other archives were extracted";
		EXPECT_EQ (om_test::read_file (out + "/third.txt"), "third");
		EXPECT_FALSE (om_test::exists (out + "/noise.bin")) << "no half-written file is left";
		EXPECT_EQ (launch.err.find ("was not extracted"), std::string::npos) << launch.err;
	}
}

/* A batch that the user stops ends there, and says which archives it did
 * not try. */
TEST_F (E2eExtractTest, AStoppedBatchNamesTheArchivesItLeft)
{
	om_test::write_file (tmp / "src/first.txt", "first");
	om_test::write_file (tmp / "src/second.txt", "second");
	om_test::run_ok ({ "tar", "-czf", tmp / "first.tar.gz", "-C", tmp / "src", "first.txt" });
	om_test::run_ok ({ "tar", "-czf", tmp / "second.tar.gz", "-C", tmp / "src", "second.txt" });
	om_test::write_file (tmp / "out/first.txt", "mine");

	struct Case {
		const char *description;
		Strings     args;
	};
	const Case cases[] = {
		/* The question to replace the user's file is closed. */
		{ "a replace question closed", { "--extract-to", "out", "first.tar.gz", "second.tar.gz" } },
		/* The chooser of the destination is closed. */
		{ "the destination chooser closed", { "--extract", "first.tar.gz", "second.tar.gz" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		const Launch launch = run_ombrix (c.args);

		EXPECT_EQ (launch.exit_status, 1) << launch.err;
		EXPECT_NE (launch.err.find ("ombrix: The operation was stopped."), std::string::npos) << launch.err;
		EXPECT_NE (launch.err.find ("ombrix: “" + tmp / "second.tar.gz" + "” was not extracted."), std::string::npos) << launch.err;
		EXPECT_EQ (om_test::read_file (tmp / "out/first.txt"), "mine");
		EXPECT_FALSE (om_test::exists (tmp / "out/second.txt"));
		EXPECT_FALSE (om_test::exists (tmp / "second.txt"));
	}
}

/* Scripts and file managers read the exit status: 0 only when every action
 * of the batch succeeded, 1 when one failed, 2 for bad usage; and standard
 * error says why, in the words that name the cause. */
TEST_F (E2eExtractTest, EveryBatchExitsWithItsOutcome)
{
	om_test::write_file (tmp / "content/readme.txt", "read me\n");
	const std::string noise = om_test::random_bytes (17, 300 * 1024);
	om_test::write_file (tmp / "content/noise.bin", noise);
	om_test::run_ok ({ "tar", "-czf", tmp / "good.tar.gz", "-C", tmp / "content", "readme.txt" });
	om_test::run_ok ({ "tar", "-czf", tmp / "whole.tar.gz", "-C", tmp / "content", "noise.bin", "readme.txt" });
	const std::string whole = om_test::read_file (tmp / "whole.tar.gz");
	om_test::write_file (tmp / "damaged.tar.gz", whole.substr (0, whole.size () / 2));
	om_test::write_file (tmp / "zero.tar.gz", "");
	/* A cpio whose sums the library does not check: a byte of noise.bin's data changed. */
	om_test::run_ok ({ "sh", "-c", "printf '%s\\n' noise.bin readme.txt | cpio -o --quiet -H crc > ../damaged.cpio" }, tmp / "content");
	std::string cpio = om_test::read_file (tmp / "damaged.cpio");
	cpio[cpio.find (noise.substr (1000, 64))] ^= 0x01;
	om_test::write_file (tmp / "damaged.cpio", cpio);
	om_test::write_file (tmp / "a-file", "not a folder\n");
	om_test::make_dirs (tmp / "out");
	const bool seven_zip = om_test::program_available ("7z");
	if (seven_zip) {
		om_test::run_ok ({ "7z", "a", "-bd", tmp / "whole.7z", "noise.bin", "readme.txt" }, tmp / "content");
		const std::string whole_7z = om_test::read_file (tmp / "whole.7z");
		om_test::write_file (tmp / "damaged.7z", whole_7z.substr (0, whole_7z.size () / 2));
	}

	struct Case {
		const char *description;
		Strings     args;
		int         exit_status;
		const char *cause;       /* on standard error, NULL when nothing may be there */
		const char *misleading;  /* must not be on standard error */
	};
	const Case cases[] = {
		{ "a success", { "--extract-to", "out", "good.tar.gz" }, 0, nullptr, nullptr },
		{ "a damaged archive", { "--extract-to", "out", "damaged.tar.gz" }, 1, "Truncated input file", nullptr },
		{ "a damaged 7z archive, in the archiver's words", { "--extract-to", "out", "damaged.7z" }, 1, "Unexpected end of archive", nullptr },
		{ "a missing archive", { "--extract-to", "out", "missing.tar.gz" }, 1, "The archive “", nullptr },
		{ "a missing archive, here", { "--extract-here", "missing.zip" }, 1, "does not exist", nullptr },
		{ "a missing archive of a type that is only read", { "--extract-to", "out", "missing.rpm" }, 1, "does not exist", "not supported" },
		{ "an archive nothing here can reach", { "--extract-to", "out", "http://example.invalid/x.zip" }, 1, "Could not open “x.zip”", "folder" },
		{ "adding to an archive nothing here can reach", { "--add-to", "http://example.invalid/x.zip", "a-file" }, 1, "“x.zip”", "folder" },
		{ "an empty file", { "--extract-here", "zero.tar.gz" }, 1, "is empty", nullptr },
		{ "a destination that is a file", { "--extract-to", "a-file", "good.tar.gz" }, 1, "is not a folder", nullptr },
		{ "the question to make the folder declined", { "--extract-to", "new-folder", "good.tar.gz" }, 1,
		  "ombrix: The operation was stopped.", "Extraction not performed" },
		/* Into an empty folder the archive is read once, by the extraction, in the library's words. */
		{ "a second archive after a failure", { "--extract-to", "out-2", "damaged.tar.gz", "good.tar.gz" }, 1, "“damaged.tar.gz” is damaged: Truncated input file", nullptr },
		{ "a cpio whose data fail their checksum", { "--extract-to", "out-3", "damaged.cpio" }, 1,
		  "“noise.bin” in “damaged.cpio” is damaged: its data do not match their checksum", nullptr },
		{ "adding into a missing folder", { "--add-to", "no/such/folder/new.zip", "a-file" }, 1, "does not exist", nullptr },
		{ "adding into a file", { "--add-to", "a-file/new.zip", "good.tar.gz" }, 1, "is not a folder", nullptr },
		{ "no archive to extract", { "--extract-to", "out" }, 2, "No archives to extract were given.", nullptr },
		{ "no files to add", { "--add-to", "new.zip" }, 2, "No files to add were given.", nullptr },
		/* "-dash" reads as the options -d -a -s -h, and -a lacks its archive. */
		{ "bad usage", { "--add-to", "new.zip", "a-file", "-dash" }, 2, "ombrix: Missing argument for -a\n", "CRITICAL" },
	};
	om_test::make_dirs (tmp / "out-2");
	om_test::make_dirs (tmp / "out-3");
	/* A usage error or any other path must not log a critical. */
	const om_test::LaunchOptions options { tmp.path (), tmp / "home", { { "G_DEBUG", "fatal-criticals" } } };
	for (const auto &c : cases) {
		SCOPED_TRACE (c.description);
		if (!seven_zip && (std::find (c.args.begin (), c.args.end (), "damaged.7z") != c.args.end ()))
			continue;
		const Launch launch = om_test::run_ombrix (c.args, options);
		EXPECT_EQ (launch.exit_status, c.exit_status) << launch.err;
		if (c.cause != nullptr) {
			EXPECT_NE (launch.err.find (c.cause), std::string::npos) << "standard error: " << launch.err;
		}
		else {
			EXPECT_EQ (launch.err.find ("ombrix: "), std::string::npos) << "standard error: " << launch.err;
		}
		if (c.misleading != nullptr) {
			EXPECT_EQ (launch.err.find (c.misleading), std::string::npos) << "standard error: " << launch.err;
		}
	}
	EXPECT_EQ (om_test::read_file (tmp / "out-2/readme.txt"), "read me\n") << "the archive after the failure was extracted";
	EXPECT_FALSE (om_test::exists (tmp / "out-3/noise.bin")) << "the damaged data were left";
	EXPECT_EQ (om_test::read_file (tmp / "a-file"), "not a folder\n");
	EXPECT_FALSE (om_test::exists (tmp / "no")) << "no folder made for the new archive";
	EXPECT_FALSE (om_test::exists (tmp / "new-folder")) << "no folder made after a no";
}

/* Extract-here of several items makes a folder of the archive's name; an
 * extraction that fails with nothing extracted (damaged 7z data) takes it
 * away again. */
TEST_F (E2eExtractTest, AFailedExtractHereLeavesNoEmptyFolder)
{
	if (!om_test::program_available ("7z"))
		GTEST_SKIP () << "7z is not installed";
	om_test::write_file (tmp / "content/data.txt", om_test::random_bytes (5, 200000));
	om_test::write_file (tmp / "content/other.txt", "other\n");
	om_test::run_ok ({ "7z", "a", "-bd", tmp / "bad.7z", "data.txt", "other.txt" }, tmp / "content");
	std::string bytes = om_test::read_file (tmp / "bad.7z");
	bytes[bytes.size () / 2] ^= 0xff;
	om_test::write_file (tmp / "bad.7z", bytes);

	const Launch launch = run_ombrix ({ "--extract-here", tmp / "bad.7z" });

	EXPECT_EQ (launch.exit_status, 1) << launch.err;
	EXPECT_FALSE (om_test::exists (tmp / "bad")) << "an empty folder is left beside the archive";
}

TEST_F (E2eExtractTest, AHostileArchiveWritesNothingOutsideTheDestination)
{
	const std::string outside = tmp / "outside";
	om_test::write_file (outside + "/victim.txt", "victim");
	const std::string destination = tmp / "destination";
	om_test::make_dirs (destination);

	/* Names that climb out, an absolute name, links that lead out and a file
	 * written through them, a hard link to a file outside that is then
	 * written to. */
	static const char script[] = R"(
import io, sys, tarfile
archive, outside = sys.argv[1], sys.argv[2]
def add(tf, name, data=None, **fields):
    info = tarfile.TarInfo(name)
    for key, value in fields.items():
        setattr(info, key, value)
    if data is None:
        tf.addfile(info)
    else:
        info.size = len(data)
        tf.addfile(info, io.BytesIO(data))
with tarfile.open(archive, 'w', format=tarfile.GNU_FORMAT) as tf:
    add(tf, 'ok.txt', b'fine')
    add(tf, '../escape.txt', b'escaped')
    add(tf, 'sub/../../escape-too.txt', b'escaped')
    add(tf, outside + '/absolute.txt', b'absolute')
    add(tf, 'up', type=tarfile.SYMTYPE, linkname='../outside')
    add(tf, 'up/through-relative-link.txt', b'through a link')
    add(tf, 'abs', type=tarfile.SYMTYPE, linkname=outside)
    add(tf, 'abs/through-absolute-link.txt', b'through a link')
    add(tf, 'hard', type=tarfile.LNKTYPE, linkname=outside + '/victim.txt')
    add(tf, 'hard', b'overwritten')
)";
	const std::string archive = tmp / "hostile.tar";
	om_test::run_ok ({ "python3", "-c", script, archive, outside });
	const Strings outside_before = describe_tree (outside);
	const Strings top_before = om_test::list_tree (tmp.path ());

	const Launch launch = run_ombrix ({ "--extract-to", destination, archive });

	EXPECT_EQ (launch.exit_status, 1) << "the refused entries fail the batch: " << launch.err;
	EXPECT_EQ (describe_tree (outside), outside_before);
	EXPECT_EQ (om_test::read_file (outside + "/victim.txt"), "victim");
	for (const char *name : { "escape.txt", "escape-too.txt", "absolute.txt" })
		EXPECT_FALSE (om_test::exists (tmp / name)) << name;
	EXPECT_EQ (om_test::read_file (destination + "/ok.txt"), "fine");
	/* Nothing new anywhere in the test folder but in the destination and the program's home. */
	Strings top_after;
	for (const auto &item : om_test::list_tree (tmp.path ()))
		if (!g_str_has_prefix (item.c_str (), "destination/") && !g_str_has_prefix (item.c_str (), "home/"))
			top_after.push_back (item);
	Strings top_expected;
	for (const auto &item : top_before)
		if (!g_str_has_prefix (item.c_str (), "destination/"))
			top_expected.push_back (item);
	EXPECT_EQ (top_after, top_expected);
}

/* A folder holding a link that climbs inside it, put into a 7z by the
 * program itself: 7-Zip will not make such a link again, and the batch
 * extracts everything else, names the link as not extracted, leaves no
 * empty file in its place and fails. */
TEST_F (E2eExtractTest, ALinkSevenZipRefusesLeavesOnlyThatLinkOut)
{
	SKIP_UNLESS_PROGRAM ("7z");
	om_test::write_file (tmp / "plain", "plain\n");
	om_test::write_file (tmp / "t/real/f", "f\n");
	ASSERT_EQ (symlink ("../plain", (tmp / "t/up").c_str ()), 0);
	ASSERT_EQ (symlink ("real/f", (tmp / "t/ok").c_str ()), 0);
	om_test::write_file (tmp / "src/after.txt", "after\n");
	om_test::run_ok ({ "tar", "-cf", tmp / "after.tar", "-C", tmp / "src", "after.txt" });
	const Launch added = run_ombrix ({ "--add-to", tmp / "b.7z", "t", "plain" });
	ASSERT_EQ (added.exit_status, 0) << added.err;
	const std::string out = tmp / "out";
	om_test::make_dirs (out);

	const Launch launch = run_ombrix ({ "--extract-to", out, tmp / "b.7z", tmp / "after.tar" });

	EXPECT_EQ (launch.exit_status, 1) << launch.err;
	EXPECT_NE (launch.err.find ("“t/up”: the archiver refused to make this link"), std::string::npos) << launch.err;
	EXPECT_EQ (describe_tree (out), (Strings { "after.txt 0644 after\n", "plain 0644 plain\n", "t/ 0755", "t/ok -> real/f",
						   "t/real/ 0755", "t/real/f 0644 f\n" }))
		<< "everything but the link, and no empty file in its place";
}

/* A backend name that names none leaves the program without any type it
 * can open: it says so and the batch fails, it does not crash. */
TEST_F (E2eExtractTest, AForcedBackendThatDoesNotExistIsReported)
{
	om_test::write_file (tmp / "content/readme.txt", "read me\n");
	om_test::run_ok ({ "tar", "-cf", tmp / "good.tar", "-C", tmp / "content", "readme.txt" });
	for (const char *name : { "tar", "" }) {
		SCOPED_TRACE (name);
		om_test::LaunchOptions options { tmp.path (), tmp / "home", { { "OMBRIX_BACKEND", name } } };
		const Launch launch = om_test::run_ombrix ({ "--extract-to", tmp / "out", tmp / "good.tar" }, options);
		EXPECT_EQ (launch.exit_status, 1) << launch.err;
		EXPECT_NE (launch.err.find ("OMBRIX_BACKEND names no backend"), std::string::npos) << launch.err;
		EXPECT_FALSE (om_test::exists (tmp / "out/readme.txt"));
	}
}

TEST_F (E2eExtractTest, ASingleCompressedFileExtractsBesideItself)
{
	struct Compressed {
		const char *program;
		Strings     command;  /* run in the folder, on "note.txt" */
		const char *archive;
	};
	const Compressed files[] = {
		{ "gzip", { "gzip", "note.txt" }, "note.txt.gz" },
		{ "bzip2", { "bzip2", "note.txt" }, "note.txt.bz2" },
		{ "xz", { "xz", "note.txt" }, "note.txt.xz" },
	};

	Strings args = { "--extract-here" };
	int n = 0;
	for (const auto &file : files) {
		if (!om_test::program_available (file.program)) {
			ADD_FAILURE () << file.program << " is not installed";
			continue;
		}
		const std::string folder = tmp / ("compressed-" + std::to_string (n++));
		om_test::write_file (folder + "/note.txt", std::string ("a plain note for ") + file.program + "\n");
		om_test::run_ok (file.command, folder);
		args.push_back (folder + "/" + file.archive);
	}

	const Launch launch = run_ombrix (args);
	EXPECT_EQ (launch.exit_status, 0) << launch.err;
	EXPECT_EQ (launch.dialogs_closed, 0) << "no error dialog";
	n = 0;
	for (const auto &file : files) {
		const std::string folder = tmp / ("compressed-" + std::to_string (n++));
		EXPECT_EQ (om_test::list_tree (folder), (Strings { "note.txt", file.archive })) << file.archive;
		if (om_test::exists (folder + "/note.txt")) {
			EXPECT_EQ (om_test::read_file (folder + "/note.txt"), std::string ("a plain note for ") + file.program + "\n");
		}
	}
}

/* Extract-here reads an archive once into a private work folder and then
 * puts its result in place; whatever fails on the way (a file, a folder or
 * a link that cannot be made) is named in that place, an entry left out (a
 * hard link to an entry that was refused) by its name in the archive, and
 * no work folder is left. */
TEST_F (E2eExtractTest, AFailedExtractHereNamesItsFilesInPlace)
{
	static const char script[] = R"(
import io, sys, tarfile
archive, names = sys.argv[1], sys.argv[2:]
long_name = 'n' * 300
entries = {
    'dup': [('d/x', tarfile.REGTYPE, ''), ('d', tarfile.REGTYPE, '')],
    'long': [('a/ok', tarfile.REGTYPE, ''), ('a/' + long_name, tarfile.REGTYPE, '')],
    'longlink': [('a/ok', tarfile.REGTYPE, ''), ('a/' + long_name, tarfile.SYMTYPE, 'ok')],
    'hard': [('p', tarfile.FIFOTYPE, ''), ('h', tarfile.LNKTYPE, 'p'), ('z', tarfile.REGTYPE, '')],
}
with tarfile.open(archive, 'w:gz', format=tarfile.PAX_FORMAT) as tf:
    for name, kind, link in entries[names[0]]:
        info = tarfile.TarInfo(name)
        info.type, info.linkname = kind, link
        data = b'data' if kind == tarfile.REGTYPE else b''
        info.size = len(data)
        tf.addfile(info, io.BytesIO(data))
)";
	const std::string long_name (300, 'n');
	struct Case {
		const char *name;   /* of the archive and of the folder its result goes in */
		std::string place;  /* below that folder */
		const char *cause;
	};
	const Case cases[] = {
		{ "dup", "d", "Directory not empty" },
		{ "long", "a/" + long_name, "File name too long" },
		{ "longlink", "a/" + long_name, "File name too long" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.name);
		const std::string folder = tmp / c.name;
		const std::string archive = folder + "/" + c.name + ".tar.gz";
		om_test::make_dirs (folder);
		om_test::run_ok ({ "python3", "-c", script, archive, c.name });

		const Launch launch = run_ombrix ({ "--extract-here", archive });

		expect_named_in_place (launch, folder + "/" + c.name + "/" + c.place, c.cause);
		for (const auto &item : om_test::list_tree (folder))
			EXPECT_FALSE (g_str_has_prefix (item.c_str (), ".om-")) << item;
	}

	const std::string folder = tmp / "hard";
	const std::string archive = folder + "/hard.tar.gz";
	om_test::make_dirs (folder);
	om_test::run_ok ({ "python3", "-c", script, archive, "hard" });
	const Launch launch = run_ombrix ({ "--extract-here", archive });
	EXPECT_EQ (launch.exit_status, 1) << launch.err;
	EXPECT_NE (launch.err.find ("“h”: it is a hard link to “p”, which is not among the extracted files"), std::string::npos) << launch.err;
	EXPECT_EQ (launch.err.find (".om-"), std::string::npos) << launch.err;
	EXPECT_EQ (om_test::list_tree (folder), (std::vector<std::string> { "hard.tar.gz", "hard/", "hard/z" }));
}

/* The same for a disk that fills up, on a small file system that only root
 * can make here. */
TEST_F (E2eExtractTest, AFullDiskIsNamedInPlaceByExtractHere)
{
	om_test::write_file (tmp / "content/a.txt", "a\n");
	om_test::write_file (tmp / "content/noise.bin", om_test::random_bytes (3, 2 * 1024 * 1024));
	const std::string archive = tmp / "full.tar.gz";
	om_test::run_ok ({ "tar", "-czf", archive, "-C", tmp / "content", "a.txt", "noise.bin" });
	const std::string folder = tmp / "disk";
	om_test::make_dirs (folder);
	g_strlcpy (small_disk_folder, folder.c_str (), sizeof small_disk_folder);
	g_strlcpy (small_disk_archive, archive.c_str (), sizeof small_disk_archive);
	g_strlcpy (small_disk_shown_archive, (folder + "/full.tar.gz").c_str (), sizeof small_disk_shown_archive);

	g_autoptr (GSubprocessLauncher) probe_launcher = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_NONE);
	g_subprocess_launcher_set_child_setup (probe_launcher, small_disk_mount, nullptr, nullptr);
	g_autoptr (GSubprocess) probe = g_subprocess_launcher_spawn (probe_launcher, nullptr, "test", "-s", small_disk_shown_archive, nullptr);
	ASSERT_NE (probe, nullptr);
	if (!g_subprocess_wait_check (probe, nullptr, nullptr))
		GTEST_SKIP () << "no small file system can be made here (not root)";

	om_test::LaunchOptions options { tmp.path (), tmp / "home" };
	options.child_setup = small_disk_mount;
	const Launch launch = om_test::run_ombrix ({ "--extract-here", small_disk_shown_archive }, options);

	expect_named_in_place (launch, folder + "/full/noise.bin", "No space left on device");
}

} // namespace
