/*
 * Carries requests made through GSimpleAction to the window or to one of its dialogs. The plain
 * handlers keep no state: they take the OmWindow from user_data and forward to a single call.
 * Copy, cut, paste, rename and open folder each come in two variants that share a window function,
 * whose last argument is TRUE for the sidebar's folder and FALSE for the file list. The on/off
 * actions take two steps: toggle_action_activated() asks for the opposite state, and the find or
 * sidebar handler then stores that state and applies it.
 */
#include "om-window-actions-callbacks.h"

#include "dlg-add.h"
#include "dlg-delete.h"
#include "dlg-extract.h"
#include "dlg-open-with.h"
#include "dlg-password.h"
#include "dlg-prop.h"
#include "glib-utils.h"
#include "om-window.h"

// The signature is that of the "activate" signal; the action and its parameter stay unnamed
// because nothing here uses them. user_data has to be the OmWindow itself, as the OM_WINDOW() cast
// expects.
void
om_window_activate_add_files (GSimpleAction *,
			      GVariant      *,
			      gpointer       user_data)
{
	dlg_add (OM_WINDOW (user_data));
}

void
om_window_activate_close (GSimpleAction *,
			  GVariant      *,
			  gpointer       user_data)
{
	om_window_close (OM_WINDOW (user_data));
}

void
om_window_activate_delete (GSimpleAction *,
			   GVariant      *,
			   gpointer       user_data)
{
	// user_data is passed on as a plain pointer, so no OM_WINDOW() cast checks its type here.
	dlg_delete (nullptr, user_data);
}

void
om_window_activate_deselect_all (GSimpleAction *,
				 GVariant      *,
				 gpointer       user_data)
{
	om_window_unselect_all (OM_WINDOW (user_data));
}

void
om_window_activate_edit_copy (GSimpleAction *,
			      GVariant      *,
			      gpointer       user_data)
{
	om_window_copy_selection (OM_WINDOW (user_data), FALSE);
}

void
om_window_activate_edit_cut (GSimpleAction *,
			     GVariant      *,
			     gpointer       user_data)
{
	om_window_cut_selection (OM_WINDOW (user_data), FALSE);
}

void
om_window_activate_edit_password (GSimpleAction *,
				  GVariant      *,
				  gpointer       user_data)
{
	dlg_password (nullptr, OM_WINDOW (user_data));
}

void
om_window_activate_edit_paste (GSimpleAction *,
			       GVariant      *,
			       gpointer       user_data)
{
	om_window_paste_selection (OM_WINDOW (user_data), FALSE);
}

void
om_window_activate_extract_files (GSimpleAction *,
				  GVariant      *,
				  gpointer       user_data)
{
	dlg_extract (nullptr, OM_WINDOW (user_data));
}

void
om_window_activate_find (GSimpleAction *action,
			 GVariant      *state,
			 gpointer       user_data)
{
	// A GSimpleAction with a "change-state" handler does not update its own state, so the handler
	// has to. Without this call a state of FALSE would stay FALSE, every toggle would ask for TRUE
	// again, and find could not be switched off. The state must be a boolean variant.
	g_simple_action_set_state (action, state);
	om_window_find (OM_WINDOW (user_data), g_variant_get_boolean (state));
}

void
om_window_activate_go_back (GSimpleAction *,
			    GVariant      *,
			    gpointer       user_data)
{
	om_window_go_back (OM_WINDOW (user_data));
}

void
om_window_activate_go_forward (GSimpleAction *,
			       GVariant      *,
			       gpointer       user_data)
{
	om_window_go_forward (OM_WINDOW (user_data));
}

void
om_window_activate_go_home (GSimpleAction *,
			    GVariant      *,
			    gpointer       user_data)
{
	// Home is the fixed location "/", whatever folder is shown now.
	om_window_go_to_location (OM_WINDOW (user_data), "/", FALSE);
}

void
om_window_activate_new (GSimpleAction *,
			GVariant      *,
			gpointer       user_data)
{
	om_window_action_new_archive (OM_WINDOW (user_data));
}

void
om_window_activate_open_folder (GSimpleAction *,
				GVariant      *,
				gpointer       user_data)
{
	om_window_current_folder_activated (OM_WINDOW (user_data), FALSE);
}

void
om_window_activate_open_with (GSimpleAction *,
			      GVariant      *,
			      gpointer       user_data)
{
	open_with_cb (nullptr, user_data);
}

void
om_window_activate_reload (GSimpleAction *,
			   GVariant      *,
			   gpointer       user_data)
{
	om_window_archive_reload (OM_WINDOW (user_data));
}

