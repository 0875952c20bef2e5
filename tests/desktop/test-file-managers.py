"""The file managers' entries: each file checked against the rules of its
format, and each entry's command run, with the arguments its file manager
would put in, against the built program."""

import importlib.util
import os
import re
import shlex
import stat
import subprocess
import sys
import tempfile
import types
import unittest
from pathlib import Path

from desktop_test_support import (BUILD_DATA, SOURCE_ROOT, PrivateSession, desktop_entry_mime_types,
                                  folder_items, key_list, make_tar_gz, read_key_file)

NEMO_ACTIONS = {
    # file: (label, options of the command, for archives only)
    "ombrix-extract-here.nemo_action": ("Extract Here", ["--extract-here"], True),
    "ombrix-extract-to.nemo_action": ("Extract To…", ["--extract"], True),
    "ombrix-compress.nemo_action": ("Compress…", ["--add"], False),
}
DOLPHIN_MENUS = {
    # file: {action: (label, options)}, for archives only
    "ombrix-extract.desktop": ({"ExtractHere": ("Extract Here", ["--extract-here"]),
                                "ExtractTo": ("Extract To…", ["--extract"])}, True),
    "ombrix-compress.desktop": ({"Compress": ("Compress…", ["--add"])}, False),
}
THUNAR_SCRIPT = os.path.join(SOURCE_ROOT, "data", "file-managers", "org.tenvo.Ombrix.tap")
LANGUAGES = ("de", "es", "fr")

NEMO_SELECTIONS = {"s", "single", "m", "multiple", "any", "none", "notnone"}
NEMO_TOKENS = {"%U", "%F", "%P", "%f", "%p", "%D", "%e", "%N", "%X", "%%"}
DESKTOP_FIELD_CODES = {"%f", "%F", "%u", "%U", "%i", "%c", "%k", "%%"}
# What a dialog of each command is called.
DIALOG_TITLES = {"--extract": "Extract", "--add": "Compress"}

MIME_TYPE = re.compile(r"^[a-z]+/[a-zA-Z0-9.+-]+$")


class Session(unittest.TestCase):
    """Each test gets a folder with two archives whose names need quoting and
    a plain file, and a private session for the program."""

    @classmethod
    def setUpClass(cls):
        cls.session = PrivateSession()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=self.session.home, prefix="files-")
        self.archives = [make_tar_gz(self.folder, "it's one.tar.gz", "first/a.txt", "one\n"),
                         make_tar_gz(self.folder, "two $HOME.tar.gz", "second/b.txt", "two\n")]
        self.plain = os.path.join(self.folder, "notes.txt")
        Path(self.plain).write_text("notes\n")

    def check_extracted_here(self, argv):
        result = self.session.run(argv)
        self.assertEqual(result.returncode, 0, f"{argv}: {result.stderr}")
        self.assertEqual(Path(self.folder, "first", "a.txt").read_text(), "one\n")
        self.assertEqual(Path(self.folder, "second", "b.txt").read_text(), "two\n")

    def check_dialog(self, argv, option):
        before = folder_items(self.folder)
        title = DIALOG_TITLES[option]
        problem = self.session.run_until_dialog(argv, title)
        self.assertIsNone(problem, f"{argv} shows no dialog “{title}”")
        self.assertEqual(folder_items(self.folder), before, "nothing changes before the dialog is answered")

    def check_command(self, argv, options):
        if options == ["--extract-here"]:
            self.check_extracted_here(argv)
        else:
            self.check_dialog(argv, options[0])


