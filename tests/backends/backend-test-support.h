/* Shared by the tests of the backends: creating a backend, running its
 * operations to completion, looking at the listing, and fake programs first
 * in PATH. */
#pragma once

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include "om-archive.h"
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

/* A program of the given name first in PATH for the scope, running a
 * shell script. */
class FakeScript {
public:
	FakeScript (const om_test::TempDir &tmp,
		    const std::string      &name,
		    const std::string      &script)
		: path_ (tmp / "fake-bin" + ":" + (g_getenv ("PATH") != nullptr ? g_getenv ("PATH") : ""))
	{
		const std::string program = tmp / ("fake-bin/" + name);
		om_test::write_file (program, "#!/bin/sh\n" + script);
		g_chmod (program.c_str (), 0755);
	}

	/* A script that prints output byte for byte, whatever its arguments. */
	static std::string printing (const om_test::TempDir &tmp,
				     const std::string      &output)
	{
		const std::string path = tmp / "fake-output.txt";
		om_test::write_file (path, output);
		return "exec cat '" + path + "'\n";
	}

private:
	ScopedPath path_;
};

/* A program that prints captured output (ending in a newline), first in
 * PATH for the scope. */
class FakeProgram : public FakeScript {
public:
	FakeProgram (const om_test::TempDir &tmp,
		     const std::string      &name,
		     const std::string      &output)
		: FakeScript (tmp, name, "cat <<'END_OF_OUTPUT'\n" + output + "END_OF_OUTPUT\n")
	{
	}
};

/* What g_print writes while it lives: the runner's echo of the commands. */
class PrintCapture {
public:
	PrintCapture ()
	{
		text ().clear ();
		previous_ = g_set_print_handler (+[] (const char *string) { text () += string; });
	}
	~PrintCapture () { g_set_print_handler (previous_); }
	PrintCapture (const PrintCapture &) = delete;
	PrintCapture &operator= (const PrintCapture &) = delete;

	static std::string &text ()
	{
		static std::string captured;
		return captured;
	}

private:
	GPrintFunc previous_ = nullptr;
};

/* A local time; isdst -1 lets mktime find out. */
inline time_t
local_time (int year, int month, int day, int hour, int minute, int second = 0, int isdst = -1)
{
	struct tm tm = {};
	tm.tm_year = year - 1900;
	tm.tm_mon = month - 1;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = minute;
	tm.tm_sec = second;
	tm.tm_isdst = isdst;
	return mktime (&tm);
}

struct ExtractOptions {
	bool        overwrite = true;
	bool        skip_older = false;
	bool        junk_paths = false;
	const char *password = nullptr;
};

/* In the order the tables of cases give them. */
struct AddOptions {
	bool           update = false;
	const char    *password = nullptr;
	bool           encrypt_header = false;
	OmCompression  compression = OM_COMPRESSION_NORMAL;
	guint          volume_size = 0;
	const char    *dest_dir = nullptr;
	bool           follow_links = false;
};

class BackendTest : public OmTest {
protected:
	static OmArchive *new_backend (const std::string &path,
				       const char        *mime_type,
				       GType              type)
	{
		g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
		return OM_ARCHIVE (g_object_new (type, "file", file, "mime-type", mime_type, nullptr));
	}

	static GError *finish (OmArchive *archive, om_test::AsyncWaiter &waiter)
	{
		GAsyncResult *result = waiter.wait ();
		if (result == nullptr)
			return g_error_new_literal (G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the operation did not complete");
		GError *error = nullptr;
		om_archive_operation_finish (archive, result, &error);
		return error;
	}

	static GError *list (OmArchive *archive, const char *password = nullptr)
	{
		om_test::AsyncWaiter waiter;
		om_archive_list (archive, password, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	/* No names extracts everything. */
	static GError *extract (OmArchive                      *archive,
				const std::vector<std::string> &names,
				const std::string              &destination,
				const ExtractOptions           &options = {})
	{
		Names list (names);
		g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
		om_test::AsyncWaiter waiter;
		om_archive_extract (archive, names.empty () ? nullptr : list.get (), folder, nullptr,
				    options.skip_older, options.overwrite, options.junk_paths, options.password,
				    nullptr, om_test::AsyncWaiter::callback, &waiter);
		return finish (archive, waiter);
	}

	/* Adds the named files and folders of base_dir. */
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
		om_archive_add_files (archive, files, base, options.dest_dir, options.update, options.follow_links, options.password,
				      options.encrypt_header, options.compression, options.volume_size,
				      nullptr, om_test::AsyncWaiter::callback, &waiter);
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

	/* Extracting entry (whose content is archived_content) and "plain.txt",
	 * which holds "plain\n", over an older and a newer copy of entry: what
	 * the overwrite and skip-older options decide.  The archive is listed. */
	void expect_overwrite_rules (OmArchive         *archive,
				     const std::string &entry,
				     const std::string &archived_content)
	{
		const time_t archived = find (archive, entry.c_str ())->modified;

		struct Case {
			const char *what;
			bool        overwrite;
			bool        skip_older;
			time_t      existing_mtime;
			bool        replaced;
		};
		const Case cases[] = {
			{ "no overwrite keeps the file", false, false, archived - 3600, false },
			{ "overwrite replaces the file", true, false, archived + 3600, true },
			{ "skip older keeps a newer file", true, true, archived + 3600, false },
			{ "skip older replaces an older file", true, true, archived - 3600, true },
		};
		for (const auto &c : cases) {
			SCOPED_TRACE (c.what);
			const std::string dest = tmp / (std::string ("out-") + c.what);
			om_test::make_dirs (dest);
			om_test::write_file (dest + "/" + entry, "mine\n");
			om_test::set_mtime (dest + "/" + entry, c.existing_mtime);

			ExtractOptions options;
			options.overwrite = c.overwrite;
			options.skip_older = c.skip_older;
			ASSERT_NO_ERROR (extract (archive, { entry, "plain.txt" }, dest, options));
			EXPECT_EQ (om_test::read_file (dest + "/" + entry), c.replaced ? archived_content : "mine\n");
			EXPECT_EQ (om_test::read_file (dest + "/plain.txt"), "plain\n") << "a new file is always extracted";
		}
	}

	static FileData *find (OmArchive *archive, const char *path)
	{
		return static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, path));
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
};
