#include "support/channel_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "frame/platform/platform.h"
#include "frame/text.h"
#include "pel32.h"
#include "support/sockets.h"

namespace pel::test {

Attached::Attached(int32_t channels) { EXPECT_EQ(pelAttach(channels), 1); }
Attached::~Attached() { pelRelease(); }

DesignedPauses::DesignedPauses() { plat::setFixedPauseOverride(-1); }
DesignedPauses::~DesignedPauses() { plat::setFixedPauseOverride(kShortPauseMs); }

int32_t driveUntilDone(int32_t chan, int limitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int32_t r = pelDriver(chan);
  while (r > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::yield();
    r = pelDriver(chan);
  }
  return r;
}

int32_t connectRaw(int32_t chan, int port, char protocol) {
  ChannelBlock* b = blockOf(chan);
  copyText(b->serverName, "127.0.0.1", kTextMax);
  b->port = static_cast<int16_t>(port);
  b->protocol = protocol;
  b->resumeState = 0;
  b->nextState = 101;
  b->wakeTime = 0;
  b->deadline = 0;
  return driveUntilDone(chan);
}

bool waitForBytes(plat::Socket s, size_t count, int limitMs) {
  std::string area(count + 1, '\0');
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    // Peeked only once readable, so that a blocking socket never blocks here.
    if (plat::querySocket(s, plat::Readiness::Read) == 1) {
      long peeked = net::peekSome(static_cast<net::Handle>(s), &area[0], area.size());
      if (peeked > 0 && static_cast<size_t>(peeked) >= count) return true;
      if (peeked <= 0) return false;  // closed, or failed
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string debugText(int32_t chan, int32_t code) {
  char text[600] = {0};
  pelDebug(chan, code, text, sizeof text);
  return text;
}

std::string errorTextOf(int32_t chan, int32_t code) {
  char text[300] = {0};
  pelErrorText(chan, code, text, sizeof text);
  return text;
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

void openLog(int32_t chan, const std::string& path) {
  ASSERT_GT(pelStringParam(chan, STRPARAM_OPEN_LOG, path.c_str()), 0);
}

}  // namespace pel::test
