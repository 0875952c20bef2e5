#include "om-archive-libarchive-stream.h"

#include <archive_entry.h>
#include <glib.h>
#include <zlib.h>
#include <vector>
#include "om-archive-libarchive-input.h"

namespace {

/* gzip, inflated here so that every member's CRC and length are checked;
 * the members of a concatenated file follow each other. */
class GzipStream : public CompressedStream {
public:
	explicit GzipStream (const Source &source)
		: source_ (source),
		  output_ (std::make_unique_for_overwrite<Bytef[]> (ARCHIVE_IO_BUFFER_SIZE))
	{
		inflateInit2 (&zstream_, 16 + MAX_WBITS);
	}
	~GzipStream () override { inflateEnd (&zstream_); }

	la_ssize_t read (const void **buffer) override
	{
		*buffer = output_.get ();
		for (;;) {
			if (zstream_.avail_in == 0 && !input_ended_) {
				const void *input;
				const la_ssize_t n = source_ (&input);
				if (n < 0)
					return -1;
				input_ended_ = (n == 0);
				zstream_.next_in = static_cast<Bytef *> (const_cast<void *> (input));
				zstream_.avail_in = (uInt) n;
			}
			if (member_ended_) {
				/* What follows the last member and does not start as a
				 * member is left alone, as gzip does with trailing zeros
				 * or garbage. */
				if (magic_is_split () && !join_next_piece ())
					return -1;
				if (!next_member_follows ())
					return 0;
				inflateReset (&zstream_);
				member_ended_ = false;
			}
			zstream_.next_out = output_.get ();
			zstream_.avail_out = ARCHIVE_IO_BUFFER_SIZE;
			const int result = inflate (&zstream_, Z_NO_FLUSH);
			const la_ssize_t produced = ARCHIVE_IO_BUFFER_SIZE - zstream_.avail_out;
			if (result == Z_STREAM_END)
				member_ended_ = true;
			else if (result == Z_BUF_ERROR && input_ended_ && zstream_.avail_in == 0) {
				failure_ = "Truncated input file";
				return -1;
			}
			else if (result != Z_OK && result != Z_BUF_ERROR) {
				failure_ = (zstream_.msg != nullptr) ? zstream_.msg : "invalid compressed data";
				return -1;
			}
			if (produced > 0)
				return produced;
		}
	}

private:
	static constexpr Bytef gzip_magic[] = { 0x1f, 0x8b };

	bool next_member_follows () const
	{
		return zstream_.avail_in >= 2
			&& zstream_.next_in[0] == gzip_magic[0]
			&& zstream_.next_in[1] == gzip_magic[1];
	}

	/* The piece read ends with the first byte of a member's magic. */
	bool magic_is_split () const
	{
		return zstream_.avail_in == 1 && zstream_.next_in[0] == gzip_magic[0] && !input_ended_;
	}

	/* Puts the last byte of this piece and the next piece together, so
	 * that the magic can be read whole. */
	bool join_next_piece ()
	{
		const void *input;
		const la_ssize_t n = source_ (&input);
		if (n < 0)
			return false;
		input_ended_ = (n == 0);
		const Bytef *piece = static_cast<const Bytef *> (input);
		joined_.assign (zstream_.next_in, zstream_.next_in + 1);
		joined_.insert (joined_.end (), piece, piece + n);
		zstream_.next_in = joined_.data ();
		zstream_.avail_in = (uInt) joined_.size ();
		return true;
	}

	Source                    source_;
	z_stream                  zstream_ = {};
	std::unique_ptr<Bytef[]>  output_;
	std::vector<Bytef>        joined_;
	bool                      input_ended_ = false;
	bool                      member_ended_ = false;
};

/* Every other compression through the library's filters, read raw; their
 * own checks (bzip2, xz, lzip, lz4, zstd, the lzop program) speak once
 * the data are read to the end. */
class FilterStream : public CompressedStream {
public:
	explicit FilterStream (const Source &source)
		: source_ (source),
		  reader_ (archive_read_new ())
	{
		archive_read_support_filter_all (reader_.get ());
		archive_read_support_format_raw (reader_.get ());
		archive_read_set_callback_data (reader_.get (), this);
		archive_read_set_read_callback (reader_.get (), read_cb);
	}

	bool open ()
	{
		struct archive_entry *entry;
		return (archive_read_open1 (reader_.get ()) == ARCHIVE_OK
			&& archive_read_next_header (reader_.get (), &entry) == ARCHIVE_OK)
			|| fail ();
	}

	/* The compression the file itself was written with, if any. */
	int outer_filter () const
	{
		const int n_filters = archive_filter_count (reader_.get ());
		return (n_filters > 1) ? archive_filter_code (reader_.get (), n_filters - 2) : ARCHIVE_FILTER_NONE;
	}

	la_ssize_t read (const void **buffer) override
	{
		size_t size;
		la_int64_t offset;
		const int result = archive_read_data_block (reader_.get (), buffer, &size, &offset);
		if (result == ARCHIVE_EOF)
			return 0;
		return (result == ARCHIVE_OK) ? (la_ssize_t) size : (fail (), -1);
	}

private:
	bool fail ()
	{
		const char *text = archive_error_string (reader_.get ());
		failure_ = (text != nullptr) ? text : "invalid compressed data";
		return false;
	}

	static la_ssize_t read_cb (struct archive *, void *data, const void **buffer)
	{
		return static_cast<FilterStream *> (data)->source_ (buffer);
	}

	Source        source_;
	ArchiveReader reader_;
};

} // namespace

std::unique_ptr<CompressedStream>
CompressedStream::open (const Source                 &source,
			const std::function<void ()> &rewind,
			std::string                  &failure)
{
	/* The library tells what compressed the file, however many layers. */
	auto filtered = std::make_unique<FilterStream> (source);
	const bool opened = filtered->open ();
	const int outer_filter = filtered->outer_filter ();
	/* What is no compression the format reader judges. */
	if (!opened && outer_filter != ARCHIVE_FILTER_NONE) {
		failure = filtered->failure ();
		return nullptr;
	}
	if (outer_filter != ARCHIVE_FILTER_NONE && outer_filter != ARCHIVE_FILTER_GZIP)
		return filtered;

	filtered.reset ();
	rewind ();
	if (outer_filter == ARCHIVE_FILTER_NONE)
		return nullptr;
	return std::make_unique<GzipStream> (source);
}

bool
CompressedStream::read_to_end ()
{
	const void *buffer;
	la_ssize_t n;
	while ((n = read (&buffer)) > 0)
		;
	return n == 0;
}
