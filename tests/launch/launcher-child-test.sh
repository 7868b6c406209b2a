#!/usr/bin/env bash
# vdi-launcher's side of a session launch, through its real window on a private Xvfb and
# against the mock management server, with a stand-in session client that records how it
# was started:
#   - the client is found in the launcher's own "bin" directory and started there with the
#     template path, the command's other words (environment references expanded) and "/f";
#   - the template is saved owner-only with the served bytes;
#   - a second Connect ends the running client before the next one starts;
#   - the client's exit status, standard output and standard error are logged;
#   - no credential value reaches the log, and the three command lines show it masked;
#   - a template that cannot be written, a client program that others can change and a
#     client that cannot be started end in the connect-failure box.
# Usage: launcher-child-test.sh BUILD_BIN_DIR
set -euo pipefail
source "$(dirname "$0")/lib-launch.sh"

bindir=$(cd "$1" && pwd)
[ -x "$bindir/vdi-launcher" ] || ll_die "no vdi-launcher in $bindir"
[ -x "$bindir/mock-mgmt-server" ] || ll_die "no mock-mgmt-server in $bindir"

ll_init launcher-child
ll_start_xvfb DISP

# A private installation: <app>/bin/vdi-launcher next to a stand-in zarn-client.
app=$LL_TMP/app
mkdir -p "$app/bin"
cp "$bindir/vdi-launcher" "$app/bin/"
fake_log=$LL_TMP/fake-client.log
: >"$fake_log"
cat >"$app/bin/zarn-client" <<'EOF'
#!/bin/sh
{
    echo "$$ start"
    echo "$$ cwd $PWD"
    for a in "$@"; do echo "$$ arg $a"; done
} >>"$FAKE_CLIENT_LOG"
echo "fake-out-$$"
echo "fake-err-$$" >&2
trap 'echo "$$ term" >>"$FAKE_CLIENT_LOG"; exit 0' TERM
while [ ! -e "$FAKE_CLIENT_DIR/exit-$$" ]; do sleep 0.1; done
exit 7
EOF
chmod 755 "$app/bin/zarn-client"

secret=TopSecret42
command="server-side-name template.rdp /u:demo /p:$secret /d:\$FAKE_DOMAIN /v:127.0.0.1:9"
ll_world_file "$LL_TMP/world.json" 9 "$command"
ll_start_mock "$bindir" "$LL_TMP/world.json"

LL_LAUNCHER_ENV="FAKE_CLIENT_LOG=$fake_log FAKE_CLIENT_DIR=$LL_TMP FAKE_DOMAIN=corp"
ll_start_launcher "$app/bin/vdi-launcher" "$DISP" "127.0.0.1:$MOCK_PORT" demo
ll_login "$DISP" demo123 1

template=$LL_HOME/.local/share/vdi-launcher/template.rdp
client_pids() { sed -n 's/^\([0-9]*\) start$/\1/p' "$fake_log"; }
started() { [ "$(client_pids | wc -l)" -ge "$1" ]; }

# ---- first Connect
ll_press_connect "$DISP" 1
ll_wait_for 60 "first client start" started 1 || ll_die "the client was not started; log: $(cat "$LL_TMP/launcher.log")"
pid1=$(client_pids | sed -n 1p)
ll_launcher_logged "onVmConnectClicked: vmId = 101" || ll_die "Connect did not reach machine 101"

args=$(sed -n "s/^$pid1 arg //p" "$fake_log")
expected_args=$(printf '%s\n' "$template" /u:demo "/p:$secret" /d:corp /v:127.0.0.1:9 /f)
[ "$args" = "$expected_args" ] || ll_die "arguments differ: got [$args] expected [$expected_args]"
grep -qx "$pid1 cwd $app/bin" "$fake_log" || ll_die "working directory is not the bin directory: $(grep "$pid1 cwd" "$fake_log")"
ll_launcher_logged "onVmLoginReply: programPath = $app/bin/zarn-client" || ll_die "programPath not logged as $app/bin/zarn-client"

