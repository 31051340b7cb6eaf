#!/usr/bin/env bash
# Runs a Windows program under 32-bit Wine, as ctest's cross emulator.
# KORVO_WINEPREFIX names the prefix to use (created on first use); without it a
# throwaway prefix is made and removed afterwards. KORVO_RUN_TIMEOUT bounds the run.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2; exit 2; }

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
timeout_s=${KORVO_RUN_TIMEOUT:-600}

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
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
) 9>"$WINEPREFIX.lock"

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
