/* The library engine on archives made by the real tools, by libarchive's
 * writer (hostile ones) and by the engine itself. */

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <thread>
#include "om-archive-libarchive.h"
#include "om-error.h"
#include "test-support.h"

namespace {

using om_test::exists;
using om_test::list_tree;
using om_test::read_file;
using om_test::run_ok;
using om_test::write_file;

/* Lists and objects */

struct StringList {
	StringList (std::initializer_list<std::string> items = {})
	{
		for (const auto &item : items)
			append (item);
	}
	~StringList () { g_list_free_full (list, g_free); }
	StringList (const StringList &) = delete;
	StringList &operator= (const StringList &) = delete;

	void append (const std::string &item) { list = g_list_append (list, g_strdup (item.c_str ())); }

	GList *list = nullptr;
};

struct FileList {
	~FileList () { g_list_free_full (list, g_object_unref); }
	void append (const std::string &path) { list = g_list_append (list, g_file_new_for_path (path.c_str ())); }

	GList *list = nullptr;
};

OmArchive *
new_engine (const std::string &path,
	    const char        *mime_type)
{
	g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
	return OM_ARCHIVE (g_object_new (OM_TYPE_ARCHIVE_LIBARCHIVE, "file", file, "mime-type", mime_type, NULL));
}

/* Operations */

struct Outcome {
	bool        ok = false;
	GQuark      domain = 0;
	int         code = 0;
	std::string message;

	bool is (GQuark d, int c) const { return !ok && domain == d && code == c; }
};

std::ostream &
operator<< (std::ostream &out, const Outcome &outcome)
{
	if (outcome.ok)
		return out << "success";
	return out << "error " << g_quark_to_string (outcome.domain) << ":" << outcome.code << " \"" << outcome.message << "\"";
}

/* Starts an operation with the waiter's callback and waits for its end. */
template <typename Start>
Outcome
run_operation (OmArchive *archive,
	       Start      start)
{
	om_test::AsyncWaiter waiter;
	start (&om_test::AsyncWaiter::callback, &waiter);
	GAsyncResult *result = waiter.wait ();
	Outcome outcome;
	if (result == nullptr)
		return outcome;
	g_autoptr (GError) error = nullptr;
	outcome.ok = om_archive_operation_finish (archive, result, &error);
	if (error != nullptr) {
		outcome.domain = error->domain;
		outcome.code = error->code;
		outcome.message = error->message;
	}
	return outcome;
}

Outcome
list (OmArchive *archive)
{
	return run_operation (archive, [archive] (GAsyncReadyCallback callback, gpointer data) {
		om_archive_list (archive, nullptr, nullptr, callback, data);
	});
}

struct ExtractOptions {
	GList        *files = nullptr;
	const char   *base_dir = nullptr;
	bool          skip_older = false;
	bool          overwrite = true;
	bool          junk_paths = false;
	GCancellable *cancellable = nullptr;
};

Outcome
extract (OmArchive            *archive,
	 const std::string    &destination,
	 const ExtractOptions &options = {})
{
	om_test::make_dirs (destination);
	g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
	return run_operation (archive, [&] (GAsyncReadyCallback callback, gpointer data) {
		om_archive_extract (archive, options.files, folder, options.base_dir, options.skip_older,
				    options.overwrite, options.junk_paths, nullptr, options.cancellable, callback, data);
	});
}

/* Through the slot: the wrapper's folder walk is not what is tested here. */
Outcome
add (OmArchive         *archive,
     GList             *files,
     const std::string &base_dir,
     bool               update = false,
     OmCompression      compression = OM_COMPRESSION_NORMAL,
     GCancellable      *cancellable = nullptr)
{
	g_autoptr (GFile) base = g_file_new_for_path (base_dir.c_str ());
	return run_operation (archive, [&] (GAsyncReadyCallback callback, gpointer data) {
		OM_ARCHIVE_GET_CLASS (archive)->add_files (archive, files, base, nullptr, update, FALSE, nullptr, FALSE,
							   compression, 0, cancellable, callback, data);
	});
}

Outcome
remove (OmArchive    *archive,
	GList        *files,
	GCancellable *cancellable = nullptr)
{
	return run_operation (archive, [&] (GAsyncReadyCallback callback, gpointer data) {
		om_archive_remove (archive, files, OM_COMPRESSION_NORMAL, cancellable, callback, data);
	});
}

Outcome
rename_folder (OmArchive  *archive,
	       GList      *files,
	       const char *old_name,
	       const char *new_name)
{
	return run_operation (archive, [&] (GAsyncReadyCallback callback, gpointer data) {
		om_archive_rename (archive, files, old_name, new_name, "/", TRUE, TRUE, nullptr, nullptr, callback, data);
	});
}

/* Stored names of the listing, without "./" and a folder's trailing "/". */
std::vector<std::string>
listed_names (OmArchive *archive)
{
	std::vector<std::string> names;
	for (guint i = 0; i < archive->files->len; i++) {
		std::string_view name = static_cast<FileData *> (g_ptr_array_index (archive->files, i))->original_path;
		while (name.starts_with ("./"))
			name.remove_prefix (2);
		if (name.size () > 1 && name.ends_with ('/'))
			name.remove_suffix (1);
		if (!name.empty () && name != ".")
			names.emplace_back (name);
	}
	std::sort (names.begin (), names.end ());
	return names;
}

/* The stored names (original_path) of the entries at or below a folder. */
void
append_entries_under (OmArchive         *archive,
		      const std::string &folder,
		      StringList        &out)
{
	for (guint i = 0; i < archive->files->len; i++) {
		const std::string name = static_cast<FileData *> (g_ptr_array_index (archive->files, i))->original_path;
		if (name.starts_with (folder))
			out.append (name);
	}
}

/* Trees on disk */

struct Item {
	char        type = '?';  /* f, d or l */
	guint       mode = 0;
	gint64      mtime = 0;
	std::string data;        /* content, or link target */

