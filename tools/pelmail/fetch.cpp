// pelmail fetch: channel 0 logs in and counts the messages; then up to
// --parallel sessions fetch them side by side, each message into a file of
// its own with its attachments decoded, checked before it counts as fetched
// (and before --delete deletes it).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>
#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

#include "commands.h"
#include "drive_loop.h"
#include "errors.h"
#include "library.h"
#include "pel32.h"
#include "progress.h"

namespace pelmail {
namespace {

namespace fs = std::filesystem;

// The library keeps message and attachment paths in 128-character fields.
constexpr size_t kPathLimit = 128;
// Room left for an attachment's own name after its directory.
constexpr size_t kAttachNameRoom = 32;

// A file system that has less than this free after a retrieval may have
// refused one of its writes (the library does not check attachment writes,
// and takes a short write of the message file for a whole one).
constexpr uintmax_t kFreeReserve = 64 * 1024;

// The messages still to fetch, shared by every channel of a fetch, and the
// decision how many channels are worth opening once the count is known.
struct FetchPlan {
  std::deque<int32_t> queue;
  int32_t count = 0;
  int fetched = 0;
  // Called by channel 0 once it has counted and filled the queue.
  std::function<void()> counted;
};

std::string messageName(int32_t message) { return std::to_string(message) + ".eml"; }

std::string messageFile(const Options& o, int32_t message) {
  return o.dir + "/" + messageName(message);
}

std::string attachmentFolder(const Options& o, int32_t message) {
  return o.attachDir + "/" + std::to_string(message);
}

void createDirectory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw RunError{"cannot create directory " + path + ": " + ec.message()};
}

// The library creates each message file anew (emptying one that exists),
// so a second fetch into the same directory would replace the mail of the
// first: existing mail is refused before anything is written, the message
// file or an attachment directory that holds files. Returns what stands in
// the way, or empty.
std::string earlierMail(const Options& o, int32_t message) {
  std::string file = messageFile(o, message);
  std::error_code ec;
  if (fs::exists(file, ec)) return file;
  std::string folder = attachmentFolder(o, message);
  if (fs::is_directory(folder, ec) && !fs::is_empty(folder, ec)) return folder + "/";
  return "";
}

void refuseEarlierMail(const Options& o, int32_t message) {
  std::string found = earlierMail(o, message);
  if (found.empty()) return;
  throw RunError{found +
                 " exists: fetch never overwrites earlier mail; fetch into another --dir "
                 "or move the earlier files away"};
}

// The process's limit on the size of a file it writes; a write that would
// pass it is cut short there.
uintmax_t fileSizeLimit() {
#if defined(__unix__) || defined(__APPLE__)
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<uintmax_t>(limit.rlim_cur);
  }
#endif
  return UINTMAX_MAX;
}

// Why the files of a retrieval cannot be trusted to hold everything that was
// received, or empty when nothing speaks against them.
std::string writeDoubt(const std::vector<std::string>& files,
                       const std::vector<std::string>& directories) {
  uintmax_t limit = fileSizeLimit();
  for (const std::string& f : files) {
    std::error_code ec;
    if (!fs::is_regular_file(f, ec)) return f + " was not written";
    uintmax_t size = fs::file_size(f, ec);
    if (ec) return "cannot read the size of " + f + ": " + ec.message();
    if (size >= limit) {
      return f + " reached the file size limit of " + std::to_string(limit) +
             " bytes and may be cut short";
    }
  }
  for (const std::string& d : directories) {
    std::error_code ec;
    fs::space_info room = fs::space(d, ec);
    if (ec) return "cannot read the free space of " + d + ": " + ec.message();
    if (room.available < kFreeReserve) {
      return "the file system of " + d + " has " + std::to_string(room.available) +
             " bytes free, so a write may have failed for lack of room";
    }
  }
  return "";
}

