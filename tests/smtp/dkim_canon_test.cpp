// The canonical forms a DKIM signature hashes (RFC 6376 section 3.4), fed
// whole and a byte at a time, which must agree: the composer hands the body
// over in pieces that split lines, blank runs and CR LF pairs anywhere.
#include "smtp/dkim_canon.h"

#include <gtest/gtest.h>

#include <string>

namespace pel {
namespace {

void collect(void* to, const char* bytes, int32_t count) {
  static_cast<std::string*>(to)->append(bytes, static_cast<size_t>(count));
}

std::string canonical(const std::string& body, bool relaxed, size_t piece) {
  std::string out;
  BodyCanon c = {};
  c.relaxed = relaxed;
  c.output = collect;
  c.to = &out;
  for (size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    bodyCanonAdd(&c, part.data(), static_cast<int32_t>(part.size()));
  }
  bodyCanonEnd(&c);
  return out;
}

TEST(DkimCanon, BodiesInBothForms) {
  struct Case {
    const char* name;
    std::string body, simple, relaxed;
  };
  const std::string large(10000, 'x');
  const Case cases[] = {
      // The example of RFC 6376 section 3.4.5.
      {"the example of the RFC", " C \r\nD \t E\r\n\r\n\r\n", " C \r\nD \t E\r\n", " C\r\nD E\r\n"},
      {"empty body", "", "\r\n", ""},
      {"only empty lines", "\r\n\r\n\r\n", "\r\n", ""},
      {"a blank line is empty when relaxed", "a\r\n \t \r\n", "a\r\n \t \r\n", "a\r\n"},
      {"empty lines inside stay", "a\r\n\r\n\r\nb\r\n", "a\r\n\r\n\r\nb\r\n", "a\r\n\r\n\r\nb\r\n"},
      {"no line end at the end", "a\r\nb", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"a lone LF ends a line", "a\nb\n\n", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"a lone CR is content", "a\rb\r\n", "a\rb\r\n", "a\rb\r\n"},
      {"leading blanks are one space", "\t\t x\r\n", "\t\t x\r\n", " x\r\n"},
      {"a line longer than the output area", large + "  \r\n", large + "  \r\n", large + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {c.body.size() + 1, static_cast<size_t>(1), static_cast<size_t>(3)}) {
      EXPECT_EQ(canonical(c.body, false, piece), c.simple) << "pieces of " << piece;
      EXPECT_EQ(canonical(c.body, true, piece), c.relaxed) << "pieces of " << piece;
    }
  }
}

TEST(DkimCanon, RelaxedHeaderFields) {
  struct Case {
    std::string field, relaxed;
  };
  const Case cases[] = {
      // The example of RFC 6376 section 3.4.5.
      {"A: X\r\n", "a:X\r\n"},
      {"B : Y\t\r\n\tZ  \r\n", "b:Y Z\r\n"},
      {"Subject:   many   blanks  here \r\n", "subject:many blanks here\r\n"},
      {"To: Bob <bob@x>,\r\n  Carl <carl@x>\r\n", "to:Bob <bob@x>, Carl <carl@x>\r\n"},
      {"X-Empty:\r\n", "x-empty:\r\n"},
      {"Content-Type: text/plain;\r\n\tcharset=\"UTF-8\"\r\n",
       "content-type:text/plain; charset=\"UTF-8\"\r\n"},
  };
  for (const Case& c : cases) {
    std::string out(c.field.size() + 2, '\0');
    out.resize(static_cast<size_t>(
        relaxedHeader(c.field.data(), static_cast<int32_t>(c.field.size()), &out[0])));
    EXPECT_EQ(out, c.relaxed) << c.field;
  }
}

}  // namespace
}  // namespace pel
