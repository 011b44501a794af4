// Arming the driver for a channel operation and driving it to the end.
#include "driver/operation.h"

#include "driver/connect.h"
#include "driver/driver.h"
#include "driver/waiting.h"
#include "frame/log.h"
#include "pel32.h"

namespace pel {

int32_t armAndDrive(ChannelBlock* b, State firstState, SocketWait wait, TimerReset reset,
                    const char* driveNote) {
  // A lookup or connect attempts a stopped connect left under way end: the
  // new work replaces the old.
  endConnectAttempts(b);
  // Nor does a reply or line the old work waited for between its steps.
  b->replyUsed = 0;
  b->lineWaitStart = 0;
  b->takeUpTime = 0;
  if (wait != SocketWait::Keep) b->waitSocket = wait == SocketWait::Set ? 1 : 0;
  goTo(b, firstState);
  b->awaitedEvent = kAwaitNothing;
  b->resumeState = 0;
  b->socketError = 0;
  if (reset == TimerReset::Always) {
    b->wakeTime = 0;
    b->deadline = 0;
  }
  if (b->autoDrive == 0) return 0;
  if (driveNote != nullptr) logText(b, driveNote);
  if (reset == TimerReset::WhenDriving) {
    b->wakeTime = 0;
    b->deadline = 0;
  }
  return driveToEnd(b);
}

int32_t armAndDrive(ChannelBlock* b, const ProtocolHandler& protocol, State firstState,
                    SocketWait wait, TimerReset reset, const char* driveNote) {
  useProtocol(protocol);
  return armAndDrive(b, firstState, wait, reset, driveNote);
}

int32_t driveToEnd(ChannelBlock* b) {
  int32_t r = pelDriver(b->channel);
  while (r > 0) {
    // While nothing is due the loop sleeps until the socket is ready or the
    // wake time or deadline comes, so that a silent server costs no
    // processor time; a step that did work is followed by the designed
    // yield, which fast mode leaves out.
    if (r == kNothingDue || b->awaitedEvent != kAwaitNothing) {
      waitUntilDue(b);
    } else if (!b->fastMode) {
      plat::yieldThread();
    }
    r = pelDriver(b->channel);
  }
  return r;
}

}  // namespace pel
