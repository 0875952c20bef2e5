/*
 * Runs chains of asynchronous GIO calls as single operations: walking a folder tree, querying a
 * list of files, copying files or trees and loading a file, next to small synchronous helpers for
 * name filters, reading and folder creation. An asynchronous operation keeps its state in the data
 * of one GTask, and the task pointer travels as user_data from callback to callback. The reference
 * from g_task_new belongs to the running operation, so a chain must end exactly once, by returning
 * an outcome and dropping that reference. The list query and the tree copy are built on the folder
 * walk: their callbacks collect items while it runs, and its done callback resumes their own task.
 */
#include "gio-utils.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "glib-utils.h"

namespace {

// Upper limit of the infos asked from an enumerator in one request. A folder with 300 children
// arrives as 128, 128 and 44 when the batches are full, followed by an empty batch that marks the
// end.
constexpr int N_FILES_PER_REQUEST = 128;
constexpr gsize MAX_BUFFER_CHUNK = 4096;

struct ObjectUnref {
	void operator() (gpointer object) const { g_object_unref (object); }
};

// Owns one reference to a GObject. Building it from a raw pointer adopts the reference that the
// caller holds; an object that somebody else still owns must go through ref (), which adds a
// reference first.
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;

template <typename T>
Ref<T>
ref (T *object)
{
	return Ref<T> (static_cast<T *> (g_object_ref (object)));
}

struct ErrorFree {
	void operator() (GError *error) const { g_error_free (error); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

/* The task owns the state of its operation. */
template <typename T>
T *
task_set_data (GTask              *task,
	       std::unique_ptr<T>  data)
{
	// The unique_ptr lets go here, and the destroy notify below rebuilds it to delete T together
	// with the task. The returned pointer stays valid as long as the task keeps this data.
	T *raw = data.release ();
	g_task_set_task_data (task, raw, +[] (gpointer p) { std::unique_ptr<T> owned (static_cast<T *> (p)); });
	return raw;
}

// Nothing checks the type: T must be the one given to task_set_data for this same task. A query or
// a tree copy has its own task beside that of the walk it started, so the pointer passed in
// decides whose state comes back.
template <typename T>
T *
task_get_data (gpointer task)
{
	return static_cast<T *> (g_task_get_task_data (G_TASK (task)));
}

/* Returns the outcome and drops the reference that the operation held. */
void
task_complete (GTask  *task,
	       GError *error)
{
	// Takes ownership of error; null means success. GTask postpones the callback when it is still
	// in the main loop iteration that created the task, otherwise the callback can run inside the
	// return call, so the reference is dropped last.
	if (error != nullptr)
		g_task_return_error (task, error);
	else
		g_task_return_boolean (task, TRUE);
	g_object_unref (task);
}

/* Runs func once from an idle source in the task's main context. */
void
task_idle (GTask       *task,
	   GSourceFunc  func)
{
	GSource *source = g_idle_source_new ();
	// The source gets the priority and context of the task and a reference to it that lasts until
	// the source is removed, so func may finish the operation and still return normally.
	g_task_attach_source (task, source, func);
	// The context holds the source from now on; only the creation reference goes.
	g_source_unref (source);
}

/* Completes with error from an idle handler; the task data keeps the error
 * until then.  Drops the reference that the operation held. */
template <typename T>
void
task_complete_from_idle (GTask  *task,
			 GError *error)
{
	task_get_data<T> (task)->error.reset (error);
	task_idle (task, +[] (gpointer user_data) -> gboolean {
		auto task = G_TASK (user_data);
		// task_complete consumes a reference, but the one at hand belongs to the idle source, so
		// another is added for it. release () hands over the error and empties the field, which
		// keeps the task data from freeing it a second time.
		task_complete (G_TASK (g_object_ref (task)), task_get_data<T> (task)->error.release ());
		return G_SOURCE_REMOVE;
	});
	// The idle source holds its own reference by now. Dropping this one before the source is
	// attached could finalize the task too early.
	g_object_unref (task);
}

// The required keys come first and cannot be lost: a,b with the extra c gives a,b,c. A null or
// empty extra adds nothing, not even a comma.
std::string
join_attributes (const char *required,
		 const char *extra)
{
	std::string attributes = required;
	if ((extra != nullptr) && (*extra != '\0'))
		attributes.append (",").append (extra);
	return attributes;
}

} // namespace

/* -- FileInfo -- */

FileInfo *
file_info_new (GFile     *file,
	       GFileInfo *info)
{
	// The entry holds duplicates of file and info, so it stays usable after the caller releases or
	// changes the originals.
	FileInfo *file_info = g_new0 (FileInfo, 1);
	file_info->file = g_file_dup (file);
	file_info->info = g_file_info_dup (info);
	return file_info;
}

void
file_info_free (FileInfo *file_info)
{
	if (file_info == nullptr)
		return;
	g_object_unref (file_info->file);
	g_object_unref (file_info->info);
	g_free (file_info);
}

// Frees the entries together with the list nodes. Null is the empty list and is accepted.
void
file_info_list_free (GList *list)
{
	g_list_free_full (list, (GDestroyNotify) file_info_free);
}

/* -- FileFilter -- */

FileFilter *
file_filter_new (const char  *pattern,
		 GError     **error)
{
	// Null and "*" both mean everything. They are stored as a null pattern without regular
	// expressions, which lets file_filter_matches answer before it looks at the name.
	const bool everything = (pattern == nullptr) || (strcmp (pattern, "*") == 0);
	GRegex **regexps = everything ? nullptr : _g_regexp_split_from_patterns (pattern, G_REGEX_CASELESS, error);
	// A null array is normal for a filter that accepts everything; it is a failure only when there
	// was a pattern to split.
	if (!everything && regexps == nullptr)
		return nullptr;

	FileFilter *filter = g_new0 (FileFilter, 1);
	filter->ref_count = 1;
	filter->pattern = everything ? nullptr : g_strdup (pattern);
	filter->regexps = regexps;
	return filter;
}

void
file_filter_unref (FileFilter *filter)
{
	if (filter == nullptr)
		return;
	if (--filter->ref_count > 0)
		return;
	g_free (filter->pattern);
	_g_regexp_freev (filter->regexps);
	g_free (filter);
}

// Tests the base name alone, not the path or the content, and in its displayable UTF-8 form,
// because a file name can be in any encoding. A null file is refused with a warning even by a
// filter that accepts everything.
gboolean
file_filter_matches (FileFilter *filter,
		     GFile      *file)
{
	if (file == nullptr) {
		g_warning ("%s: file == NULL", G_STRFUNC);
		return FALSE;
	}
	if (filter->pattern == nullptr)
		return TRUE;
	g_autofree char *basename = g_file_get_basename (file);
	/* Never fails: undecodable bytes become replacement characters. */
	g_autofree char *utf8_name = g_filename_display_name (basename);
	return _g_regexp_matchv (filter->regexps, utf8_name, (GRegexMatchFlags) 0);
}

gboolean
file_filter_empty (FileFilter *filter)
{
	return (filter->pattern == nullptr) || (strcmp (filter->pattern, "*") == 0);
}

/* -- g_directory_foreach_child -- */

namespace {

/* The identities of a folder and of the folders above it in the walk. */
struct Ancestry {
	std::string                     id;
	// Links point upwards and are shared: sibling folders that wait in the queue keep one common
	// chain alive instead of copying it. The chain ends in null above the starting folder.
	std::shared_ptr<const Ancestry> parent;

