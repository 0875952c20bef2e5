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
#include "om-archive-libarchive-folders.h"
#include "om-archive-libarchive-stream.h"
#include "om-archive-libarchive.h"
#include "om-error.h"
#include "test-support.h"

namespace {

using om_test::exists;
using om_test::flagged_utf8;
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
write_crafted (const std::string               &path,
	       int                            (*set_format) (struct archive *),
	       const std::vector<CraftedEntry> &entries)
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
		archive_entry_set_size (entry, size);
		archive_entry_set_filetype (entry, (crafted.type == 'd') ? AE_IFDIR : (crafted.type == 'l') ? AE_IFLNK : AE_IFREG);
		if (crafted.type == 'l')
			archive_entry_set_symlink (entry, crafted.data);
		if (crafted.type == 'h')
			archive_entry_set_hardlink (entry, crafted.data);
		EXPECT_GE (archive_write_header (writer, entry), ARCHIVE_WARN) << archive_error_string (writer);
		if (size > 0)
			archive_write_data (writer, crafted.data, size);
		archive_entry_free (entry);
	}
	archive_write_close (writer);
	archive_write_free (writer);
}

/* Lines of scattered numbers, at least size bytes: data that compresses
 * but not to nothing. */
std::string
numbered_lines (gsize       size,
		const char *line_end)
{
	std::string text;
	for (guint32 i = 0; text.size () < size; i++)
		text += std::to_string (i * 2654435761u) + line_end;
	return text;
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
	EXPECT_EQ (folder->mode, static_cast<guint32> (S_IFDIR | 0755)) << "type and permissions";

	FileData *file = by_path.at ("/rel/file.txt");
	EXPECT_STREQ (file->original_path, "rel/file.txt");
	EXPECT_STREQ (file->name, "file.txt");
	EXPECT_STREQ (file->path, "/rel");
	EXPECT_EQ (file->size, 12);
	EXPECT_EQ (file->modified, 1600000000);
	EXPECT_FALSE (file->dir);
	EXPECT_EQ (file->mode, static_cast<guint32> (S_IFREG | 0644));
	EXPECT_EQ (file->packed_size, -1) << "the library gives no packed size";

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
	{ "gnu_tar_zstd", "zstd", "a.tar.zst", "application/x-zstd-compressed-tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "--zstd", "-cf", a, "." }; }, KEEP_ALL, false },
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
	{ "tar_zstd", nullptr, "w.tar.zst", "application/x-zstd-compressed-tar", KEEP_ALL, true, false },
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
	/* Packages that are zip files under another name. */
	{ "android_package", nullptr, "w.apk", "application/vnd.android.package-archive", KEEP_ALL, true, false },
	{ "android_bundle", nullptr, "w.aab", "application/x-android-app-bundle", KEEP_ALL, true, false },
	{ "browser_extension", nullptr, "w.xpi", "application/x-xpinstall", KEEP_ALL, true, false },
	{ "python_wheel", nullptr, "w.whl", "application/x-wheel+zip", KEEP_ALL, true, false },
	{ "nuget_package", nullptr, "w.nupkg", "application/x-nupkg", KEEP_ALL, true, false },
	{ "visual_studio_extension", nullptr, "w.vsix", "application/vsix", KEEP_ALL, true, false },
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

/* Extraction rules */

TEST_F (LibarchiveTest, TreeStoredAsDotListsWithoutADotFolder)
{
	om_test::write_file (tmp / "tree/sub/x.txt", "x");
	om_test::write_file (tmp / "tree/top.txt", "top");
	const std::string archive_path = tmp / "dot.tar.gz";
	om_test::run_ok ({ "tar", "-czf", archive_path, "-C", tmp / "tree", "." });

	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-compressed-tar");
	ASSERT_TRUE (list (engine).ok);
	std::vector<std::string> full_paths;
	for (guint i = 0; i < engine->files->len; i++)
		full_paths.emplace_back (static_cast<FileData *> (g_ptr_array_index (engine->files, i))->full_path);
	EXPECT_EQ (full_paths, (std::vector<std::string> { "/sub/", "/sub/x.txt", "/top.txt" }));

	/* The stored names still reach the engine when extracting a selection. */
	const int index = find_path_in_file_data_array (engine->files, "./sub/x.txt");
	ASSERT_GE (index, 0);
	g_autoptr (GList) files = g_list_append (nullptr, static_cast<FileData *> (g_ptr_array_index (engine->files, index))->original_path);
	ExtractOptions options;
	options.files = files;
	ASSERT_TRUE (extract (engine, tmp / "out", options).ok);
	EXPECT_EQ (om_test::list_tree (tmp / "out"), (std::vector<std::string> { "sub/", "sub/x.txt" }));
}

TEST_F (LibarchiveTest, OverwriteAndSkipOlderRules)
{
	const std::string archive_path = tmp / "rules.tar";
	write_crafted (archive_path, archive_write_set_format_pax_restricted, { { 'f', "f.txt", "from the archive" } });
	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
	ASSERT_TRUE (list (engine).ok);

	const gint64 archived = 1600000000;
	const struct {
		bool        overwrite;
		bool        skip_older;
		gint64      on_disk;  /* mtime of the file already there */
		bool        replaced;
	} cases[] = {
		{ true, false, archived + 100, true },
		{ false, false, archived - 100, false },
		{ true, true, archived + 100, false },
		{ true, true, archived, true },
		{ true, true, archived - 100, true },
	};
	int n = 0;
	for (const auto &c : cases) {
		const std::string destination = tmp / ("out" + std::to_string (n++));
		write_file (destination + "/f.txt", "already there");
		set_mtime (destination + "/f.txt", c.on_disk);
		const Outcome outcome = extract (engine, destination, { .skip_older = c.skip_older, .overwrite = c.overwrite });
		ASSERT_TRUE (outcome.ok) << outcome;
		EXPECT_EQ (read_file (destination + "/f.txt"), c.replaced ? "from the archive" : "already there")
			<< "overwrite " << c.overwrite << ", skip older " << c.skip_older << ", on disk " << c.on_disk - archived;
	}
}

/* Times to the nanosecond, on folders as on files (a folder's are set at
 * the end, once its content is written), read from tar's pax archive and
 * written into one by the engine (where names that are not ASCII give
 * every entry the extended header that holds them). */
TEST_F (LibarchiveTest, TimesKeepTheirNanoseconds)
{
	const std::string source = tmp / "source";
	write_file (source + "/t\xc3\xb4p/s\xc3\xbcr/file.txt", "content");
	write_file (source + "/t\xc3\xb4p/other.txt", "other");
	const struct {
		const char     *name;
		struct timespec mtime;
	} items[] = {
		{ "t\xc3\xb4p", { 1600000004, 500000007 } },
		{ "t\xc3\xb4p/s\xc3\xbcr", { 1600000003, 987654321 } },
		{ "t\xc3\xb4p/s\xc3\xbcr/file.txt", { 1600000001, 123456789 } },
		{ "t\xc3\xb4p/other.txt", { 1600000002, 1 } },
	};
	FileList files;
	for (const auto &item : items) {
		const struct timespec times[2] = { item.mtime, item.mtime };
		ASSERT_EQ (utimensat (AT_FDCWD, (source + "/" + item.name).c_str (), times, 0), 0) << item.name;
		files.append (source + "/" + item.name);
	}
	const std::string by_tar = tmp / "by-tar.tar";
	run_ok ({ "tar", "--format=pax", "-cf", by_tar, "-C", source, "t\xc3\xb4p" });
	const std::string by_engine = tmp / "by-engine.tar";
	{
		g_autoptr (OmArchive) writer = new_engine (by_engine, "application/x-tar");
		const Outcome added = add (writer, files.list, source);
		ASSERT_TRUE (added.ok) << added;
	}

	for (const std::string &archive_path : { by_tar, by_engine }) {
		SCOPED_TRACE (archive_path);
		g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
		ASSERT_TRUE (list (engine).ok);
		const std::string destination = archive_path + ".out";
		ASSERT_TRUE (extract (engine, destination).ok);
		for (const auto &item : items) {
			struct stat st;
			ASSERT_EQ (lstat ((destination + "/" + item.name).c_str (), &st), 0) << item.name;
			EXPECT_EQ (st.st_mtim.tv_sec, item.mtime.tv_sec) << item.name;
			EXPECT_EQ (st.st_mtim.tv_nsec, item.mtime.tv_nsec) << item.name;
		}
	}
}

TEST_F (LibarchiveTest, ExtractsSelectedEntriesWithBaseFolderAndJunkPaths)
{
	const std::string archive_path = tmp / "select.tar";
	write_crafted (archive_path, archive_write_set_format_pax_restricted, {
		{ 'd', "docs/" },
		{ 'f', "docs/a.txt", "a" },
		{ 'f', "docs/sub/b.txt", "b" },
		{ 'f', "docsx/c.txt", "c" },
		{ 'f', "other/d.txt", "d" },
	});
	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
	ASSERT_TRUE (list (engine).ok);

	const struct {
		std::initializer_list<std::string> files;  /* empty: all */
		const char                        *base_dir;
		bool                               junk_paths;
		std::vector<std::string>           expected;
	} cases[] = {
		{ { "docs/a.txt" }, nullptr, false, { "docs/", "docs/a.txt" } },
		{ { "docs/a.txt", "docs/sub/b.txt" }, "/docs/", false, { "a.txt", "sub/", "sub/b.txt" } },
		{ { "docs/sub/b.txt", "other/d.txt" }, nullptr, true, { "b.txt", "d.txt" } },
		{ {}, "/docs", false, { "a.txt", "sub/", "sub/b.txt" } },
		{ {}, nullptr, true, { "a.txt", "b.txt", "c.txt", "d.txt" } },
	};
	int n = 0;
	for (const auto &c : cases) {
		StringList files (c.files);
		const std::string destination = tmp / ("out" + std::to_string (n++));
		const Outcome outcome = extract (engine, destination, { .files = files.list, .base_dir = c.base_dir, .junk_paths = c.junk_paths });
		ASSERT_TRUE (outcome.ok) << outcome;
		EXPECT_EQ (list_tree (destination), c.expected) << "case " << n;
	}
}

/* A hard link whose file is not extracted is left out and says why; with
 * its file it is a second name of it. */
TEST_F (LibarchiveTest, SelectedHardLinkWithoutItsFileIsLeftOutByName)
{
	const std::string archive_path = tmp / "links.tar";
	write_crafted (archive_path, archive_write_set_format_pax_restricted, {
		{ 'f', "d/h1", "data" },
		{ 'h', "d/zsub/h2", "d/h1" },
		{ 'f', "d/zsub/other.txt", "other" },
	});
	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
	ASSERT_TRUE (list (engine).ok);

	StringList alone { "d/zsub/h2", "d/zsub/other.txt" };
	const Outcome left_out = extract (engine, tmp / "alone", { .files = alone.list });
	EXPECT_TRUE (left_out.is (OM_ERROR, OM_ERROR_ENTRIES_LEFT_OUT)) << left_out;
	EXPECT_NE (left_out.message.find ("“d/zsub/h2”: it is a hard link to “d/h1”, which is not among the extracted files"),
		   std::string::npos) << left_out.message;
	EXPECT_EQ (list_tree (tmp / "alone"), (std::vector<std::string> { "d/", "d/zsub/", "d/zsub/other.txt" }));

	StringList both { "d/h1", "d/zsub/h2" };
	const Outcome linked = extract (engine, tmp / "both", { .files = both.list });
	ASSERT_TRUE (linked.ok) << linked;
	EXPECT_EQ (read_file (tmp / "both/d/zsub/h2"), "data");
}

TEST_F (LibarchiveTest, SelectedExtractionStopsAfterTheLastRequestedEntry)
{
	/* What follows the requested entry is damaged, and never read. */
	const std::string archive_path = tmp / "cut.tar";
	write_crafted (archive_path, archive_write_set_format_pax_restricted, {
		{ 'f', "first.txt", "first" },
		{ 'f', "second.txt", std::string (4096, 's').c_str () },
	});
	const std::string bytes = read_file (archive_path);
	write_file (archive_path, bytes.substr (0, 2048));

	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
	StringList files { "first.txt" };
	const std::string destination = tmp / "out";
	const Outcome outcome = extract (engine, destination, { .files = files.list });
	ASSERT_TRUE (outcome.ok) << outcome;
	EXPECT_EQ (list_tree (destination), std::vector<std::string> { "first.txt" });
}

/* Hard links, symbolic links and sparse files, through extraction and rewrites. */

TEST_F (LibarchiveTest, HardLinksSymbolicLinksAndSparseFilesSurviveRewrites)
{
	SKIP_UNLESS_PROGRAM ("tar");
	const std::string source = tmp / "source";
	write_file (source + "/dir/data.bin", std::string (100000, 'd'));
	ASSERT_EQ (link ((source + "/dir/data.bin").c_str (), (source + "/dir/hard").c_str ()), 0);
	symlink ("dir/data.bin", (source + "/soft").c_str ());
	{
		/* 8 MiB with one block of data at 1 MiB, ending in a hole. */
		const std::string sparse = source + "/sparse";
		int fd = open (sparse.c_str (), O_CREAT | O_WRONLY, 0644);
		ASSERT_GE (fd, 0);
		ASSERT_EQ (pwrite (fd, "island", 6, 1 << 20), 6);
		ASSERT_EQ (ftruncate (fd, 8 << 20), 0);
		close (fd);
	}
	write_file (source + "/extra.txt", "extra");
	const std::string archive_path = tmp / "links.tar";
	run_ok ({ "tar", "-cSf", archive_path, "dir", "soft", "sparse", "extra.txt" }, source);

	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
	auto check = [&] (const std::string &destination, const char *folder) {
		SCOPED_TRACE (destination);
		const std::string data = destination + "/" + folder + "/data.bin";
		struct stat data_st, hard_st;
		ASSERT_EQ (stat (data.c_str (), &data_st), 0);
		ASSERT_EQ (stat ((destination + "/" + folder + "/hard").c_str (), &hard_st), 0);
		EXPECT_EQ (data_st.st_ino, hard_st.st_ino) << "a hard link, not a copy";
		EXPECT_EQ (read_file (data), std::string (100000, 'd'));
		const std::string sparse = read_file (destination + "/sparse");
		EXPECT_EQ (sparse.size (), 8u << 20);
		EXPECT_EQ (sparse.substr (1 << 20, 6), "island");
		EXPECT_EQ (sparse.find_first_not_of ('\0'), 1u << 20);
		EXPECT_EQ (sparse.find_last_not_of ('\0'), (1u << 20) + 5);
	};

	ASSERT_TRUE (list (engine).ok);
	ASSERT_TRUE (extract (engine, tmp / "out1").ok);
	check (tmp / "out1", "dir");
	EXPECT_EQ (std::ranges::count (list_tree (tmp / "out1"), "soft -> dir/data.bin"), 1);

	/* A rewrite copies the entries as they are. */
	StringList extra { "extra.txt" };
	ASSERT_TRUE (remove (engine, extra.list).ok);
	ASSERT_TRUE (list (engine).ok);
	ASSERT_TRUE (extract (engine, tmp / "out2").ok);
	check (tmp / "out2", "dir");
	struct stat st;
	ASSERT_EQ (stat (archive_path.c_str (), &st), 0);
	EXPECT_LT (st.st_size, 1 << 20) << "the holes stay holes in the archive";

	/* A link into a renamed folder follows it. */
	StringList dir;
	append_entries_under (engine, "dir", dir);
	const Outcome renamed = rename_folder (engine, dir.list, "dir", "moved");
	ASSERT_TRUE (renamed.ok) << renamed;
	ASSERT_TRUE (list (engine).ok);
	ASSERT_TRUE (extract (engine, tmp / "out3").ok);
	check (tmp / "out3", "moved");

	/* Removing the entry that holds the data of a link would leave the link
	 * empty: refused, and the archive stays as it was. */
	const std::string before = read_file (archive_path);
	StringList data { "moved/data.bin" };
	const Outcome refused = remove (engine, data.list);
	EXPECT_TRUE (refused.is (OM_ERROR, OM_ERROR_GENERIC)) << refused;
	EXPECT_EQ (read_file (archive_path), before);
}

/* Hostile archives: nothing is created or changed outside the destination. */

struct HostileCase {
	const char *name;
	/* OUTSIDE in a name or target stands for the folder next to the destination. */
	std::vector<CraftedEntry> entries;
	std::vector<std::string>  expected;  /* the destination afterwards */
	std::vector<std::pair<std::string, std::string>> existing_links;  /* made in the destination first */
	bool                      tar_only = false;  /* the other writers store hard links as plain files */
	std::vector<std::string>  refused = {};      /* entries the error must name; none: success */
	bool                      overwrite = true;
};

const HostileCase hostile_cases[] = {
	{ "absolute_link_then_file_through_it",
	  { { 'l', "a", "OUTSIDE" }, { 'f', "a/x", "pwned" } },
	  { "a -> OUTSIDE" }, {}, false, { "a/x" } },
	{ "relative_link_up_then_file_through_it",
	  { { 'l', "a", "../../outside" }, { 'f', "a/x", "pwned" } },
	  { "a -> ../../outside" }, {}, false, { "a/x" } },
	{ "link_made_here_is_never_a_folder",
	  { { 'l', "a", "." }, { 'f', "a/x", "not through a link" } },
	  { "a -> ." }, {}, false, { "a/x" } },
	{ "folder_entry_through_link_keeps_modes",
	  { { 'l', "a", "OUTSIDE" }, { 'd', "a/", "", 0777 }, { 'd', "a/sub/", "", 0777 } },
	  { "a -> OUTSIDE" }, {}, false, { "a/", "a/sub/" } },
	{ "folder_replaced_by_a_link_is_not_given_its_times_or_mode",
	  { { 'd', "a/", "", 0700 }, { 'f', "a", "replaced the folder" }, { 'l', "a", "OUTSIDE" } },
	  { "a -> OUTSIDE" }, {} },
	{ "file_replaces_link_instead_of_writing_through",
	  { { 'l', "a", "OUTSIDE/target.txt" }, { 'f', "a", "replaced the link" } },
	  { "a" }, {} },
	{ "hard_links_out",
	  { { 'h', "up", "../outside/target.txt" }, { 'l', "a", "OUTSIDE" }, { 'h', "through", "a/target.txt" } },
	  { "a -> OUTSIDE" }, {}, true, { "up", "through" } },
	{ "dot_dot_and_absolute_names",
	  { { 'f', "../escape.txt", "pwned" }, { 'f', "ok/../../escape.txt", "pwned" }, { 'f', "/inside.txt", "kept inside" } },
	  { "inside.txt" }, {}, false, { "../escape.txt", "ok/../../escape.txt" } },
	/* Links of the user's where the archive's folders go: replaced when
	 * overwriting, kept otherwise, never followed, wherever they lead. */
	{ "existing_links_give_way_to_folders",
	  { { 'f', "out/x", "new" }, { 'f', "in/y", "new" }, { 'd', "dir/", "" }, { 'f', "dir/z", "new" } },
	  { "dir/", "dir/z", "in/", "in/y", "out/", "out/x", "real/" },
	  { { "out", "OUTSIDE" }, { "in", "real" }, { "dir", "real" } } },
	{ "existing_links_are_kept_without_overwriting",
	  { { 'f', "out/x", "pwned" }, { 'f', "in/y", "not through a link" }, { 'd', "dir/", "" }, { 'f', "dir/z", "not through a link" } },
	  { "dir -> real", "in -> real", "out -> OUTSIDE", "real/" },
	  { { "out", "OUTSIDE" }, { "in", "real" }, { "dir", "real" } }, false, { "out/x", "in/y", "dir/z" }, false },
};

void
PrintTo (const HostileCase &c, std::ostream *out)
{
	*out << c.name;
}

struct HostileFormat {
	const char *name;
	int (*set_format) (struct archive *);
};

constexpr HostileFormat hostile_formats[] = {
	{ "tar", archive_write_set_format_pax_restricted },
	{ "cpio", archive_write_set_format_cpio_newc },
	{ "zip", archive_write_set_format_zip },
};

class LibarchiveHostileTest : public OmTest, public ::testing::WithParamInterface<HostileCase> {
};

TEST_P (LibarchiveHostileTest, StaysInsideTheDestination)
{
	const HostileCase &c = GetParam ();
	const std::string outside = tmp / "outside";
	auto expand = [&outside] (std::string text) {
		if (const auto at = text.find ("OUTSIDE"); at != std::string::npos)
			text.replace (at, 7, outside);
		return text;
	};

	for (const auto &format : hostile_formats) {
		if (c.tar_only && format.set_format != archive_write_set_format_pax_restricted)
			continue;
		SCOPED_TRACE (format.name);
		write_file (outside + "/target.txt", "original");
		g_chmod (outside.c_str (), 0755);
		const Tree outside_before = snapshot (outside);
		struct stat outside_st;
		ASSERT_EQ (stat (outside.c_str (), &outside_st), 0);

		std::vector<std::string> storage;
		storage.reserve (c.entries.size () * 2);
		std::vector<CraftedEntry> entries;
		for (const auto &entry : c.entries) {
			storage.push_back (expand (entry.path));
			const char *path = storage.back ().c_str ();
			storage.push_back (expand (entry.data));
			entries.push_back ({ entry.type, path, storage.back ().c_str (), entry.mode });
		}
		const std::string archive_path = tmp / (std::string ("hostile.") + format.name);
		write_crafted (archive_path, format.set_format, entries);

		const std::string destination = tmp / (std::string ("d/") + format.name);
		om_test::make_dirs (destination);
		for (const auto &[name, target] : c.existing_links) {
			symlink (expand (target).c_str (), (destination + "/" + name).c_str ());
			if (target == "real")
				om_test::make_dirs (destination + "/real");
		}

		g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
		const Outcome outcome = extract (engine, destination, { .overwrite = c.overwrite });
		if (c.refused.empty ())
			EXPECT_TRUE (outcome.ok) << outcome;
		else
			EXPECT_TRUE (outcome.is (OM_ERROR, OM_ERROR_ENTRIES_LEFT_OUT)) << outcome;
		for (const auto &name : c.refused)
			EXPECT_NE (outcome.message.find ("“" + name + "”: "), std::string::npos)
				<< "the error names each entry left out: " << outcome.message;

		EXPECT_EQ (snapshot (outside), outside_before) << "the folder next to the destination changed";
		struct stat outside_after;
		ASSERT_EQ (stat (outside.c_str (), &outside_after), 0);
		EXPECT_EQ (outside_after.st_mode, outside_st.st_mode) << "the folder next to the destination changed its mode";
		EXPECT_EQ (outside_after.st_mtim.tv_sec, outside_st.st_mtim.tv_sec) << "the folder next to the destination changed its time";
		EXPECT_EQ (outside_after.st_mtim.tv_nsec, outside_st.st_mtim.tv_nsec) << "the folder next to the destination changed its time";
		EXPECT_FALSE (exists (tmp / "escape.txt"));
		EXPECT_FALSE (exists (tmp / "d/escape.txt"));
		struct stat st;
		ASSERT_EQ (stat ((outside + "/target.txt").c_str (), &st), 0);
		EXPECT_EQ (st.st_nlink, 1u) << "a hard link to a file outside";

		std::vector<std::string> expected;
		for (const auto &item : c.expected)
			expected.push_back (expand (item));
		EXPECT_EQ (list_tree (destination), expected);
	}
}

INSTANTIATE_TEST_SUITE_P (Cases, LibarchiveHostileTest, ::testing::ValuesIn (hostile_cases),
			  [] (const auto &info) { return std::string (info.param.name); });

/* The descriptors files are written through: a folder is reached only
 * through real folders, also when a link takes a folder's place after it
 * was opened once. */
TEST_F (OmTest, DestinationFoldersNeverGoThroughALink)
{
	const std::string root = tmp / "root";
	om_test::make_dirs (root + "/a/b");
	om_test::make_dirs (tmp / "outside/b");
	ASSERT_EQ (symlink ((tmp / "outside").c_str (), (root + "/out").c_str ()), 0);
	ASSERT_EQ (symlink ("a", (root + "/in").c_str ()), 0);

	DestinationFolders folders (root.c_str ());
	EXPECT_GE (folders.open (""), 0);
	EXPECT_GE (folders.open ("a/b"), 0);
	for (const char *through_link : { "out", "out/b", "in", "in/b" }) {
		errno = 0;
		EXPECT_EQ (folders.open (through_link), -1) << through_link;
		EXPECT_TRUE ((errno == ELOOP) || (errno == ENOTDIR)) << through_link << ": " << g_strerror (errno);
	}

	/* The same path again, now a link: a stale descriptor is not used once forgotten. */
	EXPECT_GE (folders.open ("a/b"), 0);
	ASSERT_EQ (rename ((root + "/a").c_str (), (root + "/moved").c_str ()), 0);
	ASSERT_EQ (symlink ((tmp / "outside").c_str (), (root + "/a").c_str ()), 0);
	folders.forget ();
	EXPECT_EQ (folders.open ("a/b"), -1);

	DestinationFolders remote (nullptr);
	EXPECT_EQ (remote.open (""), -1);
}

/* Damaged archives: a clear library error, never a success, and a rewrite
 * that leaves the archive as it was. */

struct DamagedArchive {
	const char *name;
	const char *file_name;
	const char *mime_type;
	const char *program;
	/* Makes a sound archive of source, run in source. */
	std::vector<std::string> (*command) (const std::string &archive);
	/* Damages the archive's bytes. */
	std::string (*damage) (std::string bytes);
};

const DamagedArchive damaged_archives[] = {
	{ "tar_cut_in_data", "d.tar", "application/x-tar", "tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "-cf", a, "big.bin", "small.txt" }; },
	  [] (std::string b) { return b.substr (0, 300000); } },
	{ "tar_gzip_cut", "d.tar.gz", "application/x-compressed-tar", "tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "-czf", a, "big.bin", "small.txt" }; },
	  [] (std::string b) { return b.substr (0, b.size () / 2); } },
	{ "tar_gzip_corrupted", "d.tar.gz", "application/x-compressed-tar", "tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "-czf", a, "big.bin", "small.txt" }; },
	  /* The first compressed block, just after the gzip header. */
	  [] (std::string b) {
		for (gsize i = 10; i < 74; i++)
			b[i] = (char) ~b[i];
		return b;
	  } },
	{ "zip_cut", "d.zip", "application/zip", "zip",
	  [] (const std::string &a) -> std::vector<std::string> { return { "zip", "-q", a, "big.bin", "small.txt" }; },
	  [] (std::string b) { return b.substr (0, b.size () / 2); } },
	{ "not_an_archive", "d.tar", "application/x-tar", "tar",
	  [] (const std::string &a) -> std::vector<std::string> { return { "tar", "-cf", a, "small.txt" }; },
	  [] (std::string b) { return std::string (b.size (), 'j'); } },
};

void
PrintTo (const DamagedArchive &d, std::ostream *out)
{
	*out << d.name;
}

class LibarchiveDamagedTest : public OmTest, public ::testing::WithParamInterface<DamagedArchive> {
};

TEST_P (LibarchiveDamagedTest, FailsWithTheLibraryMessage)
{
	const DamagedArchive &d = GetParam ();
	SKIP_UNLESS_PROGRAM (d.program);
	const std::string source = tmp / "source";
	write_file (source + "/big.bin", numbered_lines (600000, "\n"));
	write_file (source + "/small.txt", "small");
	set_mtime (source + "/big.bin", 1600000000);
	set_mtime (source + "/small.txt", 1600000000);
	const std::string folder = tmp / "archive";
	const std::string archive_path = folder + "/" + d.file_name;
	om_test::make_dirs (folder);
	run_ok (d.command (archive_path), source);
	write_file (archive_path, d.damage (read_file (archive_path)));
	const std::string damaged = read_file (archive_path);

	g_autoptr (OmArchive) engine = new_engine (archive_path, d.mime_type);
	engine->read_only = FALSE;
	const Outcome listed = list (engine);
	EXPECT_TRUE (listed.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << "listing: " << listed;
	EXPECT_FALSE (listed.message.empty ());

	const Outcome extracted = extract (engine, tmp / "out");
	EXPECT_TRUE (extracted.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << "extraction: " << extracted;
	EXPECT_FALSE (extracted.message.empty ());

	write_file (source + "/new.txt", "new");
	FileList files;
	files.append (source + "/new.txt");
	const Outcome added = add (engine, files.list, source);
	EXPECT_TRUE (added.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << "rewrite: " << added;
	EXPECT_EQ (read_file (archive_path), damaged) << "the archive changed";
	EXPECT_EQ (folder_content (folder), std::vector<std::string> { d.file_name }) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P (Damage, LibarchiveDamagedTest, ::testing::ValuesIn (damaged_archives),
			  [] (const auto &info) { return std::string (info.param.name); });

/* Compressed tars with one flipped byte: every compression that carries a
 * check fails listing, extraction and testing with the archive's name, and
 * a rewrite leaves the file as it was.  The tar's padding keeps the
 * compressor's trailer out of the tar reader's reach. */

struct Compression {
	const char *file_name;
	const char *mime_type;
	const char *program;
	std::vector<std::string> compress;  /* reads the tar on its input */
	/* From the end of the file: a byte of the trailer's check. */
	gsize trailer_byte;
	/* Damage found while the library sets up the decompression (zstd's
	 * frame, the lzop program) is said in the library's words. */
	bool  names_archive = true;
};

const Compression checked_compressions[] = {
	{ "c.tar.gz", "application/x-compressed-tar", "gzip", { "gzip", "-c" }, 6 },
	{ "c.tar.bz2", "application/x-bzip-compressed-tar", "bzip2", { "bzip2", "-c" }, 3 },
	{ "c.tar.xz", "application/x-xz-compressed-tar", "xz", { "xz", "-c" }, 14 },
	{ "c.tar.lz", "application/x-lzip-compressed-tar", "lzip", { "lzip", "-c" }, 18 },
	{ "c.tar.lz4", "application/x-tar", "lz4", { "lz4", "-c" }, 2 },
	{ "c.tar.zst", "application/x-zstd-compressed-tar", "zstd", { "zstd", "-q", "-c" }, 2, false },
	{ "c.tar.lzo", "application/x-lzop-compressed-tar", "lzop", { "lzop", "-c" }, 6, false },
};

struct FlippedByte {
	const char   *where;
	const Compression *compression;
	bool          trailer;
};

std::vector<FlippedByte>
flipped_bytes ()
{
	std::vector<FlippedByte> cases;
	for (const Compression &c : checked_compressions)
		for (bool trailer : { false, true })
			cases.push_back ({ trailer ? "trailer" : "data", &c, trailer });
	return cases;
}

class LibarchiveFlippedByteTest : public OmTest, public ::testing::WithParamInterface<FlippedByte> {
protected:
	/* A sound compressed tar of two text files, 64 KiB records. */
	std::string make_archive (const Compression &c, const std::string &folder)
	{
		const std::string source = tmp / "source";
		write_file (source + "/data.txt", numbered_lines (200000, " line of text\n"));
		write_file (source + "/small.txt", "small");
		om_test::make_dirs (folder);
		const std::string tar_path = tmp / "plain.tar";
		run_ok ({ "tar", "-b", "128", "-cf", tar_path, "data.txt", "small.txt" }, source);
		const std::string archive_path = folder + "/" + c.file_name;
		compress (c, tar_path, archive_path);
		return archive_path;
	}

	/* The compressor writes to its standard output, and that to the file. */
	static void compress (const Compression &c, const std::string &input, const std::string &output)
	{
		g_autofree char *quoted = g_shell_quote (output.c_str ());
		std::vector<std::string> command { "sh", "-c", std::string ("\"$@\" >> ") + quoted, "sh" };
		command.insert (command.end (), c.compress.begin (), c.compress.end ());
		command.push_back (input);
		run_ok (command);
	}
};

TEST_P (LibarchiveFlippedByteTest, IsDamagedAndKeptByARewrite)
{
	const FlippedByte &f = GetParam ();
	const Compression &c = *f.compression;
	SKIP_UNLESS_PROGRAM (c.program);
	const std::string folder = tmp / "archive";
	const std::string archive_path = make_archive (c, folder);
	std::string bytes = read_file (archive_path);
	bytes[f.trailer ? bytes.size () - c.trailer_byte : bytes.size () / 2] ^= 0x55;
	write_file (archive_path, bytes);

	g_autoptr (OmArchive) engine = new_engine (archive_path, c.mime_type);
	engine->read_only = FALSE;
	const std::string damaged = std::string ("“") + c.file_name + "” is damaged";
	const Outcome listed = list (engine);
	EXPECT_TRUE (listed.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << "listing: " << listed;
	if (c.names_archive) {
		EXPECT_NE (listed.message.find (damaged), std::string::npos) << "listing: " << listed;
	}
	const Outcome extracted = extract (engine, tmp / "out");
	EXPECT_TRUE (extracted.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << "extraction: " << extracted;
	const Outcome tested = run_operation (engine, [&] (GAsyncReadyCallback callback, gpointer data) {
		om_archive_test (engine, nullptr, nullptr, callback, data);
	});
	EXPECT_TRUE (tested.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << "test: " << tested;

	write_file (tmp / "new.txt", "new");
	FileList files;
	files.append (tmp / "new.txt");
	const Outcome added = add (engine, files.list, tmp / "");
	EXPECT_TRUE (added.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << "rewrite: " << added;
	EXPECT_EQ (read_file (archive_path), bytes) << "the archive changed";
	EXPECT_EQ (folder_content (folder), std::vector<std::string> { c.file_name }) << "a temporary file was left";
}

/* The same archives, sound, and a gzip file of several members. */
TEST_P (LibarchiveFlippedByteTest, SoundArchiveReads)
{
	const FlippedByte &f = GetParam ();
	const Compression &c = *f.compression;
	SKIP_UNLESS_PROGRAM (c.program);
	std::string archive_path = make_archive (c, tmp / "archive");
	if (f.trailer) {
		if (strcmp (c.program, "gzip") != 0)
			GTEST_SKIP () << "members are a gzip matter";
		/* The tar cut in three, each part a gzip member of its own. */
		const std::string tar = read_file (tmp / "plain.tar");
		g_remove (archive_path.c_str ());
		for (gsize start = 0; start < tar.size (); start += tar.size () / 3 + 1) {
			write_file (tmp / "part", tar.substr (start, tar.size () / 3 + 1));
			compress (c, tmp / "part", archive_path);
		}
	}

	g_autoptr (OmArchive) engine = new_engine (archive_path, c.mime_type);
	const Outcome listed = list (engine);
	ASSERT_TRUE (listed.ok) << listed;
	EXPECT_EQ (listed_names (engine), (std::vector<std::string> { "data.txt", "small.txt" }));
	const Outcome extracted = extract (engine, tmp / "out");
	ASSERT_TRUE (extracted.ok) << extracted;
	EXPECT_EQ (read_file (tmp / "out/data.txt"), read_file (tmp / "source/data.txt"));
}

INSTANTIATE_TEST_SUITE_P (Compressions, LibarchiveFlippedByteTest, ::testing::ValuesIn (flipped_bytes ()),
			  [] (const auto &info) {
				  std::string name = std::string (info.param.compression->program) + "_" + info.param.where;
				  return name;
			  });

/* cpio in the variants GNU cpio writes.  The library reads the "crc"
 * variant without checking the sums of its data: the engine checks them.
 * A rewrite keeps the variant, but writes crc as newc: the library writes
 * no sums. */

struct CpioVariant {
	const char *name;           /* for cpio -H */
	const char *magic;          /* of the archive cpio writes */
	const char *written_magic;  /* of the engine's rewrite */
};

void
PrintTo (const CpioVariant &v, std::ostream *out)
{
	*out << v.name;
}

const CpioVariant cpio_variants[] = {
	{ "crc", "070702", "070701" },
	{ "newc", "070701", "070701" },
	{ "odc", "070707", "070707" },
	{ "bin", "\xc7\x71", "\xc7\x71" },
};

class CpioArchiveTest : public OmTest {
protected:
	/* A file of many blocks, an empty one, a folder, two names of one file
	 * (whose data come with the last) and a file after them. */
	void make_archive (const char *variant)
	{
		SKIP_UNLESS_PROGRAM ("cpio");
		write_file (source + "/data.txt", numbered_lines (3 * 1024 * 1024, " line\n"));
		write_file (source + "/empty.txt", "");
		write_file (source + "/tail.txt", "tail");
		write_file (source + "/d/x.txt", "linked content");
		ASSERT_EQ (link ((source + "/d/x.txt").c_str (), (source + "/linked.txt").c_str ()), 0);
		om_test::make_dirs (folder);
		run_ok ({ "sh", "-c", "printf '%s\\n' d d/x.txt data.txt empty.txt linked.txt tail.txt | cpio -o --quiet -H \"$1\" > \"$2\"",
			  "sh", variant, archive_path }, source);
	}

	/* The archive with one byte of data.txt's data changed. */
	std::string damage ()
	{
		std::string bytes = read_file (archive_path);
		const auto line = bytes.find (std::to_string (1000 * 2654435761u) + " line\n");
		EXPECT_NE (line, std::string::npos);
		bytes[line] ^= 0x01;
		write_file (archive_path, bytes);
		return bytes;
	}

	const std::string source = tmp / "source";
	const std::string folder = tmp / "archive";
	const std::string archive_path = folder + "/a.cpio";
};

class LibarchiveCpioTest : public CpioArchiveTest, public ::testing::WithParamInterface<CpioVariant> {
};

TEST_P (LibarchiveCpioTest, ReadsAndARewriteKeepsTheVariant)
{
	const CpioVariant &v = GetParam ();
	make_archive (v.name);
	if (IsSkipped ())
		return;
	ASSERT_EQ (read_file (archive_path).substr (0, strlen (v.magic)), v.magic);

	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-cpio");
	engine->read_only = FALSE;
	ASSERT_TRUE (list (engine).ok);
	const Outcome extracted = extract (engine, tmp / "out");
	ASSERT_TRUE (extracted.ok) << extracted;
	EXPECT_EQ (read_file (tmp / "out/data.txt"), read_file (source + "/data.txt"));
	EXPECT_EQ (read_file (tmp / "out/linked.txt"), "linked content");
	/* The entries after one whose data were skipped are still followed. */
	StringList selected { "tail.txt" };
	ExtractOptions only_tail;
	only_tail.files = selected.list;
	const Outcome extracted_one = extract (engine, tmp / "one", only_tail);
	EXPECT_TRUE (extracted_one.ok) << extracted_one;
	EXPECT_EQ (read_file (tmp / "one/tail.txt"), "tail");
	const Outcome tested = run_operation (engine, [&] (GAsyncReadyCallback callback, gpointer data) {
		om_archive_test (engine, nullptr, nullptr, callback, data);
	});
	EXPECT_TRUE (tested.ok) << tested;

	write_file (tmp / "new.txt", "new");
	FileList files;
	files.append (tmp / "new.txt");
	const Outcome added = add (engine, files.list, tmp / "");
	ASSERT_TRUE (added.ok) << added;
	const std::string written = read_file (archive_path);
	EXPECT_EQ (written.substr (0, strlen (v.written_magic)), v.written_magic) << "the variant changed";
	/* What cpio itself reads back. */
	const std::string by_cpio = tmp / "by-cpio";
	om_test::make_dirs (by_cpio);
	run_ok ({ "sh", "-c", "cpio -i -d --quiet < \"$1\"", "sh", archive_path }, by_cpio);
	EXPECT_EQ (read_file (by_cpio + "/data.txt"), read_file (source + "/data.txt"));
	EXPECT_EQ (read_file (by_cpio + "/linked.txt"), "linked content");
	EXPECT_EQ (read_file (by_cpio + "/d/x.txt"), "linked content");
	EXPECT_EQ (read_file (by_cpio + "/new.txt"), "new");
}

INSTANTIATE_TEST_SUITE_P (Variants, LibarchiveCpioTest, ::testing::ValuesIn (cpio_variants),
			  [] (const auto &info) { return std::string (info.param.name); });

/* Damaged data of the crc variant fail whatever reads them, with the entry
 * and the archive named, and a rewrite leaves the archive as it was. */
TEST_F (CpioArchiveTest, DataThatFailTheirSumFail)
{
	make_archive ("crc");
	if (IsSkipped ())
		return;
	const std::string damaged = damage ();

	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-cpio");
	engine->read_only = FALSE;
	ASSERT_TRUE (list (engine).ok) << "a listing reads no data";
	const std::string cause = "“data.txt” in “a.cpio” is damaged: its data do not match their checksum";
	const Outcome extracted = extract (engine, tmp / "out");
	EXPECT_TRUE (extracted.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << extracted;
	EXPECT_EQ (extracted.message, cause);
	EXPECT_FALSE (exists (tmp / "out/data.txt")) << "the damaged data were left";
	const Outcome tested = run_operation (engine, [&] (GAsyncReadyCallback callback, gpointer data) {
		om_archive_test (engine, nullptr, nullptr, callback, data);
	});
	EXPECT_TRUE (tested.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << tested;
	EXPECT_EQ (tested.message, cause);

	write_file (tmp / "new.txt", "new");
	FileList files;
	files.append (tmp / "new.txt");
	const Outcome added = add (engine, files.list, tmp / "");
	EXPECT_TRUE (added.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << added;
	EXPECT_NE (added.message.find ("its data do not match their checksum"), std::string::npos) << added;
	EXPECT_EQ (read_file (archive_path), damaged) << "the archive changed";
	EXPECT_EQ (folder_content (folder), std::vector<std::string> { "a.cpio" }) << "a temporary file was left";
}

/* What may follow a gzip member, read in the pieces a file is read in: a
 * further member (also with its magic cut between two pieces) is read,
 * trailing zeros or garbage are left alone as gzip leaves them, and a
 * member that starts but does not go on is damage. */
struct GzipTail {
	const char *name;
	const char *tail;        /* "member" for a second gzip member */
	gsize       tail_size;
	gssize      split;       /* a piece ends this many bytes into the tail */
	bool        sound;
};

const GzipTail gzip_tails[] = {
	{ "second_member", "member", 0, -1, true },
	{ "second_member_magic_split", "member", 0, 1, true },
	{ "zeros", "\0\0\0\0\0\0\0\0", 8, -1, true },
	{ "garbage_with_the_magics_first_byte", "\x1f\x00some garbage", 14, -1, true },
	{ "garbage_with_the_magics_first_byte_split", "\x1f\x00some garbage", 14, 1, true },
	{ "a_lone_magic_byte_at_the_end", "\x1f", 1, -1, true },
	{ "a_member_that_does_not_go_on", "\x1f\x8bsome garbage", 14, -1, false },
};

class GzipTailTest : public OmTest, public ::testing::WithParamInterface<GzipTail> {};

TEST_P (GzipTailTest, IsReadAsGzipReadsIt)
{
	const GzipTail &t = GetParam ();
	SKIP_UNLESS_PROGRAM ("gzip");
	write_file (tmp / "first", numbered_lines (20000, " first\n"));
	write_file (tmp / "second", "second\n");
	run_ok ({ "gzip", "-k", tmp / "first", tmp / "second" });
	const std::string first = read_file (tmp / "first.gz");
	const bool member = strcmp (t.tail, "member") == 0;
	const std::string tail = member ? read_file (tmp / "second.gz") : std::string (t.tail, t.tail_size);
	const std::string file = first + tail;

	/* The file in pieces of 4 KiB, and one ending where the tail asks. */
	std::vector<gsize> ends;
	for (gsize end = 4096; end < first.size (); end += 4096)
		ends.push_back (end);
	if (t.split >= 0)
		ends.push_back (first.size () + t.split);
	ends.push_back (file.size ());
	gsize piece = 0;
	const CompressedStream::Source source = [&] (const void **buffer) -> la_ssize_t {
		const gsize start = (piece == 0) ? 0 : ends[piece - 1];
		if (piece == ends.size ())
			return 0;
		*buffer = file.data () + start;
		return (la_ssize_t) (ends[piece++] - start);
	};
	std::string failure;
	std::unique_ptr<CompressedStream> stream = CompressedStream::open (source, [&] { piece = 0; }, failure);
	ASSERT_NE (stream, nullptr) << failure;

	std::string read;
	const void *buffer;
	la_ssize_t n;
	while ((n = stream->read (&buffer)) > 0)
		read.append (static_cast<const char *> (buffer), n);
	if (!t.sound) {
		EXPECT_LT (n, 0);
		EXPECT_FALSE (stream->failure ().empty ());
		return;
	}
	ASSERT_EQ (n, 0) << stream->failure ();
	EXPECT_EQ (read, read_file (tmp / "first") + (member ? "second\n" : ""));
}

INSTANTIATE_TEST_SUITE_P (Tails, GzipTailTest, ::testing::ValuesIn (gzip_tails),
			  [] (const auto &info) { return std::string (info.param.name); });

/* Cancellation in the middle: the archive comes through a pipe that holds
 * only its first entries until the operation is cancelled. */

class LibarchiveCancelTest : public OmTest {
protected:
	static constexpr int N_ENTRIES = 12;
	static constexpr gsize FIRST_PART = 4 * 1024;  /* four entries of 512 bytes with their headers */

	void SetUp () override
	{
		std::vector<std::string> names;
		for (int i = 0; i < N_ENTRIES; i++)
			names.push_back ("file-" + std::to_string (i) + ".txt");
		std::vector<CraftedEntry> entries;
		for (const auto &name : names)
			entries.push_back ({ 'f', name.c_str (), content.c_str () });
		write_crafted (tmp / "plain.tar", archive_write_set_format_pax_restricted, entries);
		bytes = read_file (tmp / "plain.tar");
		g_unlink ((tmp / "plain.tar").c_str ());

		folder = tmp / "archive";
		om_test::make_dirs (folder);
		pipe_path = folder + "/pipe.tar";
		ASSERT_EQ (mkfifo (pipe_path.c_str (), 0644), 0);
		/* Read-write: opening does not wait for a reader, and the first
		 * part fits in the pipe. */
		pipe_fd = open (pipe_path.c_str (), O_RDWR);
		ASSERT_GE (pipe_fd, 0);
		ASSERT_EQ (write (pipe_fd, bytes.data (), FIRST_PART), (gssize) FIRST_PART);
	}

	void TearDown () override
	{
		if (pipe_fd >= 0)
			close (pipe_fd);
	}

	/* The rest of the archive, then its end. */
	void feed_the_rest ()
	{
		EXPECT_EQ (write (pipe_fd, bytes.data () + FIRST_PART, bytes.size () - FIRST_PART), (gssize) (bytes.size () - FIRST_PART));
		close (pipe_fd);
		pipe_fd = -1;
	}

	const std::string content = std::string (512, 'c');
	std::string bytes;
	std::string folder;
	std::string pipe_path;
	int pipe_fd = -1;
};

TEST_F (LibarchiveCancelTest, ExtractionStopsWhereItWas)
{
	g_autoptr (OmArchive) engine = new_engine (pipe_path, "application/x-tar");
	g_autoptr (GCancellable) cancellable = g_cancellable_new ();
	const std::string destination = tmp / "out";
	om_test::make_dirs (destination);
	g_autoptr (GFile) destination_file = g_file_new_for_path (destination.c_str ());

	om_test::AsyncWaiter waiter;
	om_archive_extract (engine, nullptr, destination_file, nullptr, FALSE, TRUE, FALSE, nullptr, cancellable,
			    &om_test::AsyncWaiter::callback, &waiter);
	/* The fourth file is done once its time is set. */
	ASSERT_TRUE (om_test::run_main_loop_until ([&] {
		struct stat st;
		return stat ((destination + "/file-3.txt").c_str (), &st) == 0 && st.st_mtime == 1600000000;
	}));
	g_cancellable_cancel (cancellable);
	feed_the_rest ();

	g_autoptr (GError) error = nullptr;
	EXPECT_FALSE (om_archive_operation_finish (engine, waiter.wait (), &error));
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_STOPPED)) << (error ? error->message : "no error");
	EXPECT_EQ (list_tree (destination), (std::vector<std::string> { "file-0.txt", "file-1.txt", "file-2.txt", "file-3.txt" }));
	EXPECT_EQ (read_file (destination + "/file-3.txt"), content);
}

TEST_F (LibarchiveCancelTest, RewriteLeavesTheArchiveAndNoTemporaryFile)
{
	g_autoptr (OmArchive) engine = new_engine (pipe_path, "application/x-tar");
	g_autoptr (GCancellable) cancellable = g_cancellable_new ();
	StringList removed { "file-1.txt" };

	om_test::AsyncWaiter waiter;
	om_archive_remove (engine, removed.list, OM_COMPRESSION_NORMAL, cancellable, &om_test::AsyncWaiter::callback, &waiter);
	ASSERT_TRUE (om_test::run_main_loop_until ([&] { return om_archive_progress_get_completed_files (engine) >= 1; }));
	g_cancellable_cancel (cancellable);
	feed_the_rest ();

	g_autoptr (GError) error = nullptr;
	EXPECT_FALSE (om_archive_operation_finish (engine, waiter.wait (), &error));
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_STOPPED)) << (error ? error->message : "no error");
	struct stat st;
	ASSERT_EQ (lstat (pipe_path.c_str (), &st), 0);
	EXPECT_TRUE (S_ISFIFO (st.st_mode)) << "the archive was replaced";
	EXPECT_EQ (folder_content (folder), std::vector<std::string> { "pipe.tar" }) << "a temporary file was left";
}

TEST_F (LibarchiveTest, RewriteCancelledBeforeItStartsChangesNothing)
{
	const std::string folder = tmp / "archive";
	const std::string archive_path = folder + "/a.tar.gz";
	om_test::make_dirs (folder);
	write_crafted (archive_path, [] (struct archive *a) {
		archive_write_add_filter_gzip (a);
		return archive_write_set_format_pax_restricted (a);
	}, { { 'f', "a.txt", "a" }, { 'f', "b.txt", "b" } });
	const std::string before = read_file (archive_path);

	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-compressed-tar");
	g_autoptr (GCancellable) cancellable = g_cancellable_new ();
	g_cancellable_cancel (cancellable);
	write_file (tmp / "new.txt", "new");
	FileList files;
	files.append (tmp / "new.txt");
	const Outcome outcome = add (engine, files.list, tmp.path (), false, OM_COMPRESSION_NORMAL, cancellable);
	EXPECT_TRUE (outcome.is (OM_ERROR, OM_ERROR_STOPPED)) << outcome;
	EXPECT_EQ (read_file (archive_path), before);
	EXPECT_EQ (folder_content (folder), std::vector<std::string> { "a.tar.gz" });
}

/* Writing details */

TEST_F (LibarchiveTest, EpubIsWrittenAsZipWithItsMimetypeFirstAndStored)
{
	SKIP_UNLESS_PROGRAM ("zip");
	SKIP_UNLESS_PROGRAM ("zipinfo");
	const std::string book = tmp / "book";
	const std::string epub = tmp / "book.epub";
	std::string chapter = "<html><body>";
	for (int i = 0; i < 2000; i++)
		chapter += "<p>paragraph " + std::to_string (i) + "</p>";
	write_file (book + "/mimetype", "application/epub+zip");
	write_file (book + "/META-INF/container.xml", "<container/>");
	write_file (book + "/OEBPS/one.xhtml", chapter);
	run_ok ({ "zip", "-q", "-X", "-0", epub, "mimetype" }, book);
	run_ok ({ "zip", "-q", "-X", "-r", epub, "META-INF", "OEBPS" }, book);

	g_autoptr (OmArchive) engine = new_engine (epub, "application/epub+zip");
	ASSERT_TRUE (list (engine).ok);
	write_file (book + "/OEBPS/two.xhtml", chapter);
	FileList files;
	files.append (book + "/OEBPS/two.xhtml");
	const Outcome added = add (engine, files.list, book);
	ASSERT_TRUE (added.ok) << added;

	const std::string names = run_ok ({ "zipinfo", "-1", epub });
	EXPECT_TRUE (names.starts_with ("mimetype\n")) << names;
	EXPECT_NE (names.find ("OEBPS/two.xhtml"), std::string::npos) << names;
	const std::string details = run_ok ({ "zipinfo", epub });
	for (const auto &[name, method] : { std::pair { " mimetype\n", " stor " }, std::pair { " OEBPS/two.xhtml\n", " defN " } }) {
		const auto at = details.find (name);
		ASSERT_NE (at, std::string::npos) << details;
		const auto line = details.substr (details.rfind ('\n', at) + 1, at - details.rfind ('\n', at));
		EXPECT_NE (line.find (method), std::string::npos) << line;
	}
}

TEST_F (LibarchiveTest, CompressionLevelReachesTheFilterOrTheFormat)
{
	/* Words in a random order: the levels differ by a fair margin on it. */
	constexpr const char *words[] = { "alpha", "beta", "gamma", "archive", "entry", "folder", "stream", "block" };
	g_autoptr (GRand) rand = g_rand_new_with_seed (1);
	std::string text;
	while (text.size () < 1000000) {
		for (int i = 0; i < 8; i++)
			text.append (words[g_rand_int_range (rand, 0, G_N_ELEMENTS (words))]).append (" ");
		text += std::to_string (g_rand_int_range (rand, 0, 100000)) + "\n";
	}
	write_file (tmp / "text.txt", text);

	struct LevelCase {
		const char *extension;
		const char *mime_type;
		const char *program;  /* the library runs it for this filter; nullptr: none */
	};
	constexpr LevelCase cases[] = {
		{ ".tar.gz", "application/x-compressed-tar", nullptr },
		{ ".tar.bz2", "application/x-bzip-compressed-tar", nullptr },
		{ ".tar.xz", "application/x-xz-compressed-tar", nullptr },
		{ ".tar.lzma", "application/x-lzma-compressed-tar", nullptr },
		{ ".tar.lz", "application/x-lzip-compressed-tar", nullptr },
		{ ".tar.lzo", "application/x-lzop-compressed-tar", "lzop" },
		{ ".tar.zst", "application/x-zstd-compressed-tar", nullptr },
		{ ".zip", "application/zip", nullptr },
		{ ".epub", "application/epub+zip", nullptr },
		{ ".7z", "application/x-7z-compressed", nullptr },
	};
	for (const auto &level_case : cases) {
		SCOPED_TRACE (level_case.mime_type);
		if ((level_case.program != nullptr) && !om_test::program_available (level_case.program))
			continue;
		EXPECT_TRUE (om_archive_libarchive_writes_compression_level (level_case.mime_type));
		auto archive_size = [&] (OmCompression compression) {
			const std::string path = tmp / ("level" + std::to_string (compression) + level_case.extension);
			g_autoptr (OmArchive) engine = new_engine (path, level_case.mime_type);
			FileList files;
			files.append (tmp / "text.txt");
			EXPECT_TRUE (add (engine, files.list, tmp.path (), false, compression).ok);
			struct stat st;
			return (stat (path.c_str (), &st) == 0) ? st.st_size : 0;
		};
		EXPECT_LT (archive_size (OM_COMPRESSION_VERY_FAST), (off_t) text.size ()) << "the fastest level still compresses";
		EXPECT_LT (archive_size (OM_COMPRESSION_MAXIMUM), archive_size (OM_COMPRESSION_FAST));
	}
	for (const char *mime_type : { "application/x-tar", "application/x-tarz", "application/x-cpio", "application/x-cd-image" })
		EXPECT_FALSE (om_archive_libarchive_writes_compression_level (mime_type)) << mime_type;
}

TEST_F (LibarchiveTest, UpdateReplacesOnlyWithNewerFiles)
{
	const std::string archive_path = tmp / "update.tar";
	write_crafted (archive_path, archive_write_set_format_pax_restricted, { { 'f', "f.txt", "archived" } });
	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
	const std::string source = tmp / "source";
	write_file (source + "/f.txt", "on disk");
	FileList files;
	files.append (source + "/f.txt");

	for (const auto &[mtime, expected] : { std::pair<gint64, const char *> { 1500000000, "archived" }, { 1700000000, "on disk" } }) {
		set_mtime (source + "/f.txt", mtime);
		ASSERT_TRUE (add (engine, files.list, source, true).ok);
		ASSERT_TRUE (list (engine).ok);
		EXPECT_EQ (listed_names (engine), std::vector<std::string> { "f.txt" });
		const std::string destination = tmp / ("out" + std::to_string (mtime));
		ASSERT_TRUE (extract (engine, destination).ok);
		EXPECT_EQ (read_file (destination + "/f.txt"), expected) << "file on disk from " << mtime;
	}
}

TEST_F (LibarchiveTest, PasteDropAndUpdateNameTheirEntries)
{
	const std::string archive_path = tmp / "other.tar";
	write_crafted (archive_path, archive_write_set_format_pax_restricted, { { 'd', "docs/" }, { 'f', "docs/a.txt", "a" } });
	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
	ASSERT_TRUE (list (engine).ok);

	/* Entries copied from /src/ are pasted into /docs/. */
	write_file (tmp / "clip/src/x.txt", "x");
	write_file (tmp / "clip/src/sub/y.txt", "y");
	g_autoptr (GFile) clip = g_file_new_for_path ((tmp / "clip").c_str ());
	StringList copied { "src/x.txt", "src/sub/y.txt" };
	char base_dir[] = "/src/";
	char current_dir[] = "/docs/";
	Outcome outcome = run_operation (engine, [&] (GAsyncReadyCallback callback, gpointer data) {
		om_archive_paste_clipboard (engine, nullptr, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0, OM_CLIPBOARD_OP_COPY,
					    base_dir, copied.list, clip, current_dir, nullptr, callback, data);
	});
	ASSERT_TRUE (outcome.ok) << outcome;

	/* Files dropped from two folders land in /drop/. */
	write_file (tmp / "one/1.txt", "1");
	write_file (tmp / "two/2.txt", "2");
	FileList dropped;
	dropped.append (tmp / "one/1.txt");
	dropped.append (tmp / "two/2.txt");
	outcome = run_operation (engine, [&] (GAsyncReadyCallback callback, gpointer data) {
		OM_ARCHIVE_GET_CLASS (engine)->add_dropped_files (engine, dropped.list, "/drop/", nullptr, FALSE,
								  OM_COMPRESSION_NORMAL, 0, nullptr, callback, data);
	});
	ASSERT_TRUE (outcome.ok) << outcome;

	/* A file opened from the archive and edited goes back to its place. */
	write_file (tmp / "opened/docs/a.txt", "edited");
	FileList opened, folders;
	opened.append (tmp / "opened/docs/a.txt");
	folders.append (tmp / "opened");
	outcome = run_operation (engine, [&] (GAsyncReadyCallback callback, gpointer data) {
		om_archive_update_open_files (engine, opened.list, folders.list, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0,
					      nullptr, callback, data);
	});
	ASSERT_TRUE (outcome.ok) << outcome;

	ASSERT_TRUE (list (engine).ok);
	EXPECT_EQ (listed_names (engine), (std::vector<std::string> {
		"docs", "docs/a.txt", "docs/sub/y.txt", "docs/x.txt", "drop/1.txt", "drop/2.txt" }));
	ASSERT_TRUE (extract (engine, tmp / "out").ok);
	EXPECT_EQ (read_file (tmp / "out/docs/a.txt"), "edited");
	EXPECT_EQ (read_file (tmp / "out/docs/sub/y.txt"), "y");
}

TEST_F (LibarchiveTest, AddingSpecialFilesWritesNothingForThem)
{
	const std::string source = tmp / "source";
	write_file (source + "/a.txt", "a");
	ASSERT_EQ (mkfifo ((source + "/pipe").c_str (), 0644), 0);
	const std::string archive_path = tmp / "special.tar";
	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
	FileList files;
	files.append (source + "/pipe");
	files.append (source + "/a.txt");
	const Outcome added = add (engine, files.list, source);
	ASSERT_TRUE (added.ok) << added;
	ASSERT_TRUE (list (engine).ok);
	EXPECT_EQ (listed_names (engine), std::vector<std::string> { "a.txt" });
}

/* The library writes no boot record: a bootable disc image is not
 * rewritten (it would no longer start), one without is. */
TEST_F (LibarchiveTest, ABootableDiscImageIsNotRewritten)
{
	SKIP_UNLESS_PROGRAM ("genisoimage");
	const std::string source = tmp / "source";
	write_file (source + "/boot.img", std::string (2048, 'b'));
	write_file (source + "/a.txt", "a");
	write_file (tmp / "new.txt", "new");
	for (bool bootable : { true, false }) {
		SCOPED_TRACE (bootable ? "bootable" : "plain");
		const std::string archive_path = tmp / (bootable ? "boot.iso" : "plain.iso");
		std::vector<std::string> command { "genisoimage", "-quiet", "-R", "-o", archive_path };
		if (bootable)
			command.insert (command.end (), { "-b", "boot.img", "-no-emul-boot" });
		command.push_back (".");
		run_ok (command, source);
		const std::string image = read_file (archive_path);

		g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-cd-image");
		engine->read_only = FALSE;
		ASSERT_TRUE (list (engine).ok);
		FileList files;
		files.append (tmp / "new.txt");
		const Outcome added = add (engine, files.list, tmp / "");
		if (bootable) {
			EXPECT_TRUE (added.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << added;
			EXPECT_NE (added.message.find ("bootable disc image"), std::string::npos) << added;
			EXPECT_EQ (read_file (archive_path), image) << "the image changed";
		}
		else {
			ASSERT_TRUE (added.ok) << added;
			EXPECT_EQ (om_test::archive_member (archive_path, "new.txt"), "new");
		}
	}
}

/* Files whose size is not what they hold when read (as a file that grows
 * or shrinks while it is added): the entry would be cut or padded with
 * zeros, so the add fails naming it and the archive stays as it was. */
TEST_F (LibarchiveTest, AFileThatChangesWhileAddedFailsTheAdd)
{
	const char *const changing_files[] = {
		"/proc/self/status",                        /* size 0, text when read */
		"/sys/kernel/mm/transparent_hugepage/enabled", /* size 4096, one line */
	};
	write_file (tmp / "a.txt", "a");
	const std::string archive_path = tmp / "kept.tar.gz";
	run_ok ({ "tar", "-czf", archive_path, "a.txt" }, tmp / "");
	const std::string kept = read_file (archive_path);
	int tried = 0;
	for (const char *path : changing_files) {
		SCOPED_TRACE (path);
		GStatBuf buf;
		g_autofree char *content = nullptr;
		gsize length;
		if (g_stat (path, &buf) != 0 || !g_file_get_contents (path, &content, &length, nullptr) || (gsize) buf.st_size == length)
			continue;
		tried++;
		g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-compressed-tar");
		engine->read_only = FALSE;
		ASSERT_TRUE (list (engine).ok);
		FileList files;
		files.append (path);
		g_autofree char *base = g_path_get_dirname (path);
		const Outcome added = add (engine, files.list, base);
		EXPECT_TRUE (added.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << added;
		EXPECT_NE (added.message.find ("changed while it was being added"), std::string::npos) << added;
		EXPECT_EQ (read_file (archive_path), kept) << "the archive changed";
	}
	if (tried == 0)
		GTEST_SKIP () << "no file here whose size differs from what it holds";
}

/* The files are read ahead of the writer: many small ones, a large one
 * read in many pieces, a second name of it (stored as a link, its data not
 * read again), a link and an empty file all go in whole, in the order given. */
TEST_F (LibarchiveTest, AddedFilesGoInWholeInTheirOrderWhateverTheirNumberAndSize)
{
	const std::string source = tmp / "source";
	std::vector<std::string> names;
	for (int i = 0; i < 700; i++) {
		g_autofree char *name = g_strdup_printf ("small-%03d.txt", 699 - i);
		write_file (source + "/" + name, std::string (name) + std::string (i * 7, 's'));
		names.push_back (name);
	}
	const std::string big = om_test::random_bytes (13, 9 * 1024 * 1024 + 17);
	write_file (source + "/big.bin", big);
	ASSERT_EQ (link ((source + "/big.bin").c_str (), (source + "/big-link").c_str ()), 0);
	ASSERT_EQ (symlink ("big.bin", (source + "/soft").c_str ()), 0);
	write_file (source + "/empty", "");
	names.insert (names.begin () + 350, { "big.bin", "soft", "big-link", "empty" });

	FileList files;
	for (const auto &name : names)
		files.append (source + "/" + name);
	const std::string archive_path = tmp / "many.tar.zst";
	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-zstd-compressed-tar");
	const Outcome added = add (engine, files.list, source);
	ASSERT_TRUE (added.ok) << added;

	std::vector<std::string> stored;
	struct archive *reader = archive_read_new ();
	archive_read_support_filter_all (reader);
	archive_read_support_format_all (reader);
	ASSERT_EQ (archive_read_open_filename (reader, archive_path.c_str (), 65536), ARCHIVE_OK);
	for (struct archive_entry *entry; archive_read_next_header (reader, &entry) == ARCHIVE_OK;)
		stored.emplace_back (archive_entry_pathname (entry));
	archive_read_free (reader);
	EXPECT_EQ (stored, names) << "in the order given";
	ASSERT_TRUE (extract (engine, tmp / "out").ok);
	for (int i = 0; i < 700; i++) {
		g_autofree char *name = g_strdup_printf ("small-%03d.txt", 699 - i);
		ASSERT_EQ (read_file (tmp / "out/" + name), std::string (name) + std::string (i * 7, 's')) << name;
	}
	EXPECT_EQ (read_file (tmp / "out/big.bin"), big);
	struct stat big_st, link_st;
	ASSERT_EQ (stat ((tmp / "out/big.bin").c_str (), &big_st), 0);
	ASSERT_EQ (stat ((tmp / "out/big-link").c_str (), &link_st), 0);
	EXPECT_EQ (big_st.st_ino, link_st.st_ino) << "a hard link, not a copy";
	EXPECT_EQ (read_file (tmp / "out/empty"), "");
	EXPECT_EQ (std::ranges::count (list_tree (tmp / "out"), "soft -> big.bin"), 1);
}

/* A file that can no longer be read when its turn comes fails the add by
 * its name, after the files before it were read and while those after it
 * may be read already; the archive stays as it was. */
TEST_F (LibarchiveTest, AFileGoneBeforeItIsAddedFailsTheAddAndKeepsTheArchive)
{
	const std::string source = tmp / "source";
	write_file (source + "/first.txt", "first");
	write_file (source + "/last.txt", "last");
	const std::string folder = tmp / "archive";
	const std::string archive_path = folder + "/kept.tar.gz";
	om_test::make_dirs (folder);
	write_crafted (archive_path, [] (struct archive *a) {
		archive_write_add_filter_gzip (a);
		return archive_write_set_format_pax_restricted (a);
	}, { { 'f', "old.txt", "old" } });
	const std::string before = read_file (archive_path);

	FileList files;
	for (const char *name : { "first.txt", "gone.txt", "last.txt" })
		files.append (source + "/" + name);
	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-compressed-tar");
	const Outcome added = add (engine, files.list, source);
	EXPECT_TRUE (added.is (G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) << added;
	EXPECT_NE (added.message.find ("gone.txt"), std::string::npos) << added;
	EXPECT_EQ (read_file (archive_path), before);
	EXPECT_EQ (folder_content (folder), std::vector<std::string> { "kept.tar.gz" });
}

TEST_F (LibarchiveTest, AddingAFolderAgainReplacesItsEntry)
{
	const std::string source = tmp / "source";
	om_test::make_dirs (source + "/d");
	const std::string archive_path = tmp / "folders.tar";
	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/x-tar");
	FileList files;
	files.append (source + "/d");
	ASSERT_TRUE (add (engine, files.list, source).ok);
	ASSERT_TRUE (add (engine, files.list, source).ok);
	ASSERT_TRUE (list (engine).ok);
	ASSERT_EQ (engine->files->len, 1u);
	EXPECT_STREQ (static_cast<FileData *> (g_ptr_array_index (engine->files, 0))->original_path, "d/");
}

/* A rewrite reads every entry it keeps: data that fails its check is never
 * copied into an archive that would then test as sound. */
TEST_F (LibarchiveTest, RewriteOfDamagedDataFailsAndNamesTheEntry)
{
	SKIP_UNLESS_PROGRAM ("zip");
	const std::string source = tmp / "source";
	write_file (source + "/kept.txt", "THE-KEPT-CONTENT");
	write_file (source + "/gone.txt", "removed");
	const std::string folder = tmp / "archive";
	const std::string archive_path = folder + "/crc.zip";
	om_test::make_dirs (folder);
	run_ok ({ "zip", "-q", "-0", archive_path, "kept.txt", "gone.txt" }, source);
	std::string bytes = read_file (archive_path);
	const auto at = bytes.find ("THE-KEPT-CONTENT");
	ASSERT_NE (at, std::string::npos);
	bytes[at] = 'X';
	write_file (archive_path, bytes);

	g_autoptr (OmArchive) engine = new_engine (archive_path, "application/zip");
	engine->read_only = FALSE;
	ASSERT_TRUE (list (engine).ok);
	StringList gone { "gone.txt" };
	const Outcome removal = remove (engine, gone.list);
	EXPECT_TRUE (removal.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << removal;
	EXPECT_NE (removal.message.find ("“kept.txt”"), std::string::npos) << removal.message;
	EXPECT_EQ (read_file (archive_path), bytes) << "the archive changed";
	EXPECT_EQ (folder_content (folder), std::vector<std::string> { "crc.zip" }) << "a temporary file was left";
}

/* Adding through the archive object: a link to a folder is stored as a link
 * next to the folder itself, and the second name of a file as a hard link
 * where the format has them. */
TEST_F (LibarchiveTest, LinksBesideTheirFoldersAndHardLinksAreStoredAsSuch)
{
	const struct {
		const char *file_name;
		const char *mime_type;
		bool        hard_links;
	} formats[] = {
		{ "l.tar", "application/x-tar", true },
		{ "l.tar.gz", "application/x-compressed-tar", true },
		{ "l.cpio", "application/x-cpio", true },
		{ "l.iso", "application/x-cd-image", false },
	};

	const std::string source = tmp / "source";
	write_file (source + "/d/real/f.txt", "the file");
	symlink ("real", (source + "/d/zlink").c_str ());
	write_file (source + "/d/h1", "two names");
	ASSERT_EQ (link ((source + "/d/h1").c_str (), (source + "/d/h2").c_str ()), 0);

	for (const auto &format : formats) {
		SCOPED_TRACE (format.file_name);
		g_autoptr (OmArchive) engine = new_engine (tmp / format.file_name, format.mime_type);
		engine->read_only = FALSE;
		g_autoptr (GFile) base = g_file_new_for_path (source.c_str ());
		FileList files;
		files.append (source + "/d");
		const Outcome added = run_operation (engine, [&] (GAsyncReadyCallback callback, gpointer data) {
			om_archive_add_files (engine, files.list, base, nullptr, FALSE, FALSE, nullptr, FALSE,
					      OM_COMPRESSION_NORMAL, 0, nullptr, callback, data);
		});
		ASSERT_TRUE (added.ok) << added;
		ASSERT_TRUE (list (engine).ok);
		const std::string destination = tmp / (std::string ("out-") + format.file_name);
		const Outcome extracted = extract (engine, destination);
		ASSERT_TRUE (extracted.ok) << extracted;

		EXPECT_EQ (list_tree (destination), (std::vector<std::string> { "d/", "d/h1", "d/h2", "d/real/", "d/real/f.txt",
										  "d/zlink -> real" }));
		EXPECT_EQ (read_file (destination + "/d/real/f.txt"), "the file");
		EXPECT_EQ (read_file (destination + "/d/h2"), "two names");
		if (format.hard_links) {
			struct stat st1, st2;
			ASSERT_EQ (stat ((destination + "/d/h1").c_str (), &st1), 0);
			ASSERT_EQ (stat ((destination + "/d/h2").c_str (), &st2), 0);
			EXPECT_EQ (st1.st_ino, st2.st_ino) << "a hard link, not a copy";
		}
	}
}

/* Zip archives made on Unix keep a backslash as a character of the name;
 * an older writer flagged names UTF-8 that are not. */

namespace {

/* "name: content" of every file of a folder. */
std::vector<std::string>
files_and_content (const std::string &folder)
{
	std::vector<std::string> found;
	for (const auto &name : folder_content (folder))
		found.push_back (name + ": " + read_file (folder + "/" + name));
	return found;
}

std::string
made_by_zip (const std::string              &archive,
	     const std::string              &source,
	     const std::vector<std::string> &names)
{
	std::vector<std::string> command = { "zip", "-q", archive, "--" };
	for (const auto &name : names) {
		write_file (source + "/" + name, "content of " + name);
		command.push_back (name);
	}
	run_ok (command, source);
	return archive;
}

} // namespace

TEST_F (LibarchiveTest, ZipNamesMadeOnUnixAreReadAsStored)
{
	SKIP_UNLESS_PROGRAM ("zip");
	const std::vector<std::string> names = { "back\\slash", "lat\xe9n", "plain.txt", "\\n" };
	const std::string plain = made_by_zip (tmp / "plain.zip", tmp / "source", names);
	const std::string flagged = tmp / "flagged.zip";
	write_file (flagged, flagged_utf8 (read_file (plain), "lat\xe9n", true));

	std::vector<std::string> sorted = names, expected;
	std::sort (sorted.begin (), sorted.end ());
	for (const auto &name : sorted)
		expected.push_back (name + ": content of " + name);
	for (const auto &path : { plain, flagged }) {
		SCOPED_TRACE (path);
		g_autoptr (OmArchive) engine = new_engine (path, "application/zip");
		engine->read_only = FALSE;
		ASSERT_TRUE (list (engine).ok);
		EXPECT_EQ (listed_names (engine), sorted);
		const Outcome extraction = extract (engine, path + ".out");
		ASSERT_TRUE (extraction.ok) << extraction;
		EXPECT_EQ (files_and_content (path + ".out"), expected);

		/* A rewrite copies them under their names, as bytes without the flag. */
		StringList gone { "plain.txt" };
		const Outcome removal = remove (engine, gone.list);
		ASSERT_TRUE (removal.ok) << removal;
		EXPECT_EQ (run_ok ({ "zipinfo", "-1", path }), "back\\slash\nlat\xe9n\n\\n\n");
		ASSERT_TRUE (list (engine).ok);
		EXPECT_EQ (listed_names (engine), (std::vector<std::string> { "\\n", "back\\slash", "lat\xe9n" }));
	}
}

TEST_F (LibarchiveTest, ZipFileNamedWithATrailingBackslashIsRefusedNeverLost)
{
	SKIP_UNLESS_PROGRAM ("zip");
	const std::string path = made_by_zip (tmp / "trail.zip", tmp / "source", { "trail\\", "\\", "keep.txt" });
	const std::string bytes = read_file (path);
	g_autoptr (OmArchive) engine = new_engine (path, "application/zip");
	engine->read_only = FALSE;
	ASSERT_TRUE (list (engine).ok);
	EXPECT_EQ (listed_names (engine), (std::vector<std::string> { "\\", "keep.txt", "trail\\" }));

	/* The library reads them as folders without their data: refused before
	 * anything is written, so that another reader can do the work. */
	const Outcome extraction = extract (engine, tmp / "all");
	EXPECT_TRUE (extraction.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << extraction;
	EXPECT_NE (extraction.message.find ("“trail\\”"), std::string::npos) << extraction.message;
	EXPECT_EQ (folder_content (tmp / "all"), std::vector<std::string> {});
	StringList keep { "keep.txt" };
	ExtractOptions selection;
	selection.files = keep.list;
	ASSERT_TRUE (extract (engine, tmp / "one", selection).ok);
	EXPECT_EQ (files_and_content (tmp / "one"), std::vector<std::string> { "keep.txt: content of keep.txt" });
	const Outcome test = run_operation (engine, [&] (GAsyncReadyCallback callback, gpointer data) {
		om_archive_test (engine, nullptr, nullptr, callback, data);
	});
	EXPECT_TRUE (test.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << test;

	/* A rewrite cannot copy them: it fails and leaves the archive. */
	const Outcome removal = remove (engine, keep.list);
	EXPECT_TRUE (removal.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << removal;
	EXPECT_EQ (read_file (path), bytes);

	/* Nor does this engine write a file of such a name. */
	const std::string whl = tmp / "new.whl";
	g_autoptr (OmArchive) writer = new_engine (whl, "application/x-wheel+zip");
	FileList files;
	files.append (tmp / "source/trail\\");
	const Outcome addition = add (writer, files.list, tmp / "source");
	EXPECT_TRUE (addition.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << addition;
	EXPECT_FALSE (exists (whl));
}

/* An entry whose name the library cannot give (flagged UTF-8 in its local
 * header only) is never listed, copied or extracted without a name. */
TEST_F (LibarchiveTest, ZipEntryWithoutAReadableNameIsReportedByItsPlace)
{
	SKIP_UNLESS_PROGRAM ("zip");
	const std::string path = tmp / "nameless.zip";
	write_file (path, flagged_utf8 (read_file (made_by_zip (tmp / "made.zip", tmp / "source", { "keep.txt", "lat\xe9n" })), "lat\xe9n", false));
	const std::string bytes = read_file (path);
	g_autoptr (OmArchive) engine = new_engine (path, "application/zip");
	engine->read_only = FALSE;

	const Outcome listing = list (engine);
	EXPECT_TRUE (listing.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << listing;
	EXPECT_NE (listing.message.find ("entry 2"), std::string::npos) << listing.message;
	const Outcome extraction = extract (engine, tmp / "out");
	EXPECT_TRUE (extraction.is (OM_ERROR, OM_ERROR_ENTRIES_LEFT_OUT)) << extraction;
	EXPECT_NE (extraction.message.find ("entry 2"), std::string::npos) << extraction.message;
	EXPECT_EQ (files_and_content (tmp / "out"), std::vector<std::string> { "keep.txt: content of keep.txt" });
	FileList files;
	write_file (tmp / "more/new.txt", "new");
	files.append (tmp / "more/new.txt");
	const Outcome addition = add (engine, files.list, tmp / "more");
	EXPECT_TRUE (addition.is (OM_ERROR, OM_ERROR_COMMAND_ERROR)) << addition;
	EXPECT_EQ (read_file (path), bytes);
}
