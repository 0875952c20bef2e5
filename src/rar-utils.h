/* Multi-volume RAR archives: recognising a volume and naming the first one. */
#pragma once

#include "om-command.h"

G_BEGIN_DECLS

/* How the number of the first volume is written. */
typedef enum {
	FIRST_VOLUME_IS_000,  /* every digit "0" */
	FIRST_VOLUME_IS_001,  /* every digit "0" but a final "1" */
	FIRST_VOLUME_IS_RAR   /* the number becomes "ar": the extension ".rar" */
} FirstVolumeExtension;

/* name is UTF-8; pattern matches the whole name with the text before the
 * volume number as its first group, the number as its second and
 * optionally the text after it as its third, and is matched ignoring case.
 * Returns the first volume's name in the file-name encoding, or NULL when
 * the pattern does not match. */
char *  get_first_volume_name  (const char           *name,
                                const char           *pattern,
                                FirstVolumeExtension  extension_type);

/* When comm->filename is a volume of a RAR set whose first volume is beside
 * it, makes that first volume the archive's file and comm's "filename", and
 * marks the archive multi-volume. */
void    rar_check_multi_volume (OmCommand            *comm);

G_END_DECLS
