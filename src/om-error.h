/* The program's error domain and the record of a backend failure. */
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define OM_ERROR (om_error_quark ())

typedef enum {
	OM_ERROR_NONE,
	OM_ERROR_GENERIC,
	OM_ERROR_COMMAND_ERROR,
	OM_ERROR_COMMAND_NOT_FOUND,
	OM_ERROR_EXITED_ABNORMALLY,
	OM_ERROR_SPAWN,
	OM_ERROR_STOPPED,
	OM_ERROR_ASK_PASSWORD,
	OM_ERROR_MISSING_VOLUME,
	OM_ERROR_IO_CHANNEL,
	OM_ERROR_BAD_CHARSET,
	OM_ERROR_UNSUPPORTED_FORMAT,
	/* Some entries were refused (the message names each, with the reason);
	 * the others were extracted. */
	OM_ERROR_ENTRIES_LEFT_OUT
} OmErrorType;

typedef struct {
	GError      *gerror;
	OmErrorType  type;
	int          status;
} OmError;

#define OM_TYPE_ERROR (om_error_get_type ())

GQuark    om_error_quark        (void);
GType     om_error_get_type     (void);
OmError * om_error_new          (OmErrorType  type,
                                 int          status,
                                 GError      *gerror);
OmError * om_error_copy         (OmError     *error);
void      om_error_free         (OmError     *error);
void      om_error_set          (OmError     *error,
                                 OmErrorType  type,
                                 int          status,
                                 GError      *gerror);
void      om_error_take_gerror  (OmError     *error,
                                 GError      *gerror);
void      om_error_clear_gerror (OmError     *error);
void      om_clear_error        (OmError    **error);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OmError, om_error_free)

G_END_DECLS

#ifdef __cplusplus
#include <string>
#include <vector>

/* One entry an extraction left out: "“name”: reason". */
std::string om_error_refusal              (const char                     *pathname,
                                           const char                     *reason);
/* OM_ERROR_ENTRIES_LEFT_OUT naming the first refusals; the count says the rest. */
GError *    om_error_new_entries_left_out (const std::vector<std::string> &refusals);
/* The refusals of an addition to a type that cannot store what name is. */
GError *    om_error_new_link_not_storable   (const char                     *name);
GError *    om_error_new_folder_not_storable (const char                     *name);
#endif
