/* A file extracted from an archive and opened in another application. */
#pragma once

#include <gio/gio.h>
#include <time.h>

G_BEGIN_DECLS

typedef struct {
	GFile        *extracted_file;
	GFile        *temp_dir;       /* the temporary folder holding it */
	time_t        last_modified;  /* of extracted_file when recorded */
	GFileMonitor *monitor;        /* may be NULL */
} OpenFile;

#define OPEN_FILE_TYPE (open_file_get_type ())

GType      open_file_get_type (void);
/* NULL when extracted_file does not exist; original_path is not kept. */
OpenFile * open_file_new      (const char *original_path,
                               GFile      *extracted_file,
                               GFile      *temp_dir);
/* Without the monitor. */
OpenFile * open_file_copy     (OpenFile   *file);
void       open_file_free     (OpenFile   *file);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OpenFile, open_file_free)

G_END_DECLS
