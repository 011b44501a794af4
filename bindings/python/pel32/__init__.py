"""Python access to the pel32 e-mail client library.

A `Library` attaches the shared library for a number of channels, with
the library's current profile (today's behaviour: UTF-8 text and names
intact, no fixed waits; `classic=True` keeps the designed one); each
`Channel` talks to one SMTP, POP3 or IMAP server at a time:

    with pel32.Library(channels=1) as lib, lib.channel(0) as chan:
        chan.connect_smtp("mail.example.org", sender="Me <me@example.org>")
        chan.send(to=["you@example.org"], subject="Hi", text="Hello.")

TLS and login are keyword arguments of the connect methods:

    chan.connect_smtp("smtp.example.org", sender="me@example.org",
                      security=pel32.Security.STARTTLS, user="me@example.org",
                      password="app password")

An IMAP folder is read with the same mailbox methods, and IMAP's own:

    chan.connect_imap("imap.example.org", user="me@example.org",
                      oauth_token=token, security=pel32.Security.IMPLICIT)
    for uid in chan.search("UNSEEN"):
        chan.move(uid, "Archive")

Every failure raises `Pel32Error` with the library's code and text;
certificate faults raise its subclass `CertificateError` (a `TlsError`),
refused logins (POP3 "USER"/"PASS" and IMAP "LOGIN" included)
`AuthenticationError`, an IMAP command the server refuses `ImapError`.
"""
from .api import (
    Address,
    AuthenticationError,
    AuthMechanism,
    CertificateError,
    Channel,
    FetchedMessage,
    ImapError,
    Library,
    Message,
    MessageInfo,
    Part,
    Pel32Error,
    Security,
    TlsError,
    verify_format,
)
from .constants import *  # noqa: F401,F403  the header's named codes

__all__ = [
    "Address",
    "AuthMechanism",
    "AuthenticationError",
    "CertificateError",
    "Channel",
    "FetchedMessage",
    "ImapError",
    "Library",
    "Message",
    "MessageInfo",
    "Part",
    "Pel32Error",
    "Security",
    "TlsError",
    "verify_format",
]
__version__ = "3.3.2"
