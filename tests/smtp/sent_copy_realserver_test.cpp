// The copy of the sent message against the real servers: the copy is byte
// for byte what aiosmtpd stored, and appended to Dovecot over IMAP it comes
// back unchanged, beside the delivered message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/mail_servers.h"

namespace pel::test {
namespace {

TEST(SentCopyRealServer, TheCopyIsWhatTheServerStoredAndAppendsUnchanged) {
  const MailServers& servers = mailServers();
  clearMaildir();
  Attached lib{1};
  TempDir dir;
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 131) % 256);
  const std::string attachment = dir.file("chart.bin");
  writeFile(attachment, binary);
  const std::string copy = dir.file("sent.eml");

  pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, servers.smtpPort);
  pelIntegerParam(0, PARAM_MODERN_MAIL, 1);
  ASSERT_EQ(pelSmtpConnect(0, "127.0.0.1", "Ann <ann@sender.test>", nullptr), 0);
  ASSERT_GT(pelStringParam(0, STRPARAM_SENT_COPY, copy.c_str()), 0);
  ASSERT_EQ(pelSendEmail(0, "Bob <bob@rcpt.test>", nullptr, "<hidden@rcpt.test>",
                         "Gr\xC3\xBC\xC3\x9F"
                         "e",
                         ".dot first\r\n..two\r\n.\r\nend\r\n", attachment.c_str()),
            0);
  EXPECT_EQ(pelClose(0), 0);
  const std::vector<std::string> stored = capturedMessages();
  ASSERT_EQ(stored.size(), 1u);
  const std::string sent = readFile(copy);
  EXPECT_EQ(sent, stored[0]);
  EXPECT_EQ(sent.find("hidden@"), std::string::npos);

  pelIntegerParam(0, PARAM_IMAP, 1);
  pelIntegerParam(0, PARAM_ALLOW_PLAIN_LOGIN, 1);
  pelIntegerParam(0, PARAM_IMAP_SERVER_PORT, servers.imapPort);
  ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", servers.user.c_str(), servers.password.c_str()), 0);
  ASSERT_EQ(pelImapAppend(0, "INBOX", copy.c_str(), "\\Seen"), 0);
  EXPECT_EQ(pelClose(0), 0);
  ASSERT_EQ(pelPop3Connect(0, "127.0.0.1", servers.user.c_str(), servers.password.c_str()), 0);
  ASSERT_EQ(pelGetEmailCount(0), 2);
  for (int32_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const std::string folder = dir.file("fetched" + std::to_string(n));
    std::filesystem::create_directories(folder + "/att");
    ASSERT_EQ(pelGetEmailFile(0, n, "m.eml", folder.c_str(), (folder + "/att").c_str()), 0);
    EXPECT_EQ(readFile(folder + "/m.eml"), sent);
  }
  EXPECT_EQ(pelClose(0), 0);
}

}  // namespace
}  // namespace pel::test
