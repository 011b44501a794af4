#!/usr/bin/python3
"""Compares messages fetched by the library with Python's email package.

    corpus_check.py DIR

DIR holds one folder per message: `original` (the message as placed in the
mailbox), and `modern/` and `default/`, each with the fetched `message.eml`
and the saved attachments in `att/`. Python's email package reads the
original as the server sent it (CR LF line ends) and says which parts are
attachments, under which names, with which bytes; a message agrees when the
library saved exactly those files and
  - in modern mode: the message file is the message as sent, byte for byte;
  - in default mode: the top header's Date, Subject, From, To, Cc and
    Message-ID lines and the text of every inline text part are in it.
Prints every difference and both agreement figures; exits 1 when modern
mode agrees on fewer than 97 % of the messages.
"""
import email
import email.policy
import os
import re
import sys

PATH_MAX = 128
NUMBER_ROOM = 10
THRESHOLD = 97.0


def as_received(original):
    text = original.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return text if text.endswith(b"\r\n") else text + b"\r\n"


def name_bytes(name):
    raw = name.encode("utf-8", "surrogateescape")
    try:
        raw.decode("utf-8")
        return raw
    except UnicodeDecodeError:
        return raw.decode("latin-1").encode("utf-8")


def whole_characters(raw, limit):
    raw = raw[:limit]
    while raw:
        try:
            raw.decode("utf-8")
            break
        except UnicodeDecodeError:
            raw = raw[:-1]
    return raw


def safe_name(raw, att_dir):
    """The name the library gives a part: after its last separator, without
    control characters, "noname" when nothing but dots is left, then cut as
    whole characters (keeping a short extension) to fit the path."""
    raw = whole_characters(raw, PATH_MAX)
    raw = re.split(rb"[/\\:]", raw)[-1]
    raw = bytes(c for c in raw if c >= 0x20 and c != 0x7F)
    if raw.strip(b".") == b"":
        raw = b"noname"
    limit = PATH_MAX - len(os.fsencode(att_dir)) - 1 - NUMBER_ROOM
    if len(raw) > limit >= 16:
        dot = raw.rfind(b".", 1)
        ext = raw[dot:] if dot > 0 else b""
        if not ext or len(ext) > limit // 2:
            raw = whole_characters(raw, limit)
        else:
            raw = whole_characters(raw[:dot], limit - len(ext)) + ext
    return raw


def numbered(name, k):
    dot = name.rfind(b".", 1)
    stem, ext = (name, b"") if dot < 1 else (name[:dot], name[dot:])
    return stem + b"(%d)" % k + ext


def expected_attachments(message, att_dir):
    """{file name: payload bytes, or a Message for an enclosed message}."""
    found = {}

    def add(name, payload):
        chosen, k = name, 2
        while chosen in found:
            chosen, k = numbered(name, k), k + 1
        found[chosen] = payload

    def walk(part):
        ctype = part.get_content_type()
        name = part.get_filename()
        qualifies = name is not None or part.get_content_disposition() == "attachment"
        if ctype.startswith("message/") and ctype != "message/delivery-status":
            inner = part.get_payload()
            if qualifies:
                add(safe_name(name_bytes(name), att_dir) if name else b"noname.eml", inner)
            elif isinstance(inner, list):
                for sub in inner:
                    walk(sub)
            return
        if part.is_multipart():
            for sub in part.get_payload():
                walk(sub)
            return
        if qualifies:
            payload = part.get_payload(decode=True)
            add(safe_name(name_bytes(name), att_dir) if name else b"noname", payload or b"")

    walk(message)
    return found


def enclosed_form(payload):
    if isinstance(payload, list):
        payload = payload[0] if payload else email.message.Message()
    return payload.as_bytes(policy=email.policy.compat32.clone(linesep="\r\n"))


def attachment_differences(expected, att_dir):
    saved = {os.fsencode(n): open(os.path.join(att_dir, n), "rb").read()
             for n in os.listdir(att_dir)} if os.path.isdir(att_dir) else {}
    notes = []
    for name in sorted(set(expected) | set(saved)):
        shown = name.decode("utf-8", "backslashreplace")
        if name not in saved:
            notes.append("attachment %r not saved" % shown)
        elif name not in expected:
            notes.append("attachment %r saved, not one for Python" % shown)
        elif isinstance(expected[name], bytes):
            if expected[name] != saved[name]:
                notes.append("attachment %r differs (%d bytes, Python %d)"
                             % (shown, len(saved[name]), len(expected[name])))
        else:
            again = email.message_from_bytes(saved[name], policy=email.policy.compat32)
            if enclosed_form(again) != enclosed_form(expected[name]):
                notes.append("enclosed message %r differs" % shown)
    return notes


def squeezed(data):
    return re.sub(rb"\s+", b"", data)


def inline_texts(message):
    for part in message.walk():
        if part.is_multipart() or part.get_content_maintype() != "text":
            continue
        if part.get_filename() is not None or part.get_content_disposition() == "attachment":
            continue
        yield part.get_payload(decode=True) or b""


def default_file_differences(received, message, file_bytes):
    notes = []
    header = received.split(b"\r\n\r\n", 1)[0] + b"\r\n"
    for line in re.findall(rb"^(?:Date|Subject|From|To|Cc|Message-ID):[^\r\n]*", header,
                           re.I | re.M):
        if line not in file_bytes:
            notes.append("header line %r missing" % line[:40])
    whole = squeezed(file_bytes)
    for text in inline_texts(message):
        if squeezed(text)[:200] not in whole:
            notes.append("inline text missing (%r...)" % text[:30])
            break
    return notes


def main():
    root = sys.argv[1]
    results = {"modern": [], "default": []}
    for case in sorted(os.listdir(root)):
        folder = os.path.join(root, case)
        original = open(os.path.join(folder, "original"), "rb").read()
        label = open(os.path.join(folder, "label")).read().strip()
        received = as_received(original)
        message = email.message_from_bytes(received, policy=email.policy.default)
        for mode in results:
            att_dir = os.path.join(folder, mode, "att")
            expected = expected_attachments(message, att_dir)
            fetched = os.path.join(folder, mode, "message.eml")
            file_bytes = open(fetched, "rb").read() if os.path.exists(fetched) else None
            notes = attachment_differences(expected, att_dir)
            if file_bytes is None:
                notes.append("no message file")
            elif mode == "modern" and file_bytes != received:
                notes.append("message file differs from the message as sent")
            elif mode == "default":
                notes += default_file_differences(received, message, file_bytes)
            results[mode].append((label, notes))
    failed = False
    for mode, rows in results.items():
        agreed = sum(1 for _, notes in rows if not notes)
        share = 100.0 * agreed / len(rows) if rows else 0.0
        print("%s mode: %d of %d messages agree with Python's email (%.1f %%)"
              % (mode, agreed, len(rows), share))
        for label, notes in rows:
            for note in notes:
                print("  %s: %s: %s" % (mode, label, note))
        if mode == "modern" and (not rows or share < THRESHOLD):
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
