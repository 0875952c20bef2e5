/*
 * Collects small helpers over GLib: object and list ownership, enum and settings lookups, strings,
 * file-name patterns, archive paths, content sniffing, and the splitting of command output into
 * fields, numbers and times. Most work on their arguments alone; the interned-string table and the
 * home folder are kept for the life of the process. A pattern text passes through glob_to_regex()
 * into a NULL-ended array of regular expressions, which _g_regexp_matchv() tests and
 * _g_regexp_freev() releases. A const char * result points into the argument or the interned table
 * and is not freed; a char * result is a new string, except from the in-place trimmers and the two
 * blank skippers.
 */
#include "glib-utils.h"

#include <array>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <glib/gi18n.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

/* Objects and lists */

gpointer
_g_object_ref (gpointer object)
{
	// g_object_ref() complains about NULL, so NULL is passed through without calling it.
	return (object != nullptr) ? g_object_ref (object) : nullptr;
}

void
_g_object_unref (gpointer object)
{
	if (object != nullptr)
		g_object_unref (object);
}

void
_g_clear_object (gpointer object_ptr)
{
	// The argument must be the address of an object pointer. Being a gpointer, it would also
	// accept the object itself without a compiler message, and the object's first bytes would then
	// be overwritten.
	auto ptr = static_cast<GObject **> (object_ptr);
	if (ptr == nullptr)
		return;
	/* Cleared first so that a finalizer never sees the dying object. */
	GObject *old = *ptr;
	*ptr = nullptr;
	_g_object_unref (old);
}

GList *
_g_object_list_ref (GList *list)
{
	// New links, same objects, each with one more reference, to be undone by
	// _g_object_list_unref(). The elements must not be NULL, as the plain g_object_ref() is used.
	// The "+" turns the lambda into the C function pointer GLib wants.
	return g_list_copy_deep (list, +[] (gconstpointer object, gpointer) -> gpointer {
		return g_object_ref (const_cast<gpointer> (object));
	}, nullptr);
}

void
_g_object_list_unref (GList *list)
{
	g_list_free_full (list, g_object_unref);
}

void
_g_error_free (GError *error)
{
	if (error != nullptr)
		g_error_free (error);
}

void
_g_string_list_free (GList *path_list)
{
	g_list_free_full (path_list, g_free);
}

GList *
_g_string_list_dup (GList *path_list)
{
	return g_list_copy_deep (path_list, +[] (gconstpointer str, gpointer) -> gpointer {
		return g_strdup (static_cast<const char *> (str));
	}, nullptr);
}

GPtrArray *
_g_ptr_array_copy (GPtrArray *array)
{
	if (array == nullptr)
		return nullptr;

	/* Not g_ptr_array_copy: that one would share the element free function
	 * and free every element twice. */
	GPtrArray *copy = g_ptr_array_sized_new (array->len);
	for (guint i = 0; i < array->len; i++)
		g_ptr_array_add (copy, g_ptr_array_index (array, i));
	// The copy has no element free function: it borrows the elements, which must outlive it or be
	// released by someone else.
	return copy;
}

void
_g_ptr_array_free_full (GPtrArray *array,
			GFunc      free_func,
			gpointer   user_data)
{
	if (array == nullptr)
		return;
	// Without a free_func the elements are left alone, even when the array was created with a free
	// function of its own.
	if (free_func != nullptr)
		g_ptr_array_foreach (array, free_func, user_data);
	// Cleared before the array goes, or g_ptr_array_free() would free the elements a second time
	// after the loop above.
	g_ptr_array_set_free_func (array, nullptr);
	g_ptr_array_free (array, TRUE);
}

void
_g_ptr_array_reverse (GPtrArray *array)
{
	if (array != nullptr)
		std::reverse (array->pdata, array->pdata + array->len);
}

/* The returned records live in the enumeration class, and the classes of
 * static types are never finalized. */
GEnumValue *
_g_enum_type_get_value (GType enum_type,
			int   value)
{
	// Checked before the class is fetched, because the cast below is valid only for enumeration
	// types. A value the enumeration does not declare also gives NULL.
	if (!G_TYPE_IS_ENUM (enum_type))
		return nullptr;
	g_autoptr (GEnumClass) enum_class = static_cast<GEnumClass *> (g_type_class_ref (enum_type));
	return g_enum_get_value (enum_class, value);
}

GEnumValue *
_g_enum_type_get_value_by_nick (GType       enum_type,
				const char *nick)
{
	if (!G_TYPE_IS_ENUM (enum_type) || nick == nullptr)
		return nullptr;
	g_autoptr (GEnumClass) enum_class = static_cast<GEnumClass *> (g_type_class_ref (enum_type));
	return g_enum_get_value_by_nick (enum_class, nick);
}

GList *
_g_key_file_get_string_list (GKeyFile    *key_file,
			     const char  *group_name,
			     const char  *key,
			     GError     **error)
{
	g_autofree char **strv = g_key_file_get_string_list (key_file, group_name, key, nullptr, error);
	// NULL here means failure, with error set. A key with no strings ends as a NULL list too, so
	// the caller needs error to tell the two apart.
	if (strv == nullptr)
		return nullptr;

	/* The list takes over the strings, only the vector is freed. */
	GList *list = nullptr;
	for (char **scan = strv; *scan != nullptr; scan++)
		list = g_list_prepend (list, *scan);
	// Prepending and then reversing keeps the file's order in linear time; appending would walk
	// the list for every string.
	return g_list_reverse (list);
}

