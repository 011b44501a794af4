// Connecting to a server and ending the connection.
#include "driver/connect.h"

#include <cstring>

#include "driver/driver.h"
#include "driver/operation.h"
#include "driver/protocols.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/net_address.h"
#include "frame/params.h"
#include "frame/slots.h"
#include "frame/text.h"
#include "pel32.h"

namespace pel {
namespace {

// From now on the channel has no socket, in the block and in its entry.
void forgetSocket(ChannelBlock* b) {
  b->socket = plat::kNoSocket;
  channelTable[b->channel].socket = plat::kNoSocket;
}

void waitForBlockingCall() {
  while (plat::blockingCallInProgress()) {
    plat::sleepMs(static_cast<uint32_t>(globalParams.pollSleep));
  }
}

// Overlapping attempts (integer parameter 111) start one after another at
// this distance, as RFC 8305 recommends.
constexpr uint32_t kAttemptDelay = 250;
// With more than one attempt under way the waiting hooks give one socket, so
// a loop that waits on them is woken this often to look at the others.
constexpr int32_t kAttemptsLookInterval = 50;

// Room for the host name the system gives: longer than any system's.
constexpr int32_t kHostNameArea = 512;

bool isLiteral(const char* name) {
  plat::NetAddress address;
  return isDottedQuad(name) || parseIPv6(name, &address);
}

// An address that merely repeats the name's first bytes is not usable.
bool echoesName(const plat::NetAddress& address, const char* name) {
  for (int i = 0; i < 4; ++i) {
    if (address.bytes[i] != static_cast<uint8_t>(name[i])) return false;
  }
  return true;
}

void addAddress(plat::AddressList* list, const plat::NetAddress& address) {
  if (list->count < plat::kMaxAddresses) list->items[list->count++] = address;
}

// The addresses in the order the designed connect tries them: the first
// IPv4 address first (when it is usable), then the others in the system's
// order.
void designedOrder(const char* name, const plat::AddressList& found, plat::AddressList* order) {
  order->count = 0;
  int first = -1;
  for (int i = 0; i < found.count && first < 0; ++i) {
    if (found.items[i].family == plat::kIPv4) first = i;
  }
  if (first >= 0 && ipv4Value(found.items[first]) != 0 && !echoesName(found.items[first], name)) {
    addAddress(order, found.items[first]);
  }
  for (int i = 0; i < found.count; ++i) {
    if (i != first) addAddress(order, found.items[i]);
  }
}

// The order of RFC 8305 section 4: the families alternate, beginning with
// the family the system put first.
void alternatingOrder(const plat::AddressList& found, plat::AddressList* order) {
  order->count = 0;
  if (found.count == 0) return;
  uint8_t family = found.items[0].family;
  bool taken[plat::kMaxAddresses] = {};
  while (order->count < found.count) {
    int pick = -1;
    for (int i = 0; i < found.count && pick < 0; ++i) {
      if (!taken[i] && found.items[i].family == family) pick = i;
    }
    for (int i = 0; i < found.count && pick < 0; ++i) {
      if (!taken[i]) pick = i;
    }
    taken[pick] = true;
    addAddress(order, found.items[pick]);
    family = family == plat::kIPv4 ? plat::kIPv6 : plat::kIPv4;
  }
}

// The server's addresses into `addresses`, in the order they are tried:
// 1 with at least one, 0 when the name gives none that is usable, or the
// negated lookup error.
int32_t findAddresses(ChannelBlock* b) {
  b->addresses.count = 0;
  b->addressTried = 0;
  plat::NetAddress literal;
  if (isDottedQuad(b->serverName)) {
    addAddress(&b->addresses, ipv4Address(parseDottedQuad(b->serverName)));
    return 1;
  }
  if (parseIPv6(b->serverName, &literal)) {
    addAddress(&b->addresses, literal);
    return 1;
  }
  plat::AddressList found = {};
  int error;
  if (b->lookup != nullptr) {
    error = plat::takeLookup(b->lookup, &found);
    b->lookup = nullptr;
  } else {
    waitForBlockingCall();
    error = plat::lookupHost(b->serverName, &found);
  }
  if (error != 0) return -error;
  if (b->overlapConnects) {
    alternatingOrder(found, &b->addresses);
  } else {
    designedOrder(b->serverName, found, &b->addresses);
  }
  return b->addresses.count > 0 ? 1 : 0;
}

bool moreAddresses(const ChannelBlock* b) { return b->addressTried + 1 < b->addresses.count; }

const plat::NetAddress& currentAddress(const ChannelBlock* b) {
  return b->addresses.items[b->addressTried];
}

void logAddress(ChannelBlock* b, const char* format, const plat::NetAddress& address) {
  if (!logOpen(b)) return;
  char text[kAddressText];
  formatAddress(address, text, sizeof text);
  logFormat(b, format, text);
}

// The time the attempt at the current address may take: with further
// addresses to try one after another, its share of the time left; with
// overlapping attempts, until the next one starts.
uint32_t attemptDeadline(const ChannelBlock* b, uint32_t now, uint32_t overall) {
  if (!moreAddresses(b)) return overall;
  uint32_t end;
  if (b->overlapConnects) {
    end = now + kAttemptDelay;
  } else {
    const uint32_t left = tickBefore(now, overall) ? overall - now : 0;
    end = now + left / static_cast<uint32_t>(b->addresses.count - b->addressTried);
  }
  return tickBefore(end, overall) ? end : overall;
}

// Ends the attempt at the current address: its socket goes at once (an
// attempt that never connected needs no pause), and the next address is
// tried.
void dropAttempt(ChannelBlock* b, const char* why) {
  logAddress(b, why, currentAddress(b));
  plat::closeSocket(b->socket);
  forgetSocket(b);
  ++b->addressTried;
  goTo(b, State::Connect);
}

// Overlapping attempts: the socket of the current attempt waits among the
// earlier ones while the next one starts.
void keepAttempt(ChannelBlock* b) {
  b->earlierAttempts[b->addressTried] = b->socket;
  forgetSocket(b);
  ++b->addressTried;
  goTo(b, State::Connect);
}

// An earlier overlapping attempt that has connected becomes the channel's
// socket; one that failed is closed. True when one has connected.
bool takeEarlierAttempt(ChannelBlock* b) {
  for (int i = 0; i < plat::kMaxAddresses; ++i) {
    const plat::Socket s = b->earlierAttempts[i];
    if (s == plat::kNoSocket) continue;
    if (socketReady(s, kException)) {
      logAddress(b, "Cannot connect to %s\r\n", b->addresses.items[i]);
      plat::closeSocket(s);
      b->earlierAttempts[i] = plat::kNoSocket;
    } else if (socketReady(s, kWritable)) {
      b->earlierAttempts[i] = plat::kNoSocket;
      plat::closeSocket(b->socket);
      b->socket = s;
      channelTable[b->channel].socket = s;
      b->addressTried = i;
      return true;
    }
  }
  return false;
}

bool earlierAttemptsPending(const ChannelBlock* b) {
  for (plat::Socket s : b->earlierAttempts) {
    if (s != plat::kNoSocket) return true;
  }
  return false;
}

}  // namespace

int validServerName(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p == '<' || *p == '>' || *p == '@') return 0;
    bool printable = *p >= 32 && *p <= 126;
    bool upper = *p >= 192;
    if (!printable && !upper) return 0;
  }
  return 1;
}

