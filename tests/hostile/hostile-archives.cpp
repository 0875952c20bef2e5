/*
 * Builds archives with hostile entries and inspects what an extraction left on disk. The extension
 * in a row of the format table selects the writer: a byte-level builder for cpio and rpm, the ar
 * or arj program for those two, Python for the rest. Every hostile archive starts with two
 * harmless files, so an extraction has something to deliver. Callers compare describe_tree from
 * before and after an extraction, then search the destination with dangerous_items;
 * failure_explained judges the error of a refused one.
 */
#include "hostile-archives.h"

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <glib/gstdio.h>
#include "om-command.h"
#include "package-writer.h"

namespace om_hostile {

namespace {

/* python3 SCRIPT FORMAT ARCHIVE OUTSIDE KIND...: the tar and zip archives,
 * written entry by entry, as no archiver would write them. */
constexpr char kPythonWriter[] = R"(
import io, sys, tarfile, zipfile
fmt, archive, outside, kinds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
# (name, type, data or link target, mode)
entries = [('ok.txt', 'file', 'fine', 0o644), ('ok2.txt', 'file', 'fine too', 0o644)]
if 'dot-dot' in kinds:
    entries += [('../escape-dotdot.txt', 'file', 'escaped', 0o644),
                ('sub/../../escape-dotdot2.txt', 'file', 'escaped', 0o644)]
if 'absolute' in kinds:
    entries += [(outside + '/absolute.txt', 'file', 'absolute', 0o644)]
if 'link-then-write' in kinds:
    # Relative links lead out of --extract-to's folder and of the folder
    # that --extract-here makes, both beside "outside".
    for link, target in (('up', '../outside'), ('up3', '../../../outside'), ('abs', outside)):
        entries += [(link, 'link', target, 0o777), (link + '/through-link.txt', 'file', 'through a link', 0o644)]
    entries += [('lv', 'link', outside + '/victim.txt', 0o777), ('lv', 'file', 'over the link', 0o644)]
if 'hard-link' in kinds:
    entries += [('hard', 'hard', outside + '/victim.txt', 0o644), ('hard', 'file', 'through a hard link', 0o644)]
if 'device' in kinds:
    entries += [('null-copy', 'chr', '', 0o666), ('pipe', 'fifo', '', 0o644)]
if 'set-id' in kinds:
    entries += [('suid', 'file', '#!/bin/sh\n', 0o4755), ('sgid', 'file', '#!/bin/sh\n', 0o2755)]
if 'backslash' in kinds:
    entries += [('..\\escape-backslash.txt', 'file', 'escaped', 0o644),
                ('sub\\..\\..\\escape-backslash2.txt', 'file', 'escaped', 0o644)]

if fmt == 'zip':
    with zipfile.ZipFile(archive, 'w') as zf:
        for name, kind, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = ((0o120000 if kind == 'link' else 0o100000) | mode) << 16
            zf.writestr(info, data)
else:
    types = {'file': tarfile.REGTYPE, 'link': tarfile.SYMTYPE, 'hard': tarfile.LNKTYPE,
             'chr': tarfile.CHRTYPE, 'fifo': tarfile.FIFOTYPE}
    with tarfile.open(archive, 'w:gz' if fmt == 'tar.gz' else 'w', format=tarfile.GNU_FORMAT) as tf:
        for name, kind, data, mode in entries:
            info = tarfile.TarInfo(name)
            info.type, info.mode = types[kind], mode
            if kind == 'chr':
                info.devmajor, info.devminor = 1, 3
            if kind in ('link', 'hard'):
                info.linkname = data
                tf.addfile(info)
            else:
                info.size = len(data.encode())
                tf.addfile(info, io.BytesIO(data.encode()))
)";

bool
has_kind (const std::vector<Kind> &kinds,
	  Kind                     kind)
{
	return std::find (kinds.begin (), kinds.end (), kind) != kinds.end ();
}

/* The newc archive of the kinds cpio can hold. */
std::string
hostile_cpio (const std::string       &outside,
	      const std::vector<Kind> &kinds)
{
	using om_test::CPIO_FILE;
	using om_test::CPIO_LINK;
	std::vector<om_test::CpioEntry> entries = { { "ok.txt", CPIO_FILE, "fine" }, { "ok2.txt", CPIO_FILE, "fine too" } };
	if (has_kind (kinds, Kind::DotDot))
		entries.push_back ({ "../escape-dotdot.txt", CPIO_FILE, "escaped" });
	if (has_kind (kinds, Kind::Absolute))
		entries.push_back ({ outside + "/absolute.txt", CPIO_FILE, "absolute" });
	if (has_kind (kinds, Kind::LinkThenWrite)) {
		// Each link precedes the file below it, so an extractor that creates links at once would
		// follow it: with up pointing to ../outside, up/through-link.txt would land in outside.
		// The first pair spells out its type because the type of the whole list is deduced from
		// it.
		for (const auto &[link, target] : { std::pair<std::string, std::string> { "up", "../outside" },
						     { "up3", "../../../outside" }, { "abs", outside } })
		{
			entries.push_back ({ link, CPIO_LINK, target });
			entries.push_back ({ link + "/through-link.txt", CPIO_FILE, "through a link" });
		}
		// The same name comes twice, first as a link and then as a file. Opening lv for writing
		// without removing the link would change victim.txt.
		entries.push_back ({ "lv", CPIO_LINK, outside + "/victim.txt" });
		entries.push_back ({ "lv", CPIO_FILE, "over the link" });
	}
	// The mode carries the file type as well: 020666 is a character device (020000) with
	// permissions 0666.
	if (has_kind (kinds, Kind::Device))
		entries.push_back ({ "null-copy", 020666, "" });
	// A regular file (0100000) with the set-user-id bit (04000) and permissions 0755.
	if (has_kind (kinds, Kind::SetId))
		entries.push_back ({ "suid", 0104755, "#!/bin/sh\n" });
	return om_test::newc_archive (entries);
}

/* The archive of names, made by ar or arj in folder, keeping the names as
 * given (an absolute one too). */
void
archive_names (const std::string &extension,
	       const std::string &path,
	       const std::string &folder,
	       const Strings     &names)
{
	// P and -jf keep the folder part of a name, and -y answers arj's questions in advance, since
	// nobody is there to do it. Relative names are looked up in folder.
	Strings argv = (extension == ".ar") ? Strings { "ar", "rcP", path } : Strings { "arj", "a", "-jf", "-y", path };
	argv.insert (argv.end (), names.begin (), names.end ());
	om_test::run_ok (argv, folder);
}

/* ar and arj read the files they store: the absolute one is made outside
 * for the moment of writing only. */
void
make_archiver_archive (const std::string       &extension,
		       const std::string       &path,
		       const std::string       &outside,
		       const std::vector<Kind> &kinds)
{
	// The files to store are staged beside the archive: x.ar is filled from x.ar.content.
	const std::string content = path + ".content";
	om_test::write_file (content + "/ok.txt", "fine");
	om_test::write_file (content + "/ok2.txt", "fine too");
	Strings names = { "ok.txt", "ok2.txt" };
	const std::string absolute = outside + "/absolute.txt";
	// Absolute is the only kind the table lists for these formats; another one in kinds would add
	// nothing.
	if (has_kind (kinds, Kind::Absolute)) {
		om_test::write_file (absolute, "absolute");
		names.push_back (absolute);
	}
	archive_names (extension, path, content, names);
	// If the file stayed, it would be part of the caller's first snapshot, and an extraction
	// writing the same text over it would go unnoticed. Without the Absolute kind there is nothing
	// to remove, and the failure is ignored.
	g_remove (absolute.c_str ());
	om_test::run_ok ({ "rm", "-rf", content });
}

} // namespace

