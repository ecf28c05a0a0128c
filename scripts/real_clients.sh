#!/usr/bin/env bash
# The real clients against the files Quorix writes. Installs Codex, Claude Code, Gemini CLI, OpenCode and
# Kilo at pinned versions from npm into BUILD_DIR/real-clients (cached by the pins; nothing goes to the
# system's or the user's folders), connects each through quorix-invoke against the fake service in a
# throw-away HOME holding a user's own settings, then uses the clients as anyone does after a connect:
# Claude Code and Codex start once in a pseudo-terminal (scripts/pty_drive.py) and write their own
# settings, Kilo writes its own on its first command. The state must still be enabled, a switch of model
# must need no confirmation, and disable must keep the clients' own settings, drop Quorix's and give the
# files the user's mode again. Each client's own offline checks run on the connected files and again on
# the files disable puts back: each must accept them, and see the gateway, the model and the key only
# while connected. The checks run without network: in a network namespace of their own (unshare -n,
# loopback only) where one can be made. With the registry out of reach the script says so in one line and
# skips.
#
#   bash scripts/real_clients.sh [BUILD_DIR]      (default build/ci; needs quorix-invoke and
#                                                  tests/quorix-fake-service built with QUORIX_TEST_HOOKS=ON)
#   bash scripts/real_clients.sh --install-only BUILD_DIR
#                                                 (only the npm install, which needs no build: the tests
#                                                  start it beside the build and the stage finds it cached)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
install_only=0
if [ "${1:-}" = "--install-only" ]; then
  install_only=1
  shift
  mkdir -p "${1:-$here/build/ci}"
fi
build="$(cd "${1:-$here/build/ci}" && pwd)"
invoke="$build/quorix-invoke"
fake="$build/tests/quorix-fake-service"

PINS=(
  "@openai/codex@0.177.3"
  "@anthropic-ai/claude-code@2.1.351"
  "@google/gemini-cli@0.72.0"
  "@opencode/cli@2.2.5"
  "@kilocode/cli@7.7.7"
)
cache="$build/real-clients"
pins_key="$(printf '%s\n' "${PINS[@]}" | sha256sum | cut -c1-16)"
prefix="$cache/clients-$pins_key"
bin="$prefix/node_modules/.bin"
# The gateway this build connects clients to (CMake's QUORIX_GATEWAY_ORIGIN): an https origin.
gateway="$(sed -n 's/^QUORIX_GATEWAY_ORIGIN:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
gateway="${gateway:-https://gateway.quorix.example}"
gateway_hostport="${gateway#https://}"
gateway_host="${gateway_hostport%%:*}"
gateway_port=443
[ "$gateway_hostport" = "$gateway_host" ] || gateway_port="${gateway_hostport##*:}"

say() { echo "real clients: $*"; }

# ---- install (needs the registry; cached by the pins) ----
install_clients() {
  [ -f "$prefix/.installed" ] && return 0
  mkdir -p "$cache"
  # npm keeps its cache and logs, and node-gyp its headers, in the build folder; the user's .npmrc (a
  # registry mirror, a proxy) still applies.
  export npm_config_cache="$cache/npm-cache" npm_config_devdir="$cache/node-gyp"
  export npm_config_userconfig="${npm_config_userconfig:-$HOME/.npmrc}"
  export npm_config_update_notifier=false
  if ! timeout 60 npm view "${PINS[0]}" version >/dev/null 2>&1; then
    say "the npm registry is out of reach; skipped"
    exit 0
  fi
  for old in "$cache"/clients-*; do
    [ -e "$old" ] && rm -rf "$old"
  done
  mkdir -p "$prefix"
  # The install scripts run as a user's would: Claude Code and OpenCode put their platform binary in place
  # from them. HOME points into the cache so that none of them writes to the user's folders.
  if ! HOME="$cache/install-home" npm install --prefix "$prefix" --no-audit --no-fund --no-save --loglevel=error \
    "${PINS[@]}" >"$cache/install.log" 2>&1; then
    cat "$cache/install.log" >&2
    rm -rf "$prefix"
    say "npm install failed"
    return 1
  fi
  touch "$prefix/.installed"
}

if [ "$install_only" = 1 ]; then
  start=$SECONDS
  install_clients
  say "installed in $((SECONDS - start)) s: ${PINS[*]}"
  exit 0
