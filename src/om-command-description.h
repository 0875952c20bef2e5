/* A command backend described as data.
 *
 * Each backend class holds one constant OmCommandDescription and hands it to
 * om_command_class_set_description() in its class_init; the base then builds
 * every command line from it, and the backend keeps only its listing parser
 * and the slots whose behaviour is really its own (it sets those after the
 * call, so they win).
 *
 * An operation is an argument template: the program's arguments in order,
 * after the program itself.  These placeholders stand for the values of the
 * operation:
 *
 *   "{archive}"     the archive the commands work on
 *   "{names}"       the names, one argument each, passed literally (below)
 *   "{list-file}"   a list file holding the names, one a line, used for
 *                   more than ten names when every template that takes
 *                   names has it; otherwise the names are chunked
 *   "{dest}"        the destination folder of an extraction
 *   "{password}"    the password, as a secret argument (never shown), or
 *                   password_input's value when the program reads it on
 *                   its standard input; with an encrypted header,
 *                   header_password replaces the argument's prefix; left
 *                   out without a password, or no_password in the
 *                   operations of no_password_operations
 *   "{level}"       the switch of the compression level, from levels
 *   "{volume}"      the volume size in kB, left out when not writing volumes
 *   "{volume-bytes}" the same in bytes
 *   "{overwrite}"   overwrite or no_overwrite, as the operation asks
 *   "{skip-older}"  skip_older when the operation asks for it
 *   "{follow-links}" follow_links or no_follow_links, as adding asks
 *   "{junk-paths}"  junk_paths when the extraction asks for it
 *
 * A backend's own placeholders get their values from value_of.
 *
 * A placeholder may stand between a literal prefix and suffix
 * ("-ht/{dest}", "-p{password}", "{dest}/", "-v{volume-bytes}b"); an
 * argument whose value turns out empty is left out.
 *
 * Adding runs in the base folder of the names; extracting runs in the
 * destination (the new private folder of the base) and deleting in the
 * folder of the archive being changed (the private copy's): no program that
 * reads names runs among folders of the user, where one may read a name as
 * something else (arj takes a first name that is a folder there as its
 * base folder).
 *
 * Literal names: in a template with names, the base inserts
 * end_of_options before the first of "{archive}", "{names}" and
 * "{list-file}", unless the template places it itself.  A program without such a
 * marker, which also reads switches among the names, gets "./" before a
 * name to add that begins with "-" and refuses to extract or delete one;
 * so does a name to add that the program would read as its standard
 * input or as a file of arguments.
 * A name holding one of special_chars, which the program would not take
 * literally, is escaped with special_escape, or refused before anything
 * runs when the program has no escape; so is a name that a list file
 * cannot carry.  A refusal is an error
 * with a clear message: a program never runs with a pattern or a switch
 * where a name was meant.
 *
 * Exit statuses: statuses maps exit codes of the archiver's own commands to
 * an outcome; OM_ERROR_NONE makes the code a warning, which counts as
 * success for that command only.  messages maps what the program prints
 * (on either stream, or the one named) when one of its commands fails to
 * the kind of error; for OM_ERROR_MISSING_VOLUME the rest of the line
 * names the volume, and OM_ERROR_COMMAND_ERROR takes the text itself as
 * the cause, for programs that give it in no line of its own.
 *
 * Passwords: a program that reads the password on its standard input
 * (password_input) gets it there, a line each time it may ask, and never
 * on its command line.  Otherwise the description declares the program
 * that reads it as the one that shows it (om_command_get_password_program).
 */
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include "om-command.h"

using OmCommandTemplate = std::initializer_list<const char *>;

struct OmCommandStatus {
	int         status;
	OmErrorType type;
	/* The outcome holds only for an archive with an encrypted entry (a
	 * status that means a wrong password there and damage elsewhere). */
	bool        with_encrypted_entries = false;
};

enum OmCommandChannel {
	OM_COMMAND_ANY_OUTPUT,
	OM_COMMAND_OUTPUT,        /* the standard output only */
	OM_COMMAND_ERROR_OUTPUT,  /* the error output only */
};

