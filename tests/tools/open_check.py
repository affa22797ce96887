#!/usr/bin/python3
"""End to end: every item of every sample file opened in saving mode by
scan_dump --open makes a message that Python's email package reads without
defects, and whose subject, sender, recipients, date, body and attachments
match what pffexport exports for the same item.

usage: open_check.py SCAN_DUMP FIXTURES_DIR WORK_DIR
"""
import email
import email.policy
import email.utils
import os
import re
import shutil
import subprocess
import sys
from datetime import datetime, timezone

ITEM_DIR = re.compile(r'^(Message|Appointment|Meeting|Contact|Task|Note|Activity|Item|Distribution list)\d+$')


GENERIC_NAME = re.compile(r'^(ATT\d+|Attachment)(\.\w+)?$')


def sanitize(name):
    return re.sub(r'[^\w.\- ()]', '_', name)


def fold(text):
    return ' '.join(text.split())


def unquote(text):
    return fold(text.replace('"', ''))


def read_text(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data.startswith(b'\xff\xfe'):
        return data.decode('utf-16-le', 'replace')
    return data.decode('utf-8', 'replace')


def fields(path):
    """Key/value lines of a pffexport text file ('Key:<tabs>value')."""
    out = {}
    if not os.path.exists(path):
        return out
    for line in read_text(path).splitlines():
        if ':' in line:
            key, _, value = line.partition(':')
            out.setdefault(key.strip(), value.strip())
    return out


def recipients(path):
    """pffexport's recipients: list of (type, name, address)."""
    result = []
    if not os.path.exists(path):
        return result
    for block in read_text(path).split('\n\n'):
        f = {}
        for line in block.splitlines():
            key, _, value = line.partition(':')
            f.setdefault(key.strip(), value.strip())
        if f:
            result.append((f.get('Recipient type', ''), f.get('Display name', ''), f.get('Email address', '')))
    return result


def pff_items(export_root):
    """(folder path, pff item dir) for every top-level item pffexport wrote."""
    items = []
    for root, dirs, _ in os.walk(export_root):
        if os.path.basename(root) == 'Attachments':
            dirs[:] = []
            continue
        for d in sorted(dirs):
            if ITEM_DIR.match(d):
                items.append((os.path.relpath(root, export_root), os.path.join(root, d)))
        dirs[:] = [d for d in dirs if not ITEM_DIR.match(d)]
    return items


def delivery_time(text):
    m = re.match(r'(\w{3} \d{1,2}, \d{4} \d{2}:\d{2}:\d{2})', text)
    if not m:
        return None
    return datetime.strptime(m.group(1), '%b %d, %Y %H:%M:%S').replace(tzinfo=timezone.utc)


def mailbox_matches(name, address, wanted_name, wanted_address):
    """A mailbox of ours stands for the other reader's one: the same internet
    address, or the same name (a mailbox without an internet address shows
    its name where the address goes)."""
    wa = wanted_address.lower()
    if wa and '@' in wa and wa == address.lower():
        return True
    wn = unquote(wanted_name).lower()
    return bool(wn) and wn in (unquote(name).lower(), unquote(address).lower())


def addresses(msg, name):
    """(name, address) of every mailbox of the fields, an empty group as its name."""
    out = []
    for value in msg.get_all(name, []):
        for group in getattr(value, 'groups', []):
            if group.display_name is not None and not group.addresses:
                out.append((group.display_name, ''))
            for a in group.addresses:
                out.append((a.display_name, a.addr_spec))
    return out


def check_item(eml_path, pff_dir, problems, label):
    with open(eml_path, 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    try:
        check_message(msg, pff_dir, problems, label)
    except Exception as failure:  # the reader itself failed on our message
        problems.append(f'{label}: the email package failed: {failure!r}')


def check_message(msg, pff_dir, problems, label):
    # Header fields copied from the item's own internet headers keep their
    # text, defects included; the fields we write must have none.
    own = set(k.lower() for k in fields(os.path.join(pff_dir, 'InternetHeaders.txt')))
    for part in msg.walk():
        if part.defects:
            problems.append(f'{label}: MIME defects {part.defects}')
        for key in part.keys():
            if part is msg and key.lower() in own:
                continue
            for value in part.get_all(key, []):
                if getattr(value, 'defects', None):
                    problems.append(f'{label}: header {key} defects {value.defects}')
    head = fields(os.path.join(pff_dir, 'OutlookHeaders.txt'))
    subject = head.get('Subject', '')
    if fold(str(msg.get('Subject', ''))) != fold(subject):
        problems.append(f'{label}: subject {msg.get("Subject")!r} != {subject!r}')
    when = delivery_time(head.get('Delivery time', ''))
    if when is not None:
        date = msg.get('Date')
        if date is None or email.utils.parsedate_to_datetime(str(date)) != when:
            problems.append(f'{label}: date {date!r} != {when}')
    sender_name = head.get('Sender name', '')
    sender_address = head.get('Sender email address', '')
    if sender_name or sender_address:
        from_field = msg.get('From')
        got = addresses(msg, 'From')
        if not any(mailbox_matches(n, a, sender_name, sender_address) for n, a in got):
            # A message received over the internet names its sender in its own headers.
            internet = fields(os.path.join(pff_dir, 'InternetHeaders.txt')).get('From', '')
            if not internet or not any(a and a.lower() in internet.lower() for _, a in got):
                problems.append(f'{label}: sender {from_field!r} != {sender_name!r} <{sender_address}>')
    kinds = {'To': 'To', 'CC': 'Cc', 'BCC': 'Bcc'}
    internet = {k.lower(): v for k, v in fields(os.path.join(pff_dir, 'InternetHeaders.txt')).items()}
    for kind, name, address in recipients(os.path.join(pff_dir, 'Recipients.txt')):
        if kind not in kinds:
            continue
        if kinds[kind].lower() in internet:
            # The item's own header names the recipients: it is carried over as it is.
            carried = [fold(v) for k, v in msg.raw_items() if k.lower() == kinds[kind].lower()]
            if fold(internet[kinds[kind].lower()]) not in carried:
                problems.append(f'{label}: {kind} header {carried} is not the item\'s own {internet[kinds[kind].lower()]!r}')
            continue
        got = addresses(msg, kinds[kind])
        if not any(mailbox_matches(n, a, name, address) or (address and address.lower() == a.lower())
                   for n, a in got):
            problems.append(f'{label}: {kind} recipient {name!r} <{address}> missing in {got}')
    # Body: the part pffexport also wrote.
    body_part = msg.get_body(preferencelist=('html', 'plain'))
    ours = body_part.get_content() if body_part is not None else ''
    for name, subtype in (('Message.html', 'html'), ('Message.txt', 'plain')):
        path = os.path.join(pff_dir, name)
        if os.path.exists(path) and body_part is not None and body_part.get_content_subtype() == subtype:
            with open(path, 'rb') as f:
                theirs = f.read()
            charset = body_part.get_content_charset() or 'utf-8'
            theirs_text = theirs.decode(charset if subtype == 'html' else 'utf-8', 'replace').rstrip('\x00')
            if fold(ours) != fold(theirs_text):
                problems.append(f'{label}: {subtype} body differs')
            break
    # Attachments: names and bytes; attached messages as message/rfc822 parts.
    ours_files = {}
    ours_messages = 0
    for part in msg.iter_attachments():
        if part.get_content_type() == 'message/rfc822':
            ours_messages += 1
        else:
            ours_files.setdefault(part.get_filename(), []).append(part.get_payload(decode=True))
    theirs_messages = 0
    attach_dir = os.path.join(pff_dir, 'Attachments')
    if os.path.isdir(attach_dir):
        for entry in sorted(os.listdir(attach_dir)):
            path = os.path.join(attach_dir, entry)
            if os.path.isdir(path):
                theirs_messages += 1
                continue
            name = re.sub(r'^\d+_', '', entry)
            with open(path, 'rb') as f:
                data = f.read()
            # The other reader writes some characters of a name as '_', and
            # names an attachment by its file name where we take its
            # display name first.
            same_bytes = [n for n, blobs in ours_files.items() if data in blobs]
            if not same_bytes:
                problems.append(f'{label}: attachment {name!r}: no attachment of ours has its bytes')
            elif sanitize(name) not in [sanitize(n or '') for n in ours_files] and not GENERIC_NAME.match(name):
                problems.append(f'{label}: attachment {name!r} not named so (ours: {sorted(ours_files)})')
    if ours_messages != theirs_messages:
        problems.append(f'{label}: {ours_messages} attached messages != {theirs_messages}')


def main():
    tool, fixtures, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    problems = []
    checked = 0
    for name in sorted(os.listdir(os.path.join(fixtures, 'pst'))):
        source = os.path.join(fixtures, 'pst', name)
        out = os.path.join(work, name + '.open')
        run = subprocess.run([tool, '--open', out, source], capture_output=True, text=True)
        opened = []
        for line in run.stdout.splitlines():
            cols = line.split('\t')
            if cols[0] == 'OPENERROR':
                problems.append(f'{name}: item {cols[1]} in {cols[2]} not opened: {cols[3]}')
            elif cols[0] == 'OPEN':
                opened.append(cols)
        if run.returncode != 0 and not problems:
            problems.append(f'{name}: scan_dump failed ({run.returncode}): {run.stderr.strip()}')
        target = os.path.join(work, name + '.pff')
        subprocess.run(['pffexport', '-q', '-t', target, source], capture_output=True)
        export_root = target + '.export'
        if not os.path.isdir(export_root):
            continue  # the other reader refuses this file
        # Our items by folder and subject, in listing order.
        ours = {}
        for cols in opened:
            ours.setdefault((cols[2], fold(cols[4])), []).append(cols[1])
        for folder, pff_dir in pff_items(export_root):
            subject = fold(fields(os.path.join(pff_dir, 'OutlookHeaders.txt')).get('Subject', ''))
            candidates = ours.get((folder, subject))
            if not candidates:
                continue  # listing differences are the listing test's business
            number = candidates.pop(0)
            checked += 1
            check_item(os.path.join(out, number + '.eml'), pff_dir, problems, f'{name} #{number} {subject!r}')
    for p in problems:
        print(p)
    print(f'{checked} items compared, {len(problems)} problems')
    return 0 if checked > 0 and not problems else 1


if __name__ == '__main__':
    sys.exit(main())
