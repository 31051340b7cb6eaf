#!/usr/bin/env bash
# Makes the release packages, named with the version in VERSION:
#   korvo-mixer-VERSION-windows.zip        the 32-bit and the 64-bit Windows
#                                          installs side by side (bin/x86/,
#                                          bin/x64/, one include/ and share/)
#   korvo-mixer-VERSION-linux-ARCH.tar.gz  the native install
# Both hold the host kit as a CMake package (lib/cmake/KorvoMixer/, the
# Windows kit's libraries in lib/x86/ and lib/x64/).
# Each target is built in its own tree under build/package/ (Release, without
# the test suites), installed with cmake --install into a staging directory
# and archived with cmake -E tar; the archives' listings are checked before
# the script says they are done.
#
#   tools/package.sh [--out DIR] [--reuse]
#   --out DIR  where the archives go (default: out/)
#   --reuse    package the test command's builds (build/win32, build/win64,
#              build/native) as they are, without building; tools/test-all.sh
#              checks the packaging this way.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

out=$root/out
reuse=0
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    --reuse) reuse=1; shift ;;
    *) echo "usage: tools/package.sh [--out DIR] [--reuse]" >&2; exit 2 ;;
  esac
done

version=$(head -n 1 VERSION)
jobs=${KORVO_JOBS:-$(nproc)}
windows=korvo-mixer-$version-windows
native=korvo-mixer-$version-linux-$(uname -m)
stage=$root/build/package/stage
mkdir -p "$out"
rm -rf "$stage"
mkdir -p "$stage"

# build_dir PRESET: the tree the package takes PRESET's install from.
build_dir() {
  if [ $reuse = 1 ]; then
    echo "$root/build/$1"
  else
    echo "$root/build/package/$1"
  fi
}

if [ $reuse = 0 ]; then
  tools/install-deps.sh
  for preset in win32 win64 native-release; do
    echo "=== package: building $preset"
    cmake --preset "$preset" -B "$(build_dir "$preset")" -DKORVO_TESTS=OFF >/dev/null
    cmake --build "$(build_dir "$preset")" -j "$jobs" >/dev/null
  done
  native_preset=native-release
else
  native_preset=native
fi

for preset in win32 win64; do
  cmake --install "$(build_dir "$preset")" --prefix "$stage/$windows" >/dev/null
done
cmake --install "$(build_dir "$native_preset")" --prefix "$stage/$native" >/dev/null

rm -f "$out/$windows.zip" "$out/$native.tar.gz"
(cd "$stage" && cmake -E tar cf "$out/$windows.zip" --format=zip "$windows")
(cd "$stage" && cmake -E tar czf "$out/$native.tar.gz" "$native")

# Fails unless the archive lists every one of the given paths.
check_listing() {
  local archive=$1 listing missing=()
  shift
  listing=$(cd "$stage" && cmake -E tar tf "$archive")
  for path in "$@"; do
    grep -qx "$path" <<<"$listing" || missing+=("$path")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    echo "package: $(basename "$archive") lacks ${missing[*]}" >&2
    exit 1
  fi
}
windows_files=()
for arch in x86 x64; do
  for f in korvo_mixer.ax korvo_mixer.ax.debug korvo-mix.exe korvo-mix.exe.debug korvo_mixer.tlb; do
    windows_files+=("$windows/bin/$arch/$f")
  done
done
docs=(include/korvo/korvo_mixer.h share/doc/korvo-mixer/README.md
  share/doc/korvo-mixer/docs/host-guide.md share/doc/korvo-mixer/examples/mix_host.c)
for variant in windows-x86 windows-x64; do
  windows_files+=("$windows/lib/cmake/KorvoMixer/KorvoMixerTargets-$variant.cmake")
done
for arch in x86 x64; do
  windows_files+=("$windows/lib/$arch/libkorvo_host_pcm.a" "$windows/lib/$arch/libkorvo_dsbase.a")
done
docs+=(lib/cmake/KorvoMixer/KorvoMixerConfig.cmake lib/cmake/KorvoMixer/KorvoMixerConfigVersion.cmake)
check_listing "$out/$windows.zip" "${windows_files[@]}" "${docs[@]/#/$windows/}"
check_listing "$out/$native.tar.gz" "$native/bin/korvo-mix" "$native/lib/libkorvo_mixer.so" \
  "$native/lib/libkorvo_platform.so" "$native/lib/cmake/KorvoMixer/KorvoMixerTargets-native.cmake" \
  "${docs[@]/#/$native/}"

echo "package: $out/$windows.zip"
echo "package: $out/$native.tar.gz"