fi

# ---- the run, inside the network namespace ----
if [ "${QUORIX_REAL_CLIENTS_INSIDE:-}" != 1 ]; then
  for f in "$invoke" "$fake"; do
    [ -x "$f" ] || { echo "real_clients.sh: $f is missing (a build with QUORIX_TEST_HOOKS=ON makes it)" >&2; exit 2; }
  done
  start=$SECONDS
  if [ -f "$prefix/.installed" ]; then
    say "cached in $prefix: ${PINS[*]}"
  else
    install_clients
    say "installed in $((SECONDS - start)) s: ${PINS[*]}"
  fi
  export QUORIX_REAL_CLIENTS_INSIDE=1
  # A namespace with loopback alone, where the gateway's name points at loopback too: the clients,
  # quorix-invoke and the fake service (as the site and as the gateway) reach each other and nothing else.
  mkdir -p "$cache"
  { cat /etc/hosts; echo "127.0.0.1 $gateway_host"; } >"$cache/hosts"
  inside='ip link set lo up && mount --bind "$1" /etc/hosts && shift && exec bash "$0" "$@"'
  if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && unshare -nm true 2>/dev/null; then
    exec unshare -nm -- sh -c "$inside" "$0" "$cache/hosts" "$build"
  fi
  if command -v ip >/dev/null && unshare -rnm true 2>/dev/null; then
    exec unshare -rnm -- sh -c "$inside" "$0" "$cache/hosts" "$build"
  fi
  # No namespace here: the clients' proxies point at a closed port instead, and no client request can
  # reach the gateway's name.
  say "no network namespace here; the clients' proxies point at a closed port instead"
  export QUORIX_REAL_CLIENTS_DEAD_PROXY=1
  exec bash "$0" "$build"
fi

work="$cache/run"
rm -rf "$work"
mkdir -p "$work/logs"
home="$work/home"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# start_fake NAME ARGS...: a fake service; prints its url and CA file once it listens.
start_fake() {
  local name="$1"
  shift
  "$fake" --ca-dir "$work/$name-ca" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 200); do
    [ -s "$work/$name.out" ] && break
    sleep 0.1
  done
  [ -s "$work/$name.out" ] || { cat "$work/$name.err" >&2; say "the fake service ($name) did not start"; exit 1; }
}
# The site quorix-invoke signs in to and asks for keys.
start_fake site
url="$(jq -r .url "$work/site.out")"
ca="$(jq -r .ca "$work/site.out")"
cp "$ca" "$work/ca-bundle.pem"
# The gateway under its own name, where a client's request lands (inside the namespace only).
reach_gateway=0
if [ "${QUORIX_REAL_CLIENTS_DEAD_PROXY:-}" != 1 ]; then
  start_fake gateway --port "$gateway_port" --host "$gateway_host"
  gateway_ca="$(jq -r .ca "$work/gateway.out")"
  cat "$gateway_ca" >>"$work/ca-bundle.pem"
  reach_gateway=1
fi
fake_call() { curl -sf --cacert "$work/ca-bundle.pem" "$@"; }
# The account offers a second model for the Anthropic protocol too, for a switch to pick.
fake_call "$url/__fake/state" | jq -c '.models += [{id: "claude-opus-4-1", name: "Claude Opus 4.1", protocols: ["anthropic"]}]' |
  fake_call -X PUT -H "Content-Type: application/json" --data-binary @- "$url/__fake/state" >/dev/null

# ---- a user's HOME: their own settings in every client ----
mkdir -p "$home/src/app" "$home/src/fresh-clone" "$home/.claude" "$home/.codex" "$home/.gemini" \
  "$home/.config/opencode" "$home/.config/kilo"
printf '# app\n' >"$home/src/app/README.md"
printf '# fresh clone\n' >"$home/src/fresh-clone/README.md"
cat >"$home/.claude/settings.json" <<'JSON'
{
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "permissions": {
    "allow": ["Bash(npm run test:*)", "Bash(git diff:*)", "Read(~/src/**)"],
    "deny": ["Read(./.env)", "Read(./secrets/**)"]
  },
  "env": {
    "DISABLE_TELEMETRY": "1",
    "BASH_DEFAULT_TIMEOUT_MS": "120000"
  },
  "includeCoAuthoredBy": false,
  "cleanupPeriodDays": 60
}
JSON
cat >"$home/.codex/config.toml" <<'TOML'
# Codex: my defaults
model = "gpt-5-codex"
model_reasoning_effort = "high"
approval_policy = "on-request"
sandbox_mode = "workspace-write"

