#!/bin/sh
# make-codesign-cert.sh DIR [ORGANIZATION]
#
# Makes a code-signing certificate under a CA of its own, for trying
# sign-exe.sh and check-exe.sh without the maker's real certificate (the
# demo and the tests use it). Writes into DIR:
#   ca.pem, ca.key          the CA (self-signed, 30 days)
#   signer.pem, signer.key  the code-signing certificate (extended key usage
#                           codeSigning, 30 days) and its key
# The keys are made here and never leave DIR.
set -eu

dir=${1:?usage: make-codesign-cert.sh DIR [ORGANIZATION]}
org=${2:-Velto Demo}
mkdir -p "$dir"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -days 30 \
  -subj "/O=$org/CN=$org Code Signing CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
  -out "$dir/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$dir/signer.key" \
  -subj "/O=$org/CN=$org Code Signing" -out "$dir/signer.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$dir/ext.cnf"
openssl x509 -req -in "$dir/signer.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
  -CAcreateserial -days 30 -sha256 -extfile "$dir/ext.cnf" -out "$dir/signer.pem" 2>/dev/null
rm -f "$dir/signer.csr" "$dir/ext.cnf"
