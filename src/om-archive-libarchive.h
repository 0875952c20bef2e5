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

/* The path of the first entry, among the archive's first few, that
 * wanted accepts; read from the start of the archive, on the calling
 * thread.  NULL when none does or the archive cannot be read. */
char *   om_archive_libarchive_read_first_path (OmArchive *archive,
                                                gboolean (*wanted) (const char *path));

G_END_DECLS
