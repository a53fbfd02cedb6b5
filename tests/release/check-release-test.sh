#!/usr/bin/env bash
# check-release-test.sh WORK PKI AX_INSTALLER PL_INSTALLER BARE_INSTALLER
#
# The preflight's verdict over sites made here, one fault each, signed with
# tools/sign-package.sh under the test PKI in PKI, whose root every case
# names with --root as a TEST root (the default is the release root, see the
# last cases). AX_INSTALLER and PL_INSTALLER carry the file versions
# 11.2.202.235 and 11.3.300.1; BARE_INSTALLER has no version resource.
# Runs tools/check-release.sh with VELTO_RELEASE_CHECK_EXE and WINEPREFIX
# from the environment (the test's prefix, its wine server up).
set -euo pipefail
work=$1 pki=$2 ax_installer=$3 pl_installer=$4 bare_installer=$5
src=$(cd "$(dirname "$0")/../.." && pwd)
check=$src/tools/check-release.sh
sign=$src/tools/sign-package.sh
source "$src/scripts/lib/site.sh"
source "$src/scripts/lib/certificates.sh"
pub=$VELTO_SITE_DIR
test_root=(--root "$pki/root.der")

source "$src/tests/release/expect.sh"
rm -rf "$work"
mkdir -p "$work"

document() {  # document AX_VERSION PL_VERSION FREQUENCY
  local IFS=.
  # shellcheck disable=SC2086
  set -- $1 $2 "$3"
  printf '<?xml version="1.0"?>\n<version>\n'
  printf '  <ActiveX major="%s" minor="%s" buildMajor="%s" buildMinor="%s"/>\n' "$1" "$2" "$3" "$4"
  printf '  <Plugin major="%s" minor="%s" buildMajor="%s" buildMinor="%s"/>\n' "$5" "$6" "$7" "$8"
  printf '  <SAUConfig checkFrequency="%s"/>\n</version>\n' "$9"
}

# package SITE ax|pl INSTALLER SIGNER [CHAIN...]: signs INSTALLER into SITE.
package() {
  local site=$1 edition=$2 installer=$3 signer=$4
  shift 4
  local chain=()
  for c in "$@"; do chain+=(--chain "$c"); done
  sh "$sign" --key "$signer.key" --cert "$signer.pem" "${chain[@]}" "$installer" \
    "$site/$pub/install/install_all_win_${edition}_sgn.z"
}

# good_site NAME: the release every other case changes in one place.
good_site() {
  local site=$work/$1
  mkdir -p "$site/$pub/xml" "$site/$pub/install"
  document 11.2.202.235 11.3.300.1 1 >"$site/$pub/xml/version.xml"
  package "$site" ax "$ax_installer" "$pki/signer" "$pki/intermediate.pem"
  package "$site" pl "$pl_installer" "$pki/signer" "$pki/intermediate.pem"
  chmod -R a+rX "$site"
  echo "$site"
}

# preflight NAME STATUS [CHECK-ARGS...] -- PATTERN...: check-release.sh with
# CHECK-ARGS, judged by expect (expect.sh).
preflight() {
  local name=$1 status=$2
  shift 2
  local args=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  expect "$name" "$status" "$@" -- bash "$check" "${args[@]}"
}

# A good release, and what clients at three installed versions do with it.
good=$(good_site good)
preflight good 0 "$good" "${test_root[@]}" -- "verdict: ACCEPTED" \
  "version.xml: accepted by clients: ActiveX 11.2.202.235, Plugin 11.3.300.1, checkFrequency 1" \
  "install_all_win_ax_sgn.z: installer file version 11.2.202.235 is the version announced for ActiveX" \
  "install_all_win_pl_sgn.z: installer file version 11.3.300.1 is the version announced for Plugin" \
  'signer "Velto Test Package Signer" valid until' \
  'issuer "Velto Test Package Intermediate" valid until' \
  "TEST root: packages are checked against" "!WARNING" "!ERROR" \
  "once:NOTE    installers: every installer must write the announced version into its edition's \"Version\" value" \
  "once:reset the attempt count (UpdateAttempts) by running VeltoPlayerUpdateService.exe -install or VeltoPlayerUpdateService.exe -createDefaultTask" \
  "once:gives up silent updating after 7 updates"
preflight installed-both-old 0 "$good" "${test_root[@]}" --installed ActiveX=11.2.202.228,Plugin=11.3.0.0 -- \
  "downloads install_all_win_ax_sgn.z and launches the installer (ActiveX 11.2.202.235 announced)" \
  "the Plugin follows at the first hourly run"
