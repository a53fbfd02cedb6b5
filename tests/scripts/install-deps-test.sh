#!/usr/bin/env bash
# scripts/install-deps.sh, the whole script:
# - it never leaves its policy-rc.d behind: not when apt-get fails (a
#   package that does not exist), not when it succeeds, and a policy file
#   that was there before is not touched;
# - on a machine whose kernel cannot run 32-bit programs it registers the
#   emulator and ends saying so (exit 0); where they run it registers
#   nothing; where they still do not run after the registration it fails.
# apt-get, the binfmt_misc folder and the 32-bit probe are fakes in a
# scratch folder, so nothing on the machine changes.
# Usage: install-deps-test.sh <scratch folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch"

# The script installs as root (or through sudo) and enables i386 first when
# it is missing; neither is for a test to do.
if [ "$(id -u)" -ne 0 ] || ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "SKIP: needs root and the i386 architecture already enabled"
  exit 77
fi

# A fake apt-get: "update" succeeds; "install" notes whether the policy was
# in place, then fails for a package that does not exist, as apt-get does
# (exit 100), or succeeds when FAKE_APT_SUCCEEDS is set.
fake=$scratch/apt-get
cat >"$fake" <<'FAKE'
#!/bin/sh
[ "$1" = update ] && exit 0
if [ -e "$VELTO_POLICY_RC_D" ]; then echo present >"$FAKE_APT_LOG"; else echo absent >"$FAKE_APT_LOG"; fi
for p in "$@"; do
  case $p in velto-no-such-package) [ -n "${FAKE_APT_SUCCEEDS:-}" ] || { echo "E: Unable to locate package $p" >&2; exit 100; } ;; esac
done
exit 0
FAKE
chmod 755 "$fake"

failures=0
check() {  # check <what> <expected> <actual>
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}

run() {  # run <policy path>: the script's exit code
  set +e
  VELTO_APT_GET=$fake VELTO_POLICY_RC_D=$1 VELTO_EXTRA_PACKAGES=velto-no-such-package \
    FAKE_APT_LOG=$scratch/apt.log bash "$root/scripts/install-deps.sh" >"$scratch/out" 2>&1
  local code=$?
  set -e
  echo "$code"
}

# A package that does not exist: apt-get fails under set -e.
policy=$scratch/policy-rc.d
check "exit code of a failed installation" 100 "$(run "$policy")"
check "policy while apt-get ran" present "$(cat "$scratch/apt.log")"
check "policy after a failed installation" absent "$([ -e "$policy" ] && echo present || echo absent)"

# The same installation succeeding.
export FAKE_APT_SUCCEEDS=1
run "$policy" >/dev/null
check "policy while apt-get ran" present "$(cat "$scratch/apt.log")"
check "policy after a successful installation" absent \
  "$([ -e "$policy" ] && echo present || echo absent)"
unset FAKE_APT_SUCCEEDS

# Someone else's policy stays as it was, failure or not.
printf '#!/bin/sh\nexit 0\n' >"$policy"
check "exit code with a policy of someone else's" 100 "$(run "$policy")"
check "someone else's policy" '#!/bin/sh exit 0' "$(tr '\n' ' ' <"$policy" | sed 's/ $//')"

# The 32-bit probe, as the kernel answers it: "Exec format error" until an
# emulator entry is registered in the fake binfmt_misc folder, then the
# probe's own exit code 42; FAKE_EMULATOR_BROKEN keeps it failing.
binfmt=$scratch/binfmt
probe=$scratch/probe
cat >"$probe" <<'FAKE'
#!/bin/sh
if [ -z "${FAKE_EMULATOR_BROKEN:-}" ] && grep -q ':qemu-i386:' "$VELTO_BINFMT_DIR/register"; then
  exit 42
fi
echo "$0: cannot execute binary file: Exec format error" >&2
exit 126
FAKE
chmod 755 "$probe"

run_32bit() {  # run_32bit [VAR=VALUE...]: exit code and last line of the whole script
  rm -rf "$binfmt"
  mkdir -p "$binfmt"
  : >"$binfmt/register"
  set +e
  env "$@" VELTO_APT_GET=$fake VELTO_POLICY_RC_D=$policy VELTO_EXTRA_PACKAGES=velto-no-such-package \
    FAKE_APT_SUCCEEDS=1 FAKE_APT_LOG=$scratch/apt.log VELTO_BINFMT_DIR=$binfmt \
    VELTO_I386_PROBE=$probe bash "$root/scripts/install-deps.sh" >"$scratch/out" 2>&1
  local code=$?
  set -e
  echo "$code $(tail -n 1 "$scratch/out")"
}
rm -f "$policy"
check "a kernel without 32-bit programs" \
  "0 install-deps: 32-bit programs run through /usr/bin/qemu-i386-static" "$(run_32bit)"
check "the entry registered" ":qemu-i386:M::" "$(head -c 14 "$binfmt/register")"
check "the entry's interpreter" ":/usr/bin/qemu-i386-static:F" \
  "$(grep -o ':/usr/bin/qemu-i386-static:F$' "$binfmt/register")"
check "an emulator that does not help" \
  "1 install-deps: a 32-bit program still does not run after registering the emulator (exit 126: $probe: cannot execute binary file: Exec format error)" \
  "$(run_32bit FAKE_EMULATOR_BROKEN=1)"
printf '#!/bin/sh\nexit 42\n' >"$probe"
check "a kernel that runs 32-bit programs" "0 install-deps: installing velto-no-such-package" "$(run_32bit)"
check "nothing registered there" "" "$(cat "$binfmt/register")"

if [ "$failures" -gt 0 ]; then
  echo "--- last output of install-deps.sh"
  cat "$scratch/out"
  exit 1
fi
echo "install-deps-test: all checks passed"
