// Logins and TLS as the providers have them, against the real servers:
// XOAUTH2 and OAUTHBEARER with the short token and with one of 2,009
// characters on the TLS SMTP servers and on Dovecot's oauth2 passdb (which
// asks the token server whether a token is active), STARTTLS when offered
// against servers with and without it, and a certificate pinned by its
// fingerprint in place of the checks.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/mail_servers.h"

namespace pel::test {
namespace {

constexpr const char* kServer = "127.0.0.1";
constexpr const char* kFrom = "<alice@example.com>";

class ProviderRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = &mailServers();
    ASSERT_EQ(pelIntegerParam(0, PARAM_POP3_DATA_LIMIT_MS, 5000), 1);
    ASSERT_EQ(pelIntegerParam(0, PARAM_CONNECT_LIMIT_MS, 5000), 1);
  }
  std::string logOf(int32_t chan) { return readFile(dir.file("log" + std::to_string(chan))); }

  const MailServers* servers = nullptr;
  Attached attached{2};
  TempDir dir;
};

struct TokenLogin {
  const char* name;
  bool pop3;
  int32_t security;   // 1 STARTTLS or STLS, 2 implicit
  int32_t mechanism;  // 0 chooses (XOAUTH2), or PEL_AUTH_OAUTHBEARER
  bool longToken;
};

