/*
 * Checks the registry of archive backends and the MIME type and extension tables against fake
 * GObject backends, whose answers come from static tables. The Registry fixture calls
 * ensure_registry, which on its first run redirects the home folder, registers two fakes and then
 * starts the registry. That registry is shared by the whole process, so a test that adds a backend
 * of its own unregisters it again. The Extensions tests do without the fixture and look up fixed
 * names, extensions and row numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include "file-utils.h"
#include "glib-utils.h"
#include "om-archive.h"
#include "om-command-unstuff.h"
#include "om-init.h"
#include "test-support.h"

namespace {

/* What a fake backend class announces. */
struct FakeType {
	const char    *mime_type;
	// Answer when the caller asks for installed programs to be checked.
	OmArchiveCaps  current;
	// Answer when installed programs are to be ignored; it may hold more than current, never less
	// in these tables.
	OmArchiveCaps  potential;
};

// Passed to GObject as class data and kept by pointer in the class, so a spec and its arrays must
// have static lifetime.
struct FakeSpec {
	const char     *type_name;
	// Has no terminator of its own: fake_find stops at the NULL of mime_types, so both arrays need
	// the same number of entries.
	const FakeType *types;
	const char    **mime_types;  /* NULL-terminated, same order as types */
};

// The parent class has to be the first member, because GObject and the casts below treat a pointer
// to this struct as a pointer to OmArchiveClass.
struct FakeBackendClass {
	OmArchiveClass parent_class;
	const FakeSpec *spec;
};

/* Installed programs, as far as the toggled backend is concerned. */
bool toggled_program_installed = false;

// Walks both arrays of the spec in step. For the reader, "application/x-ace" matches at index 1,
// while "application/zip" runs into the NULL and gives nullptr. A null mime_type matches no row,
// since g_strcmp0 accepts null.
const FakeType *
fake_find (OmArchive *archive, const char *mime_type)
{
	auto klass = reinterpret_cast<FakeBackendClass *> (OM_ARCHIVE_GET_CLASS (archive));
	for (int i = 0; klass->spec->mime_types[i] != nullptr; i++) {
		if (g_strcmp0 (klass->spec->types[i].mime_type, mime_type) == 0)
			return &klass->spec->types[i];
	}
	return nullptr;
}

// GObject runs this when the class is first created, not when the type is registered. The same
// function serves each fake; only class_data differs.
void
fake_backend_class_init (gpointer g_class, gpointer class_data)
{
	auto klass = static_cast<FakeBackendClass *> (g_class);
	klass->spec = static_cast<const FakeSpec *> (class_data);
	auto archive_class = OM_ARCHIVE_CLASS (g_class);
	// The methods are plain function pointers and can capture nothing, so they reach the spec
	// through the class of the instance they are given.
	archive_class->get_mime_types = +[] (OmArchive *archive) {
		return reinterpret_cast<FakeBackendClass *> (OM_ARCHIVE_GET_CLASS (archive))->spec->mime_types;
	};
	archive_class->get_capabilities = +[] (OmArchive *archive, const char *mime_type, gboolean check_command) {
		const FakeType *type = fake_find (archive, mime_type);
		if (type == nullptr)
			return OM_ARCHIVE_CAN_DO_NOTHING;
		// For ace the reader gives READ with check_command set and READ_WRITE_MANY without it.
		return (OmArchiveCap) (check_command ? type->current : type->potential);
	};
	archive_class->get_packages = +[] (OmArchive *archive, const char *mime_type) -> const char * {
		return (fake_find (archive, mime_type) != nullptr) ? "fake-package" : nullptr;
	};
}

// Type names are unique in a process and a static type can't be removed, so each spec may be
// registered only once.
GType
fake_backend_register (const FakeSpec *spec)
{
	// GLib copies this struct, so it can live on the stack; the spec it points to can't.
	const GTypeInfo info = {
		sizeof (FakeBackendClass), nullptr, nullptr, fake_backend_class_init, nullptr, spec,
		sizeof (OmArchive), 0, nullptr, nullptr
	};
	return g_type_register_static (OM_TYPE_ARCHIVE, spec->type_name, &info, (GTypeFlags) 0);
}

