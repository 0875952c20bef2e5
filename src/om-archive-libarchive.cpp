#include "om-archive-libarchive.h"

#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include "file-utils.h"
#include "gio-utils.h"
#include "glib-utils.h"
#include "om-archive-libarchive-folders.h"
#include "om-archive-libarchive-guard.h"
#include "om-archive-libarchive-input.h"
#include "om-archive-libarchive-output.h"
#include "om-archive-libarchive-read-ahead.h"

struct _OmArchiveLibarchivePrivate {
	gint64 compressed_size;    /* bytes read from the file by the last listing */
	gint64 uncompressed_size;  /* sum of the entry sizes seen by the last listing */
};
typedef struct _OmArchiveLibarchivePrivate OmArchiveLibarchivePrivate;

G_DEFINE_TYPE_WITH_PRIVATE (OmArchiveLibarchive, om_archive_libarchive, OM_TYPE_ARCHIVE)

static OmArchiveLibarchivePrivate *
get_private (OmArchive *archive)
{
	return static_cast<OmArchiveLibarchivePrivate *> (om_archive_libarchive_get_instance_private (OM_ARCHIVE_LIBARCHIVE (archive)));
}

namespace {

constexpr const char *libarchiver_mime_types[] = {
	"application/epub+zip",
	"application/vnd.debian.binary-package",
	"application/vnd.ms-cab-compressed",
	"application/x-7z-compressed",
	"application/x-ar",
	"application/x-bzip-compressed-tar",
	"application/x-cbr",
	"application/x-cbz",
	"application/x-cd-image",
	"application/x-compressed-tar",
	"application/x-cpio",
	"application/x-deb",
	"application/x-lha",
	"application/x-lrzip-compressed-tar",
	"application/x-lzip-compressed-tar",
	"application/x-lzma-compressed-tar",
	"application/x-lzop-compressed-tar",
	"application/x-rar",
	"application/x-rpm",
	"application/x-tar",
	"application/x-tarz",
	"application/x-xar",
	"application/x-xz-compressed-tar",
	"application/x-zstd-compressed-tar",
	"application/zip",
	/* Packages that are zip files under another name. */
	"application/vnd.android.package-archive",
	"application/vsix",
	"application/x-android-app-bundle",
	"application/x-nupkg",
	"application/x-wheel+zip",
	"application/x-xpinstall",
	nullptr
};

/* Types this engine reads but does not write. */
constexpr const char *read_only_mime_types[] = {
	"application/vnd.ms-cab-compressed",
	"application/x-cbr",
	"application/x-deb",
	"application/vnd.debian.binary-package",
	"application/x-lha",
	"application/x-rar",
	"application/x-rpm",
	"application/x-xar",
};

/* Programs whose presence hands rar archives to a command backend. */
constexpr const char *rar_programs[] = { "rar", "unrar", "unar" };

bool
mime_type_in (const char *mime_type, std::initializer_list<const char *> types)
{
	for (const char *type : types)
		if (_g_mime_type_matches (mime_type, type))
			return true;
	return false;
}

/* Writing: the format and the compression filter of each writable type. */

void
epub_select_compression (struct archive *writer, struct archive_entry *entry)
{
	/* Readers find an epub by its first entry, stored uncompressed. */
	if (g_strcmp0 (archive_entry_pathname (entry), "mimetype") == 0)
		archive_write_zip_set_compression_store (writer);
	else
		archive_write_zip_set_compression_deflate (writer);
}

/* ar keeps the names longer than 15 bytes in a table written before the
 * members; names missing from it make the writer refuse the member. */
int
ar_write_long_names (struct archive                 *writer,
		     const std::vector<std::string> &names)
{
	std::string table;
	for (const auto &name : names)
		if (name.size () > 15)
			table.append (name).append ("/\n");
	/* Readers refuse an empty table. */
	if (table.empty ())
		return ARCHIVE_OK;

	ArchiveEntry entry (archive_entry_new ());
	archive_entry_set_pathname (entry.get (), "//");
	archive_entry_set_filetype (entry.get (), AE_IFREG);
	archive_entry_set_size (entry.get (), table.size ());
	int result = archive_write_header (writer, entry.get ());
	if (result >= ARCHIVE_WARN && archive_write_data (writer, table.data (), table.size ()) < 0)
		result = ARCHIVE_FATAL;
	return result;
}

/* The "compression-level" option of a filter or of a format, by OmCompression. */
using CompressionLevels = std::array<const char *, 4>;
constexpr CompressionLevels digit_levels = { "1", "3", "6", "9" };
/* zstd's own default (3) is its balanced point; 19 is the strongest level
 * that needs no special memory on the reading side. */
constexpr CompressionLevels zstd_levels = { "1", "2", "3", "19" };

/* What one compression worker needs at each level, in MiB (as the
 * compressors' own programs report it): the workers are as many as the
 * processors, but never more than a quarter of the memory holds, since an
 * xz worker at its maximum level takes over 1 GiB. */
using WorkerMemory = std::array<guint, 4>;
constexpr WorkerMemory xz_worker_memory = { 18, 67, 165, 1249 };
constexpr WorkerMemory zstd_worker_memory = { 12, 12, 12, 45 };

/* A variant of a format that a rewrite keeps: what the library reads the
 * archive as, and how it writes that again. */
struct FormatVariant {
	int read_format;  /* archive_format () */
	int (*set_format) (struct archive *);
};

/* The library writes no cpio checksums: a "crc" archive is written as newc,
 * the same format without them, once its data passed their checks as they
 * were copied. */
constexpr FormatVariant cpio_variants[] = {
	{ ARCHIVE_FORMAT_CPIO_POSIX, archive_write_set_format_cpio_odc },
	{ ARCHIVE_FORMAT_CPIO_SVR4_NOCRC, archive_write_set_format_cpio_newc },
	{ ARCHIVE_FORMAT_CPIO_SVR4_CRC, archive_write_set_format_cpio_newc },
	{ ARCHIVE_FORMAT_CPIO_BIN_LE, archive_write_set_format_cpio_bin },
};

struct WriteFormat {
	const char *mime_type;
	int (*set_format) (struct archive *);  /* of a new archive */
	int (*add_filter) (struct archive *);  /* nullptr: not compressed */
	/* nullptr: the filter or format takes no level. */
	const CompressionLevels *levels = nullptr;
	/* nullptr: the filter compresses in one thread. */
	const WorkerMemory *workers = nullptr;
	bool regular_files_only = false;
	/* Only the last component of a name is stored: no folders. */
	bool base_names_only = false;
	void (*before_header) (struct archive *, struct archive_entry *) = nullptr;
	const char *options = nullptr;  /* for archive_write_set_options */
	/* Written first, given the base names of every member to be. */
	int (*write_prologue) (struct archive *, const std::vector<std::string> &) = nullptr;
	/* Second names of a file are stored as hard links, not as copies. */
	bool stores_hard_links = false;
	/* For archive_write_set_options when a password is given; nullptr: no encryption. */
	const char *encryption_options = nullptr;
	/* Of an existing archive, written as they were read. */
	std::span<const FormatVariant> variants = {};
	/* Whether an existing archive holds what a rewrite would lose. */
	bool (*holds_what_a_rewrite_loses) (GFile *, GCancellable *) = nullptr;
};

/* A disc image that can be started from: the library writes no boot
 * record, so a rewrite would leave an image that no longer starts.  The
 * volume descriptors follow each other from sector 16, a boot record
 * (of any boot system) among them. */
static bool
iso_has_boot_record (GFile        *file,
		     GCancellable *cancellable)
{
	constexpr gsize SECTOR_SIZE = 2048;
	constexpr int FIRST_DESCRIPTOR = 16, MAX_DESCRIPTORS = 32;
	constexpr guint8 BOOT_RECORD = 0, TERMINATOR = 255;
	g_autoptr (GFileInputStream) stream = g_file_read (file, cancellable, nullptr);
	if (stream == nullptr
	    || !g_seekable_seek (G_SEEKABLE (stream), FIRST_DESCRIPTOR * SECTOR_SIZE, G_SEEK_SET, cancellable, nullptr))
		return false;
	for (int n = 0; n < MAX_DESCRIPTORS; n++) {
		guint8 descriptor[SECTOR_SIZE];
		gsize n_read = 0;
		if (!g_input_stream_read_all (G_INPUT_STREAM (stream), descriptor, sizeof descriptor, &n_read, cancellable, nullptr)
		    || n_read < sizeof descriptor
		    || memcmp (descriptor + 1, "CD001", 5) != 0
		    || descriptor[0] == TERMINATOR)
			return false;
		if (descriptor[0] == BOOT_RECORD)
			return true;
	}
	return false;
}

constexpr WriteFormat write_formats[] = {
	{ .mime_type = "application/x-bzip-compressed-tar", .set_format = archive_write_set_format_pax_restricted, .add_filter = archive_write_add_filter_bzip2, .levels = &digit_levels, .stores_hard_links = true },
	{ .mime_type = "application/x-tarz", .set_format = archive_write_set_format_pax_restricted, .add_filter = archive_write_add_filter_compress, .stores_hard_links = true },
	{ .mime_type = "application/x-compressed-tar", .set_format = archive_write_set_format_pax_restricted, .add_filter = archive_write_add_filter_gzip, .levels = &digit_levels, .stores_hard_links = true },
	{ .mime_type = "application/x-lrzip-compressed-tar", .set_format = archive_write_set_format_pax_restricted, .add_filter = archive_write_add_filter_lrzip, .levels = &digit_levels, .stores_hard_links = true },
	{ .mime_type = "application/x-lzip-compressed-tar", .set_format = archive_write_set_format_pax_restricted, .add_filter = archive_write_add_filter_lzip, .levels = &digit_levels, .stores_hard_links = true },
	{ .mime_type = "application/x-lzma-compressed-tar", .set_format = archive_write_set_format_pax_restricted, .add_filter = archive_write_add_filter_lzma, .levels = &digit_levels, .stores_hard_links = true },
	{ .mime_type = "application/x-lzop-compressed-tar", .set_format = archive_write_set_format_pax_restricted, .add_filter = archive_write_add_filter_lzop, .levels = &digit_levels, .stores_hard_links = true },
	{ .mime_type = "application/x-xz-compressed-tar", .set_format = archive_write_set_format_pax_restricted, .add_filter = archive_write_add_filter_xz, .levels = &digit_levels, .workers = &xz_worker_memory, .stores_hard_links = true },
	{ .mime_type = "application/x-zstd-compressed-tar", .set_format = archive_write_set_format_pax_restricted, .add_filter = archive_write_add_filter_zstd, .levels = &zstd_levels, .workers = &zstd_worker_memory, .stores_hard_links = true },
	{ .mime_type = "application/x-tar", .set_format = archive_write_set_format_pax_restricted, .stores_hard_links = true },
	/* Rock Ridge as stored, not with the modes made uniform. */
	{ .mime_type = "application/x-cd-image", .set_format = archive_write_set_format_iso9660, .options = "iso9660:rockridge=strict", .holds_what_a_rewrite_loses = iso_has_boot_record },
	{ .mime_type = "application/x-cpio", .set_format = archive_write_set_format_cpio, .stores_hard_links = true, .variants = cpio_variants },
	{ .mime_type = "application/x-xar", .set_format = archive_write_set_format_xar },
	{ .mime_type = "application/x-ar", .set_format = archive_write_set_format_ar_svr4, .regular_files_only = true, .base_names_only = true, .write_prologue = ar_write_long_names },
	{ .mime_type = "application/x-7z-compressed", .set_format = archive_write_set_format_7zip, .levels = &digit_levels },
	{ .mime_type = "application/zip", .set_format = archive_write_set_format_zip, .levels = &digit_levels, .encryption_options = "zip:encryption=aes256" },
	{ .mime_type = "application/x-cbz", .set_format = archive_write_set_format_zip, .levels = &digit_levels, .encryption_options = "zip:encryption=aes256" },
	{ .mime_type = "application/vnd.android.package-archive", .set_format = archive_write_set_format_zip, .levels = &digit_levels },
	{ .mime_type = "application/x-android-app-bundle", .set_format = archive_write_set_format_zip, .levels = &digit_levels },
	{ .mime_type = "application/x-xpinstall", .set_format = archive_write_set_format_zip, .levels = &digit_levels },
	{ .mime_type = "application/x-wheel+zip", .set_format = archive_write_set_format_zip, .levels = &digit_levels },
	{ .mime_type = "application/x-nupkg", .set_format = archive_write_set_format_zip, .levels = &digit_levels },
	{ .mime_type = "application/vsix", .set_format = archive_write_set_format_zip, .levels = &digit_levels },
	/* No format of its own: an epub is a zip file. */
	{ .mime_type = "application/epub+zip", .set_format = archive_write_set_format_zip, .levels = &digit_levels, .before_header = epub_select_compression },
};

const WriteFormat *
write_format_for_mime_type (const char *mime_type)
{
	for (const auto &format : write_formats)
		if (_g_mime_type_matches (mime_type, format.mime_type))
			return &format;
	return nullptr;
}

/* Zeros for sparse holes. */
constexpr gsize ZEROS_SIZE = 64 * 1024;
const guint8 zeros[ZEROS_SIZE] = {};

/* Writes blocks larger than the library's default. */
constexpr int WRITE_BLOCK_SIZE = 64 * 1024;

/* Tasks */

/* What every operation starts from, taken on the main thread: the worker
 * touches nothing of the archive object but its progress counters and,
 * while listing, its entries. */
struct LoadData {
	explicit LoadData (OmArchive *archive, const char *password = nullptr)
		: file (G_FILE (g_object_ref (om_archive_get_file (archive)))),
		  password ((password != nullptr) ? password : "")
	{
	}

