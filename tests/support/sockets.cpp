#include "support/sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h comes first: it must precede windows.h.
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace pel::test::net {

namespace {

bool isIPv6(const char* host) { return std::string(host).find(':') != std::string::npos; }

// The system's record of an address literal and port; its length, 0 when
// the text is no address.
int socketAddress(const char* host, int port, sockaddr_storage* sa) {
  std::memset(sa, 0, sizeof *sa);
  if (isIPv6(host)) {
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(sa);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET6, host, &v6->sin6_addr) == 1 ? static_cast<int>(sizeof *v6) : 0;
  }
  sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(sa);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, host, &v4->sin_addr) == 1 ? static_cast<int>(sizeof *v4) : 0;
}

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

#ifdef _WIN32

namespace {

// A count the system calls take as an int.
int clampedCount(size_t count) { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }

using PollItem = WSAPOLLFD;
int systemPoll(PollItem* items, size_t count, int timeoutMs) {
  return WSAPoll(items, static_cast<ULONG>(count), timeoutMs);
}
bool interrupted() { return WSAGetLastError() == WSAEINTR; }

void setNonBlocking(Handle h) {
  u_long on = 1;
  ioctlsocket(h, FIONBIO, &on);
}

}  // namespace

bool startSockets(std::string* error) {
  WSADATA data;
  const int result = WSAStartup(MAKEWORD(2, 2), &data);
  if (result != 0) *error = "WSAStartup failed with " + std::to_string(result);
  return result == 0;
}

Failure lastFailure() {
  switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
      return Failure::kRetry;
    case WSAEINPROGRESS:
      return Failure::kInProgress;
    case WSAECONNREFUSED:
      return Failure::kRefused;
    default:
      return Failure::kOther;
  }
}

std::string failureText(const char* what) {
  return std::string(what) + ": Windows Sockets error " + std::to_string(WSAGetLastError());
}

Handle openStream(bool nonBlocking, const char* host) {
  SOCKET s = WSASocketW(isIPv6(host) ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoHandle;
  if (nonBlocking) setNonBlocking(s);
  return s;
}

void closeHandle(Handle h) { closesocket(h); }

Handle acceptNext(Handle listener) {
  SOCKET s = accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoHandle;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  setNonBlocking(s);
  return s;
}

bool connectTo(Handle h, const char* host, int port) {
  sockaddr_storage addr;
  const int length = socketAddress(host, port, &addr);
  if (length > 0 && connect(h, reinterpret_cast<sockaddr*>(&addr), length) == 0) return true;
  // A non-blocking connect under way is reported as "would block" here; the
  // tests ask for it as a connect in progress, as on the other systems.
  if (WSAGetLastError() == WSAEWOULDBLOCK) WSASetLastError(WSAEINPROGRESS);
  return false;
}

void setReceiveTimeout(Handle h, int ms) {
  DWORD limit = static_cast<DWORD>(ms);
  setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

long sendSome(Handle h, const void* bytes, size_t count) {
  return send(h, static_cast<const char*>(bytes), clampedCount(count), 0);
}

long receiveSome(Handle h, void* area, size_t size) {
  return recv(h, static_cast<char*>(area), clampedCount(size), 0);
}

long peekSome(Handle h, void* area, size_t size) {
  return recv(h, static_cast<char*>(area), clampedCount(size), MSG_PEEK);
}

bool shutdownSend(Handle h) { return shutdown(h, SD_SEND) == 0; }

#else

namespace {

using PollItem = pollfd;
int systemPoll(PollItem* items, size_t count, int timeoutMs) {
  return ::poll(items, count, timeoutMs);
}
bool interrupted() { return errno == EINTR; }

}  // namespace

bool startSockets(std::string*) { return true; }

Failure lastFailure() {
  switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
      return Failure::kRetry;
    case EINPROGRESS:
      return Failure::kInProgress;
    case ECONNREFUSED:
      return Failure::kRefused;
    default:
      return Failure::kOther;
  }
}

std::string failureText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

Handle openStream(bool nonBlocking, const char* host) {
  return ::socket(isIPv6(host) ? AF_INET6 : AF_INET,
                  SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

void closeHandle(Handle h) { ::close(h); }

Handle acceptNext(Handle listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

bool connectTo(Handle h, const char* host, int port) {
  sockaddr_storage addr;
  const socklen_t length = static_cast<socklen_t>(socketAddress(host, port, &addr));
  return length > 0 && ::connect(h, reinterpret_cast<sockaddr*>(&addr), length) == 0;
}

void setReceiveTimeout(Handle h, int ms) {
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

long sendSome(Handle h, const void* bytes, size_t count) {
  return ::send(h, bytes, count, MSG_NOSIGNAL);
}

long receiveSome(Handle h, void* area, size_t size) { return ::recv(h, area, size, 0); }

long peekSome(Handle h, void* area, size_t size) { return ::recv(h, area, size, MSG_PEEK); }

bool shutdownSend(Handle h) { return ::shutdown(h, SHUT_WR) == 0; }

#endif

bool bindLoopback(Handle h, int* port) {
  *port = 0;
  return bindTo(h, kLoopback, port);
}

bool bindTo(Handle h, const char* host, int* port) {
  sockaddr_storage addr;
  const int length = socketAddress(host, *port, &addr);
  socklen_t len = sizeof addr;
  if (length == 0 || ::bind(h, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
      ::getsockname(h, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return false;
  }
  *port = ntohs(isIPv6(host) ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return true;
}

bool connectLoopback(Handle h, int port) { return connectTo(h, kLoopback, port); }

bool listenOn(Handle h, int backlog) { return ::listen(h, backlog) == 0; }

void setNoDelay(Handle h) {
  int one = 1;
  ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

int waitReady(Waited* items, size_t count, int timeoutMs) {
  std::vector<PollItem> polled(count);
  for (size_t i = 0; i < count; ++i) {
    polled[i].fd = items[i].h;
    polled[i].events = items[i].forWrite ? POLLOUT : POLLIN;
    polled[i].revents = 0;
  }
  const long long deadline = nowMs() + timeoutMs;
  int n;
  for (;;) {
    int left = timeoutMs;
    if (timeoutMs >= 0) {
      const long long rest = deadline - nowMs();
      left = rest < 0 ? 0 : static_cast<int>(rest);
    }
    n = systemPoll(polled.data(), count, left);
    if (n >= 0 || !interrupted()) break;
  }
  for (size_t i = 0; i < count; ++i) items[i].ready = n > 0 && polled[i].revents != 0;
  return n;
}

WakePair::WakePair() {
  int port = 0;
  Handle listener = openStream(false);
  bool made = listener != kNoHandle && bindLoopback(listener, &port) && listenOn(listener, 1);
  if (made) {
    writeEnd_ = openStream(false);
    made = writeEnd_ != kNoHandle && connectLoopback(writeEnd_, port);
  }
  if (made) {
    readEnd_ = acceptNext(listener);
    made = readEnd_ != kNoHandle;
  }
  std::string error = made ? "" : failureText("a loopback pair to wake a waiting thread");
  if (listener != kNoHandle) closeHandle(listener);
  if (!made) {
    if (writeEnd_ != kNoHandle) closeHandle(writeEnd_);
    throw std::runtime_error(error);
  }
}

WakePair::~WakePair() {
  closeHandle(readEnd_);
  closeHandle(writeEnd_);
}

void WakePair::wake() {
  const char byte = 's';
  // Nothing else is ever sent on the pair, so the byte always finds room.
  sendSome(writeEnd_, &byte, 1);
}

}  // namespace pel::test::net
