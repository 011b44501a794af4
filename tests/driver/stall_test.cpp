// Steps never wait when the application drives its channels: a server that
// stops in the middle of a line, at any stage, holds only its own channel.
// Each row stalls one channel's server mid-line at one stage while a second
// channel on the same thread, driven by the same loop, does a whole
// exchange with a server that answers at once.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/params.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/script_server.h"

using namespace pel;
using namespace pel::test;

namespace {

constexpr int kStall = 20000;  // longer than any limit below

// The SMTP exchange of one message, reply by reply; a stall cuts it at
// reply `stage`, whose first two characters come and the rest never does.
std::vector<Step> smtpScript(int stage) {
  const std::vector<std::string> replies = {
      "220 ready\r\n",    "250 hello\r\n",  "250 sender ok\r\n", "250 recipient ok\r\n",
      "354 go ahead\r\n", "250 queued\r\n", "221 bye\r\n"};
  std::vector<Step> steps;
  for (int i = 0; i < static_cast<int>(replies.size()); ++i) {
    if (i == 5) {
      steps.push_back(ReadUntil("."));
    } else if (i > 0) {
      steps.push_back(ReadLine());
    }
    if (i == stage) return join(steps, {Send(replies[i].substr(0, 2)), Wait(kStall)});
    steps.push_back(Send(replies[i]));
  }
  return steps;
}

const char kMessage[] =
    "+OK 120 octets\r\nSubject: stall\r\n\r\nThe first line.\r\nThe second line.\r\n.\r\n";

// A POP3 session: the greeting, USER, PASS, then the answer to one command
// (`answer`), then QUIT; a stall cuts the reply at `stage` (0 greeting,
// 1 USER, 2 PASS, 3 the command) mid-line.
std::vector<Step> pop3Script(int stage, const std::string& answer) {
  const std::vector<std::string> replies = {"+OK ready\r\n", "+OK\r\n", "+OK in\r\n", answer,
                                            "+OK bye\r\n"};
  std::vector<Step> steps;
  for (int i = 0; i < static_cast<int>(replies.size()); ++i) {
    if (i > 0) steps.push_back(ReadLine());
    if (i == stage) {
      // A one-line reply stops after two characters, a message inside its
      // last line.
      const std::string& reply = replies[i];
      const size_t cut = reply.size() > 20 ? reply.size() - 12 : 2;
      return join(steps, {Send(reply.substr(0, cut)), Wait(kStall)});
    }
    steps.push_back(Send(replies[i]));
  }
  return steps;
}

struct Row {
  const char* stage;
  char protocol;        // 'S' or 'P'
  int cut;              // where the stalled server stops
  int32_t failedStage;  // what statistic 120 names after the time-out
  std::string answer;   // POP3: the answer to the command
  // The stalled channel's operations after its connect.
  std::vector<std::function<int32_t()>> operations;
  bool tls = false;
};

int32_t sendOne(int32_t chan) {
  return pelSendEmail(chan, "<c@d.test>", nullptr, nullptr, "stall", "Hello.", nullptr);
}

}  // namespace

class Stall : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = globalParams;
    pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, 1500);
    pelIntegerParam(0, PARAM_CONNECT_LIMIT_MS, 1500);
    pelIntegerParam(0, PARAM_SMTP_DATA_LIMIT_MS, 250);
    pelIntegerParam(0, PARAM_POP3_DATA_LIMIT_MS, 250);
  }
  void TearDown() override { globalParams = saved_; }

  Attached attached{2};
  TempDir dir;
  GlobalParams saved_;
};

