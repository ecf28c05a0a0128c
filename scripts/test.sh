#!/usr/bin/env bash
# Sets up a fresh machine, builds Quorix with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test. Exits non-zero when any step fails. Each stage prints its time ("stage NAME: N s")
# and a summary of all of them closes the run, a failed one too.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/stage.sh"
keyring_home=""
finish() {
  local status=$?
  [ -z "$keyring_home" ] || rm -rf "$keyring_home"
  stage_summary "scripts/test.sh on $(nproc) cores"
  exit "$status"
}
trap finish EXIT

stage setup bash "$here/scripts/setup.sh"

build="$here/build/ci"
jobs="$(nproc)"
# The real clients' npm install waits on the network, not the cores: it runs beside the build, and the
# real-clients stage below finds it done.
mkdir -p "$build"
bash "$here/scripts/real_clients.sh" --install-only "$build" >"$build/real-clients-install.log" 2>&1 &
clients_install=$!
# Line tables are all a sanitizer's report needs and cost a quarter less to build than full debug
# information; the core and the tests compile a few files to a unit (cmake/unity.cmake).
stage configure cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORIX_TEST_HOOKS=ON \
  -DQUORIX_SANITIZE=address,undefined -DQUORIX_BUILD_BENCH=OFF -DQUORIX_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
stage build cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage ctest ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE 'keyring|gui'

# The credential-store tests run against a real gnome-keyring in a private D-Bus session
# (scripts/with_keyring.sh), with a throw-away HOME, so they work as root without a display.
keyring_home="$(mktemp -d)"
chmod 700 "$keyring_home"
stage keyring env -u DISPLAY -u WAYLAND_DISPLAY HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/.local/share" \
  bash "$here/scripts/with_keyring.sh" ctest --test-dir "$build" --output-on-failure --no-tests=error -L keyring

# The real clients (Codex, Claude Code, Gemini CLI, OpenCode, Kilo) from npm at pinned versions, cached in
# the build folder, each checking with its own commands the files quorix-invoke connected and disabled.
wait "$clients_install" || true
cat "$build/real-clients-install.log"
stage real-clients bash "$here/scripts/real_clients.sh" "$build"

# The real window under Xvfb: the smoke test and the main road driven by WebKitWebDriver (each starts
# xvfb-run itself, the main road inside its own keyring; `ctest -L gui` runs them alone). One at a
# time: on two cores a window starting beside another is slow enough to miss its limits.
export QUORIX_TEST_ARTIFACTS="$here/test-artifacts"
stage window ctest --test-dir "$build" --output-on-failure -L gui

# Each format reader under libFuzzer for a bounded time: no crash, sanitizer report, leak or hang.
# The targets run as many at once as there are cores; below four cores each gets less time, so the
# stage stays near half a minute (each still runs its seeds and fifty thousand inputs or more).
fuzz_seconds=15
[ "$jobs" -ge 4 ] || fuzz_seconds=8
stage fuzz bash "$here/scripts/fuzz.sh" "$fuzz_seconds" "$build"

# The shell's figures, a report and not a gate: start to the first answered call and the memory of the
# process tree, beside a bare WebKitGTK window loading the same page (a Release tree of its own). They
# come before the page tests, whose summary closes the run.
# On a machine of fewer than four cores they are left out: a second build costs too much there, and
# the sanitizer build's figures say little of a release (run scripts/bench_shell.sh by hand).
shell_figures() {
  echo "== shell figures (scripts/bench_shell.sh, report only)"
  if [ "$jobs" -ge 4 ]; then
    bash "$here/scripts/bench_shell.sh" 3 || echo "shell figures: not measured this run"
  else
    echo "shell figures: not measured on $jobs cores (bash scripts/bench_shell.sh 3 measures them)"
  fi
}
stage shell-figures shell_figures

# The page: type check, unit tests, then the page in Debian's Chromium against the test bridge.
stage page bash "$here/scripts/test_ui.sh" "$build"
