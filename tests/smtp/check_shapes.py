#!/usr/bin/env python3
"""Reads a message the server received back with Python's email package and
checks it against what the sending test expects:

  check_shapes.py MESSAGE EXPECTED.json

EXPECTED holds:
  tree         the content types of every part, in the order walk() meets them
  plain, html  files whose text the body get_body(preferencelist=...) finds
               for that kind must equal (line ends aside); null: no such body
  preferred    the type get_body(preferencelist=("html", "plain")) finds
  images       {Content-ID: file}: each a part shown inline, its bytes the file's
  attachments  {file name: file}: iter_attachments() finds these and no others,
               each byte for byte
  subject      the Subject as read (encoded words decoded, folding undone)
  absent       header names the message must not carry
and no part may have a defect. Prints what differs and exits 1, else 0.
"""
import json
import sys
from email import policy
from email.parser import BytesParser


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(argv):
    message = BytesParser(policy=policy.default).parsebytes(read(argv[1]))
    with open(argv[2], encoding="utf-8") as f:
        want = json.load(f)
    problems = []
    parts = list(message.walk())
    for part in parts:
        if part.defects:
            problems.append("defects in %s: %r" % (part.get_content_type(), part.defects))
    tree = [p.get_content_type() for p in parts]
    if tree != want["tree"]:
        problems.append("parts tree %r, expected %r" % (tree, want["tree"]))
    for kind in ("plain", "html"):
        body = message.get_body(preferencelist=(kind,))
        if want[kind] is None:
            if body is not None:
                problems.append("a %s body that should not be there" % kind)
            continue
        expected = read(want[kind]).decode("utf-8").replace("\r\n", "\n")
        if body is None:
            problems.append("no %s body" % kind)
        elif body.get_content().replace("\r\n", "\n") != expected:
            problems.append("the %s body differs: %r" % (kind, body.get_content()[:300]))
    preferred = message.get_body(preferencelist=("html", "plain"))
    if preferred is None or preferred.get_content_type() != want["preferred"]:
        problems.append("preferred body %r, expected %r" %
                        (preferred and preferred.get_content_type(), want["preferred"]))
    by_id = {p["Content-ID"]: p for p in parts if p["Content-ID"] is not None}
    for cid, path in want["images"].items():
        part = by_id.get("<%s>" % cid)
        if part is None or part.get_content() != read(path):
            problems.append("inline image %r differs or is missing" % cid)
        elif part.get_content_disposition() != "inline":
            problems.append("image %r is not inline" % cid)
    if len(by_id) != len(want["images"]):
        problems.append("Content-IDs %r, expected %r" % (sorted(by_id), sorted(want["images"])))
    found = {}
    for part in message.iter_attachments():
        found[part.get_filename()] = part.get_content()
    for name, path in want["attachments"].items():
        if found.get(name) != read(path):
            problems.append("attachment %r differs or is missing" % name)
    if set(found) != set(want["attachments"]):
        problems.append("attachments %r, expected %r" % (sorted(found), sorted(want["attachments"])))
    if message["Subject"] != want["subject"]:
        problems.append("subject %r, expected %r" % (message["Subject"], want["subject"]))
    for name in want["absent"]:
        if message[name] is not None:
            problems.append("a %s header: %r" % (name, message[name]))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
