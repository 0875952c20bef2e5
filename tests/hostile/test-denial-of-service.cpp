/* Archives made to exhaust time, memory or disk, through every backend that
 * reads them: a size claimed by a header and not there, a path 10 000
 * folders deep, a million entries and a small archive that expands to
 * gigabytes.  Each operation ends, on its own or when it is stopped, and
 * leaves nothing outside the destination; none may depend on how fast the
 * machine is, so operations are stopped on what they have done so far. */
#include <functional>
#include <sys/stat.h>
#include "backend-test-support.h"
#include "hostile-archives.h"
#include "om-command.h"

using namespace om_hostile;

namespace {

constexpr guint64 kMegabyte = 1 << 20;

/* python3 SCRIPT KIND ARCHIVE MEGABYTES: gigabytes of zeros in a few
 * megabytes, without compressing them: the same compressed megabyte is
 * repeated, as gzip members (tar.gz) or as deflate blocks that start afresh
 * (zip, whose CRC is left wrong: the extraction is stopped long before). */
constexpr char kBombWriter[] = R"(
import gzip, sys, tarfile, zipfile, zlib
kind, archive, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
zeros = bytes(1 << 20)
if kind == 'tar.gz':
    info = tarfile.TarInfo('zeros.bin')
    info.size = megabytes << 20
    with open(archive, 'wb') as out:
        out.write(gzip.compress(info.tobuf(tarfile.GNU_FORMAT)))
        member = gzip.compress(zeros)
        for _ in range(megabytes):
            out.write(member)
        out.write(gzip.compress(bytes(1024)))
else:
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = deflate.compress(zeros) + deflate.flush(zlib.Z_FULL_FLUSH)
    class Repeat:
        def compress(self, data):
            return block * (len(data) >> 20)
        def flush(self):
            return b'\x03\x00'
    zipfile._get_compressor = lambda *args: Repeat()
    zipfile.crc32 = lambda data, crc=0: 0
    with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as zf:
        with zf.open('zeros.bin', 'w', force_zip64=True) as f:
            for _ in range(megabytes):
                f.write(zeros)
)";

/* A tar header of the GNU format, ready but for its checksum. */
std::string
tar_header (const std::string &name,
	    char               type,
	    guint64            size)
{
	std::string header (512, '\0');
	header.replace (0, name.size (), name);
	header.replace (100, 7, type == '5' ? "0000755" : "0000644");
	header.replace (108, 7, "0000000");
	header.replace (116, 7, "0000000");
	g_autofree char *size_field = g_strdup_printf ("%011" G_GINT64_MODIFIER "o", size);
	header.replace (124, 11, size_field);
	header.replace (136, 11, "14000000000");
	header[156] = type;
	header.replace (257, 8, std::string ("ustar  \0", 8));
	header.replace (148, 8, "        ");
	unsigned sum = 0;
	for (unsigned char c : header)
		sum += c;
	g_autofree char *checksum = g_strdup_printf ("%06o", sum);
	header.replace (148, 7, std::string (checksum) + '\0');
	return header;
}

/* A tar.gz of n empty files, written through the compressor as it is made. */
void
write_many_entries (const std::string &path,
		    int                n)
{
	g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
	g_autoptr (GFileOutputStream) out = g_file_replace (file, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, nullptr);
	ASSERT_NE (out, nullptr);
	g_autoptr (GZlibCompressor) compressor = g_zlib_compressor_new (G_ZLIB_COMPRESSOR_FORMAT_GZIP, 6);
	g_autoptr (GOutputStream) gz = g_converter_output_stream_new (G_OUTPUT_STREAM (out), G_CONVERTER (compressor));
	std::string block;
	for (int i = 0; i < n; i++) {
		g_autofree char *name = g_strdup_printf ("many/%07d", i);
		block += tar_header (name, '0', 0);
		if (block.size () >= 512 * 1024 || i == n - 1) {
			if (i == n - 1)
				block.append (1024, '\0');
			ASSERT_TRUE (g_output_stream_write_all (gz, block.data (), block.size (), nullptr, nullptr, nullptr));
			block.clear ();
		}
	}
	ASSERT_TRUE (g_output_stream_close (gz, nullptr, nullptr));
}

