#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: scripts/test.sh [BUILD_DIR] [cmake args...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
"$root/scripts/build.sh" "$build" -DZENTHRA_WERROR=ON "$@"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 300 -j 4
