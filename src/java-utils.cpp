/*
 * Finds the package of a Java source or class file and returns it as a slash-separated path such
 * as com/example, in a new string that the caller frees with g_free. Both readers load the whole
 * file into memory and work on views into that buffer. For source text the path comes from the
 * declaration after the leading comments; for a class file it comes from the constant-pool name
 * that this_class leads to. Either result must pass java_package_path_is_valid, and NULL stands
 * for an unreadable file or one without a usable package.
 */
#include "java-utils.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

/* Source files */

constexpr std::string_view kPackageKeyword = "package";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr gsize kMaxPackageLength = 499;

constexpr bool
is_java_space (char c)
{
	return (c == ' ') || (c == '\t') || (c == '\r') || (c == '\n');
}

/* Position of the first character that is neither white space nor part of a
 * comment. */
gsize
skip_spaces_and_comments (std::string_view text)
{
	gsize pos = 0;
	while (pos < text.size ()) {
		if (is_java_space (text[pos]))
			pos++;
		else if (text.substr (pos, 2) == "//") {
			const gsize end = text.find ('\n', pos + 2);
			pos = (end == std::string_view::npos) ? text.size () : end + 1;
		}
		else if (text.substr (pos, 2) == "/*") {
			const gsize end = text.find ("*/", pos + 2);
			pos = (end == std::string_view::npos) ? text.size () : end + 2;
		}
		else
			break;
	}
	return pos;
}

/* Class files: big-endian numbers, see the class-file format. */

struct class_info {
	guint16 index;
	guint16 name_index;
};

// str is a view into the loaded file, not a copy, so it must not outlive the file's buffer.
struct utf_string {
	guint16          index;
	guint16          length;
	std::string_view str;
};

// The vectors hold only the class and UTF-8 entries, so a position in them is not a pool index.
// Each entry carries its own index for lookups.
struct JavaClassFile {
	guint32                 magic_no = 0;
	guint16                 major = 0;
	guint16                 minor = 0;
	guint16                 const_pool_count = 0;
	std::vector<class_info> const_pool_class;
	std::vector<utf_string> const_pool_utf;
	guint16                 access_flags = 0;
	guint16                 this_class = 0;
};

constexpr guint32 kClassMagic = 0xCAFEBABE;

enum : guint8 {
	CONSTANT_Utf8 = 1,
	CONSTANT_Class = 7,
};

/* The constant-pool entries the reader only skips: payload size and the
 * number of pool slots they take (long and double take two). */
struct SkippedConstant {
	guint8 tag;
	guint8 size;
	guint8 slots;
};

constexpr SkippedConstant skipped_constants[] = {
	{ 3, 4, 1 },   /* Integer */
	{ 4, 4, 1 },   /* Float */
	{ 5, 8, 2 },   /* Long */
	{ 6, 8, 2 },   /* Double */
	{ 8, 2, 1 },   /* String */
	{ 9, 4, 1 },   /* Fieldref */
	{ 10, 4, 1 },  /* Methodref */
	{ 11, 4, 1 },  /* InterfaceMethodref */
	{ 12, 4, 1 },  /* NameAndType */
	{ 15, 3, 1 },  /* MethodHandle */
	{ 16, 2, 1 },  /* MethodType */
	{ 17, 4, 1 },  /* Dynamic */
	{ 18, 4, 1 },  /* InvokeDynamic */
	{ 19, 2, 1 },  /* Module */
	{ 20, 2, 1 },  /* Package */
};

// Reads forward through a buffer it does not own. pos_ advances only after a successful length
// check, so it never passes the end and the unsigned subtraction in the checks cannot wrap. A
// failed read leaves the position unchanged.
class ByteReader {
public:
	explicit ByteReader (std::string_view data) : data_ (data) {}

	// Big-endian, for at most 4 bytes, the width of the result: 0x01 0x02 gives 0x0102, or 258.
	// The cast to guint8 keeps bytes above 0x7F from being sign-extended where char is signed.
	std::optional<guint32> read (gsize n_bytes)
	{
		if (data_.size () - pos_ < n_bytes)
			return std::nullopt;
		guint32 value = 0;
		for (gsize i = 0; i < n_bytes; i++)
			value = (value << 8) | static_cast<guint8> (data_[pos_ + i]);
		pos_ += n_bytes;
		return value;
	}

	std::optional<std::string_view> read_bytes (gsize n_bytes)
	{
		if (data_.size () - pos_ < n_bytes)
			return std::nullopt;
		auto bytes = data_.substr (pos_, n_bytes);
		pos_ += n_bytes;
		return bytes;
	}

private:
	std::string_view data_;
	gsize pos_ = 0;
};

bool
load_constant_pool_utfs (ByteReader    &reader,
			 JavaClassFile &cfile)
{
	// Pool indices start at 1, and the stored count is one more than the highest index.
	for (guint16 index = 1; index < cfile.const_pool_count; index++) {
		const auto tag = reader.read (1);
		if (!tag)
			return false;

		if (*tag == CONSTANT_Utf8) {
			const auto length = reader.read (2);
			if (!length)
				return false;
			const auto str = reader.read_bytes (*length);
			if (!str)
				return false;
			cfile.const_pool_utf.push_back ({ index, static_cast<guint16> (*length), *str });
			continue;
		}
		if (*tag == CONSTANT_Class) {
			const auto name_index = reader.read (2);
			if (!name_index)
				return false;
			cfile.const_pool_class.push_back ({ index, static_cast<guint16> (*name_index) });
			continue;
		}

		const SkippedConstant *skipped = nullptr;
		for (const auto &entry : skipped_constants)
			if (entry.tag == *tag)
				skipped = &entry;
		/* An unknown tag: the rest of the pool cannot be parsed. */
		if (skipped == nullptr)
			break;
		if (!reader.read_bytes (skipped->size))
			return false;
		// The loop adds the last slot itself. A long at index 5 moves index to 6 here and to 7 for
		// the next entry; without this, later entries would be recorded under the wrong indices.
		index += skipped->slots - 1;
	}
	return true;
}

