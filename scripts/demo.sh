#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts a local demo environment and opens
# vdi-launcher.
#
#   bash scripts/demo.sh [--headless] [--out DIR]
#
# The environment, all on 127.0.0.1 and all ended when the demo ends:
#   - a remote desktop: a private Xvfb shared by FreeRDP's shadow server, which asks for an
#     RDP user name and a password made up for this run;
#   - the mock management server (HTTPS, with a certificate authority made for this run)
#     with user "demo", password "demo123", and two machines whose launch commands point at
#     that RDP server.
#
# With a desktop (DISPLAY or WAYLAND_DISPLAY set), vdi-launcher opens on it with the demo
# server's address filled in: sign in as demo / demo123 and press Connect on a machine.
# The demo ends when the launcher's window is closed (or on Ctrl+C).
#
# Without a desktop (or with --headless) the same runs on a private Xvfb: the demo signs in,
# presses Connect on "Office Desktop", checks that the remote desktop shows up in zarn-client,
# closes the session and writes screenshots and the launcher's log to DIR (default demo-out/).
# ZARN_BUILD_DIR chooses the build directory (default build/).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/demo-out
headless=0
while [ $# -gt 0 ]; do
    case $1 in
    --headless) headless=1 ;;
    --out)
        out=$2
        shift
        ;;
    -h | --help)
        sed -n '2,/^set -e/p' "$0" | sed -e '/^set -e/d' -e 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "demo: unknown argument $1" >&2
        exit 2
        ;;
    esac
    shift
done

if [ "$headless" = 0 ]; then
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        :
    elif [ -n "${DISPLAY:-}" ] && { ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1; }; then
        :
    else
        headless=1
    fi
fi

