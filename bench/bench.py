"""The pel32 benchmarks, run by bench/run.sh (which builds the tools and
starts the servers first; see there for the command line).

Each case runs the library in its default mode and in fast mode (pelmail
--fast, pelbench --fast: integer parameter 100 on, 1 and 13 at 0) and its
peers one after the other in the same run, as separate processes; the
figures are medians over the runs:

  wall     elapsed time of the process
  cpu      user + system time of the process and its children (GNU time)
  peak rss maximum resident set size of the process (GNU time)
  calls    system calls of one more run under strace -c -f, per MiB of the
           case's data (per message for the small messages)
  rate     the case's unit of work per second of wall time

Each cell after the first column also gives its ratio to the last column
(the peer) in parentheses.

Cases:
  send     one message with a 10 MiB attachment to smtp-sink:
           pelmail send  against  curl smtp:// with the same MIME file
  fetch    one 10 MiB message from Dovecot:
           pelmail fetch (attachment decoded to a file)  against  curl pop3://
           and the peak RSS of pelmail fetch for a 1 MiB and a 100 MiB message
  multi    640 small messages to smtp-sink: pelbench with 32 channels x 20
           messages from one thread, side by side and one channel after
           another, against curl (one process per message) and Python's
           smtplib (one connection, one message after another)
  tls      the 10 MiB send over STARTTLS to bench/tls_sink.py (smtp-sink has
           no TLS) and the 10 MiB fetch over implicit TLS from Dovecot's
           pop3s port, both checking the certificate against the test CA:
           pelmail --starttls / --tls  against  curl smtp:// --ssl-reqd and
           curl pop3s://, each with --cacert. pelmail --ca-file trusts the
           test CA in addition to the system's roots, curl --cacert instead of
           them; so the peer (last column) gets a file of the system's roots
           and the test CA, and a column of curl with the test CA alone shows
           what loading the system's roots costs
  silent   CPU time while waiting on a server that accepts and then says
           nothing for a few seconds: pelmail's own loop (statistics 100-102)
           and the library's self-driving loop (pelbench --self-drive)
  imap     from bench_server over IMAP, files to the tmpfs: one 10 MiB
           message, and 1,000 small messages over one connection:
           pelmail fetch --imap  against  Python's imaplib (one connection,
           FETCH n BODY.PEEK[] a message) and curl imap:// (one process; for
           the small messages every URL in one config file, so that curl
           keeps its one connection)
"""

import argparse
import base64
import os
import re
import shutil
import ssl
import statistics
import subprocess
import sys
import time

MIB = 1 << 20
TIME = "/usr/bin/time"  # GNU time (Debian package time)


def run_measured(argv, cwd=None, stdout_path=None, may_fail=False):
    """Runs argv; returns (wall s, cpu s, peak rss KiB, stdout text, stderr text).

    The process is started by bench/measure (--measure), which gives its
    wall and CPU time to the microsecond and its peak RSS, or else by GNU
    time (hundredths of a second): a child forked straight from this script
    would count the script's own memory from before its exec in its peak
    RSS.
    """
    out = open(stdout_path or os.devnull, "wb")
    err_path = os.path.join(args.work, "stderr.txt")
    usage_path = os.path.join(args.work, "usage.txt")
    err = open(err_path, "wb")
    if args.measure:
        wrapper = [args.measure, usage_path]
    else:
        wrapper = [TIME, "-f", "%U %S %M", "-o", usage_path]
    t0 = time.monotonic()
    proc = subprocess.run(wrapper + argv, cwd=cwd, stdout=out, stderr=err,
                          stdin=subprocess.DEVNULL)
    wall = time.monotonic() - t0
    out.close()
    err.close()
    stderr_text = open(err_path, encoding="latin-1").read()
    if proc.returncode != 0 and not may_fail:
        sys.exit("bench: %s failed (exit %d):\n%s" % (" ".join(argv), proc.returncode, stderr_text))
    report = open(usage_path).read().split()
    if args.measure:
        wall = float(report[0])
    user, system, rss = report[-3:]
    stdout_text = ""
    if stdout_path:
        stdout_text = open(stdout_path, encoding="latin-1").read()
    return wall, float(user) + float(system), int(rss), stdout_text, stderr_text


class Side:
    """The runs of one side of a case."""

    def __init__(self, name):
        self.name = name
        self.walls, self.cpus, self.rsss = [], [], []
        self.notes = []
        self.calls = None

    def add(self, wall, cpu, rss):
        self.walls.append(wall)
        self.cpus.append(cpu)
        self.rsss.append(rss)

    def median(self):
        return (statistics.median(self.walls), statistics.median(self.cpus),
                statistics.median(self.rsss))


def cell(value, ref, fmt):
    text = fmt % value
    if ref is not None and ref > 0:
        text += " (%.2f)" % (value / ref)
    return text


def table(title, unit, work, sides, lines, calls_unit="MiB", calls_work=None, peer=None):
    """Markdown table of the medians of every side, each with its ratio to the
    peer: the last side, or `peer`, one of them."""
    peer = peer if peer is not None else sides[-1]
    meds = [side.median() for side in sides]
    ref = peer.median()
    lines.append("### %s\n" % title)
    lines.append("| | " + " | ".join(side.name for side in sides) + " |")
    lines.append("|---|" + "---:|" * len(sides))

    def row(label, values, ref_value, fmt):
        cells = [cell(v, ref_value if side is not peer else None, fmt)
                 for side, v in zip(sides, values)]
        lines.append("| %s | %s |" % (label, " | ".join(cells)))

    row("wall time (s)", [m[0] for m in meds], ref[0], "%.3f")
    row("CPU time, user+system (s)", [m[1] for m in meds], max(ref[1], 1e-6), "%.3f")
    row("peak RSS (MiB)", [m[2] / 1024 for m in meds], ref[2] / 1024, "%.1f")
    if all(side.calls is not None for side in sides):
        per = calls_work if calls_work is not None else work
        row("system calls per %s" % calls_unit, [side.calls / per for side in sides],
            peer.calls / per, "%.0f")
    row("throughput (%s)" % unit, [work / m[0] for m in meds], work / ref[0], "%.2f")
    lines.append("")
    lines.append("Runs: %d each; in parentheses: the ratio to %s (for throughput too, so "
                 "above 1 is faster)." % (len(sides[0].walls), peer.name))
    lines.append("Wall times of the runs: %s." % "; ".join(
        "%s: %s" % (side.name, ", ".join("%.2f" % w for w in side.walls)) for side in sides))
    for side in sides:
        for note in side.notes[:1]:
            if note:
                lines.append("")
                lines.append(note)
    lines.append("")
    flush(lines)


def flush(lines):
    print("\n".join(lines[flush.printed:]), flush=True)
    flush.printed = len(lines)


flush.printed = 0


