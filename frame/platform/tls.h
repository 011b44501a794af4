// TLS client sessions over a connected socket, for the channels that ask for
// encryption. The socket stays the channel's: a session only reads and writes
// through it and never closes it. Nothing here waits: every routine does what
// the socket allows now and says what it waits for, so that the channel's
// own waits, time limits and waiting hooks stay in charge. The backends are
// in tls/, one file each, and the build links one (cmake/tls.cmake): the
// system's own TLS where there is one, so that no extra library is needed,
// OpenSSL 3 elsewhere, or none in a build without TLS. They are the only
// code that calls a TLS library.
#pragma once

#include "frame/platform/platform.h"

namespace plat {

struct TlsSession;

struct TlsOptions {
  // The name given to the connect operation: sent as the server name
  // indication (not for an address literal) and checked against the
  // certificate (an address literal against its IP entries).
  const char* serverName;
  // A PEM file of further roots to trust, or null / "" for none.
  const char* caFile;
  // With a CA file: trust only it, not the system's roots.
  bool caFileOnly;
  // False turns every certificate check off (chain, name and dates).
  bool verify;
};

enum class TlsResult : int {
  Done = 0,           // the handshake is complete
  WantRead = 1,       // call again when the socket is readable
  WantWrite = 2,      // call again when the socket is writable
  Failed = -1,        // handshake failed: protocol error, peer closed, no common ground
  Untrusted = -2,     // the chain does not lead to a trusted root
  NameMismatch = -3,  // the certificate is not for the server name
  Expired = -4,       // the certificate has expired or is not yet valid
  Unavailable = -5,   // this build or system has no TLS
};

// A new session over socket `s` (connected), or null when no session can be
// made (out of memory, or no TLS in this build); the handshake has not begun.
TlsSession* tlsOpen(Socket s, const TlsOptions* options);
// One step of the handshake, without waiting.
TlsResult tlsHandshake(TlsSession* session);
// A short description of the session's last failure, for the log: never
// null, "" when there was none.
const char* tlsFailureText(const TlsSession* session);
// As receiveWaiting: decrypted bytes placed, 0 when none can be had without
// waiting, -1 when the peer has closed (with or without a TLS close) or the
// connection failed.
int tlsReceive(TlsSession* session, void* area, int size);
// As sendAvailable: the count of the bytes taken (each sent or queued in the
// session to go out with the next call), 0 when none can be taken now, -1 on
// failure. After 0, call again with the same bytes first.
int tlsSend(TlsSession* session, const void* bytes, int count);
// Decrypted bytes the session holds and the socket no longer shows: a
// channel with these must not wait for its socket to become readable.
int tlsPending(const TlsSession* session);
// After tlsReceive or tlsSend returned 0: what the session waits for on the
// socket (a receive can wait for room to send, and a send for data to read).
Readiness tlsWaitsFor(const TlsSession* session);
// Sends the TLS close where the socket takes it at once, and frees the
// session; the socket stays open. A null session is ignored.
void tlsClose(TlsSession* session);

}  // namespace plat
