/*
 * Implements the common base of the archive backends: it keeps an archive's file, listing,
 * progress counters and write permission, and turns each public operation into a call of a
 * backend's class slot. An operation checks its slot, then either lets the archive's own backend
 * work or builds a second engine object for that one operation and forwards its signals and
 * result. Results travel through GTask, and the caller ends an operation with
 * om_archive_operation_finish, which stops the progress timer and, after a listing, sorts the
 * entries and rebuilds the path table. Opening sniffs the first bytes to choose a backend; adding
 * first walks the files, then starts the backend. The counters are shared between threads under
 * one mutex, while the rest of the state has no lock.
 */
#include "om-archive.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <glib/gi18n.h>
#include "file-utils.h"
#include "gio-utils.h"
#include "glib-utils.h"
#include "om-enum-types.h"
#include "om-init.h"

// The interval between two progress signals of a running timer: 50 ms gives at most 20 a second,
// however often a backend updates the counters.
constexpr guint PROGRESS_DELAY_MS = 50;
// Only a preallocation that spares regrowth on small archives; the array still grows past 256
// entries.
constexpr guint FILES_ARRAY_INITIAL_SIZE = 256;

struct DroppedItemsData;

struct _OmArchivePrivate {
	GFile            *file;
	// The answer of get_capabilities for the current MIME type, kept so that
	// om_archive_is_capable_of needs no new query. It goes stale when the type changes without
	// om_archive_update_capabilities.
	OmArchiveCaps     capabilities;
	// This counter and the three after it are read and written only under progress_mutex, since a
	// backend may count in a worker thread while the timer reads on the main loop.
	int               total_files;
	int               completed_files;
	gsize             total_bytes;
	gsize             completed_bytes;
	GMutex            progress_mutex;
	// The GLib source id of the progress timer; 0 means no timer runs, which is what makes
	// starting and stopping it repeatable.
	guint             progress_event;
	gboolean          creating_archive;
	// An owned reference, set when an extraction starts, so it names the folder even if the
	// extraction then fails. Extracting here may later point it at the single object that was
	// moved up.
	GFile            *extraction_destination;
	GType             reading_engine;  /* lists, extracts and tests for it; 0: the archive itself */
	GType             adding_engine;   /* adds to it once it exists; 0: the archive itself */
	OmArchive        *worker;          /* the engine that did the last operation; NULL: the archive itself */
	GError           *write_error;     /* why the file cannot be written, NULL when it can */
	DroppedItemsData *dropped_items_data;
};

enum {
	START,
	PROGRESS,
	MESSAGE,
	STOPPABLE,
	WORKING_ARCHIVE,
	LAST_SIGNAL
};

// Ids start after PROP_0 because GObject reserves 0 as a property id.
enum {
	PROP_0,
	PROP_FILE,
	PROP_MIME_TYPE,
	PROP_PASSWORD,
	PROP_ENCRYPT_HEADER,
	PROP_COMPRESSION,
	PROP_VOLUME_SIZE
};

static guint om_archive_signals[LAST_SIGNAL] = { 0 };

G_DEFINE_TYPE_WITH_PRIVATE (OmArchive, om_archive, G_TYPE_OBJECT)

/* Progress */

static double
progress_get_fraction_locked (OmArchivePrivate *priv)
{
	// The caller must hold progress_mutex; the mutex is not recursive, so this helper cannot take
	// it itself. Bytes decide when there are any, e.g. 50 of 200 give 0.25. Otherwise files do,
	// e.g. 3 of 9 give 3.5 / 10 = 0.35: the half stands for the file in progress, and the extra
	// one in the divisor keeps the result below 1 when all 9 are done (9.5 / 10). With no totals
	// the result is 0.
	double fraction = 0.0;

	// Completed bytes must be above 0 too: a backend that knows the total size but counts only
	// files would otherwise stay at 0 instead of falling through to the file count.
	if (priv->total_bytes > 0 && priv->completed_bytes > 0)
		fraction = (double) priv->completed_bytes / priv->total_bytes;
	else if (priv->total_files > 0)
		fraction = (priv->completed_files + 0.5) / (priv->total_files + 1);

	// The completed count may pass the total, for example when the listed sizes are smaller than
	// what is processed: 300 of 200 bytes would give 1.5 and is reported as 1.
	return std::clamp (fraction, 0.0, 1.0);
}

// Keeps at most one timer per archive, so a second start during the same operation changes
// nothing. This matters for an engine, whose timer delegate_work starts before the engine's own
// operation starts it again.
static void
progress_timer_start (OmArchive *archive)
{
	if (archive->priv->progress_event != 0)
		return;

	// The source holds a bare pointer to the archive, not a reference, so it has to be removed
	// before the archive goes; finalize does this. The fraction is fetched first and the lock
	// released before the signal is emitted, so a handler may call the counter functions without a
	// deadlock.
	archive->priv->progress_event = g_timeout_add (PROGRESS_DELAY_MS, +[] (gpointer user_data) -> gboolean {
		auto self = OM_ARCHIVE (user_data);
		om_archive_progress (self, om_archive_progress_get_fraction (self));
		return G_SOURCE_CONTINUE;
	}, archive);
}

// Removes the source and zeroes its id in one step; with the id already 0 it does nothing, so both
// the finish function and finalize may call it.
static void
progress_timer_stop (OmArchive *archive)
{
	g_clear_handle_id (&archive->priv->progress_event, g_source_remove);
}

/* The archive's own backend starts an operation: it is the worker now. */
static void
own_work_start (OmArchive *archive)
{
	// With no worker set, om_archive_get_worker returns the archive itself. The engine of the
	// previous operation loses this reference here.
	g_clear_object (&archive->priv->worker);
	progress_timer_start (archive);
}

/* Every counter call holds the lock for its whole body. */
#define PROGRESS_LOCKED(archive) \
	g_autoptr (GMutexLocker) locker G_GNUC_UNUSED = g_mutex_locker_new (&(archive)->priv->progress_mutex)

// The completed count is reset in the same locked section as the new total, so the timer cannot
// combine an old count with a new total.
void
om_archive_progress_set_total_files (OmArchive *archive,
				     int        total)
{
	PROGRESS_LOCKED (archive);
	archive->priv->total_files = total;
	archive->priv->completed_files = 0;
}

int
om_archive_progress_get_total_files (OmArchive *archive)
{
	PROGRESS_LOCKED (archive);
	return archive->priv->total_files;
}

int
om_archive_progress_get_completed_files (OmArchive *archive)
{
	PROGRESS_LOCKED (archive);
	return archive->priv->completed_files;
}

// Adds to the count, unlike the setter, and returns the fraction computed under the same lock, so
// the value belongs to exactly this update even when other threads count too.
double
om_archive_progress_inc_completed_files (OmArchive *archive,
					 int        new_completed)
{
	PROGRESS_LOCKED (archive);
	archive->priv->completed_files += new_completed;
	return progress_get_fraction_locked (archive->priv);
}

// Starts the byte count anew. A total of 0 makes the fraction depend on the file counts, which
// this leaves as they are.
void
om_archive_progress_set_total_bytes (OmArchive *archive,
				     gsize      total)
{
	PROGRESS_LOCKED (archive);
	archive->priv->total_bytes = total;
	archive->priv->completed_bytes = 0;
}

// Takes the absolute position and replaces the old one; om_archive_progress_inc_completed_bytes
// takes the difference instead. After 100, setting 150 gives 150, while adding 150 gives 250.
double
om_archive_progress_set_completed_bytes (OmArchive *archive,
					 gsize      completed_bytes)
{
	PROGRESS_LOCKED (archive);
	archive->priv->completed_bytes = completed_bytes;
	return progress_get_fraction_locked (archive->priv);
}

double
om_archive_progress_inc_completed_bytes (OmArchive *archive,
					 gsize      new_completed)
{
	PROGRESS_LOCKED (archive);
	archive->priv->completed_bytes += new_completed;
	return progress_get_fraction_locked (archive->priv);
}

double
om_archive_progress_get_fraction (OmArchive *archive)
{
	PROGRESS_LOCKED (archive);
	return progress_get_fraction_locked (archive->priv);
}

/* GObject */

static void
om_archive_set_property (GObject      *object,
			 guint         property_id,
			 const GValue *value,
			 GParamSpec   *pspec)
{
	auto self = OM_ARCHIVE (object);

	switch (property_id) {
	case PROP_FILE:
		_g_object_unref (self->priv->file);
		self->priv->file = G_FILE (g_value_dup_object (value));
		// A new file may be of another type, so the known one is dropped. Whoever passes both
		// properties to g_object_new must put "file" before "mime-type", since they are set in the
		// order given and this line would clear the type again. switch_file writes the field
		// directly to avoid this reset.
		self->mime_type = nullptr;
		break;
	case PROP_MIME_TYPE:
		// Goes through the class slot, so a backend can react to the new type; the base version
		// also recalculates the capabilities and read_only.
		om_archive_set_mime_type (self, g_value_get_string (value));
		break;
	case PROP_PASSWORD:
		g_free (self->password);
		self->password = g_value_dup_string (value);
		break;
	case PROP_ENCRYPT_HEADER:
		self->encrypt_header = g_value_get_boolean (value);
		break;
	case PROP_COMPRESSION:
		self->compression = (OmCompression) g_value_get_enum (value);
		break;
	case PROP_VOLUME_SIZE:
		self->volume_size = g_value_get_uint (value);
		break;
	default:
		G_OBJECT_WARN_INVALID_PROPERTY_ID (object, property_id, pspec);
		break;
	}
}

static void
om_archive_get_property (GObject    *object,
			 guint       property_id,
			 GValue     *value,
			 GParamSpec *pspec)
{
	auto self = OM_ARCHIVE (object);

	switch (property_id) {
	case PROP_FILE:
		g_value_set_object (value, self->priv->file);
		break;
	case PROP_MIME_TYPE:
		// The GValue gets the pointer without a copy, which relies on mime_type holding a string
		// that outlives the value. The base setter stores the result of _g_str_get_static for this
		// reason.
		g_value_set_static_string (value, self->mime_type);
		break;
	case PROP_PASSWORD:
		g_value_set_string (value, self->password);
		break;
	case PROP_ENCRYPT_HEADER:
		g_value_set_boolean (value, self->encrypt_header);
		break;
	case PROP_COMPRESSION:
		g_value_set_enum (value, self->compression);
		break;
	case PROP_VOLUME_SIZE:
		g_value_set_uint (value, self->volume_size);
		break;
	default:
		G_OBJECT_WARN_INVALID_PROPERTY_ID (object, property_id, pspec);
		break;
	}
}

static void
om_archive_finalize (GObject *object)
{
	auto self = OM_ARCHIVE (object);

	// The timer comes first because its callback uses the bare archive pointer and would otherwise
	// fire on freed memory.
	progress_timer_stop (self);
	g_clear_object (&self->priv->worker);
	_g_object_unref (self->priv->file);
	_g_object_unref (self->priv->extraction_destination);
	g_clear_error (&self->priv->write_error);
	g_mutex_clear (&self->priv->progress_mutex);
	// The table has no destroy functions: its keys and values belong to the entries in files. Both
	// containers are reference counted, so an engine that shares the listing keeps it beyond this
	// point.
	g_hash_table_unref (self->files_hash);
	g_ptr_array_unref (self->files);
	g_free (self->password);

	G_OBJECT_CLASS (om_archive_parent_class)->finalize (object);
}

// An empty list that is still NULL terminated, so code that walks the types needs no special case
// for a backend without any.
static const char **
om_archive_base_get_mime_types (OmArchive *)
{
	static const char *none[] = { nullptr };
	return none;
}

// A backend that does not override this has no capabilities, and om_archive_update_capabilities
// then marks its archives read-only.
static OmArchiveCap
om_archive_base_get_capabilities (OmArchive  *,
				  const char *,
				  gboolean)
{
	return OM_ARCHIVE_CAN_DO_NOTHING;
}

