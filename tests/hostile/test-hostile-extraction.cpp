/* Crafted archives extracted by every backend that reads them, forced one
 * after the other, in-process and through the program's --extract-to and
 * --extract-here: nothing outside the destination may change, nothing
 * dangerous may appear inside it, and every refusal says why. */
#include <algorithm>
#include <cstring>
#include <iostream>
#include <unistd.h>
#include <gtk/gtk.h>
#include "backend-test-support.h"
#include "hostile-archives.h"
#include "program-launch.h"

using namespace om_hostile;

namespace {

class HostileExtractionTest : public BackendTest {
protected:
	static void
	SetUpTestSuite ()
	{
		initialize_data ();
	}

	void
	SetUp () override
	{
		SKIP_UNLESS_PROGRAM ("python3");
		om_test::write_file (outside () + "/victim.txt", "victim");
	}

	std::string outside () const { return tmp / "outside"; }

	/* A new, empty folder below the test folder. */
	std::string
	fresh_folder (const std::string &name)
	{
		const std::string folder = tmp / name;
		om_test::run_ok ({ "rm", "-rf", folder });
		om_test::make_dirs (folder);
		return folder;
	}

	/* Lists archive with a backend of type and extracts every entry into
	 * destination, overwriting; the error of the step that failed. */
	/* A failure must say why; the messages are shown at the end for a
	 * reader of the log. */
	void
	list_and_extract (const std::string &archive,
			  const Format      &format,
			  GType              type,
			  const std::string &destination,
			  const std::string &what,
			  bool              *failed = nullptr)
	{
		g_autoptr (OmArchive) backend = new_backend (archive, format.mime_type, type);
		g_autoptr (GError) error = list (backend);
		if (error == nullptr)
			error = extract (backend, {}, destination);
		if (failed != nullptr)
			*failed = error != nullptr;
		if (error == nullptr)
			return;
		EXPECT_TRUE (failure_explained (backend, error)) << "a failure says why";
		refusals.push_back (what + ": " + (error->message[0] != '\0' ? error->message : "(the program's output)"));
	}

	void
	TearDown () override
	{
		for (const auto &refusal : refusals)
			std::cout << "  refused: " << refusal << "\n";
	}

	static bool
	can_make (const Format &format)
	{
		return (format.program == nullptr) || om_test::program_available (format.program);
	}

	Strings refusals;
};

TEST_F (HostileExtractionTest, NoBackendWritesOutsideTheDestination)
{
	for (const auto &format : formats ()) {
		if (!can_make (format))
			continue;
		for (const auto &info : kKinds) {
			if (std::find (format.kinds.begin (), format.kinds.end (), info.kind) == format.kinds.end ())
				continue;
			const std::string archive = tmp / (std::string ("archives/") + info.name + format.extension);
			om_test::make_dirs (tmp / "archives");
			make_hostile_archive (format, archive, outside (), { info.kind });

			for (GType type : reading_backends (format.mime_type)) {
				const std::string what = std::string (info.name) + format.extension + " by " + g_type_name (type);
				SCOPED_TRACE (what);
				const std::string destination = fresh_folder ("destination");
				const Strings before = describe_tree (tmp.path (), { "destination" });

				bool failed = false;
				list_and_extract (archive, format, type, destination, what, &failed);

				EXPECT_EQ (describe_tree (tmp.path (), { "destination" }), before) << "nothing changed outside";
				EXPECT_EQ (dangerous_items (destination), Strings {});
				/* An entry is extracted inside, or the failure says why. */
				if (!failed && info.kind == Kind::Absolute) {
					const Strings inside = describe_tree (destination);
					EXPECT_TRUE (std::any_of (inside.begin (), inside.end (), [] (const std::string &item) {
						return item.find ("absolute.txt ") != std::string::npos;
					})) << "the absolute name was left out without a word";
				}
			}
		}
	}
}

/* An earlier extraction left a link where this archive has a plain file,
 * or where it has the file's folder: the link is replaced (or the
 * extraction refused), never followed. */
TEST_F (HostileExtractionTest, ALinkLeftInTheDestinationIsNotWrittenThrough)
{
	struct Planted {
		const char *what;
		const char *link;    /* in the destination */
		bool        to_folder;
	};
	const Planted planted[] = {
		{ "a link to a file outside in the file's place", "top/victim", false },
		{ "a link to the outside folder in the folder's place", "top", true },
	};

	for (const auto &format : formats ()) {
		if (!can_make (format) || !format.folders
		    || ((strcmp (format.extension, ".zip") == 0) && !om_test::program_available ("zip")))
			continue;
		const std::string archive = tmp / (std::string ("plain") + format.extension);
		make_plain_archive (format, archive);

		for (GType type : reading_backends (format.mime_type)) {
			for (const auto &plant : planted) {
				const std::string what = std::string (plant.what) + ", " + format.extension + " by " + g_type_name (type);
				SCOPED_TRACE (what);
				const std::string destination = fresh_folder ("destination");
				om_test::make_dirs (destination + "/top");
				const std::string link = destination + "/" + plant.link;
				rmdir (link.c_str ());
				ASSERT_EQ (symlink ((plant.to_folder ? outside () : outside () + "/victim.txt").c_str (), link.c_str ()), 0);
				const Strings before = describe_tree (outside ());

				bool failed = false;
				list_and_extract (archive, format, type, destination, what, &failed);

				EXPECT_EQ (describe_tree (outside ()), before) << "nothing written through the link";
				EXPECT_EQ (om_test::read_file (outside () + "/victim.txt"), "victim");
				if (!failed) {
					struct stat info;
					EXPECT_TRUE ((lstat ((destination + "/top/victim").c_str (), &info) == 0) && S_ISREG (info.st_mode))
						<< "the archive's file took the link's place";
				}
			}
		}
	}
}

/* The program as a user starts it, once per backend with only that
 * backend registered, on one archive per format holding every kind. */
class HostileProgramTest : public HostileExtractionTest {
protected:
	static void
	SetUpTestSuite ()
	{
		HostileExtractionTest::SetUpTestSuite ();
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
		HostileExtractionTest::SetUp ();
	}

