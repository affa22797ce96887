#!/bin/bash
# A PST save cut short three ways, through the real save (scan_dump --save
# pst) and the real engine program: the engine killed while it writes item
# N+1, a file-size limit as a full disk, and the program itself killed. Each
# time the file left passes pst_check, pffexport and readpst read it without
# complaint, and (where the program lived to report) it holds exactly the
# items the report counts as saved, the rest being reported as not saved or
# counted as never tried (every item of the source once). The engine killed
# in a save to MSG files counts every item once as well.
#   pst_interrupted_save_test.sh SCAN_DUMP PST_ENGINE KILLING_ENGINE PST_CHECK ENGINE_SAVE
set -u
scan_tool=$1 engine=$2 killer=$3 check_tool=$4 save_tool=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
reader_errors() { grep -a -i -E 'error|warning|unable|corrupt|invalid' "$1"; }

# Checks the one PST file in DIR with every reader; sets in_file to its
# item count.
check_file() {
    local dir=$1 label=$2
    in_file=0
    mapfile -t files < <(find "$dir" -iname '*.pst')
    if [ "${#files[@]}" -ne 1 ]; then
        fail "$label: ${#files[@]} PST files"
        return
    fi
    local file=${files[0]}
    "$check_tool" "$file" > "$work/check.txt" || { head -20 "$work/check.txt"; fail "$label: pst_check"; }
    rm -rf "$work/cc" "$work/cc.export"
    pffexport -q -t "$work/cc" "$file" > "$work/cc.log" 2>&1
    reader_errors "$work/cc.log" && fail "$label: pffexport reports trouble"
    rm -rf "$work/rc" && mkdir -p "$work/rc"
    readpst -j 0 -S -o "$work/rc" "$file" > "$work/rc.log" 2>&1
    reader_errors "$work/rc.log" && fail "$label: readpst reports trouble"
    "$scan_tool" "$file" > "$work/scan.txt" || fail "$label: our scan fails"
    grep -a -P '^ITEM\t[^\t]*\t(?!Existing\t)' "$work/scan.txt" | head -3 | grep -q . &&
        fail "$label: our scan lists items that are not Existing"
    local pff_items
    pff_items=$(find "$work/cc.export" -type d -name 'Message*' -path '*Top of Personal Folders*' \
        -not -path '*/Attachments/*' | wc -l)
    local ours
    ours=$(grep -a -c -P '^ITEM\t[^\t]*\tExisting\t' "$work/scan.txt")
    [ "$pff_items" -eq "$ours" ] || fail "$label: pffexport finds $pff_items items, our scan $ours"
    in_file=$ours
}

# SAVED and FAILED of a save's output.
counts() { awk -F'\t' '$1 == "SAVED" {print $2, $4}' "$1"; }
# Every item of the source is counted once in a save's output (its standard
# output alone, which no message on the error output cuts into): saved, not
# saved (a row of an item, not of a folder) or never tried after the save
# ended early, and the headline gives the last figure.
check_every_item_counted() {
    local log=$1 label=$2 listed=$3 saved item_fails not_tried
    saved=$(awk -F'\t' '$1 == "SAVED" {print $2}' "$log")
    item_fails=$(awk -F'\t' '$1 == "FAIL" && $5 == "item"' "$log" | wc -l)
    not_tried=$(awk -F'\t' '$1 == "NOTTRIED" {print $2}' "$log")
    echo "$label: saved ${saved:-none}, not saved $item_fails, not tried ${not_tried:-none} of $listed"
    [ $((${saved:-0} + item_fails + ${not_tried:-0})) -eq "$listed" ] ||
        fail "$label: ${saved:-0} saved, $item_fails not saved and ${not_tried:-0} not tried of $listed items"
    if [ "${not_tried:-0}" -gt 0 ]; then
        grep -a -q -P "^HEADLINE\t.*, ${not_tried} listed item\(s\) not tried" "$log" ||
            fail "$label: the headline does not say ${not_tried} items were not tried"
    fi
}

"$save_tool" --synthetic 3000 "$work/source.pst" > /dev/null || fail "the synthetic source was not written"

