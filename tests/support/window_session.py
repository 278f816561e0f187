"""What the outside tests of Lumenview's window share: a private home for the program (settings,
history, desktop entries, the default export folder) and the wait for its visible window."""
import os
import subprocess
import time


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
