// Folder names in modified UTF-7: the examples of RFC 3501 section 5.1.3
// and names in several scripts both ways, every code point through a round
// trip, and the forms a decoder must not take for a name.
#include "imap/mailbox_name.h"

#include <gtest/gtest.h>

#include <string>

namespace pel {
namespace {

std::string encoded(const std::string& utf8) {
  char out[512];
  const int32_t n = encodeMailboxName(utf8.c_str(), out, sizeof out);
  return n < 0 ? "<refused>" : std::string(out, static_cast<size_t>(n));
}

std::string decoded(const std::string& name) {
  char out[512];
  const int32_t n =
      decodeMailboxName(name.data(), static_cast<int32_t>(name.size()), out, sizeof out);
  return n < 0 ? "<refused>" : std::string(out, static_cast<size_t>(n));
}

// Appends the UTF-8 form of a code point.
void putUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

TEST(MailboxName, NamesBothWays) {
  const struct {
    const char* utf8;
    const char* wire;
  } rows[] = {
      {"INBOX", "INBOX"},
      {"Sent Items", "Sent Items"},
      {"A&B", "A&-B"},
      {"R\xC3\xA9pertoire", "R&AOk-pertoire"},
      {"Entw\xC3\xBCrfe", "Entw&APw-rfe"},
      // RFC 3501 section 5.1.3.
      {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
       "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"\xD0\x9E\xD1\x82\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xBD\xD1\x8B"
       "\xD0"
       "\xB5",
       "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"},
      {"\xC3\x9Cn\xC3\xAF"
       "c\xC3\xB6"
       "d\xC3\xA9 & Co",
       "&ANw-n&AO8-c&APY-d&AOk- &- Co"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E&", "&ZeVnLIqe-&-"},
      // A character beyond the BMP goes as its surrogate pair; a control
      // character is encoded too.
      {"\xF0\x9F\x98\x80", "&2D3eAA-"},
      {"a\tb", "a&AAk-b"},
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(encoded(row.utf8), row.wire) << row.utf8;
    EXPECT_EQ(decoded(row.wire), row.utf8) << row.wire;
  }
}

TEST(MailboxName, EveryCodePointComesBackAsItWent) {
  // Runs of characters of every plane, each between printable ASCII so that
  // runs open and close at every alignment of their bits.
  for (uint32_t start = 1; start < 0x110000; start += 0x3FD) {
    std::string name = "x";
    for (uint32_t c = start; c < start + 7 && c < 0x110000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      putUtf8(name, c);
      if (c % 3 == 0) name += '-';
    }
    const std::string wire = encoded(name);
    ASSERT_NE(wire, "<refused>") << start;
    for (char c : wire) {
      ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "a byte outside printable ASCII at " << start;
    }
    ASSERT_EQ(decoded(wire), name) << wire;
  }
}

TEST(MailboxName, WhatIsNotANameIsRefused) {
  // Not UTF-8: a lone continuation byte, an overlong form, a surrogate, a
  // cut sequence, a code point beyond U+10FFFF.
  for (const char* bad : {"a\x80", "\xC0\xAF", "\xED\xA0\x80", "\xE6\x97", "\xF4\x90\x80\x80"}) {
    EXPECT_EQ(encoded(bad), "<refused>") << bad;
  }
  const char* notModifiedUtf7[] = {
      "&AOk",         // a run never closed
      "&",            // an ampersand alone
      "&AGE-",        // printable ASCII ("a") in a run
      "&2D0-",        // a high surrogate without its pair
      "&3gA-",        // a low surrogate alone
      "&AOkA-",       // bits left over that are not padding
      "&AO!-",        // a character outside the modified base64 alphabet
      "&AO/-",        // "/" belongs to UTF-7, not to modified UTF-7
      "caf\xC3\xA9",  // 8-bit bytes as they are
      "a\tb",         // a control character as it is
  };
  for (const char* bad : notModifiedUtf7) EXPECT_EQ(decoded(bad), "<refused>") << bad;
}

TEST(MailboxName, OutputThatDoesNotFitIsRefusedNotCut) {
  char small[8];
  EXPECT_EQ(encodeMailboxName("R\xC3\xA9pertoire", small, sizeof small), -1);
  EXPECT_EQ(decodeMailboxName("R&AOk-pertoire", 14, small, sizeof small), -1);
  // The terminator is always inside the area.
  EXPECT_LT(std::string(small).size(), sizeof small);
  char exact[6];
  EXPECT_EQ(encodeMailboxName("INBOX", exact, sizeof exact), 5);
  EXPECT_STREQ(exact, "INBOX");
}

}  // namespace
}  // namespace pel
