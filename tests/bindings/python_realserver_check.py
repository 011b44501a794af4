"""Sends a message with a binary attachment through the real SMTP server with
the installed pel32 package, fetches it back from the real POP3 server, and
checks the bytes, the listing and the errors the package raises. Then the
same over TLS with a login, in modern mail mode (UTF-8 subject and attachment
name), the certificate faults and refused logins as exceptions, a channel
going back to plain text after TLS, the current profile by default and the
designed behaviour with classic=True, and attachment names with ',' and '|'.

    python_realserver_check.py SERVERS_ENV WORK_DIR
"""
import datetime
import email
import email.policy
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
            # The Library's current profile takes the STLS the plain port
            # offers: the test CA vouches for the server.
            pop3.connect_pop3("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"], port=pop3_port,
                              ca_file=env["CA_FILE"])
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
        # The message's bytes: the size the server lists, all of them in the
        # file (the decoded attachment is not counted a second time).
        expect(fetched.received_bytes == messages[0].size == len(text),
               "%d bytes received for a message of %d bytes in a file of %d"
               % (fetched.received_bytes, messages[0].size, len(text)))
        print("ok: the message and its attachment arrived intact, its bytes counted once")

        # Failures raise Pel32Error with the library's code and text; a
        # refused "PASS" is an AuthenticationError.
        with lib.channel(1) as pop3:
            error = expect_error(pel32.AuthenticationError, pel32.PEL_ERR_POP3_ERROR,
                                 pop3.connect_pop3, "127.0.0.1", env["POP3_USER"], "wrong",
                                 port=pop3_port, ca_file=env["CA_FILE"])
            expect(error.text.startswith("POP3 returned error. -ERR"),
                   "refused login text %r" % error.text)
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

    with pel32.Library(channels=2) as lib:
        check_tls_send_and_fetch(lib, env, work)
        check_certificate_faults(lib, env)
        check_logins(lib, env)
        check_plain_after_tls(lib, env)
        check_names_with_separators(lib, env, work)
        check_long_names_and_readable_text(lib, env, work)
        check_html_alternative_and_sent_copy(lib, env, work)
        check_described_message(lib, env, work)
        check_dkim(lib, env, work)
    check_profile_and_classic(env, work)
    clear_maildir(env["MAILDIR"])
    return 0


def expect_error(kind, code, call, *args, **kwargs):
    """Runs call and returns the exception it must raise: of class kind with
    the library's code."""
    try:
        call(*args, **kwargs)
    except pel32.Pel32Error as error:
        expect(type(error) is kind and error.code == code,
               "%s raised %s %r, not %s %d" % (call.__name__, type(error).__name__, error,
                                              kind.__name__, code))
        return error
    raise SystemExit("FAIL: %s%r raised nothing" % (call.__name__, args))


