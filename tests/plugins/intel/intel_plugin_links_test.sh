#!/bin/sh
# The Intel plug-in file: the shell's exports and SONAME, and of the libraries it needs, beyond
# what every plug-in of this build needs, only libmfx, libva and libva-drm.
# The dynamic loader is no added library: every process has it, and an optimised build that
# reads thread-local storage names it for __tls_get_addr.
# Usage: intel_plugin_links_test.sh PLUGIN EXPORTS_TEST
set -eu
plugin=$1
sh "$2" "$plugin" Quarn.IntelAcceleratedDecoder.mcd0
needed=$(objdump -p "$plugin" | awk '$1 == "NEEDED" {print $2}' | sort | tr '\n' ' ')
for lib in $needed; do
    case "$lib" in
        libmfx.so.1|libva.so.2|libva-drm.so.2) ;;
        libstdc++.so.6|libm.so.6|libgcc_s.so.1|libc.so.6|ld-linux-x86-64.so.2|libasan.so.*|libubsan.so.*|libtsan.so.*|libnuma.so.1) ;;
        *) echo "FAIL: unexpected library $lib" >&2; exit 1 ;;
    esac
done
for lib in libmfx.so.1 libva.so.2 libva-drm.so.2; do
    case " $needed" in *" $lib "*) ;; *) echo "FAIL: $lib not linked" >&2; exit 1 ;; esac
done
echo "ok: $needed"
