#!/bin/sh
# Mounts a new ext4 file system with a journal, as a practice PC's disk has, on FOLDER (default
# /mnt/cvl-bench), for the benchmarks that write files: a machine whose own disk has no journal
# (or is not ext4) syncs far more cheaply than a practice's. Needs root. The image is a sparse file
# beside the folder's parent in /var/tmp; `bench/ext4-image.sh --remove FOLDER` unmounts it and
# deletes it.
#   sudo bench/ext4-image.sh /mnt/cvl-bench
#   CVL_BENCH_DATA=/mnt/cvl-bench/unpack CVL_BENCH_DIR=/mnt/cvl-bench build/bench/bin/bench_unpack
set -eu
if [ "${1:-}" = "--remove" ]; then
    folder=${2:-/mnt/cvl-bench}
    image=/var/tmp/cvl-bench-ext4.img
    umount "$folder"
    rm -f "$image"
    exit 0
fi
folder=${1:-/mnt/cvl-bench}
size=${CVL_BENCH_IMAGE_SIZE:-8G}
image=/var/tmp/cvl-bench-ext4.img
if mountpoint -q "$folder"; then
    echo "$folder is mounted already" >&2
    exit 1
fi
rm -f "$image"
truncate -s "$size" "$image"
mkfs.ext4 -q -F "$image"
mkdir -p "$folder"
mount -o loop "$image" "$folder"
chmod 1777 "$folder"
echo "ext4 with journal mounted on $folder ($size, image $image)"