	GRef<GFile> file;
	std::string password;  /* of the encrypted entries; empty: none */
};

template <typename Data>
void
run_in_thread (OmArchive                   *archive,
	       gpointer                     source_tag,
	       std::unique_ptr<Data>        data,
	       GTaskThreadFunc              thread_func,
	       GCancellable                *cancellable,
	       GAsyncReadyCallback          callback,
	       gpointer                     user_data)
{
	g_autoptr (GTask) task = g_task_new (archive, cancellable, callback, user_data);
	g_task_set_source_tag (task, source_tag);
	/* The result says what happened: a cancellation after a completed
	 * rewrite is not a failure. */
	g_task_set_check_cancellable (task, FALSE);
	g_task_set_task_data (task, data.release (), +[] (gpointer p) {
		std::default_delete<Data> () (static_cast<Data *> (p));
	});
	g_task_run_in_thread (task, thread_func);
}

void
return_task_result (GTask  *task,
		    GError *error)
{
	if (error != nullptr)
		g_task_return_error (task, error);
	else
		g_task_return_boolean (task, TRUE);
}

GError *
cancelled_error (GCancellable *cancellable)
{
	GError *error = nullptr;
	g_cancellable_set_error_if_cancelled (cancellable, &error);
	return error;
}

/* The symbol and name tables of ar archives are not members. */
bool
is_pseudo_member (struct archive       *reader,
		  struct archive_entry *entry)
{
	if ((archive_format (reader) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_AR)
		return false;
	const char *name = archive_entry_pathname (entry);
	return name == nullptr || strcmp (name, "/") == 0 || strcmp (name, "//") == 0 || g_str_has_prefix (name, "__.SYMDEF");
}

/* Headers that only warn (a name in another encoding) are still entries. */
int
read_next_header (ArchiveInput          &input,
		  struct archive_entry **entry)
{
	struct archive *reader = input.reader ();
	int result;
	do
		result = archive_read_next_header (reader, entry);
	while ((result == ARCHIVE_OK || result == ARCHIVE_WARN) && is_pseudo_member (reader, *entry));
	/* An ar member is a file, even when its mode holds only the permissions
	 * (deterministic GNU ar writes "644"). */
	if ((result == ARCHIVE_OK || result == ARCHIVE_WARN)
	    && (archive_format (reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_AR
	    && archive_entry_filetype (*entry) == 0)
	{
		archive_entry_set_filetype (*entry, AE_IFREG);
	}
	if (result == ARCHIVE_OK || result == ARCHIVE_WARN)
		input.header_read (*entry);
	return (result == ARCHIVE_WARN) ? ARCHIVE_OK : result;
}

std::string
quoted_display_name (const char *pathname)
{
	g_autofree char *name = g_filename_display_name (pathname);
	return std::string ("“").append (name).append ("”");
}

/* The entry in messages: its name, or its place when it has none. */
std::string
entry_display_name (ArchiveInput         &input,
		    struct archive_entry *entry)
{
	const char *pathname = archive_entry_pathname (entry);
	if (pathname != nullptr)
		return quoted_display_name (pathname);
	g_autofree char *place = g_strdup_printf (_("entry %d"), input.entry_number ());
	return place;
}

/* An entry that the library cannot give as it is stored (see
 * ArchiveInput::entry_fault). */
GError *
read_fault_error (const std::string &display_name,
		  const char        *fault)
{
	return g_error_new (OM_ERROR, OM_ERROR_COMMAND_ERROR, _("Could not read %s: %s"), display_name.c_str (), fault);
}

GError *
entry_fault_error (ArchiveInput         &input,
		   struct archive_entry *entry,
		   const char           *fault)
{
	return read_fault_error (entry_display_name (input, entry), fault);
}

/* Why the data of an entry could not be read to their end: damage is said
 * with the entry and the archive; a wrong password or a stop stays what it is. */
GError *
entry_data_error (ArchiveInput         &input,
		  struct archive_entry *entry)
{
	GError *error = input.take_entry_error (entry);
	if (!g_error_matches (error, OM_ERROR, OM_ERROR_COMMAND_ERROR))
		return error;
	g_autoptr (GError) reason = error;
	return g_error_new (OM_ERROR, OM_ERROR_COMMAND_ERROR, _("%s in “%s” is damaged: %s"),
			    entry_display_name (input, entry).c_str (), input.display_name ().c_str (), reason->message);
}

/* Why an entry loop ended before the end of the archive. */
GError *
read_failure (ArchiveInput &input,
	      GCancellable *cancellable)
{
	GError *error = cancelled_error (cancellable);
	return (error != nullptr) ? error : input.take_error ();
}

/* Looked up with the names libarchive hands out, without copying them. */
struct StringHash {
	using is_transparent = void;
	std::size_t operator() (std::string_view s) const { return std::hash<std::string_view> () (s); }
};
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
template <typename Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

/* User and group names, cached per operation. */

template <typename Key, typename Value>
class IdCache {
public:
	template <typename Lookup>
	const Value &get (const Key &key, Lookup lookup)
	{
		auto found = cache_.find (key);
		if (found == cache_.end ())
			found = cache_.emplace (key, lookup (key)).first;
		return found->second;
	}

private:
	std::unordered_map<Key, Value> cache_;
};

std::vector<char>
passwd_buffer ()
{
	const long size = sysconf (_SC_GETPW_R_SIZE_MAX);
	return std::vector<char> ((size > 0) ? size : 16384);
}

guint32
uid_from_name (const std::string &name)
{
	auto buffer = passwd_buffer ();
	struct passwd pwd, *result = nullptr;
	getpwnam_r (name.c_str (), &pwd, buffer.data (), buffer.size (), &result);
	return (result != nullptr) ? result->pw_uid : 0;
}

guint32
gid_from_name (const std::string &name)
{
	auto buffer = passwd_buffer ();
	struct group grp, *result = nullptr;
	getgrnam_r (name.c_str (), &grp, buffer.data (), buffer.size (), &result);
	return (result != nullptr) ? result->gr_gid : 0;
}

std::string
name_from_uid (const guint32 &uid)
{
	auto buffer = passwd_buffer ();
	struct passwd pwd, *result = nullptr;
	getpwuid_r (uid, &pwd, buffer.data (), buffer.size (), &result);
	return (result != nullptr) ? result->pw_name : "";
}

std::string
name_from_gid (const guint32 &gid)
{
	auto buffer = passwd_buffer ();
	struct group grp, *result = nullptr;
	getgrgid_r (gid, &grp, buffer.data (), buffer.size (), &result);
	return (result != nullptr) ? result->gr_name : "";
}

} // namespace

/* Capabilities */

static const char **
om_archive_libarchive_get_mime_types (OmArchive *)
{
	return const_cast<const char **> (libarchiver_mime_types);
}

static OmArchiveCap
om_archive_libarchive_get_capabilities (OmArchive  *,
					const char *mime_type,
					gboolean    check_command)
{
	auto available = [check_command] (const char *program) {
		return _g_program_is_available (program, check_command) != FALSE;
	};
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES;

	/* 7z archives are read by the 7-Zip backend. */
	if (_g_mime_type_matches (mime_type, "application/x-7z-compressed"))
		return (OmArchiveCap) (capabilities | OM_ARCHIVE_CAN_WRITE);

	if (_g_mime_type_matches (mime_type, "application/vnd.ms-cab-compressed") && available ("7za"))
		return (OmArchiveCap) capabilities;

	/* Zip is served here only for what the command-line tools cannot do. */
	if (mime_type_in (mime_type, { "application/zip", "application/x-cbz" })) {
		if (available ("7z"))
			return (OmArchiveCap) capabilities;
		if (!available ("unzip"))
			capabilities |= OM_ARCHIVE_CAN_READ;
		if (!available ("zip"))
			capabilities |= OM_ARCHIVE_CAN_WRITE;
		return (OmArchiveCap) capabilities;
	}

	if (mime_type_in (mime_type, { "application/x-rar", "application/x-cbr" })
	    && std::any_of (std::begin (rar_programs), std::end (rar_programs), available))
	{
		return (OmArchiveCap) capabilities;
	}

	if (_g_mime_type_matches (mime_type, "application/x-lrzip-compressed-tar") && !available ("lrzip"))
		return (OmArchiveCap) capabilities;

	capabilities |= OM_ARCHIVE_CAN_READ;
	const bool read_only = std::any_of (std::begin (read_only_mime_types), std::end (read_only_mime_types),
					    [mime_type] (const char *type) { return _g_mime_type_matches (mime_type, type); });
	if (!read_only)
		capabilities |= OM_ARCHIVE_CAN_WRITE;
	return (OmArchiveCap) capabilities;
}

static const char *
om_archive_libarchive_get_packages (OmArchive  *,
				    const char *)
{
	return nullptr;
}

/* Listing */

static FileData *
file_data_new_from_entry (struct archive_entry *entry,
			  gint64               &uncompressed_size)
{
	const char *pathname = archive_entry_pathname (entry);
	if (pathname == nullptr)
		pathname = "";

	FileData *fdata = file_data_new ();
	if (archive_entry_size_is_set (entry)) {
		fdata->size = archive_entry_size (entry);
		uncompressed_size += fdata->size;
	}
	if (archive_entry_mtime_is_set (entry))
		fdata->modified = archive_entry_mtime (entry);
	if (archive_entry_filetype (entry) == AE_IFLNK)
		fdata->link = g_strdup (archive_entry_symlink (entry));
	fdata->mode = archive_entry_mode (entry);
	fdata->encrypted = archive_entry_is_encrypted (entry);

	file_data_set_path (fdata, pathname, archive_entry_filetype (entry) == AE_IFDIR);

	return fdata;
}

static void
list_archive_thread (GTask        *task,
		     gpointer      source_object,
		     gpointer      task_data,
		     GCancellable *cancellable)
{
	auto archive = OM_ARCHIVE (source_object);
	auto priv = get_private (archive);
	auto data = static_cast<LoadData *> (task_data);
	GFile *file = data->file.get ();

	g_autoptr (GFileInfo) info = g_file_query_info (file, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, cancellable, nullptr);
	om_archive_progress_set_total_bytes (archive, (info != nullptr) ? g_file_info_get_size (info) : 0);

	priv->compressed_size = 0;
	priv->uncompressed_size = 0;

	ArchiveInput input (file, cancellable);
	input.set_password (data->password);
	input.track_progress (archive);
	GError *error = nullptr;
	if (input.open ()) {
		struct archive_entry *entry;
		int result;
		while ((result = read_next_header (input, &entry)) == ARCHIVE_OK) {
			if (g_cancellable_is_cancelled (cancellable))
				break;
			/* An entry without a name cannot be listed: the other backends
			 * of the type may read it. */
			if (archive_entry_pathname (entry) == nullptr) {
				error = entry_fault_error (input, entry, input.entry_fault (entry));
				break;
			}
			FileData *fdata = file_data_new_from_entry (entry, priv->uncompressed_size);
			if (*fdata->name == '\0')  /* the "./" of a tree stored as "." */
				file_data_free (fdata);
			else
				om_archive_add_file (archive, fdata);
		}
		if (error == nullptr && (result != ARCHIVE_EOF || !input.read_to_end ()))
			error = read_failure (input, cancellable);
	}
	else
		error = input.take_error ();

	priv->compressed_size = input.position ();
	if (error == nullptr)
		error = cancelled_error (cancellable);
	return_task_result (task, error);
}

static void
om_archive_libarchive_list (OmArchive           *archive,
			    const char          *password,
			    GCancellable        *cancellable,
			    GAsyncReadyCallback  callback,
			    gpointer             user_data)
{
	run_in_thread (archive, (gpointer) om_archive_list, std::make_unique<LoadData> (archive, password), list_archive_thread,
		       cancellable, callback, user_data);
}

/* Extraction */

namespace {

struct ExtractData : LoadData {
	using LoadData::LoadData;

