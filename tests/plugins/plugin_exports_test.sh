#!/bin/sh
# The plug-in file exports exactly GetIModule, GetMediaConverter and SetLogger as strong
# symbols; every other defined dynamic symbol is weak type information of a contract interface.
# It carries its internal name as SONAME and leaves nothing undefined.
# Usage: plugin_exports_test.sh PLUGIN SONAME
set -eu
plugin=$1
soname=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

strong=$(objdump -T "$plugin" | awk '/ g +D[FO] / && !/\*UND\*/ {print $NF}' | sort | tr '\n' ' ')
[ "$strong" = "GetIModule GetMediaConverter SetLogger " ] || fail "strong exports: $strong"

others=$(objdump -T "$plugin" | awk '/ D[FO] / && !/\*UND\*/ && !/ g +D[FO] / {print $2, $NF}')
echo "$others" | while read -r bind name; do
    [ -z "$name" ] && continue
    [ "$bind" = "w" ] || fail "$name is not weak ($bind)"
    case "$name" in
        _ZTIN3MFF*|_ZTSN3MFF*|_ZTIN5MCSDK*|_ZTSN5MCSDK*|_ZTIN6QUARN2*|_ZTSN6QUARN2*|_ZTIN7Halvik8*|_ZTSN7Halvik8*) ;;
        *) fail "unexpected export $name" ;;
    esac
done

objdump -p "$plugin" | grep -Eq "^ +SONAME +$soname\$" || fail "SONAME is not $soname"

undefined=$(ldd -r "$plugin" 2>&1 | grep -i "undefined symbol" || true)
[ -z "$undefined" ] || fail "undefined: $undefined"
echo "ok: $plugin"
