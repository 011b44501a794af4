// The name decoders of modern mail mode: every parameter form (plain,
// quoted, RFC 2231 extended with continuations) and encoded-word form
// (B and Q) in the common charsets, decoded to UTF-8; and malformed inputs,
// which must give a bounded, terminated, valid UTF-8 result.
#include "mime/names.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/platform/platform.h"

namespace pel {
namespace {

std::string parameter(const std::string& header, const char* name) {
  char out[512];
  const int32_t length = headerParameter(header.c_str(), name, out, sizeof out);
  if (length < 0) return "<none>";
  EXPECT_EQ(std::string(out).size(), static_cast<size_t>(length));
  return out;
}

std::string words(const std::string& text) {
  char out[512];
  const int32_t length =
      decodeEncodedWords(text.c_str(), static_cast<int32_t>(text.size()), out, sizeof out);
  return std::string(out, static_cast<size_t>(length));
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(ParameterForms, DecodeToUtf8) {
  const Case cases[] = {
      {"attachment; filename=x.bin; size=5", "x.bin"},
      {"attachment; filename=\"a; b.txt\"; size=5", "a; b.txt"},
      {"attachment; FileName = \"q\\\"uote.txt\"", "q\"uote.txt"},
      {"attachment; filename*=utf-8''Bericht%20%C3%BCber.pdf", "Bericht über.pdf"},
      {"attachment; filename*=UTF-8'de'%C3%A4.txt", "ä.txt"},
      {"attachment; filename*=iso-8859-1'de'%E4%FC.txt", "äü.txt"},
      {"attachment; filename*0*=utf-8''%C3%A4; filename*1*=%C3%B6;\r\n filename*2=\".txt\"",
       "äö.txt"},
      // Continuations in any order; the extended form beats the plain one.
      {"attachment; filename*1=\"b.txt\"; filename*0=\"a\"", "ab.txt"},
      {"attachment; filename=\"fallback.pdf\"; filename*=utf-8''%E2%82%AC.pdf", "€.pdf"},
      {"attachment; filename=\"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_x.txt?=\"", "Grüße x.txt"},
      {"attachment; filename=\"=?utf-8?B?8J+Ygi50eHQ=?=\"", "😂.txt"},
      // A character split between two encoded words; the blank between
      // encoded words goes.
      {"attachment; filename=\"=?utf-8?B?w6?= =?utf-8?B?Q=?= =?utf-8?q?_x?=\"", "\xC3\x83 x"},
      {"attachment; filename=\"=?utf-8?q?=C3?=\r\n =?utf-8?q?=A4.txt?=\"", "ä.txt"},
      {"attachment", "<none>"},
      {"attachment; name=x.txt", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(parameter(c.input, "filename"), c.expected) << c.input;
}

TEST(ParameterForms, Boundaries) {
  EXPECT_EQ(parameter("multipart/mixed; boundary=abc", "boundary"), "abc");
  EXPECT_EQ(parameter("multipart/mixed;\r\n boundary=\"=-=x=-=\"", "boundary"), "=-=x=-=");
  EXPECT_EQ(parameter("multipart/mixed; boundary*0=\"ab\"; boundary*1=\"cd\"", "boundary"), "abcd");
  EXPECT_EQ(parameter("multipart/mixed; boundary*=''x%2Dy", "boundary"), "x-y");
  EXPECT_EQ(parameter("multipart/mixed; charset=\"a;boundary=no\"", "boundary"), "<none>");
}

// Each charset of the list, as an encoded word and as an RFC 2231 value.
TEST(Charsets, EncodedWordsAndExtendedValues) {
  struct CharsetCase {
    const char* charset;
    const char* percentBytes;
    const char* utf8;
  } cases[] = {
      {"ISO-8859-1", "%E9t%E9", "été"},
      {"ISO-8859-2", "%B1", "ą"},
      {"ISO-8859-3", "%A1", "Ħ"},
      {"ISO-8859-4", "%A1", "Ą"},
      {"ISO-8859-5", "%D0", "а"},
      {"ISO-8859-6", "%C7", "ا"},
      {"ISO-8859-7", "%E1", "α"},
      {"ISO-8859-8", "%E0", "א"},
      {"ISO-8859-9", "%F0", "ğ"},
      {"ISO-8859-10", "%A1", "Ą"},
      {"ISO-8859-13", "%E0", "ą"},
      {"ISO-8859-14", "%A1", "Ḃ"},
      {"ISO-8859-15", "%A4", "€"},
      {"windows-1250", "%9A", "š"},
      {"windows-1251", "%C0", "А"},
      {"windows-1252", "%80", "€"},
      {"windows-1253", "%E1", "α"},
      {"windows-1254", "%F0", "ğ"},
      {"windows-1255", "%E0", "א"},
      {"windows-1256", "%C7", "ا"},
      {"windows-1257", "%E0", "ą"},
      {"windows-1258", "%C3", "Ă"},
      {"KOI8-R", "%C1", "а"},
      {"Shift_JIS", "%93%FA%96%7B", "日本"},
      {"ISO-2022-JP", "%1B$BF%7CK%5C%1B(B", "日本"},
      {"GB2312", "%C4%E3%BA%C3", "你好"},
      {"Big5", "%A4%A4%A4%E5", "中文"},
      {"UTF-8", "%E2%9C%93", "✓"},
  };
  for (const CharsetCase& c : cases) {
    EXPECT_EQ(
        parameter(std::string("a; filename*=") + c.charset + "''" + c.percentBytes, "filename"),
        c.utf8)
        << c.charset;
    // The same bytes as a Q-encoded word: '%' becomes '='.
    std::string q = c.percentBytes;
    for (char& ch : q) {
      if (ch == '%') ch = '=';
    }
    EXPECT_EQ(words(std::string("=?") + c.charset + "?Q?" + q + "?="), c.utf8) << c.charset;
  }
}

TEST(MalformedNames, StayBoundedAndValid) {
  const Case cases[] = {
      // Characters outside the base64 alphabet are skipped; padding ends it.
      {"=?utf-8?B?w6Q*?=", "ä"},
      {"=?utf-8?B?w6Q=w6Q=?=", "ä"},
      {"=?utf-8?B?!!!!?=", ""},
      // An unknown charset, or bytes its charset does not have, are read as
      // ISO-8859-1 unless they are UTF-8.
      {"=?x-unknown?Q?caf=E9?=", "café"},
      {"=?x-unknown?Q?caf=C3=A9?=", "café"},
      {"=?utf-8?Q?caf=E9?=", "café"},
      {"=?Shift_JIS?Q?=82?=", "\xC2\x82"},
      // Not encoded words: left as they are.
      {"=?utf-8?Q?no end", "=?utf-8?Q?no end"},
      {"=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
      {"=??Q?abc?=", "=??Q?abc?="},
      {"=?utf-8?Q?a b?=", "=?utf-8?Q?a b?="},
      {"=?utf-8?Q?=4?=", "=4"},
      {"plain \xE9t\xE9", "plain été"},
      // NUL bytes made by decoding are dropped: they would end the name.
      {"=?utf-8?B?YQBi?=", "ab"},
      {"=?utf-8?Q?a=00b?=", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(words(c.input), c.expected) << c.input;

  // Truncated and invalid percent escapes stay as written.
  EXPECT_EQ(parameter("a; filename*=utf-8''a%2", "filename"), "a%2");
  EXPECT_EQ(parameter("a; filename*=utf-8''a%zz%", "filename"), "a%zz%");
  EXPECT_EQ(parameter("a; filename*=no-quotes%41", "filename"), "no-quotesA");
  EXPECT_EQ(parameter("a; filename=\"never closed", "filename"), "never closed");
  EXPECT_EQ(parameter("a; filename*=utf-8''a%00b", "filename"), "ab");
}

TEST(MalformedNames, EndlessContinuationsAndLongValuesAreCut) {
  std::string header = "attachment";
  for (int i = 0; i < 500; ++i) header += "; filename*" + std::to_string(i) + "=abcdefgh";
  const std::string name = parameter(header, "filename");
  // 64 segments are taken, then the output area (511 bytes) is full.
  EXPECT_EQ(name.size(), 511u);
  EXPECT_EQ(name.substr(0, 16), "abcdefghabcdefgh");

  std::string words10k;
  for (int i = 0; i < 2000; ++i) words10k += "=?utf-8?q?=C3=A4?= ";
  char out[64];
  const int32_t length =
      decodeEncodedWords(words10k.c_str(), static_cast<int32_t>(words10k.size()), out, sizeof out);
  EXPECT_EQ(length, 62);
  EXPECT_EQ(std::string(out).size(), 62u);
}

TEST(Utf8Cut, NeverSplitsACharacter) {
  char text[] = "ab\xC3\xA4\xE2\x82\xAC";  // "abä€", 7 bytes
  cutUtf8(text, 6);
  EXPECT_STREQ(text, "ab\xC3\xA4");
  cutUtf8(text, 3);
  EXPECT_STREQ(text, "ab");
}

TEST(PlatformCharsets, ConvertOrRefuse) {
  char out[16];
  EXPECT_EQ(plat::convertToUtf8("ISO-8859-1", "\xE4", 1, out, sizeof out), 2);
  EXPECT_STREQ(out, "ä");
  EXPECT_EQ(plat::convertToUtf8("no-such-charset", "a", 1, out, sizeof out), -1);
  EXPECT_EQ(plat::convertToUtf8("UTF-8", "\xC3", 1, out, sizeof out), -1);
  // A result that does not fit is refused, not cut.
  EXPECT_EQ(plat::convertToUtf8("ISO-8859-1", "\xE4\xE4\xE4", 3, out, 4), -1);
}

// A charset name comes from the message: converter options after '/', path
// forms and the empty name (the locale's own charset) are not names.
TEST(PlatformCharsets, OnlyCharsetNamesReachTheConverter) {
  char out[16];
  for (const char* name : {"UTF-16LE//TRANSLIT", "ISO-8859-1//IGNORE", "UTF-8/", "../../tmp/x", "",
                           "UTF 8", "ISO-8859-1\\x"}) {
    EXPECT_EQ(plat::convertToUtf8(name, "a", 1, out, sizeof out), -1) << name;
    EXPECT_STREQ(out, "") << name;
  }
  // In an encoded word such a name reads the bytes as any unknown charset
  // does (UTF-8 kept, others as Latin-1), not as UTF-16 with an option.
  EXPECT_EQ(words("=?UTF-16LE//IGNORE?B?PdgA3g==?="), "=\xC3\x98\xC3\x9E");
#ifndef _WIN32
  // The names the POSIX converter knows keep their punctuation.
  EXPECT_EQ(plat::convertToUtf8("ISO_8859-1:1987", "\xE4", 1, out, sizeof out), 2);
  EXPECT_STREQ(out, "\xC3\xA4");
  EXPECT_EQ(words("=?UTF-16LE?B?PdgA3g==?="), "\xF0\x9F\x98\x80");
#endif
}

}  // namespace
}  // namespace pel
