#include "om-archive-libarchive-input.h"

#include <cstring>
#include <glib/gi18n.h>
#include "om-error.h"
#include "om-archive-libarchive-stream.h"

GError *
_g_error_new_from_archive_error (const char *text)
{
	g_autofree char *utf8 = (text != nullptr) ? g_locale_to_utf8 (text, -1, nullptr, nullptr, nullptr) : nullptr;
	return g_error_new_literal (OM_ERROR, OM_ERROR_COMMAND_ERROR, (utf8 != nullptr) ? utf8 : _("Fatal error"));
}

/* Reads after a skip start small and grow back to the full buffer. */
constexpr gsize SKIPPED_READ_SIZE = 16 * 1024;

ArchiveInput::ArchiveInput (GFile        *file,
			    GCancellable *cancellable)
	: file_ (file),
	  cancellable_ (cancellable)
{
}

ArchiveInput::~ArchiveInput ()
{
	reader_.reset ();
	g_clear_error (&error_);
}

bool
ArchiveInput::open ()
{
	/* The callbacks are chosen before opening, so look at the file first. */
	g_autoptr (GError) error = nullptr;
	g_autoptr (GFileInputStream) stream = g_file_read (file_, cancellable_, &error);
	if (stream == nullptr) {
		g_clear_error (&error_);
		error_ = g_steal_pointer (&error);
		return false;
	}
	g_autoptr (GFileInfo) info = g_file_input_stream_query_info (stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, cancellable_, nullptr);
	if (info != nullptr && g_file_info_has_attribute (info, G_FILE_ATTRIBUTE_STANDARD_SIZE))
		size_ = g_file_info_get_size (info);
	const bool can_seek = g_seekable_can_seek (G_SEEKABLE (stream)) && size_ >= 0;
	stream_.reset (G_INPUT_STREAM (g_steal_pointer (&stream)));
	if (buffer_ == nullptr)
		buffer_ = std::make_unique_for_overwrite<guint8[]> (ARCHIVE_IO_BUFFER_SIZE);

	/* A compressed file is decompressed by a stream of its own, which
	 * checks it to the end; the format reader reads what it gives. */
	std::string failure;
	recording_ = true;
	compressed_ = CompressedStream::open ([this] (const void **buffer) { return read_file (buffer); },
					      [this] { rewind (); },
					      failure);
	recording_ = false;
	if (!replaying_)
		replay_.clear ();
	if (compressed_ == nullptr && (error_ != nullptr || !failure.empty ())) {
		if (error_ == nullptr)
			error_ = damaged_error (failure.c_str ());
		return false;
	}

	reader_.reset (archive_read_new ());
	archive_read_support_format_all (reader_.get ());
	archive_read_set_callback_data (reader_.get (), this);
	archive_read_set_open_callback (reader_.get (), open_cb);
	archive_read_set_close_callback (reader_.get (), close_cb);
	if (compressed_ != nullptr)
		archive_read_set_read_callback (reader_.get (), decompressed_read_cb);
	else {
		archive_read_support_filter_all (reader_.get ());
		archive_read_set_read_callback (reader_.get (), read_cb);
		if (can_seek) {
			archive_read_set_skip_callback (reader_.get (), skip_cb);
			archive_read_set_seek_callback (reader_.get (), seek_cb);
			zip_names_.read (file_, size_, cancellable_);
		}
	}
	if (!password_.empty ())
		archive_read_add_passphrase (reader_.get (), password_.c_str ());

	return archive_read_open1 (reader_.get ()) == ARCHIVE_OK;
}