constexpr OmArchiveCaps READ = OM_ARCHIVE_CAN_READ;
constexpr OmArchiveCaps READ_WRITE_MANY = OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE | OM_ARCHIVE_CAN_STORE_MANY_FILES;
// Lacks the many-files bit, so on its own it qualifies a type for single_file_save_type but not
// for save_type.
constexpr OmArchiveCaps READ_WRITE = OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE;

/* Two backends that list arj and ace in opposite orders with different
 * capabilities; the first could write ace once its programs are installed. */
constexpr FakeType reader_types[] = {
	{ "application/x-arj", READ, READ },
	{ "application/x-ace", READ, READ_WRITE_MANY },
};
const char *reader_mime_types[] = { "application/x-arj", "application/x-ace", nullptr };
constexpr FakeSpec reader_spec = { "FakeReader", reader_types, reader_mime_types };

constexpr FakeType writer_types[] = {
	{ "application/x-ace", READ_WRITE_MANY, READ_WRITE_MANY },
	{ "application/x-arj", READ_WRITE, READ_WRITE },
};
const char *writer_mime_types[] = { "application/x-ace", "application/x-arj", nullptr };
constexpr FakeSpec writer_spec = { "FakeWriter", writer_types, writer_mime_types };

// Both stay 0 until ensure_registry has run, so expected values may use them only inside Registry
// tests.
GType reader_type;
GType writer_type;

/* The home folder of the whole test process, set before anything asks GLib for it. */
std::string fake_home;

/* Registers the fakes ahead of the real backends, then starts the registry,
 * once for the process, whatever test runs first. */
void
ensure_registry ()
{
	static bool done = false;
	if (done)
		return;
	done = true;

	// Static, so that the folder lasts as long as the environment variables that point to it.
	static om_test::TempDir home;
	fake_home = home.path ();
	g_setenv ("HOME", fake_home.c_str (), TRUE);
	g_setenv ("XDG_CONFIG_HOME", (fake_home + "/config").c_str (), TRUE);
	// The old options folder must exist before initialize_data runs, since that call moves it;
	// OptionsFolderOfOlderVersionsIsMoved checks the outcome.
	om_test::make_dirs (fake_home + "/.tenvo2/ombrix/options");
	om_test::write_file (fake_home + "/.tenvo2/ombrix/options/saved", "[Options]\n");

	reader_type = fake_backend_register (&reader_spec);
	writer_type = fake_backend_register (&writer_spec);
	// The order matters: the reader lands at index 0, and it wins over the writer whenever both
	// can do what is asked.
	register_archive (reader_type);
	register_archive (writer_type);
	initialize_data ();
}

// Copies a list that ends in -1, without the terminator. A list that starts with -1 gives an empty
// vector.
std::vector<int>
type_list (const int *list)
{
	std::vector<int> result;
	for (int i = 0; list[i] != -1; i++)
		result.push_back (list[i]);
	return result;
}

// Gives the place of a type within a list, not its row in mime_type_desc. An unknown type has row
// -1, which type_list never returns, so it counts as absent and also gives -1.
int
position_in (const int *list, const char *mime_type)
{
	const std::vector<int> rows = type_list (list);
	auto it = std::find (rows.begin (), rows.end (), get_mime_type_index (mime_type));
	return (it == rows.end ()) ? -1 : (int) (it - rows.begin ());
}

class Registry : public OmTest {
protected:
	void SetUp () override { ensure_registry (); }
};

} // namespace

TEST_F (Registry, InitializingTwiceRegistersTheBackendsOnce)
{
	// The fixture has already called initialize_data, so the call below is a repeated one.
	const guint n_registered = Registered_Archives->len;
	initialize_data ();
	EXPECT_EQ (Registered_Archives->len, n_registered);
}