GSettings *
_g_settings_new_if_schema_installed (const char *schema_id)
{
	GSettingsSchemaSource *source = g_settings_schema_source_get_default ();
	if (source == nullptr || schema_id == nullptr)
		return nullptr;

	// g_settings_new() aborts the program when the schema is missing, so it is looked up first.
	// TRUE extends the search to the parent sources.
	g_autoptr (GSettingsSchema) schema = g_settings_schema_source_lookup (source, schema_id, TRUE);
	if (schema == nullptr)
		return nullptr;
	// With no path given, the schema has to carry a path of its own; a relocatable one does not
	// fit here.
	return g_settings_new_full (schema, nullptr, nullptr);
}

/* Strings */

gboolean
_g_strchrs (const char *str,
	    const char *chars)
{
	if (str == nullptr || chars == nullptr)
		return FALSE;
	return strpbrk (str, chars) != nullptr;
}

char *
_g_str_substitute (const char *str,
		   const char *from_str,
		   const char *to_str)
{
	if (str == nullptr)
		return nullptr;
	// g_strsplit() refuses an empty delimiter, so there is nothing to replace and a copy is
	// returned.
	if (from_str == nullptr || *from_str == '\0')
		return g_strdup (str);

	/* A missing replacement is the empty string, also for a whole match. */
	const char *replacement = (to_str != nullptr) ? to_str : "";
	if (strcmp (str, from_str) == 0)
		return g_strdup (replacement);

	// Splits at every from_str and joins with the replacement: "a--b--" with "--" to "+" gives the
	// pieces "a", "b", "" and then "a+b+". Replaced text is not searched again, so to_str may
	// contain from_str.
	g_auto (GStrv) pieces = g_strsplit (str, from_str, -1);
	return g_strjoinv (replacement, pieces);
}

gboolean
_g_str_equal (const char *s1,
	      const char *s2)
{
	// Two NULLs are equal, while NULL and "" differ.
	return g_strcmp0 (s1, s2) == 0;
}

// Puts prefix before and postfix after each byte found in meta_chars; '\0' for either means none.
// "a*b" with "*", '[' and ']' becomes "a[*]b".
char *
_g_str_escape_full (const char *str,
		    const char *meta_chars,
		    const char  prefix,
		    const char  postfix)
{
	if (str == nullptr)
		return nullptr;
	if (meta_chars == nullptr)
		return g_strdup (str);

	GString *escaped = g_string_sized_new (strlen (str));
	for (const char *scan = str; *scan != '\0'; scan++) {
		const bool is_meta = strchr (meta_chars, *scan) != nullptr;
		if (is_meta && prefix != '\0')
			g_string_append_c (escaped, prefix);
		g_string_append_c (escaped, *scan);
		if (is_meta && postfix != '\0')
			g_string_append_c (escaped, postfix);
	}
	return g_string_free (escaped, FALSE);
}

char *
_g_str_escape (const char *str,
	       const char *meta_chars)
{
	// A backslash already in str is escaped only if meta_chars lists it.
	return _g_str_escape_full (str, meta_chars, '\\', '\0');
}

const char *
_g_str_get_static (const char *str)
{
	if (str == nullptr)
		return nullptr;

	/* Process-wide and never freed: callers keep the pointers forever. */
	static std::mutex mutex;
	static GHashTable *table = g_hash_table_new (g_str_hash, g_str_equal);

	// Lookup and insertion share one lock, so two threads asking for the same new text get the
	// same pointer. Interned strings can therefore be compared by address.
	std::lock_guard<std::mutex> lock (mutex);
	auto interned = static_cast<const char *> (g_hash_table_lookup (table, str));
	if (interned == nullptr) {
		char *copy = g_strdup (str);
		g_hash_table_add (table, copy);
		interned = copy;
	}
	return interned;
}

gboolean
_g_utf8_all_spaces (const char *text)
{
	if (text == nullptr)
		return TRUE;
	for (const char *scan = text; *scan != '\0'; scan = g_utf8_next_char (scan)) {
		const gunichar ch = g_utf8_get_char_validated (scan, -1);
		// Bytes that are not valid UTF-8 count as text. Returning here also keeps
		// g_utf8_next_char() from stepping over the terminator after a truncated character.
		if (ch == (gunichar) -1 || ch == (gunichar) -2 || !g_unichar_isspace (ch))
			return FALSE;
	}
	return TRUE;
}

char **
_g_utf8_strsplit (const char *string,
		  const char *delimiter,
		  int         max_tokens)
{
	g_return_val_if_fail (string != nullptr, nullptr);
	g_return_val_if_fail (delimiter != nullptr && *delimiter != '\0', nullptr);

	/* UTF-8 is self-synchronizing: a byte-wise match of a valid delimiter
	 * always falls on character boundaries. */
	return g_strsplit (string, delimiter, max_tokens);
}

