"""Shared helpers of the desktop tests: the build's folders, key files, a
private session bus and running the built program as a file manager would."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

SOURCE_ROOT = os.environ.get("OMBRIX_SOURCE_ROOT", "")
BUILD_ROOT = os.environ.get("OMBRIX_BUILD_ROOT", "")
BUILD_DATA = os.environ.get("OMBRIX_BUILD_DATA_DIR", "")
PROGRAM = os.environ.get("OMBRIX_PROGRAM", "")

SKIP = 77  # what meson counts as a skipped test
# Starting the whole program on a loaded machine can take a while.
COMMAND_TIMEOUT = 180


def read_key_file(path):
    """The groups of a desktop-entry style file: {group: {key: value}}, in order;
    raises ValueError on a line that is neither a group, a key nor a comment."""
    groups = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1]
                if current in groups:
                    raise ValueError(f"{path}:{number}: group [{current}] repeated")
                groups[current] = {}
                continue
            if current is None or "=" not in line:
                raise ValueError(f"{path}:{number}: not a key: {line!r}")
            key, value = line.split("=", 1)
            key = key.strip()
            if key in groups[current]:
                raise ValueError(f"{path}:{number}: key {key} repeated")
            groups[current][key] = value.strip()
    return groups


def key_list(value):
    return [item for item in value.split(";") if item]


def desktop_entry_mime_types():
    entry = read_key_file(os.path.join(BUILD_DATA, "org.tenvo.Ombrix.desktop"))
    return key_list(entry["Desktop Entry"]["MimeType"])


class PrivateSession:
    """A private home and session bus for the program's processes, so that they
    neither meet the instances of other tests nor touch the user's files."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="ombrix-desktop-test-")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        address = self.bus.stdout.readline().strip()
        self.env = dict(os.environ)
        for variable in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            self.env[variable] = self.home
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.env["NO_AT_BRIDGE"] = "1"
        # In a sanitizer build the program's exit status must not carry the
        # leak report of the toolkit's caches (the tests linked with the
        # library check its leaks).
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        # The commands name the program as installed: "ombrix" on the PATH.
        self.env["PATH"] = os.path.dirname(PROGRAM) + os.pathsep + self.env.get("PATH", "")

    def close(self):
        self.bus.terminate()
        self.bus.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def run(self, argv, cwd=None):
        return subprocess.run(argv, env=self.env, cwd=cwd, capture_output=True, text=True,
                              timeout=COMMAND_TIMEOUT)

    def run_until_dialog(self, argv, title):
        """Starts argv and waits for a visible window of that process titled
        title; then ends the process as the user's logout would.  Returns
        None when the dialog came, else what went wrong."""
        process = subprocess.Popen(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + COMMAND_TIMEOUT
        problem = f"no dialog within {COMMAND_TIMEOUT} s"
        # Other tests make and destroy windows on the same display, and a
        # window gone in the middle of a search ends that search with an
        # error: search again until the dialog is there.
        while time.monotonic() < deadline:
            if process.poll() is not None:
                problem = f"the program ended with status {process.returncode}"
                break
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid),
                                    "--name", f"^{title}$"], env=self.env, capture_output=True)
            if found.returncode == 0 and found.stdout.strip():
                problem = None
                break
            time.sleep(0.2)
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            _, err = process.communicate(timeout=COMMAND_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            _, err = process.communicate()
        if problem is not None:
            problem += ": " + err.decode(errors="replace")[-2000:]
        return problem


def make_tar_gz(folder, name, member="content/a.txt", contents="hello\n"):
    """A gzip-compressed tar made by tar, holding one file below one folder."""
    work = tempfile.mkdtemp(dir=folder, prefix=".make-")
    path = os.path.join(work, member)
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        f.write(contents)
    archive = os.path.join(folder, name)
    subprocess.run(["tar", "-czf", archive, "-C", work, member.split("/")[0]], check=True)
    shutil.rmtree(work)
    return archive


def folder_items(folder):
    items = []
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            items.append(os.path.relpath(os.path.join(parent, name), folder))
    return sorted(items)
