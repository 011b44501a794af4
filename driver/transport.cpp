// Socket input and output and the reply rules of both protocols.
#include "driver/transport.h"

#include <cstring>

#include "driver/connect.h"
#include "driver/driver.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/params.h"
#include "frame/text.h"

namespace pel {
namespace {

constexpr int32_t kReplyRoom = 1024;

// The socket library's descriptor sets are shared by every channel, so the
// query runs under the library lock.
int query(plat::Socket s, int mode) {
  if (libraryLock != nullptr) plat::lockTake(libraryLock);
  int r = plat::querySocket(s, static_cast<plat::Readiness>(mode));
  if (libraryLock != nullptr) plat::lockRelease(libraryLock);
  return r;
}

int32_t saturated(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void pollSleep() { plat::sleepMs(static_cast<uint32_t>(globalParams.pollSleep)); }

void waitForBlockingCall() {
  while (plat::blockingCallInProgress()) pollSleep();
}

// The bytes waiting, decrypted through the channel's TLS session when it
// has one; as plat::receiveWaiting.
int receiveRaw(ChannelBlock* b, char* area, int size) {
  if (b->tls != nullptr) return plat::tlsReceive(b->tls, area, size);
  return plat::receiveWaiting(b->socket, area, size);
}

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

const char* heldInput(const ChannelBlock* b) { return b->inputArea + b->inputStart; }

void consumeInput(ChannelBlock* b, int32_t count) {
  b->inputStart += count;
  // An emptied cache starts again at the beginning of its area, so that the
  // next receive has the whole area.
  if (b->inputStart == b->inputEnd) dropInput(b);
}

// The bytes held, topped up by one receive of what is waiting when fewer
// than `wanted` are held: the count held, 0 when nothing is held or
// waiting, -1 when nothing is held and the connection is closed or failing.
// A closed connection is reported only once the bytes received before the
// end have all been handed out.
int32_t gatherInput(ChannelBlock* b, int32_t wanted) {
  const int32_t held = cachedInput(b);
  if (held >= wanted) return held;
  if (b->inputStart > 0) {
    std::memmove(b->inputArea, heldInput(b), static_cast<size_t>(held));
    b->inputStart = 0;
    b->inputEnd = held;
  }
  // No readiness query comes first: the receive of what is waiting tells by
  // itself whether anything is there and whether the connection stands. So
  // a connection whose sending side is full no longer reads as closed, as it
  // did while a writability test came before every look at the input.
  int r = receiveRaw(b, b->inputArea + held, kInputArea - held);
  if (r > 0) b->inputEnd += r;
  if (r > 0 || held > 0) return cachedInput(b);
  return r;
}

// The length of the first line among the first `limit` bytes held, through
// its line feed; 0 when they hold no line feed. The line feed is looked for
// over every byte, NUL bytes included, so that a chunk never takes more than
// one line.
int32_t heldLineLength(const ChannelBlock* b, int32_t limit) {
  const void* lineFeed = std::memchr(heldInput(b), '\n', static_cast<size_t>(limit));
  if (lineFeed == nullptr) return 0;
  return static_cast<int32_t>(static_cast<const char*>(lineFeed) - heldInput(b)) + 1;
}

// Sends bytes as the socket takes them: 0, -1 when a send failed, or
// kErrTimedOut when the socket took nothing for the data limit. A send never
// waits inside the system, so a server that stops reading cannot hold the
// step beyond that limit.
int32_t sendAll(ChannelBlock* b, const char* bytes, int32_t count) {
  bool stalled = false;
  for (int32_t sent = 0; sent < count;) {
    int r = sendRaw(b, bytes + sent, count - sent);
    if (r < 0) return -1;
    if (r > 0) {
      sent += r;
      stalled = false;
      continue;
    }
    if (stalled) return kErrTimedOut;
    // An exception ends the wait at once; the next send tells which it was.
    stalled = !waitToSend(b, globalParams.smtpDataLimit);
  }
  return 0;
}

// Copies a reply line into `lastReplyLine`.
void keepReplyLine(ChannelBlock* b, const char* line, int32_t limit) {
  copyText(b->lastReplyLine, line, limit);
}

// A reply line is final when its fourth character is a blank, or when it ends
// there: a bare three-digit code is a whole reply.
bool finalReplyLine(const char* line, int32_t length) {
  if (length <= 3) return true;
  return line[3] == ' ' || line[3] == '\r' || line[3] == '\n';
}

// From now on the channel has no socket, in the block and in its entry.
void forgetSocket(ChannelBlock* b) {
  b->socket = plat::kNoSocket;
  channelTable[b->channel].socket = plat::kNoSocket;
}

}  // namespace

int socketReady(plat::Socket s, int mode) { return query(s, mode) != 0 ? 1 : 0; }

// The wait loop of both waits: looks again every integer parameter 13 ms
// until `look` answers 1 (ready) or 0 (give up), or the limit has passed.
template <typename Look>
int waitFor(int32_t limitMs, Look look) {
  uint32_t end = 0;
  for (bool first = true;; first = false) {
    int answer = look();
    if (answer >= 0) return answer;
    uint32_t now = plat::tickCount();
    if (first) end = now + static_cast<uint32_t>(limitMs);
    if (!tickBefore(now, end)) return 0;
    pollSleep();
  }
}

int waitReadable(plat::Socket s, int32_t limitMs) {
  return waitFor(limitMs, [s] { return socketReady(s, kReadable) ? 1 : -1; });
}

int waitWritable(plat::Socket s, int32_t limitMs) {
  return waitFor(limitMs, [s] {
    if (socketReady(s, kException)) return 0;
    return socketReady(s, kWritable) ? 1 : -1;
  });
}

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
  if (b->tls == nullptr) return putLine(b->socket, text);
  int32_t length = textLength(text);
  text[length] = '\r';
  text[length + 1] = '\n';
  int32_t r = sendAll(b, text, length + 2);
  text[length] = 0;
  return r == 0 ? length + 2 : -1;
}

int waitReadable(ChannelBlock* b, int32_t limitMs) {
  if (b->tls == nullptr) return waitReadable(static_cast<const ChannelBlock*>(b), limitMs);
  // The socket's readiness says little here: the bytes it shows may be a
  // record of the session's own, and decrypted bytes may wait in the session
  // while the socket shows none. So the session is asked for input, and the
  // socket waited on for what the session needs, until input or the end of
  // the connection shows (the reader then sees which) or the limit passes.
  const uint32_t end = plat::tickCount() + static_cast<uint32_t>(limitMs);
  for (;;) {
    if (gatherInput(b, 1) != 0) return 1;
    const int32_t left = static_cast<int32_t>(end - plat::tickCount());
    if (left <= 0) return 0;
    if (plat::awaitSocket(b->socket, plat::tlsWaitsFor(b->tls), left) < 0) return 1;
  }
}

int waitReadable(const ChannelBlock* b, int32_t limitMs) {
  if (cachedInput(b) > 0) return 1;
  if (b->tls != nullptr && plat::tlsPending(b->tls) > 0) return 1;
  // Fast mode waits in the system until the bytes come, instead of looking
  // again every integer parameter 13 ms (a busy loop when that is 0).
  if (b->fastMode && limitMs > 0)
    return plat::awaitSocket(b->socket, plat::Readiness::Read, limitMs) != 0;
  return waitReadable(b->socket, limitMs);
}

int32_t cachedInput(const ChannelBlock* b) { return b->inputEnd - b->inputStart; }

void dropInput(ChannelBlock* b) {
  b->inputStart = 0;
  b->inputEnd = 0;
}

int32_t queueOutput(ChannelBlock* b, const char* bytes, int32_t count) {
  if (count > kOutputArea - b->outputUsed) {
    int32_t r = flushOutput(b);
    if (r != 0) return r;
    if (count > kOutputArea) return sendAll(b, bytes, count);
  }
  std::memcpy(b->output + b->outputUsed, bytes, static_cast<size_t>(count));
  b->outputUsed += count;
  return 0;
}

int32_t queuedOutput(const ChannelBlock* b) { return b->outputUsed; }

int32_t flushOutput(ChannelBlock* b) {
  const int32_t held = b->outputUsed;
  b->outputUsed = 0;
  return held > 0 ? sendAll(b, b->output, held) : 0;
}

int32_t peekBytes(ChannelBlock* b, char* destination, int32_t count) {
  if (count <= 0) return 0;
  int32_t held = gatherInput(b, count);
  if (held <= 0) return held;
  int32_t seen = held < count ? held : count;
  std::memcpy(destination, heldInput(b), static_cast<size_t>(seen));
  return seen;
}

int32_t receiveBytes(ChannelBlock* b, char* destination, int32_t count) {
  int32_t r = peekBytes(b, destination, count);
  if (r <= 0) return r;
  consumeInput(b, r);
  // Kept on purpose: the byte after the data (not the last one received) is
  // recorded, as the record always held; every caller leaves room for it.
  b->lastReceivedChar = destination[r];
  return r;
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
  // The chunk looks at the bytes waiting and then takes its line, so the
  // destination holds the byte that follows the line when one was seen: it
  // is the byte after the data, recorded as every receive records it.
  const int32_t placed = take < seen ? take + 1 : take;
  std::memcpy(destination, heldInput(b), static_cast<size_t>(placed));
  consumeInput(b, take);
  b->lastReceivedChar = destination[take];
  destination[take] = 0;
  return take;
}

int32_t receiveLine(ChannelBlock* b, char* destination, int32_t size, int32_t firstWait,
                    int32_t nextWait) {
  // Without a first wait the chunk itself finds out whether anything is
  // there, at the cost of one receive instead of a readiness query too.
  if (firstWait > 0 && !waitReadable(b, firstWait)) return 0;
  int32_t r = receiveChunk(b, destination, size);
  if (r <= 0) return r;
  int32_t total = r;
  for (;;) {
    if (total >= size - 1 || destination[total - 1] == '\n') return total;
    if (!waitReadable(b, nextWait)) return total;
    r = receiveChunk(b, destination + total, size - total);
    if (r <= 0) return r;
    total += r;
  }
}

int32_t readSmtpReply(ChannelBlock* b, ReplyRule rule) {
  const bool strict = rule == ReplyRule::Strict;
  const int32_t refusedFrom = strict ? 400 : 500;
  b->replyCode = 0;
  char* position = b->replyText;
  int32_t room = kReplyRoom;
  const int32_t lineWait = restOfLineWait(globalParams.smtpDataLimit);
  for (bool firstLine = true;; firstLine = false) {
    // The first line is already there; a later one may still be on its way.
    int32_t n = receiveLine(b, position, room, firstLine ? 0 : lineWait, lineWait);
    // Kept on purpose: under the lenient rule a closed connection reads as an
    // accepted reply, so a server that hangs up after QUIT ends the close well.
    if (n == -1) return strict ? kErrSocketClosed : 0;
    // Nothing arrived to judge: the rest of the reply never came.
    if (n <= 0) return kErrTimedOut;
    keepReplyLine(b, position, 127);
    if (b->replyCode == 0) b->replyCode = leadingNumber(position);
    if (b->replyCode >= refusedFrom) {
      logReply(b, position);
      return kErrSmtpError;
    }
    if (finalReplyLine(position, n)) return 0;
    logReply(b, position);
    position += n;
    room -= n;
    if (room <= 1) return kErrResponseOverflow;
  }
}

int32_t readPop3Reply(ChannelBlock* b, ReplyRule rule) {
  b->deadline = 0;
  const int32_t wait = globalParams.pop3DataLimit;
  if (!waitReadable(b, wait)) return kErrTimedOut;
  int32_t n = receiveLine(b, b->replyText, kReplyRoom, 0, restOfLineWait(wait));
  // Kept on purpose, as for SMTP: leniently a closed connection is accepted.
  if (n == -1) return rule == ReplyRule::Strict ? kErrSocketClosed : 0;
  if (n <= 0) return kErrTimedOut;
  keepReplyLine(b, b->replyText, kTextMax);
  if (b->replyText[0] == '+') {
    b->replyCode = 100;
    return 0;
  }
  b->replyCode = 500;
  logReply(b, b->replyText);
  return kErrPop3Error;
}

// Mend: ten digits were gathered in 32 bits, so that a code such as
// "4294967546" wrapped round to 250 and read as a success. The value now
// stops at the largest 32-bit number, which no reply rule takes for success.
int32_t leadingNumber(const char* text) {
  int64_t value = 0;
  for (int i = 0; i < 10 && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return saturated(value);
}

// Mend: four times the limit was computed in 32 bits and overflowed for
// limits above a quarter of the 32-bit range.
int32_t restOfLineWait(int32_t limitMs) { return saturated(int64_t{4} * limitMs); }

void logReply(ChannelBlock* b, const char* text) {
  if (!logOpen(b)) return;
  logText(b, "R: ");
  logText(b, text);
  logText(b, "\r\n");
}

void endTls(ChannelBlock* b) {
  plat::tlsClose(b->tls);
  b->tls = nullptr;
}

void closeChannelSocket(ChannelBlock* b) {
  // A lookup or connect attempts still under way end with the connection.
  endConnectAttempts(b);
  // What was received and not yet handed out belongs to this connection.
  dropInput(b);
  // The session ends before its socket, whichever way the channel drops it.
  endTls(b);
  logText(b, "Closing socket\r\n");
  // Bytes gathered for the socket go with it.
  b->outputUsed = 0;
  if (b->socket == plat::kNoSocket) return;
  waitForBlockingCall();
  // Fast mode closes without the pause; with nothing to wait for, it needs
  // no lock either, and holds up no other channel.
  if (b->fastMode) {
    plat::closeSocket(b->socket);
    forgetSocket(b);
    return;
  }
  plat::lockTake(libraryLock);
  // The close itself returns at once (the system finishes the connection), so
  // the lock is held for the pause alone. The 500 ms pause is kept on purpose:
  // it spaces a close from the next socket work on every channel.
  plat::closeSocket(b->socket);
  plat::sleepMs(plat::fixedPause(500));
  plat::lockRelease(libraryLock);
  forgetSocket(b);
}

}  // namespace pel
