/*
 * Finds the zip entries whose names libarchive alters or drops, and puts the stored names back as
 * the entries are read. The first pass over the central directory predicts through library_name
 * what libarchive will call a record and picks out the names that come out wrong; a second pass
 * queues the records sharing those names, in directory order. restore then looks an entry up by
 * its current name and takes the front of that queue, so it has to be called once per entry, in
 * the same order. Read errors are not reported: they only mean that no names are taken over.
 */
#include "om-archive-libarchive-zip-names.h"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>

namespace {

guint16 le16 (const guint8 *p) { return (guint16) (p[0] | (p[1] << 8)); }
// The high half is widened before the shift, since a guint16 promoted to int could overflow into
// the sign bit. The bytes 50 4b 05 06 give 0x06054b50.
guint32 le32 (const guint8 *p) { return le16 (p) | ((guint32) le16 (p + 2) << 16); }
guint64 le64 (const guint8 *p) { return le32 (p) | ((guint64) le32 (p + 4) << 32); }

constexpr guint32 END_SIGNATURE = 0x06054b50;
constexpr guint32 ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr guint32 ZIP64_END_SIGNATURE = 0x06064b50;
constexpr guint32 CENTRAL_SIGNATURE = 0x02014b50;
constexpr gsize END_SIZE = 22;
constexpr gsize ZIP64_LOCATOR_SIZE = 20;
constexpr gsize ZIP64_END_SIZE = 56;
constexpr gsize MAX_COMMENT_SIZE = 65535;
constexpr gsize CENTRAL_HEADER_SIZE = 46;
constexpr guint16 UTF8_NAME_FLAG = 1 << 11;
constexpr guint32 DOS_FOLDER_ATTRIBUTE = 0x10;

/* Hosts of the "version made by" field whose names separate folders with
 * "\": MS-DOS, OS/2, NTFS, VFAT.  The library is right for those. */
constexpr std::array<guint8, 4> backslash_hosts = { 0, 6, 11, 14 };
/* Hosts that keep a Unix mode in the high half of the external attributes. */
constexpr std::array<guint8, 2> unix_hosts = { 3, 19 };

template <std::size_t N>
bool
host_in (const std::array<guint8, N> &hosts, guint8 host)
{
	return std::find (hosts.begin (), hosts.end (), host) != hosts.end ();
}

bool
read_at (GInputStream *stream,
	 goffset       offset,
	 guint8       *buffer,
	 gsize         size,
	 GCancellable *cancellable)
{
	gsize n = 0;
	// g_input_stream_read_all also succeeds when the stream ends early, so the count has to be
	// compared as well.
	return g_seekable_seek (G_SEEKABLE (stream), offset, G_SEEK_SET, cancellable, nullptr)
	       && g_input_stream_read_all (stream, buffer, size, &n, cancellable, nullptr)
	       && n == size;
}

struct CentralDirectory {
	goffset offset;
	guint64 size;
	guint64 entries;
};

/* From the end-of-central-directory record (and its zip64 form), found
 * from the end of the file. */
std::optional<CentralDirectory>
find_central_directory (GInputStream *stream,
			goffset       file_size,
			GCancellable *cancellable)
{
	if (file_size < (goffset) END_SIZE)
		return std::nullopt;
	// The record sits within the last 22 + 65535 = 65557 bytes, as its comment length is a 16-bit
	// field; a smaller file is read whole.
	const gsize tail_size = (gsize) MIN (file_size, (goffset) (END_SIZE + MAX_COMMENT_SIZE));
	std::vector<guint8> tail (tail_size);
	if (!read_at (stream, file_size - tail_size, tail.data (), tail_size, cancellable))
		return std::nullopt;

	// Goes backwards, so the match nearest the end of the file decides. The comment length must
	// fit in what follows: in a 1000-byte file without a comment, pos is 978 and 978 + 22 + 0 just
	// fits.
	for (gssize pos = tail_size - END_SIZE; pos >= 0; pos--) {
		const guint8 *end = tail.data () + pos;
		if (le32 (end) != END_SIGNATURE || pos + END_SIZE + le16 (end + 20) > tail_size)
			continue;
		const goffset end_offset = file_size - tail_size + pos;
		CentralDirectory cd = { le32 (end + 16), le32 (end + 12), le16 (end + 10) };
		// A field filled with ones means that the real value is in the zip64 record. Its locator
		// lies directly before this record and holds, at byte 8, the offset of the zip64 one.
		if (cd.entries == 0xffff || cd.size == 0xffffffff || cd.offset == 0xffffffff) {
			guint8 locator[ZIP64_LOCATOR_SIZE], end64[ZIP64_END_SIZE];
			if (end_offset < (goffset) ZIP64_LOCATOR_SIZE
			    || !read_at (stream, end_offset - ZIP64_LOCATOR_SIZE, locator, sizeof locator, cancellable)
			    || le32 (locator) != ZIP64_LOCATOR_SIGNATURE
			    || !read_at (stream, (goffset) le64 (locator + 8), end64, sizeof end64, cancellable)
			    || le32 (end64) != ZIP64_END_SIGNATURE)
			{
				return std::nullopt;
			}
			cd = { (goffset) le64 (end64 + 48), le64 (end64 + 40), le64 (end64 + 32) };
		}
		/* Data before the archive (a self-extracting one) moves every offset. */
		else if (cd.offset + cd.size != (guint64) end_offset && (guint64) end_offset >= cd.size)
			cd.offset = end_offset - cd.size;
		// A 64-bit offset too large for goffset turns negative in the cast and is refused here.
		if (cd.offset < 0 || cd.size > (guint64) file_size)
			return std::nullopt;
		return cd;
	}
	return std::nullopt;
}

struct Record {
	std::string name;
	guint16     flags;
	guint8      host;
	guint32     attributes;
	guint32     size;  /* 0xffffffff: in the zip64 field, at least that big */
};

/* Calls take for each record of the central directory; FALSE when it
 * cannot be read to its end. */
bool
for_each_record (GInputStream                        *stream,
		 const CentralDirectory              &cd,
		 GCancellable                        *cancellable,
		 const std::function<void (Record &)> &take)
{
	if (!g_seekable_seek (G_SEEKABLE (stream), cd.offset, G_SEEK_SET, cancellable, nullptr))
		return false;
	g_autoptr (GInputStream) buffered = g_buffered_input_stream_new_sized (stream, 256 * 1024);
	// Releasing the buffered stream closes it, and would close the base stream too, which the
	// caller still needs for a second pass.
	g_filter_input_stream_set_close_base_stream (G_FILTER_INPUT_STREAM (buffered), FALSE);
	// One record is reused for the whole walk, so take must copy whatever it keeps.
	Record record;
	for (guint64 i = 0; i < cd.entries; i++) {
		guint8 header[CENTRAL_HEADER_SIZE];
		gsize n = 0;
		if (!g_input_stream_read_all (buffered, header, sizeof header, &n, cancellable, nullptr)
		    || n != sizeof header || le32 (header) != CENTRAL_SIGNATURE)
		{
			return false;
		}
		record.name.resize (le16 (header + 28));
		if (!g_input_stream_read_all (buffered, record.name.data (), record.name.size (), &n, cancellable, nullptr)
		    || n != record.name.size ())
		{
			return false;
		}
		const gsize rest = le16 (header + 30) + le16 (header + 32);
		if (rest > 0 && g_input_stream_skip (buffered, rest, cancellable, nullptr) != (gssize) rest)
			return false;
		// The high byte of "version made by" is the host; the low byte is the version.
		record.host = header[5];
		record.flags = le16 (header + 8);
		record.size = le32 (header + 24);
		record.attributes = le32 (header + 38);
		take (record);
	}
	return true;
}

bool
is_folder (const Record &record)
{
	// A Unix mode outranks the name: with attributes 0x81a40000 the mode is 0100644, a regular
	// file, even if the name ends with "/".
	if (host_in (unix_hosts, record.host) && (record.attributes >> 16) != 0)
		return S_ISDIR (record.attributes >> 16);
	return (record.attributes & DOS_FOLDER_ATTRIBUTE) != 0 || g_str_has_suffix (record.name.c_str (), "/");
}

bool
is_ascii (std::string_view text)
{
	return std::all_of (text.begin (), text.end (), [] (char c) { return (guchar) c < 0x80; });
}

/* The name libarchive gives the entry of record; nullopt: none. */
std::optional<std::string>
library_name (const Record &record)
{
	std::string name = record.name;
	if (record.flags & UTF8_NAME_FLAG) {
		/* Converted from UTF-8 into the locale's charset. */
		if (!g_utf8_validate (name.data (), name.size (), nullptr) || (!g_get_charset (nullptr) && !is_ascii (name)))
			return std::nullopt;
	}
	else
		std::replace (name.begin (), name.end (), '\\', '/');
	// The result has to match archive_entry_pathname exactly, because restore searches by it. A
	// folder stored as "dir" becomes "dir/", and an unflagged "a\b" becomes "a/b".
	if (is_folder (record) && !name.ends_with ('/'))
		name.push_back ('/');
	return name;
}

/* Whether libarchive reads the name of record otherwise than stored. */
bool
is_read_otherwise (const Record &record)
{
	if (record.flags & UTF8_NAME_FLAG)
		return !library_name (record).has_value ();
	return !host_in (backslash_hosts, record.host) && record.name.find ('\\') != std::string::npos;
}

} // namespace

