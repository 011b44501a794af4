// pelmail fetch: channel 0 logs in, counts the messages and lists their
// unique ids; every message not saved yet in --dir is fetched by up to
// --parallel sessions side by side, each into a file named by its unique id
// with its attachments decoded, checked before it counts as fetched (and
// before --delete deletes it). Run again, the same command fetches only
// what is new. With --imap the same functions read an IMAP folder over one
// session: the unique id is the folder's UIDVALIDITY and the message's UID,
// --move-to moves a message once it is saved, and pelmail watch goes on
// after the fetch, waiting for new mail (IDLE) and fetching it as it comes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>
#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

#include "commands.h"
#include "drive_loop.h"
#include "errors.h"
#include "interrupt.h"
#include "json_out.h"
#include "library.h"
#include "mail_dir.h"
#include "pel32.h"
#include "progress.h"
#include "targets.h"

namespace pelmail {
namespace {

namespace fs = std::filesystem;

// A file system that has less than this free after a retrieval may have
// refused one of its writes (the designed library does not check attachment
// writes, and takes a short write of the message file for a whole one).
constexpr uintmax_t kFreeReserve = 64 * 1024;

// Room for one line of a "UIDL" listing: the number, a blank, an id of up
// to 70 characters and CR LF, with a margin for servers that give longer
// ids.
constexpr int32_t kListingLineRoom = 128;
constexpr int32_t kAnswerRoom = 512;

// One message of the mailbox the run has work for.
struct Work {
  std::string uid;
  bool fetch;  // false: saved by an earlier run, only to be deleted
  // Saved in --dir by an earlier run, not yet taken by the target: it is
  // delivered from its saved file.
  bool deliverSaved = false;
};

// The work shared by every channel of a fetch, and what has been done.
struct FetchPlan {
  std::deque<Work> queue;
  int32_t count = 0;
  int fetched = 0;
  int deleted = 0;
  int moved = 0;
  int toFetch = 0;
  bool listed = false;    // channel 0 has listed the mailbox
  bool watching = false;  // pelmail watch: wait for new mail once done
  MailDir* mailDir = nullptr;
  // --maildir, --mbox or --deliver while the fetch runs; null without one.
  // Its description stays for the report after the run.
  Target* target = nullptr;
  std::string targetName;
  int delivered = 0;
  // Messages the delivery command asked to have again later (exit 75).
  int later = 0;
  // Why the messages could not be moved to --move-to: they stay where they
  // are, and the run goes on fetching.
  std::string moveFailure;
  // Called by channel 0 once it has listed the mailbox and filled the queue.
  std::function<void()> planned;
};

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

// The files in a directory, by their full paths, in name order.
std::vector<std::string> filesIn(const std::string& dir, std::error_code& ec) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The designed library keeps message and attachment paths in fields of 128
// characters and cuts longer ones: such a path is refused before anything
// is written.
void checkDesignedRoom(const MessageFiles& files) {
  constexpr size_t kPathLimit = 128;
  // Room left for an attachment's own name after its directory.
  constexpr size_t kAttachNameRoom = 32;
  if (files.partPath().size() > kPathLimit) {
    throw RunError{files.partPath() + " is too long: with --classic the library keeps paths of " +
                   "at most 128 characters; use a shorter --dir, or leave out --classic"};
  }
  if (files.attachmentDir().size() + 1 + kAttachNameRoom > kPathLimit) {
    throw RunError{files.attachmentDir() +
                   " is too long: with --classic the library keeps attachment paths of at most "
                   "128 characters; use a shorter --attachments, or leave out --classic"};
  }
}

class FetchJob : public Job {
 public:
  FetchJob(int32_t chan, const Options& o, FetchPlan& plan) : Job(chan), o_(o), plan_(plan) {}

  // A retrieval that did not finish leaves nothing behind: the connection
  // is dropped (which closes the library's files) and the files removed.
  ~FetchJob() override {
    if (!files_) return;
    pelAbort(chan_);
    files_->discard();
  }

