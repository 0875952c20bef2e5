/*
 * Registers the archive backend classes, records what they can do with each MIME type they
 * support, and picks a class for a type and a task. initialize_data starts it: it fills
 * Registered_Archives in the order of backend_types, then folds the recorded capability masks into
 * mime_type_desc and into lists of row numbers of that table. Lookups by capability walk the
 * registry from the front, so registration order settles which of several suitable backends wins,
 * while three small tables name an engine directly for special work. File names reach a MIME type
 * through file_ext_type. The registry and lists are plain globals without a lock, and the lists
 * are usable only after initialize_data has run.
 */
#include "om-init.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <gtk/gtk.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "om-archive.h"
#include "om-archive-libarchive.h"
#include "om-command-7z.h"
#include "om-command-ace.h"
#include "om-command-alz.h"
#include "om-command-ar.h"
#include "om-command-arj.h"
#include "om-command-cfile.h"
#include "om-command-cpio.h"
#include "om-command-dpkg.h"
#include "om-command-iso.h"
#include "om-command-jar.h"
#include "om-command-lha.h"
#include "om-command-lrzip.h"
#include "om-command-rar.h"
#include "om-command-rpm.h"
#include "om-command-tar.h"
#include "om-command-unarchiver.h"
#include "om-command-unsquashfs.h"
#include "om-command-unstuff.h"
#include "om-command-zip.h"
#include "om-command-zoo.h"

/* The backend classes, in order of preference. */
constexpr GType (*backend_types[]) (void) = {
	om_archive_libarchive_get_type,
	om_command_tar_get_type,
	om_command_cfile_get_type,
	om_command_7z_get_type,
	om_command_dpkg_get_type,
	om_command_ace_get_type,
	om_command_alz_get_type,
	om_command_ar_get_type,
	om_command_arj_get_type,
	om_command_cpio_get_type,
	om_command_iso_get_type,
	om_command_jar_get_type,
	om_command_lha_get_type,
	om_command_rar_get_type,
	om_command_rpm_get_type,
	om_command_unsquashfs_get_type,
	om_command_unstuff_get_type,
	om_command_zip_get_type,
	om_command_lrzip_get_type,
	om_command_zoo_get_type,
	om_command_unarchiver_get_type,
};

/* A type whose work of some kind goes to another engine than its backend's. */
struct WorkEngine {
	// Compared as a whole string, so a related type needs a row of its own.
	const char *mime_type;
	// A function and not a GType value, because type numbers are handed out at run time and the
	// tables are compile-time constants.
	GType     (*engine) (void);
};

/* Types whose backends would put a password on a command line: their
 * encrypted work goes to an engine that takes it in-process. */
constexpr WorkEngine encrypted_work[] = {
	{ "application/zip",   om_archive_libarchive_get_type },
	{ "application/x-cbz", om_archive_libarchive_get_type },
};

/* Types that the library engine lists and extracts in-process in a fraction
 * of the time of the programs that write them. */
constexpr WorkEngine reading_work[] = {
	{ "application/zip",   om_archive_libarchive_get_type },
	{ "application/x-cbz", om_archive_libarchive_get_type },
};

/* Types whose existing archives take new entries through another backend
 * than the one that creates them: zip appends to the work copy of a zip
 * where 7-Zip rewrites every entry of it. */
constexpr WorkEngine adding_work[] = {
	{ "application/zip",   om_command_zip_get_type },
	{ "application/x-cbz", om_command_zip_get_type },
};

