/*
 * Drives an archive window through handing entries to outside applications and taking edited
 * copies back. The suite installs desktop entries that share one shell script, and the script
 * appends each file it receives to a log. Tests learn from that log which application ran and
 * where the extracted copy lies. A typical test opens an archive, activates a row, waits for the
 * log, rewrites the copy and answers the dialog that follows, then reads the archive with bsdtar.
 * All tests share the one log, which SetUp removes before each of them, so expected launch lists
 * start from nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include "glib-utils.h"
#include "om-init.h"
#include "om-window-private.h"
#include "om-window.h"
#include "open-file.h"
#include "test-support.h"
#include "window-test-support.h"

namespace {

using om_test::Strings;
using om_test::TarEntry;

/* The response of "_Update". */
constexpr int RESPONSE_UPDATE = 1;

/* Two applications that record the files they are started with, one line
 * "tag path" per file, and are the defaults for plain text and for PNG
 * images. */
struct Application {
	// File name of the desktop entry; the same string must stand in mimeapps.list for the default
	// to be found.
	const char *id;
	// Handed to the script as its first argument. It must not contain a blank, because
	// wait_for_launches takes everything before the first blank as the tag.
	const char *tag;
	const char *mime_type;
};

// SetUpTestSuite derives both the desktop file and the default line from each element, so a
// further recorder needs only a row here.
constexpr Application applications[] = {
	{ "ombrix-test-text.desktop", "text", "text/plain" },
	{ "ombrix-test-image.desktop", "image", "image/png" },
};