// Each token login succeeds on both protocols; a long token's response goes
// on a line of its own, after "AUTH MECHANISM" alone, and the log shows the
// line masked.
TEST_F(ProviderRealServer, TokenLoginsWithBothMechanismsAndALongToken) {
  const TokenLogin cases[] = {
      {"SmtpStartTlsXoauth2", false, 1, 0, false},
      {"SmtpImplicitOauthbearer", false, 2, PEL_AUTH_OAUTHBEARER, false},
      {"SmtpStartTlsXoauth2Long", false, 1, 0, true},
      {"SmtpImplicitOauthbearerLong", false, 2, PEL_AUTH_OAUTHBEARER, true},
      {"Pop3StlsOauthbearer", true, 1, PEL_AUTH_OAUTHBEARER, false},
      {"Pop3ImplicitXoauth2Long", true, 2, 0, true},
      {"Pop3StlsOauthbearerLong", true, 1, PEL_AUTH_OAUTHBEARER, true},
  };
  for (const TokenLogin& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t chan = c.pop3 ? 1 : 0;
    const std::string log = dir.file(std::string(c.name) + ".txt");
    openLog(chan, log);
    const std::string& token = c.longToken ? servers->oauthLongToken : servers->oauthToken;
    ASSERT_GT(pelStringParam(chan, STRPARAM_CA_FILE, servers->caFile.c_str()), 0);
    pelIntegerParam(chan, PARAM_SECURITY, c.security);
    pelIntegerParam(chan, PARAM_AUTH_MECHANISM, c.mechanism);
    ASSERT_GT(pelStringParam(chan, STRPARAM_OAUTH_TOKEN, token.c_str()), 0);
    int32_t r;
    if (c.pop3) {
      pelIntegerParam(chan, PARAM_POP3_SERVER_PORT,
                      c.security == 1 ? servers->pop3Port : servers->pop3sPort);
      r = pelPop3Connect(chan, kServer, servers->user.c_str(), "");
    } else {
      pelIntegerParam(chan, PARAM_SMTP_SERVER_PORT,
                      c.security == 1 ? servers->starttlsPort : servers->smtpsPort);
      pelStringParam(chan, STRPARAM_AUTH_USER, servers->user.c_str());
      r = pelSmtpConnect(chan, kServer, kFrom, nullptr);
    }
    ASSERT_EQ(r, 0) << readFile(log);
    EXPECT_EQ(pelStatistics(chan, STAT_TLS_ACTIVE), 1);
    EXPECT_GE(pelStatistics(chan, STAT_TLS_VERSION), PEL_TLS_1_2);
    const int32_t used = c.mechanism == 0 ? 3 : c.mechanism;
    EXPECT_EQ(pelStatistics(chan, STAT_AUTH_MECHANISM), used);
    if (c.pop3) {
      EXPECT_GE(pelGetEmailCount(chan), 0);
    }
    EXPECT_EQ(pelClose(chan), 0);
    const std::string text = readFile(log);
    const std::string name = used == 3 ? "XOAUTH2" : "OAUTHBEARER";
    const std::string first =
        c.longToken ? "S: AUTH " + name + "\r\n" : "S: AUTH " + name + " ********\r\n";
    EXPECT_NE(text.find(first), std::string::npos) << text;
    if (c.longToken) {
      EXPECT_NE(text.find("S: ********\r\n"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find(token), std::string::npos);
  }
}

// STARTTLS when offered: encrypted where the server offers it, plain where
// it does not, and then no login unless the channel allows one.
TEST_F(ProviderRealServer, StartTlsWhenOfferedWithAndWithoutIt) {
  struct Case {
    const char* name;
    bool pop3;
    int MailServers::*port;
    bool login;
    int32_t code;
    int32_t encrypted;
  };
  const Case cases[] = {
      {"SmtpOffered", false, &MailServers::starttlsPort, true, 0, 1},
      {"SmtpNotOfferedNoLogin", false, &MailServers::smtpPort, false, 0, 0},
      {"SmtpNotOfferedWithLogin", false, &MailServers::smtpPort, true, PEL_ERR_PLAIN_LOGIN_REFUSED,
       0},
      {"Pop3Offered", true, &MailServers::pop3Port, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t chan = c.pop3 ? 1 : 0;
    const std::string log = dir.file(std::string(c.name) + ".txt");
    openLog(chan, log);
    pelIntegerParam(chan, PARAM_SECURITY, PEL_SECURITY_WHEN_OFFERED);
    ASSERT_GT(pelStringParam(chan, STRPARAM_CA_FILE, servers->caFile.c_str()), 0);
    int32_t r;
    if (c.pop3) {
      pelIntegerParam(chan, PARAM_POP3_SERVER_PORT, servers->*c.port);
      r = pelPop3Connect(chan, kServer, servers->user.c_str(), servers->password.c_str());
    } else {
      pelIntegerParam(chan, PARAM_SMTP_SERVER_PORT, servers->*c.port);
      pelStringParam(chan, STRPARAM_AUTH_USER, c.login ? servers->user.c_str() : "");
      pelStringParam(chan, STRPARAM_AUTH_PASSWORD, servers->password.c_str());
      r = pelSmtpConnect(chan, kServer, kFrom, nullptr);
    }
    EXPECT_EQ(r, c.code) << readFile(log);
    EXPECT_EQ(pelStatistics(chan, STAT_TLS_ACTIVE), c.encrypted);
    if (r == 0) {
      EXPECT_EQ(pelClose(chan), 0);
    }
    const std::string text = readFile(log);
    EXPECT_EQ(text.find("TLS: session established") != std::string::npos, c.encrypted == 1) << text;
    if (c.encrypted == 0) {
      EXPECT_NE(text.find("STARTTLS: not offered by the server; the session stays unencrypted"),
                std::string::npos)
          << text;
    }
    const bool authSent = text.find("S: AUTH PLAIN") != std::string::npos;
    EXPECT_EQ(authSent, c.login && c.code == 0 && !c.pop3) << text;
  }
}

// A certificate the checks refuse (no CA given) tells its fingerprint; that
// fingerprint pinned, the connect succeeds without the CA; another one
// refuses it before a word is exchanged.
TEST_F(ProviderRealServer, PinnedFingerprintReplacesTheChecks) {
  const std::string log = dir.file("pin.txt");
  openLog(0, log);
  pelIntegerParam(0, PARAM_SECURITY, 2);
  pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, servers->smtpsPort);
  EXPECT_EQ(pelSmtpConnect(0, kServer, kFrom, nullptr), PEL_ERR_TLS_UNTRUSTED);
  const std::string fingerprint = debugText(0, DEBUG_TLS_FINGERPRINT);
  ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;
  for (size_t i = 2; i < fingerprint.size(); i += 3) EXPECT_EQ(fingerprint[i], ':');

  EXPECT_EQ(pelStringParam(0, STRPARAM_TLS_PIN_SHA256, fingerprint.c_str()), 32);
  ASSERT_EQ(pelSmtpConnect(0, kServer, kFrom, nullptr), 0) << readFile(log);
  EXPECT_EQ(pelStatistics(0, STAT_TLS_ACTIVE), 1);
  EXPECT_EQ(pelClose(0), 0);

  // The same pin without its colons, in small letters, and then one with a
  // digit changed.
  std::string bare;
  for (char ch : fingerprint) {
    if (ch != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  EXPECT_EQ(pelStringParam(0, STRPARAM_TLS_PIN_SHA256, bare.c_str()), 32);
  ASSERT_EQ(pelSmtpConnect(0, kServer, kFrom, nullptr), 0);
  EXPECT_EQ(pelClose(0), 0);
  bare[10] = bare[10] == '0' ? '1' : '0';
  EXPECT_EQ(pelStringParam(0, STRPARAM_TLS_PIN_SHA256, bare.c_str()), 32);
  // A log of its own: Windows opens no file twice at once.
  const std::string mismatchLog = dir.file("pin-mismatch.txt");
  openLog(0, mismatchLog);
  EXPECT_EQ(pelSmtpConnect(0, kServer, kFrom, nullptr), PEL_ERR_TLS_PIN_MISMATCH);
  EXPECT_EQ(debugText(0, DEBUG_TLS_FINGERPRINT), fingerprint);
  const std::string text = readFile(mismatchLog);
  EXPECT_NE(text.find("TLS: certificate is not the pinned one"), std::string::npos) << text;
  EXPECT_EQ(text.find("\r\nS: "), std::string::npos) << text;

  // A text that is no fingerprint is refused and the pin stays as it was;
  // "" removes it, and the checks are back.
  for (const char* bad : {"12:34", "zz", "AB"}) {
    EXPECT_EQ(pelStringParam(0, STRPARAM_TLS_PIN_SHA256, bad), PEL_ERR_BAD_FINGERPRINT) << bad;
  }
  EXPECT_EQ(pelStringParam(0, STRPARAM_TLS_PIN_SHA256, (bare + "0").c_str()),
            PEL_ERR_BAD_FINGERPRINT);
  EXPECT_EQ(pelSmtpConnect(0, kServer, kFrom, nullptr), PEL_ERR_TLS_PIN_MISMATCH);
  EXPECT_EQ(pelStringParam(0, STRPARAM_TLS_PIN_SHA256, ""), 0);
  EXPECT_EQ(pelSmtpConnect(0, kServer, kFrom, nullptr), PEL_ERR_TLS_UNTRUSTED);
}

}  // namespace
}  // namespace pel::test
