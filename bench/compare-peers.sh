#!/usr/bin/env bash
# Mixes the same inputs with korvo-mix, FFmpeg's amix and GStreamer's
# audiomixer, several runs each, interleaved, and prints per tool the median
# CPU and wall seconds, audio-seconds of output per CPU-second, the ratios to
# korvo-mix, and whether the output equals the exact sum of the inputs
# clipped once to int16, computed here (or else the sum that saturates after
# every input, which depends on the order). Then the live cost: korvo_live_cost against GStreamer's live
# audiomixer over the same number of live sources. Not part of CI.
#
#   bench/compare-peers.sh [--runs N] [--seconds S] [--live-seconds S]
#                          [--no-live] [--wine] [--build-dir DIR] [--wine-build-dir DIR]
#
# Needs root (or sudo) only to install what is missing: ffmpeg,
# gstreamer1.0-tools, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good.
# Builds korvo-mix and the bench programs with the native-release preset
# (into build/native-release unless --build-dir says otherwise); --wine also
# builds the win32 preset (into build/win32 unless --wine-build-dir says
# otherwise) and runs the live cost under Wine as well.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
seconds=60
inputs=9
live_seconds=20
live=1
wine=0
build=build/native-release
wine_build=build/win32
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --live-seconds) live_seconds=$2; shift 2 ;;
    --no-live) live=0; shift ;;
    --wine) wine=1; shift ;;
    --build-dir) build=$2; shift 2 ;;
    --wine-build-dir) wine_build=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--seconds S] [--live-seconds S] [--no-live] [--wine]" \
            "[--build-dir DIR] [--wine-build-dir DIR]" >&2
       exit 2 ;;
  esac
done

# The peers, from Debian, for this machine's own architecture (the i386
# GStreamer plugins that Wine uses do not count).
arch=$(dpkg --print-architecture)
missing=()
for p in ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good; do
  dpkg-query -W -f='${Status}' "$p:$arch" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p:$arch")
done
if [ ${#missing[@]} -ne 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "compare-peers: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

echo "compare-peers: building (native-release) into $build"
cmake --preset native-release -B "$build" >/dev/null
cmake --build "$build" --target korvo-mix korvo_mixer korvo_peer_tool korvo_live_cost \
  -j "$(nproc)" >/dev/null
korvo=$build/bin/korvo-mix
tool=$build/bench/korvo_peer_tool
live_cost=$build/bench/korvo_live_cost

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" generate "$work" "$seconds" "$inputs"
"$tool" reference "$work" "$inputs"

wavs=(); ffmpeg_inputs=(); gst_inputs=()
for k in $(seq 1 "$inputs"); do
  wavs+=("$work/in$k.wav")
  ffmpeg_inputs+=(-f s16le -ar 48000 -ac 2 -i "$work/in$k.raw")
  gst_inputs+=(filesrc "location=$work/in$k.raw" ! rawaudioparse use-sink-caps=false format=pcm
               pcm-format=s16le sample-rate=48000 num-channels=2 ! m.)
done

run_tool() {
  case "$1" in
    korvo-mix) "$korvo" "${wavs[@]}" -o "$work/out-$1.wav" --force --quiet --no-progress ;;
    korvo-mix-threaded)
      "$korvo" "${wavs[@]}" -o "$work/out-$1.wav" --force --quiet --no-progress --threaded ;;
    ffmpeg)
      ffmpeg -nostdin -v error -y "${ffmpeg_inputs[@]}" \
        -filter_complex "amix=inputs=$inputs:normalize=0" -f s16le -ar 48000 -ac 2 "$work/out-$1.raw" ;;
    gstreamer)
      gst-launch-1.0 -q audiomixer name=m ! filesink "location=$work/out-$1.raw" sync=false \
        "${gst_inputs[@]}" >/dev/null ;;
  esac
}

tools=(korvo-mix korvo-mix-threaded ffmpeg gstreamer)
TIMEFORMAT='%3R %3U %3S'
for r in $(seq 1 "$runs"); do
  for t in "${tools[@]}"; do
    # No output left from the last run: replacing or truncating a file makes
    # the file system flush it, which would be timed too.
    rm -f "$work/out-$t.wav" "$work/out-$t.raw"
    sync
    { time run_tool "$t" 2>>"$work/$t.log" ; } 2>>"$work/$t.times"
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A cpu wall same
for t in "${tools[@]}"; do
  wall[$t]=$(awk '{ print $1 }' "$work/$t.times" | median)
  cpu[$t]=$(awk '{ print $2 + $3 }' "$work/$t.times" | median)
  out="$work/out-$t.raw"; skip=0
  [ -f "$out" ] || { out="$work/out-$t.wav"; skip=44; }
  if cmp -s -i "$skip:0" "$out" "$work/ref-clip-once.raw"; then
    same[$t]="yes"
  elif cmp -s -i "$skip:0" "$out" "$work/ref-sequential.raw"; then
    same[$t]="no (it saturates after every input)"
  else
    same[$t]="no"
  fi
