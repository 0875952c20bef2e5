#include "om-archive-libarchive.h"

struct OmArchiveLibarchivePrivate {
	gint64 compressed_size;
	gint64 uncompressed_size;
};

G_DEFINE_TYPE_WITH_PRIVATE (OmArchiveLibarchive, om_archive_libarchive, OM_TYPE_ARCHIVE)

static void
om_archive_libarchive_class_init (OmArchiveLibarchiveClass *)
{
}

static void
om_archive_libarchive_init (OmArchiveLibarchive *)
{
}
