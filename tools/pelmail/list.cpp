// pelmail list: log in, count the messages, list their unique ids, then ask
// each one's size, on channel 0.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "commands.h"
#include "drive_loop.h"
#include "errors.h"
#include "library.h"
#include "pel32.h"
#include "progress.h"

namespace pelmail {
namespace {

constexpr int32_t kListingLineRoom = 128;
constexpr int32_t kAnswerRoom = 512;

class ListJob : public Job {
 public:
  explicit ListJob(const Options& o) : Job(0), o_(o) {}

  bool start() override {
    switch (phase_) {
      case Phase::kConnect:
        startPop3Connect(chan_, o_);
        return true;
      case Phase::kCount:
        armed(pelGetEmailCount(chan_), what());
        return true;
      case Phase::kSize:
        armed(pelGetEmailSize(chan_, current_), what());
        return true;
      case Phase::kUids:
        armed(answer_.ask(chan_, 0, count_ * kListingLineRoom + kAnswerRoom), what());
        return true;
      case Phase::kClose:
        armed(pelClose(chan_), what());
        return true;
      case Phase::kDone:
        return false;
    }
    return false;
  }

  void finished() override {
    switch (phase_) {
      case Phase::kConnect:
        phase_ = Phase::kCount;
        break;
      case Phase::kCount:
        count_ = pelStatistics(chan_, STAT_MAILBOX_COUNT);
        std::printf("%d message%s\n", count_, count_ == 1 ? "" : "s");
        phase_ = count_ > 0 ? Phase::kUids : Phase::kClose;
        break;
      case Phase::kUids:
        // A server without unique ids shows '-' for each.
        for (const auto& [number, uid] : uidListing(answer_.text(chan_))) uids_[number] = uid;
        std::printf("%6s %10s  %s\n", "number", "size", "unique id");
        current_ = 1;
        phase_ = Phase::kSize;
        break;
      case Phase::kSize: {
        const auto uid = uids_.find(current_);
        std::printf("%6d %10d  %s\n", current_, pelStatistics(chan_, STAT_MESSAGE_SIZE),
                    uid == uids_.end() ? "-" : uid->second.c_str());
        ++current_;
        phase_ = current_ <= count_ ? Phase::kSize : Phase::kClose;
        break;
      }
      case Phase::kClose:
        phase_ = Phase::kDone;
        break;
      case Phase::kDone:
        break;
    }
  }

  std::string what() const override {
    switch (phase_) {
      case Phase::kConnect:
        return "connecting to POP3 server " + o_.host;
      case Phase::kCount:
        return "counting the messages";
      case Phase::kUids:
        return "listing the messages' unique ids";
      case Phase::kSize:
        return "listing message " + std::to_string(current_);
      default:
        return "closing the POP3 session";
    }
  }

 private:
  enum class Phase { kConnect, kCount, kUids, kSize, kClose, kDone };
  const Options& o_;
  Phase phase_ = Phase::kConnect;
  int32_t count_ = 0;
  int32_t current_ = 0;
  UidAnswer answer_;
  std::map<int32_t, std::string> uids_;
};

}  // namespace

int runList(const Options& o) {
  Progress progress(true);
  LoopStats stats;
  stats.timed = o.stats;
  Library lib(1, o);
  DriveLoop loop(progress, stats);
  loop.add(std::make_unique<ListJob>(o));
  loop.run();
  std::fflush(stdout);
  printStats(o, stats);
  return 0;
}

}  // namespace pelmail
