#!/usr/bin/env bash
# release-safety-test.sh WORK EXE PKI
#
# What keeps a release from trusting a test key, and the signing tools from
# writing where they should not: scripts/release.sh builds only with the
# recorded release root and signs only against the recorded code-signing
# CA, scripts/check-exe.sh names the root an executable carries and its
# Authenticode signature, the signers' temporary files. EXE is this
# build's 32-bit service executable, which carries the test root
# PKI/root.der. Linux-side only; no Wine.
set -euo pipefail
work=$1 exe=$2 pki=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/tests/release/expect.sh"
rm -rf "$work"
mkdir -p "$work"
# Certificates that a release may trust never lie in a build tree, so the
# ones made here live outside it, in a scratch folder of this test's own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$src/scripts/lib/certificates.sh"
fingerprint=$(cert_sha256 "$pki/root.der")

# Certificates made here: a release root and a code-signing CA with their
# keys kept apart (as the maker keeps them), the TLS test CA as the update
# server's tests make it, the demo's code-signing certificate and CA.
mkdir -p "$scratch/keys" "$scratch/secure" "$scratch/elsewhere" "$scratch/keyed"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/keys/root.key" -days 30 \
  -subj "/O=Velto Test/CN=Velto Test Release Root" -outform DER -out "$scratch/secure/root.der" 2>/dev/null
cs=$scratch/codesign
sh "$src/tools/make-codesign-cert.sh" "$cs" "Velto Test"
cp "$cs/ca.pem" "$scratch/secure/codesign-ca.pem"
sh "$src/tests/server/make-test-pki.sh" "$scratch/tls" >/dev/null
cp "$pki/root.der" "$scratch/elsewhere/copied-test-root.der"
cp "$pki/wrong-root.der" "$scratch/elsewhere/wrong-root.der"
cp "$scratch/tls/ca.der" "$scratch/elsewhere/tls-ca.der"
cp "$scratch/secure/root.der" "$scratch/keyed/root.der"
cp "$scratch/keys/root.key" "$scratch/keyed/root.key"

# A copy of the release scripts in a checkout of its own: no build tree, the
# release root and code-signing CA recorded (or not), and an install step
# that stops release.sh once its checks have passed, before any build.
checkout() {  # checkout DIR [root|both]: which certificates are recorded
  mkdir -p "$1"
  cp -r "$src/scripts" "$src/certs" "$src/tools" "$1/"
  printf 'echo "release: the checks passed"\nexit 3\n' >"$1/scripts/install-deps.sh"
  if [ -n "${2:-}" ]; then
    cp "$scratch/secure/root.der" "$1/certs/release-root.der"
    (cd "$1/certs" && sha256sum release-root.der >release-root.sha256)
  fi
  if [ "${2:-}" = both ]; then
    openssl x509 -in "$scratch/secure/codesign-ca.pem" -outform DER -out "$1/certs/codesign-ca.der"
    (cd "$1/certs" && sha256sum codesign-ca.der >codesign-ca.sha256)
  fi
}
checkout "$scratch/checkout" both
checkout "$scratch/unrecorded"
checkout "$scratch/root-only" root
release=$scratch/checkout/scripts/release.sh
signing=(--sign-key "$cs/signer.key" --sign-cert "$cs/signer.pem")

# release.sh builds only with the recorded root, and signs only against the
# recorded code-signing CA; it stops before building anything otherwise.
expect release-no-root 2 "no --root" -- bash "$release"
expect release-recorded-root 3 "the checks passed" -- bash "$release" --root "$scratch/secure/root.der"
expect release-placeholder 2 "is the placeholder root" -- \
  bash "$release" --root "$src/certs/package-root.der"
expect release-wrong-root 2 "is not the package-signing root recorded in certs/release-root.sha256" -- \
  bash "$release" --root "$scratch/elsewhere/wrong-root.der"
expect release-tls-test-ca 2 "is not the package-signing root recorded" -- \
  bash "$release" --root "$scratch/elsewhere/tls-ca.der"
expect release-test-root-copied 2 "is not the package-signing root recorded" -- \
  bash "$release" --root "$scratch/elsewhere/copied-test-root.der"
expect release-test-root-in-build 2 "lies in a build tree" -- bash "$release" --root "$pki/root.der"
expect release-tls-ca-key-beside 2 "a private key lies beside it" -- \
  bash "$release" --root "$scratch/tls/ca.der"
expect release-root-key-beside 2 "a private key lies beside it ($scratch/keyed/root.key)" -- \
  bash "$release" --root "$scratch/keyed/root.der"
