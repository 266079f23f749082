#!/usr/bin/env bash
# Builds, then takes the README's pictures of the console from the real widgets into docs/images/:
# a small project with its own queue server and remote-execute server on free ports, worked as a user
# would, then the pi example run on the same servers and shown on the timeline (console-timeline.png).
# On the offscreen platform unless QT_QPA_PLATFORM says otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "$build"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# The remote-execute server finds the example programs on its PATH.
PATH="$build/bin:$PATH" "$build/bin/zncon-tour" "$root/docs/images"
# runhost95's window with its trace window, after serving a few real requests.
"$build/bin/runhost95-tour" "$root/docs/images"
