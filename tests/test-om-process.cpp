/*
 * Runs real shell commands through OmProcess and checks what its callers rely on: errors, output
 * lines, cancellation, sticky commands, restart and hidden secrets. A test queues commands between
 * begin and end calls, then execute starts the list and turns the main loop until the asynchronous
 * result arrives. Commands leave files in the temporary directory, so a file's presence or absence
 * tells whether a command ran. Sticky commands are the clean-up: they still run after a failure or
 * a stop, but not after a continue function answers FALSE. One OmProcess can run several lists,
 * with om_process_clear between them.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <glib/gstdio.h>
#include <unistd.h>
#include <initializer_list>
#include <string>
#include <vector>
#include "om-process.h"
#include "test-support.h"

namespace {

// Copies the strings of a GList; an empty list, which GLib represents as NULL, gives an empty
// vector.
std::vector<std::string>
lines (GList *list)
{
	std::vector<std::string> result;
	for (GList *scan = list; scan != nullptr; scan = scan->next)
		result.emplace_back (static_cast<char *> (scan->data));
	return result;
}

// Line callback whose data is a vector of strings. Each line is copied, so the vector does not
// depend on the callback's buffer.
void
collect_line (char *line, gpointer data)
{
	static_cast<std::vector<std::string> *> (data)->emplace_back (line);
}

// Begin callback whose data is an int. Set on one command, it counts how often that command is
// started, which shows whether the list was restarted.
void
count_call (gpointer data)
{
	++*static_cast<int *> (data);
}

/* A process (or its group) that is gone or only a zombie has stopped. */
bool
has_stopped (pid_t pid)
{
	g_autofree char *path = g_strdup_printf ("/proc/%d/stat", (int) pid);
	g_autofree char *stat = nullptr;
	// Without a readable stat file the process is taken as gone.
	if (!g_file_get_contents (path, &stat, nullptr, nullptr))
		return true;
	// The program name stands in parentheses and may contain ")" itself, so the last one is
	// searched. In "42 (sh) Z 1" state[0] is ")", state[1] the space and state[2] the state
	// letter.
	const char *state = strrchr (stat, ')');
	return (state == nullptr) || (state[1] == '\0') || (state[2] == 'Z');
}

// Gives each test a fresh OmProcess and short ways to fill and run its command list.
class ProcessTest : public OmTest {
protected:
	void
	SetUp () override
	{
		process = om_process_new ();
	}

	void
	TearDown () override
	{
		g_clear_object (&process);
	}

	// The first element is the program, the rest are its arguments, so argv must not be empty. The
	// two flags are set before om_process_end_command, while the command is still open.
	void
	queue (std::initializer_list<const char *> argv,
	       bool                               sticky = false,
	       bool                               ignore_error = false)
	{
		auto arg = argv.begin ();
		om_process_begin_command (process, *arg);
		for (++arg; arg != argv.end (); ++arg)
			om_process_add_arg (process, *arg);
		om_process_set_sticky (process, sticky);
		om_process_set_ignore_error (process, ignore_error);
		om_process_end_command (process);
	}

	// Queues a command whose only effect is a file in the temporary directory, the evidence that
	// it ran.
	void
	queue_touch (const char *name,
		     bool        sticky = false)
	{
		const std::string path = tmp / name;
		queue ({ "touch", path.c_str () }, sticky);
	}

	/* Runs the list; the execution's error, NULL on success. */
	OmError *
	execute (GCancellable *cancellable = nullptr)
	{
		// The waiter lives on this stack frame, so the function must not return before the
		// callback has used it. The check right after the start demands that completion is
		// reported from the main loop and not from inside the call, also for an empty or already
		// cancelled list.
		om_test::AsyncWaiter waiter;
		om_process_execute (process, cancellable, om_test::AsyncWaiter::callback, &waiter);
		EXPECT_FALSE (waiter.done ()) << "completed inside om_process_execute";
		GAsyncResult *result = waiter.wait ();
		OmError *error = nullptr;
		if (result != nullptr) {
			const gboolean ok = om_process_execute_finish (process, result, &error);
			// The return value and the error must agree: FALSE exactly when an error is set. The
			// caller owns the returned error.
			EXPECT_EQ (ok, error == nullptr);
		}
		return error;
	}

	OmProcess *process = nullptr;
};

} // namespace

TEST_F (ProcessTest, EmptyListSucceeds)
{
	g_autoptr (OmError) error = execute ();
	EXPECT_EQ (error, nullptr);
}

