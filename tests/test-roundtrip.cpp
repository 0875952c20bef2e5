/* Every type that the registry offers for writing goes round: written by the
 * engine the registry picks and by every engine that writes it, opened again
 * as a user opens it, added to, listed, extracted and compared with what was
 * put in. */

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "glib-utils.h"
#include "om-archive.h"
#include "om-archive-libarchive.h"
#include "om-init.h"
#include "test-support.h"

namespace {

// One parameter set for the tests below. round_trips () builds the list from the registry, gtest
// hands out one per test through GetParam (), and engine decides whether the archive comes from
// om_archive_create () or from g_object_new () with that type. When many_files is false the
// archive gets one.txt alone and no later addition.
struct RoundTrip {
	std::string mime_type;
	std::string extension;
	GType       engine;       /* 0: the one the registry picks */
	bool        many_files;
	std::string name;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of RoundTrip;
// otherwise gtest falls back to its generic printing of the struct.
void
PrintTo (const RoundTrip &c, std::ostream *out)
{
	*out << c.name;
}

// Builds the gtest name of a case, where only letters, digits and underscores are allowed:
// "application/x-ar" with "registry" gives "x_ar_registry". Without a slash, find () returns npos,
// npos + 1 wraps to 0 and the whole type is kept.
std::string
test_name (const std::string &mime_type,
	   const char        *engine)
{
	std::string name = mime_type.substr (mime_type.find ('/') + 1) + "_" + engine;
	std::replace_if (name.begin (), name.end (), [] (char c) { return !g_ascii_isalnum (c); }, '_');
	return name;
}

// types holds indexes into mime_type_desc and ends with -1. Each new type gives one case with
// engine 0, then one more for each registered engine that can write it.
void
append_cases (std::vector<RoundTrip> &cases,
	      const int              *types,
	      bool                    many_files)
{
	for (int i = 0; types[i] != -1; i++) {
		const OmMimeTypeDescription &desc = mime_type_desc[types[i]];
		// A type already present is skipped, since repeating it would repeat its test names, which
		// gtest rejects. The first list wins: a type in both lists keeps many_files true.
		const auto seen = std::find_if (cases.begin (), cases.end (), [&desc] (const RoundTrip &c) {
			return c.mime_type == desc.mime_type;
		});
		if (seen != cases.end ())
			continue;
		cases.push_back ({ desc.mime_type, desc.default_ext, 0, many_files, test_name (desc.mime_type, "registry") });
		for (guint j = 0; j < Registered_Archives->len; j++) {
			auto reg = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, j));
			if ((om_registered_archive_get_capabilities (reg, desc.mime_type) & OM_ARCHIVE_CAN_WRITE) == 0)
				continue;
			cases.push_back ({ desc.mime_type, desc.default_ext, reg->type, many_files,
					   test_name (desc.mime_type, g_type_name (reg->type)) });
		}
	}
}

// gtest calls this while registering the parameterised tests, before any fixture exists, so the
// registry has to be set up here.
std::vector<RoundTrip>
round_trips ()
{
	om_test::initialize_registry_once ();
	std::vector<RoundTrip> cases;
	append_cases (cases, save_type, true);
	append_cases (cases, single_file_save_type, false);
	return cases;
}

// The helpers turn asynchronous archive operations into blocking ones: each starts the operation
// with a waiter on its own stack and waits before returning. Those that return a GError give NULL
// on success, and the caller owns the error otherwise.
class RoundTripTest : public OmTest, public ::testing::WithParamInterface<RoundTrip> {
protected:
	static GError *
	finish (OmArchive *archive, om_test::AsyncWaiter &waiter)
	{
		// A null result means the wait ended without the callback. It becomes an error, so that it
		// can't pass for success.
		GAsyncResult *result = waiter.wait ();
		if (result == nullptr)
			return g_error_new_literal (G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the operation did not complete");
		GError *error = nullptr;
		om_archive_operation_finish (archive, result, &error);
		return error;
	}

	static GError *
	remove (OmArchive *archive, const std::vector<std::string> &names)
	{
		GList *files = nullptr;
		for (const auto &name : names)
			files = g_list_append (files, g_strdup (name.c_str ()));
		om_test::AsyncWaiter waiter;
		om_archive_remove (archive, files, OM_COMPRESSION_NORMAL, nullptr, om_test::AsyncWaiter::callback, &waiter);
		_g_string_list_free (files);
		return finish (archive, waiter);
	}

	// Names are relative to the src folder, which is also the base folder of the addition, so
	// "src/sub dir/two.txt" comes back from the archive as "sub dir/two.txt". A folder name brings
	// in its content.
	GError *
	add (OmArchive *archive, const std::vector<std::string> &names)
	{
		g_autoptr (GFile) base = tmp.file ("src");
		GList *files = nullptr;
		for (const auto &name : names)
			files = g_list_append (files, tmp.file ("src/" + name));
		om_test::AsyncWaiter waiter;
		om_archive_add_files (archive, files, base, "/", FALSE, FALSE, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0,
				      nullptr, om_test::AsyncWaiter::callback, &waiter);
		_g_object_list_unref (files);
		return finish (archive, waiter);
	}

	// error must not be NULL, because the timeout branch writes through it directly. The caller
	// owns the returned archive.
	OmArchive *
	open (GFile *file, GError **error)
	{
		om_test::AsyncWaiter waiter;
		om_archive_open (file, nullptr, om_test::AsyncWaiter::callback, &waiter);
		GAsyncResult *result = waiter.wait ();
		if (result == nullptr) {
			*error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "opening did not complete");
			return nullptr;
		}
		return om_archive_open_finish (file, result, error);
	}

