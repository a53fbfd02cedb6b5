# Sourced (bash): certificate fingerprints.
#
#   cert_fingerprint DER   the SHA-256 of a DER certificate, lower-case hex
#                          without colons (as check-exe.sh and the preflight
#                          print it); fails when the file is no certificate
#   VELTO_RELEASE_ROOT     the package-signing root release builds carry

VELTO_RELEASE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/certs/package-root.der

cert_fingerprint() {
  local text
  text=$(openssl x509 -inform DER -in "$1" -noout -fingerprint -sha256 2>/dev/null) || return 1
  text=${text#*=}
  text=${text//:/}
  printf '%s\n' "${text,,}"
}
