#!/usr/bin/env bash
# Runs a program that opens windows (the window's tests, the screenshot tour) under wine
# (through wine-run.sh) in a prefix of its own, on the display it was started on (xvfb-run). The prefix's wine server, and with it the desktop
# process, is stopped before the test and after it: a server left running from a program
# started without a display, or on another display, gives the window no desktop to open
# on, or another display's size.
#   wine-window-run.sh <prefix> <program.exe> [arguments...]
set -euo pipefail
export WINEPREFIX=$1
shift
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
stop_server() {
  "$server" -k >/dev/null 2>&1 || true
  "$server" -w >/dev/null 2>&1 || true
}
stop_server
status=0
"$(dirname "$0")/wine-run.sh" "$@" || status=$?
stop_server
exit "$status"