char *
g_utf8_strchug (char *string)
{
	if (string == nullptr)
		return nullptr;

	char *scan = string;
	// Reads characters without validating them, so the string must already be valid UTF-8.
	while (*scan != '\0' && g_unichar_isspace (g_utf8_get_char (scan)))
		scan = g_utf8_next_char (scan);
	// The text moves to the front instead of the pointer moving forward, so the caller can still
	// free what it allocated. The ranges may overlap, hence memmove, and the extra byte is the
	// terminator.
	memmove (string, scan, strlen (scan) + 1);
	return string;
}

char *
g_utf8_strchomp (char *string)
{
	if (string == nullptr)
		return nullptr;

	char *end = string + strlen (string);
	// Everything from end onwards is white space at each turn. Stepping back by characters and not
	// bytes matters for spaces such as U+3000, which take three bytes; an all-space string becomes
	// empty.
	while (end > string) {
		char *prev = g_utf8_find_prev_char (string, end);
		if (prev == nullptr || !g_unichar_isspace (g_utf8_get_char (prev)))
			break;
		end = prev;
	}
	*end = '\0';
	return string;
}

/* File-name patterns */

constexpr int MAX_PATTERNS = 128;

// The size must equal the number of names: a spare slot would hold an empty name and make "[::]"
// count as a class. Each name must also be one the regular-expression library knows, since the
// class is copied there unchanged.
constexpr std::array<std::string_view, 12> named_classes = {
	"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct", "space", "upper", "xdigit"
};

/* The length of the named class ("[:digit:]") at glob[i] inside a class,
 * 0 when there is none there. */
static gsize
named_class_length (std::string_view glob,
		    gsize            i)
{
	if (!glob.substr (i).starts_with ("[:"))
		return 0;
	// For "[:digit:]" at i the ":]" is found at i + 7, the name between is "digit", and the length
	// is 7 + 2 = 9.
	const auto close = glob.find (":]", i + 2);
	if (close == std::string_view::npos)
		return 0;
	const std::string_view name = glob.substr (i + 2, close - i - 2);
	return (std::find (named_classes.begin (), named_classes.end (), name) != named_classes.end ()) ? close + 2 - i : 0;
}

/* The body of a closed class "[...]" starting at glob[start], as a class of
 * the regular expression; the index of its "]" in end.  Nothing when the
 * class is not closed: its "[" then stands for itself. */
static std::optional<std::string>
glob_class_to_regex (std::string_view  glob,
		     gsize             start,
		     gsize            &end)
{
	gsize i = start + 1;
	// Globs negate with "!" and regular expressions with "^"; both are accepted. "[!a-c]" starts
	// its members at index 2, closes at 5 and becomes "[^a-c]".
	const bool negated = i < glob.size () && (glob[i] == '!' || glob[i] == '^');
	if (negated)
		i++;
	const gsize first = i;
	if (i < glob.size () && glob[i] == ']')  /* a "]" first is a member */
		i++;
	// Named classes are stepped over whole, because the "]" of "[[:digit:]x]" that belongs to the
	// name would otherwise close the class too early.
	while (i < glob.size () && glob[i] != ']') {
		const gsize named = named_class_length (glob, i);
		i += (named > 0) ? named : 1;
	}
	if (i >= glob.size ())
		return std::nullopt;

	std::string regex = negated ? "[^" : "[";
	for (gsize j = first; j < i;) {
		if (const gsize named = named_class_length (glob, j)) {
			regex += glob.substr (j, named);
			j += named;
			continue;
		}
		const char c = glob[j++];
		// These would change the meaning of the class, so they become literal members: "[]a]"
		// turns into "[\]a]". The "-" is left as it is to keep ranges working.
		if (c == '\\' || c == '[' || c == ']' || c == '^')
			regex += '\\';
		regex += c;
	}
	end = i;
	return regex + "]";
}

/* One glob as a regular expression that matches the whole name. */
static std::string
glob_to_regex (std::string_view glob)
{
	// Anchored at both ends, since a regular expression otherwise matches anywhere in the name.
	// "\z" is used because "$" would also accept a newline at the end. "*.tar.?z" becomes
	// "\A.*\.tar\..z\z".
	std::string regex = "\\A";
	for (gsize i = 0; i < glob.size (); i++) {
		const char c = glob[i];
		if (c == '*') {
			regex += ".*";
			continue;
		}
		// Stands for one character, not one byte, unless the expression is compiled with
		// G_REGEX_RAW.
		if (c == '?') {
			regex += '.';
			continue;
		}
		if (c == '[') {
			gsize end = 0;
			// An unclosed class gives no value, and the "[" then falls through to the escaping
			// below.
			if (auto klass = glob_class_to_regex (glob, i, end)) {
				regex += *klass;
				// Left on the closing "]"; the loop's own increment steps past it.
				i = end;
				continue;
			}
		}
		/* Escaped, every ASCII sign stands for itself; letters, digits and
		 * the bytes of other characters already do. */
		if (g_ascii_ispunct (c) || g_ascii_isspace (c))
			regex += '\\';
		regex += c;
	}
	return regex + "\\z";
}

