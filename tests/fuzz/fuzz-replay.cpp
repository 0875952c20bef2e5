/* Without the fuzzing option each target is this program: it runs the
 * target once on every file of the folders or files it is given (the
 * committed seed corpus), so that the normal suite exercises it. */
#include <cstdint>
#include <cstdio>
#include <glib.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, size_t size);

static void
collect (const std::string &path, std::vector<std::string> &files)
{
	if (!g_file_test (path.c_str (), G_FILE_TEST_IS_DIR)) {
		files.push_back (path);
		return;
	}
	g_autoptr (GDir) dir = g_dir_open (path.c_str (), 0, nullptr);
	for (const char *name; (dir != nullptr) && (name = g_dir_read_name (dir)) != nullptr;)
		collect (path + "/" + name, files);
}

int
main (int    argc,
      char **argv)
{
	std::vector<std::string> files;
	for (int i = 1; i < argc; i++)
		collect (argv[i], files);
	if (files.empty ()) {
		fprintf (stderr, "%s: no input\n", argv[0]);
		return 1;
	}
	for (const auto &file : files) {
		g_autofree char *contents = nullptr;
		gsize length = 0;
		if (!g_file_get_contents (file.c_str (), &contents, &length, nullptr)) {
			fprintf (stderr, "%s: cannot read %s\n", argv[0], file.c_str ());
			return 1;
		}
		LLVMFuzzerTestOneInput (reinterpret_cast<const std::uint8_t *> (contents), length);
	}
	printf ("%zu inputs\n", files.size ());
	return 0;
}