// The text contains NUL bytes, so its length has to come from sizeof: 17 with the terminator, 16
// without. Treated as a C string it would end after eight bytes.
constexpr char png_header[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";

class WindowOpenFilesTest : public om_test::WindowFixture {
protected:
	static void
	SetUpTestSuite ()
	{
		/* The suite points the user's data and configuration folders at its
		 * private home before GIO reads them: the applications go there. */
		set_up_window_suite ("org.tenvo.Ombrix.Test.OpenFiles");

		const std::string script = home_dir + "/record.sh";
		// The first argument is the tag, and shift leaves the files. Called with "text /w/a.txt
		// /w/b.txt" it logs "text /w/a.txt" and "text /w/b.txt". Appending keeps the lines of
		// earlier launches, and the log's path is written into the script because the script runs
		// as a separate process.
		om_test::write_file (script, "#!/bin/sh\ntag=\"$1\"\nshift\nfor file in \"$@\"; do printf '%s %s\\n' \"$tag\" \"$file\" >> \"" + launches_log () + "\"; done\n");
		// The Exec line names the script itself, so it could not be started without the execute
		// bit.
		g_chmod (script.c_str (), 0755);

		// Gains one line per application, such as "text/plain=ombrix-test-text.desktop".
		std::string defaults = "[Default Applications]\n";
		for (const auto &app : applications) {
			// %F passes all files of one launch on a single command line, so one start of the
			// script can produce several log lines.
			om_test::write_file (home_dir + "/applications/" + app.id,
					     std::string ("[Desktop Entry]\nType=Application\nName=Recorder ") + app.tag
					     + "\nExec=" + script + " " + app.tag + " %F\nMimeType=" + app.mime_type + ";\n");
			defaults += std::string (app.mime_type) + "=" + app.id + "\n";
		}
		// Naming the recorders as defaults puts them ahead of other applications installed for the
		// same types.
		om_test::write_file (home_dir + "/mimeapps.list", defaults);
	}

	static void
	TearDownTestSuite ()
	{
		/* The work folders of the opened entries. */
		release_data ();
		tear_down_window_suite ();
	}

	void
	SetUp () override
	{
		WindowFixture::SetUp ();
		// The result is ignored on purpose: before the first launch there is no log to remove.
		g_remove (launches_log ().c_str ());
	}

	static std::string
	launches_log ()
	{
		return home_dir + "/launches.log";
	}

	// Returns the raw log lines in the order written. It rereads the file at each call, so it can
	// serve as the condition of a wait.
	static Strings
	launches ()
	{
		// The script creates the log with its first line; until then a missing file means no
		// launches.
		if (!om_test::exists (launches_log ()))
			return {};
		Strings lines;
		g_auto (GStrv) split = g_strsplit (om_test::read_file (launches_log ()).c_str (), "\n", -1);
		// Splitting at newlines leaves an empty piece after the last one: "text /w/a\n" gives
		// "text /w/a" and "". Empty pieces are dropped so that the size equals the number of files
		// launched.
		for (char **line = split; *line != nullptr; line++)
			if (**line != '\0')
				lines.push_back (*line);
		return lines;
	}

	/* The launches as "tag name", and the copies that were launched. */
	static Strings
	wait_for_launches (size_t count, Strings *copies = nullptr)
	{
		// The count is a minimum. The result holds whatever has been logged by then, so comparing
		// the whole list also catches surplus launches that are already there.
		om_test::run_main_loop_until ([count] { return launches ().size () >= count; });
		Strings seen;
		for (const auto &line : launches ()) {
			// Only the first blank separates, so a path may contain blanks itself. In "text
			// /w/notes.txt" it is at index 4, the path starts at 5, and the entry becomes "text
			// notes.txt".
			const auto blank = line.find (' ');
			g_autofree char *name = g_path_get_basename (line.c_str () + blank + 1);
			seen.push_back (line.substr (0, blank) + " " + name);
			// Full paths are appended in the same order as the returned names; what the caller's
			// list already holds stays.
			if (copies != nullptr)
				copies->push_back (line.substr (blank + 1));
		}
		return seen;
	}

	// Finds a row by its displayed name and emits the signal that a double click would. Only the
	// rows now in the list can be found, so an entry inside a folder needs that folder to be
	// entered first or open_paths instead.
	static void
	activate_row (OmWindow *window, const char *name)
	{
		GtkTreeModel *model = gtk_tree_view_get_model (GTK_TREE_VIEW (window->priv->list_view));
		GtkTreeIter iter;
		for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
			g_autofree char *row_name = nullptr;
			gtk_tree_model_get (model, &iter, COLUMN_NAME, &row_name, -1);
			if (g_strcmp0 (row_name, name) == 0) {
				g_autoptr (GtkTreePath) path = gtk_tree_model_get_path (model, &iter);
				gtk_tree_view_row_activated (GTK_TREE_VIEW (window->priv->list_view), path, nullptr);
				// Leaves the loop at once: activating a folder row changes the location shown,
				// after which the iterator may no longer be valid.
				return;
			}
		}
		ADD_FAILURE () << "no row " << name;
	}

	// Asks for entries by their path in the archive, without regard to the selection or the folder
	// shown.
	static void
	open_paths (OmWindow *window, const Strings &paths)
	{
		GList *list = nullptr;
		for (const auto &path : paths)
			list = g_list_append (list, g_strdup (path.c_str ()));
		om_window_open_files (window, list, FALSE);
		// The list and its strings still belong to the caller after the request, so they are freed
		// here.
		_g_string_list_free (list);
	}

	/* Writes a copy as another application would, and waits until the
	 * monitors have heard of it. */
	static void
	change_copy (const std::string &copy, const std::string &contents)
	{
		g_autoptr (GFile) file = g_file_new_for_path (copy.c_str ());
		// Created before the file is written; otherwise the change could be over before anyone
		// listens and the wait below would have nothing to hear.
		g_autoptr (GFileMonitor) monitor = g_file_monitor_file (file, G_FILE_MONITOR_NONE, nullptr, nullptr);
		bool heard = false;
		// The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs.
		// It therefore cannot capture, and the flag comes in through the user data.
		g_signal_connect (monitor, "changed", G_CALLBACK (+[] (GFileMonitor *, GFile *, GFile *, GFileMonitorEvent event, bool *heard) {
			if ((event == G_FILE_MONITOR_EVENT_CHANGED) || (event == G_FILE_MONITOR_EVENT_CREATED))
				*heard = true;
		}), &heard);
		// Mode "w" empties and rewrites the existing file instead of putting a new one in its
		// place.
		FILE *stream = fopen (copy.c_str (), "w");
		ASSERT_NE (stream, nullptr) << copy;
		fputs (contents.c_str (), stream);
		fclose (stream);
		om_test::run_main_loop_until ([&heard] { return heard; });
		// Hearing the event here does not mean that the window's own monitor has delivered it yet.
		// Draining the pending events lets those handlers run, so callers can look for a dialog,
		// or for its absence, right after the call.
		while (g_main_context_iteration (nullptr, FALSE))
			;
	}

	static GtkWidget *
	wait_for_dialog (GType type, const char *title = nullptr)
	{
		om_test::run_main_loop_until ([type, title] { return om_test::find_dialog (type, title) != nullptr; });
		// Looked up again after the wait; null means that no such dialog turned up, which callers
		// have to check.
		return om_test::find_dialog (type, title);
	}

	/* Rows of the several-files dialog as "name ticked|unticked". */
	static Strings
	update_rows (GtkWidget *dialog)
	{
		GtkWidget *view = om_test::find_widget_by_name (dialog, "update_files_treeview");
		Strings rows;
		GtkTreeModel *model = gtk_tree_view_get_model (GTK_TREE_VIEW (view));
		GtkTreeIter iter;
		for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
			gboolean ticked = FALSE;
			g_autofree char *name = nullptr;
			// Column 0 of the model holds the tick and column 1 the name.
			gtk_tree_model_get (model, &iter, 0, &ticked, 1, &name, -1);
			rows.push_back (std::string (name) + (ticked ? " ticked" : " unticked"));
		}
		return rows;
	}

	// The row is a tree path in text form, "0" being the first row. Emitting the signal runs the
	// handler that a click on the check box would; the renderer does not change the model by
	// itself.
	static void
	toggle_row (GtkWidget *dialog, const char *row)
	{
		GtkWidget *view = om_test::find_widget_by_name (dialog, "update_files_treeview");
		GtkTreeViewColumn *column = gtk_tree_view_get_column (GTK_TREE_VIEW (view), 0);
		// Only the list is freed, as the renderers belong to the column. The first cell has to be
		// the one with the check box, since the signal is emitted on it.
		g_autoptr (GList) cells = gtk_cell_layout_get_cells (GTK_CELL_LAYOUT (column));
		g_signal_emit_by_name (cells->data, "toggled", row);
	}

	static bool
	update_sensitive (GtkWidget *dialog)
	{
		// The button is found by its response number, so RESPONSE_UPDATE has to agree with the
		// number the dialog gives it.
		return gtk_widget_get_sensitive (gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog), RESPONSE_UPDATE));
	}

	// At the top level the window shows docs, notes.txt and pic.png; a.txt and b.txt lie inside
	// docs. Tests rely on these names and contents.
	std::string
	text_tar (const std::string &name)
	{
		return make_tar (name, { { "docs/a.txt", "alpha" }, { "docs/b.txt", "beta" }, { "notes.txt", "notes" }, { "pic.png", std::string (png_header, sizeof png_header - 1) } });
	}

	static std::string
	member (const std::string &archive, const std::string &path)
	{
		// Extracts one member to standard output, so the check does not depend on the window's own
		// view of the archive. bsdtar recognises the format itself, which lets the same call serve
		// tar, zip and 7z.
		return om_test::run_ok ({ "bsdtar", "-xOf", archive, path });
	}
};

