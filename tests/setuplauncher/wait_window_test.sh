#!/bin/sh
# The launcher on a real X display: its "Setup.exe" wait window is up while a prerequisite runs and
# gone once the install is over; with /quiet no window shows. Run under xvfb-run.
# usage: wait_window_test.sh LAUNCHER
set -eu
LAUNCHER=$1
W=$(mktemp -d "${TMPDIR:-/tmp}/launcher-window-XXXXXX")
trap 'rm -rf "$W"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
mkdir "$W/pack" "$W/run"
chmod 700 "$W/run"
cp "$LAUNCHER" "$W/pack/Vantrix1SetupLauncher"
# The prerequisite waits until the test lets it go.
cat > "$W/pack/slow" <<'SCRIPT'
#!/bin/sh
touch "$GATE.started"
n=0; while [ ! -e "$GATE" ] && [ $n -lt 900 ]; do sleep 0.1; n=$((n+1)); done
SCRIPT
chmod +x "$W/pack/slow"
printf '[Startup]\nPackageName=pack.deb\nInstallCommand=/bin/true\n[Install1]\nProduct=slow\n' \
    > "$W/pack/Vantrix1SetupLauncher.ini"

window_shown() { xwininfo -root -tree 2>/dev/null | grep -q '"Setup.exe"'; }

run_once() { # $1: extra argument; $2: whether the window must show (1/0)
    rm -f "$W/gate" "$W/gate.started"
    GATE=$W/gate XDG_RUNTIME_DIR=$W/run "$W/pack/Vantrix1SetupLauncher" $1 > "$W/out" 2>&1 &
    pid=$!
    n=0; while [ ! -e "$W/gate.started" ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n+1)); done
    [ -e "$W/gate.started" ] || fail "the prerequisite did not start"
    # A window that must show gets long enough for a loaded machine (fonts, a sanitized build); one that
    # must not show is looked for as long as a quiet machine takes to show it, and more.
    [ "$2" = 1 ] && limit=300 || limit=30
    shown=0
    n=0; while [ $n -lt $limit ]; do if window_shown; then shown=1; break; fi; sleep 0.1; n=$((n+1)); done
    [ "$shown" = "$2" ] || fail "wait window shown=$shown, expected $2 (argument '$1')"
    touch "$W/gate"
    status=0; wait $pid || status=$?
    [ $status -eq 0 ] || { cat "$W/out"; fail "launcher status $status (argument '$1')"; }
    ! window_shown || fail "the wait window stayed after the install"
}
run_once "" 1
run_once "/quiet" 0
echo "wait window: shown while installing, hidden with /quiet"
