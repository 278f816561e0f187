#!/bin/sh
# Runs a command on a fresh X server with GLX (Mesa's llvmpipe), as CI does; skips without xvfb-run.
# usage: run_under_xvfb.sh COMMAND [ARG...]
if ! command -v xvfb-run > /dev/null 2>&1 || ! command -v xauth > /dev/null 2>&1; then
    echo "skipped: xvfb-run or xauth is not installed (Debian packages xvfb and xauth)"
    exit 77
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" "$@"
