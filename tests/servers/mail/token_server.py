"""Token-introspection endpoint for the POP3 server's XOAUTH2 logins.

Run as: python3 token_server.py PORT USER TOKEN...

Answers every POST (the form field "token", as an OAuth 2.0 introspection
request carries it) with a JSON object: {"active": true, "username": USER}
for any of the TOKENs, {"active": false} for anything else, so that the POP3
server logs USER in with those tokens only. Listens on 127.0.0.1:PORT,
prints "ready" once it does, and runs until it is terminated.
"""

import json
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs


def handler_for(user, tokens):
    class Introspection(BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            form = parse_qs(self.rfile.read(length).decode("utf-8", "replace"))
            if len(form.get("token", [])) == 1 and form["token"][0] in tokens:
                answer = {"active": True, "username": user}
            else:
                answer = {"active": False}
            body = json.dumps(answer).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, fmt, *args):
            # One line per request, without the token the body carried.
            sys.stderr.write("%s\n" % (fmt % args))

    return Introspection


def main():
    port, user, tokens = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    server = ThreadingHTTPServer(("127.0.0.1", port), handler_for(user, tokens))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    server.shutdown()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