	StringSet                        files_to_extract;  /* empty: every entry */
	int                              n_files_to_extract = 0;
	GRef<GFile>                      destination;
	std::optional<std::string>       base_dir;
	bool                             skip_older = false;
	bool                             overwrite = false;
	bool                             junk_paths = false;
	bool                             unlisted = false;  /* the progress follows the archive file, not the entries */
	IdCache<std::string, guint32>    usernames;
	IdCache<std::string, guint32>    groupnames;
};

/* The owners, mode and times an extracted file or folder takes from its entry. */
struct EntryAttributes {
	uid_t           uid = (uid_t) -1;  /* -1: the process's own, which what is made now has */
	gid_t           gid = (gid_t) -1;
	mode_t          mode = 0;
	bool            has_times = false;
	struct timespec times[2] = {};     /* access, modification */
};

/* The state of one extraction while it runs in its thread. */
struct Extraction {
	Extraction (ExtractData *data, OmArchive *archive, GCancellable *cancellable)
		: data (*data),
		  archive (archive),
		  cancellable (cancellable),
		  guard (data->destination.get ()),
		  folders (g_file_peek_path (data->destination.get ())),
		  created_folders (g_hash_table_new_full (g_file_hash, (GEqualFunc) g_file_equal, g_object_unref, nullptr))
	{
	}

	~Extraction ()
	{
		g_hash_table_unref (created_folders);
	}

	ExtractData     &data;
	OmArchive       *archive;
	GCancellable    *cancellable;
	ExtractionGuard  guard;
	DestinationFolders folders;
	GHashTable      *created_folders;
	std::vector<std::pair<std::string, EntryAttributes>> folder_attributes;  /* by canonical path, set last */
	std::string      full_path;
	const gint64     start_time = g_get_real_time () / G_USEC_PER_SEC;
	GError          *error = nullptr;
	std::vector<std::string> refusals;  /* "“name”: why", one per entry left out */

	const char *base_dir () const { return data.base_dir ? data.base_dir->c_str () : nullptr; }

