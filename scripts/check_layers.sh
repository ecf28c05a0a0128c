#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. Layers, lowest first:
#   base, platform, utils, database, config, (writers service updates integration discovery), commands, app, tools
# Folders on one line share a level and never include each other. The page's imports (ui/src) are
# checked the same way by check_page_layers.mjs, run at the end.
set -euo pipefail
cd "$(dirname "$0")/../src"
level() {
  case "$1" in
    base) echo 0 ;; platform) echo 1 ;; utils) echo 2 ;; database) echo 3 ;; config) echo 4 ;;
    writers|service|updates|integration|discovery) echo 5 ;;
    commands) echo 6 ;; app) echo 7 ;; tools|main.cpp) echo 8 ;;
    *) echo "" ;;
  esac
}
bad=0
while IFS= read -r line; do
  file="${line%%:*}"
  target="$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")"
  from="${file%%/*}"
  lf="$(level "$from")"; lt="$(level "$target")"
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
