#!/usr/bin/env bash
# The page's tests: type check, Vitest (the wrapper table also against the real registry), and the
# browser tests on Debian's Chromium against the test bridge. Usage: test_ui.sh [BUILD_DIR]
# BUILD_DIR holds quorix-invoke and tests/quorix-test-bridge (default build/ci).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/ci}" && pwd)"
export QUORIX_INVOKE="$build/quorix-invoke"
export QUORIX_TEST_BRIDGE="$build/tests/quorix-test-bridge"
export QUORIX_TEST_ARTIFACTS="${QUORIX_TEST_ARTIFACTS:-$here/test-artifacts}"

bash "$here/scripts/ui_modules.sh" "$here/ui"
cd "$here/ui"
npx tsc --noEmit -p .
npx vitest run
node tests/e2e/run.mjs
node tests/e2e/page/page.e2e.mjs
