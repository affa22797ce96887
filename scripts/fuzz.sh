#!/usr/bin/env bash
# Fuzzes the engine's parsers with libFuzzer.
#
#   scripts/fuzz.sh SECONDS [TARGET...]
#
# Builds with clang and PSTR_FUZZ in build-fuzz/, makes the seeds from the
# sample files (scripts/fuzz_seeds.sh) and runs every target (or the targets
# named) for SECONDS each, as many at a time as there are processors (or
# $PSTR_FUZZ_JOBS, on a shared machine). The
# work folder, outside the repository, is $PSTR_FUZZ_WORK (by default
# ~/.cache/pstr-fuzz):
#   corpus/<target>/     inputs libFuzzer found interesting, kept and grown
#                        from run to run (the committed corpus and the seeds
#                        are read, never written)
#   seeds/<target>/      this run's seeds
#   artifacts/<target>/  crash-*, timeout-*, oom-* and leak-* inputs, kept
#   logs/<target>.log    the last run's output
# Every target gets the dictionary tests/fuzz/pst.dict; extra libFuzzer flags
# may be given in PSTR_FUZZ_FLAGS. Prints run time, executions and findings
# per target; exits 1 when a target found anything.
set -euo pipefail

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
work=${PSTR_FUZZ_WORK:-${XDG_CACHE_HOME:-$HOME/.cache}/pstr-fuzz}
build=$repo/build-fuzz
jobs=${PSTR_FUZZ_JOBS:-$(nproc)}

# The largest input each target takes: a page or header, or an image small
# enough for a few milliseconds per run.
max_len_of() {
  case $1 in
    source_header) echo 2048 ;;
    orphan_block_search) echo 32800 ;;
    compressed_rtf) echo 65600 ;;
    btree_page | block_codec | data_tree | heap_on_node | named_props | snapshot | quick_scan) echo 65600 ;;
    # listing) echo 65600 ;;  # the item listing target, when it is added
    *) echo 65600 ;;
  esac
}

all_targets=$(sed -n '/^set(PSTR_FUZZ_TARGETS/,/^)/p' tests/fuzz/CMakeLists.txt | sed -e 's/#.*//' -e '1d' -e '$d' | tr -s ' \n' ' ')
targets=${*:-$all_targets}
for t in $targets; do
  if ! [[ " $all_targets " == *" $t "* ]]; then
    echo "unknown target: $t (known: $all_targets)" >&2
    exit 2
  fi
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPSTR_FUZZ=ON > /dev/null
cmake --build "$build" -j"$jobs" --target fuzz_seed_maker $(for t in $targets; do echo "${t}_fuzz"; done)

mkdir -p "$work"/{corpus,artifacts,logs,tmp}
seed_tmp=$work/tmp/seeds
mkdir -p "$seed_tmp"
TMPDIR=$seed_tmp scripts/fuzz_seeds.sh "$build/tests/fuzz/fuzz_seed_maker" "$work/seeds"
rm -rf "$seed_tmp"

# A smaller quarantine than AddressSanitizer's default: every session
# allocates and frees a few megabytes, and fresh pages for each made the
# targets several times slower.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local t=$1
  local tmp=$work/tmp/$t
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t" "$work/seeds/$t" "$tmp"
  local start=$SECONDS status=0
  local committed=()
  [ -d "$repo/tests/fuzz/corpus/$t" ] && committed=("$repo/tests/fuzz/corpus/$t")
  # shellcheck disable=SC2086
  TMPDIR=$tmp "$build/tests/fuzz/${t}_fuzz" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len="$(max_len_of "$t")" \
    -artifact_prefix="$work/artifacts/$t/" -print_final_stats=1 -dict="$repo/tests/fuzz/pst.dict" ${PSTR_FUZZ_FLAGS:-} \
    "$work/corpus/$t" "$work/seeds/$t" "${committed[@]}" > "$work/logs/$t.log" 2>&1 || status=$?
  echo "$status $((SECONDS - start))" > "$work/logs/$t.status"
  rm -rf "$tmp"
}

marker=$work/tmp/run-started
touch "$marker"
running=0
for t in $targets; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzzing $t for $seconds s"
  run_target "$t" &
  running=$((running + 1))
done
wait || true

found=0
printf '\n%-20s %8s %12s  %s\n' target seconds executions findings
for t in $targets; do
  read -r status took < "$work/logs/$t.status" || { status=1; took=?; }
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/logs/$t.log" | tail -1)
  new=$(find "$work/artifacts/$t" -type f -newer "$marker" -printf '%f ' 2>/dev/null)
  if [ -n "$new" ] || [ "$status" != 0 ]; then
    found=1
    printf '%-20s %8s %12s  %s\n' "$t" "$took" "${execs:-?}" "exit $status: ${new:-see $work/logs/$t.log}"
  else
    printf '%-20s %8s %12s  %s\n' "$t" "$took" "${execs:-?}" "none"
  fi
done
rm -f "$marker"
exit "$found"