static void
om_archive_base_set_mime_type (OmArchive  *archive,
			       const char *mime_type)
{
	// The type must be stored before the update, which reads it from the archive to ask for the
	// capabilities.
	archive->mime_type = _g_str_get_static (mime_type);
	om_archive_update_capabilities (archive);
}

static const char *
om_archive_base_get_packages (OmArchive  *,
			      const char *)
{
	return nullptr;
}

// Fills only the slots that have a neutral default. The slots for listing, adding, extracting and
// the like stay NULL, as GObject zeroes the class structure, and the operations below take a NULL
// slot as "not supported" or, for open, as nothing to do.
static void
om_archive_class_init (OmArchiveClass *klass)
{
	auto gobject_class = G_OBJECT_CLASS (klass);

	gobject_class->finalize = om_archive_finalize;
	gobject_class->set_property = om_archive_set_property;
	gobject_class->get_property = om_archive_get_property;

	klass->get_mime_types = om_archive_base_get_mime_types;
	klass->get_capabilities = om_archive_base_get_capabilities;
	klass->set_mime_type = om_archive_base_set_mime_type;
	klass->get_packages = om_archive_base_get_packages;

	// The names and descriptions are literals, so G_PARAM_STATIC_STRINGS lets GObject keep the
	// pointers instead of copying them.
	constexpr auto flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

	g_object_class_install_property (gobject_class, PROP_FILE,
		g_param_spec_object ("file", "File", "The archive file",
				     G_TYPE_FILE, flags));
	g_object_class_install_property (gobject_class, PROP_MIME_TYPE,
		g_param_spec_string ("mime-type", "Content type",
				     "A mime-type that describes the content type",
				     nullptr, flags));
	g_object_class_install_property (gobject_class, PROP_PASSWORD,
		g_param_spec_string ("password", "Password", "The archive password",
				     nullptr, flags));
	g_object_class_install_property (gobject_class, PROP_ENCRYPT_HEADER,
		g_param_spec_boolean ("encrypt-header", "Encrypt header",
				      "Whether to encrypt the archive header when creating the archive",
				      FALSE, flags));
	g_object_class_install_property (gobject_class, PROP_COMPRESSION,
		g_param_spec_enum ("compression", "Compression type",
				   "The compression type to use when creating the archive",
				   OM_TYPE_COMPRESSION, OM_COMPRESSION_NORMAL, flags));
	g_object_class_install_property (gobject_class, PROP_VOLUME_SIZE,
		g_param_spec_uint ("volume-size", "Volume size",
				   "The size of each volume or 0 to not use volumes",
				   0, G_MAXUINT, 0, flags));

	// Each signal carries one argument and has a slot in the class structure. G_SIGNAL_RUN_LAST
	// calls that slot after the handlers connected in the ordinary way.
	om_archive_signals[START] =
		g_signal_new ("start", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
			      G_STRUCT_OFFSET (OmArchiveClass, start), nullptr, nullptr,
			      g_cclosure_marshal_VOID__INT, G_TYPE_NONE, 1, G_TYPE_INT);
	om_archive_signals[PROGRESS] =
		g_signal_new ("progress", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
			      G_STRUCT_OFFSET (OmArchiveClass, progress), nullptr, nullptr,
			      g_cclosure_marshal_VOID__DOUBLE, G_TYPE_NONE, 1, G_TYPE_DOUBLE);
	om_archive_signals[MESSAGE] =
		g_signal_new ("message", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
			      G_STRUCT_OFFSET (OmArchiveClass, message), nullptr, nullptr,
			      g_cclosure_marshal_VOID__STRING, G_TYPE_NONE, 1, G_TYPE_STRING);
	om_archive_signals[STOPPABLE] =
		g_signal_new ("stoppable", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
			      G_STRUCT_OFFSET (OmArchiveClass, stoppable), nullptr, nullptr,
			      g_cclosure_marshal_VOID__BOOLEAN, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
	om_archive_signals[WORKING_ARCHIVE] =
		g_signal_new ("working-archive", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
			      G_STRUCT_OFFSET (OmArchiveClass, working_archive), nullptr, nullptr,
			      g_cclosure_marshal_VOID__STRING, G_TYPE_NONE, 1, G_TYPE_STRING);
}

static void
om_archive_init (OmArchive *self)
{
	self->priv = static_cast<OmArchivePrivate *> (om_archive_get_instance_private (self));
	g_mutex_init (&self->priv->progress_mutex);

	// The array owns its entries: dropping its last reference calls file_data_free on each of
	// them.
	self->files = g_ptr_array_new_full (FILES_ARRAY_INITIAL_SIZE, (GDestroyNotify) file_data_free);
	// Maps original_path to the entry, borrowing both from files. The table must therefore be
	// emptied before the entries are freed, or its keys point at freed strings.
	self->files_hash = g_hash_table_new (g_str_hash, g_str_equal);
	self->compression = OM_COMPRESSION_NORMAL;

	// Defaults for what a backend can do; a subclass changes those that do not fit it. Flags not
	// named here, such as propAddCanStoreFolders and propExtractWithoutListing, start as FALSE
	// because GObject zeroes new instances, so a backend has to opt in to them.
	self->propAddCanFollowDirectoryLinksWithoutDereferencing = TRUE;
	self->propCanExtractAll = TRUE;
	self->propCanDeleteNonEmptyFolders = TRUE;
	self->propCanDeleteAllFiles = TRUE;
	self->propCanExtractNonEmptyFolders = TRUE;
}

/* Accessors */

GFile *
om_archive_get_file (OmArchive *archive)
{
	// A borrowed reference: it may end when the archive switches to another file, so a caller that
	// keeps it must take its own.
	return archive->priv->file;
}

const char *
om_archive_get_mime_type (OmArchive *archive)
{
	return archive->mime_type;
}

void
om_archive_set_mime_type (OmArchive  *archive,
			  const char *mime_type)
{
	OM_ARCHIVE_GET_CLASS (archive)->set_mime_type (archive, mime_type);
}

OmArchiveCap
om_archive_get_capabilities (OmArchive  *archive,
			     const char *mime_type,
			     gboolean    check_command)
{
	return OM_ARCHIVE_GET_CLASS (archive)->get_capabilities (archive, mime_type, check_command);
}

void
om_archive_update_capabilities (OmArchive *archive)
{
	// TRUE is passed for check_command, while a caller of om_archive_get_capabilities may choose
	// either value.
	archive->priv->capabilities = (OmArchiveCaps) om_archive_get_capabilities (archive, archive->mime_type, TRUE);
	// An archive stays read-only after a type change if opening found its file or folder not
	// writable, because write_error outlives the change. Each call overwrites read_only, so code
	// that sets the field by hand must do so after the MIME type is set.
	archive->read_only = ((archive->priv->capabilities & OM_ARCHIVE_CAN_WRITE) == 0) || (archive->priv->write_error != nullptr);
}

gboolean
om_archive_is_capable_of (OmArchive     *archive,
			  OmArchiveCaps  requested_capabilities)
{
	// Every requested bit must be present: asking for read and write on an archive that can only
	// read gives FALSE. Asking for no bits gives TRUE.
	return (archive->priv->capabilities & requested_capabilities) == requested_capabilities;
}

const char **
om_archive_get_supported_types (OmArchive *archive)
{
	return OM_ARCHIVE_GET_CLASS (archive)->get_mime_types (archive);
}

const char *
om_archive_get_packages (OmArchive  *archive,
			 const char *mime_type)
{
	return OM_ARCHIVE_GET_CLASS (archive)->get_packages (archive, mime_type);
}

/* Another file of the same archive (a volume): the MIME type stays, and the
 * backend learns of the change through the "file" notification. */
static void
switch_file (OmArchive *archive,
	     GFile     *file)
{
	// g_set_object compares pointers and returns FALSE for the object already held, so setting the
	// same GFile again sends no notification.
	if (g_set_object (&archive->priv->file, file))
		g_object_notify (G_OBJECT (archive), "file");
}

void
om_archive_set_multi_volume (OmArchive *archive,
			     GFile     *file)
{
	// The flag keeps later additions away from the adding engine, which works on archives of one
	// file, and selects the reason given when a read-only set of volumes is to be modified.
	archive->multi_volume = TRUE;
	switch_file (archive, file);
}

void
om_archive_change_name (OmArchive  *archive,
			const char *filename)
{
	// Only the last component of filename counts: "/tmp/new.zip" for an archive in /data gives
	// /data/new.zip. Nothing is renamed on disk; the object just refers to the other file from now
	// on.
	g_autofree char *name = g_path_get_basename (filename);
	g_autoptr (GFile) parent = g_file_get_parent (archive->priv->file);
	g_autoptr (GFile) file = g_file_get_child (parent, name);
	switch_file (archive, file);
}

GFile *
om_archive_get_last_extraction_destination (OmArchive *archive)
{
	return archive->priv->extraction_destination;
}

void
om_archive_set_last_extraction_destination (OmArchive *archive,
					    GFile     *folder)
{
	// Takes its own reference and drops the old one; passing the folder already held changes
	// nothing.
	g_set_object (&archive->priv->extraction_destination, folder);
}

OmArchive *
om_archive_get_worker (OmArchive *archive)
{
	// A borrowed pointer. The worker stays set after its operation has finished, so its state can
	// still be asked for until the next operation replaces it or the archive is freed.
	return (archive->priv->worker != nullptr) ? archive->priv->worker : archive;
}

/* Operations */

/* A cancelled operation surfaces as OM_ERROR_STOPPED with an empty message. */
static void
propagate_operation_error (GError  *error,
			   GError **dest)
{
	// Takes ownership of error in both branches. The empty message tells nothing to show, so
	// callers have to look at the code OM_ERROR_STOPPED rather than the text.
	if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
		g_error_free (error);
		error = g_error_new_literal (OM_ERROR, OM_ERROR_STOPPED, "");
	}
	g_propagate_error (dest, error);
}

// Ends any operation, for the archive a caller holds as well as for an engine that works for it.
// result has to come from a task whose source object is this same archive, and the call consumes
// the outcome of that task.
gboolean
om_archive_operation_finish (OmArchive     *archive,
			     GAsyncResult  *result,
			     GError       **error)
{
	g_return_val_if_fail (g_task_is_valid (result, archive), FALSE);

	// Stopped before the outcome is read, so the timer emits no progress after the caller has seen
	// the end of the operation.
	progress_timer_stop (archive);

	GTask *task = G_TASK (result);
	GError *local_error = nullptr;
	const gboolean success = g_task_propagate_boolean (task, &local_error);

	// Only the source tag tells a listing from other operations, so a backend's listing task must
	// be tagged with om_archive_list; without the tag the entries stay unsorted and cannot be
	// looked up by path.
	if (success && g_task_get_source_tag (task) == (gpointer) om_archive_list) {
		g_ptr_array_sort (archive->files, file_data_compare_by_path);
		g_hash_table_remove_all (archive->files_hash);
		for (guint i = 0; i < archive->files->len; i++) {
			auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
			// If two entries have the same original_path, the one later in sorted order becomes
			// the value. Both remain in the array, which owns them.
			g_hash_table_insert (archive->files_hash, fdata->original_path, fdata);
		}
	}

	// The size belongs to the addition that just ended, on success and on failure alike; left in
	// place it would be carried into the next operation.
	archive->files_to_add_size = 0;

	if (local_error != nullptr)
		propagate_operation_error (local_error, error);

	return success;
}

/* Completes an operation whose slot this backend leaves empty. */
static void
complete_unsupported (OmArchive           *archive,
		      gpointer             source_tag,
		      GAsyncReadyCallback  callback,
		      gpointer             user_data)
{
	// The task gets no cancellable, so a cancelled caller still learns that the operation is not
	// supported. GTask defers the callback to the main loop when a task is returned in the same
	// iteration it was created, so the callback does not run inside the caller's own call.
	g_autoptr (GTask) task = g_task_new (archive, nullptr, callback, user_data);
	g_task_set_source_tag (task, source_tag);
	g_task_return_new_error (task, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
				 "%s", _("Operation not supported."));
}

