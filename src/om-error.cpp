#include "om-error.h"

G_DEFINE_BOXED_TYPE (OmError, om_error, om_error_copy, om_error_free)

GQuark
om_error_quark (void)
{
	static GQuark quark = 0;
	if (quark == 0)
		quark = g_quark_from_static_string ("OmError");
	return quark;
}

OmError *
om_error_new (OmErrorType  type,
	      int          status,
	      GError      *gerror)
{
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
