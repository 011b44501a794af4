// RFC 2047 encoded words: what is one and what is not, and the decoding of
// its text, which must give the same bytes wherever the text is cut.
#include "codec/encoded_word.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pel {
namespace {

TEST(ParseEncodedWord, Table) {
  const struct {
    std::string text;
    bool word;
    const char* charset;
    char kind;
    std::string encoded;  // the word's text
    int32_t length;       // of the whole word
  } cases[] = {
      {"=?utf-8?Q?a_b?= rest", true, "utf-8", 'q', "a_b", 15},
      {"=?ISO-8859-1?b?QUJD?=", true, "ISO-8859-1", 'b', "QUJD", 21},
      {"=?x?q?"
       "?=",
       true, "x", 'q', "", 8},
      {"=?utf-8*de?Q?x?=", true, "utf-8*de", 'q', "x", 16},
      {"=?utf-8?X?abc?=", false, "", 0, "", 0},   // no such kind
      {"=??Q?abc?=", false, "", 0, "", 0},        // no charset
      {"=?utf-8?Q?a b?=", false, "", 0, "", 0},   // a blank in the text
      {"=?utf-8?Q?no end", false, "", 0, "", 0},  // no "?="
      {"=?utf 8?Q?x?=", false, "", 0, "", 0},     // a blank in the charset
      {"=?u?Q", false, "", 0, "", 0},             // too short
      {"x=?u?Q?x?=", false, "", 0, "", 0},        // not at the start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // An exact copy without a terminator: nothing past `count` is read.
    std::unique_ptr<char[]> text(new char[c.text.size()]);
    std::memcpy(text.get(), c.text.data(), c.text.size());
    EncodedWord word{};
    ASSERT_EQ(parseEncodedWord(text.get(), static_cast<int32_t>(c.text.size()), &word), c.word);
    if (!c.word) continue;
    EXPECT_STREQ(word.charset, c.charset);
    EXPECT_EQ(word.kind, c.kind);
    EXPECT_EQ(std::string(word.text, static_cast<size_t>(word.textLength)), c.encoded);
    EXPECT_EQ(word.length, c.length);
  }
  // A long charset is cut to the field; the word is still one.
  const std::string longCharset = "=?" + std::string(100, 'c') + "?Q?x?=";
  EncodedWord word{};
  ASSERT_TRUE(
      parseEncodedWord(longCharset.data(), static_cast<int32_t>(longCharset.size()), &word));
  EXPECT_EQ(std::string(word.charset), std::string(63, 'c'));
}

std::string decodeText(char kind, const std::string& text, const std::vector<size_t>& cuts) {
  EncodedWordText decoder{};
  decoder.start(kind);
  std::string out;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(text.size());
  for (size_t end : ends) {
    const std::string piece = text.substr(from, end - from);
    std::vector<char> area(piece.size() + 2);
    out.append(area.data(), static_cast<size_t>(decoder.decode(
                                piece.data(), static_cast<int32_t>(piece.size()), area.data())));
    from = end;
  }
  char rest[2];
  out.append(rest, static_cast<size_t>(decoder.finish(rest)));
  return out;
}

TEST(EncodedWordText, SameBytesWhereverTheTextIsCut) {
  const struct {
    char kind;
    std::string text;
    std::string expected;
  } cases[] = {
      {'q', "Gr=C3=BC=c3=9Fe_x.txt",
       "Gr\xC3\xBC\xC3\x9F"
       "e x.txt"},
      {'q', "a=4", "a=4"},  // an escape left incomplete stays
      {'q', "a=", "a="},
      {'q', "=4x", "=4x"},
      {'q', "=_=41", "= A"},
      {'q', "==41", "=A"},
      {'q', "a=00b", std::string("a\0b", 3)},
      {'q', "", ""},
      {'b', "8J+Ygi50eHQ=", "\xF0\x9F\x98\x82.txt"},
      {'b', "w6Q*", "\xC3\xA4"},      // outside the alphabet: skipped
      {'b', "w6Q=w6Q=", "\xC3\xA4"},  // the padding ends the text
      {'b', "YQBi", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodeText(c.kind, c.text, {}), c.expected);
    for (size_t first = 0; first <= c.text.size(); ++first) {
      for (size_t second = first; second <= c.text.size(); ++second) {
        EXPECT_EQ(decodeText(c.kind, c.text, {first, second}), c.expected)
            << "cut at " << first << " and " << second;
      }
    }
  }
}

}  // namespace
}  // namespace pel
