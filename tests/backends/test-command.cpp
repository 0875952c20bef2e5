/* The flows of the command backend base, through a small backend whose
 * "archive" is a text file of entries and whose program is a shell script
 * that logs every call. */

#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <memory>
#include <sys/stat.h>
#include "glib-utils.h"
#include "om-command.h"
#include "test-support.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

/* The archive: one entry per line, "TYPE PATH MTIME [TARGET]", with type
 * f (file), d (folder), l (symbolic link) or h (hard link). */

constexpr char ADD_SCRIPT[] = R"SH(
log=$1; archive=$2; from=$3; fail=$4; shift 4
if [ -n "$from" ]; then set -- $(cat "$from"); echo "add @ $*" >> "$log"; else echo "add $*" >> "$log"; fi
[ "$fail" = 1 ] && exit 3
for n; do if [ -d "$n" ]; then echo "d $n/ 0"; else echo "f $n 0"; fi; done >> "$archive"
)SH";

// Each name rewrites the archive through a temporary copy. An entry is dropped when its path
// equals the name, with or without a trailing slash, or lies below it: `dir/` takes `dir/a.txt`
// along but leaves `dirx`. The requested failure comes after logging and before any rewriting.
constexpr char DELETE_SCRIPT[] = R"SH(
log=$1; archive=$2; from=$3; fail=$4; shift 4
if [ -n "$from" ]; then set -- $(cat "$from"); echo "delete @ $*" >> "$log"; else echo "delete $*" >> "$log"; fi
[ "$fail" = 1 ] && exit 3
for n; do
	awk -v n="$n" '{ m = (substr(n, length(n)) == "/") ? n : n "/"; if ($2 != n && $2 != m && index($2, m) != 1) print }' "$archive" > "$archive.new"
	mv "$archive.new" "$archive"
done
)SH";

// Seven fixed arguments come first, so an unused one must still be passed as an empty string. No
// names selects every entry, a name ending in a slash also selects what is below it, and any other
// name must match exactly. The final `exit 0` is needed because the test for an empty `$extra`
// would otherwise leave status 1 behind.
constexpr char EXTRACT_SCRIPT[] = R"SH(
log=$1; archive=$2; dest=$3; from=$4; junk=$5; fail=$6; extra=$7; shift 7
names="$*"; [ -n "$from" ] && names=$(cat "$from")
echo "extract $names" >> "$log"
[ "$fail" = 1 ] && exit 3
while read type path mtime target; do
	take=0; [ -z "$names" ] && take=1
	for n in $names; do
		[ "$path" = "$n" ] && take=1
		case "$n" in */) case "$path" in "$n"*) take=1;; esac;; esac
	done
	[ $take = 1 ] || continue
	out=$path; [ "$junk" = 1 ] && out=$(basename "$path")
	mkdir -p "$(dirname "$dest/$out")"
	case $type in
	d) mkdir -p "$dest/$out";;
	f) echo "$path" > "$dest/$out";;
	l) ln -s "$target" "$dest/$out";;
	h) ln "$target" "$dest/$out";;
	esac
done < "$archive"
[ -n "$extra" ] && cd "$dest" && eval "$extra"
exit 0
)SH";

/* What the next backend object does; reset by every test. */
struct FakeConfig {
	// The scripts append to this file, so its lines are in the order the commands ran.
	std::string log;
	// Read when a command is built, so a test may set it after the archive has been opened and
	// listed.
	std::string fail_slot;           /* "add", "delete" or "extract": its command exits 3 */
	std::string after_extract;       /* shell run in the folder the program extracted to */
	// This and the other capability flags are copied into the object when it is created; set them
	// before open_archive(), or the object keeps the old values.
	bool list_from_file = true;
	bool can_delete_non_empty_folders = true;
	bool can_delete_all_files = true;
	bool can_junk_paths = false;
	// Every call of fake_handle_error uses one up, and that includes calls made for the listing in
	// open_archive().
	int restarts = 0;                /* handle_error asks for this many re-runs */
	int handle_error_calls = 0;
};

// Shared by the fixture, the instance init and the command functions. It is global because the
// GObject callbacks have no other argument through which a test could reach them.
FakeConfig fake;

}  // namespace

G_BEGIN_DECLS
#define OM_TYPE_TEST_COMMAND (om_test_command_get_type ())
G_DECLARE_FINAL_TYPE (OmTestCommand, om_test_command, OM, TEST_COMMAND, OmCommand)
G_END_DECLS

struct _OmTestCommand {
	// The parent instance must be the first member, since GObject casts between the two types by
	// address.
	OmCommand __parent;
};

G_DEFINE_FINAL_TYPE (OmTestCommand, om_test_command, OM_TYPE_COMMAND)

