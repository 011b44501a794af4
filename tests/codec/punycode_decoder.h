// A Punycode decoder (RFC 3492 section 6.2) for the tests of the encoder:
// what the library encodes must decode to the code points it was given. The
// library itself only encodes, so the decoder lives with its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pel::test {

// The code points of `text`, or false when it is no valid Punycode.
inline bool decodePunycode(const std::string& text, std::vector<uint32_t>* points) {
  constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto adapt = [&](uint32_t delta, uint32_t count, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / count;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  auto digit = [](char c) -> uint32_t {
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 26);
    return kBase;
  };
  points->clear();
  const size_t dash = text.rfind('-');
  size_t in = 0;
  if (dash != std::string::npos) {
    for (size_t i = 0; i < dash; ++i) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
      points->push_back(static_cast<unsigned char>(text[i]));
    }
    in = dash + 1;
  }
  uint64_t n = 128, i = 0, bias = 72;
  while (in < text.size()) {
    const uint64_t oldi = i;
    uint64_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= text.size()) return false;
      const uint32_t d = digit(text[in++]);
      if (d >= kBase) return false;
      i += d * w;
      if (i > 0xFFFFFFFFu) return false;
      const uint32_t t =
          k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - static_cast<uint32_t>(bias));
      if (d < t) break;
      w *= kBase - t;
    }
    const uint32_t count = static_cast<uint32_t>(points->size() + 1);
    bias = adapt(static_cast<uint32_t>(i - oldi), count, oldi == 0);
    n += i / count;
    i %= count;
    if (n > 0x10FFFF) return false;
    points->insert(points->begin() + static_cast<ptrdiff_t>(i), static_cast<uint32_t>(n));
    ++i;
  }
  return true;
}

}  // namespace pel::test
