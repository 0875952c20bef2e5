/*
 * Checks the helper functions of a GLib-based program with GoogleTest: paths, strings, file-name
 * patterns, MIME detection, command-output fields, GFile and list handling, enums, settings and
 * tracing. Many tests loop over a table of inputs and expected results, and print the input with
 * each assertion so that a failure names its row. Tests built on OmTest write files under the
 * fixture's tmp folder, run real command-line tools there and feed the output to the helpers; they
 * skip when the tools are absent. Allocated results are held by g_autofree, g_autoptr or g_auto,
 * or released with the matching list or array function. Process-wide state is touched in a few
 * places: the time zone and the log handler are put back, while GSETTINGS_SCHEMA_DIR stays set.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "glib-utils.h"
#include "om-enum-types.h"
#include "typedefs.h"
#include "test-support.h"

namespace {

/* A possibly NULL string in a form that assertions can compare and print. */
std::string
show (const char *str)
{
	// The added quotes keep three results apart in a comparison: a null pointer gives NULL, an
	// empty string gives "", and the text NULL would give "NULL".
	return (str != nullptr) ? "\"" + std::string (str) + "\"" : "NULL";
}

// The caller passes n because the array may hold null slots that matter to the test; counting up
// to the first null would hide them. At least n slots must exist.
std::vector<std::string>
show_strv (char **strv, int n)
{
	std::vector<std::string> shown;
	for (int i = 0; i < n; i++)
		shown.push_back (show (strv[i]));
	return shown;
}

// Empty lines are dropped, so a blank line in a tool's output does not change the number of lines
// a test counts or parses.
std::vector<std::string>
lines_of (const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream stream (text);
	for (std::string line; std::getline (stream, line);)
		if (!line.empty ())
			lines.push_back (line);
	return lines;
}

/* Collects the warnings of the program's log domain while it lives. */
class WarningCollector {
public:
	WarningCollector ()
	{
		// The unary plus turns the captureless lambda into the plain function pointer that GLib
		// expects, so the vector has to travel as user_data. Only the warning level is caught;
		// messages of other levels keep their usual handling.
		handler_ = g_log_set_handler (G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
			+[] (const char *, GLogLevelFlags, const char *message, gpointer user_data) {
				static_cast<std::vector<std::string> *> (user_data)->push_back (message);
			}, &messages);
	}
	~WarningCollector () { g_log_remove_handler (G_LOG_DOMAIN, handler_); }
	// GLib holds the address of this object's vector and one handler id. A copy would never
	// receive messages, and its destructor would remove the same handler a second time.
	WarningCollector (const WarningCollector &) = delete;
	WarningCollector &operator= (const WarningCollector &) = delete;

	std::vector<std::string> messages;

private:
	// The id returned by g_log_set_handler, which is needed together with the same domain to
	// remove the handler.
	guint handler_;
};

} // namespace

/* Archive paths */

TEST (GlibUtilsPath, ComponentsAndParents)
{
	// The basename is whatever follows the last "/", so "/a/b/" has an empty one, while the dir
	// name ignores the final separator and gives "b". The root is its own parent and keeps its
	// slash. A bare name such as "b" has the parent "", but the empty path has none and gives
	// null.
	const struct {
		const char *path;
		const char *basename;
		const char *dir_name;
		const char *parent;
		const char *without_separator;
	} cases[] = {
		{ "/a/b.txt", "b.txt", "b.txt", "/a", "/a/b.txt" },
		{ "/a/b/", "", "b", "/a", "/a/b" },
		{ "/a/b", "b", "b", "/a", "/a/b" },
		{ "/b", "b", "b", "/", "/b" },
		{ "/", "", "", "/", "/" },
		{ "b", "b", "b", "", "b" },
		{ "a/", "", "a", "", "a" },
		{ "", "", "", nullptr, "" },
	};
	for (const auto &c : cases) {
		// Three of the four results are new strings released at the end of each round; the
		// basename is only borrowed for the comparison and is not freed.
		g_autofree char *dir_name = _g_path_get_dir_name (c.path);
		g_autofree char *parent = _g_path_remove_level (c.path);
		g_autofree char *without_separator = _g_path_remove_ending_separator (c.path);
		EXPECT_EQ (show (_g_path_get_basename (c.path)), show (c.basename)) << "basename of " << c.path;
		EXPECT_EQ (show (dir_name), show (c.dir_name)) << "dir name of " << c.path;
		EXPECT_EQ (show (parent), show (c.parent)) << "parent of " << c.path;
		EXPECT_EQ (show (without_separator), show (c.without_separator)) << "separator of " << c.path;
	}

	// A null path gives null from each of the four functions, with no crash and no empty string in
	// its place.
	EXPECT_EQ (_g_path_get_basename (nullptr), nullptr);
	EXPECT_EQ (_g_path_get_dir_name (nullptr), nullptr);
	EXPECT_EQ (_g_path_remove_level (nullptr), nullptr);
	EXPECT_EQ (_g_path_remove_ending_separator (nullptr), nullptr);
}

TEST (GlibUtilsPath, RelativeBasenameAndSafety)
{
	const struct {
		const char *path;
		const char *base_dir;
		// With TRUE the folders are thrown away before the check for "..", so "/x/y/../z.txt" is
		// accepted as "z.txt", while "/x/.." still leaves ".." and is refused.
		gboolean junk_paths;
		// What remains after the base directory. The 10 characters of "/home/user" taken off
		// "/home/user/a/file.txt" leave "/a/file.txt", whereas a base that ends in "/" leaves no
		// leading slash. Without a base only a leading "/" goes, so "//etc/passwd" becomes
		// "/etc/passwd". A path shorter than its base gives null.
		const char *relative;
		// The relative name without a leading "/", or null when any component is exactly "..". The
		// test is for whole components, so "a/.../..b/c.." passes. A path such as "a/../file.txt"
		// is refused even though it would resolve inside the folder.
		const char *safe;
	} cases[] = {
		{ "/home/user/a/file.txt", "/home/user", FALSE, "/a/file.txt", "a/file.txt" },
		{ "/home/user/a/b/file.txt", "/home/user", FALSE, "/a/b/file.txt", "a/b/file.txt" },
		{ "/home/user/../file.txt", "/home/user", FALSE, "/../file.txt", nullptr },
		{ "/home/user/a/../file.txt", "/home/user", FALSE, "/a/../file.txt", nullptr },
		{ "/home/user/a/../../file.txt", "/home/user", FALSE, "/a/../../file.txt", nullptr },
		{ "/home/user/a/b/../file.txt", "/home/user", FALSE, "/a/b/../file.txt", nullptr },
		{ "/home/user1/file.txt", "/home/user1", FALSE, "/file.txt", "file.txt" },
		{ "/home/user1/a/file.txt", "/home/user1", FALSE, "/a/file.txt", "a/file.txt" },
		{ "/home/user1/../file.txt", "/home/user1", FALSE, "/../file.txt", nullptr },
		/* ".." at the end, alone, and names that only look like it. */
		{ "/home/user/a/..", "/home/user", FALSE, "/a/..", nullptr },
		{ "..", nullptr, FALSE, "..", nullptr },
		{ "../x", nullptr, FALSE, "../x", nullptr },
		{ "/a/.../..b/c..", nullptr, FALSE, "a/.../..b/c..", "a/.../..b/c.." },
		/* Absolute names land inside the destination. */
		{ "//etc/passwd", nullptr, FALSE, "/etc/passwd", "etc/passwd" },
		{ "/a/b", nullptr, FALSE, "a/b", "a/b" },
		/* A stored relative path lines up with a base that has a leading "/". */
		{ "a/b", "/a/", FALSE, "b", "b" },
		{ "a", "", FALSE, "a", "a" },
		{ "/a", "/a/b/c", FALSE, nullptr, nullptr },
		{ "/x/y/../z.txt", "/x", TRUE, "z.txt", "z.txt" },
		{ "/x/..", nullptr, TRUE, "..", nullptr },
	};
	for (const auto &c : cases) {
		EXPECT_EQ (show (_g_path_get_relative_basename (c.path, c.base_dir, c.junk_paths)), show (c.relative))
			<< c.path << " under " << show (c.base_dir);
		EXPECT_EQ (show (_g_path_get_relative_basename_safe (c.path, c.base_dir, c.junk_paths)), show (c.safe))
			<< c.path << " under " << show (c.base_dir) << " (safe)";
	}
	EXPECT_EQ (_g_path_get_relative_basename_safe (nullptr, "/a", FALSE), nullptr);
}

