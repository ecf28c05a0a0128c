#!/usr/bin/env bash
# Runs a command with a real Secret Service: a private D-Bus session with an unlocked gnome-keyring whose
# keyring lives in a throw-away folder. quorix-invoke, the test bridge and the window all store their
# session there. Works as root and without a display.
#
#   bash scripts/with_keyring.sh CMD [ARGS...]
#
# The command's exit status is the script's. The caller's HOME and XDG folders are kept for the command;
# only the keyring daemon gets its own data and runtime folders.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/runtime"
chmod 700 "$work" "$work/data" "$work/runtime"
runtime="${XDG_RUNTIME_DIR:-}"
if [ -z "$runtime" ] || [ ! -d "$runtime" ] || [ ! -w "$runtime" ]; then
  runtime="$work/runtime"
fi
status=0
env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL XDG_RUNTIME_DIR="$runtime" \
  QUORIX_KEYRING_DATA="$work/data" QUORIX_KEYRING_RUNTIME="$work/runtime" \
  dbus-run-session -- sh -c '
    printf quorix-test | XDG_DATA_HOME="$QUORIX_KEYRING_DATA" XDG_RUNTIME_DIR="$QUORIX_KEYRING_RUNTIME" \
      gnome-keyring-daemon --unlock --components=secrets >/dev/null || { echo "gnome-keyring did not start" >&2; exit 125; }
    # The daemon can return before it holds its bus name; a call then would start a second, locked one.
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
      tries=$((tries + 1))
      [ "$tries" -lt 200 ] || { echo "gnome-keyring did not take its bus name" >&2; exit 125; }
      sleep 0.05
    done
    unset QUORIX_KEYRING_DATA QUORIX_KEYRING_RUNTIME
    exec "$@"
  ' sh "$@" || status=$?
exit "$status"
