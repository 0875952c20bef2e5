/*
 * Tests the archive object through GoogleTest: properties and signals, opening, creating, listing,
 * adding, dropping, testing and extracting. Many cases run against a fake backend registered for
 * RAR, which acts out the global script and records the calls it receives. A test fills the
 * script, starts an asynchronous operation with a waiter, lets the waiter run the main loop,
 * collects the outcome with finish, and then compares the recorded calls or the files on disk. The
 * script is shared state: SetUp renews it for each test, and loops that compare recorded calls
 * renew it for each case before starting anything. Other cases use the real backends on archives
 * made by tar, zip or 7z, and are skipped where such a program is not installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include "glib-utils.h"
#include "om-archive.h"
#include "om-command-rar.h"
#include "om-enum-types.h"
#include "om-init.h"
#include "test-support.h"

namespace {

/* A backend whose operations follow a script and record how they were called. */

struct Entry {
	const char *path;  /* as stored; folders end with "/" */
	// In bytes. The extraction test adds these up, so they decide the progress fraction it
	// expects.
	goffset     size;
};

// One call the fake received; the drop test also uses it to spell out the calls it expects. Values
// are built with brace lists in member order, and members left out at the end take their defaults,
// so reordering the fields would change the meaning of those lists.
struct Call {
	std::string              slot;
	std::vector<std::string> files;     /* relative to the base folder, or local paths */
	std::string              base_dir;
	// Copied from the archive during the call, because the archive's own counter is back at 0 once
	// the operation has finished.
	gssize                   files_to_add_size = 0;
	// The fraction the archive computed for 100 completed bytes. A value of 0.25 thus means that
	// the wrapper had set a total of 400 bytes.
	double                   fraction = 0;
};

// Holds both the orders for the fake and the record of what it was asked to do, so assigning a
// fresh Script () clears both. Set the fields after such a reset and before starting the
// operation, since the fake reads them while it runs.
struct Script {
	std::vector<Entry>       list_entries;
	// Looked at only when hold_list is false, because a held listing returns before this is
	// checked.
	bool                     list_cancelled = false;
	// Leaves the listing unfinished, so that a test can watch the archive while the operation is
	// still running.
	bool                     hold_list = false;
	// Carries the task's reference while the listing is held. The test has to pass it to
	// fake_complete, and must do so before resetting the script, or the pointer is lost and the
	// listing never ends.
	GTask                   *held_task = nullptr;
	std::vector<std::string> extract_creates;  /* made in the destination; folders end with "/" */
	// The items of extract_creates are still made before the error is returned, which imitates an
	// extraction that stops halfway.
	bool                     extract_fails = false;
	std::vector<Call>        calls;
};

// Global because the backend's functions are lambdas without captures, which cannot carry a
// reference to the running test.
Script script;

// The parent has to be the first member: GObject casts the same pointer between this type and its
// base types.
typedef struct {
	OmArchive parent;
} FakeBackend;

typedef struct {
	OmArchiveClass parent_class;
} FakeBackendClass;

// Generates fake_backend_get_type and expects functions named exactly fake_backend_class_init and
// fake_backend_init, which are defined further down.
G_DEFINE_TYPE (FakeBackend, fake_backend, OM_TYPE_ARCHIVE)

GTask *
fake_task (OmArchive *archive, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer user_data, gpointer tag)
{
	// The task keeps a reference to the archive until it is released. The tag is the address of
	// the public function that the operation belongs to, which lets code that receives the task
	// tell one kind of operation from another.
	GTask *task = g_task_new (archive, cancellable, callback, user_data);
	g_task_set_source_tag (task, tag);
	return task;
}

// Ends a task with success and drops the reference made by g_task_new, so the caller must not use
// the task afterwards. When a task ends in the same pass of the main loop in which it was created,
// GTask puts the callback off to a later pass, so the waiter still has to run the loop.
void
fake_complete (GTask *task)
{
	g_task_return_boolean (task, TRUE);
	g_object_unref (task);
}

// Builds the record of a scripted entry in the shape the archive expects from a listing: "a/x.txt"
// gets the full path "/a/x.txt", and a trailing slash, as in "a/", is what makes an entry a
// folder.
FileData *
make_entry (const Entry &entry)
{
	FileData *fdata = file_data_new ();
	fdata->full_path = g_strconcat ("/", entry.path, nullptr);
	// Points into full_path just after the leading slash instead of being a copy, so it is valid
	// only as long as full_path is neither freed nor replaced.
	fdata->original_path = fdata->full_path + 1;
	fdata->dir = g_str_has_suffix (entry.path, "/");
	// The path of a folder ends with a slash, so its name has to come from a different helper than
	// the name of a file.
	fdata->name = fdata->dir ? _g_path_get_dir_name (fdata->full_path) : g_strdup (_g_path_get_basename (fdata->full_path));
	fdata->path = _g_path_remove_level (fdata->full_path);
	fdata->size = entry.size;
	return fdata;
}

// Turns a list of GFile objects into sorted strings, so that a recorded call can be compared with
// a literal list whatever order the files arrived in. With the base folder "src", the file
// "src/dir/a.txt" becomes "dir/a.txt"; without a base folder the full local path is used.
std::vector<std::string>
local_paths (GList *files, GFile *base_dir)
{
	std::vector<std::string> paths;
	for (GList *scan = files; scan; scan = scan->next) {
		g_autofree char *path = (base_dir != nullptr)
					? g_file_get_relative_path (base_dir, G_FILE (scan->data))
					: g_file_get_path (G_FILE (scan->data));
		// A file that is not below the base folder has no relative path. The placeholder turns
		// that into a readable mismatch, where building a string from the null pointer would be
		// undefined behaviour.
		paths.push_back (path != nullptr ? path : "(outside)");
	}
	std::sort (paths.begin (), paths.end ());
	return paths;
}

// Static and ended by a null pointer, because the getter hands out this very array and its reader
// has to find the end.
const char *fake_mime_types[] = { "application/x-rar", nullptr };

