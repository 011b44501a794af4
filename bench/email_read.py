"""email_read: the peer of readbench in the reader case of bench/run.sh,
reading the same messages from memory with Python's email package and
decoding the same parts into files.

    python3 email_read.py --out DIR [--repeat N] MESSAGE...

Every MESSAGE file is read into memory first. Then, N times over, each
message is parsed (email.message_from_bytes with its default policy,
compat32, the faster of the two) and its attachments are decoded into
DIR/rN/M (N the round, M the message's place from 1), a folder made for it
before it starts, by the rules gmime_read.c gives. Prints the line readbench
prints:

    messages M bytes B wall W cpu C attachments A
"""

import argparse
import email
import os
import re
import time

NAME_SEPARATORS = re.compile(r"[/\\:]")


def choose_path(folder, name, fallback):
    name = NAME_SEPARATORS.split(name or "")[-1]
    name = "".join(c for c in name if ord(c) >= 0x20 and ord(c) != 0x7F)[:200]
    if name.strip(".") == "":
        name = fallback
    path = os.path.join(folder, name)
    k = 2
    while os.path.exists(path):
        dot = name.rfind(".", 1)
        stem, ext = (name, "") if dot < 1 else (name[:dot], name[dot:])
        path = os.path.join(folder, "%s(%d)%s" % (stem, k, ext))
        k += 1
    return path


def qualifies(part):
    name = part.get_filename()
    disposition = part.get("Content-Disposition")
    attachment = disposition is not None and part.get_content_disposition() == "attachment"
    return name, name is not None or attachment


def save(folder, part):
    """Saves the attachments under `part`; their count."""
    ctype = part.get_content_type()
    if part.is_multipart() and not ctype.startswith("message/"):
        return sum(save(folder, sub) for sub in part.get_payload())
    name, wanted = qualifies(part)
    if ctype.startswith("message/") and ctype != "message/delivery-status":
        inner = part.get_payload()
        if wanted:
            with open(choose_path(folder, name, "noname.eml"), "wb") as f:
                if isinstance(inner, list) and inner:
                    f.write(inner[0].as_bytes())
            return 1
        if isinstance(inner, list):
            return sum(save(folder, sub) for sub in inner)
        return 0
    if not wanted:
        return 0
    with open(choose_path(folder, name, "noname"), "wb") as f:
        f.write(part.get_payload(decode=True) or b"")
    return 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("messages", nargs="+")
    args = p.parse_args()
    data = [open(path, "rb").read() for path in args.messages]
    saved = 0
    wall0, cpu0 = time.monotonic(), time.process_time()
    for round_number in range(args.repeat):
        for m, text in enumerate(data):
            folder = os.path.join(args.out, "r%d" % round_number, str(m + 1))
            os.makedirs(folder, exist_ok=True)
            saved += save(folder, email.message_from_bytes(text))
    cpu, wall = time.process_time() - cpu0, time.monotonic() - wall0
    print("messages %d bytes %d wall %.6f cpu %.6f attachments %d" %
          (len(data) * args.repeat, sum(map(len, data)) * args.repeat, wall, cpu, saved))


if __name__ == "__main__":
    main()
