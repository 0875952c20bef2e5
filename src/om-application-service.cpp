/* The archive service on the session bus.  Each call runs as a batch in a
 * new hidden window; the call is answered when that batch ends, and the
 * window's progress is broadcast meanwhile. */

#include "om-application-service.h"

#include <string_view>
#include <glib/gi18n.h>
#include "glib-utils.h"
#include "om-error.h"
#include "om-init.h"
#include "om-window.h"

static constexpr char SERVICE_NAME[] = "org.tenvo.Cofferon1";
static constexpr char SERVICE_PATH[] = "/org/tenvo/Cofferon1";
static constexpr char SERVICE_INTERFACE[] = "org.tenvo.Cofferon1";
/* The key under which the resource bundle holds the interface description. */
static constexpr char INTERFACE_RESOURCE[] = "/org/tenvo/Ombrix/../data/org.tenvo.Cofferon1.xml";
/* How long the service waits for a call while it has none: after a start
 * for the service alone and after every call, so that a caller's next call
 * still finds this process.  OMBRIX_SERVICE_IDLE_SECONDS sets another time
 * (for tests). */
static constexpr guint SERVICE_IDLE_SECONDS = 10;
static constexpr char SERVICE_IDLE_VARIABLE[] = "OMBRIX_SERVICE_IDLE_SECONDS";

/* What GetSupportedTypes lists for each action. */
static constexpr struct {
	const char *action;
	const int  *types;  /* rows of mime_type_desc, ended by -1 */
} supported_types[] = {
	{ "create", save_type },
	{ "create_single_file", single_file_save_type },
	{ "extract", open_type },
};

static void restart_idle_hold (GApplication *application);

/* One call waiting for the end of its window's batch; owned by the window. */
typedef struct {
	GDBusConnection       *connection;
	GDBusMethodInvocation *invocation;  /* NULL once answered */
} ServiceCall;

static void
service_call_free (ServiceCall *call)
{
	g_clear_object (&call->invocation);
	g_clear_object (&call->connection);
	g_free (call);
}

/* Relays */

static void
window_progress_cb (OmWindow    *,
		    double       fraction,
		    const char  *details,
		    ServiceCall *call)
{
	/* Archivers' messages may carry names in any encoding; the bus takes text only. */
	g_autofree char *text = g_utf8_make_valid ((details != nullptr) ? details : "", -1);
	g_dbus_connection_emit_signal (call->connection,
				       nullptr,
				       SERVICE_PATH,
				       SERVICE_INTERFACE,
				       "Progress",
				       g_variant_new ("(ds)", fraction, text),
				       nullptr);
}

/* A batch's failure leaves the bus under the program's own error names
 * (the domain is registered with them) and always with its cause. */
static void
return_batch_error (GDBusMethodInvocation *invocation,
		    const GError          *error)
{
	const int code = (error->domain == OM_ERROR) ? error->code : OM_ERROR_GENERIC;
	const char *cause = ((error->message != nullptr) && (*error->message != '\0')) ? error->message : _("Command exited abnormally.");
	g_dbus_method_invocation_return_error_literal (invocation, OM_ERROR, code, cause);
}

static void
window_ready_cb (OmWindow    *,
		 GError      *error,
		 ServiceCall *call)
{
	GDBusMethodInvocation *invocation = g_steal_pointer (&call->invocation);
	if (invocation == nullptr)
		return;
	/* The return calls take the invocation. */
	if (error != nullptr)
		return_batch_error (invocation, error);
	else
		g_dbus_method_invocation_return_value (invocation, nullptr);
}

/* The end of the call, however its batch ended.  A window can go without
 * "ready" (a password question cancelled, the application quit): the
 * caller still gets its answer.  The window held the application while the
 * call ran; from now on the service waits for the next call. */