	// Climbs from a folder to the start of the walk, so the cost grows with the depth and not with
	// the number of folders visited. A null chain contains nothing.
	static bool
	contains (const std::shared_ptr<const Ancestry> &chain,
		  std::string_view                       id)
	{
		for (const Ancestry *scan = chain.get (); scan != nullptr; scan = scan->parent.get ())
			if (scan->id == id)
				return true;
		return false;
	}
};

// The file id is the same whichever path leads to a folder, which is what reveals a loop through a
// link. Where the info has no id, the URI is used, which identifies the path.
std::string
folder_identity (GFile     *file,
		 GFileInfo *info)
{
	const char *id = g_file_info_get_attribute_string (info, G_FILE_ATTRIBUTE_ID_FILE);
	if (id != nullptr)
		return id;
	g_autofree char *uri = g_file_get_uri (file);
	return uri;
}

struct Folder {
	Ref<GFile>                      file;
	Ref<GFileInfo>                  info;
	std::shared_ptr<const Ancestry> ancestry;  /* this folder first */
};

// State of one walk, which handles one folder at a time: current is being read through enumerator,
// and pending holds folders found but not yet entered. Adding at the back and taking from the
// front makes the walk breadth first, so a folder is entered before anything found below it.
struct ForEachChildData {
	bool                  recursive = false;
	bool                  follow_links = false;
	std::string           attributes;
	StartDirCallback      start_dir_func = nullptr;
	ForEachChildCallback  for_each_file_func = nullptr;
	ForEachDoneCallback   done_func = nullptr;
	gpointer              user_data = nullptr;

