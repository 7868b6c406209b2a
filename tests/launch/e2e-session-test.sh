#!/usr/bin/env bash
# End to end: Connect in vdi-launcher starts zarn-client, which shows the remote desktop.
#
# Started here, all on loopback: FreeRDP's shadow server sharing a private Xvfb (the "remote"
# desktop), the mock management server with one machine whose template and launch command
# point at that server, and vdi-launcher on a second private Xvfb. The test signs in and
# presses Connect through the launcher's window, checks that zarn-client runs from the
# launcher's bin directory with the template path and "/f", that the remote picture appears
# in the client's window (screenshot pixels), and that closing the client's window makes the
# launcher log exit status 0.
#
# Usage:
#   e2e-session-test.sh BUILD_DIR                 launcher and client from BUILD_DIR/bin
#   e2e-session-test.sh BUILD_DIR --installed     "cmake --install BUILD_DIR" into a temporary
#                                                 prefix first, then run the installed launcher
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib-launch.sh"

build=$(cd "$1" && pwd)
mode=${2:-build}
[ -x "$build/bin/mock-mgmt-server" ] || ll_die "no mock-mgmt-server in $build/bin"

ll_init "launch-e2e-${mode#--}"

if [ "$mode" = --installed ]; then
    prefix=$LL_TMP/prefix
    cmake --install "$build" --prefix "$prefix" >"$LL_TMP/install.log" 2>&1 ||
        ll_die "cmake --install failed: $(cat "$LL_TMP/install.log")"
    for f in bin/vdi-launcher bin/zarn-client share/applications/vdi-launcher.desktop \
        share/applications/zarn-client.desktop share/icons/hicolor/256x256/apps/vdi-launcher.png; do
        [ -e "$prefix/$f" ] || ll_die "the installed tree lacks $f"
    done
    grep -q '^Exec=zarn-client' "$prefix/share/applications/zarn-client.desktop" || ll_die "zarn-client.desktop does not start zarn-client"
    launcher=$prefix/bin/vdi-launcher
    client=$prefix/bin/zarn-client
else
    launcher=$build/bin/vdi-launcher
    client=$build/bin/zarn-client
fi
[ -x "$launcher" ] || ll_die "no launcher at $launcher"
[ -x "$client" ] || ll_die "no session client at $client"

# ---- the remote desktop
ll_start_xvfb SRV 1024x768
ll_start_shadow "$SRV"
ll_log "shadow server on $SRV, port $RDP_PORT"

# A picture that cannot be mistaken for an empty or scaled-wrong screen: four quadrants.
picture=$LL_TMP/quadrants.png
convert -size 512x384 xc:'#ff0000' xc:'#00ff00' +append \( -size 512x384 xc:'#0000ff' xc:'#ffff00' +append \) -append \
    "$picture" || ll_die "cannot draw the test picture"

# ---- the management server and the launcher
# The shadow server's certificate is self-signed and made afresh on every start: trust it on
# first use, with the client's certificate store in the test's private home.
ll_world_file "$LL_TMP/world.json" "$RDP_PORT" "zarn-client template.rdp /u:x /p:x /cert:tofu"
ll_start_mock "$build/bin" "$LL_TMP/world.json"
ll_start_xvfb CLI 1024x768
ll_start_launcher "$launcher" "$CLI" "127.0.0.1:$MOCK_PORT" demo
ll_login "$CLI" demo123 1
ll_screenshot "$CLI" "$LL_TMP/launcher.png"
ll_press_connect "$CLI" 1

# ---- zarn-client starts from the launcher's bin directory with the template and "/f"
ll_wait_for 60 "client start logged" ll_launcher_logged "onVmLoginReply: workingDirectory =" ||
    ll_die "the launcher did not start a client; log: $LL_TMP/launcher.log"
ll_launcher_logged "onVmLoginReply: programPath = $client" ||
    ll_die "the launcher did not choose $client: $(grep 'programPath' "$LL_TMP/launcher.log")"

