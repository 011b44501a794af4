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

// The TLS versions, as options and results name them.
constexpr int kTlsVersion10 = 10;
constexpr int kTlsVersion11 = 11;
constexpr int kTlsVersion12 = 12;
constexpr int kTlsVersion13 = 13;
// The bytes of a SHA-256 fingerprint.
constexpr int kFingerprintSize = 32;

struct TlsOptions {
  // The name given to the connect operation: sent as the server name
  // indication (for a host name, whatever `verify` says; never for an
  // address literal) and checked against the certificate (an address
  // literal against its IP entries). A certificate name matches a host name
  // as a whole, ignoring ASCII case, or with a whole "*" as its left-most
  // label matching exactly one label; a partial wildcard ("f*.example")
  // matches nothing. The certificate's DNS names are checked when it has
  // any, else its common name.
  const char* serverName;
  // A PEM file of further roots to trust, or null / "" for none.
  const char* caFile;
  // With a CA file: trust only it, not the system's roots.
  bool caFileOnly;
  // False turns every certificate check off (chain, name and dates).
  bool verify;
  // The lowest TLS version taken (kTlsVersion10 to kTlsVersion13).
  int minVersion = kTlsVersion12;
  // The SHA-256 fingerprint (kFingerprintSize bytes) of the one certificate
  // to accept, or null. With it, that certificate alone is accepted and
  // neither its chain, its name nor its dates are checked, whatever
  // `verify` says.
  const unsigned char* pin = nullptr;
  // With `verify`: the checks are made, but a certificate they refuse does
  // not end the handshake; tlsPeerVerdict gives their result once it is
  // complete, for a caller whose policy decides (opportunistic encryption).
  bool deferVerdict = false;
  // The server's port: with the name and the settings above, what a session
  // kept for resumption belongs to.
  int port = 0;
  // Offer the session kept from an earlier connection with the same name,
  // port and settings, if any, and keep this connection's for the next one.
  // A session is kept only once the certificate passed every check asked
  // for (with `deferVerdict`, only if tlsPeerVerdict is Done).
  bool resume = false;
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
  PinMismatch = -6,   // the certificate is not the pinned one
  OldVersion = -7,    // the server offers no version at or above the lowest taken
};

// A new session over socket `s` (connected), or null when no session can be
// made (out of memory, or no TLS in this build); the handshake has not begun.
TlsSession* tlsOpen(Socket s, const TlsOptions* options);
// One step of the handshake, without waiting.
TlsResult tlsHandshake(TlsSession* session);
// A short description of the session's last failure, for the log: never
// null, "" when there was none.
const char* tlsFailureText(const TlsSession* session);
// The SHA-256 fingerprint of the certificate the server showed, also when
// the checks refused it: true with its bytes in `out` (kFingerprintSize),
// false when none was seen.
bool tlsPeerFingerprint(const TlsSession* session, unsigned char* out);
// The result of the certificate checks of a completed handshake: Done when
// they passed or were not made, else Untrusted, NameMismatch or Expired (the
// reason in tlsFailureText). Only a session opened with `deferVerdict` can
// complete with a certificate the checks refused.
TlsResult tlsPeerVerdict(const TlsSession* session);
// The version of the completed handshake (kTlsVersion10 to kTlsVersion13),
// 0 before it is complete.
int tlsVersion(const TlsSession* session);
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
// After a complete handshake: whether it resumed a kept session.
bool tlsResumed(const TlsSession* session);
// Drops every kept session and the trust and settings shared between
// sessions; sessions still open keep what they use until they close.
void tlsForgetShared();

}  // namespace plat
