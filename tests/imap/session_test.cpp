// IMAP sessions against scripted servers, byte for byte: the login (LOGIN
// with its arguments quoted or as literals, AUTHENTICATE through the login
// engine with and without SASL-IR), the reasons a login cannot start
// (before any credential goes out), the capabilities asked for when the
// server does not announce them, PREAUTH, UTF-8 and the folder's name, and
// the end of a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_script.h"
#include "pel32.h"
#include "support/secrets.h"

namespace pel::test {
namespace {

class ImapSession : public ImapScript {};

TEST_F(ImapSession, LoginSelectAndLogoutWithThePasswordMasked) {
  ScriptServer server(join(sessionSteps(), logoutSteps(3)));
  logTo();
  ASSERT_EQ(connect(server), 0);
  EXPECT_EQ(pelStatistics(0, STAT_MAILBOX_COUNT), 3);
  EXPECT_EQ(pelStatistics(0, STAT_IMAP_UIDVALIDITY), 77);
  EXPECT_EQ(debugText(0, DEBUG_IMAP_FOLDER), "INBOX");
  EXPECT_EQ(debugText(0, DEBUG_IMAP_CAPABILITIES), kCapabilities);
  EXPECT_EQ(pelClose(0), 0);
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(readsFrom(server, 0), "A1 LOGIN alice secret\r\nA2 SELECT INBOX\r\nA3 LOGOUT\r\n");
  const std::string text = log();
  EXPECT_NE(text.find("S: A1 LOGIN alice ********\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  // A channel that chose IMAP and closed is a channel of no protocol again.
  EXPECT_EQ(pelGetEmailCount(0), PEL_ERR_POP3_ONLY);
}

// The user and password as atoms, quoted strings or literals: non-
// synchronizing with LITERAL+, else each waits for the server's "+".
TEST_F(ImapSession, LoginArgumentsQuotedOrAsLiterals) {
  const struct {
    const char* name;
    const char* user;
    const char* password;
    std::string capabilities;
    std::vector<Step> login;  // from the greeting to the login's answer
    std::string sent;
  } rows[] = {
      {"quoted",
       "al ice",
       "se\"cr\\et",
       kCapabilities,
       {ReadLine(), Send("A1 OK in\r\n")},
       "A1 LOGIN \"al ice\" \"se\\\"cr\\\\et\"\r\n"},
      {"NIL is a string",
       "NIL",
       "(x)",
       kCapabilities,
       {ReadLine(), Send("A1 OK in\r\n")},
       "A1 LOGIN \"NIL\" \"(x)\"\r\n"},
      {"literal+",
       "alice",
       "p\xC3\xA4ss",
       kCapabilities,
       {ReadLine(), ReadLine(), Send("A1 OK in\r\n")},
       "A1 LOGIN alice {5+}\r\np\xC3\xA4ss\r\n"},
      {"synchronizing",
       "\xC3\xA4lice",
       "p\xC3\xA4ss",
       "IMAP4rev1",
       {ReadLine(), Send("+ go on\r\n"), ReadLine(), Send("+ and on\r\n"), ReadLine(),
        Send("A1 OK in\r\n")},
       "A1 LOGIN {6}\r\n\xC3\xA4lice {5}\r\np\xC3\xA4ss\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Step> steps = {Send("* OK [CAPABILITY " + row.capabilities + "] hi\r\n")};
    steps = join(steps, row.login);
    // The login's answer named no capabilities: they are asked for.
    steps = join(steps, {ReadLine(), Send("* CAPABILITY " + row.capabilities + "\r\nA2 OK\r\n"),
                         ReadLine(), Send("A3 OK selected\r\n")});
    ScriptServer server(steps);
    logTo();
    pelIntegerParam(0, PARAM_IMAP, 1);
    pelIntegerParam(0, PARAM_IMAP_SERVER_PORT, server.port());
    ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", row.user, row.password), 0);
    ASSERT_TRUE(server.waitDone());
    EXPECT_EQ(server.received(), row.sent + "A2 CAPABILITY\r\nA3 SELECT INBOX\r\n");
    EXPECT_EQ(log().find(row.password), std::string::npos);
    pelAbort(0);
  }
}

// AUTHENTICATE: the mechanism the engine chooses or is asked for, its
// initial response on the command's line with SASL-IR or after the first
// "+" without, and the challenges of LOGIN.
TEST_F(ImapSession, AuthenticateThroughTheLoginEngine) {
  const std::string plain = secretForms("alice", "secret")[1];
  const std::string xoauth2 = secretForms("alice", "tok-1")[2];
  const struct {
    const char* name;
    std::string capabilities;
    int32_t mechanism;
    const char* token;
    std::vector<Step> login;
    std::string sent;
  } rows[] = {
      {"token with SASL-IR",
       kCapabilities,
       0,
       "tok-1",
       {ReadLine(), Send("A1 OK [CAPABILITY IMAP4rev1] in\r\n")},
       "A1 AUTHENTICATE XOAUTH2 " + xoauth2 + "\r\n"},
      {"token without SASL-IR",
       "IMAP4rev1 AUTH=XOAUTH2",
       0,
       "tok-1",
       {ReadLine(), Send("+ \r\n"), ReadLine(), Send("A1 OK [CAPABILITY IMAP4rev1] in\r\n")},
       "A1 AUTHENTICATE XOAUTH2\r\n" + xoauth2 + "\r\n"},
      {"PLAIN asked for",
       kCapabilities,
       1,
       "",
       {ReadLine(), Send("A1 OK [CAPABILITY IMAP4rev1] in\r\n")},
       "A1 AUTHENTICATE PLAIN " + plain + "\r\n"},
      {"LOGIN disabled",
       "IMAP4rev1 LOGINDISABLED AUTH=PLAIN",
       0,
       "",
       {ReadLine(), Send("+\r\n"), ReadLine(), Send("A1 OK [CAPABILITY IMAP4rev1] in\r\n")},
       "A1 AUTHENTICATE PLAIN\r\n" + plain + "\r\n"},
      {"LOGIN mechanism",
       "IMAP4rev1",
       2,
       "",
       {ReadLine(), Send("+ VXNlcm5hbWU6\r\n"), ReadLine(), Send("+ UGFzc3dvcmQ6\r\n"), ReadLine(),
        Send("A1 OK [CAPABILITY IMAP4rev1] in\r\n")},
       "A1 AUTHENTICATE LOGIN\r\nYWxpY2U=\r\nc2VjcmV0\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Step> steps = {Send("* OK [CAPABILITY " + row.capabilities + "] hi\r\n")};
    steps = join(steps, row.login);
    steps = join(steps, {ReadLine(), Send("A2 OK selected\r\n")});
    ScriptServer server(steps);
    logTo();
    // The scripted server has no TLS: the channel allows the login in the
    // clear.
    pelIntegerParam(0, PARAM_ALLOW_PLAIN_LOGIN, 1);
    pelIntegerParam(0, PARAM_AUTH_MECHANISM, row.mechanism);
    pelStringParam(0, STRPARAM_OAUTH_TOKEN, row.token);
    ASSERT_EQ(connect(server), 0);
    ASSERT_TRUE(server.waitDone());
    EXPECT_EQ(server.received(), row.sent + "A2 SELECT INBOX\r\n");
    const std::string text = log();
    for (const std::string& form : secretForms("alice", "secret")) {
      EXPECT_EQ(text.find(form), std::string::npos) << form;
    }
    EXPECT_EQ(text.find("tok-1"), std::string::npos);
    pelAbort(0);
  }
}

// A refused token: the challenge that explains it is answered with an empty
// line, and the connect fails as a refused token (its status says 401; a
// bare AUTHENTICATIONFAILED says so too), with the server's refusal.
TEST_F(ImapSession, ARefusedTokenEndsTheConnectAsRefused) {
  for (const char* challenge : {"+ eyJzdGF0dXMiOiI0MDEifQ==\r\n", "+ \r\n"}) {
    SCOPED_TRACE(challenge);
    ScriptServer server({Send("* OK [CAPABILITY " + kCapabilities + "] hi\r\n"), ReadLine(),
                         Send(challenge), ReadLine(),
                         Send("A1 NO [AUTHENTICATIONFAILED] bad token\r\n"), ExpectClosed()});
    pelIntegerParam(0, PARAM_ALLOW_PLAIN_LOGIN, 1);
    pelStringParam(0, STRPARAM_OAUTH_TOKEN, "tok-1");
    EXPECT_EQ(connect(server), PEL_ERR_OAUTH_TOKEN_REFUSED);
    ASSERT_TRUE(server.waitDone());
    EXPECT_EQ(server.reads()[1], "\r\n");
    EXPECT_EQ(errorTextOf(0, PEL_ERR_OAUTH_TOKEN_REFUSED),
              "OAuth token expired or invalid. A1 NO [AUTHENTICATIONFAILED] bad token");
    pelAbort(0);
  }
}

// The reasons a login cannot start end the connect before any credential
// goes out: the server reads nothing more from the client.
TEST_F(ImapSession, NoCredentialGoesOutWhereItMustNot) {
  const struct {
    const char* name;
    std::string greeting;
    int32_t security;
    const char* token;
    int32_t code;
    bool allowPlain = true;
  } rows[] = {
      {"STARTTLS not offered", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n", 1, "",
       PEL_ERR_STARTTLS_NOT_OFFERED},
      {"greeted logged in", "* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n", 1, "",
       PEL_ERR_STARTTLS_NOT_OFFERED},
      {"LOGIN disabled, no PLAIN", "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi\r\n", 0, "",
       PEL_ERR_NO_AUTH_MECHANISM},
      {"a token, no XOAUTH2", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n", 0, "tok-1",
       PEL_ERR_NO_AUTH_MECHANISM},
      // A login in the clear the channel does not allow: SASL always, LOGIN
      // under the current profile.
      {"a token in the clear", "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hi\r\n", 0, "tok-1",
       PEL_ERR_PLAIN_LOGIN_REFUSED, false},
      {"LOGIN in the clear, current profile", "* OK [CAPABILITY IMAP4rev1] hi\r\n", -1, "",
       PEL_ERR_PLAIN_LOGIN_REFUSED, false},
      // TLS when offered: where it is not, LOGIN stays off the plain connection.
      {"TLS when offered, not offered", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n", 3, "",
       PEL_ERR_PLAIN_LOGIN_REFUSED, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptServer server({Send(row.greeting), ExpectClosed()});
    pelIntegerParam(0, PARAM_ALLOW_PLAIN_LOGIN, row.allowPlain ? 1 : 0);
    // -1: the current profile, which uses STARTTLS only when offered.
    pelIntegerParam(0, PARAM_PROFILE,
                    row.security < 0 ? PEL_PROFILE_CURRENT : PEL_PROFILE_DESIGNED);
    if (row.security >= 0) pelIntegerParam(0, PARAM_SECURITY, row.security);
    pelStringParam(0, STRPARAM_OAUTH_TOKEN, row.token);
    EXPECT_EQ(connect(server), row.code);
    EXPECT_TRUE(server.waitDone());
    EXPECT_EQ(server.received(), "");
  }
  pelIntegerParam(0, PARAM_PROFILE, PEL_PROFILE_DESIGNED);
  // STARTTLS, required or taken because it is offered, refused by the
  // server: the password never goes out.
  for (int32_t security : {1, 3}) {
    SCOPED_TRACE(security);
    ScriptServer refused({Send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n"), ReadLine(),
                          Send("A1 NO not today\r\n"), ExpectClosed()});
    pelIntegerParam(0, PARAM_SECURITY, security);
    pelStringParam(0, STRPARAM_OAUTH_TOKEN, "");
    EXPECT_EQ(connect(refused), PEL_ERR_STARTTLS_NOT_OFFERED);
    EXPECT_TRUE(refused.waitDone());
    EXPECT_EQ(refused.received(), "A1 STARTTLS\r\n");
  }
}

// TLS when offered, with the plain login allowed where it is not offered:
// LOGIN goes out as the channel allows, and the log says so.
TEST_F(ImapSession, TlsWhenOfferedLogsInPlainOnlyWhereAllowed) {
  ScriptServer server(join(sessionSteps("IMAP4rev1 AUTH=PLAIN"), logoutSteps(3)));
  logTo();
  pelIntegerParam(0, PARAM_SECURITY, PEL_SECURITY_WHEN_OFFERED);
  pelIntegerParam(0, PARAM_ALLOW_PLAIN_LOGIN, 1);
  ASSERT_EQ(connect(server), 0);
  EXPECT_EQ(pelClose(0), 0);
  EXPECT_TRUE(server.waitDone());
  EXPECT_EQ(server.reads().at(0), "A1 LOGIN alice secret\r\n");
  EXPECT_NE(log().find("LOGIN: on an unencrypted connection, as the channel allows"),
            std::string::npos)
      << log();
}

TEST_F(ImapSession, GreetingsThatRefuseOrLogIn) {
  ScriptServer bye({Send("* BYE [UNAVAILABLE] too busy\r\n"), ExpectClosed()});
  EXPECT_EQ(connect(bye), PEL_ERR_IMAP_REFUSED);
  EXPECT_EQ(errorTextOf(0, PEL_ERR_IMAP_REFUSED),
            "IMAP refused; connection closed. * BYE [UNAVAILABLE] too busy");
  EXPECT_TRUE(bye.waitDone());

  // Logged in at the greeting: no login, straight to the folder.
  ScriptServer preauth({Send("* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n"), ReadLine(),
                        Send("* 2 EXISTS\r\nA1 OK selected\r\n")});
  EXPECT_EQ(connect(preauth), 0);
  EXPECT_TRUE(preauth.waitDone());
  EXPECT_EQ(preauth.received(), "A1 SELECT INBOX\r\n");
  EXPECT_EQ(pelStatistics(0, STAT_MAILBOX_COUNT), 2);
  pelAbort(0);

  // A greeting with no capabilities: they are asked for, and again after the
  // login when its answer names none.
  ScriptServer ask({Send("* OK hi\r\n"), ReadLine(), Send("* CAPABILITY IMAP4rev1\r\nA1 OK\r\n"),
                    ReadLine(), Send("A2 OK in\r\n"), ReadLine(),
                    Send("* CAPABILITY IMAP4rev1 IDLE MOVE\r\nA3 OK\r\n"), ReadLine(),
                    Send("A4 OK selected\r\n")});
  EXPECT_EQ(connect(ask), 0);
  EXPECT_TRUE(ask.waitDone());
  EXPECT_EQ(ask.received(),
            "A1 CAPABILITY\r\nA2 LOGIN alice secret\r\nA3 CAPABILITY\r\nA4 SELECT INBOX\r\n");
  EXPECT_EQ(debugText(0, DEBUG_IMAP_CAPABILITIES), "IMAP4rev1 IDLE MOVE");
  pelAbort(0);
}

// The folder's name goes in modified UTF-7, or in UTF-8 once the server
// took UTF8=ACCEPT, or to a server of IMAP4rev2 alone.
TEST_F(ImapSession, TheFoldersNameAsTheServerTakesIt) {
  const char* folder = "Entw\xC3\xBCrfe 2";
  const struct {
    const char* name;
    std::string capabilities;
    std::vector<Step> beforeSelect;
    std::string sent;
  } rows[] = {
      {"modified UTF-7", kCapabilities, {}, "A2 SELECT \"Entw&APw-rfe 2\"\r\n"},
      {"UTF8=ACCEPT",
       "IMAP4rev1 ENABLE UTF8=ACCEPT",
       {ReadLine(), Send("* ENABLED UTF8=ACCEPT\r\nA2 OK\r\n")},
       "A2 ENABLE UTF8=ACCEPT\r\nA3 SELECT \"Entw\xC3\xBCrfe 2\"\r\n"},
      {"UTF8=ACCEPT refused",
       "IMAP4rev1 ENABLE UTF8=ACCEPT",
       {ReadLine(), Send("A2 NO not now\r\n")},
       "A2 ENABLE UTF8=ACCEPT\r\nA3 SELECT \"Entw&APw-rfe 2\"\r\n"},
      {"IMAP4rev2 alone", "IMAP4rev2", {}, "A2 SELECT \"Entw\xC3\xBCrfe 2\"\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int selectTag = row.beforeSelect.empty() ? 2 : 3;
    std::vector<Step> steps = {Send("* OK [CAPABILITY " + row.capabilities + "] hi\r\n"),
                               ReadLine(),
                               Send("A1 OK [CAPABILITY " + row.capabilities + "] in\r\n")};
    steps = join(steps, row.beforeSelect);
    steps = join(steps, {ReadLine(), Send(answer(selectTag, "* 0 EXISTS\r\n"))});
    ScriptServer server(steps);
    ASSERT_EQ(pelStringParam(0, STRPARAM_IMAP_FOLDER, folder), 11);
    ASSERT_EQ(connect(server), 0);
    ASSERT_TRUE(server.waitDone());
    EXPECT_EQ(readsFrom(server, 1), row.sent);
    EXPECT_EQ(debugText(0, DEBUG_IMAP_FOLDER), folder);
    pelAbort(0);
  }
  EXPECT_EQ(pelStringParam(0, STRPARAM_IMAP_FOLDER, "caf\xE9"), PEL_ERR_IMAP_ARGUMENT);
  EXPECT_EQ(pelStringParam(0, STRPARAM_IMAP_FOLDER, "a\r\nb"), PEL_ERR_IMAP_ARGUMENT);
  EXPECT_EQ(pelStringParam(0, STRPARAM_IMAP_FOLDER, std::string(129, 'x').c_str()),
            PEL_ERR_PARAM_TOO_LONG);
  EXPECT_EQ(debugText(0, DEBUG_IMAP_FOLDER), "");
}

// The port: the one set, else the standard one for the security asked for;
// the arguments tested as POP3 tests them.
TEST_F(ImapSession, TheStandardPortsAndTheArguments) {
  pelIntegerParam(0, PARAM_IMAP, 1);
  EXPECT_EQ(pelPop3Connect(0, nullptr, "alice", "secret"), PEL_ERR_NO_SERVER);
  EXPECT_EQ(pelPop3Connect(0, "127.0.0.1", nullptr, "secret"), PEL_ERR_NO_USER);
  EXPECT_EQ(pelPop3Connect(0, "127.0.0.1", "alice", nullptr), PEL_ERR_NO_PASSWORD);
  EXPECT_EQ(pelPop3Connect(0, "a<b", "alice", "secret"), PEL_ERR_BAD_SERVER_NAME);
  // The refused calls still left an IMAP channel behind, as POP3's do: its
  // functions try the connection that is not there.
  EXPECT_EQ(pelImapIdle(0, 0), PEL_ERR_SOCKET_WRITE);
  pelIntegerParam(0, PARAM_CONNECT_LIMIT_MS, 300);
  for (int32_t security : {0, 2}) {
    logTo();
    pelIntegerParam(0, PARAM_SECURITY, security);
    pelIntegerParam(0, PARAM_DRIVE_IN_CALL, 0);
    ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", "alice", "secret"), 0);
    for (int i = 0; i < 200 && log().find("RemotePort") == std::string::npos; ++i) pelDriver(0);
    pelAbort(0);
    const std::string port = security == 2 ? "RemotePort=993" : "RemotePort=143";
    EXPECT_NE(log().find(port), std::string::npos) << log();
  }
  // Without IMAP chosen the same call speaks POP3; the IMAP functions are
  // refused on a POP3 channel.
  ScriptServer pop3(loginSteps());
  pelIntegerParam(1, PARAM_POP3_SERVER_PORT, pop3.port());
  ASSERT_EQ(pelPop3Connect(1, "127.0.0.1", "alice", "secret"), 0);
  char buffer[200];
  EXPECT_EQ(pelImapFolders(1, buffer, sizeof buffer), PEL_ERR_IMAP_ONLY);
  EXPECT_EQ(pelImapIdle(1, 10), PEL_ERR_IMAP_ONLY);
  EXPECT_EQ(pelImapCreate(1, "Made"), PEL_ERR_IMAP_ONLY);
  pelAbort(1);
}

}  // namespace
}  // namespace pel::test
