// Waiting between steps: the self-driving loop sleeps until the socket is
// ready or the next step is due, statistics 100 to 102 tell an application's
// loop the same, and fast mode drops the fixed waits without changing a
// byte on the wire or in the log.
#include "driver/waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/transport.h"
#include "frame/channel.h"
#include "frame/params.h"
#include "frame/platform/platform.h"
#include "pel32.h"
#include "pop3/pop3_record.h"
#include "smtp/smtp_support.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/script_server.h"

using namespace pel;
using namespace pel::test;

namespace {

std::vector<Step> pop3Login() {
  return {Send("+OK POP3 ready\r\n"), ReadLine(), Send("+OK\r\n"), ReadLine(),
          Send("+OK logged in\r\n")};
}

struct WaitAnswer {
  int32_t socket;
  int32_t event;
  int32_t dueMs;
};

WaitAnswer waitAnswer(int32_t chan) {
  return {pelStatistics(chan, STAT_WAIT_SOCKET), pelStatistics(chan, STAT_WAIT_EVENT),
          pelStatistics(chan, STAT_WAIT_DUE_MS)};
}

// The tick at which the log's trace line of `state` was written.
long long traceTick(const std::string& log, int state) {
  std::smatch m;
  const std::regex line("<" + std::to_string(state) + ":(-?[0-9]+)>");
  if (!std::regex_search(log, m, line)) return -1;
  return std::stoll(m[1].str());
}

class Waiting : public ::testing::Test {
 protected:
  void TearDown() override { globalParams = saved; }
  ChannelBlock* b(int32_t chan = 0) { return blockOf(chan); }
  int32_t pop3Connect(const ScriptServer& srv, int32_t chan = 0) {
    pelIntegerParam(chan, PARAM_POP3_SERVER_PORT, srv.port());
    return pelPop3Connect(chan, "127.0.0.1", "alice", "secret");
  }

  GlobalParams saved = globalParams;
  Attached lib{2};
  TempDir dir;
};

// A server that keeps silent for a while before its greeting: the loop
// sleeps on the socket, so the greeting state runs once to find nothing and
// once to read, instead of once per turn of a busy loop.
TEST_F(Waiting, SilentServerIsWaitedForNotPolled) {
  ScriptServer srv(join({Wait(400)}, join(greetingSteps(), quitSteps())));
  pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, srv.port());
  ASSERT_EQ(pelSmtpConnect(0, "127.0.0.1", "Ann <ann@sender.test>", nullptr), 0);
  // 200, 101, 104, 105, 106, 201 twice, 202, 203; a connect or a reply not
  // yet there when its state first runs adds a turn each.
  EXPECT_LE(pelStatistics(0, 2), 14);
  EXPECT_EQ(pelClose(0), 0);
  EXPECT_TRUE(srv.waitDone());
}

// The wait honours the pacing exactly: it never ends before the wake time,
// and a deadline ends a wait for data that does not come.
TEST_F(Waiting, WaitEndsAtTheWakeTimeOrTheDeadline) {
  ScriptServer srv({Wait(3000), Close()});
  ASSERT_EQ(connectRaw(0, srv.port(), 'S'), 0);
  b()->nextState = 777;
  const uint32_t start = plat::tickCount();
  b()->wakeTime = start + 120;
  b()->deadline = start + 5000;
  waitUntilDue(b());
  EXPECT_FALSE(tickBefore(plat::tickCount(), b()->wakeTime));

  b()->wakeTime = 0;
  b()->awaitedEvent = kAwaitInput;
  b()->deadline = plat::tickCount() + 80;
  waitUntilDue(b());
  EXPECT_TRUE(tickBefore(b()->deadline, plat::tickCount()));
  EXPECT_EQ(pelStatistics(0, STAT_WAIT_DUE_MS), 0);
  EXPECT_EQ(pelDriver(0), -8);
}

