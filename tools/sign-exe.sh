#!/bin/sh
# sign-exe.sh --key KEY --cert CERT [--chain PEM]... IN OUT
#
# Signs a Windows executable with Authenticode (osslsigncode, SHA-256),
# carrying the signer's certificate and the chain given, so that Windows can
# build the path to a trusted root without fetching anything.
#
#   --key KEY      the code-signing private key (PEM)
#   --cert CERT    its certificate (PEM), with the code-signing key usage
#   --chain PEM    intermediates (and optionally the root) to carry; repeatable
#
# No time stamp is requested (that needs a time-stamping service on the
# network): the signature is then valid only while the certificate is. OUT
# is replaced only by a completely signed file.
set -eu

usage() {
  echo "usage: sign-exe.sh --key KEY --cert CERT [--chain PEM]... IN OUT" >&2
  exit 2
}

key= cert=
work=$(mktemp -d)
partial=
trap 'rm -rf "$work" ${partial:+"$partial"}' EXIT
: >"$work/certs.pem"
while [ $# -gt 0 ]; do
  case $1 in
    --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    --cert) [ $# -ge 2 ] || usage; cert=$2; shift 2 ;;
    --chain) [ $# -ge 2 ] || usage; cat "$2" >>"$work/chain.pem"; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] && [ -n "$key" ] && [ -n "$cert" ] || usage
partial=$2.new.$$
# The signer's certificate first, then the chain.
cat "$cert" >"$work/certs.pem"
[ -f "$work/chain.pem" ] && cat "$work/chain.pem" >>"$work/certs.pem"
osslsigncode sign -certs "$work/certs.pem" -key "$key" -h sha256 \
  -n "Velto Player Update Service" -in "$1" -out "$partial" >"$work/log" 2>&1 || {
  cat "$work/log" >&2
  exit 1
}
mv -f "$partial" "$2"
