#!/usr/bin/python3
"""End to end: every sample file saved whole by scan_dump --save eml and
--save mbox.

EML: one .eml per listed item (less the items the save drops), each read by
Python's email package without defects, in a folder tree that mirrors the
recovered tree. MBOX: one .MBOX per folder that Python's mailbox reads back
as the same messages as the EML files, bodies byte-equal (line ends aside:
an MBOX file has one line ending, LF, and mboxrd quoting, which mailbox does
not undo). A copy whose node B-tree root page is wiped saves the messages
the scan finds. The types not in this build end with a clear error.

usage: save_check.py SCAN_DUMP FIXTURES_DIR WORK_DIR
"""
import email
import email.policy
import mailbox
import os
import re
import shutil
import struct
import subprocess
import sys

STOP_NAMES = {'IPM_SUBTREE', 'TOP OF PERSONAL FOLDERS', 'TOP OF OUTLOOK DATA FILE'}
FAILURES = []


def fail(text):
    FAILURES.append(text)
    print('FAIL: ' + text)


def sanitize(level):
    level = re.sub(r'[/:*?"<>|\\\x00-\x1f\x7f-\x9f]', '_', level)
    level = level.rstrip('. ')
    return level or '_'


def relative_levels(path):
    """The levels the save keeps: below the last stop folder among the
    ancestors (the folder's own name is never a stop)."""
    levels = path.split('/')
    start = 0
    for i, level in enumerate(levels[:-1]):
        if level.upper() in STOP_NAMES:
            start = i + 1
    return levels[start:]


def run_save(scan_dump, kind, out_dir, pst):
    shutil.rmtree(out_dir, ignore_errors=True)
    run = subprocess.run([scan_dump, '--save', kind, out_dir, pst], capture_output=True, timeout=900)
    lines = run.stdout.decode('utf-8', 'replace').splitlines()
    folders, items, drops, fails, saved = [], {}, {}, [], None
    unreadable = []  # (folder name, what was lost) of the rows listed as unreadable
    for line in lines:
        f = line.split('\t')
        if f[0] == 'FOLDER':
            folders.append(f[2])
        elif f[0] == 'ITEM':
            items[f[1]] = items.get(f[1], 0) + 1
        elif f[0] == 'UNREADABLE':
            unreadable.append((f[1].split('/')[-1], f[3]))
        elif f[0] == 'DROP':
            drops[f[1]] = drops.get(f[1], 0) + 1
        elif f[0] == 'FAIL':
            fails.append(line)
        elif f[0] == 'SAVED':
            saved = int(f[1])
    if saved is None:
        fail('%s %s: no SAVED line (exit %d): %s' % (kind, pst, run.returncode, run.stderr.decode()[:300]))
    for line in fails:
        # An item the listing showed as unreadable fails with what was lost.
        f = line.split('\t')
        folder = [level for level in f[1].split('\\') if level][-1:] or ['']
        reason = f[3].split(': ', 1)[-1] if len(f) > 3 else ''
        if (folder[0], reason) in unreadable:
            unreadable.remove((folder[0], reason))
            continue
        fail('%s %s: %s' % (kind, os.path.basename(pst), line))
    return folders, items, drops, saved or 0


def expected_dirs(folders, items):
    """Directory (relative, '/'-joined) -> (listed item count, folder path),
    for folders whose directory no other folder shares. The save writes one
    file per listed item; the items it drops as empty are not listed."""
    by_dir = {}
    for path in folders:
        levels = relative_levels(path)
        key = '/'.join(sanitize(level) for level in levels).upper()
        by_dir.setdefault(key, []).append((path, '/'.join(sanitize(l) for l in levels)))
    result = {}
    for entries in by_dir.values():
        if len(entries) != 1:
            continue
        path, directory = entries[0]
        result[directory] = (items.get(path, 0), path)
    return result


def eml_files(directory):
    if not os.path.isdir(directory):
        return []
    return sorted((n for n in os.listdir(directory) if n.endswith('.eml')), key=lambda n: int(n.split('.')[0].split(' ')[0]))


def check_eml(name, out_dir, folders, items, saved):
    total = 0
    for root, _, files in os.walk(out_dir):
        for n in files:
            if not n.endswith('.eml'):
                fail('%s: unexpected file %s' % (name, os.path.join(root, n)))
                continue
            total += 1
            with open(os.path.join(root, n), 'rb') as f:
                msg = email.message_from_binary_file(f, policy=email.policy.default)
            # Every part, attached messages included, not the top level only.
            defects = [(part.get_content_type(), part.defects) for part in msg.walk() if part.defects]
            if defects or not list(msg.keys()):
                fail('%s: %s/%s does not parse cleanly: %s' % (name, root, n, defects))
    if total != saved:
        fail('%s: %d .eml files, %d saved' % (name, total, saved))
    checked = 0
    for directory, (count, path) in expected_dirs(folders, items).items():
        found = len(eml_files(os.path.join(out_dir, directory)))
        # A calendar's items go to the planner, not to the rows scan_dump lists.
        if count == 0 and found > 0 and 'calendar' in path.lower():
            continue
        if found != count:
            fail('%s: folder %s: %d .eml files in %s, %d listed' % (name, path, found, directory, count))
        checked += found
    if checked == 0 and sum(items.values()) > 0:
        fail('%s: no folder could be checked' % name)
    return total


def unquote_mboxrd(raw):
    return re.sub(rb'(?m)^>(>*From )', rb'\1', raw)


def leaf_payloads(msg):
    out = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b''
        out.append(payload.replace(b'\r\n', b'\n'))
    return out


