/*
 * Checks the text form of the clipboard data in both directions: one test writes a cut selection
 * and reads it back, the other feeds hand-written texts to the parser. The lines are, in order,
 * archive URI, password, operation, base folder and files.
 */
#include "test-support.h"

#include "om-clipboard-data.h"

namespace {

TEST (ClipboardData, TextRoundTripKeepsThePasswordOut)
{
	g_autoptr (OmClipboardData) data = om_clipboard_data_new ();
	data->file = g_file_new_for_path ("/tmp/a b.tar");
	om_clipboard_data_set_password (data, "secret");
	data->op = OM_CLIPBOARD_OP_CUT;
	data->base_dir = g_strdup ("/docs/");
	data->files = g_list_append (data->files, g_strdup ("/docs/x.txt"));
	data->files = g_list_append (data->files, g_strdup ("/docs/sub/"));

	gsize length = 0;
	g_autofree char *text = om_clipboard_data_to_text (data, &length);
	// The second line, where the parser looks for a password, is empty although "secret" was set
	// above.
	EXPECT_STREQ (text, "file:///tmp/a%20b.tar\r\n\r\ncut\r\n/docs/\r\n/docs/x.txt\r\n/docs/sub/\r\n");
	EXPECT_EQ (length, strlen (text));

	g_autoptr (OmClipboardData) back = om_clipboard_data_new_from_text (text, length);
	ASSERT_NE (back, nullptr);
	g_autofree char *path = g_file_get_path (back->file);
	EXPECT_STREQ (path, "/tmp/a b.tar");
	EXPECT_EQ (back->password, nullptr);
	EXPECT_EQ (back->op, OM_CLIPBOARD_OP_CUT);
	EXPECT_STREQ (back->base_dir, "/docs/");
	ASSERT_EQ (g_list_length (back->files), 2u);
	EXPECT_STREQ (static_cast<char *> (back->files->data), "/docs/x.txt");
	EXPECT_STREQ (static_cast<char *> (back->files->next->data), "/docs/sub/");
}

TEST (ClipboardData, ParsingRules)
{
	// The blank line between "/x" and "/y" is not counted, leaving 2 files. "COPY" in capitals
	// reads as a cut. A text is refused when the base folder is missing or when its lines end in a
	// bare newline.
	struct {
		const char   *text;
		bool          parsed;
		const char   *password;
		OmClipboardOp op;
		guint         n_files;
	} cases[] = {
		{ "file:///a.zip\r\npw\r\ncopy\r\n/\r\n/x\r\n\r\n/y", true, "pw", OM_CLIPBOARD_OP_COPY, 2 },
		{ "file:///a.zip\r\n\r\nCOPY\r\n/", true, nullptr, OM_CLIPBOARD_OP_CUT, 0 },
		{ "file:///a.zip\r\n\r\ncopy\r\n", false, nullptr, OM_CLIPBOARD_OP_COPY, 0 },
		{ "file:///a.zip\nx\ncopy\n/\n/x\n", false, nullptr, OM_CLIPBOARD_OP_COPY, 0 },
		{ "", false, nullptr, OM_CLIPBOARD_OP_COPY, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.text);
		g_autoptr (OmClipboardData) data = om_clipboard_data_new_from_text (c.text, strlen (c.text));
		ASSERT_EQ (data != nullptr, c.parsed);
		if (data == nullptr)
			continue;
		EXPECT_STREQ (data->password, c.password);
		EXPECT_EQ (data->op, c.op);
		EXPECT_EQ (g_list_length (data->files), c.n_files);
	}
}

}  // namespace