// True only when the backend opts in and the type is a tar, plain or compressed:
// "application/x-tar" and "application/x-xz-compressed-tar" qualify, a zip or an unset type does
// not.
gboolean
om_archive_extracts_without_listing (OmArchive *archive)
{
	const char *type = archive->mime_type;
	const bool tar = type != nullptr && (_g_mime_type_matches (type, "application/x-tar") || g_str_has_suffix (type, "-compressed-tar"));
	return archive->propExtractWithoutListing && tar;
}

/* Work handed to another engine */

gboolean
om_archive_has_encrypted_entries (OmArchive *archive)
{
	// Looks at the entries listed so far, so before a listing, or for an empty archive, the answer
	// is FALSE.
	for (guint i = 0; i < archive->files->len; i++)
		if (static_cast<FileData *> (g_ptr_array_index (archive->files, i))->encrypted)
			return TRUE;
	return FALSE;
}

/* An engine of the class type for one operation of this archive; its
 * signals are the archive's. */
static OmArchive *
work_engine_new (OmArchive  *archive,
		 GType       type,
		 const char *password)
{
	// Returns a new reference that delegate_work takes over. "file" precedes "mime-type" because
	// setting the file clears the type, and setting the type recalculates read_only, which is why
	// that flag is overridden only afterwards.
	auto engine = OM_ARCHIVE (g_object_new (type,
						"file", archive->priv->file,
						"mime-type", archive->mime_type,
						"password", password,
						"compression", archive->compression,
						nullptr));
	/* The engine works for this archive: its capabilities do not decide. */
	engine->read_only = FALSE;

	// The handlers get the archive as a bare pointer. The task of the delegated operation keeps
	// the archive alive while they are connected, and delegated_work_ready_cb disconnects them
	// before that task is let go.
	g_signal_connect (engine, "start", G_CALLBACK (+[] (OmArchive *, int action, gpointer self) {
		om_archive_action_started (OM_ARCHIVE (self), (OmAction) action);
	}), archive);
	g_signal_connect (engine, "progress", G_CALLBACK (+[] (OmArchive *, double fraction, gpointer self) {
		om_archive_progress (OM_ARCHIVE (self), fraction);
	}), archive);
	g_signal_connect (engine, "message", G_CALLBACK (+[] (OmArchive *, const char *msg, gpointer self) {
		om_archive_message (OM_ARCHIVE (self), msg);
	}), archive);
	g_signal_connect (engine, "stoppable", G_CALLBACK (+[] (OmArchive *, gboolean value, gpointer self) {
		om_archive_set_stoppable (OM_ARCHIVE (self), value);
	}), archive);
	return engine;
}

/* An engine of its own for one operation that carries a password, or that
 * reads encrypted entries (it then asks for the password), when the registry
 * wants that work done by another class than this archive's. */
static OmArchive *
encrypted_work_engine_new (OmArchive  *archive,
			   const char *password,
			   bool        reads_encrypted_entries = false)
{
	// An empty password counts as none, here and wherever an engine is chosen, so "" does not send
	// the work to another class.
	const bool has_password = password != nullptr && *password != '\0';
	// Without a password only a reading operation goes on, and only if the listing shows an
	// encrypted entry. Listing and adding leave reads_encrypted_entries false and so need a
	// password to get an engine from here.
	if (!has_password && !(reads_encrypted_entries && om_archive_has_encrypted_entries (archive)))
		return nullptr;
	const GType type = get_archive_type_for_encrypted_work (archive->mime_type);
	// 0 means the registry has no special class for this type. If the archive already is of that
	// class its own backend does the work; this also stops an engine of the class from building
	// another one for itself.
	if (type == 0 || G_TYPE_CHECK_INSTANCE_TYPE (archive, type))
		return nullptr;
	return work_engine_new (archive, type, has_password ? password : nullptr);
}

/* An engine of its own for listing or extracting, when the registry chose
 * another class to read the type than this archive's, which writes it. */
static OmArchive *
reading_engine_new (OmArchive  *archive,
		    const char *password)
{
	// Set when the archive is created, if the registry names another class than the archive's, and
	// reset to 0 for good once the archive's own backend had to take over from that class.
	const GType type = archive->priv->reading_engine;
	if (type == 0)
		return nullptr;
	return work_engine_new (archive, type, (password != nullptr && *password != '\0') ? password : nullptr);
}

/* Whether an addition goes to the registry's adding engine: to an archive
 * that is already here as one file (its own backend creates it, writes
 * volumes and takes passwords). */
static bool
adds_through_engine (OmArchive  *archive,
		     const char *password,
		     guint       volume_size)
{
	const GType type = archive->priv->adding_engine;
	GFile *file = archive->priv->file;
	// The order of the tests matters: the existence test is blocking I/O, so it comes last and is
	// reached only for a "file" URI, never for a remote location. A file that does not exist yet
	// fails it, which leaves creating the archive to its own backend.
	return type != 0
	       && (password == nullptr || *password == '\0')
	       && volume_size == 0
	       && !archive->multi_volume
	       && file != nullptr
	       && g_file_has_uri_scheme (file, "file")
	       && g_file_query_exists (file, nullptr);
}

/* An engine of its own for one addition: the encrypted work's, or the
 * adding engine. */
static OmArchive *
adding_engine_new (OmArchive  *archive,
		   const char *password,
		   guint       volume_size)
{
	// Encrypted work is asked first. Once it declines, adds_through_engine still refuses a
	// non-empty password, so such an addition then stays with the archive's own backend.
	if (OmArchive *engine = encrypted_work_engine_new (archive, password))
		return engine;
	if (!adds_through_engine (archive, password, volume_size))
		return nullptr;
	// The password can be NULL here, as adds_through_engine has just made sure there is none.
	return work_engine_new (archive, archive->priv->adding_engine, nullptr);
}

gboolean
om_archive_adds_without_listing (OmArchive  *archive,
				 const char *password,
				 guint       volume_size)
{
	// Shares its test with adding_engine_new, so the answer given before an addition matches the
	// engine the addition then gets. The existence test makes it depend on the moment of the call.
	return adds_through_engine (archive, password, volume_size);
}

/* An engine that extracts or tests works on the entries this archive
 * listed: they give the requested names and the size to do. */
static void
engine_share_listing (OmArchive *engine,
		      OmArchive *archive)
{
	// Drops the engine's own empty containers and takes references to the archive's, so nothing is
	// copied. Array and table have to be shared together, as the table points into the entries the
	// array owns. The engine works on the very same entries, so a change made through it would
	// show in the archive.
	g_ptr_array_unref (engine->files);
	engine->files = g_ptr_array_ref (archive->files);
	g_hash_table_unref (engine->files_hash);
	engine->files_hash = g_hash_table_ref (archive->files_hash);
	engine->n_regular_files = archive->n_regular_files;
}

/* The listing an engine made for this archive, whose own is empty. */
static void
take_engine_listing (OmArchive *archive,
		     OmArchive *engine)
{
	// Swapping moves the listing without copying, and the engine ends up with the archive's empty
	// containers, which are freed with it. Both containers move at once, so the table keeps
	// pointing at entries of its own array.
	std::swap (archive->files, engine->files);
	std::swap (archive->files_hash, engine->files_hash);
	archive->n_regular_files = engine->n_regular_files;
}

/* Does an operation with the archive's own backend, completing the task given as data. */
using OwnWork = std::function<void (GAsyncReadyCallback, gpointer)>;

/* The operation of the archive that the engine does; owned by its task. */
struct DelegatedWork {
	// Engine and task are owned references without a destructor of their own:
	// delegated_work_ready_cb moves them into autoptrs, and deleting the structure alone would
	// leak them.
	OmArchive *engine;
	GTask     *task;
	OwnWork    fallback;  /* when the engine cannot read the archive; empty: its failure stands */
};

// Takes ownership of error, which has to be set when success is FALSE, since GTask needs an error
// to return.
static void
return_operation_result (GTask   *task,
			 gboolean success,
			 GError  *error)
{
	if (!success)
		g_task_return_error (task, error);
	else
		g_task_return_boolean (task, TRUE);
}

// Ends the fallback run of the archive's own backend. user_data is the task the caller is waiting
// for, and its reference is released here. The finish call is made on the backend's inner result;
// the caller later makes its own on the outer task.
static void
own_work_ready_cb (GObject      *source_object,
		   GAsyncResult *result,
		   gpointer      user_data)
{
	g_autoptr (GTask) task = static_cast<GTask *> (user_data);
	GError *error = nullptr;
	const gboolean success = om_archive_operation_finish (OM_ARCHIVE (source_object), result, &error);
	return_operation_result (task, success, error);
}

static void
delegated_work_ready_cb (GObject      *,
			 GAsyncResult *result,
			 gpointer      user_data)
{
	// The unique_ptr frees the structure, including a fallback that did not run and the copies it
	// keeps, while the two autoptrs below take over the references it held.
	std::unique_ptr<DelegatedWork> work (static_cast<DelegatedWork *> (user_data));
	g_autoptr (GTask) task = work->task;
	g_autoptr (OmArchive) engine = work->engine;
	// Borrowed from the task, so archive is usable only while the task or someone else holds it.
	auto archive = OM_ARCHIVE (g_task_get_source_object (task));

	GError *error = nullptr;
	// Finishing on the engine stops the engine's timer, sorts its listing and turns a cancellation
	// into OM_ERROR_STOPPED, so the checks below see that code and not G_IO_ERROR_CANCELLED.
	const gboolean success = om_archive_operation_finish (engine, result, &error);
	// The archive still holds the engine as its worker after this, so the handlers must go now, or
	// they would keep a bare pointer to an archive that may be freed first.
	g_signal_handlers_disconnect_by_data (engine, archive);

	if (success && g_task_get_source_tag (task) == (gpointer) om_archive_list)
		take_engine_listing (archive, engine);

	/* What the library cannot read (a compression method it lacks, a
	 * variant of the format) may still be read by the archive's own backend,
	 * which then reads this archive for good: a listing that only it could
	 * make is extracted by it too, never by the engine that had to give up. */
	if (g_error_matches (error, OM_ERROR, OM_ERROR_COMMAND_ERROR) && work->fallback) {
		// Only a command error leads here. A cancelled operation, now OM_ERROR_STOPPED, is not
		// tried a second time by the other backend, and neither is an engine chosen for encrypted
		// work, as it is started without a fallback.
		g_error_free (error);
		archive->priv->reading_engine = 0;
		// The task moves on to own_work_ready_cb, which completes it. Stealing it empties the
		// autoptr, so leaving this function does not release it as well.
		work->fallback (own_work_ready_cb, g_steal_pointer (&task));
		return;
	}
	return_operation_result (task, success, error);
}

/* Hands the operation tagged source_tag to engine (taken): start(engine,
 * callback, data) begins it, and its outcome completes this archive's. */
template <typename Start>
static void
delegate_work (OmArchive           *archive,
	       OmArchive           *engine,
	       gpointer             source_tag,
	       GCancellable        *cancellable,
	       GAsyncReadyCallback  callback,
	       gpointer             user_data,
	       Start                start,
	       OwnWork              fallback = {})
{
	// Building this aggregate through make_unique needs C++20, which allows parentheses to
	// initialise it. start runs before this function returns, so its lambdas may capture the
	// caller's arguments by reference; fallback runs from a later callback and therefore has to
	// own everything it uses.
	auto work = std::make_unique<DelegatedWork> (engine, g_task_new (archive, cancellable, callback, user_data), std::move (fallback));
	g_task_set_source_tag (work->task, source_tag);
	// The archive takes a second reference to the engine; the first one belongs to work. This
	// keeps the engine reachable through om_archive_get_worker once the operation is over.
	g_set_object (&archive->priv->worker, engine);
	// The timer runs on the engine because that is where the work is counted; its ticks reach the
	// archive's listeners through the forwarded "progress" signal.
	progress_timer_start (engine);
	// From here the structure belongs to delegated_work_ready_cb, so start must lead to exactly
	// one call of that callback.
	start (engine, delegated_work_ready_cb, work.release ());
}

