#!/usr/bin/python3
"""Checks a message as an SMTP server received it, with Python's own MIME parser.

  check_mime.py MESSAGE --text FILE [--header 'Name: value' ...] [--absent NAME ...]
                [--addresses NAME=PATH ...] [--attach NAME=PATH ...] [--plain]
                [--decoded 'Name: value' ...] [--people NAME=PATH ...]
                [--fallback NAME=ASCII ...] [--exact-text] [--charset CS]
                [--text-encoding ENC] [--max-line N] [--strict-headers]
                [--encoded-name-param]

MESSAGE holds the DATA of one message. The text part decoded (from
quoted-printable unless --plain) must equal FILE with its line ends made LF
and trailing line ends ignored; each attachment, in order, must carry NAME as
its name and filename parameters and decode from base64 to exactly the bytes
of PATH. Each --addresses header must appear once and name exactly the
addresses listed in PATH, one a line, in order. No line of the message may
be longer than 998 characters (N with --max-line).

For messages with encoded headers and names: each --decoded header, read
as today's mail programs read it (encoded words decoded, lines unfolded),
must equal the value; each --people header must name exactly the display
names and addresses listed in PATH (UTF-8), one "display<TAB>address" a
line. An attachment's name parameter, as today's parser reads it (encoded
words decoded), must be its name, or the ASCII name given with --fallback
for it. --exact-text compares the decoded text with only its line ends made
LF (a missing or extra last line break counts); --charset and
--text-encoding check the text part's declarations; --strict-headers
refuses any header, of any part, that today's parser reads with a defect
(a parameter given twice included). With --encoded-name-param the
attachments' Content-Type may carry its name as encoded words inside the
quotes of name=, as today's mail programs send it: the parser's notes on
that form (an encoded word inside a quoted string, no blank after the
last word before the closing quote) are expected there, and every other
defect still counts.
Prints every difference found and exits 1 when there is one.
"""

import argparse
import email
import email.policy
import email.utils
import sys


# What today's parser notes on a name sent as encoded words inside the quotes
# of name= (--encoded-name-param).
ENCODED_NAME_NOTES = {"encoded word inside quoted string",
                      "missing trailing whitespace after encoded-word"}


def normalised(text):
    return text.replace(b"\r\n", b"\n").replace(b"\r", b"").rstrip(b"\n")


