#!/usr/bin/env bash
# Whole-program timings of saving: scan_dump --save TYPE beside the
# independent tool doing the nearest job, on the enron sample file and on a
# synthetic store of many small items.
#
#   target   peer
#   mbox     readpst -o DIR            (one mbox file per folder)
#   dbx      readpst -o DIR            (nearest job: one mailbox file per folder)
#   eml      readpst -e -o DIR
#   msg      readpst -m -o DIR
#   txt      pffexport -f text
#   html     pffexport -f html
#   rtf      pffexport -f rtf
#   doc      pffexport -f rtf          (nearest job)
#   mhtml    pffexport -f html         (nearest job)
#   pst      cp SOURCE                 (writing the same number of bytes plainly)
#
# Runs alternate between ours and the peer (RUNS pairs, after one warm-up
# pair), so a change in the machine's load hits both alike; the medians of
# the wall times are printed with their ratio (> 1: ours is faster) and the
# peak resident memory of each side (GNU time's "%M": the largest process of
# the run, the engine program included).
#
# Ours is the job the peer does: the file opened (the whole-file scan and the
# folder tree) and saved. The item list, which the window makes only for the
# folder on show, is left out (scan_dump --no-listing); LISTING=1 lists
# every folder's items before the save as well.
#
# Environment: BUILD (default build), FIXTURES (default ../shared/fixtures/pst
# beside the checkout), RUNS (default 5), ITEMS (synthetic items, default
# 10000; 0 skips the synthetic store), TARGETS (default every target above),
# SOURCES (files to save instead of the two default ones), LISTING.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(cd "${BUILD:-build}" && pwd)
scan="$build/tests/scan_dump"
maker="$build/tests/engine_save"
fixtures=${FIXTURES:-$(cd .. && pwd)/shared/fixtures/pst}
runs=${RUNS:-5}
items=${ITEMS:-10000}
read -r -a targets <<< "${TARGETS:-mbox dbx eml msg txt html rtf doc mhtml pst}"
listing=--no-listing
[ "${LISTING:-0}" = 1 ] && listing=''

for program in "$scan" "$maker"; do
  [ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 1; }
done
for tool in readpst pffexport; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install pst-utils pff-tools)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pstr-bench-save-XXXXXX")
trap 'rm -rf "$work"' EXIT

sources=()
if [ -n "${SOURCES:-}" ]; then
  read -r -a sources <<< "$SOURCES"
else
  [ -f "$fixtures/unicode-enron.pst" ] && sources+=("$fixtures/unicode-enron.pst")
  if [ "$items" -gt 0 ]; then
    "$maker" --synthetic "$items" "$work/synthetic-$items.pst"
    sources+=("$work/synthetic-$items.pst")
  fi
fi

q() { printf '%q' "$1"; }

# The peer's command for TARGET saving SOURCE into OUT.
peer_command() {
  local target=$1 source=$2 out=$3
  case $target in
    mbox | dbx) echo "readpst -q -o $(q "$out") $(q "$source")" ;;
    eml) echo "readpst -q -e -o $(q "$out") $(q "$source")" ;;
    msg) echo "readpst -q -m -o $(q "$out") $(q "$source")" ;;
    txt) echo "pffexport -q -f text -t $(q "$out/x") $(q "$source")" ;;
    html | mhtml) echo "pffexport -q -f html -t $(q "$out/x") $(q "$source")" ;;
    rtf | doc) echo "pffexport -q -f rtf -t $(q "$out/x") $(q "$source")" ;;
    pst) echo "cp $(q "$source") $(q "$out/copy.pst")" ;;
  esac
}

# timed COMMAND: runs it in an empty $work/out and prints "seconds peak_kib".
timed() {
  rm -rf "$work/out" && mkdir "$work/out"
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/peak" bash -c "$1" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  # readpst's children may still be writing when it returns: the next run
  # (and the folder's removal) waits for them, up to ten seconds.
  local tries=0
  while pgrep -x -u "$(id -u)" readpst >/dev/null && ((tries++ < 1000)); do sleep 0.01; done
  printf '%s %s\n' "$(awk -v t="$((end - start))" 'BEGIN { printf "%.4f", t / 1e9 }')" "$(tail -n 1 "$work/peak")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }

echo "== Saving beside the peer (median of $runs interleaved runs; ratio > 1: ours is faster) =="
printf '%-22s %-6s %7s %9s %9s %7s %9s %9s %8s %6s\n' \
  source target saved ours_s peer_s ratio items/s ours_MiB peer_MiB load
for source in "${sources[@]}"; do
  cat "$source" >/dev/null
  for target in "${targets[@]}"; do
    ours="$(q "$scan") $listing --save $target $(q "$work/out") $(q "$source")"
    peer=$(peer_command "$target" "$source" "$work/out")
    # The items saved, from the report line (a save with failures still counts).
    saved=$(rm -rf "$work/out" && mkdir "$work/out" && { bash -c "$ours" 2>/dev/null || true; } |
      awk -F'\t' '$1 == "SAVED" { print $2 }')
    timed "$ours" >/dev/null
    timed "$peer" >/dev/null
    : > "$work/ours" && : > "$work/peer"
    for ((i = 0; i < runs; i++)); do
      timed "$ours" >> "$work/ours"
      timed "$peer" >> "$work/peer"
    done
    ours_s=$(cut -d' ' -f1 "$work/ours" | median)
    peer_s=$(cut -d' ' -f1 "$work/peer" | median)
    ours_kib=$(cut -d' ' -f2 "$work/ours" | maximum)
    peer_kib=$(cut -d' ' -f2 "$work/peer" | maximum)
    printf '%-22s %-6s %7s %9s %9s %7s %9s %9s %8s %6s\n' "$(basename "$source" | cut -c1-22)" "$target" \
      "${saved:-?}" "$ours_s" "$peer_s" \
      "$(awk -v a="$peer_s" -v b="$ours_s" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
      "$(awk -v n="${saved:-0}" -v t="$ours_s" 'BEGIN { if (t > 0) printf "%.0f", n / t; else print "-" }')" \
      "$(awk -v k="$ours_kib" 'BEGIN { printf "%.1f", k / 1024 }')" \
      "$(awk -v k="$peer_kib" 'BEGIN { printf "%.1f", k / 1024 }')" "$(cut -d' ' -f1 /proc/loadavg)"
  done
done
echo "(ours: $scan $listing --save TYPE, the whole file checked; peak memory: the largest process of a run)"