void
om_window_activate_rename (GSimpleAction *,
			   GVariant      *,
			   gpointer       user_data)
{
	om_window_rename_selection (OM_WINDOW (user_data), FALSE);
}

void
om_window_activate_save_as (GSimpleAction *,
			    GVariant      *,
			    gpointer       user_data)
{
	om_window_action_save_as (OM_WINDOW (user_data));
}

void
om_window_activate_select_all (GSimpleAction *,
			       GVariant      *,
			       gpointer       user_data)
{
	om_window_select_all (OM_WINDOW (user_data));
}

void
om_window_activate_sidebar_delete (GSimpleAction *,
				   GVariant      *,
				   gpointer       user_data)
{
	// Deleting from the sidebar has an entry point of its own, not a flag as copy, cut and paste
	// have.
	dlg_delete_from_sidebar (nullptr, user_data);
}

void
om_window_activate_sidebar_edit_copy (GSimpleAction *,
				      GVariant      *,
				      gpointer       user_data)
{
	om_window_copy_selection (OM_WINDOW (user_data), TRUE);
}

void
om_window_activate_sidebar_edit_cut (GSimpleAction *,
				     GVariant      *,
				     gpointer       user_data)
{
	om_window_cut_selection (OM_WINDOW (user_data), TRUE);
}

void
om_window_activate_sidebar_edit_paste (GSimpleAction *,
				       GVariant      *,
				       gpointer       user_data)
{
	om_window_paste_selection (OM_WINDOW (user_data), TRUE);
}

void
om_window_activate_sidebar_extract_files (GSimpleAction *,
					  GVariant      *,
					  gpointer       user_data)
{
	dlg_extract_folder_from_sidebar (nullptr, OM_WINDOW (user_data));
}

void
om_window_activate_sidebar_open_folder (GSimpleAction *,
					GVariant      *,
					gpointer       user_data)
{
	om_window_current_folder_activated (OM_WINDOW (user_data), TRUE);
}

void
om_window_activate_sidebar_rename (GSimpleAction *,
				   GVariant      *,
				   gpointer       user_data)
{
	om_window_rename_selection (OM_WINDOW (user_data), TRUE);
}

void
om_window_activate_stop (GSimpleAction *,
			 GVariant      *,
			 gpointer       user_data)
{
	om_window_stop (OM_WINDOW (user_data));
}

void
om_window_activate_test_archive (GSimpleAction *,
				 GVariant      *,
				 gpointer       user_data)
{
	om_window_archive_test (OM_WINDOW (user_data));
}

void
om_window_activate_view_properties (GSimpleAction *,
				    GVariant      *,
				    gpointer       user_data)
{
	dlg_prop (OM_WINDOW (user_data));
}

void
om_window_activate_view_selection (GSimpleAction *,
				   GVariant      *,
				   gpointer       user_data)
{
	OmWindow *window = OM_WINDOW (user_data);
	GList *list = om_window_get_file_list_selection (window, FALSE, nullptr);
	// An empty selection is a NULL list, and then nothing is opened.
	if (list != nullptr)
		om_window_open_files (window, list, FALSE);
	// This handler owns the list and frees it on both paths, so work that outlasts the call cannot
	// rely on these strings.
	_g_string_list_free (list);
}

void
om_window_activate_view_sidebar (GSimpleAction *action,
				 GVariant      *state,
				 gpointer       user_data)
{
	// Stored before the settings are looked up, so the action shows the new value on both branches
	// below.
	g_simple_action_set_state (action, state);

	const gboolean visible = g_variant_get_boolean (state);
	// NULL when the schema is not installed. The visibility is then set directly on this window
	// and nothing is saved.
	g_autoptr (GSettings) settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.UI");
	if (settings != nullptr)
		/* The window follows the key. */
		g_settings_set_boolean (settings, "view-sidebar", visible);
	else
		om_window_set_folders_visibility (OM_WINDOW (user_data), visible);
}

// Activation handler for boolean on/off actions. It needs no window, since it works on the action
// alone; the action must already have a boolean state, because a stateless one returns NULL, which
// cannot be read as a boolean.
void
toggle_action_activated (GSimpleAction *action,
			 GVariant      *,
			 gpointer       )
{
	// g_action_get_state() returns a new reference, which g_autoptr drops on return.
	g_autoptr (GVariant) state = g_action_get_state (G_ACTION (action));
	// This only requests the change; a connected "change-state" handler carries it out. With find
	// off, FALSE is read, TRUE is requested, and om_window_activate_find() stores TRUE and passes
	// it to om_window_find(). The new variant is floating and is consumed by the call, so it needs
	// no unref.
	g_action_change_state (G_ACTION (action), g_variant_new_boolean (!g_variant_get_boolean (state)));
}
