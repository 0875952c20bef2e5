/* Shared helpers for the test programs: private temporary folders, running
 * the main loop until an asynchronous call completes, and running the real
 * tools to make files and archives. */
#pragma once

#include <functional>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace om_test {

using Strings = std::vector<std::string>;

/* A private folder that is removed with everything in it when it goes out of scope. */
class TempDir {
public:
	TempDir ();
	~TempDir ();
	TempDir (const TempDir &) = delete;
	TempDir &operator= (const TempDir &) = delete;

	const std::string &path () const { return path_; }
	std::string operator/ (std::string_view relative) const;
	/* A new reference to the GFile of a path inside the folder. */
	GFile *file (std::string_view relative = {}) const;
	/* A new list of new references to the GFiles of paths inside the folder. */
	GList *files (const std::vector<std::string> &relative) const;

private:
	std::string path_;
};

/* Files */

void write_file (const std::string &path, std::string_view contents);
std::string read_file (const std::string &path);
/* Bytes that do not compress, the same for the same seed. */
std::string random_bytes (guint32 seed, size_t size);
void make_dirs (const std::string &path);
bool exists (const std::string &path);
/* Access and modification time of path (following a link). */
void set_mtime (const std::string &path, time_t mtime);
/* Every item below a folder as a sorted list of relative paths; folders end with "/",
 * symbolic links as "name -> target". */
std::vector<std::string> list_tree (const std::string &folder);
Strings sorted (Strings items);
/* The file URI of an absolute path. */
std::string uri_of (const std::string &path);

/* Programs */

struct ProcessResult {
	int exit_status = -1;
	std::string out;
	std::string err;
};

/* Runs a program with an argument vector (no shell) and waits for it. */
ProcessResult run_program (const std::vector<std::string> &argv, const std::string &cwd = {});
/* The same, failing the current test when the program does not exit with 0. */
std::string run_ok (const std::vector<std::string> &argv, const std::string &cwd = {});
bool program_available (const char *name);

/* The stored paths of an archive as the reference tool lists them, sorted;
 * archive_files leaves out the folder entries. */
Strings archive_listing (const std::string &path);
Strings archive_files (const std::string &path);
/* The contents of one member, as the reference tool extracts it. */
std::string archive_member (const std::string &archive, const std::string &member);
/* The bytes of a zip with the UTF-8 flag set on the entry named name: in
 * its local header, and in its central record too when asked. */
std::string flagged_utf8 (std::string bytes, const std::string &name, bool in_central_record);

/* Fills the archive type registry once per process, with HOME and the
 * configuration folder in a private folder: start-up migrates option
 * folders.  TRUE on the first call. */
bool initialize_registry_once ();

/* A session bus of the process's own, up and named by
 * DBUS_SESSION_BUS_ADDRESS, so that no other instance of the program can be
 * met there.  DISPLAY, which starting it clears, is kept.  The caller takes
 * it down (g_test_dbus_down) and drops it. */
GTestDBus *start_private_session_bus ();

/* Main loop */

/* Iterates the default main context until done() holds, failing the test after timeout_ms. */
bool run_main_loop_until (const std::function<bool ()> &done, guint timeout_ms = 120000);

/* Collects the result of one asynchronous call: pass callback and this as user data. */
class AsyncWaiter {
public:
	AsyncWaiter () = default;
	~AsyncWaiter ();
	AsyncWaiter (const AsyncWaiter &) = delete;
	AsyncWaiter &operator= (const AsyncWaiter &) = delete;

	static void callback (GObject *source, GAsyncResult *result, gpointer user_data);
	/* Waits for the callback; returns the result (owned by the waiter). */
	GAsyncResult *wait (guint timeout_ms = 120000);
	bool done () const { return result_ != nullptr; }

private:
	GAsyncResult *result_ = nullptr;
};

/* Access checks */

/* The real user id, set to an unprivileged one while it lives: access
 * checks then refuse what root would be allowed.  Nothing changes for a
 * user who is not root. */
class UnprivilegedAccess {
public:
	UnprivilegedAccess ();
	~UnprivilegedAccess ();
	UnprivilegedAccess (const UnprivilegedAccess &) = delete;
	UnprivilegedAccess &operator= (const UnprivilegedAccess &) = delete;

private:
	bool switched_ = false;
};

} // namespace om_test

/* A test with its own temporary folder. */
class OmTest : public ::testing::Test {
protected:
	om_test::TempDir tmp;
};

#define SKIP_UNLESS_PROGRAM(name) \
	do { if (!om_test::program_available (name)) GTEST_SKIP () << name << " is not installed"; } while (0)
