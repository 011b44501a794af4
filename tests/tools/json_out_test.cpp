// The JSON strings of pelmail fetch --json: every byte value written so
// that a JSON reader takes the line and gives the bytes back.
#include "tools/pelmail/json_out.h"

#include <gtest/gtest.h>

#include <string>

namespace pel::test {
namespace {

using namespace std::string_literals;

TEST(JsonOut, EveryByteIsWrittenAsJsonReadsIt) {
  struct Case {
    std::string bytes, json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"\"quoted\" \\ slash /", "\"\\\"quoted\\\" \\\\ slash /\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {"\x01\x1f\x7f"s + '\0', "\"\\u0001\\u001f\\u007f\\u0000\""},
      {"Grüße ✓ 😀", "\"Grüße ✓ 😀\""},
      // Bytes that are no UTF-8: alone, a lead without its continuation,
      // an overlong form, a surrogate, past U+10FFFF, a sequence cut off.
      {"a\xff"
       "b",
       "\"a\\udcffb\""},
      {"\xc3(", "\"\\udcc3(\""},
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
      {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
      {"\xe2\x9c", "\"\\udce2\\udc9c\""},
  };
  for (const Case& c : cases) EXPECT_EQ(pelmail::jsonString(c.bytes), c.json) << c.bytes;
}

TEST(JsonOut, AMessageIsOneLineWithEveryKey) {
  pelmail::DescribedMessage m;
  m.described = true;
  m.from = {{"Jörg", "j@example.org"}};
  m.subject = "line\nbreak";
  m.parts = {{"text/plain", "utf-8", "", "", "", "", 5},
             {"image/png", "", "p.png", "<c@x>", "inline", "/tmp/p.png", 6}};
  EXPECT_EQ(pelmail::messageJson("7", "/m/7.eml", m),
            "{\"uid\":\"7\",\"file\":\"/m/7.eml\",\"from\":[{\"name\":\"Jörg\",\"address\":"
            "\"j@example.org\"}],\"to\":[],\"cc\":[],\"reply_to\":[],\"subject\":\"line\\nbreak\","
            "\"date\":\"\",\"date_utc\":null,\"message_id\":\"\",\"in_reply_to\":\"\","
            "\"references\":\"\",\"parts\":[{\"content_type\":\"text/plain\",\"charset\":\"utf-8\","
            "\"name\":\"\",\"size\":5,\"content_id\":\"\",\"disposition\":\"\",\"path\":null},"
            "{\"content_type\":\"image/png\",\"charset\":\"\",\"name\":\"p.png\",\"size\":6,"
            "\"content_id\":\"<c@x>\",\"disposition\":\"inline\",\"path\":\"/tmp/p.png\"}]}");
}

}  // namespace
}  // namespace pel::test