class NemoActions(Session):
    @staticmethod
    def expand(exec_line, paths):
        """Nemo's expansion: %F becomes the shell-escaped paths, and the line is
        split as a shell would split it."""
        escaped = " ".join(shlex.quote(p) for p in paths)
        return shlex.split(exec_line.replace("%F", escaped))

    def test_files_follow_the_rules_and_their_commands_work(self):
        mime_types = desktop_entry_mime_types()
        for name, (label, options, archives_only) in NEMO_ACTIONS.items():
            with self.subTest(name):
                self.setUp()
                groups = read_key_file(os.path.join(BUILD_DATA, name))
                self.assertEqual(list(groups), ["Nemo Action"])
                action = groups["Nemo Action"]
                self.assertEqual(action["Name"], label)
                for language in LANGUAGES:
                    self.assertNotEqual(action.get(f"Name[{language}]", label), label, f"Name[{language}]")
                self.assertIn("Comment", action)
                self.assertIn(action["Selection"], NEMO_SELECTIONS)
                self.assertEqual(action.get("Icon-Name"), "ombrix")
                tokens = set(re.findall(r"%.", action["Exec"]))
                self.assertLessEqual(tokens, NEMO_TOKENS)
                if archives_only:
                    self.assertNotIn("Extensions", action)
                    self.assertEqual(key_list(action["Mimetypes"]), mime_types,
                                     "extraction is offered for the types the program reads")
                else:
                    self.assertNotIn("Mimetypes", action)
                    self.assertEqual(key_list(action["Extensions"]), ["any"])

                argv = self.expand(action["Exec"], self.archives if archives_only else [self.plain, self.folder])
                self.assertEqual(argv[0], "ombrix")
                self.assertEqual(argv[1:len(options) + 1], options)
                self.check_command(argv, options)


class DolphinServiceMenus(Session):
    def test_files_follow_the_rules_and_their_commands_work(self):
        mime_types = desktop_entry_mime_types()
        for name, (actions, archives_only) in DOLPHIN_MENUS.items():
            groups = read_key_file(os.path.join(BUILD_DATA, name))
            entry = groups["Desktop Entry"]
            self.assertEqual(entry["Type"], "Service")
            self.assertEqual(entry["X-KDE-ServiceTypes"], "KonqPopupMenu/Plugin")
            if archives_only:
                self.assertEqual(key_list(entry["MimeType"]), mime_types)
            else:
                self.assertEqual(key_list(entry["MimeType"]), ["all/all"])
            self.assertEqual(key_list(entry["Actions"]), list(actions))
            self.assertEqual(sorted(groups), sorted(["Desktop Entry"] + [f"Desktop Action {a}" for a in actions]))

            for action_id, (label, options) in actions.items():
                with self.subTest(f"{name} {action_id}"):
                    self.setUp()
                    action = groups[f"Desktop Action {action_id}"]
                    self.assertEqual(action["Name"], label)
                    for language in LANGUAGES:
                        self.assertNotEqual(action.get(f"Name[{language}]", label), label, f"Name[{language}]")
                    self.assertEqual(action["Icon"], "ombrix")
                    words = shlex.split(action["Exec"])
                    self.assertLessEqual({w for w in words if w.startswith("%")}, DESKTOP_FIELD_CODES)
                    # %F stands alone and becomes one argument per file.
                    self.assertEqual(words[-1], "%F")
                    argv = words[:-1] + (self.archives if archives_only else [self.plain, self.folder])
                    self.assertEqual(argv[0], "ombrix")
                    self.assertEqual(argv[1:len(options) + 1], options)
                    self.check_command(argv, options)


class ThunarArchivePluginScript(Session):
    def test_script_is_an_executable_shell_script(self):
        mode = os.stat(THUNAR_SCRIPT).st_mode
        self.assertTrue(mode & stat.S_IXUSR)
        self.assertEqual(subprocess.run(["sh", "-n", THUNAR_SCRIPT]).returncode, 0)

    def test_actions(self):
        for action, options in [("extract-here", ["--extract-here"]), ("extract-to", ["--extract"]), ("create", ["--add"])]:
            with self.subTest(action):
                self.setUp()
                files = [self.plain] if action == "create" else self.archives
                self.check_command([THUNAR_SCRIPT, action, self.folder] + files, options)

    def test_unknown_action_and_missing_arguments_fail(self):
        for argv in ([THUNAR_SCRIPT, "open", self.folder, self.archives[0]],
                     [THUNAR_SCRIPT, "extract-here", self.folder]):
            with self.subTest(argv[1:]):
                result = self.session.run(argv)
                self.assertEqual(result.returncode, 1)
                self.assertNotEqual(result.stderr, "")
        self.assertEqual(folder_items(self.folder), sorted(["it's one.tar.gz", "two $HOME.tar.gz", "notes.txt"]))


