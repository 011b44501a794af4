// Lines looked for ahead of a reader: the line layer counts the lines held
// and stops at the closing line of the answer by the rule the protocol
// gives it, not by one of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "driver/lines.h"
#include "driver/receive_cache.h"
#include "driver/transport.h"
#include "frame/channel.h"
#include "frame/platform/platform.h"
#include "pel32.h"
#include "pop3/pop3_reply.h"
#include "support/channel_helpers.h"
#include "support/script_server.h"

using namespace pel;
using namespace pel::test;

namespace {

// A protocol whose answers end with a line "END".
bool endWordCloses(const char* line, int32_t held) {
  return held >= 5 && std::string(line, 5) == "END\r\n";
}
// A protocol whose answers have no closing line.
bool nothingCloses(const char*, int32_t) { return false; }

class LinesAhead : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pelAttach(1), 1); }
  void TearDown() override {
    pelAbort(0);
    pelRelease();
  }
  ChannelBlock* b() { return blockOf(0); }
  // Connects to a server that sends `bytes` and keeps the connection open,
  // and waits until all of them are held in the receive cache.
  void holdAll(ScriptServer& server, const std::string& bytes) {
    ASSERT_EQ(connectRaw(0, server.port(), 'P'), 0);
    const int32_t size = static_cast<int32_t>(bytes.size());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArrivalWaitMs);
    while (gatherInput(b(), size) < size) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the script's bytes did not arrive";
      waitReadable(b()->socket, 100);
    }
    ASSERT_EQ(cachedInput(b()), size);
  }
};

// The same bytes, looked ahead by different rules: the protocol's closing
// line ends the look (the lines it would want never come), any other line
// is counted, and lines not held set the wait for them between steps.
TEST_F(LinesAhead, TheProtocolsRuleEndsTheLook) {
  struct Case {
    const char* name;
    std::string bytes;
    ClosingLine closing;
    int32_t lines;
    bool held;
  };
  const Case cases[] = {
      {"dot line, POP3's rule", "first\r\n.\r\n", isPop3ClosingLine, 4, true},
      {"dot line, no rule", "first\r\n.\r\n", nothingCloses, 4, false},
      {"dot line, another protocol's rule", "first\r\n.\r\n", endWordCloses, 4, false},
      {"END line, its rule", "first\r\nEND\r\n", endWordCloses, 4, true},
      {"END line, POP3's rule", "first\r\nEND\r\n", isPop3ClosingLine, 4, false},
      {"all the lines held", "a\r\nb\r\nc\r\n", nothingCloses, 2, true},
      {"one line short", "a\r\nb\r\nc\r\n", nothingCloses, 3, false},
      // The closing rule is asked only for the lines after the front one.
      {"closing line in front", ".\r\nmore\r\n", isPop3ClosingLine, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({Send(c.bytes), ExpectClosed()});
    holdAll(server, c.bytes);
    b()->deadline = 0;
    b()->lineWaitStart = 0;
    EXPECT_EQ(linesHeldAhead(b(), c.lines, kLineArea, 1000, c.closing), c.held);
    // A look that comes up short waits between steps; nothing is taken.
    EXPECT_EQ(b()->deadline != 0, !c.held);
    EXPECT_EQ(cachedInput(b()), static_cast<int32_t>(c.bytes.size()));
    pelAbort(0);
    EXPECT_TRUE(server.waitDone());
  }
}

// The bytes held answer first, the socket only when they fall short: a
// look ahead or a line between steps that the cache holds leaves the bytes
// waiting on the socket where they are (a message that came whole costs no
// receive a line), and one the cache holds only in part takes them, so a
// line split across segments is still read whole.
TEST_F(LinesAhead, TheSocketIsReadOnlyWhenTheHeldBytesFallShort) {
  struct Case {
    const char* name;
    std::string held;
    // Whether the step looks ahead for one line after the front one, or
    // takes the line at the front.
    bool looksAhead;
    int32_t lines;
    // The look's answer, or the line taken.
    bool found;
    std::string line;
    // The bytes held afterwards, of the held ones and the "c\r\n" waiting.
    int32_t heldAfter;
  };
  const Case cases[] = {
      {"lines ahead held", "a\r\nb\r\n", true, 1, true, "", 6},
      {"lines ahead short", "a\r\nb\r\n", true, 2, true, "", 9},
      {"line ahead cut", "a\r\nb", true, 1, true, "", 7},
      {"line held", "a\r\nb\r\n", false, 0, true, "a\r\n", 3},
      {"line cut", "a", false, 0, true, "ac\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script ends with the connection: a client that leaves bytes unread
    // would have it reset under a wait for an orderly close.
    ScriptServer server({Send(c.held), ReadLine(), Send("c\r\n")});
    holdAll(server, c.held);
    b()->waitsInStep = 0;
    b()->deadline = 0;
    b()->lineWaitStart = 0;
    ASSERT_EQ(plat::sendBytes(b()->socket, "go\r\n", 4), 4);
    ASSERT_EQ(plat::awaitSocket(b()->socket, plat::Readiness::Read, kArrivalWaitMs), 1);
    if (c.looksAhead) {
      EXPECT_EQ(linesHeldAhead(b(), c.lines, kLineArea, 1000, isPop3ClosingLine), c.found);
    } else {
      char line[64] = {};
      const int32_t n = receiveLine(b(), line, sizeof line, 0, 1000);
      EXPECT_EQ(std::string(line, n > 0 ? n : 0), c.line);
    }
    EXPECT_EQ(cachedInput(b()), c.heldAfter);
    pelAbort(0);
    EXPECT_TRUE(server.waitDone());
  }
}

// POP3's closing line as the line layer sees it ahead: a single dot and the
// line's end, with a byte held after the dot's (a dot-stuffed line or a line
// that only begins with a dot is text).
TEST(Pop3ClosingLine, ADotAloneOnItsLine) {
  struct Case {
    std::string bytes;
    bool closing;
  };
  const Case cases[] = {
      {".\r\n", true},   {".\nX", true}, {"..\r\n", false}, {".a\r\n", false},
      {"a.\r\n", false}, {".\r", false}, {".\n", false},    {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(isPop3ClosingLine(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.closing);
  }
}

}  // namespace
