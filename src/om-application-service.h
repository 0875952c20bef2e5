/* The archive service on the session bus: file managers ask the program to
 * compress files or extract archives, each call in a hidden batch window
 * that answers the call when its batch ends. */
#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

/* Holds the application for its first seconds, so that a start for the
 * service alone waits for calls, and requests the bus name.  The service
 * holds it again for as long after every call, so that a caller's next
 * call finds the same process.  The parsed
 * interface description and the ownership id go to the application's
 * record; both stay unset when the description cannot be read. */
void om_application_register_service (GApplication   *application,
                                      GDBusNodeInfo **introspection_data,
                                      guint          *owner_id);
/* A launch that was not for the service alone: its windows keep the
 * application alive, and it ends with them instead of waiting for calls
 * (until a call comes). */
void om_application_end_service_wait (GApplication   *application);

G_END_DECLS
