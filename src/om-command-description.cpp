/*
 * Turns a static table describing a command-line archiver into the working methods of an archive
 * class. Class setup stores the table with the GType and fills the class slots with generic
 * methods, and a second call copies the feature flags into each object. A generic method gathers
 * the request in an OmCommandValues and passes it with a template to om_command_queue_template,
 * which checks the names, replaces the placeholders and queues one command on the object's
 * process. When that command ends, a continue function reads its exit status and output and makes
 * the error more precise. The table is found through the class at each use, so it must live as
 * long as the program.
 */
#include "om-command-description.h"

#include <cstring>
#include <glib/gi18n.h>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"

namespace {

// Placeholders are compared with their braces on, exactly as split_argument cuts them out of a
// template argument.
constexpr std::string_view kArchive = "{archive}";
constexpr std::string_view kNames = "{names}";
constexpr std::string_view kListFile = "{list-file}";
constexpr std::string_view kDest = "{dest}";
constexpr std::string_view kPassword = "{password}";
constexpr std::string_view kLevel = "{level}";
constexpr std::string_view kVolume = "{volume}";
constexpr std::string_view kVolumeBytes = "{volume-bytes}";
constexpr std::string_view kOverwrite = "{overwrite}";
constexpr std::string_view kSkipOlder = "{skip-older}";
constexpr std::string_view kFollowLinks = "{follow-links}";
constexpr std::string_view kJunkPaths = "{junk-paths}";

/* The descriptions, by class: a class without one inherits its parent's. */
GQuark
description_quark (void)
{
	return g_quark_from_static_string ("om-command-description");
}

const OmCommandDescription *
class_description (gpointer klass)
{
	// The walk goes from the class itself to its ancestors, so the nearest description wins.
	// g_type_parent gives 0 above the root type, which ends the loop, and a family without a
	// description gets NULL.
	for (GType type = G_TYPE_FROM_CLASS (klass); type != 0; type = g_type_parent (type)) {
		auto description = static_cast<const OmCommandDescription *> (g_type_get_qdata (type, description_quark ()));
		if (description != nullptr)
			return description;
	}
	return nullptr;
}

const OmCommandDescription *
archive_description (OmArchive *archive)
{
	return class_description (G_OBJECT_GET_CLASS (archive));
}

/* An argument of a template: its literal prefix, its placeholder (empty
 * for a literal argument) and its literal suffix. */
struct TemplateArgument {
	// The three parts are views into the template's own string: nothing is copied, and they are
	// not zero-terminated pieces that could be passed to a C function.
	std::string_view prefix;
	std::string_view placeholder;
	std::string_view suffix;
};

TemplateArgument
split_argument (std::string_view arg)
{
	// "--file={archive}" gives the prefix "--file=", the placeholder "{archive}" and an empty
	// suffix. Just the first pair of braces counts, and a "{" that is never closed leaves the
	// whole argument literal.
	const auto open = arg.find ('{');
	const auto close = (open != std::string_view::npos) ? arg.find ('}', open) : std::string_view::npos;
	if (close == std::string_view::npos)
		return { arg, {}, {} };
	return { arg.substr (0, open), arg.substr (open, close + 1 - open), arg.substr (close + 1) };
}

bool
has_placeholder (OmCommandTemplate args,
		 std::string_view  placeholder)
{
	for (const char *arg : args)
		if (split_argument (arg).placeholder == placeholder)
			return true;
	return false;
}

bool
concerns (unsigned           operations,
	  OmCommandOperation operation)
{
	return (operations & operation) != 0;
}

bool
is_positional (std::string_view arg)
{
	// The whole argument is compared, not its placeholder: "--file={archive}" is a switch with a
	// value and may stand before the end-of-options marker, while a bare "{archive}" may not.
	return arg == kArchive || arg == kNames || arg == kListFile;
}

const char *
level_switch (const OmCommandDescription *description,
	      OmCompression               compression)
{
	if (description->levels.size () == 0)
		return nullptr;
	// A value outside the table falls back to the normal level: with the four levels of arj, 4 or
	// -1 would select the entry at OM_COMPRESSION_NORMAL. A table of levels must therefore reach
	// at least that index.
	int level = compression;
	if (level < 0 || level >= (int) description->levels.size ())
		level = OM_COMPRESSION_NORMAL;
	return description->levels.begin ()[level];
}

bool
reads_switches_among_names (const OmCommandDescription *description)
{
	// With a marker such as "--", or a program that stops looking for switches after the archive,
	// a leading "-" in a name does no harm and the name can be passed unchanged.
	return description->end_of_options == nullptr && !description->no_switches_after_archive;
}

bool
escapes_names (const OmCommandDescription *description,
	       OmCommandOperation          operation)
{
	// The special characters have two treatments: with an escape character they are escaped by
	// literal_name, without one the name is refused by om_command_names_are_literal.
	return description->special_chars != nullptr && description->special_escape != '\0'
	       && concerns (description->special_operations, operation);
}

bool
read_otherwise_when_added (const OmCommandDescription *description,
			   const char                 *name)
{
	// These names have a meaning of their own when they are files to add: the one standing for the
	// standard input, and those beginning with the response file character. For ar, "@list" would
	// be opened as a list of arguments.
	return (g_strcmp0 (name, description->standard_input_name) == 0)
	       || ((description->response_file_prefix != '\0') && (name[0] == description->response_file_prefix));
}

/* The name as the program must see it to take it literally. */
std::string
literal_name (const OmCommandDescription *description,
	      OmCommandOperation          operation,
	      const char                 *name)
{
	// The "./" keeps pointing to the same file while hiding its first character, so "@list" is
	// added by ar as "./@list". It goes in before the loop and is not escaped itself. With a
	// backslash as escape and "*" among the special characters, "a*b" becomes "a\*b".
	std::string result;
	if (name[0] == '-' && reads_switches_among_names (description))
		result = "./";
	else if (concerns (OM_COMMAND_ADD, operation) && read_otherwise_when_added (description, name))
		result = "./";
	const bool escaping = escapes_names (description, operation);
	for (const char *c = name; *c != '\0'; c++) {
		if (escaping && strchr (description->special_chars, *c) != nullptr)
			result += description->special_escape;
		result += *c;
	}
	return result;
}

bool
has_control_character (const char *name)
{
	// The cast matters where char is signed: the bytes of a UTF-8 letter are above 0x7f and would
	// compare as negative, hence below 0x20, making an accented name look like one with control
	// characters.
	for (const char *c = name; *c != '\0'; c++)
		if ((guchar) *c < 0x20 || *c == 0x7f)
			return true;
	return false;
}

bool
has_password (OmArchive *archive)
{
	// An empty password counts as none, here and wherever a command is built from it.
	return archive->password != nullptr && *archive->password != '\0';
}

/* The programs that do operation, in the order they are tried. */
std::initializer_list<const char *>
programs_of (const OmCommandDescription *description,
	     OmCommandOperation          operation)
{
	// A separate list of readers replaces the main programs for reading operations; a description
	// that leaves it empty reads and writes with the same programs.
	if (concerns (OM_COMMAND_READING, operation) && description->readers.size () > 0)
		return description->readers;
	return description->programs;
}

/* The first of programs found in PATH, else the one named by fallback. */
const char *
first_in_path (std::initializer_list<const char *> programs,
	       const char                          *fallback)
{
	for (const char *program : programs) {
		g_autofree char *path = g_find_program_in_path (program);
		if (path != nullptr)
			return program;
	}
	return fallback;
}

/* Without any, a reader is named by the last of the readers: the one
 * that does no more than read, which is the one to install for that. */
const char *
program_of (const OmCommandDescription *description,
	    OmCommandOperation          operation)
{
	if (operation == OM_COMMAND_LIST && description->lister != nullptr)
		return description->lister;
	const auto programs = programs_of (description, operation);
	// Compares the addresses of the two lists, not their contents, to learn which one programs_of
	// chose. The fallback is then the last reader, or the first of the main programs, so the
	// result names a program even when none is installed.
	const bool readers = programs.begin () == description->readers.begin ();
	return first_in_path (programs, readers ? programs.end ()[-1] : *programs.begin ());
}

bool
any_available (std::initializer_list<const char *> programs,
	       gboolean                            check_command)
{
	for (const char *program : programs)
		if (_g_program_is_available (program, check_command))
			return true;
	return false;
}

/* The generic slots */

gboolean
generic_list (OmCommand *self)
{
	const OmCommandDescription *description = om_command_get_description (self);
	// The line handlers for a listing are set here, on the process, because the values below carry
	// none. The archive's own command is queued after before_reading has run.
	om_process_set_out_line_func (self->process, description->list_out_line, self);
	om_process_set_err_line_func (self->process, description->list_err_line, self);
	if (description->before_reading != nullptr)
		description->before_reading (self);
	OmCommandValues values;
	values.begin = description->list_begin;
	values.begin_data = self;
	return om_command_queue_template (self, description, description->list, values, nullptr);
}

static gboolean adding_continue (OmError **error, gpointer user_data);
static gboolean extracting_continue (OmError **error, gpointer user_data);

void
generic_add (OmCommand  *self,
	     const char *from_file,
	     GList      *file_list,
	     const char *base_dir,
	     gboolean    update,
	     gboolean    follow_links)
{
	const OmCommandDescription *description = om_command_get_description (self);
	OmCommandValues values;
	values.operation = OM_COMMAND_ADD;
	values.names = file_list;
	values.list_file = from_file;
	values.working_dir = base_dir;
	values.follow_links = follow_links;
	values.out_line = description->add_out_line;
	// The output is searched for unread files just for programs whose description says how they
	// report them; the others get the usual judgement chosen by om_command_queue_template.
	if (description->add_unread_file_line != nullptr || description->add_unread_file_name_end != nullptr) {
		values.continue_func = adding_continue;
		values.continue_data = self;
	}
	// A program without a separate update command is given the plain add template, even when an
	// update was asked for.
	const OmCommandTemplate args = (update && description->update.size () > 0) ? description->update : description->add;
	om_command_queue_template (self, description, args, values, nullptr);
}

void
generic_delete (OmCommand  *self,
		const char *from_file,
		GList      *file_list)
{
	const OmCommandDescription *description = om_command_get_description (self);
	// The values borrow this string without owning it; it is freed when the function returns,
	// after the command has been queued.
	g_autofree char *archive_folder = g_path_get_dirname (self->filename);
	OmCommandValues values;
	values.operation = OM_COMMAND_REMOVE;
	values.names = file_list;
	values.list_file = from_file;
	values.working_dir = archive_folder;
	values.out_line = description->remove_out_line;
	values.begin = description->remove_begin;
	values.begin_data = self;
	om_command_queue_template (self, description, description->remove, values, nullptr);
}

void
generic_extract (OmCommand  *self,
		 const char *from_file,
		 GList      *file_list,
		 const char *dest_dir,
		 gboolean    overwrite,
		 gboolean    skip_older,
		 gboolean    junk_paths)
{
	const OmCommandDescription *description = om_command_get_description (self);
	if (description->before_reading != nullptr)
		description->before_reading (self);
	// Folders can be dropped in two ways: by a separate template, like the "e" command of arj, or
	// by a switch at {junk-paths} in the ordinary one. That is why the flag is also stored in the
	// values.
	const OmCommandTemplate args = (junk_paths && description->extract_junk_paths.size () > 0)
				       ? description->extract_junk_paths : description->extract;
	OmCommandValues values = om_command_extraction_values (file_list, from_file, dest_dir, overwrite, skip_older);
	values.junk_paths = junk_paths;
	values.out_line = description->extract_out_line;
	values.begin = description->extract_begin;
	values.begin_data = self;
	// The wrapper is installed on this condition because extracting_continue calls the
	// description's function without testing it.
	if (description->extract_continue != nullptr) {
		values.continue_func = extracting_continue;
		values.continue_data = self;
	}
	om_command_queue_template (self, description, args, values, nullptr);
}

void
generic_test (OmCommand *self)
{
	const OmCommandDescription *description = om_command_get_description (self);
	if (description->before_reading != nullptr)
		description->before_reading (self);
	OmCommandValues values;
	values.operation = OM_COMMAND_TEST;
	om_command_queue_template (self, description, description->test, values, nullptr);
}

GQuark
mime_types_quark (void)
{
	return g_quark_from_static_string ("om-command-description-mime-types");
}

/* The types of the description, or of its table of types, made once per
 * class. */
const char **
class_mime_types (gpointer klass)
{
	for (GType type = G_TYPE_FROM_CLASS (klass); type != 0; type = g_type_parent (type)) {
		auto types = static_cast<const char **> (g_type_get_qdata (type, mime_types_quark ()));
		if (types != nullptr)
			return types;
	}
	return nullptr;
}

const char **
generic_get_mime_types (OmArchive *archive)
{
	return class_mime_types (G_OBJECT_GET_CLASS (archive));
}

const OmCommandType *
type_entry (const OmCommandTypeTable &table,
	    gsize                     i)
{
	// The entries may be larger structures, so the step is entry_size and not the size of
	// OmCommandType. The cast holds as long as the OmCommandType is the first member, as it is in
	// the CFileType table of the single-file compressors.
	return reinterpret_cast<const OmCommandType *> (static_cast<const char *> (table.entries) + i * table.entry_size);
}

const char **
mime_types_of (const OmCommandDescription *description)
{
	// A list given by the description is used as it is. One built from a table has a slot more
	// than the types, zeroed by g_new0, which serves as the end: ten types make eleven pointers.
	// The strings stay those of the table, and the array is kept with the class.
	if (description->mime_types != nullptr)
		return const_cast<const char **> (description->mime_types);
	auto types = g_new0 (const char *, description->types.count + 1);
	for (gsize i = 0; i < description->types.count; i++)
		types[i] = type_entry (description->types, i)->mime_type;
	return types;
}

bool
type_is_listed (const char *const *types,
		const char         *mime_type)
{
	for (const char *const *type = types; *type != nullptr; type++)
		if (_g_mime_type_matches (mime_type, *type))
			return true;
	return false;
}

OmArchiveCap
generic_get_capabilities (OmArchive  *archive,
			  const char *mime_type,
			  gboolean    check_command)
{
	const OmCommandDescription *description = archive_description (archive);
	int capabilities = description->capabilities;
	// A type that the class does not list gets just the fixed capabilities, whatever is installed.
	// A null type asks about the class in general and passes this test.
	if (mime_type != nullptr && !type_is_listed (generic_get_mime_types (archive), mime_type))
		return (OmArchiveCap) capabilities;
	// Reading needs a program that extracts and, when listing is done by a separate program, that
	// one too: an archive that cannot be listed cannot be opened.
	if (any_available (programs_of (description, OM_COMMAND_EXTRACT), check_command)
	    && (description->lister == nullptr || _g_program_is_available (description->lister, check_command)))
		capabilities |= OM_ARCHIVE_CAN_READ;
	// A description can limit writing to some of its types: ar can read "application/x-deb" but
	// write just "application/x-ar". No list means that every type is writable.
	const bool writable_type = description->writable_mime_types == nullptr || mime_type == nullptr
				   || type_is_listed (description->writable_mime_types, mime_type);
	// Writing is granted on top of reading, never alone, and looks at the main programs, since a
	// reader cannot add files.
	if (description->add.size () > 0 && writable_type && any_available (description->programs, check_command)
	    && (capabilities & OM_ARCHIVE_CAN_READ) != 0)
		capabilities |= OM_ARCHIVE_CAN_WRITE | description->write_capabilities;
	// Whether the archive is split is considered once it has entries. Just the write bit is
	// cleared: the other bits that came with it stay set.
	if (description->volumes_are_read_only && archive->files->len > 0 && archive->multi_volume)
		capabilities &= ~OM_ARCHIVE_CAN_WRITE;
	return (OmArchiveCap) capabilities;
}

const char *
generic_get_packages (OmArchive  *archive,
		      const char *mime_type)
{
	const OmCommandDescription *description = archive_description (archive);
	// Without a table the packages are the same for every type and mime_type is not looked at.
	// With one, they depend on the type, and an unknown or null type gives NULL.
	if (description->types.count == 0)
		return description->packages;
	const OmCommandType *type = om_command_type_table_find (description->types, mime_type);
	return (type != nullptr) ? type->packages : nullptr;
}

/* Run after every command of the program: its statuses and messages name
 * the kind of failure. */
gboolean
archiver_continue (OmError  **error,
		   gpointer   user_data)
{
	// A success and a stop by the user are left alone. The function returns TRUE on each path; its
	// result is what it does to *error.
	if (*error == nullptr || (*error)->type == OM_ERROR_NONE || (*error)->type == OM_ERROR_STOPPED)
		return TRUE;

	auto self = OM_COMMAND (user_data);
	const OmCommandDescription *description = om_command_get_description (self);

	if ((*error)->type == OM_ERROR_COMMAND_ERROR) {
		// The first entry that applies wins. With arj, status 3 becomes a request for the password
		// if the archive has encrypted entries; otherwise that entry is skipped, the messages are
		// tried, and the error may stay a plain command error. Entries of type OM_ERROR_NONE are
		// warnings, handled when the command is queued.
		for (const auto &entry : description->statuses) {
			if (entry.with_encrypted_entries && !om_archive_has_encrypted_entries (OM_ARCHIVE (self)))
				continue;
			if (entry.status == (*error)->status && entry.type != OM_ERROR_NONE) {
				om_error_set (*error, entry.type, (*error)->status, nullptr);
				return TRUE;
			}
		}
	}

	// The order of the messages is their priority: the first one is looked for in both outputs,
	// the error output before the other, and only then the second. The text may be anywhere in a
	// line.
	for (const auto &message : description->messages) {
		for (const auto channel : { OM_COMMAND_ERROR_OUTPUT, OM_COMMAND_OUTPUT }) {
			if (message.channel != OM_COMMAND_ANY_OUTPUT && message.channel != channel)
				continue;
			GList *lines = (channel == OM_COMMAND_ERROR_OUTPUT) ? self->process->err.raw : self->process->out.raw;
			for (GList *scan = lines; scan; scan = scan->next) {
				auto line = static_cast<const char *> (scan->data);
				const char *found = strstr (line, message.text);
				if (found == nullptr)
					continue;
				g_autoptr (GError) gerror = nullptr;
				// What follows the message is taken as the volume's path: " /tmp/a.002" is shown
				// as "a.002". When nothing follows, the empty string is shown, because
				// g_path_get_basename would turn it into ".".
				if (message.type == OM_ERROR_MISSING_VOLUME) {
					g_autofree char *path = g_strstrip (g_strdup (found + strlen (message.text)));
					g_autofree char *volume = g_path_get_basename (path);
					gerror = g_error_new (OM_ERROR, OM_ERROR_MISSING_VOLUME, _("Could not find the volume: %s"),
							      (*path != '\0') ? volume : path);
				}
				else if (message.type == OM_ERROR_COMMAND_ERROR)
					gerror = g_error_new_literal (OM_ERROR, OM_ERROR_COMMAND_ERROR, message.text);
				om_error_set (*error, message.type, (*error)->status, gerror);
				return TRUE;
			}
		}
	}
	return TRUE;
}

/* A file the program names as unread fails the adding, even with a
 * warning status; then the usual judgement. */
static gboolean
adding_continue (OmError  **error,
		 gpointer   user_data)
{
	auto self = OM_COMMAND (user_data);
	const OmCommandDescription *description = om_command_get_description (self);
	// An empty prefix matches every line, which leaves the choice to name_end: this serves
	// programs that print the name first and the reason after it.
	const char *prefix = (description->add_unread_file_line != nullptr) ? description->add_unread_file_line : "";
	const char *name_end = description->add_unread_file_name_end;
	// A command that has already failed keeps its own error. The search is for runs that look
	// successful but left a file out.
	if ((*error == nullptr) || ((*error)->type == OM_ERROR_NONE)) {
		for (GList *lines : { self->process->out.raw, self->process->err.raw }) {
			for (GList *scan = lines; scan; scan = scan->next) {
				auto line = static_cast<const char *> (scan->data);
				if (!g_str_has_prefix (line, prefix))
					continue;
				const char *name_start = line + strlen (prefix);
				// With the prefix "Can't find ", the line "Can't find notes.txt" gives
				// "notes.txt", without trailing white space. When the description has a text that
				// follows the name, a line without it is not a report and is passed over.
				const char *end = (name_end != nullptr) ? strstr (name_start, name_end) : nullptr;
				if (name_end != nullptr && end == nullptr)
					continue;
				g_autofree char *name = (end != nullptr) ? g_strndup (name_start, end - name_start)
									 : g_strchomp (g_strdup (name_start));
				g_autofree char *display_name = g_filename_display_name (name);
				g_autoptr (GError) gerror = g_error_new (OM_ERROR, OM_ERROR_GENERIC,
									 _("“%s” could not be read, and was not added."), display_name);
				// A success can be a null error or one of type OM_ERROR_NONE, so the error is
				// created in one case and changed in place in the other. The first file found is
				// the one reported.
				if (*error == nullptr)
					*error = om_error_new (OM_ERROR_GENERIC, 0, gerror);
				else
					om_error_set (*error, OM_ERROR_GENERIC, 0, gerror);
				return TRUE;
			}
		}
	}
	return archiver_continue (error, user_data);
}

/* The listing's own judgement first, then the usual one. */
gboolean
listing_continue (OmError  **error,
		  gpointer   user_data)
{
	const OmCommandDescription *description = om_command_get_description (OM_COMMAND (user_data));
	// Called without a test, because this wrapper is installed when list_continue is set. Its
	// return value is ignored: what it leaves in *error goes on to archiver_continue, which may
	// refine it further.
	description->list_continue (error, user_data);
	return archiver_continue (error, user_data);
}

/* The extraction's own judgement first, then the usual one. */
static gboolean
extracting_continue (OmError  **error,
		     gpointer   user_data)
{
	const OmCommandDescription *description = om_command_get_description (OM_COMMAND (user_data));
	description->extract_continue (error, user_data);
	return archiver_continue (error, user_data);
}

/* The program that reads the password on its command line, where every
 * local user can see it: the reader's. */
const char *
generic_get_password_program (OmCommand *self)
{
	return program_of (om_command_get_description (self), OM_COMMAND_EXTRACT);
}

bool
takes_password_on_command_line (const OmCommandDescription *description)
{
	// When the password goes through the standard input, the command line holds just a fixed mark,
	// such as the "?" in "-g?" for arj, and there is nothing to warn about.
	if (description->password_input.value != nullptr)
		return false;
	for (OmCommandTemplate args : { description->list, description->add, description->update, description->remove,
					description->extract, description->extract_junk_paths, description->test })
		if (has_placeholder (args, kPassword))
			return true;
	return false;
}

/* The password as the program's input: a line for each time it may ask. */
void
set_password_input (OmProcess                  *process,
		    const OmCommandDescription *description,
		    OmCommandOperation          operation,
		    const char                 *password)
{
	const OmCommandPasswordInput &input = description->password_input;
	// For arj this gives two lines for an operation that reads and three for one that writes.
	const int times = concerns (OM_COMMAND_READING, operation) ? input.reading_times : input.writing_times;
	std::string text;
	for (int i = 0; i < times; i++)
		text.append (password).append ("\n");
	om_process_set_input (process, text.c_str ());
	// Wipes the string's buffer before it goes back to the heap. A plain memset could be dropped
	// by the optimiser, since the string is not read again.
	explicit_bzero (text.data (), text.size ());
}

} // namespace

