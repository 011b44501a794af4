// The directory fetch saves mail into: each message under its unique id,
// written in a work directory of the run's own and moved into place once
// whole, so that a run that ends early leaves nothing behind that the next
// run would take for mail; a message counts as saved when the record of
// saved mail holds it and its file is there.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "options.h"
#include "safe_dir.h"
#include "saved_state.h"

namespace pelmail {

// The unique id a server gives a message, made a file name that means the
// same on every system: letters, digits and - _ . + = @ ~ stay, every other
// byte becomes %XX (so no two ids give one name, on a file system that
// tells upper from lower case), a leading or trailing '.' too, and a name
// that Windows keeps for a device (CON, NUL, COM1, ...) has its first letter
// written as %XX. A name longer than 200 bytes is cut and ends in '~' and a
// hash of the whole id.
std::string uidFileName(const std::string& uid);

// The fetch directory of one run: the message directory and the
// attachment directory, each opened once; the lock that keeps a second
// fetch out; the record of what was saved; and a work directory of this
// run's own in each, where the library writes every file of a message
// before it is moved into place. No other user can write into a work
// directory (mode 0700 under a name no one can guess), so nothing planted
// there can steer the library's writes; moving the files out never replaces
// anything.
class MailDir {
 public:
  // Makes the directories that are missing (mode `dirMode`), takes the
  // lock, removes the work directories of runs that were killed, and reads
  // the record. `mailbox` names the mailbox whose messages are saved (its
  // ids are unique within it only). Throws RunError.
  MailDir(const Options& o, const std::string& mailbox);
  ~MailDir();
  MailDir(const MailDir&) = delete;
  MailDir& operator=(const MailDir&) = delete;

  // Whether the record holds the message and its file is still there, a
  // file of this user's: a removed file is fetched again.
  bool saved(const std::string& uid) const;
  // The path of the message's saved file (when saved()).
  std::string savedPath(const std::string& uid) const;

 private:
  friend class MessageFiles;
  // The name this run gives a message it fetches: the recorded one when it
  // is free to take again, else the id's file name, with a suffix where
  // that name is taken in any case (by anything in the directories, by
  // another entry of the record, or by a message this run is fetching).
  std::string claimName(const std::string& uid);
  void releaseName(const std::string& name);
  bool placeFree(const std::string& name, const SavedState::Saved* recorded) const;

  const Options& o_;
  std::string mailbox_;
  unsigned fileMode_, dirMode_;
  std::unique_ptr<OpenDirectory> mail_, attach_;
  intptr_t lock_ = -1;
  std::string workName_, attachWorkName_;
  std::unique_ptr<OpenDirectory> work_, attachWork_;
  SavedState state_;
  std::set<std::string> claimed_;  // folded names of the messages under way
};

// The files of one message: written by the library into the work
// directories (NAME.eml and NAME/), and moved to DIR/NAME.eml and
// ATTACHMENTS/NAME once whole, when the record is written too.
class MessageFiles {
 public:
  MessageFiles(MailDir& dir, const std::string& uid);
  ~MessageFiles();
  MessageFiles(const MessageFiles&) = delete;
  MessageFiles& operator=(const MessageFiles&) = delete;

  const std::string& name() const { return name_; }
  // The file name the library writes, in dir().
  std::string partName() const { return name_ + ".eml"; }
  const std::string& dir() const { return dir_.work_->path(); }
  std::string partPath() const { return dir_.work_->pathOf(partName()); }
  std::string finalPath() const { return dir_.mail_->pathOf(name_ + ".eml"); }
  // Where the library writes the attachments, and where they end.
  std::string attachmentDir() const { return dir_.attachWork_->pathOf(name_); }
  std::string finalAttachmentDir() const { return dir_.attach_->pathOf(name_); }

  // Makes way for the retrieval: nothing of the name in the work
  // directories. Throws RunError.
  void prepare();

  // Removes what a retrieval that did not finish wrote. Reports nothing:
  // it runs while a failure unwinds.
  void discard() noexcept;

  // The message is whole: its files take their modes and final places (the
  // attachment directory a recorded one of this tool replaced, or removed
  // when left empty), and the record takes the message. Throws RunError.
  void commit();

 private:
  MailDir& dir_;
  std::string uid_, name_;
};

}  // namespace pelmail
