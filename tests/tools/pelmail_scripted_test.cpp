// pelmail against scripted SMTP servers, the same on Linux and under Wine:
// the exact commands it sends, its failures on every refusal, and sendmail's
// exit statuses and the Message-ID it adds.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "pel32.h"
#include "support/files.h"
#include "support/script_server.h"
#include "support/sockets.h"
#include "support/tool_run.h"

namespace pel::test {
namespace {

ToolRun pelmail(const std::vector<std::string>& args, const TempDir& scratch,
                const ToolLaunch& launch = {}) {
  return runTool(builtProgram("pelmail"), args, scratch, launch);
}

std::string server(int port) { return "127.0.0.1:" + std::to_string(port); }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A loopback port on which nothing listens: bound once and released.
int closedPort() {
  int port = 0;
  const net::Handle h = net::openStream(false);
  if (h == net::kNoHandle || !net::bindLoopback(h, &port)) port = 0;
  net::closeHandle(h);
  return port;
}

// The machine's name as pelmail takes it for a Message-ID.
std::string hostName() {
  char name[256] = "";
#ifdef _WIN32
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsFullyQualified, name, &size)) name[0] = 0;
#else
  if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
  name[sizeof name - 1] = 0;
#endif
  return name;
}

// The SMTP dialogue of one message, one exchange per entry: what the server
// reads (nothing for the greeting) and its reply.
struct Exchange {
  std::optional<Step> read;
  std::string reply;
};

std::vector<Exchange> smtpDialogue() {
  return {{std::nullopt, "220 ready\r\n"},   {ReadLine(), "250 hello\r\n"},
          {ReadLine(), "250 sender ok\r\n"}, {ReadLine(), "250 recipient ok\r\n"},
          {ReadLine(), "354 go ahead\r\n"},  {ReadUntil("."), "250 queued as 1\r\n"},
          {ReadLine(), "221 bye\r\n"}};
}

// The dialogue with the reply of exchange `refused` replaced by `refusal`
// and ending there; every byte the tool sends after it is recorded.
std::vector<Step> smtpScript(size_t refused, const std::string& refusal,
                             const std::vector<Exchange>& dialogue = smtpDialogue()) {
  std::vector<Step> steps;
  for (size_t i = 0; i < dialogue.size(); ++i) {
    if (dialogue[i].read) steps.push_back(*dialogue[i].read);
    steps.push_back(Send(i == refused ? refusal : dialogue[i].reply));
    if (i == refused) break;
  }
  steps.push_back(ReadUntilClosed());
  return steps;
}

TEST(PelmailScripted, SendFailsOnEveryRefusalWithTheServersLine) {
  struct Case {
    const char* what;
    size_t exchange;
    std::string refusal;
  } cases[] = {
      {"greeting put off", 0, "421 busy, come back later"},
      {"sender put off", 2, "451 sender check failed for now"},
      {"recipient put off", 3, "450 mailbox busy"},
      {"recipient refused", 3, "550 no such user"},
      {"data put off", 4, "451 out of queue space"},
      {"message put off", 5, "452 too much mail today"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScriptServer srv(smtpScript(c.exchange, c.refusal + "\r\n"));
    ToolRun run = pelmail({"send", "--server", server(srv.port()), "--from", "<a@example.org>",
                           "--to", "<b@example.org>", "--text", "hello"},
                          dir);
    EXPECT_TRUE(srv.waitDone());
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("sent:"), std::string::npos) << run.out;
    // Nothing went out after the refusal.
    ASSERT_FALSE(srv.reads().empty());
    EXPECT_EQ(srv.reads().back(), "");
  }

  // The same script without a refusal runs to its end: the tool sends QUIT.
  TempDir dir;
  ScriptServer srv(smtpScript(SIZE_MAX, ""));
  ToolRun run = pelmail({"send", "--server", server(srv.port()), "--from", "<a@example.org>",
                         "--to", "<b@example.org>", "--text", "hello"},
                        dir);
  EXPECT_TRUE(srv.waitDone());
  EXPECT_EQ(run.status, 0) << describe(run);
  EXPECT_NE(run.out.find("server: 250 queued as 1"), std::string::npos) << run.out;
  EXPECT_EQ(srv.reads().back(), "");
  EXPECT_NE(srv.received().find("QUIT\r\n"), std::string::npos);
}

