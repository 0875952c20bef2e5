/* Every command backend extracts into a private folder and then moves what
 * it wrote into the destination.  That move must never follow a link that
 * is already there — one left by an earlier extraction or by the user —
 * neither at the extracted item nor in the folders above it, and a file in
 * the way of a folder must fail the extraction rather than vanish silently.
 * The archives are made by the real tools. */
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include "backend-test-support.h"
#include "om-command-7z.h"
#include "om-command-ar.h"
#include "om-command-arj.h"
#include "om-command-cfile.h"
#include "om-command-cpio.h"
#include "om-command-dpkg.h"
#include "om-command-iso.h"
#include "om-command-jar.h"
#include "om-command-lrzip.h"
#include "om-command-tar.h"
#include "om-command-unarchiver.h"
#include "om-command-unsquashfs.h"
#include "om-command-zip.h"
#include "test-support.h"

namespace {

using om_test::exists;
using om_test::read_file;
using om_test::write_file;

constexpr char kArchived[] = "from the archive\n";
constexpr char kOutside[] = "outside, never to be changed\n";

struct Row {
	const char  *id;
	GType      (*type) (void);
	const char  *mime_type;
	const char  *archive_name;
	const char  *program;
	/* Run by sh in a folder holding top/victim; $A is the archive. */
	const char  *make;
	const char  *entry;    /* the stored path of the file */
	/* The same in a folder holding x/f.txt and y.txt, without an entry
	 * for x where the format allows; NULL where the archive has no folders. */
	const char  *make_implied;
};

const Row rows[] = {
	{ "tar", om_command_tar_get_type, "application/x-tar", "a.tar", "tar", "tar -cf \"$A\" top", "top/victim",
	  "tar -cf \"$A\" x/f.txt y.txt" },
	{ "zip", om_command_zip_get_type, "application/zip", "a.zip", "zip", "zip -qr \"$A\" top", "top/victim",
	  "zip -qD \"$A\" x/f.txt y.txt" },
	{ "jar", om_command_jar_get_type, "application/x-java-archive", "a.jar", "zip", "zip -qr \"$A\" top", "top/victim",
	  "zip -qD \"$A\" x/f.txt y.txt" },
	{ "7z", om_command_7z_get_type, "application/x-7z-compressed", "a.7z", "7z", "7z a -bd \"$A\" top > /dev/null", "top/victim",
	  "7z a -bd \"$A\" x/f.txt y.txt > /dev/null" },
	{ "unarchiver", om_command_unarchiver_get_type, "application/zip", "a.zip", "unar", "zip -qr \"$A\" top", "top/victim",
	  "zip -qD \"$A\" x/f.txt y.txt" },
	{ "arj", om_command_arj_get_type, "application/x-arj", "a.arj", "arj", "arj a -i -y -- \"$A\" top/victim > /dev/null", "top/victim",
	  "arj a -i -y -- \"$A\" x/f.txt y.txt > /dev/null" },
	{ "ar", om_command_ar_get_type, "application/x-ar", "a.a", "ar", "ar rc \"$A\" top/victim", "victim", nullptr },
	{ "cpio", om_command_cpio_get_type, "application/x-cpio", "a.cpio", "cpio",
	  "find top | cpio -o -H newc --quiet > \"$A\"", "top/victim",
	  "printf 'x/f.txt\\ny.txt\\n' | cpio -o -H newc --quiet > \"$A\"" },
	{ "iso", om_command_iso_get_type, "application/x-cd-image", "a.iso", "genisoimage",
	  "genisoimage -quiet -R -o \"$A\" .", "top/victim",
	  "genisoimage -quiet -R -o \"$A\" ." },
	{ "squashfs", om_command_unsquashfs_get_type, "application/vnd.squashfs", "a.squashfs", "mksquashfs",
	  "mksquashfs . \"$A\" -quiet -no-progress > /dev/null", "top/victim",
	  "mksquashfs . \"$A\" -quiet -no-progress > /dev/null" },
	{ "dpkg", om_command_dpkg_get_type, "application/vnd.debian.binary-package", "a.deb", "dpkg-deb",
	  "mkdir -p pkg/DEBIAN && cp -r top pkg/ && printf 'Package: t\\nVersion: 1\\nArchitecture: all\\n"
	  "Maintainer: t <t@t>\\nDescription: t\\n' > pkg/DEBIAN/control && dpkg-deb -b pkg \"$A\" > /dev/null",
	  "top/victim", nullptr },
	{ "lrzip", om_command_lrzip_get_type, "application/x-lrzip", "victim.lrz", "lrzip",
	  "lrzip -q -o \"$A\" top/victim", "victim", nullptr },
	{ "gzip", om_command_cfile_get_type, "application/x-gzip", "victim.gz", "gzip",
	  "gzip -c top/victim > \"$A\"", "victim", nullptr },
};

bool
is_link (const std::string &path)
{
	struct stat buf;
	return lstat (path.c_str (), &buf) == 0 && S_ISLNK (buf.st_mode);
}

class PlacementTest : public BackendTest, public ::testing::WithParamInterface<Row> {
protected:
	void SetUp () override
	{
		if (!om_test::program_available (GetParam ().program))
			GTEST_SKIP () << GetParam ().program << " is not installed";
		write_file (tmp / "src/top/victim", kArchived);
		archive_path = tmp / GetParam ().archive_name;
		om_test::run_ok ({ "sh", "-c", std::string ("A='") + archive_path + "'; " + GetParam ().make }, tmp / "src");
		write_file (tmp / "outside.txt", kOutside);
		om_test::make_dirs (tmp / "outdir");
	}

