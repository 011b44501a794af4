// Encryption and login, shared by both protocols.
#include "secure/secure.h"

#include "codec/base64.h"
#include "driver/driver.h"
#include "driver/protocols.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/params.h"
#include "frame/text.h"
#include "secure/secure_record.h"

namespace pel {
namespace {

// Appends a text (without its terminator) at `at`; returns the new length.
int32_t put(char* area, int32_t at, const char* text) {
  for (; *text != 0; ++text) area[at++] = *text;
  return at;
}

struct FailureReason {
  plat::TlsResult result;
  int32_t code;
  const char* reason;
};

const FailureReason kTlsFailures[] = {
    {plat::TlsResult::Untrusted, kErrTlsUntrusted, "certificate not trusted"},
    {plat::TlsResult::NameMismatch, kErrTlsNameMismatch, "certificate name mismatch"},
    {plat::TlsResult::Expired, kErrTlsExpired, "certificate expired or not yet valid"},
    {plat::TlsResult::Unavailable, kErrTlsUnavailable, "not available"},
};

int32_t failHandshake(ChannelBlock* b, plat::TlsResult result) {
  copyText(secureOf(b).tlsFailure, plat::tlsFailureText(b->tls), sizeof secureOf(b).tlsFailure - 1);
  FailureReason failure = {result, kErrTlsHandshake, "handshake failed"};
  for (const FailureReason& known : kTlsFailures) {
    if (known.result == result) failure = known;
  }
  logFormat(b, "TLS: %s (%s)\r\n", failure.reason, secureOf(b).tlsFailure);
  return failStep(b, 0, failure.code);
}

bool readable(const char* path) {
  const int handle = plat::fileOpenRead(path);
  if (handle <= 0) return false;
  plat::fileClose(handle);
  return true;
}

// Makes the session and starts the handshake's time limit.
int32_t openSession(ChannelBlock* b, uint32_t now) {
  secureOf(b).tlsFailure[0] = 0;
  if (secureOf(b).caFile[0] != 0 && !readable(secureOf(b).caFile)) {
    logFormat(b, "TLS: CA file cannot be read: %s\r\n", secureOf(b).caFile);
    return failStep(b, 0, kErrCaFile);
  }
  const plat::TlsOptions options = {b->serverName, secureOf(b).caFile, secureOf(b).caFileOnly != 0,
                                    secureOf(b).tlsNoVerify == 0};
  if (secureOf(b).tlsNoVerify) logText(b, "TLS: certificate checks are off\r\n");
  b->tls = plat::tlsOpen(b->socket, &options);
  if (b->tls == nullptr)
    return failWithReason(b, kErrTlsUnavailable, "TLS: no session can be made");
  pace(b, now, 0, static_cast<uint32_t>(globalParams.connectLimit));
  return 0;
}

}  // namespace

namespace {

constexpr StateRow kTlsRows[] = {{State::TlsHandshake, runTlsHandshake}};

// The handshake runs next, and the channel goes on at `then` once the
// session stands.
State handshakeThen(ChannelBlock* b, State then) {
  useProtocol(tlsSteps);
  secureOf(b).afterHandshake = stateNumber(then);
  return State::TlsHandshake;
}

}  // namespace

const ProtocolHandler tlsSteps = {0, tableOf(kTlsRows), nullptr, nullptr};

State connectedThen(ChannelBlock* b, State greeting) {
  if (secureOf(b).security != kSecurityImplicit) return greeting;
  return handshakeThen(b, greeting);
}

void beginTls(ChannelBlock* b, State then) {
  dropInput(b);
  goTo(b, handshakeThen(b, then));
}

int32_t runTlsHandshake(ChannelBlock* b, uint32_t now) {
  if (b->tls == nullptr) {
    int32_t r = openSession(b, now);
    if (r != 0) return r;
  }
  const plat::TlsResult result = plat::tlsHandshake(b->tls);
  switch (result) {
    case plat::TlsResult::Done:
      logText(b, "TLS: session established\r\n");
      paceReply(b, now);
      goTo(b, static_cast<State>(secureOf(b).afterHandshake));
      return 0;
    case plat::TlsResult::WantRead:
      return awaitInput(b);
    case plat::TlsResult::WantWrite:
      b->awaitedEvent = kAwaitRoom;
      return 0;
    default:
      return failHandshake(b, result);
  }
}

int32_t failWithReason(ChannelBlock* b, int32_t code, const char* reason) {
  logFormat(b, "%s\r\n", reason);
  return failStep(b, 0, code);
}

int32_t loginResponse(char mechanism, const char* user, const char* secret, char* area) {
  int32_t length = 0;
  if (mechanism == kAuthXoauth2) {
    length = put(area, length, "user=");
    length = put(area, length, user);
    area[length++] = 1;
    length = put(area, length, "auth=Bearer ");
    length = put(area, length, secret);
    area[length++] = 1;
    area[length++] = 1;
  } else {
    area[length++] = 0;
    length = put(area, length, user);
    area[length++] = 0;
    length = put(area, length, secret);
  }
  return length;
}

int32_t sendLoginLine(ChannelBlock* b, uint32_t now, State next, const char* prefix,
                      const char* bytes, int32_t count) {
  // The prefix, the base64 form and the three bytes putLine needs.
  char line[32 + 4 * (kLoginRoom / 3 + 1)];
  const int32_t start = put(line, 0, prefix);
  line[start + encodeBase64(bytes, count, line + start)] = 0;
  int32_t sent = putLine(b, line);
  wipeArea(line, sizeof line);
  maskSentLine(b, prefix);
  if (sent < 0) return failStep(b, sent, kErrSocketWrite);
  paceReply(b, now);
  goTo(b, next);
  return 0;
}

int32_t sendInitialResponse(ChannelBlock* b, uint32_t now, State next, char mechanism,
                            const char* user, const char* secret) {
  char response[kLoginRoom];
  const int32_t length = loginResponse(mechanism, user, secret, response);
  const char* prefix = mechanism == kAuthPlain ? "AUTH PLAIN " : "AUTH XOAUTH2 ";
  int32_t r = sendLoginLine(b, now, next, prefix, response, length);
  wipeArea(response, sizeof response);
  return r;
}

void forgetSecrets(ChannelBlock* b) {
  SecureRecord& secure = secureOf(b);
  wipeArea(secure.password, sizeof secure.password);
  wipeArea(secure.oauthToken, sizeof secure.oauthToken);
  wipeArea(b->sendLine, sizeof b->sendLine);
}

void maskSentLine(ChannelBlock* b, const char* prefix) {
  wipeArea(b->sendLine, sizeof b->sendLine);
  plat::formatText(b->sendLine, sizeof b->sendLine, "%s%s", prefix, kSecretMask);
}

}  // namespace pel
