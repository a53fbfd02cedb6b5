#!/usr/bin/env bash
# check-exe.sh EXE [--arch i686|x86_64] [--tool] [--root DER] [--ca PEM]
#
# The shipped executable must be a console PE of its architecture (--arch,
# default i686: 32-bit) that needs no mingw run-time DLL, is
# large-address-aware (so that a 32-bit one gets 4 GiB of address space on
# 64-bit Windows, not 2) and asks for administrator rights. --tool: a tool
# shipped beside it (velto-doctor.exe, velto-log.exe), which runs as whoever
# starts it and need not carry a package-signing root. Also reports:
#
#   - the package-signing root it carries (subject and SHA-256 of the
#     certificate), and whether it is the release root recorded in
#     certs/release-root.sha256; anything else is named as not for release
#     (as the placeholder or a build tree's test root where it is one of
#     those), so a test-root executable cannot pass for a release. With
#     --root DER it must be exactly that certificate, and DER must be the
#     recorded release root: one in a build tree or with a private key
#     beside it is refused;
#   - its Authenticode signature: not signed, or signed by whom and whether
#     the signature verifies (osslsigncode). A signature whose digest does
#     not match the file fails the check; so does one whose chain does not
#     verify against --ca PEM (without --ca the chain is checked against the
#     system's trusted CAs and only reported).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/certificates.sh"
usage() { echo "usage: check-exe.sh EXE [--arch i686|x86_64] [--tool] [--root DER] [--ca PEM]" >&2; exit 2; }
exe=${1:-}
[ -n "$exe" ] || usage
shift
want_root= ca= arch=i686 tool=0
while [ $# -gt 0 ]; do
  case $1 in
    --arch) [ $# -ge 2 ] || usage; arch=$2; shift 2 ;;
    --tool) tool=1; shift ;;
    --root) [ $# -ge 2 ] || usage; want_root=$2; shift 2 ;;
    --ca) [ $# -ge 2 ] || usage; ca=$2; shift 2 ;;
    *) usage ;;
  esac
done
case $arch in
  i686) magic=010b kind="PE32 (32-bit)" ;;
  x86_64) magic=020b kind="PE32+ (64-bit)" ;;
  *) usage ;;
esac
objdump=$arch-w64-mingw32-objdump

fail() { echo "check-exe: $exe: $*" >&2; exit 1; }

headers=$($objdump -p "$exe")
grep -q "^Magic[[:space:]]*$magic" <<<"$headers" || fail "not a $kind image"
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

if [ $tool = 1 ]; then
  echo "check-exe: $exe: ${kind%% *} console, large-address-aware, imports: $(echo $dlls | tr '\n' ' ')"
else
  # The manifest is stored as plain text inside the resource section.
  $objdump -h "$exe" | grep -q '\.rsrc' || fail "no resources"
  grep -aq 'level="requireAdministrator" uiAccess="false"' "$exe" ||
    fail "no requireAdministrator manifest"
  echo "check-exe: $exe: ${kind%% *} console, large-address-aware, imports: $(echo $dlls | tr '\n' ' '), requireAdministrator"
fi

# The package-signing root. A tool need not carry one; if it does, it is
# reported and checked as the service's is.
if ! roots=$(python3 "$root/scripts/embedded-root.py" "$exe"); then
  [ $tool = 1 ] || fail "carries no package-signing root certificate"
  roots=
  echo "check-exe: $exe: package root: none (a tool that verifies no package)"
fi
if [ -n "$roots" ]; then
  [ "$(wc -l <<<"$roots")" -eq 1 ] || fail "carries more than one certificate: $(cut -f2 <<<"$roots" | tr '\n' ';')"
  carried=$(cut -f1 <<<"$roots")
  release_root=$(recorded_sha256 release-root)
  if [ -n "$release_root" ] && [ "$carried" = "$release_root" ]; then
    what=" (the release root recorded in certs/release-root.sha256)"
  elif [ "$carried" = "$(cert_sha256 "$VELTO_PLACEHOLDER_ROOT")" ]; then
    what=" (the placeholder certs/package-root.der: this executable accepts no package; not for release)"
  else
    what=" (NOT the release root recorded in certs/release-root.sha256: not for release)"
    for test_root in "$root"/build/*/package-pki/root.der; do
      [ -f "$test_root" ] || continue
      if [ "$carried" = "$(cert_sha256 "$test_root")" ]; then
        what=" (the TEST root of ${test_root#$root/}, whose private key lies in the build tree: not for release)"
      fi
    done
  fi
  echo "check-exe: $exe: package root: $(cut -f2 <<<"$roots"), SHA-256 $carried$what"
  if [ -n "$want_root" ]; then
    why=$(check_recorded release-root "$want_root" "package-signing root") || fail "--root: $why"
    [ "$carried" = "$(cert_sha256 "$want_root")" ] ||
      fail "the package root built in is not $want_root"
  fi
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
