#!/usr/bin/env bash
# korvo-mix's Windows builds under Wine against the native build on the same
# machine in the same run: the mix of nine inputs of S seconds (default 120),
# with the default lock-step pump, by the median of several runs, interleaved.
# "The mix itself" leaves Wine's start-up out: each figure is the median time
# of the long mix minus the median time of the same command on inputs of 10 ms
# (process start, COM, the module, the graph, a single step). Also checks that
# every build writes the same bytes, with both pumps, and times one threaded
# run under Wine for comparison. Not part of CI.
#
#   bench/windows-speed.sh [--runs N] [--seconds S] [--builds "win32 win64"]
#
# Builds korvo-mix with the native-release preset and each Windows preset
# into build/<preset>; the Wine prefixes live in build/<preset>/wineprefix.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
seconds=120
inputs=9
builds="win32 win64"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --builds) builds=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--seconds S] [--builds \"win32 win64\"]" >&2; exit 2 ;;
  esac
done

echo "windows-speed: building (native-release and $builds)"
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target korvo-mix korvo_mixer korvo_peer_tool \
  -j "$(nproc)" >/dev/null
for b in $builds; do
  cmake --preset "$b" >/dev/null
  cmake --build --preset "$b" --target korvo-mix korvo_mixer -j "$(nproc)" >/dev/null
done

work=$(mktemp -d)
servers=()
cleanup() {
  for prefix in "${servers[@]}"; do
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
tool=build/native-release/bench/korvo_peer_tool
mkdir -p "$work/long" "$work/short"
"$tool" generate "$work/long" "$seconds" "$inputs" >/dev/null
"$tool" generate "$work/short" 0.01 "$inputs" >/dev/null
long=(); short=()
for k in $(seq 1 "$inputs"); do
  long+=("$work/long/in$k.wav")
  short+=("$work/short/in$k.wav")
done

# One persistent Wine server per prefix, so that no run pays for starting one.
for b in $builds; do
  prefix=$PWD/build/$b/wineprefix
  KORVO_WINEPREFIX=$prefix tools/wine-run.sh "build/$b/bin/korvo-mix.exe" --version >/dev/null
  WINEPREFIX=$prefix wineserver -p || true  # already running: as good
  servers+=("$prefix")
done

# run BUILD long|short [ARGS...]: one mix, its wall seconds appended to a log.
run() {
  local build=$1 size=$2
  shift 2
  local -n files=$size
  local out="$work/out-$build-$size.wav"
  local start end
  start=$(date +%s.%N)
  if [ "$build" = native ]; then
    build/native-release/bin/korvo-mix "${files[@]}" -o "$out" --force -q --no-progress "$@"
  else
    KORVO_WINEPREFIX=$PWD/build/$build/wineprefix tools/wine-run.sh \
      "build/$build/bin/korvo-mix.exe" "${files[@]}" -o "$out" --force -q --no-progress "$@"
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }' >>"$work/$build-$size.times"
}

for r in $(seq 1 "$runs"); do
  for b in native $builds; do
    run "$b" long
    run "$b" short
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A mix
for b in native $builds; do
  l=$(median <"$work/$b-long.times")
  s=$(median <"$work/$b-short.times")
  mix[$b]=$(awk -v l="$l" -v s="$s" 'BEGIN { printf "%.4f", l - s }')
  printf '%-8s whole run %7.3f s, start-up (10 ms inputs) %6.3f s, the mix itself %7.3f s\n' \
    "$b" "$l" "$s" "${mix[$b]}"
done

same=yes
for b in $builds; do
  cmp -s "$work/out-native-long.wav" "$work/out-$b-long.wav" || same=no
done
echo "every build wrote the same bytes (lock step): $same"

for b in $builds; do
  start=$(date +%s.%N)
  KORVO_WINEPREFIX=$PWD/build/$b/wineprefix tools/wine-run.sh "build/$b/bin/korvo-mix.exe" \
    "${long[@]}" -o "$work/out-$b-threaded.wav" --force -q --no-progress --threaded
  end=$(date +%s.%N)
  cmp -s "$work/out-native-long.wav" "$work/out-$b-threaded.wav" && t_same=yes || t_same=no
  printf '%-8s --threaded (system graph manager), one run: %.2f s, same bytes: %s\n' \
    "$b" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$t_same"
done

echo
echo "$inputs inputs of $seconds s, 16-bit stereo 48 kHz; medians of $runs runs, interleaved"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(wine --version)"
for b in $builds; do
  awk -v b="$b" -v w="${mix[$b]}" -v n="${mix[native]}" 'BEGIN {
    printf "target: %s mix within 3 x the native lock-step mix: %.2f x, %s\n", b, w / n, (w <= 3 * n) ? "met" : "missed" }'
done