	/* Leaves the entry out; the extraction goes on and fails at its end. */
	bool refuse (const char *pathname, const char *reason)
	{
		refusals.push_back (om_error_refusal (pathname, reason));
		return true;
	}
};

} // namespace

/* Owners by name only, and never root. */
static void
entry_owner (Extraction           &ex,
	     struct archive_entry *entry,
	     guint32              &uid,
	     guint32              &gid)
{
	uid = 0;
	gid = 0;
	if (const char *uname = archive_entry_uname (entry))
		uid = ex.data.usernames.get (uname, uid_from_name);
	if (const char *gname = archive_entry_gname (entry))
		gid = ex.data.groupnames.get (gname, gid_from_name);
}

/* The error of a failed call on a file of the destination. */
static GError *
file_error (int              errsv,
	    const char      *format,
	    Extraction      &ex,
	    std::string_view relative_path)
{
	const char *root = g_file_peek_path (ex.data.destination.get ());
	const std::string relative (relative_path);
	g_autofree char *path = (root != nullptr) ? g_build_filename (root, relative.c_str (), nullptr) : g_strdup (relative.c_str ());
	g_autofree char *display_name = g_filename_display_name (path);
	return g_error_new (G_IO_ERROR, g_io_error_from_errno (errsv), format, display_name, g_strerror (errsv));
}

/* Creates a new file in folder_fd, replacing whatever non-folder was there
 * (a link is replaced, never followed) or an empty folder; -1 and errno. */
static int
create_file_at (int         folder_fd,
		const char *name)
{
	constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
	/* Private while it is written; its own mode comes at the end. */
	constexpr mode_t mode = 0600;
	int fd = openat (folder_fd, name, flags, mode);
	if ((fd >= 0) || (errno != EEXIST))
		return fd;
	if ((unlinkat (folder_fd, name, 0) != 0) && ((errno != EISDIR) || (unlinkat (folder_fd, name, AT_REMOVEDIR) != 0)))
		return -1;
	return openat (folder_fd, name, flags, mode);
}

static bool
write_all (int         fd,
	   const void *buffer,
	   size_t      size)
{
	auto bytes = static_cast<const char *> (buffer);
	while (size > 0) {
		const ssize_t written = write (fd, bytes, size);
		if (written < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		bytes += written;
		size -= written;
	}
	return true;
}

static EntryAttributes
entry_attributes (Extraction           &ex,
		  struct archive_entry *entry)
{
	EntryAttributes attributes;
	guint32 uid, gid;
	entry_owner (ex, entry, uid, gid);
	if (uid != 0 && uid != geteuid ())
		attributes.uid = uid;
	if (gid != 0 && gid != getegid ())
		attributes.gid = gid;

	/* No set-id bits from an archive. */
	attributes.mode = archive_entry_perm (entry) & ~(S_ISUID | S_ISGID);

	attributes.has_times = archive_entry_mtime_is_set (entry) && archive_entry_mtime (entry) >= 0;
	if (attributes.has_times) {
		const bool has_atime = archive_entry_atime_is_set (entry) && archive_entry_atime (entry) >= 0;
		attributes.times[0] = has_atime ? timespec { archive_entry_atime (entry), archive_entry_atime_nsec (entry) }
						: timespec { ex.start_time, 0 };
		attributes.times[1] = { archive_entry_mtime (entry), archive_entry_mtime_nsec (entry) };
	}
	return attributes;
}

/* On the file or folder open at fd; failures are not errors: the data is out. */
static void
restore_attributes (const EntryAttributes &attributes,
		    int                    fd)
{
	if (attributes.uid != (uid_t) -1 || attributes.gid != (gid_t) -1)
		(void) !fchown (fd, attributes.uid, attributes.gid);
	(void) !fchmod (fd, attributes.mode);
	if (attributes.has_times)
		(void) !futimens (fd, attributes.times);
}

/* Writes the entry's data into a new file at relative_path, whose folder
 * exists; holes of a sparse entry stay holes. */
static void
extract_regular_file (Extraction           &ex,
		      ArchiveInput         &input,
		      struct archive_entry *entry,
		      std::string_view      relative_path)
{
	const auto separator = relative_path.rfind ('/');
	const std::string_view folder = (separator == std::string_view::npos) ? std::string_view () : relative_path.substr (0, separator);
	const std::string name (relative_path.substr ((separator == std::string_view::npos) ? 0 : separator + 1));
	const int folder_fd = ex.folders.open (folder);
	const int fd = (folder_fd >= 0) ? create_file_at (folder_fd, name.c_str ()) : -1;
	if (fd < 0) {
		ex.error = file_error (errno, _("Could not create the file “%s”: %s"), ex, relative_path);
		return;
	}
	/* Written under its final name: a stop by a signal takes it away. */
	_g_partial_file_begin (folder_fd, name.c_str ());

	gint64 position = 0;
	const void *buffer;
	size_t size;
	la_int64_t offset;
	int result;
	int write_errno = 0;
	while ((result = input.read_data_block (&buffer, &size, &offset)) == ARCHIVE_OK) {
		/* A large file does not hold up a stop. */
		if ((ex.error = cancelled_error (ex.cancellable)) != nullptr)
			break;
		if (offset > position && lseek (fd, offset, SEEK_SET) < 0) {
			write_errno = errno;
			break;
		}
		position = MAX (position, offset);
		if (!write_all (fd, buffer, size)) {
			write_errno = errno;
			break;
		}
		position += size;
		if (!ex.data.unlisted)
			om_archive_progress_inc_completed_bytes (ex.archive, size);
	}
	/* A sparse file may end in a hole.  The size, not the final offset,
	 * tells: some readers (xar) give a final offset beyond the entry. */
	if (ex.error == nullptr && write_errno == 0 && result == ARCHIVE_EOF && archive_entry_size_is_set (entry)
	    && archive_entry_size (entry) > position && ftruncate (fd, archive_entry_size (entry)) != 0)
	{
		write_errno = errno;
	}

	if (write_errno == 0 && result == ARCHIVE_EOF)
		restore_attributes (entry_attributes (ex, entry), fd);
	if (close (fd) != 0 && write_errno == 0)
		write_errno = errno;

	if (write_errno != 0)
		ex.error = file_error (write_errno, _("Could not write the file “%s”: %s"), ex, relative_path);
	else if (ex.error == nullptr && result != ARCHIVE_EOF)
		ex.error = entry_data_error (input, entry);
	/* No half-written file is left behind (the data failed its check, or
	 * could not be decrypted). */
	if (ex.error != nullptr)
		unlinkat (folder_fd, name.c_str (), 0);
	_g_partial_file_end ();
}

/* The file a hard link names, when linking to it keeps the extraction
 * inside its destination; nullptr otherwise. */
static GFile *
hard_link_source (Extraction &ex,
		  const char *hardlink)
{
	const std::string full_path = (hardlink[0] == '/') ? hardlink : std::string ("/") + hardlink;
	const char *relative = _g_path_get_relative_basename_safe (full_path.c_str (), ex.base_dir (), ex.data.junk_paths);
	if (relative == nullptr || *relative == '\0')
		return nullptr;

	g_autoptr (GFile) source = g_file_resolve_relative_path (ex.data.destination.get (), relative);
	g_autofree char *canonical = g_file_get_relative_path (ex.data.destination.get (), source);
	if (canonical == nullptr || ex.guard.check_parents (canonical, ex.cancellable) != ParentState::READY)
		return nullptr;
	return static_cast<GFile *> (g_steal_pointer (&source));
}

static void
extract_hard_link (Extraction           &ex,
		   struct archive_entry *entry,
		   GFile                *source,
		   GFile                *target,
		   const char           *relative_path)
{
	const char *source_path = g_file_peek_path (source);
	const char *path = g_file_peek_path (target);
	const bool linked = source_path != nullptr && path != nullptr
		&& (link (source_path, path) == 0
		    || (errno == EEXIST && !g_file_test (path, G_FILE_TEST_IS_DIR)
			&& g_unlink (path) == 0 && link (source_path, path) == 0));
	if (!linked) {
		const int errsv = errno;
		/* The file it names was not extracted (left out of a selection, or refused). */
		if (errsv == ENOENT && g_file_query_file_type (source, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, ex.cancellable) == G_FILE_TYPE_UNKNOWN) {
			g_autofree char *reason = g_strdup_printf (_("it is a hard link to “%s”, which is not among the extracted files"),
								   archive_entry_hardlink (entry));
			ex.refuse (archive_entry_pathname (entry), reason);
			return;
		}
		ex.error = file_error (errsv, _("Could not create the hard link “%s”: %s"), ex, relative_path);
		return;
	}

	/* A second name of a symbolic link is a link this extraction made. */
	if (g_file_query_file_type (source, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, ex.cancellable) == G_FILE_TYPE_SYMBOLIC_LINK)
		ex.guard.add_link (relative_path);
}

static void
extract_symbolic_link (Extraction           &ex,
		       struct archive_entry *entry,
		       GFile                *target,
		       const char           *relative_path)
{
	const char *link_target = archive_entry_symlink (entry);
	if (link_target == nullptr)
		return;

	/* What is there was kept already, unless the extraction overwrites:
	 * a file or a link gives way, a folder does not. */
	GError *error = nullptr;
	bool made = g_file_make_symbolic_link (target, link_target, ex.cancellable, &error);
	if (!made && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_EXISTS)) {
		g_clear_error (&error);
		if (g_file_query_file_type (target, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, ex.cancellable) == G_FILE_TYPE_DIRECTORY) {
			ex.refuse (archive_entry_pathname (entry), _("a folder of that name is in the way"));
			return;
		}
		made = g_file_delete (target, ex.cancellable, &error) && g_file_make_symbolic_link (target, link_target, ex.cancellable, &error);
	}
	if (made)
		ex.guard.add_link (relative_path);
	else
		ex.error = error;
}

/* How a folder that an entry needs came to be there. */
enum class FolderState {
	THERE,    /* a real folder, made now or before */
	REFUSED,  /* something else is in the way and is kept: the entry is refused */
	FAILED    /* ex.error */
};

/* Makes sure a real folder stands at target.  A file or a link in the way
 * (a link is never followed) gives way when the extraction overwrites: the
 * user was asked about it; otherwise it is kept, and so is a link that this
 * extraction made. */
static FolderState
make_folder (Extraction      &ex,
	     GFile           *target,
	     std::string_view relative_path)
{
	GError *error = nullptr;
	if (g_file_make_directory (target, ex.cancellable, &error)) {
		g_hash_table_add (ex.created_folders, g_object_ref (target));
		return FolderState::THERE;
	}
	if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_EXISTS)) {
		ex.error = error;
		return FolderState::FAILED;
	}
	g_clear_error (&error);
	if (g_file_query_file_type (target, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, ex.cancellable) == G_FILE_TYPE_DIRECTORY)
		return FolderState::THERE;
	if (!ex.data.overwrite || ex.guard.made_link (relative_path))
		return FolderState::REFUSED;
	ex.folders.forget ();
	if (!g_file_delete (target, ex.cancellable, &error) || !g_file_make_directory (target, ex.cancellable, &error)) {
		ex.error = error;
		return FolderState::FAILED;
	}
	g_hash_table_add (ex.created_folders, g_object_ref (target));
	return FolderState::THERE;
}

/* Makes the folders above an entry, top down; false when the entry cannot
 * be written (refused, or ex.error). */
static bool
make_parent_folders (Extraction      &ex,
		     std::string_view relative_path,
		     const char      *pathname)
{
	for (size_t end = relative_path.find ('/'); end != std::string_view::npos; end = relative_path.find ('/', end + 1)) {
		const std::string parent (relative_path.substr (0, end));
		g_autoptr (GFile) folder = g_file_resolve_relative_path (ex.data.destination.get (), parent.c_str ());
		switch (make_folder (ex, folder, parent)) {
		case FolderState::THERE:
			break;
		case FolderState::REFUSED:
			ex.refuse (pathname, _("a file or a link is in the way of its folder"));
			return false;
		case FolderState::FAILED:
			return false;
		}
	}
	ex.guard.add_folders (relative_path.substr (0, relative_path.rfind ('/')));
	return true;
}

static void
extract_folder (Extraction           &ex,
		struct archive_entry *entry,
		GFile                *target,
		const char           *relative_path)
{
	switch (make_folder (ex, target, relative_path)) {
	case FolderState::THERE:
		break;
	case FolderState::REFUSED:
		ex.refuse (archive_entry_pathname (entry), _("a file or a link of that name is in the way"));
		return;
	case FolderState::FAILED:
		return;
	}

	ex.guard.add_folders (relative_path);
	ex.folder_attributes.emplace_back (relative_path, entry_attributes (ex, entry));
}

static bool
path_is_inside (std::string_view path,
		std::string_view folder)
{
	return path.starts_with (folder)
		&& (folder.ends_with ('/') || path.size () == folder.size () || path[folder.size ()] == '/');
}

/* The path below the destination that a safe relative name stands for:
 * without empty and "." components; empty for the destination itself. */
static std::string
canonical_path (std::string_view relative)
{
	std::string canonical;
	while (!relative.empty ()) {
		const auto separator = relative.find ('/');
		const std::string_view component = relative.substr (0, separator);
		relative.remove_prefix ((separator == std::string_view::npos) ? relative.size () : separator + 1);
		if (component.empty () || (component == "."))
			continue;
		if (!canonical.empty ())
			canonical += '/';
		canonical.append (component);
	}
	return canonical;
}

/* An existing file that the overwrite rules keep; ex.error on a failed query. */
static bool
keep_existing_file (Extraction           &ex,
		    struct archive_entry *entry,
		    const std::string    &relative_path)
{
	if (ex.data.overwrite && !ex.data.skip_older)
		return false;
	g_autoptr (GFile) target = g_file_resolve_relative_path (ex.data.destination.get (), relative_path.c_str ());
	if (g_hash_table_contains (ex.created_folders, target))
		return false;

	g_autoptr (GError) error = nullptr;
	g_autoptr (GFileInfo) info = g_file_query_info (target, G_FILE_ATTRIBUTE_TIME_MODIFIED,
							G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, ex.cancellable, &error);
	if (info == nullptr) {
		if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
			ex.error = g_steal_pointer (&error);
		return false;
	}
	if (!ex.data.overwrite)
		return true;
	return archive_entry_mtime (entry) < (gint64) g_file_info_get_attribute_uint64 (info, G_FILE_ATTRIBUTE_TIME_MODIFIED);
}

/* Extracts one requested entry; false when the extraction must stop (ex.error). */
static bool
extract_entry (Extraction           &ex,
	       ArchiveInput         &input,
	       struct archive_entry *entry,
	       const char           *pathname)
{
	ex.full_path.assign ((pathname[0] == '/') ? "" : "/").append (pathname);
	if (ex.data.base_dir && !path_is_inside (ex.full_path, *ex.data.base_dir))
		return true;

	/* Unsafe names are refused; the destination itself ("./") needs nothing. */
	const char *relative = _g_path_get_relative_basename_safe (ex.full_path.c_str (), ex.base_dir (), ex.data.junk_paths);
	if (relative == nullptr)
		return ex.refuse (pathname, _("its name leads out of the destination folder"));
	const std::string canonical = canonical_path (relative);
	if (canonical.empty ())
		return true;

	const ParentState parents = ex.guard.check_parents (canonical, ex.cancellable);
	if (parents == ParentState::UNSAFE)
		return ex.refuse (pathname, _("it would be written through a symbolic link"));

	/* Below a folder still to make, nothing is there yet. */
	if (parents != ParentState::MISSING && keep_existing_file (ex, entry, canonical)) {
		if (!ex.data.unlisted)
			om_archive_progress_inc_completed_bytes (ex.archive, archive_entry_size_is_set (entry) ? archive_entry_size (entry) : 0);
		return true;
	}
	if (ex.error != nullptr)
		return false;

	om_archive_progress_inc_completed_files (ex.archive, 1);

	if (parents == ParentState::MISSING && !make_parent_folders (ex, canonical, pathname))
		return ex.error == nullptr;

	const bool has_data = archive_entry_size_is_set (entry) && archive_entry_size (entry) > 0;
	if (const char *hardlink = archive_entry_hardlink (entry)) {
		g_autoptr (GFile) source = hard_link_source (ex, hardlink);
		if (source == nullptr)
			return ex.refuse (pathname, _("it is a hard link to a file out of the destination folder"));
		/* A link that carries data ends up as a file of its own. */
		if (has_data)
			extract_regular_file (ex, input, entry, canonical);
		else {
			g_autoptr (GFile) target = g_file_resolve_relative_path (ex.data.destination.get (), canonical.c_str ());
			extract_hard_link (ex, entry, source, target, canonical.c_str ());
		}
		return ex.error == nullptr;
	}

	/* The files, most of the entries, go by descriptor; the rest by name. */
	if (archive_entry_filetype (entry) == AE_IFREG) {
		extract_regular_file (ex, input, entry, canonical);
		return ex.error == nullptr;
	}
	g_autoptr (GFile) target = g_file_resolve_relative_path (ex.data.destination.get (), canonical.c_str ());
	switch (archive_entry_filetype (entry)) {
	case AE_IFLNK:
		extract_symbolic_link (ex, entry, target, canonical.c_str ());
		break;
	case AE_IFDIR:
		extract_folder (ex, entry, target, canonical.c_str ());
		break;
	default:
		return ex.refuse (pathname, _("devices, pipes and sockets are not extracted"));
	}
	return ex.error == nullptr;
}

static void
extract_archive_thread (GTask        *task,
			gpointer      source_object,
			gpointer      task_data,
			GCancellable *cancellable)
{
	auto archive = OM_ARCHIVE (source_object);
	auto data = static_cast<ExtractData *> (task_data);
	Extraction ex (data, archive, cancellable);

	/* Like the command backends, a destination that is not there yet is made. */
	GError *folder_error = nullptr;
	if (!_g_file_make_directory_with_parents (data->destination.get (), nullptr, cancellable, &folder_error)
	    && !g_error_matches (folder_error, G_IO_ERROR, G_IO_ERROR_EXISTS))
	{
		return_task_result (task, folder_error);
		return;
	}
	g_clear_error (&folder_error);

	ArchiveInput input (data->file.get (), cancellable);
	input.set_password (data->password);
	if (data->unlisted)
		input.track_progress (archive);
	if (input.open ()) {
		if (data->unlisted)
			om_archive_progress_set_total_bytes (archive, MAX (input.size (), 0));
		const bool all_files = data->files_to_extract.empty ();
		/* Refused before anything is written: the type's other backends
		 * may extract them. */
		for (const auto &name : input.files_without_data ())
			if (all_files || data->files_to_extract.contains (name)) {
				ex.error = read_fault_error (quoted_display_name (name.c_str ()), ArchiveInput::data_fault ());
				break;
			}
		bool at_end = false;
		struct archive_entry *entry;
		int result = ARCHIVE_OK;
		while (ex.error == nullptr && (result = read_next_header (input, &entry)) == ARCHIVE_OK) {
			if (g_cancellable_is_cancelled (cancellable))
				break;
			const char *pathname = archive_entry_pathname (entry);
			if (pathname == nullptr) {
				if (all_files)
					ex.refusals.push_back (entry_display_name (input, entry) + ": " + input.entry_fault (entry));
				continue;
			}
			if (!all_files && !data->files_to_extract.contains (pathname))
				continue;
			if (const char *fault = input.entry_fault (entry)) {
				ex.error = entry_fault_error (input, entry, fault);
				break;
			}
			if (!extract_entry (ex, input, entry, pathname))
				break;
			/* The rest of the archive is not read once every requested entry is out. */
			if (!all_files && --data->n_files_to_extract == 0) {
				at_end = true;
				break;
			}
		}
		if (result == ARCHIVE_EOF)
			at_end = input.read_to_end ();
		if (ex.error == nullptr && !at_end)
			ex.error = read_failure (input, cancellable);
	}
	else
		ex.error = input.take_error ();

	/* Last, so that the files written into the folders leave their times
	 * alone; by descriptor, so never through a link that took a folder's
	 * place since. */
	if (ex.error == nullptr) {
		ex.folders.forget ();
		for (auto folder = ex.folder_attributes.rbegin (); folder != ex.folder_attributes.rend (); ++folder)
			if (const int fd = ex.folders.open (folder->first); fd >= 0)
				restore_attributes (folder->second, fd);
	}

	if (ex.error == nullptr)
		ex.error = cancelled_error (cancellable);
	if (ex.error == nullptr && !ex.refusals.empty ())
		ex.error = om_error_new_entries_left_out (ex.refusals);
	return_task_result (task, g_steal_pointer (&ex.error));
}

static void
om_archive_libarchive_extract_files (OmArchive           *archive,
				     GList               *file_list,
				     GFile               *destination,
				     const char          *base_dir,
				     gboolean             skip_older,
				     gboolean             overwrite,
				     gboolean             junk_paths,
				     const char          *password,
				     GCancellable        *cancellable,
				     GAsyncReadyCallback  callback,
				     gpointer             user_data)
{
	auto data = std::make_unique<ExtractData> (archive, password);
	for (GList *scan = file_list; scan != nullptr; scan = scan->next)
		data->files_to_extract.emplace (static_cast<const char *> (scan->data));
	data->n_files_to_extract = (int) data->files_to_extract.size ();
	data->destination.reset (G_FILE (g_object_ref (destination)));
	if (base_dir != nullptr && *base_dir != '\0')
		data->base_dir = (base_dir[0] == '/') ? std::string (base_dir) : std::string ("/") + base_dir;
	data->skip_older = skip_older;
	data->overwrite = overwrite;
	data->junk_paths = junk_paths;
	/* Nothing listed: the entries are found as they are extracted. */
	data->unlisted = (file_list == nullptr) && (archive->files->len == 0);

	om_archive_progress_set_total_files (archive, (file_list != nullptr) ? data->n_files_to_extract : (int) archive->files->len);
	run_in_thread (archive, (gpointer) om_archive_extract, std::move (data), extract_archive_thread,
		       cancellable, callback, user_data);
}

/* Looks only at the headers of a few entries: the data of what wanted
 * refuses is skipped, which for a compressed archive means decompressed. */
constexpr int FIRST_PATH_ENTRIES = 16;

char *
om_archive_libarchive_read_first_path (OmArchive *archive,
				       gboolean (*wanted) (const char *path))
{
	g_return_val_if_fail (OM_IS_ARCHIVE_LIBARCHIVE (archive), nullptr);

	ArchiveInput input (om_archive_get_file (archive), nullptr);
	if (!input.open ())
		return nullptr;
	struct archive_entry *entry;
	for (int n = 0; (n < FIRST_PATH_ENTRIES) && (read_next_header (input, &entry) == ARCHIVE_OK); n++) {
		const char *path = archive_entry_pathname (entry);
		if ((path != nullptr) && wanted (path))
			return g_strdup (path);
	}
	return nullptr;
}

/* Testing: every entry's data is read, and so checked, and thrown away. */

static void
test_archive_thread (GTask        *task,
		     gpointer      source_object,
		     gpointer      task_data,
		     GCancellable *cancellable)
{
	auto archive = OM_ARCHIVE (source_object);
	auto data = static_cast<LoadData *> (task_data);
	ArchiveInput input (data->file.get (), cancellable);
	input.set_password (data->password);

	GError *error = nullptr;
	if (input.open ()) {
		struct archive_entry *entry;
		int result;
		while ((result = read_next_header (input, &entry)) == ARCHIVE_OK && error == nullptr) {
			if (const char *fault = input.entry_fault (entry)) {
				error = entry_fault_error (input, entry, fault);
				break;
			}
			const void *buffer;
			size_t size;
			la_int64_t offset;
			int data_result;
			while ((data_result = input.read_data_block (&buffer, &size, &offset)) == ARCHIVE_OK)
				om_archive_progress_inc_completed_bytes (archive, size);
			if (data_result != ARCHIVE_EOF)
				error = entry_data_error (input, entry);
		}
		if (error == nullptr && (result != ARCHIVE_EOF || !input.read_to_end ()))
			error = read_failure (input, cancellable);
	}
	else
		error = input.take_error ();

	if (error == nullptr)
		error = cancelled_error (cancellable);
	return_task_result (task, error);
}

static void
om_archive_libarchive_test_integrity (OmArchive           *archive,
				      const char          *password,
				      GCancellable        *cancellable,
				      GAsyncReadyCallback  callback,
				      gpointer             user_data)
{
	om_archive_progress_set_total_bytes (archive, get_private (archive)->uncompressed_size);
	run_in_thread (archive, (gpointer) om_archive_test, std::make_unique<LoadData> (archive, password), test_archive_thread,
		       cancellable, callback, user_data);
}

/* Writing: every change is a rewrite of the whole archive into a new file. */

namespace {

enum WriteAction {
	WRITE_ACTION_ABORT,       /* stop: an error is recorded */
	WRITE_ACTION_SKIP_ENTRY,  /* leave the old entry out */
	WRITE_ACTION_WRITE_ENTRY  /* copy the old entry, with any change made to its header */
};

struct AddFile {
	GRef<GFile> file;
	std::string pathname;
	bool        written = false;
};

struct AddData {
	gsize                size_to_add = 0;  /* the archive's files_to_add_size; 0: to be measured */
	bool                 follow_links = true;
	std::vector<AddFile> files;      /* in the order given */
	StringMap<gsize>     index;      /* pathname -> position in files */
	int                  n_files_to_add = 0;

