"""Runs the README's Python program that routes messages by their decoded
sender and subject, as it is written, against the real servers: three
messages sent in modern mail mode (an invoice with a PDF, an alert with a
UTF-8 subject, a greeting with a UTF-8 sender name) are filed into their
folders, the PDF beside its invoice, what the program prints names each
decoded, and the mailbox is empty afterwards; a second run finds nothing.

    python_readme_router_check.py SOURCE_DIR SERVERS_ENV WORK_DIR
"""
import os
import pathlib
import re
import subprocess
import sys

import pel32


def servers(path):
    values = {}
    for line in pathlib.Path(path).read_text().splitlines():
        name, _, value = line.partition("=")
        values[name] = value
    return values


def expect(condition, what):
    if not condition:
        raise SystemExit("FAIL: " + what)


def readme_program(source_dir):
    readme = (pathlib.Path(source_dir) / "README.md").read_text(encoding="utf-8")
    section = readme.split("### Routing fetched mail by its sender and subject", 1)
    expect(len(section) == 2, "the README has no routing section")
    block = re.search(r"```python\n(.*?)```", section[1], re.S)
    expect(block is not None, "the routing section has no python block")
    return block.group(1)


def main():
    source_dir, env, work = sys.argv[1], servers(sys.argv[2]), pathlib.Path(sys.argv[3])
    for sub in ("new", "cur", "tmp"):
        for entry in (pathlib.Path(env["MAILDIR"]) / sub).iterdir():
            entry.unlink()
    pdf = work / "router-invoice.pdf"
    pdf.write_bytes(b"%PDF-1.4\n" + bytes(range(256)))
    with pel32.Library(channels=1) as lib, lib.channel(0) as smtp:
        smtp.connect_smtp("127.0.0.1", sender="Billing <invoices@billing.example.com>",
                          port=int(env["SMTP_PORT"]), fast=True)
        smtp.send(to="me@example.org", subject="Ihre Rechnung Nr. 4711", text="Anbei.",
                  attachments=[(pdf, "Rechnung 4711.pdf")])
        smtp.close()
        smtp.connect_smtp("127.0.0.1", sender="Monitor <alerts@example.org>",
                          port=int(env["SMTP_PORT"]), fast=True)
        smtp.send(to="me@example.org", subject="Festplatte voll – Köln", text="96 %")
        smtp.close()
        smtp.connect_smtp("127.0.0.1", sender="Jürgen Groß <j@example.org>",
                          port=int(env["SMTP_PORT"]), fast=True)
        smtp.send(to="me@example.org", subject="Grüße ✓", text="Hallo")

    program = work / "router.py"
    program.write_text(readme_program(source_dir), encoding="utf-8")
    password = work / "router-password"
    password.write_text(env["POP3_PASSWORD"] + "\n")
    routed = work / "routed"
    run_env = dict(os.environ, ROUTED_DIR=str(routed), MAIL_HOST="127.0.0.1",
                   MAIL_USER=env["POP3_USER"], MAIL_PASSWORD_FILE=str(password),
                   MAIL_PORT=env["POP3_PORT"], MAIL_CA_FILE=env["CA_FILE"])
    run = subprocess.run([sys.executable, str(program)], env=run_env, capture_output=True,
                         text=True, encoding="utf-8", timeout=120)
    expect(run.returncode == 0, "the program exited with %d:\n%s%s"
           % (run.returncode, run.stdout, run.stderr))
    lines = sorted(run.stdout.splitlines())
    expect(lines == sorted([
        "invoices: Billing <invoices@billing.example.com>: Ihre Rechnung Nr. 4711",
        "alerts: Monitor <alerts@example.org>: Festplatte voll – Köln",
        "other: Jürgen Groß <j@example.org>: Grüße ✓"]), "the program printed %r" % lines)
    invoices = sorted(p.name for p in (routed / "invoices").iterdir())
    key = invoices[-1][:-len(".eml")] if invoices and invoices[-1].endswith(".eml") else ""
    expect(len(invoices) == 2 and key and invoices[0] == key + "-Rechnung 4711.pdf",
           "routed/invoices holds %r" % invoices)
    expect((routed / "invoices" / invoices[0]).read_bytes() == pdf.read_bytes(),
           "the PDF came back changed")
    expect(len(list((routed / "alerts").glob("*.eml"))) == 1, "no alert was filed")
    expect(len(list((routed / "other").glob("*.eml"))) == 1, "the greeting was not filed")

    again = subprocess.run([sys.executable, str(program)], env=run_env, capture_output=True,
                           text=True, timeout=120)
    expect(again.returncode == 0 and again.stdout == "",
           "the second run gave %d: %r %r" % (again.returncode, again.stdout, again.stderr))
    print("ok: the README's routing program files each message by its decoded sender and subject")


if __name__ == "__main__":
    main()