TEST_F (ProcessTest, AlreadyCancelledStopsWithoutRunning)
{
	queue_touch ("ran");
	g_autoptr (GCancellable) cancellable = g_cancellable_new ();
	// Cancelled before the start, the error carries GIO's own G_IO_ERROR_CANCELLED. A stop during
	// a running command carries OM_ERROR_STOPPED instead, as CancelStopsTheWholeProcessGroup
	// expects.
	g_cancellable_cancel (cancellable);
	g_autoptr (OmError) error = execute (cancellable);
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->type, OM_ERROR_STOPPED);
	EXPECT_TRUE (g_error_matches (error->gerror, G_IO_ERROR, G_IO_ERROR_CANCELLED));
	EXPECT_FALSE (om_test::exists (tmp / "ran"));
}

TEST_F (ProcessTest, OutputLinesReachCallbacksAndStayInOrder)
{
	std::vector<std::string> out_lines;
	std::vector<std::string> err_lines;
	om_process_set_out_line_func (process, collect_line, &out_lines);
	om_process_set_err_line_func (process, collect_line, &err_lines);

	/* An empty argument and a last line without terminator. */
	om_process_begin_command (process, "sh");
	om_process_set_working_dir (process, tmp.path ().c_str ());
	om_process_add_arg (process, "-c");
	om_process_add_arg (process, "printf '[%s]\\n' \"$1\"; pwd; echo oops >&2; printf tail");
	// The pieces join to "sh". After the script of "sh -c" the next argument becomes $0, so the
	// empty argument added below is $1 and prints as "[]". Were it dropped on the way, the command
	// could not show that it had been passed.
	om_process_add_arg_concat (process, "s", "h", nullptr);
	om_process_add_arg (process, "");
	om_process_end_command (process);

	g_autoptr (OmError) error = execute ();
	EXPECT_EQ (error, nullptr);
	const std::vector<std::string> expected_out = { "[]", tmp.path (), "tail" };
	EXPECT_EQ (lines (process->out.raw), expected_out);
	EXPECT_EQ (out_lines, expected_out);
	EXPECT_EQ (lines (process->err.raw), std::vector<std::string> { "oops" });
	EXPECT_EQ (err_lines, std::vector<std::string> { "oops" });
}

TEST_F (ProcessTest, ExitStatusesBecomeErrors)
{
	struct Case {
		const char  *script;
		OmErrorType  type;
		int          status;
	};
	// Two rows do not pass the status through: exit 255 is reported as a command that was not
	// found, with status 0, and death by a signal as an abnormal exit, with status 255. Exit 127
	// stays an ordinary command error.
	const Case cases[] = {
		{ "exit 0", OM_ERROR_NONE, 0 },
		{ "exit 1", OM_ERROR_COMMAND_ERROR, 1 },
		{ "exit 127", OM_ERROR_COMMAND_ERROR, 127 },
		{ "exit 255", OM_ERROR_COMMAND_NOT_FOUND, 0 },
		{ "kill -KILL $$", OM_ERROR_EXITED_ABNORMALLY, 255 },
	};
	for (const Case &c : cases) {
		// Removes the previous case's command, which would otherwise run again ahead of this one.
		om_process_clear (process);
		queue ({ "sh", "-c", c.script });
		g_autoptr (OmError) error = execute ();
		if (c.type == OM_ERROR_NONE) {
			EXPECT_EQ (error, nullptr) << c.script;
			continue;
		}
		ASSERT_NE (error, nullptr) << c.script;
		EXPECT_EQ (error->type, c.type) << c.script;
		EXPECT_EQ (error->status, c.status) << c.script;
		EXPECT_TRUE (g_error_matches (error->gerror, OM_ERROR, c.type)) << c.script;
		EXPECT_STREQ (error->gerror->message, "") << c.script;
	}
}

// The first command fails with 3 and a sticky one later with 4. The caller must see the first
// failure, so status 3 and the output of the first command have to survive the clean-up.
TEST_F (ProcessTest, FailureRunsOnlyStickyCommandsAndKeepsFirstOutput)
{
	int sticky_only_signals = 0;
	// The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
	// signal is expected once for the switch to clean-up, although two sticky commands follow.
	g_signal_connect (process, "sticky_only", G_CALLBACK (+[] (OmProcess *, gpointer data) {
		++*static_cast<int *> (data);
	}), &sticky_only_signals);

	queue ({ "sh", "-c", "echo first-out; echo first-err >&2; exit 3" });
	queue_touch ("skipped");
	queue ({ "sh", "-c", "echo cleanup-out; echo cleanup-err >&2; exit 4" }, true);
	queue_touch ("cleaned", true);

	g_autoptr (OmError) error = execute ();
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->type, OM_ERROR_COMMAND_ERROR);
	EXPECT_EQ (error->status, 3);
	EXPECT_FALSE (om_test::exists (tmp / "skipped"));
	EXPECT_TRUE (om_test::exists (tmp / "cleaned"));
	EXPECT_EQ (lines (process->out.raw), std::vector<std::string> { "first-out" });
	EXPECT_EQ (lines (process->err.raw), std::vector<std::string> { "first-err" });
	EXPECT_EQ (sticky_only_signals, 1);
}

