"""SMTP servers with TLS and login for the encrypted-mode tests, in one process.

Run as: python3 tls_smtp.py CERTDIR MAILDIR CAPTURE_DIR NAME=PORT...

Every server stores messages as MaildirHandler does (so that a message sent
encrypted can be fetched over POP3) and accepts the user "pel" with the
password "secret" (AUTH PLAIN and LOGIN) or the token "pel-test-token" (AUTH
XOAUTH2, a mechanism of this script's own: a refused token is answered with a
334 carrying an error text in base64, then 535 after the client's empty
line, as the providers answer). The servers, by NAME:

  starttls    plain start, STARTTLS required before AUTH and MAIL
  implicit    TLS from the first byte
  wrongname   implicit TLS, certificate for another name
  expired     implicit TLS, certificate out of date
  unknownca   implicit TLS, certificate of a CA the tests do not trust

CERTDIR holds NAME.pem and NAME.key (valid.* for starttls and implicit).
Runs until it is terminated.
"""

import base64
import os
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from maildir_handler import MaildirHandler  # noqa: E402

USER, PASSWORD, TOKEN = b"pel", b"secret", b"pel-test-token"
TOKEN_REFUSAL = b'{"status":"401","schemes":"Bearer","scope":"https://mail.example/"}'


def authenticator(server, session, envelope, mechanism, data):
    good = isinstance(data, LoginPassword) and data.login == USER and data.password == PASSWORD
    return AuthResult(success=good, handled=False)


class TokenSMTP(SMTP):
    async def auth_XOAUTH2(self, _, args):
        if len(args) == 1:
            response = await self.challenge_auth("")
            if response is MISSING:
                return AuthResult(success=False, handled=True)
        else:
            response = base64.b64decode(args[1])
        fields = dict(part.split(b"=", 1) for part in response.split(b"\x01") if b"=" in part)
        if fields.get(b"user") == USER and fields.get(b"auth") == b"Bearer " + TOKEN:
            return AuthResult(success=True, auth_data=USER)
        await self.challenge_auth(TOKEN_REFUSAL)
        return AuthResult(success=False, handled=False)


class TokenController(Controller):
    def factory(self):
        return TokenSMTP(self.handler, **self.SMTP_kwargs)


def context(certdir, name):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(os.path.join(certdir, name + ".pem"), os.path.join(certdir, name + ".key"))
    return ctx


def main():
    certdir, maildir, capture = sys.argv[1:4]
    handler = MaildirHandler(maildir, capture)
    controllers = []
    for item in sys.argv[4:]:
        name, port = item.split("=")
        common = dict(hostname="127.0.0.1", port=int(port), authenticator=authenticator)
        if name == "starttls":
            c = TokenController(handler, tls_context=context(certdir, "valid"),
                                require_starttls=True, auth_require_tls=True, **common)
        else:
            cert = "valid" if name == "implicit" else name
            c = TokenController(handler, ssl_context=context(certdir, cert),
                                auth_require_tls=False, **common)
        c.start()
        controllers.append(c)
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    for c in controllers:
        c.stop()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