expect release-nothing-recorded 2 "no package-signing root is recorded in certs/release-root.sha256" -- \
  bash "$scratch/unrecorded/scripts/release.sh" --root "$scratch/secure/root.der"
expect release-sign-half 2 "--sign-key, --sign-cert and --sign-ca go together" -- \
  bash "$release" --root "$scratch/secure/root.der" --sign-key x.key
# The chain the signature carries is no anchor: the demo's own CA, passed
# last in the chain, used to make any signature "verify".
expect release-sign-chain-no-ca 2 "go together" -- \
  bash "$release" --root "$scratch/secure/root.der" "${signing[@]}" --sign-chain "$cs/ca.pem"
expect release-sign-demo-ca 2 "a private key lies beside it" -- \
  bash "$release" --root "$scratch/secure/root.der" "${signing[@]}" --sign-ca "$cs/ca.pem"
expect release-sign-other-ca 2 "is not the code-signing CA recorded in certs/codesign-ca.sha256" -- \
  bash "$release" --root "$scratch/secure/root.der" "${signing[@]}" --sign-ca "$scratch/elsewhere/tls-ca.der"
expect release-sign-recorded-ca 3 "the checks passed" -- \
  bash "$release" --root "$scratch/secure/root.der" "${signing[@]}" --sign-ca "$scratch/secure/codesign-ca.pem" \
  --timestamp http://127.0.0.1:1/
expect release-sign-nothing-recorded 2 "no code-signing CA is recorded in certs/codesign-ca.sha256" -- \
  bash "$scratch/root-only/scripts/release.sh" --root "$scratch/secure/root.der" "${signing[@]}" \
  --sign-ca "$scratch/secure/codesign-ca.pem"

# The signature release.sh makes is verified against the recorded
# code-signing CA alone: a signer under another CA that carries its own
# self-signed CA in the chain does not verify.
sh "$src/tools/make-codesign-cert.sh" "$scratch/other-codesign" "Velto Other"
sign_verified_in() {  # sign_verified_in CHECKOUT EXE SIGN-EXE-ARGS...
  bash -c 'root=$1; shift; . "$root/scripts/lib/certificates.sh"; sign_verified "$@"' sign "$@"
}
cp "$exe" "$work/verified.exe"
cp "$exe" "$work/other-ca.exe"
expect sign-verified-recorded-ca 0 "signed (Authenticode, SHA-256) by /O=Velto Test/CN=Velto Test Code Signing; verifies against certs/codesign-ca.der; not time-stamped" -- \
  sign_verified_in "$scratch/checkout" "$work/verified.exe" --key "$cs/signer.key" --cert "$cs/signer.pem" --chain "$cs/ca.pem"
expect sign-verified-other-ca 1 "signed by /O=Velto Other/CN=Velto Other Code Signing, but the signature does not verify against the code-signing CA recorded" -- \
  sign_verified_in "$scratch/checkout" "$work/other-ca.exe" --key "$scratch/other-codesign/signer.key" \
  --cert "$scratch/other-codesign/signer.pem" --chain "$scratch/other-codesign/ca.pem"

# check-exe.sh names the root, and names anything but the recorded release
# root as not for release, with or without the build tree it came from.
expect check-exe-root 0 \
  "package root: CN=Velto Test Package Root,O=Velto Test, SHA-256 $fingerprint (the TEST root of build/" \
  "Authenticode: not signed" -- bash "$src/scripts/check-exe.sh" "$exe"
expect check-exe-arch 1 "not a PE32+ (64-bit) image" -- \
  bash "$src/scripts/check-exe.sh" "$exe" --arch x86_64
expect check-exe-root-no-build-tree 0 \
  "SHA-256 $fingerprint (NOT the release root recorded in certs/release-root.sha256: not for release)" -- \
  bash "$scratch/checkout/scripts/check-exe.sh" "$exe"
expect check-exe-root-in-build 1 "--root: $pki/root.der is refused: it lies in a build tree" -- \
  bash "$src/scripts/check-exe.sh" "$exe" --root "$pki/root.der"
expect check-exe-root-copied 1 "is not the package-signing root recorded" -- \
  bash "$scratch/checkout/scripts/check-exe.sh" "$exe" --root "$scratch/elsewhere/copied-test-root.der"
expect check-exe-root-other 1 "the package root built in is not" -- \
  bash "$scratch/checkout/scripts/check-exe.sh" "$exe" --root "$scratch/secure/root.der"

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