// A program that cannot be started gives a spawn error with GLib's own GError inside, not a
// command error with an exit status. The rest of the list is treated as after any failure:
// ordinary commands are skipped, sticky ones run.
TEST_F (ProcessTest, MissingProgramFailsToSpawnAndStillCleansUp)
{
	queue ({ "ombrix-no-such-program", "arg" });
	queue_touch ("skipped");
	queue_touch ("cleaned", true);

	g_autoptr (OmError) error = execute ();
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->type, OM_ERROR_SPAWN);
	ASSERT_NE (error->gerror, nullptr);
	EXPECT_EQ (error->gerror->domain, G_SPAWN_ERROR);
	EXPECT_NE (strstr (error->gerror->message, "ombrix-no-such-program"), nullptr) << error->gerror->message;
	EXPECT_FALSE (om_test::exists (tmp / "skipped"));
	EXPECT_TRUE (om_test::exists (tmp / "cleaned"));
}

TEST_F (ProcessTest, IgnoreErrorDropsReadErrorsButNotExitStatus)
{
	/* Bad output would otherwise restart the list with another character set. */
	int begun = 0;
	// Octal 351 is the byte 0xE9, which in UTF-8 opens a three-byte sequence; the "t" after it
	// makes the output invalid.
	queue ({ "sh", "-c", "printf '\\351t\\351\\n'" }, false, true);
	// The begin function belongs to the command queued just before it, not to the one queued next.
	// A restart of the list would make the count 2.
	om_process_set_begin_func (process, count_call, &begun);
	queue_touch ("after");
	g_autoptr (OmError) error = execute ();
	EXPECT_EQ (error, nullptr);
	EXPECT_EQ (begun, 1);
	EXPECT_TRUE (om_test::exists (tmp / "after"));

	om_process_clear (process);
	// Ignoring errors does not reach the exit status: 2 still ends the list with a command error.
	queue ({ "sh", "-c", "exit 2" }, false, true);
	g_autoptr (OmError) status_error = execute ();
	ASSERT_NE (status_error, nullptr);
	EXPECT_EQ (status_error->type, OM_ERROR_COMMAND_ERROR);
	EXPECT_EQ (status_error->status, 2);
}

TEST_F (ProcessTest, ContinueFuncDecidesAfterEachCommand)
{
	/* Clearing the error lets the list go on as if the command succeeded. */
	queue ({ "sh", "-c", "exit 2" });
	// The function belongs to the command queued just before and receives a pointer to its error,
	// so it can clear it. TRUE means go on.
	om_process_set_continue_func (process, +[] (OmError **error, gpointer) -> gboolean {
		if (((*error) != nullptr) && ((*error)->status == 2))
			om_clear_error (error);
		return TRUE;
	}, nullptr);
	queue_touch ("went-on");
	g_autoptr (OmError) error = execute ();
	EXPECT_EQ (error, nullptr);
	EXPECT_TRUE (om_test::exists (tmp / "went-on"));

	/* Answering no ends the list, sticky commands included. */
	om_process_clear (process);
	queue ({ "true" });
	// FALSE is no failure: the list ends there without an error, and the sticky command is left
	// out too.
	om_process_set_continue_func (process, +[] (OmError **, gpointer) -> gboolean { return FALSE; }, nullptr);
	queue_touch ("not-run");
	queue_touch ("not-run-either", true);
	g_autoptr (OmError) stop_error = execute ();
	EXPECT_EQ (stop_error, nullptr);
	EXPECT_FALSE (om_test::exists (tmp / "not-run"));
	EXPECT_FALSE (om_test::exists (tmp / "not-run-either"));
}

/* Output that is not UTF-8 reaches the callbacks as its bytes, read once:
 * a name in it must reach the program again as it was. */
TEST_F (ProcessTest, NonUtf8OutputReachesTheCallbacksAsItsBytes)
{
	struct Case {
		const char *script;
		const char *line;
	};
	const Case cases[] = {
		{ "printf '\\351t\\351\\n'", "\xe9t\xe9" },
		/* A lead byte cut off by the end of the output. */
		{ "printf 'caf\\303'", "caf\xc3" },
	};
	for (const Case &c : cases) {
		int begun = 0;
		std::vector<std::string> seen;
		om_process_clear (process);
		om_process_set_out_line_func (process, collect_line, &seen);
		// This harmless first command carries the counter. If the bad bytes of the second one
		// caused a restart, it would begin twice.
		queue ({ "true" });
		om_process_set_begin_func (process, count_call, &begun);
		queue ({ "sh", "-c", c.script });

		g_autoptr (OmError) error = execute ();
		EXPECT_EQ (error, nullptr) << c.script;
		EXPECT_EQ (begun, 1) << c.script;
		EXPECT_FALSE (process->restart) << c.script;
		EXPECT_EQ (lines (process->out.raw), std::vector<std::string> { c.line }) << c.script;
		EXPECT_EQ (seen, std::vector<std::string> { c.line }) << c.script;
	}
}

