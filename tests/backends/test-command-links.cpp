/* Adding symbolic links through every command backend that writes, with
 * the real programs, and through the library engine's writer of ar.  A backend whose program stores links keeps them as
 * links; the others never leave one out without a word: the add is
 * refused by the link's name before anything runs, unless links are
 * followed, and then the program stores what the link leads to. */
#include <string>
#include <vector>
#include <unistd.h>
#include "backend-test-support.h"
#include "om-archive-libarchive.h"
#include "om-command-7z.h"
#include "om-command-ar.h"
#include "om-command-arj.h"
#include "om-command-cfile.h"
#include "om-command-lha.h"
#include "om-command-lrzip.h"
#include "om-command-tar.h"
#include "om-command-zip.h"
#include "test-support.h"

namespace {

using om_test::exists;
using om_test::read_file;
using om_test::write_file;

constexpr char kRefusal[] = "” is a symbolic link, which this archive type cannot store.";

struct Row {
	const char  *id;
	GType      (*type) (void);
	const char  *mime_type;
	const char  *archive_name;
	const char  *program;
	bool         stores_links;
	bool         single_file;  /* holds one file: "flink" is added alone */
	bool         flat;         /* holds no folders: "flink" is added alone */
	/* Where a program that follows links stores "d/flink" and "d/zlink/f". */
	const char  *file_link_entry;
	const char  *folder_link_entry;
};

const Row rows[] = {
	{ "tar", om_command_tar_get_type, "application/x-tar", "a.tar", "tar", true, false, false, nullptr, nullptr },
	{ "zip", om_command_zip_get_type, "application/zip", "a.zip", "zip", true, false, false, nullptr, nullptr },
	{ "7z", om_command_7z_get_type, "application/x-7z-compressed", "a.7z", "7z", true, false, false, nullptr, nullptr },
	{ "arj", om_command_arj_get_type, "application/x-arj", "a.arj", "arj", false, false, false, "d/flink", "d/zlink/f" },
	{ "ar", om_command_ar_get_type, "application/x-ar", "a.a", "ar", false, false, true, "flink", nullptr },
	{ "ar_library", om_archive_libarchive_get_type, "application/x-ar", "a.ar", "ar", false, false, true, "flink", nullptr },
	{ "lha", om_command_lha_get_type, "application/x-lha", "a.lzh", "lha", false, false, false, "d/flink", "d/zlink/f" },
	{ "lrzip", om_command_lrzip_get_type, "application/x-lrzip", "flink.lrz", "lrzip", false, true, false, "flink", nullptr },
	{ "gzip", om_command_cfile_get_type, "application/x-gzip", "flink.gz", "gzip", false, true, false, "flink", nullptr },
	{ "xz", om_command_cfile_get_type, "application/x-xz", "flink.xz", "xz", false, true, false, "flink", nullptr },
};

class AddLinksTest : public BackendTest, public ::testing::WithParamInterface<Row> {
protected:
	void SetUp () override
	{
		if (!om_test::program_available (GetParam ().program))
			GTEST_SKIP () << GetParam ().program << " is not installed";
		g_autoptr (OmArchive) probe = new_backend (tmp / "probe", GetParam ().mime_type, GetParam ().type ());
		if (!(om_archive_get_capabilities (probe, GetParam ().mime_type, TRUE) & OM_ARCHIVE_CAN_WRITE))
			GTEST_SKIP () << GetParam ().program << " cannot write here";

		/* d/real/f, d/t.txt, d/zlink -> real, d/flink -> t.txt; dangle leads nowhere. */
		write_file (tmp / "src/d/real/f", "in the folder\n");
		write_file (tmp / "src/d/t.txt", "the file\n");
		ASSERT_EQ (symlink ("real", (tmp / "src/d/zlink").c_str ()), 0);
		ASSERT_EQ (symlink ("d/t.txt", (tmp / "src/flink").c_str ()), 0);
		ASSERT_EQ (symlink ("t.txt", (tmp / "src/d/flink").c_str ()), 0);
		ASSERT_EQ (symlink ("nowhere", (tmp / "src/dangle").c_str ()), 0);
		archive_path = tmp / GetParam ().archive_name;
	}

	/* What the backend adds of the fixture: the link alone for a single
	 * file and where there are no folders. */
	bool link_alone () const
	{
		return GetParam ().single_file || GetParam ().flat;
	}
	std::vector<std::string> added () const
	{
		return link_alone () ? std::vector<std::string> { "flink" } : std::vector<std::string> { "d" };
	}