TEST_F (WindowOpenFilesTest, ActivatingAFileLaunchesItsApplicationWithAPrivateCopy)
{
	OmWindow *window = open_archive (text_tar ("launch.tar"));
	activate_row (window, "notes.txt");

	Strings copies;
	EXPECT_EQ (wait_for_launches (1, &copies), (Strings { "text notes.txt" }));
	ASSERT_EQ (copies.size (), 1u);
	EXPECT_EQ (om_test::read_file (copies[0]), "notes");
	g_autofree char *folder = g_path_get_dirname (copies[0].c_str ());
	struct stat info {};
	ASSERT_EQ (stat (folder, &info), 0);
	// Only the permission bits are compared; 0700 shuts out the group and all others.
	EXPECT_EQ (info.st_mode & 0777, 0700u) << "the copies' folder is private";

	/* A folder row is entered, not opened. */
	activate_row (window, "docs");
	EXPECT_STREQ (om_window_get_current_location (window), "/docs/");
	wait_until_idle (window);
	// Still the launch of notes.txt. Waiting for idle first gives a mistaken second launch time to
	// begin.
	EXPECT_EQ (launches ().size (), 1u);
}

TEST_F (WindowOpenFilesTest, EntriesOfTwoTypesLaunchOnlyTheApplicationOfTheFirstInTheList)
{
	OmWindow *window = open_archive (text_tar ("two-types.tar"));
	select_rows (window, { "notes.txt", "pic.png" });
	GList *selection = om_window_get_file_list_selection (window, FALSE, nullptr);
	om_window_open_files (window, selection, FALSE);
	_g_string_list_free (selection);

	// The text application gets only the file of its own type; pic.png is left out rather than
	// passed along.
	EXPECT_EQ (wait_for_launches (1), (Strings { "text notes.txt" }));
	wait_until_idle (window);
	EXPECT_EQ (launches ().size (), 1u) << "the image application is not started";
}