	Folder                           current;
	std::deque<Folder>               pending;
	Ref<GFileEnumerator>             enumerator;
	ErrorPtr                         error;
};

void for_each_child_enumerate (GTask *task);

/* The walk always ends from an idle handler. */
void
for_each_child_end (GTask  *task,
		    GError *error)
{
	task_complete_from_idle<ForEachChildData> (task, error);
}

/* Starts the current folder, or the next pending ones while they are skipped. */
void
for_each_child_start_dir (GTask *task,
			  bool   take_pending)
{
	auto data = task_get_data<ForEachChildData> (task);
	// A loop rather than a recursive call, so a long run of skipped folders does not deepen the
	// stack.
	while (true) {
		// The starting folder is already in current, so the first pass for it must leave the queue
		// alone. Later passes take the next folder, and an empty queue is the successful end of
		// the walk.
		if (take_pending) {
			if (data->pending.empty ()) {
				for_each_child_end (task, nullptr);
				return;
			}
			data->current = std::move (data->pending.front ());
			data->pending.pop_front ();
		}
		take_pending = true;

		if (data->start_dir_func == nullptr) {
			for_each_child_enumerate (task);
			return;
		}
		GError *error = nullptr;
		// The callback decides before the folder is read. An error that it sets counts only
		// together with a stop and is freed otherwise; a stop without an error ends the walk as a
		// success.
		switch (data->start_dir_func (data->current.file.get (), data->current.info.get (), &error, data->user_data)) {
		case DIR_OP_CONTINUE:
			g_clear_error (&error);
			for_each_child_enumerate (task);
			return;
		case DIR_OP_SKIP:
			g_clear_error (&error);
			break;
		case DIR_OP_STOP:
			for_each_child_end (task, error);
			return;
		}
	}
}

void
for_each_child_after_folder (GTask *task)
{
	auto data = task_get_data<ForEachChildData> (task);
	data->enumerator.reset ();
	// Outside recursive mode nothing is ever queued, so the walk is over after the starting
	// folder.
	if (!data->recursive)
		for_each_child_end (task, nullptr);
	else
		for_each_child_start_dir (task, true);
}

void
for_each_child_next_files (GObject      *source_object,
			   GAsyncResult *result,
			   gpointer      user_data)
{
	auto task = G_TASK (user_data);
	auto data = task_get_data<ForEachChildData> (task);
	auto enumerator = G_FILE_ENUMERATOR (source_object);

	GError *error = nullptr;
	GList *children = g_file_enumerator_next_files_finish (enumerator, result, &error);
	// A read error ends the whole walk, including the folders still pending.
	if (error != nullptr) {
		data->enumerator.reset ();
		for_each_child_end (task, error);
		return;
	}
	// No children and no error means the end of the folder. The close runs without the cancellable
	// and its result is ignored, since the entries have been delivered; a cancellation shows up in
	// the next request or in the final result of the task.
	if (children == nullptr) {
		g_file_enumerator_close_async (enumerator, g_task_get_priority (task), nullptr,
			+[] (GObject *source_object, GAsyncResult *result, gpointer user_data) {
				g_file_enumerator_close_finish (G_FILE_ENUMERATOR (source_object), result, nullptr);
				for_each_child_after_folder (G_TASK (user_data));
			},
			task);
		return;
	}

	for (GList *scan = children; scan != nullptr; scan = scan->next) {
		auto info = G_FILE_INFO (scan->data);
		// The path is built from the current folder and the child's name, so below a followed link
		// it continues under the name of the link.
		g_autoptr (GFile) child = g_file_get_child (data->current.file.get (), g_file_info_get_name (info));
		/* A folder reached again below itself (through a followed link) is
		 * not entered again; the same folder on another path is. */
		if (data->recursive && (g_file_info_get_file_type (info) == G_FILE_TYPE_DIRECTORY)) {
			std::string id = folder_identity (child, info);
			// Example: /a has id A, /a/b has id B, and /a/b/up is a followed link to /a. The chain
			// of /a/b is B, A, and up has id A, so up is not queued. It is still passed to
			// for_each_file_func below.
			if (!Ancestry::contains (data->current.ancestry, id)) {
				auto ancestry = std::make_shared<const Ancestry> (Ancestry { std::move (id), data->current.ancestry });
				// The queue takes references of its own, because the batch is freed at the end of
				// this callback.
				data->pending.push_back ({ ref (child), ref (info), std::move (ancestry) });
			}
		}
		// Runs for folders too, whether or not they will be entered. child and info may be gone
		// after the call, so a callback that keeps them must take references.
		data->for_each_file_func (child, info, data->user_data);
	}
	g_list_free_full (children, g_object_unref);

	// Asked only after the batch is processed, so one request is in flight at a time and the
	// callbacks of a walk never overlap.
	g_file_enumerator_next_files_async (enumerator, N_FILES_PER_REQUEST, g_task_get_priority (task),
		g_task_get_cancellable (task), for_each_child_next_files, task);
}

void
for_each_child_enumerate (GTask *task)
{
	auto data = task_get_data<ForEachChildData> (task);
	// Decides how a link looks to the walk. Followed, a link to a folder has the type of a folder
	// and can be entered; not followed, it has the type of a link and is handled as a plain child.
	const auto flags = data->follow_links ? G_FILE_QUERY_INFO_NONE : G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS;
	g_file_enumerate_children_async (data->current.file.get (), data->attributes.c_str (), flags,
		g_task_get_priority (task), g_task_get_cancellable (task),
		+[] (GObject *source_object, GAsyncResult *result, gpointer user_data) {
			auto task = G_TASK (user_data);
			GError *error = nullptr;
			GFileEnumerator *enumerator = g_file_enumerate_children_finish (G_FILE (source_object), result, &error);
			if (enumerator == nullptr) {
				for_each_child_end (task, error);
				return;
			}
			task_get_data<ForEachChildData> (task)->enumerator.reset (enumerator);
			g_file_enumerator_next_files_async (enumerator, N_FILES_PER_REQUEST, g_task_get_priority (task),
				g_task_get_cancellable (task), for_each_child_next_files, task);
		},
		task);
}

} // namespace

void
g_directory_foreach_child (GFile                *directory,
			   gboolean              recursive,
			   gboolean              follow_links,
			   const char           *attributes,
			   GCancellable         *cancellable,
			   StartDirCallback      start_dir_func,
			   ForEachChildCallback  for_each_file_func,
			   ForEachDoneCallback   done_func,
			   gpointer              user_data)
{
	g_return_if_fail (directory != nullptr);
	// Without a child callback nothing is started, and done_func is not called either.
	if (for_each_file_func == nullptr) {
		g_warning ("%s: for_each_file_func == NULL", G_STRFUNC);
		return;
	}

	auto data = std::make_unique<ForEachChildData> ();
	data->recursive = recursive;
	data->follow_links = follow_links;
	// The walk needs these itself: the name to build children, the type to find folders and the id
	// to notice loops.
	data->attributes = join_attributes (G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_ID_FILE, attributes);
	data->start_dir_func = start_dir_func;
	data->for_each_file_func = for_each_file_func;
	data->done_func = done_func;
	data->user_data = user_data;

	GTask *task = g_task_new (nullptr, cancellable,
		+[] (GObject *, GAsyncResult *result, gpointer) {
			auto data = task_get_data<ForEachChildData> (result);
			g_autoptr (GError) error = nullptr;
			// The returned boolean is not needed, as error tells the outcome. A cancellable
			// triggered by now turns even a finished walk into a cancelled error here. done_func
			// only borrows the error.
			g_task_propagate_boolean (G_TASK (result), &error);
			if (data->done_func != nullptr)
				data->done_func (error, data->user_data);
		},
		nullptr);
	g_task_set_source_tag (task, (gpointer) g_directory_foreach_child);
	task_set_data (task, std::move (data));

	// Links are followed here whatever follow_links says, so a link to a folder can be the start
	// of a walk. The info supplies the first identity and the argument of start_dir_func. The
	// local data is empty after the move, hence the access through the task.
	g_file_query_info_async (directory, task_get_data<ForEachChildData> (task)->attributes.c_str (),
		G_FILE_QUERY_INFO_NONE, g_task_get_priority (task), cancellable,
		+[] (GObject *source_object, GAsyncResult *result, gpointer user_data) {
			auto task = G_TASK (user_data);
			GError *error = nullptr;
			GFileInfo *info = g_file_query_info_finish (G_FILE (source_object), result, &error);
			if (info == nullptr) {
				for_each_child_end (task, error);
				return;
			}
			auto data = task_get_data<ForEachChildData> (task);
			auto ancestry = std::make_shared<const Ancestry> (Ancestry { folder_identity (G_FILE (source_object), info), nullptr });
			// The info comes with a reference that is adopted, while the file belongs to the
			// finished request and gets an additional one.
			data->current = { ref (G_FILE (source_object)), Ref<GFileInfo> (info), std::move (ancestry) };
			for_each_child_start_dir (task, false);
		},
		task);
}

/* -- _g_file_list_query_info_async -- */

namespace {

// State of one list query. The listed items are handled strictly one after the other, and the walk
// of a listed folder ends before the next item starts, so the entries follow the order of the
// list.
struct QueryData {
	FileListFlags        flags = FILE_LIST_DEFAULT;
	std::string          attributes;
	FilterMatchCallback  directory_filter_func = nullptr;
	FilterMatchCallback  file_filter_func = nullptr;
	InfoReadyCallback    callback = nullptr;
	gpointer             user_data = nullptr;

