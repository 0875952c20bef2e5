/* NULL-safe helpers over GLib and GIO: strings, archive paths, URIs, MIME
 * sniffing, file-name patterns, command-output fields and tracing. */
#pragma once

#include <glib.h>
#include <glib-object.h>
#include <gio/gio.h>
#include <time.h>

/* In C++ this opens an extern "C" block, so that C++ files find these functions under their plain
   C names. A declaration added below G_END_DECLS would be looked up under a mangled name and fail
   to link. */
G_BEGIN_DECLS

#define DEBUG_INFO __FILE__, __LINE__, G_STRFUNC

/* Objects and lists */

gpointer      _g_object_ref                       (gpointer      object);
/* Has the signature of a GDestroyNotify, so it can be handed without a cast to g_list_free_full or
   g_object_set_data_full. The helpers below that take a GList or a GError need a cast there. */
void          _g_object_unref                     (gpointer      object);
/* The parameter is an untyped gpointer, so the compiler accepts an object as readily as the
   address of the variable that holds it; the caller has to keep the two apart. */
void          _g_clear_object                     (gpointer      object_ptr);
GList *       _g_object_list_ref                  (GList        *list);
void          _g_object_list_unref                (GList        *list);
/* g_error_free itself demands an error that is set, so a cleanup path that may have none goes
   through here. */
void          _g_error_free                       (GError       *error);
/* A GList does not record what its elements are, so the caller must pick the matching release:
   strings go here, objects to _g_object_list_unref. Calling g_object_unref on a plain string, or
   g_free on an object, corrupts memory. */
void          _g_string_list_free                 (GList        *path_list);
GList *       _g_string_list_dup                  (GList        *path_list);
GPtrArray *   _g_ptr_array_copy                   (GPtrArray    *array);
/* free_func is a GFunc, which receives the element and user_data. A one-argument function such as
   g_free or g_object_unref needs a cast to be passed here. */
void          _g_ptr_array_free_full              (GPtrArray    *array,
                                                   GFunc         free_func,
                                                   gpointer      user_data);
/* Returns nothing, so the new order can only show in the array passed in. Take a _g_ptr_array_copy
   first when the old order is still needed. */
void          _g_ptr_array_reverse                (GPtrArray    *array);
GEnumValue *  _g_enum_type_get_value              (GType         enum_type,
                                                   int           value);
/* A nick is the short string registered beside an enum value's number and full name; GSettings
   writes enum keys in this form. */
GEnumValue *  _g_enum_type_get_value_by_nick      (GType         enum_type,
                                                   const char   *nick);
/* An empty GList is NULL, so the result alone does not tell an empty list from a failed read. Pass
   the address of an error set to NULL and look at it afterwards to tell the two apart. */
GList *       _g_key_file_get_string_list         (GKeyFile     *key_file,
                                                   const char   *group_name,
                                                   const char   *key,
                                                   GError      **error);
/* g_settings_new aborts the whole program when the schema is not installed, so it cannot be used
   for a schema that may be absent. */
GSettings *   _g_settings_new_if_schema_installed (const char   *schema_id);

/* Strings */

gboolean      _g_strchrs                          (const char   *str,
                                                   const char   *chars);
/* By GLib's convention a char * result like this one is a new string that the caller releases with
   g_free, while a const char * result stays with its owner and must not be freed. */
char *        _g_str_substitute                   (const char   *str,
                                                   const char   *from_str,
                                                   const char   *to_str);
/* Typed for strings, unlike GLib's g_str_equal, whose gconstpointer parameters make it a
   GEqualFunc. A hash table needs g_str_equal, or a cast of this one. */
gboolean      _g_str_equal                        (const char   *s1,
                                                   const char   *s2);
char *        _g_str_escape_full                  (const char   *str,
                                                   const char   *meta_chars,
                                                   const char    prefix,
                                                   const char    postfix);
char *        _g_str_escape                       (const char   *str,
                                                   const char   *meta_chars);
const char *  _g_str_get_static                   (const char   *str);
gboolean      _g_utf8_all_spaces                  (const char   *text);
char **       _g_utf8_strsplit                    (const char   *string,
                                                   const char   *delimiter,
                                                   int           max_tokens);
/* The string is not const here, so a literal must not be passed. White space in UTF-8 can take
   several bytes, as U+3000 does with three, whereas GLib's g_strchug recognises ASCII spaces only. */
char *        g_utf8_strchug                      (char         *string);
char *        g_utf8_strchomp                     (char         *string);

/* File-name patterns: shell globs ("*", "?" and closed "[...]" classes;
 * every other character stands for itself) that match whole names,
 * separated by ";". */

char **       _g_regexp_get_patternv              (const char   *pattern_string);
/* NULL with error set when a pattern cannot be used: it is never dropped,
 * which would widen the match. */
GRegex **     _g_regexp_split_from_patterns       (const char   *pattern_string,
                                                   GRegexCompileFlags compile_options,
                                                   GError      **error);