const OmCommandType *
om_command_type_table_find (const OmCommandTypeTable &table,
			    const char               *mime_type)
{
	if (mime_type == nullptr)
		return nullptr;
	for (gsize i = 0; i < table.count; i++) {
		const OmCommandType *type = type_entry (table, i);
		if (_g_mime_type_matches (mime_type, type->mime_type))
			return type;
	}
	return nullptr;
}

const OmCommandDescription *
om_command_get_description (OmCommand *self)
{
	return archive_description (OM_ARCHIVE (self));
}

const char *
om_command_description_program (const OmCommandDescription *description)
{
	return first_in_path (description->programs, *description->programs.begin ());
}

OmCommandValues
om_command_extraction_values (GList      *file_list,
			      const char *from_file,
			      const char *dest_dir,
			      gboolean    overwrite,
			      gboolean    skip_older)
{
	OmCommandValues values;
	values.names = file_list;
	values.list_file = from_file;
	values.dest_dir = dest_dir;
	// The destination is also the working folder, so that a template without {dest}, such as those
	// of ar, arj and cpio, extracts to the right place.
	values.working_dir = dest_dir;
	values.overwrite = overwrite;
	values.skip_older = skip_older;
	values.operation = OM_COMMAND_EXTRACT;
	return values;
}

static bool
reads_as_list_file (const OmCommandDescription *description,
		    const char                 *name)
{
	// An empty prefix means that the program has no such syntax. With "@" as prefix, a file really
	// called "@names" would be opened as a list of names.
	return *description->list_file_prefix != '\0' && g_str_has_prefix (name, description->list_file_prefix);
}