def strace_calls(argv, cwd=None):
    """Total system calls of one run of argv and its children (strace -c -f)."""
    if not shutil.which("strace"):
        return None
    report = os.path.join(args.work, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", report] + argv, cwd=cwd or args.work,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for line in open(report):
        parts = line.split()
        if parts and parts[-1] == "total":
            return int(parts[2] if len(parts) == 4 else parts[3])
    return None


def measure(side, argv, cwd=None, note=None):
    w, c, r, _, err = run_measured(argv, cwd=cwd)
    side.add(w, c, r)
    if note:
        side.notes.append(note(err))


def write_attachment(path, size):
    # Random bytes, so that no layer can compress them.
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def mime_message(path, attachment, name, text):
    """A multipart message with `text` and `attachment` in base64, CR LF line ends."""
    data = open(attachment, "rb").read()
    boundary = "=====_bench_boundary_====="
    head = ("From: <bench@example.org>\r\nTo: <sink@example.org>\r\n"
            "Subject: bench %s\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"%s\"\r\n\r\n"
            "--%s\r\nContent-Type: text/plain\r\n\r\n%s\r\n"
            "--%s\r\nContent-Type: application/octet-stream; name=\"%s\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"%s\"\r\n\r\n" %
            (name, boundary, boundary, text, boundary, name, name))
    with open(path, "wb") as f:
        f.write(head.encode())
        for i in range(0, len(data), 57):
            f.write(base64.b64encode(data[i:i + 57]) + b"\r\n")
        f.write(("--%s--\r\n" % boundary).encode())


def message_of_size(path, attachment, name, total):
    """Writes an attachment and a message around it that is `total` bytes long."""
    # base64 lines carry 57 bytes in 78 characters; the header is small.
    raw = int((total - 600) * 57 / 78)
    write_attachment(attachment, raw)
    mime_message(path, attachment, name, "A message of %d bytes." % total)
    size = os.path.getsize(path)
    # Pad the text part so that the message has exactly the size asked for.
    if size < total:
        data = open(path, "rb").read()
        marker = b"A message of"
        at = data.index(marker)
        pad = total - size
        data = data[:at] + b"x" * pad + data[at:]
        open(path, "wb").write(data)
    return os.path.getsize(path)


def put_in_maildir(maildir, message, name):
    tmp = os.path.join(maildir, "tmp", name)
    shutil.copyfile(message, tmp)
    os.chmod(tmp, 0o644)
    os.rename(tmp, os.path.join(maildir, "new", name))


def loop_note(label):
    def note(stderr_text):
        m = re.search(r"drive loop: .*", stderr_text)
        return "One run of %s, pelmail --stats: %s." % (label, m.group(0)) if m else ""
    return note


# pelmail's own default is the current profile at full speed; --classic
# gives the library's designed default, which the "default" column measures.
MODES = [("default", ["--classic"]), ("fast", ["--classic", "--fast"])]


def send_argv(att, mode_flags, stats=True):
    sink = "127.0.0.1:%d" % args.sink_port
    return ([args.pelmail, "send", "--quiet"] + (["--stats"] if stats else []) + mode_flags +
            ["--server", sink, "--from", "<bench@example.org>", "--to", "<sink@example.org>",
             "--subject", "bench send", "--text", "One attachment of 10 MiB.", "--attach", att])


def curl_send_argv(eml):
    return ["curl", "-sS", "smtp://127.0.0.1:%d" % args.sink_port, "--mail-from",
            "bench@example.org", "--mail-rcpt", "sink@example.org", "-T", eml]


def case_send(lines):
    att = os.path.join(args.work, "att10.bin")
    eml = os.path.join(args.work, "msg10.eml")
    write_attachment(att, 10 * MIB)
    mime_message(eml, att, "att10.bin", "One attachment of 10 MiB.")
    sides = [Side("pelmail send"), Side("pelmail send --fast"), Side("curl")]
    for _ in range(args.runs):
        for side, (label, flags) in zip(sides, MODES):
            measure(side, send_argv(att, flags), note=loop_note(side.name))
        measure(sides[-1], curl_send_argv(eml))
    for side, (label, flags) in zip(sides, MODES):
        side.calls = strace_calls(send_argv(att, flags, stats=False))
    sides[-1].calls = strace_calls(curl_send_argv(eml))
    table("Send one message with a 10 MiB attachment to smtp-sink (message of %.1f MB)"
          % (os.path.getsize(eml) / 1e6), "attachment MiB/s", 10.0, sides, lines)


def message_numbers():
    """Message number by size, from `pelmail list`."""
    out = os.path.join(args.work, "list.txt")
    _, _, _, text, _ = run_measured([
        args.pelmail, "list", "--plain", "--server", "127.0.0.1:%d" % args.pop3_port,
        "--user", args.user, "--password", args.password], stdout_path=out)
    numbers = {}
    for line in text.splitlines()[1:]:
        number, size, _ = line.split(" ", 2)
        numbers[int(size)] = int(number)
    return numbers


def fetch_argv(number, outdir, mode_flags, stats=True):
    return ([args.pelmail, "fetch", "--quiet", "--plain"] + (["--stats"] if stats else []) +
            mode_flags + ["--server", "127.0.0.1:%d" % args.pop3_port, "--user", args.user,
                          "--password", args.password, "--message", str(number),
                          "--dir", os.path.relpath(outdir, args.work)])


def fetch_lib(number, outdir, side, mode_flags):
    shutil.rmtree(outdir, ignore_errors=True)
    measure(side, fetch_argv(number, outdir, mode_flags), cwd=args.work,
            note=loop_note(side.name))


def case_fetch_and_memory(lines):
    sizes = {"1m": 1 * MIB, "10m": 10 * MIB, "100m": 100 * MIB}
    atts, emls = {}, {}
    for key, total in sizes.items():
        atts[key] = os.path.join(args.work, "fetch%s.bin" % key)
        emls[key] = os.path.join(args.work, "fetch%s.eml" % key)
        got = message_of_size(emls[key], atts[key], "fetch%s.bin" % key, total)
        assert got == total, (key, got, total)
        put_in_maildir(args.maildir, emls[key], "%d.M%s.bench" % (time.time_ns(), key))
    numbers = message_numbers()
    for key, total in sizes.items():
        if total not in numbers:
            sys.exit("bench: the %s message (%d bytes) is not listed: %s" % (key, total, numbers))

    # The decoded attachment must be the original, once per mode, before timing.
    outdir = os.path.join(args.work, "f")
    n10 = numbers[sizes["10m"]]
    for label, flags in MODES:
        fetch_lib(n10, outdir, Side("check"), flags)
        saved = os.path.join(outdir, str(n10), "fetch10m.bin")
        if open(saved, "rb").read() != open(atts["10m"], "rb").read():
            sys.exit("bench: the attachment fetched in %s mode differs from the original" % label)

    sides = [Side("pelmail fetch"), Side("pelmail fetch --fast"), Side("curl")]
    url = "pop3://%s:%s@127.0.0.1:%d/%d" % (args.user, args.password, args.pop3_port, n10)
    curl = ["curl", "-sS", url, "-o", os.path.join(args.work, "c.eml")]
    for _ in range(args.runs):
        for side, (label, flags) in zip(sides, MODES):
            fetch_lib(n10, outdir, side, flags)
        measure(sides[-1], curl)
    for side, (label, flags) in zip(sides, MODES):
        shutil.rmtree(outdir, ignore_errors=True)
        side.calls = strace_calls(fetch_argv(n10, outdir, flags, stats=False))
    sides[-1].calls = strace_calls(curl)
    table("Fetch one 10 MiB message from Dovecot", "MiB/s", 10.0, sides, lines)

    ok = True
    lines.append("### Peak memory of pelmail fetch: 1 MiB against 100 MiB message\n")
    lines.append("| mode | 1 MiB: peak RSS (KiB) | 100 MiB: peak RSS (KiB) | difference (KiB) | "
                 "1 MiB: wall / CPU (s) | 100 MiB: wall / CPU (s) | within 1 MiB |")
    lines.append("|---|---:|---:|---:|---:|---:|---|")
    for label, flags in MODES:
        small, large = Side("1 MiB message"), Side("100 MiB message")
        for _ in range(max(1, args.runs // 2)):
            fetch_lib(numbers[sizes["1m"]], outdir, small, flags)
            fetch_lib(numbers[sizes["100m"]], outdir, large, flags)
        (sw, sc, sr), (lw, lc, lr) = small.median(), large.median()
        verdict = "PASS" if abs(lr - sr) <= 1024 else "FAIL"
        ok = ok and verdict == "PASS"
        lines.append("| %s | %d | %d | %d | %.2f / %.2f | %.2f / %.2f | %s |" %
                     (label, sr, lr, lr - sr, sw, sc, lw, lc, verdict))
    lines.append("")
    flush(lines)
    return ok


SMTPLIB_SCRIPT = r"""
import smtplib, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
text = open(sys.argv[3]).read()
with smtplib.SMTP("127.0.0.1", port) as s:
    for i in range(count):
        s.sendmail("bench@example.org", ["sink@example.org"],
                   "Subject: bench message %d\r\n\r\n%s" % (i, text))
"""

SMALL_TEXT = ("This is a small benchmark message.\r\n"
              "It has a few lines of plain text and no attachment, so that the time\r\n"
              "measured is that of the SMTP exchange itself.\r\n")


def case_multi(lines):
    count = 640
    base = [args.pelbench, "--server", "127.0.0.1:%d" % args.sink_port,
            "--channels", "32", "--messages", "20"]
    small = os.path.join(args.work, "small.eml")
    with open(small, "w") as f:
        f.write("From: <bench@example.org>\r\nTo: <sink@example.org>\r\n"
                "Subject: bench\r\n\r\n" + SMALL_TEXT)
    script = os.path.join(args.work, "smtplib_send.py")
    with open(script, "w") as f:
        f.write(SMTPLIB_SCRIPT)
    text = os.path.join(args.work, "small.txt")
    with open(text, "w") as f:
        f.write(SMALL_TEXT)
    curl_loop = ["sh", "-c", 'for i in $(seq %d); do %s || exit 1; done' % (
        count, " ".join(curl_send_argv(small)))]
    runs = [
        (Side("pelbench side by side"), base + ["--mode", "parallel"]),
        (Side("pelbench side by side --fast"), base + ["--mode", "parallel", "--fast"]),
        (Side("pelbench one after another"), base + ["--mode", "sequential"]),
        (Side("pelbench one after another --fast"), base + ["--mode", "sequential", "--fast"]),
        (Side("smtplib, one connection"), [sys.executable, script, str(args.sink_port),
                                           str(count), text]),
        (Side("curl, one process per message"), curl_loop),
    ]
    out_path = os.path.join(args.work, "multi.txt")
    for _ in range(args.multi_runs):
        for side, argv in runs:
            w, c, r, out, _ = run_measured(argv, stdout_path=out_path)
            side.add(w, c, r)
            if out.strip():
                side.notes.append("%s: %s" % (side.name, out.strip()))
    for side, argv in runs:
        side.calls = strace_calls(argv)
    table("640 small messages to smtp-sink (pelbench: 32 channels x 20 messages, one thread)",
          "messages/s", float(count), [side for side, _ in runs], lines,
          calls_unit="message", calls_work=float(count))


class SilentServer:
    """Accepts connections on a loopback port and says nothing for `hold` seconds."""

    def __init__(self, hold):
        import socket
        import threading
        self.hold = hold
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        import threading
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)
            threading.Timer(self.hold, conn.close).start()

    def close(self):
        self.sock.close()


def case_silent(lines):
    hold = args.silent_seconds
    server = SilentServer(hold)
    where = "127.0.0.1:%d" % server.port
    runs = []
    for label, flags in MODES:
        runs.append(("pelmail list%s (its own poll loop)" %
                     (" --fast" if "--fast" in flags else ""),
                     [args.pelmail, "list", "--plain"] + flags +
                     ["--server", where, "--user", "u", "--password", "p"]))
    for label, flags in MODES:
        fast = ["--fast"] if "--fast" in flags else []
        runs.append(("pelbench --self-drive%s (the library's loop)" % (" --fast" if fast else ""),
                     [args.pelbench, "--server", where, "--channels", "1", "--messages", "1",
                      "--mode", "sequential", "--self-drive"] + fast))
    lines.append("### Waiting on a silent server (accepts, then says nothing for %d s)\n" % hold)
    lines.append("| program | wall (s) | CPU, user+system (s) | CPU of one core |")
    lines.append("|---|---:|---:|---:|")
    for name, argv in runs:
        w, c, _, _, _ = run_measured(argv, may_fail=True)
        lines.append("| %s | %.2f | %.3f | %.2f %% |" % (name, w, c, 100.0 * c / max(w, 1e-6)))
    lines.append("")
    lines.append("Each program fails once the server closes the connection; the time before "
                 "that is spent waiting for the greeting.")
    lines.append("")
    server.close()
    flush(lines)


def tls_send_argv(att, mode_flags, stats=True):
    return ([args.pelmail, "send", "--quiet", "--starttls", "--ca-file", args.ca_file] +
            (["--stats"] if stats else []) + mode_flags +
            ["--server", "127.0.0.1:%d" % args.tls_sink_port, "--from", "<bench@example.org>",
             "--to", "<sink@example.org>", "--subject", "bench send", "--text",
             "One attachment of 10 MiB.", "--attach", att])


def trust_file():
    """The system's roots and the test CA in one file: what pelmail --ca-file trusts."""
    path = os.path.join(args.work, "trust.pem")
    with open(path, "wb") as out:
        for source in (ssl.get_default_verify_paths().openssl_cafile, args.ca_file):
            out.write(open(source, "rb").read().rstrip(b"\n") + b"\n")
    return path


def curl_tls_send_argv(eml, cafile):
    return ["curl", "-sS", "--ssl-reqd", "--cacert", cafile,
            "smtp://127.0.0.1:%d" % args.tls_sink_port, "--mail-from", "bench@example.org",
            "--mail-rcpt", "sink@example.org", "-T", eml]


def tls_fetch_argv(number, outdir, mode_flags, stats=True):
    return ([args.pelmail, "fetch", "--quiet", "--tls", "--ca-file", args.ca_file] +
            (["--stats"] if stats else []) + mode_flags +
            ["--server", "127.0.0.1:%d" % args.pop3s_port, "--user", args.user, "--password",
             args.password, "--message", str(number), "--dir", os.path.relpath(outdir, args.work)])


def case_tls(lines):
    att = os.path.join(args.work, "tls-att10.bin")
    eml = os.path.join(args.work, "tls-msg10.eml")
    write_attachment(att, 10 * MIB)
    mime_message(eml, att, "tls-att10.bin", "One attachment of 10 MiB.")
    trust = trust_file()
    sides = [Side("pelmail send --starttls"), Side("pelmail send --starttls --fast"),
             Side("curl --ssl-reqd, test CA only"), Side("curl --ssl-reqd")]
    for _ in range(args.runs):
        for side, (label, flags) in zip(sides, MODES):
            measure(side, tls_send_argv(att, flags), note=loop_note(side.name))
        measure(sides[-2], curl_tls_send_argv(eml, args.ca_file))
        measure(sides[-1], curl_tls_send_argv(eml, trust))
    for side, (label, flags) in zip(sides, MODES):
        side.calls = strace_calls(tls_send_argv(att, flags, stats=False))
    sides[-2].calls = strace_calls(curl_tls_send_argv(eml, args.ca_file))
    sides[-1].calls = strace_calls(curl_tls_send_argv(eml, trust))
    table("Send one message with a 10 MiB attachment over STARTTLS (message of %.1f MB)"
          % (os.path.getsize(eml) / 1e6), "attachment MiB/s", 10.0, sides, lines)

    fetch_att = os.path.join(args.work, "tls-fetch10m.bin")
    fetch_eml = os.path.join(args.work, "tls-fetch10m.eml")
    total = message_of_size(fetch_eml, fetch_att, "tls-fetch10m.bin", 10 * MIB + 1)
    put_in_maildir(args.maildir, fetch_eml, "%d.Mtls.bench" % time.time_ns())
    numbers = message_numbers()
    if total not in numbers:
        sys.exit("bench: the TLS fetch message (%d bytes) is not listed: %s" % (total, numbers))
    number = numbers[total]
    outdir = os.path.join(args.work, "tf")
    for label, flags in MODES:
        shutil.rmtree(outdir, ignore_errors=True)
        run_measured(tls_fetch_argv(number, outdir, flags), cwd=args.work)
        saved = os.path.join(outdir, str(number), "tls-fetch10m.bin")
        if open(saved, "rb").read() != open(fetch_att, "rb").read():
            sys.exit("bench: the attachment fetched over TLS in %s mode differs" % label)
    sides = [Side("pelmail fetch --tls"), Side("pelmail fetch --tls --fast"),
             Side("curl pop3s, test CA only"), Side("curl pop3s")]
    url = "pop3s://%s:%s@127.0.0.1:%d/%d" % (args.user, args.password, args.pop3s_port, number)
    curl_only = ["curl", "-sS", "--cacert", args.ca_file, url, "-o", os.path.join(args.work, "tc.eml")]
    curl = ["curl", "-sS", "--cacert", trust, url, "-o", os.path.join(args.work, "tc.eml")]
    for _ in range(args.runs):
        for side, (label, flags) in zip(sides, MODES):
            shutil.rmtree(outdir, ignore_errors=True)
            measure(side, tls_fetch_argv(number, outdir, flags), cwd=args.work,
                    note=loop_note(side.name))
        measure(sides[-2], curl_only)
        measure(sides[-1], curl)
    if open(os.path.join(args.work, "tc.eml"), "rb").read() != open(fetch_eml, "rb").read():
        sys.exit("bench: the message curl fetched over TLS differs from the original")
    for side, (label, flags) in zip(sides, MODES):
        shutil.rmtree(outdir, ignore_errors=True)
        side.calls = strace_calls(tls_fetch_argv(number, outdir, flags, stats=False))
    sides[-2].calls = strace_calls(curl_only)
    sides[-1].calls = strace_calls(curl)
    table("Fetch one 10 MiB message from Dovecot over implicit TLS", "MiB/s", 10.0, sides, lines)


# ---- The readers on their own, from memory, against GMime and Python's email

PYTHON_EMAIL_DATA = "/usr/lib/python3.11/test/test_email/data"
BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
READERS = ["designed reader", "MIME reader", "Python email", "GMime"]


def reader_argv(tool, out, repeat, paths):
    common = ["--out", out, "--repeat", str(repeat)]
    if tool == "designed reader":
        return [args.readbench, "--reader", "designed"] + common + paths
    if tool == "MIME reader":
        return [args.readbench, "--reader", "mime"] + common + paths
    if tool == "Python email":
        return [sys.executable, os.path.join(BENCH_DIR, "email_read.py")] + common + paths
    return [args.gmime_read] + common + paths


def crlf(data):
    """The message as a server sends it: CR LF line ends, ending in one."""
    data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return data if data.endswith(b"\r\n") else data + b"\r\n"


def parts_message(path, count=1000):
    """A multipart/mixed message of `count` small attachments, a third each
    base64 (binary), quoted-printable (UTF-8 text with long lines) and 7bit
    text; returns the base64 parts' bytes by file name."""
    import random
    rnd = random.Random(25)
    boundary = "----=_parts_boundary"
    out = [("From: <bench@example.org>\r\nTo: <sink@example.org>\r\nSubject: %d parts\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"%s\"\r\n\r\n"
            "--%s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%d small parts follow.\r\n"
            % (count, boundary, boundary, count)).encode()]
    binary = {}
    words = ["mail", "Grüße", "Köln", "part", "line", "über", "data", "reader", "bench", "=",
             "end."]
    for i in range(1, count + 1):
        kind = i % 3
        if kind == 1:
            name = "part%04d.bin" % i
            data = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(600, 2400)))
            binary[name] = data
            body = b"".join(base64.b64encode(data[k:k + 57]) + b"\r\n"
                            for k in range(0, len(data), 57))
            head = ("Content-Type: application/octet-stream; name=\"%s\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n" % name)
        else:
            name = "part%04d.txt" % i
            text = "\r\n".join(" ".join(rnd.choice(words) for _ in range(rnd.randint(5, 40)))
                               for _ in range(rnd.randint(5, 25)))
            if kind == 2:
                import quopri
                body = quopri.encodestring(text.encode("utf-8")).replace(b"\n", b"\r\n")
                body = body.replace(b"\r\r\n", b"\r\n") + b"\r\n"
                head = ("Content-Type: text/plain; charset=utf-8\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n")
            else:
                body = text.encode("utf-8").replace("Grüße".encode(), b"Gruesse").replace(
                    "Köln".encode(), b"Koeln").replace("über".encode(), b"ueber") + b"\r\n"
                head = "Content-Type: text/plain; charset=us-ascii\r\n"
        out.append(("--%s\r\n%sContent-Disposition: attachment; filename=\"%s\"\r\n\r\n"
                    % (boundary, head, name)).encode() + body)
    out.append(("--%s--\r\n" % boundary).encode())
    with open(path, "wb") as f:
        f.write(b"".join(out))
    return binary


