#include "support/event_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "frame/platform/platform.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/sockets.h"

namespace pel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Where one channel's work stands.
struct Progress {
  size_t next = 0;  // the operation to start next
  bool running = false;
  bool ended = false;
};

// Starts the channel's next operation, or ends its work.
void startNext(const ChannelWork& work, Progress& p, int32_t* result, long long* endedAt,
               Clock::time_point start) {
  while (!p.ended && !p.running) {
    if (p.next == work.operations.size()) {
      p.ended = true;
      *endedAt = msSince(start);
      return;
    }
    const int32_t r = work.operations[p.next++]();
    if (r < 0) {
      *result = r;
      p.ended = true;
      *endedAt = msSince(start);
      return;
    }
    p.running = true;
  }
}

}  // namespace

LoopReport runEventLoop(std::vector<ChannelWork> work, int limitMs) {
  LoopReport report;
  report.results.assign(work.size(), 0);
  report.endedAtMs.assign(work.size(), -1);
  std::vector<Progress> progress(work.size());
  const Clock::time_point start = Clock::now();
  for (size_t i = 0; i < work.size(); ++i) {
    pelIntegerParam(work[i].channel, PARAM_DRIVE_IN_CALL, 0);
    startNext(work[i], progress[i], &report.results[i], &report.endedAtMs[i], start);
  }
  while (msSince(start) < limitMs) {
    // A round: every running channel steps until nothing is due on it.
    for (size_t i = 0; i < work.size(); ++i) {
      Progress& p = progress[i];
      while (p.running) {
        const Clock::time_point before = Clock::now();
        const int waitsBefore = plat::threadWaitCount();
        const int32_t r = pelDriver(work[i].channel);
        report.longestDriverCallMs = std::max(report.longestDriverCallMs, msSince(before));
        if (plat::threadWaitCount() != waitsBefore) ++report.driverCallsThatWaited;
        if (r == PEL_DRIVER_IDLE) break;
        // A step that found its event missing stays: the channel then waits.
        if (r > 0 && pelStatistics(work[i].channel, STAT_WAIT_DUE_MS) != 0) break;
        if (r > 0) continue;
        p.running = false;
        if (r < 0) report.results[i] = r;
        if (r < 0) {
          p.ended = true;
          report.endedAtMs[i] = msSince(start);
        } else {
          startNext(work[i], p, &report.results[i], &report.endedAtMs[i], start);
        }
      }
    }
    // The wait: on every channel's descriptor, until the soonest due time.
    std::vector<net::Waited> waited;
    int timeout = -1;
    size_t left = 0;
    for (size_t i = 0; i < work.size(); ++i) {
      if (!progress[i].running) continue;
      ++left;
      const int32_t chan = work[i].channel;
      const int32_t socket = pelStatistics(chan, STAT_WAIT_SOCKET);
      const int32_t event = pelStatistics(chan, STAT_WAIT_EVENT);
      const int32_t due = pelStatistics(chan, STAT_WAIT_DUE_MS);
      if (socket >= 0 && event != PEL_WAIT_NONE) {
        waited.push_back({static_cast<net::Handle>(socket), event == PEL_WAIT_WRITE, false});
      }
      if (due >= 0) timeout = timeout < 0 ? due : std::min(timeout, static_cast<int>(due));
    }
    if (left == 0) break;
    const long long rest = limitMs - msSince(start);
    if (timeout < 0 || timeout > rest) timeout = static_cast<int>(rest < 0 ? 0 : rest);
    if (timeout == 0) continue;
    ++report.wakeUps;
    if (left == 1) ++report.wakeUpsWithOneLeft;
    if (waited.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    } else {
      net::waitReady(waited.data(), waited.size(), timeout);
    }
  }
  return report;
}

}  // namespace pel::test
