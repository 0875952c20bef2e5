#include "om-command-unarchiver.h"

#include <cstring>
#include <ctime>
#include <glib/gi18n.h>
#include <json-glib/json-glib.h>
#include <optional>
#include "file-utils.h"
#include "glib-utils.h"
#include "om-command-description.h"

static const char *unarchiver_mime_type[] = {
	"application/x-cbr",
	"application/x-rar",
	nullptr
};

/* The JSON listing. */
constexpr gint64 LSAR_FORMAT_VERSION = 2;
constexpr char DATE_FORMAT[] = "%Y-%m-%d %H:%M:%S %z";

struct _OmCommandUnarchiver {
	OmCommand     __parent;
	GInputStream *stream;      /* the listing's output until it ends */
	int           n_line;      /* output lines of the extraction */
	gint64        list_error;  /* "lsarError" of the last listing, 0 for none */
	GError       *list_unreadable; /* the last listing was no document of lsar's: why */
};

G_DEFINE_FINAL_TYPE (OmCommandUnarchiver, om_command_unarchiver, OM_TYPE_COMMAND)

static bool
has_password (OmArchive *archive)
{
	return archive->password != nullptr && *archive->password != '\0';
}

/* Reading the listing */

static JsonNode *
get_value_member (JsonObject *object,
		  const char *name,
		  GType       type)
{
	JsonNode *node = json_object_get_member (object, name);
	if (node == nullptr || !JSON_NODE_HOLDS_VALUE (node) || json_node_get_value_type (node) != type)
		return nullptr;
	return node;
}

static std::optional<gint64>
get_int_member (JsonObject *object,
		const char *name)
{
	JsonNode *node = get_value_member (object, name, G_TYPE_INT64);
	if (node == nullptr)
		return std::nullopt;
	return json_node_get_int (node);
}

static const char *
get_string_member (JsonObject *object,
		   const char *name)
{
	JsonNode *node = get_value_member (object, name, G_TYPE_STRING);
	return (node != nullptr) ? json_node_get_string (node) : nullptr;
}

/* "2024-01-02 03:04:05 +0100": the offset says which moment it is. */
static time_t
mktime_from_string (const char *text)
{
	struct tm tm = {};
	tm.tm_isdst = -1;
	const char *end = strptime (text, DATE_FORMAT, &tm);
	if (end == nullptr)
		return 0;
	const long offset = tm.tm_gmtoff;
	return timegm (&tm) - offset;
}

static FileData *
file_data_from_entry (JsonObject *entry)
{
	const char *stored_name = get_string_member (entry, "XADFileName");
	if (stored_name == nullptr || *stored_name == '\0')
		return nullptr;

	FileData *fdata = file_data_new ();
	if (auto size = get_int_member (entry, "XADFileSize"))
		fdata->size = *size;
	if (const char *date = get_string_member (entry, "XADLastModificationDate"))
		fdata->modified = mktime_from_string (date);
	if (auto encrypted = get_int_member (entry, "XADIsEncrypted"))
		fdata->encrypted = *encrypted == 1;

	const auto is_dir = get_int_member (entry, "XADIsDirectory");
	file_data_set_path (fdata, stored_name, is_dir && *is_dir == 1);
	return fdata;
}

static void
list_command_completed (gpointer data)
{
	auto self = OM_COMMAND_UNARCHIVER (data);
	auto archive = OM_ARCHIVE (data);

	self->list_error = 0;
	g_clear_error (&self->list_unreadable);
	if (self->stream == nullptr)
		return;

	auto unreadable = [self] (const char *reason) {
		self->list_unreadable = g_error_new (OM_ERROR, OM_ERROR_COMMAND_ERROR,
						     _("The listing of the archive could not be read: %s"), reason);
	};

	g_autoptr (JsonParser) parser = json_parser_new ();
	g_autoptr (GError) parse_error = nullptr;
	if (!json_parser_load_from_stream (parser, self->stream, nullptr, &parse_error)) {
		unreadable (parse_error->message);
		return;
	}

	JsonNode *root = json_parser_get_root (parser);
	JsonObject *root_object = (root != nullptr && JSON_NODE_HOLDS_OBJECT (root)) ? json_node_get_object (root) : nullptr;
	if (root_object == nullptr || get_int_member (root_object, "lsarFormatVersion") != LSAR_FORMAT_VERSION) {
		unreadable (_("it is not in a format this program knows."));
		return;
	}

	self->list_error = get_int_member (root_object, "lsarError").value_or (0);

	JsonNode *contents = json_object_get_member (root_object, "lsarContents");
	if (contents == nullptr || !JSON_NODE_HOLDS_ARRAY (contents)) {
		/* lsar leaves the contents out when it could not read any. */
		if (self->list_error == 0)
			unreadable (_("it lists no contents."));
		return;
	}
	JsonArray *entries = json_node_get_array (contents);
	for (guint i = 0; i < json_array_get_length (entries); i++) {
		JsonNode *node = json_array_get_element (entries, i);
		if (!JSON_NODE_HOLDS_OBJECT (node))
			continue;
		FileData *fdata = file_data_from_entry (json_node_get_object (node));
		if (fdata != nullptr)
			om_archive_add_file (archive, fdata);
	}
}