struct OmCommandMessage {
	const char       *text;  /* found anywhere in a line */
	OmErrorType       type;
	OmCommandChannel  channel = OM_COMMAND_ANY_OUTPUT;
};

/* The operations, as a set where a rule concerns some of them. */
enum OmCommandOperation : unsigned {
	OM_COMMAND_LIST    = 1 << 0,
	OM_COMMAND_ADD     = 1 << 1,
	OM_COMMAND_REMOVE  = 1 << 2,
	OM_COMMAND_EXTRACT = 1 << 3,
	OM_COMMAND_TEST    = 1 << 4,
	OM_COMMAND_READING = OM_COMMAND_LIST | OM_COMMAND_EXTRACT | OM_COMMAND_TEST,
	OM_COMMAND_NAMING  = OM_COMMAND_ADD | OM_COMMAND_REMOVE | OM_COMMAND_EXTRACT,
	OM_COMMAND_ALL_OPERATIONS = OM_COMMAND_READING | OM_COMMAND_ADD | OM_COMMAND_REMOVE,
};

/* A password read on the standard input. */
struct OmCommandPasswordInput {
	const char *value = nullptr;  /* what "{password}" becomes; NULL: on the command line */
	/* How many times the program may ask: the password is written that
	 * many times, a line each (some programs spin on an input that ends
	 * too early). */
	int         reading_times = 1;  /* listing, extracting, testing */
	int         writing_times = 1;  /* adding, deleting */
};

/* The archive's prop* flags, applied when an object is made. */
struct OmCommandFeatures {
	bool add_can_update = false;
	bool add_can_replace = false;
	bool add_can_store_folders = true;
	bool add_can_store_links = false;
	bool add_can_store_paths = true;  /* false: only the last component of a name is stored */
	bool extract_can_avoid_overwrite = false;
	bool extract_can_skip_older = false;
	bool extract_can_junk_paths = false;
	bool password = false;
	bool can_delete_all_files = true;
	bool can_extract_all = true;  /* false: extracting everything names every entry */
	bool can_delete_non_empty_folders = true;
	bool can_extract_non_empty_folders = true;
};

/* The head of each entry of a backend's table of types, where the types
 * differ in their packages and in what the backend does with them: the
 * entries are structs whose first member is an OmCommandType. */
struct OmCommandType {
	const char *mime_type;
	const char *packages;
};

struct OmCommandTypeTable {
	const void *entries = nullptr;
	gsize       count = 0;
	gsize       entry_size = 0;
};

template <typename Entry, std::size_t N>
constexpr OmCommandTypeTable
om_command_type_table (const std::array<Entry, N> &entries)
{
	return { entries.data (), N, sizeof (Entry) };
}

/* The entry of table for mime_type, NULL for none. */
const OmCommandType *
om_command_type_table_find (const OmCommandTypeTable &table,
                            const char               *mime_type);

struct OmCommandValues;

/* The value of a backend's own placeholder; FALSE to leave the argument out. */
typedef gboolean (*OmCommandValueFunc) (OmCommand             *self,
					std::string_view       placeholder,
					const OmCommandValues &values,
					std::string           &value);

