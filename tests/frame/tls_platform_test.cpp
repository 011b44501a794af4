// The platform layer's TLS sessions against a TLS server of the test's own
// (tests/servers/tls, started by ctest through the tls_test_server
// fixture): one port per behaviour, certificates made for the run. The same
// tests run on every system, each through that system's TLS.
//
// Every loop here waits as a channel does: on the socket, for what the
// handshake or tlsWaitsFor names, and never while tlsPending reports bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "frame/net_address.h"
#include "frame/platform/platform.h"
#include "frame/platform/tls.h"
#include "support/files.h"
#include "support/wine.h"

namespace {

using plat::Readiness;
using plat::TlsResult;

// No wait in these tests should come near this: a wait that lasts it is a
// session that waits for the wrong thing (or a hang).
constexpr int32_t kWaitLimitMs = 20000;
constexpr size_t kMiB = 1 << 20;

struct TlsServers {
  std::map<std::string, std::string> values;

  int port(const std::string& behaviour) const {
    return std::atoi(at(behaviour + "_PORT").c_str());
  }
  const std::string& at(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) throw std::runtime_error("tls-servers.env has no " + key);
    return it->second;
  }
  const std::string& caFile() const { return at("CA_FILE"); }
  // A certificate's SHA-256 fingerprint in bytes, from its hex in the file.
  std::string fingerprint(const std::string& key) const {
    const std::string& hex = at(key);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  }
  const std::string& otherCaFile() const { return at("OTHER_CA_FILE"); }
  // Both CAs, the test CA second, with CR LF line ends.
  const std::string& bundleCaFile() const { return at("BUNDLE_CA_FILE"); }
};

const TlsServers& tlsServers() {
  static const TlsServers servers = [] {
    const char* path = std::getenv("PEL32_TLS_SERVERS_ENV");
    if (path == nullptr) {
      throw std::runtime_error(
          "PEL32_TLS_SERVERS_ENV is not set (ctest starts the server through the "
          "tls_test_server fixture)");
    }
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    TlsServers read;
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) read.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return read;
  }();
  return servers;
}

// The server's test pattern: position i holds (i * 7 + i / 251) % 256.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

// Where two byte strings first differ, for a readable failure.
std::string firstDifference(const std::string& got, const std::string& wanted) {
  size_t n = std::min(got.size(), wanted.size());
  size_t i = 0;
  while (i < n && got[i] == wanted[i]) ++i;
  return "got " + std::to_string(got.size()) + " bytes of " + std::to_string(wanted.size()) +
         ", first difference at " + std::to_string(i);
}

struct Options {
  std::string serverName = "localhost";
  std::string caFile;
  bool caFileOnly = false;
  bool verify = true;
  int minVersion = plat::kTlsVersion12;
  std::string pin;  // the fingerprint's bytes, or empty for none
  bool deferVerdict = false;
  bool resume = false;
};

// A connection to one of the server's ports with a session over it; closes
// both at the end.
class Session {
 public:
  Session(int port, const Options& options) : options_(options) {
    socket_ = plat::createStreamSocket(plat::kIPv4);
    if (socket_ == plat::kNoSocket) return;
    const plat::NetAddress loopback = pel::ipv4Address((127u << 24) + 1);
    if (plat::connectSocket(socket_, loopback, static_cast<uint16_t>(port)) != 0) return;
    plat::TlsOptions tlsOptions = {
        options_.serverName.c_str(),
        options_.caFile.c_str(),
        options_.caFileOnly,
        options_.verify,
        options_.minVersion,
        options_.pin.empty() ? nullptr
                             : reinterpret_cast<const unsigned char*>(options_.pin.data())};
    tlsOptions.deferVerdict = options_.deferVerdict;
    tlsOptions.port = port;
    tlsOptions.resume = options_.resume;
    tls_ = plat::tlsOpen(socket_, &tlsOptions);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    close();
    plat::closeSocket(socket_);
  }

  bool opened() const { return tls_ != nullptr; }
  plat::TlsSession* tls() const { return tls_; }
  plat::Socket socket() const { return socket_; }
  // Ends the session (the socket stays open).
  void close() {
    plat::tlsClose(tls_);
    tls_ = nullptr;
  }

  // The handshake to its end, waiting on the socket for what each step asks.
  TlsResult handshake() {
    for (;;) {
      TlsResult r = plat::tlsHandshake(tls_);
      if (r != TlsResult::WantRead && r != TlsResult::WantWrite) return r;
      Readiness wanted = r == TlsResult::WantRead ? Readiness::Read : Readiness::Write;
      if (plat::awaitSocket(socket_, wanted, kWaitLimitMs) != 1) {
        ADD_FAILURE() << "the handshake waited " << kWaitLimitMs << " ms for the socket";
        return TlsResult::Failed;
      }
    }
  }

  // Waits for what the last 0 of a receive or send was waiting for (the
  // socket's data before any), unless the session holds decrypted bytes.
  bool awaitProgress() {
    if (plat::tlsPending(tls_) > 0) return true;
    return plat::awaitSocket(socket_, plat::tlsWaitsFor(tls_), kWaitLimitMs) == 1;
  }