char **
_g_regexp_get_patternv (const char *pattern_string)
{
	if (pattern_string == nullptr)
		return nullptr;

	// Past MAX_PATTERNS the text is no longer split: the last entry keeps the remainder, where a
	// ";" is an ordinary character.
	char **patterns = g_strsplit (pattern_string, ";", MAX_PATTERNS);
	for (char **scan = patterns; *scan != nullptr; scan++) {
		g_strstrip (*scan);
		// A blank entry stays in the vector as an empty string, so index i still refers to the
		// i-th part of the text. _g_regexp_split_from_patterns() relies on this.
		std::string regex = (**scan == '\0') ? std::string () : glob_to_regex (*scan);
		g_free (*scan);
		*scan = g_strdup (regex.c_str ());
	}
	return patterns;
}

GRegex **
_g_regexp_split_from_patterns (const char         *pattern_string,
			       GRegexCompileFlags  compile_options,
			       GError            **error)
{
	// Split the same way and with the same limit as in _g_regexp_get_patternv(), so globs[i] is
	// the user's text behind patterns[i] and can be quoted in the error message.
	g_auto (GStrv) globs = (pattern_string != nullptr) ? g_strsplit (pattern_string, ";", MAX_PATTERNS) : nullptr;
	g_auto (GStrv) patterns = _g_regexp_get_patternv (pattern_string);
	// No pattern text is no failure: NULL comes back with error unset, and _g_regexp_matchv()
	// takes it as matching everything.
	if (patterns == nullptr)
		return nullptr;

	// Zeroed and one slot longer than needed, so the array ends with NULL at every moment and can
	// be freed halfway through when a pattern fails.
	GRegex **regexps = g_new0 (GRegex *, g_strv_length (patterns) + 1);
	int n = 0;
	for (int i = 0; patterns[i] != nullptr; i++) {
		/* An empty pattern could only match emptily; dropping it keeps a
		 * blank pattern text meaning "everything". */
		if (*patterns[i] == '\0')
			continue;

		g_autoptr (GError) local_error = nullptr;
		// G_REGEX_DOTALL lets "*" and "?" match a newline, which a file name may contain.
		// G_REGEX_MATCH_NOTEMPTY stays with the expression, so even "*" does not match an empty
		// name.
		GRegex *regex = g_regex_new (patterns[i],
					     (GRegexCompileFlags) (compile_options | G_REGEX_OPTIMIZE | G_REGEX_DOTALL),
					     G_REGEX_MATCH_NOTEMPTY,
					     &local_error);
		if (regex == nullptr) {
			g_set_error (error, G_REGEX_ERROR, local_error->code, _("The pattern “%s” cannot be used: %s"),
				     g_strstrip (globs[i]), local_error->message);
			_g_regexp_freev (regexps);
			return nullptr;
		}
		// n runs apart from i so that skipped blanks leave no gap: "*.txt; ;*.md" fills slots 0
		// and 1. A NULL in between would hide the later expressions.
		regexps[n++] = regex;
	}
	return regexps;
}

gboolean
_g_regexp_matchv (GRegex           **regexps,
		  const char        *string,
		  GRegexMatchFlags   match_options)
{
	// Tested before the string, so with no expressions even a NULL string matches.
	if (regexps == nullptr || regexps[0] == nullptr)
		return TRUE;
	if (string == nullptr)
		return FALSE;
	for (GRegex **scan = regexps; *scan != nullptr; scan++)
		if (g_regex_match (*scan, string, match_options, nullptr))
			return TRUE;
	return FALSE;
}

void
_g_regexp_freev (GRegex **regexps)
{
	if (regexps == nullptr)
		return;
	for (GRegex **scan = regexps; *scan != nullptr; scan++)
		g_regex_unref (*scan);
	g_free (regexps);
}

/* Time */

char *
_g_time_to_string (time_t time)
{
	g_autoptr (GDateTime) date_time = g_date_time_new_from_unix_local (time);
	// A time outside the range of GDateTime gives no object; the empty string then lets callers
	// show the result without a NULL check.
	if (date_time == nullptr)
		return g_strdup ("");
	/* Translators: the modification time of a file; see strftime(3). */
	char *text = g_date_time_format (date_time, _("%d %B %Y, %H:%M"));
	return (text != nullptr) ? text : g_strdup ("");
}

/* Archive paths */

const char *
_g_path_get_basename (const char *path)
{
	if (path == nullptr)
		return nullptr;
	// Unlike g_path_get_basename(), a path that ends in "/" gives an empty string: "a/b/" has
	// nothing after its last separator.
	const char *last_separator = strrchr (path, '/');
	return (last_separator != nullptr) ? last_separator + 1 : path;
}

char *
_g_path_get_dir_name (const char *path)
{
	if (path == nullptr)
		return nullptr;

	// Gives the last component, ignoring one final "/": both "/a/b/" and "a/b" give "b", and "/"
	// gives "".
	std::string_view folder (path);
	if (!folder.empty () && folder.back () == '/')
		folder.remove_suffix (1);
	const auto last_separator = folder.rfind ('/');
	if (last_separator != std::string_view::npos)
		folder.remove_prefix (last_separator + 1);
	return g_strndup (folder.data (), folder.size ());
}

