// POP3 with TLS and login: STLS and AUTH, whose mechanisms (PLAIN, XOAUTH2)
// the login engine (secure/sasl.h) speaks.
#pragma once

#include <cstdint>

#include "driver/states.h"
#include "frame/channel.h"

namespace pel {

// The state that follows the greeting: STLS when it is asked for and the
// connection is still plain, else the login.
State afterPop3Greeting(const ChannelBlock* b);

// States.
int32_t sendStls(ChannelBlock* b, uint32_t now);           // Stls
int32_t readStlsReply(ChannelBlock* b, uint32_t now);      // StlsReply
int32_t sendPop3Auth(ChannelBlock* b, uint32_t now);       // Pop3Auth
int32_t readPop3AuthReply(ChannelBlock* b, uint32_t now);  // Pop3AuthReply

}  // namespace pel