gboolean
om_command_names_need_list_file (const OmCommandDescription *description,
				 GList                      *names)
{
	// One such name is enough: inside a list file it is plain text, whereas on the command line
	// om_command_names_are_literal refuses it.
	for (GList *scan = names; scan; scan = scan->next)
		if (reads_as_list_file (description, static_cast<const char *> (scan->data)))
			return TRUE;
	return FALSE;
}

gboolean
om_command_names_are_literal (const OmCommandDescription *description,
			      GList                      *names,
			      OmCommandOperation          operation,
			      gboolean                    in_list_file,
			      GError                    **error)
{
	const char *program = program_of (description, operation);
	for (GList *scan = names; scan; scan = scan->next) {
		auto name = static_cast<const char *> (scan->data);
		if (concerns (description->control_character_operations, operation) && has_control_character (name)) {
			// The name is shown with its control characters escaped, a line break as \n, so that
			// the message stays readable on one line.
			g_autofree char *shown = g_strescape (name, nullptr);
			g_set_error (error, OM_ERROR, OM_ERROR_GENERIC,
				     _("%s cannot take the name “%s” as it is: it holds a control character."), program, shown);
			return FALSE;
		}
		// The description's own wording comes before the general one below. Its format receives
		// the name alone, while the general messages receive the name and then the program.
		if (description->special_chars != nullptr && description->special_escape == '\0'
		    && concerns (description->special_operations, operation)
		    && strpbrk (name, description->special_chars) != nullptr
		    && description->special_refusal != nullptr)
		{
			g_set_error (error, OM_ERROR, OM_ERROR_GENERIC, _(description->special_refusal), name);
			return FALSE;
		}
		// A leading "-" is accepted for adding, because "./-x" is still the same file on disk.
		// Elsewhere the name has to match one stored in the archive, and "./-x" may not. The line
		// break matters for a list file, where it would split one name in two.
		const char *problem = nullptr;
		if (description->special_chars != nullptr && description->special_escape == '\0'
		    && concerns (description->special_operations, operation)
		    && strpbrk (name, description->special_chars) != nullptr)
			problem = _("“%s” cannot be passed to %s: the program would not take it literally.");
		else if (name[0] == '-' && reads_switches_among_names (description) && operation != OM_COMMAND_ADD)
			problem = _("“%s” cannot be passed to %s: the program would read it as a switch.");
		else if (in_list_file && strchr (name, '\n') != nullptr)
			problem = _("“%s” cannot be passed to %s: the name holds a line break.");
		else if (!in_list_file && reads_as_list_file (description, name))
			problem = _("“%s” cannot be passed to %s: the program would read it as a list of names.");
		if (problem != nullptr) {
			g_set_error (error, OM_ERROR, OM_ERROR_GENERIC, problem, name, program);
			return FALSE;
		}
	}
	return TRUE;
}

