// The parameters an IMAP channel keeps in its record.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// As storeFrameInteger and storeFrameText, for the IMAP codes.
bool storeImapInteger(ChannelBlock* b, int32_t code, int32_t value);
bool storeImapText(ChannelBlock* b, int32_t code, const char* text, int32_t* result);
// The starting values of a channel's IMAP record.
void startImapRecord(ChannelBlock* b);

}  // namespace pel
