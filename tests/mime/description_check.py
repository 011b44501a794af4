#!/usr/bin/python3
"""Compares the descriptions of fetched messages with what Python's email
package (policy=default) reads from the same messages.

    description_check.py DIR

DIR holds one folder per message: `original` (the message as placed in the
mailbox), `label`, and one description per way it was fetched (`pop3.desc`,
`imap.desc`): lines of a key, a tab and the value's bytes in hexadecimal,
as the library gave them. Every field must agree: the From, To, Cc and
Reply-To lists (name and address), Subject, Date (as written), its UTC time, Message-ID,
In-Reply-To, References, and each part that is not a multipart nor an
enclosed message read on (type, charset, name, Content-ID, disposition,
decoded size; a saved part's path names a file of that size, and only the
parts a reader calls attachments are saved).

Two messages of Python's own tests are known to differ: each uses one
boundary at two depths, and the reader takes a boundary line for the inner
multipart where Python reads on; their parts differ, as their saved
attachments do. Any difference in any other message fails the check.

A header text that Python reads with bytes that are not UTF-8 is compared
as the library gives it: UTF-8 kept, anything else read as ISO-8859-1.
Prints every difference and the agreement figure of each way.
"""
import datetime
import email
import email.policy
import os
import sys

KNOWN = {"python/msg_15.txt", "python/msg_39.txt"}
LISTS = ("from", "to", "cc", "reply_to")
HEADERS = {"from": "From", "to": "To", "cc": "Cc", "reply_to": "Reply-To"}
TEXTS = {"subject": "Subject", "date": "Date", "message_id": "Message-ID",
         "in_reply_to": "In-Reply-To", "references": "References"}


def as_received(original):
    text = original.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return text if text.endswith(b"\r\n") else text + b"\r\n"


def library_text(value):
    """A text as the library gives it: UTF-8 bytes, or ISO-8859-1 ones read
    as such; NUL bytes left out."""
    raw = value.encode("utf-8", "surrogateescape").replace(b"\0", b"")
    try:
        raw.decode("utf-8")
        return raw
    except UnicodeDecodeError:
        return raw.decode("latin-1").encode("utf-8")


def header_text(message, name):
    values = message.get_all(name)
    if not values:
        return b""
    return library_text(str(values[0])).strip(b" \t\r\n")


def addresses(message, name):
    values = message.get_all(name)
    if not values:
        return []
    found = []
    for address in getattr(values[0], "addresses", ()):
        found.append((library_text(address.display_name), library_text(address.addr_spec)))
    return found


def utc_of(message):
    values = message.get_all("Date")
    if not values:
        return b""
    when = getattr(values[0], "datetime", None)
    if when is None:
        return b""
    if when.tzinfo is None:
        when = when.replace(tzinfo=datetime.timezone.utc)
    return when.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ").encode()


def qualifies(part):
    return part.get_filename() is not None or part.get_content_disposition() == "attachment"


def leaves(part):
    """The parts as the reader meets them: multiparts and enclosed messages
    that are not attachments are read on."""
    ctype = part.get_content_type()
    payload = part.get_payload()
    if ctype.startswith("multipart/") and isinstance(payload, list):
        for sub in payload:
            yield from leaves(sub)
    elif (ctype.startswith("message/") and ctype != "message/delivery-status"
          and not qualifies(part) and isinstance(payload, list)):
        for sub in payload:
            yield from leaves(sub)
    else:
        yield part


def part_of(part):
    ctype = part.get_content_type()
    described = {
        "type": ctype.encode(),
        "charset": (part.get_content_charset() or "").encode(),
        "name": library_text((part.get_filename() or "").strip()),
        "content_id": header_text(part, "Content-ID"),
        "disposition": (part.get_content_disposition() or "").encode(),
        "saved": qualifies(part),
    }
    if not ctype.startswith("message/") and not part.is_multipart():
        described["size"] = len(part.get_payload(decode=True) or b"")
    return described


def raw_text(raw_message, name):
    """A header's text as written, unfolded: Python's default policy gives
    the Date rewritten in its own form."""
    values = raw_message.get_all(name)
    if not values:
        return b""
    raw = values[0].encode("utf-8", "surrogateescape") if isinstance(values[0], str) else b""
    return library_text(raw.replace(b"\r\n", b"").replace(b"\n", b"").decode(
        "utf-8", "surrogateescape")).strip(b" \t\r\n")


