#!/usr/bin/env bash
# Measures the window program against a bare WebKitGTK window loading the same page, in one run:
#  - time from process start to the page's first frame (the first frame drawn once the document is
#    parsed) and to its first contentful paint (the engine's paint timing: the first text drawn),
#    reported by the test build's hooks and by the bare window alike;
#  - time from process start to the page's first answered bridge call;
#  - resident memory of the program with its web processes once the page has settled
#    (RSS summed over the process tree, and PSS, which counts shared pages once).
# Usage: scripts/bench_shell.sh [RUNS] [BUILD_DIR]   (default 7 runs; prints medians)
# Without BUILD_DIR it builds the two programs alone in a Release tree of its own (build/bench-shell,
# kept between runs; through ccache when it is installed; QUORIX_BENCH_JOBS limits the jobs). With
# BUILD_DIR it measures that tree's programs as they are (a test build, QUORIX_TEST_HOOKS=ON) and says
# how they were built.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-7}"
if [ -n "${2:-}" ]; then
  build="$(cd "$2" && pwd)"
else
  build="$here/build/bench-shell"
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIX_TEST_HOOKS=ON -DQUORIX_BUILD_TESTS=OFF -DQUORIX_BUILD_FUZZ=OFF \
    -DQUORIX_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "${QUORIX_BENCH_JOBS:-$(nproc)}" --target quorix bench-bare-webview >/dev/null
fi
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
echo "programs of $build: build type $(cache_value CMAKE_BUILD_TYPE), sanitizers: $(cache_value QUORIX_SANITIZE | grep . || echo none)"

work="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1

now_ms() { date +%s%3N; }

# Every process below a pid (the web and network processes are children of the program).
tree() {
  local p="$1"
  echo "$p"
  for c in $(pgrep -P "$p" || true); do tree "$c"; done
}
sum_kb() { # field of /proc/PID/status or smaps_rollup summed over the tree
  local file="$1" field="$2" total=0 v
  for p in $(tree "$3"); do
    v=$(awk -v f="$field:" '$1 == f { print $2 }' "/proc/$p/$file" 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# run NAME COMMAND...: one start; prints "ms rss_kb pss_kb paint_ms contentful_ms" (a paint the engine
# did not time reads -1)
measure() {
  local home="$work/home-$RANDOM$RANDOM" report
  mkdir -p "$home"
  report="$home/report.jsonl"
  local start
  start=$(now_ms)
  HOME="$home" DISPLAY="$display" QUORIX_TEST_REPORT="$report" "$@" >/dev/null 2>&1 &
  local pid=$! first=""
  for _ in $(seq 1 400); do
    first=$(grep -m1 '"event":"reply"' "$report" 2>/dev/null | sed 's/.*"wall_ms":\([0-9]*\).*/\1/' || true)
    [ -n "$first" ] && break
    sleep 0.025
  done
  [ -n "$first" ] || { echo "no answered call from $*" >&2; kill "$pid"; return 1; }
  sleep 3 # let the page settle
  local rss pss
  rss=$(sum_kb status VmRSS "$pid")
  pss=$(sum_kb smaps_rollup Pss "$pid")
  for p in $(tree "$pid" | tac); do kill "$p" 2>/dev/null || true; done
  wait "$pid" 2>/dev/null || true
  local paint contentful
  paint=$(grep -m1 '"name":"first-frame"' "$report" | sed 's/.*"at":\([0-9]*\).*/\1/' || true)
  contentful=$(grep -m1 '"name":"first-contentful-paint"' "$report" | sed 's/.*"at":\([0-9]*\).*/\1/' || true)
  echo "$((first - start)) $rss $pss $([ -n "$paint" ] && echo $((paint - start)) || echo -1) $([ -n "$contentful" ] && echo $((contentful - start)) || echo -1)"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

declare -A ms rss pss fp fcp
for i in $(seq 1 "$runs"); do
  for kind in quorix bare; do
    if [ "$kind" = quorix ]; then
      out=$(measure "$build/quorix")
    else
      out=$(measure "$build/bench-bare-webview" "$build/ui-dist")
    fi
    read -r m r p f c <<<"$out"
    ms[$kind]+="$m "
    fp[$kind]+="$f "
    fcp[$kind]+="$c "
    rss[$kind]+="$r "
    pss[$kind]+="$p "
  done
done

printf '%-8s %16s %20s %22s %18s %18s\n' "" "first frame ms" "contentful paint ms" "first answered call ms" \
  "RSS (tree) MiB" "PSS (tree) MiB"
for kind in quorix bare; do
  m=$(tr ' ' '\n' <<<"${ms[$kind]}" | grep . | median)
  r=$(tr ' ' '\n' <<<"${rss[$kind]}" | grep . | median)
  p=$(tr ' ' '\n' <<<"${pss[$kind]}" | grep . | median)
  f=$(tr ' ' '\n' <<<"${fp[$kind]}" | grep . | median)
  c=$(tr ' ' '\n' <<<"${fcp[$kind]}" | grep . | median)
  eval "${kind}_m=$m ${kind}_r=$r ${kind}_p=$p ${kind}_f=$f"
  printf '%-8s %16s %20s %22s %18.1f %18.1f\n' "$kind" "$f" "$c" "$m" "$(awk -v v="$r" 'BEGIN { print v / 1024 }')" \
    "$(awk -v v="$p" 'BEGIN { print v / 1024 }')"
done
pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (a - b) * 100 / b }'; }
echo "runs: $runs (medians); shell overhead: first frame $(pct "$quorix_f" "$bare_f")%, time $(pct "$quorix_m" "$bare_m")%, RSS $(pct "$quorix_r" "$bare_r")%, PSS $(pct "$quorix_p" "$bare_p")%"
