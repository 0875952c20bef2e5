/* Runs a list of external commands one after another from the main loop and
 * hands every line they write to callbacks. */
#pragma once

#include <gio/gio.h>
#include "om-error.h"

G_BEGIN_DECLS

#define OM_TYPE_PROCESS            (om_process_get_type ())
#define OM_PROCESS(obj)            (G_TYPE_CHECK_INSTANCE_CAST ((obj), OM_TYPE_PROCESS, OmProcess))
#define OM_PROCESS_CLASS(klass)    (G_TYPE_CHECK_CLASS_CAST ((klass), OM_TYPE_PROCESS, OmProcessClass))
#define OM_IS_PROCESS(obj)         (G_TYPE_CHECK_INSTANCE_TYPE ((obj), OM_TYPE_PROCESS))
#define OM_IS_PROCESS_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), OM_TYPE_PROCESS))
#define OM_PROCESS_GET_CLASS(obj)  (G_TYPE_INSTANCE_GET_CLASS ((obj), OM_TYPE_PROCESS, OmProcessClass))

typedef struct _OmProcess         OmProcess;
typedef struct _OmProcessClass    OmProcessClass;
typedef struct _OmProcessPrivate  OmProcessPrivate;

/* The line is owned by the channel's raw list: do not keep or free it. */
typedef void     (*LineFunc)     (char     *line,
                                  gpointer  data);
/* May clear or replace *error; returning FALSE ends the command list. */
typedef gboolean (*ContinueFunc) (OmError **error,
                                  gpointer  data);
typedef void     (*ProcFunc)     (gpointer  data);

typedef struct {
	int         fd;         /* the stream's read end while it is open, else -1 */
	GSource    *watch;      /* reads the stream whenever it has data */
	GByteArray *pending;    /* bytes read that do not end a line yet */
	GList      *raw;        /* newest first while running, in output order afterwards */
	LineFunc    line_func;
	gpointer    line_data;
	GIOStatus   status;
	GError     *error;
} OmChannelData;

struct _OmProcess {
	GObject __parent;

	OmChannelData     out;
	OmChannelData     err;
	gboolean          restart;
	OmProcessPrivate *priv;
};

struct _OmProcessClass {
	GObjectClass __parent_class;

	/* signals */

	void (*sticky_only) (OmProcess *process);
};

GType       om_process_get_type             (void);
OmProcess * om_process_new                  (void);

/* Building the command list */

void        om_process_clear                (OmProcess           *process);
void        om_process_begin_command        (OmProcess           *process,
                                             const char          *program);
void        om_process_begin_command_at     (OmProcess           *process,
                                             const char          *program,
                                             int                  index);
void        om_process_set_working_dir      (OmProcess           *process,
                                             const char          *dir);
void        om_process_set_working_dir_file (OmProcess           *process,
                                             GFile               *folder);
void        om_process_set_sticky           (OmProcess           *process,
                                             gboolean             sticky);
void        om_process_set_ignore_error     (OmProcess           *process,
                                             gboolean             ignore_error);
/* The text the current command reads on its standard input (instead of
 * nothing), for example a password followed by a newline: programs that
 * read a password there need none on their command line, where every
 * local user could read it.  The text is a secret: echoes, traces and
 * the command's output show a mask instead. */
void        om_process_set_input            (OmProcess           *process,
                                             const char          *text);
void        om_process_add_arg              (OmProcess           *process,
                                             const char          *arg);
void        om_process_add_arg_concat       (OmProcess           *process,
                                             const char          *arg1,
                                             ...) G_GNUC_NULL_TERMINATED;
void        om_process_add_arg_printf       (OmProcess           *process,
                                             const char          *format,
                                             ...) G_GNUC_PRINTF (2, 3);
void        om_process_add_arg_file         (OmProcess           *process,
                                             GFile               *file);
/* Adds every string of args, in order. */
void        om_process_add_args             (OmProcess           *process,
                                             GList               *args);
/* Adds the argument prefix + secret; echoes and traces show prefix followed
 * by a mask instead of the secret.  prefix may be NULL or "". */
void        om_process_add_secret_arg       (OmProcess           *process,
                                             const char          *prefix,
                                             const char          *secret);
/* An exit status of the current command that counts as its success (a
 * warning of that program); other commands are not concerned. */
void        om_process_add_warning_status   (OmProcess           *process,
                                             int                  status);
void        om_process_set_begin_func       (OmProcess           *process,
                                             ProcFunc             func,
                                             gpointer             func_data);
void        om_process_set_end_func         (OmProcess           *process,
                                             ProcFunc             func,
                                             gpointer             func_data);
void        om_process_set_continue_func    (OmProcess           *process,
                                             ContinueFunc         func,
                                             gpointer             func_data);
void        om_process_end_command          (OmProcess           *process);
void        om_process_set_arg_at           (OmProcess           *process,
                                             int                  n_comm,
                                             int                  n_arg,
                                             const char          *arg_value);
void        om_process_set_secret_arg_at    (OmProcess           *process,
                                             int                  n_comm,
                                             int                  n_arg,
                                             const char          *prefix,
                                             const char          *secret);
/* The command list being built cannot run (a name the program would
 * misread, a password it could only take where others see it): the next
 * execution runs none of its commands but the sticky ones and ends with
 * error (OM_ERROR_GENERIC), which this takes.  The first refusal wins;
 * om_process_clear() forgets it. */
void        om_process_refuse               (OmProcess           *process,
                                             GError              *error);
void        om_process_use_standard_locale  (OmProcess           *process,
                                             gboolean             use_stand_locale);
void        om_process_set_out_line_func    (OmProcess           *process,
                                             LineFunc             func,
                                             gpointer             func_data);
void        om_process_set_err_line_func    (OmProcess           *process,
                                             LineFunc             func,
                                             gpointer             func_data);

/* Executing */

void        om_process_execute              (OmProcess           *process,
                                             GCancellable        *cancellable,
                                             GAsyncReadyCallback  callback,
                                             gpointer             user_data);
gboolean    om_process_execute_finish       (OmProcess           *process,
                                             GAsyncResult        *result,
                                             OmError            **error);
void        om_process_restart              (OmProcess           *process);
/* The command of the last execution that failed first, -1 when none did. */
int         om_process_get_error_command    (OmProcess           *process);
/* The program of a queued command (0 to the last index). */
const char *om_process_get_program          (OmProcess           *process,
                                             int                  index);
void        om_process_cancel               (OmProcess           *process);

/* Kills the process group of every command running now, in every runner,
 * and waits for the commands to end.  For the program's last moments: the
 * runners are not told. */
void        om_process_kill_all             (void);

/* Driving parsers without a child */

/* Plays out_text and err_text as the output of the last queued command,
 * without running it: its begin function, every line to the line callbacks
 * as the runner hands a child's lines (its bytes, terminator removed), then
 * its end function.  This is how a backend's listing parser is fed captured or
 * generated output in-process; the command list stays as it was. */
void        om_process_play_output          (OmProcess           *process,
                                             const char          *out_text,
                                             gsize                out_length,
                                             const char          *err_text,
                                             gsize                err_length);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OmProcess, g_object_unref)

G_END_DECLS