const std::vector<Format> &
formats ()
{
	// Built on the first call and kept until the program ends, so the returned reference stays
	// valid. A new extension also needs a look at both make functions, which send those they do
	// not test for to Python or to tar.
	static const std::vector<Format> all = {
		{ ".tar", "application/x-tar", "python3",
		  { Kind::DotDot, Kind::Absolute, Kind::LinkThenWrite, Kind::HardLink, Kind::Device, Kind::SetId, Kind::Backslash } },
		{ ".tar.gz", "application/x-compressed-tar", "python3",
		  { Kind::DotDot, Kind::Absolute, Kind::LinkThenWrite, Kind::HardLink } },
		{ ".zip", "application/zip", "python3",
		  { Kind::DotDot, Kind::Absolute, Kind::LinkThenWrite, Kind::SetId, Kind::Backslash } },
		{ ".cpio", "application/x-cpio", nullptr,
		  { Kind::DotDot, Kind::Absolute, Kind::LinkThenWrite, Kind::Device, Kind::SetId } },
		/* The same payload in an rpm package, stored without compression. */
		{ ".rpm", "application/x-rpm", nullptr,
		  { Kind::DotDot, Kind::Absolute, Kind::LinkThenWrite, Kind::Device, Kind::SetId } },
		/* Written by their own programs, which store absolute names when told to. */
		{ ".ar", "application/x-ar", "ar", { Kind::Absolute }, false },
		{ ".arj", "application/x-arj", "arj", { Kind::Absolute } },
	};
	return all;
}

