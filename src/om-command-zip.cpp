#include "om-command-zip.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <glib/gi18n.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "om-command-description.h"

struct _OmCommandZipPrivate {
	gboolean is_empty;  /* the listing reported an empty zip file */
};
typedef struct _OmCommandZipPrivate OmCommandZipPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (OmCommandZip, om_command_zip, OM_TYPE_COMMAND)

namespace {

constexpr const char *zip_mime_type[] = {
	"application/epub+zip",
	"application/x-cbz",
	"application/x-chrome-extension",
	"application/x-ear",
	"application/x-ms-dos-executable",
	"application/x-war",
	"application/zip",
	nullptr
};

/* Self-extracting archives are read, never written. */
constexpr const char *zip_writable_mime_type[] = {
	"application/epub+zip",
	"application/x-cbz",
	"application/x-chrome-extension",
	"application/x-ear",
	"application/x-war",
	"application/zip",
	nullptr
};

/* The listing of "unzip -ZTs". */
constexpr std::string_view kEmptyZipfile = "Empty zipfile.";
constexpr std::string_view kEntryTypes = "?d-l";
constexpr int kListingFields = 7;
constexpr int kSizeField = 3;
constexpr int kAttributesField = 4;
constexpr int kTimeField = 6;
constexpr std::string_view kEncryptedMarks = "BT";

OmCommandZipPrivate *
get_private (OmCommandZip *self)
{
	return static_cast<OmCommandZipPrivate *> (om_command_zip_get_instance_private (self));
}

/* "YYYYMMDD.HHMMSS", local time. */
time_t
mktime_from_string (std::string_view datetime)
{
	auto number = [datetime] (gsize pos, gsize length) {
		if (pos >= datetime.size ())
			return 0;
		const std::string part (datetime.substr (pos, length));
		return atoi (part.c_str ());
	};
	return _g_mktime_local (number (0, 4), number (4, 2), number (6, 2), number (9, 2), number (11, 2), number (13, 2), -1);
}

/* After n blank-separated fields and the one blank that follows them:
 * the name, with blanks of its own at either end.  NULL when the line is
 * shorter. */
const char *
name_after_fields (const char *line,
		   int         n)
{
	const char *scan = line;
	for (int field = 0; field < n; field++) {
		while (*scan == ' ')
			scan++;
		if (*scan == '\0')
			return nullptr;
		while (*scan != ' ' && *scan != '\0')
			scan++;
	}
	return (*scan == ' ') ? scan + 1 : nullptr;
}

void
list__begin (gpointer data)
{
	get_private (OM_COMMAND_ZIP (data))->is_empty = FALSE;
}

void
list__process_line (char     *line,
		    gpointer  data)
{
	auto self = OM_COMMAND_ZIP (data);
	OmCommandZipPrivate *priv = get_private (self);

	if ((line == nullptr) || (*line == '\0') || priv->is_empty)
		return;
	if (line == kEmptyZipfile) {
		priv->is_empty = TRUE;
		return;
	}
	/* Links are listed as entries too, without their target. */
	if (kEntryTypes.find (line[0]) == std::string_view::npos)
		return;

	g_auto (GStrv) fields = _g_str_split_line (line, kListingFields);
	const char *name = name_after_fields (line, kListingFields);
	if ((fields[kTimeField] == nullptr) || (name == nullptr) || (*name == '\0'))
		return;

	FileData *fdata = file_data_new ();
	fdata->size = g_ascii_strtoull (fields[kSizeField], nullptr, 10);
	fdata->encrypted = kEncryptedMarks.find (fields[kAttributesField][0]) != std::string_view::npos;
	fdata->modified = mktime_from_string (fields[kTimeField]);

	/* Archives made elsewhere may mark folders by the name alone. */
	file_data_set_path (fdata, name, (line[0] == 'd') || g_str_has_suffix (name, "/"));

	if (*fdata->name == '\0') {
		file_data_free (fdata);
		return;
	}
	om_archive_add_file (OM_ARCHIVE (self), fdata);
}

void
process_line__common (char     *line,
		      gpointer  data)
{
	auto archive = OM_ARCHIVE (data);
	om_command_report_processed (archive, nullptr, line);
}

/* zip takes a password only as "-P <password>" and unzip only so or from
 * the terminal: either way other users could read it.  Encrypted archives
 * go through the library engine or 7-Zip; here an operation with a
 * password is refused before anything runs.
 *
 * Names: zip adds them literally with "-nw", but zip -d and unzip read
 * them as patterns whatever it says, so there they are escaped.  zip
 * stores a control character of a name, but unzip lists it as "^J" and
 * extracts the name without it: such a name cannot make the trip.
 *
 * Adding appends to the archive ("-g") instead of copying every entry into
 * a new file: the base works on a private copy, which a failure leaves
 * half-written at worst.  zip itself falls back to a new file when an entry
 * is replaced.
 *
 * unzip exits with 82 for a wrong password and with 5 for a missing one it
 * could not ask for; 1 only warns (a self-extracting archive, a stripped
 * "../"). */
constexpr OmCommandDescription kDescription = {
	.programs = { "zip" },
	.readers = { "unzip" },
	.packages = "zip,unzip",
	.mime_types = zip_mime_type,
	.writable_mime_types = zip_writable_mime_type,
	.features = {
		.add_can_update = true,
		.add_can_replace = true,
		.add_can_store_links = true,
		.extract_can_avoid_overwrite = true,
		.extract_can_skip_older = true,
		.extract_can_junk_paths = true,
		.password = true,
	},
	.list = { "-ZTs", "--", "{archive}" },
	.list_out_line = list__process_line,
	.list_begin = list__begin,
	.add_out_line = process_line__common,
	.remove_out_line = process_line__common,
	.extract_out_line = process_line__common,
	.add = { "-nw", "-g", "{follow-links}", "{level}", "{archive}", "--", "{names}" },
	.update = { "-nw", "-g", "{follow-links}", "-u", "{level}", "{archive}", "--", "{names}" },
	.remove = { "-d", "{archive}", "--", "{names}" },
	.extract = { "{overwrite}", "{skip-older}", "{junk-paths}", "--", "{archive}", "{names}" },
	.test = { "-t", "--", "{archive}" },
	.password_refusal = N_("The zip programs can take a password only where other users of this computer can read it; "
			       "this archive cannot be opened with a password through them."),
	.overwrite = "-o",
	.no_overwrite = "-n",
	.skip_older = "-u",
	.no_follow_links = "-y",
	.junk_paths = "-j",
	.levels = { "-1", "-3", "-6", "-9" },
	.end_of_options = "--",
	.standard_input_name = "-",
	.special_chars = "[]*?!^-\\",
	.special_escape = '\\',
	.special_operations = OM_COMMAND_REMOVE | OM_COMMAND_EXTRACT,
	.control_character_operations = OM_COMMAND_NAMING,
	.statuses = { { 1, OM_ERROR_NONE }, { 82, OM_ERROR_ASK_PASSWORD }, { 5, OM_ERROR_ASK_PASSWORD } },
	/* unzip explains a missing central directory (a cut or damaged zip) in
	 * a paragraph on its standard output; its first sentence is the cause. */
	.messages = {
		{ "incorrect password", OM_ERROR_ASK_PASSWORD },
		{ "End-of-central-directory signature not found.", OM_ERROR_COMMAND_ERROR },
	},
};

} // namespace

static void
om_command_zip_class_init (OmCommandZipClass *klass)
{
	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_zip_init (OmCommandZip *)
{
}