/* Every line ending the runner knows (\n, \r\n, \r, NUL, the paragraph
 * separator) ends one line, also where the output is read in two parts
 * between the bytes of one ending. */
TEST_F (ProcessTest, LinesEndWhereverTheOutputIsCut)
{
	struct Case {
		const char *script;
		std::vector<std::string> lines;
	};
	// The first row ends lines with \r\n, \r, NUL, \n and \n, the last giving an empty line. In
	// the second, bytes 342 200 251 are the paragraph separator, while 342 200 followed by z is
	// not and stays in the line. The sleeps in the other two force separate reads: \r then \n must
	// count as one ending, not leave an empty line between a and b, and a separator cut after its
	// first byte must still be recognized.
	const Case cases[] = {
		{ "printf 'a\\r\\nb\\rc\\000d\\n\\n'", { "a", "b", "c", "d", "" } },
		{ "printf 'x\\342\\200\\251y\\342\\200z'", { "x", "y\xe2\x80z" } },
		{ "printf 'a\\r'; sleep 0.2; printf '\\nb'", { "a", "b" } },
		{ "printf 'p\\342'; sleep 0.2; printf '\\200\\251q\\r'", { "p", "q" } },
	};
	for (const Case &c : cases) {
		std::vector<std::string> seen;
		om_process_clear (process);
		om_process_set_out_line_func (process, collect_line, &seen);
		queue ({ "sh", "-c", c.script });

		g_autoptr (OmError) error = execute ();
		EXPECT_EQ (error, nullptr) << c.script;
		EXPECT_EQ (seen, c.lines) << c.script;
		EXPECT_EQ (lines (process->out.raw), c.lines) << c.script;
	}
}