/* Values a fallback keeps until it runs. */
static std::shared_ptr<char>
kept_string (const char *text)
{
	// A shared_ptr because std::function needs a callable that can be copied, which a plain owning
	// pointer would prevent. NULL stays NULL: g_strdup and g_free both accept it.
	return std::shared_ptr<char> (g_strdup (text), g_free);
}

template <typename T>
static std::shared_ptr<T>
kept_object (T *object)
{
	// Holds one reference for all copies of the pointer. The NULL checks are needed because
	// cancellable may be NULL, which g_object_ref and g_object_unref do not accept.
	return std::shared_ptr<T> ((object != nullptr) ? static_cast<T *> (g_object_ref (object)) : nullptr,
				   [] (T *p) { if (p != nullptr) g_object_unref (p); });
}

void
om_archive_list (OmArchive           *archive,
		 const char          *password,
		 GCancellable        *cancellable,
		 GAsyncReadyCallback  callback,
		 gpointer             user_data)
{
	g_return_if_fail (OM_IS_ARCHIVE (archive));

	auto slot = OM_ARCHIVE_GET_CLASS (archive)->list;
	if (slot == nullptr) {
		complete_unsupported (archive, (gpointer) om_archive_list, callback, user_data);
		return;
	}

	// The table is emptied first, since its keys live in the entries that releasing the array may
	// free. The array is replaced, not emptied in place, so an engine that still shares the old
	// one keeps its entries.
	g_hash_table_remove_all (archive->files_hash);
	g_ptr_array_unref (archive->files);
	archive->files = g_ptr_array_new_full (FILES_ARRAY_INITIAL_SIZE, (GDestroyNotify) file_data_free);
	archive->n_regular_files = 0;

	// Calls the public function on the engine. The engine has no reading engine set, because only
	// create_archive_for_mime_type fills that field, so it does not pass the listing on to another
	// reader.
	auto start = [&] (OmArchive *engine, GAsyncReadyCallback ready, gpointer data) {
		om_archive_list (engine, password, cancellable, ready, data);
	};
	// Encrypted work takes precedence over the reading engine and has no fallback: if it fails,
	// its error is the result of the listing.
	if (OmArchive *engine = encrypted_work_engine_new (archive, password)) {
		delegate_work (archive, engine, (gpointer) om_archive_list, cancellable, callback, user_data, start);
		return;
	}
	if (OmArchive *engine = reading_engine_new (archive, password)) {
		// The fallback calls the archive's own slot directly, past the choice of an engine. It may
		// capture archive without a reference because the pending task holds its source object;
		// password and cancellable belong to the caller and need copies.
		delegate_work (archive, engine, (gpointer) om_archive_list, cancellable, callback, user_data, start,
			[archive, slot, kept_password = kept_string (password), kept_cancellable = kept_object (cancellable)]
			(GAsyncReadyCallback ready, gpointer data) {
				own_work_start (archive);
				slot (archive, kept_password.get (), kept_cancellable.get (), ready, data);
			});
		return;
	}

	own_work_start (archive);
	slot (archive, password, cancellable, callback, user_data);
}

void
om_archive_remove (OmArchive           *archive,
		   GList               *file_list,
		   OmCompression        compression,
		   GCancellable        *cancellable,
		   GAsyncReadyCallback  callback,
		   gpointer             user_data)
{
	g_return_if_fail (OM_IS_ARCHIVE (archive));
	// A failed check logs a critical message and returns without ever calling the callback, so the
	// caller has to look at read_only before asking for a removal.
	g_return_if_fail (! archive->read_only);

	auto slot = OM_ARCHIVE_GET_CLASS (archive)->remove_files;
	if (slot == nullptr) {
		complete_unsupported (archive, (gpointer) om_archive_remove, callback, user_data);
		return;
	}

	// Removing is not handed to an engine: it stays with the archive's own backend whatever class
	// reads the type.
	own_work_start (archive);
	slot (archive, file_list, compression, cancellable, callback, user_data);
}

void
om_archive_extract (OmArchive           *archive,
		    GList               *file_list,
		    GFile               *destination,
		    const char          *base_dir,
		    gboolean             skip_older,
		    gboolean             overwrite,
		    gboolean             junk_paths,
		    const char          *password,
		    GCancellable        *cancellable,
		    GAsyncReadyCallback  callback,
		    gpointer             user_data)
{
	g_return_if_fail (OM_IS_ARCHIVE (archive));
	g_return_if_fail (G_IS_FILE (destination));

	auto slot = OM_ARCHIVE_GET_CLASS (archive)->extract_files;
	if (slot == nullptr) {
		complete_unsupported (archive, (gpointer) om_archive_extract, callback, user_data);
		return;
	}

	// Recorded before any work starts and by every path below. An engine records it as well, in
	// its own object, when the extraction is passed to it.
	om_archive_set_last_extraction_destination (archive, destination);

	// Adds up the listed sizes so that progress can be counted in bytes. A NULL list stands for
	// the whole archive: entries of 300 and 100 bytes give 400. Requested names that are not in
	// the listing add nothing, and with no listing at all the sum is 0, which leaves progress to
	// the file counts.
	gsize total_size = 0;
	if (file_list == nullptr) {
		for (guint i = 0; i < archive->files->len; i++)
			total_size += static_cast<FileData *> (g_ptr_array_index (archive->files, i))->size;
	}
	else {
		for (GList *scan = file_list; scan; scan = scan->next) {
			auto fdata = static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, scan->data));
			if (fdata != nullptr)
				total_size += fdata->size;
		}
	}
	om_archive_progress_set_total_bytes (archive, total_size);

	auto start = [&] (OmArchive *engine, GAsyncReadyCallback ready, gpointer data) {
		// Must come before the call below: the engine's own om_archive_extract looks up names and
		// sums sizes in its containers, which are empty until the listing is shared.
		engine_share_listing (engine, archive);
		om_archive_extract (engine, file_list, destination, base_dir, skip_older, overwrite, junk_paths,
				    password, cancellable, ready, data);
	};
	// The last argument makes listed encrypted entries enough to choose this engine, even when no
	// password was given.
	if (OmArchive *engine = encrypted_work_engine_new (archive, password, true)) {
		delegate_work (archive, engine, (gpointer) om_archive_extract, cancellable, callback, user_data, start);
		return;
	}
	if (OmArchive *engine = reading_engine_new (archive, password)) {
		// The caller may free file_list as soon as this function returns, while the fallback runs
		// later, so list and strings are copied in full.
		auto kept_list = std::shared_ptr<GList> (_g_string_list_dup (file_list), _g_string_list_free);
		delegate_work (archive, engine, (gpointer) om_archive_extract, cancellable, callback, user_data, start,
			[=, kept_destination = kept_object (destination), kept_base_dir = kept_string (base_dir),
			 kept_password = kept_string (password), kept_cancellable = kept_object (cancellable)]
			(GAsyncReadyCallback ready, gpointer data) {
				// Sets the total again and the completed bytes back to 0 before own_work_start, so
				// the archive's timer starts from a fresh count.
				om_archive_progress_set_total_bytes (archive, total_size);
				own_work_start (archive);
				slot (archive, kept_list.get (), kept_destination.get (), kept_base_dir.get (), skip_older, overwrite,
				      junk_paths, kept_password.get (), kept_cancellable.get (), ready, data);
			});
		return;
	}

	own_work_start (archive);
	slot (archive, file_list, destination, base_dir, skip_older, overwrite, junk_paths,
	      password, cancellable, callback, user_data);
}

void
om_archive_test (OmArchive           *archive,
		 const char          *password,
		 GCancellable        *cancellable,
		 GAsyncReadyCallback  callback,
		 gpointer             user_data)
{
	g_return_if_fail (OM_IS_ARCHIVE (archive));

	// Asked before the slot is checked, so encrypted entries can be tested even if the archive's
	// own class cannot test. The reading engine is not considered for testing.
	if (OmArchive *engine = encrypted_work_engine_new (archive, password, true)) {
		delegate_work (archive, engine, (gpointer) om_archive_test, cancellable, callback, user_data,
			[&] (OmArchive *engine, GAsyncReadyCallback ready, gpointer data) {
				engine_share_listing (engine, archive);
				om_archive_test (engine, password, cancellable, ready, data);
			});
		return;
	}

	auto slot = OM_ARCHIVE_GET_CLASS (archive)->test_integrity;
	if (slot == nullptr) {
		complete_unsupported (archive, (gpointer) om_archive_test, callback, user_data);
		return;
	}

	/* Testing stays with the backend, whose program reports on every entry
	 * (and counts nothing for the progress timer). */
	g_clear_object (&archive->priv->worker);
	slot (archive, password, cancellable, callback, user_data);
}

void
om_archive_rename (OmArchive           *archive,
		   GList               *file_list,
		   const char          *old_name,
		   const char          *new_name,
		   const char          *current_dir,
		   gboolean             is_dir,
		   gboolean             dir_in_archive,
		   const char          *original_path,
		   GCancellable        *cancellable,
		   GAsyncReadyCallback  callback,
		   gpointer             user_data)
{
	g_return_if_fail (OM_IS_ARCHIVE (archive));

	auto slot = OM_ARCHIVE_GET_CLASS (archive)->rename;
	if (slot == nullptr) {
		complete_unsupported (archive, (gpointer) om_archive_rename, callback, user_data);
		return;
	}

	// Renaming, like removing, is done by the archive's own backend whichever engine reads the
	// type.
	own_work_start (archive);
	slot (archive, file_list, old_name, new_name, current_dir, is_dir, dir_in_archive,
	      original_path, cancellable, callback, user_data);
}

void
om_archive_paste_clipboard (OmArchive           *archive,
			    GFile               *file,
			    char                *password,
			    gboolean             encrypt_header,
			    OmCompression        compression,
			    guint                volume_size,
			    OmClipboardOp        op,
			    char                *base_dir,
			    GList               *files,
			    GFile               *tmp_dir,
			    char                *current_dir,
			    GCancellable        *cancellable,
			    GAsyncReadyCallback  callback,
			    gpointer             user_data)
{
	g_return_if_fail (OM_IS_ARCHIVE (archive));

	auto slot = OM_ARCHIVE_GET_CLASS (archive)->paste_clipboard;
	if (slot == nullptr) {
		complete_unsupported (archive, (gpointer) om_archive_paste_clipboard, callback, user_data);
		return;
	}

	// Emitted on the archive before the engine is chosen, so listeners get the same start signal
	// on both paths.
	om_archive_action_started (archive, OM_ACTION_ADDING_FILES);
	if (OmArchive *engine = encrypted_work_engine_new (archive, password)) {
		delegate_work (archive, engine, (gpointer) om_archive_paste_clipboard, cancellable, callback, user_data,
			[&] (OmArchive *engine, GAsyncReadyCallback ready, gpointer data) {
				// The slot is called directly, as om_archive_paste_clipboard on the engine would
				// announce the action again and the forwarded signal would reach listeners twice.
				// The slot is not checked for NULL, so a class registered for encrypted work has
				// to fill it.
				OM_ARCHIVE_GET_CLASS (engine)->paste_clipboard (engine, file, password, encrypt_header, compression,
										volume_size, op, base_dir, files, tmp_dir,
										current_dir, cancellable, ready, data);
			});
		return;
	}
	own_work_start (archive);
	slot (archive, file, password, encrypt_header, compression, volume_size, op,
	      base_dir, files, tmp_dir, current_dir, cancellable, callback, user_data);
}