	GFileQueryInfoFlags query_flags () const
	{
		return follow_links ? G_FILE_QUERY_INFO_NONE : G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS;
	}

	void add (GFile *file, std::string pathname)
	{
		if (index.contains (pathname))
			return;
		index.emplace (pathname, files.size ());
		files.push_back ({ GRef<GFile> (G_FILE (g_object_ref (file))), std::move (pathname) });
		n_files_to_add++;
	}
};

struct RemoveData {
	StringSet files_to_remove;
	bool      remove_all_files = false;
	bool      has_folders = false;  /* some names end with "/": their content goes too */
	int       n_files_to_remove = 0;

	bool removes (std::string_view pathname) const;
};

struct RenameData {
	StringMap<std::string> files_to_rename;
	int                    n_files_to_rename = 0;
};

struct SaveData;

/* The decisions of one kind of rewrite. */
struct SaveOperation {
	void        (*begin)        (SaveData &save, OmArchive *archive);
	WriteAction (*entry_action) (SaveData &save, OmArchive *archive, struct archive_entry *entry);
	void        (*end)          (SaveData &save, OmArchive *archive);
};

struct SaveData : LoadData {
	using LoadData::LoadData;

	const SaveOperation                             *operation = nullptr;
	std::variant<AddData, RemoveData, RenameData>    data;
	bool                                             update = false;
	OmCompression                                    compression = OM_COMPRESSION_NORMAL;
	const WriteFormat                               *format = nullptr;
	int                                              read_format = 0;  /* of the archive rewritten, see FormatVariant */
	std::vector<std::string>                         member_names;  /* for the format's prologue */

	/* While the rewrite runs. */
	GCancellable                                    *cancellable = nullptr;
	struct archive                                  *writer = nullptr;
	IdCache<guint32, std::string>                    usernames;
	IdCache<guint32, std::string>                    groupnames;
	std::map<std::pair<guint64, guint64>, std::string> first_names;  /* (device, inode) of files with links */
	GError                                          *error = nullptr;

	~SaveData () { g_clear_error (&error); }