[projects."/home/dev/src/app"]
trust_level = "trusted"

# a local model for offline work
[model_providers.local-llm]
name = "Local LLM"
base_url = "http://localhost:8080/v1"
wire_api = "responses"

[profiles.local]
model = "qwen2.5-coder:14b"
model_provider = "local-llm"

[tui]
notifications = true
TOML
printf '{\n  "OPENAI_API_KEY": null\n}\n' >"$home/.codex/auth.json"
cat >"$home/.gemini/settings.json" <<'JSON'
{
  // my Gemini CLI settings
  "general": {
    "vimMode": true,
    "preferredEditor": "vim"
  },
  "ui": {
    "theme": "GitHub"
  },
  "security": {
    "auth": {
      "selectedType": "oauth-personal"
    }
  },
  "privacy": {
    "usageStatisticsEnabled": false
  }
}
JSON
printf '# Gemini CLI environment\nNO_BROWSER=true\nGOOGLE_CLOUD_LOCATION=europe-west4\n' >"$home/.gemini/.env"
# The user trusted one project folder; the fresh clone they never trusted.
jq -n --arg p "$home/src/app" '{($p): "TRUST_FOLDER"}' >"$home/.gemini/trustedFolders.json"
cat >"$home/.config/opencode/opencode.jsonc" <<'JSON'
{
  "$schema": "https://opencode.ai/config.json",
  // the look I like
  "theme": "tokyonight",
  "autoupdate": false
}
JSON
cat >"$home/.config/kilo/kilo.jsonc" <<'JSON'
{
  "$schema": "https://app.kilo.ai/config.json",
  // Kilo: keep it quiet
  "autoupdate": false
}
JSON

# One environment for quorix-invoke and the clients: the throw-away HOME, the installed clients first on
# PATH, nothing of the caller's configuration.
# The clients' temporary folder is the run's own: Codex refuses to set up its helpers in a home under the
# system's temporary folder, and a build (CI's clone among them) may well live under /tmp.
mkdir -p "$work/tmp"
run_env=(env -i "HOME=$home" "TMPDIR=$work/tmp" "PATH=$bin:/usr/local/bin:/usr/bin:/bin" "LANG=C.UTF-8" "TERM=dumb"
  "USER=${USER:-root}" "LOGNAME=${USER:-root}"
  "QUORIX_TEST_SITE_URL=$url" "QUORIX_TEST_CA_FILE=$ca" "NODE_EXTRA_CA_CERTS=$work/ca-bundle.pem"
  "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}" "UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}")
if [ "${QUORIX_REAL_CLIENTS_DEAD_PROXY:-}" = 1 ]; then
  run_env+=("HTTPS_PROXY=http://127.0.0.1:9" "HTTP_PROXY=http://127.0.0.1:9" "https_proxy=http://127.0.0.1:9"
    "http_proxy=http://127.0.0.1:9" "NO_PROXY=127.0.0.1,localhost" "no_proxy=127.0.0.1,localhost")
fi

# run_check NAME DIR CMD...: runs one client command in DIR with no terminal and a time limit; its output
# goes to logs/NAME.txt, its exit status to $check_rc.
check_rc=0
run_check() {
  local name="$1" dir="$2"
  shift 2
  check_rc=0
  (cd "$dir" && timeout 120 "${run_env[@]}" "$@" </dev/null >"$work/logs/$name.txt" 2>&1) || check_rc=$?
}
# The user's files are readable by others, as an editor or a shell makes them: disable must leave them so.
find "$home" -type f -exec chmod 0644 {} +
find "$home" -type f | sort >"$work/user-files.txt"
cp -a "$home" "$work/home-before"

