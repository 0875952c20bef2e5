/* Reading archive files through GIO for libarchive, and the small owning
 * wrappers of libarchive objects shared by the library engine. */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gio/gio.h>
#include <memory>
#include <string>
#include "om-archive.h"
#include "om-archive-libarchive-cpio-sums.h"
#include "om-archive-libarchive-zip-names.h"

class CompressedStream;

struct ArchiveReadFree {
	void operator() (struct archive *a) const { archive_read_free (a); }
};
struct ArchiveWriteFree {
	void operator() (struct archive *a) const { archive_write_free (a); }
};
struct ArchiveEntryFree {
	void operator() (struct archive_entry *entry) const { archive_entry_free (entry); }
};
struct GObjectUnref {
	void operator() (gpointer object) const { g_object_unref (object); }
};

using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadFree>;
using ArchiveWriter = std::unique_ptr<struct archive, ArchiveWriteFree>;
using ArchiveEntry = std::unique_ptr<struct archive_entry, ArchiveEntryFree>;
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

/* Data blocks move in pieces of this size, from archives and from files on disk. */
inline constexpr gsize ARCHIVE_IO_BUFFER_SIZE = 256 * 1024;

/* An OM_ERROR_COMMAND_ERROR with the library's message (locale encoding). */
GError *      _g_error_new_from_archive_error (const char *text);

/* A reader with every filter and format over one archive file.  When the
 * stream can seek, libarchive skips and seeks over data it does not need
 * instead of reading it. */
class ArchiveInput {
public:
	ArchiveInput (GFile        *file,
		      GCancellable *cancellable);
	~ArchiveInput ();
	ArchiveInput (const ArchiveInput &) = delete;
	ArchiveInput &operator= (const ArchiveInput &) = delete;

	/* Listing: keep the archive's completed bytes at the stream position. */
	void             track_progress (OmArchive *archive) { progress_archive_ = archive; }
	/* For encrypted entries; set before open. */
	void             set_password (const std::string &password) { password_ = password; }
	/* FALSE when the file cannot be opened as an archive; see take_error. */
	bool             open ();
	struct archive * reader () const { return reader_.get (); }
	goffset          position () const { return position_; }
	/* Of the archive file once open; -1 when unknown. */
	goffset          size () const { return size_; }
	/* The archive file's name, for messages. */
	std::string      display_name () const;
	/* Called with each header read: counts the entries and gives those of a
	 * zip archive their names as stored (see ZipStoredNames). */
	void             header_read (struct archive_entry *entry);
	/* The position of the last entry read, from 1. */
	int              entry_number () const { return entry_number_; }
	/* Why the last entry cannot be read as it is in the archive, for a
	 * message; nullptr: it can. */
	const char *     entry_fault (struct archive_entry *entry) const;
	/* The fault of a zip file whose data the library cannot read. */
	static const char *data_fault ();
	/* Names of the files of this zip archive whose data the library cannot read. */
	const std::vector<std::string> &files_without_data () const { return zip_names_.files_without_data (); }
	/* Why reading stopped: the stream's error if it had one, else the library's;
	 * a missing or wrong password is OM_ERROR_ASK_PASSWORD. */
	GError *         take_error ();
	/* The same after reading the data of entry failed; a failed check of
	 * an encrypted entry's data is taken as a wrong password. */
	GError *         take_entry_error (struct archive_entry *entry);
	/* The next block of the current entry's data, as archive_read_data_block;
	 * data that fail a check the library does not make give ARCHIVE_WARN
	 * at their end, see take_entry_error. */
	int              read_data_block (const void **buffer,
					  size_t      *size,
					  la_int64_t  *offset);
	/* Once the entries are read to their end: the rest of a compressed file
	 * is read and its checks made; FALSE on damage, see take_error. */
	bool             read_to_end ();

private:
	static int        open_cb  (struct archive *a, void *data);
	static la_ssize_t read_cb  (struct archive *a, void *data, const void **buffer);
	la_ssize_t        read_file (const void **buffer);
	static la_ssize_t decompressed_read_cb (struct archive *a, void *data, const void **buffer);
	static la_int64_t skip_cb  (struct archive *a, void *data, la_int64_t request);
	static la_int64_t seek_cb  (struct archive *a, void *data, la_int64_t offset, int whence);
	static int        close_cb (struct archive *a, void *data);
	void              rewind ();
	bool              drop_replay ();
	void              advance (gsize n);
	GError *          damaged_error (const char *failure) const;

	GFile                     *file_;
	GCancellable              *cancellable_;
	OmArchive                 *progress_archive_ = nullptr;
	std::string                password_;
	GRef<GInputStream>         stream_;
	goffset                    size_ = -1;
	goffset                    position_ = 0;
	gsize                      read_size_ = ARCHIVE_IO_BUFFER_SIZE;
	std::unique_ptr<guint8[]>  buffer_;
	GError                    *error_ = nullptr;
	ZipStoredNames             zip_names_;
	CpioChecksums              cpio_sums_;  /* of what the format reader is given */
	int                        entry_number_ = 0;
	bool                       entry_without_data_ = false;
	std::unique_ptr<CompressedStream> compressed_;
	std::string                replay_;  /* what looking at the compression read */
	gsize                      replay_at_ = 0;
	bool                       recording_ = false;
	bool                       replaying_ = false;
	ArchiveReader              reader_;  /* last: released first, its close uses the stream */
};
