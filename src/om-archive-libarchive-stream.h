/* The decompressed bytes of a compressed archive file, checked to the end.
 *
 * The library's own filters stop where the format reader stops (a tar ends
 * before its padding and the compressor's trailer), and its gzip filter
 * never compares a member's CRC and length.  The library engine reads a
 * compressed file through this stream instead, and asks it at the end
 * whether the whole stream was sound. */
#pragma once

#include <archive.h>
#include <functional>
#include <memory>
#include <string>

class CompressedStream {
public:
	/* Reads the next piece of the compressed file: its size, 0 at the end,
	 * -1 on an error of its own. */
	using Source = std::function<la_ssize_t (const void **buffer)>;

	virtual ~CompressedStream () = default;

	/* nullptr when the file is not compressed.  Unless a stream of the
	 * library's filters comes back, rewind must bring the source back to
	 * the start.  On a damaged start, nullptr with failure set. */
	static std::unique_ptr<CompressedStream> open (const Source                 &source,
						       const std::function<void ()> &rewind,
						       std::string                  &failure);

	/* The next decompressed piece (valid until the next call): its size,
	 * 0 at the end, -1 on damage (see failure ()). */
	virtual la_ssize_t read (const void **buffer) = 0;
	/* Reads what the format reader left and checks the stream to its end. */
	bool               read_to_end ();
	const std::string &failure () const { return failure_; }

protected:
	std::string failure_;
};
