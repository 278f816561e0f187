#!/bin/sh
# A stand-in for the signing tool. Records each run in $FAKE_WATERMARK_RECORDS (when set): its
# arguments, NUL-separated, in <pid>.args and its environment in <pid>.env; then sleeps
# $FAKE_WATERMARK_SLEEP seconds (when set) and answers as $FAKE_WATERMARK_REAL would (the real
# tool, given the same arguments), or with $FAKE_WATERMARK_EXIT (default 0).
if [ -n "$FAKE_WATERMARK_RECORDS" ]; then
    mkdir -p "$FAKE_WATERMARK_RECORDS"
    for a in "$@"; do printf '%s\0' "$a"; done > "$FAKE_WATERMARK_RECORDS/$$.args"
    env > "$FAKE_WATERMARK_RECORDS/$$.env"
fi
if [ -n "$FAKE_WATERMARK_SLEEP" ]; then sleep "$FAKE_WATERMARK_SLEEP"; fi
if [ -n "$FAKE_WATERMARK_REAL" ]; then exec "$FAKE_WATERMARK_REAL" "$@"; fi
exit "${FAKE_WATERMARK_EXIT:-0}"
