/* Pieces shared by the backends that read the listings of command-line
 * programs (cpio, dpkg-deb, isoinfo, unsquashfs, lha, zoo, ...): tokens,
 * month names, link names, the entry record completed from a path, shell
 * commands, and where the private helpers live. */
#pragma once

#include <ctime>
#include <string_view>
#include "file-data.h"
#include "om-archive.h"
#include "om-process.h"

/* The path of a helper program or script of the private executables
 * folder.  OMBRIX_PRIVEXECDIR names another folder: the tests run the
 * helpers from the build tree. */
char *       get_private_program_path   (const char       *name);

/* Cuts the next blank-separated token off the front of text; empty, with
 * text emptied, at the end of the line. */
std::string_view next_token             (std::string_view &text);

/* What follows the first n_fields blank-separated fields of line and the
 * one blank after them, blanks at its start and end kept: the name at the
 * end of a listing line.  NULL when the line has no more than that. */
const char * text_after_fields          (const char       *line,
                                         int               n_fields);

/* Whether a stored path has a ".." component: it climbs out of the folder
 * it is extracted into. */
bool         has_parent_component       (std::string_view  path);

/* Adds the command "sh -c script", run in working_dir unless it is NULL. */
void         add_shell_command          (OmProcess        *process,
                                         const char       *script,
                                         const char       *working_dir);

/* 0 for "Jan" ... 11 for "Dec" (case ignored), -1 for anything else. */
int          month_from_name            (std::string_view  name);

/* "YYYY-MM-DD" and "HH:MM" as local time; -1 when the date does not have
 * three parts.  The daylight flag is 0, as these listings print it. */
time_t       mktime_from_date_and_time  (const char       *date,
                                         const char       *time_of_day);

/* Splits "name -> target" at the first separator; the target is empty when
 * there is none. */
void         split_link_name            (std::string_view  text,
                                         std::string_view  separator,
                                         std::string_view &name,
                                         std::string_view &target);

/* A line of a long listing, "-rw-r--r-- root/root 4 2024-01-02 03:04 name"
 * (" -> target" after the name of a link): its entry, with the name left
 * in name (a part of line); NULL for a line that is not one. */
FileData *   parse_long_listing_line    (const char       *line,
                                         std::string_view &name);

/* Completes fdata from its stored path and hands it to the archive, or
 * frees it when it has no name (the root of a listing). */
void         add_listed_file            (OmArchive        *archive,
                                         FileData         *fdata,
                                         std::string_view  stored_path,
                                         gboolean          dir);

/* One line of "cpio -itv": the entry it describes, or NULL for a line
 * that is not one.  An rpm payload gets a date even when fields are
 * missing (January 1, 1970 at the worst). */
FileData *   cpio_parse_line            (const char       *line,
                                         bool              rpm);

/* Line callbacks of the listing command; data is the archive. */
void         cpio_list__process_line    (char             *line,
                                         gpointer          data);
void         rpm_list__process_line     (char             *line,
                                         gpointer          data);

/* What cpio reads as pattern characters in a name. */
constexpr char CPIO_PATTERN_CHARS[] = "*?[]\\";
