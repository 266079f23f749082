#!/usr/bin/env bash
# The package's maintainer scripts, run as dpkg runs them, on a copy of /etc and /usr/share that lives
# only in a mount namespace of this test (overlays), so the machine's users and files stay as they are:
# configure makes the user zenthra and /etc/default/zenthra, keeps an edited one on the next
# configure, remove keeps it, purge takes it.
set -uo pipefail
[ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null || { echo "SKIP: needs root and unshare"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{eu,ew,uu,uw}
scripts="$ZENTHRA_SOURCE_DIR/packaging/debian"
template="$ZENTHRA_SOURCE_DIR/packaging/default.zenthra"
unshare -m bash -s "$work" "$scripts" "$template" <<'INNER'
set -uo pipefail
work="$1" scripts="$2" template="$3"
mount --make-rprivate / 2>/dev/null
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/eu,workdir=$work/ew" /etc &&
  mount -t overlay overlay -o "lowerdir=/usr/share,upperdir=$work/uu,workdir=$work/uw" /usr/share ||
  { echo "SKIP: no overlay mounts here"; exit 77; }
fail=0
problem() { echo "FAIL: $*"; fail=1; }
userdel zenthra >/dev/null 2>&1  # a machine that has one already: the copy starts without it
mkdir -p /usr/share/zenthra && cp "$template" /usr/share/zenthra/default.zenthra

sh "$scripts/postinst" configure || problem "postinst configure failed"
entry="$(getent passwd zenthra)" || problem "no user zenthra"
case "$entry" in *:/nonexistent:/usr/sbin/nologin) ;; *) problem "user zenthra is '$entry'" ;; esac
uid="$(id -u zenthra 2>/dev/null || echo 0)"
[ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || problem "zenthra is no system user (uid $uid)"
cmp -s "$template" /etc/default/zenthra || problem "/etc/default/zenthra is not the template"

echo 'ZENTHRA_REXEC_ALLOW=10.0.0.0/8' >>/etc/default/zenthra
sh "$scripts/postinst" configure || problem "a second postinst configure failed"
[ "$(tail -1 /etc/default/zenthra)" = 'ZENTHRA_REXEC_ALLOW=10.0.0.0/8' ] || problem "configure replaced the edited settings"
[ "$(getent passwd zenthra)" = "$entry" ] || problem "configure changed the user"

sh "$scripts/prerm" remove || problem "prerm remove failed"
sh "$scripts/postrm" remove || problem "postrm remove failed"
[ -e /etc/default/zenthra ] || problem "remove took the settings"
sh "$scripts/postrm" purge || problem "postrm purge failed"
[ -e /etc/default/zenthra ] && problem "purge left /etc/default/zenthra"
exit $fail
INNER