void
ArchiveInput::header_read (struct archive_entry *entry)
{
	entry_number_++;
	entry_without_data_ = (archive_format (reader_.get ()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP
			      && zip_names_.restore (entry);
}

const char *
ArchiveInput::entry_fault (struct archive_entry *entry) const
{
	if (archive_entry_pathname (entry) == nullptr)
		return _("its name cannot be read");
	return entry_without_data_ ? data_fault () : nullptr;
}

const char *
ArchiveInput::data_fault ()
{
	return _("its name ends in a backslash, which this reader takes for a folder: its data cannot be read");
}

int
ArchiveInput::read_data_block (const void **buffer,
			       size_t      *size,
			       la_int64_t  *offset)
{
	const int result = archive_read_data_block (reader_.get (), buffer, size, offset);
	if (result != ARCHIVE_EOF)
		return result;
	const char *fault = cpio_sums_.fault ((guint64) archive_read_header_position (reader_.get ()));
	if (fault == nullptr)
		return result;
	if (error_ == nullptr)
		error_ = g_error_new_literal (OM_ERROR, OM_ERROR_COMMAND_ERROR, fault);
	return ARCHIVE_WARN;
}

bool
ArchiveInput::read_to_end ()
{
	if (compressed_ == nullptr || compressed_->read_to_end ())
		return true;
	if (error_ == nullptr)
		error_ = damaged_error (compressed_->failure ().c_str ());
	return false;
}

std::string
ArchiveInput::display_name () const
{
	g_autofree char *name = g_file_get_parse_name (file_);
	g_autofree char *basename = g_path_get_basename (name);
	return basename;
}

GError *
ArchiveInput::damaged_error (const char *failure) const
{
	g_autoptr (GError) reason = _g_error_new_from_archive_error (failure);
	return g_error_new (OM_ERROR, OM_ERROR_COMMAND_ERROR, _("“%s” is damaged: %s"), display_name ().c_str (), reason->message);
}

/* The bytes read while looking at the compression are read again from memory,
 * so that pipes work as well as files. */
void
ArchiveInput::rewind ()
{
	replaying_ = true;
	replay_at_ = 0;
	position_ = 0;
	read_size_ = ARCHIVE_IO_BUFFER_SIZE;
}

/* Before the stream moves: it stands where the replay ends, and the reader
 * means where the replay is. */
bool
ArchiveInput::drop_replay ()
{
	const bool pending = replay_at_ < replay_.size ();
	replay_.clear ();
	replay_at_ = 0;
	replaying_ = false;
	return !pending || g_seekable_seek (G_SEEKABLE (stream_.get ()), position_, G_SEEK_SET, cancellable_, &error_);
}

/* What the library says of an encrypted entry it cannot decrypt. */
constexpr const char *password_messages[] = {
	"Passphrase required",
	"Incorrect passphrase",
};

GError *
ArchiveInput::take_error ()
{
	/* Garbage from a damaged compression is what a format error then means. */
	if (error_ == nullptr && compressed_ != nullptr)
		read_to_end ();
	if (error_ != nullptr)
		return g_steal_pointer (&error_);
	const char *text = archive_error_string (reader_.get ());
	for (const char *message : password_messages)
		if (text != nullptr && g_str_has_prefix (text, message))
			return g_error_new_literal (OM_ERROR, OM_ERROR_ASK_PASSWORD, _("The password is missing or wrong."));
	return _g_error_new_from_archive_error (text);
}

/* Old zip encryption checks one byte of the key, so a wrong password gets
 * past that check one time in 256 and the data then fails its own check;
 * for an encrypted entry read with a password that is taken as the wrong
 * password.  Truncated data is damage whatever the password. */
GError *
ArchiveInput::take_entry_error (struct archive_entry *entry)
{
	GError *error = take_error ();
	const bool data_failed = !password_.empty ()
		&& archive_entry_is_encrypted (entry)
		&& g_error_matches (error, OM_ERROR, OM_ERROR_COMMAND_ERROR)
		&& strstr (error->message, "runcated") == nullptr;
	if (!data_failed)
		return error;
	g_error_free (error);
	return g_error_new_literal (OM_ERROR, OM_ERROR_ASK_PASSWORD, _("The password is missing or wrong."));
}

int
ArchiveInput::open_cb (struct archive *,
		       void           *data)
{
	auto self = static_cast<ArchiveInput *> (data);
	return (self->stream_ != nullptr) ? ARCHIVE_OK : ARCHIVE_FATAL;
}

la_ssize_t
ArchiveInput::read_cb (struct archive  *,
		       void            *data,
		       const void     **buffer)
{
	auto self = static_cast<ArchiveInput *> (data);
	const la_ssize_t n = self->read_file (buffer);
	if (n > 0)
		self->cpio_sums_.feed (*buffer, n);
	return n;
}

/* The next piece of the file; the bytes the look at the compression read
 * come again first. */
la_ssize_t
ArchiveInput::read_file (const void **buffer)
{
	if (error_ != nullptr)
		return -1;

	if (replaying_) {
		if (replay_at_ < replay_.size ()) {
			*buffer = replay_.data () + replay_at_;
			const gsize n = replay_.size () - replay_at_;
			replay_at_ = replay_.size ();
			advance (n);
			return n;
		}
		drop_replay ();
	}

	*buffer = buffer_.get ();
	const gssize n = g_input_stream_read (stream_.get (), buffer_.get (), read_size_,
					      cancellable_, &error_);
	if (n < 0)
		return -1;
	if (recording_)
		replay_.append ((const char *) buffer_.get (), n);
	read_size_ = MIN (read_size_ * 2, ARCHIVE_IO_BUFFER_SIZE);
	advance (n);
	return n;
}

void
ArchiveInput::advance (gsize n)
{
	position_ += n;
	if (progress_archive_ != nullptr)
		om_archive_progress_set_completed_bytes (progress_archive_, position_);
}

la_ssize_t
ArchiveInput::decompressed_read_cb (struct archive  *,
				    void            *data,
				    const void     **buffer)
{
	auto self = static_cast<ArchiveInput *> (data);
	const la_ssize_t n = self->compressed_->read (buffer);
	if (n < 0 && self->error_ == nullptr)
		self->error_ = self->damaged_error (self->compressed_->failure ().c_str ());
	if (n > 0)
		self->cpio_sums_.feed (*buffer, n);
	return n;
}

la_int64_t
ArchiveInput::skip_cb (struct archive *,
		       void           *data,
		       la_int64_t      request)
{
	auto self = static_cast<ArchiveInput *> (data);
	if (self->error_ != nullptr || !self->drop_replay ())
		return 0;

	/* Never past the end: a truncated archive must fail when read, not
	 * look like one that ends right there. */
	const la_int64_t step = MIN (request, MAX (self->size_ - self->position_, 0));
	if (step == 0)
		return 0;
	if (!g_seekable_seek (G_SEEKABLE (self->stream_.get ()), step, G_SEEK_CUR, self->cancellable_, &self->error_))
		return 0;
	self->position_ += step;
	self->cpio_sums_.skip (step);
	/* After a skip the next header may be all that is needed. */
	self->read_size_ = SKIPPED_READ_SIZE;
	return step;
}

la_int64_t
ArchiveInput::seek_cb (struct archive *,
		       void           *data,
		       la_int64_t      offset,
		       int             whence)
{
	auto self = static_cast<ArchiveInput *> (data);
	if (self->error_ != nullptr || !self->drop_replay ())
		return ARCHIVE_FATAL;

	const GSeekType type = (whence == SEEK_SET) ? G_SEEK_SET : (whence == SEEK_END) ? G_SEEK_END : G_SEEK_CUR;
	auto seekable = G_SEEKABLE (self->stream_.get ());
	if (!g_seekable_seek (seekable, offset, type, self->cancellable_, &self->error_))
		return ARCHIVE_FATAL;
	self->position_ = g_seekable_tell (seekable);
	self->cpio_sums_.lose_track ();
	return self->position_;
}

int
ArchiveInput::close_cb (struct archive *,
			void           *data)
{
	auto self = static_cast<ArchiveInput *> (data);
	self->stream_.reset ();
	return ARCHIVE_OK;
}
