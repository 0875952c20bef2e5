/* The archive type registry: the known MIME types and extensions, and which
 * backend class handles which type with which capabilities on this machine. */
#pragma once

#include <gio/gio.h>
#include "om-process.h"
#include "typedefs.h"

G_BEGIN_DECLS

#define OM_TYPE_LIST_SIZE 128

/* The known types, ended by an all-NULL row.  capabilities is the union of
 * what the registered backends can do with the type on this machine. */
extern OmMimeTypeDescription  mime_type_desc[];
/* Ended by an all-NULL row. */
extern const OmExtensionType  file_ext_type[];

/* OmRegisteredArchive, in order of preference. */
extern GPtrArray *Registered_Archives;

/* Rows of mime_type_desc, each list ended by -1. */
extern int open_type[OM_TYPE_LIST_SIZE];
extern int save_type[OM_TYPE_LIST_SIZE];
extern int create_type[OM_TYPE_LIST_SIZE];
extern int single_file_save_type[OM_TYPE_LIST_SIZE];

/* Create missing extraction folders without asking (--force). */
extern gboolean ForceDirectoryCreation;

/* A set of files opened with an external application; the registry removes
 * temp_dir with its content when the application ends. */
typedef struct {
	gpointer   window;     /* the OmWindow that opened the files */
	OmProcess *process;
	char      *command;
	GAppInfo  *app;
	GList     *file_list;  /* GFile */
	GFile     *temp_dir;
} CommandData;

/* CommandData, owned. */
extern GList *CommandList;

void                  initialize_data                                (void);
void                  release_data                                   (void);

OmRegisteredArchive * om_registered_archive_new                      (GType          type);
OmRegisteredArchive * om_registered_command_ref                      (OmRegisteredArchive *reg_com);
void                  om_registered_archive_unref                    (OmRegisteredArchive *reg_com);
OmArchiveCaps         om_registered_archive_get_capabilities         (OmRegisteredArchive *reg_com,
                                                                      const char    *mime_type);
OmArchiveCaps         om_registered_archive_get_potential_capabilities (OmRegisteredArchive *reg_com,
                                                                      const char    *mime_type);

void                  register_archive                               (GType          type);
gboolean              unregister_archive                             (GType          type);
GType                 get_archive_type_from_mime_type                (const char    *mime_type,
                                                                      OmArchiveCaps  requested_capabilities);
GType                 get_preferred_archive_for_mime_type            (const char    *mime_type,
                                                                      OmArchiveCaps  requested_capabilities);
void                  update_registered_archives_capabilities        (void);
/* The engine that does the work of this type that carries a password
 * (listing, extracting, testing, adding), taking it in-process; 0 when the
 * backend that serves the type does it itself. */
GType                 get_archive_type_for_encrypted_work            (const char    *mime_type);
/* The engine that lists and extracts archives of this type when it does so
 * faster than the backend that writes them; 0 when that backend reads them
 * too. */
GType                 get_archive_type_for_reading                   (const char    *mime_type);
/* The engine that adds to an existing archive of this type, when another
 * than the backend that creates it does so faster; 0 when that backend
 * adds too, or when the engine's programs are missing. */
GType                 get_archive_type_for_adding                    (const char    *mime_type);

/* Interned; never free the result. */
const char *          _g_mime_type_get_from_extension                (const char    *ext);
const char *          _g_mime_type_get_from_filename                 (GFile         *file);
/* A pointer into filename, or NULL when its extension is not an archive's. */
const char *          get_archive_filename_extension                 (const char    *filename);
int                   get_mime_type_index                            (const char    *mime_type);
void                  sort_mime_types_by_extension                   (int           *a);

void                  migrate_options_directory                      (void);

G_END_DECLS
