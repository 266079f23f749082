#!/usr/bin/env bash
# The main job on this host: installs what is missing, builds, and runs an example project with
# znrun --local, which starts a queue server and a remote-execute server for the run and ends them after.
#   scripts/demo.sh [pi|hello|pingpong|echo]      (default pi; echo reads its line from stdin)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
project="${1:-pi}"
if [ ! -f "$root/examples/$project/$project.txt" ]; then
  echo "demo: no example project '$project' (try: pi, hello, pingpong, echo)" >&2
  exit 2
fi
"$root/scripts/build.sh" "$build"
# znrun opens the project file read-write and exclusively, as the console does: run a private copy.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/examples/$project/$project.txt" "$work/"
"$build/bin/znrun" --local --timeout 120 "$work/$project.txt"
