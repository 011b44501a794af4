// Punycode and the A-labels of domains: the samples of RFC 3492, the labels
// that change and those that stay, the limits and the text that is no
// UTF-8; every A-label made decodes back to its label.
#include "codec/idna.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "punycode_decoder.h"

namespace pel {
namespace {

std::string punycodeOf(const std::vector<uint32_t>& points, int32_t size = 256) {
  std::vector<char> out(static_cast<size_t>(size));
  const int32_t n =
      encodePunycode(points.data(), static_cast<int32_t>(points.size()), out.data(), size);
  return n < 0 ? std::string("<failed>") : std::string(out.data(), static_cast<size_t>(n));
}

// RFC 3492 section 7.1: the code points of some of its samples and their
// Punycode; basic code points keep their case and place.
TEST(Punycode, TheSamplesOfItsDefinition) {
  const struct {
    const char* name;
    std::vector<uint32_t> points;
    const char* expected;
  } cases[] = {
      {"(A) Arabic",
       {0x0644, 0x064A, 0x0647, 0x0645, 0x0627, 0x0628, 0x062A, 0x0643, 0x0644, 0x0645, 0x0648,
        0x0634, 0x0639, 0x0631, 0x0628, 0x064A, 0x061F},
       "egbpdaj6bu4bxfgehfvwxn"},
      {"(B) Chinese",
       {0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587},
       "ihqwcrb4cv8a8dqg056pqjye"},
      {"(D) Czech",
       {'P', 'r', 'o', 0x010D, 'p', 'r',    'o',    's', 't', 0x011B, 'n',
        'e', 'm', 'l', 'u',    'v', 0x00ED, 0x010D, 'e', 's', 'k',    'y'},
       "Proprostnemluvesky-uyb24dma41a"},
      {"(E) Hebrew",
       {0x05DC, 0x05DE, 0x05D4, 0x05D4, 0x05DD, 0x05E4, 0x05E9, 0x05D5, 0x05D8, 0x05DC, 0x05D0,
        0x05DE, 0x05D3, 0x05D1, 0x05E8, 0x05D9, 0x05DD, 0x05E2, 0x05D1, 0x05E8, 0x05D9, 0x05EA},
       "4dbcagdahymbxekheh6e0a7fei0b"},
      {"(L) mixed",
       {'3', 0x5E74, 'B', 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F},
       "3B-ww4c5e180e575a65lsy2b"},
      {"(S) basic only", {'-', '>', ' ', '$', '1', '.', '0', '0', ' ', '<', '-'}, "-> $1.00 <--"},
      {"beyond the BMP", {0x1F600}, "e28h"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(punycodeOf(c.points), c.expected);
    std::vector<uint32_t> back;
    ASSERT_TRUE(test::decodePunycode(c.expected, &back));
    EXPECT_EQ(back, c.points);
  }
}

TEST(Punycode, AnOutputThatDoesNotFitIsRefusedWithoutWritingBeyondIt) {
  const std::vector<uint32_t> points = {'b', 0xFC, 'c', 'h', 'e', 'r'};  // "bcher-kva"
  for (int32_t size = 0; size < 9; ++size) {
    SCOPED_TRACE(size);
    std::vector<char> area(static_cast<size_t>(size) + 1, '#');
    EXPECT_EQ(encodePunycode(points.data(), 6, area.data(), size), -1);
    EXPECT_EQ(area[static_cast<size_t>(size)], '#');
  }
  EXPECT_EQ(punycodeOf(points, 9), "bcher-kva");
}

std::string asciiOf(const std::string& domain, int32_t size = 256, int32_t* result = nullptr) {
  std::vector<char> out(static_cast<size_t>(size) + 1, '#');
  const int32_t n =
      domainToAscii(domain.data(), static_cast<int32_t>(domain.size()), out.data(), size);
  if (result != nullptr) *result = n;
  EXPECT_EQ(out[static_cast<size_t>(size)], '#') << "written beyond the area";
  if (n < 0) return "error " + std::to_string(n);
  EXPECT_EQ(std::strlen(out.data()), static_cast<size_t>(n));
  return std::string(out.data(), static_cast<size_t>(n));
}

TEST(DomainToAscii, LabelsOutsideAsciiBecomeALabelsAndTheOthersStayAsGiven) {
  const struct {
    const char* domain;
    const char* expected;
  } cases[] = {
      {"example.test", "example.test"},
      {"Example.COM", "Example.COM"},  // plain ASCII is never touched
      {"b\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example"},
      {"B\xC3\xBC"
       "CHER.example",
       "xn--bcher-kva.example"},  // capitals made small first
      {"m\xC3\xBCnchen.de", "xn--mnchen-3ya.de"},
      {"mail.\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
       "mail.xn--r8jz45g.xn--zckzah"},
      {"a-\xC3\xBC-b.example", "xn--a--b-1ra.example"},
      // The ideographic and fullwidth full stops separate labels too.
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x80\x82jp", "xn--wgv71a119e.jp"},
      {"\xC3\xBC\xEF\xBC\x8E\xC3\xBC\xEF\xBD\xA1x", "xn--tda.xn--tda.x"},
      {"\xC3\xBC.", "xn--tda."},
      {"", ""},
      {"..", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(asciiOf(c.domain), c.expected);
  }
}

TEST(DomainToAscii, LimitsAndTextThatIsNoUtf8AreRefused) {
  std::string longest, tooLong;
  for (int i = 0; i < 57; ++i) longest += "\xC3\xBC";
  tooLong = longest + "\xC3\xBC";
  int32_t r = 0;
  EXPECT_EQ(asciiOf(longest + ".x").size(), 63u + 2u);
  EXPECT_EQ(asciiOf(tooLong + ".x", 256, &r), "error -2");
  // A long ASCII label is the server's to judge; a long label of many
  // code points is refused however it would encode.
  EXPECT_EQ(asciiOf(std::string(100, 'a')), std::string(100, 'a'));
  std::string many(70, 'a');
  many += "\xC3\xBC";
  EXPECT_EQ(asciiOf(many), "error -2");
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"lone continuation byte",
       "a\x80"
       "b.example"},
      {"overlong slash", "a\xC0\xAF.example"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80.example"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"cut at the end", "ex\xE2\x82"},
      {"cut before a dot", "ex\xE2\x82.test"},
      {"lead byte F8", "\xF8\x88\x80\x80\x80"},
      {"zero byte", std::string("ex\0ample.test", 13)},
      {"zero byte in a label outside ASCII", std::string("\xC3\xBC\0.test", 8)},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asciiOf(c.text), "error -1");
  }
  // The result and its terminator must fit: one byte short is refused.
  const std::string domain =
      "b\xC3\xBC"
      "cher.example";
  EXPECT_EQ(asciiOf(domain, 22), "xn--bcher-kva.example");
  EXPECT_EQ(asciiOf(domain, 21), "error -3");
  EXPECT_EQ(asciiOf("abc", 3), "error -3");
  EXPECT_EQ(asciiOf("abc", 4), "abc");
}

TEST(DomainToAscii, EveryALabelDecodesBackToItsLabel) {
  const char* domains[] = {
      "b\xC3\xBC"
      "cher",
      "\xF0\x9F\x98\x80", "a\xC3\xA9z\xE2\x82\xAC", "\xC3\xBC-"};
  for (const char* domain : domains) {
    SCOPED_TRACE(domain);
    const std::string ascii = asciiOf(domain);
    ASSERT_EQ(ascii.rfind("xn--", 0), 0u);
    std::vector<uint32_t> points;
    ASSERT_TRUE(test::decodePunycode(ascii.substr(4), &points));
    std::string back;
    for (uint32_t p : points) {
      if (p < 0x80) {
        back += static_cast<char>(p);
      } else if (p < 0x800) {
        back += static_cast<char>(0xC0 | (p >> 6));
        back += static_cast<char>(0x80 | (p & 0x3F));
      } else if (p < 0x10000) {
        back += static_cast<char>(0xE0 | (p >> 12));
        back += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
        back += static_cast<char>(0x80 | (p & 0x3F));
      } else {
        back += static_cast<char>(0xF0 | (p >> 18));
        back += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
        back += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
        back += static_cast<char>(0x80 | (p & 0x3F));
      }
    }
    EXPECT_EQ(back, domain);
  }
}

TEST(DomainToAscii, NonAsciiIsFoundAnywhere) {
  EXPECT_FALSE(hasNonAscii("plain <a@b.test>", 16));
  EXPECT_TRUE(hasNonAscii("<j\xC3\xB6rg@b.test>", 14));
  EXPECT_FALSE(hasNonAscii("ab\xC3", 2));
  EXPECT_TRUE(hasNonAscii("ab\xC3", 3));
}

}  // namespace
}  // namespace pel
