// The text forms of network addresses.
#include "frame/net_address.h"

#include "codec/hex.h"
#include "frame/text.h"

namespace pel {
namespace {

constexpr int kGroups = 8;

// Reads up to four hexadecimal digits: the group's value, or -1 when there
// are none or more than four.
int32_t readGroup(const char* text, int32_t* length) {
  int32_t value = 0;
  int32_t n = 0;
  while (n < 5 && hexDigitValue(text[n]) >= 0) value = value * 16 + hexDigitValue(text[n++]);
  *length = n;
  return n >= 1 && n <= 4 ? value : -1;
}

// An IPv4 address that ends an IPv6 literal ("::ffff:192.0.2.1"): exactly
// four decimal fields, the text's end after the last.
bool readEmbeddedIPv4(const char* text, uint8_t* bytes) {
  for (int field = 0; field < 4; ++field) {
    int32_t value = 0;
    int32_t digits = 0;
    while (text[0] >= '0' && text[0] <= '9' && digits < 4) {
      value = value * 10 + (text[0] - '0');
      ++text;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    bytes[field] = static_cast<uint8_t>(value);
    if (field < 3 && *text++ != '.') return false;
  }
  return text[0] == 0;
}

// The groups of an IPv6 text without brackets or zone into `groups`; false
// when the text is no IPv6 address.
bool readGroups(const char* text, uint16_t* groups) {
  int32_t before[kGroups];
  int32_t after[kGroups];
  int32_t beforeCount = 0;
  int32_t afterCount = 0;
  bool compressed = false;
  uint8_t embedded[4];
  bool hasEmbedded = false;
  const char* p = text;
  if (p[0] == ':' && p[1] == ':') {
    compressed = true;
    p += 2;
  } else if (p[0] == ':') {
    return false;
  }
  while (*p != 0) {
    int32_t* list = compressed ? after : before;
    int32_t& count = compressed ? afterCount : beforeCount;
    if (beforeCount + afterCount >= kGroups) return false;
    int32_t length = 0;
    const int32_t value = readGroup(p, &length);
    if (p[length] == '.') {
      // The last 32 bits as a dotted quad.
      if (beforeCount + afterCount > kGroups - 2 || !readEmbeddedIPv4(p, embedded)) return false;
      hasEmbedded = true;
      break;
    }
    if (value < 0) return false;
    list[count++] = value;
    p += length;
    if (*p == 0) break;
    if (*p != ':') return false;
    ++p;
    if (*p == ':') {
      if (compressed) return false;
      compressed = true;
      ++p;
    } else if (*p == 0) {
      return false;  // a single ':' may not end the text
    }
  }
  if (hasEmbedded) {
    int32_t* list = compressed ? after : before;
    int32_t& count = compressed ? afterCount : beforeCount;
    list[count++] = embedded[0] << 8 | embedded[1];
    list[count++] = embedded[2] << 8 | embedded[3];
  }
  const int32_t given = beforeCount + afterCount;
  if (compressed ? given > kGroups - 1 : given != kGroups) return false;
  for (int32_t i = 0; i < kGroups; ++i) groups[i] = 0;
  for (int32_t i = 0; i < beforeCount; ++i) groups[i] = static_cast<uint16_t>(before[i]);
  for (int32_t i = 0; i < afterCount; ++i) {
    groups[kGroups - afterCount + i] = static_cast<uint16_t>(after[i]);
  }
  return true;
}

// Appends text at `at` while it fits `size` bytes with a terminator; the
// new length, or -1 when it does not fit.
int32_t put(char* area, int32_t size, int32_t at, const char* text) {
  const int32_t length = textLength(text);
  if (at < 0 || at + length >= size) return -1;
  for (int32_t i = 0; i < length; ++i) area[at + i] = text[i];
  area[at + length] = 0;
  return at + length;
}

// A number in decimal or (at most four digits) lower-case hexadecimal.
void numberText(uint32_t value, uint32_t base, char* out) {
  char digits[12];
  int32_t n = 0;
  do {
    digits[n++] = kHexDigits[value % base] | 0x20;  // lower case; digits stay
    value /= base;
  } while (value != 0);
  int32_t o = 0;
  while (n > 0) out[o++] = digits[--n];
  out[o] = 0;
}

int32_t formatIPv4(const uint8_t* bytes, char* area, int32_t size) {
  int32_t length = 0;
  for (int32_t i = 0; i < 4 && length >= 0; ++i) {
    char number[12];
    numberText(bytes[i], 10, number);
    if (i > 0) length = put(area, size, length, ".");
    length = put(area, size, length, number);
  }
  return length;
}

// The first and length of the longest run of two or more zero groups; the
// first such run when two are as long (RFC 5952 section 4.2).
void longestZeroRun(const uint16_t* groups, int32_t* first, int32_t* length) {
  *first = -1;
  *length = 0;
  for (int32_t i = 0; i < kGroups;) {
    int32_t run = 0;
    while (i + run < kGroups && groups[i + run] == 0) ++run;
    if (run >= 2 && run > *length) {
      *first = i;
      *length = run;
    }
    i += run > 0 ? run : 1;
  }
}

int32_t formatIPv6(const plat::NetAddress& address, char* area, int32_t size) {
  uint16_t groups[kGroups];
  for (int32_t i = 0; i < kGroups; ++i) {
    groups[i] = static_cast<uint16_t>(address.bytes[2 * i] << 8 | address.bytes[2 * i + 1]);
  }
  int32_t zeroFirst = 0;
  int32_t zeroLength = 0;
  longestZeroRun(groups, &zeroFirst, &zeroLength);
  int32_t length = put(area, size, 0, "");
  for (int32_t i = 0; i < kGroups && length >= 0; ++i) {
    if (i == zeroFirst) {
      length = put(area, size, length, "::");
      i += zeroLength - 1;
      continue;
    }
    if (i > 0 && i != zeroFirst + zeroLength) length = put(area, size, length, ":");
    char group[8];
    numberText(groups[i], 16, group);
    length = put(area, size, length, group);
  }
  if (address.scope != 0 && length >= 0) {
    char zone[12];
    numberText(address.scope, 10, zone);
    length = put(area, size, length, "%");
    length = put(area, size, length, zone);
  }
  return length;
}

}  // namespace

plat::NetAddress ipv4Address(uint32_t hostOrder) {
  plat::NetAddress address = {};
  address.family = plat::kIPv4;
  for (int32_t i = 0; i < 4; ++i) address.bytes[i] = static_cast<uint8_t>(hostOrder >> (24 - 8 * i));
  return address;
}

uint32_t ipv4Value(const plat::NetAddress& address) {
  if (address.family != plat::kIPv4) return 0;
  return uint32_t{address.bytes[0]} << 24 | uint32_t{address.bytes[1]} << 16 |
         uint32_t{address.bytes[2]} << 8 | address.bytes[3];
}

bool parseIPv6(const char* text, plat::NetAddress* address) {
  char literal[kAddressText];
  int32_t length = textLength(text);
  if (length >= kAddressText) return false;
  copyText(literal, text, length);
  if (length > 2 && literal[0] == '[' && literal[length - 1] == ']') {
    literal[length - 1] = 0;
    for (int32_t i = 0; literal[i] != 0; ++i) literal[i] = literal[i + 1];
  }
  uint32_t scope = 0;
  char* percent = findChar(literal, '%');
  if (percent != nullptr) {
    *percent = 0;
    const char* zone = percent + 1;
    if (zone[0] == 0) return false;
    for (; *zone != 0; ++zone) {
      if (*zone < '0' || *zone > '9' || scope > 0x0FFFFFFF) return false;
      scope = scope * 10 + static_cast<uint32_t>(*zone - '0');
    }
  }
  uint16_t groups[kGroups];
  if (!readGroups(literal, groups)) return false;
  plat::NetAddress parsed = {};
  parsed.family = plat::kIPv6;
  for (int32_t i = 0; i < kGroups; ++i) {
    parsed.bytes[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    parsed.bytes[2 * i + 1] = static_cast<uint8_t>(groups[i]);
  }
  parsed.scope = scope;
  *address = parsed;
  return true;
}

int32_t formatAddress(const plat::NetAddress& address, char* area, int32_t size) {
  if (size < 1) return 0;
  area[0] = 0;
  int32_t length = -1;
  if (address.family == plat::kIPv4) length = formatIPv4(address.bytes, area, size);
  if (address.family == plat::kIPv6) length = formatIPv6(address, area, size);
  if (length < 0) {
    area[0] = 0;
    return 0;
  }
  return length;
}

}  // namespace pel