def corpus_messages(folder):
    """The real-world corpus of the tests (Python's email test data and the
    messages s-nail and mpack make), as received: CR LF line ends."""
    made = os.path.join(args.work, "corpus-made")
    shutil.rmtree(made, ignore_errors=True)
    subprocess.run(["bash", os.path.join(BENCH_DIR, "..", "tests", "mime", "make_corpus.sh"), made],
                   check=True, stdout=subprocess.DEVNULL)
    sources = sorted(os.path.join(PYTHON_EMAIL_DATA, n) for n in os.listdir(PYTHON_EMAIL_DATA)
                     if n.startswith("msg_"))
    sources += sorted(os.path.join(made, n) for n in os.listdir(made))
    os.makedirs(folder, exist_ok=True)
    paths = []
    for k, source in enumerate(sources, 1):
        path = os.path.join(folder, "%03d.eml" % k)
        with open(path, "wb") as f:
            f.write(crlf(open(source, "rb").read()))
        paths.append(path)
    return paths, sources


def saved_files(folder):
    """{file name: bytes} of one message's folder."""
    if not os.path.isdir(folder):
        return {}
    return {n: open(os.path.join(folder, n), "rb").read() for n in os.listdir(folder)}


def reader_line(text):
    m = re.search(r"messages (\d+) bytes (\d+) wall ([\d.]+) cpu ([\d.]+) attachments (\d+)", text)
    if not m:
        sys.exit("bench: a reader printed no result: %r" % text)
    return int(m.group(2)), float(m.group(3)), float(m.group(4)), int(m.group(5))


