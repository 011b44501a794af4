// Fuzz target for the quoted-printable decoders. The first byte chooses
// where each line of the rest is cut: the decoder fed the lines in pieces
// must give what it gives for the lines whole (when the cut comes before
// the line's first CR: a piece that ends with a CR ends its line, and a
// soft line break ends its piece), never more than its area takes, with the
// line end it reports at the end of what it wrote; the designed decoder
// must give at most its input's length, terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/quoted_printable.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string decodeLines(const std::vector<std::string>& pieces) {
  pel::QuotedPrintableDecoder decoder{};
  std::string out;
  for (const std::string& piece : pieces) {
    std::vector<char> area(piece.size() + 2);
    int32_t lineEnd = -1;
    const int32_t made =
        decoder.decode(piece.data(), static_cast<int32_t>(piece.size()), area.data(), &lineEnd);
    check(made >= 0 && static_cast<size_t>(made) <= area.size());
    check(lineEnd >= 0 && lineEnd <= 2 && lineEnd <= made);
    check(std::strlen(decoder.pending) <= 2);
    for (int32_t k = made - lineEnd; k < made; ++k) check(area[k] == '\r' || area[k] == '\n');
    out.append(area.data(), static_cast<size_t>(made));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> whole;
  std::vector<std::string> cut;
  for (size_t from = 0; from < text.size();) {
    const size_t feed = text.find('\n', from);
    const size_t end = feed == std::string::npos ? text.size() : feed + 1;
    const std::string line = text.substr(from, end - from);
    whole.push_back(line);
    const size_t at = data[0] % (line.size() + 1);
    if (at > 0 && at < line.size() && line.find('\r') >= at) {
      cut.push_back(line.substr(0, at));
      cut.push_back(line.substr(at));
    } else {
      cut.push_back(line);
    }
    from = end;
  }
  check(decodeLines(cut) == decodeLines(whole));

  const std::string terminated = text.substr(0, text.find('\0'));
  std::vector<char> out(terminated.size() + 1);
  const int32_t n = pel::decodeQuotedDesigned(terminated.c_str(), out.data());
  check(n >= 0 && static_cast<size_t>(n) <= terminated.size() && out[n] == '\0');
  return 0;
}