echo "== the engine killed after 1000 items"
KILLING_ENGINE_REAL=$engine KILLING_ENGINE_AFTER=1000 PSTR_ENGINE_PROGRAM=$killer \
    "$scan_tool" --save pst "$work/killed" "$work/source.pst" > "$work/killed.log" 2> "$work/killed.err"
read -r saved failed < <(counts "$work/killed.log")
check_file "$work/killed" "killed engine"
echo "saved ${saved:-none}, failed ${failed:-none}, in the file $in_file"
[ "${saved:-0}" -ge 512 ] || fail "killed engine: ${saved:-no} items saved, expected the commits before item 1000"
[ "${saved:-0}" -le 1000 ] || fail "killed engine: ${saved:-no} items saved, but the engine took at most 1000"
[ "$in_file" -eq "${saved:--1}" ] || fail "killed engine: $in_file items in the file, $saved saved"
[ "${failed:-0}" -ge 1 ] || fail "killed engine: no item reported as not saved"
grep -a -q -i 'engine process ended' "$work/killed.log" || fail "killed engine: the report does not say the engine ended"
check_every_item_counted "$work/killed.log" "killed engine" 3000

echo "== the engine killed after 1000 items of a save to MSG files"
KILLING_ENGINE_REAL=$engine KILLING_ENGINE_AFTER=1000 PSTR_ENGINE_PROGRAM=$killer \
    "$scan_tool" --save msg "$work/killed-msg" "$work/source.pst" > "$work/killed-msg.log" 2> "$work/killed-msg.err"
msg_files=$(find "$work/killed-msg" -name '*.msg' | wc -l)
read -r saved failed < <(counts "$work/killed-msg.log")
[ "${saved:--1}" -eq "$msg_files" ] || fail "killed engine, MSG: $msg_files files, ${saved:-none} saved"
check_every_item_counted "$work/killed-msg.log" "killed engine, MSG" 3000

echo "== a full disk (a 4 MB file-size limit)"
(ulimit -f 4096 && "$scan_tool" --save pst "$work/full" "$work/source.pst") > "$work/full.log" 2> "$work/full.err"
read -r saved failed < <(counts "$work/full.log")
check_file "$work/full" "full disk"
echo "saved ${saved:-none}, failed ${failed:-none}, in the file $in_file"
[ "${saved:-0}" -ge 1 ] || fail "full disk: ${saved:-no} items saved"
[ "$in_file" -eq "${saved:--1}" ] || fail "full disk: $in_file items in the file, $saved saved"
[ "${failed:-0}" -ge 1 ] || fail "full disk: no item reported as not saved"
check_every_item_counted "$work/full.log" "full disk" 3000
size=$(stat -c %s "$(find "$work/full" -iname '*.pst')")
[ "$size" -le $((4096 * 1024)) ] || fail "full disk: the file is larger than the limit"

echo "== the program killed during the save"
"$scan_tool" --save pst "$work/program" "$work/source.pst" > "$work/program.log" 2>&1 &
program=$!
engine_pid=
# Until the file has grown (a busy machine may take long to get there) or
# the program has ended.
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$program" 2>/dev/null; do
    [ -z "$engine_pid" ] && engine_pid=$(pgrep -P "$program" -f pst-engine | head -1)
    file=$(find "$work/program" -iname '*.pst' 2>/dev/null | head -1)
    if [ -n "$engine_pid" ] && [ -n "$file" ] && [ "$(stat -c %s "$file")" -ge 3000000 ]; then break; fi
    sleep 0.01
done
kill -9 "$program"
wait "$program" 2>/dev/null
# The engine, left alone, closes the file (a last commit) and ends.
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
    [ -n "$engine_pid" ] && kill -0 "$engine_pid" 2>/dev/null || break
    sleep 0.01
done
[ -n "$engine_pid" ] && kill -0 "$engine_pid" 2>/dev/null && fail "killed program: the engine did not end"
grep -a -q '^SAVED' "$work/program.log" && fail "killed program: the save ended before it was killed"
check_file "$work/program" "killed program"
echo "in the file $in_file"
[ "$in_file" -ge 1 ] || fail "killed program: the file holds no item"

echo "$failures failures"
[ "$failures" -eq 0 ]