[ "$(stat -c %a "$template")" = 600 ] || ll_die "template mode is $(stat -c %a "$template"), not 600"
python3 - "$LL_TMP/world.json" "$template" <<'EOF' || ll_die "template content differs from the served bytes"
import json, sys
world = json.load(open(sys.argv[1]))
served = world["users"][0]["machines"][0]["template"].encode()
sys.exit(0 if open(sys.argv[2], "rb").read() == served else 1)
EOF

# ---- second Connect (the focus is still on the Connect button)
ll_press_connect "$DISP" 0
ll_wait_for 60 "second client start" started 2 || ll_die "no second client"
pid2=$(client_pids | sed -n 2p)
order=$(grep -E "^($pid1|$pid2) (start|term)$" "$fake_log" | tr '\n' ' ')
[ "$order" = "$pid1 start $pid1 term $pid2 start " ] || ll_die "first client not ended before the second started: $order"
ll_wait_for 30 "first child's exit logged" ll_launcher_logged "onRdpProcessFinished: stdout = fake-out-$pid1" ||
    ll_die "first child's output not logged"
kill -0 "$pid2" 2>/dev/null || ll_die "second client is not running"

# ---- the second client ends by itself with status 7
touch "$LL_TMP/exit-$pid2"
ll_wait_for 60 "second child's exit logged" ll_launcher_logged "onRdpProcessFinished: exitCode = 7" ||
    ll_die "exit status 7 not logged"
ll_wait_for 10 "second child's stdout" ll_launcher_logged "onRdpProcessFinished: stdout = fake-out-$pid2" || ll_die "stdout not logged"
ll_wait_for 10 "second child's stderr" ll_launcher_logged "onRdpProcessFinished: stderr = fake-err-$pid2" || ll_die "stderr not logged"
ll_launcher_logged "onRdpProcessFinished: exitStatus = QProcess::NormalExit" || ll_die "exit status kind not logged"

# ---- credentials
if grep -qF "$secret" "$LL_TMP/launcher.log" "$LL_TMP/launcher.out"; then
    ll_die "the password reached the launcher's log"
fi
for line in "onVmLoginReply: json =" "onVmLoginReply: command =" "onVmLoginReply: arguments ="; do
    grep -F "$line" "$LL_TMP/launcher.log" | grep -qF '/p:********' || ll_die "'$line' does not show the masked password"
done

# ---- failure: the template path cannot be written
box_shown() { [ -n "$(ll_window "$DISP" Connect)" ]; }
box_gone() { [ -z "$(ll_window "$DISP" Connect)" ]; }
close_box() {
    local box
    box=$(ll_window "$DISP" Connect)
    DISPLAY=$DISP xdotool windowfocus --sync "$box"
    DISPLAY=$DISP xdotool key Return
    ll_wait_for 30 "failure box closed" box_gone || ll_die "the failure box did not close"
}
# connect_fails WHAT LOG_LINE: a Connect that logs LOG_LINE and ends in the connect-failure box.
connect_fails() {
    ll_press_connect "$DISP" 0
    ll_wait_for 60 "$1 logged" ll_launcher_logged "$2" || ll_die "$1 not reported"
    ll_wait_for 30 "connect-failure box" box_shown || ll_die "no connect-failure box after $1"
    close_box
}
rm -f "$template"
mkdir "$template"
connect_fails "unwritable template" "onVmRdpFileReply: failed to open file for writing"
[ "$(client_pids | wc -l)" -eq 2 ] || ll_die "a client was started although the template could not be saved"
rmdir "$template"

# ---- failure: a client program that anyone could have replaced is not started
chmod 0777 "$app/bin/zarn-client"
connect_fails "refusal of a world-writable client" "onVmLoginReply: refusing a client program others can change:"
[ "$(client_pids | wc -l)" -eq 2 ] || ll_die "a world-writable client was started"
chmod 0755 "$app/bin/zarn-client"

# ---- failure: no client executable
rm "$app/bin/zarn-client"
connect_fails "start failure of a missing client" "onVmLoginReply: failed to start process"

ll_log "PASS"
