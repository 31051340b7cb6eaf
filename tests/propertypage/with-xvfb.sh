#!/usr/bin/env bash
# Runs a Windows test program under Wine on a display of its own, as a person
# would see its windows: a private Xvfb on a free display (Xvfb picks it), a
# throwaway Wine prefix whose desktop is a virtual one the size of the screen
# (so that Wine draws the windows' frames itself, with no window manager), and
# the screenshots that the program asks for (tests/propertypage/Screenshot.h).
#
# usage: with-xvfb.sh WINE-RUN PROGRAM.exe [ARGS...]
#   WINE-RUN: tools/wine-run.sh (ctest's cross emulator), which makes the
#   prefix (KORVO_WINEARCH says which kind) and bounds each run.
#   KORVO_SCREENSHOT_DIR: where the pictures go (default: a folder that is
#   removed at the end).
# Stops its own Xvfb and the prefix's wineserver, by their ids, at the end.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: with-xvfb.sh WINE-RUN PROGRAM.exe [ARGS...]" >&2; exit 2; }
wine_run=$1
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/korvo-xvfb.XXXXXX")
xvfb_pid=""
watch_pid=""
cleanup() {
  [ -z "$watch_pid" ] || kill "$watch_pid" 2>/dev/null
  [ ! -d "$work/pfx" ] || WINEPREFIX=$work/pfx wineserver -k >/dev/null 2>&1
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes the display it chose to the descriptor -displayfd names once it
# accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 2
fi
export DISPLAY=":$(head -n 1 "$work/display")"

export KORVO_WINEPREFIX=$work/pfx
export KORVO_SCREENSHOT_DIR=${KORVO_SCREENSHOT_DIR:-$work/shots}
mkdir -p "$KORVO_SCREENSHOT_DIR"
rm -f "$KORVO_SCREENSHOT_DIR"/*.request "$KORVO_SCREENSHOT_DIR"/*.done

# A virtual desktop of the screen's size: frames and captions drawn by Wine.
# The prefix's server is stopped afterwards, so that the program's desktop
# starts anew with the setting.
"$wine_run" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null &&
  "$wine_run" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null ||
  { echo "with-xvfb: cannot set up the Wine prefix" >&2; exit 2; }
WINEPREFIX=$KORVO_WINEPREFIX wineserver -k >/dev/null 2>&1
WINEPREFIX=$KORVO_WINEPREFIX wineserver -w >/dev/null 2>&1

# NAME.request holds WxH+X+Y; the answer, NAME.done, is "ok WIDTH HEIGHT
# COLOURS" or "failed REASON", written whole.
watch_requests() {
  while :; do
    for request in "$KORVO_SCREENSHOT_DIR"/*.request; do
      [ -e "$request" ] || continue
      shot=${request%.request}
      geometry=$(head -n 1 "$request")
      rm -f "$request"
      if import -window root -crop "$geometry" +repage "$shot.png" 2>"$shot.log" &&
        info=$(identify -format '%w %h %k' "$shot.png" 2>>"$shot.log"); then
        echo "ok $info" >"$shot.done.tmp"
      else
        echo "failed $(head -c 300 "$shot.log" | tr '\n' ' ')" >"$shot.done.tmp"
      fi
      mv "$shot.done.tmp" "$shot.done"
    done
    sleep 0.1
  done
}
watch_requests &
watch_pid=$!

"$wine_run" "$@"
exit $?
