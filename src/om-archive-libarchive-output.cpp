/*
 * Writes an archive to a temporary file and moves it over the target only when everything
 * succeeded. open resolves the target and starts the libarchive writer, whose callbacks create,
 * fill and close the GIO stream; commit closes the writer and does the move. Without a successful
 * commit, the destructor deletes the temporary file through discard. error_ carries a stream
 * failure from the callbacks to take_error.
 */
#include "om-archive-libarchive-output.h"

#include <cerrno>
#include "file-utils.h"
#include "glib-utils.h"

ArchiveOutput::ArchiveOutput (GFile        *target,
			      GCancellable *cancellable)
	: target_ (G_FILE (g_object_ref (target))),
	  cancellable_ (cancellable),
	  writer_ (archive_write_new ())
{
}

ArchiveOutput::~ArchiveOutput ()
{
	// Comes before error_ is cleared, because closing the writer here can run close_cb and set it.
	discard ();
	g_clear_error (&error_);
}

bool
ArchiveOutput::open (GError **error)
{
	/* Through a symbolic link the file it names is rewritten; the link stays. */
	target_.reset (_g_file_resolve_links (target_.get ()));
	g_autoptr (GFileInfo) info = g_file_query_info (target_.get (), G_FILE_ATTRIBUTE_UNIX_MODE,
							G_FILE_QUERY_INFO_NONE, cancellable_, nullptr);
	if (info != nullptr) {
		target_exists_ = true;
		target_mode_ = g_file_info_get_attribute_uint32 (info, G_FILE_ATTRIBUTE_UNIX_MODE);
	}

	if (archive_write_open (writer_.get (), this, open_cb, write_cb, close_cb) < ARCHIVE_WARN) {
		take_error (error);
		return false;
	}
	return true;
}

bool
ArchiveOutput::commit (GError **error)
{
	// Closing flushes what the library still holds through write_cb and close_cb, so a full disk
	// may show only here, before the target is touched.
	if (archive_write_close (writer_.get ()) < ARCHIVE_WARN || error_ != nullptr) {
		take_error (error);
		return false;
	}

	/* The new file was made private; give it the archive's rights back. */
	if (target_exists_ && (target_mode_ & 07777) != 0)
		g_file_set_attribute_uint32 (tmp_file_.get (), G_FILE_ATTRIBUTE_UNIX_MODE, target_mode_,
					     G_FILE_QUERY_INFO_NONE, cancellable_, nullptr);

	if (!g_file_move (tmp_file_.get (), target_.get (), G_FILE_COPY_OVERWRITE, cancellable_, nullptr, nullptr, error))
		return false;
	// The temporary name no longer belongs to this object, so discard must not delete it.
	tmp_file_.reset ();
	return true;
}

void
ArchiveOutput::take_error (GError **error)
{
	// The stream's own error says more than the library's text. Its ownership passes to the caller
	// and error_ becomes null.
	if (error_ != nullptr)
		g_propagate_error (error, g_steal_pointer (&error_));
	else
		g_propagate_error (error, _g_error_new_from_archive_error (archive_error_string (writer_.get ())));
}

void
ArchiveOutput::discard ()
{
	/* Releasing an unclosed writer flushes it through close_cb first. */
	writer_.reset ();
	stream_.reset ();
	if (tmp_file_ != nullptr) {
		// No cancellable is passed, so the file is removed even after the operation was cancelled.
		g_file_delete (tmp_file_.get (), nullptr, nullptr);
		tmp_file_.reset ();
	}
}

int
ArchiveOutput::open_cb (struct archive *,
			void           *data)
{
	auto self = static_cast<ArchiveOutput *> (data);
	if (self->error_ != nullptr)
		return ARCHIVE_FATAL;

	g_autoptr (GFile) parent = g_file_get_parent (self->target_.get ());
	g_autofree char *basename = g_file_get_basename (self->target_.get ());
	self->tmp_file_.reset (_g_file_get_temp_work_file (parent, basename));

	/* Private until commit: a new archive gets the default rights then. */
	const GFileCreateFlags flags = self->target_exists_ ? G_FILE_CREATE_PRIVATE : G_FILE_CREATE_NONE;
	GFileOutputStream *stream = g_file_create (self->tmp_file_.get (), flags, self->cancellable_, &self->error_);
	if (stream == nullptr) {
		// g_file_create fails if the name already exists; forgetting it keeps discard from
		// deleting a file not made here.
		self->tmp_file_.reset ();
		return ARCHIVE_FATAL;
	}
	self->stream_.reset (G_OUTPUT_STREAM (stream));
	return ARCHIVE_OK;
}

la_ssize_t
ArchiveOutput::write_cb (struct archive *writer,
			 void           *data,
			 const void     *buffer,
			 size_t          length)
{
	auto self = static_cast<ArchiveOutput *> (data);
	if (self->error_ != nullptr || self->stream_ == nullptr)
		return -1;

	gsize written = 0;
	if (!g_output_stream_write_all (self->stream_.get (), buffer, length, &written, self->cancellable_, &self->error_)) {
		/* The library has no words of its own for it ("No space left on device"). */
		archive_set_error (writer, EIO, "%s", self->error_->message);
		return -1;
	}
	return (la_ssize_t) written;
}

int
ArchiveOutput::close_cb (struct archive *,
			 void           *data)
{
	auto self = static_cast<ArchiveOutput *> (data);
	if (self->stream_ == nullptr)
		return ARCHIVE_OK;

	// Kept apart from error_, which may already hold a write failure: the first error is the one
	// reported.
	GError *close_error = nullptr;
	if (!g_output_stream_close (self->stream_.get (), self->cancellable_, &close_error)) {
		if (self->error_ == nullptr)
			self->error_ = close_error;
		else
			g_error_free (close_error);
	}
	self->stream_.reset ();
	return (self->error_ != nullptr) ? ARCHIVE_FATAL : ARCHIVE_OK;
}