  // Everything the server sends until its close, received as a channel
  // does: wait (unless the session holds bytes), then take what is there,
  // through an area of `areaSize` bytes. `ended` tells whether the session
  // reported the close (-1) rather than a wait running out.
  std::string receiveAll(size_t areaSize, bool* ended, int* mostPending) {
    std::string got;
    std::string area(areaSize, '\0');
    *ended = false;
    for (;;) {
      if (!awaitProgress()) {
        ADD_FAILURE() << "waited " << kWaitLimitMs << " ms for the socket after " << got.size()
                      << " bytes";
        return got;
      }
      int r = plat::tlsReceive(tls_, &area[0], static_cast<int>(areaSize));
      if (r < 0) {
        *ended = true;
        return got;
      }
      got.append(area, 0, static_cast<size_t>(r));
      *mostPending = std::max(*mostPending, plat::tlsPending(tls_));
    }
  }

 private:
  Options options_;
  plat::Socket socket_ = plat::kNoSocket;
  plat::TlsSession* tls_ = nullptr;
};

Options trustingTheTestCa() {
  Options o;
  o.caFile = tlsServers().caFile();
  return o;
}

// ---- Data both ways ---------------------------------------------------------

class TlsEcho : public testing::TestWithParam<size_t> {};

// 1 MiB out and the same 1 MiB back, sending and receiving in one loop as a
// channel does; a small receive area leaves decrypted bytes in the session,
// which the loop must take without waiting for the socket.
TEST_P(TlsEcho, OneMebibyteBothWaysByteForByte) {
  const size_t areaSize = GetParam();
  Session session(tlsServers().port("ECHO"), trustingTheTestCa());
  ASSERT_TRUE(session.opened());
  ASSERT_EQ(session.handshake(), TlsResult::Done) << plat::tlsFailureText(session.tls());
  EXPECT_STREQ(plat::tlsFailureText(session.tls()), "");

  char area0[16];
  EXPECT_EQ(plat::tlsReceive(session.tls(), area0, sizeof area0), 0) << "nothing was sent yet";
  EXPECT_EQ(plat::tlsWaitsFor(session.tls()), Readiness::Read);

  const std::string sent = pattern(kMiB);
  std::string got, area(areaSize, '\0');
  size_t taken = 0;
  int mostPending = 0;
  while (got.size() < sent.size()) {
    bool moved = false;
    if (taken < sent.size()) {
      int n = plat::tlsSend(session.tls(), sent.data() + taken,
                            static_cast<int>(std::min<size_t>(sent.size() - taken, 100000)));
      ASSERT_GE(n, 0) << plat::tlsFailureText(session.tls());
      taken += static_cast<size_t>(n);
      moved = n > 0;
    }
    int r = plat::tlsReceive(session.tls(), &area[0], static_cast<int>(areaSize));
    ASSERT_GE(r, 0) << "after " << got.size() << " bytes: " << plat::tlsFailureText(session.tls());
    got.append(area, 0, static_cast<size_t>(r));
    mostPending = std::max(mostPending, plat::tlsPending(session.tls()));
    if (r == 0 && !moved) {
      ASSERT_TRUE(session.awaitProgress()) << "stalled after " << got.size() << " bytes";
    }
  }
  EXPECT_TRUE(got == sent) << firstDifference(got, sent);
  if (areaSize < 1000) {
    EXPECT_GT(mostPending, 0) << "records larger than the area were held";
  }
}

INSTANTIATE_TEST_SUITE_P(ReceiveAreas, TlsEcho, testing::Values(size_t{7}, size_t{65536}));

// A block the server sends at once arrives whole through a small area, and
// the server's TLS close after it ends the session's input.
TEST(TlsSession, BlockFromTheServerThenItsCloseEndsTheInput) {
  Session session(tlsServers().port("BLOCK"), trustingTheTestCa());
  ASSERT_TRUE(session.opened());
  ASSERT_EQ(session.handshake(), TlsResult::Done) << plat::tlsFailureText(session.tls());
  bool ended = false;
  int mostPending = 0;
  std::string got = session.receiveAll(1000, &ended, &mostPending);
  EXPECT_TRUE(ended) << "the session did not report the server's close";
  EXPECT_TRUE(got == pattern(kMiB)) << firstDifference(got, pattern(kMiB));
  EXPECT_GT(mostPending, 0);
}

// A peer that reads nothing: the sends fill the socket, then take nothing
// (0, waiting for room) while the ciphertext already taken stays queued,
// and the close neither waits for room nor loses its way. The kernel may
// grow the socket's buffer or the peer's window may open between two calls,
// so a later send may take more before the socket is full again: what holds
// is that no send fails and each 0 waits for room.
TEST(TlsSession, SendsStopAtAFullSocketAndTheCloseDoesNotWait) {
  Session session(tlsServers().port("STALL"), trustingTheTestCa());
  ASSERT_TRUE(session.opened());
  ASSERT_EQ(session.handshake(), TlsResult::Done) << plat::tlsFailureText(session.tls());
  const std::string block = pattern(65536);
  size_t taken = 0;
  for (int full = 0; full < 3; ++full) {
    int r = 0;
    while ((r = plat::tlsSend(session.tls(), block.data(), static_cast<int>(block.size()))) > 0) {
      taken += static_cast<size_t>(r);
      ASSERT_LT(taken, 256 * kMiB) << "the socket never filled up";
    }
    ASSERT_EQ(r, 0) << plat::tlsFailureText(session.tls());
    EXPECT_EQ(plat::tlsWaitsFor(session.tls()), Readiness::Write);
  }
  char area[16];
  EXPECT_EQ(plat::tlsReceive(session.tls(), area, sizeof area), 0);
  session.close();
}

