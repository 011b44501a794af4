#include "safe_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "errors.h"

namespace pelmail {
namespace {

// Deeper than any attachment directory fetch makes: a tree planted deeper
// is left for the user.
constexpr int kDeepestTree = 16;

}  // namespace

std::string unguessableName(const std::string& prefix) {
  std::random_device source;
  const char hex[] = "0123456789abcdef";
  std::string name = prefix;
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = source();
    for (int d = 0; d < 4; ++d) {
      name += hex[bits & 0x0F];
      bits >>= 4;
    }
  }
  return name;
}

#ifndef _WIN32

namespace {

int openNoLink(int dir, const std::string& name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool ownedByUser(const struct stat& st) { return st.st_uid == ::geteuid(); }

void removeTreeAt(int dir, const std::string& name, int depth) {
  // A file or a link goes itself.
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return;
  if (depth > kDeepestTree) return;
  const int fd = openNoLink(dir, name, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> inside;
  while (dirent* e = ::readdir(listing)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") inside.push_back(n);
  }
  for (const std::string& n : inside) removeTreeAt(fd, n, depth + 1);
  ::closedir(listing);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

void makeDirectories(const std::string& path, unsigned mode) {
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    if (path[end - 1] == '/') continue;
    const std::string part = path.substr(0, end);
    struct stat st;
    if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (::mkdir(part.c_str(), 0700) != 0) {
      if (errno == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      throw RunError{"cannot create directory " + part + ": " + std::strerror(errno)};
    }
    // Made here, so its mode is set exactly: the umask only narrows.
    if (::chmod(part.c_str(), mode) != 0) {
      throw RunError{"cannot set the mode of " + part + ": " + std::strerror(errno)};
    }
  }
}

OpenDirectory::OpenDirectory(const std::string& path) : path_(path), handle_(-1) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw RunError{"cannot open directory " + path + ": " + std::strerror(errno)};
  handle_ = fd;
}

OpenDirectory::~OpenDirectory() { ::close(static_cast<int>(handle_)); }

OpenDirectory::Entry OpenDirectory::entry(const std::string& name) const {
  struct stat st;
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Entry::kNone : Entry::kOther;
  }
  if (!ownedByUser(st)) return Entry::kOther;
  if (S_ISREG(st.st_mode)) return Entry::kOwnFile;
  if (S_ISDIR(st.st_mode)) return Entry::kOwnDirectory;
  return Entry::kOther;
}

bool OpenDirectory::sameAs(const OpenDirectory& other) const {
  struct stat a, b;
  return ::fstat(static_cast<int>(handle_), &a) == 0 &&
         ::fstat(static_cast<int>(other.handle_), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool OpenDirectory::makeDirectory(const std::string& name, unsigned mode) const {
  const int dir = static_cast<int>(handle_);
  if (::mkdirat(dir, name.c_str(), 0700) != 0) return false;
  const int fd = openNoLink(dir, name, O_RDONLY | O_DIRECTORY);
  const bool set = fd >= 0 && ::fchmod(fd, mode) == 0;
  if (fd >= 0) ::close(fd);
  return set;
}

std::unique_ptr<OpenDirectory> OpenDirectory::openChild(const std::string& name) const {
  const int fd = openNoLink(static_cast<int>(handle_), name, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !ownedByUser(st)) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<OpenDirectory> child(new OpenDirectory(*this, pathOf(name), fd));
  return child;
}

OpenDirectory::OpenDirectory(const OpenDirectory&, std::string path, intptr_t handle)
    : path_(std::move(path)), handle_(handle) {}

bool OpenDirectory::writeNewFile(const std::string& name, const std::string& bytes,
                                 unsigned mode) const {
  const int dir = static_cast<int>(handle_);
  const int fd = openNoLink(dir, name, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return false;
  bool whole = ::fchmod(fd, mode) == 0;
  for (size_t done = 0; whole && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) whole = false;
    if (n > 0) done += static_cast<size_t>(n);
  }
  whole = ::fsync(fd) == 0 && whole;
  whole = ::close(fd) == 0 && whole;
  if (!whole) ::unlinkat(dir, name.c_str(), 0);
  return whole;
}

bool OpenDirectory::readOwnFile(const std::string& name, std::string* bytes, bool* refused) const {
  *refused = false;
  const int fd = openNoLink(static_cast<int>(handle_), name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    *refused = errno != ENOENT;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ownedByUser(st)) {
    ::close(fd);
    *refused = true;
    return false;
  }
  bytes->clear();
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      *refused = true;
      return false;
    }
    if (n == 0) break;
    bytes->append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool OpenDirectory::setMode(const std::string& name, unsigned mode) const {
  int fd = openNoLink(static_cast<int>(handle_), name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  const bool set = ::fstat(fd, &st) == 0 && ownedByUser(st) &&
                   (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && ::fchmod(fd, mode) == 0;
  ::close(fd);
  return set;
}

bool OpenDirectory::moveTo(const std::string& name, const OpenDirectory& to,
                           const std::string& toName, bool replace) const {
  const int from = static_cast<int>(handle_);
  const int dest = static_cast<int>(to.handle_);
  if (replace) {
    const Entry there = to.entry(toName);
    if (there != Entry::kNone && there != Entry::kOwnFile) return false;
    return ::renameat(from, name.c_str(), dest, toName.c_str()) == 0;
  }
#ifdef RENAME_NOREPLACE
  if (::renameat2(from, name.c_str(), dest, toName.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without the exclusive rename: a file is linked, which
  // never replaces, and its old name removed; a directory is renamed once
  // nothing is seen at the new name.
  struct stat st;
  if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    if (::linkat(from, name.c_str(), dest, toName.c_str(), 0) != 0) return false;
    ::unlinkat(from, name.c_str(), 0);
    return true;
  }
  if (to.entry(toName) != Entry::kNone) return false;
  return ::renameat(from, name.c_str(), dest, toName.c_str()) == 0;
}

bool OpenDirectory::removeFile(const std::string& name) const {
  return ::unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0;
}

bool OpenDirectory::sync() const { return ::fsync(static_cast<int>(handle_)) == 0; }

void OpenDirectory::removeTree(const std::string& name) const noexcept {
  removeTreeAt(static_cast<int>(handle_), name, 0);
}

std::vector<std::string> OpenDirectory::names() const {
  std::vector<std::string> out;
  const int fd = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return out;
  }
  while (dirent* e = ::readdir(listing)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(listing);
  std::sort(out.begin(), out.end());
  return out;
}

intptr_t OpenDirectory::takeLock(const std::string& name, bool* busy) const {
  *busy = false;
  const int fd = openNoLink(static_cast<int>(handle_), name, O_RDWR | O_CREAT | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    *busy = true;
    return -1;
  }
  return fd;
}

void OpenDirectory::releaseLock(intptr_t handle) { ::close(static_cast<int>(handle)); }

#else  // _WIN32

namespace {

// Windows reaches names by path: each call looks at the name itself, and a
// reparse point (a link or a junction) is never opened through.
std::string joined(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

DWORD attributesOf(const std::string& path) { return GetFileAttributesA(path.c_str()); }

bool isReparse(DWORD a) {
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void removeTreeAt(const std::string& path, int depth) {
  if (depth > kDeepestTree) return;
  const DWORD a = attributesOf(path);
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if (isReparse(a) || (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // The link itself goes, never what it points to.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      RemoveDirectoryA(path.c_str());
    } else {
      DeleteFileA(path.c_str());
    }
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string n = found.cFileName;
      if (n != "." && n != "..") removeTreeAt(joined(path, n), depth + 1);
    } while (FindNextFileA(h, &found));
    FindClose(h);
  }
  RemoveDirectoryA(path.c_str());
}

}  // namespace

void makeDirectories(const std::string& path, unsigned) {
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/' && path[end] != '\\') continue;
    if (path[end - 1] == '/' || path[end - 1] == '\\' || path[end - 1] == ':') continue;
    const std::string part = path.substr(0, end);
    const DWORD a = attributesOf(part);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      throw RunError{"cannot create directory " + part};
    }
  }
}

OpenDirectory::OpenDirectory(const std::string& path) : path_(path), handle_(-1) {
  const DWORD a = attributesOf(path);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw RunError{"cannot open directory " + path};
  }
}

OpenDirectory::~OpenDirectory() = default;

OpenDirectory::OpenDirectory(const OpenDirectory&, std::string path, intptr_t handle)
    : path_(std::move(path)), handle_(handle) {}

OpenDirectory::Entry OpenDirectory::entry(const std::string& name) const {
  const DWORD a = attributesOf(joined(path_, name));
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Entry::kNone
                                                                          : Entry::kOther;
  }
  if (isReparse(a)) return Entry::kOther;
  return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Entry::kOwnDirectory : Entry::kOwnFile;
}

bool OpenDirectory::sameAs(const OpenDirectory& other) const {
  char a[MAX_PATH], b[MAX_PATH];
  if (GetFullPathNameA(path_.c_str(), MAX_PATH, a, nullptr) == 0) return false;
  if (GetFullPathNameA(other.path_.c_str(), MAX_PATH, b, nullptr) == 0) return false;
  return _stricmp(a, b) == 0;
}

bool OpenDirectory::makeDirectory(const std::string& name, unsigned) const {
  return CreateDirectoryA(joined(path_, name).c_str(), nullptr) != 0;
}

std::unique_ptr<OpenDirectory> OpenDirectory::openChild(const std::string& name) const {
  if (entry(name) != Entry::kOwnDirectory) return nullptr;
  return std::unique_ptr<OpenDirectory>(new OpenDirectory(*this, pathOf(name), -1));
}

bool OpenDirectory::writeNewFile(const std::string& name, const std::string& bytes,
                                 unsigned) const {
  const std::string path = joined(path_, name);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool whole = bytes.empty() ||
               (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                written == bytes.size());
  whole = FlushFileBuffers(h) && whole;
  whole = CloseHandle(h) && whole;
  if (!whole) DeleteFileA(path.c_str());
  return whole;
}

bool OpenDirectory::readOwnFile(const std::string& name, std::string* bytes, bool* refused) const {
  *refused = false;
  const Entry e = entry(name);
  if (e == Entry::kNone) return false;
  if (e != Entry::kOwnFile) {
    *refused = true;
    return false;
  }
  HANDLE h = CreateFileA(joined(path_, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *refused = true;
    return false;
  }
  bytes->clear();
  char block[8192];
  DWORD n = 0;
  while (ReadFile(h, block, sizeof block, &n, nullptr) && n > 0) bytes->append(block, n);
  CloseHandle(h);
  return true;
}

bool OpenDirectory::setMode(const std::string& name, unsigned) const {
  // Windows has no mode bits: the files take the directory's access list.
  const Entry e = entry(name);
  return e == Entry::kOwnFile || e == Entry::kOwnDirectory;
}

bool OpenDirectory::moveTo(const std::string& name, const OpenDirectory& to,
                           const std::string& toName, bool replace) const {
  if (replace) {
    const Entry there = to.entry(toName);
    if (there != Entry::kNone && there != Entry::kOwnFile) return false;
  }
  return MoveFileExA(joined(path_, name).c_str(), joined(to.path_, toName).c_str(),
                     replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

bool OpenDirectory::removeFile(const std::string& name) const {
  return DeleteFileA(joined(path_, name).c_str()) != 0;
}

// NTFS keeps a rename once MoveFileEx has returned.
bool OpenDirectory::sync() const { return true; }

void OpenDirectory::removeTree(const std::string& name) const noexcept {
  removeTreeAt(joined(path_, name), 0);
}

std::vector<std::string> OpenDirectory::names() const {
  std::vector<std::string> out;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((path_ + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::string n = found.cFileName;
    if (n != "." && n != "..") out.push_back(n);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

intptr_t OpenDirectory::takeLock(const std::string& name, bool* busy) const {
  *busy = false;
  // Opened without sharing: a second open fails while this one lasts.
  HANDLE h =
      CreateFileA(joined(path_, name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *busy = GetLastError() == ERROR_SHARING_VIOLATION;
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    return -1;
  }
  return reinterpret_cast<intptr_t>(h);
}

void OpenDirectory::releaseLock(intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

#endif

}  // namespace pelmail