def check_readers(kind, paths, expected=None):
    """Runs every reader once into the tmpfs and compares what they saved.
    For the generated messages every reader must save the same files, name
    for name and byte for byte, and `expected` (the originals of the binary
    parts) exactly; for the corpus, the messages on which a reader's files
    (their bytes, the names aside) are those of Python's email are counted.
    Returns the notes for the table."""
    root = os.path.join(args.tmpfs, "check-" + kind)
    saved = {}
    for tool in READERS:
        out = os.path.join(root, tool.replace(" ", "-"))
        shutil.rmtree(out, ignore_errors=True)
        run_measured(reader_argv(tool, out, 1, paths), stdout_path=os.path.join(args.work, "r.txt"))
        saved[tool] = [saved_files(os.path.join(out, "r0", str(m + 1))) for m in range(len(paths))]
    notes = []
    if expected is not None:
        for tool in READERS:
            got = saved[tool][0]
            for name, data in expected.items():
                if got.get(name) != data:
                    sys.exit("bench: %s: %s is not the original (%s bytes, original %d)" %
                             (tool, name, len(got[name]) if name in got else "no", len(data)))
            if got != saved["MIME reader"][0]:
                differ = sorted(n for n in set(got) | set(saved["MIME reader"][0])
                                if got.get(n) != saved["MIME reader"][0].get(n))
                sys.exit("bench: %s and the MIME reader save different files: %s" %
                         (tool, ", ".join(differ[:5])))
        notes.append("Checked before timing: every reader saved the same %d files, name for name "
                     "and byte for byte, the binary parts equal to their originals."
                     % len(saved["MIME reader"][0]))
    else:
        reference = [sorted(files.values()) for files in saved["Python email"]]
        for tool in READERS:
            agree = [m for m in range(len(paths)) if sorted(saved[tool][m].values()) == reference[m]]
            differ = [os.path.basename(paths[m]) for m in range(len(paths)) if m not in set(agree)]
            files = sum(len(f) for f in saved[tool])
            if tool == "Python email":
                notes.append("Python email (the reference of this check): %d files." % files)
                continue
            notes.append("%s: %d files; the same attachment bytes as Python's email on %d of %d "
                         "messages%s" % (tool, files, len(agree), len(paths),
                                         (" (not on %s)" % ", ".join(differ[:8]) +
                                          (" and %d more" % (len(differ) - 8) if len(differ) > 8
                                           else "")) if differ else ""))
    shutil.rmtree(root, ignore_errors=True)
    return notes