TEST (GlibUtilsPath, Extensions)
{
	const struct {
		const char *name;
		// ".tar" joins the suffix after it only when a name comes before it: "x.tar.gz" has the
		// extension ".tar.gz", but in ".tar.gz" the ".tar" is the name and only ".gz" is the
		// extension.
		const char *extension;
		const char *without_extension;
		// Only the last suffix is taken off here, so "x.tar.gz" becomes "x.tar", where removing
		// the whole extension gives "x".
		const char *without_first_extension;
	} cases[] = {
		{ "x.tar.gz", ".tar.gz", "x", "x.tar" },
		{ "a.tar.gz", ".tar.gz", "a", "a.tar" },
		{ ".tar", ".tar", "", "" },
		{ ".tar.gz", ".gz", ".tar", ".tar" },
		{ "x.tar.rz", ".tar.rz", "x", "x.tar" },
		{ "x.tar", ".tar", "x", "x" },
		{ "archive.zip", ".zip", "archive", "archive" },
		{ "README", nullptr, "README", "README" },
		{ "a", nullptr, "a", "a" },
		/* A dot in a folder name is not an extension. */
		{ "/tmp/.om-1234/data", nullptr, "/tmp/.om-1234/data", "/tmp/.om-1234/data" },
		{ "/tmp/.om-1234/data.gz", ".gz", "/tmp/.om-1234/data", "/tmp/.om-1234/data" },
		{ "/srv/my.tar/x.gz", ".gz", "/srv/my.tar/x", "/srv/my.tar/x" },
	};
	for (const auto &c : cases) {
		g_autofree char *without_extension = _g_path_remove_extension (c.name);
		g_autofree char *without_first_extension = _g_path_remove_first_extension (c.name);
		EXPECT_EQ (show (_g_filename_get_extension (c.name)), show (c.extension)) << c.name;
		EXPECT_EQ (show (without_extension), show (c.without_extension)) << c.name;
		EXPECT_EQ (show (without_first_extension), show (c.without_first_extension)) << c.name;
	}
	EXPECT_EQ (_g_filename_get_extension (nullptr), nullptr);

	// The comparison ignores case, and a name shorter than the extension must be turned down: "gz"
	// has two characters and ".gz" three.
	EXPECT_TRUE (_g_filename_has_extension ("Photo.TAR.GZ", ".tar.gz"));
	EXPECT_FALSE (_g_filename_has_extension ("gz", ".gz"));
	EXPECT_FALSE (_g_filename_has_extension (nullptr, ".gz"));
}

TEST (GlibUtilsPath, IsParentOf)
{
	// A parent must be a strict ancestor. A shared prefix is not enough ("/a" and "/ab"), and a
	// folder is not its own parent whether or not either side carries a final "/". The root needs
	// its own row because its path already ends in the separator. A null on either side gives
	// FALSE.
	const struct {
		const char *dirname;
		const char *filename;
		gboolean expected;
	} cases[] = {
		{ "/a", "/a/b", TRUE },
		{ "/a/", "/a/b", TRUE },
		{ "/a", "/a/b/c/", TRUE },
		{ "/", "/x", TRUE },
		{ "/a", "/ab", FALSE },
		{ "/a", "/a/", FALSE },
		{ "/a/", "/a", FALSE },
		{ "/a", "/a", FALSE },
		{ "/a/b", "/a", FALSE },
		{ "/", "/", FALSE },
		{ nullptr, "/a", FALSE },
		{ "/a", nullptr, FALSE },
	};
	for (const auto &c : cases)
		EXPECT_EQ (_g_path_is_parent_of (c.dirname, c.filename), c.expected)
			<< show (c.dirname) << " parent of " << show (c.filename);
}

TEST (GlibUtilsPath, RandomNames)
{
	g_autofree char *name = _g_filename_get_random (16, "tmp");
	// 16 random characters plus ".tmp" make 20. This is an ASSERT because the loop below reads the
	// first 16 characters.
	ASSERT_EQ (strlen (name), 20u);
	EXPECT_TRUE (g_str_has_suffix (name, ".tmp"));
	for (int i = 0; i < 16; i++)
		EXPECT_TRUE (g_ascii_isalnum (name[i])) << name;

	// Without a suffix no dot is added either, so the length is exactly the 16 asked for.
	g_autofree char *other = _g_filename_get_random (16, nullptr);
	EXPECT_EQ (strlen (other), 16u);
	EXPECT_STRNE (other, name);
}

/* Strings */

