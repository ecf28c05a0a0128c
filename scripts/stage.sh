# Stage timing for the test scripts, sourced by them. `stage NAME CMD [ARGS...]` runs the command,
# prints "stage NAME: N s" and keeps the time; `stage_summary` prints every stage run so far with the
# total, so a run shows where its time went (also a failed run: call it from an EXIT trap). A stage's
# exit status is its command's.
QUORIX_STAGE_LINES=()
QUORIX_STAGE_START=$SECONDS

stage() {
  local name="$1"; shift
  local start=$SECONDS status=0
  echo "== stage $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  local note=""
  [ "$status" -eq 0 ] || note="  (failed, exit $status)"
  echo "stage $name: $took s$note"
  QUORIX_STAGE_LINES+=("$(printf '  %-16s %5d s%s' "$name" "$took" "$note")")
  return "$status"
}

stage_summary() {
  [ ${#QUORIX_STAGE_LINES[@]} -gt 0 ] || return 0
  local total=$((SECONDS - QUORIX_STAGE_START))
  echo "== stage times (${1:-this run})"
  printf '%s\n' "${QUORIX_STAGE_LINES[@]}"
  printf '  %-16s %5d s (%d min %d s)\n' "total" "$total" $((total / 60)) $((total % 60))
}
