// The platform layer: what every user of the library meets.
#include "frame/platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "frame/date_line.h"
#include "frame/net_address.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/script_server.h"

using namespace pel;
using namespace pel::test;

namespace {

std::string dateLineNow() {
  char line[80];
  formatDateLine(line, sizeof line);
  return line;
}

plat::NetAddress loopback() { return pel::ipv4Address((127u << 24) + 1); }

}  // namespace

// A send on a connection the peer has closed fails with an error code and
// never raises SIGPIPE (which would end the test program).
TEST(Platform, SendAfterThePeerClosedFailsQuietly) {
  ScriptServer server({Close()});
  plat::Socket s = plat::createStreamSocket(plat::kIPv4);
  ASSERT_NE(s, plat::kNoSocket);
  int r = plat::connectSocket(s, loopback(), static_cast<uint16_t>(server.port()));
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(server.waitDone());
  // The first sends may still be taken; the peer's reset ends them.
  int sent = 0;
  for (int i = 0; i < 50 && sent >= 0; ++i) {
    sent = plat::sendBytes(s, "data\r\n", 6);
    plat::sleepMs(5);
  }
  EXPECT_EQ(sent, -1);
  EXPECT_EQ(plat::lastSocketError(), 10054);
  plat::closeSocket(s);
}

// Every test program runs the library's fixed pauses shortened; the tests of
// the pauses get the designed lengths back for as long as they ask.
TEST(Platform, FixedPausesAreShortInTestsAndDesignedOnRequest) {
  EXPECT_EQ(plat::fixedPause(500), static_cast<uint32_t>(pel::test::kShortPauseMs));
  {
    pel::test::DesignedPauses designed;
    EXPECT_EQ(plat::fixedPause(500), 500u);
  }
  EXPECT_EQ(plat::fixedPause(500), static_cast<uint32_t>(pel::test::kShortPauseMs));
}

// A receive of what is waiting never waits, even on a socket in blocking
// mode: nothing waiting gives 0, the bytes waiting come in one receive, and
// the peer's close gives -1.
TEST(Platform, ReceiveOfWhatIsWaiting) {
  ScriptServer server({ReadLine(), Send("abc"), Close()});
  plat::Socket s = plat::createStreamSocket(plat::kIPv4);
  ASSERT_NE(s, plat::kNoSocket);
  ASSERT_EQ(plat::connectSocket(s, loopback(), static_cast<uint16_t>(server.port())), 0);
  char area[16];
  EXPECT_EQ(plat::receiveWaiting(s, area, sizeof area), 0);
  ASSERT_EQ(plat::sendBytes(s, "go\r\n", 4), 4);
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(plat::receiveWaiting(s, area, sizeof area), 3);
  EXPECT_EQ(std::string(area, 3), "abc");
  EXPECT_EQ(plat::receiveWaiting(s, area, sizeof area), -1);
  plat::closeSocket(s);
  EXPECT_EQ(plat::receiveWaiting(plat::kNoSocket, area, sizeof area), -1);
}

TEST(Platform, ReadinessOfAClosedDescriptorIsAFailedQuery) {
  EXPECT_EQ(plat::querySocket(plat::kNoSocket, plat::Readiness::Read), -1);
  plat::Socket s = plat::createStreamSocket(plat::kIPv4);
  ASSERT_NE(s, plat::kNoSocket);
  plat::closeSocket(s);
  EXPECT_EQ(plat::querySocket(s, plat::Readiness::Write), -1);
}

