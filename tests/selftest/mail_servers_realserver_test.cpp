#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "support/mail_servers.h"
#include "support/sockets.h"

namespace pel::test {
namespace {

// A plain line-oriented client; reads give up after five seconds, so a stuck
// server fails the test instead of hanging it.
class LineClient {
 public:
  explicit LineClient(int port) {
    socket_ = net::openStream(false);
    net::setReceiveTimeout(socket_, 5000);
    if (!net::connectLoopback(socket_, port)) {
      std::string error = net::failureText(("connect to port " + std::to_string(port)).c_str());
      net::closeHandle(socket_);
      throw std::runtime_error(error);
    }
  }
  ~LineClient() { net::closeHandle(socket_); }

  void send(const std::string& bytes) {
    ASSERT_EQ(net::sendSome(socket_, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  }
  // One line with its CR LF, or what came before the end of the stream.
  std::string line() {
    std::string text;
    char c;
    while (net::receiveSome(socket_, &c, 1) == 1) {
      text += c;
      if (c == '\n') break;
    }
    return text;
  }
  std::string command(const std::string& text) {
    send(text + "\r\n");
    return line();
  }
  // A POP3 multi-line answer after its status line, final "." line excluded.
  std::string multiLine() {
    std::string text;
    for (std::string l = line(); !l.empty() && l != ".\r\n"; l = line()) text += l;
    return text;
  }

 private:
  net::Handle socket_ = net::kNoHandle;
};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string pop3Stat() {
  const MailServers& servers = mailServers();
  LineClient pop3(servers.pop3Port);
  EXPECT_TRUE(startsWith(pop3.line(), "+OK"));
  EXPECT_TRUE(startsWith(pop3.command("USER " + servers.user), "+OK"));
  EXPECT_TRUE(startsWith(pop3.command("PASS " + servers.password), "+OK"));
  std::string stat = pop3.command("STAT");
  pop3.command("QUIT");
  return stat;
}

TEST(MailServersRealServer, BothServersGreetAndThePop3UserLogsIn) {
  const MailServers& servers = mailServers();
  clearMaildir();

  LineClient smtp(servers.smtpPort);
  EXPECT_TRUE(startsWith(smtp.line(), "220"));
  EXPECT_TRUE(startsWith(smtp.command("QUIT"), "221"));

  EXPECT_EQ(pop3Stat(), "+OK 0 0\r\n");

  // Wrong passwords are refused, and neither they nor the next good login are
  // held back by a per-address penalty: Dovecot's smallest one holds a
  // refusal 2 s, and grows with each (the tests log in wrongly on purpose,
  // many times). Each refusal is timed by itself, so that only a penalty,
  // not a busy machine, can make one reach it.
  const auto penalty = std::chrono::seconds(2);
  for (int attempt = 0; attempt < 3; ++attempt) {
    LineClient pop3(servers.pop3Port);
    EXPECT_TRUE(startsWith(pop3.line(), "+OK"));
    EXPECT_TRUE(startsWith(pop3.command("USER " + servers.user), "+OK"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(startsWith(pop3.command("PASS wrong-" + servers.password), "-ERR"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, penalty) << "refusal " << attempt + 1;
  }
  EXPECT_EQ(pop3Stat(), "+OK 0 0\r\n");
}

TEST(MailServersRealServer, MessageSentOverSmtpIsCapturedAndFetchedOverPop3) {
  const MailServers& servers = mailServers();
  clearMaildir();
  // The second body line is dot-stuffed on the wire and arrives as ".dot".
  const std::string message = "Subject: smoke\r\n\r\nhello\r\n.dot\r\n";

  LineClient smtp(servers.smtpPort);
  EXPECT_TRUE(startsWith(smtp.line(), "220"));
  EXPECT_TRUE(startsWith(smtp.command("HELO pel32.test"), "250"));
  EXPECT_TRUE(startsWith(smtp.command("MAIL FROM:<sender@pel32.test>"), "250"));
  EXPECT_TRUE(startsWith(smtp.command("RCPT TO:<" + servers.user + "@pel32.test>"), "250"));
  EXPECT_TRUE(startsWith(smtp.command("DATA"), "354"));
  EXPECT_TRUE(startsWith(smtp.command("Subject: smoke\r\n\r\nhello\r\n..dot\r\n."), "250"));
  EXPECT_TRUE(startsWith(smtp.command("QUIT"), "221"));

  EXPECT_EQ(capturedMessages(), std::vector<std::string>{message});
  EXPECT_EQ(pop3Stat(), "+OK 1 " + std::to_string(message.size()) + "\r\n");

  LineClient pop3(servers.pop3Port);
  pop3.line();
  pop3.command("USER " + servers.user);
  pop3.command("PASS " + servers.password);
  EXPECT_TRUE(startsWith(pop3.command("RETR 1"), "+OK"));
  EXPECT_EQ(pop3.multiLine(), "Subject: smoke\r\n\r\nhello\r\n..dot\r\n");
}

TEST(MailServersRealServer, PutMessageIsServedAndClearMaildirEmptiesTheMailbox) {
  clearMaildir();
  const std::string message = "Subject: put\r\n\r\nbody\r\n";
  putMessage("put-1", message);
  EXPECT_EQ(pop3Stat(), "+OK 1 " + std::to_string(message.size()) + "\r\n");

  // The login has moved the message to cur/; clearing must find it there too.
  clearMaildir();
  EXPECT_EQ(pop3Stat(), "+OK 0 0\r\n");
  EXPECT_TRUE(capturedMessages().empty());
}

}  // namespace
}  // namespace pel::test
