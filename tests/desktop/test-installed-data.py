"""The installed data: the build installed into a private folder, each file
where its reader looks for it and valid by its format's own checker; the
manual page and the shell completion cover every option of the program."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from desktop_test_support import BUILD_ROOT, PROGRAM, SKIP, key_list, read_key_file

LANGUAGES = ("de", "es", "fr")


def installed_prefix(destdir):
    """The prefix inside destdir: where the desktop entry's share/ folder is."""
    for parent, _, names in os.walk(destdir):
        if "org.tenvo.Ombrix.desktop" in names and parent.endswith(os.path.join("share", "applications")):
            return os.path.dirname(os.path.dirname(parent))
    raise AssertionError("no desktop entry was installed")


def program_long_options():
    """The long options of the program's own, as its help lists them."""
    result = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, LANGUAGE="C"))
    own = result.stdout.split("Application Options:")[-1]
    return sorted(set(re.findall(r"^\s+(?:-\S, )?--([a-z][a-z-]*)", own, re.M)))


class InstalledData(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="ombrix-install-")
        subprocess.run(["meson", "install", "-C", BUILD_ROOT, "--no-rebuild", "--quiet", "--destdir", cls.destdir],
                       check=True, capture_output=True)
        cls.prefix = installed_prefix(cls.destdir)
        cls.options = program_long_options()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, ignore_errors=True)

    def installed(self, relative):
        path = os.path.join(self.prefix, relative)
        self.assertTrue(os.path.exists(path), f"{relative} is installed")
        return path

    def check_tool(self, argv):
        result = subprocess.run(argv, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, f"{argv}:\n{result.stdout}{result.stderr}")
        return result

    def test_desktop_entry_validates(self):
        path = self.installed("share/applications/org.tenvo.Ombrix.desktop")
        self.check_tool(["desktop-file-validate", path])
        entry = read_key_file(path)["Desktop Entry"]
        for language in LANGUAGES:
            self.assertIn(f"Comment[{language}]", entry)

    def test_metainfo_validates_and_lists_the_readable_types(self):
        path = self.installed("share/metainfo/org.tenvo.Ombrix.metainfo.xml")
        self.check_tool(["appstreamcli", "validate", "--no-net", path])
        component = ElementTree.parse(path).getroot()
        desktop = read_key_file(self.installed("share/applications/org.tenvo.Ombrix.desktop"))["Desktop Entry"]
        self.assertEqual([m.text for m in component.findall("provides/mediatype")], key_list(desktop["MimeType"]))
        self.assertEqual(component.find("provides/dbus").text, "org.tenvo.Cofferon1")
        self.assertIsNotNone(component.find("content_rating[@type='oars-1.1']"))
        release = component.find("releases/release")
        self.assertIsNotNone(release)
        self.assertEqual(release.get("version"), subprocess.run([PROGRAM, "--version"], capture_output=True,
                                                                 text=True).stdout.split()[1].rstrip(","))
        languages = {s.get("{http://www.w3.org/XML/1998/namespace}lang") for s in component.findall("summary")}
        self.assertLessEqual(set(LANGUAGES), languages)

    def test_bus_service_starts_the_installed_program(self):
        service = read_key_file(self.installed("share/dbus-1/services/org.tenvo.Cofferon1.service"))["D-BUS Service"]
        self.assertEqual(service["Name"], "org.tenvo.Cofferon1")
        program, option = service["Exec"].split()
        self.assertEqual(option, "--service")
        self.assertTrue(os.path.isabs(program))
        self.assertEqual(os.path.join(self.prefix, "bin", "ombrix"), self.destdir + program)

    def test_file_manager_files_are_where_their_readers_look(self):
        for relative in ["share/nemo/actions/ombrix-extract-here.nemo_action",
                         "share/nemo/actions/ombrix-extract-to.nemo_action",
                         "share/nemo/actions/ombrix-compress.nemo_action",
                         "share/kio/servicemenus/ombrix-extract.desktop",
                         "share/kio/servicemenus/ombrix-compress.desktop",
                         "share/nautilus-python/extensions/nautilus-ombrix.py"]:
            with self.subTest(relative):
                self.installed(relative)
        scripts = [os.path.join(parent, "org.tenvo.Ombrix.tap") for parent, _, names in os.walk(self.prefix)
                   if "org.tenvo.Ombrix.tap" in names]
        self.assertEqual(len(scripts), 1)
        self.assertEqual(os.path.basename(os.path.dirname(scripts[0])), "thunar-archive-plugin")
        self.assertTrue(os.access(scripts[0], os.X_OK))

    def test_catalogues_and_helpers_are_installed(self):
        for relative in [f"share/locale/{language}/LC_MESSAGES/ombrix.mo" for language in LANGUAGES] + [
                "share/glib-2.0/schemas/org.tenvo.Ombrix.gschema.xml", "share/ombrix/packages.match"]:
            with self.subTest(relative):
                self.installed(relative)

    def test_manual_page_is_clean_and_names_every_option(self):
        path = self.installed("share/man/man1/ombrix.1")
        result = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", path], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(path, encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        for section in ("SYNOPSIS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"):
            self.assertIn(f".SH {section}", page)
        self.assertIn("extract-here", self.options)
        for option in self.options:
            with self.subTest(option):
                self.assertTrue(re.search(rf"^\.B\w* .*--{option}\b", page, re.M), f"--{option} is described")
        self.assertNotRegex(page, r"@[A-Z_]+@", "every placeholder is filled in")

    def complete(self, line, cwd):
        """COMPREPLY of the installed completion for the words of line; the
        last word is the one being completed."""
        script = (f"source {self.installed('share/bash-completion/completions/ombrix')!r}\n"
                  'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ombrix\n'
                  'printf "%s\\n" "${COMPREPLY[@]}"\n')
        words = line.split(" ")
        result = subprocess.run(["bash", "-c", script, "bash"] + words, cwd=cwd, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return sorted(item for item in result.stdout.split("\n") if item)

    def test_completion_of_options_and_archives(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("photos.tar.gz", "letters.zip", "notes.txt", "old.Z"):
                open(os.path.join(folder, name), "w").close()
            os.mkdir(os.path.join(folder, "sub"))
            self.assertEqual(self.complete("ombrix --extract", folder), ["--extract", "--extract-here", "--extract-to"])
            self.assertLessEqual({f"--{o}" for o in self.options}, set(self.complete("ombrix --", folder)))
            for line, expected in [
                ("ombrix --extract-here ", ["letters.zip", "old.Z", "photos.tar.gz", "sub"]),
                ("ombrix ", ["letters.zip", "old.Z", "photos.tar.gz", "sub"]),
                ("ombrix p", ["photos.tar.gz"]),
                ("ombrix --add-to ", ["letters.zip", "old.Z", "photos.tar.gz", "sub"]),
                ("ombrix --add-to letters.zip ", ["letters.zip", "notes.txt", "old.Z", "photos.tar.gz", "sub"]),
                ("ombrix --extract-to ", ["sub"]),
                ("ombrix --default-dir s", ["sub"]),
            ]:
                with self.subTest(line):
                    self.assertEqual(self.complete(line, folder), expected)


if __name__ == "__main__":
    if shutil.which("meson") is None:
        print("meson is not on the PATH", file=sys.stderr)
        sys.exit(SKIP)
    unittest.main(verbosity=2)