def check_dkim(lib, env, work):
    """sign_dkim with an RSA key's file and an Ed25519 key's PEM text: the
    message the server stored verifies with Python's dkim package, given
    the keys as its DNS answers; an EC key is refused as it is given."""
    import base64
    import subprocess
    import dkim

    keys = {}
    for selector, algorithm in (("rsa2026", ["RSA", "-pkeyopt", "rsa_keygen_bits:2048"]),
                                ("ed2026", ["ED25519"]), ("ec2026", ["EC", "-pkeyopt",
                                                                     "ec_paramgen_curve:P-256"])):
        pem = pathlib.Path(work) / (selector + ".pem")
        subprocess.run(["openssl", "genpkey", "-algorithm"] + algorithm + ["-out", str(pem)],
                       check=True, capture_output=True)
        der = subprocess.run(["openssl", "pkey", "-in", str(pem), "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        public = (b"k=ed25519; p=" + base64.b64encode(der[-32:]) if selector == "ed2026"
                  else b"k=rsa; p=" + base64.b64encode(der))
        keys[selector] = (pem, b"v=DKIM1; " + public)
    clear_maildir(env["MAILDIR"])
    with lib.channel(0) as smtp:
        expect_error(pel32.Pel32Error, pel32.PEL_ERR_DKIM_KEY_TYPE, smtp.sign_dkim,
                     "example.org", [("ec2026", keys["ec2026"][0])])
        smtp.sign_dkim("example.org", [("rsa2026", keys["rsa2026"][0]),
                                       ("ed2026", keys["ed2026"][0].read_text())],
                       canonicalization="simple", expiry=600)
        smtp.connect_smtp("127.0.0.1", sender="sender@example.org",
                          port=int(env["SMTP_PORT"]), modern_mail=True)
        smtp.send(to="r@example.org", subject="Signed", text="Signed twice\r\n.dot\r\n")
        expect(smtp.statistic(pel32.STAT_DKIM_SIGNATURES) == 2, "not two signatures")
        smtp.sign_dkim("example.org", [])
    captured = sorted(pathlib.Path(env["CAPTURE_DIR"]).glob("[!.]*"))
    message = captured[-1].read_bytes()
    records = {("%s._domainkey.example.org." % s).encode(): k[1] for s, k in keys.items()}

    def dnsfunc(name, timeout=5):
        return records.get(name if name.endswith(b".") else name + b".")

    for index in (0, 1):
        expect(dkim.DKIM(message).verify(idx=index, dnsfunc=dnsfunc),
               "signature %d does not verify: %r" % (index + 1, message[:800]))
    print("ok: sign_dkim: an RSA and an Ed25519 signature verify; an EC key is refused")


def check_tls_send_and_fetch(lib, env, work):
    """STARTTLS with a password login to send, implicit TLS trusting the test
    CA alone to fetch, both in modern mail mode: the UTF-8 subject, text and
    attachment name come back as they were sent."""
    clear_maildir(env["MAILDIR"])
    subject = "Grüße aus Köln – 日本語 ✓"
    body = "Grüße,\nder Bericht liegt bei.\n"
    name = "Zählung € 2026.bin"
    payload = bytes(range(256)) * 3
    attachment = work / "report.bin"
    attachment.write_bytes(payload)

    with lib.channel(0) as smtp:
        smtp.connect_smtp("127.0.0.1", sender="Sender <sender@example.org>",
                          port=int(env["STARTTLS_PORT"]), security=pel32.Security.STARTTLS,
                          user=env["POP3_USER"], password=env["POP3_PASSWORD"],
                          ca_file=env["CA_FILE"], modern_mail=True, fast=True)
        expect(smtp.tls_active, "STARTTLS left the SMTP connection unencrypted")
        smtp.send(to="Empfänger <rcpt@example.org>", subject=subject, text=body,
                  attachments=[(attachment, name)])
        message_id = smtp.message_id
    expect(message_id.startswith("<") and message_id.endswith(">"),
           "modern mode gave the Message-ID %r" % message_id)
    print("ok: sent over STARTTLS with a login in modern mode")

    with lib.channel(1) as pop3:
        pop3.connect_pop3("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"],
                          port=int(env["POP3S_PORT"]), security=pel32.Security.IMPLICIT,
                          ca_file=env["CA_FILE"], ca_file_only=True, modern_mail=True,
                          fast=True)
        expect(pop3.tls_active, "the POP3 connection on the pop3s port is not encrypted")
        expect(pop3.count() == 1, "the mailbox holds %d messages" % pop3.count())
        fetched = pop3.fetch(1, work / "tls-inbox", work / "tls-attachments")

    raw = pathlib.Path(fetched.path).read_bytes()
    message = email.message_from_bytes(raw, policy=email.policy.default)
    expect(message["Subject"] == subject, "the subject came back as %r" % message["Subject"])
    expect(message["Message-ID"] == message_id,
           "the Message-ID came back as %r" % message["Message-ID"])
    expect(message.get_body(("plain",)).get_content().replace("\r\n", "\n") == body,
           "the text came back changed")
    parts = list(message.iter_attachments())
    expect([p.get_filename() for p in parts] == [name],
           "the attachments are named %r" % [p.get_filename() for p in parts])
    expect(fetched.attachments == [str(work / "tls-attachments" / name)],
           "the saved files are %r" % (fetched.attachments,))
    expect(pathlib.Path(fetched.attachments[0]).read_bytes() == payload,
           "the attachment came back changed")
    print("ok: fetched over implicit TLS: subject, text and attachment name intact")


