// A ready message (PARAM_READY_MESSAGE) against scripted servers: sent as it
// stands with the envelope of the call, its Bcc header lines left out, lone
// LF made CR LF, periods doubled on the wire, from a file or from memory,
// counted for SIZE exactly, and copied for Sent as the server received it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pel32.h"
#include "smtp_support.h"

namespace pel::test {
namespace {

using ReadyMessageTest = SmtpTest;

TEST_F(ReadyMessageTest, SentAsItStandsWithTheEnvelopeOfTheCall) {
  const std::string ready =
      "From: Ann <ann@sender.test>\n"
      "To: Bob <bob@rcpt.test>\r\n"
      "BCC: Secret <secret@hidden.test>,\n"
      "  Other <other@hidden.test>\n"
      "Subject: ready\n"
      "\n"
      ".leading dot\n"
      "Bcc: a body line, kept\r\n"
      "Gr\xC3\xBC\xC3\x9F"
      "e\n"
      "\n"
      ".\n"
      "no final line break";
  const std::string expected =
      "From: Ann <ann@sender.test>\r\n"
      "To: Bob <bob@rcpt.test>\r\n"
      "Subject: ready\r\n"
      "\r\n"
      "..leading dot\r\n"
      "Bcc: a body line, kept\r\n"
      "Gr\xC3\xBC\xC3\x9F"
      "e\r\n"
      "\r\n"
      "..\r\n"
      "no final line break\r\n"
      ".\r\n";
  writeFile(dir.file("ready.eml"), ready);
  const std::string fromFile = "@" + dir.file("ready.eml");
  const std::string copy = dir.file("sent.eml");
  for (int fromMemory = 0; fromMemory <= 1; ++fromMemory) {
    SCOPED_TRACE(fromMemory);
    // From memory over "HELO"; from the file over "EHLO" with SIZE.
    std::vector<Step> greeting = greetingSteps();
    if (!fromMemory) {
      greeting = {Send("220 mail.test ready\r\n"), ReadLine(),
                  Send("250-mail.test\r\n250 SIZE 100000\r\n")};
    }
    pelIntegerParam(0, PARAM_MODERN_MAIL, fromMemory ? 0 : 1);
    ScriptServer srv(join(join(greeting, messageSteps(2)), quitSteps()));
    ASSERT_EQ(connect(srv), 0);
    pelIntegerParam(0, PARAM_READY_MESSAGE, 1);
    ASSERT_GT(pelStringParam(0, STRPARAM_SENT_COPY, copy.c_str()), 0);
    ASSERT_EQ(
        pelSendEmail(0, "<bob@rcpt.test>", nullptr, "<secret@hidden.test>", "ignored",
                     fromMemory ? ready.c_str() : fromFile.c_str(), dir.file("ready.eml").c_str()),
        0);
    const int32_t declared = pelStatistics(0, STAT_DECLARED_SIZE);
    EXPECT_EQ(pelClose(0), 0);
    ASSERT_TRUE(srv.waitDone());
    const std::vector<std::string> reads = srv.reads();
    EXPECT_EQ(reads.at(2), "RCPT TO:<bob@rcpt.test>\r\n");
    EXPECT_EQ(reads.at(3), "RCPT TO:<secret@hidden.test>\r\n");
    EXPECT_EQ(dataOf(srv, 2), expected);
    std::string unstuffed = expected.substr(0, expected.size() - 3);
    unstuffed.replace(unstuffed.find("..leading"), 2, ".");
    unstuffed.replace(unstuffed.find("\r\n..\r\n"), 6, "\r\n.\r\n");
    EXPECT_EQ(readFile(copy), unstuffed);
    if (!fromMemory) {
      EXPECT_EQ(declared, static_cast<int32_t>(unstuffed.size()));
    }
  }
  pelIntegerParam(0, PARAM_READY_MESSAGE, 0);
  pelIntegerParam(0, PARAM_MODERN_MAIL, 0);
}

}  // namespace
}  // namespace pel::test