int isDottedQuad(const char* text) {
  const char* p = text;
  for (int field = 0; field < 4; ++field) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      if (value > 255) return 0;
      ++p;
    }
    if (field < 3) {
      if (*p != '.') return 0;  // a non-digit, or the end before the fourth field
      ++p;
    }
  }
  // A name that merely begins with one ("127.0.0.1.example.invalid") is a
  // name to look up, not an address.
  return *p == 0 ? 1 : 0;
}

uint32_t parseDottedQuad(const char* text) {
  uint32_t address = 0;
  const char* p = text;
  for (int field = 0; field < 4; ++field) {
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
    address = (address << 8) | (value & 0xFF);
    if (*p == '.') ++p;
  }
  return address;
}

void localHostName(char* area, int32_t size) {
  area[0] = 0;
  plat::localHostName(area, size);
}

namespace {

// The host name as the system gave it to the first connect that asked for it
// in this process, asked once: away from the designed pace a connect takes
// it from here rather than making a system call for it each time.
const char* processHostName() {
  static const struct Name {
    char text[kHostNameArea];
    Name() { localHostName(text, kHostNameArea); }
  } name;
  return name.text;
}

}  // namespace

int32_t startConnect(ChannelBlock* b, const plat::NetAddress& address, int16_t port) {
  ChannelEntry& entry = channelTable[b->channel];
  if (address.family == plat::kIPv4) {
    logFormat(b, "Socket=%d, RemoteAddr=%x, RemotePort=%d\r\n", static_cast<int32_t>(b->socket),
              ipv4Value(address), static_cast<int32_t>(port));
  } else if (logOpen(b)) {
    char text[kAddressText];
    formatAddress(address, text, sizeof text);
    logFormat(b, "Socket=%d, RemoteAddr=%s, RemotePort=%d\r\n", static_cast<int32_t>(b->socket),
              text, static_cast<int32_t>(port));
  }
  entry.remoteAddress = address;
  entry.remotePort = static_cast<uint16_t>(port);
  entry.connectError = 0;
  int error = plat::connectSocket(b->socket, address, static_cast<uint16_t>(port));
  if (error != 0 && error != plat::kWouldBlock) {
    entry.connectError = -error;
    return -error;
  }
  return 1;
}

