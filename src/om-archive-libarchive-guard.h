/* Keeps an extraction inside its destination folder.  Names with ".." or a
 * leading "/" are refused before they get here; this refuses the paths that
 * would pass through a symbolic link made by the same extraction, or through
 * any link that leads out of the destination. */
#pragma once

#include <gio/gio.h>
#include <string>
#include <string_view>
#include <unordered_set>

enum class ParentState {
	READY,    /* every folder above the entry exists inside the destination */
	MISSING,  /* some folder above it is still to be made */
	UNSAFE    /* writing it would leave the destination */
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

private:
	bool        link_stays_inside (const std::string &relative_path) const;

	GFile                           *destination_;
	std::string                      root_;     /* real local path of the destination, empty when remote */
	std::unordered_set<std::string>  folders_;  /* checked folders (and harmless links to folders) */
	std::unordered_set<std::string>  links_;    /* links made by this extraction */
};
