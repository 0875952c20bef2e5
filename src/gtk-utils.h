/* Toolkit helpers shared by the windows and dialogs: message, error and
 * request dialogs, UI definitions from the resource bundle, entries,
 * header-bar buttons, accelerators, help and icons. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct {
	const char *action_name;
	const char *accelerator;
} OmAccelerator;

/* Dialogs */

/* Button text/response pairs follow the secondary message, ended by NULL. */
GtkWidget *   _gtk_message_dialog_new                (GtkWindow        *parent,
                                                      GtkDialogFlags    flags,
                                                      const char       *message,
                                                      const char       *secondary_message,
                                                      const char       *first_button_text,
                                                      ...);
/* Adds command output lines (char *, in the locale's encoding) below the
 * message, folded away in an expander. */
void          _gtk_message_dialog_add_output         (GtkMessageDialog *dialog,
                                                      GList            *row_output);
/* Keeps a message dialog of long texts (very long names, many of them)
 * within the screen, the whole texts under "Details".  The dialogs made
 * here start so; call it again after changing a text. */
void          _gtk_message_dialog_fit_texts          (GtkMessageDialog *dialog);
/* row_output: command output lines (char *) in the locale's encoding; shown
 * only when there is no secondary text. */
GtkWidget *   _gtk_error_dialog_new                  (GtkWindow        *parent,
                                                      GtkDialogFlags    flags,
                                                      GList            *row_output,
                                                      const char       *primary_text,
                                                      const char       *secondary_text_format,
                                                      ...) G_GNUC_PRINTF (5, 6);
void          _gtk_error_dialog_run                  (GtkWindow        *parent,
                                                      const char       *main_message,
                                                      const char       *format,
                                                      ...) G_GNUC_PRINTF (3, 4);
/* Runs modally; a new string when the answer is yes, else NULL. */
char *        _gtk_request_dialog_run                (GtkWindow        *parent,
                                                      GtkDialogFlags    flags,
                                                      const char       *title,
                                                      const char       *message,
                                                      const char       *default_value,
                                                      int               max_length,
                                                      const char       *no_button_text,
                                                      const char       *yes_button_text);
void          _gtk_dialog_add_to_window_group        (GtkDialog        *dialog);
gboolean      _gtk_settings_get_dialogs_use_header   (void);

/* UI definitions, named relative to the program's "ui" resource folder */

GtkBuilder *  _gtk_builder_new_from_resource         (const char       *name);
GtkWidget *   _gtk_builder_get_widget                (GtkBuilder       *builder,
                                                      const char       *id);

/* Entries and lists */

void          _gtk_entry_use_as_password_entry       (GtkEntry         *entry);
void          _gtk_entry_set_locale_text             (GtkEntry         *entry,
                                                      const char       *text);
char *        _gtk_entry_get_locale_text             (GtkEntry         *entry);
int           _gtk_tree_selection_count_selected     (GtkTreeSelection *selection);

/* Header-bar buttons, shown and bound to an action */

GtkWidget *   _gtk_header_bar_create_text_button     (const char       *label,
                                                      const char       *tooltip,
                                                      const char       *action_name);
GtkWidget *   _gtk_header_bar_create_image_button    (const char       *icon_name,
                                                      const char       *tooltip,
                                                      const char       *action_name);
GtkWidget *   _gtk_header_bar_create_image_toggle_button
                                                     (const char       *icon_name,
                                                      const char       *tooltip,
                                                      const char       *action_name);
GtkWidget *   _gtk_menu_button_new_for_header_bar    (void);

/* Accelerators */

void          _gtk_application_add_accelerators      (GtkApplication      *app,
                                                      const OmAccelerator *accelerators,
                                                      int                  n_accelerators);
/* Actions of the application ("app.") are left to the application. */
void          _gtk_window_add_accelerators_from_menu (GtkWindow        *window,
                                                      GMenuModel       *menu_model);
void          _gtk_window_add_accelerator_for_action (GtkWindow        *window,
                                                      GtkAccelGroup    *accel_group,
                                                      const char       *action_name,
                                                      const char       *accel,
                                                      GVariant         *target);

/* Help and icons */

void          _gtk_show_help_dialog                  (GtkWindow        *parent,
                                                      const char       *section);
GdkPixbuf *   _g_icon_get_pixbuf                     (GIcon            *icon,
                                                      int               size,
                                                      GtkIconTheme     *theme);
int           _gtk_widget_lookup_for_size            (GtkWidget        *widget,
                                                      GtkIconSize       icon_size);

/* Destroys a dialog that holds a file chooser.  Its path bar may still be
 * waiting for the icons of its folders, and GTK would hand the late answers
 * to the freed bar: the bar itself is kept a while longer. */
void          _gtk_file_chooser_dialog_destroy       (GtkWidget        *dialog);

G_END_DECLS