	std::deque<Ref<GFile>>  to_visit;
	GList                  *result = nullptr;   /* FileInfo, newest first */
	ErrorPtr                error;

	// The list belongs to the query: the ready callback gets it on loan, and it is freed with the
	// task data.
	~QueryData () { file_info_list_free (result); }

	bool has_flag (FileListFlags flag) const { return (flags & flag) != 0; }

	/* The hidden and backup rules, common to folders and files of a walk. */
	bool
	excluded (GFileInfo *info) const
	{
		return (has_flag (FILE_LIST_NO_BACKUP_FILES) && g_file_info_get_is_backup (info))
			|| (has_flag (FILE_LIST_NO_HIDDEN_FILES) && g_file_info_get_is_hidden (info));
	}

	void add (GFile *file, GFileInfo *info) { result = g_list_prepend (result, file_info_new (file, info)); }
};

void query_next_file (GTask *task);

void
query_end (GTask  *task,
	   GError *error)
{
	task_complete_from_idle<QueryData> (task, error);
}

DirOp
query_start_dir (GFile      *directory,
		 GFileInfo  *info,
		 GError    **,
		 gpointer    user_data)
{
	// user_data is the task of the query, not that of the walk. A filter callback that returns
	// true excludes. An excluded folder is neither listed nor entered, so its content is left out
	// with it; this holds for the listed folder itself too.
	auto data = task_get_data<QueryData> (user_data);
	if (data->excluded (info)
	    || ((data->directory_filter_func != nullptr) && data->directory_filter_func (directory, info, data->user_data)))
	{
		return DIR_OP_SKIP;
	}
	data->add (directory, info);
	return DIR_OP_CONTINUE;
}

void
query_for_each_child (GFile     *file,
		      GFileInfo *info,
		      gpointer   user_data)
{
	auto data = task_get_data<QueryData> (user_data);
	/* Folders are added when the walk enters them. */
	if (g_file_info_get_file_type (info) == G_FILE_TYPE_DIRECTORY)
		return;
	if (data->excluded (info)
	    || ((data->file_filter_func != nullptr) && data->file_filter_func (file, info, data->user_data)))
	{
		return;
	}
	data->add (file, info);
}

void
query_info_ready (GObject      *source_object,
		  GAsyncResult *result,
		  gpointer      user_data)
{
	auto task = G_TASK (user_data);
	auto data = task_get_data<QueryData> (task);
	auto file = G_FILE (source_object);

	g_autoptr (GError) error = nullptr;
	g_autoptr (GFileInfo) info = g_file_query_info_finish (file, result, &error);
	if (info == nullptr) {
		/* A listed item that cannot be read (or does not exist) ends the
		 * query: leaving it out would make an incomplete list look whole. */
		query_end (task, g_steal_pointer (&error));
		return;
	}

	// Only a recursive query opens folders. When links are not followed, a listed link has the
	// type of a link and is added as a single item. A folder is not added here, since the walk
	// hands it to query_start_dir first.
	if (data->has_flag (FILE_LIST_RECURSIVE) && (g_file_info_get_file_type (info) == G_FILE_TYPE_DIRECTORY)) {
		g_directory_foreach_child (file, TRUE, !data->has_flag (FILE_LIST_NO_FOLLOW_LINKS),
			data->attributes.c_str (), g_task_get_cancellable (task),
			query_start_dir, query_for_each_child,
			+[] (GError *error, gpointer user_data) {
				auto task = G_TASK (user_data);
				// The walk frees its error after this call, so the query needs a copy.
				if (error != nullptr)
					query_end (task, g_error_copy (error));
				else
					query_next_file (task);
			},
			task);
		return;
	}

	// Items that are not walked are added as they are: the hidden and backup rules and the filter
	// callbacks apply only within a walk.
	data->add (file, info);
	query_next_file (task);
}

void
query_next_file (GTask *task)
{
	auto data = task_get_data<QueryData> (task);
	if (data->to_visit.empty ()) {
		query_end (task, nullptr);
		return;
	}
	// Taken off the queue before the request starts. GIO holds the file until the callback, so the
	// local reference may end with this function.
	Ref<GFile> file = std::move (data->to_visit.front ());
	data->to_visit.pop_front ();
	const auto flags = data->has_flag (FILE_LIST_NO_FOLLOW_LINKS) ? G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS : G_FILE_QUERY_INFO_NONE;
	g_file_query_info_async (file.get (), data->attributes.c_str (), flags, g_task_get_priority (task),
		g_task_get_cancellable (task), query_info_ready, task);
}

} // namespace

void
_g_file_list_query_info_async (GList                *file_list,
			       FileListFlags         flags,
			       const char           *attributes,
			       GCancellable         *cancellable,
			       FilterMatchCallback   directory_filter_func,
			       FilterMatchCallback   file_filter_func,
			       InfoReadyCallback     ready_callback,
			       gpointer              user_data)
{
	g_return_if_fail (ready_callback != nullptr);

	auto data = std::make_unique<QueryData> ();
	data->flags = flags;
	data->attributes = join_attributes (G_FILE_ATTRIBUTE_STANDARD_NAME ","
					    G_FILE_ATTRIBUTE_STANDARD_TYPE ","
					    G_FILE_ATTRIBUTE_STANDARD_IS_HIDDEN ","
					    G_FILE_ATTRIBUTE_STANDARD_IS_BACKUP ","
					    G_FILE_ATTRIBUTE_ID_FILE,
					    attributes);
	data->directory_filter_func = directory_filter_func;
	data->file_filter_func = file_filter_func;
	data->callback = ready_callback;
	data->user_data = user_data;
	// With references of its own the query does not depend on the caller's list after this
	// function returns. An empty list completes with a null result and no error.
	for (GList *scan = file_list; scan != nullptr; scan = scan->next)
		data->to_visit.push_back (ref (G_FILE (scan->data)));

	GTask *task = g_task_new (nullptr, cancellable,
		+[] (GObject *, GAsyncResult *result, gpointer) {
			auto data = task_get_data<QueryData> (result);
			g_autoptr (GError) error = nullptr;
			if (g_task_propagate_boolean (G_TASK (result), &error)) {
				// Entries were prepended, so a, b, c are stored as c, b, a and reversing restores
				// the order. The new head must go back into data, because the destructor frees
				// from there and the old head is now the last node.
				data->result = g_list_reverse (data->result);
				data->callback (data->result, nullptr, data->user_data);
			}
			else
				data->callback (nullptr, error, data->user_data);
		},
		nullptr);
	g_task_set_source_tag (task, (gpointer) _g_file_list_query_info_async);
	task_set_data (task, std::move (data));
	query_next_file (task);
}

/* -- Copies -- */

namespace {

// type and symlink_target matter only to a tree copy. Pairs made from lists keep the default type,
// and a folder among them is recognized by the error that copying it gives.
struct CopyItem {
	Ref<GFile>  source;
	Ref<GFile>  destination;
	GFileType   type = G_FILE_TYPE_REGULAR;
	std::string symlink_target;
};

/* Shared by the copy of file lists and the copy of a folder tree. */
struct CopyData {
	bool                   whole_tree = false;
	Ref<GFile>             source_root;
	Ref<GFile>             destination_root;
	GFileCopyFlags         flags = G_FILE_COPY_NONE;
	CopyProgressCallback   progress_callback = nullptr;
	gpointer               progress_callback_data = nullptr;
	CopyDoneCallback       callback = nullptr;
	gpointer               user_data = nullptr;

