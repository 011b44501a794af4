// A login's secret leaves the library's memory with the session: after
// pelClose no area of the channel (the output and gathered areas, the line
// sent, the receive cache, the records) holds the password or token, nor
// its base64 forms or a piece of them; after pelAbort none holds a form the
// login sent; and every block pelRelease frees is wiped before it goes.
// Each protocol's logins are tried, with the steps waiting in the call and
// with the application driving (where the output is gathered).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/slots.h"
#include "library/channel_record.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/script_server.h"
#include "support/secrets.h"

namespace pel::test {
namespace {

constexpr const char* kUser = "wipe-user";
constexpr const char* kSecret = "Zq7secretKp93wXyLm";

enum class Login { kSmtpPlain, kSmtpXoauth2, kPop3Xoauth2, kImapLogin, kImapPlain };

struct Case {
  const char* name;
  Login login;
};
const Case kCases[] = {
    {"SMTP AUTH PLAIN", Login::kSmtpPlain},         {"SMTP XOAUTH2", Login::kSmtpXoauth2},
    {"POP3 XOAUTH2", Login::kPop3Xoauth2},          {"IMAP LOGIN", Login::kImapLogin},
    {"IMAP AUTHENTICATE PLAIN", Login::kImapPlain},
};

bool usesToken(Login l) { return l == Login::kSmtpXoauth2 || l == Login::kPop3Xoauth2; }

// The server's side of the login and of the close that follows.
std::vector<Step> script(Login l) {
  const std::string caps = "IMAP4rev1 SASL-IR AUTH=PLAIN";
  switch (l) {
    case Login::kSmtpPlain:
    case Login::kSmtpXoauth2:
      return {Send("220 hi\r\n"),
              ReadLine(),
              Send("250-mx\r\n250 AUTH PLAIN XOAUTH2\r\n"),
              ReadLine(),
              Send("235 ok\r\n"),
              ReadLine(),
              Send("221 bye\r\n"),
              Close()};
    case Login::kPop3Xoauth2:
      return {Send("+OK ready\r\n"), ReadLine(), Send("-ERR\r\n"),    ReadLine(),
              Send("+OK in\r\n"),    ReadLine(), Send("+OK bye\r\n"), Close()};
    default:
      return {Send("* OK [CAPABILITY " + caps + "] ready\r\n"),
              ReadLine(),
              Send("A1 OK [CAPABILITY " + caps + "] in\r\n"),
              ReadLine(),
              Send("* 0 EXISTS\r\nA2 OK selected\r\n"),
              ReadLine(),
              Send("* BYE bye\r\nA3 OK done\r\n"),
              Close()};
  }
}

int32_t connect(Login l, const ScriptServer& server) {
  pelIntegerParam(0, PARAM_ALLOW_PLAIN_LOGIN, 1);
  pelIntegerParam(0, PARAM_AUTH_MECHANISM, usesToken(l) ? 3 : (l == Login::kImapLogin ? 0 : 1));
  pelStringParam(0, STRPARAM_OAUTH_TOKEN, usesToken(l) ? kSecret : "");
  pelStringParam(0, STRPARAM_AUTH_PASSWORD, usesToken(l) ? "" : kSecret);
  if (l == Login::kSmtpPlain || l == Login::kSmtpXoauth2) {
    pelStringParam(0, STRPARAM_AUTH_USER, kUser);
    pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, server.port());
    return pelSmtpConnect(0, "127.0.0.1", "<a@example.com>", nullptr);
  }
  if (l != Login::kPop3Xoauth2) {
    pelIntegerParam(0, PARAM_IMAP, 1);
    pelIntegerParam(0, PARAM_IMAP_SERVER_PORT, server.port());
  } else {
    pelIntegerParam(0, PARAM_POP3_SERVER_PORT, server.port());
  }
  return pelPop3Connect(0, "127.0.0.1", kUser, usesToken(l) ? "" : kSecret);
}

// Every form the secret may take, and the first 12 characters of each: a
// piece left behind is a leak too.
std::vector<std::string> formsAndPieces(bool rawToo) {
  std::vector<std::string> out;
  for (const std::string& form : secretForms(kUser, kSecret)) {
    if (form == kSecret && !rawToo) continue;
    out.push_back(form);
    if (form.size() > 12) out.push_back(form.substr(form.size() / 2, 12));
  }
  return out;
}

// The first form found in the bytes, or "".
std::string foundIn(const char* bytes, size_t size, const std::vector<std::string>& forms) {
  const std::string memory(bytes, size);
  for (const std::string& f : forms) {
    if (memory.find(f) != std::string::npos) return f;
  }
  return "";
}

std::string foundInChannel(bool rawToo) {
  return foundIn(reinterpret_cast<const char*>(blockOf(0)), sizeof(Channel),
                 formsAndPieces(rawToo));
}

// Drives the channel when the application drives, else nothing.
int32_t finish(int32_t r, bool driven) {
  if (driven && r == 0) return driveUntilDone(0, 10000);
  return r;
}

void useMode(bool driven) {
  pelIntegerParam(0, PARAM_FAST_MODE, driven ? 1 : 0);
  pelIntegerParam(0, PARAM_DRIVE_IN_CALL, driven ? 0 : 1);
}

TEST(SecretWipe, NoFormOfTheSecretStaysAfterClose) {
  for (bool driven : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (driven ? ", application-driven" : ", self-driven"));
      Attached lib(1);
      ScriptServer server(script(c.login));
      useMode(driven);
      ASSERT_EQ(finish(connect(c.login, server), driven), 0);
      // The login went out: the test looks for what was really there.
      EXPECT_NE(foundIn(server.received().data(), server.received().size(), formsAndPieces(true)),
                "");
      EXPECT_EQ(finish(pelClose(0), driven), 0);
      EXPECT_TRUE(server.waitDone());
      EXPECT_EQ(foundInChannel(true), "");
    }
  }
}

TEST(SecretWipe, NoFormTheLoginSentStaysAfterAbort) {
  for (bool driven : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (driven ? ", application-driven" : ", self-driven"));
      Attached lib(1);
      std::vector<Step> steps = script(c.login);
      steps.resize(5);  // up to the reply to the login
      ScriptServer server(steps);
      useMode(driven);
      ASSERT_EQ(finish(connect(c.login, server), driven), 0);
      EXPECT_TRUE(server.waitDone());
      pelAbort(0);
      // The credential itself stays for the next connect; what the login
      // sent (the line, its base64) does not.
      EXPECT_EQ(foundInChannel(false), "");
    }
  }
}

// What the release frees, seen as it is freed.
std::vector<std::string> leaksAtRelease;
size_t blocksFreed = 0;
void onRelease(const char* start, int32_t size) {
  ++blocksFreed;
  const std::string found = foundIn(start, static_cast<size_t>(size), formsAndPieces(true));
  if (!found.empty()) leaksAtRelease.push_back(found);
}

TEST(SecretWipe, ReleaseFreesNothingThatHoldsTheSecret) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    leaksAtRelease.clear();
    blocksFreed = 0;
    std::vector<Step> steps = script(c.login);
    steps.resize(5);
    ScriptServer server(steps);
    {
      Attached lib(1);
      ASSERT_EQ(connect(c.login, server), 0);
      EXPECT_TRUE(server.waitDone());
      // Released in the middle of the session, the secret still set.
      setSlotReleaseHook(onRelease);
    }
    setSlotReleaseHook(nullptr);
    EXPECT_GE(blocksFreed, 1u);
    EXPECT_TRUE(leaksAtRelease.empty()) << leaksAtRelease.front();
  }
}

}  // namespace
}  // namespace pel::test
