/*
 * Keeps the record of a backend failure (a type, a status and an optional GError) and builds the
 * error messages shown to users. The record owns its GError: the setter stores a copy, while the
 * taking variant adopts the caller's object. The domain's quark is registered together with the
 * D-Bus names, so errors raised here keep their code across the bus. The message builders return
 * new objects, and the caller owns them.
 */
#include "om-error.h"

#include <gio/gio.h>
#include <glib/gi18n.h>

G_DEFINE_BOXED_TYPE (OmError, om_error, om_error_copy, om_error_free)

/* The names under which the errors leave the session bus. */
static const GDBusErrorEntry dbus_error_entries[] = {
	{ OM_ERROR_NONE, "org.tenvo.Cofferon1.Error.None" },
	{ OM_ERROR_GENERIC, "org.tenvo.Cofferon1.Error.Generic" },
	{ OM_ERROR_COMMAND_ERROR, "org.tenvo.Cofferon1.Error.CommandError" },
	{ OM_ERROR_COMMAND_NOT_FOUND, "org.tenvo.Cofferon1.Error.CommandNotFound" },
	{ OM_ERROR_EXITED_ABNORMALLY, "org.tenvo.Cofferon1.Error.ExitedAbnormally" },
	{ OM_ERROR_SPAWN, "org.tenvo.Cofferon1.Error.Spawn" },
	{ OM_ERROR_STOPPED, "org.tenvo.Cofferon1.Error.Stopped" },
	{ OM_ERROR_ASK_PASSWORD, "org.tenvo.Cofferon1.Error.AskPassword" },
	{ OM_ERROR_MISSING_VOLUME, "org.tenvo.Cofferon1.Error.MissingVolume" },
	{ OM_ERROR_IO_CHANNEL, "org.tenvo.Cofferon1.Error.IoChannel" },
	{ OM_ERROR_BAD_CHARSET, "org.tenvo.Cofferon1.Error.BadCharset" },
	{ OM_ERROR_UNSUPPORTED_FORMAT, "org.tenvo.Cofferon1.Error.UnsupportedFormat" },
	{ OM_ERROR_ENTRIES_LEFT_OUT, "org.tenvo.Cofferon1.Error.EntriesLeftOut" },
};

GQuark
om_error_quark (void)
{
	static gsize quark = 0;
	// GLib registers the table once, on the first call, and keeps the result in the static, which
	// therefore has to start at zero.
	g_dbus_error_register_error_domain ("OmError", &quark, dbus_error_entries, G_N_ELEMENTS (dbus_error_entries));
	return static_cast<GQuark> (quark);
}

OmError *
om_error_new (OmErrorType  type,
	      int          status,
	      GError      *gerror)
{
	// The zeroed record matters: om_error_set compares and clears the old gerror, so that field
	// must not hold garbage.
	OmError *error = g_new0 (OmError, 1);
	om_error_set (error, type, status, gerror);
	return error;
}

OmError *
om_error_copy (OmError *error)
{
	if (error == nullptr)
		return nullptr;
	return om_error_new (error->type, error->status, error->gerror);
}

void
om_error_free (OmError *error)
{
	if (error == nullptr)
		return;
	g_clear_error (&error->gerror);
	g_free (error);
}

void
om_error_set (OmError     *error,
	      OmErrorType  type,
	      int          status,
	      GError      *gerror)
{
	error->type = type;
	error->status = status;
	// A caller may pass the record's own gerror to change just type and status; clearing first
	// would free the object about to be copied. NULL drops the stored error.
	if (gerror != error->gerror) {
		g_clear_error (&error->gerror);
		if (gerror != nullptr)
			error->gerror = g_error_copy (gerror);
	}
}

void
om_error_take_gerror (OmError *error,
		      GError  *gerror)
{
	if (gerror == error->gerror)
		return;
	// Ownership moves to the record without a copy, so the caller must not free gerror afterwards.
	g_clear_error (&error->gerror);
	error->gerror = gerror;
}

void
om_error_clear_gerror (OmError *error)
{
	g_clear_error (&error->gerror);
}

void
om_clear_error (OmError **error)
{
	if (error == nullptr)
		return;
	om_error_free (*error);
	*error = nullptr;
}

std::string
om_error_refusal (const char *pathname,
		  const char *reason)
{
	g_autofree char *name = g_filename_display_name (pathname);
	return std::string ("“").append (name).append ("”: ").append (reason);
}

/* Entries named in the message; the count says the rest. */
constexpr gsize MAX_REFUSALS_SHOWN = 20;

GError *
om_error_new_entries_left_out (const std::vector<std::string> &refusals)
{
	std::string text = g_dngettext (GETTEXT_PACKAGE, "An entry was not extracted:", "Some entries were not extracted:", refusals.size ());
	for (gsize i = 0; i < refusals.size () && i < MAX_REFUSALS_SHOWN; i++)
		text.append ("\n").append (refusals[i]);
	// With 23 refusals, the first 20 are listed and the last line counts the remaining 3.
	if (refusals.size () > MAX_REFUSALS_SHOWN) {
		const gsize rest = refusals.size () - MAX_REFUSALS_SHOWN;
		g_autofree char *more = g_strdup_printf (g_dngettext (GETTEXT_PACKAGE, "and %u more entry", "and %u more entries", rest),
							 (guint) rest);
		text.append ("\n").append (more);
	}
	return g_error_new_literal (OM_ERROR, OM_ERROR_ENTRIES_LEFT_OUT, text.c_str ());
}

GError *
om_error_new_link_not_storable (const char *name)
{
	return g_error_new (OM_ERROR, OM_ERROR_GENERIC, _("“%s” is a symbolic link, which this archive type cannot store."), name);
}

GError *
om_error_new_folder_not_storable (const char *name)
{
	return g_error_new (OM_ERROR, OM_ERROR_GENERIC, _("“%s” is inside a folder, which this archive type cannot store."), name);
}
