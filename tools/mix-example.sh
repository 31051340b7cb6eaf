#!/usr/bin/env bash
# Main job: builds the native tree (Release), generates example WAV files and
# mixes them through the filter into build/examples/mix.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --native

preset=native-release
jobs=${KORVO_JOBS:-$(nproc)}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs" --target korvo-mix >/dev/null

mix=build/$preset/bin/korvo-mix
out=build/examples
mkdir -p "$out"
"$mix" --generate-examples "$out" --force
inputs=()
for f in "$out"/*.wav; do
  [ "$(basename "$f")" = mix.wav ] || inputs+=("$f")
done
echo "mixing ${#inputs[@]} files: ${inputs[*]}"
"$mix" "${inputs[@]}" -o "$out/mix.wav" --force
ls -l "$out/mix.wav"
