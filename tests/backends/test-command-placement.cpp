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
};

const Row rows[] = {
	{ "tar", om_command_tar_get_type, "application/x-tar", "a.tar", "tar", "tar -cf \"$A\" top", "top/victim" },
	{ "zip", om_command_zip_get_type, "application/zip", "a.zip", "zip", "zip -qr \"$A\" top", "top/victim" },
	{ "jar", om_command_jar_get_type, "application/x-java-archive", "a.jar", "zip", "zip -qr \"$A\" top", "top/victim" },
	{ "7z", om_command_7z_get_type, "application/x-7z-compressed", "a.7z", "7z", "7z a -bd \"$A\" top > /dev/null", "top/victim" },
	{ "unarchiver", om_command_unarchiver_get_type, "application/zip", "a.zip", "unar", "zip -qr \"$A\" top", "top/victim" },
	{ "arj", om_command_arj_get_type, "application/x-arj", "a.arj", "arj", "arj a -i -y -- \"$A\" top/victim > /dev/null", "top/victim" },
	{ "ar", om_command_ar_get_type, "application/x-ar", "a.a", "ar", "ar rc \"$A\" top/victim", "victim" },
	{ "cpio", om_command_cpio_get_type, "application/x-cpio", "a.cpio", "cpio",
	  "find top | cpio -o -H newc --quiet > \"$A\"", "top/victim" },
	{ "iso", om_command_iso_get_type, "application/x-cd-image", "a.iso", "genisoimage",
	  "genisoimage -quiet -R -o \"$A\" .", "top/victim" },
	{ "squashfs", om_command_unsquashfs_get_type, "application/vnd.squashfs", "a.squashfs", "mksquashfs",
	  "mksquashfs . \"$A\" -quiet -no-progress > /dev/null", "top/victim" },
	{ "dpkg", om_command_dpkg_get_type, "application/vnd.debian.binary-package", "a.deb", "dpkg-deb",
	  "mkdir -p pkg/DEBIAN && cp -r top pkg/ && printf 'Package: t\\nVersion: 1\\nArchitecture: all\\n"
	  "Maintainer: t <t@t>\\nDescription: t\\n' > pkg/DEBIAN/control && dpkg-deb -b pkg \"$A\" > /dev/null",
	  "top/victim" },
	{ "lrzip", om_command_lrzip_get_type, "application/x-lrzip", "victim.lrz", "lrzip",
	  "lrzip -q -o \"$A\" top/victim", "victim" },
	{ "gzip", om_command_cfile_get_type, "application/x-gzip", "victim.gz", "gzip",
	  "gzip -c top/victim > \"$A\"", "victim" },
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

INSTANTIATE_TEST_SUITE_P (Backends, PlacementTest, ::testing::ValuesIn (rows),
	[] (const ::testing::TestParamInfo<Row> &info) { return std::string (info.param.id); });

} // namespace
