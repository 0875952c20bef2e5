/* Reading the package of a Java source or class file, as a folder path
 * ("com/example" for the package com.example). */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* Whether the path is that of a Java package: identifiers joined by "/"
 * ("" for the unnamed package).  Nothing else may become a folder path:
 * a class named "../../x/Foo" must not climb out of anywhere. */
gboolean java_package_path_is_valid       (const char *package_path);

/* Both readers give NULL for a package name that is not valid. */

/* NULL when the file cannot be read or declares no package. */
char *   get_package_name_from_java_file  (const char *fname);
/* NULL when the file cannot be read or is not a class file; "" for a class
 * of the unnamed package. */
char *   get_package_name_from_class_file (const char *fname);

G_END_DECLS
