// A time limit runs from the start of its wait, whatever the server sends
// meanwhile: a server that answers DONE with an endless stream of untagged
// responses, or NOOP with a flood of them, ends the operation with the
// time-out once the reply limit has passed, not when the stream ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "imap_script.h"

namespace pel::test {
namespace {

constexpr int32_t kReplyLimitMs = 1500;
// The stream would go on for this long: far beyond the limit, so a wait
// that each response starts again lasts about this long instead.
constexpr int kStreamMs = 30000;

// `count` copies of the line, one every `pauseMs`.
Step stream(const std::string& line, int pauseMs) {
  return SendPieces(std::vector<std::string>(static_cast<size_t>(kStreamMs / pauseMs), line),
                    pauseMs);
}

class StreamLimit : public ImapScript {
 protected:
  void SetUp() override {
    ImapScript::SetUp();
    pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, kReplyLimitMs);
  }
};

TEST_F(StreamLimit, TheWaitForTheTaggedReplyEndsAtItsLimit) {
  struct Case {
    const char* name;
    bool driven;
    bool idle;  // pelImapIdle, else pelGetEmailCount
  };
  const Case cases[] = {{"IDLE, self-driven", false, true},
                        {"IDLE, application-driven", true, true},
                        {"count, self-driven", false, false},
                        {"count, application-driven", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Step> after =
        c.idle ? std::vector<Step>{ReadLine(), Send("+ idling\r\n"), ReadLine(),
                                   stream("* OK still here\r\n", 100)}
               : std::vector<Step>{ReadLine(), stream("* 3 EXISTS\r\n* 0 RECENT\r\n", 20)};
    ScriptServer server(join(sessionSteps(), after));
    ASSERT_EQ(connect(server), 0);
    if (c.driven) {
      pelIntegerParam(0, PARAM_FAST_MODE, 1);
      pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    int32_t r = c.idle ? pelImapIdle(0, 500) : pelGetEmailCount(0);
    if (c.driven && r >= 0) r = driveUntilDone(0, kStreamMs + 10000);
    const long long took = msSince(start);
    EXPECT_EQ(r, PEL_ERR_TIMED_OUT);
    // At least the limit; well below the stream's length, with seconds to
    // spare for a busy machine.
    EXPECT_GE(took, kReplyLimitMs);
    EXPECT_LT(took, kStreamMs / 2);
    // The server saw its session end: the channel closed the connection.
    EXPECT_EQ(blockOf(0)->socket, plat::kNoSocket);
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
    pelIntegerParam(0, PARAM_FAST_MODE, 0);
    pelAbort(0);
  }
}

}  // namespace
}  // namespace pel::test
