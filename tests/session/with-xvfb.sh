#!/usr/bin/env bash
# Runs a command on a private Xvfb display (Qt Quick needs real GL, which the offscreen platform
# lacks). Usage: with-xvfb.sh COMMAND [ARGS...]
source "$(dirname "$0")/../e2e/lib.sh"
e2e_start_xvfb DISPLAY_NAME 1024x768x24
DISPLAY=$DISPLAY_NAME QT_QPA_PLATFORM=xcb "$@"
status=$?
exit $status