/* No length is passed, so the array must mark its own end; use one made by
   _g_regexp_split_from_patterns. By the pattern rules above, "*.tar;*.c" matches "a.tar" and
   "b.c", but not "a.tar.gz", since the whole name has to match, nor "abc", since the dot stands
   for itself. */
gboolean      _g_regexp_matchv                    (GRegex      **regexps,
                                                   const char   *string,
                                                   GRegexMatchFlags match_options);
/* Counterpart of _g_regexp_split_from_patterns. A GRegex is reference-counted, so g_free on the
   array alone would leak the compiled patterns in it. */
void          _g_regexp_freev                     (GRegex      **regexps);

/* Time */

char *        _g_time_to_string                   (time_t        time);

/* Archive paths */

const char *  _g_path_get_basename                (const char   *path);
/* A basename is the tail of its path and can share its memory, whereas the part before it needs a
   terminator of its own; hence a char * result here and a const char * one above. */
char *        _g_path_get_dir_name                (const char   *path);
char *        _g_path_remove_level                (const char   *path);
char *        _g_path_remove_ending_separator     (const char   *path);
char *        _g_path_remove_extension            (const char   *path);
char *        _g_path_remove_first_extension      (const char   *path);
gboolean      _g_path_is_parent_of                (const char   *dirname,
                                                   const char   *filename);
const char *  _g_path_get_relative_basename       (const char   *path,
                                                   const char   *base_dir,
                                                   gboolean      junk_paths);
const char *  _g_path_get_relative_basename_safe  (const char   *path,
                                                   const char   *base_dir,
                                                   gboolean      junk_paths);
const char *  _g_filename_get_extension           (const char   *filename);
gboolean      _g_filename_has_extension           (const char   *filename,
                                                   const char   *ext);
char *        _g_filename_get_random              (int           random_part_len,
                                                   const char   *suffix);

/* URIs and GFile */

int           _g_file_cmp_uris                    (GFile        *a,
                                                   GFile        *b);
gboolean      _g_file_is_local                    (GFile        *file);
GFile *       _g_file_get_home                    (void);
char *        _g_file_get_display_basename        (GFile        *file);
GFile *       _g_file_new_home_relative           (const char   *partial_uri);
GList *       _g_file_list_dup                    (GList        *l);
/* A GFile is a reference-counted object: g_list_free would release the nodes and leave the
   references to the files held. */
void          _g_file_list_free                   (GList        *l);
GList *       _g_file_list_new_from_uri_list      (GList        *uris);
/* The variable arguments carry no count, so a call without the final NULL would read past its last
   argument. The attribute lets GCC and Clang warn about such a call. */
GFile *       _g_file_append_path                 (GFile        *file,
                                                   ...) G_GNUC_NULL_TERMINATED;

/* MIME types */

gboolean      _g_mime_type_matches                (const char   *mime_type,
                                                   const char   *pattern);
/* File content may hold zero bytes and need not be terminated, so the length has to come from
   buffer_size, not from strlen. */
const char *  _g_mime_type_get_from_content       (const char   *buffer,
                                                   gsize         buffer_size);

/* Command-output fields */

char *        _g_str_eat_spaces                   (const char   *line);
char *        _g_str_eat_void_chars               (const char   *line);
char **       _g_str_split_line                   (const char   *line,
                                                   int           n_fields);
const char *  _g_str_get_last_field               (const char   *line,
                                                   int           last_field);
gboolean      _g_line_matches_pattern             (const char   *line,
                                                   const char   *pattern);
int           _g_line_get_index_from_pattern      (const char   *line,
                                                   const char   *pattern);
char *        _g_line_get_next_field              (const char   *line,
                                                   int           start_from,
                                                   int           field_n);
char *        _g_line_get_prev_field              (const char   *line,
                                                   int           start_from,
                                                   int           field_n);
/* Numbers joined by one separator at the start of str ("26-12-20",
 * "05:49:13"): stores up to n_numbers of them and returns how many it
 * read; what follows the last one is ignored.  A run of digits too long
 * for any date or time saturates. */
int           _g_str_scan_numbers                 (const char   *str,
                                                   char          separator,
                                                   int          *numbers,
                                                   int           n_numbers);
/* A year written with two digits: 20yy below pivot, 19yy from it on. */
int           _g_year_from_two_digits             (int           year,
                                                   int           pivot);
/* A local date and time (month 1 to 12) as time_t, with the given
 * daylight flag (-1: let the time zone decide). */
time_t        _g_mktime_local                     (int           year,
                                                   int           month,
                                                   int           day,
                                                   int           hour,
                                                   int           minute,
                                                   int           second,
                                                   int           isdst);

/* Tracing */

void          debug                               (const char   *file,
                                                   int           line,
                                                   const char   *function,
                                                   const char   *format,
                                                   ...) G_GNUC_PRINTF (4, 5);

G_END_DECLS
