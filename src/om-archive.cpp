#include "om-archive.h"

#include <algorithm>
#include <glib/gi18n.h>
#include "glib-utils.h"
#include "om-enum-types.h"

constexpr guint PROGRESS_DELAY_MS = 50;
constexpr guint FILES_ARRAY_INITIAL_SIZE = 256;

struct DroppedItemsData;
static void dropped_items_data_free (DroppedItemsData *data);

struct _OmArchivePrivate {
	GFile            *file;
	OmArchiveCaps     capabilities;
	int               total_files;
	int               completed_files;
	gsize             total_bytes;
	gsize             completed_bytes;
	GMutex            progress_mutex;
	guint             progress_event;
	gboolean          creating_archive;
	GFile            *extraction_destination;
	gboolean          have_write_permissions;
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
	double fraction = 0.0;

	if (priv->total_bytes > 0 && priv->completed_bytes > 0)
		fraction = (double) priv->completed_bytes / priv->total_bytes;
	else if (priv->total_files > 0)
		fraction = (priv->completed_files + 0.5) / (priv->total_files + 1);

	return std::clamp (fraction, 0.0, 1.0);
}

static void
progress_timer_start (OmArchive *archive)
{
	if (archive->priv->progress_event != 0)
		return;

	archive->priv->progress_event = g_timeout_add (PROGRESS_DELAY_MS, +[] (gpointer user_data) -> gboolean {
		auto self = OM_ARCHIVE (user_data);
		om_archive_progress (self, om_archive_progress_get_fraction (self));
		return G_SOURCE_CONTINUE;
	}, archive);
}

static void
progress_timer_stop (OmArchive *archive)
{
	g_clear_handle_id (&archive->priv->progress_event, g_source_remove);
}

void
om_archive_progress_set_total_files (OmArchive *archive,
				     int        total)
{
	g_mutex_lock (&archive->priv->progress_mutex);
	archive->priv->total_files = total;
	archive->priv->completed_files = 0;
	g_mutex_unlock (&archive->priv->progress_mutex);
}

int
om_archive_progress_get_total_files (OmArchive *archive)
{
	g_mutex_lock (&archive->priv->progress_mutex);
	const int result = archive->priv->total_files;
	g_mutex_unlock (&archive->priv->progress_mutex);
	return result;
}

int
om_archive_progress_get_completed_files (OmArchive *archive)
{
	g_mutex_lock (&archive->priv->progress_mutex);
	const int result = archive->priv->completed_files;
	g_mutex_unlock (&archive->priv->progress_mutex);
	return result;
}

double
om_archive_progress_inc_completed_files (OmArchive *archive,
					 int        new_completed)
{
	g_mutex_lock (&archive->priv->progress_mutex);
	archive->priv->completed_files += new_completed;
	const double fraction = progress_get_fraction_locked (archive->priv);
	g_mutex_unlock (&archive->priv->progress_mutex);
	return fraction;
}

void
om_archive_progress_set_total_bytes (OmArchive *archive,
				     gsize      total)
{
	g_mutex_lock (&archive->priv->progress_mutex);
	archive->priv->total_bytes = total;
	archive->priv->completed_bytes = 0;
	g_mutex_unlock (&archive->priv->progress_mutex);
}

double
om_archive_progress_set_completed_bytes (OmArchive *archive,
					 gsize      completed_bytes)
{
	g_mutex_lock (&archive->priv->progress_mutex);
	archive->priv->completed_bytes = completed_bytes;
	const double fraction = progress_get_fraction_locked (archive->priv);
	g_mutex_unlock (&archive->priv->progress_mutex);
	return fraction;
}

double
om_archive_progress_inc_completed_bytes (OmArchive *archive,
					 gsize      new_completed)
{
	g_mutex_lock (&archive->priv->progress_mutex);
	archive->priv->completed_bytes += new_completed;
	const double fraction = progress_get_fraction_locked (archive->priv);
	g_mutex_unlock (&archive->priv->progress_mutex);
	return fraction;
}

double
om_archive_progress_get_fraction (OmArchive *archive)
{
	g_mutex_lock (&archive->priv->progress_mutex);
	const double fraction = progress_get_fraction_locked (archive->priv);
	g_mutex_unlock (&archive->priv->progress_mutex);
	return fraction;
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
		self->mime_type = nullptr;
		break;
	case PROP_MIME_TYPE:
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

	progress_timer_stop (self);
	_g_object_unref (self->priv->file);
	_g_object_unref (self->priv->extraction_destination);
	dropped_items_data_free (self->priv->dropped_items_data);
	g_mutex_clear (&self->priv->progress_mutex);
	g_hash_table_unref (self->files_hash);
	g_ptr_array_unref (self->files);
	g_free (self->password);

	G_OBJECT_CLASS (om_archive_parent_class)->finalize (object);
}