static void
begin_script (OmCommand  *self,
	      const char *script)
{
	// Opens the command and leaves it open: the caller adds the rest of the arguments in the order
	// the script reads them, then ends it.
	om_process_begin_command (self->process, "sh");
	om_process_add_arg (self->process, "-c");
	om_process_add_arg (self->process, script);
	// With `sh -c`, the argument after the script becomes `$0`. This filler makes the log `$1` and
	// the archive `$2`.
	om_process_add_arg (self->process, "sh");
	om_process_add_arg (self->process, fake.log.c_str ());
	om_process_add_arg (self->process, self->filename);
}

static const char *
fail_flag (const char *slot)
{
	// The slot is a std::string, so this compares the text and not the pointers.
	return (fake.fail_slot == slot) ? "1" : "0";
}

static void
add_names (OmCommand *self,
	   GList     *file_list)
{
	for (GList *scan = file_list; scan; scan = scan->next)
		om_process_add_arg (self->process, static_cast<char *> (scan->data));
}

static void
fake_list_line (char     *line,
		gpointer  data)
{
	// At most four pieces, so a link target keeps any spaces it has. Blank or short lines yield
	// fewer than three pieces and are skipped.
	g_auto (GStrv) fields = g_strsplit (line, " ", 4);
	if (g_strv_length (fields) < 3)
		return;
	FileData *fdata = file_data_new ();
	fdata->full_path = g_strconcat ("/", fields[1], nullptr);
	// Points into full_path, just past the slash, and is no allocation of its own: for `/dir/a` it
	// reads `dir/a`. It is valid only as long as full_path is.
	fdata->original_path = fdata->full_path + 1;
	fdata->modified = (time_t) g_ascii_strtoll (fields[2], nullptr, 10);
	fdata->dir = fields[0][0] == 'd';
	// Without a target, fields[3] is the NULL that ends the array, and g_strdup() turns NULL into
	// NULL. Hard links store their target here too.
	fdata->link = g_strdup (fields[3]);
	fdata->name = fdata->dir ? _g_path_get_dir_name (fdata->full_path) : g_strdup (_g_path_get_basename (fdata->full_path));
	fdata->path = _g_path_remove_level (fdata->full_path);
	om_archive_add_file (OM_ARCHIVE (data), fdata);
}

static gboolean
fake_list (OmCommand *self)
{
	// Every output line goes to fake_list_line, with the command object as its data, so `cat` on
	// the archive is all the listing needs.
	om_process_set_out_line_func (self->process, fake_list_line, self);
	om_process_begin_command (self->process, "sh");
	om_process_add_arg (self->process, "-c");
	om_process_add_arg (self->process, "echo list >> \"$1\"; cat \"$2\"");
	om_process_add_arg (self->process, "sh");
	om_process_add_arg (self->process, fake.log.c_str ());
	om_process_add_arg (self->process, self->filename);
	om_process_end_command (self->process);
	return TRUE;
}

static void
fake_add (OmCommand  *self,
	  const char *from_file,
	  GList      *file_list,
	  const char *base_dir,
	  gboolean    ,
	  gboolean    )
{
	begin_script (self, ADD_SCRIPT);
	// The names are relative to base_dir. The script's `-d` test, which tells folders from files,
	// looks them up from the working folder.
	om_process_set_working_dir (self->process, base_dir);
	// An empty string holds the place when there is no list file; leaving it out would shift the
	// fail flag and the names by one.
	om_process_add_arg (self->process, (from_file != nullptr) ? from_file : "");
	om_process_add_arg (self->process, fail_flag ("add"));
	// With a list file the script replaces its arguments by the file's content, so names given
	// here would be lost.
	if (from_file == nullptr)
		add_names (self, file_list);
	om_process_end_command (self->process);
}

static void
fake_delete (OmCommand  *self,
	     const char *from_file,
	     GList      *file_list)
{
	begin_script (self, DELETE_SCRIPT);
	// Same layout as in fake_add: list file or empty string, fail flag, then the names.
	om_process_add_arg (self->process, (from_file != nullptr) ? from_file : "");
	om_process_add_arg (self->process, fail_flag ("delete"));
	if (from_file == nullptr)
		add_names (self, file_list);
	om_process_end_command (self->process);
}

static void
fake_extract (OmCommand  *self,
	      const char *from_file,
	      GList      *file_list,
	      const char *dest_dir,
	      gboolean    ,
	      gboolean    ,
	      gboolean    junk_paths)
{
	begin_script (self, EXTRACT_SCRIPT);
	// From here the order is that of `$3` to `$7` in EXTRACT_SCRIPT: destination, list file, junk
	// flag, fail flag, extra shell code.
	om_process_add_arg (self->process, dest_dir);
	om_process_add_arg (self->process, (from_file != nullptr) ? from_file : "");
	// The program is asked to drop the folders only if it is configured to be able to. Otherwise
	// it extracts full paths, and flattening them is left to the base class.
	om_process_add_arg (self->process, (junk_paths && fake.can_junk_paths) ? "1" : "0");
	om_process_add_arg (self->process, fail_flag ("extract"));
	om_process_add_arg (self->process, fake.after_extract.c_str ());
	if (from_file == nullptr)
		add_names (self, file_list);
	om_process_end_command (self->process);
}

