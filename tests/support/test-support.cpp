/*
 * Supports the test programs with throwaway folders, file and archive inspection, child processes
 * and blocking waits on the GLib main loop, and holds their main function. A helper that meets
 * trouble generally records a Google Test failure and returns an empty or partial value, so the
 * calling test goes on unless it checks. The archive readers build on one another: archive_files
 * filters archive_listing, which parses the output of run_ok, which in turn wraps run_program.
 * AsyncWaiter likewise rests on run_main_loop_until, which drives the default main context in the
 * calling thread. The environment changes made for the bus and the registry affect the whole
 * process.
 */
#include "test-support.h"

#include <algorithm>
#include <clocale>
#include <unistd.h>
#include <utime.h>
#include <glib/gstdio.h>
#include "om-init.h"

namespace om_test {

namespace {

void
remove_tree (GFile *file)
{
	// Links are not followed, so a link to a folder is reported as a link and deleted itself, and
	// the recursion never leaves the tree.
	g_autoptr (GFileEnumerator) children = g_file_enumerate_children (file,
		G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
		G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
	// Null for a plain file or a folder that cannot be listed; the item itself is still tried
	// below.
	if (children != nullptr) {
		GFileInfo *info;
		while ((info = g_file_enumerator_next_file (children, nullptr, nullptr)) != nullptr) {
			// Each info comes as a new reference, dropped here at the end of the round.
			g_autoptr (GFileInfo) owned_info = info;
			g_autoptr (GFile) child = g_file_get_child (file, g_file_info_get_name (info));
			if (g_file_info_get_file_type (info) == G_FILE_TYPE_DIRECTORY)
				remove_tree (child);
			else
				g_file_delete (child, nullptr, nullptr);
		}
	}
	/* Tests make folders read-only on purpose; give the rights back first. */
	g_autofree char *path = g_file_get_path (file);
	g_chmod (path, 0700);
	g_file_delete (file, nullptr, nullptr);
}

// The root stays fixed while relative grows with the depth: with relative "a", a child "b" becomes
// item "a/b" and is looked up as root/a/b. Items arrive in directory order, and a folder that
// cannot be opened adds nothing below itself.
void
collect_tree (const std::string &root, const std::string &relative, std::vector<std::string> &items)
{
	const std::string folder = relative.empty () ? root : root + "/" + relative;
	g_autoptr (GDir) dir = g_dir_open (folder.c_str (), 0, nullptr);
	if (dir == nullptr)
		return;
	const char *name;
	while ((name = g_dir_read_name (dir)) != nullptr) {
		const std::string item = relative.empty () ? name : relative + "/" + name;
		const std::string full = root + "/" + item;
		// Tested before the folder check, which follows links: otherwise a link to a folder would
		// be listed as a folder and entered, and one pointing to its own parent would recurse
		// again and again.
		if (g_file_test (full.c_str (), G_FILE_TEST_IS_SYMLINK)) {
			g_autofree char *target = g_file_read_link (full.c_str (), nullptr);
			items.push_back (item + " -> " + (target != nullptr ? target : ""));
		}
		else if (g_file_test (full.c_str (), G_FILE_TEST_IS_DIR)) {
			items.push_back (item + "/");
			collect_tree (root, item, items);
		}
		else
			items.push_back (item);
	}
}

} // namespace

TempDir::TempDir ()
{
	g_autoptr (GError) error = nullptr;
	g_autofree char *path = g_dir_make_tmp ("ombrix-test-XXXXXX", &error);
	// On failure path_ stays empty, which tells the destructor that there is nothing to remove.
	if (path == nullptr)
		ADD_FAILURE () << "cannot make a temporary folder: " << error->message;
	else
		path_ = path;
}

TempDir::~TempDir ()
{
	if (path_.empty ())
		return;
	g_autoptr (GFile) file = g_file_new_for_path (path_.c_str ());
	remove_tree (file);
}

std::string
TempDir::operator/ (std::string_view relative) const
{
	return path_ + "/" + std::string (relative);
}

GFile *
TempDir::file (std::string_view relative) const
{
	// An empty relative path means the folder itself, without a trailing slash.
	const std::string path = relative.empty () ? path_ : *this / relative;
	return g_file_new_for_path (path.c_str ());
}

GList *
TempDir::files (const std::vector<std::string> &relative) const
{
	GList *list = nullptr;
	for (const auto &path : relative)
		list = g_list_append (list, file (path));
	return list;
}

void
write_file (const std::string &path, std::string_view contents)
{
	g_autofree char *parent = g_path_get_dirname (path.c_str ());
	g_mkdir_with_parents (parent, 0755);
	g_autoptr (GError) error = nullptr;
	// The length is passed because a string_view need not end in a zero byte, and the contents may
	// hold some.
	if (!g_file_set_contents (path.c_str (), contents.data (), (gssize) contents.size (), &error))
		ADD_FAILURE () << "cannot write " << path << ": " << error->message;
}

std::string
read_file (const std::string &path)
{
	g_autofree char *contents = nullptr;
	gsize length = 0;
	g_autoptr (GError) error = nullptr;
	if (!g_file_get_contents (path.c_str (), &contents, &length, &error)) {
		ADD_FAILURE () << "cannot read " << path << ": " << error->message;
		return {};
	}
	return std::string (contents, length);
}

void
set_mtime (const std::string &path,
	   time_t             mtime)
{
	struct utimbuf times = { mtime, mtime };
	// A fatal assertion leaves only this function, which must therefore return void; the caller
	// carries on.
	ASSERT_EQ (utime (path.c_str (), &times), 0) << path;
}

std::string
random_bytes (guint32 seed, size_t size)
{
	g_autoptr (GRand) rand = g_rand_new_with_seed (seed);
	std::string bytes (size, '\0');
	// The upper bound is exclusive, so values run from 0 to 255. With one draw per byte, a shorter
	// result is a prefix of a longer one from the same seed.
	for (auto &c : bytes)
		c = static_cast<char> (g_rand_int_range (rand, 0, 256));
	return bytes;
}

void
make_dirs (const std::string &path)
{
	if (g_mkdir_with_parents (path.c_str (), 0755) != 0)
		ADD_FAILURE () << "cannot make folder " << path;
}

bool
exists (const std::string &path)
{
	// The first test follows links and misses one whose target is gone; the second finds the link
	// itself.
	return g_file_test (path.c_str (), G_FILE_TEST_EXISTS) || g_file_test (path.c_str (), G_FILE_TEST_IS_SYMLINK);
}

std::vector<std::string>
list_tree (const std::string &folder)
{
	std::vector<std::string> items;
	collect_tree (folder, {}, items);
	std::sort (items.begin (), items.end ());
	return items;
}

Strings
sorted (Strings items)
{
	std::sort (items.begin (), items.end ());
	return items;
}

std::string
uri_of (const std::string &path)
{
	g_autofree char *uri = g_filename_to_uri (path.c_str (), nullptr, nullptr);
	return uri;
}

ProcessResult
run_program (const std::vector<std::string> &argv, const std::string &cwd)
{
	std::vector<char *> args;
	// The pointers are borrowed from argv, which outlives the synchronous spawn.
	for (const auto &arg : argv)
		args.push_back (const_cast<char *> (arg.c_str ()));
	args.push_back (nullptr);

	ProcessResult result;
	g_autofree char *out = nullptr;
	g_autofree char *err = nullptr;
	int wait_status = 0;
	g_autoptr (GError) error = nullptr;
	// When the program cannot be started, exit_status keeps its -1 and err carries GLib's message
	// instead of the program's output.
	if (!g_spawn_sync (cwd.empty () ? nullptr : cwd.c_str (), args.data (), nullptr,
			   G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait_status, &error))
	{
		result.err = error->message;
		return result;
	}
	result.out = out != nullptr ? out : "";
	result.err = err != nullptr ? err : "";
	// A program ended by a signal has no exit code and also gives -1.
	result.exit_status = WIFEXITED (wait_status) ? WEXITSTATUS (wait_status) : -1;
	return result;
}

std::string
run_ok (const std::vector<std::string> &argv, const std::string &cwd)
{
	ProcessResult result = run_program (argv, cwd);
	if (result.exit_status != 0) {
		std::string command;
		for (const auto &arg : argv)
			command += arg + " ";
		ADD_FAILURE () << "command failed (" << result.exit_status << "): " << command << "\n" << result.err;
	}
	return result.out;
}

bool
program_available (const char *name)
{
	g_autofree char *path = g_find_program_in_path (name);
	return path != nullptr;
}

Strings
archive_listing (const std::string &path)
{
	const std::string out = run_ok ({ "bsdtar", "-tf", path });
	Strings paths;
	// The newline after the last path leaves an empty final piece, skipped below: "a\nb\n" splits
	// into "a", "b" and "".
	g_auto (GStrv) lines = g_strsplit (out.c_str (), "\n", -1);
	for (char **line = lines; *line != nullptr; line++)
		if (**line != '\0')
			paths.push_back (*line);
	return sorted (paths);
}

Strings
archive_files (const std::string &path)
{
	Strings files;
	for (const auto &entry : archive_listing (path))
		if (!entry.ends_with ("/"))
			files.push_back (entry);
	return files;
}

std::string
archive_member (const std::string &archive, const std::string &member)
{
	return run_ok ({ "bsdtar", "-xOf", archive, member });
}

std::string
flagged_utf8 (std::string        bytes,
	      const std::string &name,
	      bool               in_central_record)
{
	/* The header before the name: its signature, and where its flags are. */
	auto flag = [&bytes, &name] (std::string_view signature, gsize header_size, gsize flags_at) {
		// The name may also occur in file data or in the other kind of header, so a match counts
		// only if the signature stands header_size bytes before it. The check on at comes first to
		// keep the unsigned subtraction from wrapping.
		for (auto at = bytes.find (name); at != std::string::npos; at = bytes.find (name, at + 1))
			if (at >= header_size && bytes.compare (at - header_size, 4, signature) == 0) {
				// The flags are a little-endian 16-bit field, and bit 11 marks UTF-8, which is
				// 0x08 in the second byte. For a local header at offset 0, the name is at 30 and
				// the byte changed is 30 - 30 + 6 + 1 = 7.
				bytes[at - header_size + flags_at + 1] |= 0x08;
				return;
			}
		ADD_FAILURE () << "no header for " << name;
	};
	flag ("PK\3\4", 30, 6);
	if (in_central_record)
		flag ("PK\1\2", 46, 8);
	return bytes;
}

bool
run_main_loop_until (const std::function<bool ()> &done, guint timeout_ms)
{
	bool timed_out = false;
	// The iteration below blocks until some source is ready; this timer guarantees a wake-up even
	// if nothing else happens.
	guint timeout_id = g_timeout_add (timeout_ms, +[] (gpointer data) -> gboolean {
		*static_cast<bool *> (data) = true;
		return G_SOURCE_REMOVE;
	}, &timed_out);

	while (!done () && !timed_out)
		g_main_context_iteration (nullptr, TRUE);

	// A timeout wins even if done() came true in the same iteration.
	if (timed_out) {
		ADD_FAILURE () << "timed out after " << timeout_ms << " ms waiting for the main loop";
		return false;
	}
	// The timer points at a local variable, so it must go before returning. After a timeout it has
	// already removed itself, so that path must not remove it again.
	g_source_remove (timeout_id);
	return true;
}

AsyncWaiter::~AsyncWaiter ()
{
	g_clear_object (&result_);
}

// The waiter must outlive the call, since the callback writes through its address. It takes its
// own reference because the caller's may end with the callback.
void
AsyncWaiter::callback (GObject *, GAsyncResult *result, gpointer user_data)
{
	auto self = static_cast<AsyncWaiter *> (user_data);
	g_set_object (&self->result_, result);
}

GAsyncResult *
AsyncWaiter::wait (guint timeout_ms)
{
	// The outcome shows in result_ itself: after a timeout it is still null, and the failure is
	// already recorded.
	run_main_loop_until ([this] { return result_ != nullptr; }, timeout_ms);
	return result_;
}

GTestDBus *
start_private_session_bus ()
{
	// Copied, because the string from g_getenv may not survive changes to the environment.
	g_autofree char *display = g_strdup (g_getenv ("DISPLAY"));
	GTestDBus *bus = g_test_dbus_new (G_TEST_DBUS_NONE);
	g_test_dbus_up (bus);
	if (display != nullptr)
		g_setenv ("DISPLAY", display, TRUE);
	return bus;
}

/* Access checks */

UnprivilegedAccess::UnprivilegedAccess ()
{
	// Only the real id changes, the one access() checks. The effective and saved ids stay 0, which
	// is what lets the destructor switch back; if the call fails, switched_ stays false and
	// nothing is undone.
	if (geteuid () == 0)
		switched_ = setresuid (65534, 0, 0) == 0;
}

UnprivilegedAccess::~UnprivilegedAccess ()
{
	if (switched_) {
		EXPECT_EQ (setresuid (0, 0, 0), 0);
	}
}

} // namespace om_test

#if defined (__SANITIZE_ADDRESS__)
/* Fontconfig and the MIME database keep their caches until the process ends,
 * and GLib drops its first quark block, made while it is loaded, once the
 * quarks outgrow it.  libarchive's xar reader ends each table of contents
 * with xmlCleanupParser, which deletes libxml2's thread key without freeing
 * the state that key held for the worker thread (about 1 KB per listing
 * made outside the main thread); only that allocation is suppressed. */
extern "C" const char *
__lsan_default_suppressions (void)
{
	return "leak:libfontconfig.so\nleak:g_content_type_guess\nleak:_dl_init\nleak:xmlGetGlobalState\n";
}

/* The system libraries lack frame pointers: only the slow unwinder sees the
 * frames that the suppressions name. */
extern "C" const char *
__asan_default_options (void)
{
	return "fast_unwind_on_malloc=0";
}
#endif

int
main (int argc, char **argv)
{
	setlocale (LC_ALL, "");
	::testing::InitGoogleTest (&argc, argv);
	return RUN_ALL_TESTS ();
}

bool
om_test::initialize_registry_once ()
{
	static bool done = false;
	if (done)
		return false;
	done = true;
	// Static, so the folder is made on the first call and lasts until the process exits, keeping
	// HOME valid for later tests.
	static TempDir home;
	g_setenv ("HOME", home.path ().c_str (), TRUE);
	g_setenv ("XDG_CONFIG_HOME", (home / "config").c_str (), TRUE);
	initialize_data ();
	return true;
}