// The answers of statistics 100 to 102 through the life of a POP3 query
// driven by the application: armed, paced, waiting for the reply, the reply
// arrived, done.
TEST_F(Waiting, WaitStatisticsThroughAQuery) {
  ScriptServer srv(join(pop3Login(), {ReadLine(), Wait(400), Send("+OK 12 345\r\n")}));
  EXPECT_EQ(waitAnswer(0).socket, -1);
  EXPECT_EQ(waitAnswer(0).event, 0);
  EXPECT_EQ(waitAnswer(0).dueMs, -1);
  pelIntegerParam(0, PARAM_FAST_MODE, 1);
  ASSERT_EQ(pop3Connect(srv), 0);

  // Connected and idle: the descriptor, nothing awaited, nothing due.
  WaitAnswer idle = waitAnswer(0);
  EXPECT_EQ(idle.socket, pelStatistics(0, 27));
  EXPECT_GT(idle.socket, 0);
  EXPECT_EQ(idle.event, 0);
  EXPECT_EQ(idle.dueMs, -1);

  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0);
  pelIntegerParam(0, PARAM_AFTER_SEND_PAUSE_MS, 5000);
  ASSERT_EQ(pelGetEmailCount(0), 0);
  // Armed: the driver holds the command until the socket takes data; no
  // time limit.
  WaitAnswer armed = waitAnswer(0);
  EXPECT_EQ(armed.event, 2);
  EXPECT_EQ(armed.dueMs, -1);

  ASSERT_EQ(pelDriver(0), 307);
  // Paced by integer parameter 1: time only.
  WaitAnswer paced = waitAnswer(0);
  EXPECT_EQ(paced.event, 0);
  EXPECT_GT(paced.dueMs, 0);
  EXPECT_LE(paced.dueMs, 5000);
  EXPECT_EQ(pelDriver(0), 9999);

  b()->wakeTime = plat::tickCount();  // the pause is over
  ASSERT_EQ(pelDriver(0), 307);
  // Waiting for the reply, within the reply limit.
  WaitAnswer waiting = waitAnswer(0);
  EXPECT_EQ(waiting.socket, idle.socket);
  EXPECT_EQ(waiting.event, 1);
  EXPECT_GT(waiting.dueMs, 0);
  EXPECT_LE(waiting.dueMs, globalParams.replyLimit + 1);

  waitUntilDue(b());
  // The reply has arrived on the socket, which shows it to the caller's wait;
  // in fast mode the channel does not ask the socket itself, so the time
  // left is the reply limit's, and the event is still the read.
  EXPECT_EQ(plat::awaitSocket(idle.socket, plat::Readiness::Read, 0), 1);
  EXPECT_EQ(waitAnswer(0).event, 1);
  EXPECT_GT(waitAnswer(0).dueMs, 0);
  EXPECT_EQ(pelDriver(0), 0);
  EXPECT_EQ(pop3Of(b()).mailboxCount, 12);
  EXPECT_EQ(waitAnswer(0).event, 0);
  EXPECT_EQ(waitAnswer(0).dueMs, -1);
  pelAbort(0);
  EXPECT_EQ(waitAnswer(0).socket, -1);
  EXPECT_TRUE(srv.waitDone());
}