char *
_g_path_remove_level (const char *path)
{
	if (path == nullptr || *path == '\0')
		return nullptr;

	std::string_view scan (path);
	// The root is spared, or its only separator would be lost. "/a/b/" becomes "/a/b" here and
	// "/a" in the end.
	if (scan.size () > 1 && scan.back () == '/')
		scan.remove_suffix (1);
	const auto last_separator = scan.rfind ('/');
	if (last_separator == std::string_view::npos)
		return g_strdup ("");
	// The separator at index 0 is the root itself and must stay: "/a" gives "/", while the
	// relative "a" gives "" above.
	if (last_separator == 0)
		return g_strdup ("/");
	return g_strndup (path, last_separator);
}

char *
_g_path_remove_ending_separator (const char *path)
{
	if (path == nullptr)
		return nullptr;
	const size_t len = strlen (path);
	// Removes a single "/" and leaves the root as it is.
	if (len > 1 && path[len - 1] == '/')
		return g_strndup (path, len - 1);
	return g_strdup (path);
}

char *
_g_path_remove_extension (const char *path)
{
	if (path == nullptr)
		return nullptr;
	// Compound extensions go as a whole: "a/b.tar.gz" gives "a/b", where
	// _g_path_remove_first_extension() gives "a/b.tar".
	const char *ext = _g_filename_get_extension (path);
	if (ext == nullptr)
		return g_strdup (path);
	return g_strndup (path, ext - path);
}

char *
_g_path_remove_first_extension (const char *path)
{
	if (path == nullptr)
		return nullptr;
	/* Only a dot of the last component starts an extension. */
	const char *ext = strrchr (_g_path_get_basename (path), '.');
	if (ext == nullptr)
		return g_strdup (path);
	return g_strndup (path, ext - path);
}

gboolean
_g_path_is_parent_of (const char *dirname,
		      const char *filename)
{
	if (dirname == nullptr || filename == nullptr)
		return FALSE;

	// Without its final "/", "/" becomes empty and so counts as parent of "/x". The check of the
	// byte after the prefix keeps "/a" from being the parent of "/ab".
	std::string_view folder (dirname);
	if (!folder.empty () && folder.back () == '/')
		folder.remove_suffix (1);
	const std::string_view file (filename);

	/* Something must follow the separator: "/a/" is not inside "/a". */
	return file.size () > folder.size () + 1
		&& file.starts_with (folder)
		&& file[folder.size ()] == '/';
}

const char *
_g_path_get_relative_basename (const char *path,
			       const char *base_dir,
			       gboolean    junk_paths)
{
	if (path == nullptr)
		return nullptr;
	if (junk_paths)
		return _g_path_get_basename (path);
	if (base_dir == nullptr)
		return (path[0] == '/') ? path + 1 : path;

	size_t base_len = strlen (base_dir);
	// Only the lengths are compared, so the caller must pass a folder that really contains path,
	// ending in "/". With "/a/" both "/a/b" (skip 3) and "a/b" (skip 2) give "b".
	if (strlen (path) < base_len)
		return nullptr;
	/* A stored relative path "a/b" lines up with the base "/a/". */
	if (path[0] != '/' && base_len > 0)
		base_len--;
	return path + base_len;
}

const char *
_g_path_get_relative_basename_safe (const char *path,
				    const char *base_dir,
				    gboolean    junk_paths)
{
	const char *relative = _g_path_get_relative_basename (path, base_dir, junk_paths);
	if (relative == nullptr)
		return nullptr;

	// Goes through the components and refuses the path if one is exactly "..": "a/../b" gives
	// NULL, while "a..b/c" passes because whole components are compared.
	std::string_view rest (relative);
	while (true) {
		const auto separator = rest.find ('/');
		if (rest.substr (0, separator) == "..")
			return nullptr;
		if (separator == std::string_view::npos)
			break;
		rest.remove_prefix (separator + 1);
	}

	// Leading separators are skipped so that the result is relative: "//etc" gives "etc". It still
	// points into path.
	while (*relative == '/')
		relative++;
	return relative;
}

const char *
_g_filename_get_extension (const char *filename)
{
	if (filename == nullptr || strlen (filename) < 2)
		return nullptr;

	/* A dot in a folder name does not start an extension. */
	const char *basename = _g_path_get_basename (filename);
	// For "x.tar.gz" the last dot is at offset 5 and ".tar.gz" is returned. A name that is just
	// ".tar.gz" has it at offset 4, with nothing before ".tar", and gives ".gz".
	const char *ext = strrchr (basename, '.');
	if (ext == nullptr)
		return nullptr;

	/* Compound extensions such as ".tar.gz" and ".tar.rz". */
	if (ext - basename > 4 && strncmp (ext - 4, ".tar", 4) == 0)
		return ext - 4;
	return ext;
}

gboolean
_g_filename_has_extension (const char *filename,
			   const char *ext)
{
	if (filename == nullptr || ext == nullptr)
		return FALSE;
	const size_t filename_len = strlen (filename);
	const size_t ext_len = strlen (ext);
	if (filename_len < ext_len)
		return FALSE;
	// Compares the plain end of the name, so ext should include its dot: "gz" would also fit
	// "logz". Only ASCII letters are matched without regard to case.
	return g_ascii_strcasecmp (filename + filename_len - ext_len, ext) == 0;
}

