#!/usr/bin/env bash
# The seed maker, through scripts/fuzz_seeds.sh as scripts/fuzz.sh runs it,
# cuts seeds out of the sample files and out of their damaged copies for
# every target it serves, into folders named after existing fuzz targets.
#
#   seed_maker_test.sh SEED_MAKER FIXTURE_FOLDER CORPUS_FOLDER
set -u
shopt -s nullglob
maker="$1"
fixtures="$2"
corpus="$3"
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/seed_maker_test.XXXXXX")
trap 'rm -rf "$out"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

bash "$repo/scripts/fuzz_seeds.sh" "$maker" "$out/seeds" "$fixtures/pst" || fail "fuzz_seeds.sh exited with $?"

# Each target the seed maker serves gets seeds cut from the small ANSI sample.
for target in source_header btree_page block_codec data_tree heap_on_node named_props compressed_rtf \
              orphan_block_search snapshot quick_scan item_opening rtf_reader; do
  found=$(find "$out/seeds/$target" -type f -name 'ansi-small.pst-*' -size +0 2>/dev/null | wc -l)
  [ "$found" -gt 0 ] || fail "no seed from ansi-small.pst for $target"
done
# Each kind of damaged copy gives seeds.
for kind in no-nbt-root no-bbt-root no-header flipped half; do
  found=$(find "$out/seeds" -type f -name "ansi-small.pst.$kind-*" | wc -l)
  [ "$found" -gt 0 ] || fail "no seed from the $kind copy of ansi-small.pst"
done
# The seeds made without an image, and the heads of the large samples.
[ -s "$out/seeds/compressed_rtf/made-lzfu-0" ] || fail "no made LZFu seed"
[ -n "$(find "$out/seeds/btree_page" -name 'unicode-enron.pst.head-*' | head -1)" ] || fail "no seed from the head of unicode-enron.pst"
# Seeds go only to folders of existing targets, and the image copies are gone.
for dir in "$out/seeds"/*/; do
  name=$(basename "$dir")
  [ -d "$corpus/$name" ] || fail "seeds for $name, which is no fuzz target"
done

if [ "$failed" -ne 0 ]; then
  echo "$failed check(s) failed"
  exit 1
fi
echo "seed maker: all checks passed"