/* The largest regular file below folder, in bytes. */
guint64
largest_file (const std::string &folder)
{
	guint64 largest = 0;
	std::function<void (const std::string &)> walk = [&] (const std::string &path) {
		g_autoptr (GDir) dir = g_dir_open (path.c_str (), 0, nullptr);
		for (const char *name; (dir != nullptr) && (name = g_dir_read_name (dir)) != nullptr;) {
			const std::string child = path + "/" + name;
			struct stat info;
			if (lstat (child.c_str (), &info) != 0)
				continue;
			if (S_ISDIR (info.st_mode))
				walk (child);
			else if (S_ISREG (info.st_mode))
				largest = MAX (largest, (guint64) info.st_size);
		}
	};
	walk (folder);
	return largest;
}

class DenialOfServiceTest : public BackendTest {
protected:
	static void
	SetUpTestSuite ()
	{
		initialize_data ();
	}

	void
	SetUp () override
	{
		SKIP_UNLESS_PROGRAM ("python3");
		om_test::write_file (tmp / "outside/victim.txt", "victim");
	}

	std::string
	fresh_destination ()
	{
		const std::string destination = tmp / "destination";
		om_test::run_ok ({ "rm", "-rf", destination });
		om_test::make_dirs (destination);
		return destination;
	}

	/* Runs one operation and cancels it when stop_now () first holds
	 * (checked on every "progress" signal and every 20 ms); the error it
	 * ended with. */
	static GError *
	run_until (OmArchive                                 *archive,
		   const std::function<void (GCancellable *, GAsyncReadyCallback, gpointer)> &start,
		   const std::function<bool ()>               &stop_now)
	{
		g_autoptr (GCancellable) cancellable = g_cancellable_new ();
		struct Watch {
			GCancellable                *cancellable;
			const std::function<bool ()> *stop_now;
		} watch = { cancellable, &stop_now };
		auto check = +[] (gpointer data) -> gboolean {
			auto w = static_cast<Watch *> (data);
			if (!g_cancellable_is_cancelled (w->cancellable) && (*w->stop_now) ())
				g_cancellable_cancel (w->cancellable);
			return G_SOURCE_CONTINUE;
		};
		const gulong handler = g_signal_connect_swapped (archive, "progress", G_CALLBACK (check), &watch);
		const guint timer = g_timeout_add (20, check, &watch);
		om_test::AsyncWaiter waiter;
		start (cancellable, om_test::AsyncWaiter::callback, &waiter);
		GError *error = finish (archive, waiter);
		g_source_remove (timer);
		g_signal_handler_disconnect (archive, handler);
		return error;
	}
};

/* Every reading backend of the type, with the archive object made for it. */
void
for_each_backend (const std::string                                  &path,
		  const char                                         *mime_type,
		  const std::function<void (OmArchive *, GType)>     &body)
{
	for (GType type : reading_backends (mime_type)) {
		SCOPED_TRACE (g_type_name (type));
		g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
		g_autoptr (OmArchive) archive = OM_ARCHIVE (g_object_new (type, "file", file, "mime-type", mime_type, nullptr));
		body (archive, type);
	}
}

/* A header that claims 8 GB before a few bytes: the operations end with an
 * error, and nothing is sized from the claim (the sanitizer build fails on
 * an allocation that large). */
TEST_F (DenialOfServiceTest, ASizeClaimedByAHeaderIsNotBelieved)
{
	const guint64 claimed = (8ull << 30) - 512;
	std::string tar = tar_header ("huge.bin", '0', claimed) + std::string (512, 'x');
	const std::string path = tmp / "claims.tar";
	om_test::write_file (path, tar);

	for_each_backend (path, "application/x-tar", [&] (OmArchive *archive, GType) {
		const std::string destination = fresh_destination ();
		g_autoptr (GError) list_error = list (archive);
		if (list_error != nullptr) {
			EXPECT_TRUE (failure_explained (archive, list_error)) << "a failure says why";
			return;
		}
		g_autoptr (GError) error = extract (archive, {}, destination);
		EXPECT_NE (error, nullptr) << "the data is not there: the extraction cannot succeed";
		if (error != nullptr) {
			EXPECT_TRUE (failure_explained (archive, error)) << "a failure says why";
		}
		EXPECT_LT (largest_file (destination), kMegabyte) << "nothing was padded up to the claim";
	});
}

