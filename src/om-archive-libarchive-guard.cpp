/*
 * Decides whether the folders above an entry can be used, walking its path from the top down.
 * Folders found or made are remembered in folders_ and links in links_, so the disk is asked only
 * about prefixes in neither set.
 */
#include "om-archive-libarchive-guard.h"

// The file is borrowed, without a reference, and must outlive the guard.
ExtractionGuard::ExtractionGuard (GFile *destination)
	: destination_ (destination)
{
}

ParentState
ExtractionGuard::check_parents (std::string_view  relative_path,
				GCancellable     *cancellable)
{
	const auto last_separator = relative_path.rfind ('/');
	if (last_separator == std::string_view::npos)
		return ParentState::READY;

	std::string prefix (relative_path.substr (0, last_separator));
	// One lookup is enough: a folder enters the set only after the folders above it.
	if (folders_.contains (prefix))
		return ParentState::READY;

	for (std::size_t end = relative_path.find ('/'); end != std::string_view::npos; end = relative_path.find ('/', end + 1)) {
		prefix.assign (relative_path.substr (0, end));
		if (folders_.contains (prefix))
			continue;
		if (links_.contains (prefix))
			return ParentState::UNSAFE;

		// A failed or cancelled query gives G_FILE_TYPE_UNKNOWN, so it also ends as MISSING.
		g_autoptr (GFile) folder = g_file_resolve_relative_path (destination_, prefix.c_str ());
		/* Missing, or a file or a link in the way (never followed): making
		 * the folders replaces it or refuses the entry. */
		if (g_file_query_file_type (folder, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancellable) != G_FILE_TYPE_DIRECTORY)
			return ParentState::MISSING;
		folders_.insert (prefix);
	}
	return ParentState::READY;
}

void
ExtractionGuard::add_folders (std::string_view relative_path)
{
	for (std::size_t end = relative_path.find ('/'); end != std::string_view::npos; end = relative_path.find ('/', end + 1))
		folders_.emplace (relative_path.substr (0, end));
	if (!relative_path.empty ())
		folders_.emplace (relative_path);
}

void
ExtractionGuard::add_link (std::string_view relative_path)
{
	links_.emplace (relative_path);
}

bool
ExtractionGuard::made_link (std::string_view relative_path) const
{
	return links_.contains (std::string (relative_path));
}
