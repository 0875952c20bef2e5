/* Writes cpio archives (the "newc" format) and rpm packages byte by byte,
 * for the archives that the real tools refuse to make: names with "..",
 * absolute names, links that lead out, damaged headers. */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace om_test {

struct CpioEntry {
	std::string   name;
	std::uint32_t mode;          /* type and permissions, 0100644 for a file */
	std::string   data;          /* the content, or the target of a link */
};

constexpr std::uint32_t CPIO_FILE = 0100644;
constexpr std::uint32_t CPIO_FOLDER = 040755;
constexpr std::uint32_t CPIO_LINK = 0120777;

inline void
pad_to (std::string &out, size_t alignment)
{
	out.append ((alignment - out.size () % alignment) % alignment, '\0');
}

inline std::string
newc_archive (const std::vector<CpioEntry> &entries)
{
	std::string out;
	std::uint32_t inode = 1;
	auto add = [&] (const std::string &name, std::uint32_t mode, const std::string &data) {
		const std::uint32_t fields[13] = { inode++, mode, 0, 0, 1, 0, (std::uint32_t) data.size (),
						   0, 0, 0, 0, (std::uint32_t) name.size () + 1, 0 };
		out += "070701";
		for (std::uint32_t field : fields) {
			char hex[9];
			snprintf (hex, sizeof hex, "%08X", field);
			out += hex;
		}
		out += name;
		out += '\0';
		pad_to (out, 4);
		out += data;
		pad_to (out, 4);
	};
	for (const auto &entry : entries)
		add (entry.name, entry.mode, entry.data);
	add ("TRAILER!!!", 0, {});
	pad_to (out, 512);
	return out;
}

/* The counts of a header section; the index and the data store are zeros. */
struct RpmHeaderCounts {
	std::uint32_t index_entries = 1;
	std::uint32_t data_length = 4;  /* not a multiple of 8: padding follows the signature */
};

inline void
append_be32 (std::string &out, std::uint32_t value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out += (char) ((value >> shift) & 0xFF);
}

inline void
append_rpm_header (std::string &out, const RpmHeaderCounts &counts)
{
	out += std::string ("\x8E\xAD\xE8\x01\0\0\0\0", 8);
	append_be32 (out, counts.index_entries);
	append_be32 (out, counts.data_length);
	out.append ((size_t) counts.index_entries * 16 + counts.data_length, '\0');
}

/* Lead, signature header (padded to 8 bytes), main header, payload. */
inline std::string
rpm_package (std::string_view       payload,
	     const RpmHeaderCounts &signature = {},
	     const RpmHeaderCounts &main_header = { 3, 21 })
{
	std::string out ("\xED\xAB\xEE\xDB\x03\x00", 6);
	out.resize (96, '\0');
	append_rpm_header (out, signature);
	pad_to (out, 8);
	append_rpm_header (out, main_header);
	out += payload;
	return out;
}

} // namespace om_test
