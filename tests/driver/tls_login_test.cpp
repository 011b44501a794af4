// TLS and login against scripted servers: the exact bytes of each login
// mechanism, the mechanism SMTP chooses, a login that cannot start or meets
// more challenges than its mechanism answers, STARTTLS/STLS required but not
// offered (no credential may go out), a peer that drops during the
// handshake, the masking of secrets in the log, and the capabilities an
// "EHLO" reply announces.
#include <gtest/gtest.h>

#include <string>

#include "frame/channel.h"
#include "pel32.h"
#include "secure/secure_record.h"
#include "smtp/login.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/script_server.h"

namespace pel::test {
namespace {

constexpr const char* kFrom = "<alice@example.com>";
// base64 of "user=pel\1auth=Bearer tok-123\1\1".
constexpr const char* kXoauth2Pel = "dXNlcj1wZWwBYXV0aD1CZWFyZXIgdG9rLTEyMwEB";
// base64 of "\0pel\0secret".
constexpr const char* kPlainPel = "AHBlbABzZWNyZXQ=";

class TlsLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    openLog(0, dir.file("log"));
    pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, 5000);
    pelIntegerParam(0, PARAM_CONNECT_LIMIT_MS, 5000);
  }
  // The scripted servers speak without TLS: a test of a login's bytes lets
  // the channel log in in the clear.
  void allowPlain() { pelIntegerParam(0, PARAM_ALLOW_PLAIN_LOGIN, 1); }
  int32_t smtpConnect(const ScriptServer& server) {
    pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, server.port());
    return pelSmtpConnect(0, "127.0.0.1", kFrom, nullptr);
  }
  int32_t pop3Connect(const ScriptServer& server, const char* password = "secret") {
    pelIntegerParam(0, PARAM_POP3_SERVER_PORT, server.port());
    return pelPop3Connect(0, "127.0.0.1", "pel", password);
  }
  std::string log() { return readFile(dir.file("log")); }

  Attached attached{1};
  TempDir dir;
};