def reader_table(title, kind, paths, repeat, notes, lines, results):
    runs = {tool: [] for tool in READERS}
    out_root = os.path.join(args.tmpfs, "run-" + kind)
    out_text = os.path.join(args.work, "r.txt")
    for _ in range(args.runs):
        for tool in READERS:
            shutil.rmtree(out_root, ignore_errors=True)
            _, _, rss, text, _ = run_measured(reader_argv(tool, out_root, repeat, paths),
                                              stdout_path=out_text)
            runs[tool].append(reader_line(text) + (rss,))
    shutil.rmtree(out_root, ignore_errors=True)
    med = {}
    for tool in READERS:
        rows = runs[tool]
        med[tool] = {
            "bytes": rows[0][0],
            "wall": statistics.median(r[1] for r in rows),
            "cpu": statistics.median(r[2] for r in rows),
            "attachments": rows[0][3],
            "rss": statistics.median(r[4] for r in rows),
        }
        med[tool]["rate"] = med[tool]["bytes"] / MIB / med[tool]["wall"]
        med[tool]["cpu_rate"] = med[tool]["bytes"] / MIB / max(med[tool]["cpu"], 1e-9)
    results[kind] = med
    peer = med["GMime"]
    lines.append("### %s\n" % title)
    lines.append("| | " + " | ".join(READERS) + " |")
    lines.append("|---|" + "---:|" * len(READERS))

    def row(label, key, fmt, ratio=True):
        cells = []
        for tool in READERS:
            text = fmt % med[tool][key]
            if ratio and tool != "GMime" and peer[key] > 0:
                text += " (%.2f)" % (med[tool][key] / peer[key])
            cells.append(text)
        lines.append("| %s | %s |" % (label, " | ".join(cells)))

    row("throughput (MiB/s, wall)", "rate", "%.1f")
    row("throughput (MiB/s of CPU time)", "cpu_rate", "%.1f")
    row("wall time (s)", "wall", "%.3f")
    row("CPU time (s)", "cpu", "%.3f")
    for tool in READERS:
        med[tool]["rss_mib"] = med[tool]["rss"] / 1024
    row("peak RSS of the process (MiB)", "rss_mib", "%.1f")
    row("attachments saved", "attachments", "%d", ratio=False)
    lines.append("")
    lines.append("Runs: %d each, medians; %.1f MiB read per run (%d message%s x %d); in "
                 "parentheses: the ratio to GMime (above 1 is faster for throughput). Times are "
                 "those of the reading alone, measured in the process, the messages already in "
                 "memory; attachments are written to %s (tmpfs)."
                 % (args.runs, peer["bytes"] / MIB, len(paths), "s" if len(paths) > 1 else "",
                    repeat, args.tmpfs))
    for note in notes:
        lines.append("")
        lines.append(note)
    lines.append("")
    flush(lines)


