/* The program's own chooser of several files and folders of one disk folder:
 * ticked rows are the selection. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* Columns of the dialog's row model. */
enum {
	FILE_LIST_COLUMN_ICON,
	FILE_LIST_COLUMN_NAME,
	FILE_LIST_COLUMN_SIZE,
	FILE_LIST_COLUMN_MODIFIED,
	FILE_LIST_COLUMN_FILE,
	FILE_LIST_COLUMN_NAME_ORDER,
	FILE_LIST_COLUMN_SIZE_ORDER,
	FILE_LIST_COLUMN_MODIFIED_ORDER,
	FILE_LIST_COLUMN_IS_FOLDER,
	FILE_LIST_COLUMN_IS_SELECTED
};

#define OM_TYPE_FILE_SELECTOR_DIALOG (om_file_selector_dialog_get_type ())

G_DECLARE_FINAL_TYPE (OmFileSelectorDialog, om_file_selector_dialog, OM, FILE_SELECTOR_DIALOG, GtkDialog)

GtkWidget * om_file_selector_dialog_new                (const char           *title,
                                                        GtkWindow            *parent);
void        om_file_selector_dialog_set_extra_widget   (OmFileSelectorDialog *dialog,
                                                        GtkWidget            *extra_widget);
GtkWidget * om_file_selector_dialog_get_extra_widget   (OmFileSelectorDialog *dialog);
/* Lists folder with nothing ticked. */
void        om_file_selector_dialog_set_current_folder (OmFileSelectorDialog *dialog,
                                                        GFile                *folder);
/* A new reference, or NULL. */
GFile *     om_file_selector_dialog_get_current_folder (OmFileSelectorDialog *dialog);
/* Lists the folder of the first file and ticks the files of the list found there. */
void        om_file_selector_dialog_set_selected_files (OmFileSelectorDialog *dialog,
                                                        GList                *files);
/* New references to the ticked files, in display order. */
GList *     om_file_selector_dialog_get_selected_files (OmFileSelectorDialog *dialog);

G_END_DECLS
