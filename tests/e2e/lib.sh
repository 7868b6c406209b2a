#!/usr/bin/env bash
# Shared harness for end-to-end tests: private Xvfb displays, a FreeRDP shadow server on a free
# loopback port, polling with deadlines, screenshots, and clean-up of every process by PID.
# Source it from a test script; every started process is ended by the EXIT trap.

set -uo pipefail

E2E_PIDS=()
E2E_TMP="$(mktemp -d "${TMPDIR:-/tmp}/zarn-e2e.XXXXXX")"

e2e_cleanup() {
    local pid
    for pid in "${E2E_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${E2E_PIDS[@]}"; do
        for _ in $(seq 1 30); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    E2E_PIDS=()
    if [ -n "${E2E_KEEP_TMP:-}" ]; then
        echo "e2e: kept $E2E_TMP" >&2
    else
        rm -rf "$E2E_TMP"
    fi
}
trap e2e_cleanup EXIT

e2e_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

e2e_log() {
    echo "e2e: $*" >&2
}

# Remember a PID so the EXIT trap ends it.
e2e_track() {
    E2E_PIDS+=("$1")
}

# e2e_wait_for SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds or time runs out.
e2e_wait_for() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    while [ $SECONDS -lt $deadline ]; do
        if "$@"; then
            return 0
        fi
        sleep 0.2
    done
    "$@"
}

# e2e_start_xvfb VAR [WxHxD]: starts Xvfb on a free display number chosen by the server itself
# and stores the display name (":N") in VAR.
e2e_start_xvfb() {
    local var=$1 geometry=${2:-1024x768x24}
    local fifo="$E2E_TMP/displayfd.$RANDOM"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp +extension GLX \
        3>"$fifo" >"$E2E_TMP/xvfb.$RANDOM.log" 2>&1 &
    local pid=$!
    e2e_track "$pid"
    local number=""
    # The display number arrives on the pipe once the server is ready to accept clients.
    read -r -t 30 number <"$fifo" || true
    rm -f "$fifo"
    [ -n "$number" ] || e2e_fail "Xvfb did not report a display"
    printf -v "$var" ':%s' "$number"
    e2e_log "Xvfb $geometry on :$number (pid $pid)"
}

# e2e_free_port: prints a TCP port on 127.0.0.1 that nothing listens on right now.
e2e_free_port() {
    python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

e2e_port_listening() {
    ss -Hltn "sport = :$1" 2>/dev/null | grep -q LISTEN
}

# e2e_start_shadow DISPLAY PORT_VAR PID_VAR: starts the FreeRDP shadow server sharing DISPLAY on
# a free loopback port, without authentication; waits until it listens.
e2e_start_shadow() {
    local display=$1 port_var=$2 pid_var=$3
    local port pid attempt
    for attempt in 1 2 3; do
        port=$(e2e_free_port)
        DISPLAY=$display freerdp-shadow-cli3 /port:"$port" /bind-address:127.0.0.1 -auth \
            >"$E2E_TMP/shadow.$port.log" 2>&1 &
        pid=$!
        e2e_track "$pid"
        if e2e_wait_for 30 e2e_port_listening "$port"; then
            printf -v "$port_var" '%s' "$port"
            printf -v "$pid_var" '%s' "$pid"
            e2e_log "shadow server for $display on 127.0.0.1:$port (pid $pid)"
            return 0
        fi
        kill -KILL "$pid" 2>/dev/null
    done
    e2e_fail "shadow server did not start"
}

# e2e_screenshot DISPLAY FILE: writes the whole screen of DISPLAY to FILE (PNG).
e2e_screenshot() {
    DISPLAY=$1 import -window root "$2" 2>/dev/null
}

# e2e_pixel FILE X Y: prints "R G B" (0-255) of one pixel of an image.
e2e_pixel() {
    convert "$1" -format '%[fx:int(255*p{'"$2"','"$3"'}.r)] %[fx:int(255*p{'"$2"','"$3"'}.g)] %[fx:int(255*p{'"$2"','"$3"'}.b)]' info: 2>/dev/null
}

# e2e_color_near "R G B" "R G B" TOLERANCE: true when every channel differs by at most TOLERANCE.
e2e_color_near() {
    local a=($1) b=($2) tol=$3 i d
    [ ${#a[@]} -eq 3 ] && [ ${#b[@]} -eq 3 ] || return 1
    for i in 0 1 2; do
        d=$((a[i] - b[i]))
        [ $d -lt 0 ] && d=$((-d))
        [ $d -le "$tol" ] || return 1
    done
    return 0
}

# e2e_pid_alive PID
e2e_pid_alive() {
    kill -0 "$1" 2>/dev/null
}

e2e_pid_gone() {
    ! kill -0 "$1" 2>/dev/null
}

# e2e_count FILE PATTERN: number of lines of FILE matching the fixed string PATTERN.
e2e_count() {
    grep -cF -- "$2" "$1" 2>/dev/null || true
}