// Killing the shell alone would leave its background sleep running, so both process ids are
// recorded and both must stop.
TEST_F (ProcessTest, CancelStopsTheWholeProcessGroup)
{
	const std::string sh_pid_file = tmp / "sh.pid";
	const std::string sleep_pid_file = tmp / "sleep.pid";
	// "started" is printed after both files are written, so a stop triggered by that line finds
	// them complete. The final wait keeps the shell alive until it is killed.
	const std::string script = "sleep 300 & echo $! > '" + sleep_pid_file + "'; echo $$ > '" + sh_pid_file + "'; echo started; wait";
	queue ({ "sh", "-c", script.c_str () });
	queue_touch ("skipped");
	queue_touch ("cleaned", true);

	g_autoptr (GCancellable) cancellable = g_cancellable_new ();
	om_process_set_out_line_func (process, +[] (char *line, gpointer data) {
		if (g_str_equal (line, "started"))
			g_cancellable_cancel (G_CANCELLABLE (data));
	}, cancellable);

	g_autoptr (OmError) error = execute (cancellable);
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->type, OM_ERROR_STOPPED);
	EXPECT_TRUE (g_error_matches (error->gerror, OM_ERROR, OM_ERROR_STOPPED));
	EXPECT_FALSE (om_test::exists (tmp / "skipped"));
	EXPECT_TRUE (om_test::exists (tmp / "cleaned"));

	for (const std::string &pid_file : { sh_pid_file, sleep_pid_file }) {
		const pid_t pid = (pid_t) g_ascii_strtoll (om_test::read_file (pid_file).c_str (), nullptr, 10);
		ASSERT_GT (pid, 0);
		/* The signal is delivered asynchronously: give the loop a pulse to look again. */
		guint pulse = g_timeout_add (10, +[] (gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
		// Waits up to a minute, which only a failing run uses up.
		EXPECT_TRUE (om_test::run_main_loop_until ([pid] { return has_stopped (pid); }, 60000)) << pid_file;
		g_source_remove (pulse);
		// Keeps a failed test from leaving a process behind for the rest of its 300 seconds.
		if (!has_stopped (pid))
			kill (pid, SIGKILL);
	}
}

// Two runners are active at once and a single om_process_kill_all must reach both. Nobody
// cancelled anything, so the first list reports an abnormal exit and not a stop.
TEST_F (ProcessTest, KillAllEndsEveryRunningCommandAndItsGroup)
{
	const std::string sleep_pid_file = tmp / "sleep.pid";
	const std::string script = "sleep 300 & echo $! > '" + sleep_pid_file + "'; echo started; wait";
	queue ({ "sh", "-c", script.c_str () });
	g_autoptr (OmProcess) other = om_process_new ();
	om_process_begin_command (other, "sleep");
	om_process_add_arg (other, "300");
	om_process_end_command (other);

	om_process_set_out_line_func (process, +[] (char *line, gpointer) {
		if (g_str_equal (line, "started"))
			om_process_kill_all ();
	}, nullptr);
	om_test::AsyncWaiter other_waiter;
	// Started before the first list, so its sleep is already under way when "started" arrives and
	// the kill is sent.
	om_process_execute (other, nullptr, om_test::AsyncWaiter::callback, &other_waiter);

	g_autoptr (OmError) error = execute (nullptr);
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->type, OM_ERROR_EXITED_ABNORMALLY);
	g_autoptr (OmError) other_error = nullptr;
	EXPECT_FALSE (om_process_execute_finish (other, other_waiter.wait (), &other_error)) << "the other runner's command was left running";

	const pid_t sleep_pid = (pid_t) g_ascii_strtoll (om_test::read_file (sleep_pid_file).c_str (), nullptr, 10);
	ASSERT_GT (sleep_pid, 0);
	guint pulse = g_timeout_add (10, +[] (gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
	// The shell's background sleep is watched separately, since the end of the shell says nothing
	// about the rest of its group.
	EXPECT_TRUE (om_test::run_main_loop_until ([sleep_pid] { return has_stopped (sleep_pid); }, 60000));
	g_source_remove (pulse);
	if (!has_stopped (sleep_pid))
		kill (sleep_pid, SIGKILL);
}

TEST_F (ProcessTest, CancelDuringStickyCommandLetsItFinish)
{
	const std::string go = tmp / "go";
	const std::string finished = tmp / "finished";
	// The command waits for the file "go" and then writes "finished", so it can reach its end only
	// if the cancellation leaves it alone.
	const std::string script = "echo started; while [ ! -e '" + go + "' ]; do sleep 0.01; done; touch '" + finished + "'";
	queue ({ "sh", "-c", script.c_str () }, true);
	queue_touch ("skipped");
	queue_touch ("cleaned", true);

	struct Context {
		GCancellable *cancellable;
		std::string   go;
	} context = { g_cancellable_new (), go };
	om_process_set_out_line_func (process, +[] (char *line, gpointer data) {
		auto context = static_cast<Context *> (data);
		if (!g_str_equal (line, "started"))
			return;
		// Cancel first, then release the command. The other way round it might end before the
		// cancellation and prove nothing.
		g_cancellable_cancel (context->cancellable);
		om_test::write_file (context->go, "");
	}, &context);

	g_autoptr (OmError) error = execute (context.cancellable);
	g_object_unref (context.cancellable);
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->type, OM_ERROR_STOPPED);
	EXPECT_TRUE (om_test::exists (finished));
	EXPECT_FALSE (om_test::exists (tmp / "skipped"));
	EXPECT_TRUE (om_test::exists (tmp / "cleaned"));
}

// A stop is not one of the errors that ignore_error drops: it must still be reported and must keep
// the next ordinary command from running.
TEST_F (ProcessTest, CancelDuringIgnoreErrorCommandIsKept)
{
	/* No cancellable of the caller's: om_process_cancel must still work. */
	queue ({ "sh", "-c", "echo started; exec sleep 300" }, false, true);
	queue_touch ("skipped");
	queue_touch ("cleaned", true);
	om_process_set_out_line_func (process, +[] (char *line, gpointer data) {
		if (g_str_equal (line, "started"))
			om_process_cancel (OM_PROCESS (data));
	}, process);

	g_autoptr (OmError) error = execute ();
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->type, OM_ERROR_STOPPED);
	EXPECT_FALSE (om_test::exists (tmp / "skipped"));
	EXPECT_TRUE (om_test::exists (tmp / "cleaned"));
}

// The begin function runs before its command is spawned, so cancelling from it must keep that
// command from running at all, while the sticky one queued after it still runs.
TEST_F (ProcessTest, CancelFromBeginFuncSkipsTheCommand)
{
	queue_touch ("skipped");
	om_process_set_begin_func (process, +[] (gpointer data) { om_process_cancel (OM_PROCESS (data)); }, process);
	queue_touch ("cleaned", true);

	g_autoptr (OmError) error = execute ();
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->type, OM_ERROR_STOPPED);
	EXPECT_FALSE (om_test::exists (tmp / "skipped"));
	EXPECT_TRUE (om_test::exists (tmp / "cleaned"));
}