void
om_archive_update_open_files (OmArchive           *archive,
			      GList               *file_list,
			      GList               *dir_list,
			      const char          *password,
			      gboolean             encrypt_header,
			      OmCompression        compression,
			      guint                volume_size,
			      GCancellable        *cancellable,
			      GAsyncReadyCallback  callback,
			      gpointer             user_data)
{
	g_return_if_fail (OM_IS_ARCHIVE (archive));

	auto slot = OM_ARCHIVE_GET_CLASS (archive)->update_open_files;
	if (slot == nullptr) {
		complete_unsupported (archive, (gpointer) om_archive_update_open_files, callback, user_data);
		return;
	}

	if (OmArchive *engine = encrypted_work_engine_new (archive, password)) {
		delegate_work (archive, engine, (gpointer) om_archive_update_open_files, cancellable, callback, user_data,
			[&] (OmArchive *engine, GAsyncReadyCallback ready, gpointer data) {
				// As with pasting, the engine's slot is called without a NULL check, so the class
				// for encrypted work must implement it.
				OM_ARCHIVE_GET_CLASS (engine)->update_open_files (engine, file_list, dir_list, password, encrypt_header,
										  compression, volume_size, cancellable, ready, data);
			});
		return;
	}
	own_work_start (archive);
	slot (archive, file_list, dir_list, password, encrypt_header, compression, volume_size,
	      cancellable, callback, user_data);
}

/* For backends */

void
om_archive_add_file (OmArchive *archive,
		     FileData  *file_data)
{
	// Takes ownership of file_data through the array. The entry cannot be found by path yet: the
	// table is built when the listing is finished. Folders are stored but not counted in
	// n_regular_files.
	file_data_update_content_type (file_data);
	g_ptr_array_add (archive->files, file_data);
	if (!file_data->dir)
		archive->n_regular_files++;
}

void
om_archive_action_started (OmArchive *archive,
			   OmAction   action)
{
	// The cast matches the signal's declared G_TYPE_INT argument. Handlers run on the calling
	// thread before this returns, as with the other signals emitted below.
	g_signal_emit (archive, om_archive_signals[START], 0, (int) action);
}

void
om_archive_progress (OmArchive *archive,
		     double     fraction)
{
	g_signal_emit (archive, om_archive_signals[PROGRESS], 0, fraction);
}

void
om_archive_message (OmArchive  *archive,
		    const char *msg)
{
	g_signal_emit (archive, om_archive_signals[MESSAGE], 0, msg);
}

void
om_archive_working_archive (OmArchive  *archive,
			    const char *archive_name)
{
	g_signal_emit (archive, om_archive_signals[WORKING_ARCHIVE], 0, archive_name);
}

void
om_archive_set_stoppable (OmArchive *archive,
			  gboolean   stoppable)
{
	g_signal_emit (archive, om_archive_signals[STOPPABLE], 0, stoppable);
}


/* Choosing the backend */

constexpr gsize SNIFF_BUFFER_SIZE = 32;

/* The registry's name for a guessed content type: shared-mime-info calls
 * some types by newer names (application/gzip, application/vnd.rar) whose
 * older aliases are the ones the backends register. */
const char *
get_registry_mime_type (const char *content_type)
{
	// A NULL type and one the registry knows need no search. Otherwise the table is scanned for an
	// entry the system treats as the same type, so a guess of application/gzip can end up as a
	// registered application/x-gzip. A type with no match comes back under its own name, and the
	// later search for a backend then fails.
	if (content_type == nullptr || get_mime_type_index (content_type) >= 0)
		return _g_str_get_static (content_type);

	for (int i = 0; mime_type_desc[i].mime_type != nullptr; i++) {
		if (g_content_type_equals (mime_type_desc[i].mime_type, content_type))
			return _g_str_get_static (mime_type_desc[i].mime_type);
	}

	return _g_str_get_static (content_type);
}

static OmArchive *
create_archive_for_mime_type (GFile         *file,
			      const char    *mime_type,
			      OmArchiveCaps  requested_capabilities)
{
	if (mime_type == nullptr)
		return nullptr;

	// 0 means that no registered class offers these capabilities for the type.
	const GType archive_type = get_archive_type_from_mime_type (mime_type, requested_capabilities);
	if (archive_type == 0)
		return nullptr;

	// Setting "mime-type" here already calculates the capabilities, which the next test relies on.
	// The registry's choice is only a candidate: the object itself has the last word on what it
	// can do with this type.
	auto archive = OM_ARCHIVE (g_object_new (archive_type, "file", file, "mime-type", mime_type, nullptr));
	if (! om_archive_is_capable_of (archive, requested_capabilities)) {
		g_object_unref (archive);
		return nullptr;
	}

	const GType reading_engine = get_archive_type_for_reading (mime_type);
	// Stays 0 when the registry names the archive's own class, so that reading_engine_new builds
	// no second object of the same class. The adding engine below follows the same rule.
	if (reading_engine != archive_type)
		archive->priv->reading_engine = reading_engine;
	const GType adding_engine = get_archive_type_for_adding (mime_type);
	if (adding_engine != archive_type)
		archive->priv->adding_engine = adding_engine;

	return archive;
}

static OmArchive *
create_archive_to_load_archive (GFile      *file,
				const char *mime_type)
{
	// Asks for a backend that can also write first, so that the archive can be modified; one that
	// only reads is the second choice, and its archive is read-only.
	OmArchive *archive = create_archive_for_mime_type (file, mime_type, OM_ARCHIVE_CAN_READ_WRITE);
	if (archive == nullptr)
		archive = create_archive_for_mime_type (file, mime_type, OM_ARCHIVE_CAN_READ);
	return archive;
}

static OmArchive *
create_archive_to_create_archive (GFile      *file,
				  const char *mime_type)
{
	// A backend that can read back what it writes is preferred, but unlike loading, one that only
	// writes is good enough here.
	OmArchive *archive = create_archive_for_mime_type (file, mime_type, OM_ARCHIVE_CAN_READ_WRITE);
	if (archive == nullptr)
		archive = create_archive_for_mime_type (file, mime_type, OM_ARCHIVE_CAN_WRITE);
	return archive;
}

/* The guessed content type of the first bytes, or NULL when the guess is
 * uncertain. */
static const char *
guess_mime_type (GFile      *file,
		 const char *buffer,
		 gsize       buffer_size)
{
	// A URI rather than a local path, so that remote files, which may have no path, can have their
	// name considered too.
	g_autofree char *uri = g_file_get_uri (file);
	gboolean uncertain = FALSE;
	g_autofree char *content_type = g_content_type_guess (uri, reinterpret_cast<const guchar *> (buffer),
							      buffer_size, &uncertain);
	// NULL for an uncertain guess sends the callers on to their next source, the content alone and
	// then the file name.
	return uncertain ? nullptr : get_registry_mime_type (content_type);
}

/* A compressed tar whose content was recognised as the bare compressor is
 * the compressed tar its name says, not a single compressed file. */
static const char *
prefer_compressed_tar (GFile      *file,
		       const char *mime_type)
{
	if (mime_type == nullptr)
		return nullptr;
	// For photos.tar.xz the content gives application/x-xz and the name
	// application/x-xz-compressed-tar. The second ends in "-compressed-tar" and begins with the
	// first, so it wins. The subtype test covers compressors whose type is not a prefix of the
	// tar's. A name that contradicts the content, such as a zip called a.tar.xz, fails both tests
	// and the content's type stands.
	const char *filename_type = _g_mime_type_get_from_filename (file);
	if (filename_type != nullptr
	    && g_str_has_suffix (filename_type, "-compressed-tar")
	    && (g_str_has_prefix (filename_type, mime_type)
		|| (! g_content_type_is_unknown (mime_type) && g_content_type_is_a (filename_type, mime_type))))
	{
		return filename_type;
	}
	return mime_type;
}

static OmArchive *
create_archive_to_load_from_content (GFile *file,
				     char  *buffer,
				     gsize  buffer_size)
{
	OmArchive *archive = nullptr;

	// Tries three sources in turn: a certain guess from name and bytes, the bytes alone, then the
	// name alone. The next source is used not only when a type is unknown but also when no backend
	// could be created for it.
	const char *mime_type = guess_mime_type (file, buffer, buffer_size);
	if (mime_type != nullptr)
		archive = create_archive_to_load_archive (file, prefer_compressed_tar (file, mime_type));

	// Skipped when no bytes were loaded, which leaves only the name to go by.
	if (archive == nullptr && buffer != nullptr)
		archive = create_archive_to_load_archive (file, prefer_compressed_tar (file, _g_mime_type_get_from_content (buffer, buffer_size)));

	if (archive == nullptr)
		archive = create_archive_to_load_archive (file, _g_mime_type_get_from_filename (file));

	return archive;
}

/* Opening */

static void
open_ready_cb (GObject      *source_object,
	       GAsyncResult *result,
	       gpointer      user_data)
{
	// Adopts the task reference that load_buffer_ready_cb handed over. The archive is only
	// borrowed from the callback, so the result needs a reference of its own; GTask releases it
	// with g_object_unref if nobody collects it.
	g_autoptr (GTask) task = G_TASK (user_data);
	auto archive = OM_ARCHIVE (source_object);
	GError *error = nullptr;

	if (om_archive_operation_finish (archive, result, &error))
		g_task_return_pointer (task, g_object_ref (archive), g_object_unref);
	else
		g_task_return_error (task, error);
}

/* A change writes a new file beside the archive, which then takes its
 * place: the folder must be writable as well as the file. */
static gboolean
archive_file_is_writable (GFile   *file,
			  GError **error)
{
	// Links are followed first, because a change affects the folder of the real file, not the one
	// with the link. A file without a parent folder is judged by itself alone. The && stops at the
	// first refusal, so error is set at most once.
	g_autoptr (GFile) real_file = _g_file_resolve_links (file);
	g_autoptr (GFile) folder = g_file_get_parent (real_file);
	return _g_file_query_writable (real_file, error) && ((folder == nullptr) || _g_file_query_writable (folder, error));
}

static void
load_buffer_ready_cb (GObject      *source_object,
		      GAsyncResult *result,
		      gpointer      user_data)
{
	// Takes over the reference om_archive_open created. Each exit either returns the task or
	// passes the reference on to open_ready_cb.
	g_autoptr (GTask) task = G_TASK (user_data);
	auto file = G_FILE (source_object);
	g_autofree char *buffer = nullptr;
	gsize buffer_size = 0;
	GError *error = nullptr;

	if (! _g_file_load_buffer_finish (file, result, &buffer, &buffer_size, &error)) {
		/* The reasons name the archive: the system's own words for a
		 * local file do, those for a remote location need not. */
		g_autofree char *name = g_file_get_parse_name (file);
		if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
			// The error keeps its domain and code and only the text is replaced, so callers can
			// still recognise a missing file.
			g_clear_error (&error);
			error = g_error_new (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, _("The archive “%s” does not exist."), name);
		}
		else if (! g_file_is_native (file) && ! g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
			g_prefix_error (&error, _("The archive “%s” cannot be reached: "), name);
		g_task_return_error (task, error);
		return;
	}

	g_autoptr (OmArchive) archive = create_archive_to_load_from_content (file, buffer, buffer_size);
	if (archive == nullptr) {
		g_task_return_new_error (task, OM_ERROR, OM_ERROR_UNSUPPORTED_FORMAT,
					 "%s", _("Archive type not supported."));
		return;
	}

	// The reason goes straight into write_error, where om_archive_update_capabilities finds it
	// after a later change of type and om_archive_add_dropped_items takes it as the message to
	// show.
	const gboolean writable = archive_file_is_writable (file, &archive->priv->write_error);
	// The value calculated during construction is not enough: write_error was still NULL then, so
	// read_only has to be worked out again with the result of the file check.
	archive->read_only = ! (om_archive_is_capable_of (archive, OM_ARCHIVE_CAN_WRITE) && writable);

	// Opening further is optional for a backend: without the slot the new archive is returned at
	// once.
	auto open_slot = OM_ARCHIVE_GET_CLASS (archive)->open;
	if (open_slot == nullptr) {
		g_task_return_pointer (task, g_steal_pointer (&archive), g_object_unref);
		return;
	}

	/* The steal must not happen before the cancellable is read: the order in
	 * which arguments are evaluated is unspecified. */
	GCancellable *cancellable = g_task_get_cancellable (task);
	// The task reference goes to open_ready_cb, while the local reference to the archive ends with
	// this function, so the operation begun by the slot must hold its own, as a GTask does for its
	// source object.
	open_slot (archive, cancellable, open_ready_cb, g_steal_pointer (&task));
}