# The demo's code-signing certificate (made above).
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

# The signers write beside OUT only under names that no one can plant: a
# link planted at the name the signers once used (OUT.new.PID) is left
# alone, and so is what it points to.
mkdir -p "$work/planted"
echo precious >"$work/planted/target"
plant() {  # plant OUT COMMAND...: links OUT.new.PID to the target, then runs COMMAND as PID
  bash -c 'ln -s "$1" "$2.new.$$"; shift 2; exec "$@"' plant "$work/planted/target" "$@"
}
expect sign-package-planted 0 -- plant "$work/planted/package.z" \
  sh "$src/tools/sign-package.sh" --key "$pki/signer.key" --cert "$pki/signer.pem" \
  "$exe" "$work/planted/package.z"
expect sign-exe-planted 0 -- plant "$work/planted/signed.exe" \
  sh "$src/tools/sign-exe.sh" --key "$cs/signer.key" --cert "$cs/signer.pem" \
  "$exe" "$work/planted/signed.exe"
for out in package.z signed.exe; do
  if [ "$(cat "$work/planted/target")" = precious ] && [ -s "$work/planted/$out" ] &&
     [ ! -L "$work/planted/$out" ]; then
    echo "PASS planted-link-untouched: $out"
  else
    failures=$((failures + 1)); echo "FAIL planted-link-untouched: $out: the link's target was written"
  fi
  echo precious >"$work/planted/target"
done
[ -z "$(find "$work/planted" -name '.*.??????')" ] || {
  failures=$((failures + 1)); echo "FAIL signers left temporary files: $(ls -A "$work/planted")"; }

# Interrupted (TERM to the process group, as a terminal's Ctrl-C reaches
# it), the POSIX-shell tools leave no temporary folder behind: those hold
# keys and half-made files. The tool they wait on is made to hang until
# the signal comes.
mkdir -p "$work/hang"
for tool in openssl osslsigncode; do
  printf '#!/bin/sh\ncase "$1" in cms|sign|req|genpkey) touch "%s/started"; sleep 60 ;; esac\nexec /usr/bin/%s "$@"\n' \
    "$work/hang" "$tool" >"$work/hang/$tool"
  chmod +x "$work/hang/$tool"
