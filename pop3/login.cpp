// POP3 with TLS and login.
#include "pop3/login.h"

#include "driver/driver.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "pop3/pop3_record.h"
#include "secure/sasl.h"
#include "secure/secure_record.h"
#include "secure/tls_step.h"

namespace pel {
namespace {

// POP3's words and replies for the login engine: "+" carries a challenge,
// "+OK" ends the login, "-ERR" refuses it. LOGIN has no place here, and the
// login is for the pelPop3Connect user.
const SaslProtocol kPop3Login = {
    "POP3",
    "AUTH",
    offerOf(kAuthPlain) | offerOf(kAuthXoauth2),
    State::Pop3AuthReply,
    pollPop3Reply,
    kErrPop3Error,
    {0, "+OK"},
    {0, "+"},
    [](const ChannelBlock* b) -> const char* { return pop3Of(b).userName; },
};

// "USER"/"PASS" as designed, unless a mechanism is asked for or a token set.
State loginState(const ChannelBlock* b) {
  const bool sasl = secureOf(b).authMechanism != kAuthAutomatic || secureOf(b).oauthToken[0] != 0;
  return sasl ? State::Pop3Auth : State::User;
}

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

// The server announces nothing before the login: what POP3 carries stands
// for its offers, so a channel with a token logs in with XOAUTH2.
int32_t sendPop3Auth(ChannelBlock* b, uint32_t now) {
  return startLogin(b, now, kPop3Login, kPop3Login.carries);
}

int32_t readPop3AuthReply(ChannelBlock* b, uint32_t now) {
  return readLoginReply(b, now, kPop3Login);
}

}  // namespace pel
