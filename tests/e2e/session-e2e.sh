#!/usr/bin/env bash
# zarn-client against a real RDP server (FreeRDP's shadow server on a private Xvfb), everything
# on 127.0.0.1. Usage: session-e2e.sh BIN_DIR picture|no-listener|server-killed|window-close
source "$(dirname "$0")/lib.sh"

BIN_DIR=$1
MODE=$2
CLIENT="$BIN_DIR/zarn-client"
[ -x "$CLIENT" ] || e2e_fail "no zarn-client in $BIN_DIR"
LOG="$E2E_TMP/client.log"
CLIENT_PID=

start_client() { # DISPLAY PORT [env assignments...]
    local display=$1 port=$2
    shift 2
    env DISPLAY="$display" QT_QPA_PLATFORM=xcb "$@" stdbuf -oL -eL \
        "$CLIENT" /v:127.0.0.1:"$port" /u:x /p:x /cert:ignore /f >"$LOG" 2>&1 &
    CLIENT_PID=$!
    e2e_track "$CLIENT_PID"
    e2e_log "zarn-client pid $CLIENT_PID on $display -> 127.0.0.1:$port"
}

# Waits for the client to end within SECONDS and sets CLIENT_STATUS.
wait_client_exit() {
    local limit=$1
    if ! e2e_wait_for "$limit" e2e_pid_gone "$CLIENT_PID"; then
        show_log
        e2e_fail "zarn-client still running after ${limit}s"
    fi
    wait "$CLIENT_PID"
    CLIENT_STATUS=$?
}

show_log() {
    echo "---- client log (our lines) ----" >&2
    grep -E '^\[20' "$LOG" | tail -40 >&2
}

connected() { grep -qF 'connected successfully' "$LOG"; }

# The client's window (the scene's window is titled "VDI Client").
window_id() { # DISPLAY
    DISPLAY=$1 xdotool search --onlyvisible --name '^VDI Client$' 2>/dev/null | head -1
}

# The client window's geometry as X Y W H.
window_geometry() { # DISPLAY
    local wid
    wid=$(window_id "$1")
    [ -n "$wid" ] || return 1
    DISPLAY=$1 xwininfo -id "$wid" | awk '
        /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}

# A shadow server and the client on displays of their own; returns once the client is connected.
start_connected_session() {
    e2e_start_xvfb SERVER_DISPLAY 1024x768x24
    e2e_start_xvfb CLIENT_DISPLAY 1280x1024x24
    e2e_start_shadow "$SERVER_DISPLAY" PORT SHADOW_PID
    start_client "$CLIENT_DISPLAY" "$PORT" ZARN_LOG_LEVEL=info
    e2e_wait_for 90 connected || { show_log; e2e_fail "no connection"; }
}

