#!/usr/bin/env python3
"""Reads a sent message back with Python's email package and checks an HTML
message with its plain-text alternative:

  check_alternative.py MESSAGE TEXT_FILE HTML_FILE [NAME=FILE ...]

the parts tree (multipart/mixed around a multipart/alternative of text/plain
then text/html, then the attachments), the text and the HTML as
get_body(preferencelist=...) finds them, equal to the files given (line
ends aside), every attachment NAME byte for byte equal to FILE, and no
defect anywhere. Prints what differs and exits 1, else exits 0.
"""
import sys
from email import policy
from email.parser import BytesParser


def text_of(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8").replace("\r\n", "\n")


def main(argv):
    with open(argv[1], "rb") as f:
        message = BytesParser(policy=policy.default).parse(f)
    problems = []
    for part in message.walk():
        if part.defects:
            problems.append("defects in %s: %r" % (part.get_content_type(), part.defects))
    tree = [message.get_content_type()] + [p.get_content_type() for p in message.walk()][1:4]
    expected = ["multipart/mixed", "multipart/alternative", "text/plain", "text/html"]
    if tree != expected:
        problems.append("parts tree %r, expected %r" % (tree, expected))
    for kind, path in (("plain", argv[2]), ("html", argv[3])):
        body = message.get_body(preferencelist=(kind,))
        if body is None:
            problems.append("no %s body" % kind)
        elif body.get_content().replace("\r\n", "\n") != text_of(path):
            problems.append("the %s body differs: %r" % (kind, body.get_content()[:200]))
    if message.get_body(preferencelist=("html", "plain")).get_content_type() != "text/html":
        problems.append("the HTML is not the preferred body")
    wanted = dict(arg.split("=", 1) for arg in argv[4:])
    found = {}
    for part in message.iter_attachments():
        found[part.get_filename()] = part.get_content()
    for name, path in wanted.items():
        with open(path, "rb") as f:
            if found.get(name) != f.read():
                problems.append("attachment %r differs or is missing" % name)
    if set(found) != set(wanted):
        problems.append("attachments %r, expected %r" % (sorted(found), sorted(wanted)))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
