#!/usr/bin/env bash
# Instruction counts of each writer's render_models (a two-model selection) over one parse of the same file,
# at 4 KiB and just under 8 MiB: steady figures on a shared machine, where times are noisy.
# Usage: [SIZES="small large"] bench/writer_instructions.sh <build dir with bench_writer_ratios> [clients...]
set -euo pipefail
bin="$1/bench/bench_writer_ratios"
shift
clients=("$@")
[ ${#clients[@]} -gt 0 ] || clients=(opencode opencode-desktop codex codex-desktop kimi-cli claude-code gemini-cli kilo
    openclaw grok-build hermes workbuddy claude-desktop cursor windsurf deepseek antigravity antigravity-cli
    deepseek-harness)
read -r -a sizes <<<"${SIZES:-small large}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
inclusive() { # callgrind file, function name -> inclusive instructions
    callgrind_annotate --inclusive=yes "$1" 2>/dev/null | awk -v f="$2" 'index($0, f) && !done { gsub(",", "", $1); print $1; done = 1 }'
}
header=$(printf '%-16s' client)
for size in "${sizes[@]}"; do header+=$(printf ' %12s' "$([ "$size" = small ] && echo "4 KiB" || echo "~8 MiB")"); done
echo "$header"
for client in "${clients[@]}"; do
    row=$(printf '%-16s' "$client")
    for size in "${sizes[@]}"; do
        count=$([ "$size" = small ] && echo 20 || echo 1)
        file="$out/$client.$size"
        valgrind --tool=callgrind --callgrind-out-file="$file" "$bin" --instructions "$client" "$size" "$count" \
            >/dev/null 2>"$out/log" || { cat "$out/log"; exit 1; }
        w=$(inclusive "$file" count_writer)
        p=$(inclusive "$file" count_parse)
        row+=$(awk -v w="$w" -v p="$p" 'BEGIN { printf " %11.2fx", w / p }')
    done
    echo "$row"
done
