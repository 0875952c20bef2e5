/* Asks for the name, type, folder and creation options of a new archive,
 * offering only the types the registry can write for the purpose. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef enum {
	OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES,
	OM_NEW_ARCHIVE_ACTION_NEW_SINGLE_FILE,
	OM_NEW_ARCHIVE_ACTION_SAVE_AS
} OmNewArchiveAction;

#define OM_TYPE_NEW_ARCHIVE_DIALOG (om_new_archive_dialog_get_type ())

G_DECLARE_FINAL_TYPE (OmNewArchiveDialog, om_new_archive_dialog, OM, NEW_ARCHIVE_DIALOG, GtkDialog)

/* folder NULL: the home folder; original_file: the archive saved under a new name. */
GtkWidget *  om_new_archive_dialog_new               (const char         *title,
                                                      GtkWindow          *parent,
                                                      OmNewArchiveAction  action,
                                                      GFile              *folder,
                                                      const char         *default_name,
                                                      GFile              *original_file);
void         om_new_archive_dialog_set_files_to_add  (OmNewArchiveDialog *dialog,
                                                      GList              *files);
/* Validates the choice, explaining a refusal in a modal dialog; a new
 * reference or NULL.  mime_type belongs to the registry. */
GFile *      om_new_archive_dialog_get_file          (OmNewArchiveDialog *dialog,
                                                      const char        **mime_type);
/* NULL when the chosen type cannot encrypt. */
const char * om_new_archive_dialog_get_password      (OmNewArchiveDialog *dialog);
gboolean     om_new_archive_dialog_get_encrypt_header (OmNewArchiveDialog *dialog);
/* In bytes; 0 for a single volume. */
guint        om_new_archive_dialog_get_volume_size   (OmNewArchiveDialog *dialog);

G_END_DECLS