case "$MODE" in
picture)
    start_connected_session

    # Four quadrants, red / green over blue / white, over the whole server screen. The shadow
    # server sends only what changes once a client is connected, so it is shown now.
    PICTURE="$E2E_TMP/quadrants.png"
    convert -size 512x384 xc:'#ff0000' xc:'#00ff00' +append \
        \( -size 512x384 xc:'#0000ff' xc:'#ffffff' +append \) -append "$PICTURE"
    show_picture() {
        [ -n "${VIEWER_PID:-}" ] && kill "$VIEWER_PID" 2>/dev/null
        DISPLAY=$SERVER_DISPLAY display -geometry +0+0 -borderwidth 0 "$PICTURE" &
        VIEWER_PID=$!
        e2e_track "$VIEWER_PID"
    }
    show_picture

    matches() {
        local geometry x y w h shot="$E2E_TMP/client.png"
        geometry=$(window_geometry "$CLIENT_DISPLAY") || return 1
        read -r x y w h <<<"$geometry"
        e2e_screenshot "$CLIENT_DISPLAY" "$shot" || return 1
        # Quadrant centres of the window: the remote desktop is stretched over all of it.
        # Lossy codecs may shift colours a little.
        e2e_color_near "$(e2e_pixel "$shot" $((x + w / 4)) $((y + h / 4)))" "255 0 0" 60 &&
            e2e_color_near "$(e2e_pixel "$shot" $((x + 3 * w / 4)) $((y + h / 4)))" "0 255 0" 60 &&
            e2e_color_near "$(e2e_pixel "$shot" $((x + w / 4)) $((y + 3 * h / 4)))" "0 0 255" 60 &&
            e2e_color_near "$(e2e_pixel "$shot" $((x + 3 * w / 4)) $((y + 3 * h / 4)))" "255 255 255" 60 &&
            # near the window's corners too: stretched to the edges, not letter-boxed
            e2e_color_near "$(e2e_pixel "$shot" $((x + 3)) $((y + 3)))" "255 0 0" 60 &&
            e2e_color_near "$(e2e_pixel "$shot" $((x + w - 4)) $((y + h - 4)))" "255 255 255" 60
    }
    ok=
    for round in 1 2 3 4; do
        if e2e_wait_for 20 matches; then ok=1; break; fi
        e2e_log "picture not seen yet (round $round), showing it again"
        show_picture
    done
    if [ -z "$ok" ]; then
        show_log
        e2e_log "window: $(window_geometry "$CLIENT_DISPLAY")"
        E2E_KEEP_TMP=1
        e2e_fail "the server's picture did not appear in the client window"
    fi
    e2e_log "picture seen in window $(window_geometry "$CLIENT_DISPLAY")"
    e2e_pid_alive "$CLIENT_PID" || e2e_fail "client ended while showing the picture"
    ;;

no-listener)
    e2e_start_xvfb CLIENT_DISPLAY 1280x1024x24
    PORT=$(e2e_free_port)
    # Default log level: only warnings and errors show.
    start_client "$CLIENT_DISPLAY" "$PORT"
    wait_client_exit 120
    [ "$CLIENT_STATUS" -eq 0 ] || { show_log; e2e_fail "exit status $CLIENT_STATUS, want 0"; }
    failed=$(e2e_count "$LOG" "connection failed: freerdp_error=0x")
    [ "$failed" -eq 3 ] || { show_log; e2e_fail "$failed 'connection failed' lines, want 3"; }
    [ "$(e2e_count "$LOG" "[rdp/connect]          connection failed")" -eq 3 ] ||
        e2e_fail "connection failures not in the facade's layout"
    [ "$(e2e_count "$LOG" "[info]")" -eq 0 ] || e2e_fail "info lines shown at the default level"
    ;;

server-killed)
    start_connected_session
    e2e_wait_for 30 grep -qF 'GFX context saved' "$LOG"
    before=$(e2e_count "$LOG" "configuring connection settings")
    kill -KILL "$SHADOW_PID"
    wait_client_exit 120
    [ "$CLIENT_STATUS" -eq 0 ] || { show_log; e2e_fail "exit status $CLIENT_STATUS, want 0"; }
    after=$(e2e_count "$LOG" "configuring connection settings")
    # Every reconnect attempt builds the settings again.
    [ $((after - before)) -ge 1 ] || { show_log; e2e_fail "no reconnect attempt after the server went"; }
    grep -qF 'FreeRDP instance freed' "$LOG" || { show_log; e2e_fail "instance not freed"; }
    ;;

window-close)
    start_connected_session
    WID=$(window_id "$CLIENT_DISPLAY")
    [ -n "$WID" ] || e2e_fail "client window not found"
    DISPLAY=$CLIENT_DISPLAY python3 "$(dirname "$0")/close-window.py" "$WID" ||
        e2e_fail "could not ask the client's window to close"
    wait_client_exit 60
    [ "$CLIENT_STATUS" -eq 0 ] || { show_log; e2e_fail "exit status $CLIENT_STATUS, want 0"; }
    # The session thread disconnected and freed its instance before the process ended.
    grep -qF '[rdp/disconnect]       disconnecting' "$LOG" || { show_log; e2e_fail "no disconnect"; }
    grep -qF 'FreeRDP instance freed' "$LOG" || { show_log; e2e_fail "instance not freed"; }
    e2e_pid_alive "$SHADOW_PID" || e2e_fail "server went away during the test"
    ;;

*)
    e2e_fail "unknown mode $MODE"
    ;;
esac
echo "PASS: $MODE"
