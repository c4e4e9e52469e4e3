#!/usr/bin/env bash
# The main job: builds the programs, lays out a demo station in demo-station/ (four
# emulated drives, the fourth with a pre-format fault), presses START on it in the SATA
# program, checks every formatted drive with fsck.fat and shows the result list.
# STAMPLINE_DEMO_TIME_SCALE sets the emulated clock (default 0.1: ten times faster than real).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
cmake --build --preset default -j "${STAMPLINE_JOBS:-2}" --target stampline-sata stampline-usb

bin=build/src/app
home=demo-station
scale=${STAMPLINE_DEMO_TIME_SCALE:-0.1}

rm -rf "$home"
"$bin/stampline-sata" --make-demo-station "$home"
echo "== Demo station laid out in $home/ (station file $home/station.ini)"

echo "== START on four drives (time scale $scale)"
list=$(mktemp)
trap 'rm -f "$list"' EXIT
set +e
"$bin/stampline-sata" --headless --home "$home" --simulate "$home/station.ini" --time-scale "$scale" --start >"$list"
status=$?
set -e
# 0: every drive passed, 1: a drive failed (the demo's faulty one); anything else is an error.
if [ "$status" -gt 1 ]; then
  cat "$list"
  echo "The run did not complete (exit status $status)." >&2
  exit 1
fi

. scripts/fat_check.sh
echo "== Checking the formatted drives with fsck.fat -n (partition at sector 63)"
check_fat_images "$home"

echo
echo "== Result list"
cat "$list"
echo
echo "Production log: $(ls "$home"/log/*.txt)"
echo "Yield counters: $home/log/VTSSD.log"
echo "Drive images:   $home/drives/ (each with its controller state in <image>.state)"

passed=$(grep -cE '^[0-9]+ +\|.*\| Pass$' "$list" || true)
failed=$(grep -cE '\| Fail \([A-Z][0-9]{2}\)$' "$list" || true)
if [ "$passed" -ne 3 ] || [ "$failed" -ne 1 ] || [ "$checked" -ne 3 ]; then
  echo "Expected three passing, formatted drives and one failed drive; got $passed passed, $failed failed, $checked formatted." >&2
  exit 1
fi
echo "Three drives passed and were formatted; the faulty drive failed with its code."
