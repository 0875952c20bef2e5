/* Shared enumerations and records of the archive model. */
#pragma once

#include <glib.h>
#include <glib-object.h>

G_BEGIN_DECLS

/* Registered with GLib (see om-enum-types.h); settings and stateful actions
 * store their nicknames. */

typedef enum {
	/* GLib takes the nickname from what follows the common prefix, here "cut", so renaming a
	   member changes the text that stored settings must match. */
	OM_CLIPBOARD_OP_CUT,
	OM_CLIPBOARD_OP_COPY
} OmClipboardOp;

typedef enum {
	OM_WINDOW_LIST_MODE_FLAT,
	OM_WINDOW_LIST_MODE_AS_DIR
} OmWindowListMode;

typedef enum {
	OM_COMPRESSION_VERY_FAST,
	OM_COMPRESSION_FAST,
	OM_COMPRESSION_NORMAL,
	OM_COMPRESSION_MAXIMUM
} OmCompression;

typedef enum {
	OM_OVERWRITE_YES,
	OM_OVERWRITE_NO,
	OM_OVERWRITE_ASK
} OmOverwrite;

/* Plain enumerations. */

typedef enum /*< skip >*/ {
	OM_WINDOW_SORT_BY_NAME = 0,
	OM_WINDOW_SORT_BY_SIZE = 1,
	OM_WINDOW_SORT_BY_TYPE = 2,
	OM_WINDOW_SORT_BY_TIME = 3,
	OM_WINDOW_SORT_BY_PATH = 4,
	OM_WINDOW_SORT_BY_PACKED_SIZE = 5,
	OM_WINDOW_SORT_BY_RATIO = 6,
	OM_WINDOW_SORT_BY_PERMISSIONS = 7,
	OM_WINDOW_SORT_BY_METHOD = 8,
	/* Equals the number of methods, 9, as long as the values above run from 0 without gaps and new
	   ones go before it. */
	OM_WINDOW_N_SORT_METHODS
} OmWindowSortMethod;

typedef enum /*< skip >*/ {
	/* One bit per capability, so that they can be combined with | and tested with &. */
	OM_ARCHIVE_CAN_DO_NOTHING = 0,
	OM_ARCHIVE_CAN_READ = 1 << 0,
	OM_ARCHIVE_CAN_WRITE = 1 << 1,
	OM_ARCHIVE_CAN_STORE_MANY_FILES = 1 << 2,
	OM_ARCHIVE_CAN_ENCRYPT = 1 << 3,
	OM_ARCHIVE_CAN_ENCRYPT_HEADER = 1 << 4,
	OM_ARCHIVE_CAN_CREATE_VOLUMES = 1 << 5
} OmArchiveCap;

/* The cast is needed because combining the members gives an integer wider than OmArchiveCaps.
   Testing for both means comparing the masked value with this one: a nonzero result can come from
   a single bit. */
#define OM_ARCHIVE_CAN_READ_WRITE ((OmArchiveCaps) (OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE))

/* Eight bits wide: the flags above use the lowest six, and one at 1 << 8 would be cut off. */
typedef guint8 OmArchiveCaps;

typedef enum /*< skip >*/ {
	OM_ACTION_NONE,
	OM_ACTION_CREATING_NEW_ARCHIVE,
	OM_ACTION_LOADING_ARCHIVE,
	OM_ACTION_LISTING_CONTENT,
	OM_ACTION_DELETING_FILES,
	OM_ACTION_TESTING_ARCHIVE,
	OM_ACTION_GETTING_FILE_LIST,
	OM_ACTION_COPYING_FILES_FROM_REMOTE,
	OM_ACTION_ADDING_FILES,
	OM_ACTION_EXTRACTING_FILES,
	OM_ACTION_COPYING_FILES_TO_REMOTE,
	OM_ACTION_CREATING_ARCHIVE,
	OM_ACTION_SAVING_REMOTE_ARCHIVE,
	OM_ACTION_RENAMING_FILES,
	OM_ACTION_PASTING_FILES,
	OM_ACTION_UPDATING_FILES,
	OM_ACTION_ENCRYPTING_ARCHIVE
} OmAction;

/* Registry records. */

typedef struct {
	const char    *mime_type;
	const char    *default_ext;
	OmArchiveCaps  capabilities;
} OmMimeTypeDescription;

typedef struct {
	const char *ext;
	const char *mime_type;
} OmExtensionType;

typedef struct {
	const char    *mime_type;
	OmArchiveCaps  current_capabilities;
	OmArchiveCaps  potential_capabilities;
} OmMimeTypeCap;

typedef struct {
	const char *mime_type;
	const char *packages;
} OmMimeTypePackages;

typedef struct {
	int        ref;
	GType      type;
	/* Both arrays hold untyped pointers, so the compiler does not check that items have the noted
	   type. */
	GPtrArray *caps;      /* OmMimeTypeCap */
	GPtrArray *packages;  /* OmMimeTypePackages */
} OmRegisteredArchive;

G_END_DECLS
