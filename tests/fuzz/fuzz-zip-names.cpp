/* The central directory of a zip file, from arbitrary bytes, and the names
 * it gives back to the entries libarchive reads. */
#include "fuzz-support.h"
#include "om-archive-libarchive-zip-names.h"
#include <unistd.h>

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data,
			size_t              size)
{
	fuzz_support_init ();
	g_autofree char *path = nullptr;
	const int fd = fuzz_open_memory_file (data, size, &path);
	g_autoptr (GFile) file = g_file_new_for_path (path);
	ZipStoredNames names;
	names.read (file, size, nullptr);
	/* Entries as libarchive hands them out: named, and without a name. */
	for (const char *pathname : { "a/b", "trail/", "/", static_cast<const char *> (nullptr) }) {
		struct archive_entry *entry = archive_entry_new ();
		if (pathname != nullptr)
			archive_entry_set_pathname (entry, pathname);
		archive_entry_set_filetype (entry, AE_IFDIR);
		names.restore (entry);
		archive_entry_free (entry);
	}
	close (fd);
	return 0;
}
