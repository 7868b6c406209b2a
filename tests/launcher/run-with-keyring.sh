#!/usr/bin/env bash
# Runs a launcher test in a private world: its own HOME, configuration and data directories, a
# test CA trusted through VDI_LAUNCHER_EXTRA_CA, and a private D-Bus session with an unlocked
# gnome-keyring as the secret store.
#   run-with-keyring.sh [--no-secret-store] TEST_BINARY [ARGS...]
# --no-secret-store points the session bus at nothing, so no secret store is reachable.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

no_store=0
if [ "${1:-}" = "--no-secret-store" ]; then
    no_store=1
    shift
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vdi-launcher-test.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/home" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
bash "$root/tools/make-test-certs.sh" "$work/certs" >/dev/null

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
export VDI_LAUNCHER_EXTRA_CA="$work/certs/ca.crt" VDI_TEST_CERT_DIR="$work/certs"
export QT_QPA_PLATFORM=offscreen
# QtKeychain picks KWallet on KDE desktops; the tests talk to the Secret Service.
unset XDG_CURRENT_DESKTOP KDE_FULL_SESSION DESKTOP_SESSION KDE_SESSION_VERSION

if [ "$no_store" = 1 ]; then
    export VDI_TEST_NO_SECRET_STORE=1
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-such-bus"
    "$@"
    exit $?
fi

# Inside the private bus: start the keyring in the foreground (so its PID is ours), wait until it
# owns the Secret Service name, run the test, stop the keyring.
dbus-run-session -- bash -c '
    set -u
    printf "%s" "launcher-test-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$0/keyring.log" 2>&1 &
    keyring=$!
    trap "kill $keyring 2>/dev/null; wait $keyring 2>/dev/null" EXIT
    for _ in $(seq 1 200); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
            break
        fi
        sleep 0.1
    done
    shift
    "$@"
' "$work" placeholder "$@"
