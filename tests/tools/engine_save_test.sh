#!/bin/bash
# Saves each sample file into a new PST through the engine program, as the
# save does (engine_save: item opening, the item files, commands 1124, 1125
# and 1126), and checks the new file: pst_check passes; pffexport and readpst
# read it without errors or warnings and export the same items (subjects,
# senders, recipients, dates, bodies, attachment bytes) as from the source;
# our own scan lists every item as Existing. Then a damaged copy of a sample
# saves to a clean file, and a synthetic source saved with a small split
# size gives several clean files that hold every item once. Last, the save
# pipeline's own driver (scan_dump --save pst) on one sample.
#   engine_save_test.sh ENGINE_SAVE PST_ENGINE PST_CHECK SCAN_DUMP FIXTURES_DIR COMPARE_SCRIPT
set -u
save_tool=$1 engine=$2 check_tool=$3 scan_tool=$4 fixtures=$5 compare=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The readers' messages that mean trouble (they exit 0 regardless).
reader_errors() { grep -a -i -E 'error|warning|unable|corrupt|invalid' "$1"; }
skipped() { grep -a -o -E '[0-9]+ items skipped' "$1" | awk '{n += $1} END {print n + 0}'; }

# Saves SOURCE into DIR as NAME through the engine; prints the tool's output.
save() {
    local source=$1 dir=$2 name=$3
    shift 3
    rm -rf "$dir" "$dir.in"
    mkdir -p "$dir"
    "$save_tool" "$@" "$engine" "$source" "$dir" "$name" > "$dir.log" 2>&1
    local status=$?
    cat "$dir.log"
    return $status
}

# Checks one written file: strict check, both readers without complaints,
# our scan lists only Existing items.
check_clean() {
    local file=$1 label=$2
    "$check_tool" "$file" > "$work/check.txt" || { head -20 "$work/check.txt"; fail "$label: pst_check"; }
    rm -rf "$work/cc" "$work/cc.export"
    pffexport -q -t "$work/cc" "$file" > "$work/cc.log" 2>&1
    reader_errors "$work/cc.log" && fail "$label: pffexport reports trouble"
    rm -rf "$work/rc" && mkdir -p "$work/rc"
    readpst -j 0 -S -o "$work/rc" "$file" > "$work/rc.log" 2>&1
    reader_errors "$work/rc.log" && fail "$label: readpst reports trouble"
    "$scan_tool" "$file" > "$work/scan.txt" || fail "$label: our scan fails"
    if grep -a -P '^ITEM\t[^\t]*\t(?!Existing\t)' "$work/scan.txt" | head -3 | grep -q .; then
        fail "$label: our scan lists items that are not Existing"
    fi
}

