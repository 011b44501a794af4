// The directory fetch saves mail into: each message under its unique id,
// written under a temporary name and renamed once whole, so that a message
// counts as saved exactly when its file exists, and a run that ends early
// leaves nothing behind that the next run would take for mail.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

namespace pelmail {

// The unique id a server gives a message, made a file name that means the
// same on every system: letters, digits and - _ . + = @ ~ stay, every other
// byte becomes %XX (so no two ids give one name, on a file system that
// tells upper from lower case), a leading or trailing '.' too, and a name
// that Windows keeps for a device (CON, NUL, COM1, ...) has its first letter
// written as %XX. A name longer than 200 bytes is cut and ends in '~' and a
// hash of the whole id.
std::string uidFileName(const std::string& uid);

// Holds the fetch directory for one run: a second fetch into it waits for
// nothing and fails at once while this one runs, since both would write
// the same files. The lock ends with the process, however it ends.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& dir);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  intptr_t handle_;
};

// The files of one message: DIR/NAME.eml, written as DIR/.NAME.eml.part
// until it is whole, and the attachments in ATTACHMENTS/NAME/. The
// temporary file also marks the attachment directory as unfinished: a run
// that finds it (left by a run that was killed) removes both before it
// fetches the message again.
class MessageFiles {
 public:
  MessageFiles(const Options& o, const std::string& uid);

  const std::string& name() const { return name_; }
  // The temporary file name the library writes, in dir().
  std::string partName() const { return "." + name_ + ".eml.part"; }
  const std::string& dir() const { return dir_; }
  std::string partPath() const { return dir_ + "/" + partName(); }
  const std::string& finalPath() const { return finalPath_; }
  const std::string& attachmentDir() const { return attachDir_; }

  // Whether the message was saved by an earlier run (or this one).
  bool saved() const;

  // Makes way for the retrieval: removes what an interrupted run left,
  // refuses a non-empty attachment directory that is not such a leftover
  // (it is mail of the user's), creates the temporary file and the
  // attachment directory. Throws RunError.
  void prepare();

  // Removes the temporary file and the attachment directory of a retrieval
  // that did not finish. Reports nothing: it runs while a failure unwinds.
  void discard() noexcept;

  // The message is whole: the temporary file takes its final name, and an
  // attachment directory left empty is removed. Throws RunError.
  void commit();

 private:
  std::string name_, dir_, finalPath_, attachDir_;
};

}  // namespace pelmail
