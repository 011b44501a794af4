// A reply longer than the library takes fails the operation with its own
// code and closes the connection: the rest of the line is never read as the
// next reply (a STAT line whose tail would give the next LIST its answer),
// and a greeting answered with a huge line or with endless lines is not
// taken for a connect, nor read further than the reply area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/channel.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/script_server.h"

namespace pel::test {
namespace {

TEST(OverlongReply, Pop3StatusLineLongerThanTheAreaFailsAndCloses) {
  Attached lib(1);
  for (bool driven : {false, true}) {
    SCOPED_TRACE(driven ? "application-driven" : "self-driven");
    ScriptServer server(
        join(loginSteps(),
             {ReadLine(), Send("+OK 1" + std::string(5000, '0') + " 0\r\n+OK 100 5000\r\n"),
              ExpectClosed()}));
    pelIntegerParam(0, PARAM_POP3_SERVER_PORT, server.port());
    ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", "user", "pass"), 0);
    pelIntegerParam(0, PARAM_FAST_MODE, driven ? 1 : 0);
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, driven ? 0 : 1);
    int32_t r = pelGetEmailCount(0);
    if (driven && r == 0) r = driveUntilDone(0);
    EXPECT_EQ(r, PEL_ERR_RESPONSE_OVERFLOW);
    EXPECT_TRUE(server.waitDone());
    EXPECT_EQ(blockOf(0)->socket, plat::kNoSocket);
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 1);
    pelAbort(0);
  }
}

TEST(OverlongReply, GreetingReplyTooLongFailsTheConnect) {
  struct Case {
    const char* name;
    std::string reply;
  };
  std::string manyLines;
  for (int i = 0; i < 300000; ++i) manyLines += "250-x\r\n";
  const Case cases[] = {
      {"one huge line", "250 " + std::string(200000, 'h') + "\r\n"},
      {"a huge line without its end", "250 " + std::string(200000, 'h')},
      {"endless lines", manyLines + "250 ok\r\n"},
  };
  Attached lib(1);
  for (bool modern : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(modern ? "EHLO: " : "HELO: ") + c.name);
      // The client stops reading early and closes: the rest of the send may
      // fail, so the script is not asked to end well.
      ScriptServer server({Send("220 ready\r\n"), ReadLine(), Send(c.reply), ExpectClosed()});
      pelIntegerParam(0, PARAM_MODERN_MAIL, modern ? 1 : 0);
      pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, server.port());
      EXPECT_EQ(pelSmtpConnect(0, "127.0.0.1", "<a@b.test>", nullptr), PEL_ERR_RESPONSE_OVERFLOW);
      EXPECT_EQ(blockOf(0)->socket, plat::kNoSocket);
      EXPECT_EQ(server.reads().at(0).substr(0, 4), modern ? "EHLO" : "HELO");
      pelAbort(0);
    }
  }
}

}  // namespace
}  // namespace pel::test