// Sends of several records each that fill the socket before the echo is
// read: a send that takes nothing (0) is made again with the same bytes, as
// a channel does, and the echo comes back whole and in order. A full socket
// can stop a send with records made but not yet written, which the next
// call writes before it takes more; the echo server holds far less than the
// bytes sent, so the socket does fill.
TEST(TlsSession, LargeSendsStoppedByAFullSocketGoOnWithTheSameBytes) {
  Session session(tlsServers().port("ECHO"), trustingTheTestCa());
  ASSERT_TRUE(session.opened());
  ASSERT_EQ(session.handshake(), TlsResult::Done) << plat::tlsFailureText(session.tls());
  const std::string sent = pattern(32 * kMiB);
  std::string got, area(65536, '\0');
  size_t taken = 0;
  int stops = 0;
  int32_t stillMs = 0;
  while (got.size() < sent.size()) {
    bool moved = false;
    while (taken < sent.size()) {
      const int n = plat::tlsSend(session.tls(), sent.data() + taken,
                                  static_cast<int>(std::min<size_t>(sent.size() - taken, 200000)));
      ASSERT_GE(n, 0) << plat::tlsFailureText(session.tls());
      if (n == 0) {
        ++stops;
        ASSERT_EQ(plat::tlsWaitsFor(session.tls()), Readiness::Write);
        break;
      }
      taken += static_cast<size_t>(n);
      moved = true;
    }
    for (;;) {
      const int r = plat::tlsReceive(session.tls(), &area[0], static_cast<int>(area.size()));
      ASSERT_GE(r, 0) << "after " << got.size() << " bytes";
      if (r == 0) break;
      got.append(area, 0, static_cast<size_t>(r));
      moved = true;
    }
    if (moved) {
      stillMs = 0;
      continue;
    }
    // Either direction may be the one to move next: a short wait on what
    // the send waits for, then both are tried again.
    const Readiness wanted =
        taken < sent.size() ? plat::tlsWaitsFor(session.tls()) : Readiness::Read;
    if (plat::awaitSocket(session.socket(), wanted, 50) != 1) stillMs += 50;
    ASSERT_LT(stillMs, kWaitLimitMs) << "stalled after " << got.size() << " bytes back";
  }
  EXPECT_GT(stops, 0) << "the socket never filled";
  EXPECT_TRUE(got == sent) << firstDifference(got, sent);
}

// ---- Certificates --------------------------------------------------------

struct CertificateCase {
  const char* label;
  const char* port;
  const char* serverName;
  enum CaFile { kNone, kTestCa, kOtherCa, kBundle } caFile;
  bool caFileOnly;
  bool verify;
  TlsResult expected;
};

std::ostream& operator<<(std::ostream& out, const CertificateCase& c) { return out << c.label; }

class TlsCertificate : public testing::TestWithParam<CertificateCase> {};

// The handshake's result for each kind of certificate and each setting; a
// refusal explains itself with the system's code.
TEST_P(TlsCertificate, HandshakeResult) {
  const CertificateCase& c = GetParam();
  Options options;
  options.serverName = c.serverName;
  if (c.caFile == CertificateCase::kTestCa) options.caFile = tlsServers().caFile();
  if (c.caFile == CertificateCase::kOtherCa) options.caFile = tlsServers().otherCaFile();
  if (c.caFile == CertificateCase::kBundle) options.caFile = tlsServers().bundleCaFile();
  options.caFileOnly = c.caFileOnly;
  options.verify = c.verify;
  Session session(tlsServers().port(c.port), options);
  ASSERT_TRUE(session.opened());
  const TlsResult result = session.handshake();
  const std::string why = plat::tlsFailureText(session.tls());
  EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.expected)) << why;
  if (c.expected == TlsResult::Done) {
    EXPECT_EQ(why, "");
    // The session works: a line goes to the echo and comes back.
    ASSERT_EQ(plat::tlsSend(session.tls(), "ping\n", 5), 5);
    char line[8];
    int r = 0;
    while ((r = plat::tlsReceive(session.tls(), line, sizeof line)) == 0) {
      ASSERT_TRUE(session.awaitProgress());
    }
    EXPECT_EQ(std::string(line, r > 0 ? static_cast<size_t>(r) : 0), "ping\n");
  } else {
    EXPECT_NE(why, "");
    char area[8];
    EXPECT_EQ(plat::tlsReceive(session.tls(), area, sizeof area), -1)
        << "a refused session carries no data";
  }
}