  bool start() override {
    switch (phase_) {
      case Phase::kConnect:
        startPop3Connect(chan_, o_);
        return true;
      case Phase::kCount:
        armed(pelGetEmailCount(chan_), what());
        return true;
      case Phase::kListing:
        armed(answer_.ask(chan_, 0, count_ * kListingLineRoom + kAnswerRoom), what());
        return true;
      case Phase::kNext:
        return startNext();
      case Phase::kSize:
        armed(pelGetEmailSize(chan_, current_), what());
        return true;
      case Phase::kFile:
        startRetrieval();
        return true;
      case Phase::kConfirm:
      case Phase::kConfirmDeleted:
        armed(answer_.ask(chan_, current_, kAnswerRoom), what());
        return true;
      case Phase::kFlags: {
        // A UID and its blank for each message; past 2 GiB the UIDs that do
        // not fit are left out, and their messages taken as unflagged.
        const size_t room = std::min<size_t>(static_cast<size_t>(count_) * 12 + kAnswerRoom,
                                             static_cast<size_t>(INT32_MAX));
        flagBuffer_.assign(room, '\0');
        armed(pelImapSearch(chan_, kFlagSearches[flagAsked_].first, flagBuffer_.data(),
                            static_cast<int32_t>(room)),
              what());
        return true;
      }
      case Phase::kDelete:
        if (!o_.moveTo.empty()) {
          armed(pelImapCopy(chan_, imapUid(uid_), o_.moveTo.c_str(), 1), what());
        } else {
          armed(pelDeleteEmail(chan_, current_), what());
        }
        return true;
      case Phase::kCreate:
        armed(pelImapCreate(chan_, o_.moveTo.c_str()), what());
        return true;
      case Phase::kExpunge:
        // Selecting the folder again expunges the messages marked deleted.
        armed(pelImapSelect(chan_, o_.folder.c_str()), what());
        return true;
      case Phase::kIdle:
        // Each wait ends after --idle-minutes, and the folder is checked
        // then: some servers announce no new mail during an IDLE.
        armed(pelImapIdle(chan_, o_.idleMs), what());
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
    // IMAP's own functions end their operation with their result, a
    // refusal too, and the connection stays: a refused move or folder
    // creation is handled below, any other refusal ends the run here.
    const bool moving = phase_ == Phase::kDelete && !o_.moveTo.empty();
    const bool imapOwn = moving || phase_ == Phase::kCreate || phase_ == Phase::kExpunge ||
                         phase_ == Phase::kIdle || phase_ == Phase::kFlags;
    const int32_t result = imapOwn ? pelStatistics(chan_, STAT_IMAP_RESULT) : 0;
    if (result < 0 && (moving || phase_ == Phase::kCreate)) {
      moveRefused(result);
      return;
    }
    if (result < 0) failed(result);
    switch (phase_) {
      case Phase::kConnect:
        phase_ = Phase::kCount;
        break;
      case Phase::kCount:
        count_ = pelStatistics(chan_, STAT_MAILBOX_COUNT);
        phase_ = Phase::kListing;
        break;
      case Phase::kListing:
        readListing();
        flagsOf_.clear();
        flagAsked_ = 0;
        if (chan_ == 0 && o_.imap && plan_.target && plan_.target->wantsFlags()) {
          phase_ = Phase::kFlags;
          break;
        }
        if (chan_ == 0) planWork();
        phase_ = Phase::kNext;
        break;
      case Phase::kFlags:
        readFlagSearch();
        if (++flagAsked_ < std::size(kFlagSearches)) break;
        planWork();
        phase_ = Phase::kNext;
        break;
      case Phase::kSize:
        size_ = pelStatistics(chan_, STAT_MESSAGE_SIZE);
        phase_ = Phase::kFile;
        break;
      case Phase::kFile:
        // The description is read before the next command of the session.
        if (o_.json) described_ = readDescription(chan_);
        phase_ = Phase::kConfirm;
        break;
      case Phase::kConfirm:
        confirmMessage();
        files_->commit();
        saved_ = files_->finalPath();
        for (std::string& a : attachments_) {
          a = files_->finalAttachmentDir() + a.substr(files_->attachmentDir().size());
        }
        for (JsonPart& p : described_.parts) {
          if (p.path.rfind(files_->attachmentDir(), 0) == 0) {
            p.path = files_->finalAttachmentDir() + p.path.substr(files_->attachmentDir().size());
          }
        }
        files_.reset();
        ++plan_.fetched;
        {
          const bool taken = deliverMessage(saved_);
          if (!o_.json) {
            reportMessage();
          } else if (taken) {
            printJson();
          }
          phase_ = taken && removes() ? Phase::kDelete : Phase::kNext;
        }
        break;
      case Phase::kDelete:
        if (o_.imap) {
          // The server's OK is the confirmation: a refusal fails the call.
          removedOverImap();
          phase_ = Phase::kNext;
        } else {
          phase_ = Phase::kConfirmDeleted;
        }
        break;
      case Phase::kCreate:
        // The folder made, the move is tried again.
        phase_ = Phase::kDelete;
        break;
      case Phase::kExpunge:
        expungePending_ = false;
        phase_ = Phase::kCount;
        break;
      case Phase::kIdle:
        phase_ = Phase::kCount;
        break;
      case Phase::kConfirmDeleted:
        confirmDeleted();
        ++plan_.deleted;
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
    if (code == PEL_ERR_CANNOT_CREATE_FILE && phase_ == Phase::kFile && files_) {
      text += ": " + files_->partPath();
    }
    throw RunError{text};
  }

  std::string what() const override {
    switch (phase_) {
      case Phase::kConnect:
        return connectingText(o_);
      case Phase::kCount:
        return "counting the messages";
      case Phase::kListing:
        return "listing the messages' unique ids";
      case Phase::kFlags:
        return std::string("searching ") + o_.folder + " for the messages with the flag " +
               kFlagSearches[flagAsked_].second;
      case Phase::kSize:
      case Phase::kFile:
      case Phase::kConfirm:
        return "fetching message " + std::to_string(current_);
      case Phase::kDelete:
        if (!o_.moveTo.empty()) {
          return "moving message " + std::to_string(current_) + " to " + o_.moveTo;
        }
        return "deleting message " + std::to_string(current_);
      case Phase::kConfirmDeleted:
        return "deleting message " + std::to_string(current_);
      case Phase::kCreate:
        return "creating the folder " + o_.moveTo;
      case Phase::kExpunge:
        return "removing the deleted messages from " + o_.folder;
      case Phase::kIdle:
        return "waiting for new mail in " + o_.folder;
      default:
        return std::string("closing the ") + mailboxProtocol(o_) + " session";
    }
  }

  std::string progress() const override {
    if (phase_ != Phase::kFile) return "";
    // In modern mode every byte received is in the message file, and the
    // decoded attachments are counted beside it; the designed message file
    // leaves the attachment lines out, which are counted apart.
    int64_t got =
        pelStatistics(chan_, currentBehaviour(o_) ? STAT_DATA_BYTES : STAT_DATA_AND_FILE_BYTES);
    return "#" + std::to_string(current_) + " " + percentText(got, size_);
  }

  // Sets the printer that ends the progress line before a report line.
  void setProgress(Progress* p) { progressLine_ = p; }

 private:
  // The numbers this session gives the unique ids: another session may
  // number the messages differently when mail was deleted in between.
  void readListing() {
    const std::string text = answer_.text(chan_);
    if (text.rfind("+OK", 0) != 0) {
      throw RunError{"the server gives no unique ids (" + trimLineEnd(firstLine(text)) +
                     "): fetch cannot tell new mail from mail saved before"};
    }
    listing_ = uidListing(text);
    numbers_.clear();
    for (const auto& [number, uid] : listing_) numbers_[uid] = number;
    if (static_cast<int32_t>(numbers_.size()) != count_) {
      throw RunError{"the server listed " + std::to_string(numbers_.size()) +
                     " different unique ids for " + std::to_string(count_) + " messages"};
    }
  }

  static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

  // Channel 0: every message not saved yet is fetched; with --delete (or
  // --move-to) the saved ones are deleted (moved) too (a run that ended
  // before its session did left them on the server). Watch lists again
  // after each wait, and says only what it fetches then.
  void planWork() {
    const bool again = plan_.listed;
    plan_.count = count_;
    plan_.listed = true;
    int saved = 0;
    for (const auto& [number, uid] : listing_) {
      if (o_.message > 0 && number != o_.message) continue;
      if (handled_.count(uid) != 0) continue;
      // With a target, a message is done once the target took it (and it
      // is saved in --dir when one is given); one saved but not delivered
      // is delivered from its file.
      const bool inDir = !o_.scratchDir && plan_.mailDir->saved(uid);
      const bool toTarget = plan_.target && !plan_.target->delivered(uid);
      const bool isSaved = plan_.target ? !toTarget && (o_.scratchDir || inDir) : inDir;
      if (isSaved) ++saved;
      if (isSaved && !removes()) continue;
      const bool fetch = !isSaved && !(toTarget && inDir);
      plan_.queue.push_back({uid, fetch, toTarget && inDir});
      if (fetch) ++plan_.toFetch;
    }
    if (again) return;
    if (o_.message > count_) {
      throw RunError{"message " + std::to_string(o_.message) + ": the mailbox holds " +
                     std::to_string(count_) + " message(s)"};
    }
    if (plan_.planned) plan_.planned();
    if (o_.quiet) return;
    std::printf("%d message%s in the mailbox", count_, count_ == 1 ? "" : "s");
    if (saved > 0) {
      std::printf(plan_.target ? ", %d already delivered to %s%s" : ", %d already saved in %s%s",
                  saved, plan_.target ? plan_.target->describe().c_str() : o_.dir.c_str(),
                  o_.remove            ? " (to be deleted)"
                  : !o_.moveTo.empty() ? " (to be moved)"
                                       : "");
    }
    std::printf(", fetching %d\n", plan_.toFetch);
    if (plan_.watching) {
      std::printf("watching %s on %s for new mail; Ctrl-C or SIGTERM ends\n", o_.folder.c_str(),
                  o_.host.c_str());
    }
    std::fflush(stdout);
  }

  // The next message of the queue this session knows; a message another
  // session no longer sees has been deleted meanwhile and is passed over.
  bool startNext() {
    while (!plan_.queue.empty()) {
      Work work = plan_.queue.front();
      plan_.queue.pop_front();
      auto found = numbers_.find(work.uid);
      if (found == numbers_.end()) continue;
      current_ = found->second;
      uid_ = work.uid;
      if (work.deliverSaved) {
        saved_ = plan_.mailDir->savedPath(uid_);
        attachments_.clear();
        const bool taken = deliverMessage(saved_);
        reportMessage();
        if (!taken || !removes()) continue;
        phase_ = Phase::kDelete;
        return start();
      }
      if (!work.fetch) {
        if (!removes()) continue;
        phase_ = Phase::kDelete;
        return start();
      }
      phase_ = Phase::kSize;
      return start();
    }
    if (!plan_.watching) {
      phase_ = Phase::kClose;
    } else if (expungePending_) {
      phase_ = Phase::kExpunge;
    } else if (movedSinceListing_) {
      // Mail that arrived while the messages were moved was announced
      // during the move, and an IDLE begun now would not announce it again:
      // the folder is listed once more first.
      movedSinceListing_ = false;
      phase_ = Phase::kCount;
    } else {
      phase_ = Phase::kIdle;
    }
    return start();
  }

  // Whether a saved message leaves the mailbox: --delete, or --move-to
  // until a move was refused.
  bool removes() const { return o_.remove || (!o_.moveTo.empty() && plan_.moveFailure.empty()); }

  // The server refused the move, or the folder's creation. A server that
  // says the folder does not exist ([TRYCREATE]) has it made, once; any
  // other refusal leaves this message and the rest where they are, and the
  // run fetches on: new mail is saved whatever becomes of the moves.
  void moveRefused(int32_t code) {
    const std::string refusal = errorText(chan_, code);
    if (phase_ == Phase::kDelete && !createTried_ &&
        refusal.find("[TRYCREATE]") != std::string::npos) {
      createTried_ = true;
      phase_ = Phase::kCreate;
      return;
    }
    if (progressLine_) progressLine_->finish();
    plan_.moveFailure = what() + ": " + refusal;
    std::fflush(stdout);
    std::fprintf(stderr, "pelmail: %s; the messages stay in %s\n", plan_.moveFailure.c_str(),
                 o_.folder.c_str());
    phase_ = Phase::kNext;
  }

  // The UID in an IMAP message's unique id ("UIDVALIDITY.UID"); the library
  // takes UIDs above 2^31 - 1 as the negative numbers of the same 32 bits.
  static int32_t imapUid(const std::string& uid) {
    const size_t dot = uid.find('.');
    const unsigned long value =
        dot == std::string::npos ? 0 : std::strtoul(uid.c_str() + dot + 1, nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }

  // A message deleted (marked, expunged when the folder is closed or
  // selected again) or moved over IMAP. A move expunges the message at once:
  // every message after it moves one number down.
  void removedOverImap() {
    handled_.insert(uid_);
    if (o_.moveTo.empty()) {
      ++plan_.deleted;
      expungePending_ = true;
      return;
    }
    ++plan_.moved;
    movedSinceListing_ = true;
    numbers_.erase(uid_);
    for (auto& entry : numbers_) {
      if (entry.second > current_) --entry.second;
    }
  }

  // The message into its temporary file, its attachments into a directory
  // of their own.
  void startRetrieval() {
    auto files = std::make_unique<MessageFiles>(*plan_.mailDir, uid_);
    if (o_.classic) checkDesignedRoom(*files);
    files->prepare();
    files_ = std::move(files);
    armed(pelGetEmailFile(chan_, current_, files_->partName().c_str(), files_->dir().c_str(),
                          files_->attachmentDir().c_str()),
          what());
  }

  [[noreturn]] void notConfirmed(const std::string& why) const {
    if (progressLine_) progressLine_->finish();
    throw RunError{"message " + std::to_string(current_) + " (" + uid_ +
                   ") is not confirmed: " + why +
                   (o_.remove            ? "; it was not deleted from the mailbox"
                    : !o_.moveTo.empty() ? "; it was not moved"
                                         : "") +
                   "; nothing of it was kept, the next run fetches it again"};
  }

  // A message counts as fetched only once its file and attachments check
  // out whole, and only such a message is deleted: a library of the
  // designed behaviour could report success for a message cut short or
  // written only in part.
  void confirmMessage() {
    // The retrieval ends normally only at the answer's closing line or when
    // the connection ends; an answer to a further command shows that the
    // session, and so the whole answer, came through. It names the message
    // by the id the file is named after.
    const std::string answer = answer_.text(chan_);
    if (answer.rfind("+OK", 0) != 0 && answer.rfind("-ER", 0) != 0) {
      notConfirmed("the connection ended before the server's whole answer had arrived");
    }
    if (uidOfAnswer(answer) != uid_) {
      notConfirmed("the server now names it " + trimLineEnd(answer));
    }
    // A retrieval that ended with success has finished and closed the
    // message file and every attachment file; what is left to rule out is
    // a write that did not take all its bytes. The attachment directory
    // was empty before the retrieval, so every file in it is one of this
    // message's; fewer files than attachments saved means that one
    // overwrote another of the same name.
    std::error_code ec;
    attachments_ = filesIn(files_->attachmentDir(), ec);
    if (ec) notConfirmed("cannot list " + files_->attachmentDir() + ": " + ec.message());
    int32_t saved = pelStatistics(chan_, STAT_ATTACHMENTS_SAVED);
    if (static_cast<size_t>(saved) > attachments_.size()) {
      notConfirmed(std::to_string(saved) + " attachments were saved into " +
                   std::to_string(attachments_.size()) + " file(s) of " + files_->attachmentDir() +
                   ": attachments of the same name overwrote each other");
    }
    std::vector<std::string> written = attachments_;
    written.push_back(files_->partPath());
    std::string doubt = writeDoubt(written, {o_.dir, files_->attachmentDir()});
    if (!doubt.empty()) notConfirmed(doubt);
  }

  // After "DELE" a server refuses "UIDL N" for the deleted message; any
  // other answer means the deletion did not take.
  void confirmDeleted() {
    const std::string answer = answer_.text(chan_);
    if (answer.rfind("-ER", 0) != 0) {
      throw RunError{"deleting message " + std::to_string(current_) +
                     ": the server did not confirm the deletion (" + trimLineEnd(answer) + ")"};
    }
  }

  // Hands the message in `path` to the target, if the run has one and it
  // has not taken the message yet; whether the message may leave the
  // mailbox now. A delivery that fails ends the run (RunError): the message
  // stays on the server and the next run delivers it.
  bool deliverMessage(const std::string& path) {
    placed_.clear();
    if (!plan_.target || plan_.target->delivered(uid_)) return true;
    const size_t dot = uid_.find('.');
    const auto flags =
        o_.imap && dot != std::string::npos ? flagsOf_.find(uid_.substr(dot + 1)) : flagsOf_.end();
    Delivery d;
    try {
      d = plan_.target->deliver(path, flags == flagsOf_.end() ? "" : flags->second);
    } catch (const RunError& e) {
      if (progressLine_) progressLine_->finish();
      throw RunError{"message " + std::to_string(current_) + " (" + uid_ + ") was not delivered: " +
                     e.text + "; it stays on the server, the next run delivers it"};
    }
    if (d == Delivery::kLater) {
      ++plan_.later;
      placed_ = "kept for the next run: " + plan_.target->describe() + " exited 75";
      return false;
    }
    plan_.target->remember(uid_);
    ++plan_.delivered;
    placed_ = "delivered to " + plan_.target->placed();
    return true;
  }

  // The UIDs of one flag's search, each given the flag. With the current
  // profile the library keeps the answer in the channel, as it does UIDL's.
  void readFlagSearch() {
    std::string found = flagBuffer_.data();
    if (found.empty()) {
      std::vector<char> kept(flagBuffer_.size() + 1, '\0');
      if (pelDebug(chan_, DEBUG_RETRIEVAL_BUFFER, kept.data(), static_cast<int32_t>(kept.size())) >
          0) {
        found = kept.data();
      }
    }
    std::istringstream uids(found);
    const std::string flag = kFlagSearches[flagAsked_].second;
    for (std::string uid; uids >> uid;) {
      std::string& flags = flagsOf_[uid];
      flags += (flags.empty() ? "" : " ") + flag;
    }
  }

  // --json: the message as one line, once it is taken (a message the
  // delivery command kept for the next run is printed by that run). With a
  // target and no --dir the message file and the attachments are the run's
  // own, removed at its end: the file is then the one a Maildir took (null
  // for an mbox or a command), and no part has a path.
  void printJson() {
    std::string file = saved_;
    DescribedMessage m = described_;
    if (o_.scratchDir) {
      const bool ownFile = plan_.target && plan_.target->placed() != plan_.target->describe();
      file = ownFile ? plan_.target->placed() : "";
      for (JsonPart& p : m.parts) p.path.clear();
    }
    std::printf("%s\n", messageJson(uid_, file, m).c_str());
    std::fflush(stdout);
  }

  void reportMessage() {
    if (o_.quiet) return;
    if (progressLine_) progressLine_->finish();
    std::error_code ec;
    uintmax_t written = fs::file_size(saved_, ec);
    if (o_.scratchDir) {
      std::printf("message %d: %s (%llu bytes)\n", current_, placed_.c_str(),
                  static_cast<unsigned long long>(written));
      std::fflush(stdout);
      return;
    }
    std::printf("message %d: %s (%llu bytes)\n", current_, saved_.c_str(),
                static_cast<unsigned long long>(written));
    if (!placed_.empty()) std::printf("  %s\n", placed_.c_str());
    // The files found in the message's own directory: every name printed
    // whole, whatever characters it holds.
    for (const std::string& file : attachments_) std::printf("  attachment: %s\n", file.c_str());
    std::fflush(stdout);
  }

  enum class Phase {
    kConnect,
    kCount,
    kListing,
    kFlags,
    kNext,
    kSize,
    kFile,
    kConfirm,
    kDelete,
    kConfirmDeleted,
    kCreate,
    kExpunge,
    kIdle,
    kClose,
    kDone
  };
  const Options& o_;
  FetchPlan& plan_;
  Phase phase_ = Phase::kConnect;
  int32_t count_ = 0;
  int32_t current_ = 0;
  int32_t size_ = 0;
  std::string uid_;
  std::map<std::string, int32_t> numbers_;
  // IMAP: the messages this session deleted or moved, never asked again.
  std::set<std::string> handled_;
  // Watch: messages marked deleted that the folder still holds.
  bool expungePending_ = false;
  // Watch: messages were moved since the folder was last listed.
  bool movedSinceListing_ = false;
  // --move-to: the folder's creation was asked for once.
  bool createTried_ = false;
  std::vector<std::pair<int32_t, std::string>> listing_;
  // A Maildir target over IMAP: the flags of each message, by its UID, as
  // the searches for each flag found them before anything was fetched.
  static constexpr std::pair<const char*, const char*> kFlagSearches[] = {
      {"SEEN", "\\Seen"},
      {"ANSWERED", "\\Answered"},
      {"FLAGGED", "\\Flagged"},
      {"DRAFT", "\\Draft"},
      {"DELETED", "\\Deleted"}};
  size_t flagAsked_ = 0;
  std::vector<char> flagBuffer_;
  std::map<std::string, std::string> flagsOf_;
  // What the target did with the last message, for its report.
  std::string placed_;
  UidAnswer answer_;
  // The files of the retrieval under way, until they are committed.
  std::unique_ptr<MessageFiles> files_;
  std::string saved_;
  std::vector<std::string> attachments_;
  // --json: the message's description, its paths those of the saved files.
  DescribedMessage described_;
  Progress* progressLine_ = nullptr;
};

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

// The mailbox whose unique ids name the messages: ids are unique within
// one mailbox only. The port is no part of it: the same mailbox is reached
// with TLS or without, or through another port.
std::string mailboxKey(const Options& o) {
  return std::string(o.imap ? "imap " : "pop3 ") + o.user + "@" + o.host +
         (o.imap ? " " + o.folder : "");
}

// The fetch itself; every channel, job and file of it is gone when it
// returns or throws.
int fetchAll(const Options& o, FetchPlan& plan) {
  MailDir mailDir(o, mailboxKey(o));
  plan.mailDir = &mailDir;
  std::unique_ptr<Target> target = openTarget(o, mailboxKey(o));
  plan.target = target.get();
  if (target) plan.targetName = target->describe();

  Progress progress(o.quiet);
  LoopStats stats;
  stats.timed = o.stats;
  Library lib(o.parallel, o);
  std::vector<FetchJob*> jobs;
  DriveLoop loop(progress, stats);

  auto addJob = [&](int32_t chan) {
    auto job = std::make_unique<FetchJob>(chan, o, plan);
    job->setProgress(&progress);
    jobs.push_back(job.get());
    loop.add(std::move(job));
  };
  // Channel 0 logs in and lists first; the other sessions are opened once
  // it is known how many of them have a message to work on (each session
  // that is opened for nothing would cost a login and a close).
  plan.planned = [&] {
    int32_t wanted = std::min<int32_t>(o.parallel, static_cast<int32_t>(plan.queue.size()));
    for (int32_t c = 1; c < wanted; ++c) addJob(c);
  };
  addJob(0);
  loop.run([&] { return fetchProgressLine(jobs); });
  printStats(o, stats);
  return 0;
}

std::string messages(int n) { return std::to_string(n) + (n == 1 ? " message" : " messages"); }

// What the target took and what --delete or --move-to did, for the last
// line: ", delivered 2 to Maildir DIR, deleted 2".
std::string removedText(const Options& o, const FetchPlan& plan) {
  std::string text;
  if (!plan.targetName.empty()) {
    text = ", delivered " + std::to_string(plan.delivered) + " to " + plan.targetName;
  }
  if (o.remove) return text + ", deleted " + std::to_string(plan.deleted);
  if (!o.moveTo.empty()) return text + ", moved " + std::to_string(plan.moved) + " to " + o.moveTo;
  return text;
}

}  // namespace

// The directories a run makes (--dir, --attachments and the parents they
// lacked): when the run saved nothing they are removed again, as long as
// they hold nothing but directories and the fetch lock, so that a fetch
// that fetched nothing (a wrong folder, a refused login) leaves nothing.
class MadeDirectories {
 public:
  MadeDirectories(const Options& o, const FetchPlan& plan) : plan_(plan) {
    for (const std::string& d : {o.dir, o.attachDir}) {
      std::error_code ec;
      fs::path top;
      for (fs::path p = fs::absolute(d, ec); !ec && !p.empty() && !fs::exists(p, ec);
           p = p.parent_path()) {
        top = p;
        if (p == p.parent_path()) break;
      }
      if (!top.empty()) made_.push_back(top);
    }
  }
  ~MadeDirectories() {
    if (plan_.fetched != 0) return;
    for (const fs::path& top : made_) {
      if (onlyDirectoriesAndLocks(top)) {
        std::error_code ec;
        fs::remove_all(top, ec);
      }
    }
  }
  MadeDirectories(const MadeDirectories&) = delete;
  MadeDirectories& operator=(const MadeDirectories&) = delete;

 private:
  static bool onlyDirectoriesAndLocks(const fs::path& top) {
    std::error_code ec;
    if (!fs::is_directory(top, ec)) return false;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_directory(ec) && it->path().filename() != ".pelmail.lock") return false;
    }
    return !ec;
  }

