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
LONG_PATH_MAX = 4095
NAME_MAX = 255
NUMBER_ROOM = 10
THRESHOLD = 97.0

# Characters the library removes from a name besides the controls: the
# invisible format characters and the bidirectional controls.
INVISIBLE = ({0x00AD, 0x061C, 0x180E, 0xFEFF} | set(range(0x200B, 0x2010)) |
             set(range(0x2028, 0x202F)) | set(range(0x2060, 0x2070)) |
             set(range(0xFFF9, 0xFFFC)) | set(range(0xE0000, 0xE0080)))
DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}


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


def is_device(text):
    stem = text.split(".", 1)[0].rstrip(" ").upper()
    if stem in DEVICES:
        return True
    return len(stem) == 4 and stem[:3] in ("COM", "LPT") and stem[3] in "0123456789\u00b9\u00b2\u00b3"


def made_safe(raw):
    """The library's safe-name rule: after the last separator; controls (C0,
    DEL, C1) and invisible characters removed; < > " | ? * as '_'; dots and
    blanks at the end removed; "noname" for nothing left; '_' before a
    Windows device name."""
    raw = re.split(rb"[/\\:]", raw)[-1]
    try:
        text, charset = raw.decode("utf-8"), "utf-8"
    except UnicodeDecodeError:
        text, charset = raw.decode("latin-1"), "latin-1"
    kept = []
    for ch in text:
        code = ord(ch)
        if code < 0x20 or 0x7F <= code <= 0x9F or code in INVISIBLE:
            continue
        kept.append("_" if ch in '<>"|?*' else ch)
    text = "".join(kept).rstrip(". ")
    if not text:
        text = "noname"
    if is_device(text):
        text = "_" + text
    return text.encode(charset)


def fit(raw, limit):
    if len(raw) > limit >= 16:
        dot = raw.rfind(b".", 1)
        ext = raw[dot:] if dot > 0 else b""
        if not ext or len(ext) > limit // 2:
            raw = whole_characters(raw, limit).rstrip(b". ")
        else:
            raw = whole_characters(raw[:dot], limit - len(ext)) + ext
    return raw


def safe_name(raw, att_dir, long_paths):
    """The name the library gives a part. Modern mode has long paths: the
    whole name is made safe, then cut as whole characters (keeping a short
    extension) to the file system's 255 bytes; the designed paths cut it to
    128 first and then to fit the 128-byte path."""
    room = len(os.fsencode(att_dir)) + 1 + NUMBER_ROOM
    if long_paths:
        return fit(made_safe(raw), min(NAME_MAX, LONG_PATH_MAX - room))
    return fit(made_safe(whole_characters(raw, PATH_MAX)), PATH_MAX - room)


def numbered(name, k):
    dot = name.rfind(b".", 1)
    stem, ext = (name, b"") if dot < 1 else (name[:dot], name[dot:])
    return stem + b"(%d)" % k + ext


def expected_attachments(message, att_dir, long_paths):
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
                chosen = safe_name(name_bytes(name), att_dir, long_paths) if name else b"noname.eml"
                add(chosen, inner)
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
            chosen = safe_name(name_bytes(name), att_dir, long_paths) if name else b"noname"
            add(chosen, payload or b"")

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
            expected = expected_attachments(message, att_dir, mode == "modern")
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
