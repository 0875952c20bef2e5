#include "file-utils.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <glib/gi18n.h>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>
#include "glib-utils.h"

GHashTable *ProgramsCache = nullptr;

namespace {

/* Parents of the temporary work folders, in order of preference. */
constexpr std::array<const char *(*) (void), 3> temp_work_dir_parents = {
	g_get_user_cache_dir,
	g_get_home_dir,
	g_get_tmp_dir,
};

constexpr char temp_work_dir_prefix[] = "/.om-";
constexpr std::string_view temp_work_name_prefix = ".om-";

/* Folders other than the usual parents where this process made work
 * folders or files. */
GMutex work_places_mutex;
std::set<std::string> work_places;

/* The file each thread is writing under its final name, by the folder
 * it is in. */
struct PartialFile {
	int         folder_fd;
	std::string name;
};
GMutex partial_files_mutex;
std::map<GThread *, PartialFile> partial_files;

/* ".om-<pid>-" for this process. */
std::string
own_work_name_prefix ()
{
	return std::string (temp_work_name_prefix) + std::to_string (getpid ()) + "-";
}

/* The process that made the work folder or file named name; 0 when the
 * name is not one of ours or carries no process id. */
pid_t
work_item_owner (std::string_view name)
{
	if (!name.starts_with (temp_work_name_prefix))
		return 0;
	name.remove_prefix (temp_work_name_prefix.size ());
	gsize digits = 0;
	while ((digits < name.size ()) && g_ascii_isdigit (name[digits]))
		digits++;
	if ((digits == 0) || (digits > 9) || (digits == name.size ()) || (name[digits] != '-'))
		return 0;
	return static_cast<pid_t> (g_ascii_strtoll (std::string (name.substr (0, digits)).c_str (), nullptr, 10));
}

bool
process_exists (pid_t pid)
{
	return (kill (pid, 0) == 0) || (errno != ESRCH);
}

/* Removes the work folders and files in folder whose maker the predicate
 * picks. */
template <typename Predicate>
void
remove_work_items (const std::string &folder,
		   Predicate          remove_owner)
{
	GDir *dir = g_dir_open (folder.c_str (), 0, nullptr);
	if (dir == nullptr)
		return;
	std::vector<std::string> names;
	while (const char *name = g_dir_read_name (dir)) {
		const pid_t owner = work_item_owner (name);
		if ((owner > 0) && remove_owner (owner))
			names.emplace_back (name);
	}
	g_dir_close (dir);

	for (const auto &name : names) {
		g_autoptr (GFile) item = g_file_new_build_filename (folder.c_str (), name.c_str (), nullptr);
		_g_file_remove_directory (item, nullptr, nullptr);
	}
}

void
remove_leftovers_in (const std::string &folder)
{
	remove_work_items (folder, [] (pid_t owner) { return !process_exists (owner); });
}

/* Remembers folder for the clean-up at exit; the first time, what dead
 * processes left there goes. */
void
record_work_place (const char *folder)
{
	if (folder == nullptr)
		return;
	bool is_new = false;
	g_mutex_lock (&work_places_mutex);
	is_new = work_places.insert (folder).second;
	g_mutex_unlock (&work_places_mutex);
	if (is_new)
		remove_leftovers_in (folder);
}

std::vector<std::string>
usual_work_places ()
{
	std::vector<std::string> places;
	for (auto get_folder : temp_work_dir_parents)
		places.emplace_back (get_folder ());
	return places;
}

struct Permission {
	int         bit;
	const char *attribute;
};

constexpr std::array<Permission, 3> permissions = {{
	{ 4, G_FILE_ATTRIBUTE_ACCESS_CAN_READ },
	{ 2, G_FILE_ATTRIBUTE_ACCESS_CAN_WRITE },
	{ 1, G_FILE_ATTRIBUTE_ACCESS_CAN_EXECUTE },
}};

/* A missing file is an answer, not a failure, for the existence queries. */
GFileInfo *
query_info_or_warn (GFile      *file,
		    const char *attributes,
		    gboolean    quiet_if_missing = FALSE)
{
	g_autoptr (GError) error = nullptr;
	GFileInfo *info = g_file_query_info (file, attributes, G_FILE_QUERY_INFO_NONE, nullptr, &error);
	if (info == nullptr && !(quiet_if_missing && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)))
		g_warning ("%s", error->message);
	return info;
}