	std::vector<CopyItem>  items;
	// Index of the item in progress. It moves on only when that item is done, because progress
	// reports and error handling look up the item through it.
	size_t                 current = 0;
	ErrorPtr               error;

	void
	report_progress (goffset current_num_bytes,
			 goffset total_num_bytes) const
	{
		if (progress_callback == nullptr)
			return;
		// Needs an item in progress, as the index is not checked. The position is reported
		// counting from one: with current 0 and three items the callback gets 1 and 3.
		const CopyItem &item = items[current];
		progress_callback ((goffset) current + 1, (goffset) items.size (), item.source.get (), item.destination.get (),
				   current_num_bytes, total_num_bytes, progress_callback_data);
	}
};

GTask *
copy_task_new (GCancellable          *cancellable,
	       gpointer               source_tag,
	       std::unique_ptr<CopyData>  data)
{
	GTask *task = g_task_new (nullptr, cancellable,
		+[] (GObject *, GAsyncResult *result, gpointer) {
			auto data = task_get_data<CopyData> (result);
			g_autoptr (GError) error = nullptr;
			g_task_propagate_boolean (G_TASK (result), &error);
			if (data->callback != nullptr)
				data->callback (error, data->user_data);
		},
		nullptr);
	g_task_set_source_tag (task, source_tag);
	task_set_data (task, std::move (data));
	return task;
}

void copy_next_item (GTask *task);

void
copy_item_done (GTask  *task,
		GError *error)
{
	// The first failure ends the operation; what earlier items copied stays at the destination.
	if (error != nullptr) {
		task_complete (task, error);
		return;
	}
	task_get_data<CopyData> (task)->current++;
	copy_next_item (task);
}

void
copy_file_ready (GObject      *source_object,
		 GAsyncResult *result,
		 gpointer      user_data)
{
	auto task = G_TASK (user_data);
	auto data = task_get_data<CopyData> (task);

	GError *error = nullptr;
	// Copying a list, two errors are expected for a folder: would-merge when the destination is a
	// folder already, and would-recurse when it must still be made. The content is not copied
	// along and needs entries of its own, placed after the folder. A tree copy knows the types in
	// advance, so there an error is final.
	if (!g_file_copy_finish (G_FILE (source_object), result, &error) && !data->whole_tree) {
		if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_WOULD_MERGE)) {
			g_clear_error (&error);
		}
		else if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_WOULD_RECURSE)) {
			/* A folder: make the destination folder instead of copying it. */
			g_clear_error (&error);
			// An existing destination does not stop the copy. Another failure stays in error and
			// ends it.
			if (!g_file_make_directory (data->items[data->current].destination.get (), g_task_get_cancellable (task), &error)
			    && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_EXISTS))
			{
				g_clear_error (&error);
			}
		}
	}
	copy_item_done (task, error);
}

void
copy_regular_file (GTask *task)
{
	auto data = task_get_data<CopyData> (task);
	const CopyItem &item = data->items[data->current];
	// Announces the item before its size is known; byte counts follow while GIO copies. For the
	// first pair of a list this runs before the starting function has returned.
	data->report_progress (0, 0);
	g_file_copy_async (item.source.get (), item.destination.get (), data->flags, g_task_get_priority (task),
		g_task_get_cancellable (task),
		+[] (goffset current_num_bytes, goffset total_num_bytes, gpointer user_data) {
			task_get_data<CopyData> (user_data)->report_progress (current_num_bytes, total_num_bytes);
		},
		task, copy_file_ready, task);
}

