// Fuzz target for the designed decoding and the exported buffer coders. The
// output areas are exactly as large as the documented sizes, so any write or
// read past them is a sanitizer report; base64 must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/quoted_printable.h"
#include "mime/designed_words.h"
#include "pel32.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// 78 bytes for every full 57-byte block, and 4 per started group of three
// plus the line end for the last block.
size_t encodedSize(size_t n) {
  size_t full = n / 57, last = n % 57;
  return full * 78 + (last ? (last + 2) / 3 * 4 + 2 : 0);
}

void roundTrip(const uint8_t* data, size_t size) {
  std::vector<char> encoded(encodedSize(size));
  int32_t written = pelEncodeBuffer(reinterpret_cast<const char*>(data), encoded.data(),
                                    static_cast<int32_t>(size));
  check(static_cast<size_t>(written) == encoded.size());
  std::vector<char> decoded(encoded.size() / 4 * 3 + 4);
  int32_t count = pelDecodeBuffer(encoded.data(), decoded.data(), written);
  check(static_cast<size_t>(count) == size);
  check(size == 0 || std::memcmp(decoded.data(), data, size) == 0);
}

void decodeAnything(const std::string& text) {
  std::vector<char> out(text.size() / 4 * 3 + 4);
  int32_t n = pelDecodeBuffer(text.data(), out.data(), static_cast<int32_t>(text.size()));
  check(n >= 0 && static_cast<size_t>(n) <= text.size() / 4 * 3);

  // A quoted-printable line decodes to at most its own length, terminated.
  std::string line = text.substr(0, text.find('\0'));
  std::vector<char> quoted(line.size() + 1);
  int32_t q = pel::decodeQuotedDesigned(line.c_str(), quoted.data());
  check(q >= 0 && static_cast<size_t>(q) <= line.size() && quoted[q] == '\0');

  // Marker removal only ever shortens the line and keeps it terminated.
  std::vector<char> words(line.begin(), line.end());
  words.push_back('\0');
  pel::encodedWordKind(words.data());
  pel::stripEncodedWords(words.data());
  check(std::strlen(words.data()) <= line.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  roundTrip(data, size);
  decodeAnything(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