gboolean
query_type_is (GFile     *file,
	       GFileType  type)
{
	if (file == nullptr)
		return FALSE;
	g_autoptr (GFileInfo) info = query_info_or_warn (file, G_FILE_ATTRIBUTE_STANDARD_TYPE, TRUE);
	return (info != nullptr) && (g_file_info_get_file_type (info) == type);
}

time_t
query_time (GFile      *file,
	    const char *attribute)
{
	if (file == nullptr)
		return 0;
	g_autoptr (GError) error = nullptr;
	g_autoptr (GFileInfo) info = g_file_query_info (file, attribute, G_FILE_QUERY_INFO_NONE, nullptr, &error);
	if (info == nullptr) {
		g_warning ("Failed to get %s: %s", attribute, error->message);
		return 0;
	}
	return (time_t) g_file_info_get_attribute_uint64 (info, attribute);
}

/* The number of entries of a folder, counting no further than limit; -1 when it
 * cannot be listed.  The first entry goes to first_child when asked for. */
int
count_children (GFile  *folder,
		int     limit,
		GFile **first_child = nullptr)
{
	if (folder == nullptr)
		return -1;
	g_autoptr (GFileEnumerator) enumerator = g_file_enumerate_children (folder,
		G_FILE_ATTRIBUTE_STANDARD_NAME, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
	if (enumerator == nullptr)
		return -1;

	int n = 0;
	while (n < limit) {
		GFileInfo *info = nullptr;
		GFile *child = nullptr;
		if (!g_file_enumerator_iterate (enumerator, &info, &child, nullptr, nullptr))
			return -1;
		if (info == nullptr)
			break;
		if ((n == 0) && (first_child != nullptr))
			*first_child = G_FILE (g_object_ref (child));
		n++;
	}
	return n;
}

gboolean
remove_tree (GFile        *file,
	     GFileType     type,
	     GCancellable *cancellable,
	     GError      **error)
{
	if (type == G_FILE_TYPE_DIRECTORY) {
		g_autoptr (GFileEnumerator) enumerator = g_file_enumerate_children (file,
			G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
			G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancellable, error);
		if (enumerator == nullptr)
			return FALSE;
		while (true) {
			GFileInfo *info = nullptr;
			GFile *child = nullptr;
			if (!g_file_enumerator_iterate (enumerator, &info, &child, cancellable, error))
				return FALSE;
			if (info == nullptr)
				break;
			if (!remove_tree (child, g_file_info_get_file_type (info), cancellable, error))
				return FALSE;
		}
	}
	return g_file_delete (file, cancellable, error);
}

/* How the volumes of a set are named after the archive: a number after
 * the whole name ("x.7z.001", also the pieces of a split file), a number
 * before ".rar" ("x.part1.rar" or "x.part01.rar"), and the older naming of
 * rar, in which "x.r00" follows "x.rar".  Namings that take off the same
 * suffix are of one family: a set of one replaces the sets of the others. */
struct VolumeNaming {
	std::string_view archive_suffix;  /* taken off the archive's name (any case) */
	std::string_view number_prefix;   /* between what is left and the number */
	bool             suffix_follows;  /* the suffix comes back after the number */
	guint            first;           /* the number of the first part */
};

constexpr std::array<VolumeNaming, 3> volume_namings = {{
	{ "", ".", false, 1 },
	{ ".rar", ".part", true, 1 },
	{ ".rar", ".r", false, 0 },
}};

/* Numbers are written with one to this many digits. */
constexpr int max_volume_number_width = 6;

bool
naming_applies (const VolumeNaming &naming,
		std::string_view    archive_name)
{
	const std::string_view suffix = naming.archive_suffix;
	return (archive_name.size () > suffix.size ())
	       && (g_ascii_strncasecmp (archive_name.data () + archive_name.size () - suffix.size (), suffix.data (), suffix.size ()) == 0);
}

std::string
volume_name (const VolumeNaming &naming,
	     std::string_view    archive_name,
	     int                 width,
	     guint               number)
{
	const std::string_view stem = archive_name.substr (0, archive_name.size () - naming.archive_suffix.size ());
	g_autofree char *digits = g_strdup_printf ("%0*u", width, number);
	std::string name = std::string (stem) + std::string (naming.number_prefix) + digits;
	if (naming.suffix_follows)
		name += archive_name.substr (stem.size ());
	return name;
}

/* The parts of the sets in folder that naming names after archive_name, in
 * order: for each width of the numbers the first part and the ones that
 * follow it without a gap.  A part after a gap belongs to no set. */
std::vector<std::string>
volume_set_parts (GFile              *folder,
		  std::string_view    archive_name,
		  const VolumeNaming &naming)
{
	std::vector<std::string> parts;
	if (!naming_applies (naming, archive_name))
		return parts;
	for (int width = 1; width <= max_volume_number_width; width++) {
		for (guint number = naming.first;; number++) {
			const std::string name = volume_name (naming, archive_name, width, number);
			g_autoptr (GFile) part = g_file_get_child (folder, name.c_str ());
			if (g_file_query_file_type (part, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) != G_FILE_TYPE_REGULAR)
				break;
			if (std::find (parts.begin (), parts.end (), name) == parts.end ())
				parts.push_back (name);
		}
	}
	return parts;
}

/* A set of volumes named after archive_name in folder: its naming and
 * its first part. */
struct VolumeSet {
	const VolumeNaming *naming = nullptr;  /* NULL when there is none */
	std::string         first_part;
};

VolumeSet
find_volume_set (GFile            *folder,
		 std::string_view  archive_name)
{
	for (const auto &naming : volume_namings) {
		const std::vector<std::string> parts = volume_set_parts (folder, archive_name, naming);
		if (!parts.empty ())
			return { &naming, parts.front () };
	}
	return {};
}

/* What a new set of volumes named after archive_name replaces in folder:
 * the parts of every set of its family, and the archive's own file, which
 * the set leaves unwritten. */
std::set<std::string>
replaced_by_volume_set (GFile              *folder,
			std::string_view    archive_name,
			const VolumeNaming &new_naming)
{
	std::set<std::string> replaced;
	for (const auto &naming : volume_namings) {
		if (naming.archive_suffix != new_naming.archive_suffix)
			continue;
		for (auto &part : volume_set_parts (folder, archive_name, naming))
			replaced.insert (std::move (part));
	}
	const std::string name (archive_name);
	g_autoptr (GFile) file = g_file_get_child (folder, name.c_str ());
	if (g_file_query_file_type (file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) == G_FILE_TYPE_REGULAR)
		replaced.insert (name);
	return replaced;
}

} // namespace