TEST_F(Stall, StalledServerHoldsOnlyItsOwnChannel) {
  char uid[256];
  char lines[256];
  const auto send = [] { return sendOne(0); };
  const auto fetch = [this] {
    return pelGetEmailFile(0, 1, "m.eml", dir.path().c_str(), dir.path().c_str());
  };
  const Row rows[] = {
      {"greeting", 'S', 0, PEL_STAGE_GREETING, "", {}},
      {"HELO", 'S', 1, PEL_STAGE_REPLY, "", {}},
      {"MAIL FROM", 'S', 2, PEL_STAGE_REPLY, "", {send}},
      {"RCPT TO", 'S', 3, PEL_STAGE_REPLY, "", {send}},
      {"DATA", 'S', 4, PEL_STAGE_REPLY, "", {send}},
      {"end of data", 'S', 5, PEL_STAGE_REPLY, "", {send}},
      {"QUIT", 'S', 6, PEL_STAGE_REPLY, "", {send, [] { return pelClose(0); }}},
      {"POP3 greeting", 'P', 0, PEL_STAGE_GREETING, "", {}},
      {"USER", 'P', 1, PEL_STAGE_REPLY, "", {}},
      {"PASS", 'P', 2, PEL_STAGE_REPLY, "", {}},
      {"STAT", 'P', 3, PEL_STAGE_REPLY, "+OK 2 320\r\n", {[] { return pelGetEmailCount(0); }}},
      {"LIST", 'P', 3, PEL_STAGE_REPLY, "+OK 1 120\r\n", {[] { return pelGetEmailSize(0, 1); }}},
      {"UIDL", 'P', 3, PEL_STAGE_REPLY, "+OK 1 unique-id-one\r\n", {[&uid] {
         return pelGetEmailUID(0, 1, uid, sizeof uid);
       }}},
      {"TOP", 'P', 3, PEL_STAGE_DATA, kMessage, {[&lines] {
         return pelGetEmailLines(0, 1, 0, lines, sizeof lines);
       }}},
      {"RETR", 'P', 3, PEL_STAGE_DATA, kMessage, {fetch}},
      {"TLS handshake", 'S', -1, PEL_STAGE_TLS, "", {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stage);
    // The stalled server, and the one of the other channel, which answers
    // a whole exchange at once.
    std::unique_ptr<ScriptServer> stalled;
    if (row.tls) {
      stalled = std::make_unique<ScriptServer>(std::vector<Step>{Wait(kStall)});
    } else if (row.protocol == 'S') {
      stalled = std::make_unique<ScriptServer>(smtpScript(row.cut));
    } else {
      stalled = std::make_unique<ScriptServer>(pop3Script(row.cut, row.answer));
    }
    ScriptServer quick(row.protocol == 'S' ? smtpScript(-1) : pop3Script(-1, kMessage));
    pelIntegerParam(0, PARAM_SECURITY, row.tls ? 2 : 0);
    pelIntegerParam(0, PARAM_TLS_NO_VERIFY, 1);

    std::vector<std::function<int32_t()>> stalledWork;
    std::vector<std::function<int32_t()>> quickWork;
    if (row.protocol == 'S') {
      pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, stalled->port());
      pelIntegerParam(1, PARAM_SMTP_SERVER_PORT, quick.port());
      stalledWork.push_back([] { return pelSmtpConnect(0, "127.0.0.1", "<a@b.test>", nullptr); });
      quickWork = {[] { return pelSmtpConnect(1, "127.0.0.1", "<a@b.test>", nullptr); },
                   [] { return sendOne(1); }, [] { return pelClose(1); }};
    } else {
      pelIntegerParam(0, PARAM_POP3_SERVER_PORT, stalled->port());
      pelIntegerParam(1, PARAM_POP3_SERVER_PORT, quick.port());
      stalledWork.push_back([] { return pelPop3Connect(0, "127.0.0.1", "alice", "secret"); });
      quickWork = {
          [] { return pelPop3Connect(1, "127.0.0.1", "alice", "secret"); },
          [this] { return pelGetEmailFile(1, 1, "q.eml", dir.path().c_str(), dir.path().c_str()); },
          [] { return pelClose(1); }};
    }
    stalledWork.insert(stalledWork.end(), row.operations.begin(), row.operations.end());

    const LoopReport report = runEventLoop({{0, stalledWork}, {1, quickWork}}, 8000);

    EXPECT_EQ(report.results[1], 0) << "the other channel failed";
    EXPECT_GE(report.endedAtMs[1], 0);
    EXPECT_EQ(report.results[0], PEL_ERR_TIMED_OUT);
    EXPECT_EQ(pelStatistics(0, STAT_FAILED_STAGE), row.failedStage);
    // The other channel ended before the stalled channel's limit ran out.
    EXPECT_LT(report.endedAtMs[1], report.endedAtMs[0]);
    // The stalled channel failed once its limit had passed, not before.
    EXPECT_GE(report.endedAtMs[0], 950);
    // No call waited inside (counted by the platform layer, whatever the
    // machine's load makes of the calls' durations).
    EXPECT_EQ(report.driverCallsThatWaited, 0);
    // While only the stalled channel was left, the loop slept in the system:
    // a loop that spun would wake up at every turn.
    EXPECT_LE(report.wakeUpsWithOneLeft, 20);
    pelAbort(0);
    pelAbort(1);
  }
}

// With the current profile, an operation the application drives writes no
// caller's memory after it returns: the unique-id text is the channel's.
TEST_F(Stall, CurrentProfileWritesNoCallersBufferAfterTheCall) {
  ScriptServer server(pop3Script(-1, "+OK 1 unique-id-one\r\n"));
  pelIntegerParam(0, PARAM_PROFILE, PEL_PROFILE_CURRENT);
  // The scripted server speaks no CAPA: the plain connection, and the login
  // the current profile keeps off it unless allowed.
  pelIntegerParam(0, PARAM_SECURITY, 0);
  pelIntegerParam(0, PARAM_ALLOW_PLAIN_LOGIN, 1);
  pelIntegerParam(0, PARAM_POP3_SERVER_PORT, server.port());
  char* buffer = new char[256];
  const LoopReport report =
      runEventLoop({{0,
                     {[] { return pelPop3Connect(0, "127.0.0.1", "alice", "secret"); },
                      [buffer] {
                        const int32_t r = pelGetEmailUID(0, 1, buffer, 256);
                        // The buffer goes before the driver fills anything: under the
                        // address sanitizer, a write to it would fail the test here.
                        delete[] buffer;
                        return r;
                      },
                      [] { return pelClose(0); }}}},
                   5000);
  EXPECT_EQ(report.results[0], 0);
  EXPECT_EQ(debugText(0, DEBUG_RETRIEVAL_BUFFER), "+OK 1 unique-id-one\r\n");
  EXPECT_EQ(pelStatistics(0, STAT_BUFFER_LENGTH), 21);
}
