// Fuzz target for the A-labels of domains. The first byte chooses the size
// of the result's area; the rest is the domain. The result stays inside its
// area, is terminated and plain ASCII; a domain of plain ASCII comes back as
// it was; and every "xn--" label made decodes back to the code points of its
// label, ASCII capitals made small.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/idna.h"
#include "punycode_decoder.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The code points of well-formed UTF-8 (the encoder has checked it).
std::vector<uint32_t> codePointsOf(const std::string& text) {
  std::vector<uint32_t> points;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    uint32_t value = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (size_t k = 1; k <= extra; ++k) value = (value << 6) | (text[i + k] & 0x3Fu);
    points.push_back(value >= 'A' && value <= 'Z' ? value + 32 : value);
    i += extra + 1;
  }
  return points;
}

bool isStop(uint32_t p) { return p == '.' || p == 0x3002 || p == 0xFF0E || p == 0xFF61; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string domain(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int32_t area = data[0];
  std::vector<char> out(static_cast<size_t>(area) + 1, '#');
  const int32_t n =
      pel::domainToAscii(domain.data(), static_cast<int32_t>(domain.size()), out.data(), area);
  check(out[static_cast<size_t>(area)] == '#');
  if (n < 0) {
    check(n == pel::kIdnaBadUtf8 || n == pel::kIdnaLabelTooLong || n == pel::kIdnaNoRoom);
    return 0;
  }
  check(n < area && out[static_cast<size_t>(n)] == 0 && std::strlen(out.data()) == size_t(n));
  const std::string ascii(out.data(), static_cast<size_t>(n));
  check(!pel::hasNonAscii(ascii.data(), n));
  if (!pel::hasNonAscii(domain.data(), static_cast<int32_t>(domain.size()))) {
    check(ascii == domain);
    return 0;
  }
  // Label by label, the source's code points against the result's labels.
  std::vector<std::vector<uint32_t>> labels(1);
  for (uint32_t p : codePointsOf(domain)) {
    if (isStop(p)) {
      labels.emplace_back();
    } else {
      labels.back().push_back(p);
    }
  }
  size_t from = 0;
  for (const std::vector<uint32_t>& label : labels) {
    size_t end = ascii.find('.', from);
    if (end == std::string::npos) end = ascii.size();
    const std::string made = ascii.substr(from, end - from);
    bool converted = false;
    for (uint32_t p : label) converted = converted || p >= 0x80;
    if (converted) {
      check(made.size() <= 63 && made.rfind("xn--", 0) == 0);
      std::vector<uint32_t> back;
      check(pel::test::decodePunycode(made.substr(4), &back));
      check(back == label);
    } else {
      check(codePointsOf(made) == label);
    }
    from = end + 1;
  }
  return 0;
}