def case_readers(lines, results):
    folder = os.path.join(args.work, "readers")
    os.makedirs(folder, exist_ok=True)
    big = os.path.join(folder, "big.eml")
    att = os.path.join(folder, "big-attachment.bin")
    message_of_size(big, att, "big-attachment.bin", 100 * MIB)
    notes = check_readers("big", [big], {"big-attachment.bin": open(att, "rb").read()})
    reader_table("The readers alone: a 100 MiB message with one base64 attachment", "big", [big],
                 1, notes, lines, results)

    parts = os.path.join(folder, "parts.eml")
    binary = parts_message(parts)
    size = os.path.getsize(parts)
    repeat = max(1, int(round(32 * MIB / size)))
    notes = check_readers("parts", [parts], binary)
    reader_table("The readers alone: a message of 1,000 small parts (%.1f MB: base64, "
                 "quoted-printable and 7bit attachments), read %d times" % (size / 1e6, repeat),
                 "parts", [parts], repeat, notes, lines, results)

    paths, sources = corpus_messages(os.path.join(folder, "corpus"))
    size = sum(os.path.getsize(p) for p in paths)
    repeat = max(1, int(round(16 * MIB / size)))
    notes = check_readers("corpus", paths)
    notes.insert(0, "The corpus: %d messages of %.0f KB, the tests' real-world corpus (Python's "
                 "email test data, messages made by s-nail and mpack: tests/mime/make_corpus.sh), "
                 "CR LF line ends, read %d times over." % (len(paths), size / 1e3, repeat))
    reader_table("The readers alone: the real-world corpus", "corpus", paths, repeat, notes, lines,
                 results)



# ---- Library and curl against bench_server, beside the loopback's copy rate

class BenchServer:
    """bench_server serving `messages` on every service, on ports it picks."""

    SERVICES = ["pop3", "pop3s", "imap", "imaps", "smtp", "smtps", "raw", "raws"]

    def __init__(self, messages):
        argv = [args.bench_server, "--cert", args.cert, "--key", args.key]
        for m in messages:
            argv += ["--message", m]
        for service in self.SERVICES:
            argv += ["--" + service, "0"]
        self.log = open(os.path.join(args.work, "bench-server.log"), "wb")
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=self.log,
                                     stdin=subprocess.DEVNULL)
        ready = self.proc.stdout.readline().decode().split()
        if not ready or ready[0] != "ready":
            self.stop()
            sys.exit("bench: bench_server did not start (see %s)" % self.log.name)
        self.port = {k: int(v) for k, v in (item.split("=") for item in ready[1:])}

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.log.close()


def server_fetch_argv(port, outdir, flags, tls=False, stats=True):
    return ([args.pelmail, "fetch", "--quiet"] + (["--stats"] if stats else []) + flags +
            (["--tls", "--ca-file", args.ca_file] if tls else ["--plain"]) +
            ["--server", "127.0.0.1:%d" % port, "--user", "bench", "--password", "bench",
             "--message", "1", "--dir", outdir])


def server_send_argv(port, att, flags, tls=False, stats=True):
    return ([args.pelmail, "send", "--quiet"] + (["--stats"] if stats else []) + flags +
            (["--starttls", "--ca-file", args.ca_file] if tls else []) +
            ["--server", "127.0.0.1:%d" % port, "--from", "<bench@example.org>",
             "--to", "<sink@example.org>", "--subject", "bench send", "--text",
             "One large attachment.", "--attach", att])


def drain_argv(server, tls):
    if tls:
        return [args.bench_server, "--drain", "127.0.0.1:%d" % server.port["raws"], "--tls",
                "--ca-file", args.ca_file]
    return [args.bench_server, "--drain", "127.0.0.1:%d" % server.port["raw"]]



def server_table(title, unit, work, sides, peer, lines, commands, results, key):
    """Runs every side's command args.runs times (one after another in each
    round), strace once, and writes the table."""
    for _ in range(args.runs):
        for side, (argv, cwd, prepare, note) in zip(sides, commands):
            if prepare:
                prepare()
            measure(side, argv, cwd=cwd, note=note)
    for side, (argv, cwd, prepare, _) in zip(sides, commands):
        if prepare:
            prepare()
        side.calls = strace_calls(argv, cwd=cwd)
    table(title, unit, work, sides, lines, peer=peer)
    results[key] = {side.name: side.median() for side in sides}
    results[key]["_work"] = work
    results[key]["_peer"] = peer.name


