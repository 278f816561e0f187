#!/bin/sh
# Runs one test in folders of its own: settings (HALVIK_REGISTRY_DIR), home, configuration, data
# and temporary files all live under a fresh folder that goes when the test ends. No test reads
# or writes the machine's settings or the user's, nor another test's under ctest -j.
# usage: run_isolated.sh COMMAND [ARG...]
top=${TMPDIR:-/tmp}
# A test killed on timeout takes its launcher with it: clear what such runs left behind.
for old in "$top"/halvik-test-*; do
    [ -f "$old/launcher.pid" ] || continue
    [ -d "/proc/$(cat "$old/launcher.pid")" ] || rm -rf "$old"
done
base=$(mktemp -d "$top/halvik-test-XXXXXX") || exit 125
echo $$ > "$base/launcher.pid"
mkdir "$base/home" "$base/config" "$base/data" "$base/cache" "$base/state" "$base/tmp" || exit 125
HALVIK_REGISTRY_DIR=$base/registry
HOME=$base/home
XDG_CONFIG_HOME=$base/config
XDG_DATA_HOME=$base/data
XDG_CACHE_HOME=$base/cache
XDG_STATE_HOME=$base/state
TMPDIR=$base/tmp
export HALVIK_REGISTRY_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME TMPDIR
"$@"
status=$?
rm -rf "$base"
exit $status