done

echo
echo "Offline: $inputs inputs of $seconds s, 16-bit stereo 48 kHz; median of $runs runs each, interleaved"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
printf '%-20s %8s %8s %14s %12s %10s  %s\n' tool "CPU s" "wall s" "audio-s/CPU-s" "korvo x" "wall x" "equals the exact sum clipped once"
for t in "${tools[@]}"; do
  awk -v t="$t" -v c="${cpu[$t]}" -v w="${wall[$t]}" -v kc="${cpu[korvo-mix]}" -v kw="${wall[korvo-mix]}" \
      -v s="$seconds" -v same="${same[$t]}" 'BEGIN {
    printf "%-20s %8.3f %8.3f %14.0f %12.2f %10.2f  %s\n", t, c, w, s / c, c / kc, w / kw, same }'
done
awk -v kc="${cpu[korvo-mix]}" -v kw="${wall[korvo-mix]}" -v gc="${cpu[gstreamer]}" -v gw="${wall[gstreamer]}" \
    -v fc="${cpu[ffmpeg]}" -v fw="${wall[ffmpeg]}" 'BEGIN {
  printf "target: audio-s per CPU-s at least 2 x GStreamer'"'"'s: %.2f x, %s\n", gc / kc, (gc / kc >= 2) ? "met" : "missed"
  printf "target: audio-s per CPU-s at least 8 x FFmpeg'"'"'s:    %.2f x, %s\n", fc / kc, (fc / kc >= 8) ? "met" : "missed"
  printf "target: faster than both in wall time:            %s\n", (kw < gw && kw < fw) ? "met" : "missed" }'
echo "(korvo x: the tool's CPU seconds over korvo-mix's, i.e. korvo-mix's advantage in audio-s per CPU-s;"
echo " wall x: the tool's wall seconds over korvo-mix's)"

[ "$live" -eq 1 ] || exit 0

echo
echo "Live: 1 main + $inputs mixing sources, 10 ms buffers, $live_seconds s"
echo "-- korvo (threaded, polling), common clock:"
"$live_cost" --seconds "$live_seconds" --inputs "$inputs"
echo "-- korvo, sources staggered over the period:"
"$live_cost" --seconds "$live_seconds" --inputs "$inputs" --spread
if [ "$wine" -eq 1 ]; then
  echo "-- korvo under Wine (win32 build), common clock:"
  cmake --preset win32 -B "$wine_build" >/dev/null
  cmake --build "$wine_build" --target korvo_live_cost -j "$(nproc)" >/dev/null
  KORVO_RUN_TIMEOUT=$((live_seconds * 3 + 120)) tools/wine-run.sh "$wine_build/bench/korvo_live_cost.exe" \
    --seconds "$live_seconds" --inputs "$inputs" | tr -d '\r'
fi

# GStreamer: the same number of live test sources, once into fakesinks and
# once through audiomixer; the difference is what the mixer adds.
caps="audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved"
src=(audiotestsrc is-live=true wave=white-noise volume=0.25 samplesperbuffer=480 ! "$caps")
alone=(); mixed=(audiomixer name=m ! fakesink sync=true)
for k in $(seq 0 "$inputs"); do
  alone+=("${src[@]}" ! fakesink sync=true)
  mixed+=("${src[@]}" ! m.)
done
gst_cpu() {
  local t
  t=$({ time timeout -s INT "$live_seconds" gst-launch-1.0 -q -e "$@" >/dev/null 2>&1 ; } 2>&1 | tail -n 1)
  echo "$t" | awk '{ printf "%.2f", 100 * ($2 + $3) / $1 }'
}
ga=$(gst_cpu "${alone[@]}")
gm=$(gst_cpu "${mixed[@]}")
echo "-- GStreamer live audiomixer:"
echo "sources alone:     CPU $ga % of one core"
echo "through the mixer: CPU $gm % of one core"
awk -v a="$ga" -v m="$gm" 'BEGIN { printf "the mixer adds:    CPU %.2f %% of one core\n", m - a }'