// Overrides the operations the tests need. Slots that are not set here, such as the integrity
// test, keep what the parent class installed. The unary plus turns each lambda into a plain
// function pointer, which works only while the lambda captures nothing.
void
fake_backend_class_init (FakeBackendClass *klass)
{
	auto archive_class = OM_ARCHIVE_CLASS (klass);

	archive_class->get_mime_types = +[] (OmArchive *) { return fake_mime_types; };
	// Claims reading, writing and storing many files for RAR alone and nothing for other types.
	archive_class->get_capabilities = +[] (OmArchive *, const char *mime_type, gboolean) {
		return (OmArchiveCap) (g_strcmp0 (mime_type, "application/x-rar") == 0
				       ? OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE | OM_ARCHIVE_CAN_STORE_MANY_FILES
				       : 0);
	};
	// Adds the scripted entries before deciding how to end, so a held or cancelled listing has
	// delivered them too. Holding takes precedence over cancelling, and success is what remains.
	archive_class->list = +[] (OmArchive *archive, const char *, GCancellable *cancellable,
				   GAsyncReadyCallback callback, gpointer user_data) {
		GTask *task = fake_task (archive, cancellable, callback, user_data, (gpointer) om_archive_list);
		for (const Entry &entry : script.list_entries)
			om_archive_add_file (archive, make_entry (entry));
		if (script.hold_list) {
			script.held_task = task;
			return;
		}
		if (script.list_cancelled) {
			// This is GIO's own cancel error. The test of cancelled operations expects it to reach
			// the caller as OM_ERROR_STOPPED with an empty message, so the translation has to
			// happen in the archive code.
			g_task_return_new_error (task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled");
			g_object_unref (task);
			return;
		}
		fake_complete (task);
	};
	// Stores nothing; it notes the files relative to the base folder, that folder, and the byte
	// size the archive holds at this moment.
	archive_class->add_files = +[] (OmArchive *archive, GList *file_list, GFile *base_dir, const char *,
					gboolean, gboolean, const char *, gboolean, OmCompression, guint,
					GCancellable *cancellable, GAsyncReadyCallback callback, gpointer user_data) {
		g_autofree char *base_path = g_file_get_path (base_dir);
		script.calls.push_back ({ "add_files", local_paths (file_list, base_dir), base_path, archive->files_to_add_size });
		fake_complete (fake_task (archive, cancellable, callback, user_data, (gpointer) om_archive_add_files));
	};
	archive_class->add_dropped_files = +[] (OmArchive *archive, GList *file_list, const char *, const char *,
						gboolean, OmCompression, guint, GCancellable *cancellable,
						GAsyncReadyCallback callback, gpointer user_data) {
		// Dropped files can come from several folders and are passed without a common base, so
		// full paths are recorded and base_dir stays empty.
		script.calls.push_back ({ "add_dropped_files", local_paths (file_list, nullptr), "" });
		fake_complete (fake_task (archive, cancellable, callback, user_data, (gpointer) om_archive_add_dropped_items));
	};
	// Ignores the list of requested files and makes whatever the script names, so a test decides
	// freely what an extraction leaves in the destination.
	archive_class->extract_files = +[] (OmArchive *archive, GList *, GFile *destination, const char *,
					    gboolean, gboolean, gboolean, const char *, GCancellable *cancellable,
					    GAsyncReadyCallback callback, gpointer user_data) {
		g_autofree char *folder = g_file_get_path (destination);
		for (const std::string &item : script.extract_creates) {
			const std::string path = std::string (folder) + "/" + item;
			if (item.back () == '/')
				om_test::make_dirs (path);
			else
				om_test::write_file (path, "content");
		}
		/* A progress of 100 bytes tells the byte total the wrapper set. */
		script.calls.push_back ({ "extract_files", {}, folder, 0, om_archive_progress_set_completed_bytes (archive, 100) });

		GTask *task = fake_task (archive, cancellable, callback, user_data, (gpointer) om_archive_extract);
		// Checked only after the items were made, so a failure leaves partial results on disk for
		// the archive code to remove.
		if (script.extract_fails) {
			g_task_return_new_error (task, OM_ERROR, OM_ERROR_COMMAND_ERROR, "disk full");
			g_object_unref (task);
			return;
		}
		fake_complete (task);
	};
}

void
fake_backend_init (FakeBackend *)
{
}

/* The real backends first, then the fake one for RAR. */
void
ensure_registry ()
{
	// SetUp comes here before each test, but the fake is registered only when the helper returns
	// true.
	if (om_test::initialize_registry_once ())
		register_archive (fake_backend_get_type ());
}

// Fixture that supplies the registry, a fresh script, and the steps that the asynchronous tests
// share. The temporary folder, tmp, comes from OmTest.
class Archive : public OmTest {
protected:
	void
	SetUp () override
	{
		ensure_registry ();
		script = Script ();
	}

	/* A fake archive for the given file name in the temporary folder. */
	OmArchive *
	fake_archive (const char *name = "photos.rar")
	{
		g_autoptr (GFile) file = tmp.file (name);
		// The order of the properties matters: setting "file" resets the MIME type, so "mime-type"
		// has to follow it. The caller owns the new object.
		return OM_ARCHIVE (g_object_new (fake_backend_get_type (), "file", file, "mime-type", "application/x-rar", nullptr));
	}

	// Waits for the callback and then collects the outcome. A missing result counts as a failure
	// but leaves the error unset, so a false return alone does not promise an error to read.
	static gboolean
	finish (OmArchive *archive, om_test::AsyncWaiter &waiter, GError **error)
	{
		GAsyncResult *result = waiter.wait ();
		return (result != nullptr) && om_archive_operation_finish (archive, result, error);
	}

	/* The archive of that file in the temporary folder, opened as the
	 * program opens it, and listed. */
	OmArchive *
	open_and_list (const char *name)
	{
		g_autoptr (GFile) file = tmp.file (name);
		// Opening and listing each get a waiter of their own, which keeps the two results apart.
		om_test::AsyncWaiter waiter;
		om_archive_open (file, nullptr, om_test::AsyncWaiter::callback, &waiter);
		g_autoptr (GError) error = nullptr;
		OmArchive *archive = om_archive_open_finish (file, waiter.wait (), &error);
		// GoogleTest evaluates the text after the check only when the check fails, so the null
		// error of a success is not read here. The same holds for the other checks that print a
		// message.
		EXPECT_NE (archive, nullptr) << error->message;
		om_test::AsyncWaiter list_waiter;
		// Opening yields an archive object; the entries that the tests look up in files_hash are
		// there only after a listing. The caller owns the returned archive.
		om_archive_list (archive, nullptr, nullptr, om_test::AsyncWaiter::callback, &list_waiter);
		EXPECT_TRUE (finish (archive, list_waiter, &error)) << error->message;
		return archive;
	}

	/* Adds items (taken) by dropping them; the error the archive refused them with. */
	static GError *
	refusal_of_dropped_items (OmArchive *archive, GList *items)
	{
		om_test::AsyncWaiter waiter;
		om_archive_add_dropped_items (archive, items, "/", nullptr, FALSE, OM_COMPRESSION_NORMAL, 0, nullptr,
					      om_test::AsyncWaiter::callback, &waiter);
		// Released right after the start, before the main loop has run, so the operation must
		// already hold its own references to what it needs. The adding tests rely on this as well.
		_g_object_list_unref (items);
		GError *error = nullptr;
		EXPECT_FALSE (finish (archive, waiter, &error));
		// Null if the archive gave no error; otherwise the caller has to free it.
		return error;
	}

	// Appends the number of each action the archive reports as started. The vector is handed over
	// as a bare pointer, so it has to exist for as long as the archive may emit "start".
	static void
	record_actions (OmArchive *archive, std::vector<int> &actions)
	{
		g_signal_connect (archive, "start", G_CALLBACK (+[] (OmArchive *, int action, gpointer data) {
			static_cast<std::vector<int> *> (data)->push_back (action);
		}), &actions);
	}
};

} // namespace

TEST_F (Archive, PropertiesAndSignals)
{
	g_autoptr (OmArchive) archive = fake_archive ();
	// Compares pointers, not text: the getter is expected to return the shared string that
	// _g_str_get_static gives for this type.
	EXPECT_EQ (om_archive_get_mime_type (archive), _g_str_get_static ("application/x-rar"))
		<< "\"mime-type\" set after \"file\" survives";
	EXPECT_TRUE (om_archive_is_capable_of (archive, OM_ARCHIVE_CAN_READ_WRITE));
	EXPECT_FALSE (archive->read_only);
	EXPECT_EQ (archive->compression, OM_COMPRESSION_NORMAL);

	// The values travel as variable arguments without type checks, so each has to match its
	// property's type, as in 1024u for an unsigned one, and the list has to end with a null
	// pointer.
	g_object_set (archive, "password", "secret", "encrypt-header", TRUE, "compression", OM_COMPRESSION_MAXIMUM,
		      "volume-size", 1024u, nullptr);
	EXPECT_STREQ (archive->password, "secret");
	EXPECT_TRUE (archive->encrypt_header);
	EXPECT_EQ (archive->compression, OM_COMPRESSION_MAXIMUM);
	EXPECT_EQ (archive->volume_size, 1024u);
	GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (archive), "compression");
	EXPECT_EQ (pspec->value_type, OM_TYPE_COMPRESSION);

	g_autoptr (GFile) other = tmp.file ("other.rar");
	g_object_set (archive, "file", other, nullptr);
	EXPECT_EQ (om_archive_get_mime_type (archive), nullptr) << "a new file resets the MIME type";
	EXPECT_TRUE (g_file_equal (om_archive_get_file (archive), other));

	// All the handlers append to this one vector, so the final comparison checks the order across
	// the signals as well as their values.
	std::vector<std::string> seen;
	auto record = [&] (const char *signal, GCallback handler) { g_signal_connect (archive, signal, handler, &seen); };
	record ("start", G_CALLBACK (+[] (OmArchive *, int action, gpointer data) {
		static_cast<std::vector<std::string> *> (data)->push_back ("start " + std::to_string (action));
	}));
	record ("progress", G_CALLBACK (+[] (OmArchive *, double fraction, gpointer data) {
		static_cast<std::vector<std::string> *> (data)->push_back ("progress " + std::to_string (fraction));
	}));
	record ("message", G_CALLBACK (+[] (OmArchive *, const char *msg, gpointer data) {
		static_cast<std::vector<std::string> *> (data)->push_back (std::string ("message ") + msg);
	}));
	record ("stoppable", G_CALLBACK (+[] (OmArchive *, gboolean value, gpointer data) {
		static_cast<std::vector<std::string> *> (data)->push_back ("stoppable " + std::to_string (value));
	}));
	record ("working-archive", G_CALLBACK (+[] (OmArchive *, const char *name, gpointer data) {
		static_cast<std::vector<std::string> *> (data)->push_back (std::string ("working-archive ") + name);
	}));
	om_archive_action_started (archive, OM_ACTION_EXTRACTING_FILES);
	om_archive_progress (archive, 0.5);
	om_archive_message (archive, "a.txt");
	om_archive_set_stoppable (archive, TRUE);
	om_archive_working_archive (archive, "photos.part2.rar");
	// "start 9" holds the numeric value of OM_ACTION_EXTRACTING_FILES, so inserting an action
	// before it in the enumeration changes this text. std::to_string writes six decimals, hence
	// 0.500000.
	EXPECT_EQ (seen, (std::vector<std::string> { "start 9", "progress 0.500000", "message a.txt", "stoppable 1",
						     "working-archive photos.part2.rar" }));
}

// The table fixes which count decides. With a byte total and some bytes done, bytes do: 50 / 200 =
// 0.25. Otherwise files do, by (completed + 0.5) / (total + 1), and without any total the result
// is 0. Overshoot is capped: 5 of 1 files would give 5.5 / 2 = 2.75 and is reported as 1.
TEST_F (Archive, ProgressFraction)
{
	struct Case {
		int    total_files;
		int    completed_files;
		gsize  total_bytes;
		gsize  completed_bytes;
		double fraction;
	} const cases[] = {
		{ 0, 0, 0, 0, 0.0 },
		{ 4, 3, 0, 0, 0.7 },       /* (3 + 0.5) / (4 + 1) */
		{ 4, 3, 200, 0, 0.7 },     /* no bytes done yet: by files */
		{ 4, 3, 200, 50, 0.25 },
		{ 1, 5, 0, 0, 1.0 },       /* never beyond the end */
		{ 0, 0, 100, 300, 1.0 },
	};

	g_autoptr (OmArchive) archive = fake_archive ();
	for (const Case &c : cases) {
		// Has to come before the increment, because setting the total restarts the completed
		// count. One archive serves all the cases, so without this restart the files of one case
		// would be added to those of the next.
		om_archive_progress_set_total_files (archive, c.total_files);
		om_archive_progress_inc_completed_files (archive, c.completed_files);
		om_archive_progress_set_total_bytes (archive, c.total_bytes);
		const double fraction = om_archive_progress_set_completed_bytes (archive, c.completed_bytes);
		EXPECT_DOUBLE_EQ (fraction, c.fraction) << c.total_files << " " << c.completed_files << " "
							<< c.total_bytes << " " << c.completed_bytes;
		// The getter has to repeat the value that the last byte update returned.
		EXPECT_DOUBLE_EQ (om_archive_progress_get_fraction (archive), c.fraction);
	}

	om_archive_progress_set_total_files (archive, 10);
	EXPECT_EQ (om_archive_progress_get_completed_files (archive), 0) << "a new total restarts the count";
	EXPECT_EQ (om_archive_progress_get_total_files (archive), 10);
}