gboolean
om_command_queue_template (OmCommand                  *self,
			   const OmCommandDescription *description,
			   OmCommandTemplate           args,
			   const OmCommandValues      &values,
			   GError                    **error)
{
	auto archive = OM_ARCHIVE (self);
	OmProcess *process = self->process;
	// Listing is let through, so such an archive can still be shown. The refusal is reported
	// twice, to the caller and to the process, because the generic methods pass no place for the
	// error and would otherwise lose it.
	if (description->password_refusal != nullptr && values.operation != OM_COMMAND_LIST && has_password (archive)) {
		g_set_error_literal (error, OM_ERROR, OM_ERROR_GENERIC, _(description->password_refusal));
		om_process_refuse (process, g_error_new_literal (OM_ERROR, OM_ERROR_GENERIC, _(description->password_refusal)));
		return FALSE;
	}
	// This comes before om_process_begin_command, so a refused name leaves no half-built command
	// in the queue.
	if (!om_command_names_are_literal (description, values.names, values.operation, values.list_file != nullptr, error))
		return FALSE;

	const bool listing = values.operation == OM_COMMAND_LIST;
	if (values.out_line != nullptr)
		om_process_set_out_line_func (process, values.out_line, self);
	// A helper takes the place of the archiver, then a helper script run by sh; the programs of
	// the description are searched in PATH when there is neither. The arguments that follow are
	// built in the same way for all three.
	if (description->helper != nullptr) {
		g_autofree char *helper = get_private_program_path (description->helper);
		om_process_begin_command (process, helper);
	}
	else if (description->helper_script != nullptr) {
		g_autofree char *script = get_private_program_path (description->helper_script);
		om_process_begin_command (process, "sh");
		om_process_add_arg (process, script);
	}
	else {
		om_process_begin_command (process, program_of (description, values.operation));
	}
	if (description->standard_locale)
		om_process_use_standard_locale (process, TRUE);
	if (values.working_dir != nullptr)
		om_process_set_working_dir (process, values.working_dir);
	// A command has one continue function, chosen in this order: the caller's, the listing's, the
	// usual one. The wrappers in this file end by calling archiver_continue, so the statuses and
	// messages are judged in each case.
	if (values.continue_func != nullptr)
		om_process_set_continue_func (process, values.continue_func, values.continue_data);
	else if (listing && description->list_continue != nullptr)
		om_process_set_continue_func (process, listing_continue, self);
	else
		om_process_set_continue_func (process, archiver_continue, self);
	// Statuses of type OM_ERROR_NONE, like 1 for arj, are declared as warnings beforehand, so that
	// they do not make the command fail.
	for (const auto &entry : description->statuses)
		if (entry.type == OM_ERROR_NONE)
			om_process_add_warning_status (process, entry.status);
	if (values.begin != nullptr)
		om_process_set_begin_func (process, values.begin, values.begin_data);
	if (listing && description->list_end != nullptr)
		om_process_set_end_func (process, description->list_end, self);

	/* The archive's path is absolute: only names need the marker. */
	bool marker_added = description->end_of_options == nullptr
			    || (!has_placeholder (args, kNames) && !has_placeholder (args, kListFile));
	// A template that writes the marker itself decides its place, and no second one is added.
	for (const char *arg : args)
		marker_added = marker_added || g_strcmp0 (arg, description->end_of_options) == 0;
	// For arj, extracting a.txt with a password and without overwriting gives: arj x -n -g? -i -y
	// -- /tmp/a.arj a.txt. {skip-older} has an empty value and leaves no argument, and "--" goes
	// in before the first positional argument, here the archive.
	for (const char *template_arg : args) {
		const auto [prefix, placeholder, suffix] = split_argument (template_arg);
		if (!marker_added && is_positional (template_arg)) {
			om_process_add_arg (process, description->end_of_options);
			marker_added = true;
		}

		auto add_with_prefix = [&] (const char *value) {
			// A null value drops the whole argument, prefix included. An empty one drops it just
			// when there is no text around it, since an empty argument could be taken for a file
			// name.
			if (value == nullptr || (*value == '\0' && prefix.empty () && suffix.empty ()))
				return;
			std::string arg (prefix);
			arg += value;
			arg += suffix;
			if (!arg.empty ())
				om_process_add_arg (process, arg.c_str ());
		};

		if (placeholder.empty ()) {
			om_process_add_arg (process, template_arg);
		}
		else if (placeholder == kArchive) {
			add_with_prefix (self->filename);
		}
		else if (placeholder == kNames) {
			// A template may hold both {names} and {list-file}: the first is skipped when there is
			// a list file and the second when there is none, so the names are passed once.
			if (values.list_file != nullptr)
				continue;
			for (GList *scan = values.names; scan; scan = scan->next)
				om_process_add_arg (process, literal_name (description, values.operation,
									  static_cast<const char *> (scan->data)).c_str ());
		}
		else if (placeholder == kListFile) {
			if (values.list_file != nullptr) {
				g_autofree char *list_file = g_strconcat (description->list_file_prefix, values.list_file, nullptr);
				add_with_prefix (list_file);
			}
		}
		else if (placeholder == kDest) {
			add_with_prefix (values.dest_dir);
		}
		else if (placeholder == kPassword) {
			// A program may need another switch to encrypt the names of the entries too; it then
			// replaces the literal prefix. With a password the argument is the switch plus a mark,
			// or the switch plus the password itself as a secret. Without one, no_password is a
			// complete argument, such as "-g/", and the prefix is not put before it.
			const std::string password_switch ((archive->encrypt_header && description->header_password != nullptr)
							   ? std::string_view (description->header_password) : prefix);
			if (has_password (archive) && description->password_input.value != nullptr) {
				const std::string arg = password_switch + description->password_input.value;
				if (!arg.empty ())
					om_process_add_arg (process, arg.c_str ());
				set_password_input (process, description, values.operation, archive->password);
			}
			else if (has_password (archive))
				om_process_add_secret_arg (process, password_switch.c_str (), archive->password);
			else if (concerns (description->no_password_operations, values.operation) && description->no_password != nullptr)
				om_process_add_arg (process, description->no_password);
		}
		else if (placeholder == kLevel) {
			add_with_prefix (level_switch (description, archive->compression));
		}
		else if (placeholder == kVolume || placeholder == kVolumeBytes) {
			if (archive->volume_size > 0) {
				// The size is kept in bytes: 1474560 gives 1440 for {volume} and 1474560 for
				// {volume-bytes}. The division drops the remainder, and a size of 0 means no
				// volumes and no argument.
				g_autofree char *size = g_strdup_printf ("%u", archive->volume_size / ((placeholder == kVolume) ? 1024 : 1));
				add_with_prefix (size);
			}
		}
		else if (placeholder == kOverwrite) {
			add_with_prefix (values.overwrite ? description->overwrite : description->no_overwrite);
		}
		else if (placeholder == kSkipOlder) {
			add_with_prefix (values.skip_older ? description->skip_older : "");
		}
		else if (placeholder == kFollowLinks) {
			add_with_prefix (values.follow_links ? description->follow_links : description->no_follow_links);
		}
		else if (placeholder == kJunkPaths) {
			add_with_prefix (values.junk_paths ? description->junk_paths : "");
		}
		else {
			// The class can supply placeholders of its own. When its function returns false the
			// argument is left out silently; the warning is for a description that has no such
			// function.
			std::string value;
			if (description->value_of != nullptr && description->value_of (self, placeholder, values, value))
				add_with_prefix (value.c_str ());
			else if (description->value_of == nullptr)
				g_warning ("Unknown placeholder in the argument “%s”", template_arg);
		}
	}
	om_process_end_command (process);
	return TRUE;
}

