#include "om-command-description.h"

#include <cstring>
#include <glib/gi18n.h>
#include <string>
#include <string_view>
#include "file-utils.h"
#include "glib-utils.h"
#include "listing-utils.h"

namespace {

constexpr std::string_view kArchive = "{archive}";
constexpr std::string_view kNames = "{names}";
constexpr std::string_view kListFile = "{list-file}";
constexpr std::string_view kDest = "{dest}";
constexpr std::string_view kPassword = "{password}";
constexpr std::string_view kLevel = "{level}";
constexpr std::string_view kVolume = "{volume}";
constexpr std::string_view kOverwrite = "{overwrite}";
constexpr std::string_view kSkipOlder = "{skip-older}";

/* The descriptions, by class: a class without one inherits its parent's. */
GQuark
description_quark (void)
{
	return g_quark_from_static_string ("om-command-description");
}

const OmCommandDescription *
class_description (gpointer klass)
{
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

bool
has_placeholder (OmCommandTemplate args,
		 std::string_view  placeholder)
{
	for (const char *arg : args)
		if (std::string_view (arg).ends_with (placeholder))
			return true;
	return false;
}

/* The argument split into its literal prefix and its placeholder (empty
 * for a literal argument). */
std::pair<std::string_view, std::string_view>
split_argument (std::string_view arg)
{
	if (!arg.ends_with ('}'))
		return { arg, {} };
	const auto open = arg.rfind ('{');
	if (open == std::string_view::npos)
		return { arg, {} };
	return { arg.substr (0, open), arg.substr (open) };
}

bool
is_positional (std::string_view arg)
{
	return arg == kArchive || arg == kNames || arg == kListFile;
}

const char *
level_switch (const OmCommandDescription *description,
	      OmCompression               compression)
{
	if (description->levels.size () == 0)
		return nullptr;
	int level = compression;
	if (level < 0 || level >= (int) description->levels.size ())
		level = OM_COMPRESSION_NORMAL;
	return description->levels.begin ()[level];
}

bool
reads_switches_among_names (const OmCommandDescription *description)
{
	return description->end_of_options == nullptr && !description->no_switches_after_archive;
}

/* The name as the program must see it to take it literally. */
std::string
literal_name (const OmCommandDescription *description,
	      const char                 *name)
{
	std::string result;
	if (name[0] == '-' && reads_switches_among_names (description))
		result = "./";
	for (const char *c = name; *c != '\0'; c++) {
		if (description->special_escape != '\0' && strchr (description->special_chars, *c) != nullptr)
			result += description->special_escape;
		result += *c;
	}
	return result;
}

/* The generic slots */

gboolean
generic_list (OmCommand *self)
{
	const OmCommandDescription *description = om_command_get_description (self);
	om_process_set_out_line_func (self->process, description->list_out_line, self);
	om_process_set_err_line_func (self->process, description->list_err_line, self);
	OmCommandValues values;
	values.begin = description->list_begin;
	values.begin_data = self;
	return om_command_queue_template (self, description, description->list, values, nullptr);
}

void
generic_add (OmCommand  *self,
	     const char *from_file,
	     GList      *file_list,
	     const char *base_dir,
	     gboolean    update,
	     gboolean    )
{
	const OmCommandDescription *description = om_command_get_description (self);
	OmCommandValues values;
	values.names = file_list;
	values.list_file = from_file;
	values.working_dir = base_dir;
	values.adding = TRUE;
	const OmCommandTemplate args = (update && description->update.size () > 0) ? description->update : description->add;
	om_command_queue_template (self, description, args, values, nullptr);
}

void
generic_delete (OmCommand  *self,
		const char *from_file,
		GList      *file_list)
{
	const OmCommandDescription *description = om_command_get_description (self);
	g_autofree char *archive_folder = g_path_get_dirname (self->filename);
	OmCommandValues values;
	values.names = file_list;
	values.list_file = from_file;
	values.working_dir = archive_folder;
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
	const OmCommandTemplate args = (junk_paths && description->extract_junk_paths.size () > 0)
				       ? description->extract_junk_paths : description->extract;
	const OmCommandValues values = om_command_extraction_values (file_list, from_file, dest_dir, overwrite, skip_older);
	om_command_queue_template (self, description, args, values, nullptr);
}

void
generic_test (OmCommand *self)
{
	const OmCommandDescription *description = om_command_get_description (self);
	OmCommandValues values;
	om_command_queue_template (self, description, description->test, values, nullptr);
}

const char **
generic_get_mime_types (OmArchive *archive)
{
	return const_cast<const char **> (archive_description (archive)->mime_types);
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
	if (mime_type != nullptr && !type_is_listed (description->mime_types, mime_type))
		return (OmArchiveCap) capabilities;
	if (_g_program_is_available (om_command_description_program (description), check_command)) {
		capabilities |= OM_ARCHIVE_CAN_READ;
		const bool writable_type = description->writable_mime_types == nullptr || mime_type == nullptr
					   || type_is_listed (description->writable_mime_types, mime_type);
		if (description->add.size () > 0 && writable_type)
			capabilities |= OM_ARCHIVE_CAN_WRITE;
	}
	return (OmArchiveCap) capabilities;
}

const char *
generic_get_packages (OmArchive  *archive,
		      const char *)
{
	return archive_description (archive)->packages;
}

/* Run after every command of the program: its statuses and messages name
 * the kind of failure. */
gboolean
archiver_continue (OmError  **error,
		   gpointer   user_data)
{
	if (*error == nullptr || (*error)->type == OM_ERROR_NONE || (*error)->type == OM_ERROR_STOPPED)
		return TRUE;

	auto self = OM_COMMAND (user_data);
	const OmCommandDescription *description = om_command_get_description (self);

	if ((*error)->type == OM_ERROR_COMMAND_ERROR) {
		for (const auto &entry : description->statuses) {
			if (entry.status == (*error)->status && entry.type != OM_ERROR_NONE) {
				om_error_set (*error, entry.type, (*error)->status, nullptr);
				return TRUE;
			}
		}
	}

	for (const auto &message : description->messages) {
		for (GList *lines : { self->process->err.raw, self->process->out.raw }) {
			for (GList *scan = lines; scan; scan = scan->next) {
				if (strstr (static_cast<char *> (scan->data), message.text) != nullptr) {
					om_error_set (*error, message.type, (*error)->status, nullptr);
					return TRUE;
				}
			}
		}
	}
	return TRUE;
}

} // namespace

const OmCommandDescription *
om_command_get_description (OmCommand *self)
{
	return archive_description (OM_ARCHIVE (self));
}

const char *
om_command_description_program (const OmCommandDescription *description)
{
	for (const char *program : description->programs) {
		g_autofree char *path = g_find_program_in_path (program);
		if (path != nullptr)
			return program;
	}
	return *description->programs.begin ();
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
	values.working_dir = dest_dir;
	values.overwrite = overwrite;
	values.skip_older = skip_older;
	values.extracting = TRUE;
	return values;
}

gboolean
om_command_names_are_literal (const OmCommandDescription *description,
			      GList                      *names,
			      gboolean                    adding,
			      gboolean                    in_list_file,
			      GError                    **error)
{
	const char *program = om_command_description_program (description);
	for (GList *scan = names; scan; scan = scan->next) {
		auto name = static_cast<const char *> (scan->data);
		const char *problem = nullptr;
		if (description->special_chars != nullptr && description->special_escape == '\0'
		    && strpbrk (name, description->special_chars) != nullptr)
			problem = _("“%s” cannot be passed to %s: the program would not take it literally.");
		else if (name[0] == '-' && reads_switches_among_names (description) && !adding)
			problem = _("“%s” cannot be passed to %s: the program would read it as a switch.");
		else if (in_list_file && strchr (name, '\n') != nullptr)
			problem = _("“%s” cannot be passed to %s: the name holds a line break.");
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
	if (!om_command_names_are_literal (description, values.names, values.adding, values.list_file != nullptr, error))
		return FALSE;

	auto archive = OM_ARCHIVE (self);
	OmProcess *process = self->process;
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
		om_process_begin_command (process, om_command_description_program (description));
	}
	if (values.working_dir != nullptr)
		om_process_set_working_dir (process, values.working_dir);
	if (values.continue_func != nullptr)
		om_process_set_continue_func (process, values.continue_func, values.continue_data);
	else
		om_process_set_continue_func (process, archiver_continue, self);
	for (const auto &entry : description->statuses)
		if (entry.type == OM_ERROR_NONE)
			om_process_add_warning_status (process, entry.status);
	if (values.begin != nullptr)
		om_process_set_begin_func (process, values.begin, values.begin_data);

	/* The archive's path is absolute: only names need the marker. */
	bool marker_added = description->end_of_options == nullptr
			    || (!has_placeholder (args, kNames) && !has_placeholder (args, kListFile));
	for (const char *arg : args)
		marker_added = marker_added || g_strcmp0 (arg, description->end_of_options) == 0;
	for (const char *template_arg : args) {
		const auto [prefix, placeholder] = split_argument (template_arg);
		if (!marker_added && is_positional (template_arg)) {
			om_process_add_arg (process, description->end_of_options);
			marker_added = true;
		}

		auto add_with_prefix = [&] (const char *value) {
			if (value == nullptr)
				return;
			std::string arg (prefix);
			arg += value;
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
			if (values.list_file != nullptr)
				continue;
			for (GList *scan = values.names; scan; scan = scan->next)
				om_process_add_arg (process, literal_name (description, static_cast<const char *> (scan->data)).c_str ());
		}
		else if (placeholder == kListFile) {
			if (values.list_file != nullptr)
				add_with_prefix (values.list_file);
		}
		else if (placeholder == kDest) {
			add_with_prefix (values.dest_dir);
		}
		else if (placeholder == kPassword) {
			if (archive->password != nullptr && *archive->password != '\0')
				om_process_add_secret_arg (process, std::string (prefix).c_str (), archive->password);
			else if (values.extracting && description->no_password_on_extract != nullptr)
				om_process_add_arg (process, description->no_password_on_extract);
		}
		else if (placeholder == kLevel) {
			add_with_prefix (level_switch (description, archive->compression));
		}
		else if (placeholder == kVolume) {
			if (archive->volume_size > 0) {
				g_autofree char *size = g_strdup_printf ("%u", archive->volume_size / 1024);
				add_with_prefix (size);
			}
		}
		else if (placeholder == kOverwrite) {
			add_with_prefix (values.overwrite ? description->overwrite : description->no_overwrite);
		}
		else if (placeholder == kSkipOlder) {
			add_with_prefix (values.skip_older ? description->skip_older : "");
		}
		else {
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
	g_type_set_qdata (G_TYPE_FROM_CLASS (klass), description_quark (), (gpointer) description);

	auto archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = generic_get_mime_types;
	archive_class->get_capabilities = generic_get_capabilities;
	archive_class->get_packages = generic_get_packages;

	klass->list = (description->list.size () > 0) ? generic_list : nullptr;
	klass->add = (description->add.size () > 0) ? generic_add : nullptr;
	klass->delete_files = (description->remove.size () > 0) ? generic_delete : nullptr;
	klass->extract = (description->extract.size () > 0) ? generic_extract : nullptr;
	klass->test = (description->test.size () > 0) ? generic_test : nullptr;
}

/* More than ten names go to a list file only when every operation on names
 * can read one. */
static bool
reads_list_files (const OmCommandDescription *description)
{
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
	archive->propTest = description->test.size () > 0;
	archive->propCanDeleteAllFiles = features.can_delete_all_files;
	archive->propCanExtractAll = features.can_extract_all;
	archive->propListFromFile = reads_list_files (description);
}
