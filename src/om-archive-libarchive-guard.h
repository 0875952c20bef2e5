/* Keeps an extraction inside its destination folder.  Names with ".." or a
 * leading "/" are refused before they get here; this refuses the paths that
 * would pass through a symbolic link made by the same extraction, and never
 * lets a path pass through any other link: a link found where a folder goes
 * counts as something in the way. */
#pragma once

#include <gio/gio.h>
#include <string>
#include <string_view>
#include <unordered_set>

enum class ParentState {
	READY,    /* every folder above the entry exists inside the destination */
	MISSING,  /* some folder above it is still to be made, or something else stands in its place */
	UNSAFE    /* it would pass through a link this extraction made */
};

class ExtractionGuard {
public:
	explicit ExtractionGuard (GFile *destination);

	/* relative_path is canonical: no empty, "." or ".." components. */
	ParentState check_parents (std::string_view relative_path,
				   GCancellable    *cancellable);
	/* Every folder down to relative_path now exists as a real folder. */
	void        add_folders   (std::string_view relative_path);
	/* A symbolic link that this extraction made. */
	void        add_link      (std::string_view relative_path);
	bool        made_link     (std::string_view relative_path) const;

private:
	GFile                           *destination_;
	std::unordered_set<std::string>  folders_;  /* real folders, checked or made */
	std::unordered_set<std::string>  links_;    /* links made by this extraction */
};