TEST_F (WindowOpenFilesTest, OpenActionsFollowTheSelection)
{
	OmWindow *window = open_archive (text_tar ("sensitivity.tar"));
	// The rows spell out the rule: "open-with" needs one or more files and no folder among them,
	// "view-selection" exactly one file.
	const struct {
		Strings selected;
		bool    open_with;
		bool    view_selection;
	} cases[] = {
		{ {}, false, false },
		{ { "notes.txt" }, true, true },
		{ { "notes.txt", "pic.png" }, true, false },
		{ { "docs" }, false, false },
		{ { "docs", "notes.txt" }, false, false },
	};
	for (const auto &c : cases) {
		select_rows (window, c.selected);
		const std::string label = testing::PrintToString (c.selected);
		EXPECT_EQ (action_enabled (window, "open-with"), c.open_with) << label;
		EXPECT_EQ (action_enabled (window, "view-selection"), c.view_selection) << label;
	}

	// The last case left a selection for which the action is disabled, so a single file is
	// selected again.
	select_rows (window, { "notes.txt" });
	g_action_group_activate_action (G_ACTION_GROUP (window), "view-selection", nullptr);
	EXPECT_EQ (wait_for_launches (1), (Strings { "text notes.txt" }));
}

TEST_F (WindowOpenFilesTest, AChangedCopyIsOfferedOnceAndWrittenBack)
{
	/* Names are markup-escaped in the question. */
	const std::string archive = text_tar ("up & <date>.tar");
	OmWindow *window = open_archive (archive);
	activate_row (window, "notes.txt");
	Strings copies;
	wait_for_launches (1, &copies);
	ASSERT_EQ (copies.size (), 1u);
	// The script may have logged the launch while the window is still busy, so let it finish
	// before the copy changes.
	wait_until_idle (window);

	change_copy (copies[0], "first edit");
	GtkWidget *dialog = wait_for_dialog (GTK_TYPE_MESSAGE_DIALOG);
	ASSERT_NE (dialog, nullptr);
	EXPECT_EQ (dialog_text (dialog), "<big><b>Update the file “notes.txt” in the archive “up &amp; &lt;date&gt;.tar”?</b></big>");
	EXPECT_EQ (dialog_text (dialog, "secondary-text"),
		   "The file has been modified with an external application. If you don’t update the file in the archive, all of your changes will be lost.");

	/* Saved again: still the one file. */
	change_copy (copies[0], "second edit");
	// The second save must neither stack another question nor count as a second file.
	EXPECT_EQ (om_test::find_dialog (GTK_TYPE_MESSAGE_DIALOG), dialog);
	EXPECT_EQ (om_test::find_dialog (GTK_TYPE_DIALOG, "Update Files"), nullptr);

	gtk_dialog_response (GTK_DIALOG (dialog), RESPONSE_UPDATE);
	wait_until_idle (window);
	EXPECT_EQ (om_test::find_dialog (GTK_TYPE_MESSAGE_DIALOG), nullptr);
	EXPECT_EQ (window->priv->update_dialog, nullptr);
	// The later text arrives in the archive, so the copy is read when the question is answered,
	// not when it is first raised.
	EXPECT_EQ (member (archive, "notes.txt"), "second edit");
	EXPECT_EQ (member (archive, "docs/a.txt"), "alpha");
	EXPECT_EQ (names (window), (Strings { "docs", "notes.txt", "pic.png" })) << "the archive is listed again";
}

