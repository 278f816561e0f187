#!/usr/bin/env python3
"""Lumenview --dump on the window-less road: one crash report with the reason "test dump" lands in
the crash-report folder, its path is logged, the export still runs, and no settings file is
written."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_runs import SANITIZER_MARKS, environment  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
LUMENVIEW = os.path.join(BIN, "Lumenview")
MAKER = os.path.join(BIN, "make_test_archive")


class TestDump(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="lumenview_dump_")
        self.arch = os.path.join(self.work, "arch")
        subprocess.run([MAKER, "--out", self.arch, "--tz", "UTC", "--start", "2025-12-16 12:00:00", "--hours", "1",
                        "--cameras", "1"], check=True, env=environment(), capture_output=True)
        self.env = environment()
        self.env["XDG_DATA_HOME"] = os.path.join(self.work, "data")
        self.env["XDG_STATE_HOME"] = os.path.join(self.work, "state")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_export(self, *extra):
        out = os.path.join(self.work, "out")
        r = subprocess.run([LUMENVIEW, *extra, "--source", self.arch, "--destination", out, "--from",
                            "2025-12-16 12:10:00", "--to", "2025-12-16 12:20:00", "--channels", "1"],
                           env=self.env, capture_output=True, text=True, timeout=300)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, r.stderr)
        return r, out

    def test_dump_writes_one_report_logs_its_path_and_the_export_runs(self):
        r, out = self.run_export("--dump")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("kind=0 value=0", r.stdout)
        self.assertTrue([f for _, _, fs in os.walk(out) for f in fs])
        reports = glob.glob(os.path.join(self.work, "data", "Lumenview", "Lumenview.*-x64-*.dmp"))
        self.assertEqual(len(reports), 1, os.listdir(self.work))
        with open(reports[0]) as f:
            text = f.read()
        self.assertIn("Reason: test dump", text)
        self.assertIn("Backtrace:", text)
        self.assertIn(reports[0], r.stderr)
        logs = glob.glob(os.path.join(self.work, "state", "Lumenview", "*.log"))
        self.assertTrue(logs)
        logged = "".join(open(p, errors="replace").read() for p in logs)
        self.assertIn('Test dump written to "%s"' % reports[0], logged)
        self.assertEqual(glob.glob(os.path.join(self.work, "data", "Lumenview", "*.xml")), [])
        self.assertFalse(os.path.exists(os.path.join(BIN, "Lumenview.xml")))

    def test_without_dump_nothing_is_written_beside_the_user(self):
        r, _ = self.run_export()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "data")))


if __name__ == "__main__":
    unittest.main()
