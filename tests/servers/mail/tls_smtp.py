"""SMTP servers with TLS and login for the encrypted-mode tests, in one process.

Run as: python3 tls_smtp.py CERTDIR MAILDIR CAPTURE_DIR NAME=PORT...

Every server stores messages as MaildirHandler does (so that a message sent
encrypted can be fetched over POP3) and accepts the user "pel" with the
password "secret" (AUTH PLAIN and LOGIN) or the token "pel-test-token", or
the long token in the environment variable PEL32_LONG_TOKEN when it is set
(AUTH XOAUTH2 and OAUTHBEARER, mechanisms of this script's own: a refused
token is answered with a 334 carrying an error text in base64, then 535
after the client's answer to it, an empty line for XOAUTH2 and the byte
0x01 for OAUTHBEARER, as the providers answer). A response line may be as
long as a token of several thousand characters makes it. The servers, by
NAME:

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

USER, PASSWORD = b"pel", b"secret"
TOKENS = [b"pel-test-token"] + ([os.environb[b"PEL32_LONG_TOKEN"]]
                                if b"PEL32_LONG_TOKEN" in os.environb else [])
TOKEN_REFUSAL = b'{"status":"401","schemes":"Bearer","scope":"https://mail.example/"}'
# RFC 7628's form of the refusal.
BEARER_REFUSAL = b'{"status":"invalid_token","scope":"mail"}'


def authenticator(server, session, envelope, mechanism, data):
    good = isinstance(data, LoginPassword) and data.login == USER and data.password == PASSWORD
    return AuthResult(success=good, handled=False)


def token_taken(auth):
    return any(auth == b"Bearer " + token for token in TOKENS)


class TokenSMTP(SMTP):
    # The line a token's response comes on; the commands keep their limit.
    line_length_limit = 8192

    async def initial_response(self, args):
        """The mechanism's initial response: on the AUTH line, or after an
        empty challenge; None when the client gave it up."""
        if len(args) > 1:
            return base64.b64decode(args[1])
        response = await self.challenge_auth("")
        return None if response is MISSING else response

    async def auth_XOAUTH2(self, _, args):
        response = await self.initial_response(args)
        if response is None:
            return AuthResult(success=False, handled=True)
        fields = dict(part.split(b"=", 1) for part in response.split(b"\x01") if b"=" in part)
        if fields.get(b"user") == USER and token_taken(fields.get(b"auth")):
            return AuthResult(success=True, auth_data=USER)
        await self.challenge_auth(TOKEN_REFUSAL)
        return AuthResult(success=False, handled=False)

    async def auth_OAUTHBEARER(self, _, args):
        response = await self.initial_response(args)
        if response is None:
            return AuthResult(success=False, handled=True)
        header, _, rest = response.partition(b"\x01")
        fields = dict(part.split(b"=", 1) for part in rest.split(b"\x01") if b"=" in part)
        if header == b"n,a=" + USER + b"," and token_taken(fields.get(b"auth")):
            return AuthResult(success=True, auth_data=USER)
        if await self.challenge_auth(BEARER_REFUSAL) != b"\x01":
            await self.push("501 5.5.2 Expected the byte 0x01")
            return AuthResult(success=False, handled=True)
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
