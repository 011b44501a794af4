#ifdef _WIN32
/* Windows Sockets has the same wait on many sockets under another name. */
#include <winsock2.h>
#define poll WSAPoll
#else
#include <poll.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "drive_loop.h"
#include "interrupt.h"
#include "pel32.h"

namespace pelmail {
namespace {

// The drive loop's longest sleep, so that the progress line stays fresh.
constexpr int kLongestWaitMs = 250;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

void printStats(const Options& o, const LoopStats& s) {
  if (!o.stats) return;
  std::fprintf(stderr,
               "drive loop: %.0f ms, %lld rounds, %lld driver calls (%lld not due), "
               "%lld idle rounds sleeping %.0f ms, longest driver call %.1f ms\n",
               s.wallMs, static_cast<long long>(s.rounds), static_cast<long long>(s.driverCalls),
               static_cast<long long>(s.notDue), static_cast<long long>(s.idleRounds),
               s.idleSleepMs, s.longestCallMs);
}

void DriveLoop::run(const std::function<std::string()>& summary) {
  Clock::time_point begin = Clock::now();
  startPending();
  for (;;) {
    if (interruption() != 0) {
      progress_.finish();
      stopIfInterrupted();
    }
    bool anyActive = false;
    bool moved = false;
    ++stats_.rounds;
    for (Slot& s : slots_) {
      if (!s.active) continue;
      anyActive = true;
      if (step(s)) moved = true;
    }
    if (!pending_.empty()) {
      startPending();
      moved = anyActive = true;
    }
    if (!anyActive) break;
    if (summary && progress_.due()) progress_.update(summary());
    if (!moved) waitIdle();
  }
  progress_.finish();
  stats_.wallMs += millisecondsSince(begin);
}

// One pelDriver call, its length timed when the statistics ask for it.
int32_t DriveLoop::timedDriverCall(int32_t chan) {
  if (!stats_.timed) return pelDriver(chan);
  const Clock::time_point called = Clock::now();
  const int32_t r = pelDriver(chan);
  stats_.longestCallMs = std::max(stats_.longestCallMs, millisecondsSince(called));
  return r;
}

// Drives the slot's channel one step, and starts its job's next operation
// when the step ended one. True when the channel got somewhere: its state or
// its byte counters changed.
bool DriveLoop::step(Slot& s) {
  int32_t chan = s.job->chan();
  int32_t r = timedDriverCall(chan);
  ++stats_.driverCalls;
  if (r == PEL_DRIVER_IDLE) {
    ++stats_.notDue;
    return false;
  }
  if (r < 0) {
    progress_.finish();
    s.job->failed(r);
  }
  s.job->stepped();
  int64_t counters = static_cast<int64_t>(pelStatistics(chan, STAT_DATA_AND_FILE_BYTES)) +
                     static_cast<int64_t>(pelStatistics(chan, STAT_BYTES_SENT));
  bool moved = r != s.lastResult || counters != s.lastCounters;
  s.lastResult = r;
  s.lastCounters = counters;
  if (r == PEL_DRIVER_DONE) {
    s.job->finished();
    s.active = s.job->start();
    s.lastResult = -1;
  }
  return moved;
}

// A round in which no channel got anywhere: counted, and slept away.
void DriveLoop::waitIdle() {
  ++stats_.idleRounds;
  Clock::time_point start = Clock::now();
  waitForChannels();
  stats_.idleSleepMs += millisecondsSince(start);
}

// Sleeps until a channel's socket is ready for what its step waits for, or
// the earliest channel's step is due. The progress line is kept fresh.
void DriveLoop::waitForChannels() {
  std::vector<pollfd> sockets;
  int timeout = kLongestWaitMs;
  for (const Slot& s : slots_) {
    if (!s.active) continue;
    const int32_t chan = s.job->chan();
    const int32_t due = pelStatistics(chan, STAT_WAIT_DUE_MS);
    if (due >= 0) timeout = std::min<int>(timeout, due);
    const int32_t fd = pelStatistics(chan, STAT_WAIT_SOCKET);
    const int32_t event = pelStatistics(chan, STAT_WAIT_EVENT);
    if (fd < 0 || event == PEL_WAIT_NONE) continue;
    pollfd p{};
    p.fd = fd;
    p.events = event == PEL_WAIT_READ ? POLLIN : POLLOUT;
    sockets.push_back(p);
  }
  if (timeout == 0) return;
  poll(sockets.data(), sockets.size(), timeout);
}

void DriveLoop::startPending() {
  std::vector<std::unique_ptr<Job>> now;
  now.swap(pending_);
  for (std::unique_ptr<Job>& job : now) {
    Slot slot;
    slot.job = std::move(job);
    slot.active = slot.job->start();
    slots_.push_back(std::move(slot));
  }
}

}  // namespace pelmail
