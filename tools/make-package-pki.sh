#!/bin/sh
# make-package-pki.sh OUTDIR
#
# Makes the certificates and keys that the test packages are signed with,
# all RSA 2048 with SHA-256, into OUTDIR. Each certificate is NAME.pem with
# its key in NAME.key; the CA certificates are also NAME.der.
#
#   root                          the package-signing root the test build embeds
#   intermediate                  CA under root
#   signer                        under intermediate
#   direct-signer                 directly under root
#   wrong-root                    a second root with the same name as root, so
#                                 that only its key tells it apart
#   wrong-signer                  under wrong-root
#   expired-signer                under intermediate, expired in 2021
#   expired-intermediate          CA under root, expired in 2021
#   expired-intermediate-signer   under expired-intermediate, itself in date
#   loop-a, loop-b                two CAs, each issued by the other
#   loop-signer                   under loop-a
#   long-01 ... long-40           a chain of CAs: long-01 under root, each next
#                                 one under the one before
#   long-chain.pem                long-01 ... long-40 in one file
#   long-signer                   under long-40
#   long-signer-30/31/32          under long-30, long-31 and long-32: the walk
#                                 from them takes 31, 32 and 33 issuer lookups
#   long-chain-30/31/32.pem       long-01 ... long-NN in one file
#   impostor-intermediate         CA under root with the name and the subject
#                                 key identifier of intermediate but a key of
#                                 its own
#   non-ca-intermediate           under root, no CA (basicConstraints cA false)
#   non-ca-signer                 under non-ca-intermediate
#   path-length-ca                CA under root with path length 0
#   path-length-sub               CA under path-length-ca: one CA too many
#   path-length-signer            under path-length-sub
#   path-length-direct-signer     directly under path-length-ca
#   tls-server-signer             under intermediate, certified for TLS servers
#                                 only (extended key usage serverAuth)
#   no-usage-signer               under intermediate, without an extended key
#                                 usage
#
# Signers carry codeSigning as their extended key usage. Certificates that
# are meant to be valid start a day ago (no surprise from a clock that lags
# behind) and run for ten years.
#
# The keys are for tests only: they stay in the build tree and are never
# committed. A complete set made by this same script and still valid for
# 30 days is reused. A new set is made in a scratch folder and moved into
# place only when it is complete.
set -eu

out=${1:?usage: make-package-pki.sh OUTDIR}
openssl=${OPENSSL:-openssl}

long_count=40
cas="root intermediate wrong-root expired-intermediate loop-a loop-b path-length-ca"
limit_chains="30 31 32"
valid="root intermediate signer direct-signer wrong-root wrong-signer
       expired-intermediate-signer loop-a loop-b loop-signer long-signer
       long-signer-30 long-signer-31 long-signer-32 impostor-intermediate
       non-ca-intermediate non-ca-signer path-length-ca path-length-sub path-length-signer
       path-length-direct-signer tls-server-signer no-usage-signer"
expired="expired-signer expired-intermediate"
longs=$(i=1; while [ $i -le $long_count ]; do printf 'long-%02d ' $i; i=$((i + 1)); done)

script_hash=$(sha256sum "$0" | cut -d' ' -f1)

complete() {
  [ "$(cat "$out/.made-by" 2>/dev/null)" = "$script_hash" ] || return 1
  [ -s "$out/long-chain.pem" ] || return 1
  for n in $limit_chains; do
    [ -s "$out/long-chain-$n.pem" ] || return 1
  done
  for c in $valid $expired $longs; do
    [ -s "$out/$c.pem" ] && [ -s "$out/$c.key" ] || return 1
  done
  for c in $cas; do
    [ -s "$out/$c.der" ] || return 1
  done
  for c in $valid $longs; do
    "$openssl" x509 -in "$out/$c.pem" -noout -checkend 2592000 >/dev/null 2>&1 || return 1
  done
}

