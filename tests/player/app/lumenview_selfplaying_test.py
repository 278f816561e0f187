#!/usr/bin/env python3
"""Self-playing files through the program: the video comes out of a carrier named by --executable
or of the program that started the player, byte for byte; a protected one needs its password; and
every bad input ends with status 1, one line on standard error, the destination as it was and no
temporary file left."""
import hashlib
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
MAKER = os.path.join(BIN, "make_selfplaying")
SPAWN = os.path.join(BIN, "spawn_child")
MARKER = "KORVEX_ONE_VIDEO{B07B576E-5A7B-4152-B398-6342F89AA925}"
WINDOW = 52428800


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "ffmpeg and ffprobe are not installed")
class SelfPlaying(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="selfplaying_clip_")
        cls.clip = os.path.join(cls.shared, "clip.mkv")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t",
                        "2", "-c:v", "mpeg4", cls.clip], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="selfplaying_")
        self.env = environment()
        self.env["LC_ALL"] = "C"

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def run_player(self, *args, cwd=None, shell_prefix=None, env=None):
        command = [LUMENVIEW, *args]
        if shell_prefix:
            command = ["sh", "-c", shell_prefix + ' exec "$@"', "sh", *command]
        r = subprocess.run(command, cwd=cwd or self.work, env=env or self.env, capture_output=True, text=True,
                           timeout=300)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, r.stderr)
        return r

    def shell_carrier(self, name="sp.bin"):
        """The carrier made as a person would, without the fixture maker."""
        out = self.path(name)
        subprocess.run(["sh", "-c", '{ head -c 3000 /dev/urandom; printf "%s" "$MARKER"; head -c 16 /dev/zero; '
                        'cat "$CLIP"; } > "$OUT"'], env={**self.env, "MARKER": MARKER, "CLIP": self.clip, "OUT": out},
                       check=True)
        return out

    def tool_carrier(self, name="tool.bin", carrier="/bin/true", password=None):
        out = self.path(name)
        args = [MAKER, carrier, self.clip] + (["--password", password] if password is not None else []) + [out]
        subprocess.run(args, check=True)
        return out

    def assert_extracted(self, out):
        with open(out, "rb") as a, open(self.clip, "rb") as b:
            self.assertTrue(a.read() == b.read(), "the extracted video differs from the clip")
        probe = subprocess.run(["ffprobe", "-v", "error", out], capture_output=True, text=True)
        self.assertEqual(probe.returncode, 0)
        self.assertEqual(probe.stdout + probe.stderr, "")

    def assert_failed_cleanly(self, r, folder, before):
        self.assertEqual(r.returncode, 1, r.stderr)
        lines = [line for line in r.stderr.splitlines() if line.strip()]
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertEqual(sorted(os.listdir(folder)), before, "the folder changed")

    def test_both_carriers_give_the_clip_back(self):
        for carrier in (self.shell_carrier(), self.tool_carrier()):
            out = self.path("out.mkv")
            if os.path.exists(out):
                os.unlink(out)
            r = self.run_player("--executable", carrier, "--extract", out)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assert_extracted(out)

    def test_relative_paths_are_taken_from_the_start_folder(self):
        self.shell_carrier()
        other = self.path("elsewhere")
        os.mkdir(other)
        r = self.run_player("--executable", "../sp.bin", "--extract", "out.mkv", cwd=other)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_extracted(os.path.join(other, "out.mkv"))
        self.assertEqual(sorted(os.listdir(other)), ["out.mkv"])

    def test_with_a_destination_too_only_the_extraction_runs(self):
        carrier = self.shell_carrier()
        out = self.path("out.mkv")
        r = self.run_player("--executable", carrier, "--extract", out, "--destination", self.path("export"),
                            "--source", self.clip)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_extracted(out)
        self.assertFalse(os.path.exists(self.path("export")))

    def test_an_existing_destination_is_replaced_whole(self):
        carrier = self.shell_carrier()
        out = self.path("out.mkv")
        with open(out, "wb") as f:
            f.write(b"x" * 1000000)
        r = self.run_player("--executable", carrier, "--extract", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_extracted(out)

    def test_the_video_is_found_in_the_parent_program(self):
        carrier = self.tool_carrier("launcher", carrier=SPAWN)
        os.chmod(carrier, 0o755)
        out = self.path("out.mkv")
        r = subprocess.run([carrier, LUMENVIEW, "--extract", out], cwd=self.work, env=self.env, capture_output=True,
                           text=True, timeout=300)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, r.stderr)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_extracted(out)

    def test_a_parent_without_video_is_a_failure(self):
        before = sorted(os.listdir(self.work))
        r = subprocess.run([SPAWN, LUMENVIEW, "--extract", self.path("out.mkv")], cwd=self.work, env=self.env,
                           capture_output=True, text=True, timeout=300)
        self.assert_failed_cleanly(r, self.work, before)
        self.assertIn("does not contain video", r.stderr)

    def test_the_password_digest_is_md5_of_the_text(self):
        carrier = self.tool_carrier(password="pw")
        expected = subprocess.run(["sh", "-c", "printf %s pw | md5sum"], capture_output=True, text=True,
                                  check=True).stdout.split()[0]
        with open(carrier, "rb") as f:
            data = f.read()
        at = data.find(MARKER.encode()) + len(MARKER)
        self.assertEqual(data[at:at + 16].hex(), expected)

    def test_a_protected_video_without_a_display_is_not_extracted(self):
        carrier = self.tool_carrier(password="pw")
        before = sorted(os.listdir(self.work))
        r = self.run_player("--executable", carrier, "--extract", self.path("out.mkv"))
        self.assert_failed_cleanly(r, self.work, before)
        self.assertIn("password required", r.stderr)

    @unittest.skipUnless(shutil.which("xvfb-run") and shutil.which("xdotool"), "xvfb-run and xdotool are needed")
    def test_the_password_prompt_lets_only_the_right_password_through(self):
        carrier = self.tool_carrier(password="pw")
        # Types into the prompt; after a wrong one, closes the box that says so.
        script = r"""
"$LUMENVIEW" --executable "$CARRIER" --extract "$OUT" 2>"$OUT.err" &
pid=$!
win=$(timeout 120 xdotool search --sync --onlyvisible --name Lumenview | head -1)
xdotool windowfocus --sync "$win"
xdotool type --delay 20 "$PASSWORD"
xdotool key Return
if [ "$PASSWORD" != pw ]; then
  box=""
  for i in $(seq 1 600); do
    for w in $(xdotool search --onlyvisible --name Lumenview 2>/dev/null); do [ "$w" != "$win" ] && box=$w; done
    [ -n "$box" ] && break
    sleep 0.2
  done
  xdotool windowfocus --sync "$box"
  xdotool key Return
fi
wait $pid
status=$?
cat "$OUT.err" >&2
rm -f "$OUT.err"
exit $status
"""
        for password, status in (("nope", 1), ("pw", 0)):
            with self.subTest(password):
                out = self.path("out.mkv")
                env = {**self.env, "LUMENVIEW": LUMENVIEW, "CARRIER": carrier, "OUT": out, "PASSWORD": password}
                r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh", "-c", script], env=env,
                                   capture_output=True, text=True, timeout=300)
                for mark in SANITIZER_MARKS:
                    self.assertNotIn(mark, r.stderr)
                self.assertEqual(r.returncode, status, r.stderr)
                if status:
                    self.assertFalse(os.path.exists(out))
                    self.assertEqual(sorted(os.listdir(self.work)), ["tool.bin"])
                else:
                    self.assert_extracted(out)

    def test_a_marker_past_the_window_is_not_found(self):
        carrier = self.path("big.bin")
        subprocess.run(["truncate", "-s", str(WINDOW), carrier], check=True)
        with open(carrier, "ab") as f, open(self.clip, "rb") as clip:
            f.write(MARKER.encode() + bytes(16) + clip.read())
        before = sorted(os.listdir(self.work))
        r = self.run_player("--executable", carrier, "--extract", self.path("out.mkv"))
        self.assert_failed_cleanly(r, self.work, before)
        self.assertIn("does not contain video", r.stderr)

    def test_a_marker_ending_in_the_last_mapped_bytes_is_found(self):
        for short in (0, 1, 8, 15, 16):
            # The marker ends `short` bytes before the end of the window: the digest lies past it.
            carrier = self.path("edge.bin")
            subprocess.run(["truncate", "-s", str(WINDOW - len(MARKER) - short), carrier], check=True)
            with open(carrier, "ab") as f, open(self.clip, "rb") as clip:
                f.write(MARKER.encode() + bytes(16) + clip.read())
            out = self.path("out.mkv")
            r = self.run_player("--executable", carrier, "--extract", out)
            self.assertEqual(r.returncode, 0, (short, r.stderr))
            self.assert_extracted(out)
            os.unlink(out)
            os.unlink(carrier)

    def test_a_write_past_the_file_size_limit_keeps_the_old_destination(self):
        carrier = self.shell_carrier()
        out = self.path("out.mkv")
        with open(out, "wb") as f:
            f.write(b"old")
        before = sorted(os.listdir(self.work))
        # 8 blocks of 512 bytes: far less than the clip.
        r = self.run_player("--executable", carrier, "--extract", out, shell_prefix="trap '' XFSZ; ulimit -f 8;")
        self.assert_failed_cleanly(r, self.work, before)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"old")

    def test_bad_inputs_fail_with_one_line_and_change_nothing(self):
        carrier = self.shell_carrier()
        plain = self.path("plain.bin")
        with open(plain, "wb") as f:
            f.write(os.urandom(5000))
        no_video = self.path("digest-only.bin")
        with open(no_video, "wb") as f:
            f.write(b"p" * 100 + MARKER.encode() + b"0123456789abcdef")
        short_digest = self.path("short-digest.bin")
        with open(short_digest, "wb") as f:
            f.write(b"p" * 100 + MARKER.encode() + b"0123456789")
        os.mkdir(self.path("folder.mkv"))
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        cases = [
            ("no marker", plain, self.path("out.mkv")),
            ("a digest and no video", no_video, self.path("out.mkv")),
            ("a digest past the end", short_digest, self.path("out.mkv")),
            ("a missing carrier", self.path("missing.bin"), self.path("out.mkv")),
            ("a destination folder that is not there", carrier, self.path("nowhere/out.mkv")),
            ("a destination that is a folder", carrier, self.path("folder.mkv")),
            ("the carrier itself", carrier, carrier),
            ("a FIFO as carrier", fifo, self.path("out.mkv")),
            ("a FIFO as destination", carrier, fifo),
        ]
        with open(carrier, "rb") as f:
            carrier_bytes = f.read()
        for name, source, destination in cases:
            with self.subTest(name):
                before = sorted(os.listdir(self.work))
                r = self.run_player("--executable", source, "--extract", destination)
                self.assert_failed_cleanly(r, self.work, before)
                self.assertEqual(os.listdir(self.path("folder.mkv")), [])
        with open(carrier, "rb") as f:
            self.assertTrue(f.read() == carrier_bytes, "the carrier changed")


if __name__ == "__main__":
    unittest.main()