// A row's position is the number that the type lists store, and the null row ends searches. The
// last column starts at 0 and gathers the capabilities of the registered backends at start-up,
// which is why this table is not constant. Rows may share an extension, as the three ".deb" rows
// do.
OmMimeTypeDescription mime_type_desc[] = {
	{ "application/epub+zip",                 ".epub",     0 },
	{ "application/x-7z-compressed",          ".7z",       0 },
	{ "application/x-7z-compressed-tar",      ".tar.7z",   0 },
	{ "application/x-ace",                    ".ace",      0 },
	{ "application/x-alz",                    ".alz",      0 },
	{ "application/x-ar",                     ".ar",       0 },
	{ "application/x-arj",                    ".arj",      0 },
	{ "application/x-bzip",                   ".bz2",      0 },
	{ "application/x-bzip-compressed-tar",    ".tar.bz2",  0 },
	{ "application/x-bzip1",                  ".bz",       0 },
	{ "application/x-bzip1-compressed-tar",   ".tar.bz",   0 },
	{ "application/vnd.ms-cab-compressed",    ".cab",      0 },
	{ "application/x-cbr",                    ".cbr",      0 },
	{ "application/x-cbz",                    ".cbz",      0 },
	{ "application/x-cd-image",               ".iso",      0 },
	{ "application/x-chrome-extension",       ".crx",      0 },
	{ "application/x-compress",               ".Z",        0 },
	{ "application/x-compressed-tar",         ".tar.gz",   0 },
	{ "application/x-cpio",                   ".cpio",     0 },
	{ "application/x-deb",                    ".deb",      0 },
	{ "application/x-debian-package",         ".deb",      0 },
	{ "application/vnd.debian.binary-package", ".deb",     0 },
	{ "application/vnd.snap",                 ".snap",     0 },
	{ "application/vnd.squashfs",             ".sqsh",     0 },
	{ "application/x-ear",                    ".ear",      0 },
	{ "application/x-ms-dos-executable",      ".exe",      0 },
	{ "application/x-gzip",                   ".gz",       0 },
	{ "application/x-java-archive",           ".jar",      0 },
	{ "application/x-lha",                    ".lzh",      0 },
	{ "application/x-lrzip",                  ".lrz",      0 },
	{ "application/x-lrzip-compressed-tar",   ".tar.lrz",  0 },
	{ "application/x-lz4",                    ".lz4",      0 },
	{ "application/x-lz4-compressed-tar",     ".tar.lz4",  0 },
	{ "application/x-lzip",                   ".lz",       0 },
	{ "application/x-lzip-compressed-tar",    ".tar.lz",   0 },
	{ "application/x-lzma",                   ".lzma",     0 },
	{ "application/x-lzma-compressed-tar",    ".tar.lzma", 0 },
	{ "application/x-lzop",                   ".lzo",      0 },
	{ "application/x-lzop-compressed-tar",    ".tar.lzo",  0 },
	{ "application/x-ms-wim",                 ".wim",      0 },
	{ "application/x-rar",                    ".rar",      0 },
	{ "application/x-rpm",                    ".rpm",      0 },
	{ "application/x-rzip",                   ".rz",       0 },
	{ "application/x-rzip-compressed-tar",    ".tar.rz",   0 },
	{ "application/x-tar",                    ".tar",      0 },
	{ "application/x-tarz",                   ".tar.Z",    0 },
	{ "application/x-stuffit",                ".sit",      0 },
	{ "application/x-war",                    ".war",      0 },
	{ "application/x-xar",                    ".xar",      0 },
	{ "application/x-xz",                     ".xz",       0 },
	{ "application/x-xz-compressed-tar",      ".tar.xz",   0 },
	{ "application/x-zoo",                    ".zoo",      0 },
	{ "application/zip",                      ".zip",      0 },
	{ "application/x-zstd-compressed-tar",   ".tar.zst", 0 },
	{ "application/zstd",                    ".zst",     0 },
	{ "application/vnd.android.package-archive", ".apk",     0 },
	{ "application/x-android-app-bundle",    ".aab",     0 },
	{ "application/x-xpinstall",             ".xpi",     0 },
	{ "application/x-wheel+zip",             ".whl",     0 },
	{ "application/x-nupkg",                 ".nupkg",   0 },
	{ "application/vsix",                    ".vsix",    0 },
	{ "application/x-msi",                   ".msi",     0 },
	{ "application/vnd.ms-htmlhelp",         ".chm",     0 },
	{ "application/x-apple-diskimage",       ".dmg",     0 },
	{ "application/x-vhd-disk",              ".vhd",     0 },
	{ "application/x-vhdx-disk",             ".vhdx",    0 },
	{ "application/x-vmdk-disk",             ".vmdk",    0 },
	{ "application/x-qemu-disk",             ".qcow2",   0 },
	{ "application/x-udf-image",             ".udf",     0 },
	{ nullptr, nullptr, 0 }
};

