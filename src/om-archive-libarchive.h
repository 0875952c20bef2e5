/* The in-process archive engine: reads, extracts and rewrites archives with
 * libarchive in worker threads. */
#pragma once

#include "om-archive.h"

G_BEGIN_DECLS

#define OM_TYPE_ARCHIVE_LIBARCHIVE (om_archive_libarchive_get_type ())
G_DECLARE_DERIVABLE_TYPE (OmArchiveLibarchive, om_archive_libarchive, OM, ARCHIVE_LIBARCHIVE, OmArchive)

struct _OmArchiveLibarchiveClass {
	OmArchiveClass __parent_class;
};

/* Whether the archives of this type that the engine writes follow the
 * compression level asked for. */
gboolean om_archive_libarchive_writes_compression_level (const char *mime_type);

G_END_DECLS