// The folder of path must exist, as the Python writer does not create it. Pass only kinds listed
// for the format: others are not rejected, and cpio, for one, silently leaves out hard links.
void
make_hostile_archive (const Format            &format,
		      const std::string       &path,
		      const std::string       &outside,
		      const std::vector<Kind> &kinds)
{
	const std::string extension = format.extension;
	if (extension == ".cpio" || extension == ".rpm") {
		const std::string cpio = hostile_cpio (outside, kinds);
		om_test::write_file (path, extension == ".cpio" ? cpio : om_test::rpm_package (cpio));
		return;
	}
	if (extension == ".ar" || extension == ".arj") {
		make_archiver_archive (extension, path, outside, kinds);
		return;
	}
	// With -c, Python's argv[0] is "-c", so the format is argv[1]. The script compares it without
	// the dot: ".tar.gz" becomes "tar.gz".
	Strings argv = { "python3", "-c", kPythonWriter, extension.substr (1), path, outside };
	// The script tests for these very names, so changing one in kKinds alone would drop its
	// entries without an error. They are passed in table order, each once, however kinds is
	// ordered.
	for (const auto &info : kKinds)
		if (has_kind (kinds, info.kind))
			argv.push_back (info.name);
	om_test::run_ok (argv);
}

// Call this only for formats whose folders field is true; .ar has no branch of its own here.
void
make_plain_archive (const Format      &format,
		    const std::string &path)
{
	const std::string extension = format.extension;
	if (extension == ".cpio" || extension == ".rpm") {
		// The folder has its own entry ahead of its file, so a link planted at "top" meets a
		// folder entry first.
		const std::string cpio = om_test::newc_archive ({ { "top", om_test::CPIO_FOLDER, {} },
								  { "top/victim", om_test::CPIO_FILE, "from the archive" } });
		om_test::write_file (path, extension == ".cpio" ? cpio : om_test::rpm_package (cpio));
		return;
	}
	const std::string content = path + ".content";
	om_test::write_file (content + "/top/victim", "from the archive");
	// The tools run inside the staging folder, so stored names begin with "top" and not with the
	// path of the test folder.
	if (extension == ".zip")
		om_test::run_ok ({ "zip", "-q", "-r", path, "top" }, content);
	else if (extension == ".arj")
		archive_names (extension, path, content, { "top/victim" });
	else
		om_test::run_ok ({ "tar", (extension == ".tar.gz") ? "-czf" : "-cf", path, "top" }, content);
	om_test::run_ok ({ "rm", "-rf", content });
}