def exact(text):
    return text.replace(b"\r\n", b"\n")


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def check(args):
    problems = []
    with open(args.message, "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.compat32)

    for line in args.header:
        name, _, value = line.partition(": ")
        got = message.get_all(name)
        if got != [value]:
            problems.append(f"header {name}: expected [{value!r}], got {got!r}")
    for entry in args.addresses:
        name, _, path = entry.partition("=")
        with open(path, encoding="ascii") as f:
            expected = f.read().split()
        got = message.get_all(name) or []
        if len(got) != 1:
            problems.append(f"header {name}: {len(got)} found, expected one")
        listed = [address for _, address in email.utils.getaddresses(got)]
        if listed != expected:
            at = first_difference(listed, expected)
            problems.append(f"header {name}: {len(listed)} addresses, expected {len(expected)}; "
                            f"first difference at {at}: {listed[at:at + 2]!r}")
    for number, line in enumerate(raw.split(b"\r\n"), 1):
        if len(line) > args.max_line:
            problems.append(f"line {number} has {len(line)} characters, "
                            f"more than {args.max_line}")
    modern = email.message_from_bytes(raw, policy=email.policy.default)
    for line in args.decoded:
        name, _, value = line.partition(": ")
        got = modern.get_all(name) or []
        if [str(h) for h in got] != [value]:
            problems.append(f"decoded header {name}: expected [{value!r}], "
                            f"got {[str(h) for h in got]!r}")
        for h in got:
            if h.defects:
                problems.append(f"header {name}: defects {h.defects!r}")
    if args.strict_headers:
        for part in modern.walk():
            for name, value in part.items():
                defects = [d for d in value.defects
                           if not (args.encoded_name_param and name.lower() == "content-type"
                                   and str(d) in ENCODED_NAME_NOTES)]
                if defects:
                    problems.append(f"header {name}: defects {defects!r}")
    for entry in args.people:
        name, _, path = entry.partition("=")
        with open(path, encoding="utf-8") as f:
            expected = [tuple(line.split("\t")) for line in f.read().split("\n") if line]
        got = modern.get_all(name) or []
        listed = [(a.display_name, a.addr_spec) for h in got for a in h.addresses]
        if len(got) != 1 or listed != expected:
            problems.append(f"header {name}: {listed!r}, expected {expected!r}")
    for name in args.absent:
        if message.get(name) is not None:
            problems.append(f"header {name} should be absent, got {message.get(name)!r}")
    date = message.get("Date")
    if date is None or email.utils.parsedate_tz(date) is None:
        problems.append(f"Date header does not parse: {date!r}")

    if args.plain:
        if message.is_multipart():
            problems.append("a plain message arrived as multipart")
        text_part, attachments = message, []
    else:
        if message.get_content_type() != "multipart/mixed":
            problems.append(f"content type {message.get_content_type()!r}")
            return problems
        if message.get("MIME-Version") != "1.0":
            problems.append(f"MIME-Version {message.get('MIME-Version')!r}")
        parts = message.get_payload()
        if not isinstance(parts, list) or not parts:
            problems.append("no parts")
            return problems
        text_part, attachments = parts[0], parts[1:]
        if text_part.get("Content-Transfer-Encoding") != "quoted-printable":
            problems.append("text part is not quoted-printable: "
                            f"{text_part.get('Content-Transfer-Encoding')!r}")
    for part in [message] + (message.get_payload() if message.is_multipart() else []):
        if part.defects:
            problems.append(f"parser defects: {part.defects!r}")

    if args.charset is not None and text_part.get_content_charset() != args.charset:
        problems.append(f"text charset {text_part.get_content_charset()!r}")
    if (args.text_encoding is not None
            and text_part.get("Content-Transfer-Encoding") != args.text_encoding):
        problems.append(f"text encoding {text_part.get('Content-Transfer-Encoding')!r}")
    as_text = exact if args.exact_text else normalised
    with open(args.text, "rb") as f:
        expected_text = as_text(f.read())
    got_text = as_text(text_part.get_payload(decode=True) or b"")
    if got_text != expected_text:
        at = first_difference(got_text, expected_text)
        problems.append(f"text differs at byte {at}: got {got_text[at:at + 60]!r}, "
                        f"expected {expected_text[at:at + 60]!r}")

    if len(attachments) != len(args.attach):
        problems.append(f"{len(attachments)} attachments, expected {len(args.attach)}")
    fallbacks = dict(entry.split("=", 1) for entry in args.fallback)
    read_today = modern.get_payload()[1:] if modern.is_multipart() else []
    for part, today, entry in zip(attachments, read_today, args.attach):
        name, _, path = entry.partition("=")
        if part.get_filename() != name:
            problems.append(f"filename {part.get_filename()!r}, expected {name!r}")
        if today.get_param("name") != fallbacks.get(name, name):
            problems.append(f"name parameter {today.get_param('name')!r}, "
                            f"expected {fallbacks.get(name, name)!r}")
        if part.get_content_type() != "application/octet-stream":
            problems.append(f"{name}: content type {part.get_content_type()!r}")
        if part.get("Content-Transfer-Encoding") != "base64":
            problems.append(f"{name}: not base64")
        with open(path, "rb") as f:
            expected = f.read()
        got = part.get_payload(decode=True) or b""
        if got != expected:
            problems.append(f"{name}: {len(got)} bytes decoded, {len(expected)} expected, "
                            f"first difference at {first_difference(got, expected)}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("message")
    parser.add_argument("--text", required=True)
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--absent", action="append", default=[])
    parser.add_argument("--addresses", action="append", default=[])
    parser.add_argument("--attach", action="append", default=[])
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--decoded", action="append", default=[])
    parser.add_argument("--people", action="append", default=[])
    parser.add_argument("--fallback", action="append", default=[])
    parser.add_argument("--exact-text", action="store_true")
    parser.add_argument("--charset")
    parser.add_argument("--text-encoding")
    parser.add_argument("--max-line", type=int, default=998)
    parser.add_argument("--strict-headers", action="store_true")
    parser.add_argument("--encoded-name-param", action="store_true")
    problems = check(parser.parse_args())
    for p in problems:
        print(p)
    if problems:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
