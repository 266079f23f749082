#!/usr/bin/env bash
# Every program answers --help and --version with exit 0 and without a display (nothing is served or
# shown), --version with the project's version; the three with options of their own refuse an unknown
# one with exit 2.
set -uo pipefail
fail=0
problem() { echo "FAIL: $*"; fail=1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run PROGRAM ARG: its exit status, stdout in $work/out; no display, bounded in time.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout -k 2 10 "$ZENTHRA_BIN_DIR/$1" "$2" \
    >"$work/out" 2>"$work/err" </dev/null
}

found=0
for program in ztrqs znrun zncon RUNHOSTSV runhost95; do
  [ -x "$ZENTHRA_BIN_DIR/$program" ] || continue
  found=$((found + 1))
  run "$program" --help
  code=$?
  [ "$code" -eq 0 ] || problem "$program --help exited $code: $(head -c 200 "$work/err")"
  grep -q -- '--version' "$work/out" || problem "$program --help does not list --version"
  grep -q 'StartServiceCtrlDispatcher\|Started on port\|bind()' "$work/out" && problem "$program --help started serving"
  run "$program" --version
  code=$?
  [ "$code" -eq 0 ] || problem "$program --version exited $code: $(head -c 200 "$work/err")"
  [ "$(cat "$work/out")" = "$program $ZENTHRA_VERSION" ] || problem "$program --version printed '$(head -c 200 "$work/out")'"
done
[ "$found" -ge 3 ] || problem "only $found programs in $ZENTHRA_BIN_DIR"

for program in ztrqs znrun; do
  run "$program" --no-such-option
  code=$?
  [ "$code" -eq 2 ] || problem "$program --no-such-option exited $code"
done
if [ -x "$ZENTHRA_BIN_DIR/zncon" ]; then
  QT_QPA_PLATFORM=offscreen timeout -k 2 10 "$ZENTHRA_BIN_DIR/zncon" --no-such-option >/dev/null 2>&1 </dev/null
  code=$?
  [ "$code" -eq 2 ] || problem "zncon --no-such-option exited $code"
fi
exit $fail