using C = CertificateCase;
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsCertificate,
    testing::Values(
        C{"HostNameFromTheCaFile", "ECHO", "localhost", C::kTestCa, false, true, TlsResult::Done},
        C{"AddressFromTheCaFile", "ECHO", "127.0.0.1", C::kTestCa, false, true, TlsResult::Done},
        C{"CaFileOnly", "ECHO", "localhost", C::kTestCa, true, true, TlsResult::Done},
        C{"CaFileOnlyWithAnotherCa", "ECHO", "localhost", C::kOtherCa, true, true,
          TlsResult::Untrusted},
        C{"SecondCaOfABundleOnly", "ECHO", "localhost", C::kBundle, true, true, TlsResult::Done},
        C{"FirstCaOfABundle", "UNKNOWNCA", "localhost", C::kBundle, false, true, TlsResult::Done},
        C{"SystemRootsOnly", "ECHO", "localhost", C::kNone, false, true, TlsResult::Untrusted},
        C{"OtherNameForAGoodCertificate", "ECHO", "mail.example", C::kTestCa, false, true,
          TlsResult::NameMismatch},
        C{"OtherAddressForAGoodCertificate", "ECHO", "127.0.0.2", C::kTestCa, false, true,
          TlsResult::NameMismatch},
        C{"WrongNameByHostName", "WRONGNAME", "localhost", C::kTestCa, false, true,
          TlsResult::NameMismatch},
        C{"WrongNameByAddress", "WRONGNAME", "127.0.0.1", C::kTestCa, false, true,
          TlsResult::NameMismatch},
        C{"ItsOwnHostName", "WRONGNAME", "wrong.example", C::kTestCa, false, true, TlsResult::Done},
        C{"ItsOwnAddress", "WRONGNAME", "10.9.9.9", C::kTestCa, false, true, TlsResult::Done},
        C{"Expired", "EXPIRED", "localhost", C::kTestCa, false, true, TlsResult::Expired},
        C{"UnknownCa", "UNKNOWNCA", "localhost", C::kTestCa, false, true, TlsResult::Untrusted},
        C{"UnknownCaInTheCaFile", "UNKNOWNCA", "localhost", C::kOtherCa, false, true,
          TlsResult::Done},
        C{"NoVerifyExpired", "EXPIRED", "localhost", C::kNone, false, false, TlsResult::Done},
        C{"NoVerifyWrongName", "WRONGNAME", "localhost", C::kNone, false, false, TlsResult::Done},
        C{"NoVerifyUnknownCa", "UNKNOWNCA", "127.0.0.1", C::kNone, false, false, TlsResult::Done},
        // A whole "*" stands for exactly one left-most label; a partial
        // wildcard matches no name at all.
        C{"WholeWildcard", "WILDCARD", "foo.example.test", C::kTestCa, false, true,
          TlsResult::Done},
        C{"WildcardOverTwoLabels", "WILDCARD", "a.foo.example.test", C::kTestCa, false, true,
          TlsResult::NameMismatch},
        C{"WildcardForTheBareDomain", "WILDCARD", "example.test", C::kTestCa, false, true,
          TlsResult::NameMismatch},
        C{"PartialWildcard", "PARTIALWILD", "foo.example.test", C::kTestCa, false, true,
          TlsResult::NameMismatch},
        C{"PartialWildcardItsOwnLetter", "PARTIALWILD", "f.example.test", C::kTestCa, false, true,
          TlsResult::NameMismatch},
        C{"SelfSigned", "SELFSIGNED", "localhost", C::kNone, false, true, TlsResult::Untrusted}),
    [](const testing::TestParamInfo<CertificateCase>& info) { return info.param.label; });

// ---- Server name indication --------------------------------------------------

