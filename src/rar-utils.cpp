/*
 * Recognises a RAR volume from the first bytes of the file and redirects the command to the first
 * volume of its set. The header decides whether the file is a volume at all; only then is the name
 * matched against the known numbering styles to work out what the first volume is called. The
 * archive and the command change only once that first volume is found on disk, so an earlier exit
 * leaves both as they were.
 */
#include "rar-utils.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

// The explicit length keeps the final zero byte, at which a plain C string would end. The two
// signatures differ from their seventh byte on, so a header cannot match both.
constexpr std::string_view RAR4_SIGNATURE { "Rar!\x1a\x07\x00", 7 };
constexpr std::string_view RAR5_SIGNATURE { "Rar!\x1a\x07\x01\x00", 8 };

/* RAR 4: the archive header's CRC (2 bytes) and type (1 byte) come before
 * its flags. */
constexpr gsize  RAR4_FLAGS_OFFSET = 10;
constexpr guint8 RAR4_VOLUME_FLAG = 0x01;

/* RAR 5: the main header's CRC (4 bytes), then variable-length numbers:
 * size, type, header flags, the optional area sizes, archive flags. */
constexpr gsize   RAR5_CRC_SIZE = 4;
constexpr guint64 RAR5_MAIN_HEADER = 1;
constexpr guint64 RAR5_EXTRA_AREA_FLAG = 0x01;
constexpr guint64 RAR5_DATA_AREA_FLAG = 0x02;
constexpr guint64 RAR5_VOLUME_FLAG = 0x01;

constexpr gsize HEADER_READ_SIZE = 64;

struct VolumePattern {
	const char           *pattern;
	FirstVolumeExtension  extension_type;
};

/* The ways volumes are named, tried in this order. */
constexpr std::array<VolumePattern, 3> volume_patterns = {{
	{ "^(.*\\.part)([0-9]+)(\\.rar)$", FIRST_VOLUME_IS_001 },
	{ "^(.*\\.r)([0-9]+)$", FIRST_VOLUME_IS_RAR },
	{ "^(.*\\.)([0-9]+)$", FIRST_VOLUME_IS_001 },
}};

// Reads a number stored seven bits per byte, lowest bits first, with the top bit set on each byte
// that has a successor. Bytes 0x81 0x01 give 1 + (1 << 7) = 129. The bytes read are removed from
// data, so successive calls walk through the fields. Gives nullopt when data ends before a closing
// byte, or after ten bytes without one.
static std::optional<guint64>
read_vint (std::string_view &data)
{
	guint64 value = 0;
	for (int shift = 0; shift < 64 && !data.empty (); shift += 7) {
		const auto byte = (guint8) data.front ();
		data.remove_prefix (1);
		value |= (guint64) (byte & 0x7f) << shift;
		if ((byte & 0x80) == 0)
			return value;
	}
	return std::nullopt;
}

static bool
header_is_volume (std::string_view header)
{
	if (header.starts_with (RAR4_SIGNATURE))
		return header.size () > RAR4_FLAGS_OFFSET && (header[RAR4_FLAGS_OFFSET] & RAR4_VOLUME_FLAG) != 0;

	/* Not the RAR 4 offset: there it falls inside the CRC. */
	if (!header.starts_with (RAR5_SIGNATURE) || header.size () < RAR5_SIGNATURE.size () + RAR5_CRC_SIZE)
		return false;
	header.remove_prefix (RAR5_SIGNATURE.size () + RAR5_CRC_SIZE);

	// These calls must stay in this order, since each starts where the previous one stopped. The
	// size value itself is not needed, but it has to be read to reach the type.
	const auto size = read_vint (header);
	const auto type = read_vint (header);
	const auto flags = read_vint (header);
	// An empty type also compares unequal to the constant, so it needs no check of its own.
	if (!size || !flags || type != RAR5_MAIN_HEADER)
		return false;
	// The two area sizes are present only when their flag is set; skipping them wrongly would make
	// the archive flags be read from another field.
	if ((*flags & RAR5_EXTRA_AREA_FLAG) != 0 && !read_vint (header))
		return false;
	if ((*flags & RAR5_DATA_AREA_FLAG) != 0 && !read_vint (header))
		return false;
	const auto archive_flags = read_vint (header);
	return archive_flags && (*archive_flags & RAR5_VOLUME_FLAG) != 0;
}

