// Encryption and login, shared by both protocols: the TLS handshake state,
// the responses of the login mechanisms, and the masking of secrets in the
// log.
#pragma once

#include <cstdint>

#include "driver/protocols.h"
#include "driver/states.h"
#include "frame/channel.h"
#include "secure/secure_record.h"

namespace pel {

// The handshake state, for every protocol that encrypts; it holds no files.
// Registered by the first channel that enters it.
extern const ProtocolHandler tlsSteps;
// The state a connection goes on at once it stands: the TLS handshake
// first with implicit TLS (then `greeting`), else `greeting` itself.
State connectedThen(ChannelBlock* b, State greeting);
// The handshake runs next; once the session stands the channel goes on at
// `then`. Bytes received before the handshake are dropped: they came
// unprotected and must not pass for the server's words after it.
void beginTls(ChannelBlock* b, State then);
// The handshake state (TlsHandshake): one step of the handshake per call,
// within integer parameter 3 from its start; the state stays while the
// handshake waits for the socket.
int32_t runTlsHandshake(ChannelBlock* b, uint32_t now);

// The error exit with a log line naming the reason first.
int32_t failWithReason(ChannelBlock* b, int32_t code, const char* reason);

// The initial response of PLAIN ("\0user\0secret") or XOAUTH2
// ("user=U\1auth=Bearer T\1\1") into `area` of kLoginRoom bytes; its length.
constexpr int32_t kLoginRoom = kTokenField + 2 * kTextField + 32;
int32_t loginResponse(char mechanism, const char* user, const char* secret, char* area);
// Sends `prefix` and the base64 form of the bytes as one line, paced as a
// command, and goes to `next`; the trace shows `prefix` and the mask. The
// areas that held the secret are wiped. 0, or the error exit.
int32_t sendLoginLine(ChannelBlock* b, uint32_t now, State next, const char* prefix,
                      const char* bytes, int32_t count);
// "AUTH PLAIN" or "AUTH XOAUTH2" with the mechanism's initial response for
// the user and secret, sent as sendLoginLine sends it; the response is wiped.
int32_t sendInitialResponse(ChannelBlock* b, uint32_t now, State next, char mechanism,
                            const char* user, const char* secret);
// After a line holding a secret was sent from `sendLine`: the trace shows
// `prefix` and the mask instead, and nothing of the secret stays there.
void maskSentLine(ChannelBlock* b, const char* prefix);

}  // namespace pel