TEST_F (ProcessTest, RestartRunsTheListAgainAndCallsBackEachTime)
{
	struct Context {
		OmProcess *process;
		int        callbacks = 0;
		OmError   *error = nullptr;
	} context = { process };
	int begun = 0;
	queue ({ "true" });
	om_process_set_begin_func (process, count_call, &begun);
	queue ({ "sh", "-c", "exit 5" });

	// Uses its own callback because completion is reported twice. The old error is cleared before
	// the second finish call stores a new one, and the restart is limited to the first call, or
	// the list would run forever.
	om_process_execute (process, nullptr, +[] (GObject *, GAsyncResult *result, gpointer data) {
		auto context = static_cast<Context *> (data);
		context->callbacks++;
		om_clear_error (&context->error);
		om_process_execute_finish (context->process, result, &context->error);
		if (context->callbacks == 1)
			om_process_restart (context->process);
	}, &context);
	om_test::run_main_loop_until ([&] { return context.callbacks == 2; });

	// The first command began once in each of the two runs, so the restart began from the top of
	// the list and not at the command that failed.
	EXPECT_EQ (begun, 2);
	ASSERT_NE (context.error, nullptr);
	EXPECT_EQ (context.error->status, 5);
	om_clear_error (&context.error);
}

TEST_F (ProcessTest, ExecuteIsRefusedWhileRunning)
{
	queue ({ "sleep", "300" });
	g_autoptr (GCancellable) cancellable = g_cancellable_new ();
	om_test::AsyncWaiter waiter;
	om_process_execute (process, cancellable, om_test::AsyncWaiter::callback, &waiter);

	bool second_called = false;
	// Must come before the refused call: it announces the critical message, which GLib would
	// otherwise treat as fatal in a test. The stars match any text around the failed condition.
	g_test_expect_message ("Ombrix", G_LOG_LEVEL_CRITICAL, "*! process->priv->running*");
	om_process_execute (process, nullptr, +[] (GObject *, GAsyncResult *, gpointer data) {
		*static_cast<bool *> (data) = true;
	}, &second_called);
	g_test_assert_expected_messages ();

	// Ends the first execution, which must have gone on undisturbed by the refused one; otherwise
	// the test would wait for the 300-second sleep.
	g_cancellable_cancel (cancellable);
	GAsyncResult *result = waiter.wait ();
	ASSERT_NE (result, nullptr);
	g_autoptr (OmError) error = nullptr;
	EXPECT_FALSE (om_process_execute_finish (process, result, &error));
	EXPECT_EQ (error->type, OM_ERROR_STOPPED);
	EXPECT_FALSE (second_called);
}

TEST_F (ProcessTest, StandardLocaleAppliesToOneExecution)
{
	SKIP_UNLESS_PROGRAM ("locale");
	/* LC_ALL would hide LC_MESSAGES from the program. */
	g_setenv ("LC_ALL", "C.UTF-8", TRUE);
	// ${LC_ALL-unset} prints "unset" only if the variable does not exist, not if it is empty. The
	// locale program quotes values that it derives from other variables, so LC_MESSAGES=C without
	// quotes was set directly, while the quoted LC_CTYPE follows from LANG.
	queue ({ "sh", "-c", "echo \"${LC_ALL-unset}|$LC_MESSAGES|$LANG\"; locale | grep -E '^LC_(MESSAGES|CTYPE)='" });

	om_process_use_standard_locale (process, TRUE);
	g_autoptr (OmError) error = execute ();
	EXPECT_EQ (error, nullptr);
	const std::vector<std::string> standard = { "unset|C|C.UTF-8", "LC_CTYPE=\"C.UTF-8\"", "LC_MESSAGES=C" };
	EXPECT_EQ (lines (process->out.raw), standard);

	// The second run gets the caller's environment back: LC_ALL is there again and LC_MESSAGES is
	// empty. Only the start of the line is compared, as LANG depends on the machine.
	g_autoptr (OmError) again_error = execute ();
	EXPECT_EQ (again_error, nullptr);
	ASSERT_FALSE (process->out.raw == nullptr);
	EXPECT_TRUE (g_str_has_prefix (static_cast<char *> (process->out.raw->data), "C.UTF-8||")) << lines (process->out.raw).front ();
	// The variable belongs to the whole test program and would carry over into later tests.
	g_unsetenv ("LC_ALL");
}