/* A file below 10 000 folders: longer than any path the system takes. */
TEST_F (DenialOfServiceTest, APathTenThousandFoldersDeepEnds)
{
	std::string deep;
	for (int i = 0; i < 10000; i++)
		deep += "d/";
	const std::string path = tmp / "deep.tar";
	om_test::run_ok ({ "python3", "-c",
			   "import io, sys, tarfile\n"
			   "with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as tf:\n"
			   "    info = tarfile.TarInfo(sys.argv[2] + 'bottom.txt'); info.size = 4\n"
			   "    tf.addfile(info, io.BytesIO(b'deep'))\n"
			   "    info = tarfile.TarInfo('top.txt'); info.size = 3\n"
			   "    tf.addfile(info, io.BytesIO(b'top'))\n",
			   path, deep });
	const Strings outside_before = describe_tree (tmp / "outside");

	for_each_backend (path, "application/x-tar", [&] (OmArchive *archive, GType) {
		const std::string destination = fresh_destination ();
		g_autoptr (GError) list_error = list (archive);
		if (list_error != nullptr) {
			EXPECT_TRUE (failure_explained (archive, list_error)) << "a failure says why";
			return;
		}
		EXPECT_EQ (archive->files->len, 2u) << "both entries listed";
		g_autoptr (GError) error = extract (archive, {}, destination);
		if (error != nullptr) {
			EXPECT_TRUE (failure_explained (archive, error)) << "a failure says why";
		}
		EXPECT_EQ (describe_tree (tmp / "outside"), outside_before);
	});
}

/* Listing a million entries is stopped once it has begun to deliver. */
TEST_F (DenialOfServiceTest, ListingAMillionEntriesCanBeStopped)
{
	const std::string path = tmp / "many.tar.gz";
	write_many_entries (path, 1000000);

	for_each_backend (path, "application/x-compressed-tar", [&] (OmArchive *archive, GType) {
		bool progressed = false;
		g_signal_connect_swapped (archive, "progress", G_CALLBACK (+[] (bool *flag) { *flag = true; }), &progressed);
		g_autoptr (GError) error = run_until (archive,
			[&] (GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
				om_archive_list (archive, nullptr, cancellable, callback, data);
			},
			/* Entries of a command backend arrive in this thread. */
			[&] { return progressed || (OM_IS_COMMAND (archive) && archive->files->len > 0); });
		ASSERT_NE (error, nullptr) << "a million entries were listed before the stop took effect";
		EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_STOPPED)) << error->message;
	});
}

struct Bomb {
	const char *kind;       /* for the writer */
	const char *extension;
	const char *mime_type;
};

/* 4000 MB of zeros in about 4 MB: stopped once a megabyte is on disk. */
TEST_F (DenialOfServiceTest, ExtractingABombCanBeStopped)
{
	const Bomb bombs[] = {
		{ "tar.gz", ".tar.gz", "application/x-compressed-tar" },
		{ "zip", ".zip", "application/zip" },
	};
	constexpr guint64 kExpanded = 4000 * kMegabyte;
	for (const auto &bomb : bombs) {
		SCOPED_TRACE (bomb.extension);
		const std::string path = tmp / (std::string ("bomb") + bomb.extension);
		om_test::run_ok ({ "python3", "-c", kBombWriter, bomb.kind, path, std::to_string (kExpanded / kMegabyte) });
		ASSERT_LT (om_test::read_file (path).size (), 16 * kMegabyte) << "the bomb is small";

		for_each_backend (path, bomb.mime_type, [&] (OmArchive *archive, GType) {
			g_autoptr (GError) list_error = list (archive);
			ASSERT_EQ (list_error, nullptr) << list_error->message;
			const std::string destination = fresh_destination ();
			g_autoptr (GFile) folder = g_file_new_for_path (destination.c_str ());

			g_autoptr (GError) error = run_until (archive,
				[&] (GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
					om_archive_extract (archive, nullptr, folder, nullptr, FALSE, TRUE, FALSE, nullptr,
							    cancellable, callback, data);
				},
				[&] { return largest_file (destination) >= kMegabyte; });

			ASSERT_NE (error, nullptr) << "the bomb was extracted to its end";
			EXPECT_TRUE (g_error_matches (error, OM_ERROR, OM_ERROR_STOPPED)) << error->message;
			EXPECT_LT (largest_file (destination), kExpanded);
			for (const auto &item : om_test::list_tree (destination))
				EXPECT_FALSE (g_str_has_prefix (item.c_str (), ".om-")) << "work folder left: " << item;
			om_test::run_ok ({ "rm", "-rf", destination });
		});
	}
}

} // namespace
