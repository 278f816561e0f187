#!/usr/bin/env python3
"""Damaged archives through the programs a user runs on them: flipped bytes, cut files, a folder
where a record file belongs, garbage settings and indexes. Every program must end by itself
(no signal, no sanitizer report, no hang) and must leave every byte of the archive as it was."""
import concurrent.futures
import hashlib
import os
import random
import shutil
import subprocess
import tempfile
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_runs import environment, SANITIZER_MARKS  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
MAKER = os.path.join(BIN, "make_test_archive")
TIMEOUT = 120


def digest(root):
    """sha256 of every regular file, and the kind of every other entry, by relative path."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    out[rel] = hashlib.sha256(f.read()).hexdigest()
            elif os.path.isdir(path):
                out[rel] = "dir"
            else:
                out[rel] = "other"
    return out


def files_of(root, pred):
    return sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if pred(f))


def is_record(name):
    return "._" in name


# Each damage takes the archive folder and a seeded random generator.
def flip_bytes(root, rng):
    for path in files_of(root, lambda n: n != "manifest.json"):
        size = os.path.getsize(path)
        if size == 0:
            continue
        with open(path, "r+b") as f:
            for _ in range(32):
                pos = rng.randrange(size)
                f.seek(pos)
                byte = f.read(1)[0]
                f.seek(pos)
                f.write(bytes([byte ^ (1 << rng.randrange(8))]))


def cut_records(root, rng):
    for path in files_of(root, is_record):
        os.truncate(path, rng.randrange(os.path.getsize(path) + 1))


def cut_indexes(root, rng):
    for path in files_of(root, lambda n: n.endswith((".idx", ".index"))):
        os.truncate(path, rng.randrange(os.path.getsize(path) + 1))


def empty_everything(root, rng):
    for path in files_of(root, lambda n: n != "manifest.json"):
        os.truncate(path, 0)


def folder_for_record(root, rng):
    records = files_of(root, is_record)
    for path in rng.sample(records, 3):
        os.remove(path)
        os.mkdir(path)
        with open(os.path.join(path, "inner._01"), "wb") as f:
            f.write(b"\0" * 64)


def garbage_settings(root, rng):
    for path in files_of(root, lambda n: n.lower() in ("settings.json", "fastindex.index") or n.endswith(".idx")):
        with open(path, "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4096))))


def records_swapped_for_noise(root, rng):
    for path in files_of(root, is_record)[::2]:
        size = os.path.getsize(path)
        with open(path, "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(min(size, 65536))))


DAMAGES = [
    ("flipped_bytes", flip_bytes),
    ("cut_records", cut_records),
    ("cut_indexes", cut_indexes),
    ("empty_files", empty_everything),
    ("folder_for_record", folder_for_record),
    ("garbage_settings_and_indexes", garbage_settings),
    ("records_of_noise", records_swapped_for_noise),
]


class HostileArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="hostile_archive_")
        cls.pristine = os.path.join(cls.work, "pristine")
        subprocess.run([MAKER, "--out", cls.pristine, "--tz", "UTC", "--start", "2025-12-16 12:00:00", "--hours", "2",
                        "--cameras", "2", "--codec", "h264", "--extras", "settings,hidden,companions",
                        "--index-mix", "none:1:2"],
                       check=True, env=environment(), capture_output=True, timeout=TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_program(self, problems, name, *args):
        result = subprocess.run([os.path.join(BIN, name), *args], env=environment(), capture_output=True,
                                text=True, errors="replace", timeout=TIMEOUT)
        where = f"{name} {' '.join(args)}"
        if result.returncode < 0:
            problems.append(f"{where} ended by signal {-result.returncode}")
        for mark in SANITIZER_MARKS:
            if mark in result.stderr:
                problems.append(f"{where}:\n{result.stderr[-3000:]}")
        return result

    def programs_on(self, arch, out):
        """Runs every program on arch; gives the problems seen, the archive's change included."""
        problems = []
        before = digest(arch)
        self.run_program(problems, "archive_tool", "mount", arch)
        self.run_program(problems, "archive_tool", "intervals", "--camera", "1", arch)
        self.run_program(problems, "archive_tool", "records", "--camera", "2", "--read-all", arch)
        self.run_program(problems, "srcinfo", arch)
        exported = self.run_program(problems, "lv-export", arch, os.path.join(out, "native"), "--quiet")
        if exported.returncode == 0:
            # What an export of a damaged archive reports as done must open again.
            reopened = self.run_program(problems, "srcinfo", os.path.join(out, "native"))
            if reopened.returncode != 0:
                problems.append(f"the export of {arch} does not open: {reopened.stderr[-500:]}")
        self.run_program(problems, "Lumenview", "--source", arch, "--destination", os.path.join(out, "road"),
                         "--from", "2025-12-16 12:00:00", "--to", "2025-12-16 14:00:00", "--channels", "1 2")
        if digest(arch) != before:
            problems.append(f"{arch}: the archive changed")
        return problems

    def prepare(self, name, damage, seed):
        arch = os.path.join(self.work, name)
        shutil.copytree(self.pristine, arch, symlinks=True)
        if damage:
            damage(arch, random.Random(seed))
        return arch

    def test_pristine_archive_is_read_without_change(self):
        arch = self.prepare("plain", None, 0)
        self.assertEqual([], self.programs_on(arch, os.path.join(self.work, "plain_out")))

    def test_damaged_archives_end_cleanly_and_stay_unchanged(self):
        archives = {name: self.prepare(name, damage, seed + 1) for seed, (name, damage) in enumerate(DAMAGES)}
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = {name: pool.submit(self.programs_on, arch, arch + "_out") for name, arch in archives.items()}
        for name, run in runs.items():
            with self.subTest(damage=name):
                self.assertEqual([], run.result())


if __name__ == "__main__":
    unittest.main()
