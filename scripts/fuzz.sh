#!/usr/bin/env bash
# Builds the fuzz harnesses with clang and runs each for a bounded time from its seed corpus:
#   scripts/fuzz.sh [SECONDS_EACH]        (default 20)
# A crash stops the script with the fuzzer's report and the input that made it, in build-fuzz/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-20}"
"$root/scripts/install-deps.sh"
CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTHRA_FUZZ=ON \
  -DZENTHRA_GUI=OFF >/dev/null
cmake --build "$build" --target fuzz_framing fuzz_project_line fuzz_screen_image fuzz_hub_dispatch
for name in framing project_line screen_image hub_dispatch; do
  # The seeds stay as committed; what the fuzzer finds goes to a corpus of the build's own.
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # The hub's inputs are lists of messages for many peers: a busy turn takes more room.
  max_len=4096
  [ "$name" = hub_dispatch ] && max_len=16384
  echo "fuzz_$name: ${seconds}s"
  (cd "$build" && "$build/bin/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
    "$corpus" "$root/tests/fuzz/corpus/$name" 2>&1 | tail -n 15)
done