# ---- connect every client through quorix-invoke, as the page does ----
# type, protocol, model; for the clients that write their own settings on use, the model a switch picks
# and the file that names the model
CLIENTS=(
  "codex openai gpt-5-codex gemini-2.5-pro .codex/config.toml"
  "claude-code anthropic claude-sonnet-4-5 claude-opus-4-1 .claude/settings.json"
  "gemini-cli gemini gemini-2.5-pro"
  "opencode anthropic claude-sonnet-4-5"
  "kilo openai gpt-5-codex gemini-2.5-pro .config/kilo/kilo.jsonc"
)
"${run_env[@]}" "$invoke" detect_clients '{}' >"$work/detect.json"
client_id() { jq -r --arg t "$1" '.value[] | select(.client_type == $t) | .id' "$work/detect.json"; }
owner="$(printf '%s/\0%s' "$url" user-alice | openssl dgst -sha256 -binary | base64 -w0 | tr '+/' '-_' | tr -d '=')"
{
  jq -cn '{cmd: "desktop_login_password", args: {username: "alice", password: "correct horse battery"}}'
  for c in "${CLIENTS[@]}"; do
    read -r type protocol model _ <<<"$c"
    id="$(client_id "$type")"
    [ -n "$id" ] || { say "quorix-invoke did not detect $type"; jq -c . "$work/detect.json" >&2; exit 1; }
    jq -cn --arg id "$id" --arg p "$protocol" --arg m "$model" --arg o "$owner" \
      '{cmd: "desktop_connect", args: {clientId: $id, modelId: $m, protocol: $p, modelIds: [$m],
        confirmedReconnect: false, owner: $o}}'
  done
} >"$work/connect.lines"
"${run_env[@]}" bash "$here/scripts/with_keyring.sh" "$invoke" --lines <"$work/connect.lines" >"$work/connect.out"

failed=0
# result OK|FAIL TEXT: one line of the report; a failure fails the script.
result() {
  [ "$1" = ok ] || failed=1
  printf '  %-4s %s\n' "$1" "$2"
}
# expect NAME COND-TEXT: checks a condition on logs/NAME.txt (grep -F), "!" before the text negates it.
has() { grep -qF -- "$2" "$work/logs/$1.txt"; }

# The provider entry Quorix names for the gateway, as the clients should show it.
provider_id="$(grep -o 'quorix-[0-9a-f]*' "$home/.codex/config.toml" | head -1)"
gateway_requests() {
  if [ $reach_gateway = 1 ]; then fake_call "https://127.0.0.1:$gateway_port/__fake/requests"; else echo '[]'; fi
}
key_of() { fake_call "$url/__fake/keys" | jq -r --arg t "$1" '.[] | select(.clientType == $t) | .apiKey'; }

