"""The IMAP side of the installed pel32 package against the real IMAP server:
connect_imap (STARTTLS taken where offered, implicit TLS with a token, the
refused logins), the mailbox methods on a folder, folders, select, search,
flags, copy, move, append and idle, each failure raised as the package's
error classes; and a channel going back to POP3 after IMAP.

    python_imap_check.py SERVERS_ENV WORK_DIR
"""
import os
import pathlib
import socket
import sys
import threading
import time

import pel32
from python_realserver_check import clear_maildir, expect, expect_error, servers

_count = 0


def put_message(maildir, text):
    """Places a message in the Maildir's new/ under a name never used before,
    written in tmp/ and renamed, readable by the server's mail user."""
    global _count
    _count += 1
    name = "%d.%d_%d.py" % (time.time_ns(), os.getpid(), _count)
    tmp = pathlib.Path(maildir) / "tmp" / name
    tmp.write_bytes(text.encode("utf-8"))
    tmp.chmod(0o644)
    tmp.rename(pathlib.Path(maildir) / "new" / name)


class Peer:
    """The test's own plain IMAP client, for what the package has no call
    for: folders made and removed."""

    def __init__(self, env):
        self.sock = socket.create_connection(("127.0.0.1", int(env["IMAP_PORT"])), timeout=10)
        self.file = self.sock.makefile("rb")
        self.tag = 0
        self.file.readline()
        self.command("LOGIN %s %s" % (env["POP3_USER"], env["POP3_PASSWORD"]))

    def command(self, text):
        self.tag += 1
        tag = "t%d" % self.tag
        self.sock.sendall(("%s %s\r\n" % (tag, text)).encode("utf-8"))
        lines = []
        while True:
            line = self.file.readline().decode("utf-8", "replace").rstrip("\r\n")
            if not line:
                raise SystemExit("FAIL: the test's IMAP client lost the server")
            if line.startswith(tag + " "):
                if not line.startswith(tag + " OK"):
                    raise SystemExit("FAIL: the server refused %r: %s" % (text, line))
                return lines
            lines.append(line)

    def close(self):
        self.command("LOGOUT")
        self.sock.close()

    def remove_folders(self):
        for line in self.command('LIST "" "*"'):
            name = line[line.index(") ") + 6:]
            if name != "INBOX":
                self.command("DELETE " + name)


def message(subject, body="Hello over IMAP.\r\n"):
    return "From: <sender@example.org>\r\nSubject: %s\r\n\r\n%s" % (subject, body)


def check_mailbox_and_folders(lib, env, work):
    maildir = env["MAILDIR"]
    clear_maildir(maildir)
    peer = Peer(env)
    peer.remove_folders()
    peer.command("CREATE Archive")
    peer.command('CREATE "R&AOk-pertoire"')
    peer.close()
    put_message(maildir, message("imap one"))
    put_message(maildir, message("imap two"))

    chan = lib.channel(0)
    # Without a security asked for, the current profile takes the STARTTLS
    # the plain port offers.
    chan.connect_imap("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"],
                      port=int(env["IMAP_PORT"]), ca_file=env["CA_FILE"], fast=True)
    expect(chan.tls_active, "the IMAP connect did not take the STARTTLS offered")
    expect(chan.folder == "INBOX", "the folder selected is %r" % chan.folder)
    validity = chan.uidvalidity
    expect(validity > 0, "UIDVALIDITY %d" % validity)

    # The mailbox methods read the folder; a uid is UIDVALIDITY.UID.
    listed = chan.list()
    expect([m.number for m in listed] == [1, 2], "the folder lists %r" % (listed,))
    uids = [int(m.uid.split(".")[1]) for m in listed]
    expect(all(m.uid.startswith("%d." % validity) for m in listed), "uids %r" % (listed,))
    expect(listed[0].size == len(message("imap one")), "size %d" % listed[0].size)
    fetched = chan.fetch(2, work / "imap")
    expect(pathlib.Path(fetched.path).read_bytes() == message("imap two").encode(),
           "the fetched message is %r" % pathlib.Path(fetched.path).read_bytes())
    print("ok: connect_imap over STARTTLS; count, list and fetch read the folder")

    names = chan.folders()
    expect(sorted(names) == ["Archive", "INBOX", "R\u00e9pertoire"], "folders %r" % names)
    chan.create("Cr\u00e9\u00e9")
    expect("Cr\u00e9\u00e9" in chan.folders(), "the folder made is not listed")
    expect_error(pel32.ImapError, pel32.PEL_ERR_IMAP_ERROR, chan.create, "Cr\u00e9\u00e9")

    expect(chan.search() == uids, "search() gave %r for %r" % (chan.search(), uids))
    expect(chan.search('SUBJECT "imap two"') == [uids[1]], "the subject search")
    chan.flags(uids[0], "\\Seen")
    expect(chan.search("SEEN") == [uids[0]], "after \\Seen: %r" % chan.search("SEEN"))
    chan.flags(uids[0], ["\\Seen", "$Label1"], set=False)
    expect(chan.search("SEEN") == [], "\\Seen cleared: %r" % chan.search("SEEN"))
    print("ok: folders (one made), search and flags")

    # A refused command raises ImapError and the connection stays.
    error = expect_error(pel32.ImapError, pel32.PEL_ERR_IMAP_NO_FOLDER, chan.select, "Nowhere")
    expect(" NO " in error.text, "the refusal's text %r lacks the server's answer" % error.text)
    expect(error.folder == "Nowhere" and "'Nowhere'" in str(error),
           "the missing folder is not named: %r" % str(error))
    expect(chan.select("INBOX") == 2, "INBOX selected again")
    expect_error(pel32.Pel32Error, pel32.PEL_ERR_IMAP_ARGUMENT, chan.select, "two\r\nlines")
    try:
        chan.flags(0, "\\Seen")
    except ValueError:
        pass
    else:
        raise SystemExit("FAIL: UID 0 was taken")

    outgoing = work / "outgoing.eml"
    outgoing.write_bytes(b"Subject: appended\nFrom: <me@example.org>\n\nKept.\n")
    chan.append("R\u00e9pertoire", outgoing, flags="\\Seen")
    expect_error(pel32.ImapError, pel32.PEL_ERR_IMAP_ERROR, chan.append, "Nowhere", outgoing)
    chan.copy(uids[0], "Archive")
    chan.move(uids[1], "Archive")
    expect(chan.count() == 1, "INBOX holds %d after the move" % chan.count())
    expect(chan.select("Archive") == 2, "Archive holds the copy and the moved message")
    expect(chan.select("R\u00e9pertoire") == 1, "the appended message")
    expect(len(chan.search("SEEN")) == 1, "the appended message is not \\Seen")
    appended = chan.fetch(1, work / "appended")
    expect(pathlib.Path(appended.path).read_bytes()
           == b"Subject: appended\r\nFrom: <me@example.org>\r\n\r\nKept.\r\n",
           "the appended message came back as %r" % pathlib.Path(appended.path).read_bytes())
    print("ok: select, append, copy and move; refusals raise ImapError, the connection stays")

    # The wait for new mail, woken by a message delivered while it waits.
    expect(chan.select("INBOX") == 1, "INBOX before the wait")
    deliver = threading.Timer(1.0, put_message, (maildir, message("while idle")))
    started = time.monotonic()
    deliver.start()
    count = chan.idle(20)
    waited = time.monotonic() - started
    deliver.join()
    expect(count == 2, "idle() returned %d" % count)
    expect(0.8 < waited < 15, "idle() returned after %.1f s" % waited)
    print("ok: idle() woken by a delivered message after %.1f s" % waited)
    chan.close()

    # The same channel speaks POP3 again.
    chan.connect_pop3("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"],
                      port=int(env["POP3_PORT"]), security=pel32.Security.NONE,
                      allow_plain_login=True)
    expect(chan.count() == 2, "POP3 after IMAP counts %d" % chan.count())
    expect_error(pel32.Pel32Error, pel32.PEL_ERR_IMAP_ONLY, chan.idle, 1)
    chan.close()
    print("ok: the channel speaks POP3 again after IMAP")