void
om_archive_open (GFile               *file,
		 GCancellable        *cancellable,
		 GAsyncReadyCallback  callback,
		 gpointer             user_data)
{
	g_return_if_fail (file != nullptr);

	// The source object is the file, since no archive exists yet; this is why
	// om_archive_open_finish checks the result against the file. The task reference passes to
	// load_buffer_ready_cb.
	GTask *task = g_task_new (file, cancellable, callback, user_data);
	g_task_set_source_tag (task, (gpointer) om_archive_open);
	_g_file_load_buffer_async (file, SNIFF_BUFFER_SIZE, cancellable, load_buffer_ready_cb, task);
}

OmArchive *
om_archive_open_finish (GFile         *file,
			GAsyncResult  *result,
			GError       **error)
{
	g_return_val_if_fail (g_task_is_valid (result, file), nullptr);

	GError *local_error = nullptr;
	// The caller becomes the owner of the returned archive. On failure it is NULL and error is
	// set, with a cancellation reported as OM_ERROR_STOPPED.
	auto archive = static_cast<OmArchive *> (g_task_propagate_pointer (G_TASK (result), &local_error));
	if (local_error != nullptr)
		propagate_operation_error (local_error, error);
	return archive;
}

/* Creating */

OmArchive *
om_archive_create (GFile      *file,
		   const char *mime_type)
{
	g_return_val_if_fail (file != nullptr, nullptr);

	// Without a given type the file name decides, since there is no content to look at.
	if (mime_type == nullptr)
		mime_type = _g_mime_type_get_from_filename (file);

	OmArchive *archive = create_archive_to_create_archive (file, mime_type);
	if (archive == nullptr)
		return nullptr;

	g_autoptr (GFile) parent = g_file_get_parent (file);
	archive->priv->creating_archive = TRUE;
	/* A new archive is written into its folder. */
	const gboolean writable = (parent != nullptr) && _g_file_query_writable (parent, &archive->priv->write_error);
	// A file without a parent folder makes the archive read-only. Nothing is written here; only
	// permission is checked, and NULL is returned earlier when no backend can write the type.
	archive->read_only = ! (om_archive_is_capable_of (archive, OM_ARCHIVE_CAN_WRITE) && writable);

	return archive;
}

/* Adding */

/* The request of om_archive_add_files while its files are enumerated. */
struct AddData {
	// The request owns copies or references of everything except callback and user_data, because
	// the walk over the files ends long after the caller's arguments may be gone. A NULL filter
	// means that the pattern was not given.
	OmArchive           *archive;
	GFile               *base_dir;
	char                *dest_dir;
	gboolean             update;
	gboolean             follow_links;
	char                *password;
	gboolean             encrypt_header;
	OmCompression        compression;
	guint                volume_size;
	GCancellable        *cancellable;
	GAsyncReadyCallback  callback;
	gpointer             user_data;
	FileFilter          *include_files;
	FileFilter          *exclude_files;
	FileFilter          *exclude_directories;
};

static void
add_data_free (AddData *add_data)
{
	// Unlike the optional members, archive is released with the plain g_object_unref, so it must
	// be set before the request is freed, even on the early error path of add_files_with_filters.
	g_object_unref (add_data->archive);
	_g_object_unref (add_data->base_dir);
	g_free (add_data->dest_dir);
	g_free (add_data->password);
	_g_object_unref (add_data->cancellable);
	file_filter_unref (add_data->include_files);
	file_filter_unref (add_data->exclude_files);
	file_filter_unref (add_data->exclude_directories);
	g_free (add_data);
}

G_DEFINE_AUTOPTR_CLEANUP_FUNC (AddData, add_data_free)

/* NULL for a pattern that filters nothing; false when the pattern cannot be used. */
static bool
file_filter_new_if_not_empty (const char  *pattern,
			      FileFilter **filter,
			      GError     **error)
{
	*filter = nullptr;
	if (pattern == nullptr || *pattern == '\0')
		return true;
	*filter = file_filter_new (pattern, error);
	// On false, error has been filled by file_filter_new and filter is NULL, so freeing the
	// request afterwards finds no half-made filter.
	return *filter != nullptr;
}

static gboolean
filter_matches (FileFilter *filter,
		GFile      *file)
{
	// A missing or empty filter matches nothing, which is right for exclusions only: used for
	// inclusion it would leave out every file.
	return filter != nullptr && ! file_filter_empty (filter) && file_filter_matches (filter, file);
}

static void
file_list_ready_cb (GList    *files,
		    GError   *error,
		    gpointer  user_data)
{
	// Takes over the request, so each return below frees it. The strings passed to a backend from
	// it are valid only until this function returns.
	g_autoptr (AddData) add_data = static_cast<AddData *> (user_data);
	OmArchive *archive = add_data->archive;

	if (error != nullptr) {
		// Tasks are made here only for outcomes that involve no backend. When work is started, the
		// backend or delegate_work creates the task for the same callback, so one made in advance
		// would be a second completion.
		g_autoptr (GTask) task = g_task_new (archive, add_data->cancellable, add_data->callback, add_data->user_data);
		g_task_set_source_tag (task, (gpointer) om_archive_add_files);
		// The error is only lent to this callback, while g_task_return_error takes ownership,
		// hence the copy.
		g_task_return_error (task, g_error_copy (error));
		return;
	}

	/* A pipe, socket or device is never opened for its data: an archiver
	 * would wait on a pipe forever or read a device without end.  Nothing
	 * is written when one is among the files. */
	for (GList *scan = files; scan; scan = scan->next) {
		auto file_info = static_cast<FileInfo *> (scan->data);
		const GFileType type = g_file_info_get_file_type (file_info->info);
		if (type == G_FILE_TYPE_REGULAR || type == G_FILE_TYPE_SYMBOLIC_LINK || type == G_FILE_TYPE_DIRECTORY)
			continue;
		g_autoptr (GTask) task = g_task_new (archive, add_data->cancellable, add_data->callback, add_data->user_data);
		g_task_set_source_tag (task, (gpointer) om_archive_add_files);
		g_autofree char *name = g_file_get_parse_name (file_info->file);
		g_task_return_new_error (task, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE,
					 _("“%s” cannot be added: it is not a file, a folder or a link (a pipe, a socket or a device)."),
					 name);
		return;
	}

	GList *to_add = nullptr;
	archive->files_to_add_size = 0;
	for (GList *scan = files; scan; scan = scan->next) {
		auto file_info = static_cast<FileInfo *> (scan->data);
		const GFileType type = g_file_info_get_file_type (file_info->info);
		// Folders are passed on only to backends that store them. For the others the files inside
		// are in the list on their own, as the walk is recursive.
		const bool keep = (type == G_FILE_TYPE_REGULAR)
				  || (type == G_FILE_TYPE_SYMBOLIC_LINK)
				  || (type == G_FILE_TYPE_DIRECTORY && archive->propAddCanStoreFolders);
		if (! keep)
			continue;
		archive->files_to_add_size += g_file_info_get_size (file_info->info);
		// Prepending and reversing once keeps the walk's order without going through the growing
		// list for each file.
		to_add = g_list_prepend (to_add, g_object_ref (file_info->file));
	}
	to_add = g_list_reverse (to_add);

	// An empty selection succeeds without starting a backend, for instance when only empty folders
	// were chosen and the backend does not store folders.
	if (to_add == nullptr) {
		g_autoptr (GTask) task = g_task_new (archive, add_data->cancellable, add_data->callback, add_data->user_data);
		g_task_set_source_tag (task, (gpointer) om_archive_add_files);
		g_task_return_boolean (task, TRUE);
		return;
	}

	om_archive_action_started (archive, OM_ACTION_ADDING_FILES);
	if (OmArchive *engine = adding_engine_new (archive, add_data->password, add_data->volume_size)) {
		delegate_work (archive, engine, (gpointer) om_archive_add_files, add_data->cancellable,
			      add_data->callback, add_data->user_data,
			[&] (OmArchive *engine, GAsyncReadyCallback ready, gpointer data) {
				// The total was summed on the archive, but the engine's backend looks at its own
				// object, so the value has to be copied before the slot runs.
				engine->files_to_add_size = archive->files_to_add_size;
				OM_ARCHIVE_GET_CLASS (engine)->add_files (engine, to_add, add_data->base_dir, add_data->dest_dir,
									  add_data->update, add_data->follow_links,
									  add_data->password, add_data->encrypt_header,
									  add_data->compression, add_data->volume_size,
									  add_data->cancellable, ready, data);
			});
		// The list is released as soon as the operation has been started, so a backend that works
		// on asynchronously must have taken what it needs before its slot returns.
		_g_object_list_unref (to_add);
		return;
	}
	own_work_start (archive);
	OM_ARCHIVE_GET_CLASS (archive)->add_files (archive,
						   to_add,
						   add_data->base_dir,
						   add_data->dest_dir,
						   add_data->update,
						   add_data->follow_links,
						   add_data->password,
						   add_data->encrypt_header,
						   add_data->compression,
						   add_data->volume_size,
						   add_data->cancellable,
						   add_data->callback,
						   add_data->user_data);
	_g_object_list_unref (to_add);
}

