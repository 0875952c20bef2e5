/* Naming the first volume of a RAR set, and recognising a volume by its
 * header. */
#include "rar-utils.h"

#include <string>
#include "om-command-7z.h"
#include "test-support.h"

namespace {

constexpr const char kPartPattern[] = "^(.*\\.part)([0-9]+)(\\.rar)$";
constexpr const char kOldPattern[] = "^(.*\\.r)([0-9]+)$";
constexpr const char kNumberPattern[] = "^(.*\\.)([0-9]+)$";

TEST (RarUtils, FirstVolumeName)
{
	struct Case {
		const char           *name;
		const char           *pattern;
		FirstVolumeExtension  extension_type;
		const char           *expected;
	};
	const Case cases[] = {
		{ "set.part03.rar", kPartPattern, FIRST_VOLUME_IS_001, "set.part01.rar" },
		{ "set.part3.rar", kPartPattern, FIRST_VOLUME_IS_001, "set.part1.rar" },
		{ "My Set.PART0010.RAR", kPartPattern, FIRST_VOLUME_IS_001, "My Set.PART0001.RAR" },
		{ "set.r07", kOldPattern, FIRST_VOLUME_IS_RAR, "set.rar" },
		{ "SET.R07", kOldPattern, FIRST_VOLUME_IS_RAR, "SET.RAR" },
		/* No room for "ar" in one digit: the number goes whole. */
		{ "set.r7", kOldPattern, FIRST_VOLUME_IS_RAR, "set.rar" },
		{ "set.005", kNumberPattern, FIRST_VOLUME_IS_001, "set.001" },
		{ "set.005", kNumberPattern, FIRST_VOLUME_IS_000, "set.000" },
		{ "évé.part2.rar", kPartPattern, FIRST_VOLUME_IS_001, "évé.part1.rar" },
		{ "set.rar", kPartPattern, FIRST_VOLUME_IS_001, nullptr },
		{ "set.rar", kOldPattern, FIRST_VOLUME_IS_RAR, nullptr },
		{ "set.zip", kNumberPattern, FIRST_VOLUME_IS_001, nullptr },
	};
	for (const auto &c : cases) {
		g_autofree char *first = get_first_volume_name (c.name, c.pattern, c.extension_type);
		EXPECT_STREQ (first, c.expected) << c.name << " with " << c.pattern;
	}
}

/* Headers made by hand.  RAR 4: signature, CRC, type 0x73 and the flags
 * whose bit 0 marks a volume.  RAR 5: signature, CRC32, then the size,
 * type 1, header flags and archive flags as variable-length numbers. */
const std::string kRar4Volume ("Rar!\x1a\x07\x00" "\x19\x7a" "\x73" "\x11\x00" "\x0d\x00" "\0\0\0\0\0\0", 20);
const std::string kRar4Single ("Rar!\x1a\x07\x00" "\x19\x7a" "\x73" "\x00\x00" "\x0d\x00" "\0\0\0\0\0\0", 20);
/* The CRC bytes have bit 0 set where the RAR 4 flags would be. */
const std::string kRar5Volume ("Rar!\x1a\x07\x01\x00" "\x01\x01\x01\x01" "\x06\x01\x00\x01\x00\x00", 18);
const std::string kRar5Single ("Rar!\x1a\x07\x01\x00" "\x01\x01\x01\x01" "\x06\x01\x00\x00\x00\x00", 18);
/* Header flags with an extra area: its size comes before the archive flags. */
const std::string kRar5VolumeWithExtra ("Rar!\x1a\x07\x01\x00" "\x00\x00\x00\x00" "\x08\x01\x01\x02\x01\x00\x00", 19);

class RarCheckTest : public OmTest {
protected:
	/* Lists nothing: only what the check decides is looked at. */
	OmCommand *new_command (const std::string &path)
	{
		g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
		return OM_COMMAND (g_object_new (OM_TYPE_COMMAND_7Z, "file", file, "mime-type", "application/x-rar", nullptr));
	}
};

TEST_F (RarCheckTest, VolumesSwitchToTheFirstVolume)
{
	struct Case {
		const char  *what;
		std::string  header;
		const char  *opened;
		const char  *first;     /* written beside it, when not NULL */
		const char  *expected;  /* the archive's file afterwards */
		bool         multi_volume;
	};
	const Case cases[] = {
		{ "RAR 4 volume", kRar4Volume, "set.part3.rar", "set.part1.rar", "set.part1.rar", true },
		{ "RAR 4 old naming", kRar4Volume, "set.r01", "set.rar", "set.rar", true },
		{ "RAR 5 volume", kRar5Volume, "set.part02.rar", "set.part01.rar", "set.part01.rar", true },
		{ "RAR 5 volume with extra area", kRar5VolumeWithExtra, "set.part2.rar", "set.part1.rar", "set.part1.rar", true },
		{ "first volume itself", kRar4Volume, "set.part1.rar", nullptr, "set.part1.rar", true },
		{ "RAR 4 single archive", kRar4Single, "set.part2.rar", "set.part1.rar", "set.part2.rar", false },
		{ "RAR 5 single archive", kRar5Single, "set.part2.rar", "set.part1.rar", "set.part2.rar", false },
		{ "first volume missing", kRar4Volume, "set.part2.rar", nullptr, "set.part2.rar", false },
		{ "volume named otherwise", kRar4Volume, "set.rar", nullptr, "set.rar", false },
		{ "not a RAR file", "PK\x03\x04 and more bytes", "set.part2.rar", "set.part1.rar", "set.part2.rar", false },
		{ "short file", "Rar!", "set.part2.rar", "set.part1.rar", "set.part2.rar", false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.what);
		om_test::TempDir dir;
		om_test::write_file (dir / c.opened, c.header);
		if (c.first != nullptr)
			om_test::write_file (dir / c.first, kRar4Volume);

		g_autoptr (OmCommand) command = new_command (dir / c.opened);
		rar_check_multi_volume (command);

		auto archive = OM_ARCHIVE (command);
		g_autofree char *basename = g_file_get_basename (om_archive_get_file (archive));
		EXPECT_STREQ (basename, c.expected);
		EXPECT_EQ (command->filename, dir / c.expected);
		EXPECT_EQ (archive->multi_volume != FALSE, c.multi_volume);
	}
}

} // namespace
