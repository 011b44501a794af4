"""A small TLS server on loopback for the platform layer's TLS test.

One listening port per behaviour, so that a test chooses the behaviour by the
port it connects to, before a byte is exchanged:

  echo       certificate for localhost and 127.0.0.1 from the test CA; sends
             back every byte it receives. On the client's TLS close it sends
             its own and then, in plain text on the bare connection,
             "TLS CLOSED CLEANLY\n"; a connection that ends without one is
             closed without a word.
  block      same certificate; sends BLOCK_SIZE bytes of the test pattern at
             once, then the TLS close, then closes.
  sni        same certificate; sends "SNI=<name the client indicated>\n"
             ("SNI=-" for none), then the TLS close.
  wrongname  certificate for wrong.example and 10.9.9.9 from the test CA; echo.
  expired    certificate for localhost and 127.0.0.1 from the test CA whose
             validity ended in 2020; echo.
  unknownca  certificate for localhost and 127.0.0.1 from another CA; echo.
  stall      same certificate; completes the handshake, then reads nothing for
             a minute, so that the client's sending side fills up.
  drop       no TLS: reads the client's first bytes and closes the connection
             in the middle of the handshake.
  oldtls     same certificate, but TLS 1.1 and nothing else (at the lowest
             security level, which versions below 1.2 need); echo.
  wildcard   certificate for *.example.test from the test CA; echo.
  partialwild  certificate for f*.example.test from the test CA; echo.
  resume     same certificate, TLS 1.2 or 1.3; sends "REUSED\n" when the
             client resumed a session, else "FULL\n", then the TLS close.
  resumetwin the same server context as resume on a port of its own: a
             session of either port would resume on the other.
  resume12   as resume, but TLS 1.2 at most; resumetwin12 its twin.
  selfsigned the test CA's own certificate (signed by itself, as a private
             server's often is); echo.

  tls_server.py DIR   (DIR holds NAME.pem and NAME.key; the ports go to
                       DIR/tls-servers.env as NAME_PORT=N lines once all
                       listen, with the SHA-256 fingerprints of the good and
                       the self-signed certificates as GOOD_SHA256 and
                       SELFSIGNED_SHA256, 64 hex digits)
"""
import hashlib
import os
import socket
import ssl
import sys
import threading
import time
import warnings

BLOCK_SIZE = 1 << 20


