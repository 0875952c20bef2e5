#include "om-command-jar.h"

#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>
#include <glib/gstdio.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "java-utils.h"

struct _OmCommandJar {
	OmCommandZip __parent;
};

G_DEFINE_TYPE (OmCommandJar, om_command_jar, OM_TYPE_COMMAND_ZIP)

namespace {

constexpr const char *jar_mime_type[] = {
	"application/x-java-archive",
	nullptr
};

/* The package readers, by file extension. */
struct JavaFileType {
	const char *extension;
	char *(*get_package) (const char *fname);
};

constexpr JavaFileType java_file_types[] = {
	{ ".java", get_package_name_from_java_file },
	{ ".class", get_package_name_from_class_file },
};

/* A Java file that belongs to a package, and so to the package's folder. */
struct JarData {
	const char  *path;     /* relative to the base folder */
	std::string  package;  /* "com/example" */
};

char *
get_package (const char *path,
	     const char *base_dir)
{
	for (const auto &type : java_file_types) {
		if (!_g_filename_has_extension (path, type.extension))
			continue;
		g_autofree char *full_path = g_canonicalize_filename (path, base_dir);
		return type.get_package (full_path);
	}
	return nullptr;
}

} // namespace

static const char **
om_command_jar_get_mime_types (OmArchive *)
{
	return const_cast<const char **> (jar_mime_type);
}

/* A jar is a zip: what the zip programs can do with one. */
static OmArchiveCap
om_command_jar_get_capabilities (OmArchive  *archive,
				 const char *,
				 gboolean    check_command)
{
	return OM_ARCHIVE_CLASS (om_command_jar_parent_class)->get_capabilities (archive, "application/zip", check_command);
}

/* Java files are added from a work folder where each one appears, through a
 * symbolic link, under its package's folder path. */
static void
om_command_jar_add (OmCommand  *command,
		    const char *,
		    GList      *file_list,
		    const char *base_dir,
		    gboolean    update,
		    gboolean    follow_links)
{
	auto zip_add = OM_COMMAND_CLASS (om_command_jar_parent_class)->add;

	GList *plain_list = nullptr;
	std::vector<JarData> jar_files;
	for (GList *scan = file_list; scan != nullptr; scan = scan->next) {
		auto path = static_cast<const char *> (scan->data);
		g_autofree char *package = get_package (path, base_dir);
		if ((package != nullptr) && (*package != '\0'))
			jar_files.push_back ({ path, package });
		else
			plain_list = g_list_prepend (plain_list, scan->data);
	}
	plain_list = g_list_reverse (plain_list);

	if (plain_list != nullptr)
		zip_add (command, nullptr, plain_list, base_dir, update, follow_links);
	g_list_free (plain_list);

	if (jar_files.empty ())
		return;

	g_autofree char *work_dir = _g_path_get_temp_work_dir (nullptr);
	if (work_dir == nullptr) {
		g_warning ("Could not create a work folder for the Java files");
		return;
	}

	GList *package_list = nullptr;
	for (const auto &jar_file : jar_files) {
		g_autofree char *package_dir = g_build_filename (work_dir, jar_file.package.c_str (), nullptr);
		g_autofree char *stored_path = g_build_filename (jar_file.package.c_str (), _g_path_get_basename (jar_file.path), nullptr);
		g_autofree char *link_path = g_build_filename (work_dir, stored_path, nullptr);
		g_autofree char *target = g_canonicalize_filename (jar_file.path, base_dir);

		/* Two files of one package with the same name: the first wins. */
		if ((g_mkdir_with_parents (package_dir, 0755) != 0) || (symlink (target, link_path) != 0)) {
			g_warning ("Could not link %s to %s: %s", link_path, target, g_strerror (errno));
			continue;
		}
		package_list = g_list_prepend (package_list, g_steal_pointer (&stored_path));
	}
	package_list = g_list_reverse (package_list);

	/* The links are ours: zip reads the files through them. */
	if (package_list != nullptr)
		zip_add (command, nullptr, package_list, work_dir, update, TRUE);
	g_list_free_full (package_list, g_free);

	om_process_begin_command (command->process, "rm");
	om_process_set_working_dir (command->process, "/");
	om_process_set_sticky (command->process, TRUE);
	om_process_add_arg (command->process, "-r");
	om_process_add_arg (command->process, "-f");
	om_process_add_arg (command->process, work_dir);
	om_process_end_command (command->process);
}

static void
om_command_jar_class_init (OmCommandJarClass *klass)
{
	OmArchiveClass *archive_class = OM_ARCHIVE_CLASS (klass);
	archive_class->get_mime_types = om_command_jar_get_mime_types;
	archive_class->get_capabilities = om_command_jar_get_capabilities;

	OmCommandClass *command_class = OM_COMMAND_CLASS (klass);
	command_class->add = om_command_jar_add;
}

static void
om_command_jar_init (OmCommandJar *)
{
}
