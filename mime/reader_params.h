// The parameters the readers of a fetched message keep in their record.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// As storeFrameInteger, for the readers' codes.
bool storeReaderInteger(ChannelBlock* b, int32_t code, int32_t value);

}  // namespace pel
