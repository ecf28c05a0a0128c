#!/usr/bin/env bash
# Sets up a fresh machine, builds Quorix and runs it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_BUILD_TESTS=OFF -DQUORIX_BUILD_BENCH=OFF -DQUORIX_BUILD_FUZZ=OFF
program="$here/build/release/quorix"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || ! command -v Xvfb >/dev/null; then
  exec "$program"
fi

# No display (a bare server or CI): the window opens on a virtual one. Nothing shows on this screen
# then, so say where the window is and how to reach or end it rather than waiting silently.
work="$(mktemp -d)"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
if ! read -r n <"$work/display"; then
  echo "run.sh: the virtual display (Xvfb) did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$n" "$program" &
quorix=$!
trap 'kill "$quorix" 2>/dev/null' INT TERM
cat >&2 <<MSG

No display is set (DISPLAY and WAYLAND_DISPLAY are empty), so Quorix runs on the virtual display :$n
(Xvfb, 1400x1000): its window is not visible here, and this command waits until the window closes.
  To see the window: run scripts/run.sh in a desktop session (or over ssh -X), or serve the virtual
    display with a VNC server (x11vnc -display :$n) and connect a VNC viewer to it.
  To stop it: press Ctrl-C here, or run: kill $quorix
MSG
status=0
wait "$quorix" || status=$?
# Interrupted: the trap asked the window to close; wait for it to go.
if [ "$status" -gt 128 ] && kill -0 "$quorix" 2>/dev/null; then wait "$quorix" || status=$?; fi
exit "$status"
