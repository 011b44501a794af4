#!/usr/bin/env python3
"""Many transfers from one thread: pelbench beside curl_multi (libcurl's multi
interface), on bench_server, at several numbers of concurrent transfers.

    python3 bench/multi.py --build BUILD [--total 10000] [--concurrency 1,8,32,128]
                           [--runs 1] [--workloads NAME,...] [--quick]
                           [--work DIR] [--record RESULTS.md]

Both clients run one thread each under bench/measure (wall and processor
time, peak memory) against the same bench_server, started here with a test
certificate made here (both trust that CA alone), with the same messages:

  send-2k-*, send-200k-*   messages of 2 KiB and 200 KiB of plain text, over
                           plain SMTP, STARTTLS and implicit TLS (smtps), one
                           message per connection (-1) and 100 per
                           connection (-100); pelbench sends the text with
                           pelSendEmail, curl_multi the same text behind the
                           same header lines as a whole message
  fetch-pop3-*, fetch-imap-*   messages 1..100 of a mailbox of 2 KiB messages,
                           round and round, each into a file of its own (on a
                           tmpfs), one per connection and 100 per connection
  fetch-pop3s-1            the same over implicit TLS, one per connection
  fetch-10m                one message of 10 MiB (a base64 attachment, as
                           bench.py's IMAP case) over POP3 and over IMAP, one
                           transfer, at least 5 runs: IMAP's cost against
                           POP3's from the same server

pelbench runs in fast mode with its events loop (pelDriver only for the
channels that are due; one poll() a round); curl_multi adds its transfers to
one multi handle and waits in curl_multi_poll. Each side resumes TLS sessions
from its process-wide cache (curl: a share handle for the sessions); the
handshake figures are each side's own count of full and resumed handshakes.
A last pair of pelbench runs at one transfer at a time over implicit TLS,
with and without resumption, gives the CPU of a resumed handshake against a
full one.

Writes a Markdown section (tables per workload, the targets at the highest
concurrency, the machine and its load) to WORK/multi.md and one SVG per
workload (messages/s against concurrency, both clients) to WORK/plots/. With
--record FILE the section and its plots replace the current "Many channels"
section of FILE (plots into bench/plots/ beside it), the section they
replace moving, dated, to the top of its history.
"""
import argparse
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import svgplot  # noqa: E402

MAILBOX = 100  # messages in bench_server's mailbox for the fetches
PER_CONNECTION = (1, 100)
SIZES = (("2k", 2 * 1024), ("200k", 200 * 1024))
SECURITIES = ("plain", "starttls", "tls")
BEGIN = "<!-- many-channels: current -->"
HISTORY = "<!-- many-channels: history -->"
END = "<!-- many-channels: end -->"
HISTORY_TITLE = "### Earlier runs of this section\n"


def workloads():
    out = []
    for size, _ in SIZES:
        for security in SECURITIES:
            for k in PER_CONNECTION:
                out.append(("send-%s-%s-%d" % (size, security, k),
                            dict(kind="send", size=size, security=security, k=k)))
    for proto in ("pop3", "imap"):
        for k in PER_CONNECTION:
            out.append(("fetch-%s-%d" % (proto, k),
                        dict(kind="fetch", proto=proto, security="plain", k=k)))
    out.append(("fetch-pop3s-1", dict(kind="fetch", proto="pop3", security="tls", k=1)))
    out.append(("fetch-10m", dict(kind="big")))
    return out


HEADER = ("From: Bench <bench@example.org>\r\nTo: <sink@example.org>\r\nSubject: bench\r\n"
          "Date: Sun, 13 Dec 2026 21:00:00 +0000\r\nMessage-ID: <bench@example.org>\r\n"
          "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n")


def make_messages(folder):
    """The text of each size (LF line ends, for pelbench) and the whole message
    with that text (CR LF, for curl_multi), the message the size asked for."""
    paths = {}
    for name, size in SIZES:
        lines = []
        total = len(HEADER)
        n = 0
        while True:
            line = "Line %06d of the benchmark message, plain text that fills it to size.\n" % n
            if total + len(line) + 1 > size:
                break
            lines.append(line)
            total += len(line) + 1
            n += 1
        text = "".join(lines)
        text_path = os.path.join(folder, "text-%s.txt" % name)
        eml_path = os.path.join(folder, "message-%s.eml" % name)
        with open(text_path, "w", newline="") as f:
            f.write(text)
        with open(eml_path, "w", newline="") as f:
            f.write(HEADER + text.replace("\n", "\r\n"))
        paths[name] = (text_path, eml_path)
    return paths


