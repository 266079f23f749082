#!/usr/bin/env bash
# Runs every benchmark of this folder and prints one report.
#   bench/run.sh [BUILD_DIR [--rounds N] [--seconds S] [--idle-seconds N]]   (default BUILD_DIR: build)
# The queue-server figures come first: ztrqs and the minimal relay are started on free loopback
# ports and ended by their pids; each one dies with this script (setpriv --pdeathsig), even when
# the script is killed before its trap runs. ztrqs traces every message; its output goes to a file
# (QS_OUTPUT=/dev/null discards it instead; QS_ARGS=--quiet leaves the per-message lines out).
# QS_BASELINE=PATH names another ztrqs program (a build of an earlier commit, say) that is measured
# side by side in the same run (its units do not busy-wait, as its library did not), as is a ztrqs
# started with --spin 50. Then every other group's driver, bench/*_run.sh, runs with BUILD_DIR
# as its argument.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
case "${1:-}" in -h | --help) sed -n '2,11p' "$0"; exit 0 ;; esac
build=${1:-$here/../build}
[ -f "$build/build.ninja" ] || { echo "run.sh: $build is not a configured build directory" >&2; exit 2; }
# The programs of every bench fragment, and the servers they measure.
programs=$(sed -n 's/^add_executable(\([A-Za-z0-9_-]*\).*/\1/p' "$here"/*.cmake)
# shellcheck disable=SC2086
ninja -C "$build" ztrqs $programs >/dev/null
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
# shellcheck disable=SC2086
setpriv --pdeathsig KILL "$bin/ztrqs" --port "$qs_port" ${QS_ARGS:-} </dev/null >"$qs_output" 2>&1 &
qs_pid=$!
pids+=("$qs_pid")
# The same server with a busy wait after every turn that served a peer.
spin_port=$("$bin/zenthra-bench-queue" --free-port)
# shellcheck disable=SC2086
setpriv --pdeathsig KILL "$bin/ztrqs" --port "$spin_port" --spin 50 ${QS_ARGS:-} </dev/null >/dev/null 2>&1 &
pids+=("$!")
base_args=(--spin-port "$spin_port")
if [ -n "${QS_BASELINE:-}" ]; then
  base_port=$("$bin/zenthra-bench-queue" --free-port)
  setpriv --pdeathsig KILL "$QS_BASELINE" --port "$base_port" </dev/null >"${QS_OUTPUT:-$work/baseline.log}" 2>&1 &
  pids+=("$!")
  base_args+=(--base-port "$base_port")
fi
relay_port=$("$bin/zenthra-bench-queue" --free-port)
setpriv --pdeathsig KILL "$bin/zenthra-bench-relay" --port "$relay_port" >"$work/relay.log" 2>&1 &
pids+=("$!")

echo "Zenthra bench, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr), loopback"
echo "command: bench/run.sh $*   (ztrqs ${QS_ARGS:-} output to ${QS_OUTPUT:-a file}${QS_BASELINE:+; baseline $QS_BASELINE})"
echo
echo "== queue server =="
status=0
if ! "$bin/zenthra-bench-queue" --qs-port "$qs_port" --qs-pid "$qs_pid" --relay-port "$relay_port" "${base_args[@]}" "${@:2}"; then
  echo "run.sh: the queue-server bench failed; last lines of the queue server's output:" >&2
  [ -f "$qs_output" ] && tail -n 20 "$qs_output" >&2
  status=1
fi
cleanup
pids=()
work=$(mktemp -d)

for driver in "$here"/*_run.sh; do
  [ -f "$driver" ] || continue
  name=$(basename "$driver" _run.sh)
  echo
  echo "== $name =="
  if ! sh "$driver" "$build"; then
    echo "run.sh: $name failed" >&2
    status=1
  fi
done
exit "$status"
