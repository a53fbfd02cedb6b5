#!/bin/sh
# sign-exe.sh --key KEY --cert CERT [--chain PEM]... [--timestamp URL] IN OUT
#
# Signs a Windows executable with Authenticode (osslsigncode, SHA-256),
# carrying the signer's certificate and the chain given, so that Windows can
# build the path to a trusted root without fetching anything.
#
#   --key KEY      the code-signing private key (PEM)
#   --cert CERT    its certificate (PEM), with the code-signing key usage
#   --chain PEM    intermediates (and optionally the root) to carry; repeatable
#   --timestamp URL  have the signature time-stamped by this RFC 3161
#                  time-stamping service (osslsigncode -ts)
#
# Without --timestamp the signature is valid only while the certificate is:
# it lapses with the certificate. OUT is replaced only by a completely
# signed file.
set -eu

usage() {
  echo "usage: sign-exe.sh --key KEY --cert CERT [--chain PEM]... [--timestamp URL] IN OUT" >&2
  exit 2
}

key= cert= timestamp=
work=$(mktemp -d)
partial=
trap 'rm -rf "$work" ${partial:+"$partial"}' EXIT
# A signal ends the script through exit, so the clean-up above runs too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
: >"$work/certs.pem"
while [ $# -gt 0 ]; do
  case $1 in
    --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    --cert) [ $# -ge 2 ] || usage; cert=$2; shift 2 ;;
    --chain) [ $# -ge 2 ] || usage; cat "$2" >>"$work/chain.pem"; shift 2 ;;
    --timestamp) [ $# -ge 2 ] || usage; timestamp=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] && [ -n "$key" ] && [ -n "$cert" ] || usage
in=$1 out=$2
# The signer's certificate first, then the chain.
cat "$cert" >"$work/certs.pem"
[ -f "$work/chain.pem" ] && cat "$work/chain.pem" >>"$work/certs.pem"
if [ -n "$timestamp" ]; then set -- -ts "$timestamp"; else set --; fi
# Signed inside the private work folder, copied beside OUT into a file of a
# name no one can plant (mktemp makes it), then renamed over OUT.
osslsigncode sign -certs "$work/certs.pem" -key "$key" -h sha256 \
  -n "Velto Player Update Service" "$@" -in "$in" -out "$work/signed" >"$work/log" 2>&1 || {
  cat "$work/log" >&2
  exit 1
}
partial=$(mktemp "$(dirname -- "$out")/.$(basename -- "$out").XXXXXX")
cat "$work/signed" >"$partial"
chmod "$(printf %o $((0666 & ~0$(umask))))" "$partial"  # as a new file would be
mv -f "$partial" "$out"
