// The base64 alphabet as a table, shared by the body and name decoders.
#pragma once

#include <cstdint>

namespace pel {

// The value of each base64 character: 0 to 63, kBase64Pad for '=', and
// kBase64Pad + 1 for any character outside the alphabet. A table, since the
// characters of an encoded file follow no pattern that comparisons could be
// predicted on.
constexpr uint32_t kBase64Pad = 64;
struct Base64Digits {
  uint8_t value[256];
  constexpr Base64Digits() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kBase64Pad + 1;
    for (int i = 0; i < 26; ++i) {
      value['A' + i] = static_cast<uint8_t>(i);
      value['a' + i] = static_cast<uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(52 + i);
    value[static_cast<unsigned char>('+')] = 62;
    value[static_cast<unsigned char>('/')] = 63;
    value[static_cast<unsigned char>('=')] = kBase64Pad;
  }
};
inline constexpr Base64Digits kBase64Digits{};
inline uint32_t base64Digit(char c) { return kBase64Digits.value[static_cast<unsigned char>(c)]; }

}  // namespace pel