static void
window_destroy_cb (OmWindow    *,
		   ServiceCall *call)
{
	GDBusMethodInvocation *invocation = g_steal_pointer (&call->invocation);
	if (invocation != nullptr)
		g_dbus_method_invocation_return_error_literal (invocation, OM_ERROR, OM_ERROR_STOPPED, _("The operation was stopped."));
	restart_idle_hold (g_application_get_default ());
}

/* A hidden window for the call, answering it when its batch ends. */
static OmWindow *
call_window_new (GDBusMethodInvocation *invocation,
		 gboolean               use_progress_dialog)
{
	OmWindow *window = OM_WINDOW (om_window_new ());
	om_window_use_progress_dialog (window, use_progress_dialog);

	auto call = g_new0 (ServiceCall, 1);
	call->connection = G_DBUS_CONNECTION (g_object_ref (g_dbus_method_invocation_get_connection (invocation)));
	/* The reference the handler got; answering the call consumes it. */
	call->invocation = invocation;
	/* Freed with the window, after its handlers are gone. */
	g_object_set_data_full (G_OBJECT (window), "om-service-call", call, (GDestroyNotify) service_call_free);
	g_signal_connect (window, "progress", G_CALLBACK (window_progress_cb), call);
	g_signal_connect (window, "ready", G_CALLBACK (window_ready_cb), call);
	g_signal_connect (window, "destroy", G_CALLBACK (window_destroy_cb), call);
	return window;
}

/* Arguments */

/* A URI with a scheme whose escapes all decode, none of them to a zero
 * byte; any bytes after that, since file names need not be text. */
static gboolean
uri_is_valid (const char *uri)
{
	g_autofree char *scheme = g_uri_parse_scheme (uri);
	g_autofree char *unescaped = g_uri_unescape_string (uri, nullptr);
	return (scheme != nullptr) && (unescaped != nullptr) && g_uri_is_valid (uri, G_URI_FLAGS_ENCODED, nullptr);
}

/* A file for a URI argument, or NULL after answering the call with an error.
 * The text is only ever a URI: never a path, never a command. */
static GFile *
file_for_uri (GDBusMethodInvocation *invocation,
	      const char            *uri)
{
	if (!uri_is_valid (uri)) {
		g_dbus_method_invocation_return_error (invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, _("Invalid URI '%s'"), uri);
		return nullptr;
	}
	return g_file_new_for_uri (uri);
}

/* A new list of files in the order given, or NULL after answering the call:
 * nothing to add is an error, not a dialog without files, and so is a file
 * that is not there, which adding would skip and still report success. */
static GList *
files_for_uris (GDBusMethodInvocation *invocation,
		GVariantIter          *uris)
{
	GList *file_list = nullptr;
	const char *uri;
	while (g_variant_iter_next (uris, "&s", &uri)) {
		GFile *file = file_for_uri (invocation, uri);
		if (file == nullptr) {
			_g_object_list_unref (file_list);
			return nullptr;
		}
		file_list = g_list_prepend (file_list, file);
		if (!g_file_query_exists (file, nullptr)) {
			g_autofree char *name = g_file_get_parse_name (file);
			g_dbus_method_invocation_return_error (invocation, G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND, _("File not found: %s"), name);
			_g_object_list_unref (file_list);
			return nullptr;
		}
	}
	if (file_list == nullptr)
		g_dbus_method_invocation_return_error_literal (invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, _("No files given"));
	return g_list_reverse (file_list);
}

/* Methods */

