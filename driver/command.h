// The raw command of pelCommand, on a channel of either protocol.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

int32_t sendSmtpCommand(ChannelBlock* b, uint32_t now);       // SmtpCommand
int32_t readSmtpCommandReply(ChannelBlock* b, uint32_t now);  // SmtpCommandReply
int32_t sendPop3Command(ChannelBlock* b, uint32_t now);       // Pop3Command
int32_t readPop3CommandReply(ChannelBlock* b, uint32_t now);  // Pop3CommandReply

}  // namespace pel
