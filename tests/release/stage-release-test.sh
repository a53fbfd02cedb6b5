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
