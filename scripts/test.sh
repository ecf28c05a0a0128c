#!/usr/bin/env bash
# Sets up a fresh machine, builds Quorix with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test. Exits non-zero when any step fails.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"

build="$here/build/ci"
bash "$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DQUORIX_TEST_HOOKS=ON \
  -DQUORIX_SANITIZE=address,undefined -DQUORIX_BUILD_BENCH=OFF

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs="$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE 'keyring|gui'

# The real window under Xvfb (the test starts xvfb-run itself; `ctest -L gui` runs it alone).
export QUORIX_TEST_ARTIFACTS="$here/test-artifacts"
ctest --test-dir "$build" --output-on-failure -L gui

# The page: type check, unit tests, then the page in Debian's Chromium against the test bridge.
bash "$here/scripts/test_ui.sh" "$build"