static void
fake_test (OmCommand *self)
{
	om_process_begin_command (self->process, "sh");
	om_process_add_arg (self->process, "-c");
	// Exits with 4 whatever fail_slot says, so testing an archive fails in every test that tries
	// it.
	om_process_add_arg (self->process, "echo test >> \"$1\"; exit 4");
	om_process_add_arg (self->process, "sh");
	om_process_add_arg (self->process, fake.log.c_str ());
	om_process_end_command (self->process);
}

static void
fake_handle_error (OmCommand *self,
		   OmError   *)
{
	fake.handle_error_calls++;
	// Asks for a re-run through the process flag and leaves the error as it is. The counter goes
	// down first, so the re-runs come to an end.
	if (fake.restarts > 0) {
		fake.restarts--;
		self->process->restart = TRUE;
	}
}

static OmArchiveCap
fake_get_capabilities (OmArchive  *,
		       const char *,
		       gboolean    )
{
	return (OmArchiveCap) (OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE | OM_ARCHIVE_CAN_STORE_MANY_FILES);
}

static void
om_test_command_class_init (OmTestCommandClass *klass)
{
	OM_ARCHIVE_CLASS (klass)->get_capabilities = fake_get_capabilities;
	auto command_class = OM_COMMAND_CLASS (klass);
	command_class->list = fake_list;
	command_class->add = fake_add;
	command_class->delete_files = fake_delete;
	command_class->extract = fake_extract;
	command_class->test = fake_test;
	command_class->handle_error = fake_handle_error;
}

static void
om_test_command_init (OmTestCommand *self)
{
	auto archive = OM_ARCHIVE (self);
	archive->propAddCanStoreFolders = TRUE;
	// The values are taken once, here. Only can_junk_paths is read again later, by fake_extract.
	archive->propListFromFile = fake.list_from_file;
	archive->propCanDeleteNonEmptyFolders = fake.can_delete_non_empty_folders;
	archive->propCanDeleteAllFiles = fake.can_delete_all_files;
	archive->propExtractCanJunkPaths = fake.can_junk_paths;
}

namespace {

struct ObjectDeleter {
	// Drops one reference, the one g_object_new() returned.
	void operator() (gpointer object) const { g_object_unref (object); }
};
using ArchivePtr = std::unique_ptr<OmArchive, ObjectDeleter>;

struct StringListDeleter {
	// Frees the strings along with the nodes, so the list must own its strings, as the ones from
	// string_list() do.
	void operator() (GList *list) const { g_list_free_full (list, g_free); }
};
using StringList = std::unique_ptr<GList, StringListDeleter>;

StringList
string_list (const std::vector<std::string> &names)
{
	GList *list = nullptr;
	// Going backwards and prepending keeps the order without walking the list each time: for { a,
	// b }, b goes in first and a is put before it. An empty vector gives a NULL list.
	for (auto it = names.rbegin (); it != names.rend (); ++it)
		list = g_list_prepend (list, g_strdup (it->c_str ()));
	return StringList (list);
}

std::string
error_text (GError *error)
{
	// Each branch returns some text, because wait_operation() uses the empty string for success.
	// An error with an empty message is told by its code, which several tests compare.
	if (error == nullptr)
		return "failed without an error";
	if (*error->message == '\0')
		return "error code " + std::to_string (error->code);
	return error->message;
}

std::string
wait_operation (OmArchive            *archive,
		om_test::AsyncWaiter &waiter)
{
	// The operation must have been started with AsyncWaiter::callback and this same waiter, or
	// there is no result to wait for.
	g_autoptr (GError) error = nullptr;
	if (om_archive_operation_finish (archive, waiter.wait (), &error))
		return "";
	return error_text (error);
}

class CommandTest : public OmTest {
protected:
	void SetUp () override
	{
		// Replaces the whole configuration, so nothing set by one test reaches the next. The
		// archive file itself is not created; a test that needs one writes it before
		// open_archive().
		fake = FakeConfig ();
		fake.log = tmp / "log";
		archive_path = tmp / "archive.fake";
	}

