/* Build helper: copies a template, filling in the archive types that the
 * registry's backends can read, so that the desktop entry, the metainfo and
 * the file-manager entries offer extraction for exactly those types.
 *
 *   fill-registry-types TEMPLATE OUTPUT [NAME=VALUE...]
 *
 * "@READABLE_MIME_TYPES@" becomes the MIME types as a key-file list
 * ("a;b;"), "@READABLE_EXTENSIONS@" their file-name extensions without the
 * dot, separated by blanks; a line holding "@READABLE_MIME_TYPE@" is repeated
 * once for each type.  Each NAME=VALUE replaces "@NAME@" with VALUE. */

#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "om-init.h"

namespace {

using Strings = std::vector<std::string>;

/* Every type that some registered backend can read once its programs are
 * installed, in the order of the registry's type table. */
Strings
readable_mime_types ()
{
	Strings types;
	for (int i = 0; mime_type_desc[i].mime_type != nullptr; i++) {
		const char *mime_type = mime_type_desc[i].mime_type;
		for (guint j = 0; j < Registered_Archives->len; j++) {
			auto reg_com = static_cast<OmRegisteredArchive *> (g_ptr_array_index (Registered_Archives, j));
			if (om_registered_archive_get_potential_capabilities (reg_com, mime_type) & OM_ARCHIVE_CAN_READ) {
				types.emplace_back (mime_type);
				break;
			}
		}
	}
	return types;
}

Strings
extensions_of (const Strings &types)
{
	Strings extensions;
	for (int i = 0; file_ext_type[i].ext != nullptr; i++)
		for (const auto &type : types)
			if (type == file_ext_type[i].mime_type) {
				extensions.emplace_back (file_ext_type[i].ext + 1);
				break;
			}
	return extensions;
}

std::string
join (const Strings &items, std::string_view separator, bool terminate)
{
	std::string text;
	for (size_t i = 0; i < items.size (); i++) {
		if (i > 0)
			text += separator;
		text += items[i];
	}
	if (terminate)
		text += separator;
	return text;
}

void
replace_all (std::string &text, std::string_view placeholder, const std::string &value)
{
	for (size_t at = text.find (placeholder); at != std::string::npos; at = text.find (placeholder, at + value.size ()))
		text.replace (at, placeholder.size (), value);
}

using Substitutions = std::vector<std::pair<std::string, std::string>>;

std::string
fill (std::string_view template_text, const Strings &types, const Substitutions &substitutions)
{
	constexpr std::string_view one_type = "@READABLE_MIME_TYPE@";
	const std::string all_types = join (types, ";", true);
	const std::string extensions = join (extensions_of (types), " ", false);

	std::string output;
	while (! template_text.empty ()) {
		const size_t end = template_text.find ('\n');
		const std::string_view line = template_text.substr (0, (end == std::string_view::npos) ? end : end + 1);
		template_text.remove_prefix (line.size ());

		if (line.find (one_type) != std::string_view::npos) {
			for (const auto &type : types) {
				std::string copy (line);
				replace_all (copy, one_type, type);
				output += copy;
			}
			continue;
		}
		std::string copy (line);
		replace_all (copy, "@READABLE_MIME_TYPES@", all_types);
		replace_all (copy, "@READABLE_EXTENSIONS@", extensions);
		for (const auto &[placeholder, value] : substitutions)
			replace_all (copy, placeholder, value);
		output += copy;
	}
	return output;
}

} // namespace

int
main (int argc, char **argv)
{
	if (argc < 3) {
		g_printerr ("Usage: %s TEMPLATE OUTPUT [NAME=VALUE...]\n", argv[0]);
		return 2;
	}
	Substitutions substitutions;
	for (int i = 3; i < argc; i++) {
		const std::string_view pair = argv[i];
		const size_t equal = pair.find ('=');
		if (equal == std::string_view::npos) {
			g_printerr ("Not NAME=VALUE: %s\n", argv[i]);
			return 2;
		}
		substitutions.emplace_back ("@" + std::string (pair.substr (0, equal)) + "@", std::string (pair.substr (equal + 1)));
	}

	g_autofree char *contents = nullptr;
	gsize length = 0;
	g_autoptr (GError) error = nullptr;
	if (! g_file_get_contents (argv[1], &contents, &length, &error)) {
		g_printerr ("%s\n", error->message);
		return 1;
	}

	initialize_data ();
	const std::string output = fill (std::string_view (contents, length), readable_mime_types (), substitutions);
	release_data ();

	if (! g_file_set_contents (argv[2], output.data (), (gssize) output.size (), &error)) {
		g_printerr ("%s\n", error->message);
		return 1;
	}
	return 0;
}
