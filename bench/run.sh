#!/usr/bin/env bash
# Runs every benchmark of this folder and prints one report.
#   bench/run.sh [BUILD_DIR] [--baseline BIN_DIR | --build-baseline [COMMIT]] [--pvm] [OPTIONS...]
# BUILD_DIR (default: build) gets its ztrqs and bench programs built first. The queue-server figures
# come first: every server is started on a free loopback port and ended by its pid, and dies with this
# script (setpriv --pdeathsig) even when the script is killed before its trap runs. Measured side by
# side, in turns within each of several runs: ztrqs as started by default, ztrqs --spin 50, the
# minimal relay (its peers blocking, and spinning as the unit library does), ztrqs --senders K for
# K = 1, 2, 4 when this build's ztrqs has the option, a baseline and PVM when asked.
#   --baseline BIN_DIR       a whole earlier build: its ztrqs and its zenthra-bench-unit (so its own
#                            unit library) from BIN_DIR; BASELINE_BIN=BIN_DIR does the same
#   --build-baseline [COMMIT]  checks COMMIT (default 18eaf6d) out in a worktree under
#                            BUILD_DIR/baseline, builds its ztrqs and units there and measures them
#   --pvm                    PVM 3.4 from Debian's pvm and pvm-dev (installed with apt-get when
#                            missing) with bench/pvm_contender.c, for the round trip and the barrier
# OPTIONS go to zenthra-bench-queue: --runs N (3), --rounds N, --seconds S, --idle-seconds N,
# --only GROUP,... ztrqs traces every message to a file (QS_OUTPUT=/dev/null discards it;
# QS_ARGS=--quiet leaves the per-message lines out). Then every other group's driver,
# bench/*_run.sh, runs with BUILD_DIR as its argument.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
case "${1:-}" in -h | --help) sed -n '2,19p' "$0"; exit 0 ;; esac
command_line="$*"
build=$root/build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
base_bin=${BASELINE_BIN:-}
# The older way to name a baseline: its ztrqs program.
[ -z "$base_bin" ] && [ -n "${QS_BASELINE:-}" ] && base_bin=$(dirname "$QS_BASELINE")
base_commit=
want_pvm=0
queue_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) base_bin=${2:?--baseline needs a bin directory}; shift 2 ;;
    --build-baseline)
      base_commit=18eaf6d
      if [ $# -gt 1 ] && [ "${2#--}" = "$2" ]; then base_commit=$2; shift; fi
      shift ;;
    --pvm) want_pvm=1; shift ;;
    *) queue_args+=("$1"); shift ;;
  esac