def case_server(lines, results):
    folder = os.path.join(args.work, "server")
    os.makedirs(folder, exist_ok=True)
    eml = os.path.join(folder, "server100m.eml")
    att = os.path.join(folder, "server100m.bin")
    total = message_of_size(eml, att, "server100m.bin", 100 * MIB)
    send_eml = os.path.join(folder, "send100m.eml")
    mime_message(send_eml, att, "server100m.bin", "One large attachment.")
    trust = trust_file()
    tmp = os.path.join(args.tmpfs, "server")
    os.makedirs(tmp, exist_ok=True)
    server = BenchServer([eml])
    try:
        original = open(eml, "rb").read()
        attachment = open(att, "rb").read()

        def clear():
            shutil.rmtree(os.path.join(tmp, "f"), ignore_errors=True)
            for name in ("c.eml",):
                if os.path.exists(os.path.join(tmp, name)):
                    os.remove(os.path.join(tmp, name))

        # Every client's result is checked once before timing.
        for tls in (False, True):
            port = server.port["pop3s" if tls else "pop3"]
            for label, flags in MODES:
                clear()
                run_measured(server_fetch_argv(port, "f", flags, tls), cwd=tmp)
                if open(os.path.join(tmp, "f", "1", "server100m.bin"), "rb").read() != attachment:
                    sys.exit("bench: the attachment pelmail fetched from bench_server (%s, %s) "
                             "differs" % ("TLS" if tls else "plain", label))
        curl_urls = {
            "pop3": "pop3://bench:bench@127.0.0.1:%d/1" % server.port["pop3"],
            "pop3s": "pop3s://bench:bench@127.0.0.1:%d/1" % server.port["pop3s"],
            "imap": "imap://bench:bench@127.0.0.1:%d/INBOX;UID=1" % server.port["imap"],
            "imaps": "imaps://bench:bench@127.0.0.1:%d/INBOX;UID=1" % server.port["imaps"],
        }

        def curl_fetch(service):
            tls = service.endswith("s")
            return (["curl", "-sS"] + (["--cacert", trust] if tls else []) +
                    [curl_urls[service], "-o", os.path.join(tmp, "c.eml")])

        for service in curl_urls:
            clear()
            run_measured(curl_fetch(service))
            if open(os.path.join(tmp, "c.eml"), "rb").read() != original:
                sys.exit("bench: the message curl fetched over %s from bench_server differs"
                         % service)
        for tls in (False, True):
            _, _, _, text, _ = run_measured(drain_argv(server, tls),
                                            stdout_path=os.path.join(args.work, "drain.txt"))
            if "bytes %d " % total not in text:
                sys.exit("bench: the loopback copy read %r, not %d bytes" % (text, total))

        def fetch_sides(tls, imap):
            sides, commands = [], []
            if not imap:
                port = server.port["pop3s" if tls else "pop3"]
                for label, flags in MODES:
                    name = "pelmail fetch%s%s" % (" --tls" if tls else "",
                                                   " --fast" if "--fast" in flags else "")
                    sides.append(Side(name))
                    commands.append((server_fetch_argv(port, "f", flags, tls), tmp, clear,
                                     loop_note(name)))
            service = ("imaps" if tls else "imap") if imap else ("pop3s" if tls else "pop3")
            peer = Side("curl %s" % service)
            sides.append(peer)
            commands.append((curl_fetch(service), None, clear, None))
            sides.append(Side("loopback copy%s" % (", TLS" if tls else "")))
            commands.append((drain_argv(server, tls), None, None, None))
            return sides, commands, peer

        mib = total / MIB
        note = ("bench_server serves the %.1f MB message from memory; the message file and the "
                "attachment go to %s (tmpfs). The loopback copy is bench_server --drain: the same "
                "bytes from the server's memory over a TCP connection on 127.0.0.1 into a "
                "buffer%s, the physical limit of any client." % (total / 1e6, tmp, "%s"))
        for tls in (False, True):
            sides, commands, peer = fetch_sides(tls, imap=False)
            server_table("bench_server: fetch the %.0f MiB message over POP3%s" %
                         (mib, " with implicit TLS" if tls else ""), "MiB/s", mib, sides, peer,
                         lines, commands, results, "fetch-tls" if tls else "fetch")
            lines.append(note % (", over TLS checking the certificate as the clients do" if tls
                                 else ""))
            lines.append("")
        for tls in (False, True):
            sides, commands, peer = fetch_sides(tls, imap=True)
            server_table("bench_server: fetch the %.0f MiB message over IMAP%s (curl; "
                         "pelmail fetch --imap: the IMAP case)" %
                         (mib, " with implicit TLS" if tls else ""), "MiB/s", mib, sides, peer,
                         lines, commands, results, "imap-tls" if tls else "imap")

        for tls in (False, True):
            port = server.port["smtp"]
            sides, commands = [], []
            for label, flags in MODES:
                name = "pelmail send%s%s" % (" --starttls" if tls else "",
                                              " --fast" if "--fast" in flags else "")
                sides.append(Side(name))
                commands.append((server_send_argv(port, att, flags, tls), None, None,
                                 loop_note(name)))
            peer = Side("curl smtp%s" % (" --ssl-reqd" if tls else ""))
            sides.append(peer)
            commands.append((["curl", "-sS"] + (["--ssl-reqd", "--cacert", trust] if tls else []) +
                             ["smtp://127.0.0.1:%d" % port, "--mail-from", "bench@example.org",
                              "--mail-rcpt", "sink@example.org", "-T", send_eml], None, None,
                             None))
            sides.append(Side("loopback copy%s" % (", TLS" if tls else "")))
            commands.append((drain_argv(server, tls), None, None, None))
            server_table("bench_server: send the %.0f MiB attachment (a message of %.1f MB)%s" %
                         (len(attachment) / MIB, os.path.getsize(send_eml) / 1e6,
                          " over STARTTLS" if tls else ""), "message MiB/s",
                         os.path.getsize(send_eml) / MIB, sides, peer, lines, commands, results,
                         "send-tls" if tls else "send")
    finally:
        server.stop()
        shutil.rmtree(tmp, ignore_errors=True)


# ---- IMAP: one large message, and many small ones over one connection

IMAPLIB_SCRIPT = r"""
import imaplib, os, sys
port, outdir, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
os.makedirs(outdir, exist_ok=True)
m = imaplib.IMAP4("127.0.0.1", port)
m.login("bench", "bench")
m.select("INBOX")
for n in range(1, count + 1):
    typ, data = m.fetch(str(n), "(BODY.PEEK[])")
    if typ != "OK":
        sys.exit("FETCH %d: %s" % (n, typ))
    with open(os.path.join(outdir, "%d.eml" % n), "wb") as f:
        f.write(data[0][1])
m.logout()
"""


def imap_pelmail_argv(port, outdir, stats=True):
    return ([args.pelmail, "fetch", "--imap", "--quiet", "--plain"] +
            (["--stats"] if stats else []) +
            ["--server", "127.0.0.1:%d" % port, "--user", "bench", "--password", "bench",
             "--dir", outdir])


def imap_case_table(title, unit, work, server, count, originals, tmp, lines, results, key):
    """pelmail, imaplib and curl each fetch messages 1..count from the
    server's IMAP port into a folder of their own, checked once, then timed."""
    port = server.port["imap"]
    script = os.path.join(args.work, "imaplib_fetch.py")
    with open(script, "w") as f:
        f.write(IMAPLIB_SCRIPT)
    config = os.path.join(args.work, "curl-imap-%s.cfg" % key)
    with open(config, "w") as f:
        for n in range(1, count + 1):
            f.write('url = "imap://bench:bench@127.0.0.1:%d/INBOX;UID=%d"\n' % (port, n))
            f.write('output = "%s"\n' % os.path.join(tmp, "c", "%d.eml" % n))
    folders = {name: os.path.join(tmp, name) for name in ("p", "i", "c")}

    def clear():
        for folder in folders.values():
            shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folders["c"])

    pelmail_side = Side("pelmail fetch --imap")
    imaplib_side = Side("Python imaplib")
    curl_side = Side("curl imap://")
    commands = [
        (pelmail_side, imap_pelmail_argv(port, folders["p"]),
         lambda n: os.path.join(folders["p"], "1.%d.eml" % n), loop_note(pelmail_side.name)),
        (imaplib_side, [sys.executable, script, str(port), folders["i"], str(count)],
         lambda n: os.path.join(folders["i"], "%d.eml" % n), None),
        (curl_side, ["curl", "-sS", "-K", config],
         lambda n: os.path.join(folders["c"], "%d.eml" % n), None),
    ]
    for side, argv, saved, _ in commands:
        clear()
        run_measured(argv)
        for n in range(1, count + 1):
            if open(saved(n), "rb").read() != originals[n - 1]:
                sys.exit("bench: message %d that %s fetched over IMAP differs" % (n, side.name))
    for _ in range(args.runs):
        for side, argv, _, note in commands:
            clear()
            measure(side, argv, note=note)
    for side, argv, _, _ in commands:
        clear()
        side.calls = strace_calls(argv)
    clear()
    sides = [side for side, _, _, _ in commands]
    per_message = count > 1
    table(title, unit, work, sides, lines, peer=curl_side,
          calls_unit="message" if per_message else "MiB",
          calls_work=float(count) if per_message else None)
    meds = {side.name: side.median() for side in sides}
    lines.append("pelmail against imaplib: wall time %.2f, CPU time %.2f, peak RSS %.2f "
                 "(below 1: pelmail takes less)." % tuple(
                     meds[pelmail_side.name][i] / max(meds[imaplib_side.name][i], 1e-6)
                     for i in range(3)))
    lines.append("")
    flush(lines)


