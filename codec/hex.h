// Hexadecimal digits, as the escapes of quoted-printable, the Q encoding and
// RFC 2231 percent escapes write them.
#pragma once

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

}  // namespace pel
