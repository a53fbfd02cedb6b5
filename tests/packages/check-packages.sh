#!/bin/sh
# check-packages.sh PKIDIR PACKAGESDIR SIGN-PACKAGE
#
# Checks with openssl that each test package has the fault it is named for,
# and no other: the verification tests under Wine can then trust that a
# rejection has the reason they expect. Also checks what sign-package.sh
# promises about the form of a package.
set -eu

pki=$1 dir=$2 sign=$3
openssl=${OPENSSL:-openssl}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[ -s "$dir/installer.exe" ] || {
  echo "no packages in $dir: build target test_packages first" >&2
  exit 1
}

# verifies PACKAGE CAFILE [OPTION...]: the signature and the chain up to
# CAFILE hold, and the content is the installer (or $content).
verifies() {
  package=$1 ca=$2
  shift 2
  rm -f "$work/content"
  "$openssl" cms -verify -inform DER -binary -purpose any -CAfile "$ca" "$@" \
    -in "$dir/$package.z" -out "$work/content" 2>"$work/log" &&
    cmp -s "$work/content" "$dir/${content:-installer.exe}"
}

root=$pki/root.pem
for p in good-intermediate good-direct good-with-root good-no-attributes long-chain \
         chain-30 chain-31 chain-32 path-length-kept no-usage-signer tls-server-signer; do
  verifies $p "$root" || fail "$p.z does not verify under the root: $(cat "$work/log")"
done
for p in wrong-root expired-signer expired-intermediate loop tampered-attributes \
         tampered-no-attributes truncated not-signed empty missing-intermediate \
         impostor-intermediate non-ca-intermediate path-length-exceeded; do
  ! verifies $p "$root" || fail "$p.z verifies under the root"
done

