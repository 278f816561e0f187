#!/bin/sh
# The NVDEC plug-in file: the three entry points and NvOptimusEnablementCuda (a 4-byte data
# object) as strong exports, its SONAME, and no tie to the driver libraries.
# Usage: nvdec_exports_test.sh PLUGIN
set -eu
plugin=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

strong=$(objdump -T "$plugin" | awk '/ g +D[FO] / && !/\*UND\*/ {print $NF}' | sort | tr '\n' ' ')
[ "$strong" = "GetIModule GetMediaConverter NvOptimusEnablementCuda SetLogger " ] || fail "strong exports: $strong"
objdump -T "$plugin" | grep -Eq ' g +DO \.data[[:space:]]+0+4[[:space:]].*NvOptimusEnablementCuda$' ||
    fail "NvOptimusEnablementCuda is not a 4-byte .data object"
objdump -p "$plugin" | grep -Eq '^ +SONAME +Quarn\.NvencDecoder\.mcd0$' || fail "SONAME"
if objdump -p "$plugin" | grep -E 'NEEDED' | grep -Eiq 'cuda|cuvid'; then fail "linked to a driver library"; fi
if ldd "$plugin" | grep -Eiq 'libcuda|libnvcuvid'; then fail "ldd shows a driver library"; fi
undefined=$(ldd -r "$plugin" 2>&1 | grep -i "undefined symbol" || true)
[ -z "$undefined" ] || fail "undefined: $undefined"
echo "ok: $plugin"
