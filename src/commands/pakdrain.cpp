/* pakdrain FILE CPIO-ARG...: streams the cpio payload of the rpm package
 * FILE through its decompressor into /bin/cpio, which gets CPIO-ARG... as
 * they are.  The package is checked before anything runs: every count and
 * length read from its headers must fit the file. */
#include <array>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <glib-unix.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char CPIO_PROGRAM[] = "/bin/cpio";
constexpr char DECOMPRESS_OPTION[] = "-dc";

constexpr guint64 LEAD_SIZE = 96;
constexpr std::array<guint8, 4> LEAD_MAGIC = { 0xED, 0xAB, 0xEE, 0xDB };
constexpr std::array<guint8, 3> HEADER_MAGIC = { 0x8E, 0xAD, 0xE8 };
/* Magic, version and reserved bytes, then the index entry count and the
 * data store length. */
constexpr guint64 HEADER_INTRO_SIZE = 16;
constexpr guint64 INDEX_ENTRY_SIZE = 16;
/* The largest counts the rpm tools themselves accept. */
constexpr guint32 MAX_INDEX_ENTRIES = 0xFFFF;
constexpr guint32 MAX_DATA_LENGTH = 0x0FFFFFFF;
constexpr guint64 PAYLOAD_MAGIC_SIZE = 8;

struct Compressor {
	std::string_view magic;
	const char      *program;
};

/* Tried in order against the first bytes of the payload; lzma streams
 * have no magic of their own and are what is left. */
constexpr std::array<Compressor, 4> compressors = {{
	{ { "BZh", 3 }, "bzip2" },
	{ { "\x1F\x8B", 2 }, "gzip" },
	{ { "\xFD" "7zXZ\0", 6 }, "xz" },
	{ { "\x28\xB5\x2F\xFD", 4 }, "zstd" },
}};
constexpr char FALLBACK_DECOMPRESSOR[] = "lzma";

struct Header {
	guint32 index_entries;
	guint32 data_length;
};

void
report (const char *path,
	const char *message)
{
	g_printerr ("pakdrain: %s: %s\n", path, message);
}

/* Exactly size bytes at offset, or nothing. */
bool
read_at (int      fd,
	 guint64  offset,
	 guint8  *buffer,
	 gsize    size)
{
	gsize done = 0;
	while (done < size) {
		const ssize_t n = pread (fd, buffer + done, size - done, (off_t) (offset + done));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += (gsize) n;
	}
	return true;
}

guint32
read_be32 (const guint8 *bytes)
{
	return ((guint32) bytes[0] << 24) | ((guint32) bytes[1] << 16) | ((guint32) bytes[2] << 8) | bytes[3];
}

/* The header section at offset: its magic and counts, within the limits. */
std::optional<Header>
read_header (int         fd,
	     guint64     offset,
	     const char *path,
	     const char *what)
{
	std::array<guint8, HEADER_INTRO_SIZE> intro;
	if (!read_at (fd, offset, intro.data (), intro.size ())) {
		g_autofree char *message = g_strdup_printf (_("the %s is truncated"), what);
		report (path, message);
		return std::nullopt;
	}
	if (memcmp (intro.data (), HEADER_MAGIC.data (), HEADER_MAGIC.size ()) != 0) {
		g_autofree char *message = g_strdup_printf (_("the %s is damaged"), what);
		report (path, message);
		return std::nullopt;
	}
	Header header { read_be32 (intro.data () + 8), read_be32 (intro.data () + 12) };
	if (header.index_entries > MAX_INDEX_ENTRIES || header.data_length > MAX_DATA_LENGTH) {
		g_autofree char *message = g_strdup_printf (_("the %s has impossible sizes"), what);
		report (path, message);
		return std::nullopt;
	}
	return header;
}

guint64
header_end (guint64       offset,
	    const Header &header)
{
	return offset + HEADER_INTRO_SIZE + INDEX_ENTRY_SIZE * header.index_entries + header.data_length;
}

/* Where the payload starts, after the lead, the signature header with its
 * padding to 8 bytes, and the main header. */
std::optional<guint64>
find_payload (int         fd,
	      guint64     file_size,
	      const char *path)
{
	std::array<guint8, LEAD_MAGIC.size ()> lead;
	if (file_size < LEAD_SIZE || !read_at (fd, 0, lead.data (), lead.size ())
	    || memcmp (lead.data (), LEAD_MAGIC.data (), LEAD_MAGIC.size ()) != 0)
	{
		report (path, _("not an rpm package"));
		return std::nullopt;
	}

	const auto signature = read_header (fd, LEAD_SIZE, path, _("signature header"));
	if (!signature)
		return std::nullopt;
	guint64 main_offset = header_end (LEAD_SIZE, *signature);
	main_offset += (8 - main_offset % 8) % 8;
	if (main_offset >= file_size) {
		report (path, _("the package header is missing"));
		return std::nullopt;
	}

	const auto main_header = read_header (fd, main_offset, path, _("package header"));
	if (!main_header)
		return std::nullopt;
	const guint64 payload = header_end (main_offset, *main_header);
	if (payload + PAYLOAD_MAGIC_SIZE > file_size) {
		report (path, _("the payload is missing"));
		return std::nullopt;
	}
	return payload;
}

const char *
find_decompressor (const guint8 *magic)
{
	for (const auto &compressor : compressors) {
		if (memcmp (magic, compressor.magic.data (), compressor.magic.size ()) == 0)
			return compressor.program;
	}
	return FALLBACK_DECOMPRESSOR;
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

	const auto payload = find_payload (fd, (guint64) buf.st_size, path);
	std::array<guint8, PAYLOAD_MAGIC_SIZE> magic;
	if (!payload || !read_at (fd, *payload, magic.data (), magic.size ())
	    || lseek (fd, (off_t) *payload, SEEK_SET) < 0)
	{
		close (fd);
		return 1;
	}

	/* The package itself, positioned at its payload, is the
	 * decompressor's input: no copy, and the bytes read are those that
	 * were checked. */
	int pipe_fds[2];
	g_autoptr (GError) error = nullptr;
	if (!g_unix_open_pipe (pipe_fds, FD_CLOEXEC, &error)) {
		g_printerr ("pakdrain: %s\n", error->message);
		close (fd);
		return 1;
	}

	const GPid decompressor = spawn ({ find_decompressor (magic.data ()), DECOMPRESS_OPTION, nullptr },
					 fd, pipe_fds[1], G_SPAWN_SEARCH_PATH);
	close (fd);
	close (pipe_fds[1]);

	std::vector<const char *> cpio_argv = { CPIO_PROGRAM };
	for (int i = 2; i < argc; i++)
		cpio_argv.push_back (argv[i]);
	cpio_argv.push_back (nullptr);
	const GPid cpio = (decompressor != 0) ? spawn (cpio_argv, pipe_fds[0], -1, G_SPAWN_DEFAULT) : 0;
	close (pipe_fds[0]);

	const int decompressor_status = (decompressor != 0) ? wait_for (decompressor) : (1 << 8);
	const int cpio_status = (cpio != 0) ? wait_for (cpio) : (1 << 8);

	/* The first stage that failed on its own: a decompressor cut off
	 * because cpio stopped reading reports nothing. */
	if (!ended_by_broken_pipe (decompressor_status) && exit_code (decompressor_status) != 0)
		return exit_code (decompressor_status);
	return exit_code (cpio_status);
}