/* An archive opened through a symbolic link: the update goes to the file
 * the link names, the link and the file's mode stay. */
TEST_F (WindowOpenFilesTest, AnUpdateThroughALinkWritesTheFileItNamesAndKeepsItsMode)
{
	om_test::write_file (tmp / "src/notes.txt", "notes");
	om_test::write_file (tmp / "src/docs/a.txt", "alpha");
	// "{}" stands for the archive's path. The commands run inside the source folder, so the
	// members get relative names.
	const struct {
		const char *name;
		Strings     make;
	} cases[] = {
		{ "x.tar.gz", { "tar", "-czf", "{}", "notes.txt", "docs" } },
		{ "x.zip", { "zip", "-qr", "{}", "notes.txt", "docs" } },
		{ "x.7z", { "7z", "a", "-bd", "{}", "notes.txt", "docs" } },
		{ "x.tar.lz4", { "tar", "--use-compress-program=lz4", "-cf", "{}", "notes.txt", "docs" } },
	};
	for (const auto &c : cases) {
		const std::string folder = tmp / (std::string ("case-") + c.name);
		const std::string real = folder + "/real/" + c.name;
		const std::string link = folder + "/" + c.name;
		om_test::make_dirs (folder + "/real");
		Strings args = c.make;
		std::replace (args.begin (), args.end (), std::string ("{}"), real);
		om_test::run_ok (args, tmp / "src");
		// Differs from the common 0644, so a replacement file created with that mode would be
		// noticed.
		ASSERT_EQ (chmod (real.c_str (), 0640), 0) << c.name;
		// The target is relative and resolves from the link's own folder: case-x.zip/x.zip points
		// to case-x.zip/real/x.zip.
		ASSERT_EQ (symlink ((std::string ("real/") + c.name).c_str (), link.c_str ()), 0) << c.name;

		// SetUp clears the log only once per test. Without this the second round's wait would end
		// at once with the copy from the first round.
		g_remove (launches_log ().c_str ());
		OmWindow *window = open_archive (link);
		activate_row (window, "notes.txt");
		Strings copies;
		wait_for_launches (1, &copies);
		ASSERT_EQ (copies.size (), 1u) << c.name;
		wait_until_idle (window);
		change_copy (copies[0], "edited");
		GtkWidget *dialog = wait_for_dialog (GTK_TYPE_MESSAGE_DIALOG);
		ASSERT_NE (dialog, nullptr) << c.name;
		gtk_dialog_response (GTK_DIALOG (dialog), RESPONSE_UPDATE);
		wait_until_idle (window);

		// lstat describes the link itself, while the stat below follows it to the archive. Both
		// are needed to tell a kept link from one replaced by a regular file.
		GStatBuf link_info;
		ASSERT_EQ (g_lstat (link.c_str (), &link_info), 0) << c.name;
		EXPECT_TRUE (S_ISLNK (link_info.st_mode)) << c.name << ": the link stays";
		GStatBuf real_info;
		ASSERT_EQ (g_stat (real.c_str (), &real_info), 0) << c.name;
		EXPECT_EQ (real_info.st_mode & 07777, 0640u) << c.name;
		EXPECT_EQ (member (real, "notes.txt"), "edited") << c.name;
		EXPECT_EQ (member (real, "docs/a.txt"), "alpha") << c.name;
		gtk_widget_destroy (GTK_WIDGET (window));
	}
}