/* One item of a folder tree per main-loop iteration. */
gboolean
copy_tree_step (gpointer user_data)
{
	auto task = G_TASK (user_data);
	auto data = task_get_data<CopyData> (task);
	const CopyItem &item = data->items[data->current];

	// This call returns the cancelled error itself, so only the reference is left to drop. Going
	// through task_complete would return a second result.
	if (g_task_return_error_if_cancelled (task)) {
		g_object_unref (task);
		return G_SOURCE_REMOVE;
	}

	switch (item.type) {
	case G_FILE_TYPE_REGULAR:
		copy_regular_file (task);
		return G_SOURCE_REMOVE;
	case G_FILE_TYPE_DIRECTORY:
		data->report_progress (0, 0);
		// The walk lists a folder before its content, so the parent has had its turn already. The
		// result is ignored, which lets a tree be copied over a destination folder that exists.
		g_file_make_directory (item.destination.get (), nullptr, nullptr);
		break;
	case G_FILE_TYPE_SYMBOLIC_LINK:
		data->report_progress (0, 0);
		g_file_make_symbolic_link (item.destination.get (), item.symlink_target.c_str (), nullptr, nullptr);
		break;
	// Other types, such as sockets and devices, are passed over without a progress report but keep
	// their place in the item count.
	default:
		break;
	}
	copy_item_done (task, nullptr);
	return G_SOURCE_REMOVE;
}

void
copy_next_item (GTask *task)
{
	auto data = task_get_data<CopyData> (task);
	// True after the last item, and at once for an empty list. Tree items go through the main loop
	// because folders and links are made synchronously: the loop can serve other sources in
	// between, and the steps do not nest.
	if (data->current >= data->items.size ())
		task_complete (task, nullptr);
	else if (data->whole_tree)
		task_idle (task, copy_tree_step);
	else
		copy_regular_file (task);
}

void
copy_pairs_async (std::vector<CopyItem>  items,
		  gpointer               source_tag,
		  GFileCopyFlags         flags,
		  int                    io_priority,
		  GCancellable          *cancellable,
		  CopyProgressCallback   progress_callback,
		  gpointer               progress_callback_data,
		  CopyDoneCallback       callback,
		  gpointer               user_data)
{
	auto data = std::make_unique<CopyData> ();
	data->flags = flags;
	data->progress_callback = progress_callback;
	data->progress_callback_data = progress_callback_data;
	data->callback = callback;
	data->user_data = user_data;
	data->items = std::move (items);

	/* GTask never calls back from the iteration that created it, even for empty lists. */
	GTask *task = copy_task_new (cancellable, source_tag, std::move (data));
	// Must come before the first item starts, since the requests and idle sources take their
	// priority from the task.
	g_task_set_priority (task, io_priority);
	copy_next_item (task);
}

std::vector<CopyItem>
pairs_from_files (GList *sources,
		  GList *destinations)
{
	std::vector<CopyItem> items;
	// The shorter list decides: three sources and two destinations make two pairs, and the third
	// source is ignored. The pairs hold references, so the lists need to last only for this call.
	for (; (sources != nullptr) && (destinations != nullptr); sources = sources->next, destinations = destinations->next)
		items.push_back ({ ref (G_FILE (sources->data)), ref (G_FILE (destinations->data)) });
	return items;
}

std::vector<CopyItem>
pairs_from_uris (GList *sources,
		 GList *destinations)
{
	std::vector<CopyItem> items;
	for (; (sources != nullptr) && (destinations != nullptr); sources = sources->next, destinations = destinations->next)
		items.push_back ({ Ref<GFile> (g_file_new_for_uri (static_cast<const char *> (sources->data))),
				   Ref<GFile> (g_file_new_for_uri (static_cast<const char *> (destinations->data))) });
	return items;
}

} // namespace

void
g_copy_files_async (GList                *sources,
		    GList                *destinations,
		    GFileCopyFlags        flags,
		    int                   io_priority,
		    GCancellable         *cancellable,
		    CopyProgressCallback  progress_callback,
		    gpointer              progress_callback_data,
		    CopyDoneCallback      callback,
		    gpointer              user_data)
{
	copy_pairs_async (pairs_from_files (sources, destinations), (gpointer) g_copy_files_async,
			  flags, io_priority, cancellable, progress_callback, progress_callback_data, callback, user_data);
}

void
g_copy_file_async (GFile                *source,
		   GFile                *destination,
		   GFileCopyFlags        flags,
		   int                   io_priority,
		   GCancellable         *cancellable,
		   CopyProgressCallback  progress_callback,
		   gpointer              progress_callback_data,
		   CopyDoneCallback      callback,
		   gpointer              user_data)
{
	g_return_if_fail (source != nullptr && destination != nullptr);
	// One-node lists on the stack are enough, because pairs_from_files reads them and takes its
	// references before this function returns.
	GList source_link = { source, nullptr, nullptr };
	GList destination_link = { destination, nullptr, nullptr };
	copy_pairs_async (pairs_from_files (&source_link, &destination_link), (gpointer) g_copy_file_async,
			  flags, io_priority, cancellable, progress_callback, progress_callback_data, callback, user_data);
}

void
g_copy_uris_async (GList                *source_uris,
		   GList                *destination_uris,
		   GFileCopyFlags        flags,
		   int                   io_priority,
		   GCancellable         *cancellable,
		   CopyProgressCallback  progress_callback,
		   gpointer              progress_callback_data,
		   CopyDoneCallback      callback,
		   gpointer              user_data)
{
	copy_pairs_async (pairs_from_uris (source_uris, destination_uris), (gpointer) g_copy_uris_async,
			  flags, io_priority, cancellable, progress_callback, progress_callback_data, callback, user_data);
}

void
g_copy_uri_async (const char           *source_uri,
		  const char           *destination_uri,
		  GFileCopyFlags        flags,
		  int                   io_priority,
		  GCancellable         *cancellable,
		  CopyProgressCallback  progress_callback,
		  gpointer              progress_callback_data,
		  CopyDoneCallback      callback,
		  gpointer              user_data)
{
	g_return_if_fail (source_uri != nullptr && destination_uri != nullptr);
	// The cast drops const only to fit GList. The strings are read to create the files and need
	// not outlive this call.
	GList source_link = { (gpointer) source_uri, nullptr, nullptr };
	GList destination_link = { (gpointer) destination_uri, nullptr, nullptr };
	copy_pairs_async (pairs_from_uris (&source_link, &destination_link), (gpointer) g_copy_uri_async,
			  flags, io_priority, cancellable, progress_callback, progress_callback_data, callback, user_data);
}

