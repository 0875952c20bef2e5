/* Recognising an archive by its first bytes, as opening a file does. */
#include <cstring>
#include <unistd.h>
#include "fuzz-support.h"
#include "glib-utils.h"
#include "om-archive.h"

/* As many first bytes as opening reads. */
constexpr size_t kSniffSize = 32;

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data,
			size_t              size)
{
	fuzz_support_init ();
	/* The magic numbers are matched on the zero-padded first bytes, as
	 * opening reads them. */
	char buffer[kSniffSize + 1] = { 0 };
	memcpy (buffer, data, MIN (size, kSniffSize));
	_g_mime_type_get_from_content (buffer, kSniffSize);

	/* The whole guess: content type, magic numbers and name. */
	g_autofree char *path = nullptr;
	const int fd = fuzz_open_memory_file (data, size, &path);
	g_autoptr (GFile) file = g_file_new_for_path (path);
	_g_file_is_archive (file);
	close (fd);
	return 0;
}
