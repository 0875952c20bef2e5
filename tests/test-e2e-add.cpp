#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>
#include <gio/gio.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include "om-init.h"
#include "program-launch.h"
#include "test-support.h"

/* The program itself on its command line: "ombrix --add-to" makes an
 * archive of every type it can create, and the reference tools list it. */

namespace {

using Strings = std::vector<std::string>;

Strings
sorted_lines (const std::string &text)
{
	Strings lines;
	g_auto (GStrv) split = g_strsplit (text.c_str (), "\n", -1);
	for (char **line = split; *line != nullptr; line++) {
		std::string_view entry (*line);
		/* Folders may be listed with or without their slash, or as ".". */
		if (entry.starts_with ("./"))
			entry.remove_prefix (2);
		if (entry.ends_with ("/"))
			entry.remove_suffix (1);
		if (!entry.empty () && (entry != "."))
			lines.emplace_back (entry);
	}
	std::sort (lines.begin (), lines.end ());
	return lines;
}

/* The folder that read_only_mount makes read-only for the child alone. */
char read_only_folder[4096];

/* In the child, before the program: a mount namespace of its own where
 * read_only_folder is a read-only bind mount of itself; exit status 125
 * when that cannot be made. */
void
read_only_mount (gpointer)
{
	if ((unshare (CLONE_NEWNS) != 0)
	    || (mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
	    || (mount (read_only_folder, read_only_folder, nullptr, MS_BIND, nullptr) != 0)
	    || (mount (nullptr, read_only_folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
		_exit (125);
}

class E2eAddTest : public OmTest {
protected:
	static void
	SetUpTestSuite ()
	{
		om_test::start_program_suite ();
		initialize_data ();
	}

	static void
	TearDownTestSuite ()
	{
		release_data ();
		om_test::stop_program_suite ();
	}

	void
	SetUp () override
	{
		if (g_getenv ("DISPLAY") == nullptr)
			GTEST_SKIP () << "no display";
		om_test::write_file (tmp / "content/a.txt", "first file\n");
		om_test::write_file (tmp / "content/folder/b.txt", "second file\n");
	}

	/* Runs the program in the test folder and waits for its end. */
	om_test::Launch
	run_ombrix (const Strings &args)
	{
		return om_test::run_ombrix (args, { tmp.path (), tmp / "home" });
	}

	/* The entries of a new archive as the format's reference tool sees them. */
	Strings
	list_archive (const std::string &extension, const std::string &archive)
	{
		const std::string unpacked = tmp / ("unpacked" + extension);
		om_test::make_dirs (unpacked);
		if (extension == ".tar.7z") {
			/* A tar inside 7-Zip: 7z unpacks, bsdtar lists the tar. */
			om_test::run_ok ({ "7z", "x", "-y", "-o" + unpacked, archive });
			return sorted_lines (om_test::run_ok ({ "sh", "-c", "bsdtar -tf \"$1\"/*.tar", "sh", unpacked }));
		}
		if (extension == ".tar.rz") {
			/* A tar inside rzip, which bsdtar does not read. */
			om_test::run_ok ({ "rzip", "-d", "-k", "-o", unpacked + "/made.tar", archive });
			return sorted_lines (om_test::run_ok ({ "bsdtar", "-tf", unpacked + "/made.tar" }));
		}
		if (extension == ".exe") {
			/* A self-extracting 7-Zip archive. */
			Strings paths;
			for (const auto &line : sorted_lines (om_test::run_ok ({ "7z", "l", "-ba", "-slt", archive })))
				if (line.starts_with ("Path = "))
					paths.push_back (line.substr (7));
			return paths;
		}
		if (extension == ".ar")
			return sorted_lines (om_test::run_ok ({ "ar", "t", archive }));
		if (extension == ".arj") {
			/* The entries' name lines: "001) path". */
			Strings paths;
			for (const auto &line : sorted_lines (om_test::run_ok ({ "arj", "v", "-y", "-", archive }))) {
				const auto mark = line.find (") ");
				if (mark != std::string::npos && mark > 0 && g_ascii_isdigit (line[0]))
					paths.push_back (line.substr (mark + 2));
			}
			std::sort (paths.begin (), paths.end ());
			return paths;
		}
		return sorted_lines (om_test::run_ok ({ "bsdtar", "-tf", archive }));
	}
};

TEST_F (E2eAddTest, AddToCreatesAnArchiveOfEveryWritableType)
{
	int n_types = 0;
	for (int i = 0; create_type[i] != -1; i++) {
		const OmMimeTypeDescription &type = mime_type_desc[create_type[i]];
		const std::string extension = type.default_ext;
		const std::string archive = tmp / ("made" + extension);
		/* The command line names the archive only: a type that its own
		 * extension does not select (x.tar.rz reads as rzip) cannot be asked for. */
		g_autoptr (GFile) file = g_file_new_for_path (archive.c_str ());
		if (g_strcmp0 (_g_mime_type_get_from_filename (file), type.mime_type) != 0)
			continue;
		n_types++;

		/* ar stores no folders: the files themselves. */
		const std::string second = (extension == ".ar") ? "content/folder/b.txt" : "content/folder";
		const om_test::Launch launch = run_ombrix ({ "--add-to=made" + extension, "content/a.txt", second });
		EXPECT_EQ (launch.exit_status, 0) << type.mime_type << "\n" << launch.err;
		if (!om_test::exists (archive)) {
			ADD_FAILURE () << type.mime_type << ": no archive was made\n" << launch.out << launch.err;
			continue;
		}
		/* arj keeps files only. */
		Strings expected = (extension == ".ar") ? Strings { "a.txt", "b.txt" } : Strings { "a.txt", "folder", "folder/b.txt" };
		if (extension == ".arj")
			expected = { "a.txt", "folder/b.txt" };
		EXPECT_EQ (list_archive (extension, archive), expected) << type.mime_type;
	}
	EXPECT_GT (n_types, 0) << "the registry offers types to create";
}

TEST_F (E2eAddTest, AddToAnExistingArchiveAddsBesideItsEntries)
{
	om_test::write_file (tmp / "old/kept.txt", "kept\n");
	om_test::run_ok ({ "tar", "-czf", tmp / "existing.tar.gz", "-C", tmp / "old", "kept.txt" });

	const om_test::Launch launch = run_ombrix ({ "--add-to", "existing.tar.gz", "content/a.txt" });
	EXPECT_EQ (launch.exit_status, 0) << launch.err;
	EXPECT_EQ (sorted_lines (om_test::run_ok ({ "bsdtar", "-tf", tmp / "existing.tar.gz" })), (Strings { "a.txt", "kept.txt" }));
	EXPECT_EQ (om_test::run_ok ({ "bsdtar", "-xOf", tmp / "existing.tar.gz", "a.txt" }), "first file\n");
}

/* An addition to an existing zip goes through zip: when zip fails (a full
 * disk, which it tells on its standard output), its cause reaches standard
 * error and the archive stays as it was. */
TEST_F (E2eAddTest, AFailedAddToAnExistingZipTellsZipsCause)
{
	SKIP_UNLESS_PROGRAM ("zip");
	om_test::write_file (tmp / "old/kept.txt", "kept\n");
	om_test::run_ok ({ "zip", "-q", tmp / "existing.zip", "kept.txt" }, tmp / "old");
	const std::string before = om_test::read_file (tmp / "existing.zip");
	om_test::write_file (tmp / "bin/zip", "#!/bin/sh\n"
			     "echo 'zip I/O error: No space left on device'\n"
			     "echo 'zip error: Output file write failure (write error on zip file)'\n"
			     "exit 14\n");
	ASSERT_EQ (chmod ((tmp / "bin/zip").c_str (), 0755), 0);

	om_test::LaunchOptions options { tmp.path (), tmp / "home" };
	options.env.emplace_back ("PATH", tmp / "bin" + ":" + g_getenv ("PATH"));
	const om_test::Launch launch = om_test::run_ombrix ({ "--add-to=existing.zip", "content/a.txt" }, options);
	EXPECT_EQ (launch.exit_status, 1) << launch.err;
	EXPECT_NE (launch.err.find ("No space left on device"), std::string::npos) << launch.err;
	EXPECT_EQ (om_test::read_file (tmp / "existing.zip"), before) << "the archive is left as it was";
	for (const auto &name : om_test::list_tree (tmp.path ()))
		EXPECT_FALSE (name.starts_with (".om-")) << name << " left behind";
}

/* A pipe is never opened for its data (a zip add waited on it forever, a
 * tar left it out without a word): the add is refused by name. */
TEST_F (E2eAddTest, AddToRefusesAFolderHoldingAPipeByName)
{
	ASSERT_EQ (mkfifo ((tmp / "content/folder/pipe").c_str (), 0644), 0);
	for (const std::string extension : { ".zip", ".tar.gz", ".7z" }) {
		const om_test::Launch launch = run_ombrix ({ "--add-to=piped" + extension, "content" });
		EXPECT_EQ (launch.exit_status, 1) << extension << "\n" << launch.err;
		EXPECT_NE (launch.err.find ("content/folder/pipe” cannot be added"), std::string::npos) << extension << "\n" << launch.err;
		EXPECT_FALSE (om_test::exists (tmp / ("piped" + extension))) << extension;
	}
}

/* A set of volumes is not changed: the add is refused with the reason,
 * and every part stays as it was. */
TEST_F (E2eAddTest, AddToASetOfVolumesIsRefusedAndChangesNothing)
{
	SKIP_UNLESS_PROGRAM ("7z");
	om_test::write_file (tmp / "old/big.bin", om_test::random_bytes (11, 250000));
	om_test::run_ok ({ "7z", "a", "-v100000b", tmp / "set.7z", "big.bin" }, tmp / "old");
	const Strings parts = { "set.7z.001", "set.7z.002", "set.7z.003" };
	Strings before;
	for (const auto &part : parts)
		before.push_back (om_test::read_file (tmp / part));

	const om_test::Launch launch = run_ombrix ({ "--add-to=set.7z.001", "content/a.txt" });
	EXPECT_EQ (launch.exit_status, 1) << launch.err;
	EXPECT_NE (launch.err.find ("An archive split into volumes cannot be modified."), std::string::npos) << launch.err;
	for (size_t i = 0; i < parts.size (); i++)
		EXPECT_TRUE (om_test::read_file (tmp / parts[i]) == before[i]) << parts[i] << " changed";
	Strings left;
	for (const auto &name : om_test::list_tree (tmp.path ()))
		if (name.starts_with ("set.") || name.starts_with (".om-"))
			left.push_back (name);
	EXPECT_EQ (left, parts);
}

/* A type that cannot store symbolic links (arj through its program, ar
 * through the library engine) refuses a folder holding one by the link's
 * name, instead of leaving it out and ending in success. */
TEST_F (E2eAddTest, AddToRefusesALinkTheTypeCannotStoreByName)
{
	ASSERT_EQ (symlink ("folder", (tmp / "content/zlink").c_str ()), 0);
	for (const std::string extension : { ".arj", ".ar" }) {
		const om_test::Launch launch = run_ombrix ({ "--add-to=linked" + extension, "content" });
		EXPECT_EQ (launch.exit_status, 1) << extension << "\n" << launch.err;
		EXPECT_NE (launch.err.find ("“content/zlink” is a symbolic link, which this archive type cannot store."), std::string::npos)
			<< extension << "\n" << launch.err;
		EXPECT_FALSE (om_test::exists (tmp / ("linked" + extension))) << extension;
	}
}

/* A folder on a read-only file system: the cause is named as the system
 * names it, not as a matter of permissions, and nothing is left behind. */
TEST_F (E2eAddTest, AReadOnlyFileSystemIsNamedAsTheCause)
{
	SKIP_UNLESS_PROGRAM ("zip");
	const std::string folder = tmp / "read-only";
	om_test::write_file (tmp / "src/kept.txt", "kept\n");
	om_test::make_dirs (folder);
	om_test::run_ok ({ "zip", "-q", folder + "/existing.zip", "kept.txt" }, tmp / "src");
	om_test::run_ok ({ "tar", "-czf", folder + "/existing.tar.gz", "kept.txt" }, tmp / "src");
	g_strlcpy (read_only_folder, folder.c_str (), sizeof read_only_folder);

	/* Only a mount namespace of its own makes the folder read-only, and
	 * only root may make one. */
	g_autoptr (GSubprocessLauncher) probe_launcher = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_NONE);
	g_subprocess_launcher_set_child_setup (probe_launcher, read_only_mount, nullptr, nullptr);
	g_autoptr (GSubprocess) probe = g_subprocess_launcher_spawn (probe_launcher, nullptr, "sh", "-c", "! touch \"$1\"/probe 2>/dev/null", "sh", folder.c_str (), nullptr);
	ASSERT_NE (probe, nullptr);
	if (!g_subprocess_wait_check (probe, nullptr, nullptr))
		GTEST_SKIP () << "no read-only mount can be made here (not root)";

	const std::string before = om_test::read_file (folder + "/existing.zip");
	const Strings listing_before = om_test::list_tree (folder);
	const Strings cases[] = {
		{ "--add-to", folder + "/existing.zip", "content/a.txt" },
		{ "--add-to", folder + "/existing.tar.gz", "content/a.txt" },
		{ "--add-to", folder + "/new.zip", "content/a.txt" },
		{ "--add-to", folder + "/new.tar.xz", "content" },
		{ "--add-to", folder + "/new.7z", "content" },
		{ "--extract-to", folder, tmp / "read-only/existing.zip" },
		{ "--extract-here", folder + "/existing.tar.gz" },
	};
	om_test::LaunchOptions options { tmp.path (), tmp / "home" };
	options.child_setup = read_only_mount;
	for (const auto &args : cases) {
		SCOPED_TRACE (args[0] + " " + args[1]);
		const om_test::Launch launch = om_test::run_ombrix (args, options);
		EXPECT_EQ (launch.exit_status, 1) << launch.err;
		EXPECT_NE (launch.err.find ("Read-only file system"), std::string::npos) << launch.err;
		EXPECT_EQ (launch.err.find ("permissions"), std::string::npos) << launch.err;
		EXPECT_EQ (launch.err.find ("WARNING"), std::string::npos) << "no stray warning: " << launch.err;
	}
	EXPECT_EQ (om_test::read_file (folder + "/existing.zip"), before);
	EXPECT_EQ (om_test::list_tree (folder), listing_before);
}

/* Files of one name never become one entry, the later in the earlier's
 * place: a type that stores no folders (ar, through its program and
 * through the library engine) refuses a file inside a folder by its name,
 * and files of one name from different folders are refused by any type.
 * Nothing is made. */
TEST_F (E2eAddTest, AddToNeverStoresTwoFilesUnderOneName)
{
	om_test::write_file (tmp / "a/x", "A\n");
	om_test::write_file (tmp / "b/x", "B\n");
	om_test::write_file (tmp / "sub dir/-x/@deep*", "deep\n");
	const struct {
		const char *archive;
		const char *backend;  /* OMBRIX_BACKEND; nullptr: the registry's choice */
		Strings     items;
		const char *message;
	} cases[] = {
		{ "c.ar", nullptr, { "a", "b" }, "“a/x” is inside a folder, which this archive type cannot store." },
		{ "c.ar", "OmCommandAr", { "a", "b" }, "“a/x” is inside a folder, which this archive type cannot store." },
		{ "c.ar", "OmArchiveLibarchive", { "a", "b" }, "“a/x” is inside a folder, which this archive type cannot store." },
		{ "c.ar", "OmCommandAr", { "sub dir" }, "“sub dir/-x/@deep*” is inside a folder, which this archive type cannot store." },
		{ "c.ar", "OmArchiveLibarchive", { "sub dir" }, "“sub dir/-x/@deep*” is inside a folder, which this archive type cannot store." },
		{ "c.ar", nullptr, { "a/x", "b/x" }, "” would both be stored as “x”." },
		{ "c.tar", nullptr, { "a/x", "b/x" }, "” would both be stored as “x”." },
		{ "c.zip", nullptr, { "a/x", "b/x" }, "” would both be stored as “x”." },
	};
	for (const auto &c : cases) {
		om_test::LaunchOptions options { tmp.path (), tmp / "home" };
		if (c.backend != nullptr)
			options.env.emplace_back ("OMBRIX_BACKEND", c.backend);
		Strings args { std::string ("--add-to=") + c.archive };
		args.insert (args.end (), c.items.begin (), c.items.end ());
		const std::string what = std::string (c.archive) + " " + (c.backend ? c.backend : "") + " " + c.items[0];
		const om_test::Launch launch = om_test::run_ombrix (args, options);
		EXPECT_EQ (launch.exit_status, 1) << what << "\n" << launch.err;
		EXPECT_NE (launch.err.find (c.message), std::string::npos) << what << "\n" << launch.err;
		EXPECT_FALSE (om_test::exists (tmp / c.archive)) << what;
	}
}

} // namespace
