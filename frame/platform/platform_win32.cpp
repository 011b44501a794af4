// Windows implementation of the platform services.
//
// Windows Sockets for TCP, the kernel for files, memory, the lock and time,
// and the user services for the message box. The DLL links nothing else: the
// one service of another system library (the owner-only file) is looked up
// when it is first needed.
// The system header first, with its settings (frame/platform/windows_api.h).
#include "frame/platform/windows_api.h"
// Windows Sockets and the C library.
#include <stdio.h>
#include <string.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <string>

#include "frame/platform/handle_values.h"
#include "frame/platform/platform.h"
#include "frame/platform/platform_shared.h"
#include "frame/platform/socket_address.h"

namespace plat {
namespace {

// ---- Handle values ---------------------------------------------------------

SOCKET nativeSocket(Socket s) { return static_cast<SOCKET>(s); }

HANDLE nativeFile(int handle) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<uint32_t>(handle)));
}

// The interface's value for a newly opened file; a handle that does not fit
// is closed and refused.
int fileValueOf(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return -1;
  int value = narrowFileHandle(reinterpret_cast<uintptr_t>(h));
  if (value < 0) CloseHandle(h);
  return value;
}

// A new socket's value for the interface, or kNoSocket; a socket whose value
// does not fit is closed.
Socket socketValueOf(SOCKET s) {
  if (s == INVALID_SOCKET) return kNoSocket;
  Socket value = narrowSocket(static_cast<uint64_t>(s));
  if (value == kNoSocket) {
    closesocket(s);
    WSASetLastError(WSAEMFILE);
  }
  return value;
}

// ---- Windows Sockets start-up --------------------------------------------

// Windows Sockets counts start-ups per process, and its last clean-up closes
// every socket of the process, the host application's included. The library
// therefore holds at most one start-up of its own and ends only that one.
std::mutex startGuard;
bool libraryStarted = false;

// ---- Files -------------------------------------------------------------------