// The exception and the room of a socket in one look answer as the two
// queries one after the other do: a connection that stands has room, a
// connect under way has neither, a refused one is an exception whose error
// the connect state still finds, and no socket fails.
TEST(Platform, RoomAndExceptionInOneLook) {
  ScriptServer server({ExpectClosed()});
  StalledListener stalled;
  RefusedPort refused;
  struct Case {
    const char* name;
    int port;
    bool waitsForTheOutcome;
    int room;
  };
  const Case cases[] = {
      {"connected", server.port(), true, 1},
      {"connect under way", stalled.port(), false, 0},
      {"connect refused", refused.port(), true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::Socket s = plat::createStreamSocket(plat::kIPv4);
    ASSERT_NE(s, plat::kNoSocket);
    plat::setNonBlocking(s, 1);
    const int started = plat::connectSocket(s, loopback(), static_cast<uint16_t>(c.port));
    ASSERT_TRUE(started == 0 || started == plat::kWouldBlock) << started;
    if (c.waitsForTheOutcome) {
      ASSERT_EQ(plat::awaitSocket(s, plat::Readiness::Write, kStepTimeoutMs), 1);
    }
    EXPECT_EQ(plat::queryRoom(s), c.room);
    if (c.room < 0) {
      EXPECT_EQ(plat::connectFailure(s), plat::kConnectionRefused);
    }
    plat::closeSocket(s);
  }
  EXPECT_EQ(plat::queryRoom(plat::kNoSocket), -1);
  EXPECT_TRUE(server.waitDone());
}

// The wait on one socket: the time-out when nothing comes, at once when the
// data or the peer's close is there, and a failure for a socket that is gone.
TEST(Platform, AwaitSocketEndsOnDataCloseOrTimeOut) {
  ScriptServer server({ReadLine(), Wait(100), Send("+OK\r\n"), ReadLine(), Close()});
  plat::Socket s = plat::createStreamSocket(plat::kIPv4);
  ASSERT_NE(s, plat::kNoSocket);
  ASSERT_EQ(plat::connectSocket(s, loopback(), static_cast<uint16_t>(server.port())), 0);
  EXPECT_EQ(plat::awaitSocket(s, plat::Readiness::Write, 1000), 1);
  EXPECT_EQ(plat::awaitSocket(s, plat::Readiness::Read, 0), 0);
  EXPECT_EQ(plat::awaitSocket(s, plat::Readiness::Read, 20), 0);
  ASSERT_EQ(plat::sendBytes(s, "go\r\n", 4), 4);
  // The reply comes after the server's pause, well within the time-out.
  EXPECT_EQ(plat::awaitSocket(s, plat::Readiness::Read, kStepTimeoutMs), 1);
  char reply[8];
  EXPECT_EQ(plat::receiveWaiting(s, reply, sizeof reply), 5);
  ASSERT_EQ(plat::sendBytes(s, "end\r\n", 5), 5);
  // The close reads as ready, so that the next receive reports it.
  EXPECT_EQ(plat::awaitSocket(s, plat::Readiness::Read, -1), 1);
  EXPECT_EQ(plat::receiveWaiting(s, reply, sizeof reply), -1);
  EXPECT_TRUE(server.waitDone());
  plat::closeSocket(s);
  EXPECT_EQ(plat::awaitSocket(s, plat::Readiness::Read, 1000), -1);
  EXPECT_EQ(plat::awaitSocket(plat::kNoSocket, plat::Readiness::Write, -1), -1);
}

TEST(Platform, RefusedBlockingConnectReportsTheSocketsNumber) {
  RefusedPort refused;
  plat::Socket s = plat::createStreamSocket(plat::kIPv4);
  EXPECT_EQ(plat::connectSocket(s, loopback(), static_cast<uint16_t>(refused.port())),
            plat::kConnectionRefused);
  plat::closeSocket(s);
}

TEST(Platform, LookupOfAnUnknownName) {
  plat::AddressList list;
  int r = plat::lookupHost("no-such-host.invalid", &list);
  EXPECT_GE(r, 11001);
  EXPECT_LE(r, 11004);
  EXPECT_EQ(list.count, 0);
  ASSERT_EQ(plat::lookupHost("localhost", &list), 0);
  bool loopbackFound = false;
  for (int i = 0; i < list.count; ++i) {
    loopbackFound = loopbackFound || pel::ipv4Value(list.items[i]) == (127u << 24) + 1;
  }
  EXPECT_TRUE(loopbackFound);
}

// The zone comes from TZ: its bias in whole hours, the minutes dropped.
// Some systems read TZ only when a process starts, so the zone cannot be
// changed by the test itself: ctest runs this suite once per zone, in a
// process of its own with TZ and the zone the line must show
// (PEL32_EXPECTED_ZONE) in its environment, and leaves it out of the
// ordinary runs.
TEST(ZoneFromEnvironment, DateLineShowsTheZoneOfTheProcess) {
  const char* zone = std::getenv("TZ");
  const char* expected = std::getenv("PEL32_EXPECTED_ZONE");
  ASSERT_TRUE(zone != nullptr && expected != nullptr)
      << "ctest runs this test with TZ and PEL32_EXPECTED_ZONE set";
  const std::string line = dateLineNow();
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(Date: [A-Z][a-z]{2}, [1-9][0-9]? [A-Z][a-z]{2} 2[0-9]{3} )"
                       R"([12]?[0-9]:[0-5][0-9]:[0-5][0-9] [+-][0-9]{4})")))
      << line;
  EXPECT_EQ(line.substr(line.size() - 5), expected) << "TZ=" << zone;
}

TEST(Platform, FormattedPrintStaysInItsArea) {
  char area[2050];
  std::string longText(3000, 'x');
  EXPECT_EQ(plat::formatText(area, sizeof area, "%s", longText.c_str()), 1023);
  EXPECT_EQ(std::string(area), longText.substr(0, 1023));
  char small[8];
  memset(small, '#', sizeof small);
  // "%ld" and "%lx" read 32-bit values here, as where long is 32 bits; the
  // compiler's format check takes them as long, so it is off for these calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  EXPECT_EQ(plat::formatText(small, 4, "%ld-%lx", static_cast<int32_t>(-5), 255u), 3);
  EXPECT_STREQ(small, "-5-");
  EXPECT_EQ(small[4], '#');
  EXPECT_EQ(plat::formatText(area, sizeof area, "<%3d:%ld> %7ld|%1s|%c", 7, -1, 12345, "a", 'z'),
            20);
  EXPECT_STREQ(area, "<  7:-1>   12345|a|z");
#pragma GCC diagnostic pop
}

TEST(Platform, FilesGetHandlesAboveZeroAndBackslashPaths) {
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
  std::string path = dir + "\\a.txt";
  int h = plat::fileCreate(path.c_str());
  ASSERT_GT(h, 0);
  EXPECT_EQ(plat::fileWrite(h, "hello", 5), 5);
  plat::fileClose(h);
  int r = plat::fileOpenRead((std::string(dir) + "/a.txt").c_str());
  ASSERT_GT(r, 0);
  char area[8] = {0};
  EXPECT_EQ(plat::fileRead(r, area, sizeof area), 5);
  EXPECT_EQ(plat::fileRead(r, area, sizeof area), 0);
  plat::fileClose(r);
  EXPECT_EQ(plat::fileOpenRead(dir.c_str()), -1);  // a directory is not a file to read
  EXPECT_EQ(plat::fileCreate((dir + "/no/such/file").c_str()), -1);
}
