// What a channel waits for between driver steps, and the wait itself: the
// self-driving loop sleeps in the system until the socket is ready or the
// next step is due, and an application driving many channels reads the same
// answers through statistics 100 to 102 to wait in a loop of its own.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// The channel's socket descriptor, or -1 when it has none (statistic 100).
int32_t waitDescriptor(const ChannelBlock* b);
// What the next step waits for on the socket (statistic 101): kAwaitInput,
// kAwaitRoom, or kAwaitNothing when it waits for time only, is due at once,
// or the channel is idle.
int32_t awaitedOn(const ChannelBlock* b, uint32_t now);
// Milliseconds until pelDriver must be called even when the socket shows
// nothing (statistic 102): 0 now (also when input the step reads is already
// there: as designed also on the socket, away from the designed pace held by
// the channel), the time to the wake time or to the deadline, or -1 for no
// time (an idle channel, or a socket wait without a time limit).
int32_t msUntilDue(const ChannelBlock* b, uint32_t now);
// Sleeps until the next step of the channel may do something: the socket is
// ready for what the step waits for, or the wake time or deadline has come.
// Never longer than a second at a time, so that the caller looks again.
void waitUntilDue(const ChannelBlock* b);

}  // namespace pel