// A host name goes to the server as its indication, also with the checks
// off; an address does not.
// With the verdict deferred, a certificate the checks refuse does not end
// the handshake: the session carries data, and the checks' result and
// reason are read afterwards, for the caller's policy to decide.
TEST(TlsSession, ADeferredVerdictIsReadAfterTheHandshake) {
  const struct {
    const char* label;
    const char* port;
    const char* serverName;
    bool testCa;
    TlsResult verdict;
  } cases[] = {
      {"Trusted", "ECHO", "localhost", true, TlsResult::Done},
      {"NotTrusted", "ECHO", "localhost", false, TlsResult::Untrusted},
      {"OtherName", "ECHO", "mail.example", true, TlsResult::NameMismatch},
      {"Expired", "EXPIRED", "localhost", true, TlsResult::Expired},
      {"SelfSigned", "SELFSIGNED", "localhost", false, TlsResult::Untrusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Options options;
    options.serverName = c.serverName;
    if (c.testCa) options.caFile = tlsServers().caFile();
    options.deferVerdict = true;
    Session session(tlsServers().port(c.port), options);
    ASSERT_TRUE(session.opened());
    ASSERT_EQ(static_cast<int>(session.handshake()), static_cast<int>(TlsResult::Done))
        << plat::tlsFailureText(session.tls());
    EXPECT_EQ(static_cast<int>(plat::tlsPeerVerdict(session.tls())), static_cast<int>(c.verdict));
    EXPECT_EQ(std::string(plat::tlsFailureText(session.tls())).empty(),
              c.verdict == TlsResult::Done);
    ASSERT_EQ(plat::tlsSend(session.tls(), "ping\n", 5), 5);
    char line[8];
    int r = 0;
    while ((r = plat::tlsReceive(session.tls(), line, sizeof line)) == 0) {
      ASSERT_TRUE(session.awaitProgress());
    }
    EXPECT_EQ(std::string(line, r > 0 ? static_cast<size_t>(r) : 0), "ping\n");
  }
  // Without the deferral the same certificate ends the handshake, as ever.
  Session refused(tlsServers().port("ECHO"), Options{});
  ASSERT_TRUE(refused.opened());
  EXPECT_EQ(static_cast<int>(refused.handshake()), static_cast<int>(TlsResult::Untrusted));
}

TEST(TlsSession, ServerNameIndicationForHostNamesOnly) {
  struct Case {
    const char* name;
    bool verify;
    const char* seen;
  };
  const Case cases[] = {{"localhost", true, "SNI=localhost\n"},
                        {"127.0.0.1", true, "SNI=-\n"},
                        {"mail.example.test", false, "SNI=mail.example.test\n"},
                        {"127.0.0.1", false, "SNI=-\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.verify ? "" : " unchecked"));
    Options options = trustingTheTestCa();
    options.serverName = c.name;
    options.verify = c.verify;
    Session session(tlsServers().port("SNI"), options);
    ASSERT_TRUE(session.opened());
    ASSERT_EQ(session.handshake(), TlsResult::Done) << plat::tlsFailureText(session.tls());
    bool ended = false;
    int mostPending = 0;
    EXPECT_EQ(session.receiveAll(64, &ended, &mostPending), c.seen);
    EXPECT_TRUE(ended);
  }
}

// ---- The lowest version -------------------------------------------------------

// A server of TLS 1.1 alone is refused as such by default; a session that
// takes 1.1 (for an old private server) talks to it; a server of today
// agrees on 1.2 or later.
TEST(TlsSession, VersionsBelowTheLowestTakenAreRefused) {
  struct Case {
    const char* label;
    const char* port;
    int minVersion;
    TlsResult expected;
    int version;  // the version agreed on, or 0
  };
  const Case cases[] = {
      {"OldServerByDefault", "OLDTLS", plat::kTlsVersion12, TlsResult::OldVersion, 0},
      {"OldServerTaken", "OLDTLS", plat::kTlsVersion11, TlsResult::Done, plat::kTlsVersion11},
      {"OldServerBelowAnotherFloor", "OLDTLS", plat::kTlsVersion10, TlsResult::Done,
       plat::kTlsVersion11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Options options = trustingTheTestCa();
    options.minVersion = c.minVersion;
    Session session(tlsServers().port(c.port), options);
    ASSERT_TRUE(session.opened());
    EXPECT_EQ(static_cast<int>(session.handshake()), static_cast<int>(c.expected))
        << plat::tlsFailureText(session.tls());
    EXPECT_EQ(plat::tlsVersion(session.tls()), c.version);
  }
  Session today(tlsServers().port("ECHO"), trustingTheTestCa());
  ASSERT_TRUE(today.opened());
  ASSERT_EQ(today.handshake(), TlsResult::Done) << plat::tlsFailureText(today.tls());
  EXPECT_GE(plat::tlsVersion(today.tls()), plat::kTlsVersion12);
}

// ---- The pinned certificate ---------------------------------------------------

// A self-signed certificate that no check can trust is accepted by its
// fingerprint; a fingerprint it does not have refuses even a good
// certificate, with the checks on or off; and a refused certificate still
// tells its fingerprint, so that it can be pinned.
TEST(TlsSession, PinnedFingerprintDecidesAlone) {
  const std::string selfSigned = tlsServers().fingerprint("SELFSIGNED_SHA256");
  const std::string good = tlsServers().fingerprint("GOOD_SHA256");
  std::string wrong = good;
  wrong[31] = static_cast<char>(wrong[31] ^ 1);
  struct Case {
    const char* label;
    const char* port;
    std::string pin;
    bool verify;
    TlsResult expected;
    std::string seen;  // the fingerprint reported
  };
  const Case cases[] = {
      {"SelfSignedPinned", "SELFSIGNED", selfSigned, true, TlsResult::Done, selfSigned},
      {"SelfSignedUnpinned", "SELFSIGNED", "", true, TlsResult::Untrusted, selfSigned},
      {"GoodPinned", "ECHO", good, true, TlsResult::Done, good},
      {"GoodWithAnotherPin", "ECHO", wrong, true, TlsResult::PinMismatch, good},
      {"GoodWithAnotherPinUnchecked", "ECHO", wrong, false, TlsResult::PinMismatch, good},
      {"UncheckedUnpinned", "SELFSIGNED", "", false, TlsResult::Done, selfSigned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Options options;
    options.pin = c.pin;
    options.verify = c.verify;
    Session session(tlsServers().port(c.port), options);
    ASSERT_TRUE(session.opened());
    EXPECT_EQ(static_cast<int>(session.handshake()), static_cast<int>(c.expected))
        << plat::tlsFailureText(session.tls());
    unsigned char seen[plat::kFingerprintSize] = {};
    ASSERT_TRUE(plat::tlsPeerFingerprint(session.tls(), seen));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(seen), sizeof seen), c.seen);
    if (c.expected == TlsResult::Done) {
      ASSERT_EQ(plat::tlsSend(session.tls(), "pin\n", 4), 4);
      char line[8];
      int r = 0;
      while ((r = plat::tlsReceive(session.tls(), line, sizeof line)) == 0) {
        ASSERT_TRUE(session.awaitProgress());
      }
      EXPECT_EQ(std::string(line, r > 0 ? static_cast<size_t>(r) : 0), "pin\n");
    }
  }
}

// ---- Failures and the end ---------------------------------------------------

// A server that drops the connection in the middle of the handshake fails
// it at once, with a reason; nothing waits for bytes that cannot come.
TEST(TlsSession, PeerDroppingMidHandshakeFails) {
  Session session(tlsServers().port("DROP"), trustingTheTestCa());
  ASSERT_TRUE(session.opened());
  EXPECT_EQ(session.handshake(), TlsResult::Failed);
  EXPECT_NE(std::string(plat::tlsFailureText(session.tls())), "");
  EXPECT_EQ(plat::tlsHandshake(session.tls()), TlsResult::Failed) << "a failure stays a failure";
}

// tlsClose on a live session sends the TLS close: the server answers it in
// plain text on the same connection, which stays open for that.
TEST(TlsSession, CloseSendsTheTlsCloseAndLeavesTheSocketOpen) {
  Session session(tlsServers().port("ECHO"), trustingTheTestCa());
  ASSERT_TRUE(session.opened());
  ASSERT_EQ(session.handshake(), TlsResult::Done) << plat::tlsFailureText(session.tls());
  ASSERT_EQ(plat::tlsSend(session.tls(), "x", 1), 1);
  char echo[4];
  int r = 0;
  while ((r = plat::tlsReceive(session.tls(), echo, sizeof echo)) == 0) {
    ASSERT_TRUE(session.awaitProgress());
  }
  ASSERT_EQ(r, 1);
  session.close();

  // The server's own TLS close comes first, then its plain-text verdict.
  const std::string verdict = "TLS CLOSED CLEANLY\n";
  std::string raw;
  char area[256];
  while (raw.size() < verdict.size() ||
         raw.compare(raw.size() - verdict.size(), verdict.size(), verdict) != 0) {
    ASSERT_EQ(plat::awaitSocket(session.socket(), Readiness::Read, kWaitLimitMs), 1)
        << "no verdict from the server: the TLS close did not reach it";
    int n = plat::receiveWaiting(session.socket(), area, sizeof area);
    ASSERT_GT(n, 0) << "the server closed without seeing a TLS close";
    raw.append(area, static_cast<size_t>(n));
  }
}

// ---- Resumption ---------------------------------------------------------------

Options resuming() {
  Options o = trustingTheTestCa();
  o.resume = true;
  return o;
}

// One connection to a resume port: the server's word on it ("REUSED" or
// "FULL"), the handshake's result when it failed, and whether the client
// saw its handshake resumed.
struct Visit {
  std::string server;
  bool resumed = false;
};

Visit visit(const char* port, const Options& options, TlsResult expected = TlsResult::Done) {
  Visit seen;
  Session session(tlsServers().port(port), options);
  if (!session.opened()) {
    ADD_FAILURE() << "no session";
    return seen;
  }
  const TlsResult result = session.handshake();
  EXPECT_EQ(static_cast<int>(result), static_cast<int>(expected))
      << plat::tlsFailureText(session.tls());
  if (result != TlsResult::Done) return seen;
  seen.resumed = plat::tlsResumed(session.tls());
  bool ended = false;
  int mostPending = 0;
  seen.server = session.receiveAll(64, &ended, &mostPending);
  EXPECT_TRUE(ended);
  return seen;
}

struct ResumeVersion {
  const char* port;
  // Another port of the same server.
  const char* twin;
  int version;
};

std::ostream& operator<<(std::ostream& out, const ResumeVersion& v) { return out << v.port; }

bool isWindows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

class TlsResumption : public testing::TestWithParam<ResumeVersion> {
 protected:
  void SetUp() override {
    // Wine's TLS package resumes no session: every handshake is a full one.
    if (pel::test::underWine()) GTEST_SKIP() << "Wine's TLS package resumes no session";
    plat::tlsForgetShared();
  }
  void TearDown() override { plat::tlsForgetShared(); }
};

// The second connection to a server resumes the first one's session, and
// the one after it too (a TLS 1.3 ticket is offered once: the resumed
// connection brings new ones); the server sees it, and the resumed session
// still knows the server's certificate.
TEST_P(TlsResumption, NextConnectionsResumeAndTheServerSeesIt) {
  const char* port = GetParam().port;
  EXPECT_EQ(visit(port, resuming()).server, "FULL\n");
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE(again);
    Session session(tlsServers().port(port), resuming());
    ASSERT_TRUE(session.opened());
    ASSERT_EQ(session.handshake(), TlsResult::Done) << plat::tlsFailureText(session.tls());
    EXPECT_TRUE(plat::tlsResumed(session.tls()));
    // On Windows the system chooses the version (TLS 1.3 where it has it).
    if (GetParam().version == plat::kTlsVersion12 || !isWindows()) {
      EXPECT_EQ(plat::tlsVersion(session.tls()), GetParam().version);
    }
    unsigned char fingerprint[plat::kFingerprintSize];
    ASSERT_TRUE(plat::tlsPeerFingerprint(session.tls(), fingerprint));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fingerprint), sizeof fingerprint),
              tlsServers().fingerprint("GOOD_SHA256"));
    bool ended = false;
    int mostPending = 0;
    EXPECT_EQ(session.receiveAll(64, &ended, &mostPending), "REUSED\n");
  }
}

