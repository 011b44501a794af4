"""The Pythonic layer: a Library of channels, a Channel per connection."""
import ctypes
import datetime
import enum
import os
from dataclasses import dataclass, field
from typing import Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Type, Union

from . import _native, constants
from .constants import (
    DEBUG_IMAP_FOLDER,
    DEBUG_LAST_REPLY,
    DEBUG_MESSAGE_ID,
    DEBUG_SAVED_NAMES,
    DEBUG_SAVED_PATH,
    DEBUG_TEXT_FILE,
    DEBUG_TLS_FAILURE,
    PARAM_ALLOW_PLAIN_LOGIN,
    PARAM_AUTH_MECHANISM,
    PARAM_CA_FILE_ONLY,
    PARAM_FAST_MODE,
    PARAM_IMAP,
    PARAM_IMAP_MARK_SEEN,
    PARAM_IMAP_SERVER_PORT,
    PARAM_LIST_SEPARATOR,
    PARAM_MODERN_MAIL,
    PARAM_PATH_NAME_SEPARATOR,
    PARAM_POP3_SERVER_PORT,
    PARAM_PROFILE,
    PARAM_READABLE_TEXT,
    PARAM_SAVED_PATH_INDEX,
    PARAM_SECURITY,
    PARAM_SMTP_SERVER_PORT,
    PARAM_TLS_NO_VERIFY,
    PEL_ERR_AUTH_REFUSED,
    PEL_ERR_BAD_CHANNEL,
    PEL_ERR_CA_FILE,
    PEL_ERR_IMAP_ARGUMENT,
    PEL_ERR_IMAP_ERROR,
    PEL_ERR_IMAP_NO_FOLDER,
    PEL_ERR_IMAP_REFUSED,
    PEL_ERR_IMAP_ONLY,
    PEL_ERR_NO_AUTH_MECHANISM,
    PEL_ERR_NO_CREDENTIALS,
    PEL_ERR_NOT_ATTACHED,
    PEL_ERR_NULL_POINTER,
    PEL_ERR_OAUTH_TOKEN_REFUSED,
    PEL_ERR_PARAM_TOO_LONG,
    PEL_ERR_PLAIN_LOGIN_REFUSED,
    PEL_ERR_POP3_ERROR,
    PEL_ERR_STARTTLS_NOT_OFFERED,
    PEL_ERR_TLS_EXPIRED,
    PEL_ERR_TLS_HANDSHAKE,
    PEL_ERR_TLS_NAME_MISMATCH,
    PEL_ERR_TLS_PIN_MISMATCH,
    PEL_ERR_TLS_UNAVAILABLE,
    PEL_ERR_TLS_UNTRUSTED,
    PEL_ERR_TLS_VERSION,
    PEL_PROFILE_CURRENT,
    PEL_PROFILE_DESIGNED,
    STAT_ATTACHMENTS_SAVED,
    STAT_DATA_AND_FILE_BYTES,
    STAT_DATA_BYTES,
    STAT_IMAP_UIDVALIDITY,
    STAT_SAVED_PATH_LENGTH,
    STAT_SAVED_PATHS,
    STAT_TLS_ACTIVE,
    STRPARAM_AUTH_PASSWORD,
    STRPARAM_AUTH_USER,
    STRPARAM_CA_FILE,
    STRPARAM_HTML_FILE,
    STRPARAM_INLINE_IMAGES,
    STRPARAM_IN_REPLY_TO,
    STRPARAM_REFERENCES,
    STRPARAM_SENT_COPY,
    STRPARAM_DKIM_DOMAIN,
    STRPARAM_DKIM_SELECTOR,
    STRPARAM_DKIM_KEY,
    STRPARAM_DKIM_IDENTITY,
    PARAM_DKIM_CANON,
    PARAM_DKIM_EXPIRY,
    PEL_ERR_DKIM_KEY_UNREADABLE,
    PEL_ERR_DKIM_KEY_TYPE,
    PEL_ERR_DKIM_SETTING,
    PEL_ERR_DKIM_TOO_MANY,
    PEL_ERR_DKIM_UNAVAILABLE,
    STRPARAM_IMAP_FOLDER,
    STRPARAM_OAUTH_TOKEN,
)

PathLike = Union[str, "os.PathLike[str]"]
# An attachment: a path, or (path, the name to announce it under).
Attachment = Union[PathLike, Tuple[PathLike, str]]

_TEXT_AREA = 1024  # room for any text the library gives back
# The folders' and the search's answers start with this room and grow while
# the library leaves out what does not fit, up to _MOST_ANSWER_AREA.
_ANSWER_AREA = 64 * 1024
_MOST_ANSWER_AREA = 64 * 1024 * 1024

# The characters between the entries of an attachment list (and between
# the saved names the library reports), and between a path and the name it
# is announced under: control characters, which no file name of any sense
# holds, so that a name with ',' or '|' is one name. The library takes
# them process-wide (integer parameters 25 and 26); every Library sets them.
_LIST_SEPARATOR = "\x1f"
_NAME_SEPARATOR = "\x1e"


class Security(enum.IntEnum):
    """How a channel's connection is encrypted."""

    NONE = 0  # plain text, as the library was designed
    STARTTLS = 1  # plain start, then STARTTLS (SMTP, IMAP) or STLS (POP3); required
    IMPLICIT = 2  # TLS from the first byte (ports 465, 995 and 993)
    WHEN_OFFERED = 3  # STARTTLS or STLS when the server offers it, else plain


