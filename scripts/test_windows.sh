#!/usr/bin/env bash
# The Windows programs under wine, next to the Linux programs:
#  1. each program runs a copy of its demo station headless (--start) under wine and on
#     Linux: the result lists and the production-log lines must agree (date and time
#     aside), and the drive images formatted under wine must pass fsck.fat -n;
#  2. the installer installs silently (/S), the installed program runs the demo station,
#     and the uninstaller leaves nothing but the station's logs.
# Needs the default and the windows builds (scripts/test.sh makes both).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux=$root/build/src/app
windows=$root/build-windows
run_wine() { "$root/cmake/wine-run.sh" "$@"; }
scale=${STAMPLINE_DEMO_TIME_SCALE:-0.05}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. scripts/fat_check.sh
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# What may differ between the two runs: the station folder's name in either spelling, the
# date and the time of day, the system's line ends.
normalise() {
  local home_linux=$1 home_windows=$2
  tr -d '\r' | tr '\\' / | sed -e "s|Z:$home_windows|HOME|g; s|$home_windows|HOME|g; s|$home_linux|HOME|g" \
    -E -e 's/[0-9]{4}[-/.][0-9]{2}[-/.][0-9]{2}/DATE/g; s/[0-9]{2}[-/.][0-9]{2}[-/.][0-9]{4}/DATE/g' \
    -e 's/[0-9]{1,2}:[0-9]{2}:[0-9]{2}([.,][0-9]+)?/TIME/g'
}

for flavor in sata usb; do
  echo "== $flavor: the demo station on Linux and under wine"
  "$linux/stampline-$flavor" --make-demo-station "$work/$flavor-linux" >/dev/null
  cp -a "$work/$flavor-linux" "$work/$flavor-windows"
  for side in linux windows; do
    home=$work/$flavor-$side
    # Output goes to files: a wine program's output read through a pipe can keep the
    # reader waiting on wine's own services.
    set +e
    if [ "$side" = linux ]; then
      "$linux/stampline-$flavor" --headless --home "$home" --simulate "$home/station.ini" --time-scale "$scale" \
        --start >"$work/$flavor-$side.list" 2>"$work/$flavor-$side.err"
    else
      run_wine "$windows/src/app/stampline-$flavor.exe" --headless --home "$home" --simulate "$home/station.ini" \
        --time-scale "$scale" --start >"$work/$flavor-$side.list" 2>"$work/$flavor-$side.err"
    fi
    echo "$side: exit status $?"
    set -e
    normalise "$work/$flavor-linux" "$work/$flavor-windows" <"$work/$flavor-$side.list" >"$work/$flavor-$side.norm"
    cat "$home"/log/*.txt 2>/dev/null | normalise "$work/$flavor-linux" "$work/$flavor-windows" \
      >"$work/$flavor-$side.log"
  done
  diff -u "$work/$flavor-linux.norm" "$work/$flavor-windows.norm" || fail "$flavor: the result lists differ"
  [ -s "$work/$flavor-linux.log" ] || fail "$flavor: no production log on Linux"
  diff -u "$work/$flavor-linux.log" "$work/$flavor-windows.log" || fail "$flavor: the production logs differ"
  cat "$work/$flavor-windows.norm"
  check_fat_images "$work/$flavor-windows"
  [ "$checked" -gt 0 ] || fail "$flavor: no drive formatted under wine passed fsck.fat"
done

echo "== The installer, silently under wine"
installer=$(ls "$windows"/package/stampline-*-installer.exe)
prefix=$windows/wine
program_files=$prefix/drive_c/Program\ Files/Stampline
station=$prefix/drive_c/ProgramData/Stampline
rm -rf "$program_files" "$station"
run_wine "$installer" /S >/dev/null 2>&1 </dev/null
[ -x "$program_files/stampline-sata.exe" ] || fail "the installer put no program under Program Files"
[ -d "$station" ] || fail "the installer made no station folder"
# The installed program keeps its files in the station folder.
run_wine "$program_files/stampline-sata.exe" --make-demo-station 'C:\ProgramData\Stampline\demo' \
  >"$work/install-demo.out" 2>&1 </dev/null
cp -a "$station/demo/." "$station/"
set +e
(cd "$station" && run_wine "$program_files/stampline-sata.exe" --headless --simulate 'C:\ProgramData\Stampline\station.ini' \
  --time-scale "$scale" --start >"$work/installed.list" 2>"$work/installed.err" </dev/null)
status=$?
set -e
[ "$status" -le 1 ] || { cat "$work/installed.err"; fail "the installed program did not run the demo station ($status)"; }
ls "$station"/log/*.txt >/dev/null 2>&1 || fail "the installed program wrote no production log in the station folder"
run_wine "$program_files/uninstall.exe" /S >/dev/null 2>&1 </dev/null
# The uninstaller copies itself away and returns at once: wait for it.
for _ in $(seq 60); do [ -e "$program_files/stampline-sata.exe" ] || break; sleep 1; done
sleep 2
left=$(cd "$prefix/drive_c" && { find "Program Files/Stampline" ProgramData/Stampline 2>/dev/null || true; } | sort)
expected=$(cd "$prefix/drive_c" && { echo ProgramData/Stampline; find ProgramData/Stampline/log 2>/dev/null; } | sort)
if [ "$left" != "$expected" ] || ! ls "$station"/log/*.txt >/dev/null 2>&1; then
  printf 'left behind:\n%s\n' "$left"
  fail "the uninstaller should leave the station's logs and nothing else"
fi
if [ -e "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Stampline" ]; then
  fail "the Start-menu folder is still there"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures Windows check(s) failed" >&2
  exit 1
fi
echo "== Windows: both programs agree with Linux; installer and uninstaller work"
