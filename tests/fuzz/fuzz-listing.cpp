/* A backend's listing parser on arbitrary output: the backend object is made
 * for an archive file as loading makes it, its list slot queues the listing
 * and sets the line callbacks, and the input is played as the output of that
 * command.  Built once per backend: FUZZ_BACKEND_TYPE is the class's type
 * function, FUZZ_MIME_TYPE and FUZZ_ARCHIVE_NAME the archive it is made for. */
#include <cstdint>
#include <cstdlib>
#include "fuzz-support.h"
#include "om-command.h"

extern "C" GType FUZZ_BACKEND_TYPE (void);

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data,
			size_t              size)
{
	static GFile *file = [] {
		fuzz_support_init ();
		g_autofree char *path = g_build_filename (g_get_tmp_dir (), FUZZ_ARCHIVE_NAME, nullptr);
		return g_file_new_for_path (path);
	} ();

	g_autoptr (OmArchive) archive = OM_ARCHIVE (g_object_new (FUZZ_BACKEND_TYPE (), "file", file,
								   "mime-type", FUZZ_MIME_TYPE, nullptr));
	OmCommand *command = OM_COMMAND (archive);
	if (!OM_COMMAND_GET_CLASS (command)->list (command))
		abort ();  /* every backend fuzzed lists through a program */
	if (command->process->out.line_func == nullptr)
		abort ();

	const auto text = reinterpret_cast<const char *> (data);
	om_process_play_output (command->process, text, size, nullptr, 0);
	/* What the end of a listing does with the entries. */
	fuzz_finish_listing (archive);
	return 0;
}
