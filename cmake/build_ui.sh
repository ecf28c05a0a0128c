#!/usr/bin/env bash
# Builds the page into OUT_DIR: installs the locked node modules when they are missing or older
# than the lock file, checks the types and runs the Vite build. Usage: build_ui.sh UI_DIR OUT_DIR
set -euo pipefail
ui="$1"
out="$2"
cd "$ui"
if [ ! -d node_modules ] || [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run --silent build -- --outDir "$out" --emptyOutDir --logLevel warn
