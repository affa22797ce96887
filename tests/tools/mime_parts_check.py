"""Reads saved messages with Python's email package and walks every part of
every message, attached messages included, not only the top level.

Usage: mime_parts_check.py FILE...
A file named *.mbox (any case) is read with the mailbox module (its mboxrd
quoting undone); any other file is one message. For each file it prints
FILE <tab> path, then for each of its messages

    MESSAGE <tab> subject
    FIELDS <tab> From <tab> Date <tab> To <tab> Cc <tab> Bcc <tab> attachment count
    PART <tab> content type <tab> disposition <tab> defect names
    HTML <tab> the text of an HTML part, tags removed, blanks collapsed

and exits with 1 when any part or header field of any message has a defect.
"""
import email
import email.policy
import html
import mailbox
import re
import sys


def messages(path):
    if path.lower().endswith('.mbox'):
        box = mailbox.mbox(path, create=False)
        for key in box.keys():
            raw = re.sub(rb'(?m)^>(>*From )', rb'\1', box.get_bytes(key))
            yield email.message_from_bytes(raw, policy=email.policy.default)
    else:
        with open(path, 'rb') as f:
            yield email.message_from_binary_file(f, policy=email.policy.default)


def main():
    failed = False
    for path in sys.argv[1:]:
        print('FILE\t%s' % path)
        for msg in messages(path):
            print('MESSAGE\t%s' % msg.get('Subject', ''))
            fields = [' '.join(str(msg.get(name, '')).split()) for name in ('From', 'Date', 'To', 'Cc', 'Bcc')]
            try:
                attachments = len(list(msg.iter_attachments()))
            except (AttributeError, TypeError):  # a multipart without parts
                attachments = 0
            print('FIELDS\t%s\t%d' % ('\t'.join(fields), attachments))
            for part in msg.walk():
                defects = [type(d).__name__ for d in part.defects]
                for key, value in part.items():
                    defects += ['%s:%s' % (key, type(d).__name__) for d in getattr(value, 'defects', ())]
                if defects:
                    failed = True
                print('PART\t%s\t%s\t%s' % (part.get_content_type(), part.get_content_disposition(),
                                             ','.join(defects)))
                if part.get_content_type() == 'text/html' and part.get_content_disposition() != 'attachment':
                    text = part.get_content()
                    text = html.unescape(re.sub(r'<[^>]*>', ' ', text))
                    print('HTML\t%s' % ' '.join(text.split()))
    sys.exit(1 if failed else 0)


main()