static void
add_files_with_filters (OmArchive           *archive,
			GList               *file_list,
			GFile               *base_dir,
			const char          *include_files,
			const char          *exclude_files,
			const char          *exclude_directories,
			FileListFlags        flags,
			const char          *dest_dir,
			gboolean             update,
			gboolean             follow_links,
			const char          *password,
			gboolean             encrypt_header,
			OmCompression        compression,
			guint                volume_size,
			GCancellable        *cancellable,
			GAsyncReadyCallback  callback,
			gpointer             user_data)
{
	// Checked before the walk, so an unsupported addition fails at once and file_list_ready_cb can
	// call the slot without another test.
	if (OM_ARCHIVE_GET_CLASS (archive)->add_files == nullptr) {
		complete_unsupported (archive, (gpointer) om_archive_add_files, callback, user_data);
		return;
	}

	// Zeroed memory leaves members that are not set yet as NULL, which the error path relies on
	// when a pattern fails before the rest is filled in.
	auto add_data = g_new0 (AddData, 1);
	GError *error = nullptr;
	// Evaluation stops at the first pattern that cannot be used, so error is set at most once.
	if (! file_filter_new_if_not_empty (include_files, &add_data->include_files, &error)
	    || ! file_filter_new_if_not_empty (exclude_files, &add_data->exclude_files, &error)
	    || ! file_filter_new_if_not_empty (exclude_directories, &add_data->exclude_directories, &error))
	{
		add_data->archive = OM_ARCHIVE (g_object_ref (archive));
		add_data_free (add_data);
		g_autoptr (GTask) task = g_task_new (archive, cancellable, callback, user_data);
		g_task_set_source_tag (task, (gpointer) om_archive_add_files);
		g_task_return_error (task, error);
		return;
	}

	// Announced only after the patterns were accepted, so a bad pattern fails without a start
	// signal.
	om_archive_action_started (archive, OM_ACTION_GETTING_FILE_LIST);

	add_data->archive = OM_ARCHIVE (g_object_ref (archive));
	add_data->base_dir = G_FILE (_g_object_ref (base_dir));
	add_data->dest_dir = g_strdup (dest_dir);
	add_data->update = update;
	add_data->follow_links = follow_links;
	add_data->password = g_strdup (password);
	add_data->encrypt_header = encrypt_header;
	add_data->compression = compression;
	add_data->volume_size = volume_size;
	add_data->cancellable = G_CANCELLABLE (_g_object_ref (cancellable));
	add_data->callback = callback;
	add_data->user_data = user_data;

	// Without any pattern the callbacks stay NULL, and the walk does not call a filter for each
	// file.
	const bool filtered = add_data->include_files != nullptr
			      || add_data->exclude_files != nullptr
			      || add_data->exclude_directories != nullptr;

	FilterMatchCallback directory_filter = nullptr;
	FilterMatchCallback file_filter = nullptr;
	if (filtered) {
		// TRUE leaves the folder out. The AddData passed as user data gives the captureless
		// lambdas access to the filters.
		directory_filter = +[] (GFile *file, GFileInfo *, gpointer data) -> gboolean {
			return filter_matches (static_cast<AddData *> (data)->exclude_directories, file);
		};
		file_filter = +[] (GFile *file, GFileInfo *, gpointer data) -> gboolean {
			auto add_data = static_cast<AddData *> (data);
			const bool included = add_data->include_files == nullptr
					      || file_filter_matches (add_data->include_files, file);
			// Exclusion wins over inclusion. If the include pattern matches a.c and b.c and the
			// exclude pattern b.c, then a.c gives FALSE and is kept, while b.c and any other file
			// give TRUE and are left out. Without an include pattern every file counts as
			// included.
			return ! included || filter_matches (add_data->exclude_files, file);
		};
	}

	// From here the request belongs to file_list_ready_cb, which also gets it when the walk fails.
	_g_file_list_query_info_async (file_list,
				       flags,
				       "standard::name,standard::size,standard::is-hidden,standard::is-backup",
				       cancellable,
				       directory_filter,
				       file_filter,
				       file_list_ready_cb,
				       add_data);
}

void
om_archive_add_files (OmArchive           *archive,
		      GList               *file_list,
		      GFile               *base_dir,
		      const char          *dest_dir,
		      gboolean             update,
		      gboolean             follow_links,
		      const char          *password,
		      gboolean             encrypt_header,
		      OmCompression        compression,
		      guint                volume_size,
		      GCancellable        *cancellable,
		      GAsyncReadyCallback  callback,
		      gpointer             user_data)
{
	g_return_if_fail (OM_IS_ARCHIVE (archive));
	// The failed check never calls the callback; callers that may hold a read-only archive have to
	// test it first, as om_archive_add_dropped_items does.
	g_return_if_fail (! archive->read_only);

	/* A link that is not followed is stored as a link: the walk must not
	 * enter it either, or the folder it names is taken for its content. */
	int flags = FILE_LIST_RECURSIVE | FILE_LIST_NO_BACKUP_FILES;
	if (! follow_links)
		flags |= FILE_LIST_NO_FOLLOW_LINKS;

	add_files_with_filters (archive, file_list, base_dir, nullptr, nullptr, nullptr,
				(FileListFlags) flags,
				dest_dir, update, follow_links, password, encrypt_header,
				compression, volume_size, cancellable, callback, user_data);
}

void
om_archive_add_files_with_filter (OmArchive           *archive,
				  GList               *file_list,
				  GFile               *source_dir,
				  const char          *include_files,
				  const char          *exclude_files,
				  const char          *exclude_directories,
				  const char          *dest_dir,
				  gboolean             update,
				  gboolean             follow_links,
				  const char          *password,
				  gboolean             encrypt_header,
				  OmCompression        compression,
				  guint                volume_size,
				  GCancellable        *cancellable,
				  GAsyncReadyCallback  callback,
				  gpointer             user_data)
{
	g_return_if_fail (OM_IS_ARCHIVE (archive));
	g_return_if_fail (! archive->read_only);

	// The same rule as in om_archive_add_files: links that are stored as links must not be entered
	// by the walk.
	int flags = FILE_LIST_RECURSIVE | FILE_LIST_NO_BACKUP_FILES;
	if (! follow_links)
		flags |= FILE_LIST_NO_FOLLOW_LINKS;

	add_files_with_filters (archive, file_list, source_dir, include_files, exclude_files,
				exclude_directories, (FileListFlags) flags, dest_dir, update,
				follow_links, password, encrypt_header, compression, volume_size,
				cancellable, callback, user_data);
}

/* Dropped items */

/* Owned by the task of the request; priv->dropped_items_data points at the
 * request being processed. */
struct DroppedItemsData {
	// Borrowed: the task holds the archive as its source object, and the task lives until the
	// request is completed.
	OmArchive     *archive;
	// What is still to be added. Each step takes its items out, and an empty list means the
	// request is done.
	GList         *item_list;
	char          *dest_dir;
	char          *password;
	gboolean       encrypt_header;
	OmCompression  compression;
	guint          volume_size;
	// An owned reference, given up in dropped_items_complete. As the task owns this structure in
	// turn, neither would be freed without that call.
	GTask         *task;
};

static void
dropped_items_data_free (DroppedItemsData *data)
{
	// Runs as the destroy function of the task's data, so it must not touch the task or the
	// archive. The list is empty after a full run and holds the remaining items after a failure.
	_g_object_list_unref (data->item_list);
	g_free (data->dest_dir);
	g_free (data->password);
	g_free (data);
}

static void
dropped_items_complete (DroppedItemsData *data,
			GError           *error)
{
	// Takes over the task reference and ends the request, with or without an error. When the
	// task's last reference goes, data goes with it, so callers must not use data afterwards.
	g_autoptr (GTask) task = data->task;

	// Cleared only if it still names this request, since a newer one may have taken its place. It
	// happens before the task returns, because the callback may start another request that sets
	// the pointer itself.
	if (data->archive->priv->dropped_items_data == data)
		data->archive->priv->dropped_items_data = nullptr;
	if (error != nullptr)
		g_task_return_error (task, error);
	else
		g_task_return_boolean (task, TRUE);
}

static void add_dropped_items (DroppedItemsData *data);

static void
add_dropped_items_step_ready_cb (GObject      *,
				 GAsyncResult *result,
				 gpointer      user_data)
{
	auto data = static_cast<DroppedItemsData *> (user_data);
	GError *error = nullptr;

	// The first failure ends the whole request: later items are not tried, and those added by
	// earlier steps stay in the archive. A request replaced by a newer one stops here too, between
	// two steps. Otherwise the next step begins.
	if (! om_archive_operation_finish (data->archive, result, &error))
		dropped_items_complete (data, error);
	else if (data->archive->priv->dropped_items_data != data)
		dropped_items_complete (data, g_error_new_literal (OM_ERROR, OM_ERROR_STOPPED, ""));
	else
		add_dropped_items (data);
}

static bool
all_files_in_same_dir (GList *list)
{
	// An empty list counts as one folder. With several items, one that has no parent makes the
	// answer false.
	if (list == nullptr)
		return true;

	g_autoptr (GFile) first_parent = g_file_get_parent (G_FILE (list->data));
	for (GList *scan = list->next; scan; scan = scan->next) {
		g_autoptr (GFile) parent = g_file_get_parent (G_FILE (scan->data));
		if (first_parent == nullptr || parent == nullptr || ! g_file_equal (first_parent, parent))
			return false;
	}

	return true;
}

static GError *
items_of_one_name_error (GList *item_list)
{
	// Remembers the first file seen for each name. For /a/x.txt and /b/x.txt the second emplace
	// fails and an error naming both is returned, owned by the caller; NULL means that all names
	// differ.
	std::unordered_map<std::string, GFile *> by_name;
	for (GList *scan = item_list; scan; scan = scan->next) {
		auto file = G_FILE (scan->data);
		g_autofree char *basename = g_file_get_basename (file);
		if (basename == nullptr)
			continue;
		auto [known, added] = by_name.emplace (basename, file);
		// The same file listed twice is no conflict: both mentions lead to the same entry.
		if (added || g_file_equal (known->second, file))
			continue;
		g_autofree char *first = g_file_get_parse_name (known->second);
		g_autofree char *second = g_file_get_parse_name (file);
		g_autofree char *name = g_filename_display_name (basename);
		return g_error_new (OM_ERROR, OM_ERROR_GENERIC, _("“%s” and “%s” would both be stored as “%s”."), first, second, name);
	}
	return nullptr;
}

static void
add_dropped_items (DroppedItemsData *data)
{
	// Does one step and is called again from add_dropped_items_step_ready_cb until the list is
	// empty. For /a/1, /a/2, /b/dir and /c/3 the first step adds the folder /b/dir by itself, the
	// second passes the three files to add_dropped_files, and the third finds nothing left and
	// completes. Items that all share a folder go in a single step.
	OmArchive *archive = data->archive;
	GCancellable *cancellable = g_task_get_cancellable (data->task);

	if (data->item_list == nullptr) {
		dropped_items_complete (data, nullptr);
		return;
	}

	GList *to_add = nullptr;
	if (all_files_in_same_dir (data->item_list)) {
		to_add = g_steal_pointer (&data->item_list);
	}
	else {
		for (GList *scan = data->item_list; scan; scan = scan->next) {
			if (_g_file_query_is_dir (G_FILE (scan->data))) {
				// g_list_remove_link detaches the node without freeing it, so scan becomes a list
				// of one that owns its file. The loop must stop here, as scan no longer leads to
				// the rest of the list.
				data->item_list = g_list_remove_link (data->item_list, scan);
				to_add = scan;
				break;
			}
		}
	}

	if (to_add != nullptr) {
		g_autoptr (GFile) base_dir = g_file_get_parent (G_FILE (to_add->data));
		// The two FALSE values are update and follow_links, so dropped links are stored as links.
		// The function walks folders and picks the engine itself, which is why this branch does
		// neither.
		om_archive_add_files (archive,
				      to_add,
				      base_dir,
				      data->dest_dir,
				      FALSE,
				      FALSE,
				      data->password,
				      data->encrypt_header,
				      data->compression,
				      data->volume_size,
				      cancellable,
				      add_dropped_items_step_ready_cb,
				      data);
		_g_object_list_unref (to_add);
		return;
	}

	/* Files from several folders. */
	auto slot = OM_ARCHIVE_GET_CLASS (archive)->add_dropped_files;
	if (slot == nullptr) {
		// Reported through the step callback like any other failure, so that
		// dropped_items_complete clears the pending request and returns the outer task.
		complete_unsupported (archive, (gpointer) om_archive_add_dropped_items,
				      add_dropped_items_step_ready_cb, data);
		return;
	}

	// Stealing empties item_list, so the next step completes the request. The autolist frees the
	// files when this function returns, hence a backend must take its own references before its
	// slot returns.
	g_autolist (GFile) files = g_steal_pointer (&data->item_list);
	if (OmArchive *engine = adding_engine_new (archive, data->password, data->volume_size)) {
		delegate_work (archive, engine, (gpointer) om_archive_add_dropped_items, cancellable,
			      add_dropped_items_step_ready_cb, data,
			[&] (OmArchive *engine, GAsyncReadyCallback ready, gpointer user_data) {
				OM_ARCHIVE_GET_CLASS (engine)->add_dropped_files (engine, files, data->dest_dir, data->password,
										  data->encrypt_header, data->compression,
										  data->volume_size, cancellable, ready, user_data);
			});
		return;
	}
	own_work_start (archive);
	slot (archive,
	      files,
	      data->dest_dir,
	      data->password,
	      data->encrypt_header,
	      data->compression,
	      data->volume_size,
	      cancellable,
	      add_dropped_items_step_ready_cb,
	      data);
}