done
[ -f "$build/build.ninja" ] || { echo "run.sh: $build is not a configured build directory" >&2; exit 2; }
# The programs of every bench fragment, and the servers they measure.
programs=$(sed -n 's/^add_executable(\([A-Za-z0-9_-]*\).*/\1/p' "$here"/*.cmake)
# shellcheck disable=SC2086
ninja -C "$build" -j 4 ztrqs $programs >/dev/null
bin=$build/bin

if [ -n "$base_commit" ]; then
  src=$build/baseline/src
  if [ ! -e "$src/.git" ]; then
    git -C "$root" worktree add --detach "$src" "$base_commit" >/dev/null
  else
    git -C "$src" checkout -q --detach "$base_commit"
  fi
  cmake -S "$src" -B "$build/baseline/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTHRA_GUI=OFF >/dev/null
  ninja -C "$build/baseline/build" -j 4 ztrqs zenthra-bench-unit >/dev/null
  base_bin=$build/baseline/build/bin
fi
if [ -n "$base_bin" ]; then
  for program in ztrqs zenthra-bench-unit; do
    [ -x "$base_bin/$program" ] || { echo "run.sh: no $program in $base_bin" >&2; exit 2; }
  done
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { "$bin/zenthra-bench-queue" --free-port; }
# start LOG PROGRAM ARGS...: a server dying with this script; its pid in $started.
start() {
  local log=$1
  shift
  setpriv --pdeathsig KILL "$@" </dev/null >"$log" 2>&1 &
  started=$!
  pids+=("$started")
}

qs_port=$(free_port)
qs_output=${QS_OUTPUT:-$work/ztrqs.log}
# shellcheck disable=SC2086
start "$qs_output" "$bin/ztrqs" --port "$qs_port" ${QS_ARGS:-}
qs_pid=$started
args=(--qs-port "$qs_port" --qs-pid "$qs_pid")
spin_port=$(free_port)
# shellcheck disable=SC2086
start /dev/null "$bin/ztrqs" --port "$spin_port" --spin 50 ${QS_ARGS:-}
args+=(--spin-port "$spin_port" --spin-pid "$started")
relay_port=$(free_port)
start "$work/relay.log" "$bin/zenthra-bench-relay" --port "$relay_port"
args+=(--relay-port "$relay_port" --relay-pid "$started")
if [ -n "$base_bin" ]; then
  base_port=$(free_port)
  start "${QS_OUTPUT:-$work/baseline.log}" "$base_bin/ztrqs" --port "$base_port"
  name=baseline
  [ -n "$base_commit" ] && name="baseline $(git -C "$build/baseline/src" rev-parse --short HEAD)"
  args+=(--base-port "$base_port" --base-pid "$started" --base-bin "$base_bin" --base-name "$name")
fi
senders="no"
if "$bin/ztrqs" --help 2>&1 | grep -q -- '--senders'; then
  senders="K = 1, 2, 4"
  for k in 1 2 4; do
    port=$(free_port)
    # shellcheck disable=SC2086
    start /dev/null "$bin/ztrqs" --port "$port" --senders "$k" ${QS_ARGS:-}
    args+=(--senders "$k:$port:$started")
  done
fi

# PVM's daemon serves the local host only; its files go to a folder of this run (PVM_TMP).
pvm_line="not asked for (--pvm)"
if [ "$want_pvm" = 1 ]; then
  if ! [ -f /usr/include/pvm3.h ] || ! command -v pvmd >/dev/null; then
    echo "run.sh: installing Debian's pvm and pvm-dev" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y pvm pvm-dev >"$work/pvm-install.log" 2>&1 || true
  fi
  loopback=$(getent hosts "$(hostname)" | awk '{print $1; exit}')
  if ! [ -f /usr/include/pvm3.h ] || ! command -v pvmd >/dev/null; then
    pvm_line="pvm and pvm-dev could not be installed"
  elif [ "${loopback#127.}" = "$loopback" ]; then
    pvm_line="this host's name resolves to $loopback, not to loopback, and pvmd would listen there"
  elif ! cc -O2 -o "$work/pvm_contender" "$here/pvm_contender.c" -lgpvm3 -lpvm3 2>"$work/pvm-cc.log"; then
    pvm_line="the PVM contender did not build: $(head -n 1 "$work/pvm-cc.log")"
  else
    mkdir -p "$work/pvm"
    export PVM_ROOT=/usr/lib/pvm3 PVM_TMP=$work/pvm
    # pvmd refuses root unless told; here it only serves this host's own tasks.
    [ "$(id -u)" = 0 ] && export PVM_ALLOW_ROOT=1
    echo "* ep=$(dirname "$(command -v pvmgs)")" >"$work/pvm/hostfile"
    start "$work/pvm/pvmd.log" pvmd "$work/pvm/hostfile"
    pvmd_pid=$started
    for _ in $(seq 50); do [ -s "$work/pvm/pvmd.log" ] && break; sleep 0.1; done
    if kill -0 "$pvmd_pid" 2>/dev/null && [ -s "$work/pvm/pvmd.log" ]; then
      args+=(--pvm "$work/pvm_contender:$pvmd_pid")
      pvm_line="PVM $(dpkg-query -W -f '${Version}' pvm 2>/dev/null)"
    else
      pvm_line="pvmd did not start: $(tail -n 1 "$work/pvm/pvmd.log")"
    fi
  fi
  case "$pvm_line" in PVM*) ;; *) args+=(--pvm-skip "$pvm_line") ;; esac
fi

echo "Zenthra bench, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr), loopback, load $(cut -d' ' -f1,4 /proc/loadavg)"
echo "command: bench/run.sh $command_line   (ztrqs ${QS_ARGS:-} output to ${QS_OUTPUT:-a file})"
echo "baseline: ${base_bin:-none}; ztrqs --senders: $senders; PVM: $pvm_line"
echo "CPU: the servers' threads and children from /proc/PID/task/*/schedstat, the units' from wait4's rusage"
echo
echo "== queue server =="
status=0
if ! "$bin/zenthra-bench-queue" "${args[@]}" "${queue_args[@]}"; then
  echo "run.sh: the queue-server bench failed; last lines of the queue server's output:" >&2
  [ -f "$qs_output" ] && tail -n 20 "$qs_output" >&2
  status=1
fi
echo "load at the end: $(cut -d' ' -f1,4 /proc/loadavg)"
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
