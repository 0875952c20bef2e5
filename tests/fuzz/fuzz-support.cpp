/*
 * Readies the process for fuzzing, runs the end of a listing on entries already in place, and puts
 * input bytes behind a path for code that reads only files.
 */
#include "fuzz-support.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

void
fuzz_support_init (void)
{
	static bool done = false;
	if (done)
		return;
	done = true;
	/* abort () rather than GLib's breakpoint trap, which the fuzzer does not catch. */
	g_log_set_writer_func (+[] (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer) {
		if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) == 0)
			return G_LOG_WRITER_HANDLED;
		g_log_writer_standard_streams (level, fields, n_fields, nullptr);
		abort ();
	}, nullptr, nullptr);
	g_set_print_handler (+[] (const char *) {});
}

void
fuzz_finish_listing (OmArchive *archive)
{
	g_autoptr (GTask) task = g_task_new (archive, nullptr, nullptr, nullptr);
	g_task_set_source_tag (task, (gpointer) om_archive_list);
	// The result is set before the finish call, which therefore sees a listing that succeeded.
	g_task_return_boolean (task, TRUE);
	om_archive_operation_finish (archive, G_ASYNC_RESULT (task), nullptr);
	/* The task completes from an idle, which holds the archive until it runs. */
	while (g_main_context_iteration (nullptr, FALSE))
		;
}

int
fuzz_open_memory_file (const std::uint8_t *data,
		       size_t              size,
		       char              **path)
{
	const int fd = memfd_create ("fuzz-input", MFD_CLOEXEC);
	if (fd < 0)
		abort ();
	// A write may take only part of the data, so each round goes on from done; empty input leaves
	// an empty file.
	for (size_t done = 0; done < size;) {
		const ssize_t n = write (fd, data + done, size - done);
		if (n <= 0)
			abort ();
		done += (size_t) n;
	}
	*path = g_strdup_printf ("/proc/self/fd/%d", fd);
	// Opening the path starts at offset 0, although this descriptor stands at the end.
	return fd;
}
