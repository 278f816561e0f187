#!/bin/sh
# The checked-in PTX is what Debian's clang 14 makes from the kernel source; with another clang
# major it cannot be compared (exit 77, skipped). ptxas, where present, assembles it as a check.
# Usage: ptx_regenerate_test.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
clang=$(command -v clang-14 || true)
[ -n "$clang" ] || { echo "no clang-14: skipped"; exit 77; }
"$clang" --version | head -1 | grep -q 'version 14\.' || { echo "clang is not 14: skipped"; exit 77; }
mkdir -p "$work"
"$clang" -x cuda --cuda-device-only --cuda-gpu-arch=sm_50 -nocudainc -nocudalib \
    -Xclang -target-feature -Xclang +ptx75 -Wno-unknown-cuda-version -O2 -S \
    "$src/semiplanar_to_planar.cu" -o "$work/regenerated.ptx"
diff -u "$src/semiplanar_to_planar.ptx" "$work/regenerated.ptx"
grep -q '^\.version 7\.5$' "$work/regenerated.ptx"
grep -q '^\.target sm_50$' "$work/regenerated.ptx"
grep -q '\.entry convertSemiplanarToPlanarKernel(' "$work/regenerated.ptx"
ptxas=$(command -v ptxas || ls /usr/local/cuda/bin/ptxas 2>/dev/null || true)
if [ -n "$ptxas" ]; then
    "$ptxas" -arch=sm_75 "$src/semiplanar_to_planar.ptx" -o "$work/check.cubin"
fi
echo ok