# The installers of other releases, and their packages: sound, each with its
# own installer as content and the file version it is named for.
file_version() {
  python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    print("none")
else:
    ms, ls = struct.unpack_from("<II", data, at + 8)
    print("%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
' "$1"
}
while read -r package installer version; do
  content=$installer verifies "$package" "$root" ||
    fail "$package.z does not verify with $installer as its content: $(cat "$work/log")"
  found=$(file_version "$dir/$installer")
  [ "$found" = "$version" ] || fail "$installer has the file version $found, not $version"
done <<EOF
good-intermediate installer.exe 11.2.202.235
plugin installer-plugin.exe 11.3.300.1
earlier-release installer-earlier.exe 11.2.202.228
no-version installer-unversioned.exe none
EOF

# Roles: each package's one fault is the role of one certificate.
"$openssl" verify -purpose any -CAfile "$pki/root.pem" "$pki/non-ca-intermediate.pem" >/dev/null ||
  fail "non-ca-intermediate is not a sound certificate of the root"
"$openssl" x509 -in "$pki/non-ca-intermediate.pem" -noout -ext basicConstraints | grep -q 'CA:FALSE' ||
  fail "non-ca-intermediate is a CA"
"$openssl" x509 -in "$pki/path-length-ca.pem" -noout -ext basicConstraints | grep -q 'pathlen:0' ||
  fail "path-length-ca has no path length 0"
[ "$("$openssl" x509 -in "$pki/tls-server-signer.pem" -noout -ext extendedKeyUsage | sed -n 2p | tr -d ' ')" = \
  "TLSWebServerAuthentication" ] || fail "tls-server-signer is not for TLS servers only"
! "$openssl" x509 -in "$pki/no-usage-signer.pem" -noout -ext extendedKeyUsage 2>/dev/null | grep -q . ||
  fail "no-usage-signer names an extended key usage"

# The large package: a real installer's size, the large installer as its content.
[ "$(wc -c <"$dir/installer-large.exe")" -ge $((24 * 1048576)) ] ||
  fail "installer-large.exe is smaller than 24 MiB"
cmp -s -n "$(wc -c <"$dir/installer.exe")" "$dir/installer.exe" "$dir/installer-large.exe" ||
  fail "installer-large.exe does not begin with installer.exe"
rm -f "$work/content"
"$openssl" cms -verify -inform DER -binary -purpose any -CAfile "$root" \
  -in "$dir/large.z" -out "$work/content" 2>"$work/log" &&
  cmp -s "$work/content" "$dir/installer-large.exe" ||
  fail "large.z does not verify under the root with installer-large.exe as its content: $(cat "$work/log")"

# The one fault of each bad package, and nothing else.
verifies wrong-root "$pki/wrong-root.pem" || fail "wrong-root.z does not verify under its own root"
verifies expired-signer "$root" -no_check_time || fail "expired-signer.z has another fault"
verifies expired-intermediate "$root" -no_check_time || fail "expired-intermediate.z has another fault"
cat "$root" "$pki/intermediate.pem" >"$work/root-and-intermediate.pem"
verifies missing-intermediate "$work/root-and-intermediate.pem" ||
  fail "missing-intermediate.z has another fault"
# one_byte_apart A B: same size, one byte differs.
one_byte_apart() {
  [ "$(wc -c <"$1")" -eq "$(wc -c <"$2")" ] && [ "$(cmp -l "$1" "$2" | wc -l)" -eq 1 ]
}
for kind in attributes no-attributes; do
  good=good-intermediate
  [ $kind = attributes ] || good=good-no-attributes
  one_byte_apart "$dir/tampered-$kind.z" "$dir/$good.z" ||
    fail "tampered-$kind.z is not $good.z with one byte changed"
  # The content as it stands, unchecked: that one byte is in it.
  "$openssl" cms -verify -inform DER -binary -noverify -nosigs \
    -in "$dir/tampered-$kind.z" -out "$work/content" 2>/dev/null &&
    one_byte_apart "$work/content" "$dir/installer.exe" ||
    fail "the changed byte of tampered-$kind.z is not in its content"
done
[ -f "$dir/empty.z" ] && [ ! -s "$dir/empty.z" ] || fail "empty.z is not an empty file"

# The certificates each message carries (the signer's included).
while read -r package count; do
  n=$("$openssl" pkcs7 -inform DER -in "$dir/$package.z" -print_certs 2>/dev/null |
       grep -c '^subject=' || :)
  [ "$n" -eq "$count" ] || fail "$package.z carries $n certificates, not $count"
done <<EOF
good-intermediate 2
good-direct 1
good-with-root 3
loop 3
long-chain 41
chain-30 31
chain-31 32
chain-32 33
missing-intermediate 1
impostor-intermediate 2
non-ca-intermediate 2
path-length-exceeded 3
path-length-kept 2
EOF

# Form: DER, SHA-256 with an RSA PKCS #1 v1.5 signature, signed attributes
# unless asked for none.
for p in good-intermediate good-no-attributes wrong-root long-chain; do
  "$openssl" cms -cmsout -print -inform DER -in "$dir/$p.z" >"$work/print" ||
    fail "$p.z cannot be read as a CMS message"
  grep -A1 'digestAlgorithm:' "$work/print" | grep -q 'algorithm: sha256 ' ||
    fail "$p.z is not digested with SHA-256"
  grep -A1 'signatureAlgorithm:' "$work/print" | grep -q 'algorithm: rsaEncryption ' ||
    fail "$p.z is not signed with RSA PKCS #1 v1.5"
  if "$openssl" asn1parse -inform DER -in "$dir/$p.z" | grep -q 'l=inf'; then
    fail "$p.z has indefinite lengths: not DER"
  fi
  case $p in
    *no-attributes) grep -A1 '^ *signedAttrs:' "$work/print" | grep -q '<ABSENT>' ||
      fail "$p.z has signed attributes" ;;
    *) grep -A1 '^ *signedAttrs:' "$work/print" | grep -q 'object: ' ||
      fail "$p.z has no signed attributes" ;;
  esac
done

# sign-package.sh signs with RSA keys only.
"$openssl" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj "/CN=EC signer" -keyout "$work/ec.key" -out "$work/ec.pem" 2>/dev/null
if sh "$sign" --key "$work/ec.key" --cert "$work/ec.pem" "$dir/installer.exe" "$work/ec.z" 2>/dev/null ||
   [ -e "$work/ec.z" ]; then
  fail "sign-package.sh signed with an EC key"
fi

[ $failures -eq 0 ] || exit 1
echo "all packages as named"
