// An application's own loop over many channels, as the README teaches it:
// every channel is driven by pelDriver from one thread (PARAM_DRIVE_IN_CALL
// 0), and between rounds the thread sleeps in the system's poll on what the
// waiting hooks (statistics 100 to 102) say. The loop measures what the
// tests of waiting ask about: how long the longest pelDriver call took, when
// each channel's work ended, and how often the loop woke up.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pel::test {

// The work of one channel: operations started one after another, each once
// the one before has ended with PEL_DRIVER_DONE. An operation returns what
// the library's call returned (0 when it only recorded its arguments).
struct ChannelWork {
  int32_t channel;
  std::vector<std::function<int32_t()>> operations;
};

struct LoopReport {
  // Per channel, in the order given: the result of its work (0, or the
  // first failure) and the milliseconds from the start until it ended
  // (-1 when it had not ended by the loop's limit).
  std::vector<int32_t> results;
  std::vector<long long> endedAtMs;
  long long longestDriverCallMs = 0;
  // The pelDriver calls that waited inside (slept, or waited on a socket).
  int driverCallsThatWaited = 0;
  int wakeUps = 0;
  // The wake-ups from the moment every channel but one had ended.
  int wakeUpsWithOneLeft = 0;
};

// Drives the channels until every one's work has ended, or `limitMs` has
// passed.
LoopReport runEventLoop(std::vector<ChannelWork> work, int limitMs);

}  // namespace pel::test
