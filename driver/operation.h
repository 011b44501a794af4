// Arming the driver for a channel operation and driving it to the end.
#pragma once

#include <cstdint>

#include "driver/protocols.h"
#include "driver/states.h"
#include "frame/channel.h"

namespace pel {

// How an operation treats `waitSocket` when it arms the driver.
enum class SocketWait { Clear, Set, Keep };
// Whether the operation clears `wakeTime` and `deadline` always, or only on
// the path where it drives the channel itself.
enum class TimerReset { Always, WhenDriving };

// Arms the driver at `firstState` and, with `autoDrive` on, drives the channel
// until the work is finished. `driveNote` is a log line written just before
// driving (null for none). Returns 0 when not driving or when the work
// finished, else the driver's negative result.
int32_t armAndDrive(ChannelBlock* b, State firstState, SocketWait wait,
                    TimerReset reset = TimerReset::Always, const char* driveNote = nullptr);
// The same for an operation of a protocol: its handler is registered first.
int32_t armAndDrive(ChannelBlock* b, const ProtocolHandler& protocol, State firstState,
                    SocketWait wait, TimerReset reset = TimerReset::Always,
                    const char* driveNote = nullptr);
// The auto-drive loop: calls the driver while it reports more work, yielding
// between calls. Returns the last result (0 or negative).
int32_t driveToEnd(ChannelBlock* b);

}  // namespace pel