/* Searched from the last row to the first: ".Z" wins over ".z". */
constexpr OmExtensionType file_ext_type[] = {
	{ ".7z",       "application/x-7z-compressed" },
	{ ".aab",     "application/x-android-app-bundle" },
	{ ".ace",      "application/x-ace" },
	{ ".alz",      "application/x-alz" },
	{ ".apk",     "application/vnd.android.package-archive" },
	{ ".ar",       "application/x-ar" },
	{ ".arj",      "application/x-arj" },
	{ ".bin",      "application/x-stuffit" },
	{ ".bz",       "application/x-bzip" },
	{ ".bz2",      "application/x-bzip" },
	{ ".cab",      "application/vnd.ms-cab-compressed" },
	{ ".cbr",      "application/x-cbr" },
	{ ".cbz",      "application/x-cbz" },
	{ ".chm",     "application/vnd.ms-htmlhelp" },
	{ ".click",    "application/x-deb" },
	{ ".cpio",     "application/x-cpio" },
	{ ".crx",      "application/x-chrome-extension" },
	{ ".deb",      "application/x-deb" },
	{ ".dmg",     "application/x-apple-diskimage" },
	{ ".ear",      "application/x-ear" },
	{ ".epub",     "application/epub+zip" },
	{ ".exe",      "application/x-ms-dos-executable" },
	{ ".gz",       "application/x-gzip" },
	{ ".iso",      "application/x-cd-image" },
	{ ".jar",      "application/x-java-archive" },
	{ ".lha",      "application/x-lha" },
	{ ".lrz",      "application/x-lrzip" },
	{ ".lzh",      "application/x-lha" },
	{ ".lz",       "application/x-lzip" },
	{ ".lz4",      "application/x-lz4" },
	{ ".lzma",     "application/x-lzma" },
	{ ".lzo",      "application/x-lzop" },
	{ ".msi",     "application/x-msi" },
	{ ".nupkg",   "application/x-nupkg" },
	{ ".qcow",    "application/x-qemu-disk" },
	{ ".qcow2",   "application/x-qemu-disk" },
	{ ".rar",      "application/x-rar" },
	{ ".rpm",      "application/x-rpm" },
	{ ".rz",       "application/x-rzip" },
	{ ".sit",      "application/x-stuffit" },
	{ ".snap",     "application/vnd.snap" },
	{ ".sqsh",     "application/vnd.squashfs" },
	{ ".swm",      "application/x-ms-wim" },
	{ ".tar",      "application/x-tar" },
	{ ".tar.bz",   "application/x-bzip-compressed-tar" },
	{ ".tar.bz2",  "application/x-bzip-compressed-tar" },
	{ ".tar.gz",   "application/x-compressed-tar" },
	{ ".tar.lrz",  "application/x-lrzip-compressed-tar" },
	{ ".tar.lz",   "application/x-lzip-compressed-tar" },
	{ ".tar.lz4",  "application/x-lz4-compressed-tar" },
	{ ".tar.lzma", "application/x-lzma-compressed-tar" },
	{ ".tar.lzo",  "application/x-lzop-compressed-tar" },
	{ ".tar.7z",   "application/x-7z-compressed-tar" },
	{ ".tar.rz",   "application/x-rzip-compressed-tar" },
	{ ".tar.xz",   "application/x-xz-compressed-tar" },
	{ ".tar.Z",    "application/x-tarz" },
	{ ".tar.zst", "application/x-zstd-compressed-tar" },
	{ ".taz",      "application/x-tarz" },
	{ ".tbz",      "application/x-bzip-compressed-tar" },
	{ ".tbz2",     "application/x-bzip-compressed-tar" },
	{ ".tgz",      "application/x-compressed-tar" },
	{ ".txz",      "application/x-xz-compressed-tar" },
	{ ".tlz",      "application/x-lzip-compressed-tar" },
	{ ".tlz4",     "application/x-lz4-compressed-tar" },
	{ ".tzma",     "application/x-lzma-compressed-tar" },
	{ ".tzo",      "application/x-lzop-compressed-tar" },
	{ ".tzst",    "application/x-zstd-compressed-tar" },
	{ ".udf",     "application/x-udf-image" },
	{ ".vhd",     "application/x-vhd-disk" },
	{ ".vhdx",    "application/x-vhdx-disk" },
	{ ".vmdk",    "application/x-vmdk-disk" },
	{ ".vsix",    "application/vsix" },
	{ ".war",      "application/x-war" },
	{ ".whl",     "application/x-wheel+zip" },
	{ ".wim",      "application/x-ms-wim" },
	{ ".xar",      "application/x-xar" },
	{ ".xpi",     "application/x-xpinstall" },
	{ ".xz",       "application/x-xz" },
	{ ".z",        "application/x-gzip" },
	{ ".Z",        "application/x-compress" },
	{ ".zip",      "application/zip" },
	{ ".zoo",      "application/x-zoo" },
	{ ".zst",     "application/zstd" },
	{ nullptr, nullptr }
};