	/* A new backend object on the archive, listed when it exists. */
	ArchivePtr open_archive ()
	{
		g_autoptr (GFile) file = g_file_new_for_path (archive_path.c_str ());
		ArchivePtr archive (OM_ARCHIVE (g_object_new (OM_TYPE_TEST_COMMAND,
							      "file", file, "mime-type", "application/x-fake", nullptr)));
		// A missing file is not listed, which is how the tests start with a new archive.
		if (om_test::exists (archive_path)) {
			om_test::AsyncWaiter waiter;
			om_archive_list (archive.get (), nullptr, nullptr, om_test::AsyncWaiter::callback, &waiter);
			EXPECT_EQ (wait_operation (archive.get (), waiter), "");
		}
		// Removes the trace of the listing above, so log() shows only what the test itself caused.
		g_remove (fake.log.c_str ());
		return archive;
	}

	std::vector<std::string> log ()
	{
		// No log file means that no script has run since it was last removed.
		if (!om_test::exists (fake.log))
			return {};
		std::vector<std::string> result;
		g_auto (GStrv) split = g_strsplit (om_test::read_file (fake.log).c_str (), "\n", -1);
		for (char **scan = split; *scan != nullptr; scan++) {
			// The log ends in a newline, so the split leaves an empty last piece, which is
			// dropped.
			if (**scan != '\0')
				result.emplace_back (*scan);
		}
		return result;
	}

	std::string add (OmArchive                      *archive,
			 const std::string              &base,
			 const std::vector<std::string> &names,
			 bool                            update = false)
	{
		g_autoptr (GFile) base_dir = g_file_new_for_path (base.c_str ());
		GList *files = nullptr;
		for (auto it = names.rbegin (); it != names.rend (); ++it)
			files = g_list_prepend (files, g_file_resolve_relative_path (base_dir, it->c_str ()));
		om_test::AsyncWaiter waiter;
		om_archive_add_files (archive, files, base_dir, nullptr, update, FALSE, nullptr, FALSE,
				      OM_COMPRESSION_NORMAL, 0, nullptr, om_test::AsyncWaiter::callback, &waiter);
		// Released right after the start and before the wait, so the operation has to hold on to
		// whatever files it still needs.
		g_list_free_full (files, g_object_unref);
		return wait_operation (archive, waiter);
	}

	std::string extract (OmArchive                      *archive,
			     const std::vector<std::string> &names,
			     const std::string              &destination,
			     bool                            junk_paths = false)
	{
		// The list lives until this function returns, after the wait. No names gives NULL, which
		// here stands for the whole archive.
		StringList list = string_list (names);
		g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());
		om_test::AsyncWaiter waiter;
		om_archive_extract (archive, list.get (), folder, nullptr, FALSE, TRUE, junk_paths,
				    nullptr, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return wait_operation (archive, waiter);
	}

	std::string remove_entries (OmArchive                      *archive,
			    const std::vector<std::string> &names)
	{
		StringList list = string_list (names);
		om_test::AsyncWaiter waiter;
		om_archive_remove (archive, list.get (), OM_COMPRESSION_NORMAL, nullptr, om_test::AsyncWaiter::callback, &waiter);
		return wait_operation (archive, waiter);
	}

	void expect_no_work_folders (const std::string &folder)
	{
		// Looks for the marker anywhere in the relative paths, so a work folder deep in the tree
		// is found as well.
		for (const auto &item : om_test::list_tree (folder))
			EXPECT_THAT (item, Not (HasSubstr (".om-"))) << "left behind in " << folder;
	}

