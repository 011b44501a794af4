// The backend of a build without TLS (PEL32_TLS=OFF): no session can be
// made, so a channel that asks for TLS fails before the handshake begins,
// and the library needs no TLS library. Without a session the other
// routines are never reached; they say what a session that ended would.
#include "frame/platform/tls.h"

namespace plat {

TlsSession* tlsOpen(Socket, const TlsOptions*) { return nullptr; }

TlsResult tlsHandshake(TlsSession*) { return TlsResult::Unavailable; }

const char* tlsFailureText(const TlsSession*) { return ""; }

bool tlsPeerFingerprint(const TlsSession*, unsigned char*) { return false; }

TlsResult tlsPeerVerdict(const TlsSession*) { return TlsResult::Unavailable; }

int tlsVersion(const TlsSession*) { return 0; }

int tlsReceive(TlsSession*, void*, int) { return -1; }

int tlsSend(TlsSession*, const void*, int) { return -1; }

int tlsPending(const TlsSession*) { return 0; }

Readiness tlsWaitsFor(const TlsSession*) { return Readiness::Read; }

void tlsClose(TlsSession*) {}

bool tlsResumed(const TlsSession*) { return false; }

void tlsForgetShared() {}

}  // namespace plat