TEST_F(TlsLogin, SmtpLoginSendsEachMechanismsExactBytes) {
  struct Case {
    const char* name;
    int32_t mechanism;
    const char* token;
    std::vector<Step> exchange;
    std::vector<std::string> lines;  // what the client sent after EHLO
  };
  const Case cases[] = {
      {"Plain",
       0,
       "",
       {ReadLine(), Send("235 ok\r\n")},
       {std::string("AUTH PLAIN ") + kPlainPel + "\r\n"}},
      {"Login",
       2,
       "",
       {ReadLine(), Send("334 VXNlcm5hbWU6\r\n"), ReadLine(), Send("334 UGFzc3dvcmQ6\r\n"),
        ReadLine(), Send("235 ok\r\n")},
       {"AUTH LOGIN\r\n", "cGVs\r\n", "c2VjcmV0\r\n"}},
      {"Xoauth2",
       0,
       "tok-123",
       {ReadLine(), Send("235 ok\r\n")},
       {std::string("AUTH XOAUTH2 ") + kXoauth2Pel + "\r\n"}},
  };
  allowPlain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(join({Send("220 hi\r\n"), ReadLine(),
                              Send("250-mx\r\n250-AUTH LOGIN PLAIN XOAUTH2\r\n250 HELP\r\n")},
                             c.exchange));
    pelStringParam(0, STRPARAM_AUTH_USER, "pel");
    pelStringParam(0, STRPARAM_AUTH_PASSWORD, "secret");
    pelStringParam(0, STRPARAM_OAUTH_TOKEN, c.token);
    pelIntegerParam(0, PARAM_AUTH_MECHANISM, c.mechanism);
    EXPECT_EQ(smtpConnect(server), 0);
    ASSERT_TRUE(server.waitDone());
    const std::vector<std::string> reads = server.reads();
    ASSERT_EQ(reads.size(), c.lines.size() + 1);
    EXPECT_EQ(reads[0], "EHLO example.com\r\n");
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(reads[i + 1], c.lines[i]);
    pelAbort(0);
  }
  // The log shows every credential masked, the secret in no form.
  const std::string text = log();
  EXPECT_NE(text.find("S: AUTH PLAIN ********\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("S: AUTH XOAUTH2 ********\r\n"), std::string::npos);
  EXPECT_NE(text.find("*** pelStringParam(0,102,********)\r\n"), std::string::npos);
  EXPECT_NE(text.find("*** pelStringParam(0,103,********)\r\n"), std::string::npos);
  for (const char* secret : {"secret", "tok-123", kPlainPel, kXoauth2Pel, "c2VjcmV0"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(TlsLogin, SmtpChoosesTheMechanismFromTheOffersAndTheCredentials) {
  struct Case {
    const char* name;
    const char* offers;  // the AUTH line of the EHLO reply
    int32_t mechanism;
    const char* token;
    const char* firstLine;  // the first login line, as far as its mechanism
  };
  const Case cases[] = {
      {"PlainBeforeLogin", "250 AUTH LOGIN PLAIN\r\n", 0, "", "AUTH PLAIN "},
      {"LoginWhenAlone", "250 AUTH LOGIN\r\n", 0, "", "AUTH LOGIN\r\n"},
      {"OlderFormWithEquals", "250 AUTH=LOGIN\r\n", 0, "", "AUTH LOGIN\r\n"},
      {"TokenBeforePassword", "250 AUTH PLAIN XOAUTH2\r\n", 0, "tok-123", "AUTH XOAUTH2 "},
      // Of the two token mechanisms XOAUTH2 comes first; OAUTHBEARER when
      // it is the only one.
      {"Xoauth2BeforeOauthbearer", "250 AUTH OAUTHBEARER XOAUTH2\r\n", 0, "tok-123",
       "AUTH XOAUTH2 "},
      {"OauthbearerWhenAlone", "250 AUTH PLAIN OAUTHBEARER\r\n", 0, "tok-123", "AUTH OAUTHBEARER "},
      // A mechanism asked for is used whatever the server announced.
      {"AskedForOverOffers", "250 AUTH PLAIN\r\n", 2, "", "AUTH LOGIN\r\n"},
      {"OauthbearerAskedFor", "250 AUTH XOAUTH2\r\n", PEL_AUTH_OAUTHBEARER, "tok-123",
       "AUTH OAUTHBEARER "},
  };
  allowPlain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({Send("220 hi\r\n"), ReadLine(), Send(std::string("250-mx\r\n") + c.offers),
                         ReadLine(), Send("535 no\r\n"), ReadUntilClosed()});
    pelStringParam(0, STRPARAM_AUTH_USER, "pel");
    pelStringParam(0, STRPARAM_AUTH_PASSWORD, "secret");
    pelStringParam(0, STRPARAM_OAUTH_TOKEN, c.token);
    pelIntegerParam(0, PARAM_AUTH_MECHANISM, c.mechanism);
    EXPECT_EQ(smtpConnect(server), PEL_ERR_AUTH_REFUSED);
    ASSERT_TRUE(server.waitDone());
    EXPECT_EQ(server.reads()[1].rfind(c.firstLine, 0), 0u) << server.reads()[1];
    pelAbort(0);
  }
}

TEST_F(TlsLogin, LoginThatCannotStartFailsWithItsReasonBeforeAnyCredential) {
  struct Case {
    const char* name;
    bool pop3;
    const char* offers;  // SMTP: the AUTH line of the EHLO reply
    int32_t mechanism;
    const char* password;
    const char* token;
    int32_t code;
    const char* reason;
  };
  const Case cases[] = {
      {"SmtpNothingInCommon", false, "250 AUTH CRAM-MD5\r\n", 0, "secret", "",
       PEL_ERR_NO_AUTH_MECHANISM, "AUTH: no mechanism in common with the server"},
      // A token is never exchanged for the password the channel also has.
      {"SmtpTokenNotOffered", false, "250 AUTH PLAIN LOGIN\r\n", 0, "secret", "tok-123",
       PEL_ERR_NO_AUTH_MECHANISM, "AUTH: no mechanism in common with the server"},
      {"SmtpNoToken", false, "250 AUTH XOAUTH2\r\n", 3, "secret", "", PEL_ERR_NO_CREDENTIALS,
       "AUTH: no password or token set"},
      {"SmtpNoPassword", false, "250 AUTH PLAIN\r\n", 0, "", "", PEL_ERR_NO_CREDENTIALS,
       "AUTH: no password or token set"},
      {"Pop3Login", true, "", 2, "secret", "", PEL_ERR_NO_AUTH_MECHANISM,
       "AUTH: LOGIN is not offered for POP3"},
      {"Pop3NoPassword", true, "", 1, "", "tok-123", PEL_ERR_NO_CREDENTIALS,
       "AUTH: no password or token set"},
  };
  allowPlain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir logDir;
    openLog(0, logDir.file("log"));
    pelStringParam(0, STRPARAM_AUTH_USER, "pel");
    pelStringParam(0, STRPARAM_AUTH_PASSWORD, c.password);
    pelStringParam(0, STRPARAM_OAUTH_TOKEN, c.token);
    pelIntegerParam(0, PARAM_AUTH_MECHANISM, c.mechanism);
    if (c.pop3) {
      // The capabilities come first; they carry nothing of the login.
      ScriptServer server(
          {Send("+OK ready\r\n"), ReadLine(), Send("-ERR no CAPA\r\n"), ReadUntilClosed()});
      EXPECT_EQ(pop3Connect(server, c.password), c.code);
      ASSERT_TRUE(server.waitDone());
      EXPECT_EQ(server.received(), "CAPA\r\n");
    } else {
      ScriptServer server({Send("220 hi\r\n"), ReadLine(),
                           Send(std::string("250-mx\r\n") + c.offers), ReadUntilClosed()});
      EXPECT_EQ(smtpConnect(server), c.code);
      ASSERT_TRUE(server.waitDone());
      EXPECT_EQ(server.received(), "EHLO example.com\r\n");
    }
    const std::string text = readFile(logDir.file("log"));
    EXPECT_NE(text.find(std::string(c.reason) + "\r\n"), std::string::npos) << text;
    pelAbort(0);
  }
}

TEST_F(TlsLogin, ChallengesBeyondAMechanismsAnswersAreRefused) {
  struct Case {
    const char* name;
    bool pop3;
    int32_t mechanism;
    const char* token;
    std::vector<Step> exchange;      // after the greeting (and for SMTP the EHLO reply)
    std::vector<std::string> lines;  // what the client sent in it
  };
  const Case cases[] = {
      {"SmtpPlainAskedAgain",
       false,
       1,
       "",
       {ReadLine(), Send("334 \r\n"), ReadLine(), Send("334 \r\n"), ReadUntilClosed()},
       {std::string("AUTH PLAIN ") + kPlainPel + "\r\n", "\r\n", ""}},
      {"SmtpLoginAThirdTime",
       false,
       2,
       "",
       {ReadLine(), Send("334 VXNlcm5hbWU6\r\n"), ReadLine(), Send("334 UGFzc3dvcmQ6\r\n"),
        ReadLine(), Send("334 QWdhaW4=\r\n"), ReadUntilClosed()},
       {"AUTH LOGIN\r\n", "cGVs\r\n", "c2VjcmV0\r\n", ""}},
      // An error challenge whose status (400) is no expired token.
      {"SmtpXoauth2Explained",
       false,
       0,
       "tok-123",
       {ReadLine(), Send("334 eyJzdGF0dXMiOiI0MDAifQ==\r\n"), ReadLine(), Send("535 no\r\n"),
        ReadUntilClosed()},
       {std::string("AUTH XOAUTH2 ") + kXoauth2Pel + "\r\n", "\r\n", ""}},
      {"Pop3PlainAskedAgain",
       true,
       1,
       "",
       {ReadLine(), Send("+ \r\n"), ReadLine(), Send("+ \r\n"), ReadUntilClosed()},
       {std::string("AUTH PLAIN ") + kPlainPel + "\r\n", "\r\n", ""}},
  };
  allowPlain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pelStringParam(0, STRPARAM_AUTH_USER, "pel");
    pelStringParam(0, STRPARAM_AUTH_PASSWORD, "secret");
    pelStringParam(0, STRPARAM_OAUTH_TOKEN, c.token);
    pelIntegerParam(0, PARAM_AUTH_MECHANISM, c.mechanism);
    std::vector<Step> opening = {Send("+OK ready\r\n"), ReadLine(), Send("-ERR\r\n")};
    if (!c.pop3) {
      opening = {Send("220 hi\r\n"), ReadLine(),
                 Send("250-mx\r\n250 AUTH PLAIN LOGIN XOAUTH2\r\n")};
    }
    ScriptServer server(join(opening, c.exchange));
    EXPECT_EQ(c.pop3 ? pop3Connect(server) : smtpConnect(server), PEL_ERR_AUTH_REFUSED);
    ASSERT_TRUE(server.waitDone());
    std::vector<std::string> reads = server.reads();
    reads.erase(reads.begin());  // the EHLO or the CAPA
    EXPECT_EQ(reads, c.lines);
    pelAbort(0);
  }
  EXPECT_NE(log().find("AUTH: refused by the server\r\n"), std::string::npos);
}

TEST_F(TlsLogin, StartTlsRequiredButNotOfferedFailsBeforeAnyCredential) {
  ScriptServer server(
      {Send("220 hi\r\n"), ReadLine(), Send("250-mx\r\n250 AUTH PLAIN\r\n"), ReadUntilClosed()});
  pelIntegerParam(0, PARAM_SECURITY, 1);
  pelStringParam(0, STRPARAM_AUTH_USER, "pel");
  pelStringParam(0, STRPARAM_AUTH_PASSWORD, "secret");
  EXPECT_EQ(smtpConnect(server), PEL_ERR_STARTTLS_NOT_OFFERED);
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(server.received(), "EHLO example.com\r\n");
  EXPECT_NE(log().find("STARTTLS: not offered by the server\r\n"), std::string::npos);
}

TEST_F(TlsLogin, StlsRefusedFailsBeforeTheUserOrPassword) {
  ScriptServer server({Send("+OK ready\r\n"), ReadLine(), Send("-ERR no CAPA\r\n"), ReadLine(),
                       Send("-ERR no TLS here\r\n"), ReadUntilClosed()});
  pelIntegerParam(0, PARAM_SECURITY, 1);
  EXPECT_EQ(pop3Connect(server), PEL_ERR_STARTTLS_NOT_OFFERED);
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(server.received(), "CAPA\r\nSTLS\r\n");
  EXPECT_EQ(debugText(0, 23), "-ERR no TLS here\r\n");
}

TEST_F(TlsLogin, PeerThatDropsOrSpeaksPlainDuringTheHandshakeFailsCleanly) {
  struct Case {
    const char* name;
    std::vector<Step> script;
  };
  const Case cases[] = {
      {"DropsAtOnce", {Close()}},
      {"DropsAfterTheHello", {Wait(50), Close()}},
      {"GreetsInPlainText", {Send("220 not encrypted\r\n"), Wait(50), Close()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(c.script);
    pelIntegerParam(0, PARAM_SECURITY, 2);
    EXPECT_EQ(smtpConnect(server), PEL_ERR_TLS_HANDSHAKE);
    EXPECT_TRUE(server.waitDone());
    EXPECT_EQ(pelStatistics(0, STAT_TLS_ACTIVE), 0);
    EXPECT_EQ(pelStatistics(0, STAT_WAIT_SOCKET), -1);
  }
  EXPECT_NE(log().find("TLS: handshake failed ("), std::string::npos);
}

TEST_F(TlsLogin, Pop3Xoauth2SendsItsBytesAndARefusalKeepsTheServersLine) {
  allowPlain();
  ScriptServer accepted(
      {Send("+OK ready\r\n"), ReadLine(), Send("-ERR\r\n"), ReadLine(), Send("+OK welcome\r\n")});
  pelStringParam(0, STRPARAM_OAUTH_TOKEN, "tok-123");
  EXPECT_EQ(pop3Connect(accepted, ""), 0);
  ASSERT_TRUE(accepted.waitDone());
  EXPECT_EQ(accepted.reads()[1], std::string("AUTH XOAUTH2 ") + kXoauth2Pel + "\r\n");
  pelAbort(0);

  // A refused token is explained in a challenge, answered with an empty
  // line; its status (403 here) is no expired token.
  ScriptServer refused({Send("+OK ready\r\n"), ReadLine(), Send("-ERR\r\n"), ReadLine(),
                        Send("+ eyJzdGF0dXMiOiI0MDMifQ==\r\n"), ReadLine(),
                        Send("-ERR [AUTH] Authentication failed.\r\n"), ReadUntilClosed()});
  EXPECT_EQ(pop3Connect(refused, ""), PEL_ERR_AUTH_REFUSED);
  ASSERT_TRUE(refused.waitDone());
  EXPECT_EQ(refused.reads()[2], "\r\n");
  EXPECT_EQ(debugText(0, DEBUG_AUTH_ERROR), "{\"status\":\"403\"}");
  EXPECT_EQ(debugText(0, 23), "-ERR [AUTH] Authentication failed.\r\n");
  EXPECT_EQ(pelStatistics(0, 3), 500);
  const std::string text = log();
  EXPECT_NE(text.find("S: AUTH XOAUTH2 ********\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  EXPECT_EQ(text.find(kXoauth2Pel), std::string::npos);
}

TEST_F(TlsLogin, PassLineIsMaskedOnlyOnAChannelUsingTheNewParameters) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "plain");
    TempDir logDir;
    openLog(0, logDir.file("log"));
    if (extended) pelIntegerParam(0, PARAM_SECURITY, 0);
    ScriptServer server(loginSteps());
    EXPECT_EQ(pop3Connect(server), 0);
    ASSERT_TRUE(server.waitDone());
    EXPECT_EQ(server.reads()[1], "PASS secret\r\n");
    const std::string text = readFile(logDir.file("log"));
    EXPECT_NE(text.find(extended ? "S: PASS ********\r\n" : "S: PASS secret\r\n"),
              std::string::npos)
        << text;
    pelAbort(0);
  }
}

TEST_F(TlsLogin, CloseAndReleaseOverwriteTheSecrets) {
  pelStringParam(0, STRPARAM_AUTH_PASSWORD, "secret");
  pelStringParam(0, STRPARAM_OAUTH_TOKEN, "tok-123");
  ChannelBlock* b = blockOf(0);
  ASSERT_EQ(std::string(secureOf(b).password), "secret");
  pelClose(0);
  EXPECT_EQ(secureOf(b).password[0], 0);
  EXPECT_EQ(secureOf(b).oauthToken[0], 0);
  EXPECT_EQ(std::string(secureOf(b).oauthToken, 7), std::string(7, '\0'));
}

TEST(EhloCapabilities, MechanismsAndStartTlsAreReadFromEveryLine) {
  struct Case {
    const char* reply;
    int32_t offers;
  };
  const Case cases[] = {
      {"250-mx\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n",
       kOffersStartTls | kOffersPlain | kOffersLogin},
      {"250-mx\r\n250-auth=login xoauth2\r\n250 SIZE 10\r\n", kOffersLogin | kOffersXoauth2},
      {"250-mx\r\n250-STARTTLSX\r\n250 AUTHENTICATE PLAIN\r\n", 0},
      {"250-mx\r\n250 AUTH PLAINX XOAUTH\r\n", 0},
      {"250-mx\r\n250 AUTH OAUTHBEARER XOAUTH2\r\n", kOffersOauthbearer | kOffersXoauth2},
      {"250 mx\r\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(capabilitiesIn(c.reply), c.offers) << c.reply;
}

}  // namespace
}  // namespace pel::test
