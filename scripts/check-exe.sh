#!/usr/bin/env bash
# check-exe.sh EXE [--root DER] [--ca PEM]
#
# The shipped executable must be a 32-bit console PE that needs no mingw
# run-time DLL, is large-address-aware (so that it gets 4 GiB of address
# space on 64-bit Windows, not 2) and asks for administrator rights. Also
# reports:
#
#   - the package-signing root it carries (subject and SHA-256 of the
#     certificate), named as the placeholder or as a build tree's test root
#     where it is one of those, so a test-root executable cannot pass for a
#     release; with --root DER it must be exactly that certificate;
#   - its Authenticode signature: not signed, or signed by whom and whether
#     the signature verifies (osslsigncode). A signature whose digest does
#     not match the file fails the check; so does one whose chain does not
#     verify against --ca PEM (without --ca the chain is checked against the
#     system's trusted CAs and only reported).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: check-exe.sh EXE [--root DER] [--ca PEM]" >&2; exit 2; }
exe=${1:-}
[ -n "$exe" ] || usage
shift
want_root= ca=
while [ $# -gt 0 ]; do
  case $1 in
    --root) [ $# -ge 2 ] || usage; want_root=$2; shift 2 ;;
    --ca) [ $# -ge 2 ] || usage; ca=$2; shift 2 ;;
    *) usage ;;
  esac
done
objdump=i686-w64-mingw32-objdump

fail() { echo "check-exe: $exe: $*" >&2; exit 1; }

headers=$($objdump -p "$exe")
grep -q '^Magic[[:space:]]*010b' <<<"$headers" || fail "not a PE32 (32-bit) image"
grep -q 'Subsystem[[:space:]]*00000003' <<<"$headers" || fail "not a console program"
# IMAGE_FILE_LARGE_ADDRESS_AWARE (0x20) in the file header's Characteristics.
characteristics=$(awk '/^Characteristics[[:space:]]+0x/ {print $2; exit}' <<<"$headers")
[ -n "$characteristics" ] || fail "no Characteristics in the file header"
(( characteristics & 0x20 )) || fail "not large-address-aware (Characteristics $characteristics)"

dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers")
for dll in $dlls; do
  case $dll in
    libstdc++*|libgcc*|libwinpthread*|libssp*|libgomp*) fail "imports the mingw run-time $dll" ;;
  esac
done

# The manifest is stored as plain text inside the resource section.
$objdump -h "$exe" | grep -q '\.rsrc' || fail "no resources"
grep -aq 'level="requireAdministrator" uiAccess="false"' "$exe" ||
  fail "no requireAdministrator manifest"

echo "check-exe: $exe: PE32 console, large-address-aware, imports: $(echo $dlls | tr '\n' ' '), requireAdministrator"

# The package-signing root.
fingerprint() { openssl x509 -inform DER -in "$1" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr A-F a-f; }
roots=$(python3 "$root/scripts/embedded-root.py" "$exe") || fail "carries no package-signing root certificate"
[ "$(wc -l <<<"$roots")" -eq 1 ] || fail "carries more than one certificate: $(cut -f2 <<<"$roots" | tr '\n' ';')"
carried=$(cut -f1 <<<"$roots")
what=
if [ "$carried" = "$(fingerprint "$root/certs/package-root.der")" ]; then
  what=" (the placeholder certs/package-root.der: this executable accepts no package)"
fi
for test_root in "$root"/build/*/package-pki/root.der; do
  [ -f "$test_root" ] || continue
  if [ "$carried" = "$(fingerprint "$test_root")" ]; then
    what=" (the TEST root of ${test_root#$root/}, whose private key lies in the build tree: not for release)"
  fi
done
echo "check-exe: $exe: package root: $(cut -f2 <<<"$roots"), SHA-256 $carried$what"
if [ -n "$want_root" ]; then
  [ "$carried" = "$(fingerprint "$want_root")" ] ||
    fail "the package root built in is not $want_root"
fi

# The Authenticode signature.
set +e
verify=$(osslsigncode verify ${ca:+-CAfile "$ca"} -in "$exe" 2>&1)
verified=$?
set -e
if grep -q 'No signature found' <<<"$verify"; then
  echo "check-exe: $exe: Authenticode: not signed"
else
  signer=$(awk '/^Signer.s certificate:/ {s = 1} s && /Subject:/ {sub(/^[[:space:]]*Subject: /, ""); print; exit}' <<<"$verify")
  current=$(awk -F': ' '/^Current message digest/ {gsub(/ /, "", $2); print $2}' <<<"$verify")
  calculated=$(awk -F': ' '/^Calculated message digest/ {gsub(/ /, "", $2); print $2}' <<<"$verify")
  [ -n "$current" ] && [ "$current" = "$calculated" ] ||
    fail "Authenticode: signed by $signer, but the file does not match its signed digest"
  if [ $verified -eq 0 ]; then
    echo "check-exe: $exe: Authenticode: signed by $signer; the signature verifies against ${ca:-the CAs this system trusts}"
  elif [ -n "$ca" ]; then
    fail "Authenticode: signed by $signer; the signing chain does not verify against $ca"
  else
    echo "check-exe: $exe: Authenticode: signed by $signer; the digest matches, the chain does not lead to a CA this system trusts (name one with --ca)"
  fi
fi
