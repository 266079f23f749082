#!/usr/bin/env bash
# cpack -G DEB makes the two packages: what each holds, that no file is in both, that the examples keep
# out of /usr/bin, and the control fields a Debian user relies on.
set -uo pipefail
command -v dpkg-deb >/dev/null && command -v cpack >/dev/null || { echo "SKIP: dpkg-deb or cpack missing"; exit 77; }
fail=0
problem() { echo "FAIL: $*"; fail=1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cpack --config "$ZENTHRA_BUILD_DIR/CPackConfig.cmake" -B "$work" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
shopt -s nullglob
main=("$work"/zenthra_*.deb)
dev=("$work"/libzenthra-dev_*.deb)
[ ${#main[@]} -eq 1 ] && [ ${#dev[@]} -eq 1 ] || { problem "expected zenthra_*.deb and libzenthra-dev_*.deb, made: $(ls "$work")"; exit 1; }
files() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed 's|^\./|/|' | grep -v '/$' | sort; }
files "${main[0]}" >"$work/main.list"
files "${dev[0]}" >"$work/dev.list"

has() {  # has LIST PATH...
  local list="$1"
  shift
  for path in "$@"; do grep -qxF "$path" "$work/$list.list" || problem "$list package lacks $path"; done
}
programs=()
for p in ztrqs znrun RUNHOSTSV zncon runhost95; do [ -x "$ZENTHRA_BIN_DIR/$p" ] && programs+=("$p"); done
has main /usr/share/doc/zenthra/copyright /usr/lib/zenthra/examples/zenthra-pi /usr/share/doc/zenthra/examples/pi.txt \
  /usr/share/man/man1/ztrqs.1.gz /usr/share/man/man1/znrun.1.gz /usr/share/man/man1/zncon.1.gz \
  /usr/share/man/man1/runhost95.1.gz /usr/share/man/man8/RUNHOSTSV.8.gz /usr/share/man/man5/zenthra-project.5.gz \
  /usr/share/bash-completion/completions/znrun /usr/share/bash-completion/completions/ztrqs \
  /usr/share/bash-completion/completions/RUNHOSTSV \
  /usr/lib/systemd/system/ztrqs.service /usr/lib/systemd/system/ZezadeRudadirOzorazu.service \
  /usr/share/zenthra/default.zenthra
for p in zncon runhost95; do
  [ -x "$ZENTHRA_BIN_DIR/$p" ] && has main "/usr/share/applications/$p.desktop" "/usr/share/icons/hicolor/scalable/apps/$p.svg"
done
# /usr/bin holds the programs and nothing else.
want_bin="$(printf '/usr/bin/%s\n' "${programs[@]}" | sort)"
got_bin="$(grep '^/usr/bin/' "$work/main.list")"
[ "$got_bin" = "$want_bin" ] || problem "/usr/bin holds: $(echo $got_bin), expected: $(echo $want_bin)"
grep -q '^/usr/include/\|\.a$\|\.pc$' "$work/main.list" && problem "the zenthra package holds development files"

has dev /usr/include/zenthra/unit.h /usr/share/man/man3/zenthra-unit.3.gz /usr/share/doc/libzenthra-dev/copyright
for f in libzenthra-unit.a cmake/Zenthra/ZenthraConfig.cmake cmake/Zenthra/ZenthraConfigVersion.cmake pkgconfig/zenthra-unit.pc; do
  grep -qE "^/usr/lib/([a-z0-9_]+-linux-gnu[a-z0-9]*/)?$f\$" "$work/dev.list" || problem "dev package lacks .../$f"
done
grep -q '^/usr/bin/' "$work/dev.list" && problem "the dev package holds programs"
both="$(comm -12 "$work/main.list" "$work/dev.list")"
[ -z "$both" ] || problem "in both packages: $both"
grep -qvE '^/usr/' "$work/main.list" "$work/dev.list" && problem "a file outside /usr: $(grep -hvE '^/usr/' "$work/main.list" "$work/dev.list")"

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "${main[0]}" Package)" = zenthra ] || problem "Package is $(field "${main[0]}" Package)"
[ "$(field "${dev[0]}" Package)" = libzenthra-dev ] || problem "Package is $(field "${dev[0]}" Package)"
[ "$(field "${dev[0]}" Section)" = libdevel ] || problem "dev Section is $(field "${dev[0]}" Section)"
depends="$(field "${main[0]}" Depends)"
grep -q 'libc6' <<<"$depends" || problem "zenthra does not depend on libc6: '$depends'"
[ -x "$ZENTHRA_BIN_DIR/zncon" ] && ! grep -q 'libqt6widgets6' <<<"$depends" && problem "zenthra does not depend on Qt: '$depends'"
[ "$(field "${main[0]}" Architecture)" = "$(dpkg --print-architecture)" ] || problem "Architecture is $(field "${main[0]}" Architecture)"
# The maintainer scripts that make the services' user and settings file go with the package.
dpkg-deb -e "${main[0]}" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || problem "zenthra has no executable $script"
done
# The shipped units name the programs where the package puts them.
dpkg-deb -x "${main[0]}" "$work/root"
grep -qxF 'ExecStart=/usr/bin/ztrqs --port ${ZENTHRA_QS_PORT} $ZENTHRA_QS_OPTIONS' "$work/root/usr/lib/systemd/system/ztrqs.service" ||
  problem "ztrqs.service: $(grep ExecStart "$work/root/usr/lib/systemd/system/ztrqs.service")"
grep -qxF 'ExecStart=/usr/bin/RUNHOSTSV' "$work/root/usr/lib/systemd/system/ZezadeRudadirOzorazu.service" ||
  problem "ZezadeRudadirOzorazu.service: $(grep ExecStart "$work/root/usr/lib/systemd/system/ZezadeRudadirOzorazu.service")"
grep -qF ':/usr/lib/zenthra/examples"' "$work/root/usr/lib/systemd/system/ZezadeRudadirOzorazu.service" ||
  problem "ZezadeRudadirOzorazu.service: $(grep PATH "$work/root/usr/lib/systemd/system/ZezadeRudadirOzorazu.service")"
grep -q 'passwd' <<<"$depends" || problem "zenthra does not depend on passwd (useradd): '$depends'"
exit $fail
