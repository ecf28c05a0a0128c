#!/usr/bin/env bash
# Installs the page's locked node modules unless the installed set already matches the lock file.
# The match is the lock's content hash (a stamp in node_modules), not file times, so a fresh checkout
# that shares its modules folder with another does not reinstall; one install runs at a time per
# modules folder. Usage: ui_modules.sh UI_DIR
set -euo pipefail
cd "$1"
[ -f package-lock.json ] || exit 0
want="$(sha256sum < package-lock.json | cut -d' ' -f1)"
stamp=node_modules/.quorix-lock-sha256
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && exit 0
mkdir -p node_modules
real="$(cd node_modules && pwd -P)"
exec 9>"/tmp/quorix-ui-modules-$(printf '%s' "$real" | sha256sum | cut -c1-16).lock"
flock 9
# Another install may have finished while this one waited.
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && exit 0
npm ci --no-audit --no-fund --loglevel=error
echo "$want" > "$stamp"
