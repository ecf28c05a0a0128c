#!/usr/bin/env bash
# The page's tests: type check, Vitest (the wrapper table also against the real registry), and the
# browser tests on Debian's Chromium against the test bridge. Usage: test_ui.sh [BUILD_DIR]
# BUILD_DIR holds quorix-invoke, tests/quorix-test-bridge and tests/quorix-fake-service (default build/ci).
# Browser test files that need the credential store run whole inside scripts/with_keyring.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/stage.sh"
trap 'stage_summary "scripts/test_ui.sh"' EXIT
build="$(cd "${1:-$here/build/ci}" && pwd)"
export QUORIX_INVOKE="$build/quorix-invoke"
export QUORIX_TEST_BRIDGE="$build/tests/quorix-test-bridge"
export QUORIX_FAKE_SERVICE="$build/tests/quorix-fake-service"
export QUORIX_TEST_ARTIFACTS="${QUORIX_TEST_ARTIFACTS:-$here/test-artifacts}"

stage page-modules bash "$here/scripts/ui_modules.sh" "$here/ui"
cd "$here/ui"
stage page-types npx tsc --noEmit -p .
stage page-vitest npx vitest run
stage page-browser node tests/e2e/run.mjs
# Every page test file, each inside its own throw-away Secret Service (tests/e2e/stack.mjs starts the
# fake service and the bridge per file); all files run, and any failure fails the script. One file at a
# time: run side by side on a loaded machine, each file's first page load missed its 30 s limit.
failed=0
for file in tests/e2e/page/*.e2e.mjs; do
  stage "page-$(basename "$file" .e2e.mjs)" bash "$here/scripts/with_keyring.sh" node "$file" || failed=1
done
exit "$failed"