/* The document tells what the exit status does not: a wrong password makes
 * an empty listing with an error (the exit status alone would not ask for
 * another one), and a listing that stopped early may end with success. */
static gboolean
list_continue_func (OmError  **error,
		    gpointer   data)
{
	auto self = OM_COMMAND_UNARCHIVER (data);
	auto archive = OM_ARCHIVE (data);
	const bool failed = *error != nullptr && (*error)->type != OM_ERROR_NONE;

	/* A listing that says nothing readable is no empty archive.  A failed
	 * command keeps its own error, which tells more. */
	if (self->list_unreadable != nullptr && !failed) {
		if (*error == nullptr)
			*error = om_error_new (OM_ERROR_COMMAND_ERROR, 0, self->list_unreadable);
		else
			om_error_set (*error, OM_ERROR_COMMAND_ERROR, 0, self->list_unreadable);
		return TRUE;
	}
	if (self->list_error == 0)
		return TRUE;

	const int status = failed ? (*error)->status : 0;
	g_autoptr (GError) gerror = nullptr;
	OmErrorType type;
	if (has_password (archive) && archive->files->len == 0) {
		type = OM_ERROR_ASK_PASSWORD;
		gerror = g_error_new_literal (OM_ERROR, type, "");
	}
	else if (!failed) {
		type = OM_ERROR_COMMAND_ERROR;
		gerror = g_error_new_literal (OM_ERROR, type, _("The archive could not be read: it may be damaged or incomplete."));
	}
	else
		return TRUE;

	if (*error == nullptr)
		*error = om_error_new (type, status, gerror);
	else
		om_error_set (*error, type, status, gerror);
	return TRUE;
}

static void
list__begin (gpointer data)
{
	auto self = OM_COMMAND_UNARCHIVER (data);
	g_clear_object (&self->stream);
	self->stream = g_memory_input_stream_new ();
	self->list_error = 0;
	g_clear_error (&self->list_unreadable);
}

static void
process_line (char     *line,
	      gpointer  data)
{
	auto self = OM_COMMAND_UNARCHIVER (data);
	if (self->stream != nullptr && line != nullptr)
		g_memory_input_stream_add_data (G_MEMORY_INPUT_STREAM (self->stream), g_strdup (line), -1, g_free);
}

/* Extracting */

static void
extract__begin (gpointer data)
{
	OM_COMMAND_UNARCHIVER (data)->n_line = 0;
}

/* The first line names the archive; then one line per file. */
static void
process_line__extract (char     *line,
		       gpointer  data)
{
	auto self = OM_COMMAND_UNARCHIVER (data);
	auto archive = OM_ARCHIVE (data);

	if (self->n_line++ == 0)
		return;
	om_command_report_processed (archive, nullptr, line);
}

/* lsar lists, unar extracts; both take a password only as a switch ("Use
 * the -p option to provide one").  skip_older, junk_paths and list files
 * are left to the base.  lsar writes its messages on the error output, unar
 * on the standard output, one line per file ("... Failed! (Missing or
 * wrong password)"), where a name may hold the bare word. */
constexpr OmCommandDescription kDescription = {
	.programs = { "unar" },
	.lister = "lsar",
	.packages = "unarchiver",
	.mime_types = unarchiver_mime_type,
	.features = {
		.extract_can_avoid_overwrite = true,
		.password = true,
	},
	.list = { "-j", "-password={password}", "--", "{archive}" },
	.list_out_line = process_line,
	.list_begin = list__begin,
	.list_end = list_command_completed,
	.list_continue = list_continue_func,
	.extract_out_line = process_line__extract,
	.extract_begin = extract__begin,
	.extract = { "{overwrite}", "-D", "-password={password}", "-output-directory={dest}", "{archive}", "{names}" },
	.overwrite = "-f",
	.no_overwrite = "-s",
	.end_of_options = "--",
	/* Names are patterns for unar: these stand for themselves only after
	 * a backslash. */
	.special_chars = "[*?\\",
	.special_escape = '\\',
	.messages = {
		{ "password", OM_ERROR_ASK_PASSWORD, OM_COMMAND_ERROR_OUTPUT },
		{ "wrong password", OM_ERROR_ASK_PASSWORD, OM_COMMAND_OUTPUT },
		{ "requires a password", OM_ERROR_ASK_PASSWORD, OM_COMMAND_OUTPUT },
	},
};

/* GObject */

static void
om_command_unarchiver_finalize (GObject *object)
{
	auto self = OM_COMMAND_UNARCHIVER (object);
	g_clear_object (&self->stream);
	g_clear_error (&self->list_unreadable);
	G_OBJECT_CLASS (om_command_unarchiver_parent_class)->finalize (object);
}

static void
om_command_unarchiver_class_init (OmCommandUnarchiverClass *klass)
{
	G_OBJECT_CLASS (klass)->finalize = om_command_unarchiver_finalize;

	om_command_class_set_description (OM_COMMAND_CLASS (klass), &kDescription);
}

static void
om_command_unarchiver_init (OmCommandUnarchiver *)
{
}
