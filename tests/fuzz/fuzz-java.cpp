/* The package of a Java class file or source file, from arbitrary bytes. */
#include "fuzz-support.h"
#include "java-utils.h"
#include <unistd.h>

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data,
			size_t              size)
{
	fuzz_support_init ();
	g_autofree char *path = nullptr;
	const int fd = fuzz_open_memory_file (data, size, &path);
	g_free (FUZZ_JAVA_READER (path));
	close (fd);
	return 0;
}