static const char **
om_archive_base_get_mime_types (OmArchive *)
{
	static const char *none[] = { nullptr };
	return none;
}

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
	archive->mime_type = _g_str_get_static (mime_type);
	om_archive_update_capabilities (archive);
}

static const char *
om_archive_base_get_packages (OmArchive  *,
			      const char *)
{
	return nullptr;
}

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

	self->files = g_ptr_array_new_full (FILES_ARRAY_INITIAL_SIZE, (GDestroyNotify) file_data_free);
	self->files_hash = g_hash_table_new (g_str_hash, g_str_equal);
	self->compression = OM_COMPRESSION_NORMAL;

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
	archive->priv->capabilities = (OmArchiveCaps) om_archive_get_capabilities (archive, archive->mime_type, TRUE);
	archive->read_only = (archive->priv->capabilities & OM_ARCHIVE_CAN_WRITE) == 0;
}

gboolean
om_archive_is_capable_of (OmArchive     *archive,
			  OmArchiveCaps  requested_capabilities)
{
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

void
om_archive_set_multi_volume (OmArchive *archive,
			     GFile     *file)
{
	archive->multi_volume = TRUE;
	g_set_object (&archive->priv->file, file);
}

void
om_archive_change_name (OmArchive  *archive,
			const char *filename)
{
	g_autofree char *name = g_path_get_basename (filename);
	g_autoptr (GFile) parent = g_file_get_parent (archive->priv->file);
	g_autoptr (GFile) file = g_file_get_child (parent, name);
	g_set_object (&archive->priv->file, file);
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
	g_set_object (&archive->priv->extraction_destination, folder);
}

/* Operations */

gboolean
om_archive_operation_finish (OmArchive     *archive,
			     GAsyncResult  *result,
			     GError       **error)
{
	g_return_val_if_fail (g_task_is_valid (result, archive), FALSE);

	progress_timer_stop (archive);

	GTask *task = G_TASK (result);
	g_autoptr (GError) local_error = nullptr;
	const gboolean success = g_task_propagate_boolean (task, &local_error);

	if (success && g_task_get_source_tag (task) == (gpointer) om_archive_list) {
		g_ptr_array_sort (archive->files, file_data_compare_by_path);
		g_hash_table_remove_all (archive->files_hash);
		for (guint i = 0; i < archive->files->len; i++) {
			auto fdata = static_cast<FileData *> (g_ptr_array_index (archive->files, i));
			g_hash_table_insert (archive->files_hash, fdata->original_path, fdata);
		}
	}

	archive->files_to_add_size = 0;

	if (local_error != nullptr) {
		if (g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
			g_clear_error (&local_error);
			local_error = g_error_new_literal (OM_ERROR, OM_ERROR_STOPPED, "");
		}
		g_propagate_error (error, g_steal_pointer (&local_error));
	}

	return success;
}

/* Completes an operation whose slot this backend leaves empty. */
static void
complete_unsupported (OmArchive           *archive,
		      gpointer             source_tag,
		      GAsyncReadyCallback  callback,
		      gpointer             user_data)
{
	g_autoptr (GTask) task = g_task_new (archive, nullptr, callback, user_data);
	g_task_set_source_tag (task, source_tag);
	g_task_return_new_error (task, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
				 "%s", _("Operation not supported."));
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

	progress_timer_start (archive);

	g_hash_table_remove_all (archive->files_hash);
	g_ptr_array_unref (archive->files);
	archive->files = g_ptr_array_new_full (FILES_ARRAY_INITIAL_SIZE, (GDestroyNotify) file_data_free);
	archive->n_regular_files = 0;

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
	g_return_if_fail (! archive->read_only);

	auto slot = OM_ARCHIVE_GET_CLASS (archive)->remove_files;
	if (slot == nullptr) {
		complete_unsupported (archive, (gpointer) om_archive_remove, callback, user_data);
		return;
	}

	progress_timer_start (archive);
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

	om_archive_set_last_extraction_destination (archive, destination);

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

	progress_timer_start (archive);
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

	auto slot = OM_ARCHIVE_GET_CLASS (archive)->test_integrity;
	if (slot == nullptr) {
		complete_unsupported (archive, (gpointer) om_archive_test, callback, user_data);
		return;
	}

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

	progress_timer_start (archive);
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

	om_archive_action_started (archive, OM_ACTION_ADDING_FILES);
	progress_timer_start (archive);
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

	progress_timer_start (archive);
	slot (archive, file_list, dir_list, password, encrypt_header, compression, volume_size,
	      cancellable, callback, user_data);
}

/* For backends */

void
om_archive_add_file (OmArchive *archive,
		     FileData  *file_data)
{
	file_data_update_content_type (file_data);
	g_ptr_array_add (archive->files, file_data);
	if (!file_data->dir)
		archive->n_regular_files++;
}

void
om_archive_action_started (OmArchive *archive,
			   OmAction   action)
{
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

/* Dropped items */

struct DroppedItemsData {
};

static void
dropped_items_data_free (DroppedItemsData *data)
{
	g_free (data);
}