def check_certificate_faults(lib, env):
    """Each faulty certificate raises CertificateError with its own code, the
    library's text and the TLS library's reason; a certificate of the test CA
    is not trusted without ca_file; verify=False lets the wrong name pass."""
    cases = [
        ("WRONGNAME_PORT", env["CA_FILE"], pel32.PEL_ERR_TLS_NAME_MISMATCH,
         "Server certificate name mismatch."),
        ("EXPIRED_PORT", env["CA_FILE"], pel32.PEL_ERR_TLS_EXPIRED,
         "Server certificate expired or not yet valid."),
        ("UNKNOWNCA_PORT", env["CA_FILE"], pel32.PEL_ERR_TLS_UNTRUSTED,
         "Server certificate not trusted."),
        ("SMTPS_PORT", None, pel32.PEL_ERR_TLS_UNTRUSTED, "Server certificate not trusted."),
    ]
    for port, ca_file, code, text in cases:
        smtp = lib.channel(0)
        error = expect_error(pel32.CertificateError, code, smtp.connect_smtp, "127.0.0.1",
                             "sender@example.org", port=int(env[port]),
                             security=pel32.Security.IMPLICIT, ca_file=ca_file)
        expect(error.text == text, "%s: the text is %r" % (port, error.text))
        expect(error.detail != "" and error.detail in str(error),
               "%s: the TLS reason %r is not in %r" % (port, error.detail, str(error)))
    with lib.channel(0) as smtp:
        smtp.connect_smtp("127.0.0.1", "sender@example.org", port=int(env["WRONGNAME_PORT"]),
                          security=pel32.Security.IMPLICIT, verify=False)
        expect(smtp.tls_active, "verify=False did not connect through TLS")
    error = expect_error(pel32.TlsError, pel32.PEL_ERR_CA_FILE, lib.channel(0).connect_smtp,
                         "127.0.0.1", "sender@example.org", port=int(env["SMTPS_PORT"]),
                         security=pel32.Security.IMPLICIT, ca_file="/nonexistent/ca.pem")
    expect(error.text == "Cannot read CA file.", "the CA file text is %r" % error.text)
    print("ok: certificate faults raise CertificateError with code, text and reason")


def check_logins(lib, env):
    """A token logs in over implicit TLS; a wrong password or token (SMTP and
    POP3) raises AuthenticationError with the server's reply; a missing password is caught by the library and
    a password without a user by the package."""
    smtps = dict(server="127.0.0.1", sender="sender@example.org", port=int(env["SMTPS_PORT"]),
                 security=pel32.Security.IMPLICIT, ca_file=env["CA_FILE"])
    with lib.channel(0) as smtp:
        smtp.connect_smtp(user=env["POP3_USER"], oauth_token=env["OAUTH_TOKEN"], **smtps)
        expect(smtp.tls_active, "the token login is not encrypted")
    print("ok: XOAUTH2 login with a token")

    # A refused token (its error challenge says "401") has a code of its
    # own: the application is to get a new one.
    refused = [
        (dict(user=env["POP3_USER"], password="wrong"), pel32.PEL_ERR_AUTH_REFUSED,
         "Authentication refused."),
        (dict(user=env["POP3_USER"], oauth_token="expired-token"),
         pel32.PEL_ERR_OAUTH_TOKEN_REFUSED, "OAuth token expired or invalid."),
    ]
    for credentials, code, text in refused:
        error = expect_error(pel32.AuthenticationError, code,
                             lib.channel(0).connect_smtp, **smtps, **credentials)
        expect(error.text.startswith(text) and "535" in error.text,
               "the refusal's text %r lacks the server's reply" % error.text)
    expect_error(pel32.AuthenticationError, pel32.PEL_ERR_NO_CREDENTIALS,
                 lib.channel(0).connect_smtp, user=env["POP3_USER"], **smtps)
    try:
        lib.channel(0).connect_smtp(password="secret", **smtps)
    except ValueError:
        pass
    else:
        raise SystemExit("FAIL: a password without a user was taken")

    # A token goes out as "AUTH XOAUTH2", refused as a login (with
    # "USER"/"PASS" and the empty password the refusal would be -63).
    expect_error(pel32.AuthenticationError, pel32.PEL_ERR_OAUTH_TOKEN_REFUSED,
                 lib.channel(1).connect_pop3, "127.0.0.1", env["POP3_USER"],
                 port=int(env["POP3S_PORT"]), security=pel32.Security.IMPLICIT,
                 ca_file=env["CA_FILE"], oauth_token="expired-token")
    with lib.channel(1) as pop3:
        pop3.connect_pop3("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"],
                          port=int(env["POP3_PORT"]), security=pel32.Security.STARTTLS,
                          ca_file=env["CA_FILE"], mechanism=pel32.AuthMechanism.PLAIN)
        expect(pop3.tls_active, "STLS left the POP3 connection unencrypted")
        pop3.count()
    print("ok: refused logins raise AuthenticationError; POP3 STLS with AUTH PLAIN")


