#!/usr/bin/env bash
# Runs clang-tidy 14 with the committed .clang-tidy over the product's C++
# sources (platform, dsbase, filter, mixpin, module, host, tools, examples;
# the headers they include come with them) as the native-clang build compiles
# them. Exits non-zero on any finding.
#
#   tools/tidy.sh                  # every product source
#   tools/tidy.sh host/wav/*.cpp   # these files only
#
# KORVO_JOBS sets the parallel clang-tidy processes (default: the cores).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build/native-clang
tidy=clang-tidy-14
command -v "$tidy" >/dev/null || { echo "tidy: $tidy is missing (tools/install-deps.sh --native)" >&2; exit 2; }

# The compile commands come from the native-clang configuration.
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset native-clang >"$build.tidy-configure.log" 2>&1 ||
    { cat "$build.tidy-configure.log" >&2; exit 1; }
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(grep -oE '"file": *"[^"]+"' "$build/compile_commands.json" |
    sed -E 's/.*"([^"]+)"$/\1/' |
    grep -E "^$root/(platform|dsbase|filter|mixpin|module|host|tools|examples)/" | sort -u)
fi
echo "tidy: ${#files[@]} sources with $($tidy --version | grep -oE 'version [0-9.]+')"
# One source per process: clang-tidy 14's analyzer carries state from one
# file to the next within a process and then reports what is not there.
printf '%s\n' "${files[@]}" |
  xargs -P "${KORVO_JOBS:-$(nproc)}" -n 1 "$tidy" -p "$build" --quiet 2>/dev/null
status=$?
[ $status -eq 0 ] && echo "tidy: no findings" || echo "tidy: FINDINGS (above)"
exit $status
