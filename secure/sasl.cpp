// The login engine.
#include "secure/sasl.h"

#include "codec/base64.h"
#include "driver/driver.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/text.h"
#include "secure/secrets.h"
#include "secure/secure_record.h"

namespace pel {
namespace {

// The largest initial response: XOAUTH2's, with a user and a whole token.
constexpr int32_t kResponseRoom = kTokenField + 2 * kTextField + 32;
// The command and mechanism words before an initial response.
constexpr int32_t kPrefixRoom = 48;

// An initial response as it is built. The area held a secret, so it is
// wiped when it goes; a piece beyond its room is cut.
struct Response {
  char bytes[kResponseRoom];
  int32_t length = 0;

  ~Response() { wipeArea(bytes, sizeof bytes); }
  void put(const char* text) {
    while (*text != 0) putByte(*text++);
  }
  void putByte(char c) {
    if (length < kResponseRoom) bytes[length++] = c;
  }
};

// "\0user\0secret".
void plainResponse(Response& out, const char* user, const char* secret) {
  out.putByte(0);
  out.put(user);
  out.putByte(0);
  out.put(secret);
}

// "user=U\1auth=Bearer T\1\1".
void xoauth2Response(Response& out, const char* user, const char* token) {
  out.put("user=");
  out.put(user);
  out.putByte(1);
  out.put("auth=Bearer ");
  out.put(token);
  out.putByte(1);
  out.putByte(1);
}

// What a mechanism sends for a challenge. None, the answer to a challenge
// past the mechanism's answers, ends the login as refused.
enum class Answer { None, User, Password, EmptyLine };
constexpr int32_t kMostAnswers = 2;

struct Mechanism {
  char id;
  const char* name;
  // Its secret is the OAuth token, not the password.
  bool usesToken;
  // The first line's initial response; null for none.
  void (*initialResponse)(Response& out, const char* user, const char* secret);
  // The answers to the server's challenges, in order.
  Answer answers[kMostAnswers];
};

// In order of preference for the automatic choice. LOGIN asks for the user,
// then the password. A challenge after PLAIN's initial response (a server
// that did not take it) is answered with an empty line, as is XOAUTH2's,
// which explains a refused token; the server then ends the login.
const Mechanism kMechanisms[] = {
    {kAuthPlain, "PLAIN", false, plainResponse, {Answer::EmptyLine}},
    {kAuthLogin, "LOGIN", false, nullptr, {Answer::User, Answer::Password}},
    {kAuthXoauth2, "XOAUTH2", true, xoauth2Response, {Answer::EmptyLine}},
};

const Mechanism* mechanismOf(char id) {
  for (const Mechanism& mechanism : kMechanisms) {
    if (mechanism.id == id) return &mechanism;
  }
  return nullptr;
}

const char* secretOf(const ChannelBlock* b, const Mechanism& mechanism) {
  return mechanism.usesToken ? secureOf(b).oauthToken : secureOf(b).password;
}

// The mechanism asked for, else the first the server offers for the
// channel's credentials: a token is never exchanged for the password.
char chooseMechanism(const ChannelBlock* b, int32_t offered) {
  if (secureOf(b).authMechanism != kAuthAutomatic) return secureOf(b).authMechanism;
  const bool token = secureOf(b).oauthToken[0] != 0;
  for (const Mechanism& mechanism : kMechanisms) {
    if (mechanism.usesToken == token && (offered & offerOf(mechanism.id))) return mechanism.id;
  }
  return 0;
}

int32_t failLogin(ChannelBlock* b, const SaslProtocol& protocol, int32_t code, const char* reason) {
  logFormat(b, "%s: %s\r\n", protocol.command, reason);
  return failStep(b, 0, code);
}

int32_t refuse(ChannelBlock* b, const SaslProtocol& protocol) {
  return failLogin(b, protocol, kErrAuthRefused, "refused by the server");
}

// Sends `prefix` and the base64 form of the bytes as one line, paced as a
// command, and goes to the reply state; the trace shows `prefix` and the
// mask, and the line's area is wiped.
int32_t sendSecretLine(ChannelBlock* b, uint32_t now, const SaslProtocol& protocol,
                       const char* prefix, const char* bytes, int32_t count) {
  // The prefix, the base64 form and the three bytes putLine needs.
  char line[kPrefixRoom + 4 * (kResponseRoom / 3 + 1) + 3];
  const int32_t start = copyText(line, prefix, kPrefixRoom - 1);
  line[start + encodeBase64(bytes, count, line + start)] = 0;
  const int32_t sent = putLine(b, line);
  wipeArea(line, sizeof line);
  maskSentLine(b, prefix);
  if (sent < 0) return failStep(b, sent, kErrSocketWrite);
  paceReply(b, now);
  goTo(b, protocol.replyState);
  return 0;
}

int32_t sendSecretText(ChannelBlock* b, uint32_t now, const SaslProtocol& protocol,
                       const char* text) {
  return sendSecretLine(b, now, protocol, "", text, textLength(text));
}

// The answer step that stands for an initial response still owed: the
// first line went without it, and the server's first challenge asks for it.
constexpr int32_t kInitialResponseOwed = -1;

// Sends the mechanism's initial response as a line of its own.
int32_t sendInitialResponse(ChannelBlock* b, uint32_t now, const SaslProtocol& protocol,
                            const Mechanism& mechanism) {
  Response response;
  mechanism.initialResponse(response, protocol.user(b), secretOf(b, mechanism));
  return sendSecretLine(b, now, protocol, "", response.bytes, response.length);
}

// "AUTH PLAIN" with its initial response, or "AUTH LOGIN" alone.
int32_t sendFirstLine(ChannelBlock* b, uint32_t now, const SaslProtocol& protocol,
                      const Mechanism& mechanism) {
  const bool inlineAllowed =
      protocol.initialResponseInline == nullptr || protocol.initialResponseInline(b);
  if (mechanism.initialResponse != nullptr && !inlineAllowed) {
    secureOf(b).authStep = kInitialResponseOwed;
  }
  if (mechanism.initialResponse == nullptr || !inlineAllowed) {
    return sendCommand(b, now, protocol.replyState, kErrSocketWrite, "%s %s", protocol.command,
                       mechanism.name);
  }
  char prefix[kPrefixRoom];
  plat::formatText(prefix, sizeof prefix, "%s %s ", protocol.command, mechanism.name);
  Response response;
  mechanism.initialResponse(response, protocol.user(b), secretOf(b, mechanism));
  return sendSecretLine(b, now, protocol, prefix, response.bytes, response.length);
}

int32_t answerChallenge(ChannelBlock* b, uint32_t now, const SaslProtocol& protocol) {
  const Mechanism* mechanism = mechanismOf(secureOf(b).authInUse);
  if (mechanism != nullptr && secureOf(b).authStep == kInitialResponseOwed) {
    secureOf(b).authStep = 0;
    return sendInitialResponse(b, now, protocol, *mechanism);
  }
  const int32_t step = secureOf(b).authStep++;
  const Answer answer =
      mechanism != nullptr && step < kMostAnswers ? mechanism->answers[step] : Answer::None;
  switch (answer) {
    case Answer::User:
      return sendSecretText(b, now, protocol, protocol.user(b));
    case Answer::Password:
      return sendSecretText(b, now, protocol, secureOf(b).password);
    case Answer::EmptyLine:
      return sendCommand(b, now, protocol.replyState, kErrSocketWrite, "%s", "");
    case Answer::None:
      break;
  }
  return refuse(b, protocol);
}

bool replyIs(const ChannelBlock* b, const ReplyMark& mark) {
  if (mark.code != 0) return b->replyCode == mark.code;
  return matchText(b->replyText, mark.start, textLength(mark.start)) != 0;
}

}  // namespace

int32_t offerNamed(const char* name, int32_t length) {
  for (const Mechanism& mechanism : kMechanisms) {
    if (textLength(mechanism.name) == length && matchText(name, mechanism.name, length)) {
      return offerOf(mechanism.id);
    }
  }
  return 0;
}

int32_t startLogin(ChannelBlock* b, uint32_t now, const SaslProtocol& protocol, int32_t offered) {
  const Mechanism* mechanism = mechanismOf(chooseMechanism(b, offered));
  if (mechanism == nullptr) {
    return failLogin(b, protocol, kErrNoAuthMechanism, "no mechanism in common with the server");
  }
  if (!(protocol.carries & offerOf(mechanism->id))) {
    logFormat(b, "%s: %s is not offered for %s\r\n", protocol.command, mechanism->name,
              protocol.name);
    return failStep(b, 0, kErrNoAuthMechanism);
  }
  if (secretOf(b, *mechanism)[0] == 0) {
    return failLogin(b, protocol, kErrNoCredentials, "no password or token set");
  }
  secureOf(b).authInUse = mechanism->id;
  secureOf(b).authStep = 0;
  return sendFirstLine(b, now, protocol, *mechanism);
}

int32_t readLoginReply(ChannelBlock* b, uint32_t now, const SaslProtocol& protocol) {
  const int32_t polled = protocol.pollReply(b, ReplyRule::Strict);
  if (polled == kReplyPending) return 0;
  if (polled == protocol.refusal) return refuse(b, protocol);
  if (polled < 0) return failStep(b, 0, polled);
  if (replyIs(b, protocol.success)) {
    goTo(b, State::Idle);
    return 0;
  }
  if (replyIs(b, protocol.challenge)) return answerChallenge(b, now, protocol);
  return refuse(b, protocol);
}

}  // namespace pel
