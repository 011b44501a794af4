// Punycode and the A-labels of domain names.
#include "codec/idna.h"

namespace pel {
namespace {

// The parameters of RFC 3492 section 5.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;
constexpr uint32_t kMaxCount = 0xFFFFFFFFu;

char digitOf(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// RFC 3492 section 6.1.
uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// One code point of well-formed UTF-8 at text[*at] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF); moves *at past it. False
// for anything else.
bool nextCodePoint(const unsigned char* text, int32_t length, int32_t* at, uint32_t* point) {
  const unsigned char lead = text[*at];
  int32_t extra;
  uint32_t value;
  uint32_t lowest;
  if (lead < 0x80) {
    *point = lead;
    ++*at;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1Fu;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0Fu;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07u;
    lowest = 0x10000;
  } else {
    return false;
  }
  if (length - *at <= extra) return false;
  for (int32_t i = 1; i <= extra; ++i) {
    const unsigned char next = text[*at + i];
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *point = value;
  *at += extra + 1;
  return true;
}

bool isFullStop(uint32_t point) {
  return point == '.' || point == 0x3002 || point == 0xFF0E || point == 0xFF61;
}

uint32_t smallAscii(uint32_t point) { return point >= 'A' && point <= 'Z' ? point + 32 : point; }

}  // namespace

int32_t encodePunycode(const uint32_t* codePoints, int32_t count, char* out, int32_t size) {
  int32_t used = 0;
  uint32_t basic = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (codePoints[i] >= kInitialN) continue;
    if (used >= size) return -1;
    out[used++] = static_cast<char>(codePoints[i]);
    ++basic;
  }
  if (basic > 0) {
    if (used >= size) return -1;
    out[used++] = '-';
  }
  uint32_t n = kInitialN;
  uint32_t delta = 0;
  uint32_t bias = kInitialBias;
  const uint32_t total = static_cast<uint32_t>(count);
  for (uint32_t handled = basic; handled < total;) {
    // The smallest code point not yet handled.
    uint32_t m = kMaxCount;
    for (int32_t i = 0; i < count; ++i) {
      if (codePoints[i] >= n && codePoints[i] < m) m = codePoints[i];
    }
    if (m - n > (kMaxCount - delta) / (handled + 1)) return -1;
    delta += (m - n) * (handled + 1);
    n = m;
    for (int32_t i = 0; i < count; ++i) {
      if (codePoints[i] < n && ++delta == 0) return -1;
      if (codePoints[i] != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        if (used >= size) return -1;
        out[used++] = digitOf(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      if (used >= size) return -1;
      out[used++] = digitOf(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return used;
}

bool hasNonAscii(const char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  }
  return false;
}

int32_t domainToAscii(const char* domain, int32_t length, char* out, int32_t size) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(domain);
  if (size < 1) return kIdnaNoRoom;
  // A label of more code points than this has no A-label of 63 characters:
  // every code point takes one at least.
  uint32_t label[kLabelMax];
  int32_t used = 0;
  for (int32_t at = 0;;) {
    const int32_t labelStart = at;
    int32_t labelEnd = length;
    int32_t points = 0;
    bool ascii = true;
    bool stop = false;
    // One label: its code points up to a full stop or the end.
    while (at < length) {
      const int32_t pointStart = at;
      uint32_t point = 0;
      // A zero byte would end the result where the text goes on.
      if (!nextCodePoint(text, length, &at, &point) || point == 0) return kIdnaBadUtf8;
      if (isFullStop(point)) {
        labelEnd = pointStart;
        stop = true;
        break;
      }
      if (point >= 0x80) ascii = false;
      if (points < kLabelMax) label[points] = smallAscii(point);
      ++points;
    }
    if (ascii) {
      const int32_t bytes = labelEnd - labelStart;
      if (used + bytes >= size) return kIdnaNoRoom;
      for (int32_t i = 0; i < bytes; ++i) out[used++] = domain[labelStart + i];
    } else {
      if (points > kLabelMax) return kIdnaLabelTooLong;
      char aLabel[kLabelMax] = {'x', 'n', '-', '-'};
      const int32_t encoded = encodePunycode(label, points, aLabel + 4, kLabelMax - 4);
      if (encoded < 0) return kIdnaLabelTooLong;
      if (used + 4 + encoded >= size) return kIdnaNoRoom;
      for (int32_t i = 0; i < 4 + encoded; ++i) out[used++] = aLabel[i];
    }
    if (!stop) break;
    if (used + 1 >= size) return kIdnaNoRoom;
    out[used++] = '.';
  }
  out[used] = 0;
  return used;
}

}  // namespace pel
