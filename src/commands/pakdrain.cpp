/* pakdrain FILE CPIO-ARG...: streams the cpio payload of the rpm package
 * FILE through its decompressor (if it has one) into /bin/cpio, which gets
 * CPIO-ARG... as they are.  The package is checked before anything runs. */
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <glib-unix.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "rpm-package.h"

namespace {

constexpr char CPIO_PROGRAM[] = "/bin/cpio";
constexpr char DECOMPRESS_OPTION[] = "-dc";

void
report (const char *path,
	const char *message)
{
	g_printerr ("pakdrain: %s: %s\n", path, message);
}

/* As a shell reports it: the exit code, or 128 + the signal. */
int
exit_code (int wait_status)
{
	if (WIFEXITED (wait_status))
		return WEXITSTATUS (wait_status);
	if (WIFSIGNALED (wait_status))
		return 128 + WTERMSIG (wait_status);
	return 1;
}

bool
ended_by_broken_pipe (int wait_status)
{
	return WIFSIGNALED (wait_status) && WTERMSIG (wait_status) == SIGPIPE;
}

int
wait_for (GPid pid)
{
	int status = 0;
	while (waitpid (pid, &status, 0) < 0) {
		if (errno != EINTR)
			return 1 << 8;
	}
	return status;
}

GPid
spawn (const std::vector<const char *> &argv,
       int                              stdin_fd,
       int                              stdout_fd,
       GSpawnFlags                      flags)
{
	g_autoptr (GError) error = nullptr;
	GPid pid = 0;
	if (!g_spawn_async_with_pipes_and_fds (nullptr, argv.data (), nullptr,
					       (GSpawnFlags) (G_SPAWN_DO_NOT_REAP_CHILD | flags),
					       nullptr, nullptr, stdin_fd, stdout_fd, -1, nullptr, nullptr, 0,
					       &pid, nullptr, nullptr, nullptr, &error))
	{
		g_printerr ("pakdrain: %s\n", error->message);
		return 0;
	}
	return pid;
}

} // namespace

int
main (int    argc,
      char **argv)
{
	setlocale (LC_ALL, "");
	bindtextdomain (GETTEXT_PACKAGE, OM_LOCALEDIR);
	bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");
	textdomain (GETTEXT_PACKAGE);

	/* A decompressor whose reader is done ends quietly, even when the
	 * caller ignores the signal. */
	signal (SIGPIPE, SIG_DFL);

	if (argc < 3)
		return 0;
	const char *path = argv[1];

	const int fd = g_open (path, O_RDONLY | O_CLOEXEC, 0);
	if (fd < 0) {
		const int saved_errno = errno;
		report (path, g_strerror (saved_errno));
		return 1;
	}

	struct stat buf;
	if (fstat (fd, &buf) != 0 || !S_ISREG (buf.st_mode)) {
		report (path, _("not an rpm package"));
		close (fd);
		return 1;
	}

	const auto payload = rpm_package_find_payload (fd, (guint64) buf.st_size, path);
	if (!payload || lseek (fd, (off_t) payload->offset, SEEK_SET) < 0) {
		close (fd);
		return 1;
	}

	/* The package itself, positioned at its payload, is the input of the
	 * decompressor (or of cpio for a payload stored as it is): no copy,
	 * and the bytes read are those that were checked. */
	int cpio_input = fd;
	GPid decompressor = 0;
	if (payload->decompressor != nullptr) {
		int pipe_fds[2];
		g_autoptr (GError) error = nullptr;
		if (!g_unix_open_pipe (pipe_fds, FD_CLOEXEC, &error)) {
			g_printerr ("pakdrain: %s\n", error->message);
			close (fd);
			return 1;
		}
		decompressor = spawn ({ payload->decompressor, DECOMPRESS_OPTION, nullptr }, fd, pipe_fds[1], G_SPAWN_SEARCH_PATH);
		close (fd);
		close (pipe_fds[1]);
		cpio_input = pipe_fds[0];
		if (decompressor == 0) {
			close (cpio_input);
			return 1;
		}
	}

	std::vector<const char *> cpio_argv = { CPIO_PROGRAM };
	for (int i = 2; i < argc; i++)
		cpio_argv.push_back (argv[i]);
	cpio_argv.push_back (nullptr);
	const GPid cpio = spawn (cpio_argv, cpio_input, -1, G_SPAWN_DEFAULT);
	close (cpio_input);

	const int decompressor_status = (decompressor != 0) ? wait_for (decompressor) : 0;
	const int cpio_status = (cpio != 0) ? wait_for (cpio) : (1 << 8);

	/* The first stage that failed on its own: a decompressor cut off
	 * because cpio stopped reading reports nothing. */
	if (!ended_by_broken_pipe (decompressor_status) && exit_code (decompressor_status) != 0)
		return exit_code (decompressor_status);
	return exit_code (cpio_status);
}
