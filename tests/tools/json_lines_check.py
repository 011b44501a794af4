#!/usr/bin/python3
"""Checks what `pelmail fetch --json` printed against the messages it saved.

    json_lines_check.py OUTPUT COUNT

OUTPUT holds pelmail's standard output: each line must be one JSON object
(python3's json reads it; a byte that is not UTF-8 comes as \\udcXX, which
os.fsencode turns back into that byte), COUNT lines in all, with exactly
the keys of --json. Each line's `file` names the saved message; Python's
email package (policy=default) reads it, and every field must agree with
what it reads there, as tests/mime/description_check.py compares them; a
saved part's `path` names a file of `size` bytes.
"""
import datetime
import email
import email.policy
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mime"))
import description_check  # noqa: E402  the shared reading of a message

KEYS = {"uid", "file", "from", "to", "cc", "reply_to", "subject", "date", "date_utc",
        "message_id", "in_reply_to", "references", "parts"}
PART_KEYS = {"content_type", "charset", "name", "size", "content_id", "disposition", "path"}


def utf8(text):
    return text.encode("utf-8", "surrogateescape")


def as_description(line):
    """The line in the form description_check compares."""
    found = {name: utf8(line[name]) for name in description_check.TEXTS}
    found["date_utc"] = utf8(line["date_utc"]) if line["date_utc"] is not None else b""
    for name in description_check.LISTS:
        found[name] = [(utf8(a["name"]), utf8(a["address"])) for a in line[name]]
    found["parts"] = [{
        "type": utf8(p["content_type"]), "charset": utf8(p["charset"]), "name": utf8(p["name"]),
        "content_id": utf8(p["content_id"]), "disposition": utf8(p["disposition"]),
        "path": os.fsencode(p["path"]) if p["path"] is not None else b"", "size": p["size"],
    } for p in line["parts"]]
    found["described"] = True
    found["cut"] = 0
    return found


def main():
    raw = open(sys.argv[1], "rb").read()
    lines = raw.split(b"\n")
    if lines[-1] != b"":
        sys.exit("FAIL: the output does not end with a line end")
    lines = lines[:-1]
    if len(lines) != int(sys.argv[2]):
        sys.exit("FAIL: %d lines for %s messages:\n%r" % (len(lines), sys.argv[2], raw))
    failed = False
    for text in lines:
        line = json.loads(text.decode("utf-8"))
        if set(line) != KEYS or any(set(p) != PART_KEYS for p in line["parts"]):
            sys.exit("FAIL: the keys are %r" % sorted(line))
        path = os.fsencode(line["file"])
        if not os.path.isfile(path):
            sys.exit("FAIL: no message file at %r" % path)
        original = open(path, "rb").read()
        message = email.message_from_bytes(original, policy=email.policy.default)
        raw_message = email.message_from_bytes(original, policy=email.policy.compat32)
        notes = description_check.differences(
            description_check.expected(message, raw_message), as_description(line))
        if line["date_utc"] is not None:
            datetime.datetime.strptime(line["date_utc"], "%Y-%m-%dT%H:%M:%SZ")
        for note in notes:
            print("%s: %s" % (line["uid"], note))
            failed = True
        if not notes:
            print("ok: %s %s" % (line["uid"], line["subject"].encode("unicode_escape").decode()))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
