// The copy of the sent message (STRPARAM_SENT_COPY) against scripted
// servers: the file holds exactly what the server received between "DATA"
// and the end of the data, the doubled periods undone, for every shape of
// message in both styles; its size is the size declared for SIZE; a file
// that cannot be made refuses the message before anything is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/errors.h"
#include "pel32.h"
#include "smtp_support.h"

namespace pel::test {
namespace {

// The DATA text as the server read it, its final "." line taken off and the
// periods SMTP transparency doubled undone: the message itself.
std::string unstuffed(const std::string& data) {
  std::string message;
  for (size_t at = 0; at < data.size();) {
    size_t end = data.find("\r\n", at);
    end = end == std::string::npos ? data.size() : end + 2;
    const std::string line = data.substr(at, end - at);
    if (line != ".\r\n") message += line[0] == '.' ? line.substr(1) : line;
    at = end;
  }
  return message;
}

std::vector<Step> ehloSteps(const std::string& keywords) {
  return {Send("220 mail.test ready\r\n"), ReadLine(),
          Send("250-mail.test\r\n250 " + keywords + "\r\n")};
}

using SentCopyTest = SmtpTest;

TEST_F(SentCopyTest, TheCopyIsTheMessageTheServerReceived) {
  writeFile(dir.file("a.bin"), std::string("\x00\x01.\r\n.\xFF", 7) + std::string(300, 'z'));
  writeFile(dir.file("text.txt"), ".first\n..second\r\nplain\n.\n" + std::string(1500, 'q'));
  const std::string attachment = dir.file("a.bin");
  const std::string fromFile = "@" + dir.file("text.txt");
  struct Case {
    const char* name;
    bool modern;
    int32_t bodyKind;
    std::string text;
    std::string attachments;
  };
  const Case cases[] = {
      {"designed text with periods", false, 0, ".one\r\n..two\r\n.\r\nend", ""},
      {"designed quoted text from a file, attachment", false, 1, fromFile, attachment},
      {"modern text with periods", true, 0, ".one\r\n..two\r\n.\r\n", ""},
      {"modern text without a last line break, attachment", true, 0,
       "G\xC3\xBC\xC3\x9F"
       "e.\r\n.",
       attachment},
      {"modern HTML from a file", true, 2, fromFile, ""},
  };
  const std::string copy = dir.file("sent.eml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Greeted with "EHLO" and SIZE, so that the copy is also checked against
    // the size declared.
    pelIntegerParam(0, PARAM_MODERN_MAIL, 1);
    ScriptServer srv(join(join(ehloSteps("SIZE 10000000"), messageSteps(1)), quitSteps()));
    ASSERT_EQ(connect(srv), 0);
    pelIntegerParam(0, PARAM_MODERN_MAIL, c.modern ? 1 : 0);
    pelIntegerParam(0, PARAM_BODY_KIND, c.bodyKind);
    writeFile(copy, "left from before, longer than nothing");
    ASSERT_EQ(pelStringParam(0, STRPARAM_SENT_COPY, copy.c_str()),
              static_cast<int32_t>(copy.size()));
    ASSERT_EQ(pelSendEmail(0, "Bob <bob@rcpt.test>", nullptr, nullptr, ".subject", c.text.c_str(),
                           c.attachments.c_str()),
              0);
    const int32_t declared = pelStatistics(0, STAT_DECLARED_SIZE);
    const int32_t copied = pelStatistics(0, STAT_SENT_COPY_BYTES);
    EXPECT_EQ(pelClose(0), 0);
    ASSERT_TRUE(srv.waitDone());
    const std::string message = unstuffed(dataOf(srv, 1));
    ASSERT_GT(message.size(), 100u);
    EXPECT_EQ(readFile(copy), message);
    EXPECT_EQ(copied, static_cast<int32_t>(message.size()));
    EXPECT_EQ(declared, copied);
  }
  pelIntegerParam(0, PARAM_BODY_KIND, 0);
}

// A copy that cannot be made refuses the message before anything of it is
// sent, with the connection kept; with the parameter cleared the message
// goes, and no copy is made.
TEST_F(SentCopyTest, ACopyThatCannotBeMadeRefusesTheMessageBeforeTheEnvelope) {
  ScriptServer srv(join(join(greetingSteps(), messageSteps(1)), quitSteps()));
  ASSERT_EQ(connect(srv), 0);
  const std::string missing = dir.file("no such folder") + "/sent.eml";
  ASSERT_GT(pelStringParam(0, STRPARAM_SENT_COPY, missing.c_str()), 0);
  EXPECT_EQ(pelSendEmail(0, "<bob@rcpt.test>", nullptr, nullptr, "s", "x", nullptr),
            PEL_ERR_SENT_COPY);
  EXPECT_NE(blockOf(0)->socket, plat::kNoSocket);
  EXPECT_EQ(pelStringParam(0, STRPARAM_SENT_COPY, ""), 0);
  EXPECT_EQ(pelSendEmail(0, "<bob@rcpt.test>", nullptr, nullptr, "s", "x", nullptr), 0);
  EXPECT_EQ(pelStatistics(0, STAT_SENT_COPY_BYTES), 0);
  EXPECT_EQ(pelClose(0), 0);
  ASSERT_TRUE(srv.waitDone());
  EXPECT_EQ(srv.reads().at(1), "MAIL FROM:<ann@sender.test>\r\n");
  char text[80];
  pelErrorText(0, PEL_ERR_SENT_COPY, text, sizeof text);
  EXPECT_STREQ(text, "Cannot create the copy of the sent message.");
  EXPECT_EQ(pelStringParam(0, STRPARAM_SENT_COPY, std::string(1024, 'p').c_str()),
            PEL_ERR_PARAM_TOO_LONG);
}

}  // namespace
}  // namespace pel::test
