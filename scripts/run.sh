#!/usr/bin/env bash
# Sets up a fresh machine, builds Quorix and runs it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_BUILD_TESTS=OFF -DQUORIX_BUILD_BENCH=OFF -DQUORIX_BUILD_FUZZ=OFF
# Without a display (a bare server or CI), the window opens on a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1400x1000x24" "$here/build/release/quorix"
fi
exec "$here/build/release/quorix"
