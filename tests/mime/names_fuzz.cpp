// Fuzz target for the name decoders: the input is a header value. Every
// result must be terminated inside its area, as long as it says, and valid
// UTF-8, whatever the input. The decoded name then goes through the
// safe-name rule, whose result must be a settled, safe file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mime/names.h"
#include "mime/safe_names.h"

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

// The safe-name rule over a name of at most `maxLength` bytes: a result
// within its area and length, without separators, controls or the
// characters Windows refuses, not ending in a dot or blank, never empty,
// valid UTF-8 when the name was, and settled (the rule leaves it as it is).
void checkSafeName(const char* name, int32_t maxLength) {
  Guarded safe{};
  std::strncpy(safe.area, name, static_cast<size_t>(maxLength));
  const bool wasUtf8 = validUtf8(safe.area, std::strlen(safe.area));
  pel::makeSafeName(safe.area, maxLength);
  static const char untouched[16] = {};
  check(std::memcmp(safe.guard, untouched, sizeof untouched) == 0);
  const size_t length = std::strlen(safe.area);
  check(length > 0 && length <= static_cast<size_t>(maxLength));
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(safe.area[i]);
    check(c >= 0x20 && c != 0x7F && std::strchr("/\\:<>\"|?*", c) == nullptr);
    check(wasUtf8 || c < 0x80 || c > 0x9F);
  }
  check(safe.area[length - 1] != '.' && safe.area[length - 1] != ' ');
  check(!wasUtf8 || validUtf8(safe.area, length));
  Guarded again = safe;
  pel::makeSafeName(again.area, maxLength);
  check(std::strcmp(again.area, safe.area) == 0);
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
    if (length > 0) checkSafeName(param.area, 40);
  }
  checkSafeName(header.c_str(), static_cast<int32_t>(sizeof out.area) - 1);
  return 0;
}
