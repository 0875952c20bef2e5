#include "rpm-package.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <glib/gi18n.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr guint64 LEAD_SIZE = 96;
constexpr std::array<guint8, 4> LEAD_MAGIC = { 0xED, 0xAB, 0xEE, 0xDB };
constexpr std::array<guint8, 3> HEADER_MAGIC = { 0x8E, 0xAD, 0xE8 };
/* Magic, version and reserved bytes, then the index entry count and the
 * data store length. */
constexpr guint64 HEADER_INTRO_SIZE = 16;
constexpr guint64 INDEX_ENTRY_SIZE = 16;
/* The largest counts the rpm tools themselves accept. */
constexpr guint32 MAX_INDEX_ENTRIES = 0xFFFF;
constexpr guint32 MAX_DATA_LENGTH = 0x0FFFFFFF;
constexpr guint64 PAYLOAD_MAGIC_SIZE = 8;

struct Compressor {
	std::string_view magic;
	const char      *program;  /* NULL: not compressed */
};

/* Tried in order against the first bytes of the payload: the compressors,
 * and the cpio formats of a payload stored as it is; lzma streams have no
 * magic of their own and are what is left. */
constexpr std::array<Compressor, 7> compressors = {{
	{ { "BZh", 3 }, "bzip2" },
	{ { "\x1F\x8B", 2 }, "gzip" },
	{ { "\xFD" "7zXZ\0", 6 }, "xz" },
	{ { "\x28\xB5\x2F\xFD", 4 }, "zstd" },
	{ "070701", nullptr },
	{ "070702", nullptr },
	{ "070707", nullptr },
}};
constexpr char FALLBACK_DECOMPRESSOR[] = "lzma";

struct Header {
	guint32 index_entries;
	guint32 data_length;
};

void
report (const char *path,
	const char *message)
{
	g_printerr ("pakdrain: %s: %s\n", path, message);
}

/* Exactly size bytes at offset, or nothing. */
bool
read_at (int      fd,
	 guint64  offset,
	 guint8  *buffer,
	 gsize    size)
{
	gsize done = 0;
	while (done < size) {
		const ssize_t n = pread (fd, buffer + done, size - done, (off_t) (offset + done));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += (gsize) n;
	}
	return true;
}

guint32
read_be32 (const guint8 *bytes)
{
	return ((guint32) bytes[0] << 24) | ((guint32) bytes[1] << 16) | ((guint32) bytes[2] << 8) | bytes[3];
}

/* The header section at offset: its magic and counts, within the limits. */
std::optional<Header>
read_header (int         fd,
	     guint64     offset,
	     const char *path,
	     const char *what)
{
	std::array<guint8, HEADER_INTRO_SIZE> intro;
	if (!read_at (fd, offset, intro.data (), intro.size ())) {
		g_autofree char *message = g_strdup_printf (_("the %s is truncated"), what);
		report (path, message);
		return std::nullopt;
	}
	if (memcmp (intro.data (), HEADER_MAGIC.data (), HEADER_MAGIC.size ()) != 0) {
		g_autofree char *message = g_strdup_printf (_("the %s is damaged"), what);
		report (path, message);
		return std::nullopt;
	}
	Header header { read_be32 (intro.data () + 8), read_be32 (intro.data () + 12) };
	if (header.index_entries > MAX_INDEX_ENTRIES || header.data_length > MAX_DATA_LENGTH) {
		g_autofree char *message = g_strdup_printf (_("the %s has impossible sizes"), what);
		report (path, message);
		return std::nullopt;
	}
	return header;
}

guint64
header_end (guint64       offset,
	    const Header &header)
{
	return offset + HEADER_INTRO_SIZE + INDEX_ENTRY_SIZE * header.index_entries + header.data_length;
}

/* Where the payload starts, after the lead, the signature header with its
 * padding to 8 bytes, and the main header. */
std::optional<guint64>
find_payload_offset (int         fd,
		     guint64     file_size,
		     const char *path)
{
	std::array<guint8, LEAD_MAGIC.size ()> lead;
	if (file_size < LEAD_SIZE || !read_at (fd, 0, lead.data (), lead.size ())
	    || memcmp (lead.data (), LEAD_MAGIC.data (), LEAD_MAGIC.size ()) != 0)
	{
		report (path, _("not an rpm package"));
		return std::nullopt;
	}

	const auto signature = read_header (fd, LEAD_SIZE, path, _("signature header"));
	if (!signature)
		return std::nullopt;
	guint64 main_offset = header_end (LEAD_SIZE, *signature);
	main_offset += (8 - main_offset % 8) % 8;
	if (main_offset >= file_size) {
		report (path, _("the package header is missing"));
		return std::nullopt;
	}

	const auto main_header = read_header (fd, main_offset, path, _("package header"));
	if (!main_header)
		return std::nullopt;
	const guint64 payload = header_end (main_offset, *main_header);
	if (payload + PAYLOAD_MAGIC_SIZE > file_size) {
		report (path, _("the payload is missing"));
		return std::nullopt;
	}
	return payload;
}

const char *
find_decompressor (const guint8 *magic)
{
	for (const auto &compressor : compressors) {
		if (memcmp (magic, compressor.magic.data (), compressor.magic.size ()) == 0)
			return compressor.program;
	}
	return FALLBACK_DECOMPRESSOR;
}

} // namespace

std::optional<RpmPayload>
rpm_package_find_payload (int         fd,
			  guint64     file_size,
			  const char *path)
{
	const auto offset = find_payload_offset (fd, file_size, path);
	std::array<guint8, PAYLOAD_MAGIC_SIZE> magic;
	if (!offset || !read_at (fd, *offset, magic.data (), magic.size ())) {
		if (offset)
			report (path, _("the payload is missing"));
		return std::nullopt;
	}
	return RpmPayload { *offset, find_decompressor (magic.data ()) };
}