preflight installed-plugin-old 0 "$good" "${test_root[@]}" --installed ActiveX=11.2.202.235,Plugin=11.3.0.0 -- \
  "downloads install_all_win_pl_sgn.z and launches the installer (Plugin 11.3.300.1 announced)"
preflight installed-current 0 "$good" "${test_root[@]}" --installed Plugin=11.3.300.1 -- \
  "client with ActiveX not installed, Plugin 11.3.300.1: downloads nothing"

# Both packages under another root: refused, unless that root is named.
other=$(good_site other-root)
package "$other" ax "$ax_installer" "$pki/wrong-signer" "$pki/wrong-root.pem"
package "$other" pl "$pl_installer" "$pki/wrong-signer" "$pki/wrong-root.pem"
preflight other-root 1 "$other" "${test_root[@]}" -- "verdict: REFUSED" \
  "install_all_win_ax_sgn.z: " "rejected by clients: they log 1217" \
  "install_all_win_ax_sgn.z: the chain ends at the root \"Velto Test Package Root\", SHA-256 $(
    cert_sha256 "$pki/wrong-root.der"), not at the root checked against" \
  "every client with an older ActiveX then logs 1234" \
  "every client with an older Plugin then logs 1300"
preflight other-root-installed 1 "$other" "${test_root[@]}" --installed ActiveX=11.2.202.228 -- \
  "client with ActiveX 11.2.202.228, Plugin not installed: downloads install_all_win_ax_sgn.z and rejects it (see above)"
preflight other-root-named 0 "$other" --root "$pki/wrong-root.der" -- "verdict: ACCEPTED" \
  'package-pki\wrong-root.der: "Velto Test Package Root", SHA-256' "!ERROR"

# An expired signer: refused, and the chain listing names it.
expired=$(good_site expired-signer)
package "$expired" pl "$pl_installer" "$pki/expired-signer" "$pki/intermediate.pem"
preflight expired-signer 1 "$expired" "${test_root[@]}" -- "verdict: REFUSED" \
  "install_all_win_pl_sgn.z: " "they log 1217 -2146762495 (0x800B0101 CERT_E_EXPIRED" \
  'signer "Velto Test Package Signer (expired)" expired on 2021-01-01' \
  "!install_all_win_ax_sgn.z: 1"

# An intermediate that expires in ten days: accepted with a warning inside
# the default 30-day window, without one inside a 5-day window.
soon=$work/soon-pki
mkdir -p "$soon"
cat >"$soon/ext.cnf" <<'CNF'
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
CNF
for name in intermediate signer; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$soon/$name.key" 2>/dev/null
done
openssl req -new -key "$soon/intermediate.key" -subj "/O=Velto Test/CN=Velto Test Intermediate (expiring)" \
  -out "$soon/intermediate.csr"
openssl x509 -req -in "$soon/intermediate.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" \
  -CAcreateserial -days 10 -sha256 -extfile "$soon/ext.cnf" -extensions ca \
  -out "$soon/intermediate.pem" 2>/dev/null
openssl req -new -key "$soon/signer.key" -subj "/O=Velto Test/CN=Velto Test Signer (expiring intermediate)" \
  -out "$soon/signer.csr"
openssl x509 -req -in "$soon/signer.csr" -CA "$soon/intermediate.pem" -CAkey "$soon/intermediate.key" \
  -CAcreateserial -days 365 -sha256 -extfile "$soon/ext.cnf" -extensions signer \
  -out "$soon/signer.pem" 2>/dev/null
expiring=$(good_site expiring-intermediate)
package "$expiring" ax "$ax_installer" "$soon/signer" "$soon/intermediate.pem"
preflight expiring-intermediate 0 "$expiring" "${test_root[@]}" -- "verdict: ACCEPTED" \
  'WARNING install_all_win_ax_sgn.z: issuer "Velto Test Intermediate (expiring)" valid until' \
  "less than 30 days from now (9)" "!ERROR"
preflight expiring-intermediate-days-5 0 "$expiring" "${test_root[@]}" --days 5 -- "verdict: ACCEPTED" "!WARNING"

# The installer's file version differs from the announced one: clients
# refuse it as they refuse a bad signature.
mismatch=$(good_site version-mismatch)
document 11.2.202.240 11.3.300.1 1 >"$mismatch/$pub/xml/version.xml"
preflight version-mismatch 1 "$mismatch" "${test_root[@]}" -- "verdict: REFUSED" \
  "ERROR   install_all_win_ax_sgn.z: installer file version 11.2.202.235, but version.xml announces 11.2.202.240 for ActiveX: clients refuse it (they log 1204) 11.2.202.235" \
  "counts a launch attempt" "after 7 attempts"