std::optional<JavaClassFile>
read_class_file (std::string_view data)
{
	ByteReader reader (data);
	JavaClassFile cfile;

	// The order of the reads is the file layout, with minor before major. One test afterwards
	// covers them all, since a short file leaves at least one of them empty.
	const auto magic = reader.read (4);
	const auto minor = reader.read (2);
	const auto major = reader.read (2);
	const auto count = reader.read (2);
	if (!magic || !minor || !major || !count || (*magic != kClassMagic))
		return std::nullopt;
	cfile.magic_no = *magic;
	cfile.minor = static_cast<guint16> (*minor);
	cfile.major = static_cast<guint16> (*major);
	cfile.const_pool_count = static_cast<guint16> (*count);

	if (!load_constant_pool_utfs (reader, cfile))
		return std::nullopt;

	// Read only to get past it: this_class follows directly after the pool and these flags.
	const auto access_flags = reader.read (2);
	const auto this_class = reader.read (2);
	if (!access_flags || !this_class)
		return std::nullopt;
	cfile.access_flags = static_cast<guint16> (*access_flags);
	cfile.this_class = static_cast<guint16> (*this_class);
	return cfile;
}

/* A Java identifier: a letter, "_" or "$" first, then also digits;
 * letters of any script. */
bool
is_java_identifier (std::string_view name)
{
	if (name.empty () || !g_utf8_validate (name.data (), (gssize) name.size (), nullptr))
		return false;
	bool first = true;
	for (const char *c = name.data (); c < name.data () + name.size (); c = g_utf8_next_char (c)) {
		const gunichar ch = g_utf8_get_char (c);
		const bool letter = g_unichar_isalpha (ch) || (ch == '_') || (ch == '$');
		if (!letter && (first || !g_unichar_isdigit (ch)))
			return false;
		first = false;
	}
	return true;
}

} // namespace

// The empty path is valid and means the default package. Otherwise each part between slashes must
// be an identifier, so a leading, trailing or doubled slash fails because it leaves an empty part.
gboolean
java_package_path_is_valid (const char *package_path)
{
	if (package_path == nullptr)
		return FALSE;
	if (*package_path == '\0')
		return TRUE;
	std::string_view rest (package_path);
	while (true) {
		// Without a slash this is npos, and substr then takes all of the remaining text as the
		// last part.
		const auto slash = rest.find ('/');
		if (!is_java_identifier (rest.substr (0, slash)))
			return FALSE;
		if (slash == std::string_view::npos)
			return TRUE;
		rest.remove_prefix (slash + 1);
	}
}

char *
get_package_name_from_java_file (const char *fname)
{
	g_autofree char *contents = nullptr;
	gsize length = 0;
	if ((fname == nullptr) || !g_file_get_contents (fname, &contents, &length, nullptr))
		return nullptr;

	std::string_view text (contents, length);
	// The byte order mark is not white space to the scanner, so it has to go before the comments
	// are skipped.
	if (text.substr (0, kUtf8Bom.size ()) == kUtf8Bom)
		text.remove_prefix (kUtf8Bom.size ());
	text.remove_prefix (skip_spaces_and_comments (text));

	if ((text.size () < kPackageKeyword.size ())
	    || (g_ascii_strncasecmp (text.data (), kPackageKeyword.data (), kPackageKeyword.size ()) != 0))
		return nullptr;
	text.remove_prefix (kPackageKeyword.size ());
	// White space must follow the keyword, so a longer word such as "packages" is not taken for a
	// declaration.
	if (text.empty () || !is_java_space (text.front ()))
		return nullptr;

	// Dots become slashes and white space is dropped: " com . example ;" gives "com/example".
	std::string package;
	for (const char c : text) {
		if ((c == ';') || (package.size () >= kMaxPackageLength))
			break;
		if (is_java_space (c))
			continue;
		package += (c == '.') ? '/' : c;
	}
	return java_package_path_is_valid (package.c_str ()) ? g_strdup (package.c_str ()) : nullptr;
}

char *
get_package_name_from_class_file (const char *fname)
{
	g_autofree char *contents = nullptr;
	gsize length = 0;
	if ((fname == nullptr) || !g_file_get_contents (fname, &contents, &length, nullptr))
		return nullptr;

	const auto cfile = read_class_file (std::string_view (contents, length));
	if (!cfile)
		return nullptr;

	// Two lookups lead to the name: this_class selects a class entry, whose name_index selects the
	// UTF-8 entry. They run after the whole pool is loaded, so a class entry may come before its
	// name.
	for (const auto &cinfo : cfile->const_pool_class) {
		if (cinfo.index != cfile->this_class)
			continue;
		for (const auto &utf : cfile->const_pool_utf) {
			if (utf.index != cinfo.name_index)
				continue;
			// Cuts off the class name: in "com/example/Main" the last slash is at 11, which leaves
			// "com/example". A name without a slash yields an empty string rather than NULL.
			const gsize last_slash = utf.str.rfind ('/');
			const std::string package (utf.str.substr (0, (last_slash == std::string_view::npos) ? 0 : last_slash));
			return java_package_path_is_valid (package.c_str ()) ? g_strdup (package.c_str ()) : nullptr;
		}
	}
	return nullptr;
}
