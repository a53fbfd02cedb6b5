#!/usr/bin/env bash
# stage-release-test.sh WORK PKI AX_INSTALLER PL_INSTALLER
#
# tools/stage-release.sh leaves a site only when the preflight accepts it.
# The installers carry the file versions 11.2.202.235 and 11.3.300.1; PKI is
# the test PKI, whose root is named to the preflight as a TEST root.
# Environment as for check-release-test.sh.
set -euo pipefail
work=$1 pki=$2 ax=$3 pl=$4
src=$(cd "$(dirname "$0")/../.." && pwd)
stage=$src/tools/stage-release.sh
source "$src/scripts/lib/site.sh"
pub=$VELTO_SITE_DIR
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
signing=(--key "$pki/signer.key" --cert "$pki/signer.pem" --chain "$pki/intermediate.pem"
         --root "$pki/root.der")

# A good release: the site is in place, its document announces what was asked.
out=$work/site
if output=$(bash "$stage" "$out" --activex "$ax" 11.2.202.235 --plugin "$pl" 11.3.300.1 \
              "${signing[@]}" --frequency 2 2>&1); then
  grep -qF "verdict: ACCEPTED" <<<"$output" || fail "good: no verdict shown"
  grep -qF '<ActiveX major="11" minor="2" buildMajor="202" buildMinor="235"/>' \
    "$out/$pub/xml/version.xml" || fail "good: ActiveX not announced"
  grep -qF '<SAUConfig checkFrequency="2"/>' "$out/$pub/xml/version.xml" || fail "good: frequency"
  openssl cms -verify -inform DER -binary -purpose any -CAfile "$pki/root.pem" \
    -in "$out/$pub/install/install_all_win_pl_sgn.z" -out "$work/pl.exe" 2>/dev/null &&
    cmp -s "$work/pl.exe" "$pl" || fail "good: the Plugin package does not carry the installer"
  [ -z "$(ls -d "$work"/site.staging.* 2>/dev/null)" ] || fail "good: staging folder left behind"
  echo "PASS good"
else
  fail "good: exit $?"; echo "$output"
fi

# A release the preflight refuses (the ActiveX installer is not the
# announced version): the earlier site stays, nothing is left behind.
before=$(find "$out" -type f -exec sha256sum {} + | sort)
status=0
output=$(bash "$stage" "$out" --activex "$ax" 11.2.202.240 --plugin "$pl" 11.3.300.1 \
           "${signing[@]}" 2>&1) || status=$?
if [ $status -eq 1 ] && grep -qF "but version.xml announces 11.2.202.240" <<<"$output" &&
   grep -qF "left as it was" <<<"$output" &&
   [ "$(find "$out" -type f -exec sha256sum {} + | sort)" = "$before" ] &&
   [ -z "$(ls -d "$work"/site.staging.* 2>/dev/null)" ]; then
  echo "PASS refused"
else
  fail "refused (exit $status)"; echo "$output"
fi

# A signer under another root: refused as well, and a new OUT is not made.
status=0
output=$(bash "$stage" "$work/other" --activex "$ax" 11.2.202.235 --plugin "$pl" 11.3.300.1 \
           --key "$pki/wrong-signer.key" --cert "$pki/wrong-signer.pem" \
           --chain "$pki/wrong-root.pem" --root "$pki/root.der" 2>&1) || status=$?
if [ $status -eq 1 ] && grep -qF "they log 1217" <<<"$output" && [ ! -e "$work/other" ]; then
  echo "PASS other-root"
else
  fail "other-root (exit $status)"; echo "$output"
fi

# OUT is replaced only when it is absent, empty or a site staged here before:
# a folder of other files, a file or a link is refused before anything is
# signed, and left as it was.
mkdir -p "$work/notes" "$work/empty"
echo "release notes" >"$work/notes/notes.txt"
echo "a file" >"$work/a-file"
ln -s "$out" "$work/link-to-site"
snapshot() {  # what is at PATH: names, modes, times and contents
  { find "$1" -exec ls -ld --time-style=full-iso {} +; find "$1" -type f -exec sha256sum {} +; } 2>/dev/null |
    sort || true
}
for target in notes a-file link-to-site; do
  before=$(snapshot "$work/$target")
  status=0
  output=$(bash "$stage" "$work/$target" --activex "$ax" 11.2.202.235 --plugin "$pl" 11.3.300.1 \
             "${signing[@]}" 2>&1) || status=$?
  after=$(snapshot "$work/$target")
  if [ $status -eq 2 ] && grep -qE "not a site staged by stage-release.sh|is not a folder|is a symbolic link" <<<"$output" &&
     [ "$before" = "$after" ] && [ -z "$(ls -d "$work/$target".staging.* 2>/dev/null)" ]; then
    echo "PASS out-refused: $target"
  else
    fail "out-refused: $target (exit $status)"; echo "$output"
  fi
