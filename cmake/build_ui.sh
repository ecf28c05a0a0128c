#!/usr/bin/env bash
# Builds the page into OUT_DIR: installs the locked node modules unless they match the lock file,
# checks the types and runs the Vite build. Usage: build_ui.sh UI_DIR OUT_DIR
set -euo pipefail
ui="$1"
out="$2"
bash "$(dirname "$0")/../scripts/ui_modules.sh" "$ui"
cd "$ui"
npm run --silent build -- --outDir "$out" --emptyOutDir --logLevel warn
