#!/usr/bin/env bash
# Runs each format reader's libFuzzer target (address and undefined-behaviour sanitizers) for a bounded
# time, as many at once as there are cores. The targets are part of the build (cmake/fuzz.cmake); this
# brings them up to date first. Usage: fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR] (default 20, build/ci).
# Exits non-zero on a crash, a sanitizer report, a leak, a time-out or running out of memory.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
build="${2:-$here/build/ci}"
[ -f "$build/CMakeCache.txt" ] || { echo "fuzz.sh: $build is not a configured build (run scripts/build.sh)" >&2; exit 1; }
cmake --build "$build" --target quorix_fuzzers >/dev/null
out="$build/fuzz"

run_one() {
  local name="$1" seconds="$2" out="$3" here="$4"
  local corpus="$out/corpus/$name" seeds="$here/fuzz/seeds/${name#fuzz_}"
  mkdir -p "$corpus"
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions="$here/fuzz/lsan.supp" \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$out/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -artifact_prefix="$out/$name-" -print_final_stats=0 "${dirs[@]}" >"$out/$name.log" 2>&1; then
    echo "== $name (${seconds}s): $(grep -E '^(#[0-9]+ *DONE|Done)' "$out/$name.log" | tail -1)"
  else
    echo "fuzz.sh: $name failed; see $out/$name.log" >&2
    tail -40 "$out/$name.log" >&2
    return 1
  fi
}
export -f run_one

names=()
for target in "$here"/fuzz/fuzz_*.cpp; do
  name="$(basename "$target" .cpp)"
  [ -z "${FUZZ_ONLY:-}" ] || [ "$name" = "fuzz_${FUZZ_ONLY}" ] || continue
  names+=("$name")
done
printf '%s\n' "${names[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$out" "$here"
