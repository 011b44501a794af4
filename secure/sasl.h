// The login engine: the SASL mechanisms (PLAIN, LOGIN, XOAUTH2), spoken the
// same way by every protocol. A protocol describes itself in a SaslProtocol
// (its command word, the state that reads the login's replies, how a reply
// reads as a challenge or as the end of the login) and its two login states
// call startLogin and readLoginReply. The engine chooses the mechanism,
// sends the first line with the mechanism's initial response, answers the
// server's challenges and judges the outcome. Every line that carries a
// secret shows in the trace as its command and the mask, and the areas that
// held it are wiped.
#pragma once

#include <cstdint>

#include "driver/states.h"
#include "driver/transport.h"
#include "frame/channel.h"

namespace pel {

// What a server offers, one bit per mechanism (kAuthPlain, kAuthLogin,
// kAuthXoauth2).
constexpr int32_t offerOf(char mechanism) { return int32_t{1} << mechanism; }
// The offer of the mechanism named by the `length` characters at `name`, in
// any case; 0 for a name no mechanism has.
int32_t offerNamed(const char* name, int32_t length);

// A reply the login looks for: known by its code where the protocol's
// replies have one, else (code 0) by how its line begins.
struct ReplyMark {
  int32_t code;
  const char* start;
};

struct SaslProtocol {
  // The protocol's name, in the log line of a mechanism it cannot carry.
  const char* name;
  // The word that starts a login ("AUTH"); the log names the login by it.
  const char* command;
  // The mechanisms the protocol carries (offerOf bits).
  int32_t carries;
  // The state that reads the login's replies.
  State replyState;
  // Reads a reply: kReplyPending while none has arrived, `refusal` for one
  // that refuses, 0 for another, else the failure's code.
  int32_t (*pollReply)(ChannelBlock* b, ReplyRule rule);
  int32_t refusal;
  // The reply that ends the login well, and the one that carries a challenge.
  ReplyMark success;
  ReplyMark challenge;
  // The user the login is for.
  const char* (*user)(const ChannelBlock* b);
  // Whether the first line may carry the mechanism's initial response; when
  // it may not, the line names the mechanism alone and the initial response
  // answers the server's first challenge. Null: it may.
  bool (*initialResponseInline)(const ChannelBlock* b) = nullptr;
};

// A login state: chooses the mechanism (the one asked for, else the first of
// PLAIN, LOGIN that `offered` holds, or XOAUTH2 on a channel with a token),
// checks that the protocol carries it and that its secret is set, and sends
// the first line. 0, or the error exit with the reason in the log.
int32_t startLogin(ChannelBlock* b, uint32_t now, const SaslProtocol& protocol, int32_t offered);
// A login's reply state: the login ends at its success reply, a challenge
// is answered as the mechanism answers it (or, past its answers, ends the
// login as refused), and any other reply is a refusal.
int32_t readLoginReply(ChannelBlock* b, uint32_t now, const SaslProtocol& protocol);

}  // namespace pel
