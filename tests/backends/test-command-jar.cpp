/* The jar backend and the package readers of Java source and class files. */
#include "om-command-jar.h"

#include <optional>
#include <string>
#include <vector>
#include "java-utils.h"
#include "test-support.h"
#include "zip-test-support.h"

using om_test::run_ok;
using om_test::write_file;

namespace {

/* A class file with the given internal name ("com/example/Foo"); its
 * constant pool holds the two-slot and the newer entry kinds before the
 * class entries. */
std::string
class_file_bytes (const std::string &class_name)
{
	std::string bytes;
	// Class files are big-endian, so the wider writers emit the high part first: u2 (61) gives 00
	// 3D. u1 masks its value, which lets u2 pass on the unshifted number for the low byte.
	auto u1 = [&bytes] (guint32 value) { bytes += static_cast<char> (value & 0xff); };
	auto u2 = [&u1] (guint32 value) { u1 (value >> 8); u1 (value); };
	auto u4 = [&u2] (guint32 value) { u2 (value >> 16); u2 (value & 0xffff); };
	auto utf8 = [&] (const std::string &text) { u1 (1); u2 (text.size ()); bytes += text; };

	u4 (0xCAFEBABE);
	u2 (0);
	u2 (61);
	// The stored count is one more than the highest index, and a long or double takes two indexes.
	// The eight entries below therefore fill 1 to 10 and the count is 11. A reader that steps by
	// one over a long looks for the class name at the wrong index.
	u2 (11);                            /* pool entries 1 to 10 */
	u1 (5); u4 (0); u4 (42);            /* 1-2: long */
	u1 (6); u4 (0x40091EB8); u4 (0);    /* 3-4: double */
	u1 (15); u1 (6); u2 (1);            /* 5: method handle */
	u1 (18); u2 (0); u2 (7);            /* 6: invokedynamic */
	// The class entry below refers to this text by its index, so adding or moving an entry above
	// means changing the 7 there, the count and the two class indexes at the end.
	utf8 (class_name);                  /* 7 */
	u1 (7); u2 (7);                     /* 8: this class */
	utf8 ("java/lang/Object");          /* 9 */
	u1 (7); u2 (9);                     /* 10: super class */
	u2 (0x21);
	// Indexes of the class entries, not of their names: 8 leads to the text at 7, and 10 to the
	// one at 9.
	u2 (8);
	u2 (10);
	u2 (0); u2 (0); u2 (0); u2 (0);     /* interfaces, fields, methods, attributes */
	return bytes;
}

// Takes ownership of the returned string and keeps two results apart: no value when the reader
// gave null, and an empty string for a class in the unnamed package.
std::optional<std::string>
package_of (char *package)
{
	g_autofree char *owned = package;
	if (owned == nullptr)
		return std::nullopt;
	return std::string (owned);
}

class JavaUtilsTest : public OmTest {};

TEST_F (JavaUtilsTest, PackageOfSourceFiles)
{
	struct Case {
		const char                 *what;
		std::string                 source;
		std::optional<std::string>  package;
	};
	// Accepted names come back with slashes for dots and without the blanks around them.
	// "packages.x" must not match on its first seven letters, and names with empty, climbing or
	// quoted parts give null, since the result is used as a folder.
	const Case cases[] = {
		{ "plain", "package com.example;\npublic class A {}\n", "com/example" },
		{ "after comments and blanks", "// header\n/* a * block / comment */\n\t package  org . demo\n . x ;\nclass A {}\n", "org/demo/x" },
		{ "javadoc before it", "/** Doc. */ package p;\n", "p" },
		{ "byte order mark", "\xEF\xBB\xBFpackage a.b;\n", "a/b" },
		{ "no package", "import java.util.List;\nclass A {}\n", std::nullopt },
		{ "only a class", "class A {}\n", std::nullopt },
		{ "a longer word", "packages.x;\n", std::nullopt },
		{ "climbing", "package ...x;\n", std::nullopt },
		{ "a path", "package a/../b;\n", std::nullopt },
		{ "a quote", "package a\"b;\n", std::nullopt },
		{ "empty", "", std::nullopt },
	};
	for (const auto &c : cases) {
		// One path serves for all cases; each case overwrites the file of the one before.
		const std::string path = tmp / "A.java";
		write_file (path, c.source);
		EXPECT_EQ (package_of (get_package_name_from_java_file (path.c_str ())), c.package) << c.what;
	}
	EXPECT_EQ (package_of (get_package_name_from_java_file ((tmp / "missing.java").c_str ())), std::nullopt);
}

TEST_F (JavaUtilsTest, PackageOfClassFiles)
{
	const std::string whole = class_file_bytes ("com/example/Foo");
	struct Case {
		const char                 *what;
		std::string                 bytes;
		std::optional<std::string>  package;
	};
	// The file ends with this class (2 bytes), super class (2) and four counts (8). Cutting 12
	// bytes thus leaves the constant pool whole and takes away just the index that leads to the
	// name. "Bare" has no slash, so its package is empty, which is not the same as null.
	const Case cases[] = {
		{ "in a package", whole, "com/example" },
		{ "unnamed package", class_file_bytes ("Bare"), "" },
		{ "truncated", whole.substr (0, whole.size () - 12), std::nullopt },
		/* Names no Java package has: never a folder path. */
		{ "climbing", class_file_bytes ("../../x/Foo"), std::nullopt },
		{ "absolute", class_file_bytes ("/etc/Foo"), std::nullopt },
		{ "empty component", class_file_bytes ("a//b/Foo"), std::nullopt },
		{ "digit first", class_file_bytes ("com/9lives/Foo"), std::nullopt },
		{ "not text", class_file_bytes ("com/\xff/Foo"), std::nullopt },
		{ "backslash", class_file_bytes ("a\\b/Foo"), std::nullopt },
		{ "letters of any script", class_file_bytes ("org/\xc3\xa9t\xc3\xa9_$1/Foo"), "org/\xc3\xa9t\xc3\xa9_$1" },
		{ "not a class file", "PK\x03\x04 not a class", std::nullopt },
	};
	for (const auto &c : cases) {
		const std::string path = tmp / "Foo.class";
		write_file (path, c.bytes);
		EXPECT_EQ (package_of (get_package_name_from_class_file (path.c_str ())), c.package) << c.what;
	}
	EXPECT_EQ (package_of (get_package_name_from_class_file ((tmp / "missing.class").c_str ())), std::nullopt);
}

/* Lambdas and string concatenation put method handles and invokedynamic
 * entries into the constant pool. */
constexpr const char kFooSource[] =
	"package com.example;\n"
	"public class Foo {\n"
	"\tpublic static String greet (String name) {\n"
	"\t\tRunnable r = () -> {};\n"
	"\t\tr.run ();\n"
	"\t\treturn \"Hello \" + name + 42L + 2.5;\n"
	"\t}\n"
	"}\n";

// The number does not fit an int, so the compiler puts it into the constant pool as a long, which
// takes two indexes.
constexpr const char kHelperSource[] =
	"package com.example;\n"
	"class Helper {\n"
	"\tlong big = 1234567890123L;\n"
	"}\n";

TEST_F (JavaUtilsTest, PackageOfCompiledClasses)
{
	SKIP_UNLESS_PROGRAM ("javac");
	write_file (tmp / "src/Foo.java", kFooSource);
	// With -d, javac creates the package folders itself, so the class lands in build/com/example.
	run_ok ({ "javac", "-d", tmp / "build", tmp / "src/Foo.java" });
	const std::string class_path = tmp / "build/com/example/Foo.class";
	EXPECT_EQ (package_of (get_package_name_from_class_file (class_path.c_str ())), "com/example");
}

/* The backend */

class CommandJarTest : public ZipBackendTest {
protected:
	/* Compiled when javac is there, else written from bytes. */
	void write_class (const std::string &path, const char *source, const std::string &class_name)
	{
		if (!om_test::program_available ("javac")) {
			write_file (path, class_file_bytes (class_name));
			return;
		}
		// A public class must be in a source file of its own name. For "com/example/Foo" the part
		// from the last slash is "/Foo", giving javac-src/Foo.java. The class name has to contain
		// a slash, or substr throws.
		const std::string java_file = tmp / ("javac-src" + class_name.substr (class_name.rfind ('/')) + ".java");
		write_file (java_file, source);
		run_ok ({ "javac", "-d", tmp / "javac-build", java_file });
		// javac insists on the package folder, while the test wants the class in a folder that
		// does not match its package, so the bytes are copied to path.
		write_file (path, om_test::read_file (tmp / ("javac-build/" + class_name + ".class")));
	}
};

/* Java files land under their package's folder whatever folder they come
 * from, two folders for one package included; other files stay as they are. */
TEST_F (CommandJarTest, StoresJavaFilesUnderTheirPackage)
{
	write_file (tmp / "files/Foo.java", kFooSource);
	write_class (tmp / "files/classes/Foo.class", kFooSource, "com/example/Foo");
	write_class (tmp / "files/other/Helper.class", kHelperSource, "com/example/Helper");
	// Always written from bytes: its package is empty, so it is expected to keep its place at the
	// top.
	write_file (tmp / "files/Bare.class", class_file_bytes ("Bare"));
	write_file (tmp / "files/README.txt", "read me\n");

	g_autoptr (OmArchive) archive = new_backend (tmp / "app.jar", "application/x-java-archive", OM_TYPE_COMMAND_JAR);
	ASSERT_NO_ERROR (add (archive, { "Foo.java", "classes/Foo.class", "other/Helper.class", "Bare.class", "README.txt" }, tmp / "files"));

	// classes/ and other/ are gone: both classes and the source file share com/example, although
	// they came from three folders.
	const std::vector<std::string> expected = {
		"Bare.class", "README.txt", "com/example/Foo.class", "com/example/Foo.java", "com/example/Helper.class",
	};
	EXPECT_EQ (zip_names (tmp / "app.jar"), expected);
	EXPECT_EQ (run_ok ({ "unzip", "-p", tmp / "app.jar", "com/example/Foo.java" }), kFooSource);

	ASSERT_NO_ERROR (list (archive));
	EXPECT_EQ (entries (archive), expected);

}

/* A class whose name climbs out of its package is stored at its plain
 * name, and nothing is made outside the work folder. */
TEST_F (CommandJarTest, ClassWithAClimbingNameIsStoredAtItsPlainName)
{
	/* Where the work folder's "../../<name>" would lead. */
	g_autofree char *unique = g_path_get_basename (tmp.path ().c_str ());
	// The temporary folder's own name is used as the folder to climb to, so that the path is
	// unlikely to exist before the test.
	const std::string climbed = std::string ("/") + unique;
	write_file (tmp / "src/Evil.class", class_file_bytes ("../../" + std::string (unique) + "/Evil"));
	g_autoptr (OmArchive) archive = new_backend (tmp / "app.jar", "application/x-java-archive", OM_TYPE_COMMAND_JAR);
	ASSERT_NO_ERROR (add (archive, { "Evil.class" }, tmp / "src"));
	EXPECT_EQ (zip_names (tmp / "app.jar"), std::vector<std::string> { "Evil.class" });
	EXPECT_FALSE (om_test::exists (climbed)) << climbed << " was made";
}

TEST_F (CommandJarTest, Capabilities)
{
	g_autoptr (OmArchive) jar = new_backend (tmp / "a.jar", "application/x-java-archive", OM_TYPE_COMMAND_JAR);
	g_autoptr (OmArchive) zip = new_backend (tmp / "a.zip");
	struct Case {
		OmArchive   *archive;
		const char  *mime_type;
		int          capabilities;
	};
	const int many = OM_ARCHIVE_CAN_STORE_MANY_FILES;
	// The same zip object is asked about two types: the answer follows the type passed in, not the
	// object. The executable type can be read but not written.
	const Case cases[] = {
		{ jar, "application/x-java-archive", many | OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE },
		/* Encrypting would need the password on zip's command line. */
		{ zip, "application/zip", many | OM_ARCHIVE_CAN_READ | OM_ARCHIVE_CAN_WRITE },
		{ zip, "application/x-ms-dos-executable", many | OM_ARCHIVE_CAN_READ },
	};
	for (const auto &c : cases) {
		EXPECT_EQ ((int) om_archive_get_capabilities (c.archive, c.mime_type, FALSE), c.capabilities) << c.mime_type;
		EXPECT_STREQ (om_archive_get_packages (c.archive, c.mime_type), "zip,unzip");
	}
}

} // namespace