done
interrupted() {  # interrupted NAME TEMPORARIES-GLOB COMMAND...
  local name=$1 glob=$2
  shift 2
  rm -f "$work/hang/started"
  mkdir -p "$work/tmp-$name"
  TMPDIR=$work/tmp-$name PATH=$work/hang:$PATH setsid "$@" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 100); do [ -e "$work/hang/started" ] && break; sleep 0.1; done
  kill -TERM -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # shellcheck disable=SC2086
  local left
  left=$(ls -d "$work/tmp-$name"/* $glob 2>/dev/null || true)
  if [ -e "$work/hang/started" ] && [ -z "$left" ]; then
    echo "PASS interrupted-$name"
  else
    failures=$((failures + 1)); echo "FAIL interrupted-$name: left behind: ${left:-(the tool never started)}"
  fi
}
interrupted sign-package "$work/interrupted.z.* $work/.interrupted.z.*" \
  sh "$src/tools/sign-package.sh" --key "$pki/signer.key" --cert "$pki/signer.pem" "$exe" "$work/interrupted.z"
interrupted sign-exe "$work/interrupted.exe.* $work/.interrupted.exe.*" \
  sh "$src/tools/sign-exe.sh" --key "$cs/signer.key" --cert "$cs/signer.pem" "$exe" "$work/interrupted.exe"
interrupted make-package-pki "$work/pki-interrupted.new.*" sh "$src/tools/make-package-pki.sh" "$work/pki-interrupted"

# A time-stamping service given to sign-exe.sh is asked (osslsigncode -ts)
# and its time stamp is in the signature; without one there is none, and
# one that cannot be reached fails the signing and leaves OUT as it was.
tsa=$scratch/tsa
mkdir -p "$tsa"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tsa/ca.key" -days 30 -subj "/CN=Velto Test TSA CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -out "$tsa/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$tsa/tsa.key" -subj "/CN=Velto Test TSA" -out "$tsa/tsa.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' \
  >"$tsa/ext.cnf"
openssl x509 -req -in "$tsa/tsa.csr" -CA "$tsa/ca.pem" -CAkey "$tsa/ca.key" -CAcreateserial -days 30 \
  -sha256 -extfile "$tsa/ext.cnf" -out "$tsa/tsa.pem" 2>/dev/null
echo 01 >"$tsa/serial"
cat >"$tsa/ts.cnf" <<CNF
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = $tsa/serial
signer_cert = $tsa/tsa.pem
certs = $tsa/ca.pem
signer_key = $tsa/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_alg = sha256
CNF
coproc tsa_server { exec python3 "$src/tests/release/time_stamp_server.py" 60 "$tsa"; }
read -r tsa_port <&"${tsa_server[0]}"
sh "$src/tools/sign-exe.sh" --key "$cs/signer.key" --cert "$cs/signer.pem" \
  --timestamp "http://127.0.0.1:$tsa_port/" "$exe" "$work/timestamped.exe" || echo "sign-exe.sh --timestamp failed"
kill "$tsa_server_PID" 2>/dev/null || true
expect sign-exe-timestamped 0 "Timestamp Server Signature verification: ok" -- \
  osslsigncode verify -CAfile "$cs/ca.pem" -TSA-CAfile "$tsa/ca.pem" -in "$work/timestamped.exe"
expect sign-exe-not-timestamped 0 "!Timestamp time" -- \
  osslsigncode verify -CAfile "$cs/ca.pem" -in "$work/signed.exe"
echo "unsigned" >"$work/timestamped.exe"
expect sign-exe-timestamp-unreachable 1 "RFC 3161 timestamping failed" "Connecting to http://127.0.0.1:1/" -- \
  sh "$src/tools/sign-exe.sh" --key "$cs/signer.key" --cert "$cs/signer.pem" --timestamp http://127.0.0.1:1/ \
  "$exe" "$work/timestamped.exe"
[ "$(cat "$work/timestamped.exe")" = unsigned ] || {
  failures=$((failures + 1)); echo "FAIL sign-exe-timestamp-unreachable: OUT was replaced"; }

# The emulator registration (scripts/lib/emulator.sh, as install-deps.sh
# runs it) over a binfmt_misc folder made here: an entry an administrator
# switched off stays off and the run stops saying why; a missing one is
# registered where 32-bit programs do not run.
emulator_case() {  # emulator_case NAME ENTRY-STATE PROBE STATUS PATTERN
  local name=$1 state=$2 probe_result=$3 status=$4 pattern=$5 dir=$work/binfmt-$1
  mkdir -p "$dir"
  : >"$dir/register"
  [ "$state" = none ] || printf '%s\ninterpreter /usr/bin/qemu-i386-static\n' "$state" >"$dir/qemu-i386"
  local before
  before=$(cat "$dir/qemu-i386" 2>/dev/null || true)
  expect "emulator-$name" "$status" "$pattern" -- bash -c '
    say() { echo "install-deps: $*"; }
    die() { echo "install-deps: $*" >&2; exit 1; }
    probe_result=$2
    probe() { echo "$probe_result"; }
    SUDO=
    . "$1/scripts/lib/emulator.sh"
    register_i386_emulator "$3"' emulator "$src" "$probe_result" "$dir"
  [ "$state" = none ] || [ "$(cat "$dir/qemu-i386")" = "$before" ] || {
    failures=$((failures + 1)); echo "FAIL emulator-$name: the entry was changed"; }
}
emulator_case disabled disabled "exit 126: Exec format error" 1 "is switched off, and this machine runs no 32-bit program without it. It is left as it is"
emulator_case disabled-but-runs disabled 42 1 "It is left as it is"
emulator_case enabled enabled 42 0 "!registering"
emulator_case missing none "exit 126: Exec format error" 0 "registering /usr/bin/qemu-i386-static"

# Paths reach the demo's commands as arguments, never inside a shell string
# (a quote in the checkout's path broke it, a $(...) ran), and the recipes
# in the documentation make their scratch folders with mktemp, never at a
# fixed /tmp path that another local user could make first.
strings=$(grep -nE -- '\<(ba)?sh -c "[^"]*\$' "$src"/scripts/*.sh "$src"/tools/*.sh || true)
if [ -z "$strings" ]; then echo "PASS no-shell-strings-with-paths"; else
  failures=$((failures + 1)); echo "FAIL shell strings built with variables:"; echo "$strings"; fi
if fixed=$(bash "$src/tests/scripts/fixed-tmp-paths.sh" "$src" 2>&1); then
  echo "PASS docs-no-fixed-tmp-paths"
else
  failures=$((failures + 1)); echo "FAIL fixed /tmp paths in the docs:"; echo "$fixed"; fi

echo "$failures case(s) failed"
[ "$failures" -eq 0 ]
