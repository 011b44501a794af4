"""An SMTP sink with STARTTLS for the TLS send benchmark, run by bench/run.sh.

Run as: python3 tls_sink.py PORT CERT KEY

Accepts every message and drops it, like smtp-sink, but offers STARTTLS (with
the certificate given) and answers EHLO again after it. One thread per
connection; the message data is read in large pieces and only its last bytes
are looked at, so that decryption in the ssl module, not Python, sets the
pace. Prints "ready" once it listens; runs until it is terminated.
"""

import socket
import ssl
import sys
import threading

END_OF_DATA = b"\r\n.\r\n"
PIECE = 1 << 20


class Connection:
    def __init__(self, sock, context):
        self.sock = sock
        self.context = context
        self.buffer = b""
        self.secure = False

    def fill(self):
        piece = self.sock.recv(PIECE)
        if not piece:
            raise EOFError
        self.buffer += piece

    def line(self):
        while b"\r\n" not in self.buffer:
            self.fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def data(self):
        # The message ends with CR LF . CR LF; the empty message's CR LF is
        # that of the DATA line itself.
        seen = b"\r\n" + self.buffer
        while END_OF_DATA not in seen:
            self.buffer = b""
            self.fill()
            seen = seen[-4:] + self.buffer
        self.buffer = seen.split(END_OF_DATA, 1)[1]

    def reply(self, text):
        self.sock.sendall(text.encode() + b"\r\n")

    def serve(self):
        self.reply("220 sink ready")
        while True:
            verb = self.line()[:4].upper()
            if verb == b"EHLO":
                self.reply("250-sink" if self.secure else "250-sink\r\n250-STARTTLS")
                self.reply("250 8BITMIME")
            elif verb == b"HELO":
                self.reply("250 sink")
            elif verb == b"STAR" and not self.secure:
                self.reply("220 go ahead")
                self.sock = self.context.wrap_socket(self.sock, server_side=True)
                self.buffer = b""
                self.secure = True
            elif verb == b"DATA":
                self.reply("354 end with .")
                self.data()
                self.reply("250 dropped")
            elif verb == b"QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("250 ok")


def handle(sock, context):
    try:
        Connection(sock, context).serve()
    except (EOFError, OSError):
        pass
    finally:
        sock.close()


def main():
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    print("ready", flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=handle, args=(sock, context), daemon=True).start()


if __name__ == "__main__":
    main()