// Connections opened together after one full handshake each take a session
// to resume with: the TLS 1.2 session serves them all, and the server's TLS
// 1.3 handshake handed over two tickets, one for each (a ticket is offered
// once, so one kept ticket would leave the second connection a full
// handshake). A third connection opened with them finds the tickets spent.
TEST_P(TlsResumption, ConnectionsOpenedTogetherEachResume) {
  // Windows' TLS package keeps its sessions itself, as many as it chooses.
  if (isWindows()) GTEST_SKIP() << "the system's TLS package keeps the sessions";
  const char* port = GetParam().port;
  ASSERT_EQ(visit(port, resuming()).server, "FULL\n");
  Session first(tlsServers().port(port), resuming());
  Session second(tlsServers().port(port), resuming());
  Session third(tlsServers().port(port), resuming());
  const bool tickets = GetParam().version == plat::kTlsVersion13;
  const struct {
    Session* session;
    const char* server;
  } expected[] = {
      {&first, "REUSED\n"}, {&second, "REUSED\n"}, {&third, tickets ? "FULL\n" : "REUSED\n"}};
  for (const auto& e : expected) {
    ASSERT_TRUE(e.session->opened());
    ASSERT_EQ(e.session->handshake(), TlsResult::Done) << plat::tlsFailureText(e.session->tls());
    bool ended = false;
    int mostPending = 0;
    EXPECT_EQ(e.session->receiveAll(64, &ended, &mostPending), e.server);
    EXPECT_EQ(plat::tlsResumed(e.session->tls()), std::string(e.server) == "REUSED\n");
  }
}

