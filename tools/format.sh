#!/usr/bin/env bash
# clang-format 14 (the version tools/install-deps.sh installs: formatting
# differs between versions) with the committed .clang-format over every C and
# C++ file of the tree.
#
#   tools/format.sh           # check: lists each file that differs, exits 1
#   tools/format.sh --fix     # rewrites the files that differ
set -uo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null || { echo "format: $format is missing (tools/install-deps.sh --native)" >&2; exit 2; }

mapfile -t files < <(find . \( -path ./build -o -path ./out -o -path ./.git \) -prune -o \
  -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) -print | sed 's|^\./||' | sort)

if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  echo "format: ${#files[@]} files formatted"
  exit 0
fi
# One run over all files; each difference is reported as file:line:col: error.
report=$("$format" --dry-run -Werror "${files[@]}" 2>&1)
status=$?
mapfile -t differ < <(sed -nE 's/^([^:]+):[0-9]+:[0-9]+: error: .*/\1/p' <<<"$report" | sort -u)
if [ $status -ne 0 ]; then
  [ ${#differ[@]} -eq 0 ] && echo "$report"
  printf 'format: differs from clang-format: %s\n' "${differ[@]}"
  echo "format: tools/format.sh --fix rewrites them"
  exit 1
fi
echo "format: ${#files[@]} files as clang-format writes them"
