// SMTP with TLS and login: the capabilities "EHLO" announces, STARTTLS and
// AUTH (PLAIN, LOGIN, XOAUTH2).
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// Whether the channel greets with "EHLO" and reads the capabilities: when it
// asks for TLS or a login. Otherwise it greets with "HELO" as designed.
bool extendedGreeting(const ChannelBlock* b);

// What an "EHLO" reply announces, as kOffers bits.
constexpr int32_t kOffersStartTls = 1;
constexpr int32_t kOffersPlain = 2;
constexpr int32_t kOffersLogin = 4;
constexpr int32_t kOffersXoauth2 = 8;
int32_t capabilitiesIn(const char* reply);

// The login mechanism for the channel, given what the server offers; 0 when
// none fits.
char chooseMechanism(const ChannelBlock* b, int32_t offers);

// The reply to "EHLO" (HeloReply on an extended greeting): STARTTLS, AUTH or
// the end of the connect.
int32_t readEhloReply(ChannelBlock* b);

// States.
int32_t sendStartTls(ChannelBlock* b, uint32_t now);       // StartTls
int32_t readStartTlsReply(ChannelBlock* b, uint32_t now);  // StartTlsReply
int32_t sendAuth(ChannelBlock* b, uint32_t now);           // Auth
int32_t readAuthReply(ChannelBlock* b, uint32_t now);      // AuthReply

}  // namespace pel
