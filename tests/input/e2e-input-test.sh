#!/usr/bin/env bash
# End to end: what is typed and clicked in zarn-client's window reaches the remote desktop once.
#
# The "remote" desktop is a private Xvfb shared by FreeRDP's shadow server on loopback; an X
# client on it (xev) records every key and button event that arrives there. zarn-client runs
# on a second, smaller Xvfb, so its positions have to be scaled to reach the right place.
# xdotool types and clicks into zarn-client's window; the recorder must see the same keys and
# a button press at the scaled position. The "cad" part checks that Ctrl+Alt+Del arrives as
# its three keys down and up.
#
# Usage: e2e-input-test.sh BIN_DIR [typing|cad]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib.sh"

bin=$(cd "${1:?bin directory}" && pwd)
part=${2:-typing}
client=$bin/zarn-client
# Ctrl+Alt+Del is asked for through a request file (see cad-driver.cpp), not through the
# toolbar, whose layout is not what is tested here.
[ "$part" = cad ] && client=$bin/input-cad-driver
[ -x "$client" ] || e2e_fail "no $(basename "$client") in $bin"
CAD_REQUEST=$E2E_TMP/cad-request

# FreeRDP keeps its certificate store under the home directory: keep it private to the test.
export HOME=$E2E_TMP/home
mkdir -p "$HOME"

SERVER_W=1024 SERVER_H=768
CLIENT_W=800 CLIENT_H=600

# ---- remote desktop with its recorder
e2e_start_xvfb SRV "${SERVER_W}x${SERVER_H}x24"
e2e_start_shadow "$SRV" RDP_PORT SHADOW_PID

XEV_LOG=$E2E_TMP/xev.log
DISPLAY=$SRV stdbuf -oL xev -geometry "${SERVER_W}x${SERVER_H}+0+0" -event keyboard -event button \
    >"$XEV_LOG" 2>&1 &
e2e_track $!
recorder_up() { DISPLAY=$SRV xdotool search --onlyvisible --name '^Event Tester$' >/dev/null 2>&1; }
e2e_wait_for 30 recorder_up || e2e_fail "the recorder window did not appear"
# Keys typed on the remote side go to the recorder whatever the pointer does.
DISPLAY=$SRV xdotool search --onlyvisible --name '^Event Tester$' windowfocus --sync >/dev/null 2>&1 ||
    e2e_fail "cannot focus the recorder window"

# ---- the session client
e2e_start_xvfb CLI "${CLIENT_W}x${CLIENT_H}x24"
CLIENT_LOG=$E2E_TMP/client.log
ZARN_LOG_LEVEL=info ZARN_TEST_CAD_REQUEST=$CAD_REQUEST DISPLAY=$CLI QT_QPA_PLATFORM=xcb stdbuf -oL -eL \
    "$client" /v:127.0.0.1:"$RDP_PORT" /u:x /p:x /cert:ignore /f >"$CLIENT_LOG" 2>&1 &
CLIENT_PID=$!
e2e_track "$CLIENT_PID"

client_logged() { grep -qF -- "$1" "$CLIENT_LOG"; }
e2e_wait_for 90 client_logged "pointer callbacks registered" ||
    e2e_fail "the session did not come up; client log:
$(tail -n 40 "$CLIENT_LOG")"
client_window() { DISPLAY=$CLI xdotool search --onlyvisible --name '^VDI Client$' 2>/dev/null | head -n 1; }
has_client_window() { [ -n "$(client_window)" ]; }
e2e_wait_for 30 has_client_window || e2e_fail "no zarn-client window on $CLI"
DISPLAY=$CLI xdotool windowfocus --sync "$(client_window)" >/dev/null 2>&1 || true
# Without a window manager the window keeps the size the scene gave it; wherever it is, the
# view item fills it, so its geometry is the item's.
eval "$(DISPLAY=$CLI xdotool getwindowgeometry --shell "$(client_window)")"
WIN_X=$X WIN_Y=$Y WIN_W=$WIDTH WIN_H=$HEIGHT
e2e_log "zarn-client window ${WIN_W}x${WIN_H}+${WIN_X}+${WIN_Y}"

# Every key and button event the recorder saw, one per line:
#   KeyPress <keysym name> | KeyRelease <keysym name> | ButtonPress <button> <x>,<y> | ButtonRelease ...
recorded() {
    awk '
        /^(KeyPress|KeyRelease|ButtonPress|ButtonRelease) event/ { ev = $1; next }
        ev ~ /^Key/ && match($0, /keysym 0x[0-9a-f]+, [^)]+\)/) {
            s = substr($0, RSTART, RLENGTH); sub(/^keysym 0x[0-9a-f]+, /, "", s); sub(/\)$/, "", s)
            print ev, s; ev = ""; next
        }
        ev ~ /^Button/ && match($0, /root:\([0-9-]+,[0-9-]+\)/) {
            pos = substr($0, RSTART + 6, RLENGTH - 7)
            getline
            if (match($0, /button [0-9]+/)) print ev, substr($0, RSTART + 7, RLENGTH - 7), pos
            ev = ""
        }
    ' "$XEV_LOG"
}

