#include "om-archive-libarchive-guard.h"

#include <climits>
#include <cstdlib>

ExtractionGuard::ExtractionGuard (GFile *destination)
	: destination_ (destination)
{
	const char *path = g_file_peek_path (destination);
	if (path != nullptr) {
		g_autofree char *real = realpath (path, nullptr);
		if (real != nullptr)
			root_ = real;
	}
}

ParentState
ExtractionGuard::check_parents (std::string_view  relative_path,
				GCancellable     *cancellable)
{
	const auto last_separator = relative_path.rfind ('/');
	if (last_separator == std::string_view::npos)
		return ParentState::READY;

	std::string prefix (relative_path.substr (0, last_separator));
	if (folders_.contains (prefix))
		return ParentState::READY;

	for (std::size_t end = relative_path.find ('/'); end != std::string_view::npos; end = relative_path.find ('/', end + 1)) {
		prefix.assign (relative_path.substr (0, end));
		if (folders_.contains (prefix))
			continue;
		if (links_.contains (prefix))
			return ParentState::UNSAFE;

		g_autoptr (GFile) folder = g_file_resolve_relative_path (destination_, prefix.c_str ());
		switch (g_file_query_file_type (folder, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancellable)) {
		case G_FILE_TYPE_DIRECTORY:
			break;
		case G_FILE_TYPE_SYMBOLIC_LINK:
			if (!link_stays_inside (prefix))
				return ParentState::UNSAFE;
			break;
		default:
			/* Missing, or a file: making the folders says why it fails. */
			return ParentState::MISSING;
		}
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
ExtractionGuard::link_stays_inside (const std::string &relative_path) const
{
	if (root_.empty ())
		return false;

	const std::string path = root_ + "/" + relative_path;
	g_autofree char *real = realpath (path.c_str (), nullptr);
	if (real == nullptr)
		return false;

	const std::string_view resolved (real);
	return resolved.starts_with (root_)
		&& (resolved.size () == root_.size () || resolved[root_.size ()] == '/' || root_ == "/");
}
