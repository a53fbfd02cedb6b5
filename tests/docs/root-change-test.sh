#!/usr/bin/env bash
# root-change-test.sh WORK AX_INSTALLER
#
# The root change of docs/releases/rollback-and-upkeep.md, judged by the
# preflight (tools/check-release.sh with VELTO_RELEASE_CHECK_EXE, run under
# WINEPREFIX), which runs the clients' own verifier against the root named
# with --root: what executables with the old root and with the new root do
# with the packages of each step. Two roots made here with openssl:
#   crossing   signed under the old root: old clients accept, new refuse
#   re-signed  the same installer under the new root: new accept, old refuse
#   cross      under the new root, carrying the new root certified by the
#              old one: old clients accept, new ones still refuse, since
#              the walk ends at the last certificate the package carries
# AX_INSTALLER carries the file version 11.2.202.235; the plug-in is
# withdrawn (0.0.0.0), so each site holds one package.
set -euo pipefail
work=$1 ax_installer=$(realpath "$2")
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/scripts/lib/site.sh"
source "$src/tests/release/expect.sh"
pub=$VELTO_SITE_DIR
rm -rf "$work"
mkdir -p "$work/pki"
cd "$work/pki"

cat >ext.cnf <<'CNF'
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
{ printf '[req]\ndistinguished_name = dn\n[dn]\n'; cat ext.cnf; } >req.cnf
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
# issue NAME SUBJECT SECTION ISSUER: NAME.pem for NAME.key, signed by ISSUER.
issue() {
  openssl req -new -config req.cnf -key "$1.key" -subj "$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$4.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 365 -sha256 -extfile ext.cnf -extensions "$3" -out "$1.pem" 2>/dev/null
}
for r in old new; do
  key $r-root
  openssl req -x509 -new -key $r-root.key -subj "/O=Orvel/CN=Orvel Package Root ($r)" -days 3650 -sha256 \
    -config req.cnf -extensions ca -out $r-root.pem
  openssl x509 -in $r-root.pem -outform DER -out $r-root.der
  key $r-signer
  issue $r-signer "/O=Orvel/CN=Orvel Package Signer ($r)" signer $r-root
done
# The new root's name and key, certified by the old root.
openssl req -new -config req.cnf -key new-root.key -subj "/O=Orvel/CN=Orvel Package Root (new)" -out cross.csr
openssl x509 -req -in cross.csr -CA old-root.pem -CAkey old-root.key -set_serial 7 -days 365 -sha256 \
  -extfile ext.cnf -extensions ca -out cross.pem 2>/dev/null

# site NAME SIGNER [CHAIN]: version.xml and the ActiveX package.
site() {
  local dir=$work/$1 chain=()
  [ -n "${3:-}" ] && chain=(--chain "$3")
  mkdir -p "$dir/$pub/xml" "$dir/$pub/install"
  printf '<?xml version="1.0"?>\n<version>\n  <ActiveX major="11" minor="2" buildMajor="202" buildMinor="235"/>\n  <Plugin major="0" minor="0" buildMajor="0" buildMinor="0"/>\n  <SAUConfig checkFrequency="1"/>\n</version>\n' \
    >"$dir/$pub/xml/version.xml"
  sh "$src/tools/sign-package.sh" --key "$2.key" --cert "$2.pem" "${chain[@]}" "$ax_installer" \
    "$dir/$pub/install/install_all_win_ax_sgn.z" >/dev/null
  chmod -R a+rX "$dir"
}
site crossing old-signer
site resigned new-signer
site cross new-signer cross.pem

accepted=("verdict: ACCEPTED" "install_all_win_ax_sgn.z: installer file version 11.2.202.235 is the version announced for ActiveX")
refused=("verdict: REFUSED" "1217 -2146893818 (0x80090006 NTE_BAD_SIGNATURE")
check() { bash "$src/tools/check-release.sh" "$work/$1" --root "$work/pki/$2-root.der"; }
expect "crossing release, old clients" 0 "${accepted[@]}" -- check crossing old
expect "crossing release, new clients" 1 "${refused[@]}" -- check crossing new
expect "re-signed packages, new clients" 0 "${accepted[@]}" -- check resigned new
expect "re-signed packages, old clients" 1 "${refused[@]}" -- check resigned old
expect "cross-certified chain, old clients" 0 "${accepted[@]}" -- check cross old
expect "cross-certified chain, new clients" 1 "${refused[@]}" -- check cross new
[ "$failures" = 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "root-change: every case as the page says"