struct OmCommandDescription {
	/* Tried in this order; the first found in PATH runs. */
	std::initializer_list<const char *> programs;
	/* The programs that list, extract and test, when others than
	 * programs do (tried in order); programs then only add and delete. */
	std::initializer_list<const char *> readers = {};
	/* The program of the listing alone, when yet another one: reading
	 * needs it and a reader. */
	const char *lister = nullptr;
	/* A helper of the private folder that runs the program for us: the
	 * commands are <helper> and the template, or "sh" <script> and the
	 * template. */
	const char *helper = nullptr;
	const char *helper_script = nullptr;
	/* Debian packages that provide the programs, comma-separated. */
	const char *packages = nullptr;
	/* NULL-terminated; NULL: those of the table of types. */
	const char *const *mime_types = nullptr;
	/* The backend's types, with their own packages. */
	OmCommandTypeTable types = {};
	/* The types among them that can be written, NULL for all. */
	const char *const *writable_mime_types = nullptr;
	/* Besides OM_ARCHIVE_CAN_READ, and OM_ARCHIVE_CAN_WRITE when there is
	 * an add template, which need a program. */
	int capabilities = OM_ARCHIVE_CAN_STORE_MANY_FILES;
	/* Besides OM_ARCHIVE_CAN_WRITE, where writing is possible. */
	int write_capabilities = 0;
	/* A set of volumes that was read cannot be changed. */
	bool volumes_are_read_only = false;
	OmCommandFeatures features = {};
	/* Every command of the programs runs with the standard locale, so
	 * that their messages can be matched. */
	bool standard_locale = false;

	/* The listing: its template, the parsers of its lines (data is the
	 * OmCommand), functions run before each run of it and after it
	 * ended, and one run after it before its statuses and messages are
	 * judged. */
	OmCommandTemplate list = {};
	LineFunc list_out_line = nullptr;
	LineFunc list_err_line = nullptr;
	ProcFunc list_begin = nullptr;
	ProcFunc list_end = nullptr;
	ContinueFunc list_continue = nullptr;
	/* The readers of the progress lines of the other operations, and
	 * functions run before each extraction and deletion. */
	LineFunc add_out_line = nullptr;
	LineFunc remove_out_line = nullptr;
	LineFunc extract_out_line = nullptr;
	ProcFunc extract_begin = nullptr;
	ProcFunc remove_begin = nullptr;
	/* Run after each extraction command before its statuses and messages
	 * are judged (data is the OmCommand): it may find that the program
	 * only left some entries out (see om_command_leave_out_entry). */
	ContinueFunc extract_continue = nullptr;
	/* Run before the commands of a listing, an extraction and a test are
	 * built (the file to read may change, to the first volume of a set). */
	void (*before_reading) (OmCommand *self) = nullptr;

	/* The beginning of a line in which the program names a file to add
	 * that it could not read (arj: "Can't find "), which it reports with
	 * no more than a warning status: such a line fails the adding, and
	 * the rest of the line names the file — up to the text that ends the
	 * name when there is one (7-Zip: "name : errno=13 : Permission
	 * denied", the line beginning with the name). */
	const char *add_unread_file_line = nullptr;
	const char *add_unread_file_name_end = nullptr;

	OmCommandTemplate add = {};
	OmCommandTemplate update = {};        /* adding only newer files; add when empty */
	OmCommandTemplate remove = {};
	OmCommandTemplate extract = {};
	OmCommandTemplate extract_junk_paths = {};  /* extract when empty */
	OmCommandTemplate test = {};

	/* Stands in for a missing password (by default when extracting), so
	 * that an encrypted entry fails, instead of being skipped or of the
	 * program waiting for one. */
	const char *no_password = nullptr;
	unsigned no_password_operations = OM_COMMAND_EXTRACT;
	OmCommandPasswordInput password_input = {};
	const char *header_password = nullptr;
	/* The program cannot take a password where other users cannot read
	 * it: an operation other than listing that has one is refused with
	 * this message before anything runs (mark it with N_). */
	const char *password_refusal = nullptr;
	const char *overwrite = "";
	const char *no_overwrite = "";
	const char *skip_older = "";
	const char *follow_links = "";
	const char *no_follow_links = "";
	const char *junk_paths = "";
	/* By OmCompression: very fast, fast, normal, maximum. */
	std::initializer_list<const char *> levels = {};
	/* What makes the program read an argument as a list file ("@"): it
	 * comes before the path of "{list-file}", and a name that begins with
	 * it goes into a list file, never onto the command line. */
	const char *list_file_prefix = "";
	/* The program reads a list file as UTF-8 text: names that are not
	 * go on the command line instead. */
	bool list_file_is_utf8 = false;
	/* The program trims the blanks at both ends of a line of its list file
	 * and the double quotes around it: names that have them go on the
	 * command line instead. */
	bool list_file_trims_lines = false;