TEST (GlibUtilsString, SubstituteAndEscape)
{
	// A null replacement deletes the matches, and a null or empty search text leaves the string as
	// it is. Matches are taken from the left without overlap: in "aaa" the first two letters
	// become "b" and the single "a" left over stays, which gives "ba".
	const struct {
		const char *str;
		const char *from;
		const char *to;
		const char *expected;
	} cases[] = {
		{ "a.b.d", ".", "\\.", "a\\.b\\.d" },
		{ "a.b.d", ".", nullptr, "abd" },
		{ "*.txt", "*", ".*", ".*.txt" },
		{ "abc", nullptr, "x", "abc" },
		{ "abc", "", "x", "abc" },
		{ "abc", "abc", "x", "x" },
		{ "abc", "abc", nullptr, "" },
		{ "aaa", "aa", "b", "ba" },
		{ nullptr, "a", "b", nullptr },
	};
	for (const auto &c : cases) {
		g_autofree char *result = _g_str_substitute (c.str, c.from, c.to);
		EXPECT_EQ (show (result), show (c.expected)) << show (c.str) << " " << show (c.from) << " -> " << show (c.to);
	}

	g_autofree char *escaped = _g_str_escape ("a b*c", " *");
	EXPECT_STREQ (escaped, "a\\ b\\*c");
	// The full form puts each listed character between the two given ones, so "[" becomes "[[]"
	// and "]" becomes "[]]". The brackets it adds are not escaped again.
	g_autofree char *wrapped = _g_str_escape_full ("x[y]", "[]", '[', ']');
	EXPECT_STREQ (wrapped, "x[[]y[]]");
	EXPECT_EQ (_g_str_escape (nullptr, "x"), nullptr);

	// True as soon as one character of the set occurs in the text; a null text contains none of
	// them.
	EXPECT_TRUE (_g_strchrs ("a*b", "?*"));
	EXPECT_FALSE (_g_strchrs ("ab", "?*"));
	EXPECT_FALSE (_g_strchrs (nullptr, "?*"));
	// Two nulls count as equal, and null differs from any string, so callers need no check of
	// their own.
	EXPECT_TRUE (_g_str_equal (nullptr, nullptr));
	EXPECT_FALSE (_g_str_equal ("a", nullptr));
	EXPECT_TRUE (_g_str_equal ("a", "a"));
}

TEST (GlibUtilsString, StaticStringsAreShared)
{
	g_autofree char *first = g_strdup ("application/x-test-interned");
	// A second buffer with the same text: getting the same pointer for it shows that the lookup
	// goes by content and not by address. EXPECT_EQ on char pointers compares addresses, which is
	// what this test wants.
	g_autofree char *second = g_strdup (first);
	const char *interned = _g_str_get_static (first);
	EXPECT_NE (interned, first) << "the table keeps its own copy";
	EXPECT_EQ (_g_str_get_static (second), interned);
	EXPECT_STREQ (interned, "application/x-test-interned");
	EXPECT_NE (_g_str_get_static ("application/x-other"), interned);
	EXPECT_EQ (_g_str_get_static (nullptr), nullptr);
}

TEST (GlibUtilsString, Utf8)
{
	/* U+00A0 no-break space and U+3000 ideographic space. */
	const struct {
		// "\xC2\xA0" and "\xE3\x80\x80" are the UTF-8 bytes of the two characters named above.
		// "\xFF" is not valid UTF-8; it counts as no space and must come through the stripping
		// unchanged.
		const char *text;
		gboolean all_spaces;
		const char *stripped;
	} cases[] = {
		{ "", TRUE, "" },
		{ " \t\n", TRUE, "" },
		{ "\xC2\xA0\xE3\x80\x80", TRUE, "" },
		{ "\xE3\x80\x80 caf\xC3\xA9 \xC2\xA0", FALSE, "caf\xC3\xA9" },
		{ " x", FALSE, "x" },
		{ "\xFF", FALSE, "\xFF" },
	};
	for (const auto &c : cases) {
		// The stripping functions take a writable string, so each row works on a copy. Only this
		// buffer is freed; the pointer they return is not freed separately.
		g_autofree char *copy = g_strdup (c.text);
		EXPECT_EQ (_g_utf8_all_spaces (c.text), c.all_spaces) << c.text;
		EXPECT_STREQ (g_utf8_strchomp (g_utf8_strchug (copy)), c.stripped) << c.text;
	}
	EXPECT_TRUE (_g_utf8_all_spaces (nullptr));
	EXPECT_EQ (g_utf8_strchug (nullptr), nullptr);

	// The literals are cut after "\xA2" on purpose: a hex escape takes in every hex digit that
	// follows, so "\xA2b" would be read as one oversized character.
	const struct {
		const char *string;
		const char *delimiter;
		// Zero and negative numbers set no limit. With a limit of 2 the second piece holds all the
		// rest, delimiters included. An empty string gives no pieces at all, while a string that
		// is only the delimiter gives two empty ones.
		int max_tokens;
		std::vector<std::string> expected;
	} splits[] = {
		{ "a\xE2\x80\xA2" "b\xE2\x80\xA2" "c", "\xE2\x80\xA2", 0, { "a", "b", "c" } },
		{ "a\xE2\x80\xA2" "b\xE2\x80\xA2" "c", "\xE2\x80\xA2", 2, { "a", "b\xE2\x80\xA2" "c" } },
		{ "a::b", "::", -1, { "a", "b" } },
		{ "::", "::", 0, { "", "" } },
		{ "", "::", 0, {} },
	};
	for (const auto &c : splits) {
		g_auto (GStrv) pieces = _g_utf8_strsplit (c.string, c.delimiter, c.max_tokens);
		std::vector<std::string> actual (pieces, pieces + g_strv_length (pieces));
		EXPECT_EQ (actual, c.expected) << c.string << " at " << c.delimiter;
	}
}

TEST (GlibUtilsString, TimeToString)
{
	const char *old_tz = g_getenv ("TZ");
	// The value is copied because the pointer from g_getenv may no longer be valid once the
	// environment has been changed.
	g_autofree char *saved_tz = g_strdup (old_tz);
	g_setenv ("TZ", "UTC", TRUE);
	// Makes the C library read TZ again. The time is 34 hours after the start of 1 January 2024 in
	// UTC, hence 10:00 on 2 January; in another zone the text would differ.
	tzset ();
	g_autofree char *text = _g_time_to_string (1704189600);
	// This has to stay an EXPECT: a failing ASSERT would leave the function here and let the
	// following tests run in the changed time zone.
	EXPECT_STREQ (text, "02 January 2024, 10:00");
	// A variable that was not set before must be unset again, since an empty TZ does not mean the
	// same as a missing one.
	if (saved_tz != nullptr)
		g_setenv ("TZ", saved_tz, TRUE);
	else
		g_unsetenv ("TZ");
	tzset ();
}

/* File-name patterns */