echo "demo: installing missing packages"
bash "$root/scripts/setup.sh"
echo "demo: building"
build=${ZARN_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target vdi-launcher zarn-client mock-mgmt-server
bin=$build/bin

source "$root/tests/launch/lib-launch.sh"
ll_init zarn-demo

# ---- the remote desktop
size=1280x800
width=${size%x*}
height=${size#*x}
ll_start_xvfb SRV "$size"

picture=$LL_TMP/desktop.png
draw_desktop() {
    # Four coloured tiles under the caption: the headless run looks for them in the session.
    local tiles=(-fill '#ef4444' -draw 'rectangle 80,480 280,630' -fill '#22c55e' -draw 'rectangle 320,480 520,630'
        -fill '#3b82f6' -draw 'rectangle 560,480 760,630' -fill '#facc15' -draw 'rectangle 800,480 1000,630')
    convert -size "$size" gradient:'#1e3a8a-#60a5fa' "${tiles[@]}" \
        -fill white -font DejaVu-Sans-Bold -pointsize 56 -annotate +80+200 'Zarn VDI demo desktop' \
        -font DejaVu-Sans -pointsize 26 -annotate +80+260 'A remote desktop on 127.0.0.1, served by FreeRDP and shown by zarn-client' \
        "$picture" 2>/dev/null ||
        convert -size "$size" gradient:'#1e3a8a-#60a5fa' "${tiles[@]}" "$picture"
}
draw_desktop

rdp_user=demo-rdp
rdp_password=$(openssl rand -hex 12)
winpr-hash3 -u "$rdp_user" -p "$rdp_password" -f sam >"$LL_TMP/rdp.sam"
chmod 600 "$LL_TMP/rdp.sam"
LL_SHADOW_AUTH="/sam-file:$LL_TMP/rdp.sam"
ll_start_shadow "$SRV"

DISPLAY=$SRV xsetroot -solid '#101010'
DISPLAY=$SRV display -geometry +0+0 -borderwidth 0 "$picture" >/dev/null 2>&1 &
viewer_pid=$!
ll_track "$viewer_pid"
# The viewer is the only window with a title on the private display.
viewer_window() { DISPLAY=$SRV xdotool search --onlyvisible --name '^ImageMagick' 2>/dev/null | head -1; }
has_viewer_window() { [ -n "$(viewer_window)" ]; }
ll_wait_for 30 "remote desktop picture" has_viewer_window || ll_die "the remote desktop's picture did not show"
viewer_wid=$(viewer_window)

# The shadow server sends only what changes once a client is connected: the picture is
# taken away and put back so that a new session receives all of it.
show_desktop() {
    DISPLAY=$SRV xdotool windowunmap --sync "$viewer_wid" 2>/dev/null || true
    sleep 0.7
    DISPLAY=$SRV xdotool windowmap --sync "$viewer_wid" 2>/dev/null || true
}

# ---- the management server
# The shadow server makes its own certificate: the session client trusts it on first use.
sed -e "s/@RDP_PORT@/$RDP_PORT/g" -e "s/@RDP_USER@/$rdp_user/g" -e "s/@RDP_PASSWORD@/$rdp_password/g" \
    -e "s|/p:$rdp_password\"|/p:$rdp_password /cert:tofu\"|" \
    "$root/tools/mock-server/demo-world.json" >"$LL_TMP/world.json"
grep -q "/cert:tofu" "$LL_TMP/world.json" || ll_die "the demo world's launch commands have an unexpected form"
ll_start_mock "$bin" "$LL_TMP/world.json"
server=127.0.0.1:$MOCK_PORT

# Whenever a session client starts, the remote desktop is put up again a few times while it
# connects.
refresh_on_connect() {
    local seen=0 now
    while sleep 1; do
        now=$(grep -cF 'onVmLoginReply: starting zarn-client process' "$LL_TMP/launcher.log" 2>/dev/null || true)
        if [ "${now:-0}" -gt "$seen" ]; then
            seen=$now
            for delay in 3 3 4 5; do
                sleep "$delay"
                show_desktop
            done
        fi
    done
}

if [ "$headless" = 0 ]; then
    # ---- on the user's desktop
    # Settings and data of the demo stay out of the user's own: private configuration and
    # data directories, with the server's address filled in.
    LL_HOME=$LL_TMP/home
    mkdir -p "$LL_HOME/config/VDIClient" "$LL_HOME/data"
    printf '[General]\nserver=%s\n' "$server" >"$LL_HOME/config/VDIClient/Login.conf"
    refresh_on_connect &
    ll_track $!
    cat <<EOF

  vdi-launcher is opening with the demo server $server filled in.
  Sign in with user name: demo   password: demo123
  then press Connect on "Office Desktop" (or "Build Server").
  Close the launcher's window to end the demo.

EOF
    XDG_CONFIG_HOME=$LL_HOME/config XDG_DATA_HOME=$LL_HOME/data \
        VDI_LAUNCHER_EXTRA_CA=$LL_TMP/certs/ca.crt "$bin/vdi-launcher" 2>"$LL_TMP/launcher.log" &
    LAUNCHER_PID=$!
    ll_track "$LAUNCHER_PID"
    tail -n +1 -f --pid="$LAUNCHER_PID" "$LL_TMP/launcher.log" >&2 &
    wait "$LAUNCHER_PID" || true
    echo "demo: launcher closed, stopping the demo environment"
    exit 0
fi

# ---- headless: the same on a private Xvfb, driven by keyboard
echo "demo: no desktop here: running under Xvfb, screenshots go to $out"
mkdir -p "$out"
rm -f "$out"/*.png "$out"/launcher.log
ll_start_xvfb CLI "$size"
ll_start_launcher "$bin/vdi-launcher" "$CLI" "$server" demo
refresh_on_connect &
ll_track $!

ll_wait_for 90 "launcher window" ll_has_window "$CLI" 'VDI Client' "$LAUNCHER_PID" || ll_die "no launcher window"
# Without a window manager the window keeps its initial size: give it the whole screen.
DISPLAY=$CLI xdotool windowsize "$(ll_window "$CLI" 'VDI Client' "$LAUNCHER_PID")" "$width" "$height"
sleep 1
ll_screenshot "$CLI" "$out/1-launcher-login.png"
ll_login "$CLI" demo123 2
ll_screenshot "$CLI" "$out/2-launcher-machines.png"
# "Office Desktop" is the first of two cards; "Build Server" has no snapshot, so its card
# shows four buttons: back-tab once to its Connect and four more to the first card's.
ll_press_connect "$CLI" 5
ll_wait_for 60 "connect" ll_launcher_logged "onVmConnectClicked: vmId =" || ll_die "Connect was not pressed"
ll_launcher_logged "onVmConnectClicked: vmId = 101" ||
    ll_die "pressed the wrong button: $(grep 'onVmConnectClicked: vmId' "$LL_TMP/launcher.log")"

client_pid() { pgrep -P "$LAUNCHER_PID" -x zarn-client | head -1; }
has_client() { [ -n "$(client_pid)" ]; }
ll_wait_for 60 "zarn-client" has_client || ll_die "zarn-client did not start; see the launcher's log: $(tail -5 "$LL_TMP/launcher.log")"
zpid=$(client_pid)
client_window() { DISPLAY=$CLI xdotool search --onlyvisible --pid "$zpid" 2>/dev/null | head -1; }
has_client_window() { [ -n "$(client_window)" ]; }
ll_wait_for 90 "zarn-client window" has_client_window || ll_die "zarn-client shows no window"

shot=$out/3-session.png
client_alive() { kill -0 "$zpid" 2>/dev/null; }
desktop_seen() {
    client_alive || return 1
    ll_screenshot "$CLI" "$shot" || return 1
    local w
    w=$(client_window)
    [ -n "$w" ] || return 1
    ll_picture_point_near "$shot" "$CLI" "$w" "$width" "$height" 180 555 239 68 68 60 &&
        ll_picture_point_near "$shot" "$CLI" "$w" "$width" "$height" 420 555 34 197 94 60 &&
        ll_picture_point_near "$shot" "$CLI" "$w" "$width" "$height" 660 555 59 130 246 60 &&
        ll_picture_point_near "$shot" "$CLI" "$w" "$width" "$height" 900 555 250 204 21 60
}
seen=0
for _ in $(seq 1 20); do
    if ! client_alive; then
        # The launcher logs the client's output when it ends.
        ll_wait_for 20 "client exit logged" ll_launcher_logged "onRdpProcessFinished: exitCode =" || true
        grep -v -e '^dbus-daemon' "$LL_TMP/launcher.log" >"$out/launcher.log" || true
        ll_die "zarn-client ended before the remote desktop appeared; its output is in $out/launcher.log"
    fi
    if ll_wait_for 5 "remote desktop in the session" desktop_seen 2>/dev/null; then
        seen=1
        break
    fi
    show_desktop
done

DISPLAY=$CLI python3 "$root/tests/e2e/close-window.py" "$(client_window)" || true
ll_wait_for 60 "session end logged" ll_launcher_logged "onRdpProcessFinished: exitCode =" || true
grep -v -e '^dbus-daemon' "$LL_TMP/launcher.log" >"$out/launcher.log" || true

echo
if [ "$seen" = 1 ]; then
    echo "demo: the remote desktop appeared in zarn-client; $(grep -F 'onRdpProcessFinished: exitCode' "$LL_TMP/launcher.log" || echo 'no exit logged')"
else
    echo "demo: the remote desktop did NOT appear in zarn-client (see $shot)"
fi
echo "demo: screenshots and the launcher's log are in $out:"
ls -1 "$out" | sed 's/^/  /'
[ "$seen" = 1 ]