def check_plain_after_tls(lib, env):
    """A channel that ran TLS and logins connects in plain text again when
    asked to: the package undoes what it set. (Left out, the security is the
    Library's choice: with its current profile, STLS where the server offers
    it.)"""
    with lib.channel(0) as smtp:
        smtp.connect_smtp("127.0.0.1", "sender@example.org", port=int(env["SMTP_PORT"]))
        expect(not smtp.tls_active, "the plain SMTP connect still runs TLS")
    with lib.channel(1) as pop3:
        pop3.connect_pop3("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"],
                          port=int(env["POP3_PORT"]), ca_file=env["CA_FILE"])
        expect(pop3.tls_active, "the profile's STLS when offered was not taken")
    with lib.channel(1) as pop3:
        pop3.connect_pop3("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"],
                          port=int(env["POP3_PORT"]), security=pel32.Security.NONE,
                          allow_plain_login=True)
        expect(not pop3.tls_active, "the plain POP3 connect still runs TLS")
        pop3.count()
    print("ok: plain connections again on the channels that ran TLS")


def send_and_fetch(lib, env, work, tag, **send):
    """Sends one message on channel 0 and fetches it on channel 1 into
    work/tag; returns the message as the server received it, the fetch
    result, and the message file read by Python's email package."""
    clear_maildir(env["MAILDIR"])
    with lib.channel(0) as smtp:
        smtp.set_integer(pel32.PARAM_FAST_MODE, 1)
        smtp.connect_smtp("127.0.0.1", sender="Jörg <sender@example.org>",
                          port=int(env["SMTP_PORT"]))
        smtp.send(**send)
    captured = sorted(pathlib.Path(env["CAPTURE_DIR"]).glob("[!.]*"))
    with lib.channel(1) as pop3:
        pop3.set_integer(pel32.PARAM_FAST_MODE, 1)
        pop3.connect_pop3("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"],
                          port=int(env["POP3_PORT"]), ca_file=env["CA_FILE"])
        fetched = pop3.fetch(1, work / tag, work / (tag + "-attachments"))
    raw = pathlib.Path(fetched.path).read_bytes()
    return (captured[-1].read_bytes() if captured else b"", fetched,
            email.message_from_bytes(raw, policy=email.policy.default))


def check_names_with_separators(lib, env, work):
    """Paths and names with ',' and '|' are attached whole and come back
    whole; only the package's own separator characters are refused."""
    folder = work / "odd, names"
    folder.mkdir()
    (folder / "a|b.txt").write_bytes(b"bar")
    (folder / "Report, final.pdf").write_bytes(b"report")
    _, fetched, message = send_and_fetch(
        lib, env, work, "separators", to="reader@example.org", subject="names", text="files",
        attachments=[folder / "Report, final.pdf", folder / "a|b.txt",
                     (folder / "a|b.txt", "Summe, netto | brutto.txt")])
    names = ["Report, final.pdf", "a|b.txt", "Summe, netto | brutto.txt"]
    expect([p.get_filename() for p in message.iter_attachments()] == names,
           "the attachments are named %r" % [p.get_filename() for p in message.iter_attachments()])
    expect([p.get_content() for p in message.iter_attachments()] == [b"report", b"bar", b"bar"],
           "the attachments' bytes changed")
    # Saved, the name with ',' is one file of its own: the list the package
    # reads back is split at its own separator only. ('|' is left to the
    # library's rules for names that open on every system.)
    saved = str(work / "separators-attachments" / "Report, final.pdf")
    expect(fetched.attachments_saved == 3 and len(fetched.attachments) == 3
           and fetched.attachments[0] == saved, "the saved files are %r" % (fetched.attachments,))
    expect(pathlib.Path(saved).read_bytes() == b"report", "%s came back changed" % saved)
    try:
        lib.channel(0).send(to="x@example.org", attachments=[("x.bin", "a\x1fb")])
    except ValueError:
        pass
    else:
        raise SystemExit("FAIL: a name with the list separator was taken")
    print("ok: attachment paths and names with ',' and '|' go and come back whole")