if complete; then
  # Fresh times, so that a build tool comparing them with this script's
  # does not run it again and again.
  touch "$out"/*
  echo "package PKI reused: $out"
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

# openssl x509 -req cannot set a start date in 3.0, so every certificate,
# the self-signed ones included, is issued by "openssl ca" with explicit
# dates. One database serves all issuers; serial numbers are random.
db=$work/.ca
mkdir "$db"
: >"$db/index.txt"
cat >"$db/ca.cnf" <<EOF
[ca]
default_ca = package_ca

[package_ca]
database = $db/index.txt
new_certs_dir = $db
serial = $db/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none

[any_name]
organizationName = optional
commonName = supplied

[root_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[signer_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[non_ca_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[path_length_ext]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[tls_server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[no_usage_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

now_start=$(date -u -d '1 day ago' +%Y%m%d%H%M%SZ)
now_end=$(date -u -d '10 years' +%Y%m%d%H%M%SZ)
past_start=20200101000000Z
past_end=20210101000000Z

# issue NAME SUBJECT EXTENSIONS ISSUER|self START END
# Makes NAME.key unless it exists (the loop reissues a certificate for a key
# it already has) and NAME.pem.
issue() {
  name=$1 subject=$2 extensions=$3 issuer=$4 start=$5 end=$6
  [ -s "$work/$name.key" ] ||
    "$openssl" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/$name.key" 2>/dev/null
  "$openssl" req -new -key "$work/$name.key" -subj "$subject" -out "$db/$name.csr"
  if [ "$issuer" = self ]; then
    set -- -selfsign -keyfile "$work/$name.key"
  else
    set -- -cert "$work/$issuer.pem" -keyfile "$work/$issuer.key"
  fi
  "$openssl" ca -batch -notext -rand_serial -preserveDN -config "$db/ca.cnf" "$@" \
    -extfile "$db/ca.cnf" -extensions "${extensions}_ext" -startdate "$start" -enddate "$end" \
    -in "$db/$name.csr" -out "$work/$name.pem" 2>"$db/$name.log" || {
    cat "$db/$name.log" >&2
    exit 1
  }
}

o="/O=Velto Test"
issue root "$o/CN=Velto Test Package Root" root self "$now_start" "$now_end"
issue intermediate "$o/CN=Velto Test Package Intermediate" ca root "$now_start" "$now_end"
issue signer "$o/CN=Velto Test Package Signer" signer intermediate "$now_start" "$now_end"
issue direct-signer "$o/CN=Velto Test Package Signer (direct)" signer root "$now_start" "$now_end"

issue wrong-root "$o/CN=Velto Test Package Root" root self "$now_start" "$now_end"
issue wrong-signer "$o/CN=Velto Test Package Signer (wrong root)" signer wrong-root "$now_start" "$now_end"

issue expired-signer "$o/CN=Velto Test Package Signer (expired)" signer intermediate \
  "$past_start" "$past_end"
issue expired-intermediate "$o/CN=Velto Test Package Intermediate (expired)" ca root \
  "$past_start" "$past_end"
issue expired-intermediate-signer "$o/CN=Velto Test Package Signer (expired intermediate)" \
  signer expired-intermediate "$now_start" "$now_end"

# The loop: loop-a starts out self-signed only to issue loop-b, then gets
# its final certificate from loop-b for the same key and name. Each now
# names the other as issuer and is signed by the other's key.
issue loop-a "$o/CN=Velto Test Loop A" root self "$now_start" "$now_end"
issue loop-b "$o/CN=Velto Test Loop B" ca loop-a "$now_start" "$now_end"
issue loop-a "$o/CN=Velto Test Loop A" ca loop-b "$now_start" "$now_end"
issue loop-signer "$o/CN=Velto Test Package Signer (loop)" signer loop-a "$now_start" "$now_end"

parent=root
for c in $longs; do
  issue "$c" "$o/CN=Velto Test Long Chain ${c#long-}" ca "$parent" "$now_start" "$now_end"
  parent=$c
done
issue long-signer "$o/CN=Velto Test Package Signer (long chain)" signer "$parent" \
  "$now_start" "$now_end"
for c in $longs; do cat "$work/$c.pem"; done >"$work/long-chain.pem"
for n in $limit_chains; do
  issue long-signer-$n "$o/CN=Velto Test Package Signer (chain of $n)" signer long-$n \
    "$now_start" "$now_end"
  i=1
  while [ $i -le $n ]; do cat "$work/$(printf 'long-%02d' $i).pem"; i=$((i + 1)); done \
    >"$work/long-chain-$n.pem"
done

# Roles: a certificate of the root that is no CA acting as one, a path
# length constraint broken and kept, a signer for TLS servers only and one
# that names no usage at all.
issue non-ca-intermediate "$o/CN=Velto Test Not A CA" non_ca root "$now_start" "$now_end"
issue non-ca-signer "$o/CN=Velto Test Package Signer (under no CA)" signer non-ca-intermediate \
  "$now_start" "$now_end"
issue path-length-ca "$o/CN=Velto Test Path Length 0" path_length root "$now_start" "$now_end"
issue path-length-sub "$o/CN=Velto Test Below Path Length 0" ca path-length-ca \
  "$now_start" "$now_end"
issue path-length-signer "$o/CN=Velto Test Package Signer (path too long)" signer \
  path-length-sub "$now_start" "$now_end"
issue path-length-direct-signer "$o/CN=Velto Test Package Signer (path length kept)" signer \
  path-length-ca "$now_start" "$now_end"
issue tls-server-signer "$o/CN=Velto Test TLS Server" tls_server intermediate \
  "$now_start" "$now_end"
issue no-usage-signer "$o/CN=Velto Test Package Signer (no usage)" no_usage intermediate \
  "$now_start" "$now_end"

# The impostor names intermediate in every way a lookup can see (subject and
# key identifier) but holds another key: only a signature check tells them
# apart.
ski=$("$openssl" x509 -in "$work/intermediate.pem" -noout -ext subjectKeyIdentifier |
      sed -n 2p | tr -d ' ')
[ -n "$ski" ]
cat >>"$db/ca.cnf" <<EOF

[impostor_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = $ski
authorityKeyIdentifier = keyid
EOF
issue impostor-intermediate "$o/CN=Velto Test Package Intermediate" impostor root \
  "$now_start" "$now_end"

for c in $cas; do
  "$openssl" x509 -in "$work/$c.pem" -outform DER -out "$work/$c.der"
done

# Every chain is sound apart from the one fault it is made for.
v() { "$openssl" verify -purpose any "$@" >/dev/null; }
refused() { ! "$openssl" verify -purpose any "$@" >/dev/null 2>&1; }
v -CAfile "$work/root.pem" -untrusted "$work/intermediate.pem" "$work/signer.pem"
v -CAfile "$work/root.pem" "$work/direct-signer.pem"
v -CAfile "$work/wrong-root.pem" "$work/wrong-signer.pem"
v -CAfile "$work/root.pem" -untrusted "$work/intermediate.pem" -no_check_time "$work/expired-signer.pem"
v -CAfile "$work/root.pem" -untrusted "$work/expired-intermediate.pem" -no_check_time \
  "$work/expired-intermediate-signer.pem"
v -partial_chain -CAfile "$work/loop-b.pem" "$work/loop-a.pem"
v -partial_chain -CAfile "$work/loop-a.pem" "$work/loop-b.pem"
v -CAfile "$work/root.pem" -untrusted "$work/long-chain.pem" "$work/long-signer.pem"
for n in $limit_chains; do
  v -CAfile "$work/root.pem" -untrusted "$work/long-chain-$n.pem" "$work/long-signer-$n.pem"
done
v -CAfile "$work/root.pem" "$work/impostor-intermediate.pem"
v -CAfile "$work/root.pem" "$work/non-ca-intermediate.pem"
refused -CAfile "$work/root.pem" -untrusted "$work/non-ca-intermediate.pem" "$work/non-ca-signer.pem"
v -CAfile "$work/root.pem" -untrusted "$work/path-length-ca.pem" "$work/path-length-direct-signer.pem"
cat "$work/path-length-sub.pem" "$work/path-length-ca.pem" >"$db/path-length-chain.pem"
refused -CAfile "$work/root.pem" -untrusted "$db/path-length-chain.pem" "$work/path-length-signer.pem"
v -CAfile "$work/root.pem" -untrusted "$work/path-length-ca.pem" "$work/path-length-sub.pem"
v -CAfile "$work/root.pem" -untrusted "$work/intermediate.pem" "$work/tls-server-signer.pem"
v -CAfile "$work/root.pem" -untrusted "$work/intermediate.pem" "$work/no-usage-signer.pem"

rm -rf "$db"
chmod 644 "$work"/*.pem "$work"/*.der
echo "$script_hash" >"$work/.made-by"
rm -rf "$out"
mv "$work" "$out"
chmod 755 "$out"
trap - EXIT HUP INT TERM
echo "package PKI made: $out"
