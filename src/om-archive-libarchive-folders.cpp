#include "om-archive-libarchive-folders.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

/* Folders are only a way to their entries: no data is read through them. */
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

DestinationFolders::DestinationFolders (const char *root)
	: root_ ((root != nullptr) ? root : "")
{
}

DestinationFolders::~DestinationFolders ()
{
	close_last ();
	if (root_fd_ >= 0)
		close (root_fd_);
}

void
DestinationFolders::close_last ()
{
	if (last_fd_ >= 0)
		close (last_fd_);
	last_fd_ = -1;
	last_path_.clear ();
}

void
DestinationFolders::forget ()
{
	close_last ();
}

int
DestinationFolders::open (std::string_view relative_path)
{
	/* Opened late: the extraction makes the destination first. */
	if (root_fd_ < 0) {
		if (root_.empty ()) {
			errno = ENOTSUP;
			return -1;
		}
		/* The user chose the destination, links in its own path included. */
		root_fd_ = ::open (root_.c_str (), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (root_fd_ < 0)
			return -1;
	}
	if (relative_path.empty ())
		return root_fd_;
	if ((last_fd_ >= 0) && (relative_path == last_path_))
		return last_fd_;

	close_last ();
	const std::string path (relative_path);
	int fd = root_fd_;
	std::string component;
	while (!relative_path.empty ()) {
		const auto separator = relative_path.find ('/');
		component.assign (relative_path.substr (0, separator));
		relative_path.remove_prefix ((separator == std::string_view::npos) ? relative_path.size () : separator + 1);
		const int next = openat (fd, component.c_str (), FOLDER_FLAGS);
		const int saved = errno;
		if (fd != root_fd_)
			close (fd);
		if (next < 0) {
			errno = saved;
			return -1;
		}
		fd = next;
	}
	last_fd_ = fd;
	last_path_ = path;
	return fd;
}