namespace {

void
directory_copy_collect (GFile     *file,
			GFileInfo *info,
			CopyData  *data)
{
	// The place below source_root is repeated below destination_root: with the roots /a and /x,
	// /a/b/c has the relative path b/c and goes to /x/b/c. The source folder itself has no
	// relative path, so null maps it to the destination root.
	g_autofree char *relative_path = g_file_get_relative_path (data->source_root.get (), file);
	CopyItem item;
	item.source = ref (file);
	item.destination = (relative_path != nullptr)
		? Ref<GFile> (g_file_resolve_relative_path (data->destination_root.get (), relative_path))
		: ref (data->destination_root.get ());
	item.type = g_file_info_get_file_type (info);
	// The target is taken over unchanged, so a relative one is resolved from the new place of the
	// link.
	if (item.type == G_FILE_TYPE_SYMBOLIC_LINK) {
		const char *target = g_file_info_get_symlink_target (info);
		item.symlink_target = (target != nullptr) ? target : "";
	}
	data->items.push_back (std::move (item));
}

} // namespace

void
g_directory_copy_async (GFile                *source,
			GFile                *destination,
			GFileCopyFlags        flags,
			int                   io_priority,
			GCancellable         *cancellable,
			CopyProgressCallback  progress_callback,
			gpointer              progress_callback_data,
			CopyDoneCallback      callback,
			gpointer              user_data)
{
	g_return_if_fail (source != nullptr && destination != nullptr);

	auto data = std::make_unique<CopyData> ();
	// Works in two phases: the walk fills items, then its done callback starts the copy. So the
	// total is known before the first progress report, a failed walk copies nothing, and folders
	// made by the copy are not walked, even if the destination lies inside the source.
	data->whole_tree = true;
	data->source_root = ref (source);
	data->destination_root = ref (destination);
	data->flags = flags;
	data->progress_callback = progress_callback;
	data->progress_callback_data = progress_callback_data;
	data->callback = callback;
	data->user_data = user_data;

	GTask *task = copy_task_new (cancellable, (gpointer) g_directory_copy_async, std::move (data));
	g_task_set_priority (task, io_priority);

	/* Links inside the tree are recreated as links, never followed: a link to a
	 * folder outside would otherwise copy that whole folder. */
	g_directory_foreach_child (source, TRUE, FALSE,
		G_FILE_ATTRIBUTE_STANDARD_SYMLINK_TARGET, cancellable,
		+[] (GFile *directory, GFileInfo *info, GError **, gpointer user_data) -> DirOp {
			// Collecting a folder on entry puts it ahead of its content in items, the order that
			// copy_tree_step relies on.
			directory_copy_collect (directory, info, task_get_data<CopyData> (user_data));
			return DIR_OP_CONTINUE;
		},
		+[] (GFile *file, GFileInfo *info, gpointer user_data) {
			/* Folders are collected when they are entered. */
			if (g_file_info_get_file_type (info) != G_FILE_TYPE_DIRECTORY)
				directory_copy_collect (file, info, task_get_data<CopyData> (user_data));
		},
		+[] (GError *error, gpointer user_data) {
			// This is the task of the copy, which has been waiting while the walk ran on its own.
			// The walk keeps ownership of error, hence the copy.
			auto task = G_TASK (user_data);
			if (error != nullptr)
				task_complete (task, g_error_copy (error));
			else
				copy_next_item (task);
		},
		task);
}

/* -- Reading -- */

gboolean
g_load_file_in_buffer (GFile   *file,
		       void    *buffer,
		       gsize    size,
		       GError **error)
{
	g_autoptr (GFileInputStream) stream = g_file_read (file, nullptr, error);
	if (stream == nullptr)
		return FALSE;
	gsize bytes_read = 0;
	// Blocks until size bytes are read or the file ends. A shorter file is a success too, and then
	// only the start of buffer is written.
	const gboolean success = g_input_stream_read_all (G_INPUT_STREAM (stream), buffer, size, &bytes_read, nullptr, error);
	g_input_stream_close (G_INPUT_STREAM (stream), nullptr, nullptr);
	return success;
}

namespace {

// State of one load. chunk receives a single read, and what arrived is appended to buffer. GIO
// writes into chunk while a read is under way, so it must not be resized or freed until the
// callback. A requested_size of zero means up to the end of the file.
struct LoadData {
	gsize                   requested_size = 0;
	gsize                   chunk_size = MAX_BUFFER_CHUNK;
	Ref<GInputStream>       stream;
	std::vector<char>       buffer;
	std::vector<char>       chunk;
	ErrorPtr                error;

	/* Never reads past the requested size. */
	gsize
	next_read_size () const
	{
		if (requested_size == 0)
			return chunk_size;
		// With 10000 bytes requested, full reads ask for 4096, 4096 and 1808. The subtraction
		// cannot wrap around, because reading stops as soon as finished_reading () is true.
		return MIN (chunk_size, requested_size - buffer.size ());
	}

