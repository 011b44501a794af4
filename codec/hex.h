// Hexadecimal digits, as the escapes of quoted-printable, the Q encoding and
// RFC 2231 percent escapes write them.
#pragma once

#include <cstdint>

namespace pel {

// The digits written, in upper case.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of a hexadecimal digit in either case, or -1 for any other
// character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Writes the escape of a byte, `marker` and its two digits ("=3D", "%2F").
// Returns the characters written, 3.
inline int32_t writeHexEscape(char marker, unsigned char c, char* out) {
  out[0] = marker;
  out[1] = kHexDigits[c >> 4];
  out[2] = kHexDigits[c & 0x0F];
  return 3;
}

}  // namespace pel