client_pid() { pgrep -P "$LAUNCHER_PID" -x zarn-client | head -1; }
has_client() { [ -n "$(client_pid)" ]; }
ll_wait_for 30 "zarn-client process" has_client || ll_die "no zarn-client child of the launcher"
zpid=$(client_pid)
client_alive() { kill -0 "$zpid" 2>/dev/null; }
# The launcher logs the client's output when it ends: show that record with the failure.
die_with_client_record() {
    ll_wait_for 20 "client exit logged" ll_launcher_logged "onRdpProcessFinished: exitCode =" || true
    ll_die "$1; the launcher's record of the client: $(sed -n '/onRdpProcessFinished/,$p' "$LL_TMP/launcher.log" | tail -60)"
}
mapfile -d '' argv <"/proc/$zpid/cmdline"
template=$LL_HOME/.local/share/vdi-launcher/template.rdp
[ "$(readlink "/proc/$zpid/exe")" = "$(readlink -f "$client")" ] || ll_die "the child runs $(readlink "/proc/$zpid/exe")"
[ "${argv[1]}" = "$template" ] || ll_die "first argument is '${argv[1]}', not the template path $template"
[ "${argv[-1]}" = /f ] || ll_die "last argument is '${argv[-1]}', not /f"
[ "$(stat -c %a "$template")" = 600 ] || ll_die "the template is not owner-only"

# ---- the remote picture reaches the client's window
client_window() { DISPLAY=$CLI xdotool search --onlyvisible --pid "$zpid" 2>/dev/null | head -1; }
has_client_window() { [ -n "$(client_window)" ]; }
ll_wait_for 90 "zarn-client window" has_client_window || die_with_client_record "zarn-client shows no window"

# The shadow server sends only what changes once a client is connected, so the picture is
# put up again until it shows.
viewer_pid=
show_picture() {
    if [ -n "$viewer_pid" ]; then
        kill "$viewer_pid" 2>/dev/null || true
        wait "$viewer_pid" 2>/dev/null || true
    fi
    DISPLAY=$SRV xsetroot -solid '#404040'
    DISPLAY=$SRV display -geometry +0+0 -borderwidth 0 "$picture" >/dev/null 2>&1 &
    viewer_pid=$!
    ll_track "$viewer_pid"
}
shot=$LL_TMP/session.png
picture_seen() {
    client_alive || return 1
    ll_screenshot "$CLI" "$shot" || return 1
    # Centres of the four quadrants, wherever the window is and however large, with room
    # for lossy codecs.
    local w
    w=$(client_window)
    [ -n "$w" ] || return 1
    ll_picture_point_near "$shot" "$CLI" "$w" 1024 768 256 192 255 0 0 60 &&
        ll_picture_point_near "$shot" "$CLI" "$w" 1024 768 768 192 0 255 0 60 &&
        ll_picture_point_near "$shot" "$CLI" "$w" 1024 768 256 576 0 0 255 60 &&
        ll_picture_point_near "$shot" "$CLI" "$w" 1024 768 768 576 255 255 0 60
}
seen=0
for _ in $(seq 1 30); do
    client_alive || die_with_client_record "zarn-client ended before the remote picture appeared"
    show_picture
    if ll_wait_for 4 "remote picture" picture_seen 2>/dev/null; then
        seen=1
        break
    fi
done
[ "$seen" = 1 ] || ll_die "the remote picture never appeared in the client's window (last screenshot: $shot)"
ll_log "remote picture seen in the client's window"

# ---- closing the window ends the client with status 0, and the launcher logs it
DISPLAY=$CLI python3 "$here/../e2e/close-window.py" "$(client_window)" || ll_die "could not ask the client's window to close"
ll_wait_for 60 "exit logged" ll_launcher_logged "onRdpProcessFinished: exitCode =" ||
    ll_die "the launcher did not log the client's exit"
grep -F "onRdpProcessFinished: exitCode =" "$LL_TMP/launcher.log" | grep -qx 'onRdpProcessFinished: exitCode = 0' ||
    ll_die "client exit not 0: $(grep -F 'onRdpProcessFinished: exit' "$LL_TMP/launcher.log")"
ll_launcher_logged "onRdpProcessFinished: exitStatus = QProcess::NormalExit" || ll_die "client did not exit normally"

if [ -n "${LAUNCH_E2E_SHOTS:-}" ]; then
    mkdir -p "$LAUNCH_E2E_SHOTS"
    cp "$LL_TMP/launcher.png" "$shot" "$LAUNCH_E2E_SHOTS/"
fi
ll_log "PASS"