static void
get_supported_types (GVariant              *parameters,
		     GDBusMethodInvocation *invocation)
{
	const char *action = nullptr;
	g_variant_get (parameters, "(&s)", &action);

	const int *types = nullptr;
	for (const auto &row : supported_types)
		if (std::string_view (row.action) == action)
			types = row.types;
	if (types == nullptr) {
		g_dbus_method_invocation_return_error (invocation,
						       G_DBUS_ERROR,
						       G_DBUS_ERROR_INVALID_ARGS,
						       _("Invalid action '%s', valid values are: create, create_single_file, extract"),
						       action);
		return;
	}

	GVariantBuilder builder;
	g_variant_builder_init (&builder, G_VARIANT_TYPE ("(aa{ss})"));
	g_variant_builder_open (&builder, G_VARIANT_TYPE ("aa{ss}"));
	for (int i = 0; types[i] != -1; i++) {
		const OmMimeTypeDescription &type = mime_type_desc[types[i]];
		g_variant_builder_open (&builder, G_VARIANT_TYPE ("a{ss}"));
		g_variant_builder_add (&builder, "{ss}", "mime-type", type.mime_type);
		g_variant_builder_add (&builder, "{ss}", "default-extension", type.default_ext);
		g_variant_builder_close (&builder);
	}
	g_variant_builder_close (&builder);
	g_dbus_method_invocation_return_value (invocation, g_variant_builder_end (&builder));
}

static void
add_to_archive (GVariant              *parameters,
		GDBusMethodInvocation *invocation)
{
	const char *archive_uri = nullptr;
	g_autoptr (GVariantIter) uris = nullptr;
	gboolean use_progress_dialog = FALSE;
	g_variant_get (parameters, "(&sasb)", &archive_uri, &uris, &use_progress_dialog);

	g_autoptr (GFile) archive = file_for_uri (invocation, archive_uri);
	if (archive == nullptr)
		return;
	GList *file_list = files_for_uris (invocation, uris);
	if (file_list == nullptr)
		return;

	OmWindow *window = call_window_new (invocation, use_progress_dialog);
	om_window_batch_new (window, _("Compress"));
	om_window_batch__add_files (window, archive, file_list);
	om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
	om_window_batch_start_exclusive (window, archive);

	_g_object_list_unref (file_list);
}

static void
compress (GVariant              *parameters,
	  GDBusMethodInvocation *invocation)
{
	g_autoptr (GVariantIter) uris = nullptr;
	const char *destination_uri = nullptr;
	gboolean use_progress_dialog = FALSE;
	g_variant_get (parameters, "(as&sb)", &uris, &destination_uri, &use_progress_dialog);

	g_autoptr (GFile) destination = nullptr;
	if (*destination_uri != '\0') {
		destination = file_for_uri (invocation, destination_uri);
		if (destination == nullptr)
			return;
	}
	GList *file_list = files_for_uris (invocation, uris);
	if (file_list == nullptr)
		return;
	if (destination == nullptr)
		destination = g_file_get_parent (G_FILE (file_list->data));

	OmWindow *window = call_window_new (invocation, use_progress_dialog);
	if (destination != nullptr)
		om_window_set_default_dir (window, destination, TRUE);
	om_window_batch_new (window, _("Compress"));
	om_window_batch__add_files (window, nullptr, file_list);
	om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
	om_window_batch_start (window);

	_g_object_list_unref (file_list);
}

static void
extract (GVariant              *parameters,
	 GDBusMethodInvocation *invocation)
{
	const char *archive_uri = nullptr;
	const char *destination_uri = nullptr;
	gboolean use_progress_dialog = FALSE;
	g_variant_get (parameters, "(&s&sb)", &archive_uri, &destination_uri, &use_progress_dialog);

	g_autoptr (GFile) archive = file_for_uri (invocation, archive_uri);
	if (archive == nullptr)
		return;
	/* No destination: the user chooses it in the extract dialog, which
	 * starts in the archive's folder, as with --extract. */
	g_autoptr (GFile) destination = nullptr;
	if (*destination_uri != '\0') {
		destination = file_for_uri (invocation, destination_uri);
		if (destination == nullptr)
			return;
	}

	OmWindow *window = call_window_new (invocation, use_progress_dialog);
	if (destination != nullptr)
		om_window_set_default_dir (window, destination, TRUE);
	om_window_batch_new (window, C_("Window title", "Extract archive"));
	om_window_batch__extract (window, archive, destination, use_progress_dialog);
	om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
	om_window_batch_start (window);
}

