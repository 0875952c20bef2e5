/* pakdrain on packages made by rpmbuild and on packages written byte by
 * byte: every payload compressor, the padding after the signature, names
 * that a shell would read, and damaged or hostile headers. */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "package-writer.h"
#include "test-support.h"

using om_test::CpioEntry;
using om_test::list_tree;
using om_test::read_file;
using om_test::run_ok;
using om_test::run_program;
using om_test::write_file;

namespace {

const std::vector<CpioEntry> kPayload = {
	{ "./usr", om_test::CPIO_FOLDER, {} },
	{ "./usr/a file.txt", om_test::CPIO_FILE, "hello\n" },
	{ "./usr/we$ird 'name\".txt", om_test::CPIO_FILE, "odd\n" },
	{ "./usr/lnk", om_test::CPIO_LINK, "a file.txt" },
};

const std::vector<std::string> kPayloadTree = {
	"usr/", "usr/a file.txt", "usr/lnk -> a file.txt", "usr/we$ird 'name\".txt",
};

std::string
pakdrain ()
{
	const char *program = g_getenv ("OMBRIX_PAKDRAIN");
	EXPECT_NE (program, nullptr) << "OMBRIX_PAKDRAIN is not set";
	return (program != nullptr) ? program : "pakdrain";
}

class PakdrainTest : public OmTest {
protected:
	/* The payload compressed with the program's own options, as rpmbuild would. */
	std::string compressed_payload (const std::vector<CpioEntry> &entries,
					const std::string            &compressor,
					const std::string            &extension)
	{
		const std::string path = tmp / "payload.cpio";
		write_file (path, om_test::newc_archive (entries));
		if (compressor == "none")
			return read_file (path);
		run_ok ({ compressor, "-kf", path });
		return read_file (path + extension);
	}

	std::string write_package (const std::string &name, const std::string &contents)
	{
		const std::string path = tmp / name;
		write_file (path, contents);
		return path;
	}