def case_imap(lines, results):
    folder = os.path.join(args.work, "imap")
    os.makedirs(folder, exist_ok=True)
    tmp = os.path.join(args.tmpfs, "imap")
    os.makedirs(tmp, exist_ok=True)
    lines.append("## IMAP: pelmail fetch --imap against Python's imaplib and curl\n")
    lines.append("bench_server serves the messages from memory on its IMAP port, plain text; "
                 "every client writes each message to a file of its own on %s (tmpfs). "
                 "pelmail also checks each message, names it by UIDVALIDITY and UID, and "
                 "decodes its attachments into files (the large message's 10 MiB "
                 "attachment); imaplib and curl write the message as received.\n" % tmp)
    flush(lines)
    try:
        eml = os.path.join(folder, "imap10m.eml")
        att = os.path.join(folder, "imap10m.bin")
        total = message_of_size(eml, att, "imap10m.bin", 10 * MIB)
        server = BenchServer([eml])
        try:
            imap_case_table("IMAP: fetch one message of %.1f MB" % (total / 1e6), "MiB/s",
                            total / MIB, server, 1, [open(eml, "rb").read()], tmp, lines,
                            results, "imap-large")
        finally:
            server.stop()

        count = 1000
        small = []
        for n in range(1, count + 1):
            path = os.path.join(folder, "small%04d.eml" % n)
            with open(path, "wb") as f:
                f.write(("From: <bench@example.org>\r\nTo: <sink@example.org>\r\n"
                         "Subject: bench message %d\r\n\r\n%s" % (n, SMALL_TEXT)).encode())
            small.append(path)
        server = BenchServer(small)
        try:
            imap_case_table("IMAP: fetch 1,000 small messages (%d bytes each) over one "
                            "connection" % os.path.getsize(small[0]), "messages/s",
                            float(count), server, count,
                            [open(p, "rb").read() for p in small], tmp, lines, results,
                            "imap-small")
        finally:
            server.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def targets(lines, results):
    """The ratios the tuning aims at, from this run."""
    lines.append("### Against the targets\n")
    lines.append("| target | figure | |")
    lines.append("|---|---|---|")

    def verdict(ratio, limit, higher_is_better=False):
        met = ratio >= limit if higher_is_better else ratio <= limit
        if met:
            return "met"
        return "missed by %.0f %%" % (100 * abs(ratio - limit) / limit)

    for key, what in (("send", "send"), ("fetch", "fetch"), ("send-tls", "send over STARTTLS"),
                      ("fetch-tls", "fetch over implicit TLS")):
        if key not in results:
            continue
        r = results[key]
        peer = r[r["_peer"]]
        lib = next(v for k, v in r.items() if k.startswith("pelmail") and k.endswith("--fast"))
        for index, label in ((0, "wall"), (1, "CPU")):
            ratio = lib[index] / max(peer[index], 1e-9)
            lines.append("| fast %s at or below curl's %s time (bench_server) | %.3f s vs %.3f s: "
                         "%.2fx | %s |" % (what, label, lib[index], peer[index], ratio,
                                           verdict(ratio, 1.0)))
    for key, what in (("fetch", "fetch"), ("fetch-tls", "fetch over TLS")):
        if key not in results:
            continue
        r = results[key]
        lib = next(v for k, v in r.items() if k.startswith("pelmail") and k.endswith("--fast"))
        copy = next(v for k, v in r.items() if k.startswith("loopback copy"))
        ratio = lib[0] / copy[0]
        lines.append("| fast %s within 2x of the loopback copy rate | %.0f vs %.0f MiB/s: %.2fx "
                     "the time | %s |" % (what, r["_work"] / lib[0], r["_work"] / copy[0], ratio,
                                          verdict(ratio, 2.0)))
    names = {"big": "100 MiB message, one base64 attachment", "parts": "1,000 small parts",
             "corpus": "real-world corpus"}
    for kind, label in names.items():
        if kind not in results:
            continue
        med = results[kind]
        for tool in ("MIME reader", "designed reader"):
            for key, unit in (("rate", "wall"), ("cpu_rate", "CPU")):
                ratio = med[tool][key] / med["GMime"][key]
                lines.append("| %s at or above GMime, %s, MiB/s of %s time | %.1f vs %.1f: %.2fx "
                             "| %s |" % (tool, label, unit, med[tool][key], med["GMime"][key],
                                         ratio, verdict(ratio, 1.0, higher_is_better=True)))
    lines.append("")
    flush(lines)


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--pelmail", required=True)
    p.add_argument("--pelbench", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--sink-port", type=int)
    p.add_argument("--pop3-port", type=int)
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--maildir")
    p.add_argument("--tls-sink-port", type=int)
    p.add_argument("--pop3s-port", type=int)
    p.add_argument("--ca-file")
    p.add_argument("--measure", help="bench/measure, for times to the microsecond")
    p.add_argument("--readbench")
    p.add_argument("--gmime-read")
    p.add_argument("--bench-server")
    p.add_argument("--cert", help="the certificate of the TLS services of bench_server")
    p.add_argument("--key")
    p.add_argument("--tmpfs", default="/dev/shm/pel32-bench",
                   help="a folder on a tmpfs for the files the reader and server cases write")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--multi-runs", type=int, default=None,
                   help="runs of the multi case; default: --runs, at most 3")
    p.add_argument("--silent-seconds", type=int, default=5)
    p.add_argument("--cases", default="send,fetch,tls,multi,silent,readers,server,imap")
    p.add_argument("--output", help="also write the tables to this file")
    args = p.parse_args()
    if args.multi_runs is None:
        args.multi_runs = min(args.runs, 3)
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.tmpfs, exist_ok=True)
    cases = args.cases.split(",")
    lines = []
    ok = True
    results = {}
    if "send" in cases:
        case_send(lines)
    if "fetch" in cases:
        ok = case_fetch_and_memory(lines) and ok
    if "tls" in cases:
        case_tls(lines)
    if "multi" in cases:
        case_multi(lines)
    if "silent" in cases:
        case_silent(lines)
    if "readers" in cases:
        case_readers(lines, results)
    if "server" in cases:
        case_server(lines, results)
    if "imap" in cases:
        case_imap(lines, results)
    if results:
        targets(lines, results)
    if args.output:
        with open(args.output, "w") as f:
            f.write("\n".join(lines) + "\n")
    return 0 if ok else 1


args = None
if __name__ == "__main__":
    sys.exit(main())
