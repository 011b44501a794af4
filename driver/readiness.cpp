// Socket readiness and the waits for it.
#include "driver/readiness.h"

#include "driver/driver.h"
#include "driver/receive_cache.h"
#include "frame/params.h"

namespace pel {
namespace {

// The socket library's descriptor sets are shared by every channel, so the
// query runs under the library lock.
int query(plat::Socket s, int mode) {
  if (libraryLock != nullptr) plat::lockTake(libraryLock);
  int r = plat::querySocket(s, static_cast<plat::Readiness>(mode));
  if (libraryLock != nullptr) plat::lockRelease(libraryLock);
  return r;
}

void pollSleep() { plat::sleepMs(static_cast<uint32_t>(globalParams.pollSleep)); }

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

}  // namespace

void chooseStepModes(ChannelBlock* b) {
  const bool designedPace = b->fastMode == 0 && globalParams.profile == kProfileDesigned;
  b->waitsInStep = b->autoDrive != 0 && designedPace ? 1 : 0;
  b->oneLineAStep = designedPace ? 1 : 0;
}

int socketReady(plat::Socket s, int mode) { return query(s, mode) != 0 ? 1 : 0; }

int socketRoom(plat::Socket s) {
  if (libraryLock != nullptr) plat::lockTake(libraryLock);
  const int r = plat::queryRoom(s);
  if (libraryLock != nullptr) plat::lockRelease(libraryLock);
  return r;
}

int waitReadable(plat::Socket s, int32_t limitMs) {
  return waitFor(limitMs, [s] { return socketReady(s, kReadable) ? 1 : -1; });
}

int waitWritable(plat::Socket s, int32_t limitMs) {
  return waitFor(limitMs, [s] {
    const int room = socketRoom(s);
    if (room < 0) return 0;
    return room > 0 ? 1 : -1;
  });
}

int waitReadable(ChannelBlock* b, int32_t limitMs) {
  // A step that never waits asks the socket by receiving what is there,
  // which is the read it would make next anyway: one system call where a
  // readiness query and the receive after it made two.
  if (b->tls == nullptr && (limitMs > 0 || stepsWait(b))) {
    return waitReadable(static_cast<const ChannelBlock*>(b), limitMs);
  }
  // Over TLS the socket's readiness says little: the bytes it shows may be a
  // record of the session's own, and decrypted bytes may wait in the session
  // while the socket shows none. So the session is asked for input, and the
  // socket waited on for what the session needs, until input or the end of
  // the connection shows (the reader then sees which) or the limit passes.
  // Input that is there already needs no clock: a step reads each line of
  // a message through here.
  if (gatherInput(b, b->inputSeen + 1) > b->inputSeen || b->inputEnded) return 1;
  if (limitMs <= 0) return 0;
  const uint32_t end = plat::tickCount() + static_cast<uint32_t>(limitMs);
  for (;;) {
    const int32_t left = static_cast<int32_t>(end - plat::tickCount());
    if (left <= 0) return 0;
    if (plat::awaitSocket(b->socket, plat::tlsWaitsFor(b->tls), left) < 0) return 1;
    if (gatherInput(b, b->inputSeen + 1) > b->inputSeen || b->inputEnded) return 1;
  }
}

bool inputHeld(const ChannelBlock* b) {
  // Bytes a step already found holding no whole line wake nothing: only new
  // ones, or the end of the connection, do.
  if (cachedInput(b) > b->inputSeen || b->inputEnded) return true;
  return b->tls != nullptr && plat::tlsPending(b->tls) > 0;
}

int waitReadable(const ChannelBlock* b, int32_t limitMs) {
  if (inputHeld(b)) return 1;
  // Fast mode waits in the system until the bytes come, instead of looking
  // again every integer parameter 13 ms (a busy loop when that is 0).
  if (b->fastMode && limitMs > 0)
    return plat::awaitSocket(b->socket, plat::Readiness::Read, limitMs) != 0;
  return waitReadable(b->socket, limitMs);
}

}  // namespace pel
