/* The checksums of a cpio archive in the "crc" format (magic 070702), which
 * the library reads without looking at them.
 *
 * Such an entry's header holds the 32-bit sum of its data bytes.  The
 * follower parses the archive's bytes as they pass to the format reader,
 * sums each entry's data and remembers the entries whose sum differs; the
 * engine asks it when it has read an entry's data to their end. */
#pragma once

#include <array>
#include <glib.h>
#include <set>

class CpioChecksums {
public:
	/* The next bytes of the archive, in order from its start. */
	void         feed (const void *bytes, gsize n);
	/* n bytes the reader went past without reading them. */
	void         skip (guint64 n);
	/* The reader moved elsewhere: the rest cannot be followed. */
	void         lose_track ();
	/* Why the data of the entry whose header starts at header_position are
	 * damaged, for a message; nullptr: they passed their check, or the
	 * archive is not of that format. */
	const char * fault (guint64 header_position) const;

private:
	enum class State { FIRST_HEADER, HEADER, NAME, DATA, PADDING, DONE, OFF, LOST };

	static constexpr gsize HEADER_SIZE = 110;

	void         header_complete ();
	void         step_done ();

	State                            state_ = State::FIRST_HEADER;
	guint64                          position_ = 0;         /* of the next byte fed */
	guint64                          header_position_ = 0;  /* of the entry being followed */
	std::array<char, HEADER_SIZE>    header_ {};
	gsize                            header_got_ = 0;
	guint64                          left_ = 0;             /* in the current state */
	guint64                          data_size_ = 0;
	guint32                          expected_ = 0;
	guint32                          sum_ = 0;
	bool                             trailer_ = false;
	std::array<char, 11>             name_ {};              /* enough for "TRAILER!!!" */
	gsize                            name_got_ = 0;
	std::set<guint64>                damaged_;              /* header positions */
	guint64                          lost_at_ = G_MAXUINT64;
};
