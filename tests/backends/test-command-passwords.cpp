/* No password on a command line: while every encrypted operation of every
 * command backend that takes passwords runs, the command lines of all
 * processes (readable by every local user in /proc) are watched, and the
 * programs the backends start are wrapped so that each of their command
 * lines is recorded too.  Only a backend that declares that its program
 * takes the password on its command line may show it, and only there. */

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "backend-test-support.h"
#include "om-command-7z.h"
#include "om-command-arj.h"
#include "om-command-unarchiver.h"
#include "om-command-zip.h"
#include "om-command.h"

namespace {

/* Reads the command line of every process, again and again, until
 * stopped; keeps those that hold the secret. */
class CommandLineWatch {
public:
	explicit CommandLineWatch (std::string secret)
		: secret_ (std::move (secret)), thread_ ([this] { watch (); })
	{
	}
	~CommandLineWatch () { stop (); }
	CommandLineWatch (const CommandLineWatch &) = delete;
	CommandLineWatch &operator= (const CommandLineWatch &) = delete;

	/* The command lines seen with the secret. */
	std::vector<std::string> stop ()
	{
		if (thread_.joinable ()) {
			stopping_ = true;
			thread_.join ();
		}
		std::lock_guard<std::mutex> lock (mutex_);
		return sightings_;
	}

private:
	void watch ()
	{
		while (!stopping_) {
			g_autoptr (GDir) proc = g_dir_open ("/proc", 0, nullptr);
			if (proc == nullptr)
				return;
			for (const char *name; (name = g_dir_read_name (proc)) != nullptr;) {
				if (!g_ascii_isdigit (name[0]))
					continue;
				g_autofree char *path = g_build_filename ("/proc", name, "cmdline", nullptr);
				g_autofree char *contents = nullptr;
				gsize length = 0;
				if (!g_file_get_contents (path, &contents, &length, nullptr))
					continue;
				std::string line (contents, length);
				for (auto &c : line)
					if (c == '\0')
						c = ' ';
				if (line.find (secret_) != std::string::npos) {
					std::lock_guard<std::mutex> lock (mutex_);
					sightings_.push_back (line);
				}
			}
		}
	}

	const std::string        secret_;
	std::atomic<bool>        stopping_ = false;
	std::mutex               mutex_;
	std::vector<std::string> sightings_;
	std::thread              thread_;
};

/* The programs of a backend, each replaced by a script that records its
 * command line and runs the real one. */
class RecordedPrograms {
public:
	RecordedPrograms (const om_test::TempDir &tmp, const std::vector<std::string> &programs)
		: log_ (tmp / "command-lines.log"),
		  path_ (tmp / "recording-bin" + ":" + g_getenv ("PATH"))
	{
		for (const auto &program : programs) {
			g_autofree char *real = g_find_program_in_path (program.c_str ());
			if (real == nullptr)
				continue;
			const std::string script = tmp / ("recording-bin/" + program);
			om_test::write_file (script, "#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >> '" + log_ + "'\nexec '" + real + "' \"$@\"\n");
			g_chmod (script.c_str (), 0755);
		}
	}