# check_all PHASE: every client's own checks; PHASE is connected or restored.
check_all() {
  local phase="$1" on=0 n
  [ "$phase" = connected ] && on=1
  echo "== $phase files"

  n="codex-doctor-$phase"
  run_check "$n" "$home/src/app" codex doctor --json
  local load model prov
  # The report is the JSON document from its first line that opens one; a warning may come before it.
  sed -n '/^{/,$p' "$work/logs/$n.txt" >"$work/logs/$n.json"
  load="$(jq -r '.checks["config.load"].status' "$work/logs/$n.json" 2>/dev/null || echo unreadable)"
  model="$(jq -r '.checks["config.load"].details.model' "$work/logs/$n.json" 2>/dev/null || true)"
  prov="$(jq -r '.checks["config.load"].details["model provider"]' "$work/logs/$n.json" 2>/dev/null || true)"
  if [ "$load" = ok ] && [ "$model" = gpt-5-codex ] &&
    { { [ $on = 1 ] && [ "$prov" = "$provider_id" ]; } || { [ $on = 0 ] && [ "$prov" = openai ]; }; }; then
    result ok "codex doctor --json: config.load ok, model $model, provider $prov"
  else
    result FAIL "codex doctor --json: config.load $load, model $model, provider $prov (logs/$n.txt)"
  fi

  n="claude-doctor-$phase"
  run_check "$n" "$home/src/app" claude doctor
  if [ $check_rc = 0 ] && has "$n" "No installation issues found" &&
    { { [ $on = 1 ] && has "$n" "API ($gateway_host)"; } || { [ $on = 0 ] && ! has "$n" "$gateway_host"; }; }; then
    result ok "claude doctor: exit 0, $(grep -m1 -o 'API ([^)]*)[^·]*' "$work/logs/$n.txt" || echo 'no custom API host')"
  else
    result FAIL "claude doctor: exit $check_rc (logs/$n.txt)"
  fi
  n="claude-auth-$phase"
  run_check "$n" "$home/src/app" claude auth status --text
  if [ $on = 1 ] && [ $check_rc = 0 ] && has "$n" "Auth token: ANTHROPIC_AUTH_TOKEN" &&
    has "$n" "Anthropic base URL: $gateway"; then
    result ok "claude auth status: exit 0, $(paste -sd';' "$work/logs/$n.txt" | cut -c1-110)"
  elif [ $on = 0 ] && ! has "$n" "$gateway_host" && ! has "$n" ANTHROPIC_AUTH_TOKEN; then
    result ok "claude auth status: exit $check_rc, $(paste -sd';' "$work/logs/$n.txt" | cut -c1-110)"
  else
    result FAIL "claude auth status: exit $check_rc (logs/$n.txt)"
  fi

  n="gemini-models-$phase"
  run_check "$n" "$home/src/app" gemini models
  if [ $check_rc = 0 ] && has "$n" "gemini-2.5-pro"; then
    result ok "gemini models: exit 0, lists gemini-2.5-pro"
  else
    result FAIL "gemini models: exit $check_rc (logs/$n.txt)"
  fi
  # In the folder the user trusted: the request reaches the gateway with the key and the model.
  n="gemini-prompt-trusted-$phase"
  if [ $reach_gateway = 0 ]; then
    result ok "gemini -p hi -o json: skipped (the gateway's name cannot be pointed at the fake here)"
    n=""
  fi
  local before_count sent
  [ -n "$n" ] && before_count="$(gateway_requests | jq 'length')"
  [ -n "$n" ] && run_check "$n" "$home/src/app" gemini -p hi -o json
  [ -n "$n" ] && sent="$(gateway_requests | jq -c --argjson from "$before_count" '.[$from:] | map(select(.target | contains(":streamGenerateContent")))')"
  if [ -z "$n" ]; then
    :
  elif [ $on = 1 ]; then
    local key reply
    key="$(key_of gemini-cli)"
    reply="$(sed -n '/^{/,$p' "$work/logs/$n.txt" | jq -r .response 2>/dev/null || true)"
    if [ $check_rc = 0 ] && [ "$reply" = "Hello from the gateway" ] &&
      [ "$(jq -r '.[0].target' <<<"$sent")" = "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse" ] &&
      [ "$(jq -r '.[0].headers[] | select(.[0] | ascii_downcase == "x-goog-api-key") | .[1]' <<<"$sent")" = "$key" ]; then
      result ok "gemini -p hi -o json (trusted folder): exit 0, \"$reply\", gateway got $(jq -r '.[0].target' <<<"$sent") with the key"
    else
      result FAIL "gemini -p hi -o json (trusted folder): exit $check_rc, reply \"$reply\", gateway got $sent (logs/$n.txt)"
    fi
    # In a folder never trusted Gemini CLI reads no ~/.gemini/.env: the connect answer says so.
    n="gemini-prompt-untrusted-$phase"
    run_check "$n" "$home/src/fresh-clone" gemini -p hi -o json
    local told
    told="$(jq -r 'select(.value.updated_clients == ["Gemini CLI"]) | .value.message' "$work/connect.out")"
    if [ $check_rc = 41 ] && has "$n" "must specify the GEMINI_API_KEY" && [[ "$told" == *"/permissions trust"* ]]; then
      result ok "gemini -p hi -o json (untrusted folder): exit 41, no key; the connect answer says Gemini CLI reads it in trusted folders only"
    else
      result FAIL "gemini -p hi -o json (untrusted folder): exit $check_rc (logs/$n.txt)"
    fi
  else
    if [ "$(jq length <<<"$sent")" = 0 ] && ! has "$n" "Hello from the gateway"; then
      result ok "gemini -p hi -o json (trusted folder): exit $check_rc, nothing sent to the gateway: $(sed 's/\x1b\[[0-9;]*m//g' "$work/logs/$n.txt" | grep -m1 . | cut -c1-90)"
    else
      result FAIL "gemini -p hi -o json (trusted folder): exit $check_rc, gateway got $sent (logs/$n.txt)"
    fi
  fi

  n="opencode-config-$phase"
  run_check "$n" "$home/src/app" opencode debug config --standalone
  local oc
  oc="$(jq -c '[.[] | select(.type == "document") | .info] | .[0] | {model, base: (.providers // {} | to_entries | map(.value.settings.baseURL) | .[0])}' "$work/logs/$n.txt" 2>/dev/null || echo unreadable)"
  if [ $check_rc = 0 ] && { { [ $on = 1 ] && [ "$oc" = "{\"model\":{\"providerID\":\"$provider_id\",\"model\":\"claude-sonnet-4-5\"},\"base\":\"$gateway\"}" ]; } || { [ $on = 0 ] && ! has "$n" quorix && [ "$oc" != unreadable ]; }; }; then
    result ok "opencode debug config --standalone: exit 0, $oc"
  else
    result FAIL "opencode debug config --standalone: exit $check_rc, $oc (logs/$n.txt)"
  fi
  n="opencode-models-$phase"
  run_check "$n" "$home/src/app" opencode models --standalone
  if [ $check_rc = 0 ] && { { [ $on = 1 ] && has "$n" "$provider_id/claude-sonnet-4-5"; } || { [ $on = 0 ] && ! has "$n" quorix; }; }; then
    result ok "opencode models --standalone: exit 0, $(grep -c . "$work/logs/$n.txt") models$([ $on = 1 ] && echo ", $provider_id/claude-sonnet-4-5 among them")"
  else
    result FAIL "opencode models --standalone: exit $check_rc (logs/$n.txt)"
  fi

  n="kilo-check-$phase"
  run_check "$n" "$home/src/app" kilo config check
  if [ $check_rc = 0 ] && has "$n" "No config warnings."; then
    result ok "kilo config check: exit 0, No config warnings."
  else
    result FAIL "kilo config check: exit $check_rc (logs/$n.txt)"
  fi
  n="kilo-models-$phase"
  run_check "$n" "$home/src/app" kilo models
  if [ $check_rc = 0 ] && { { [ $on = 1 ] && has "$n" "$provider_id/gpt-5-codex"; } || { [ $on = 0 ] && ! has "$n" quorix; }; }; then
    result ok "kilo models: exit 0, $(grep -c . "$work/logs/$n.txt") models$([ $on = 1 ] && echo ", $provider_id/gpt-5-codex among them")"
  else
    result FAIL "kilo models: exit $check_rc (logs/$n.txt)"
  fi
}

