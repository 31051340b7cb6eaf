#!/usr/bin/env bash
# Checks the formatting (clang-format 14), then builds and runs every test
# suite: native, native with clang (which checks the lock annotations), native
# under ASan+UBSan and under TSan, the 32-bit Windows build under 32-bit Wine
# and the 64-bit one under 64-bit Wine. Exits non-zero on any failure.
# KORVO_BUILDS limits the builds, e.g. KORVO_BUILDS="native win32".
# KORVO_TIDY=1 adds a clang-tidy run over the product (tools/tidy.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh || exit 1

jobs=${KORVO_JOBS:-$(nproc)}
builds=${KORVO_BUILDS:-"native native-clang native-asan native-tsan win32 win64"}
failed=()

# The formatting first: a difference fails the run, the builds still run.
echo "=== format: clang-format 14 over the tree"
if ! tools/format.sh; then
  failed+=("format")
fi

for preset in $builds; do
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >"build-$preset.log" 2>&1 ||
     ! cmake --build --preset "$preset" -j "$jobs" >>"build-$preset.log" 2>&1; then
    tail -n 60 "build-$preset.log"
    echo "=== $preset: BUILD FAILED (full log: build-$preset.log)"
    failed+=("$preset")
    continue
  fi
  echo "=== $preset: test"
  if ! ctest --preset "$preset" -j "$jobs" 2>&1 | tee "test-$preset.log" | grep -E '^\[==========\]|^\[  (PASSED|FAILED) |^[0-9]+% tests passed|tests failed|\*\*\*|WATCHDOG|Test +#|FAILED|ERROR|runtime error|WARNING: ThreadSanitizer|LeakSanitizer'; then
    :
  fi
  if ! grep -q '100% tests passed' "test-$preset.log"; then
    echo "=== $preset: TESTS FAILED (full log: test-$preset.log)"
    failed+=("$preset")
  fi
done

# The packaging, from the builds above as they are (no build of its own):
# both Windows installs side by side in the zip, the native one in the
# tarball, each archive's listing checked. Needs native, win32 and win64.
if [[ " $builds " == *" native "* && " $builds " == *" win32 "* && " $builds " == *" win64 "* ]]; then
  echo "=== package: archives from the native, win32 and win64 builds"
  if tools/package.sh --reuse --out build/package-check >package-check.log 2>&1; then
    grep -E '^package: ' package-check.log
  else
    tail -n 20 package-check.log
    echo "=== package: PACKAGING FAILED (full log: package-check.log)"
    failed+=("package")
  fi
fi

# clang-tidy with the committed .clang-tidy, on the native-clang build's
# compile commands; on request only.
if [ "${KORVO_TIDY:-0}" != 0 ]; then
  echo "=== tidy: clang-tidy 14 over the product's sources"
  if KORVO_JOBS=$jobs tools/tidy.sh >tidy.log 2>&1; then
    tail -n 1 tidy.log
  else
    grep -E 'error:' tidy.log | head -n 40
    echo "=== tidy: FINDINGS (full log: tidy.log)"
    failed+=("tidy")
  fi
fi

# The fuzz targets (clang, ASan+UBSan), a bounded run each from their seeds;
# KORVO_FUZZ=0 skips them, KORVO_FUZZ_SECONDS sets the time per target.
if [ "${KORVO_FUZZ:-1}" != 0 ]; then
  echo "=== native-fuzz: build and fuzz, ${KORVO_FUZZ_SECONDS:-20} s per target"
  if tools/fuzz.sh --seconds "${KORVO_FUZZ_SECONDS:-20}" >test-native-fuzz.log 2>&1; then
    grep -E '^fuzz ' test-native-fuzz.log
  else
    tail -n 40 test-native-fuzz.log
    echo "=== native-fuzz: FUZZING FAILED (full log: test-native-fuzz.log)"
    failed+=("native-fuzz")
  fi
fi

# One closing line over all builds, counted from ctest's own summaries.
total=0; bad=0
for preset in $builds; do
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "test-$preset.log" 2>/dev/null | tail -n 1)
  if [ -n "$line" ]; then
    bad=$((bad + $(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')))
    total=$((total + $(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')))
  fi
done
echo "test-programs: $((total - bad)) passed, $bad failed"

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All builds passed: $builds"
