"""The Debian package: built by scripts/package (once per run, reusing the
build folder of the previous run), unpacked into a private root, and its
program run from there: --version, a batch extraction and German help."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from desktop_test_support import BUILD_ROOT, SKIP, SOURCE_ROOT, PrivateSession, make_tar_gz

BUILD_TOOLS = ("dpkg-buildpackage", "dh", "fakeroot", "dpkg-deb")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.output = tempfile.mkdtemp(prefix="ombrix-package-")
        built = subprocess.run([os.path.join(SOURCE_ROOT, "scripts", "package"),
                                "--work", os.path.join(BUILD_ROOT, "debian-package"), cls.output],
                               capture_output=True, text=True,
                               # The suite runs beside it: two compilers at a time are enough.
                               env=dict(os.environ, DEB_BUILD_OPTIONS="nocheck parallel=2"))
        if built.returncode != 0:
            raise AssertionError(f"scripts/package failed:\n{built.stderr[-4000:]}")
        cls.deb = built.stdout.strip().splitlines()[-1]
        cls.root = os.path.join(cls.output, "root")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True)
        # What the package's triggers do on a real installation.
        cls.schemas = os.path.join(cls.root, "usr", "share", "glib-2.0", "schemas")
        subprocess.run(["glib-compile-schemas", cls.schemas], check=True)

        cls.session = PrivateSession()
        usr = os.path.join(cls.root, "usr")
        cls.session.env.update({
            "OMBRIX_DATADIR": os.path.join(usr, "share", "ombrix"),
            "OMBRIX_PRIVEXECDIR": os.path.join(usr, "libexec", "ombrix"),
            "OMBRIX_LOCALEDIR": os.path.join(usr, "share", "locale"),
            "GSETTINGS_SCHEMA_DIR": cls.schemas,
            "XDG_DATA_DIRS": os.path.join(usr, "share") + os.pathsep + os.environ.get("XDG_DATA_DIRS", "/usr/share"),
        })
        cls.program = os.path.join(usr, "bin", "ombrix")

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "session"):
            cls.session.close()
        shutil.rmtree(cls.output, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "--field", self.deb, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_relations(self):
        depends = self.field("Depends")
        for library in ("libgtk-3-0", "libarchive13", "libjson-glib-1.0-0", "libnotify4", "libglib2.0-0"):
            self.assertIn(library, depends)
        recommends = self.field("Recommends")
        for archiver in ("7zip | p7zip-full", "unar", "zip", "unzip", "xz-utils", "squashfs-tools"):
            self.assertIn(archiver, recommends)
        self.assertIn("python3-nautilus", self.field("Suggests"))

    def test_layout(self):
        for relative in ["usr/bin/ombrix", "usr/libexec/ombrix/pakdrain", "usr/libexec/ombrix/isoinfo.sh",
                         "usr/share/ombrix/packages.match", "usr/share/man/man1/ombrix.1.gz",
                         "usr/share/dbus-1/services/org.tenvo.Cofferon1.service",
                         "usr/share/locale/de/LC_MESSAGES/ombrix.mo",
                         "usr/share/nemo/actions/ombrix-extract-here.nemo_action",
                         "usr/share/nautilus-python/extensions/nautilus-ombrix.py",
                         "usr/share/kio/servicemenus/ombrix-extract.desktop",
                         "usr/share/bash-completion/completions/ombrix"]:
            with self.subTest(relative):
                self.assertTrue(os.path.exists(os.path.join(self.root, relative)))
        self.assertEqual(len(glob.glob(os.path.join(self.root, "usr/lib/*/thunar-archive-plugin/org.tenvo.Ombrix.tap"))), 1)
        service = Path(self.root, "usr/share/dbus-1/services/org.tenvo.Cofferon1.service").read_text()
        self.assertIn("Exec=/usr/bin/ombrix --service\n", service)
        # Nothing of the package's own build or of the test suite is shipped.
        self.assertFalse(glob.glob(os.path.join(self.root, "usr/**/test-*"), recursive=True))

    def test_version(self):
        result = self.session.run([self.program, "--version"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"^ombrix \d+\.\d+\.\d+, ")

    def test_batch_extraction(self):
        folder = tempfile.mkdtemp(dir=self.session.home)
        archive = make_tar_gz(folder, "letters.tar.gz", "letters/a.txt", "dear\n")
        destination = os.path.join(folder, "out")
        os.mkdir(destination)
        result = self.session.run([self.program, "--extract-to", destination, archive])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(Path(destination, "letters", "a.txt").read_text(), "dear\n")

    def test_speaks_german_from_its_own_catalogues(self):
        env = dict(self.session.env, LANGUAGE="de")
        result = subprocess.run([self.program, "--help"], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Version anzeigen", result.stdout)


if __name__ == "__main__":
    missing = [tool for tool in BUILD_TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"skipped: the Debian package cannot be built here: {', '.join(missing)} "
              "missing (scripts/install-deps installs them)", file=sys.stderr)
        sys.exit(SKIP)
    unittest.main(verbosity=2)