	void record_writer_error ()
	{
		if (error == nullptr)
			error = _g_error_new_from_archive_error (archive_error_string (writer));
	}
};

constexpr char FILE_ATTRIBUTES[] =
	G_FILE_ATTRIBUTE_STANDARD_TYPE ","
	G_FILE_ATTRIBUTE_STANDARD_SIZE ","
	G_FILE_ATTRIBUTE_STANDARD_SYMLINK_TARGET ","
	G_FILE_ATTRIBUTE_TIME_MODIFIED ","
	G_FILE_ATTRIBUTE_TIME_MODIFIED_NSEC ","
	G_FILE_ATTRIBUTE_TIME_ACCESS ","
	G_FILE_ATTRIBUTE_TIME_ACCESS_NSEC ","
	G_FILE_ATTRIBUTE_TIME_CHANGED ","
	G_FILE_ATTRIBUTE_TIME_CHANGED_NSEC ","
	G_FILE_ATTRIBUTE_UNIX_DEVICE ","
	G_FILE_ATTRIBUTE_UNIX_INODE ","
	G_FILE_ATTRIBUTE_UNIX_MODE ","
	G_FILE_ATTRIBUTE_UNIX_NLINK ","
	G_FILE_ATTRIBUTE_UNIX_RDEV ","
	G_FILE_ATTRIBUTE_UNIX_UID ","
	G_FILE_ATTRIBUTE_UNIX_GID;

} // namespace

/* FALSE for files that are neither regular, folders nor links. */
static bool
archive_entry_copy_file_info (SaveData             &save,
			      struct archive_entry *entry,
			      GFileInfo            *info)
{
	switch (g_file_info_get_file_type (info)) {
	case G_FILE_TYPE_DIRECTORY:
		archive_entry_set_filetype (entry, AE_IFDIR);
		archive_entry_set_size (entry, 0);
		break;
	case G_FILE_TYPE_SYMBOLIC_LINK:
		archive_entry_set_filetype (entry, AE_IFLNK);
		archive_entry_set_symlink (entry, g_file_info_get_attribute_byte_string (info, G_FILE_ATTRIBUTE_STANDARD_SYMLINK_TARGET));
		archive_entry_set_size (entry, 0);
		break;
	case G_FILE_TYPE_REGULAR:
		archive_entry_set_filetype (entry, AE_IFREG);
		archive_entry_set_size (entry, g_file_info_get_size (info));
		break;
	default:
		return false;
	}

	auto uint64 = [info] (const char *attribute) { return g_file_info_get_attribute_uint64 (info, attribute); };
	auto uint32 = [info] (const char *attribute) { return g_file_info_get_attribute_uint32 (info, attribute); };

	archive_entry_set_atime (entry, uint64 (G_FILE_ATTRIBUTE_TIME_ACCESS), uint32 (G_FILE_ATTRIBUTE_TIME_ACCESS_NSEC));
	archive_entry_set_ctime (entry, uint64 (G_FILE_ATTRIBUTE_TIME_CHANGED), uint32 (G_FILE_ATTRIBUTE_TIME_CHANGED_NSEC));
	archive_entry_set_mtime (entry, uint64 (G_FILE_ATTRIBUTE_TIME_MODIFIED), uint32 (G_FILE_ATTRIBUTE_TIME_MODIFIED_NSEC));
	archive_entry_unset_birthtime (entry);
	archive_entry_set_dev (entry, uint32 (G_FILE_ATTRIBUTE_UNIX_DEVICE));
	archive_entry_set_ino64 (entry, uint64 (G_FILE_ATTRIBUTE_UNIX_INODE));
	archive_entry_set_perm (entry, uint32 (G_FILE_ATTRIBUTE_UNIX_MODE) & 07777);
	archive_entry_set_nlink (entry, uint32 (G_FILE_ATTRIBUTE_UNIX_NLINK));
	archive_entry_set_rdev (entry, uint32 (G_FILE_ATTRIBUTE_UNIX_RDEV));

	const guint32 uid = uint32 (G_FILE_ATTRIBUTE_UNIX_UID);
	const guint32 gid = uint32 (G_FILE_ATTRIBUTE_UNIX_GID);
	archive_entry_set_uid (entry, uid);
	archive_entry_set_gid (entry, gid);
	if (const std::string &uname = save.usernames.get (uid, name_from_uid); !uname.empty ())
		archive_entry_copy_uname (entry, uname.c_str ());
	if (const std::string &gname = save.groupnames.get (gid, name_from_gid); !gname.empty ())
		archive_entry_copy_gname (entry, gname.c_str ());

	return true;
}

namespace {

/* libarchive's zip writer flags every name that is not ASCII as UTF-8 when
 * the locale's charset is UTF-8, whatever its bytes, and readers then lose
 * a name that is not.  Its header is written under a locale that says what
 * the name is: UTF-8, or bytes (the C locale: stored as they are, unflagged). */
class ZipNameLocale {
public:
	explicit ZipNameLocale (const char *pathname)
	{
		if (pathname == nullptr || is_ascii (pathname))
			return;
		static const locale_t utf8 = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
		static const locale_t bytes = newlocale (LC_CTYPE_MASK, "C", (locale_t) 0);
		const locale_t locale = g_utf8_validate (pathname, -1, nullptr) ? utf8 : bytes;
		if (locale != (locale_t) 0)
			previous_ = uselocale (locale);
	}
	~ZipNameLocale ()
	{
		if (previous_ != (locale_t) 0)
			uselocale (previous_);
	}
	ZipNameLocale (const ZipNameLocale &) = delete;
	ZipNameLocale &operator= (const ZipNameLocale &) = delete;

private:
	static bool is_ascii (const char *text)
	{
		for (; *text != '\0'; text++)
			if ((guchar) *text >= 0x80)
				return false;
		return true;
	}

	locale_t previous_ = (locale_t) 0;
};

} // namespace

static bool
write_header (SaveData             &save,
	      struct archive_entry *entry)
{
	if (save.format->before_header != nullptr)
		save.format->before_header (save.writer, entry);
	std::optional<ZipNameLocale> name_locale;
	if (save.format->set_format == archive_write_set_format_zip) {
		/* Readers that take "\" for a separator, this engine's among them,
		 * would read such a file back as a folder without its data. */
		const char *pathname = archive_entry_pathname (entry);
		if (archive_entry_filetype (entry) != AE_IFDIR && pathname != nullptr && g_str_has_suffix (pathname, "\\")) {
			g_clear_error (&save.error);
			save.error = g_error_new (OM_ERROR, OM_ERROR_COMMAND_ERROR, _("%s cannot be stored in this type of archive: a name that ends in a backslash would be read back as a folder."),
						  quoted_display_name (pathname).c_str ());
			return false;
		}
		name_locale.emplace (pathname);
	}
	if (archive_write_header (save.writer, entry) < ARCHIVE_WARN) {
		save.record_writer_error ();
		return false;
	}
	return true;
}

static bool
finish_entry (SaveData &save)
{
	if (archive_write_finish_entry (save.writer) < ARCHIVE_WARN) {
		save.record_writer_error ();
		return false;
	}
	return true;
}

/* A file already written under another name becomes a hard link to it,
 * where the format stores links. */
static void
link_to_first_name (SaveData             &save,
		    struct archive_entry *entry)
{
	if (!save.format->stores_hard_links || archive_entry_filetype (entry) != AE_IFREG || archive_entry_nlink (entry) < 2)
		return;
	const auto key = std::make_pair ((guint64) archive_entry_dev (entry), (guint64) archive_entry_ino64 (entry));
	const auto [found, first] = save.first_names.try_emplace (key, archive_entry_pathname (entry));
	if (first)
		return;
	archive_entry_copy_hardlink (entry, found->second.c_str ());
	archive_entry_set_size (entry, 0);
}

/* Writes a file from disk under its archive name; files is at the file
 * before it.  old_entry is the entry it replaces, if any. */
static WriteAction
write_file (SaveData             &save,
	    OmArchive            *archive,
	    const AddFile        &add_file,
	    FileReadAhead        &files,
	    struct archive_entry *old_entry)
{
	g_autoptr (GFileInfo) info = files.next_file (&save.error);
	if (info == nullptr)
		return WRITE_ACTION_ABORT;

	ArchiveEntry entry (archive_entry_new ());
	if (!archive_entry_copy_file_info (save, entry.get (), info))
		return WRITE_ACTION_SKIP_ENTRY;
	/* A link would be left out without a word: the whole add is refused. */
	if (save.format->regular_files_only && archive_entry_filetype (entry.get ()) == AE_IFLNK) {
		save.error = om_error_new_link_not_storable (add_file.pathname.c_str ());
		return WRITE_ACTION_ABORT;
	}
	if (save.format->regular_files_only && archive_entry_filetype (entry.get ()) != AE_IFREG)
		return (old_entry != nullptr) ? WRITE_ACTION_WRITE_ENTRY : WRITE_ACTION_SKIP_ENTRY;
	/* Flattened, it could take the place of another file of its name. */
	if (save.format->base_names_only && add_file.pathname.find ('/') != std::string::npos) {
		save.error = om_error_new_folder_not_storable (add_file.pathname.c_str ());
		return WRITE_ACTION_ABORT;
	}

	/* An older file leaves the stored entry as it is. */
	if (save.update && old_entry != nullptr && archive_entry_mtime (entry.get ()) < archive_entry_mtime (old_entry))
		return WRITE_ACTION_WRITE_ENTRY;

	archive_entry_set_pathname (entry.get (), add_file.pathname.c_str ());
	link_to_first_name (save, entry.get ());
	if (!write_header (save, entry.get ()))
		return WRITE_ACTION_ABORT;

	if (archive_entry_filetype (entry.get ()) == AE_IFREG && archive_entry_hardlink (entry.get ()) == nullptr) {
		gint64 size_read = 0;
		for (auto piece = files.read (&save.error); !piece.empty (); piece = files.read (&save.error)) {
			if (archive_write_data (save.writer, piece.data (), piece.size ()) < 0) {
				save.record_writer_error ();
				break;
			}
			size_read += piece.size ();
			om_archive_progress_inc_completed_bytes (archive, piece.size ());
		}
		/* The header holds the size the file had: the entry would be
		 * padded with zeros or cut. */
		if (save.error == nullptr && size_read != archive_entry_size (entry.get ()))
			save.error = g_error_new (OM_ERROR, OM_ERROR_COMMAND_ERROR,
						  _("“%s” changed while it was being added."),
						  add_file.pathname.c_str ());
	}

	if (save.error != nullptr || !finish_entry (save))
		return WRITE_ACTION_ABORT;
	return WRITE_ACTION_SKIP_ENTRY;
}

/* Writes zeros for a hole of a sparse entry. */
static bool
write_zeros (SaveData &save,
	     gint64    length)
{
	while (length > 0) {
		const gsize size = MIN (ZEROS_SIZE, (gsize) length);
		if (archive_write_data (save.writer, zeros, size) < 0) {
			save.record_writer_error ();
			return false;
		}
		length -= size;
	}
	return true;
}

/* Copies an old entry, header and data, into the new archive. */
static void
copy_entry (SaveData             &save,
	    OmArchive            *archive,
	    ArchiveInput         &input,
	    struct archive_entry *entry)
{
	if (const char *fault = input.entry_fault (entry)) {
		save.error = entry_fault_error (input, entry, fault);
		return;
	}
	if (!write_header (save, entry))
		return;

	if (archive_entry_filetype (entry) == AE_IFREG) {
		gint64 position = 0;
		const void *buffer;
		size_t size;
		la_int64_t offset;
		int result;
		while ((result = input.read_data_block (&buffer, &size, &offset)) == ARCHIVE_OK) {
			if (!write_zeros (save, offset - position))
				return;
			if (archive_write_data (save.writer, buffer, size) < 0) {
				save.record_writer_error ();
				return;
			}
			position = offset + size;
			om_archive_progress_inc_completed_bytes (archive, size);
		}
		/* Damaged data (a warning is a failed check) is never copied into an
		 * archive that would then look sound. */
		if (result != ARCHIVE_EOF) {
			g_autoptr (GError) error = input.take_error ();
			const char *pathname = archive_entry_pathname (entry);
			g_autofree char *name = g_filename_display_name ((pathname != nullptr) ? pathname : "");
			save.error = g_error_new (OM_ERROR, OM_ERROR_COMMAND_ERROR, _("Could not copy “%s”: %s"), name, error->message);
			return;
		}
		/* A sparse entry may end in a hole. */
		if (!write_zeros (save, archive_entry_size (entry) - position))
			return;
	}

