#!/usr/bin/env bash
# Screenshots of every screen and dialog in the eleven languages other than English and Chinese
# (or the languages given), with the check that no text overflows its box. Takes a few minutes,
# so scripts/test_ui.sh runs the same file in Hindi and German alone. Usage: test_ui_languages.sh [BUILD_DIR] [CODES...]
# BUILD_DIR holds tests/quorix-test-bridge and tests/quorix-fake-service (default build/ci); the
# screenshots go to QUORIX_TEST_ARTIFACTS (default test-artifacts/), named lang-CODE-SCREEN.png.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/ci}" && pwd)"
shift || true
export QUORIX_TEST_BRIDGE="$build/tests/quorix-test-bridge"
export QUORIX_TEST_ARTIFACTS="${QUORIX_TEST_ARTIFACTS:-$here/test-artifacts}"
export QUORIX_SHOT_LANGUAGES="${*:-ru ko ja th vi zh-Hant pt fr de es hi}"

bash "$here/scripts/ui_modules.sh" "$here/ui"
cd "$here/ui"
bash "$here/scripts/with_keyring.sh" node tests/e2e/page/languages.e2e.mjs
