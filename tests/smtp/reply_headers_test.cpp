// The reply headers (STRPARAM_IN_REPLY_TO, STRPARAM_REFERENCES) against a
// scripted server: right after the Message-ID of a modern message, folded
// between identifiers within 78 columns and whole once unfolded; never in
// the designed mode; texts that could break the header refused when set.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "pel32.h"
#include "smtp_support.h"

namespace pel::test {
namespace {

using ReplyHeadersTest = SmtpTest;

TEST_F(ReplyHeadersTest, ReplyHeadersFollowTheMessageIdFoldedAndWhole) {
  std::string references;
  for (int i = 0; i < 14; ++i) {
    references += (i > 0 ? " " : "") + std::string("<thread.") + std::to_string(i) +
                  ".1700000000@mail.example.org>";
  }
  const std::string inReplyTo = "<thread.13.1700000000@mail.example.org>";
  ASSERT_EQ(pelStringParam(0, STRPARAM_IN_REPLY_TO, inReplyTo.c_str()),
            static_cast<int32_t>(inReplyTo.size()));
  ASSERT_EQ(pelStringParam(0, STRPARAM_REFERENCES, references.c_str()),
            static_cast<int32_t>(references.size()));
  for (int modern = 1; modern >= 0; --modern) {
    SCOPED_TRACE(modern);
    pelIntegerParam(0, PARAM_MODERN_MAIL, modern);
    ScriptServer srv(join(join(greetingSteps(), messageSteps(1)), quitSteps()));
    ASSERT_EQ(connect(srv), 0);
    ASSERT_EQ(pelSendEmail(0, "<bob@rcpt.test>", nullptr, nullptr, "Re: s", "x", nullptr), 0);
    char id[130] = {};
    pelDebug(0, DEBUG_MESSAGE_ID, id, sizeof id);
    EXPECT_EQ(pelClose(0), 0);
    ASSERT_TRUE(srv.waitDone());
    const std::string data = dataOf(srv, 1);
    if (!modern) {
      EXPECT_EQ(data.find("In-Reply-To:"), std::string::npos) << data;
      EXPECT_EQ(data.find("References:"), std::string::npos) << data;
      continue;
    }
    const size_t at = data.find("Message-ID: " + std::string(id) + "\r\nIn-Reply-To: " + inReplyTo +
                                "\r\nReferences: ");
    ASSERT_NE(at, std::string::npos) << data;
    const size_t start = data.find("References: ", at);
    size_t end = start;
    while ((end = data.find("\r\n", end) + 2) < data.size() && data[end] == ' ') {
    }
    const std::string folded = data.substr(start, end - start);
    EXPECT_GT(std::count(folded.begin(), folded.end(), '\n'), 1) << "the header is folded";
    for (size_t line = 0; line < folded.size();) {
      const size_t next = folded.find("\r\n", line);
      EXPECT_LE(next - line, 78u) << folded;
      line = next + 2;
    }
    EXPECT_EQ(std::regex_replace(folded, std::regex("\r\n "), " "),
              "References: " + references + "\r\n");
  }
  pelIntegerParam(0, PARAM_MODERN_MAIL, 0);
}

TEST_F(ReplyHeadersTest, TextsThatWouldBreakTheHeaderAreRefusedAndTheOldOneKept) {
  ASSERT_EQ(pelStringParam(0, STRPARAM_IN_REPLY_TO, "<a@b>"), 5);
  EXPECT_EQ(pelStringParam(0, STRPARAM_IN_REPLY_TO, "<a@b>\r\nBcc: <x@y>"),
            PEL_ERR_BAD_ADDRESS_CHAR);
  EXPECT_EQ(pelStringParam(0, STRPARAM_REFERENCES, std::string(1024, 'r').c_str()),
            PEL_ERR_PARAM_TOO_LONG);
  EXPECT_EQ(pelStringParam(0, STRPARAM_REFERENCES, std::string(1023, 'r').c_str()), 1023);
  pelIntegerParam(0, PARAM_MODERN_MAIL, 1);
  ScriptServer srv(join(join(greetingSteps(), messageSteps(1)), quitSteps()));
  ASSERT_EQ(connect(srv), 0);
  ASSERT_EQ(pelStringParam(0, STRPARAM_REFERENCES, ""), 0);
  ASSERT_EQ(pelSendEmail(0, "<bob@rcpt.test>", nullptr, nullptr, "s", "x", nullptr), 0);
  EXPECT_EQ(pelClose(0), 0);
  ASSERT_TRUE(srv.waitDone());
  const std::string data = dataOf(srv, 1);
  EXPECT_NE(data.find("\r\nIn-Reply-To: <a@b>\r\nTo: "), std::string::npos) << data;
  EXPECT_EQ(data.find("References"), std::string::npos) << data;
}

}  // namespace
}  // namespace pel::test
