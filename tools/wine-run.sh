#!/usr/bin/env bash
# Runs a Windows program under Wine, as ctest's cross emulator for both
# Windows builds. KORVO_WINEPREFIX names the prefix to use (created on first
# use); without it a throwaway prefix is made and removed afterwards.
# KORVO_RUN_TIMEOUT bounds the run.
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

rc=0
timeout --kill-after=10 "$timeout_s" wine "$@" || rc=$?
if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
  echo "wine-run: $1 timed out after ${timeout_s}s" >&2
fi
if [ -n "$cleanup_prefix" ]; then
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$cleanup_prefix"
fi
exit $rc
