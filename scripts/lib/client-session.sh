#!/usr/bin/env bash
# Runs ovclient logged in as USER the way a user's desktop would: inside a D-Bus session with an
# unlocked keychain, the login saved there by "ovc login --save", then ovclient starting with
# automatic login. Meant to run under dbus-run-session:
#   dbus-run-session -- scripts/lib/client-session.sh BUILD_DIR HOST:PORT USER PASSWORD [OVCLIENT_ARG]
set -euo pipefail
build=$1 server=$2 user=$3 password=$4
shift 4

# A keychain for this session only; its own password is not the user's.
printf '%s' "ov-session-$$" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
printf '%s\n' "$password" | "$build/cli/ovc" login --server "$server" --user "$user" --password-stdin --save >/dev/null
exec "$build/app/ovclient" "$@"