void
ZipStoredNames::read (GFile        *file,
		      goffset       file_size,
		      GCancellable *cancellable)
{
	g_autoptr (GFileInputStream) file_stream = g_file_read (file, cancellable, nullptr);
	if (file_stream == nullptr || !g_seekable_can_seek (G_SEEKABLE (file_stream)))
		return;
	GInputStream *stream = G_INPUT_STREAM (file_stream);
	const auto cd = find_central_directory (stream, file_size, cancellable);
	if (!cd.has_value ())
		return;

	/* Most archives have no name to restore: then one pass is all. */
	std::unordered_map<std::string, std::deque<Stored>> by_name;
	std::deque<Stored> nameless;
	std::vector<std::string> without_data;
	auto stored = [] (const Record &record, bool read_otherwise) {
		const guint32 mode = host_in (unix_hosts, record.host) ? (record.attributes >> 16) : 0;
		return Stored { record.name, read_otherwise, is_folder (record), mode };
	};
	bool complete = for_each_record (stream, *cd, cancellable, [&] (Record &record) {
		if (!is_read_otherwise (record))
			return;
		const auto name = library_name (record);
		if (!name.has_value ()) {
			nameless.push_back (stored (record, true));
			return;
		}
		// Only creates the empty queue. Records met earlier may share this name, so the second
		// pass fills it from the start.
		by_name[*name];
		/* A file the library takes for a folder comes without its data. */
		if (name->ends_with ('/') && !is_folder (record) && record.size != 0)
			without_data.push_back (record.name);
	});
	if (!complete || (by_name.empty () && nameless.empty ()))
		return;

	/* Every entry the library reads under one of those names keeps its
	 * place among them, the entries whose names it reads right as well. */
	if (!by_name.empty ()) {
		complete = for_each_record (stream, *cd, cancellable, [&] (Record &record) {
			const auto name = library_name (record);
			if (!name.has_value ())
				return;
			auto found = by_name.find (*name);
			// If "a/b" and then "a\b" come from a Unix host, both are read as "a/b". The queue
			// holds both, the first unchanged, so that the second entry and not the first gets the
			// backslash back.
			if (found != by_name.end ())
				found->second.push_back (stored (record, is_read_otherwise (record)));
		});
		if (!complete)
			return;
	}
	// The members are set only once the passes have succeeded; a failure before this leaves them
	// as they were.
	by_key_ = std::move (by_name);
	nameless_ = std::move (nameless);
	files_without_data_ = std::move (without_data);
}

