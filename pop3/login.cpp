// POP3 with TLS and login.
#include "pop3/login.h"

#include "driver/driver.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/text.h"
#include "pop3/pop3_record.h"
#include "secure/secure.h"
#include "secure/secure_record.h"

namespace pel {
namespace {

// "USER"/"PASS" as designed, unless a mechanism is asked for or a token set.
State loginState(const ChannelBlock* b) {
  const bool sasl = secureOf(b).authMechanism != kAuthAutomatic || secureOf(b).oauthToken[0] != 0;
  return sasl ? State::Pop3Auth : State::User;
}

char pop3Mechanism(const ChannelBlock* b) {
  return secureOf(b).authMechanism == kAuthAutomatic ? kAuthXoauth2 : secureOf(b).authMechanism;
}

int32_t failAuth(ChannelBlock* b) {
  return failWithReason(b, kErrAuthRefused, "AUTH: refused by the server");
}

// "+OK" ends the login; "+ " (with a challenge) continues it.
bool finalStatus(const char* reply) { return matchText(reply, "+OK", 3) != 0; }

}  // namespace

State afterPop3Greeting(const ChannelBlock* b) {
  if (secureOf(b).security == kSecurityStartTls && b->tls == nullptr) return State::Stls;
  return loginState(b);
}

int32_t sendStls(ChannelBlock* b, uint32_t now) {
  return sendCommand(b, now, State::StlsReply, kErrSocketRead, "STLS");
}

int32_t readStlsReply(ChannelBlock* b, uint32_t) {
  int32_t polled = pollPop3Reply(b, ReplyRule::Strict);
  if (polled == kReplyPending) return 0;
  if (polled == kErrPop3Error) {
    return failWithReason(b, kErrStartTlsNotOffered, "STLS: refused by the server");
  }
  if (polled < 0) return failStep(b, 0, polled);
  beginTls(b, loginState(b));
  return 0;
}

int32_t sendPop3Auth(ChannelBlock* b, uint32_t now) {
  const char mechanism = pop3Mechanism(b);
  if (mechanism == kAuthLogin) {
    return failWithReason(b, kErrNoAuthMechanism, "AUTH: LOGIN is not offered for POP3");
  }
  const char* secret = mechanism == kAuthXoauth2 ? secureOf(b).oauthToken : secureOf(b).password;
  if (secret[0] == 0) return failWithReason(b, kErrNoCredentials, "AUTH: no password or token set");
  secureOf(b).authInUse = mechanism;
  secureOf(b).authStep = 0;
  return sendInitialResponse(b, now, State::Pop3AuthReply, mechanism, pop3Of(b).userName, secret);
}

// A challenge after the initial response explains a refusal (XOAUTH2): it
// is answered with an empty line, and the server then refuses.
int32_t readPop3AuthReply(ChannelBlock* b, uint32_t now) {
  int32_t polled = pollPop3Reply(b, ReplyRule::Strict);
  if (polled == kReplyPending) return 0;
  if (polled == kErrPop3Error) return failAuth(b);
  if (polled < 0) return failStep(b, 0, polled);
  if (finalStatus(b->replyText)) {
    goTo(b, State::Idle);
    return 0;
  }
  if (secureOf(b).authStep++ > 0) return failAuth(b);
  return sendCommand(b, now, State::Pop3AuthReply, kErrSocketWrite, "%s", "");
}

}  // namespace pel