gboolean
_g_file_query_is_file (GFile *file)
{
	return query_type_is (file, G_FILE_TYPE_REGULAR);
}

gboolean
_g_file_query_is_dir (GFile *file)
{
	return query_type_is (file, G_FILE_TYPE_DIRECTORY);
}

goffset
_g_file_get_file_size (GFile *file)
{
	if (file == nullptr)
		return 0;
	g_autoptr (GFileInfo) info = query_info_or_warn (file, G_FILE_ATTRIBUTE_STANDARD_SIZE);
	return (info != nullptr) ? g_file_info_get_size (info) : 0;
}

time_t
_g_file_get_file_mtime (GFile *file)
{
	return query_time (file, G_FILE_ATTRIBUTE_TIME_MODIFIED);
}

time_t
_g_file_get_file_ctime (GFile *file)
{
	return query_time (file, G_FILE_ATTRIBUTE_TIME_CREATED);
}

const char *
_g_file_get_mime_type (GFile    *file,
		       gboolean  fast_file_type)
{
	if (file == nullptr)
		return nullptr;
	const char *attribute = fast_file_type ? G_FILE_ATTRIBUTE_STANDARD_FAST_CONTENT_TYPE : G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE;
	g_autoptr (GFileInfo) info = query_info_or_warn (file, attribute);
	if (info == nullptr)
		return nullptr;
	return _g_str_get_static (g_file_info_get_attribute_string (info, attribute));
}