	std::string archive_path;
};

std::vector<std::string>
numbered_files (const std::string &folder,
		int                count)
{
	std::vector<std::string> names;
	// Counts from 1 and returns the names in the order of creation, which is the order the log is
	// expected to show.
	for (int i = 1; i <= count; i++) {
		names.push_back ("file" + std::to_string (i));
		om_test::write_file (folder + "/" + names.back (), "x");
	}
	return names;
}

/* Adding */

TEST_F (CommandTest, ElevenNamesGoThroughAListFileThatIsRemovedEvenOnFailure)
{
	om_test::write_file (archive_path, "f old 0\n");
	ArchivePtr archive = open_archive ();
	const auto names = numbered_files (tmp / "src", 11);

	// The `@` in the log is written only when the script was given a list file, so it tells the
	// two ways of passing names apart.
	ASSERT_EQ (add (archive.get (), tmp / "src", names), "");
	ASSERT_THAT (log (), ElementsAre ("add @ file1 file2 file3 file4 file5 file6 file7 file8 file9 file10 file11"));

	/* The list folder went with the work folders. */
	g_remove (fake.log.c_str ());
	fake.fail_slot = "add";
	const std::string before = om_test::read_file (archive_path);
	::testing::internal::CaptureStdout ();
	// The script's exit status 3 becomes the general command error. Standard output is captured
	// meanwhile because the command line printed there holds the path of the list file.
	EXPECT_EQ (add (archive.get (), tmp / "src", names), "error code " + std::to_string (OM_ERROR_COMMAND_ERROR));
	// Text still in the stdio buffer would be missing from the captured output.
	fflush (stdout);
	const std::string echo = ::testing::internal::GetCapturedStdout ();
	EXPECT_EQ (om_test::read_file (archive_path), before);
	const auto list_file_at = echo.find ("/file-list");
	ASSERT_NE (list_file_at, std::string::npos) << echo;
	// The folder lies between the last space before `/file-list` and that slash: ` /w/x/file-list`
	// gives `/w/x`. It is looked up by its path because it need not be below the test's own
	// folder.
	const auto list_dir_at = echo.rfind (' ', list_file_at) + 1;
	EXPECT_FALSE (om_test::exists (echo.substr (list_dir_at, list_file_at - list_dir_at)));
	expect_no_work_folders (tmp.path ());
}

TEST_F (CommandTest, TenNamesGoOnTheCommandLine)
{
	ArchivePtr archive = open_archive ();
	// Ten is the last count that goes on the command line; the test above has eleven and gets a
	// file.
	ASSERT_EQ (add (archive.get (), tmp / "src", numbered_files (tmp / "src", 10)), "");
	EXPECT_THAT (log (), ElementsAre ("add file1 file2 file3 file4 file5 file6 file7 file8 file9 file10"));
	EXPECT_EQ (om_test::read_file (archive_path), "f file1 0\nf file2 0\nf file3 0\nf file4 0\nf file5 0\n"
						      "f file6 0\nf file7 0\nf file8 0\nf file9 0\nf file10 0\n");
}

TEST_F (CommandTest, ReplacedEntriesAreDeletedFirst)
{
	om_test::write_file (archive_path, "f a 0\nf b 0\nd dir/ 0\nf dir/c 0\n");
	ArchivePtr archive = open_archive ();
	om_test::write_file (tmp / "src/a", "a");
	om_test::write_file (tmp / "src/new", "n");
	om_test::write_file (tmp / "src/dir/c", "c");

	// The add script only appends, so without the deletion `a` and `dir/c` would be in the archive
	// twice. `new` is not stored yet and needs none, and `dir` is expanded to the one file it
	// holds.
	ASSERT_EQ (add (archive.get (), tmp / "src", { "a", "new", "dir" }), "");
	/* The stored folder stays: deleting it would take its content along. */
	EXPECT_THAT (log (), ElementsAre ("delete a dir/c", "add a new dir/c"));
}

TEST_F (CommandTest, UpdateWithNothingNewerRunsNothing)
{
	om_test::write_file (tmp / "src/a", "a");
	// An hour ahead, so the stored entry is newer than the file just written, however coarse the
	// timestamps are.
	const time_t later = time (nullptr) + 3600;
	om_test::write_file (archive_path, "f a " + std::to_string (later) + "\n");
	ArchivePtr archive = open_archive ();

	ASSERT_EQ (add (archive.get (), tmp / "src", { "a" }, true), "");
	EXPECT_THAT (log (), IsEmpty ());
	expect_no_work_folders (tmp.path ());
}

TEST_F (CommandTest, RestartRunsTheListAgainAndCallsBackOnce)
{
	om_test::write_file (archive_path, "f a 0\n");
	ArchivePtr archive = open_archive ();
	// Set after open_archive(), whose own listing would otherwise use up the restart. The list
	// command succeeds, so the second run comes from the flag alone.
	fake.restarts = 1;

	int calls = 0;
	om_archive_list (archive.get (), nullptr, nullptr, +[] (GObject *source, GAsyncResult *result, gpointer data) {
		EXPECT_TRUE (om_archive_operation_finish (OM_ARCHIVE (source), result, nullptr));
		(*static_cast<int *> (data))++;
	}, &calls);
	om_test::run_main_loop_until ([&] { return calls > 0; });
	// Handles what is still pending, so that a second callback, if one was queued, would be
	// counted.
	while (g_main_context_iteration (nullptr, FALSE))
		;

	EXPECT_EQ (calls, 1);
	EXPECT_THAT (log (), ElementsAre ("list", "list"));
	// One entry, though the same line has been read by several listings: a new run must not add to
	// the result of the one before.
	EXPECT_EQ (archive->files->len, 1u);
}

TEST_F (CommandTest, StopIsNotHandedToTheBackend)
{
	om_test::write_file (archive_path, "f a 0\n");
	ArchivePtr archive = open_archive ();
	// Listing the archive on opening may already have counted a call.
	fake.handle_error_calls = 0;

	g_autoptr (GCancellable) cancellable = g_cancellable_new ();
	// Cancelled before the start, so the outcome does not depend on how fast the command runs.
	g_cancellable_cancel (cancellable);
	om_test::AsyncWaiter waiter;
	om_archive_list (archive.get (), nullptr, cancellable, om_test::AsyncWaiter::callback, &waiter);

	EXPECT_EQ (wait_operation (archive.get (), waiter), "error code " + std::to_string (OM_ERROR_STOPPED));
	EXPECT_EQ (fake.handle_error_calls, 0);
}

/* Deleting */

TEST_F (CommandTest, NamingAFolderDeletesItAloneWhenTheProgramTakesItsContent)
{
	om_test::write_file (archive_path, "d dir/ 0\nf dir/a.txt 0\nf other.txt 0\nf keep 0\n");
	fake.can_delete_non_empty_folders = false;
	ArchivePtr archive = open_archive ();

	// `dir/a.txt` is left out of the command because deleting `dir/` removes it as well. `keep` is
	// not named, so the archive does not end up empty.
	ASSERT_EQ (remove_entries (archive.get (), { "dir/", "dir/a.txt", "other.txt" }), "");
	EXPECT_THAT (log (), ElementsAre ("delete dir/ other.txt"));
	EXPECT_EQ (om_test::read_file (archive_path), "f keep 0\n");
}

TEST_F (CommandTest, FailedDeletionLeavesTheArchiveAsItWas)
{
	om_test::write_file (archive_path, "f a 0\nf b 0\n");
	ArchivePtr archive = open_archive ();
	fake.fail_slot = "delete";

	EXPECT_NE (remove_entries (archive.get (), { "a" }), "");
	EXPECT_EQ (om_test::read_file (archive_path), "f a 0\nf b 0\n");
	expect_no_work_folders (tmp.path ());
}

/* Extracting: what the program leaves is checked before it is moved in.
 * What may not go in stays out by name, and the rest goes in; a name that
 * would climb out stops the extraction before the program runs. */

struct HostileCase {
	// Also used as the name of the test, so only letters, digits and underscores are allowed.
	const char *name;
	const char *entries;        /* the archive as listed */
	// Shell code run inside the folder the program extracted to, after the entries were written,
	// so it can replace them.
	const char *after_extract;  /* what else the program does */
	const char *refusal;        /* in the error; NULL: success */
	// The complete tree, compared exactly: folders end in a slash and links show their target.
	std::vector<std::string> placed;  /* the destination afterwards */
	bool program_runs;
};

// From `sub`, `../../x` ends one level above the top and is refused, while `..` is the top itself
// and is allowed. `x/../..` also comes to the top if read as text, but is refused: were `x` a
// link, the `..` after it would start from wherever that link leads.
const HostileCase hostile_cases[] = {
	{ "absolute_link", "f a 0\nf b 0\n", "rm a && ln -s /etc a",
	  "“a”: it is a link that leads outside the destination folder", { "b" }, true },
	{ "relative_link_climbing_out", "d sub/ 0\n", "ln -s ../../x sub/up",
	  "“sub/up”: it is a link that leads outside the destination folder", { "sub/" }, true },
	{ "link_climbing_through_a_name", "d sub/ 0\n", "ln -s x/../.. sub/x2",
	  "“sub/x2”: it is a link that leads outside the destination folder", { "sub/" }, true },
	{ "link_to_the_top", "d sub/ 0\n", "ln -s .. sub/top", nullptr, { "sub/", "sub/top -> .." }, true },
	{ "hard_link_to_a_file_outside", "f a 0\nf b 0\n", "rm a && ln \"$OUTSIDE_FILE\" a",
	  "“a”: it is a hard link to a file out of the destination folder", { "b" }, true },
	{ "listed_name_climbing_out", "f ../evil 0\n", "",
	  "Extraction stopped: “../evil” leads outside the destination folder.", {}, false },
	{ "listed_member_through_a_listed_link", "l a 0 /etc\nf a/passwd 0\n", "",
	  "Extraction stopped: “a/passwd” leads outside the destination folder.", {}, false },
	{ "plain_files", "f a 0\nd sub/ 0\nf sub/b 0\n", "", nullptr, { "a", "sub/", "sub/b" }, true },
};

class CommandHostileTest : public CommandTest,
			   public ::testing::WithParamInterface<HostileCase> {
};

TEST_P (CommandHostileTest, Extraction)
{
	const HostileCase &test_case = GetParam ();
	om_test::write_file (archive_path, test_case.entries);
	om_test::write_file (tmp / "outside/file", "precious\n");
	// Must be set before the program starts, since the shell inherits it and expands it in the
	// hard link case.
	g_setenv ("OUTSIDE_FILE", (tmp / "outside/file").c_str (), TRUE);
	fake.after_extract = test_case.after_extract;
	ArchivePtr archive = open_archive ();
	// One level below `dest`, so that `../evil` would land in a folder the test can look at
	// afterwards.
	const std::string destination = tmp / "dest/inner";

	const std::string result = extract (archive.get (), {}, destination);
	g_unsetenv ("OUTSIDE_FILE");

	if (test_case.refusal != nullptr)
		EXPECT_THAT (result, HasSubstr (test_case.refusal));
	else
		EXPECT_EQ (result, "");
	EXPECT_EQ (om_test::list_tree (destination), test_case.placed);
	// The log was emptied on opening, so any line in it comes from the extraction.
	EXPECT_EQ (!log ().empty (), test_case.program_runs);
	// The link cases could add or remove files out there, and a write through the hard link would
	// change the content, so both the tree and the text are compared.
	EXPECT_EQ (om_test::list_tree (tmp / "outside"), std::vector<std::string> { "file" });
	EXPECT_EQ (om_test::read_file (tmp / "outside/file"), "precious\n");
	EXPECT_THAT (om_test::list_tree (tmp / "dest"), Not (Contains ("evil")));
	expect_no_work_folders (tmp / "dest");
}

INSTANTIATE_TEST_SUITE_P (Cases, CommandHostileTest, ::testing::ValuesIn (hostile_cases),
			  [] (const auto &info) { return std::string (info.param.name); });

TEST_F (CommandTest, JunkPathsWithoutProgramSupport)
{
	om_test::write_file (archive_path, "d dir/ 0\nf dir/a.txt 0\nd dir/sub/ 0\nf dir/sub/b.txt 0\n");
	ArchivePtr archive = open_archive ();

	// The script gets junk flag 0 and writes `dir/a.txt` and `dir/sub/b.txt`; the flat result is
	// made after it has finished.
	ASSERT_EQ (extract (archive.get (), { "dir/a.txt", "dir/sub/b.txt" }, tmp / "out", true), "");
	EXPECT_THAT (om_test::list_tree (tmp / "out"), ElementsAre ("a.txt", "b.txt"));
}

TEST_F (CommandTest, JunkPathsByTheProgram)
{
	om_test::write_file (archive_path, "d dir/ 0\nf dir/a.txt 0\nd dir/sub/ 0\nf dir/sub/b.txt 0\n");
	// Before open_archive(), so that the object's property and the flag passed to the script
	// agree. The script then cuts each path down to its last part.
	fake.can_junk_paths = true;
	ArchivePtr archive = open_archive ();

	ASSERT_EQ (extract (archive.get (), { "dir/a.txt", "dir/sub/b.txt" }, tmp / "out", true), "");
	EXPECT_THAT (om_test::list_tree (tmp / "out"), ElementsAre ("a.txt", "b.txt"));
}

TEST_F (CommandTest, FailedExtractionMovesNothing)
{
	om_test::write_file (archive_path, "f a 0\n");
	ArchivePtr archive = open_archive ();
	fake.fail_slot = "extract";

	EXPECT_NE (extract (archive.get (), {}, tmp / "out"), "");
	EXPECT_THAT (om_test::list_tree (tmp / "out"), IsEmpty ());
}

/* Renaming: the removal and the adding work on one copy. */

std::string
rename_entry (OmArchive  *archive,
	      const char *path,
	      const char *old_name,
	      const char *new_name)
{
	// A one-node list on the stack, with nothing to free. It stays valid because the function
	// waits for the operation before it returns.
	GList single = { (gpointer) path, nullptr, nullptr };
	om_test::AsyncWaiter waiter;
	om_archive_rename (archive, &single, old_name, new_name, "/", FALSE, FALSE, nullptr,
			   nullptr, om_test::AsyncWaiter::callback, &waiter);
	return wait_operation (archive, waiter);
}

TEST_F (CommandTest, RenameTheOnlyFileAddsBeforeRemovingWhenTheArchiveMayNotBecomeEmpty)
{
	om_test::write_file (archive_path, "f a.txt 0\n");
	fake.can_delete_all_files = false;
	ArchivePtr archive = open_archive ();

	ASSERT_EQ (rename_entry (archive.get (), "a.txt", "a.txt", "b.txt"), "");
	// Removing `a.txt` first would leave no entry at all, which this program is set not to allow,
	// so the new name is added before the old one goes.
	EXPECT_THAT (log (), ElementsAre ("extract a.txt", "add b.txt", "delete a.txt"));
	EXPECT_EQ (om_test::read_file (archive_path), "f b.txt 0\n");
	expect_no_work_folders (tmp.path ());
}

TEST_F (CommandTest, FailedRenameLeavesTheArchiveAsItWas)
{
	// `other` remains after the removal and deleting everything is allowed by default, so here the
	// old name is removed before the new one is added.
	om_test::write_file (archive_path, "f a.txt 0\nf other 0\n");
	ArchivePtr archive = open_archive ();
	fake.fail_slot = "add";

	EXPECT_NE (rename_entry (archive.get (), "a.txt", "a.txt", "b.txt"), "");
	/* The removal had run, on the copy. */
	EXPECT_THAT (log (), ElementsAre ("extract a.txt", "delete a.txt", "add b.txt"));
	EXPECT_EQ (om_test::read_file (archive_path), "f a.txt 0\nf other 0\n");
	expect_no_work_folders (tmp.path ());
}

/* Dropped files and opened files */

TEST_F (CommandTest, DroppedFilesFromSeveralFoldersIntoANewArchive)
{
	ArchivePtr archive = open_archive ();
	om_test::write_file (tmp / "one/a", "a");
	om_test::write_file (tmp / "two/b", "b");
	om_test::write_file (tmp / "one/c", "c");
	g_autoptr (GFile) a = tmp.file ("one/a");
	g_autoptr (GFile) b = tmp.file ("two/b");
	g_autoptr (GFile) c = tmp.file ("one/c");
	// The list only borrows the files, which the g_autoptr variables own, so below just the nodes
	// are freed.
	GList *files = g_list_append (g_list_append (g_list_append (nullptr, a), b), c);
	om_test::AsyncWaiter waiter;
	om_archive_add_dropped_items (archive.get (), files, "/", nullptr, FALSE, OM_COMPRESSION_NORMAL, 0,
				      nullptr, om_test::AsyncWaiter::callback, &waiter);
	g_list_free (files);

	ASSERT_EQ (wait_operation (archive.get (), waiter), "");
	// One command per folder, because the names are relative to its working folder. The folders
	// come in the order they first appear, so `c` moves ahead of `b`.
	EXPECT_THAT (log (), ElementsAre ("add a c", "add b"));
	EXPECT_EQ (om_test::read_file (archive_path), "f a 0\nf c 0\nf b 0\n");
}

TEST_F (CommandTest, UpdatingOpenedFilesIsAllOrNothing)
{
	om_test::write_file (archive_path, "f a 0\nf b 0\n");
	ArchivePtr archive = open_archive ();
	om_test::write_file (tmp / "open1/a", "edited");
	om_test::write_file (tmp / "open2/b", "edited");
	fake.fail_slot = "add";

	g_autoptr (GFile) a = tmp.file ("open1/a");
	g_autoptr (GFile) b = tmp.file ("open2/b");
	g_autoptr (GFile) dir1 = tmp.file ("open1");
	g_autoptr (GFile) dir2 = tmp.file ("open2");
	GList *files = g_list_append (g_list_append (nullptr, a), b);
	// Runs parallel to the file list: the first folder belongs to the first file, the second to
	// the second.
	GList *dirs = g_list_append (g_list_append (nullptr, dir1), dir2);
	om_test::AsyncWaiter waiter;
	om_archive_update_open_files (archive.get (), files, dirs, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0,
				      nullptr, om_test::AsyncWaiter::callback, &waiter);
	g_list_free (files);
	g_list_free (dirs);

	EXPECT_NE (wait_operation (archive.get (), waiter), "");
	// Both old lines must still be there, whatever steps ran before the add that failed.
	EXPECT_EQ (om_test::read_file (archive_path), "f a 0\nf b 0\n");
	expect_no_work_folders (tmp.path ());
}

/* Testing: the program's outcome as it is, never refined. */

TEST_F (CommandTest, TestReportsTheProgramsFailure)
{
	om_test::write_file (archive_path, "f a 0\n");
	ArchivePtr archive = open_archive ();
	fake.handle_error_calls = 0;

	om_test::AsyncWaiter waiter;
	om_archive_test (archive.get (), nullptr, nullptr, om_test::AsyncWaiter::callback, &waiter);
	// Exit status 4 gives the same error code as the 3 of the other scripts; the number itself is
	// not passed on.
	EXPECT_EQ (wait_operation (archive.get (), waiter), "error code " + std::to_string (OM_ERROR_COMMAND_ERROR));
	EXPECT_THAT (log (), ElementsAre ("test"));
	EXPECT_EQ (fake.handle_error_calls, 0);
}

TEST_F (CommandTest, OpeningAMissingLocalArchiveFails)
{
	ArchivePtr archive = open_archive ();
	om_test::AsyncWaiter waiter;
	// Called straight through the class, so the result is read as a plain GTask and not with
	// om_archive_operation_finish(). Creating the object succeeds without the file; only opening
	// it reports that it is missing.
	OM_ARCHIVE_GET_CLASS (archive.get ())->open (archive.get (), nullptr, om_test::AsyncWaiter::callback, &waiter);
	g_autoptr (GError) error = nullptr;
	EXPECT_FALSE (g_task_propagate_boolean (G_TASK (waiter.wait ()), &error));
	EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
}

}  // namespace