connected_ok=1
for i in $(seq 2 $((${#CLIENTS[@]} + 1))); do
  [ "$(sed -n "${i}p" "$work/connect.out" | jq -r .ok)" = true ] || connected_ok=0
done
if [ "$(head -1 "$work/connect.out" | jq -r .ok)" != true ] || [ $connected_ok = 0 ]; then
  cat "$work/connect.out"
  say "connecting through quorix-invoke failed"
  exit 1
fi
echo "== connected through quorix-invoke: ${CLIENTS[*]%% *}"

# ---- the user starts Claude Code and Codex once, as anyone does after a connect ----
# use_interactively NAME FILE REGEX DRIVER-ARGS... -- CMD...: runs a client once in a pseudo-terminal in
# the user's project folder, answering its first-run screens as a user would (scripts/pty_drive.py), and
# quits it once FILE matches REGEX and its prompt shows. Each client writes its own settings on that run.
use_interactively() {
  local name="$1" file="$2" regex="$3"
  shift 3
  cp "$file" "$work/$name.before"
  if (cd "$home/src/app" && "${run_env[@]}" TERM=xterm-256color python3 "$here/scripts/pty_drive.py" \
    --timeout 90 --log "$work/logs/$name.tty" --done "$file=$regex" "$@") 2>"$work/logs/$name.txt"; then
    cp "$file" "$work/$name.after"
    result ok "$name: wrote ${file#"$home"/}; new lines: $(comm -13 <(sort "$work/$name.before") <(sort "$file") |
      sed 's/^ *//' | paste -sd' ')"
  else
    sed 's/^/    /' "$work/logs/$name.txt"
    result FAIL "$name: did not get to write ${file#"$home"/} (logs/$name.txt)"
    say "FAILED (outputs in $work/logs)"
    exit 1
  fi
}
echo "== the clients used once"
# Claude Code: the text style, the security notes, trust in the project folder, then its prompt.
use_interactively claude-first-run "$home/.claude/settings.json" '"theme": "auto"' \
  --on 'Choose the text style=\r' --on 'Press Enter to continue=\r' \
  --on 'Yes, I trust this folder=\x1b[B{pause}\r' --ready 'for shortcuts|for agents' --quit '\x03{pause}\x03' -- claude
# Codex: straight to its prompt. In this namespace it may let its quit keys wait past the driver's five
# seconds and be stopped then, its file written already.
use_interactively codex-first-run "$home/.codex/config.toml" 'screen_reader_detection_done = true' \
  --ready 'for shortcuts' --quit '\x04' -- codex
# Gemini's answer at the gateway: one server-sent event, as the Gemini API streams it.
event="$(jq -cn '{candidates: [{content: {parts: [{text: "Hello from the gateway"}], role: "model"},
  finishReason: "STOP", index: 0}], usageMetadata: {promptTokenCount: 2, candidatesTokenCount: 4,
  totalTokenCount: 6}, modelVersion: "gemini-2.5-pro"}')"
