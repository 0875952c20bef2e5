/* The names of a zip archive as its central directory stores them, where
 * libarchive reads them otherwise: it takes a backslash for a folder
 * separator in every name without the UTF-8 flag (right only for archives
 * made on DOS and Windows), so that "trail\" becomes a folder without its
 * data, and it gives no name at all to a name flagged UTF-8 that is not
 * UTF-8 or that the locale cannot show. */
#pragma once

#include <archive_entry.h>
#include <gio/gio.h>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

class ZipStoredNames {
public:
	/* Reads the central directory of file (of file_size bytes) through a
	 * stream of its own; leaves nothing to restore when file is not a zip
	 * file or its directory cannot be read. */
	void read (GFile        *file,
		   goffset       file_size,
		   GCancellable *cancellable);

	/* Gives entry, just read by libarchive, the name it has in the archive
	 * (the entries come in the order of the central directory).  TRUE when
	 * the library lost the entry's data: it took the file for a folder. */
	bool restore (struct archive_entry *entry);

	/* The stored names of the files whose data libarchive cannot give. */
	const std::vector<std::string> &files_without_data () const { return files_without_data_; }

private:
	struct Stored {
		std::string name;
		bool        changed;  /* libarchive reads this name otherwise */
		bool        is_folder;
		guint32     unix_mode;  /* 0: not made on Unix */
	};

	/* By the name libarchive reads: the entries it reads so, in order, when
	 * one of them is stored otherwise; and the entries it reads without a name. */
	std::unordered_map<std::string, std::deque<Stored>> by_key_;
	std::deque<Stored>                                  nameless_;
	std::vector<std::string>                            files_without_data_;
};
