// The strict reply rule at every stage (integer parameter 122, on with the
// current profile): against scripted servers, each reply the designed rule
// accepts leniently fails at once under the strict rule, while a greeting
// that is not the protocol's fails at once in every mode and the reply to
// QUIT stays lenient.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/params.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/script_server.h"

namespace pel::test {
namespace {

enum class Mode { Designed, StrictParameter, CurrentProfile };

const char* nameOf(Mode mode) {
  switch (mode) {
    case Mode::Designed:
      return "designed";
    case Mode::StrictParameter:
      return "strict replies";
    default:
      return "current profile";
  }
}

std::vector<Step> smtpHello() {
  return {Send("220 smtp ready\r\n"), ReadLine(), Send("250 hi\r\n")};
}

struct Row {
  const char* what;
  char protocol;
  std::vector<Step> script;
  // What runs once connected (0 when the row is about the connect itself).
  std::function<int32_t()> operation;
  int32_t designed;  // the result as designed
  int32_t strict;    // the result under the strict rule
};

class StrictReplies : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = globalParams; }
  void TearDown() override { globalParams = saved_; }

  // Sets the mode and short limits on a freshly attached channel 0.
  // A limit no exchange on loopback comes near, however loaded the machine.
  static constexpr int32_t kFarLimitMs = 30000;
  void enter(Mode mode) {
    pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, 700);
    pelIntegerParam(0, PARAM_POP3_DATA_LIMIT_MS, 300);
    pelIntegerParam(0, PARAM_SMTP_DATA_LIMIT_MS, 300);
    pelIntegerParam(0, PARAM_PROFILE,
                    mode == Mode::CurrentProfile ? PEL_PROFILE_CURRENT : PEL_PROFILE_DESIGNED);
    if (mode == Mode::StrictParameter) pelIntegerParam(0, PARAM_STRICT_REPLIES, 1);
    // The scripted servers speak no CAPA or STARTTLS: the plain connection,
    // with the login the current profile keeps off it unless allowed.
    if (mode == Mode::CurrentProfile) {
      pelIntegerParam(0, PARAM_SECURITY, 0);
      pelIntegerParam(0, PARAM_ALLOW_PLAIN_LOGIN, 1);
    }
  }
  int32_t connect(const Row& row, int port) {
    if (row.protocol == 'S') {
      pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, port);
      return pelSmtpConnect(0, "127.0.0.1", "<a@b.test>", nullptr);
    }
    pelIntegerParam(0, PARAM_POP3_SERVER_PORT, port);
    return pelPop3Connect(0, "127.0.0.1", "alice", "secret");
  }

  TempDir dir;
  GlobalParams saved_;
};