// The + 1 in these checks is the null row that ends each table. A new row needs its count raised
// here.
static_assert (G_N_ELEMENTS (mime_type_desc) == 69 + 1);
static_assert (G_N_ELEMENTS (file_ext_type) == 83 + 1);
// type_list_append does no bounds check and relies on this. A list holds each row number at most
// once, so the worst case is 69 numbers and the closing -1, 70 places, the same as the table with
// its null row.
static_assert (G_N_ELEMENTS (mime_type_desc) <= OM_TYPE_LIST_SIZE);

// Owns one reference to each entry, dropped when the entry is removed. It stays null until the
// first registration, so the lookups test for that.
GPtrArray *Registered_Archives = nullptr;
// This list and the three like it hold row numbers of mime_type_desc, closed by -1. Before
// initialize_data they are all zeros, which reads as row 0 repeated with no end mark, so they must
// not be walked earlier.
int open_type[OM_TYPE_LIST_SIZE];
int save_type[OM_TYPE_LIST_SIZE];
int create_type[OM_TYPE_LIST_SIZE];
int single_file_save_type[OM_TYPE_LIST_SIZE];
gboolean ForceDirectoryCreation = FALSE;
// Commands still to be cleaned up; command_done unlinks an entry and frees it.
GList *CommandList = nullptr;

// Stays TRUE after release_data, so the set-up runs once per process.
static gboolean initialized = FALSE;

/* Registered archives */

static OmMimeTypeCap *
registered_archive_find_cap (OmRegisteredArchive *reg_com,
			     const char          *mime_type)
{
	// Null arguments count as "not found", which the capability getters turn into an empty mask.
	if (reg_com == nullptr || mime_type == nullptr)
		return nullptr;

	for (guint i = 0; i < reg_com->caps->len; i++) {
		auto cap = static_cast<OmMimeTypeCap *> (g_ptr_array_index (reg_com->caps, i));
		if (strcmp (cap->mime_type, mime_type) == 0)
			return cap;
	}

	return nullptr;
}

// Creates a short-lived object of the class just to question it, and keeps the answers for each
// supported type. The caller gets the single reference; register_archive hands it on to the
// registry.
OmRegisteredArchive *
om_registered_archive_new (GType type)
{
	auto reg_com = g_new0 (OmRegisteredArchive, 1);
	reg_com->ref = 1;
	reg_com->type = type;
	// g_free releases the records alone. Their mime_type strings are shared between both arrays
	// and must not be freed with them.
	reg_com->caps = g_ptr_array_new_with_free_func (g_free);
	reg_com->packages = g_ptr_array_new_with_free_func (g_free);

	g_autoptr (OmArchive) archive = OM_ARCHIVE (g_object_new (type, nullptr));
	const char **mime_types = om_archive_get_supported_types (archive);
	for (int i = 0; mime_types[i] != nullptr; i++) {
		const char *mime_type = _g_str_get_static (mime_types[i]);

		auto cap = g_new0 (OmMimeTypeCap, 1);
		cap->mime_type = mime_type;
		// The two calls differ only in the last argument: TRUE fills the mask that
		// get_archive_type_from_mime_type searches, FALSE the one that
		// get_preferred_archive_for_mime_type searches.
		cap->current_capabilities = (OmArchiveCaps) om_archive_get_capabilities (archive, mime_type, TRUE);
		cap->potential_capabilities = (OmArchiveCaps) om_archive_get_capabilities (archive, mime_type, FALSE);
		g_ptr_array_add (reg_com->caps, cap);

		auto packages = g_new0 (OmMimeTypePackages, 1);
		packages->mime_type = mime_type;
		packages->packages = om_archive_get_packages (archive, mime_type);
		g_ptr_array_add (reg_com->packages, packages);
	}

	return reg_com;
}

// Returns its argument so that a reference can be taken within an expression. The count is a plain
// increment, not an atomic one, so references to one entry should be handled on one thread.
OmRegisteredArchive *
om_registered_command_ref (OmRegisteredArchive *reg_com)
{
	reg_com->ref++;
	return reg_com;
}

