/* Shared by the tests of the zip and jar backends: creating a backend,
 * running its operations to completion and looking at the results. */
#pragma once

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include "om-command-zip.h"
#include "test-support.h"

/* Takes an owned GError; fails the test with its message. */
#define ASSERT_NO_ERROR(expr) \
	do { \
		g_autoptr (GError) assert_error_ = (expr); \
		ASSERT_EQ (assert_error_, nullptr) << assert_error_->message; \
	} while (0)

/* A list of strings for the operations, in the given order. */
class Names {
public:
	Names (const std::vector<std::string> &names)
	{
		for (auto it = names.rbegin (); it != names.rend (); ++it)
			list_ = g_list_prepend (list_, g_strdup (it->c_str ()));
	}
	Names (std::initializer_list<std::string> names) : Names (std::vector<std::string> (names)) {}
	~Names () { g_list_free_full (list_, g_free); }
	Names (const Names &) = delete;
	Names &operator= (const Names &) = delete;

	GList *get () const { return list_; }

private:
	GList *list_ = nullptr;
};

/* Sets PATH for the scope. */
class ScopedPath {
public:
	explicit ScopedPath (const std::string &path)
		: saved_ (g_getenv ("PATH") != nullptr ? g_getenv ("PATH") : "")
	{
		g_setenv ("PATH", path.c_str (), TRUE);
	}
	~ScopedPath () { g_setenv ("PATH", saved_.c_str (), TRUE); }
	ScopedPath (const ScopedPath &) = delete;
	ScopedPath &operator= (const ScopedPath &) = delete;

private:
	std::string saved_;
};

/* A program that prints captured output, first in PATH for the scope. */
class FakeProgram {
public:
	FakeProgram (const om_test::TempDir &tmp,
		     const std::string      &name,
		     const std::string      &output)
		: path_ (tmp / "fake-bin" + ":" + (g_getenv ("PATH") != nullptr ? g_getenv ("PATH") : ""))
	{
		const std::string program = tmp / ("fake-bin/" + name);
		om_test::write_file (program, "#!/bin/sh\ncat <<'END_OF_OUTPUT'\n" + output + "END_OF_OUTPUT\n");
		g_chmod (program.c_str (), 0755);
	}

private:
	ScopedPath path_;
};

struct ExtractOptions {
	bool        overwrite = true;
	bool        skip_older = false;
	bool        junk_paths = false;
	const char *password = nullptr;
};

struct AddOptions {
	bool        update = false;
	const char *password = nullptr;
	const char *dest_dir = nullptr;
};

class ZipBackendTest : public OmTest {
protected:
	static OmArchive *new_backend (const std::string &path,
				       const char        *mime_type = "application/zip",
				       GType              type = OM_TYPE_COMMAND_ZIP)
	{
		g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
		return OM_ARCHIVE (g_object_new (type, "file", file, "mime-type", mime_type, nullptr));
	}

	static GError *finish (OmArchive *archive, om_test::AsyncWaiter &waiter)
	{
		GError *error = nullptr;
		GAsyncResult *result = waiter.wait ();
		if (result == nullptr)
			return g_error_new_literal (G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the operation did not complete");
		om_archive_operation_finish (archive, result, &error);
		return error;
	}

	static GError *list (OmArchive *archive, const char *password = nullptr)
	{
		om_test::AsyncWaiter waiter;
		om_archive_list (archive, password, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	static GError *extract (OmArchive                      *archive,
				const std::vector<std::string> &names,
				const std::string              &destination,
				const ExtractOptions           &options)
	{
		Names list (names);
		g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
		om_test::AsyncWaiter waiter;
		om_archive_extract (archive, names.empty () ? nullptr : list.get (), folder, nullptr,
				    options.skip_older, options.overwrite, options.junk_paths, options.password,
				    nullptr, om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	static GError *add (OmArchive                      *archive,
			    const std::vector<std::string> &names,
			    const std::string              &base_dir,
			    const AddOptions               &options = {})
	{
		g_autoptr (GFile) base = g_file_new_for_path (base_dir.c_str ());
		GList *files = nullptr;
		for (auto it = names.rbegin (); it != names.rend (); ++it)
			files = g_list_prepend (files, g_file_get_child (base, it->c_str ()));
		om_test::AsyncWaiter waiter;
		om_archive_add_files (archive, files, base, options.dest_dir, options.update, FALSE, options.password,
				      FALSE, OM_COMPRESSION_NORMAL, 0, nullptr, om_test::AsyncWaiter::callback, &waiter);
		g_list_free_full (files, g_object_unref);
		return finish (archive, waiter);
	}

	static GError *remove_entries (OmArchive *archive, const std::vector<std::string> &names)
	{
		Names list (names);
		om_test::AsyncWaiter waiter;
		om_archive_remove (archive, list.get (), OM_COMPRESSION_NORMAL, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	static GError *test (OmArchive *archive, const char *password = nullptr)
	{
		om_test::AsyncWaiter waiter;
		om_archive_test (archive, password, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	/* The stored paths of the listing, sorted. */
	static std::vector<std::string> entries (OmArchive *archive)
	{
		std::vector<std::string> paths;
		for (guint i = 0; i < archive->files->len; i++)
			paths.emplace_back (static_cast<FileData *> (g_ptr_array_index (archive->files, i))->original_path);
		std::sort (paths.begin (), paths.end ());
		return paths;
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