char *
get_first_volume_name (const char           *name,
		       const char           *pattern,
		       FirstVolumeExtension  extension_type)
{
	g_return_val_if_fail (name != NULL, NULL);
	g_return_val_if_fail (pattern != NULL, NULL);

	// A pattern that does not compile is treated like one that does not match.
	g_autoptr (GRegex) regex = g_regex_new (pattern, G_REGEX_CASELESS, (GRegexMatchFlags) 0, nullptr);
	g_autoptr (GMatchInfo) match_info = nullptr;
	if (regex == nullptr || !g_regex_match (regex, name, (GRegexMatchFlags) 0, &match_info))
		return nullptr;

	g_autofree char *before = g_match_info_fetch (match_info, 1);
	g_autofree char *number = g_match_info_fetch (match_info, 2);
	// Null for a pattern with only two groups; the name then ends with the number.
	g_autofree char *after = g_match_info_fetch (match_info, 3);
	if (before == nullptr || number == nullptr || *number == '\0')
		return nullptr;

	std::string first (number);
	switch (extension_type) {
	case FIRST_VOLUME_IS_000:
		std::fill (first.begin (), first.end (), '0');
		break;
	case FIRST_VOLUME_IS_001:
		// Keeps the digit count: "x.part003.rar" becomes "x.part001.rar", and "x.part3.rar"
		// becomes "x.part1.rar".
		std::fill (first.begin (), first.end (), '0');
		first.back () = '1';
		break;
	case FIRST_VOLUME_IS_RAR:
		/* The whole number, whatever its length: ".r7" and ".r007"
		 * follow the ".rar" volume as ".r07" does. */
		first = g_str_has_suffix (before, "R") ? "AR" : "ar";
		break;
	}

	g_autofree char *utf8_name = g_strconcat (before, first.c_str (), (after != nullptr) ? after : "", nullptr);
	return g_filename_from_utf8 (utf8_name, -1, nullptr, nullptr, nullptr);
}

void
rar_check_multi_volume (OmCommand *comm)
{
	g_return_if_fail (OM_IS_COMMAND (comm));

	if (comm->filename == nullptr)
		return;

	std::array<char, HEADER_READ_SIZE> header;
	gsize header_size = 0;
	g_autoptr (GFile) file = g_file_new_for_path (comm->filename);
	g_autoptr (GFileInputStream) stream = g_file_read (file, nullptr, nullptr);
	// A file shorter than the buffer is not an error: header_size then tells how many bytes were
	// read, and the view passed on covers just those.
	if (stream == nullptr
	    || !g_input_stream_read_all (G_INPUT_STREAM (stream), header.data (), header.size (), &header_size, nullptr, nullptr)
	    || !header_is_volume ({ header.data (), header_size }))
	{
		return;
	}

	g_autofree char *basename = g_path_get_basename (comm->filename);
	g_autofree char *utf8_name = g_filename_to_utf8 (basename, -1, nullptr, nullptr, nullptr);
	if (utf8_name == nullptr)
		return;

	g_autofree char *first_name = nullptr;
	for (const auto &volume_pattern : volume_patterns) {
		first_name = get_first_volume_name (utf8_name, volume_pattern.pattern, volume_pattern.extension_type);
		if (first_name != nullptr)
			break;
	}
	if (first_name == nullptr)
		return;

	/* Without its first volume the set cannot be read from there: list
	 * what this volume holds instead. */
	g_autofree char *folder = g_path_get_dirname (comm->filename);
	g_autofree char *first_path = g_build_filename (folder, first_name, nullptr);
	g_autoptr (GFile) parent = g_file_get_parent (om_archive_get_file (OM_ARCHIVE (comm)));
	if (parent == nullptr || !g_file_test (first_path, G_FILE_TEST_EXISTS))
		return;

	// The archive's own file and the command's local path may lie in different folders, so the
	// first volume is named once beside each of them.
	g_autoptr (GFile) volume = g_file_get_child (parent, first_name);
	om_archive_set_multi_volume (OM_ARCHIVE (comm), volume);
	g_autoptr (GFile) local_volume = g_file_new_for_path (first_path);
	g_object_set (comm, "filename", local_volume, nullptr);
}