def check_long_names_and_readable_text(lib, env, work):
    """A 204-byte UTF-8 attachment name comes back whole, its path read in
    full, and readable_text writes the text beside the message as UTF-8."""
    long_name = "\u00fc" * 100 + ".txt"
    source = work / "long-name-source.txt"
    source.write_bytes(b"long")
    send_and_fetch(lib, env, work, "long", to="reader@example.org", subject="long",
                   text="Gr\u00fc\u00dfe aus K\u00f6ln\n", attachments=[(source, long_name)])
    with lib.channel(1) as pop3:
        pop3.connect_pop3("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"],
                          port=int(env["POP3_PORT"]), ca_file=env["CA_FILE"])
        fetched = pop3.fetch(1, work / "long-again", readable_text=True)
    expect(fetched.attachments == [str(work / "long-again" / long_name)],
           "the saved files are %r" % (fetched.attachments,))
    expect(pathlib.Path(fetched.attachments[0]).read_bytes() == b"long", "the long name's bytes")
    expect(fetched.text_path == str(work / "long-again" / "1.txt"),
           "the text file is %r" % (fetched.text_path,))
    text = pathlib.Path(fetched.text_path).read_text(encoding="utf-8")
    expect(text.startswith("Gr\u00fc\u00dfe aus K\u00f6ln"), "the readable text is %r" % text)
    print("ok: a long UTF-8 name read back whole, the readable text beside the message")


def check_described_message(lib, env, work):
    """fetch() describes the message it fetched: each field as Python's
    email package reads the same message file, each part with its decoded
    size and the file it was saved to."""
    data = bytes(range(256)) * 3
    source = work / "described.bin"
    source.write_bytes(data)
    _, fetched, message = send_and_fetch(
        lib, env, work, "described", to=["Zoë Ärger <zoe@example.org>", "plain@example.org"],
        cc="Team Köln <team@example.org>", subject="Grüße – ✓ " + "lang " * 40,
        text="Grüße\n", attachments=[(source, "Bericht über Sätze.bin")])
    described = fetched.message
    expect(described is not None and described.cut == 0, "no description: %r" % (described,))

    def pairs(name):
        return [(a.display_name, a.addr_spec) for a in message[name].addresses]
    expect([(a.name, a.address) for a in described.from_] == pairs("From"),
           "from_ is %r" % (described.from_,))
    expect([(a.name, a.address) for a in described.to] == pairs("To"), "to is %r" % (described.to,))
    expect([(a.name, a.address) for a in described.cc] == pairs("Cc"), "cc is %r" % (described.cc,))
    expect(described.reply_to == [], "reply_to is %r" % (described.reply_to,))
    expect(described.subject == str(message["Subject"]), "subject is %r" % described.subject)
    expect(described.message_id == str(message["Message-ID"]) and described.message_id,
           "message_id is %r" % described.message_id)
    expect(described.date_utc == message["Date"].datetime.astimezone(datetime.timezone.utc),
           "date_utc is %r for %r" % (described.date_utc, described.date))
    expect(described.in_reply_to == "" and described.references == "",
           "in_reply_to, references: %r, %r" % (described.in_reply_to, described.references))
    leaves = [p for p in message.walk() if not p.is_multipart()]
    expect([(p.content_type, p.charset, p.name, p.disposition) for p in described.parts]
           == [(p.get_content_type(), p.get_content_charset() or "", p.get_filename() or "",
                p.get_content_disposition() or "") for p in leaves],
           "the parts are %r" % (described.parts,))
    expect([p.size for p in described.parts] == [len(p.get_payload(decode=True)) for p in leaves],
           "the parts' sizes are %r" % ([p.size for p in described.parts],))
    expect(described.parts[0].path is None
           and described.parts[1].path == fetched.attachments[0]
           and pathlib.Path(described.parts[1].path).read_bytes() == data,
           "the parts' paths are %r" % ([p.path for p in described.parts],))
    print("ok: the fetched message described as Python's email reads it")