class AuthMechanism(enum.IntEnum):
    """The login mechanism; AUTO lets the library choose from what the
    server offers (XOAUTH2 with a token, else PLAIN, else LOGIN)."""

    AUTO = 0
    PLAIN = 1
    LOGIN = 2  # SMTP only
    XOAUTH2 = 3


# The port each protocol uses when none is given, by its security.
_DEFAULT_PORTS = {
    "smtp": {Security.NONE: 25, Security.STARTTLS: 587, Security.IMPLICIT: 465,
             Security.WHEN_OFFERED: 25},
    "pop3": {Security.NONE: 110, Security.STARTTLS: 110, Security.IMPLICIT: 995,
             Security.WHEN_OFFERED: 110},
    "imap": {Security.NONE: 143, Security.STARTTLS: 143, Security.IMPLICIT: 993,
             Security.WHEN_OFFERED: 143},
}


class Pel32Error(Exception):
    """A failure reported by the library: its code (a PEL_ERR_* constant)
    and its text, which after a server's refusal ends with the server's
    reply line. The subclasses below sort the TLS and login failures."""

    def __init__(self, code: int, text: str) -> None:
        super().__init__("%s (%d)" % (text, code))
        self.code = code
        self.text = text


class TlsError(Pel32Error):
    """The encrypted connection could not be made: a failed handshake, a
    server without STARTTLS/STLS, no TLS in this build, an unreadable CA
    file. `detail` is the TLS library's own reason for a failed handshake
    ("" when it gave none)."""

    def __init__(self, code: int, text: str, detail: str = "") -> None:
        super().__init__(code, text)
        self.detail = detail
        if detail:
            self.args = ("%s (%d): %s" % (text, code, detail),)


class CertificateError(TlsError):
    """The server's certificate failed a check: not trusted, issued for
    another name, or out of date."""


class ImapError(Pel32Error):
    """An IMAP server refused a command (NO or BAD) of folders(), select(),
    search(), flags(), copy(), move(), append() or idle(), or the folder of
    connect_imap (PEL_ERR_IMAP_NO_FOLDER, `folder` names it); the text ends
    with the server's answer. The connection stays after a method's
    refusal, not after PEL_ERR_IMAP_REFUSED (the greeting, or a fetch or
    delete refused) nor after a failed connect."""

    def __init__(self, code: int, text: str, folder: str = "") -> None:
        super().__init__(code, text)
        self.folder = folder
        if folder:
            self.args = ("%s (%d), folder %r" % (text, code, folder),)


class AuthenticationError(Pel32Error):
    """The login failed: refused by the server (PEL_ERR_AUTH_REFUSED;
    PEL_ERR_POP3_ERROR for a refused POP3 "USER" or "PASS";
    PEL_ERR_OAUTH_TOKEN_REFUSED when the server says the token expired or is
    invalid: get a new one), refused on an unencrypted connection, no
    mechanism in common, or credentials missing."""


_ERROR_CLASSES: Dict[int, Type[Pel32Error]] = {
    PEL_ERR_TLS_HANDSHAKE: TlsError,
    PEL_ERR_STARTTLS_NOT_OFFERED: TlsError,
    PEL_ERR_TLS_UNAVAILABLE: TlsError,
    PEL_ERR_CA_FILE: TlsError,
    PEL_ERR_TLS_UNTRUSTED: CertificateError,
    PEL_ERR_TLS_NAME_MISMATCH: CertificateError,
    PEL_ERR_TLS_EXPIRED: CertificateError,
    PEL_ERR_TLS_PIN_MISMATCH: CertificateError,
    PEL_ERR_TLS_VERSION: TlsError,
    PEL_ERR_AUTH_REFUSED: AuthenticationError,
    PEL_ERR_OAUTH_TOKEN_REFUSED: AuthenticationError,
    PEL_ERR_PLAIN_LOGIN_REFUSED: AuthenticationError,
    PEL_ERR_NO_AUTH_MECHANISM: AuthenticationError,
    PEL_ERR_NO_CREDENTIALS: AuthenticationError,
    PEL_ERR_IMAP_ERROR: ImapError,
    PEL_ERR_IMAP_NO_FOLDER: ImapError,
    PEL_ERR_IMAP_REFUSED: ImapError,
}
# The failures after which the connection stays: refusals of IMAP commands
# and arguments refused before anything was sent.
_CONNECTION_KEPT = (PEL_ERR_NOT_ATTACHED, PEL_ERR_BAD_CHANNEL, PEL_ERR_IMAP_ERROR,
                    PEL_ERR_IMAP_NO_FOLDER, PEL_ERR_IMAP_ARGUMENT, PEL_ERR_IMAP_ONLY, PEL_ERR_NULL_POINTER,
                    PEL_ERR_PARAM_TOO_LONG, PEL_ERR_DKIM_KEY_UNREADABLE, PEL_ERR_DKIM_KEY_TYPE,
                    PEL_ERR_DKIM_SETTING, PEL_ERR_DKIM_TOO_MANY, PEL_ERR_DKIM_UNAVAILABLE)
# The failures that happen inside a handshake, which the TLS library explains.
_HANDSHAKE_FAILURES = (PEL_ERR_TLS_HANDSHAKE, PEL_ERR_TLS_UNTRUSTED, PEL_ERR_TLS_NAME_MISMATCH,
                       PEL_ERR_TLS_EXPIRED)


@dataclass(frozen=True)
class MessageInfo:
    """One message of a POP3 mailbox (or an IMAP folder: the uid is then the
    folder's UIDVALIDITY, '.', and the message's UID)."""

    number: int
    size: int
    uid: str