void
om_registered_archive_unref (OmRegisteredArchive *reg_com)
{
	// Null is tested first, so the count is never touched through a null pointer. A count of 2
	// drops to 1 and returns; a count of 1 drops to 0 and goes on to free the entry.
	if (reg_com == nullptr || --reg_com->ref > 0)
		return;

	g_ptr_array_unref (reg_com->caps);
	g_ptr_array_unref (reg_com->packages);
	g_free (reg_com);
}

// A type that the backend does not list gives OM_ARCHIVE_CAN_DO_NOTHING, so callers can test bits
// without a separate check for "unknown".
OmArchiveCaps
om_registered_archive_get_capabilities (OmRegisteredArchive *reg_com,
					const char          *mime_type)
{
	OmMimeTypeCap *cap = registered_archive_find_cap (reg_com, mime_type);
	return (cap != nullptr) ? cap->current_capabilities : (OmArchiveCaps) OM_ARCHIVE_CAN_DO_NOTHING;
}

OmArchiveCaps
om_registered_archive_get_potential_capabilities (OmRegisteredArchive *reg_com,
						  const char          *mime_type)
{
	OmMimeTypeCap *cap = registered_archive_find_cap (reg_com, mime_type);
	return (cap != nullptr) ? cap->potential_capabilities : (OmArchiveCaps) OM_ARCHIVE_CAN_DO_NOTHING;
}

// Appends, so a later class gets lower preference. The type lists are not rebuilt here;
// initialize_data does that once after its last registration. Nothing stops the same class from
// being added twice.
void
register_archive (GType type)
{
	if (Registered_Archives == nullptr)
		Registered_Archives = g_ptr_array_new_full (5, (GDestroyNotify) om_registered_archive_unref);
	g_ptr_array_add (Registered_Archives, om_registered_archive_new (type));
}

// Removes the first entry of the class and tells whether there was one. The type lists keep the
// row numbers they had.
gboolean
unregister_archive (GType type)
{
	if (Registered_Archives == nullptr)
		return FALSE;

	for (guint i = 0; i < Registered_Archives->len; i++) {
		auto reg_com = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, i));
		if (reg_com->type == type) {
			// Keeps the order of the remaining entries, which is the order of preference, and
			// drops the registry's reference. The loop ends here, so the shifted positions do no
			// harm.
			g_ptr_array_remove_index (Registered_Archives, i);
			return TRUE;
		}
	}

	return FALSE;
}

/* The first class that lists mime_type with every requested bit in the
 * given capability field. */
static GType
find_archive_type (const char                        *mime_type,
		   OmArchiveCaps                      requested_capabilities,
		   const OmArchiveCaps OmMimeTypeCap::*field)
{
	// 0 is the invalid GType and means "no backend" to all callers.
	if (mime_type == nullptr || Registered_Archives == nullptr)
		return 0;

	for (guint i = 0; i < Registered_Archives->len; i++) {
		auto reg_com = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, i));
		OmMimeTypeCap *cap = registered_archive_find_cap (reg_com, mime_type);
		// Every requested bit must be present, not just one of them. With a request of binary 110,
		// a mask of 010 gives 010 and is passed over, while 111 gives 110 and matches. A request
		// of 0 matches the first class that lists the type.
		if (cap != nullptr && (cap->*field & requested_capabilities) == requested_capabilities)
			return reg_com->type;
	}

	return 0;
}

// Searches the current masks, so the class found had the requested capabilities when they were
// last computed.
GType
get_archive_type_from_mime_type (const char    *mime_type,
				 OmArchiveCaps  requested_capabilities)
{
	return find_archive_type (mime_type, requested_capabilities, &OmMimeTypeCap::current_capabilities);
}

// Searches the potential masks, so it can name a class whose current mask lacks the requested
// bits, and not the same class as get_archive_type_from_mime_type.
GType
get_preferred_archive_for_mime_type (const char    *mime_type,
				     OmArchiveCaps  requested_capabilities)
{
	return find_archive_type (mime_type, requested_capabilities, &OmMimeTypeCap::potential_capabilities);
}

// Takes a span so that tables of different lengths share one search. The type function is called
// only for the matching row. A null mime_type matches no row and gives 0.
static GType
find_work_engine (std::span<const WorkEngine>  table,
		  const char                  *mime_type)
{
	for (const auto &work : table)
		if (g_strcmp0 (mime_type, work.mime_type) == 0)
			return work.engine ();
	return 0;
}

