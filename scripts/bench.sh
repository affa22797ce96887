#!/usr/bin/env bash
# Whole-program timings of the quick-mode scan (build/tests/scan_dump).
#
# 1. Every sample file: scan_dump against the independent readers
#    (readpst -D -o DIR FILE, pffexport -m all -t DIR FILE) and against
#    reading the file (cat FILE > /dev/null, warm page cache), with ratios.
# 2. Large damaged files built in a temporary folder by repeating the body of
#    a sample file after its first pages (the header still names the first
#    copy's trees, every later copy adds stray nodes and blocks): the scan's
#    wall time, its throughput as a fraction of cat's, and its peak memory.
#
# Uses hyperfine when installed, else a loop of /usr/bin/time. Peak memory is
# the "Maximum resident set size" of /usr/bin/time -v.
#
# Environment: BUILD (default build), FIXTURES (default ../shared/fixtures/pst
# beside the checkout), RUNS (runs per sample-file command, default 10),
# LARGE_RUNS (default 3), LARGE=0 to skip the large files, LARGE_SIZES
# (default "1 4": sizes in GiB built from the Unicode sample; the ANSI and 4K
# samples are built at the first size only).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
scan="$build/tests/scan_dump"
fixtures=${FIXTURES:-$(cd .. && pwd)/shared/fixtures/pst}
runs=${RUNS:-10}
large_runs=${LARGE_RUNS:-3}
large=${LARGE:-1}
read -r -a large_sizes <<< "${LARGE_SIZES:-1 4}"

[ -x "$scan" ] || { echo "no $scan: build first (cmake --build $build)" >&2; exit 1; }
[ -d "$fixtures" ] || { echo "no sample files in $fixtures" >&2; exit 1; }
for tool in readpst pffexport; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install pst-utils pff-tools)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pstr-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

have_hyperfine=0
command -v hyperfine >/dev/null && have_hyperfine=1

# mean_and_min RUNS PREPARE COMMAND: prints "mean min" in seconds. PREPARE
# (a shell command, may be empty) runs before every run, untimed. The
# command's exit status is not checked: the independent readers fail on some
# damaged samples, which is part of what is compared.
mean_and_min() {
  local n=$1 prepare=$2 command=$3
  if [ "$have_hyperfine" = 1 ]; then
    local csv="$work/hyperfine.csv"
    local args=(--style none --ignore-failure --warmup 1 --runs "$n" --export-csv "$csv")
    [ -n "$prepare" ] && args+=(--prepare "$prepare")
    hyperfine "${args[@]}" "$command" >/dev/null 2>&1
    awk -F, 'NR == 2 { printf "%.4f %.4f\n", $2, $7 }' "$csv"
  else
    local times=() i
    [ -n "$prepare" ] && bash -c "$prepare"
    bash -c "$command" >/dev/null 2>&1 || true  # warm-up
    for ((i = 0; i < n; i++)); do
      [ -n "$prepare" ] && bash -c "$prepare"
      # Wall time to the nanosecond (time's %e has only 10 ms); a failing
      # command is timed like any other.
      local start end
      start=$(date +%s.%N)
      bash -c "$command" >/dev/null 2>&1 || true
      end=$(date +%s.%N)
      times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
    done
    printf '%s\n' "${times[@]}" | awk '{ s += $1; if (NR == 1 || $1 < m) m = $1 } END { printf "%.4f %.4f\n", s / NR, m }'
  fi
}

# peak_kb COMMAND...: the peak resident set size of one run, in KiB.
peak_kb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# interleaved_best RUNS FILE: runs cat and the scan of FILE alternately and
# prints the best wall time of each ("cat_best scan_best", seconds). On a
# shared machine whose load changes, best times of alternate runs compare
# the two under the same conditions.
interleaved_best() {
  local n=$1 file=$2 i start end cat_best=999 scan_best=999
  for ((i = 0; i < n; i++)); do
    start=$(date +%s%N); cat "$file" >/dev/null; end=$(date +%s%N)
    cat_best=$(awk -v b="$cat_best" -v t="$(( end - start ))" 'BEGIN { t /= 1e9; print (t < b) ? t : b }')
    start=$(date +%s%N); "$scan" "$file" >/dev/null 2>&1 || true; end=$(date +%s%N)
    scan_best=$(awk -v b="$scan_best" -v t="$(( end - start ))" 'BEGIN { t /= 1e9; print (t < b) ? t : b }')
  done
  printf '%.4f %.4f\n' "$cat_best" "$scan_best"
}
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

q() { printf '%q' "$1"; }

echo "== Sample files (mean of $runs runs, warm cache; ratios > 1: scan_dump is faster) =="
printf '%-28s %9s %10s %10s %10s %10s %9s %9s %9s %9s\n' \
  file MiB scan_s readpst_s pffexp_s cat_s rp/scan pff/scan scan/cat scan_KiB
