#!/usr/bin/python3
"""Verifies the DKIM signatures of messages with Python's dkim package.

  dkim_verify.py DOMAIN SELECTOR=KEY.pem[,...] EXPECT MESSAGE...

Each selector's public key is made from its private key with openssl and
given to the verifier as its DNS answer. EXPECT is "pass" (every signature
of every message verifies) or "fail" (none does). Prints one line per
signature; the exit status is 0 only when every signature came out as
expected and every message has at least one.
"""
import base64
import subprocess
import sys

import dkim


def txt_record(pem):
    der = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    kind = subprocess.run(["openssl", "pkey", "-in", pem, "-noout", "-text"],
                          check=True, capture_output=True, text=True).stdout
    if kind.startswith("ED25519"):
        return b"v=DKIM1; k=ed25519; p=" + base64.b64encode(der[-32:])
    return b"v=DKIM1; k=rsa; p=" + base64.b64encode(der)


def main():
    domain, keys, expect = sys.argv[1], sys.argv[2], sys.argv[3]
    records = {}
    for pair in keys.split(","):
        selector, pem = pair.split("=", 1)
        records[f"{selector}._domainkey.{domain}."] = txt_record(pem)

    def dnsfunc(name, timeout=5):
        name = name.decode() if isinstance(name, bytes) else name
        return records.get(name if name.endswith(".") else name + ".")

    if len(sys.argv) < 5:
        print("no messages to verify")
        sys.exit(1)
    ok = True
    for path in sys.argv[4:]:
        with open(path, "rb") as f:
            message = f.read()
        count = sum(1 for line in message.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
                    if line.lower().startswith(b"dkim-signature:"))
        if count == 0:
            print(f"{path}: no signature")
            ok = False
        for index in range(count):
            verifier = dkim.DKIM(message)
            try:
                result = "pass" if verifier.verify(idx=index, dnsfunc=dnsfunc) else "fail"
            except dkim.DKIMException as e:
                result = f"fail ({e})"
            print(f"{path}: signature {index + 1}: {result}")
            ok = ok and result.split()[0] == expect
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
