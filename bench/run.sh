#!/usr/bin/env bash
# Runs the benchmarks of this folder and prints one report.
#   bench/run.sh [BUILD_DIR [--rounds N] [--seconds S] [--idle-seconds N]]   (default BUILD_DIR: build)
# Starts ztrqs and the minimal relay on free loopback ports, measures, and ends both by their pids.
# ztrqs traces every message; its output goes to a file (QS_OUTPUT=/dev/null discards it instead).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
case "${1:-}" in -h|--help) sed -n '2,5p' "$0"; exit 0 ;; esac
[ -f "$build/build.ninja" ] || { echo "run.sh: $build is not a configured build directory" >&2; exit 2; }
ninja -C "$build" ztrqs zenthra-bench-queue zenthra-bench-relay >/dev/null
bin=$build/bin

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

qs_port=$("$bin/zenthra-bench-queue" --free-port)
qs_output=${QS_OUTPUT:-$work/ztrqs.log}
"$bin/ztrqs" --port "$qs_port" </dev/null >"$qs_output" 2>&1 &
qs_pid=$!
pids+=("$qs_pid")
relay_port=$("$bin/zenthra-bench-queue" --free-port)
"$bin/zenthra-bench-relay" --port "$relay_port" >"$work/relay.log" 2>&1 &
pids+=("$!")

echo "Zenthra queue-server bench, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr), loopback"
echo "command: bench/run.sh $*   (ztrqs output to ${QS_OUTPUT:-a file})"
if ! "$bin/zenthra-bench-queue" --qs-port "$qs_port" --qs-pid "$qs_pid" --relay-port "$relay_port" "${@:2}"; then
  echo "run.sh: the bench failed; last lines of the queue server's output:" >&2
  [ -f "$qs_output" ] && tail -n 20 "$qs_output" >&2
  exit 1
fi