TEST_F (Archive, ListingIsSortedAndIndexedWhenItFinishes)
{
	// Deliberately out of order and with a folder among the entries: sorting by full path has to
	// bring "/a/" to the front, and the folder is left out of the count, so four entries give
	// three regular files.
	script.list_entries = { { "b.txt", 1 }, { "a/", 0 }, { "a/x.txt", 2 }, { "c", 4 } };
	g_autoptr (OmArchive) archive = fake_archive ();

	/* While the listing runs, the progress timer reports. */
	script.hold_list = true;
	int n_progress = 0;
	g_signal_connect (archive, "progress", G_CALLBACK (+[] (OmArchive *, double, gpointer data) {
		++*static_cast<int *> (data);
	}), &n_progress);
	om_test::AsyncWaiter waiter;
	om_archive_list (archive, nullptr, nullptr, om_test::AsyncWaiter::callback, &waiter);
	// Checked before the main loop has run, so the archive has to call the backend directly from
	// om_archive_list.
	ASSERT_NE (script.held_task, nullptr);
	// Runs the loop until the first progress signal arrives. Completing the task earlier would end
	// the listing before the timer had a chance to fire.
	om_test::run_main_loop_until ([&] { return n_progress > 0; });
	fake_complete (script.held_task);

	g_autoptr (GError) error = nullptr;
	ASSERT_TRUE (finish (archive, waiter, &error)) << error->message;
	std::vector<std::string> paths;
	for (guint i = 0; i < archive->files->len; i++)
		paths.push_back (static_cast<FileData *> (g_ptr_array_index (archive->files, i))->full_path);
	EXPECT_EQ (paths, (std::vector<std::string> { "/a/", "/a/x.txt", "/b.txt", "/c" }));
	EXPECT_EQ (archive->n_regular_files, 3);
	// The hash is keyed by the path without its leading slash, unlike full_path.
	auto fdata = static_cast<FileData *> (g_hash_table_lookup (archive->files_hash, "a/x.txt"));
	ASSERT_NE (fdata, nullptr);
	EXPECT_STREQ (fdata->content_type, "text/plain");

	/* A new listing replaces the old one. */
	script = Script ();
	// The reset has also cleared hold_list, so this listing ends by itself. It reuses the same
	// archive, so leftovers of the first listing would show in the length, the count or the hash.
	script.list_entries = { { "only", 1 } };
	om_test::AsyncWaiter again;
	om_archive_list (archive, nullptr, nullptr, om_test::AsyncWaiter::callback, &again);
	ASSERT_TRUE (finish (archive, again, nullptr));
	EXPECT_EQ (archive->files->len, 1u);
	EXPECT_EQ (archive->n_regular_files, 1);
	EXPECT_EQ (g_hash_table_lookup (archive->files_hash, "a/x.txt"), nullptr);
}

TEST_F (Archive, CancelledOrMissingOperationsEndWithAnError)
{
	g_autoptr (OmArchive) archive = fake_archive ();

	script.list_cancelled = true;
	om_test::AsyncWaiter waiter;
	om_archive_list (archive, nullptr, nullptr, om_test::AsyncWaiter::callback, &waiter);
	g_autoptr (GError) error = nullptr;
	// The outcome has to be a failure even though the fake had already added its entries.
	EXPECT_FALSE (finish (archive, waiter, &error));
	ASSERT_NE (error, nullptr);
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_STOPPED)) << error->message;
	EXPECT_STREQ (error->message, "");

	/* The fake cannot test integrity. */
	om_test::AsyncWaiter test_waiter;
	om_archive_test (archive, nullptr, nullptr, om_test::AsyncWaiter::callback, &test_waiter);
	g_autoptr (GError) test_error = nullptr;
	EXPECT_FALSE (finish (archive, test_waiter, &test_error));
	EXPECT_TRUE (g_error_matches (test_error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED));
}

TEST_F (Archive, ExtractCountsTheBytesOfTheNamedEntries)
{
	// The sizes add up to 1000. After 100 bytes, naming a.txt and b.txt gives 100 / (100 + 300) =
	// 0.25, and naming nothing gives 100 / 1000 = 0.1. The unknown name adds no bytes and does not
	// make the extraction fail.
	script.list_entries = { { "a.txt", 100 }, { "b.txt", 300 }, { "c.txt", 600 } };
	g_autoptr (OmArchive) archive = fake_archive ();
	// The sizes are known only from a listing, so it has to finish before anything is extracted.
	om_test::AsyncWaiter list_waiter;
	om_archive_list (archive, nullptr, nullptr, om_test::AsyncWaiter::callback, &list_waiter);
	ASSERT_TRUE (finish (archive, list_waiter, nullptr));

	struct Case {
		std::vector<const char *> names;
		double                    fraction;  /* after 100 bytes */
	} const cases[] = {
		{ { "a.txt", "b.txt", "missing.txt" }, 0.25 },
		{ {}, 0.1 },  /* every entry */
	};
	for (const Case &c : cases) {
		GList *file_list = nullptr;
		for (const char *name : c.names)
			file_list = g_list_append (file_list, (gpointer) name);
		g_autoptr (GFile) destination = tmp.file ();
		om_test::AsyncWaiter waiter;
		om_archive_extract (archive, file_list, destination, nullptr, FALSE, TRUE, FALSE, nullptr, nullptr,
				    om_test::AsyncWaiter::callback, &waiter);
		// Frees the list cells only, since the names are string literals. This too happens while
		// the operation is pending.
		g_list_free (file_list);
		ASSERT_TRUE (finish (archive, waiter, nullptr));
		EXPECT_DOUBLE_EQ (script.calls.back ().fraction, c.fraction);
		EXPECT_TRUE (g_file_equal (om_archive_get_last_extraction_destination (archive), destination));
	}
}

TEST_F (Archive, OpeningChoosesTheBackendByContentAndName)
{
	SKIP_UNLESS_PROGRAM ("tar");
	om_test::make_dirs (tmp / "src");
	om_test::write_file (tmp / "src/a.txt", "hello");
	om_test::run_ok ({ "tar", "czf", tmp / "a.tar.gz", "-C", tmp / "src", "a.txt" });
	// The length is given because the signature ends with a zero byte, where a string built from a
	// plain C literal would stop.
	om_test::write_file (tmp / "notes.txt", std::string ("Rar!\x1a\x07\x01\x00", 8) + std::string (40, 'x'));
	om_test::write_file (tmp / "data.xyz", "hello world, nothing to see in this file at all");

	struct Case {
		const char *name;
		const char *mime_type;  /* NULL: the open fails with the error */
		GQuark      error_domain;
		int         error_code;
		const char *message;
	} const cases[] = {
		{ "a.tar.gz", "application/x-compressed-tar", 0, 0, nullptr },
		/* Named as text, recognised by its magic bytes. */
		{ "notes.txt", "application/x-rar", 0, 0, nullptr },
		{ "data.xyz", nullptr, OM_ERROR, OM_ERROR_UNSUPPORTED_FORMAT, "Archive type not supported." },
		{ "missing.zip", nullptr, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, nullptr },
	};

	for (const Case &c : cases) {
		SCOPED_TRACE (c.name);
		g_autoptr (GFile) file = tmp.file (c.name);
		om_test::AsyncWaiter waiter;
		om_archive_open (file, nullptr, om_test::AsyncWaiter::callback, &waiter);
		GAsyncResult *result = waiter.wait ();
		ASSERT_NE (result, nullptr);
		g_autoptr (GError) error = nullptr;
		g_autoptr (OmArchive) archive = om_archive_open_finish (file, result, &error);
		if (c.mime_type != nullptr) {
			ASSERT_NE (archive, nullptr) << error->message;
			EXPECT_STREQ (om_archive_get_mime_type (archive), c.mime_type);
			EXPECT_TRUE (g_file_equal (om_archive_get_file (archive), file));
		}
		else {
			EXPECT_EQ (archive, nullptr);
			ASSERT_NE (error, nullptr);
			EXPECT_TRUE (g_error_matches (error, c.error_domain, c.error_code)) << error->message;
			// The text for the missing file is not checked, only its domain and code.
			if (c.message != nullptr) {
				EXPECT_STREQ (error->message, c.message);
			}
		}
	}
}

