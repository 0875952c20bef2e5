/* Every command backend that writes, with names a program could read as
 * something else: blanks at both ends, quotes, switches, patterns, line
 * breaks, bytes that are not UTF-8, long components.  Each name goes
 * through adding, extracting, renaming and deleting beside a companion
 * that a pattern or a switch would catch, and must come out as it went in
 * — or be refused before anything changed, where the row says the program
 * cannot take it literally.  Never may a wrong result be reported as a
 * success. */
#include <gmock/gmock.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>
#include "backend-test-support.h"
#include "om-command-7z.h"
#include "om-command-ar.h"
#include "om-command-arj.h"
#include "om-command-jar.h"
#include "om-command-tar.h"
#include "om-command-zip.h"
#include "test-support.h"

namespace {

using om_test::exists;
using om_test::read_file;
using om_test::write_file;

struct NameCase {
	const char  *id;
	std::string  name;       /* stored path */
	std::string  companion;  /* what a pattern or a switch made of name would also reach */
};

const std::vector<NameCase> &
name_cases ()
{
	static const std::vector<NameCase> cases = {
		{ "blanks", " both ends ", "both ends" },
		{ "quotes", "it's \"quoted\"", "its quoted" },
		{ "switch", "-d", "keep" },
		{ "long-switch", "--help", "help" },
		{ "standard-input", "-", "stdin" },
		{ "list-file", "@names", "names" },
		{ "star", "a*", "ab" },
		{ "question", "what?", "whatX" },
		{ "bracket", "[b]", "b" },
		{ "backslash", "back\\slash", "backslash" },
		{ "escape", "a\\\\b", "a\\b" },
		{ "newline", "new\nline", "new" },
		{ "latin1", "caf\xe9", "cafe" },
		{ "long", std::string (255, 'n'), "n" },
		{ "nested-bracket", "p/[b]", "p/b" },
		/* Longer than some programs' buffers for a whole path. */
		{ "long-path", std::string (255, 'p') + "/" + std::string (255, 'q'), std::string (255, 'p') + "/q" },
	};
	return cases;
}

struct Row {
	const char  *id;
	GType      (*type) (void);
	const char  *mime_type;
	const char  *extension;
	const char  *program;
	bool         flat;      /* stores the last component of a name only */
	const char  *refused;   /* ids of the cases the program cannot take literally, blank-separated */
	/* Ids of the cases this backend still gets wrong, skipped with a note
	 * until it is mended: remove each as soon as it passes. */
	const char  *known_faults = "";
};

const Row rows[] = {
	{ "tar", om_command_tar_get_type, "application/x-tar", ".tar", "tar", false, "" },
	{ "zip", om_command_zip_get_type, "application/zip", ".zip", "zip", false, "newline" },
	{ "jar", om_command_jar_get_type, "application/x-java-archive", ".jar", "zip", false, "newline" },
	{ "7z", om_command_7z_get_type, "application/x-7z-compressed", ".7z", "7z", false, "newline" },
	{ "arj", om_command_arj_get_type, "application/x-arj", ".arj", "arj", false, "star question bracket backslash escape newline nested-bracket" },
	{ "ar", om_command_ar_get_type, "application/x-ar", ".a", "ar", true, "newline" },
};

struct Param {
	const Row      *row;
	const NameCase *name_case;
};

std::vector<Param>
params ()
{
	std::vector<Param> result;
	for (const Row &row : rows) {
		for (const NameCase &name_case : name_cases ()) {
			if (row.flat && name_case.name.find ('/') != std::string::npos)
				continue;
			result.push_back ({ &row, &name_case });
		}
	}
	return result;
}

bool
listed_in (const char *ids, const NameCase &name_case)
{
	g_auto (GStrv) words = g_strsplit (ids, " ", -1);
	for (char **word = words; *word != nullptr; word++)
		if (name_case.id == std::string (*word))
			return true;
	return false;
}

std::string
last_component (const std::string &path)
{
	const auto slash = path.rfind ('/');
	return (slash == std::string::npos) ? path : path.substr (slash + 1);
}

std::string
folder_of (const std::string &path)
{
	const auto slash = path.rfind ('/');
	return (slash == std::string::npos) ? "/" : "/" + path.substr (0, slash + 1);
}

std::string
content_of (const std::string &name)
{
	return "the bytes of <" + name + ">\n";
}

class NamesTest : public BackendTest, public ::testing::WithParamInterface<Param> {
protected:
	void SetUp () override
	{
		if (!om_test::program_available (row ().program))
			GTEST_SKIP () << row ().program << " is not installed";
		if (listed_in (row ().known_faults, name_case ()))
			GTEST_SKIP () << "known fault of the " << row ().id << " backend, not mended yet";
		for (const std::string &name : { name_case ().name, name_case ().companion }) {
			/* Not through a temporary file beside it: its name would be
			 * longer than a component may be. */
			const std::string path = tmp / ("src/" + name);
			om_test::make_dirs (path.substr (0, path.rfind ('/')));
			FILE *file = fopen (path.c_str (), "w");
			ASSERT_NE (file, nullptr) << g_strerror (errno);
			fputs (content_of (name).c_str (), file);
			fclose (file);
		}
		archive_path = tmp / (std::string ("names") + row ().extension);
	}

