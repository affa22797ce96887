#!/usr/bin/env bash
# Makes the seed inputs of the fuzz targets from the small sample files:
#
#   scripts/fuzz_seeds.sh SEED_MAKER OUT_FOLDER [FIXTURE_FOLDER]
#
# SEED_MAKER is the fuzz_seed_maker program of a build (every build makes
# it). It cuts seeds out of the two small sample files (and out of damaged
# copies of them: B-tree roots or header zeroed, bytes inverted, cut in half)
# and out of the first 256 KiB of the others. The seeds go to OUT_FOLDER/<target>/;
# OUT_FOLDER is emptied first. Nothing is written into the repository.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 SEED_MAKER OUT_FOLDER [FIXTURE_FOLDER]" >&2
  exit 2
fi
maker=$1
out=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
fixtures=${3:-$repo/../shared/fixtures/pst}

rm -rf "$out"
mkdir -p "$out/images"
images=$out/images
for name in unicode-enron.pst unicode-bad-header-crc.pst 4k-outlookcom.ost; do
  head -c 262144 "$fixtures/$name" > "$images/$name.head"
done

"$maker" "$out" "$images"/* --damaged "$fixtures/ansi-small.pst" "$fixtures/unicode-dist-list.pst"
rm -rf "$images"
# The item reader and the strict check read the same flag byte and image as
# the whole scan: they start from its seeds.
for target in source_item pst_check; do
  mkdir -p "$out/$target"
  cp "$out/quick_scan"/* "$out/$target/"
done
for dir in "$out"/*/; do
  printf 'seeds: %-20s %5d files %8d bytes\n' "$(basename "$dir")" "$(find "$dir" -type f | wc -l)" \
    "$(find "$dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
done
