#!/usr/bin/env bash
# tests/scripts/fixed-tmp-paths.sh, the documentation's guard against fixed
# /tmp paths: it reads the pages at every depth of docs/ (they live in
# docs/admin, docs/releases and deeper, not in docs/ itself), passes a clean
# tree, and refuses to pass when there is nothing to read. Then the guard
# over this checkout.
# Usage: fixed-tmp-paths-test.sh <scratch folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
guard=$root/tests/scripts/fixed-tmp-paths.sh
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch"

failures=0
# case NAME PAGE EXPECTED_STATUS EXPECTED_OUTPUT: a tree whose only pages
# are docs/README.md (clean) and PAGE holding a fixed path (none when PAGE is
# "-"), checked by the guard.
case_() {
  local name=$1 page=$2 expected=$3 pattern=$4 tree=$scratch/$1 status=0 output
  mkdir -p "$tree/docs"
  echo "Scratch folders: t=\$(mktemp -d)" >"$tree/docs/README.md"
  if [ "$page" != - ]; then
    mkdir -p "$(dirname "$tree/$page")"
    printf 'Intro\n\n    cp site.tar /tmp/velto-site/\n' >"$tree/$page"
  fi
  output=$(bash "$guard" "$tree" 2>&1) || status=$?
  if [ "$status" = "$expected" ] && grep -qF -- "$pattern" <<<"$output"; then
    echo "PASS: $name"
  else
    echo "FAIL: $name: exit $status (expected $expected): $output"
    failures=$((failures + 1))
  fi
}
case_ top-level-page docs/notes.md 1 "docs/notes.md:3:"
case_ admin-page docs/admin/troubleshooting.md 1 "docs/admin/troubleshooting.md:3:"
case_ releases-page docs/releases/README.md 1 "docs/releases/README.md:3:"
case_ two-levels-down docs/fleet/examples/run.md 1 "docs/fleet/examples/run.md:3:"
case_ checkout-readme README.md 1 "README.md:3:"
case_ tools-readme tools/README.md 1 "tools/README.md:3:"
case_ clean - 0 ""
# Not a page: another kind of file is not read.
case_ not-markdown docs/admin/notes.txt 0 ""

# No docs folder at all: the guard refuses rather than passing on nothing.
mkdir -p "$scratch/empty"
status=0
bash "$guard" "$scratch/empty" >/dev/null 2>&1 || status=$?
if [ "$status" = 2 ]; then echo "PASS: no docs folder"; else
  echo "FAIL: no docs folder: exit $status (expected 2)"; failures=$((failures + 1)); fi

# This checkout.
if output=$(bash "$guard" "$root" 2>&1); then echo "PASS: this checkout"; else
  echo "FAIL: this checkout: $output"; failures=$((failures + 1)); fi

echo "$failures case(s) failed"
[ "$failures" -eq 0 ]