TEST (GlibUtilsPattern, PatternsAreShellGlobsOverWholeNames)
{
	// Spaces around each piece are trimmed, "*" becomes ".*" and the dot is escaped. \A and \z tie
	// the expression to the whole name; \z also refuses a final newline, which "$" would let pass.
	g_auto (GStrv) patterns = _g_regexp_get_patternv (" *.txt ;*.md");
	ASSERT_EQ (g_strv_length (patterns), 2u);
	EXPECT_STREQ (patterns[0], "\\A.*\\.txt\\z");
	EXPECT_STREQ (patterns[1], "\\A.*\\.md\\z");
	EXPECT_EQ (_g_regexp_get_patternv (nullptr), nullptr);

	// An empty or blank text holds no pattern and so matches everything. In "[]]" the first "]" is
	// a member because it directly follows the opening bracket. "[[:nothing:]]" names no known
	// class, so it is read as a set of single characters closed by the first "]", followed by a
	// literal "]"; "n]" therefore matches.
	const struct {
		const char *pattern_text;
		GRegexCompileFlags flags;
		const char *name;
		gboolean matches;
	} cases[] = {
		{ "", (GRegexCompileFlags) 0, "anything", TRUE },
		{ "  ", (GRegexCompileFlags) 0, "anything", TRUE },
		{ "*.txt; *.md", (GRegexCompileFlags) 0, "notes.txt", TRUE },
		{ "*.txt; *.md", (GRegexCompileFlags) 0, "readme.md", TRUE },
		{ "*.txt; *.md", (GRegexCompileFlags) 0, "my.txt.bak", FALSE },
		{ "*.txt; *.md", (GRegexCompileFlags) 0, "mytxt", FALSE },
		{ "*.txt; *.md", (GRegexCompileFlags) 0, "NOTES.TXT", FALSE },
		{ "*.txt", G_REGEX_CASELESS, "NOTES.TXT", TRUE },
		/* A trailing separator adds no pattern that matches everything. */
		{ "*.txt;", (GRegexCompileFlags) 0, "a.png", FALSE },
		/* Signs of regular expressions stand for themselves. */
		{ "file(1).txt", (GRegexCompileFlags) 0, "file(1).txt", TRUE },
		{ "file(1).txt", (GRegexCompileFlags) 0, "file1.txt", FALSE },
		{ "a+b", (GRegexCompileFlags) 0, "aab", FALSE },
		{ "a+b", (GRegexCompileFlags) 0, "a+b", TRUE },
		{ "$HOME|x", (GRegexCompileFlags) 0, "$HOME|x", TRUE },
		{ "back\\slash", (GRegexCompileFlags) 0, "back\\slash", TRUE },
		{ "a{2}", (GRegexCompileFlags) 0, "aa", FALSE },
		/* "?" is one character, never "the one before is optional". */
		{ "col?r", (GRegexCompileFlags) 0, "color", TRUE },
		{ "col?r", (GRegexCompileFlags) 0, "colr", FALSE },
		{ "?", (GRegexCompileFlags) 0, "\xc3\xa9", TRUE },
		{ "*", (GRegexCompileFlags) 0, "two\nlines", TRUE },
		/* Classes where they are closed; an open "[" stands for itself. */
		{ "[ab].txt", (GRegexCompileFlags) 0, "b.txt", TRUE },
		{ "[ab].txt", (GRegexCompileFlags) 0, "c.txt", FALSE },
		{ "[!ab].txt", (GRegexCompileFlags) 0, "c.txt", TRUE },
		{ "[^ab].txt", (GRegexCompileFlags) 0, "a.txt", FALSE },
		{ "[0-9]*", (GRegexCompileFlags) 0, "7up", TRUE },
		{ "[]]", (GRegexCompileFlags) 0, "]", TRUE },
		{ "[[]", (GRegexCompileFlags) 0, "[", TRUE },
		{ "[a", (GRegexCompileFlags) 0, "[a", TRUE },
		{ "[a", (GRegexCompileFlags) 0, "a", FALSE },
		{ "x[", (GRegexCompileFlags) 0, "x[", TRUE },
		/* Named classes inside a class. */
		{ "IMG[[:digit:]]*", (GRegexCompileFlags) 0, "IMG7.jpg", TRUE },
		{ "IMG[[:digit:]]*", (GRegexCompileFlags) 0, "IMGx.jpg", FALSE },
		{ "[![:digit:]_]x", (GRegexCompileFlags) 0, "ax", TRUE },
		{ "[![:digit:]_]x", (GRegexCompileFlags) 0, "_x", FALSE },
		{ "[[:alpha:]-]z", (GRegexCompileFlags) 0, "-z", TRUE },
		{ "[[:nothing:]]", (GRegexCompileFlags) 0, "n]", TRUE },
	};
	for (const auto &c : cases) {
		g_autoptr (GError) error = nullptr;
		GRegex **regexps = _g_regexp_split_from_patterns (c.pattern_text, c.flags, &error);
		// The message is read only when the assertion fails, because GoogleTest evaluates the
		// streamed operands only then. On success error is still null and must not be
		// dereferenced.
		ASSERT_NE (regexps, nullptr) << c.pattern_text << ": " << error->message;
		EXPECT_EQ (_g_regexp_matchv (regexps, c.name, (GRegexMatchFlags) 0), c.matches)
			<< "\"" << c.pattern_text << "\" on " << c.name;
		_g_regexp_freev (regexps);
	}

	// A null array stands for "no filter" and accepts any name, but a null name is refused even by
	// "*". A null pattern text gives that null array, so it filters nothing.
	EXPECT_TRUE (_g_regexp_matchv (nullptr, "x", (GRegexMatchFlags) 0));
	GRegex **regexps = _g_regexp_split_from_patterns ("*", (GRegexCompileFlags) 0, nullptr);
	EXPECT_FALSE (_g_regexp_matchv (regexps, nullptr, (GRegexMatchFlags) 0));
	_g_regexp_freev (regexps);
	EXPECT_EQ (_g_regexp_split_from_patterns (nullptr, (GRegexCompileFlags) 0, nullptr), nullptr);
}

/* A pattern that cannot be used is an error that names it: dropped, it
 * would leave "everything" behind. */
TEST (GlibUtilsPattern, PatternsThatCannotBeUsedAreErrors)
{
	// Both ranges run backwards, which no regular expression accepts. In the second text the first
	// pattern is valid, and still the whole result must be null instead of a shortened array.
	for (const char *text : { "[z-a]", "*.md; [9-0].txt" }) {
		g_autoptr (GError) error = nullptr;
		EXPECT_EQ (_g_regexp_split_from_patterns (text, (GRegexCompileFlags) 0, &error), nullptr) << text;
		ASSERT_NE (error, nullptr) << text;
		EXPECT_NE (strstr (error->message, "-"), nullptr);
		// The opening quotation mark must be followed directly by "[", so the message quotes the
		// pattern as typed; the translated form starts with "\A". For the second text it also
		// shows that the faulty piece is quoted and not the whole list.
		EXPECT_NE (strstr (error->message, "“["), nullptr) << error->message;
	}
}

/* MIME types */

TEST (GlibUtilsMime, MagicNumbers)
{
	// Overwrites part of a 32-byte buffer, so the size stays 32 as long as offset plus magic fit
	// into it. A plain literal turns into a view that ends at its first NUL; a signature that
	// needs its "\0" has to be passed with an explicit length, as the xz rows do with 6.
	auto buffer_with = [] (gsize offset, std::string_view magic) {
		std::string buffer (32, '\x01');
		buffer.replace (offset, magic.size (), magic);
		return buffer;
	};
	const struct {
		// A std::string can hold NUL bytes, and its size is passed along, so the content is not
		// cut at the first zero. The two xz rows differ only in the sixth byte, which shows that
		// the final zero takes part in the comparison.
		std::string buffer;
		const char *mime_type;
	} cases[] = {
		{ buffer_with (7, "**ACE**"), "application/x-ace" },
		{ buffer_with (0, "Rar!\x1A\x07\x00"), "application/x-rar" },
		{ buffer_with (20, "\xDC\xA7\xC4\xFD"), "application/x-zoo" },
		{ buffer_with (0, "PK00PK\x03\x04"), "application/zip" },
		{ buffer_with (0, std::string_view ("\xFD" "7zXZ\0", 6)), "application/x-xz" },
		{ buffer_with (0, std::string_view ("\xFD" "7zXZ\1", 6)), nullptr },
		{ std::string (32, '\0'), nullptr },
	};
	for (const auto &c : cases) {
		std::string buffer = c.buffer;
		EXPECT_EQ (show (_g_mime_type_get_from_content (buffer.data (), buffer.size ())), show (c.mime_type))
			<< "expected " << show (c.mime_type);
	}

	const char *rar = _g_mime_type_get_from_content (cases[1].buffer.data (), 32);
	// Pointer equality is meant here: the result is the shared string, so callers can keep it
	// without freeing it.
	EXPECT_EQ (rar, _g_str_get_static ("application/x-rar")) << "MIME types are interned";
	EXPECT_EQ (_g_mime_type_get_from_content (nullptr, 0), nullptr);

	// Case is ignored, but two different names for one format are not treated as equal.
	EXPECT_TRUE (_g_mime_type_matches ("Application/ZIP", "application/zip"));
	EXPECT_FALSE (_g_mime_type_matches ("application/zip", "application/x-zip"));
	EXPECT_FALSE (_g_mime_type_matches (nullptr, "application/zip"));
}

