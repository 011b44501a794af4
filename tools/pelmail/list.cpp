// pelmail list: log in, count the messages, list their unique ids, then ask
// each one's size, on channel 0. pelmail folders: log in over IMAP and list
// the server's folders.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
        return connectingText(o_);
      case Phase::kCount:
        return "counting the messages";
      case Phase::kUids:
        return "listing the messages' unique ids";
      case Phase::kSize:
        return "listing message " + std::to_string(current_);
      default:
        return std::string("closing the ") + mailboxProtocol(o_) + " session";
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

// The folders' answer starts with room for this many bytes, and grows
// while the server lists names that do not fit, up to kMostFolderRoom.
constexpr int32_t kFolderRoom = 64 * 1024;
constexpr int32_t kMostFolderRoom = 64 * 1024 * 1024;

class FoldersJob : public Job {
 public:
  explicit FoldersJob(const Options& o) : Job(0), o_(o) {}

  bool start() override {
    switch (phase_) {
      case Phase::kConnect:
        startPop3Connect(chan_, o_);
        return true;
      case Phase::kFolders:
        // The buffer stays the job's until the operation has ended.
        buffer_.assign(static_cast<size_t>(room_), '\0');
        armed(pelImapFolders(chan_, buffer_.data(), room_), what());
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
        phase_ = Phase::kFolders;
        break;
      case Phase::kFolders: {
        const int32_t listed = pelStatistics(chan_, STAT_IMAP_RESULT);
        if (listed < 0) failed(listed);
        const std::vector<std::string> names = namesOf(answer());
        // A name that did not fit was left out: the listing is asked again
        // with more room.
        if (static_cast<int32_t>(names.size()) < listed && room_ < kMostFolderRoom) {
          room_ *= 4;
          break;
        }
        for (const std::string& name : names) std::printf("%s\n", name.c_str());
        if (static_cast<int32_t>(names.size()) < listed) {
          throw RunError{"the server lists " + std::to_string(listed) +
                         " folders, more than fit in " + std::to_string(room_) + " bytes"};
        }
        phase_ = Phase::kClose;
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
        return connectingText(o_);
      case Phase::kFolders:
        return "listing the folders";
      default:
        return "closing the IMAP session";
    }
  }

  [[noreturn]] void failed(int32_t code) override { failWith(chan_, what(), code); }

 private:
  // The answer: in the job's buffer with the designed profile; with the
  // current profile the library keeps it in the channel (debug code 40).
  std::string answer() const {
    if (buffer_[0] != '\0') return buffer_.data();
    std::vector<char> kept(buffer_.size() + 1, '\0');
    const int32_t n =
        pelDebug(chan_, DEBUG_RETRIEVAL_BUFFER, kept.data(), static_cast<int32_t>(kept.size()));
    return n > 0 ? std::string(kept.data()) : "";
  }

  // The names of the answer, one a line, each ended by CR LF.
  static std::vector<std::string> namesOf(const std::string& all) {
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t end = all.find("\r\n"); end != std::string::npos; end = all.find("\r\n", start)) {
      names.push_back(all.substr(start, end - start));
      start = end + 2;
    }
    return names;
  }

  enum class Phase { kConnect, kFolders, kClose, kDone };
  const Options& o_;
  Phase phase_ = Phase::kConnect;
  int32_t room_ = kFolderRoom;
  std::vector<char> buffer_;
};

}  // namespace

int runFolders(const Options& o) {
  Progress progress(true);
  LoopStats stats;
  stats.timed = o.stats;
  Library lib(1, o);
  DriveLoop loop(progress, stats);
  loop.add(std::make_unique<FoldersJob>(o));
  loop.run();
  std::fflush(stdout);
  printStats(o, stats);
  return 0;
}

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
