#!/usr/bin/env bash
# Builds the format readers' fuzz targets (the Hermes reader's among them) with clang's libFuzzer (address and
# undefined-behaviour sanitizers) and runs each for a bounded time. Usage: fuzz.sh [SECONDS_PER_TARGET]
# (default 20). Exits non-zero on a crash, a sanitizer report, a leak, a time-out or running out of memory.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
out="$here/build/fuzz"
mkdir -p "$out"

# libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in full; clang 16 has
# what it needs but still announces the older value.
cxx=clang++-16
command -v "$cxx" >/dev/null || { echo "fuzz.sh: $cxx not found (run scripts/setup.sh)" >&2; exit 1; }
flags=(-std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L -g -O1 -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$here/src")
sources=(utils/utf8 utils/big_buffer utils/json_strict utils/jsonc utils/dotenv utils/unique utils/json5 utils/yaml
         utils/toml_edit utils/url updates/version updates/appcast writers/cli_values writers/hermes)
libs=($(pkg-config --libs libfyaml icu-uc))

objects=()
for s in "${sources[@]}"; do
  obj="$out/${s//\//_}.o"
  if [ ! -f "$obj" ] || [ "$here/src/$s.cpp" -nt "$obj" ] || [ -n "$(find "$here/src" -name '*.hpp' -newer "$obj")" ]; then
    "$cxx" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$here/src/$s.cpp" -o "$obj"
  fi
  objects+=("$obj")
done

status=0
targets=("$here"/fuzz/fuzz_*.cpp)
[ -n "${FUZZ_ONLY:-}" ] && targets=("$here/fuzz/fuzz_${FUZZ_ONLY}.cpp")
for target in "${targets[@]}"; do
  name="$(basename "$target" .cpp)"
  "$cxx" "${flags[@]}" "$target" "${objects[@]}" "${libs[@]}" -o "$out/$name"
  corpus="$out/corpus/$name"
  mkdir -p "$corpus"
  seeds="$here/fuzz/seeds/${name#fuzz_}"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "== $name (${seconds}s)"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$out/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -artifact_prefix="$out/$name-" -print_final_stats=0 "${dirs[@]}" >"$out/$name.log" 2>&1; then
    echo "fuzz.sh: $name failed; see $out/$name.log" >&2
    tail -40 "$out/$name.log" >&2
    status=1
  else
    grep -E '^(#[0-9]+ *DONE|Done)' "$out/$name.log" | tail -1 || true
  fi
done
exit $status
