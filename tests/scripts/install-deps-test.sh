#!/usr/bin/env bash
# scripts/install-deps.sh never leaves its policy-rc.d behind: not when
# apt-get fails (a package that does not exist), not when it succeeds, and a
# policy file that was there before is not touched. apt-get is a fake and
# the policy file lies in a scratch folder, so nothing on the machine
# changes. Usage: install-deps-test.sh <scratch folder>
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

if [ "$failures" -gt 0 ]; then
  echo "--- last output of install-deps.sh"
  cat "$scratch/out"
  exit 1
fi
echo "install-deps-test: all checks passed"