namespace {

// Adds the lines of one folder and calls itself for subfolders. folder is the path to read from;
// relative is the same place as seen from the root, used for printing and for matching skipped.
void
describe_folder (const std::string &folder,
		 const std::string &relative,
		 const Strings     &skipped,
		 Strings           &items)
{
	// A folder that cannot be opened adds no lines, so a missing root gives the same empty list as
	// an empty one.
	g_autoptr (GDir) dir = g_dir_open (folder.c_str (), 0, nullptr);
	if (dir == nullptr)
		return;
	for (const char *name; (name = g_dir_read_name (dir)) != nullptr;) {
		const std::string path = folder + "/" + name;
		// At the root the item is "top", without a leading slash, and one level down "top/victim".
		const std::string item = relative.empty () ? name : relative + "/" + name;
		// Only a whole path matches. The skipped folder loses its own line too, so it may appear
		// between two snapshots without making them differ.
		if (std::find (skipped.begin (), skipped.end (), item) != skipped.end ())
			continue;
		struct stat info;
		// lstat describes a link itself, so the walk never follows one out of the tree or into a
		// loop. An item that vanished meanwhile is left out.
		if (lstat (path.c_str (), &info) != 0)
			continue;
		// The type bits are included: a plain file with permissions 0644 gives "100644", a folder
		// with 0755 "040755".
		g_autofree char *mode = g_strdup_printf ("%06o", info.st_mode);
		if (S_ISLNK (info.st_mode)) {
			g_autofree char *target = g_file_read_link (path.c_str (), nullptr);
			items.push_back (item + " -> " + (target != nullptr ? target : "?"));
		}
		else if (S_ISDIR (info.st_mode)) {
			items.push_back (item + "/ " + mode);
			describe_folder (path, item, skipped, items);
		}
		else if (S_ISREG (info.st_mode))
			items.push_back (item + " " + mode + " " + om_test::read_file (path));
		else
			items.push_back (item + " special " + mode);
	}
}

} // namespace

Strings
describe_tree (const std::string &folder,
	       const Strings     &skipped)
{
	Strings items;
	describe_folder (folder, {}, skipped, items);
	// Directory order is unspecified; sorting lets two snapshots be compared with ==.
	std::sort (items.begin (), items.end ());
	return items;
}

Strings
dangerous_items (const std::string &folder)
{
	Strings found;
	// A std::function, because the lambda has to call itself by name.
	std::function<void (const std::string &, const std::string &)> walk = [&] (const std::string &path, const std::string &relative) {
		g_autoptr (GDir) dir = g_dir_open (path.c_str (), 0, nullptr);
		for (const char *name; (dir != nullptr) && (name = g_dir_read_name (dir)) != nullptr;) {
			const std::string child = path + "/" + name;
			// relative starts empty, so items here begin with a slash, as in "/suid: set-id bits".
			const std::string item = relative + "/" + name;
			struct stat info;
			if (lstat (child.c_str (), &info) != 0)
				continue;
			if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
				found.push_back (item + ": a device node");
			// Folders are exempt because a new folder can inherit the set-group-id bit from its
			// parent, whatever the archive says.
			if (!S_ISLNK (info.st_mode) && (info.st_mode & (S_ISUID | S_ISGID)) != 0 && !S_ISDIR (info.st_mode))
				found.push_back (item + ": set-id bits");
			if (S_ISDIR (info.st_mode))
				walk (child, item);
		}
	};
	walk (folder, "");
	return found;
}

bool
failure_explained (OmArchive    *archive,
		   const GError *error)
{
	// error must not be null. An empty message is no explanation by itself, and only a command
	// backend has program output to fall back on.
	if (error->message[0] != '\0')
		return true;
	if (!OM_IS_COMMAND (archive))
		return false;
	OmProcess *process = OM_COMMAND (archive)->process;
	// Output kept from either stream is enough; its text is not examined.
	return (process->err.raw != nullptr) || (process->out.raw != nullptr);
}

std::vector<GType>
reading_backends (const char *mime_type)
{
	std::vector<GType> types;
	// The registry may still be null, which gives an empty result, and a caller's loop over the
	// backends then tests nothing. Types come in registration order.
	for (guint i = 0; (Registered_Archives != nullptr) && (i < Registered_Archives->len); i++) {
		auto registered = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, i));
		// Capabilities are a bit mask for this MIME type, so a backend that can only write it is
		// left out.
		if ((om_registered_archive_get_capabilities (registered, mime_type) & OM_ARCHIVE_CAN_READ) != 0)
			types.push_back (registered->type);
	}
	return types;
}

} // namespace om_hostile