TEST_F (WindowOpenFilesTest, SeveralChangedCopiesAreTickedAndOnlyTheTickedOnesWrittenBack)
{
	const std::string archive = text_tar ("several.tar");
	OmWindow *window = open_archive (archive);
	// b.txt is asked for first, yet the launch lists a.txt first: the order of the request is not
	// kept.
	open_paths (window, { "docs/b.txt", "docs/a.txt" });
	Strings copies;
	EXPECT_EQ (wait_for_launches (2, &copies), (Strings { "text a.txt", "text b.txt" })) << "one application for both";
	wait_until_idle (window);

	// The last five characters are the file name, as in "edited a.txt", so each copy gets a text
	// of its own. This works only while the names are five characters long.
	for (const auto &copy : copies)
		change_copy (copy, "edited " + copy.substr (copy.size () - 5));
	GtkWidget *dialog = wait_for_dialog (GTK_TYPE_DIALOG, "Update Files");
	ASSERT_NE (dialog, nullptr);
	EXPECT_EQ (om_test::find_dialog (GTK_TYPE_MESSAGE_DIALOG), nullptr) << "the one-file dialog is hidden";
	EXPECT_EQ (update_rows (dialog), (Strings { "a.txt ticked", "b.txt ticked" }));
	GtkWidget *primary = om_test::find_widget_by_name (dialog, "update_files_primary_text_label");
	GtkWidget *secondary = om_test::find_widget_by_name (dialog, "update_files_secondary_text_label");
	EXPECT_STREQ (gtk_label_get_label (GTK_LABEL (primary)), "<big><b>Update the files in the archive “several.tar”?</b></big>");
	EXPECT_STREQ (gtk_label_get_text (GTK_LABEL (secondary)),
		      "2 files have been modified with an external application. If you don’t update the files in the archive, all of your changes will be lost.");
	EXPECT_TRUE (update_sensitive (dialog));

	// With both rows unticked there is nothing to write, and the button has to go insensitive.
	toggle_row (dialog, "0");
	toggle_row (dialog, "1");
	EXPECT_EQ (update_rows (dialog), (Strings { "a.txt unticked", "b.txt unticked" }));
	EXPECT_FALSE (update_sensitive (dialog));

	// Row 1 is b.txt. Ticking it alone enables the button again and leaves a.txt out of the
	// update.
	toggle_row (dialog, "1");
	EXPECT_TRUE (update_sensitive (dialog));
	gtk_dialog_response (GTK_DIALOG (dialog), RESPONSE_UPDATE);
	wait_until_idle (window);
	EXPECT_EQ (om_test::find_dialog (GTK_TYPE_DIALOG, "Update Files"), nullptr);
	EXPECT_EQ (member (archive, "docs/a.txt"), "alpha") << "unticked, not written back";
	EXPECT_EQ (member (archive, "docs/b.txt"), "edited b.txt");
}

TEST_F (WindowOpenFilesTest, AReadOnlyArchiveNeverOffersAnUpdate)
{
	SKIP_UNLESS_PROGRAM ("bsdtar");
	const std::string source = tmp / "xar-source";
	om_test::write_file (source + "/notes.txt", "read only");
	const std::string archive = tmp / "read-only.xar";
	om_test::run_ok ({ "bsdtar", "--format", "xar", "-cf", archive, "-C", source, "notes.txt" });

	OmWindow *window = open_archive (archive);
	// The rest depends on the window having recognised the archive as read-only, so the test stops
	// here if it has not.
	ASSERT_TRUE (window->archive->read_only);
	activate_row (window, "notes.txt");
	Strings copies;
	EXPECT_EQ (wait_for_launches (1, &copies), (Strings { "text notes.txt" }));
	wait_until_idle (window);
	EXPECT_EQ (window->priv->open_files, nullptr) << "the copy is not watched";

	ASSERT_EQ (copies.size (), 1u);
	change_copy (copies[0], "changed");
	EXPECT_EQ (om_test::find_dialog (GTK_TYPE_MESSAGE_DIALOG), nullptr);

	g_autoptr (GFile) copy = g_file_new_for_path (copies[0].c_str ());
	g_autoptr (GFile) folder = g_file_get_parent (copy);
	g_autoptr (OpenFile) record = open_file_new ("notes.txt", copy, folder);
	// A list of one element on the stack: data, next, previous. Calling the update directly shows
	// that it refuses by itself, not merely because no copy is watched.
	GList records = { record, nullptr, nullptr };
	EXPECT_FALSE (om_window_update_files (window, &records));
}

