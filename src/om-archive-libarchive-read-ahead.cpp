#include "om-archive-libarchive-read-ahead.h"

#include <utility>

namespace {

/* A batch holds at most 4 MB of data (16 MB in all, with those waiting and
 * the writer's): enough for the writer to go on while the reader opens the
 * next files, little beside the compressor's own buffers. */
constexpr gsize MAX_BATCH_BYTES = 4 * 1024 * 1024;
constexpr gsize MAX_BATCH_RECORDS = 256;
constexpr gsize MAX_BATCHES_READY = 2;

} // namespace

FileReadAhead::FileReadAhead (const std::vector<GFile *> &files,
			      const char                 *attributes,
			      GFileQueryInfoFlags         flags,
			      GCancellable               *cancellable)
	: attributes_ (attributes),
	  flags_ (flags),
	  cancellable_ (cancellable)
{
	files_.reserve (files.size ());
	for (GFile *file : files)
		files_.emplace_back (G_FILE (g_object_ref (file)));
	thread_ = std::thread (&FileReadAhead::read_files, this);
}

FileReadAhead::~FileReadAhead ()
{
	stopping_ = true;
	{
		/* A reader about to wait sees it. */
		std::lock_guard lock (mutex_);
	}
	reader_wakeup_.notify_one ();
	thread_.join ();
}

/* The writer's side */

bool
FileReadAhead::next_record ()
{
	if (position_ < batch_.size ())
		return true;
	{
		std::unique_lock lock (mutex_);
		if (!batch_.empty ())
			spent_.push_back (std::move (batch_));
		batch_.clear ();
		position_ = 0;
		writer_wakeup_.wait (lock, [this] { return !ready_.empty () || reader_done_; });
		if (ready_.empty ())
			return false;
		batch_ = std::move (ready_.front ());
		ready_.pop_front ();
	}
	reader_wakeup_.notify_one ();
	return true;
}

GFileInfo *
FileReadAhead::next_file (GError **error)
{
	writer_file_++;
	while (next_record ()) {
		Record &record = batch_[position_++];
		if (record.kind != Record::FILE)
			continue;
		if (record.info == nullptr) {
			g_propagate_error (error, record.error.release ());
			return nullptr;
		}
		return G_FILE_INFO (g_object_ref (record.info.get ()));
	}
	/* More files asked for than given: never a file taken for another. */
	g_critical ("%s: no file left to read", G_STRFUNC);
	g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, "No file left to read");
	return nullptr;
}

std::span<const guint8>
FileReadAhead::read (GError **error)
{
	/* At the next file, the current one has no data left. */
	if (!next_record () || batch_[position_].kind == Record::FILE)
		return {};
	Record &record = batch_[position_++];
	if (record.kind == Record::DATA)
		return { record.bytes.get (), record.size };
	if (record.error != nullptr)
		g_propagate_error (error, record.error.release ());
	return {};
}

/* The reader's side */

void
FileReadAhead::hand_over (bool done)
{
	std::deque<Batch> spent;
	{
		std::unique_lock lock (mutex_);
		reader_wakeup_.wait (lock, [this] { return stopping_ || ready_.size () < MAX_BATCHES_READY; });
		if (!stopping_ && !filling_.empty ())
			ready_.push_back (std::move (filling_));
		reader_done_ = done;
		spent.swap (spent_);
	}
	writer_wakeup_.notify_one ();

	filling_.clear ();
	filling_bytes_ = 0;
	for (auto &batch : spent)
		for (auto &record : batch)
			if (record.capacity == ARCHIVE_IO_BUFFER_SIZE)
				spare_.push_back (std::move (record.bytes));
}

void
FileReadAhead::add (Record record)
{
	filling_bytes_ += record.capacity;
	filling_.push_back (std::move (record));
	if ((filling_.size () >= MAX_BATCH_RECORDS) || (filling_bytes_ >= MAX_BATCH_BYTES))
		hand_over ();
}

void
FileReadAhead::read_files ()
{
	for (gsize index = 0; (index < files_.size ()) && !stopping_; index++) {
		GFile *file = files_[index].get ();
		GError *error = nullptr;
		GRef<GFileInfo> info (g_file_query_info (file, attributes_, flags_, cancellable_, &error));
		const bool regular = (info != nullptr) && (g_file_info_get_file_type (info.get ()) == G_FILE_TYPE_REGULAR);
		const goffset size = regular ? g_file_info_get_size (info.get ()) : 0;
		add ({ Record::FILE, std::move (info), {}, 0, 0, decltype (Record::error) (error) });
		if (regular)
			read_data (index, file, size);
	}
	hand_over (true);
}

/* Reads the file in pieces of the size still expected and one byte more
 * (for its end), up to ARCHIVE_IO_BUFFER_SIZE: a small file takes little
 * room.  A file the writer has gone past is left. */
void
FileReadAhead::read_data (gsize    index,
			  GFile   *file,
			  goffset  size)
{
	GError *error = nullptr;
	g_autoptr (GFileInputStream) stream = g_file_read (file, cancellable_, &error);
	for (goffset remaining = size; (stream != nullptr) && !stopping_ && (index + 1 >= writer_file_);) {
		const gsize capacity = (gsize) CLAMP (remaining + 1, 1, (goffset) ARCHIVE_IO_BUFFER_SIZE);
		Bytes bytes;
		if ((capacity == ARCHIVE_IO_BUFFER_SIZE) && !spare_.empty ()) {
			bytes = std::move (spare_.back ());
			spare_.pop_back ();
		}
		else
			bytes = std::make_unique_for_overwrite<guint8[]> (capacity);

		gsize length = 0;
		bool at_end = false;
		while (!at_end && (length < capacity)) {
			const gssize n = g_input_stream_read (G_INPUT_STREAM (stream), bytes.get () + length, capacity - length, cancellable_, &error);
			if (n > 0)
				length += n;
			else
				at_end = true;
		}
		if (length > 0)
			add ({ Record::DATA, {}, std::move (bytes), length, capacity, {} });
		if (at_end)
			break;
		remaining = MAX (remaining - (goffset) length, 0);
	}
	add ({ Record::END, {}, {}, 0, 0, decltype (Record::error) (error) });
}