	const Row &row () const { return *GetParam ().row; }
	const NameCase &name_case () const { return *GetParam ().name_case; }

	OmArchive *open_archive ()
	{
		g_autoptr (GFile) file = g_file_new_for_path (archive_path.c_str ());
		return OM_ARCHIVE (g_object_new (row ().type (), "file", file, "mime-type", row ().mime_type, nullptr));
	}

	/* What an entry extracts to, alone, in a new folder. */
	std::string extracted (OmArchive *archive, const std::string &name, const std::string &folder)
	{
		const std::string dest = tmp / folder;
		g_autoptr (GError) error = extract (archive, { name }, dest);
		EXPECT_EQ (error, nullptr) << "extracting: " << (error != nullptr ? error->message : "");
		const std::string path = dest + "/" + name;
		return exists (path) ? read_file (path) : "<nothing>";
	}

	GError *rename_to (OmArchive *archive, const std::string &path, const std::string &new_name)
	{
		GList single = { (gpointer) path.c_str (), nullptr, nullptr };
		om_test::AsyncWaiter waiter;
		om_archive_rename (archive, &single, last_component (path).c_str (), new_name.c_str (),
				   folder_of (path).c_str (), FALSE, FALSE, nullptr,
				   nullptr, om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	/* The stored paths of the files, read again from the archive. */
	std::vector<std::string> listed_files ()
	{
		g_autoptr (OmArchive) archive = open_archive ();
		g_autoptr (GError) error = list (archive);
		EXPECT_EQ (error, nullptr) << (error != nullptr ? error->message : "");
		std::vector<std::string> files;
		for (const std::string &path : entries (archive))
			if (!path.ends_with ('/'))
				files.push_back (path);
		return files;
	}

	std::string archive_path;
};

std::vector<std::string>
sorted (std::vector<std::string> names)
{
	std::sort (names.begin (), names.end ());
	return names;
}

TEST_P (NamesTest, NameComesOutAsItWentIn)
{
	const std::string &name = name_case ().name;
	const std::string &companion = name_case ().companion;
	const std::string stored = row ().flat ? last_component (name) : name;
	const std::string stored_companion = row ().flat ? last_component (companion) : companion;

	g_autoptr (OmArchive) archive = open_archive ();
	g_autoptr (GError) add_error = add (archive, { companion, name }, tmp / "src");

	/* Whatever happens, the files added stay on the disk. */
	EXPECT_EQ (read_file (tmp / ("src/" + name)), content_of (name));
	EXPECT_EQ (read_file (tmp / ("src/" + companion)), content_of (companion));

	if (listed_in (row ().refused, name_case ())) {
		ASSERT_NE (add_error, nullptr) << "a name the program would not take literally was added";
		EXPECT_FALSE (exists (archive_path)) << "the refusal came after something ran";
		return;
	}
	ASSERT_EQ (add_error, nullptr) << add_error->message;
	ASSERT_EQ (listed_files (), sorted ({ stored, stored_companion }));

	ASSERT_EQ (list (archive), nullptr);
	EXPECT_EQ (extracted (archive, stored, "out"), content_of (name));
	EXPECT_EQ (om_test::list_tree (tmp / "out").size (), (size_t) std::count (stored.begin (), stored.end (), '/') + 1)
		<< "extracting the name alone extracted more";

	/* Renamed away and back: the name is extracted, deleted and added
	 * by the rename's own steps. */
	const std::string renamed = folder_of (stored).substr (1) + "renamed";
	ASSERT_EQ (list (archive), nullptr);
	{
		g_autoptr (GError) error = rename_to (archive, stored, "renamed");
		ASSERT_EQ (error, nullptr) << error->message;
	}
	ASSERT_EQ (listed_files (), sorted ({ renamed, stored_companion }));
	ASSERT_EQ (list (archive), nullptr);
	{
		g_autoptr (GError) error = rename_to (archive, renamed, last_component (stored));
		ASSERT_EQ (error, nullptr) << error->message;
	}
	ASSERT_EQ (listed_files (), sorted ({ stored, stored_companion }));

	ASSERT_EQ (list (archive), nullptr);
	ASSERT_NO_ERROR (remove_entries (archive, { stored }));
	EXPECT_EQ (listed_files (), std::vector<std::string> { stored_companion }) << "deleting the name deleted more, or less";
	ASSERT_EQ (list (archive), nullptr);
	EXPECT_EQ (extracted (archive, stored_companion, "companion"), content_of (companion));
}

INSTANTIATE_TEST_SUITE_P (Backends, NamesTest, ::testing::ValuesIn (params ()),
	[] (const ::testing::TestParamInfo<Param> &info) {
		std::string id = std::string (info.param.row->id) + "_" + info.param.name_case->id;
		std::replace (id.begin (), id.end (), '-', '_');
		return id;
	});

} // namespace