	const char *end_of_options = nullptr;
	/* The program reads no switch after the archive: a name there is
	 * never one. */
	bool no_switches_after_archive = false;
	/* What the program reads as something other than a file to add, even
	 * after end_of_options: the name of its standard input (zip: "-"),
	 * and the first character of a file whose words it reads as arguments
	 * (ar: "@"). Such a name is added as "./name". */
	const char *standard_input_name = nullptr;
	char response_file_prefix = '\0';
	/* The characters the program does not take literally in a name (the
	 * patterns it expands, a separator it rewrites, a line break its
	 * listing cannot show), and the character that makes the next one
	 * literal ('\0': none, and such names are refused). */
	const char *special_chars = nullptr;
	char special_escape = '\0';
	/* The operations whose names special_chars concerns. */
	unsigned special_operations = OM_COMMAND_NAMING;
	/* The refusal of a name with special_chars and no escape, with the
	 * name for its "%s"; NULL for the usual one. */
	const char *special_refusal = nullptr;
	/* The operations in which a name with a control character is refused:
	 * the program lists it otherwise than as itself. */
	unsigned control_character_operations = 0;

	std::initializer_list<OmCommandStatus> statuses = {};
	std::initializer_list<OmCommandMessage> messages = {};

	OmCommandValueFunc value_of = nullptr;
};

/* Makes the class read its commands, types, capabilities, packages and
 * features from description, which must outlive the class. */
void   om_command_class_set_description (OmCommandClass             *klass,
                                         const OmCommandDescription *description);

/* Sets the archive's prop* flags from the description, when there is one. */
void   om_command_apply_description     (OmCommand                  *self);

/* The description of the object's class, NULL for a backend without one. */
const OmCommandDescription *
       om_command_get_description       (OmCommand                  *self);

/* The program of the description that runs: the first found in PATH, else
 * the first of the list. */
const char *
       om_command_description_program   (const OmCommandDescription *description);

/* The values of one command built from a template. */
struct OmCommandValues {
	OmCommandOperation operation = OM_COMMAND_LIST;
	GList      *names = nullptr;      /* strings */
	const char *list_file = nullptr;
	const char *dest_dir = nullptr;
	const char *working_dir = nullptr;
	gboolean    overwrite = TRUE;
	gboolean    skip_older = FALSE;
	gboolean    follow_links = FALSE;
	gboolean    junk_paths = FALSE;
	LineFunc    out_line = nullptr;   /* reads the command's output */
	ProcFunc    begin = nullptr;      /* run just before the command starts */
	gpointer    begin_data = nullptr;
	/* In place of the judgement of statuses and messages. */
	ContinueFunc continue_func = nullptr;
	gpointer    continue_data = nullptr;
};

/* The values of an extraction as the extract slot receives it: run in
 * the destination. */
OmCommandValues om_command_extraction_values (GList      *file_list,
                                             const char *from_file,
                                             const char *dest_dir,
                                             gboolean    overwrite,
                                             gboolean    skip_older);

/* Queues one command of the description's program from template; FALSE
 * with error set, and nothing queued, when a name cannot be passed
 * literally. */
gboolean om_command_queue_template      (OmCommand                  *self,
                                         const OmCommandDescription *description,
                                         OmCommandTemplate           args,
                                         const OmCommandValues      &values,
                                         GError                    **error);

/* Whether the program can be handed every name of names literally in
 * operation, in a list file when in_list_file; the refusal names the
 * first that cannot. */
gboolean om_command_names_are_literal   (const OmCommandDescription *description,
                                         GList                      *names,
                                         OmCommandOperation          operation,
                                         gboolean                    in_list_file,
                                         GError                    **error);

/* Whether a name of names must go through a list file: the program would
 * read it as one on its command line. */
gboolean om_command_names_need_list_file (const OmCommandDescription *description,
                                          GList                      *names);