count_recorded() { recorded | grep -c -- "$1" || true; }

client_alive() { e2e_pid_alive "$CLIENT_PID" || e2e_fail "zarn-client ended early; log:
$(tail -n 40 "$CLIENT_LOG")"; }

# The item forwards input once post-connect handed it the session; until then a click is dropped,
# so click until the first one arrives, each time at the same spot.
# Item position (123, 457) lands at (123 * 1024 / item width, 457 * 768 / item height).
click_x=123 click_y=457
want_x=$((click_x * SERVER_W / WIN_W)) want_y=$((click_y * SERVER_H / WIN_H))
first_click() {
    client_alive
    DISPLAY=$CLI xdotool mousemove "$((WIN_X + click_x))" "$((WIN_Y + click_y))" click 1
    e2e_wait_for 3 bash -c "grep -q '^ButtonRelease event' '$XEV_LOG'"
}

case "$part" in
typing)
    e2e_wait_for 90 first_click || e2e_fail "no click reached the remote desktop; recorded:
$(recorded)"
    presses=$(recorded | grep '^ButtonPress')
    e2e_log "clicks seen: $(echo "$presses" | tr '\n' ';')"
    echo "$presses" | grep -qvx "ButtonPress 1 $want_x,$want_y" &&
        e2e_fail "a click arrived elsewhere than ($want_x,$want_y) or with another button: $presses"
    [ "$(count_recorded '^ButtonRelease 1 ')" -eq "$(count_recorded '^ButtonPress 1 ')" ] ||
        e2e_fail "presses and releases do not pair up: $(recorded | grep Button)"

    # Text with Shift, Return and a keypad key. Everything else the recorder sees must be these
    # and the modifiers that produce them, each key exactly once.
    before=$(recorded | wc -l)
    DISPLAY=$CLI xdotool type --delay 60 'Hi Zarn!'
    DISPLAY=$CLI xdotool key --delay 60 Return KP_7
    expected="H i space Z a r n exclam Return KP_7"
    typed() {
        recorded | tail -n +"$((before + 1))" | awk '$1 == "KeyPress" { print $2 }' |
            grep -vE '^(Shift|Control|Alt|Meta|Super|Num_Lock)_?[LR]?$' | tr '\n' ' ' | sed 's/ $//'
    }
    # Num Lock is off on the remote side, so keypad 7 may read as KP_Home there; the key is the same.
    typed_norm() { typed | sed 's/KP_Home$/KP_7/'; }
    all_typed() { client_alive; [ "$(typed_norm)" = "$expected" ]; }
    e2e_wait_for 60 all_typed || e2e_fail "typed '$expected', the remote desktop saw '$(typed)'"
    shift_presses=$(recorded | tail -n +"$((before + 1))" | grep -c '^KeyPress Shift_L$' || true)
    [ "$shift_presses" -ge 1 ] || e2e_fail "no Shift reached the remote desktop"
    # Every key that went down came up again: no modifier is left stuck.
    down=$(recorded | tail -n +"$((before + 1))" | grep -c '^KeyPress ' || true)
    released() { [ "$(recorded | tail -n +"$((before + 1))" | grep -c '^KeyRelease ' || true)" -eq "$down" ]; }
    e2e_wait_for 30 released || e2e_fail "keys left down on the remote side: $(recorded | tail -n +"$((before + 1))")"
    e2e_log "typed: $(typed)"
    ;;
cad)
    e2e_wait_for 90 first_click || e2e_fail "no click reached the remote desktop"
    before=$(recorded | wc -l)
    touch "$CAD_REQUEST"
    cad_seen() { client_alive; recorded | tail -n +"$((before + 1))" | grep -q '^KeyRelease Control_L$'; }
    e2e_wait_for 60 cad_seen || e2e_fail "Ctrl+Alt+Del did not arrive; recorded: $(recorded | tail -n +"$((before + 1))")"
    [ ! -e "$CAD_REQUEST" ] || e2e_fail "the request was not taken"
    keys=$(recorded | tail -n +"$((before + 1))" | grep '^Key' | tr '\n' ';')
    [ "$keys" = "KeyPress Control_L;KeyPress Alt_L;KeyPress Delete;KeyRelease Delete;KeyRelease Alt_L;KeyRelease Control_L;" ] ||
        e2e_fail "Ctrl+Alt+Del arrived as: $keys"
    e2e_log "Ctrl+Alt+Del: $keys"
    ;;
*)
    e2e_fail "unknown part $part"
    ;;
esac

# Closing the window the way a window manager does ends the session and the process with status 0.
DISPLAY=$CLI python3 "$here/../e2e/close-window.py" "$(client_window)" ||
    e2e_fail "could not ask the client's window to close"
e2e_wait_for 30 e2e_pid_gone "$CLIENT_PID" || e2e_fail "zarn-client did not end"
wait "$CLIENT_PID"
status=$?
[ "$status" -eq 0 ] || e2e_fail "zarn-client exited with $status; log:
$(tail -n 20 "$CLIENT_LOG")"
echo "PASS"
