#include "local_mail.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "errors.h"
#include "interrupt.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace pelmail {
namespace {

// How long a delivery waits for another program's lock on an mbox, in
// seconds, and the age at which a dotlock is taken for one a killed
// program left.
constexpr int kLockWaitSeconds = 60;
constexpr int kStaleDotlockSeconds = 300;

}  // namespace

std::string maildirUniqueName(unsigned long count) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long micro = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  std::random_device source;
  char host[256] = "localhost";
  unsigned long pid = 0;
#ifdef _WIN32
  DWORD size = sizeof host;
  if (!GetComputerNameA(host, &size)) std::snprintf(host, sizeof host, "%s", "localhost");
  pid = GetCurrentProcessId();
#else
  if (::gethostname(host, sizeof host - 1) != 0)
    std::snprintf(host, sizeof host, "%s", "localhost");
  host[sizeof host - 1] = '\0';
  pid = static_cast<unsigned long>(::getpid());
#endif
  std::string hostPart;
  for (const char* c = host; *c != '\0'; ++c) {
    if (*c == '/') {
      hostPart += "\\057";
    } else if (*c == ':') {
      hostPart += "\\072";
    } else {
      hostPart += *c;
    }
  }
  char name[128];
  std::snprintf(name, sizeof name, "%lld.M%06lldP%luR%08xQ%lu.", micro / 1000000, micro % 1000000,
                pid, static_cast<unsigned>(source()), count);
  return name + hostPart;
}

#ifndef _WIN32

bool mboxSupported() { return true; }

bool colonsInNames() { return true; }

bool othersCanRead(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0044) != 0;
}

namespace {

void pause(int milliseconds) {
  timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    stopIfInterrupted();
  }
}

// The mbox open and locked: fcntl first, then the dotlock, as Debian's
// mail programs take them; both released when it goes.
class LockedMbox {
 public:
  LockedMbox(const std::string& path, unsigned mode) : path_(path), lockPath_(path + ".lock") {
    fd_ =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      if (::fchmod(fd_, mode) != 0) fail("cannot set the mode of " + path);
    } else if (errno == EEXIST) {
      fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd_ < 0) fail("cannot open the mbox " + path + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      fail(path + " is not a file: an mbox is delivered to a file of its own");
    }
    try {
      takeFcntl();
      takeDotlock();
    } catch (const Interrupted&) {
      ::close(fd_);
      throw;
    }
  }
  ~LockedMbox() {
    if (dotlocked_) ::unlink(lockPath_.c_str());
    if (fd_ >= 0) ::close(fd_);  // the fcntl lock goes with it
  }
  LockedMbox(const LockedMbox&) = delete;
  LockedMbox& operator=(const LockedMbox&) = delete;

  int fd() const { return fd_; }

 private:
  [[noreturn]] void fail(const std::string& text) {
    if (dotlocked_) ::unlink(lockPath_.c_str());
    dotlocked_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw RunError{text};
  }

  void takeFcntl() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (int waited = 0;; waited += 100) {
      if (::fcntl(fd_, F_SETLK, &lock) == 0) return;
      if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
        fail("cannot lock " + path_ + ": " + std::strerror(errno));
      }
      if (waited >= kLockWaitSeconds * 1000) {
        fail(path_ + " stayed locked by another program for " + std::to_string(kLockWaitSeconds) +
             " seconds");
      }
      stopIfInterrupted();
      pause(100);
    }
  }

  void takeDotlock() {
    for (int waited = 0;; waited += 100) {
      const int fd =
          ::open(lockPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        dotlocked_ = true;
        const std::string pid = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] const ssize_t n = ::write(fd, pid.data(), pid.size());
        ::close(fd);
        return;
      }
      if (errno != EEXIST) {
        fail("cannot make the dotlock " + lockPath_ + ": " + std::strerror(errno));
      }
      struct stat st;
      if (::lstat(lockPath_.c_str(), &st) == 0 &&
          std::time(nullptr) - st.st_mtime > kStaleDotlockSeconds) {
        ::unlink(lockPath_.c_str());
        continue;
      }
      if (waited >= kLockWaitSeconds * 1000) {
        fail(lockPath_ + " stayed in place for " + std::to_string(kLockWaitSeconds) + " seconds");
      }
      stopIfInterrupted();
      pause(100);
    }
  }

  std::string path_, lockPath_;
  int fd_ = -1;
  bool dotlocked_ = false;
};

bool writeAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void appendToMbox(const std::string& path, const std::string& bytes, unsigned mode) {
  LockedMbox mbox(path, mode);
  const int fd = mbox.fd();
  struct stat st;
  if (::fstat(fd, &st) != 0) throw RunError{"cannot read the size of " + path};
  const off_t oldLength = st.st_size;
  // A message begins after an empty line: an mbox that another program
  // left without one gets it first.
  std::string separator;
  if (oldLength > 0) {
    char tail[2] = {0, 0};
    const int rd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const off_t from = oldLength >= 2 ? oldLength - 2 : 0;
    const ssize_t got = rd >= 0 ? ::pread(rd, tail, 2, from) : -1;
    if (rd >= 0) ::close(rd);
    if (got < 0) throw RunError{"cannot read " + path + ": " + std::strerror(errno)};
    const bool endsLine = tail[got - 1] == '\n';
    const bool endsBlank = endsLine && (got < 2 || tail[0] == '\n');
    separator = endsBlank ? "" : endsLine ? "\n" : "\n\n";
  }
  const bool whole = writeAll(fd, separator + bytes);
  const int writeError = errno;
  if (whole && ::fsync(fd) == 0) return;
  const int error = whole ? errno : writeError;
  // Nothing of the message stays: the file is cut back to what it held.
  const bool cut = ::ftruncate(fd, oldLength) == 0 && ::fsync(fd) == 0;
  throw RunError{"cannot write to the mbox " + path + ": " + std::strerror(error) +
                 (cut ? "; it holds what it held before"
                      : "; cutting it back to its old length failed too: " +
                            std::to_string(oldLength) + " bytes of it are the earlier mail")};
}

int runWithInput(const std::string& command, const std::string& bytes) {
  std::FILE* input = std::tmpfile();
  if (input == nullptr) return -1;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), input) == bytes.size() &&
                       std::fflush(input) == 0 && std::fseek(input, 0, SEEK_SET) == 0;
  if (!written) {
    std::fclose(input);
    return -1;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(::fileno(input), 0) < 0) ::_exit(127);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::fclose(input);
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#else  // _WIN32

bool mboxSupported() { return false; }

bool colonsInNames() { return false; }

bool othersCanRead(const std::string&) { return false; }

void appendToMbox(const std::string& path, const std::string&, unsigned) {
  throw RunError{"cannot deliver to the mbox " + path +
                 ": mbox files are locked as POSIX systems lock them; on Windows use --maildir or "
                 "--deliver"};
}

int runWithInput(const std::string& command, const std::string& bytes) {
  std::fflush(nullptr);
  std::FILE* pipe = _popen(command.c_str(), "wb");
  if (pipe == nullptr) return -1;
  std::fwrite(bytes.data(), 1, bytes.size(), pipe);
  return _pclose(pipe);
}

#endif

}  // namespace pelmail
