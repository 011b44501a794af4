// The tests' own sockets, the same on every system the suite runs on: the
// scripted server, the stalled and refused ports and the plain clients of the
// tests go through these calls, never through the system's socket calls.
//
// On Windows the test program itself must start Windows Sockets before its
// first socket (test_main does, through startSockets), as a host application
// of the library would; the library's own start and end of use leave it be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pel::test::net {

#ifdef _WIN32
using Handle = uintptr_t;  // a SOCKET: 64 bits on Win64
constexpr Handle kNoHandle = ~static_cast<uintptr_t>(0);
#else
using Handle = int;
constexpr Handle kNoHandle = -1;
#endif

// Starts the test program's own use of sockets; false (with the reason in
// `error`) when they cannot be used.
bool startSockets(std::string* error);

// What went wrong in the thread's last failed socket call, in the terms the
// tests care about.
enum class Failure { kRetry, kInProgress, kRefused, kOther };
Failure lastFailure();
// "what: " and the system's description of the last failure.
std::string failureText(const char* what);

// The loopback address the tests use unless they ask for another one
// ("::1", "127.0.0.2").
constexpr const char* kLoopback = "127.0.0.1";

// A TCP socket of the family of `host` (an address literal), not inherited
// by child processes; kNoHandle on failure.
Handle openStream(bool nonBlocking, const char* host = kLoopback);
void closeHandle(Handle h);
// Binds to 127.0.0.1 on a port the system chooses, given back in `port`.
bool bindLoopback(Handle h, int* port);
// Binds to the address `host` and port `*port`, or a port the system
// chooses when it is 0 (given back in `port`).
bool bindTo(Handle h, const char* host, int* port);
bool listenOn(Handle h, int backlog);
// The next waiting connection, non-blocking and not inherited; kNoHandle
// when none is waiting or the accept failed (see lastFailure).
Handle acceptNext(Handle listener);
// Connects to 127.0.0.1:port; false on failure or, on a non-blocking socket,
// while the connect is under way (lastFailure says kInProgress).
bool connectLoopback(Handle h, int port);
// As connectLoopback, to the address `host`.
bool connectTo(Handle h, const char* host, int port);
void setNoDelay(Handle h);
// Makes a blocking receive give up after `ms` milliseconds.
void setReceiveTimeout(Handle h, int ms);
// Bytes sent or received, -1 on failure; a send never raises a signal when
// the peer has gone, and a receive gives 0 at the end of the stream.
long sendSome(Handle h, const void* bytes, size_t count);
long receiveSome(Handle h, void* area, size_t size);
// As receiveSome, leaving the bytes in the socket.
long peekSome(Handle h, void* area, size_t size);
// Ends the sending side only.
bool shutdownSend(Handle h);

// One socket to wait on: for reading (incoming bytes, a connection to
// accept, the end of the stream) or for writing (room to send, a connect
// that finished).
struct Waited {
  Handle h;
  bool forWrite;
  bool ready;
};
// Waits until one of the sockets is ready or `timeoutMs` passes (-1: no
// limit). Returns how many are ready, 0 on time-out, -1 on failure; an
// interrupted wait is resumed with the time left.
int waitReady(Waited* items, size_t count, int timeoutMs);

// A connected pair of loopback sockets whose one end another thread can
// wait on: wake() makes that end readable.
class WakePair {
 public:
  WakePair();  // throws std::runtime_error when the pair cannot be made
  ~WakePair();
  WakePair(const WakePair&) = delete;
  WakePair& operator=(const WakePair&) = delete;
  Handle waitable() const { return readEnd_; }
  void wake();

 private:
  Handle readEnd_ = kNoHandle;
  Handle writeEnd_ = kNoHandle;
};

}  // namespace pel::test::net