	bool finished_reading () const { return (requested_size != 0) && (buffer.size () >= requested_size); }
};

void load_read_next (GTask *task);

void
load_end (GTask  *task,
	  GError *error)
{
	auto data = task_get_data<LoadData> (task);
	// The outcome waits in the task data while the stream closes. The close runs without the
	// cancellable and its failure is ignored, so the caller learns how the reading went. This
	// needs an open stream; a failed open completes the task directly.
	data->error.reset (error);
	g_input_stream_close_async (data->stream.get (), g_task_get_priority (task), nullptr,
		+[] (GObject *source_object, GAsyncResult *result, gpointer user_data) {
			auto task = G_TASK (user_data);
			g_input_stream_close_finish (G_INPUT_STREAM (source_object), result, nullptr);
			auto data = task_get_data<LoadData> (task);
			if (data->error != nullptr)
				g_task_return_error (task, data->error.release ());
			else
				g_task_return_boolean (task, TRUE);
			g_object_unref (task);
		},
		task);
}

void
load_read_next (GTask *task)
{
	auto data = task_get_data<LoadData> (task);
	// The size is never zero here, so a read that returns zero bytes can only mean the end of the
	// file.
	data->chunk.resize (data->next_read_size ());
	g_input_stream_read_async (data->stream.get (), data->chunk.data (), data->chunk.size (),
		g_task_get_priority (task), g_task_get_cancellable (task),
		+[] (GObject *source_object, GAsyncResult *result, gpointer user_data) {
			auto task = G_TASK (user_data);
			auto data = task_get_data<LoadData> (task);
			GError *error = nullptr;
			const gssize n = g_input_stream_read_finish (G_INPUT_STREAM (source_object), result, &error);
			if (n < 0) {
				load_end (task, error);
				return;
			}
			// A read may deliver less than was asked, so only the first n bytes of chunk are
			// valid.
			data->buffer.insert (data->buffer.end (), data->chunk.begin (), data->chunk.begin () + n);
			if ((n == 0) || data->finished_reading ())
				load_end (task, nullptr);
			else
				load_read_next (task);
		},
		task);
}

} // namespace

void
_g_file_load_buffer_async (GFile               *file,
			   gsize                requested_size,
			   GCancellable        *cancellable,
			   GAsyncReadyCallback  callback,
			   gpointer             user_data)
{
	g_return_if_fail (G_IS_FILE (file));

	auto data = std::make_unique<LoadData> ();
	data->requested_size = requested_size;
	if ((requested_size > 0) && (requested_size < MAX_BUFFER_CHUNK))
		data->chunk_size = requested_size;

	// The file is the source object, which lets the finish function check that a result belongs to
	// it. The caller's callback is attached directly and fetches the data through
	// _g_file_load_buffer_finish.
	GTask *task = g_task_new (file, cancellable, callback, user_data);
	g_task_set_source_tag (task, (gpointer) _g_file_load_buffer_async);
	task_set_data (task, std::move (data));

	g_file_read_async (file, g_task_get_priority (task), cancellable,
		+[] (GObject *source_object, GAsyncResult *result, gpointer user_data) {
			auto task = G_TASK (user_data);
			GError *error = nullptr;
			GFileInputStream *stream = g_file_read_finish (G_FILE (source_object), result, &error);
			if (stream == nullptr) {
				task_complete (task, error);
				return;
			}
			task_get_data<LoadData> (task)->stream.reset (G_INPUT_STREAM (stream));
			load_read_next (task);
		},
		task);
}

gboolean
_g_file_load_buffer_finish (GFile         *file,
			    GAsyncResult  *result,
			    char         **buffer,
			    gsize         *buffer_size,
			    GError       **error)
{
	g_return_val_if_fail (g_task_is_valid (result, file), FALSE);
	g_return_val_if_fail (g_task_get_source_tag (G_TASK (result)) == (gpointer) _g_file_load_buffer_async, FALSE);

	// On failure buffer and buffer_size are left untouched.
	if (!g_task_propagate_boolean (G_TASK (result), error))
		return FALSE;

	const std::vector<char> &data = task_get_data<LoadData> (result)->buffer;
	if (buffer != nullptr) {
		*buffer = nullptr;
		// An empty file gives a null buffer and size 0. Otherwise the caller gets a copy to
		// release with g_free, ended by a zero byte that the size leaves out: 5 bytes read take 6
		// allocated and are reported as 5.
		if (!data.empty ()) {
			*buffer = static_cast<char *> (g_malloc (data.size () + 1));
			memcpy (*buffer, data.data (), data.size ());
			(*buffer)[data.size ()] = '\0';
		}
	}
	if (buffer_size != nullptr)
		*buffer_size = data.size ();
	return TRUE;
}

/* -- Folders -- */

gboolean
_g_file_make_directory_with_parents (GFile         *file,
				     GHashTable    *created_folders,
				     GCancellable  *cancellable,
				     GError       **error)
{
	g_return_val_if_fail (G_IS_FILE (file), FALSE);

	/* The folders still to make, innermost first; the last one is tried next. */
	std::vector<Ref<GFile>> to_make;
	to_make.push_back (ref (file));

	// Example with only /a in place and /a/b/c requested: making c fails with not-found, so /a/b
	// is pushed and made, and then c is tried again and succeeds. The stack empties once the
	// requested folder is made.
	while (!to_make.empty ()) {
		GFile *folder = to_make.back ().get ();
		g_autoptr (GError) local_error = nullptr;

		if (g_file_make_directory (folder, cancellable, &local_error)) {
			// Records only folders that this call made, not those found in place. The table gets
			// its own reference, because the pop below drops the one held here.
			if ((created_folders != nullptr) && !g_hash_table_contains (created_folders, folder))
				g_hash_table_insert (created_folders, g_object_ref (folder), nullptr);
			to_make.pop_back ();
			continue;
		}

		if (g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
			GFile *parent = g_file_get_parent (folder);
			// A folder without a parent is a root: there is nothing further up to make, and its
			// error is returned below.
			if (parent != nullptr) {
				to_make.emplace_back (parent);
				continue;
			}
		}
		/* An ancestor made by another thread meanwhile. */
		else if ((to_make.size () > 1)
			 && g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_EXISTS)
			 && (g_file_query_file_type (folder, G_FILE_QUERY_INFO_NONE, cancellable) == G_FILE_TYPE_DIRECTORY))
		{
			// The size test limits this case to ancestors. If the requested folder itself exists
			// already, the caller gets the exists error.
			to_make.pop_back ();
			continue;
		}

		// Gives up with the error of the folder tried last. Ancestors made so far stay in place
		// and remain listed in created_folders.
		g_propagate_error (error, g_steal_pointer (&local_error));
		return FALSE;
	}
	return TRUE;
}
