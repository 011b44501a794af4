// Shortcuts for tests that work on a channel's internals.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "frame/channel.h"
#include "frame/platform/platform.h"

namespace pel::test {

// Attaches the library for `channels` channels on construction and releases
// it on destruction, so that every test leaves the library detached.
class Attached {
 public:
  explicit Attached(int32_t channels = 4);
  ~Attached();
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
};

// The length every test program gives the library's fixed pauses.
constexpr int32_t kShortPauseMs = 0;

// Gives the library's fixed pauses their designed lengths while it lives, for
// the tests of those pauses; the rest of the suite runs them shortened.
class DesignedPauses {
 public:
  DesignedPauses();
  ~DesignedPauses();
  DesignedPauses(const DesignedPauses&) = delete;
  DesignedPauses& operator=(const DesignedPauses&) = delete;
};

// Drives the channel until the driver returns 0 or a negative code, or until
// `limitMs` has passed (then returns 9999).
int32_t driveUntilDone(int32_t chan, int limitMs = 10000);

// Connects the channel to 127.0.0.1:port through the connect states alone,
// leaving it idle and connected (no protocol dialogue). Returns the driver's
// last result.
int32_t connectRaw(int32_t chan, int port, char protocol);

// Waits until at least `count` bytes have arrived on the socket and wait to
// be read, or until `limitMs` has passed; true when they have arrived.
bool waitForBytes(plat::Socket s, size_t count, int limitMs = 5000);

// What pelDebug and pelErrorText give for the code on the channel.
std::string debugText(int32_t chan, int32_t code);
std::string errorTextOf(int32_t chan, int32_t code);

// Milliseconds of the steady clock since `start`.
long long msSince(std::chrono::steady_clock::time_point start);

// Opens a log file for the channel at `path`.
void openLog(int32_t chan, const std::string& path);

}  // namespace pel::test
