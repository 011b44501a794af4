// Lines read through the receive cache, within the channel's waits.
#include "driver/lines.h"

#include <cstring>

#include "driver/readiness.h"
#include "driver/receive_cache.h"
#include "frame/errors.h"

namespace pel {
namespace {

// The length of the first line among the first `limit` bytes held, through
// its line feed; 0 when they hold no line feed. The line feed is looked for
// over every byte, NUL bytes included, so that a chunk never takes more than
// one line.
int32_t heldLineLength(const ChannelBlock* b, int32_t limit) {
  const void* lineFeed = std::memchr(heldInput(b), '\n', static_cast<size_t>(limit));
  if (lineFeed == nullptr) return 0;
  return static_cast<int32_t>(static_cast<const char*>(lineFeed) - heldInput(b)) + 1;
}

// Takes the first `take` of the `seen` bytes held as one line into
// `destination`, terminated. The line is taken after a look at the bytes
// waiting, so the destination holds the byte that follows the line when one
// was seen: it is the byte after the data, recorded as every receive
// records it.
int32_t takeHeldLine(ChannelBlock* b, char* destination, int32_t take, int32_t seen) {
  const int32_t placed = take < seen ? take + 1 : take;
  std::memcpy(destination, heldInput(b), static_cast<size_t>(placed));
  consumeInput(b, take);
  b->lastReceivedChar = destination[take];
  destination[take] = 0;
  return take;
}

// The line waited for between steps: the wait starts when it is first found
// missing (or, for the rest of a line, when the line has begun) and ends the
// step's time limit `limitMs` later, as the wait inside a step would.
void waitForLine(ChannelBlock* b, bool begun, int32_t limitMs) {
  const uint32_t now = plat::tickCount();
  if (b->lineWaitStart == 0 || b->lineBegun != (begun ? 1 : 0)) {
    b->lineWaitStart = now != 0 ? now : 1;
    b->lineBegun = begun ? 1 : 0;
  }
  b->deadline = b->lineWaitStart + static_cast<uint32_t>(limitMs);
  if (b->deadline == 0) b->deadline = 1;
}

// One line, taken only when it is whole in the receive cache (or fills the
// area, or is cut by the connection's end): nothing waits.
int32_t receiveLineBetweenSteps(ChannelBlock* b, char* destination, int32_t size, int32_t firstWait,
                                int32_t nextWait) {
  if (size < 2) return 0;
  const int32_t window = size - 1;
  // A whole line held is taken as it is: the receive that would top the
  // cache up first finds nothing when the line came with the bytes before
  // it, or when the last receive drained the socket.
  int32_t held = cachedInput(b);
  if (held < window && heldLineLength(b, held) == 0) {
    held = gatherInput(b, window);
    if (held < 0) return -1;
  }
  const int32_t seen = held < window ? held : window;
  int32_t take = heldLineLength(b, seen);
  if (take == 0 && held >= window) take = window;  // a piece of a long line
  if (take > 0) {
    b->lineWaitStart = 0;
    return takeHeldLine(b, destination, take, seen);
  }
  // A line the connection's end cuts is no line: the end is what is left.
  if (b->inputEnded) {
    dropInput(b);
    return -1;
  }
  b->inputSeen = held;
  if (held > 0) {
    waitForLine(b, true, nextWait);
  } else if (firstWait > 0) {
    waitForLine(b, false, firstWait);
  }
  return 0;
}

// One line within the waits, inside the step. A line whose rest does not
// come in time is no line: the wait has ended it.
int32_t receiveLineInStep(ChannelBlock* b, char* destination, int32_t size, int32_t firstWait,
                          int32_t nextWait) {
  // Without a first wait the chunk itself finds out whether anything is
  // there, at the cost of one receive instead of a readiness query too.
  if (firstWait > 0 && !waitReadable(b, firstWait)) return 0;
  int32_t r = receiveChunk(b, destination, size);
  if (r <= 0) return r;
  int32_t total = r;
  // The rest of the line has `nextWait` from the line's start, however it
  // trickles in: a byte now and then does not start the wait again.
  const uint32_t end = plat::tickCount() + static_cast<uint32_t>(nextWait);
  for (;;) {
    if (total >= size - 1 || destination[total - 1] == '\n') return total;
    const int32_t left = static_cast<int32_t>(end - plat::tickCount());
    if (left <= 0 || !waitReadable(b, left)) return kErrTimedOut;
    r = receiveChunk(b, destination + total, size - total);
    if (r <= 0) return r;
    total += r;
  }
}

// Whether the first `held` bytes of the receive cache hold the line at its
// front and `lines` lines after it, each as receiveLine takes it into `size`
// bytes, or the answer's closing line (by `closing`) before them.
bool heldAhead(const ChannelBlock* b, int32_t held, int32_t lines, int32_t size,
               ClosingLine closing) {
  const char* bytes = heldInput(b);
  int32_t at = 0;
  for (int32_t line = 0; line <= lines; ++line) {
    if (line > 0 && closing(bytes + at, held - at)) {
      return true;  // the answer's closing line: nothing of it lies beyond
    }
    const int32_t window = held - at < size - 1 ? held - at : size - 1;
    const void* lineFeed =
        window > 0 ? std::memchr(bytes + at, '\n', static_cast<size_t>(window)) : nullptr;
    if (lineFeed != nullptr) {
      at = static_cast<int32_t>(static_cast<const char*>(lineFeed) - bytes) + 1;
    } else if (held - at >= size - 1) {
      at += size - 1;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool lineHeld(const ChannelBlock* b, int32_t size) {
  const int32_t held = cachedInput(b);
  if (size < 2 || held <= 0) return false;
  return held >= size - 1 || heldLineLength(b, held) > 0;
}

int32_t receiveChunk(ChannelBlock* b, char* destination, int32_t size) {
  if (size < 2) return 0;
  // One byte of the area stays free for the terminator.
  const int32_t window = size - 1;
  int32_t seen = cachedInput(b) < window ? cachedInput(b) : window;
  int32_t take = heldLineLength(b, seen);
  if (take == 0) {
    // No whole line is held: what is waiting joins the bytes held first.
    int32_t held = gatherInput(b, window);
    if (held <= 0) return held;
    seen = held < window ? held : window;
    take = heldLineLength(b, seen);
    if (take == 0) take = seen;
  }
  return takeHeldLine(b, destination, take, seen);
}

bool linesHeldAhead(ChannelBlock* b, int32_t lines, int32_t size, int32_t limitMs,
                    ClosingLine closing) {
  // The bytes held are looked at before anything is received: a message
  // that came whole costs no receive a line.
  if (heldAhead(b, cachedInput(b), lines, size, closing)) return true;
  const int32_t held = gatherInput(b, kInputArea);
  if (b->inputEnded || heldAhead(b, held, lines, size, closing)) return true;
  b->inputSeen = held > 0 ? held : 0;
  waitForLine(b, true, limitMs);
  return false;
}

int32_t receiveLine(ChannelBlock* b, char* destination, int32_t size, int32_t firstWait,
                    int32_t nextWait) {
  if (stepsWait(b)) return receiveLineInStep(b, destination, size, firstWait, nextWait);
  return receiveLineBetweenSteps(b, destination, size, firstWait, nextWait);
}

}  // namespace pel
