// Fuzz target for encoded words. Every place of the input is tried as the
// start of a word: a word found must lie inside the input, and its text,
// decoded whole and cut where the first byte says, must give the same bytes,
// never more than the documented room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/encoded_word.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string decodeText(char kind, const char* text, int32_t count, int32_t cut) {
  pel::EncodedWordText decoder{};
  decoder.start(kind);
  std::string out;
  const int32_t ends[] = {cut, count};
  int32_t from = 0;
  for (int32_t end : ends) {
    std::vector<char> area(static_cast<size_t>(end - from) + 2);
    const int32_t made = decoder.decode(text + from, end - from, area.data());
    check(made >= 0 && static_cast<size_t>(made) <= area.size());
    out.append(area.data(), static_cast<size_t>(made));
    from = end;
  }
  char rest[2];
  const int32_t left = decoder.finish(rest);
  check(left >= 0 && left <= 2);
  out.append(rest, static_cast<size_t>(left));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<char> text(data + 1, data + size);
  const int32_t count = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < count; ++at) {
    pel::EncodedWord word{};
    if (!pel::parseEncodedWord(text.data() + at, count - at, &word)) continue;
    check(word.kind == 'b' || word.kind == 'q');
    // The charset is taken as it stands (NUL bytes too), terminated within
    // its field.
    check(std::memchr(word.charset, 0, sizeof word.charset) != nullptr);
    check(word.length >= 8 && word.length <= count - at);
    check(word.text >= text.data() + at &&
          word.text + word.textLength <= text.data() + at + word.length);
    const int32_t cut = word.textLength == 0 ? 0 : data[0] % (word.textLength + 1);
    check(decodeText(word.kind, word.text, word.textLength, cut) ==
          decodeText(word.kind, word.text, word.textLength, word.textLength));
  }
  return 0;
}
