#include <gtest/gtest.h>

#include <set>
#include <string>
#include <gio/gio.h>
#include "test-support.h"

/* The archive service starts on demand: a private session bus that knows
 * the build's service file starts the program for the first call. */

namespace {

constexpr char SERVICE_NAME[] = "org.tenvo.Cofferon1";
constexpr char SERVICE_PATH[] = "/org/tenvo/Cofferon1";

class BusActivationTest : public OmTest {
protected:
	void
	SetUp () override
	{
		const char *services = g_getenv ("OMBRIX_BUILD_SERVICES_DIR");
		ASSERT_NE (services, nullptr) << "OMBRIX_BUILD_SERVICES_DIR is not set";

		/* The started program inherits the bus's environment. */
		for (const char *variable : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
			g_setenv (variable, tmp.path ().c_str (), TRUE);
		g_setenv ("NO_AT_BRIDGE", "1", TRUE);

		bus = g_test_dbus_new (G_TEST_DBUS_NONE);
		g_test_dbus_add_service_dir (bus, services);
		g_test_dbus_up (bus);

		g_autoptr (GError) error = nullptr;
		connection = g_dbus_connection_new_for_address_sync (g_test_dbus_get_bus_address (bus),
								     static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
													| G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
								     nullptr, nullptr, &error);
		ASSERT_NE (connection, nullptr) << error->message;
	}

	void
	TearDown () override
	{
		g_clear_object (&connection);
		if (bus != nullptr) {
			g_test_dbus_down (bus);
			g_clear_object (&bus);
		}
	}

	GVariant *
	call_bus (const char *method, GVariant *parameters, const GVariantType *reply_type)
	{
		g_autoptr (GError) error = nullptr;
		GVariant *reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
							       method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
		EXPECT_NE (reply, nullptr) << method << ": " << error->message;
		return reply;
	}

	GTestDBus *bus = nullptr;
	GDBusConnection *connection = nullptr;
};

TEST_F (BusActivationTest, FirstCallStartsTheBuiltProgram)
{
	g_autoptr (GVariant) owner = call_bus ("NameHasOwner", g_variant_new ("(s)", SERVICE_NAME), G_VARIANT_TYPE ("(b)"));
	ASSERT_NE (owner, nullptr);
	gboolean has_owner = TRUE;
	g_variant_get (owner, "(b)", &has_owner);
	ASSERT_FALSE (has_owner) << "nothing may own the service before the call";

	/* The activation starts a whole desktop program: on a loaded machine
	 * that can take a while. */
	g_autoptr (GError) error = nullptr;
	g_autoptr (GVariant) reply = g_dbus_connection_call_sync (connection, SERVICE_NAME, SERVICE_PATH, SERVICE_NAME,
								 "GetSupportedTypes", g_variant_new ("(s)", "extract"),
								 G_VARIANT_TYPE ("(aa{ss})"), G_DBUS_CALL_FLAGS_NONE, 120000, nullptr, &error);
	ASSERT_NE (reply, nullptr) << error->message;

	std::set<std::string> types;
	g_autoptr (GVariantIter) iter = nullptr;
	g_variant_get (reply, "(aa{ss})", &iter);
	for (GVariant *entry; g_variant_iter_next (iter, "@a{ss}", &entry);) {
		const char *mime_type = nullptr;
		if (g_variant_lookup (entry, "mime-type", "&s", &mime_type))
			types.insert (mime_type);
		g_variant_unref (entry);
	}
	EXPECT_TRUE (types.count ("application/zip")) << "the started program lists the readable types";
	EXPECT_TRUE (types.count ("application/x-compressed-tar"));

	/* The bus started the program itself: the owner is the program of the
	 * build tree, and not this test. */
	g_autoptr (GVariant) pid_reply = call_bus ("GetConnectionUnixProcessID", g_variant_new ("(s)", SERVICE_NAME), G_VARIANT_TYPE ("(u)"));
	ASSERT_NE (pid_reply, nullptr);
	guint32 pid = 0;
	g_variant_get (pid_reply, "(u)", &pid);
	EXPECT_NE (pid, (guint32) getpid ());
	g_autofree char *exe_link = g_strdup_printf ("/proc/%u/exe", pid);
	g_autofree char *exe = g_file_read_link (exe_link, nullptr);
	g_autofree char *built = g_canonicalize_filename (g_getenv ("OMBRIX_PROGRAM"), nullptr);
	EXPECT_STREQ (exe, built);

	/* With no call left and no window, the started program ends by itself. */
	bool vanished = false;
	const guint watch = g_bus_watch_name_on_connection (connection, SERVICE_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
							   +[] (GDBusConnection *, const char *, gpointer data) { *static_cast<bool *> (data) = true; },
							   &vanished, nullptr);
	EXPECT_TRUE (om_test::run_main_loop_until ([&vanished] { return vanished; }, 120000));
	g_bus_unwatch_name (watch);
}

} // namespace