# No version resource: nothing ties it to the announcement, refused too.
bare=$(good_site no-version-resource)
package "$bare" pl "$bare_installer" "$pki/signer" "$pki/intermediate.pem"
preflight no-version-resource 1 "$bare" "${test_root[@]}" -- "verdict: REFUSED" \
  "ERROR   install_all_win_pl_sgn.z: the installer carries no version resource" "they log 1204"
# Signed content that is not a program.
text=$(good_site not-executable)
echo "release notes, not a program" >"$work/notes.txt"
package "$text" ax "$work/notes.txt" "$pki/signer" "$pki/intermediate.pem"
preflight not-executable 1 "$text" "${test_root[@]}" -- "signature and chain accepted by clients" \
  "is not a Windows executable" "cannot start it (1218)"

# Documents clients refuse, and files that are missing, empty or huge.
doc_case() {  # doc_case NAME PATTERN < document
  local site
  site=$(good_site "$1")
  cat >"$site/$pub/xml/version.xml"
  preflight "$1" 1 "$site" "${test_root[@]}" -- "verdict: REFUSED" "$2"
}
printf '<html><body><h1>Not Found</h1></body>\n' | doc_case document-html "they log event 1431"
printf '' | doc_case document-empty "version.xml: empty; clients log event 1411"
printf '<version><ActiveX major="11" minor="2" buildMajor="202"/></version>' |
  doc_case document-attribute "event 1434"
printf '<version><ActiveX major="11" minor="2" buildMajor="202" buildMinor="235"/><SAUConfig checkFrequency="1"/></version>' |
  doc_case document-no-plugin "event 1438"
huge=$(good_site document-huge)
truncate -s 17M "$huge/$pub/xml/version.xml"
preflight document-huge 1 "$huge" "${test_root[@]}" -- "version.xml: 17.0 MiB, more than the 16.0 MiB this check reads"
missing=$(good_site document-missing)
rm "$missing/$pub/xml/version.xml"
preflight document-missing 1 "$missing" "${test_root[@]}" -- "version.xml: missing from the site" \
  "NOTE    install_all_win_ax_sgn.z: installer file version 11.2.202.235"

gone=$(good_site package-missing)
rm "$gone/$pub/install/install_all_win_pl_sgn.z"
preflight package-missing 1 "$gone" "${test_root[@]}" -- "verdict: REFUSED" "install_all_win_pl_sgn.z: missing from the site" \
  "logs 1300"
page=$(good_site package-html)
cp "$src/tests/packages/not-found.html" "$page/$pub/install/install_all_win_ax_sgn.z"
preflight package-html 1 "$page" "${test_root[@]}" -- "install_all_win_ax_sgn.z: " "rejected by clients: they log 1217" \
  "not a signed message"
big=$(good_site package-huge)
truncate -s 129M "$big/$pub/install/install_all_win_pl_sgn.z"
preflight package-huge 1 "$big" "${test_root[@]}" -- "install_all_win_pl_sgn.z: 129.0 MiB: more than this check reads (128.0 MiB)"
empty=$(good_site package-empty)
: >"$empty/$pub/install/install_all_win_ax_sgn.z"
preflight package-empty 1 "$empty" "${test_root[@]}" -- "install_all_win_ax_sgn.z: empty; clients reject it (1217)"

# Names as a web server finds them: exactly, byte for byte. Wine, which
# runs the check, would open every one of these.
name_case() {  # name_case NAME FROM TO: FROM (relative to the site) renamed TO
  local site
  site=$(good_site "$1")
  mv "$site/$2" "$site/$3"
  preflight "$1" 1 "$site" "${test_root[@]}" -- "verdict: REFUSED" \
    "${4}: missing from the site under its exact name: the site has $3"
}
name_case name-document "$VELTO_SITE_DOCUMENT" "$pub/xml/Version.xml" version.xml
name_case name-activex "$VELTO_SITE_PACKAGE_AX" "$pub/install/install_all_win_AX_sgn.z" \
  install_all_win_ax_sgn.z
name_case name-plugin "$VELTO_SITE_PACKAGE_PL" "$pub/install/Install_all_win_pl_sgn.z" \
  install_all_win_pl_sgn.z
