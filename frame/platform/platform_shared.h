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
// Counts bytes a file read returned, for fileBytesRead.
void countFileBytes(int count);
// Counts one wait of the calling thread for threadWaitCount.
void countWait();
// The message sink a test installed, or null.
MessageSink messageSink();
// True, with the fixed values, while a test has fixed the local time; the
// result is what localTime returns.
bool fixedLocalTime(LocalTime* time, int32_t* biasMinutes, int* result);

// ---- What the lookups beside the caller need of each system ------------
// The system's own name lookup, as lookupHost answers.
int systemLookup(const char* name, AddressList* list);
// A pair of descriptors: `readEnd` turns readable once one byte has been
// sent on `writeEnd`. False when none can be made.
struct WakePair {
  Socket readEnd;
  Socket writeEnd;
};
bool openWakePair(WakePair* pair);
void raiseWake(const WakePair& pair);
void closeWakePair(const WakePair& pair);

}  // namespace shared
}  // namespace plat
