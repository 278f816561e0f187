#!/bin/sh
# The product package made by cpack from this build: it holds the player, watermark, the codec-pack
# host, the decoder plug-ins the build made, the libraries and the resources in one program folder,
# every package it depends on exists on this machine, it installs into a scratch root where the
# player runs, and the setup launcher beside it plans installing it.
# usage: package_test.sh BUILD_DIR [PLUGIN_FILE...]
set -eu
BUILD=$1
shift
W=$(mktemp -d "${TMPDIR:-/tmp}/package-XXXXXX")
trap 'rm -rf "$W"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$BUILD/CPackConfig.cmake" -B "$W/out" > "$W/cpack.log" 2>&1 || { cat "$W/cpack.log"; fail "cpack"; }
deb=$(ls "$W"/out/*.deb)
name=$(basename "$deb")
dpkg-deb --info "$deb" > "$W/info"
grep -q "Package: lumenview" "$W/info" || fail "package name"
dpkg-deb -c "$deb" > "$W/list"
for f in Lumenview watermark MediaConverterManager.so libKelplib3_64.so libSentaraProcessGlobals_ri141.so \
         Vantrix1SetupLauncher; do
    grep -q "\./opt/lumenview/bin/$f\$" "$W/list" || fail "$f is not in the package"
done
# The plug-ins, the icons the desktop entries name, and the skin.
for f in "$@" Resources/16x16.png Resources/32x32.png Resources/48x48.png Resources/Arrow_Left_Normal.png; do
    grep -q "\./opt/lumenview/bin/$f\$" "$W/list" || fail "$f is not in the package"
done
for p in $(dpkg-deb -f "$deb" Depends | tr ',' ' '); do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
    [ "${status%% *}" = ii ] || fail "the package depends on $p, which is not installed here"
done

R=$W/root
mkdir -p "$R/var/lib/dpkg/updates" "$R/var/lib/dpkg/info"
: > "$R/var/lib/dpkg/status"
# The dependencies live in the real system, not in the scratch root.
dpkg --root="$R" --force-depends --force-not-root --log=/dev/null -i "$deb" > "$W/dpkg.log" 2>&1 ||
    { cat "$W/dpkg.log"; fail "dpkg -i"; }
bin=$R/opt/lumenview/bin
env -u DISPLAY -u WAYLAND_DISPLAY "$bin/Lumenview" --help > "$W/help" 2>&1 || { cat "$W/help"; fail "installed player"; }
grep -q -- "--source" "$W/help" || fail "installed player's help"

cp "$deb" "$bin/"
printf '[Startup]\nPackageName=%s\n' "$name" > "$bin/Vantrix1SetupLauncher.ini"
plan=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$W" "$bin/Vantrix1SetupLauncher" --dry-run)
[ "$plan" = "run /usr/bin/pkexec /usr/bin/apt-get install -y $bin/$name" ] || fail "launcher plan: $plan"
echo "package $name: $(grep -c . "$W/list") entries, installed and planned"