void startServerLookup(ChannelBlock* b, uint32_t now) {
  b->connectDeadline = 0;
  b->lookupRefused = 0;
  b->connectedAddress = plat::NetAddress{};
  // A blocking connect is asked for with the lookup in its step, as
  // designed; an address needs no lookup.
  if (b->nonBlocking != 1 || isLiteral(b->serverName)) return;
  b->lookup = plat::startLookup(b->serverName);
  if (b->lookup == nullptr) {
    b->lookupRefused = 1;
    return;
  }
  b->connectDeadline = now + static_cast<uint32_t>(globalParams.connectLimit);
  b->deadline = b->connectDeadline;
}

bool lookupPending(const ChannelBlock* b) {
  return b->lookup != nullptr && !plat::lookupFinished(b->lookup);
}

void endConnectAttempts(ChannelBlock* b) {
  plat::abandonLookup(b->lookup);
  b->lookup = nullptr;
  for (plat::Socket& s : b->earlierAttempts) {
    if (s != plat::kNoSocket) plat::closeSocket(s);
    s = plat::kNoSocket;
  }
}

bool connectAttemptTimedOut(ChannelBlock* b, uint32_t now) {
  if (b->nextState != stateNumber(State::AwaitConnect) || !moreAddresses(b)) return false;
  if (b->overlapConnects) {
    keepAttempt(b);
  } else {
    dropAttempt(b, "Connect to %s timed out\r\n");
  }
  b->deadline = 0;
  b->wakeTime = now;
  return true;
}

int32_t connectWaitLimit(const ChannelBlock* b, int32_t due) {
  if (!earlierAttemptsPending(b)) return due;
  return due < 0 || due > kAttemptsLookInterval ? kAttemptsLookInterval : due;
}

int32_t getLocalHostName(ChannelBlock* b, uint32_t now) {
  if (designedPace(b)) {
    localHostName(b->replyText, 2048);
  } else {
    copyText(b->replyText, processHostName(), kHostNameArea - 1);
  }
  logFormat(b, "LocalHost = '%s'\r\n", b->replyText);
  startServerLookup(b, now);
  goTo(b, State::FindServer);
  return 0;
}

int32_t findServerAddress(ChannelBlock* b, uint32_t) {
  logFormat(b, "Server = '%s'\r\n", b->serverName);
  if (b->lookupRefused) {
    b->lookupRefused = 0;
    return failStep(b, 0, kErrLookupDescriptors);
  }
  int32_t r = findAddresses(b);
  if (r < 1) return failStep(b, r, kErrServerNotFound);
  b->serverAddress = ipv4Value(currentAddress(b));
  goTo(b, State::Connect);
  logAddress(b, "ServerIP = %s\r\n", currentAddress(b));
  return 0;
}

int32_t createSocketAndConnect(ChannelBlock* b, uint32_t now) {
  // A session of an earlier connection the channel never closed is not
  // carried over to the new one.
  endTls(b);
  const plat::NetAddress& address = currentAddress(b);
  plat::lockTake(libraryLock);
  plat::Socket s = plat::createStreamSocket(address.family);
  plat::lockRelease(libraryLock);
  // No error exit: the state stays, and the next call tries again.
  if (s == plat::kNoSocket) return kErrInvalidSocket;
  if (b->nonBlocking == 1) {
    b->ioctlArg = 1;
    plat::setNonBlocking(s, b->ioctlArg);
  }
  // Fast mode: a short line (a header line, a command after data) goes out
  // at once rather than waiting for the acknowledgement of the one before.
  if (b->fastMode) plat::setNoDelay(s);
  b->socket = s;
  channelTable[b->channel].socket = s;
  // The connect limit runs from the lookup's start, or from the first
  // attempt when there was no lookup beside the driver.
  if (b->connectDeadline == 0) {
    b->connectDeadline = now + static_cast<uint32_t>(globalParams.connectLimit);
  }
  int32_t r = startConnect(b, address, b->port);
  if (r < 0 && moreAddresses(b)) {
    dropAttempt(b, "Cannot connect to %s\r\n");
    return 0;
  }
  if (r < 0) return failStep(b, r, kErrConnect);
  b->waitSocket = 0;
  b->wakeTime = now + static_cast<uint32_t>(globalParams.afterSendPause);
  b->deadline = attemptDeadline(b, now, b->connectDeadline);
  goTo(b, State::AwaitConnect);
  return 0;
}