def expected(message, raw_message):
    found = {name: header_text(message, header) for name, header in TEXTS.items()}
    found["date"] = raw_text(raw_message, "Date")
    found["date_utc"] = utc_of(message)
    for name, header in HEADERS.items():
        found[name] = addresses(message, header)
    found["parts"] = [part_of(p) for p in leaves(message)]
    return found


def read_description(path):
    values = {}
    with open(path) as lines:
        for line in lines:
            key, _, value = line.rstrip("\n").partition("\t")
            values[key] = bytes.fromhex(value)
    found = {name: values.get(name, b"") for name in TEXTS}
    found["date_utc"] = values.get("date_utc", b"")
    for name in LISTS:
        count = int(values.get(name + ".count", b"0"))
        found[name] = [(values["%s.%d.name" % (name, i)], values["%s.%d.address" % (name, i)])
                       for i in range(1, count + 1)]
    parts = []
    for i in range(1, int(values.get("parts", b"0")) + 1):
        part = {key: values["part.%d.%s" % (i, key)]
                for key in ("type", "charset", "name", "content_id", "disposition", "path")}
        part["size"] = int(values["part.%d.size" % i])
        parts.append(part)
    found["parts"] = parts
    found["described"] = values.get("described") == b"1"
    found["cut"] = int(values.get("cut", b"0"))
    return found


def differences(want, got):
    notes = []
    if not got["described"]:
        return ["not described"]
    if got["cut"]:
        notes.append("description cut (%d)" % got["cut"])
    for name in list(TEXTS) + ["date_utc"] + list(LISTS):
        if want[name] != got[name]:
            notes.append("%s: %r, Python %r" % (name, got[name], want[name]))
    if len(want["parts"]) != len(got["parts"]):
        notes.append("%d parts, Python %d" % (len(got["parts"]), len(want["parts"])))
        return notes
    for number, (w, g) in enumerate(zip(want["parts"], got["parts"]), 1):
        for key in ("type", "charset", "name", "content_id", "disposition"):
            if w[key] != g[key]:
                notes.append("part %d %s: %r, Python %r" % (number, key, g[key], w[key]))
        if "size" in w and w["size"] != g["size"]:
            notes.append("part %d size: %d, Python %d" % (number, g["size"], w["size"]))
        if w["saved"] != bool(g["path"]):
            notes.append("part %d saved: %r, Python %r" % (number, bool(g["path"]), w["saved"]))
        elif g["path"]:
            path = os.fsdecode(g["path"])
            if not os.path.isfile(path) or os.path.getsize(path) != g["size"]:
                notes.append("part %d: no file of %d bytes at %r" % (number, g["size"], path))
    return notes


def main():
    root = sys.argv[1]
    ways = ("pop3", "imap")
    rows = {way: [] for way in ways}
    for case in sorted(os.listdir(root)):
        folder = os.path.join(root, case)
        original = open(os.path.join(folder, "original"), "rb").read()
        label = open(os.path.join(folder, "label")).read().strip()
        message = email.message_from_bytes(as_received(original), policy=email.policy.default)
        raw_message = email.message_from_bytes(as_received(original),
                                               policy=email.policy.compat32)
        want = expected(message, raw_message)
        for way in ways:
            path = os.path.join(folder, way + ".desc")
            notes = differences(want, read_description(path)) if os.path.exists(path) else [
                "no description"]
            rows[way].append((label, notes))
    failed = False
    for way in ways:
        agreed = sum(1 for _, notes in rows[way] if not notes)
        total = len(rows[way])
        share = 100.0 * agreed / total if total else 0.0
        print("%s: %d of %d descriptions agree with Python's email (%.1f %%)"
              % (way, agreed, total, share))
        for label, notes in rows[way]:
            for note in notes:
                print("  %s: %s: %s%s" % (way, label, note,
                                          " (known)" if label in KNOWN else ""))
            if notes and label not in KNOWN:
                failed = True
        if not total:
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
