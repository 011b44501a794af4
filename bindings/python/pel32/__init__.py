"""Python access to the pel32 e-mail client library.

A `Library` attaches the shared library for a number of channels; each
`Channel` talks to one SMTP or POP3 server at a time:

    with pel32.Library(channels=1) as lib, lib.channel(0) as chan:
        chan.connect_smtp("mail.example.org", sender="Me <me@example.org>")
        chan.send(to=["you@example.org"], subject="Hi", text="Hello.")

Every failure raises `Pel32Error` with the library's code and text.
"""
from .api import Channel, FetchedMessage, Library, MessageInfo, Pel32Error, verify_format
from .constants import *  # noqa: F401,F403  the header's named codes

__all__ = [
    "Channel",
    "FetchedMessage",
    "Library",
    "MessageInfo",
    "Pel32Error",
    "verify_format",
]
__version__ = "3.3.2"