bool
ZipStoredNames::restore (struct archive_entry *entry)
{
	if (by_key_.empty () && nameless_.empty ())
		return false;
	const char *pathname = archive_entry_pathname (entry);
	std::deque<Stored> *queue = &nameless_;
	if (pathname != nullptr) {
		auto found = by_key_.find (pathname);
		if (found == by_key_.end ())
			return false;
		queue = &found->second;
	}
	if (queue->empty ())
		return false;
	const Stored stored = std::move (queue->front ());
	// Taken off even when the name needs no change, or the next entry of the same name would get
	// this one's record.
	queue->pop_front ();
	if (!stored.changed)
		return false;

	archive_entry_copy_pathname (entry, stored.name.c_str ());
	// Only a file that was taken for a folder needs its type and permissions repaired as well.
	if (archive_entry_filetype (entry) != AE_IFDIR || stored.is_folder)
		return false;
	archive_entry_set_filetype (entry, AE_IFREG);
	// A stored mode of 0100755 gives 0755; without a mode the file gets 0644.
	archive_entry_set_perm (entry, (stored.unix_mode != 0) ? (stored.unix_mode & 07777) : 0644);
	// An empty file has lost nothing, so only a size above zero is reported as lost data.
	return archive_entry_size (entry) > 0;
}
