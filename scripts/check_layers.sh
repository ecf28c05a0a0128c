#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. Layers, lowest first:
#   base, platform, utils, database, config, (writers service updates integration discovery), commands, app, tools
# Folders on one line share a level and never include each other. The page's imports (ui/src) are
# checked the same way by check_page_layers.mjs, run at the end.
set -euo pipefail
cd "$(dirname "$0")/../src"
declare -A LEVEL=(
  [base]=0 [platform]=1 [utils]=2 [database]=3 [config]=4
  [writers]=5 [service]=5 [updates]=5 [integration]=5 [discovery]=5
  [commands]=6 [app]=7 [tools]=8 [main.cpp]=8
)
bad=0
while IFS= read -r line; do
  file="${line%%:*}"
  rest="${line#*#include \"}"
  target="${rest%%/*}"
  from="${file%%/*}"
  lf="${LEVEL[$from]:-}"; lt="${LEVEL[$target]:-}"
  # A folder missing from the list above is an error, so a new folder gets its place.
  if [ -z "$lt" ]; then echo "unknown layer: $line"; bad=1; continue; fi
  if [ -z "$lf" ]; then echo "unknown layer: $file"; bad=1; continue; fi
  if [ "$lt" -gt "$lf" ] || { [ "$lt" -eq "$lf" ] && [ "$from" != "$target" ]; }; then
    echo "upward include: $line"; bad=1
  fi
done < <(grep -rnE '^#include "[^/"]+/' --include='*.hpp' --include='*.cpp' . | sed 's#^\./##')
# The commands never see the registry that runs them.
if grep -rn '#include "app/' commands >/dev/null 2>&1; then
  grep -rn '#include "app/' commands; bad=1
fi
[ "$bad" -eq 0 ] && echo "layers: no upward include"
node ../scripts/check_page_layers.mjs || bad=1
exit "$bad"
