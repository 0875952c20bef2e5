/* The program's answer to SIGTERM, SIGINT and SIGHUP: its commands and the
 * programs the library engine runs are stopped, its temporary folders and files removed, and it ends as the
 * signal asks, leaving every archive as it was. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* Installs the handlers on the default main context, and removes what
 * earlier runs of the program that died left in the usual places. */
void om_signals_init (void);

G_END_DECLS
