#!/bin/sh
# make-test-pki.sh OUTDIR
#
# Makes the certificates the update server presents, all RSA 2048 with
# SHA-256, into OUTDIR:
#
#   ca.pem, ca.der              the test root CA that the tests' Wine prefix trusts
#   server.pem, server.key      "localhost", issued by that CA
#   untrusted-ca.pem, .der      a second root CA that nobody trusts
#   untrusted-server.pem, .key  "localhost", issued by the untrusted CA
#
# The keys never leave the build tree and are never committed. A complete set
# that is still valid for a day is reused, so the CA the prefix trusts stays
# the same from run to run. A new set is made in a scratch folder and moved
# into place only when it is complete.
set -eu

out=${1:?usage: make-test-pki.sh OUTDIR}
openssl=${OPENSSL:-openssl}

files="ca.pem ca.der server.pem server.key untrusted-ca.pem untrusted-ca.der
       untrusted-server.pem untrusted-server.key"

complete() {
  for f in $files; do
    [ -s "$out/$f" ] || return 1
  done
  for c in ca server untrusted-ca untrusted-server; do
    "$openssl" x509 -in "$out/$c.pem" -noout -checkend 86400 >/dev/null 2>&1 || return 1
  done
}

if complete; then
  echo "test PKI reused: $out"
  exit 0
fi

mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$out.new.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A signal ends the script through exit, so the keys made so far go too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
umask 077

# make_ca NAME SUBJECT
make_ca() {
  "$openssl" req -x509 -newkey rsa:2048 -sha256 -nodes -days 3650 \
    -keyout "$work/$1.key" -out "$work/$1.pem" -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" 2>/dev/null
  "$openssl" x509 -in "$work/$1.pem" -outform DER -out "$work/$1.der"
}

# make_server NAME CA
make_server() {
  cat >"$work/$1.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF
  "$openssl" req -new -newkey rsa:2048 -sha256 -nodes \
    -keyout "$work/$1.key" -out "$work/$1.csr" -subj "/CN=localhost" 2>/dev/null
  "$openssl" x509 -req -sha256 -days 825 -in "$work/$1.csr" \
    -CA "$work/$2.pem" -CAkey "$work/$2.key" -set_serial "0x$("$openssl" rand -hex 16)" \
    -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
}

# Distinct subjects, so that a chain built for the untrusted server can never
# end at the trusted CA by name.
make_ca ca "/O=Velto Test/CN=Velto Test Root CA"
make_server server ca
make_ca untrusted-ca "/O=Velto Test/CN=Velto Untrusted Test Root CA"
make_server untrusted-server untrusted-ca

"$openssl" verify -CAfile "$work/ca.pem" "$work/server.pem" >/dev/null
"$openssl" verify -CAfile "$work/untrusted-ca.pem" "$work/untrusted-server.pem" >/dev/null

chmod 644 "$work"/*.pem "$work"/*.der
rm -f "$work"/*.csr "$work"/*.ext
rm -rf "$out"
mv "$work" "$out"
chmod 755 "$out"
trap - EXIT HUP INT TERM
echo "test PKI made: $out"