	bool operator== (const Item &) const = default;
};

std::ostream &
operator<< (std::ostream &out, const Item &item)
{
	return out << item.type << " " << std::oct << item.mode << std::dec << " " << item.mtime << " [" << item.data.size () << " bytes]";
}

struct Keep {
	bool modes = true;
	bool mtimes = true;
	bool links = true;
	bool folders = true;
};

using Tree = std::map<std::string, Item>;

Tree
snapshot (const std::string &root,
	  const Keep        &keep = {})
{
	Tree tree;
	for (std::string name : list_tree (root)) {
		if (const auto arrow = name.find (" -> "); arrow != std::string::npos)
			name.resize (arrow);
		if (name.ends_with ('/'))
			name.pop_back ();
		const std::string path = root + "/" + name;
		struct stat st;
		if (lstat (path.c_str (), &st) != 0)
			continue;
		Item item;
		item.type = S_ISDIR (st.st_mode) ? 'd' : S_ISLNK (st.st_mode) ? 'l' : 'f';
		if ((item.type == 'd' && !keep.folders) || (item.type == 'l' && !keep.links))
			continue;
		if (item.type != 'l') {
			item.mode = keep.modes ? (st.st_mode & 07777) : 0;
			item.mtime = (keep.mtimes && (item.type == 'f' || keep.folders)) ? st.st_mtime : 0;
		}
		if (item.type == 'f')
			item.data = read_file (path);
		else if (item.type == 'l') {
			g_autofree char *target = g_file_read_link (path.c_str (), nullptr);
			item.data = target;
		}
		tree.emplace (name, item);
	}
	return tree;
}

Tree
only (const Tree &tree, std::initializer_list<const char *> names)
{
	Tree result;
	for (const char *name : names)
		if (auto found = tree.find (name); found != tree.end ())
			result.insert (*found);
	return result;
}

std::vector<std::string>
names_of (const Tree &tree)
{
	std::vector<std::string> names;
	for (const auto &[name, item] : tree)
		names.push_back (name);
	return names;
}

void
set_mtime (const std::string &path, gint64 mtime)
{
	const struct timespec times[2] = { { mtime, 0 }, { mtime, 0 } };
	utimensat (AT_FDCWD, path.c_str (), times, AT_SYMLINK_NOFOLLOW);
}

/* Files of every kind the formats store, with fixed modes and times. */
void
make_sample_tree (const std::string &root)
{
	std::string big;
	for (int i = 0; big.size () < 300 * 1024; i++)
		big += "line " + std::to_string (i) + " of a file larger than one read block\n";

	const struct {
		const char *name;
		std::string data;
		guint       mode;
	} files[] = {
		{ "a.txt", "alpha\n", 0644 },
		{ "bin/run.sh", "#!/bin/sh\necho run\n", 0755 },
		{ "docs/readme.md", big, 0640 },
		{ "docs/deep/nested/file.txt", "nested\n", 0600 },
		{ "zero", "", 0644 },
		{ "na\xc3\xafve caf\xc3\xa9.txt", "accents\n", 0644 },
	};
	gint64 mtime = 1500000000;
	for (const auto &file : files) {
		write_file (root + "/" + file.name, file.data);
		g_chmod ((root + "/" + file.name).c_str (), file.mode);
		set_mtime (root + "/" + file.name, mtime += 3600);
	}
	om_test::make_dirs (root + "/empty");
	symlink ("a.txt", (root + "/link").c_str ());
	set_mtime (root + "/link", mtime += 3600);

	g_chmod ((root + "/empty").c_str (), 0750);
	g_chmod ((root + "/docs/deep").c_str (), 0700);
	for (const char *folder : { "empty", "bin", "docs/deep/nested", "docs/deep", "docs" })
		set_mtime (root + "/" + folder, mtime += 3600);
}

/* Every item of a tree as a file list, folders before their content. */
void
append_tree (const std::string &root, const Tree &tree, FileList &out)
{
	for (const auto &[name, item] : tree)
		out.append (root + "/" + name);
}

std::string
shell_quote (const std::string &text)
{
	g_autofree char *quoted = g_shell_quote (text.c_str ());
	return quoted;
}

/* Hostile and damaged archives, written with libarchive. */

struct CraftedEntry {
	char        type;      /* f file, d folder, l symbolic link, h hard link */
	const char *path;
	const char *data = ""; /* content, or the link's target */
	guint       mode = 0644;
};

void
write_crafted (const std::string                   &path,
	       int                                (*set_format) (struct archive *),
	       std::initializer_list<CraftedEntry>   entries)
{
	struct archive *writer = archive_write_new ();
	set_format (writer);
	ASSERT_EQ (archive_write_open_filename (writer, path.c_str ()), ARCHIVE_OK) << archive_error_string (writer);
	for (const auto &crafted : entries) {
		struct archive_entry *entry = archive_entry_new ();
		archive_entry_set_pathname (entry, crafted.path);
		archive_entry_set_mtime (entry, 1600000000, 0);
		archive_entry_set_perm (entry, crafted.mode);
		const gsize size = (crafted.type == 'f') ? strlen (crafted.data) : 0;
		switch (crafted.type) {
		case 'f':
			archive_entry_set_filetype (entry, AE_IFREG);
			archive_entry_set_size (entry, size);
			break;
		case 'd':
			archive_entry_set_filetype (entry, AE_IFDIR);
			break;
		case 'l':
			archive_entry_set_filetype (entry, AE_IFLNK);
			archive_entry_set_symlink (entry, crafted.data);
			break;
		case 'h':
			archive_entry_set_filetype (entry, AE_IFREG);
			archive_entry_set_hardlink (entry, crafted.data);
			break;
		}
		EXPECT_GE (archive_write_header (writer, entry), ARCHIVE_WARN) << archive_error_string (writer);
		if (size > 0)
			archive_write_data (writer, crafted.data, size);
		archive_entry_free (entry);
	}
	archive_write_close (writer);
	archive_write_free (writer);
}

std::vector<std::string>
folder_content (const std::string &folder)
{
	std::vector<std::string> names;
	g_autoptr (GDir) dir = g_dir_open (folder.c_str (), 0, nullptr);
	for (const char *name; dir != nullptr && (name = g_dir_read_name (dir)) != nullptr;)
		names.emplace_back (name);
	std::sort (names.begin (), names.end ());
	return names;
}

} // namespace