TEST_F (Archive, CreatingChoosesAWriterAndChecksTheFolder)
{
	g_autoptr (GFile) file = tmp.file ("new.rar");
	// Without a MIME type the format has to come from the file name, and ".rar" leads to the fake
	// as the one that can write it.
	g_autoptr (OmArchive) archive = om_archive_create (file, nullptr);
	ASSERT_NE (archive, nullptr);
	EXPECT_STREQ (om_archive_get_mime_type (archive), "application/x-rar");
	EXPECT_FALSE (archive->read_only);

	g_autoptr (GFile) unknown = tmp.file ("new.xyz");
	EXPECT_EQ (om_archive_create (unknown, nullptr), nullptr);
	// An unknown type given explicitly is refused just like an unknown extension, with a null
	// result.
	EXPECT_EQ (om_archive_create (unknown, "application/x-cd-image-of-nothing"), nullptr);

	g_autoptr (GFile) nowhere = tmp.file ("missing/new.rar");
	g_autoptr (OmArchive) unwritable = om_archive_create (nowhere, nullptr);
	// A missing folder does not make the creation fail. The object exists but is marked read-only.
	ASSERT_NE (unwritable, nullptr);
	EXPECT_TRUE (unwritable->read_only) << "the folder does not exist";
}

TEST_F (Archive, AddingEnumeratesFoldersAndSkipsBackups)
{
	om_test::make_dirs (tmp / "src/dir/sub");
	om_test::write_file (tmp / "src/dir/a.txt", "abc");
	// The trailing "~" marks a backup. It is absent from both expected lists although this request
	// passes no filter.
	om_test::write_file (tmp / "src/dir/a.txt~", "backup");
	om_test::write_file (tmp / "src/dir/sub/b.txt", "12345");

	struct Case {
		bool                     store_folders;
		std::vector<std::string> added;
	} const cases[] = {
		{ false, { "dir/a.txt", "dir/sub/b.txt" } },
		{ true, { "dir", "dir/a.txt", "dir/sub", "dir/sub/b.txt" } },
	};

	for (const Case &c : cases) {
		script = Script ();
		g_autoptr (OmArchive) archive = fake_archive ();
		// Set by hand, as the fake's own set-up does not touch it. When it is on, the folders
		// found on the way are handed to the backend as entries of their own; when it is off, only
		// the files in them are.
		archive->propAddCanStoreFolders = c.store_folders;
		std::vector<int> actions;
		record_actions (archive, actions);

		g_autoptr (GFile) base_dir = tmp.file ("src");
		GList *file_list = g_list_append (nullptr, tmp.file ("src/dir"));
		om_test::AsyncWaiter waiter;
		om_archive_add_files (archive, file_list, base_dir, "/", FALSE, FALSE, nullptr, FALSE,
				      OM_COMPRESSION_NORMAL, 0, nullptr, om_test::AsyncWaiter::callback, &waiter);
		_g_object_list_unref (file_list);
		g_autoptr (GError) error = nullptr;
		ASSERT_TRUE (finish (archive, waiter, &error)) << error->message;

		ASSERT_EQ (script.calls.size (), 1u);
		EXPECT_EQ (script.calls[0].files, c.added) << "store folders: " << c.store_folders;
		// 3 bytes of a.txt and 5 of sub/b.txt make 8. The check sets only a lower bound, so
		// counting more, for example for folders, does not break it.
		EXPECT_GE (script.calls[0].files_to_add_size, 8) << "the sizes of the added files";
		EXPECT_EQ (archive->files_to_add_size, 0) << "reset when the operation finishes";
		// The files are gathered first and the backend adds them second, each step announced by
		// its own start signal.
		EXPECT_EQ (actions, (std::vector<int> { OM_ACTION_GETTING_FILE_LIST, OM_ACTION_ADDING_FILES }));
	}
}

TEST_F (Archive, AddingWithFilters)
{
	om_test::make_dirs (tmp / "src/dir/skip");
	om_test::make_dirs (tmp / "src/dir/keep");
	for (const char *name : { "dir/a.txt", "dir/b.txt", "dir/c.md", "dir/skip/d.txt", "dir/keep/e.txt" })
		om_test::write_file (tmp / "src" + "/" + name, name);

	// In the first case b.txt falls to the exclude pattern, c.md fails the include pattern, and
	// skip/d.txt goes with its folder, which leaves a.txt and keep/e.txt. Empty exclude patterns
	// exclude nothing, as the second case shows.
	struct Case {
		const char              *include;
		const char              *exclude;
		const char              *exclude_dirs;
		std::vector<std::string> added;  /* empty: the backend is not called */
	} const cases[] = {
		{ "*.txt", "b*", "skip", { "dir/a.txt", "dir/keep/e.txt" } },
		{ "*", "", "", { "dir/a.txt", "dir/b.txt", "dir/c.md", "dir/keep/e.txt", "dir/skip/d.txt" } },
		{ "*.none", nullptr, nullptr, {} },
	};

	for (const Case &c : cases) {
		SCOPED_TRACE (c.include);
		script = Script ();
		g_autoptr (OmArchive) archive = fake_archive ();
		g_autoptr (GFile) base_dir = tmp.file ("src");
		GList *file_list = g_list_append (nullptr, tmp.file ("src/dir"));
		om_test::AsyncWaiter waiter;
		om_archive_add_files_with_filter (archive, file_list, base_dir, c.include, c.exclude, c.exclude_dirs,
						  "/", FALSE, FALSE, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0, nullptr,
						  om_test::AsyncWaiter::callback, &waiter);
		_g_object_list_unref (file_list);
		ASSERT_TRUE (finish (archive, waiter, nullptr));
		// A filter that matches no file is not an error: the operation succeeds and the backend is
		// not bothered.
		if (c.added.empty ()) {
			EXPECT_TRUE (script.calls.empty ());
		}
		else {
			ASSERT_EQ (script.calls.size (), 1u);
			EXPECT_EQ (script.calls[0].files, c.added);
		}
	}
}

/* An exclude pattern that cannot be used fails the request; an open "["
 * excludes only names that hold it. */
TEST_F (Archive, AddingWithFilterPatternsThatAreNotRegularExpressions)
{
	// No folder is made beforehand, so write_file is relied on to create the missing parents.
	for (const char *name : { "dir/file(1).txt", "dir/file1.txt", "dir/[.txt" })
		om_test::write_file (tmp / "src" + "/" + name, name);

	// Patterns are compared with the whole name and their punctuation is literal. As a regular
	// expression "file(1).txt" would match file1.txt; here it has to pick file(1).txt. Excluding
	// "[" removes nothing, since no name consists of just that, while "[.txt" removes exactly that
	// file. "[z-a]" is a range that runs backwards, which makes it unusable.
	struct Case {
		const char              *include;
		const char              *exclude;
		bool                     fails;
		std::vector<std::string> added;
	} const cases[] = {
		{ "file(1).txt", nullptr, false, { "dir/file(1).txt" } },
		{ nullptr, "[", false, { "dir/[.txt", "dir/file(1).txt", "dir/file1.txt" } },
		{ nullptr, "[.txt", false, { "dir/file(1).txt", "dir/file1.txt" } },
		{ nullptr, "[z-a]", true, {} },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (std::string (c.include ? c.include : "") + " / " + (c.exclude ? c.exclude : ""));
		script = Script ();
		g_autoptr (OmArchive) archive = fake_archive ();
		g_autoptr (GFile) base_dir = tmp.file ("src");
		GList *file_list = g_list_append (nullptr, tmp.file ("src/dir"));
		om_test::AsyncWaiter waiter;
		om_archive_add_files_with_filter (archive, file_list, base_dir, c.include, c.exclude, nullptr,
						  "/", FALSE, FALSE, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0, nullptr,
						  om_test::AsyncWaiter::callback, &waiter);
		_g_object_list_unref (file_list);
		g_autoptr (GError) error = nullptr;
		EXPECT_EQ (finish (archive, waiter, &error), !c.fails);
		if (c.fails) {
			ASSERT_NE (error, nullptr);
			// The message has to quote the offending pattern, so that the user can tell which one
			// was refused.
			EXPECT_NE (strstr (error->message, "“[z-a]”"), nullptr) << error->message;
			EXPECT_TRUE (script.calls.empty ());
			continue;
		}
		ASSERT_EQ (script.calls.size (), 1u);
		EXPECT_EQ (script.calls[0].files, c.added);
	}
}

TEST_F (Archive, DroppedItemsThatCannotBeAdded)
{
	struct Case {
		bool        read_only;
		const char *dropped;
		const char *message;
	} const cases[] = {
		{ false, "photos.rar", "You can’t add an archive to itself." },
		{ true, "other.txt", "This archive type cannot be modified" },
	};

	om_test::write_file (tmp / "other.txt", "x");
	for (const Case &c : cases) {
		script = Script ();
		g_autoptr (OmArchive) archive = fake_archive ("photos.rar");
		// Set directly on the object, so the refusal has no system error behind it and the general
		// message is expected.
		archive->read_only = c.read_only;
		// An acceptable item goes first, so checking only the head of the list would miss the
		// archive itself. The archive file does not exist on disk either; it has to be recognised
		// by its location. With nothing recorded afterwards, the acceptable item was held back as
		// well.
		GList *items = g_list_append (nullptr, tmp.file ("other.txt"));
		items = g_list_append (items, tmp.file (c.dropped));
		g_autoptr (GError) error = refusal_of_dropped_items (archive, items);
		ASSERT_NE (error, nullptr);
		EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_GENERIC));
		EXPECT_STREQ (error->message, c.message);
		EXPECT_TRUE (script.calls.empty ()) << "nothing is added";
	}
}