std::vector<std::string> splitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (!list.empty() && start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string name =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

class FetchJob : public Job {
 public:
  FetchJob(int32_t chan, const Options& o, FetchPlan& plan) : Job(chan), o_(o), plan_(plan) {}

  bool start() override {
    switch (phase_) {
      case Phase::kConnect:
        startPop3Connect(chan_, o_);
        return true;
      case Phase::kCount:
        armed(pelGetEmailCount(chan_), what());
        return true;
      case Phase::kNext:
        if (plan_.queue.empty()) {
          phase_ = Phase::kClose;
          return start();
        }
        current_ = plan_.queue.front();
        plan_.queue.pop_front();
        phase_ = Phase::kSize;
        return start();
      case Phase::kSize:
        armed(pelGetEmailSize(chan_, current_), what());
        return true;
      case Phase::kFile:
        startRetrieval();
        return true;
      case Phase::kConfirm:
      case Phase::kConfirmDeleted:
        askUid();
        return true;
      case Phase::kDelete:
        armed(pelDeleteEmail(chan_, current_), what());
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
        phase_ = chan_ == 0 ? Phase::kCount : Phase::kNext;
        break;
      case Phase::kCount:
        planMessages();
        phase_ = Phase::kNext;
        if (plan_.counted) plan_.counted();
        break;
      case Phase::kSize:
        size_ = pelStatistics(chan_, STAT_MESSAGE_SIZE);
        phase_ = Phase::kFile;
        break;
      case Phase::kFile:
        phase_ = Phase::kConfirm;
        break;
      case Phase::kConfirm:
        confirmMessage();
        reportMessage();
        ++plan_.fetched;
        phase_ = o_.remove ? Phase::kDelete : Phase::kNext;
        break;
      case Phase::kDelete:
        phase_ = Phase::kConfirmDeleted;
        break;
      case Phase::kConfirmDeleted:
        confirmDeleted();
        phase_ = Phase::kNext;
        break;
      case Phase::kClose:
        phase_ = Phase::kDone;
        break;
      default:
        break;
    }
  }

  [[noreturn]] void failed(int32_t code) override {
    std::string text = what() + ": " + errorText(chan_, code);
    if (code == PEL_ERR_CANNOT_CREATE_FILE && phase_ == Phase::kFile) text += ": " + messagePath_;
    throw RunError{text};
  }

  std::string what() const override {
    switch (phase_) {
      case Phase::kConnect:
        return "connecting to POP3 server " + o_.host;
      case Phase::kCount:
        return "counting the messages";
      case Phase::kSize:
      case Phase::kFile:
      case Phase::kConfirm:
        return "fetching message " + std::to_string(current_);
      case Phase::kDelete:
      case Phase::kConfirmDeleted:
        return "deleting message " + std::to_string(current_);
      default:
        return "closing the POP3 session";
    }
  }

  std::string progress() const override {
    if (phase_ != Phase::kFile) return "";
    int64_t got = pelStatistics(chan_, STAT_DATA_AND_FILE_BYTES);
    return "#" + std::to_string(current_) + " " + percentText(got, size_);
  }

  // Sets the printer that ends the progress line before a report line.
  void setProgress(Progress* p) { progressLine_ = p; }

 private:
  void planMessages() {
    plan_.count = pelStatistics(chan_, STAT_MAILBOX_COUNT);
    if (o_.message > 0) {
      if (o_.message > plan_.count) {
        throw RunError{"message " + std::to_string(o_.message) + ": the mailbox holds " +
                       std::to_string(plan_.count) + " message(s)"};
      }
      plan_.queue.push_back(o_.message);
    } else {
      for (int32_t m = 1; m <= plan_.count; ++m) plan_.queue.push_back(m);
    }
    for (int32_t m : plan_.queue) refuseEarlierMail(o_, m);
    std::printf("%d message%s in the mailbox, fetching %zu\n", plan_.count,
                plan_.count == 1 ? "" : "s", plan_.queue.size());
    std::fflush(stdout);
  }

  // The message into its file, its attachments into a folder of their own.
  void startRetrieval() {
    refuseEarlierMail(o_, current_);
    messagePath_ = messageFile(o_, current_);
    attachPath_ = attachmentFolder(o_, current_);
    createDirectory(attachPath_);
    armed(pelGetEmailFile(chan_, current_, messageName(current_).c_str(), o_.dir.c_str(),
                          attachPath_.c_str()),
          what());
  }

  // "UIDL N" with the answer in a buffer of our own: a status line in it
  // can only have come after the retrieval (or the deletion) it follows.
  void askUid() {
    std::fill(std::begin(uid_), std::end(uid_), '\0');
    armed(pelGetEmailUID(chan_, current_, uid_, static_cast<int32_t>(sizeof uid_)), what());
  }

  bool uidAnswered(const char* status) const { return std::strncmp(uid_, status, 3) == 0; }

  [[noreturn]] void notConfirmed(const std::string& why) const {
    if (progressLine_) progressLine_->finish();
    throw RunError{"message " + std::to_string(current_) + " (" + messagePath_ +
                   ") is not confirmed: " + why +
                   (o_.remove ? "; it was not deleted from the mailbox" : "")};
  }

  // A message counts as fetched only once its file and attachments check
  // out whole, and only such a message is deleted: a library of the
  // designed behaviour could report success for a message cut short or
  // written only in part.
  void confirmMessage() {
    // The retrieval ends normally only at the answer's closing line or when
    // the connection ends; an answer to a further command shows that the
    // session, and so the whole answer, came through.
    if (!uidAnswered("+OK") && !uidAnswered("-ER")) {
      notConfirmed("the connection ended before the server's whole answer had arrived");
    }
    // A retrieval that ended with success has finished and closed the
    // message file and every attachment file; what is left to rule out is
    // a write that did not take all its bytes.
    // The attachment directory was empty before the retrieval, so every
    // file in it is one of this message's; fewer files than attachments
    // saved means that one overwrote another of the same name.
    std::vector<std::string> files = {messagePath_};
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(attachPath_, ec)) {
      files.push_back(entry.path().string());
    }
    if (ec) notConfirmed("cannot list " + attachPath_ + ": " + ec.message());
    int32_t saved = pelStatistics(chan_, STAT_ATTACHMENTS_SAVED);
    if (static_cast<size_t>(saved) > files.size() - 1) {
      notConfirmed(std::to_string(saved) + " attachments were saved into " +
                   std::to_string(files.size() - 1) + " file(s) of " + attachPath_ +
                   ": attachments of the same name overwrote each other");
    }
    std::string doubt = writeDoubt(files, {o_.dir, attachPath_});
    if (!doubt.empty()) notConfirmed(doubt);
    uidKnown_ = uidAnswered("+OK");
  }

  // After "DELE" a server that answered "UIDL N" for the message refuses it
  // for the deleted message; any other answer means the deletion did not
  // take.
  void confirmDeleted() {
    bool deleted = uidKnown_ ? uidAnswered("-ER") : uidAnswered("+OK") || uidAnswered("-ER");
    if (!deleted) {
      throw RunError{"deleting message " + std::to_string(current_) +
                     ": the server did not confirm the deletion (" + trimLineEnd(uid_) + ")"};
    }
  }

  std::vector<std::string> savedNames() const {
    char names[1024] = {};
    pelDebug(chan_, DEBUG_SAVED_NAMES, names, static_cast<int32_t>(sizeof names - 1));
    return splitNames(names);
  }

  void reportMessage() {
    if (progressLine_) progressLine_->finish();
    std::error_code ec;
    uintmax_t written = fs::file_size(messagePath_, ec);
    std::printf("message %d: %s (%llu bytes)\n", current_, messagePath_.c_str(),
                static_cast<unsigned long long>(written));
    std::vector<std::string> names = savedNames();
    for (const std::string& name : names) {
      std::printf("  attachment: %s/%s\n", attachPath_.c_str(), name.c_str());
    }
    int32_t unlisted =
        pelStatistics(chan_, STAT_ATTACHMENTS_SAVED) - static_cast<int32_t>(names.size());
    if (unlisted > 0) {
      std::printf("  (%d more attachment%s saved, names not listed)\n", unlisted,
                  unlisted == 1 ? "" : "s");
    }
    std::fflush(stdout);
  }

  enum class Phase {
    kConnect,
    kCount,
    kNext,
    kSize,
    kFile,
    kConfirm,
    kDelete,
    kConfirmDeleted,
    kClose,
    kDone
  };
  const Options& o_;
  FetchPlan& plan_;
  Phase phase_ = Phase::kConnect;
  int32_t current_ = 0;
  int32_t size_ = 0;
  bool uidKnown_ = false;
  char uid_[256] = {};
  std::string messagePath_, attachPath_;
  Progress* progressLine_ = nullptr;
};

