/* Reading an rpm package as pakdrain does: where its cpio payload starts,
 * and which program decompresses it.  Every count and length read from the
 * package's headers must fit the file. */
#pragma once

#include <glib.h>
#include <optional>

struct RpmPayload {
	guint64     offset;        /* in the package file */
	const char *decompressor;  /* NULL: the payload is a cpio archive as it is */
};

/* The payload of the package open as fd, whose size is file_size; nothing,
 * with a message naming path on standard error, when the package is not
 * readable as one. */
std::optional<RpmPayload> rpm_package_find_payload (int         fd,
                                                    guint64     file_size,
                                                    const char *path);