for source in "$fixtures"/pst/*; do
    name=$(basename "$source")
    echo "== $name"
    out="$work/$name.out"
    save "$source" "$out" "NEW.PST" || { fail "$name: engine_save failed"; continue; }
    copy="$out/NEW.PST"
    [ -f "$copy" ] || { fail "$name: no NEW.PST"; continue; }
    check_clean "$copy" "$name"

    # The save sends folder paths below the top of the personal folders
    # (an offline store's IPM_SUBTREE); a folder beside it goes below it.
    mappings=("Root - Mailbox/IPM_SUBTREE=Top of Personal Folders" "Freebusy Data=Top of Personal Folders/Freebusy Data"
              "Orphan Folder(s)=Top of Personal Folders/Orphan Folder(s)")
    # The save also writes the items our scan recovered as Lost/Deleted.
    "$scan_tool" "$source" > "$work/ss.txt"
    recovered=$(grep -a -c -P '^ITEM\t[^\t]*\tLost/Deleted( \(damaged\))?\t' "$work/ss.txt")
    # What the engine cannot know: it builds an item from its message file,
    # its job file and its property file. The recipient table comes from
    # the message's address fields (an Exchange address is there as SMTP,
    # and a name with a comma may split), attached messages from their MIME
    # parts (their own properties beyond those are gone), and attachments
    # without a long file name take their part's name.
    gaps=("!Recipients.txt" "!/Attachments/Attachment000")
    case $name in
        # Two messages whose attachments have short names only; and the
        # meetings' priority, a property the item files do not carry.
        unicode-exchange.ost) gaps+=("!Inbox/Message00012/Attachments/" "!Sent Items/Message00006/Attachments/"
                                     "!readpst folder \"Inbox\"" "!readpst folder \"Sent Items\"" "!\"Priority\" is") ;;
        unicode-dist-list.pst) gaps+=("!Contacts/Contact00002/Contact.txt" "!Contacts/DistributionList00001/DistributionList.txt") ;;
    esac
    rm -rf "$work/src" "$work/src.export" "$work/cp" "$work/cp.export"
    pffexport -q -t "$work/cp" "$copy" > /dev/null 2>&1
    pffexport -q -t "$work/src" "$source" > "$work/src.log" 2>&1
    if [ -d "$work/src.export" ]; then
        /usr/bin/python3 "$compare" pff "$work/src.export" "$work/cp.export" "${mappings[@]}" "+extra=$recovered" "${gaps[@]}" ||
            fail "$name: pffexport of the saved file differs"
    fi
    mkdir -p "$work/rs" && rm -rf "$work/rs"/*
    if readpst -j 0 -S -o "$work/rs" "$source" > "$work/rs.log" 2>&1; then
        /usr/bin/python3 "$compare" readpst "$work/rs" "$work/rc" "+extra=$recovered" "${gaps[@]}" ||
            fail "$name: readpst of the saved file differs"
    fi
    /usr/bin/python3 "$compare" scan "$work/ss.txt" "$work/scan.txt" "${mappings[@]}" +recovered ||
        fail "$name: our scan of the saved file differs"
done

echo "== damaged copy"
damaged="$work/damaged.pst"
cp "$fixtures/pst/unicode-enron.pst" "$damaged"
# Zero 64 KiB in the middle of the file and cut its last 256 KiB.
size=$(stat -c %s "$damaged")
dd if=/dev/zero of="$damaged" bs=4096 seek=$((size / 8192)) count=16 conv=notrunc status=none
truncate -s $((size - 262144)) "$damaged"
if save "$damaged" "$work/damaged.out" "DAMAGED.PST"; then
    check_clean "$work/damaged.out/DAMAGED.PST" "damaged copy"
    saved=$(awk -F'\t' '$1 == "SAVE" {print $3}' "$work/damaged.out.log")
    listed=$(grep -a -c -P '^ITEM\t' "$work/scan.txt")
    [ "$saved" -gt 0 ] && [ "$saved" -eq "$listed" ] || fail "damaged copy: $saved items saved, $listed listed in the new file"
else
    fail "damaged copy: engine_save failed"
fi

echo "== root wiped"
# A synthetic source whose node B-tree root page is zeroed: every item comes
# from the scan, and the new file takes hundreds of them between commits.
"$save_tool" --synthetic 6000 "$work/wiped.pst" || fail "the synthetic source was not written"
root=$(od -An -t u8 -j 224 -N 8 "$work/wiped.pst" | tr -d ' ')
dd if=/dev/zero of="$work/wiped.pst" bs=512 seek=$((root / 512)) count=1 conv=notrunc status=none
if save "$work/wiped.pst" "$work/wiped.out" "WIPED.PST"; then
    check_clean "$work/wiped.out/WIPED.PST" "root wiped"
    saved=$(awk -F'\t' '$1 == "SAVE" {print $3}' "$work/wiped.out.log")
    listed=$(grep -a -c -P '^ITEM\t' "$work/scan.txt")
    [ "$saved" -eq 6000 ] && [ "$listed" -eq 6000 ] || fail "root wiped: $saved items saved, $listed listed in the new file"
else
    fail "root wiped: engine_save failed"
fi

echo "== split"
"$save_tool" --synthetic 3000 "$work/synthetic.pst" || fail "the synthetic source was not written"
save "$work/synthetic.pst" "$work/split.out" "SPLIT.PST" --split 1500000 || fail "split: engine_save failed"
files=$(awk -F'\t' '$1 == "PST" {print $2}' "$work/split.out.log")
count=$(echo "$files" | grep -c .)
[ "$count" -ge 3 ] || fail "split: $count files, expected several"
: > "$work/subjects.txt"
for file in $files; do
    [ "$(dirname "$file")" = "$work/split.out" ] || fail "split: $file is outside the output folder"
    check_clean "$file" "split $(basename "$file")"
    grep -a -P '^ITEM\t' "$work/scan.txt" | cut -f 6 >> "$work/subjects.txt"
done
total=$(wc -l < "$work/subjects.txt")
unique=$(sort -u "$work/subjects.txt" | wc -l)
[ "$total" -eq 3000 ] && [ "$unique" -eq 3000 ] || fail "split: $total items in the files, $unique different, expected 3000"

echo "== scan_dump --save"
enron="$fixtures/pst/unicode-enron.pst"
rm -rf "$work/save-pst" && "$scan_tool" --save pst "$work/save-pst" "$enron" > "$work/save-pst.log" 2>&1 ||
    fail "scan_dump --save pst failed: $(tail -3 "$work/save-pst.log")"
mapfile -t saved_psts < <(find "$work/save-pst" -iname '*.pst')
if [ "${#saved_psts[@]}" -eq 1 ]; then
    check_clean "${saved_psts[0]}" "scan_dump --save pst"
    saved=$(awk -F'\t' '$1 == "SAVED" {print $2}' "$work/save-pst.log")
    in_file=$(grep -a -c -P '^ITEM\t' "$work/scan.txt")
    [ "${saved:-0}" -gt 0 ] && [ "$in_file" -eq "$saved" ] || fail "scan_dump --save pst: $in_file items in the file, ${saved:-no} saved"
else
    fail "scan_dump --save pst wrote ${#saved_psts[@]} PST files"
fi

echo "$failures failures"
[ "$failures" -eq 0 ]