TEST_F (WindowOpenFilesTest, ClosingTheArchiveTakesTheUpdateOfferAlong)
{
	OmWindow *window = open_archive (text_tar ("close.tar"));
	activate_row (window, "notes.txt");
	Strings copies;
	wait_for_launches (1, &copies);
	ASSERT_EQ (copies.size (), 1u);
	wait_until_idle (window);
	change_copy (copies[0], "edited");
	// The offer has to be up before the archive is closed, or its absence afterwards would prove
	// nothing.
	ASSERT_NE (wait_for_dialog (GTK_TYPE_MESSAGE_DIALOG), nullptr);

	/* The offer would write the copy into whatever the window shows next. */
	om_window_archive_close (window);
	EXPECT_EQ (om_test::find_dialog (GTK_TYPE_MESSAGE_DIALOG), nullptr);
	EXPECT_EQ (window->priv->update_dialog, nullptr);
	EXPECT_EQ (window->priv->open_files, nullptr);
	change_copy (copies[0], "edited again");
	EXPECT_EQ (om_test::find_dialog (GTK_TYPE_MESSAGE_DIALOG), nullptr) << "the copy is no longer watched";
}

TEST_F (WindowOpenFilesTest, TheApplicationChooserOpensWhatHasNoDefaultOrWhenAskedFor)
{
	// The length is given because the fourth byte is NUL; without it the string would end after
	// three bytes.
	OmWindow *window = open_archive (make_tar ("chooser.tar", { { "blob.bin", std::string ("\x01\x02\x03\x00\xff\xfe", 6) }, { "notes.txt", "notes" } }));
	{
		// If the system has a default for this type, blob.bin would start that application and no
		// chooser would appear, so the test cannot be carried out there.
		g_autoptr (GAppInfo) existing = g_app_info_get_default_for_type ("application/octet-stream", FALSE);
		if (existing != nullptr)
			GTEST_SKIP () << "this system has an application for any file";
	}

	const struct {
		const char *name;
		bool        choose;  /* through "open-with" */
	} cases[] = {
		{ "blob.bin", false },
		{ "notes.txt", true },
	};
	for (const auto &c : cases) {
		if (c.choose) {
			select_rows (window, { c.name });
			g_action_group_activate_action (G_ACTION_GROUP (window), "open-with", nullptr);
		}
		else
			activate_row (window, c.name);
		GtkWidget *chooser = wait_for_dialog (GTK_TYPE_APP_CHOOSER_DIALOG);
		ASSERT_NE (chooser, nullptr) << c.name;
		g_autoptr (GFile) file = nullptr;
		// The property comes with a reference of its own, which the autoptr releases.
		g_object_get (chooser, "gfile", &file, nullptr);
		g_autofree char *name = g_file_get_basename (file);
		EXPECT_STREQ (name, c.name);
		gtk_dialog_response (GTK_DIALOG (chooser), GTK_RESPONSE_CANCEL);
		EXPECT_EQ (om_test::find_dialog (GTK_TYPE_APP_CHOOSER_DIALOG), nullptr) << c.name;
	}
	wait_until_idle (window);
	// Both choosers were cancelled, so neither entry may have reached an application.
	EXPECT_TRUE (launches ().empty ());

	/* What the chooser does with the application picked. */
	g_autoptr (GAppInfo) app = g_app_info_get_default_for_type ("image/png", FALSE);
	ASSERT_NE (app, nullptr);
	const std::string chosen = tmp / "chosen.bin";
	om_test::write_file (chosen, "x");
	GList *files = g_list_prepend (nullptr, g_file_new_for_path (chosen.c_str ()));
	// The file is not an image, yet the image recorder gets it: the application passed in decides,
	// not the file's type.
	om_window_open_files_with_application (window, files, app);
	_g_object_list_unref (files);
	EXPECT_EQ (wait_for_launches (1), (Strings { "image chosen.bin" }));
}