guint64
_g_file_get_free_space (GFile *file)
{
	if (file == nullptr)
		return 0;
	g_autoptr (GError) error = nullptr;
	g_autoptr (GFileInfo) info = g_file_query_filesystem_info (file, G_FILE_ATTRIBUTE_FILESYSTEM_FREE, nullptr, &error);
	if (info == nullptr) {
		g_warning ("%s", error->message);
		return 0;
	}
	return g_file_info_get_attribute_uint64 (info, G_FILE_ATTRIBUTE_FILESYSTEM_FREE);
}

gboolean
_g_file_check_permissions (GFile *file,
			   int    mode)
{
	if (file == nullptr)
		return FALSE;
	g_autoptr (GFileInfo) info = query_info_or_warn (file, "access::*");
	if (info == nullptr)
		return FALSE;

	for (const auto &permission : permissions) {
		if (((mode & permission.bit) != 0)
		    && g_file_info_has_attribute (info, permission.attribute)
		    && !g_file_info_get_attribute_boolean (info, permission.attribute))
		{
			return FALSE;
		}
	}
	return TRUE;
}

gboolean
_g_file_query_writable (GFile   *file,
			GError **error)
{
	g_autofree char *path = g_file_get_path (file);
	if (path == nullptr) {
		/* Elsewhere only the permission is known. */
		if (_g_file_check_permissions (file, W_OK))
			return TRUE;
		g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, _("You don’t have the right permissions."));
		return FALSE;
	}
	if (access (path, W_OK) == 0)
		return TRUE;
	const int saved_errno = errno;
	g_autofree char *name = g_file_get_parse_name (file);
	g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved_errno), _("Cannot write to “%s”: %s"), name, g_strerror (saved_errno));
	return FALSE;
}

gboolean
_g_file_query_dir_is_empty (GFile *file)
{
	return count_children (file, 1) <= 0;
}

gboolean
_g_file_dir_contains_one_object (GFile *file)
{
	return count_children (file, 2) == 1;
}

GFile *
_g_file_get_dir_content_if_unique (GFile *file)
{
	g_autoptr (GFile) child = nullptr;
	if (count_children (file, 2, &child) != 1)
		return nullptr;
	return G_FILE (g_steal_pointer (&child));
}

gboolean
_g_file_make_directory_tree (GFile   *dir,
			     mode_t   mode,
			     GError **error)
{
	if (dir == nullptr)
		return TRUE;

	/* The missing folders, innermost first. */
	GList *missing = nullptr;
	for (GFile *folder = G_FILE (g_object_ref (dir)); folder != nullptr; folder = g_file_get_parent (folder)) {
		if (g_file_query_exists (folder, nullptr)) {
			g_object_unref (folder);
			break;
		}
		missing = g_list_prepend (missing, folder);
	}

	const bool nothing_missing = (missing == nullptr);
	gboolean success = TRUE;
	for (GList *scan = missing; success && (scan != nullptr); scan = scan->next) {
		auto folder = static_cast<GFile *> (scan->data);
		g_autoptr (GError) local_error = nullptr;
		if (g_file_make_directory (folder, nullptr, &local_error)) {
			g_file_set_attribute_uint32 (folder, G_FILE_ATTRIBUTE_UNIX_MODE, mode, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
			continue;
		}
		/* Made by somebody else in the meantime. */
		if (g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_EXISTS) && _g_file_query_is_dir (folder))
			continue;
		g_propagate_error (error, g_steal_pointer (&local_error));
		success = FALSE;
	}
	g_list_free_full (missing, g_object_unref);

	/* Something that is not a folder may already stand in the way. */
	if (success && nothing_missing && !_g_file_query_is_dir (dir)) {
		g_autofree char *name = g_file_get_parse_name (dir);
		g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_DIRECTORY, _("“%s” is not a folder"), name);
		success = FALSE;
	}
	return success;
}

gboolean
_g_file_remove_directory (GFile         *directory,
			  GCancellable  *cancellable,
			  GError       **error)
{
	if (directory == nullptr)
		return TRUE;
	g_autoptr (GFileInfo) info = g_file_query_info (directory, G_FILE_ATTRIBUTE_STANDARD_TYPE,
		G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancellable, error);
	if (info == nullptr)
		return FALSE;
	return remove_tree (directory, g_file_info_get_file_type (info), cancellable, error);
}

