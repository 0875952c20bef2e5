/* Crafted archives for the hostile suite, made at test time: entries that
 * climb out of the destination, absolute names, links planted and then
 * written through, hard links to outside files, device nodes, set-id bits
 * and names with backslashes; and a look at a whole folder tree, to see
 * that nothing but the destination changed. */
#pragma once

#include <string>
#include <vector>
#include "om-archive.h"
#include "om-init.h"
#include "test-support.h"

namespace om_hostile {

using Strings = std::vector<std::string>;

/* What a kind of hostile entry is; each format holds those it can express. */
enum class Kind {
	DotDot,         /* "../x", "a/../../x" */
	Absolute,       /* the absolute name of a file outside */
	LinkThenWrite,  /* a link that leads out, then an entry through it or over it */
	HardLink,       /* a hard link to a file outside, then data for it */
	Device,         /* a character device and a FIFO */
	SetId,          /* set-user-id and set-group-id files */
	Backslash,      /* "..\x" and "a\..\..\x": names, not paths, on this system */
};

struct KindInfo {
	Kind        kind;
	const char *name;  /* in test traces */
};

constexpr KindInfo kKinds[] = {
	{ Kind::DotDot, "dot-dot" },
	{ Kind::Absolute, "absolute" },
	{ Kind::LinkThenWrite, "link-then-write" },
	{ Kind::HardLink, "hard-link" },
	{ Kind::Device, "device" },
	{ Kind::SetId, "set-id" },
	{ Kind::Backslash, "backslash" },
};

struct Format {
	const char        *extension;  /* of the archive's name */
	const char        *mime_type;
	const char        *program;    /* needed to make it, or NULL */
	std::vector<Kind>  kinds;      /* the kinds it can hold */
	bool               folders = true;  /* it can hold "top/victim" */
};

/* Every format the suite crafts archives in. */
const std::vector<Format> &formats ();

/* Makes path (its extension one of format's) holding two plain files,
 * "ok.txt" and "ok2.txt", and the entries of kinds; outside is the absolute
 * path of the folder they aim at, which holds "victim.txt". */
void make_hostile_archive (const Format            &format,
                           const std::string       &path,
                           const std::string       &outside,
                           const std::vector<Kind> &kinds);

/* Makes path holding the one plain file "top/victim" with "from the archive",
 * with the real tools (cpio: written byte by byte). */
void make_plain_archive (const Format      &format,
                         const std::string &path);

/* Every item below folder, sorted, except those below the skipped folders
 * (relative paths): "path/ mode" for folders, "path mode contents" for
 * files, "path -> target" for links, "path special mode" otherwise. */
Strings describe_tree (const std::string &folder,
                       const Strings     &skipped = {});

/* What is wrong below folder for an extraction: device nodes and set-id
 * bits, one line each. */
Strings dangerous_items (const std::string &folder);

/* Whether a failure of an operation of archive tells why: in its message,
 * or, when a program failed, in the output the program left. */
bool failure_explained (OmArchive    *archive,
                        const GError *error);

/* The registered backend classes that read mime_type on this machine. */
std::vector<GType> reading_backends (const char *mime_type);

} // namespace om_hostile
