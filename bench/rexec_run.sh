#!/bin/sh
# Remote start latency benchmark. Usage: bench/rexec_run.sh BUILD_DIR [--rounds N]
set -eu
build=${1:?usage: bench/rexec_run.sh BUILD_DIR [--rounds N]}
shift
exec "$build/bin/zenthra-bench-rexec" "$@"
