// What every platform file shares: the state of the test hooks, read by the
// services they replace or count. Only the platform files include this.
#pragma once

#include <cstdint>

#include "frame/platform/platform.h"

namespace plat {
namespace shared {

// The offset setTickOffset put on the tick count.
uint32_t tickOffset();
// Counts one socket close for socketCloseCount.
void countSocketClose();
// The message sink a test installed, or null.
MessageSink messageSink();
// True, with the fixed values, while a test has fixed the local time; the
// result is what localTime returns.
bool fixedLocalTime(LocalTime* time, int32_t* biasMinutes, int* result);

}  // namespace shared
}  // namespace plat
