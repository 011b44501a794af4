// POSIX implementation of the platform services.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "frame/platform/platform.h"
#include "frame/platform/platform_shared.h"
#include "frame/platform/socket_address.h"

namespace plat {
namespace {

thread_local int lastError = 0;

// errno values mapped to the Windows Sockets numbers the library reports.
struct ErrnoMapping {
  int errnoValue;
  int socketError;
};
const ErrnoMapping kErrnoTable[] = {
    {EINTR, 10004},           {EBADF, 10009},      {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},     {ENFILE, 10024},       {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10035},     {EALREADY, 10037},   {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041}, {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045}, {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},   {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054}, {EPIPE, 10054},        {ENOBUFS, 10055},
    {EISCONN, 10056},         {ENOTCONN, 10057},   {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {EHOSTDOWN, 10064},  {EHOSTUNREACH, 10065},
};

int socketErrorOf(int errnoValue) {
  for (const ErrnoMapping& m : kErrnoTable) {
    if (m.errnoValue == errnoValue) return m.socketError;
  }
  return 10050;  // network error: the closest general meaning
}

void recordErrno() { lastError = socketErrorOf(errno); }

int lookupErrorOf(int status) {
  switch (status) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return 11001;
    case EAI_AGAIN:
      return 11002;
    case EAI_FAIL:
      return 11003;
    default:
      return 11004;
  }
}

// Keeps descriptor 0 out of the handles handed out, so that 0 can mean "none".
int aboveZero(int fd) {
  if (fd != 0) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  close(fd);
  return moved;
}

// The library composes paths with '\' between directories.
std::string nativePath(const char* path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

// Opens (creating it with `mode` when it does not exist) a file for writing.
int openForWriting(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// ---- Sockets -------------------------------------------------------------

int socketStartup() { return 0; }
void socketCleanup() {}

Socket createStreamSocket(uint8_t family) {
  int fd = socket(family == kIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    recordErrno();
    return kNoSocket;
  }
  fd = aboveZero(fd);
  if (fd < 0) {
    recordErrno();
    return kNoSocket;
  }
  return static_cast<Socket>(fd);
}

int lastSocketError() { return lastError; }

int connectFailure(Socket s) {
  if (s == kNoSocket) return 0;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
    return socketErrorOf(err);
  }
  // The readiness check that saw the failure took the pending error.
  return lastError;
}

bool blockingCallInProgress() { return false; }

void setNonBlocking(Socket s, uint32_t argument) {
  // One call sets or clears the flag alone, where reading the flags and
  // writing them back took two a change (four a connection).
  int on = argument ? 1 : 0;
  ioctl(static_cast<int>(s), FIONBIO, &on);
}

void setNoDelay(Socket s) {
  int on = 1;
  setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connectSocket(Socket s, const NetAddress& address, uint16_t port) {
  sockaddr_storage sa;
  const socklen_t length = socketAddressOf(address, port, &sa);
  if (connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), length) == 0) return 0;
  // An interrupted connect goes on in the background, like one in progress;
  // calling connect again would only report it as already under way.
  if (errno == EINTR) return kWouldBlock;
  recordErrno();
  return lastError;
}

int querySocket(Socket s, Readiness mode) {
  if (s == kNoSocket) return -1;
  pollfd p;
  p.fd = static_cast<int>(s);
  p.events = mode == Readiness::Read ? POLLIN : mode == Readiness::Write ? POLLOUT : POLLPRI;
  p.revents = 0;
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 || (p.revents & POLLNVAL)) return -1;
  if (mode == Readiness::Exception) {
    // A failed connect shows as an error condition on the socket.
    if (p.revents & (POLLERR | POLLPRI)) return 1;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
      // Keep the error for the connect state that asks next.
      lastError = socketErrorOf(err);
      return 1;
    }
    return 0;
  }
  if (mode == Readiness::Write) {
    // A broken connection counts as writable, so that the next send fails at
    // once instead of the channel waiting for it.
    return (p.revents & (POLLOUT | POLLHUP | POLLERR)) ? 1 : 0;
  }
  return (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

int queryRoom(Socket s) {
  if (s == kNoSocket) return -1;
  pollfd p;
  p.fd = static_cast<int>(s);
  p.events = POLLOUT | POLLPRI;
  p.revents = 0;
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 || (p.revents & (POLLNVAL | POLLERR | POLLPRI))) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
    // Keep the error for the connect state that asks next.
    lastError = socketErrorOf(err);
    return -1;
  }
  return (p.revents & (POLLOUT | POLLHUP)) ? 1 : 0;
}