	static GError *
	list (OmArchive *archive)
	{
		om_test::AsyncWaiter waiter;
		om_archive_list (archive, nullptr, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	static GError *
	extract (OmArchive *archive, GFile *destination)
	{
		om_test::AsyncWaiter waiter;
		om_archive_extract (archive, nullptr, destination, nullptr, FALSE, TRUE, FALSE, nullptr, nullptr,
				    om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	/* The regular files of a folder with their content. */
	static std::vector<std::string>
	files_with_content (const std::string &folder)
	{
		// Entries ending in "/" are folders and are left out, so a missing or extra empty folder
		// goes unnoticed. The result is sorted, and callers must sort what they expect in the same
		// way.
		std::vector<std::string> found;
		for (const auto &name : om_test::list_tree (folder))
			if (!name.ends_with ('/'))
				found.push_back (name + ": " + om_test::read_file (folder + "/" + name));
		std::sort (found.begin (), found.end ());
		return found;
	}
};

// ASSERT_EQ returns from the enclosing function, so this works only in functions returning void.
// The message is evaluated only on failure, when the error is not NULL. The do/while makes it a
// single statement, usable in an if/else without braces.
#define ASSERT_OK(expr) \
	do { \
		g_autoptr (GError) assert_error_ = (expr); \
		ASSERT_EQ (assert_error_, nullptr) << assert_error_->message; \
	} while (0)

} // namespace

TEST_P (RoundTripTest, CreatedReopenedAddedToListedAndExtracted)
{
	const RoundTrip &c = GetParam ();
	om_test::write_file (tmp / "src/one.txt", "the first file\n");
	om_test::write_file (tmp / "src/sub dir/two.txt", std::string (2000, '2') + "\n");
	om_test::write_file (tmp / "src/three.txt", "added later\n");
	/* A format that keeps no folders (ar) is given the second file itself. */
	const bool flat = c.mime_type == "application/x-ar";
	const std::string second = flat ? "two.txt" : "sub dir/two.txt";
	if (flat)
		om_test::write_file (tmp / "src/two.txt", std::string (2000, '2') + "\n");
	/* A single compressed file takes its name from the archive's. */
	const std::string archive_path = tmp / ((c.many_files ? "archive" : "one.txt") + c.extension);
	g_autoptr (GFile) file = g_file_new_for_path (archive_path.c_str ());

	{
		// The inner scope drops this reference before the file is opened again, so what follows
		// works on a new object that reads the archive from disk.
		g_autoptr (OmArchive) created = (c.engine != 0)
			? OM_ARCHIVE (g_object_new (c.engine, "file", file, "mime-type", c.mime_type.c_str (), nullptr))
			: om_archive_create (file, c.mime_type.c_str ());
		ASSERT_NE (created, nullptr);
		ASSERT_FALSE (created->read_only);
		if (c.many_files)
			ASSERT_OK (add (created, { "one.txt", flat ? second : "sub dir" }));
		else
			ASSERT_OK (add (created, { "one.txt" }));
	}
	ASSERT_TRUE (om_test::exists (archive_path));

	g_autoptr (GError) error = nullptr;
	// No engine is given here, so the one that opens the file may differ from the one that wrote
	// it.
	g_autoptr (OmArchive) archive = open (file, &error);
	ASSERT_NE (archive, nullptr) << "opened again: " << error->message;
	ASSERT_OK (list (archive));

	std::vector<std::string> expected = { "one.txt: the first file\n" };
	if (c.many_files) {
		ASSERT_FALSE (archive->read_only) << om_archive_get_mime_type (archive);
		ASSERT_OK (add (archive, { "three.txt" }));
		ASSERT_OK (list (archive));
		expected = { "one.txt: the first file\n", second + ": " + std::string (2000, '2') + "\n",
			     "three.txt: added later\n" };
		// Needed because the order above is not the sorted one: with a flat format "three.txt"
		// sorts before "two.txt".
		std::sort (expected.begin (), expected.end ());
	}

	const std::string out = tmp / "out";
	om_test::make_dirs (out);
	g_autoptr (GFile) destination = g_file_new_for_path (out.c_str ());
	ASSERT_OK (extract (archive, destination));
	EXPECT_EQ (files_with_content (out), expected);
}

INSTANTIATE_TEST_SUITE_P (WritableTypes, RoundTripTest, ::testing::ValuesIn (round_trips ()),
			  [] (const auto &info) { return info.param.name; });

/* The zip family with names that readers of zip take otherwise: bytes that
 * are not UTF-8, backslashes inside a name and at its end. */

namespace {

constexpr const char *zip_family_extensions[] = {
	".zip", ".cbz", ".whl", ".epub", ".apk", ".xpi", ".nupkg", ".vsix", ".aab", ".jar",
};

// Selects by exact extension, leading dot included, and keeps both the registry case and the
// engine cases of each type.
std::vector<RoundTrip>
zip_family_round_trips ()
{
	std::vector<RoundTrip> cases;
	for (const auto &c : round_trips ())
		if (std::find (std::begin (zip_family_extensions), std::end (zip_family_extensions), c.extension) != std::end (zip_family_extensions))
			cases.push_back (c);
	return cases;
}

// A suite of its own, because an instantiation applies to every TEST_P of its suite: sharing
// RoundTripTest would run both tests with both lists.
class ZipFamilyNamesTest : public RoundTripTest {};

} // namespace

TEST_P (ZipFamilyNamesTest, NamesComeBackAsTheyWent)
{
	const RoundTrip &c = GetParam ();
	// In "lat\xe9n" the escape ends before the n, which is no hex digit; byte E9 followed by a
	// plain letter is not valid UTF-8. The last name is a single backslash.
	std::vector<std::string> names = { "one.txt", "lat\xe9n", "back\\slash", "trail\\", "\\" };
	for (const auto &name : names)
		om_test::write_file (tmp / ("src/" + name), "content of " + name);
	om_test::write_file (tmp / "src/three.txt", "added later\n");
	const std::string archive_path = tmp / ("archive" + c.extension);
	g_autoptr (GFile) file = g_file_new_for_path (archive_path.c_str ());

	{
		g_autoptr (OmArchive) created = (c.engine != 0)
			? OM_ARCHIVE (g_object_new (c.engine, "file", file, "mime-type", c.mime_type.c_str (), nullptr))
			: om_archive_create (file, c.mime_type.c_str ());
		ASSERT_NE (created, nullptr);
		g_autoptr (GError) error = add (created, names);
		/* A writer whose reader would take a file ending in "\\" for a
		 * folder refuses it, and writes nothing. */
		if (error != nullptr) {
			// The message has to mention the backslash, so that an unrelated failure isn't taken
			// for this refusal.
			EXPECT_NE (strstr (error->message, "backslash"), nullptr) << error->message;
			ASSERT_FALSE (om_test::exists (archive_path));
			// Drops "trail\\" and "\\" but keeps "back\\slash". The expected list is built from
			// names further down, so it follows what was really stored.
			names.erase (std::remove_if (names.begin (), names.end (), [] (const std::string &name) {
				return name.ends_with ('\\');
			}), names.end ());
			ASSERT_OK (add (created, names));
		}
	}

	g_autoptr (GError) error = nullptr;
	g_autoptr (OmArchive) archive = open (file, &error);
	ASSERT_NE (archive, nullptr) << "opened again: " << error->message;
	ASSERT_OK (list (archive));
	// Taken before the addition, to show that a refused one leaves the file byte for byte the
	// same.
	const std::string bytes = om_test::read_file (archive_path);
	// The error lives for the length of the if statement and is freed on leaving it, the early
	// return included.
	if (g_autoptr (GError) refused = add (archive, { "three.txt" })) {
		/* Written by a program, rewritten by the library engine, which would
		 * read a file ending in "\\" as a folder: refused by name, and the
		 * archive stays as it was. */
		EXPECT_TRUE (OM_IS_ARCHIVE_LIBARCHIVE (archive)) << refused->message;
		EXPECT_NE (strstr (refused->message, "“trail\\”"), nullptr) << refused->message;
		EXPECT_EQ (om_test::read_file (archive_path), bytes);
		return;
	}
	ASSERT_OK (list (archive));
	std::vector<std::string> expected = { "three.txt: added later\n" };
	for (const auto &name : names)
		expected.push_back (name + ": content of " + name);
	std::sort (expected.begin (), expected.end ());
	om_test::make_dirs (tmp / "out");
	// The second extraction gets its own folder; in the first one, the one.txt already extracted
	// would hide whether the removal worked.
	om_test::make_dirs (tmp / "again");
	g_autoptr (GFile) out = g_file_new_for_path ((tmp / "out").c_str ());
	ASSERT_OK (extract (archive, out));
	EXPECT_EQ (files_with_content (tmp / "out"), expected);

	/* A rewrite keeps the other names. */
	ASSERT_OK (remove (archive, { "one.txt" }));
	ASSERT_OK (list (archive));
	// The entry is sure to be found, since one.txt doesn't end in a backslash and so stays in
	// names; erasing end () would be undefined.
	expected.erase (std::find (expected.begin (), expected.end (), "one.txt: content of one.txt"));
	g_autoptr (GFile) again = g_file_new_for_path ((tmp / "again").c_str ());
	ASSERT_OK (extract (archive, again));
	EXPECT_EQ (files_with_content (tmp / "again"), expected);
}

INSTANTIATE_TEST_SUITE_P (ZipFamily, ZipFamilyNamesTest, ::testing::ValuesIn (zip_family_round_trips ()),
			  [] (const auto &info) { return info.param.name; });