/* Capabilities, with every program counted as installed. */

TEST (LibarchiveCapabilities, FollowTheRulesForEachType)
{
	const struct {
		const char *mime_type;
		int         expected;
	} cases[] = {
		{ "application/x-7z-compressed", OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_WRITE },
		{ "application/vnd.ms-cab-compressed", OM_ARCHIVE_CAN_STORE_MANY_FILES },
		{ "application/zip", OM_ARCHIVE_CAN_STORE_MANY_FILES },
		{ "application/x-cbr", OM_ARCHIVE_CAN_STORE_MANY_FILES },
		{ "application/x-lrzip-compressed-tar", OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE },
		{ "application/x-deb", OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_READ },
		{ "application/x-xar", OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_READ },
		{ "application/x-compressed-tar", OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE },
		{ "application/epub+zip", OM_ARCHIVE_CAN_STORE_MANY_FILES | OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE },
	};
	g_autoptr (OmArchive) engine = new_engine ("/nonexistent.tar", "application/x-tar");
	for (const auto &c : cases)
		EXPECT_EQ ((int) om_archive_get_capabilities (engine, c.mime_type, FALSE), c.expected) << c.mime_type;
}

/* Listing */

class LibarchiveTest : public OmTest {
};

TEST_F (LibarchiveTest, ListingKeepsStoredNamesAndFields)
{
	const std::string archive_path = tmp / "names.tar";
	write_crafted (archive_path, archive_write_set_format_pax_restricted, {
		{ 'd', "rel/", "", 0755 },
		{ 'f', "rel/file.txt", "twelve bytes" },
		{ 'l', "rel/link", "file.txt" },
		{ 'f', "/abs/file", "x" },
	});

	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
	ASSERT_TRUE (list (engine).ok);
	ASSERT_EQ (engine->files->len, 4u);

	std::map<std::string, FileData *> by_path;
	for (guint i = 0; i < engine->files->len; i++) {
		auto fdata = static_cast<FileData *> (g_ptr_array_index (engine->files, i));
		by_path[fdata->full_path] = fdata;
	}
	FileData *folder = by_path.at ("/rel/");
	EXPECT_STREQ (folder->original_path, "rel/");
	EXPECT_TRUE (folder->dir);
	EXPECT_STREQ (folder->name, "rel");

	FileData *file = by_path.at ("/rel/file.txt");
	EXPECT_STREQ (file->original_path, "rel/file.txt");
	EXPECT_STREQ (file->name, "file.txt");
	EXPECT_STREQ (file->path, "/rel");
	EXPECT_EQ (file->size, 12);
	EXPECT_EQ (file->modified, 1600000000);
	EXPECT_FALSE (file->dir);

	EXPECT_STREQ (by_path.at ("/rel/link")->link, "file.txt");
	EXPECT_STREQ (by_path.at ("/abs/file")->original_path, "/abs/file");
	EXPECT_EQ (engine->n_regular_files, 3);
}