TEST_F (Registry, ReadableTypesAreOpenableAndManyFileWritersSavable)
{
	for (guint i = 0; i < Registered_Archives->len; i++) {
		auto reg = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, i));
		for (guint j = 0; j < reg->caps->len; j++) {
			auto cap = static_cast<OmMimeTypeCap *> (g_ptr_array_index (reg->caps, j));
			const int row = get_mime_type_index (cap->mime_type);
			// Has to stop the test, because a negative row would index outside mime_type_desc.
			ASSERT_GE (row, 0) << cap->mime_type;
			// Tests for a subset, not equality: the row may hold further bits from other backends.
			// The reader's READ for ace passes against a row with READ_WRITE_MANY.
			EXPECT_EQ (mime_type_desc[row].capabilities & cap->current_capabilities, cap->current_capabilities)
				<< cap->mime_type << " lacks the capabilities of " << g_type_name (reg->type);
			if (cap->current_capabilities & OM_ARCHIVE_CAN_READ) {
				EXPECT_GE (position_in (open_type, cap->mime_type), 0) << cap->mime_type;
			}
		}
	}

	// The other direction: whatever is listed as savable must have both the write and the
	// many-files bit, and must also be offered for saving a single file.
	for (int row : type_list (save_type)) {
		const OmArchiveCaps caps = mime_type_desc[row].capabilities;
		EXPECT_TRUE ((caps & OM_ARCHIVE_CAN_WRITE) && (caps & OM_ARCHIVE_CAN_STORE_MANY_FILES))
			<< mime_type_desc[row].mime_type;
		EXPECT_GE (position_in (single_file_save_type, mime_type_desc[row].mime_type), 0);
	}
	// Compares the order as well as the contents.
	EXPECT_EQ (type_list (save_type), type_list (create_type));
}

TEST_F (Registry, TypeOfTwoBackendsGetsTheUnionAndKeepsTheFirstPlace)
{
	const int ace = get_mime_type_index ("application/x-ace");
	const int arj = get_mime_type_index ("application/x-arj");
	/* Real backends registered later may add their own bits. */
	EXPECT_EQ (mime_type_desc[ace].capabilities & READ_WRITE_MANY, READ_WRITE_MANY);
	// The reader adds only READ for arj, so the write bit shows that the writer's capabilities
	// were merged in.
	EXPECT_EQ (mime_type_desc[arj].capabilities & READ_WRITE, READ_WRITE);

	/* The reader came first and listed arj before ace. */
	EXPECT_LT (position_in (open_type, "application/x-arj"), position_in (open_type, "application/x-ace"));
	/* Only the writer writes, and it listed ace first. */
	EXPECT_GE (position_in (save_type, "application/x-ace"), 0);
	EXPECT_LT (position_in (single_file_save_type, "application/x-ace"),
		   position_in (single_file_save_type, "application/x-arj"));
	for (const int *list : { open_type, save_type, create_type, single_file_save_type }) {
		std::vector<int> rows = type_list (list);
		// adjacent_find sees only neighbouring duplicates, so rows such as 5, 2, 5 must first
		// become 2, 5, 5.
		std::sort (rows.begin (), rows.end ());
		EXPECT_EQ (std::adjacent_find (rows.begin (), rows.end ()), rows.end ()) << "a row is listed twice";
	}
}

TEST_F (Registry, BackendChoiceFollowsPreferenceAndCapabilities)
{
	// Pairs a request with the backend expected from each lookup, 0 meaning none. For ace with
	// read and write, the reader can currently only read, so the writer is chosen; by potential
	// capabilities the reader qualifies too and wins by coming first.
	struct Case {
		const char    *mime_type;
		OmArchiveCaps  requested;
		GType          current;
		GType          potential;
	} const cases[] = {
		{ "application/x-ace", READ, reader_type, reader_type },
		{ "application/x-ace", OM_ARCHIVE_CAN_READ_WRITE, writer_type, reader_type },
		{ "application/x-unlisted", READ, 0, 0 },
		{ nullptr, READ, 0, 0 },
	};

	for (const Case &c : cases) {
		SCOPED_TRACE (c.mime_type != nullptr ? c.mime_type : "(null)");
		EXPECT_EQ (get_archive_type_from_mime_type (c.mime_type, c.requested), c.current);
		EXPECT_EQ (get_preferred_archive_for_mime_type (c.mime_type, c.requested), c.potential);
	}

	// Relies on ensure_registry having registered the reader before anything else.
	auto reader = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, 0));
	EXPECT_EQ (om_registered_archive_get_capabilities (reader, "application/x-ace"), READ);
	EXPECT_EQ (om_registered_archive_get_potential_capabilities (reader, "application/x-ace"), READ_WRITE_MANY);
	// A type the backend doesn't list gives 0, and so does a null type.
	EXPECT_EQ (om_registered_archive_get_capabilities (reader, "application/zip"), 0);
	EXPECT_EQ (om_registered_archive_get_capabilities (reader, nullptr), 0);
}