char *
_g_filename_get_random (int         random_part_len,
			const char *suffix)
{
	static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

	g_autoptr (GRand) rand = g_rand_new ();
	GString *name = g_string_sized_new (MAX (random_part_len, 0) + 1);
	// The upper bound of g_rand_int_range() is excluded, so the index stays inside letters.
	// Nothing checks whether a file of that name exists; that is left to the caller.
	for (int i = 0; i < random_part_len; i++)
		g_string_append_c (name, letters[g_rand_int_range (rand, 0, letters.size ())]);
	// The dot is added here, so suffix comes without one.
	if (suffix != nullptr) {
		g_string_append_c (name, '.');
		g_string_append (name, suffix);
	}
	return g_string_free (name, FALSE);
}

/* URIs and GFile */

int
_g_file_cmp_uris (GFile *a,
		  GFile *b)
{
	g_autofree char *uri_a = (a != nullptr) ? g_file_get_uri (a) : nullptr;
	g_autofree char *uri_b = (b != nullptr) ? g_file_get_uri (b) : nullptr;
	// NULL sorts before any file and equals another NULL. The comparison is by URI text, so two
	// names for one file, such as a link and its target, differ.
	return g_strcmp0 (uri_a, uri_b);
}

gboolean
_g_file_is_local (GFile *file)
{
	// Asks for the scheme and not for a path, because a remote file can have a local path too when
	// it is mounted through FUSE.
	return file != nullptr && g_file_has_uri_scheme (file, "file");
}

GFile *
_g_file_get_home (void)
{
	// Created at the first call and kept by the function: callers get no reference and must take
	// their own if they unref.
	static GFile *home = g_file_new_for_path (g_get_home_dir ());
	return home;
}

char *
_g_file_get_display_basename (GFile *file)
{
	// The name is cut out before unescaping, so that an escaped "%2F" inside it is not mistaken
	// for a separator.
	g_autofree char *uri = g_file_get_uri (file);
	const char *basename = _g_path_get_basename (uri);
	g_autofree char *unescaped = g_uri_unescape_string (basename, nullptr);
	// An invalid escape makes the unescaping return NULL, and the raw name is shown instead. The
	// result is UTF-8 whatever bytes the name holds.
	return g_filename_display_name ((unescaped != nullptr) ? unescaped : basename);
}

GFile *
_g_file_new_home_relative (const char *partial_uri)
{
	g_autofree char *home_uri = g_file_get_uri (_g_file_get_home ());
	// partial_uri is inserted as it is, so special characters must already be escaped, unlike with
	// _g_file_append_path().
	g_autofree char *uri = g_strconcat (home_uri, "/", partial_uri, nullptr);
	return g_file_new_for_uri (uri);
}

GList *
_g_file_list_dup (GList *l)
{
	// Makes new GFile objects, where _g_object_list_ref() would share the old ones;
	// _g_file_list_free() suits either kind.
	return g_list_copy_deep (l, +[] (gconstpointer file, gpointer) -> gpointer {
		return g_file_dup (G_FILE (file));
	}, nullptr);
}

void
_g_file_list_free (GList *l)
{
	g_list_free_full (l, g_object_unref);
}

GList *
_g_file_list_new_from_uri_list (GList *uris)
{
	GList *files = nullptr;
	for (GList *scan = uris; scan != nullptr; scan = scan->next)
		files = g_list_prepend (files, g_file_new_for_uri (static_cast<const char *> (scan->data)));
	return g_list_reverse (files);
}

GFile *
_g_file_append_path (GFile *file,
		     ...)
{
	g_autofree char *uri = g_file_get_uri (file);
	GString *new_uri = g_string_new (uri);

	va_list args;
	va_start (args, file);
	const char *component;
	// The argument list must end with a null pointer, as nothing else tells where it stops.
	while ((component = va_arg (args, const char *)) != nullptr) {
		while (*component == '/')
			component++;
		if (*component == '\0')
			continue;
		g_autofree char *escaped = g_uri_escape_string (component, "!$&'()*+,;=:@/", FALSE);
		/* Exactly one separator, also after the root's "file:///". */
		if (new_uri->len == 0 || new_uri->str[new_uri->len - 1] != '/')
			g_string_append_c (new_uri, '/');
		g_string_append (new_uri, escaped);
	}
	va_end (args);

	g_autofree char *result_uri = g_string_free (new_uri, FALSE);
	return g_file_new_for_uri (result_uri);
}

/* MIME types */

gboolean
_g_mime_type_matches (const char *mime_type,
		      const char *pattern)
{
	if (mime_type == nullptr || pattern == nullptr)
		return FALSE;
	return g_ascii_strcasecmp (mime_type, pattern) == 0;
}

