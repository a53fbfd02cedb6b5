#!/usr/bin/env bash
# release-safety-test.sh WORK EXE PKI
#
# What keeps a test-root executable from passing for a release:
# scripts/release.sh refuses to build without a release root, and
# scripts/check-exe.sh names the root an executable carries and its
# Authenticode signature. EXE is this build's 32-bit service executable,
# which carries the test root PKI/root.der.
set -euo pipefail
work=$1 exe=$2 pki=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
failures=0

# expect NAME STATUS PATTERN... -- COMMAND...: as in check-release-test.sh.
expect() {
  local name=$1 status=$2
  shift 2
  local patterns=()
  while [ "$1" != -- ]; do patterns+=("$1"); shift; done
  shift
  local output actual=0
  output=$("$@" 2>&1) || actual=$?
  local ok=yes
  [ "$actual" = "$status" ] || { ok=no; echo "$name: exit $actual, expected $status"; }
  for pattern in "${patterns[@]}"; do
    if [ "${pattern#!}" != "$pattern" ]; then
      if grep -qF -- "${pattern#!}" <<<"$output"; then ok=no; echo "$name: unexpected: ${pattern#!}"; fi
    elif ! grep -qF -- "$pattern" <<<"$output"; then
      ok=no; echo "$name: missing: $pattern"
    fi
  done
  if [ $ok = yes ]; then echo "PASS $name"; else
    failures=$((failures + 1)); echo "FAIL $name; it said:"; sed 's/^/    /' <<<"$output"
  fi
}

fingerprint=$(openssl x509 -inform DER -in "$pki/root.der" -noout -fingerprint -sha256 |
  sed 's/.*=//; s/://g' | tr A-F a-f)

# release.sh stops before building anything.
cp "$pki/root.der" "$work/copied-test-root.der"
expect release-no-root 2 "no --root" -- bash "$src/scripts/release.sh"
expect release-placeholder 2 "is the placeholder root" -- \
  bash "$src/scripts/release.sh" --root "$src/certs/package-root.der"
expect release-test-root 2 "copied-test-root.der is the test root of build/" -- \
  bash "$src/scripts/release.sh" --root "$work/copied-test-root.der"
expect release-sign-half 2 "--sign-key and --sign-cert go together" -- \
  bash "$src/scripts/release.sh" --root "$src/certs/package-root.der" --sign-key x.key

# check-exe.sh names the root.
expect check-exe-root 0 \
  "package root: CN=Velto Test Package Root,O=Velto Test, SHA-256 $fingerprint (the TEST root of build/" \
  "Authenticode: not signed" -- bash "$src/scripts/check-exe.sh" "$exe"
expect check-exe-root-wanted 0 "SHA-256 $fingerprint" -- \
  bash "$src/scripts/check-exe.sh" "$exe" --root "$pki/root.der"
expect check-exe-root-other 1 "the package root built in is not" -- \
  bash "$src/scripts/check-exe.sh" "$exe" --root "$src/certs/package-root.der"

# check-exe.sh wants the large-address-aware flag (0x20 in the file header's
# Characteristics): the same executable with that one bit cleared fails.
python3 - "$exe" "$work/not-large-address-aware.exe" <<'EOF'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
at = struct.unpack_from("<I", image, 0x3C)[0] + 4 + 18
assert image[at] & 0x20, "the built executable is not large-address-aware"
image[at] &= ~0x20 & 0xFF
open(sys.argv[2], "wb").write(image)
EOF
expect check-exe-not-large-address-aware 1 "not large-address-aware" -- \
  bash "$src/scripts/check-exe.sh" "$work/not-large-address-aware.exe"

# A code-signing certificate under a CA of its own, as the demo makes one.
cs=$work/codesign
mkdir -p "$cs"
sh "$src/tools/make-codesign-cert.sh" "$cs" "Velto Test"
sh "$src/tools/sign-exe.sh" --key "$cs/signer.key" --cert "$cs/signer.pem" --chain "$cs/ca.pem" \
  "$exe" "$work/signed.exe"
expect check-exe-signed 0 \
  "Authenticode: signed by /O=Velto Test/CN=Velto Test Code Signing; the signature verifies against $cs/ca.pem" \
  -- bash "$src/scripts/check-exe.sh" "$work/signed.exe" --ca "$cs/ca.pem"
expect check-exe-signed-unknown-ca 0 "the chain does not lead to a CA this system trusts" -- \
  bash "$src/scripts/check-exe.sh" "$work/signed.exe"
# One byte of the code changed after signing.
cp "$work/signed.exe" "$work/tampered.exe"
printf '\xcc' | dd of="$work/tampered.exe" bs=1 seek=1100 conv=notrunc status=none
expect check-exe-tampered 1 "does not match its signed digest" -- \
  bash "$src/scripts/check-exe.sh" "$work/tampered.exe" --ca "$cs/ca.pem"

echo "$failures case(s) failed"
[ "$failures" -eq 0 ]
