// The drive loop: pelmail switches the library's self-driving off (integer
// parameter 9) on every channel it uses and drives all of them from one loop
// around pelDriver. That loop is what lets it print a progress line while a
// long attachment goes out or a large message comes in, and what lets
// `fetch --parallel N` run N POP3 sessions side by side from one thread.
// When no channel got anywhere in a round, the loop sleeps in poll() on the
// channels' sockets until one of them is ready or the earliest channel's
// next step is due, as statistics 100 to 102 tell it, so a silent server
// costs no processor time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "options.h"
#include "progress.h"

namespace pelmail {

// The work of one channel: a queue of operations run one after another.
// start() arms the next operation with the library (returning its argument
// check result), finished() is told when the driver has brought it to 0.
class Job {
 public:
  explicit Job(int32_t chan) : chan_(chan) {}
  virtual ~Job() = default;
  int32_t chan() const { return chan_; }
  // Arms the next operation. Returns false when the job has nothing more to
  // do. Throws RunError when the library refuses the operation's arguments.
  virtual bool start() = 0;
  // The armed operation has ended with driver result 0.
  virtual void finished() = 0;
  // What the armed operation is, for error messages.
  virtual std::string what() const = 0;
  // A short progress text for this channel, or empty.
  virtual std::string progress() const { return ""; }
  // Called after every driver step that did some work; may throw RunError.
  virtual void stepped() {}
  // The armed operation failed with `code`; throws RunError.
  [[noreturn]] virtual void failed(int32_t code) { failWith(chan_, what(), code); }

 protected:
  void armed(int32_t result, const std::string& operation) {
    if (result < 0) failWith(chan_, operation, result);
  }
  int32_t chan_;
};

// How the drive loop spent its time, for --stats.
struct LoopStats {
  int64_t driverCalls = 0;
  int64_t notDue = 0;
  int64_t rounds = 0;
  int64_t idleRounds = 0;
  double idleSleepMs = 0;
  double wallMs = 0;
  // The longest single pelDriver call: how long one step held the loop,
  // timed only when `timed` (--stats): a clock read costs something a call.
  double longestCallMs = 0;
  bool timed = false;
};

// Prints the statistics on standard error when --stats asks for them.
void printStats(const Options& o, const LoopStats& s);

// Drives every job's channel one step per round until all jobs are done.
// A round in which no channel got anywhere (every call was not due yet, or
// repeated a state that waits for the server without any byte counter
// moving) waits in poll() on the channels' sockets for what each waits for,
// up to the earliest time a step is due. Jobs may be added while the loop
// runs; they start at the end of the round.
class DriveLoop {
 public:
  DriveLoop(Progress& progress, LoopStats& stats) : progress_(progress), stats_(stats) {}

  void add(std::unique_ptr<Job> job) { pending_.push_back(std::move(job)); }

  // Runs until every job has finished; throws RunError on the first failure,
  // Interrupted once a signal to end has arrived (see interrupt.h).
  // `summary`, when given, composes the progress line after every round.
  void run(const std::function<std::string()>& summary = nullptr);

 private:
  struct Slot {
    std::unique_ptr<Job> job;
    bool active = false;
    int32_t lastResult = -1;
    int64_t lastCounters = -1;
  };

  bool step(Slot& s);
  int32_t timedDriverCall(int32_t chan);
  void waitIdle();
  void waitForChannels();
  void startPending();

  Progress& progress_;
  LoopStats& stats_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Job>> pending_;
};

}  // namespace pelmail
