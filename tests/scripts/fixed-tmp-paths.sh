#!/usr/bin/env bash
# fixed-tmp-paths.sh SRC
#
# The recipes in the documentation make their scratch folders with mktemp,
# never at a fixed /tmp path that another local user could make first. Reads
# every Markdown page under SRC/docs, at any depth, and the READMEs of SRC
# and SRC/tools; prints each line that names a /tmp/ path (file:line:text)
# and exits 1 when there is one, 0 when there is none, 2 when SRC has no
# docs folder to read (a guard that reads nothing must not pass).
set -euo pipefail
src=${1:?usage: fixed-tmp-paths.sh SRC}
[ -d "$src/docs" ] || { echo "fixed-tmp-paths: $src has no docs folder" >&2; exit 2; }
pages=()
while IFS= read -r -d '' page; do pages+=("$page"); done \
  < <(find "$src/docs" -name '*.md' -type f -print0 | sort -z)
for readme in "$src/README.md" "$src/tools/README.md"; do
  [ ! -f "$readme" ] || pages+=("$readme")
done
[ ${#pages[@]} -gt 0 ] || { echo "fixed-tmp-paths: no page under $src/docs" >&2; exit 2; }
! grep -Hn '/tmp/' "${pages[@]}"