// Statistic 102 for a step that waits for input, by where the input stands:
// bytes held in the receive cache that no step has looked at are due now at
// either pace (they may have come with the reply before, and nothing on the
// socket would wake a wait for them); bytes on the socket alone are due now
// as designed, while away from that pace the channel leaves the socket to
// the caller's wait, which the descriptor wakes; bytes a step already found
// holding no whole line wake nothing.
TEST_F(Waiting, InputDueNowByWhereItStands) {
  enum Where { kHeld, kOnSocket, kSeen };
  struct Case {
    const char* name;
    bool designed;
    Where where;
    bool dueNow;
  };
  const Case cases[] = {
      {"designed, held", true, kHeld, true},
      {"fast, held", false, kHeld, true},
      {"designed, on the socket", true, kOnSocket, true},
      {"fast, on the socket", false, kOnSocket, false},
      {"designed, seen", true, kSeen, false},
      {"fast, seen", false, kSeen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.where == kSeen ? "+OK 12" : "+OK 12 345\r\n";
    // The server keeps the connection open (its end would be input too),
    // but where the client leaves bytes unread: the close then resets.
    ScriptServer srv(c.where == kOnSocket ? std::vector<Step>{Send(bytes)}
                                          : std::vector<Step>{Send(bytes), ExpectClosed()});
    ASSERT_EQ(connectRaw(0, srv.port(), 'P'), 0);
    const int32_t size = static_cast<int32_t>(bytes.size());
    ASSERT_EQ(plat::awaitSocket(b()->socket, plat::Readiness::Read, kArrivalWaitMs), 1);
    if (c.where != kOnSocket) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArrivalWaitMs);
      while (gatherInput(b(), size) < size) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the script's bytes did not arrive";
        plat::awaitSocket(b()->socket, plat::Readiness::Read, 100);
      }
    }
    if (c.where == kSeen) b()->inputSeen = size;
    b()->fastMode = c.designed ? 0 : 1;
    b()->oneLineAStep = c.designed ? 1 : 0;
    b()->nextState = 777;
    b()->awaitedEvent = kAwaitInput;
    b()->wakeTime = 0;
    b()->deadline = plat::tickCount() + 60000;
    const WaitAnswer answer = waitAnswer(0);
    EXPECT_EQ(answer.event, kAwaitInput);
    if (c.dueNow) {
      EXPECT_EQ(answer.dueMs, 0);
    } else {
      EXPECT_GT(answer.dueMs, 0);
    }
    // Whatever the answer, a wait on the descriptor ends at once for input
    // that only the socket holds.
    if (c.where == kOnSocket) {
      EXPECT_EQ(plat::awaitSocket(answer.socket, plat::Readiness::Read, 0), 1);
    }
    pelAbort(0);
    EXPECT_TRUE(srv.waitDone());
  }
}

// A connect that does not complete waits for room to send, within the
// connect limit.
TEST_F(Waiting, ConnectUnderWayWaitsForRoom) {
  StalledListener stalled;
  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0);
  pelIntegerParam(0, PARAM_AFTER_SEND_PAUSE_MS, 0);
  pelIntegerParam(0, PARAM_CONNECT_LIMIT_MS, 4000);
  pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, stalled.port());
  ASSERT_EQ(pelSmtpConnect(0, "127.0.0.1", "Ann <ann@sender.test>", nullptr), 0);
  int32_t r = 0;
  for (int i = 0; i < 6 && r != 106; ++i) r = pelDriver(0);
  ASSERT_EQ(r, 106);
  ASSERT_EQ(pelDriver(0), 106);
  WaitAnswer connecting = waitAnswer(0);
  EXPECT_GT(connecting.socket, 0);
  EXPECT_EQ(connecting.event, 2);
  EXPECT_GT(connecting.dueMs, 0);
  EXPECT_LE(connecting.dueMs, 4001);
  pelAbort(0);
}

// The same POP3 session in both modes: the same bytes on the wire and the
// same log, but in fast mode the reply to "PASS" is looked for at once
// instead of 500 ms later.
TEST_F(Waiting, FastModeDropsThePasswordWaitOnly) {
  struct Mode {
    int32_t fast;
    bool pauseAfterPassword;
  };
  DesignedPauses designed;
  std::string logs[2];
  const Mode modes[] = {{0, true}, {1, false}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.fast);
    ScriptServer srv(join(pop3Login(), {ReadLine(), Send("+OK 3 300\r\n"), ReadLine(),
                                        Send("+OK bye\r\n"), ExpectClosed()}));
    const std::string path = dir.file("log" + std::to_string(mode.fast));
    openLog(0, path);
    pelIntegerParam(0, PARAM_FAST_MODE, mode.fast);
    pelIntegerParam(0, PARAM_AFTER_SEND_PAUSE_MS, 0);
    pelIntegerParam(0, PARAM_POLL_SLEEP_MS, 0);
    ASSERT_EQ(pop3Connect(srv), 0);
    EXPECT_EQ(pelGetEmailCount(0), 3);
    EXPECT_EQ(pelClose(0), 0);
    ASSERT_TRUE(srv.waitDone());
    EXPECT_EQ(srv.received(), "USER alice\r\nPASS secret\r\nSTAT\r\nQUIT\r\n");
    const std::string log = readFile(path);
    const long long passed = traceTick(log, 305) - traceTick(log, 304);
    ASSERT_GE(traceTick(log, 304), 0);
    if (mode.pauseAfterPassword) {
      EXPECT_GE(passed, 500);
    } else {
      EXPECT_LT(passed, 500);
    }
    logs[mode.fast] = std::regex_replace(maskTicks(log), std::regex("pelIntegerParam\\(0,100,1\\)"),
                                         "pelIntegerParam(0,100,0)");
    logs[mode.fast] = std::regex_replace(
        logs[mode.fast], std::regex("RemotePort=[0-9-]+|Socket=[0-9]+|\\(0,16,[0-9]+\\)"), "_");
  }
  EXPECT_EQ(logs[0], logs[1]);
}

