#!/bin/bash
# Copies each sample file into a new file with pst_copy and checks the copy:
# pst_check passes; pffexport and readpst read it without errors or warnings
# and export the same items (subjects, senders, recipients, dates, bodies,
# attachment bytes) as from the source; our own scan lists every item as
# Existing.
#   pst_copy_test.sh PST_COPY PST_CHECK SCAN_DUMP FIXTURES_DIR COMPARE_SCRIPT
set -u
copy_tool=$1 check_tool=$2 scan_tool=$3 fixtures=$4 compare=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The readers' messages that mean trouble (they exit 0 regardless).
reader_errors() { grep -a -i -E 'error|warning|unable|corrupt|invalid' "$1"; }
# The items readpst skips (it skips some kinds, such as distribution lists).
skipped() { grep -a -o -E '[0-9]+ items skipped' "$1" | awk '{n += $1} END {print n + 0}'; }

for source in "$fixtures"/pst/*; do
    name=$(basename "$source")
    echo "== $name"
    copy="$work/$name.copy.pst"
    "$copy_tool" "$source" "$copy" || { fail "$name: pst_copy failed"; continue; }
    "$check_tool" "$copy" > "$work/check.txt" || { cat "$work/check.txt"; fail "$name: pst_check"; }

    # Offline stores name their top and search root otherwise.
    mappings=("Root - Mailbox/IPM_SUBTREE=Top of Personal Folders" "Root - Mailbox/Finder=Search Root" "Root - Mailbox=")
    gaps=()

    rm -rf "$work/src" "$work/cp" "$work"/*.export
    pffexport -q -t "$work/cp" "$copy" > "$work/cp.log" 2>&1
    reader_errors "$work/cp.log" && fail "$name: pffexport reports trouble with the copy"
    pffexport -q -t "$work/src" "$source" > "$work/src.log" 2>&1
    if [ -d "$work/src.export" ]; then
        /usr/bin/python3 "$compare" pff "$work/src.export" "$work/cp.export" "${mappings[@]}" "${gaps[@]}" ||
            fail "$name: pffexport of the copy differs"
    fi

    # readpst -j 0: its parallel jobs share one file offset and race.
    mkdir -p "$work/rs" "$work/rc"
    rm -rf "$work/rs"/* "$work/rc"/*
    readpst -j 0 -S -o "$work/rc" "$copy" > "$work/rc.log" 2>&1
    reader_errors "$work/rc.log" && fail "$name: readpst reports trouble with the copy"
    if readpst -j 0 -S -o "$work/rs" "$source" > "$work/rs.log" 2>&1; then
        /usr/bin/python3 "$compare" readpst "$work/rs" "$work/rc" "${gaps[@]}" || fail "$name: readpst of the copy differs"
        [ "$(skipped "$work/rc.log")" -le "$(skipped "$work/rs.log")" ] || fail "$name: readpst skips more items of the copy"
    else
        [ "$(skipped "$work/rc.log")" -eq 0 ] || fail "$name: readpst skips items of the copy"
    fi

    "$scan_tool" "$source" > "$work/ss.txt"
    "$scan_tool" "$copy" > "$work/sc.txt"
    /usr/bin/python3 "$compare" scan "$work/ss.txt" "$work/sc.txt" "${mappings[@]}" || fail "$name: our scan of the copy differs"
done
echo "$failures failures"
[ "$failures" -eq 0 ]