TEST_F (WindowOpenFilesTest, NothingIsOpenedOrWrittenBackWhileBusy)
{
	OmWindow *window = open_archive (text_tar ("busy.tar"));
	om_window_archive_reload (window);
	// Makes sure that the reload is still running; on an idle window the refusals below would not
	// be tested.
	ASSERT_GT (window->priv->activity_ref, 0);
	open_paths (window, { "notes.txt" });
	EXPECT_NE (window->priv->current_action.type, OM_BATCH_ACTION_OPEN_FILES);

	// Any existing file can play the extracted copy here, and a second archive is at hand.
	g_autoptr (GFile) copy = g_file_new_for_path (text_tar ("busy-copy.tar").c_str ());
	g_autoptr (GFile) folder = g_file_get_parent (copy);
	g_autoptr (OpenFile) record = open_file_new ("busy-copy.tar", copy, folder);
	GList records = { record, nullptr, nullptr };
	EXPECT_FALSE (om_window_update_files (window, &records));

	g_autoptr (GAppInfo) app = g_app_info_get_default_for_type ("text/plain", FALSE);
	GList files = { copy, nullptr, nullptr };
	om_window_open_files_with_application (window, &files, app);

	wait_until_idle (window);
	// Checked only after the reload has ended, which shows that the requests were dropped and not
	// put off until the window was free.
	EXPECT_TRUE (launches ().empty ());
}

TEST_F (WindowOpenFilesTest, AskingForThePasswordOpensTheEntryAfterwards)
{
	SKIP_UNLESS_PROGRAM ("zip");
	OmWindow *window = open_archive (make_secret_zip ());
	// A wrong password set beforehand makes the first attempt fail, so the window has to ask.
	om_window_set_password (window, "wrong");
	int asked = 0;
	// Has to exist before the row is activated and stay alive through the waits, since it answers
	// the dialog while the main loop runs.
	om_test::DialogAnswerer answerer (om_test::type_password ("right", &asked));

	activate_row (window, "inner.txt");
	Strings copies;
	// The row was activated only once: after the right password the window carries on with the
	// opening by itself.
	EXPECT_EQ (wait_for_launches (1, &copies), (Strings { "text inner.txt" }));
	wait_until_idle (window);
	EXPECT_EQ (asked, 1);
	ASSERT_EQ (copies.size (), 1u);
	EXPECT_EQ (om_test::read_file (copies[0]), "inner");
}

TEST_F (WindowOpenFilesTest, ANameLeadingOutOfTheCopiesFolderIsNeitherLaunchedNorWatched)
{
	/* Whatever the work folder's parent, "../victim.txt" below it names an
	 * existing file of the user's. */
	for (const auto &folder : { std::string (g_get_user_cache_dir ()), std::string (g_get_home_dir ()), std::string (g_get_tmp_dir ()) })
		om_test::write_file (folder + "/victim.txt", "precious");
	const std::string inside = tmp / "hostile/in";
	om_test::make_dirs (inside);
	om_test::write_file (tmp / "hostile/victim.txt", "hostile");
	om_test::write_file (inside + "/notes.txt", "notes");
	const std::string archive = tmp / "hostile.tar";
	// Run from the inner folder, with -P so that tar keeps the leading "../" in the member name
	// instead of stripping it.
	om_test::run_ok ({ "tar", "-cPf", archive, "../victim.txt", "notes.txt" }, inside);

	OmWindow *window = open_archive (archive);
	open_paths (window, { "../victim.txt", "notes.txt" });
	Strings copies;
	wait_for_launches (1, &copies);
	wait_until_idle (window);
	for (const auto &copy : copies)
		EXPECT_TRUE (g_str_has_suffix (copy.c_str (), "/notes.txt")) << copy;
	// The records of watched copies have to leave the outside name out too, or a change to that
	// file could be offered for the archive.
	for (GList *scan = window->priv->open_files; scan != nullptr; scan = scan->next) {
		g_autofree char *path = g_file_get_path (static_cast<OpenFile *> (scan->data)->extracted_file);
		EXPECT_TRUE (g_str_has_suffix (path, "/notes.txt")) << path;
	}
	for (const auto &folder : { std::string (g_get_user_cache_dir ()), std::string (g_get_tmp_dir ()) }) {
		// The archive's member says "hostile", so that text here would mean that extraction had
		// written outside its work folder.
		EXPECT_EQ (om_test::read_file (folder + "/victim.txt"), "precious");
		g_remove ((folder + "/victim.txt").c_str ());
	}
}

} // namespace