// In fast mode a close neither pauses nor takes the process-wide lock: it
// ends while another thread holds the lock.
TEST_F(Waiting, FastCloseTakesNoLockAndDoesNotPause) {
  DesignedPauses designed;
  ScriptServer srv({ExpectClosed()});
  ASSERT_EQ(connectRaw(1, srv.port(), 'S'), 0);
  pelIntegerParam(1, PARAM_FAST_MODE, 1);
  plat::lockTake(libraryLock);
  auto closing = std::async(std::launch::async, [] {
    const uint32_t start = plat::tickCount();
    pelAbort(1);
    return plat::tickCount() - start;
  });
  const bool ended = closing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  plat::lockRelease(libraryLock);
  ASSERT_TRUE(ended);
  EXPECT_LT(closing.get(), 500u);
  EXPECT_EQ(b(1)->socket, plat::kNoSocket);
  EXPECT_EQ(channelTable[1].socket, plat::kNoSocket);
  EXPECT_TRUE(srv.waitDone());
}

// Fast mode is per channel and off by default.
TEST_F(Waiting, FastModeIsPerChannel) {
  EXPECT_EQ(b(0)->fastMode, 0);
  EXPECT_EQ(pelIntegerParam(0, PARAM_FAST_MODE, 7), 1);
  EXPECT_EQ(b(0)->fastMode, 1);
  EXPECT_EQ(b(1)->fastMode, 0);
  EXPECT_EQ(pelIntegerParam(0, PARAM_FAST_MODE, 0), 1);
  EXPECT_EQ(b(0)->fastMode, 0);
}

// The steps' mode is the operation's, chosen as the driver is armed for it:
// an operation armed undriven keeps steps that never wait when the
// application turns driving in the call on while it runs (a step that waited
// for this reply would hold the call until the reply limit and fail), and the
// next operation, here the abort, takes the setting as it stands then; fast
// mode turned on mid-operation leaves the operation one line a step.
TEST_F(Waiting, ASettingChangedMidOperationAppliesFromTheNext) {
  ScriptServer srv(join(pop3Login(), {ReadLine(), ExpectClosed()}));
  ASSERT_EQ(pop3Connect(srv), 0);
  EXPECT_TRUE(stepsWait(b()));
  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0);
  pelIntegerParam(0, PARAM_AFTER_SEND_PAUSE_MS, 0);
  pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, 60000);
  ASSERT_EQ(pelGetEmailCount(0), 0);
  EXPECT_FALSE(stepsWait(b()));
  EXPECT_EQ(b()->oneLineAStep, 1);

  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
  EXPECT_FALSE(stepsWait(b()));
  // "STAT" goes out, then the reply that never comes is awaited between
  // steps: every call returns at once, the reply state still pending.
  for (int turn = 0; waitAnswer(0).event != kAwaitInput; ++turn) {
    ASSERT_LT(turn, 100) << "the reply state was never reached";
    ASSERT_GT(pelDriver(0), 0);
    waitUntilDue(b());
  }
  EXPECT_GT(pelDriver(0), 0);
  EXPECT_EQ(waitAnswer(0).event, kAwaitInput);
  EXPECT_GT(waitAnswer(0).dueMs, 0);

  pelIntegerParam(0, PARAM_FAST_MODE, 1);
  EXPECT_EQ(b()->oneLineAStep, 1);
  pelIntegerParam(0, PARAM_FAST_MODE, 0);
  pelAbort(0);
  EXPECT_TRUE(stepsWait(b()));
  EXPECT_EQ(b()->oneLineAStep, 1);
  EXPECT_TRUE(srv.waitDone());
  ASSERT_EQ(srv.reads().size(), 3u);
  EXPECT_EQ(srv.reads()[2], "STAT\r\n");
}

}  // namespace
