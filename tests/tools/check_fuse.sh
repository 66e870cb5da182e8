#!/usr/bin/env bash
# Reports and files on real FUSE filesystems. bindfs cannot swap two folders or place one
# without replacing (renameat2 gives EINVAL, as on many shares and FUSE drives): a new report,
# one that replaces it, and a file output, each whole, nothing left behind; and a bindfs mirror
# shows each file under the same inode number on another device, where the input seen through
# the other mount is still the input. exFAT through FUSE (exfat-fuse) folds case and gives each
# spelling of a name an inode of its own: the input named in another case is still refused.
# FAT through FUSE (fusefat) keeps no permission bits (chmod says ENOSYS) and cannot remove a
# file still open: a file is replaced there, and a report leaves nothing in the folder. Each
# part is skipped, saying so, where FUSE or its driver is missing (needs root, /dev/fuse,
# Debian's bindfs, and exfat-fuse, exfatprogs and a loop device, or fusefat and dosfstools).
# Usage: check_fuse.sh TOOL
set -u
tool=$(realpath "$1")
scratch=$(mktemp -d)
mounts=()
loop=
cleanup() {
  cd /
  for m in "${mounts[@]}"; do umount "$m" 2> /dev/null || umount -l "$m"; done
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$scratch/src" "$scratch/mnt"
if [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ] || ! command -v bindfs > /dev/null ||
   ! bindfs "$scratch/src" "$scratch/mnt" 2> /dev/null; then
  echo "skipped: no FUSE mount here (needs root, /dev/fuse and bindfs)"
  exit 0
fi
mounts+=("$scratch/mnt")
cd "$scratch/mnt" || exit 1
fail=0
python3 - <<'PY'
import random
random.seed(3)
with open("in.y4m", "wb") as f:
    f.write(b"YUV4MPEG2 W16 H8 F25:1 Ip C444\n")
    for _ in range(5):
        f.write(b"FRAME\n" + bytes(random.randrange(256) for _ in range(16 * 8 * 3)))
PY
cp in.y4m "$scratch/in.y4m"
for run in new replacing; do
  if ! "$tool" --quiet --report rep in.y4m > /dev/null 2> err.txt || [ ! -s rep/summary.json ]; then
    echo "FAIL: a $run report on FUSE: $(cat err.txt)"
    fail=1
  fi
done
"$tool" --quiet -o 422-left in.y4m out.y4m 2> err.txt || { echo "FAIL: a file on FUSE: $(cat err.txt)"; fail=1; }
"$tool" --quiet -o 422-left "$scratch/in.y4m" "$scratch/expected.y4m" || exit 1
left=$(ls -A | grep -v -x -e in.y4m -e rep -e out.y4m -e err.txt)
[ -z "$left" ] || { echo "FAIL: left behind: $left"; fail=1; }

# refused INPUT OUTPUT WHERE: the output is the input by another path, and is refused; the
# input stays as it was.
refused() {
  if "$1" --quiet -o 422-left "$2" "$3" 2> "$scratch/err.txt" ||
     ! grep -q "it is the input" "$scratch/err.txt"; then
    echo "FAIL: $4: $2 $3 was not refused: $(cat "$scratch/err.txt")"
    fail=1
  fi
  cmp -s "$2" "$scratch/in.y4m" || { echo "FAIL: $4: the input $2 was changed"; fail=1; }
  cp "$scratch/in.y4m" "$2" 2> /dev/null
}
cd "$scratch" || exit 1
touch src/in.y4m  # changed a moment ago: FUSE's cached size and time are not what decides
refused "$tool" src/in.y4m mnt/in.y4m "the input through a bindfs mirror"
refused "$tool" mnt/in.y4m src/in.y4m "the input through a bindfs mirror"

# exFAT through FUSE, on a loop device.
mkdir exfat
if command -v mount.exfat-fuse > /dev/null && command -v mkfs.exfat > /dev/null &&
   truncate -s 16M exfat.img && mkfs.exfat exfat.img > /dev/null 2>&1 &&
   loop=$(losetup -f --show exfat.img 2> /dev/null) &&
   mount.exfat-fuse "$loop" exfat > /dev/null 2>&1; then
  mounts+=("$scratch/exfat")
  mkdir exfat/Sub && cp in.y4m exfat/in.y4m && cp in.y4m exfat/Sub/in.y4m
  for pair in "in.y4m IN.Y4M" "IN.Y4M in.y4m" "In.y4m ./iN.Y4m" "Sub/in.y4m sub/IN.Y4M"; do
    set -- $pair
    (cd exfat && refused "$tool" "$1" "$2" "exFAT through FUSE") || fail=1
  done
  (cd exfat && "$tool" --quiet -o 422-left in.y4m OUT.y4m && cmp -s OUT.y4m ../expected.y4m) ||
    { echo "FAIL: a new file on exFAT through FUSE"; fail=1; }
else
  echo "skipped: exFAT through FUSE (needs exfat-fuse, exfatprogs and a loop device)"
fi

# FAT through FUSE, from an image file.
mkdir fat
if command -v fusefat > /dev/null && command -v mkfs.vfat > /dev/null &&
   truncate -s 16M fat.img && mkfs.vfat fat.img > /dev/null 2>&1 &&
   fusefat -o rw+ "$scratch/fat.img" "$scratch/fat" > /dev/null 2>&1; then
  mounts+=("$scratch/fat")
  cp in.y4m fat/in.y4m && cp in.y4m fat/out.y4m
  (cd fat && "$tool" --quiet -o 422-left in.y4m out.y4m 2> ../err.txt && cmp -s out.y4m ../expected.y4m) ||
    { echo "FAIL: a file replaced on FAT through FUSE: $(cat err.txt)"; fail=1; }
  (cd fat && "$tool" --quiet --worst 2 --report rep in.y4m > /dev/null 2> ../err.txt) ||
    { echo "FAIL: a report on FAT through FUSE: $(cat err.txt)"; fail=1; }
  left=$(ls -A fat | grep -v -x -e in.y4m -e out.y4m -e rep)
  [ -z "$left" ] || { echo "FAIL: left in the folder on FAT through FUSE: $left"; fail=1; }
else
  echo "skipped: FAT through FUSE (needs fusefat and dosfstools)"
fi
[ "$fail" = 0 ] && echo "ok: reports and files on FUSE, its mirrors and the filesystems that fold case"
exit "$fail"
