// HTML with its plain-text alternative against the real SMTP server, read
// back with Python's email package (tests/smtp/check_alternative.py): the
// parts tree, each body as get_body finds it, the attachments byte for
// byte, no defects; the size declared for SIZE is what the server stored.
// With inline images the HTML and its images form a multipart/related part,
// each image found by its Content-ID, and every file is read once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/platform/platform.h"
#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/files.h"
#include "support/mail_servers.h"

namespace pel::test {
namespace {

TEST(AlternativeRealServer, HtmlWithItsTextArrivesAsEachReaderExpects) {
  const MailServers& servers = mailServers();
  const ExtensionServers& ext = extensionServers();
  Attached lib{1};
  TempDir dir;
  const std::string text = dir.file("text.txt");
  const std::string html = dir.file("page.html");
  writeFile(text,
            "Gr\xC3\xBC\xC3\x9F"
            "e,\r\n.\r\n..two dots\r\n" +
                std::string(120, 'w') + "\r\nthe end");
  writeFile(html,
            "<html><body><p>Gr\xC3\xBC\xC3\x9F"
            "e</p>\n.\n<p>" +
                std::string(200, 'h') + "</p>\n</body></html>\n");
  std::string binary;
  for (int i = 0; i < 2000; ++i) binary += static_cast<char>((i * 77) % 256);
  const std::string chart = dir.file("chart.bin");
  writeFile(chart, binary);
  const std::string name = "Zahlen f\xC3\xBCr Q3.bin";
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 300; ++i) png += static_cast<char>((i * 13) % 256);
  const std::string logo = dir.file("logo.png");
  writeFile(logo, png);
  const std::string photo = dir.file(
      "Gr\xC3\xBC\xC3\x9F"
      "e.jpg");
  writeFile(photo, binary.substr(0, 57));
  const int64_t htmlBytes = static_cast<int64_t>(readFile(html).size());
  struct Case {
    const char* name;
    int port;
    std::string attachments;
    std::string images;
    std::vector<std::string> expected;
    // The bytes read from files: the HTML file for each pass over the
    // text, every attachment and image once.
    int64_t read;
  };
  const Case cases[] = {
      {"text and HTML", servers.smtpPort, "", "", {}, htmlBytes},
      {"with an attachment, counted for SIZE",
       ext.utf8Port,
       chart + "|" + name,
       "",
       {name + "=" + chart},
       2 * htmlBytes + 2000},
      {"with inline images",
       servers.smtpPort,
       "",
       logo + "|logo@x",
       {"cid:logo@x=" + logo},
       htmlBytes + 308},
      {"with inline images and an attachment, counted for SIZE",
       ext.utf8Port,
       chart + "|" + name,
       logo + "|logo@x," + photo + "|photo",
       {name + "=" + chart, "cid:logo@x=" + logo, "cid:photo=" + photo},
       2 * htmlBytes + 2000 + 308 + 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearMaildir();
    const std::string copy = dir.file("sent.eml");
    pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, c.port);
    pelIntegerParam(0, PARAM_MODERN_MAIL, 1);
    ASSERT_EQ(pelSmtpConnect(0, "127.0.0.1", "Ann <ann@sender.test>", nullptr), 0);
    ASSERT_GT(pelStringParam(0, STRPARAM_HTML_FILE, html.c_str()), 0);
    ASSERT_GT(pelStringParam(0, STRPARAM_SENT_COPY, copy.c_str()), 0);
    ASSERT_EQ(pelStringParam(0, STRPARAM_INLINE_IMAGES, c.images.c_str()),
              static_cast<int32_t>(c.images.size()));
    const std::string body = readFile(text);
    const int64_t readBefore = plat::fileBytesRead();
    ASSERT_EQ(pelSendEmail(0, "Bob <bob@rcpt.test>", nullptr, nullptr,
                           "Gr\xC3\xBC\xC3\x9F"
                           "e",
                           body.c_str(), c.attachments.c_str()),
              0);
    EXPECT_EQ(plat::fileBytesRead() - readBefore, c.read);
    const int32_t declared = pelStatistics(0, STAT_DECLARED_SIZE);
    EXPECT_EQ(pelClose(0), 0);
    const std::string sent = readFile(copy);
    if (c.port == servers.smtpPort) {
      const std::vector<std::string> stored = capturedMessages();
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0], sent);
    } else {
      EXPECT_EQ(declared, static_cast<int32_t>(sent.size()));
    }
    std::string command = "python3 '" + std::string(PEL32_SOURCE_DIR) +
                          "/tests/smtp/check_alternative.py' '" + copy + "' '" + text + "' '" +
                          html + "'";
    for (const std::string& e : c.expected) command += " '" + e + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << sent;
  }
}

}  // namespace
}  // namespace pel::test
