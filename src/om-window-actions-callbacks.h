/* Handlers of the main window's actions; each receives the window as user data. */
#pragma once

#include <gio/gio.h>

/* The handlers declared here have the shape that GIO's GSimpleAction signals call: the action, a
   GVariant and the user pointer, with nothing returned. For "activate" the GVariant is the
   parameter, which is NULL for an action without a parameter type; for "change-state" it is the
   requested state. GSimpleAction leaves the state alone once a change-state handler is connected,
   so such a handler has to see to it that the accepted state is set. The macros give the functions
   C linkage in C++ sources, so two handlers cannot share a name and differ by their arguments. */
G_BEGIN_DECLS

void om_window_activate_add_files           (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_close               (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
/* The window's key handler activates an action named "delete" with a NULL parameter when Delete is
   pressed without modifiers, so a handler behind that name cannot expect a parameter. */
void om_window_activate_delete              (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_deselect_all        (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
/* Copy, cut and paste depend on the list mode, which is why om_window_set_list_mode refreshes the
   sensitivity of the actions as its last step. */
void om_window_activate_edit_copy           (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_edit_cut            (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_edit_password       (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_edit_paste          (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_extract_files       (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
/* Change-state handler of the "find" toggle. */
void om_window_activate_find                (GSimpleAction *action,
                                             GVariant      *state,
                                             gpointer       user_data);
/* om_window_update_current_location enables "go-back" while the history holds an older entry, and
   om_window_go_back tests this again. Alt+Left and the mouse's back button call om_window_go_back
   directly, so a step added to this handler alone would not run for them. */
void om_window_activate_go_back             (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
/* The counterpart for newer entries: "go-forward" is enabled while the current history entry has a
   predecessor in the list, since the list is kept with the newest entry first. */
void om_window_activate_go_forward          (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
/* "go-home" is enabled whenever an archive is shown, even at "/". Going to the location already on
   show ends early in om_window_go_to_location. */
void om_window_activate_go_home             (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
/* The application's "new", on its current window. */
void om_window_activate_new                 (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_open_folder         (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_open_with           (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_reload              (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_rename              (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_save_as             (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_select_all          (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
/* The signature has no room for a flag that tells which pane was used, so the sidebar's actions
   have handlers of their own. The selection functions of the window make the same split with their
   from_sidebar argument. */
void om_window_activate_sidebar_delete      (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_sidebar_edit_copy   (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_sidebar_edit_cut    (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_sidebar_edit_paste  (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_sidebar_extract_files (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_sidebar_open_folder (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_sidebar_rename      (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
/* Escape calls om_window_stop without passing through an action, so a step added to this handler
   alone would not run for the key. */
void om_window_activate_stop                (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_test_archive        (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_view_properties     (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
void om_window_activate_view_selection      (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);
/* Change-state handler of the "view-sidebar" toggle. */
void om_window_activate_view_sidebar        (GSimpleAction *action,
                                             GVariant      *state,
                                             gpointer       user_data);
/* Activation of the boolean toggles: asks for the negated state. */
void toggle_action_activated                (GSimpleAction *action,
                                             GVariant      *parameter,
                                             gpointer       user_data);

G_END_DECLS
