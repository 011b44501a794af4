// What a channel waits for between driver steps, and the wait itself.
#include "driver/waiting.h"

#include "driver/connect.h"
#include "driver/driver.h"
#include "driver/readiness.h"
#include "driver/transport.h"

namespace pel {
namespace {

// A wait without a time limit still ends now and then, so that a state that
// waits for something other than its socket is not left asleep.
constexpr int32_t kLongestWait = 1000;

bool idle(const ChannelBlock* b) { return b->nextState == stateNumber(State::Idle); }

bool pacedUntilLater(const ChannelBlock* b, uint32_t now) {
  return b->wakeTime != 0 && tickBefore(now, b->wakeTime);
}

// The descriptor the next step waits on: the lookup's while one runs beside
// the driver, else the socket's.
plat::Socket awaitedDescriptor(const ChannelBlock* b) {
  return b->lookup != nullptr ? plat::lookupDescriptor(b->lookup) : b->socket;
}

int32_t timeUntilDue(const ChannelBlock* b, uint32_t now);
int32_t untilDeadline(const ChannelBlock* b, uint32_t now);
int32_t untilTakeUp(const ChannelBlock* b, uint32_t now);
int32_t sooner(int32_t a, int32_t b);

}  // namespace

int32_t waitDescriptor(const ChannelBlock* b) {
  const plat::Socket s = awaitedDescriptor(b);
  return s == plat::kNoSocket ? -1 : static_cast<int32_t>(s);
}

int32_t awaitedOn(const ChannelBlock* b, uint32_t now) {
  if (lookupPending(b)) return kAwaitInput;
  if (idle(b) || b->socket == plat::kNoSocket || pacedUntilLater(b, now)) return kAwaitNothing;
  // The driver itself holds the step back until the socket takes data: the
  // data held for it, or (as designed) the room for the next line.
  if (outputHeldBack(b)) {
    const bool tlsReads = b->tls != nullptr && plat::tlsWaitsFor(b->tls) == plat::Readiness::Read;
    return tlsReads ? kAwaitInput : kAwaitRoom;
  }
  if (b->waitSocket) return kAwaitRoom;
  // A TLS session that must send before it can read on waits for room.
  if (b->awaitedEvent == kAwaitInput && b->tls != nullptr &&
      plat::tlsWaitsFor(b->tls) == plat::Readiness::Write) {
    return kAwaitRoom;
  }
  return b->awaitedEvent;
}

int32_t msUntilDue(const ChannelBlock* b, uint32_t now) {
  return connectWaitLimit(b, timeUntilDue(b, now));
}

namespace {

// As msUntilDue, for the channel's own socket and time.
int32_t timeUntilDue(const ChannelBlock* b, uint32_t now) {
  if (idle(b)) return -1;
  if (b->lookup != nullptr && !lookupPending(b)) return 0;
  if (pacedUntilLater(b, now)) return static_cast<int32_t>(b->wakeTime - now);
  const int32_t event = awaitedOn(b, now);
  if (event == kAwaitNothing) return 0;
  // Input the receive cache holds, or that has arrived, is read now; the
  // channel's readiness answers without waiting, from the cache first. Away
  // from the designed pace the socket is left to the caller's wait, which
  // watches it for this input anyway: asking it here cost a system call
  // beside every receive that found nothing.
  if (event == kAwaitInput && !outputHeldBack(b) &&
      (designedPace(b) ? waitReadable(b, 0) != 0 : inputHeld(b))) {
    return 0;
  }
  return sooner(sooner(outputDueMs(b, now), untilDeadline(b, now)), untilTakeUp(b, now));
}

// The time until the driver fails the step for its deadline, -1 for none.
// It fails once the deadline has passed, not at it.
int32_t untilDeadline(const ChannelBlock* b, uint32_t now) {
  if (b->deadline == 0) return -1;
  if (tickBefore(b->deadline, now)) return 0;
  const uint32_t left = b->deadline - now + 1;
  return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

// The time until a waiting step is taken up again without failing, -1 for
// none.
int32_t untilTakeUp(const ChannelBlock* b, uint32_t now) {
  if (b->takeUpTime == 0) return -1;
  if (!tickBefore(now, b->takeUpTime)) return 0;
  return static_cast<int32_t>(b->takeUpTime - now);
}

// The sooner of two times, -1 standing for none.
int32_t sooner(int32_t a, int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

}  // namespace

void waitUntilDue(const ChannelBlock* b) {
  const uint32_t start = plat::tickCount();
  for (uint32_t now = start;; now = plat::tickCount()) {
    const int32_t due = msUntilDue(b, now);
    if (due == 0 || now - start >= static_cast<uint32_t>(kLongestWait)) return;
    const int32_t limit = due < 0 || due > kLongestWait ? kLongestWait : due;
    const int32_t event = awaitedOn(b, now);
    if (event != kAwaitNothing) {
      const plat::Readiness mode =
          event == kAwaitInput ? plat::Readiness::Read : plat::Readiness::Write;
      plat::awaitSocket(awaitedDescriptor(b), mode, limit);
      return;
    }
    // A sleep can end a tick before the time asked for (the tick count of
    // some systems moves in steps): sleep again until the time has come.
    plat::sleepMs(static_cast<uint32_t>(limit));
  }
}

}  // namespace pel
