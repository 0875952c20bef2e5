/* Shared by the tests of the zip and jar backends: the zip backend by
 * default, what the real unzip finds and a sample tree with names zip reads
 * as wildcards. */
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>
#include "om-command-zip.h"
#include "backend-test-support.h"

class ZipBackendTest : public BackendTest {
protected:
	static OmArchive *new_backend (const std::string &path,
				       const char        *mime_type = "application/zip",
				       GType              type = OM_TYPE_COMMAND_ZIP)
	{
		return BackendTest::new_backend (path, mime_type, type);
	}

	/* What the real unzip finds in the archive, sorted. */
	static std::vector<std::string> zip_names (const std::string &path)
	{
		std::istringstream out (om_test::run_ok ({ "unzip", "-Z1", path }));
		std::vector<std::string> names;
		for (std::string line; std::getline (out, line);)
			names.push_back (line);
		std::sort (names.begin (), names.end ());
		return names;
	}

	/* Names with blanks and with the characters zip and unzip read as
	 * wildcards. */
	void make_source_tree ()
	{
		om_test::write_file (tmp / "src/a[1]*.txt", "a[1]*\n");
		om_test::write_file (tmp / "src/a1x.txt", "a1x\n");
		om_test::write_file (tmp / "src/b!^-\\x?.txt", "b\n");
		om_test::write_file (tmp / "src/plain.txt", "plain\n");
		om_test::write_file (tmp / "src/docs/notes with blanks.txt", "notes\n");
		om_test::write_file (tmp / "src/docs/sub/deep.txt", "deep\n");
	}

	void make_sample_zip ()
	{
		make_source_tree ();
		om_test::run_ok ({ "zip", "-q", "-r", tmp / "sample.zip", "." }, tmp / "src");
	}

	static std::vector<std::string> sample_entries ()
	{
		std::vector<std::string> names = {
			"a[1]*.txt", "a1x.txt", "b!^-\\x?.txt", "plain.txt",
			"docs/", "docs/notes with blanks.txt", "docs/sub/", "docs/sub/deep.txt",
		};
		std::sort (names.begin (), names.end ());
		return names;
	}
};