@dataclass(frozen=True)
class FetchedMessage:
    """A message fetched into a file, and the attachment files saved.

    received_bytes is the size of the message as it came from the server
    (its lines with their line ends, the server's doubled dots taken away)."""

    number: int
    path: str
    received_bytes: int
    attachments_saved: int
    # The saved files, each path whole (the library keeps 8 KiB of paths
    # for a retrieval: a message with very many attachments may name fewer).
    attachments: List[str] = field(default_factory=list)
    # The message's text as UTF-8 beside the message file ("N.txt", or
    # "N.html" when it has only HTML), when fetch was asked for it.
    text_path: Optional[str] = None
    # What the message is (in modern mail mode; None in the designed one).
    message: Optional["Message"] = None


@dataclass(frozen=True)
class Address:
    """One address of a fetched message's From, To, Cc or Reply-To: the
    display name ("" for none) and the address, decoded."""

    name: str
    address: str


@dataclass(frozen=True)
class Part:
    """One part of a fetched message that is not a multipart (an enclosed
    message saved whole is one part): its content type and charset in lower
    case, its decoded name, decoded size in bytes, Content-ID, disposition
    ("inline", "attachment" or ""), and the path it was saved to (None when
    it was not saved)."""

    content_type: str
    charset: str
    name: str
    size: int
    content_id: str
    disposition: str
    path: Optional[str]


@dataclass(frozen=True)
class Message:
    """What a fetched message is, decoded to UTF-8 (encoded words, RFC 2231
    names): the first From, To, Cc and Reply-To fields of its top header,
    Subject, Date as written and as a UTC datetime (None when it is no
    date), Message-ID, In-Reply-To, References, and its parts. A text the
    message lacks is "". `cut` is 0, or what the library had to leave out
    (the sum of 1, a header field past 16 KiB; 2, addresses past 512; 4,
    parts past 128; 8, texts past 32 KiB or one too long: STAT_DESCRIPTION_CUT)."""

    from_: List[Address]
    to: List[Address]
    cc: List[Address]
    reply_to: List[Address]
    subject: str
    date: str
    date_utc: Optional[datetime.datetime]
    message_id: str
    in_reply_to: str
    references: str
    parts: List[Part]
    cut: int = 0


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
    """The library's attachment list: any path and any name, ',' and '|'
    included; only the separators' own control characters are refused."""
    entries = []
    for attachment in attachments:
        if isinstance(attachment, tuple):
            path, name = attachment
            parts = [_path(path), name]
        else:
            parts = [_path(attachment)]
        for part in parts:
            if _LIST_SEPARATOR in part or _NAME_SEPARATOR in part:
                raise ValueError("an attachment path or name holds the control character "
                                 "\\x1f or \\x1e: %r" % part)
        entries.append(_NAME_SEPARATOR.join(parts))
    return os.fsencode(_LIST_SEPARATOR.join(entries)) if entries else None


def _inline_list(images: Sequence[Tuple[PathLike, str]]) -> bytes:
    """The library's inline image list: PATH|CID entries, the Content-ID
    after the last '|', separated as attachment entries are."""
    entries = []
    for path, cid in images:
        path = _path(path)
        if _LIST_SEPARATOR in path:
            raise ValueError("an inline image path holds the control character \\x1f: %r"
                             % path)
        entries.append(path + "|" + cid)
    return os.fsencode(_LIST_SEPARATOR.join(entries))


def verify_format(address: str) -> None:
    """Raises Pel32Error unless the address ("<a@b>" or "Name <a@b>") has an
    acceptable form. Needs no Library."""
    code = _native.load().pelVerifyFormat(_encode(address))
    if code != 1:
        raise Pel32Error(code, _error_text(0, code))


