"""The Pythonic layer: a Library of channels, a Channel per connection."""
import ctypes
import os
from dataclasses import dataclass, field
from typing import Iterable, List, Optional, Sequence, Tuple, Union

from . import _native, constants
from .constants import (
    DEBUG_LAST_REPLY,
    DEBUG_SAVED_NAMES,
    PEL_ERR_BAD_CHANNEL,
    PEL_ERR_NOT_ATTACHED,
    PEL_ERR_POP3_ERROR,
    PARAM_POP3_SERVER_PORT,
    PARAM_SMTP_SERVER_PORT,
    STAT_ATTACHMENTS_SAVED,
    STAT_DATA_AND_FILE_BYTES,
)

PathLike = Union[str, "os.PathLike[str]"]
# An attachment: a path, or (path, the name to announce it under).
Attachment = Union[PathLike, Tuple[PathLike, str]]

_TEXT_AREA = 1024  # room for any text the library gives back


class Pel32Error(Exception):
    """A failure reported by the library: its code (a PEL_ERR_* constant)
    and its text, which after a server's refusal ends with the server's
    reply line."""

    def __init__(self, code: int, text: str) -> None:
        super().__init__("%s (%d)" % (text, code))
        self.code = code
        self.text = text


@dataclass(frozen=True)
class MessageInfo:
    """One message of a POP3 mailbox."""

    number: int
    size: int
    uid: str


@dataclass(frozen=True)
class FetchedMessage:
    """A message fetched into a file, and the attachment files saved."""

    number: int
    path: str
    received_bytes: int
    attachments_saved: int
    # The saved files the library names (a list of about 500 characters at
    # most: a message with very many attachments may name fewer).
    attachments: List[str] = field(default_factory=list)


def _encode(text: Optional[str]) -> Optional[bytes]:
    return None if text is None else text.encode("utf-8")


def _path(path: PathLike) -> str:
    return os.fspath(path)


def _error_text(chan: int, code: int) -> str:
    """The library's text of `code`; without an attached library, which the
    lookup needs, the name of the code's constant."""
    area = ctypes.create_string_buffer(_TEXT_AREA)
    placed = _native.load().pelErrorText(chan, code, area, len(area))
    if placed <= 0:
        names = [n for n, v in vars(constants).items() if n.startswith("PEL_ERR_") and v == code]
        return names[0] if names else "pel32 error %d" % code
    return area.value.decode("utf-8", "replace").rstrip("\r\n")


def _bracketed(address: str) -> str:
    """An address as the library takes it: in angle brackets, after any
    display text."""
    address = address.strip()
    return address if "<" in address else "<%s>" % address


def _address_list(addresses: Union[str, Iterable[str], None]) -> Optional[bytes]:
    if addresses is None:
        return None
    if isinstance(addresses, str):
        addresses = [addresses]
    items = [_bracketed(a) for a in addresses]
    return _encode(",".join(items)) if items else None


def _attachment_list(attachments: Sequence[Attachment]) -> Optional[bytes]:
    entries = []
    for attachment in attachments:
        if isinstance(attachment, tuple):
            path, name = attachment
            entries.append("%s|%s" % (_path(path), name))
        else:
            entries.append(_path(attachment))
    for entry in entries:
        if "," in entry:
            raise ValueError("an attachment path or name holds ',': %r" % entry)
    return os.fsencode(",".join(entries)) if entries else None


def verify_format(address: str) -> None:
    """Raises Pel32Error unless the address ("<a@b>" or "Name <a@b>") has an
    acceptable form. Needs no Library."""
    code = _native.load().pelVerifyFormat(_encode(address))
    if code != 1:
        raise Pel32Error(code, _error_text(0, code))