  const FetchPlan& plan_;
  std::vector<fs::path> made_;
};

namespace {

// A fetch with a target and no --dir keeps the message files in a
// directory of the run's own (`scratch`), removed when the run ends.
Options withWorkDirectory(const Options& given, std::unique_ptr<ScratchDir>& scratch) {
  Options o = given;
  if (!o.dir.empty()) return o;
  scratch = std::make_unique<ScratchDir>();
  o.dir = o.attachDir = scratch->path();
  o.scratchDir = true;
  return o;
}

// The exit status of a run that kept messages on the server because the
// delivery command asked for it (75, as the command said), and the line
// that says so.
int keptForLater(const FetchPlan& plan) {
  if (plan.later == 0) return 0;
  std::fflush(stdout);
  std::fprintf(stderr,
               "pelmail: %s kept on the server for the next run: %s exited 75 (try again later)\n",
               messages(plan.later).c_str(), plan.targetName.c_str());
  return 75;
}

}  // namespace

int runFetch(const Options& given) {
  std::unique_ptr<ScratchDir> scratch;
  const Options o = withWorkDirectory(given, scratch);
  FetchPlan plan;
  MadeDirectories made(o, plan);
  try {
    fetchAll(o, plan);
  } catch (const Interrupted& i) {
    std::fflush(stdout);
    const std::string where =
        o.scratchDir ? "delivered to " + plan.targetName : "saved in " + o.dir;
    const int done = o.scratchDir ? plan.delivered : plan.fetched;
    std::string text = !plan.listed
                           ? "interrupted before any message was fetched"
                           : "interrupted: " + messages(done) + " of " +
                                 std::to_string(plan.toFetch) + " " + where +
                                 " (each named above); nothing else was kept, the next run fetches "
                                 "the rest";
    if (o.remove) {
      text +=
          "; the server keeps every message of this session (it deletes only when a session "
          "ends), the next run deletes the saved ones";
    }
    if (!o.moveTo.empty() && plan.listed) {
      text += "; " + std::to_string(plan.moved) + " moved to " + o.moveTo +
              ", the next run moves the saved ones left";
    }
    std::fprintf(stderr, "pelmail: %s\n", text.c_str());
    return interruptedStatus(i);
  }
  if (!o.quiet) {
    std::printf("fetched %s%s\n", messages(plan.fetched).c_str(), removedText(o, plan).c_str());
  }
  if (!plan.moveFailure.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "pelmail: the new mail is saved, but not every message was moved to %s\n",
                 o.moveTo.c_str());
    return 1;
  }
  return keptForLater(plan);
}

// Watch ends only by a signal: it says what it saved and exits as a
// program a signal ended does for the shell (130 after Ctrl-C, 143 after
// SIGTERM). A message under way is not kept; the next run fetches it.
int runWatch(const Options& given) {
  std::unique_ptr<ScratchDir> scratch;
  const Options o = withWorkDirectory(given, scratch);
  FetchPlan plan;
  plan.watching = true;
  MadeDirectories made(o, plan);
  try {
    fetchAll(o, plan);
  } catch (const Interrupted& i) {
    std::fflush(stdout);
    if (!o.quiet) {
      std::printf("stopped by signal %d: fetched %s%s\n", i.signal, messages(plan.fetched).c_str(),
                  removedText(o, plan).c_str());
    }
    std::fflush(stdout);
    return interruptedStatus(i);
  }
  return 0;
}

}  // namespace pelmail