/* Archives made by the real tools: listed and extracted like the originals. */

struct ToolArchive {
	const char *name;
	const char *program;
	const char *file_name;
	const char *mime_type;
	std::vector<std::string> (*command) (const std::string &archive);
	Keep        keep;
	bool        top_files_only;  /* the format holds plain files only */
};

constexpr Keep KEEP_ALL = {};

const ToolArchive tool_archives[] = {
	{ "gnu_tar", "tar", "a.tar", "application/x-tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "-cf", a, "." }; }, KEEP_ALL, false },
	{ "gnu_tar_gzip", "gzip", "a.tar.gz", "application/x-compressed-tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "-czf", a, "." }; }, KEEP_ALL, false },
	{ "gnu_tar_bzip2", "bzip2", "a.tar.bz2", "application/x-bzip-compressed-tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "-cjf", a, "." }; }, KEEP_ALL, false },
	{ "gnu_tar_xz", "xz", "a.tar.xz", "application/x-xz-compressed-tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "-cJf", a, "." }; }, KEEP_ALL, false },
	{ "gnu_tar_lzma", "lzma", "a.tar.lzma", "application/x-lzma-compressed-tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "--lzma", "-cf", a, "." }; }, KEEP_ALL, false },
	{ "gnu_tar_lzip", "lzip", "a.tar.lz", "application/x-lzip-compressed-tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "--lzip", "-cf", a, "." }; }, KEEP_ALL, false },
	{ "gnu_tar_lzop", "lzop", "a.tar.lzo", "application/x-lzop-compressed-tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "--lzop", "-cf", a, "." }; }, KEEP_ALL, false },
	{ "gnu_tar_compress", "compress", "a.tar.Z", "application/x-tarz",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "-cZf", a, "." }; }, KEEP_ALL, false },
	{ "gnu_tar_lrzip", "lrzip", "a.tar.lrz", "application/x-lrzip-compressed-tar",
	  [] (const std::string &a) -> std::vector<std::string> {
		const std::string plain = shell_quote (a + ".plain");
		return { "sh", "-c", "tar -cf " + plain + " . && lrzip -q -o " + shell_quote (a) + " " + plain + " && rm " + plain };
	  }, KEEP_ALL, false },
	{ "bsdtar", "bsdtar", "a.tar", "application/x-tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "bsdtar", "-cf", a, "." }; }, KEEP_ALL, false },
	{ "zip", "zip", "a.zip", "application/zip",
	  [] (const std::string &a) -> std::vector<std::string> { return { "zip", "-q", "-r", "-y", a, "." }; }, KEEP_ALL, false },
	{ "p7zip", "7z", "a.7z", "application/x-7z-compressed",
	  [] (const std::string &a) -> std::vector<std::string> { return { "7z", "a", "-bd", "-snl", a, "." }; }, KEEP_ALL, false },
	{ "cpio", "cpio", "a.cpio", "application/x-cpio",
	  [] (const std::string &a) -> std::vector<std::string> {
		return { "sh", "-c", "find . -mindepth 1 | cpio --quiet -o -H newc > " + shell_quote (a) };
	  }, KEEP_ALL, false },
	{ "ar", "ar", "a.ar", "application/x-ar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "ar", "rcU", a, "a.txt", "zero", "na\xc3\xafve caf\xc3\xa9.txt" }; },
	  { true, true, false, false }, true },
	{ "genisoimage", "genisoimage", "a.iso", "application/x-cd-image",
	  [] (const std::string &a) -> std::vector<std::string> { return { "genisoimage", "-quiet", "-R", "-o", a, "." }; }, KEEP_ALL, false },
};

void
PrintTo (const ToolArchive &format, std::ostream *out)
{
	*out << format.name;
}

class LibarchiveReadTest : public OmTest, public ::testing::WithParamInterface<ToolArchive> {
};

TEST_P (LibarchiveReadTest, ListsAndExtractsLikeTheOriginals)
{
	const ToolArchive &format = GetParam ();
	SKIP_UNLESS_PROGRAM (format.program);

	const std::string source = tmp / "source";
	const std::string archive_path = tmp / format.file_name;
	make_sample_tree (source);
	run_ok (format.command (archive_path), source);

	Tree expected = snapshot (source, format.keep);
	if (format.top_files_only)
		expected = only (expected, { "a.txt", "zero", "na\xc3\xafve caf\xc3\xa9.txt" });

	g_autoptr (OmArchive) engine = new_engine (archive_path, format.mime_type);
	const Outcome listed = list (engine);
	ASSERT_TRUE (listed.ok) << listed;
	EXPECT_EQ (listed_names (engine), names_of (format.top_files_only ? expected : snapshot (source)));

	const std::string destination = tmp / "out";
	const Outcome extracted = extract (engine, destination);
	ASSERT_TRUE (extracted.ok) << extracted;
	EXPECT_EQ (snapshot (destination, format.keep), expected);
}

INSTANTIATE_TEST_SUITE_P (Tools, LibarchiveReadTest, ::testing::ValuesIn (tool_archives),
			  [] (const auto &info) { return std::string (info.param.name); });

/* Archives written by the engine: created, read back by the engine and by
 * bsdtar, then changed in place. */

std::vector<std::string>
bsdtar_extract (const std::string &archive)
{
	return { "bsdtar", "-xf", archive };
}

/* bsdtar takes the long-name table of an ar archive for a member. */
std::vector<std::string>
ar_extract (const std::string &archive)
{
	return { "ar", "xo", archive };
}

struct WritableFormat {
	const char *name;
	const char *program;  /* needed by the filter, or nullptr */
	const char *file_name;
	const char *mime_type;
	Keep        keep;
	bool        ordered;         /* entries stay in the order written */
	bool        top_files_only;  /* the format holds plain files only */
	/* How another program extracts it, run in the destination. */
	std::vector<std::string> (*other_reader) (const std::string &archive) = bsdtar_extract;
};

const WritableFormat writable_formats[] = {
	{ "tar", nullptr, "w.tar", "application/x-tar", KEEP_ALL, true, false },
	{ "tar_gzip", nullptr, "w.tar.gz", "application/x-compressed-tar", KEEP_ALL, true, false },
	{ "tar_bzip2", nullptr, "w.tar.bz2", "application/x-bzip-compressed-tar", KEEP_ALL, true, false },
	{ "tar_xz", nullptr, "w.tar.xz", "application/x-xz-compressed-tar", KEEP_ALL, true, false },
	{ "tar_lzma", nullptr, "w.tar.lzma", "application/x-lzma-compressed-tar", KEEP_ALL, true, false },
	{ "tar_lzip", nullptr, "w.tar.lz", "application/x-lzip-compressed-tar", KEEP_ALL, true, false },
	{ "tar_lzop", "lzop", "w.tar.lzo", "application/x-lzop-compressed-tar", KEEP_ALL, true, false },
	{ "tar_compress", nullptr, "w.tar.Z", "application/x-tarz", KEEP_ALL, true, false },
	{ "tar_lrzip", "lrzip", "w.tar.lrz", "application/x-lrzip-compressed-tar", KEEP_ALL, true, false },
	{ "cpio", nullptr, "w.cpio", "application/x-cpio", KEEP_ALL, true, false },
	{ "iso9660", nullptr, "w.iso", "application/x-cd-image", KEEP_ALL, false, false },
	{ "xar", nullptr, "w.xar", "application/x-xar", KEEP_ALL, false, false },
	{ "7zip", nullptr, "w.7z", "application/x-7z-compressed", KEEP_ALL, false, false },
	{ "zip", nullptr, "w.zip", "application/zip", KEEP_ALL, true, false },
	{ "epub", nullptr, "w.epub", "application/epub+zip", KEEP_ALL, true, false },
	{ "ar", nullptr, "w.a", "application/x-ar", { true, true, false, false }, true, true, ar_extract },
};

void
PrintTo (const WritableFormat &format, std::ostream *out)
{
	*out << format.name;
}

class LibarchiveWriteTest : public OmTest, public ::testing::WithParamInterface<WritableFormat> {
protected:
	Tree extracted_by_engine (OmArchive *engine, const std::string &name, const Keep &keep)
	{
		const std::string destination = tmp / name;
		const Outcome outcome = extract (engine, destination);
		EXPECT_TRUE (outcome.ok) << outcome;
		return snapshot (destination, keep);
	}
};

TEST_P (LibarchiveWriteTest, CreatesAddsReplacesRemovesAndRenames)
{
	const WritableFormat &format = GetParam ();
	if (format.program != nullptr) {
		SKIP_UNLESS_PROGRAM (format.program);
	}

	const std::string source = tmp / "source";
	const std::string archive_path = tmp / format.file_name;
	make_sample_tree (source);
	auto top_files = [&format] (const Tree &tree) {
		return format.top_files_only ? only (tree, { "a.txt", "zero", "na\xc3\xafve caf\xc3\xa9.txt" }) : tree;
	};
	const Tree all = top_files (snapshot (source));

	/* Create; some of these types are written by command backends when
	 * their programs are installed, but the engine can write them all. */
	g_autoptr (OmArchive) engine = new_engine (archive_path, format.mime_type);
	engine->read_only = FALSE;
	FileList files;
	append_tree (source, all, files);
	const Outcome created = add (engine, files.list, source);
	ASSERT_TRUE (created.ok) << created;
	ASSERT_TRUE (list (engine).ok);
	EXPECT_EQ (listed_names (engine), names_of (all));
	const Tree expected = top_files (snapshot (source, format.keep));
	EXPECT_EQ (extracted_by_engine (engine, "out1", format.keep), expected);

	const std::string by_other = tmp / "other";
	om_test::make_dirs (by_other);
	run_ok (format.other_reader (archive_path), by_other);
	EXPECT_EQ (snapshot (by_other, format.keep), expected) << "as another program reads it";

	/* Replace a file and add a new one: the archive keeps its rights. */
	g_chmod (archive_path.c_str (), 0640);
	const std::string before = run_ok ({ "bsdtar", "-tf", archive_path });
	write_file (source + "/a.txt", "alpha, second edition\n");
	set_mtime (source + "/a.txt", 1700000000);
	write_file (source + "/new.txt", "appended\n");
	FileList changed;
	changed.append (source + "/a.txt");
	changed.append (source + "/new.txt");
	const Outcome added = add (engine, changed.list, source);
	ASSERT_TRUE (added.ok) << added;
	ASSERT_TRUE (list (engine).ok);
	if (format.ordered) {
		EXPECT_EQ (run_ok ({ "bsdtar", "-tf", archive_path }), before + "new.txt\n") << "replaced in place, appended at the end";
	}
	const Tree after_add = extracted_by_engine (engine, "out2", format.keep);
	EXPECT_EQ (after_add.at ("a.txt").data, "alpha, second edition\n");
	EXPECT_EQ (after_add.at ("new.txt").data, "appended\n");
	EXPECT_EQ (after_add.size (), expected.size () + 1);
	struct stat st;
	ASSERT_EQ (stat (archive_path.c_str (), &st), 0);
	EXPECT_EQ (st.st_mode & 07777, 0640u);

	/* Remove */
	StringList removed { "zero" };
	const Outcome removal = remove (engine, removed.list);
	ASSERT_TRUE (removal.ok) << removal;
	ASSERT_TRUE (list (engine).ok);
	const auto names = listed_names (engine);
	EXPECT_EQ (std::count (names.begin (), names.end (), "zero"), 0);
	EXPECT_EQ (names.size (), all.size ());

	if (format.top_files_only)
		return;

	/* Rename a folder with everything in it */
	StringList docs;
	append_entries_under (engine, "docs", docs);
	const Outcome renamed = rename_folder (engine, docs.list, "docs", "papers");
	ASSERT_TRUE (renamed.ok) << renamed;
	ASSERT_TRUE (list (engine).ok);
	const Tree after_rename = extracted_by_engine (engine, "out3", format.keep);
	EXPECT_FALSE (after_rename.contains ("docs"));
	EXPECT_EQ (after_rename.at ("papers/readme.md"), expected.at ("docs/readme.md"));
	EXPECT_EQ (after_rename.at ("papers/deep/nested/file.txt"), expected.at ("docs/deep/nested/file.txt"));
	EXPECT_EQ (folder_content (tmp.path ()), (std::vector<std::string> { "other", "out1", "out2", "out3", "source", format.file_name }))
		<< "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P (Formats, LibarchiveWriteTest, ::testing::ValuesIn (writable_formats),
			  [] (const auto &info) { return std::string (info.param.name); });