void
om_command_class_set_description (OmCommandClass             *klass,
				  const OmCommandDescription *description)
{
	// The type keeps the pointer and not a copy, so the description must be a static object.
	g_type_set_qdata (G_TYPE_FROM_CLASS (klass), description_quark (), (gpointer) description);
	g_type_set_qdata (G_TYPE_FROM_CLASS (klass), mime_types_quark (), (gpointer) mime_types_of (description));

	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = generic_get_mime_types;
	archive_class->get_capabilities = generic_get_capabilities;
	archive_class->get_packages = generic_get_packages;

	// An operation without a template gets a null slot. A class with its own methods must assign
	// them after this call, as the single-file compressors do, or they would be overwritten here.
	klass->list = (description->list.size () > 0) ? generic_list : nullptr;
	klass->add = (description->add.size () > 0) ? generic_add : nullptr;
	klass->delete_files = (description->remove.size () > 0) ? generic_delete : nullptr;
	klass->extract = (description->extract.size () > 0) ? generic_extract : nullptr;
	klass->test = (description->test.size () > 0) ? generic_test : nullptr;
	klass->get_password_program = takes_password_on_command_line (description) ? generic_get_password_program : nullptr;
}

/* More than ten names go to a list file only when every operation on names
 * can read one. */
static bool
reads_list_files (const OmCommandDescription *description)
{
	// Stays false when no operation takes names. A single template without {list-file} settles the
	// answer for the whole class, because the resulting flag is one for all operations.
	bool any = false;
	for (OmCommandTemplate args : { description->add, description->update, description->remove,
					description->extract, description->extract_junk_paths })
	{
		if (args.size () == 0)
			continue;
		if (!has_placeholder (args, kListFile))
			return false;
		any = true;
	}
	return any;
}

