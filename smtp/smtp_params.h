// The parameters an SMTP channel keeps in its record.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// As storeFrameInteger and storeFrameText, for the SMTP codes.
bool storeSmtpInteger(ChannelBlock* b, int32_t code, int32_t value);
bool storeSmtpText(ChannelBlock* b, int32_t code, const char* text, int32_t* result);

}  // namespace pel