	std::string command_lines () const
	{
		return om_test::exists (log_) ? om_test::read_file (log_) : "";
	}

private:
	std::string log_;
	ScopedPath  path_;
};

struct PasswordBackend {
	const char               *name;
	GType                   (*type) (void);
	const char               *mime_type;
	const char               *extension;
	std::vector<std::string>  programs;
	/* The archive is made by the backend itself, else by this command
	 * (with "{archive}" and "{password}"), run in the source folder. */
	std::vector<std::string>  make;
	bool                      encrypt_header;
	/* The archive object hands the work to the library engine, which
	 * takes the password in-process: no program needs to run. */
	bool                      in_process = false;
};

const PasswordBackend backends[] = {
	{ "seven_zip", om_command_7z_get_type, "application/x-7z-compressed", ".7z", { "7z", "7za", "7zr" }, {}, true },
	{ "zip_through_seven_zip", om_command_7z_get_type, "application/zip", ".zip", { "7z", "7za", "7zr" }, {}, false },
	{ "zip", om_command_zip_get_type, "application/zip", ".zip", { "zip", "unzip" },
	  { "zip", "-q", "-P", "{password}", "{archive}", "a.txt", "b.txt" }, false, true },
	{ "zip_created", om_command_zip_get_type, "application/zip", ".zip", { "zip", "unzip" }, {}, false, true },
	{ "arj", om_command_arj_get_type, "application/x-arj", ".arj", { "arj" }, {}, false },
	{ "unarchiver", om_command_unarchiver_get_type, "application/x-7z-compressed", ".7z", { "lsar", "unar" },
	  { "7z", "a", "-bd", "-y", "-p{password}", "-mhe=on", "{archive}", "a.txt", "b.txt" }, false },
};

class PasswordCommandLineTest : public BackendTest,
				public ::testing::WithParamInterface<PasswordBackend> {
};

std::string
replaced (std::string text, const std::string &placeholder, const std::string &value)
{
	for (auto at = text.find (placeholder); at != std::string::npos; at = text.find (placeholder, at + value.size ()))
		text.replace (at, placeholder.size (), value);
	return text;
}

TEST_P (PasswordCommandLineTest, NoCommandLineShowsThePassword)
{
	const PasswordBackend &backend = GetParam ();
	if (!om_test::program_available (backend.programs.front ().c_str ()))
		GTEST_SKIP () << backend.programs.front () << " is not installed";

	g_autofree char *unique = g_path_get_basename (tmp.path ().c_str ());
	const std::string password = std::string ("pw-") + unique;
	om_test::write_file (tmp / "src/a.txt", "alpha\n");
	om_test::write_file (tmp / "src/b.txt", "beta\n");
	const std::string archive_path = tmp / (std::string ("locked") + backend.extension);
	if (!backend.make.empty ()) {
		std::vector<std::string> argv;
		for (const auto &arg : backend.make)
			argv.push_back (replaced (replaced (arg, "{archive}", archive_path), "{password}", password));
		om_test::run_ok (argv, tmp / "src");
	}

	RecordedPrograms recorded (tmp, backend.programs);
	CommandLineWatch watch (password);
	g_autoptr (OmArchive) archive = new_backend (archive_path, backend.mime_type, backend.type ());
	const char *declared = om_command_get_password_program (OM_COMMAND (archive));

	std::vector<std::string> outcomes;
	auto note = [&outcomes] (const char *operation, GError *error) {
		outcomes.push_back (std::string (operation) + ": " + (error != nullptr ? error->message : "done"));
		EXPECT_EQ (error, nullptr) << operation << ": " << error->message;
		g_clear_error (&error);
	};
	if (backend.make.empty ()) {
		AddOptions options;
		options.password = password.c_str ();
		options.encrypt_header = backend.encrypt_header;
		note ("create", add (archive, { "a.txt" }, tmp / "src", options));
		note ("add", add (archive, { "b.txt" }, tmp / "src", options));
	}
	note ("list", list (archive, password.c_str ()));
	ExtractOptions extract_options;
	extract_options.password = password.c_str ();
	note ("extract", extract (archive, {}, tmp / "out", extract_options));
	if (archive->propTest)
		note ("test", test (archive, password.c_str ()));
	if (backend.make.empty ())
		note ("delete", remove_entries (archive, { "a.txt" }));

	const std::vector<std::string> sightings = watch.stop ();
	const std::string command_lines = recorded.command_lines ();
	std::string summary;
	for (const auto &outcome : outcomes)
		summary += outcome + "\n";
	if (!backend.in_process) {
		EXPECT_FALSE (command_lines.empty ()) << "no program ran:\n" << summary;
	}

	if (declared == nullptr) {
		EXPECT_EQ (command_lines.find (password), std::string::npos) << command_lines << summary;
		for (const auto &line : sightings)
			ADD_FAILURE () << "seen in the process list: " << line;
		return;
	}
	/* Declared: only the backend's own programs may show it. */
	g_auto (GStrv) lines = g_strsplit (command_lines.c_str (), "\n", -1);
	for (char **line = lines; *line != nullptr; line++) {
		const std::string text (*line);
		if (text.find (password) == std::string::npos)
			continue;
		g_autofree char *program = g_path_get_basename (text.substr (0, text.find (' ')).c_str ());
		EXPECT_NE (std::find (backend.programs.begin (), backend.programs.end (), program), backend.programs.end ()) << text;
	}
}

INSTANTIATE_TEST_SUITE_P (Backends, PasswordCommandLineTest, ::testing::ValuesIn (backends),
			  [] (const auto &info) { return std::string (info.param.name); });

} // namespace
