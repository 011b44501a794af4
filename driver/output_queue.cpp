// Output of a channel: lines sent at once and the gathered output.
#include "driver/output_queue.h"

#include <cstring>

#include "driver/driver.h"
#include "driver/readiness.h"
#include "driver/receive_cache.h"
#include "frame/errors.h"
#include "frame/params.h"
#include "frame/text.h"

namespace pel {
namespace {

// As many bytes as the connection takes now; as plat::sendAvailable.
int sendRaw(ChannelBlock* b, const char* bytes, int count) {
  if (b->tls != nullptr) return plat::tlsSend(b->tls, bytes, count);
  return plat::sendAvailable(b->socket, bytes, count);
}

// After a send that took nothing: waits until it can go on. A TLS session
// may need to read before it can send again.
bool waitToSend(ChannelBlock* b, int32_t limitMs) {
  if (b->tls != nullptr && plat::tlsWaitsFor(b->tls) == plat::Readiness::Read) {
    return waitReadable(b->socket, limitMs) != 0;
  }
  return waitWritable(b->socket, limitMs) != 0;
}

// Before a send of bytes that end with a line whose reply is awaited: any
// input there now came before that line went out.
void noteInputBeforeEnd(ChannelBlock* b) {
  if (b->replyAfterOutput && !b->inputBeforeEnd && gatherInput(b, 1) != 0) b->inputBeforeEnd = 1;
}

// Sends bytes as the socket takes them: 0, -1 when a send failed, or
// kErrTimedOut when the socket took nothing for integer parameter 11 ms. A send never
// waits inside the system, so a server that stops reading cannot hold the
// step beyond that limit.
int32_t sendAll(ChannelBlock* b, const char* bytes, int32_t count) {
  bool stalled = false;
  for (int32_t sent = 0; sent < count;) {
    noteInputBeforeEnd(b);
    int r = sendRaw(b, bytes + sent, count - sent);
    if (r < 0) return -1;
    if (r > 0) {
      sent += r;
      stalled = false;
      continue;
    }
    if (stalled) return kErrTimedOut;
    // An exception ends the wait at once; the next send tells which it was.
    stalled = !waitToSend(b, sendLimitMs());
  }
  return 0;
}

// The held output not yet sent.
int32_t unsentOutput(const ChannelBlock* b) { return b->outputUsed - b->outputSent; }

void emptyOutput(ChannelBlock* b) {
  b->outputUsed = 0;
  b->outputSent = 0;
  b->outputMustDrain = 0;
}

// Sends as much of the held output as the connection takes now, without
// waiting: 0, or -1 when a send failed.
int32_t pushHeldOutput(ChannelBlock* b, uint32_t now) {
  while (unsentOutput(b) > 0) {
    noteInputBeforeEnd(b);
    const int r = sendRaw(b, b->output + b->outputSent, unsentOutput(b));
    if (r < 0) return -1;
    if (r == 0) return 0;
    b->outputSent += r;
    b->outputStallSince = now;
  }
  emptyOutput(b);
  return 0;
}

// Whether the held output must leave before the channel's next step: all of
// it after a line that goes out at once, or enough of it that the area has
// room for the lines of one more step.
bool outputHoldsStep(const ChannelBlock* b) {
  return unsentOutput(b) > 0 && (b->outputMustDrain || b->outputUsed >= kGatherSize);
}

}  // namespace

int32_t putBytes(plat::Socket s, const char* bytes, int32_t count) {
  int r = plat::sendBytes(s, bytes, count);
  return r < 0 ? -1 : r;
}

int32_t putLine(plat::Socket s, char* text) {
  int32_t length = textLength(text);
  text[length] = '\r';
  text[length + 1] = '\n';
  text[length + 2] = 0;
  int32_t r = putBytes(s, text, length + 2);
  text[length] = 0;
  return r;
}

int32_t putLine(ChannelBlock* b, char* text) {
  const int32_t length = textLength(text);
  const bool inStep = stepsWait(b);
  if (b->tls == nullptr && inStep) return putLine(b->socket, text);
  text[length] = '\r';
  text[length + 1] = '\n';
  int32_t r;
  if (inStep) {
    r = sendAll(b, text, length + 2);
  } else {
    // Behind whatever is held, and out before the next step.
    r = queueOutput(b, text, length + 2);
    if (r == 0) r = flushOutput(b);
  }
  text[length] = 0;
  return r == 0 ? length + 2 : -1;
}

int32_t queueOutput(ChannelBlock* b, const char* bytes, int32_t count) {
  if (count > kOutputArea - b->outputUsed && b->outputSent > 0) {
    // The bytes sent make room at the front.
    std::memmove(b->output, b->output + b->outputSent, static_cast<size_t>(unsentOutput(b)));
    b->outputUsed -= b->outputSent;
    b->outputSent = 0;
  }
  if (count > kOutputArea - b->outputUsed) {
    // Kept for a step that adds more than the area was kept free for: its
    // bytes wait for room here, within integer parameter 11.
    const int32_t held = unsentOutput(b);
    const int32_t sent = b->outputSent;
    emptyOutput(b);
    int32_t r = held > 0 ? sendAll(b, b->output + sent, held) : 0;
    if (r != 0) return r;
    if (count > kOutputArea) return sendAll(b, bytes, count);
  }
  std::memcpy(b->output + b->outputUsed, bytes, static_cast<size_t>(count));
  holdWrittenOutput(b, count);
  return 0;
}

void startHeldOutput(ChannelBlock* b) {
  b->outputStallSince = plat::tickCount();
  b->outputFailCode = kErrSocketWrite;
}

void wipeSentOutput(ChannelBlock* b) {
  wipeArea(b->output, b->outputSent);
  if (b->outputWritten > b->outputUsed) {
    wipeArea(b->output + b->outputUsed, b->outputWritten - b->outputUsed);
  }
  b->outputWritten = b->outputUsed;
}

void discardOutput(ChannelBlock* b) {
  emptyOutput(b);
  wipeArea(b->output, b->outputWritten);
  b->outputWritten = 0;
  b->replyAfterOutput = 0;
}

int32_t flushOutput(ChannelBlock* b) {
  if (!stepsWait(b)) {
    b->outputMustDrain = unsentOutput(b) > 0 ? 1 : 0;
    return pushOutput(b);
  }
  const int32_t held = unsentOutput(b);
  const int32_t sent = b->outputSent;
  emptyOutput(b);
  return held > 0 ? sendAll(b, b->output + sent, held) : 0;
}

int32_t pushOutput(ChannelBlock* b) { return pushHeldOutput(b, plat::tickCount()); }

int32_t drainOutput(ChannelBlock* b, uint32_t now) {
  if (!outputHoldsStep(b)) return 0;
  if (pushHeldOutput(b, now) != 0) return -1;
  if (!outputHoldsStep(b)) return 0;
  const uint32_t stalled = now - b->outputStallSince;
  if (stalled > static_cast<uint32_t>(sendLimitMs())) return kErrTimedOut;
  return 1;
}

int32_t outputDueMs(const ChannelBlock* b, uint32_t now) {
  if (!outputHoldsStep(b)) return -1;
  const uint32_t end = b->outputStallSince + static_cast<uint32_t>(sendLimitMs()) + 1;
  return tickBefore(now, end) ? static_cast<int32_t>(end - now) : 0;
}

bool outputHeldBack(const ChannelBlock* b) { return outputHoldsStep(b); }

void awaitReplyAfterOutput(ChannelBlock* b) {
  b->replyAfterOutput = 1;
  b->inputBeforeEnd = 0;
  // Away from the designed pace the look before each send of the marked
  // bytes is the one that counts: a look now, with nothing sent between it
  // and that one, would only cost a receive.
  if (designedPace(b)) noteInputBeforeEnd(b);
}

bool inputCameBeforeEnd(ChannelBlock* b) {
  b->replyAfterOutput = 0;
  return b->inputBeforeEnd != 0;
}

}  // namespace pel