// With 4 bytes, each signature that reaches beyond them is reported and passed over, and the
// search goes on until "Rar!" matches. The list is compared in order, so it depends on which
// entries are checked before RAR; moving or adding entries in the detection table can change it.
TEST (GlibUtilsMime, ShortBufferWarnsAndStillMatches)
{
	char buffer[] = "Rar!";
	// Must be created before the call, because the handler sees only warnings logged while it is
	// installed.
	WarningCollector warnings;
	EXPECT_STREQ (_g_mime_type_get_from_content (buffer, 4), "application/x-rar");
	const std::vector<std::string> expected = {
		"buffer underrun for mime-type 'application/x-7z-compressed' magic",
		"buffer underrun for mime-type 'application/x-ace' magic",
		"buffer underrun for mime-type 'application/x-lzop' magic",
	};
	EXPECT_EQ (warnings.messages, expected);
}

// A suite of its own, since GoogleTest does not allow TEST and TEST_F under the same suite name.
class GlibUtilsMimeTools : public OmTest {};

TEST_F (GlibUtilsMimeTools, RecognisesFilesMadeByRealTools)
{
	const struct {
		const char *program;
		// Every row compresses the same file, so no tool may delete it. Where a tool removes its
		// input by default, "-k" keeps it for the rows that follow.
		std::vector<std::string> argv;
		const char *output;
		const char *mime_type;
	} cases[] = {
		{ "gzip", { "gzip", "-k", "-f", "data" }, "data.gz", "application/x-gzip" },
		{ "bzip2", { "bzip2", "-k", "-f", "data" }, "data.bz2", "application/x-bzip2" },
		{ "xz", { "xz", "-k", "-f", "data" }, "data.xz", "application/x-xz" },
		{ "lzip", { "lzip", "-k", "-f", "data" }, "data.lz", "application/x-lzip" },
		{ "lzop", { "lzop", "-f", "data" }, "data.lzo", "application/x-lzop" },
		{ "rzip", { "rzip", "-k", "-f", "data" }, "data.rz", "application/x-rzip" },
		/* A small memory limit: lrzip sizes its buffers by the machine's RAM. */
		{ "lrzip", { "lrzip", "-q", "-f", "-m", "1", "data" }, "data.lrz", "application/x-lrzip" },
		{ "zip", { "zip", "-q", "data.zip", "data" }, "data.zip", "application/zip" },
		{ "7z", { "7z", "a", "-bd", "data.7z", "data" }, "data.7z", "application/x-7z-compressed" },
		{ "arj", { "arj", "a", "-y", "data.arj", "data" }, "data.arj", "application/x-arj" },
	};

	std::string contents;
	for (int i = 0; i < 200; i++)
		contents += "line " + std::to_string (i) + " of the sample data\n";
	om_test::write_file (tmp / "data", contents);

	int tested = 0;
	for (const auto &c : cases) {
		// A missing tool skips its row only; the others are still checked.
		if (!om_test::program_available (c.program))
			continue;
		om_test::run_ok (c.argv, tmp.path ());
		// Detection gets just the first 32 bytes, the same amount as in the table test above.
		std::string head = om_test::read_file (tmp / c.output).substr (0, 32);
		EXPECT_EQ (show (_g_mime_type_get_from_content (head.data (), head.size ())), show (c.mime_type))
			<< c.output;
		tested++;
	}
	// Without this the test would pass although it had checked nothing.
	if (tested == 0)
		GTEST_SKIP () << "none of the compressors is installed";
}

/* Command-output fields */

TEST (GlibUtilsFields, SplitLineAndLastField)
{
	// A field counts only when a space ends it: in "  a  b c" the "c" runs to the end of the line
	// and its slot stays null, while "a b c " fills all three. Runs of spaces count as one
	// separator, and a tab belongs to the field. The expected texts carry quotes because show adds
	// them.
	const struct {
		const char *line;
		int n_fields;
		std::vector<std::string> expected;
	} splits[] = {
		{ "  a  b c", 3, { "\"a\"", "\"b\"", "NULL" } },
		{ "a b c ", 3, { "\"a\"", "\"b\"", "\"c\"" } },
		{ "a\tb c", 2, { "\"a\tb\"", "NULL" } },
		{ "single", 2, { "NULL", "NULL" } },
		{ "", 1, { "NULL" } },
	};
	for (const auto &c : splits) {
		g_auto (GStrv) fields = _g_str_split_line (c.line, c.n_fields);
		EXPECT_EQ (show_strv (fields, c.n_fields), c.expected) << "\"" << c.line << "\"";
		// The array has one slot more than the fields asked for, and it is always null, so the
		// result is a valid string vector.
		EXPECT_EQ (fields[c.n_fields], nullptr);
	}

	// Fields count from 1, and the result is everything from that field to the end of the line. In
	// "a b  my file.txt" field 3 is "my file.txt", so a file name keeps its inner spaces. Too few
	// fields, or only spaces where the field should start, give null.
	const struct {
		const char *line;
		int field;
		const char *expected;
	} last_fields[] = {
		{ "a b  my file.txt", 3, "my file.txt" },
		{ "a b  my file.txt", 5, nullptr },
		{ "   a b", 1, "a b" },
		{ "a b   ", 3, nullptr },
		{ "a\tb c", 2, "c" },
		{ "", 1, nullptr },
	};
	for (const auto &c : last_fields)
		EXPECT_EQ (show (_g_str_get_last_field (c.line, c.field)), show (c.expected))
			<< "field " << c.field << " of \"" << c.line << "\"";
	EXPECT_EQ (_g_str_get_last_field (nullptr, 1), nullptr);

	// The first function stops at a tab, the second skips tabs as well.
	EXPECT_STREQ (_g_str_eat_spaces ("  \tx"), "\tx");
	EXPECT_STREQ (_g_str_eat_void_chars (" \t x"), "x");
	EXPECT_EQ (_g_str_eat_spaces (nullptr), nullptr);
}