if [ $reach_gateway = 1 ]; then
  jq -cn --arg body "data: $event"$'\r\n\r\n' '{method: "POST", times: 10,
    path: "/v1beta/models/gemini-2.5-pro:streamGenerateContent",
    reply: {status: 200, headers: [["Content-Type", "text/event-stream"]], body: $body}}' |
    fake_call -X POST -H "Content-Type: application/json" --data-binary @- \
      "https://127.0.0.1:$gateway_port/__fake/script" >/dev/null
fi
check_all connected

# ---- the state and a switch of model, as the page asks for them: no confirmation needed ----
# (A switch probes the client's version as a connect does: only the clients that wrote their own settings.)
switched=()
for c in "${CLIENTS[@]}"; do
  read -r _ _ _ other _ <<<"$c"
  [ -n "$other" ] && switched+=("$c")
done
{
  jq -cn '{cmd: "desktop_login_password", args: {username: "alice", password: "correct horse battery"}}'
  for c in "${CLIENTS[@]}"; do
    jq -cn --arg id "$(client_id "${c%% *}")" '{cmd: "get_client_integration_state", args: {clientId: $id}}'
  done
  for c in "${switched[@]}"; do
    read -r type protocol model other _ <<<"$c"
    jq -cn --arg id "$(client_id "$type")" --arg p "$protocol" --arg m "$model" --arg n "$other" --arg o "$owner" \
      '{cmd: "desktop_connect", args: {clientId: $id, modelId: $n, protocol: $p, modelIds: [$m, $n],
        confirmedReconnect: false, owner: $o}}'
  done
} >"$work/use.lines"
"${run_env[@]}" bash "$here/scripts/with_keyring.sh" "$invoke" --lines <"$work/use.lines" >"$work/use.out"
echo "== after use: the state, then a switch of model"
i=1
for c in "${CLIENTS[@]}"; do
  i=$((i + 1))
  line="$(sed -n "${i}p" "$work/use.out")"
  if [ "$(jq -c '[.ok, .value.enabled, .value.can_disable]' <<<"$line")" = '[true,true,true]' ]; then
    result ok "${c%% *}: state enabled, can_disable true: $(jq -r .value.summary <<<"$line")"
  else
    result FAIL "${c%% *}: state $line"
  fi
done
for c in "${switched[@]}"; do
  read -r type _ _ other file <<<"$c"
  i=$((i + 1))
  line="$(sed -n "${i}p" "$work/use.out")"
  if [ "$(jq -r .ok <<<"$line")" = true ] && grep -qF -- "$other" "$home/$file"; then
    result ok "$type: switched to $other without confirmation; $file names it"
  else
    result FAIL "$type: switch to $other: $line"
  fi
done

# ---- disable every client ----
for c in "${CLIENTS[@]}"; do
  jq -cn --arg id "$(client_id "${c%% *}")" '{cmd: "disable_client_integration", args: {clientId: $id}}'
