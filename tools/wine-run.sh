#!/usr/bin/env bash
# Runs a Windows program under Wine, as ctest's cross emulator for both
# Windows builds. KORVO_WINEPREFIX names the prefix to use (created on first
# use); without it a throwaway prefix is made and removed afterwards.
# KORVO_RUN_TIMEOUT bounds the run. The program's output and exit code are
# ours, and our output ends when the program does.
# A new prefix is made for the program's bitness: a 32-bit one for a 32-bit
# program (plain 32-bit Wine), a WoW64 one for a 64-bit program (runs 32-bit
# programs too). KORVO_WINEARCH=win32|win64 overrides that choice. A 64-bit
# program cannot run in an existing 32-bit prefix; that is reported, not tried.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2; exit 2; }

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
timeout_s=${KORVO_RUN_TIMEOUT:-600}

# The PE machine field of a program: 14c for i386, 8664 for x86-64; empty when
# the file is not a PE image.
pe_machine() {
  local pe
  [ -f "$1" ] || return 0
  [ "$(head -c 2 "$1" 2>/dev/null)" = "MZ" ] || return 0
  pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  [ -n "$pe" ] || return 0
  [ "$(od -An -c -j "$pe" -N 2 "$1" | tr -d ' ')" = "PE" ] || return 0
  od -An -t x2 -j $((pe + 4)) -N 2 "$1" | tr -d ' ' | sed 's/^0*//'
}

case "$(pe_machine "$1")" in
  14c) program_arch=win32 ;;
  8664) program_arch=win64 ;;
  *) program_arch="" ;;
esac
new_prefix_arch=${KORVO_WINEARCH:-$program_arch}
case "$new_prefix_arch" in
  "" | win32 | win64) ;;
  *) echo "wine-run: KORVO_WINEARCH must be win32 or win64, not '$new_prefix_arch'" >&2; exit 2 ;;
esac

cleanup_prefix=""
if [ -n "${KORVO_WINEPREFIX:-}" ]; then
  export WINEPREFIX=$KORVO_WINEPREFIX
else
  WINEPREFIX=$(mktemp -d)/pfx
  export WINEPREFIX
  cleanup_prefix=$(dirname "$WINEPREFIX")
fi

# Several test programs may start at once; only one of them creates the prefix.
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    if [ -n "$new_prefix_arch" ]; then
      WINEARCH=$new_prefix_arch wineboot -i >/dev/null 2>&1 || true
    else
      wineboot -i >/dev/null 2>&1 || true
    fi
    wineserver -w || true
  fi
) 9>"$WINEPREFIX.lock"

if [ "$program_arch" = win64 ] && grep -qx '#arch=win32' "$WINEPREFIX/system.reg" 2>/dev/null; then
  echo "wine-run: $1 is a 64-bit program, but $WINEPREFIX is a 32-bit prefix;" \
    "remove it or name another one (64-bit programs need a WoW64 prefix)" >&2
  [ -z "$cleanup_prefix" ] || rm -rf "$cleanup_prefix"
  exit 2
fi

# The first Wine program of a session starts the prefix's wineserver and its
# system processes (services.exe, explorer.exe, winedevice.exe, ...), which
# keep that program's standard error open until the session ends: some
# seconds after the last program of the prefix, which may be another test's.
# A caller that reads our output to its end (ctest, $(...), a pipe) would wait
# for that too. So the program writes into files of our own, copied to our
# output while it runs and up to its end, whoever else holds them then.
output_dir=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -rf "$output_dir"' EXIT
: >"$output_dir/out"
: >"$output_dir/err"
exec 3<&0
timeout --kill-after=10 "$timeout_s" wine "$@" <&3 3<&- >>"$output_dir/out" 2>>"$output_dir/err" &
pid=$!
exec 3<&-
# A signal to us ends the program (timeout passes the TERM on to it).
interrupted=false
trap 'interrupted=true; kill -TERM "$pid" 2>/dev/null || true' INT TERM HUP
tail -n +1 -s 0.1 -f --pid="$pid" "$output_dir/out" &
tail_out=$!
tail -n +1 -s 0.1 -f --pid="$pid" "$output_dir/err" >&2 &
tail_err=$!
rc=0
wait "$pid" || rc=$?
while $interrupted; do
  # The signal ended the wait, not the program.
  interrupted=false
  rc=0
  wait "$pid" || rc=$?
done
wait "$tail_out" "$tail_err" || true
if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
  echo "wine-run: $1 timed out after ${timeout_s}s" >&2
fi
if [ -n "$cleanup_prefix" ]; then
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$cleanup_prefix"
fi
exit $rc