// pelmail sendmail gives the exit status of sysexits.h a mail program
// expects: 75 for a refusal for now or a connection that failed, 69 for a
// refusal for good, 77 for a refused login, 68 for a name that does not
// resolve, 64 for a command line it cannot use; 0 once the server took the
// message, sent with the envelope of -f and the arguments.
TEST(PelmailScripted, SendmailExitsAsSysexitsSays) {
  const std::string message = "From: <a@example.org>\nSubject: s\n\nhello\n";
  struct Case {
    const char* what;
    size_t exchange;
    std::string refusal;
    int status;
  } cases[] = {
      {"greeting put off", 0, "421 busy, come back later", 75},
      {"sender put off", 2, "451 sender check failed for now", 75},
      {"recipient refused", 3, "550 no such user", 69},
      {"data refused", 4, "554 no data here", 69},
      {"message put off", 5, "452 too much mail today", 75},
      {"message refused", 5, "554 rejected as spam", 69},
      {"taken", SIZE_MAX, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScriptServer srv(smtpScript(c.exchange, c.refusal + "\r\n"));
    ToolLaunch launch;
    launch.input = message;
    ToolRun run = pelmail({"sendmail", "--server", server(srv.port()), "-f", "bounce@example.org",
                           "-oi", "b@example.org"},
                          dir, launch);
    EXPECT_TRUE(srv.waitDone());
    EXPECT_EQ(run.status, c.status) << describe(run);
    if (c.status == 0) {
      EXPECT_TRUE(contains(srv.received(), "MAIL FROM:<bounce@example.org>")) << srv.received();
      EXPECT_TRUE(contains(srv.received(), "RCPT TO:<b@example.org>")) << srv.received();
      EXPECT_EQ(run.out, "");
    }
  }

  ScriptServer login({Send("220 ready\r\n"), ReadLine(),
                      Send("250-hello\r\n250 AUTH PLAIN LOGIN\r\n"), ReadLine(),
                      Send("535 5.7.8 credentials invalid\r\n"), ReadUntilClosed()});
  struct Failure {
    const char* what;
    std::vector<std::string> args;
    int status;
  } failures[] = {
      {"refused login",
       {"--server", server(login.port()), "--user", "u", "--password", "p", "--plain",
        "b@example.org"},
       77},
      {"name that does not resolve", {"--server", "nonexistent.invalid:25", "b@example.org"}, 68},
      {"connection refused", {"--server", server(closedPort()), "b@example.org"}, 75},
      {"no recipient", {"--server", server(closedPort())}, 64},
      {"no server", {"b@example.org"}, 64},
      {"a queue listing", {"-bp", "--server", server(closedPort())}, 64},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    TempDir dir;
    ToolLaunch launch;
    launch.input = message;
    std::vector<std::string> args = {"sendmail"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    ToolRun run = pelmail(args, dir, launch);
    EXPECT_EQ(run.status, f.status) << describe(run);
  }
  EXPECT_TRUE(login.waitDone());

  // A UTF-8 header for a server without SMTPUTF8 is a message that cannot
  // be sent there, as one over the server's SIZE is: 65, and nothing goes
  // after the greeting.
  TempDir dir;
  ScriptServer srv(smtpScript(1, "250 hello\r\n"));
  ToolLaunch launch;
  launch.input =
      "From: <a@example.org>\nSubject: Gr\xC3\xBC\xC3\x9F"
      "e\n\nhello\n";
  ToolRun run =
      pelmail({"sendmail", "--server", server(srv.port()), "-oi", "b@example.org"}, dir, launch);
  EXPECT_TRUE(srv.waitDone());
  EXPECT_EQ(run.status, 65) << describe(run);
  EXPECT_NE(run.err.find("SMTPUTF8"), std::string::npos) << run.err;
  ASSERT_EQ(srv.reads().size(), 2u);
  EXPECT_EQ(srv.reads().back(), "");
}

// The Message-ID pelmail sendmail adds names the domain of the message's
// From address (else of the envelope sender), an internationalized one by
// its A-label, and the host name when the address has no domain.
TEST(PelmailScripted, SendmailMessageIdNamesTheSendersDomain) {
  const std::string host = hostName();
  ASSERT_FALSE(host.empty());
  struct Case {
    const char* what;
    std::string message;
    const char* envelope;
    std::string right;
  } cases[] = {
      {"the From line's domain", "From: <a@example.org>\n\nhello\n", "bounce@other.test",
       "example.org"},
      {"no From line: the sender's", "Subject: s\n\nhello\n", "bounce@other.test", "other.test"},
      {"an internationalized From domain",
       "From: <a@B\xC3\xBC"
       "cher.example>\n\nhello\n",
       "bounce@other.test", "xn--bcher-kva.example"},
      {"no domain", "Subject: s\n\nhello\n", "root", host},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The server takes UTF-8 header fields: the internationalized From
    // line goes as it stands.
    std::vector<Exchange> dialogue = smtpDialogue();
    dialogue[1].reply = "250-hello\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n";
    ScriptServer srv(smtpScript(SIZE_MAX, "", dialogue));
    ToolLaunch launch;
    launch.input = c.message;
    ToolRun run = pelmail(
        {"sendmail", "--server", server(srv.port()), "-f", c.envelope, "-oi", "b@example.org"}, dir,
        launch);
    EXPECT_TRUE(srv.waitDone());
    ASSERT_EQ(run.status, 0) << describe(run);
    std::smatch m;
    const std::string received = srv.received();
    ASSERT_TRUE(
        std::regex_search(received, m, std::regex("\r\nMessage-ID: <[0-9a-f.]+@([^>]+)>\r\n")))
        << received;
    EXPECT_EQ(m[1].str(), c.right);
  }
}

}  // namespace
}  // namespace pel::test
