#!/usr/bin/env bash
# One JSON-with-comments edit of the same 8 MiB file: this project's set_jsonc (bench_jsonc_file) against
# the jsonc-parser npm package's modify + applyEdits. The package goes into a folder of this script's own
# (bench/jsonc_npm/node_modules), never into the product.
# Usage: bench/jsonc_npm/compare.sh BUILD_DIR   (a Release build with the benchmarks)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: compare.sh BUILD_DIR}"
if [ ! -d "$here/node_modules/jsonc-parser" ]; then
  (cd "$here" && npm install --no-save --no-package-lock --no-audit --no-fund --prefix "$here" jsonc-parser@3 >/dev/null)
fi
file="$(mktemp --suffix=.jsonc)"
trap 'rm -f "$file"' EXIT
node -e '
const n = 8 << 20;
let out = "// generated settings\n{\n  \"model\": { /* chosen */ \"name\": \"old\" },\n  \"items\": [\n";
for (let i = 0; out.length < n; i++)
  out += `    // item ${i}\n    {"id": ${i}, "name": "item ${i}", "tags": ["a", "b",], "ok": true, "ratio": 0.5},\n`;
require("fs").writeFileSync(process.argv[1], out + "  ],\n}\n");' "$file"
ours="$(QUORIX_BENCH_JSONC_FILE="$file" "$build/bench/bench_jsonc_file" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median"/ {print $4}')"
theirs="$(node "$here/edit.mjs" "$file" 15)"
echo "file: $(stat -c %s "$file") bytes"
echo "set_jsonc (this project):        ${ours} ms"
echo "jsonc-parser modify+applyEdits:  ${theirs} ms"
awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "jsonc-parser / set_jsonc:        %.1fx\n", a / b }'