// The table alone decides, here and in get_archive_type_for_reading: neither the registry nor the
// capability masks are consulted, and 0 means that the type has no row.
GType
get_archive_type_for_encrypted_work (const char *mime_type)
{
	return find_work_engine (encrypted_work, mime_type);
}

GType
get_archive_type_for_reading (const char *mime_type)
{
	return find_work_engine (reading_work, mime_type);
}

GType
get_archive_type_for_adding (const char *mime_type)
{
	const GType type = find_work_engine (adding_work, mime_type);
	if (type == 0 || Registered_Archives == nullptr)
		return 0;
	/* Only a registered backend whose programs are there. */
	for (guint i = 0; i < Registered_Archives->len; i++) {
		auto reg_com = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, i));
		// The first entry of the class settles the answer. A backend that is registered but lacks
		// the write bit in its current mask for this type gives 0, just as a type without a row
		// does.
		if (reg_com->type == type)
			return (om_registered_archive_get_capabilities (reg_com, mime_type) & OM_ARCHIVE_CAN_WRITE) ? type : 0;
	}
	// Reached when the engine is not registered, for instance when OMBRIX_BACKEND picked another
	// class.
	return 0;
}

void
update_registered_archives_capabilities (void)
{
	// Emptied before the backends are questioned again, so that nothing cached earlier can shape
	// the new masks.
	if (ProgramsCache != nullptr)
		g_hash_table_remove_all (ProgramsCache);

	if (Registered_Archives == nullptr)
		return;

	for (guint i = 0; i < Registered_Archives->len; i++) {
		auto reg_com = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, i));
		g_autoptr (OmArchive) archive = OM_ARCHIVE (g_object_new (reg_com->type, nullptr));
		for (guint j = 0; j < reg_com->caps->len; j++) {
			auto cap = static_cast<OmMimeTypeCap *> (g_ptr_array_index (reg_com->caps, j));
			// Overwrites the masks in place, so the order of entries and types is unchanged. The
			// package names, mime_type_desc and the type lists keep their start-up values.
			cap->current_capabilities = (OmArchiveCaps) om_archive_get_capabilities (archive, cap->mime_type, TRUE);
			cap->potential_capabilities = (OmArchiveCaps) om_archive_get_capabilities (archive, cap->mime_type, FALSE);
		}
	}
}

/* Type lists */

static void
type_list_append (int *list,
		  int &n,
		  int  index)
{
	// std::find returns the end position when the number is absent. Adding 9 to {4, 9} changes
	// nothing; adding 3 gives {4, 9, 3} and raises n to 3. Since the first mention fixes the
	// place, the lists follow the order of registration.
	if (std::find (list, list + n, index) == list + n)
		list[n++] = index;
}

// Works in two passes because the backend that reads a type may be registered after the one that
// writes it: the second pass needs the reading bits of all backends. The registry must exist by
// now, even if empty.
static void
compute_supported_archive_types (void)
{
	int n_open = 0;
	int n_save = 0;
	int n_create = 0;
	int n_single = 0;

	for (guint i = 0; i < Registered_Archives->len; i++) {
		auto reg_com = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, i));
		for (guint j = 0; j < reg_com->caps->len; j++) {
			auto cap = static_cast<OmMimeTypeCap *> (g_ptr_array_index (reg_com->caps, j));
			const int idx = get_mime_type_index (cap->mime_type);
			// Skipped because -1 would address memory before the table. The warning points to a
			// type that a backend supports but mime_type_desc does not contain.
			if (idx < 0) {
				g_warning ("mime type not recognized: %s", cap->mime_type);
				continue;
			}

			// The row collects the union over all backends. If one class only writes a type and
			// another only reads it, the row ends up with both bits, and the second pass then
			// accepts the writer.
			mime_type_desc[idx].capabilities |= cap->current_capabilities;
			if (cap->current_capabilities & OM_ARCHIVE_CAN_READ)
				type_list_append (open_type, n_open, idx);
		}
	}

	/* A type is offered for writing only when what is written can be
	 * opened again, by whichever backend reads it. */
	for (guint i = 0; i < Registered_Archives->len; i++) {
		auto reg_com = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, i));
		for (guint j = 0; j < reg_com->caps->len; j++) {
			auto cap = static_cast<OmMimeTypeCap *> (g_ptr_array_index (reg_com->caps, j));
			const int idx = get_mime_type_index (cap->mime_type);
			// The test for a negative row comes first, as it guards the table access in the last
			// condition. Unknown types are skipped silently here because the first pass has warned
			// about them. The write bit is this backend's own; the read bit may come from any
			// backend.
			if (idx < 0
			    || (cap->current_capabilities & OM_ARCHIVE_CAN_WRITE) == 0
			    || (mime_type_desc[idx].capabilities & OM_ARCHIVE_CAN_READ) == 0)
			{
				continue;
			}
			// A type that holds several files goes into all three writing lists; a format for one
			// file only goes just into single_file_save_type.
			if (cap->current_capabilities & OM_ARCHIVE_CAN_STORE_MANY_FILES) {
				type_list_append (save_type, n_save, idx);
				type_list_append (create_type, n_create, idx);
			}
			type_list_append (single_file_save_type, n_single, idx);
		}
	}

	// The end mark is -1 because 0 is a real row number. The counters start at 0 on each call, so
	// this also cuts off whatever an earlier, longer list left behind.
	open_type[n_open] = -1;
	save_type[n_save] = -1;
	create_type[n_create] = -1;
	single_file_save_type[n_single] = -1;
}