static void
extract_here (GVariant              *parameters,
	      GDBusMethodInvocation *invocation)
{
	const char *archive_uri = nullptr;
	gboolean use_progress_dialog = FALSE;
	g_variant_get (parameters, "(&sb)", &archive_uri, &use_progress_dialog);

	g_autoptr (GFile) archive = file_for_uri (invocation, archive_uri);
	if (archive == nullptr)
		return;

	OmWindow *window = call_window_new (invocation, use_progress_dialog);
	om_window_batch_new (window, C_("Window title", "Extract archive"));
	om_window_batch__extract_here (window, archive, use_progress_dialog);
	om_window_batch_append_action (window, OM_BATCH_ACTION_QUIT, nullptr, nullptr);
	om_window_batch_start (window);
}

static constexpr struct {
	const char *name;
	void      (*handle) (GVariant *parameters, GDBusMethodInvocation *invocation);
} methods[] = {
	{ "GetSupportedTypes", get_supported_types },
	{ "AddToArchive", add_to_archive },
	{ "Compress", compress },
	{ "Extract", extract },
	{ "ExtractHere", extract_here },
};

static void
handle_method_call (GDBusConnection       *,
		    const char            *,
		    const char            *,
		    const char            *,
		    const char            *method_name,
		    GVariant              *parameters,
		    GDBusMethodInvocation *invocation,
		    gpointer               )
{
	/* A call answered at once is the end of a call too. */
	restart_idle_hold (g_application_get_default ());
	/* Archivers installed since the start count from the next call on. */
	update_registered_archives_capabilities ();

	for (const auto &method : methods)
		if (std::string_view (method.name) == method_name) {
			method.handle (parameters, invocation);
			return;
		}
	/* The bus checks calls against the description: not reached. */
	g_dbus_method_invocation_return_error (invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method '%s'", method_name);
}

static constexpr GDBusInterfaceVTable interface_vtable = {
	handle_method_call,
	nullptr,
	nullptr,
	{},
};

/* Registration */

/* The object exported while the name is owned; it goes with the name, so
 * that a later application of the process can export it again. */
typedef struct {
	GDBusNodeInfo   *introspection_data;
	GDBusConnection *connection;
	guint            registration_id;
} ServiceRegistration;

static void
service_unregister_object (ServiceRegistration *registration)
{
	if (registration->registration_id != 0)
		g_dbus_connection_unregister_object (registration->connection, registration->registration_id);
	registration->registration_id = 0;
	g_clear_object (&registration->connection);
}

static void
service_registration_free (gpointer data)
{
	auto registration = static_cast<ServiceRegistration *> (data);
	service_unregister_object (registration);
	g_dbus_node_info_unref (registration->introspection_data);
	g_free (registration);
}

static gboolean
service_register_object (ServiceRegistration *registration,
			 GDBusConnection     *connection,
			 GError             **error)
{
	if (registration->registration_id != 0)
		return TRUE;
	registration->registration_id = g_dbus_connection_register_object (connection,
									   SERVICE_PATH,
									   registration->introspection_data->interfaces[0],
									   &interface_vtable,
									   nullptr,
									   nullptr,
									   error);
	if (registration->registration_id == 0)
		return FALSE;
	g_set_object (&registration->connection, connection);
	return TRUE;
}

/* Exported as soon as the bus is there, before the name is asked for, so
 * that a caller who sees the name appear finds the object at once.  An
 * earlier application of this process may still export it: then it is
 * exported when the name comes. */
static void
on_bus_acquired (GDBusConnection *connection,
		 const char      *,
		 gpointer         user_data)
{
	service_register_object (static_cast<ServiceRegistration *> (user_data), connection, nullptr);
}

static void
on_name_acquired (GDBusConnection *connection,
		  const char      *,
		  gpointer         user_data)
{
	g_autoptr (GError) error = nullptr;
	if (!service_register_object (static_cast<ServiceRegistration *> (user_data), connection, &error))
		g_error ("%s", error->message);
}

/* Another instance serves the session, or the bus is gone. */
static void
on_name_lost (GDBusConnection *,
	      const char      *,
	      gpointer         user_data)
{
	service_unregister_object (static_cast<ServiceRegistration *> (user_data));
}

/* The id of the timer that ends the idle hold, while the hold lasts; the
 * timer goes with the application. */
static constexpr const char *IDLE_TIMER_KEY = "om-service-idle-timer";

static guint
service_idle_seconds ()
{
	guint64 seconds = SERVICE_IDLE_SECONDS;
	const char *value = g_getenv (SERVICE_IDLE_VARIABLE);
	if ((value != nullptr) && !g_ascii_string_to_unsigned (value, 10, 0, G_MAXUINT / 1000, &seconds, nullptr))
		g_warning ("%s is not a number of seconds: “%s”", SERVICE_IDLE_VARIABLE, value);
	return (guint) seconds;
}

static gboolean
release_idle_hold_cb (gpointer user_data)
{
	auto application = G_APPLICATION (user_data);
	g_object_steal_data (G_OBJECT (application), IDLE_TIMER_KEY);
	g_application_release (application);
	return G_SOURCE_REMOVE;
}

static void
remove_idle_timer (gpointer timer_id)
{
	g_source_remove (GPOINTER_TO_UINT (timer_id));
}

/* Holds the application for the idle time from now on; a wait that runs
 * already starts again. */
static void
restart_idle_hold (GApplication *application)
{
	if (application == nullptr)
		return;
	const guint running = GPOINTER_TO_UINT (g_object_steal_data (G_OBJECT (application), IDLE_TIMER_KEY));
	if (running != 0)
		g_source_remove (running);
	else
		g_application_hold (application);
	const guint timer_id = g_timeout_add_seconds (service_idle_seconds (), release_idle_hold_cb, application);
	g_object_set_data_full (G_OBJECT (application), IDLE_TIMER_KEY, GUINT_TO_POINTER (timer_id), remove_idle_timer);
}

void
om_application_end_service_wait (GApplication *application)
{
	const guint timer_id = GPOINTER_TO_UINT (g_object_steal_data (G_OBJECT (application), IDLE_TIMER_KEY));
	if (timer_id == 0)
		return;
	g_source_remove (timer_id);
	g_application_release (application);
}

static GDBusNodeInfo *
load_interface_description (GError **error)
{
	g_autoptr (GBytes) bytes = g_resources_lookup_data (INTERFACE_RESOURCE, G_RESOURCE_LOOKUP_FLAGS_NONE, error);
	if (bytes == nullptr)
		return nullptr;
	/* Resource data always ends with a zero byte. */
	return g_dbus_node_info_new_for_xml (static_cast<const char *> (g_bytes_get_data (bytes, nullptr)), error);
}

void
om_application_register_service (GApplication   *application,
				 GDBusNodeInfo **introspection_data,
				 guint          *owner_id)
{
	restart_idle_hold (application);

	g_autoptr (GError) error = nullptr;
	GDBusNodeInfo *node_info = load_interface_description (&error);
	if ((node_info != nullptr) && ((node_info->interfaces == nullptr) || (node_info->interfaces[0] == nullptr))) {
		g_clear_pointer (&node_info, g_dbus_node_info_unref);
		error = g_error_new_literal (G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "no interface");
	}
	if (node_info != nullptr) {
		*introspection_data = node_info;
		auto registration = g_new0 (ServiceRegistration, 1);
		registration->introspection_data = g_dbus_node_info_ref (node_info);
		*owner_id = g_bus_own_name (G_BUS_TYPE_SESSION,
					    SERVICE_NAME,
					    G_BUS_NAME_OWNER_FLAGS_NONE,
					    on_bus_acquired,
					    on_name_acquired,
					    on_name_lost,
					    registration,
					    service_registration_free);
	}
	else
		g_warning ("%s", error->message);
}
