// The services the library stands on: sockets, files, memory, a lock, time,
// formatted print and a message box. This is the only interface through which
// the rest of the library reaches the operating system; each operating system
// has one implementation file beside this header.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Marks a printf-style routine so that the compiler checks every format
// string against its arguments: the format is parameter `formatAt` (from 1),
// the values start at `valuesAt` (0 for a routine taking a va_list).
#if defined(__GNUC__) || defined(__clang__)
#define PEL32_PRINTF(formatAt, valuesAt) __attribute__((__format__(__printf__, formatAt, valuesAt)))
#else
#define PEL32_PRINTF(formatAt, valuesAt)
#endif

namespace plat {

// ---- Sockets -------------------------------------------------------------
// Socket handles are above 0; 0 is the "no socket" value of a channel.
using Socket = uint32_t;
constexpr Socket kNoSocket = 0;

// Windows Sockets error numbers; every socket failure is reported with these
// numbers on every platform, so the codes an application sees never differ.
constexpr int kWouldBlock = 10035;
constexpr int kNotSocket = 10038;
constexpr int kConnectionRefused = 10061;
constexpr int kTimedOut = 10060;
constexpr int kHostNotFound = 11001;

// 0 on success, else an error number.
int socketStartup();
void socketCleanup();

// A network address of either family.
constexpr uint8_t kIPv4 = 4;
constexpr uint8_t kIPv6 = 6;
struct NetAddress {
  uint8_t family;     // kIPv4 or kIPv6; 0 for none
  uint8_t bytes[16];  // network byte order; an IPv4 address in the first four
  uint32_t scope;     // the zone of an IPv6 link-local address, 0 for none
};

// A TCP stream socket of the family, or kNoSocket (the error number is then
// lastSocketError).
Socket createStreamSocket(uint8_t family);
// The error number of this thread's last failed socket call.
int lastSocketError();
// The error number of the connect that failed on the socket while it went on
// without blocking (its pending error), 0 when none is known.
int connectFailure(Socket s);
// Whether a blocking socket call of this thread is still running. Only
// platforms with one blocking call per thread know this; elsewhere false.
bool blockingCallInProgress();
// argument 1: non-blocking mode, 0: blocking mode.
void setNonBlocking(Socket s, uint32_t argument);
// Sends each write at once instead of holding small writes back while an
// earlier one is unacknowledged.
void setNoDelay(Socket s);
// 0 when connected, else an error number (kWouldBlock: the connect is under
// way). The port is in host byte order.
int connectSocket(Socket s, const NetAddress& address, uint16_t port);

enum class Readiness { Read = 1, Write = 2, Exception = 3 };
// Zero-time-out readiness query: 1 ready, 0 not ready, -1 the query failed
// (invalid or closed socket).
int querySocket(Socket s, Readiness mode);
// The Exception and the Write answers of querySocket together, asked in one
// query where the system allows: -1 an exception (or the query failed), 1
// room to send, 0 neither.
int queryRoom(Socket s);
// Waits until the socket is readable (Read) or writable (Write), or until
// `timeoutMs` milliseconds have passed (a negative time-out waits without
// limit). 1 ready, 0 the time-out came, -1 the wait failed (invalid or
// closed socket). A broken connection counts as ready in both modes, as in
// querySocket. Unlike querySocket it shares nothing between sockets, so it
// needs no lock; the thread sleeps in the system while it waits.
int awaitSocket(Socket s, Readiness mode, int32_t timeoutMs);

// Bytes sent, or -1 (never raises a signal on a closed connection).
int sendBytes(Socket s, const void* bytes, int count);
// One receive of the bytes already waiting, without waiting for more (the
// socket may be in blocking mode): bytes placed, 0 when none are waiting,
// -1 when the peer has closed or the receive failed.
int receiveWaiting(Socket s, void* area, int size);
// Sends as many of the bytes as the socket takes now, without waiting for
// room: the count sent (0 when it takes none), or -1.
int sendAvailable(Socket s, const void* bytes, int count);

// The addresses of a host name, both families, in the order the system
// gives them (its preferences for destinations), at most kMaxAddresses.
constexpr int kMaxAddresses = 8;
struct AddressList {
  int count;
  NetAddress items[kMaxAddresses];
};
// Looks the name up and waits for the answer: 0 with at least one address,
// else an error number (kHostNotFound and the other lookup numbers).
int lookupHost(const char* name, AddressList* list);

// A name lookup that runs beside the caller, on a thread of its own, so
// that a slow answer holds up nothing else. Nothing about it waits.
struct Lookup;
// Starts looking the name up, at once when one of the few lookup threads
// is free, else when one becomes free; null when no lookup can be started
// (no descriptors or thread left).
Lookup* startLookup(const char* name);
// A descriptor that turns readable once the lookup has finished, for the
// caller's own waits.
Socket lookupDescriptor(const Lookup* lookup);
// Whether the lookup has finished.
bool lookupFinished(Lookup* lookup);
// The answer of a finished lookup, as lookupHost gives it; the lookup is
// freed.
int takeLookup(Lookup* lookup, AddressList* list);
// Gives a lookup up at once, finished or not: one still queued is dropped
// now; for one under way the answer is dropped when it comes, and its
// descriptors end then while its thread goes on to the next lookup. A null
// lookup is ignored.
void abandonLookup(Lookup* lookup);

// 0 on success with the name in the area.
int localHostName(char* area, int size);
// Closes the socket at once, without waiting for the peer: data still queued
// is delivered by the system in the background where it can be, and dropped
// where it cannot.
void closeSocket(Socket s);
// Local address of a connected socket; 0 on success.
int localAddress(Socket s, NetAddress* address);

// ---- Files -----------------------------------------------------------------
// Handles are above 0; -1 is failure. Paths may use '\' between directories.
int fileCreate(const char* path);  // created, or emptied when it exists
// As fileCreate, for a file whose contents are the owner's alone (it may hold
// a password): a regular file is made readable and writable by its owner only,
// and -1 is returned, the file left untouched, when that cannot be done.
int fileCreatePrivate(const char* path);
int fileOpenRead(const char* path);                       // read-only, others may read
int fileRead(int handle, void* area, int count);          // bytes, 0 at end, -1
int fileWrite(int handle, const void* bytes, int count);  // unbuffered
void fileClose(int handle);
// The size of an open regular file in bytes; -1 for anything else (a pipe,
// a device), whose length only reading it shows.
int64_t fileSize(int handle);
// The directory for temporary files (TMPDIR, else /tmp; on Windows the
// user's temporary directory), with no separator at its end, into an area
// of `size` bytes. Its length, or -1 when it does not fit.
int tempDirectory(char* area, int size);

// ---- Memory ----------------------------------------------------------------
void* allocateZeroed(size_t size);  // null on failure
void freeBlock(void* block);

// ---- Lock --------------------------------------------------------------------
// A lock one thread holds at a time and that the same thread may take again.
struct Lock;
Lock* lockCreate();
void lockTake(Lock* lock);
void lockRelease(Lock* lock);
void lockDestroy(Lock* lock);

// ---- Time ------------------------------------------------------------------
// Milliseconds of a monotonic clock, truncated to 32 bits (wraps).
uint32_t tickCount();
void sleepMs(uint32_t ms);
void yieldThread();

struct LocalTime {
  int year, month, dayOfWeek, day, hour, minute, second;  // month 1-12, Sunday 0
};
// Local time now, and the zone bias in minutes (local time plus bias gives
// UTC, standard time). Returns 2 while daylight time is in effect, else 1.
int localTime(LocalTime* time, int32_t* biasMinutes);
// Seconds since 1970-01-01 00:00 UTC, from the system's clock.
int64_t unixTime();

// ---- Random bytes ----------------------------------------------------------
// Fills the area with bytes from the system's cryptographic random source.
// 0 when all `count` bytes were filled, else -1 (the area's contents are then
// unspecified).
int randomBytes(void* area, int count);

// ---- Formatted print ------------------------------------------------------
// Formats into an area of `size` bytes, never more than 1024 bytes including
// the terminator. Integer conversions take 32-bit values ("%ld" and "%lx"
// included, as where long is 32 bits; the library itself writes "%d" and
// "%x", which every compiler's format check accepts). Returns the length
// written.
int formatText(char* area, size_t size, const char* format, ...) PEL32_PRINTF(3, 4);
int formatTextV(char* area, size_t size, const char* format, va_list args) PEL32_PRINTF(3, 0);

// ---- Message box ----------------------------------------------------------
// Shows a modal message and returns when it is dismissed.
void messageBox(const char* text, const char* title);

// ---- Test hooks ----------------------------------------------------------
// Shifts the tick count by an offset, so that tests can put it near the wrap.
void setTickOffset(uint32_t offset);
// Replaces the local time and zone with fixed values; null restores the clock.
struct FixedTime {
  LocalTime time;
  int32_t biasMinutes;
  bool daylight;
};
void setFixedTime(const FixedTime* fixed);
// Receives message box texts instead of standard error; null restores it.
using MessageSink = void (*)(const char* text, const char* title);
void setMessageSink(MessageSink sink);
// Counts platform socket closes (lets tests see that a close happened once).
int socketCloseCount();
// Counts the bytes fileRead has returned in the process (lets tests see how
// often a file is read).
int64_t fileBytesRead();
// Counts the waits of the calling thread: sleeps, and waits on a socket with
// a time-out (lets tests see that a step never waits).
int threadWaitCount();
// Replaces the system's name lookup (lookupHost, and the lookups started
// beside the caller, on their own threads) with `hook`; null restores it.
using LookupHook = int (*)(const char* name, AddressList* list);
void setLookupHook(LookupHook hook);
// The lookups started and not yet ended (given up ones included, until
// their answer has come).
int lookupsRunning();
// Shortens the library's fixed pauses (the wait before a password reply is
// looked for, the pause after every socket close) to `ms`, so that tests that
// are not about them need not sit through them; a negative value restores the
// designed lengths.
void setFixedPauseOverride(int32_t ms);
// The length to use for a fixed pause designed as `designedMs`.
uint32_t fixedPause(uint32_t designedMs);

// ---- Files that must not replace others ----------------------------------
// The separator between a directory and a name in the paths this platform
// reports ('\\' is still accepted in the paths it is given).
char pathSeparator();
// A handle on a new file; kFileExists when a file (or anything else) of that
// name already exists, which is left untouched; -1 on any other failure.
constexpr int kFileExists = -2;
int fileCreateNew(const char* path);
// Closes the handle; 0 when everything written reached the file, else -1
// (the handle is released either way).
int fileCloseChecked(int handle);
// Removes a file; 0 on success, else -1.
int fileRemove(const char* path);

// ---- Character sets and UTF-8 file names --------------------------------
// Converts `count` bytes written in the named charset (a MIME charset name,
// any case, such as "ISO-8859-1", "windows-1252" or "Shift_JIS") to UTF-8 in
// `area` of `size` bytes, terminated. The length written; -1 when the
// charset is unknown here (an empty name, or one with characters no charset
// name has, such as '/', is unknown), the bytes are not valid in it, or the
// result does not fit (nothing usable is left in `area` then).
int32_t convertToUtf8(const char* charset, const char* bytes, int32_t count, char* area,
                      int32_t size);
// As fileCreateNew and fileRemove, for a path written in UTF-8 whatever the
// system's own code page is (the names of received attachments). Where
// file names are not bytes (Windows), a path that is not UTF-8 is read in
// the system's code page, as the other file calls read it.
int fileCreateNewUtf8(const char* path);
int fileRemoveUtf8(const char* path);
// As fileCreate, for a path written in UTF-8 (read as fileCreateNewUtf8
// reads it).
int fileCreateUtf8(const char* path);

// ---- Long paths ---------------------------------------------------------
// The longest path the long-path mode builds, in bytes: POSIX's PATH_MAX of
// 4,096 less the terminator. The UTF-8 file calls above take paths of that
// length on every system; Windows, whose own limit is 260 characters, gets
// a path of 248 characters or more in its "\\?\" form.
constexpr int kPathMax = 4095;
// Makes the directory at the UTF-8 `path` and each missing directory above
// it, readable by its owner only (mode 0700; on Windows an access list that
// names the user alone, inherited by what is made inside it). Directories
// that exist are left as they are. 0 when the directory exists afterwards
// (an empty path is the current directory), else -1.
int makeDirectories(const char* path);

// ---- Files of their owner's alone ------------------------------------------
// As fileCreateNew and fileCreateNewUtf8, for a file that only its owner may
// read and write (mode 0600; on Windows an access list that names the user
// alone): anything of that name, a link too (dangling or not), is
// kFileExists and is neither followed nor touched.
int fileCreateOwnNew(const char* path);
int fileCreateOwnNewUtf8(const char* path);
// Whether the last name of the UTF-8 path is a symbolic link (on Windows any
// reparse point: a link or a junction), which a call that makes files there
// must not pass through.
bool isLinkUtf8(const char* path);

}  // namespace plat
