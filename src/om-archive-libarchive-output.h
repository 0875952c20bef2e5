/* A libarchive writer whose output goes to a temporary file beside the
 * archive; the archive is replaced only by commit, and the temporary file
 * never outlives this object otherwise. */
#pragma once

#include "om-archive-libarchive-input.h"

class ArchiveOutput {
public:
	ArchiveOutput (GFile        *target,
		       GCancellable *cancellable);
	~ArchiveOutput ();
	ArchiveOutput (const ArchiveOutput &) = delete;
	ArchiveOutput &operator= (const ArchiveOutput &) = delete;

	/* Set the format and filters on it before open. */
	struct archive * writer () const { return writer_.get (); }
	bool             open (GError **error);
	/* Flushes the writer and moves the new file over the target, which
	 * keeps its permissions. */
	bool             commit (GError **error);

private:
	static int        open_cb  (struct archive *a, void *data);
	static la_ssize_t write_cb (struct archive *a, void *data, const void *buffer, size_t length);
	static int        close_cb (struct archive *a, void *data);

	/* The first of the stream's error and the library's. */
	void              take_error (GError **error);
	void              discard ();

	GRef<GFile>            target_;  /* links followed once opened */
	GCancellable          *cancellable_;
	bool                   target_exists_ = false;
	guint32                target_mode_ = 0;
	GRef<GFile>            tmp_file_;
	GRef<GOutputStream>    stream_;
	GError                *error_ = nullptr;
	ArchiveWriter          writer_;  /* last: released first, its close uses the stream */
};