	/* A new backend on the archive, listed. */
	OmArchive *open_archive ()
	{
		OmArchive *archive = new_backend (archive_path, GetParam ().mime_type, GetParam ().type ());
		g_autoptr (GError) error = list (archive);
		EXPECT_EQ (error, nullptr) << (error != nullptr ? error->message : "");
		return archive;
	}

	std::string entry () const { return GetParam ().entry; }

	/* The entry's path as the listing stores it ("./top/victim", "/top/victim"...). */
	static std::string stored (OmArchive *archive, const std::string &entry)
	{
		for (guint i = 0; i < archive->files->len; i++) {
			auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
			if (std::string (fdata->full_path) == "/" + entry)
				return fdata->original_path;
		}
		ADD_FAILURE () << "no entry " << entry;
		return entry;
	}
	bool in_folder () const { return entry ().find ('/') != std::string::npos; }

	std::string archive_path;
};

/* A link where the file goes is replaced with overwriting, kept without,
 * and never written through. */
TEST_P (PlacementTest, LinkAtTheItemIsReplacedNeverWrittenThrough)
{
	for (const bool overwrite : { true, false }) {
		SCOPED_TRACE (overwrite ? "overwrite" : "no overwrite");
		const std::string dest = tmp / (overwrite ? "dest-overwrite" : "dest-keep");
		const std::string target = dest + "/" + entry ();
		om_test::make_dirs (target.substr (0, target.rfind ('/')));
		ASSERT_EQ (symlink ((tmp / "outside.txt").c_str (), target.c_str ()), 0);

		g_autoptr (OmArchive) archive = open_archive ();
		ExtractOptions options;
		options.overwrite = overwrite;
		g_autoptr (GError) error = extract (archive, { stored (archive, entry ()) }, dest, options);

		EXPECT_EQ (read_file (tmp / "outside.txt"), kOutside) << "the extraction wrote through the link";
		if (overwrite) {
			EXPECT_EQ (error, nullptr) << error->message;
			EXPECT_FALSE (is_link (target));
			EXPECT_EQ (read_file (target), kArchived);
		}
		else {
			EXPECT_TRUE (is_link (target));
		}
	}
}

/* A link in place of a folder above the item is not followed. */
TEST_P (PlacementTest, LinkAboveTheItemIsNeverFollowed)
{
	if (!in_folder ())
		GTEST_SKIP () << "the entry has no folder";
	const std::string dest = tmp / "dest";
	om_test::make_dirs (dest);
	ASSERT_EQ (symlink ((tmp / "outdir").c_str (), (dest + "/top").c_str ()), 0);

	g_autoptr (OmArchive) archive = open_archive ();
	g_autoptr (GError) error = extract (archive, { stored (archive, entry ()) }, dest);

	EXPECT_EQ (om_test::list_tree (tmp / "outdir"), std::vector<std::string> {}) << "the extraction followed the link";
	if (error == nullptr) {
		EXPECT_EQ (read_file (dest + "/" + entry ()), kArchived);
	}
}

/* A file where the archive has a folder: replaced when overwriting, and a
 * failure, never a silent success, when not. */
TEST_P (PlacementTest, FileInTheWayOfAFolder)
{
	if (!in_folder ())
		GTEST_SKIP () << "the entry has no folder";
	for (const bool overwrite : { true, false }) {
		SCOPED_TRACE (overwrite ? "overwrite" : "no overwrite");
		const std::string dest = tmp / (overwrite ? "dest-overwrite" : "dest-keep");
		write_file (dest + "/top", "a file of the user\n");

		g_autoptr (OmArchive) archive = open_archive ();
		ExtractOptions options;
		options.overwrite = overwrite;
		g_autoptr (GError) error = extract (archive, {}, dest, options);

		if (overwrite) {
			EXPECT_EQ (error, nullptr) << error->message;
			EXPECT_EQ (read_file (dest + "/" + entry ()), kArchived);
		}
		else {
			EXPECT_NE (error, nullptr) << "nothing was extracted, yet success was reported";
			EXPECT_EQ (read_file (dest + "/top"), "a file of the user\n");
		}
	}
}

/* A folder that only the path of an entry implies (x of x/f.txt), where the
 * destination holds a file or a link x: the move does exactly what the
 * window's answers say.  Replace (everything, with overwrite) puts the
 * folder in its place; Skip (the entries outside x, with overwrite) keeps
 * it and writes nothing below it; without overwrite it is kept, the
 * entries below it are reported as left out, and the rest still goes in.  A link is
 * never followed, and a folder where a file goes is never replaced. */
TEST_P (PlacementTest, ImpliedFolderWhereAFileOrALinkIs)
{
	if (GetParam ().make_implied == nullptr)
		GTEST_SKIP () << "the archive holds no folders";
	write_file (tmp / "implied-src/x/f.txt", kArchived);
	write_file (tmp / "implied-src/y.txt", kArchived);
	archive_path = tmp / (std::string ("implied-") + GetParam ().archive_name);
	om_test::run_ok ({ "sh", "-c", std::string ("A='") + archive_path + "'; " + GetParam ().make_implied }, tmp / "implied-src");

	enum Answer { REPLACE, SKIP, REPLACE_NOTHING };
	const struct {
		const char *what;
		bool        link;  /* x leads to outdir, else x is a file */
		Answer      answer;
	} cases[] = {
		{ "a file, replaced", false, REPLACE },
		{ "a file, skipped", false, SKIP },
		{ "a file, nothing replaced", false, REPLACE_NOTHING },
		{ "a link, replaced", true, REPLACE },
		{ "a link, skipped", true, SKIP },
		{ "a link, nothing replaced", true, REPLACE_NOTHING },
	};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE (c.what);
		const std::string dest = tmp / ("implied-" + std::to_string (n++));
		om_test::make_dirs (dest);
		if (c.link)
			ASSERT_EQ (symlink ((tmp / "outdir").c_str (), (dest + "/x").c_str ()), 0);
		else
			write_file (dest + "/x", "a file of the user\n");

		g_autoptr (OmArchive) archive = open_archive ();
		ExtractOptions options;
		options.overwrite = c.answer != REPLACE_NOTHING;
		g_autoptr (GError) error = extract (archive, c.answer == SKIP ? std::vector<std::string> { stored (archive, "y.txt") }
									      : std::vector<std::string> {},
						    dest, options);

		EXPECT_EQ (om_test::list_tree (tmp / "outdir"), std::vector<std::string> {}) << "the extraction followed the link";
		EXPECT_EQ (read_file (dest + "/y.txt"), kArchived);
		if (c.answer == REPLACE) {
			EXPECT_EQ (error, nullptr) << error->message;
			EXPECT_FALSE (is_link (dest + "/x"));
			EXPECT_EQ (read_file (dest + "/x/f.txt"), kArchived);
			continue;
		}
		EXPECT_EQ (c.link, is_link (dest + "/x"));
		if (!c.link) {
			EXPECT_EQ (read_file (dest + "/x"), "a file of the user\n");
		}
		if (c.answer == SKIP) {
			EXPECT_EQ (error, nullptr) << error->message;
		}
		else {
			ASSERT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ENTRIES_LEFT_OUT)) << "the folder was left out without a word";
			EXPECT_EQ (std::string (error->message), "An entry was not extracted:\n“" + stored (archive, "x/f.txt") + "”: a file or a link is in the way of its folder");
		}
	}

	/* A folder is never replaced by a file, even with overwrite. */
	const std::string dest = tmp / "implied-folder";
	om_test::make_dirs (dest + "/y.txt/mine");
	g_autoptr (OmArchive) archive = open_archive ();
	g_autoptr (GError) error = extract (archive, {}, dest);
	ASSERT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_ENTRIES_LEFT_OUT)) << "the file was left out without a word";
	EXPECT_EQ (std::string (error->message), "An entry was not extracted:\n“" + stored (archive, "y.txt") + "”: a folder of that name is in the way");
	EXPECT_TRUE (exists (dest + "/y.txt/mine"));
	EXPECT_EQ (read_file (dest + "/x/f.txt"), kArchived) << "the rest goes in";
}

INSTANTIATE_TEST_SUITE_P (Backends, PlacementTest, ::testing::ValuesIn (rows),
	[] (const ::testing::TestParamInfo<Row> &info) { return std::string (info.param.id); });

} // namespace
