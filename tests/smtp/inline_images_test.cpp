// Inline images (STRPARAM_INLINE_IMAGES) against a scripted server: the
// part headers of each image inside the related part, and the lists or
// modes that cannot carry them refused before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "frame/channel.h"
#include "pel32.h"
#include "smtp_support.h"
#include "support/files.h"

namespace pel::test {
namespace {

using InlineImagesTest = SmtpTest;

TEST_F(InlineImagesTest, EachImageFollowsTheHtmlInlineWithItsContentId) {
  const std::string html = dir.file("page.html");
  writeFile(html, "<img src=\"cid:logo\">\n");
  const std::string logo = dir.file("logo.png");
  writeFile(logo, "PNG");
  const std::string other = dir.file(
      "Gr\xC3\xBC\xC3\x9F"
      "e.svg");
  writeFile(other, "<svg/>");
  pelIntegerParam(0, PARAM_MODERN_MAIL, 1);
  ScriptServer srv(join(join(greetingSteps(), messageSteps(1)), quitSteps()));
  ASSERT_EQ(connect(srv), 0);
  ASSERT_GT(pelStringParam(0, STRPARAM_HTML_FILE, html.c_str()), 0);
  const std::string images = logo + "|logo," + other + "|b";
  ASSERT_GT(pelStringParam(0, STRPARAM_INLINE_IMAGES, images.c_str()), 0);
  ASSERT_EQ(pelSendEmail(0, "<bob@rcpt.test>", nullptr, nullptr, "s", "x", nullptr), 0);
  EXPECT_EQ(pelClose(0), 0);
  ASSERT_TRUE(srv.waitDone());
  const std::string data = dataOf(srv, 1);
  const std::string b = outgoingBoundary;
  const std::string expected =
      "--alt_" + b + "\r\nContent-Type: multipart/related; type=\"text/html\"; boundary=\"rel_" +
      b + "\"\r\n\r\n--rel_" + b +
      "\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<img src=3D\"cid:logo\">\r\n\r\n--rel_" +
      b +
      "\r\nContent-Type: image/png; name=\"logo.png\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: inline; filename=\"logo.png\"\r\n"
      "Content-ID: <logo>\r\n\r\nUE5H\r\n\r\n--rel_" +
      b +
      "\r\nContent-Type: image/svg+xml; name=\"=?utf-8?B?R3LDvMOfZS5zdmc=?=\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: inline; filename*=utf-8''Gr%C3%BC%C3%9Fe.svg\r\n"
      "Content-ID: <b>\r\n\r\nPHN2Zy8+\r\n\r\n--rel_" +
      b + "--\r\n\r\n--alt_" + b + "--\r\n\r\n--" + b + "--";
  EXPECT_NE(data.find(expected), std::string::npos) << data;
}

TEST_F(InlineImagesTest, ListsAndModesThatCannotCarryThemAreRefusedBeforeSending) {
  const std::string html = dir.file("page.html");
  writeFile(html, "<p>x</p>\n");
  struct Case {
    const char* images;
    bool modern;
    bool withHtml;
    int32_t result;
  };
  const Case cases[] = {
      {"logo.png", true, true, PEL_ERR_INLINE_ENTRY},
      {"|logo", true, true, PEL_ERR_INLINE_ENTRY},
      {"logo.png|", true, true, PEL_ERR_INLINE_ENTRY},
      {"logo.png|a b", true, true, PEL_ERR_INLINE_ENTRY},
      {"logo.png|<a>", true, true, PEL_ERR_INLINE_ENTRY},
      {"logo.png|a\xC3\xBC", true, true, PEL_ERR_INLINE_ENTRY},
      {"a.png|a,", true, true, PEL_ERR_INLINE_ENTRY},
      {"a.png|a", true, false, PEL_ERR_INLINE_WITHOUT_HTML},
      {"a.png|a", false, true, PEL_ERR_INLINE_WITHOUT_HTML},
  };
  ScriptServer srv(join(greetingSteps(), quitSteps()));
  ASSERT_EQ(connect(srv), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.images);
    pelIntegerParam(0, PARAM_MODERN_MAIL, c.modern ? 1 : 0);
    ASSERT_GE(pelStringParam(0, STRPARAM_HTML_FILE, c.withHtml ? html.c_str() : ""), 0);
    ASSERT_GT(pelStringParam(0, STRPARAM_INLINE_IMAGES, c.images), 0);
    EXPECT_EQ(pelSendEmail(0, "<bob@rcpt.test>", nullptr, nullptr, "s", "x", nullptr), c.result);
  }
  EXPECT_EQ(pelClose(0), 0);
  ASSERT_TRUE(srv.waitDone());
  char text[100] = {};
  pelErrorText(0, PEL_ERR_INLINE_ENTRY, text, sizeof text);
  EXPECT_STREQ(text, "Inline image entry is not PATH|CID.");
}

}  // namespace
}  // namespace pel::test
