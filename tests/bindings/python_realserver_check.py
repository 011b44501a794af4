"""Sends a message with a binary attachment through the real SMTP server with
the installed pel32 package, fetches it back from the real POP3 server, and
checks the bytes, the listing and the errors the package raises.

    python_realserver_check.py SERVERS_ENV WORK_DIR
"""
import os
import pathlib
import sys

import pel32


def servers(path):
    values = {}
    for line in pathlib.Path(path).read_text().splitlines():
        name, _, value = line.partition("=")
        values[name] = value
    return values


def clear_maildir(maildir):
    for sub in ("new", "cur", "tmp"):
        for entry in (pathlib.Path(maildir) / sub).iterdir():
            entry.unlink()


def expect(condition, what):
    if not condition:
        raise SystemExit("FAIL: " + what)


def main():
    env = servers(sys.argv[1])
    work = pathlib.Path(sys.argv[2])
    smtp_port, pop3_port = int(env["SMTP_PORT"]), int(env["POP3_PORT"])
    clear_maildir(env["MAILDIR"])

    # Every byte value, and more than one base64 line of them.
    payload = bytes(range(256)) * 5 + b"\r\n.\r\nend"
    attachment = work / "data.bin"
    attachment.write_bytes(payload)

    with pel32.Library(channels=2) as lib:
        with lib.channel(0) as smtp:
            smtp.set_integer(pel32.PARAM_FAST_MODE, 1)
            smtp.connect_smtp("127.0.0.1", sender="Sender <sender@example.org>", port=smtp_port)
            smtp.send(to=["rcpt@example.org", "Second <second@example.org>"],
                      subject="python binding", text="Hello from Python.\nSecond line.",
                      attachments=[(attachment, "payload.bin")])
        print("ok: sent")

        with lib.channel(1) as pop3:
            pop3.set_integer(pel32.PARAM_FAST_MODE, 1)
            pop3.connect_pop3("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"], port=pop3_port)
            messages = pop3.list()
            expect(len(messages) == 1, "the mailbox lists %r" % (messages,))
            expect(messages[0].number == 1 and messages[0].size > len(payload)
                   and messages[0].uid, "the listing is %r" % (messages[0],))
            fetched = pop3.fetch(1, work / "inbox", work / "attachments")
            print("ok: listed and fetched")

        text = pathlib.Path(fetched.path).read_bytes()
        expect(b"Subject: python binding" in text, "the message file lacks its Subject")
        expect(b"Hello from Python." in text, "the message file lacks its text")
        expect(fetched.attachments_saved == 1, "saved %d attachments" % fetched.attachments_saved)
        expect(fetched.attachments == [str(work / "attachments" / "payload.bin")],
               "the saved files are %r" % (fetched.attachments,))
        expect(pathlib.Path(fetched.attachments[0]).read_bytes() == payload,
               "the attachment came back changed")
        # The attachment travels base64-encoded: more bytes than its own.
        expect(fetched.received_bytes > len(payload) * 4 // 3,
               "%d bytes received" % fetched.received_bytes)
        print("ok: the message and its attachment arrived intact")

        # Failures raise Pel32Error with the library's code and text.
        with lib.channel(1) as pop3:
            try:
                pop3.connect_pop3("127.0.0.1", env["POP3_USER"], "wrong", port=pop3_port)
            except pel32.Pel32Error as error:
                expect(error.code == pel32.PEL_ERR_POP3_ERROR, "refused login gave %r" % error.code)
                expect(error.text.startswith("POP3 returned error. -ERR"),
                       "refused login text %r" % error.text)
            else:
                raise SystemExit("FAIL: a wrong password was accepted")
        try:
            lib.channel(0).send(to="x@example.org", text="no connection")
        except pel32.Pel32Error as error:
            # The channel was closed: it is an SMTP channel no longer.
            expect(error.code == pel32.PEL_ERR_SMTP_ONLY,
                   "sending without a connection gave %r" % error.code)
        else:
            raise SystemExit("FAIL: a message was sent without a connection")
        print("ok: failures raise Pel32Error with code and text")

    try:
        pel32.verify_format("<no-at-sign>")
    except pel32.Pel32Error as error:
        expect(error.code == pel32.PEL_ERR_MISSING_AT, "verify_format gave %r" % error.code)
    else:
        raise SystemExit("FAIL: an address without '@' passed")
    pel32.verify_format("Name <user@example.org>")
    print("ok: verify_format")
    clear_maildir(env["MAILDIR"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