namespace {

// The connect has succeeded on the channel's socket: the other attempts end.
int32_t connected(ChannelBlock* b, uint32_t now) {
  endConnectAttempts(b);
  b->connectedAddress = currentAddress(b);
  b->serverAddress = ipv4Value(b->connectedAddress);
  if (b->nonBlocking == 1) {
    b->ioctlArg = 0;
    plat::setNonBlocking(b->socket, b->ioctlArg);
  }
  paceReply(b, now);
  goTo(b, static_cast<StateId>(b->resumeState));
  return 0;
}

// The attempt at the current address has failed: the next address is
// tried, or the overlapping attempts still under way are waited for.
int32_t attemptFailed(ChannelBlock* b) {
  channelTable[b->channel].connectError = -plat::connectFailure(b->socket);
  if (moreAddresses(b)) {
    dropAttempt(b, "Cannot connect to %s\r\n");
    return 0;
  }
  if (!earlierAttemptsPending(b)) return failStep(b, 0, kErrConnect);
  logAddress(b, "Cannot connect to %s\r\n", currentAddress(b));
  plat::closeSocket(b->socket);
  forgetSocket(b);
  return 0;
}

}  // namespace

int32_t awaitConnect(ChannelBlock* b, uint32_t now) {
  if (takeEarlierAttempt(b)) return connected(b, now);
  plat::Socket s = channelTable[b->channel].socket;
  if (s == plat::kNoSocket) return 0;  // only earlier attempts are left
  const int room = socketRoom(s);
  if (room < 0) return attemptFailed(b);
  if (room == 0) {
    // A connect under way completes, or fails, as the socket turns writable.
    b->awaitedEvent = kAwaitRoom;
    return 0;
  }
  return connected(b, now);
}

int32_t sendQuit(ChannelBlock* b, uint32_t now) {
  return sendCommand(b, now, State::QuitReply, kErrSocketWrite, "QUIT");
}

int32_t readQuitReply(ChannelBlock* b, uint32_t) {
  const ProtocolHandler* protocol = protocolOf(b);
  // A channel whose protocol left no rule for its replies has no session
  // whose end could be answered: the connection simply ends.
  const int32_t polled = protocol != nullptr && protocol->replies != nullptr
                             ? pollReply(b, *protocol->replies, ReplyRule::Ending)
                             : 0;
  return onReply(b, polled, [&] {
    closeChannelSocket(b);
    goTo(b, State::Idle);
  });
}

void endTls(ChannelBlock* b) {
  plat::tlsClose(b->tls);
  b->tls = nullptr;
}

void closeChannelSocket(ChannelBlock* b) {
  // A lookup or connect attempts still under way end with the connection.
  endConnectAttempts(b);
  // What was received and not yet handed out belongs to this connection.
  dropInput(b);
  // The session ends before its socket, whichever way the channel drops it.
  endTls(b);
  logText(b, "Closing socket\r\n");
  // Bytes gathered for the socket go with it, and so do the waits for its
  // lines.
  discardOutput(b);
  wipeInput(b);
  b->replyUsed = 0;
  b->lineWaitStart = 0;
  if (b->socket == plat::kNoSocket) return;
  waitForBlockingCall();
  // A step that never waits closes without the pause (fast mode drops it
  // anyway); with nothing to wait for, the close needs no lock either, and
  // holds up no other channel.
  if (!stepsWait(b)) {
    plat::closeSocket(b->socket);
    forgetSocket(b);
    return;
  }
  plat::lockTake(libraryLock);
  // The close itself returns at once (the system finishes the connection), so
  // the lock is held for the pause alone. The 500 ms pause is kept on purpose:
  // it spaces a close from the next socket work on every channel.
  plat::closeSocket(b->socket);
  plat::sleepMs(plat::fixedPause(500));
  plat::lockRelease(libraryLock);
  forgetSocket(b);
}

}  // namespace pel
