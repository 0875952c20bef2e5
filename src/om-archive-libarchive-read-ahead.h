/* The files to add, read on a thread of their own ahead of the writer that
 * compresses them: the information of each and the data of the regular
 * ones, in the order given, within a bounded amount of memory.  The errors
 * are those of the calls the writer would make itself, each given to the
 * writer where it would have met it. */
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>
#include "om-archive-libarchive-input.h"

class FileReadAhead {
public:
	/* attributes and flags: what is read of each file, and whether through links. */
	FileReadAhead (const std::vector<GFile *> &files,
		       const char                 *attributes,
		       GFileQueryInfoFlags         flags,
		       GCancellable               *cancellable);
	~FileReadAhead ();
	FileReadAhead (const FileReadAhead &) = delete;
	FileReadAhead &operator= (const FileReadAhead &) = delete;

	/* Moves to the next file, leaving whatever of the current one's data
	 * was not read: its information (a new reference), or nullptr and error. */
	GFileInfo *             next_file (GError **error);
	/* The next piece of the current file's data, valid until the next call;
	 * empty at its end, or with error set when it cannot be read. */
	std::span<const guint8> read (GError **error);

private:
	struct ErrorFree {
		void operator() (GError *error) const { g_error_free (error); }
	};
	using Bytes = std::unique_ptr<guint8[]>;

	/* What the reader met, in order: a file (its information, or the error
	 * that stopped its reading), pieces of its data, the end of its data
	 * (with the error that ended it, if any). */
	struct Record {
		enum Kind { FILE, DATA, END } kind;
		GRef<GFileInfo>                   info;
		Bytes                             bytes;
		gsize                             size = 0;
		gsize                             capacity = 0;  /* of bytes */
		std::unique_ptr<GError, ErrorFree> error;
	};
	/* Records move between the threads in batches: one lock for many files. */
	using Batch = std::vector<Record>;

	/* The thread's. */
	void  read_files ();
	void  read_data (gsize index, GFile *file, goffset size);
	void  add (Record record);
	void  hand_over (bool done = false);

	/* The writer's: false when the records are at an end. */
	bool  next_record ();

	std::vector<GRef<GFile>> files_;
	const char              *attributes_;
	GFileQueryInfoFlags      flags_;
	GCancellable            *cancellable_;

	std::mutex               mutex_;
	std::condition_variable  reader_wakeup_;
	std::condition_variable  writer_wakeup_;
	std::deque<Batch>        ready_;    /* for the writer */
	std::deque<Batch>        spent_;    /* back to the reader, whose buffers it uses again */
	bool                     reader_done_ = false;
	std::atomic<bool>        stopping_ = false;
	std::atomic<gsize>       writer_file_ = 0;  /* the index of the writer's current file, plus one */

	/* The reader's. */
	Batch                    filling_;
	gsize                    filling_bytes_ = 0;
	std::vector<Bytes>       spare_;

	/* The writer's. */
	Batch                    batch_;
	gsize                    position_ = 0;  /* in batch_, of the record the writer is at */
	bool                     at_file_ = false;  /* the writer has a current file */

	std::thread              thread_;  /* last: started once the rest is there */
};
