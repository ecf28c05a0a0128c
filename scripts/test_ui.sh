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
# The browser suites: tests/e2e/run.mjs and every page test file, each file inside its own throw-away
# Secret Service (tests/e2e/stack.mjs starts the fake service and the bridge per file). They share
# nothing and mostly wait on the page, so as many run at once as there are cores; each one's output is
# printed whole when it ends. All run, and any failure fails the script.
logs="$(mktemp -d)"
trap 'rm -rf "$logs"; stage_summary "scripts/test_ui.sh"' EXIT
run_suite() {
  local name="$1" log="$logs/$1.log" start=$SECONDS status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  echo "$((SECONDS - start)) $status" >"$log.status"
}
suites=(browser)
run_suite browser node tests/e2e/run.mjs &
running=1
for file in tests/e2e/page/*.e2e.mjs; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  name="page-$(basename "$file" .e2e.mjs)"
  suites+=("$name")
  run_suite "$name" bash "$here/scripts/with_keyring.sh" node "$file" &
  running=$((running + 1))
done
wait
failed=0
for name in "${suites[@]}"; do
  echo "== $name"
  cat "$logs/$name.log"
  read -r took status <"$logs/$name.log.status" || { took=0; status=1; }
  stage_record "$name" "$took" "$status"
  [ "$status" -eq 0 ] || failed=1
done
exit "$failed"