	std::vector<std::string> extract (const std::string &package, const std::vector<std::string> &names = {})
	{
		const std::string dest = tmp / "dest";
		om_test::make_dirs (dest);
		std::vector<std::string> argv = { pakdrain (), package, "-idu", "--no-absolute-filenames" };
		argv.insert (argv.end (), names.begin (), names.end ());
		run_ok (argv, dest);
		return list_tree (dest);
	}
};

struct CompressorCase {
	const char *program;
	const char *extension;
};

class PakdrainCompressorTest : public PakdrainTest,
			       public ::testing::WithParamInterface<CompressorCase> {};

/* The decompressor comes from the payload's first bytes, whatever the
 * package's name says. */
TEST_P (PakdrainCompressorTest, ListsAndExtractsThePayload)
{
	if (strcmp (GetParam ().program, "none") != 0)
		SKIP_UNLESS_PROGRAM (GetParam ().program);
	const std::string package = write_package ("pkg.rpm",
		om_test::rpm_package (compressed_payload (kPayload, GetParam ().program, GetParam ().extension)));

	const auto listing = run_program ({ pakdrain (), package, "-it" });
	EXPECT_EQ (listing.exit_status, 0) << listing.err;
	EXPECT_EQ (listing.out, "./usr\n./usr/a file.txt\n./usr/we$ird 'name\".txt\n./usr/lnk\n");

	EXPECT_EQ (extract (package), kPayloadTree);
	EXPECT_EQ (read_file (tmp / "dest/usr/a file.txt"), "hello\n");
}

INSTANTIATE_TEST_SUITE_P (Compressors, PakdrainCompressorTest, ::testing::Values (
	CompressorCase { "gzip", ".gz" },
	CompressorCase { "bzip2", ".bz2" },
	CompressorCase { "xz", ".xz" },
	CompressorCase { "lzma", ".lzma" },
	CompressorCase { "zstd", ".zst" },
	/* A payload stored as it is goes to cpio directly. */
	CompressorCase { "none", "" }),
	[] (const auto &info) { return std::string (info.param.program); });

/* The main header starts at the next multiple of 8 after the signature. */
TEST_F (PakdrainTest, FindsTheMainHeaderAfterAnyPadding)
{
	const std::string payload = compressed_payload (kPayload, "gzip", ".gz");
	for (std::uint32_t data_length : { 0u, 1u, 4u, 7u, 8u, 13u }) {
		const std::string package = write_package ("pkg.rpm", om_test::rpm_package (payload, { 2, data_length }));
		const auto listing = run_program ({ pakdrain (), package, "-it" });
		EXPECT_EQ (listing.exit_status, 0) << "signature data length " << data_length << ": " << listing.err;
		EXPECT_NE (listing.out.find ("./usr/a file.txt"), std::string::npos) << "signature data length " << data_length;
	}
}

/* Member names given after the package reach cpio as they are. */
TEST_F (PakdrainTest, PassesPathsAndNamesWithoutAShell)
{
	const std::string package = write_package ("my $HOME 'pkg\" `x`.rpm",
		om_test::rpm_package (compressed_payload (kPayload, "gzip", ".gz")));

	EXPECT_EQ (extract (package, { "./usr/we$ird 'name\".txt" }),
		   (std::vector<std::string> { "usr/", "usr/we$ird 'name\".txt" }));
	EXPECT_FALSE (om_test::exists (tmp / "x"));
}

TEST_F (PakdrainTest, DoesNothingWithoutCpioArguments)
{
	const std::string package = write_package ("pkg.rpm", om_test::rpm_package (compressed_payload (kPayload, "gzip", ".gz")));
	for (const std::vector<std::string> &argv : { std::vector<std::string> { pakdrain () },
						      std::vector<std::string> { pakdrain (), package } })
	{
		const auto result = run_program (argv, tmp.path ());
		EXPECT_EQ (result.exit_status, 0) << result.err;
		EXPECT_EQ (result.out, "");
	}
}

/* The payload is not taken to escape: cpio is told to keep every name
 * inside the current folder, and pakdrain passes that on. */
TEST_F (PakdrainTest, HostilePayloadNamesStayInsideWithNoAbsoluteFilenames)
{
	const std::string package = write_package ("pkg.rpm", om_test::rpm_package (compressed_payload ({
		{ "../escape.txt", om_test::CPIO_FILE, "bad\n" },
		{ tmp / "absolute.txt", om_test::CPIO_FILE, "bad\n" },
		{ "./ok.txt", om_test::CPIO_FILE, "ok\n" },
	}, "gzip", ".gz")));

	const auto tree = extract (package);
	EXPECT_FALSE (om_test::exists (tmp / "escape.txt"));
	EXPECT_FALSE (om_test::exists (tmp / "absolute.txt"));
	EXPECT_NE (std::find (tree.begin (), tree.end (), "ok.txt"), tree.end ());
}

struct MalformedCase {
	const char  *name;
	std::string  contents;
	const char  *message;  /* in the error output */
};

std::string
truncated (std::string package, size_t size)
{
	package.resize (size);
	return package;
}

/* The default layout: the signature header at 96, the main one at 136. */
constexpr size_t kSignatureCounts = 104;
constexpr size_t kMainCounts = 144;

/* The package with other counts written at offset, its sections unchanged. */
std::string
with_counts (std::string package, size_t offset, std::uint32_t index_entries, std::uint32_t data_length)
{
	std::string counts;
	om_test::append_be32 (counts, index_entries);
	om_test::append_be32 (counts, data_length);
	return package.replace (offset, counts.size (), counts);
}

std::vector<MalformedCase>
malformed_cases (const std::string &payload)
{
	const std::string good = om_test::rpm_package (payload);
	return {
		{ "empty file", "", "not an rpm package" },
		{ "shorter than the lead", truncated (good, 90), "not an rpm package" },
		{ "nothing after the lead", truncated (good, 104), "signature header is truncated" },
		{ "not a package", std::string (4096, 'x'), "not an rpm package" },
		{ "signature without magic", truncated (good, 96) + std::string (600, '\0'), "signature header is damaged" },
		{ "huge signature entry count", with_counts (good, kSignatureCounts, 0xFFFFFFFF, 4), "impossible sizes" },
		{ "huge signature data length", with_counts (good, kSignatureCounts, 1, 0xFFFFFFF0), "impossible sizes" },
		{ "signature larger than the file", with_counts (good, kSignatureCounts, 0xFFFF, 0x0FFFFFFF),
		  "package header is missing" },
		{ "main header cut short", truncated (good, kMainCounts + 2), "package header is truncated" },
		{ "huge main header counts", with_counts (good, kMainCounts, 0x10000, 0), "impossible sizes" },
		{ "main header larger than the file", with_counts (good, kMainCounts, 0xFFFF, 0x0FFFFFFF), "payload is missing" },
		{ "no payload", om_test::rpm_package (""), "payload is missing" },
		{ "unknown compressor", om_test::rpm_package (std::string (64, 'Z')), "" },
		{ "truncated payload", truncated (good, good.size () - 20), "" },
	};
}

/* Each ends with a message and a failure, and cpio writes nothing. */
TEST_F (PakdrainTest, RejectsMalformedPackages)
{
	for (const auto &malformed : malformed_cases (compressed_payload (kPayload, "gzip", ".gz"))) {
		SCOPED_TRACE (malformed.name);
		const std::string package = write_package ("bad.rpm", malformed.contents);
		const std::string dest = tmp / "dest";
		om_test::make_dirs (dest);

		const auto result = run_program ({ pakdrain (), package, "-idu", "--no-absolute-filenames" }, dest);
		EXPECT_NE (result.exit_status, 0);
		EXPECT_NE (result.err, "");
		EXPECT_NE (result.err.find (malformed.message), std::string::npos) << result.err;
		if (*malformed.message != '\0') {
			EXPECT_EQ (list_tree (dest), std::vector<std::string> {});
		}
		run_ok ({ "rm", "-rf", dest });
	}
}

TEST_F (PakdrainTest, ReportsAMissingPackage)
{
	const auto result = run_program ({ pakdrain (), tmp / "missing.rpm", "-it" });
	EXPECT_EQ (result.exit_status, 1);
	EXPECT_NE (result.err.find ("missing.rpm"), std::string::npos) << result.err;
}

/* Packages as rpmbuild makes them, with its signature and header tags. */
TEST_F (PakdrainTest, ReadsPackagesMadeByRpmbuild)
{
	SKIP_UNLESS_PROGRAM ("rpmbuild");
	write_file (tmp / "t.spec",
		    "Name: t\nVersion: 1.0\nRelease: 1\nSummary: test\nLicense: MIT\nBuildArch: noarch\n"
		    "%description\ntest\n"
		    "%install\nmkdir -p %{buildroot}/usr/share/t/sub\n"
		    "echo hello > '%{buildroot}/usr/share/t/sub/a file.txt'\n"
		    "ln -s 'sub/a file.txt' %{buildroot}/usr/share/t/lnk\n"
		    "%files\n/usr/share/t\n");
	for (const char *payload : { "w9.gzdio", "w6.xzdio", "w19.zstdio", "w.ufdio" }) {
		SCOPED_TRACE (payload);
		const std::string top = tmp / (std::string ("top-") + payload);
		run_ok ({ "rpmbuild", "-bb", "--quiet", "--define", "_topdir " + top,
			  "--define", std::string ("_binary_payload ") + payload,
			  "--define", "_build_id_links none", tmp / "t.spec" });
		const std::string package = top + "/RPMS/noarch/t-1.0-1.noarch.rpm";

		const auto listing = run_program ({ pakdrain (), package, "-it" });
		EXPECT_EQ (listing.exit_status, 0) << listing.err;
		EXPECT_EQ (listing.out, "./usr/share/t\n./usr/share/t/lnk\n./usr/share/t/sub\n./usr/share/t/sub/a file.txt\n");

		EXPECT_EQ (extract (package), (std::vector<std::string> {
			"usr/", "usr/share/", "usr/share/t/", "usr/share/t/lnk -> sub/a file.txt",
			"usr/share/t/sub/", "usr/share/t/sub/a file.txt" }));
		run_ok ({ "rm", "-rf", tmp / "dest" });
	}
}

} // namespace
