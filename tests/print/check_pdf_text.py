#!/usr/bin/python3
"""Checks a saved PDF against the message it was made from.

usage: check_pdf_text.py MESSAGE_FILE PDF_FILE

Reads the message with Python's email package and the PDF's text with
pdftotext, and checks that the subject, the sender and the first sentence of
the body (its first words) appear in the PDF. Prints what is missing and exits
1 when something is.
"""
import email
import email.policy
import html.parser
import re
import subprocess
import sys
import unicodedata


class TextOfHtml(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.parts = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("style", "script", "head", "title"):
            self.skip += 1
        elif tag in ("br", "p", "div", "tr", "li"):
            self.parts.append("\n")

    def handle_endtag(self, tag):
        if tag in ("style", "script", "head", "title") and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def normal(text):
    text = unicodedata.normalize("NFKC", text)
    return re.sub(r"\s+", " ", text).strip()


def words(text):
    return [w for w in re.split(r"\s+", normal(text)) if w]


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    pdf_text = subprocess.run(["pdftotext", "-enc", "UTF-8", sys.argv[2], "-"],
                              capture_output=True, check=True).stdout.decode("utf-8", "replace")
    found = normal(pdf_text)
    missing = []

    subject = normal(str(message.get("Subject", "")))
    if subject and subject not in found:
        missing.append("subject %r" % subject)

    sender = message.get("From")
    if sender is not None and sender.addresses:
        address = sender.addresses[0]
        if not (address.display_name and normal(address.display_name) in found) and \
                not (address.addr_spec and address.addr_spec in found):
            missing.append("sender %r" % str(sender))

    body = message.get_body(preferencelist=("plain", "html"))
    if body is not None:
        content = body.get_content()
        if body.get_content_subtype() == "html":
            parser = TextOfHtml()
            parser.feed(content)
            content = "".join(parser.parts)
        # The first line of four words or more (else the first line with
        # words), its first four words; quoted lines are passed over.
        lines = [words(line) for line in content.splitlines() if not line.lstrip().startswith(">")]
        lines = [line for line in lines if line]
        chosen = next((line for line in lines if len(line) >= 4), lines[0] if lines else None)
        if chosen:
            sentence = " ".join(chosen[:4])
            if sentence not in found:
                missing.append("body sentence %r" % sentence)
            print("BODY\t" + sentence)

    print("SUBJECT\t" + subject)
    for what in missing:
        print("MISSING\t" + what)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