name_case name-folder "$pub/xml" "$pub/XML" version.xml

# A withdrawn edition (0.0.0.0 announced) needs no package: no client asks.
withdrawn=$(good_site withdrawn)
document 0.0.0.0 11.3.300.1 1 >"$withdrawn/$VELTO_SITE_DOCUMENT"
rm "$withdrawn/$VELTO_SITE_PACKAGE_AX"
preflight withdrawn 0 "$withdrawn" "${test_root[@]}" --installed ActiveX=11.2.202.228,Plugin=11.3.0.0 -- \
  "verdict: ACCEPTED" "NOTE    version.xml: ActiveX announces 0.0.0.0: the edition is withdrawn" \
  "NOTE    install_all_win_ax_sgn.z: not checked: the ActiveX edition is withdrawn" \
  "downloads install_all_win_pl_sgn.z and launches the installer" "!ERROR" "!WARNING"

# An installer newer than announced is another version all the same.
newer=$(good_site newer-installer)
document 11.2.202.230 11.3.300.1 1 >"$newer/$VELTO_SITE_DOCUMENT"
preflight newer-installer 1 "$newer" "${test_root[@]}" -- "verdict: REFUSED" \
  "ERROR   install_all_win_ax_sgn.z: installer file version 11.2.202.235, but version.xml announces 11.2.202.230 for ActiveX: clients refuse it"

# A zero byte: what clients parse depends on how the body is split.
{ document 11.2.202.235 11.3.300.1 1; printf '\0<!-- after the zero -->\n'; } |
  doc_case document-zero-byte "ERROR   version.xml: holds a zero byte at offset"

# Files the web server's user could not read: a warning each.
closed=$(good_site unreadable)
chmod o-r "$closed/$VELTO_SITE_PACKAGE_PL"
chmod o-x "$closed/$pub/xml"
preflight unreadable 0 "$closed" "${test_root[@]}" -- "verdict: ACCEPTED" \
  "WARNING install_all_win_pl_sgn.z: not readable for others" \
  "WARNING version.xml: not readable for others" "!install_all_win_ax_sgn.z: not readable" "!ERROR"

# The default root is the release root: a site signed under the test PKI is
# what every released client refuses. A test root must be named, and the
# first line says it is one.
preflight default-root 1 "$good" -- "verdict: REFUSED" \
  "1:NOTE    root: packages are checked against the release root (certs/package-root.der" \
  "SHA-256 $(cert_sha256 "$VELTO_RELEASE_ROOT")" "rejected by clients: they log 1217" \
  "!TEST root"
preflight test-root-named 0 "$good" "${test_root[@]}" -- "verdict: ACCEPTED" \
  "1:NOTE    root: TEST root: packages are checked against" \
  "released clients trust only the release root" "checked against a TEST root"
preflight release-root-named 1 "$good" --root "$VELTO_RELEASE_ROOT" -- "!TEST root"

# Symbolic links inside the site: the check reads through them, a host or
# an upload does not, so each is an error whatever it points to.
linked=$(good_site symlink-package)
mv "$linked/$pub/install/install_all_win_ax_sgn.z" "$work/outside-ax.z"
ln -s "$work/outside-ax.z" "$linked/$pub/install/install_all_win_ax_sgn.z"
preflight symlink-package 1 "$linked" "${test_root[@]}" -- "verdict: REFUSED" \
  "ERROR   site: a symbolic link, $pub/install/install_all_win_ax_sgn.z -> $work/outside-ax.z"
linked=$(good_site symlink-folder)
mv "$linked/$pub/xml" "$work/outside-xml"
ln -s ../../../../../../../outside-xml "$linked/$pub/xml"
preflight symlink-folder 1 "$linked" "${test_root[@]}" -- "verdict: REFUSED" "a symbolic link, $pub/xml -> ../"

# Wrong usage.
preflight usage-no-site 2 -- "usage: check-release.sh"
preflight usage-missing-folder 2 "$work/nowhere" -- "no such folder"
preflight usage-days 2 "$good" --days soon -- "--days needs a number"
preflight usage-installed 2 "$good" --installed 11.2.202.228 -- "--installed needs"
preflight usage-root 2 "$good" --root "$pki/root.pem" -- "is not a DER-encoded certificate"
preflight usage-url-scheme 2 --url http://localhost -- "--url needs https://HOST"
preflight usage-url-path 2 --url https://localhost/pub -- "without a port or a path"

echo "$failures case(s) failed"
[ "$failures" -eq 0 ]
