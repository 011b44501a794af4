// pelmail list: log in, count the messages, then ask each one's size and
// unique id, on channel 0.
#include <cstdint>
#include <cstdio>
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

std::string uidFromReply(const char* reply) {
  // "+OK 3 uid" CR LF: the id is the third word.
  std::string line = trimLineEnd(reply);
  if (line.rfind("+OK", 0) != 0) return "-";
  size_t a = line.find(' ');
  size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
  if (b == std::string::npos) return "-";
  std::string uid = line.substr(b + 1);
  return uid.empty() ? "-" : uid;
}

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
      case Phase::kUid:
        uid_[0] = '\0';
        armed(pelGetEmailUID(chan_, current_, uid_, static_cast<int32_t>(sizeof uid_)), what());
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
        current_ = 1;
        phase_ = count_ > 0 ? Phase::kSize : Phase::kClose;
        break;
      case Phase::kSize:
        size_ = pelStatistics(chan_, STAT_MESSAGE_SIZE);
        phase_ = Phase::kUid;
        break;
      case Phase::kUid:
        std::printf("%d %d %s\n", current_, size_, uidFromReply(uid_).c_str());
        ++current_;
        phase_ = current_ <= count_ ? Phase::kSize : Phase::kClose;
        break;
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
      case Phase::kSize:
      case Phase::kUid:
        return "listing message " + std::to_string(current_);
      default:
        return "closing the POP3 session";
    }
  }

 private:
  enum class Phase { kConnect, kCount, kSize, kUid, kClose, kDone };
  const Options& o_;
  Phase phase_ = Phase::kConnect;
  int32_t count_ = 0;
  int32_t current_ = 0;
  int32_t size_ = 0;
  char uid_[256] = {};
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
