#!/usr/bin/env bash
# The units the package ships: the system user, never root; the sandbox; the installed program (never
# one in the build tree); a PATH with the installed examples; settings from /etc/default/zenthra.
# And the template of that file names every setting the units and programs read.
set -uo pipefail
units="$ZENTHRA_BUILD_DIR/packaging/systemd"
fail=0
problem() { echo "FAIL: $*"; fail=1; }

has() {  # has UNIT LINE...
  local unit="$1"
  shift
  for line in "$@"; do grep -qxF -- "$line" "$units/$unit" || problem "$unit lacks '$line'"; done
}
for unit in ztrqs.service ZezadeRudadirOzorazu.service; do
  [ -f "$units/$unit" ] || { problem "$unit not made"; continue; }
  has "$unit" User=zenthra NoNewPrivileges=yes ProtectSystem=strict ProtectHome=read-only PrivateTmp=yes \
    EnvironmentFile=-/etc/default/zenthra WantedBy=multi-user.target
  grep -qE '^(User|Group)=root$' "$units/$unit" && problem "$unit runs as root"
  grep -q '@' "$units/$unit" && problem "$unit has a placeholder left: $(grep '@' "$units/$unit")"
  exec_line="$(grep '^ExecStart=' "$units/$unit")"
  program="${exec_line#ExecStart=}"
  program="${program%% *}"
  case "$program" in
    /*) ;;
    *) problem "$unit: ExecStart is not an absolute path: $exec_line" ;;
  esac
  case "$program" in
    "$ZENTHRA_BUILD_DIR"/* | "$ZENTHRA_SOURCE_DIR"/*) problem "$unit: ExecStart names the build tree: $exec_line" ;;
  esac
  if command -v systemd-analyze >/dev/null; then
    # The program need not be installed here; everything else must be well formed.
    out="$(systemd-analyze verify --man=no "$units/$unit" 2>&1 | grep -v "is not executable\|No such file\|Command .* is not\|Failed to prepare filename")"
    [ -z "$out" ] || problem "$unit: systemd-analyze: $out"
  fi
done
has ztrqs.service "ExecStart=${program%/*}/ztrqs --port \${ZENTHRA_QS_PORT} \$ZENTHRA_QS_OPTIONS" \
  Environment=ZENTHRA_QS_PORT=2001 StandardInput=null
has ZezadeRudadirOzorazu.service Type=notify KillMode=process StateDirectory=zenthra
grep -qE '^Environment="PATH=([^"]*:)?/[^"]*/lib/zenthra/examples(:[^"]*)?"$' "$units/ZezadeRudadirOzorazu.service" ||
  problem "ZezadeRudadirOzorazu.service: PATH does not hold the examples: $(grep PATH "$units/ZezadeRudadirOzorazu.service")"

defaults="$ZENTHRA_SOURCE_DIR/packaging/default.zenthra"
for setting in ZENTHRA_QS_PORT ZENTHRA_QS_ALLOW ZENTHRA_QS_ALLOW_USERS ZENTHRA_QS_OPTIONS ZENTHRA_REXEC_PORT \
  ZENTHRA_REXEC_ALLOW ZENTHRA_REXEC_ALLOW_USERS; do
  grep -q "^#$setting=" "$defaults" || problem "default.zenthra does not name $setting"
done
# The maintainer scripts are valid shell and make the user the units name.
for script in postinst prerm postrm; do
  sh -n "$ZENTHRA_SOURCE_DIR/packaging/debian/$script" || problem "$script is not valid shell"
done
grep -q 'useradd --system .* zenthra$' "$ZENTHRA_SOURCE_DIR/packaging/debian/postinst" || problem "postinst makes no user zenthra"
exit $fail
