#!/usr/bin/env python3
"""Reads a sent message back with Python's email package and checks an HTML
message with its plain-text alternative:

  check_alternative.py MESSAGE TEXT_FILE HTML_FILE [NAME=FILE ...] [cid:ID=FILE ...]

the parts tree (multipart/mixed around a multipart/alternative of text/plain
then text/html, or with inline images text/plain then a multipart/related of
the HTML and the images, then the attachments), each inline image found by
its Content-ID, shown inline and byte for byte equal to FILE, the text and the HTML as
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
    images = dict(arg[4:].split("=", 1) for arg in argv[4:] if arg.startswith("cid:"))
    types = [p.get_content_type() for p in message.walk()]
    expected = ["multipart/mixed", "multipart/alternative", "text/plain", "text/html"]
    if images:
        expected[3:] = ["multipart/related", "text/html"] + [None] * len(images)
    tree = types[: len(expected)]
    if images:
        related = [p for p in message.walk() if p.get_content_type() == "multipart/related"]
        parts = list(related[0].iter_parts()) if related else []
        by_id = {p["Content-ID"]: p for p in parts[1:]}
        for cid, path in images.items():
            part = by_id.get("<%s>" % cid)
            with open(path, "rb") as f:
                if part is None or part.get_content() != f.read():
                    problems.append("inline image %r differs or is missing" % cid)
                elif part.get_content_disposition() != "inline":
                    problems.append("image %r is not inline" % cid)
        if len(by_id) != len(images):
            problems.append("related parts %r, expected %r" % (sorted(by_id), sorted(images)))
        tree[5:] = [None] * (len(tree) - 5)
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
    wanted = dict(arg.split("=", 1) for arg in argv[4:] if not arg.startswith("cid:"))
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
