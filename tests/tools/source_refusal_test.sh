#!/usr/bin/env bash
# A source that cannot be recovered (a text file, an empty file, a file cut
# inside its header, a file the user may not read) ends scan_dump with a
# message that names the file and why, and lists no folder.
set -u
export LC_ALL=C
tool="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
chmod 755 "$work"
failed=0

for i in $(seq 1 200); do echo "Dear Ann, the minutes of Monday's meeting follow."; done > "$work/notes.pst"
: > "$work/empty.pst"
printf 'hi\n' > "$work/short.pst"
printf 'hi\n' > "$work/locked.pst"
chmod 000 "$work/locked.pst"

# expect NAME REASON [RUNNER...]
expect() {
  local name="$1" reason="$2"
  shift 2
  local out err status
  out=$("$@" "$tool" "$work/$name" 2>"$work/stderr")
  status=$?
  err=$(cat "$work/stderr")
  if [ "$status" -ne 1 ]; then
    echo "FAIL: $name: exit status $status"
    failed=$((failed + 1))
  fi
  if printf '%s\n' "$out" | grep -q '^FOLDER'; then
    echo "FAIL: $name: folders were listed for a file that is none"
    failed=$((failed + 1))
  fi
  case "$err" in
    *"$work/$name"*"$reason"*) echo "ok: $name: $err" ;;
    *) echo "FAIL: $name: the message does not name the file and '$reason': $err"; failed=$((failed + 1)) ;;
  esac
}

expect notes.pst "is not a PST, OST or NST file: it does not begin with the header of one"
expect empty.pst "is empty"
expect short.pst "is shorter than the header of one (3 bytes)"
# Root reads whatever the permissions say: the tool runs as nobody then.
if [ "$(id -u)" -eq 0 ]; then
  if command -v setpriv >/dev/null; then
    expect locked.pst "cannot be read: Permission denied" setpriv --reuid=65534 --regid=65534 --clear-groups
  else
    echo "skipped: locked.pst (root, and no setpriv to read as another user)"
  fi
else
  expect locked.pst "cannot be read: Permission denied"
fi

chmod 600 "$work/locked.pst"
[ "$failed" -eq 0 ] && rm -rf "$work"
exit "$failed"
