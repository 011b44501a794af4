// Where fetch and watch deliver each message besides (or instead of) --dir:
// a Maildir (--maildir), an mbox file (--mbox) or a command that takes the
// message on its standard input (--deliver). Each target remembers what it
// took, by mailbox and unique id (an IMAP id holds the folder's
// UIDVALIDITY), in a record of its own beside it, so that the same command
// run every hour delivers only what is new, and a message deleted or moved
// by the user's mail program never comes back.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "options.h"
#include "safe_dir.h"

namespace pelmail {

// The record of what a target took: "pelmail delivered messages 1", then
// one line per message, its mailbox and unique id separated by a tab (each
// escaped as the record of saved mail escapes its fields). Written as that
// record is: under a name no one can guess, then renamed over the old one.
class DeliveredRecord {
 public:
  // Opens the directory of the record, takes its lock (a second run that
  // delivers to the same target waits for none: it fails) and reads it.
  // Throws RunError.
  DeliveredRecord(const std::string& dir, const std::string& name, unsigned mode);
  ~DeliveredRecord();
  DeliveredRecord(const DeliveredRecord&) = delete;
  DeliveredRecord& operator=(const DeliveredRecord&) = delete;

  bool holds(const std::string& mailbox, const std::string& uid) const;
  // Adds the message and writes the record. Throws RunError.
  void add(const std::string& mailbox, const std::string& uid);

  std::string path() const { return dir_->pathOf(name_); }

  // The record as written, and read back (false: not a record).
  static std::string text(const std::set<std::pair<std::string, std::string>>& entries);
  static bool read(const std::string& text, std::set<std::pair<std::string, std::string>>* out);

 private:
  std::unique_ptr<OpenDirectory> dir_;
  std::string name_;
  unsigned mode_;
  intptr_t lock_ = -1;
  std::set<std::pair<std::string, std::string>> entries_;
};

// What became of one delivery.
enum class Delivery {
  kDelivered,
  // The command exited 75 (a temporary failure): the message is kept on
  // the server and the next run delivers it.
  kLater,
};

class Target {
 public:
  virtual ~Target() = default;
  // "Maildir DIR", "mbox FILE", "the command 'COMMAND'".
  virtual std::string describe() const = 0;
  // Whether the message's IMAP flags decide where it goes (a Maildir).
  virtual bool wantsFlags() const { return false; }
  // Delivers the message in the file `path` (as the server sent it); the
  // IMAP flags are "\Seen \Flagged" and so on, empty for none or POP3.
  // A delivery that failed leaves nothing of the message in the target and
  // throws RunError.
  virtual Delivery deliver(const std::string& path, const std::string& flags) = 0;
  // Where the last message went: its file in a Maildir, else describe().
  virtual std::string placed() const { return describe(); }

  // Whether the record holds the message, and the record taking it.
  bool delivered(const std::string& uid) const { return record_->holds(mailbox_, uid); }
  void remember(const std::string& uid) { record_->add(mailbox_, uid); }

 protected:
  Target(const std::string& mailbox, std::unique_ptr<DeliveredRecord> record)
      : mailbox_(mailbox), record_(std::move(record)) {}

 private:
  std::string mailbox_;
  std::unique_ptr<DeliveredRecord> record_;
};

// The target the options name (--maildir, --mbox or --deliver), or null.
// `mailbox` names the mailbox the unique ids belong to. Throws RunError.
std::unique_ptr<Target> openTarget(const Options& o, const std::string& mailbox);

// The message as local mail programs store it: line ends LF.
std::string localLineEnds(const std::string& message);
// A message quoted for an mbox (mboxrd): every line that is "From " after
// any number of '>' takes one '>' more, and the message ends with a line
// end.
std::string mboxQuoted(const std::string& message);
// The Maildir info of IMAP flags: ":2," and the letters of the flags known
// to Maildir in ASCII order ("\Seen \Flagged": ":2,FS"); empty when none is.
std::string maildirInfo(const std::string& imapFlags);
// The directory where a delivery command's record lives when no --dir is
// given: $XDG_STATE_HOME/pelmail, else ~/.local/state/pelmail (on Windows
// %LOCALAPPDATA%\pelmail).
std::string stateDirectory();

// A directory of the run's own in the system's temporary directory, made
// for the message files of a fetch that has a target but no --dir, and
// removed with all it holds when the run ends.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace pelmail