void
om_command_apply_description (OmCommand *self)
{
	// A class without a description keeps the values its object already has.
	const OmCommandDescription *description = om_command_get_description (self);
	if (description == nullptr)
		return;
	auto archive = OM_ARCHIVE (self);
	const OmCommandFeatures &features = description->features;
	archive->propAddCanUpdate = features.add_can_update;
	archive->propAddCanReplace = features.add_can_replace;
	archive->propAddCanStoreFolders = features.add_can_store_folders;
	archive->propAddCanStoreLinks = features.add_can_store_links;
	archive->propExtractCanAvoidOverwrite = features.extract_can_avoid_overwrite;
	archive->propExtractCanSkipOlder = features.extract_can_skip_older;
	archive->propExtractCanJunkPaths = features.extract_can_junk_paths;
	archive->propPassword = features.password;
	// Testing has no flag of its own: it is offered when the description has a command for it.
	archive->propTest = description->test.size () > 0;
	archive->propCanDeleteAllFiles = features.can_delete_all_files;
	archive->propCanExtractAll = features.can_extract_all;
	archive->propCanDeleteNonEmptyFolders = features.can_delete_non_empty_folders;
	archive->propCanExtractNonEmptyFolders = features.can_extract_non_empty_folders;
	archive->propListFromFile = reads_list_files (description);
}