TEST (GlibUtilsFields, Patterns)
{
	// The index is where the first complete match starts: the date and time in "size 2024-01-02
	// 10:00 name" begin after the 5 characters of "size ". "%n" stands for one digit. An empty
	// pattern finds nothing, a match cut off by the end of the line does not count, and "%%" or a
	// lone "%" does not find a percent sign.
	const struct {
		const char *line;
		const char *pattern;
		int index;
	} cases[] = {
		{ "x 12:30", "%n%n:%n%n", 2 },
		{ "x 12:30", "", -1 },
		{ "", "%a", -1 },
		{ "size 2024-01-02 10:00 name", "%n%n%n%n-%n%n-%n%n %n%n:%n%n", 5 },
		{ "12:3", "%n%n:%n%n", -1 },
		{ "ab1", "%c%n", 1 },
		{ "a%", "%%", -1 },
		{ "a%b", "%", -1 },
		{ "xyz", "%a%a%a", 0 },
		{ "xyz", "%a%a%a%a", -1 },
	};
	for (const auto &c : cases)
		EXPECT_EQ (_g_line_get_index_from_pattern (c.line, c.pattern), c.index)
			<< "\"" << c.pattern << "\" in \"" << c.line << "\"";

	// Text after the matched part is allowed. The next pattern ends in a dangling "%", which makes
	// the match fail although the digits fit.
	EXPECT_TRUE (_g_line_matches_pattern ("2024-01-02 and more", "%n%n%n%n-"));
	EXPECT_FALSE (_g_line_matches_pattern ("2024", "%n%n%n%"));
	EXPECT_FALSE (_g_line_matches_pattern (nullptr, "%a"));
}

TEST (GlibUtilsFields, NextAndPreviousFields)
{
	// start_from is an offset in the line, and fields count from 1. After a field a run of spaces
	// is skipped as a whole, and a tab does not separate. Asking for more fields than there are
	// gives the last one ("b" for field 5 of "a b"). An offset outside the line gives an empty
	// string, not null.
	const struct {
		const char *line;
		int start_from;
		int field;
		const char *expected;
	} next_fields[] = {
		{ "2024-01-02 10:00 name", 0, 1, "2024-01-02" },
		{ "2024-01-02 10:00 name", 0, 2, "10:00" },
		{ "2024-01-02 10:00 name", 0, 3, "name" },
		{ "2024-01-02  10:00 name", 0, 2, "10:00" },
		{ "x  2024-01-02 10:00", 3, 2, "10:00" },
		/* Starting on a space every single space ends a field. */
		{ "  a b", 0, 1, "" },
		{ "  a b", 0, 3, "a" },
		{ "a\tb c", 0, 1, "a\tb" },
		{ "a b", 0, 5, "b" },
		{ "a b", 7, 1, "" },
		{ "a b", -1, 1, "" },
	};
	for (const auto &c : next_fields) {
		g_autofree char *field = _g_line_get_next_field (c.line, c.start_from, c.field);
		EXPECT_EQ (show (field), show (c.expected))
			<< "next field " << c.field << " from " << c.start_from << " of \"" << c.line << "\"";
	}

	const char *tar_line = "-rw-r--r-- user/group    1234 2024-01-02 10:00 a b.txt";
	// The offset of "2024": 10 characters of permissions, a space, 10 of "user/group", 4 spaces, 4
	// digits and a space make 30. The pattern search at the end of this test confirms it.
	const int date = 30;
	// Fields count backwards from start_from: before offset 30 the first is "1234" and the second
	// "user/group". The character that opens the line also cuts a field. In "drwx daemon 0 2024"
	// that is "d", so "daemon" comes back as "aemon", and in "-rwx u 1-2 2024-01-02" the "-" turns
	// "1-2" into "2".
	const struct {
		const char *line;
		int start_from;
		int field;
		const char *expected;
	} prev_fields[] = {
		{ tar_line, date, 1, "1234" },
		{ tar_line, date, 2, "user/group" },
		/* The permissions hold the first character: cut after its last "-". */
		{ tar_line, date, 3, "" },
		{ "-rwx u 1-2 2024-01-02", 11, 1, "2" },
		{ "drwx daemon 0 2024", 14, 2, "aemon" },
		{ "a b c", 5, 1, "c" },
		{ "a b c", 4, 1, "b" },
		{ "abc", 3, 1, "bc" },
		{ "x y", 1, 1, "" },
		{ "x y", 0, 1, "" },
		{ "x y", 9, 1, "" },
	};
	for (const auto &c : prev_fields) {
		g_autofree char *field = _g_line_get_prev_field (c.line, c.start_from, c.field);
		EXPECT_EQ (show (field), show (c.expected))
			<< "previous field " << c.field << " before " << c.start_from << " of \"" << c.line << "\"";
	}
	EXPECT_EQ (_g_line_get_index_from_pattern (tar_line, "%n%n%n%n-%n%n-%n%n"), date);
	EXPECT_EQ (_g_line_get_next_field (nullptr, 0, 1), nullptr);
	EXPECT_EQ (_g_line_get_prev_field (nullptr, 1, 1), nullptr);
}

class GlibUtilsFieldsTools : public OmTest {};

/* The landmark family on a real verbose tar listing. */
TEST_F (GlibUtilsFieldsTools, ParsesTarListing)
{
	SKIP_UNLESS_PROGRAM ("tar");
	om_test::make_dirs (tmp / "root/dir with space");
	om_test::write_file (tmp / "root/a.txt", "hello");
	om_test::write_file (tmp / "root/dir with space/b  c.txt", std::string (1234, 'x'));
	// Fixed owner, group and time make the listing independent of who runs the test. Both tar runs
	// use the same local time zone, so 10:00 comes back as 10:00. The members are named one by
	// one, which keeps a "./" out of the listed names.
	om_test::run_ok ({ "tar", "-cf", "a.tar", "--owner=0", "--group=0", "--numeric-owner",
			   "--mtime=2024-01-02 10:00", "-C", "root", "a.txt", "dir with space" }, tmp.path ());
	const std::string listing = om_test::run_ok ({ "tar", "-tvf", "a.tar" }, tmp.path ());

	std::map<std::string, std::string> sizes;
	for (const auto &line : lines_of (listing)) {
		const int index = _g_line_get_index_from_pattern (line.c_str (), "%n%n%n%n-%n%n-%n%n %n%n:%n%n");
		// The index is used as an offset into the line below, so a line without a date has to end
		// the test here.
		ASSERT_GE (index, 0) << line;
		g_autofree char *size = _g_line_get_prev_field (line.c_str (), index, 1);
		g_autofree char *owner = _g_line_get_prev_field (line.c_str (), index, 2);
		g_autofree char *day = _g_line_get_next_field (line.c_str (), index, 1);
		g_autofree char *time = _g_line_get_next_field (line.c_str (), index, 2);
		EXPECT_STREQ (owner, "0/0") << line;
		EXPECT_STREQ (day, "2024-01-02") << line;
		EXPECT_STREQ (time, "10:00") << line;
		// The text now starts at the date, so the date is field 1, the time 2 and the name 3. The
		// name runs to the end of the line, which keeps the double space in "b  c.txt".
		sizes[_g_str_get_last_field (line.c_str () + index, 3)] = size;
	}
	const std::map<std::string, std::string> expected = {
		{ "a.txt", "5" },
		{ "dir with space/", "0" },
		{ "dir with space/b  c.txt", "1234" },
	};
	// Comparing whole maps catches missing and extra members alike, and the order in which tar
	// lists the folder does not matter.
	EXPECT_EQ (sizes, expected) << listing;
}

