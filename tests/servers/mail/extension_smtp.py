"""SMTP server for the tests of the service extensions: it announces
PIPELINING, SIZE, ENHANCEDSTATUSCODES, DSN and 8BITMIME (no SMTPUTF8) and
records what it receives, where each command line arrived.

Run as: python3 extension_smtp.py PORT SIZE_LIMIT RECORD_DIR

Every connection leaves RECORD_DIR/NNNNNNNN.session once it ends (written
aside and renamed, so a reader never sees half of it), one line a record:

    C <read> <command line>   a command line, and the number of the read
                              (recv) of the connection that completed it
    R <reply line>            a reply line sent
    D <bytes>                 the size of a message's data, after the
                              doubled periods are taken away

and the data of each message accepted as RECORD_DIR/NNNNNNNN.data.K. A
message's data file is written before its final reply is sent, so a client
that has the reply finds the file.

The server reads whatever has arrived and answers each command it holds,
in order, as a server that offers PIPELINING may. Replies carry enhanced
status codes. Recipients whose local part starts with "refuse" are refused
(550 5.1.1), those starting with "later" deferred (451 4.3.0); a declared
SIZE above the limit is refused (552 5.3.4), and so is data above it. MAIL
parameters other than SIZE, BODY, RET and ENVID, RCPT parameters other than
NOTIFY and ORCPT, and addresses outside ASCII are refused (555 5.5.4, 553
5.6.7), as a server without SMTPUTF8 refuses them.
"""

import itertools
import os
import re
import socket
import sys
import threading

_sessions = itertools.count(1)


def _write_aside(path, data):
    tmp = os.path.join(os.path.dirname(path), "." + os.path.basename(path))
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


class Session:
    def __init__(self, conn, limit, record_dir):
        self.conn = conn
        self.limit = limit
        self.record_dir = record_dir
        self.number = next(_sessions)
        self.lines = []
        self.reads = 0
        self.pending = b""
        self.messages = 0
        self.reset()

    def reset(self):
        self.sender = None
        self.recipients = 0

    def note(self, text):
        self.lines.append(text)

    def reply(self, text):
        self.note("R " + text)
        self.conn.sendall(text.encode("ascii") + b"\r\n")

    def next_line(self):
        """The next line and the read that completed it, or None at the end."""
        while b"\n" not in self.pending:
            data = self.conn.recv(65536)
            if not data:
                return None, self.reads
            self.reads += 1
            self.pending += data
        line, self.pending = self.pending.split(b"\n", 1)
        return line.rstrip(b"\r"), self.reads

    def run(self):
        try:
            self.reply("220 ext.test ESMTP extension test server")
            while True:
                line, read = self.next_line()
                if line is None:
                    break
                text = line.decode("utf-8", "replace")
                self.note("C %d %s" % (read, text))
                if not self.command(line, text):
                    break
        except OSError:
            pass
        finally:
            self.conn.close()
            path = os.path.join(self.record_dir, "%08d.session" % self.number)
            _write_aside(path, ("\n".join(self.lines) + "\n").encode("utf-8"))

    def command(self, line, text):
        verb = text.split(" ", 1)[0].upper()
        if verb == "EHLO":
            keywords = ["ext.test", "PIPELINING", "SIZE %d" % self.limit, "ENHANCEDSTATUSCODES",
                        "DSN", "8BITMIME"]
            lines = ["250-" + k for k in keywords[:-1]] + ["250 " + keywords[-1]]
            for text in lines:
                self.note("R " + text)
            self.conn.sendall("".join(text + "\r\n" for text in lines).encode("ascii"))
        elif verb == "HELO":
            self.reply("250 ext.test")
        elif text.upper().startswith("MAIL FROM:"):
            self.mail(line, text[10:])
        elif text.upper().startswith("RCPT TO:"):
            self.rcpt(line, text[8:])
        elif verb == "DATA":
            self.data()
        elif verb in ("RSET", "NOOP"):
            if verb == "RSET":
                self.reset()
            self.reply("250 2.0.0 OK")
        elif verb == "QUIT":
            self.reply("221 2.0.0 Bye")
            return False
        else:
            self.reply("502 5.5.2 Command not recognised")
        return True

    @staticmethod
    def split_path(rest):
        m = re.match(r"\s*(<[^>]*>)(.*)$", rest)
        if not m:
            return None, []
        return m.group(1), m.group(2).split()

    def mail(self, line, rest):
        path, params = self.split_path(rest)
        if path is None:
            self.reply("501 5.5.4 Syntax: MAIL FROM:<address>")
            return
        if max(line) >= 0x80:
            self.reply("553 5.6.7 Address outside ASCII needs SMTPUTF8")
            return
        for param in params:
            key, _, value = param.partition("=")
            key = key.upper()
            if key == "SIZE" and value.isdigit():
                if int(value) > self.limit:
                    self.reply("552 5.3.4 Message size exceeds fixed maximum message size")
                    return
            elif key not in ("BODY", "RET", "ENVID"):
                self.reply("555 5.5.4 Unsupported parameter " + key)
                return
        self.sender = path
        self.recipients = 0
        self.reply("250 2.1.0 Sender OK")

    def rcpt(self, line, rest):
        path, params = self.split_path(rest)
        if self.sender is None:
            self.reply("503 5.5.1 Need MAIL first")
            return
        if path is None:
            self.reply("501 5.5.4 Syntax: RCPT TO:<address>")
            return
        if max(line) >= 0x80:
            self.reply("553 5.6.7 Address outside ASCII needs SMTPUTF8")
            return
        for param in params:
            if param.partition("=")[0].upper() not in ("NOTIFY", "ORCPT"):
                self.reply("555 5.5.4 Unsupported parameter")
                return
        local = path[1:-1].split("@", 1)[0]
        if local.startswith("refuse"):
            self.reply("550 5.1.1 %s: Recipient address rejected" % path)
        elif local.startswith("later"):
            self.reply("451 4.3.0 %s: Try again later" % path)
        else:
            self.recipients += 1
            self.reply("250 2.1.5 Recipient OK")

    def data(self):
        if self.sender is None or self.recipients == 0:
            self.reply("554 5.5.1 No valid recipients")
            return
        self.reply("354 End data with <CR><LF>.<CR><LF>")
        body = bytearray()
        while True:
            line, _ = self.next_line()
            if line is None:
                return
            if line == b".":
                break
            if line.startswith(b"."):
                line = line[1:]
            body += line + b"\r\n"
        self.note("D %d" % len(body))
        self.messages += 1
        _write_aside(os.path.join(self.record_dir, "%08d.data.%d" % (self.number, self.messages)),
                     bytes(body))
        self.reset()
        if len(body) > self.limit:
            self.reply("552 5.3.4 Message too big")
        else:
            self.reply("250 2.0.0 Ok: queued")


def main():
    port, limit, record_dir = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    os.makedirs(record_dir, exist_ok=True)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    print("extension SMTP server ready on port %d" % port, flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=Session(conn, limit, record_dir).run, daemon=True).start()


if __name__ == "__main__":
    main()
