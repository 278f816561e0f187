"""What the outside tests of Lumenview's window share: a private home for the program (settings,
history, desktop entries, the default export folder) and the wait for its visible window."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

# "shutdown" as one QDataStream (Qt 5.0) QString: a big-endian length of 16 bytes, then UTF-16BE.
SHUTDOWN = bytes.fromhex("00000010" "00730068007500740064006f0077006e")


def private_environment(root):
    """The caller's environment in UTC with a home of its own under `root`."""
    env = dict(os.environ)
    home = os.path.join(root, "home")
    env.update(TZ="UTC", LC_ALL="C.UTF-8", HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               XDG_STATE_HOME=os.path.join(home, "state"))
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"):
        os.makedirs(env[key], exist_ok=True)
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    return env


def visible_window(process, timeout):
    """The id of the program's visible top-level window ("Lumenview"; Qt's hidden leader window has
    the same name), or None when none came within `timeout` seconds or the program ended."""
    deadline = time.time() + timeout
    while time.time() < deadline and process.poll() is None:
        run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Lumenview$"],
                             capture_output=True, text=True)
        if run.returncode == 0 and run.stdout.split():
            return run.stdout.split()[0]
        time.sleep(0.5)
    return None


def send_shutdown(env):
    """Asks the running program of `env` to close, as a later start with "shutdown" does."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(os.path.join(env["XDG_RUNTIME_DIR"], "Lumenview", "Lumenview"))
        s.sendall(SHUTDOWN)


def make_program_dir(bin_dir):
    """A program folder of our own: the window's close writes the settings file beside the
    program, which must not be the build's. The program is linked in, the rest of the folder
    (resources, libraries) linked to."""
    folder = tempfile.mkdtemp(prefix="window-road-", dir=os.path.dirname(os.path.abspath(bin_dir)))
    for entry in os.listdir(bin_dir):
        if entry != "Lumenview" and not entry.endswith(".xml"):
            os.symlink(os.path.join(bin_dir, entry), os.path.join(folder, entry))
    try:
        os.link(os.path.join(bin_dir, "Lumenview"), os.path.join(folder, "Lumenview"))
    except OSError:
        shutil.copy2(os.path.join(bin_dir, "Lumenview"), os.path.join(folder, "Lumenview"))
    return folder


def settings_beside(program, env, values, timeout):
    """Starts `program` once in `env` and closes it by the shutdown message, so that its own
    settings file is written beside it; then sets each name of `values` in that file to its
    value. The file is the program's own, so it stays readable whatever the version."""
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if visible_window(process, timeout) is None:
            raise RuntimeError("no visible window to take the settings from")
        send_shutdown(env)
        process.wait(timeout=timeout)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    name = os.path.splitext(program)[0] + ".xml"
    with open(name) as f:
        text = f.read()
    for key, value in values.items():
        text, count = re.subn(r"<%s>[^<]*</%s>" % (key, key), "<%s>%s</%s>" % (key, value, key), text)
        if count != 1:
            raise RuntimeError("%s: %d %s elements" % (name, count, key))
    with open(name, "w") as f:
        f.write(text)
    return name
