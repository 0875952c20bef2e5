/* pakdrain's reader of rpm package headers, on an arbitrary file. */
#include <unistd.h>
#include "fuzz-support.h"
#include "rpm-package.h"

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data,
			size_t              size)
{
	fuzz_support_init ();
	g_autofree char *path = nullptr;
	const int fd = fuzz_open_memory_file (data, size, &path);
	const auto payload = rpm_package_find_payload (fd, size, path);
	if (payload && (payload->offset >= size))
		abort ();
	close (fd);
	return 0;
}