namespace {

// One signature: bytes must be found exactly offset bytes from the start of the content. The view
// refers to a string literal, which lasts as long as the program.
struct MagicNumber {
	const char       *mime_type;
	gsize             offset;
	std::string_view  bytes;
};

/* Keeps embedded NUL bytes in the magic. */
template <gsize N>
constexpr std::string_view
magic (const char (&bytes)[N])
{
	// N includes the terminator the compiler adds, so a literal of six bytes has N = 7 and gives a
	// view of 6.
	return std::string_view (bytes, N - 1);
}

/* Scanned in order: the first match wins. */
constexpr MagicNumber magic_numbers[] = {
	{ "application/x-7z-compressed", 0, magic ("\x37\x7A\xBC\xAF\x27\x1C") },
	{ "application/x-ace", 7, magic ("\x2A\x2A\x41\x43\x45\x2A\x2A") },
	{ "application/x-arj", 0, magic ("\x60\xEA") },
	{ "application/x-bzip2", 0, magic ("\x42\x5A\x68") },
	{ "application/x-gzip", 0, magic ("\x1F\x8B") },
	{ "application/x-lzip", 0, magic ("\x4C\x5A\x49\x50") },
	{ "application/x-lzop", 0, magic ("\x89\x4C\x5A\x4F\x00\x0D\x0A\x1A\x0A") },
	{ "application/x-rar", 0, magic ("\x52\x61\x72\x21") },
	{ "application/x-rzip", 0, magic ("\x52\x5A\x49\x50") },
	{ "application/x-xz", 0, magic ("\xFD\x37\x7A\x58\x5A\x00") },
	{ "application/x-zoo", 20, magic ("\xDC\xA7\xC4\xFD") },
	{ "application/zip", 0, magic ("\x50\x4B\x03\x04") },
	{ "application/zip", 0, magic ("\x50\x4B\x30\x30\x50\x4B\x03\x04") },
	{ "application/x-lrzip", 0, magic ("\x4C\x52\x5A\x49") },
	{ "application/zstd", 0, magic ("\x28\xB5\x2F\xFD") },
};

} // namespace

const char *
_g_mime_type_get_from_content (const char *buffer,
			       gsize       buffer_size)
{
	if (buffer == nullptr)
		return nullptr;

	const std::string_view content (buffer, buffer_size);
	for (const auto &entry : magic_numbers) {
		// An entry that reaches past the content is skipped and the scan goes on, so a short
		// buffer can still match the shorter entries. The furthest one ends at 20 + 4 = 24 bytes;
		// with fewer, some types cannot be recognized.
		if (entry.offset + entry.bytes.size () > buffer_size) {
			g_warning ("buffer underrun for mime-type '%s' magic", entry.mime_type);
			continue;
		}
		if (content.substr (entry.offset, entry.bytes.size ()) == entry.bytes)
			return _g_str_get_static (entry.mime_type);
	}
	return nullptr;
}

/* Command-output fields: only the space character separates fields. */

char *
_g_str_eat_spaces (const char *line)
{
	if (line == nullptr)
		return nullptr;
	while (*line == ' ')
		line++;
	// Points into line and must not be freed; the cast only drops the const for the callers.
	return const_cast<char *> (line);
}

char *
_g_str_eat_void_chars (const char *line)
{
	if (line == nullptr)
		return nullptr;
	while (*line == ' ' || *line == '\t')
		line++;
	return const_cast<char *> (line);
}

char **
_g_str_split_line (const char *line,
		   int         n_fields)
{
	if (line == nullptr)
		return nullptr;

	n_fields = MAX (n_fields, 0);
	// Zeroed with one extra slot, so stopping early still leaves a NULL-ended vector for
	// g_strfreev(). "  12 ab cd" with three fields gives "12", "ab" and NULL.
	char **fields = g_new0 (char *, n_fields + 1);
	const char *scan = _g_str_eat_spaces (line);
	/* A field counts only when a space ends it, so the last field of the
	 * line is never taken: parsers read it with _g_str_get_last_field(). */
	for (int i = 0; i < n_fields; i++) {
		const char *field_end = strchr (scan, ' ');
		if (field_end == nullptr)
			break;
		fields[i] = g_strndup (scan, field_end - scan);
		scan = _g_str_eat_spaces (field_end);
	}
	return fields;
}

const char *
_g_str_get_last_field (const char *line,
		       int         last_field)
{
	if (line == nullptr || last_field < 1)
		return nullptr;

	// Fields count from 1 and the result runs to the end of the line, which keeps names with
	// spaces whole: field 3 of "-rw 12 my file" is "my file".
	const char *field = _g_str_eat_spaces (line);
	for (int i = 1; i < last_field; i++) {
		field = strchr (field, ' ');
		if (field == nullptr)
			return nullptr;
		field = _g_str_eat_spaces (field);
	}
	return (*field != '\0') ? field : nullptr;
}

gboolean
_g_line_matches_pattern (const char *line,
			 const char *pattern)
{
	if (line == nullptr || pattern == nullptr)
		return FALSE;

	// Compares the start of the line only; what follows the pattern's length is ignored. "%n" is a
	// digit, "%c" a letter and "%a" any character, so "%n%n:%n%n" matches "12:30 x".
	for (; *pattern != '\0'; pattern++, line++) {
		if (*line == '\0')
			return FALSE;
		// isalpha() is undefined for negative values, which a plain char can have for bytes above
		// 127.
		const auto ch = static_cast<unsigned char> (*line);
		if (*pattern != '%') {
			if (*pattern != *line)
				return FALSE;
			continue;
		}
		pattern++;
		switch (*pattern) {
		case 'n':
			if (!g_ascii_isdigit (ch))
				return FALSE;
			break;
		case 'c':
			if (!isalpha (ch))
				return FALSE;
			break;
		case 'a':
			break;
		default:
			/* Also a "%" that ends the pattern. */
			return FALSE;
		}
	}
	return TRUE;
}

