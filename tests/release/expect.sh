# Sourced by the release tests: run a command, judge what it says.
#
#   expect NAME STATUS PATTERN... -- COMMAND...
#
# COMMAND must exit with STATUS, and its output (standard output and error)
# hold every PATTERN as a fixed string; a PATTERN starting with "!" must not
# occur, one starting with "1:" must be in the first line, one starting with
# "once:" must be in exactly one line. Prints PASS or
# FAIL with what was wrong and the whole output; counts FAILs in $failures.
failures=0

expect() {
  local name=$1 status=$2
  shift 2
  local patterns=()
  while [ "$1" != -- ]; do patterns+=("$1"); shift; done
  shift
  local output actual=0
  output=$("$@" 2>&1) || actual=$?
  local ok=yes pattern
  [ "$actual" = "$status" ] || { ok=no; echo "$name: exit $actual, expected $status"; }
  for pattern in "${patterns[@]}"; do
    if [ "${pattern#!}" != "$pattern" ]; then
      if grep -qF -- "${pattern#!}" <<<"$output"; then ok=no; echo "$name: unexpected: ${pattern#!}"; fi
    elif [ "${pattern#1:}" != "$pattern" ]; then
      if ! head -1 <<<"$output" | grep -qF -- "${pattern#1:}"; then
        ok=no; echo "$name: not in the first line: ${pattern#1:}"
      fi
    elif [ "${pattern#once:}" != "$pattern" ]; then
      local count
      count=$(grep -cF -- "${pattern#once:}" <<<"$output" || true)
      if [ "$count" != 1 ]; then
        ok=no; echo "$name: in $count lines, not in exactly one: ${pattern#once:}"
      fi
    elif ! grep -qF -- "$pattern" <<<"$output"; then
      ok=no; echo "$name: missing: $pattern"
    fi
  done
  if [ $ok = yes ]; then
    echo "PASS $name"
  else
    failures=$((failures + 1))
    echo "FAIL $name; it said:"
    sed 's/^/    /' <<<"$output"
  fi
}
