#!/usr/bin/python3
"""Reads every mailbox of an IMAP account with Python's imaplib, a reader the
program did not write, and prints one line per mailbox and per message:
    MAILBOX<TAB>name as on the wire
    MESSAGE<TAB>mailbox<TAB>INTERNALDATE<TAB>Subject (decoded, on one line)
Arguments: host port cafile; the login comes from IMAP_USER and
IMAP_PASSWORD. With IMAP_DUMP_DIR and IMAP_DUMP_MAILBOX set, the whole text
of each message of that mailbox is also written into that folder as <n>.eml."""
import imaplib
import os
from email.header import decode_header, make_header
import re
import ssl
import sys

LIST_LINE = re.compile(rb'\((?P<flags>[^)]*)\) (?:NIL|"(?:[^"\\]|\\.)") (?P<name>.*)$')


def unquote(name):
    if name.startswith(b'"') and name.endswith(b'"'):
        return re.sub(rb'\\(.)', rb'\1', name[1:-1])
    return name


def main():
    host, port, cafile = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    context = ssl.create_default_context(cafile=cafile)
    imap = imaplib.IMAP4_SSL(host, port, ssl_context=context)
    # AUTHENTICATE PLAIN: a password that is not ASCII cannot go in imaplib's LOGIN.
    user = os.environ['IMAP_USER'].encode('utf-8')
    password = os.environ['IMAP_PASSWORD'].encode('utf-8', 'surrogateescape')
    imap.authenticate('PLAIN', lambda _: b'\0' + user + b'\0' + password)
    dump_dir = os.environ.get('IMAP_DUMP_DIR')
    dumped = 0
    _, listing = imap.list('""', '*')
    names = []
    for line in listing:
        match = LIST_LINE.match(line)
        if match is None:
            continue
        name = unquote(match.group('name'))
        names.append(name)
        print('MAILBOX\t' + name.decode('ascii'))
        if b'\\Noselect' in match.group('flags'):
            continue
        quoted = b'"' + name.replace(b'\\', b'\\\\').replace(b'"', b'\\"') + b'"'
        status, data = imap.select(quoted.decode('ascii'), readonly=True)
        if status != 'OK' or int(data[0]) == 0:
            continue
        _, items = imap.fetch('1:*', '(INTERNALDATE BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
        for item in items:
            if not isinstance(item, tuple):
                continue
            date = re.search(rb'INTERNALDATE "([^"]*)"', item[0]).group(1).decode('ascii')
            subject = item[1].decode('utf-8', 'replace').strip()
            subject = re.sub(r'^Subject:\s*', '', subject, flags=re.IGNORECASE)
            # Unfolded, encoded words decoded, one line.
            subject = re.sub(r'\r?\n(?=[ \t])', '', subject)
            try:
                subject = str(make_header(decode_header(subject)))
            except (ValueError, LookupError):
                pass
            subject = re.sub(r'[\t\r\n]', ' ', subject)
            print('MESSAGE\t%s\t%s\t%s' % (name.decode('ascii'), date, subject))
            if dump_dir and name.decode('ascii') == os.environ.get('IMAP_DUMP_MAILBOX'):
                number = re.match(rb'(\d+)', item[0]).group(1)
                _, whole = imap.fetch(number, '(BODY.PEEK[])')
                dumped += 1
                with open(os.path.join(dump_dir, '%d.eml' % dumped), 'wb') as f:
                    f.write(whole[0][1])
    imap.logout()


if __name__ == '__main__':
    main()