done

# An empty folder takes a site; a site staged before is replaced whole: the
# old site is renamed aside and deleted only once the new one is in place.
restage() {  # restage OUT: a release OUT accepts; sets status and output
  status=0
  output=$(bash "$stage" "$1" --activex "$ax" 11.2.202.235 --plugin "$pl" 11.3.300.1 \
             "${signing[@]}" --frequency 3 2>&1) || status=$?
}
restage "$work/empty"
if [ $status -eq 0 ] && [ -f "$work/empty/$pub/xml/version.xml" ]; then echo "PASS out-empty-folder"; else
  fail "out-empty-folder (exit $status)"; echo "$output"; fi
echo "left over from an earlier release" >"$out/$pub/install/old-notes.txt"
restage "$out"
if [ $status -eq 0 ] && grep -qF 'checkFrequency="3"' "$out/$pub/xml/version.xml" &&
   [ ! -e "$out/$pub/install/old-notes.txt" ] && [ -z "$(ls -d "$work"/site.old.* "$work"/site.staging.* 2>/dev/null)" ]; then
  echo "PASS out-replaced"
else
  fail "out-replaced (exit $status)"; echo "$output"; ls -la "$work"
fi

# The old site cannot be deleted completely (a file in it may not be
# removed): the new site is in place all the same, and the script says
# where what is left of the old one lies.
if echo x >"$out/$pub/install/stuck" && chattr +i "$out/$pub/install/stuck" 2>/dev/null; then
  restage "$out"
  stuck=$(ls -d "$work"/site.old.*/$pub/install/stuck 2>/dev/null || true)
  if [ $status -eq 0 ] && [ -f "$out/$pub/xml/version.xml" ] && [ ! -e "$out/$pub/install/stuck" ] &&
     [ -n "$stuck" ] && grep -qF "what is left of it is in $work/site.old." <<<"$output"; then
    echo "PASS old-site-not-deletable"
  else
    fail "old-site-not-deletable (exit $status)"; echo "$output"
  fi
  for f in "$out/$pub/install/stuck" $stuck; do chattr -i "$f" 2>/dev/null || true; done
  rm -rf "$work"/site.old.*
else
  rm -f "$out/$pub/install/stuck"
  echo "SKIP old-site-not-deletable: no immutable files here (needs root on ext4 or the like)"
fi

# OUT is a mount point, which cannot be renamed: OUT is left as it was, the
# new site discarded, and the script says so. In a mount namespace of the
# test's own.
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  mkdir -p "$work/mounted"
  status=0
  output=$(unshare -m bash -c '
    mount -t tmpfs tmpfs "$2" && cp -a "$3"/. "$2"/ && before=$(find "$2" -type f -exec sha256sum {} + | sort) &&
    { bash "$1" "${@:4}"; echo "exit=$?"; } 2>&1 &&
    [ "$(find "$2" -type f -exec sha256sum {} + | sort)" = "$before" ] && echo "unchanged"' mounted \
    "$stage" "$work/mounted" "$out" "$work/mounted" --activex "$ax" 11.2.202.235 --plugin "$pl" 11.3.300.1 \
    "${signing[@]}") || status=$?
  if grep -qx "exit=1" <<<"$output" && grep -qx unchanged <<<"$output" &&
     grep -qF "cannot be renamed aside" <<<"$output" && [ -z "$(ls -d "$work"/mounted.* 2>/dev/null)" ]; then
    echo "PASS out-mount-point"
  else
    fail "out-mount-point"; echo "$output"
  fi
else
  echo "SKIP out-mount-point: needs root and mount namespaces"
fi

# Wrong usage.
for args in "" "$work/x --activex $ax 11.2 --plugin $pl 11.3.300.1" \
            "$work/x --activex $ax 11.2.202.235 --plugin $pl 11.3.300.1 --frequency 7"; do
  status=0
  # shellcheck disable=SC2086
  bash "$stage" $args "${signing[@]}" >/dev/null 2>&1 || status=$?
  if [ $status -eq 2 ]; then echo "PASS usage: ${args:-(none)}"; else fail "usage '$args': exit $status"; fi
done

echo "$failures case(s) failed"
[ "$failures" -eq 0 ]
