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
    // RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (c < 0x80) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    if (length == 0 || i + length > count) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Whether the text holds a C1 control (U+0080 to U+009F) as it reads: as
// UTF-8 when it is UTF-8 (a name read as ISO-8859-1 can become UTF-8 once
// its other bytes are gone), else byte by byte as ISO-8859-1.
bool hasC1Control(const char* text, size_t count) {
  const bool utf8 = validUtf8(text, count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!utf8 && c >= 0x80 && c <= 0x9F) return true;
    // In UTF-8, U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F.
    if (utf8 && c == 0xC2 && i + 1 < count) {
      const unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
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
  }
  check(!hasC1Control(safe.area, length));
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
