// SMTP with TLS and login.
#include "smtp/login.h"

#include "driver/driver.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/text.h"
#include "secure/secure.h"
#include "secure/secure_record.h"
#include "smtp/smtp.h"

namespace pel {
namespace {

constexpr int32_t kAuthAccepted = 235;
constexpr int32_t kAuthChallenge = 334;

bool endsWord(char c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether `word` stands at `at`, ignoring case, as a whole word.
bool wordAt(const char* at, const char* word) {
  const int32_t length = textLength(word);
  for (int32_t i = 0; i < length; ++i) {
    if (at[i] == 0) return false;
  }
  return matchText(at, word, length) && endsWord(at[length]);
}

// The mechanisms of an "AUTH" line (also in the older "AUTH=" form).
int32_t mechanismsIn(const char* list) {
  int32_t offers = 0;
  for (const char* p = list; *p != 0 && *p != '\r' && *p != '\n';) {
    while (isBlank(*p) || *p == '=') ++p;
    if (wordAt(p, "PLAIN")) offers |= kOffersPlain;
    if (wordAt(p, "LOGIN")) offers |= kOffersLogin;
    if (wordAt(p, "XOAUTH2")) offers |= kOffersXoauth2;
    while (!endsWord(*p)) ++p;
  }
  return offers;
}

bool hasSecretFor(const ChannelBlock* b, char mechanism) {
  return mechanism == kAuthXoauth2 ? secureOf(b).oauthToken[0] != 0 : secureOf(b).password[0] != 0;
}

const char* secretFor(const ChannelBlock* b, char mechanism) {
  return mechanism == kAuthXoauth2 ? secureOf(b).oauthToken : secureOf(b).password;
}

int32_t failAuth(ChannelBlock* b) {
  return failWithReason(b, kErrAuthRefused, "AUTH: refused by the server");
}

// Sends the base64 form of a text as a line of its own (a LOGIN step).
int32_t sendLoginText(ChannelBlock* b, uint32_t now, const char* text) {
  return sendLoginLine(b, now, State::AuthReply, "", text, textLength(text));
}

// A 334 challenge: LOGIN asks for the user, then the password; XOAUTH2
// explains a refused token and is answered with an empty line, after which
// the server refuses; PLAIN answers an initial response the server did not
// take by asking for it.
int32_t answerChallenge(ChannelBlock* b, uint32_t now) {
  const int32_t step = secureOf(b).authStep++;
  if (secureOf(b).authInUse == kAuthLogin && step == 0)
    return sendLoginText(b, now, secureOf(b).authUser);
  if (secureOf(b).authInUse == kAuthLogin && step == 1)
    return sendLoginText(b, now, secureOf(b).password);
  if (step > 0) return failAuth(b);
  return sendCommand(b, now, State::AuthReply, kErrSocketWrite, "%s", "");
}

}  // namespace

bool extendedGreeting(const ChannelBlock* b) {
  return secureOf(b).security != 0 || secureOf(b).authUser[0] != 0;
}

int32_t capabilitiesIn(const char* reply) {
  int32_t offers = 0;
  for (const char* line = reply; *line != 0;) {
    // Each line is a code, '-' or ' ', and a keyword with its arguments.
    if (textLength(line) > 4) {
      const char* keyword = line + 4;
      if (wordAt(keyword, "STARTTLS")) offers |= kOffersStartTls;
      if (matchText(keyword, "AUTH", 4) && (isBlank(keyword[4]) || keyword[4] == '=')) {
        offers |= mechanismsIn(keyword + 4);
      }
    }
    const char* feed = findChar(line, '\n');
    if (feed == nullptr) break;
    line = feed + 1;
  }
  return offers;
}

char chooseMechanism(const ChannelBlock* b, int32_t offers) {
  if (secureOf(b).authMechanism != kAuthAutomatic) return secureOf(b).authMechanism;
  if (secureOf(b).oauthToken[0] != 0) return (offers & kOffersXoauth2) ? kAuthXoauth2 : 0;
  if (offers & kOffersPlain) return kAuthPlain;
  if (offers & kOffersLogin) return kAuthLogin;
  return 0;
}

int32_t readEhloReply(ChannelBlock* b) {
  int32_t polled = pollSmtpReply(b);
  if (polled == kReplyPending) return 0;
  if (polled < 0) return failStep(b, 0, polled);
  secureOf(b).serverOffers = capabilitiesIn(b->replyText);
  if (secureOf(b).security == kSecurityStartTls && b->tls == nullptr) {
    if (!(secureOf(b).serverOffers & kOffersStartTls)) {
      return failWithReason(b, kErrStartTlsNotOffered, "STARTTLS: not offered by the server");
    }
    goTo(b, State::StartTls);
  } else {
    goTo(b, secureOf(b).authUser[0] != 0 ? State::Auth : State::Idle);
  }
  return 0;
}

int32_t sendStartTls(ChannelBlock* b, uint32_t now) {
  return sendCommand(b, now, State::StartTlsReply, kErrSocketWrite, "STARTTLS");
}

// After the handshake the capabilities are asked for again: those announced
// before it are not to be trusted.
int32_t readStartTlsReply(ChannelBlock* b, uint32_t) {
  return onReply(b, pollSmtpReply(b, ReplyRule::Strict), [&] { beginTls(b, State::Helo); });
}

int32_t sendAuth(ChannelBlock* b, uint32_t now) {
  const char mechanism = chooseMechanism(b, secureOf(b).serverOffers);
  if (mechanism == 0) {
    return failWithReason(b, kErrNoAuthMechanism, "AUTH: no mechanism in common with the server");
  }
  if (!hasSecretFor(b, mechanism)) {
    return failWithReason(b, kErrNoCredentials, "AUTH: no password or token set");
  }
  secureOf(b).authInUse = mechanism;
  secureOf(b).authStep = 0;
  if (mechanism == kAuthLogin)
    return sendCommand(b, now, State::AuthReply, kErrSocketWrite, "AUTH LOGIN");
  return sendInitialResponse(b, now, State::AuthReply, mechanism, secureOf(b).authUser,
                             secretFor(b, mechanism));
}

int32_t readAuthReply(ChannelBlock* b, uint32_t now) {
  int32_t polled = pollSmtpReply(b, ReplyRule::Strict);
  if (polled == kReplyPending) return 0;
  if (polled == kErrSmtpError) return failAuth(b);
  if (polled < 0) return failStep(b, 0, polled);
  if (b->replyCode == kAuthChallenge) return answerChallenge(b, now);
  if (b->replyCode != kAuthAccepted) return failAuth(b);
  goTo(b, State::Idle);
  return 0;
}

}  // namespace pel
