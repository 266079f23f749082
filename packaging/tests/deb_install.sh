#!/usr/bin/env bash
# The packages installed and purged with dpkg as on a user's machine, but on overlays of /usr, /etc
# and /var in a mount namespace of this test, so the machine itself is left as it was: the services'
# user and settings are made, the units name the installed programs, the installed programs answer
# --version, a reinstall keeps edited settings, and a purge leaves neither files nor settings.
set -uo pipefail
[ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v dpkg >/dev/null && command -v cpack >/dev/null ||
  { echo "SKIP: needs root, unshare, dpkg and cpack"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cpack --config "$ZENTHRA_BUILD_DIR/CPackConfig.cmake" -B "$work/pkgs" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
for d in usr etc var; do mkdir -p "$work/$d-up" "$work/$d-work"; done
unshare -m bash -s "$work" "$ZENTHRA_VERSION" <<'INNER'
set -uo pipefail
work="$1" version="$2"
mount --make-rprivate / 2>/dev/null
for d in usr etc var; do
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/$d-up,workdir=$work/$d-work" "/$d" ||
    { echo "SKIP: no overlay mounts here"; exit 77; }
done
fail=0
problem() { echo "FAIL: $*"; fail=1; }
userdel zenthra >/dev/null 2>&1  # the copy starts without the user, as a fresh machine does
debs=("$work"/pkgs/zenthra_*.deb "$work"/pkgs/libzenthra-dev_*.deb)
if ! dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1; then
  grep -q 'dependency problems' "$work/dpkg.log" && { echo "SKIP: the packages' dependencies are not installed"; exit 77; }
  cat "$work/dpkg.log"
  exit 1
fi
getent passwd zenthra >/dev/null || problem "no user zenthra after install"
[ -f /etc/default/zenthra ] || problem "no /etc/default/zenthra after install"
for unit in ztrqs ZezadeRudadirOzorazu; do
  program="$(sed -nE 's/^ExecStart=([^ ]+).*/\1/p' "/usr/lib/systemd/system/$unit.service")"
  [ -x "$program" ] && dpkg -S "$program" >/dev/null 2>&1 || problem "$unit.service runs '$program', not an installed program"
done
for program in ztrqs znrun zncon RUNHOSTSV runhost95; do
  [ -e "/usr/bin/$program" ] || continue
  [ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "/usr/bin/$program" --version)" = "$program $version" ] ||
    problem "installed $program --version"
done
echo 'ZENTHRA_REXEC_ALLOW=10.0.0.0/8' >>/etc/default/zenthra
dpkg -i "${work}"/pkgs/zenthra_*.deb >>"$work/dpkg.log" 2>&1 || problem "reinstall failed"
[ "$(tail -1 /etc/default/zenthra)" = 'ZENTHRA_REXEC_ALLOW=10.0.0.0/8' ] || problem "reinstall replaced the edited settings"
dpkg -L zenthra libzenthra-dev >"$work/files"
dpkg --purge zenthra libzenthra-dev >>"$work/dpkg.log" 2>&1 || problem "purge failed"
[ -e /etc/default/zenthra ] && problem "purge left /etc/default/zenthra"
while read -r path; do
  case "$path" in /usr/*) ;; *) continue ;; esac
  if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == *[Zz]enthra* ]]; }; then problem "left behind: $path"; fi
done <"$work/files"
exit $fail
INNER
