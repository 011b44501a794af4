"""aiosmtpd handler for the tests of SIZE and SMTPUTF8: it records the
envelope of each message and reads its header back with Python's email
package, as a mail program with UTF-8 support reads it.

Run as: python3 -m aiosmtpd -n -u -s LIMIT -l 127.0.0.1:PORT \\
            -c envelope_recorder.EnvelopeRecorder RECORD_DIR

Each message accepted leaves RECORD_DIR/NNNNNNNN.message (written aside and
renamed before the final reply goes out), one line a record:

    MAIL_FROM <address>       the envelope, as the server decoded it
    MAIL_OPTION <parameter>   each parameter of MAIL FROM
    RCPT <address>            each recipient
    RCPT_OPTION <parameter>   each parameter of the RCPT TO lines
    SIZE <bytes>              the size of the data
    HEADER_FROM <address>     the addresses of the From and To headers, as
    HEADER_TO <address>       email.policy.SMTPUTF8 parses them

and the data itself as RECORD_DIR/NNNNNNNN.data.
"""

import email
import email.policy
import itertools
import os
import time

_counter = itertools.count(1)


def _write_aside(path, data):
    tmp = os.path.join(os.path.dirname(path), "." + os.path.basename(path))
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


class EnvelopeRecorder:
    def __init__(self, record_dir):
        self.record_dir = record_dir

    @classmethod
    def from_cli(cls, parser, *args):
        if len(args) != 1 or not os.path.isdir(args[0]):
            parser.error("EnvelopeRecorder needs one argument: an existing RECORD_DIR")
        return cls(args[0])

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content
        lines = ["MAIL_FROM " + envelope.mail_from]
        lines += ["MAIL_OPTION " + option for option in envelope.mail_options]
        lines += ["RCPT " + rcpt for rcpt in envelope.rcpt_tos]
        lines += ["RCPT_OPTION " + option for option in envelope.rcpt_options]
        lines.append("SIZE %d" % len(data))
        # A message whose header carries UTF-8 (RFC 6532) is read as UTF-8
        # text: the bytes parser would keep such bytes as surrogates.
        message = email.message_from_string(data.decode("utf-8", "replace"),
                                            policy=email.policy.SMTPUTF8)
        for name in ("From", "To"):
            header = message[name]
            for address in (header.addresses if header is not None else ()):
                lines.append("HEADER_%s %s" % (name.upper(), address.addr_spec))
        stem = os.path.join(self.record_dir, "%020d.%08d" % (time.time_ns(), next(_counter)))
        _write_aside(stem + ".data", data)
        _write_aside(stem + ".message",
                     ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape"))
        return "250 OK"