TEST_F (Registry, RegisteringAndUnregisteringAClass)
{
	// Static because the class keeps pointing to these tables after the test has ended.
	static const FakeType types[] = { { "application/x-zoo", READ, READ } };
	static const char *mime_types[] = { "application/x-zoo", nullptr };
	static const FakeSpec spec = { "FakeZoo", types, mime_types };
	const GType type = fake_backend_register (&spec);

	// A living instance holds a reference to its class, which keeps the class initialised
	// throughout the test.
	g_autoptr (OmArchive) probe = OM_ARCHIVE (g_object_new (type, nullptr));
	const guint n_registered = Registered_Archives->len;
	register_archive (type);
	// Must stop the test on failure, as the next line reads the new last entry at index
	// n_registered.
	ASSERT_EQ (Registered_Archives->len, n_registered + 1);
	auto reg = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, n_registered));
	ASSERT_EQ (reg->packages->len, 1u);
	auto packages = static_cast<OmMimeTypePackages *> (g_ptr_array_index (reg->packages, 0));
	EXPECT_STREQ (packages->packages, "fake-package");
	auto cap = static_cast<OmMimeTypeCap *> (g_ptr_array_index (reg->caps, 0));
	// Compares addresses, not text: equal pointers are what proves interning.
	EXPECT_EQ (cap->mime_type, _g_str_get_static ("application/x-zoo")) << "MIME types are interned";

	/* A reference kept elsewhere outlives the registry's. */
	om_registered_command_ref (reg);
	// The registry's reference and the one taken above make two. Unregistering drops one, so reg
	// can still be read until the unref below.
	EXPECT_TRUE (unregister_archive (type));
	EXPECT_EQ (reg->ref, 1);
	EXPECT_EQ (reg->type, type);
	om_registered_archive_unref (reg);

	// The class is gone by now, so a second attempt reports FALSE and leaves the array as it was.
	EXPECT_FALSE (unregister_archive (type));
	EXPECT_EQ (Registered_Archives->len, n_registered);
}

TEST_F (Registry, UpdatingCapabilitiesSeesNewlyInstalledPrograms)
{
	static const FakeType types[] = { { "application/x-stuffit", 0, READ_WRITE_MANY } };
	static const char *mime_types[] = { "application/x-stuffit", nullptr };
	static const FakeSpec spec = { "FakeToggled", types, mime_types };
	// Static, so that running the test again in the same process doesn't register the name
	// "FakeToggled" twice.
	static GType type = 0;
	if (type == 0) {
		/* Current capabilities follow the toggle instead of the table. */
		type = fake_backend_register (&spec);
		// Taking the reference creates the class and runs fake_backend_class_init, so the override
		// must come after it. The reference is never given back, which keeps the override in
		// place.
		auto klass = OM_ARCHIVE_CLASS (g_type_class_ref (type));
		klass->get_capabilities = +[] (OmArchive *, const char *, gboolean check_command) {
			// Only a request that checks commands follows the toggle; potential capabilities are
			// READ_WRITE_MANY either way.
			return (OmArchiveCap) ((check_command && ! toggled_program_installed) ? 0 : READ_WRITE_MANY);
		};
	}

	/* The real StuffIt backend steps aside and comes back to its place. */
	struct SetAside {
		guint index = 0;
		// Null means no such backend was found; once set, it also ends the search loop, so the
		// shifted array isn't walked further.
		gpointer reg = nullptr;
		SetAside ()
		{
			for (guint i = 0; i < Registered_Archives->len && reg == nullptr; i++) {
				if (static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, i))->type == OM_TYPE_COMMAND_UNSTUFF) {
					index = i;
					// Stealing takes the entry out without running the array's free function, so
					// it stays valid for reinsertion.
					reg = g_ptr_array_steal_index (Registered_Archives, i);
				}
			}
		}
		// Runs on every way out of the test. The toggled backend was appended behind this index,
		// so the old position still fits.
		~SetAside ()
		{
			if (reg != nullptr)
				g_ptr_array_insert (Registered_Archives, (int) index, reg);
		}
	} set_aside;

	toggled_program_installed = false;
	register_archive (type);
	// With the program missing the current capabilities are 0, so no backend can read the type;
	// the lookup by potential capabilities still finds the fake.
	EXPECT_EQ (get_archive_type_from_mime_type ("application/x-stuffit", READ), (GType) 0);
	EXPECT_EQ (get_preferred_archive_for_mime_type ("application/x-stuffit", READ), type);

	const int stuffit = get_mime_type_index ("application/x-stuffit");
	const OmArchiveCaps listed_before = mime_type_desc[stuffit].capabilities;
	/* A stale answer of the program cache. */
	g_hash_table_insert (ProgramsCache, g_strdup ("ombrix-stale-program"), (gpointer) "0");
	// The toggle has to change before the update, which asks the backends for their capabilities
	// again.
	toggled_program_installed = true;
	update_registered_archives_capabilities ();

	EXPECT_EQ (g_hash_table_lookup (ProgramsCache, "ombrix-stale-program"), nullptr) << "the program cache is emptied";
	EXPECT_EQ (get_archive_type_from_mime_type ("application/x-stuffit", READ), type);
	EXPECT_EQ (mime_type_desc[stuffit].capabilities, listed_before) << "the description table is left alone";
	EXPECT_TRUE (unregister_archive (type));
}

