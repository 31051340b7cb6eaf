#!/usr/bin/env bash
# Builds the libFuzzer targets (preset native-fuzz: clang, ASan+UBSan) and runs
# each one from its committed seeds for a bounded time. Exits non-zero when a
# target finds a crash, a hang or a leak; the input that did it is kept under
# <build>/fuzz-artifacts/<target>/ and belongs in tests/fuzz/regressions/.
#
#   tools/fuzz.sh                     # 20 seconds per target (what CI runs)
#   tools/fuzz.sh --seconds 600       # longer, locally
#   tools/fuzz.sh --runs 10000000 --jobs 5 --target mixing_intake
#
# --seconds N   time per target (per job); 0 means no time limit
# --runs N      stop a target after N executions in total (over its jobs)
# --jobs J      parallel fuzzing processes per target (default 1)
# --target T    only this target (media_types, mixing_intake, pcm_mixer,
#               wav_reader); may be repeated
# --build DIR   build directory (default build/native-fuzz)
# Each target's line "fuzz <target>: N executions ..." gives the figures.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=20
runs=0
jobs=1
build=build/native-fuzz
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "fuzz.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=(media_types mixing_intake pcm_mixer wav_reader)
case "$build" in /*) ;; *) build="$root/$build" ;; esac

echo "fuzz.sh: building the fuzz targets in $build"
if ! cmake --preset native-fuzz -B "$build" >"$build.configure.log" 2>&1 ||
   ! cmake --build "$build" --target korvo_fuzz_targets -j "${KORVO_JOBS:-$(nproc)}" \
       >"$build.build.log" 2>&1; then
  tail -n 40 "$build.configure.log" "$build.build.log" 2>/dev/null
  echo "fuzz.sh: BUILD FAILED"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
total=0
for t in "${targets[@]}"; do
  exe="$build/tests/fuzz/fuzz_$t"
  seeds="$root/tests/fuzz/corpus/$t"
  regressions="$root/tests/fuzz/regressions/$t"
  work="$build/fuzz-work/$t"
  corpus="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-artifacts/$t"
  if [ ! -x "$exe" ]; then
    echo "fuzz.sh: no target $t"
    failed+=("$t")
    continue
  fi
  mkdir -p "$work" "$corpus" "$artifacts"
  rm -f "$work"/fuzz-*.log "$work/run.log"
  args=(-print_final_stats=1 -timeout=10 -rss_limit_mb=2560 -max_len=4096
        "-artifact_prefix=$artifacts/")
  [ "$seconds" -gt 0 ] && args+=("-max_total_time=$seconds")
  if [ "$runs" -gt 0 ]; then
    args+=("-runs=$(( (runs + jobs - 1) / jobs ))")
  fi
  [ "$jobs" -gt 1 ] && args+=("-jobs=$jobs" "-workers=$jobs")
  dirs=("$corpus" "$seeds")
  [ -d "$regressions" ] && dirs+=("$regressions")
  started=$(date +%s)
  (cd "$work" && "$exe" "${args[@]}" "${dirs[@]}" >"$work/run.log" 2>&1)
  rc=$?
  elapsed=$(( $(date +%s) - started ))
  # One process prints its own figures; parallel jobs each print theirs into
  # fuzz-<n>.log (which the parent repeats in its own output).
  logs=("$work/run.log")
  [ "$jobs" -gt 1 ] && logs=("$work"/fuzz-*.log)
  execs=$(cat "${logs[@]}" 2>/dev/null |
          sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  crashes=$(find "$artifacts" -type f | wc -l)
  total=$((total + execs))
  echo "fuzz $t: $execs executions in ${elapsed} s, $jobs job(s), $crashes artifact(s), exit $rc"
  if [ "$rc" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    grep -hE 'ERROR|invariant failed|runtime error|SUMMARY' "$work/run.log" "$work"/fuzz-*.log \
      2>/dev/null | head -n 20
    echo "fuzz.sh: $t FAILED; inputs in $artifacts, logs in $work"
    failed+=("$t")
  fi
done
echo "fuzz total: $total executions"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz.sh: no crash"
