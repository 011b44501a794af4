// The library as a build without TLS (PEL32_TLS=OFF) makes it: its objects
// with the backend that has none, in a program of its own. A channel that
// asks for TLS, implicit or after STLS, fails with PEL_ERR_TLS_UNAVAILABLE
// before a byte of a handshake goes out; a plain one speaks as ever.
#include <gtest/gtest.h>

#include <string>

#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/script_server.h"

namespace pel::test {
namespace {

class TlsAbsent : public ::testing::Test {
 protected:
  void SetUp() override {
    openLog(0, dir.file("log"));
    pelIntegerParam(0, PARAM_CONNECT_LIMIT_MS, 5000);
  }
  int32_t pop3Connect(const ScriptServer& server) {
    pelIntegerParam(0, PARAM_POP3_SERVER_PORT, server.port());
    return pelPop3Connect(0, "127.0.0.1", "pel", "secret");
  }

  Attached attached{1};
  TempDir dir;
};

TEST_F(TlsAbsent, ChannelThatAsksForTlsFailsBeforeAnyHandshake) {
  struct Case {
    const char* name;
    int32_t security;
    std::vector<Step> script;
    const char* sent;  // all the client sent
  };
  const Case cases[] = {
      {"Implicit", 2, {ReadUntilClosed()}, ""},
      {"AfterStls",
       1,
       {Send("+OK ready\r\n"), ReadLine(), Send("+OK\r\nSTLS\r\n.\r\n"), ReadLine(),
        Send("+OK go\r\n"), ReadUntilClosed()},
       "CAPA\r\nSTLS\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(c.script);
    pelIntegerParam(0, PARAM_SECURITY, c.security);
    EXPECT_EQ(pop3Connect(server), PEL_ERR_TLS_UNAVAILABLE);
    ASSERT_TRUE(server.waitDone());
    EXPECT_EQ(server.received(), c.sent);
    EXPECT_EQ(pelStatistics(0, STAT_TLS_ACTIVE), 0);
  }
  EXPECT_NE(readFile(dir.file("log")).find("TLS: no session can be made\r\n"), std::string::npos);
}

TEST_F(TlsAbsent, PlainChannelLogsIn) {
  ScriptServer server(loginSteps());
  pelIntegerParam(0, PARAM_SECURITY, 0);
  EXPECT_EQ(pop3Connect(server), 0);
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(server.reads()[1], "PASS secret\r\n");
}

}  // namespace
}  // namespace pel::test