	GError *add_to_new_archive (const std::vector<std::string> &names, bool follow_links)
	{
		g_autoptr (OmArchive) archive = new_backend (archive_path, GetParam ().mime_type, GetParam ().type ());
		AddOptions options;
		options.follow_links = follow_links;
		return add (archive, names, tmp / "src", options);
	}

	/* The entry's content, extracted by the backend from the archive made. */
	std::string extracted (const std::string &entry)
	{
		g_autoptr (OmArchive) archive = new_backend (archive_path, GetParam ().mime_type, GetParam ().type ());
		g_autoptr (GError) list_error = list (archive);
		EXPECT_EQ (list_error, nullptr) << list_error->message;
		const std::string dest = tmp / "out";
		g_autoptr (GError) error = extract (archive, {}, dest);
		EXPECT_EQ (error, nullptr) << error->message;
		return exists (dest + "/" + entry) ? read_file (dest + "/" + entry) : "(not extracted)";
	}

	std::string archive_path;
};

/* A link that is not followed: stored as a link, or the add is refused by
 * its name and no archive is made. */
TEST_P (AddLinksTest, ALinkIsStoredAsALinkOrRefusedByName)
{
	g_autoptr (GError) error = add_to_new_archive (added (), false);
	if (GetParam ().stores_links) {
		ASSERT_EQ (error, nullptr) << error->message;
		EXPECT_EQ (extracted ("d/real/f"), "in the folder\n") << "the folder beside the link was left out";
		char target[64] = {};
		EXPECT_GT (readlink ((tmp / "out/d/zlink").c_str (), target, sizeof target - 1), 0) << "the link was not stored as a link";
		EXPECT_STREQ (target, "real");
		return;
	}
	ASSERT_NE (error, nullptr) << "the link was left out without a word";
	/* The first link the walk of the folder meets. */
	const std::string message = error->message;
	if (link_alone ()) {
		EXPECT_EQ (message, std::string ("“flink") + kRefusal);
	}
	else {
		EXPECT_TRUE (message == std::string ("“d/zlink") + kRefusal || message == std::string ("“d/flink") + kRefusal) << message;
	}
	EXPECT_FALSE (exists (archive_path)) << "an archive was made";
}

/* A refused add leaves an existing archive byte for byte as it was. */
TEST_P (AddLinksTest, ARefusedAddLeavesTheArchiveAsItWas)
{
	if (GetParam ().stores_links || GetParam ().single_file)
		GTEST_SKIP () << "nothing is refused, or a second file is refused anyway";
	write_file (tmp / "src/kept.txt", "kept\n");
	ASSERT_NO_ERROR (add_to_new_archive ({ "kept.txt" }, false));
	const std::string before = read_file (archive_path);

	g_autoptr (OmArchive) archive = new_backend (archive_path, GetParam ().mime_type, GetParam ().type ());
	ASSERT_NO_ERROR (list (archive));
	g_autoptr (GError) error = add (archive, added (), tmp / "src");
	ASSERT_NE (error, nullptr) << "the link was left out without a word";
	EXPECT_NE (std::string (error->message).find (kRefusal), std::string::npos) << error->message;
	EXPECT_EQ (read_file (archive_path), before);
}

/* Links followed: the program stores what they lead to; a link that leads
 * nowhere cannot be followed and is refused. */
TEST_P (AddLinksTest, FollowedLinksStoreTheirTargets)
{
	if (GetParam ().stores_links)
		GTEST_SKIP () << "the links are stored as links";
	{
		g_autoptr (GError) error = add_to_new_archive ({ "dangle" }, true);
		ASSERT_NE (error, nullptr) << "a link that leads nowhere was left out without a word";
		EXPECT_EQ (std::string (error->message), std::string ("“dangle") + kRefusal);
		EXPECT_FALSE (exists (archive_path));
	}

	ASSERT_NO_ERROR (add_to_new_archive (added (), true));
	EXPECT_EQ (extracted (GetParam ().file_link_entry), "the file\n");
	if (!link_alone ()) {
		EXPECT_EQ (read_file (tmp / ("out/" + std::string (GetParam ().folder_link_entry))), "in the folder\n");
	}
}

INSTANTIATE_TEST_SUITE_P (Backends, AddLinksTest, ::testing::ValuesIn (rows),
	[] (const ::testing::TestParamInfo<Row> &info) { return std::string (info.param.id); });

} // namespace
