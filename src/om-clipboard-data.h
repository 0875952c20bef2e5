/* A description of archive entries to paste: what the clipboard and the
 * drags between windows carry, and the state of a paste in progress. */
#pragma once

#include <gio/gio.h>
#include "typedefs.h"

G_BEGIN_DECLS

typedef struct {
	int            refs;
	GFile         *file;         /* the source archive, may be NULL */
	char          *password;     /* of the source archive, may be NULL */
	OmClipboardOp  op;
	char          *base_dir;     /* source folder, with trailing "/" */
	GList         *files;        /* char *, archive paths */
	GFile         *tmp_dir;      /* where a paste extracts the entries */
	char          *current_dir;  /* destination folder in the target archive */
} OmClipboardData;

OmClipboardData * om_clipboard_data_new          (void);
OmClipboardData * om_clipboard_data_ref          (OmClipboardData *data);
void              om_clipboard_data_unref        (OmClipboardData *data);
void              om_clipboard_data_set_password (OmClipboardData *data,
                                                  const char      *password);

/* The exchange text: lines ended by "\r\n" holding the archive URI, the
 * password line, "copy" or "cut", the base folder and one path per line.
 * The password line is always written empty, so that a password never
 * travels through the display server; a non-empty one is still read. */
char *            om_clipboard_data_to_text      (OmClipboardData *data,
                                                  gsize           *length);
/* NULL when the text has fewer than four lines. */
OmClipboardData * om_clipboard_data_new_from_text (const char     *text,
                                                   gsize           length);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OmClipboardData, om_clipboard_data_unref)

G_END_DECLS
