/* The listing parsers of the command backends, reached as the runner
 * reaches them: through the line callbacks that a backend's list slot
 * sets.  Whatever line a program prints, no parser may crash, and a name
 * comes out with every character it had: blanks at both ends, " -> " in a
 * plain file's name, bytes that are not UTF-8, very long names. */
#include <string>
#include <vector>
#include "backend-test-support.h"
#include "om-command-ace.h"
#include "om-command-alz.h"
#include "om-command-ar.h"
#include "om-command-arj.h"
#include "om-command-cpio.h"
#include "om-command-dpkg.h"
#include "om-command-iso.h"
#include "om-command-lha.h"
#include "om-command-lrzip.h"
#include "om-command-rpm.h"
#include "om-command-unsquashfs.h"
#include "om-command-unstuff.h"
#include "om-command-zoo.h"
#include "om-process.h"
#include "test-support.h"

namespace {

/* "@" in a line stands for the name. */
struct Row {
	const char                *id;
	GType                    (*type) (void);
	const char                *mime_type;
	std::vector<std::string>   prelude;  /* what the program prints before its entries */
	std::string                line;     /* one entry, "" for a parser of no names */
	std::vector<std::string>   after;    /* what follows the entry */
	bool                       leading_blanks = true;  /* the format can show them */
};

const std::vector<Row> &
rows ()
{
	static const std::vector<Row> table = {
		{ "lha", om_command_lha_get_type, "application/x-lha", {},
		  "-rw-r--r--                   2 100.0% Sep 13  2020 @", {} },
		/* The name follows columns of varying width. */
		{ "zoo", om_command_zoo_get_type, "application/x-zoo", {},
		  "     1234  45%      679  12 Jan 04 12:34:56+1   @", {}, false },
		{ "arj", om_command_arj_get_type, "application/x-arj",
		  { "------------ ---------- ---------- ----- ----------------- -------------- -----" },
		  "001) @", { " 11 UNIX              6          6 1.000 26-12-20 21:01:13 -rw-r--r-- ---   0  ",
			      "------------ ---------- ---------- -----" } },
		{ "ar", om_command_ar_get_type, "application/x-ar", {},
		  "rw-r--r-- 0/0      5 Jan  1 00:00 2024 @", {} },
		{ "ace", om_command_ace_get_type, "application/x-ace",
		  { "UNACE v1.2    public version", "Date    |Time |Packed     |Size     |Ratio|File" },
		  "17.09.02|00:32|      25684|    63472|  40%| @", {} },
		{ "alz", om_command_alz_get_type, "application/x-alz",
		  { "-------------------------------------------------------" },
		  "04/15/09 15:37:02  ......A       1234        567 @", { "-------------------------------------------------------" } },
		{ "cpio", om_command_cpio_get_type, "application/x-cpio", {},
		  "-rw-r--r--   1 root     root            3 Dec 20 21:01 @", {} },
		{ "rpm", om_command_rpm_get_type, "application/x-rpm", {},
		  "-rw-r--r--   1 root     root            3 Dec 20  2024 @", {} },
		{ "dpkg", om_command_dpkg_get_type, "application/vnd.debian.binary-package", {},
		  "-rw-r--r-- root/root         4 2024-01-02 03:04 ./@", {} },
		{ "iso", om_command_iso_get_type, "application/x-cd-image", { "Directory listing of /" },
		  "-rw-r--r--   1    0    0               3 Dec 20 2026 [     25 00]  @ ", {} },
		{ "unsquashfs", om_command_unsquashfs_get_type, "application/vnd.squashfs", {},
		  "-rw-r--r-- root/root                 5 2024-01-02 03:04 squashfs-root/@", {} },
		{ "unstuff", om_command_unstuff_get_type, "application/x-stuffit", {}, "", {} },
		{ "lrzip", om_command_lrzip_get_type, "application/x-lrzip", {}, "", {} },
	};
	return table;
}

std::string
with_name (const std::string &line, const std::string &name)
{
	std::string result = line;
	const auto at = result.find ('@');
	if (at != std::string::npos)
		result.replace (at, 1, name);
	return result;
}

class ParserTest : public BackendTest, public ::testing::WithParamInterface<Row> {
protected:
	void SetUp () override
	{
		om_test::write_file (tmp / "archive", "");
		archive = new_backend (tmp / "archive", GetParam ().mime_type, GetParam ().type ());
		process = OM_COMMAND (archive)->process;
		om_process_clear (process);
		ASSERT_TRUE (OM_COMMAND_GET_CLASS (archive)->list (OM_COMMAND (archive)));
	}

