// The parameters a POP3 channel keeps in its record.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// As storeFrameInteger and storeFrameText, for the POP3 codes.
bool storePop3Integer(ChannelBlock* b, int32_t code, int32_t value);
bool storePop3Text(ChannelBlock* b, int32_t code, const char* text, int32_t* result);

}  // namespace pel
