# Sourced by the scripts that run a demo station: check_fat_images HOME checks every
# drive image in HOME/drives/ whose FAT32 partition starts at sector 63 with fsck.fat -n
# and prints its label; `checked` counts the images that passed.

# $3 bytes at offset $2 of file $1, as an unsigned little-endian number.
le() { od -An -t u"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }

check_fat_images() {
  local home=$1 part image name boot sectors reserved fats fat_size per_cluster meta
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
  rm -f "$part"
}