TEST (Extensions, MimeTypeFromExtension)
{
	struct Case {
		const char *ext;
		const char *mime_type;
	} const cases[] = {
		{ ".tgz", "application/x-compressed-tar" },
		{ ".TGZ", "application/x-compressed-tar" },
		{ ".tar.bz2", "application/x-bzip-compressed-tar" },
		{ ".Z", "application/x-compress" },
		{ ".z", "application/x-compress" },  /* the later ".Z" row is met first */
		{ ".epub", "application/epub+zip" },
		{ ".001", nullptr },
		{ "", nullptr },
		{ nullptr, nullptr },
	};

	for (const Case &c : cases) {
		const char *mime_type = _g_mime_type_get_from_extension (c.ext);
		// EXPECT_STREQ treats two null pointers as equal, so the rows without a type need no
		// separate check.
		EXPECT_STREQ (mime_type, c.mime_type) << (c.ext != nullptr ? c.ext : "(null)");
		if (mime_type != nullptr) {
			EXPECT_EQ (mime_type, _g_str_get_static (c.mime_type)) << "not interned";
		}
	}
}

TEST (Extensions, ArchiveExtensionOfAFileName)
{
	// The expected extension keeps the case of the name, as in "Backup.TGZ", while the type lookup
	// ignores case.
	struct Case {
		const char *filename;
		const char *ext;
		const char *mime_type;
	} const cases[] = {
		{ "archive.tar.bz2", ".tar.bz2", "application/x-bzip-compressed-tar" },
		{ "Backup.TGZ", ".TGZ", "application/x-compressed-tar" },
		{ "backup.tgz", ".tgz", "application/x-compressed-tar" },
		/* A compressed tar is the tar, not the single compressed file. */
		{ "r.tar.rz", ".tar.rz", "application/x-rzip-compressed-tar" },
		{ "t.tar.7z", ".tar.7z", "application/x-7z-compressed-tar" },
		/* An unknown compound falls back to the last extension. */
		{ "old.tar.rar", ".rar", "application/x-rar" },
		{ "pack.tar.zip", ".zip", "application/zip" },
		{ "archive.zip.001", nullptr, nullptr },
		{ "notes.txt", nullptr, nullptr },
		{ "README", nullptr, nullptr },
	};

	for (const Case &c : cases) {
		SCOPED_TRACE (c.filename);
		const char *ext = get_archive_filename_extension (c.filename);
		EXPECT_STREQ (ext, c.ext);
		if (ext != nullptr) {
			// The result points into the caller's string: there is nothing to free, and it is
			// valid only as long as the name is.
			EXPECT_TRUE (ext >= c.filename && ext < c.filename + strlen (c.filename)) << "not a pointer into the name";
		}

		g_autofree char *path = g_build_filename ("/some folder", c.filename, nullptr);
		// Creating a GFile does no I/O, so the path needn't exist and the type must come from the
		// name alone.
		g_autoptr (GFile) file = g_file_new_for_path (path);
		EXPECT_STREQ (_g_mime_type_get_from_filename (file), c.mime_type);
	}
	EXPECT_EQ (get_archive_filename_extension (nullptr), nullptr);
	EXPECT_EQ (_g_mime_type_get_from_filename (nullptr), nullptr);
}

