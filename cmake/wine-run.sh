#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine: the prefix is the build folder's
# own (WINEPREFIX, default <build>/wine), created on first use, and a persistent wine
# server with the prefix's services is started before the program, with their output
# kept off the program's pipes (a service holding a test's pipe would keep ctest waiting).
set -euo pipefail
program=$1
if [ -z "${WINEPREFIX:-}" ]; then
  # The program lives somewhere under the build folder: the folder holding CMakeCache.txt.
  dir=$(cd "$(dirname "$program")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || dir=${TMPDIR:-/tmp}
  export WINEPREFIX="$dir/wine"
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
# The 64-bit loader itself: the wrapper script would name the missing 32-bit wine on
# every start.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 </dev/null 9>&- || true
  fi
  # wineserver -p answers 2 when a server already serves this prefix; a new one gets the
  # prefix's services started now, with their output kept away from the program's.
  status=0
  "$server" -p >/dev/null 2>&1 </dev/null 9>&- || status=$?
  if [ "$status" -eq 0 ]; then
    "$wine" cmd /c exit >/dev/null 2>&1 </dev/null 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
# Not exec'd: a program that fails is named with its exit status (the low byte of the
# Windows exit code: 5 for an access violation), which tells a program that failed its
# own checks (1) from one that never got to print anything.
status=0
"$wine" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "wine-run.sh: $(basename "$program") ended with exit status $status" >&2
fi
exit "$status"