/* An archive that cannot be written is refused with the system's reason,
 * whether the file or its folder is what cannot be written. */
TEST_F (Archive, AnArchiveThatCannotBeWrittenSaysWhy)
{
	SKIP_UNLESS_PROGRAM ("tar");
	om_test::write_file (tmp / "src/a.txt", "a");
	om_test::write_file (tmp / "other.txt", "x");
	for (const char *folder : { "locked-file", "locked-folder", "locked-new" })
		om_test::make_dirs (tmp / folder);
	om_test::run_ok ({ "tar", "cf", tmp / "locked-file/a.tar", "-C", tmp / "src", "a.txt" });
	om_test::run_ok ({ "tar", "cf", tmp / "locked-folder/a.tar", "-C", tmp / "src", "a.txt" });
	/* Writable for anybody: only its folder is not. */
	ASSERT_EQ (g_chmod ((tmp / "locked-folder/a.tar").c_str (), 0666), 0);
	/* The unprivileged user reaches the folders. */
	ASSERT_EQ (g_chmod (tmp.path ().c_str (), 0711), 0);

	// Covers a read-only file, an existing archive in a read-only folder, and a new archive in
	// such a folder. In the last two the message has to name the folder, because that is what
	// stands in the way.
	struct Case {
		const char *archive;
		bool        existing;
		const char *locked;  /* read-only for the test, and named in the message */
		int         mode;
	} const cases[] = {
		{ "locked-file/a.tar", true, "locked-file/a.tar", 0444 },
		{ "locked-folder/a.tar", true, "locked-folder", 0555 },
		{ "locked-new/new.rar", false, "locked-new", 0555 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.archive);
		ASSERT_EQ (g_chmod ((tmp / c.locked).c_str (), c.mode), 0);
		g_autoptr (GFile) file = tmp.file (c.archive);
		g_autoptr (OmArchive) archive = nullptr;
		{
			// Lasts until the end of this block. Root is not held back by these mode bits, so
			// opening and creating run without that privilege. The drop further down runs outside
			// the block and still has to give the reason, so it must have been found here.
			om_test::UnprivilegedAccess unprivileged;
			if (c.existing) {
				om_test::AsyncWaiter waiter;
				om_archive_open (file, nullptr, om_test::AsyncWaiter::callback, &waiter);
				GAsyncResult *result = waiter.wait ();
				ASSERT_NE (result, nullptr);
				archive = om_archive_open_finish (file, result, nullptr);
			}
			else
				archive = om_archive_create (file, nullptr);
		}
		ASSERT_NE (archive, nullptr);
		EXPECT_TRUE (archive->read_only);

		g_autoptr (GError) error = refusal_of_dropped_items (archive, g_list_append (nullptr, tmp.file ("other.txt")));
		ASSERT_NE (error, nullptr);
		// The division operator joins the path and binds tighter than plus, so the path is
		// complete before it is put between the quotes.
		EXPECT_EQ (std::string (error->message), "Cannot write to “" + tmp / c.locked + "”: Permission denied");
		// Gives the owner the write permission back, 0444 becoming 0644 and 0555 becoming 0755, so
		// that the temporary folder can be removed at the end.
		ASSERT_EQ (g_chmod ((tmp / c.locked).c_str (), c.mode | 0200), 0);
	}
	EXPECT_TRUE (script.calls.empty ()) << "nothing is added";
}

/* A name that is not there fails the whole request with an error that names
 * it, before any backend runs: whichever way the files come in. */
TEST_F (Archive, AddingAFileThatIsNotThereFailsAndNamesIt)
{
	om_test::write_file (tmp / "src/here.txt", "x");
	om_test::write_file (tmp / "other/there.txt", "y");

	using Start = void (*) (OmArchive *, GList *, GFile *, om_test::AsyncWaiter *);
	// Lambdas without captures convert to the Start pointer, so the three ways share one loop body
	// and differ only in the function they call.
	const struct {
		const char *what;
		Start       start;
	} ways[] = {
		{ "add", [] (OmArchive *archive, GList *files, GFile *base, om_test::AsyncWaiter *waiter) {
			om_archive_add_files (archive, files, base, "/", FALSE, FALSE, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0,
					      nullptr, om_test::AsyncWaiter::callback, waiter);
		} },
		{ "add with filters", [] (OmArchive *archive, GList *files, GFile *base, om_test::AsyncWaiter *waiter) {
			om_archive_add_files_with_filter (archive, files, base, "*", nullptr, nullptr, "/", FALSE, TRUE, nullptr,
							  FALSE, OM_COMPRESSION_NORMAL, 0, nullptr,
							  om_test::AsyncWaiter::callback, waiter);
		} },
		{ "drop from several folders", [] (OmArchive *archive, GList *files, GFile *, om_test::AsyncWaiter *waiter) {
			// Takes no base folder. The items lie in "src" and "other", which is what makes this a
			// drop from several folders.
			om_archive_add_dropped_items (archive, files, "/", nullptr, FALSE, OM_COMPRESSION_NORMAL, 0, nullptr,
						      om_test::AsyncWaiter::callback, waiter);
		} },
	};

	for (const auto &way : ways) {
		SCOPED_TRACE (way.what);
		script = Script ();
		g_autoptr (OmArchive) archive = fake_archive ();
		g_autoptr (GFile) base_dir = tmp.file ("src");
		// The missing name stands between two that exist, so a request that processed its files
		// one at a time would have reached the backend with the first.
		GList *files = g_list_append (nullptr, tmp.file ("src/here.txt"));
		files = g_list_append (files, tmp.file ("src/missing.txt"));
		files = g_list_append (files, tmp.file ("other/there.txt"));
		om_test::AsyncWaiter waiter;
		way.start (archive, files, base_dir, &waiter);
		_g_object_list_unref (files);

		g_autoptr (GError) error = nullptr;
		EXPECT_FALSE (finish (archive, waiter, &error));
		ASSERT_NE (error, nullptr);
		EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) << error->message;
		EXPECT_NE (strstr (error->message, "missing.txt"), nullptr) << error->message;
		EXPECT_TRUE (script.calls.empty ()) << "nothing is added";
	}
}

/* With the real engine: a new archive is not created from nothing. */
TEST_F (Archive, CreatingFromAFileThatIsNotThereCreatesNothing)
{
	g_autoptr (GFile) file = tmp.file ("new.tar.gz");
	// The name leads to a real backend here, since the fake serves only RAR.
	g_autoptr (OmArchive) archive = om_archive_create (file, nullptr);
	ASSERT_NE (archive, nullptr);
	g_autoptr (GFile) base_dir = tmp.file ();
	GList *files = g_list_append (nullptr, tmp.file ("missing.txt"));
	om_test::AsyncWaiter waiter;
	om_archive_add_files (archive, files, base_dir, "/", FALSE, FALSE, nullptr, FALSE, OM_COMPRESSION_NORMAL, 0,
			      nullptr, om_test::AsyncWaiter::callback, &waiter);
	_g_object_list_unref (files);
	g_autoptr (GError) error = nullptr;
	EXPECT_FALSE (finish (archive, waiter, &error));
	EXPECT_NE (error, nullptr);
	// An empty folder rules out both a new archive and leftover temporary files beside it.
	EXPECT_EQ (om_test::list_tree (tmp.path ()), std::vector<std::string> {});
}

TEST_F (Archive, DroppedItemsAreAddedFolderByFolder)
{
	for (const char *path : { "p1/F/x.txt", "p2/a.txt", "p3/b.txt", "same/c.txt", "same/G/y.txt" }) {
		g_autofree char *folder = g_path_get_dirname (path);
		om_test::make_dirs (tmp / folder);
		om_test::write_file (tmp / path, path);
	}

	struct Case {
		// A dropped folder is added relative to its parent, which is why "p1/F" turns into the
		// file "F/x.txt" with the base folder "p1".
		std::vector<const char *> dropped;
		std::vector<Call>         calls;
	} const cases[] = {
		/* The folder alone first, then the files from different folders. */
		{ { "p2/a.txt", "p1/F", "p3/b.txt" },
		  { { "add_files", { "F/x.txt" }, tmp / "p1" },
		    { "add_dropped_files", { tmp / "p2/a.txt", tmp / "p3/b.txt" }, "" } } },
		/* Everything from one folder in one go. */
		{ { "same/c.txt", "same/G" },
		  { { "add_files", { "G/y.txt", "c.txt" }, tmp / "same" } } },
	};

	for (const Case &c : cases) {
		script = Script ();
		g_autoptr (OmArchive) archive = fake_archive ();
		GList *items = nullptr;
		for (const char *path : c.dropped)
			items = g_list_append (items, tmp.file (path));
		om_test::AsyncWaiter waiter;
		om_archive_add_dropped_items (archive, items, "/", nullptr, FALSE, OM_COMPRESSION_NORMAL, 0, nullptr,
					      om_test::AsyncWaiter::callback, &waiter);
		_g_object_list_unref (items);
		g_autoptr (GError) error = nullptr;
		ASSERT_TRUE (finish (archive, waiter, &error)) << error->message;

		// Fatal when the numbers differ, because the loop indexes the recorded calls by the
		// expected count.
		ASSERT_EQ (script.calls.size (), c.calls.size ());
		for (size_t i = 0; i < c.calls.size (); i++) {
			EXPECT_EQ (script.calls[i].slot, c.calls[i].slot);
			EXPECT_EQ (script.calls[i].files, c.calls[i].files);
			EXPECT_EQ (script.calls[i].base_dir, c.calls[i].base_dir);
		}
	}
}