class FakeNautilus:
    """A stand-in for the parts of gi.repository that the extension uses."""

    def __init__(self):
        self.started = []
        fake = self

        class MenuItem:
            def __init__(self, name, label, tip, icon=None):
                self.name, self.label, self.tip = name, label, tip
                self.handlers = []

            def connect(self, signal_name, callback, *data):
                assert signal_name == "activate"
                self.handlers.append((callback, data))

            def activate(self):
                for callback, data in self.handlers:
                    callback(self, *data)

        class Subprocess:
            @staticmethod
            def new(argv, flags):
                fake.started.append(list(argv))

        self.Nautilus = types.SimpleNamespace(MenuItem=MenuItem, MenuProvider=type("MenuProvider", (), {}))
        self.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
        self.Gio = types.SimpleNamespace(Subprocess=Subprocess, SubprocessFlags=types.SimpleNamespace(NONE=0))

    def load(self, path):
        repository = types.ModuleType("gi.repository")
        repository.Nautilus, repository.GObject, repository.Gio = self.Nautilus, self.GObject, self.Gio
        gi = types.ModuleType("gi")
        gi.repository = repository
        sys.modules["gi"], sys.modules["gi.repository"] = gi, repository
        spec = importlib.util.spec_from_file_location("nautilus_ombrix", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module


class FileInfo:
    """What Nautilus tells about a selected item."""

    def __init__(self, path, mime_type):
        self.path, self.mime_type = path, mime_type

    def get_uri(self):
        return Path(self.path).as_uri()

    def is_directory(self):
        return os.path.isdir(self.path)

    def is_mime_type(self, mime_type):
        return mime_type == self.mime_type


class NautilusExtension(Session):
    def setUp(self):
        super().setUp()
        self.fake = FakeNautilus()
        self.module = self.fake.load(os.path.join(BUILD_DATA, "nautilus-ombrix.py"))
        self.provider = self.module.OmbrixMenuProvider()
        self.archive_infos = [FileInfo(a, "application/x-compressed-tar") for a in self.archives]

    def labels(self, files):
        return [item.label for item in self.provider.get_file_items(files)]

    def test_extractable_types_are_the_registry_s(self):
        self.assertEqual(list(self.module.EXTRACTABLE_TYPES), desktop_entry_mime_types())
        for mime_type in self.module.EXTRACTABLE_TYPES:
            self.assertRegex(mime_type, MIME_TYPE)

    def test_menu_follows_the_selection(self):
        plain = FileInfo(self.plain, "text/plain")
        folder = FileInfo(self.folder, "inode/directory")
        extract_and_compress = ["Extract Here", "Extract To…", "Compress…"]
        for files, labels in [
            (self.archive_infos, extract_and_compress),
            (self.archive_infos[:1], extract_and_compress),
            (self.archive_infos + [plain], ["Compress…"]),
            ([plain], ["Compress…"]),
            ([folder], ["Compress…"]),
            ([], []),
        ]:
            with self.subTest([f.mime_type for f in files]):
                self.assertEqual(self.labels(files), labels)
        # Versions before Nautilus 43 pass the window first.
        self.assertEqual([i.label for i in self.provider.get_file_items(object(), self.archive_infos)],
                         extract_and_compress)

    def test_labels_follow_the_language(self):
        # Python's gettext reads the language when the module binds its domain.
        language = os.environ.get("LANGUAGE")
        os.environ["LANGUAGE"] = "de"
        try:
            module = FakeNautilus().load(os.path.join(BUILD_DATA, "nautilus-ombrix.py"))
            labels = [i.label for i in module.OmbrixMenuProvider().get_file_items(self.archive_infos)]
        finally:
            if language is None:
                del os.environ["LANGUAGE"]
            else:
                os.environ["LANGUAGE"] = language
        self.assertEqual(labels, ["Hier entpacken", "Entpacken nach…", "Komprimieren…"])

    def test_items_start_the_program(self):
        for label, option in [("Extract Here", "--extract-here"), ("Extract To…", "--extract"), ("Compress…", "--add")]:
            with self.subTest(label):
                self.setUp()
                selection = self.archive_infos
                if option == "--add":
                    selection = [FileInfo(self.plain, "text/plain"), FileInfo(self.folder, "inode/directory")]
                item = next(i for i in self.provider.get_file_items(selection) if i.label == label)
                item.activate()
                argv = self.fake.started[-1]
                self.assertEqual(argv, ["ombrix", option, "--"] + [f.get_uri() for f in selection])
                self.check_command(argv, [option])


if __name__ == "__main__":
    unittest.main(verbosity=2)