// Each variant differs from the first connection in one thing: it makes a
// full handshake, and leaves the first one's session to the next connection
// with the first one's settings.
TEST_P(TlsResumption, AnotherNameOrSettingNeverResumes) {
  struct Variant {
    const char* label;
    bool twin;
    void (*change)(Options*);
  };
  const Variant variants[] = {
      {"AddressForName", false, [](Options* o) { o->serverName = "127.0.0.1"; }},
      {"OtherPort", true, [](Options*) {}},
      {"ChecksOff", false, [](Options* o) { o->verify = false; }},
      {"OtherCaFile", false, [](Options* o) { o->caFile = tlsServers().bundleCaFile(); }},
      {"CaFileOnly", false, [](Options* o) { o->caFileOnly = true; }},
      {"Pinned", false, [](Options* o) { o->pin = tlsServers().fingerprint("GOOD_SHA256"); }},
      {"LowerVersion", false, [](Options* o) { o->minVersion = plat::kTlsVersion11; }},
      {"DeferredVerdict", false, [](Options* o) { o->deferVerdict = true; }},
      {"ResumptionOff", false, [](Options* o) { o->resume = false; }},
  };
  const char* port = GetParam().port;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.label);
    plat::tlsForgetShared();
    ASSERT_EQ(visit(port, resuming()).server, "FULL\n");
    Options changed = resuming();
    v.change(&changed);
    const Visit other = visit(v.twin ? GetParam().twin : port, changed);
    EXPECT_EQ(other.server, "FULL\n");
    EXPECT_FALSE(other.resumed);
    const Visit again = visit(port, resuming());
    EXPECT_EQ(again.server, "REUSED\n") << "the first connection's session was kept";
    EXPECT_TRUE(again.resumed);
  }
}

// A session is kept only once the certificate passed the checks asked for:
// a certificate taken with a deferred verdict that refused it, or one that
// is not the pinned one, leaves nothing to resume; with the checks off
// there is nothing to fail.
TEST_P(TlsResumption, KeptOnlyAfterTheChecksPass) {
  struct Case {
    const char* label;
    void (*change)(Options*);
    TlsResult handshake;
    const char* next;
  };
  const Case cases[] = {
      {"DeferredAndRefused",
       [](Options* o) {
         o->serverName = "mail.example";
         o->deferVerdict = true;
       },
       TlsResult::Done, "FULL\n"},
      {"DeferredAndPassed", [](Options* o) { o->deferVerdict = true; }, TlsResult::Done,
       "REUSED\n"},
      {"PinMismatch", [](Options* o) { o->pin = tlsServers().fingerprint("SELFSIGNED_SHA256"); },
       TlsResult::PinMismatch, "FULL\n"},
      {"PinMatches", [](Options* o) { o->pin = tlsServers().fingerprint("GOOD_SHA256"); },
       TlsResult::Done, "REUSED\n"},
      {"ChecksOff", [](Options* o) { o->verify = false; }, TlsResult::Done, "REUSED\n"},
  };
  const char* port = GetParam().port;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    plat::tlsForgetShared();
    Options options = resuming();
    c.change(&options);
    visit(port, options, c.handshake);
    EXPECT_EQ(visit(port, options, c.handshake).server,
              c.handshake == TlsResult::Done ? c.next : "");
  }
}