int awaitSocket(Socket s, Readiness mode, int32_t timeoutMs) {
  if (s == kNoSocket) return -1;
  if (timeoutMs != 0) shared::countWait();
  pollfd p;
  p.fd = static_cast<int>(s);
  p.events = mode == Readiness::Write ? POLLOUT : POLLIN;
  // An interrupted wait goes on for the time still left.
  const uint32_t start = tickCount();
  int r;
  for (;;) {
    int32_t left = timeoutMs;
    if (timeoutMs > 0) {
      const uint32_t spent = tickCount() - start;
      left =
          spent >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int32_t>(spent);
    }
    p.revents = 0;
    r = poll(&p, 1, left < 0 ? -1 : left);
    if (r >= 0 || errno != EINTR) break;
  }
  if (r < 0 || (p.revents & POLLNVAL)) return -1;
  if (r == 0) return 0;
  const short ready = mode == Readiness::Write ? POLLOUT : POLLIN;
  return (p.revents & (ready | POLLHUP | POLLERR)) ? 1 : 0;
}

int sendBytes(Socket s, const void* bytes, int count) {
  if (s == kNoSocket) return -1;
  ssize_t r;
  do {
    r = send(static_cast<int>(s), bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    recordErrno();
    return -1;
  }
  return static_cast<int>(r);
}

int sendAvailable(Socket s, const void* bytes, int count) {
  if (s == kNoSocket) return -1;
  ssize_t r;
  do {
    r = send(static_cast<int>(s), bytes, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    recordErrno();
    return -1;
  }
  return static_cast<int>(r);
}

int receiveWaiting(Socket s, void* area, int size) {
  if (s == kNoSocket) return -1;
  if (size <= 0) return 0;
  ssize_t r;
  do {
    r = recv(static_cast<int>(s), area, static_cast<size_t>(size), MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return -1;
  if (r < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    recordErrno();
    return -1;
  }
  return static_cast<int>(r);
}

namespace shared {

int systemLookup(const char* name, AddressList* list) {
  const addrinfo hints = streamLookupHints();
  addrinfo* result = nullptr;
  int status;
  do {
    status = getaddrinfo(name, nullptr, &hints, &result);
  } while (status == EAI_SYSTEM && errno == EINTR);
  if (status != 0) return lookupErrorOf(status);
  addressesOf(result, list);
  freeaddrinfo(result);
  return list->count > 0 ? 0 : 11004;
}

bool openWakePair(WakePair* pair) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  const int readEnd = aboveZero(ends[0]);
  if (readEnd < 0) {
    close(ends[1]);
    return false;
  }
  pair->readEnd = static_cast<Socket>(readEnd);
  pair->writeEnd = static_cast<Socket>(ends[1]);
  return true;
}

void raiseWake(const WakePair& pair) {
  const char one = 1;
  while (write(static_cast<int>(pair.writeEnd), &one, 1) < 0 && errno == EINTR) {
  }
}

void closeWakePair(const WakePair& pair) {
  close(static_cast<int>(pair.readEnd));
  close(static_cast<int>(pair.writeEnd));
}

}  // namespace shared

int localHostName(char* area, int size) {
  if (size < 1) return -1;
  if (gethostname(area, static_cast<size_t>(size)) != 0) {
    area[0] = 0;
    return -1;
  }
  area[size - 1] = 0;
  return 0;
}

// ---- Random bytes ----------------------------------------------------------

int randomBytes(void* area, int count) {
  unsigned char* bytes = static_cast<unsigned char*>(area);
  int filled = 0;
  while (filled < count) {
    ssize_t got = getrandom(bytes + filled, static_cast<size_t>(count - filled), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    filled += static_cast<int>(got);
  }
  return 0;
}

// Linger is left off: the close returns at once, and the system goes on
// delivering the queued data. A lingering close on a blocking socket would
// let a server that stopped reading hold the close, and with it the library
// lock and every other channel, for minutes.
void closeSocket(Socket s) {
  if (s == kNoSocket) return;
  close(static_cast<int>(s));  // not retried on EINTR: the descriptor is released either way
  shared::countSocketClose();
}

int localAddress(Socket s, NetAddress* address) {
  if (s == kNoSocket) return -1;
  sockaddr_storage sa;
  socklen_t len = sizeof sa;
  if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  return addressOf(reinterpret_cast<sockaddr*>(&sa), address) ? 0 : -1;
}

// ---- Files -------------------------------------------------------------------

int fileCreate(const char* path) {
  int fd = openForWriting(path, O_TRUNC, 0644);
  return fd < 0 ? -1 : aboveZero(fd);
}

// The log holds the mailbox password, so it is its owner's alone. The mode is
// set before the file is emptied, so that a file whose mode cannot be
// restricted keeps its contents and is refused.
int fileCreatePrivate(const char* path) {
  int fd = openForWriting(path, 0, 0600);
  if (fd < 0) return -1;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0)) {
    close(fd);
    return -1;
  }
  return aboveZero(fd);
}

int fileOpenRead(const char* path) {
  int fd;
  do {
    fd = open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  fd = aboveZero(fd);
  return fd < 0 ? -1 : fd;
}

int fileRead(int handle, void* area, int count) {
  if (handle <= 0 || count < 0) return -1;
  ssize_t r;
  do {
    r = read(handle, area, static_cast<size_t>(count));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  shared::countFileBytes(static_cast<int>(r));
  return static_cast<int>(r);
}

int64_t fileSize(int handle) {
  struct stat st;
  if (handle <= 0 || fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int tempDirectory(char* area, int size) {
  const char* dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] == 0) dir = "/tmp";
  size_t length = strlen(dir);
  while (length > 1 && dir[length - 1] == '/') --length;
  if (size < 1 || length >= static_cast<size_t>(size)) return -1;
  memcpy(area, dir, length);
  area[length] = 0;
  return static_cast<int>(length);
}

int fileWrite(int handle, const void* bytes, int count) {
  if (handle <= 0 || count < 0) return -1;
  const char* p = static_cast<const char*>(bytes);
  int written = 0;
  // A regular file may take a write in parts; the caller sees one whole write.
  while (written < count) {
    ssize_t r = write(handle, p + written, static_cast<size_t>(count - written));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    written += static_cast<int>(r);
  }
  return written;
}

void fileClose(int handle) {
  if (handle > 0) close(handle);
}

// ---- Memory ----------------------------------------------------------------

void* allocateZeroed(size_t size) { return calloc(1, size); }
void freeBlock(void* block) { free(block); }

// ---- Lock --------------------------------------------------------------------

struct Lock {
  std::recursive_mutex mutex;
};
Lock* lockCreate() { return new Lock; }
void lockTake(Lock* lock) { lock->mutex.lock(); }
void lockRelease(Lock* lock) { lock->mutex.unlock(); }
void lockDestroy(Lock* lock) { delete lock; }

// ---- Time ------------------------------------------------------------------

uint32_t tickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms) + shared::tickOffset();
}

void sleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  shared::countWait();
  timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void yieldThread() { sched_yield(); }

int64_t unixTime() { return static_cast<int64_t>(time(nullptr)); }

int localTime(LocalTime* out, int32_t* biasMinutes) {
  int fixedResult = 0;
  if (shared::fixedLocalTime(out, biasMinutes, &fixedResult)) return fixedResult;
  tzset();
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  out->year = t.tm_year + 1900;
  out->month = t.tm_mon + 1;
  out->dayOfWeek = t.tm_wday;
  out->day = t.tm_mday;
  out->hour = t.tm_hour;
  out->minute = t.tm_min;
  out->second = t.tm_sec;
  // `timezone` is seconds west of UTC in standard time, the sign of the bias.
  *biasMinutes = static_cast<int32_t>(timezone / 60);
  return t.tm_isdst > 0 ? 2 : 1;
}

// ---- Message box ----------------------------------------------------------

void messageBox(const char* text, const char* title) {
  MessageSink sink = shared::messageSink();
  if (sink != nullptr) {
    sink(text, title);
    return;
  }
  fprintf(stderr, "[%s] %s\n", title, text);
}

// ---- Files that must not replace others ----------------------------------

char pathSeparator() { return '/'; }

int fileCreateNew(const char* path) {
  int fd;
  do {
    fd = open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST ? kFileExists : -1;
  fd = aboveZero(fd);
  return fd < 0 ? -1 : fd;
}

int fileCloseChecked(int handle) {
  if (handle <= 0) return -1;
  // Not retried on EINTR: the descriptor is released either way, and a retry
  // could close a descriptor another thread has just been given.
  return close(handle) == 0 ? 0 : -1;
}

int fileRemove(const char* path) { return unlink(nativePath(path).c_str()) == 0 ? 0 : -1; }

// ---- Character sets and UTF-8 file names --------------------------------

namespace {

// Whether the text can be a charset's name and nothing more. The name comes
// from a received message, and the system's converter reads more than names
// in it: an empty name means the locale's charset, and '/' brings in options
// ("//TRANSLIT", "//IGNORE") that change what the conversion does.
bool charsetNameOnly(const char* name) {
  if (name[0] == 0) return false;
  for (const char* p = name; *p != 0; ++p) {
    const char c = *p;
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && strchr("!#$%&'+-^_`{}~.:()", c) == nullptr) return false;
  }
  return true;
}

}  // namespace

int32_t convertToUtf8(const char* charset, const char* bytes, int32_t count, char* area,
                      int32_t size) {
  if (size < 1 || count < 0) return -1;
  // Only a charset name reaches the converter: iconv would take options
  // ("//TRANSLIT") or an empty name (the locale's own charset) too.
  if (!charsetNameOnly(charset)) {
    area[0] = 0;
    return -1;
  }
  iconv_t converter = iconv_open("UTF-8", charset);
  if (converter == reinterpret_cast<iconv_t>(-1)) return -1;
  char* in = const_cast<char*>(bytes);
  size_t inLeft = static_cast<size_t>(count);
  char* out = area;
  size_t outLeft = static_cast<size_t>(size) - 1;
  size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
  // A stateful charset (ISO-2022-JP) returns to its initial state at the end.
  if (done != static_cast<size_t>(-1)) done = iconv(converter, nullptr, nullptr, &out, &outLeft);
  iconv_close(converter);
  if (done == static_cast<size_t>(-1) || inLeft != 0) {
    area[0] = 0;
    return -1;
  }
  *out = 0;
  return static_cast<int32_t>(out - area);
}

// POSIX file names are bytes: a UTF-8 name is a name like any other.
int fileCreateNewUtf8(const char* path) { return fileCreateNew(path); }
int fileRemoveUtf8(const char* path) { return fileRemove(path); }
int fileCreateUtf8(const char* path) { return fileCreate(path); }

namespace {

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int makeDirectories(const char* path) {
  const std::string whole = nativePath(path);
  // Each directory from the top down: the part before every separator that
  // ends a name, then the whole path.
  for (size_t end = 1; end <= whole.size(); ++end) {
    if (end < whole.size() && whole[end] != '/') continue;
    if (whole[end - 1] == '/') continue;
    const std::string part = whole.substr(0, end);
    if (isDirectory(part)) continue;
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  }
  return whole.empty() || isDirectory(whole) ? 0 : -1;
}

// ---- Files of their owner's alone ------------------------------------------

int fileCreateOwnNew(const char* path) {
  int fd;
  do {
    // O_EXCL makes a link at the name an existing file; O_NOFOLLOW says so
    // where a system would not.
    fd = open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST || errno == ELOOP ? kFileExists : -1;
  // The umask may take bits away, never add them; set exactly.
  if (fchmod(fd, 0600) != 0) {
    close(fd);
    unlink(nativePath(path).c_str());
    return -1;
  }
  fd = aboveZero(fd);
  return fd < 0 ? -1 : fd;
}

int fileCreateOwnNewUtf8(const char* path) { return fileCreateOwnNew(path); }

bool isLinkUtf8(const char* path) {
  std::string p = nativePath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace plat