TEST_F(StrictReplies, EachLenientAcceptanceFailsAtOnceUnderTheStrictRule) {
  const std::string mail = dir.file("mail");
  std::filesystem::create_directory(mail);
  const std::vector<Row> rows = {
      // A greeting that refuses is taken as a greeting by the designed
      // rule, and the connect reports success.
      {"SMTP greeting 421",
       'S',
       {Send("421 too busy\r\n"), ReadLine(), Send("250 hi\r\n")},
       nullptr,
       0,
       PEL_ERR_SMTP_ERROR},
      {"SMTP greeting of a POP3 server",
       'S',
       {Send("+OK POP3 ready\r\n")},
       nullptr,
       PEL_ERR_SMTP_ERROR,
       PEL_ERR_SMTP_ERROR},
      {"POP3 greeting of an SMTP server",
       'P',
       {Send("220 smtp ready\r\n")},
       nullptr,
       PEL_ERR_POP3_ERROR,
       PEL_ERR_POP3_ERROR},
      // The designed rule takes a connection closed in place of the reply
      // for an accepted one: the address reads as unconfirmed, the count as
      // an empty mailbox. (A refusal is still an answer there.)
      {"VRFY answered by a close", 'S', join(smtpHello(), {ReadLine(), Close()}),
       [] { return pelVerifyUser(0, "<x@y.test>"); }, 0, PEL_ERR_SOCKET_CLOSED},
      {"VRFY refused", 'S', join(smtpHello(), {ReadLine(), Send("450 try later\r\n")}),
       [] { return pelVerifyUser(0, "<x@y.test>"); }, 0, 0},
      {"STAT answered by a close", 'P', join(loginSteps(), {ReadLine(), Close()}),
       [] { return pelGetEmailCount(0); }, 0, PEL_ERR_SOCKET_CLOSED},
      // The session ends either way: a close in place of the reply to QUIT
      // ends it well under both rules.
      {"QUIT answered by a close", 'P', join(loginSteps(), {ReadLine(), Close()}),
       [] { return pelClose(0); }, 0, 0},
      // "-ERR" has no lines after it: the designed retrieval waits for them
      // until its limit.
      {"RETR refused", 'P',
       join(loginSteps(), {ReadLine(), Send("-ERR no such message\r\n"), Wait(1500)}),
       [mail] { return pelGetEmailFile(0, 7, "7.eml", mail.c_str(), mail.c_str()); },
       PEL_ERR_TIMED_OUT, PEL_ERR_POP3_ERROR},
  };
  for (const Row& row : rows) {
    for (Mode mode : {Mode::Designed, Mode::StrictParameter, Mode::CurrentProfile}) {
      SCOPED_TRACE(std::string(row.what) + ", " + nameOf(mode));
      Attached attached(1);
      enter(mode);
      const int32_t expected = mode == Mode::Designed ? row.designed : row.strict;
      // Where the reply decides, the limits are far off: a failure that came
      // from a limit instead would end at it, whatever the machine's speed.
      if (expected != PEL_ERR_TIMED_OUT) {
        for (int32_t limit :
             {PARAM_REPLY_LIMIT_MS, PARAM_POP3_DATA_LIMIT_MS, PARAM_SMTP_DATA_LIMIT_MS}) {
          pelIntegerParam(0, limit, kFarLimitMs);
        }
      }
      std::filesystem::remove(mail + "/7.eml");
      ScriptServer server(row.script);
      auto start = std::chrono::steady_clock::now();
      int32_t r = connect(row, server.port());
      if (row.operation) {
        ASSERT_EQ(r, 0);
        start = std::chrono::steady_clock::now();
        r = row.operation();
      }
      EXPECT_EQ(r, expected);
      // A failure the strict rule finds comes with the reply, not after a
      // time limit.
      if (expected != PEL_ERR_TIMED_OUT) {
        EXPECT_LT(msSince(start), kFarLimitMs);
      }
      if (row.operation && expected == PEL_ERR_POP3_ERROR) {
        EXPECT_FALSE(fileExists(mail + "/7.eml")) << "the empty message file stays";
        EXPECT_EQ(errorTextOf(0, r), "POP3 returned error. -ERR no such message\r\n");
      }
      pelAbort(0);
    }
  }
}

// The profile's settings on the wire: the first program a new caller writes
// sends its UTF-8 text as it is meant, and a setting the caller gives wins.
TEST_F(StrictReplies, TheCurrentProfileSendsTodaysMailUnlessTheCallerSaysOtherwise) {
  const std::vector<Step> session =
      join(smtpHello(), {ReadLine(), Send("250 ok\r\n"), ReadLine(), Send("250 ok\r\n"), ReadLine(),
                         Send("354 go\r\n"), ReadUntil("."), Send("250 queued\r\n")});
  struct Case {
    const char* what;
    int32_t profile;
    int32_t modernMail;  // -1: not set
    const char* expectedText;
    const char* expectedSubject;
  };
  const Case cases[] = {
      {"designed", PEL_PROFILE_DESIGNED, -1, "Gr~~~~e, na~~ve caf~~",
       "Subject: Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"current", PEL_PROFILE_CURRENT, -1, "Gr=C3=BC=C3=9Fe, na=C3=AFve caf=C3=A9=09",
       "Subject: =?utf-8?"},
      {"current, modern mail turned off", PEL_PROFILE_CURRENT, 0, "Gr~~~~e, na~~ve caf~~",
       "Subject: Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"designed, modern mail turned on", PEL_PROFILE_DESIGNED, 1,
       "Gr=C3=BC=C3=9Fe, na=C3=AFve caf=C3=A9=09", "Subject: =?utf-8?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attached attached(1);
    if (c.modernMail >= 0) pelIntegerParam(0, PARAM_MODERN_MAIL, c.modernMail);
    pelIntegerParam(0, PARAM_PROFILE, c.profile);
    ScriptServer server(session);
    pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, server.port());
    ASSERT_EQ(pelSmtpConnect(0, "127.0.0.1", "<a@b.test>", nullptr), 0);
    ASSERT_EQ(pelSendEmail(0, "<c@d.test>", nullptr, nullptr,
                           "Gr\xC3\xBC\xC3\x9F"
                           "e",
                           "Gr\xC3\xBC\xC3\x9F"
                           "e, na\xC3\xAFve caf\xC3\xA9\t\r\n",
                           nullptr),
              0);
    ASSERT_TRUE(server.waitDone());
    const std::string data = server.reads().back();
    EXPECT_NE(data.find(c.expectedText), std::string::npos) << data;
    EXPECT_NE(data.find(c.expectedSubject), std::string::npos) << data;
    pelAbort(0);
  }
}

}  // namespace
}  // namespace pel::test
