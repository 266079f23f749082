#!/bin/sh
# A unit's printing rate with its screen open and closed. Usage: bench/screen_run.sh BUILD_DIR [--lines N] [--rounds R]
set -eu
build=${1:?usage: bench/screen_run.sh BUILD_DIR [--lines N] [--rounds R]}
shift
[ -x "$build/bin/zenthra-bench-screen" ] || { echo "screen_run.sh: no zncon in this build" >&2; exit 0; }
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} exec "$build/bin/zenthra-bench-screen" "$@" 2>/dev/null