int
_g_line_get_index_from_pattern (const char *line,
				const char *pattern)
{
	// An empty pattern would match at offset 0 of any non-empty line, so it is refused here.
	if (line == nullptr || pattern == nullptr || *pattern == '\0')
		return -1;
	// Tries each offset from the left and returns the first that fits: "%n%n:" in "a 12:30" gives
	// 2.
	for (const char *scan = line; *scan != '\0'; scan++)
		if (_g_line_matches_pattern (scan, pattern))
			return (int) (scan - line);
	return -1;
}

char *
_g_line_get_next_field (const char *line,
			int         start_from,
			int         field_n)
{
	if (line == nullptr)
		return nullptr;
	if (start_from < 0 || (size_t) start_from > strlen (line) || field_n < 1)
		return g_strdup ("");

	/* Starting on a space, every single space ends a (possibly empty) field. */
	const bool skip_runs = line[start_from] != ' ';
	int field_start = start_from;
	int i = start_from;
	int n = 0;
	// Field 2 of "a  bb c" from 0: the space at 1 ends field 1, the run moves field_start to 3,
	// and the space at 5 ends "bb". The end of the line closes a field too, so a field_n beyond
	// the last field gives the last one.
	for (; line[i] != '\0'; i++) {
		if (line[i] != ' ')
			continue;
		if (++n == field_n)
			break;
		if (skip_runs)
			while (line[i + 1] == ' ')
				i++;
		field_start = i + 1;
	}
	return g_strndup (line + field_start, i - field_start);
}

char *
_g_line_get_prev_field (const char *line,
			int         start_from,
			int         field_n)
{
	if (line == nullptr)
		return nullptr;
	if (start_from < 1 || (size_t) start_from > strlen (line) || field_n < 1)
		return g_strdup ("");

	/* Every walk stops at a character equal to the first one of the line,
	 * which is how it stops at the line's start; such a character inside a
	 * field cuts the field there. */
	const char first = line[0];
	// start_from itself is not read: the walk goes left from the character before it, and field 1
	// is the nearest. In "x aa bb cc" from 8, field 1 is "bb" and field 2 is "aa".
	int i = start_from - 1;
	while (line[i] == ' ' && line[i] != first)
		i--;
	int field_end = i;
	int n = 0;
	while (line[i] != first) {
		if (line[i] == ' ') {
			if (++n == field_n)
				break;
			while (line[i] == ' ' && line[i] != first)
				i--;
			field_end = i;
			continue;
		}
		i--;
	}
	// i rests on the character that stopped the walk, so the field starts one after it and is
	// field_end - i long, which is zero when nothing was passed.
	return g_strndup (line + i + 1, field_end - i);
}

/* No date or time field comes near it. */
constexpr int kScannedNumberMax = 99999999;

int
_g_str_scan_numbers (const char *str,
		     char        separator,
		     int        *numbers,
		     int         n_numbers)
{
	if (str == nullptr || numbers == nullptr)
		return 0;

	int n = 0;
	const char *p = str;
	while (n < n_numbers && g_ascii_isdigit (*p)) {
		// "2024-01-31" with '-' gives 2024, 1 and 31. Eight digits such as 20240131 still fit,
		// while 123456789 saturates at its ninth digit. The rest of a long run is consumed all the
		// same.
		int value = 0;
		/* Long runs of digits saturate, low enough that the date
		 * arithmetic done on them (a century added, ...) cannot overflow. */
		for (; g_ascii_isdigit (*p); p++)
			value = (value < kScannedNumberMax / 10) ? value * 10 + (*p - '0') : kScannedNumberMax;
		numbers[n++] = value;
		// With '\0' as separator the end of the string would look like one, and the step below
		// would leave the string; so it means a single number.
		if (*p != separator || separator == '\0')
			break;
		p++;
	}
	// Slots from n onwards are not written, so callers must check the count before using them.
	return n;
}

int
_g_year_from_two_digits (int year,
			 int pivot)
{
	// With pivot 70, 24 becomes 2024 and 85 becomes 1985; the pivot itself falls in the 1900s.
	return (year < pivot) ? 2000 + year : 1900 + year;
}

time_t
_g_mktime_local (int year,
		 int month,
		 int day,
		 int hour,
		 int minute,
		 int second,
		 int isdst)
{
	struct tm tm = {};
	// struct tm counts years from 1900 and months from 0, while the arguments are calendar
	// numbers: 2024 and 1 become 124 and 0.
	tm.tm_year = year - 1900;
	tm.tm_mon = month - 1;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = minute;
	tm.tm_sec = second;
	tm.tm_isdst = isdst;
	// Reads the fields as local time and carries values out of range over, so 31 April becomes 1
	// May. A negative isdst leaves summer time to the library; -1 is returned when the time cannot
	// be represented.
	return mktime (&tm);
}

/* Tracing */

void
debug (const char *file,
       int         line,
       const char *function,
       const char *format,
       ...)
{
	va_list args;
	va_start (args, format);
	// The message is formatted first, so that place and text go out in a single fprintf() call.
	g_autofree char *message = g_strdup_vprintf (format, args);
	va_end (args);

	fprintf (stderr, "[OM] %s:%d (%s):\n\t%s\n", file, line, function, message);
}
