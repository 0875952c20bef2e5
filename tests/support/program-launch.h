/* Running the built program as a user starts it, for the end-to-end tests:
 * its own home, its output captured, and its dialogs (all but the progress
 * dialog, whose window role is "progress") closed as a user would close
 * them with the window's close button. */
#pragma once

#include <string>
#include <utility>
#include <vector>
#include <gio/gio.h>

namespace om_test {

struct Launch {
	int         exit_status = -1;
	std::string out;
	std::string err;
	int         dialogs_closed = 0;
};

struct LaunchOptions {
	std::string cwd;            /* the working folder */
	std::string home;           /* HOME and the XDG folders: settings and recent files */
	std::vector<std::pair<std::string, std::string>> env;  /* set for the program */
	GSpawnChildSetupFunc child_setup = nullptr;   /* run in the child before the program */
};

/* For a suite that runs the program: a display connection, no
 * accessibility bus, and a private session bus for every launch, where no
 * other instance of the program can be.  Between the two calls. */
void start_program_suite ();
void stop_program_suite ();

/* Starts OMBRIX_PROGRAM with args, in the folders and with the environment
 * of options, and returns at once; nullptr (and a failure) when it cannot
 * start.  Its dialogs are not closed. */
GSubprocess *start_ombrix (const std::vector<std::string> &args,
                           const LaunchOptions            &options,
                           GSubprocessFlags                flags);

/* Runs OMBRIX_PROGRAM with args and waits for its end (failing the test
 * after five minutes).  Needs a display: gtk_init_check first. */
Launch run_ombrix (const std::vector<std::string> &args,
                   const LaunchOptions            &options);

} // namespace om_test