class Library:
    """The library attached for `channels` channels (1 to 128) until close()
    or the end of a with block. One Library exists at a time in a process.

    It runs with the library's current profile, today's behaviour: modern
    mail mode (UTF-8 text, subjects, names and attachment names sent intact,
    messages fetched whole), no fixed waits, STARTTLS when a server offers
    it. classic=True keeps the library's designed behaviour instead (and
    modern_mail=True on a connect still turns modern mail mode on)."""

    def __init__(self, channels: int = 1, classic: bool = False) -> None:
        if channels < 1:
            raise ValueError("a Library needs at least one channel")
        self._native = _native.load()
        result = self._native.pelAttach(channels)
        if result != 1:
            raise Pel32Error(result, _error_text(0, result))
        self.channels = channels
        self.classic = classic
        self._open = True
        # The TLS and login settings the keyword arguments of the connect
        # methods gave each channel: the library keeps them per channel
        # until pelRelease, so a later connect without them must undo them.
        self._settings: Dict[int, Dict[Tuple[str, int], Union[int, bytes]]] = {}
        # The profile is process-wide and outlives a release: it is set
        # either way, so that an earlier Library's choice does not linger.
        native = self._native
        native.pelIntegerParam(0, PARAM_PROFILE,
                               PEL_PROFILE_DESIGNED if classic else PEL_PROFILE_CURRENT)
        native.pelIntegerParam(0, PARAM_LIST_SEPARATOR, ord(_LIST_SEPARATOR))
        native.pelIntegerParam(0, PARAM_PATH_NAME_SEPARATOR, ord(_NAME_SEPARATOR))
        # Modern mail mode is the profile's; it is set on each channel too,
        # so that the package knows which mode a channel is in (which tells
        # how a fetched message's bytes are counted).
        self._modern: Dict[int, bool] = {}
        for number in range(channels):
            native.pelIntegerParam(number, PARAM_MODERN_MAIL, 0 if classic else 1)
            self._modern[number] = not classic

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
    """One numbered channel: one connection to an SMTP, POP3 or IMAP server
    at a time. Each call runs to the end before it returns. A with block
    closes the connection at its end ("QUIT", or over IMAP "CLOSE" and
    "LOGOUT"), or drops it after an exception."""

    def __init__(self, library: Library, number: int) -> None:
        self.library = library
        self.number = number
        self._native = library._native
        self._connected = False

    # ---- common ----------------------------------------------------------

    def _check(self, result: int) -> int:
        if result < 0:
            if result not in _CONNECTION_KEPT:
                # A failed step has closed the connection.
                self._connected = False
            raise self._error(result)
        return result

    def _error(self, code: int) -> Pel32Error:
        text = _error_text(self.number, code)
        kind = _ERROR_CLASSES.get(code, Pel32Error)
        if issubclass(kind, TlsError):
            detail = self._text(DEBUG_TLS_FAILURE) if code in _HANDSHAKE_FAILURES else ""
            return kind(code, text, detail)
        return kind(code, text)

    def _text(self, code: int) -> str:
        area = ctypes.create_string_buffer(_TEXT_AREA)
        self._check(self._native.pelDebug(self.number, code, area, len(area)))
        return area.value.decode("utf-8", "replace")

    def set_integer(self, code: int, value: int) -> None:
        """Sets integer parameter `code` (a PARAM_* constant). The list
        separators (PARAM_LIST_SEPARATOR, PARAM_PATH_NAME_SEPARATOR) are the
        package's own: send() and fetch() rely on them."""
        if self._check(self._native.pelIntegerParam(self.number, code, value)) != 1:
            raise ValueError("unknown integer parameter %d" % code)
        if code == PARAM_MODERN_MAIL:
            self.library._modern[self.number] = value != 0

    def set_text(self, code: int, text: str) -> int:
        """Sets string parameter `code` (a STRPARAM_* constant); returns the
        library's result."""
        return self._check(self._native.pelStringParam(self.number, code, _encode(text)))

    def statistic(self, code: int) -> int:
        """pelStatistics `code` (a STAT_* constant) of the channel."""
        return self._native.pelStatistics(self.number, code)

    @property
    def tls_active(self) -> bool:
        """Whether the channel's connection is encrypted now."""
        return self.statistic(STAT_TLS_ACTIVE) == 1

    @property
    def message_id(self) -> str:
        """The Message-ID (with its angle brackets) of the last message sent
        on the channel in modern mail mode; "" before the first."""
        return self._text(DEBUG_MESSAGE_ID)

    def _apply(self, integers: Dict[int, int], texts: Dict[int, bytes],
               secrets: Dict[int, str]) -> None:
        """Gives the channel these TLS and login settings, touching only the
        ones that differ from what the channel holds, so that a channel that
        never uses them keeps the library's designed behaviour (a log with
        the POP3 password, for one). Secrets are always given again: the
        library forgets them when a connection ends; only whether one was
        given is remembered here."""
        # Integer and string parameters have numbers of their own.
        held = self.library._settings.setdefault(self.number, {})
        for code, number in integers.items():
            if held.get(("integer", code), self._profile_value(code)) != number:
                self.set_integer(code, number)
                held[("integer", code)] = number
        for code, text in texts.items():
            if held.get(("text", code), b"") != text:
                self._check(self._native.pelStringParam(self.number, code, text))
                held[("text", code)] = text
        for code, secret in secrets.items():
            if secret or held.get(("secret", code)):
                self.set_text(code, secret)
                held[("secret", code)] = 1 if secret else 0

    def _profile_value(self, code: int) -> int:
        """What the channel holds for an integer the package has not set:
        the profile's security (so that Security.NONE asked for under the
        current profile is given to a fresh channel), else 0."""
        if code == PARAM_SECURITY:
            return int(self._security(None))
        return 0

    def _apply_modes(self, modern_mail: Optional[bool], fast: Optional[bool]) -> None:
        for code, on in ((PARAM_MODERN_MAIL, modern_mail), (PARAM_FAST_MODE, fast)):
            if on is not None:
                self.set_integer(code, 1 if on else 0)

    def _security(self, security: Optional[Security]) -> Security:
        """The security asked for, or the Library's choice for None."""
        if security is not None:
            return Security(security)
        return Security.NONE if self.library.classic else Security.WHEN_OFFERED

    @staticmethod
    def _tls_integers(security: Security, ca_file: Optional[PathLike], ca_file_only: bool,
                      verify: bool, mechanism: AuthMechanism,
                      allow_plain_login: bool) -> Dict[int, int]:
        if ca_file_only and ca_file is None:
            raise ValueError("ca_file_only needs a ca_file")
        return {
            PARAM_SECURITY: int(Security(security)),
            PARAM_ALLOW_PLAIN_LOGIN: 1 if allow_plain_login else 0,
            PARAM_TLS_NO_VERIFY: 0 if verify else 1,
            PARAM_CA_FILE_ONLY: 1 if ca_file_only else 0,
            PARAM_AUTH_MECHANISM: int(AuthMechanism(mechanism)),
        }

    @staticmethod
    def _ca_file(ca_file: Optional[PathLike]) -> bytes:
        return b"" if ca_file is None else os.fsencode(_path(ca_file))

    @staticmethod
    def _optional_path(path: Optional[PathLike]) -> bytes:
        return b"" if path is None else os.fsencode(_path(path))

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

    def connect_smtp(self, server: str, sender: str, port: Optional[int] = None,
                     reply_to: Optional[str] = None, *,
                     security: Optional[Security] = None,
                     allow_plain_login: bool = False,
                     user: Optional[str] = None, password: Optional[str] = None,
                     oauth_token: Optional[str] = None,
                     mechanism: AuthMechanism = AuthMechanism.AUTO,
                     ca_file: Optional[PathLike] = None, ca_file_only: bool = False,
                     verify: bool = True, modern_mail: Optional[bool] = None,
                     fast: Optional[bool] = None) -> None:
        """Connects to an SMTP server, greets it and, with a `user`, logs in.
        `sender` is "a@b" or "Name <a@b>".

        security: Security.NONE (port 25 by default), STARTTLS (587),
        IMPLICIT (465) or WHEN_OFFERED (25); None (the default) is the
        Library's choice: WHEN_OFFERED with its current profile, NONE with
        classic=True. A login goes over an unencrypted connection only with
        allow_plain_login=True (with classic=True and no TLS asked for, the
        designed login goes as ever). user with password, or with oauth_token (XOAUTH2):
        the login; mechanism forces one. ca_file: a PEM file of further
        roots to trust (only those with ca_file_only); verify=False turns
        every certificate check off (tests and private servers only).
        modern_mail and fast turn those modes of the channel on or off
        (None leaves them as they are: on with the Library's current
        profile, off with classic=True): modern mail sends UTF-8 text,
        subjects and attachment names, and fetches messages whole.

        Raises CertificateError, TlsError, AuthenticationError or
        Pel32Error."""
        if (password is not None or oauth_token is not None) and not user:
            raise ValueError("a password or token needs a user")
        security = self._security(security)
        self._apply(self._tls_integers(security, ca_file, ca_file_only, verify, mechanism,
                                       allow_plain_login),
                    {STRPARAM_CA_FILE: self._ca_file(ca_file),
                     STRPARAM_AUTH_USER: (user or "").encode("utf-8")},
                    {STRPARAM_AUTH_PASSWORD: password or "", STRPARAM_OAUTH_TOKEN: oauth_token or ""})
        self._apply_modes(modern_mail, fast)
        if port is None:
            port = _DEFAULT_PORTS["smtp"][Security(security)]
        self.set_integer(PARAM_SMTP_SERVER_PORT, port)
        self._check(self._native.pelSmtpConnect(self.number, _encode(server),
                                                _encode(_bracketed(sender)),
                                                _encode(reply_to)))
        self._connected = True

    def send(self, to: Union[str, Iterable[str]], subject: str = "", text: str = "",
             cc: Union[str, Iterable[str], None] = None,
             bcc: Union[str, Iterable[str], None] = None,
             attachments: Sequence[Attachment] = (),
             text_file: Optional[PathLike] = None,
             html_file: Optional[PathLike] = None,
             sent_copy: Optional[PathLike] = None,
             inline: Sequence[Tuple[PathLike, str]] = (),
             in_reply_to: str = "",
             references: Union[str, Iterable[str]] = "") -> None:
        """Sends one message on a connected SMTP channel. Addresses are
        "a@b" or "Name <a@b>"; BCC addresses go in no header line. The text
        is `text`, or the content of `text_file`. Attachments are paths, or
        (path, name to announce) pairs.

        html_file: in modern mail mode, a file of HTML sent with the text as
        its plain-text alternative. inline: (path, Content-ID) pairs of the
        images the HTML shows as <img src="cid:ID">, sent inline with it in a
        multipart/related part. sent_copy: a file that gets the exact
        bytes of the message as the server receives them, ready for
        append() to a Sent folder. in_reply_to and references: in modern
        mail mode, the Message-IDs (with their angle brackets) of the
        message answered and of the thread; message_id gives the one made
        for this message after the send."""
        if not isinstance(references, str):
            references = " ".join(references)
        self._apply({}, {STRPARAM_HTML_FILE: self._optional_path(html_file),
                         STRPARAM_SENT_COPY: self._optional_path(sent_copy),
                         STRPARAM_INLINE_IMAGES: _inline_list(inline),
                         STRPARAM_IN_REPLY_TO: _encode(in_reply_to) or b"",
                         STRPARAM_REFERENCES: _encode(references) or b""}, {})
        if text_file is not None:
            message = b"@" + os.fsencode(_path(text_file))
        elif text.startswith("@"):
            raise ValueError("a text beginning with '@' names a file: use text_file")
        else:
            message = _encode(text)
        self._check(self._native.pelSendEmail(
            self.number, _address_list(to), _address_list(cc), _address_list(bcc),
            _encode(subject), message, _attachment_list(attachments)))

    def sign_dkim(self, domain: str, keys: Sequence[Tuple[str, PathLike]], *,
                  canonicalization: str = "relaxed", identity: str = "",
                  expiry: int = 0) -> None:
        """Signs every message the channel sends from now on with DKIM for
        `domain`: one signature per (selector, key) pair, at most three, the
        key a PEM file's path or its PEM text (an RSA key signs rsa-sha256,
        an Ed25519 key ed25519-sha256). canonicalization: "relaxed" or
        "simple"; identity: the i= address, of the domain or one below it;
        expiry: seconds until the signature expires (x=), 0 for never. An
        empty `keys` stops the signing.

        Raises Pel32Error (PEL_ERR_DKIM_KEY_UNREADABLE, PEL_ERR_DKIM_KEY_TYPE,
        PEL_ERR_DKIM_SETTING, ...) for a key or setting that cannot sign."""
        if canonicalization not in ("relaxed", "simple"):
            raise ValueError("canonicalization is 'relaxed' or 'simple'")
        self.set_text(STRPARAM_DKIM_KEY, "")
        if not keys:
            return
        self.set_text(STRPARAM_DKIM_DOMAIN, domain)
        self.set_text(STRPARAM_DKIM_IDENTITY, identity)
        self.set_integer(PARAM_DKIM_CANON, 1 if canonicalization == "simple" else 0)
        self.set_integer(PARAM_DKIM_EXPIRY, expiry)
        for selector, key in keys:
            self.set_text(STRPARAM_DKIM_SELECTOR, selector)
            self._check(self._native.pelStringParam(self.number, STRPARAM_DKIM_KEY,
                                                    os.fsencode(_path(key))))

    # ---- POP3 ------------------------------------------------------------

    def connect_pop3(self, server: str, user: str, password: Optional[str] = None,
                     port: Optional[int] = None, *,
                     security: Optional[Security] = None,
                     allow_plain_login: bool = False,
                     oauth_token: Optional[str] = None,
                     mechanism: AuthMechanism = AuthMechanism.AUTO,
                     ca_file: Optional[PathLike] = None, ca_file_only: bool = False,
                     verify: bool = True, modern_mail: Optional[bool] = None,
                     fast: Optional[bool] = None) -> None:
        """Connects to a POP3 server and logs in: "USER"/"PASS" with the
        password, or XOAUTH2 with oauth_token instead (mechanism PLAIN asks
        for "AUTH PLAIN" with the password).

        security: Security.NONE (port 110 by default), STARTTLS (STLS, 110),
        IMPLICIT (995), WHEN_OFFERED (110) or None, allow_plain_login, ca_file, ca_file_only, verify, modern_mail and
        fast as for connect_smtp.

        Raises CertificateError, TlsError, AuthenticationError (also for a
        refused "USER" or "PASS": PEL_ERR_POP3_ERROR) or Pel32Error."""
        security = self._security(security)
        integers = self._tls_integers(security, ca_file, ca_file_only, verify, mechanism,
                                      allow_plain_login)
        integers[PARAM_IMAP] = 0
        self._apply(integers, {STRPARAM_CA_FILE: self._ca_file(ca_file)},
                    {STRPARAM_OAUTH_TOKEN: oauth_token or ""})
        self._apply_modes(modern_mail, fast)
        if port is None:
            port = _DEFAULT_PORTS["pop3"][Security(security)]
        self.set_integer(PARAM_POP3_SERVER_PORT, port)
        self._login(server, user, password, oauth_token)

    def _login(self, server: str, user: str, password: Optional[str],
               oauth_token: Optional[str]) -> None:
        """pelPop3Connect, over POP3 or IMAP as the channel is set."""
        if password is None and oauth_token is not None:
            password = ""  # the token stands in for it
        try:
            self._check(self._native.pelPop3Connect(self.number, _encode(server), _encode(user),
                                                    _encode(password)))
        except Pel32Error as error:
            # A refusal during the POP3 connect is the login's: "USER" or
            # "PASS" refused.
            if error.code == PEL_ERR_POP3_ERROR and type(error) is Pel32Error:
                raise AuthenticationError(error.code, error.text) from None
            raise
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
              file_name: Optional[str] = None,
              readable_text: Optional[bool] = None) -> FetchedMessage:
        """Fetches message `number` into directory/file_name (default
        "<number>.eml") and its attachments, decoded, into
        attachments_directory (default: directory). Both directories are
        made when missing; an existing file is never replaced.
        readable_text=True also writes the message's text as UTF-8 beside
        the message file (in modern mail mode; text_path of the result);
        None leaves the channel's setting as it is."""
        if readable_text is not None:
            self.set_integer(PARAM_READABLE_TEXT, 1 if readable_text else 0)
        directory = _path(directory)
        attach = _path(attachments_directory) if attachments_directory is not None else directory
        name = file_name if file_name is not None else "%d.eml" % number
        os.makedirs(directory, exist_ok=True)
        os.makedirs(attach, exist_ok=True)
        self._check(self._native.pelGetEmailFile(self.number, number, _encode(name),
                                                 os.fsencode(directory), os.fsencode(attach)))
        paths = self._saved_paths()
        if not paths:
            saved = self._text(DEBUG_SAVED_NAMES)
            paths = [os.path.join(attach, n) for n in saved.split(_LIST_SEPARATOR) if n]
        text_path = self._path_text(DEBUG_TEXT_FILE, 4096)
        return FetchedMessage(number, os.path.join(directory, name), self._received_bytes(),
                              self.statistic(STAT_ATTACHMENTS_SAVED), paths, text_path or None,
                              self.described())

    def described(self) -> Optional[Message]:
        """What the message the last fetch read is (fetch() gives it as
        FetchedMessage.message), or None when it is not described: fetched
        in the designed mode, or not fetched whole."""
        if self.statistic(constants.STAT_DESCRIBED) != 1:
            return None

        def text(code: int, index: int = 1) -> str:
            self.set_integer(constants.PARAM_DESCRIBED_INDEX, index)
            size = _TEXT_AREA
            while True:
                area = ctypes.create_string_buffer(size)
                placed = self._native.pelDebug(self.number, code, area, len(area))
                if placed != constants.PEL_ERR_TEXT_BUFFER_SMALL:
                    self._check(placed)
                    return area.raw[:placed].decode("utf-8", "replace")
                size *= 8

        def addresses(count_code: int, name_code: int) -> List[Address]:
            return [Address(text(name_code, i), text(name_code + 1, i))
                    for i in range(1, self.statistic(count_code) + 1)]

        parts = []
        for i in range(1, self.statistic(constants.STAT_DESCRIBED_PARTS) + 1):
            path = text(constants.DEBUG_DESCRIBED_PART_PATH, i)
            parts.append(Part(text(constants.DEBUG_DESCRIBED_PART_TYPE, i),
                              text(constants.DEBUG_DESCRIBED_PART_CHARSET, i),
                              text(constants.DEBUG_DESCRIBED_PART_NAME, i),
                              self.statistic(constants.STAT_DESCRIBED_PART_SIZE),
                              text(constants.DEBUG_DESCRIBED_PART_CONTENT_ID, i),
                              text(constants.DEBUG_DESCRIBED_PART_DISPOSITION, i),
                              path or None))
        utc = text(constants.DEBUG_DESCRIBED_DATE_UTC)
        message = Message(
            addresses(constants.STAT_DESCRIBED_FROM, constants.DEBUG_DESCRIBED_FROM_NAME),
            addresses(constants.STAT_DESCRIBED_TO, constants.DEBUG_DESCRIBED_TO_NAME),
            addresses(constants.STAT_DESCRIBED_CC, constants.DEBUG_DESCRIBED_CC_NAME),
            addresses(constants.STAT_DESCRIBED_REPLY_TO, constants.DEBUG_DESCRIBED_REPLY_TO_NAME),
            text(constants.DEBUG_DESCRIBED_SUBJECT),
            text(constants.DEBUG_DESCRIBED_DATE),
            datetime.datetime.strptime(utc, "%Y-%m-%dT%H:%M:%SZ").replace(
                tzinfo=datetime.timezone.utc) if utc else None,
            text(constants.DEBUG_DESCRIBED_MESSAGE_ID),
            text(constants.DEBUG_DESCRIBED_IN_REPLY_TO),
            text(constants.DEBUG_DESCRIBED_REFERENCES),
            parts,
            self.statistic(constants.STAT_DESCRIPTION_CUT))
        self.set_integer(constants.PARAM_DESCRIBED_INDEX, 1)
        return message

    def _path_text(self, code: int, length: int) -> str:
        """A path the library gives whole: a buffer of its length and one."""
        area = ctypes.create_string_buffer(length + 1)
        self._check(self._native.pelDebug(self.number, code, area, len(area)))
        return os.fsdecode(area.value)

    def _saved_paths(self) -> List[str]:
        """Every saved file's path of the last fetch, each read whole."""
        paths = []
        for index in range(1, self.statistic(STAT_SAVED_PATHS) + 1):
            self.set_integer(PARAM_SAVED_PATH_INDEX, index)
            paths.append(self._path_text(DEBUG_SAVED_PATH, self.statistic(STAT_SAVED_PATH_LENGTH)))
        self.set_integer(PARAM_SAVED_PATH_INDEX, 1)
        return paths

    def _received_bytes(self) -> int:
        """The bytes of the message just fetched. In modern mail mode every
        byte received is in the message file and counted by STAT_DATA_BYTES;
        STAT_FILE_BYTES counts the decoded attachments beside it, so their sum
        would count each attachment twice. The designed message file leaves
        the attachment lines out, which STAT_FILE_BYTES counts apart."""
        if self.library._modern.get(self.number, False):
            return self.statistic(STAT_DATA_BYTES)
        return self.statistic(STAT_DATA_AND_FILE_BYTES)

    def delete(self, number: int) -> None:
        """Marks message `number` for deletion; the server deletes it when
        the connection is closed."""
        self._check(self._native.pelDeleteEmail(self.number, number))

    # ---- IMAP ------------------------------------------------------------

    def connect_imap(self, server: str, user: str, password: Optional[str] = None,
                     port: Optional[int] = None, *, folder: str = "INBOX",
                     security: Optional[Security] = None,
                     allow_plain_login: bool = False,
                     oauth_token: Optional[str] = None,
                     mechanism: AuthMechanism = AuthMechanism.AUTO,
                     ca_file: Optional[PathLike] = None, ca_file_only: bool = False,
                     verify: bool = True, mark_seen: bool = False,
                     modern_mail: Optional[bool] = None, fast: Optional[bool] = None) -> None:
        """Connects to an IMAP server, logs in ("LOGIN" with the password, or
        AUTHENTICATE: XOAUTH2 with oauth_token, or the mechanism asked for)
        and selects `folder` (UTF-8). The mailbox methods (count, uid, list,
        fetch, delete) then read that folder as they read a POP3 mailbox,
        a message's uid being the folder's UIDVALIDITY, '.' and its UID;
        fetch leaves messages unread unless mark_seen. delete marks a
        message deleted; it is removed when the connection is closed or
        another folder is selected.

        security: Security.NONE (port 143 by default), STARTTLS (143),
        IMPLICIT (993), WHEN_OFFERED (143) or None, as for connect_smtp;
        allow_plain_login and the other keywords as for connect_smtp.

        Raises CertificateError, TlsError, AuthenticationError (also for a
        refused "LOGIN": PEL_ERR_AUTH_REFUSED), ImapError (a folder the
        server does not have: PEL_ERR_IMAP_NO_FOLDER) or Pel32Error."""
        security = self._security(security)
        integers = self._tls_integers(security, ca_file, ca_file_only, verify, mechanism,
                                      allow_plain_login)
        integers[PARAM_IMAP] = 1
        integers[PARAM_IMAP_MARK_SEEN] = 1 if mark_seen else 0
        self._apply(integers, {STRPARAM_CA_FILE: self._ca_file(ca_file)},
                    {STRPARAM_OAUTH_TOKEN: oauth_token or ""})
        self._apply_modes(modern_mail, fast)
        self.set_text(STRPARAM_IMAP_FOLDER, folder)
        if port is None:
            port = _DEFAULT_PORTS["imap"][security]
        self.set_integer(PARAM_IMAP_SERVER_PORT, port)
        try:
            self._login(server, user, password, oauth_token)
        except ImapError as error:
            if error.code != PEL_ERR_IMAP_NO_FOLDER:
                raise
            raise ImapError(error.code, error.text, folder) from None

    @property
    def folder(self) -> str:
        """The IMAP folder selected, "" when none."""
        return self._text(DEBUG_IMAP_FOLDER)

    @property
    def uidvalidity(self) -> int:
        """The selected folder's UIDVALIDITY, 0 when none."""
        return self.statistic(STAT_IMAP_UIDVALIDITY) & 0xFFFFFFFF

    def _answer(self, call: Callable[["ctypes.Array[ctypes.c_char]", int], int],
                separator: str) -> Tuple[int, List[str]]:
        """Runs a function that fills a buffer with items and returns their
        count, with more room while items were left out."""
        size = _ANSWER_AREA
        while True:
            area = ctypes.create_string_buffer(size)
            count = self._check(call(area, size))
            items = [i for i in area.value.decode("utf-8", "replace").split(separator) if i]
            if len(items) >= count or size >= _MOST_ANSWER_AREA:
                return count, items
            size *= 4

    def folders(self) -> List[str]:
        """The names of the server's folders (UTF-8)."""
        _, names = self._answer(
            lambda area, size: self._native.pelImapFolders(self.number, area, size), "\r\n")
        return names

    def select(self, folder: str) -> int:
        """Selects `folder` (messages marked deleted in the folder left are
        removed first); returns its count of messages. A folder that does not
        exist raises ImapError (PEL_ERR_IMAP_NO_FOLDER, `folder` naming it),
        and no folder is selected then."""
        try:
            return self._check(self._native.pelImapSelect(self.number, _encode(folder)))
        except ImapError as error:
            if error.code != PEL_ERR_IMAP_NO_FOLDER:
                raise
            raise ImapError(error.code, error.text, folder) from None

    def create(self, folder: str) -> None:
        """Creates `folder`; a folder that exists already raises ImapError."""
        self._check(self._native.pelImapCreate(self.number, _encode(folder)))

    def search(self, criteria: str = "ALL") -> List[int]:
        """The UIDs of the selected folder's messages that match `criteria`,
        IMAP search keys ("UNSEEN", 'FROM "ann" SINCE 1-Jan-2026')."""
        _, uids = self._answer(
            lambda area, size: self._native.pelImapSearch(self.number, _encode(criteria), area,
                                                          size), " ")
        return [int(uid) for uid in uids]

    @staticmethod
    def _uid(uid: int) -> int:
        """A UID as the library takes it: the 32 bits as a signed number."""
        if not 0 < uid <= 0xFFFFFFFF:
            raise ValueError("a UID is from 1 to 4294967295, not %d" % uid)
        return uid - (1 << 32) if uid > 0x7FFFFFFF else uid

    def flags(self, uid: int, flags: Union[str, Iterable[str]], set: bool = True) -> None:
        """Sets (or with set=False clears) flags ("\\Seen", keywords) of the
        message with UID `uid` of the selected folder; a message flagged
        \\Deleted is removed when the connection is closed."""
        text = flags if isinstance(flags, str) else " ".join(flags)
        self._check(self._native.pelImapFlags(self.number, self._uid(uid), _encode(text),
                                              1 if set else 0))

    def copy(self, uid: int, folder: str) -> None:
        """Copies the message with UID `uid` to `folder`."""
        self._check(self._native.pelImapCopy(self.number, self._uid(uid), _encode(folder), 0))

    def move(self, uid: int, folder: str) -> None:
        """Moves the message with UID `uid` to `folder` ("MOVE", or a copy
        and the original removed where the server has no MOVE)."""
        self._check(self._native.pelImapCopy(self.number, self._uid(uid), _encode(folder), 1))

    def append(self, folder: str, path: PathLike, flags: Union[str, Iterable[str], None] = None
               ) -> None:
        """Appends the message in the file at `path` to `folder`, with
        `flags` ("\\Seen") or none; bare LF line ends go as CR LF."""
        text = None if flags is None else flags if isinstance(flags, str) else " ".join(flags)
        self._check(self._native.pelImapAppend(self.number, _encode(folder),
                                               os.fsencode(_path(path)), _encode(text)))

    def idle(self, timeout: float) -> int:
        """Waits up to `timeout` seconds for the server to report messages
        added to or removed from the selected folder (IDLE, or NOOP now and
        then where the server has no IDLE); returns the folder's count of
        messages then."""
        limit = max(0, min(int(timeout * 1000), 0x7FFFFFFF))
        return self._check(self._native.pelImapIdle(self.number, limit))