GFile *
_g_file_new_user_config_subdir (const char *child_name,
				gboolean    create_child)
{
	g_autofree char *path = g_build_filename (g_get_user_config_dir (), child_name, nullptr);
	g_autoptr (GFile) file = g_file_new_for_path (path);
	if (create_child) {
		g_autoptr (GError) error = nullptr;
		if (!_g_file_make_directory_tree (file, 0700, &error)) {
			g_warning ("%s", error->message);
			return nullptr;
		}
	}
	return G_FILE (g_steal_pointer (&file));
}

GFile *
_g_file_resolve_links (GFile *file)
{
	/* As many links as the system follows itself. */
	constexpr int kMaxLinks = 40;

	g_autoptr (GFile) current = G_FILE (g_object_ref (file));
	for (int i = 0; i < kMaxLinks; i++) {
		g_autoptr (GFileInfo) info = g_file_query_info (current,
								G_FILE_ATTRIBUTE_STANDARD_IS_SYMLINK "," G_FILE_ATTRIBUTE_STANDARD_SYMLINK_TARGET,
								G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
		if ((info == nullptr) || !g_file_info_get_is_symlink (info))
			break;
		const char *target = g_file_info_get_symlink_target (info);
		if ((target == nullptr) || (target[0] == '\0'))
			break;
		g_autoptr (GFile) parent = g_file_get_parent (current);
		if (parent == nullptr)
			break;
		GFile *next = g_file_resolve_relative_path (parent, target);
		g_object_unref (current);
		current = next;
	}
	return G_FILE (g_steal_pointer (&current));
}

GFile *
_g_file_create_alternative (GFile      *folder,
			    const char *name)
{
	GFile *file = g_file_get_child (folder, name);
	for (int n = 2; g_file_query_exists (file, nullptr); n++) {
		g_autofree char *new_name = g_strdup_printf ("%s (%d)", name, n);
		g_object_unref (file);
		file = g_file_get_child (folder, new_name);
	}
	return file;
}

GFile *
_g_file_create_alternative_for_file (GFile *file)
{
	g_autoptr (GFile) parent = g_file_get_parent (file);
	g_autofree char *name = g_file_get_basename (file);
	return _g_file_create_alternative (parent, name);
}

char *
_g_path_get_temp_work_dir (const char *parent_folder)
{
	const char *best_folder = parent_folder;
	if (best_folder == nullptr) {
		guint64 max_size = 0;
		for (auto get_folder : temp_work_dir_parents) {
			const char *folder = get_folder ();
			g_autoptr (GFile) file = g_file_new_for_path (folder);
			const guint64 size = _g_file_get_free_space (file);
			if (size > max_size) {
				max_size = size;
				best_folder = folder;
			}
		}
		if (best_folder == nullptr)
			return nullptr;
	}

	if (parent_folder != nullptr)
		record_work_place (parent_folder);

	/* mkdtemp makes it with mode 0700. */
	g_autofree char *template_path = g_strconcat (best_folder, "/", own_work_name_prefix ().c_str (), "XXXXXX", nullptr);
	if (mkdtemp (template_path) == nullptr)
		return nullptr;
	return static_cast<char *> (g_steal_pointer (&template_path));
}

GFile *
_g_file_get_temp_work_file (GFile      *folder,
			    const char *suffix)
{
	g_autofree char *path = g_file_get_path (folder);
	record_work_place (path);
	g_autofree char *random_name = _g_filename_get_random (16, suffix);
	const std::string name = own_work_name_prefix () + random_name;
	return g_file_get_child (folder, name.c_str ());
}

GFile *
_g_file_new_staged_file (GFile *destination)
{
	g_autoptr (GFile) real_destination = _g_file_resolve_links (destination);
	g_autoptr (GFile) parent = g_file_get_parent (real_destination);
	g_autofree char *parent_path = (parent != nullptr) ? g_file_get_path (parent) : nullptr;
	if (parent_path == nullptr)
		return nullptr;
	g_autofree char *work_dir = _g_path_get_temp_work_dir (parent_path);
	if (work_dir == nullptr)
		return nullptr;
	g_autofree char *basename = g_file_get_basename (real_destination);
	return g_file_new_build_filename (work_dir, basename, nullptr);
}

gboolean
_g_file_commit_staged_file (GFile   *staged,
			    GFile   *destination,
			    GFile  **placed,
			    GError **error)
{
	g_autoptr (GFile) work_dir = g_file_get_parent (staged);
	g_autofree char *staged_name = g_file_get_basename (staged);

	/* The staged file and its volumes: every file the archiver wrote in
	 * the work folder ("name.001", ..., or "name.part1.rar", ...). */
	g_autoptr (GFileEnumerator) enumerator = g_file_enumerate_children (work_dir, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
									     G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, error);
	if (enumerator == nullptr)
		return FALSE;
	std::vector<std::string> names;
	while (GFileInfo *info = g_file_enumerator_next_file (enumerator, nullptr, nullptr)) {
		if (g_file_info_get_file_type (info) == G_FILE_TYPE_REGULAR)
			names.emplace_back (g_file_info_get_name (info));
		g_object_unref (info);
	}
	g_file_enumerator_close (enumerator, nullptr, nullptr);
	const bool staged_written = std::find (names.begin (), names.end (), staged_name) != names.end ();
	const VolumeSet written_set = staged_written ? VolumeSet {} : find_volume_set (work_dir, staged_name);

	/* A single file replaces the one a link names, and the link stays.  A
	 * link cannot name a set of volumes: the set goes beside the link, and
	 * neither the link nor the file it names is touched. */
	g_autoptr (GFile) real_destination = (written_set.naming != nullptr) ? G_FILE (g_object_ref (destination))
										: _g_file_resolve_links (destination);
	g_autoptr (GFile) parent = g_file_get_parent (real_destination);
	g_autofree char *destination_name = g_file_get_basename (real_destination);

	g_autoptr (GFileInfo) old_info = g_file_query_info (real_destination, G_FILE_ATTRIBUTE_UNIX_MODE,
							    G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
	if ((old_info != nullptr) && g_file_info_has_attribute (old_info, G_FILE_ATTRIBUTE_UNIX_MODE))
		g_file_set_attribute_uint32 (staged, G_FILE_ATTRIBUTE_UNIX_MODE,
					     g_file_info_get_attribute_uint32 (old_info, G_FILE_ATTRIBUTE_UNIX_MODE) & 07777,
					     G_FILE_QUERY_INFO_NONE, nullptr, nullptr);

	const auto target_name_of = [&] (const std::string &name) {
		return name.starts_with (staged_name) ? std::string (destination_name) + name.substr (strlen (staged_name)) : name;
	};

	/* A set of volumes stands for the archive by its first part, and
	 * replaces the old set of that name as a whole: what the new one does
	 * not overwrite of it goes once the new one is in place. */
	std::set<std::string> replaced;
	g_autoptr (GFile) first_part = nullptr;
	if (written_set.naming != nullptr) {
		replaced = replaced_by_volume_set (parent, destination_name, *written_set.naming);
		first_part = g_file_get_child (parent, target_name_of (written_set.first_part).c_str ());
	}

	for (const auto &name : names) {
		const std::string target_name = target_name_of (name);
		g_autoptr (GFile) source = g_file_get_child (work_dir, name.c_str ());
		g_autoptr (GFile) target = (name == staged_name) ? G_FILE (g_object_ref (real_destination)) : g_file_get_child (parent, target_name.c_str ());
		if (!g_file_move (source, target, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, error)) {
			_g_file_discard_staged_file (staged);
			return FALSE;
		}
		replaced.erase (target_name);
	}
	_g_file_discard_staged_file (staged);

	for (const auto &name : replaced) {
		g_autoptr (GFile) old_part = g_file_get_child (parent, name.c_str ());
		g_autoptr (GError) delete_error = nullptr;
		if (!g_file_delete (old_part, nullptr, &delete_error))
			g_warning ("Could not remove “%s” of the replaced archive: %s", name.c_str (), delete_error->message);
	}
	if (placed != nullptr)
		*placed = (first_part != nullptr) ? G_FILE (g_steal_pointer (&first_part)) : G_FILE (g_object_ref (destination));
	return TRUE;
}

GFile *
_g_file_find_volume_set (GFile *file)
{
	g_autoptr (GFile) parent = g_file_get_parent (file);
	g_autofree char *name = g_file_get_basename (file);
	if ((parent == nullptr) || (name == nullptr))
		return nullptr;
	const VolumeSet set = find_volume_set (parent, name);
	return (set.naming != nullptr) ? g_file_get_child (parent, set.first_part.c_str ()) : nullptr;
}

void
_g_file_discard_staged_file (GFile *staged)
{
	if (staged == nullptr)
		return;
	g_autoptr (GFile) work_dir = g_file_get_parent (staged);
	_g_file_remove_directory (work_dir, nullptr, nullptr);
}

void
_g_temp_work_remove_own (void)
{
	std::vector<std::string> places = usual_work_places ();
	g_mutex_lock (&work_places_mutex);
	places.insert (places.end (), work_places.begin (), work_places.end ());
	g_mutex_unlock (&work_places_mutex);

	const pid_t self = getpid ();
	for (const auto &place : places)
		remove_work_items (place, [self] (pid_t owner) { return owner == self; });
}

void
_g_partial_file_begin (int         folder_fd,
		       const char *name)
{
	g_mutex_lock (&partial_files_mutex);
	partial_files[g_thread_self ()] = { folder_fd, name };
	g_mutex_unlock (&partial_files_mutex);
}

void
_g_partial_file_end (void)
{
	g_mutex_lock (&partial_files_mutex);
	partial_files.erase (g_thread_self ());
	g_mutex_unlock (&partial_files_mutex);
}

void
_g_partial_files_remove (void)
{
	/* Kept locked: the process ends, and no thread records another file
	 * as complete or begun meanwhile. */
	g_mutex_lock (&partial_files_mutex);
	for (const auto &[thread, file] : partial_files)
		unlinkat (file.folder_fd, file.name.c_str (), 0);
	partial_files.clear ();
}

void
_g_temp_work_remove_leftovers (void)
{
	for (const auto &place : usual_work_places ())
		remove_leftovers_in (place);
}

GFile *
_g_file_get_temp_work_dir (GFile *parent_folder)
{
	g_autofree char *parent_path = (parent_folder != nullptr) ? g_file_get_path (parent_folder) : nullptr;
	g_autofree char *path = _g_path_get_temp_work_dir (parent_path);
	return (path != nullptr) ? g_file_new_for_path (path) : nullptr;
}

gboolean
_g_file_is_temp_work_dir (GFile *file)
{
	if (file == nullptr)
		return FALSE;
	g_autofree char *path = g_file_get_path (file);
	if (path == nullptr)
		return FALSE;
	for (auto get_folder : temp_work_dir_parents) {
		const std::string prefix = std::string (get_folder ()) + temp_work_dir_prefix;
		if (g_str_has_prefix (path, prefix.c_str ()))
			return TRUE;
	}
	return FALSE;
}

gboolean
_g_file_is_temp_dir (GFile *file)
{
	if (file == nullptr)
		return FALSE;
	g_autofree char *path = g_file_get_path (file);
	if (path == nullptr)
		return TRUE;
	g_autoptr (GFile) tmp = g_file_new_for_path (g_get_tmp_dir ());
	return g_file_equal (file, tmp) || g_file_has_prefix (file, tmp) || _g_file_is_temp_work_dir (file);
}

gboolean
_g_program_is_in_path (const char *name)
{
	g_return_val_if_fail (name != nullptr, FALSE);

	if (ProgramsCache == nullptr)
		ProgramsCache = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);

	auto result = static_cast<const char *> (g_hash_table_lookup (ProgramsCache, name));
	if (result == nullptr) {
		g_autofree char *path = g_find_program_in_path (name);
		result = (path != nullptr) ? "1" : "0";
		g_hash_table_insert (ProgramsCache, g_strdup (name), (gpointer) result);
	}
	return strcmp (result, "1") == 0;
}

gboolean
_g_program_is_available (const char *name,
			 gboolean    check)
{
	return !check || _g_program_is_in_path (name);
}

void
_g_key_file_save (GKeyFile *key_file,
		  GFile    *file)
{
	gsize length = 0;
	g_autofree char *data = g_key_file_to_data (key_file, &length, nullptr);
	g_autoptr (GError) error = nullptr;
	if (!g_file_replace_contents (file, data, length, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, nullptr, &error))
		g_warning ("Could not save options: %s\n", error->message);
}