TEST_F (Archive, ANewDropSupersedesAPendingOne)
{
	om_test::write_file (tmp / "a.txt", "a");
	om_test::write_file (tmp / "b.txt", "b");
	g_autoptr (OmArchive) archive = fake_archive ();

	om_test::AsyncWaiter first;
	om_test::AsyncWaiter second;
	// Both drops are started without running the main loop in between, so the first is certain to
	// be still pending when the second arrives.
	for (auto [name, waiter] : { std::pair { "a.txt", &first }, std::pair { "b.txt", &second } }) {
		GList *items = g_list_append (nullptr, tmp.file (name));
		om_archive_add_dropped_items (archive, items, "/", nullptr, FALSE, OM_COMPRESSION_NORMAL, 0, nullptr,
					      om_test::AsyncWaiter::callback, waiter);
		_g_object_list_unref (items);
	}

	g_autoptr (GError) error = nullptr;
	// The superseded drop still has to call back, with the stopped error, or its waiter would have
	// no outcome to collect. The newer one is not affected.
	EXPECT_FALSE (finish (archive, first, &error));
	EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_STOPPED));
	EXPECT_TRUE (finish (archive, second, nullptr));
	/* Both first steps were started; their sizes are measured in threads,
	 * so either may reach the backend first. */
	const bool second_added = std::any_of (script.calls.begin (), script.calls.end (), [] (const auto &call) {
		// Looks for a call that holds b.txt alone. A call for a.txt is neither required nor ruled
		// out.
		return call.files == std::vector<std::string> { "b.txt" };
	});
	EXPECT_TRUE (second_added);
}

TEST_F (Archive, ExtractHereAvoidsSpillsAndDoubledFolders)
{
	// The archive files themselves are not written to disk, so the expected trees do not list
	// them. "photos.data" gets the suffix "_FILES" because, with no extension to remove, the
	// folder would otherwise take the archive's own name. A taken name gets " (2)" at its end, for
	// a file even after the extension.
	struct Case {
		const char               *description;
		const char               *archive_name;
		std::vector<std::string>  existing;  /* made beforehand in the archive's folder */
		std::vector<std::string>  extracted;
		bool                      fails;
		std::vector<std::string>  tree;      /* the archive's folder afterwards */
		const char               *last_destination;
	} const cases[] = {
		{ "several items go into a folder named after the archive", "photos.rar", {},
		  { "one.txt", "two.txt" }, false,
		  { "photos/", "photos/one.txt", "photos/two.txt" }, "photos" },
		{ "an existing folder is not reused", "photos.rar", { "photos/" },
		  { "one.txt", "two.txt" }, false,
		  { "photos (2)/", "photos (2)/one.txt", "photos (2)/two.txt", "photos/" }, "photos (2)" },
		{ "a name without an archive extension", "photos.data", {},
		  { "one.txt", "two.txt" }, false,
		  { "photos.data_FILES/", "photos.data_FILES/one.txt", "photos.data_FILES/two.txt" }, "photos.data_FILES" },
		{ "a name that must be escaped", "my #1 100%.rar", {},
		  { "one.txt", "two.txt" }, false,
		  { "my #1 100%/", "my #1 100%/one.txt", "my #1 100%/two.txt" }, "my #1 100%" },
		{ "a single folder of the same name is not nested", "photos.rar", {},
		  { "photos/", "photos/in.txt" }, false,
		  { "photos/", "photos/in.txt" }, "photos" },
		{ "a single file lands next to the archive", "photos.rar", { "only.txt" },
		  { "only.txt" }, false,
		  { "only.txt", "only.txt (2)" }, "only.txt (2)" },
		{ "a failed extraction leaves nothing behind", "photos.rar", {},
		  { "partial.txt" }, true,
		  {}, nullptr },
	};

	for (const Case &c : cases) {
		SCOPED_TRACE (c.description);
		// A new folder for each case, so that the tree of one extraction cannot contain what
		// another left.
		om_test::TempDir folder;
		for (const std::string &item : c.existing) {
			if (item.back () == '/')
				om_test::make_dirs (folder / item);
			else
				om_test::write_file (folder / item, "existing");
		}
		script = Script ();
		script.extract_creates = c.extracted;
		script.extract_fails = c.fails;
		g_autoptr (GFile) file = folder.file (c.archive_name);
		// Built by hand because fake_archive places its file in the fixture's folder and not in
		// this one.
		g_autoptr (OmArchive) archive = OM_ARCHIVE (g_object_new (fake_backend_get_type (), "file", file,
									  "mime-type", "application/x-rar", nullptr));

		om_test::AsyncWaiter waiter;
		// The return value says only whether the extraction was started; its outcome comes through
		// the waiter. The script has no entries to list, so whether the new folder stays or its
		// single item moves out can depend only on what the fake made on disk.
		ASSERT_TRUE (om_archive_extract_here (archive, FALSE, TRUE, FALSE, nullptr, nullptr,
						      om_test::AsyncWaiter::callback, &waiter));
		g_autoptr (GError) error = nullptr;
		EXPECT_EQ (finish (archive, waiter, &error), ! c.fails);
		EXPECT_EQ (om_test::list_tree (folder.path ()), c.tree);
		// A failed extraction has no expected destination, so it is left unchecked.
		if (c.last_destination != nullptr) {
			g_autoptr (GFile) expected = folder.file (c.last_destination);
			EXPECT_TRUE (g_file_equal (om_archive_get_last_extraction_destination (archive), expected));
		}
	}
}

TEST_F (Archive, ExtractHereWithTheLibraryEngine)
{
	SKIP_UNLESS_PROGRAM ("tar");
	SKIP_UNLESS_PROGRAM ("xz");
	om_test::make_dirs (tmp / "src/dir/sub");
	om_test::write_file (tmp / "src/dir/a.txt", "alpha");
	om_test::write_file (tmp / "src/dir/sub/b.txt", "beta");
	om_test::write_file (tmp / "src/c.txt", "gamma");
	om_test::make_dirs (tmp / "out");
	// This archive holds a single folder that shares its name, so it should land as "dir/" and not
	// as "dir/dir/". The next one has two items at its top level and should get a folder "mixed/"
	// around them.
	om_test::run_ok ({ "tar", "czf", tmp / "out/dir.tar.gz", "-C", tmp / "src", "dir" });
	om_test::run_ok ({ "tar", "cJf", tmp / "out/mixed.tar.xz", "-C", tmp / "src", "dir", "c.txt" });

	for (const char *name : { "dir.tar.gz", "mixed.tar.xz" }) {
		SCOPED_TRACE (name);
		g_autoptr (GFile) file = tmp.file (std::string ("out/") + name);
		om_test::AsyncWaiter open_waiter;
		om_archive_open (file, nullptr, om_test::AsyncWaiter::callback, &open_waiter);
		GAsyncResult *result = open_waiter.wait ();
		ASSERT_NE (result, nullptr);
		g_autoptr (GError) error = nullptr;
		g_autoptr (OmArchive) archive = om_archive_open_finish (file, result, &error);
		ASSERT_NE (archive, nullptr) << error->message;

		om_test::AsyncWaiter list_waiter;
		om_archive_list (archive, nullptr, nullptr, om_test::AsyncWaiter::callback, &list_waiter);
		ASSERT_TRUE (finish (archive, list_waiter, &error)) << error->message;
		// The search returns -1 when the path is not found. The array and the hash are checked
		// separately because both have to be filled by the listing.
		EXPECT_NE (find_path_in_file_data_array (archive->files, "dir/sub/b.txt"), -1);
		EXPECT_NE (g_hash_table_lookup (archive->files_hash, "dir/a.txt"), nullptr);

		om_test::AsyncWaiter waiter;
		ASSERT_TRUE (om_archive_extract_here (archive, FALSE, TRUE, FALSE, nullptr, nullptr,
						      om_test::AsyncWaiter::callback, &waiter));
		ASSERT_TRUE (finish (archive, waiter, &error)) << error->message;
	}

	// The order is by bytes: "." comes before "/", so "dir.tar.gz" stands ahead of "dir/". Nothing
	// else may be left in the folder, such as the intermediate one an extraction might use.
	EXPECT_EQ (om_test::list_tree (tmp / "out"),
		   (std::vector<std::string> { "dir.tar.gz", "dir/", "dir/a.txt", "dir/sub/", "dir/sub/b.txt",
					       "mixed.tar.xz", "mixed/", "mixed/c.txt", "mixed/dir/", "mixed/dir/a.txt",
					       "mixed/dir/sub/", "mixed/dir/sub/b.txt" }));
	EXPECT_EQ (om_test::read_file (tmp / "out/dir/sub/b.txt"), "beta");
}

TEST_F (Archive, TellingArchivesFromOtherFiles)
{
	SKIP_UNLESS_PROGRAM ("gzip");
	SKIP_UNLESS_PROGRAM ("zip");
	om_test::write_file (tmp / "notes.txt", "just some notes, nothing archived here");
	om_test::run_ok ({ "zip", "-q", tmp / "notes.zip", "notes.txt" }, tmp.path ());
	// Goes through the shell because the redirection needs one. The result has no extension, so
	// the name gives no hint.
	om_test::run_ok ({ "sh", "-c", "gzip -c notes.txt > compressed" }, tmp.path ());

	// The name alone does not decide: missing.zip has the right extension and is still no archive.
	struct Case {
		const char *name;
		bool        archive;
	} const cases[] = {
		{ "notes.zip", true },
		{ "compressed", true },  /* recognised by content under its current name */
		{ "notes.txt", false },
		{ "missing.zip", false },
	};
	for (const Case &c : cases) {
		g_autoptr (GFile) file = tmp.file (c.name);
		EXPECT_EQ ((bool) _g_file_is_archive (file), c.archive) << c.name;
	}
}