class Library:
    """The library attached for `channels` channels (1 to 128) until close()
    or the end of a with block. One Library exists at a time in a process."""

    def __init__(self, channels: int = 1) -> None:
        if channels < 1:
            raise ValueError("a Library needs at least one channel")
        self._native = _native.load()
        result = self._native.pelAttach(channels)
        if result != 1:
            raise Pel32Error(result, _error_text(0, result))
        self.channels = channels
        self._open = True

    def channel(self, number: int = 0) -> "Channel":
        if not 0 <= number < self.channels:
            raise ValueError("channel %d is not in 0..%d" % (number, self.channels - 1))
        return Channel(self, number)

    def close(self) -> None:
        if self._open:
            self._open = False
            self._native.pelRelease()

    def __enter__(self) -> "Library":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class Channel:
    """One numbered channel: one connection to an SMTP or POP3 server at a
    time. Each call runs to the end before it returns. A with block closes
    the connection at its end ("QUIT"), or drops it after an exception."""

    def __init__(self, library: Library, number: int) -> None:
        self.library = library
        self.number = number
        self._native = library._native
        self._connected = False

    # ---- common ----------------------------------------------------------

    def _check(self, result: int) -> int:
        if result < 0:
            if result not in (PEL_ERR_NOT_ATTACHED, PEL_ERR_BAD_CHANNEL):
                # A failed step has closed the connection.
                self._connected = False
            raise Pel32Error(result, _error_text(self.number, result))
        return result

    def _text(self, code: int) -> str:
        area = ctypes.create_string_buffer(_TEXT_AREA)
        self._check(self._native.pelDebug(self.number, code, area, len(area)))
        return area.value.decode("utf-8", "replace")

    def set_integer(self, code: int, value: int) -> None:
        """Sets integer parameter `code` (a PARAM_* constant)."""
        if self._check(self._native.pelIntegerParam(self.number, code, value)) != 1:
            raise ValueError("unknown integer parameter %d" % code)

    def set_text(self, code: int, text: str) -> int:
        """Sets string parameter `code` (a STRPARAM_* constant); returns the
        library's result."""
        return self._check(self._native.pelStringParam(self.number, code, _encode(text)))

    def statistic(self, code: int) -> int:
        """pelStatistics `code` (a STAT_* constant) of the channel."""
        return self._native.pelStatistics(self.number, code)

    @property
    def last_reply(self) -> str:
        """The server's last reply line, without its line end."""
        return self._text(DEBUG_LAST_REPLY).rstrip("\r\n")

    def command(self, text: str) -> str:
        """Sends one command line (at most 32 characters) and returns the
        server's first reply line."""
        self._check(self._native.pelCommand(self.number, _encode(text)))
        return self.last_reply

    def close(self) -> None:
        """Ends the connection with "QUIT"."""
        if self._connected:
            self._connected = False
            self._check(self._native.pelClose(self.number))

    def abort(self) -> None:
        """Drops the connection at once, without "QUIT"."""
        self._connected = False
        self._native.pelAbort(self.number)

    def __enter__(self) -> "Channel":
        return self

    def __exit__(self, exc_type: object, *exc: object) -> None:
        if exc_type is None:
            self.close()
        else:
            self.abort()

    # ---- SMTP ------------------------------------------------------------

    def connect_smtp(self, server: str, sender: str, port: int = 25,
                     reply_to: Optional[str] = None) -> None:
        """Connects to an SMTP server and greets it. `sender` is "a@b" or
        "Name <a@b>"."""
        self.set_integer(PARAM_SMTP_SERVER_PORT, port)
        self._check(self._native.pelSmtpConnect(self.number, _encode(server),
                                                _encode(_bracketed(sender)),
                                                _encode(reply_to)))
        self._connected = True

    def send(self, to: Union[str, Iterable[str]], subject: str = "", text: str = "",
             cc: Union[str, Iterable[str], None] = None,
             bcc: Union[str, Iterable[str], None] = None,
             attachments: Sequence[Attachment] = (),
             text_file: Optional[PathLike] = None) -> None:
        """Sends one message on a connected SMTP channel. Addresses are
        "a@b" or "Name <a@b>"; BCC addresses go in no header line. The text
        is `text`, or the content of `text_file`. Attachments are paths, or
        (path, name to announce) pairs."""
        if text_file is not None:
            message = b"@" + os.fsencode(_path(text_file))
        elif text.startswith("@"):
            raise ValueError("a text beginning with '@' names a file: use text_file")
        else:
            message = _encode(text)
        self._check(self._native.pelSendEmail(
            self.number, _address_list(to), _address_list(cc), _address_list(bcc),
            _encode(subject), message, _attachment_list(attachments)))

    # ---- POP3 ------------------------------------------------------------

    def connect_pop3(self, server: str, user: str, password: str, port: int = 110) -> None:
        """Connects to a POP3 server and logs in."""
        self.set_integer(PARAM_POP3_SERVER_PORT, port)
        self._check(self._native.pelPop3Connect(self.number, _encode(server), _encode(user),
                                                _encode(password)))
        self._connected = True

    def count(self) -> int:
        """The number of messages in the mailbox."""
        return self._check(self._native.pelGetEmailCount(self.number))

    def uid(self, number: int) -> str:
        """The unique id the server gives message `number`."""
        area = ctypes.create_string_buffer(256)
        self._check(self._native.pelGetEmailUID(self.number, number, area, len(area)))
        # "+OK <number> <uid>"
        words = area.value.decode("utf-8", "replace").split()
        if len(words) < 3 or words[0] != "+OK":
            raise Pel32Error(PEL_ERR_POP3_ERROR, "unexpected UIDL reply: " + " ".join(words))
        return words[2]

    def list(self) -> List[MessageInfo]:
        """Number, size and unique id of every message in the mailbox."""
        messages = []
        for number in range(1, self.count() + 1):
            size = self._check(self._native.pelGetEmailSize(self.number, number))
            messages.append(MessageInfo(number, size, self.uid(number)))
        return messages

    def fetch(self, number: int, directory: PathLike,
              attachments_directory: Optional[PathLike] = None,
              file_name: Optional[str] = None) -> FetchedMessage:
        """Fetches message `number` into directory/file_name (default
        "<number>.eml") and its attachments, decoded, into
        attachments_directory (default: directory). Both directories are
        made when missing; an existing file is never replaced."""
        directory = _path(directory)
        attach = _path(attachments_directory) if attachments_directory is not None else directory
        name = file_name if file_name is not None else "%d.eml" % number
        os.makedirs(directory, exist_ok=True)
        os.makedirs(attach, exist_ok=True)
        self._check(self._native.pelGetEmailFile(self.number, number, _encode(name),
                                                 os.fsencode(directory), os.fsencode(attach)))
        saved = self._text(DEBUG_SAVED_NAMES)
        names = [n for n in saved.split(",") if n]
        return FetchedMessage(number, os.path.join(directory, name),
                              self.statistic(STAT_DATA_AND_FILE_BYTES),
                              self.statistic(STAT_ATTACHMENTS_SAVED),
                              [os.path.join(attach, n) for n in names])

    def delete(self, number: int) -> None:
        """Marks message `number` for deletion; the server deletes it when
        the connection is closed."""
        self._check(self._native.pelDeleteEmail(self.number, number))