done >"$work/disable.lines"
"${run_env[@]}" bash "$here/scripts/with_keyring.sh" "$invoke" --lines <"$work/disable.lines" >"$work/disable.out"
if [ "$(jq -s 'map(.ok) | all' "$work/disable.out")" = true ] && [ "$(jq -s length "$work/disable.out")" = ${#CLIENTS[@]} ]; then
  echo "== disabled through quorix-invoke"
else
  cat "$work/disable.out"
  say "disabling through quorix-invoke failed"
  exit 1
fi
# The files the clients changed hold the user's settings and the client's own additions; every other file
# is back byte for byte; none names the gateway, Quorix's provider or a key; each has the user's mode.
# json_of FILE: the document of a JSON file with whole-line comments, keys sorted.
json_of() { sed 's#^ *//.*##' "$1" | jq -S .; }
same_json() { [ "$(json_of "$1")" = "$(json_of "$2")" ]; }
before="$work/home-before"
f="$home/.claude/settings.json"
# Claude Code rewrote the file in its own order and layout: what it wrote, less the values Quorix added.
jq --slurpfile user "$before/.claude/settings.json" --slurpfile connected "$work/claude-first-run.before" \
  'delpaths([$connected[0] | paths(scalars)] - [$user[0] | paths(scalars)])' \
  "$work/claude-first-run.after" >"$work/claude-expected.json"
if [ "$(jq -r .theme "$f")" = auto ] && same_json <(jq 'del(.theme)' "$f") "$before/.claude/settings.json" &&
  cmp -s "$f" "$work/claude-expected.json"; then
  result ok "claude-code: settings.json is what Claude Code wrote, \"theme\": \"auto\" and its order kept, Quorix's values gone"
else
  result FAIL "claude-code: settings.json after disable: $(diff "$work/claude-expected.json" "$f" | paste -sd'|' | cut -c1-300)"
fi
f="$home/.codex/config.toml"
if [ "$(awk '/^\[/ {t = $0} /^screen_reader_detection_done = true$/ {print t}' "$f")" = "[tui]" ] &&
  cmp -s <(grep -vx 'screen_reader_detection_done = true' "$f") "$before/.codex/config.toml"; then
  result ok "codex: config.toml is the user's text byte for byte with Codex's screen_reader_detection_done under [tui]"
else
  result FAIL "codex: config.toml after disable: $(diff "$before/.codex/config.toml" "$f" | paste -sd'|')"
fi
f="$home/.config/kilo/kilo.jsonc"
if [ "$(json_of "$f" | jq -c .permission)" = '{"bash":"allow"}' ] && grep -qx '  // Kilo: keep it quiet' "$f" &&
  same_json <(json_of "$f" | jq 'del(.permission)') "$before/.config/kilo/kilo.jsonc"; then
  result ok "kilo: kilo.jsonc is the user's settings and comment with Kilo's \"permission\": {\"bash\": \"allow\"}"
else
  result FAIL "kilo: kilo.jsonc after disable: $(paste -sd'|' "$f" | cut -c1-300)"
fi
changed_by_clients=(.claude/settings.json .codex/config.toml .config/kilo/kilo.jsonc)
quorix_marks=(-e "$gateway_host" -e "$provider_id")
for k in $(fake_call "$url/__fake/keys" | jq -r '.[].apiKey'); do quorix_marks+=(-e "$k"); done
restored=1 modes=1 clean=1
while read -r f; do
  rel="${f#"$home"/}"
  if [[ " ${changed_by_clients[*]} " != *" $rel "* ]] && ! cmp -s "$f" "$before/$rel"; then
    restored=0
    echo "  not restored: $rel"
  fi
  [ "$(stat -c %a "$f")" = "$(stat -c %a "$before/$rel")" ] || { modes=0; echo "  mode $(stat -c %a "$f"): $rel"; }
  if grep -qF "${quorix_marks[@]}" "$f"; then
    clean=0
    echo "  still names Quorix's gateway, provider or key: $rel"
  fi
done <"$work/user-files.txt"
[ $restored = 1 ] && result ok "every other file the user had is back byte for byte" || result FAIL "files not restored"
[ $modes = 1 ] && result ok "every file has the user's mode again (0644)" || result FAIL "modes not restored"
[ $clean = 1 ] && result ok "no file names the gateway, Quorix's provider or a key" || result FAIL "Quorix's entries left"
check_all restored

[ $failed = 0 ] || { say "FAILED (outputs in $work/logs)"; exit 1; }
say "all checks passed"
