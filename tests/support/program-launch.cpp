#include "program-launch.h"

/* Before the X headers, whose None would break it. */
#include "test-support.h"
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <optional>

namespace om_test {

namespace {

/* Closes the dialogs that a process of the program shows, other than its
 * progress dialog, as a user would with the window's close button; they are
 * told apart by their window roles, as the window manager sees them. */
class DialogCloser {
public:
	explicit DialogCloser (const std::string &pid)
		: pid_ (std::stoul (pid))
	{
		root_ = gdk_get_default_root_window ();
		gdk_window_set_events (root_, static_cast<GdkEventMask> (gdk_window_get_events (root_) | GDK_SUBSTRUCTURE_MASK));
		gdk_window_add_filter (root_, filter, this);
	}

	~DialogCloser ()
	{
		gdk_window_remove_filter (root_, filter, this);
	}

	DialogCloser (const DialogCloser &) = delete;
	DialogCloser &operator= (const DialogCloser &) = delete;

	int closed = 0;

private:
	static GdkFilterReturn
	filter (GdkXEvent *xevent, GdkEvent *, gpointer data)
	{
		auto self = static_cast<DialogCloser *> (data);
		auto event = static_cast<XEvent *> (xevent);
		if ((event->type == MapNotify) && !event->xmap.override_redirect && self->is_dialog_of_the_process (event->xmap.window))
			self->close (event->xmap.window);
		return GDK_FILTER_CONTINUE;
	}

	/* Empty when the window has no such property, nothing when it is gone. */
	static std::optional<std::string>
	property (Display *display, Window window, const char *name, Atom type, int format)
	{
		Atom actual_type = None;
		int actual_format = 0;
		unsigned long n_items = 0, remaining = 0;
		unsigned char *value = nullptr;
		std::string result;
		gdk_x11_display_error_trap_push (gdk_display_get_default ());
		const int status = XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 1024, False, type,
						       &actual_type, &actual_format, &n_items, &remaining, &value);
		const bool gone = gdk_x11_display_error_trap_pop (gdk_display_get_default ()) != 0;
		if ((status == Success) && (value != nullptr) && (actual_format == format)) {
			const size_t size = (format == 32) ? sizeof (long) : 1;
			result.assign (reinterpret_cast<char *> (value), n_items * size);
		}
		if (value != nullptr)
			XFree (value);
		if (gone || (status != Success))
			return std::nullopt;
		return result;
	}

	/* The role is read first: a window that went before its process id
	 * was read is no dialog to close, whatever its role looked like. */
	bool
	is_dialog_of_the_process (Window window) const
	{
		Display *display = gdk_x11_get_default_xdisplay ();
		const auto role = property (display, window, "WM_WINDOW_ROLE", XA_STRING, 8);
		const auto pid = property (display, window, "_NET_WM_PID", XA_CARDINAL, 32);
		if (!role || !pid || (pid->size () < sizeof (long)) || (*reinterpret_cast<const unsigned long *> (pid->data ()) != pid_))
			return false;
		return *role != "progress";
	}

	void
	close (Window window)
	{
		Display *display = gdk_x11_get_default_xdisplay ();
		XEvent event = {};
		event.xclient.type = ClientMessage;
		event.xclient.window = window;
		event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
		event.xclient.format = 32;
		event.xclient.data.l[0] = static_cast<long> (XInternAtom (display, "WM_DELETE_WINDOW", False));
		event.xclient.data.l[1] = CurrentTime;
		/* The dialog may be gone by now. */
		gdk_x11_display_error_trap_push (gdk_display_get_default ());
		XSendEvent (display, window, False, NoEventMask, &event);
		XFlush (display);
		gdk_x11_display_error_trap_pop_ignored (gdk_display_get_default ());
		closed++;
	}

	unsigned long pid_;
	GdkWindow *root_ = nullptr;
};

GTestDBus *suite_bus = nullptr;

} // namespace

void
start_program_suite ()
{
	g_setenv ("NO_AT_BRIDGE", "1", TRUE);
	gtk_init_check (nullptr, nullptr);
	suite_bus = start_private_session_bus ();
}

void
stop_program_suite ()
{
	/* The test bus forgets the display also when it goes, and a later
	 * suite of the same program still needs it. */
	g_autofree char *display = g_strdup (g_getenv ("DISPLAY"));
	g_test_dbus_down (suite_bus);
	g_clear_object (&suite_bus);
	if (display != nullptr)
		g_setenv ("DISPLAY", display, TRUE);
}

GSubprocess *
start_ombrix (const std::vector<std::string> &args,
	      const LaunchOptions            &options,
	      GSubprocessFlags                flags)
{
	const char *program = g_getenv ("OMBRIX_PROGRAM");
	EXPECT_NE (program, nullptr) << "OMBRIX_PROGRAM is not set";
	if (program == nullptr)
		return nullptr;

	g_autoptr (GSubprocessLauncher) launcher = g_subprocess_launcher_new (flags);
	/* Recent files and settings stay in the test folder. */
	make_dirs (options.home);
	for (const char *variable : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
		g_subprocess_launcher_setenv (launcher, variable, options.home.c_str (), TRUE);
	for (const auto &[variable, value] : options.env)
		g_subprocess_launcher_setenv (launcher, variable.c_str (), value.c_str (), TRUE);
	g_subprocess_launcher_set_cwd (launcher, options.cwd.c_str ());
	if (options.child_setup != nullptr)
		g_subprocess_launcher_set_child_setup (launcher, options.child_setup, nullptr, nullptr);
#if defined (__SANITIZE_ADDRESS__)
	/* The window code is leak-checked in its own tests; in the program,
	 * the toolkit's caches alone would be reported. */
	const std::string asan_options = std::string (g_getenv ("ASAN_OPTIONS") != nullptr ? g_getenv ("ASAN_OPTIONS") : "") + ":detect_leaks=0";
	g_subprocess_launcher_setenv (launcher, "ASAN_OPTIONS", asan_options.c_str (), TRUE);
#endif

	std::vector<const char *> argv = { program };
	for (const auto &arg : args)
		argv.push_back (arg.c_str ());
	argv.push_back (nullptr);
	g_autoptr (GError) error = nullptr;
	GSubprocess *process = g_subprocess_launcher_spawnv (launcher, argv.data (), &error);
	EXPECT_NE (process, nullptr) << ((error != nullptr) ? error->message : "");
	return process;
}

Launch
run_ombrix (const std::vector<std::string> &args,
	    const LaunchOptions            &options)
{
	g_autoptr (GSubprocess) process = start_ombrix (args, options,
		static_cast<GSubprocessFlags> (G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
	if (process == nullptr)
		return {};

	DialogCloser closer (g_subprocess_get_identifier (process));
	AsyncWaiter waiter;
	g_subprocess_communicate_utf8_async (process, nullptr, nullptr, AsyncWaiter::callback, &waiter);
	GAsyncResult *result = waiter.wait (300000);
	Launch launch;
	g_autoptr (GError) error = nullptr;
	g_autofree char *out = nullptr;
	g_autofree char *err = nullptr;
	if ((result == nullptr) || !g_subprocess_communicate_utf8_finish (process, result, &out, &err, &error)) {
		ADD_FAILURE () << ((error != nullptr) ? error->message : "the program did not end");
		g_subprocess_force_exit (process);
		return launch;
	}
	launch.out = (out != nullptr) ? out : "";
	launch.err = (err != nullptr) ? err : "";
	launch.exit_status = g_subprocess_get_if_exited (process) ? g_subprocess_get_exit_status (process) : -1;
	launch.dialogs_closed = closer.closed;
	return launch;
}

} // namespace om_test