class Server:
    """bench_server with every service this benchmark uses, on ports the
    system picks."""

    def __init__(self, program, message, cert, key, log, count=MAILBOX):
        argv = [program] + ["--message", message] * count + ["--cert", cert, "--key", key]
        for service in ("smtp", "smtps", "pop3", "pop3s", "imap"):
            argv += ["--" + service, "0"]
        self.log = open(log, "w")
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        self.port = {}
        for _ in range(100):
            with open(log) as f:
                text = f.read()
            if "ready" in text:
                for name, port in re.findall(r"(\w+)=(\d+)", text):
                    self.port[name] = int(port)
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        sys.exit("multi: bench_server did not start: %s" % open(log).read())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def commands(args, w, c, total, server, messages, ca, outdir, resume=True, count=MAILBOX):
    """The argv of pelbench and of curl_multi for workload w at concurrency c."""
    k = w["k"]
    pel = [os.path.join(args.build, "bench", "pelbench"), "--mode", "events", "--fast",
           "--channels", str(c), "--messages", str(k), "--total", str(total)]
    curl = [os.path.join(args.build, "bench", "curl_multi"), "--concurrent", str(c),
            "--per-connection", str(k), "--total", str(total)]
    if w["security"] != "plain":
        pel += ["--ca-file", ca, "--security", w["security"]]
        curl += ["--cacert", ca]
    if not resume:
        pel.append("--no-resume")
        curl.append("--no-resume")
    if w["kind"] == "send":
        service = "smtps" if w["security"] == "tls" else "smtp"
        port = server.port[service]
        text, eml = messages[w["size"]]
        pel += ["--server", "127.0.0.1:%d" % port, "--text-file", text]
        curl += ["--url", "%s://127.0.0.1:%d" % (service, port), "--send", eml]
        if w["security"] == "starttls":
            curl.append("--starttls")
    else:
        service = w["proto"] + ("s" if w["security"] == "tls" else "")
        port = server.port[service]
        pel += ["--server", "127.0.0.1:%d" % port, "--fetch", w["proto"], "--dir",
                os.path.join(outdir, "p"), "--count", str(count)]
        url = "%s://127.0.0.1:%d" % (service, port)
        if w["proto"] == "imap":
            url += "/INBOX"
        curl += ["--url", url, "--dir", os.path.join(outdir, "c"), "--count", str(count)]
    return pel, curl


