// Fuzz target for the base64 decoders. The first byte chooses where the
// rest is cut: the decoder fed in pieces must give the bytes it gives for
// the whole text, never more than its area takes, and the bytes it gives
// fed one character at a time (where no whole group reaches it at once); the designed line
// decoder fed the same line in two pieces must give what it gives for the
// line whole when the line is made of alphabet characters; and both
// designed decoders must stay inside their areas, which are exactly as large
// as their documented sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/base64_digits.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string decodeInPieces(const std::string& text, size_t cut) {
  pel::Base64Decoder decoder{};
  std::string out;
  for (const std::string& piece : {text.substr(0, cut), text.substr(cut)}) {
    std::vector<char> area(piece.size() * 3 / 4 + 1);
    const int32_t made =
        decoder.decode(piece.data(), static_cast<int32_t>(piece.size()), area.data());
    check(made >= 0 && static_cast<size_t>(made) <= area.size());
    out.append(area.data(), static_cast<size_t>(made));
  }
  return out;
}

std::string decodeOneByOne(const std::string& text) {
  pel::Base64Decoder decoder{};
  std::string out;
  for (char c : text) {
    char area[2];
    const int32_t made = decoder.decode(&c, 1, area);
    check(made >= 0 && made <= 1);
    out.append(area, static_cast<size_t>(made));
  }
  return out;
}

std::string designedLines(const std::vector<std::string>& pieces) {
  pel::Base64LinesDesigned decoder{};
  std::string out;
  for (const std::string& piece : pieces) {
    const int32_t count = static_cast<int32_t>(piece.size());
    std::vector<char> area(static_cast<size_t>((count + 4) / 4 * 3 + 4));
    const int32_t made = decoder.decode(piece.data(), count, area.data());
    check(made >= 0 && static_cast<size_t>(made) <= area.size());
    check(std::strlen(decoder.waiting) <= 4);
    out.append(area.data(), static_cast<size_t>(made));
  }
  return out;
}

bool alphabetOnly(const std::string& text) {
  for (char c : text) {
    if (pel::base64Digit(c) >= pel::kBase64Pad) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = data[0] % (text.size() + 1);
  const std::string whole = decodeInPieces(text, text.size());
  check(decodeInPieces(text, cut) == whole);
  check(decodeOneByOne(text) == whole);

  // One received line: at most the receive area, without NUL bytes, ending
  // with its line end.
  std::string line = text.substr(0, std::min<size_t>(text.find('\0'), 1021));
  const size_t feed = line.find('\n');
  if (feed != std::string::npos) line.resize(feed);
  const std::string lineWhole = designedLines({line + "\r\n"});
  if (alphabetOnly(line)) {
    const std::string ended = line + "\r\n";
    const size_t at = cut % (ended.size() + 1);
    check(designedLines({ended.substr(0, at), ended.substr(at)}) == lineWhole);
  }
  std::vector<char> area(line.size() / 4 * 3 + 4);
  const int32_t n =
      pel::decodeBase64Designed(line.data(), area.data(), static_cast<int32_t>(line.size()));
  check(n >= 0 && static_cast<size_t>(n) <= line.size() / 4 * 3);
  return 0;
}
