#!/usr/bin/env python3
"""Every text the player's code gives to tr() or translate() has a finished translation in each
of the player's .ts sources, and the sources parse. lupdate (Qt's own scanner) reads the code,
so the list of texts does not come from the code under test."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE = os.environ.get("HALVIK_SOURCE_DIR", "")
# The date field's format and input mask: its parser reads exactly these, in every language.
KEPT_AS_THEY_ARE = {("time_edit::QCustomEdit", "dd/MM/yyyy"), ("time_edit::QCustomEdit", "99/99/9999;_")}


def messages(path, finished_only=False):
    out = set()
    for context in ET.parse(path).getroot().findall("context"):
        name = context.findtext("name")
        for message in context.findall("message"):
            translation = message.find("translation")
            if finished_only and (translation is None or translation.get("type") in ("unfinished", "obsolete")
                                  or not (translation.text or "").strip()):
                continue
            out.add((name, message.findtext("source")))
    return out


def lupdate():
    for candidate in ("/usr/lib/qt5/bin/lupdate", shutil.which("lupdate")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


class TranslationsCover(unittest.TestCase):
    def test_every_text_of_the_code_is_translated(self):
        tool = lupdate()
        if not tool:
            self.skipTest("lupdate is missing (qttools5-dev-tools)")
        sources = sorted(glob.glob(os.path.join(SOURCE, "player", "translations", "Player_*.ts")))
        self.assertTrue(sources, "no .ts sources")
        with tempfile.TemporaryDirectory() as folder:
            scanned = os.path.join(folder, "scan.ts")
            subprocess.run([tool, "-silent", "-locations", "none", os.path.join(SOURCE, "player", "src"),
                            os.path.join(SOURCE, "playercommon"), "-ts", scanned], check=True,
                           capture_output=True)
            in_code = messages(scanned) - KEPT_AS_THEY_ARE
        self.assertIn(("QExportControlPanel", "All tasks"), in_code)
        self.assertIn(("QLocalizer", "Print"), in_code)
        for ts in sources:
            with self.subTest(ts=os.path.basename(ts)):
                missing = sorted(in_code - messages(ts, finished_only=True))
                self.assertEqual(missing, [], f"texts without a translation: add them to {ts}")


if __name__ == "__main__":
    unittest.main()
