#!/bin/sh
# sign-package.sh --key KEY --cert CERT [--chain FILE]... [--no-attributes] INSTALLER OUT
#
# Makes an installer package: a PKCS #7 (CMS) SignedData message in DER
# whose signed content is the installer executable itself, byte for byte.
# The service verifies the signature, walks from the signer's certificate up
# through the certificates carried in the message and requires the last of
# them to be signed by the root built into it; it then writes the content
# out as the installer.
#
#   --key KEY          the signer's private key (PEM); RSA only
#   --cert CERT        the signer's certificate (PEM)
#   --chain FILE       certificates to carry besides the signer's, one or more
#                      per file (PEM): the intermediates up to the root, and
#                      optionally the root itself. Repeatable.
#   --no-attributes    sign the content directly, with no signed attributes
#
# The message is what "openssl cms -sign" makes with
#   -binary      the installer is taken byte for byte, never as text;
#   -nodetach    the installer is embedded in the message, not kept apart;
#   -outform DER plain DER;
#   -md sha256   SHA-256 digest, RSA PKCS #1 v1.5 signature: the system's
#                CryptoAPI as Wine provides it verifies neither RSA-PSS nor
#                ECDSA message signatures;
#   -noattr      only with --no-attributes. With signed attributes (the
#                default) the signature covers a digest of the content
#                inside them; without, it covers the content itself.
#
# OUT is replaced only by a complete package. Example:
#
#   tools/sign-package.sh --key signer.key --cert signer.pem \
#     --chain intermediate.pem install_all_win_ax.exe install_all_win_ax_sgn.z
set -eu

openssl=${OPENSSL:-openssl}

usage() {
  echo "usage: sign-package.sh --key KEY --cert CERT [--chain FILE]... [--no-attributes] INSTALLER OUT" >&2
  exit 2
}

key= cert= attributes=yes
work=$(mktemp -d)
partial=
trap 'rm -rf "$work" ${partial:+"$partial"}' EXIT
# A signal ends the script through exit, so the clean-up above runs too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
: >"$work/chain.pem"

while [ $# -gt 0 ]; do
  case $1 in
    --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    --cert) [ $# -ge 2 ] || usage; cert=$2; shift 2 ;;
    --chain)
      [ $# -ge 2 ] || usage
      # openssl takes one -certfile; several files become one.
      cat "$2" >>"$work/chain.pem"
      shift 2 ;;
    --no-attributes) attributes=no; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] && [ -n "$key" ] && [ -n "$cert" ] || usage
installer=$1 package=$2

if ! "$openssl" rsa -in "$key" -noout 2>/dev/null; then
  echo "sign-package.sh: $key is not an RSA private key" >&2
  exit 1
fi

set -- -sign -binary -nodetach -outform DER -md sha256 \
  -signer "$cert" -inkey "$key" -keyopt rsa_padding_mode:pkcs1 \
  -in "$installer" -out "$work/package"
[ -s "$work/chain.pem" ] && set -- "$@" -certfile "$work/chain.pem"
[ $attributes = no ] && set -- "$@" -noattr
"$openssl" cms "$@"

# Made in the private work folder, copied beside OUT into a file of a name
# no one can plant (mktemp makes it) and renamed, so that OUT is never half
# a package.
partial=$(mktemp "$(dirname -- "$package")/.$(basename -- "$package").XXXXXX")
cat "$work/package" >"$partial"
chmod "$(printf %o $((0666 & ~0$(umask))))" "$partial"  # as a new file would be
mv -f "$partial" "$package"