// Every handle is opened without the inherit flag (no security attributes),
// so that a child process of the host never holds the library's files open.
HANDLE openFile(const char* path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The owner-only access of a private file: a protected access list (nothing
// inherited from the directory) whose one entry gives the user running the
// process full access. The functions that build and apply it live in
// ADVAPI32, looked up on first use so that the DLL's own imports stay the
// system's core libraries.
using OpenToken = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using TokenQuery = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
using SidToText = BOOL(WINAPI*)(PSID, LPSTR*);
using TextToDescriptor = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
using SetObjectSecurity = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);

template <typename Function>
Function lookUp(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class OwnerOnlyAccess {
 public:
  // `inheritance` is the entry's inheritance flags: "" for a file, "OICI"
  // for a directory whose files and directories take the entry too.
  explicit OwnerOnlyAccess(const char* inheritance) {
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    if (advapi == nullptr) return;
    auto openToken = lookUp<OpenToken>(advapi, "OpenProcessToken");
    auto tokenQuery = lookUp<TokenQuery>(advapi, "GetTokenInformation");
    auto sidToText = lookUp<SidToText>(advapi, "ConvertSidToStringSidA");
    auto toDescriptor =
        lookUp<TextToDescriptor>(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA");
    apply_ = lookUp<SetObjectSecurity>(advapi, "SetKernelObjectSecurity");
    if (!openToken || !tokenQuery || !sidToText || !toDescriptor || !apply_) return;
    HANDLE token = nullptr;
    if (!openToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    // TOKEN_USER followed by the SID it points to.
    alignas(8) unsigned char user[256];
    DWORD needed = 0;
    char* sid = nullptr;
    if (tokenQuery(token, TokenUser, user, sizeof user, &needed) &&
        sidToText(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
      char text[256];
      int n = snprintf(text, sizeof text, "D:P(A;%s;FA;;;%s)", inheritance, sid);
      if (n > 0 && static_cast<size_t>(n) < sizeof text &&
          !toDescriptor(text, kDescriptorRevision, &descriptor_, nullptr)) {
        descriptor_ = nullptr;
      }
      LocalFree(sid);
    }
    CloseHandle(token);
  }
  OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
  OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;
  ~OwnerOnlyAccess() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }

  // The access list as a descriptor to make an object with; null when it
  // could not be built.
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

  bool applyTo(HANDLE h) const {
    return descriptor_ != nullptr &&
           apply_(h, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                  descriptor_) != FALSE;
  }

 private:
  static constexpr DWORD kDescriptorRevision = 1;
  SetObjectSecurity apply_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// ---- Message box ----------------------------------------------------------

// A process without a visible window station (a service, a job without a
// desktop) has nobody to dismiss a box: the message goes to standard error.
bool hasVisibleDesktop() {
  USEROBJECTFLAGS flags;
  DWORD needed = 0;
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr ||
      !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

// ---- Sockets -------------------------------------------------------------

int socketStartup() {
  std::lock_guard<std::mutex> g(startGuard);
  if (libraryStarted) return 0;
  WSADATA data;
  int r = WSAStartup(MAKEWORD(1, 1), &data);
  if (r != 0) return r;
  libraryStarted = true;
  return 0;
}

void socketCleanup() {
  std::lock_guard<std::mutex> g(startGuard);
  if (!libraryStarted) return;
  libraryStarted = false;
  WSACleanup();
}

Socket createStreamSocket(uint8_t family) {
  const int af = family == kIPv6 ? AF_INET6 : AF_INET;
  SOCKET s = WSASocketW(af, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // A system older than the no-inherit flag: clear the flag afterwards.
    s = WSASocketW(af, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) {
      SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
  }
  return socketValueOf(s);
}

int lastSocketError() { return WSAGetLastError(); }

int connectFailure(Socket s) {
  if (s == kNoSocket) return 0;
  int err = 0;
  int len = sizeof err;
  if (getsockopt(nativeSocket(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
    return 0;
  }
  return err;
}

// Windows Sockets 2 has no blocking calls that yield to other work on the
// same thread, so none can still be running when the library asks.
bool blockingCallInProgress() { return false; }

void setNonBlocking(Socket s, uint32_t argument) {
  u_long mode = argument;
  ioctlsocket(nativeSocket(s), static_cast<long>(FIONBIO), &mode);
}

void setNoDelay(Socket s) {
  BOOL on = TRUE;
  setsockopt(nativeSocket(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
             sizeof on);
}

int connectSocket(Socket s, const NetAddress& address, uint16_t port) {
  sockaddr_storage sa;
  const int length = socketAddressOf(address, port, &sa);
  if (connect(nativeSocket(s), reinterpret_cast<sockaddr*>(&sa), length) == 0) return 0;
  return WSAGetLastError();
}

int querySocket(Socket s, Readiness mode) {
  if (s == kNoSocket) return -1;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(nativeSocket(s), &set);
  timeval zero = {0, 0};
  fd_set* read = mode == Readiness::Read ? &set : nullptr;
  fd_set* write = mode == Readiness::Write ? &set : nullptr;
  fd_set* exception = mode == Readiness::Exception ? &set : nullptr;
  // The descriptor count is ignored by Windows Sockets.
  int r = select(0, read, write, exception, &zero);
  if (r == SOCKET_ERROR) return -1;
  return FD_ISSET(nativeSocket(s), &set) ? 1 : 0;
}

int queryRoom(Socket s) {
  // One select cannot tell an exception from room without a set for each.
  if (querySocket(s, Readiness::Exception) != 0) return -1;
  return querySocket(s, Readiness::Write) != 0 ? 1 : 0;
}

int sendBytes(Socket s, const void* bytes, int count) {
  if (s == kNoSocket) return -1;
  int r = send(nativeSocket(s), static_cast<const char*>(bytes), count, 0);
  return r == SOCKET_ERROR ? -1 : r;
}

// The socket is in blocking mode once connected: it is switched to
// non-blocking for this one send, so that a socket with little room takes
// what it can and the call never waits.
int sendAvailable(Socket s, const void* bytes, int count) {
  if (s == kNoSocket) return -1;
  u_long on = 1, off = 0;
  if (ioctlsocket(nativeSocket(s), static_cast<long>(FIONBIO), &on) != 0) return -1;
  int r = send(nativeSocket(s), static_cast<const char*>(bytes), count, 0);
  const int error = r == SOCKET_ERROR ? WSAGetLastError() : 0;
  ioctlsocket(nativeSocket(s), static_cast<long>(FIONBIO), &off);
  if (r != SOCKET_ERROR) return r;
  if (error == WSAEWOULDBLOCK) return 0;
  WSASetLastError(error);
  return -1;
}

// Received only once the readiness query says bytes (or the peer's close)
// are there, so that a socket in blocking mode never blocks here.
int receiveWaiting(Socket s, void* area, int size) {
  if (s == kNoSocket) return -1;
  if (size <= 0) return 0;
  const int ready = querySocket(s, Readiness::Read);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  int r = recv(nativeSocket(s), static_cast<char*>(area), size, 0);
  if (r == 0 || r == SOCKET_ERROR) return -1;
  return r;
}

int awaitSocket(Socket s, Readiness mode, int32_t timeoutMs) {
  if (s == kNoSocket) return -1;
  if (timeoutMs != 0) shared::countWait();
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(nativeSocket(s), &ready);
  FD_SET(nativeSocket(s), &failed);
  timeval limit = {static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  fd_set* read = mode == Readiness::Write ? nullptr : &ready;
  fd_set* write = mode == Readiness::Write ? &ready : nullptr;
  // The descriptor count is ignored by Windows Sockets.
  int r = select(0, read, write, &failed, timeoutMs < 0 ? nullptr : &limit);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

namespace shared {

// The answer is a Windows Sockets number; the library reports the name
// lookup numbers only, the general failure for anything else.
int systemLookup(const char* name, AddressList* list) {
  const addrinfo hints = streamLookupHints();
  addrinfo* result = nullptr;
  int status = getaddrinfo(name, nullptr, &hints, &result);
  if (status != 0) {
    return status >= WSAHOST_NOT_FOUND && status <= WSANO_DATA ? status : WSANO_DATA;
  }
  addressesOf(result, list);
  freeaddrinfo(result);
  return list->count > 0 ? 0 : WSANO_DATA;
}

// Windows waits on sockets only: the pair is a datagram socket on loopback
// and a second one connected to it.
bool openWakePair(WakePair* pair) {
  SOCKET readEnd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET writeEnd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in sa;
  int length = sizeof sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool made = readEnd != INVALID_SOCKET && writeEnd != INVALID_SOCKET &&
                    bind(readEnd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                    getsockname(readEnd, reinterpret_cast<sockaddr*>(&sa), &length) == 0 &&
                    connect(writeEnd, reinterpret_cast<sockaddr*>(&sa), length) == 0;
  pair->readEnd = made ? socketValueOf(readEnd) : kNoSocket;
  pair->writeEnd = made ? socketValueOf(writeEnd) : kNoSocket;
  if (pair->readEnd != kNoSocket && pair->writeEnd != kNoSocket) return true;
  if (pair->readEnd == kNoSocket && readEnd != INVALID_SOCKET) closesocket(readEnd);
  if (pair->writeEnd == kNoSocket && writeEnd != INVALID_SOCKET) closesocket(writeEnd);
  closeWakePair(*pair);
  return false;
}

void raiseWake(const WakePair& pair) {
  const char one = 1;
  send(nativeSocket(pair.writeEnd), &one, 1, 0);
}

void closeWakePair(const WakePair& pair) {
  if (pair.readEnd != kNoSocket) closesocket(nativeSocket(pair.readEnd));
  if (pair.writeEnd != kNoSocket) closesocket(nativeSocket(pair.writeEnd));
}

}  // namespace shared

// ---- Random bytes ----------------------------------------------------------

// The system's random source lives in advapi32 (exported as
// SystemFunction036); it is looked up once, when first needed, so that the
// DLL links nothing beyond what it always used.
using GenerateRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);

int randomBytes(void* area, int count) {
  static const GenerateRandom generate = [] {
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    return advapi != nullptr ? lookUp<GenerateRandom>(advapi, "SystemFunction036") : nullptr;
  }();
  if (generate == nullptr || count < 0) return -1;
  return generate(area, static_cast<ULONG>(count)) ? 0 : -1;
}

int localHostName(char* area, int size) {
  if (size < 1) return -1;
  if (gethostname(area, size) != 0) {
    area[0] = 0;
    return -1;
  }
  area[size - 1] = 0;
  return 0;
}

// Linger stays off, as sockets are made: closesocket returns at once and the
// system delivers what is still queued in the background. A lingering close
// would hold the caller (and the library lock) while a server stops reading.
void closeSocket(Socket s) {
  if (s == kNoSocket) return;
  closesocket(nativeSocket(s));
  shared::countSocketClose();
}

int localAddress(Socket s, NetAddress* address) {
  if (s == kNoSocket) return -1;
  sockaddr_storage sa;
  int len = sizeof sa;
  if (getsockname(nativeSocket(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  return addressOf(reinterpret_cast<sockaddr*>(&sa), address) ? 0 : -1;
}

// ---- Files -------------------------------------------------------------------

int fileCreate(const char* path) {
  return fileValueOf(openFile(path, GENERIC_WRITE, kShareAll, CREATE_ALWAYS));
}

// A file on disk gets the owner-only access list before it is emptied, so
// that a file whose access cannot be restricted keeps its contents and is
// refused. Windows has no owner-only mode bits: the access list is the
// equivalent, and administrators can still take a file over, as root can.
int fileCreatePrivate(const char* path) {
  HANDLE h = openFile(path, GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return -1;
  static const OwnerOnlyAccess ownerOnly("");
  bool onDisk = GetFileType(h) == FILE_TYPE_DISK;
  if (onDisk && (!ownerOnly.applyTo(h) || !SetEndOfFile(h))) {
    CloseHandle(h);
    return -1;
  }
  return fileValueOf(h);
}

int fileOpenRead(const char* path) {
  // A directory cannot be opened this way: it is not a file to read.
  return fileValueOf(openFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
}

int fileRead(int handle, void* area, int count) {
  if (handle <= 0 || count < 0) return -1;
  DWORD got = 0;
  if (!ReadFile(nativeFile(handle), area, static_cast<DWORD>(count), &got, nullptr)) return -1;
  shared::countFileBytes(static_cast<int>(got));
  return static_cast<int>(got);
}

int64_t fileSize(int handle) {
  LARGE_INTEGER size;
  if (handle <= 0 || GetFileType(nativeFile(handle)) != FILE_TYPE_DISK ||
      !GetFileSizeEx(nativeFile(handle), &size)) {
    return -1;
  }
  return static_cast<int64_t>(size.QuadPart);
}

int tempDirectory(char* area, int size) {
  char path[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof path, path);
  if (length == 0 || length > MAX_PATH) return -1;
  while (length > 1 && (path[length - 1] == '\\' || path[length - 1] == '/')) --length;
  if (size < 1 || length >= static_cast<DWORD>(size)) return -1;
  memcpy(area, path, length);
  area[length] = 0;
  return static_cast<int>(length);
}

int fileWrite(int handle, const void* bytes, int count) {
  if (handle <= 0 || count < 0) return -1;
  const char* p = static_cast<const char*>(bytes);
  int written = 0;
  // A write may be taken in parts; the caller sees one whole write.
  while (written < count) {
    DWORD put = 0;
    if (!WriteFile(nativeFile(handle), p + written, static_cast<DWORD>(count - written), &put,
                   nullptr) ||
        put == 0) {
      return -1;
    }
    written += static_cast<int>(put);
  }
  return written;
}

void fileClose(int handle) {
  if (handle > 0) CloseHandle(nativeFile(handle));
}

// ---- Memory ----------------------------------------------------------------

void* allocateZeroed(size_t size) { return GlobalAlloc(GPTR, size); }
void freeBlock(void* block) {
  if (block != nullptr) GlobalFree(block);
}

// ---- Lock --------------------------------------------------------------------

struct Lock {
  CRITICAL_SECTION section;
};
Lock* lockCreate() {
  Lock* lock = new Lock;
  InitializeCriticalSection(&lock->section);
  return lock;
}
void lockTake(Lock* lock) { EnterCriticalSection(&lock->section); }
void lockRelease(Lock* lock) { LeaveCriticalSection(&lock->section); }
void lockDestroy(Lock* lock) {
  DeleteCriticalSection(&lock->section);
  delete lock;
}

// ---- Time ------------------------------------------------------------------

uint32_t tickCount() { return static_cast<uint32_t>(GetTickCount()) + shared::tickOffset(); }

void sleepMs(uint32_t ms) {
  if (ms > 0) shared::countWait();
  Sleep(ms);
}

void yieldThread() { Sleep(0); }

// FILETIME counts 100 ns steps from 1601; 1970 is 11,644,473,600 s later.
int64_t unixTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t steps =
      (static_cast<int64_t>(now.dwHighDateTime) << 32) | static_cast<int64_t>(now.dwLowDateTime);
  return steps / 10000000 - 11644473600LL;
}

int localTime(LocalTime* out, int32_t* biasMinutes) {
  int fixedResult = 0;
  if (shared::fixedLocalTime(out, biasMinutes, &fixedResult)) return fixedResult;
  SYSTEMTIME t;
  GetLocalTime(&t);
  out->year = t.wYear;
  out->month = t.wMonth;
  out->dayOfWeek = t.wDayOfWeek;
  out->day = t.wDay;
  out->hour = t.wHour;
  out->minute = t.wMinute;
  out->second = t.wSecond;
  TIME_ZONE_INFORMATION zone;
  DWORD result = GetTimeZoneInformation(&zone);
  // A failed query leaves the zone at UTC; "unknown" (a zone without
  // daylight time) is standard time.
  *biasMinutes = result == TIME_ZONE_ID_INVALID ? 0 : static_cast<int32_t>(zone.Bias);
  return result == TIME_ZONE_ID_DAYLIGHT ? 2 : 1;
}

// ---- Message box ----------------------------------------------------------

void messageBox(const char* text, const char* title) {
  MessageSink sink = shared::messageSink();
  if (sink != nullptr) {
    sink(text, title);
    return;
  }
  if (hasVisibleDesktop() &&
      MessageBoxA(nullptr, text, title, MB_OK | MB_ICONWARNING | MB_TASKMODAL) != 0) {
    return;
  }
  fprintf(stderr, "[%s] %s\n", title, text);
}

// ---- Files that must not replace others ----------------------------------

char pathSeparator() { return '\\'; }

int fileCreateNew(const char* path) {
  HANDLE h = openFile(path, GENERIC_WRITE, kShareAll, CREATE_NEW);
  if (h != INVALID_HANDLE_VALUE) return fileValueOf(h);
  // Anything of that name, a directory too, is left untouched.
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? kFileExists : -1;
}

int fileCloseChecked(int handle) {
  if (handle <= 0) return -1;
  return CloseHandle(nativeFile(handle)) ? 0 : -1;
}

int fileRemove(const char* path) { return DeleteFileA(path) ? 0 : -1; }

// ---- Character sets and UTF-8 file names --------------------------------

namespace {

bool sameName(const char* a, const char* b) { return _stricmp(a, b) == 0; }

// Charsets the system has no code page for, converted here: ISO-8859-10 and
// ISO-8859-14 through the tables of their upper halves (below 0xA0 they are
// ISO-8859-1), and ISO-2022-JP through Shift_JIS, which every system has
// (its own ISO-2022-JP code page is not everywhere).
constexpr UINT kLatin6 = 0x10000 + 10;
constexpr UINT kLatin8 = 0x10000 + 14;
constexpr UINT kIso2022Jp = 50220;
const wchar_t kLatin6Upper[96] = {
    0x00A0, 0x0104, 0x0112, 0x0122, 0x012A, 0x0128, 0x0136, 0x00A7, 0x013B, 0x0110, 0x0160, 0x0166,
    0x017D, 0x00AD, 0x016A, 0x014A, 0x00B0, 0x0105, 0x0113, 0x0123, 0x012B, 0x0129, 0x0137, 0x00B7,
    0x013C, 0x0111, 0x0161, 0x0167, 0x017E, 0x2015, 0x016B, 0x014B, 0x0100, 0x00C1, 0x00C2, 0x00C3,
    0x00C4, 0x00C5, 0x00C6, 0x012E, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x0116, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x0145, 0x014C, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x0168, 0x00D8, 0x0172, 0x00DA, 0x00DB,
    0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x0101, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x012F,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x0117, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x0146, 0x014D, 0x00F3,
    0x00F4, 0x00F5, 0x00F6, 0x0169, 0x00F8, 0x0173, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x0138};
const wchar_t kLatin8Upper[96] = {
    0x00A0, 0x1E02, 0x1E03, 0x00A3, 0x010A, 0x010B, 0x1E0A, 0x00A7, 0x1E80, 0x00A9, 0x1E82, 0x1E0B,
    0x1EF2, 0x00AD, 0x00AE, 0x0178, 0x1E1E, 0x1E1F, 0x0120, 0x0121, 0x1E40, 0x1E41, 0x00B6, 0x1E56,
    0x1E81, 0x1E57, 0x1E83, 0x1E60, 0x1EF3, 0x1E84, 0x1E85, 0x1E61, 0x00C0, 0x00C1, 0x00C2, 0x00C3,
    0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0174, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x1E6A, 0x00D8, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x00DD, 0x0176, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0175, 0x00F1, 0x00F2, 0x00F3,
    0x00F4, 0x00F5, 0x00F6, 0x1E6B, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x0177, 0x00FF};

// The code page of a MIME charset name, or 0 when there is none for it.
UINT codePageOf(const char* charset) {
  static const struct {
    const char* name;
    UINT codePage;
  } named[] = {
      {"utf-8", CP_UTF8},
      {"utf8", CP_UTF8},
      {"us-ascii", 20127},
      {"ascii", 20127},
      {"latin1", 28591},
      {"koi8-r", 20866},
      {"koi8-u", 21866},
      {"shift_jis", 932},
      {"shift-jis", 932},
      {"sjis", 932},
      {"x-sjis", 932},
      {"cp932", 932},
      {"iso-2022-jp", kIso2022Jp},
      {"euc-jp", 20932},
      {"gb2312", 936},
      {"gbk", 936},
      {"cp936", 936},
      {"gb18030", 54936},
      {"big5", 950},
      {"cp950", 950},
      {"euc-kr", 949},
      {"ks_c_5601-1987", 949},
      {"iso-8859-11", 874},
      {"tis-620", 874},
  };
  for (const auto& entry : named) {
    if (sameName(charset, entry.name)) return entry.codePage;
  }
  // "iso-8859-N" (N 1 to 15, 12 never existed) and "windows-125N"/"cp125N".
  unsigned number = 0;
  char rest = 0;
  if (_strnicmp(charset, "iso-8859-", 9) == 0 && sscanf(charset + 9, "%u%c", &number, &rest) == 1 &&
      number >= 1 && number <= 15 && number != 12) {
    if (number == 10) return kLatin6;
    if (number == 14) return kLatin8;
    return 28590 + number;
  }
  if ((_strnicmp(charset, "windows-", 8) == 0 &&
       sscanf(charset + 8, "%u%c", &number, &rest) == 1) ||
      (_strnicmp(charset, "cp", 2) == 0 && sscanf(charset + 2, "%u%c", &number, &rest) == 1)) {
    if (number >= 1250 && number <= 1258) return number;
  }
  return 0;
}

void wideFromTable(const wchar_t* upper, const char* bytes, int32_t count, std::wstring* wide) {
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    wide->push_back(c < 0xA0 ? static_cast<wchar_t>(c) : upper[c - 0xA0]);
  }
}

// ISO-2022-JP rewritten as Shift_JIS: JIS X 0208 pairs (after ESC $ @ or
// ESC $ B) are moved into the Shift_JIS ranges, half-width katakana (after
// ESC ( I) gain their high bit, ASCII and JIS-Roman (after ESC ( B or
// ESC ( J) stay. False on a byte the encoding does not allow.
bool shiftJisOf(const char* bytes, int32_t count, std::string* out) {
  enum { kAscii, kKanji, kKatakana } mode = kAscii;
  for (int32_t i = 0; i < count; ++i) {
    const unsigned c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      if (i + 2 >= count) return false;
      const char a = bytes[i + 1];
      const char b = bytes[i + 2];
      if (a == '$' && (b == '@' || b == 'B')) {
        mode = kKanji;
      } else if (a == '(' && (b == 'B' || b == 'J')) {
        mode = kAscii;
      } else if (a == '(' && b == 'I') {
        mode = kKatakana;
      } else {
        return false;
      }
      i += 2;
    } else if (c >= 0x80) {
      return false;
    } else if (mode == kAscii || c == '\r' || c == '\n') {
      out->push_back(static_cast<char>(c));
    } else if (mode == kKatakana) {
      if (c < 0x21 || c > 0x5F) return false;
      out->push_back(static_cast<char>(c + 0x80));
    } else {
      if (i + 1 >= count) return false;
      const unsigned j2 = static_cast<unsigned char>(bytes[++i]);
      if (c < 0x21 || c > 0x7E || j2 < 0x21 || j2 > 0x7E) return false;
      const unsigned s1 = ((c + 1) >> 1) + (c <= 0x5E ? 0x70 : 0xB0);
      const unsigned s2 = j2 + ((c & 1) != 0 ? (j2 >= 0x60 ? 0x20 : 0x1F) : 0x7E);
      out->push_back(static_cast<char>(s1));
      out->push_back(static_cast<char>(s2));
    }
  }
  return true;
}

// The bytes as a wide text through the code page (or a table of this
// file); false when they are not valid in it.
bool wideText(UINT codePage, const char* bytes, int32_t count, std::wstring* wide) {
  if (codePage == kLatin6 || codePage == kLatin8) {
    wideFromTable(codePage == kLatin6 ? kLatin6Upper : kLatin8Upper, bytes, count, wide);
    return true;
  }
  std::string shiftJis;
  if (codePage == kIso2022Jp) {
    if (!shiftJisOf(bytes, count, &shiftJis)) return false;
    codePage = 932;
    bytes = shiftJis.data();
    count = static_cast<int32_t>(shiftJis.size());
  }
  if (count == 0) return true;
  const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, count, nullptr, 0);
  if (length <= 0) return false;
  wide->assign(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, count, &(*wide)[0], length);
  return true;
}

// A path as a wide text: read as UTF-8, or in the system's code page when
// it is not UTF-8 (a directory the application named in that code page);
// empty when neither reads it.
std::wstring widePath(const char* path) {
  UINT codePage = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  int length = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
  if (length <= 0) {
    codePage = CP_ACP;
    flags = 0;
    length = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
  }
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, flags, path, -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length) - 1);
  // The library's paths may separate directories with '/', as on POSIX.
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

// Windows' own limit on a path, and the length from which a directory's
// path leaves too little room for the names in it: from there on a path
// goes to the system in its "\\?\" form.
constexpr size_t kLongFormFrom = MAX_PATH - 12;

// The path made whole by the system (the current directory, "." and ".."
// resolved, as every short path is); empty when it cannot be.
std::wstring fullPath(const std::wstring& wide) {
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return std::wstring();
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
  if (length == 0 || length >= full.size()) return std::wstring();
  full.resize(length);
  return full;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

// A whole path in the "\\?\" form (a network path as "\\?\UNC\server\share").
std::wstring longForm(const std::wstring& full) {
  if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) return full;
  if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A UTF-8 path as the wide file calls take it: as it is while short, and in
// the "\\?\" form once the whole path reaches kLongFormFrom characters.
// Empty when it cannot be read.
std::wstring systemPath(const char* path) {
  const std::wstring wide = widePath(path);
  if (wide.empty()) return wide;
  const std::wstring full = fullPath(wide);
  if (full.size() < kLongFormFrom || startsWith(wide, L"\\\\?\\")) return wide;
  return full.empty() ? std::wstring() : longForm(full);
}

// The characters of a whole path that name its root ("C:\" or
// "\\server\share\", either in the "\\?\" form): no directory is made
// there.
size_t rootLength(const std::wstring& path) {
  size_t at = 0;
  bool network = startsWith(path, L"\\\\");
  if (startsWith(path, L"\\\\?\\UNC\\")) {
    at = 8;
  } else if (startsWith(path, L"\\\\?\\")) {
    at = 4;
    network = false;
  } else if (network) {
    at = 2;
  }
  // A drive: its letter, the colon and the separator.
  if (!network) return path.size() >= at + 3 ? at + 3 : path.size();
  // The server's name and the share's.
  for (int part = 0; part < 2 && at < path.size(); ++part) {
    const size_t separator = path.find(L'\\', at);
    at = separator == std::wstring::npos ? path.size() : separator + 1;
  }
  return at;
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

int32_t convertToUtf8(const char* charset, const char* bytes, int32_t count, char* area,
                      int32_t size) {
  if (size < 1 || count < 0) return -1;
  area[0] = 0;
  const UINT codePage = codePageOf(charset);
  std::wstring wide;
  if (codePage == 0 || !wideText(codePage, bytes, count, &wide)) return -1;
  if (wide.empty()) return 0;
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         area, size - 1, nullptr, nullptr);
  if (length <= 0) return -1;
  area[length] = 0;
  return length;
}

int fileCreateNewUtf8(const char* path) {
  const std::wstring wide = systemPath(path);
  if (wide.empty()) return -1;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return fileValueOf(h);
  // Anything of that name, a directory too, is left untouched.
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES ? kFileExists : -1;
}

int fileRemoveUtf8(const char* path) {
  const std::wstring wide = systemPath(path);
  return !wide.empty() && DeleteFileW(wide.c_str()) ? 0 : -1;
}

int fileCreateUtf8(const char* path) {
  const std::wstring wide = systemPath(path);
  if (wide.empty()) return -1;
  return fileValueOf(CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

int makeDirectories(const char* path) {
  if (path[0] == 0) return 0;
  const std::wstring wide = widePath(path);
  const std::wstring full = wide.empty() ? std::wstring() : fullPath(wide);
  if (full.empty()) return -1;
  // The long form throughout: the directories above a long one are short,
  // and one form keeps the root the same for all of them.
  const std::wstring whole = longForm(full);
  static const OwnerOnlyAccess ownerOnly("OICI");
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, ownerOnly.descriptor(), FALSE};
  SECURITY_ATTRIBUTES* access = ownerOnly.descriptor() != nullptr ? &attributes : nullptr;
  for (size_t end = rootLength(whole); end <= whole.size(); ++end) {
    if (end < whole.size() && whole[end] != L'\\') continue;
    if (whole[end - 1] == L'\\') continue;
    const std::wstring part = whole.substr(0, end);
    if (isDirectory(part)) continue;
    if (!CreateDirectoryW(part.c_str(), access) && GetLastError() != ERROR_ALREADY_EXISTS)
      return -1;
  }
  return isDirectory(whole) ? 0 : -1;
}

// ---- Files of their owner's alone ------------------------------------------

namespace {

// CREATE_NEW never opens what exists, a reparse point included; the access
// list names the user alone.
SECURITY_ATTRIBUTES* ownerOnlyFile(SECURITY_ATTRIBUTES* attributes) {
  static const OwnerOnlyAccess ownerOnly("");
  *attributes = {sizeof *attributes, ownerOnly.descriptor(), FALSE};
  return ownerOnly.descriptor() != nullptr ? attributes : nullptr;
}

constexpr DWORD kNewFileFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

}  // namespace

int fileCreateOwnNew(const char* path) {
  SECURITY_ATTRIBUTES attributes;
  HANDLE h = CreateFileA(path, GENERIC_WRITE, kShareAll, ownerOnlyFile(&attributes), CREATE_NEW,
                         kNewFileFlags, nullptr);
  if (h != INVALID_HANDLE_VALUE) return fileValueOf(h);
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? kFileExists : -1;
}

int fileCreateOwnNewUtf8(const char* path) {
  const std::wstring wide = systemPath(path);
  if (wide.empty()) return -1;
  SECURITY_ATTRIBUTES attributes;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, ownerOnlyFile(&attributes),
                         CREATE_NEW, kNewFileFlags, nullptr);
  if (h != INVALID_HANDLE_VALUE) return fileValueOf(h);
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES ? kFileExists : -1;
}

bool isLinkUtf8(const char* path) {
  std::wstring wide = systemPath(path);
  while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  const DWORD attributes =
      wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace plat
