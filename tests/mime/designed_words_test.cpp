// The designed reader's rules for ISO-8859-1 encoded words, the removal of a
// text's first characters they rely on, and the exported pelDecodeBuffer.
#include "mime/designed_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "frame/text.h"
#include "pel32.h"

namespace pel {
namespace {

constexpr char kFill = '#';

std::unique_ptr<char[]> exactCopy(const std::string& text) {
  std::unique_ptr<char[]> area(new char[text.size() + 1]);
  std::memcpy(area.get(), text.data(), text.size());
  area[text.size()] = 0;
  return area;
}

std::unique_ptr<char[]> filledArea(size_t size) {
  std::unique_ptr<char[]> area(new char[size]);
  std::memset(area.get(), kFill, size);
  return area;
}

TEST(EncodedWordKind, Table) {
  struct Row {
    const char* text;
    int kind;
  };
  const Row rows[] = {
      {"Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=", kQEncodedWord},
      {"=?iso-8859-1?q?abc?=", kQEncodedWord},
      {"name=\"=?iso-8859-1?B?QUJD?=\"", kBEncodedWord},
      {"=?iso-8859-1?b?QUJD?=", kBEncodedWord},
      {"=?utf-8?q?abc?=", kNoEncodedWord},
      {"=?UTF-8?B?QUJD?=", kNoEncodedWord},
      {"Subject: hello", kNoEncodedWord},
      {"", kNoEncodedWord},
      {"=?iso-8859-1?q", kNoEncodedWord},  // the whole pattern must fit
      {"=?iso-8859-1?x?a", kNoEncodedWord},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(encodedWordKind(row.text), row.kind);
  }
}

TEST(StripEncodedWords, Table) {
  struct Row {
    std::string text;
    std::string result;
  };
  const Row rows[] = {
      {"=?iso-8859-1?q?one?= =?iso-8859-1?q?two?= =?iso-8859-1?q?three?=",
       "one two =?iso-8859-1?q?three?="},  // a third word keeps its markers
      {"Hi =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n", "Hi Gr=FC=DFe\r\n"},
      {"=?iso-8859-1?b?QUJD?=", "QUJD"},
      {"no words here", "no words here"},
      {"=?iso-8859-1?q?abc", "abc"},           // no closing marker
      {"=?utf-8?q?abc?=", "=?utf-8?q?abc?="},  // other character sets untouched
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto text = exactCopy(row.text);
    stripEncodedWords(text.get());
    EXPECT_EQ(std::string(text.get()), row.result);
  }
}

TEST(RemoveChars, Table) {
  struct Row {
    std::string text;
    int32_t count;
    std::string result;
  };
  const Row rows[] = {
      {"abcdef", 2, "cdef"}, {"abc", 3, ""}, {"abc", 4, "abc"},  // fewer than k: unchanged
      {"abc", 0, "abc"},     {"", 1, ""},    {"", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " k=" + std::to_string(row.count));
    auto text = exactCopy(row.text);
    removeChars(text.get(), row.count);
    EXPECT_EQ(std::string(text.get()), row.result);
  }
}

struct BufferRow {
  std::string input;
  int32_t result;
  std::string bytes;
};

TEST(PelDecodeBuffer, Table) {
  const BufferRow rows[] = {
      {"QUJD\r\nRUY=\r\n", 5, "ABCEF"},
      {"QUJDRA", 3, "ABC"},          // the last two characters are lost
      {"QUJDRUZH", 6, "ABCEFG"},     // no CR: the whole input is one piece
      {"QUJD\r\nQQ\r\n", 3, "ABC"},  // a line of two characters yields nothing
      {"\r\n\r\nQUJD", 3, "ABC"},    // leading line ends are passed over
      {"QUJD\r\n\r\n\r\nRUZH", 6, "ABCEFG"},
      {"QUJD\rRUZH\n", 6, "ABCEFG"},  // a CR alone ends a piece too
      {"", 0, ""},
  };
  for (const BufferRow& row : rows) {
    SCOPED_TRACE(row.input);
    auto input = exactCopy(row.input);
    const int32_t n = static_cast<int32_t>(row.input.size());
    const size_t size = static_cast<size_t>((n / 4) * 3 + 4);  // the size callers are told
    auto out = filledArea(size);
    EXPECT_EQ(pelDecodeBuffer(input.get(), out.get(), n), row.result);
    EXPECT_EQ(std::string(out.get(), static_cast<size_t>(row.result)), row.bytes);
    if (row.result > 0) {
      EXPECT_EQ(out[static_cast<size_t>(row.result)], 0);
    }
  }
}

TEST(PelDecodeBuffer, StopsAtTheGivenLength) {
  // Only the first four characters are given, the rest is not looked at.
  auto input = exactCopy("QUJDRUZH");
  auto out = filledArea(7);
  EXPECT_EQ(pelDecodeBuffer(input.get(), out.get(), 4), 3);
  EXPECT_EQ(std::string(out.get(), 3), "ABC");
  EXPECT_EQ(pelDecodeBuffer(input.get(), out.get(), 0), 0);
  EXPECT_EQ(pelDecodeBuffer(input.get(), out.get(), -5), 0);
}

}  // namespace
}  // namespace pel
