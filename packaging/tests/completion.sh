#!/usr/bin/env bash
# The bash completions offer what each program takes: options (every one --help lists), project files
# and folders for znrun, nothing where a number is due, RUNHOSTSV's three commands.
set -uo pipefail
export LC_ALL=C  # one sort order for the expected lists
dir="$ZENTHRA_SOURCE_DIR/packaging/completion"
fail=0
problem() { echo "FAIL: $*"; fail=1; }

# complete_words FILE WORD... : what the completion offers for the last WORD, one per line, sorted.
complete_words() {
  local file="$1"
  shift
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    fn=$(complete -p "$1" | sed -E "s/.*-F ([^ ]+).*/\1/")
    "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$dir/$file" "$@"
}

# expect LABEL EXPECTED(comma-separated) FILE WORD...
expect() {
  local label="$1" want="$2"
  shift 2
  local got
  got="$(complete_words "$@" | grep -v '^$' | paste -sd, -)"
  [ "$got" = "$want" ] || problem "$label: offered '$got', expected '$want'"
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/projects"
touch "$work/pi.txt" "$work/OLD.TXT" "$work/pi.cpp" "$work/notes"
cd "$work"

expect "znrun, a project file" "OLD.TXT,pi.txt,projects" znrun znrun ""
expect "znrun, a prefix" "pi.txt,projects" znrun znrun --local p
expect "znrun, an option prefix" "--local" znrun znrun --l
expect "znrun, after --timeout" "" znrun znrun --timeout ""
expect "znrun, after --trace: any file" "pi.cpp" znrun znrun --trace pi.c
expect "znrun, after --on-deadlock" "report,stop" znrun znrun --on-deadlock ""
expect "znrun, after --on-deadlock=" "report,stop" znrun znrun --on-deadlock = ""
expect "ztrqs, after --port" "" ztrqs ztrqs --port ""
expect "ztrqs, an option prefix" "--spin" ztrqs ztrqs --sp
expect "ztrqs, after --senders" "" ztrqs ztrqs --senders ""
expect "RUNHOSTSV, the command" "--help,--version,-go,-install,-remove" RUNHOSTSV RUNHOSTSV ""
expect "RUNHOSTSV, after -go" "" RUNHOSTSV RUNHOSTSV -go ""

# Every option --help shows is offered (RUNHOSTSV's lines begin with its name).
for program in znrun ztrqs RUNHOSTSV; do
  exe="$ZENTHRA_BIN_DIR/$program"
  [ -x "$exe" ] || continue
  prefix=--
  [ "$program" = RUNHOSTSV ] && prefix=-
  offered="$(complete_words "$program" "$program" "$prefix" | paste -sd' ' -)"
  for option in $(grep -oE -- '^( +|RUNHOSTSV )--?[a-z][a-z-]*' <<<"$("$exe" --help)" | awk '{print $NF}' | sort -u); do
    grep -qw -- "$option" <<<"$offered" || problem "$program: --help lists $option, completion does not offer it"
  done
done
exit $fail