	void TearDown () override
	{
		g_clear_object (&archive);
	}

	/* Hands the line to both line callbacks, as a program's output would. */
	void feed (const std::string &line)
	{
		for (OmChannelData *channel : { &process->out, &process->err }) {
			if (channel->line_func == nullptr)
				continue;
			std::string copy = line;
			channel->line_func (copy.data (), channel->line_data);
		}
	}

	void feed_entry (const std::string &name)
	{
		for (const std::string &line : GetParam ().prelude)
			feed (line);
		feed (with_name (GetParam ().line, name));
		for (const std::string &line : GetParam ().after)
			feed (line);
	}

	OmArchive *archive = nullptr;
	OmProcess *process = nullptr;
};

/* Lines no program should print, and the entry's line cut at every blank:
 * no crash, no entry without a name. */
TEST_P (ParserTest, SurvivesAnyLine)
{
	std::vector<std::string> lines = {
		"", " ", "      ", "\t", std::string (100000, 'x'), std::string (5000, ' '), "\xff\xfe\x80\xc3",
		" -> ", "->", "|||||||", "[", "]", "001) ", "01/02/03", "--------", "fileEvent - ",
		"fileEvent - , fork = data", "progressEvent - 99999999999999999999999", "Directory listing of ",
		"Decompressed file size:", "  Decompressed file size:   12", "UNACE", "-", "d", "l",
	};
	const std::string line = with_name (GetParam ().line, "name");
	for (size_t blank = line.find (' '); blank != std::string::npos; blank = line.find (' ', blank + 1))
		lines.push_back (line.substr (0, blank + 1));
	for (const std::string &prelude : GetParam ().prelude)
		lines.push_back (prelude);

	for (int round = 0; round < 2; round++) {
		for (const std::string &text : lines) {
			feed (text);
			/* Inside the listing, too. */
			for (const std::string &prelude : GetParam ().prelude)
				feed (prelude);
			feed (text);
		}
	}
	for (guint i = 0; i < archive->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
		EXPECT_NE (fdata->name, nullptr);
		EXPECT_NE (fdata->original_path, nullptr);
	}
}

TEST_P (ParserTest, KeepsEveryCharacterOfTheName)
{
	if (GetParam ().line.empty ())
		GTEST_SKIP () << "the listing shows no names";

	std::vector<std::string> names = {
		"plain", "with blanks inside", "trailing blank ", "a -> b", "caf\xe9", "new\x01", std::string (4000, 'n'),
		"-", "x|y", "tab\there", "two  blanks",
	};
	if (GetParam ().leading_blanks) {
		names.push_back (" leading blank");
		names.push_back ("  both ends  ");
	}
	for (const std::string &name : names) {
		SCOPED_TRACE (name);
		g_ptr_array_set_size (archive->files, 0);
		g_hash_table_remove_all (archive->files_hash);
		feed_entry (name);
		ASSERT_EQ (archive->files->len, 1u) << "the entry was not listed";
		auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, 0));
		const std::string path = fdata->original_path;
		EXPECT_TRUE (path == name || path.ends_with ("/" + name)) << "listed as <" << path << ">";
	}
}

INSTANTIATE_TEST_SUITE_P (Backends, ParserTest, ::testing::ValuesIn (rows ()),
	[] (const ::testing::TestParamInfo<Row> &info) { return std::string (info.param.id); });

} // namespace