	finish_entry (save);
}

/* One worker per processor, as far as a quarter of the memory holds them. */
static guint
compression_workers (const WorkerMemory &worker_memory,
		     OmCompression       compression)
{
	const guint64 memory_mib = (guint64) sysconf (_SC_PHYS_PAGES) * (guint64) sysconf (_SC_PAGESIZE) / (1024 * 1024);
	const guint64 affordable = memory_mib / 4 / worker_memory[compression];
	return (guint) CLAMP (affordable, 1, g_get_num_processors ());
}

/* What the library reads the archive as; 0 when there is none yet or it
 * cannot be read (the rewrite then says why). */
static int
read_format_of (GFile        *file,
		GCancellable *cancellable)
{
	ArchiveInput input (file, cancellable);
	struct archive_entry *entry;
	if (!input.open () || read_next_header (input, &entry) < ARCHIVE_OK)
		return 0;
	return archive_format (input.reader ());
}

static bool
set_write_format (SaveData       &save,
		  struct archive *writer,
		  GError        **error)
{
	if (save.format == nullptr) {
		g_set_error_literal (error, OM_ERROR, OM_ERROR_UNSUPPORTED_FORMAT, _("Archive type not supported."));
		return false;
	}

	auto set_format = save.format->set_format;
	for (const auto &variant : save.format->variants)
		if (variant.read_format == save.read_format)
			set_format = variant.set_format;
	if (set_format (writer) < ARCHIVE_WARN
	    || (save.format->add_filter != nullptr && save.format->add_filter (writer) < ARCHIVE_WARN))
	{
		g_propagate_error (error, _g_error_new_from_archive_error (archive_error_string (writer)));
		return false;
	}
	/* A library built without a level or without workers for some
	 * compressor writes at its default: not an error. */
	if (save.format->levels != nullptr) {
		const char *level = (*save.format->levels)[save.compression];
		if (save.format->add_filter != nullptr)
			archive_write_set_filter_option (writer, nullptr, "compression-level", level);
		else
			archive_write_set_format_option (writer, nullptr, "compression-level", level);
	}
	if (save.format->workers != nullptr) {
		g_autofree char *threads = g_strdup_printf ("%u", compression_workers (*save.format->workers, save.compression));
		archive_write_set_filter_option (writer, nullptr, "threads", threads);
	}

	if (save.format->options != nullptr && archive_write_set_options (writer, save.format->options) < ARCHIVE_WARN) {
		g_propagate_error (error, _g_error_new_from_archive_error (archive_error_string (writer)));
		return false;
	}
	/* Every entry of the new archive is encrypted with the password; the
	 * old ones are decrypted with it as they are read. */
	if (!save.password.empty () && save.format->encryption_options != nullptr
	    && (archive_write_set_options (writer, save.format->encryption_options) < ARCHIVE_WARN
		|| archive_write_set_passphrase (writer, save.password.c_str ()) < ARCHIVE_WARN))
	{
		g_propagate_error (error, _g_error_new_from_archive_error (archive_error_string (writer)));
		return false;
	}
	archive_write_set_bytes_per_block (writer, WRITE_BLOCK_SIZE);
	archive_write_set_bytes_in_last_block (writer, 1);
	return true;
}

gboolean
om_archive_libarchive_writes_compression_level (const char *mime_type)
{
	const WriteFormat *format = write_format_for_mime_type (mime_type);
	return (format != nullptr) && (format->levels != nullptr);
}

static void
save_archive_thread (GTask        *task,
		     gpointer      source_object,
		     gpointer      task_data,
		     GCancellable *cancellable)
{
	auto archive = OM_ARCHIVE (source_object);
	auto &save = *static_cast<SaveData *> (task_data);
	GFile *file = save.file.get ();
	save.cancellable = cancellable;

	if (save.format != nullptr && !save.format->variants.empty ())
		save.read_format = read_format_of (file, cancellable);
	if (save.format != nullptr && save.format->holds_what_a_rewrite_loses != nullptr
	    && save.format->holds_what_a_rewrite_loses (file, cancellable))
	{
		g_autofree char *name = g_file_get_basename (file);
		g_autofree char *display_name = g_filename_display_name (name);
		return_task_result (task, g_error_new (OM_ERROR, OM_ERROR_COMMAND_ERROR,
						       _("“%s” is a bootable disc image, and its boot record cannot be written again: it was left as it was."),
						       display_name));
		return;
	}
	ArchiveOutput output (file, cancellable);
	save.writer = output.writer ();
	if (!set_write_format (save, save.writer, &save.error) || !output.open (&save.error)) {
		return_task_result (task, g_steal_pointer (&save.error));
		return;
	}
	if (save.format->write_prologue != nullptr && save.format->write_prologue (save.writer, save.member_names) < ARCHIVE_WARN) {
		save.record_writer_error ();
		return_task_result (task, g_steal_pointer (&save.error));
		return;
	}

	ArchiveInput input (file, cancellable);
	input.set_password (save.password);
	bool at_end = false;
	if (!input.open ()) {
		save.error = input.take_error ();
		/* No archive yet: adding files creates it. */
		at_end = g_error_matches (save.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
	}

	if (save.operation->begin != nullptr)
		save.operation->begin (save, archive);

	while (save.error == nullptr) {
		struct archive_entry *old_entry;
		const int result = read_next_header (input, &old_entry);
		if (result == ARCHIVE_EOF)
			at_end = input.read_to_end ();
		if (result != ARCHIVE_OK || g_cancellable_is_cancelled (cancellable))
			break;

		ArchiveEntry entry (archive_entry_clone (old_entry));
		const WriteAction action = (save.operation->entry_action != nullptr)
			? save.operation->entry_action (save, archive, entry.get ())
			: WRITE_ACTION_WRITE_ENTRY;
		if (action == WRITE_ACTION_WRITE_ENTRY)
			copy_entry (save, archive, input, entry.get ());
		else if (action == WRITE_ACTION_SKIP_ENTRY)
			om_archive_progress_inc_completed_bytes (archive, archive_entry_size (old_entry));
	}

	if (save.operation->end != nullptr)
		save.operation->end (save, archive);

	/* Settled before the new file is closed: an incomplete rewrite, or one
	 * cancelled at any point, never replaces the archive. */
	if (save.error == nullptr && !at_end)
		save.error = read_failure (input, cancellable);
	if (save.error == nullptr)
		save.error = cancelled_error (cancellable);
	if (save.error == nullptr)
		output.commit (&save.error);

	return_task_result (task, g_steal_pointer (&save.error));
}

/* The base names of every member the new archive may hold. */
static std::vector<std::string>
collect_member_names (const SaveData &save,
		      OmArchive      *archive)
{
	std::vector<std::string> names;
	auto add_name = [&names] (std::string_view path) {
		const auto slash = path.rfind ('/');
		names.emplace_back ((slash == std::string_view::npos) ? path : path.substr (slash + 1));
	};
	for (guint i = 0; i < archive->files->len; i++)
		add_name (static_cast<FileData *> (g_ptr_array_index (archive->files, i))->original_path);
	if (const auto *add = std::get_if<AddData> (&save.data))
		for (const auto &add_file : add->files)
			add_name (add_file.pathname);
	if (const auto *rename = std::get_if<RenameData> (&save.data))
		for (const auto &[old_name, new_name] : rename->files_to_rename)
			add_name (new_name);
	std::sort (names.begin (), names.end ());
	names.erase (std::unique (names.begin (), names.end ()), names.end ());
	return names;
}

static void
save_archive (OmArchive                 *archive,
	      gpointer                   source_tag,
	      std::unique_ptr<SaveData>  save,
	      GCancellable              *cancellable,
	      GAsyncReadyCallback        callback,
	      gpointer                   user_data)
{
	save->format = write_format_for_mime_type (om_archive_get_mime_type (archive));
	if (auto *add = std::get_if<AddData> (&save->data))
		add->size_to_add = archive->files_to_add_size;
	if (save->format != nullptr && save->format->write_prologue != nullptr)
		save->member_names = collect_member_names (*save, archive);
	run_in_thread (archive, source_tag, std::move (save), save_archive_thread, cancellable, callback, user_data);
}

/* Adding */

static void
add_files_begin (SaveData  &save,
		 OmArchive *archive)
{
	auto &add = std::get<AddData> (save.data);
	om_archive_progress_set_total_files (archive, add.n_files_to_add);

	gsize size_to_add = add.size_to_add;
	if (size_to_add == 0) {
		for (const auto &add_file : add.files) {
			if (g_cancellable_is_cancelled (save.cancellable))
				break;
			g_autoptr (GFileInfo) info = g_file_query_info (add_file.file.get (), G_FILE_ATTRIBUTE_STANDARD_SIZE,
									G_FILE_QUERY_INFO_NONE, save.cancellable, nullptr);
			if (info != nullptr)
				size_to_add += g_file_info_get_size (info);
		}
	}
	om_archive_progress_set_total_bytes (archive, get_private (archive)->uncompressed_size + size_to_add);
}

static WriteAction
add_files_entry_action (SaveData             &save,
			OmArchive            *archive,
			struct archive_entry *entry)
{
	auto &add = std::get<AddData> (save.data);
	const char *pathname = archive_entry_pathname (entry);
	if (pathname == nullptr)
		return WRITE_ACTION_WRITE_ENTRY;

	/* Folders are stored with a trailing "/" but added without one. */
	std::string_view name (pathname);
	if (name.size () > 1 && name.ends_with ('/'))
		name.remove_suffix (1);
	auto found = add.index.find (name);
	if (found == add.index.end () || add.files[found->second].written)
		return WRITE_ACTION_WRITE_ENTRY;

	AddFile &add_file = add.files[found->second];
	add_file.written = true;
	FileReadAhead file ({ add_file.file.get () }, FILE_ATTRIBUTES, add.query_flags (), save.cancellable);
	const WriteAction action = write_file (save, archive, add_file, file, entry);
	om_archive_progress_inc_completed_files (archive, 1);
	add.n_files_to_add--;
	return action;
}

static void
add_files_end (SaveData  &save,
	       OmArchive *archive)
{
	if (g_error_matches (save.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
		g_clear_error (&save.error);

	auto &add = std::get<AddData> (save.data);
	std::vector<GFile *> files;
	for (const auto &add_file : add.files)
		if (!add_file.written)
			files.push_back (add_file.file.get ());
	if (files.empty () || save.error != nullptr)
		return;
	/* The next files are read while one is compressed. */
	FileReadAhead read_ahead (files, FILE_ATTRIBUTES, add.query_flags (), save.cancellable);
	for (auto &add_file : add.files) {
		if (save.error != nullptr || g_cancellable_is_cancelled (save.cancellable))
			break;
		if (add_file.written)
			continue;
		add_file.written = true;
		if (write_file (save, archive, add_file, read_ahead, nullptr) == WRITE_ACTION_ABORT)
			break;
		om_archive_progress_inc_completed_files (archive, 1);
	}
}

constexpr SaveOperation add_operation = { add_files_begin, add_files_entry_action, add_files_end };

/* password: for the entries read and written; the archive's own when NULL. */
static std::unique_ptr<SaveData>
save_data_new (OmArchive           *archive,
	       const SaveOperation &operation,
	       OmCompression        compression,
	       const char          *password = nullptr)
{
	auto save = std::make_unique<SaveData> (archive, (password != nullptr) ? password : archive->password);
	save->operation = &operation;
	save->compression = (compression >= 0 && compression < (int) digit_levels.size ()) ? compression : OM_COMPRESSION_NORMAL;
	return save;
}

/* One leading "/" off; NULL is the root. */
static std::string
archive_folder (const char *folder)
{
	if (folder == nullptr)
		return {};
	return (folder[0] == '/') ? folder + 1 : folder;
}

static std::string
archive_path (const std::string &folder,
	      const char        *name)
{
	g_autofree char *path = g_build_filename (folder.c_str (), name, nullptr);
	return path;
}

static void
om_archive_libarchive_add_files (OmArchive           *archive,
				 GList               *file_list,
				 GFile               *base_dir,
				 const char          *dest_dir,
				 gboolean             update,
				 gboolean             follow_links,
				 const char          *password,
				 gboolean,
				 OmCompression        compression,
				 guint,
				 GCancellable        *cancellable,
				 GAsyncReadyCallback  callback,
				 gpointer             user_data)
{
	g_return_if_fail (base_dir != nullptr);

	auto save = save_data_new (archive, add_operation, compression, password);
	save->update = update;
	auto &add = save->data.emplace<AddData> ();
	add.follow_links = follow_links;
	const std::string folder = archive_folder (dest_dir);
	for (GList *scan = file_list; scan != nullptr; scan = scan->next) {
		auto file = G_FILE (scan->data);
		/* Adding the base folder adds what it holds: it has no name of its own here. */
		if (g_file_equal (file, base_dir))
			continue;
		g_autofree char *relative = g_file_get_relative_path (base_dir, file);
		g_autofree char *basename = (relative == nullptr) ? g_file_get_basename (file) : nullptr;
		add.add (file, archive_path (folder, (relative != nullptr) ? relative : basename));
	}

	save_archive (archive, (gpointer) om_archive_add_files, std::move (save), cancellable, callback, user_data);
}

static void
om_archive_libarchive_add_dropped_files (OmArchive           *archive,
					 GList               *file_list,
					 const char          *dest_dir,
					 const char          *password,
					 gboolean,
					 OmCompression        compression,
					 guint,
					 GCancellable        *cancellable,
					 GAsyncReadyCallback  callback,
					 gpointer             user_data)
{
	auto save = save_data_new (archive, add_operation, compression, password);
	auto &add = save->data.emplace<AddData> ();
	const std::string folder = archive_folder (dest_dir);
	for (GList *scan = file_list; scan != nullptr; scan = scan->next) {
		auto file = G_FILE (scan->data);
		g_autofree char *basename = g_file_get_basename (file);
		add.add (file, archive_path (folder, basename));
	}

	save_archive (archive, (gpointer) om_archive_add_dropped_items, std::move (save), cancellable, callback, user_data);
}

static void
om_archive_libarchive_paste_clipboard (OmArchive           *archive,
				       GFile               *,
				       char                *password,
				       gboolean,
				       OmCompression        compression,
				       guint,
				       OmClipboardOp,
				       char                *base_dir,
				       GList               *files,
				       GFile               *tmp_dir,
				       char                *current_dir,
				       GCancellable        *cancellable,
				       GAsyncReadyCallback  callback,
				       gpointer             user_data)
{
	g_return_if_fail (base_dir != nullptr);

	auto save = save_data_new (archive, add_operation, compression, password);
	auto &add = save->data.emplace<AddData> ();
	const std::string folder = archive_folder (current_dir);
	/* The stored paths lack the leading "/" of base_dir: what is left keeps its own "/". */
	const std::size_t base_length = MAX (strlen (base_dir), (std::size_t) 1) - 1;
	for (GList *scan = files; scan != nullptr; scan = scan->next) {
		auto path = static_cast<const char *> (scan->data);
		if (strlen (path) < base_length)
			continue;
		g_autoptr (GFile) file = _g_file_append_path (tmp_dir, path, nullptr);
		add.add (file, archive_path (folder, path + base_length));
	}

	save_archive (archive, (gpointer) om_archive_paste_clipboard, std::move (save), cancellable, callback, user_data);
}

static void
om_archive_libarchive_update_open_files (OmArchive           *archive,
					 GList               *file_list,
					 GList               *dir_list,
					 const char          *password,
					 gboolean,
					 OmCompression        compression,
					 guint,
					 GCancellable        *cancellable,
					 GAsyncReadyCallback  callback,
					 gpointer             user_data)
{
	auto save = save_data_new (archive, add_operation, compression, password);
	auto &add = save->data.emplace<AddData> ();
	for (GList *file = file_list, *dir = dir_list; file != nullptr && dir != nullptr; file = file->next, dir = dir->next) {
		g_autofree char *relative = g_file_get_relative_path (G_FILE (dir->data), G_FILE (file->data));
		if (relative != nullptr)
			add.add (G_FILE (file->data), relative);
	}

	save_archive (archive, (gpointer) om_archive_update_open_files, std::move (save), cancellable, callback, user_data);
}

/* Removing */

bool
RemoveData::removes (std::string_view pathname) const
{
	if (remove_all_files || files_to_remove.contains (pathname))
		return true;
	if (!has_folders)
		return false;
	for (auto end = pathname.find ('/'); end != std::string_view::npos && end + 1 < pathname.size (); end = pathname.find ('/', end + 1))
		if (files_to_remove.contains (pathname.substr (0, end + 1)))
			return true;
	return false;
}

static void
remove_files_begin (SaveData  &save,
		    OmArchive *archive)
{
	om_archive_progress_set_total_files (archive, std::get<RemoveData> (save.data).n_files_to_remove);
	om_archive_progress_set_total_bytes (archive, get_private (archive)->uncompressed_size);
}

static WriteAction
remove_files_entry_action (SaveData             &save,
			   OmArchive            *archive,
			   struct archive_entry *entry)
{
	const auto &remove = std::get<RemoveData> (save.data);
	const char *pathname = archive_entry_pathname (entry);
	if (pathname != nullptr && remove.removes (pathname)) {
		om_archive_progress_inc_completed_files (archive, 1);
		return WRITE_ACTION_SKIP_ENTRY;
	}

	/* The data of a hard link is in the entry it names: losing that entry
	 * would leave an empty name behind. */
	const char *hardlink = archive_entry_hardlink (entry);
	if (hardlink != nullptr && remove.removes (hardlink)) {
		save.error = g_error_new (OM_ERROR, OM_ERROR_GENERIC,
					  _("Could not remove “%s”: “%s” is a hard link to it."),
					  hardlink, pathname);
		return WRITE_ACTION_ABORT;
	}
	return WRITE_ACTION_WRITE_ENTRY;
}

constexpr SaveOperation remove_operation = { remove_files_begin, remove_files_entry_action, nullptr };

static void
om_archive_libarchive_remove_files (OmArchive           *archive,
				    GList               *file_list,
				    OmCompression        compression,
				    GCancellable        *cancellable,
				    GAsyncReadyCallback  callback,
				    gpointer             user_data)
{
	auto save = save_data_new (archive, remove_operation, compression);
	auto &remove = save->data.emplace<RemoveData> ();
	if (file_list == nullptr) {
		remove.remove_all_files = true;
		remove.n_files_to_remove = (int) archive->files->len;
	}
	else {
		for (GList *scan = file_list; scan != nullptr; scan = scan->next) {
			std::string_view name (static_cast<const char *> (scan->data));
			remove.has_folders = remove.has_folders || name.ends_with ('/');
			remove.files_to_remove.emplace (name);
		}
		remove.n_files_to_remove = (int) remove.files_to_remove.size ();
	}

	save_archive (archive, (gpointer) om_archive_remove, std::move (save), cancellable, callback, user_data);
}

/* Renaming */

static void
rename_files_begin (SaveData  &save,
		    OmArchive *archive)
{
	om_archive_progress_set_total_files (archive, std::get<RenameData> (save.data).n_files_to_rename);
	om_archive_progress_set_total_bytes (archive, get_private (archive)->uncompressed_size);
}

static WriteAction
rename_files_entry_action (SaveData             &save,
			   OmArchive            *archive,
			   struct archive_entry *entry)
{
	const auto &rename = std::get<RenameData> (save.data);
	if (const char *pathname = archive_entry_pathname (entry)) {
		auto found = rename.files_to_rename.find (std::string_view (pathname));
		if (found != rename.files_to_rename.end ()) {
			archive_entry_copy_pathname (entry, found->second.c_str ());
			om_archive_progress_inc_completed_files (archive, 1);
		}
	}
	/* Links into a renamed folder follow it. */
	if (const char *hardlink = archive_entry_hardlink (entry)) {
		auto found = rename.files_to_rename.find (std::string_view (hardlink));
		if (found != rename.files_to_rename.end ())
			archive_entry_copy_hardlink (entry, found->second.c_str ());
	}
	return WRITE_ACTION_WRITE_ENTRY;
}

constexpr SaveOperation rename_operation = { rename_files_begin, rename_files_entry_action, nullptr };

static void
om_archive_libarchive_rename (OmArchive           *archive,
			      GList               *file_list,
			      const char          *old_name,
			      const char          *new_name,
			      const char          *current_dir,
			      gboolean             is_dir,
			      gboolean,
			      const char          *,
			      GCancellable        *cancellable,
			      GAsyncReadyCallback  callback,
			      gpointer             user_data)
{
	auto save = save_data_new (archive, rename_operation, archive->compression);
	auto &rename = save->data.emplace<RenameData> ();
	const std::string folder = archive_folder (current_dir);

	if (is_dir) {
		g_autofree char *old_prefix = g_build_filename (folder.c_str (), old_name, "/", nullptr);
		g_autofree char *new_prefix = g_build_filename (folder.c_str (), new_name, "/", nullptr);
		const std::string_view old_folder (old_prefix);
		for (GList *scan = file_list; scan != nullptr; scan = scan->next) {
			std::string_view path (static_cast<const char *> (scan->data));
			if (path_is_inside (path, old_folder))
				rename.files_to_rename.emplace (path, std::string (new_prefix).append (path.substr (old_folder.size ())));
			else if (path == old_folder.substr (0, old_folder.size () - 1))
				rename.files_to_rename.emplace (path, std::string_view (new_prefix).substr (0, strlen (new_prefix) - 1));
		}
	}
	else if (file_list != nullptr)
		rename.files_to_rename.emplace (static_cast<const char *> (file_list->data), archive_path (folder, new_name));
	rename.n_files_to_rename = (int) rename.files_to_rename.size ();

	save_archive (archive, (gpointer) om_archive_rename, std::move (save), cancellable, callback, user_data);
}

/* The class */

static void
om_archive_libarchive_class_init (OmArchiveLibarchiveClass *klass)
{
	OmArchiveClass *archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_archive_libarchive_get_mime_types;
	archive_class->get_capabilities = om_archive_libarchive_get_capabilities;
	archive_class->get_packages = om_archive_libarchive_get_packages;
	archive_class->list = om_archive_libarchive_list;
	archive_class->extract_files = om_archive_libarchive_extract_files;
	archive_class->test_integrity = om_archive_libarchive_test_integrity;
	archive_class->add_files = om_archive_libarchive_add_files;
	archive_class->remove_files = om_archive_libarchive_remove_files;
	archive_class->rename = om_archive_libarchive_rename;
	archive_class->paste_clipboard = om_archive_libarchive_paste_clipboard;
	archive_class->add_dropped_files = om_archive_libarchive_add_dropped_files;
	archive_class->update_open_files = om_archive_libarchive_update_open_files;
}

static void
om_archive_libarchive_init (OmArchiveLibarchive *self)
{
	OmArchive *archive = OM_ARCHIVE (self);
	archive->propAddCanReplace = TRUE;
	archive->propAddCanUpdate = TRUE;
	archive->propAddCanStoreFolders = TRUE;
	archive->propAddCanStoreLinks = TRUE;
	archive->propAddCanFollowDirectoryLinksWithoutDereferencing = FALSE;
	archive->propExtractCanAvoidOverwrite = TRUE;
	archive->propExtractCanSkipOlder = TRUE;
	archive->propExtractCanJunkPaths = TRUE;
	archive->propPassword = FALSE;
	archive->propTest = FALSE;
	archive->propCanExtractAll = TRUE;
	archive->propCanDeleteNonEmptyFolders = TRUE;
	archive->propCanDeleteAllFiles = FALSE;
	archive->propCanExtractNonEmptyFolders = TRUE;
	archive->propListFromFile = FALSE;
	archive->propExtractWithoutListing = TRUE;
}
