#!/usr/bin/env bash
# Times signing and verifying one large file with watermark beside sha256sum on the same file.
# Usage: watermarkbench.sh WATERMARK_PROGRAM [WORK_FOLDER] [SIZE_MIB] [RUNS]
# The file is made from /dev/urandom, read once to warm the page cache, and removed at the end.
# Each figure is the best of RUNS runs.
set -euo pipefail

program=${1:?usage: watermarkbench.sh WATERMARK_PROGRAM [WORK_FOLDER] [SIZE_MIB] [RUNS]}
folder=${2:-${TMPDIR:-/tmp}}
size_mib=${3:-1024}
runs=${4:-3}

file=$(mktemp "$folder/watermarkbench.XXXXXX")
trap 'rm -f "$file"' EXIT

export SECRET=watermarkbench-key

echo "making a ${size_mib} MiB file in $folder"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$file"
cat "$file" > /dev/null

now_ns() { date +%s%N; }

# Runs the command RUNS times and prints the best wall time in nanoseconds.
best_ns() {
    local best=0 start elapsed
    for _ in $(seq "$runs"); do
        start=$(now_ns)
        "$@" > /dev/null
        elapsed=$(( $(now_ns) - start ))
        if (( best == 0 || elapsed < best )); then best=$elapsed; fi
    done
    echo "$best"
}

report() {
    awk -v name="$1" -v ns="$2" -v mib="$size_mib" \
        'BEGIN { s = ns / 1e9; printf "%-22s %8.3f s  %8.1f MiB/s\n", name, s, mib / s }'
}

sha_ns=$(best_ns sha256sum "$file")
# Every signing appends one more trailer; 64 bytes more change nothing measurable.
sign_ns=$(best_ns "$program" -s "$file")
verify_ns=$(best_ns "$program" -v "$file")

echo "best of $runs runs over ${size_mib} MiB (page cache warm):"
report "sha256sum" "$sha_ns"
report "watermark --sign" "$sign_ns"
report "watermark --verify" "$verify_ns"

status=0
for ns in "$sign_ns" "$verify_ns"; do
    if (( ns > sha_ns )); then status=1; fi
done
if (( status )); then
    echo "watermark is slower than sha256sum"
else
    echo "watermark is at least as fast as sha256sum"
fi
exit "$status"