/* The fixed-column family on a real gzip listing. */
TEST_F (GlibUtilsFieldsTools, ParsesGzipListing)
{
	SKIP_UNLESS_PROGRAM ("gzip");
	om_test::write_file (tmp / "x y.txt", "hello");
	om_test::run_ok ({ "gzip", "-k", "x y.txt" }, tmp.path ());
	// "-q" leaves out the heading, so exactly one line remains for the one archive.
	const auto lines = lines_of (om_test::run_ok ({ "gzip", "-l", "-q", "x y.txt.gz" }, tmp.path ()));
	ASSERT_EQ (lines.size (), 1u);

	// The columns are compressed size, original size, ratio and name. "hello" has 5 bytes, hence
	// the second field. The name is fetched separately as field 4, because splitting at spaces
	// would break "x y.txt" apart.
	g_auto (GStrv) fields = _g_str_split_line (lines[0].c_str (), 3);
	ASSERT_NE (fields[1], nullptr) << lines[0];
	EXPECT_STREQ (fields[1], "5");
	EXPECT_TRUE (g_str_has_suffix (fields[2], "%")) << fields[2];
	EXPECT_STREQ (_g_str_get_last_field (lines[0].c_str (), 4), "x y.txt");
}

/* URIs and GFile */

TEST (GlibUtilsFile, AppendPathEscapesComponents)
{
	/* A scheme without a backend keeps the URI exactly as built. */
	g_autoptr (GFile) base = g_file_new_for_uri ("x-om-test://host/base");
	// Space, "%", "#", "?" and non-ASCII bytes are escaped; "/" is kept and still separates
	// components. A leading "/" does not double the separator, and an empty component adds
	// nothing.
	const struct {
		const char *first;
		const char *second;
		const char *uri;
	} cases[] = {
		{ "a b", "c", "x-om-test://host/base/a%20b/c" },
		{ "x/y z", nullptr, "x-om-test://host/base/x/y%20z" },
		{ "!$&'()*+,;=:@", nullptr, "x-om-test://host/base/!$&'()*+,;=:@" },
		{ "100%#?.txt", nullptr, "x-om-test://host/base/100%25%23%3F.txt" },
		{ "caf\xC3\xA9", nullptr, "x-om-test://host/base/caf%C3%A9" },
		{ "/lead", "", "x-om-test://host/base/lead" },
	};
	for (const auto &c : cases) {
		// The arguments are a list ended by null. In rows whose second name is null the list ends
		// there and the last argument is not reached.
		g_autoptr (GFile) file = _g_file_append_path (base, c.first, c.second, nullptr);
		g_autofree char *uri = g_file_get_uri (file);
		EXPECT_STREQ (uri, c.uri) << c.first;
	}

	/* Local names come back unchanged, whatever they hold. */
	g_autoptr (GFile) local = g_file_new_for_path ("/tmp/base");
	g_autoptr (GFile) root = g_file_new_for_path ("/");
	const struct {
		GFile *file;
		const char *component;
		const char *path;
	} local_cases[] = {
		{ local, "a b%#?;.txt", "/tmp/base/a b%#?;.txt" },
		{ local, "sub/dir/f", "/tmp/base/sub/dir/f" },
		{ root, "etc", "/etc" },
	};
	// The escaping must cancel out for local files: "%", "#" and "?" come back as typed. Appending
	// to the root must give "/etc" and not "//etc".
	for (const auto &c : local_cases) {
		g_autoptr (GFile) file = _g_file_append_path (c.file, c.component, nullptr);
		g_autofree char *path = g_file_get_path (file);
		EXPECT_STREQ (path, c.path) << c.component;
	}

	g_autoptr (GFile) spaced = g_file_new_for_path ("/tmp/dir/a b%.txt");
	g_autofree char *display = _g_file_get_display_basename (spaced);
	EXPECT_STREQ (display, "a b%.txt");
}

TEST (GlibUtilsFile, UrisAndLists)
{
	g_autoptr (GFile) a = g_file_new_for_path ("/tmp/a");
	g_autoptr (GFile) a_again = g_file_new_for_uri ("file:///tmp/a");
	g_autoptr (GFile) b = g_file_new_for_path ("/tmp/b");
	g_autoptr (GFile) remote = g_file_new_for_uri ("sftp://host/tmp/a");
	// One file made from a path and one from a URI compare as equal, because the comparison uses
	// the URI text and not the objects.
	EXPECT_EQ (_g_file_cmp_uris (a, a_again), 0);
	EXPECT_LT (_g_file_cmp_uris (a, b), 0);
	EXPECT_TRUE (_g_file_is_local (a));
	EXPECT_FALSE (_g_file_is_local (remote));

	// Two calls return the same shared object, and this test does not release it.
	EXPECT_EQ (_g_file_get_home (), _g_file_get_home ());
	// The argument is URI text: "%20" has to turn into a space in the resulting path.
	g_autoptr (GFile) documents = _g_file_new_home_relative ("My%20Documents");
	g_autofree char *documents_path = g_file_get_path (documents);
	g_autofree char *expected_path = g_build_filename (g_get_home_dir (), "My Documents", nullptr);
	EXPECT_STREQ (documents_path, expected_path);

	// "b" is put before "a" to show that the conversion keeps the order of the list instead of
	// sorting it.
	GList *uris = g_list_append (g_list_append (nullptr, g_strdup ("file:///tmp/b")), g_strdup ("file:///tmp/a"));
	GList *files = _g_file_list_new_from_uri_list (uris);
	ASSERT_EQ (g_list_length (files), 2u);
	EXPECT_TRUE (g_file_equal (G_FILE (files->data), b));
	EXPECT_TRUE (g_file_equal (G_FILE (files->next->data), a));
	GList *copies = _g_file_list_dup (files);
	// The copy holds new GFile objects that equal the old ones, so each list is freed on its own
	// without harming the other.
	EXPECT_NE (copies->data, files->data);
	EXPECT_TRUE (g_file_equal (G_FILE (copies->data), b));
	_g_file_list_free (copies);
	_g_file_list_free (files);

	GList *uri_copies = _g_string_list_dup (uris);
	EXPECT_STREQ (static_cast<char *> (uri_copies->next->data), "file:///tmp/a");
	// The strings are duplicated too; with shared pointers the two calls below would free them
	// twice.
	EXPECT_NE (uri_copies->data, uris->data);
	_g_string_list_free (uri_copies);
	_g_string_list_free (uris);
}

/* Objects and lists */