TEST_F (ProcessTest, SecretsNeverAppearInOutput)
{
	/* The command prints what it received, also on the error stream of a failure. */
	om_process_begin_command (process, "sh");
	om_process_set_working_dir (process, tmp.path ().c_str ());
	om_process_add_arg (process, "-c");
	om_process_add_arg (process, "printf '%s\\n' \"$1\" \"$2\" \"$3\"; printf '%s %s\\n' \"$1\" \"$3\" >&2; exit 1");
	om_process_add_arg (process, "sh");
	om_process_add_secret_arg (process, "-p", "s3cr3t");
	om_process_add_arg (process, "placeholder");
	om_process_add_secret_arg (process, nullptr, "pa55");
	om_process_end_command (process);
	// Command 0, argument 5, counted from the program name: sh, -c, the script, sh, the first
	// secret, then "placeholder", which is replaced here. The script sees it as $2, because the
	// second "sh" is $0.
	om_process_set_secret_arg_at (process, 0, 5, "-password=", "hunter2");
	om_process_set_ignore_error (process, TRUE);
	om_process_use_standard_locale (process, TRUE);

	testing::internal::CaptureStdout ();
	testing::internal::CaptureStderr ();
	g_autoptr (OmError) error = execute ();
	// Both captures end before the checks, so messages of failing checks are not swallowed.
	const std::string printed = testing::internal::GetCapturedStdout () + testing::internal::GetCapturedStderr ();

	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->type, OM_ERROR_COMMAND_ERROR);
	const std::vector<std::string> received = { "-ps3cr3t", "-password=hunter2", "pa55" };
	// The kept output holds the real values; masking applies to what the runner prints. Below,
	// each secret appears as eight stars whatever its length, with the prefix before it left
	// readable.
	EXPECT_EQ (lines (process->out.raw), received);
	for (const char *secret : { "s3cr3t", "hunter2", "pa55" })
		EXPECT_EQ (printed.find (secret), std::string::npos) << secret << " in:\n" << printed;
	const std::string echo = "\tLC_MESSAGES=C\n\tcd " + tmp.path () + "\n\t[ignore error]\n";
	EXPECT_NE (printed.find (echo), std::string::npos) << printed;
	EXPECT_NE (printed.find (" sh -p******** -password=******** ******** \n"), std::string::npos) << printed;
	EXPECT_NE (printed.find ("** ERROR **\n-p******** ********\n"), std::string::npos) << printed;
}

TEST_F (ProcessTest, InputReachesTheCommandAndNeverItsCommandLine)
{
	/* Reads two lines and what follows them, then reports what it read and
	 * what its command line holds (on the error stream of a failure). */
	om_process_begin_command (process, "sh");
	om_process_add_arg (process, "-c");
	// $(cat) reads to the end of the input, so the command finishes only if the runner closes the
	// pipe after writing. The command line in /proc separates its arguments with NUL bytes, which
	// tr turns into spaces.
	om_process_add_arg (process, "read a; read b; rest=$(cat); echo \"$a|$b|$rest\"; "
				     "tr '\\0' ' ' < /proc/$$/cmdline >&2; exit 3");
	om_process_set_input (process, "pa55\npa55\n");
	om_process_end_command (process);
	/* Without input the standard input is empty, never the caller's. */
	queue ({ "sh", "-c", "cat; echo end" });

	testing::internal::CaptureStdout ();
	g_autoptr (OmError) error = execute ();
	const std::string printed = testing::internal::GetCapturedStdout ();

	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->status, 3);
	// One line only: the first command failed, so the second, which is not sticky, never printed
	// its "end".
	ASSERT_EQ (lines (process->out.raw).size (), 1u);
	/* The secret reached the command; the runner's copy of its output
	 * is the program's own. */
	EXPECT_EQ (lines (process->out.raw)[0], "pa55|pa55|");
	for (const auto &line : lines (process->err.raw))
		EXPECT_EQ (line.find ("pa55"), std::string::npos) << line;
	EXPECT_EQ (printed.find ("pa55"), std::string::npos) << printed;
	EXPECT_NE (printed.find ("\t[standard input: ********]\n"), std::string::npos) << printed;

	/* A command that ends without reading its input does not harm the runner. */
	om_process_clear (process);
	om_process_begin_command (process, "true");
	// One megabyte is more than a Linux pipe holds by default, so it cannot simply be written in
	// one go and forgotten: the writer still has data left when the command exits.
	om_process_set_input (process, std::string (1 << 20, 'x').c_str ());
	om_process_end_command (process);
	queue ({ "sh", "-c", "cat; echo end" });
	g_autoptr (OmError) second = execute ();
	EXPECT_EQ (second, nullptr);
	// The unread input must not spill over into the next command, whose cat would print it before
	// "end".
	EXPECT_EQ (lines (process->out.raw), std::vector<std::string> { "end" });
}

TEST_F (ProcessTest, RefusedListRunsOnlyItsCleanUp)
{
	queue_touch ("work");
	queue_touch ("clean-up", true);
	om_process_refuse (process, g_error_new_literal (G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "cannot run"));
	// The first refusal wins; this one must not replace its message.
	om_process_refuse (process, g_error_new_literal (G_IO_ERROR, G_IO_ERROR_FAILED, "second"));

	g_autoptr (OmError) error = execute ();
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->type, OM_ERROR_GENERIC);
	ASSERT_NE (error->gerror, nullptr);
	EXPECT_STREQ (error->gerror->message, "cannot run");
	EXPECT_FALSE (om_test::exists (tmp / "work"));
	EXPECT_TRUE (om_test::exists (tmp / "clean-up"));

	/* A new list starts without the refusal. */
	om_process_clear (process);
	queue_touch ("next");
	g_autoptr (OmError) next = execute ();
	EXPECT_EQ (next, nullptr);
	EXPECT_TRUE (om_test::exists (tmp / "next"));
}

