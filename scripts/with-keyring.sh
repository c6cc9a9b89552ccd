#!/usr/bin/env bash
# Runs a command with a Secret Service of its own: a private D-Bus session bus, a throw-away HOME
# and XDG folders, and gnome-keyring's secrets component with its "login" collection unlocked
# (created by the first unlock), which is the collection libsecret's "default" alias names.
#
#   scripts/with-keyring.sh COMMAND [ARG...]
#
# The command's exit status is passed through. Nothing outside the temporary folder is touched.
set -euo pipefail

usage() {
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
}

if [ "${1:-}" != "--on-private-bus" ]; then
  [ $# -gt 0 ] || usage
  command -v dbus-run-session >/dev/null || { echo "$0: dbus-run-session not found" >&2; exit 1; }
  command -v gnome-keyring-daemon >/dev/null || { echo "$0: gnome-keyring-daemon not found" >&2; exit 1; }
  self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
  # The session bus lives exactly as long as the re-entered script.
  exec dbus-run-session -- "$self" --on-private-bus "$@"
fi
shift
[ $# -gt 0 ] || usage

root=$(mktemp -d "${TMPDIR:-/tmp}/tolva-keyring.XXXXXX")
keyring_pid=""
cleanup() {
  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

export HOME="$root/home"
export XDG_DATA_HOME="$root/home/.local/share"
export XDG_CONFIG_HOME="$root/home/.config"
export XDG_CACHE_HOME="$root/home/.cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$root" "$XDG_RUNTIME_DIR"
# Services the bus starts on demand (the accessibility bus's launcher among them) get these
# folders too: the launcher's socket goes under XDG_RUNTIME_DIR, else under ~/.cache, where
# every session of the machine would share one.
dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR

# Kept in the foreground of its own process so that this script knows its id and ends it.
# --unlock reads the password from stdin and creates the "login" keyring if there is none.
gnome-keyring-daemon --foreground --unlock --components=secrets <<<"pw" >/dev/null &
keyring_pid=$!

secrets_call() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets "$@" 2>/dev/null
}

# Wait until the daemon owns the service name; asking earlier would make the bus start a second,
# locked daemon by activation.
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; then
    break
  fi
  kill -0 "$keyring_pid" 2>/dev/null || { echo "$0: gnome-keyring-daemon exited" >&2; exit 1; }
  sleep 0.1
done

default=$(secrets_call /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
  string:default | sed -n 's/.*object path "\(.*\)".*/\1/p')
if [ -z "$default" ] || [ "$default" = "/" ]; then
  echo "$0: the Secret Service has no default collection" >&2
  exit 1
fi
if ! secrets_call "$default" org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked | grep -q 'boolean false'; then
  echo "$0: the default collection $default is locked" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
