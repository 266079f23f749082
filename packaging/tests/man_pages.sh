#!/usr/bin/env bash
# Every man page renders without a warning, lexgrog finds its name line, every page of ours it points
# to exists in that section, and the pages of the command-line programs name every option --help shows.
set -euo pipefail
man_dir="$ZENTHRA_BUILD_DIR/packaging/man"
src="$ZENTHRA_SOURCE_DIR/packaging/man"
command -v man >/dev/null && command -v lexgrog >/dev/null || { echo "SKIP: man-db is not installed"; exit 77; }
fail=0
problem() { echo "FAIL: $*"; fail=1; }

pages=()
for gz in "$man_dir"/*.gz; do pages+=("$(basename "$gz" .gz)"); done
[ ${#pages[@]} -eq 7 ] || problem "expected 7 pages, found ${#pages[@]}: ${pages[*]}"

for page in "${pages[@]}"; do
  gz="$man_dir/$page.gz"
  out="$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$gz" 2>"$man_dir/$page.warnings")" || problem "$page: man failed"
  [ -s "$man_dir/$page.warnings" ] && problem "$page: $(cat "$man_dir/$page.warnings")"
  [ -n "$out" ] || problem "$page: renders empty"
  grep -q '@VERSION@' <<<"$out" && problem "$page: version not filled in"
  name="${page%.*}"
  # Whole outputs into grep, never a pipe: grep -q leaves at its first match, and the writer's SIGPIPE
  # would fail the pipeline under pipefail whenever it had more to write.
  names="$(lexgrog "$gz" || true)"
  grep -qF "\"$name - " <<<"$names" || problem "$page: lexgrog does not find '$name - ...': $names"
  # References to our own pages must name a page we ship, in its section.
  for ref in $(grep -oE '(ztrqs|znrun|zncon|runhost95|RUNHOSTSV|zenthra\\-project|zenthra\\-unit) \([0-9]\)' "$src/$page" \
               | sed -E 's/\\-/-/; s/ \(([0-9])\)/.\1/'); do
    [ -e "$man_dir/$ref.gz" ] || problem "$page: refers to $ref, which is not shipped"
  done
done

# What --help lists is what the page describes (RUNHOSTSV's lines begin with its name). The GUI
# programs answer --help without a display.
export QT_QPA_PLATFORM=offscreen
for page in ztrqs.1 znrun.1 zncon.1 runhost95.1 RUNHOSTSV.8; do
  program="${page%.*}"
  exe="$ZENTHRA_BIN_DIR/$program"
  [ -x "$exe" ] || continue
  help="$("$exe" --help)"
  described="$(sed 's/\\-/-/g' "$src/$page")"
  for option in $(grep -oE -- '^( +|RUNHOSTSV )--?[a-z][a-z-]*' <<<"$help" | awk '{print $NF}' | sort -u); do
    grep -qwF -- "$option" <<<"$described" || problem "$page does not describe $option"
  done
done
exit $fail
