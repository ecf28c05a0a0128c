#!/bin/bash
# Two Quorix processes on one data folder, through the headless driver of a test build: process A
# restores a Codex backup and is paused before each of its file-changing calls in turn
# (QUORIX_TEST_PAUSE_STEP); meanwhile process B starts (a start settles nothing while A holds the data
# folder's lock, and waits for nothing) or asks for the integration state (which waits for the lock
# within its limit, shortened here, and then answers the busy text). Counts B answers that waited or
# were not what they should be, A's answers that do not match the files, and failed answers.
# Usage: scripts/two_process_restore.sh BUILD-DIR [start|state]
set -u
Q=$1/quorix-invoke
B_CMD=${2:-start}
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/home" "$W/bin"
printf '#!/bin/sh\necho "codex-cli 0.46.0"\n' > "$W/bin/codex"
chmod +x "$W/bin/codex"
export HOME=$W/home PATH=$W/bin:$PATH QUORIX_TEST_LIMIT_DATA_LOCK_MS=500
unset XDG_CONFIG_HOME XDG_DATA_HOME CODEX_HOME
json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }
ID=$($Q detect_client '{"clientType":"codex"}' | json '["value"]["id"]')
C=$HOME/.codex
put() { mkdir -p "$C"; printf '%s\n' "$1" > "$C/config.toml"; printf '%s\n' "$2" > "$C/auth.json"; }
files() { echo "$(cat "$C/config.toml")|$(cat "$C/auth.json")"; }
put 'model = "orig"' '{"orig":1}'
BK=$($Q backup_client_config "{\"clientId\":\"$ID\"}" | json '["value"]["file_path"]')
runs=0 waited=0 wrong_b=0 untruthful=0 failed=0
for step in $(seq 1 40); do
  put 'model = "A"' '{"A":1}'
  D=$(mktemp -d -p "$W")
  QUORIX_TEST_PAUSE_STEP="$step:$D" $Q restore_client_config "{\"clientId\":\"$ID\",\"backupPath\":\"$BK\"}" \
    > "$D/a.out" 2>&1 &
  A=$!
  while [ ! -e "$D/paused" ] && kill -0 $A 2>/dev/null; do sleep 0.02; done
  if [ ! -e "$D/paused" ]; then wait $A; break; fi
  runs=$((runs + 1))
  if [ "$B_CMD" = state ]; then
    $Q get_client_integration_state "{\"clientId\":\"$ID\"}" > "$D/b.out" 2>&1 &
  else
    $Q list_clients > "$D/b.out" 2>&1 &
  fi
  B=$!
  sleep 2
  if kill -0 $B 2>/dev/null; then waited=$((waited + 1)); echo "step $step: B still waiting"; fi
  wait $B
  if [ "$B_CMD" = state ]; then
    grep -q '正在处理客户端的配置文件' "$D/b.out" || { wrong_b=$((wrong_b + 1)); echo "step $step: B $(cat "$D/b.out")"; }
  else
    grep -q '"ok":true' "$D/b.out" || { wrong_b=$((wrong_b + 1)); echo "step $step: B $(cat "$D/b.out")"; }
  fi
  touch "$D/go"
  wait $A
  if [ "$(cat "$D/a.out")" = '{"ok":true,"value":null}' ]; then
    [ "$(files)" = 'model = "orig"|{"orig":1}' ] || { untruthful=$((untruthful + 1)); echo "step $step: ok, files $(files)"; }
  else
    failed=$((failed + 1))
    echo "step $step: $(cat "$D/a.out")"
    [ "$(files)" = 'model = "A"|{"A":1}' ] || { untruthful=$((untruthful + 1)); echo "step $step: files $(files)"; }
  fi
done
echo "restore paused at each step, B = $B_CMD: runs $runs, B waited $waited, B wrong $wrong_b, untruthful $untruthful, failed $failed"
