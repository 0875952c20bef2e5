"""The translations: every catalogue is valid and merged with the template,
and the template holds every translatable message of the sources."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

from desktop_test_support import SOURCE_ROOT

PO_DIR = os.path.join(SOURCE_ROOT, "po")
TEMPLATE = os.path.join(PO_DIR, "ombrix.pot")
# What the build's template target passes to xgettext (the "glib" preset).
XGETTEXT_KEYWORDS = ["--keyword=_", "--keyword=N_", "--keyword=C_:1c,2", "--keyword=NC_:1c,2",
                     "--keyword=g_dcgettext:2", "--keyword=g_dngettext:2,3", "--keyword=g_dpgettext2:2c,3"]
TRANSLATABLE_CODE = re.compile(r"(?<![A-Za-z0-9_])(N?C?_|NC_|g_dngettext|ngettext)\s*\(\s*\"")
TRANSLATABLE_UI = re.compile(r'translatable="yes"')

UPDATE_COMMANDS = ("    ninja -C build ombrix-pot && ninja -C build ombrix-update-po\n"
                   "and commit po/ombrix.pot with po/*.po; new messages stay untranslated "
                   "until a translator fills them in.")


def languages():
    with open(os.path.join(PO_DIR, "LINGUAS")) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def potfiles():
    with open(os.path.join(PO_DIR, "POTFILES.in")) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def messages(path, translated_only=False):
    """The (context, message) pairs of a catalogue or template, without the
    header and the obsolete ones."""
    args = ["msgattrib", "--no-obsolete", "--no-wrap", path]
    if translated_only:
        args[1:1] = ["--translated", "--no-fuzzy"]
    text = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    found = set()
    for entry in text.split("\n\n"):
        context = re.search(r'^msgctxt "(.*)"$', entry, re.M)
        msgid = re.search(r'^msgid "(.*)"\n((?:".*"\n?)*)', entry, re.M)
        if not msgid:
            continue
        text_id = msgid.group(1) + "".join(re.findall(r'^"(.*)"$', msgid.group(2), re.M))
        if text_id:
            found.add((context.group(1) if context else None, text_id))
    return found


def describe(items):
    return "\n".join(f"    {c + ' | ' if c else ''}{m}" for c, m in sorted(items, key=lambda i: (i[1], i[0] or ""))[:10])


class Catalogues(unittest.TestCase):
    longMessage = False

    def test_every_catalogue_is_valid(self):
        self.assertGreaterEqual(set(languages()), {"de", "fr", "es"})
        for language in languages():
            with self.subTest(language):
                result = subprocess.run(["msgfmt", "--check", "--statistics", "-o", "/dev/null",
                                         os.path.join(PO_DIR, language + ".po")], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                print(f"{language}: {result.stderr.strip()}", file=sys.stderr)

    def test_catalogues_are_merged_with_the_template(self):
        template = messages(TEMPLATE)
        for language in languages():
            with self.subTest(language):
                catalogue = os.path.join(PO_DIR, language + ".po")
                missing = template - messages(catalogue)
                self.assertFalse(missing, f"po/{language}.po lacks {len(missing)} messages of the template:\n"
                                          f"{describe(missing)}\nMerge the catalogues:\n{UPDATE_COMMANDS}")
                untranslated = template - messages(catalogue, translated_only=True)
                if untranslated:
                    print(f"{language}: {len(untranslated)} messages wait for a translation:\n{describe(untranslated)}",
                          file=sys.stderr)


class Template(unittest.TestCase):
    longMessage = False

    def test_every_source_with_messages_is_listed(self):
        listed = set(potfiles())
        unlisted = []
        for folder, pattern, suffixes in [("src", TRANSLATABLE_CODE, (".cpp", ".h")), ("src", TRANSLATABLE_UI, (".ui",))]:
            for parent, _, names in os.walk(os.path.join(SOURCE_ROOT, folder)):
                for name in names:
                    if not name.endswith(suffixes):
                        continue
                    path = os.path.join(parent, name)
                    with open(path, encoding="utf-8") as f:
                        if pattern.search(f.read()):
                            relative = os.path.relpath(path, SOURCE_ROOT)
                            if relative not in listed:
                                unlisted.append(relative)
        self.assertFalse(unlisted, "these sources have translatable messages; add them to po/POTFILES.in:\n    "
                                   + "\n    ".join(sorted(unlisted)) + "\nthen update the template:\n" + UPDATE_COMMANDS)

    def test_template_holds_the_messages_of_the_sources(self):
        with tempfile.TemporaryDirectory() as work:
            fresh = os.path.join(work, "fresh.pot")
            subprocess.run(["xgettext", "--from-code=UTF-8", "--add-comments", "--no-location", *XGETTEXT_KEYWORDS,
                            "--directory", SOURCE_ROOT, "--files-from", os.path.join(PO_DIR, "POTFILES.in"),
                            "--output", fresh], check=True, capture_output=True)
            sources = messages(fresh)
        committed = messages(TEMPLATE)
        missing = sources - committed
        self.assertFalse(missing, f"po/ombrix.pot lacks {len(missing)} translatable messages of the sources:\n"
                                  f"{describe(missing)}\nUpdate the template and the catalogues:\n{UPDATE_COMMANDS}")
        stale = committed - sources
        self.assertFalse(stale, f"po/ombrix.pot holds {len(stale)} messages that the sources no longer have:\n"
                                f"{describe(stale)}\nUpdate the template and the catalogues:\n{UPDATE_COMMANDS}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
