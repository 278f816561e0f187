#!/usr/bin/env python3
"""The program's window road on an X display: one window per user that takes over later starts
(the command line handed over, help and bad options answered by the later start, only the same
user let in, "shutdown" through the close rules, a silent client dropped, a crashed listener
replaced), and a display without GLX ending the run with a failure status."""
import glob
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_runs import SANITIZER_MARKS  # noqa: E402
from window_session import SHUTDOWN, make_program_dir  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
# Sanitized builds run several times slower: their limits are scaled (set by the build).
TIME_SCALE = float(os.environ.get("HALVIK_TIME_SCALE", "1"))


def wait_for(predicate, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display (run under xvfb-run)")
class WindowRoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program_dir = make_program_dir(BIN)
        cls.lumenview = os.path.join(cls.program_dir, "Lumenview")
        cls.clips = tempfile.mkdtemp(prefix="window-road-clips-")
        cls.clip = os.path.join(cls.clips, "clip.mkv")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "2",
                        "-c:v", "mpeg4", cls.clip], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.program_dir, ignore_errors=True)
        shutil.rmtree(cls.clips, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="window-road-run-")
        self.runtime = os.path.join(self.work, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.state = os.path.join(self.work, "state")
        self.env = dict(os.environ)
        self.env.update({"TZ": "UTC", "LC_ALL": "C.UTF-8", "XDG_RUNTIME_DIR": self.runtime,
                         "XDG_STATE_HOME": self.state, "XDG_DATA_HOME": os.path.join(self.work, "data"),
                         "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
                         "HALVIK_REGISTRY_DIR": os.path.join(self.work, "registry")})
        # Qt's GL context group and Mesa's unloaded driver leave blocks no stack names.
        self.env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
        self.socket_path = os.path.join(self.runtime, "Lumenview", "Lumenview")
        self.running = []

    def tearDown(self):
        for p in self.running:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    # -- helpers --

    def start_first(self, **extra_env):
        p = subprocess.Popen([self.lumenview], cwd=self.work, env={**self.env, **extra_env}, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        self.running.append(p)
        self.assertTrue(wait_for(lambda: self.answers() or p.poll() is not None, 120), "the first start never listened")
        self.assertIsNone(p.poll(), "the first start ended: %s" % (p.stderr.read() if p.poll() is not None else ""))
        return p

    def answers(self):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(2)
                s.connect(self.socket_path)
            return True
        except OSError:
            return False

    def run_second(self, *args, cwd=None, timeout=120):
        start = time.monotonic()
        r = subprocess.run([self.lumenview, *args], cwd=cwd or self.work, env=self.env, capture_output=True,
                           text=True, timeout=timeout)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, r.stderr)
        return r, time.monotonic() - start

    def log_text(self):
        text = ""
        for name in glob.glob(os.path.join(self.state, "Lumenview", "**", "*.log"), recursive=True):
            with open(name, errors="replace") as f:
                text += f.read()
        return text

    def send(self, payload):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.socket_path)
            s.sendall(payload)

    def assert_ends(self, p, limit):
        start = time.monotonic()
        try:
            p.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.fail("still running %.1f s after shutdown" % limit)
        stderr = p.stderr.read()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, stderr)
        self.assertEqual(p.returncode, 0, stderr[-2000:])
        return time.monotonic() - start

    # -- cases --

    def test_second_start_hands_its_source_over(self):
        debug = os.path.join(self.work, "debug.txt")
        first = self.start_first(HALVIK_DEBUG_OUTPUT=debug)
        r, elapsed = self.run_second("--source", self.clip)
        self.assertEqual(r.returncode, 0, r.stderr)
        # What the hand-off adds to a start that ends at once (its help), so that a slow start of
        # a sanitized build on a busy machine is not counted against it.
        _, baseline = self.run_second("--help")
        print("hand-off start: %.2f s, a start that only prints its help: %.2f s" % (elapsed, baseline))
        self.assertLess(elapsed - baseline, 2.0)
        # A relative source reaches the first instance as an absolute path.
        os.symlink(self.clip, os.path.join(self.work, "relative clip.mkv"))
        r, _ = self.run_second("--source", "relative clip.mkv")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_for(lambda: "source: " + os.path.join(self.work, "relative clip.mkv") in self.log_text(),
                                 20), self.log_text()[-3000:])
        self.assertTrue(wait_for(lambda: "source: " + self.clip in self.log_text(), 20))
        # The controller of the first start opened what was handed over.
        with open(debug, errors="replace") as f:
            opened = f.read()
        self.assertIn("SourceConfiguration::Setup m_pathes = '%s'" % self.clip, opened)
        self.assertIsNone(first.poll())
        self.send(SHUTDOWN)
        self.assert_ends(first, 20)

    def test_help_and_bad_options_stay_with_the_second_start(self):
        first = self.start_first()
        r, _ = self.run_second("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("Allowed options", r.stdout)
        r, _ = self.run_second("--bogus")
        self.assertEqual(r.returncode, 2)
        self.assertIn("bogus", r.stderr)
        time.sleep(0.5)
        self.assertIsNone(first.poll())
        os.kill(first.pid, 0)
        self.send(SHUTDOWN)
        self.assert_ends(first, 20)

    def test_shutdown_bytes_end_the_first_start(self):
        first = self.start_first()
        self.send(SHUTDOWN)
        elapsed = self.assert_ends(first, 20)
        print("shutdown to exit: %.2f s" % elapsed)
        self.assertLess(elapsed, 2.0 * TIME_SCALE)
        # The close saved the settings beside the program.
        self.assertTrue(os.path.exists(os.path.join(self.program_dir, "Lumenview.xml")))
        os.remove(os.path.join(self.program_dir, "Lumenview.xml"))

    def test_portable_start_opens_a_window_of_its_own(self):
        first = self.start_first()
        portable = subprocess.Popen([self.lumenview, "--portable"], cwd=self.work, env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.running.append(portable)
        # It shows its own window and keeps running; the first one is not told anything.
        self.assertTrue(wait_for(lambda: "runs without a server" in self.log_text() or portable.poll() is not None,
                                 120))
        self.assertIsNone(portable.poll(), portable.stderr.read() if portable.poll() is not None else "")
        self.assertNotIn("handed-over command applied", self.log_text())
        portable.terminate()
        portable.wait(timeout=60)
        # The first still listens and answers.
        self.assertTrue(self.answers())
        self.send(SHUTDOWN)
        self.assert_ends(first, 20)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_another_user_cannot_connect(self):
        first = self.start_first()
        client = ("import socket,sys\n"
                  "s=socket.socket(socket.AF_UNIX)\n"
                  "try:\n s.connect(sys.argv[1]); s.sendall(bytes.fromhex(sys.argv[2])); s.close()\n"
                  "except OSError as e:\n print('refused', e); sys.exit(3)\n")
        r = subprocess.run(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", sys.executable, "-c",
                            client, self.socket_path, SHUTDOWN.hex()], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
        time.sleep(1.0)
        self.assertIsNone(first.poll())
        self.send(SHUTDOWN)
        self.assert_ends(first, 20)

    def test_silent_client_is_dropped_while_a_command_is_handled(self):
        first = self.start_first()
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        silent.connect(self.socket_path)
        start = time.monotonic()
        r, _ = self.run_second("--source", self.clip)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_for(lambda: "source: " + self.clip in self.log_text(), 20))
        silent.settimeout(30)
        self.assertEqual(silent.recv(16), b"", "the silent client was not dropped")
        dropped = time.monotonic() - start
        silent.close()
        print("silent client dropped after %.2f s" % dropped)
        self.assertGreaterEqual(dropped, 1.9)
        self.assertIsNone(first.poll())
        self.send(SHUTDOWN)
        self.assert_ends(first, 20)

    def test_next_start_listens_after_the_first_was_killed(self):
        first = self.start_first()
        first.kill()
        first.wait()
        self.assertTrue(os.path.exists(self.socket_path), "the killed start left no socket to clean")
        second = self.start_first()
        r, _ = self.run_second("--source", self.clip)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_for(lambda: "source: " + self.clip in self.log_text(), 20))
        self.send(SHUTDOWN)
        self.assert_ends(second, 20)