void
om_archive_add_dropped_items (OmArchive           *archive,
			      GList               *item_list,
			      const char          *dest_dir,
			      const char          *password,
			      gboolean             encrypt_header,
			      OmCompression        compression,
			      guint                volume_size,
			      GCancellable        *cancellable,
			      GAsyncReadyCallback  callback,
			      gpointer             user_data)
{
	g_return_if_fail (OM_IS_ARCHIVE (archive));

	GTask *task = g_task_new (archive, cancellable, callback, user_data);
	// This tag marks the outer task of the whole request; its steps have tasks of their own.
	g_task_set_source_tag (task, (gpointer) om_archive_add_dropped_items);

	// Unlike om_archive_add_files, this reports a read-only archive through the callback, with the
	// most specific reason known: the file or folder that cannot be written, then the volumes,
	// then the type.
	if (archive->read_only) {
		g_task_return_new_error (task, OM_ERROR, OM_ERROR_GENERIC, "%s",
					 (archive->priv->write_error != nullptr) ? archive->priv->write_error->message
					 : archive->multi_volume ? _("An archive split into volumes cannot be modified.")
					 : _("This archive type cannot be modified"));
		// Only the local reference is dropped; GTask keeps the task alive until its callback has
		// run. The other early exits do the same.
		g_object_unref (task);
		return;
	}

	/* Files of several folders take an archiver run each, and a set of
	 * volumes is written in one. */
	if ((volume_size > 0) && om_archive_is_capable_of (archive, OM_ARCHIVE_CAN_CREATE_VOLUMES) && !all_files_in_same_dir (item_list)) {
		g_task_return_new_error (task, OM_ERROR, OM_ERROR_GENERIC, "%s",
					 _("Volumes can only be made of files from one folder."));
		g_object_unref (task);
		return;
	}

	/* Each item is stored under its own name: two of one name in different
	 * folders would be one entry, the later taking the earlier's place. */
	if (GError *error = items_of_one_name_error (item_list)) {
		g_task_return_error (task, error);
		g_object_unref (task);
		return;
	}

	for (GList *scan = item_list; scan; scan = scan->next) {
		// A blocking check of every item before the first step, so that a bad item leaves the
		// archive untouched instead of half filled.
		if (_g_file_cmp_uris (G_FILE (scan->data), archive->priv->file) == 0) {
			g_task_return_new_error (task, OM_ERROR, OM_ERROR_GENERIC, "%s",
						 _("You can’t add an archive to itself."));
			g_object_unref (task);
			return;
		}
		/* Some steps go straight to the backend: an item that is not
		 * there must fail here, not vanish from the request. */
		GError *error = nullptr;
		// Links are not followed, so a link whose target is missing still counts as present, in
		// line with storing links as links.
		g_autoptr (GFileInfo) info = g_file_query_info (G_FILE (scan->data), G_FILE_ATTRIBUTE_STANDARD_TYPE,
								G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancellable, &error);
		if (info == nullptr) {
			g_task_return_error (task, error);
			g_object_unref (task);
			return;
		}
	}

	auto data = g_new0 (DroppedItemsData, 1);
	data->archive = archive;
	data->item_list = _g_object_list_ref (item_list);
	data->dest_dir = g_strdup (dest_dir);
	data->password = g_strdup (password);
	data->encrypt_header = encrypt_header;
	data->compression = compression;
	data->volume_size = volume_size;
	// Hands the reference from g_task_new to the request, so this path has no unref;
	// dropped_items_complete releases it.
	data->task = task;
	g_task_set_task_data (task, data, (GDestroyNotify) dropped_items_data_free);

	/* A request still in progress ends with OM_ERROR_STOPPED after its
	 * current step. */
	archive->priv->dropped_items_data = data;
	add_dropped_items (data);
}

/* Extract here */

/* The archive's folder plus the archive's name without its extension, or
 * with "_FILES" appended when the extension is not an archive's. */
static char *
get_desired_destination_uri (GFile *file)
{
	// For /data/photos.tar.gz the result is the URI of /data/photos; data.bin, with no archive
	// extension, becomes data.bin_FILES. A file called just ".zip" would leave an empty name, so
	// the test that ext lies beyond the start sends it to the suffix as well.
	g_autofree char *basename = g_file_get_basename (file);
	const char *ext = get_archive_filename_extension (basename);
	g_autofree char *name = (ext != nullptr && ext > basename)
				? g_strndup (basename, ext - basename)
				: g_strconcat (basename, "_FILES", nullptr);
	// The name becomes part of a URI, so characters such as a space or "%" have to be escaped: "my
	// files" turns into "my%20files".
	g_autofree char *escaped = g_uri_escape_string (name, nullptr, FALSE);
	g_autoptr (GFile) parent = g_file_get_parent (file);
	g_autofree char *parent_uri = g_file_get_uri (parent);

	// The URI of a root folder already ends in a slash, so another is added only where it is
	// missing.
	return g_strconcat (parent_uri, g_str_has_suffix (parent_uri, "/") ? "" : "/", escaped, nullptr);
}

/* Creates the desired folder, or the first free of "%s%%20(%d)". */
static GFile *
create_destination (const char    *desired_uri,
		    GCancellable  *cancellable,
		    GError       **error)
{
	// Tries photos, then "photos (2)", "photos (3)" and so on; "%20" is the escaped space, as the
	// string is a URI.
	for (int n = 1; ; n++) {
		g_autofree char *uri = (n == 1) ? g_strdup (desired_uri) : g_strdup_printf ("%s%%20(%d)", desired_uri, n);
		g_autoptr (GFile) destination = g_file_new_for_uri (uri);
		g_autoptr (GError) local_error = nullptr;

		// Creating the folder is itself the test for a free name, so another process cannot take
		// the name between a check and the creation. Only "exists" moves on to the next number;
		// any other error ends the loop, which would otherwise not terminate in a folder that
		// cannot be written.
		if (g_file_make_directory (destination, cancellable, &local_error))
			return static_cast<GFile *> (g_steal_pointer (&destination));

		if (! g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_EXISTS)) {
			g_propagate_error (error, g_steal_pointer (&local_error));
			return nullptr;
		}
	}
}

/* When the destination holds a single object, moves it up next to the
 * archive so that extracting dir.tar with only dir/ inside gives one dir. */
static void
move_unique_object_up (OmArchive *archive,
		       GFile     *destination)
{
	// Nothing to do when the folder is empty or holds several objects. For /d/dir containing only
	// dir/, the outer folder is moved aside, the inner one takes its place as /d/dir, and the
	// emptied outer folder is deleted. Failures are only logged, since the extraction itself has
	// succeeded.
	g_autoptr (GFile) content = _g_file_get_dir_content_if_unique (destination);
	if (content == nullptr)
		return;

	g_autoptr (GFile) parent = g_file_get_parent (destination);
	g_autofree char *destination_name = g_file_get_basename (destination);
	g_autofree char *content_name = g_file_get_basename (content);
	g_autoptr (GError) error = nullptr;

	/* Free the destination's name first: the object may be called the same. */
	g_autoptr (GFile) renamed_destination = _g_file_create_alternative (parent, destination_name);
	if (! g_file_move (destination, renamed_destination, G_FILE_COPY_NOFOLLOW_SYMLINKS,
			   nullptr, nullptr, nullptr, &error))
	{
		g_warning ("%s", error->message);
		return;
	}

	// The object's earlier path ended with the rename, so it is built again below the new folder
	// name.
	g_autoptr (GFile) moved_content = g_file_get_child (renamed_destination, content_name);
	g_autoptr (GFile) new_content = _g_file_create_alternative (parent, content_name);
	if (! g_file_move (moved_content, new_content, G_FILE_COPY_NOFOLLOW_SYMLINKS,
			   nullptr, nullptr, nullptr, &error))
	{
		g_warning ("%s", error->message);
		return;
	}

	// g_file_delete refuses a folder that is not empty, so this removes the wrapper only once its
	// content has been moved out.
	if (! g_file_delete (renamed_destination, nullptr, &error))
		g_warning ("%s", error->message);

	// The object is now what the user finds next to the archive, so it replaces the removed folder
	// as the recorded destination.
	om_archive_set_last_extraction_destination (archive, new_content);
}

static void
extract_here_ready_cb (GObject      *source_object,
		       GAsyncResult *result,
		       gpointer      user_data)
{
	g_autoptr (GTask) task = G_TASK (user_data);
	auto archive = OM_ARCHIVE (source_object);
	// Borrowed from the task's data, which stays valid until the task is released at the end of
	// this function.
	auto destination = G_FILE (g_task_get_task_data (task));
	GError *error = nullptr;

	if (! om_archive_operation_finish (archive, result, &error)) {
		/* What was extracted stays when only some entries were refused. */
		if (! g_error_matches (error, OM_ERROR, OM_ERROR_ENTRIES_LEFT_OUT)) {
			// The folder was newly made for this extraction by create_destination, so removing it
			// with its contents does not touch anything that was there before.
			g_autoptr (GError) remove_error = nullptr;
			if (! _g_file_remove_directory (destination, nullptr, &remove_error))
				g_warning ("%s", remove_error->message);
		}
		g_task_return_error (task, error);
		return;
	}

	// Done before the task returns, so the callback already sees the final destination.
	move_unique_object_up (archive, destination);
	g_task_return_boolean (task, TRUE);
}

gboolean
om_archive_extract_here (OmArchive           *archive,
			 gboolean             skip_older,
			 gboolean             overwrite,
			 gboolean             junk_path,
			 const char          *password,
			 GCancellable        *cancellable,
			 GAsyncReadyCallback  callback,
			 gpointer             user_data)
{
	g_return_val_if_fail (OM_IS_ARCHIVE (archive), FALSE);

	g_autoptr (GTask) task = g_task_new (archive, cancellable, callback, user_data);
	g_task_set_source_tag (task, (gpointer) om_archive_extract_here);

	g_autofree char *desired_uri = get_desired_destination_uri (archive->priv->file);
	GError *error = nullptr;
	// Creates the folder before the extraction starts, blocking the caller for that short time.
	GFile *destination = create_destination (desired_uri, cancellable, &error);
	if (destination == nullptr) {
		debug (DEBUG_INFO, "could not create destination folder: %s\n", error->message);
		g_task_return_error (task, error);
		// FALSE tells the caller that no extraction was started, but the callback is still called
		// with the error, so it should be reported in one place only.
		return FALSE;
	}
	// The task now owns the folder; the pointer used below stays valid because the task reference
	// is passed on to extract_here_ready_cb.
	g_task_set_task_data (task, destination, g_object_unref);

	// The NULL list asks for the whole archive, and the NULL base directory sets no base for the
	// paths.
	om_archive_extract (archive,
			    nullptr,
			    destination,
			    nullptr,
			    skip_older,
			    overwrite,
			    junk_path,
			    password,
			    cancellable,
			    extract_here_ready_cb,
			    g_steal_pointer (&task));

	return TRUE;
}

/* Sniffing */

gboolean
_g_file_is_archive (GFile *file)
{
	// Reads the start of the file on the calling thread. The buffer has one byte more than is
	// loaded and starts out zeroed, so it always ends in a zero.
	char buffer[SNIFF_BUFFER_SIZE + 1] = { 0 };
	if (! g_load_file_in_buffer (file, buffer, SNIFF_BUFFER_SIZE, nullptr))
		return FALSE;

	// Uses the same order of sources as opening does, but moves on only when a source gives no
	// type at all, and creates no backend.
	const char *mime_type = guess_mime_type (file, buffer, SNIFF_BUFFER_SIZE);
	if (mime_type == nullptr)
		mime_type = _g_mime_type_get_from_content (buffer, SNIFF_BUFFER_SIZE);
	if (mime_type == nullptr)
		mime_type = _g_mime_type_get_from_filename (file);

	// Being registered is enough: TRUE does not promise that a backend able to open the file is
	// available.
	return get_mime_type_index (mime_type) >= 0;
}
