#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sched.h>
#include <set>
#include <string>
#include <vector>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include "program-launch.h"
#include "test-support.h"

/* The program killed in the middle of an add: its commands, and what they
 * started themselves, must not outlive it, nothing of its work may stay,
 * and the archive is the one it was. */

namespace {

constexpr gsize kPayloadSize = 32 << 20;

/* The parent process id of pid, or 0 when it is gone. */
pid_t
parent_of (pid_t pid)
{
	g_autofree char *path = g_strdup_printf ("/proc/%d/stat", (int) pid);
	g_autofree char *stat = nullptr;
	if (!g_file_get_contents (path, &stat, nullptr, nullptr))
		return 0;
	const char *end_of_name = strrchr (stat, ')');
	if (end_of_name == nullptr)
		return 0;
	char state = 0;
	int parent = 0;
	if (sscanf (end_of_name + 1, " %c %d", &state, &parent) != 2)
		return 0;
	return (state == 'Z') ? 0 : parent;
}

bool
is_gone (pid_t pid)
{
	return parent_of (pid) == 0;
}

/* Every process below ancestor, children first. */
std::vector<pid_t>
descendants_of (pid_t ancestor)
{
	std::vector<std::pair<pid_t, pid_t>> processes; /* pid, parent */
	GDir *dir = g_dir_open ("/proc", 0, nullptr);
	if (dir == nullptr)
		return {};
	while (const char *name = g_dir_read_name (dir)) {
		const pid_t pid = (pid_t) g_ascii_strtoll (name, nullptr, 10);
		if (pid > 0)
			processes.emplace_back (pid, parent_of (pid));
	}
	g_dir_close (dir);

	std::vector<pid_t> found = { ancestor };
	for (size_t next = 0; next < found.size (); next++)
		for (const auto &[pid, parent] : processes)
			if (parent == found[next])
				found.push_back (pid);
	found.erase (found.begin ());
	return found;
}

/* The program that pid runs, by its base name ("" when gone). */
std::string
program_of (pid_t pid)
{
	g_autofree char *link = g_strdup_printf ("/proc/%d/exe", (int) pid);
	g_autofree char *target = g_file_read_link (link, nullptr);
	if (target == nullptr)
		return {};
	g_autofree char *basename = g_path_get_basename (target);
	return basename;
}

/* Every item whose name marks it as work of the program, below folder. */
std::vector<std::string>
work_items_below (const std::string &folder)
{
	std::vector<std::string> found;
	for (const auto &path : om_test::list_tree (folder)) {
		g_autofree char *basename = g_path_get_basename (path.c_str ());
		if (g_str_has_prefix (basename, ".om-"))
			found.push_back (path);
	}
	return found;
}

/* Runs the main loop until done() holds, looking again every 10 ms. */
bool
poll_until (const std::function<bool ()> &done)
{
	const guint pulse = g_timeout_add (10, +[] (gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
	const bool ok = om_test::run_main_loop_until (done, 120000);
	g_source_remove (pulse);
	return ok;
}

/* One processor of those the test may use: the archiver then takes long
 * enough to be caught at work, however fast the machine. */
void
run_on_one_processor (gpointer)
{
	cpu_set_t allowed;
	if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
		return;
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
		if (CPU_ISSET (cpu, &allowed)) {
			cpu_set_t one;
			CPU_ZERO (&one);
			CPU_SET (cpu, &one);
			sched_setaffinity (0, sizeof (one), &one);
			return;
		}
	}
}

struct SignalCase {
	int         signum;
	const char *name;
};

class E2eSignalsTest : public OmTest, public ::testing::WithParamInterface<SignalCase> {
protected:
	static void
	SetUpTestSuite ()
	{
		om_test::start_program_suite ();
	}

	static void
	TearDownTestSuite ()
	{
		om_test::stop_program_suite ();
	}

	void
	SetUp () override
	{
		if (g_getenv ("DISPLAY") == nullptr)
			GTEST_SKIP () << "no display";
		om_test::make_dirs (tmp / "tmp");
	}

	GSubprocess *
	start_ombrix (const std::vector<std::string> &args,
		      const char                     *backend = nullptr,
		      const std::string              &programs = "")
	{
		om_test::LaunchOptions options { tmp.path (), tmp / "home" };
		/* Every usual place for work folders is inside the test folder. */
		options.env = { { "TMPDIR", tmp / "tmp" } };
		if (backend != nullptr)
			options.env.emplace_back ("OMBRIX_BACKEND", backend);
		/* A folder of programs that stand in for the real ones. */
		if (!programs.empty ())
			options.env.emplace_back ("PATH", programs + ":" + g_getenv ("PATH"));
		options.child_setup = run_on_one_processor;
		return om_test::start_ombrix (args, options,
			static_cast<GSubprocessFlags> (G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
	}

	/* Waits for a process of the program that runs archiver (a command or
	 * one that a command started) and freezes it, so that the work is still
	 * under way whenever the signal comes; 0 when the program ended first. */
	pid_t
	catch_archiver (GSubprocess *process,
			const char  *archiver_name)
	{
		const pid_t program = (pid_t) g_ascii_strtoll (g_subprocess_get_identifier (process), nullptr, 10);
		pid_t archiver = 0;
		poll_until ([&] {
			for (const pid_t descendant : descendants_of (program)) {
				if (program_of (descendant).starts_with (archiver_name)) {
					kill (descendant, SIGSTOP);
					archiver = descendant;
				}
			}
			return (archiver != 0) || is_gone (program);
		});
		return archiver;
	}

	/* Sends signum to the program and waits until it has died of it. */
	void
	kill_program (GSubprocess *process,
		      int          signum,
		      const char  *name)
	{
		g_subprocess_send_signal (process, signum);
		om_test::AsyncWaiter waiter;
		g_subprocess_wait_async (process, nullptr, om_test::AsyncWaiter::callback, &waiter);
		waiter.wait ();
		ASSERT_TRUE (g_subprocess_get_if_signaled (process)) << name;
		EXPECT_EQ (g_subprocess_get_term_sig (process), signum) << name;
	}

	std::string
	write_payload ()
	{
		std::string payload (kPayloadSize, '\0');
		g_autoptr (GRand) rand = g_rand_new_with_seed (7);
		for (auto &byte : payload)
			byte = static_cast<char> (g_rand_int (rand));
		const std::string path = tmp / "payload.bin";
		om_test::write_file (path, payload);
		return path;
	}
};

/* A real (stopped) command of the archiver that adds is under way when the
 * program gets the signal: 7-Zip writing a self-extracting archive, zip
 * appending to the work copy of a zip. */
TEST_P (E2eSignalsTest, AddLeavesTheArchiveAsItWasAndNothingBehind)
{
	SKIP_UNLESS_PROGRAM ("7z");
	SKIP_UNLESS_PROGRAM ("zip");
	const SignalCase &c = GetParam ();
	om_test::write_file (tmp / "old.txt", "the archive's only entry\n");
	const struct {
		const char *archiver;
		const char *name;
		om_test::Strings make;  /* ahead of the archive and "old.txt" */
	} archivers[] = {
		{ "7z", "kept.exe", { "7z", "a", "-sfx" } },
		{ "zip", "kept.zip", { "zip", "-q" } },
	};
	const std::string payload = write_payload ();
	for (const auto &a : archivers) {
		SCOPED_TRACE (a.archiver);
		const std::string archive = tmp / a.name;
		om_test::Strings make = a.make;
		make.insert (make.end (), { archive, "old.txt" });
		om_test::run_ok (make, tmp.path ());
		const std::string original = om_test::read_file (archive);

		g_autoptr (GSubprocess) process = start_ombrix ({ "--add-to=" + archive, payload });
		ASSERT_NE (process, nullptr);
		const pid_t archiver = catch_archiver (process, a.archiver);
		ASSERT_NE (archiver, 0) << "the program ended before its archiver's command was seen";

		kill_program (process, c.signum, c.name);

		/* A child killed after the program is reaped by somebody else. */
		EXPECT_TRUE (poll_until ([archiver] { return is_gone (archiver); })) << c.name << ": the archiver outlived the program";
		if (!is_gone (archiver))
			kill (archiver, SIGKILL);

		EXPECT_EQ (om_test::read_file (archive), original) << c.name;

		if (c.signum == SIGKILL) {
			/* Nothing could clean up: the next run does, beside the archive
			 * as soon as it works there again, and in the usual places. */
			om_test::write_file (tmp / "new.txt", "added later\n");
			g_autoptr (GSubprocess) next = start_ombrix ({ "--add-to=" + archive, tmp / "new.txt" });
			ASSERT_NE (next, nullptr);
			ASSERT_TRUE (g_subprocess_wait_check (next, nullptr, nullptr));
		}
		EXPECT_EQ (work_items_below (tmp.path ()), std::vector<std::string> {}) << c.name;
	}
}

/* The tar command compresses through a program of its own: killed without
 * a chance to clean up, the program takes that one along as well. */
TEST_F (E2eSignalsTest, KilledProgramTakesTheProgramsOfAPipelineAlong)
{
	SKIP_UNLESS_PROGRAM ("tar");
	SKIP_UNLESS_PROGRAM ("xz");
	g_autoptr (GSubprocess) process = start_ombrix ({ "--add-to=" + tmp / "new.tar.xz", write_payload () }, "OmCommandTar");
	ASSERT_NE (process, nullptr);
	const pid_t program = (pid_t) g_ascii_strtoll (g_subprocess_get_identifier (process), nullptr, 10);
	const pid_t compressor = catch_archiver (process, "xz");
	ASSERT_NE (compressor, 0) << "the program ended before tar's compressor was seen";
	const std::vector<pid_t> started = descendants_of (program);

	kill_program (process, SIGKILL, "SIGKILL");

	for (const pid_t pid : started) {
		EXPECT_TRUE (poll_until ([pid] { return is_gone (pid); })) << program_of (pid) << " outlived the program";
		if (!is_gone (pid))
			kill (pid, SIGKILL);
	}
	EXPECT_FALSE (om_test::exists (tmp / "new.tar.xz"));
}

/* The library engine compresses a .tar.lrz through lrzip, which the
 * library starts itself: no command of ours, and still it must not go on
 * after the program. */
TEST_F (E2eSignalsTest, TerminationStopsTheLibraryEnginesFilterProgram)
{
	SKIP_UNLESS_PROGRAM ("lrzip");
	const std::string payload = write_payload ();
	for (const SignalCase c : { SignalCase { SIGTERM, "SIGTERM" }, SignalCase { SIGINT, "SIGINT" }, SignalCase { SIGHUP, "SIGHUP" } }) {
		const std::string archive = tmp / (std::string ("new-") + c.name + ".tar.lrz");
		g_autoptr (GSubprocess) process = start_ombrix ({ "--add-to=" + archive, payload });
		ASSERT_NE (process, nullptr);
		const pid_t filter = catch_archiver (process, "lrzip");
		ASSERT_NE (filter, 0) << c.name << ": the program ended before lrzip was seen";

		kill_program (process, c.signum, c.name);

		EXPECT_TRUE (is_gone (filter)) << c.name << ": lrzip outlived the program";
		if (!is_gone (filter))
			kill (filter, SIGKILL);
		EXPECT_FALSE (om_test::exists (archive)) << c.name;
		EXPECT_EQ (work_items_below (tmp.path ()), std::vector<std::string> {}) << c.name;
	}
}

/* The library engine writes an extracted file under its final name: a
 * signal while it does takes the unfinished file away.  The data comes
 * through a stand-in for lrzip, which the library runs to read a .tar.lrz:
 * it gives the start of a tar whose file is larger and then waits, so the
 * file is being written whenever the signal comes. */
TEST_F (E2eSignalsTest, ExtractionLeavesNoUnfinishedFileUnderItsName)
{
	om_test::write_file (tmp / "src/big.bin", std::string (1 << 20, 'x'));
	om_test::run_ok ({ "tar", "-cf", tmp / "whole.tar", "-C", tmp / "src", "big.bin" });
	om_test::write_file (tmp / "start.tar", om_test::read_file (tmp / "whole.tar").substr (0, 512 + 65536));
	/* The waiting is left to a child of the stand-in, which holds the
	 * output open: the program's stop of its own children must not end
	 * the data, or the engine would take the file away on the read error. */
	om_test::write_file (tmp / "programs/lrzip", "#!/bin/sh\nsleep 3600 &\necho $! > '" + tmp / "waiting.pid" + "'\ncat '" + tmp / "start.tar" + "'\nwait\n");
	ASSERT_EQ (chmod ((tmp / "programs/lrzip").c_str (), 0755), 0);
	/* What the library looks for in an lrzip file: the magic, version 0.6. */
	om_test::write_file (tmp / "a.tar.lrz", std::string ("LRZI\0\6", 6) + std::string (18, '\0'));

	for (const SignalCase c : { SignalCase { SIGTERM, "SIGTERM" }, SignalCase { SIGINT, "SIGINT" }, SignalCase { SIGHUP, "SIGHUP" } }) {
		const std::string destination = tmp / (std::string ("out-") + c.name);
		om_test::make_dirs (destination);
		g_autoptr (GSubprocess) process = start_ombrix ({ "--extract-to=" + destination, tmp / "a.tar.lrz" }, nullptr, tmp / "programs");
		ASSERT_NE (process, nullptr);
		const pid_t program = (pid_t) g_ascii_strtoll (g_subprocess_get_identifier (process), nullptr, 10);
		const std::string file = destination + "/big.bin";
		ASSERT_TRUE (poll_until ([&] {
			GStatBuf info;
			return ((g_stat (file.c_str (), &info) == 0) && (info.st_size > 0)) || is_gone (program);
		})) << c.name;
		ASSERT_FALSE (is_gone (program)) << c.name << ": the program ended before it wrote the file";

		kill_program (process, c.signum, c.name);
		const pid_t waiting = (pid_t) g_ascii_strtoll (om_test::read_file (tmp / "waiting.pid").c_str (), nullptr, 10);
		if (waiting > 0)
			kill (waiting, SIGKILL);
		g_remove ((tmp / "waiting.pid").c_str ());

		EXPECT_FALSE (om_test::exists (file)) << c.name << ": the unfinished file is left under its name";
		EXPECT_EQ (work_items_below (tmp.path ()), std::vector<std::string> {}) << c.name;
	}
}

INSTANTIATE_TEST_SUITE_P (Signals, E2eSignalsTest,
	::testing::Values (SignalCase { SIGTERM, "SIGTERM" },
			   SignalCase { SIGINT, "SIGINT" },
			   SignalCase { SIGHUP, "SIGHUP" },
			   SignalCase { SIGKILL, "SIGKILL" }),
	[] (const ::testing::TestParamInfo<SignalCase> &info) { return std::string (info.param.name); });

} // namespace