/* A child of this process that has exited and waits to be reaped. */
bool
has_exited_child ()
{
	// If the directory cannot be opened, proc is NULL and the loop ends at once with no child
	// found.
	g_autoptr (GDir) proc = g_dir_open ("/proc", 0, nullptr);
	for (const char *name; proc != nullptr && (name = g_dir_read_name (proc)) != nullptr;) {
		g_autofree char *path = g_build_filename ("/proc", name, "stat", nullptr);
		g_autofree char *stat = nullptr;
		// Names that do not start with a digit are not processes, and a process can vanish between
		// listing and reading.
		if (!g_ascii_isdigit (name[0]) || !g_file_get_contents (path, &stat, nullptr, nullptr))
			continue;
		const char *end = strrchr (stat, ')');
		char state = 0;
		int ppid = 0;
		// After the name come the state and the parent's id: from "77 (sh) Z 41" this reads Z and
		// 41. Both values must be read for the entry to count.
		if (end != nullptr && sscanf (end + 1, " %c %d", &state, &ppid) == 2 && state == 'Z' && ppid == getpid ())
			return true;
	}
	return false;
}

/* Stopping when the work is done already (only its end has not been
 * seen yet) changes nothing, unless more work was to follow. */
TEST_F (ProcessTest, CancelAfterTheLastCommandEndedIsTooLate)
{
	// The same late stop is tried twice. With only the clean-up left, the work is complete and no
	// error is due; with another ordinary command waiting, it must be skipped and the stop
	// reported.
	for (const bool more_work : { false, true }) {
		SCOPED_TRACE (more_work ? "more work follows" : "the last command");
		om_process_clear (process);
		queue ({ "sh", "-c", "echo done" });
		if (more_work)
			queue_touch ("second");
		queue_touch ("clean-up", true);

		g_autoptr (GCancellable) cancellable = g_cancellable_new ();
		/* Once the line is read, wait for the command's exit and stop. */
		om_process_set_out_line_func (process, +[] (char *, gpointer data) {
			// Blocks inside the callback, which keeps the main loop from noticing the exit, so the
			// stop falls between the command's end and its discovery. The wait is bounded to 30000
			// steps of a millisecond, about half a minute.
			for (int i = 0; i < 30000 && !has_exited_child (); i++)
				g_usleep (1000);
			g_cancellable_cancel (G_CANCELLABLE (data));
		}, cancellable);
		g_autoptr (OmError) error = execute (cancellable);
		// The callback holds the cancellable of this round, which is released when the round ends.
		om_process_set_out_line_func (process, nullptr, nullptr);

		if (more_work) {
			ASSERT_NE (error, nullptr);
			EXPECT_EQ (error->type, OM_ERROR_STOPPED);
			EXPECT_FALSE (om_test::exists (tmp / "second"));
		}
		else {
			EXPECT_EQ (error, nullptr) << "the finished work was reported as stopped";
		}
		EXPECT_TRUE (om_test::exists (tmp / "clean-up"));
		// Otherwise the file of the first round would satisfy the check in the second.
		g_remove ((tmp / "clean-up").c_str ());
	}
}

TEST_F (ProcessTest, LargeOutputOnBothStreamsIsReadCompletely)
{
	/* Far more than a pipe holds, on both streams at once. */
	constexpr int kLines = 200000;
	// About 2.8 MB go to the error stream (14 bytes a line) and 6 MB to the output (30 bytes a
	// line) at the same time. A runner that read one stream to its end before the other would
	// hang, since the writer of the unread one blocks on a full pipe and the shell waits for both.
	const std::string script = "yes 'an error line' | head -n " + std::to_string (kLines) + " >&2 & "
		"yes 'an output line of some length' | head -n " + std::to_string (kLines) + "; wait";
	int out_count = 0;
	om_process_set_out_line_func (process, +[] (char *, gpointer data) { ++*static_cast<int *> (data); }, &out_count);
	queue ({ "sh", "-c", script.c_str () });

	g_autoptr (OmError) error = execute ();
	EXPECT_EQ (error, nullptr);
	EXPECT_EQ (out_count, kLines);
	EXPECT_EQ ((int) g_list_length (process->out.raw), kLines);
	EXPECT_EQ ((int) g_list_length (process->err.raw), kLines);
	// The last line must be whole too, not cut where a read happened to end.
	EXPECT_STREQ (static_cast<char *> (g_list_last (process->err.raw)->data), "an error line");
}
