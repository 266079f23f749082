#!/usr/bin/env bash
# The main job on this host: installs what is missing, builds, and runs an example project with
# znrun --local, which runs it on a queue server and a remote-execute server of its own, started on free
# ports for the run (in place of the file's 2001 and 1999, so servers already there are never used) and
# ended after it.
#   scripts/demo.sh [pi|hello|pingpong|echo]        (default pi; echo reads its line from stdin)
#   scripts/demo.sh --gui [pi|hello|pingpong|echo]  the same project opened in the console, zncon --local
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
gui=0
if [ "${1:-}" = "--gui" ]; then
  gui=1
  shift
fi
project="${1:-pi}"
if [ ! -f "$root/examples/$project/$project.txt" ]; then
  echo "demo: no example project '$project' (try: pi, hello, pingpong, echo)" >&2
  exit 2
fi
"$root/scripts/build.sh" "$build"
if [ "$gui" = 1 ]; then
  # The console opens the file read-write, to save it: it gets a private copy.
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  cp "$root/examples/$project/$project.txt" "$work/"
  if [ ! -x "$build/bin/zncon" ]; then
    echo "demo: zncon was not built (Qt 6 missing?)" >&2
    exit 2
  fi
  echo "demo: Project > Register (F7), then select each unit (Tab) and Unit > Rexec; F10 ends"
  "$build/bin/zncon" --local "$work/$project.txt"
else
  # znrun only reads the file.
  "$build/bin/znrun" --local --timeout 120 "$root/examples/$project/$project.txt"
fi
