/* The clipboard and drag text of another client, read back and written
 * again. */
#include "fuzz-support.h"
#include "om-clipboard-data.h"

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data,
			size_t              size)
{
	fuzz_support_init ();
	g_autoptr (OmClipboardData) clipboard = om_clipboard_data_new_from_text (reinterpret_cast<const char *> (data), size);
	if (clipboard != nullptr) {
		gsize length = 0;
		g_free (om_clipboard_data_to_text (clipboard, &length));
	}
	return 0;
}
