/* Passes over the entries of a large folder, split into consecutive
 * shares that run on threads of their own. */
#pragma once

#include <glib.h>
#include <thread>
#include <vector>

/* No more threads than this work on one pass. */
constexpr guint WORK_SHARES_MAX = 8;

/* How many shares to make of n items when each share takes at least
 * min_share of them: from 1 to WORK_SHARES_MAX, and no more than the
 * processors. */
inline guint
work_shares_for (guint n,
		 guint min_share)
{
	return CLAMP (n / MAX (min_share, 1u), 1u, MIN (WORK_SHARES_MAX, g_get_num_processors ()));
}

/* Calls work (share, first, end) for n_shares (at least 1) consecutive
 * shares of [0, n), the first on the calling thread, and returns when all
 * are done.  Shares are numbered from 0 in the order of their items. */
template <typename Work>
void
run_in_shares (guint   n,
	       guint   n_shares,
	       Work  &&work)
{
	n_shares = MAX (n_shares, 1u);
	const guint share = (n + n_shares - 1) / n_shares;
	std::vector<std::jthread> helpers;
	for (guint s = 1; s < n_shares; s++)
		helpers.emplace_back (work, s, MIN (s * share, n), MIN ((s + 1) * share, n));
	work (0u, 0u, MIN (share, n));
}