TEST (GlibUtilsObject, ClearAndLists)
{
	// The variable holds the only reference at this point. The helper list below adds one and
	// gives it back, so the object must still be alive when it is cleared.
	GObject *object = G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr));
	struct Watch {
		GObject **variable;
		bool cleared_before_finalize = false;
	} watch = { &object };
	// Runs while the object is being disposed of and notes whether the variable was already null
	// by then. That demands a fixed order: set the variable to null first, then drop the
	// reference, so that code run by the disposal never sees a dying object.
	g_object_weak_ref (object, +[] (gpointer data, GObject *) {
		auto w = static_cast<Watch *> (data);
		w->cleared_before_finalize = (*w->variable == nullptr);
	}, &watch);

	GList *list = _g_object_list_ref (g_list_append (nullptr, object));
	GList *original = g_list_append (nullptr, object);
	EXPECT_NE (list, original);
	g_list_free (original);
	_g_object_list_unref (list);

	EXPECT_EQ (_g_object_ref (nullptr), nullptr);
	_g_object_unref (nullptr);
	_g_clear_object (&object);
	EXPECT_EQ (object, nullptr);
	EXPECT_TRUE (watch.cleared_before_finalize);
	// Clearing a variable that is already null must do nothing.
	_g_clear_object (&object);
	_g_error_free (nullptr);
}

TEST (GlibUtilsObject, PointerArrays)
{
	GPtrArray *array = g_ptr_array_new_with_free_func (g_free);
	for (const char *s : { "a", "b", "c" })
		g_ptr_array_add (array, g_strdup (s));

	/* The shallow copy must not free the shared elements. */
	GPtrArray *copy = _g_ptr_array_copy (array);
	// Reverses the copy in place, so "a", "b", "c" becomes "c", "b", "a".
	_g_ptr_array_reverse (copy);
	ASSERT_EQ (copy->len, 3u);
	EXPECT_STREQ (static_cast<char *> (g_ptr_array_index (copy, 0)), "c");
	EXPECT_STREQ (static_cast<char *> (g_ptr_array_index (copy, 2)), "a");
	g_ptr_array_unref (copy);
	EXPECT_EQ (_g_ptr_array_copy (nullptr), nullptr);

	/* Freed once, by the given function, although the array has its own. */
	int freed = 0;
	// The array's own g_free must be switched off before the array goes, or every string would be
	// freed twice. The counter shows one call for each of the three elements.
	_g_ptr_array_free_full (array, +[] (gpointer element, gpointer user_data) {
		g_free (element);
		(*static_cast<int *> (user_data))++;
	}, &freed);
	EXPECT_EQ (freed, 3);
	_g_ptr_array_free_full (nullptr, nullptr, nullptr);
}

TEST (GlibUtilsObject, EnumsKeyFilesAndSettings)
{
	GEnumValue *value = _g_enum_type_get_value (OM_TYPE_COMPRESSION, OM_COMPRESSION_MAXIMUM);
	ASSERT_NE (value, nullptr);
	EXPECT_STREQ (value->value_nick, "maximum");
	value = _g_enum_type_get_value_by_nick (OM_TYPE_OVERWRITE, "ask");
	ASSERT_NE (value, nullptr);
	EXPECT_EQ (value->value, OM_OVERWRITE_ASK);
	// A number or nick that the enum does not have gives null, and so does a type that is no enum
	// at all, as G_TYPE_OBJECT shows.
	EXPECT_EQ (_g_enum_type_get_value (OM_TYPE_COMPRESSION, 42), nullptr);
	EXPECT_EQ (_g_enum_type_get_value_by_nick (OM_TYPE_OVERWRITE, "maybe"), nullptr);
	EXPECT_EQ (_g_enum_type_get_value (G_TYPE_OBJECT, 0), nullptr);

	g_autoptr (GKeyFile) key_file = g_key_file_new ();
	ASSERT_TRUE (g_key_file_load_from_data (key_file, "[Options]\nInclude=*.txt;b c;a\n", -1, G_KEY_FILE_NONE, nullptr));
	// The value is split at ";" only, so "b c" stays one entry and the order is kept.
	GList *list = _g_key_file_get_string_list (key_file, "Options", "Include", nullptr);
	ASSERT_EQ (g_list_length (list), 3u);
	EXPECT_STREQ (static_cast<char *> (list->data), "*.txt");
	EXPECT_STREQ (static_cast<char *> (g_list_last (list)->data), "a");
	_g_string_list_free (list);
	g_autoptr (GError) error = nullptr;
	// Null is also how GLib writes an empty list, so the error is what shows that the key is
	// missing.
	EXPECT_EQ (_g_key_file_get_string_list (key_file, "Options", "Exclude", &error), nullptr);
	EXPECT_NE (error, nullptr);
}

/* A schema compiled at test time; the default schema source is read once per
 * process, so no other test of this program may look schemas up. */
class GlibUtilsSettings : public OmTest {};

TEST_F (GlibUtilsSettings, InstalledSchema)
{
	SKIP_UNLESS_PROGRAM ("glib-compile-schemas");
	// glib-compile-schemas only picks up files whose names end in ".gschema.xml".
	om_test::write_file (tmp / "org.tenvo.Ombrix.Test.gschema.xml",
		"<schemalist><schema id='org.tenvo.Ombrix.Test' path='/org/tenvo/Ombrix/Test/'>"
		"<key name='level' type='s'><default>'normal'</default></key>"
		"</schema></schemalist>");
	om_test::run_ok ({ "glib-compile-schemas", tmp.path () });
	// Has to come after compiling and before the first schema lookup, because GLib reads this
	// variable when it sets up the default source.
	g_setenv ("GSETTINGS_SCHEMA_DIR", tmp.path ().c_str (), TRUE);

	g_autoptr (GSettings) settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Test");
	ASSERT_NE (settings, nullptr);
	g_autofree char *level = g_settings_get_string (settings, "level");
	EXPECT_STREQ (level, "normal");
	// An unknown schema must give null, whereas g_settings_new would abort the whole program.
	EXPECT_EQ (_g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Test.Other"), nullptr);
}

/* Tracing */

TEST (GlibUtilsDebug, WritesLocationAndMessage)
{
	// GoogleTest allows one capture of stderr at a time, so each one is collected before the next
	// begins.
	testing::internal::CaptureStderr ();
	debug ("src/x.cpp", 12, "do_it", "running %s with %d", "tar", 3);
	const std::string output = testing::internal::GetCapturedStderr ();
	EXPECT_EQ (output, "[OM] src/x.cpp:12 (do_it):\n\trunning tar with 3\n");

	testing::internal::CaptureStderr ();
	// DEBUG_INFO stands for the three arguments spelled out above: file, line and function. The
	// line number is not compared, since any edit above this call would change it.
	debug (DEBUG_INFO, "here");
	const std::string located = testing::internal::GetCapturedStderr ();
	EXPECT_TRUE (g_str_has_prefix (located.c_str (), "[OM] ")) << located;
	EXPECT_NE (located.find ("test-glib-utils.cpp:"), std::string::npos) << located;
	EXPECT_NE (located.find ("\n\there\n"), std::string::npos) << located;
}
