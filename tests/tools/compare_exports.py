#!/usr/bin/python3
"""Compares what independent readers export from a source file and from our
copy of it (tests/tools/pst_copy).

  compare_exports.py pff SOURCE_EXPORT COPY_EXPORT [SOURCE_PREFIX=COPY_PREFIX...] [+extra=N]
      pffexport trees: every item of the source is in the copy at the same
      path (after the prefix mappings, for stores whose top is named
      otherwise); every "Key: value" line of the source with a value has the same
      value in the copy (the copy may add keys); body text and attachment
      bytes are equal.
  compare_exports.py readpst SOURCE_DIR COPY_DIR [+extra=N]
      readpst -S trees: per folder, the same messages (subject, sender) and
      the same attachment bytes.
  compare_exports.py scan SOURCE_DUMP COPY_DUMP [SOURCE_PREFIX=COPY_PREFIX...] [+recovered]
      scan_dump outputs: every Existing item of the source is listed in the
      copy (after the prefix mappings), and every item of the copy is
      Existing.
An argument "!PATH" names a known gap: a difference at that item file
(pff) or folder (readpst) is printed but not counted.
Prints each difference and exits 1 when there is one.
"""
import collections
import hashlib
import os
import re
import sys

ITEM_DIR = re.compile(r'^[A-Za-z]+\d{5}$')
KEY_LINE = re.compile(r'^([A-Za-z][A-Za-z0-9 ()/.-]*):\t+(.*)$')
problems = []
known_gaps = []


def problem(text):
    for gap in known_gaps:
        if gap in text:
            print(f'known gap: {text}')
            return
    if len(problems) < 50:
        print(text)
    problems.append(text)


def item_dirs(root):
    found = {}
    for folder, dirs, _files in os.walk(root):
        for d in dirs:
            if ITEM_DIR.match(d):
                path = os.path.join(folder, d)
                found[os.path.relpath(path, root)] = path
    return found


def compare_text(rel, source_path, copy_path):
    with open(source_path, 'rb') as f:
        source = f.read().decode('utf-8', 'replace').splitlines()
    with open(copy_path, 'rb') as f:
        copy = f.read().decode('utf-8', 'replace').splitlines()
    copy_keys = collections.defaultdict(list)
    copy_other = []
    for line in copy:
        m = KEY_LINE.match(line)
        if m:
            copy_keys[m.group(1)].append(m.group(2))
        elif line.strip():
            copy_other.append(line)
    source_other = []
    for line in source:
        m = KEY_LINE.match(line)
        if m:
            if m.group(2).strip() and m.group(2) not in copy_keys.get(m.group(1), []):
                problem(f'{rel}: "{m.group(1)}" is "{m.group(2)}" in the source, {copy_keys.get(m.group(1))} in the copy')
        elif line.strip():
            source_other.append(line)
    if source_other != copy_other:
        problem(f'{rel}: text differs')


def mapped(rel, mappings):
    for source_prefix, copy_prefix in mappings:
        if rel == source_prefix or rel.startswith(source_prefix + os.sep):
            rest = rel[len(source_prefix):].lstrip(os.sep)
            if not rest:
                return copy_prefix
            return os.path.join(copy_prefix, rest) if copy_prefix else rest
    return rel


def compare_pff(source_root, copy_root, *mapping_args):
    # "+extra=N": up to N items (with what they hold) may be only in the
    # copy: the items a save recovered that the source's reader does not list.
    extra_allowed = sum(int(m.split('=', 1)[1]) for m in mapping_args if m.startswith('+extra='))
    mapping_args = [m for m in mapping_args if not m.startswith('+extra=')]
    mappings = sorted((tuple(m.split('=', 1)) for m in mapping_args), key=lambda m: -len(m[0]))
    source_items = {mapped(rel, mappings): path for rel, path in item_dirs(source_root).items()}
    copy_items = item_dirs(copy_root)
    for rel in sorted(source_items):
        if rel not in copy_items:
            problem(f'missing in the copy: {rel}')
    only_in_copy = sorted(rel for rel in copy_items if rel not in source_items)
    outermost = [rel for rel in only_in_copy
                 if not any(rel.startswith(other + os.sep) for other in only_in_copy if other != rel)
                 and not any(gap in f'only in the copy: {rel}' for gap in known_gaps)]
    if len(outermost) <= extra_allowed:
        for rel in outermost:
            print(f'recovered item only in the copy: {rel}')
    else:
        for rel in only_in_copy:
            problem(f'only in the copy: {rel}')
    for rel in sorted(set(source_items) & set(copy_items)):
        s_dir, c_dir = source_items[rel], copy_items[rel]
        for folder, dirs, files in os.walk(s_dir):
            dirs[:] = [d for d in dirs if not ITEM_DIR.match(d) or folder != s_dir]
            for name in files:
                s_file = os.path.join(folder, name)
                sub = os.path.relpath(s_file, s_dir)
                c_file = os.path.join(c_dir, sub)
                if not os.path.exists(c_file):
                    # Empty values are not read from the source (an empty body file).
                    if os.path.getsize(s_file) != 0:
                        problem(f'{os.path.join(rel, sub)} missing in the copy')
                elif name.endswith('.txt') and os.path.basename(folder) != 'Attachments':
                    compare_text(os.path.join(rel, sub), s_file, c_file)
                elif open(s_file, 'rb').read() != open(c_file, 'rb').read():
                    problem(f'{rel}: {sub} differs')
    print(f'{len(source_items)} items in the source, {len(copy_items)} in the copy')