def measured(args, argv, outdir):
    """Runs argv under bench/measure; returns wall, CPU, peak KiB, full and
    resumed handshakes."""
    for sub in ("p", "c"):
        path = os.path.join(outdir, sub)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    report = os.path.join(args.work, "measure.txt")
    run = subprocess.run([os.path.join(args.build, "bench", "measure"), report] + argv,
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("multi: %s failed (%d):\n%s%s" % (" ".join(argv), run.returncode,
                                                    run.stdout, run.stderr))
    wall, user, system, peak = open(report).read().split()
    m = re.search(r"handshakes full (\d+) resumed (\d+)", run.stdout)
    return dict(wall=float(wall), cpu=float(user) + float(system), peak=int(peak),
                full=int(m.group(1)), resumed=int(m.group(2)), line=run.stdout.strip())


def median_run(args, argv, outdir):
    runs = [measured(args, argv, outdir) for _ in range(args.runs)]
    out = {key: statistics.median(r[key] for r in runs) for key in
           ("wall", "cpu", "peak", "full", "resumed")}
    out["line"] = runs[-1]["line"]
    return out


def fetch_big(args, certs, outdir):
    """One 10 MiB message over POP3 and IMAP from a bench_server of its own,
    each client, at least 5 runs."""
    import bench  # the message of bench.py's IMAP case
    eml = os.path.join(outdir, "big.eml")
    bench.message_of_size(eml, os.path.join(outdir, "big.bin"), "big.bin", 10 * bench.MIB)
    server = Server(os.path.join(args.build, "bench", "bench_server"), eml,
                    os.path.join(certs, "valid.pem"), os.path.join(certs, "valid.key"),
                    os.path.join(args.work, "server-big.log"), count=1)
    saved_runs = args.runs
    args.runs = max(args.runs, 5)
    out = {"runs": args.runs}
    try:
        for proto in ("pop3", "imap"):
            w = dict(kind="fetch", proto=proto, security="plain", k=1)
            pel, curl = commands(args, w, 1, 1, server, None, None, outdir, count=1)
            out[proto] = {"pel": median_run(args, pel, outdir),
                          "curl": median_run(args, curl, outdir)}
            print("fetch-10m %-4s: pelbench %.1f ms CPU | curl %.1f ms CPU" % (
                proto, 1e3 * out[proto]["pel"]["cpu"], 1e3 * out[proto]["curl"]["cpu"]),
                flush=True)
    finally:
        args.runs = saved_runs
        server.stop()
    return out


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def machine():
    cores = os.cpu_count()
    mem = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal"):
                mem = int(line.split()[1]) / 1048576
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%d cores, %.1f GiB, %s" % (cores, mem, model)


def curl_version():
    """libcurl's version and its TLS library, as curl reports them."""
    try:
        first = subprocess.run(["curl", "--version"], capture_output=True,
                               text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "libcurl (version unknown)"
    return " ".join(w for w in first.split() if w.startswith(("libcurl/", "OpenSSL/")))


def table(name, total, levels, results):
    lines = ["#### %s: %d messages\n" % (name, total),
             "| at once | client | msgs/s | CPU/msg (us) | peak RSS (MiB) | handshakes full / resumed "
             "| msgs/s pel/curl | CPU pel/curl |",
             "|---:|---|---:|---:|---:|---:|---:|---:|"]
    for c in levels:
        p, q = results[c]["pel"], results[c]["curl"]
        for side, r in (("pelbench", p), ("curl multi", q)):
            lines.append("| %d | %s | %.0f | %.1f | %.1f | %d / %d | %s | %s |" % (
                c, side, total / r["wall"], 1e6 * r["cpu"] / total, r["peak"] / 1024.0,
                r["full"], r["resumed"],
                "%.2f" % ((total / p["wall"]) / (total / q["wall"])) if side == "pelbench" else "",
                "%.2f" % (p["cpu"] / q["cpu"]) if side == "pelbench" else ""))
    return lines


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True)
    p.add_argument("--total", type=int, default=10000)
    p.add_argument("--concurrency", default="1,8,32,128")
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--workloads", default="")
    p.add_argument("--quick", action="store_true",
                   help="1,000 messages, concurrency 1 and 128, the 2 KiB sends and the fetches")
    p.add_argument("--work", default="")
    p.add_argument("--tmpfs", default="/dev/shm")
    p.add_argument("--record", default="")
    global args
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    levels = [int(x) for x in args.concurrency.split(",")]
    chosen = workloads()
    if args.quick:
        args.total = min(args.total, 1000)
        levels = [1, 128]
        chosen = [w for w in chosen if "200k" not in w[0]]
    if args.workloads:
        names = args.workloads.split(",")
        chosen = [w for w in chosen if w[0] in names]
    args.work = os.path.abspath(args.work or os.path.join(args.build, "bench-multi"))
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(os.path.join(args.work, "plots"))
    outdir = os.path.join(args.tmpfs, "pel32-multi-%d" % os.getpid())
    os.makedirs(outdir)

    certs = os.path.join(args.work, "certs")
    subprocess.run(["bash", os.path.join(ROOT, "tests/servers/make_certificates.sh"), certs],
                   input="ca ca pel32 bench ca\nserver valid ca IP:127.0.0.1,DNS:localhost current\n",
                   text=True, check=True, stdout=subprocess.DEVNULL)
    ca = os.path.join(certs, "ca.pem")
    messages = make_messages(args.work)
    server = Server(os.path.join(args.build, "bench", "bench_server"), messages["2k"][1],
                    os.path.join(certs, "valid.pem"), os.path.join(certs, "valid.key"),
                    os.path.join(args.work, "server.log"))
    started = datetime.datetime.now()
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    load_start = loadavg()
    results = {}
    handshake = {}
    big = {}
    try:
        for name, w in chosen:
            if w["kind"] == "big":
                continue
            results[name] = {}
            for c in levels:
                pel, curl = commands(args, w, c, args.total, server, messages, ca, outdir)
                results[name][c] = {"pel": median_run(args, pel, outdir),
                                    "curl": median_run(args, curl, outdir)}
                r = results[name][c]
                print("%-22s %4d at once: pelbench %7.0f msgs/s %6.1f us/msg | curl %7.0f msgs/s "
                      "%6.1f us/msg" % (name, c, args.total / r["pel"]["wall"],
                                        1e6 * r["pel"]["cpu"] / args.total,
                                        args.total / r["curl"]["wall"],
                                        1e6 * r["curl"]["cpu"] / args.total), flush=True)
        if any(w["kind"] == "big" for _, w in chosen):
            big = fetch_big(args, certs, outdir)
        # A resumed handshake against a full one: implicit TLS against plain,
        # one connection at a time, resumption on and off; the difference
        # from the plain send is the handshake's.
        n = min(args.total, 1000)
        base = dict(kind="send", size="2k", k=1)
        for label, security, resume in (("plain", "plain", True), ("full", "tls", False),
                                        ("resumed", "tls", True)):
            pel, curl = commands(args, dict(base, security=security), 1, n, server, messages,
                                 ca, outdir, resume=resume)
            handshake[label] = {"pel": median_run(args, pel, outdir),
                                "curl": median_run(args, curl, outdir)}
    finally:
        server.stop()
        shutil.rmtree(outdir, ignore_errors=True)
    load_end = loadavg()

    top = max(levels)
    lines = ["## Many channels: pelbench against libcurl's multi interface\n",
             "Run %s by `bash bench/run.sh peer%s` (bench/multi.py): %s messages a case, %s at once, "
             "%d run%s each (median). Machine: %s; load average %s at the start, %s at the end "
             "(other builds share the machine: CPU per message is the steadier figure). Peers: %s; "
             "the library at %s.\n" % (
                 started.strftime("%Y-%m-%d %H:%M"),
                 " --quick" if args.quick else "", "{:,}".format(args.total), ", ".join(map(str, levels)),
                 args.runs, "" if args.runs == 1 else "s", machine(), load_start, load_end,
                 curl_version(), commit),
             "### Against the targets at %d at once\n" % top,
             "Targets: msgs/s at least 1.5x curl multi's, CPU per message at most 0.7x.\n",
             "| workload | msgs/s pel/curl | CPU pel/curl | handshakes pel full/resumed | curl full/resumed "
             "| verdict |",
             "|---|---:|---:|---:|---:|---|"]
    steady = [(name, w) for name, w in chosen if w["kind"] != "big"]
    for name, _ in steady:
        r = results[name][top]
        speed = (args.total / r["pel"]["wall"]) / (args.total / r["curl"]["wall"])
        cpu = r["pel"]["cpu"] / r["curl"]["cpu"]
        met = speed >= 1.5 and cpu <= 0.7
        lines.append("| %s | %.2f | %.2f | %d / %d | %d / %d | %s |" % (
            name, speed, cpu, r["pel"]["full"], r["pel"]["resumed"], r["curl"]["full"],
            r["curl"]["resumed"], "met" if met else "missed"))
    if handshake:
        lines += ["", "### A handshake's CPU\n",
                  "One connection at a time, %d messages of 2 KiB, one per connection: implicit TLS "
                  "with resumption off (every handshake full) and on, less the plain send's CPU, "
                  "per connection.\n" % n,
                  "| client | plain (us/conn) | TLS, full (us/handshake) | TLS, resumed (us/handshake) "
                  "| resumed/full | handshakes full / resumed when on |",
                  "|---|---:|---:|---:|---:|---:|"]
        for side, label in (("pel", "pelbench"), ("curl", "curl multi")):
            plain = handshake["plain"][side]["cpu"] / n
            full = handshake["full"][side]["cpu"] / n - plain
            resumed_conn = handshake["resumed"][side]
            resumed = resumed_conn["cpu"] / n - plain
            lines.append("| %s | %.1f | %.1f | %.1f | %.2f | %d / %d |" % (
                label, 1e6 * plain, 1e6 * full, 1e6 * resumed, resumed / full if full > 0 else 0,
                resumed_conn["full"], resumed_conn["resumed"]))
    if big:
        lines += ["", "### IMAP against POP3: one message of 10 MiB\n",
                  "One transfer of a 10 MiB message with a base64 attachment from bench_server, "
                  "median of %d runs; pelbench saves the message and decodes its attachment, "
                  "curl writes the raw message.\n" % big["runs"],
                  "| client | POP3 wall (ms) | POP3 CPU (ms) | IMAP wall (ms) | IMAP CPU (ms) "
                  "| IMAP/POP3 wall | IMAP/POP3 CPU |",
                  "|---|---:|---:|---:|---:|---:|---:|"]
        for side, label in (("pel", "pelbench"), ("curl", "curl multi")):
            p3, im = big["pop3"][side], big["imap"][side]
            lines.append("| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f |" % (
                label, 1e3 * p3["wall"], 1e3 * p3["cpu"], 1e3 * im["wall"], 1e3 * im["cpu"],
                im["wall"] / p3["wall"], im["cpu"] / p3["cpu"]))
    lines += ["", "### Tables\n",
              "msgs/s from the wall time of the whole run; CPU/msg: user and system time of the "
              "client's process over the messages; peak RSS of the process; ratios pelbench over "
              "curl multi (msgs/s above 1: pelbench faster; CPU below 1: pelbench cheaper).\n"]
    plots = []
    for name, _ in steady:
        lines += table(name, args.total, levels, results[name])
        svg = os.path.join(args.work, "plots", "%s.svg" % name)
        svgplot.write(svg, "%s: messages/s against transfers at once" % name, levels,
                      [("pelbench", [args.total / results[name][c]["pel"]["wall"] for c in levels]),
                       ("curl multi", [args.total / results[name][c]["curl"]["wall"]
                                       for c in levels])])
        plots.append(name)
        lines += ["", "![%s](plots/%s.svg)" % (name, name), ""]
    section = "\n".join(lines) + "\n"
    with open(os.path.join(args.work, "multi.md"), "w") as f:
        f.write(section)
    print("== section in %s, plots in %s" % (os.path.join(args.work, "multi.md"),
                                             os.path.join(args.work, "plots")))
    if args.record:
        record(args.record, section, os.path.join(args.work, "plots"), plots)


def record(path, section, plot_dir, plots):
    """Puts the section in place of the current one in `path`, the one it
    replaces moving to the top of the history with its date; the plots go
    to the plots/ folder beside `path`, the replaced ones into a dated folder
    of it."""
    folder = os.path.join(os.path.dirname(os.path.abspath(path)), "plots")
    os.makedirs(folder, exist_ok=True)
    text = open(path).read() if os.path.exists(path) else ""
    if BEGIN in text:
        head, rest = text.split(BEGIN, 1)
        current, rest = rest.split(HISTORY, 1)
        current = current.replace(HISTORY_TITLE, "")
        history, tail = rest.split(END, 1)
        m = re.search(r"Run (\d{4}-\d{2}-\d{2} \d{2}:\d{2})", current)
        if m:
            stamp = m.group(1).replace(" ", "-").replace(":", "")
            old = os.path.join(folder, stamp)
            os.makedirs(old, exist_ok=True)
            for name in os.listdir(folder):
                if name.endswith(".svg"):
                    shutil.move(os.path.join(folder, name), os.path.join(old, name))
            current = current.replace("](plots/", "](plots/%s/" % stamp)
            # One heading level down, the first one dated.
            current = re.sub(r"^(#+) ", r"#\1 ", current, flags=re.M)
            current = current.replace("### Many channels:", "### %s: Many channels:" % m.group(1), 1)
            history = "\n" + current.strip() + "\n" + history
    else:
        # The section goes first, under the file's title.
        title, _, body = text.partition("\n")
        head, history, tail = title + "\n\n", "", "\n\n" + body.lstrip("\n")
    for name in plots:
        shutil.copy(os.path.join(plot_dir, "%s.svg" % name), os.path.join(folder, "%s.svg" % name))
    out = (head + BEGIN + "\n" + section + "\n" + HISTORY_TITLE + HISTORY + "\n" +
           history.strip("\n") + "\n" + END + tail)
    with open(path, "w") as f:
        f.write(out)
    print("== recorded in %s (plots in %s)" % (path, folder))


if __name__ == "__main__":
    main()
