#!/usr/bin/env bash
# The desktop entries pass desktop-file-validate without a word, start a program of ours, and name an
# icon the tree installs; neither claims a MIME type (a project file is plain text, and plain text must
# keep opening where it did).
set -uo pipefail
command -v desktop-file-validate >/dev/null || { echo "SKIP: desktop-file-validate is not installed"; exit 77; }
dir="$ZENTHRA_SOURCE_DIR/packaging/desktop"
fail=0
problem() { echo "FAIL: $*"; fail=1; }
for entry in "$dir"/*.desktop; do
  name="$(basename "$entry" .desktop)"
  out="$(desktop-file-validate "$entry" 2>&1)" || problem "$name: desktop-file-validate failed"
  [ -z "$out" ] || problem "$name: $out"
  exec_word="$(sed -nE 's/^Exec=([^ ]+).*/\1/p' "$entry")"
  [ -x "$ZENTHRA_BIN_DIR/$exec_word" ] || problem "$name: Exec names '$exec_word', which the build does not make"
  [ "$(sed -n 's/^Icon=//p' "$entry")" = "$name" ] || problem "$name: Icon is not '$name'"
  grep -q '^MimeType=' "$entry" && problem "$name: claims a MIME type"
done
[ -e "$dir/zncon.desktop" ] && [ -e "$dir/runhost95.desktop" ] || problem "an entry is missing"
exit $fail