/* A command backend works on the file the archive object names: switching
 * to another volume reaches it. */
TEST_F (Archive, ChangingTheFileReachesTheCommandBackend)
{
	g_autoptr (GFile) file = tmp.file ("set.part1.rar");
	// Created directly from its type because the test needs this command backend itself, not
	// whichever one the registry would pick for RAR.
	g_autoptr (OmArchive) archive = OM_ARCHIVE (g_object_new (om_command_rar_get_type (), "file", file,
								     "mime-type", "application/x-rar", nullptr));
	// Reads the path the backend works on, not the one the archive object reports. The property
	// hands out a reference that the automatic pointer releases, and an unset file gives an empty
	// string.
	auto backend_path = [&archive] {
		g_autoptr (GFile) working = nullptr;
		g_object_get (archive, "filename", &working, nullptr);
		g_autofree char *path = (working != nullptr) ? g_file_get_path (working) : nullptr;
		return std::string ((path != nullptr) ? path : "");
	};
	EXPECT_EQ (backend_path (), tmp / "set.part1.rar");

	// Only the last part of the path is replaced; the folder stays the same.
	om_archive_change_name (archive, "set.part2.rar");
	EXPECT_EQ (backend_path (), tmp / "set.part2.rar");

	g_autoptr (GFile) first = tmp.file ("set.part01.rar");
	om_archive_set_multi_volume (archive, first);
	EXPECT_EQ (backend_path (), tmp / "set.part01.rar");
}

/* A wrong password that gets past the one-byte key check of the first entry
 * of a ZipCrypto zip (about one in 256 does), found by decrypting the entry's
 * 12-byte header as the format says; "" when none of the candidates does. */
static std::string
password_passing_zipcrypto_check (const std::string &zip_path)
{
	const std::string zip = om_test::read_file (zip_path);
	// The at method throws when the position is past the end, so a file that is too short stops
	// the search instead of supplying stray bytes.
	auto byte = [&zip] (size_t at) { return (guint8) zip.at (at); };
	// The entry's data starts after 30 fixed bytes, the name and the extra field, whose lengths
	// are little-endian pairs at 26 and 28. A name of 10 bytes with an extra field of 28 puts the
	// data at 68.
	const size_t header = 30 + (byte (26) | byte (27) << 8) + (byte (28) | byte (29) << 8);
	/* With the sizes after the data the check byte is the time's high byte, else the CRC's. */
	const guint8 check = (byte (6) & 0x08) ? byte (11) : byte (17);
	// The usual CRC-32 table with the polynomial in its reflected form, one remainder for each
	// value of a byte.
	guint32 table[256];
	for (guint32 n = 0; n < 256; n++) {
		guint32 c = n;
		for (int k = 0; k < 8; k++)
			c = (c & 1) ? 0xedb88320 ^ (c >> 1) : c >> 1;
		table[n] = c;
	}
	// A single step of the checksum, without the inversions that a complete CRC-32 applies at its
	// start and end, because the cipher uses the bare step.
	auto crc = [&table] (guint32 value, guint8 c) { return table[(value ^ c) & 0xff] ^ (value >> 8); };
	// A candidate passes about once in 256 tries, so a few hundred are normally enough and the
	// limit only keeps the loop finite.
	for (int n = 0; n < 100000; n++) {
		const std::string candidate = "wrong" + std::to_string (n);
		// The cipher's fixed starting state, needed afresh for each candidate because the updates
		// change it.
		guint32 keys[3] = { 0x12345678, 0x23456789, 0x34567890 };
		// Mixes one plain byte into the state. The order is essential, as the second key uses the
		// new first one and the third uses the new second one. The multiplication is meant to wrap
		// at 32 bits, which unsigned arithmetic does.
		auto update = [&] (guint8 c) {
			keys[0] = crc (keys[0], c);
			keys[1] = (keys[1] + (keys[0] & 0xff)) * 134775813 + 1;
			keys[2] = crc (keys[2], keys[1] >> 24);
		};
		for (char c : candidate)
			update ((guint8) c);
		guint8 plain = 0;
		for (size_t i = 0; i < 12; i++) {
			const guint16 temp = (keys[2] | 2) & 0xffff;
			plain = byte (header + i) ^ (guint8) ((temp * (temp ^ 1)) >> 8);
			// The state advances on the decrypted byte, so the header can only be decoded from its
			// start. After the loop plain holds the twelfth byte, the one that is compared with
			// the check byte.
			update (plain);
		}
		if (plain == check)
			return candidate;
	}
	return "";
}

/* A zip with a password is written, read and tested by the engine that takes
 * the password in-process, whichever backend serves zip: the new archive is
 * AES-256, and the older ZipCrypto archives still open. */
TEST_F (Archive, EncryptedZipWorkIsDoneInProcessWithAes256)
{
	SKIP_UNLESS_PROGRAM ("7z");
	SKIP_UNLESS_PROGRAM ("zip");
	om_test::write_file (tmp / "src/secret.txt", "top secret");
	om_test::write_file (tmp / "src/dir/more.txt", "more");

	// Lists the archive with 7z and joins the method of each entry, so two matching files give
	// "AES-256 Deflate;AES-256 Deflate;". The prefix "Method = " is 9 characters long, hence the
	// substr (9).
	auto methods = [this] (const std::string &path) {
		std::string found;
		std::istringstream lines (om_test::run_ok ({ "7z", "l", "-slt", path }));
		for (std::string line; std::getline (lines, line);)
			if (line.starts_with ("Method = "))
				found += line.substr (9) + ";";
		return found;
	};
	// Starts an operation, waits for it and returns its error, which the caller owns; null means
	// success. This lets adding, listing, extracting and testing share the same steps.
	auto run = [] (OmArchive *archive, auto start) {
		om_test::AsyncWaiter waiter;
		start (archive, &waiter);
		GError *error = nullptr;
		finish (archive, waiter, &error);
		return error;
	};

	/* Created through the backend the registry picks for zip. */
	g_autoptr (GFile) file = tmp.file ("new.zip");
	g_autoptr (OmArchive) created = om_archive_create (file, nullptr);
	ASSERT_NE (created, nullptr);
	g_autoptr (GFile) base_dir = tmp.file ("src");
	GList *files = g_list_append (nullptr, tmp.file ("src/secret.txt"));
	files = g_list_append (files, tmp.file ("src/dir"));
	g_autoptr (GError) add_error = run (created, [&] (OmArchive *archive, om_test::AsyncWaiter *waiter) {
		om_archive_add_files (archive, files, base_dir, "/", FALSE, FALSE, "pass word", FALSE,
				      OM_COMPRESSION_NORMAL, 0, nullptr, om_test::AsyncWaiter::callback, waiter);
	});
	_g_object_list_unref (files);
	ASSERT_EQ (add_error, nullptr) << add_error->message;
	const std::string written = methods (tmp / "new.zip");
	EXPECT_EQ (written.find ("ZipCrypto"), std::string::npos) << written;
	// The first and the last position differ only if the text occurs at least twice. If it does
	// not occur at all, both searches give the same "not found" value and the check fails as well.
	EXPECT_NE (written.find ("AES-256 Deflate;"), written.rfind ("AES-256 Deflate;")) << "both files with AES-256: " << written;

	/* And an archive made with the old method. */
	om_test::run_ok ({ "zip", "-q", "-P", "pass word", tmp / "old.zip", "secret.txt" }, tmp / "src");
	// The ten bytes of this file are stored uncompressed, so the method shows "Store" after the
	// cipher.
	EXPECT_EQ (methods (tmp / "old.zip"), "ZipCrypto Store;");
	/* Gets past the key check, then fails the data's check: still the wrong password. */
	const std::string lucky = password_passing_zipcrypto_check (tmp / "old.zip");
	// Stops here without such a password, since the loop would otherwise try an empty one in its
	// place.
	ASSERT_NE (lucky, "");

	for (const char *name : { "new.zip", "old.zip" }) {
		SCOPED_TRACE (name);
		g_autoptr (GFile) archive_file = tmp.file (name);
		om_test::AsyncWaiter open_waiter;
		om_archive_open (archive_file, nullptr, om_test::AsyncWaiter::callback, &open_waiter);
		g_autoptr (GError) error = nullptr;
		g_autoptr (OmArchive) archive = om_archive_open_finish (archive_file, open_waiter.wait (), &error);
		ASSERT_NE (archive, nullptr) << error->message;
		g_autoptr (GError) list_error = run (archive, [] (OmArchive *archive, om_test::AsyncWaiter *waiter) {
			om_archive_list (archive, "pass word", nullptr, om_test::AsyncWaiter::callback, waiter);
		});
		ASSERT_EQ (list_error, nullptr) << list_error->message;
		EXPECT_NE (g_hash_table_lookup (archive->files_hash, "secret.txt"), nullptr);

		// The passwords are tried one after the other on the same archive object, so a refused one
		// must not spoil the correct one that comes last. The lucky one was computed for old.zip;
		// for new.zip it is just another wrong password.
		for (const char *password : { "wrong", lucky.c_str (), "pass word" }) {
			// Each archive and password gets its own folder, so a file found there can come only
			// from that attempt.
			const std::string out = tmp / (std::string ("out-") + name + "-" + password);
			om_test::make_dirs (out);
			g_autoptr (GFile) destination = g_file_new_for_path (out.c_str ());
			g_autoptr (GError) extract_error = run (archive, [&] (OmArchive *archive, om_test::AsyncWaiter *waiter) {
				om_archive_extract (archive, nullptr, destination, nullptr, FALSE, TRUE, FALSE, password,
						    nullptr, om_test::AsyncWaiter::callback, waiter);
			});
			g_autoptr (GError) test_error = run (archive, [&] (OmArchive *archive, om_test::AsyncWaiter *waiter) {
				om_archive_test (archive, password, nullptr, om_test::AsyncWaiter::callback, waiter);
			});
			if (!g_str_equal (password, "pass word")) {
				SCOPED_TRACE (password);
				// Extraction and test both have to ask for the password again, and not report
				// damaged data, even when the key check was passed.
				EXPECT_TRUE (g_error_matches (extract_error, OM_ERROR, OM_ERROR_ASK_PASSWORD))
					<< ((extract_error != nullptr) ? extract_error->message : "no error");
				EXPECT_TRUE (g_error_matches (test_error, OM_ERROR, OM_ERROR_ASK_PASSWORD))
					<< ((test_error != nullptr) ? test_error->message : "no error");
				EXPECT_FALSE (g_file_test ((out + "/secret.txt").c_str (), G_FILE_TEST_EXISTS)) << "a file made with the wrong key";
				continue;
			}
			ASSERT_EQ (extract_error, nullptr) << extract_error->message;
			EXPECT_EQ (test_error, nullptr) << test_error->message;
			EXPECT_EQ (om_test::read_file (out + "/secret.txt"), "top secret");
		}
	}
}

