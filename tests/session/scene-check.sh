#!/usr/bin/env bash
# Start-up with a broken scene: the program prints its warning and exits with status -1 (255)
# without starting a session. Usage: scene-check.sh BINARY SCENE_FILE EXPECTED_WARNING
binary=$1 scene=$2 expected=$3
out=$(QT_QPA_PLATFORM=offscreen ZARN_LOG_LEVEL=info "$binary" "file://$scene" /v:127.0.0.1:1 2>&1)
status=$?
echo "$out"
[ "$status" -eq 255 ] || { echo "FAIL: exit status $status, want 255"; exit 1; }
grep -qF "$expected" <<<"$out" || { echo "FAIL: no warning '$expected'"; exit 1; }
if grep -qF 'starting FreeRDP loop' <<<"$out"; then
    echo "FAIL: a session was started"
    exit 1
fi
echo PASS