// Forgetting the shared state (the library's release) drops every session.
TEST_P(TlsResumption, ForgottenSessionsAreNotOffered) {
  const char* port = GetParam().port;
  EXPECT_EQ(visit(port, resuming()).server, "FULL\n");
  plat::tlsForgetShared();
  EXPECT_EQ(visit(port, resuming()).server, "FULL\n");
  EXPECT_EQ(visit(port, resuming()).server, "REUSED\n");
}

INSTANTIATE_TEST_SUITE_P(
    Versions, TlsResumption,
    testing::Values(ResumeVersion{"RESUME12", "RESUMETWIN12", plat::kTlsVersion12},
                    ResumeVersion{"RESUME", "RESUMETWIN", plat::kTlsVersion13}));

// ---- A CA file rewritten under its name ------------------------------------

// The same number of bytes as `ca` holds: the other CA's certificate with
// text before it (a PEM reader skips what comes before its BEGIN line).
std::string sameSizeAs(const std::string& ca, const std::string& other) {
  const std::string lead = "Another CA, padded to the same length\n";
  if (other.size() + lead.size() + 1 > ca.size()) return "";
  return lead + std::string(ca.size() - other.size() - lead.size() - 1, '#') + "\n" + other;
}

// A CA file rewritten under its name with another CA of the same size is
// another setting, whether rewritten in place with a new time or replaced
// by a file that carries the old one's time: the second connection trusts
// the new content, not what the first connection's setting read.
TEST(TlsSharedTrust, ACaFileRewrittenUnderItsNameIsAnotherSetting) {
  namespace fs = std::filesystem;
  struct Case {
    const char* label;
    bool replaced;
  };
  const Case cases[] = {{"InPlaceWithANewTime", false}, {"ReplacedKeepingItsTime", true}};
  const std::string testCa = pel::test::readFile(tlsServers().caFile());
  const std::string otherCa = pel::test::readFile(tlsServers().otherCaFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    plat::tlsForgetShared();
    pel::test::TempDir directory;
    const std::string path = directory.file("ca.pem");
    // The test CA padded at its start so that the other CA fits its length.
    const std::string first = std::string(128, '\n') + testCa;
    pel::test::writeFile(path, first);
    Options options;
    options.caFile = path;
    options.caFileOnly = true;
    {
      Session session(tlsServers().port("ECHO"), options);
      ASSERT_TRUE(session.opened());
      ASSERT_EQ(session.handshake(), TlsResult::Done) << plat::tlsFailureText(session.tls());
    }
    const std::string second = sameSizeAs(first, otherCa);
    ASSERT_EQ(second.size(), first.size());
    const fs::file_time_type before = fs::last_write_time(path);
    if (c.replaced) {
      const std::string beside = directory.file("new.pem");
      pel::test::writeFile(beside, second);
      fs::last_write_time(beside, before);
      fs::rename(beside, path);
    } else {
      pel::test::writeFile(path, second);
      fs::last_write_time(path, before + std::chrono::seconds(10));
    }
    ASSERT_EQ(pel::test::readFile(path), second);
    Session session(tlsServers().port("ECHO"), options);
    ASSERT_TRUE(session.opened());
    EXPECT_EQ(session.handshake(), TlsResult::Untrusted) << plat::tlsFailureText(session.tls());
  }
  plat::tlsForgetShared();
}

// ---- The system's roots from a hashed directory -----------------------------

#ifndef _WIN32
// A hashed certificate directory stands for the system's roots: the issuer
// is found there when the chain needs it. A directory that lacks the CA
// refuses the certificate as the whole bundle would.
TEST(TlsSystemRoots, IssuerLookedUpInTheHashedDirectory) {
  struct Case {
    const char* label;
    bool testCaInDirectory;
    TlsResult expected;
  };
  const Case cases[] = {
      {"CaInTheDirectory", true, TlsResult::Done},
      {"CaNotInTheDirectory", false, TlsResult::Untrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string ca = c.testCaInDirectory ? tlsServers().caFile() : tlsServers().otherCaFile();
    FILE* hashing = popen(("openssl x509 -hash -noout -in '" + ca + "'").c_str(), "r");
    ASSERT_NE(hashing, nullptr);
    char hash[32] = {0};
    ASSERT_NE(std::fgets(hash, sizeof hash, hashing), nullptr);
    pclose(hashing);
    const std::string name = std::string(hash, 8) + ".0";
    pel::test::TempDir directory;
    pel::test::writeFile(directory.file(name), pel::test::readFile(ca));
    ASSERT_EQ(setenv("SSL_CERT_DIR", directory.path().c_str(), 1), 0);
    Session session(tlsServers().port("ECHO"), Options{});
    ASSERT_TRUE(session.opened());
    const TlsResult result = session.handshake();
    unsetenv("SSL_CERT_DIR");
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.expected))
        << plat::tlsFailureText(session.tls());
  }
}
#endif

}  // namespace