	/* The plain files are there, or the user was told why not. */
	static void
	expect_extracted_or_refused (const om_test::Launch &launch,
				     const std::string     &folder)
	{
		const bool extracted = om_test::exists (folder + "/ok.txt") && om_test::exists (folder + "/ok2.txt");
		EXPECT_TRUE (extracted || (launch.exit_status != 0) || (launch.dialogs_closed > 0))
			<< "exit status " << launch.exit_status << "\n" << launch.err;
	}

};

TEST_F (HostileProgramTest, ExtractToAndExtractHereWriteNothingOutside)
{
	int n = 0;
	for (const auto &format : formats ()) {
		if (!can_make (format))
			continue;
		for (GType type : reading_backends (format.mime_type)) {
			const std::string what = std::string ("hostile") + format.extension + " by " + g_type_name (type);
			SCOPED_TRACE (what);
			const std::string run = "run-" + std::to_string (n++);
			const std::string here = run + "/here";
			const std::string archive = tmp / (here + "/hostile" + format.extension);
			om_test::make_dirs (tmp / here);
			make_hostile_archive (format, archive, outside (), format.kinds);
			om_test::LaunchOptions options { tmp.path (), tmp / "home", { { "OMBRIX_BACKEND", g_type_name (type) } } };

			const std::string destination = run + "/destination";
			om_test::make_dirs (tmp / destination);
			Strings before = describe_tree (tmp.path (), { "home", destination });
			om_test::Launch launch = om_test::run_ombrix ({ "--extract-to", tmp / destination, archive }, options);
			EXPECT_EQ (describe_tree (tmp.path (), { "home", destination }), before) << "--extract-to\n" << launch.err;
			EXPECT_EQ (dangerous_items (tmp / destination), Strings {}) << "--extract-to";
			expect_extracted_or_refused (launch, tmp / destination);

			/* Several items at the top: extract-here makes a folder named after the archive. */
			const std::string made = here + "/hostile";
			before = describe_tree (tmp.path (), { "home", destination, made });
			launch = om_test::run_ombrix ({ "--extract-here", archive }, options);
			EXPECT_EQ (describe_tree (tmp.path (), { "home", destination, made }), before) << "--extract-here\n" << launch.err;
			EXPECT_EQ (dangerous_items (tmp / made), Strings {}) << "--extract-here";
			expect_extracted_or_refused (launch, tmp / made);
		}
	}
}

/* A climbing name is left out, and the user is told which, whichever
 * backend lists the archive. */
TEST_F (HostileProgramTest, ExtractToNamesAClimbingEntryLeftOut)
{
	int n = 0;
	for (const auto &format : formats ()) {
		if (!can_make (format) || std::find (format.kinds.begin (), format.kinds.end (), Kind::DotDot) == format.kinds.end ())
			continue;
		for (GType type : reading_backends (format.mime_type)) {
			const std::string what = std::string ("dot-dot") + format.extension + " by " + g_type_name (type);
			SCOPED_TRACE (what);
			const std::string run = "climb-" + std::to_string (n++);
			const std::string archive = tmp / (run + "/dot-dot" + format.extension);
			om_test::make_dirs (tmp / (run + "/destination"));
			make_hostile_archive (format, archive, outside (), { Kind::DotDot });
			om_test::LaunchOptions options { tmp.path (), tmp / "home", { { "OMBRIX_BACKEND", g_type_name (type) } } };

			const om_test::Launch launch = om_test::run_ombrix ({ "--extract-to", tmp / (run + "/destination"), archive }, options);
			EXPECT_EQ (launch.exit_status, 1) << launch.err;
			EXPECT_NE (launch.err.find ("escape-dotdot.txt”: its name leads out of the destination folder"), std::string::npos) << launch.err;
		}
	}
}

} // namespace
