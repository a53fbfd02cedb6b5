# shellcheck shell=bash
# Sourced by the release scripts and their tests (bash): certificate
# fingerprints, and which certificates a release may trust.
#
# A release trusts exactly the certificates recorded in the repository, each
# as certs/NAME.sha256 beside its public certificate certs/NAME.der or
# certs/NAME.pem. A record holds one line of 64 hex digits (what
# "sha256sum NAME.der" prints, the file name after it optional); lines
# starting with "#" are comments. Changing a record is a commit of its own.

certs_checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The package-signing root that released clients carry: the recorded release
# root once certs/release-root.der is there, until then the placeholder
# certs/package-root.der, whose key was thrown away (CMakeLists.txt picks the
# same file).
if [ -f "$certs_checkout/certs/release-root.der" ]; then
  VELTO_RELEASE_ROOT=$certs_checkout/certs/release-root.der
else
  VELTO_RELEASE_ROOT=$certs_checkout/certs/package-root.der
fi
VELTO_PLACEHOLDER_ROOT=$certs_checkout/certs/package-root.der

# cert_sha256 FILE: the SHA-256 of the certificate (DER or PEM), lower-case
# hex without colons (as check-exe.sh and the preflight print it); fails
# when the file is no certificate.
cert_sha256() {
  local form=DER
  grep -q -- '-----BEGIN CERTIFICATE-----' "$1" 2>/dev/null && form=PEM
  openssl x509 -inform "$form" -in "$1" -noout -fingerprint -sha256 2>/dev/null |
    sed 's/.*=//; s/://g' | tr A-F a-f | grep -x '[0-9a-f]\{64\}'
}

# recorded_sha256 NAME: the SHA-256 recorded in certs/NAME.sha256, or
# nothing when no certificate is recorded there.
recorded_sha256() {
  local record=$certs_checkout/certs/$1.sha256
  [ -f "$record" ] || return 0
  grep -v '^#' "$record" | awk 'NF {print tolower($1); exit}' | grep -x '[0-9a-f]\{64\}' || true
}

# recorded_certificate NAME: the public certificate beside the record.
recorded_certificate() {
  local file
  for file in "$certs_checkout/certs/$1.der" "$certs_checkout/certs/$1.pem"; do
    [ -f "$file" ] && { echo "$file"; return 0; }
  done
  return 1
}

# untrusted_location FILE: prints why FILE cannot hold a release certificate
# (and returns 0), or prints nothing (returns 1). A certificate in a build
# tree is a test certificate whatever it is called; one with a private key
# in the same folder is one whose key lies where the release tools run.
untrusted_location() {
  local path dir
  path=$(realpath -m -- "$1")
  case /$path/ in
    */build/*) echo "it lies in a build tree ($path), where test certificates and their keys are made"; return 0 ;;
  esac
  dir=$(dirname -- "$path")
  local key
  key=$(find "$dir" -maxdepth 1 -type f \( -iname '*.key' -o -iname '*.p12' -o -iname '*.pfx' \
          -o -iname '*.pvk' -o -iname '*.p8' \) -print -quit 2>/dev/null)
  [ -n "$key" ] ||
    key=$(find "$dir" -maxdepth 1 -type f -size -1024k -exec grep -l -- 'PRIVATE KEY-----' {} + 2>/dev/null | head -1)
  if [ -n "$key" ]; then
    echo "a private key lies beside it ($key): a release certificate's key never lies with the certificate"
    return 0
  fi
  return 1
}

# check_recorded NAME FILE WHAT: prints why FILE is not the certificate
# recorded as certs/NAME.sha256 (and returns 1), or nothing (returns 0).
# WHAT names the certificate in messages.
check_recorded() {
  local name=$1 file=$2 what=$3 record got why public
  if why=$(untrusted_location "$file"); then
    echo "$file is refused: $why"
    return 1
  fi
  record=$(recorded_sha256 "$name")
  if [ -z "$record" ]; then
    echo "no $what is recorded in certs/$name.sha256: commit its public certificate as certs/$name.der and its SHA-256 (sha256sum $name.der >$name.sha256, in certs/) in a commit of their own"
    return 1
  fi
  if ! public=$(recorded_certificate "$name"); then
    echo "certs/$name.sha256 records a $what, but its public certificate certs/$name.der is not beside it"
    return 1
  fi
  if [ "$(cert_sha256 "$public")" != "$record" ]; then
    echo "certs/$name.sha256 does not match ${public#$certs_checkout/}: the record and the certificate disagree"
    return 1
  fi
  got=$(cert_sha256 "$file") || { echo "$file is not a certificate (DER or PEM)"; return 1; }
  if [ "$got" != "$record" ]; then
    echo "$file (SHA-256 $got) is not the $what recorded in certs/$name.sha256 ($record)"
    return 1
  fi
  return 0
}

# sign_verified EXE SIGN-EXE-ARGS...: signs EXE in place (tools/sign-exe.sh
# with those arguments) and verifies the signature against the code-signing
# CA recorded in certs/codesign-ca.sha256 alone: never against a certificate
# the signature carries, nor the system's trusted CAs. Prints who signed and
# whether it is time-stamped; on failure (status 1), what went wrong.
sign_verified() {
  local exe=$1 ca public result status=0 signer stamp
  shift
  public=$(recorded_certificate codesign-ca) || { echo "no code-signing CA recorded"; return 1; }
  ca=$(mktemp)
  openssl x509 -inform DER -in "$public" -out "$ca"
  if ! result=$(sh "$certs_checkout/tools/sign-exe.sh" "$@" "$exe" "$exe" 2>&1); then
    rm -f "$ca"
    echo "signing failed: $result"
    return 1
  fi
  result=$(osslsigncode verify -CAfile "$ca" -in "$exe" 2>&1) || status=$?
  rm -f "$ca"
  signer=$(awk '/^Signer.s certificate:/ {s = 1} s && /Subject:/ {sub(/^[[:space:]]*Subject: /, ""); print; exit}' <<<"$result")
  if [ $status -ne 0 ]; then
    echo "signed by ${signer:-?}, but the signature does not verify against the code-signing CA recorded in certs/codesign-ca.sha256:"
    echo "$result"
    return 1
  fi
  stamp="not time-stamped: valid only while the code-signing certificate is"
  grep -q '^Timestamp time' <<<"$result" && stamp="time-stamped $(awk -F': ' '/^Timestamp time/ {print $2; exit}' <<<"$result")"
  echo "signed (Authenticode, SHA-256) by $signer; verifies against ${public#$certs_checkout/}; $stamp"
}
