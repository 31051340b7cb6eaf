#!/usr/bin/env bash
# Installs what the two builds and their tests need on a Debian machine:
# cmake, g++, GoogleTest sources, Google Benchmark (bench/), clang (the
# native-clang build) with libFuzzer's runtime (the fuzz targets), clang-format
# and clang-tidy of one version, 14, which tools/format.sh and tools/tidy.sh
# call by that name (formatting differs between versions), the mingw-w64 i686
# and x86_64 cross compilers with their widl (mingw-w64-tools, for the type
# library), 32-bit and 64-bit Wine, each with GStreamer's good plugins of its
# own architecture (Wine's WAVE Parser needs them), and for the property
# page's tests a virtual X server (xvfb), ImageMagick (import and identify, for
# the screenshots) and Wine's own fonts (fonts-wine).
# Does nothing for packages that are already there. Needs root for apt-get.
# --native installs only what the native build needs (the main job).
set -euo pipefail

native_pkgs=(cmake g++ make googletest libbenchmark-dev binutils file clang libclang-rt-14-dev
  clang-format-14 clang-tidy-14)
cross_pkgs=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 gstreamer1.0-plugins-good:i386
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-tools wine64 gstreamer1.0-plugins-good:amd64
  xvfb imagemagick fonts-wine)

wanted=("${native_pkgs[@]}" "${cross_pkgs[@]}")
[ "${1:-}" = "--native" ] && wanted=("${native_pkgs[@]}")

missing=()
for p in "${wanted[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && { echo "install-deps: everything is installed"; exit 0; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "install-deps: installing ${missing[*]}"
if [ "${1:-}" != "--native" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