def pattern(size):
    """The bytes of the test pattern: position i holds (i * 7 + i // 251) % 256."""
    return bytes((i * 7 + i // 251) % 256 for i in range(size))


def context(directory, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(directory, name + ".pem"),
                        os.path.join(directory, name + ".key"))
    return ctx


def old_context(directory, name):
    ctx = context(directory, name)
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.minimum_version = ssl.TLSVersion.TLSv1_1
    ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    return ctx


def fingerprint(directory, name):
    """The SHA-256 of the certificate's DER form, in hex."""
    with open(os.path.join(directory, name + ".pem")) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    return hashlib.sha256(der).hexdigest()


def close_tls(tls):
    try:
        tls.unwrap().close()
    except (OSError, ssl.SSLError):
        tls.close()


def serve_echo(tls):
    while True:
        try:
            data = tls.recv(65536)
        except (OSError, ssl.SSLError):
            # A connection that ended without the client's TLS close.
            tls.close()
            return
        if not data:
            break
        tls.sendall(data)
    raw = tls.unwrap()
    raw.sendall(b"TLS CLOSED CLEANLY\n")
    raw.close()


def serve_block(tls, block):
    tls.sendall(block)
    close_tls(tls)


def serve_sni(tls, indicated):
    name = indicated.pop(tls, None)
    tls.sendall(b"SNI=" + (name or "-").encode() + b"\n")
    close_tls(tls)


def serve_reuse(tls):
    tls.sendall(b"REUSED\n" if tls.session_reused else b"FULL\n")
    close_tls(tls)


def serve_stall(tls):
    time.sleep(60)
    tls.close()


def run_tls(ctx, raw, serve):
    try:
        tls = ctx.wrap_socket(raw, server_side=True, suppress_ragged_eofs=False)
    except (OSError, ssl.SSLError):
        # A client that refused the certificate, as the tests expect.
        raw.close()
        return
    try:
        serve(tls)
    except (OSError, ssl.SSLError):
        tls.close()


def run_drop(raw):
    raw.settimeout(10)
    try:
        raw.recv(65536)
    except OSError:
        pass
    raw.close()


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    return s


def accept_forever(listener, handle):
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=handle, args=(raw,), daemon=True).start()


def main():
    directory = sys.argv[1]
    block = pattern(BLOCK_SIZE)
    good = context(directory, "good")
    sni_ctx = context(directory, "good")
    indicated = {}
    sni_ctx.sni_callback = lambda tls, name, ctx: indicated.__setitem__(tls, name) and None

    wrongname = context(directory, "wrongname")
    expired = context(directory, "expired")
    unknownca = context(directory, "unknownca")
    oldtls = old_context(directory, "good")
    wildcard = context(directory, "wildcard")
    partialwild = context(directory, "partialwild")
    selfsigned = context(directory, "ca")
    resume = context(directory, "good")
    resume12 = context(directory, "good")
    resume12.maximum_version = ssl.TLSVersion.TLSv1_2
    behaviours = {
        "ECHO": lambda raw: run_tls(good, raw, serve_echo),
        "BLOCK": lambda raw: run_tls(good, raw, lambda tls: serve_block(tls, block)),
        "SNI": lambda raw: run_tls(sni_ctx, raw, lambda tls: serve_sni(tls, indicated)),
        "WRONGNAME": lambda raw: run_tls(wrongname, raw, serve_echo),
        "EXPIRED": lambda raw: run_tls(expired, raw, serve_echo),
        "UNKNOWNCA": lambda raw: run_tls(unknownca, raw, serve_echo),
        "STALL": lambda raw: run_tls(good, raw, serve_stall),
        "DROP": run_drop,
        "OLDTLS": lambda raw: run_tls(oldtls, raw, serve_echo),
        "WILDCARD": lambda raw: run_tls(wildcard, raw, serve_echo),
        "PARTIALWILD": lambda raw: run_tls(partialwild, raw, serve_echo),
        "SELFSIGNED": lambda raw: run_tls(selfsigned, raw, serve_echo),
        "RESUME": lambda raw: run_tls(resume, raw, serve_reuse),
        "RESUMETWIN": lambda raw: run_tls(resume, raw, serve_reuse),
        "RESUME12": lambda raw: run_tls(resume12, raw, serve_reuse),
        "RESUMETWIN12": lambda raw: run_tls(resume12, raw, serve_reuse),
    }
    listeners = {name: listen() for name in behaviours}
    lines = ["%s_PORT=%d\n" % (name, s.getsockname()[1]) for name, s in listeners.items()]
    lines.append("CA_FILE=%s\n" % os.path.join(directory, "ca.pem"))
    lines.append("OTHER_CA_FILE=%s\n" % os.path.join(directory, "other-ca.pem"))
    lines.append("BUNDLE_CA_FILE=%s\n" % os.path.join(directory, "bundle.pem"))
    lines.append("GOOD_SHA256=%s\n" % fingerprint(directory, "good"))
    lines.append("SELFSIGNED_SHA256=%s\n" % fingerprint(directory, "ca"))
    temporary = os.path.join(directory, "tls-servers.env.tmp")
    with open(temporary, "w") as out:
        out.writelines(lines)
    os.rename(temporary, os.path.join(directory, "tls-servers.env"))
    threads = [threading.Thread(target=accept_forever, args=(s, behaviours[name]), daemon=True)
               for name, s in listeners.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


if __name__ == "__main__":
    # TLS 1.1 is asked for on purpose (the old server the client refuses).
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    main()
