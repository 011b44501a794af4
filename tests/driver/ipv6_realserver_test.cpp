// IPv6 against the real servers, which listen on ::1 as well: a name whose
// only address is IPv6 reaches the SMTP server, and a message sent there is
// fetched back over IPv6 from the POP3 server, whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/mail_servers.h"
#include "support/name_table.h"

namespace pel::test {
namespace {

class Ipv6RealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = &mailServers();
    clearMaildir();
    NameTable::set({{"v6only.test", {{"::1"}, 0}}});
  }
  void TearDown() override { NameTable::clear(); }

  Attached lib{2};
  TempDir dir;
  const MailServers* servers = nullptr;
};

TEST_F(Ipv6RealServer, NameWithOnlyAnIPv6AddressSendsAndFetches) {
  const std::string attachment = dir.file("v6.bin");
  writeFile(attachment, std::string(5000, 'v') + "\r\nend\r\n");
  pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, servers->smtp6Port);
  ASSERT_EQ(pelSmtpConnect(0, "v6only.test", "<a@example.org>", nullptr), 0);
  EXPECT_EQ(debugText(0, DEBUG_CONNECTED_ADDRESS), "::1");
  ASSERT_EQ(pelSendEmail(0, "<b@example.org>", nullptr, nullptr, "over IPv6", "Hello.",
                         attachment.c_str()),
            0);
  EXPECT_EQ(pelClose(0), 0);

  // The literal, in brackets, reaches the POP3 server on ::1 too.
  pelIntegerParam(1, PARAM_POP3_SERVER_PORT, servers->pop3Port);
  ASSERT_EQ(pelPop3Connect(1, "[::1]", servers->user.c_str(), servers->password.c_str()), 0);
  EXPECT_EQ(debugText(1, DEBUG_CONNECTED_ADDRESS), "::1");
  ASSERT_EQ(pelGetEmailCount(1), 1);
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  ASSERT_EQ(pelGetEmailFile(1, 1, "m.eml", (out + "/").c_str(), out.c_str()), 0);
  EXPECT_NE(readFile(out + "/m.eml").find("Subject: over IPv6"), std::string::npos);
  EXPECT_EQ(readFile(out + "/v6.bin"), readFile(attachment));
  EXPECT_EQ(pelClose(1), 0);
}

}  // namespace
}  // namespace pel::test