def same_message(from_box, from_eml):
    """Same subject and the same decoded parts; an MBOX entry always ends
    with a line end, so the last part may have one more."""
    if ' '.join((from_box.get('Subject') or '').split()) != ' '.join((from_eml.get('Subject') or '').split()):
        return False
    box_parts, eml_parts = leaf_payloads(from_box), leaf_payloads(from_eml)
    if len(box_parts) != len(eml_parts):
        return False
    for i, (a, b) in enumerate(zip(box_parts, eml_parts)):
        if a != b and not (i == len(box_parts) - 1 and a == b + b'\n'):
            return False
    return True


def check_mbox(name, mbox_dir, eml_dir, folders, items):
    compared = 0
    for directory, (count, path) in expected_dirs(folders, items).items():
        if len(eml_files(os.path.join(eml_dir, directory))) == 0:
            continue
        box_path = os.path.join(mbox_dir, directory, sanitize(path.split('/')[-1]) + '.MBOX')
        if not os.path.isfile(box_path):
            fail('%s: no MBOX file %s' % (name, box_path))
            continue
        box = mailbox.mbox(box_path, create=False)
        keys = box.keys()
        emls = eml_files(os.path.join(eml_dir, directory))
        if len(keys) != len(emls):
            fail('%s: %s holds %d messages, %d EML files' % (name, box_path, len(keys), len(emls)))
            continue
        for key, eml in zip(keys, emls):
            from_box = email.message_from_bytes(unquote_mboxrd(box.get_bytes(key)))
            with open(os.path.join(eml_dir, directory, eml), 'rb') as f:
                from_eml = email.message_from_bytes(f.read())
            if not same_message(from_box, from_eml):
                fail('%s: %s message %s differs from %s' % (name, box_path, key, eml))
            compared += 1
        box.close()
    return compared


def wipe_nbt_root(source, copy):
    shutil.copyfile(source, copy)
    with open(copy, 'r+b') as f:
        f.seek(10)
        version = struct.unpack('<H', f.read(2))[0]
        if version < 23:
            f.seek(0xBC)  # ANSI: the node B-tree root's offset (32-bit)
            root = struct.unpack('<I', f.read(4))[0]
        else:
            f.seek(0xE0)  # Unicode and 4K: the node B-tree root's offset (64-bit)
            root = struct.unpack('<Q', f.read(8))[0]
        f.seek(root)
        f.write(b'\0' * (4096 if version >= 36 else 512))


def subject_line(data):
    # The raw Subject line of a message's header (the same bytes on every route).
    header = data.split(b'\r\n\r\n', 1)[0]
    for line in header.split(b'\r\n'):
        if line.lower().startswith(b'subject:'):
            return line
    return b''


def check_dbx(name, dbx_dir, eml_dir, undbx_dir):
    """Every message of the EML save is in the DBX store, as undbx reads it."""
    shutil.rmtree(undbx_dir, ignore_errors=True)
    os.makedirs(undbx_dir)
    run = subprocess.run(['undbx', '-v', '1', dbx_dir, undbx_dir], capture_output=True, timeout=600)
    if run.returncode != 0:
        fail('%s: undbx failed: %s' % (name, (run.stdout + run.stderr).decode()[:300]))
    def subjects(root):
        found = []
        for base, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d != 'deleted']
            for f in files:
                if f.lower().endswith('.eml'):
                    with open(os.path.join(base, f), 'rb') as fh:
                        found.append(subject_line(fh.read()))
        return sorted(found)
    from_store = subjects(undbx_dir)
    from_eml = subjects(eml_dir)
    if from_store != from_eml:
        fail('%s: undbx read %d messages from the DBX store, the EML save has %d (or their subjects differ)'
             % (name, len(from_store), len(from_eml)))
    return len(from_store)


def main():
    scan_dump, fixtures, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    pst_dir = os.path.join(fixtures, 'pst')
    for name in sorted(os.listdir(pst_dir)):
        pst = os.path.join(pst_dir, name)
        eml_dir = os.path.join(work, name, 'eml')
        folders, items, drops, saved = run_save(scan_dump, 'eml', eml_dir, pst)
        total = check_eml(name, eml_dir, folders, items, saved)
        mbox_dir = os.path.join(work, name, 'mbox')
        m_folders, m_items, m_drops, m_saved = run_save(scan_dump, 'mbox', mbox_dir, pst)
        if m_saved != saved:
            fail('%s: %d saved to MBOX, %d to EML' % (name, m_saved, saved))
        compared = check_mbox(name, mbox_dir, eml_dir, folders, items)
        dbx_dir = os.path.join(work, name, 'dbx')
        d_folders, d_items, d_drops, d_saved = run_save(scan_dump, 'dbx', dbx_dir, pst)
        if d_saved != saved:
            fail('%s: %d saved to DBX, %d to EML' % (name, d_saved, saved))
        in_store = check_dbx(name, dbx_dir, eml_dir, os.path.join(work, name, 'undbx'))
        print('%s: %d EML files, %d MBOX messages compared, %d DBX messages read back by undbx'
              % (name, total, compared, in_store))
        shutil.rmtree(os.path.join(work, name), ignore_errors=True)

    source = os.path.join(pst_dir, 'unicode-enron.pst')
    damaged = os.path.join(work, 'enron-nbt-wiped.pst')
    wipe_nbt_root(source, damaged)
    out_dir = os.path.join(work, 'damaged')
    folders, items, drops, saved = run_save(scan_dump, 'eml', out_dir, damaged)
    total = check_eml('damaged enron', out_dir, folders, items, saved)
    if total < 10:
        fail('damaged enron: only %d messages saved' % total)
    print('damaged enron: %d EML files' % total)
    shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print('%d failures' % len(FAILURES))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
