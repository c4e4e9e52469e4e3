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
trap 'rm -f "$list" "${part:-}"' EXIT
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

# $3 bytes at offset $2 of file $1, as an unsigned little-endian number.
le() { od -An -t u"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }

echo "== Checking the formatted drives with fsck.fat -n (partition at sector 63)"
part=$(mktemp)
checked=0
for image in "$home"/drives/*.img; do
  name=$(basename "$image" .img)
  if ! sfdisk --dump "$image" 2>/dev/null | grep -q 'start= *63, .*type=c'; then
    echo "$name: no FAT32 partition (the drive failed before the format step)"
    continue
  fi
  # Copy the file system's structures (reserved sectors, both FATs, the root directory's
  # first clusters) and leave the rest of the partition as a hole: the drive images are
  # sparse and several gigabytes long.
  boot=$((63 * 512))
  sectors=$(sfdisk --dump "$image" | sed -n 's/.*start= *63, size= *\([0-9]*\).*/\1/p')
  dd if="$image" of="$part" bs=512 skip=63 count=1 status=none
  reserved=$(le "$part" 14 2); fats=$(le "$part" 16 1); fat_size=$(le "$part" 36 4); per_cluster=$(le "$part" 13 1)
  meta=$((reserved + fats * fat_size + 64 * per_cluster))
  rm -f "$part"
  dd if="$image" of="$part" bs=512 iflag=skip_bytes skip=$boot count="$meta" conv=sparse status=none
  truncate -s $((sectors * 512)) "$part"
  if fsck.fat -n "$part" >"$part.log" 2>&1; then
    sed -n "s|$part|$name|p" "$part.log"
    echo "$name: label $(mlabel -s -i "$part" :: | sed 's/^ *Volume label is //; s/ *$//')"
    checked=$((checked + 1))
  else
    sed "s|$part|$name|" "$part.log"
    echo "$name: fsck.fat found errors" >&2
  fi
  rm -f "$part.log"
done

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
