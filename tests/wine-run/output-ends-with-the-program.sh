#!/usr/bin/env bash
# The Wine runner's output ends when its program does, also when that program
# started the prefix's session: the wineserver and its system processes
# (services.exe, explorer.exe, ...) outlive the program and keep its standard
# error. A reader waiting for them would make a test that happened to start
# the session last as long as every other test sharing its prefix.
#
#   output-ends-with-the-program.sh RUNNER win32|win64
#
# Runs in a prefix of its own, made here, whose server it stops at the end.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: output-ends-with-the-program.sh RUNNER win32|win64" >&2; exit 2; }
runner=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run-test.XXXXXX")
export KORVO_WINEPREFIX=$work/pfx KORVO_WINEARCH=$2 KORVO_RUN_TIMEOUT=120
cleanup() {
  WINEPREFIX=$KORVO_WINEPREFIX wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in out err; do
    [ -f "$work/$f" ] && sed "s/^/$f: /" "$work/$f" >&2
  done
  exit 1
}

# The prefix, made by the runner; then the end of that first session.
"$runner" cmd /c exit >/dev/null 2>&1 || fail "cannot make a prefix"
WINEPREFIX=$KORVO_WINEPREFIX wineserver -w

# A server that keeps its session for 90 s after the last program: the system
# processes start with the next program and stay when it has ended.
WINEPREFIX=$KORVO_WINEPREFIX wineserver -p90 </dev/null >/dev/null 2>&1 ||
  fail "cannot start a wineserver"

# Both streams through pipes, read to their ends as ctest reads them, each
# reader bounded well within the session's 90 s.
mkfifo "$work/out.fifo" "$work/err.fifo"
timeout 60 cat "$work/out.fifo" >"$work/out" &
out_reader=$!
timeout 60 cat "$work/err.fifo" >"$work/err" &
err_reader=$!
"$runner" cmd /c "echo to-stdout& echo to-stderr 1>&2& exit /b 3" >"$work/out.fifo" 2>"$work/err.fifo"
rc=$?
wait $out_reader
out_status=$?
wait $err_reader
err_status=$?

# Nothing is shown unless the session did outlive the program.
WINEPREFIX=$KORVO_WINEPREFIX wineserver -k >/dev/null 2>&1 ||
  fail "the session ended with the program; the runner was not put to the test"
[ $out_status -eq 0 ] || fail "standard output did not end with the program (reader: $out_status)"
[ $err_status -eq 0 ] || fail "standard error did not end with the program (reader: $err_status)"
[ $rc -eq 3 ] || fail "exit code $rc, not the program's 3"
[ "$(tr -d '\r' <"$work/out")" = "to-stdout" ] || fail "standard output is not the program's"
tr -d '\r' <"$work/err" | grep -qx 'to-stderr *' || fail "standard error is not the program's"
echo "PASS: the runner's output ended with its program; the session outlived it"
