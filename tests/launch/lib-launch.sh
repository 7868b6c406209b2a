# Shell helpers for driving vdi-launcher against the mock management server on private
# X displays. Sourced by the launch tests and by scripts/demo.sh.
#
# Everything started here is recorded by PID and ended by ll_cleanup (installed as an EXIT
# trap by ll_init). Only loopback addresses are used. Waits poll a condition with a deadline.

LL_SRC_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
LL_PIDS=()
LL_TMP=
LL_KEEP=${LL_KEEP:-0}

ll_log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
ll_die() {
    ll_log "FAIL: $*"
    exit 1
}

# ll_init NAME: private temporary directory in LL_TMP, cleanup on exit.
ll_init() {
    LL_TMP=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    chmod 700 "$LL_TMP"
    trap ll_cleanup EXIT
    trap 'exit 130' INT TERM
}

ll_track() { LL_PIDS+=("$1"); }

# Ends every recorded process, newest first: TERM, then KILL after a grace period.
ll_cleanup() {
    local rc=$? i pid n
    for ((i = ${#LL_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${LL_PIDS[i]}
        kill -0 "$pid" 2>/dev/null || continue
        kill -TERM "$pid" 2>/dev/null || true
        for ((n = 0; n < 50; n++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if [ -n "$LL_TMP" ] && [ -d "$LL_TMP" ]; then
        if [ "$rc" -ne 0 ] || [ "$LL_KEEP" = 1 ]; then
            ll_log "kept $LL_TMP for inspection"
        else
            rm -rf "$LL_TMP"
        fi
    fi
    return "$rc"
}

# ll_wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds.
ll_wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if ((SECONDS >= deadline)); then
            ll_log "timed out after ${seconds}s waiting for: $what"
            return 1
        fi
        sleep 0.2
    done
}

# ll_start_xvfb VAR [WxH]: starts a private Xvfb on a free display number, sets VAR to ":N".
ll_start_xvfb() {
    local var=$1 size=${2:-1024x768} fdfile pid n
    fdfile=$(mktemp "$LL_TMP/xvfb.XXXXXX")
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$fdfile" 2>>"$LL_TMP/xvfb.log" &
    pid=$!
    ll_track "$pid"
    ll_wait_for 30 "Xvfb display number" grep -q '[0-9]' "$fdfile" || ll_die "Xvfb did not start"
    n=$(tr -dc '0-9' <"$fdfile")
    printf -v "$var" ':%s' "$n"
    ll_wait_for 30 "Xvfb :$n answers" env DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 || ll_die "Xvfb :$n does not answer"
}

ll_free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

ll_port_listening() { nc -z 127.0.0.1 "$1" 2>/dev/null; }

# ll_make_certs: test CA and server certificate in $LL_TMP/certs.
ll_make_certs() {
    bash "$LL_SRC_DIR/tools/make-test-certs.sh" "$LL_TMP/certs" >/dev/null || ll_die "make-test-certs failed"
}

# ll_start_mock BIN_DIR WORLD_JSON: starts the mock management server, sets MOCK_PORT.
ll_start_mock() {
    local bindir=$1 world=$2 out=$LL_TMP/mock.out
    [ -f "$LL_TMP/certs/server.crt" ] || ll_make_certs
    "$bindir/mock-mgmt-server" --world "$world" --cert "$LL_TMP/certs/server.crt" \
        --key "$LL_TMP/certs/server.key" --port 0 --bind 127.0.0.1 --exit-with-parent >"$out" 2>"$LL_TMP/mock.err" &
    ll_track $!
    ll_wait_for 60 "mock server listening line" grep -q 'listening on https://127.0.0.1:' "$out" ||
        ll_die "mock server did not start: $(cat "$LL_TMP/mock.err")"
    MOCK_PORT=$(sed -n 's|.*listening on https://127.0.0.1:\([0-9]*\).*|\1|p' "$out" | head -1)
    [ -n "$MOCK_PORT" ] || ll_die "no port in mock server output"
}

# ll_start_shadow DISPLAY: FreeRDP's shadow server sharing DISPLAY on a free loopback port;
# sets RDP_PORT. Without authentication unless LL_SHADOW_AUTH holds other options (for
# example /sam-file:FILE).
ll_start_shadow() {
    local display=$1 attempt
    for attempt in 1 2 3; do
        RDP_PORT=$(ll_free_port)
        # Its own home: the server makes and keeps its certificate there.
        mkdir -p "$LL_TMP/shadow-home"
        HOME=$LL_TMP/shadow-home XDG_CONFIG_HOME=$LL_TMP/shadow-home/.config DISPLAY=$display \
            freerdp-shadow-cli3 /port:"$RDP_PORT" /bind-address:127.0.0.1 ${LL_SHADOW_AUTH:--auth} \
            >>"$LL_TMP/shadow.log" 2>&1 &
        local pid=$!
        ll_track "$pid"
        if ll_wait_for 60 "shadow server on port $RDP_PORT" ll_port_listening "$RDP_PORT"; then
            return 0
        fi
        kill "$pid" 2>/dev/null || true
    done
    ll_die "freerdp-shadow-cli3 did not start (see $LL_TMP/shadow.log)"
}

# ll_world_file OUT RDP_PORT MACHINE_COMMAND: a world with user demo/demo123 and one
# running machine 101 without snapshot, whose template points at the RDP server.
ll_world_file() {
    local out=$1 port=$2 command=$3
    python3 - "$out" "$port" "$command" <<'EOF'
import json, sys
out, port, command = sys.argv[1], sys.argv[2], sys.argv[3]
template = ("full address:s:127.0.0.1:%s\r\nusername:s:x\r\nscreen mode id:i:2\r\n"
            "session bpp:i:32\r\nredirectclipboard:i:0\r\n" % port)
world = {"users": [{"username": "demo", "password": "demo123", "locked": False, "machines": [
    {"id": 101, "name": "Test Desktop", "status": "running", "hasSnapshot": False,
     "template": template, "command": command}]}]}
with open(out, "w") as f:
    json.dump(world, f)
EOF
}

# ll_start_session_bus: a private D-Bus session bus with its own Secret Service (the
# launcher keeps a remembered password there), both ended by PID at cleanup. Sets LL_BUS.
# Nothing is left to bus activation, whose daemons would outlive the test.
ll_start_session_bus() {
    local home=$1
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$LL_TMP/bus" \
        --print-address=1 >"$LL_TMP/bus.address" 2>>"$LL_TMP/bus.log" &
    ll_track $!
    ll_wait_for 30 "session bus" test -s "$LL_TMP/bus.address" || ll_die "dbus-daemon did not start"
    LL_BUS=$(head -1 "$LL_TMP/bus.address")
    printf '%s' "keyring-$$" | env HOME="$home" XDG_RUNTIME_DIR="$LL_TMP/runtime" DBUS_SESSION_BUS_ADDRESS="$LL_BUS" \
        gnome-keyring-daemon --foreground --unlock --components=secrets >>"$LL_TMP/keyring.log" 2>&1 &
    ll_track $!
    _ll_secrets_owned() {
        dbus-send --bus="$LL_BUS" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
    }
    ll_wait_for 30 "secret service on the private bus" _ll_secrets_owned || ll_die "gnome-keyring-daemon did not start"
}

# ll_start_launcher LAUNCHER DISPLAY SERVER USER: starts vdi-launcher with private settings
# and data directories (server and user name already filled in), a private session bus,
# and the test CA. Its log goes to $LL_TMP/launcher.log; its PID is LAUNCHER_PID.
ll_start_launcher() {
    local launcher=$1 display=$2 server=$3 user=$4
    LL_HOME=$LL_TMP/home
    mkdir -p "$LL_HOME/.config/VDIClient" "$LL_HOME/.local/share" "$LL_TMP/runtime"
    chmod 700 "$LL_TMP/runtime"
    printf '[General]\nserver=%s\nusername=%s\n' "$server" "$user" >"$LL_HOME/.config/VDIClient/Login.conf"
    ll_start_session_bus "$LL_HOME"
    env HOME="$LL_HOME" XDG_CONFIG_HOME="$LL_HOME/.config" XDG_DATA_HOME="$LL_HOME/.local/share" \
        XDG_CACHE_HOME="$LL_HOME/.cache" XDG_RUNTIME_DIR="$LL_TMP/runtime" DBUS_SESSION_BUS_ADDRESS="$LL_BUS" \
        DISPLAY="$display" QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY= \
        VDI_LAUNCHER_EXTRA_CA="$LL_TMP/certs/ca.crt" ${LL_LAUNCHER_ENV:-} \
        stdbuf -oL -eL "$launcher" >"$LL_TMP/launcher.out" 2>"$LL_TMP/launcher.log" &
    LAUNCHER_PID=$!
    ll_track "$LAUNCHER_PID"
}

ll_launcher_logged() { grep -qF -- "$1" "$LL_TMP/launcher.log"; }
ll_launcher_log_count() { grep -cF -- "$1" "$LL_TMP/launcher.log" || true; }

# ll_window DISPLAY NAME [PID]: id of the visible window whose title is exactly NAME (and
# that belongs to process PID). The session client may use the launcher's title too.
ll_window() {
    if [ -n "${3:-}" ]; then
        DISPLAY=$1 xdotool search --all --onlyvisible --pid "$3" --name "^$2\$" 2>/dev/null | head -1
    else
        DISPLAY=$1 xdotool search --onlyvisible --name "^$2\$" 2>/dev/null | head -1
    fi
}
ll_has_window() { [ -n "$(ll_window "$@")" ]; }

# ll_login DISPLAY PASSWORD MACHINES: types the password into the launcher's login page
# (server and user name are prefilled), presses Login, and waits until the machine list
# and each machine's snapshot query have been answered.
ll_login() {
    local display=$1 password=$2 machines=$3 win
    ll_wait_for 90 "launcher window" ll_has_window "$display" 'VDI Client' "$LAUNCHER_PID" || ll_die "no launcher window"
    win=$(ll_window "$display" 'VDI Client' "$LAUNCHER_PID")
    # The server field has the focus; the password field is two fields below it; the login
    # button comes after the two check boxes and the language button.
    DISPLAY=$display xdotool windowfocus --sync "$win"
    sleep 0.5
    DISPLAY=$display xdotool key --delay 80 Tab Tab
    DISPLAY=$display xdotool type --delay 60 -- "$password"
    DISPLAY=$display xdotool key --delay 80 Tab Tab Tab Tab space
    _ll_answered() { [ "$(ll_launcher_log_count 'onVmSnapshotReply: json =')" -ge "$machines" ]; }
    ll_wait_for 90 "machine list with $machines snapshot answers" _ll_answered ||
        ll_die "login did not reach the machine list (launcher log: $LL_TMP/launcher.log)"
    # Let the last layout change settle before the focus is moved.
    sleep 1
}

# ll_press_connect DISPLAY BACKTABS: after a login the focus is on the Back button; going
# backwards from it wraps to the last card's Connect button (1 step), and each further
# card's visible buttons (Start, Shutdown, Restart, Restore when shown, Connect) add theirs.
ll_press_connect() {
    local display=$1 backtabs=$2 win keys=()
    win=$(ll_window "$display" 'VDI Client' "$LAUNCHER_PID")
    DISPLAY=$display xdotool windowfocus --sync "$win"
    for ((i = 0; i < backtabs; i++)); do keys+=(shift+Tab); done
    DISPLAY=$display xdotool key --delay 80 "${keys[@]}" space
}

# ll_pixel PNG X Y: prints "R G B" (0-255) of one pixel.
ll_pixel() {
    convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null |
        sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}

# ll_pixel_near PNG X Y R G B TOLERANCE: the pixel is within TOLERANCE of (R,G,B) per channel.
ll_pixel_near() {
    local got r g b
    got=$(ll_pixel "$1" "$2" "$3")
    [ -n "$got" ] || return 1
    read -r r g b <<<"$got"
    local d
    for d in $((r - $4)) $((g - $5)) $((b - $6)); do
        ((d < 0)) && d=$((-d))
        ((d <= $7)) || return 1
    done
}

# ll_window_point DISPLAY WID PICW PICH PX PY: screen coordinates "X Y" of the point (PX,PY)
# of a PICWxPICH picture shown scaled to fill window WID.
ll_window_point() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(DISPLAY=$1 xdotool getwindowgeometry --shell "$2" 2>/dev/null)" || return 1
    [ -n "${WIDTH:-}" ] || return 1
    echo "$((X + $5 * WIDTH / $3)) $((Y + $6 * HEIGHT / $4))"
}

# ll_picture_point_near PNG DISPLAY WID PICW PICH PX PY R G B TOLERANCE: in the screenshot,
# the point (PX,PY) of the picture shown in window WID has about the colour (R,G,B).
ll_picture_point_near() {
    local xy
    xy=$(ll_window_point "$2" "$3" "$4" "$5" "$6" "$7") || return 1
    ll_pixel_near "$1" ${xy% *} ${xy#* } "$8" "$9" "${10}" "${11}"
}

ll_screenshot() { DISPLAY=$1 import -window root "$2" 2>/dev/null; }