/* Start-up and shutdown */

void
migrate_options_directory (void)
{
	// Moves the options folder from its old place in the home folder to the user's configuration
	// folder. Without an old folder there is nothing to do.
	g_autoptr (GFile) old_dir = _g_file_new_home_relative (".tenvo2/ombrix/options");
	if (! g_file_query_exists (old_dir, nullptr))
		return;

	g_autoptr (GFile) new_dir = _g_file_new_user_config_subdir ("ombrix/options", FALSE);
	// An existing new folder wins: it is neither merged with the old one nor overwritten.
	if (new_dir == nullptr || g_file_query_exists (new_dir, nullptr))
		return;

	// A move does not create the folders above its target, so the parent is made first, with
	// access for the owner alone.
	g_autoptr (GFile) parent = g_file_get_parent (new_dir);
	if (! _g_file_make_directory_tree (parent, 0700, nullptr))
		return;
	// Errors are dropped, and start-up goes on without the old options. While the old folder
	// exists and the new one does not, the next start tries again.
	g_file_move (old_dir, new_dir, G_FILE_COPY_NONE, nullptr, nullptr, nullptr, nullptr);
}

void
initialize_data (void)
{
	if (initialized)
		return;
	// Set before the work begins, so a nested call would return at once instead of registering
	// everything twice.
	initialized = TRUE;

	// Made before any backend object is created by the registrations below. The table frees its
	// keys but not its values.
	if (ProgramsCache == nullptr)
		ProgramsCache = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);

	/* The icon theme needs a display; batch and test runs may have none. */
	if (gdk_screen_get_default () != nullptr)
		gtk_icon_theme_append_search_path (gtk_icon_theme_get_default (), OM_DATADIR "/icons");

	migrate_options_directory ();

	/* OMBRIX_BACKEND names the one backend class to register (its type
	 * name, "OmCommandTar" for example): every archive it can read or
	 * write then goes through it, which is how the tests and a user
	 * chasing a fault try each backend on the same archive. */
	const char *only_backend = g_getenv ("OMBRIX_BACKEND");
	// Made here although register_archive would do it too: if the name in OMBRIX_BACKEND matches
	// nothing, register_archive is never called, and the code below still needs an array to
	// measure and walk.
	if (Registered_Archives == nullptr)
		Registered_Archives = g_ptr_array_new_full (5, (GDestroyNotify) om_registered_archive_unref);
	// g_type_name needs a type that is already registered with GObject, so the type function is
	// called even for classes that are then skipped.
	for (auto get_type : backend_types)
		if ((only_backend == nullptr) || (g_strcmp0 (g_type_name (get_type ()), only_backend) == 0))
			register_archive (get_type ());
	// An empty registry is possible only when a name filtered out every class, so only_backend is
	// not null in the message.
	if (Registered_Archives->len == 0)
		g_warning ("OMBRIX_BACKEND names no backend: “%s” (a type name such as “OmCommandTar” is expected); no archive type can be opened", only_backend);
	// Comes last because it reads the masks of the whole registry.
	compute_supported_archive_types ();
}