@unittest.skipUnless(shutil.which("xvfb-run") and shutil.which("xdotool"), "needs xvfb-run and xdotool")
class NoGlx(unittest.TestCase):
    def test_display_without_glx_ends_with_a_failure(self):
        work = tempfile.mkdtemp(prefix="window-road-noglx-")
        program_dir = make_program_dir(BIN)
        try:
            runtime = os.path.join(work, "runtime")
            os.mkdir(runtime, 0o700)
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            env.update({"TZ": "UTC", "XDG_RUNTIME_DIR": runtime, "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1",
                        "PROGRAM": os.path.join(program_dir, "Lumenview")})
            # The box takes Return once it has the focus; the player then closes on its own.
            script = ('"$PROGRAM" > "$0.out" 2>&1 & pid=$!\n'
                      'while kill -0 $pid 2>/dev/null; do xdotool key Return 2>/dev/null; sleep 0.5; done\n'
                      'wait $pid; echo "status=$?"; cat "$0.out"\n')
            r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x720x24 -extension GLX", "sh", "-c", script,
                                os.path.join(work, "run")], env=env, capture_output=True, text=True, timeout=300)
            out = r.stdout
            self.assertIn("status=", out, r.stderr)
            status = int(out.split("status=")[1].split()[0])
            self.assertNotEqual(status, 0, out)
            for mark in SANITIZER_MARKS:
                self.assertNotIn(mark, out)
        finally:
            shutil.rmtree(work, ignore_errors=True)
            shutil.rmtree(program_dir, ignore_errors=True)


if __name__ == "__main__":
    if not BIN or not os.path.exists(os.path.join(BIN, "Lumenview")):
        sys.exit(77)
    if not shutil.which("ffmpeg"):
        print("skipped: ffmpeg is not installed")
        sys.exit(77)
    unittest.main()
