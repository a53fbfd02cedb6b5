#!/usr/bin/env bash
# check-release-url-test.sh WORK PKI AX_INSTALLER PL_INSTALLER TRUST_ROOT_EXE
#
# tools/check-release.sh --url over a served release: the update server
# stand-in (tests/harness/update-server.sh), then nginx (scripts/
# demo-nginx.sh), each on 127.0.0.1:443/80 in turn, serving a copy of a
# site staged here. The same faults on both: a good copy, a package that
# is not there (404), a truncated package, a stale package (another signing
# of the same installer), and a redirect. Every case compares with the
# staged site (--site) and names the test root. Environment as for
# check-release-test.sh; the prefix must be able to trust a CA
# (TRUST_ROOT_EXE).
set -euo pipefail
work=$1 pki=$2 ax_installer=$3 pl_installer=$4 trust_root=$5
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/scripts/lib/site.sh"
check=$src/tools/check-release.sh
source "$src/tests/release/expect.sh"
rm -rf "$work"
mkdir -p "$work"

signing=(--key "$pki/signer.key" --cert "$pki/signer.pem" --chain "$pki/intermediate.pem")
staged=$work/staged
bash "$src/tools/stage-release.sh" "$staged" --activex "$ax_installer" 11.2.202.235 \
  --plugin "$pl_installer" 11.3.300.1 "${signing[@]}" --root "$pki/root.der" >/dev/null
# A stale package: another build of the installer (one byte more at its end,
# which the loader ignores), validly signed. Signing the same installer again
# is not enough: within the same second the signature comes out byte for
# byte the same.
cp "$ax_installer" "$work/stale-ax.exe"
printf '\0' >>"$work/stale-ax.exe"
sh "$src/tools/sign-package.sh" "${signing[@]}" "$work/stale-ax.exe" "$work/stale-ax.z"

# check_served NAME STATUS -- PATTERN...: check-release.sh --url https://localhost,
# compared with the staged site, judged by expect (expect.sh).
check_served() {
  local name=$1 status=$2
  shift 3
  expect "$name" "$status" "$@" -- \
    bash "$check" --url https://localhost --site "$staged" --root "$pki/root.der"
}

ax_url=http://localhost/$VELTO_SITE_PACKAGE_AX
pl_url=http://localhost/$VELTO_SITE_PACKAGE_PL

# publish SERVED: a fresh copy of the staged site in SERVED.
publish() {
  rm -rf "${1:?}/pub"
  cp -a "$staged/pub" "$1/pub"
}

cases() {  # cases SERVER SERVED: every case against what SERVED holds
  local server=$1 served=$2
  publish "$served"
  check_served "$server-good" 0 -- "verdict: ACCEPTED" \
    "NOTE    version.xml: https://localhost/$VELTO_SITE_DOCUMENT answered 200" \
    "NOTE    install_all_win_ax_sgn.z: $ax_url answered 200" \
    "OK      version.xml: the server's copy is the staged file" \
    "OK      install_all_win_ax_sgn.z: the server's copy is the staged file" \
    "OK      install_all_win_pl_sgn.z: the server's copy is the staged file" \
    "installer file version 11.3.300.1 is the version announced for Plugin" "!WARNING" "!ERROR" \
    "once:NOTE    installers: every installer must write the announced version"

  rm "$served/$VELTO_SITE_PACKAGE_PL"
  check_served "$server-404" 1 -- "verdict: REFUSED" \
    "WARNING install_all_win_pl_sgn.z: $pl_url answered 404" \
    "ERROR   install_all_win_pl_sgn.z: " "rejected by clients: they log 1217" \
    "the server's copy is not the staged file"

  publish "$served"
  truncate_served "$served/$VELTO_SITE_PACKAGE_AX" 100000
  check_served "$server-truncated" 1 -- "verdict: REFUSED" \
    "ERROR   install_all_win_ax_sgn.z: the server's copy is truncated: 100000 bytes served" \
    "rejected by clients: they log 1217"

  publish "$served"
  cp "$work/stale-ax.z" "$served/$VELTO_SITE_PACKAGE_AX"
  check_served "$server-stale" 1 -- "verdict: REFUSED" \
    "ERROR   install_all_win_ax_sgn.z: the server's copy is not the staged file" \
    "OK      install_all_win_ax_sgn.z: installer file version 11.2.202.235"

  publish "$served"
  redirect_served "$served" "$VELTO_SITE_PACKAGE_AX"
}

# The stand-in: faults by its switches (tests/server/README.md).
standin=$work/standin
stop_standin() { bash "$src/tests/harness/update-server.sh" stop "$standin" >/dev/null 2>&1 || true; }
trap stop_standin EXIT
bash "$src/tests/harness/update-server.sh" start "$standin" "$trust_root" >/dev/null
truncate_served() {  # the server drops the connection after that many bytes
  printf '{"close_after": %s}\n' "$2" >"$1.fault.json"
}
redirect_served() {  # a 302 to a copy elsewhere: clients follow it
  local moved=/moved/${2##*/}
  mkdir -p "$1/moved"
  cp "$1/$2" "$1$moved"
  printf '{"redirect": "%s"}\n' "$moved" >"$1/$2.fault.json"
  check_served stand-in-redirect 0 -- "verdict: ACCEPTED" \
    "WARNING install_all_win_ax_sgn.z: redirected to http://localhost$moved" \
    "OK      install_all_win_ax_sgn.z: the server's copy is the staged file" "!ERROR"
}
cases stand-in "$standin/root"
stop_standin
trap - EXIT

# nginx: faults are what the served folder holds.
nginx_state=$work/nginx
# nginx's workers run as nobody, who must pass every folder on the way to
# the site; the build tree may lie below one that others cannot enter.
served_root=$(mktemp -d)
chmod 755 "$served_root"
served=$served_root/served
mkdir -p "$served"
publish "$served"
stop_nginx() {
  bash "$src/scripts/demo-nginx.sh" stop "$nginx_state" >/dev/null 2>&1 || true
  rm -rf "$served_root"
}
trap stop_nginx EXIT
bash "$src/scripts/demo-nginx.sh" start "$nginx_state" "$served" "$trust_root" >/dev/null
truncate_served() { truncate -s "$2" "$1"; }
redirect_served() {  # a folder where the file should be: nginx answers 301 to FOLDER/, then 403
  rm "$1/$2"
  mkdir "$1/$2"
  check_served nginx-redirect 1 -- "verdict: REFUSED" \
    "WARNING install_all_win_ax_sgn.z: redirected to http://localhost/$2/" \
    "answered 403" "rejected by clients: they log 1217"
}
cases nginx "$served"
stop_nginx
trap - EXIT

echo "$failures case(s) failed"
[ "$failures" -eq 0 ]