/* Zip is listed and extracted in-process, whichever backend writes it: the
 * listing marks the encrypted entries, and what the library cannot
 * decompress (Deflate64) is extracted by the archive's own backend instead. */
TEST_F (Archive, ZipIsReadInProcessWithTheBackendForWhatTheLibraryLacks)
{
	SKIP_UNLESS_PROGRAM ("7z");
	SKIP_UNLESS_PROGRAM ("zip");
	// The differing end makes a truncated extraction visible, which a run of equal characters
	// alone would not show beyond its length.
	om_test::write_file (tmp / "src/big.txt", std::string (100000, 'x') + "end");
	om_test::write_file (tmp / "src/secret.txt", "top secret");
	om_test::run_ok ({ "7z", "a", "-tzip", "-mm=Deflate64", tmp / "d64.zip", "big.txt" }, tmp / "src");
	om_test::run_ok ({ "zip", "-q", "-P", "pw", tmp / "locked.zip", "secret.txt" }, tmp / "src");

	auto run = [] (OmArchive *archive, auto start) {
		om_test::AsyncWaiter waiter;
		start (archive, &waiter);
		GError *error = nullptr;
		finish (archive, waiter, &error);
		return error;
	};
	// Listed without a password: this encryption covers the data of the entries, while their names
	// stay readable.
	g_autoptr (OmArchive) locked = open_and_list ("locked.zip");
	auto secret = static_cast<FileData *> (g_hash_table_lookup (locked->files_hash, "secret.txt"));
	ASSERT_NE (secret, nullptr);
	EXPECT_TRUE (secret->encrypted);

	g_autoptr (OmArchive) d64 = open_and_list ("d64.zip");
	auto big = static_cast<FileData *> (g_hash_table_lookup (d64->files_hash, "big.txt"));
	ASSERT_NE (big, nullptr);
	// The 100000 repeated characters and the 3 of "end".
	EXPECT_EQ (big->size, 100003);
	// This folder is not made beforehand, so the extraction has to create it.
	g_autoptr (GFile) destination = tmp.file ("out");
	g_autoptr (GError) extract_error = run (d64, [&] (OmArchive *archive, om_test::AsyncWaiter *waiter) {
		om_archive_extract (archive, nullptr, destination, nullptr, FALSE, TRUE, FALSE, nullptr,
				    nullptr, om_test::AsyncWaiter::callback, waiter);
	});
	ASSERT_EQ (extract_error, nullptr) << extract_error->message;
	EXPECT_EQ (om_test::read_file (tmp / "out/big.txt"), std::string (100000, 'x') + "end");
}

/* Once the library engine gave up on a zip and its own backend read it
 * instead, that backend reads the archive from then on: a listing that only
 * it could make is extracted by it, and an archive whose entries the library
 * could not give is not handed to the library again for the next extraction. */
TEST_F (Archive, TheBackendThatReadAZipTheLibraryCouldNotKeepsReadingIt)
{
	SKIP_UNLESS_PROGRAM ("7z");
	SKIP_UNLESS_PROGRAM ("zip");
	// Writes the entries into a source folder named after the archive, so that two archives do not
	// share files, and returns the archive's path. The "--" ends the options, so that the names
	// after it are taken as files.
	auto made_by_zip = [this] (const std::string &name, const std::vector<std::string> &entries) {
		std::vector<std::string> command = { "zip", "-q", tmp / name, "--" };
		for (const auto &entry : entries) {
			om_test::write_file (tmp / ("src-" + name) + "/" + entry, "content of " + entry);
			command.push_back (entry);
		}
		om_test::run_ok (command, tmp / ("src-" + name));
		return tmp / name;
	};
	/* The library reads "trail\" as a folder without data; a name flagged
	 * UTF-8 in its local header alone has no name for it. */
	made_by_zip ("trail.zip", { "trail\\", "keep.txt" });
	// The escape ends after e9, since "n" is not a hexadecimal digit. That byte followed by "n" is
	// not valid UTF-8, which is what sets it against the flag added next.
	const std::string nameless = made_by_zip ("nameless.zip", { "keep.txt", "lat\xe9n" });
	om_test::write_file (nameless, om_test::flagged_utf8 (om_test::read_file (nameless), "lat\xe9n", false));

	// A null list extracts everything, and a list that is given stays with the caller. The
	// returned error has to be freed by the caller and is null on success.
	auto extract = [this] (OmArchive *archive, const char *folder, GList *names) {
		g_autoptr (GFile) destination = tmp.file (folder);
		om_test::make_dirs (tmp / folder);
		om_test::AsyncWaiter waiter;
		om_archive_extract (archive, names, destination, nullptr, FALSE, TRUE, FALSE, nullptr,
				    nullptr, om_test::AsyncWaiter::callback, &waiter);
		GError *error = nullptr;
		finish (archive, waiter, &error);
		return error;
	};
	// Pairs each name with its content, so a file that exists but came out empty is noticed too.
	auto content = [this] (const std::string &folder) {
		std::vector<std::string> found;
		for (const auto &name : om_test::list_tree (tmp / folder))
			found.push_back (name + ": " + om_test::read_file (tmp / folder + "/" + name));
		return found;
	};

	g_autoptr (OmArchive) trail = open_and_list ("trail.zip");
	// The worker is the object that does the reading. It is the archive itself when its own
	// backend reads, and a different object while the library engine does.
	EXPECT_NE (om_archive_get_worker (trail), trail) << "the library lists it";
	g_autoptr (GError) all_error = extract (trail, "all", nullptr);
	EXPECT_EQ (all_error, nullptr) << all_error->message;
	// Both entries have to arrive with their content, including the one that the library takes for
	// a folder.
	EXPECT_EQ (content ("all"), (std::vector<std::string> { "keep.txt: content of keep.txt", "trail\\: content of trail\\" }));
	// The name is copied because _g_string_list_free releases the strings along with the list.
	GList *keep = g_list_append (nullptr, g_strdup ("keep.txt"));
	g_autoptr (GError) keep_error = extract (trail, "keep", keep);
	_g_string_list_free (keep);
	EXPECT_EQ (keep_error, nullptr) << keep_error->message;
	// The library could extract keep.txt without trouble, so this shows that the earlier switch is
	// remembered and not decided anew from the requested names.
	EXPECT_EQ (om_archive_get_worker (trail), trail) << "the next extraction goes to the backend at once";
	EXPECT_EQ (content ("keep"), (std::vector<std::string> { "keep.txt: content of keep.txt" }));

	g_autoptr (OmArchive) listed_by_backend = open_and_list ("nameless.zip");
	// Here the switch has already happened during the listing, before any extraction.
	EXPECT_EQ (om_archive_get_worker (listed_by_backend), listed_by_backend);
	// The key holds the raw bytes of the name, not a converted form.
	ASSERT_NE (g_hash_table_lookup (listed_by_backend->files_hash, "lat\xe9n"), nullptr);
	g_autoptr (GError) nameless_error = extract (listed_by_backend, "nameless", nullptr);
	EXPECT_EQ (om_archive_get_worker (listed_by_backend), listed_by_backend) << "extracted by what listed it";
	/* 7-Zip finds the two headers of the entry different. */
	if (nameless_error != nullptr) {
		// An error is neither required nor forbidden here. Only a message that speaks of "entry 2"
		// is ruled out.
		EXPECT_EQ (std::string (nameless_error->message).find ("entry 2"), std::string::npos) << nameless_error->message;
	}
}
