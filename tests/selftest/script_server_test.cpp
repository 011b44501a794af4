#include "support/script_server.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "support/channel_helpers.h"
#include "support/sockets.h"

namespace pel::test {
namespace {

using Clock = std::chrono::steady_clock;

// A blocking client socket whose reads give up after two seconds, so a broken
// server fails the test instead of hanging it.
class Client {
 public:
  explicit Client(int port) {
    socket_ = net::openStream(false);
    net::setReceiveTimeout(socket_, 2000);
    connected_ = net::connectLoopback(socket_, port);
    if (!connected_) connectFailure_ = net::lastFailure();
  }
  ~Client() { net::closeHandle(socket_); }

  bool connected() const { return connected_; }
  net::Failure connectFailure() const { return connectFailure_; }
  void send(const std::string& bytes) {
    ASSERT_EQ(net::sendSome(socket_, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  }
  // One receive: whatever has arrived, "" at the end of the stream.
  std::string receiveSome() {
    char buffer[4096];
    long n = net::receiveSome(socket_, buffer, sizeof buffer);
    lastError_ = n < 0 ? net::failureText("receive") : "";
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  // Everything up to the end of the stream (or an error or time-out).
  std::string receiveAll() {
    std::string all;
    for (std::string piece = receiveSome(); !piece.empty(); piece = receiveSome()) all += piece;
    return all;
  }
  // What the last receive failed with, or "".
  const std::string& lastError() const { return lastError_; }
  void close() {
    net::closeHandle(socket_);
    socket_ = net::kNoHandle;
  }

 private:
  net::Handle socket_ = net::kNoHandle;
  bool connected_ = false;
  net::Failure connectFailure_ = net::Failure::kOther;
  std::string lastError_;
};

TEST(ScriptServer, PlaysAConversationAndRecordsExactBytes) {
  ScriptServer srv({Send("+OK ready\r\n"), ReadLine(), Send("+OK\r\n"), ReadUntil("."),
                    Send("250 done\r\n"), Close()});
  Client client(srv.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.receiveSome(), "+OK ready\r\n");
  // Command and data in one write: the line reader must keep what follows the
  // first line for the next step. "..x" and ". " are data, not the end line.
  const std::string data = "line 1\r\n..x\r\n. \r\n.\r\n";
  client.send("USER a\r\n" + data);
  EXPECT_EQ(client.receiveAll(), "+OK\r\n250 done\r\n");
  EXPECT_EQ(client.lastError(), "");

  EXPECT_TRUE(srv.waitDone());
  EXPECT_EQ(srv.reads(), (std::vector<std::string>{"USER a\r\n", data}));
  EXPECT_EQ(srv.received(), "USER a\r\n" + data);
  EXPECT_EQ(srv.connections(), 1);
}

TEST(ScriptServer, ReadUntilAcceptsABareLineFeed) {
  ScriptServer srv({ReadUntil(".")});
  Client client(srv.port());
  client.send("a\n.\n");
  EXPECT_TRUE(srv.waitDone());
  EXPECT_EQ(srv.reads(), (std::vector<std::string>{"a\n.\n"}));
}

// The pieces arrive whole and in order, the last two pauses after the first
// was sent (which is after the client connected). How they are grouped into
// reads depends on when the client gets to read, so that is not asserted.
TEST(ScriptServer, SendsPiecesSeparatedByPauses) {
  ScriptServer srv({SendPieces({"+O", "K\r", "\n"}, 150), Close()});
  auto start = Clock::now();
  Client client(srv.port());
  EXPECT_EQ(client.receiveAll(), "+OK\r\n");
  EXPECT_GE(msSince(start), 280);
  EXPECT_EQ(client.lastError(), "");
  EXPECT_TRUE(srv.waitDone());
}

TEST(ScriptServer, ServesSeveralConnectionsInSequence) {
  ScriptServer srv({Send("one\r\n"), Close(), Accept(), Send("two\r\n"), ReadLine()});
  {
    Client first(srv.port());
    EXPECT_EQ(first.receiveAll(), "one\r\n");
  }
  Client second(srv.port());
  EXPECT_EQ(second.receiveSome(), "two\r\n");
  second.send("QUIT\r\n");
  EXPECT_TRUE(srv.waitDone());
  EXPECT_EQ(srv.connections(), 2);
  EXPECT_EQ(srv.reads(), (std::vector<std::string>{"QUIT\r\n"}));
}

TEST(ScriptServer, CloseAfterUnreadBytesEndsTheStreamWithoutAReset) {
  ScriptServer srv({Wait(200), Close()});
  Client client(srv.port());
  client.send("QUIT\r\n");
  EXPECT_EQ(client.receiveSome(), "");
  EXPECT_EQ(client.lastError(), "") << "the client saw a reset instead of the end of the stream";
  EXPECT_TRUE(srv.waitDone());
  EXPECT_EQ(srv.received(), "QUIT\r\n");
}

enum class ClientDoes { kNothing, kStaysSilent, kSendsALine, kSendsAPartialBlock, kCloses };

struct StepCase {
  const char* name;
  Step step;
  ClientDoes client;
  const char* failure;  // nullptr when the step must succeed
};

// Keeps ctest's test names short: the case name says it all.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class ScriptStep : public ::testing::TestWithParam<StepCase> {};

// Each step ends by its own time-out (300 ms) or by what the client did,
// never by the default one, and a failure names the reason.
TEST_P(ScriptStep, EndsInTimeWithTheRightVerdict) {
  const StepCase& c = GetParam();
  ScriptServer srv({c.step});
  std::unique_ptr<Client> client;
  if (c.client != ClientDoes::kNothing) client = std::make_unique<Client>(srv.port());
  if (c.client == ClientDoes::kSendsALine) client->send("NOOP\r\n");
  if (c.client == ClientDoes::kSendsAPartialBlock) client->send("a\r\n.x\r\n");
  if (c.client == ClientDoes::kCloses) client->close();

  auto start = Clock::now();
  ::testing::AssertionResult done = srv.waitDone();
  EXPECT_LT(msSince(start), kStepTimeoutMs);
  if (c.failure == nullptr) {
    EXPECT_TRUE(done);
  } else {
    ASSERT_FALSE(done);
    EXPECT_NE(std::string(done.message()).find(c.failure), std::string::npos) << done.message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ScriptStep,
    ::testing::Values(
        StepCase{"ReadLineTimesOut", ReadLine(300), ClientDoes::kStaysSilent, "timed out"},
        StepCase{"ReadLineSeesTheClose", ReadLine(), ClientDoes::kCloses, "closed"},
        StepCase{"ReadUntilTimesOut", ReadUntil(".", 300), ClientDoes::kSendsAPartialBlock,
                 "read \"a\\r\\n.x\\r\\n\""},
        StepCase{"SilenceHolds", ExpectSilence(300), ClientDoes::kStaysSilent, nullptr},
        StepCase{"SilenceBroken", ExpectSilence(300), ClientDoes::kSendsALine, "expected silence"},
        StepCase{"SilenceEndedByClose", ExpectSilence(300), ClientDoes::kCloses, "closed"},
        StepCase{"CloseSeen", ExpectClosed(), ClientDoes::kCloses, nullptr},
        StepCase{"CloseNeverCame", ExpectClosed(300), ClientDoes::kStaysSilent, "did not close"},
        StepCase{"CloseExpectedGotBytes", ExpectClosed(), ClientDoes::kSendsALine, "got bytes"},
        StepCase{"NobodyConnects", Accept(300), ClientDoes::kNothing, "no client connected"}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(ScriptServer, DestructorStopsALongStepAtOnce) {
  auto start = Clock::now();
  { ScriptServer waitingForAClient({ReadLine()}); }
  {
    ScriptServer waitingForALine({ReadLine(60000)});
    Client client(waitingForALine.port());
    ASSERT_TRUE(client.connected());
  }
  // Sooner than either step's own time-out could end it.
  EXPECT_LT(msSince(start), kStepTimeoutMs);
}

TEST(RefusedPort, RefusesAConnect) {
  RefusedPort refused;
  Client client(refused.port());
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.connectFailure(), net::Failure::kRefused);
}

TEST(StalledListener, ANonBlockingConnectNeverCompletes) {
  StalledListener stalled;
  net::Handle h = net::openStream(true);
  ASSERT_NE(h, net::kNoHandle);
  ASSERT_FALSE(net::connectLoopback(h, stalled.port()));
  EXPECT_EQ(net::lastFailure(), net::Failure::kInProgress);
  net::Waited connect{h, true, false};
  EXPECT_EQ(net::waitReady(&connect, 1, 1500), 0) << "the connect completed or failed";
  net::closeHandle(h);
}

}  // namespace
}  // namespace pel::test
