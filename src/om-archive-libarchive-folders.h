/* The folders of an extraction's destination, opened by descriptor: files
 * are made relative to their folder's descriptor, and a folder is reached
 * one component at a time without following any link, so that nothing is
 * written through a link that appeared on the way. */
#pragma once

#include <string>
#include <string_view>

class DestinationFolders {
public:
	/* root: the local path of the destination; nullptr when it has none. */
	explicit DestinationFolders (const char *root);
	~DestinationFolders ();
	DestinationFolders (const DestinationFolders &) = delete;
	DestinationFolders &operator= (const DestinationFolders &) = delete;

	/* The descriptor of the folder at relative_path ("" for the destination
	 * itself, canonical otherwise), valid until the next call; -1 with errno
	 * when it is not a real folder. */
	int  open   (std::string_view relative_path);
	/* To call when a folder may have been removed or replaced. */
	void forget ();

private:
	void close_last ();

	std::string root_;
	int         root_fd_ = -1;
	std::string last_path_;  /* of last_fd_ */
	int         last_fd_ = -1;
};
