/* Disk images and installers that only 7-Zip reads: virtual disks holding a
 * FAT file system, a UDF image and a Windows installer, each made here by
 * the real tools, listed and extracted read-only through the 7-Zip backend. */
#include "om-command-7z.h"

#include <functional>
#include <string>
#include <vector>
#include "om-init.h"
#include "backend-test-support.h"

using om_test::read_file;
using om_test::run_ok;
using om_test::write_file;
using Strings = std::vector<std::string>;

namespace {

// The trailing newline is part of the content, so the comparison after extraction also notices a
// lost last byte.
const std::string kSmall = "small file\n";
// 5000 bytes fill two 2048-byte disc blocks and 904 bytes of a third, so reading them back whole
// means several blocks were joined in order. The round brackets matter: braces would be read as a
// list of two characters.
const std::string kLarger (5000, 'x');

// One row of the test table. The name also ends the test's name, so it has to be unique and made
// of letters, digits or underscores.
struct Image {
	const char *name;
	const char *mime_type;
	const char *file_name;
	// Checked before anything is made; a row with one missing is skipped, not failed. 7z is
	// checked apart, as each row needs it.
	Strings     programs;
	/* Makes the image at path from the folder "source" inside work. */
	std::function<void (const std::string &work, const std::string &path)> make;
	/* The entries 7-Zip shows, and the file of each content. */
	Strings     entries;
	// Kept apart from the source names because an image may rename its files: a.txt stays "a.txt"
	// in the disks but becomes "SMALL" in the installer.
	std::string small_entry;
	std::string larger_entry;
};

/* An 8 MB FAT file system holding a.txt and d/b.txt. */
std::string
fat_disk (const std::string &work)
{
	// The raw disk stays in the work folder and its path is returned for the conversion.
	const std::string raw = work + "/disk.raw";
	run_ok ({ "truncate", "-s", "8M", raw });
	run_ok ({ "mkfs.fat", "-n", "TESTDISK", raw });
	run_ok ({ "mcopy", "-i", raw, work + "/source/a.txt", "::a.txt" });
	// The folder has to exist before b.txt is copied into it. mmd and mcopy both belong to mtools,
	// so the check for mcopy covers both.
	run_ok ({ "mmd", "-i", raw, "::d" });
	run_ok ({ "mcopy", "-i", raw, work + "/source/d/b.txt", "::d/b.txt" });
	return raw;
}

// Returns a maker for the given qemu-img format. The lambda keeps the bare pointer, so the
// argument has to outlive it, as a string literal does.
std::function<void (const std::string &, const std::string &)>
virtual_disk (const char *qemu_format)
{
	return [qemu_format] (const std::string &work, const std::string &path) {
		// fat_disk runs while the arguments are built, so the raw disk is complete before qemu-img
		// starts. Naming the input format keeps qemu-img from guessing it from the content.
		run_ok ({ "qemu-img", "convert", "-f", "raw", "-O", qemu_format, fat_disk (work), path });
	};
}

// Writes a WiX source and compiles it. The cabinet is embedded, so the one .msi file holds the
// contents too.
void
installer (const std::string &work, const std::string &path)
{
	write_file (work + "/sample.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Sample" Language="1033" Version="1.0.0" Manufacturer="Test"
           UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Sample">
          <Component Id="Main" Guid="12345678-1234-1234-1234-123456789013">
            <File Id="SMALL" Source="source/a.txt" Name="a.txt"/>
            <File Id="LARGER" Source="source/d/b.txt" Name="b.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="F" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
)");
	// Run inside the work folder, because the File elements name their sources relative to it.
	run_ok ({ "wixl", "-o", path, "sample.wxs" }, work);
}

// Sorted by bytes and with no slash after the folder, the form in which entries () is compared.
const Strings kFatEntries = { "a.txt", "d", "d/b.txt" };

const Image images[] = {
	{ "vhd", "application/x-vhd-disk", "disk.vhd", { "qemu-img", "mkfs.fat", "mcopy" }, virtual_disk ("vpc"),
	  kFatEntries, "a.txt", "d/b.txt" },
	{ "vhdx", "application/x-vhdx-disk", "disk.vhdx", { "qemu-img", "mkfs.fat", "mcopy" }, virtual_disk ("vhdx"),
	  kFatEntries, "a.txt", "d/b.txt" },
	{ "vmdk", "application/x-vmdk-disk", "disk.vmdk", { "qemu-img", "mkfs.fat", "mcopy" }, virtual_disk ("vmdk"),
	  kFatEntries, "a.txt", "d/b.txt" },
	{ "qcow2", "application/x-qemu-disk", "disk.qcow2", { "qemu-img", "mkfs.fat", "mcopy" }, virtual_disk ("qcow2"),
	  kFatEntries, "a.txt", "d/b.txt" },
	{ "udf", "application/x-udf-image", "image.udf", { "genisoimage" },
	  [] (const std::string &work, const std::string &path) {
		run_ok ({ "genisoimage", "-quiet", "-udf", "-R", "-o", path, "source" }, work);
	  },
	  kFatEntries, "a.txt", "d/b.txt" },
	/* The installer's files are the members of its embedded cabinet,
	 * named by their file keys. */
	{ "msi", "application/x-msi", "setup.msi", { "wixl" }, installer,
	  { "LARGER", "SMALL" }, "SMALL", "LARGER" },
};

// GoogleTest finds this by the argument's namespace and prints the row's name in its messages
// instead of the bytes of the struct.
void
PrintTo (const Image &image, std::ostream *out)
{
	*out << image.name;
}

class Command7zImageTest : public BackendTest, public ::testing::WithParamInterface<Image> {
};

TEST_P (Command7zImageTest, ListsAndExtractsReadOnly)
{
	const Image &image = GetParam ();
	// The skip macro leaves the whole test, so no tool has run yet when one is missing.
	for (const auto &program : image.programs)
		SKIP_UNLESS_PROGRAM (program.c_str ());
	SKIP_UNLESS_PROGRAM ("7z");

	om_test::make_dirs (tmp / "source/d");
	write_file (tmp / "source/a.txt", kSmall);
	write_file (tmp / "source/d/b.txt", kLarger);
	const std::string path = tmp / image.file_name;
	image.make (tmp.path (), path);

	initialize_data ();
	EXPECT_EQ (get_archive_type_from_mime_type (image.mime_type, OM_ARCHIVE_CAN_READ), OM_TYPE_COMMAND_7Z)
		<< "the registry hands the type to 7-Zip";
	EXPECT_EQ (get_archive_type_from_mime_type (image.mime_type, OM_ARCHIVE_CAN_WRITE), G_TYPE_INVALID)
		<< "nothing offers to write it";

	g_autoptr (OmArchive) archive = new_backend (path, image.mime_type, OM_TYPE_COMMAND_7Z);
	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (entries (archive), image.entries);

	const std::string out = tmp / "out";
	om_test::make_dirs (out);
	ASSERT_NO_ERROR (extract (archive, {}, out));
	EXPECT_EQ (read_file (out + "/" + image.small_entry), kSmall);
	EXPECT_EQ (read_file (out + "/" + image.larger_entry), kLarger);
}

// The last argument names each test after its row, for example
// "Images/Command7zImageTest.ListsAndExtractsReadOnly/vhd", instead of after its index.
INSTANTIATE_TEST_SUITE_P (Images, Command7zImageTest, ::testing::ValuesIn (images),
			  [] (const auto &info) { return std::string (info.param.name); });

/* Types without a tool that makes a sample here: the registry still hands
 * them to 7-Zip for reading only. */
TEST (Command7zImageTypes, HelpAndAppleImagesAreReadThrough7Zip)
{
	initialize_data ();
	for (const char *mime_type : { "application/vnd.ms-htmlhelp", "application/x-apple-diskimage" }) {
		SCOPED_TRACE (mime_type);
		EXPECT_NE (get_mime_type_index (mime_type), -1);
		// A condition and not a skip: without 7z the known type and the missing writer are still
		// checked, for both types.
		if (om_test::program_available ("7z")) {
			EXPECT_EQ (get_archive_type_from_mime_type (mime_type, OM_ARCHIVE_CAN_READ), OM_TYPE_COMMAND_7Z);
		}
		EXPECT_EQ (get_archive_type_from_mime_type (mime_type, OM_ARCHIVE_CAN_WRITE), G_TYPE_INVALID);
	}
}

} // namespace