TEST (Extensions, TablesAreConsistent)
{
	int n_types = 0;
	while (mime_type_desc[n_types].mime_type != nullptr)
		n_types++;
	// Fixed counts and row numbers make any added, removed or moved row show up here, so they have
	// to be updated along with the table.
	EXPECT_EQ (n_types, 69);
	EXPECT_EQ (get_mime_type_index ("application/epub+zip"), 0);
	EXPECT_EQ (get_mime_type_index ("application/zip"), 52);
	EXPECT_EQ (get_mime_type_index ("application/gzip"), -1);
	EXPECT_EQ (get_mime_type_index (nullptr), -1);

	int n_extensions = 0;
	// Each extension must lead to a described type, or code that indexes mime_type_desc with the
	// result would use -1.
	for (; file_ext_type[n_extensions].ext != nullptr; n_extensions++) {
		EXPECT_GE (get_mime_type_index (file_ext_type[n_extensions].mime_type), 0)
			<< file_ext_type[n_extensions].ext << " names an unknown type";
	}
	EXPECT_EQ (n_extensions, 83);
}

TEST (Extensions, SortingTypesByExtension)
{
	// Holds row numbers ending in -1, and is sorted in place by the default extension of each row.
	int rows[] = {
		get_mime_type_index ("application/zip"),                 /* .zip */
		get_mime_type_index ("application/x-7z-compressed"),     /* .7z */
		get_mime_type_index ("application/x-deb"),               /* .deb */
		get_mime_type_index ("application/x-compressed-tar"),    /* .tar.gz */
		get_mime_type_index ("application/x-compress"),          /* .Z */
		get_mime_type_index ("application/vnd.debian.binary-package"), /* .deb */
		-1
	};
	sort_mime_types_by_extension (rows);

	std::vector<std::string> exts;
	for (int i = 0; rows[i] != -1; i++)
		exts.push_back (mime_type_desc[rows[i]].default_ext);
	// The order is by character code: '7' comes before 'Z', and 'Z' before any lowercase letter,
	// so ".Z" precedes ".deb" instead of standing next to ".zip".
	EXPECT_EQ (exts, (std::vector<std::string> { ".7z", ".Z", ".deb", ".deb", ".tar.gz", ".zip" }));
	// x-deb was at index 2 of the input and the other .deb type at index 5; after sorting they
	// take places 2 and 3 in that order.
	EXPECT_STREQ (mime_type_desc[rows[2]].mime_type, "application/x-deb") << "equal extensions keep their order";
	EXPECT_EQ (rows[6], -1);
}

TEST_F (Registry, OptionsFolderOfOlderVersionsIsMoved)
{
	/* initialize_data moved it. */
	EXPECT_TRUE (om_test::exists (fake_home + "/config/ombrix/options/saved"));
	EXPECT_FALSE (om_test::exists (fake_home + "/.tenvo2/ombrix/options"));

	/* An existing new folder is never replaced. */
	om_test::make_dirs (fake_home + "/.tenvo2/ombrix/options");
	// The new folder exists since the first move, so a second migration has to leave this file
	// where it is.
	om_test::write_file (fake_home + "/.tenvo2/ombrix/options/older", "");
	migrate_options_directory ();
	EXPECT_TRUE (om_test::exists (fake_home + "/.tenvo2/ombrix/options/older"));
	EXPECT_FALSE (om_test::exists (fake_home + "/config/ombrix/options/older"));
}

TEST_F (Registry, ReleasingRemovesTheTemporaryFoldersOfOpenedFiles)
{
	om_test::make_dirs (tmp / "work/sub");
	om_test::write_file (tmp / "work/sub/opened.txt", "x");

	// Zeroed memory leaves the fields not set below as null or 0.
	auto cdata = g_new0 (CommandData, 1);
	cdata->command = g_strdup ("viewer");
	cdata->temp_dir = tmp.file ("work");
	cdata->file_list = g_list_prepend (nullptr, tmp.file ("work/sub/opened.txt"));
	// Prepending keeps commands that are already in the list.
	CommandList = g_list_prepend (CommandList, cdata);

	// ensure_registry does its work only once, so whatever this call releases isn't set up again
	// for a later test in the process.
	release_data ();
	EXPECT_EQ (CommandList, nullptr);
	// The file lay one level down, so this needs the folder to be removed with all its contents.
	EXPECT_FALSE (om_test::exists (tmp / "work"));
}