def check_logins(lib, env):
    imaps = dict(server="127.0.0.1", user=env["POP3_USER"], port=int(env["IMAPS_PORT"]),
                 security=pel32.Security.IMPLICIT, ca_file=env["CA_FILE"])
    with lib.channel(1) as chan:
        chan.connect_imap(oauth_token=env["OAUTH_TOKEN"], **imaps)
        expect(chan.tls_active and chan.folder == "INBOX", "the token login over TLS")
    expect_error(pel32.AuthenticationError, pel32.PEL_ERR_OAUTH_TOKEN_REFUSED,
                 lib.channel(1).connect_imap, oauth_token="expired-token", **imaps)
    error = expect_error(pel32.AuthenticationError, pel32.PEL_ERR_AUTH_REFUSED,
                         lib.channel(1).connect_imap, password="wrong", **imaps)
    expect(" NO " in error.text, "the refused LOGIN's text %r" % error.text)
    # A folder the server does not have is no login failure.
    error = expect_error(pel32.ImapError, pel32.PEL_ERR_IMAP_NO_FOLDER,
                         lib.channel(1).connect_imap, password=env["POP3_PASSWORD"],
                         folder="Nope", **imaps)
    expect(not isinstance(error, pel32.AuthenticationError) and error.folder == "Nope"
           and "POP3" not in error.text, "the missing folder's error %r" % str(error))
    print("ok: IMAP logins: a token over TLS, refusals as AuthenticationError, plain on request")


def check_plain(env):
    """Plain text asked for on a fresh Library's channel: the current profile
    would take the STARTTLS offered; the login goes in the clear only when
    allowed."""
    # Plain text asked for: no login in the clear unless allowed, on a fresh
    # channel too.
    with pel32.Library(channels=1) as fresh:
        expect_error(pel32.AuthenticationError, pel32.PEL_ERR_PLAIN_LOGIN_REFUSED,
                     fresh.channel(0).connect_imap, "127.0.0.1", env["POP3_USER"],
                     env["POP3_PASSWORD"], port=int(env["IMAP_PORT"]),
                     security=pel32.Security.NONE)
        with fresh.channel(0) as chan:
            chan.connect_imap("127.0.0.1", env["POP3_USER"], env["POP3_PASSWORD"],
                              port=int(env["IMAP_PORT"]), security=pel32.Security.NONE,
                              allow_plain_login=True)
            expect(not chan.tls_active, "Security.NONE ran TLS")
    print("ok: Security.NONE is plain text; its login only with allow_plain_login")


def main():
    env = servers(sys.argv[1])
    work = pathlib.Path(sys.argv[2])
    with pel32.Library(channels=2) as lib:
        check_mailbox_and_folders(lib, env, work)
        check_logins(lib, env)
    check_plain(env)


if __name__ == "__main__":
    sys.exit(main())
