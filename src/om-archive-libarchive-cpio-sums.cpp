/*
 * Walks the archive's bytes as a state machine: header, name, data, padding, then the next header.
 * feed and skip take bytes off the current state, step_done moves on once that state has what it
 * needs, and header_complete decodes the sizes. Pieces can end anywhere, because header_got_,
 * name_got_ and left_ carry progress between calls. An entry is known by the position of its
 * header's first byte, which fault looks up. DONE, OFF and LOST are final.
 */
#include "om-archive-libarchive-cpio-sums.h"

#include <algorithm>
#include <cstring>
#include <glib/gi18n.h>
#include <string_view>

namespace {

constexpr std::string_view CRC_MAGIC = "070702";
constexpr std::string_view TRAILER_NAME = { "TRAILER!!!", 11 };  /* with its NUL */

/* Fields of the header: eight hex digits each. */
constexpr gsize FILESIZE_OFFSET = 54;
constexpr gsize NAMESIZE_OFFSET = 94;
constexpr gsize CHECK_OFFSET = 102;

// Digits come most significant first, so "0000001A" gives 26. On a character that is not a hex
// digit, value is left half built and must not be used.
bool
parse_hex_field (const char *field,
		 guint32    &value)
{
	value = 0;
	for (int i = 0; i < 8; i++) {
		const int digit = g_ascii_xdigit_value (field[i]);
		if (digit < 0)
			return false;
		value = (value << 4) | (guint32) digit;
	}
	return true;
}

/* Names and data are padded to a multiple of four bytes. */
constexpr guint64
padding_after (guint64 end)
{
	return (4 - end % 4) % 4;
}

} // namespace

void
CpioChecksums::feed (const void *bytes,
		     gsize       n)
{
	auto p = static_cast<const guint8 *> (bytes);
	while (n > 0 && state_ != State::DONE && state_ != State::OFF && state_ != State::LOST) {
		gsize used;
		switch (state_) {
		case State::FIRST_HEADER:
		case State::HEADER:
			used = std::min (n, HEADER_SIZE - header_got_);
			memcpy (header_.data () + header_got_, p, used);
			header_got_ += used;
			break;
		case State::NAME:
			used = (gsize) std::min<guint64> (n, left_);
			if (name_got_ < name_.size ()) {
				const gsize kept = std::min (used, name_.size () - name_got_);
				memcpy (name_.data () + name_got_, p, kept);
				name_got_ += kept;
			}
			left_ -= used;
			break;
		case State::DATA:
			used = (gsize) std::min<guint64> (n, left_);
			// The unsigned sum wraps modulo 2^32, which keeps it comparable with the header's
			// 32-bit field.
			for (gsize i = 0; i < used; i++)
				sum_ += p[i];
			left_ -= used;
			break;
		default:  /* PADDING */
			used = (gsize) std::min<guint64> (n, left_);
			left_ -= used;
			break;
		}
		p += used;
		n -= used;
		// Must precede step_done, which may store position_ as the start of the next header.
		position_ += used;
		step_done ();
	}
	position_ += n;
}

void
CpioChecksums::skip (guint64 n)
{
	while (n > 0 && (state_ == State::NAME || state_ == State::DATA || state_ == State::PADDING)) {
		const guint64 used = std::min (n, left_);
		/* Data not read need no check: nobody asks for them. */
		if (state_ == State::DATA)
			data_size_ = 0;
		left_ -= used;
		n -= used;
		position_ += used;
		step_done ();
	}
	if (n > 0 && state_ != State::DONE && state_ != State::OFF)
		lose_track ();
	position_ += n;
}

// The entry being followed counts as lost too, as lost_at_ is its own header position. A second
// call changes nothing, so the earliest loss stands. Before the first header is complete, OFF is
// chosen instead, which keeps fault silent.
void
CpioChecksums::lose_track ()
{
	if (state_ == State::FIRST_HEADER)
		state_ = State::OFF;
	else if (state_ != State::DONE && state_ != State::OFF && state_ != State::LOST) {
		state_ = State::LOST;
		lost_at_ = header_position_;
	}
}

/* Moves to the next state once the current one has what it needs. */
void
CpioChecksums::step_done ()
{
	switch (state_) {
	case State::FIRST_HEADER:
	case State::HEADER:
		if (header_got_ == HEADER_SIZE)
			header_complete ();
		break;
	case State::NAME:
		if (left_ > 0)
			break;
		if (trailer_ && name_got_ == TRAILER_NAME.size ()
		    && std::string_view (name_.data (), name_.size ()) == TRAILER_NAME)
		{
			state_ = State::DONE;
			break;
		}
		state_ = State::DATA;
		left_ = data_size_;
		sum_ = 0;
		[[fallthrough]];
	case State::DATA:
		if (left_ > 0)
			break;
		/* An entry without data (a folder, the first names of a file with
		 * links) has nothing to check. */
		if (data_size_ > 0 && sum_ != expected_)
			damaged_.insert (header_position_);
		state_ = State::PADDING;
		left_ = padding_after (data_size_);
		[[fallthrough]];
	case State::PADDING:
		if (left_ > 0)
			break;
		state_ = State::HEADER;
		header_got_ = 0;
		header_position_ = position_;
		break;
	default:
		break;
	}
}

void
CpioChecksums::header_complete ()
{
	const bool first = state_ == State::FIRST_HEADER;
	guint32 file_size, name_size;
	if (std::string_view (header_.data (), CRC_MAGIC.size ()) != CRC_MAGIC
	    || !parse_hex_field (header_.data () + FILESIZE_OFFSET, file_size)
	    || !parse_hex_field (header_.data () + NAMESIZE_OFFSET, name_size)
	    || !parse_hex_field (header_.data () + CHECK_OFFSET, expected_))
	{
		/* Another format, or bytes the reader will skip or fail on. */
		if (first)
			state_ = State::OFF;
		else
			lose_track ();
		return;
	}
	data_size_ = file_size;
	trailer_ = name_size == TRAILER_NAME.size ();
	name_got_ = 0;
	state_ = State::NAME;
	// Header and name are padded together: the trailer's 11-byte name ends at 121, so 3 bytes of
	// padding follow and left_ is 14.
	left_ = (guint64) name_size + padding_after (HEADER_SIZE + name_size);
}

// Ask only once the entry's data have been fed to their end, since the sum is compared at that
// point.
const char *
CpioChecksums::fault (guint64 header_position) const
{
	if (header_position >= lost_at_)
		return _("its checksum cannot be checked: the archive is damaged before it");
	if (damaged_.contains (header_position))
		return _("its data do not match their checksum");
	return nullptr;
}