for file in "$fixtures"/*; do
  [ -f "$file" ] || continue
  name=$(basename "$file")
  size=$(stat -c %s "$file")
  cat "$file" >/dev/null
  read -r scan_mean _ < <(mean_and_min "$runs" "" "$(q "$scan") $(q "$file") >/dev/null")
  read -r readpst_mean _ < <(mean_and_min "$runs" "rm -rf $(q "$work/readpst") && mkdir $(q "$work/readpst")" \
    "readpst -q -D -o $(q "$work/readpst") $(q "$file") >/dev/null 2>&1")
  read -r pff_mean _ < <(mean_and_min "$runs" "rm -rf $(q "$work")/pff.*" \
    "pffexport -q -m all -t $(q "$work/pff") $(q "$file") >/dev/null 2>&1")
  read -r cat_mean _ < <(mean_and_min "$runs" "" "cat $(q "$file") >/dev/null")
  peak=$(peak_kb "$scan" "$file")
  printf '%-28s %9s %10s %10s %10s %10s %9s %9s %9s %9s\n' "$name" "$(mib "$size")" "$scan_mean" \
    "$readpst_mean" "$pff_mean" "$cat_mean" "$(ratio "$readpst_mean" "$scan_mean")" \
    "$(ratio "$pff_mean" "$scan_mean")" "$(ratio "$scan_mean" "$cat_mean")" "$peak"
done
rm -rf "$work/readpst" "$work"/pff.*

[ "$large" = 1 ] || exit 0

# build_large SOURCE GIB OUT: the first pages of SOURCE, then its body again
# and again up to GIB GiB. The header region is 64 KiB, or one 512-byte page
# for a sample too small to have a body after 64 KiB; the body's length stays
# a multiple of the page size, so every copy keeps the page alignment.
build_large() {
  local source=$1 gib=$2 out=$3
  local size head target
  size=$(stat -c %s "$source")
  head=65536
  [ "$size" -le $((2 * head)) ] && head=512
  target=$((gib * 1024 * 1024 * 1024))
  tail -c +$((head + 1)) "$source" > "$work/body"
  head -c "$head" "$source" > "$out"
  # Doubling the body first keeps the number of appends small.
  while [ "$(stat -c %s "$work/body")" -lt $((64 * 1024 * 1024)) ]; do
    cat "$work/body" "$work/body" > "$work/body2" && mv "$work/body2" "$work/body"
  done
  while [ "$(stat -c %s "$out")" -lt "$target" ]; do cat "$work/body" >> "$out"; done
  truncate -s "$target" "$out"
  rm -f "$work/body"
}

echo
echo "== Large damaged files (quick-mode scan; mean and best of $large_runs runs, warm cache) =="
printf '%-34s %9s %9s %9s %9s %10s %10s %10s %10s %6s\n' \
  file scan_s best_s cat_s cat_best MiB/s scan/cat peak_MiB alt_ratio load
large_cases=()
for gib in "${large_sizes[@]}"; do large_cases+=("unicode-enron.pst:$gib"); done
large_cases+=("ansi-small.pst:${large_sizes[0]}" "4k-outlookcom.ost:${large_sizes[0]}")
for case in "${large_cases[@]}"; do
  source="$fixtures/${case%%:*}"
  gib=${case##*:}
  [ -f "$source" ] || continue
  big="$work/$(basename "${source%.*}")-${gib}g.${source##*.}"
  build_large "$source" "$gib" "$big"
  cat "$big" >/dev/null  # warm the page cache
  read -r cat_mean cat_best < <(mean_and_min "$large_runs" "" "cat $(q "$big") >/dev/null")
  read -r scan_mean scan_best < <(mean_and_min "$large_runs" "" "$(q "$scan") $(q "$big") >/dev/null")
  read -r alt_cat alt_scan < <(interleaved_best "$large_runs" "$big")
  peak=$(peak_kb "$scan" "$big")
  size=$(stat -c %s "$big")
  printf '%-34s %9s %9s %9s %9s %10s %10s %10s %10s %6s\n' "$(basename "$big")" "$scan_mean" "$scan_best" "$cat_mean" \
    "$cat_best" "$(awk -v s="$size" -v t="$scan_mean" 'BEGIN { printf "%.0f", s / 1048576 / t }')" \
    "$(ratio "$cat_mean" "$scan_mean")" "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(ratio "$alt_cat" "$alt_scan")" "$(cut -d' ' -f1 /proc/loadavg)"
  rm -f "$big"
done
echo "(scan/cat: the scan's throughput as a fraction of cat's; the goal is at least 0.5. alt_ratio: the same"
echo " from the best of cat and scan runs made alternately; load: the load average after them)"
