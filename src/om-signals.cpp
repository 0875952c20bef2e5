#include "om-signals.h"

#include <array>
#include <csignal>
#include <glib-unix.h>
#include <unistd.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "om-process.h"

namespace {

constexpr std::array<int, 3> kTerminationSignals = { SIGTERM, SIGINT, SIGHUP };

gboolean
termination_signal_cb (gpointer user_data)
{
	const int signum = GPOINTER_TO_INT (user_data);
	debug (DEBUG_INFO, "signal %d: stopping\n", signum);

	om_process_kill_all ();
	_g_temp_work_remove_own ();

	/* End the way the signal means, so that the caller sees why. */
	signal (signum, SIG_DFL);
	raise (signum);
	_exit (128 + signum);
	return G_SOURCE_REMOVE;
}

} // namespace

void
om_signals_init (void)
{
	_g_temp_work_remove_leftovers ();
	for (const int signum : kTerminationSignals)
		g_unix_signal_add (signum, termination_signal_cb, GINT_TO_POINTER (signum));
}
