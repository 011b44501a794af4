// Fuzz target for the name decoders: the input is a header value. Every
// result must be terminated inside its area, as long as it says, and valid
// UTF-8, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mime/names.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool validUtf8(const char* text, size_t count) {
  size_t i = 0;
  while (i < count) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > count) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// An area with a guard after it, to show a write past its end.
struct Guarded {
  char area[64];
  char guard[16];
};

void checkResult(const Guarded& out, int32_t length) {
  static const char untouched[16] = {};
  check(std::memcmp(out.guard, untouched, sizeof untouched) == 0);
  check(length >= 0 && length < static_cast<int32_t>(sizeof out.area));
  check(std::strlen(out.area) == static_cast<size_t>(length));
  check(validUtf8(out.area, static_cast<size_t>(length)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoders read terminated header values, without NUL bytes.
  std::string header(reinterpret_cast<const char*>(data), size);
  header = header.substr(0, header.find('\0'));
  Guarded out{};
  checkResult(out, pel::decodeEncodedWords(header.c_str(), static_cast<int32_t>(header.size()),
                                           out.area, sizeof out.area));
  for (const char* name : {"filename", "name", "boundary"}) {
    Guarded param{};
    const int32_t length =
        pel::headerParameter(header.c_str(), name, param.area, sizeof param.area);
    checkResult(param, length < 0 ? 0 : length);
  }
  return 0;
}