void checkPathRoom(const Options& o) {
  // N.eml with a number of up to ten digits.
  if (o.dir.size() + 1 + 14 > kPathLimit) {
    throw RunError{"--dir " + o.dir + " is too long: the library keeps message paths of at most " +
                   std::to_string(kPathLimit) + " characters"};
  }
  if (o.attachDir.size() + 12 + kAttachNameRoom > kPathLimit) {
    throw RunError{"--attachments " + o.attachDir +
                   " is too long: the library keeps attachment paths of at most " +
                   std::to_string(kPathLimit) + " characters"};
  }
}

// The progress of every session that is retrieving a message, on one line.
std::string fetchProgressLine(const std::vector<FetchJob*>& jobs) {
  std::string line;
  for (FetchJob* j : jobs) {
    std::string p = j->progress();
    if (p.empty()) continue;
    if (!line.empty()) line += " | ";
    line += p;
  }
  return line.empty() ? line : "fetching " + line;
}

}  // namespace

int runFetch(const Options& o) {
  checkPathRoom(o);
  createDirectory(o.dir);

  Progress progress(o.quiet);
  LoopStats stats;
  stats.timed = o.stats;
  Library lib(o.parallel, o);
  FetchPlan plan;
  std::vector<FetchJob*> jobs;
  DriveLoop loop(progress, stats);

  auto addJob = [&](int32_t chan) {
    auto job = std::make_unique<FetchJob>(chan, o, plan);
    job->setProgress(&progress);
    jobs.push_back(job.get());
    loop.add(std::move(job));
  };
  // Channel 0 logs in and counts first; the other sessions are opened once
  // it is known how many of them have a message to fetch (each session that
  // is opened for nothing would cost a login and a close).
  plan.counted = [&] {
    int32_t wanted = std::min<int32_t>(o.parallel, static_cast<int32_t>(plan.queue.size()));
    for (int32_t c = 1; c < wanted; ++c) addJob(c);
  };
  addJob(0);
  loop.run([&] { return fetchProgressLine(jobs); });
  std::printf("fetched %d message%s\n", plan.fetched, plan.fetched == 1 ? "" : "s");
  printStats(o, stats);
  return 0;
}

}  // namespace pelmail
