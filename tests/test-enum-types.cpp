/*
 * Checks four enum types registered with the GObject type system against a table of expected type
 * names, value names and nicks. Each row carries the get_type function, and a single loop resolves
 * the type, takes a reference on its class and compares the values in order.
 */
#include <gtest/gtest.h>

#include "om-enum-types.h"

namespace {

struct EnumCase {
	GType (*get_type) ();
	const char *type_name;
	std::vector<std::pair<const char *, const char *>> values; /* name, nick in value order */
};

} // namespace

TEST (EnumTypes, RegisteredNamesAndNicks)
{
	const EnumCase cases[] = {
		{ om_clipboard_op_get_type, "OmClipboardOp",
		  { { "OM_CLIPBOARD_OP_CUT", "cut" }, { "OM_CLIPBOARD_OP_COPY", "copy" } } },
		{ om_window_list_mode_get_type, "OmWindowListMode",
		  { { "OM_WINDOW_LIST_MODE_FLAT", "flat" }, { "OM_WINDOW_LIST_MODE_AS_DIR", "as-dir" } } },
		{ om_compression_get_type, "OmCompression",
		  { { "OM_COMPRESSION_VERY_FAST", "very-fast" }, { "OM_COMPRESSION_FAST", "fast" },
		    { "OM_COMPRESSION_NORMAL", "normal" }, { "OM_COMPRESSION_MAXIMUM", "maximum" } } },
		{ om_overwrite_get_type, "OmOverwrite",
		  { { "OM_OVERWRITE_YES", "yes" }, { "OM_OVERWRITE_NO", "no" }, { "OM_OVERWRITE_ASK", "ask" } } },
	};

	for (const auto &c : cases) {
		const GType type = c.get_type ();
		EXPECT_EQ (type, c.get_type ()) << c.type_name;
		EXPECT_STREQ (g_type_name (type), c.type_name);
		g_autoptr (GEnumClass) klass = static_cast<GEnumClass *> (g_type_class_ref (type));
		// Asserted, not just expected, because the loop below indexes c.values up to n_values.
		ASSERT_EQ (klass->n_values, c.values.size ()) << c.type_name;
		for (guint i = 0; i < klass->n_values; i++) {
			// Looks up by number, not position, so the enum must count from 0 without gaps: in
			// OmOverwrite, 2 must find "ask".
			GEnumValue *value = g_enum_get_value (klass, (int) i);
			ASSERT_NE (value, nullptr) << c.type_name << " " << i;
			EXPECT_STREQ (value->value_name, c.values[i].first);
			EXPECT_STREQ (value->value_nick, c.values[i].second);
		}
	}
}
