// The file calls of fetch, made so that another user who can write into the
// fetch directory (a shared or group-writable one) cannot steer them: a
// directory is opened once and every name in it is reached relative to it,
// no link (on Windows no reparse point) is followed at a name fetch makes
// or reads, and nothing is replaced that fetch did not make. The only code
// of pelmail that calls the system for files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelmail {

// Makes the directory at `path` and each missing one above it with `mode`
// (exactly, whatever the umask); directories that exist are left as they
// are. Throws RunError.
void makeDirectories(const std::string& path, unsigned mode);

// A name that no one can guess: `prefix` and 16 random hexadecimal digits.
std::string unguessableName(const std::string& prefix);

class OpenDirectory {
 public:
  // Opens the directory at `path` (a link the user named is followed: the
  // path is the user's choice). Throws RunError.
  explicit OpenDirectory(const std::string& path);
  ~OpenDirectory();
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string pathOf(const std::string& name) const { return path_ + "/" + name; }

  // What is at `name`, the link itself where one is: nothing, a regular
  // file or a directory of this user's, or anything else (a link, another
  // user's file, a device).
  enum class Entry { kNone, kOwnFile, kOwnDirectory, kOther };
  Entry entry(const std::string& name) const;

  // Whether both are the same directory.
  bool sameAs(const OpenDirectory& other) const;

  // A new directory; false when anything is at `name` or it cannot be made.
  bool makeDirectory(const std::string& name, unsigned mode) const;
  // The directory `name`, a directory of this user's and not a link; null
  // otherwise.
  std::unique_ptr<OpenDirectory> openChild(const std::string& name) const;

  // Writes a new file holding `bytes` with `mode`: false when anything is
  // at `name` (left as it is) or a write fails (the file is removed).
  bool writeNewFile(const std::string& name, const std::string& bytes, unsigned mode) const;
  // Reads a regular file of this user's that is not a link: false when
  // there is none at `name`, `*refused` set when something else is there.
  bool readOwnFile(const std::string& name, std::string* bytes, bool* refused) const;
  // Sets the mode of a file or directory of this user's (not a link).
  bool setMode(const std::string& name, unsigned mode) const;
  // Renames `name` to `toName` in `to`: with `replace` false it fails when
  // anything is at `toName`; with `replace` true only a file of this user's
  // is replaced there.
  bool moveTo(const std::string& name, const OpenDirectory& to, const std::string& toName,
              bool replace) const;
  bool removeFile(const std::string& name) const;
  // Flushes the directory's entries to the disk: a name moved into it
  // stays after a crash.
  bool sync() const;
  // Removes the directory `name` and what it holds; a link inside is
  // removed itself, never followed. Reports nothing.
  void removeTree(const std::string& name) const noexcept;
  // The names it holds, without "." and "..", in name order.
  std::vector<std::string> names() const;

  // Takes the lock file `name` (made when missing, never through a link):
  // the handle, or -1 with `busy` set when another process holds it, or -1
  // when it cannot be opened.
  intptr_t takeLock(const std::string& name, bool* busy) const;
  static void releaseLock(intptr_t handle);

 private:
  // A directory opened inside `parent` (whose handle it is).
  OpenDirectory(const OpenDirectory& parent, std::string path, intptr_t handle);

  std::string path_;
  intptr_t handle_;
};

}  // namespace pelmail