static void
command_done (CommandData *cdata)
{
	// The folder is deleted from disk while its GFile is still held; the reference goes further
	// down. A folder already gone is no error, and any other failure is only reported, so the
	// memory is released in every case.
	if (cdata->temp_dir != nullptr) {
		g_autoptr (GError) error = nullptr;
		if (! _g_file_remove_directory (cdata->temp_dir, nullptr, &error)
		    && ! g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
		{
			g_warning ("%s", error->message);
		}
	}

	g_free (cdata->command);
	_g_object_unref (cdata->app);
	_g_object_list_unref (cdata->file_list);
	_g_object_unref (cdata->temp_dir);
	_g_object_unref (cdata->process);

	// Unlinked before it is freed, so the list never holds a dangling pointer. The loop in
	// release_data ends only because of this step. The caller's pointer is invalid afterwards.
	CommandList = g_list_remove (CommandList, cdata);
	g_free (cdata);
}

void
release_data (void)
{
	if (! initialized)
		return;

	// Takes the head anew each time, because command_done frees the list node along with the
	// record and a saved position would be lost.
	while (CommandList != nullptr)
		command_done (static_cast<CommandData *> (CommandList->data));
}

/* MIME types and extensions */

const char *
_g_mime_type_get_from_extension (const char *ext)
{
	if (ext == nullptr)
		return nullptr;

	// Begins at the last real row: the array has 84 places, the null row is at 83, so the search
	// starts at 84 - 2 = 82. The cast to int matters, as an unsigned counter would never fall
	// below 0 and the loop would not end.
	for (int i = (int) G_N_ELEMENTS (file_ext_type) - 2; i >= 0; i--) {
		// Ignores ASCII case, so ".TGZ" finds the ".tgz" row and gives
		// "application/x-compressed-tar". Of rows that differ only in case, the later one answers.
		if (g_ascii_strcasecmp (ext, file_ext_type[i].ext) == 0)
			return _g_str_get_static (file_ext_type[i].mime_type);
	}

	return nullptr;
}

/* The known extension that ends filename: a compound one (".tar.rz")
 * when it is known, else the last one (".rar" of "x.tar.rar"). */
const char *
get_archive_filename_extension (const char *filename)
{
	const char *ext = _g_filename_get_extension (filename);
	// Returned as it is when there is no extension at all or when the whole of it is known.
	if (ext == nullptr || _g_mime_type_get_from_extension (ext) != nullptr)
		return ext;
	// For ".tar.rar" this finds ".rar", which is known and is returned. If the last dot is the
	// first one, the same text has already failed above and is not looked up again. The result
	// points into the existing string and is no copy.
	const char *last = strrchr (ext, '.');
	return (last != ext && _g_mime_type_get_from_extension (last) != nullptr) ? last : nullptr;
}

const char *
_g_mime_type_get_from_filename (GFile *file)
{
	if (file == nullptr)
		return nullptr;

	// A URI exists for remote files too, where a local path may be missing. It is freed on return,
	// which is fine because the result comes from the MIME type and not from the extension inside
	// the URI.
	g_autofree char *uri = g_file_get_uri (file);
	return _g_mime_type_get_from_extension (get_archive_filename_extension (uri));
}

// The comparison is exact and respects case. Callers must test for -1 before they use the result
// as a row number.
int
get_mime_type_index (const char *mime_type)
{
	if (mime_type == nullptr)
		return -1;

	for (int i = 0; mime_type_desc[i].mime_type != nullptr; i++) {
		if (strcmp (mime_type_desc[i].mime_type, mime_type) == 0)
			return i;
	}

	return -1;
}

void
sort_mime_types_by_extension (int *a)
{
	int n = 0;
	// The list must be closed by -1, or the count runs past its end. The mark is left out of n and
	// so stays last after sorting; an empty list is left as it is.
	while (a[n] != -1)
		n++;

	// Rows 2, 1 and 0 (".tar.7z", ".7z", ".epub") come out as 1, 0, 2. The order is by byte value,
	// so ".Z" sorts before ".ace". A stable sort keeps types with the same extension, such as
	// those with ".deb", in the order they had.
	std::stable_sort (a, a + n, [] (int i, int j) {
		return strcmp (mime_type_desc[i].default_ext, mime_type_desc[j].default_ext) < 0;
	});
}