def check_html_alternative_and_sent_copy(lib, env, work):
    """HTML with its text as the alternative and an inline logo, and the copy
    of what was sent: the copy is what the server stored, and its parts read
    back as sent, the logo by its Content-ID."""
    clear_maildir(env["MAILDIR"])
    page = work / "page.html"
    page.write_text("<p>Gr\u00fc\u00dfe aus Python</p><img src=\"cid:logo\">\n",
                    encoding="utf-8")
    logo = work / "logo, small.png"
    logo.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 3)
    copy = work / "sent.eml"
    with lib.channel(0) as smtp:
        smtp.connect_smtp("127.0.0.1", sender="sender@example.org", port=int(env["SMTP_PORT"]),
                          modern_mail=True)
        smtp.send(to="rcpt@example.org", subject="alternative", text="Gr\u00fc\u00dfe\n",
                  html_file=page, sent_copy=copy, inline=[(logo, "logo")])
        first_id = smtp.message_id
        smtp.send(to="rcpt@example.org", subject="Re: alternative", text="plain\n",
                  in_reply_to=first_id, references=[first_id])
    stored = sorted((pathlib.Path(env["MAILDIR"]) / "new").iterdir())
    expect(len(stored) == 2, "%d messages stored" % len(stored))
    expect(any(p.read_bytes() == copy.read_bytes() for p in stored),
           "the copy is no message the server stored")
    message = email.message_from_bytes(copy.read_bytes(), policy=email.policy.default)
    plain = message.get_body(preferencelist=("plain",)).get_content().replace("\r\n", "\n")
    expect(plain == "Gr\u00fc\u00dfe\n", "the plain alternative: %r" % plain)
    expect("Gr\u00fc\u00dfe aus Python" in
           message.get_body(preferencelist=("html",)).get_content(), "the HTML part")
    image = [p for p in message.walk() if p["Content-ID"] == "<logo>"]
    expect(len(image) == 1 and image[0].get_content() == logo.read_bytes() and
           image[0].get_content_disposition() == "inline", "the inline logo")
    expect(message.get_body(preferencelist=("related",)).get_content_type() ==
           "multipart/related", "the HTML and the logo in one related part")
    reply = [p.read_bytes() for p in stored if p.read_bytes() != copy.read_bytes()][0]
    reply = email.message_from_bytes(reply, policy=email.policy.default)
    expect(reply["In-Reply-To"] == first_id and reply["References"] == first_id,
           "the reply headers name %r" % first_id)
    print("ok: HTML with its text alternative, the copy of what was sent, a reply to it")


def check_profile_and_classic(env, work):
    """A Library runs with the current profile unless classic=True: by
    default the UTF-8 subject, sender name and text arrive intact and the
    message file is the message as received; classic=True sends the
    designed form (8-bit subject, '~' for the text's other characters),
    and modern_mail=True still turns modern mode on for one connect."""
    subject, body = "Grüße – ✓", "Grüße,\tnaïve café\n"
    with pel32.Library(channels=2) as lib:
        received, fetched, message = send_and_fetch(lib, env, work, "profile", to="r@example.org",
                                                    subject=subject, text=body)
    expect(message["Subject"] == subject, "the subject came back as %r" % message["Subject"])
    expect(message["From"].addresses[0].display_name == "Jörg", "the From is %r" % message["From"])
    expect(message.get_body(("plain",)).get_content().replace("\r\n", "\n") == body,
           "the text came back as %r" % message.get_body(("plain",)).get_content())
    expect(pathlib.Path(fetched.path).read_bytes() == received,
           "the message file is not the message as received")
    expect(fetched.received_bytes == len(received), "%d bytes received for %d"
           % (fetched.received_bytes, len(received)))
    expect(fetched.message is not None and fetched.message.subject == subject,
           "the current profile's fetch describes %r" % (fetched.message,))
    print("ok: the current profile by default: UTF-8 subject, name and text intact")

    with pel32.Library(channels=2, classic=True) as lib:
        received, fetched, _ = send_and_fetch(lib, env, work, "classic", to="r@example.org",
                                              subject=subject, text=body)
        expect(fetched.message is None, "the designed fetch describes %r" % (fetched.message,))
        expect(received.startswith(b"X-Mailer: Korvane Version 3.3\r\n"),
               "the classic message starts %r" % received[:60])
        expect(("Subject: " + subject + "\r\n").encode("utf-8") in received,
               "the classic subject is not the designed 8-bit one: %r" % received)
        expect(b"\r\nGr~~~~e,~na~~ve caf~~\r\n" in received,
               "the classic text is not the designed one: %r" % received)
        clear_maildir(env["MAILDIR"])
        with lib.channel(0) as smtp:
            smtp.connect_smtp("127.0.0.1", sender="sender@example.org",
                              port=int(env["SMTP_PORT"]), modern_mail=True, fast=True)
            smtp.send(to="r@example.org", subject=subject, text=body)
        captured = sorted(pathlib.Path(env["CAPTURE_DIR"]).glob("[!.]*"))
        modern = email.message_from_bytes(captured[-1].read_bytes(), policy=email.policy.default)
        expect(modern["Subject"] == subject, "modern_mail=True under classic sent %r"
               % modern["Subject"])
    print("ok: classic=True keeps the designed behaviour; modern_mail=True still applies")


if __name__ == "__main__":
    sys.exit(main())