def readpst_messages(root):
    folders = collections.defaultdict(collections.Counter)
    for folder, _dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root).split(os.sep, 1)
        rel = rel[1] if len(rel) > 1 else ''
        for name in files:
            path = os.path.join(folder, name)
            data = open(path, 'rb').read()
            if name.isdigit():
                head = data.split(b'\n\n', 1)[0].decode('utf-8', 'replace')
                subject = re.search(r'^Subject: (.*)$', head, re.M)
                sender = re.search(r'^From: (.*)$', head, re.M)
                folders[rel][('message', subject.group(1) if subject else '', sender.group(1) if sender else '')] += 1
            else:
                folders[rel][('attachment', re.sub(r'^\d+-', '', name), hashlib.sha1(data).hexdigest())] += 1
    return folders


def compare_readpst(source_root, copy_root, *options):
    # "+extra=N": up to N messages (with their attachments) may be only in
    # the copy, as in the pff mode.
    extra_allowed = sum(int(m.split('=', 1)[1]) for m in options if m.startswith('+extra='))
    source = readpst_messages(source_root)
    copy = readpst_messages(copy_root)
    for folder in sorted(set(source) | set(copy)):
        if source[folder] != copy[folder]:
            missing = source[folder] - copy[folder]
            extra = copy[folder] - source[folder]
            extra_messages = sum(n for key, n in extra.items() if key[0] == 'message')
            if not missing and extra_messages and extra_messages <= extra_allowed:
                extra_allowed -= extra_messages
                print(f'readpst folder "{folder}": recovered messages only in the copy {sorted(extra)[:3]}')
                continue
            problem(f'readpst folder "{folder}": missing {sorted(missing)[:3]} extra {sorted(extra)[:3]}')
    print(f'{sum(sum(c.values()) for c in source.values())} readpst files in the source, '
          f'{sum(sum(c.values()) for c in copy.values())} in the copy')


def plain_subject(subject):
    # A stored subject may begin with the prefix-length marker U+0001 and one
    # character; the engine's item files carry the plain subject.
    return subject[2:] if subject.startswith('\x01') and len(subject) >= 2 else subject


def scan_items(path, mappings=(), state='Existing'):
    items = collections.Counter()
    states = collections.Counter()
    for line in open(path, encoding='utf-8', errors='replace'):
        fields = line.rstrip('\n').split('\t')
        if fields[0] == 'ITEM' and len(fields) >= 6:
            # "Existing" or "Lost/Deleted", with " (damaged)" after it for
            # an item read only in part.
            item_state = fields[2][:-len(' (damaged)')] if fields[2].endswith(' (damaged)') else fields[2]
            states[item_state] += 1
            if item_state == state:
                items[(mapped(fields[1], mappings), plain_subject(fields[5]))] += 1
    return items, states


def compare_scan(source_dump, copy_dump, *mapping_args):
    # "+recovered": the source's Lost/Deleted items may be in the copy as
    # Existing ones (a save writes what the scan recovered).
    recovered_allowed = '+recovered' in mapping_args
    mapping_args = [m for m in mapping_args if m != '+recovered']
    mappings = sorted((tuple(m.split('=', 1)) for m in mapping_args), key=lambda m: -len(m[0]))
    source, _ = scan_items(source_dump, mappings)
    copy, states = scan_items(copy_dump)
    for state, count in states.items():
        if state != 'Existing':
            problem(f'our scan of the copy lists {count} items as {state}')
    missing = source - copy
    extra = copy - source
    if recovered_allowed:
        recovered, _ = scan_items(source_dump, mappings, 'Lost/Deleted')
        extra = extra - recovered
    if missing:
        problem(f'our scan of the copy misses {sorted(missing)[:5]}')
    if extra:
        problem(f'our scan of the copy adds {sorted(extra)[:5]}')
    print(f'{sum(source.values())} existing items in the source scan, {sum(copy.values())} in the copy scan')


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    mode, source, copy = sys.argv[1:4]
    known_gaps.extend(a[1:] for a in sys.argv[4:] if a.startswith('!'))
    extra = [a for a in sys.argv[4:] if not a.startswith('!')]
    {'pff': compare_pff, 'readpst': compare_readpst, 'scan': compare_scan}[mode](source, copy, *extra)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
